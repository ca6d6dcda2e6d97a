#pragma once
// Moving the picture inside its frame.
#include <cstdint>

#include "lib/core/bitmap.h"

enum OffsetMethod { kOffsetColour = 0, kOffsetRepeatEdges = 1, kOffsetWrap = 2 };

// Moves the content by (dx, dy) pixels (clamped to the size); the uncovered
// part takes fill (a raw pixel in the image's byte order, as bitmapFillRect
// reads it), the repeated edges or the wrapped-around picture.
ImageResult transformOffset(BitmapRecord* src, BitmapRecord* dst, int32_t dx, int32_t dy, const uint8_t* fill,
                            int32_t method);
