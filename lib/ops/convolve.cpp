/*
 * Runs small square convolution kernels over byte-based pictures, with special care for
 * transparency. The entry points check their arguments, widen palette pictures to real colours and
 * re-enter themselves on that copy, then fill a LinearKernel. filterLinearRun hands it to
 * filterWindowRun, which splits the rectangle into bands of rows, keeps a ring of edge-padded
 * source rows per band and calls a row function for each output row. The result is built in a
 * separate bitmap and committed only once all bands have succeeded, since neighbouring rows still
 * need the unfiltered source.
 */
#include "lib/ops/convolve.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/libutil.h"
#include "lib/core/resize.h"
#include "lib/ops/opcommon.h"
#include "lib/ops/convert.h"

namespace {

// Sizes the per-band pointer arrays in filterWindowRun, which rejects a larger n before it fills
// them.
constexpr int kMaxWindow = 32;


// The nine built-in kernels: c0..c8 from the window's top-left, divisor, bias.
const int kKernelTable3x3[9][11] = {
    {0, -1, 0, -1, 10, -1, 0, -1, 0, 6, 0},       // enhance detail
    {-1, 0, -1, 0, 7, 0, -1, 0, -1, 3, 0},        // enhance focus
    {0, -1, 0, -1, 5, -1, 0, -1, 0, 1, 0},        // focus restoration
    {1, -2, 1, -2, 5, -2, 1, -2, 1, 1, 0},        // unused by the catalogue
    {0, 1, 0, 1, -4, 1, 0, 1, 0, 1, 128},         // edge detect, light
    {-1, -1, -1, -1, 8, -1, -1, -1, -1, 1, 128},  // edge detect, medium
    {1, -2, 1, -2, 4, -2, 1, -2, 1, 1, 128},      // edge detect, heavy
    {-1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 128},         // emboss
    {-1, -2, 0, -2, 0, 2, 0, 2, 1, 1, 128},       // emboss more
};

// Row function for filterWindowRun. Offsets b0, b1 and p count bytes from the start of the
// unpadded row, so p % bpp names the component, and stepping back h pixels stays inside the
// padding. The byte chosen by alphaByte is copied from the centre row; with -1 every byte is
// filtered.
void linearRow(const uint8_t* const* win, uint8_t* out, int32_t b0, int32_t b1, int bpp, const void* ctx, void*) {
    const LinearKernel* k = static_cast<const LinearKernel*>(ctx);
    const int n = k->n, h = n / 2;
    const int alpha = k->alphaByte;
    for (int32_t p = b0; p < b1; ++p) {
        if (alpha >= 0 && p % bpp == alpha) {
            out[p] = win[h][p];
            continue;
        }
        int sum = 0;
        const int* c = k->coef;
        for (int i = 0; i < n; ++i) {
            const uint8_t* row = win[i] + p - h * bpp;
            for (int j = 0; j < n; ++j) sum += *c++ * row[j * bpp];
        }
        // The divide helper is given only positive divisors; a negative one is applied by negating
        // the quotient. The bias is added after the division and is not scaled by it.
        out[p] = clampByte(k->divisor > 0 ? filterRoundedDivide(sum, k->divisor) + k->bias
                                          : -filterRoundedDivide(sum, -k->divisor) + k->bias);
    }
}

}  // namespace

// The buffer must hold width + 2h pixels. Rows outside the picture repeat the nearest edge row:
// with n = 5, the window for row 0 asks for rows -2 and -1 and gets row 0 for both.
void filterFetchPaddedRow(uint8_t* buffer, const BitmapRecord* bm, int32_t row, int n) {
    if (row < 0) row = 0;
    if (row >= bm->height) row = bm->height - 1;
    const int bpp = bm->bytesPerPixel;
    const int h = n / 2;
    const uint8_t* src = bitmapRow(bm, row);
    const size_t rowBytes = size_t(bm->width) * bpp;
    std::memcpy(buffer + h * bpp, src, rowBytes);
    uint8_t* after = buffer + h * bpp + rowBytes;
    // Repeat the first and last pixel h times each, so kernels need no edge case for columns.
    for (int i = 0; i < h; ++i) {
        std::memcpy(buffer + i * bpp, src, size_t(bpp));
        std::memcpy(after + i * bpp, src + rowBytes - bpp, size_t(bpp));
    }
}

// Gives the offset of alpha within a pixel, or -1 when pixels are not four bytes wide. Every
// four-byte type other than ABGR and ARGB answers 3, CMYK included, so filterWindowRun rules CMYK
// out before asking.
int filterAlphaByte(const BitmapRecord* bm) {
    if (bm->bytesPerPixel != 4) return -1;
    return (bm->pixelType == kPixAbgr || bm->pixelType == kPixArgb) ? 0 : 3;
}

