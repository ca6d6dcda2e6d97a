#include "lib/ops/coloradjust.h"

#include <algorithm>
#include <cmath>

#include "lib/ops/convert.h"
#include "lib/ops/opcommon.h"
#include "lib/ops/tonetable.h"
#include "lib/ops/tones.h"

namespace {

inline bool isTrueColor(const BitmapRecord* bm) {
    return lutEngineAccepts(bm) && (bm->pixelType & kPixTrueColor);
}

inline int clampInt(int64_t v, int64_t lo, int64_t hi) { return int(v < lo ? lo : (v > hi ? hi : v)); }

// (int)(v * 255), kept inside a byte for components pushed past 0..1.
inline uint8_t unitToByte(double v) {
    const double s = v * 255.0;
    if (!(s > 0)) return 0;
    return s >= 255 ? 255 : uint8_t(int(s));
}

// v * 255 rounded to the nearest byte.
inline uint8_t unitToRoundedByte(double v) {
    const double s = v * 255.0 + 0.5;
    if (!(s > 0)) return 0;
    return s >= 255 ? 255 : uint8_t(int(s));
}

inline double clampUnit(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// The rebuilt record of conbright and gamma saturation: a full copy of src
// without a transparent index.
ImageResult rebuildCopy(const BitmapRecord* src, BitmapRecord* built) {
    const ImageResult res = bitmapDuplicate(src, built);
    if (res == kImageOk) built->transparentIndex = -1;
    return res;
}

// Replaces red, green and blue of every palette entry or every pixel of the
// rectangle by the table's row at its luminance. Without separate colour
// offsets (grey, CMYK) the three writes land on the first byte.
void recolorByLuminance(BitmapRecord* bm, const ImageRect& r, const uint8_t* table) {
    if (bm->pixelType == kPixPalette) {
        uint8_t* pal = bm->palette;
        const int n = paletteEntryCount(bm);
        for (int i = 0; i < n; ++i) {
            const int lum = luminance(pal[kPalRed + i], pal[kPalGreen + i], pal[kPalBlue + i]);
            pal[kPalRed + i] = table[lum];
            pal[kPalGreen + i] = table[256 + lum];
            pal[kPalBlue + i] = table[512 + lum];
        }
        return;
    }
    const ChannelOffsets o = channelOffsetsFor(bm->pixelType);
    forEachPixelInRect(bm, r, [o, table](uint8_t* p) {
        const int lum = luminance(p[o.red], p[o.green], p[o.blue]);
        p[o.red] = table[lum];
        p[o.green] = table[256 + lum];
        p[o.blue] = table[512 + lum];
    });
}

// Types the HLS operations take: true colour and palette.
inline bool hlsAccepts(const BitmapRecord* bm) {
    return lutEngineAccepts(bm) && (bm->pixelType == kPixPalette || (bm->pixelType & kPixTrueColor));
}

// The palette road of the HLS operations: a copy whose palette entries
// change; it replaces src or goes to dst. The transparent entry stays
// transparent: a new colour is no reason to show it.
template <class EntryFn>
ImageResult rebuildPalette(BitmapRecord* src, BitmapRecord* dst, EntryFn entry) {
    BitmapRecord built;
    const ImageResult res = bitmapDuplicate(src, &built);
    if (res != kImageOk) return res;
    const int n = paletteEntryCount(&built);
    for (int i = 0; i < n; ++i) entry(built.palette, i);
    opCommitRebuilt(src, dst, &built);
    return kImageOk;
}

}  // namespace

ImageResult alphaAdd(BitmapRecord* src, BitmapRecord* dst, int32_t alpha) {
    BitmapRecord* work = dst ? dst : src;
    // Only 8-bit pixels with an alpha byte take the value directly; CMYK has
    // four components but no alpha, so it is converted like the rest rather
    // than losing its first ink.
    const bool hasAlphaByte = src->components == 4 && src->bitsPerComponent == 8 && src->bytesPerPixel == 4 &&
                              src->pixelType != kPixCmyk && src->pixels;
    if (!hasAlphaByte) {
        const ImageResult res = convertBitmapType(src, dst, kTargetRgba, kDitherNone);
        if (res != kImageOk) return res;
    } else if (dst) {
        if (bitmapDuplicate(src, dst) != kImageOk) return kImageNoMemory;
    }
    const int at = (work->pixelType == kPixRgba || work->pixelType == kPixBgra) ? 3 : 0;
    const uint8_t value = uint8_t(alpha < 0 ? 0 : (alpha > 255 ? 255 : alpha));
    const ImageRect all{0, 0, work->width, work->height};
    forEachPixelInRect(work, all, [at, value](uint8_t* p) { p[at] = value; });
    return kImageOk;
}

ImageResult adjustColorBalance(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t red,
                               int32_t green, int32_t blue) {
    const int32_t values[3] = {red, green, blue};
    uint8_t tables[768];
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 256; ++k) tables[c * 256 + k] = uint8_t(clampInt(k + int64_t(values[c]) * k / 255, 0, 255));
    return adjustApplyRgbLutsFullRange(src, dst, rect, tables);
}

