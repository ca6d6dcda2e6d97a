#pragma once
// Resizing to fit a box: keep the aspect ratio, allow enlarging, turn the
// box to the picture's orientation.
#include <cstdint>

#include "lib/core/bitmap.h"
#include "lib/core/resize.h"

enum ResizeToFitFlags : uint32_t {
    kFitKeepAspect = 1,
    kFitAllowEnlarge = 2,
    kFitTurnBox = 4,
};

// Returns the outcome of the resize (kImageOk also when nothing needed
// resizing); kImageBadParameter for a box without a positive side when the
// aspect is kept.
ImageResult transformResizeToFit(BitmapRecord* src, BitmapRecord* dst, int32_t boxWidth, int32_t boxHeight,
                                 uint32_t flags, ResizeMode mode);

// Resizes in linear light: the colour samples are decoded (the sRGB curve)
// to 16 bits, resampled and encoded back, so dark levels are not merged as
// they would be in 8 bits. Bits and palettes are widened to their greys or
// colours first; 8-bit pictures come back as 8 bits, 16-bit ones as 16.
// kImageUnsupportedType for CMYK and for samples other than 8 or 16 bits.
ImageResult transformResizeLinear(BitmapRecord* src, BitmapRecord* dst, int32_t width, int32_t height,
                                  ResizeMode mode);
