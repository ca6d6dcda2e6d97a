/*
 * Blends an overlay bitmap into a base, through integer blend formulas or by alpha.
 * blendBitmapMode checks its arguments, has blendPrepareBase produce a true-colour working bitmap
 * and then changes that bitmap in place, its rows in parallel. For each pixel, blendModeColor
 * settles the one mode that looks at the whole colour and sends the rest channel by channel to
 * blendModeChannel. Channel values must lie in 0 to 255, which several divisors rely on.
 */
#include "lib/ops/blend.h"

#include <cstdlib>

#include "lib/core/libutil.h"
#include "lib/ops/convert.h"
#include "lib/ops/opcommon.h"
#include "lib/ops/stackblur.h"

namespace {


}  // namespace

// Mode 12 answers false because blendModeChannel has no formula for it; blendBitmapMode lets it
// through by a test of its own.
bool blendModeHasKernel(int mode) { return (mode >= 0 && mode <= 11) || (mode >= 13 && mode <= 16) || mode == 20 || mode == 21; }

int blendModeChannel(int mode, int b, int t) {
    switch (mode) {
    case 0: return b * t / 255;
    case 1: return b > t ? b : t;
    case 2: return b < t ? b : t;
    case 3: return (2 * t * (255 - b) / 255 + b) * b / 255;
    case 4: return t <= 128 ? (b * t * 2) >> 8 : 255 - (((511 - 2 * t) * (255 - b)) >> 8);
    case 5: {
        // The divisor is still 1 at t = 255. For b = 100 and t = 128 the result is 25600 / 128 =
        // 200.
        const int v = (b * 256) / (256 - t);
        return v > 255 ? 255 : v;
    }
    case 6: return clampByte((b - 255) * 256 / (t + 1) + 255);
    case 7: return 255 - (255 - b) * (255 - t) / 255;
    case 8: return (255 + (255 - b) * t / 255 - (255 - t) * (255 - b) / 255) * b / 255;
    case 9: return b > t ? b - t : t - b;
    case 10: return b + t > 255 ? 255 : b + t;
    case 11: return b > t ? b - t : 0;
    case 13: return clampByte(2 * b + t - 255);
    case 14:
        // The values 0 and 255 are answered apart, as they would make the divisors 2 * t and (255
        // - t) * 2 zero.
        if (t == 0) return 0;
        if (t <= 128) return clampByte((b - 255) * 255 / (2 * t) + 255);
        if (t < 255) return clampByte(b * 255 / ((255 - t) * 2));
        return 255;
    case 15: {
        const int r = t <= 2 * b - 255 ? 2 * b - 255 : (t <= 2 * b ? 2 * b : t);
        return clampByte(r);
    }
    case 16: {
        if (t == 0) return 255;
        const int v = b * 255 / t;
        return v > 255 ? 255 : v;
    }
    // For b = 100 and t = 100 this is 49525 / 255 = 194. A t of 255 keeps b, a t of 0 gives 255.
    case 20: return ((b - 255) * t + 65025) / 255;
    default: return b;
    }
}

void blendModeColor(int mode, const int base[3], const int top[3], int out[3]) {
    if (mode == 21) {
        // A base of 40, 40, 40 sums to 120 and turns black; 160, 160, 160 sums to 480 and turns
        // white. Sums between the limits go on as mode 20.
        const int s = base[0] + base[1] + base[2];
        if (s <= 134 || s >= 466) {
            out[0] = out[1] = out[2] = s <= 134 ? 0 : 255;
            return;
        }
        mode = 20;
    }
    for (int c = 0; c < 3; ++c) out[c] = blendModeChannel(mode, base[c], top[c]);
}

// Brings the base to a true-colour type in dst (or in place); a full copy when
// it already is one.
static ImageResult blendPrepareBase(BitmapRecord* base, BitmapRecord* dst, BitmapRecord** work);

