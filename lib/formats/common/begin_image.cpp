/*
 * Fills image header records from plain sizes; gameBeginImage also checks the sizes and then hands
 * the header to the read pipeline.
 */
#include "lib/formats/common/begin_image.h"

#include <cstdint>

#include "lib/core/load.h"
#include "lib/core/readpipe.h"

void deviceHeaderInit(ImageHeaderRecord* h, int32_t width, int32_t height, int planes, int bits, int32_t rowBytes,
                      const char* text) {
    readerHeaderPlanes(h, text, width, height, int16_t(planes), int16_t(bits));
    h->bytesPerPlane = rowBytes;
}

ImageResult gameBeginImage(ReadContext* ctx, ImageHeaderRecord* h, int64_t width, int64_t height, int bits,
                           int64_t rowBytes, uint32_t layoutFlags, const char* text, uint32_t bestRatio) {
    // The width limit is 536870911, so four times the width still fits in int32_t; the checks must
    // come before the narrowing casts below.
    if (width < 1 || height < 1 || width > INT32_MAX / 4 || height > INT32_MAX || rowBytes > INT32_MAX)
        return kImageNotRecognised;
    readerHeaderPixels(h, text, int32_t(width), int32_t(height), int16_t(bits));
    h->bytesPerPlane = int32_t(rowBytes);
    h->layoutFlags = layoutFlags;
    h->bestRatio = bestRatio;
    return readerBeginImage(ctx, h);
}
