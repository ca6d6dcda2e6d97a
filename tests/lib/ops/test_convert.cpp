/*
 * Checks convertBitmapType, which turns a bitmap of one type into black and white, fewer greys, a
 * palette or a true-colour order, with or without dithering. Each test makes a source, converts it
 * into a zeroed record or, with a null destination, in place, and then reads pixels, palette and
 * header fields. The records are plain structs, so each test frees every bitmap it made or
 * received. The first tests pin exact values, later ones tone, transparency, profiles and deep
 * samples, and one runs through all combinations. The last compares black and white output with
 * the netpbm tools through temporary files and is skipped without them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib/ops/convert.h"
#include "lib/ops/opcommon.h"
#include "ops_fixtures.h"
#include "pnm_oracle.h"

using fixtures::filledGrey;
using fixtures::patterned;

namespace {

// A zeroed record holds no pixels, palette or metadata, so it can serve as a destination; after a
// successful conversion the caller frees it with bitmapFree.
BitmapRecord empty() {
    BitmapRecord bm;
    std::memset(&bm, 0, sizeof bm);
    return bm;
}

// A 256-wide grey ramp, one row per value of y.
BitmapRecord greyRamp(int32_t h) {
    // Column x holds the value x, so in a converted one-byte picture pixels[v] is directly what
    // became of v. The record is returned by value and its buffers then belong to the caller.
    BitmapRecord bm;
    bitmapAllocate(&bm, kPixGrey, 4, 256, h);
    for (int32_t y = 0; y < h; ++y)
        for (int x = 0; x < 256; ++x) bitmapRow(&bm, y)[x] = uint8_t(x);
    return bm;
}

MetadataBlock* iccBlock() {
    // Zeroed memory leaves the fields not set below at zero. The three data bytes are no real
    // profile; the tests only look at whether the block is kept. Whoever calls this hands the
    // block to a bitmap.
    MetadataBlock* b = static_cast<MetadataBlock*>(std::calloc(1, sizeof(MetadataBlock)));
    b->kind = kMetaIcc;
    b->size = 3;
    b->data = static_cast<uint8_t*>(std::malloc(3));
    std::memcpy(b->data, "icc", 3);
    return b;
}

TEST(Convert, ThresholdMatrices) {
    const uint8_t firstRow[16] = {1, 128, 32, 160, 8, 136, 40, 168, 2, 130, 34, 162, 10, 138, 42, 170};
    EXPECT_EQ(0, std::memcmp(kBayer16[0], firstRow, 16));
    // The 256 cells hold 1 twice and 2 to 255 once each, which adds up to 256, so no cell can be 0
    // and seen[0] needs no check of its own.
    int ones = 0, seen[256] = {0};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ++seen[kBayer16[y][x]], ones += kBayer16[y][x] == 1;
    EXPECT_EQ(2, ones);  // the raised 0 and the original 1
    for (int v = 2; v < 256; ++v) EXPECT_EQ(1, seen[v]) << v;
}

TEST(Convert, GreyLevelsPlainRequantisation) {
    BitmapRecord bm = greyRamp(1), out = empty();
    ASSERT_EQ(kImageOk, convertBitmapType(&bm, &out, kTargetGrey4, kDitherNone));
    EXPECT_EQ(kPixGrey, out.pixelType);
    // The pixels now hold level numbers from 0 to 3, not greys, and colorsUsed is what tells a
    // reader how to scale them.
    EXPECT_EQ(4, out.colorsUsed);
    // Each value takes the nearest level (0, 85, 170, 255).
    const struct { int from, to, level; } bands[] = {{0, 42, 0}, {43, 127, 1}, {128, 212, 2}, {213, 255, 3}};
    // The cuts lie halfway between levels: 42 is nearer to 0 and 43 nearer to 85, 127 nearer to 85
    // and 128 nearer to 170.
    for (const auto& b : bands)
        for (int v = b.from; v <= b.to; ++v) ASSERT_EQ(b.level, out.pixels[v]) << v;
    // Reading those 4 levels back to 256 goes through the ramp.
    BitmapRecord back = empty();
    ASSERT_EQ(kImageOk, convertBitmapType(&out, &back, kTargetRgb, kDitherNone));
    // The value 100 became level 1, and 1 * 255 / 3 = 85. The index is tripled because the result
    // has three bytes per pixel.
    EXPECT_EQ(85, back.pixels[3 * 100]);
    EXPECT_EQ(255, back.pixels[3 * 255]);
    bitmapFree(&back);
    bitmapFree(&out);
    bitmapFree(&bm);
}

// Mean of the grey a converted picture shows, read back through its levels
// or palette.
double meanGrey(BitmapRecord* bm) {
    // Converting to RGB first turns level numbers and palette indexes into the greys they stand
    // for; averaging the raw pixel bytes would say nothing about the tone. Only the green byte is
    // summed, and the source stays as it was.
    BitmapRecord rgb = empty();
    EXPECT_EQ(kImageOk, convertBitmapType(bm, &rgb, kTargetRgb, kDitherNone));
    double sum = 0;
    for (int32_t y = 0; y < rgb.height; ++y)
        for (int32_t x = 0; x < rgb.width; ++x) sum += bitmapRow(&rgb, y)[3 * x + 1];
    const double mean = sum / (double(rgb.width) * rgb.height);
    bitmapFree(&rgb);
    return mean;
}

// Fewer greys or colours keep the tone of the picture, plainly, ordered or
// diffused, from a grey or a colour source: a flat field comes out with its
// own mean (the levels around it mixed where it falls between them).
TEST(Convert, ReducedPicturesKeepTheirTone) {
    // Target codes rise by one per size: 4, 8, 16 greys and 8, 16, 32, 64 colours. Inserting a
    // code between them would shift these two.
    constexpr uint16_t kTargetGrey16 = kTargetGrey4 + 2, kTargetPalette64 = kTargetPalette8 + 3;
    // Without dithering a flat field lands on one level and may be off by half a step: 85 / 2 =
    // 42.5 for 4 greys, 17 / 2 = 8.5 for 16. Dithering mixes neighbouring levels, so its
    // tolerances are much tighter.
    const struct {
        uint16_t target;
        uint16_t dither;
        double tolerance;
    } roads[] = {
        {kTargetGrey4, kDitherNone, 42.6},  // half a step of 85
        {kTargetGrey16, kDitherNone, 8.6},
        {kTargetGrey4, kDitherOrdered, 2.5},
        {kTargetGrey16, kDitherOrdered, 1.0},
        {kTargetGrey4, kDitherFloydSteinberg, 2.5},
        {kTargetGrey16, kDitherFloydSteinberg, 1.0},
        {kTargetPalette8, kDitherOrdered, 4.5},
        {kTargetPalette64, kDitherOrdered, 2.5},
    };
    for (uint16_t sourceType : {uint16_t(kPixGrey), uint16_t(kPixRgb)})
        for (int v : {20, 60, 100, 128, 150, 200, 240}) {
            for (const auto& road : roads) {
                BitmapRecord bm;
                ASSERT_EQ(kImageOk, bitmapAllocate(&bm, sourceType, 4, 64, 64));
                // Setting every byte, padding included, gives a flat grey for the colour source as
                // well, since its three channels become equal.
                std::memset(bm.pixels, v, size_t(bm.bytesPerLine) * bm.height);
                // The conversion replaces the source, so the bitmap has to be built again for each
                // road.
                ASSERT_EQ(kImageOk, convertBitmapType(&bm, nullptr, road.target, road.dither));
                EXPECT_NEAR(v, meanGrey(&bm), road.tolerance)
                    << "value " << v << " target " << road.target << " dither " << road.dither << " from " << sourceType;
                bitmapFree(&bm);
            }
        }
}

TEST(Convert, BlackAndWhite) {
    // Sixteen rows take the ramp through every row of a 16 x 16 threshold matrix; a single row
    // would test only one.
    BitmapRecord bm = greyRamp(16), out = empty();
    ASSERT_EQ(kImageOk, convertBitmapType(&bm, &out, kTargetBilevel, kDitherNone));
    EXPECT_EQ(kPixBilevel, out.pixelType);
    EXPECT_EQ(2, out.colorsUsed);
    // The plain cut lies between 126 and 127, so 127 is already white. The comparison with netpbm
    // further down relies on this same cut.
    EXPECT_EQ(0, bitRowGet(out.pixels, 126));
    EXPECT_EQ(1, bitRowGet(out.pixels, 127));
    bitmapFree(&out);
    // Ordered and halftone: 0 always black, 255 always white.
    for (uint16_t mode : {uint16_t(kDitherOrdered), uint16_t(kDitherHalftone45), uint16_t(kDitherHalftone90), uint16_t(9)}) {
        // Each mode gets an emptied record, because the previous result has been freed and its
        // pointers are stale. Mode 9 stands for a number without a name here: it must keep black
        // and white intact too.
        out = empty();
        ASSERT_EQ(kImageOk, convertBitmapType(&bm, &out, kTargetBilevel, mode));
        for (int32_t y = 0; y < 16; ++y) {
            ASSERT_EQ(0, bitRowGet(bitmapRow(&out, y), 0)) << mode;
            ASSERT_EQ(1, bitRowGet(bitmapRow(&out, y), 255)) << mode;
        }
        bitmapFree(&out);
    }
    bitmapFree(&bm);
    // Error diffusion on flat fields.
    const struct { uint8_t v; int firstBit; int whiteCount; } flats[] = {{255, 1, 64}, {0, 0, 0}, {128, 1, -1}};
    // A whiteCount of -1 asks for about half the pixels: 64 * 128 / 255 is about 32, give or take
    // 4. Black and white fields must come out without a single stray pixel.
    for (const auto& f : flats) {
        BitmapRecord flat = filledGrey(8, 8, f.v);
        ASSERT_EQ(kImageOk, convertBitmapType(&flat, nullptr, kTargetBilevel, kDitherFloydSteinberg));
        // The first pixel has not received any error yet, so it shows the bare cut: 128 lies above
        // it and turns white.
        EXPECT_EQ(f.firstBit, bitRowGet(flat.pixels, 0));
        int white = 0;
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x) white += bitRowGet(bitmapRow(&flat, y), x);
        if (f.whiteCount >= 0) {
            EXPECT_EQ(f.whiteCount, white) << int(f.v);
        } else {
            EXPECT_NEAR(32, white, 4);
        }
        bitmapFree(&flat);
    }
}

TEST(Convert, ColourErrorDiffusionSpreadsTheLuminance) {
    // Two dark colours, luminance 51 and 15 (mean 33): about an eighth of
    // the pixels turn white, as a grey picture of those levels would.
    BitmapRecord bm;
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixRgb, 4, 32, 32));
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x) {
            // The pixels alternate like a chessboard between (100, 20, 90) and (10, 20, 5).
            // Diffusing the separate channels instead of the luminance would give another share of
            // white.
            uint8_t* p = bitmapRow(&bm, y) + 3 * x;
            p[0] = (x + y) & 1 ? 100 : 10;
            p[1] = 20;
            p[2] = (x + y) & 1 ? 90 : 5;
        }
    // The palette copy has to be made before the loop, which converts bm in place and so destroys
    // the colours. With only two colours, the palette can hold both.
    BitmapRecord pal = empty();
    ASSERT_EQ(kImageOk, convertBitmapType(&bm, &pal, kTargetPalette256, kDitherNone));
    for (BitmapRecord* src : {&bm, &pal}) {
        ASSERT_EQ(kImageOk, convertBitmapType(src, nullptr, kTargetBilevel, kDitherFloydSteinberg));
        EXPECT_EQ(kPixBilevel, src->pixelType);
        int white = 0;
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 32; ++x) white += bitRowGet(bitmapRow(src, y), x);
        // 1024 * 33 / 255 is 132 white pixels in whole numbers. The tolerance of 16 covers error
        // that runs off the edges, and both sources have to reach the same share.
        EXPECT_NEAR(1024 * 33 / 255, white, 16);
    }
    bitmapFree(&pal);
    bitmapFree(&bm);
}

TEST(Convert, OrderedPaletteUsesTheCube) {
    BitmapRecord bm = patterned(kPixRgb, 40, 30), out = empty();
    ASSERT_EQ(kImageOk, convertBitmapType(&bm, &out, 16 /* 128 colours */, kDitherOrdered));
    EXPECT_EQ(kPixPalette, out.pixelType);
    // The cube has 8 * 8 * 4 = 256 entries, so a target of 128 colours reports 256 with ordered
    // dithering. Code that sizes things by the target's nominal count would be too small here.
    EXPECT_EQ(256, out.colorsUsed);
    EXPECT_EQ(-1, out.transparentIndex);
    // Entry (r * 8 + g) * 4 + b of the 8 x 8 x 4 cube.
    const int i = (3 * 8 + 5) * 4 + 2;
    // The entry is (3 * 8 + 5) * 4 + 2 = 118, with red 109, green 182 and blue 170 in whole-number
    // division. Blue has only four steps, hence the divisor 3.
    EXPECT_EQ(3 * 255 / 7, out.palette[kPalRed + i]);
    EXPECT_EQ(5 * 255 / 7, out.palette[kPalGreen + i]);
    EXPECT_EQ(2 * 255 / 3, out.palette[kPalBlue + i]);
    bitmapFree(&out);
    // 216 colours: the 6 x 6 x 6 cube; white maps to the last entry.
    BitmapRecord white;
    ASSERT_EQ(kImageOk, bitmapAllocate(&white, kPixRgb, 4, 5, 5));
    std::memset(white.pixels, 255, size_t(white.bytesPerLine) * 5);
    ASSERT_EQ(kImageOk, convertBitmapType(&white, nullptr, 17, kDitherOrdered));
    // White has step 5 on all three axes, so its index is (5 * 6 + 5) * 6 + 5 = 215. Here the
    // reported count equals the target's.
    EXPECT_EQ(216, white.colorsUsed);
    EXPECT_EQ(215, white.pixels[0]);
    bitmapFree(&white);
    bitmapFree(&bm);
}

