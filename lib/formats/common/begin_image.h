#pragma once
// Headers filled from their sizes, for the readers of simple rasters.
#include <cstdint>

#include "lib/core/readpipe.h"
#include "lib/core/result.h"

struct ReadContext;
struct ImageHeaderRecord;

// A one-plane header of whole pixels of `bits` bits.
inline void onePlaneHeader(ImageHeaderRecord* h, int32_t width, int32_t height, int bits, const char* text) {
    readerHeaderPixels(h, text, width, height, int16_t(bits));
}
// A header of `planes` planes of `rowBytes` bytes a row each.
void deviceHeaderInit(ImageHeaderRecord* h, int32_t width, int32_t height, int planes, int bits, int32_t rowBytes,
                      const char* text);
// Fills a one-plane header and begins the image; 2 for sizes below 1 or
// beyond what the header holds.
ImageResult gameBeginImage(ReadContext* ctx, ImageHeaderRecord* h, int64_t width, int64_t height, int bits,
                           int64_t rowBytes, uint32_t layoutFlags, const char* text, uint32_t bestRatio = 0);
