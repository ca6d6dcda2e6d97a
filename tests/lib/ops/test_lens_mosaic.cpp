/*
 * Checks four picture effects: lens, mosaic, colour band shift and kaleidoscope. Random images in
 * many pixel types are compared with reference scripts, and small images with known patterns are
 * traced by hand. Other tests cover refusals, work in place within a rectangle, independence from
 * the thread count and 16-bit pixels. The effects take a source and a destination, where a null
 * destination means that the source is changed; lens and mosaic also take a rectangle, where null
 * means the whole image.
 */
#include <cmath>
#include <cstdio>
#include <functional>

#include "lib/ops/lens.h"
#include "tests/lib/ops/effects_reference.h"
#include "tests/lib/ops/effects_test_util.h"
#include "tests/lib/ops/ops_test_util.h"

using namespace opstest;
using namespace effectstest;


TEST(LensMosaic, MatchNumpyReferences) {
    SKIP_WITHOUT_SCIPY();
    // The lambdas capture this rectangle by reference and pass its address on, so it must outlive
    // the comparison at the end of the test.
    const ImageRect inner{5, 3, 22, 17};
    // The number list repeats for the script what the lambda passes to the effect. A null
    // rectangle is written out there as 0, 0, width, height, so a change to an image size or a
    // strength must be made in both places. The mosaic of 64 on a 9 x 7 image covers a cell larger
    // than the picture.
    std::vector<effectsref::Case> cases = {
        {"lens", makeRandom(kPixRgb, 37, 29, 11), {100, 0, 0, 37, 29}, [](BitmapRecord* s, BitmapRecord* d) { return effectLens(s, d, nullptr, 100); }, 1},
        {"lens", makeRandom(kPixBgra, 32, 24, 11), {60, 0, 0, 32, 24}, [](BitmapRecord* s, BitmapRecord* d) { return effectLens(s, d, nullptr, 60); }, 1},
        {"lens", makeRandom(kPixGrey, 40, 30, 11), {80, 5, 3, 22, 17}, [&](BitmapRecord* s, BitmapRecord* d) { return effectLens(s, d, &inner, 80); }, 1},
        {"mosaic", makeRandom(kPixRgb, 10, 10, 11), {4, 0, 0, 10, 10}, [](BitmapRecord* s, BitmapRecord* d) { return effectMosaic(s, d, nullptr, 4); }, 0},
        {"mosaic", makeRandom(kPixArgb, 23, 17, 11), {1, 0, 0, 23, 17}, [](BitmapRecord* s, BitmapRecord* d) { return effectMosaic(s, d, nullptr, 1); }, 0},
        {"mosaic", makeRandom(kPixGrey, 40, 30, 11), {6, 5, 3, 22, 17}, [&](BitmapRecord* s, BitmapRecord* d) { return effectMosaic(s, d, &inner, 6); }, 0},
        {"mosaic", makeRandom(kPixRgba, 9, 7, 11), {64, 0, 0, 9, 7}, [](BitmapRecord* s, BitmapRecord* d) { return effectMosaic(s, d, nullptr, 64); }, 0},
        {"band", makeRandom(kPixRgb, 100, 40, 11), {100, 0}, [](BitmapRecord* s, BitmapRecord* d) { return effectBand(s, d, 100); }, 0},
        {"band", makeRandom(kPixAbgr, 70, 90, 11), {-60, 1}, [](BitmapRecord* s, BitmapRecord* d) { return effectBand(s, d, -60); }, 0},
        {"band", makeRandom(kPixCmyk, 64, 64, 11), {75, 0}, [](BitmapRecord* s, BitmapRecord* d) { return effectBand(s, d, 75); }, 0},
        {"kaleido", makeRandom(kPixRgb, 41, 33, 11), {6, 0.3}, [](BitmapRecord* s, BitmapRecord* d) { return effectKaleidoscope(s, d, 6, 0.3); }, 0},
        {"kaleido", makeRandom(kPixGrey, 30, 30, 11), {3, -1.0}, [](BitmapRecord* s, BitmapRecord* d) { return effectKaleidoscope(s, d, 3, -1.0); }, 0},
    };
    effectsref::expectMatches(cases);
}

