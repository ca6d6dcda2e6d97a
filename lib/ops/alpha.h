#pragma once
// Turning four-channel images into three-channel ones: compositing over a
// background, or dropping alpha.
#include <cstdint>

#include "lib/core/bitmap.h"

// Composites over background (red, green, blue). RGBA gives RGB, the other
// alpha layouts BGR. kImageBadParameter with fewer than four bytes a pixel;
// kImageUnsupportedType for four-byte layouts without an 8-bit alpha (CMYK,
// deep samples).
ImageResult alphaFlatten(BitmapRecord* src, BitmapRecord* dst, const uint8_t background[3]);

// Drops alpha. A palette or grey image with a transparent index is widened
// to RGBA first; without one, three-byte sources give kImageBadParameter.
ImageResult alphaRemove(BitmapRecord* src, BitmapRecord* dst);