ImageResult blendBitmapMode(BitmapRecord* base, BitmapRecord* dst, const BitmapRecord* overlay, int opacityPercent,
                            int mode, int stretch) {
    if (!(overlay->pixelType & kPixTrueColor) && overlay->pixelType != kPixGrey) return kImageBadParameter;
    if (overlay->bitsPerComponent > 8 || base->bitsPerComponent > 8) return kImageUnsupportedType;
    // The checks all come before blendPrepareBase, so a rejected call has changed neither bitmap.
    if (mode != 12 && !blendModeHasKernel(mode)) return kImageBadParameter;
    if (opacityPercent < 0 || opacityPercent > 100) return kImageBadParameter;
    BitmapRecord* work = nullptr;
    const ImageResult prepared = blendPrepareBase(base, dst, &work);
    if (prepared != kImageOk) return prepared;

    const ChannelOffsets bo = channelOffsetsFor(work->pixelType);
    const ChannelOffsets oo = channelOffsetsFor(overlay->pixelType);
    const bool greyOverlay = overlay->bytesPerPixel == 1;
    const int F = opacityPercent * 255 / 100;
    const int bpp = work->bytesPerPixel, obpp = overlay->bytesPerPixel;
    const int32_t w = work->width, h = work->height, ow = overlay->width, oh = overlay->height;

    opParallelRows<int32_t>(true, 0, h, [&](int32_t i) {
        // Stretching maps first row to first and last to last: with h = 5 and oh = 3, row 4 reads
        // 2 * 4 / 4 = 2. A single-row base would divide by zero, hence the test; the product is
        // formed in 64 bits.
        const int32_t oy = stretch ? (h > 1 ? int32_t(int64_t(oh - 1) * i / (h - 1)) : 0) : i % oh;
        const uint8_t* orow = bitmapRow(overlay, oy);
        uint8_t* row = bitmapRow(work, i);
        for (int32_t j = 0; j < w; ++j) {
            const int32_t ox = stretch ? (w > 1 ? int32_t(int64_t(ow - 1) * j / (w - 1)) : 0) : j % ow;
            const uint8_t* op = orow + int64_t(ox) * obpp;
            uint8_t* px = row + int64_t(j) * bpp;
            const int top[3] = {greyOverlay ? op[0] : op[oo.red], greyOverlay ? op[0] : op[oo.green],
                                greyOverlay ? op[0] : op[oo.blue]};
            const int offs[3] = {bo.red, bo.green, bo.blue};
            if (mode == 12) {
                const int a = bo.alpha >= 0 ? px[bo.alpha] : 255;
                // An overlay with its own alpha uses that in place of the opacity argument. The
                // base's alpha scales the result but is not rewritten.
                const int o = oo.alpha >= 0 && !greyOverlay ? op[oo.alpha] : F;
                const int l = o * a / 255;
                for (int c = 0; c < 3; ++c) px[offs[c]] = uint8_t((top[c] * l + px[offs[c]] * (255 - l)) / 255);
                continue;
            }
            const int basec[3] = {px[bo.red], px[bo.green], px[bo.blue]};
            int res[3];
            blendModeColor(mode, basec, top, res);
            // At 50 percent F is 127, so base 100 and result 200 give (100 * 127 + 25600) >> 8 =
            // 149. An unchanged channel keeps its exact value.
            for (int c = 0; c < 3; ++c) px[offs[c]] = uint8_t(((res[c] - basec[c]) * F + basec[c] * 256) >> 8);
        }
    });
    return kImageOk;
}

ImageResult blendBitmapModeStretched(BitmapRecord* base, BitmapRecord* dst, const BitmapRecord* overlay,
                                     int opacityPercent, int mode) {
    return blendBitmapMode(base, dst, overlay, opacityPercent, mode, 1);
}

ImageResult effectBlendBlurredCopy(BitmapRecord* src, BitmapRecord* dst, int mode, int32_t radius, int opacityPercent) {
    if (src->pixelType == kPixBilevel) return kImageUnsupportedType;
    BitmapRecord copy{};
    // The blur has to be taken before the blend, which overwrites src when dst is null.
    ImageResult r = filterStackBlur(src, &copy, radius);
    if (r == kImageOk) r = blendBitmapModeStretched(src, dst, &copy, opacityPercent, mode);
    bitmapFree(&copy);
    return r;
}

static ImageResult blendPrepareBase(BitmapRecord* base, BitmapRecord* dst, BitmapRecord** work) {
    *work = dst ? dst : base;
    // The work pointer is set before this because the conversion returns directly; with dst null
    // the converted pixels are expected in base.
    if (!(base->pixelType & kPixTrueColor)) return convertBitmapType(base, dst, kTargetRgb, kDitherNone);
    if (dst) {
        const ImageResult r = bitmapDuplicate(base, dst);
        if (r != kImageOk) return r;
        *work = dst;
    } else {
        *work = base;
    }
    return kImageOk;
}
