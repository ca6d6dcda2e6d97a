#pragma once
// A one-plane header filled from its sizes, for the readers of simple rasters.
#include <cstdint>

#include "lib/core/result.h"

struct ReadContext;
struct ImageHeaderRecord;
// Fills a one-plane header and begins the image; 2 for sizes below 1 or
// beyond what the header holds.
ImageResult gameBeginImage(ReadContext* ctx, ImageHeaderRecord* h, int64_t width, int64_t height, int bits,
                           int64_t rowBytes, uint32_t layoutFlags, const char* text, uint32_t bestRatio = 0);
