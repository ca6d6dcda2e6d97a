/*
 * Turns a bitmap by any angle: a right-angle turn leaves at most 45 degrees either way, and a row
 * shear, a column shear and a second row shear do the rest. transformRotateSmooth picks that turn,
 * widens bits and palette indexes to whole samples and weighs colours by alpha where alpha
 * matters. threeShears then sizes and fills one new bitmap per shear and frees each as soon as the
 * next is filled. The passes run rows or blocks of columns in parallel and only read the shared
 * ShearJob. The result is handed over through opCommitRebuilt once the earlier steps have
 * succeeded.
 */
#include "lib/ops/shear.h"

#include <cmath>
#include <initializer_list>
#include <algorithm>
#include <cstring>

#include "lib/core/resize.h"
#include "lib/ops/convert.h"
#include "lib/ops/opcommon.h"
#include "lib/ops/pixel.h"
#include "lib/ops/transform.h"

namespace {

// One line of samples moved by k pixels with weight w (1..255) of the next
// pixel carried over: the anti-aliased edge of a shear.
template <typename T>
void shearLine(const T* in, int64_t inStep, int32_t inLen, T* out, int64_t outStep, int32_t outLen, int comps,
               int64_t k, int w, const T* bg) {
    // Each sample p is split: L goes on to the next position as carry and p - L stays, so the two
    // shares add up to p again. With b = 0, w = 128 and the samples 200, 100 the output is 100,
    // 150, 50.
    for (int c = 0; c < comps; ++c) {
        const int b = bg[c];
        for (int64_t x = 0; x < k && x < outLen; ++x) out[x * outStep + c] = bg[c];
        // The pixel before the line counts as background, so a first sample equal to b comes out
        // as b.
        int carry = b;
        for (int32_t x = 0; x < inLen; ++x) {
            const int p = in[x * inStep + c];
            const int L = b + (p - b) * w / 256;
            const int64_t pos = x + k;
            // The sum mixes two neighbouring samples and b, so it stays within T's range without a
            // clamp. A sample that lands outside is not stored, but its carry still counts for the
            // next one.
            if (pos >= 0 && pos < outLen) out[pos * outStep + c] = T(p - L + carry);
            carry = L;
        }
        // The moved line is one pixel longer than the input, and the last carry takes that extra
        // place. A strongly negative k can put these positions before the output, hence the tests
        // against 0.
        int64_t pos = inLen + k;
        if (pos >= 0 && pos < outLen) out[pos * outStep + c] = T(carry);
        for (++pos; pos < outLen; ++pos)
            if (pos >= 0) out[pos * outStep + c] = bg[c];
    }
}

// A fraction in [0, 1) gives 1 to 255, for example 0.5 gives 128. At weight 1 an 8-bit sample
// carries nothing over, because a difference below 256 divided by 256 is 0.
inline int shearWeight(double fraction) { return int(fraction * 255 + 1); }

// The input of one shear pass. bg8 and bg16 hold the fill for either sample size, and bgOf picks
// the one that matches T.
struct ShearJob {
    const BitmapRecord* in;
    BitmapRecord* out;
    int comps;
    bool deep;
    uint8_t bg8[4];
    uint16_t bg16[4];
};

template <typename T>
const T* bgOf(const ShearJob& j);
template <>
const uint8_t* bgOf<uint8_t>(const ShearJob& j) { return j.bg8; }
template <>
const uint16_t* bgOf<uint16_t>(const ShearJob& j) { return j.bg16; }

// Row i of the output is row i of the input moved by offset(i).
template <typename T, typename F>
void shearRows(const ShearJob& j, F offset) {
    const T* bg = bgOf<T>(j);
    // Rows are paired by number, so in and out must have the same height.
    opParallelRows<int32_t>(opWorthThreads(j.out), 0, j.out->height, [&](int32_t i) {
        const double e = offset(i);
        // floor, not truncation, keeps the fraction in [0, 1) for negative offsets: -2.25 gives k
        // = -3 and a fraction of 0.75.
        const double f = std::floor(e);
        shearLine<T>(reinterpret_cast<const T*>(bitmapRow(j.in, i)), j.comps, j.in->width,
                     reinterpret_cast<T*>(bitmapRow(j.out, i)), j.comps, j.out->width, j.comps, int64_t(f),
                     shearWeight(e - f), bg);
    });
}

// Column x of the output is column x of the input moved by offset(x). The
// same arithmetic as shearLine, run over a block of columns row by row so the
// memory is read and written along rows.
template <typename T, typename F>
void shearColumns(const ShearJob& j, F offset) {
    constexpr int32_t kBlock = 64;
    const T* bg = bgOf<T>(j);
    const int comps = j.comps;
    const int32_t inH = j.in->height, outH = j.out->height;
    // Rounded up, so that a last block narrower than kBlock is processed too.
    const int32_t blocks = (j.out->width + kBlock - 1) / kBlock;
    opParallelRows<int32_t>(opWorthThreads(j.out), 0, blocks, [&](int32_t blk) {
        const int32_t x0 = blk * kBlock, n = std::min(kBlock, j.out->width - x0);
        int64_t k[kBlock];
        int w[kBlock];
        int carry[kBlock * 4];
        for (int32_t i = 0; i < n; ++i) {
            const double e = offset(x0 + i), f = std::floor(e);
            k[i] = int64_t(f);
            w[i] = shearWeight(e - f);
            for (int c = 0; c < comps; ++c) carry[i * comps + c] = bg[c];
        }
        // Background above and below each moved column.
        for (int32_t y = 0; y < outH; ++y) {
            T* d = reinterpret_cast<T*>(bitmapRow(j.out, y)) + int64_t(x0) * comps;
            for (int32_t i = 0; i < n; ++i)
                if (y < k[i] || y > inH + k[i])
                    for (int c = 0; c < comps; ++c) d[i * comps + c] = bg[c];
        }
        // Input rows must run in ascending order, since the carry of row y goes into the output of
        // row y + 1. Columns are counted by the output's width, so the input must be at least as
        // wide.
        for (int32_t y = 0; y < inH; ++y) {
            const T* s = reinterpret_cast<const T*>(bitmapRow(j.in, y)) + int64_t(x0) * comps;
            for (int32_t i = 0; i < n; ++i) {
                const int64_t pos = y + k[i];
                T* d = pos >= 0 && pos < outH ? reinterpret_cast<T*>(bitmapRow(j.out, int32_t(pos))) + int64_t(x0 + i) * comps
                                              : nullptr;
                for (int c = 0; c < comps; ++c) {
                    const int b = bg[c], p = s[i * comps + c];
                    const int L = b + (p - b) * w[i] / 256;
                    if (d) d[c] = T(p - L + carry[i * comps + c]);
                    carry[i * comps + c] = L;
                }
            }
        }
        // The last carry of each column goes to row inH + k, which the background loop above left
        // out for it.
        for (int32_t i = 0; i < n; ++i) {
            const int64_t pos = inH + k[i];
            if (pos < 0 || pos >= outH) continue;
            T* d = reinterpret_cast<T*>(bitmapRow(j.out, int32_t(pos))) + int64_t(x0 + i) * comps;
            for (int c = 0; c < comps; ++c) d[c] = T(carry[i * comps + c]);
        }
    });
}

// Sizes arrive in 64 bits so that a canvas too large for int32_t is refused before it is narrowed.
ImageResult newStage(const BitmapRecord* in, BitmapRecord* out, int64_t w, int64_t h) {
    if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX) return kImageNoMemory;
    if (bitmapAllocateLayout(out, in, int32_t(w), int32_t(h)) != kImageOk) return kImageNoMemory;
    out->colorsUsed = in->colorsUsed;
    out->transparentIndex = -1;
    bitmapCopyAttributes(out, in);
    return kImageOk;
}