ImageResult adjustShadowHighlight(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t shadow,
                                  int32_t highlight) {
    if (!lutEngineAccepts(src) || src->pixelType == kPixPalette) return kImageUnsupportedType;
    ImageRect r;
    BitmapRecord* work;
    const ImageResult res = opBeginInPlace(src, dst, rect, &r, &work);
    if (res != kImageOk) return res;
    const int64_t s = int64_t(shadow) * 30 / 100, h = int64_t(highlight) * 50 / 100;
    const int64_t ds = 255 - 2 * s, dh = 255 - 2 * h;  // odd, never 0
    uint8_t dark[256], light[256], single[256];
    for (int x = 0; x < 256; ++x) {
        dark[x] = uint8_t(clampInt((x - s) * 255 / ds, 0, 255));
        light[x] = uint8_t(clampInt((x - h) * 255 / dh, 0, 255));
        single[x] = x < 80 ? dark[x] : (x > 176 ? light[x] : uint8_t(x));
    }
    if (work->bytesPerPixel < 3) {
        lutApplyToPixels(work, r, single);
        return kImageOk;
    }
    const ChannelOffsets o = channelOffsetsFor(work->pixelType);
    forEachPixelInRect(work, r, [o, &dark, &light](uint8_t* p) {
        const int lum = luminance(p[o.red], p[o.green], p[o.blue]);
        if (lum >= 80 && lum <= 176) return;
        const uint8_t* t = lum < 80 ? dark : light;
        const uint8_t nr = t[p[o.red]], ng = t[p[o.green]], nb = t[p[o.blue]];
        p[o.red] = nr;
        p[o.green] = ng;
        p[o.blue] = nb;
    });
    return kImageOk;
}

ImageResult adjustConbright(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t value) {
    if (!lutEngineAccepts(src) || src->pixelType == kPixPalette) return kImageUnsupportedType;
    ImageRect r;
    if (bitmapClipRectangle(src, rect, &r) != kImageOk) return kImageBadParameter;
    uint8_t t[256];
    for (int x = 0; x < 256; ++x) t[x] = uint8_t(toneBlendTowardLimit(uint16_t(x), value, 255));
    BitmapRecord built;
    const ImageResult res = rebuildCopy(src, &built);
    if (res != kImageOk) return res;
    lutApplyToPixels(&built, r, t);
    opCommitRebuilt(src, dst, &built);
    return kImageOk;
}

