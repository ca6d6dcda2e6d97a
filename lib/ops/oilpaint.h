#pragma once
// Effects that re-paint the image in a medium: two oil paints, pointillism
// and a four-colour halftone screen.
#include <cstdint>

#include "lib/core/bitmap.h"

// Each byte becomes the most frequent value in the (2r+1)-square around the
// pixel (ties: the value that reached the count first, row by row).
ImageResult effectOilPaint(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t radius);
// The mean colour of the most populated of 51 brightness bins around the
// pixel.
ImageResult effectOilPaint2(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t radius);
// Jittered discs of radius dotSize in the colours of a grid of samples; the
// generator is seeded with the current time in whole seconds.
ImageResult effectPointillize(BitmapRecord* src, BitmapRecord* dst, int32_t dotSize);
ImageResult effectPointillizeSeeded(BitmapRecord* src, BitmapRecord* dst, int32_t dotSize, uint32_t seed);
// Four rotated screens of cyan, magenta, yellow and black dots; frequency is
// screen cells per pixel and the softness of the dot edges.
ImageResult effectHalftone(BitmapRecord* src, BitmapRecord* dst, double frequency);
