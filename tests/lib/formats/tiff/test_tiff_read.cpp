// The TIFF reader through the library's load: files made by libtiff's tools
// and ImageMagick decode to the pixels tiff2rgba gives, and hand-built files
// cover the damaged and unusual cases.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/exif/exif.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/metadata.h"
#include "lib/quarnelix/quarnelix.h"
#include "tiff_builder.h"
#include "tiff_pieces.h"
#include "tiff_test_util.h"
#include "tests/lib/formats/deep_samples.h"

using namespace tifftest;

namespace {

struct Image {
    ImageResult result = kImageReadError;
    int width = 0, height = 0;
    int pages = 0;
    int infoWidth = 0, infoHeight = 0, compression = -1;
    std::vector<uint8_t> rgb;  // 3 bytes per pixel
    std::string message;
    std::vector<std::string> info;
    std::string comment;
    std::vector<std::vector<uint8_t>> metadata[5];  // blocks by kind 1 Exif .. 4 ICC
};

class TiffRead : public testing::Test {
protected:
    void SetUp() override { libraryInit(0, nullptr, 0); }
    void TearDown() override { libraryExit(); }

    static Image load(const std::string& path, int page = 0, uint32_t flags = 0) {
        LoadParams p;
        loadParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName("tiff"));
        p.page = page;
        p.flags |= kLoadPreferThreeChannels | flags;
        BitmapRecord bm;
        std::memset(&bm, 0, sizeof bm);
        ImageInfoRecord info;
        std::memset(&info, 0, sizeof info);
        Image img;
        img.result = imageLoad(path.c_str(), &bm, &p, &info);
        img.pages = info.imageCount;
        img.infoWidth = info.width;
        img.infoHeight = info.height;
        img.compression = info.compression;
        img.message = info.message;
        for (int i = 0; i < info.infoCount; ++i) img.info.push_back(info.info[i]);
        if (bm.comment) img.comment = bm.comment;  // a load hands these to the bitmap
        for (const MetadataBlock* m = bm.metadata; m; m = m->next)
            if (m->kind >= 1 && m->kind <= 4) img.metadata[m->kind].emplace_back(m->data, m->data + m->size);
        if (bm.pixels) {
            img.width = bm.width;
            img.height = bm.height;
            img.rgb = fmtest::rgbOf(bm).data;
        }
        bitmapFree(&bm);
        infoFree(&info);
        return img;
    }

    // The pixels tiff2rgba makes of a file, as RGB; empty when a tool fails.
    static std::vector<uint8_t> oracle(const TempDir& tmp, const std::string& path) {
        const std::string ref = tmp.file("ref.tif"), raw = tmp.file("ref.rgb");
        if (runTool({"tiff2rgba", "-c", "none", path, ref}) != 0) return {};
        if (runTool({"convert", ref, "-alpha", "off", "-depth", "8", "rgb:" + raw}) != 0) return {};
        return readFile(raw);
    }

    static bool haveTools() {
        return haveTool("tiffcp") && haveTool("tiff2rgba") && haveTool("convert") && haveTool("tiffinfo");
    }
};

// Largest difference of two RGB buffers of the same size; 999 when sizes differ.
int maxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 999;
    int m = 0;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

// A deterministic colour picture as PPM.
std::vector<uint8_t> makePpm(int w, int h) {
    std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<uint8_t> f(head.begin(), head.end());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            f.push_back(uint8_t(x * 255 / (w - 1)));
            f.push_back(uint8_t(y * 255 / (h - 1)));
            f.push_back(uint8_t(((x / 8 + y / 8) & 1) ? 200 : 40));
        }
    return f;
}

std::vector<uint8_t> makePgm(int w, int h) {
    std::string head = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<uint8_t> f(head.begin(), head.end());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f.push_back(uint8_t((x * 3 + y * 5) & 255));
    return f;
}

int countDirectories(const TempDir& tmp, const std::string& path) {
    const std::string out = tmp.file("info.txt");
    runTool({"tiffinfo", path}, out);
    const std::vector<uint8_t> text = readFile(out);
    const std::string s(text.begin(), text.end());
    int n = 0;
    for (size_t at = s.find("TIFF Directory"); at != std::string::npos; at = s.find("TIFF Directory", at + 1)) ++n;
    return n;
}

}  // namespace

