#pragma once
// Geometry that moves pixels without resampling: flips and rotation.
#include <cstdint>

#include "lib/core/bitmap.h"

ImageResult transformFlipHorizontal(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);
ImageResult transformFlipVertical(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);

// Non-zero asks a quarter turn to stop; the rows not yet started stay zero.
typedef int32_t (*RotateProgressCallback)(int32_t row, int32_t rows, void* user);

// Turns by whole degrees, clockwise as seen with stored row 0 at the top.
// background: raw pixel bytes in the type's order (first byte only for
// one-byte pixels), used by the free-angle path; none leaves zero corners.
ImageResult transformRotate(BitmapRecord* src, BitmapRecord* dst, int32_t angle, const uint8_t* background,
                            RotateProgressCallback progress, void* user);

struct QuadPoint {
    double x, y;
};

// Leftmost and rightmost crossing of the line y + 0.5 with the outline
// P0-P1-P2-P3; xmin > xmax when the line misses it.
void quadScanlineSpan(double y, const QuadPoint corners[4], double* xmin, double* xmax);
