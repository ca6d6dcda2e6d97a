#pragma once
// Reduction of an image to a palette of at most N colours: an exact palette
// when the image already has few enough colours, else a two-pass median cut.
#include <cstdint>

#include "lib/core/bitmap.h"

// src: any 8-bit type but bilevel (17 otherwise); colours 2..256 (16
// otherwise); dither non-zero for Floyd-Steinberg. The result is a palette
// record with colorsUsed = colours and no transparent index.
ImageResult quantizeToPalette(BitmapRecord* src, BitmapRecord* dst, int colours, int dither);

// The exact-palette attempts: *done is false, and nothing changes, when the
// image holds more than `colours` distinct values or colours.
ImageResult quantizeExactIndexed(BitmapRecord* src, BitmapRecord* dst, int colours, bool* done);
ImageResult quantizeExactRgb(BitmapRecord* src, BitmapRecord* dst, int colours, bool* done);

struct Quantizer;
// The median-cut object for one call; null when out of memory.
Quantizer* quantizerCreate(int colours, int dither, uint16_t pixelType);
