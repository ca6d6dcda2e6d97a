// Reader pipeline repairs checked against ImageMagick: truncated JPEG reads
// report incomplete with their rows, deep CMYK becomes RGB, tiled images
// keep every row under the reductions made while reading.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/core/pixelrows.h"
#include "tests/lib/formats/format_oracle.h"

namespace {

using fmtest::Bytes;
using fmtest::Loaded;

// Checks the image reader on files that ImageMagick's convert writes during the test. make() runs
// convert into a temporary path, and the tests load it through fmtest::load or, when a target size
// matters, through loadReduced(). The expected pixels come from a second route to the same
// picture: the uncut file, convert's own colour conversion, or a striped twin of a tiled file.
// SetUp() skips the test when convert is absent.
class ReaderRepairs : public testing::Test {
protected:
    void SetUp() override {
        if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick's convert is not installed";
        fmtest::libraryUp();
    }
    void TearDown() override { libraryExit(); }

    // Gives an empty string when convert fails, so callers assert on empty() before they load. The
    // tool's name goes first and the output path last, so args holds just the input and its
    // options.
    static std::string make(const std::string& name, std::vector<std::string> args) {
        const std::string path = oracle::tempPath(name);
        args.insert(args.begin(), "convert");
        args.push_back(path);
        return oracle::run(args) ? path : std::string();
    }

