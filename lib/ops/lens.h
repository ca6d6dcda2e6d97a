#pragma once
// Geometric effects that move or pool pixels: the glass-sphere lens, the
// kaleidoscope fold, the misregistered colour band and the mosaic.
#include <cstdint>

#include "lib/core/bitmap.h"

// strength 0..100: how far the bulge reaches (100 touches the rectangle's
// edges, 0 changes nothing).
ImageResult effectLens(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t strength);
// Folds the image around its centre into mirrored wedges; angle in radians.
ImageResult effectKaleidoscope(BitmapRecord* src, BitmapRecord* dst, int32_t sides, double angle);
// Shifts the three colour bytes against each other by up to W/32 and H/32
// (value 100). 8-bit true colour only.
ImageResult effectBand(BitmapRecord* src, BitmapRecord* dst, int32_t value);
// Square cells of cellSize pixels (at least 1) take their average colour.
ImageResult effectMosaic(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t cellSize);