// tiffcp's compressions and layouts decode to tiff2rgba's pixels (JPEG within 1).
TEST_F(TiffRead, MatchesTiff2rgbaForTiffcpVariants) {
    if (!haveTools()) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
    TempDir tmp;
    writeFile(tmp.file("c.ppm"), makePpm(97, 61));
    writeFile(tmp.file("g.pgm"), makePgm(97, 61));
    std::vector<uint8_t> bwRows;
    writeFile(tmp.file("b.pbm"), makePbm(203, 77, &bwRows));
    ASSERT_EQ(runTool({"convert", tmp.file("c.ppm"), "-compress", "none", tmp.file("c.tif")}), 0);
    ASSERT_EQ(runTool({"convert", tmp.file("g.pgm"), "-compress", "none", tmp.file("g.tif")}), 0);
    ASSERT_EQ(runTool({"convert", tmp.file("b.pbm"), "-compress", "none", tmp.file("b.tif")}), 0);
    struct Case {
        const char* source;
        std::vector<std::string> options;
        int tolerance;
        int compression;  // code the information record reports
    };
    const Case cases[] = {
        {"c.tif", {"-c", "none"}, 0, 0},
        {"c.tif", {"-c", "lzw"}, 0, 2},
        {"c.tif", {"-c", "lzw:2"}, 0, 2},
        {"c.tif", {"-c", "packbits"}, 0, 1},
        {"c.tif", {"-c", "zip"}, 0, 4},
        {"c.tif", {"-c", "zip:2"}, 0, 4},
        {"c.tif", {"-c", "jpeg", "-r", "16"}, 1, 3},
        {"c.tif", {"-c", "jpeg", "-t", "-w", "128", "-l", "128"}, 1, 3},
        {"c.tif", {"-c", "lzw", "-t", "-w", "32", "-l", "16"}, 0, 2},
        {"c.tif", {"-c", "zip", "-t", "-w", "128", "-l", "128"}, 0, 4},  // one tile wider than the image
        {"c.tif", {"-c", "lzw", "-p", "separate"}, 0, 2},
        {"c.tif", {"-c", "none", "-p", "separate", "-r", "7"}, 0, 0},
        {"c.tif", {"-c", "lzw", "-B"}, 0, 2},
        {"g.tif", {"-c", "lzw:2", "-r", "5"}, 0, 2},
        {"g.tif", {"-c", "packbits", "-t", "-w", "16", "-l", "16"}, 0, 1},
        {"b.tif", {"-c", "g3"}, 0, 7},
        {"b.tif", {"-c", "g3:2d"}, 0, 8},
        {"b.tif", {"-c", "g4"}, 0, 9},
        {"b.tif", {"-c", "g4", "-f", "lsb2msb"}, 0, 9},
        {"b.tif", {"-c", "packbits", "-r", "9"}, 0, 1},
        {"b.tif", {"-c", "g4", "-t", "-w", "64", "-l", "32"}, 0, 9},
        {"c.tif", {"-c", "lzma"}, 0, 255},
        {"c.tif", {"-c", "lzma:2", "-B"}, 0, 255},
        {"c.tif", {"-c", "zstd"}, 0, 255},
        {"c.tif", {"-c", "zstd:2", "-r", "5"}, 0, 255},
        {"g.tif", {"-c", "lzma:2", "-t", "-w", "32", "-l", "16"}, 0, 255},
        {"g.tif", {"-c", "zstd", "-t", "-w", "16", "-l", "16", "-B"}, 0, 255},
        {"c.tif", {"-8"}, 0, 0},
        {"c.tif", {"-8", "-B", "-c", "lzw:2", "-r", "7"}, 0, 2},
        {"c.tif", {"-8", "-c", "zip", "-t", "-w", "32", "-l", "16"}, 0, 4},
        {"c.tif", {"-8", "-c", "zstd", "-p", "separate"}, 0, 255},
        {"g.tif", {"-8", "-r", "5"}, 0, 0},
        {"b.tif", {"-8", "-c", "g4", "-B"}, 0, 9},
    };
    for (const Case& c : cases) {
        std::string name = c.source;
        for (const std::string& o : c.options) name += " " + o;
        SCOPED_TRACE(name);
        std::vector<std::string> args = {"tiffcp"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(tmp.file(c.source));
        args.push_back(tmp.file("v.tif"));
        ASSERT_EQ(runTool(args), 0);
        const std::vector<uint8_t> want = oracle(tmp, tmp.file("v.tif"));
        ASSERT_FALSE(want.empty());
        const Image got = load(tmp.file("v.tif"));
        ASSERT_EQ(got.result, kImageOk) << got.message;
        EXPECT_LE(maxDiff(got.rgb, want), c.tolerance);
        // The tags agree with tiffinfo.
        runTool({"tiffinfo", tmp.file("v.tif")}, tmp.file("v.txt"));
        const std::vector<uint8_t> text = readFile(tmp.file("v.txt"));
        const std::string expectSize = "Image Width: " + std::to_string(got.infoWidth) +
                                       " Image Length: " + std::to_string(got.infoHeight);
        EXPECT_NE(std::string(text.begin(), text.end()).find(expectSize), std::string::npos) << expectSize;
        EXPECT_EQ(got.compression, c.compression);
        EXPECT_EQ(got.pages, 1);
    }
}

// LogLuv pictures coded by libtiff itself (SGILog24 with its uv grid, and
// SGILog with its runs) decode to the colours libtiff's RGBA path gives.
TEST_F(TiffRead, LogLuvMatchesLibtiff) {
    if (!haveTools() || access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "libtiff tools or python3 missing";
    TempDir tmp;
    const std::string script = std::string(BRIMSEL_SOURCE_DIR) + "/tests/lib/formats/tiff/make_logluv.py";
    for (const char* kind : {"24", "32"}) {
        SCOPED_TRACE(kind);
        const std::string made = tmp.file(std::string("luv") + kind + ".tif");
        if (runTool({"/usr/bin/python3", script, made, "23", "11", kind}) != 0)
            GTEST_SKIP() << "libtiff.so.6 cannot be reached from python3";
        const std::vector<uint8_t> want = oracle(tmp, made);
        ASSERT_FALSE(want.empty());
        const Image got = load(made);
        ASSERT_EQ(got.result, kImageOk) << got.message;
        // libtiff works in single precision.
        EXPECT_LE(maxDiff(got.rgb, want), 1);
    }
}

// ImageMagick's deep, palette, CMYK and multi-page files.
TEST_F(TiffRead, MatchesImageMagickFiles) {
    if (!haveTools()) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
    TempDir tmp;
    writeFile(tmp.file("c.ppm"), makePpm(64, 40));
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int tolerance;
    };
    const Case cases[] = {
        {"16-bit RGB", {"-depth", "16"}, 0},
        {"16-bit RGB zip", {"-depth", "16", "-compress", "zip"}, 0},
        {"palette", {"-colors", "16", "-type", "Palette"}, 0},
        {"palette lzw", {"-colors", "200", "-type", "Palette", "-compress", "lzw"}, 0},
        {"grey", {"-colorspace", "Gray", "-compress", "lzw"}, 0},
        {"rgb with alpha dropped", {"-alpha", "set", "-compress", "none"}, 0},
        {"CMYK", {"-colorspace", "CMYK", "-compress", "none"}, 3},
        {"YCbCr LZW", {"-colorspace", "YCbCr", "-compress", "lzw"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"convert", tmp.file("c.ppm")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(tmp.file("m.tif"));
        ASSERT_EQ(runTool(args), 0);
        const std::vector<uint8_t> want = oracle(tmp, tmp.file("m.tif"));
        ASSERT_FALSE(want.empty());
        const Image got = load(tmp.file("m.tif"));
        ASSERT_EQ(got.result, kImageOk) << got.message;
        EXPECT_LE(maxDiff(got.rgb, want), c.tolerance);
    }

    // Horizontal differencing on 16-bit RGB in both byte orders.
    ASSERT_EQ(runTool({"convert", tmp.file("c.ppm"), "-depth", "16", "-compress", "none", tmp.file("d16.tif")}), 0);
    ASSERT_EQ(runTool({"tiffcp", "-c", "lzw:2", "-L", tmp.file("d16.tif"), tmp.file("le.tif")}), 0);
    ASSERT_EQ(runTool({"tiffcp", "-c", "lzw:2", "-B", tmp.file("d16.tif"), tmp.file("be.tif")}), 0);
    const Image le = load(tmp.file("le.tif")), be = load(tmp.file("be.tif"));
    ASSERT_EQ(le.result, kImageOk);
    EXPECT_EQ(le.rgb, be.rgb);
    EXPECT_EQ(maxDiff(le.rgb, oracle(tmp, tmp.file("le.tif"))), 0);

    // Three pages: counts agree with tiffinfo, each page decodes, a page past
    // the end reads page 0.
    ASSERT_EQ(runTool({"convert", tmp.file("c.ppm"), "(", "+clone", "-negate", ")", "(", "+clone", "-flip", ")",
                       "-compress", "lzw", tmp.file("multi.tif")}),
              0);
    const int dirs = countDirectories(tmp, tmp.file("multi.tif"));
    ASSERT_EQ(dirs, 3);
    ASSERT_EQ(runTool({"tiffcp", tmp.file("multi.tif") + ",1", tmp.file("p1.tif")}), 0);
    const Image page1 = load(tmp.file("multi.tif"), 1);
    EXPECT_EQ(page1.pages, 3);
    EXPECT_EQ(maxDiff(page1.rgb, oracle(tmp, tmp.file("p1.tif"))), 0);
    const Image page5 = load(tmp.file("multi.tif"), 5);
    const Image page0 = load(tmp.file("multi.tif"), 0);
    EXPECT_EQ(page5.pages, 3);
    EXPECT_EQ(page5.rgb, page0.rgb);
    EXPECT_NE(page1.rgb, page0.rgb);
    // Information alone: no pixels decoded, the same facts.
    ImageInfoRecord info;
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(imageGetInfo(tmp.file("multi.tif").c_str(), formatIndexByName("tiff"), 0, &info), kImageOk);
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 40);
    EXPECT_EQ(info.imageCount, 3);
    EXPECT_EQ(info.compression, 2);
    EXPECT_STREQ(info.formatText, "TIFF");
    infoFree(&info);
}

// 16-bit files keep their samples when the load asks for them: grey (either
// polarity; no levelling), grey with alpha and RGB(A) with either kind of
// alpha as RGBA, every codec that fills whole strips, tiles, differencing in
// both byte orders. Without the request they come at 8 bits.
TEST_F(TiffRead, KeepsSixteenBitSamplesWhenAsked) {
    if (!haveTools()) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
    TempDir tmp;
    const std::vector<std::string> alpha = {"-alpha", "set", "-channel", "A", "-fx", "0.5+(i+2*j)/(2*(w+2*h))",
                                            "+channel"};
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* recode;  // tiffcp's -c argument and byte order, or null
        uint16_t type;
        int tolerance;       // premultiplied colour is divided by its alpha
    };
    auto with = [&](std::vector<std::string> a, std::initializer_list<const char*> more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    const Case cases[] = {
        {"grey", {"-colorspace", "Gray", "-compress", "none"}, nullptr, kPixGrey, 0},
        {"grey white is zero",
         {"-colorspace", "Gray", "-define", "quantum:polarity=min-is-white", "-compress", "none"},
         nullptr,
         kPixGrey,
         0},
        {"grey and alpha", with(alpha, {"-colorspace", "Gray"}), nullptr, kPixRgba, 0},
        {"RGB LZW", {"-compress", "lzw"}, nullptr, kPixRgb, 0},
        {"RGB zip", {"-compress", "zip"}, nullptr, kPixRgb, 0},
        {"RGB PackBits", {"-compress", "RLE"}, nullptr, kPixRgb, 0},
        {"RGB tiled", {"-define", "tiff:tile-geometry=16x16", "-compress", "zip"}, nullptr, kPixRgb, 0},
        {"RGB differenced, big-endian", {"-compress", "none"}, "lzw:2 -B", kPixRgb, 0},
        {"RGB differenced, little-endian", {"-compress", "none"}, "zip:2 -L", kPixRgb, 0},
        {"RGB LZMA differenced, big-endian", {"-compress", "none"}, "lzma:2 -B", kPixRgb, 0},
        {"grey Zstandard", {"-colorspace", "Gray", "-compress", "none"}, "zstd -L", kPixGrey, 0},
        {"RGBA", with(alpha, {"-define", "tiff:alpha=unassociated"}), nullptr, kPixRgba, 0},
        {"RGBA premultiplied", with(alpha, {"-define", "tiff:alpha=associated"}), nullptr, kPixRgba, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"convert"};
        const std::vector<std::string> base = deeptest::magickPicture(37, 23);
        args.insert(args.end(), base.begin(), base.end());
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-depth", "16", tmp.file("m.tif")});
        ASSERT_EQ(runTool(args), 0);
        std::string file = tmp.file("m.tif");
        if (c.recode) {
            const std::string how(c.recode);
            file = tmp.file("r.tif");
            ASSERT_EQ(runTool({"tiffcp", "-c", how.substr(0, how.find(' ')), how.substr(how.find(' ') + 1),
                               tmp.file("m.tif"), file}),
                      0);
        }
        fmtest::Loaded deep, plain;
        fmtest::load(&deep, file, 0, kLoadKeepDeep);
        fmtest::load(&plain, file);
        ASSERT_EQ(kImageOk, deep.result);
        ASSERT_EQ(kImageOk, plain.result);
        EXPECT_EQ(8, plain.bm.bitsPerComponent);
        EXPECT_EQ(c.type, deep.bm.pixelType);
        EXPECT_EQ(16, deep.bm.bitsPerComponent);
        EXPECT_LE(deeptest::largestDifference(deeptest::rgbaOf(deep.bm), deeptest::magickRgba(file, 37, 23)),
                  c.tolerance);
    }
}

// fax2tiff wraps raw Group 3 data from pbmtog3; the page is the PBM again.
TEST_F(TiffRead, Fax2tiffPage) {
    if (!haveTool("fax2tiff") || !haveTool("pbmtog3")) GTEST_SKIP() << "fax tools missing";
    TempDir tmp;
    std::vector<uint8_t> rows;
    writeFile(tmp.file("a.pbm"), makePbm(1728, 100, &rows));
    ASSERT_EQ(runTool({"pbmtog3", tmp.file("a.pbm")}, tmp.file("a.g3")), 0);
    ASSERT_EQ(runTool({"fax2tiff", "-M", "-o", tmp.file("a.tif"), tmp.file("a.g3")}), 0);
    const Image got = load(tmp.file("a.tif"));
    ASSERT_EQ(got.result, kImageOk) << got.message;
    ASSERT_EQ(got.width, 1728);
    ASSERT_GE(got.height, 100);
    int bad = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 1728; ++x) {
            const bool black = rows[size_t(y) * 216 + x / 8] & (0x80 >> (x & 7));
            if ((got.rgb[(size_t(y) * 1728 + x) * 3] == 0) != black) ++bad;
        }
    EXPECT_EQ(bad, 0);
}

// Hand-built files: byte orders, damaged chains, cut strips, refusals.
TEST_F(TiffRead, HandBuiltFiles) {
    TempDir tmp;
    const int w = 16, h = 12;
    std::vector<uint8_t> px(size_t(w) * h);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 3);
    auto save = [&](const std::vector<uint8_t>& data) {
        writeFile(tmp.file("h.tif"), data);
        return tmp.file("h.tif");
    };
    auto grey = [&](const Image& img) {
        std::vector<uint8_t> g;
        for (size_t i = 0; i < img.rgb.size(); i += 3) g.push_back(img.rgb[i]);
        return g;
    };

    // Orientations stored transposed (5-8) turn the picture: get-info and the
    // load report the turned size, whatever was read before.
    for (uint32_t o : {1u, 6u, 1u, 8u}) {
        TiffPage p = greyPage(w, h, 5, px);
        p.add(274, 3, {o});
        const std::string f = save(TiffBuilder().build({p}));
        const bool turned = o >= 5;
        const Image img = load(f);
        ASSERT_EQ(img.result, kImageOk);
        EXPECT_EQ(img.width, turned ? h : w) << o;
        EXPECT_EQ(img.infoWidth, turned ? h : w) << o;
        ImageInfoRecord info;
        ASSERT_EQ(imageGetInfo(f.c_str(), -1, 0, &info), kImageOk);
        EXPECT_EQ(info.width, turned ? h : w) << o;
        EXPECT_EQ(info.height, turned ? w : h) << o;
        infoFree(&info);
    }

    // Both byte orders give the same pixels.
    for (bool big : {false, true}) {
        const Image img = load(save(TiffBuilder(big).build({greyPage(w, h, 5, px)})));
        ASSERT_EQ(img.result, kImageOk);
        EXPECT_EQ(grey(img), px) << (big ? "MM" : "II");
    }
    // Two strips whose SHORT offsets and counts sit inside their entries.
    {
        TiffPage p = greyPage(w, h, 6, px);
        p.shortStripFields = true;
        const Image img = load(save(TiffBuilder().build({p})));
        ASSERT_EQ(img.result, kImageOk);
        EXPECT_EQ(grey(img), px);
    }
    // A self-linked IFD, and a next offset past the end: the walk ends.
    {
        const Image looped = load(save(TiffBuilder().build({greyPage(w, h, 5, px)}, 0)));
        EXPECT_EQ(looped.result, kImageOk);
        EXPECT_EQ(looped.pages, 1);
        std::vector<TiffPage> two = {greyPage(w, h, 5, px), greyPage(w, h, 5, px)};
        const Image linked = load(save(TiffBuilder().build(two, 1)));
        EXPECT_EQ(linked.pages, 2);
    }
    // Strips cut by the end of the file: the rows read, then 4.
    {
        std::vector<uint8_t> f = TiffBuilder().build({greyPage(w, h, 5, px)});
        f.resize(f.size() - size_t(w) * 4 - 3);  // the last strip's 2 rows, 2 of the middle one, and a bit
        EXPECT_EQ(load(save(f)).result, kImageReadError);
        const Image img = load(save(f), 0, kLoadKeepIncomplete);
        EXPECT_EQ(img.result, kImageReadError);
        ASSERT_EQ(img.height, h);
        const std::vector<uint8_t> g = grey(img);
        EXPECT_TRUE(std::equal(px.begin(), px.begin() + 7 * w, g.begin()));
    }
    // Fewer strips than the image needs is incomplete, not a success.
    {
        TiffPage p = greyPage(w, h, 5, px);
        p.strips.pop_back();
        EXPECT_EQ(load(save(TiffBuilder().build({p}))).result, kImageReadError);
    }
    // WhiteIsZero grey is inverted.
    {
        const Image img = load(save(TiffBuilder().build({greyPage(w, h, h, px, 1, 8, 0)})));
        ASSERT_EQ(img.result, kImageOk);
        EXPECT_EQ(img.rgb[3], uint8_t(255 - px[1]));
    }
    // Unknown compression: with Make it is left to other readers, without it refused with a message.
    {
        TiffPage p = greyPage(w, h, h, px);
        for (TiffField& f : p.fields)
            if (f.tag == 259) f.values = {34713};
        const Image plain = load(save(TiffBuilder().build({p})));
        EXPECT_EQ(plain.result, kImageTryNext);
        EXPECT_EQ(plain.message, "TIFF : compression 34713 is not read !");
        // Codings the reader does not decode are named.
        for (const auto& named : {std::make_pair(52546u, "JPEG XL"), std::make_pair(34712u, "JPEG 2000")}) {
            TiffPage q = p;
            for (TiffField& f : q.fields)
                if (f.tag == 259) f.values = {named.first};
            const Image refused = load(save(TiffBuilder().build({q})));
            EXPECT_EQ(refused.result, kImageTryNext);
            EXPECT_EQ(refused.message, std::string("TIFF : ") + named.second + " compression is not read !");
        }
        p.addText(271, "Camera");
        EXPECT_EQ(load(save(TiffBuilder().build({p}))).result, kImageNotRecognised);
    }

    // Refusals by table.
    struct Refusal {
        uint16_t tag;
        uint32_t value;
        const char* message;
    };
    const Refusal refusals[] = {
        {262, 4, "TIFF : Bad photometric interpretation !"},
        {258, 7, "TIFF : Bad bits per sample!"},
        {317, 4, "TIFF : Bad predictor!"},
    };
    for (const Refusal& r : refusals) {
        TiffPage p = greyPage(w, h, h, px);
        bool found = false;
        for (TiffField& f : p.fields)
            if (f.tag == r.tag) {
                f.values = {r.value};
                found = true;
            }
        if (!found) p.add(r.tag, 3, {r.value});
        const Image img = load(save(TiffBuilder().build({p})));
        EXPECT_EQ(img.result, kImageTryNext) << r.message;
        EXPECT_EQ(img.message, r.message);
    }
}

