#pragma once
// Polygonal cells around scattered feature points, like frosted glass blocks.
#include <cstdint>

#include "lib/core/bitmap.h"

// method 0 random grid, 1 square, 2 hexagonal, 3 octagonal, 4 triangular;
// scale is the grid cell's width in pixels (above 0), randomness the jitter of
// methods 1 to 4, edge the width of the darkened (or, with fade, blended)
// seams; 0.01 or less gives flat cells. Bilevel and palette images give 16.
// The jitter of methods 2 to 4 follows a gradient noise drawn at each call
// from a generator seeded with the current time in whole seconds; the Seeded
// form takes that seed.
ImageResult effectCrystallize(BitmapRecord* src, BitmapRecord* dst, int32_t method, double scale, double randomness,
                              double edge, int32_t fade);
ImageResult effectCrystallizeSeeded(BitmapRecord* src, BitmapRecord* dst, int32_t method, double scale,
                                    double randomness, double edge, int32_t fade, uint32_t seed);
