#pragma once
// The library's bitmap record, pixel type codes, rectangles and the small
// operations on them that every other module builds on.
#include <cstdint>

#include "lib/core/result.h"
#include "lib/core/metadata_types.h"

enum PixelType : uint16_t {
    kPixBilevel = 1,
    kPixGrey = 2,
    kPixPalette = 4,
    kPixRgb = 16,
    kPixRgba = 32,
    kPixBgr = 64,
    kPixAbgr = 128,
    kPixBgra = 256,
    kPixArgb = 512,
    kPixCmyk = 1024,
    kPixRgb16 = 2048,    // pipeline and capability layouts only
    kPixRgba16 = 4096,
    kPixRgb32 = 8192,
    kPixRgba32 = 16384,
    // Group masks: three 8-bit samples, four (alpha or CMYK), and either.
    kPixAny3 = kPixRgb | kPixBgr,
    kPixAny4 = kPixRgba | kPixAbgr | kPixBgra | kPixArgb | kPixCmyk,
    kPixTrueColor = kPixAny3 | kPixAny4,
};

enum BitmapFlags : int16_t {
    kBitmapMirrored = 0x1,
    kBitmapBottomUp = 0x10,
};

constexpr int kPaletteBytes = 1028;
// Palette planes inside the 1028-byte block.
constexpr int kPalRed = 0, kPalGreen = 256, kPalBlue = 512, kPalAlpha = 768, kPalAlphaValid = 1024;

struct BitmapRecord {
    int32_t width;
    int32_t height;
    int32_t bytesPerLine;
    uint16_t pixelType;
    uint16_t bytesPerPixel;
    uint16_t bitsPerComponent;
    uint16_t components;
    uint8_t pixelsBorrowed;  // the pixel buffer belongs to somebody else
    uint8_t rowAlignment;
    int16_t flags;
    int32_t xDpi, yDpi;
    int16_t colorsUsed;
    int16_t transparentIndex;
    uint8_t* palette;        // 1028 bytes or null
    uint8_t* pixels;
    MetadataBlock* metadata;
    char* comment;
};

struct ImageRect {
    int32_t x, y, width, height;
};

// Row size in bytes by the row rule (alignment below 1 counts as 1); -1 when
// it does not fit 32 bits.
int64_t bitmapRowBytes(uint16_t pixelType, int32_t width, int alignment);
// Bytes per pixel the allocators use for a type (group codes included).
int bitmapTypeBytes(uint16_t pixelType);

// A zeroed record with zeroed pixels (and a palette block for palette types).
// kImageNoMemory when the size is impossible, above the library's caps or
// cannot be allocated; the record is then zero.
ImageResult bitmapAllocate(BitmapRecord* bm, uint16_t pixelType, int alignment, int32_t width, int32_t height);
ImageResult bitmapAllocateDeep(BitmapRecord* bm, uint16_t pixelType, int alignment, int32_t width, int32_t height,
                               int bitsPerComponent);
ImageResult bitmapAllocateLike(BitmapRecord* bm, uint16_t pixelType, const BitmapRecord* source);
uint8_t* bitmapAllocatePalette(uint16_t pixelType);
void bitmapFree(BitmapRecord* bm);
void bitmapCopyAttributes(BitmapRecord* dst, const BitmapRecord* src);
ImageResult bitmapClipRectangle(const BitmapRecord* bm, const ImageRect* rect, ImageRect* out);
// allocatePixels: 0 none, 1 zeroed, 2 left unset (the caller writes every byte).
ImageResult bitmapInitForReader(BitmapRecord* bm, uint16_t pixelType, int32_t bytesPerLine, int32_t width,
                                int32_t height, int allocatePixels);
ImageResult bitmapBilevelToIndexed(BitmapRecord* bm);
void bitmapBinarizePixels(BitmapRecord* bm);
void bitmapBinarizeBytes(BitmapRecord* bm);

inline uint8_t* bitmapRow(const BitmapRecord* bm, int32_t y) {
    return bm->pixels + int64_t(y) * bm->bytesPerLine;
}

inline int bitRowGet(const uint8_t* row, int64_t n) { return (row[n >> 3] >> (7 - (n & 7))) & 1; }
inline void bitRowPut(uint8_t* row, int64_t n, int value) {
    const uint8_t mask = uint8_t(0x80 >> (n & 7));
    row[n >> 3] = value ? uint8_t(row[n >> 3] | mask) : uint8_t(row[n >> 3] & ~mask);
}
inline void bitRowOr(uint8_t* row, int64_t n, int value) {
    if (value) row[n >> 3] |= uint8_t(0x80 >> (n & 7));
}

// Components of more than 8 bits.
inline bool bitmapIsDeep(const BitmapRecord* bm) { return bm->bitsPerComponent > 8; }
// Byte that holds alpha in a four-byte pixel of the type, or -1 (CMYK's
// fourth byte is black).
inline int pixelTypeAlphaByte(uint16_t type) {
    return (type == kPixRgba || type == kPixBgra) ? 3 : ((type == kPixAbgr || type == kPixArgb) ? 0 : -1);
}

// Whether a palette picture has transparent entries: a transparent index or
// the palette's alpha plane.
inline bool bitmapPaletteHasAlpha(const BitmapRecord* bm) {
    return bm->pixelType == kPixPalette && bm->palette && (bm->transparentIndex >= 0 || bm->palette[kPalAlphaValid]);
}
// The alpha of palette entry i: its alpha plane's value, else 0 for the
// transparent index and 255 for the rest.
inline uint8_t bitmapPaletteEntryAlpha(const BitmapRecord* bm, int i) {
    if (bm->palette && bm->palette[kPalAlphaValid]) return bm->palette[kPalAlpha + i];
    return i == bm->transparentIndex ? 0 : 255;
}

// Bytes one pixel takes in bm, deep components included (1 for bilevel).
int bitmapPixelBytes(const BitmapRecord* bm);

// A zeroed record of the given size with model's pixel layout: type, row
// alignment, bytes per pixel, components and depth (so 16-bit pixels stay
// whole), plus a palette block when model has one; kImageNoMemory when it
// cannot be allocated.
ImageResult bitmapAllocateLayout(BitmapRecord* out, const BitmapRecord* model, int32_t width, int32_t height);

int paletteBitsForColors(int count);