ImageResult adjustDesaturate(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect) {
    ImageRect r;
    if (bitmapClipRectangle(src, rect, &r) != kImageOk) return kImageBadParameter;
    if (!isTrueColor(src)) return kImageUnsupportedType;
    BitmapRecord* work;
    const ImageResult res = opBeginInPlace(src, dst, rect, &r, &work);
    if (res != kImageOk) return res;
    const ChannelOffsets o = channelOffsetsFor(work->pixelType);
    forEachPixelInRect(work, r, [o](uint8_t* p) {
        // The colour's lightness, halfway between its largest and smallest
        // channel: pure red, yellow and blue all become the same mid grey.
        const int hi = std::max(p[o.red], std::max(p[o.green], p[o.blue]));
        const int lo = std::min(p[o.red], std::min(p[o.green], p[o.blue]));
        const uint8_t v = uint8_t((hi + lo) >> 1);
        p[o.red] = p[o.green] = p[o.blue] = v;
    });
    return kImageOk;
}

ImageResult convertExtractChannel(BitmapRecord* src, BitmapRecord* dst, int32_t channel) {
    if (!lutEngineAccepts(src) || src->pixelType == kPixGrey) return kImageUnsupportedType;
    BitmapRecord built;
    if (bitmapAllocateLike(&built, kPixGrey, src) != kImageOk) return kImageNoMemory;
    const int bpp = src->bytesPerPixel;
    if (src->pixelType == kPixPalette) {
        const uint8_t* pal = src->palette;
        uint8_t map[256];
        for (int i = 0; i < 256; ++i) {
            if (channel == 3)
                map[i] = i == src->transparentIndex ? 0 : 255;
            else if (!pal)
                map[i] = 0;
            else
                map[i] = pal[(channel == 1 ? kPalGreen : (channel == 2 ? kPalBlue : kPalRed)) + i];
        }
        opParallelRows<int32_t>(true, 0, src->height, [&](int32_t y) {
            const uint8_t* p = bitmapRow(src, y);
            uint8_t* q = bitmapRow(&built, y);
            for (int32_t x = 0; x < src->width; ++x) q[x] = map[p[x]];
        });
    } else {
        const ChannelOffsets o = channelOffsetsFor(src->pixelType);
        // Alpha is the first byte of ARGB and ABGR, the last of the other
        // four-byte orders; a three-byte image has none and gives byte 0.
        const int alpha = bpp == 4 && o.alpha != 0 ? 3 : 0;
        const int at = channel == 1 ? o.green : (channel == 2 ? o.blue : (channel == 3 ? alpha : o.red));
        opParallelRows<int32_t>(true, 0, src->height, [&](int32_t y) {
            const uint8_t* p = bitmapRow(src, y) + at;
            uint8_t* q = bitmapRow(&built, y);
            for (int32_t x = 0; x < src->width; ++x, p += bpp) q[x] = *p;
        });
    }
    opCommitRebuilt(src, dst, &built);
    return kImageOk;
}

ImageResult adjustGammaSaturation(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, double power) {
    if (power == 1) return opUnchanged(src, dst);  // every channel keeps its place
    if (!isTrueColor(src)) return kImageUnsupportedType;
    // Power 0 (where the action's value starts) takes every pixel to its
    // largest channel, the end of the desaturating powers below 1.
    if (!(power >= 0) || !std::isfinite(power)) return kImageBadParameter;
    ImageRect r;
    if (bitmapClipRectangle(src, rect, &r) != kImageOk) return kImageBadParameter;
    BitmapRecord built;
    const ImageResult res = rebuildCopy(src, &built);
    if (res != kImageOk) return res;
    int first, count;
    toneColorBytes(&built, &first, &count);
    forEachPixelInRect(&built, r, [first, power](uint8_t* pixel) {
        uint8_t* p = pixel + first;
        const uint8_t in[3] = {p[0], p[1], p[2]};
        gammaSaturatePixel(in, p, std::max(in[0], std::max(in[1], in[2])), power);
    });
    opCommitRebuilt(src, dst, &built);
    return kImageOk;
}

