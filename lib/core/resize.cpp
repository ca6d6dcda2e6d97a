/*
 * Resamples bitmaps to a new size, and also copies and crops them. bitmapResize picks a road by
 * pixel type, alpha and mode: nearest copying, area or bilinear sums, or separable filter passes;
 * transparent, palette and bilevel sources are first converted to samples that can be blended. The
 * resize with progress and the averaging reducer share the box reducer, and the former enlarges
 * with a bilinear loop of its own. A resize builds its result in a fresh bitmap and hands it over
 * last, through finish, so the source stays readable until then and is unchanged on failure.
 */
#include "lib/core/resize.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib/core/boxreduce.h"
#include "lib/core/checked.h"
#include "lib/core/libutil.h"
#include "lib/core/resize_filters.h"
#include "lib/core/resize_fixed.h"

namespace {

// ---------------------------------------------------------------------------
// Shared helpers of the output convention.

// A fresh destination carrying the source's colours, transparency and
// attributes; kImageNoMemory when it cannot be allocated.
ImageResult newDestination(const BitmapRecord* src, BitmapRecord* dst, uint16_t type, int32_t w, int32_t h,
                           int bitsPerComponent) {
    if (bitmapAllocateDeep(dst, type, src->rowAlignment, w, h, bitsPerComponent) != kImageOk) return kImageNoMemory;
    // These two describe the source's pixel type. Callers that ask for another type, or whose
    // pixels are blended, overwrite them after this call.
    dst->colorsUsed = src->colorsUsed;
    dst->transparentIndex = src->transparentIndex;
    bitmapCopyAttributes(dst, src);
    return kImageOk;
}

// Copies the whole table of kPaletteBytes whatever colorsUsed says, and does nothing unless both
// bitmaps have a palette, so it may be called for any pixel type.
void copyPalette(const BitmapRecord* src, BitmapRecord* dst) {
    if (src->palette && dst->palette) std::memcpy(dst->palette, src->palette, kPaletteBytes);
}

// Hands the result over. With out the source is left alone; without it the source's buffers are
// freed and its record is overwritten, which makes the resize in place. The struct assignment
// passes on the buffers of made, so the caller must not free made afterwards nor use row pointers
// it took from src.
void finish(BitmapRecord* src, BitmapRecord* out, BitmapRecord* made) {
    if (out) {
        *out = *made;
    } else {
        bitmapFree(src);
        *src = *made;
    }
}

// Drops the half-made destination and passes the code through, so an error exit fits in one return
// statement. Working buffers have to be freed by the caller before.
ImageResult fail(BitmapRecord* made, ImageResult code) {
    bitmapFree(made);
    return code;
}


// ---------------------------------------------------------------------------
// Nearest neighbour.

ImageResult resizeNearest(BitmapRecord* src, BitmapRecord* out, int32_t dw, int32_t dh) {
    BitmapRecord dst;
    const int bpc = src->bitsPerComponent;
    if (newDestination(src, &dst, src->pixelType, dw, dh, bpc)) return kImageNoMemory;
    copyPalette(src, &dst);
    const int64_t sw = src->width, sh = src->height;
    const bool bilevel = src->pixelType == kPixBilevel;
    // For bilevel pictures the offsets below count bits, for the others bytes; the row loop reads
    // them accordingly.
    const int bpp = bilevel ? 1 : dst.bytesPerPixel;
    int64_t* offsets = static_cast<int64_t*>(std::malloc(sizeof(int64_t) * size_t(dw)));
    if (!offsets) return fail(&dst, kImageNoMemory);
    // The source column is j * sw / dw rounded down, worked out once for all rows. Enlarging 2
    // columns to 5 gives 0, 0, 0, 1, 1; reducing 5 to 2 gives 0, 2. As j < dw the result stays
    // below sw, and the 64-bit product cannot overflow.
    for (int64_t j = 0; j < dw; ++j) offsets[j] = (j * sw) / dw * bpp;
    for (int64_t i = 0; i < dh; ++i) {
        const uint8_t* s = bitmapRow(src, int32_t((i * sh) / dh));
        uint8_t* d = bitmapRow(&dst, int32_t(i));
        if (bilevel) {
            // Bits are merged into the row with bitRowOr, so it has to start out cleared.
            std::memset(d, 0, size_t(dst.bytesPerLine));
            for (int32_t j = 0; j < dw; ++j) bitRowOr(d, j, bitRowGet(s, offsets[j]));
        } else if (bpp == 3) {
            // The constant sizes here and in the next branch let the compiler turn memcpy into
            // plain moves; the last branch handles other pixel sizes, such as deep ones.
            for (int32_t j = 0; j < dw; ++j, d += 3) std::memcpy(d, s + offsets[j], 3);
        } else if (bpp == 4) {
            for (int32_t j = 0; j < dw; ++j, d += 4) std::memcpy(d, s + offsets[j], 4);
        } else if (bpp == 1) {
            for (int32_t j = 0; j < dw; ++j) d[j] = s[offsets[j]];
        } else {
            for (int32_t j = 0; j < dw; ++j, d += bpp) std::memcpy(d, s + offsets[j], size_t(bpp));
        }
    }
    std::free(offsets);
    finish(src, out, &dst);
    return kImageOk;
}

// ---------------------------------------------------------------------------
// Area-weighted bilinear resampler (modes 0 and 1; deep: mode 0): a reduced
// axis averages the source area under each pixel, an enlarged one
// interpolates between the two nearest pixel centres.

// One step of the walk along a row: source pixel, its right neighbour, the
// destination pixel it feeds, and the fraction and weight of the step.
struct ColumnStep {
    // Pixel indexes, not sample offsets: addRowStep multiplies them by the channel count. Steps
    // are stored with dest never decreasing, which addRowStep relies on.
    int32_t source, right, dest;
    // wx is a width in source pixels. On a reduced axis the steps of one destination pixel add up
    // to the ratio rx, on an enlarged one the single step weighs 1.
    double fx, wx;
};

// Where an enlarged axis samples its source: the destination pixel's centre
// mapped onto the source's pixel centres, (i + 0.5) * r - 0.5, kept on the
// picture; the neighbour and the fraction towards it.
struct CentreSample {
    int32_t at, next;
    double f;
};

CentreSample centreSample(int32_t i, double r, int32_t length) {
    // Enlarging 2 pixels to 4 has r = 0.5, so u runs -0.25, 0.25, 0.75, 1.25. The ends are clamped
    // to 0 and 1, giving pure edge pixels, and the two middle samples mix pixels 0 and 1 with
    // fractions 0.25 and 0.75.
    double u = (i + 0.5) * r - 0.5;
    if (u < 0) u = 0;
    if (u > length - 1) u = length - 1;
    const int32_t at = int32_t(u);
    // On the last pixel the neighbour is the pixel itself, so no read goes past the edge.
    const int32_t next = at + 1 < length ? at + 1 : length - 1;
    return CentreSample{at, next, u - at};
}

ColumnStep* buildColumnSteps(int32_t sw, int32_t dw, double rx, int32_t* count) {
    // Each step of the reducing walk ends either a source pixel or a destination pixel, so sw + dw
    // steps are enough, with a few spare for rounding. The enlarging branch needs only dw.
    const int64_t cap = int64_t(sw) + dw + 4;
    ColumnStep* steps = static_cast<ColumnStep*>(std::malloc(sizeof(ColumnStep) * size_t(cap)));
    if (!steps) return nullptr;
    if (rx < 1) {
        // Enlarging: one interpolated sample per destination pixel, centred
        // as the filtered kernels are, so the picture does not move.
        for (int32_t j = 0; j < dw; ++j) {
            const CentreSample c = centreSample(j, rx, sw);
            steps[j] = ColumnStep{c.at, c.next, j, c.f, 1.0};
        }
        *count = dw;
        return steps;
    }
    // c is the right edge of the current source pixel, X the right edge of the last finished
    // destination pixel, and sumX the width handed out so far. Reducing 5 pixels to 2 (rx = 2.5)
    // gives pixel 0 the sources 0, 1, 2 with weights 1, 1, 0.5, and pixel 1 the sources 2, 3, 4
    // with weights 0.5, 1, 1.
    int64_t c = 1, n = 0;
    double X = 0, sumX = 0;
    int32_t sc = 0, dc = 0;
    // The check on n keeps the walk inside the buffer even if rounding were to add steps.
    while (dc < dw && n < cap) {
        const double C = X + rx;
        double fx, wx;
        bool whole;
        // The source pixel ends before the destination pixel does, so the rest of it is used up.
        // The margin of 0.0001 treats edges that coincide up to rounding as equal, so no sliver of
        // the next source pixel gets mixed in.
        if (double(c) + 0.0001 < C) {
            fx = 1;
            wx = double(c) - sumX;
            ++c;
            whole = true;
        } else {
            // The destination pixel ends inside this source pixel or on its edge. The source pixel
            // stays current and what is left of it goes to the next destination pixel; if the
            // edges coincide that remainder has zero weight and only moves the walk on.
            fx = C - double(c - 1);
            wx = C - sumX;
            X = C;
            whole = false;
        }
        sumX += wx;
        // The right neighbour is the next pixel, or the last one at the edge.
        const int32_t right = sc + 1 < sw ? sc + 1 : sw - 1;
        steps[n++] = ColumnStep{sc, right, dc, fx, wx};
        if (whole) {
            // Held at the last column so that accumulated rounding cannot lead past the row.
            if (sc < sw - 1) ++sc;
        } else {
            ++dc;
        }
    }
    *count = int32_t(n);
    return steps;
}

template <typename T, int CH, int CASE, bool PREMUL>
void addRowStep(const T* cur, const T* low, const ColumnStep* steps, int32_t count, double fy, double wy,
                double* acc, int alpha) {
    // The code below reads steps[0], so an empty list has to leave here.
    if (count <= 0) return;
    // The sums of the destination pixel in hand stay in registers; the
    // additions happen in the same order as through the accumulator row.
    int32_t dest = steps[0].dest;
    // acc is added to, not replaced: several source rows may feed one destination row, and
    // areaBilinear clears it once that row is written.
    double sum[CH];
    for (int c = 0; c < CH; ++c) sum[c] = acc[int64_t(dest) * CH + c];
    for (int32_t n = 0; n < count; ++n) {
        const ColumnStep& st = steps[n];
        // Steps arrive grouped by destination pixel, so the sums are stored and reloaded only when
        // the group changes.
        if (st.dest != dest) {
            for (int c = 0; c < CH; ++c) acc[int64_t(dest) * CH + c] = sum[c];
            dest = st.dest;
            for (int c = 0; c < CH; ++c) sum[c] = acc[int64_t(dest) * CH + c];
        }
        const T* p = cur + int64_t(st.source) * CH;
        const T* r = cur + int64_t(st.right) * CH;
        const T* pl = low + int64_t(st.source) * CH;
        const T* rl = low + int64_t(st.right) * CH;
        // The step's share of the area is its width times its height. The sum of these shares over
        // one destination pixel is the scale that writeAreaRow divides by.
        const double w = st.wx * wy, fx = st.fx;
        for (int c = 0; c < CH; ++c) {
            double v;
            // CASE says which axes are enlarged: 0 both, 1 only the columns, 2 only the rows, 3
            // neither. It is a template argument, so the choice is settled at compile time and
            // costs nothing per sample.
            if (CASE == 0)
                v = (pl[c] * (1 - fx) + rl[c] * fx) * fy + (p[c] * (1 - fx) + r[c] * fx) * (1 - fy);
            else if (CASE == 1)
                v = p[c] * (1 - fx) + r[c] * fx;
            else if (CASE == 2)
                v = p[c] * (1 - fy) + pl[c] * fy;
            else if (PREMUL)
                v = c == alpha ? double(p[c]) : p[c] * (p[alpha] / 255.0);
            else
                v = p[c];
            sum[c] += v * w;
        }
    }
    for (int c = 0; c < CH; ++c) acc[int64_t(dest) * CH + c] = sum[c];
}

// Turns the run-time case into a template argument. Premultiplied sums exist only for case 3, the
// one case for which areaBilinear sets premul.
template <typename T, int CH>
void addRowAnyCase(int kase, bool premul, const T* cur, const T* low, const ColumnStep* steps, int32_t count,
                   double fy, double wy, double* acc, int alpha) {
    switch (kase) {
    case 0: addRowStep<T, CH, 0, false>(cur, low, steps, count, fy, wy, acc, alpha); break;
    case 1: addRowStep<T, CH, 1, false>(cur, low, steps, count, fy, wy, acc, alpha); break;
    case 2: addRowStep<T, CH, 2, false>(cur, low, steps, count, fy, wy, acc, alpha); break;
    default:
        if (premul)
            addRowStep<T, CH, 3, true>(cur, low, steps, count, fy, wy, acc, alpha);
        else
            addRowStep<T, CH, 3, false>(cur, low, steps, count, fy, wy, acc, alpha);
    }
}

template <typename T, int CH>
void writeAreaRow(T* d, const double* acc, int32_t dw, double scale, bool deep, bool premul, int alpha) {
    const int64_t n = int64_t(dw) * CH;
    // Deep samples are clamped to 0..65535 before the conversion to T, since a value out of range
    // would wrap.
    if (deep) {
        for (int64_t i = 0; i < n; ++i) {
            const double v = acc[i] / scale;
            d[i] = T(v <= 0 ? 0 : (v >= 65535 ? 65535 : int64_t(v + 0.5)));
        }
        return;
    }
    if (!premul) {
        for (int64_t i = 0; i < n; ++i) d[i] = clampByte(int64_t(acc[i] / scale + 0.5));
        return;
    }
    // Each colour over the alpha summed with it, both still exact.
    for (int32_t x = 0; x < dw; ++x, d += CH, acc += CH) {
        // The scale is in both sums and cancels out for the colours, so only alpha is divided by
        // it. Two pixels of equal weight, colour 200 at alpha 255 and colour 40 at alpha 0, sum to
        // 200 and 255: the colour comes out as 200, not 120, and alpha as 127.5, rounded to 128.
        const int64_t a = clampByte(int64_t(acc[alpha] / scale + 0.5));
        for (int c = 0; c < CH; ++c) {
            // With no alpha at all there is nothing to divide by, and the colours become 0.
            const double v = acc[alpha] > 0 ? acc[c] * 255.0 / acc[alpha] : 0.0;
            d[c] = c == alpha ? T(a) : T(clampByte(int64_t(v + 0.5)));
        }
    }
}

template <typename T, int CH>
ImageResult areaBilinear(BitmapRecord* src, BitmapRecord* out, int32_t dw, int32_t dh) {
    // The sample type decides the depth: uint8_t is the 8-bit road, uint16_t the deep one, where
    // alpha is treated like any other channel.
    const bool deep = sizeof(T) > 1;
    BitmapRecord dst;
    if (newDestination(src, &dst, src->pixelType, dw, dh, src->bitsPerComponent)) return kImageNoMemory;
    copyPalette(src, &dst);
    const int32_t sw = src->width, sh = src->height;
    const double rx = double(sw) / dw, ry = double(sh) / dh;
    // A ratio of exactly 1 counts as reduced: the walk then gives each destination pixel one
    // source pixel at full weight, which copies the axis.
    const int kase = rx < 1 ? (ry < 1 ? 0 : 1) : (ry < 1 ? 2 : 3);
    const int alpha = CH == 4 ? pixelTypeAlphaByte(src->pixelType) : -1;
    const bool premul = !deep && kase == 3 && alpha >= 0;
    // The buffer comes zeroed, so the first row can be added straight away. The ten spare pixels
    // must stay the same here and in the memset calls that clear it.
    double* acc = static_cast<double*>(checkedCalloc(uint64_t(dw + 10) * CH * sizeof(double)));
    int32_t stepCount = 0;
    // The steps are not built when acc is missing, so one test covers both failures; freeing a
    // null acc is harmless.
    ColumnStep* steps = acc ? buildColumnSteps(sw, dw, rx, &stepCount) : nullptr;
    if (!steps) {
        std::free(acc);
        return fail(&dst, kImageNoMemory);
    }
    // An enlarged axis interpolates with unit weight; a reduced one sums
    // the area of r source pixels.
    const double scale = (rx < 1 ? 1.0 : rx) * (ry < 1 ? 1.0 : ry);
    if (ry < 1) {
        // Enlarged rows: every destination row is finished in one pass from its two nearest source
        // rows, the row fraction going in as fy and the row weight being 1.
        for (int32_t row = 0; row < dh; ++row) {
            const CentreSample c = centreSample(row, ry, sh);
            const T* cur = reinterpret_cast<const T*>(bitmapRow(src, c.at));
            const T* low = reinterpret_cast<const T*>(bitmapRow(src, c.next));
            addRowAnyCase<T, CH>(kase, premul, cur, low, steps, stepCount, c.f, 1.0, acc, alpha);
            writeAreaRow<T, CH>(reinterpret_cast<T*>(bitmapRow(&dst, row)), acc, dw, scale, deep, premul, alpha);
            std::memset(acc, 0, sizeof(double) * size_t(dw + 10) * CH);
        }
    }
    // If the rows were enlarged above, row starts at dh and the loop below does not run.
    int32_t k = 0, row = ry < 1 ? dh : 0;
    // The same walk as in buildColumnSteps, over rows: k + 1 is the lower edge of the current
    // source row, Y the end of the last finished destination row, and sumY the height handed out
    // so far.
    double Y = 0, sumY = 0;
    while (row < dh) {
        const double L = Y + ry;
        double fy, wy;
        bool whole;
        if (double(k) + 1 + 0.0001 < L) {
            fy = 1;
            wy = double(k) + 1 - sumY;
            whole = true;
        } else {
            fy = L - k;
            wy = L - sumY;
            Y = L;
            whole = false;
        }
        sumY += wy;
        const int32_t kNext = whole ? k + 1 : k;
        const T* cur = reinterpret_cast<const T*>(bitmapRow(src, k));
        // The row is passed twice because the formulas for a reduced height (cases 1 and 3) read
        // neither low nor fy.
        addRowAnyCase<T, CH>(kase, premul, cur, cur, steps, stepCount, fy, wy, acc, alpha);
        // The destination row is complete only when its end falls within the current source row. k
        // is then kept, because the rest of that source row belongs to the next destination row.
        if (!whole) {
            writeAreaRow<T, CH>(reinterpret_cast<T*>(bitmapRow(&dst, row)), acc, dw, scale, deep, premul, alpha);
            std::memset(acc, 0, sizeof(double) * size_t(dw + 10) * CH);
            ++row;
        } else if (k < sh - 1) {
            k = kNext;
        }
    }
    std::free(steps);
    std::free(acc);
    finish(src, out, &dst);
    return kImageOk;
}

// Turns the channel count into a template argument so the inner loops have a fixed length. Other
// counts are refused before anything is allocated.
template <typename T>
ImageResult areaBilinearChannels(BitmapRecord* src, BitmapRecord* out, int32_t dw, int32_t dh, int channels) {
    switch (channels) {
    case 1: return areaBilinear<T, 1>(src, out, dw, dh);
    case 2: return areaBilinear<T, 2>(src, out, dw, dh);
    case 3: return areaBilinear<T, 3>(src, out, dw, dh);
    case 4: return areaBilinear<T, 4>(src, out, dw, dh);
    default: return kImageUnsupportedType;
    }
}

// ---------------------------------------------------------------------------
// Filtered resampler: two separable passes over precomputed windows.

template <typename T>
inline T storeSample(double sum) {
    // Sums outside the sample range are clamped, since negative weights can push them below zero
    // or past the top. In between, the sum is positive, so adding 0.5 and truncating rounds to
    // nearest.
    const double maxv = sizeof(T) == 1 ? 255.0 : 65535.0;
    if (sum <= 0) return 0;
    if (sum >= maxv) return T(maxv);
    return T(int64_t(sum + 0.5));
}

// Horizontal pass: destination columns are split statically among threads;
// each thread walks the rows over its own columns, reading the source span
// they need once per row as doubles.
template <typename T, int CH>
bool passHorizontal(const BitmapRecord* in, BitmapRecord* outBm, const WindowTable& w, int threads) {
    const int32_t dw = outBm->width, rows = outBm->height;
    const int64_t span = int64_t(in->width) * CH;
    // One row of doubles per thread, in a single block; thread t uses the part from t * span, so
    // the threads share no scratch memory.
    double* rowsBuf = static_cast<double*>(checkedMalloc(uint64_t(threads) * uint64_t(span) * sizeof(double)));
    if (!rowsBuf) return false;
    libraryParallel(threads, [&](int t) {
        const int32_t n = threads;
        // The first extra threads take one column more. For 10 columns and 4 threads the ranges
        // are 0-3, 3-6, 6-8 and 8-10, each end excluded.
        const int32_t chunk = dw / n, extra = dw % n;
        const int32_t c0 = t * chunk + (t < extra ? t : extra);
        const int32_t c1 = c0 + chunk + (t < extra ? 1 : 0);
        double* buf = rowsBuf + int64_t(t) * span;
        // With more threads than columns some ranges are empty. They must not look up items, as
        // w.items[w.first[c1] - 1] would then belong to another column or to none.
        const bool any = c1 > c0 && w.first[c1] > w.first[c0];
        // Only the samples from the first item of the first window to the last item of the last
        // one are converted. This needs windows whose source positions do not move backwards from
        // one column to the next.
        const int64_t lo = any ? int64_t(w.items[w.first[c0]].index) * CH : 0;
        const int64_t hi = any ? (int64_t(w.items[w.first[c1] - 1].index) + 1) * CH : 0;
        for (int32_t y = 0; y < rows; ++y) {
            const T* s = reinterpret_cast<const T*>(bitmapRow(in, y));
            for (int64_t x = lo; x < hi; ++x) buf[x] = s[x];
            T* d = reinterpret_cast<T*>(bitmapRow(outBm, y));
            for (int32_t j = c0; j < c1; ++j) {
                double sum[CH] = {};
                // The window of column j is the items from first[j] up to, but not including,
                // first[j + 1], so first has one entry more than there are columns.
                for (int32_t k = w.first[j]; k < w.first[j + 1]; ++k) {
                    const double wt = w.items[k].weight;
                    const double* p = buf + int64_t(w.items[k].index) * CH;
                    for (int c = 0; c < CH; ++c) sum[c] += wt * p[c];
                }
                for (int c = 0; c < CH; ++c) d[int64_t(j) * CH + c] = storeSample<T>(sum[c]);
            }
        }
    });
    std::free(rowsBuf);
    return true;
}

// Vertical pass: destination rows split statically; each thread sums whole
// source rows into its own accumulator row.
template <typename T, int CH>
bool passVertical(const BitmapRecord* in, BitmapRecord* outBm, const WindowTable& w, int threads) {
    const int64_t n = int64_t(outBm->width) * CH;
    // One accumulator row per thread, picked by the part number that libraryParallelBlocks passes,
    // so rows handled at the same time do not mix.
    double* acc = static_cast<double*>(checkedMalloc(uint64_t(threads) * uint64_t(n) * sizeof(double)));
    if (!acc) return false;
    const int32_t dh = outBm->height;
    libraryParallelBlocks(threads, int32_t(0), dh, [&](int32_t i, int part) {
        double* a = acc + int64_t(part) * n;
        T* d = reinterpret_cast<T*>(bitmapRow(outBm, i));
        // Blocks of samples keep the accumulators in the first-level cache;
        // each sum still runs over the window in order.
        constexpr int64_t kBlock = 2048;
        // A block of 2048 doubles takes 16 KiB. The whole window is swept for one block before the
        // next begins, and the block is stored at once, so nothing carries over between blocks.
        for (int64_t x0 = 0; x0 < n; x0 += kBlock) {
            const int64_t x1 = x0 + kBlock < n ? x0 + kBlock : n;
            std::memset(a + x0, 0, sizeof(double) * size_t(x1 - x0));
            int32_t k = w.first[i];
            const int32_t end = w.first[i + 1];
            // Four rows per sweep, added in window order.
            for (; k + 3 < end; k += 4) {
                const double w0 = w.items[k].weight, w1 = w.items[k + 1].weight, w2 = w.items[k + 2].weight,
                             w3 = w.items[k + 3].weight;
                const T* s0 = reinterpret_cast<const T*>(bitmapRow(in, w.items[k].index));
                const T* s1 = reinterpret_cast<const T*>(bitmapRow(in, w.items[k + 1].index));
                const T* s2 = reinterpret_cast<const T*>(bitmapRow(in, w.items[k + 2].index));
                const T* s3 = reinterpret_cast<const T*>(bitmapRow(in, w.items[k + 3].index));
                // The brackets keep the additions in the order of the one-row loop below, so the
                // grouping by four does not change how the sum is rounded.
                for (int64_t x = x0; x < x1; ++x) a[x] = (((a[x] + w0 * s0[x]) + w1 * s1[x]) + w2 * s2[x]) + w3 * s3[x];
            }
            // The zero to three rows left over when the window length is not a multiple of four.
            for (; k < end; ++k) {
                const double wt = w.items[k].weight;
                const T* s = reinterpret_cast<const T*>(bitmapRow(in, w.items[k].index));
                for (int64_t x = x0; x < x1; ++x) a[x] += wt * s[x];
            }
            for (int64_t x = x0; x < x1; ++x) d[x] = storeSample<T>(a[x]);
        }
    });
    std::free(acc);
    return true;
}

template <typename T, int CH>
bool runPass(bool horizontal, const BitmapRecord* in, BitmapRecord* outBm, const WindowTable& w, int threads) {
    if (horizontal) return passHorizontal<T, CH>(in, outBm, w, threads);
    return passVertical<T, CH>(in, outBm, w, threads);
}

// Channel counts of 1 to 3 get their own instance and anything else runs as 4, so the caller has
// to pass a count the passes can handle.
template <typename T>
bool runPassChannels(int ch, bool horizontal, const BitmapRecord* in, BitmapRecord* outBm, const WindowTable& w,
                     int threads) {
    switch (ch) {
    case 1: return runPass<T, 1>(horizontal, in, outBm, w, threads);
    case 2: return runPass<T, 2>(horizontal, in, outBm, w, threads);
    case 3: return runPass<T, 3>(horizontal, in, outBm, w, threads);
    default: return runPass<T, 4>(horizontal, in, outBm, w, threads);
    }
}

// Palette pixels as R,G,B bytes, so the passes see three channels.
bool expandPalette(const BitmapRecord* src, BitmapRecord* rgb) {
    // On success the caller owns rgb and has to free it. Only size and pixels are set here;
    // attributes, colour count and transparent index are left to the caller.
    if (bitmapAllocate(rgb, kPixRgb, src->rowAlignment, src->width, src->height) != kImageOk) return false;
    const uint8_t* pal = src->palette;
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* s = bitmapRow(src, y);
        uint8_t* d = bitmapRow(rgb, y);
        for (int32_t x = 0; x < src->width; ++x, d += 3) {
            // The palette is stored as separate planes, one per primary, each indexed by the pixel
            // value. Without a palette the index itself serves as a grey level.
            d[0] = pal ? pal[kPalRed + s[x]] : s[x];
            d[1] = pal ? pal[kPalGreen + s[x]] : s[x];
            d[2] = pal ? pal[kPalBlue + s[x]] : s[x];
        }
    }
    return true;
}

