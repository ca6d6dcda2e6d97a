#pragma once
// Removing every row and/or column of one colour, wherever it lies.
#include <cstdint>

#include "lib/core/bitmap.h"

enum UniformLineFlags { kRemoveUniformRows = 0x1, kRemoveUniformColumns = 0x2 };

// colour red, green, blue, alpha, or null for the first stored pixel;
// tolerance 0 exact, above 0 a distance. 17 when nothing would remain.
ImageResult transformRemoveUniformLines(BitmapRecord* src, BitmapRecord* dst, const uint8_t* colour, int32_t flags,
                                        int32_t tolerance);