TEST(Convert, PaletteTransparencyByTarget) {
    BitmapRecord pal;
    ASSERT_EQ(kImageOk, bitmapAllocate(&pal, kPixPalette, 4, 2, 1));
    pal.colorsUsed = 2;
    pal.transparentIndex = 1;
    pal.palette[kPalRed + 1] = 10, pal.palette[kPalGreen + 1] = 20, pal.palette[kPalBlue + 1] = 30;
    // The second pixel shows the transparent entry and is the one compared below.
    pal.pixels[1] = 1;
    // A transparent pixel turns white in RGB but keeps its colour in BGR. RGBA, BGRA and ARGB keep
    // the colour and get alpha 0, while ABGR keeps it and stays opaque at 255. The differences are
    // deliberate expectations, so a common rule for all orders would fail here.
    const struct { uint16_t target; uint8_t expect[4]; } cases[] = {
        {kTargetRgb, {255, 255, 255}},
        {kTargetBgr, {30, 20, 10}},
        {kTargetRgba, {10, 20, 30, 0}},
        {kTargetBgra, {30, 20, 10, 0}},
        {kTargetArgb, {0, 10, 20, 30}},
        {kTargetAbgr, {255, 30, 20, 10}},
    };
    for (const auto& c : cases) {
        BitmapRecord out = empty();
        ASSERT_EQ(kImageOk, convertBitmapType(&pal, &out, c.target, kDitherNone));
        // The comparison starts one pixel in and runs over three or four bytes, so the unused
        // fourth value of the three-byte rows is not looked at.
        EXPECT_EQ(0, std::memcmp(out.pixels + out.bytesPerPixel, c.expect, out.bytesPerPixel)) << c.target;
        bitmapFree(&out);
    }
    bitmapFree(&pal);
}

