#include "lib/ops/transform.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

#include <sys/mman.h>
#include <unistd.h>

#include "lib/core/bytes.h"
#include "lib/ops/opcommon.h"

// ---- flips -----------------------------------------------------------------

// Bilevel flips build a new record: bits cannot be swapped through a pixel
// buffer the way bytes can.
static ImageResult flipBilevel(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, const ImageRect& r,
                               bool horizontal) {
    BitmapRecord out;
    if (bitmapAllocateLayout(&out, src, src->width, src->height) != kImageOk) return kImageNoMemory;
    if (rect) std::memcpy(out.pixels, src->pixels, size_t(int64_t(src->bytesPerLine) * src->height));
    bitmapCopyIndexAndAttributes(&out, src);
    for (int32_t row = r.y; row < r.y + r.height; ++row) {
        const uint8_t* s = bitmapRow(src, row);
        uint8_t* d = bitmapRow(&out, horizontal ? row : 2 * r.y + r.height - 1 - row);
        const int64_t mirror = 2 * int64_t(r.x) + r.width - 1;
        for (int32_t c = r.x; c < r.x + r.width; ++c) {
            if (horizontal)
                bitRowPut(d, mirror - c, bitRowGet(s, c));
            else
                bitRowPut(d, c, bitRowGet(s, c));
        }
    }
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

static void swapBytes(uint8_t* a, uint8_t* b, size_t n) {
    uint8_t tmp[4096];
    while (n) {
        const size_t k = n < sizeof tmp ? n : sizeof tmp;
        std::memcpy(tmp, a, k);
        std::memcpy(a, b, k);
        std::memcpy(b, tmp, k);
        a += k;
        b += k;
        n -= k;
    }
}

ImageResult transformFlipHorizontal(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect) {
    ImageRect r;
    if (bitmapClipRectangle(src, rect, &r) != kImageOk) return kImageBadParameter;
    if (src->pixelType == kPixBilevel) return flipBilevel(src, dst, rect, r, true);
    BitmapRecord* target;
    const ImageResult res = opBeginInPlace(src, dst, rect, &r, &target);
    if (res != kImageOk) return res;
    const int bpp = bitmapPixelBytes(target);
    const int64_t mirror = 2 * int64_t(r.x) + r.width - 1;
    opParallelRows<int32_t>(opWorthThreads(target), r.y, r.y + r.height, [&](int32_t row) {
        uint8_t* line = bitmapRow(target, row);
        for (int64_t c = r.x; c < r.x + r.width / 2; ++c) swapBytes(line + c * bpp, line + (mirror - c) * bpp, size_t(bpp));
    });
    return kImageOk;
}

ImageResult transformFlipVertical(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect) {
    ImageRect r;
    if (bitmapClipRectangle(src, rect, &r) != kImageOk) return kImageBadParameter;
    if (src->pixelType == kPixBilevel) return flipBilevel(src, dst, rect, r, false);
    BitmapRecord* target;
    const ImageResult res = opBeginInPlace(src, dst, rect, &r, &target);
    if (res != kImageOk) return res;
    const int bpp = bitmapPixelBytes(target);
    const size_t segment = size_t(r.width) * size_t(bpp);
    for (int32_t row = r.y; row < r.y + r.height / 2; ++row)
        swapBytes(bitmapRow(target, row) + int64_t(r.x) * bpp,
                  bitmapRow(target, 2 * r.y + r.height - 1 - row) + int64_t(r.x) * bpp, segment);
    return kImageOk;
}

// ---- right-angle turns ----------------------------------------------------

static int32_t wordCeil32(int32_t width) { return int32_t((int64_t(width) + 31) / 32); }

static uint32_t loadWord(const uint8_t* p) {
    return be32(p);
}
static void storeWord(uint8_t* p, uint32_t w) {
    p[0] = uint8_t(w >> 24);
    p[1] = uint8_t(w >> 16);
    p[2] = uint8_t(w >> 8);
    p[3] = uint8_t(w);
}

// Transposes a 32 x 32 bit block whose row i is word i with column 0 in the
// top bit; afterwards word j holds column j.
static void transpose32(uint32_t a[32]) {
    uint32_t m = 0x0000FFFFu;
    for (int j = 16; j != 0; j >>= 1, m ^= m << j) {
        for (int k = 0; k < 32; k = (k + j + 1) & ~j) {
            const uint32_t t = (a[k] ^ (a[k + j] >> j)) & m;
            a[k] ^= t;
            a[k + j] ^= t << j;
        }
    }
}

static uint32_t reverse32(uint32_t v) {
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}

static void swapResolution(BitmapRecord* bm) {
    const int32_t t = bm->xDpi;
    bm->xDpi = bm->yDpi;
    bm->yDpi = t;
}

// Quarter turn of a bilevel image with 32-bit padded rows, one 32 x 32 block
// at a time. Clockwise blocks are counted from the bottom source row so that
// each block lands on a whole result word.
static ImageResult rotateBilevelQuarter(BitmapRecord* src, BitmapRecord* dst, bool clockwise) {
    const int32_t W = src->width, H = src->height;
    BitmapRecord out;
    if (bitmapAllocateLayout(&out, src, H, W) != kImageOk) return kImageNoMemory;
    bitmapCopyIndexAndAttributes(&out, src);
    const int32_t colBlocks = wordCeil32(W), rowBlocks = wordCeil32(H);
    opParallelRows<int32_t>(opWorthThreads(src), 0, colBlocks, [&](int32_t n) {
        uint32_t block[32];
        for (int32_t m = 0; m < rowBlocks; ++m) {
            // Source rows r0..r0+31 (clockwise: counted up from the bottom).
            const int64_t r0 = clockwise ? int64_t(H) - 32 * (int64_t(m) + 1) : 32 * int64_t(m);
            for (int i = 0; i < 32; ++i) {
                const int64_t sr = r0 + i;
                block[i] = (sr >= 0 && sr < H) ? loadWord(bitmapRow(src, int32_t(sr)) + 4 * int64_t(n)) : 0;
            }
            transpose32(block);
            for (int j = 0; j < 32; ++j) {
                const int64_t sc = 32 * int64_t(n) + j;
                if (sc >= W) break;
                const int32_t outRow = clockwise ? int32_t(sc) : int32_t(W - 1 - sc);
                storeWord(bitmapRow(&out, outRow) + 4 * int64_t(m), clockwise ? reverse32(block[j]) : block[j]);
            }
        }
    });
    // Bits past the height in the last word of each row came from the
    // zero rows outside the source, so the padding stays clear.
    swapResolution(&out);
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

// ---- pixels moved by their size
//
// The turns move whole pixels of 1, 2, 3, 4, 6 or 8 bytes; each size gets its
// own loops, with copies of a size known when compiling (moves in registers,
// not a library call per pixel). Other sizes take the same loops with the
// size known only when running (B == 0).

template <int B>
inline void copyPixel(uint8_t* d, const uint8_t* s, int bpp) {
    if constexpr (B > 0)
        std::memcpy(d, s, B);
    else
        std::memcpy(d, s, size_t(bpp));
}

template <int B>
inline void swapPixel(uint8_t* a, uint8_t* b, int bpp) {
    if constexpr (B > 0) {
        uint8_t t[B];
        std::memcpy(t, a, B);
        std::memcpy(a, b, B);
        std::memcpy(b, t, B);
    } else {
        swapBytes(a, b, size_t(bpp));
    }
}

// Calls f with the pixel size as a constant (0 for a size without its own loops).
template <class F>
void withPixelSize(int bpp, F&& f) {
    switch (bpp) {
    case 1: f(std::integral_constant<int, 1>()); break;
    case 2: f(std::integral_constant<int, 2>()); break;
    case 3: f(std::integral_constant<int, 3>()); break;
    case 4: f(std::integral_constant<int, 4>()); break;
    case 6: f(std::integral_constant<int, 6>()); break;
    case 8: f(std::integral_constant<int, 8>()); break;
    default: f(std::integral_constant<int, 0>()); break;
    }
}

// Pixels of a row in reverse order (d and s apart).
template <int B>
void reversePixels(uint8_t* d, const uint8_t* s, int32_t width, int bpp) {
    const uint8_t* p = s + int64_t(width - 1) * bpp;
    for (int32_t x = 0; x < width; ++x, d += bpp, p -= bpp) copyPixel<B>(d, p, bpp);
}

// Result rows [y0, y1), columns [x0, x1) of a quarter turn of src into the
// rows at out (result row y0 first, stride apart): result (x, y) is source
// (y, H - 1 - x) clockwise, source (W - 1 - y, x) otherwise. Tiles of 16 x 16
// pixels keep the 16 source and 16 result rows they touch in the cache.
template <int B>
void turnTile(const BitmapRecord* src, bool clockwise, int32_t y0, int32_t y1, int32_t x0, int32_t x1, uint8_t* out,
              int64_t stride, int bpp) {
    constexpr int32_t kTile = 16;
    const int32_t W = src->width, H = src->height;
    for (int32_t xt = x0; xt < x1; xt += kTile) {
        const int32_t xe = x1 - xt < kTile ? x1 : xt + kTile;
        for (int32_t yt = y0; yt < y1; yt += kTile) {
            const int32_t n = y1 - yt < kTile ? y1 - yt : kTile;
            for (int32_t x = xt; x < xe; ++x) {
                const uint8_t* row = bitmapRow(src, clockwise ? H - 1 - x : x);
                uint8_t* d = out + (yt - y0) * stride + int64_t(x) * bpp;
                if (clockwise) {
                    const uint8_t* p = row + int64_t(yt) * bpp;
                    for (int32_t k = 0; k < n; ++k, p += bpp, d += stride) copyPixel<B>(d, p, bpp);
                } else {
                    const uint8_t* p = row + int64_t(W - 1 - yt) * bpp;
                    for (int32_t k = 0; k < n; ++k, p -= bpp, d += stride) copyPixel<B>(d, p, bpp);
                }
            }
        }
    }
}

void turnTileAnySize(const BitmapRecord* src, bool clockwise, int32_t y0, int32_t y1, int32_t x0, int32_t x1,
                     uint8_t* out, int64_t stride, int bpp) {
    withPixelSize(bpp, [&](auto size) { turnTile<decltype(size)::value>(src, clockwise, y0, y1, x0, x1, out, stride, bpp); });
}

static uint8_t reverse8(uint8_t v) { return uint8_t(reverse32(v) >> 24); }

// Half turn of a bilevel image whose width is a whole number of bytes.
static ImageResult rotateBilevelHalfTurn(BitmapRecord* src, BitmapRecord* dst) {
    const int32_t W = src->width, H = src->height, bytes = W / 8;
    BitmapRecord out;
    if (bitmapAllocateLayout(&out, src, W, H) != kImageOk) return kImageNoMemory;
    bitmapCopyIndexAndAttributes(&out, src);
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* s = bitmapRow(src, H - 1 - y);
        uint8_t* d = bitmapRow(&out, y);
        for (int32_t b = 0; b < bytes; ++b) d[b] = reverse8(s[bytes - 1 - b]);
    }
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

static ImageResult rotateHalfTurn(BitmapRecord* src, BitmapRecord* dst) {
    const int32_t W = src->width, H = src->height;
    BitmapRecord out;
    if (bitmapAllocateLayout(&out, src, W, H) != kImageOk) return kImageNoMemory;
    bitmapCopyIndexAndAttributes(&out, src);
    const int bpp = bitmapPixelBytes(src);
    opParallelRows<int32_t>(opWorthThreads(src), 0, H, [&](int32_t y) {
        const uint8_t* s = bitmapRow(src, H - 1 - y);
        uint8_t* d = bitmapRow(&out, y);
        if (src->pixelType == kPixBilevel) {
            for (int32_t x = 0; x < W; ++x) bitRowOr(d, x, bitRowGet(s, W - 1 - x));
        } else {
            withPixelSize(bpp, [&](auto size) { reversePixels<decltype(size)::value>(d, s, W, bpp); });
        }
    });
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

// Half turn of the source itself: row y swaps with row H - 1 - y, both read
// backwards, so no second picture is needed.
static void rotateHalfTurnInPlace(BitmapRecord* bm) {
    const int32_t W = bm->width, H = bm->height;
    const int bpp = bitmapPixelBytes(bm);
    const auto reverse = [&](uint8_t* row) {
        withPixelSize(bpp, [&](auto size) {
            constexpr int B = decltype(size)::value;
            for (int32_t a = 0, b = W - 1; a < b; ++a, --b)
                swapPixel<B>(row + int64_t(a) * bpp, row + int64_t(b) * bpp, bpp);
        });
    };
    opParallelRows<int32_t>(opWorthThreads(bm), 0, (H + 1) / 2, [&](int32_t y) {
        uint8_t* top = bitmapRow(bm, y);
        uint8_t* bottom = bitmapRow(bm, H - 1 - y);
        if (top != bottom) swapBytes(top, bottom, size_t(int64_t(W) * bpp));
        reverse(top);
        if (top != bottom) reverse(bottom);
    });
}

// Rows [firstRow, endRow) of a picture about to be freed are done with: the
// memory pages wholly inside them go back to the system (their neighbours
// may still be in use). Borrowed buffers are left alone.
static void releaseRows(BitmapRecord* bm, int32_t firstRow, int32_t endRow) {
    if (!bm->pixels || bm->pixelsBorrowed || firstRow >= endRow) return;
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
    const uintptr_t from = uintptr_t(bitmapRow(bm, firstRow)), to = uintptr_t(bitmapRow(bm, endRow));
    const uintptr_t a = (from + page - 1) / page * page, b = to / page * page;
    if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
}

// Quarter turn that replaces its source: source rows are taken in strips,
// and each strip's memory goes back to the system once it is turned, so the
// picture and its turned copy are never both whole.
static ImageResult rotateRightAngleReplacing(BitmapRecord* src, bool clockwise) {
    const int32_t W = src->width, H = src->height;
    BitmapRecord out;
    if (bitmapAllocateLayout(&out, src, H, W) != kImageOk) return kImageNoMemory;
    bitmapCopyIndexAndAttributes(&out, src);
    const int bpp = bitmapPixelBytes(src);
    constexpr int32_t kStrip = 64, kBand = 64;  // source rows per strip, result rows per task
    const int32_t bands = int32_t((int64_t(W) + kBand - 1) / kBand);
    for (int32_t r0 = 0; r0 < H; r0 += kStrip) {
        const int32_t r1 = H - r0 < kStrip ? H : r0 + kStrip;
        // The result columns of source rows r0 to r1 - 1.
        const int32_t x0 = clockwise ? H - r1 : r0, x1 = clockwise ? H - r0 : r1;
        opParallelRows<int32_t>(opWorthThreads(src), 0, bands, [&](int32_t band) {
            const int32_t y0 = band * kBand, y1 = W - y0 < kBand ? W : y0 + kBand;
            turnTileAnySize(src, clockwise, y0, y1, x0, x1, bitmapRow(&out, y0), out.bytesPerLine, bpp);
        });
        releaseRows(src, r0, r1);
    }
    swapResolution(&out);
    opCommitRebuilt(src, nullptr, &out);
    return kImageOk;
}

static ImageResult rotateRightAngle(BitmapRecord* src, BitmapRecord* dst, bool clockwise,
                                    RotateProgressCallback progress, void* user) {
    const int32_t W = src->width, H = src->height;
    BitmapRecord out;
    if (bitmapAllocateLayout(&out, src, H, W) != kImageOk) return kImageNoMemory;
    const uint8_t** rows = static_cast<const uint8_t**>(std::malloc(sizeof(uint8_t*) * size_t(H)));
    if (!rows) {
        bitmapFree(&out);
        return kImageNoMemory;
    }
    bitmapCopyIndexAndAttributes(&out, src);
    for (int32_t y = 0; y < H; ++y) rows[y] = bitmapRow(src, y);
    const int bpp = bitmapPixelBytes(src);
    const bool bilevel = src->pixelType == kPixBilevel;
    // Per call, so a stop in one rotation never halts another one.
    std::atomic<int> keepGoing{1};
    std::mutex progressMutex;  // the callback is called by one thread at a time
    // Result rows in blocks, each made in tiles across the source; row by row
    // with a progress callback, whose stop leaves every later row unmade.
    const int32_t kBlock = progress ? 1 : 32;
    opParallelRows<int32_t>(opWorthThreads(src), 0, (W + kBlock - 1) / kBlock, [&](int32_t block) {
        if (!keepGoing.load(std::memory_order_relaxed)) return;
        const int32_t y0 = block * kBlock, y1 = W - y0 < kBlock ? W : y0 + kBlock;
        if (bilevel) {
            for (int32_t y = y0; y < y1; ++y) {
                // Result row y is source column y (clockwise) or W - 1 - y.
                const int32_t sc = clockwise ? y : W - 1 - y;
                uint8_t* d = bitmapRow(&out, y);
                for (int32_t x = 0; x < H; ++x) bitRowPut(d, x, bitRowGet(rows[clockwise ? H - 1 - x : x], sc));
            }
        } else {
            turnTileAnySize(src, clockwise, y0, y1, 0, H, bitmapRow(&out, y0), out.bytesPerLine, bpp);
        }
        if (progress) {
            std::lock_guard<std::mutex> lock(progressMutex);
            for (int32_t y = y0; y < y1; ++y)
                if (progress(clockwise ? y : W - 1 - y, W, user)) keepGoing.store(0, std::memory_order_relaxed);
        }
    });
    std::free(rows);
    swapResolution(&out);
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

// ---- free angle ------------------------------------------------------------

void quadScanlineSpan(double y, const QuadPoint corners[4], double* xmin, double* xmax) {
    const double Y = y + 0.5;
    static const int edges[4][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 3}};
    double found[2];
    int count = 0;
    for (int e = 0; e < 4 && count < 2; ++e) {
        const QuadPoint& a = corners[edges[e][0]];
        const QuadPoint& b = corners[edges[e][1]];
        if (a.y == b.y) continue;
        if ((a.y >= Y && b.y < Y) || (b.y >= Y && a.y < Y))
            found[count++] = a.x == b.x ? a.x : a.x + (Y - a.y) * (a.x - b.x) / (a.y - b.y);
    }
    if (count == 2) {
        *xmin = found[0] < found[1] ? found[0] : found[1];
        *xmax = found[0] < found[1] ? found[1] : found[0];
    } else if (count == 1) {
        *xmin = *xmax = found[0];
    } else {
        *xmin = 0;
        *xmax = -1;
    }
}

// The background as one whole pixel. Deep pixels widen each given byte to a
// 16-bit sample, since callers hand over four bytes at most.
static void backgroundPixel(const BitmapRecord* bm, const uint8_t* colour, uint8_t* pixel, int bpp) {
    std::memset(pixel, 0, size_t(bpp));
    if (bm->bitsPerComponent > 8) {
        for (int c = 0; c < 4 && 2 * c + 1 < bpp; ++c) {
            const uint16_t v = uint16_t(colour[c] * 257);
            std::memcpy(pixel + 2 * c, &v, 2);
        }
    } else {
        std::memcpy(pixel, colour, size_t(bpp < 4 ? bpp : 4));
    }
}

static ImageResult rotateAnyAngle(BitmapRecord* src, BitmapRecord* dst, double angle, const uint8_t* background) {
    const double W = src->width, H = src->height;
    const double rad = angle * 3.14159265358979323846 / 180.0;
    const double c = std::cos(rad), s = std::sin(rad);
    const double ex = W / 2 * (1 - c) + H / 2 * s, ey = H / 2 * (1 - c) - W / 2 * s;
    QuadPoint q[4] = {{0, 0}, {W - 1, 0}, {W - 1, H - 1}, {0, H - 1}};
    double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
    for (QuadPoint& p : q) {
        const QuadPoint m{p.x * c - p.y * s + ex, p.x * s + p.y * c + ey};
        p = m;
        minX = m.x < minX ? m.x : minX;
        maxX = m.x > maxX ? m.x : maxX;
        minY = m.y < minY ? m.y : minY;
        maxY = m.y > maxY ? m.y : maxY;
    }
    const int64_t cw = int64_t(maxX - minX + 0.5) + 1, ch = int64_t(maxY - minY + 0.5) + 1;
    if (cw > INT32_MAX || ch > INT32_MAX) return kImageNoMemory;
    BitmapRecord out;
    if (bitmapAllocateLayout(&out, src, int32_t(cw), int32_t(ch)) != kImageOk) return kImageNoMemory;
    const bool bilevel = src->pixelType == kPixBilevel;
    const int bpp = bitmapPixelBytes(src);
    if (background) {
        if (bpp == 1) {
            std::memset(out.pixels, background[0], size_t(int64_t(out.bytesPerLine) * out.height));
        } else {
            uint8_t pixel[64];
            backgroundPixel(src, background, pixel, bpp > 64 ? 64 : bpp);
            opParallelRows<int32_t>(opWorthThreads(&out), 0, out.height, [&](int32_t y) {
                uint8_t* d = bitmapRow(&out, y);
                for (int32_t x = 0; x < out.width; ++x) std::memcpy(d + int64_t(x) * bpp, pixel, size_t(bpp));
            });
        }
    }
    bitmapCopyIndexAndAttributes(&out, src);
    const bool putBits = background && background[0] != 0;
    // Inverse turn: canvas point back to its source pixel.
    const double ix = W / 2 * (1 - c) - H / 2 * s, iy = H / 2 * (1 - c) + W / 2 * s;
    // Canvas rows are independent: each is written by one thread.
    opParallelRows<int64_t>(opWorthThreads(src), 0, ch, [&](int64_t k) {
        const double F = minY + 0.5 + double(k);
        if (F > maxY - 0.5) return;
        double x0, x1;
        quadScanlineSpan(F, q, &x0, &x1);
        uint8_t* d = bitmapRow(&out, int32_t(k));
        for (double J = x0; J <= x1; J += 1.0) {
            const double fx = J * c + F * s + ix + 0.5, fy = -J * s + F * c + iy + 0.5;
            if (!(fx >= 0 && fx < W && fy >= 0 && fy < H)) continue;  // rounding at the outline
            const int32_t sx = int32_t(fx), sy = int32_t(fy);
            const double col = J - minX;
            if (!(col >= 0 && col < double(cw))) continue;
            const int32_t dx = int32_t(col);
            const uint8_t* srow = bitmapRow(src, sy);
            if (bilevel) {
                if (putBits)
                    bitRowPut(d, dx, bitRowGet(srow, sx));
                else
                    bitRowOr(d, dx, bitRowGet(srow, sx));
            } else if (bpp == 3) {
                std::memcpy(d + int64_t(dx) * 3, srow + int64_t(sx) * 3, 3);
            } else if (bpp == 4) {
                std::memcpy(d + int64_t(dx) * 4, srow + int64_t(sx) * 4, 4);
            } else {
                std::memcpy(d + int64_t(dx) * bpp, srow + int64_t(sx) * bpp, size_t(bpp));
            }
        }
    });
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

// ---- dispatch --------------------------------------------------------------

ImageResult transformRotate(BitmapRecord* src, BitmapRecord* dst, int32_t angle, const uint8_t* background,
                            RotateProgressCallback progress, void* user) {
    // Rows stored upside down mirror the sense of a quarter turn.
    if (src->flags & kBitmapBottomUp) {
        if (angle == 90 || angle == -270)
            angle = -90;
        else if (angle == -90 || angle == 270)
            angle = 90;
    }
    if (angle % 360 == 0) return dst ? bitmapDuplicate(src, dst) : ImageResult(kImageOk);
    if (src->pixelType == kPixBilevel && src->bytesPerLine == 4 * wordCeil32(src->width) && src->rowAlignment == 4) {
        if (angle == 90 || angle == -270) return rotateBilevelQuarter(src, dst, true);
        if (angle == -90 || angle == 270) return rotateBilevelQuarter(src, dst, false);
        if (angle == 180 || angle == -180)
            return src->width % 16 == 0 ? rotateBilevelHalfTurn(src, dst) : rotateHalfTurn(src, dst);
        return rotateAnyAngle(src, dst, angle, background);
    }
    // Turning a picture in place of itself needs no second whole picture; a
    // progress stop keeps the row-by-row path, whose unstarted rows stay zero.
    const bool replacing = !dst && src->pixelType != kPixBilevel;
    const bool quarter = angle == 90 || angle == -270 || angle == -90 || angle == 270;
    if (replacing && quarter && !progress) return rotateRightAngleReplacing(src, angle == 90 || angle == -270);
    if (replacing && (angle == 180 || angle == -180)) {
        rotateHalfTurnInPlace(src);
        return kImageOk;
    }
    if (angle == 90 || angle == -270) return rotateRightAngle(src, dst, true, progress, user);
    if (angle == -90 || angle == 270) return rotateRightAngle(src, dst, false, progress, user);
    if (angle == 180 || angle == -180) return rotateHalfTurn(src, dst);
    return rotateAnyAngle(src, dst, angle, background);
}

// ---- turned rows made as they are asked for -------------------------------

struct TurnedRows {
    const BitmapRecord* src;
    BitmapRecord layout;     // the turned record's geometry; no pointers of its own
    TurnKind kind;           // after the bottom-up exchange of quarter turns
    uint8_t* strip;          // kStripRows turned rows of a quarter turn
    int32_t stripFirst;      // the first of them, -1 before any
};

namespace {

constexpr int32_t kStripRows = 256;  // result rows turned together
constexpr int32_t kStripBand = 256; // source rows per task; whole bytes of a bilevel result row

// The record the whole turn builds: bitmapAllocateLayout's fields, then the
// index and attributes of the source.
bool rebuiltLayout(const BitmapRecord* src, int32_t width, int32_t height, BitmapRecord* out) {
    const int align = src->rowAlignment < 1 ? 1 : src->rowAlignment;
    int64_t row;
    if (src->pixelType == kPixBilevel) {
        row = bitmapRowBytes(kPixBilevel, width, align);
    } else {
        row = int64_t(width) * bitmapPixelBytes(src);
        row = (row + align - 1) / align * align;
    }
    if (row <= 0 || row > INT32_MAX) return false;
    *out = BitmapRecord{};
    out->width = width;
    out->height = height;
    out->bytesPerLine = int32_t(row);
    out->pixelType = src->pixelType;
    out->rowAlignment = uint8_t(align);
    out->bytesPerPixel = uint16_t(bitmapPixelBytes(src));
    out->components = src->components ? src->components : uint16_t(bitmapTypeBytes(src->pixelType));
    out->bitsPerComponent = src->bitsPerComponent ? src->bitsPerComponent
                                                  : uint16_t(src->pixelType == kPixBilevel ? 1 : 8);
    out->colorsUsed = src->colorsUsed;
    out->transparentIndex = src->transparentIndex;
    out->flags = src->flags;
    return true;
}

// The palette, comment and metadata of the turned record as copies of the
// source's; a rebuilt palette record gets a blank palette where it had none.
bool copyPointers(const BitmapRecord* src, bool rebuilt, BitmapRecord* out) {
    out->palette = nullptr;
    out->comment = nullptr;
    out->metadata = nullptr;
    if (src->palette) {
        out->palette = static_cast<uint8_t*>(std::malloc(kPaletteBytes));
        if (out->palette) std::memcpy(out->palette, src->palette, kPaletteBytes);
    } else if (rebuilt) {
        out->palette = bitmapAllocatePalette(src->pixelType);
    }
    if (!out->palette && (src->palette || (rebuilt && (src->pixelType & kPixPalette)))) return false;
    bitmapCopyAttributes(out, src);
    return !src->comment || out->comment;
}

// Result rows [first, first + count) of a quarter turn into `strip`: result
// (x, y) is source (y, H - 1 - x) clockwise, source (W - 1 - y, x) otherwise.
void turnStrip(const BitmapRecord* src, const BitmapRecord* layout, bool clockwise, int32_t first, int32_t count,
               uint8_t* strip) {
    const int32_t W = src->width, H = src->height;
    const int64_t stride = layout->bytesPerLine;
    const int bpp = bitmapPixelBytes(src);
    const bool bilevel = src->pixelType == kPixBilevel;
    if (bilevel) std::memset(strip, 0, size_t(stride * count));
    const int32_t bands = int32_t((int64_t(H) + kStripBand - 1) / kStripBand);
    // Each task writes its own span of result columns, whole bytes for bits.
    opParallelRows<int32_t>(opWorthThreads(src), 0, bands, [&](int32_t band) {
        const int32_t x0 = band * kStripBand, x1 = H - x0 < kStripBand ? H : x0 + kStripBand;
        if (!bilevel) {
            turnTileAnySize(src, clockwise, first, first + count, x0, x1, strip, stride, bpp);
            return;
        }
        for (int32_t x = x0; x < x1; ++x) {
            const uint8_t* s = bitmapRow(src, clockwise ? H - 1 - x : x);
            for (int32_t k = 0; k < count; ++k) {
                const int32_t y = first + k, sc = clockwise ? y : W - 1 - y;
                bitRowOr(strip + stride * k, x, bitRowGet(s, sc));
            }
        }
    });
}

// Stored row y of a half turn or a mirror, read straight from its source row.
void turnRow(const BitmapRecord* src, TurnKind kind, int32_t y, uint8_t* d, int64_t stride) {
    const int32_t W = src->width, H = src->height;
    const bool reverse = kind != kTurnMirrorTopBottom;
    const uint8_t* s = bitmapRow(src, kind == kTurnMirrorLeftRight ? y : H - 1 - y);
    if (src->pixelType == kPixBilevel) {
        std::memset(d, 0, size_t(stride));
        for (int32_t x = 0; x < W; ++x) bitRowOr(d, x, bitRowGet(s, reverse ? W - 1 - x : x));
        return;
    }
    const int bpp = bitmapPixelBytes(src);
    if (!reverse) {
        std::memcpy(d, s, size_t(int64_t(W) * bpp));
    } else {
        withPixelSize(bpp, [&](auto size) { reversePixels<decltype(size)::value>(d, s, W, bpp); });
    }
}

}  // namespace

TurnedRows* turnedRowsOpen(const BitmapRecord* src, TurnKind kind, BitmapRecord* layout) {
    *layout = BitmapRecord{};
    if (!src || !src->pixels || src->width <= 0 || src->height <= 0) return nullptr;
    TurnedRows* t = static_cast<TurnedRows*>(std::calloc(1, sizeof(TurnedRows)));
    if (!t) return nullptr;
    t->src = src;
    t->stripFirst = -1;
    // Rows stored upside down mirror the sense of a quarter turn.
    t->kind = kind;
    if (src->flags & kBitmapBottomUp) {
        if (kind == kTurnClockwise) t->kind = kTurnCounterClockwise;
        else if (kind == kTurnCounterClockwise) t->kind = kTurnClockwise;
    }
    const bool quarter = t->kind == kTurnClockwise || t->kind == kTurnCounterClockwise;
    // Bilevel pictures and quarter turns make a new record; the rest turn
    // in place of the source and keep its record.
    const bool rebuilt = quarter || src->pixelType == kPixBilevel;
    bool ok = true;
    if (rebuilt) {
        ok = rebuiltLayout(src, quarter ? src->height : src->width, quarter ? src->width : src->height, &t->layout);
    } else {
        t->layout = *src;
        t->layout.pixelsBorrowed = 0;
    }
    t->layout.pixels = nullptr;
    t->layout.palette = nullptr;
    t->layout.comment = nullptr;
    t->layout.metadata = nullptr;
    if (ok && quarter) {
        // Zeroed once: the padding past each row's pixels stays zero, as in a new picture.
        t->strip = static_cast<uint8_t*>(std::calloc(size_t(t->layout.bytesPerLine), kStripRows));
        ok = t->strip != nullptr;
    }
    if (ok) {
        *layout = t->layout;
        ok = copyPointers(src, rebuilt, layout);
        if (quarter) swapResolution(layout);
    }
    if (!ok) {
        bitmapFree(layout);
        *layout = BitmapRecord{};
        turnedRowsClose(t);
        return nullptr;
    }
    return t;
}

ImageResult turnedRowsFill(uint8_t* rows, int32_t index, int32_t count, void* turned) {
    TurnedRows* t = static_cast<TurnedRows*>(turned);
    if (!t || !rows || index < 0 || count < 0 || count > t->layout.height - index) return kImageBadParameter;
    const int64_t stride = t->layout.bytesPerLine;
    const bool quarter = t->kind == kTurnClockwise || t->kind == kTurnCounterClockwise;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t y = index + k;
        uint8_t* d = rows + stride * k;
        if (!quarter) {
            turnRow(t->src, t->kind, y, d, stride);
            continue;
        }
        if (t->stripFirst < 0 || y < t->stripFirst || y >= t->stripFirst + kStripRows) {
            t->stripFirst = y / kStripRows * kStripRows;
            const int32_t n = t->layout.height - t->stripFirst < kStripRows ? t->layout.height - t->stripFirst : kStripRows;
            turnStrip(t->src, &t->layout, t->kind == kTurnClockwise, t->stripFirst, n, t->strip);
        }
        std::memcpy(d, t->strip + stride * (y - t->stripFirst), size_t(stride));
    }
    return kImageOk;
}

void turnedRowsClose(TurnedRows* t) {
    if (!t) return;
    std::free(t->strip);
    std::free(t);
}
