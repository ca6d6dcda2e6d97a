#include "lib/ops/fit.h"

#include <cstring>

#include "lib/ops/convert.h"
#include "lib/ops/opcommon.h"

static int32_t atLeastOne(int64_t v) { return v < 1 ? 1 : (v > INT32_MAX ? INT32_MAX : int32_t(v)); }

ImageResult transformResizeToFit(BitmapRecord* src, BitmapRecord* dst, int32_t boxWidth, int32_t boxHeight,
                                 uint32_t flags, ResizeMode mode) {
    const int64_t W = src->width, H = src->height;
    int64_t bw = boxWidth, bh = boxHeight;
    if ((flags & kFitTurnBox) && ((W > H && bw < bh) || (W < H && bw > bh))) {
        const int64_t t = bw;
        bw = bh;
        bh = t;
    }
    if (!(flags & kFitKeepAspect)) return bitmapResize(src, dst, int32_t(bw), int32_t(bh), mode);
    if (W < 1 || H < 1) return kImageBadParameter;

    int64_t nw, nh;
    if (bw > 0 && bh > 0) {
        if (W * bh / H <= bw) {
            nw = W * bh / H;
            nh = bh;
        } else {
            nw = bw;
            nh = H * bw / W;
        }
    } else if (bw > 0) {
        nw = bw;
        nh = H * bw / W;
    } else if (bh > 0) {
        nw = W * bh / H;
        nh = bh;
    } else {
        return kImageBadParameter;  // no side to fit to
    }
    const int32_t width = atLeastOne(nw), height = atLeastOne(nh);

    if (!(flags & kFitAllowEnlarge) && width > W && height > H) return dst ? bitmapDuplicate(src, dst) : ImageResult(kImageOk);

    const bool widen = mode != kResizeNearest && (src->pixelType == kPixBilevel || src->pixelType == kPixPalette);
    if (!widen) return bitmapResize(src, dst, width, height, mode);

    // Resampling needs real grey or colour values: widen first, through a
    // temporary so that a failure leaves src and dst as they were.
    BitmapRecord wide;
    std::memset(&wide, 0, sizeof wide);
    ImageResult r = convertBitmapType(src, &wide, src->pixelType == kPixBilevel ? kTargetGrey256 : kTargetRgb,
                                      kDitherNone);
    if (r != kImageOk) return r;
    r = bitmapResize(&wide, nullptr, width, height, mode);
    if (r != kImageOk) {
        bitmapFree(&wide);
        return r;
    }
    opCommitRebuilt(src, dst, &wide);
    return kImageOk;
}
