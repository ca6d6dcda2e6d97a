/*
 * Checks how one colour is written over a whole bitmap and how a single pixel is read back as red,
 * green, blue, alpha, across channel orders, palettes, single bits and 16-bit samples. Each test
 * builds a tiny bitmap, fills it or sets bytes in it, compares and frees it. Fills are judged by
 * the raw bytes and not through the read functions, so one channel order wrong on both sides would
 * still show.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "lib/ops/pixel.h"
#include "ops_fixtures.h"

namespace {

TEST(PixelFill, ByType) {
    const uint8_t colour[4] = {10, 20, 30, 40};
    // The grey value is weighted, not averaged: 0.299 * 10 + 0.587 * 20 + 0.114 * 30 = 18.15 gives
    // 18, where the plain mean would give 20.
    const struct { uint16_t type; uint8_t expect[4]; } cases[] = {
        {kPixRgb, {10, 20, 30}},      {kPixBgr, {30, 20, 10}},      {kPixRgba, {10, 20, 30, 40}},
        {kPixBgra, {30, 20, 10, 40}}, {kPixAbgr, {40, 30, 20, 10}}, {kPixArgb, {40, 10, 20, 30}},
        {kPixGrey, {18}},
    };
    for (const auto& c : cases) {
        BitmapRecord bm;
        // Rows wider than the pixels: multi-byte fills leave the padding alone.
        ASSERT_EQ(kImageOk, bitmapAllocate(&bm, c.type, 16, 3, 2));
        std::memset(bm.pixels, 0xEE, size_t(bm.bytesPerLine) * 2);
        bitmapFillColor(&bm, colour);
        for (int32_t y = 0; y < 2; ++y) {
            for (int32_t x = 0; x < 3; ++x)
                EXPECT_EQ(0, std::memcmp(bitmapRow(&bm, y) + x * bm.bytesPerPixel, c.expect, bm.bytesPerPixel)) << c.type;
            // Three pixels take 9 or 12 bytes of a 16-byte row, so its last byte is padding.
            // One-byte types are left out: their padding may change.
            if (bm.bytesPerPixel > 1) {
                EXPECT_EQ(0xEE, bitmapRow(&bm, y)[bm.bytesPerLine - 1]) << c.type;
            }
        }
        bitmapFree(&bm);
    }
    BitmapRecord bits;
    ASSERT_EQ(kImageOk, bitmapAllocate(&bits, kPixBilevel, 4, 5, 2));
    bitmapFillColor(&bits, colour);
    // Five pixels need one byte of each 4-byte row, so byte 7 is padding at the end of the second
    // row, and a bilevel fill covers it too. A colour as dark as grey 18 still sets the bits.
    EXPECT_EQ(0xFF, bits.pixels[7]);
    bitmapFree(&bits);
    // Deep samples are widened rather than cut to the colour's four bytes.
    BitmapRecord deep;
    ASSERT_EQ(kImageOk, bitmapAllocateDeep(&deep, kPixRgb, 4, 2, 1, 16));
    bitmapFillColor(&deep, colour);
    // Both bytes of a sample repeat the value: 10 * 257 = 0x0A0A, so 255 would reach 65535.
    const uint16_t wide[6] = {0x0A0A, 0x1414, 0x1E1E, 0x0A0A, 0x1414, 0x1E1E};
    EXPECT_EQ(0, std::memcmp(deep.pixels, wide, 12));
    bitmapFree(&deep);
}

TEST(PixelFill, PaletteNearestLowestIndexOnTie) {
    BitmapRecord bm;
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixPalette, 4, 4, 4));
    bm.colorsUsed = 6;
    for (int i = 0; i < 6; ++i) bm.palette[kPalRed + i] = bm.palette[kPalGreen + i] = bm.palette[kPalBlue + i] = uint8_t(i * 40);
    // Entries 2 and 4 both become (200, 80, 80).
    bm.palette[kPalRed + 2] = bm.palette[kPalRed + 4] = 200;
    bm.palette[kPalGreen + 4] = 80;
    bm.palette[kPalBlue + 4] = 80;
    const uint8_t colour[4] = {200, 80, 80, 0};
    bitmapFillColor(&bm, colour);
    EXPECT_EQ(2, bm.pixels[0]);
    EXPECT_EQ(2, bm.pixels[15]);
    bitmapFree(&bm);
}

TEST(PixelRead, FlagsTypesAndBounds) {
    BitmapRecord bm = fixtures::patterned(kPixArgb, 4, 3);
    uint8_t rgba[4];
    EXPECT_EQ(kImageBadParameter, pixelGetRgbaAt(&bm, 4, 0, rgba));
    EXPECT_EQ(kImageBadParameter, pixelGetRgbaAt(&bm, 0, -1, rgba));
    ASSERT_EQ(kImageOk, pixelGetRgbaAt(&bm, 1, 2, rgba));
    const uint8_t* p = bitmapRow(&bm, 2) + 4;
    EXPECT_EQ(p[1], rgba[0]);
    EXPECT_EQ(p[2], rgba[1]);
    EXPECT_EQ(p[3], rgba[2]);
    EXPECT_EQ(p[0], rgba[3]);
    // With both flags, (0, 0) is stored row 2, column 3, whose pixel starts at byte 12; red
    // follows the alpha byte.
    bm.flags = kBitmapBottomUp | kBitmapMirrored;
    ASSERT_EQ(kImageOk, pixelGetRgbaAt(&bm, 0, 0, rgba));
    EXPECT_EQ(bitmapRow(&bm, 2)[12 + 1], rgba[0]);
    bitmapFree(&bm);

    BitmapRecord pal;
    ASSERT_EQ(kImageOk, bitmapAllocate(&pal, kPixPalette, 4, 2, 1));
    pal.palette[kPalRed + 5] = 1;
    pal.palette[kPalGreen + 5] = 2;
    pal.palette[kPalBlue + 5] = 3;
    pal.pixels[1] = 5;
    ASSERT_EQ(kImageOk, pixelGetRgbaAt(&pal, 1, 0, rgba));
    EXPECT_EQ(0, std::memcmp(rgba, "\x01\x02\x03\x00", 4));
    bitmapFree(&pal);

    BitmapRecord bits;
    ASSERT_EQ(kImageOk, bitmapAllocate(&bits, kPixBilevel, 4, 9, 1));
    // Pixel 8 is the first one in the second byte of the row.
    bitRowPut(bits.pixels, 8, 1);
    ASSERT_EQ(kImageOk, pixelGetRgbaAt(&bits, 8, 0, rgba));
    EXPECT_EQ(0, std::memcmp(rgba, "\xFF\xFF\xFF\x00", 4));
    bitmapFree(&bits);

    BitmapRecord deep;
    ASSERT_EQ(kImageOk, bitmapAllocateDeep(&deep, kPixRgb, 4, 1, 1, 16));
    // The last sample tells rounding from dropping the low byte: 255 / 257 = 0.99 rounds to 1,
    // while the high byte is 0.
    const uint16_t samples[3] = {0x1234, 0xABCD, 0x00FF};
    std::memcpy(deep.pixels, samples, 6);
    ASSERT_EQ(kImageOk, bitmapPixelToRgba(&deep, deep.pixels, rgba));
    EXPECT_EQ(0, std::memcmp(rgba, "\x12\xAB\x01\x00", 4));  // round(v / 257)
    bitmapFree(&deep);
}

}  // namespace
