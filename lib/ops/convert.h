#pragma once
// Colour-mode conversion: black and white, grey levels, palettes and the
// six 8-bit true-colour byte orders, with ordered, halftone or error-
// diffusion dithering.
#include <cstdint>

#include "lib/core/bitmap.h"
#include "lib/ops/opcommon.h"

enum ConvertTarget : uint16_t {
    kTargetBilevel = 1,
    kTargetGrey4 = 2,   // 2..9: 4, 8, 16, 32, 64, 128, 216, 256 grey levels
    kTargetGrey256 = 9,
    kTargetPalette8 = 12,  // 12..18: 8, 16, 32, 64, 128, 216, 256 colours
    kTargetPalette256 = 18,
    kTargetRgb = 19,
    kTargetRgba = 20,
    kTargetBgr = 21,
    kTargetAbgr = 22,
    kTargetBgra = 23,
    kTargetArgb = 24,
};

enum DitherMode : uint16_t {
    kDitherNone = 0,
    kDitherOrdered = 1,      // "Pattern" / "Bayer"
    kDitherHalftone45 = 2,
    kDitherHalftone90 = 3,
    kDitherFloydSteinberg = 5,
};

ImageResult convertBitmapType(BitmapRecord* src, BitmapRecord* dst, uint16_t target, uint16_t dither);
// The same to count (2..256) grey levels or palette colours, any count; an
// ordered-dithered palette takes the largest colour cube that fits the count
// (8 colours at least).
ImageResult convertBitmapTypeCount(BitmapRecord* src, BitmapRecord* dst, bool grey, int count, uint16_t dither);

// Palette indexes are names of colours, not tones: an operation that mixes,
// ranks or counts pixel values works on the colours they name. The target a
// palette picture is widened to: 256 greys when every entry is grey, RGBA
// when an entry is transparent, else RGB; 0 for any other picture.
uint16_t colourTargetFor(const BitmapRecord* bm);

// Runs op (a callable that changes the record it is given in place and
// answers an ImageResult) on a copy of src converted to target; the result
// replaces src, or goes to dst. A failure leaves both as they were.
template <typename Op>
ImageResult runOnColoursAs(BitmapRecord* src, BitmapRecord* dst, uint16_t target, Op&& op) {
    BitmapRecord colours{};
    ImageResult r = convertBitmapType(src, &colours, target, kDitherNone);
    if (r == kImageOk) r = op(&colours);
    if (r != kImageOk) {
        bitmapFree(&colours);
        return r;
    }
    opCommitRebuilt(src, dst, &colours);
    return kImageOk;
}

// The same on the widened colours of a palette picture.
template <typename Op>
ImageResult runOnColours(BitmapRecord* src, BitmapRecord* dst, Op&& op) {
    return runOnColoursAs(src, dst, colourTargetFor(src), op);
}

ImageResult convertToBilevel(BitmapRecord* src, BitmapRecord* dst, uint16_t dither);
ImageResult convertToGreyLevels(BitmapRecord* src, BitmapRecord* dst, int levels, uint16_t dither);
ImageResult convertToPalette(BitmapRecord* src, BitmapRecord* dst, int colours, uint16_t dither);
ImageResult convertToTrueColor(BitmapRecord* src, BitmapRecord* dst, uint16_t target);
ImageResult convertReduceTo8Bits(BitmapRecord* src, BitmapRecord* dst);

ImageResult ditherGreyToBilevel(BitmapRecord* src, BitmapRecord* dst, uint16_t dither);
ImageResult ditherPaletteToBilevel(BitmapRecord* src, BitmapRecord* dst, uint16_t dither);
ImageResult ditherRgbToBilevel(BitmapRecord* src, BitmapRecord* dst, uint16_t dither);

// Ordered dithering to L levels: for each input value a fraction (0..63)
// and the lower and upper outputs; a pixel takes the upper output where the
// 8 x 8 pattern at its position is below the fraction.
struct LevelDitherEntry {
    uint8_t fraction;
    uint16_t lower, upper;
};
struct LevelDither {
    LevelDitherEntry channel[3][256];  // grey uses channel 0
};
LevelDither* ditherBuildGreyPatterns(int levels);
LevelDither* ditherBuildCubePatterns(int redLevels, int greenLevels, int blueLevels);
void ditherFreePatterns(LevelDither* table);

void paletteBuildColorCube(uint8_t* palette, int redLevels, int greenLevels, int blueLevels);

// The ordered-dither threshold matrices.
extern const uint8_t kBayer16[16][16];
extern const uint8_t kHalftone90[6][6];
extern const uint8_t kHalftone45[6][6];
extern const uint8_t kPattern8[8][8];