TEST(Convert, TrueColourOrdersAndBadTarget) {
    BitmapRecord argb = patterned(kPixArgb, 3, 2);
    const uint8_t* p = argb.pixels;  // a, r, g, b
    BitmapRecord out = empty();
    ASSERT_EQ(kImageOk, convertBitmapType(&argb, &out, kTargetBgra, kDitherNone));
    // The source bytes are a, r, g, b and the target wants b, g, r, a, which is the exact reverse.
    const uint8_t expect[4] = {p[3], p[2], p[1], p[0]};
    EXPECT_EQ(0, std::memcmp(out.pixels, expect, 4));
    bitmapFree(&out);
    out = empty();
    ASSERT_EQ(kImageOk, convertBitmapType(&argb, &out, kTargetRgb, kDitherNone));
    // Dropping alpha from ARGB means taking the three bytes after the first; copying from byte 0
    // would shift the colours.
    EXPECT_EQ(0, std::memcmp(out.pixels, p + 1, 3));
    bitmapFree(&out);
    // Codes 10 and 11 fall in the gap between the grey targets, 2 to 9, and the palette targets,
    // 12 to 18; 0 and 25 lie outside both ends.
    for (uint16_t bad : {uint16_t(10), uint16_t(11), uint16_t(0), uint16_t(25)}) {
        BitmapRecord untouched;
        // The destination is filled with a pattern so that any write to it would show: a bad
        // target has to be refused before the record is touched. Its pointers are meaningless, so
        // it must not be freed.
        std::memset(&untouched, 0x33, sizeof untouched);
        out = untouched;
        EXPECT_EQ(kImageBadParameter, convertBitmapType(&argb, &out, bad, kDitherNone));
        EXPECT_EQ(0, std::memcmp(&out, &untouched, sizeof out));
    }
    bitmapFree(&argb);
}