ImageResult adjustSwapChannels(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t code) {
    // For each code, which old channel (0 red, 1 green, 2 blue) becomes the
    // new red, green and blue.
    static const int kFrom[5][3] = {{0, 2, 1}, {2, 1, 0}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}};
    if (!lutEngineAccepts(src)) return kImageUnsupportedType;
    if (code < 0 || code > 4) return kImageBadParameter;
    ImageRect r;
    BitmapRecord* work;
    const ImageResult res = opBeginInPlace(src, dst, rect, &r, &work);
    if (res != kImageOk) return res;
    const int* from = kFrom[code];
    if (work->pixelType == kPixPalette) {
        uint8_t* pal = work->palette;
        const int n = paletteEntryCount(work);
        for (int i = 0; i < n; ++i) {
            const uint8_t old[3] = {pal[kPalRed + i], pal[kPalGreen + i], pal[kPalBlue + i]};
            pal[kPalRed + i] = old[from[0]];
            pal[kPalGreen + i] = old[from[1]];
            pal[kPalBlue + i] = old[from[2]];
        }
        return kImageOk;
    }
    if (work->bytesPerPixel < 3) return kImageOk;
    const ChannelOffsets o = channelOffsetsFor(work->pixelType);
    forEachPixelInRect(work, r, [o, from](uint8_t* p) {
        const uint8_t old[3] = {p[o.red], p[o.green], p[o.blue]};
        p[o.red] = old[from[0]];
        p[o.green] = old[from[1]];
        p[o.blue] = old[from[2]];
    });
    return kImageOk;
}

ImageResult adjustTemperature(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t value) {
    // Red, green and blue multipliers from deep orange (0) over near white
    // (56) to pale blue (111).
    static const uint8_t kTemperature[112][3] = {
        {255, 51, 0},    {255, 69, 0},    {255, 82, 0},    {255, 93, 0},    {255, 102, 0},   {255, 111, 0},
        {255, 118, 0},   {255, 124, 0},   {255, 130, 0},   {255, 135, 0},   {255, 141, 11},  {255, 146, 29},
        {255, 152, 41},  {255, 157, 51},  {255, 162, 60},  {255, 166, 69},  {255, 170, 77},  {255, 174, 84},
        {255, 178, 91},  {255, 182, 98},  {255, 185, 105}, {255, 189, 111}, {255, 192, 118}, {255, 195, 124},
        {255, 198, 130}, {255, 201, 135}, {255, 203, 141}, {255, 206, 146}, {255, 208, 151}, {255, 211, 156},
        {255, 213, 161}, {255, 215, 166}, {255, 217, 171}, {255, 219, 175}, {255, 221, 180}, {255, 223, 184},
        {255, 225, 188}, {255, 226, 192}, {255, 228, 196}, {255, 229, 200}, {255, 231, 204}, {255, 232, 208},
        {255, 234, 211}, {255, 235, 215}, {255, 237, 218}, {255, 238, 222}, {255, 239, 225}, {255, 240, 228},
        {255, 241, 231}, {255, 243, 234}, {255, 244, 237}, {255, 245, 240}, {255, 246, 243}, {255, 247, 245},
        {255, 248, 248}, {255, 249, 251}, {255, 249, 253}, {254, 250, 255}, {252, 248, 255}, {250, 247, 255},
        {247, 245, 255}, {245, 244, 255}, {243, 243, 255}, {241, 241, 255}, {239, 240, 255}, {238, 239, 255},
        {236, 238, 255}, {234, 237, 255}, {233, 236, 255}, {231, 234, 255}, {229, 233, 255}, {228, 233, 255},
        {227, 232, 255}, {225, 231, 255}, {224, 230, 255}, {223, 229, 255}, {221, 228, 255}, {220, 227, 255},
        {219, 226, 255}, {218, 226, 255}, {217, 225, 255}, {216, 224, 255}, {215, 223, 255}, {214, 223, 255},
        {213, 222, 255}, {212, 221, 255}, {211, 221, 255}, {210, 220, 255}, {209, 220, 255}, {208, 219, 255},
        {207, 218, 255}, {207, 218, 255}, {206, 217, 255}, {205, 217, 255}, {204, 216, 255}, {204, 216, 255},
        {203, 215, 255}, {202, 215, 255}, {202, 214, 255}, {201, 214, 255}, {200, 213, 255}, {200, 213, 255},
        {199, 212, 255}, {198, 212, 255}, {198, 212, 255}, {197, 211, 255}, {197, 211, 255}, {196, 210, 255},
        {196, 210, 255}, {195, 210, 255}, {195, 209, 255}, {194, 209, 255},
    };
    if (!isTrueColor(src)) return kImageUnsupportedType;
    // Values below -100 would index past the table: they stay on its coolest row.
    const int64_t a = clampInt((int64_t(value) + 100) * 112 / 200, 0, 111);
    const uint8_t* m = kTemperature[111 - a];
    uint8_t tables[768];
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) tables[c * 256 + i] = uint8_t(i * m[c] / 255);
    return adjustApplyRgbLuts(src, dst, rect, tables);
}

