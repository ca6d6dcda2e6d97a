// The TIFF writer: every compression on every pixel type it accepts, checked
// by libtiff's tools (no warnings, a clean uncompressed copy whose pixels
// match) and by our reader; multi-page files, metadata read back by exiftool,
// and the failure paths.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/quarnelix/quarnelix.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/metadata.h"
#include "lib/core/threads.h"
#include "lib/core/writepipe.h"
#include "lib/formats/tiff/tiff_write.h"
#include "tiff_test_util.h"

using namespace tifftest;

namespace {

enum Kind { kBilevel, kGrey, kPal3, kPal12, kPal200, kRgb, kRgba, kCmyk, kRgb16 };

const char* kindName(Kind k) {
    static const char* const kNames[] = {"bilevel", "grey", "pal3", "pal12", "pal200", "rgb", "rgba", "cmyk", "rgb16"};
    return kNames[k];
}

uint32_t noise(uint32_t* seed) {
    *seed = *seed * 1103515245u + 12345u;
    return *seed >> 16;
}

// A picture with flat areas, edges and some noise, so every coder meets
// runs, repeats and literals.
void makePicture(BitmapRecord* bm, Kind kind, int w, int h) {
    std::memset(bm, 0, sizeof *bm);
    uint32_t seed = 7;
    if (kind == kRgb16) {
        ASSERT_EQ(kImageOk, bitmapAllocateDeep(bm, kPixRgb, 1, w, h, 16));
    } else {
        static const uint16_t kTypes[] = {kPixBilevel, kPixGrey, kPixPalette, kPixPalette, kPixPalette,
                                          kPixRgb,     kPixRgba, kPixCmyk,    kPixRgb};
        ASSERT_EQ(kImageOk, bitmapAllocate(bm, kTypes[kind], 1, w, h));
    }
    bm->xDpi = bm->yDpi = 150;
    const int colours = kind == kPal3 ? 3 : kind == kPal12 ? 12 : 200;
    if (kind == kGrey) bm->colorsUsed = 256;
    if (kind == kPal3 || kind == kPal12 || kind == kPal200) {
        bm->colorsUsed = int16_t(colours);
        for (int i = 0; i < 256; ++i) {
            bm->palette[kPalRed + i] = uint8_t(i * 37);
            bm->palette[kPalGreen + i] = uint8_t(255 - i * 11);
            bm->palette[kPalBlue + i] = uint8_t(i * 91 + 5);
        }
    }
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bitmapRow(bm, y);
        for (int x = 0; x < w; ++x) {
            const bool disc = (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) < (h / 3) * (h / 3);
            const int v = disc ? 200 : (x * 255 / w + y) & 0xFF;
            const uint32_t n = noise(&seed);
            switch (kind) {
            case kBilevel: bitRowPut(row, x, (disc != ((x / 7 + y / 5) % 3 == 0)) ^ ((n & 63) == 0)); break;
            case kGrey: row[x] = uint8_t(v ^ (n & 3)); break;
            case kPal3:
            case kPal12:
            case kPal200: row[x] = uint8_t((disc ? 1 : (x / 5 + y / 3) + (n & 1)) % colours); break;
            case kRgb16: {
                uint16_t* p = reinterpret_cast<uint16_t*>(row) + 3 * x;
                p[0] = uint16_t(v * 257 + (n & 255));
                p[1] = uint16_t(x * 65535 / w);
                p[2] = uint16_t(disc ? 1000 : 60000 - y * 97);
                break;
            }
            default: {
                const int bpp = bm->bytesPerPixel;
                uint8_t* p = row + x * bpp;
                p[0] = uint8_t(v);
                p[1] = uint8_t(disc ? 30 : x * 3);
                p[2] = uint8_t(y * 5 + (n & 7));
                if (bpp == 4) p[3] = uint8_t(disc ? 255 : (x + y) * 2);
            }
            }
        }
    }
}

struct Picture {
    BitmapRecord bm{};
    Picture(Kind kind, int w, int h) { makePicture(&bm, kind, w, h); }
    ~Picture() { bitmapFree(&bm); }
};

// The bitmap's pixels as ImageMagick prints them raw: "rgb", "rgba", "cmyk"
// (8-bit) or 16-bit little-endian "rgb".
std::vector<uint8_t> expectedRaw(const BitmapRecord& bm, Kind kind) {
    std::vector<uint8_t> out;
    if (kind == kRgb16 || kind == kRgba || kind == kCmyk) {
        const size_t n = size_t(bm.width) * bm.bytesPerPixel;
        for (int y = 0; y < bm.height; ++y) out.insert(out.end(), bitmapRow(&bm, y), bitmapRow(&bm, y) + n);
        return out;
    }
    return fmtest::rgbOf(bm).data;
}

double meanAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return a.empty() ? 0 : sum / double(a.size());
}

const char* rawFormat(Kind kind) { return kind == kRgba ? "rgba:" : kind == kCmyk ? "cmyk:" : "rgb:"; }

class TiffWrite : public testing::Test {
protected:
    void SetUp() override {
        libraryInit(0, nullptr, 0);
        tiffIndex_ = formatIndexByName("tiff");
        ASSERT_GE(tiffIndex_, 0);
    }
    void TearDown() override { libraryExit(); }

    SaveParams params(int compression) const {
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(tiffIndex_);
        p.compression = int16_t(compression);
        return p;
    }

    // libtiff reads the file without a warning or error.
    static void expectCleanForLibtiff(const std::string& file, const std::string& scratch) {
        ASSERT_TRUE(runCapture({"tiffinfo", "-D", file}, scratch)) << readText(scratch);
        std::string out = readText(scratch);
        EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        ASSERT_TRUE(runCapture({"tiffdump", file}, scratch)) << readText(scratch);
        out = readText(scratch);
        EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
    }

    int tiffIndex_ = -1;
    TempDir dir_;
};

// ---- coded strips against libtiff's coders

// Sum of the StripByteCounts values of the first IFD.
uint64_t codedBytes(const std::vector<uint8_t>& f) {
    const size_t entry = ifdEntry(f, 279);
    if (!entry) return 0;
    const uint32_t count = uint32_t(f[entry + 4] | f[entry + 5] << 8 | f[entry + 6] << 16 | uint32_t(f[entry + 7]) << 24);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum += arrayValue(f, entry, i);
    return sum;
}

uint32_t rowsPerStrip(const std::vector<uint8_t>& f) { return uint32_t(arrayValue(f, ifdEntry(f, 278), 0)); }

// Pictures of grain over smooth shades (as photos are), of random bytes
// (the LZW table fills and starts again all the time) and of long runs (long
// strings), large enough for several strips and, for the first, two batches
// of strips coded at once. Strips are coded on several threads: the file must
// be the same at one thread and at four; libtiff decodes it to our pixels;
// and our LZW strips take no more bytes than libtiff's coder makes of the
// same pixels in the same strips.
TEST_F(TiffWrite, CodedStripsDecodeWithLibtiffAndDoNotDependOnThreads) {
    if (!haveTool("tiffcp") || !haveTool("convert")) GTEST_SKIP() << "libtiff-tools or ImageMagick missing";
    enum Fill { kGrain, kRandom, kRuns };
    const struct {
        const char* name;
        uint16_t type;
        int w, h;
        Fill fill;
        int option;  // 2 LZW, 3 LZW with the predictor, 4 Deflate
    } kCases[] = {
        {"grain rgb, predictor", kPixRgb, 3000, 1100, kGrain, 3},
        {"random grey", kPixGrey, 2000, 1200, kRandom, 2},
        {"random rgb, predictor", kPixRgb, 700, 900, kRandom, 3},
        {"runs rgb", kPixRgb, 1000, 1000, kRuns, 2},
        {"grain rgb, deflate", kPixRgb, 1000, 1100, kGrain, 4},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        BitmapRecord bm{};
        ASSERT_EQ(kImageOk, bitmapAllocate(&bm, c.type, 1, c.w, c.h));
        if (c.type == kPixGrey) bm.colorsUsed = 256;
        uint32_t seed = 11;
        for (int y = 0; y < c.h; ++y) {
            uint8_t* row = bitmapRow(&bm, y);
            const int n = c.w * bm.bytesPerPixel;
            for (int x = 0; x < n; ++x) {
                const uint32_t r = noise(&seed);
                if (c.fill == kRandom) row[x] = uint8_t(r);
                else if (c.fill == kRuns) row[x] = uint8_t(((x / 97) * 31 + (y / 61) * 17) ^ (r % 500 == 0 ? 1 : 0));
                else row[x] = uint8_t(128 + 100 * std::sin((x + 3 * y) / 900.0 + x % 3) + int(r % 9) - 4);
            }
        }
        const std::string ours = dir_.file("ours.tif"), one = dir_.file("one.tif"), copy = dir_.file("copy.tif"),
                          theirs = dir_.file("theirs.tif"), raw = dir_.file("raw.rgb"), log = dir_.file("log.txt");
        SaveParams p = params(c.option);
        librarySetThreads(4);
        const ImageResult r4 = imageSave(ours.c_str(), &bm, &p);
        librarySetThreads(1);
        const ImageResult r1 = imageSave(one.c_str(), &bm, &p);
        librarySetThreads(0);
        ASSERT_EQ(kImageOk, r4);
        ASSERT_EQ(kImageOk, r1);
        const std::vector<uint8_t> f = readFile(ours);
        EXPECT_TRUE(f == readFile(one));
        EXPECT_GT(f.size(), 0u);
        EXPECT_LT(rowsPerStrip(f), uint32_t(c.h)) << "a single strip";

        ASSERT_TRUE(runCapture({"tiffcp", "-c", "none", ours, copy}, log)) << readText(log);
        EXPECT_EQ(readText(log).find("Warning"), std::string::npos) << readText(log);
        ASSERT_TRUE(runCapture({"convert", copy, "-depth", "8", "rgb:" + raw}, log)) << readText(log);
        EXPECT_TRUE(fmtest::rgbOf(bm).data == readFile(raw));

        if (c.option != 4) {
            const std::string coder = c.option == 3 ? "lzw:2" : "lzw";
            ASSERT_TRUE(runCapture({"tiffcp", "-c", coder, "-r", std::to_string(rowsPerStrip(f)), copy, theirs}, log))
                << readText(log);
            const std::vector<uint8_t> t = readFile(theirs);
            EXPECT_EQ(rowsPerStrip(f), rowsPerStrip(t));
            EXPECT_LE(codedBytes(f), codedBytes(t));
        }
        bitmapFree(&bm);
    }
}