    static ImageResult loadReduced(Loaded* out, const std::string& path, int w, int h, int mode) {
        LoadParams p;
        loadParamsInit(&p);
        p.targetWidth = w;
        p.targetHeight = h;
        p.reduceMode = int16_t(mode);
        out->result = imageLoad(path.c_str(), &out->bm, &p, &out->info);
        return out->result;
    }
};

TEST_F(ReaderRepairs, TruncatedJpegIsIncompleteWithItsRows) {
    const std::string whole = make("whole.jpg", {"rose:", "-resize", "420x300!", "-quality", "95"});
    ASSERT_FALSE(whole.empty());
    const Bytes data = fmtest::readFile(whole);
    const std::string cut = oracle::tempPath("cut.jpg");
    // A baseline JPEG stores its picture from top to bottom, so the first quarter of the bytes
    // still holds the headers and some top rows.
    fmtest::writeFile(cut, Bytes(data.begin(), data.begin() + long(data.size() / 4)));
    // ImageMagick: "Premature end of JPEG file".
    EXPECT_FALSE(oracle::run({"identify", "-regard-warnings", cut}));
    Loaded full, plain, part;
    fmtest::load(&full, whole);
    fmtest::load(&plain, cut);
    fmtest::load(&part, cut, 0, kLoadKeepIncomplete);  // the rows read are kept on request
    ASSERT_EQ(kImageOk, full.result);
    EXPECT_EQ(kImageReadError, plain.result);
    EXPECT_EQ(kImageReadError, part.result);  // still incomplete, with its rows
    ASSERT_NE(nullptr, part.bm.pixels);
    // The height is that of the whole picture, so it does not tell how many rows were decoded.
    EXPECT_EQ(300, part.bm.height);
    // The rows decoded before the cut are those of the whole file.
    EXPECT_EQ(0, std::memcmp(bitmapRow(&full.bm, 0), bitmapRow(&part.bm, 0), size_t(full.bm.bytesPerLine)));
    std::remove(whole.c_str());
    std::remove(cut.c_str());
}

TEST_F(ReaderRepairs, DeepCmykBecomesRgbOfTheSameDepth) {
    const std::string cmyk = make("cmyk16.tif", {"rose:", "-colorspace", "CMYK", "-depth", "16", "-compress", "none"});
    ASSERT_FALSE(cmyk.empty());
    oracle::Image want;
    ASSERT_TRUE(fmtest::toolRgb({"convert", cmyk, "-colorspace", "sRGB", "-depth", "8", "ppm:-"}, &want));
    Loaded deep;
    fmtest::load(&deep, cmyk, 0, kLoadKeepDeep);
    ASSERT_EQ(kImageOk, deep.result);
    // Asserted because the loop below reads the rows as 16-bit words, which would run past the end
    // of 8-bit rows.
    ASSERT_EQ(16, deep.bm.bitsPerComponent);
    EXPECT_EQ(3, deep.bm.components);
    EXPECT_TRUE(deep.bm.pixelType == kPixRgb || deep.bm.pixelType == kPixBgr);
    const bool bgr = deep.bm.pixelType == kPixBgr;
    int worst = 0;
    for (int32_t y = 0; y < deep.bm.height; ++y) {
        const uint16_t* row = reinterpret_cast<const uint16_t*>(bitmapRow(&deep.bm, y));
        for (int32_t x = 0; x < deep.bm.width; ++x)
            for (int c = 0; c < 3; ++c) {
                // The high byte stands for the 8-bit value: 0xABCD gives 0xAB, 171. Red, c = 0, is
                // sample 2 of a BGR pixel, hence 2 - c.
                const int got = row[3 * x + (bgr ? 2 - c : c)] >> 8;
                const int ref = want.data[(size_t(y) * want.width + x) * 3 + c];
                worst = std::max(worst, std::abs(got - ref));
            }
    }
    // Taking the high byte drops the fraction where convert may round, so small differences are
    // allowed.
    EXPECT_LE(worst, 2);
    std::remove(cmyk.c_str());
}

TEST_F(ReaderRepairs, TiledImagesKeepEveryRowWhenReducedWhileReading) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        int mode;
    };
    const Case cases[] = {
        {"colour", {}, kReduceBoxFilter},
        {"bilevel", {"-monochrome", "-depth", "1"}, kReduceIndexMaps},
    };
    for (const Case& c : cases) {
        std::vector<std::string> base = {"rose:", "-resize", "200x160!"};
        base.insert(base.end(), c.extra.begin(), c.extra.end());
        // Both files hold the same picture and differ only in layout. A width of 200 needs 7
        // columns of 32-pixel tiles, and the last has just 8 real pixels across (200 - 6 * 32).
        std::vector<std::string> tiled = base, striped = base;
        tiled.insert(tiled.end(), {"-define", "tiff:tile-geometry=32x32", "-compress", "none"});
        striped.insert(striped.end(), {"-compress", "none"});
        const std::string t = make(std::string("tiled-") + c.name + ".tif", tiled);
        const std::string s = make(std::string("striped-") + c.name + ".tif", striped);
        ASSERT_FALSE(t.empty() || s.empty());
        Loaded a, b;
        ASSERT_EQ(kImageOk, loadReduced(&a, t, 50, 40, c.mode)) << c.name;
        ASSERT_EQ(kImageOk, loadReduced(&b, s, 50, 40, c.mode)) << c.name;
        // Shape and type must agree before rows are compared, since the loops below use one
        // bitmap's sizes for both.
        ASSERT_EQ(b.bm.width, a.bm.width) << c.name;
        ASSERT_EQ(b.bm.height, a.bm.height) << c.name;
        ASSERT_EQ(b.bm.pixelType, a.bm.pixelType) << c.name;
        if (b.bm.pixelType == kPixBilevel) {
            // Index maps pick, for each output pixel, the full image's pixel at the mapped column and row.
            Loaded full;
            fmtest::load(&full, t);
            ASSERT_EQ(kImageOk, full.result);
            const int32_t W = full.bm.width, H = full.bm.height, w = a.bm.width, h = a.bm.height;
            for (int32_t y = 0; y < h; ++y) {
                // Rows round up while columns round down. With 10 rows reduced to 4, row 1 comes
                // from (10 + 3) / 4 = 3, not 2; from 160 to 40 the division is exact. The 64-bit
                // product keeps large sizes from overflowing.
                const int32_t sy = int32_t((int64_t(y) * H + h - 1) / h);
                for (int32_t x = 0; x < w; ++x)
                    ASSERT_EQ(bitRowGet(bitmapRow(&full.bm, sy), int64_t(W) * x / w), bitRowGet(bitmapRow(&a.bm, y), x))
                        << c.name << " at " << x << "," << y;
            }
            continue;
        }
        // Compares the pixels' own bytes and leaves out padding at the end of a line: 50 pixels of
        // 3 bytes make 150.
        const size_t used = size_t(int64_t(b.bm.width) * b.bm.bytesPerPixel);
        for (int32_t y = 0; y < a.bm.height; ++y)
            EXPECT_EQ(0, std::memcmp(bitmapRow(&a.bm, y), bitmapRow(&b.bm, y), used)) << c.name << " row " << y;
        std::remove(t.c_str());
        std::remove(s.c_str());
    }
}

}  // namespace
