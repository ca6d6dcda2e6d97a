#include "lib/ops/opcommon.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>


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
    uint8_t* row = bitmapRow(bm, y);
    if (bm->pixelType == kPixBilevel) {
        // Columns are bits here; a byte-wide fill would run past the row.
        for (int32_t x = x0; x <= x1; ++x) bitRowPut(row, x, value[0] != 0);
        return;
    }
    const int bpp = bitmapPixelBytes(bm);
    if (bpp == 1) {
        std::memset(row + x0, value[0], size_t(x1 - x0 + 1));
        return;
    }
    for (int32_t x = x0; x <= x1; ++x) std::memcpy(row + int64_t(x) * bpp, value, size_t(bpp));
}

// Coordinates near the 32-bit limits must not wrap back into the image.
static int32_t clampCoord(int64_t v) {
    return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : int32_t(v));
}

void bitmapFillDisc(BitmapRecord* bm, int32_t cx, int32_t cy, int32_t radius, const uint8_t* value) {
    if (radius < 0) return;
    int64_t x = 0, y = radius, d = 1 - int64_t(radius);
    while (x <= y) {
        bitmapFillRowSpan(bm, clampCoord(cx - x), clampCoord(cy + y), clampCoord(cx + x), value);
        bitmapFillRowSpan(bm, clampCoord(cx - x), clampCoord(cy - y), clampCoord(cx + x), value);
        bitmapFillRowSpan(bm, clampCoord(cx - y), clampCoord(cy - x), clampCoord(cx + y), value);
        bitmapFillRowSpan(bm, clampCoord(cx - y), clampCoord(cy + x), clampCoord(cx + y), value);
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

void bitmapCopyIndexAndAttributes(BitmapRecord* out, const BitmapRecord* src) {
    out->colorsUsed = src->colorsUsed;
    out->transparentIndex = src->transparentIndex;
    if (src->palette && out->palette) std::memcpy(out->palette, src->palette, kPaletteBytes);
    bitmapCopyAttributes(out, src);
}

void bitmapMapBytes(const BitmapRecord* src, BitmapRecord* out, const uint8_t table[256]) {
    opParallelRows<int32_t>(opWorthThreads(src), 0, src->height, [&](int32_t y) {
        const uint8_t* s = bitmapRow(src, y);
        uint8_t* d = bitmapRow(out, y);
        for (int32_t x = 0; x < src->width; ++x) d[x] = table[s[x]];
    });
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

uint32_t clockSeed() { return uint32_t(std::time(nullptr)); }

ImageResult opBeginRebuilt(const BitmapRecord* src, const ImageRect* rect, ImageRect* clipped, BitmapRecord* out) {
    if (bitmapClipRectangle(src, rect, clipped) != kImageOk) return kImageBadParameter;
    *out = BitmapRecord{};
    const ImageResult prepared = filterPrepareResult(src, *clipped, out);
    if (prepared != kImageOk) return prepared;
    out->colorsUsed = src->colorsUsed;
    out->transparentIndex = -1;
    return kImageOk;
}

void opFinishRebuilt(BitmapRecord* src, BitmapRecord* dst, BitmapRecord* out) {
    bitmapCopyAttributes(out, src);
    opCommitRebuilt(src, dst, out);
}

ImageResult filterPrepareResult(const BitmapRecord* src, const ImageRect& r, BitmapRecord* result) {
    BitmapRecord out{};
    if (bitmapAllocateLayout(&out, src, src->width, src->height) != kImageOk) return kImageNoMemory;
    const bool whole = r.x == 0 && r.y == 0 && r.width == src->width && r.height == src->height;
    if (!whole) {
        const size_t rowBytes = size_t(out.bytesPerLine < src->bytesPerLine ? out.bytesPerLine : src->bytesPerLine);
        for (int32_t y = 0; y < src->height; ++y) std::memcpy(bitmapRow(&out, y), bitmapRow(src, y), rowBytes);
    }
    if (src->palette) std::memcpy(out.palette, src->palette, kPaletteBytes);
    *result = out;
    return kImageOk;
}