TEST(Convert, IccProfileKeptOnlyForRgbResults) {
    // BGR loses the profile although it holds the same colours as RGB, so being true colour is not
    // enough to keep it.
    const struct { uint16_t target; bool kept; } cases[] = {{kTargetRgb, true}, {kTargetRgba, true}, {kTargetGrey4, false}, {kTargetBgr, false}};
    for (const auto& c : cases) {
        BitmapRecord bm = patterned(kPixRgb, 4, 4), out = empty();
        bm.metadata = iccBlock();
        ASSERT_EQ(kImageOk, convertBitmapType(&bm, &out, c.target, kDitherNone));
        EXPECT_EQ(c.kept, out.metadata != nullptr) << c.target;
        // Converting into another bitmap must leave the source its profile, whether or not the
        // result received one.
        EXPECT_NE(nullptr, bm.metadata);
        bitmapFree(&out);
        bitmapFree(&bm);
    }
    // A grey image's profile does not describe an RGB result.
    BitmapRecord grey = filledGrey(3, 3, 9);
    grey.metadata = iccBlock();
    ASSERT_EQ(kImageOk, convertBitmapType(&grey, nullptr, kTargetRgb, kDitherNone));
    // In place, the profile has to be gone from the record itself, as source and result are the
    // same bitmap.
    EXPECT_EQ(nullptr, grey.metadata);
    bitmapFree(&grey);
}