template <typename T>
ImageResult resizeFiltered(BitmapRecord* src, BitmapRecord* out, int32_t dw, int32_t dh, ResizeMode mode) {
    // Runs the filter modes for both depths. 8-bit samples go through the fixed-point plan, deep
    // ones through the two double passes with a bitmap in between; the sample type T settles
    // which.
    const ResizeFilter* f = resizeFilterForMode(mode);
    const bool palette = sizeof(T) == 1 && src->pixelType == kPixPalette;
    BitmapRecord expanded{};
    const BitmapRecord* in = src;
    if (palette) {
        if (!expandPalette(src, &expanded)) return kImageNoMemory;
        in = &expanded;
    }
    const uint16_t type = palette ? uint16_t(kPixRgb) : src->pixelType;
    const int bpc = sizeof(T) == 1 ? 8 : src->bitsPerComponent;
    // An 8-bit pixel has one byte per channel, so its byte count is the channel count, taken from
    // the expanded picture for palettes. Deep pixels have to use components.
    const int ch = sizeof(T) == 1 ? in->bytesPerPixel : in->components;
    const int32_t sw = src->width, sh = src->height;
    const double sx = double(dw) / sw, sy = double(dh) / sh;
    // The product dw * dh is on both sides, so the test comes down to dw / sw > dh / sh: the width
    // goes first when it is scaled by the larger factor. For 100 x 80 to 50 x 20 the factors are
    // 0.5 and 0.25, so the width is first. Only the deep road reads this flag.
    const bool horizontalFirst = (double(dh) + sh) * dw > (double(dw) + sw) * dh;
    const int threads = resizeThreadsFor(int64_t(sw) * sh * ch);

    // Everything starts zeroed because the clean-up at the end frees it all, whether or not it was
    // ever filled.
    BitmapRecord dst{}, mid{};
    WindowTable wh{}, wv{};
    // From here on each stage runs only while rc is still zero, so failures fall through to the
    // shared clean-up instead of returning early.
    ImageResult rc = newDestination(src, &dst, type, dw, dh, bpc);
    if (!rc) {
        // Blended pixels no longer match a single transparent palette entry or colour value, so
        // the index copied from the source is dropped.
        dst.transparentIndex = -1;
        if (palette) dst.colorsUsed = 0;
    }
    if (!rc && sizeof(T) == 1) {
        FixedPlan plan;
        if (!fixedPlanBuild(&plan, f, sw, sh, dw, dh, ch) || !fixedResizeBitmap(in, &dst, plan, threads))
            rc = kImageNoMemory;
        // Runs after a failed build as well, so parts already made are released.
        fixedPlanFree(&plan);
    } else if (!rc) {
        // The picture between the passes has one axis already at its new size: 50 x 80 in the
        // example above, where the width goes first.
        const int32_t mw = horizontalFirst ? dw : sw, mh = horizontalFirst ? sh : dh;
        if (bitmapAllocateDeep(&mid, type, src->rowAlignment, mw, mh, bpc) != kImageOk ||
            !buildWindows(f, sx, sw, dw, &wh) || !buildWindows(f, sy, sh, dh, &wv))
            rc = kImageNoMemory;
    }
    if (!rc && sizeof(T) > 1) {
        // Each pass takes the window table of its own axis, wh for columns and wv for rows; only
        // the order changes.
        const bool ok = horizontalFirst
                            ? runPassChannels<T>(ch, true, in, &mid, wh, threads) &&
                                  runPassChannels<T>(ch, false, &mid, &dst, wv, threads)
                            : runPassChannels<T>(ch, false, in, &mid, wv, threads) &&
                                  runPassChannels<T>(ch, true, &mid, &dst, wh, threads);
        if (!ok) rc = kImageNoMemory;
    }
    // Reached on success and failure alike. The expanded palette picture is what the passes read,
    // so it can only go once they are over.
    freeWindows(&wh);
    freeWindows(&wv);
    bitmapFree(&mid);
    if (palette) bitmapFree(&expanded);
    if (rc) return fail(&dst, rc);
    finish(src, out, &dst);
    return kImageOk;
}

