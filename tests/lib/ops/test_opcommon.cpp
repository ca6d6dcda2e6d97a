/*
 * Checks the groundwork that the bitmap operations share: channel order, brightness, rectangle
 * clipping, the handling of destination records, duplication, disc and span filling, and byte
 * comparison. Some helpers are called directly; clipping and the destination rules are observed
 * through flips and a rotation, whose pixel results are easy to predict. Patterned records are
 * made in pairs, so one can be processed while its twin serves as the reference.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "lib/ops/opcommon.h"
#include "lib/ops/pixel.h"
#include "lib/ops/transform.h"
#include "ops_fixtures.h"

using fixtures::patterned;
using fixtures::samePixel;
using fixtures::samePixels;

namespace {

TEST(OpCommon, ChannelOffsetsAndLuminance) {
    // An offset of -1 means the type has no alpha byte. Grey and CMYK report byte 0 for all three
    // colours, so code that reads brightness through these offsets sees just the first byte.
    const struct { uint16_t type; int r, g, b, a; } table[] = {
        {kPixRgb, 0, 1, 2, -1},  {kPixRgba, 0, 1, 2, 3}, {kPixBgr, 2, 1, 0, -1}, {kPixAbgr, 3, 2, 1, 0},
        {kPixBgra, 2, 1, 0, 3},  {kPixArgb, 1, 2, 3, 0}, {kPixGrey, 0, 0, 0, -1}, {kPixCmyk, 0, 0, 0, -1},
    };
    for (const auto& t : table) {
        // Only the type is set and there are no pixels, so the offsets have to follow from the
        // type alone.
        BitmapRecord bm{};
        bm.pixelType = t.type;
        int r, g, b, a;
        pixelChannelOffsets(&bm, &r, &g, &b, &a);
        EXPECT_EQ(t.r, r) << t.type;
        EXPECT_EQ(t.g, g) << t.type;
        EXPECT_EQ(t.b, b) << t.type;
        EXPECT_EQ(t.a, a) << t.type;
    }
    EXPECT_EQ(255, luminance(255, 255, 255));
    // Weights of 77, 150 and 29 over 256, rounded down, give exactly these values: 77 * 255 / 256
    // is 76. The three results add up to 253, so white reaches 255 only if rounding happens once,
    // after the sum.
    EXPECT_EQ(76, luminance(255, 0, 0));
    EXPECT_EQ(149, luminance(0, 255, 0));
    EXPECT_EQ(28, luminance(0, 0, 255));
}

// The horizontal flip moves every pixel of the clipped rectangle to its
// mirror, so its result shows exactly which rectangle was processed.
TEST(OpCommon, RectangleClipping) {
    // A zero width selects the whole picture and the other fields are then ignored, as {7, 3, 0,
    // 99} shows. Otherwise the rectangle is cut to the picture: 20 columns starting at -10 leave
    // columns 0 to 9.
    const struct { ImageRect rect; bool whole; ImageRect expect; } cases[] = {
        {{0, 0, 0, 0}, true, {0, 0, 30, 20}},
        {{7, 3, 0, 99}, true, {0, 0, 30, 20}},
        {{-10, -10, 20, 20}, false, {0, 0, 10, 10}},
        {{25, 15, 50, 50}, false, {25, 15, 5, 5}},
    };
    for (const auto& c : cases) {
        BitmapRecord orig = patterned(kPixGrey, 30, 20), bm = patterned(kPixGrey, 30, 20);
        ASSERT_EQ(kImageOk, transformFlipHorizontal(&bm, nullptr, c.whole ? nullptr : &c.rect));
        const ImageRect& r = c.expect;
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 30; ++x) {
                const bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                // For the rectangle at column 25 of width 5, column 25 must hold what was at 2 *
                // 25 + 5 - 1 - 25 = 29; pixels outside keep their place.
                ASSERT_TRUE(samePixel(bm, x, y, orig, inside ? 2 * r.x + r.width - 1 - x : x, y)) << x << "," << y;
            }
        if (c.whole) {
            BitmapRecord viaRect = patterned(kPixGrey, 30, 20);
            ASSERT_EQ(kImageOk, transformFlipHorizontal(&viaRect, nullptr, &c.rect));
            EXPECT_TRUE(samePixels(viaRect, bm));
            bitmapFree(&viaRect);
        }
        bitmapFree(&bm);
        bitmapFree(&orig);
    }
}

TEST(OpCommon, EmptyRectangleLeavesBothRecordsUntouched) {
    BitmapRecord src = patterned(kPixRgb, 10, 10), orig = patterned(kPixRgb, 10, 10);
    // Each of these has a real size but no overlap: column 10 is one past the last, and -20 plus 5
    // ends at -15. That is an error, unlike a zero width.
    const ImageRect rects[] = {{10, 0, 5, 5}, {0, 10, 5, 5}, {-20, 0, 5, 5}};
    for (const ImageRect& rc : rects) {
        BitmapRecord dst;
        // The pattern makes a write to the record visible after the refusal. Its pointers are
        // garbage, so this record must not reach bitmapFree.
        std::memset(&dst, 0xA5, sizeof dst);
        const BitmapRecord before = dst;
        EXPECT_EQ(kImageBadParameter, transformFlipHorizontal(&src, &dst, &rc));
        EXPECT_EQ(0, std::memcmp(&before, &dst, sizeof dst));
        EXPECT_TRUE(samePixels(src, orig));
    }
    bitmapFree(&src);
    bitmapFree(&orig);
}

TEST(OpCommon, DestinationCarriesEverythingAndSourceStays) {
    BitmapRecord src = patterned(kPixPalette, 9, 4), orig = patterned(kPixPalette, 9, 4);
    for (int i = 0; i < kPaletteBytes; ++i) src.palette[i] = uint8_t(i * 7);
    src.colorsUsed = 17;
    src.transparentIndex = 3;
    src.xDpi = 72;
    src.yDpi = 96;
    src.flags = kBitmapMirrored;
    // The comment and the metadata block live on the heap because the record owns them; bitmapFree
    // is their only release here.
    src.comment = strdup("hello");
    MetadataBlock* icc = static_cast<MetadataBlock*>(std::calloc(1, sizeof(MetadataBlock)));
    icc->kind = kMetaIcc;
    icc->size = 4;
    icc->data = static_cast<uint8_t*>(std::malloc(4));
    std::memcpy(icc->data, "icc!", 4);
    src.metadata = icc;
    BitmapRecord dst;
    std::memset(&dst, 0, sizeof dst);
    ASSERT_EQ(kImageOk, transformFlipVertical(&src, &dst, nullptr));
    EXPECT_TRUE(samePixels(src, orig));
    EXPECT_STREQ("hello", dst.comment);
    // Differing pointers with equal text prove a deep copy. Sharing would release the same memory
    // twice once both records are freed.
    EXPECT_NE(src.comment, dst.comment);
    EXPECT_EQ(72, dst.xDpi);
    EXPECT_EQ(96, dst.yDpi);
    EXPECT_EQ(kBitmapMirrored, dst.flags);
    EXPECT_EQ(17, dst.colorsUsed);
    EXPECT_EQ(3, dst.transparentIndex);
    ASSERT_NE(nullptr, dst.palette);
    EXPECT_EQ(0, std::memcmp(src.palette, dst.palette, kPaletteBytes));
    ASSERT_NE(nullptr, dst.metadata);
    EXPECT_NE(src.metadata, dst.metadata);
    EXPECT_EQ(0, std::memcmp("icc!", dst.metadata->data, 4));
    bitmapFree(&dst);
    // In place, a rebuilding operation leaves the same record with the new
    // image (ASan checks that the old buffer was released).
    uint8_t* oldPixels = src.pixels;
    ASSERT_EQ(kImageOk, transformRotate(&src, nullptr, 90, nullptr, nullptr, nullptr));
    // Only the address is compared, the old buffer is not read. The 9 by 4 picture turns into one
    // 4 wide.
    EXPECT_NE(oldPixels, src.pixels);
    EXPECT_EQ(4, src.width);
    EXPECT_STREQ("hello", src.comment);
    bitmapFree(&src);
    bitmapFree(&orig);
}

TEST(OpCommon, DuplicateKeepsDeepLayout) {
    BitmapRecord src, dst;
    ASSERT_EQ(kImageOk, bitmapAllocateDeep(&src, kPixRgba, 4, 3, 2, 16));
    std::memset(src.pixels, 0x7E, size_t(src.bytesPerLine) * 2);
    ASSERT_EQ(kImageOk, bitmapDuplicate(&src, &dst));
    EXPECT_EQ(src.bytesPerLine, dst.bytesPerLine);
    // Four components of 16 bits make 8 bytes per pixel.
    EXPECT_EQ(8, dst.bytesPerPixel);
    EXPECT_EQ(16, dst.bitsPerComponent);
    EXPECT_EQ(0, std::memcmp(src.pixels, dst.pixels, size_t(src.bytesPerLine) * 2));
    bitmapFree(&dst);
    bitmapFree(&src);
}

TEST(OpCommon, DiscFill) {
    const uint8_t v[4] = {9, 8, 7, 6};
    BitmapRecord bm;
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixGrey, 4, 9, 9));
    bitmapFillDisc(&bm, 4, 4, 0, v);
    int set = 0;
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 9; ++x) set += bitmapRow(&bm, y)[x] == 9;
    // Radius 0 draws the centre alone, and one-byte pixels take only v[0].
    EXPECT_EQ(1, set);
    EXPECT_EQ(9, bitmapRow(&bm, 4)[4]);
    bitmapFillDisc(&bm, 4, 4, -1, v);
    bitmapFree(&bm);
    // Radius 2 at (0, 0) of a bottom-up RGBA bitmap: only the quarter inside
    // is drawn, counted from the top of the picture (the last stored row).
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixRgba, 4, 6, 6));
    bm.flags = kBitmapBottomUp;
    bitmapFillDisc(&bm, 0, 0, 2, v);
    // Picture rows 0 and 1 get columns 0..2, row 2 columns 0..1.
    EXPECT_EQ(0, std::memcmp(bitmapRow(&bm, 5), v, 4));
    EXPECT_EQ(0, std::memcmp(bitmapRow(&bm, 5) + 8, v, 4));
    EXPECT_EQ(0, std::memcmp(bitmapRow(&bm, 3), v, 4));
    // These probes lie just outside the disc. Stored row 2 is picture row 3, byte 12 is column 3,
    // and byte 8 of stored row 3 is column 2 of picture row 2, at squared distance 8.
    EXPECT_EQ(0, bitmapRow(&bm, 2)[0]);
    EXPECT_EQ(0, bitmapRow(&bm, 5)[12]);
    EXPECT_EQ(0, bitmapRow(&bm, 3)[8]);
    bitmapFree(&bm);
    // Bilevel spans are bits: a long span stays inside its row.
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixBilevel, 1, 20, 3));
    const uint8_t white[1] = {1};
    bitmapFillRowSpan(&bm, -5, 1, 100, white);
    EXPECT_EQ(0, bitmapRow(&bm, 0)[2]);
    EXPECT_EQ(0xFF, bitmapRow(&bm, 1)[0]);
    // Columns 16 to 19 fill the upper four bits of the third byte; the padding bits below must
    // stay clear.
    EXPECT_EQ(0xF0, bitmapRow(&bm, 1)[2]);
    EXPECT_EQ(0, bitmapRow(&bm, 2)[0]);
    // The centre plus the radius exceeds 32 bits, so the span limits need wider arithmetic.
    bitmapFillDisc(&bm, INT32_MAX, 1, 5, white);  // far outside: nothing wraps in
    bitmapFree(&bm);
}

TEST(OpCommon, CompareBytes) {
    uint8_t a = 3, b = 200;
    // The exact values -1 and 1 are expected, not just a sign. Compared as signed bytes, 200 would
    // be -56 and sort before 3.
    EXPECT_EQ(-1, compareBytesAscending(&a, &b));
    EXPECT_EQ(1, compareBytesAscending(&b, &a));
    EXPECT_EQ(0, compareBytesAscending(&a, &a));
    uint8_t v[] = {9, 255, 0, 128, 7};
    std::qsort(v, 5, 1, compareBytesAscending);
    EXPECT_EQ(0, v[0]);
    EXPECT_EQ(255, v[4]);
}

}  // namespace
