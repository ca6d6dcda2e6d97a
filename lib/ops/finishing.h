#pragma once
// Small finishing effects: vignette, raised 3D border, charcoal, clearing
// the colour of transparent pixels and rebuilding one video field.
#include <cstdint>

#include "lib/core/bitmap.h"

// Darkens or tints toward the edges: power > 0 shapes the falloff, radius > 0
// scales it (1 reaches the middle of the edges), the offsets move the centre
// in pixels; colour red, green, blue (null: black). 8-bit true colour only.
ImageResult effectVignette(BitmapRecord* src, BitmapRecord* dst, double power, double radius, int32_t offsetX,
                           int32_t offsetY, const uint8_t* colour);
// A raised bevel of width pixels inside rect; colour red, green, blue, alpha.
ImageResult effectBorder3d(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, const uint8_t* colour,
                           int32_t width);
// Dark outlines on white, as 256 greys.
ImageResult effectCharcoal(BitmapRecord* src, BitmapRecord* dst);
// Zeroes all four bytes of pixels whose alpha is 0.
ImageResult alphaClearTransparent(BitmapRecord* src, BitmapRecord* dst);

enum DeinterlaceFlags { kDeinterlaceKeepEven = 1, kDeinterlaceDuplicate = 2 };
ImageResult filterDeinterlace(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t flags);