// bg16, when given, is the background in 16-bit samples (bg is then unused).
template <typename T>
ImageResult threeShears(const BitmapRecord* in, BitmapRecord* out, double a, const uint8_t* bg,
                        const uint16_t* bg16 = nullptr) {
    // Shearing rows by t, columns by -s and rows by t again equals a turn by th. The caller leaves
    // a within 45 degrees of zero or of a full turn, so c stays above 0.7 and |t| below 0.42.
    const double th = a * 3.141592653589793 / 180, s = std::sin(th), t = std::tan(th / 2), c = std::cos(th);
    const double W = in->width, H = in->height;
    ShearJob job{};
    job.deep = sizeof(T) == 2;
    job.comps = int(bitmapPixelBytes(in) / sizeof(T));
    // Times 257 maps 0..255 exactly onto 0..65535.
    for (int i = 0; i < 4; ++i) job.bg8[i] = bg[i], job.bg16[i] = bg16 ? bg16[i] : uint16_t(bg[i] * 257);

    BitmapRecord one, two, three;
    // The offsets of this pass are positive for either sign of t, so no row is cut at the left. A
    // 100 x 50 picture with a = 30 gets 113 columns here, then 94 rows, and ends 112 wide.
    if (newStage(in, &one, in->width + int64_t(std::fabs(t) * H), in->height)) return kImageNoMemory;
    job.in = in, job.out = &one;
    shearRows<T>(job, [&](int32_t i) { return ((t >= 0 ? double(i) : double(i) - H) + 0.5) * t; });

    const int64_t h2 = int64_t(W * std::fabs(s) + H * c) + 1;
    if (newStage(in, &two, one.width, h2)) {
        bitmapFree(&one);
        return kImageNoMemory;
    }
    // m0 puts the unmoved column at W - 1 for positive s, and at one.width - W otherwise. In the
    // 30 degree example column 0 moves down by 99 * 0.5 = 49.5 rows.
    const double m0 = s > 0 ? (W - 1) * s : (one.width - W) * s;
    job.in = &one, job.out = &two;
    shearColumns<T>(job, [&](int32_t x) { return m0 - double(x) * s; });
    bitmapFree(&one);

    if (newStage(in, &three, int64_t(W * c + H * std::fabs(s)) + 1, two.height)) {
        bitmapFree(&two);
        return kImageNoMemory;
    }
    // Moves the rows back to the left by the slack that the first two shears built up. In the
    // example the offsets run from about -13.3 in row 0 to 11.7 in row 93.
    const double u0 = s >= 0 ? -t * (W - 1) * s : (1 - double(two.height) - (W - 1) * s) * t;
    job.in = &two, job.out = &three;
    shearRows<T>(job, [&](int32_t i) { return u0 + double(i) * t; });
    bitmapFree(&two);
    *out = three;
    return kImageOk;
}

