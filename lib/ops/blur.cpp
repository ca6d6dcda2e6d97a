/*
 * Smooths and sharpens bitmaps with windows of neighbouring pixels. The mean, Gaussian and sharpen
 * filters check their arguments, prepare a small context and give filterWindowRun a row function
 * that works out one span of output bytes; blur and soften only build a 3 x 3 kernel for
 * filterLinearRun. The unsharp mask instead takes a stack-blurred copy and pushes the source away
 * from it. Bitmaps for which colourTargetFor answers yes go through runOnColours, which calls the
 * same filter again on another bitmap with no destination.
 */
#include "lib/ops/blur.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib/core/libutil.h"
#include "lib/core/resize.h"
#include "lib/ops/convolve.h"
#include "lib/ops/opcommon.h"
#include "lib/ops/stackblur.h"
#include "lib/ops/convert.h"

namespace {


// ---- mean ----

struct AverageCtx {
    int n;
};

// Computes output bytes b0 up to b1 from the n window rows. Positions are byte indices within a
// row, so a neighbouring pixel's same channel is bpp bytes away. The rows must be readable h
// pixels before b0 and n - 1 - h pixels past b1.
void averageRow(const uint8_t* const* win, uint8_t* out, int32_t b0, int32_t b1, int bpp, const void* ctx,
                void* scratch) {
    const int n = static_cast<const AverageCtx*>(ctx)->n, h = n / 2;
    // Column sums first: each output byte then adds n of them.
    uint32_t* col = static_cast<uint32_t*>(scratch) + h * bpp;
    // An even window reaches one pixel less to the right: n = 4 covers offsets -2 to 1.
    const int32_t q0 = b0 - h * bpp, q1 = b1 + (n - 1 - h) * bpp;
    for (int32_t q = q0; q < q1; ++q) {
        uint32_t s = 0;
        for (int i = 0; i < n; ++i) s += win[i][q];
        col[q] = s;
    }
    const uint32_t area = uint32_t(n * n);
    for (int32_t p = b0; p < b1; ++p) {
        uint32_t s = 0;
        const uint32_t* c = col + p - h * bpp;
        for (int j = 0; j < n; ++j) s += c[j * bpp];
        // Adding half the area rounds to nearest: for n = 3 a sum of 50 gives (50 + 4) / 9 = 6.
        out[p] = uint8_t((s + area / 2) / area);
    }
}

// ---- Gaussian ----

struct GaussCtx {
    int n;
    double line[25];  // weight of one offset along a line
    double sum;       // sum of the two-dimensional weights
};

// The two-dimensional weights are products of the line weights, so the sum
// runs column by column, then along the row; each byte is rounded to the
// nearest level, so a flat window keeps its value.
void gaussianRow(const uint8_t* const* win, uint8_t* out, int32_t b0, int32_t b1, int bpp, const void* ctx,
                 void* scratch) {
    const GaussCtx* g = static_cast<const GaussCtx*>(ctx);
    const int n = g->n, h = n / 2;
    const int32_t q0 = b0 - h * bpp, q1 = b1 + (n - 1 - h) * bpp, span = q1 - q0;
    // Sums run offset by offset over whole rows, so they vectorise.
    double* col = static_cast<double*>(scratch) - q0;
    // The scratch block holds two arrays end to end: span column sums, then the row sums. Both
    // pointers are shifted so that they can be indexed by byte position, which puts acc[b0] right
    // behind the last column sum.
    double* acc = static_cast<double*>(scratch) + span - b0;
    for (int32_t q = q0; q < q1; ++q) col[q] = g->line[0] * win[0][q];
    for (int i = 1; i < n; ++i) {
        const uint8_t* row = win[i];
        const double w = g->line[i];
        for (int32_t q = q0; q < q1; ++q) col[q] += w * row[q];
    }
    for (int32_t p = b0; p < b1; ++p) acc[p] = g->line[0] * col[p - h * bpp];
    for (int j = 1; j < n; ++j) {
        const double w = g->line[j];
        const double* c = col + (j - h) * bpp;
        for (int32_t p = b0; p < b1; ++p) acc[p] += w * c[p];
    }
    for (int32_t p = b0; p < b1; ++p) out[p] = clampByte(int(std::floor(acc[p] / g->sum + 0.5)));
}

// ---- sharpen ----

struct SharpenCtx {
    int amount;
    int divisor;
    int alphaByte;
};

void sharpenRow(const uint8_t* const* win, uint8_t* out, int32_t b0, int32_t b1, int bpp, const void* ctx, void*) {
    const SharpenCtx* k = static_cast<const SharpenCtx*>(ctx);
    const uint8_t *up = win[0], *mid = win[1], *down = win[2];
    for (int32_t p = b0; p < b1; ++p) {
        // Alpha is copied unsharpened. An alphaByte of -1 means there is none, and the remainder
        // works because p counts from the row's start.
        if (k->alphaByte >= 0 && p % bpp == k->alphaByte) {
            out[p] = mid[p];
            continue;
        }
        const int neighbours = up[p - bpp] + up[p] + up[p + bpp] + mid[p - bpp] + mid[p + bpp] + down[p - bpp] +
                               down[p] + down[p + bpp];
        // With amount 50, a pixel of 100 among eight neighbours of 80 gives (10000 - 4000) / 50 =
        // 120. Below amount 100 a flat area keeps its value, as the weights sum to the divisor.
        out[p] = clampByte((100 * mid[p] - (k->amount * neighbours) / 8) / k->divisor);
    }
}

ImageResult threeByThree(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int strength, int side,
                         int diagonal, int base) {
    if (strength < 0 || strength > 100) return kImageBadParameter;
    // The nested call must find colourTargetFor false for the bitmap it is given, or the recursion
    // would not end.
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return threeByThree(c, nullptr, rect, strength, side, diagonal, base); });
    // The centre weight falls as strength rises: 3200 at 0, 1612 at 50 and 25 at 100.
    const int centre = (100 - strength) * 3175 / 100 + 25;
    LinearKernel k{};
    k.n = 3;
    const int c[9] = {diagonal, side, diagonal, side, centre, side, diagonal, side, diagonal};
    for (int i = 0; i < 9; ++i) k.coef[i] = c[i];
    // The base argument must equal four sides plus four diagonals, as 1200 does for 200 and 100.
    // The divisor is then the sum of all nine weights, and flat areas keep their level.
    k.divisor = centre + base;
    k.alphaByte = -1;
    return filterLinearRun(src, dst, rect, &k);
}

}  // namespace

