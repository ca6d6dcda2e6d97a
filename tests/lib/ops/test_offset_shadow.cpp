/*
 * Checks the picture-shifting operation and the drop shadow on small synthetic bitmaps. Shifts are
 * compared with ImageMagick's roll or with source coordinates worked out pixel by pixel, while
 * shadows are probed at chosen pixels for size, placement and softness. Each test builds its own
 * source records, hands them to an operation that fills a zeroed destination record, and frees the
 * results before the record is used again. A null destination is passed for in-place runs and
 * where only a refusal is expected.
 */
#include "lib/ops/offset.h"
#include "lib/ops/shadow.h"
#include "tests/lib/ops/ops_test_util.h"

using namespace opstest;

namespace {

BitmapRecord typed(uint16_t type, int32_t w, int32_t h, unsigned seed) {
    BitmapRecord bm = makeRandom(type, w, h, seed);
    if (type == kPixGrey) bm.colorsUsed = 256;
    if (type == kPixPalette) {
        // The red ramp rises while the green one falls, so index 10 gives red 10 and green 245,
        // and the entries all differ.
        bm.colorsUsed = 256;
        for (int i = 0; i < 256; ++i) bm.palette[kPalRed + i] = uint8_t(i), bm.palette[kPalGreen + i] = uint8_t(255 - i);
    }
    return bm;
}

}  // namespace

TEST(Offset, WrapEqualsImageMagickRoll) {
    SKIP_WITHOUT_CONVERT();
    TempDir dir;
    BitmapRecord src = makeRandom(kPixRgb, 37, 23, 4);
    ASSERT_TRUE(oracle::writePnm(dir.file("in.ppm"), {37, 23, 3, pictureBytes(src)}));
    struct Shift {
        // The pair {36, -22} is one short of a full turn each way on a 37 by 23 picture, so it
        // must equal a shift by (-1, 1).
        int32_t dx, dy;
    } shifts[] = {{5, 3}, {-7, 11}, {36, -22}, {0, -4}};
    for (const Shift& s : shifts) {
        char roll[32];
        // Both signs are always printed, giving "+5+3" or "+0-4", because the roll geometry
        // separates its two numbers by their signs.
        std::snprintf(roll, sizeof roll, "%+d%+d", s.dx, s.dy);
        ASSERT_TRUE(oracle::run({kConvert, dir.file("in.ppm"), "-roll", roll, dir.file("out.ppm")}));
        oracle::Image im;
        ASSERT_TRUE(oracle::readPnm(dir.file("out.ppm"), &im));
        BitmapRecord out{};
        ASSERT_EQ(0, transformOffset(&src, &out, s.dx, s.dy, nullptr, kOffsetWrap));
        EXPECT_EQ(im.data, pictureBytes(out)) << roll;
        bitmapFree(&out);
    }
    bitmapFree(&src);
}

TEST(Offset, MethodsAcrossPixelTypes) {
    const uint8_t fill[4] = {9, 8, 7, 6};
    for (uint16_t type : {kPixGrey, kPixPalette, kPixRgb, kPixRgba, kPixArgb}) {
        BitmapRecord src = typed(type, 12, 9, 7);
        const int bpp = src.bytesPerPixel;
        // No move copies the image for every method.
        for (int32_t method : {0, 1, 2, 5}) {
            BitmapRecord out{};
            ASSERT_EQ(0, transformOffset(&src, &out, 0, 0, fill, method));
            EXPECT_EQ(storageBytes(src), storageBytes(out)) << type << " method " << method;
            bitmapFree(&out);
        }
        // A whole width wraps to the image; a colour frame otherwise; beyond is clamped.
        BitmapRecord wrapped{}, framed{};
        ASSERT_EQ(0, transformOffset(&src, &wrapped, 12, 0, fill, kOffsetWrap));
        EXPECT_EQ(storageBytes(src), storageBytes(wrapped));
        ASSERT_EQ(0, transformOffset(&src, &framed, 500, 0, fill, kOffsetColour));
        if (bpp > 1) {
            // A shift of 500 on a 12-pixel width leaves none of the image in view, so even the
            // last pixel holds the fill bytes.
            for (int k = 0; k < bpp; ++k) EXPECT_EQ(fill[k], at(framed, 11, 8, k));
        }
        // Repeat edges, dx 3, dy -2.
        BitmapRecord edges{};
        ASSERT_EQ(0, transformOffset(&src, &edges, 3, -2, fill, kOffsetRepeatEdges));
        const int alpha = pixelTypeAlphaByte(type);
        for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 12; ++x) {
                // Maps an output pixel back to its source: (5, 4) reads (2, 6), while (1, 8) lies
                // outside both ways and reads the corner pixel (0, 8).
                const int32_t sx = x < 3 ? 0 : x - 3, sy = y >= 7 ? 8 : y + 2;
                for (int k = 0; k < bpp; ++k) {
                    const bool corner = x < 3 && y >= 7;
                    // Where both axes run past the image the colour is still the nearest corner's,
                    // but alpha is expected to be opaque. Types without alpha have a negative
                    // alpha index, so k never matches it.
                    const int expected = corner && k == alpha ? 255 : at(src, sx, sy, k);
                    ASSERT_EQ(expected, at(edges, x, y, k)) << type << " at " << x << "," << y;
                }
            }
        bitmapFree(&wrapped);
        bitmapFree(&framed);
        bitmapFree(&edges);
        bitmapFree(&src);
    }
}

