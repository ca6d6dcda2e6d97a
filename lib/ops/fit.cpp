/*
 * Resizes pictures in two independent ways: into a box with the proportions kept, or to an exact
 * size with the mixing done in linear light. Both widen bilevel and palette pictures when samples
 * are to be blended, since bits and indexes have no meaningful average. The linear path runs
 * decode, resample and encode in that order over a 16-bit temporary, using lookup tables built on
 * first use. Temporaries are freed on the error paths, and the finished record is committed last.
 */
#include "lib/ops/fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/ops/convert.h"
#include "lib/ops/opcommon.h"

// Integer division can bring a side to 0: a 1000 by 1 picture fitted to width 100 gets height 0,
// which becomes 1 here. The upper limit keeps the narrowing cast in range.
static int32_t atLeastOne(int64_t v) { return v < 1 ? 1 : (v > INT32_MAX ? INT32_MAX : int32_t(v)); }

ImageResult transformResizeToFit(BitmapRecord* src, BitmapRecord* dst, int32_t boxWidth, int32_t boxHeight,
                                 uint32_t flags, ResizeMode mode) {
    const int64_t W = src->width, H = src->height;
    int64_t bw = boxWidth, bh = boxHeight;
    // Turns the box when picture and box are clearly of opposite orientation: a 400 by 300 picture
    // makes a 100 by 200 box 200 by 100. Squares do not turn. An open side given as 0 counts as
    // the shorter one and is swapped along.
    if ((flags & kFitTurnBox) && ((W > H && bw < bh) || (W < H && bw > bh))) {
        const int64_t t = bw;
        bw = bh;
        bh = t;
    }
    // Here the box is the size itself; neither the enlarging limit nor the widening below applies.
    if (!(flags & kFitKeepAspect)) return bitmapResize(src, dst, int32_t(bw), int32_t(bh), mode);
    // Both sides serve as divisors from here on.
    if (W < 1 || H < 1) return kImageBadParameter;

    int64_t nw, nh;
    if (bw > 0 && bh > 0) {
        // The height binds if the width that follows from it still fits. 400 by 300 in a 200 box
        // would be 266 wide, so the width binds and the height is 300 * 200 / 400 = 150. The
        // products are 64-bit, as two 32-bit sides can overflow an int.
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

    // Without permission to enlarge, the picture keeps its size: dst receives a duplicate, and
    // with no dst nothing needs doing.
    if (!(flags & kFitAllowEnlarge) && width > W && height > H) return dst ? bitmapDuplicate(src, dst) : ImageResult(kImageOk);

    // Nearest only picks existing samples, so it can leave bits and indexes as they are.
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

namespace {
// The sRGB curve: its straight foot keeps every 8-bit level apart in 16-bit
// linear light, where a plain 2.2 power would merge the darkest ones.
double srgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
// Inverse of srgbToLinear; the two thresholds mark the same joint, as 0.0031308 * 12.92 is about
// 0.04045.
double linearToSrgb(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

// Decoding of 16-bit samples to linear 16-bit light, and encoding back.
struct LinearTables {
    // Indexed by the 16-bit sample, so 8-bit tones are scaled by 257 first. Level 1 becomes 257,
    // decodes to 20, encodes to 258 and rounds back to 1.
    uint16_t decode[65536];
    uint16_t encode[65536];
};

// The tables take 256 KB, hence static storage. The resizer fetches them before its parallel loops
// start, so the row workers only read.
const LinearTables& linearTables() {
    static LinearTables tables;
    // Filled once, on first use, by whichever thread comes first.
    static const bool filled = [] {
        for (int v = 0; v < 65536; ++v) {
            const double x = v / 65535.0;
            tables.decode[v] = uint16_t(srgbToLinear(x) * 65535.0 + 0.5);
            tables.encode[v] = uint16_t(std::min(1.0, std::max(0.0, linearToSrgb(x))) * 65535.0 + 0.5);
        }
        return true;
    }();
    (void)filled;
    return tables;
}

// Alpha is a share of cover, already linear; every other sample is a tone.
bool isAlphaSample(int sample, int channels, uint16_t pixelType) {
    return channels == 4 && sample == pixelTypeAlphaByte(pixelType);
}
}  // namespace

ImageResult transformResizeLinear(BitmapRecord* src, BitmapRecord* dst, int32_t width, int32_t height,
                                  ResizeMode mode) {
    if (!src || !src->pixels || width < 1 || height < 1) return kImageBadParameter;
    // Deep samples index tables of 65536 entries, so only 16-bit ones qualify. CMYK holds amounts
    // of ink, to which the light curve does not apply.
    if ((bitmapIsDeep(src) && src->bitsPerComponent != 16) || src->pixelType == kPixCmyk) return kImageUnsupportedType;

    // Zeroed because it is freed below even when no conversion has filled it.
    BitmapRecord colours{};
    const BitmapRecord* from = src;
    if (src->pixelType == kPixBilevel || src->pixelType == kPixPalette) {
        const uint16_t target = src->pixelType == kPixBilevel ? uint16_t(kTargetGrey256)
                                : colourTargetFor(src)        ? colourTargetFor(src)
                                                              : uint16_t(kTargetRgb);
        const ImageResult r = convertBitmapType(src, &colours, target, kDitherNone);
        if (r != kImageOk) return r;
        from = &colours;
    }
    const uint16_t type = from->pixelType;
    const bool deep = bitmapIsDeep(from);
    const int channels = deep ? bitmapPixelBytes(from) / 2 : bitmapPixelBytes(from);
    const LinearTables& t = linearTables();

    BitmapRecord linear{};
    ImageResult r = bitmapAllocateDeep(&linear, type, from->rowAlignment, from->width, from->height, 16);
    if (r != kImageOk) {
        bitmapFree(&colours);
        return r;
    }
    linear.flags = from->flags;
    linear.xDpi = from->xDpi;
    linear.yDpi = from->yDpi;
    bitmapCopyAttributes(&linear, from);
    opParallelRows<int32_t>(opWorthThreads(from), 0, from->height, [&](int32_t y) {
        const uint8_t* s = bitmapRow(from, y);
        uint16_t* d = reinterpret_cast<uint16_t*>(bitmapRow(&linear, y));
        for (int32_t x = 0; x < from->width; ++x)
            for (int c = 0; c < channels; ++c) {
                // Counts samples, not bytes; a deep source is therefore read at twice this offset.
                const int64_t i = int64_t(x) * channels + c;
                uint16_t v;
                if (deep)
                    std::memcpy(&v, s + 2 * i, 2);
                else
                    v = uint16_t(s[i] * 257);
                d[i] = isAlphaSample(c, channels, type) ? v : t.decode[v];
            }
    });
    // From may point at this copy, so nothing after this line may read it; type, deep and channels
    // were saved earlier.
    bitmapFree(&colours);
    // The 16-bit resampler knows no mode 1: it is the area-weighted one.
    r = bitmapResize(&linear, nullptr, width, height, mode >= kResizeNearest ? mode : ResizeMode(kResizeBilinear));
    if (r != kImageOk) {
        bitmapFree(&linear);
        return r;
    }

    BitmapRecord out{};
    if (deep) {
        out = linear;
        // The pixels now belong to out. Clearing linear stops the bitmapFree at the end from
        // releasing them.
        linear = BitmapRecord{};
    } else if ((r = bitmapAllocate(&out, type, linear.rowAlignment, linear.width, linear.height)) != kImageOk) {
        bitmapFree(&linear);
        return r;
    } else {
        out.flags = linear.flags;
        out.xDpi = linear.xDpi;
        out.yDpi = linear.yDpi;
        bitmapCopyAttributes(&out, &linear);
    }
    opParallelRows<int32_t>(opWorthThreads(&out), 0, out.height, [&](int32_t y) {
        // A deep result is encoded in place: s and d16 are the same row, and each sample is read
        // before it is overwritten.
        const uint16_t* s = reinterpret_cast<const uint16_t*>(bitmapRow(deep ? &out : &linear, y));
        uint8_t* d8 = bitmapRow(&out, y);
        uint16_t* d16 = reinterpret_cast<uint16_t*>(d8);
        for (int32_t x = 0; x < out.width; ++x)
            for (int c = 0; c < channels; ++c) {
                const int64_t i = int64_t(x) * channels + c;
                // Alpha skipped the decoding, so it must skip the encoding as well. For 8-bit
                // output, adding 128 before dividing by 257 rounds to the nearest level, and 65535
                // still gives 255.
                const uint16_t v = isAlphaSample(c, channels, type) ? s[i] : t.encode[s[i]];
                if (deep)
                    d16[i] = v;
                else
                    d8[i] = uint8_t((v + 128) / 257);
            }
    });
    bitmapFree(&linear);
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}
