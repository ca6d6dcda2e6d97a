#pragma once
// Smoothing and sharpening filters over the neighbourhood window.
#include <cstdint>

#include "lib/core/bitmap.h"

ImageResult filterAverage(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int n);      // n 2..15
ImageResult filterBlur(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int strength);  // 0..100
ImageResult filterSoften(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int strength);
ImageResult filterGaussian(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int n);     // n 2..25
ImageResult filterSharpen(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int amount); // 0..100
ImageResult filterUnsharpMask(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t radius,
                              double amount, double threshold);

// The Gaussian weight of window offset (o, u) for a window of n.
double filterGaussianWeight(int o, int u, int n);
