// The twelve retro looks and the directional blur one of them uses. Each
// look folds its tone steps into one block of red, green and blue tables, so
// the pixels are visited once for the tones and once per blend.
#include <cmath>
#include <vector>

#include "lib/ops/blend.h"
#include "lib/ops/coloradjust.h"
#include "lib/ops/convert.h"
#include "lib/ops/looks.h"
#include "lib/ops/opcommon.h"
#include "lib/ops/pixel.h"
#include "lib/ops/tonetable.h"
#include "lib/ops/tones.h"

namespace {

constexpr int kAll = -1;  // a table step on red, green and blue
// The first step on a channel passes kBuild, and later ones pass kRemap to work on what the table
// already holds. A new ToneBlock is uninitialised, so a remap before any build or identity() would
// read garbage.
constexpr int kRemap = 0, kBuild = 1;

// Three tables of 256 bytes in a row: red at 0, green at 256, blue at 512. The steps that take the
// whole block rely on this layout.
struct ToneBlock {
    uint8_t t[768];
    uint8_t* channel(int c) { return t + c * 256; }
};

// Needed where a look builds only one channel itself and then remaps all three.
void identity(ToneBlock* b) {
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) b->t[c * 256 + i] = uint8_t(i);
}

// The default lets later steps be stacked without naming the mode; the opening step of a look has
// to pass kBuild.
void levels(ToneBlock* b, int channel, int inLow, int inHigh, int outLow, int outHigh, double gamma, int build = kRemap) {
    if (channel == kAll)
        lutLevelsGammaRgb(b->t, inLow, inHigh, outLow, outHigh, gamma, build);
    else
        lutLevelsGamma(b->channel(channel), inLow, inHigh, outLow, outHigh, gamma, build);
}

// Has no build form, so all three channels must be filled before it is called.
void brightnessContrast(ToneBlock* b, int brightness, int contrast) {
    lutBrightnessContrastRemapRgb(b->t, brightness, contrast, 1.0, kRemap);
}

// The values come in as a copy because the table function takes their address, which a braced list
// in the call would not have.
void balance(ToneBlock* b, ColorBalanceValues v, int build) { lutColorBalanceRemapRgb(&v, b->t, build); }

template <size_t N>
void curve(ToneBlock* b, int channel, const CurvePoint (&points)[N], int build) {
    // N comes from the braced list itself, so the point count passed on cannot drift from the
    // points written.
    if (channel == kAll)
        splineApplyToRgbLuts(points, int32_t(N), b->t, build);
    else
        splineApplyToLut(points, int32_t(N), b->channel(channel), build);
}

// Works in place. Call it once, after the last table step: each application rounds to 8 bits, and
// steps added to the block later would not reach the pixels.
ImageResult apply(BitmapRecord* bm, const ToneBlock& b) { return adjustApplyRgbLutsFullRange(bm, nullptr, nullptr, b.t); }

// An opaque colour multiplied, screened (or blended by another mode) over
// the whole image. One pixel stretched over the image gives the same result
// as a full-size uniform overlay.
ImageResult allocateOverlay(const BitmapRecord* bm, BitmapRecord* overlay) {
    // The overlay takes the pixel type of the picture, so allocate it after any conversion of the
    // picture's type.
    return bitmapAllocate(overlay, bm->pixelType, bm->rowAlignment, 1, 1);
}

// Takes over the overlay and frees it whether the blend works or not; callers must neither free
// nor use it afterwards.
ImageResult blendOverlay(BitmapRecord* bm, BitmapRecord* overlay, uint8_t r, uint8_t g, uint8_t b, int mode) {
    const uint8_t rgba[4] = {r, g, b, 0};
    bitmapFillColor(overlay, rgba);
    const ImageResult res = blendBitmapModeStretched(bm, nullptr, overlay, 100, mode);
    bitmapFree(overlay);
    return res;
}

