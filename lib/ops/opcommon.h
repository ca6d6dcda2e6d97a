#pragma once
// What every image operation shares: the src/dst/rect calling shape, channel
// offsets, luminance and a few small routines.
#include <cstdint>
#include <cstdlib>

#include "lib/core/bitmap.h"
#include "lib/core/checked.h"
#include "lib/core/resize.h"
#include "lib/core/threads.h"

struct ChannelOffsets {
    int red, green, blue, alpha;  // alpha -1 when the type has none
};

void pixelChannelOffsets(const BitmapRecord* bm, int* red, int* green, int* blue, int* alpha);
ChannelOffsets channelOffsetsFor(uint16_t pixelType);

inline int luminance(int r, int g, int b) { return (77 * r + 150 * g + 29 * b) >> 8; }

// Straight-alpha "over": a top colour of coverage a (0..255) laid on a base
// pixel of alpha baseAlpha. Colours are not premultiplied, so each result
// channel is the coverage-weighted mean of the two, divided by the result's
// alpha; a wholly transparent result keeps the base colour.
struct OverWeights {
    int32_t top, base, sum;  // sum = result alpha x 255
};
inline OverWeights overWeights(int a, int baseAlpha) {
    return {a * 255, baseAlpha * (255 - a), a * 255 + baseAlpha * (255 - a)};
}
inline uint8_t overChannel(const OverWeights& w, int top, int base) {
    return w.sum ? uint8_t((top * w.top + base * w.base + w.sum / 2) / w.sum) : uint8_t(base);
}
inline uint8_t overAlpha(const OverWeights& w) { return uint8_t((w.sum + 127) / 255); }

// Grey level ramp: value v of an N-level grey image stands for v*255/(N-1).
inline int greyLevelValue(int v, int levels) { return levels >= 2 && levels < 256 ? v * 255 / (levels - 1) : v; }

void bitmapFillRowSpan(BitmapRecord* bm, int32_t x0, int32_t y, int32_t x1, const uint8_t* value);
void bitmapFillDisc(BitmapRecord* bm, int32_t cx, int32_t cy, int32_t radius, const uint8_t* value);
int compareBytesAscending(const void* a, const void* b);

// Full copy of src (pixels, palette, colours, attributes) into an empty dst;
// the same as the library's bitmapCopy.
inline ImageResult bitmapDuplicate(const BitmapRecord* src, BitmapRecord* dst) { return bitmapCopy(src, dst); }

// The result of an operation whose settings change nothing: the picture as
// it is, of any kind and depth (a copy in dst when given).
inline ImageResult opUnchanged(const BitmapRecord* src, BitmapRecord* dst) {
    return dst ? bitmapCopy(src, dst) : ImageResult(kImageOk);
}

// Copies colours used, transparent index, the palette bytes (into a block
// bitmapAllocateLayout made) and the attributes of src.
void bitmapCopyIndexAndAttributes(BitmapRecord* out, const BitmapRecord* src);

// out(x, y) = table[src(x, y)] for one-byte pixels of two same-sized records.
void bitmapMapBytes(const BitmapRecord* src, BitmapRecord* out, const uint8_t table[256]);

// The "work in place" scheme: clips the rectangle (kImageBadParameter when
// empty) and, when
// dst is given, makes it a full copy of src. *target is the record to change.
ImageResult opBeginInPlace(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, ImageRect* clipped,
                           BitmapRecord** target);

// The "rebuild" scheme's first step for operations that keep the layout:
// clips the rectangle (kImageBadParameter when empty) and makes *out a record
// of src's layout with its colours used and palette, no transparent index,
// and src's pixels outside the rectangle.
ImageResult opBeginRebuilt(const BitmapRecord* src, const ImageRect* rect, ImageRect* clipped, BitmapRecord* out);
// Its last step: src's attributes onto out, then opCommitRebuilt.
void opFinishRebuilt(BitmapRecord* src, BitmapRecord* dst, BitmapRecord* out);

// The "rebuild" scheme's last step: moves the finished record into dst, or
// frees src and moves it into src's place.
void opCommitRebuilt(BitmapRecord* src, BitmapRecord* dst, BitmapRecord* built);

// Row loop on the library's threads: rows begin..end-1 are dealt one at a time
// in turn (row begin + k to part k % parts). On the calling thread alone when
// worthThreads is false: small images cost more to hand out than to process.
template <typename Int, class Body>
void opParallelRows(bool worthThreads, Int begin, Int end, Body&& body) {
    const int64_t n = int64_t(end) - int64_t(begin);
    if (n <= 0) return;
    int parts = worthThreads ? libraryMaxThreads() : 1;
    if (parts > n) parts = int(n);
    libraryParallel(parts, [&](int part) {
        for (Int y = Int(begin + part); y < end; y += Int(parts)) body(y);
    });
}
inline bool opWorthThreads(const BitmapRecord* bm) { return int64_t(bm->width) * bm->height >= 65536; }

// A generator owned by one call: batches on many cores neither share nor
// race on it, and a seed replays the same pattern. Draws 15-bit values.
struct CallRandom {
    uint32_t state;
    int next() {
        state = state * 1103515245u + 12345u;
        return int((state >> 16) & 0x7FFF);
    }
};

// The current time in whole seconds: the random effects called twice within
// one second draw the same pattern.
uint32_t clockSeed();

// A zeroed scratch table freed on scope exit; get() is null when it could not
// be had.
template <typename T>
class ScratchArray {
public:
    explicit ScratchArray(uint64_t count) : p_(static_cast<T*>(checkedCalloc(count * sizeof(T)))) {}
    ~ScratchArray() { std::free(p_); }
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;
    T* get() const { return p_; }
    T& operator[](int64_t i) const { return p_[i]; }

private:
    T* p_;
};

// The result record of a window filter: same type, size and depth, all of
// src's pixels when r is not the whole image, colours and palette copied, no
// transparent index. Attributes are left to the caller's success path.
ImageResult filterPrepareResult(const BitmapRecord* src, const ImageRect& r, BitmapRecord* result);