// b0 must fall on a pixel boundary; an incomplete pixel at the end is left alone. A colour of 200
// under alpha 128 becomes (25600 + 127) / 255 = 100.
void filterPremultiplyRow(uint8_t* row, int32_t b0, int32_t b1, int alphaByte) {
    for (int32_t p = b0; p + 3 < b1; p += 4) {
        const unsigned a = row[p + alphaByte];
        if (a == 255) continue;
        for (int c = 0; c < 4; ++c)
            if (c != alphaByte) row[p + c] = uint8_t((row[p + c] * a + 127u) / 255u);
    }
}

// Inverse of filterPremultiplyRow, but only up to rounding: 100 under alpha 128 returns as (25500
// + 64) / 128 = 199, not 200. The cap at 255 handles a colour larger than its alpha, and alpha 0
// gives colour 0 instead of a division by zero.
void filterUnpremultiplyRow(uint8_t* row, int32_t b0, int32_t b1, int alphaByte) {
    for (int32_t p = b0; p + 3 < b1; p += 4) {
        const unsigned a = row[p + alphaByte];
        if (a == 255) continue;
        for (int c = 0; c < 4; ++c)
            if (c != alphaByte) row[p + c] = a ? uint8_t(std::min(255u, (row[p + c] * 255u + a / 2) / a)) : 0;
    }
}

// Requires four-byte pixels, as the row length is taken as width * 4.
void filterPremultiplyPicture(BitmapRecord* bm, int alphaByte) {
    for (int32_t y = 0; y < bm->height; ++y) filterPremultiplyRow(bitmapRow(bm, y), 0, bm->width * 4, alphaByte);
}

void filterUnpremultiplyPicture(BitmapRecord* bm, int alphaByte) {
    for (int32_t y = 0; y < bm->height; ++y) filterUnpremultiplyRow(bitmapRow(bm, y), 0, bm->width * 4, alphaByte);
}

// Every byte of each pixel made its alpha: a kernel run over such rows gives
// the weight of alpha it put into each colour byte.
void alphaSplatRow(uint8_t* row, int32_t bytes, int alphaByte) {
    for (int32_t p = 0; p + 3 < bytes; p += 4) std::memset(row + p, row[p + alphaByte], 4);
}