ImageResult retroMuted(BitmapRecord* bm) {  // look 0
    adjustDesaturate(bm, nullptr, nullptr);
    const ImageResult r = adjustColorize(bm, nullptr, nullptr, 231, 0, 4);
    if (r != kImageOk) return r;
    ToneBlock b;
    // The order of steps matters here and in the other looks, since each remap takes the output of
    // the step before as its input. Moving one changes the picture even with the same numbers.
    levels(&b, kAll, 86, 255, 0, 255, 1.71, kBuild);
    levels(&b, 0, 29, 225, 0, 255, 1.11);
    levels(&b, 1, 16, 229, 0, 255, 1.03);
    levels(&b, 2, 1, 255, 0, 255, 1.0);
    return apply(bm, b);
}

ImageResult retroWarmPrint(BitmapRecord* bm) {  // look 1
    BitmapRecord overlay;
    // Allocated before any pixel is touched, so leaving here keeps the picture as it was.
    if (allocateOverlay(bm, &overlay) != kImageOk) return kImageOk;
    ToneBlock b;
    levels(&b, kAll, 0, 236, 0, 255, 1.3, kBuild);
    levels(&b, 1, 0, 255, 37, 255, 1.0);
    levels(&b, 2, 0, 255, 133, 255, 1.0);
    brightnessContrast(&b, 6, 20);
    levels(&b, 1, 13, 255, 0, 255, 1.0);
    levels(&b, 2, 88, 255, 0, 255, 1.0);
    brightnessContrast(&b, -6, 13);
    const ImageResult r = apply(bm, b);
    if (r != kImageOk) {
        // blendOverlay, which otherwise frees the overlay, is not reached on this path.
        bitmapFree(&overlay);
        return r;
    }
    return blendOverlay(bm, &overlay, 247, 218, 174, 0);
}

ImageResult retroFaded(BitmapRecord* bm) {  // look 2
    ToneBlock b;
    levels(&b, kAll, 0, 255, 0, 255, 0.77, kBuild);
    levels(&b, 0, 28, 255, 0, 255, 1.09);
    levels(&b, 1, 0, 255, 0, 255, 1.06);
    levels(&b, 2, 0, 255, 45, 255, 1.14);
    brightnessContrast(&b, 12, 20);
    levels(&b, kAll, 15, 243, 0, 255, 1.03);
    levels(&b, 0, 49, 255, 11, 232, 2.35);
    levels(&b, 1, 0, 255, 0, 250, 1.14);
    levels(&b, 2, 0, 255, 56, 238, 0.57);
    brightnessContrast(&b, 0, 13);
    levels(&b, 2, 0, 255, 0, 241, 1.0);
    levels(&b, 2, 0, 255, 14, 255, 1.0);
    const ImageResult r = apply(bm, b);
    BitmapRecord overlay;
    // The tones are already in the picture at this point, so without an overlay the result of the
    // table step is what gets reported.
    if (allocateOverlay(bm, &overlay) != kImageOk) return r;
    return blendOverlay(bm, &overlay, 251, 255, 235, 0);
}

ImageResult retroSoftScreen(BitmapRecord* bm) {  // look 3
    BitmapRecord grey{};
    // The grey version goes to a bitmap of its own, because the picture itself must keep its
    // colours for the blend that follows. It is taken before the tone tables are applied and so
    // shows the untoned picture.
    ImageResult r = adjustDesaturate(bm, &grey, nullptr);
    if (r == kImageOk) {
        r = adjustHls(&grey, nullptr, nullptr, 0, 0, -30);
        if (r == kImageOk) r = blendBitmapModeStretched(bm, nullptr, &grey, 100, 3);
        // Reached only when the grey copy was made, and then freed whether or not the two steps
        // above worked.
        bitmapFree(&grey);
    }
    ToneBlock b;
    levels(&b, kAll, 0, 255, 9, 255, 1.0, kBuild);
    levels(&b, 0, 0, 255, 23, 255, 1.0);
    levels(&b, 1, 0, 255, 3, 255, 1.0);
    levels(&b, 2, 0, 239, 12, 255, 1.0);
    brightnessContrast(&b, -10, 2);
    levels(&b, kAll, 0, 255, 7, 255, 0.91);
    levels(&b, 0, 0, 255, 9, 255, 1.0);
    levels(&b, 1, 0, 224, 3, 255, 1.0);
    levels(&b, 2, 0, 255, 18, 255, 0.94);
    if (r == kImageOk) r = apply(bm, b);
    BitmapRecord overlay;
    if (allocateOverlay(bm, &overlay) != kImageOk) return r;
    return blendOverlay(bm, &overlay, 255, 247, 241, 0);
}