// 16-bit and 32-bit integer single-channel images are levelled from their
// smallest to their largest sample; a flat one keeps its level without
// dividing by zero. Float samples keep their own range.
TEST_F(TiffRead, LevelsDeepGrey) {
    TempDir tmp;
    const int w = 8, h = 4;
    struct Case {
        const char* name;
        int bits;
        uint16_t extraTag;
        std::vector<uint32_t> samples;  // w * h, cycled
        std::vector<uint8_t> expect;   // first four output samples
    };
    const Case cases[] = {
        {"16-bit 1000..3000", 16, 0, {1000, 3000, 2000, 1000}, {0, 255, 127, 0}},
        {"16-bit flat", 16, 0, {0x4000}, {0x40, 0x40, 0x40, 0x40}},
        {"12-bit tag", 16, 33628, {0x100, 0xFFF0, 0x8000, 0x100}, {0, 255, 127, 0}},
        // Float samples are not levelled: 0 to 1 is black to white, as libtiff's tools show them.
        {"float 0.25..0.75", 32, 0, {0x3E800000, 0x3F400000, 0x3F000000, 0x3E800000}, {64, 191, 128, 64}},
        // 32-bit integers far above 16 bits spread over the whole range.
        {"32-bit 100000..4e9", 32, 0, {100000, 4000000000u, 2000050000, 100000}, {0, 255, 127, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool big : {false, true}) {
            std::vector<uint8_t> data;
            for (int i = 0; i < w * h; ++i) {
                const uint32_t v = c.samples[size_t(i) % c.samples.size()];
                for (int b = 0; b < c.bits / 8; ++b) {
                    const int shift = big ? (c.bits - 8 - 8 * b) : 8 * b;
                    data.push_back(uint8_t(v >> shift));
                }
            }
            TiffPage p = greyPage(w, h, 3, data, 1, c.bits);
            if (c.bits == 32) p.add(339, 3, {std::string(c.name).rfind("float", 0) == 0 ? 3u : 1u});
            if (c.extraTag) p.add(c.extraTag, 3, {12});
            writeFile(tmp.file("d.tif"), TiffBuilder(big).build({p}));
            const Image img = load(tmp.file("d.tif"));
            ASSERT_EQ(img.result, kImageOk);
            for (size_t i = 0; i < c.expect.size(); ++i) EXPECT_EQ(img.rgb[i * 3], c.expect[i]) << i;
        }
    }
}

// Half floats are 0 black to 1 white however the strips are coded: a grey
// ramp recoded by tiffcp under every codec (LZW without a predictor once
// gave the high byte of each half) and the colour form give one picture.
TEST_F(TiffRead, HalfFloatsUnderEveryCodec) {
    if (!haveTool("tiffcp")) GTEST_SKIP() << "tiffcp (libtiff-tools) missing";
    TempDir tmp;
    const uint16_t halves[] = {0x0000, 0x3400, 0x3800, 0x3A00, 0x3C00, 0x3555};  // 0 .25 .5 .75 1 .333
    const std::vector<uint8_t> expect = {0, 64, 128, 191, 255, 85};
    const int w = 6, h = 3;
    for (int spp : {1, 3}) {
        std::vector<uint8_t> data;
        for (int i = 0; i < w * h; ++i)
            for (int s = 0; s < spp; ++s) {
                const uint16_t v = halves[size_t(i % w)];
                data.push_back(uint8_t(v));
                data.push_back(uint8_t(v >> 8));
            }
        TiffPage p = greyPage(w, h, h, data, spp, 16, spp == 1 ? 1 : 2);
        p.add(339, 3, std::vector<uint32_t>(size_t(spp), 3));
        writeFile(tmp.file("plain.tif"), TiffBuilder().build({p}));
        for (const char* codec : {"none", "lzw", "lzw:2", "zip", "packbits"}) {
            SCOPED_TRACE(std::string(codec) + (spp == 1 ? " grey" : " rgb"));
            ASSERT_EQ(runTool({"tiffcp", "-c", codec, tmp.file("plain.tif"), tmp.file("coded.tif")}), 0);
            const Image img = load(tmp.file("coded.tif"));
            ASSERT_EQ(img.result, kImageOk);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) EXPECT_EQ(img.rgb[size_t(y * w + x) * 3], expect[size_t(x)]) << x << "," << y;
        }
    }
}

// Strips that do not match the directory: rows per strip that overflowed
// (Pillow's tiff_overflow_rows_per_strip.tif: 2^31 + 1, one strip a plane
// by that count, 13 in the file) are the rows the strips hold, as other
// readers take them; strips that hold fewer rows than the picture, or JPEG
// tables past the end of the file, are said so, never "may be cut".
TEST_F(TiffRead, StripsThatDisagreeWithTheDirectory) {
    TempDir tmp;
    const int w = 6, h = 7;
    std::vector<uint8_t> planes;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < w * h; ++i) planes.push_back(uint8_t(c * 80 + i));
    TiffPage good;
    good.add(256, 4, {uint32_t(w)});
    good.add(257, 4, {uint32_t(h)});
    good.add(258, 3, {8, 8, 8});
    good.add(259, 3, {1});
    good.add(262, 3, {2});
    good.add(277, 3, {3});
    good.add(278, 4, {2});
    good.add(284, 3, {2});
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; y += 2) {
            const int rows = std::min(2, h - y);
            const auto from = planes.begin() + long(c * w * h + y * w);
            good.strips.emplace_back(from, from + long(rows * w));
        }
    writeFile(tmp.file("good.tif"), TiffBuilder().build({good}));
    const Image reference = load(tmp.file("good.tif"));
    ASSERT_EQ(reference.result, kImageOk);
    TiffPage overflowed = good;
    for (TiffField& f : overflowed.fields)
        if (f.tag == 278) f.values = {0x80000001u};
    writeFile(tmp.file("overflow.tif"), TiffBuilder().build({overflowed}));
    const Image mended = load(tmp.file("overflow.tif"));
    ASSERT_EQ(mended.result, kImageOk) << mended.message;
    EXPECT_EQ(mended.rgb, reference.rgb);

    // One LZW strip of 88 rows under a directory of 590 (tiffcp codes it).
    if (haveTool("tiffcp")) {
        const int sw = 590, rows = 88;
        TiffPage shortStrip = greyPage(sw, rows, rows, std::vector<uint8_t>(size_t(sw * rows), 0x30));
        writeFile(tmp.file("plain.tif"), TiffBuilder().build({shortStrip}));
        ASSERT_EQ(runTool({"tiffcp", "-c", "lzw", "-r", "88", tmp.file("plain.tif"), tmp.file("lzw.tif")}), 0);
        std::vector<uint8_t> f = readFile(tmp.file("lzw.tif"));
        for (uint16_t tag : {uint16_t(257), uint16_t(278)}) {
            const size_t e = ifdEntry(f, tag);
            ASSERT_NE(e, 0u);
            f[e + 8] = uint8_t(sw & 0xFF);
            f[e + 9] = uint8_t(sw >> 8);
        }
        writeFile(tmp.file("claims.tif"), f);
        const Image claims = load(tmp.file("claims.tif"));
        EXPECT_EQ(claims.result, kImageReadError);
        EXPECT_EQ(claims.message, "TIFF : the strips hold fewer rows than the picture !");
    }

    // JPEG tables that lie past the end of the file (libtiff's tiffcp writes them).
    if (haveTool("tiffcp") && haveTool("convert")) {
        writeFile(tmp.file("c.ppm"), makePpm(24, 16));
        ASSERT_EQ(runTool({"convert", tmp.file("c.ppm"), "-compress", "none", tmp.file("c.tif")}), 0);
        ASSERT_EQ(runTool({"tiffcp", "-c", "jpeg", tmp.file("c.tif"), tmp.file("j.tif")}), 0);
        std::vector<uint8_t> f = readFile(tmp.file("j.tif"));
        const size_t e = ifdEntry(f, 347);
        ASSERT_NE(e, 0u);
        const uint32_t past = uint32_t(f.size() + 100);
        std::memcpy(&f[e + 8], &past, 4);
        writeFile(tmp.file("tables.tif"), f);
        const Image tables = load(tmp.file("tables.tif"));
        EXPECT_NE(tables.result, kImageOk);
        EXPECT_EQ(tables.message, "TIFF : truncated");
    }
}

// 16-bit RGB samples of every value reduced to bytes by the rule the file
// calls for: round(v / 257) as a rule, the low byte for a maximum sample
// value under 256 (in compressed strips), two or four bits off for one under
// 1024 or 4096 (held at 255), and half floats from 0 to 1. Rows of 37 pixels,
// so every row ends part of the way through a group of samples.
TEST_F(TiffRead, SixteenBitSamplesReduceByTheirRule) {
    TempDir tmp;
    const int w = 37, h = (65536 + 3 * w - 1) / (3 * w);
    std::vector<uint8_t> data;
    for (int i = 0; i < w * h * 3; ++i) {
        const uint16_t v = uint16_t(i * 40503);  // every value once in the first 65536 samples
        data.push_back(uint8_t(v));
        data.push_back(uint8_t(v >> 8));
    }
    auto half = [](uint16_t v) -> int {
        const int e = v >> 10 & 0x1F, m = v & 0x3FF;
        if (v & 0x8000) return 0;
        if (e == 0x1F) return m ? 0 : 255;
        const double f = e == 0 ? std::ldexp(m, -24) : std::ldexp(1024 + m, e - 25);
        return f >= 1.0 ? 255 : int(f * 255.0 + 0.5);
    };
    const struct {
        const char* name;
        uint32_t maxValue;  // 0: no MaxSampleValue tag
        bool deflate, halfFloat;
        int (*rule)(uint16_t);
    } kCases[] = {
        {"round", 0, false, false, [](uint16_t v) { return (v + 128) / 257; }},
        {"low byte", 200, true, false, [](uint16_t v) { return v & 255; }},
        {"ten bits", 1000, false, false, [](uint16_t v) { return v > 1023 ? 255 : v >> 2; }},
        {"twelve bits", 4000, true, false, [](uint16_t v) { return v > 4095 ? 255 : v >> 4; }},
        {"half float", 0, false, true, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TiffPage p = greyPage(w, h, 16, data, 3, 16, 2);
        if (c.maxValue) p.add(281, 3, {c.maxValue, c.maxValue, c.maxValue});
        if (c.halfFloat) p.add(339, 3, {3, 3, 3});
        if (c.deflate) {
            for (auto& f : p.fields)
                if (f.tag == 259) f.values = {8};
            for (auto& strip : p.strips) {
                std::vector<uint8_t> coded(compressBound(uLong(strip.size())));
                uLongf n = uLongf(coded.size());
                ASSERT_EQ(Z_OK, compress2(coded.data(), &n, strip.data(), uLong(strip.size()), 6));
                coded.resize(n);
                strip = coded;
            }
        }
        writeFile(tmp.file("s.tif"), TiffBuilder().build({p}));
        const Image img = load(tmp.file("s.tif"));
        ASSERT_EQ(img.result, kImageOk) << img.message;
        ASSERT_EQ(img.rgb.size(), size_t(w) * h * 3);
        int wrong = 0;
        for (size_t i = 0; i < img.rgb.size(); ++i) {
            const uint16_t v = uint16_t(data[2 * i] | data[2 * i + 1] << 8);
            const int want = c.halfFloat ? half(v) : c.rule(v);
            if (img.rgb[i] != want && wrong++ < 5) ADD_FAILURE() << "sample " << i << " value " << v;
        }
        EXPECT_EQ(0, wrong);
    }
}

// Bit flips of small valid files: every load ends with a result, never a
// crash or a hang (CI runs this under the sanitizers).
TEST_F(TiffRead, FuzzedCorpusRunsClean) {
    TempDir tmp;
    std::vector<std::vector<uint8_t>> seeds;
    std::vector<uint8_t> px(24 * 10);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7);
    seeds.push_back(TiffBuilder().build({greyPage(24, 10, 3, px)}));
    seeds.push_back(TiffBuilder(true).build({greyPage(8, 10, 4, px, 3)}));
    if (haveTool("tiffcp") && haveTool("convert")) {
        writeFile(tmp.file("c.ppm"), makePpm(20, 12));
        std::vector<uint8_t> rows;
        writeFile(tmp.file("b.pbm"), makePbm(40, 12, &rows));
        runTool({"convert", tmp.file("c.ppm"), "-compress", "none", tmp.file("c.tif")});
        runTool({"convert", tmp.file("b.pbm"), "-compress", "none", tmp.file("b.tif")});
        const std::vector<std::vector<std::string>> variants = {
            {"-c", "lzw:2", tmp.file("c.tif")},      {"-c", "zip", tmp.file("c.tif")},
            {"-c", "jpeg", tmp.file("c.tif")},       {"-c", "packbits", "-t", "-w", "16", "-l", "16", tmp.file("c.tif")},
            {"-c", "g4", tmp.file("b.tif")},         {"-c", "g3:2d", tmp.file("b.tif")},
            {"-c", "lzw", "-p", "separate", tmp.file("c.tif")},
        };
        for (const auto& v : variants) {
            std::vector<std::string> args = {"tiffcp"};
            args.insert(args.end(), v.begin(), v.end());
            args.push_back(tmp.file("s.tif"));
            if (runTool(args) == 0) seeds.push_back(readFile(tmp.file("s.tif")));
        }
    }
    int loads = 0;
    uint32_t seedNumber = 2024;
    for (const std::vector<uint8_t>& seed : seeds) {
        for (const std::vector<uint8_t>& f : fmtest::damagedCopies(seed, seedNumber++, 54, 6)) {
            writeFile(tmp.file("f.tif"), f);
            load(tmp.file("f.tif"), loads % 3, loads % 2 ? kLoadMetadata | kLoadComments : 0);
            ++loads;
        }
    }
    EXPECT_GT(loads, 0);
}