TEST(Convert, DeepSourcesReduceFirst) {
    // The deep-only type codes become their 8-bit layouts.
    const struct { uint16_t type; int components, bits; uint16_t sample; uint8_t expect; uint16_t want; } cases[] = {
        {kPixRgb16, 3, 16, 0xABCD, 0xAB, kPixRgb}, {kPixRgba16, 4, 16, 0x1234, 0x12, kPixRgba},
        {kPixRgb, 3, 12, 0x0ABC, 0xAB, kPixRgb},   {kPixGrey, 1, 10, 0x03FC, 254, kPixGrey},
    };
    // The 10-bit row tells scaling from shifting: 1020 * 255 / 1023 is 254.25, stored as 254,
    // whereas dropping two bits would give 255. In the other rows both ways lead to the same byte,
    // for example 0x0ABC to 0xAB.
    for (const auto& c : cases) {
        // Deep samples take two bytes per component whatever their bit count, so a pixel is 2, 6
        // or 8 bytes wide.
        const int32_t w = 5, h = 3, bpp = 2 * c.components;
        BitmapRecord deep;
        ASSERT_EQ(kImageOk, bitmapInitForReader(&deep, c.type, w * bpp, w, h, 1));
        // The header fields are set by hand so that the record describes two-byte samples; the
        // type alone cannot, since RGB and grey also name 8-bit layouts.
        deep.bytesPerPixel = uint16_t(bpp);
        deep.components = uint16_t(c.components);
        deep.bitsPerComponent = uint16_t(c.bits);
        deep.colorsUsed = c.type == kPixGrey ? 256 : 0;
        // The lines are exactly w * bpp bytes long with no padding, so a single running index
        // reaches every sample. The copy writes each sample in the machine's own byte order.
        for (int32_t i = 0; i < w * h * c.components; ++i) std::memcpy(deep.pixels + 2 * i, &c.sample, 2);
        BitmapRecord out = empty();
        ASSERT_EQ(kImageOk, convertReduceTo8Bits(&deep, &out));
        EXPECT_EQ(c.want, out.pixelType);
        EXPECT_EQ(c.components, out.bytesPerPixel);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t i = 0; i < w * c.components; ++i) ASSERT_EQ(c.expect, bitmapRow(&out, y)[i]) << c.type;
        bitmapFree(&out);
        // Through the entry, with and without a destination.
        out = empty();
        ASSERT_EQ(kImageOk, convertBitmapType(&deep, &out, kTargetBgr, kDitherNone));
        EXPECT_EQ(kPixBgr, out.pixelType);
        // All components of a pixel hold the same sample, so the first byte is right for BGR
        // whichever source order it came from.
        EXPECT_EQ(c.expect, out.pixels[0]);
        EXPECT_EQ(c.bits, deep.bitsPerComponent);
        bitmapFree(&out);
        // The in-place run comes last because it overwrites the deep samples that the two earlier
        // conversions read.
        ASSERT_EQ(kImageOk, convertBitmapType(&deep, nullptr, kTargetGrey256, kDitherNone));
        EXPECT_EQ(8, deep.bitsPerComponent);
        EXPECT_EQ(kPixGrey, deep.pixelType);
        bitmapFree(&deep);
    }
}