TEST(Offset, BilevelAndThreads) {
    BitmapRecord bits = make(kPixBilevel, 19, 5);
    for (int32_t y = 0; y < 5; ++y) bitRowPut(bitmapRow(&bits, y), 2, 1);
    BitmapRecord out{};
    ASSERT_EQ(0, transformOffset(&bits, &out, 16, 0, nullptr, kOffsetWrap));
    // Bit 2 moves to 2 + 16 = 18, the last column of a 19-pixel row. Column 2 is refilled from
    // column 2 - 16 + 19 = 5, which is clear; the width is no multiple of 8, so wrapped bits
    // change their position within a byte.
    EXPECT_EQ(1, bitRowGet(bitmapRow(&out, 3), 18));
    EXPECT_EQ(0, bitRowGet(bitmapRow(&out, 3), 2));
    bitmapFree(&out);
    bitmapFree(&bits);
    BitmapRecord src = makeRandom(kPixRgba, 300, 240, 2);
    expectThreadIndependent(src, [](BitmapRecord* b) { return transformOffset(b, nullptr, -70, 33, nullptr, 1); });
    bitmapFree(&src);
}

TEST(DropShadow, GeometryAndFringe) {
    BitmapRecord src = make(kPixRgb, 100, 100);
    // An all-black picture keeps image, grey shadow and white paper apart by the value of a single
    // channel.
    std::memset(src.pixels, 0, size_t(src.bytesPerLine) * 100);
    BitmapRecord out{};
    ASSERT_EQ(0, effectDrops(&src, &out, nullptr, 4, 2, 0));
    // Parameters 4 and 2 add 24 pixels to each dimension.
    ASSERT_EQ(124, out.width);
    ASSERT_EQ(124, out.height);
    // The image sits at (12, 12); the shadow reaches (121, 121), paper beyond.
    EXPECT_EQ(0, at(out, 12, 12, 0));
    EXPECT_EQ(0, at(out, 111, 111, 0));
    EXPECT_EQ(255, at(out, 123, 123, 0));
    EXPECT_EQ(255, at(out, 2, 2, 0));
    // The image ends at column 111, so column 114 is the third one beyond it and can only be dark
    // because of the shadow.
    EXPECT_LT(at(out, 114, 60, 0), 200);  // grey fringe right of the image
    EXPECT_LT(at(out, 60, 114, 0), 200);
    EXPECT_LT(at(out, 114, 60, 0), at(out, 8, 60, 0));  // narrower on the left
    // The mask fades outward: the fringe lightens toward the paper.
    EXPECT_LE(at(out, 113, 60, 0), at(out, 118, 60, 0));
    bitmapFree(&out);
    // Shrink keeps the size; nothing soft and no offset gives the image back.
    BitmapRecord shrunk{}, plain{};
    ASSERT_EQ(0, effectDrops(&src, &shrunk, nullptr, 4, 2, 1));
    EXPECT_EQ(100, shrunk.width);
    EXPECT_EQ(100, shrunk.height);
    ASSERT_EQ(0, effectDrops(&src, &plain, nullptr, 0, 0, 0));
    EXPECT_EQ(storageBytes(src), storageBytes(plain));
    bitmapFree(&shrunk);
    bitmapFree(&plain);
    bitmapFree(&src);
}

TEST(DropShadow, PixelTypesSmallImagesAndParameters) {
    for (uint16_t type : {kPixGrey, kPixPalette, kPixRgba, kPixArgb}) {
        BitmapRecord src = typed(type, 70, 66, 3);
        BitmapRecord out{};
        ASSERT_EQ(0, effectDropShadow(&src, &out, nullptr, 3, 4, 0, kShadowUpLeft)) << type;
        EXPECT_EQ(70 + 23, out.width);
        const int alpha = pixelTypeAlphaByte(type);
        if (alpha >= 0) {
            // With the shadow cast up-left, the area near the origin is no longer bare paper, so
            // its alpha has to be opaque.
            EXPECT_EQ(255, at(out, 2, 2, alpha));  // shadow pixel up-left
        }
        if (type == kPixPalette) {
            EXPECT_EQ(0, std::memcmp(src.palette, out.palette, kPaletteBytes));
        }
        bitmapFree(&out);
        bitmapFree(&src);
    }
    BitmapRecord narrow = makeRandom(kPixRgb, 63, 200, 1), copy{};
    ASSERT_EQ(0, effectDrops(&narrow, &copy, nullptr, 4, 2, 0));
    // A picture 63 pixels wide succeeds as a plain copy despite its 200 rows, whereas the 70 by 66
    // pictures above did get a shadow.
    EXPECT_EQ(storageBytes(narrow), storageBytes(copy));
    bitmapFree(&copy);
    // The same narrow picture is refused here, so parameters are judged before the small-picture
    // shortcut applies.
    EXPECT_EQ(kImageBadParameter, effectDrops(&narrow, nullptr, nullptr, -1, 2, 0));
    EXPECT_EQ(kImageBadParameter, effectDrops(&narrow, nullptr, nullptr, 4, -2, 0));
    bitmapFree(&narrow);
    BitmapRecord bits = make(kPixBilevel, 80, 80), deep{};
    EXPECT_EQ(kImageUnsupportedType, effectDrops(&bits, nullptr, nullptr, 4, 2, 0));
    ASSERT_EQ(0, bitmapAllocateDeep(&deep, kPixRgb16, 4, 80, 80, 16));
    EXPECT_EQ(kImageUnsupportedType, effectDrops(&deep, nullptr, nullptr, 4, 2, 0));
    BitmapRecord big = make(kPixRgb, 100, 100);
    EXPECT_EQ(kImageBadParameter, effectDrops(&big, nullptr, nullptr, 16, 40, 1));  // nothing would be left
    bitmapFree(&big);
    bitmapFree(&deep);
    bitmapFree(&bits);
}