double filterGaussianWeight(int o, int u, int n) {
    // The weight is 1 at the centre and would fall to 1/255 at a distance of n pixels; for n = 5
    // an offset of 2 gives about 0.41. Since the squares add in the exponent, a two-dimensional
    // weight is the product of two line weights, which gaussianRow depends on.
    return std::exp(-double(o * o + u * u) * std::log(255.0) / double(n * n));
}

ImageResult filterAverage(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int n) {
    if (n < 2 || n > 15) return kImageBadParameter;
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return filterAverage(c, nullptr, rect, n); });
    const AverageCtx ctx{n};
    return filterWindowRun(src, dst, rect, n, averageRow, &ctx,
                           (uint64_t(src->width) + uint64_t(n)) * src->bytesPerPixel * sizeof(uint32_t), true);
}

ImageResult filterBlur(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int strength) {
    return threeByThree(src, dst, rect, strength, 200, 100, 1200);
}

ImageResult filterSoften(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int strength) {
    return threeByThree(src, dst, rect, strength, 100, 100, 800);
}

ImageResult filterGaussian(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int n) {
    // The upper limit matches the 25 entries of GaussCtx::line.
    if (n < 2 || n > 25) return kImageBadParameter;
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return filterGaussian(c, nullptr, rect, n); });
    GaussCtx* ctx = static_cast<GaussCtx*>(std::calloc(1, sizeof(GaussCtx)));
    if (!ctx) return kImageNoMemory;
    ctx->n = n;
    const int m = -(n / 2);
    for (int i = 0; i < n; ++i) ctx->line[i] = filterGaussianWeight(m + i, 0, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) ctx->sum += filterGaussianWeight(m + i, m + j, n);
    // The scratch size leaves room for both of gaussianRow's arrays, each at most width + n pixels
    // of doubles.
    const ImageResult r = filterWindowRun(src, dst, rect, n, gaussianRow, ctx,
                                          (uint64_t(src->width) + uint64_t(n)) * src->bytesPerPixel * 2 * sizeof(double),
                                          true);
    std::free(ctx);
    return r;
}

