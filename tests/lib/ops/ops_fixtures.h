#pragma once
// Bitmaps with distinct, reproducible pixels for the operation tests.
#include <cstdint>
#include <cstring>

#include "lib/core/bitmap.h"

namespace fixtures {

inline uint8_t patternByte(int x, int y, int c) { return uint8_t((x * 37 + y * 101 + c * 59 + x * y * 13) & 0xFF); }

// Every byte of every pixel set from its position (bilevel: pseudo-random bits).
inline BitmapRecord patterned(uint16_t type, int32_t w, int32_t h, int align = 4) {
    BitmapRecord bm;
    bitmapAllocate(&bm, type, align, w, h);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = bitmapRow(&bm, y);
        if (type == kPixBilevel) {
            for (int32_t x = 0; x < w; ++x) bitRowPut(row, x, (patternByte(x, y, 0) >> 3) & 1);
        } else {
            for (int32_t x = 0; x < w; ++x)
                for (int c = 0; c < bm.bytesPerPixel; ++c) row[x * bm.bytesPerPixel + c] = patternByte(x, y, c);
        }
    }
    return bm;
}

inline BitmapRecord filledGrey(int32_t w, int32_t h, uint8_t v) {
    BitmapRecord bm;
    bitmapAllocate(&bm, kPixGrey, 4, w, h);
    for (int32_t y = 0; y < h; ++y) std::memset(bitmapRow(&bm, y), v, size_t(w));
    return bm;
}

// Pixel bytes (bilevel: the bit) at (x, y) compared with another bitmap's.
inline bool samePixel(const BitmapRecord& a, int32_t ax, int32_t ay, const BitmapRecord& b, int32_t bx, int32_t by) {
    if (a.pixelType == kPixBilevel) return bitRowGet(bitmapRow(&a, ay), ax) == bitRowGet(bitmapRow(&b, by), bx);
    return std::memcmp(bitmapRow(&a, ay) + int64_t(ax) * a.bytesPerPixel, bitmapRow(&b, by) + int64_t(bx) * b.bytesPerPixel,
                       a.bytesPerPixel) == 0;
}

inline bool samePixels(const BitmapRecord& a, const BitmapRecord& b) {
    if (a.width != b.width || a.height != b.height || a.pixelType != b.pixelType) return false;
    for (int32_t y = 0; y < a.height; ++y)
        for (int32_t x = 0; x < a.width; ++x)
            if (!samePixel(a, x, y, b, x, y)) return false;
    return true;
}

}  // namespace fixtures