// ---------------------------------------------------------------------------
// The box reducer over a bitmap: `fill` gives source row j as bytes,
// `rowDone` may touch up each finished destination row.

template <class Fill, class RowDone>
ImageResult boxReduceRows(int32_t sw, int32_t sh, int channels, uint32_t unit, BitmapRecord* dst, Fill fill,
                          RowDone rowDone, ResizeProgressCallback cb, void* user) {
    BoxReducer r;
    ImageResult rc = boxReducerInit(&r, sw, sh, dst->width, dst->height, channels, unit);
    if (rc) return rc;
    uint8_t* in = static_cast<uint8_t*>(checkedMalloc(uint64_t(sw) * uint64_t(channels)));
    if (!in) {
        boxReducerFree(&r);
        return kImageNoMemory;
    }
    const int32_t dh = dst->height;
    for (int32_t j = 0; j < sh; ++j) {
        // The callback is asked before each source row, with the row number and the row count; a
        // nonzero answer stops the work, and the caller drops the destination.
        if (cb && cb(j, sh, user)) {
            rc = kImageCancelled;
            break;
        }
        fill(j, in);
        // Only a finished row is written, and only while r.row < dh.
        const int32_t y = r.row < dh ? r.row : dh - 1;
        // y was read before this call, so rowDone gets the row just written even if the reducer
        // has moved on to the next one.
        if (boxReducerAddRow(&r, in, bitmapRow(dst, y))) rowDone(y);
    }
    // The last destination row may still be pending after the final source row. It is flushed
    // here, except after a cancel, when the picture is thrown away.
    if (!rc) {
        const int32_t y = r.row < dh ? r.row : dh - 1;
        if (boxReducerFinish(&r, bitmapRow(dst, y))) rowDone(y);
    }
    std::free(in);
    boxReducerFree(&r);
    return rc;
}