// Descriptive tags: comment, information texts and metadata blocks from a file
// exiftool filled.
TEST_F(TiffRead, CommentTextsAndMetadata) {
    if (!haveTool("exiftool") || !haveTool("convert")) GTEST_SKIP() << "exiftool or ImageMagick missing";
    TempDir tmp;
    writeFile(tmp.file("c.ppm"), makePpm(20, 10));
    ASSERT_EQ(runTool({"convert", tmp.file("c.ppm"), "-compress", "none", tmp.file("m.tif")}), 0);
    ASSERT_EQ(runTool({"exiftool", "-q", "-overwrite_original", "-Artist=Ann Example", "-ImageDescription=A test picture",
                       "-XMP-dc:Title=Xmp title", "-IPTC:Keywords=alpha", "-EXIF:DateTimeOriginal=2020:01:02 03:04:05",
                       "-EXIF:ISO=200", "-GPSLatitude=47.5", "-GPSLatitudeRef=S", tmp.file("m.tif")}),
              0);
    const Image texts = load(tmp.file("m.tif"), 0, kLoadComments | kLoadInfoTexts);
    ASSERT_EQ(texts.result, kImageOk);
    EXPECT_EQ(texts.comment, "A test picture");
    EXPECT_NE(std::find(texts.info.begin(), texts.info.end(), "Artist: Ann Example"), texts.info.end());

    const Image meta = load(tmp.file("m.tif"), 0, kLoadMetadata);
    ASSERT_EQ(meta.result, kImageOk);
    ASSERT_EQ(meta.metadata[3].size(), 1u);
    const std::string xmp(meta.metadata[3][0].begin(), meta.metadata[3][0].end());
    EXPECT_NE(xmp.find("Xmp title"), std::string::npos);
    ASSERT_EQ(meta.metadata[2].size(), 1u);
    const std::vector<uint8_t>& iptc = meta.metadata[2][0];
    ASSERT_GT(iptc.size(), 26u);
    EXPECT_EQ(std::string(iptc.begin(), iptc.begin() + 13), "Photoshop 3.0");
    EXPECT_EQ(std::string(iptc.begin() + 14, iptc.begin() + 18), "8BIM");
    EXPECT_EQ(iptc[18], 0x04);
    EXPECT_EQ(iptc[19], 0x04);
    const std::string body(iptc.begin() + 26, iptc.end());
    EXPECT_NE(body.find("alpha"), std::string::npos);
    // The IFD0 texts travel in the Exif block built from the tag list.
    ASSERT_EQ(meta.metadata[1].size(), 1u);
    const std::string exif(meta.metadata[1][0].begin(), meta.metadata[1][0].end());
    EXPECT_NE(exif.find("Ann Example"), std::string::npos);
    // So do the Exif and GPS directories that IFD0 points to.
    MetadataBlock* chain = metadataNewNode(kMetaExif, meta.metadata[1][0].data(), int32_t(meta.metadata[1][0].size()));
    ASSERT_NE(chain, nullptr);
    const struct {
        int32_t mask, tag;
        const char* text;
    } tags[] = {{2, 36867, "2020:01:02 03:04:05"}, {2, 34855, "200"}, {16, 1, "South"}};
    for (const auto& t : tags) {
        char* text = exifGetTagText(chain, t.mask, t.tag);
        EXPECT_STREQ(text ? text : "", t.text) << t.tag;
        std::free(text);
    }
    metadataFreeChain(&chain);
}

// A JPEG strip whose byte count stops halfway: the rows before the cut match
// djpeg, the rest ends as an end of image, and the load still succeeds.
TEST_F(TiffRead, JpegStripCutByItsByteCount) {
    if (!haveTool("cjpeg") || !haveTool("djpeg")) GTEST_SKIP() << "libjpeg-turbo tools missing";
    TempDir tmp;
    const int w = 64, h = 64;
    writeFile(tmp.file("g.pgm"), makePgm(w, h));
    ASSERT_EQ(runTool({"cjpeg", "-quality", "90", "-outfile", tmp.file("g.jpg"), tmp.file("g.pgm")}), 0);
    ASSERT_EQ(runTool({"djpeg", "-pnm", "-outfile", tmp.file("d.pgm"), tmp.file("g.jpg")}), 0);
    const std::vector<uint8_t> jpeg = readFile(tmp.file("g.jpg"));
    const std::vector<uint8_t> ref = readFile(tmp.file("d.pgm"));
    ASSERT_GE(ref.size(), size_t(w * h));
    const uint8_t* refPixels = ref.data() + ref.size() - size_t(w * h);

    TiffPage p = greyPage(w, h, h, std::vector<uint8_t>(size_t(w * h)));
    for (TiffField& f : p.fields)
        if (f.tag == 259) f.values = {7};
    p.strips = {jpeg};
    std::vector<uint8_t> file = TiffBuilder().build({p});
    // Halve StripByteCounts (little-endian IFD at offset 8).
    const size_t n = size_t(file[8] | file[9] << 8);
    for (size_t i = 0; i < n; ++i) {
        uint8_t* e = &file[10 + 12 * i];
        if ((e[0] | e[1] << 8) == 279) {
            const uint32_t half = uint32_t(jpeg.size() / 2);
            std::memcpy(e + 8, &half, 4);
        }
    }
    writeFile(tmp.file("j.tif"), file);
    const Image img = load(tmp.file("j.tif"));
    ASSERT_EQ(img.result, kImageOk);
    int goodRows = 0;
    for (int y = 0; y < h; ++y) {
        int worst = 0;
        for (int x = 0; x < w; ++x) worst = std::max(worst, std::abs(int(img.rgb[(size_t(y) * w + x) * 3]) - int(refPixels[y * w + x])));
        if (worst > 1) break;
        ++goodRows;
    }
    EXPECT_GT(goodRows, 8);
    EXPECT_LT(goodRows, h);
}

// Floating-point RGB, plain and with the floating-point predictor, decodes to
// the 8-bit picture it was made from.
TEST_F(TiffRead, FloatRgbWithAndWithoutPredictor) {
    if (!haveTools()) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
    TempDir tmp;
    writeFile(tmp.file("c.ppm"), makePpm(40, 30));
    ASSERT_EQ(runTool({"convert", tmp.file("c.ppm"), "-compress", "none", tmp.file("c.tif")}), 0);
    // ImageMagick warns about the predictor tag it cannot set and exits 1, but writes the file.
    runTool({"convert", tmp.file("c.ppm"), "-define", "quantum:format=floating-point", "-depth", "32", "-compress",
             "none", tmp.file("f.tif")});
    ASSERT_EQ(runTool({"tiffcp", "-c", "lzw:3", "-r", "4", tmp.file("f.tif"), tmp.file("f3.tif")}), 0);
    const std::vector<uint8_t> want = oracle(tmp, tmp.file("c.tif"));
    const Image plain = load(tmp.file("f.tif"));
    const Image predicted = load(tmp.file("f3.tif"));
    ASSERT_EQ(plain.result, kImageOk);
    ASSERT_EQ(predicted.result, kImageOk);
    EXPECT_EQ(plain.rgb, predicted.rgb);
    EXPECT_LE(maxDiff(plain.rgb, want), 1);
}

// A Zeiss LSM stack: every channel of an image IFD is a page, thumbnails count
// for nothing, and the page's channel is its strip.
TEST_F(TiffRead, LsmChannelsArePages) {
    TempDir tmp;
    const int w = 8, h = 6;
    std::vector<uint8_t> both(size_t(w) * h * 2);
    for (size_t i = 0; i < both.size(); ++i) both[i] = uint8_t(i < both.size() / 2 ? 10 + i : 200 - i % 50);
    TiffPage image = greyPage(w, 2 * h, h, both);  // two strips: channel 0, channel 1
    image.fields.erase(std::remove_if(image.fields.begin(), image.fields.end(),
                                      [](const TiffField& f) { return f.tag == 257; }),
                       image.fields.end());
    image.add(257, 4, {uint32_t(h)});
    image.add(254, 4, {0});
    std::vector<uint8_t> block(0x100, 0);
    const uint32_t magic = 0x0400494C, channels = 2;
    std::memcpy(&block[0], &magic, 4);
    std::memcpy(&block[20], &channels, 4);
    image.fields.push_back(TiffField{34412, 1, {}, block});
    TiffPage thumb = greyPage(4, 3, 3, std::vector<uint8_t>(12, 99));
    thumb.add(254, 4, {1});
    writeFile(tmp.file("s.lsm"), TiffBuilder().build({image, thumb}));
    for (int page : {0, 1}) {
        const Image img = load(tmp.file("s.lsm"), page);
        ASSERT_EQ(img.result, kImageOk) << page;
        EXPECT_EQ(img.pages, 2);
        ASSERT_EQ(img.width, w);
        EXPECT_EQ(img.rgb[0], both[size_t(page) * w * h]) << page;
        EXPECT_EQ(img.rgb[3 * (w * h - 1)], both[size_t(page) * w * h + w * h - 1]) << page;
    }
}

// Old-style JPEG: an IFD that points at a complete JPEG stream reads as that stream.
TEST_F(TiffRead, OldStyleJpegIsItsStream) {
    if (!haveTool("cjpeg") || !haveTool("djpeg")) GTEST_SKIP() << "libjpeg-turbo tools missing";
    TempDir tmp;
    writeFile(tmp.file("c.ppm"), makePpm(48, 32));
    ASSERT_EQ(runTool({"cjpeg", "-outfile", tmp.file("c.jpg"), tmp.file("c.ppm")}), 0);
    oracle::Image want;
    ASSERT_TRUE(fmtest::toolRgb({"djpeg", "-pnm", tmp.file("c.jpg")}, &want));
    const std::vector<uint8_t> jpeg = readFile(tmp.file("c.jpg"));
    // The JPEG stream follows the IFD; inline LONG values keep the IFD's
    // size whatever offset they hold, so a first build gives the offset.
    auto page = [&](uint32_t at) {
        TiffPage p = greyPage(48, 32, 32, std::vector<uint8_t>(48 * 32));
        for (TiffField& f : p.fields)
            if (f.tag == 259) f.values = {6};
        p.strips.clear();
        p.add(273, 4, {at});
        p.add(279, 4, {uint32_t(jpeg.size())});
        p.add(513, 4, {at});
        p.add(514, 4, {uint32_t(jpeg.size())});
        return p;
    };
    const uint32_t at = uint32_t(TiffBuilder().build({page(0)}).size());
    std::vector<uint8_t> file = TiffBuilder().build({page(at)});
    ASSERT_EQ(file.size(), at);
    file.insert(file.end(), jpeg.begin(), jpeg.end());
    writeFile(tmp.file("o.tif"), file);
    const Image img = load(tmp.file("o.tif"));
    ASSERT_EQ(img.result, kImageOk) << img.message;
    EXPECT_EQ(img.rgb, want.data);
}

// RGB and RGBA of 4 and 2 bits a sample in both byte orders decode to
// ImageMagick's pixels.
TEST_F(TiffRead, SubByteRgbMatchesImageMagick) {
    if (!haveTool("tiffcp") || !haveTool("convert")) GTEST_SKIP() << "tiffcp or ImageMagick missing";
    TempDir tmp;
    writeFile(tmp.file("c.ppm"), makePpm(37, 9));
    const std::vector<std::string> variants[] = {
        {"-depth", "4"}, {"-depth", "2"}, {"-alpha", "set", "-depth", "4"}, {"-alpha", "set", "-depth", "2"}};
    for (const auto& options : variants) {
        std::vector<std::string> args = {"convert", tmp.file("c.ppm")};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-compress", "none", tmp.file("s.tif")});
        ASSERT_EQ(runTool(args), 0);
        for (const char* order : {"-L", "-B"}) {
            SCOPED_TRACE(options[options.size() - 1] + (options.size() > 2 ? " bits RGBA " : " bits RGB ") + order);
            ASSERT_EQ(runTool({"tiffcp", order, tmp.file("s.tif"), tmp.file("o.tif")}), 0);
            // tiff2rgba refuses these layouts: ImageMagick is the reference.
            ASSERT_EQ(runTool({"convert", tmp.file("o.tif"), "-alpha", "off", "-depth", "8", "rgb:" + tmp.file("o.rgb")}), 0);
            const std::vector<uint8_t> want = readFile(tmp.file("o.rgb"));
            const Image got = load(tmp.file("o.tif"));
            ASSERT_EQ(got.result, kImageOk) << got.message;
            EXPECT_EQ(maxDiff(got.rgb, want), 0);
        }
    }
}