ImageResult adjustHls(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t hue, int32_t lightness,
                      int32_t saturation) {
    // Whole turns change no hue. Saturation scales, as photo editors do: a
    // grey (saturation 0) stays grey, -100 takes every colour to its grey.
    const double dh = std::fmod(hue * 3.6, 360.0), dl = lightness / 100.0;
    const double sf = std::max(0.0, 1.0 + saturation / 100.0);
    const bool changes = dh != 0 || dl != 0 || sf != 1;
    if (!changes && src->pixels) return opUnchanged(src, dst);
    if (!hlsAccepts(src)) return kImageBadParameter;
    ImageRect r;
    if (bitmapClipRectangle(src, rect, &r) != kImageOk) return kImageBadParameter;
    // One colour through the double HLS model, rounded back: the same for a
    // pixel and a palette entry, and 0, 0, 0 gives every colour back.
    const auto change = [&](uint8_t* red, uint8_t* green, uint8_t* blue) {
        double h, l, s, nr, ng, nb;
        colorRgbToHls(*red / 255.0, *green / 255.0, *blue / 255.0, &h, &l, &s);
        h += dh;
        if (dl != 0) l = clampUnit(l + dl);
        s = clampUnit(s * sf);
        colorHlsToRgb(&nr, &ng, &nb, h, l, s);
        *red = unitToRoundedByte(nr);
        *green = unitToRoundedByte(ng);
        *blue = unitToRoundedByte(nb);
    };
    if (src->pixelType == kPixPalette)
        return rebuildPalette(src, dst, [&](uint8_t* pal, int i) { change(pal + kPalRed + i, pal + kPalGreen + i, pal + kPalBlue + i); });
    BitmapRecord* work;
    const ImageResult res = opBeginInPlace(src, dst, rect, &r, &work);
    if (res != kImageOk) return res;
    const ChannelOffsets o = channelOffsetsFor(work->pixelType);
    forEachPixelInRect(work, r, [&](uint8_t* p) { change(p + o.red, p + o.green, p + o.blue); });
    return kImageOk;
}

