// Fantasy looks: the four-colour poster, the red negative, night vision and
// the two tinted-copy collages.
#include <cstring>
#include <initializer_list>

#include "lib/core/resize.h"
#include "lib/ops/canvas.h"
#include "lib/ops/coloradjust.h"
#include "lib/ops/convert.h"
#include "lib/ops/finishing.h"
#include "lib/ops/looks.h"
#include "lib/ops/noise.h"
#include "lib/ops/opcommon.h"
#include "lib/ops/paste.h"
#include "lib/ops/stackblur.h"
#include "lib/ops/tones.h"

namespace {

// The collages tint copies of the picture; palette indexes cannot be tinted
// per pixel, so a palette source is read through an RGB copy.
ImageResult colourSource(BitmapRecord* src, BitmapRecord* copy, BitmapRecord** in) {
    *in = src;
    if (src->pixelType != kPixPalette) return kImageOk;
    const ImageResult r = convertBitmapType(src, copy, kTargetRgb, kDitherNone);
    if (r == kImageOk) *in = copy;
    return r;
}

// A black record shaped like src: type, alignment, size and depth.
ImageResult blackCanvas(const BitmapRecord* src, BitmapRecord* out) {
    if (bitmapAllocateLayout(out, src, src->width, src->height) != kImageOk) return kImageNoMemory;
    out->colorsUsed = src->colorsUsed;
    out->transparentIndex = -1;
    bitmapCopyAttributes(out, src);
    return kImageOk;
}

// The looks recolour a picture, they do not cut it out: the alpha of each
// pixel goes back as it came in (from, a picture of out's size and type).
void keepAlpha(const BitmapRecord* from, BitmapRecord* out) {
    const int a = pixelTypeAlphaByte(out->pixelType);
    if (a < 0 || from->pixelType != out->pixelType || from->width != out->width || from->height != out->height ||
        bitmapIsDeep(out))
        return;
    opParallelRows<int32_t>(opWorthThreads(out), 0, out->height, [&](int32_t y) {
        const uint8_t* s = bitmapRow(from, y) + a;
        uint8_t* d = bitmapRow(out, y) + a;
        for (int32_t x = 0; x < out->width; ++x, s += 4, d += 4) *d = *s;
    });
}

// Colourises piece into a new bitmap and pastes it at (x, y); the width
// pasted, or 0 when the tint failed.
int32_t pasteTinted(BitmapRecord* piece, BitmapRecord* out, int32_t hue, int32_t x, int32_t y, ImageResult* result) {
    BitmapRecord tinted{};
    *result = adjustColorize(piece, &tinted, nullptr, hue, 0, 40);
    if (*result != kImageOk) return 0;
    blendPasteBitmap(&tinted, nullptr, out, x, y, 255, 0);
    const int32_t w = tinted.width;
    bitmapFree(&tinted);
    return w;
}

}  // namespace

ImageResult effectHope(BitmapRecord* src, BitmapRecord* dst) {
    if (!src->pixels || bitmapIsDeep(src)) return kImageUnsupportedType;
    ImageResult r = adjustDesaturate(src, dst, nullptr);
    if (r != kImageOk) return r;
    BitmapRecord* out = dst ? dst : src;
    // The blur softens the tones that pick the colours, not the outline.
    BitmapRecord outline{};
    if (pixelTypeAlphaByte(out->pixelType) >= 0 && bitmapDuplicate(out, &outline) != kImageOk) return kImageNoMemory;
    r = filterStackBlur(out, nullptr, 2);
    keepAlpha(&outline, out);
    bitmapFree(&outline);
    if (r != kImageOk) return r;
    if (!(out->pixelType & kPixTrueColor)) return kImageOk;
    const ChannelOffsets o = channelOffsetsFor(out->pixelType);
    const int bpp = out->bytesPerPixel;
    opParallelRows<int32_t>(opWorthThreads(out), 0, out->height, [&](int32_t y) {
        uint8_t* p = bitmapRow(out, y);
        for (int32_t x = 0; x < out->width; ++x, p += bpp) {
            const int s = p[o.red] + p[o.green] + p[o.blue];
            uint8_t r8, g8, b8;
            if (s <= 153)
                r8 = 0, g8 = 51, b8 = 76;
            else if (s <= 459)
                r8 = 217, g8 = 26, b8 = 33;
            else if (s <= 612 && (y & 1) == 0)
                r8 = 112, g8 = 150, b8 = 158;
            else
                r8 = 252, g8 = 227, b8 = 166;
            p[o.red] = r8;
            p[o.green] = g8;
            p[o.blue] = b8;
        }
    });
    return kImageOk;
}

