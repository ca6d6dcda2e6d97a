#include "lib/ops/opcommon.h"

#include <cstring>

ChannelOffsets channelOffsetsFor(uint16_t pixelType) {
    switch (pixelType) {
    case kPixRgb: return {0, 1, 2, -1};
    case kPixRgba: return {0, 1, 2, 3};
    case kPixBgr: return {2, 1, 0, -1};
    case kPixAbgr: return {3, 2, 1, 0};
    case kPixBgra: return {2, 1, 0, 3};
    case kPixArgb: return {1, 2, 3, 0};
    default: return {0, 0, 0, -1};
    }
}

void pixelChannelOffsets(const BitmapRecord* bm, int* red, int* green, int* blue, int* alpha) {
    const ChannelOffsets o = channelOffsetsFor(bm->pixelType);
    *red = o.red;
    *green = o.green;
    *blue = o.blue;
    *alpha = o.alpha;
}

void bitmapFillRowSpan(BitmapRecord* bm, int32_t x0, int32_t y, int32_t x1, const uint8_t* value) {
    if (y < 0 || y >= bm->height) return;
    if (bm->flags & kBitmapBottomUp) y = bm->height - 1 - y;
    if (x0 < 0) x0 = 0;
    if (x0 >= bm->width || x1 < 0) return;
    if (x1 >= bm->width) x1 = bm->width - 1;
    if (x1 < x0) return;
    const int bpp = bm->bytesPerPixel ? bm->bytesPerPixel : 1;
    uint8_t* row = bitmapRow(bm, y);
    if (bpp == 1) {
        std::memset(row + x0, value[0], size_t(x1 - x0 + 1));
        return;
    }
    for (int32_t x = x0; x <= x1; ++x) std::memcpy(row + int64_t(x) * bpp, value, size_t(bpp));
}

void bitmapFillDisc(BitmapRecord* bm, int32_t cx, int32_t cy, int32_t radius, const uint8_t* value) {
    if (radius < 0) return;
    int64_t x = 0, y = radius, d = 1 - int64_t(radius);
    while (x <= y) {
        bitmapFillRowSpan(bm, int32_t(cx - x), int32_t(cy + y), int32_t(cx + x), value);
        bitmapFillRowSpan(bm, int32_t(cx - x), int32_t(cy - y), int32_t(cx + x), value);
        bitmapFillRowSpan(bm, int32_t(cx - y), int32_t(cy - x), int32_t(cx + y), value);
        bitmapFillRowSpan(bm, int32_t(cx - y), int32_t(cy + x), int32_t(cx + y), value);
        if (d < 0) {
            d += 2 * x + 3;
        } else {
            d += 2 * (x - y) + 5;
            --y;
        }
        ++x;
    }
}

int compareBytesAscending(const void* a, const void* b) {
    const uint8_t va = *static_cast<const uint8_t*>(a), vb = *static_cast<const uint8_t*>(b);
    return va == vb ? 0 : (va > vb ? 1 : -1);
}

ImageResult bitmapCopyPaletteBlock(BitmapRecord* dst, const BitmapRecord* src) {
    if (!src->palette) return kImageOk;
    if (!dst->palette) dst->palette = bitmapAllocatePalette(kPixPalette);
    if (!dst->palette) return kImageNoMemory;
    std::memcpy(dst->palette, src->palette, kPaletteBytes);
    return kImageOk;
}

ImageResult bitmapDuplicate(const BitmapRecord* src, BitmapRecord* dst) {
    BitmapRecord copy;
    const bool deep = src->bitsPerComponent > 8;
    const int ok = deep ? bitmapAllocateDeep(&copy, src->pixelType, src->rowAlignment, src->width, src->height,
                                             src->bitsPerComponent)
                        : bitmapAllocate(&copy, src->pixelType, src->rowAlignment, src->width, src->height);
    if (!ok) return kImageNoMemory;
    const int32_t rowBytes = copy.bytesPerLine < src->bytesPerLine ? copy.bytesPerLine : src->bytesPerLine;
    for (int32_t y = 0; y < src->height; ++y) std::memcpy(bitmapRow(&copy, y), bitmapRow(src, y), size_t(rowBytes));
    if (bitmapCopyPaletteBlock(&copy, src) != kImageOk) {
        bitmapFree(&copy);
        return kImageNoMemory;
    }
    copy.bitsPerComponent = src->bitsPerComponent;
    copy.components = src->components;
    copy.bytesPerPixel = src->bytesPerPixel;
    copy.colorsUsed = src->colorsUsed;
    copy.transparentIndex = src->transparentIndex;
    bitmapCopyAttributes(&copy, src);
    *dst = copy;
    return kImageOk;
}

ImageResult opBeginInPlace(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, ImageRect* clipped,
                           BitmapRecord** target) {
    const ImageResult r = bitmapClipRectangle(src, rect, clipped);
    if (r != kImageOk) return r;
    if (dst) {
        const ImageResult c = bitmapDuplicate(src, dst);
        if (c != kImageOk) return c;
        *target = dst;
    } else {
        *target = src;
    }
    return kImageOk;
}

void opCommitRebuilt(BitmapRecord* src, BitmapRecord* dst, BitmapRecord* built) {
    if (dst) {
        *dst = *built;
    } else {
        bitmapFree(src);
        *src = *built;
    }
}
