#pragma once
// Small bitmaps for the tone and colour tests.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/bitmap.h"

// A record that frees itself; starts zeroed, as operations expect of dst.
struct OwnedBitmap {
    BitmapRecord bm;
    OwnedBitmap() { std::memset(&bm, 0, sizeof bm); }
    ~OwnedBitmap() { bitmapFree(&bm); }
    OwnedBitmap(const OwnedBitmap&) = delete;
    OwnedBitmap& operator=(const OwnedBitmap&) = delete;
    BitmapRecord* operator->() { return &bm; }
    BitmapRecord* get() { return &bm; }
};

// Deterministic bytes so that every channel value shows up somewhere.
inline void fillPattern(BitmapRecord* bm, uint32_t seed = 1) {
    uint32_t s = seed * 2654435761u + 12345u;
    for (int32_t y = 0; y < bm->height; ++y) {
        uint8_t* row = bitmapRow(bm, y);
        for (int32_t i = 0; i < bm->bytesPerLine; ++i) {
            s = s * 1664525u + 1013904223u;
            row[i] = uint8_t(s >> 24);
        }
    }
    if (bm->palette)
        for (int i = 0; i < 768; ++i) {
            s = s * 1664525u + 1013904223u;
            bm->palette[i] = uint8_t(s >> 24);
        }
}

inline bool makeBitmap(OwnedBitmap& b, uint16_t type, int32_t w, int32_t h, uint32_t seed = 1) {
    if (bitmapAllocate(b.get(), type, 4, w, h) != kImageOk) return false;
    fillPattern(b.get(), seed);
    return true;
}

// Same pixel bytes (inside each row's used width), palette and colour count.
inline bool samePixels(const BitmapRecord* a, const BitmapRecord* b) {
    if (a->width != b->width || a->height != b->height || a->pixelType != b->pixelType ||
        a->colorsUsed != b->colorsUsed || a->bytesPerPixel != b->bytesPerPixel)
        return false;
    const int64_t used = a->pixelType == kPixBilevel ? (a->width + 7) / 8 : int64_t(a->width) * a->bytesPerPixel;
    for (int32_t y = 0; y < a->height; ++y)
        if (std::memcmp(bitmapRow(a, y), bitmapRow(b, y), size_t(used))) return false;
    if ((a->palette == nullptr) != (b->palette == nullptr)) return false;
    return !a->palette || std::memcmp(a->palette, b->palette, 768) == 0;
}

inline uint8_t* pixelAt(const BitmapRecord* bm, int32_t x, int32_t y) {
    return bitmapRow(bm, y) + int64_t(x) * bm->bytesPerPixel;
}

// Output of a command (through the shell: fixed test commands only), empty
// when it fails to start or exits non-zero.
inline bool runCapture(const std::string& command, std::string* out) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    char buf[4096];
    size_t n;
    out->clear();
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    return pclose(p) == 0;
}
