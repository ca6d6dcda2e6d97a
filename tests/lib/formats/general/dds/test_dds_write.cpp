// The DXT5 writer: exactly the blocks its header declares, read back by us,
// Pillow and ImageMagick, with failures reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lib/core/writepipe.h"
#include "lib/formats/general/dds.h"
#include "tests/lib/formats/general/dds/dds_fixtures.h"
#include "tests/lib/formats/write_failure.h"

using ddstest::Bytes;

namespace {

// Saves generated bitmaps through the library's DDS writer and checks the file's size, header
// fields and decoded pixels. makeBitmap() fills the shared bm, save() writes it out, and the tests
// compare what is read back with that same bm, so it has to stay unchanged between the two.
// cancelAt steers save(): while it is negative no progress callback is set, otherwise the save is
// stopped from that row on.
class DdsWrite : public fmtest::FormatFileTest {
protected:
    void TearDown() override {
        bitmapFree(&bm);
        fmtest::FormatFileTest::TearDown();
    }
    // Gentle colour slopes (the error of 4 x 4 colour lines stays small), and
    // alpha rising left to right where the type has it.
    void makeBitmap(uint16_t type, int w, int h) {
        bitmapFree(&bm);
        ASSERT_EQ(kImageOk, bitmapAllocate(&bm, type, 4, w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = bitmapRow(&bm, y) + size_t(x) * bm.bytesPerPixel;
                // The slopes are clamped to a byte: red and green reach 255 at 43 pixels, and blue
                // reaches 0 once x + y is 67. Pixel (10, 0) gets red 60, green 0, blue 170 and,
                // where there is alpha, 160.
                const int r = std::min(255, 6 * x), g = std::min(255, 6 * y), b = std::max(0, 200 - 3 * (x + y));
                if (bm.bytesPerPixel < 3) {
                    *p = uint8_t(r);
                    continue;
                }
                const int a = pixelTypeAlphaByte(type);
                const bool bgr = type == kPixBgr || type == kPixBgra;
                // Alpha at byte 0 pushes the colours to bytes 1 to 3; with alpha behind them, or a
                // negative index for none, they start at byte 0.
                const int first = a == 0 ? 1 : 0;
                p[first + 0] = uint8_t(bgr ? b : r);
                p[first + 1] = uint8_t(g);
                p[first + 2] = uint8_t(bgr ? r : b);
                if (a >= 0) p[a] = uint8_t(std::min(255, 40 + 12 * x));
            }
    }
    ImageResult save(const std::string& at) {
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName("dds"));
        // A lambda without captures is needed to convert to a plain function pointer, so the row
        // limit travels through progressUserData. It points at the fixture's member, which
        // outlives the save.
        if (cancelAt >= 0)
            p.progressCallback = [](int32_t row, int32_t, void* user) { return row >= *static_cast<int*>(user) ? 1 : 0; };
        p.progressUserData = &cancelAt;
        return imageSave(at.c_str(), &bm, &p);
    }
    BitmapRecord bm{};
    int cancelAt = -1;
};

uint32_t le32(const Bytes& b, size_t at) {
    // Each byte is widened before its shift, so a top byte of 0x80 or more does not run into the
    // sign bit of an int. The caller makes sure that four bytes exist at the offset.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

}  // namespace

TEST_F(DdsWrite, WritesTheDeclaredBlocksAndReadsBack) {
    struct Case {
        uint16_t type;
        int width, height;
    };
    // The sizes cover whole blocks, partly filled edge blocks and a picture smaller than one
    // block.
    const Case cases[] = {{kPixRgb, 256, 128}, {kPixRgba, 13, 7}, {kPixBgr, 1, 1}, {kPixArgb, 6, 5}};
    const bool oracles = fmtest::haveTools({"identify"}) && ddstest::havePillow();
    for (const Case& c : cases) {
        const std::string where = std::to_string(c.type) + " " + std::to_string(c.width) + "x" + std::to_string(c.height);
        makeBitmap(c.type, c.width, c.height);
        const std::string out = path(where + ".dds");
        ASSERT_EQ(kImageOk, save(out)) << where;
        const Bytes file = fmtest::readFile(out);
        // Partial blocks count as whole ones: 13 x 7 gives 4 x 2 = 8 blocks, so the file is 128 +
        // 128 = 256 bytes, and 1 x 1 still takes 144.
        const uint32_t blocks = uint32_t((c.width + 3) / 4) * uint32_t((c.height + 3) / 4);
        ASSERT_EQ(128u + 16u * blocks, file.size()) << where;
        EXPECT_EQ(0x80000u, le32(file, 8) & 0x80000u) << where;
        EXPECT_EQ(16u * blocks, le32(file, 20)) << where;
        EXPECT_EQ(ddstest::kDxt5, le32(file, 84)) << where;

        fmtest::Loaded l;
        fmtest::load(&l, out);
        ASSERT_EQ(kImageOk, l.result) << where;
        EXPECT_STREQ("DirectDraw Surface [DXT5]", l.info.formatText);
        ASSERT_EQ(c.width, l.bm.width) << where;
        ASSERT_EQ(c.height, l.bm.height) << where;
        const Bytes ours = ddstest::rgbaOf(l.bm);
        Bytes source = ddstest::rgbaOf(bm);
        int colour = 0, alpha = 0;
        ddstest::worstDifference(ours, source, &colour, &alpha);
        EXPECT_LE(colour, 24) << where;  // colour lines of 4 x 4 pixels through 5- and 6-bit end points
        EXPECT_LE(alpha, 8) << where;
        if (pixelTypeAlphaByte(c.type) < 0) {
            for (size_t i = 3; i < ours.size(); i += 4) ASSERT_EQ(255, ours[i]) << where;
        }
        if (!oracles) continue;
        int w = 0, h = 0;
        Bytes theirs;
        ASSERT_TRUE(ddstest::pillowRgba(out, &w, &h, &theirs)) << where;
        ASSERT_EQ(ours.size(), theirs.size()) << where;
        // Both sides decode the same file here, so the loss from encoding drops out and the limits
        // can be tighter than against the source.
        ddstest::worstDifference(ours, theirs, &colour, &alpha);
        EXPECT_LE(colour, 8) << where;
        EXPECT_LE(alpha, 1) << where;
        const std::string said = oracle::tempPath("identify.txt");
        ASSERT_TRUE(oracle::run({"/usr/bin/identify", "-format", "%w %h", out}, said)) << where;
        EXPECT_EQ(std::to_string(c.width) + " " + std::to_string(c.height), fmtest::readText(said)) << where;
        std::remove(said.c_str());
    }
    // Skipping only at the end lets our own checks run for all the sizes first.
    if (!oracles) GTEST_SKIP() << "Pillow or ImageMagick missing: read back by us only";
}

TEST_F(DdsWrite, RefusalsAndFailures) {
    makeBitmap(kPixGrey, 8, 8);
    EXPECT_EQ(kImageBadPixelType, save(path("grey.dds")));

    makeBitmap(kPixRgb, 64, 64);
    const int full = fmtest::resultOnFullDevice(ddsWriteImage, &bm);
    // A negative value is not compared, so the check applies only when the helper hands back a
    // result.
    if (full >= 0) {
        EXPECT_EQ(kImageWriteError, full);
    }

    // The 64 x 64 bitmap is still in place, so rows from 8 on exist to trigger the cancel. Setting
    // this last keeps the earlier save free of the callback.
    cancelAt = 8;
    const std::string cancelled = path("cancel.dds");
    EXPECT_EQ(kImageCancelled, save(cancelled));
    EXPECT_NE(0, access(cancelled.c_str(), F_OK)) << "a cancelled save leaves no file";
}
