#pragma once
// Single-colour fill and single-pixel reads.
#include <cstdint>

#include "lib/core/bitmap.h"

// Paints the whole bitmap with an RGBA colour (nearest entry for palettes).
void bitmapFillColor(BitmapRecord* bm, const uint8_t rgba[4]);

// Red, green, blue, alpha rearranged into the byte order of a pixel of the type.
void colourToPixelOrder(uint16_t pixelType, const uint8_t* rgba, uint8_t out[4]);

// An RGBA colour as the bytes of one 8-bit pixel of the bitmap, as the fill
// paints it: a byte of eight white (0xFF) or black bits for bilevel (white
// when red is not 0), the nearest palette entry, the luminance for grey, or
// the colour bytes in the type's order.
void colourToPixel(const BitmapRecord* bm, const uint8_t rgba[4], uint8_t pixel[4]);

// Reads the picture's pixel (x, y) (mirror and bottom-up flags honoured) as
// RGBA; 16 outside the bitmap.
ImageResult pixelGetRgbaAt(const BitmapRecord* bm, int32_t x, int32_t y, uint8_t rgba[4]);

// One stored pixel as RGBA. One-byte and three-channel pixels give alpha 0;
// deep components are brought to 8 bits, rounded. Not for bilevel.
ImageResult bitmapPixelToRgba(const BitmapRecord* bm, const uint8_t* pixel, uint8_t rgba[4]);
// The colour one ink of a CMYK pixel leaves on white with its black.
inline uint8_t cmykInkOnWhite(unsigned ink, unsigned black) {
    return uint8_t(((255u - ink) * (255u - black) + 127u) / 255u);
}

// Red, green and blue of one pixel by the channel table; unlisted types are
// read as BGR.
void pixelReadRgb(const BitmapRecord* bm, const uint8_t* pixel, int* red, int* green, int* blue);
