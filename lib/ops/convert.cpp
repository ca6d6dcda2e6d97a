#include "lib/ops/convert.h"

#include "lib/core/metadata.h"
#include "lib/core/pixelrows.h"

#include <cstdlib>
#include <cstring>

#include "lib/ops/opcommon.h"
#include "lib/ops/pixel_reader.h"
#include "lib/ops/quantize.h"

// Recursive Bayer index matrix of order 16, its 0 raised to 1 so that black
// stays black.
const uint8_t kBayer16[16][16] = {
    {1, 128, 32, 160, 8, 136, 40, 168, 2, 130, 34, 162, 10, 138, 42, 170},
    {192, 64, 224, 96, 200, 72, 232, 104, 194, 66, 226, 98, 202, 74, 234, 106},
    {48, 176, 16, 144, 56, 184, 24, 152, 50, 178, 18, 146, 58, 186, 26, 154},
    {240, 112, 208, 80, 248, 120, 216, 88, 242, 114, 210, 82, 250, 122, 218, 90},
    {12, 140, 44, 172, 4, 132, 36, 164, 14, 142, 46, 174, 6, 134, 38, 166},
    {204, 76, 236, 108, 196, 68, 228, 100, 206, 78, 238, 110, 198, 70, 230, 102},
    {60, 188, 28, 156, 52, 180, 20, 148, 62, 190, 30, 158, 54, 182, 22, 150},
    {252, 124, 220, 92, 244, 116, 212, 84, 254, 126, 222, 94, 246, 118, 214, 86},
    {3, 131, 35, 163, 11, 139, 43, 171, 1, 129, 33, 161, 9, 137, 41, 169},
    {195, 67, 227, 99, 203, 75, 235, 107, 193, 65, 225, 97, 201, 73, 233, 105},
    {51, 179, 19, 147, 59, 187, 27, 155, 49, 177, 17, 145, 57, 185, 25, 153},
    {243, 115, 211, 83, 251, 123, 219, 91, 241, 113, 209, 81, 249, 121, 217, 89},
    {15, 143, 47, 175, 7, 135, 39, 167, 13, 141, 45, 173, 5, 133, 37, 165},
    {207, 79, 239, 111, 199, 71, 231, 103, 205, 77, 237, 109, 197, 69, 229, 101},
    {63, 191, 31, 159, 55, 183, 23, 151, 61, 189, 29, 157, 53, 181, 21, 149},
    {255, 127, 223, 95, 247, 119, 215, 87, 253, 125, 221, 93, 245, 117, 213, 85},
};

// Clustered dot growing from the cell centre: a 90-degree screen.
const uint8_t kHalftone90[6][6] = {
    {30, 19, 13, 20, 31, 35}, {18, 8, 5, 9, 21, 29},   {12, 4, 1, 2, 10, 28},
    {17, 7, 3, 6, 14, 27},    {26, 16, 11, 15, 22, 32}, {34, 25, 24, 23, 33, 36},
};

// Two dots per cell on a diagonal: a 45-degree screen.
const uint8_t kHalftone45[6][6] = {
    {15, 9, 17, 32, 22, 30}, {7, 1, 3, 19, 35, 23},   {13, 5, 11, 27, 26, 33},
    {31, 21, 29, 16, 10, 18}, {20, 36, 24, 8, 2, 4}, {28, 25, 34, 14, 6, 12},
};

// Thresholds 0..50 for ordered dithering to several levels.
const uint8_t kPattern8[8][8] = {
    {0, 38, 9, 47, 2, 40, 11, 50},  {25, 12, 35, 22, 27, 15, 37, 24}, {6, 44, 3, 41, 8, 47, 5, 43},
    {31, 19, 28, 15, 34, 21, 31, 18}, {1, 39, 11, 49, 0, 39, 10, 48},  {27, 14, 36, 23, 26, 13, 35, 23},
    {7, 46, 4, 43, 7, 45, 3, 42},   {33, 20, 30, 17, 32, 19, 29, 16},
};

// ---- level tables and colour cubes ------------------------------------------