// Each case only fills the block; the single apply at the end puts it on the pixels. A new case
// must therefore give all three channels a first step with kBuild, or start from identity().
ImageResult retroCurves(BitmapRecord* bm, int look) {  // looks 4 to 9 and 11
    ToneBlock b;
    switch (look) {
    case 4:
        curve(&b, 0, {CurvePoint{0, 43}, {52, 136}, {107, 201}, {255, 255}}, kBuild);
        curve(&b, 1, {CurvePoint{0, 27}, {54, 86}, {214, 219}}, kBuild);
        curve(&b, 2, {CurvePoint{49, 86}, {122, 100}, {201, 167}}, kBuild);
        break;
    case 5: {
        // This step changes the pixels themselves, not the tables, so it has to run before the
        // block is applied and its failure ends the look.
        const ImageResult r = adjustHls(bm, nullptr, nullptr, 0, 0, -47);
        if (r != kImageOk) return r;
        // A balance step covers all three channels at once, so this one fills the whole block and
        // no identity() is needed.
        balance(&b, {{0, 0, 0}, {29, 35, -11}, {0, 0, 0}}, kBuild);
        balance(&b, {{-46, 3, 30}, {0, 0, 0}, {0, 0, 0}}, kRemap);
        curve(&b, kAll, {CurvePoint{0, 0}, {98, 134}, {255, 255}}, kRemap);
        balance(&b, {{-25, -25, 2}, {0, 0, 0}, {66, 25, -26}}, kRemap);
        break;
    }
    case 6:
        curve(&b, 0, {CurvePoint{0, 97}, {158, 147}, {255, 255}}, kBuild);
        curve(&b, 1, {CurvePoint{0, 0}, {85, 65}, {179, 202}, {255, 255}}, kBuild);
        curve(&b, 2, {CurvePoint{0, 0}, {178, 162}}, kBuild);
        break;
    case 7:
        curve(&b, 0, {CurvePoint{0, 35}, {93, 43}, {205, 184}}, kBuild);
        curve(&b, 1, {CurvePoint{0, 0}, {217, 202}}, kBuild);
        curve(&b, 2, {CurvePoint{18, 14}, {154, 129}, {252, 219}}, kBuild);
        curve(&b, kAll, {CurvePoint{0, 0}, {98, 149}, {255, 255}}, kRemap);
        curve(&b, 0, {CurvePoint{0, 0}, {82, 53}, {192, 211}, {255, 255}}, kRemap);
        curve(&b, 1, {CurvePoint{0, 0}, {73, 56}, {192, 206}, {255, 255}}, kRemap);
        curve(&b, 2, {CurvePoint{15, 21}, {139, 126}, {255, 226}}, kRemap);
        break;
    case 8: {
        // Named because each of them runs twice: first to build its channel, and again at the end
        // on top of the steps between.
        const CurvePoint red[] = {{0, 0}, {139, 120}, {200, 219}, {255, 255}};
        const CurvePoint green[] = {{0, 0}, {79, 68}, {193, 205}, {255, 255}};
        const CurvePoint blue[] = {{0, 24}, {122, 116}, {253, 232}};
        curve(&b, 0, red, kBuild);
        curve(&b, 1, green, kBuild);
        curve(&b, 2, blue, kBuild);
        curve(&b, kAll, {CurvePoint{30, 29}, {141, 114}, {255, 255}}, kRemap);
        curve(&b, 0, {CurvePoint{11, 32}, {133, 111}, {255, 167}}, kRemap);
        curve(&b, 1, {CurvePoint{0, 0}, {126, 127}, {255, 211}}, kRemap);
        curve(&b, 2, {CurvePoint{24, 39}, {136, 121}, {212, 231}}, kRemap);
        curve(&b, kAll, {CurvePoint{20, 0}, {114, 152}, {255, 255}}, kRemap);
        curve(&b, 0, red, kRemap);
        curve(&b, 1, green, kRemap);
        curve(&b, 2, blue, kRemap);
        break;
    }
    case 9:
        // The curve below builds red only; green and blue need a straight table for the balance
        // step to remap.
        identity(&b);
        curve(&b, 0, {CurvePoint{0, 0}, {82, 44}, {126, 128}, {169, 212}, {255, 255}}, kBuild);
        balance(&b, {{-12, 25, -12}, {0, 0, 0}, {12, 12, -25}}, kRemap);
        break;
    default:  // 11
        // As in look 9, only red is built. Input 165 enters the shared curve as 99 on red, its
        // curve point, but still as 165 on green and blue.
        identity(&b);
        curve(&b, 0, {CurvePoint{0, 0}, {165, 99}, {255, 255}}, kBuild);
        curve(&b, kAll, {CurvePoint{100, 70}, {182, 177}}, kRemap);
        break;
    }
    return apply(bm, b);
}

