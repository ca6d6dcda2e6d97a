// Looks that recolour an image: sepia, the gradient-map looks (silver,
// thermal, tritone), and the short compositions thermal 1, stamp and bloom.
#include <cmath>
#include <cstring>

#include "lib/core/resize.h"
#include "lib/ops/blend.h"
#include "lib/ops/coloradjust.h"
#include "lib/ops/convert.h"
#include "lib/ops/looks.h"
#include "lib/ops/opcommon.h"
#include "lib/ops/stackblur.h"
#include "lib/ops/tonetable.h"
#include "lib/ops/tones.h"

namespace {

// Red, green and blue bytes of the true-colour types; CMYK's first three.
ChannelOffsets sepiaOffsets(uint16_t type) {
    return type == kPixCmyk ? ChannelOffsets{0, 1, 2, -1} : channelOffsetsFor(type);
}

void buildSilver(uint8_t* t) {
    static const int start[4][3] = {{83, 91, 94}, {254, 254, 254}, {74, 81, 84}, {254, 254, 254}};
    static const int span[4][3] = {{171, 163, 160}, {-180, -173, -170}, {180, 173, 170}, {-171, -163, -160}};
    for (int k = 0; k < 256; ++k) {
        const int ramp = k / 64, step = k % 64;
        for (int c = 0; c < 3; ++c) {
            const int d = std::abs(span[ramp][c]) * step / 64;
            t[c * 256 + k] = uint8_t(span[ramp][c] > 0 ? start[ramp][c] + d : start[ramp][c] - d);
        }
    }
}

void buildThermal2(uint8_t* t) {
    for (int k = 0; k < 256; ++k) {
        double r, g, b;
        colorHlsToRgb(&r, &g, &b, 360 - 360 * k / 255, 0.5, 1.0);
        t[k] = uint8_t(r * 255);
        t[256 + k] = uint8_t(g * 255);
        t[512 + k] = uint8_t(b * 255);
    }
}

void buildTritone(uint8_t* t) {
    for (int k = 0; k < 256; ++k) {
        int r, g, b;
        if (k == 0) {
            r = 255, g = 255, b = 0;
        } else if (k < 128) {
            r = 255 - 255 * k / 127, g = 256 - 255 * (128 - k) / 127, b = 0;
        } else if (k == 128) {
            r = 0, g = 255, b = 255;
        } else {
            r = 0, g = 255 - 255 * (k - 128) / 127, b = 256 - 255 * (256 - k) / 127;
        }
        t[k] = uint8_t(r);
        t[256 + k] = uint8_t(g);
        t[512 + k] = uint8_t(b);
    }
}

inline bool holdsIndexes(const BitmapRecord* bm) {
    return bm->pixelType == kPixPalette ||
           (bm->pixelType == kPixGrey && bm->colorsUsed >= 2 && bm->colorsUsed < 256);
}

// Palette images and grey of fewer levels hold indexes, which blurs and
// thresholds would treat as tones: they become RGB or 256 greys, into out
// when given, else in place. Other records are left alone.
ImageResult widenIndexed(BitmapRecord* src, BitmapRecord* out) {
    if (src->pixelType == kPixPalette) return convertBitmapType(src, out, kTargetRgb, kDitherNone);
    return convertBitmapType(src, out, kTargetGrey256, kDitherNone);
}

// A working copy whose pixels hold tones (see widenIndexed).
ImageResult toneCopy(BitmapRecord* src, BitmapRecord* out) {
    return holdsIndexes(src) ? widenIndexed(src, out) : bitmapCrop(src, out, nullptr);
}

}  // namespace

