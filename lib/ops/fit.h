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