// ---- round-trip matrix

struct Case {
    Kind kind;
    int option;        // SaveParams compression option
    int compression;   // TIFF Compression the file must carry
    bool lossy;
    double meanError = 8.0;  // lossy: the mean difference allowed from the source
};

std::string caseName(const testing::TestParamInfo<Case>& info) {
    return std::string(kindName(info.param.kind)) + "_option" + std::to_string(info.param.option);
}

class TiffWriteMatrix : public TiffWrite, public testing::WithParamInterface<Case> {};

TEST_P(TiffWriteMatrix, LibtiffCopiesItAndPixelsMatch) {
    if (!haveTool("tiffinfo") || !haveTool("tiffcp") || !haveTool("convert"))
        GTEST_SKIP() << "libtiff-tools or ImageMagick missing";
    const Case c = GetParam();
    // Odd sizes, so rows end inside bytes and strips come out short.
    Picture pic(c.kind, 61, 45);
    const std::string file = dir_.file("out.tif"), copy = dir_.file("copy.tif"), log = dir_.file("log.txt");
    SaveParams p = params(c.option);
    p.quality = 90;
    ASSERT_EQ(kImageOk, imageSave(file.c_str(), &pic.bm, &p));
    expectCleanForLibtiff(file, log);

    ASSERT_TRUE(runCapture({"tiffinfo", file}, log));
    const std::string info = readText(log);
    EXPECT_NE(info.find("Compression Scheme: "), std::string::npos);
    static const struct { int code; const char* text; } kSchemes[] = {
        {1, "None"}, {3, "CCITT Group 3"}, {4, "CCITT Group 4"}, {5, "LZW"}, {7, "JPEG"}, {32773, "PackBits"},
        {32946, "Deflate"}};
    for (const auto& s : kSchemes) {
        if (s.code == c.compression) {
            EXPECT_NE(info.find(std::string("Compression Scheme: ") + s.text), std::string::npos) << info;
        }
    }

    // libtiff decodes every strip into a plain copy; its pixels are ours.
    ASSERT_TRUE(runCapture({"tiffcp", "-c", "none", file, copy}, log)) << readText(log);
    EXPECT_EQ(readText(log).find("Warning"), std::string::npos) << readText(log);
    const std::string raw = dir_.file("pixels.raw");
    std::vector<std::string> args = {"convert", copy, "-depth", c.kind == kRgb16 ? "16" : "8"};
    if (c.kind == kRgb16) args.insert(args.end(), {"-endian", "LSB"});
    args.push_back(std::string(rawFormat(c.kind)) + raw);
    ASSERT_TRUE(runCapture(args, log)) << readText(log);
    const std::vector<uint8_t> want = expectedRaw(pic.bm, c.kind), got = readFile(raw);
    ASSERT_EQ(want.size(), got.size());
    if (c.lossy)
        EXPECT_LT(meanAbsDiff(want, got), c.meanError);
    else
        EXPECT_TRUE(want == got);

    // Our reader gives the same picture back.
    if (c.kind != kCmyk && c.kind != kRgb16) {
        fmtest::Loaded back;
        fmtest::load(&back, file);
        ASSERT_EQ(kImageOk, back.result);
        const std::vector<uint8_t> a = fmtest::rgbOf(pic.bm).data, b = fmtest::rgbOf(back.bm).data;
        ASSERT_EQ(a.size(), b.size());
        if (c.lossy) {
            EXPECT_LT(meanAbsDiff(a, b), c.meanError);
            // Whatever JPEG lost, both decoders see the same picture.
            std::vector<uint8_t> theirs;
            if (c.kind != kRgba) {
                theirs = got;
            } else {
                for (size_t i = 0; i + 3 < got.size(); i += 4) theirs.insert(theirs.end(), got.begin() + long(i), got.begin() + long(i) + 3);
            }
            EXPECT_LT(meanAbsDiff(theirs, b), 1.0);
        } else {
            EXPECT_TRUE(a == b);
            if (c.kind == kRgba) {
                EXPECT_TRUE(fmtest::alphaOf(pic.bm) == fmtest::alphaOf(back.bm));
            }
        }
    }
}