// Box reducer over 8-bit colour, grey and palette bitmaps (1/512 units).
template <int CH>
ImageResult boxColour(BitmapRecord* src, BitmapRecord* dst, ResizeProgressCallback cb, void* user) {
    const int32_t sw = src->width;
    const uint16_t stype = src->pixelType;
    const int sbpp = src->bytesPerPixel;
    // Only four-byte pixels can carry alpha; -1 sends the others to the plain copy in fill.
    const int alpha = sbpp == 4 ? pixelTypeAlphaByte(stype) : -1;
    const bool multi = stype != kPixGrey && stype != kPixPalette;
    const bool bgr = dst->pixelType == kPixBgr;
    const int trans = src->transparentIndex;
    const uint8_t* pal = src->palette;
    uint8_t greyLevels[256];
    const int n = src->colorsUsed;
    // Greys with fewer levels are stretched to the full range, so averages are taken in real
    // brightness. With 16 levels, index 5 becomes 5 * 255 / 15 = 85. Below two levels the index is
    // kept, which also avoids dividing by zero.
    for (int k = 0; k < 256; ++k) greyLevels[k] = n >= 2 ? clampByte(k * 255 / (n - 1)) : uint8_t(k);

    auto fill = [&](int32_t j, uint8_t* out) {
        const uint8_t* p = bitmapRow(src, j);
        if (stype == kPixPalette) {
            for (int32_t x = 0; x < sw; ++x, out += CH) {
                const uint8_t i = p[x];
                const uint8_t r = pal ? pal[kPalRed + i] : i, g = pal ? pal[kPalGreen + i] : i,
                              b = pal ? pal[kPalBlue + i] : i;
                // Palette colours are written in the byte order of the destination type, since the
                // reducer averages bytes without knowing what they mean.
                out[0] = bgr ? b : r;
                if (CH > 1) out[1] = g;
                if (CH > 2) out[2] = bgr ? r : b;
                // The single transparent index becomes alpha 0 and the other entries 255.
                if (CH > 3) out[3] = i == trans ? 0 : 255;
            }
        } else if (stype == kPixGrey) {
            for (int32_t x = 0; x < sw; ++x) out[x] = greyLevels[p[x]];
        } else if (alpha >= 0 && CH == 4) {
            // Colours are averaged premultiplied, so transparent pixels add no colour.
            for (int32_t x = 0; x < sw; ++x, p += 4, out += CH) {
                const unsigned a = p[alpha];
                // Adding 127 before the division rounds to nearest: colour 200 at alpha 128 is
                // (25600 + 127) / 255 = 100. rowDone undoes this weighting.
                for (int c = 0; c < CH; ++c) out[c] = c == alpha ? uint8_t(a) : uint8_t((p[c] * a + 127u) / 255u);
            }
        } else {
            for (int32_t x = 0; x < sw; ++x, p += sbpp, out += CH)
                for (int c = 0; c < CH; ++c) out[c] = p[c];
        }
    };
    // Has to hold exactly when fill premultiplies. Palette pixels go into the average unweighted,
    // so their rows must not be divided.
    const bool unpremul = multi && CH == 4 && alpha >= 0;
    auto rowDone = [&](int32_t y) {
        if (!unpremul) return;
        uint8_t* px = bitmapRow(dst, y);
        for (int32_t x = 0; x < dst->width; ++x, px += CH) {
            const unsigned a = px[alpha];
            // There is no alpha to divide by, so the pixel stays as the reducer left it.
            if (!a) continue;
            for (int c = 0; c < CH; ++c)
                if (c != alpha) px[c] = uint8_t(std::min(255u, (px[c] * 255u + a / 2) / a));
        }
    };
    return boxReduceRows(sw, src->height, CH, 512, dst, fill, rowDone, cb, user);
}

