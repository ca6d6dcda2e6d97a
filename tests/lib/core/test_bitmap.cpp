/*
 * Checks the bitmap allocators and their helpers directly, with no library start-up and no file to
 * load. The usual path is to allocate a BitmapRecord, read back its row length, type, palette or
 * pixels, and hand it to bitmapFree, which must also release what the test attached to it. The row
 * rule tested first, bytes per row rounded up to an alignment, gives the byte counts that the
 * later buffer scans rely on.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "lib/core/bitmap.h"
#include "lib/core/checked.h"

namespace {

// The alignment is in bytes. The type is what the caller asks for and expectType what the record
// stores; they differ for kPixAny3, kPixAny4 and kPixTrueColor, which settle on a concrete channel
// order.
struct RowCase {
    uint16_t type;
    int32_t width;
    int alignment;
    int32_t expectBytes;
    uint16_t expectType;
    uint16_t expectBpp;
};

TEST(Bitmap, RowRuleAndStoredType) {
    // Seventeen bilevel pixels need 3 bytes: alignment 1 keeps 3, alignment 4 gives 4. Five RGB
    // pixels need 15 and get 16, while alignment 0 adds nothing to the 6 bytes of two pixels.
    const RowCase cases[] = {
        {kPixBilevel, 17, 4, 4, kPixBilevel, 1}, {kPixBilevel, 17, 1, 3, kPixBilevel, 1},
        {kPixRgb, 5, 4, 16, kPixRgb, 3},         {kPixBgra, 5, 4, 20, kPixBgra, 4},
        {kPixAny3, 5, 1, 15, kPixRgb, 3},        {kPixAny4, 3, 4, 12, kPixRgba, 4},
        {kPixTrueColor, 2, 0, 6, kPixRgb, 3},    {kPixGrey, 3, 4, 4, kPixGrey, 1},
    };
    for (const RowCase& c : cases) {
        BitmapRecord bm;
        ASSERT_EQ(kImageOk, bitmapAllocate(&bm, c.type, c.alignment, c.width, 2)) << c.type;
        EXPECT_EQ(c.expectBytes, bm.bytesPerLine) << c.type << " w" << c.width;
        EXPECT_EQ(c.expectType, bm.pixelType);
        EXPECT_EQ(c.expectBpp, bm.bytesPerPixel);
        // Zero could not mean "no transparent colour", since it is a valid palette index.
        EXPECT_EQ(-1, bm.transparentIndex);
        bitmapFree(&bm);
    }
}

TEST(Bitmap, DeepAllocationDoublesRowAndPixel) {
    BitmapRecord bm;
    // Five pixels of three 16-bit components take 30 bytes, which alignment 4 raises to 32.
    ASSERT_EQ(kImageOk, bitmapAllocateDeep(&bm, kPixRgb, 4, 5, 3, 16));
    EXPECT_EQ(32, bm.bytesPerLine);
    EXPECT_EQ(6, bm.bytesPerPixel);
    EXPECT_EQ(16, bm.bitsPerComponent);
    bitmapFree(&bm);
}

TEST(Bitmap, PaletteAndColours) {
    BitmapRecord pal, grey, bi;
    ASSERT_EQ(kImageOk, bitmapAllocate(&pal, kPixPalette, 4, 4, 4));
    ASSERT_NE(nullptr, pal.palette);
    EXPECT_EQ(256, pal.colorsUsed);
    for (int i = 0; i < kPaletteBytes; ++i) ASSERT_EQ(0, pal.palette[i]);
    ASSERT_EQ(kImageOk, bitmapAllocate(&grey, kPixGrey, 4, 4, 4));
    EXPECT_EQ(nullptr, grey.palette);
    // Grey counts 256 levels without owning a palette, so colorsUsed must not be taken as a sign
    // that palette can be read.
    EXPECT_EQ(256, grey.colorsUsed);
    ASSERT_EQ(kImageOk, bitmapAllocate(&bi, kPixBilevel, 4, 4, 4));
    EXPECT_EQ(2, bi.colorsUsed);
    bitmapFree(&pal);
    bitmapFree(&grey);
    bitmapFree(&bi);
}

TEST(Bitmap, OversizedAndOverflowingSizesAreRefused) {
    BitmapRecord bm;
    // 2^31 pixels of four bytes overflow 32 bits and exceed the pixel cap.
    EXPECT_EQ(kImageNoMemory, bitmapAllocate(&bm, kPixRgba, 4, 100000, 100000));
    // With a height of 1 this aims at the limit on one side, not at the product of both.
    EXPECT_EQ(kImageNoMemory, bitmapAllocate(&bm, kPixGrey, 1, libraryLimits().maxSide + 1, 1));
    EXPECT_EQ(nullptr, bm.pixels);
    EXPECT_EQ(kImageNoMemory, bitmapAllocate(&bm, kPixRgb, 4, 0, 10));
    EXPECT_EQ(kImageNoMemory, bitmapAllocate(&bm, kPixRgb, 4, 10, -1));
    // The row itself still fits: 0x2aaaaaaa pixels of three bytes are 0x7ffffffe. Only multiplying
    // by the height leaves the 32-bit range.
    EXPECT_EQ(kImageNoMemory, bitmapInitForReader(&bm, kPixRgb, 0x7fffffff, 0x2aaaaaaa, 0x7fffffff, 1));
}

// A freed picture's buffer serves the next picture of its size; whoever asks
// for zeroed pixels still gets them, whichever allocator is used.
TEST(Bitmap, ReusedBuffersStillStartZero) {
    struct Case {
        uint16_t type;
        int32_t w, h;
    } cases[] = {{kPixRgb, 1000, 700}, {kPixGrey, 2048, 1024}, {kPixRgba, 600, 500}};
    for (const Case& c : cases) {
        BitmapRecord a{};
        ASSERT_EQ(kImageOk, bitmapAllocate(&a, c.type, 4, c.w, c.h));
        const size_t bytes = size_t(a.bytesPerLine) * size_t(a.height);
        // Dirties the buffer before it is freed; without this a reused buffer that nobody cleared
        // could pass the zero checks below.
        std::memset(a.pixels, 0xAB, bytes);
        const uint8_t* old = a.pixels;
        bitmapFree(&a);
        BitmapRecord b{}, r{}, l{};
        ASSERT_EQ(kImageOk, bitmapAllocate(&b, c.type, 4, c.w, c.h));
        EXPECT_EQ(old, b.pixels) << "the freed buffer is used again";
        for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(0, b.pixels[i]) << i;
        std::memset(b.pixels, 0xCD, bytes);
        bitmapFree(&b);
        ASSERT_EQ(kImageOk, bitmapInitForReader(&r, c.type, a.bytesPerLine, c.w, c.h, 1));
        for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(0, r.pixels[i]) << i;
        std::memset(r.pixels, 0xEF, bytes);
        bitmapFree(&r);
        BitmapRecord model{};
        // The one-pixel model only lends its type and layout; the new size comes from the
        // arguments, and its rows must be worked out for that width.
        ASSERT_EQ(kImageOk, bitmapAllocate(&model, c.type, 4, 1, 1));
        ASSERT_EQ(kImageOk, bitmapAllocateLayout(&l, &model, c.w, c.h));
        for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(0, l.pixels[i]) << i;
        bitmapFree(&l);
        bitmapFree(&model);
    }
}

TEST(Bitmap, ClipRectangle) {
    BitmapRecord bm;
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixGrey, 4, 100, 100));
    ImageRect out;
    // Columns -5 to 4 are asked for and 0 to 4 exist, so 5 of the 10 remain.
    ImageRect r1{-5, -5, 10, 10};
    EXPECT_EQ(kImageOk, bitmapClipRectangle(&bm, &r1, &out));
    EXPECT_EQ(0, out.x);
    EXPECT_EQ(5, out.width);
    EXPECT_EQ(5, out.height);
    ImageRect r2{100, 0, 10, 10};
    EXPECT_EQ(kImageBadParameter, bitmapClipRectangle(&bm, &r2, &out));
    EXPECT_EQ(0, out.width);
    EXPECT_EQ(kImageOk, bitmapClipRectangle(&bm, nullptr, &out));
    EXPECT_EQ(100, out.width);
    // Here x plus width is 0xffffffe0, which is negative as a signed 32-bit number, so a plain sum
    // would make the right edge look as if it lay inside.
    ImageRect r3{0x7ffffff0, 0, 0x7ffffff0, 5};
    EXPECT_EQ(kImageBadParameter, bitmapClipRectangle(&bm, &r3, &out));
    bitmapFree(&bm);
}

TEST(Bitmap, CopyAttributesAndBorrowedPixels) {
    BitmapRecord a;
    ASSERT_EQ(kImageOk, bitmapAllocate(&a, kPixRgb, 4, 3, 3));
    // The comment, the nodes and their data come from the C allocator because the record owns them
    // from here on; the test never frees them itself.
    a.comment = strdup("hello");
    a.xDpi = 300;
    a.flags = kBitmapBottomUp;
    auto* node = static_cast<MetadataBlock*>(std::calloc(1, sizeof(MetadataBlock)));
    node->kind = kMetaXmp;
    node->size = 3;
    node->data = static_cast<uint8_t*>(std::malloc(3));
    std::memcpy(node->data, "abc", 3);
    auto* empty = static_cast<MetadataBlock*>(std::calloc(1, sizeof(MetadataBlock)));
    empty->kind = kMetaIptc;
    node->next = empty;
    a.metadata = node;

    BitmapRecord b;
    ASSERT_EQ(kImageOk, bitmapAllocateLike(&b, kPixGrey, &a));
    EXPECT_STREQ("hello", b.comment);
    EXPECT_EQ(300, b.xDpi);
    EXPECT_EQ(kBitmapBottomUp, b.flags);
    ASSERT_NE(nullptr, b.metadata);
    EXPECT_EQ(nullptr, b.metadata->next);  // the data-less IPTC node is dropped
    EXPECT_EQ(0, std::memcmp(b.metadata->data, "abc", 3));

    uint8_t own[16];
    // Borrowed pixels must survive bitmapFree, here a stack array that no allocator may release.
    // The heap pixels go first, as overwriting the pointer would lose them.
    b.pixelsBorrowed = 1;
    std::free(b.pixels);
    b.pixels = own;
    bitmapFree(&b);
    EXPECT_EQ(nullptr, b.comment);
    EXPECT_EQ(nullptr, b.metadata);
    bitmapFree(&a);
    bitmapFree(&a);  // second free is harmless
}

TEST(Bitmap, BilevelToIndexedAndBitRows) {
    BitmapRecord bm;
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixBilevel, 1, 10, 1));
    // Pixel 0 is the top bit of its byte, so pixel 9 is 0x40 in byte 1. Pixel 3 is set and cleared
    // again, which must leave its neighbours alone.
    bitRowPut(bm.pixels, 0, 1);
    bitRowPut(bm.pixels, 9, 1);
    bitRowOr(bm.pixels, 3, 1);
    bitRowPut(bm.pixels, 3, 0);
    EXPECT_EQ(0x80, bm.pixels[0]);
    EXPECT_EQ(0x40, bm.pixels[1]);
    ASSERT_EQ(kImageOk, bitmapBilevelToIndexed(&bm));
    EXPECT_EQ(kPixPalette, bm.pixelType);
    // The type now says palette but none is attached; a caller has to supply the two colours.
    EXPECT_EQ(nullptr, bm.palette);
    const uint8_t expect[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(0, std::memcmp(expect, bm.pixels, 10));
    bitmapFree(&bm);
}

TEST(Bitmap, PaletteBits) {
    // Gives the smallest bit count that can index the colours, never below 1 or above 8: 4 colours
    // fit in 2 bits, 5 need 3.
    const int counts[][2] = {{2, 1}, {3, 2}, {4, 2}, {5, 3}, {16, 4}, {17, 5}, {256, 8}, {1000, 8}, {1, 1}};
    for (auto& c : counts) EXPECT_EQ(c[1], paletteBitsForColors(c[0])) << c[0];
}

}  // namespace