// fn writes bytes b0 to b1 of one row from n window rows. When weighting is active it is called
// twice per row with the same ctx and scratch, so it must not carry state from one call to the
// next.
ImageResult filterWindowRun(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int n, WindowRowFn fn,
                            const void* ctx, uint64_t scratchBytes, bool weighted) {
    if (src->pixelType == kPixBilevel || src->bitsPerComponent > 8 || src->bytesPerPixel < 1) return kImageUnsupportedType;
    if (n < 1 || n > kMaxWindow) return kImageBadParameter;
    ImageRect r;
    if (bitmapClipRectangle(src, rect, &r) != kImageOk) return kImageBadParameter;

    BitmapRecord out{};
    const ImageResult prepared = filterPrepareResult(src, r, &out);
    if (prepared != kImageOk) return prepared;

    const int bpp = src->bytesPerPixel;
    const int h = n / 2;
    // Weighting costs a second kernel pass, so it is used only if the caller asks and the
    // picture's alpha really varies; -1 switches it off everywhere below.
    const int alphaByte = weighted && src->pixelType != kPixCmyk && bitmapAlphaVaries(src) ? filterAlphaByte(src) : -1;
    const uint64_t padded = (uint64_t(src->width) + 2 * uint64_t(h)) * uint64_t(bpp);
    const int32_t b0 = r.x * bpp, b1 = (r.x + r.width) * bpp;
    const uint64_t ringBytes = (padded * uint64_t(n) + 15) & ~uint64_t(15);  // scratch stays aligned
    std::atomic<int> failed{0};

    // Each thread filters one band of rows with its own ring, so no row is
    // fetched twice within a band and the output is the same for any split.
    const int nt = int64_t(r.height) * (b1 - b0) >= kFilterParallelMinBytes ? libraryMaxThreads() : 1;
    libraryParallel(nt, [&](int tid) {
        // The band height is rounded up, so late threads may get less or nothing: 5 rows over 4
        // threads give bands of 2, 2, 1 and 0. The end is compared in 64 bits to avoid overflow.
        const int32_t band = int32_t((int64_t(r.height) + nt - 1) / nt);
        const int32_t y0 = int32_t(r.y + int64_t(band) * tid);
        const int32_t y1 = int32_t(int64_t(y0) + band < int64_t(r.y) + r.height ? y0 + band : r.y + r.height);
        if (y0 >= y1) return;
        // With transparency two more rings hold the rows premultiplied and
        // each pixel's alpha in all its bytes, and a row more the kernel's
        // premultiplied colours.
        const uint64_t rowBytes = (padded + 15) & ~uint64_t(15);
        // The block holds, in order, the plain ring, the premultiplied ring, the alpha ring, one
        // row of colours and the scratch. Without weighting the middle three take no space and the
        // scratch follows the plain ring.
        const uint64_t weightBytes = alphaByte >= 0 ? 2 * ringBytes + rowBytes : 0;
        uint8_t* block = static_cast<uint8_t*>(checkedMalloc(ringBytes + weightBytes + scratchBytes + 16));
        if (!block) {
            failed.store(1, std::memory_order_relaxed);
            return;
        }
        uint8_t* bufs[kMaxWindow];
        uint8_t* premultiplied[kMaxWindow];
        uint8_t* alphas[kMaxWindow];
        const uint8_t* win[kMaxWindow];
        uint8_t* colours = block + 3 * ringBytes;
        const auto fetch = [&](int i, int32_t row) {
            filterFetchPaddedRow(bufs[i], src, row, n);
            // The other two rings have no memory in this case and must not be written.
            if (alphaByte < 0) return;
            std::memcpy(alphas[i], bufs[i], size_t(padded));
            alphaSplatRow(alphas[i], int32_t(padded), alphaByte);
            std::memcpy(premultiplied[i], bufs[i], size_t(padded));
            filterPremultiplyRow(premultiplied[i], 0, int32_t(padded), alphaByte);
        };
        for (int i = 0; i < n; ++i) {
            bufs[i] = block + padded * uint64_t(i);
            premultiplied[i] = block + ringBytes + padded * uint64_t(i);
            alphas[i] = block + 2 * ringBytes + padded * uint64_t(i);
            fetch(i, y0 - h + i);
        }
        void* scratch = scratchBytes ? block + ringBytes + weightBytes : nullptr;
        for (int32_t y = y0; y < y1; ++y) {
            if (y > y0) {
                // Rotate the row pointers instead of copying rows: the oldest buffer becomes the
                // newest and is refilled. For n = 3 that fetches row y + 1.
                uint8_t* freed[3] = {bufs[0], premultiplied[0], alphas[0]};
                for (int i = 0; i + 1 < n; ++i)
                    bufs[i] = bufs[i + 1], premultiplied[i] = premultiplied[i + 1], alphas[i] = alphas[i + 1];
                bufs[n - 1] = freed[0];
                premultiplied[n - 1] = freed[1];
                alphas[n - 1] = freed[2];
                fetch(n - 1, y - h + n - 1);
            }
            // Skip the left padding so that offset p means the same byte in the window as in the
            // source and output rows.
            for (int i = 0; i < n; ++i) win[i] = bufs[i] + h * bpp;
            uint8_t* o = bitmapRow(&out, y);
            fn(win, o, b0, b1, bpp, ctx, scratch);
            if (alphaByte < 0) continue;
            for (int i = 0; i < n; ++i) win[i] = premultiplied[i] + h * bpp;
            fn(win, colours, b0, b1, bpp, ctx, scratch);
            for (int32_t p = b0; p < b1; p += 4) {
                // A window of one alpha weighs every colour alike: its plain
                // sums stand, exact to the level.
                const uint8_t centre = alphas[h][h * bpp + p];
                bool uniform = true;
                // The alpha rows are indexed from their padded start, so j * bpp + p is the pixel
                // j - h columns from the centre.
                for (int i = 0; i < n && uniform; ++i)
                    for (int j = 0; j < n && uniform; ++j) uniform = alphas[i][j * bpp + p] == centre;
                if (uniform) continue;
                // Otherwise each colour over the pixel's new alpha: the
                // kernel's own for a filter that filters alpha too, the old
                // one where it keeps it (a sharpening kernel's alpha sum
                // would swing past the alpha the pixel shows).
                for (int c = 0; c < 4; ++c) {
                    if (c == alphaByte) continue;
                    // A box of nine ones over divisor 9, with one opaque pixel of 200 among fully
                    // transparent ones, gives colour 22 and alpha 28, and (5610 + 14) / 28 = 200:
                    // hidden colours do not darken the result.
                    const unsigned a = o[p + alphaByte];
                    o[p + c] = a ? uint8_t(std::min(255u, (colours[p + c] * 255u + a / 2) / a)) : 0;
                }
            }
        }
        std::free(block);
    });
    // One band without memory spoils the whole result, so it is dropped before src or dst is
    // touched.
    if (failed.load()) {
        bitmapFree(&out);
        return kImageNoMemory;
    }
    // Attributes are taken before the commit, which may replace src.
    bitmapCopyAttributes(&out, src);
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

ImageResult filterLinearRun(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, const LinearKernel* k) {
    if (k->n < 1 || k->n > 7 || k->divisor == 0) return kImageBadParameter;
    // A bias rules out alpha weighting, because dividing by alpha would scale the offset too: 128
    // over alpha 128 would become 255.
    return filterWindowRun(src, dst, rect, k->n, linearRow, k, 0, k->bias == 0);
}

// The kernel is checked before any palette conversion. The inner call passes a null dst to change
// the widened copy in place, and ends the recursion because that copy is no longer a palette
// picture.
ImageResult filterConvolve(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, const ConvolutionKernel* kernel) {
    if (!kernel || kernel->size < 1 || kernel->size > 7 || kernel->divisor == 0) return kImageBadParameter;
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return filterConvolve(c, nullptr, rect, kernel); });
    LinearKernel k{};
    k.n = kernel->size;
    for (int i = 0; i < k.n * k.n; ++i) k.coef[i] = kernel->coefficients[i];
    k.divisor = kernel->divisor;
    k.bias = kernel->bias;
    // Alpha is filtered like any other component.
    k.alphaByte = -1;
    return filterLinearRun(src, dst, rect, &k);
}