ImageResult reduceBox(BitmapRecord* src, BitmapRecord* out, int32_t dw, int32_t dh, uint16_t rgbType,
                      ResizeProgressCallback cb, void* user) {
    uint16_t type = src->pixelType;
    // Averaged palette colours need true colour. A transparent index needs an alpha channel too,
    // so it takes RGBA and the wanted rgbType applies only without one.
    if (type == kPixPalette) type = src->transparentIndex >= 0 ? uint16_t(kPixRgba) : rgbType;
    BitmapRecord dst;
    if (newDestination(src, &dst, type, dw, dh, 8)) return kImageNoMemory;
    // boxColour has stretched the greys to 0..255, so the source's smaller colour count no longer
    // holds.
    if (type == kPixGrey) dst.colorsUsed = 256;
    if (src->pixelType == kPixPalette) {
        dst.colorsUsed = 0;
        dst.transparentIndex = -1;
    }
    ImageResult rc;
    switch (dst.bytesPerPixel) {
    case 1: rc = boxColour<1>(src, &dst, cb, user); break;
    case 3: rc = boxColour<3>(src, &dst, cb, user); break;
    default: rc = boxColour<4>(src, &dst, cb, user); break;
    }
    if (rc) return fail(&dst, rc);
    finish(src, out, &dst);
    return kImageOk;
}

// Bilevel to grey (1/1024 units): per pixel below a tenfold reduction, per
// packed byte above it.
ImageResult reduceBilevel(BitmapRecord* src, BitmapRecord* out, int32_t dw, int32_t dh, ResizeProgressCallback cb,
                          void* user) {
    // The width has to become smaller, while the height may stay the same; bilevel pictures are
    // never enlarged here.
    if (dw >= src->width || dh > src->height) return kImageBadParameter;
    BitmapRecord dst;
    if (newDestination(src, &dst, kPixGrey, dw, dh, 8)) return kImageNoMemory;
    dst.colorsUsed = 256;
    dst.transparentIndex = -1;
    const int32_t sw = src->width, sh = src->height;
    const double rx = double(sw) / dw;
    auto rowDone = [](int32_t) {};
    ImageResult rc;
    // Counting bytes leaves an eighth of the columns to the reducer. From a ratio of 10 on there
    // is still more than one byte per destination column: 1000 pixels to 100 become 125 bytes to
    // 100.
    if (rx < 10) {
        auto fill = [&](int32_t j, uint8_t* o) {
            const uint8_t* p = bitmapRow(src, j);
            // A set bit becomes 255 and a clear one 0, so the average is the share of set bits.
            for (int32_t x = 0; x < sw; ++x) o[x] = bitRowGet(p, x) ? 255 : 0;
        };
        rc = boxReduceRows(sw, sh, 1, 1024, &dst, fill, rowDone, cb, user);
    } else {
        // The columns span the row's pixel bytes only: counting the padding
        // of the row's alignment too would squeeze the picture to the left.
        const int32_t pixelBytes = int32_t((int64_t(sw) + 7) / 8);
        const int32_t lastByte = pixelBytes - 1;
        const int validBits = (sw - 1) % 8 + 1;
        // A byte stands for its eight pixels by their share of set bits (its
        // value as a number would weigh the leftmost pixel 128 times the
        // rightmost); the last byte by the share among its valid bits.
        auto fill = [&](int32_t j, uint8_t* o) {
            const uint8_t* p = bitmapRow(src, j);
            for (int32_t b = 0; b < lastByte; ++b) o[b] = uint8_t(unsigned(__builtin_popcount(p[b])) * 255u / 8u);
            // Pixels start at the high bit, so the shift drops the unused low bits, whose content
            // must not count. Three set bits out of 4 valid ones give 3 * 255 / 4 = 191.
            const unsigned ones = unsigned(__builtin_popcount(unsigned(p[lastByte]) >> (8 - validBits)));
            o[lastByte] = uint8_t(ones * 255u / unsigned(validBits));
        };
        rc = boxReduceRows(pixelBytes, sh, 1, 1024, &dst, fill, rowDone, cb, user);
    }
    if (rc) return fail(&dst, rc);
    finish(src, out, &dst);
    return kImageOk;
}

