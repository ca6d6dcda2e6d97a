// Operations that mix, rank or count pixel values see the colours palette
// indexes name: on a palette picture each gives what it gives on the
// picture's RGB copy (grey copy for a palette of greys, RGBA copy for one
// with transparency).
#include <cstring>
#include <functional>
#include <string>

#include "lib/ops/blur.h"
#include "lib/ops/convert.h"
#include "lib/ops/convolve.h"
#include "lib/ops/distort.h"
#include "lib/ops/finishing.h"
#include "lib/ops/lens.h"
#include "lib/ops/looks.h"
#include "lib/ops/noise.h"
#include "lib/ops/oilpaint.h"
#include "lib/ops/rank.h"
#include "lib/ops/tones.h"
#include "tests/lib/ops/ops_test_util.h"

using namespace opstest;

namespace {

// Source first, destination second; every other parameter is fixed inside the lambda, so one loop
// can run operations with different signatures.
typedef std::function<ImageResult(BitmapRecord*, BitmapRecord*)> PictureOp;

struct NamedOp {
    // Labels failures, and also selects the halftone exception in expectSameAsCopy, so renaming
    // that entry changes what is checked.
    const char* name;
    PictureOp op;
};

// Every such operation, random ones with a fixed seed.
const NamedOp* colourOps(size_t* count) {
    // Built on the first call and kept for the whole run, so the returned pointer stays valid and
    // the caller does not free it. A new entry that uses random numbers needs a fixed seed, since
    // it runs twice and both results must agree byte for byte.
    static const NamedOp ops[] = {
        {"average", [](BitmapRecord* s, BitmapRecord* d) { return filterAverage(s, d, nullptr, 5); }},
        {"blur", [](BitmapRecord* s, BitmapRecord* d) { return filterBlur(s, d, nullptr, 80); }},
        {"soften", [](BitmapRecord* s, BitmapRecord* d) { return filterSoften(s, d, nullptr, 80); }},
        {"gaussian", [](BitmapRecord* s, BitmapRecord* d) { return filterGaussian(s, d, nullptr, 5); }},
        {"sharpen", [](BitmapRecord* s, BitmapRecord* d) { return filterSharpen(s, d, nullptr, 70); }},
        {"unsharp", [](BitmapRecord* s, BitmapRecord* d) { return filterUnsharpMask(s, d, nullptr, 3, 2, 0); }},
        {"maximum", [](BitmapRecord* s, BitmapRecord* d) { return filterMaximum(s, d, nullptr, 3); }},
        {"minimum", [](BitmapRecord* s, BitmapRecord* d) { return filterMinimum(s, d, nullptr, 3); }},
        {"median box", [](BitmapRecord* s, BitmapRecord* d) { return filterMedianBox(s, d, nullptr, 3); }},
        {"median cross", [](BitmapRecord* s, BitmapRecord* d) { return filterMedianCross(s, d, nullptr, 5); }},
        {"reduce noise", [](BitmapRecord* s, BitmapRecord* d) { return filterReduceNoise(s, d, nullptr); }},
        {"emboss", [](BitmapRecord* s, BitmapRecord* d) { return filterEmboss(s, d, nullptr); }},
        {"edges", [](BitmapRecord* s, BitmapRecord* d) { return filterEdgeDetectMedium(s, d, nullptr); }},
        {"enhance edges", [](BitmapRecord* s, BitmapRecord* d) { return filterEnhanceEdges(s, d, nullptr, 60); }},
        {"noise", [](BitmapRecord* s, BitmapRecord* d) { return noiseAddSeeded(s, d, nullptr, 30, kNoiseGaussian, 7); }},
        {"shear", [](BitmapRecord* s, BitmapRecord* d) { return effectShearSeeded(s, d, nullptr, 7); }},
        {"slice", [](BitmapRecord* s, BitmapRecord* d) { return effectSliceSeeded(s, d, nullptr, 7); }},
        {"spread", [](BitmapRecord* s, BitmapRecord* d) { return effectSpreadSeeded(s, d, nullptr, 5, 7); }},
        {"tile", [](BitmapRecord* s, BitmapRecord* d) { return effectTileSeeded(s, d, nullptr, 5, 7); }},
        {"swirl", [](BitmapRecord* s, BitmapRecord* d) { return effectSwirl(s, d, nullptr, 120); }},
        {"waves", [](BitmapRecord* s, BitmapRecord* d) { return effectWaves(s, d, nullptr, 4, 0, 5); }},
        {"lens", [](BitmapRecord* s, BitmapRecord* d) { return effectLens(s, d, nullptr, 80); }},
        {"mosaic", [](BitmapRecord* s, BitmapRecord* d) { return effectMosaic(s, d, nullptr, 4); }},
        {"oil", [](BitmapRecord* s, BitmapRecord* d) { return effectOilPaint(s, d, nullptr, 2); }},
        {"oil 2", [](BitmapRecord* s, BitmapRecord* d) { return effectOilPaint2(s, d, nullptr, 2); }},
        {"halftone", [](BitmapRecord* s, BitmapRecord* d) { return effectHalftone(s, d, 0.3); }},
        {"deinterlace", [](BitmapRecord* s, BitmapRecord* d) { return filterDeinterlace(s, d, nullptr, 1); }},
        {"motion blur", [](BitmapRecord* s, BitmapRecord* d) { return effectMotionBlur(s, d, 30, 6); }},
        {"auto levels", [](BitmapRecord* s, BitmapRecord* d) { return adjustAutoLevels(s, d, nullptr); }},
        {"auto contrast", [](BitmapRecord* s, BitmapRecord* d) { return adjustAutoContrast(s, d, nullptr); }},
        {"normalize", [](BitmapRecord* s, BitmapRecord* d) { return adjustNormalize(s, d, nullptr); }},
        {"equalize", [](BitmapRecord* s, BitmapRecord* d) { return adjustEqualize(s, d, nullptr); }},
    };
    *count = sizeof ops / sizeof ops[0];
    return ops;
}

// A palette whose entries are in no order of brightness, over a smooth field
// of indexes: arithmetic on the indexes gives colours far from the mixes.
BitmapRecord scrambledPalette(int entries, bool grey) {
    BitmapRecord bm = make(kPixPalette, 24, 18);
    bm.colorsUsed = int16_t(entries);
    for (int i = 0; i < entries; ++i) {
        // As 97 is odd, no value repeats within 256 entries: the first four are 31, 128, 225 and
        // 66. Averaging indexes 1 and 3 would give entry 2 with red 225, while averaging their
        // reds gives 97.
        const int v = (i * 97 + 31) % 256;
        bm.palette[kPalRed + i] = uint8_t(v);
        bm.palette[kPalGreen + i] = uint8_t(grey ? v : (i * 53 + 200) % 256);
        bm.palette[kPalBlue + i] = uint8_t(grey ? v : 255 - v);
    }
    // On 24 by 18 pixels the sum runs from 0 to 7 + 8 = 15. With 40 entries the remainder
    // therefore changes nothing and only the first 16 are used; with 8 entries it keeps the
    // indexes inside the palette.
    fill(&bm, [&](int x, int y, int) { return (x / 3 + y / 2) % entries; });
    return bm;
}

// Runs each listed operation on the palette picture and on its converted copy, and demands the
// same type and the same bytes. The caller picks the conversion target and the type the results
// should have, and still owns the palette picture afterwards.
void expectSameAsCopy(BitmapRecord* palette, uint16_t copyTarget, uint16_t resultType) {
    BitmapRecord copy{};
    // Without dithering each pixel of the copy is exactly the colour its index names, which makes
    // the copy a fair reference.
    ASSERT_EQ(kImageOk, convertBitmapType(palette, &copy, copyTarget, kDitherNone));
    // Taken once before the loop, so a change made by one operation shows up in its own round,
    // under its own trace name.
    const std::vector<uint8_t> before = storageBytes(*palette);
    size_t count = 0;
    const NamedOp* ops = colourOps(&count);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(ops[i].name);
        BitmapRecord fromPalette{}, fromCopy{};
        ASSERT_EQ(kImageOk, ops[i].op(palette, &fromPalette));
        ASSERT_EQ(kImageOk, ops[i].op(&copy, &fromCopy));
        // The halftone's screens lie at three angles: greys come out in colour.
        if (std::strcmp(ops[i].name, "halftone") != 0 || resultType != kPixGrey) {
            EXPECT_EQ(resultType, fromPalette.pixelType);
        }
        EXPECT_EQ(fromCopy.pixelType, fromPalette.pixelType);
        EXPECT_EQ(storageBytes(fromCopy), storageBytes(fromPalette));
        // The picture handed over stays as it was.
        EXPECT_EQ(kPixPalette, palette->pixelType);
        EXPECT_EQ(before, storageBytes(*palette));
        bitmapFree(&fromPalette);
        bitmapFree(&fromCopy);
    }
    bitmapFree(&copy);
}

