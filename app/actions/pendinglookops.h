#pragma once
// Colour "looks" operations that a few actions call and that the operation
// library is gaining separately. Until they land, pendinglookops.cpp holds
// placeholders that refuse every image (kImageUnsupportedType) and leave it
// untouched; delete that file and include the library's header instead.
#include <cstdint>

#include "lib/core/bitmap.h"

ImageResult adjustWhiteBalance(BitmapRecord* src, BitmapRecord* dst, double limit, double contrast);
ImageResult adjustAlignHistogram(BitmapRecord* src, BitmapRecord* dst, double blackPercent, double whitePercent,
                                 double align);
ImageResult adjustNormalizeEx(BitmapRecord* src, BitmapRecord* dst, double blackPercent, double whitePercent,
                              double expansionPercent);
// colour: red, green, blue, alpha, or null for no tint.
ImageResult adjustMonoMixer(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t red, int32_t green,
                            int32_t blue, int32_t tintAmount, const uint8_t* colour);
// Colours: red, green, blue (alpha ignored).
ImageResult adjustReplaceColor(BitmapRecord* bitmap, const uint8_t* find, const uint8_t* replacement,
                               int32_t tolerance);
ImageResult effectHalftone(BitmapRecord* src, BitmapRecord* dst, double frequency);