// Bilinear enlarger of the resize with progress: each destination pixel
// from its four neighbours, rounded to the nearest level.
ImageResult enlargeBilinear(BitmapRecord* src, BitmapRecord* out, int32_t dw, int32_t dh, ResizeProgressCallback cb,
                            void* user) {
    const uint16_t stype = src->pixelType;
    // Multi-channel sources keep their own type so the label matches the
    // bytes, which are interpolated in storage order.
    const uint16_t type = stype == kPixPalette ? uint16_t(kPixRgb) : stype;
    BitmapRecord dst;
    if (newDestination(src, &dst, type, dw, dh, 8)) return kImageNoMemory;
    if (type == kPixGrey) dst.colorsUsed = 256;
    if (stype == kPixPalette) {
        dst.colorsUsed = 0;
        dst.transparentIndex = -1;
    }
    const int32_t sw = src->width, sh = src->height;
    const int ch = dst.bytesPerPixel, sbpp = src->bytesPerPixel;
    uint8_t levels[256];
    const int n = src->colorsUsed;
    // The same stretching of greys as in boxColour; other pixel types keep their values.
    for (int k = 0; k < 256; ++k) levels[k] = (stype == kPixGrey && n >= 2) ? clampByte(k * 255 / (n - 1)) : uint8_t(k);
    struct Col {
        int64_t x0, x1;
        double fx;
    };
    Col* cols = static_cast<Col*>(std::malloc(sizeof(Col) * size_t(dw)));
    if (!cols) return fail(&dst, kImageNoMemory);
    const double sxr = double(sw) / dw, syr = double(sh) / dh;
    for (int32_t j = 0; j < dw; ++j) {
        // Positions are measured from the left edge, not between pixel centres as in centreSample.
        // Enlarging 2 columns to 4 samples at 0, 0.5, 1 and 1.5.
        const double x = sxr * j;
        const int32_t x0 = int32_t(x);
        // At the last column both neighbours are the same pixel, so the position 1.5 above simply
        // repeats pixel 1.
        cols[j] = Col{x0, x0 + 1 < sw ? x0 + 1 : x0, x - x0};
    }
    const uint8_t* pal = src->palette;
    // Gives channel c of source pixel x as a level: through the palette plane of that channel, 256
    // entries apart, through the stretched greys, or as the stored byte.
    auto sample = [&](const uint8_t* row, int64_t x, int c) -> double {
        if (stype == kPixPalette) {
            const uint8_t i = row[x];
            return pal ? pal[c * 256 + i] : i;
        }
        if (stype == kPixGrey) return levels[row[x]];
        return row[x * sbpp + c];
    };
    for (int32_t i = 0; i < dh; ++i) {
        // Here the callback counts destination rows, unlike in the box reducer, where it counts
        // source rows. A cancel frees the column table and the destination and leaves the source
        // as it was.
        if (cb && cb(i, dh, user)) {
            std::free(cols);
            return fail(&dst, kImageCancelled);
        }
        const double y = syr * i;
        const int32_t y0 = int32_t(y);
        const double fy = y - y0;
        const int32_t y1 = y0 + 1 < sh ? y0 + 1 : sh - 1;
        const uint8_t* r0 = bitmapRow(src, y0);
        const uint8_t* r1 = bitmapRow(src, y1);
        uint8_t* d = bitmapRow(&dst, i);
        for (int32_t j = 0; j < dw; ++j) {
            const Col& cx = cols[j];
            for (int c = 0; c < ch; ++c) {
                // Blends down each of the two columns first, then across. With 10 and 30 above 50
                // and 70 and both fractions at 0.5, the columns give 30 and 50 and the result is
                // 40.
                const double v = (sample(r0, cx.x0, c) * (1 - fy) + sample(r1, cx.x0, c) * fy) * (1 - cx.fx) +
                                 (sample(r0, cx.x1, c) * (1 - fy) + sample(r1, cx.x1, c) * fy) * cx.fx;
                d[int64_t(j) * ch + c] = clampByte(int64_t(v + 0.5));
            }
        }
    }
    std::free(cols);
    finish(src, out, &dst);
    return kImageOk;
}

}  // namespace

// ---------------------------------------------------------------------------

ImageResult bitmapCopy(const BitmapRecord* src, BitmapRecord* out) {
    // There is nowhere to put a copy, and a copy in place would change nothing, so this counts as
    // success.
    if (!out) return kImageOk;
    BitmapRecord dst;
    // The source's real pixel size: deep and reader-made layouts stay whole.
    if (bitmapAllocateLayout(&dst, src, src->width, src->height) != kImageOk) return kImageNoMemory;
    // Row by row: a reader's bitmap may have another stride than the copy.
    const int32_t n = std::min(src->bytesPerLine, dst.bytesPerLine);
    // n is the shorter of the two row lengths, so neither row is overrun.
    for (int32_t y = 0; y < src->height; ++y) std::memcpy(bitmapRow(&dst, y), bitmapRow(src, y), size_t(n));
    dst.colorsUsed = src->colorsUsed;
    dst.transparentIndex = src->transparentIndex;
    bitmapCopyAttributes(&dst, src);
    copyPalette(src, &dst);
    *out = dst;
    return kImageOk;
}

// Without a rectangle this is a plain copy. Otherwise the rectangle is first clipped to the
// picture, and the loops below work on the clipped one.
ImageResult bitmapCrop(const BitmapRecord* src, BitmapRecord* out, const ImageRect* rect) {
    if (!rect) return bitmapCopy(src, out);
    ImageRect r;
    if (bitmapClipRectangle(src, rect, &r)) return kImageBadParameter;
    // Unlike bitmapCopy, cropping has no form without a destination.
    if (!out) return kImageBadParameter;
    BitmapRecord dst;
    if (newDestination(src, &dst, src->pixelType, r.width, r.height, src->bitsPerComponent)) return kImageNoMemory;
    copyPalette(src, &dst);
    if (src->pixelType == kPixBilevel) {
        // A crop may start in the middle of a byte. With r.x = 11 reading starts at byte 1 with a
        // shift of 3, so each output byte joins the low 5 bits of one source byte with the high 3
        // bits of the next.
        const int shift = r.x & 7;
        const int32_t srcBytes = (src->width + 7) / 8, outBytes = (r.width + 7) / 8;
        for (int32_t y = 0; y < r.height; ++y) {
            const uint8_t* s = bitmapRow(src, r.y + y) + r.x / 8;
            const int32_t left = srcBytes - r.x / 8;  // source bytes from s on
            uint8_t* d = bitmapRow(&dst, y);
            for (int32_t b = 0; b < outBytes; ++b) {
                const unsigned hi = s[b];
                // The next byte is read only if it is needed and still lies within the row;
                // otherwise zeros are shifted in. With no shift this is 0, so the shift by 8 on
                // the next line adds nothing.
                const unsigned lo = (shift && b + 1 < left) ? s[b + 1] : 0;
                d[b] = uint8_t((hi << shift) | (lo >> (8 - shift)));
            }
            // Clears the bits after the last pixel. For a width of 11 the remainder is 3, and the
            // low byte of 0xFF00 >> 3 is 0xE0, which keeps the top three bits.
            if (r.width & 7) d[outBytes - 1] &= uint8_t(0xFF00 >> (r.width & 7));
        }
    } else {
        const int64_t bpp = src->bytesPerPixel;
        for (int32_t y = 0; y < r.height; ++y)
            std::memcpy(bitmapRow(&dst, y), bitmapRow(src, r.y + y) + bpp * r.x, size_t(bpp * r.width));
    }
    *out = dst;
    return kImageOk;
}