TEST(PaletteColours, EveryMixingOperationSeesTheColours) {
    BitmapRecord colours = scrambledPalette(40, false);
    expectSameAsCopy(&colours, kTargetRgb, kPixRgb);
    bitmapFree(&colours);
}

TEST(PaletteColours, GreyAndTransparentPalettesKeepTheirKind) {
    // Red, green and blue are equal in every entry, so the results are expected to stay one-byte
    // grey rather than widen to RGB.
    BitmapRecord greys = scrambledPalette(40, true);
    expectSameAsCopy(&greys, kTargetGrey256, kPixGrey);
    bitmapFree(&greys);

    BitmapRecord see = scrambledPalette(40, false);
    // Index 5 does occur in the picture, for example at (15, 0), so transparent pixels take part
    // in the mixing. This one entry is enough to make RGBA the type of the copy and of the
    // results.
    see.transparentIndex = 5;
    expectSameAsCopy(&see, kTargetRgba, kPixRgba);
    bitmapFree(&see);
}

TEST(PaletteColours, TargetsAndInPlaceWork) {
    BitmapRecord pal = scrambledPalette(8, false);
    EXPECT_EQ(kTargetRgb, colourTargetFor(&pal));
    // Marking the palette's alpha values as valid calls for RGBA too, without a transparent index.
    // The mark is cleared again below because the in-place part compares with an RGB copy.
    pal.palette[kPalAlphaValid] = 1;
    EXPECT_EQ(kTargetRgba, colourTargetFor(&pal));
    pal.palette[kPalAlphaValid] = 0;
    BitmapRecord rgb = make(kPixRgb, 2, 2), grey = make(kPixGrey, 2, 2);
    // Zero means there is nothing to convert: these pixels already hold colours or greys.
    EXPECT_EQ(0, colourTargetFor(&rgb));
    EXPECT_EQ(0, colourTargetFor(&grey));

    // In place the record itself becomes the result; a refused parameter
    // leaves the palette picture as it was.
    BitmapRecord copy{};
    ASSERT_EQ(kImageOk, convertBitmapType(&pal, &copy, kTargetRgb, kDitherNone));
    // The size 99 has to be refused before the record is converted. Converting first would leave
    // the caller with an RGB picture after a failed call, which the type check below would catch.
    ASSERT_EQ(kImageBadParameter, filterAverage(&pal, nullptr, nullptr, 99));
    EXPECT_EQ(kPixPalette, pal.pixelType);
    // With no destination, both the conversion to RGB and the filtered pixels end up in this
    // record. It then has to match the copy that was converted beforehand and filtered with the
    // same size.
    ASSERT_EQ(kImageOk, filterAverage(&pal, nullptr, nullptr, 3));
    ASSERT_EQ(kImageOk, filterAverage(&copy, nullptr, nullptr, 3));
    EXPECT_EQ(kPixRgb, pal.pixelType);
    EXPECT_EQ(storageBytes(copy), storageBytes(pal));
    for (BitmapRecord* b : {&pal, &copy, &rgb, &grey}) bitmapFree(b);
}

}  // namespace