// The pattern's thresholds run from 0 to 50, so the fraction is counted in
// 51 steps: a value a third of the way up a step then takes the upper output
// at about a third of the positions, and the dithered picture keeps the
// tone of its source. Counted in 63 steps, everything above 51/63 of a step
// became upper and the picture came out up to a fifth of a step too light.
constexpr int kPatternSteps = 51;

static void buildLevelChannel(LevelDitherEntry* entries, int levels, int weight) {
    const double step = 255.0 / (levels - 1);
    for (int v = 0; v < 256; ++v) {
        int l = int(v / step);
        if (l >= levels - 1) l = levels - 2;
        int f = int((v - l * step) / (step / kPatternSteps));
        if (f > kPatternSteps) f = kPatternSteps;
        entries[v].fraction = uint8_t(f);
        entries[v].lower = uint16_t(l * weight);
        entries[v].upper = uint16_t((l + 1) * weight);
    }
}

LevelDither* ditherBuildGreyPatterns(int levels) {
    if (levels < 2) return nullptr;
    LevelDither* t = static_cast<LevelDither*>(std::calloc(1, sizeof(LevelDither)));
    if (t) buildLevelChannel(t->channel[0], levels, 1);
    return t;
}

LevelDither* ditherBuildCubePatterns(int redLevels, int greenLevels, int blueLevels) {
    if (redLevels < 2 || greenLevels < 2 || blueLevels < 2) return nullptr;
    LevelDither* t = static_cast<LevelDither*>(std::calloc(1, sizeof(LevelDither)));
    if (!t) return nullptr;
    buildLevelChannel(t->channel[0], redLevels, greenLevels * blueLevels);
    buildLevelChannel(t->channel[1], greenLevels, blueLevels);
    buildLevelChannel(t->channel[2], blueLevels, 1);
    return t;
}

void ditherFreePatterns(LevelDither* table) { std::free(table); }

static inline int pickLevel(const LevelDitherEntry& e, int x, int y) {
    return kPattern8[y & 7][x & 7] < e.fraction ? e.upper : e.lower;
}

void paletteBuildColorCube(uint8_t* palette, int redLevels, int greenLevels, int blueLevels) {
    for (int r = 0; r < redLevels; ++r)
        for (int g = 0; g < greenLevels; ++g)
            for (int b = 0; b < blueLevels; ++b) {
                const int i = (r * greenLevels + g) * blueLevels + b;
                palette[kPalRed + i] = uint8_t(r * 255 / (redLevels - 1));
                palette[kPalGreen + i] = uint8_t(g * 255 / (greenLevels - 1));
                palette[kPalBlue + i] = uint8_t(b * 255 / (blueLevels - 1));
            }
}

// ---- shared pieces --------------------------------------------------------------

static bool isBilevel(const BitmapRecord* bm) { return bm->pixelType == kPixBilevel; }
static bool isTrueColour(const BitmapRecord* bm) { return (bm->pixelType & kPixTrueColor) != 0; }

// Number of grey levels a grey record holds (a reader may leave it 0).
static int greyLevels(const BitmapRecord* bm) {
    return bm->colorsUsed >= 2 && bm->colorsUsed <= 256 ? bm->colorsUsed : 256;
}

// A result record of the given type carrying src's size, alignment and
// attributes; the caller fills it and commits it.
static ImageResult allocateResult(const BitmapRecord* src, uint16_t type, BitmapRecord* out) {
    return bitmapAllocateLike(out, type, src);
}

// ---- black and white --------------------------------------------------------------

// Threshold dithering of 0..255 values; mode 5 is handled by the caller.
static inline bool thresholdWhite(int v, int x, int y, uint16_t dither) {
    switch (dither) {
    case kDitherNone: return v >= 127;
    case kDitherOrdered: return v >= kBayer16[y & 15][x & 15];
    case kDitherHalftone90: return v * 36 / 255 >= kHalftone90[y % 6][x % 6];
    default: return v * 36 / 255 >= kHalftone45[y % 6][x % 6];
    }
}