// Every target with every dither mode from every 8-bit source: the result
// has the target's type and its values stay inside its colour count.
TEST(Convert, EveryTargetEveryModeEverySource) {
    const uint16_t sources[] = {kPixBilevel, kPixGrey, kPixPalette, kPixRgb, kPixRgba, kPixBgr, kPixAbgr, kPixBgra, kPixArgb};
    const uint16_t modes[] = {kDitherNone, kDitherOrdered, kDitherHalftone45, kDitherHalftone90, kDitherFloydSteinberg, 7};
    // Codes 10 and 11 are left out because they are refused as bad targets.
    const uint16_t targets[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    for (uint16_t type : sources)
        for (uint16_t target : targets)
            for (uint16_t mode : modes) {
                // The source is built anew for every combination, so a conversion that altered it
                // could not disturb the next one.
                BitmapRecord src = patterned(type, 19, 7);
                if (src.palette) {
                    for (int i = 0; i < 768; ++i) src.palette[i] = uint8_t(i * 11);
                }
                BitmapRecord out = empty();
                ASSERT_EQ(kImageOk, convertBitmapType(&src, &out, target, mode)) << type << " " << target << " " << mode;
                if (target == 1) {
                    EXPECT_EQ(kPixBilevel, out.pixelType);
                } else if (target >= 19) {
                    // The order of this list follows the target codes from 19 to 24, so target 22
                    // must give ABGR.
                    const uint16_t want[] = {kPixRgb, kPixRgba, kPixBgr, kPixAbgr, kPixBgra, kPixArgb};
                    EXPECT_EQ(want[target - 19], out.pixelType);
                } else {
                    const bool greyTarget = target <= 9;
                    static const int greyLevels[] = {4, 8, 16, 32, 64, 128, 216, 256};
                    static const int paletteColours[] = {8, 16, 32, 64, 128, 216, 256};
                    // Codes turn into counts by position: target 8 is greyLevels[6], 216 greys,
                    // and target 12 is paletteColours[0], 8 colours.
                    const int n = greyTarget ? greyLevels[target - 2] : paletteColours[target - 12];
                    // Grey with error diffusion ends as a palette of greys.
                    if (greyTarget && !(type != kPixBilevel && mode == kDitherFloydSteinberg && n < 256)) {
                        EXPECT_EQ(kPixGrey, out.pixelType) << type << " " << target << " " << mode;
                    }
                    // True-colour results have been dealt with above; of the one-byte results,
                    // those from a grey source to a palette target are left out of the bound.
                    if (type != kPixGrey || greyTarget) {
                        int top = 0;
                        for (int32_t y = 0; y < 7; ++y)
                            for (int32_t x = 0; x < 19; ++x) top = std::max<int>(top, bitmapRow(&out, y)[x]);
                        // The larger of the two counts is the limit because an ordered palette can
                        // have more entries than its target names, as with the 256-entry cube for
                        // 128 colours.
                        EXPECT_LT(top, std::max<int>(out.colorsUsed, n)) << type << " " << target << " " << mode;
                    }
                }
                bitmapFree(&out);
                bitmapFree(&src);
            }
}

// ---- outside references ------------------------------------------------------

BitmapRecord fromImage(const oracle::Image& im) {
    BitmapRecord bm;
    bitmapAllocate(&bm, im.channels == 1 ? kPixGrey : kPixRgb, 4, im.width, im.height);
    // Rows are copied one at a time: the image data is packed, while bitmap lines are aligned to
    // four bytes and may be longer.
    for (int y = 0; y < im.height; ++y)
        std::memcpy(bitmapRow(&bm, y), im.data.data() + size_t(y) * im.width * im.channels, size_t(im.width) * im.channels);
    return bm;
}

// A smooth grey picture with some detail: a radial gradient plus stripes.
oracle::Image testGrey(int w, int h) {
    oracle::Image im;
    im.width = w, im.height = h, im.channels = 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The distance is scaled to 0 at the centre and 1 at the top left corner, so the
            // gradient falls from 255 to 0.
            const double d = std::hypot(x - w / 2.0, y - h / 2.0) / std::hypot(w / 2.0, h / 2.0);
            // Stripes 16 pixels wide add or take 20, which can leave the byte range: the centre of
            // a 160 x 128 picture lies in a bright stripe and reaches 275. Clamping before the
            // cast keeps it at 255 instead of wrapping to 19.
            const int v = int(255 * (1 - d)) + ((x / 16) % 2 ? 20 : -20);
            im.data.push_back(uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)));
        }
    return im;
}

