#pragma once
// Placing a rectangle of one bitmap onto another, with opacity, transparent
// colours and optional compositing by the source's alpha.
#include <cstdint>

#include "lib/core/bitmap.h"

// Rows count from the top of the picture in both bitmaps. opacity 0..255.
ImageResult blendPasteBitmap(const BitmapRecord* source, const ImageRect* sourceRect, BitmapRecord* target, int32_t x,
                             int32_t y, int opacity, int useAlpha);