TEST(LensMosaic, WorkedExamples) {
    // Band value 100 on an image 100 pixels wide moves by trunc(3200 / 1024) = 3.
    BitmapRecord band = make(kPixRgb, 100, 8);
    // Red holds the column, green the column plus 100 and blue the row, so a result tells where it
    // was fetched from: green 147 at column 50 can only come from column 47.
    fill(&band, [](int x, int y, int c) { return c == 0 ? x : (c == 1 ? 100 + x : y); });
    BitmapRecord out{};
    ASSERT_EQ(0, effectBand(&band, &out, 100));
    EXPECT_EQ(53, at(out, 50, 4, 0));       // red from x + 3
    EXPECT_EQ(147, at(out, 50, 4, 1));      // green from x - 3
    EXPECT_EQ(0, at(out, 98, 4, 0));        // from outside the image
    bitmapFree(&out);

    // Value 0 is the identity, and lens strength 0 too.
    ASSERT_EQ(0, effectBand(&band, &out, 0));
    // The bytes are compared, not just the look, so a value of zero must not disturb even one
    // level.
    EXPECT_EQ(storageBytes(band), storageBytes(out));
    bitmapFree(&out);
    ASSERT_EQ(0, effectLens(&band, &out, nullptr, 0));
    EXPECT_EQ(storageBytes(band), storageBytes(out));
    bitmapFree(&out);
    bitmapFree(&band);

    // Lens: the corners lie outside the inscribed ellipse and stay.
    BitmapRecord lens = makeRandom(kPixRgb, 30, 20, 3);
    ASSERT_EQ(0, effectLens(&lens, &out, nullptr, 100));
    for (int32_t y : {0, 19})
        for (int32_t x : {0, 29})
            for (int c = 0; c < 3; ++c) EXPECT_EQ(at(lens, x, y, c), at(out, x, y, c));
    // Without this check an effect that did nothing would pass the corner test.
    EXPECT_NE(storageBytes(lens), storageBytes(out));
    bitmapFree(&out);
    bitmapFree(&lens);

    // Kaleidoscope with no sides: every pixel comes from the point at the
    // angle on its own circle, here straight right of the centre.
    BitmapRecord k = make(kPixGrey, 21, 21);
    // Only row 10 has values ending in 5, so a match with 135 or 185 proves both the column and
    // the row of the source point. The centre is at 10, 10, and with angle 0 radius 3 leads to
    // column 13.
    fill(&k, [](int x, int y, int) { return x * 10 + (y == 10 ? 5 : 0); });
    ASSERT_EQ(0, effectKaleidoscope(&k, &out, 0, 0.0));
    EXPECT_EQ(at(k, 13, 10), at(out, 10, 7));  // radius 3 above the centre
    EXPECT_EQ(at(k, 18, 10), at(out, 2, 10));  // radius 8 to the left
    bitmapFree(&out);
    bitmapFree(&k);

    // Mosaic cell 1: the top-left pixel of each 2 x 2 block holds its mean.
    BitmapRecord m = make(kPixGrey, 3, 2);
    fill(&m, [](int x, int y, int) { return x * 10 + y * 100; });
    ASSERT_EQ(0, effectMosaic(&m, &out, nullptr, 1));
    // The three results below are means over a 2 x 2 window that starts at the pixel and is cut at
    // the image edge. At 2, 0 only columns inside count, giving (20 + 120) / 2 = 70 and not a mean
    // diluted by zeros.
    EXPECT_EQ((0 + 10 + 100 + 110) / 4, at(out, 0, 0));
    EXPECT_EQ((20 + 120) / 2, at(out, 2, 0));
    EXPECT_EQ((110 + 120) / 2, at(out, 1, 1));
    bitmapFree(&out);
    bitmapFree(&m);
}

TEST(LensMosaic, RefusalsLeaveTheImage) {
    BitmapRecord bilevel = make(kPixBilevel, 16, 8), grey = makeRandom(kPixGrey, 16, 8, 1),
                 palette = makeRandom(kPixPalette, 16, 8, 2), rgb = makeRandom(kPixRgb, 16, 8, 3);
    BitmapRecord deep{};
    ASSERT_EQ(0, bitmapAllocateDeep(&deep, kPixRgb, 4, 8, 8, 16));
    // The rectangle shares no pixel with the 16 x 8 images, so nothing is left after clipping.
    const ImageRect outside{40, 40, 5, 5};
    // Lens and mosaic answer 17 for a type or depth they do not take and 16 for a bad cell or
    // rectangle. Band and kaleidoscope answer 16 in both situations, so their code does not tell a
    // caller which it was. A deep image is not listed for the kaleidoscope because it accepts one,
    // as the last test shows.
    expectRefusals({
        {"lens bilevel", &bilevel, [](BitmapRecord* s, BitmapRecord* d) { return effectLens(s, d, nullptr, 50); }, 17},
        {"lens deep", &deep, [](BitmapRecord* s, BitmapRecord* d) { return effectLens(s, d, nullptr, 50); }, 17},
        {"lens empty rect", &rgb, [&](BitmapRecord* s, BitmapRecord* d) { return effectLens(s, d, &outside, 50); }, 16},
        {"mosaic bilevel", &bilevel, [](BitmapRecord* s, BitmapRecord* d) { return effectMosaic(s, d, nullptr, 4); }, 17},
        {"mosaic cell 0", &rgb, [](BitmapRecord* s, BitmapRecord* d) { return effectMosaic(s, d, nullptr, 0); }, 16},
        {"mosaic empty rect", &rgb, [&](BitmapRecord* s, BitmapRecord* d) { return effectMosaic(s, d, &outside, 4); }, 16},
        {"band grey", &grey, [](BitmapRecord* s, BitmapRecord* d) { return effectBand(s, d, 50); }, 16},
        {"band palette", &palette, [](BitmapRecord* s, BitmapRecord* d) { return effectBand(s, d, 50); }, 16},
        {"band deep", &deep, [](BitmapRecord* s, BitmapRecord* d) { return effectBand(s, d, 50); }, 16},
        {"kaleidoscope bilevel", &bilevel, [](BitmapRecord* s, BitmapRecord* d) { return effectKaleidoscope(s, d, 4, 0); }, 16},
        {"kaleidoscope NaN angle", &rgb, [](BitmapRecord* s, BitmapRecord* d) { return effectKaleidoscope(s, d, 4, NAN); }, 16},
    });
    for (BitmapRecord* bm : {&bilevel, &grey, &palette, &rgb, &deep}) bitmapFree(bm);
}