// Palette indexes are not quantities: blending two of them names an unrelated
// colour. Palette images are resampled in true colour; a writer that needs a
// palette quantises the result again.
ImageResult resizePaletteAsRgb(BitmapRecord* src, BitmapRecord* out, int32_t width, int32_t height, ResizeMode mode) {
    BitmapRecord rgb{};
    if (!expandPalette(src, &rgb)) return kImageNoMemory;
    bitmapCopyAttributes(&rgb, src);
    // The pixels are colours now, so neither the palette's transparent index nor its colour count
    // applies.
    rgb.transparentIndex = -1;
    rgb.colorsUsed = 0;
    BitmapRecord made{};
    // The result goes to made rather than to out, so finish in the called function leaves rgb
    // alone and it can be freed here. src is replaced only once everything has succeeded.
    const ImageResult r = mode == kResizeNearest ? resizeNearest(&rgb, &made, width, height)
                                                 : areaBilinearChannels<uint8_t>(&rgb, &made, width, height, 3);
    bitmapFree(&rgb);
    if (r) return r;
    finish(src, out, &made);
    return kImageOk;
}

static ImageResult resizeDeep(BitmapRecord* src, BitmapRecord* out, int32_t width, int32_t height, ResizeMode mode) {
    // Nearest copies whole pixels and works for any layout. Palette indexes and bits cannot be
    // blended, so they end up here whatever the mode.
    if (mode == kResizeNearest || src->pixelType == kPixPalette || src->pixelType == kPixBilevel)
        return resizeNearest(src, out, width, height);
    // The blending roads below read samples as uint16_t, so wider ones are refused.
    if (src->bitsPerComponent > 16) return kImageUnsupportedType;
    if (mode > kResizeNearest) return resizeFiltered<uint16_t>(src, out, width, height, mode);
    if (mode == kResizeBilinear) return areaBilinearChannels<uint16_t>(src, out, width, height, src->components);
    return kImageBadParameter;
}

// Whether a picture's alpha differs between its pixels: a palette with
// transparent entries, or alpha samples of more than one value. Where it does
// not, weighing the colours by alpha would change nothing.
bool bitmapAlphaVaries(const BitmapRecord* src) {
    if (src->pixelType == kPixPalette) return bitmapPaletteHasAlpha(src);
    const int a = src->components == 4 ? pixelTypeAlphaByte(src->pixelType) : -1;
    if (a < 0 || src->bitsPerComponent > 16 || !src->pixels || src->width < 1 || src->height < 1) return false;
    // Whole pixels as words under a mask of the alpha sample, so the sweep
    // runs in vectors; rows are split among the resampler's threads.
    const int pixelBytes = bitmapIsDeep(src) ? 8 : 4;
    // Sets the bytes of the alpha sample within one pixel: with alpha as sample 3, byte 3 of a
    // 4-byte pixel or bytes 6 and 7 of a deep one. The first pixel's alpha becomes the value the
    // others are compared with.
    uint64_t mask = 0, reference = 0;
    std::memset(reinterpret_cast<uint8_t*>(&mask) + a * (pixelBytes / 4), 0xFF, size_t(pixelBytes / 4));
    std::memcpy(&reference, bitmapRow(src, 0), size_t(pixelBytes));
    reference &= mask;
    std::atomic<bool> varies{false};
    libraryParallelBlocks(resizeThreadsFor(int64_t(src->width) * src->height * 4), int32_t(0), src->height,
                          [&](int32_t y, int) {
                              // Once one row has found a difference, the rows not yet started are
                              // skipped. The flag guards no other data, so relaxed ordering is
                              // enough.
                              if (varies.load(std::memory_order_relaxed)) return;
                              const uint8_t* row = bitmapRow(src, y);
                              // Differences are collected over the whole row without a branch; any
                              // bit left set means some alpha is not the first pixel's.
                              uint64_t differ = 0;
                              if (pixelBytes == 4) {
                                  const uint32_t m = uint32_t(mask), r = uint32_t(reference);
                                  for (int32_t x = 0; x < src->width; ++x) {
                                      uint32_t w;
                                      std::memcpy(&w, row + int64_t(x) * 4, 4);
                                      differ |= (w & m) ^ r;
                                  }
                              } else {
                                  for (int32_t x = 0; x < src->width; ++x) {
                                      uint64_t w;
                                      std::memcpy(&w, row + int64_t(x) * 8, 8);
                                      differ |= (w & mask) ^ reference;
                                  }
                              }
                              if (differ) varies.store(true, std::memory_order_relaxed);
                          });
    return varies.load();
}

// Where alpha sits in the bitmap made by bitmapWeighByAlpha: sample 3 for palettes, whose colours
// it writes as red, green, blue, alpha, and otherwise the source's own position. Returns -1 if the
// picture cannot be weighed.
int bitmapWeighedAlphaSample(const BitmapRecord* src) {
    if (src->pixelType == kPixPalette) return 3;
    return src->components == 4 && src->bitsPerComponent <= 16 ? pixelTypeAlphaByte(src->pixelType) : -1;
}

ImageResult bitmapWeighByAlpha(const BitmapRecord* src, BitmapRecord* out) {
    const bool palette = src->pixelType == kPixPalette, deep = bitmapIsDeep(src);
    const int a = bitmapWeighedAlphaSample(src);
    if (a < 0) return kImageUnsupportedType;
    const int32_t sw = src->width, sh = src->height;
    *out = BitmapRecord{};
    // The type says RGBA, but samples of a non-palette source keep their own order. That is why
    // bitmapUnweighAlpha has to be told the alpha position.
    if (bitmapAllocateDeep(out, kPixRgba, 1, sw, sh, 16) != kImageOk) return kImageNoMemory;
    out->components = 4;
    bitmapCopyAttributes(out, src);
    // For palettes the weighting is worked out once per entry, and the rows only copy four ready
    // 16-bit samples per pixel.
    uint16_t lut[256][4] = {};
    if (palette) {
        const uint8_t* pal = src->palette;
        for (int i = 0; i < 256; ++i) {
            const unsigned alpha = bitmapPaletteEntryAlpha(src, i);
            const uint8_t rgb[3] = {pal[kPalRed + i], pal[kPalGreen + i], pal[kPalBlue + i]};
            // The factor 257 stretches 0..255 to 0..65535, as 255 * 257 = 65535. Colour 200 at
            // alpha 128 becomes (200 * 128 * 257 + 127) / 255 = 25801.
            for (int c = 0; c < 3; ++c) lut[i][c] = uint16_t((rgb[c] * alpha * 257u + 127u) / 255u);
            lut[i][3] = uint16_t(alpha * 257u);
        }
    }
    libraryParallelBlocks(resizeThreadsFor(int64_t(sw) * sh * 4), int32_t(0), sh, [&](int32_t y, int) {
        uint16_t* d = reinterpret_cast<uint16_t*>(bitmapRow(out, y));
        if (palette) {
            const uint8_t* s = bitmapRow(src, y);
            for (int32_t x = 0; x < sw; ++x) std::memcpy(d + int64_t(x) * 4, lut[s[x]], 8);
        } else if (deep) {
            const uint16_t* s = reinterpret_cast<const uint16_t*>(bitmapRow(src, y));
            for (int64_t i = 0; i < int64_t(sw) * 4; i += 4) {
                const uint32_t alpha = s[i + a];
                // The largest case, 65535 * 65535 + 32767, still fits in 32 unsigned bits. Alpha
                // itself is copied unweighted, because the way back divides by it.
                for (int c = 0; c < 4; ++c)
                    d[i + c] = c == a ? uint16_t(alpha) : uint16_t((s[i + c] * alpha + 32767u) / 65535u);
            }
        } else {
            const uint8_t* s = bitmapRow(src, y);
            for (int64_t i = 0; i < int64_t(sw) * 4; i += 4) {
                const uint32_t alpha = s[i + a];
                for (int c = 0; c < 4; ++c)
                    d[i + c] = c == a ? uint16_t(alpha * 257u) : uint16_t((s[i + c] * alpha * 257u + 127u) / 255u);
            }
        }
    });
    return kImageOk;
}

