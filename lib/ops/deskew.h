#pragma once
// Skew measurement of a scanned page and the automatic straightening built
// on it.
#include <cstdint>

#include "lib/core/bitmap.h"

// Scores of 2C - 1 line directions (C: the power of two at least the number
// of 8-pixel groups across the image). Entry C - 1 + s scores lines falling
// s rows over 8C pixels, entry C - 1 - s lines rising s rows. A pixel is dark
// when its red, green or blue is below threshold (0..255). 1 when the
// matrices cannot be allocated.
ImageResult skewEstimate(const BitmapRecord* bm, double threshold, uint32_t* scores);
// Directions skewEstimate scores for an image of this width.
int32_t skewDirectionCount(int32_t width);

inline double radiansToDegrees(double x) { return x * 180 / 3.141592653589793; }

// threshold 0..1; smooth turns by the exact angle, else by whole degrees
// (grey and four-channel images are always turned smoothly); colour red,
// green, blue, alpha for the uncovered corners, or null.
ImageResult transformAutoDeskew(BitmapRecord* src, BitmapRecord* dst, double threshold, int smooth,
                                const uint8_t* colour);
