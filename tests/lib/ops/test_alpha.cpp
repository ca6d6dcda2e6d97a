/*
 * Checks flattening onto a background and plain removal of alpha on tiny pictures whose results
 * are worked out by hand and compared byte for byte. The main inputs are built from literal
 * pixels, then passed either with a separate output record or with null to change the input
 * itself. Type and bytes are checked after the call, and the test frees the records it filled.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "lib/ops/alpha.h"
#include "ops_fixtures.h"

namespace {

// With a single row the pixels can be copied as one block, without regard to row padding. The
// caller owns the returned record and must free it.
BitmapRecord onePixelRow(uint16_t type, const uint8_t* pixels, int count) {
    BitmapRecord bm;
    bitmapAllocate(&bm, type, 4, count, 1);
    std::memcpy(bm.pixels, pixels, size_t(count) * bm.bytesPerPixel);
    return bm;
}

TEST(Alpha, FlattenByLayout) {
    const uint8_t redBg[3] = {255, 0, 0}, blackBg[3] = {0, 0, 0};
    const struct {
        uint16_t type;
        uint8_t pixels[12];  // three pixels: transparent, opaque, half
        const uint8_t* bg;
        uint16_t outType;
        uint8_t expect[9];
    } cases[] = {
        // RGBA: r g b a -> RGB
        {kPixRgba, {9, 9, 9, 0, 10, 20, 30, 255, 255, 255, 255, 128}, blackBg, kPixRgb, {0, 0, 0, 10, 20, 30, 128, 128, 128}},
        // BGRA: b g r a -> BGR; a transparent pixel shows the red background
        {kPixBgra, {9, 9, 9, 0, 30, 20, 10, 255, 0, 0, 0, 0}, redBg, kPixBgr, {0, 0, 255, 30, 20, 10, 0, 0, 255}},
        // ARGB: a r g b -> BGR
        {kPixArgb, {0, 9, 9, 9, 255, 10, 20, 30, 128, 255, 0, 0}, blackBg, kPixBgr, {0, 0, 0, 30, 20, 10, 0, 0, 128}},
        // ABGR: a b g r -> BGR
        {kPixAbgr, {0, 9, 9, 9, 255, 30, 20, 10, 255, 1, 2, 3}, redBg, kPixBgr, {0, 0, 255, 30, 20, 10, 1, 2, 3}},
    };
    // White at alpha 128 over black gives 255 x 128 / 255 = 128 in each colour; ARGB red at the
    // same alpha ends as 0, 0, 128 in BGR order.
    for (const auto& c : cases) {
        BitmapRecord bm = onePixelRow(c.type, c.pixels, 3), out;
        bm.xDpi = 150;
        std::memset(&out, 0, sizeof out);
        ASSERT_EQ(kImageOk, alphaFlatten(&bm, &out, c.bg));
        EXPECT_EQ(c.outType, out.pixelType);
        EXPECT_EQ(150, out.xDpi);
        EXPECT_EQ(0, std::memcmp(out.pixels, c.expect, 9)) << c.type;
        bitmapFree(&out);
        bitmapFree(&bm);
    }
    BitmapRecord rgb = fixtures::patterned(kPixRgb, 2, 2), cmyk = fixtures::patterned(kPixCmyk, 2, 2);
    // A type without alpha and a type that is not handled give different codes, and the refused
    // CMYK picture must keep its type.
    EXPECT_EQ(kImageBadParameter, alphaFlatten(&rgb, nullptr, blackBg));
    EXPECT_EQ(kImageUnsupportedType, alphaFlatten(&cmyk, nullptr, blackBg));
    EXPECT_EQ(kPixCmyk, cmyk.pixelType);
    bitmapFree(&rgb);
    bitmapFree(&cmyk);
}

TEST(Alpha, RemoveKeepsColours) {
    const uint8_t px[8] = {1, 2, 3, 0, 4, 5, 6, 255};
    BitmapRecord bm = onePixelRow(kPixBgra, px, 2);
    ASSERT_EQ(kImageOk, alphaRemove(&bm, nullptr));
    EXPECT_EQ(kPixBgr, bm.pixelType);
    EXPECT_EQ(0, std::memcmp(bm.pixels, "\x01\x02\x03\x04\x05\x06", 6));
    bitmapFree(&bm);
    // A palette image with a transparent index: RGB with the entry's colour.
    BitmapRecord pal;
    ASSERT_EQ(kImageOk, bitmapAllocate(&pal, kPixPalette, 4, 2, 1));
    pal.colorsUsed = 2;
    pal.transparentIndex = 1;
    pal.palette[kPalRed + 1] = 7, pal.palette[kPalGreen + 1] = 8, pal.palette[kPalBlue + 1] = 9;
    // Only the first pixel gets the transparent index 1, so only its three bytes are compared
    // below.
    pal.pixels[0] = 1;
    BitmapRecord out;
    std::memset(&out, 0, sizeof out);
    ASSERT_EQ(kImageOk, alphaRemove(&pal, &out));
    EXPECT_EQ(kPixRgb, out.pixelType);
    EXPECT_EQ(0, std::memcmp(out.pixels, "\x07\x08\x09", 3));
    EXPECT_EQ(kPixPalette, pal.pixelType);
    bitmapFree(&out);
    ASSERT_EQ(kImageOk, alphaRemove(&pal, nullptr));
    EXPECT_EQ(kPixRgb, pal.pixelType);
    bitmapFree(&pal);
    BitmapRecord plain = fixtures::patterned(kPixPalette, 2, 2);
    EXPECT_EQ(kImageBadParameter, alphaRemove(&plain, nullptr));
    bitmapFree(&plain);
}

}  // namespace
