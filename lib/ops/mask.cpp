#include "lib/ops/mask.h"

#include <cstdlib>
#include <cstring>

#include "lib/core/resize.h"
#include "lib/ops/blur.h"
#include "lib/ops/convert.h"
#include "lib/ops/opcommon.h"
#include "lib/ops/tonetable.h"

namespace {

inline int clampByte(int64_t v) { return int(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The stored row of picture row y (bottom-up records keep row 0 last).
inline const uint8_t* pictureRow(const BitmapRecord* bm, int32_t y) {
    return bitmapRow(bm, (bm->flags & kBitmapBottomUp) ? bm->height - 1 - y : y);
}

// The 8-bit true-colour types whose first three colour bytes are red, green
// and blue in some order (CMYK holds inks).
inline bool isRgbFamily(const BitmapRecord* bm) {
    return lutEngineAccepts(bm) && (bm->pixelType & kPixTrueColor) && bm->pixelType != kPixCmyk;
}

// The mask as 256 greys. A grey mask of fewer levels stores level indexes,
// so it is converted like any other; only a full grey mask is copied as is.
ImageResult prepareMask(const BitmapRecord* mask, BitmapRecord* out) {
    if (mask->pixelType == kPixGrey && !bitmapIsDeep(mask) && (mask->colorsUsed == 256 || mask->colorsUsed == 0))
        return bitmapCopy(mask, out);
    // The converter only reads its source when it writes into out.
    return convertBitmapType(const_cast<BitmapRecord*>(mask), out, kTargetGrey256, kDitherNone);
}

}  // namespace

ImageResult effectMask(BitmapRecord* image, BitmapRecord* dst, const BitmapRecord* mask, int32_t opacity,
                       const uint8_t* colour, int stretch, int blur, int useAlpha) {
    if (!mask || !mask->pixels || mask->width < 1 || mask->height < 1) return kImageBadParameter;
    if (opacity < 0 || opacity > 100 || (!useAlpha && !colour)) return kImageBadParameter;
    if (!image->pixels || bitmapIsDeep(image)) return kImageUnsupportedType;

    BitmapRecord m{};
    ImageResult res = prepareMask(mask, &m);
    if (res == kImageOk && stretch) res = bitmapResize(&m, nullptr, image->width, image->height, kResizeBilinear);
    if (res == kImageOk && blur) res = filterGaussian(&m, nullptr, nullptr, 5);
    if (res != kImageOk) {
        bitmapFree(&m);
        return res;
    }

    if (useAlpha)
        res = convertBitmapType(image, dst, kTargetRgba, kDitherNone);
    else if (!isRgbFamily(image))
        res = convertBitmapType(image, dst, kTargetRgb, kDitherNone);
    else if (dst)
        res = bitmapCrop(image, dst, nullptr);
    if (res != kImageOk) {
        bitmapFree(&m);
        return res;
    }
    BitmapRecord* out = dst ? dst : image;

    const int32_t w = out->width, h = out->height, mw = m.width, mh = m.height;
    const ChannelOffsets o = channelOffsetsFor(out->pixelType);
    const int bpp = out->bytesPerPixel;
    const uint8_t cr = colour ? colour[0] : 0, cg = colour ? colour[1] : 0, cb = colour ? colour[2] : 0;
    const int alphaByte = useAlpha ? 3 : o.alpha;
    opParallelRows<int32_t>(opWorthThreads(out), 0, h, [&](int32_t i) {
        const int32_t mi = (stretch && h > 1) ? int32_t(int64_t(i) * (mh - 1) / (h - 1)) : i % mh;
        const uint8_t* mrow = pictureRow(&m, mi);
        uint8_t* p = const_cast<uint8_t*>(pictureRow(out, i));
        for (int32_t j = 0; j < w; ++j, p += bpp) {
            const int32_t mj = (stretch && w > 1) ? int32_t(int64_t(j) * (mw - 1) / (w - 1)) : j % mw;
            const int g = 255 - (255 - mrow[mj]) * opacity / 100;
            if (useAlpha) {
                p[alphaByte] = uint8_t(g);
                continue;
            }
            if (alphaByte >= 0) {
                // The colour goes over the pixel: see-through parts take the
                // colour's own share of cover, not a colour they never showed.
                const OverWeights over = overWeights(255 - g, p[alphaByte]);
                p[o.red] = overChannel(over, cr, p[o.red]);
                p[o.green] = overChannel(over, cg, p[o.green]);
                p[o.blue] = overChannel(over, cb, p[o.blue]);
                p[alphaByte] = overAlpha(over);
                continue;
            }
            p[o.red] = uint8_t((cr * (255 - g) + g * p[o.red]) / 255);
            p[o.green] = uint8_t((cg * (255 - g) + g * p[o.green]) / 255);
            p[o.blue] = uint8_t((cb * (255 - g) + g * p[o.blue]) / 255);
        }
    });
    bitmapFree(&m);
    return kImageOk;
}

ImageResult adjustMonoMixer(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t redWeight,
                            int32_t greenWeight, int32_t blueWeight, int32_t tintAmount, const uint8_t* tint) {
    if (!src->pixels || bitmapIsDeep(src) || src->pixelType == kPixCmyk) return kImageUnsupportedType;
    if (!lutEngineAccepts(src) || !(src->pixelType == kPixPalette || (src->pixelType & kPixTrueColor)))
        return kImageBadParameter;
    ImageRect r;
    if (bitmapClipRectangle(src, rect, &r) != kImageOk) return kImageBadParameter;
    const bool tinted = tintAmount > 0 && tint;
    int64_t add[3] = {0, 0, 0};
    if (tinted)
        for (int c = 0; c < 3; ++c) add[c] = int64_t(tint[c]) * tintAmount / 100;
    const int64_t wr = redWeight, wg = greenWeight, wb = blueWeight;
    auto mix = [=](uint8_t* red, uint8_t* green, uint8_t* blue) {
        const int t = clampByte((wr * *red + wg * *green + wb * *blue) / 100);
        *red = uint8_t(clampByte(t + add[0]));
        *green = uint8_t(clampByte(t + add[1]));
        *blue = uint8_t(clampByte(t + add[2]));
    };
    if (src->pixelType == kPixPalette) {
        BitmapRecord built;
        const ImageResult res = bitmapCopy(src, &built);
        if (res != kImageOk) return res;
        built.transparentIndex = -1;
        uint8_t* pal = built.palette;
        const int n = paletteEntryCount(&built);
        for (int i = 0; i < n; ++i) mix(pal + kPalRed + i, pal + kPalGreen + i, pal + kPalBlue + i);
        opCommitRebuilt(src, dst, &built);
        return kImageOk;
    }
    BitmapRecord* work;
    const ImageResult res = opBeginInPlace(src, dst, rect, &r, &work);
    if (res != kImageOk) return res;
    const ChannelOffsets o = channelOffsetsFor(work->pixelType);
    forEachPixelInRect(work, r, [o, &mix](uint8_t* p) { mix(p + o.red, p + o.green, p + o.blue); });
    return kImageOk;
}

ImageResult adjustReplaceColor(BitmapRecord* bm, const uint8_t* find, const uint8_t* replace, int32_t tolerance) {
    if (!find || !replace || tolerance < 0) return kImageBadParameter;
    if (!bm->pixels) return kImageBadParameter;
    // A colour replaced by itself changes nothing, whatever the picture's kind.
    if (std::memcmp(find, replace, 4) == 0) return kImageOk;
    // Deep pixels are refused rather than left unchanged under a success code;
    // CMYK's bytes are inks, not the colour asked for.
    if (bitmapIsDeep(bm) || bm->pixelType == kPixCmyk) return kImageUnsupportedType;
    // Black and white become a palette of those two entries, so that either
    // can take the replacement colour.
    if (bm->pixelType == kPixBilevel) {
        const ImageResult r = convertToPalette(bm, nullptr, 2, kDitherNone);
        if (r != kImageOk) return r;
    }
    if (bm->pixelType == kPixGrey) {
        uint8_t* pal = bitmapAllocatePalette(kPixPalette);
        if (!pal) return kImageNoMemory;
        const int n = bm->colorsUsed >= 2 && bm->colorsUsed < 256 ? bm->colorsUsed : 256;
        // Each entry is the grey its index stands for.
        for (int i = 0; i < n; ++i)
            pal[kPalRed + i] = pal[kPalGreen + i] = pal[kPalBlue + i] = uint8_t(greyLevelValue(i, n));
        std::free(bm->palette);
        bm->palette = pal;
        bm->pixelType = kPixPalette;
        bm->colorsUsed = int16_t(n);
    }
    const int64_t limit = int64_t(tolerance) * tolerance;
    // The same distance decides for palette entries as for pixels.
    const auto matches = [=](int64_t r, int64_t g, int64_t b) {
        const int64_t dr = r - find[0], dg = g - find[1], db = b - find[2];
        return tolerance == 0 ? (dr == 0 && dg == 0 && db == 0) : dr * dr + dg * dg + db * db < limit;
    };
    if (bm->pixelType == kPixPalette) {
        uint8_t* pal = bm->palette;
        const int n = paletteEntryCount(bm);
        for (int i = 0; pal && i < n; ++i) {
            if (!matches(pal[kPalRed + i], pal[kPalGreen + i], pal[kPalBlue + i])) continue;
            pal[kPalRed + i] = replace[0];
            pal[kPalGreen + i] = replace[1];
            pal[kPalBlue + i] = replace[2];
        }
        return kImageOk;
    }
    if (!lutEngineAccepts(bm)) return kImageUnsupportedType;
    const ChannelOffsets o = channelOffsetsFor(bm->pixelType);
    const ImageRect all{0, 0, bm->width, bm->height};
    forEachPixelInRect(bm, all, [=](uint8_t* p) {
        if (!matches(p[o.red], p[o.green], p[o.blue])) return;
        p[o.red] = replace[0];
        p[o.green] = replace[1];
        p[o.blue] = replace[2];
    });
    return kImageOk;
}
