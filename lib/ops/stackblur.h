#pragma once
// The library's fast blur: stack blur with triangular weights, integer only,
// cost independent of the radius.
#include <cstdint>

#include "lib/core/bitmap.h"

// mul[r] / 2^shr[r] is just above 1 / (r + 1)^2, for r = 0..254.
struct StackBlurTables {
    uint32_t mul[255];
    uint32_t shr[255];
};
const StackBlurTables& stackBlurTables();

// radius is clamped to 1..254. kImageNoMemory when memory runs out.
ImageResult filterStackBlur(BitmapRecord* src, BitmapRecord* dst, int32_t radius);
ImageResult filterStackBlurOneChannel(BitmapRecord* bm, int32_t radius);
ImageResult filterStackBlurChannels(BitmapRecord* bm, int32_t radius);