ImageResult filterOutline5x5(BitmapRecord* src, BitmapRecord* dst) {
    ConvolutionKernel kernel{};
    kernel.size = 5;
    for (int i = 0; i < 25; ++i) kernel.coefficients[i] = -1;
    // Index 12 is the centre of the 5 x 5 window. The weights sum to zero, so flat areas turn to
    // 0, while a 110 amid 100s gives 2640 - 2400 = 240.
    kernel.coefficients[12] = 24;
    kernel.divisor = 1;
    return filterConvolve(src, dst, nullptr, &kernel);
}

ImageResult filterKernel3x3(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int index) {
    if (index < 0 || index > 8) return kImageBadParameter;
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return filterKernel3x3(c, nullptr, rect, index); });
    LinearKernel k{};
    k.n = 3;
    for (int i = 0; i < 9; ++i) k.coef[i] = kKernelTable3x3[index][i];
    // In the table a divisor equal to the sum of the weights keeps flat areas unchanged; the
    // kernels whose weights sum to zero use divisor 1 and bias 128, so flat areas become mid-grey.
    k.divisor = kKernelTable3x3[index][9];
    k.bias = kKernelTable3x3[index][10];
    // Unlike filterConvolve, the built-in kernels keep the alpha of each pixel.
    k.alphaByte = filterAlphaByte(src);
    return filterLinearRun(src, dst, rect, &k);
}

// These wrappers depend on the row order of kKernelTable3x3; row 3 has none, hence the jump from 2
// to 4.
ImageResult filterEnhanceDetail(BitmapRecord* s, BitmapRecord* d, const ImageRect* r) { return filterKernel3x3(s, d, r, 0); }
ImageResult filterEnhanceFocus(BitmapRecord* s, BitmapRecord* d, const ImageRect* r) { return filterKernel3x3(s, d, r, 1); }
ImageResult filterFocusRestore(BitmapRecord* s, BitmapRecord* d, const ImageRect* r) { return filterKernel3x3(s, d, r, 2); }
ImageResult filterEdgeDetectLight(BitmapRecord* s, BitmapRecord* d, const ImageRect* r) { return filterKernel3x3(s, d, r, 4); }
ImageResult filterEdgeDetectMedium(BitmapRecord* s, BitmapRecord* d, const ImageRect* r) { return filterKernel3x3(s, d, r, 5); }
ImageResult filterEdgeDetectHeavy(BitmapRecord* s, BitmapRecord* d, const ImageRect* r) { return filterKernel3x3(s, d, r, 6); }
ImageResult filterEmboss(BitmapRecord* s, BitmapRecord* d, const ImageRect* r) { return filterKernel3x3(s, d, r, 7); }
ImageResult filterEmbossMore(BitmapRecord* s, BitmapRecord* d, const ImageRect* r) { return filterKernel3x3(s, d, r, 8); }

ImageResult filterEnhanceEdges(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int strength) {
    // From 102 on the divisor k - 8 is 0 or negative; far below 0 the
    // centre weight would not fit an int.
    if (strength > 101 || strength < -100000) return kImageBadParameter;
    // Higher strength means a smaller centre weight and a smaller divisor, hence more contrast.
    // Strength 0 gives k = 64 and divisor 56, strength 100 gives 9 and 1: a 110 amid 100s becomes
    // 111 in the first case and 190 in the second.
    const int k = (5500 - 55 * strength) / 100 + 9;
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return filterEnhanceEdges(c, nullptr, rect, strength); });
    // (k x centre - sum of the eight neighbours) / (k - 8), every byte.
    LinearKernel lk{};
    lk.n = 3;
    for (int i = 0; i < 9; ++i) lk.coef[i] = -1;
    lk.coef[4] = k;
    // Equals the sum of all nine weights, so flat areas keep their value.
    lk.divisor = k - 8;
    lk.alphaByte = -1;
    return filterLinearRun(src, dst, rect, &lk);
}
