#pragma once
// What every image operation shares: the src/dst/rect calling shape, channel
// offsets, luminance and a few small routines.
#include <cstdint>

#include "lib/core/bitmap.h"

struct ChannelOffsets {
    int red, green, blue, alpha;  // alpha -1 when the type has none
};

void pixelChannelOffsets(const BitmapRecord* bm, int* red, int* green, int* blue, int* alpha);
ChannelOffsets channelOffsetsFor(uint16_t pixelType);

inline int luminance(int r, int g, int b) { return (77 * r + 150 * g + 29 * b) >> 8; }

// Grey level ramp: value v of an N-level grey image stands for v*255/(N-1).
inline int greyLevelValue(int v, int levels) { return levels >= 2 && levels < 256 ? v * 255 / (levels - 1) : v; }

void bitmapFillRowSpan(BitmapRecord* bm, int32_t x0, int32_t y, int32_t x1, const uint8_t* value);
void bitmapFillDisc(BitmapRecord* bm, int32_t cx, int32_t cy, int32_t radius, const uint8_t* value);
int compareBytesAscending(const void* a, const void* b);

// Copies src's 1028-byte palette block into dst (allocating it when dst has
// none); nothing when src has no block. 1 when the allocation fails.
ImageResult bitmapCopyPaletteBlock(BitmapRecord* dst, const BitmapRecord* src);

// Full copy of src (pixels, palette, colours, attributes) into an empty dst.
ImageResult bitmapDuplicate(const BitmapRecord* src, BitmapRecord* dst);

// The "work in place" scheme: clips the rectangle (16 when empty) and, when
// dst is given, makes it a full copy of src. *target is the record to change.
ImageResult opBeginInPlace(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, ImageRect* clipped,
                           BitmapRecord** target);

// The "rebuild" scheme's last step: moves the finished record into dst, or
// frees src and moves it into src's place.
void opCommitRebuilt(BitmapRecord* src, BitmapRecord* dst, BitmapRecord* built);

// OpenMP row loop with the shared schedule (static, one row per chunk).
#define OP_PARALLEL_ROWS _Pragma("omp parallel for schedule(static, 1)")
