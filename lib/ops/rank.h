#pragma once
// Rank filters: maximum, minimum, medians, and the five-by-five cross noise
// reduction.
#include "lib/core/bitmap.h"

ImageResult filterMaximum(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int n);      // n 2..15
ImageResult filterMinimum(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int n);
ImageResult filterMedianBox(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int n);
ImageResult filterMedianCross(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int n);
ImageResult filterReduceNoise(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);