ImageResult effectSepia(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t strength) {
    if (src->pixels && bitmapIsDeep(src)) return kImageUnsupportedType;
    if (!lutEngineAccepts(src) || !(src->pixelType & kPixTrueColor)) return kImageBadParameter;
    // Additions are bytes: strengths past the action's range would wrap.
    if (strength < 0 || strength > 100) return kImageBadParameter;
    ImageRect r;
    if (bitmapClipRectangle(src, rect, &r) != kImageOk) return kImageBadParameter;
    BitmapRecord built;
    if (bitmapDuplicate(src, &built) != kImageOk) return kImageNoMemory;
    built.transparentIndex = -1;
    const int addRed = int(std::trunc(strength / 100.0 * 64)), addGreen = int(std::trunc(strength / 100.0 * 32));
    const ChannelOffsets o = sepiaOffsets(built.pixelType);
    forEachPixelInRect(&built, r, [o, addRed, addGreen](uint8_t* p) {
        const int lum = luminance(p[o.red], p[o.green], p[o.blue]);
        p[o.red] = uint8_t(lum + addRed > 255 ? 255 : lum + addRed);
        p[o.green] = uint8_t(lum + addGreen > 255 ? 255 : lum + addGreen);
        p[o.blue] = uint8_t(lum);
    });
    opCommitRebuilt(src, dst, &built);
    return kImageOk;
}

ImageResult effectSilver(BitmapRecord* src, BitmapRecord* dst) {
    uint8_t table[768];
    buildSilver(table);
    return effectGradientMap(src, dst, table);
}

ImageResult effectThermal2(BitmapRecord* src, BitmapRecord* dst) {
    uint8_t table[768];
    buildThermal2(table);
    return effectGradientMap(src, dst, table);
}

ImageResult effectTritone(BitmapRecord* src, BitmapRecord* dst) {
    uint8_t table[768];
    buildTritone(table);
    return effectGradientMap(src, dst, table);
}

ImageResult effectThermal1(BitmapRecord* src, BitmapRecord* dst, int32_t radius) {
    if (!src->pixels || bitmapIsDeep(src)) return kImageUnsupportedType;
    BitmapRecord* result = dst ? dst : src;
    // The tint and the negative may fail without stopping the look, but a
    // destination must hold the picture before the blends work on it.
    if (adjustColorize(src, dst, nullptr, 200, 3, 33) != kImageOk && dst) {
        const ImageResult r = bitmapCrop(src, dst, nullptr);
        if (r != kImageOk) return r;
    }
    adjustNegate(result, nullptr, nullptr);
    BitmapRecord blurred{};
    ImageResult r = toneCopy(result, &blurred);
    if (r != kImageOk) return r;
    r = filterStackBlur(&blurred, nullptr, radius);
    if (r == kImageOk) r = blendBitmapModeStretched(result, nullptr, &blurred, 100, 3);
    if (r == kImageOk) r = blendBitmapModeStretched(result, nullptr, &blurred, 100, 3);
    bitmapFree(&blurred);
    return r;
}

ImageResult effectStamp(BitmapRecord* src, BitmapRecord* dst, int32_t radius) {
    if (src->pixelType == kPixBilevel) return kImageBadParameter;
    // CMYK holds inks: a threshold on its first byte would not be black and white.
    if (!src->pixels || bitmapIsDeep(src) || src->pixelType == kPixCmyk) return kImageUnsupportedType;
    BitmapRecord* result = dst ? dst : src;
    ImageResult r;
    if (holdsIndexes(src)) {
        r = widenIndexed(src, dst);
        if (r == kImageOk) r = filterStackBlur(result, nullptr, radius);
        if (r != kImageOk && dst) bitmapFree(dst);
    } else {
        r = filterStackBlur(src, dst, radius);
    }
    if (r != kImageOk) return r;
    const ChannelOffsets o = channelOffsetsFor(result->pixelType);
    const ImageRect all{0, 0, result->width, result->height};
    forEachPixelInRect(result, all, [o](uint8_t* p) {
        const uint8_t v = p[o.red] + p[o.green] + p[o.blue] > 381 ? 255 : 0;
        p[o.red] = p[o.green] = p[o.blue] = v;
    });
    return kImageOk;
}

ImageResult effectBloom(BitmapRecord* src, BitmapRecord* dst, int32_t radius, int32_t opacity) {
    if (!src->pixels || bitmapIsDeep(src)) return kImageUnsupportedType;
    BitmapRecord glow{};
    ImageResult r = toneCopy(src, &glow);
    if (r != kImageOk) return r;
    r = adjustBrightnessContrastGamma(&glow, nullptr, nullptr, 0, 60, 1.0);
    if (r == kImageOk) r = filterStackBlur(&glow, nullptr, radius);
    if (r == kImageOk) r = blendBitmapModeStretched(src, dst, &glow, opacity, 3);
    bitmapFree(&glow);
    return r;
}
