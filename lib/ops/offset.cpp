/*
 * Shifts a picture by building a second bitmap filled with one colour, then pulling each output
 * pixel from the source position that the offset maps it to. Rows and columns go through the same
 * coordinate mapping, and the source is only read until the finished bitmap is committed at the
 * end.
 */
#include "lib/ops/offset.h"

#include <cstring>

#include "lib/ops/canvas.h"
#include "lib/ops/opcommon.h"

namespace {

// Source coordinate of output coordinate v moved by d in a length of n, or
// -1 when the method leaves it to the fill colour.
int32_t sourceOf(int32_t v, int32_t d, int32_t n, int32_t method) {
    // Widened before subtracting, so a large offset cannot overflow 32 bits.
    int64_t s = int64_t(v) - d;
    if (s >= 0 && s < n) return int32_t(s);
    // The remainder of a negative s is negative, hence the added n: v = 0, d = 3, n = 10 gives -3,
    // then 7.
    if (method == kOffsetWrap) return int32_t(((s % n) + n) % n);
    if (method == kOffsetRepeatEdges) return s < 0 ? 0 : n - 1;
    return -1;
}

}  // namespace

ImageResult transformOffset(BitmapRecord* src, BitmapRecord* dst, int32_t dx, int32_t dy, const uint8_t* fill,
                            int32_t method) {
    if (!src || !src->pixels || src->width < 1 || src->height < 1) return kImageBadParameter;
    const int32_t W = src->width, H = src->height;
    if (method != kOffsetRepeatEdges && method != kOffsetWrap) method = kOffsetColour;
    // Clamping also applies when wrapping: width 100 and dx 250 become a shift of 100, which lands
    // every column back on itself, not a shift of 50.
    dx = dx < -W ? -W : (dx > W ? W : dx);
    dy = dy < -H ? -H : (dy > H ? H : dy);

    BitmapRecord out;
    if (bitmapAllocateLayout(&out, src, W, H) != kImageOk) return kImageNoMemory;
    bitmapCopyIndexAndAttributes(&out, src);
    out.transparentIndex = -1;
    static const uint8_t kBlack[4] = {0, 0, 0, 0};
    const ImageResult filled = bitmapFillRect(&out, nullptr, nullptr, fill ? fill : kBlack);
    if (filled != kImageOk) {
        bitmapFree(&out);
        return filled;
    }
    const bool bits = src->pixelType == kPixBilevel, bottomUp = (src->flags & kBitmapBottomUp) != 0;
    const int bpp = bitmapPixelBytes(src);
    const int alpha = bitmapIsDeep(src) ? -1 : pixelTypeAlphaByte(src->pixelType);
    opParallelRows<int32_t>(opWorthThreads(src), 0, H, [&](int32_t y) {  // y counts from the top of the picture
        const int32_t sy = sourceOf(y, dy, H, method);
        // Only the colour method yields -1; the row then keeps the fill laid down before the loop.
        if (sy < 0) return;
        const bool rowOutside = int64_t(y) - dy < 0 || int64_t(y) - dy >= H;
        const uint8_t* s = bitmapRow(src, bottomUp ? H - 1 - sy : sy);
        uint8_t* d = bitmapRow(&out, bottomUp ? H - 1 - y : y);
        for (int32_t x = 0; x < W; ++x) {
            const int32_t sx = sourceOf(x, dx, W, method);
            if (sx < 0) continue;
            if (bits) {
                // Bilevel pixels share bytes, so they are moved bit by bit instead of with memcpy.
                bitRowPut(d, x, bitRowGet(s, sx));
                continue;
            }
            uint8_t* p = d + int64_t(x) * bpp;
            std::memcpy(p, s + int64_t(sx) * bpp, size_t(bpp));
            // The repeated corner is drawn opaque.
            const bool colOutside = int64_t(x) - dx < 0 || int64_t(x) - dx >= W;
            if (method == kOffsetRepeatEdges && rowOutside && colOutside && alpha >= 0) p[alpha] = 255;
        }
    });
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}
