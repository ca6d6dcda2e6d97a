#include "lib/ops/rank.h"

#include <algorithm>
#include <cstring>

#include "lib/ops/convolve.h"
#include "lib/ops/convert.h"

namespace {

struct RankCtx {
    int n;
};

// Maximum and minimum of a square are the extreme of the column extremes.
template <bool kMax>
void extremeRow(const uint8_t* const* win, uint8_t* out, int32_t b0, int32_t b1, int bpp, const void* ctx,
                void* scratch) {
    const int n = static_cast<const RankCtx*>(ctx)->n, h = n / 2;
    uint8_t* col = static_cast<uint8_t*>(scratch) + h * bpp;
    const int32_t q0 = b0 - h * bpp, q1 = b1 + (n - 1 - h) * bpp;
    for (int32_t q = q0; q < q1; ++q) {
        uint8_t e = kMax ? 0 : 255;
        for (int i = 0; i < n; ++i) e = kMax ? std::max(e, win[i][q]) : std::min(e, win[i][q]);
        col[q] = e;
    }
    for (int32_t p = b0; p < b1; ++p) {
        uint8_t e = kMax ? 0 : 255;
        const uint8_t* c = col + p - h * bpp;
        for (int j = 0; j < n; ++j) e = kMax ? std::max(e, c[j * bpp]) : std::min(e, c[j * bpp]);
        out[p] = e;
    }
}

// Counting median: one 256-bin histogram per byte of the pixel, slid along
// the row, with the median and the count of values below it carried from one
// pixel to the next. It yields the same order statistic as sorting the window.
struct MedianState {
    uint16_t hist[256];
};

void medianBoxRow(const uint8_t* const* win, uint8_t* out, int32_t b0, int32_t b1, int bpp, const void* ctx,
                  void* scratch) {
    const int n = static_cast<const RankCtx*>(ctx)->n, h = n / 2;
    const int k = (n * n) / 2;
    MedianState* states = static_cast<MedianState*>(scratch);
    for (int c = 0; c < bpp; ++c) {
        uint16_t* hist = states[c].hist;
        std::memset(hist, 0, sizeof(states[c].hist));
        const int32_t first = b0 + c;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) ++hist[win[i][first + (j - h) * bpp]];
        int m = 0, below = 0;  // below = number of window values under m
        for (int32_t p = first; p < b1; p += bpp) {
            if (p != first) {
                const int32_t leaving = p - (h + 1) * bpp, entering = p + (n - 1 - h) * bpp;
                for (int i = 0; i < n; ++i) {
                    const uint8_t a = win[i][leaving], b = win[i][entering];
                    --hist[a];
                    ++hist[b];
                    below += (b < m) - (a < m);
                }
            }
            while (below > k) below -= hist[--m];
            while (below + hist[m] <= k) below += hist[m++];
            out[p] = uint8_t(m);
        }
    }
}

void medianCrossRow(const uint8_t* const* win, uint8_t* out, int32_t b0, int32_t b1, int bpp, const void* ctx,
                    void*) {
    const int n = static_cast<const RankCtx*>(ctx)->n, h = n / 2;
    uint8_t values[2 * 15] = {};
    for (int32_t p = b0; p < b1; ++p) {
        int count = 0;
        for (int i = 0; i < n; ++i)
            if (i != h) values[count++] = win[i][p];
        for (int j = 0; j < n; ++j) values[count++] = win[h][p + (j - h) * bpp];
        std::nth_element(values, values + (n - 1), values + count);
        out[p] = values[n - 1];
    }
}

ImageResult rankRun(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int n, WindowRowFn fn,
                    uint64_t scratchPerPixelByte) {
    if (n < 2 || n > 15) return kImageBadParameter;
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return rankRun(c, nullptr, rect, n, fn, scratchPerPixelByte); });
    const RankCtx ctx{n};
    const uint64_t bpp = src->bytesPerPixel ? src->bytesPerPixel : 1;
    return filterWindowRun(src, dst, rect, n, fn, &ctx, scratchPerPixelByte * bpp);
}

}  // namespace

ImageResult filterMaximum(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int n) {
    return rankRun(src, dst, rect, n, extremeRow<true>, uint64_t(src->width) + 16);
}

ImageResult filterMinimum(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int n) {
    return rankRun(src, dst, rect, n, extremeRow<false>, uint64_t(src->width) + 16);
}

ImageResult filterMedianBox(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int n) {
    return rankRun(src, dst, rect, n, medianBoxRow, sizeof(MedianState));
}

ImageResult filterMedianCross(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int n) {
    return rankRun(src, dst, rect, n, medianCrossRow, 0);
}

ImageResult filterReduceNoise(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect) {
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return filterReduceNoise(c, nullptr, rect); });
    // (3 (N + S + E + W) + 7 C - (NN + SS + EE + WW)) / 15 over the 5 x 5 cross.
    LinearKernel k{};
    k.n = 5;
    k.coef[2] = k.coef[10] = k.coef[14] = k.coef[22] = -1;
    k.coef[7] = k.coef[11] = k.coef[13] = k.coef[17] = 3;
    k.coef[12] = 7;
    k.divisor = 15;
    k.alphaByte = -1;
    return filterLinearRun(src, dst, rect, &k);
}
