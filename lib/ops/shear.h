#pragma once
// Rotation by any angle with anti-aliased edges: a coarse right-angle turn
// and three sub-pixel shears.
#include <cstdint>

#include "lib/core/bitmap.h"

// angle in degrees, clockwise; colour red, green, blue, alpha for the
// uncovered corners (null: all zero). The canvas grows to hold the whole
// turned image. Bilevel sources come back as 256 greys, palettes as RGB.
ImageResult transformRotateSmooth(BitmapRecord* src, BitmapRecord* dst, double angle, const uint8_t* colour);
