#pragma once
// A photo lying on white paper: the image on a larger canvas over a soft
// grey shadow.
#include <cstdint>

#include "lib/core/bitmap.h"

enum ShadowDirection {
    kShadowUpLeft = 0, kShadowUp, kShadowUpRight, kShadowLeft, kShadowRight, kShadowDownLeft, kShadowDown,
    kShadowDownRight
};

// softness n (0..16) widens the shadow by 2n and blurs it n times; offset a
// (0..4096) moves it toward direction. shrink keeps the source's size.
ImageResult effectDropShadow(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t softness,
                             int32_t offset, int shrink, int32_t direction);
ImageResult effectDrops(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t softness, int32_t offset,
                        int shrink);