// Mean of 16 x 16 tiles, in grey levels, of a 0/255 picture.
std::vector<double> tileMeans(const oracle::Image& im) {
    std::vector<double> means;
    // Tiles that would cross the right or bottom edge are skipped. A picture of 160 x 128 divides
    // evenly into 10 * 8 = 80 of them.
    for (int ty = 0; ty + 16 <= im.height; ty += 16)
        for (int tx = 0; tx + 16 <= im.width; tx += 16) {
            double sum = 0;
            for (int y = ty; y < ty + 16; ++y)
                for (int x = tx; x < tx + 16; ++x) sum += im.data[size_t(y) * im.width + x];
            means.push_back(sum / 256);
        }
    return means;
}

oracle::Image bitsToImage(const BitmapRecord& bm) {
    // A set bit becomes 255, so black and white results can be compared and averaged on the same
    // scale as the reference.
    oracle::Image im;
    im.width = bm.width, im.height = bm.height, im.channels = 1;
    for (int32_t y = 0; y < bm.height; ++y)
        for (int32_t x = 0; x < bm.width; ++x) im.data.push_back(bitRowGet(bitmapRow(&bm, y), x) ? 255 : 0);
    return im;
}

TEST(ConvertOracle, BlackAndWhiteAgainstNetpbm) {
    if (!oracle::toolExists("pamditherbw")) GTEST_SKIP() << "netpbm missing";
    const oracle::Image grey = testGrey(160, 128);
    const std::string in = oracle::tempPath("grey.pgm"), encoded = oracle::tempPath("grey709.pgm"),
                      pam = oracle::tempPath("bw.pam"), out = oracle::tempPath("bw.pbm");
    // pamditherbw adds brightness in linear light, after undoing the BT.709
    // curve; encoding the input with that curve first makes it work on our
    // values. It writes PAM, which pamtopnm turns into PBM.
    auto dither = [&](std::vector<std::string> args) {
        // The argument list is a copy, so the input file can be added at its end. Thresholding
        // reads the plain picture, because there the values are only compared; the dithering modes
        // read the encoded one.
        args.push_back(args[1] == "-threshold" ? in : encoded);
        return oracle::run(args, pam) && oracle::run({"pamtopnm", pam}, out);
    };
    // Both input files must exist before the first call of dither, which only names them.
    ASSERT_TRUE(oracle::writePnm(in, grey));
    ASSERT_TRUE(oracle::run({"pnmgamma", "-lineartobt709", in}, encoded));
    // Threshold: the same cut (127 of 255) gives the same bits.
    ASSERT_TRUE(dither({"pamditherbw", "-threshold", "-value", "0.4961"}));
    // The value 0.4961 lies between 126 / 255 = 0.4941 and 127 / 255 = 0.4980, so it parts the
    // same two greys as the plain cut.
    oracle::Image ref;
    ASSERT_TRUE(oracle::readPnm(out, &ref));
    BitmapRecord bm = fromImage(grey);
    ASSERT_EQ(kImageOk, convertBitmapType(&bm, nullptr, kTargetBilevel, kDitherNone));
    EXPECT_TRUE(bitsToImage(bm).data == ref.data);
    bitmapFree(&bm);
    // Error diffusion and ordered dithering use other kernels and matrices
    // than netpbm's, so they agree in tone, not in bits: every 16 x 16 tile
    // within 24 grey levels of the reference's, the mean within 4.
    const struct { const char* opt; uint16_t mode; } kinds[] = {{"-fs", kDitherFloydSteinberg}, {"-dither8", kDitherOrdered}};
    for (const auto& k : kinds) {
        // The fixed seed makes the reference the same on every run.
        ASSERT_TRUE(dither({"pamditherbw", k.opt, "-randomseed", "1"}));
        ASSERT_TRUE(oracle::readPnm(out, &ref));
        bm = fromImage(grey);
        ASSERT_EQ(kImageOk, convertBitmapType(&bm, nullptr, kTargetBilevel, k.mode));
        // Both pictures have the same size and go through the same tiling, so equal positions in
        // the two lists mean the same area.
        const std::vector<double> a = tileMeans(bitsToImage(bm)), b = tileMeans(ref);
        double sa = 0, sb = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_NEAR(a[i], b[i], 24) << k.opt << " tile " << i;
            // The sums give the overall mean, whose limit of 4 is tighter than the 24 for a tile:
            // local differences may cancel out, but a general shift in brightness may not pass.
            sa += a[i], sb += b[i];
        }
        EXPECT_NEAR(sa / a.size(), sb / b.size(), 4) << k.opt;
        bitmapFree(&bm);
    }
    for (const std::string& f : {in, encoded, pam, out}) std::remove(f.c_str());
}

}  // namespace