ImageResult effectMars(BitmapRecord* src, BitmapRecord* dst) {
    if (!src->pixels || bitmapIsDeep(src)) return kImageUnsupportedType;
    const ImageResult r = adjustNegate(src, dst, nullptr);
    if (r != kImageOk) return r;
    return adjustColorize(dst ? dst : src, nullptr, nullptr, 0, 0, 70);
}

ImageResult effectNightVision(BitmapRecord* src, BitmapRecord* dst, int addNoise, double vignettePower,
                              double vignetteRadius) {
    if (!src->pixels || bitmapIsDeep(src)) return kImageUnsupportedType;
    ImageResult r = kImageOk;
    if (addNoise)
        r = noiseAddUniform(src, dst, nullptr, 80);
    else if (dst)
        r = bitmapCrop(src, dst, nullptr);
    if (r != kImageOk) return r;
    BitmapRecord* out = dst ? dst : src;
    r = adjustColorize(out, nullptr, nullptr, 130, -20, 30);
    if (r != kImageOk) return r;
    if (vignettePower > 0.01) return effectVignette(out, nullptr, vignettePower, vignetteRadius, 0, 0, nullptr);
    return kImageOk;
}

ImageResult effectPhotoBar(BitmapRecord* src, BitmapRecord* dst) {
    if (!src->pixels || bitmapIsDeep(src)) return kImageUnsupportedType;
    // A strip of width 0 would mean the whole picture to the crop.
    if (src->width < 4) return kImageBadParameter;
    BitmapRecord copy{}, *in;
    ImageResult r = colourSource(src, &copy, &in);
    if (r != kImageOk) return r;
    BitmapRecord out{};
    if (blackCanvas(in, &out) != kImageOk) {
        bitmapFree(&copy);
        return kImageNoMemory;
    }
    const int32_t w = in->width, quarter = w / 4;
    const ImageRect strip{(w - quarter) / 2, 0, quarter, in->height};
    BitmapRecord piece{};
    r = transformCrop(in, &piece, &strip);
    if (r != kImageOk) {
        bitmapFree(&out);
        bitmapFree(&copy);
        return r;
    }
    int32_t x = 0;
    for (int32_t hue : {130, 275, 360, 410}) x += pasteTinted(&piece, &out, hue, x, 0, &r);
    keepAlpha(in, &out);
    bitmapFree(&piece);
    bitmapFree(&copy);
    opCommitRebuilt(src, dst, &out);
    return r;
}

ImageResult effectPop(BitmapRecord* src, BitmapRecord* dst, int32_t posterizeLevels) {
    if (!src->pixels || bitmapIsDeep(src)) return kImageUnsupportedType;
    BitmapRecord copy{}, *in;
    ImageResult r = colourSource(src, &copy, &in);
    if (r != kImageOk) return r;
    const int32_t w = in->width, h = in->height;
    BitmapRecord small{};
    r = bitmapResize(in, &small, w / 2, h / 2, kResizeBilinear);
    if (r != kImageOk) {
        bitmapFree(&copy);
        return r;
    }
    BitmapRecord out{};
    if (blackCanvas(in, &out) != kImageOk) {
        bitmapFree(&small);
        bitmapFree(&copy);
        return kImageNoMemory;
    }
    if (posterizeLevels > 2) adjustPosterize(&small, nullptr, nullptr, posterizeLevels);
    const struct {
        int32_t hue, x, y;
    } places[4] = {{130, 0, 0}, {275, w / 2, 0}, {386, 0, h / 2}, {410, w / 2, h / 2}};
    for (const auto& p : places) pasteTinted(&small, &out, p.hue, p.x, p.y, &r);
    keepAlpha(in, &out);
    bitmapFree(&small);
    bitmapFree(&copy);
    opCommitRebuilt(src, dst, &out);
    return r;
}