static ImageResult thresholdToBilevel(BitmapRecord* src, BitmapRecord* dst, uint16_t dither, bool bgrFallback) {
    BitmapRecord out;
    if (allocateResult(src, kPixBilevel, &out) != kImageOk) return kImageNoMemory;
    PixelReader pr;
    pixelReaderInit(&pr, src, bgrFallback);
    const int32_t w = src->width;
    opParallelRows<int32_t>(opWorthThreads(src), 0, src->height, [&](int32_t y) {
        const uint8_t* s = bitmapRow(src, y);
        uint8_t* d = bitmapRow(&out, y);
        for (int32_t x = 0; x < w; ++x) bitRowOr(d, x, thresholdWhite(pixelReaderLum(pr, s, x), x, y, dither));
    });
    out.colorsUsed = 2;
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

static ImageResult errorDiffuseToBilevel(BitmapRecord* src, BitmapRecord* dst) {
    const int32_t w = src->width;
    int* errors = static_cast<int*>(std::calloc(size_t(w + 1) * 2, sizeof(int)));
    if (!errors) return kImageNoMemory;
    BitmapRecord out;
    if (allocateResult(src, kPixBilevel, &out) != kImageOk) {
        std::free(errors);
        return kImageNoMemory;
    }
    // Colour types outside the channel table read as BGR, as the other
    // black-and-white roads read them.
    PixelReader pr;
    pixelReaderInit(&pr, src, true);
    for (int32_t y = 0; y < src->height; ++y) {
        int* cur = errors + size_t(y & 1) * size_t(w + 1);
        int* next = errors + size_t((y + 1) & 1) * size_t(w + 1);
        const uint8_t* s = bitmapRow(src, y);
        uint8_t* d = bitmapRow(&out, y);
        for (int32_t x = 0; x < w; ++x) {
            const int c = pixelReaderLum(pr, s, x) + cur[x];
            const bool white = c >= 128;
            const int e = white ? c - 255 : c;
            if (white) bitRowOr(d, x, 1);
            cur[x + 1] += e * 3 / 8;
            next[x] += e * 3 / 8;
            next[x + 1] += e / 4;
            cur[x] = 0;
        }
        cur[w] = 0;
    }
    std::free(errors);
    out.colorsUsed = 2;
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

ImageResult ditherGreyToBilevel(BitmapRecord* src, BitmapRecord* dst, uint16_t dither) {
    if (dither == kDitherFloydSteinberg) return errorDiffuseToBilevel(src, dst);
    return thresholdToBilevel(src, dst, dither, false);
}

ImageResult ditherPaletteToBilevel(BitmapRecord* src, BitmapRecord* dst, uint16_t dither) {
    return thresholdToBilevel(src, dst, dither, false);
}

ImageResult ditherRgbToBilevel(BitmapRecord* src, BitmapRecord* dst, uint16_t dither) {
    return thresholdToBilevel(src, dst, dither, true);
}

ImageResult convertToBilevel(BitmapRecord* src, BitmapRecord* dst, uint16_t dither) {
    if (isBilevel(src)) return dst ? bitmapDuplicate(src, dst) : ImageResult(kImageOk);
    if (src->pixelType == kPixGrey) return ditherGreyToBilevel(src, dst, dither);
    // Error diffusion spreads the luminance of any picture: reducing it to two
    // colours first would leave a dim or pale picture all black or all white.
    if (dither == kDitherFloydSteinberg) return errorDiffuseToBilevel(src, dst);
    if (src->pixelType == kPixPalette) return ditherPaletteToBilevel(src, dst, dither);
    return ditherRgbToBilevel(src, dst, dither);
}

// ---- grey levels ----------------------------------------------------------------

// Level `value` of `from` levels as the nearest of `to` levels. Truncating
// would take every value down to the level below it: to 4 levels, all of
// 170..254 became 170 and a picture lost a third of its brightness.
static inline int nearestLevel(int value, int from, int to) {
    return (value * (to - 1) * 2 + (from - 1)) / (2 * (from - 1));
}

// Grey level indices requantised from the source's levels to N. Spread to
// 256 levels they follow the ramp exactly.
static ImageResult requantiseGrey(BitmapRecord* src, BitmapRecord* dst, int levels) {
    BitmapRecord out;
    if (allocateResult(src, kPixGrey, &out) != kImageOk) return kImageNoMemory;
    const int from = greyLevels(src);
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) {
        const int v = i < from ? i : from - 1;
        table[i] = uint8_t(levels == 256 ? v * 255 / (from - 1) : nearestLevel(v, from, levels));
    }
    bitmapMapBytes(src, &out, table);
    out.colorsUsed = int16_t(levels);
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

// Any 8-bit source to N grey levels by luminance: ordered or plain.
static ImageResult luminanceToGrey(BitmapRecord* src, BitmapRecord* dst, int levels, bool ordered) {
    LevelDither* table = nullptr;
    if (ordered && !(table = ditherBuildGreyPatterns(levels))) return kImageNoMemory;
    BitmapRecord out;
    if (allocateResult(src, kPixGrey, &out) != kImageOk) {
        ditherFreePatterns(table);
        return kImageNoMemory;
    }
    PixelReader pr;
    pixelReaderInit(&pr, src, false);
    uint8_t plain[256];
    for (int v = 0; v < 256; ++v) plain[v] = uint8_t(nearestLevel(v, 256, levels));
    const bool bits = isBilevel(src);
    opParallelRows<int32_t>(opWorthThreads(src), 0, src->height, [&](int32_t y) {
        const uint8_t* s = bitmapRow(src, y);
        uint8_t* d = bitmapRow(&out, y);
        for (int32_t x = 0; x < src->width; ++x) {
            if (bits) {
                d[x] = bitRowGet(s, x) ? uint8_t(levels - 1) : 0;
                continue;
            }
            const int v = pixelReaderLum(pr, s, x);
            d[x] = table ? uint8_t(pickLevel(table->channel[0][v], x, y)) : plain[v];
        }
    });
    ditherFreePatterns(table);
    out.colorsUsed = int16_t(levels);
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

ImageResult convertToGreyLevels(BitmapRecord* src, BitmapRecord* dst, int levels, uint16_t dither) {
    if (levels < 2 || levels > 256) return kImageBadParameter;
    const bool reduce = levels < 256;
    if (isBilevel(src)) return luminanceToGrey(src, dst, levels, false);
    // Error diffusion of a colour or palette picture diffuses its luminance,
    // as that of a grey one does; reduced plainly it would not be dithered at all.
    if (reduce && dither == kDitherFloydSteinberg && src->pixelType != kPixGrey) {
        BitmapRecord grey{};
        ImageResult r = luminanceToGrey(src, &grey, 256, false);
        if (r == kImageOk) r = convertToGreyLevels(&grey, nullptr, levels, dither);
        if (r != kImageOk) {
            bitmapFree(&grey);
            return r;
        }
        opCommitRebuilt(src, dst, &grey);
        return kImageOk;
    }
    if (src->pixelType == kPixGrey) {
        if (reduce && dither == kDitherOrdered) return luminanceToGrey(src, dst, levels, true);
        if (reduce && dither == kDitherFloydSteinberg) {
            BitmapRecord full;
            std::memset(&full, 0, sizeof full);
            ImageResult r = requantiseGrey(src, &full, 256);
            if (r != kImageOk) return r;
            r = quantizeToPalette(&full, nullptr, levels, 1);
            if (r != kImageOk) {
                bitmapFree(&full);
                return r;
            }
            opCommitRebuilt(src, dst, &full);
            return kImageOk;
        }
        return requantiseGrey(src, dst, levels);
    }
    return luminanceToGrey(src, dst, levels, reduce && dither == kDitherOrdered);
}

// ---- palettes --------------------------------------------------------------------

struct CubeShape {
    int red, green, blue;
};

static CubeShape cubeFor(int colours) {
    switch (colours) {
    case 8: return {2, 2, 2};
    case 16: return {2, 4, 2};
    case 32: return {4, 4, 2};
    case 64: return {4, 4, 4};
    case 216: return {6, 6, 6};
    case 128:
    case 256: return {8, 8, 4};  // 128 and 256 share the 256-entry cube
    default: break;
    }
    // Any other count: the largest cube of 2 to 8 levels a channel that the
    // palette holds, green given the most levels, blue the fewest.
    CubeShape best{2, 2, 2};
    for (int r = 2; r <= 8; ++r)
        for (int g = r; g <= 8; ++g)
            for (int b = 2; b <= r; ++b)
                if (r * g * b <= colours && r * g * b > best.red * best.green * best.blue) best = {r, g, b};
    return best;
}

static ImageResult orderedToCube(BitmapRecord* src, BitmapRecord* dst, int colours) {
    const CubeShape cube = cubeFor(colours);
    LevelDither* table = ditherBuildCubePatterns(cube.red, cube.green, cube.blue);
    if (!table) return kImageNoMemory;
    BitmapRecord out;
    if (allocateResult(src, kPixPalette, &out) != kImageOk) {
        ditherFreePatterns(table);
        return kImageNoMemory;
    }
    PixelReader pr;
    pixelReaderInit(&pr, src, false);
    opParallelRows<int32_t>(opWorthThreads(src), 0, src->height, [&](int32_t y) {
        const uint8_t* s = bitmapRow(src, y);
        uint8_t* d = bitmapRow(&out, y);
        for (int32_t x = 0; x < src->width; ++x) {
            int r, g, b;
            pixelReaderRgb(pr, s, x, &r, &g, &b);
            d[x] = uint8_t(pickLevel(table->channel[0][r], x, y) + pickLevel(table->channel[1][g], x, y) +
                           pickLevel(table->channel[2][b], x, y));
        }
    });
    ditherFreePatterns(table);
    paletteBuildColorCube(out.palette, cube.red, cube.green, cube.blue);
    out.colorsUsed = int16_t(cube.red * cube.green * cube.blue);
    out.transparentIndex = -1;
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

static ImageResult bilevelToPalette(BitmapRecord* src, BitmapRecord* dst, int colours) {
    BitmapRecord out;
    if (allocateResult(src, kPixPalette, &out) != kImageOk) return kImageNoMemory;
    opParallelRows<int32_t>(opWorthThreads(src), 0, src->height, [&](int32_t y) {
        const uint8_t* s = bitmapRow(src, y);
        uint8_t* d = bitmapRow(&out, y);
        for (int32_t x = 0; x < src->width; ++x) d[x] = uint8_t(bitRowGet(s, x));
    });
    out.palette[kPalRed + 1] = out.palette[kPalGreen + 1] = out.palette[kPalBlue + 1] = 255;
    out.colorsUsed = int16_t(colours);
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

ImageResult convertToPalette(BitmapRecord* src, BitmapRecord* dst, int colours, uint16_t dither) {
    if (colours < 2 || colours > 256) return kImageBadParameter;
    if (isBilevel(src)) return bilevelToPalette(src, dst, colours);
    // The smallest cube has 8 colours: fewer are ordered-dithered by no cube.
    if (dither == kDitherOrdered && colours < 8) return kImageBadParameter;
    if (dither == kDitherOrdered) return orderedToCube(src, dst, colours);
    const int fs = dither == kDitherFloydSteinberg;
    if (isTrueColour(src)) return quantizeToPalette(src, dst, colours, fs);
    const int used = src->pixelType == kPixGrey ? greyLevels(src) : src->colorsUsed;
    if (used > colours) return quantizeToPalette(src, dst, colours, fs);
    // Few enough values already: keep the image. A grey image keeps its own
    // level count, since the count gives its values their meaning.
    BitmapRecord copy;
    if (bitmapDuplicate(src, &copy) != kImageOk) return kImageNoMemory;
    if (src->pixelType != kPixGrey) copy.colorsUsed = int16_t(colours);
    opCommitRebuilt(src, dst, &copy);
    return kImageOk;
}

// ---- true colour -----------------------------------------------------------------

static uint16_t trueColourType(uint16_t target) {
    static const uint16_t types[6] = {kPixRgb, kPixRgba, kPixBgr, kPixAbgr, kPixBgra, kPixArgb};
    return types[target - kTargetRgb];
}

ImageResult convertToTrueColor(BitmapRecord* src, BitmapRecord* dst, uint16_t target) {
    if (target < kTargetRgb || target > kTargetArgb) return kImageBadParameter;
    const uint16_t type = trueColourType(target);
    if (src->pixelType == type) return dst ? bitmapDuplicate(src, dst) : ImageResult(kImageOk);
    BitmapRecord out;
    if (allocateResult(src, type, &out) != kImageOk) return kImageNoMemory;
    const ChannelOffsets to = channelOffsetsFor(type);
    const int outBpp = out.bytesPerPixel;
    // Indexed sources go through one RGBA table of their 256 values.
    uint8_t lut[256][4];
    const bool indexed = !isBilevel(src) && !isTrueColour(src);
    if (indexed) {
        PixelReader pr;
        pixelReaderInit(&pr, src, false);
        const bool palette = src->pixelType == kPixPalette && src->palette;
        int32_t alphaValid = 0;
        if (palette) std::memcpy(&alphaValid, src->palette + kPalAlphaValid, 4);
        for (int v = 0; v < 256; ++v) {
            lut[v][0] = pr.red[v];
            lut[v][1] = pr.green[v];
            lut[v][2] = pr.blue[v];
            lut[v][3] = 255;
            if (!palette) continue;
            const bool transparent = src->transparentIndex >= 0 && v == src->transparentIndex;
            if (type == kPixRgb && transparent) lut[v][0] = lut[v][1] = lut[v][2] = 255;
            if (type == kPixRgba || type == kPixBgra || type == kPixArgb)
                lut[v][3] = alphaValid ? src->palette[kPalAlpha + v] : (transparent ? 0 : 255);
        }
    }
    ChannelOffsets from = channelOffsetsFor(src->pixelType);
    if (from.red == from.blue) from = channelOffsetsFor(kPixRgb);
    const int inBpp = src->bytesPerPixel;
    opParallelRows<int32_t>(opWorthThreads(src), 0, src->height, [&](int32_t y) {
        const uint8_t* s = bitmapRow(src, y);
        uint8_t* d = bitmapRow(&out, y);
        for (int32_t x = 0; x < src->width; ++x, d += outBpp) {
            uint8_t r, g, b, a;
            if (indexed) {
                const uint8_t* e = lut[s[x]];
                r = e[0], g = e[1], b = e[2], a = e[3];
            } else if (isBilevel(src)) {
                r = g = b = bitRowGet(s, x) ? 255 : 0;
                a = 255;
            } else {
                const uint8_t* p = s + int64_t(x) * inBpp;
                r = p[from.red], g = p[from.green], b = p[from.blue];
                a = from.alpha >= 0 ? p[from.alpha] : 255;
            }
            d[to.red] = r;
            d[to.green] = g;
            d[to.blue] = b;
            if (to.alpha >= 0) d[to.alpha] = a;
        }
    });
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

// ---- deep components -------------------------------------------------------------

// The 8-bit type a deep record becomes: the type codes that exist only for
// deep samples map to their 8-bit layouts, so the buffer fits what is written.
static uint16_t eightBitType(const BitmapRecord* src) {
    switch (src->pixelType) {
    case kPixRgb16:
    case kPixRgb32: return kPixRgb;
    case kPixRgba16:
    case kPixRgba32: return kPixRgba;
    default: return src->pixelType;
    }
}

ImageResult convertReduceTo8Bits(BitmapRecord* src, BitmapRecord* dst) {
    const int bits = src->bitsPerComponent;
    const int inComponents = src->components ? src->components : bitmapTypeBytes(eightBitType(src));
    const int sampleBytes = inComponents ? src->bytesPerPixel / inComponents : 0;
    if (sampleBytes < 1) return kImageUnsupportedType;
    BitmapRecord out;
    if (allocateResult(src, eightBitType(src), &out) != kImageOk) return kImageNoMemory;
    const int outComponents = out.bytesPerPixel;
    const int components = inComponents < outComponents ? inComponents : outComponents;
    // 10- and 12-bit samples keep their own scale; others are 16-bit (or wider, by their top 16 bits).
    const uint32_t maxval = bits == 10 || bits == 12 ? (1u << bits) - 1 : 65535;
    opParallelRows<int32_t>(opWorthThreads(src), 0, src->height, [&](int32_t y) {
        const uint8_t* s = bitmapRow(src, y);
        uint8_t* d = bitmapRow(&out, y);
        for (int32_t x = 0; x < src->width; ++x) {
            const uint8_t* p = s + int64_t(x) * src->bytesPerPixel;
            for (int c = 0; c < components; ++c) {
                uint8_t v = p[c];
                if (sampleBytes >= 2) {
                    // Native-order samples; wider ones keep their top 16 bits.
                    uint16_t wide;
                    std::memcpy(&wide, p + c * sampleBytes + (sampleBytes - 2), 2);
                    v = sampleTo8(wide, maxval);
                }
                d[int64_t(x) * outComponents + c] = v;
            }
        }
    });
    out.colorsUsed = src->colorsUsed;
    out.transparentIndex = src->transparentIndex;
    if (src->palette && out.palette) std::memcpy(out.palette, src->palette, kPaletteBytes);
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

// ---- entry -------------------------------------------------------------------------

// RGB-family sources whose profile still describes an RGB result.
static bool keepsRgbProfile(uint16_t sourceType) {
    switch (sourceType) {
    case kPixRgb:
    case kPixRgba:
    case kPixBgr:
    case kPixBgra:
    case kPixAbgr:
    case kPixArgb:
    case kPixPalette:
    case kPixRgb16:
    case kPixRgba16: return true;
    default: return false;
    }
}

uint16_t colourTargetFor(const BitmapRecord* bm) {
    if (bm->pixelType != kPixPalette || bitmapIsDeep(bm)) return 0;
    const uint8_t* pal = bm->palette;
    if (!pal) return 0;
    uint32_t alphaValid = 0;
    std::memcpy(&alphaValid, pal + kPalAlphaValid, 4);
    if (bm->transparentIndex >= 0 || alphaValid != 0) return kTargetRgba;
    const int n = bm->colorsUsed > 0 && bm->colorsUsed <= 256 ? bm->colorsUsed : 256;
    for (int i = 0; i < n; ++i)
        if (pal[kPalRed + i] != pal[kPalGreen + i] || pal[kPalGreen + i] != pal[kPalBlue + i]) return kTargetRgb;
    return kTargetGrey256;
}

// convertBitmapType with the grey levels or palette colours of count in
// place of the target's own (0: the target's).
static ImageResult convertToTarget(BitmapRecord* src, BitmapRecord* dst, uint16_t target, int count,
                                   uint16_t dither) {
    const uint16_t sourceType = src->pixelType;
    BitmapRecord reduced;
    BitmapRecord* from = src;
    bool temporary = false;
    if (src->bitsPerComponent > 8) {
        std::memset(&reduced, 0, sizeof reduced);
        const ImageResult r = convertReduceTo8Bits(src, dst ? &reduced : nullptr);
        if (r != kImageOk) return r;
        if (dst) {
            from = &reduced;
            temporary = true;
        }
    }
    // With a temporary source, the converters must not hand its buffers back
    // in place: the result always goes to dst.
    ImageResult r;
    if (target == kTargetBilevel)
        r = convertToBilevel(from, dst, dither);
    else if (target >= kTargetGrey4 && target <= kTargetGrey256) {
        static const int levels[] = {4, 8, 16, 32, 64, 128, 216, 256};
        r = convertToGreyLevels(from, dst, count ? count : levels[target - kTargetGrey4], dither);
    } else if (target >= kTargetPalette8 && target <= kTargetPalette256) {
        static const int colours[] = {8, 16, 32, 64, 128, 216, 256};
        r = convertToPalette(from, dst, count ? count : colours[target - kTargetPalette8], dither);
    } else if (target >= kTargetRgb && target <= kTargetArgb)
        r = convertToTrueColor(from, dst, target);
    else
        r = kImageBadParameter;
    if (temporary) bitmapFree(&reduced);
    if (r != kImageOk) return r;
    BitmapRecord* result = dst ? dst : src;
    const bool keep = (target == kTargetRgb || target == kTargetRgba) && keepsRgbProfile(sourceType);
    if (!keep) metadataRemove(&result->metadata, kMetaIcc);
    return kImageOk;
}

ImageResult convertBitmapType(BitmapRecord* src, BitmapRecord* dst, uint16_t target, uint16_t dither) {
    return convertToTarget(src, dst, target, 0, dither);
}

ImageResult convertBitmapTypeCount(BitmapRecord* src, BitmapRecord* dst, bool grey, int count, uint16_t dither) {
    if (count < 2 || count > 256) return kImageBadParameter;
    return convertToTarget(src, dst, grey ? uint16_t(kTargetGrey256) : uint16_t(kTargetPalette256), count, dither);
}