bool nearAngle(double angle, double right) { return std::fabs(angle - right) <= 0.0001; }

// Sample c of pixel 0 on a 16-bit scale.
unsigned sample16(const BitmapRecord* bm, int64_t x, int c) {
    if (bitmapIsDeep(bm)) return reinterpret_cast<const uint16_t*>(bitmapRow(bm, 0))[x * 4 + c];
    return bitmapRow(bm, 0)[x * 4 + c] * 257u;
}

}  // namespace

ImageResult transformRotateSmooth(BitmapRecord* src, BitmapRecord* dst, double angle, const uint8_t* colour) {
    if (!src || !src->pixels || src->width < 1 || src->height < 1) return kImageBadParameter;
    if (!std::isfinite(angle) || std::fabs(angle) > 1e6) return kImageBadParameter;
    // Tested before the right-angle shortcut, so CMYK is refused at 90 degrees as well.
    if (src->pixelType == kPixCmyk || (bitmapIsDeep(src) && src->bitsPerComponent != 16)) return kImageUnsupportedType;
    for (double right : {0.0, -90.0, 90.0, 180.0, -180.0, 270.0})
        if (nearAngle(angle, right)) return transformRotate(src, dst, int32_t(std::lround(right)), colour, nullptr, nullptr);

    // The shears count in row numbers, so the sense of the turn depends on the row order. The
    // flags are compared whole: a record with a further flag set takes the other sign.
    const bool bottomUpOnly = src->flags == kBitmapBottomUp;
    double a = bottomUpOnly ? angle : -angle;
    a = std::fmod(a, 360.0);
    if (a < 0) a += 360;

    uint8_t bg[4];
    colourToPixelOrder(src->pixelType, colour, bg);
    BitmapRecord temp{};
    bool haveTemp = false;
    // An angle of 100 normally gives a = 260, hence a coarse turn of 90 and a = -10 for the
    // shears.
    int32_t coarse = 0;
    if (a > 45 && a <= 135) coarse = -90, a -= 90;
    else if (a > 135 && a <= 225) coarse = 180, a -= 180;
    else if (a > 225 && a <= 315) coarse = 90, a -= 270;
    if (coarse) {
        const ImageResult r = transformRotate(src, &temp, coarse, bg, nullptr, nullptr);
        if (r != kImageOk) return r;
        haveTemp = true;
    }
    // Shears need whole-byte samples that can be mixed.
    const uint16_t widen = src->pixelType == kPixBilevel ? uint16_t(kTargetGrey256)
                           : src->pixelType == kPixPalette
                               ? uint16_t(bitmapPaletteHasAlpha(src) ? kTargetRgba : kTargetRgb)
                               : 0;
    if (widen) {
        BitmapRecord wide{};
        const ImageResult r = convertBitmapType(haveTemp ? &temp : src, &wide, widen, kDitherNone);
        // The turned copy is done with whether or not the conversion worked.
        if (haveTemp) bitmapFree(&temp);
        if (r != kImageOk) return r;
        temp = wide;
        haveTemp = true;
        // The samples now have another type, so the fill is laid out again to match it.
        colourToPixelOrder(temp.pixelType, colour, bg);
    }
    const BitmapRecord* in = haveTemp ? &temp : src;
    // Alpha weighs the colours the shears mix, the fill's too: no colour from
    // under a transparent pixel or of a transparent fill reaches the edges.
    // The weighed colours are held in 16 bits, so none loses a level.
    const int alphaAt = in->components == 4 ? pixelTypeAlphaByte(in->pixelType) : -1;
    // If the whole picture and the fill share one alpha, weighing would change nothing and is
    // skipped. The alphaAt test must precede sample16, which reads four samples per pixel.
    const bool weighted = a != 0 && alphaAt >= 0 && in->bitsPerComponent <= 16 &&
                          (bg[alphaAt] != sample16(in, 0, alphaAt) / 257 || bitmapAlphaVaries(in));
    BitmapRecord out{};
    ImageResult r;
    if (weighted) {
        BitmapRecord premultiplied{}, turned{};
        r = bitmapWeighByAlpha(in, &premultiplied);
        if (haveTemp) bitmapFree(&temp);
        haveTemp = false;
        if (r != kImageOk) return r;
        // Fill colours are scaled by the fill's alpha as the picture's are: 200 at alpha 128
        // becomes 25801, about 100.4 * 257. The alpha itself is only widened.
        uint16_t weighedFill[4];
        for (int c = 0; c < 4; ++c)
            weighedFill[c] = uint16_t(c == alphaAt ? bg[c] * 257 : (bg[c] * bg[alphaAt] * 257 + 127) / 255);
        r = threeShears<uint16_t>(&premultiplied, &turned, a, bg, weighedFill);
        bitmapFree(&premultiplied);
        if (r == kImageOk) r = bitmapUnweighAlpha(&turned, alphaAt, in, &out);
        bitmapFree(&turned);
    } else if (a == 0) {
        // Angles such as 360 or -270 are not in the list of right angles above but end up with a =
        // 0, so no shear is needed.
        r = bitmapCrop(in, &out, nullptr);
    } else if (bitmapIsDeep(in)) {
        r = threeShears<uint16_t>(in, &out, a, bg);
    } else {
        r = threeShears<uint8_t>(in, &out, a, bg);
    }
    if (haveTemp) bitmapFree(&temp);
    if (r != kImageOk) return r;
    if (bottomUpOnly) out.flags = kBitmapBottomUp;
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}