ImageResult filterSharpen(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int amount) {
    if (amount < 0 || amount > 100) return kImageBadParameter;
    if (amount == 0 && src->pixels) return opUnchanged(src, dst);  // 100 C / 100
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return filterSharpen(c, nullptr, rect, amount); });
    // At amount 100 the divisor would be zero, so 1 is used; flat areas then come out as 0 and
    // only differences from the neighbours remain.
    const SharpenCtx ctx{amount, amount == 100 ? 1 : 100 - amount, filterAlphaByte(src)};
    return filterWindowRun(src, dst, rect, 3, sharpenRow, &ctx, 0, true);
}

ImageResult filterUnsharpMask(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t radius,
                              double amount, double threshold) {
    if (src->pixelType == kPixBilevel || src->bitsPerComponent > 8) return kImageUnsupportedType;
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return filterUnsharpMask(c, nullptr, rect, radius, amount, threshold); });
    ImageRect r;
    if (bitmapClipRectangle(src, rect, &r) != kImageOk) return kImageBadParameter;
    // Compared after clipping, so a rectangle larger than the bitmap also takes the whole-image
    // path.
    const bool whole = r.x == 0 && r.y == 0 && r.width == src->width && r.height == src->height;

    BitmapRecord blurred{};
    if (whole) {
        const ImageResult res = filterStackBlur(src, &blurred, radius);
        if (res != kImageOk) return res;
        // The stack blur's copy has a blank palette; the result keeps src's.
        if (src->palette && blurred.palette) std::memcpy(blurred.palette, src->palette, kPaletteBytes);
    } else {
        // Blur only the rectangle's own pixels, then put them back into a full
        // copy by storage rows, so the rectangle lands where it was cut.
        BitmapRecord part{};
        // Cropping first keeps pixels outside the rectangle from bleeding into the blur at its
        // edges.
        ImageResult res = bitmapCrop(src, &part, &r);
        if (res == kImageOk) res = filterStackBlur(&part, nullptr, radius);
        if (res == kImageOk) res = bitmapDuplicate(src, &blurred);
        if (res != kImageOk) {
            bitmapFree(&part);
            return res;
        }
        const int bpp = src->bytesPerPixel;
        for (int32_t y = 0; y < r.height; ++y)
            std::memcpy(bitmapRow(&blurred, r.y + y) + int64_t(r.x) * bpp, bitmapRow(&part, y),
                        size_t(r.width) * bpp);
        bitmapFree(&part);
    }

    const int bpp = src->bytesPerPixel;
    opParallelRows<int32_t>(true, r.y, r.y + r.height, [&](int32_t y) {
        const uint8_t* s = bitmapRow(src, y);
        // The blurred bitmap is also the output. Each byte is read once and then overwritten, with
        // no neighbours involved; outside the rectangle it already holds the source's pixels.
        uint8_t* b = bitmapRow(&blurred, y);
        for (int32_t p = r.x * bpp; p < (r.x + r.width) * bpp; ++p) {
            double d = double(int(s[p]) - int(b[p]));
            // The threshold is compared with twice the difference, so 20 lets differences from 10
            // up through. Smaller ones become 0, which leaves the source value.
            if (!(threshold <= std::fabs(2 * d))) d = 0;
            // A source of 120 over a blur of 100 with amount 0.5 gives 20 * 0.5 + 120 = 130. The
            // negated test below also turns a NaN into 0 before the cast.
            const double v = d * amount + s[p];
            b[p] = !(v > 0) ? 0 : (v >= 255 ? 255 : uint8_t(int(v)));
        }
    });
    opCommitRebuilt(src, dst, &blurred);
    return kImageOk;
}