ImageResult retroStreaks(BitmapRecord* bm) {  // look 10
    BitmapRecord streaks{};
    // An angle of 90 runs the samples straight up the picture, which gives vertical streaks. The
    // blur goes to a separate bitmap because the unblurred picture is the base of the blend below.
    ImageResult r = effectMotionBlur(bm, &streaks, 90, 100);
    if (r != kImageOk) return r;
    adjustHls(&streaks, nullptr, nullptr, -50, 0, 0);
    r = blendBitmapModeStretched(bm, nullptr, &streaks, 100, 8);
    bitmapFree(&streaks);
    return r;
}

// Offsets of the samples along the streak, k / n of the way.
struct StreakOffsets {
    // The two lists run in parallel, one entry per sample. They are worked out once and then only
    // read, so all rows can share them.
    std::vector<double> x, y;
};

// The per-byte sums of one output row.
template <int Bpp>
void motionBlurRow(const BitmapRecord* src, BitmapRecord* out, int32_t i, const StreakOffsets& streak) {
    // n equals the distance, which effectMotionBlur has checked to be at least 1, so the division
    // at the end is defined.
    const int32_t w = src->width, h = src->height, n = int32_t(streak.x.size());
    uint8_t* d = bitmapRow(out, i);
    for (int32_t j = 0; j < w; ++j, d += Bpp) {
        // A sum reaches at most 255 * n, which fits 32 bits up to an n of about 16.8 million.
        uint32_t sum[Bpp] = {};
        for (int32_t k = 0; k < n; ++k) {
            // Truncation goes towards zero, so a place of -0.5 still counts as column or row 0,
            // while -1 is outside.
            const double cx = std::trunc(j + streak.x[size_t(k)]), cy = std::trunc(i + streak.y[size_t(k)]);
            // The last column and row are never sampled.
            if (cx < 0 || cx >= w - 1 || cy < 0 || cy >= h - 1) continue;
            const uint8_t* s = bitmapRow(src, int32_t(cy)) + int64_t(cx) * Bpp;
            for (int c = 0; c < Bpp; ++c) sum[c] += s[c];
        }
        // Divides by n, not by the samples that were found, so skipped ones count as 0: with n =
        // 100 and 40 samples of 200 inside the picture, the result is 80.
        for (int c = 0; c < Bpp; ++c) d[c] = uint8_t(sum[c] / uint32_t(n));
    }
}

}  // namespace