ImageResult adjustSelectiveSaturation(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect,
                                      const int32_t* hueShift, const int32_t* lightness, const int32_t* saturation) {
    if (!hueShift || !lightness || !saturation) return kImageBadParameter;
    bool changes = false;
    for (int sector = 0; sector < 6; ++sector) changes |= saturation[sector] != 0;
    if (!changes && src->pixels) return opUnchanged(src, dst);
    if (!hlsAccepts(src)) return kImageBadParameter;
    ImageRect r;
    if (bitmapClipRectangle(src, rect, &r) != kImageOk) return kImageBadParameter;
    // The factor of each sector's saturation: -100 none, +100 double.
    double factor[6];
    for (int sector = 0; sector < 6; ++sector)
        factor[sector] = (255 + clampInt(int64_t(saturation[sector]) * 255 / 100, -255, 255)) / 255.0;
    // One colour's change, the same for a pixel and for a palette entry, so a
    // palette picture gives what its colour copy gives; in the double model,
    // so a colour whose sector stays keeps its value.
    const auto change = [&](uint8_t* red, uint8_t* green, uint8_t* blue) {
        double h, l, s, nr, ng, nb;
        colorRgbToHls(*red / 255.0, *green / 255.0, *blue / 255.0, &h, &l, &s);
        // Sectors centred on their hue: red covers 330..29 degrees.
        const int sector = std::min(5, int(std::fmod(h + 30.0, 360.0) / 60.0));
        if (factor[sector] == 1) return;
        colorHlsToRgb(&nr, &ng, &nb, h, l, clampUnit(s * factor[sector]));
        *red = unitToRoundedByte(nr);
        *green = unitToRoundedByte(ng);
        *blue = unitToRoundedByte(nb);
    };
    if (src->pixelType == kPixPalette)
        return rebuildPalette(src, dst, [&](uint8_t* pal, int i) {
            change(pal + kPalRed + i, pal + kPalGreen + i, pal + kPalBlue + i);
        });
    BitmapRecord* work;
    const ImageResult res = opBeginInPlace(src, dst, rect, &r, &work);
    if (res != kImageOk) return res;
    const ChannelOffsets o = channelOffsetsFor(work->pixelType);
    forEachPixelInRect(work, r, [&](uint8_t* p) { change(p + o.red, p + o.green, p + o.blue); });
    return kImageOk;
}

ImageResult adjustColorize(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t hueDegrees,
                           int32_t lightness, int32_t saturation) {
    uint8_t table[768];
    const double l = lightness / 100.0, s = saturation / 100.0;
    for (int i = 0; i < 256; ++i) {
        const double light = l > 0 ? i / 255.0 * (1.0 - l) + l : i / 255.0 * (1.0 + l);
        double r, g, b;
        colorHlsToRgb(&r, &g, &b, hueDegrees, light, s);
        table[i] = unitToByte(r);
        table[256 + i] = unitToByte(g);
        table[512 + i] = unitToByte(b);
    }
    ImageRect r;
    if (bitmapClipRectangle(src, rect, &r) != kImageOk) return kImageBadParameter;
    if (!lutEngineAccepts(src)) return kImageUnsupportedType;
    BitmapRecord* work;
    const ImageResult res = opBeginInPlace(src, dst, rect, &r, &work);
    if (res != kImageOk) return res;
    recolorByLuminance(work, r, table);
    return kImageOk;
}

ImageResult effectGradientMap(BitmapRecord* src, BitmapRecord* dst, const uint8_t* table) {
    if (!lutEngineAccepts(src)) return kImageUnsupportedType;
    if (!table) return kImageBadParameter;
    ImageRect r;
    BitmapRecord* work;
    const ImageResult res = opBeginInPlace(src, dst, nullptr, &r, &work);
    if (res != kImageOk) return res;
    recolorByLuminance(work, r, table);
    return kImageOk;
}

void lutLevelsGamma(uint8_t* table, int32_t inLow, int32_t inHigh, int32_t outLow, int32_t outHigh, double gamma,
                    int32_t build) {
    for (int i = 0; i < 256; ++i) {
        const int v = build ? i : table[i];
        int d;
        if (v <= inLow)
            d = 0;
        else if (v < inHigh)
            d = clampInt(int64_t(std::trunc((v - double(inLow)) * 255.0 / (double(inHigh) - inLow))), 0, 255);
        else
            d = 255;
        const int e = toneGammaValue(d, gamma);
        if (outLow < outHigh) {
            const double o = std::trunc((double(outHigh) - outLow) * e / 255.0 + outLow);
            table[i] = uint8_t(o < 0 ? 0 : (o > 255 ? 255 : int(o)));
        } else {
            table[i] = uint8_t(e);
        }
    }
}

void lutLevelsGammaRgb(uint8_t* tables, int32_t inLow, int32_t inHigh, int32_t outLow, int32_t outHigh,
                       double gamma, int32_t build) {
    for (int c = 0; c < 3; ++c) lutLevelsGamma(tables + c * 256, inLow, inHigh, outLow, outHigh, gamma, build);
}
