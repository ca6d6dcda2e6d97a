// The writers of the main formats and of the outside engines, each given
// every kind of picture it takes (black and white, palette, grey, grey with
// alpha, colour, colour with alpha, 16-bit grey and colour) at odd sizes
// (1 x 1 and 29 x 19): the file reads back through our reader at the size
// written, the same pixels where the format keeps them, and an independent
// decoder sees the picture our reader sees.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/writepipe.h"
#include "tests/lib/formats/format_oracle.h"

namespace writer_sweep {

using fmtest::Bytes;

enum Kind { kBilevel, kPalette, kGrey, kGreyAlpha, kRgb, kRgba, kGrey16, kRgb16, kKindCount };

const char* kindName(int k) {
    static const char* const names[] = {"bilevel", "palette", "grey", "grey+alpha", "rgb", "rgba", "grey16", "rgb16"};
    return names[k];
}

// A picture of the kind: flat blocks between noise; the grey with alpha is
// colour whose three channels agree.
bool makePicture(BitmapRecord* bm, int kind, int w, int h) {
    switch (kind) {
    case kBilevel: return fmtest::patternBitmap(bm, kPixBilevel, 2, w, h, 11);
    case kPalette: return fmtest::patternBitmap(bm, kPixPalette, 16, w, h, 12);
    case kGrey: return fmtest::patternBitmap(bm, kPixGrey, 256, w, h, 13);
    case kRgb: return fmtest::patternBitmap(bm, kPixRgb, 0, w, h, 14);
    case kRgba: return fmtest::patternBitmap(bm, kPixRgba, 0, w, h, 15);
    case kGreyAlpha:
        if (!fmtest::patternBitmap(bm, kPixRgba, 0, w, h, 16)) return false;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = bitmapRow(bm, y) + 4 * x;
                p[1] = p[2] = p[0];
            }
        return true;
    default: {
        const bool grey = kind == kGrey16;
        if (bitmapAllocateDeep(bm, grey ? kPixGrey : kPixRgb, 4, w, h, 16) != kImageOk) return false;
        for (int y = 0; y < h; ++y) {
            uint16_t* row = reinterpret_cast<uint16_t*>(bitmapRow(bm, y));
            for (int i = 0; i < w * (grey ? 1 : 3); ++i) row[i] = uint16_t((i * 2311 + y * 7919) * 37);
        }
        return true;
    }
    }
}

// How an independent program decodes a format, to PNM on standard output
// or to a PNG that ImageMagick turns into PNM.
struct Oracle {
    std::vector<std::string> decode;  // "$in" the file, "$out" a PNG it writes; empty: none
    bool pngOut;
};

struct Writer {
    const char* name;   // the writer's short name
    const char* ext;
    bool lossless;      // pixels of the kinds it holds come back as they were
    Oracle oracle;
};

const Oracle kMagick = {{"convert", "$in[0]", "-depth", "8", "ppm:-"}, false};
// ImageMagick refuses indexed documents without layers (even its own, with
// the layers taken out); psd-tools composites every mode.
const char kPsdTools[] =
    "import sys\nfrom psd_tools import PSDImage\nPSDImage.open(sys.argv[1]).composite().convert('RGB').save(sys.argv[2])\n";
// ImageMagick turns black and white PCX pages over (netpbm's own among
// them) and Pillow looks for an 8-bit page's rows at the file's byte 128:
// the first page goes to pcxtoppm.
const char kDcxPage[] =
    "import sys, struct, subprocess\nd = open(sys.argv[1], 'rb').read()\nat = struct.unpack('<I', d[4:8])[0]\n"
    "sys.stdout.buffer.write(subprocess.run(['pcxtoppm'], input=d[at:], capture_output=True, check=True).stdout)\n";

const std::vector<Writer>& writers() {
    static const std::vector<Writer> list = {
        {"bmp", "bmp", true, kMagick},
        {"bmp565", "bmp", false, kMagick},
        {"png", "png", true, {{"pngtopam", "$in"}, false}},
        {"gif", "gif", true, {{"giftopnm", "$in"}, false}},
        {"tiff", "tif", true, {{"tiff2rgba", "$in", "$out"}, true}},
        {"tga", "tga", true, {{"tgatoppm", "$in"}, false}},
        {"pcx", "pcx", true, {{"pcxtoppm", "$in"}, false}},
        {"dcx", "dcx", true, {{"/usr/bin/python3", "-c", kDcxPage, "$in"}, false}},
        {"pnm", "pnm", true, {{"pamtopnm", "$in"}, false}},
        {"pbm", "pbm", true, {{"pamtopnm", "$in"}, false}},
        {"pgm", "pgm", true, {{"pamtopnm", "$in"}, false}},
        {"ppm", "ppm", true, {{"pamtopnm", "$in"}, false}},
        {"ico", "ico", true, kMagick},
        {"psd", "psd", true, {{"/usr/bin/python3", "-c", kPsdTools, "$in", "$out"}, true}},
        {"iff", "iff", true, {{"ilbmtoppm", "$in"}, false}},
        {"dds", "dds", false, kMagick},
        {"jpeg", "jpg", false, {{"djpeg", "-pnm", "$in"}, false}},
        {"webp", "webp", false, {{"dwebp", "-quiet", "$in", "-o", "$out"}, true}},
        {"jp2", "jp2", false, {{"opj_decompress", "-quiet", "-i", "$in", "-o", "$out"}, true}},
        {"avif", "avif", false, {{"avifdec", "$in", "$out"}, true}},
        {"heic", "heic", false, {{"heif-convert", "$in", "$out"}, true}},
        {"jpegxl", "jxl", false, {{"djxl", "--quiet", "$in", "$out"}, true}},
        {"hru", "hru", true, {}},
    };
    return list;
}