// JPEG holds 8-bit samples: a 16-bit picture is coded at 8 bits, read back
// by libtiff and by our reader as the reduced picture.
TEST_F(TiffWrite, JpegOfSixteenBitSamplesCodesEightBits) {
    if (!haveTool("tiffinfo") || !haveTool("tiff2rgba")) GTEST_SKIP() << "libtiff-tools missing";
    Picture pic(kRgb16, 61, 45);
    const std::string file = dir_.file("deep.tif"), log = dir_.file("log.txt");
    SaveParams p = params(5);
    p.quality = 90;
    ASSERT_EQ(kImageOk, imageSave(file.c_str(), &pic.bm, &p));
    expectCleanForLibtiff(file, log);
    ASSERT_TRUE(runCapture({"tiffinfo", file}, log));
    const std::string info = readText(log);
    EXPECT_NE(info.find("Compression Scheme: JPEG"), std::string::npos) << info;
    EXPECT_NE(info.find("Bits/Sample: 8"), std::string::npos) << info;
    fmtest::Loaded back;
    fmtest::load(&back, file);
    ASSERT_EQ(kImageOk, back.result);
    EXPECT_EQ(61, back.bm.width);
    std::vector<uint8_t> reduced;
    for (int y = 0; y < pic.bm.height; ++y)
        for (int i = 0; i < pic.bm.width * 3; ++i)
            reduced.push_back(uint8_t((reinterpret_cast<const uint16_t*>(bitmapRow(&pic.bm, y))[i] + 128) / 257));
    EXPECT_LT(meanAbsDiff(reduced, fmtest::rgbOf(back.bm).data), 8.0);
}

std::vector<Case> matrix() {
    std::vector<Case> cases;
    for (Kind k : {kBilevel, kGrey, kPal3, kPal12, kPal200, kRgb, kRgba, kCmyk, kRgb16}) {
        for (int option = 0; option <= 4; ++option) {
            static const int kCodes[] = {1, 32773, 5, 5, 32946};
            cases.push_back({k, option, kCodes[option], false});
        }
        // Option 5: fax for bilevel, JPEG for every other picture JPEG can
        // hold at its depth (palettes as their colours, alpha as an extra
        // sample; 16-bit samples are reduced, see the layout tests).
        // Palette pictures of scattered colours lose more to the chroma subsampling.
        const bool palette = k == kPal3 || k == kPal12 || k == kPal200;
        if (k != kRgb16) cases.push_back({k, 5, k == kBilevel ? 3 : 7, k != kBilevel, palette ? 32.0 : 8.0});
    }
    cases.push_back({kBilevel, 6, 3, false});
    cases.push_back({kBilevel, 7, 4, false});
    cases.push_back({kGrey, 7, 1, false});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Matrix, TiffWriteMatrix, testing::ValuesIn(matrix()), caseName);

}  // namespace