// Undoes bitmapWeighByAlpha after resampling: the size comes from weighed, the pixel type and
// depth from model, with palettes turned into 8-bit RGBA. alphaAt has to be what
// bitmapWeighedAlphaSample gives for the model.
ImageResult bitmapUnweighAlpha(const BitmapRecord* weighed, int alphaAt, const BitmapRecord* model, BitmapRecord* out) {
    const bool palette = model->pixelType == kPixPalette, deep = bitmapIsDeep(model);
    const int32_t width = weighed->width, height = weighed->height;
    *out = BitmapRecord{};
    if (newDestination(model, out, palette ? uint16_t(kPixRgba) : model->pixelType, width, height,
                       deep ? model->bitsPerComponent : 8))
        return kImageNoMemory;
    out->transparentIndex = -1;
    if (palette) out->colorsUsed = 0;
    libraryParallelBlocks(resizeThreadsFor(int64_t(width) * height * 4), int32_t(0), height, [&](int32_t y, int) {
        const uint16_t* m = reinterpret_cast<const uint16_t*>(bitmapRow(weighed, y));
        uint8_t* d8 = bitmapRow(out, y);
        uint16_t* d16 = reinterpret_cast<uint16_t*>(d8);
        for (int64_t i = 0; i < int64_t(width) * 4; i += 4) {
            const uint32_t alpha = m[i + alphaAt];
            for (int c = 0; c < 4; ++c) {
                uint32_t v = alpha;
                if (c != alphaAt) {
                    const uint32_t top = deep ? 65535u : 255u;
                    // Divides the colour by alpha with rounding. The 25801 from above over an
                    // alpha of 128 * 257 = 32896 gives (25801 * 255 + 16448) / 32896 = 200 again.
                    // Filtering can leave a colour above its alpha, hence the cap, and a pixel
                    // without alpha gets colour 0.
                    v = alpha ? std::min<uint32_t>(top, (uint32_t(m[i + c]) * top + alpha / 2) / alpha) : 0;
                } else if (!deep) {
                    // Back from 16 to 8 bits, rounded: 32896 gives 128 and 65535 gives 255.
                    v = (alpha + 128u) / 257u;
                }
                if (deep)
                    d16[i + c] = uint16_t(v);
                else
                    d8[i + c] = uint8_t(v);
            }
        }
    });
    return kImageOk;
}

// A picture with transparency is filtered with its colours weighted by alpha
// (premultiplied), in 16-bit samples so that faint pixels keep their colour:
// a colour hidden under transparent pixels never bleeds into the visible
// ones. A palette comes back as RGBA, any other picture in its own type.
static ImageResult resizePremultiplied(BitmapRecord* src, BitmapRecord* out, int32_t width, int32_t height,
                                       ResizeMode mode) {
    BitmapRecord four{}, made{}, dst{};
    ImageResult r = bitmapWeighByAlpha(src, &four);
    if (r) return r;
    // Negative and unknown modes act as their neighbours do in the 8-bit road.
    const ResizeMode deepMode = mode < kResizeNearest ? ResizeMode(kResizeBilinear) : mode;
    // The output is given, so four is not replaced and is freed here. src has to stay whole until
    // finish, since it is the model for the way back.
    r = resizeDeep(&four, &made, width, height, deepMode);
    bitmapFree(&four);
    if (r) return r;
    r = bitmapUnweighAlpha(&made, bitmapWeighedAlphaSample(src), src, &dst);
    bitmapFree(&made);
    if (r) return r;
    finish(src, out, &dst);
    return kImageOk;
}

// Bits have no levels between black and white for a smoothing filter to
// make: a bilevel picture is resampled as 256 greys, and a writer that needs
// bits reduces the result again.
static ImageResult resizeBilevelAsGrey(BitmapRecord* src, BitmapRecord* out, int32_t width, int32_t height, ResizeMode mode) {
    BitmapRecord grey{};
    if (bitmapAllocate(&grey, kPixGrey, src->rowAlignment, src->width, src->height) != kImageOk) return kImageNoMemory;
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* s = bitmapRow(src, y);
        uint8_t* d = bitmapRow(&grey, y);
        for (int32_t x = 0; x < src->width; ++x) d[x] = bitRowGet(s, x) ? 255 : 0;
    }
    bitmapCopyAttributes(&grey, src);
    // The pixels hold only 0 and 255 now, but filtering fills in the greys between, so the full
    // range is declared.
    grey.colorsUsed = 256;
    grey.transparentIndex = -1;
    BitmapRecord made{};
    // Goes round through bitmapResize to reach the grey road of the mode. The copy is no longer
    // bilevel, so the call does not come back here.
    const ImageResult r = bitmapResize(&grey, &made, width, height, mode);
    bitmapFree(&grey);
    if (r) return r;
    finish(src, out, &made);
    return kImageOk;
}

ImageResult bitmapResize(BitmapRecord* src, BitmapRecord* out, int32_t width, int32_t height, ResizeMode mode) {
    if (width < 1 || height < 1) return kImageBadParameter;
    if (!src || !src->pixels || src->width < 1 || src->height < 1) return kImageBadParameter;
    // The order of these tests matters. Varying alpha comes first, so that it also covers deep and
    // palette pictures. CMYK is left out because its fourth sample is an ink, not alpha, and
    // nearest because it blends nothing.
    if (mode != kResizeNearest && src->pixelType != kPixCmyk && bitmapAlphaVaries(src))
        return resizePremultiplied(src, out, width, height, mode);
    if (bitmapIsDeep(src)) return resizeDeep(src, out, width, height, mode);
    if (src->pixelType == kPixBilevel && mode != kResizeNearest)
        return resizeBilevelAsGrey(src, out, width, height, mode);
    // Palettes need no test of their own here: resizeFiltered expands them itself.
    if (mode > kResizeNearest) return resizeFiltered<uint8_t>(src, out, width, height, mode);
    // Only nearest and the modes below it get this far, and even nearest returns a palette picture
    // as RGB.
    if (src->pixelType == kPixPalette) return resizePaletteAsRgb(src, out, width, height, mode);
    if (mode == kResizeNearest || src->pixelType == kPixBilevel) return resizeNearest(src, out, width, height);
    return areaBilinearChannels<uint8_t>(src, out, width, height, src->bytesPerPixel);
}

ImageResult bitmapResizeWithProgress(BitmapRecord* src, BitmapRecord* out, int32_t width, int32_t height,
                                     ResizeProgressCallback callback, void* userData) {
    if (width < 1 || height < 1) return kImageBadParameter;
    if (!src || !src->pixels || src->width < 1 || src->height < 1) return kImageBadParameter;
    // Deep bitmaps take the general resize's deep path.
    if (bitmapIsDeep(src)) return bitmapResize(src, out, width, height, kResizeBilinear);
    // Bilevel pictures can only be reduced with progress; a width that does not shrink, or a
    // height that grows, gives kImageBadParameter.
    if (src->pixelType == kPixBilevel) return reduceBilevel(src, out, width, height, callback, userData);
    // Both sides have to shrink for averaging. If one stays or grows, the bilinear loop handles
    // both axes.
    if (width < src->width && height < src->height)
        return reduceBox(src, out, width, height, kPixRgb, callback, userData);
    return enlargeBilinear(src, out, width, height, callback, userData);
}

ImageResult bitmapReduceAverage(BitmapRecord* src, BitmapRecord* out, int32_t width, int32_t height,
                                uint16_t rgbType) {
    if (width < 1 || height < 1) return kImageBadParameter;
    if (!src || !src->pixels || src->width < 1 || src->height < 1) return kImageBadParameter;
    // Equal sizes are allowed here, enlarging is not; for bilevel pictures reduceBilevel further
    // demands a smaller width.
    if (width > src->width || height > src->height) return kImageBadParameter;
    if (bitmapIsDeep(src)) return bitmapResize(src, out, width, height, kResizeBilinear);
    if (src->pixelType == kPixBilevel) return reduceBilevel(src, out, width, height, nullptr, nullptr);
    // Anything but BGR counts as RGB. The choice matters only for palettes without a transparent
    // index, since reduceBox keeps the type of other pictures.
    return reduceBox(src, out, width, height, rgbType == kPixBgr ? uint16_t(kPixBgr) : uint16_t(kPixRgb), nullptr,
                     nullptr);
}