// A program named by its path, or found where the tools are; Python
// oracles also need their module.
bool programHere(const std::string& name) {
    if (name[0] != '/') return oracle::toolExists(name.c_str());
    return access(name.c_str(), X_OK) == 0 && oracle::run({name, "-c", "import PIL, psd_tools"});
}

class WriterSweep : public fmtest::FormatFileTest {
protected:
    // The independent decoding, as 8-bit RGB (ImageMagick brings the
    // decoder's PNM or PNG of any depth to that); false when it fails.
    bool decodeWith(const Oracle& o, const std::string& file, oracle::Image* out) {
        const std::string decoded = path(o.pngOut ? "oracle.png" : "oracle.pnm");
        std::vector<std::string> args;
        for (const std::string& a : o.decode) {
            if (a == "$in") args.push_back(file);
            else if (a == "$in[0]") args.push_back(file + "[0]");
            else if (a == "$out") args.push_back(decoded);
            else args.push_back(a);
        }
        if (args[0] == "convert") return fmtest::toolRgb(args, out);
        const bool ran = o.pngOut ? oracle::run(args, path("oracle.log"), true) : oracle::run(args, decoded);
        return ran && fmtest::toolRgb({"convert", decoded, "-depth", "8", "ppm:-"}, out);
    }
};

// The largest difference of two decodings over the pixels our reader shows
// opaque (how a decoder shows translucent colour without its alpha is its own).
int largestDifference(const oracle::Image& ours, const Bytes& alpha, const oracle::Image& theirs) {
    int worst = 0;
    for (size_t i = 0; i < ours.data.size() && i < theirs.data.size(); ++i)
        if (alpha.empty() || alpha[i / 3] == 255) worst = std::max(worst, std::abs(int(ours.data[i]) - int(theirs.data[i])));
    return worst;
}

// One case per writer, so that the shards share them out.
class EveryWriter : public WriterSweep, public ::testing::WithParamInterface<Writer> {};

TEST_P(EveryWriter, EveryKindAtOddSizesReadsBack) {
    const Writer& wr = GetParam();
    const int index = formatIndexByName(wr.name);
    if (index < 0 || !formatCanWrite(index)) GTEST_SKIP() << wr.name << ": no writer here";
    const bool oracleHere = !wr.oracle.decode.empty() && programHere(wr.oracle.decode[0]);
    if (!oracleHere && !wr.oracle.decode.empty())
        std::printf("[  SKIP    ] %s: no %s to compare with\n", wr.name, wr.oracle.decode[0].c_str());
    int taken = 0, compared = 0;
    for (int kind = 0; kind < kKindCount; ++kind)
        for (const auto& size : {std::pair<int, int>{1, 1}, std::pair<int, int>{29, 19}}) {
            SCOPED_TRACE(std::string(wr.name) + " <- " + kindName(kind) + " " + std::to_string(size.first) + "x" +
                         std::to_string(size.second));
            BitmapRecord bm{};
            ASSERT_TRUE(makePicture(&bm, kind, size.first, size.second));
            const std::string out = path(std::string("written.") + wr.ext);
            SaveParams p;
            saveParamsInit(&p);
            p.formatIndex = int16_t(index);
            p.quality = 95;
            const ImageResult r = imageSave(out.c_str(), &bm, &p);
            if (r == kImageBadPixelType) {  // a kind this writer does not take
                bitmapFree(&bm);
                continue;
            }
            ASSERT_EQ(kImageOk, r);
            ++taken;
            fmtest::Loaded back;
            fmtest::load(&back, out);
            ASSERT_EQ(kImageOk, back.result) << back.info.message;
            EXPECT_EQ(size.first, back.bm.width);
            EXPECT_EQ(size.second, back.bm.height);
            const oracle::Image ours = fmtest::rgbOf(back.bm);
            const Bytes alpha = fmtest::alphaOf(back.bm);
            // Lossless writers give the 8-bit pictures back as they were.
            const bool exact = wr.lossless && kind != kGrey16 && kind != kRgb16 && back.bm.bitsPerComponent <= 8;
            if (exact) {
                EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), ours));
            }
            oracle::Image theirs;
            if (oracleHere && !decodeWith(wr.oracle, out, &theirs)) {
                ADD_FAILURE() << wr.oracle.decode[0] << " refuses the file";
            } else if (oracleHere) {
                ++compared;
                ASSERT_EQ(size.first, theirs.width);
                ASSERT_EQ(size.second, theirs.height);
                EXPECT_LE(largestDifference(ours, alpha, theirs), 3) << "the decoders see different pictures";
            }
            bitmapFree(&bm);
        }
    EXPECT_GT(taken, 0) << wr.name << " takes no kind of picture";
    std::printf("%s: %d files written, %d compared with an independent decoder\n", wr.name, taken, compared);
}

INSTANTIATE_TEST_SUITE_P(Writers, EveryWriter, ::testing::ValuesIn(writers()),
                         [](const ::testing::TestParamInfo<Writer>& info) { return std::string(info.param.name); });

}  // namespace writer_sweep