TEST(LensMosaic, InPlaceRectanglePaletteAndThreads) {
    // In place, with a rectangle: the outside keeps its colours, a palette
    // picture now holding them as RGB.
    BitmapRecord pal = makeRandom(kPixPalette, 40, 30, 5);
    // Red runs against the index, and no i equals 255 - i. Indexes copied over as if they were
    // colours would therefore fail the check at every outside pixel.
    for (int i = 0; i < 256; ++i) pal.palette[kPalRed + i] = uint8_t(255 - i);
    pal.colorsUsed = 200;
    // The effect replaces both the indexes and the type of the image, so the expected colours must
    // be looked up in a copy made beforehand.
    BitmapRecord before = copyOf(pal);
    const ImageRect r{10, 5, 20, 12};
    // The rectangle covers columns 10 to 29 and rows 5 to 16; its far edges are exclusive.
    ASSERT_EQ(0, effectMosaic(&pal, nullptr, &r, 5));
    ASSERT_EQ(kPixRgb, pal.pixelType);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x)
            if (x < 10 || x >= 30 || y < 5 || y >= 17) {
                ASSERT_EQ(before.palette[kPalRed + at(before, x, y)], at(pal, x, y)) << x << "," << y;
            }
    // The image is RGB by now, so this runs the lens in place on the result of the mosaic.
    ASSERT_EQ(0, effectLens(&pal, nullptr, &r, 70));

    // Results do not depend on the thread count.
    BitmapRecord big = makeRandom(kPixRgba, 300, 260, 9);
    // The lambdas pass a null destination, so it is the in-place path that is compared between
    // thread counts.
    expectThreadIndependent(big, [](BitmapRecord* b) { return effectLens(b, nullptr, nullptr, 90); });
    expectThreadIndependent(big, [](BitmapRecord* b) { return effectMosaic(b, nullptr, nullptr, 7); });
    expectThreadIndependent(big, [](BitmapRecord* b) { return effectKaleidoscope(b, nullptr, 5, 0.7); });
    expectThreadIndependent(big, [](BitmapRecord* b) { return effectBand(b, nullptr, 80); });
    for (BitmapRecord* bm : {&pal, &before, &big}) bitmapFree(bm);
}

TEST(LensMosaic, KaleidoscopeMovesDeepPixelsWhole) {
    BitmapRecord deep{};
    ASSERT_EQ(0, bitmapAllocateDeep(&deep, kPixRgb, 4, 9, 9, 16));
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 9; ++x)
            for (int c = 0; c < 3; ++c) {
                // The largest value is 8 * 1000 + 8 * 100 + 2 = 8802, which fits in 16 bits. The
                // three channels of a pixel are consecutive numbers.
                const uint16_t v = uint16_t(x * 1000 + y * 100 + c);
                // Rows are addressed in bytes: channel 1 of pixel 2 starts at (2 * 3 + 1) * 2 =
                // 14.
                std::memcpy(bitmapRow(&deep, y) + (x * 3 + c) * 2, &v, 2);
            }
    BitmapRecord out{};
    ASSERT_EQ(0, effectKaleidoscope(&deep, &out, 4, 0.2));
    EXPECT_EQ(16, out.bitsPerComponent);
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 9; ++x) {
            uint16_t v[3];
            std::memcpy(v, bitmapRow(&out, y) + x * 6, 6);
            // A pixel left at zero would fail too, so the output has to be filled from inside the
            // image everywhere, corners included.
            EXPECT_EQ(v[0] + 1, v[1]);  // a whole source pixel, never a mix
            EXPECT_EQ(v[0] + 2, v[2]);
        }
    bitmapFree(&out);
    bitmapFree(&deep);
}
