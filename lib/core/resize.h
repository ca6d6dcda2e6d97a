#pragma once
// Crop, copy and resize of bitmaps, the reducers and the library's thread
// count; the filter kernels are in resize_filters.h.
//
// Output convention of every resizer: with an output record the result is
// written into it whole (its old contents are not freed); without one the
// source is freed and replaced. On failure both are left as they were.
#include <cstdint>

#include "lib/core/bitmap.h"
#include "lib/core/resize_filters.h"
#include "lib/core/threads.h"

ImageResult bitmapCrop(const BitmapRecord* source, BitmapRecord* output, const ImageRect* rect);
ImageResult bitmapCopy(const BitmapRecord* source, BitmapRecord* output);
ImageResult bitmapResize(BitmapRecord* source, BitmapRecord* output, int32_t width, int32_t height, ResizeMode mode);

// Non-zero from the callback cancels.
typedef int (*ResizeProgressCallback)(int position, int total, void* userData);
ImageResult bitmapResizeWithProgress(BitmapRecord* source, BitmapRecord* output, int32_t width, int32_t height,
                                     ResizeProgressCallback callback, void* userData);
// Box reduction for thumbnails; palettes expand to rgbType (16 or 64), or to
// RGBA when they have a transparent index. The target must not be larger.
ImageResult bitmapReduceAverage(BitmapRecord* source, BitmapRecord* output, int32_t width, int32_t height,
                                uint16_t rgbType);

// Colours weighted by alpha, for filters that mix pixels: the picture (a
// palette, or four 8- or 16-bit samples with alpha) as 16-bit samples in its
// own sample order, each colour times alpha; bitmapWeighedAlphaSample is the
// sample that holds alpha (-1 for a picture without). bitmapUnweighAlpha
// turns such samples back into a picture of model's type and depth (a
// palette's as RGBA), each colour over its alpha.
int bitmapWeighedAlphaSample(const BitmapRecord* source);
// Whether alpha differs between the pixels (a palette with transparent
// entries counts): where it does not, weighing colours by it changes nothing.
bool bitmapAlphaVaries(const BitmapRecord* source);
ImageResult bitmapWeighByAlpha(const BitmapRecord* source, BitmapRecord* output);
ImageResult bitmapUnweighAlpha(const BitmapRecord* weighed, int alphaSample, const BitmapRecord* model,
                               BitmapRecord* output);


