#pragma once
// Neighbourhood window machinery shared by the window filters, the general
// convolution and the built-in 3 x 3 kernels.
#include <cstdint>

#include "lib/core/bitmap.h"

// Below this many bytes of work a parallel region costs more than it saves.
constexpr int64_t kFilterParallelMinBytes = 4096;

struct ConvolutionKernel {
    int16_t size;             // n, 1..7
    int16_t coefficients[49]; // first n x n used, row by row from the top-left
    int16_t divisor;          // not 0
    int16_t bias;
};

// Copies row (clamped to the image) into buffer, widened by n / 2 copies of
// the first and last pixel on each side.
void filterFetchPaddedRow(uint8_t* buffer, const BitmapRecord* bm, int32_t row, int n);

// Computes output bytes [b0, b1) of one row. window[i] points at image column
// 0 of padded window row i (rows y - n/2 .. y - n/2 + n - 1), so the byte of
// the pixel dx columns away is window[i][p + dx * bpp]. scratch is this
// thread's own block of the size the filter asked for.
typedef void (*WindowRowFn)(const uint8_t* const* window, uint8_t* out, int32_t b0, int32_t b1, int bpp,
                            const void* ctx, void* scratch);

// The common frame of every window filter: type and rectangle checks, the
// result record, one ring of padded rows per thread over a band of rows, and
// delivery to dst or src. Output does not depend on the thread count. A
// weighted filter (a mean of its window, such as a blur) sees the colours of
// a picture with transparency premultiplied by alpha and divides each result
// by the alpha it weighed in (whether the kernel filters alpha or keeps it),
// so no colour from under a transparent pixel reaches its neighbours; an
// picture of one alpha (an opaque one) is filtered as it is.
ImageResult filterWindowRun(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int n, WindowRowFn fn,
                            const void* ctx, uint64_t scratchBytes, bool weighted = false);

// Numerator / denominator (positive) rounded to the nearest integer, halves
// away from zero.
inline int filterRoundedDivide(int numerator, int denominator) {
    return numerator >= 0 ? (numerator + denominator / 2) / denominator
                          : -((-numerator + denominator / 2) / denominator);
}

// Colours of the pixels from byte b0 to b1 of a row times alpha (rounded);
// alpha is the pixel's byte alphaByte.
void filterPremultiplyRow(uint8_t* row, int32_t b0, int32_t b1, int alphaByte);
// Colours over alpha again (0 where alpha is 0).
void filterUnpremultiplyRow(uint8_t* row, int32_t b0, int32_t b1, int alphaByte);
// The same over every row of a four-byte picture.
void filterPremultiplyPicture(BitmapRecord* bm, int alphaByte);
void filterUnpremultiplyPicture(BitmapRecord* bm, int alphaByte);

// Alpha byte of a four-component pixel (byte 0 for ABGR and ARGB, else 3), or
// -1 for other sizes; the filters that leave alpha alone copy this byte.
int filterAlphaByte(const BitmapRecord* bm);

// A linear window: out = sum(coef x byte) / divisor (to the nearest) + bias,
// clamped. alphaByte >= 0 copies that byte of each pixel unfiltered. A kernel
// without bias is a weighted mean and filters colours premultiplied.
struct LinearKernel {
    int n;
    int coef[49];
    int divisor;
    int bias;
    int alphaByte;
};
ImageResult filterLinearRun(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, const LinearKernel* k);

ImageResult filterConvolve(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, const ConvolutionKernel* kernel);
ImageResult filterOutline5x5(BitmapRecord* src, BitmapRecord* dst);

ImageResult filterKernel3x3(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int index);
ImageResult filterEnhanceDetail(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);
ImageResult filterEnhanceFocus(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);
ImageResult filterFocusRestore(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);
ImageResult filterEdgeDetectLight(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);
ImageResult filterEdgeDetectMedium(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);
ImageResult filterEdgeDetectHeavy(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);
ImageResult filterEmboss(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);
ImageResult filterEmbossMore(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);

// strength 0..100; from 102 on the divisor would be 0 or negative: 16.
ImageResult filterEnhanceEdges(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int strength);