// Premultiplied (associated) alpha comes out divided by its alpha, as
// ImageMagick reads it.
TEST_F(TiffRead, AssociatedAlphaIsUnpremultiplied) {
    if (!haveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
    TempDir tmp;
    ASSERT_EQ(runTool({"convert", "-size", "4x2", "xc:rgba(255,0,0,0.0118)", "-define", "tiff:alpha=associated",
                       "-compress", "none", tmp.file("a.tif")}),
              0);
    fmtest::Loaded l;
    fmtest::load(&l, tmp.file("a.tif"));
    ASSERT_EQ(l.result, kImageOk);
    ASSERT_EQ(l.bm.pixelType, kPixRgba);
    const uint8_t* px = bitmapRow(&l.bm, 1);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(px[2], 0);
    EXPECT_EQ(px[3], 3);
}

// Alpha of every layout ImageMagick writes is kept: grey and CMYK with alpha
// come out RGBA, planar RGBA keeps its fourth plane, and premultiplied colour
// is divided by its alpha at any depth.
TEST_F(TiffRead, AlphaOfGreyCmykAndPlanarLayoutsIsKept) {
    if (!haveTool("convert") || !haveTool("tiffinfo")) GTEST_SKIP() << "ImageMagick or tiffinfo missing";
    TempDir tmp;
    // RGBA with an uneven alpha, none of it fully transparent.
    const int w = 37, h = 9;
    std::string pam = "P7\nWIDTH 37\nHEIGHT 9\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            pam += char(x * 255 / (w - 1));
            pam += char(y * 255 / (h - 1));
            pam += char(((x / 8 + y / 4) & 1) ? 200 : 40);
            pam += char(30 + (x * 7 + y * 13) % 226);
        }
    writeFile(tmp.file("base.pam"), std::vector<uint8_t>(pam.begin(), pam.end()));
    const struct {
        const char* name;
        std::vector<std::string> options;
        int tolerance;
    } cases[] = {
        {"grey", {"-colorspace", "gray"}, 0},
        {"grey 16 premultiplied", {"-colorspace", "gray", "-depth", "16", "-define", "tiff:alpha=associated"}, 1},
        {"planar", {"-interlace", "plane"}, 0},
        {"planar premultiplied", {"-interlace", "plane", "-define", "tiff:alpha=associated"}, 3},
        {"planar 16", {"-interlace", "plane", "-depth", "16"}, 0},
        {"chunky 16 premultiplied", {"-depth", "16", "-define", "tiff:alpha=associated"}, 1},
        {"cmyk", {"-colorspace", "CMYK"}, 1},
        {"cmyk 16", {"-colorspace", "CMYK", "-depth", "16"}, 2},  // the formula runs on 8-bit samples
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"convert", tmp.file("base.pam")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-compress", "none", tmp.file("a.tif")});
        ASSERT_EQ(runTool(args), 0);
        ASSERT_EQ(runTool({"convert", tmp.file("a.tif"), "-depth", "8", "rgba:" + tmp.file("a.rgba")}), 0);
        const std::vector<uint8_t> want = readFile(tmp.file("a.rgba"));
        fmtest::Loaded l;
        fmtest::load(&l, tmp.file("a.tif"));
        ASSERT_EQ(l.result, kImageOk);
        ASSERT_EQ(l.bm.pixelType, kPixRgba);
        ASSERT_EQ(want.size(), size_t(w) * h * 4);
        std::vector<uint8_t> got;
        for (int y = 0; y < h; ++y) got.insert(got.end(), bitmapRow(&l.bm, y), bitmapRow(&l.bm, y) + w * 4);
        EXPECT_LE(maxDiff(got, want), c.tolerance);
    }
}

// BigTIFF pages, stripped and tiled, grey, RGB, palette and 16-bit, alone and
// in one multi-page file, decode as the classic files they were made from, and
// as tiff2rgba reads the BigTIFF itself.
TEST_F(TiffRead, BigTiffPagesMatchTheirClassicFiles) {
    if (!haveTools()) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
    TempDir tmp;
    writeFile(tmp.file("c.ppm"), makePpm(45, 29));
    const struct {
        const char* name;
        std::vector<std::string> options;
    } sources[] = {
        {"rgb.tif", {"-compress", "none"}},
        {"grey.tif", {"-colorspace", "Gray", "-compress", "lzw"}},
        {"palette.tif", {"-colors", "16", "-type", "Palette", "-compress", "none"}},
        {"deep.tif", {"-depth", "16", "-compress", "zip"}},
    };
    std::vector<std::string> all = {"tiffcp", "-8", "-t", "-w", "16", "-l", "16"};
    for (const auto& src : sources) {
        SCOPED_TRACE(src.name);
        std::vector<std::string> args = {"convert", tmp.file("c.ppm")};
        args.insert(args.end(), src.options.begin(), src.options.end());
        args.push_back(tmp.file(src.name));
        ASSERT_EQ(runTool(args), 0);
        all.push_back(tmp.file(src.name));
        const Image classic = load(tmp.file(src.name));
        ASSERT_EQ(classic.result, kImageOk) << classic.message;
        for (const char* order : {"-L", "-B"}) {
            SCOPED_TRACE(order);
            ASSERT_EQ(runTool({"tiffcp", "-8", order, "-r", "4", tmp.file(src.name), tmp.file("big.tif")}), 0);
            const Image big = load(tmp.file("big.tif"));
            ASSERT_EQ(big.result, kImageOk) << big.message;
            EXPECT_EQ(big.rgb, classic.rgb);
            EXPECT_EQ(maxDiff(big.rgb, oracle(tmp, tmp.file("big.tif"))), 0);
        }
    }
    // One tiled BigTIFF holding them all: each page is its classic file.
    all.push_back(tmp.file("multi.tif"));
    ASSERT_EQ(runTool(all), 0);
    for (int page = 0; page < 4; ++page) {
        SCOPED_TRACE(page);
        const Image got = load(tmp.file("multi.tif"), page);
        ASSERT_EQ(got.result, kImageOk) << got.message;
        EXPECT_EQ(got.pages, 4);
        EXPECT_EQ(got.rgb, load(tmp.file(sources[page].name)).rgb);
    }
}

// A Deflate strip or tile whose stream ends properly but gives fewer bytes
// than it holds fails instead of keeping the bytes of the strip before it:
// tiffcp's files with one strip recoded from half its rows, under both
// compression codes.
TEST_F(TiffRead, DeflateStripEndingEarlyIsIncomplete) {
    if (!haveTool("tiffcp")) GTEST_SKIP() << "tiffcp missing";
    TempDir tmp;
    const int w = 32, h = 12;
    std::vector<uint8_t> px(size_t(w) * h);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 37 + (i >> 4));
    writeFile(tmp.file("plain.tif"), TiffBuilder().build({greyPage(w, h, h, px)}));
    const struct {
        const char* name;
        std::vector<std::string> layout;
        uint16_t offsetsTag, countsTag;
        uint16_t compression;
        size_t pieceBytes;  // decoded bytes of the last strip or tile
    } cases[] = {
        {"strips, code 8", {"-r", "4"}, 273, 279, 8, size_t(w) * 4},
        {"strips, code 32946", {"-r", "4"}, 273, 279, 32946, size_t(w) * 4},
        {"tiles", {"-t", "-w", "16", "-l", "16"}, 324, 325, 8, 16 * 16},  // two tiles
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"tiffcp", "-L", "-c", "zip"};
        args.insert(args.end(), c.layout.begin(), c.layout.end());
        args.push_back(tmp.file("plain.tif"));
        args.push_back(tmp.file("zip.tif"));
        ASSERT_EQ(runTool(args), 0);
        std::vector<uint8_t> f = readFile(tmp.file("zip.tif"));
        auto u32 = [&](size_t at) { return uint32_t(f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24); };
        const size_t offsets = ifdEntry(f, c.offsetsTag), counts = ifdEntry(f, c.countsTag);
        const size_t compression = ifdEntry(f, 259);
        ASSERT_TRUE(offsets && counts && compression);
        const uint32_t pieces = u32(offsets + 4);
        ASSERT_GT(pieces, 1u);
        f[compression + 8] = uint8_t(c.compression);
        f[compression + 9] = uint8_t(c.compression >> 8);
        writeFile(tmp.file("whole.tif"), f);
        const Image whole = load(tmp.file("whole.tif"));
        ASSERT_EQ(whole.result, kImageOk) << whole.message;
        ASSERT_EQ(whole.rgb.size(), px.size() * 3);
        for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(whole.rgb[i * 3], px[i]) << i;

        // The last strip or tile becomes a complete zlib stream of half its
        // bytes, appended to the file.
        std::vector<uint8_t> half(c.pieceBytes / 2, 0x5A);
        std::vector<uint8_t> coded(compressBound(uLong(half.size())));
        uLongf codedSize = uLongf(coded.size());
        ASSERT_EQ(compress2(coded.data(), &codedSize, half.data(), uLong(half.size()), 6), Z_OK);
        setArrayValue(f, offsets, pieces - 1, f.size());
        setArrayValue(f, counts, pieces - 1, codedSize);
        f.insert(f.end(), coded.begin(), coded.begin() + long(codedSize));
        writeFile(tmp.file("short.tif"), f);
        EXPECT_EQ(load(tmp.file("short.tif")).result, kImageReadError);
        const Image kept = load(tmp.file("short.tif"), 0, kLoadKeepIncomplete);
        EXPECT_EQ(kept.result, kImageReadError);
        if (c.offsetsTag == 273) {
            // The strips before it are there as decoded.
            ASSERT_EQ(kept.rgb.size(), px.size() * 3);
            for (size_t i = 0; i < size_t(w) * (h - 4); ++i) ASSERT_EQ(kept.rgb[i * 3], px[i]) << i;
        }
    }
}