// Works in place in up to three stages: conversion, tone tables and blend. An error from a later
// stage does not undo the earlier ones, so a caller that needs the original on failure must keep a
// copy.
ImageResult effectRetro(BitmapRecord* bm, int32_t look) {
    if (look < 0 || look > 11) return kImageBadParameter;
    // Deep pixels would be truncated; CMYK's bytes are inks, not the red,
    // green and blue the tables are made for.
    if (!bm->pixels || bitmapIsDeep(bm) || bm->pixelType == kPixCmyk) return kImageUnsupportedType;
    // Overlays and the streak blur work on colours, not palette indexes.
    const bool needsColour = look == 1 || look == 2 || look == 3 || look == 10;
    // Every look tints: grey or bits would keep only their red channel.
    if ((needsColour && bm->pixelType == kPixPalette) || bm->pixelType == kPixGrey || bm->pixelType == kPixBilevel) {
        // Must come before the look runs, since overlays are allocated in the picture's type at
        // that time. Palettes stay as they are for look 0 and the curve looks.
        const ImageResult r = convertBitmapType(bm, nullptr, kTargetRgb, kDitherNone);
        if (r != kImageOk) return r;
    }
    switch (look) {
    case 0: return retroMuted(bm);
    case 1: return retroWarmPrint(bm);
    case 2: return retroFaded(bm);
    case 3: return retroSoftScreen(bm);
    case 10: return retroStreaks(bm);
    // After the range check this is looks 4 to 9 and 11, so the default case in retroCurves can
    // only be 11.
    default: return retroCurves(bm, look);
    }
}

// Averages distance samples along a line that starts at each pixel and runs in the direction of
// angle, in degrees. The result is built in a second bitmap, because rows read pixels from other
// rows while they are processed in parallel.
ImageResult effectMotionBlur(BitmapRecord* src, BitmapRecord* dst, int32_t angle, int32_t distance) {
    if (src->pixelType == kPixBilevel) return kImageUnsupportedType;
    // The row function is made for 1 to 4 bytes per pixel, each byte one sample.
    if (!src->pixels || bitmapIsDeep(src) || src->bytesPerPixel > 4) return kImageUnsupportedType;
    if (distance < 1 || distance > kMotionBlurMaxDistance) return kImageBadParameter;
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return effectMotionBlur(c, nullptr, angle, distance); });
    const BitmapRecord* in = src;
    BitmapRecord out;
    if (bitmapAllocateLayout(&out, in, in->width, in->height) != kImageOk) return kImageNoMemory;
    bitmapCopyIndexAndAttributes(&out, in);
    // The attribute copy above may bring a transparent index along, so this has to follow it;
    // averaged values no longer stand for that index.
    out.transparentIndex = -1;
    const double radians = angle * M_PI / 180.0;
    // Rows count downwards, so the sine is negated to make positive angles turn upwards: angle 90
    // with distance 100 gives dy = -100.
    const double dx = float(std::cos(radians) * distance), dy = float(-std::sin(radians) * distance);
    StreakOffsets streak;
    streak.x.resize(size_t(distance));
    streak.y.resize(size_t(distance));
    for (int32_t k = 0; k < distance; ++k) {
        // t stays below 1, so the far end is not sampled: angle 0 with distance 4 reads offsets 0,
        // 1, 2 and 3.
        const double t = double(k) / distance;
        streak.x[size_t(k)] = t * dx;
        streak.y[size_t(k)] = t * dy;
    }
    const int bpp = in->bytesPerPixel;
    opParallelRows<int32_t>(opWorthThreads(in), 0, in->height, [&](int32_t i) {
        // The pixel size becomes a template argument, which gives the inner byte loops a fixed
        // length.
        switch (bpp) {
        case 1: motionBlurRow<1>(in, &out, i, streak); break;
        case 2: motionBlurRow<2>(in, &out, i, streak); break;
        case 3: motionBlurRow<3>(in, &out, i, streak); break;
        default: motionBlurRow<4>(in, &out, i, streak); break;
        }
    });
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}
