#pragma once
// Turning four-channel images into three-channel ones: compositing over a
// background, or dropping alpha.
#include <cstdint>

#include "lib/core/bitmap.h"

// Composites over background (red, green, blue). RGBA gives RGB, the other
// alpha layouts BGR. 16 with fewer than four bytes a pixel; 17 for
// four-byte layouts without an 8-bit alpha (CMYK, deep samples).
ImageResult alphaFlatten(BitmapRecord* src, BitmapRecord* dst, const uint8_t background[3]);

// Drops alpha. A palette or grey image with a transparent index is widened
// to RGBA first; without one, three-byte sources give 16.
ImageResult alphaRemove(BitmapRecord* src, BitmapRecord* dst);