// LZW and PackBits strips whose codes end before the strip is full fail
// instead of keeping the previous strip's bytes in the rest: the last of
// three strips given half its byte count, or (LZW) the complete coding of
// two rows in place of four. The strips before it stay as tiff2rgba decodes
// them; the untouched file is tiff2rgba's whole picture.
TEST_F(TiffRead, LzwAndPackBitsStripsEndingEarlyAreIncomplete) {
    if (!haveTools()) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
    TempDir tmp;
    const int w = 32, h = 12;
    writeFile(tmp.file("rgb.ppm"), makePpm(w, h));
    writeFile(tmp.file("grey.pgm"), makePgm(w, h));
    ASSERT_EQ(runTool({"convert", tmp.file("rgb.ppm"), "-compress", "none", tmp.file("rgb.tif")}), 0);
    ASSERT_EQ(runTool({"convert", tmp.file("grey.pgm"), "-compress", "none", tmp.file("grey.tif")}), 0);
    ASSERT_EQ(runTool({"convert", tmp.file("rgb.ppm"), "+dither", "-colors", "12", "-type", "Palette", "-compress",
                       "none", tmp.file("palette.tif")}),
              0);
    const struct {
        const char* source;
        const char* compression;
    } cases[] = {
        {"grey.tif", "lzw"},     {"rgb.tif", "lzw"},      {"rgb.tif", "lzw:2"},   {"grey.tif", "lzw:2"},
        {"palette.tif", "lzw"},  {"grey.tif", "packbits"}, {"rgb.tif", "packbits"}, {"palette.tif", "packbits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.compression);
        const std::string src = tmp.file(c.source), whole = tmp.file("whole.tif"), twoRows = tmp.file("two.tif");
        ASSERT_EQ(runTool({"tiffcp", "-c", c.compression, "-r", "4", src, whole}), 0);
        const std::vector<uint8_t> expected = oracle(tmp, whole);
        ASSERT_EQ(expected.size(), size_t(w) * h * 3);
        const Image full = load(whole);
        ASSERT_EQ(full.result, kImageOk) << full.message;
        EXPECT_EQ(maxDiff(full.rgb, expected), 0);

        const std::vector<uint8_t> f = readFile(whole);
        const size_t offsets = ifdEntry(f, 273), counts = ifdEntry(f, 279);
        ASSERT_TRUE(offsets && counts);
        const std::vector<std::vector<uint8_t>> strips = stripsOf(f);
        ASSERT_EQ(strips.size(), 3u);
        std::vector<std::vector<uint8_t>> shortened;
        {
            std::vector<uint8_t> g = f;
            setArrayValue(g, counts, 2, strips[2].size() / 2);
            shortened.push_back(g);
        }
        if (std::string(c.compression).rfind("lzw", 0) == 0) {
            ASSERT_EQ(runTool({"tiffcp", "-c", c.compression, "-r", "2", src, twoRows}), 0);
            const std::vector<uint8_t> two = stripsOf(readFile(twoRows)).at(0);
            std::vector<uint8_t> g = f;
            setArrayValue(g, offsets, 2, g.size());
            setArrayValue(g, counts, 2, two.size());
            g.insert(g.end(), two.begin(), two.end());
            shortened.push_back(g);
        }
        for (size_t k = 0; k < shortened.size(); ++k) {
            SCOPED_TRACE(k ? "two rows coded" : "byte count halved");
            writeFile(tmp.file("short.tif"), shortened[k]);
            EXPECT_EQ(load(tmp.file("short.tif")).result, kImageReadError);
            const Image kept = load(tmp.file("short.tif"), 0, kLoadKeepIncomplete);
            EXPECT_EQ(kept.result, kImageReadError);
            ASSERT_EQ(kept.rgb.size(), expected.size());
            const size_t before = size_t(w) * 8 * 3;
            EXPECT_EQ(maxDiff(std::vector<uint8_t>(kept.rgb.begin(), kept.rgb.begin() + long(before)),
                              std::vector<uint8_t>(expected.begin(), expected.begin() + long(before))),
                      0);
        }
    }
}

// ThunderScan rows must fill the width: a hand-built 4-bit file of two
// strips reads whole, and with its last row two pixels short (codes or byte
// count) it fails, the first strip kept.
TEST_F(TiffRead, ThunderScanRowEndingEarlyIsIncomplete) {
    if (!haveTools()) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
    TempDir tmp;
    const int w = 4, h = 4;
    auto page = [&](std::vector<uint8_t> second, uint32_t secondCount) {
        // Raw 4-bit values, one code a pixel.
        const std::vector<uint8_t> first = {0xC0, 0xC5, 0xCA, 0xCF, 0xC1, 0xC2, 0xC3, 0xC4};
        TiffPage t = greyPage(w, h, 2, std::vector<uint8_t>(size_t(w) * h / 2), 1, 4);
        for (TiffField& f : t.fields)
            if (f.tag == 259) f.values = {32809};
        t.strips = {first, second};
        std::vector<uint8_t> f = TiffBuilder().build({t});
        setArrayValue(f, ifdEntry(f, 279), 1, secondCount);
        return f;
    };
    const std::vector<uint8_t> second = {0xCF, 0xCE, 0xCD, 0xCC, 0xC9, 0xC8, 0xC7, 0xC6};
    writeFile(tmp.file("whole.tif"), page(second, 8));
    const Image whole = load(tmp.file("whole.tif"));
    ASSERT_EQ(whole.result, kImageOk) << whole.message;
    // The bitmap keeps the 4-bit levels; tiff2rgba widens them by 17.
    std::vector<uint8_t> widened = whole.rgb;
    for (uint8_t& v : widened) v = uint8_t(v * 17);
    EXPECT_EQ(maxDiff(widened, oracle(tmp, tmp.file("whole.tif"))), 0);

    const struct {
        const char* name;
        std::vector<uint8_t> file;
    } cases[] = {
        {"codes end", page(std::vector<uint8_t>(second.begin(), second.begin() + 6), 6)},
        {"byte count short", page(second, 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(tmp.file("short.tif"), c.file);
        const Image kept = load(tmp.file("short.tif"), 0, kLoadKeepIncomplete);
        EXPECT_EQ(kept.result, kImageReadError);
        ASSERT_EQ(kept.rgb.size(), whole.rgb.size());
        EXPECT_TRUE(std::equal(kept.rgb.begin(), kept.rgb.begin() + 8 * 3, whole.rgb.begin()));
    }
}

// Files cut before the end of their directory, as tiffcp and ImageMagick lay
// them out (directory and its value arrays after the picture data), in
// classic and BigTIFF form: "truncated", with no picture and no other reader
// taking them. A palette whose colour map was cut is never shown grey; a
// multi-page file keeps the pages it holds and the cut page fails. Files
// that are not TIFFs keep their answer.
TEST_F(TiffRead, CutDirectoriesAreTruncated) {
    if (!haveTools()) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
    TempDir tmp;
    const int w = 24, h = 20;
    std::vector<uint8_t> px(size_t(w) * h);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 11 + 5);
    writeFile(tmp.file("g.tif"), TiffBuilder().build({greyPage(w, h, h, px)}));
    ASSERT_EQ(runTool({"tiffcp", "-L", "-c", "lzw", "-r", "4", tmp.file("g.tif"), tmp.file("classic.tif")}), 0);
    ASSERT_EQ(runTool({"tiffcp", "-L", "-8", "-c", "lzw", "-r", "4", tmp.file("g.tif"), tmp.file("big.tif")}), 0);
    writeFile(tmp.file("c.ppm"), makePpm(w, h));
    ASSERT_EQ(runTool({"convert", tmp.file("c.ppm"), "-colors", "16", "-type", "Palette", "-compress", "lzw",
                       tmp.file("pal.tif")}),
              0);
    const std::vector<uint8_t> classic = readFile(tmp.file("classic.tif")), big = readFile(tmp.file("big.tif")),
                               pal = readFile(tmp.file("pal.tif"));
    for (const char* whole : {"classic.tif", "big.tif", "pal.tif"}) ASSERT_EQ(load(tmp.file(whole)).result, kImageOk);
    auto u32 = [](const std::vector<uint8_t>& f, size_t at) {
        return size_t(f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24);
    };
    const size_t ifd = u32(classic, 4), bigIfd = u32(big, 8);
    const size_t stripTable = u32(classic, ifdEntry(classic, 273) + 8);
    const size_t colourMap = u32(pal, ifdEntry(pal, 320) + 8);
    ASSERT_GT(stripTable, ifd);
    ASSERT_GT(colourMap, u32(pal, 4));
    const struct {
        const char* what;
        const std::vector<uint8_t>& file;
        size_t keep;
    } cuts[] = {
        {"classic: the signature alone", classic, 4},
        {"classic: the header alone", classic, 8},
        {"classic: inside the strips", classic, ifd / 2},
        {"classic: just before the directory", classic, ifd},
        {"classic: inside the directory", classic, ifd + 2 + 12 * 4},
        {"classic: inside the strip offsets", classic, stripTable + 2},
        {"BigTIFF: inside the header", big, 12},
        {"BigTIFF: the header alone", big, 16},
        {"BigTIFF: just before the directory", big, bigIfd},
        {"BigTIFF: inside the directory", big, bigIfd + 8 + 20 * 3},
        {"palette: inside the colour map", pal, colourMap + 10},
    };
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.what);
        writeFile(tmp.file("cut.tif"), std::vector<uint8_t>(c.file.begin(), c.file.begin() + long(c.keep)));
        const Image img = load(tmp.file("cut.tif"), 0, kLoadKeepIncomplete);
        EXPECT_EQ(img.result, kImageCorrupt);
        EXPECT_EQ(img.message, "TIFF : truncated");
        EXPECT_TRUE(img.rgb.empty());
    }

    // Three pages cut inside the third page's directory: two pages and a cut one.
    ASSERT_EQ(runTool({"convert", tmp.file("c.ppm"), "(", "+clone", "-negate", ")", "(", "+clone", "-flip", ")",
                       "-compress", "lzw", tmp.file("multi.tif")}),
              0);
    std::vector<uint8_t> multi = readFile(tmp.file("multi.tif"));
    size_t third = u32(multi, 4);
    for (int i = 0; i < 2; ++i) third = u32(multi, third + 2 + 12 * (multi[third] | multi[third + 1] << 8));
    ASSERT_GT(third, 0u);
    const Image pages[3] = {load(tmp.file("multi.tif"), 0), load(tmp.file("multi.tif"), 1),
                            load(tmp.file("multi.tif"), 2)};
    for (size_t keep : {third, third + 20}) {
        SCOPED_TRACE(keep);
        writeFile(tmp.file("cut.tif"), std::vector<uint8_t>(multi.begin(), multi.begin() + long(keep)));
        for (int page = 0; page < 2; ++page) {
            const Image img = load(tmp.file("cut.tif"), page);
            ASSERT_EQ(img.result, kImageOk) << img.message;
            EXPECT_EQ(img.pages, 3);
            EXPECT_EQ(img.rgb, pages[page].rgb);
        }
        const Image cut = load(tmp.file("cut.tif"), 2);
        EXPECT_EQ(cut.result, kImageCorrupt);
        EXPECT_EQ(cut.message, "TIFF : truncated");
    }

    // Not TIFFs: a two-byte "II", text and a PPM named .tif.
    writeFile(tmp.file("ii.tif"), {'I', 'I'});
    EXPECT_EQ(load(tmp.file("ii.tif")).result, kImageNotRecognised);
    const std::string text = "this is plain text, not a picture";
    writeFile(tmp.file("text.tif"), std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(load(tmp.file("text.tif")).result, kImageNotRecognised);
    writeFile(tmp.file("ppm.tif"), makePpm(w, h));
    EXPECT_EQ(load(tmp.file("ppm.tif")).result, kImageNotRecognised);
}

// Hostile BigTIFFs: every 8-byte offset and count is checked against the file
// whole, never cut to its low 32 bits, and a strip the file cuts is incomplete.
TEST_F(TiffRead, BigTiffOffsetsAreCheckedWhole) {
    if (!haveTool("tiffcp")) GTEST_SKIP() << "tiffcp missing";
    TempDir tmp;
    const int w = 16, h = 12;
    std::vector<uint8_t> px(size_t(w) * h);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + 3);
    writeFile(tmp.file("c.tif"), TiffBuilder().build({greyPage(w, h, h, px)}));
    ASSERT_EQ(runTool({"tiffcp", "-8", "-L", tmp.file("c.tif"), tmp.file("b.tif")}), 0);
    const std::vector<uint8_t> file = readFile(tmp.file("b.tif"));
    auto u64 = [&](size_t at) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | file[at + size_t(i)];
        return v;
    };
    auto put64 = [](std::vector<uint8_t>& f, size_t at, uint64_t v) {
        for (int i = 0; i < 8; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    const size_t ifd = size_t(u64(8));
    const size_t entries = size_t(u64(ifd));
    size_t stripOffsets = 0;
    for (size_t i = 0; i < entries; ++i)
        if ((file[ifd + 8 + i * 20] | file[ifd + 9 + i * 20] << 8) == 273) stripOffsets = ifd + 8 + i * 20;
    ASSERT_NE(stripOffsets, 0u);
    auto load2 = [&](const std::vector<uint8_t>& f, uint32_t flags = 0) {
        writeFile(tmp.file("h.tif"), f);
        return load(tmp.file("h.tif"), 0, flags);
    };
    std::vector<uint8_t> whole = load2(file).rgb, want;
    for (uint8_t v : px) want.insert(want.end(), 3, v);
    EXPECT_EQ(whole, want);

    const uint64_t beyond = uint64_t(1) << 32;
    const struct {
        const char* what;
        size_t at;
        uint64_t value;
    } cases[] = {
        {"first IFD offset past 4 GB", 8, beyond + ifd},
        {"entry count past 4 GB", ifd, beyond + entries},
        {"strip offset past 4 GB", stripOffsets + 12, beyond + u64(stripOffsets + 12)},
        {"strip offset count past 4 GB", stripOffsets + 4, beyond + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> f = file;
        put64(f, c.at, c.value);
        const Image img = load2(f);
        EXPECT_NE(img.result, kImageOk);
        EXPECT_TRUE(img.rgb.empty());
    }
    // A strip that runs past the end of the file: the rows that are there, then "incomplete".
    {
        std::vector<uint8_t> f = file;
        put64(f, stripOffsets + 12, f.size() - size_t(w) * 3);
        EXPECT_EQ(load2(f).result, kImageReadError);
        const Image img = load2(f, kLoadKeepIncomplete);
        EXPECT_EQ(img.result, kImageReadError);
    }
    // Offsets of another size than 8 are refused in words.
    {
        std::vector<uint8_t> f = file;
        f[4] = 4;
        const Image img = load2(f);
        EXPECT_EQ(img.result, kImageTryNext);
        EXPECT_EQ(img.message, "TIFF : BigTIFF with offsets other than 8 bytes is not read !");
    }
}

// Float64 samples with no predictor, horizontal differencing on whole 64-bit
// samples (2) and the floating-point predictor over 8 byte planes (3), in both
// byte orders, stripped and tiled: all read as the uncompressed file and as the
// numbers written, which tifffile reads back where it can.
TEST_F(TiffRead, Float64WithEachPredictor) {
    const char* python = "/usr/bin/python3";
    if (!haveTool("tiffcp") || access(python, X_OK) != 0 ||
        runTool({python, "-c", "import numpy, tifffile"}) != 0)
        GTEST_SKIP() << "tiffcp, or python3 with numpy and tifffile, missing";
    TempDir tmp;
    const int w = 23, h = 9;
    const struct {
        const char* name;
        int spp;
    } sources[] = {{"g", 1}, {"c", 3}};
    std::vector<double> values[2];
    std::vector<uint8_t> want[2];  // RGB bytes: 0 to 1 black to white
    for (int s = 0; s < 2; ++s) {
        const int spp = sources[s].spp;
        std::vector<uint8_t> raw;
        for (int i = 0; i < w * h * spp; ++i) {
            // Negative and above-one values, and exponents that change along a
            // row, so differences carry across every byte.
            const double v = double((i * 37) % 101) / 90.0 - 0.05;
            values[s].push_back(v);
            uint8_t b[8];
            std::memcpy(b, &v, 8);
            raw.insert(raw.end(), b, b + 8);
        }
        for (int p = 0; p < w * h; ++p)
            for (int c = 0; c < 3; ++c) {
                const double v = values[s][size_t(p * spp + (spp == 1 ? 0 : c))];
                want[s].push_back(v <= 0 ? 0 : v >= 1 ? 255 : uint8_t(v * 255 + 0.5));
            }
        writeFile(tmp.file(std::string(sources[s].name) + ".f64"), raw);
        ASSERT_EQ(runTool({python, "-c",
                           "import sys, numpy, tifffile\n"
                           "a = numpy.fromfile(sys.argv[1], '<f8').reshape(int(sys.argv[3]), int(sys.argv[4]), -1)\n"
                           "tifffile.imwrite(sys.argv[2], a[:, :, 0] if a.shape[2] == 1 else a,\n"
                           "                 photometric='minisblack' if a.shape[2] == 1 else 'rgb')",
                           tmp.file(std::string(sources[s].name) + ".f64"),
                           tmp.file(std::string(sources[s].name) + ".tif"), std::to_string(h), std::to_string(w)}),
                  0);
    }
    const struct {
        int source;
        std::vector<std::string> options;
        bool tifffileReads;  // without imagecodecs, tifffile reads Deflate and LZMA with predictor 2
    } cases[] = {
        {0, {"-c", "none", "-B"}, true},
        {0, {"-c", "zip:2"}, true},
        {0, {"-c", "lzma:2", "-B"}, true},
        {0, {"-c", "zstd:2", "-r", "4"}, false},
        // tiffcp's big-endian files with predictor 3 do not read back even
        // through libtiff: the floating-point cases are little-endian.
        {0, {"-c", "zip:3", "-r", "4"}, false},
        {0, {"-c", "lzma:3"}, false},
        {1, {"-c", "zip:2", "-B", "-r", "3"}, true},
        {1, {"-c", "lzma:2", "-t", "-w", "16", "-l", "16"}, false},
        {1, {"-c", "zstd:3"}, false},
        {1, {"-c", "zip:3", "-t", "-w", "16", "-l", "16"}, false},
    };
    for (int s = 0; s < 2; ++s) {
        const Image plain = load(tmp.file(std::string(sources[s].name) + ".tif"));
        ASSERT_EQ(plain.result, kImageOk) << plain.message;
        EXPECT_EQ(plain.rgb, want[s]);
    }
    for (const auto& c : cases) {
        std::string name = sources[c.source].name;
        for (const std::string& o : c.options) name += " " + o;
        SCOPED_TRACE(name);
        std::vector<std::string> args = {"tiffcp"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(tmp.file(std::string(sources[c.source].name) + ".tif"));
        args.push_back(tmp.file("v.tif"));
        ASSERT_EQ(runTool(args), 0);
        const Image got = load(tmp.file("v.tif"));
        ASSERT_EQ(got.result, kImageOk) << got.message;
        EXPECT_EQ(got.rgb, want[c.source]);
        if (!c.tifffileReads) continue;
        ASSERT_EQ(runTool({python, "-c",
                           "import sys, numpy, tifffile\n"
                           "tifffile.imread(sys.argv[1]).astype('<f8').tofile(sys.argv[2])",
                           tmp.file("v.tif"), tmp.file("v.f64")}),
                  0);
        const std::vector<uint8_t> back = readFile(tmp.file("v.f64"));
        ASSERT_EQ(back.size(), values[c.source].size() * 8);
        EXPECT_EQ(std::memcmp(back.data(), values[c.source].data(), back.size()), 0);
    }
    // 64-bit integer samples are levelled as grey (a flat picture keeps its
    // top byte); as palette indices they are refused in words.
    {
        std::vector<uint8_t> px(size_t(w) * h * 8, 0x40);
        writeFile(tmp.file("i64.tif"), TiffBuilder().build({greyPage(w, h, h, px, 1, 64)}));
        const Image img = load(tmp.file("i64.tif"));
        ASSERT_EQ(img.result, kImageOk) << img.message;
        EXPECT_EQ(img.rgb, std::vector<uint8_t>(size_t(w) * h * 3, 0x40));
        writeFile(tmp.file("p64.tif"), TiffBuilder().build({greyPage(w, h, h, px, 1, 64, 3)}));
        const Image pal = load(tmp.file("p64.tif"));
        EXPECT_EQ(pal.result, kImageTryNext);
        EXPECT_EQ(pal.message, "TIFF : 64-bit integers are read as grey, RGB or CMYK only !");
    }
}

// WebP-coded strips and tiles, lossless and lossy, RGB and RGBA, decode to
// the pixels libtiff gives through the same libwebp: tiff2rgba for RGB,
// ImageMagick (which keeps alpha unassociated) for RGBA.
TEST_F(TiffRead, WebpStripsAndTilesMatchLibtiff) {
    if (!haveTools()) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
    TempDir tmp;
    ASSERT_EQ(runTool({"convert", "-seed", "7", "-size", "40x30", "plasma:fractal", "-depth", "8", tmp.file("rgb.tif")}),
              0);
    ASSERT_EQ(runTool({"convert", tmp.file("rgb.tif"), "-alpha", "set", "-channel", "A", "-fx", "(i+j)/(w+h)",
                       "+channel", "-depth", "8", tmp.file("rgba.tif")}),
              0);
    struct Case {
        const char* source;
        const char* coding;  // tiffcp's -c argument; p100 is lossless
        std::vector<std::string> layout;
    } cases[] = {
        {"rgb", "webp:p100", {"-r", "8"}},       {"rgb", "webp:p60", {"-r", "7"}},
        {"rgb", "webp:p100", {"-t", "-w", "16", "-l", "16"}}, {"rgb", "webp:p60", {"-t", "-w", "32", "-l", "16"}},
        {"rgba", "webp:p100", {"-r", "8"}},      {"rgba", "webp:p60", {"-t", "-w", "16", "-l", "16"}},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.source) + " " + c.coding + " " + c.layout[0];
        std::vector<std::string> args = {"tiffcp", "-c", c.coding};
        args.insert(args.end(), c.layout.begin(), c.layout.end());
        args.push_back(tmp.file(std::string(c.source) + ".tif"));
        args.push_back(tmp.file("w.tif"));
        ASSERT_EQ(runTool(args), 0) << name;
        const bool alpha = std::string(c.source) == "rgba";
        fmtest::Loaded l;
        fmtest::load(&l, tmp.file("w.tif"), 0, 0, formatIndexByName("tiff"));
        ASSERT_EQ(l.result, kImageOk) << name << ": " << l.info.message;
        ASSERT_EQ(l.bm.width, 40);
        ASSERT_EQ(l.bm.height, 30);
        if (!alpha) {
            EXPECT_EQ(fmtest::rgbOf(l.bm).data, oracle(tmp, tmp.file("w.tif"))) << name;
            continue;
        }
        ASSERT_EQ(l.bm.pixelType, kPixRgba) << name;
        std::vector<uint8_t> got;
        for (int y = 0; y < 30; ++y) got.insert(got.end(), bitmapRow(&l.bm, y), bitmapRow(&l.bm, y) + 40 * 4);
        ASSERT_EQ(runTool({"convert", tmp.file("w.tif"), "-depth", "8", "rgba:" + tmp.file("w.rgba")}), 0);
        EXPECT_EQ(got, readFile(tmp.file("w.rgba"))) << name;
    }
    // Lossless strips give back the very pixels.
    ASSERT_EQ(runTool({"tiffcp", "-c", "webp:p100", "-r", "8", tmp.file("rgb.tif"), tmp.file("w.tif")}), 0);
    ASSERT_EQ(runTool({"convert", tmp.file("rgb.tif"), "-depth", "8", "rgb:" + tmp.file("rgb.raw")}), 0);
    EXPECT_EQ(load(tmp.file("w.tif")).rgb, readFile(tmp.file("rgb.raw")));
}

// A WebP strip whose picture is not the strip's size, a strip that is not
// WebP at all and WebP strips of a layout libwebp cannot hold fail in words.
TEST_F(TiffRead, WebpStripsThatDoNotFitFail) {
    if (!haveTool("cwebp") || !haveTool("convert")) GTEST_SKIP() << "cwebp or ImageMagick missing";
    TempDir tmp;
    writeFile(tmp.file("c.ppm"), makePpm(12, 8));
    ASSERT_EQ(runTool({"cwebp", "-quiet", "-lossless", tmp.file("c.ppm"), "-o", tmp.file("c.webp")}), 0);
    const std::vector<uint8_t> webp = readFile(tmp.file("c.webp"));
    auto page = [&](int height, int spp, std::vector<uint8_t> strip) {
        TiffPage p = greyPage(12, height, height, std::vector<uint8_t>(size_t(12) * height * spp), spp, 8, 2);
        for (TiffField& f : p.fields)
            if (f.tag == 259) f.values = {50001};
        p.strips = {std::move(strip)};
        return p;
    };
    struct Case {
        const char* name;
        TiffPage page;
        ImageResult result;
        const char* words;
    } cases[] = {
        {"whole", page(8, 3, webp), kImageOk, ""},
        {"taller strip", page(9, 3, webp), kImageCorrupt, "size differs"},
        {"not webp", page(8, 3, std::vector<uint8_t>(200, 0x5A)), kImageReadError, "does not decode"},
        {"half a bitstream", page(8, 3, std::vector<uint8_t>(webp.begin(), webp.begin() + long(webp.size() / 2))),
         kImageReadError, "does not decode"},
        {"grey", page(8, 1, webp), kImageTryNext, "other than 8-bit RGB"},
    };
    for (const Case& c : cases) {
        writeFile(tmp.file("w.tif"), TiffBuilder().build({c.page}));
        const Image img = load(tmp.file("w.tif"));
        EXPECT_EQ(img.result, c.result) << c.name << ": " << img.message;
        EXPECT_NE(img.message.find(c.words), std::string::npos) << c.name << ": " << img.message;
    }
    // libwebp codes whole pixels: a predictor tag beside it changes nothing.
    TiffPage predicted = page(8, 3, webp);
    predicted.add(317, 3, {2});
    writeFile(tmp.file("w.tif"), TiffBuilder().build({predicted}));
    const std::vector<uint8_t> ppm = makePpm(12, 8);
    EXPECT_EQ(load(tmp.file("w.tif")).rgb, std::vector<uint8_t>(ppm.end() - 12 * 8 * 3, ppm.end()));
}


// Group 3 one-dimensional strips whose writer left out the EOL codes before
// the rows decode to the page, whether the rows run on bit after bit, each
// starts on a byte or each ends with its EOL; a strip of that kind that does
// not decode fails in words.
TEST_F(TiffRead, GroupThreeStripsWithoutEols) {
    if (!haveTools()) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
    TempDir tmp;
    const int w = 61, h = 23;
    std::vector<uint8_t> bits;
    writeFile(tmp.file("p.pbm"), makePbm(w, h, &bits));
    ASSERT_EQ(runTool({"convert", tmp.file("p.pbm"), tmp.file("p.tif")}), 0);
    ASSERT_EQ(runTool({"tiffcp", "-c", "g3:1d", "-r", "8", tmp.file("p.tif"), tmp.file("g3.tif")}), 0);
    std::vector<uint8_t> want;  // the PBM as RGB, black where its bit is set
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            want.insert(want.end(), 3, (bits[size_t(y) * ((w + 7) / 8) + x / 8] & (0x80 >> (x & 7))) ? 0 : 255);
    // libtiff reads the file with its EOLs as the page.
    ASSERT_EQ(oracle(tmp, tmp.file("g3.tif")), want);
    const std::vector<std::vector<uint8_t>> strips = stripsOf(readFile(tmp.file("g3.tif")));
    ASSERT_EQ(strips.size(), 3u);
    auto page = [&](EolForm form, bool damaged) {
        // ImageMagick's bilevel TIFF is min-is-black, which tiffcp keeps.
        TiffPage p = greyPage(w, h, 8, std::vector<uint8_t>(size_t((w + 7) / 8) * h), 1, 1, 1);
        for (TiffField& f : p.fields)
            if (f.tag == 259) f.values = {3};
        p.add(292, 4, {0});
        p.strips.clear();
        for (const auto& s : strips) p.strips.push_back(withoutEols(s, form));
        if (damaged) std::fill(p.strips[1].begin() + 2, p.strips[1].begin() + 6, uint8_t(0x00));
        return p;
    };
    for (EolForm form : {kRowsBackToBack, kRowsOnBytes, kEolAfterRows}) {
        writeFile(tmp.file("n.tif"), TiffBuilder().build({page(form, false)}));
        const Image img = load(tmp.file("n.tif"));
        ASSERT_EQ(img.result, kImageOk) << form << ": " << img.message;
        EXPECT_EQ(img.rgb, want) << form;
        writeFile(tmp.file("d.tif"), TiffBuilder().build({page(form, true)}));
        const Image bad = load(tmp.file("d.tif"));
        EXPECT_NE(bad.result, kImageOk) << form;
        EXPECT_NE(bad.message.find("without EOL codes"), std::string::npos) << form << ": " << bad.message;
    }
}


// Old-style JPEG whose pieces lie apart: an interchange stream that stops
// before or right after its scan header with the scan data in the strips,
// or the tables in their own tags with no interchange stream. One or many
// strips, joined by restart markers when the file gives an interval, grey
// and colour with 2x2 and 2x1 subsampling, decode to djpeg's pixels of the
// JPEG they were cut from.
TEST_F(TiffRead, OldStyleJpegFromItsPieces) {
    if (!haveTool("cjpeg") || !haveTool("djpeg")) GTEST_SKIP() << "libjpeg-turbo tools missing";
    TempDir tmp;
    const int w = 53, h = 37;
    writeFile(tmp.file("c.ppm"), makePpm(w, h));
    writeFile(tmp.file("g.pgm"), makePgm(w, h));
    enum Form { kInterchange, kInterchangeAndScan, kTables };
    struct Case {
        const char* name;
        Form form;
        const char* source;
        std::vector<std::string> options;  // cjpeg's
        int h, v;                          // sampling of the first component
        bool stripPerInterval;             // one strip a row of blocks, restart interval in the file
    } cases[] = {
        {"interchange 2x2 one strip", kInterchange, "c.ppm", {"-sample", "2x2"}, 2, 2, false},
        {"interchange 2x1 strips", kInterchange, "c.ppm", {"-sample", "2x1", "-restart", "1"}, 2, 1, true},
        {"interchange and scan header 2x2 strips", kInterchangeAndScan, "c.ppm", {"-sample", "2x2", "-restart", "1"},
         2, 2, true},
        {"tables 2x2 one strip", kTables, "c.ppm", {"-sample", "2x2"}, 2, 2, false},
        {"tables 2x2 strips", kTables, "c.ppm", {"-sample", "2x2", "-restart", "1"}, 2, 2, true},
        {"tables 2x1 strips", kTables, "c.ppm", {"-sample", "2x1", "-restart", "1"}, 2, 1, true},
        {"tables grey strips", kTables, "g.pgm", {"-restart", "1"}, 1, 1, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"cjpeg", "-outfile", tmp.file("c.jpg")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(tmp.file(c.source));
        ASSERT_EQ(runTool(args), 0) << c.name;
        oracle::Image want;
        ASSERT_TRUE(fmtest::toolRgb({"djpeg", "-pnm", tmp.file("c.jpg")}, &want)) << c.name;
        JpegPieces p;
        ASSERT_TRUE(cutJpeg(readFile(tmp.file("c.jpg")), &p)) << c.name;
        OldJpegLayout l;
        l.interchange = c.form != kTables;
        l.scanHeader = c.form == kInterchangeAndScan;
        l.width = w;
        l.height = h;
        l.components = std::string(c.source) == "g.pgm" ? 1 : 3;
        l.h = c.h;
        l.v = c.v;
        // The interchange stream carries cjpeg's own restart interval.
        if (c.stripPerInterval) {
            l.rowsPerStrip = 8 * c.v;
            if (!l.interchange) l.restart = uint32_t((w + 8 * c.h - 1) / (8 * c.h));
        }
        const std::vector<uint8_t> file = oldJpegTiff(p, l);
        writeFile(tmp.file("o.tif"), file);
        const Image img = load(tmp.file("o.tif"));
        ASSERT_EQ(img.result, kImageOk) << c.name << ": " << img.message;
        EXPECT_EQ(img.width, w) << c.name;
        EXPECT_LE(maxDiff(img.rgb, want.data), 1) << c.name;
    }
}

// Old-style JPEG in several tiles (edge tiles clipped), with a whole JPEG
// in each strip, and in separate planes: each piece reads as djpeg shows
// the JPEG it came from.
TEST_F(TiffRead, OldStyleJpegTilesStripStreamsAndPlanes) {
    if (!haveTool("cjpeg") || !haveTool("djpeg") || !haveTool("convert")) GTEST_SKIP() << "cjpeg, djpeg or convert missing";
    TempDir tmp;
    const int w = 53, h = 37;
    writeFile(tmp.file("c.ppm"), makePpm(w, h));
    // A piece of the picture as its own JPEG: its pieces, and djpeg's pixels.
    auto piece = [&](const std::vector<std::string>& crop, const std::vector<std::string>& options, JpegPieces* p,
                     oracle::Image* pixels) {
        std::vector<std::string> args = {"convert", tmp.file("c.ppm")};
        args.insert(args.end(), crop.begin(), crop.end());
        args.push_back(tmp.file("t.pnm"));
        std::vector<std::string> code = {"cjpeg", "-outfile", tmp.file("t.jpg")};
        code.insert(code.end(), options.begin(), options.end());
        code.push_back(tmp.file("t.pnm"));
        return runTool(args) == 0 && runTool(code) == 0 && cutJpeg(readFile(tmp.file("t.jpg")), p) &&
               fmtest::toolRgb({"djpeg", "-pnm", tmp.file("t.jpg")}, pixels);
    };
    struct Case {
        const char* name;
        int tile, rows;  // tile side, or rows of a strip
        bool planes;
    } cases[] = {
        {"2 x 2 tiles of 32", 32, 0, false},
        {"3 x 3 tiles of 24", 24, 0, false},
        {"whole JPEG in strips of 16 rows", 0, 16, false},
        {"planes in strips", 0, 0, true},
    };
    std::pair<JpegPieces, OldJpegLayout> tiles, strips;
    for (const Case& c : cases) {
        std::vector<uint8_t> want(size_t(w) * h * 3);
        OldJpegLayout l;
        l.width = w;
        l.height = h;
        JpegPieces first;
        if (c.tile) {
            for (int y = 0; y < h; y += c.tile)
                for (int x = 0; x < w; x += c.tile) {
                    const std::string side = std::to_string(c.tile) + "x" + std::to_string(c.tile);
                    JpegPieces p;
                    oracle::Image got;
                    ASSERT_TRUE(piece({"-crop", side + "+" + std::to_string(x) + "+" + std::to_string(y), "+repage",
                                       "-background", "black", "-extent", side},
                                      {"-sample", "2x2"}, &p, &got))
                        << c.name;
                    if (l.pieces.empty()) first = p;
                    l.pieces.push_back(joined(p.intervals));
                    for (int ty = 0; ty < c.tile && y + ty < h; ++ty)
                        for (int tx = 0; tx < c.tile && x + tx < w; ++tx)
                            for (int k = 0; k < 3; ++k)
                                want[(size_t(y + ty) * w + x + tx) * 3 + k] = got.data[(size_t(ty) * c.tile + tx) * 3 + k];
                }
            l.tileWidth = l.tileLength = c.tile;
        } else if (c.rows) {
            for (int y = 0; y < h; y += c.rows) {
                const int rows = std::min(c.rows, h - y);
                JpegPieces p;
                oracle::Image got;
                ASSERT_TRUE(piece({"-crop", std::to_string(w) + "x" + std::to_string(rows) + "+0+" + std::to_string(y),
                                   "+repage"},
                                  {"-sample", "2x2"}, &p, &got))
                    << c.name;
                if (l.pieces.empty()) first = p;
                l.pieces.push_back(readFile(tmp.file("t.jpg")));
                std::copy(got.data.begin(), got.data.end(), want.begin() + long(size_t(y) * w * 3));
            }
            l.rowsPerStrip = c.rows;
        } else {
            const char* channels[] = {"R", "G", "B"};
            for (int k = 0; k < 3; ++k) {
                JpegPieces p;
                oracle::Image got;
                ASSERT_TRUE(piece({"-channel", channels[k], "-separate", "-depth", "8"}, {"-grayscale"}, &p, &got))
                    << c.name;
                if (l.pieces.empty()) first = p;
                l.pieces.push_back(joined(p.intervals));
                for (size_t i = 0; i < size_t(w) * h; ++i) want[i * 3 + size_t(k)] = got.data[i * 3];
            }
            l.planes = true;
        }
        writeFile(tmp.file("o.tif"), oldJpegTiff(first, l));
        const Image img = load(tmp.file("o.tif"));
        ASSERT_EQ(img.result, kImageOk) << c.name << ": " << img.message;
        ASSERT_EQ(img.width, w) << c.name;
        ASSERT_EQ(img.height, h) << c.name;
        EXPECT_LE(maxDiff(img.rgb, want), 1) << c.name;
        if (c.tile == 32) tiles = {first, l};
        if (c.rows) strips = {first, l};
    }

    // Pieces short of the page, and a strip's stream narrower than the page, fail in words.
    tiles.second.pieces.pop_back();
    JpegPieces narrow;
    oracle::Image unused;
    ASSERT_TRUE(piece({"-crop", "40x16+0+0", "+repage"}, {}, &narrow, &unused));
    strips.second.pieces[1] = readFile(tmp.file("t.jpg"));
    const struct {
        const std::pair<JpegPieces, OldJpegLayout>& file;
        const char* words;
    } failures[] = {{tiles, "has 3 pieces where the page takes 4"}, {strips, "strip 1 is 40x16, not 53x16"}};
    for (const auto& f : failures) {
        writeFile(tmp.file("o.tif"), oldJpegTiff(f.file.first, f.file.second));
        const Image img = load(tmp.file("o.tif"));
        EXPECT_EQ(img.result, kImageCorrupt) << f.words;
        EXPECT_NE(img.message.find(f.words), std::string::npos) << img.message;
    }
}

// Old-style JPEG pieces that do not fit together fail in words instead of
// decoding to noise, and a file whose last strip the end cut short is
// truncated, not whole.
TEST_F(TiffRead, OldStyleJpegPiecesThatDoNotFitFail) {
    if (!haveTool("cjpeg")) GTEST_SKIP() << "libjpeg-turbo tools missing";
    TempDir tmp;
    const int w = 53, h = 37;
    writeFile(tmp.file("c.ppm"), makePpm(w, h));
    JpegPieces p;
    ASSERT_TRUE(blockRowPieces(tmp.file("c.ppm"), tmp.file("c.jpg"), &p));
    const OldJpegLayout base = blockRowStrips(w, h);
    struct Case {
        const char* name;
        OldJpegLayout layout;
        const char* words;
        ImageResult result = kImageCorrupt;
        size_t cut = 0;  // bytes taken off the end
    } cases[] = {
        {"fits", base, nullptr, kImageOk},
        {"one table for three components", base, "tables are missing"},
        {"tables past the end", base, "outside the file"},
        {"strips of 12 rows", base, "not whole rows of blocks"},
        {"interval of 3 blocks", base, "not whole restart intervals"},
        {"frame wider than the image", base, "frame size differs"},
        {"last strip cut", base, "truncated", kImageReadError, 40},
    };
    cases[1].layout.tables = 1;
    cases[2].layout.tableShift = 100000;
    cases[3].layout.rowsPerStrip = 12;
    cases[4].layout.restart = 3;
    cases[5].layout.interchange = true;
    cases[5].layout.width = w - 1;
    for (const Case& c : cases) {
        std::vector<uint8_t> file = oldJpegTiff(p, c.layout);
        file.resize(file.size() - c.cut);
        writeFile(tmp.file("o.tif"), file);
        const Image img = load(tmp.file("o.tif"));
        EXPECT_EQ(img.result, c.result) << c.name << ": " << img.message;
        if (c.words) {
            EXPECT_NE(img.message.find(c.words), std::string::npos) << c.name << ": " << img.message;
        }
    }
}
