#include "lib/ops/stackblur.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/core/checked.h"
#include "lib/core/resize.h"
#include "lib/ops/convolve.h"
#include "lib/ops/opcommon.h"

namespace {

StackBlurTables buildTables() {
    StackBlurTables t{};
    for (int r = 0; r < 255; ++r) {
        // The smallest shift that puts 2^shr / (r + 1)^2 above 256; the
        // multiplier is rounded up so that a flat line keeps its value.
        const uint64_t d = uint64_t(r + 1) * uint64_t(r + 1);
        uint32_t s = 0;
        while ((uint64_t(1) << s) <= 256 * d) ++s;
        t.shr[r] = s;
        t.mul[r] = uint32_t(((uint64_t(1) << s) + d - 1) / d);
    }
    return t;
}

constexpr int kMaxRadius = 254;
constexpr int kMaxChannels = 4;

// Blurs one line of n values of nch channels in place. The stack holds 2r + 1
// slots of kMaxChannels values.
void blurLine(uint8_t* line, int32_t n, int64_t step, int nch, const int* ch, int r, uint32_t m, uint32_t s,
              uint32_t* stack) {
    const int div = 2 * r + 1;
    for (int c = 0; c < nch; ++c) {
        uint8_t* p = line + ch[c];
        uint32_t* slot = stack;  // one channel at a time keeps the loop simple
        const int32_t last = n - 1;
        // The first value stands for everything before the line, as the
        // last one does after it: seeding the left half with the values that
        // follow would centre the first r outputs to the right of their place.
        for (int i = 0; i <= r; ++i) slot[i] = p[0];
        for (int i = 1; i <= r; ++i) slot[r + i] = p[int64_t(i < last ? i : last) * step];
        uint32_t sum = 0, sumOut = 0, sumIn = 0;
        for (int i = 0; i <= r; ++i) {
            sum += uint32_t(i + 1) * slot[i];
            sumOut += slot[i];
        }
        for (int i = 1; i <= r; ++i) {
            sum += uint32_t(r + 1 - i) * slot[r + i];
            sumIn += slot[r + i];
        }
        int sp = r;
        int32_t xp = r < last ? r : last;
        uint8_t* out = p;
        const uint8_t* next = p + int64_t(xp) * step;
        for (int32_t x = 0; x < n; ++x) {
            *out = uint8_t((sum * m) >> s);
            out += step;
            sum -= sumOut;
            int t = sp + r + 1;
            if (t >= div) t -= div;
            sumOut -= slot[t];
            if (xp < last) {
                ++xp;
                next += step;
            }
            slot[t] = *next;
            sumIn += slot[t];
            sum += sumIn;
            if (++sp >= div) sp = 0;
            sumOut += slot[sp];
            sumIn -= slot[sp];
        }
    }
}

// The column pass over byte columns [c0, c1) of every row at once: all
// columns advance together, so the ring position is shared and the rows are
// read in storage order. Each column gets exactly what blurLine gives it.
void blurColumns(BitmapRecord* bm, int32_t c0, int32_t c1, int r, uint32_t m, uint32_t s, uint8_t* ring,
                 uint32_t* sums) {
    const int32_t len = c1 - c0, last = bm->height - 1;
    const int div = 2 * r + 1;
    uint32_t *sum = sums, *sumOut = sums + len, *sumIn = sums + 2 * len;
    for (int i = 0; i < div; ++i) {
        const int32_t row = i <= r ? 0 : std::min(i - r, last);
        std::memcpy(ring + int64_t(i) * len, bitmapRow(bm, row) + c0, size_t(len));
    }
    std::memset(sums, 0, sizeof(uint32_t) * 3 * size_t(len));
    for (int i = 0; i <= r; ++i) {
        const uint8_t* slot = ring + int64_t(i) * len;
        for (int32_t c = 0; c < len; ++c) {
            sum[c] += uint32_t(i + 1) * slot[c];
            sumOut[c] += slot[c];
        }
    }
    for (int i = 1; i <= r; ++i) {
        const uint8_t* slot = ring + int64_t(r + i) * len;
        for (int32_t c = 0; c < len; ++c) {
            sum[c] += uint32_t(r + 1 - i) * slot[c];
            sumIn[c] += slot[c];
        }
    }
    int sp = r;
    int32_t xp = std::min(r, last);
    for (int32_t y = 0; y <= last; ++y) {
        uint8_t* out = bitmapRow(bm, y) + c0;
        int t = sp + r + 1;
        if (t >= div) t -= div;
        if (xp < last) ++xp;
        const uint8_t* in = bitmapRow(bm, xp) + c0;
        uint8_t* slotT = ring + int64_t(t) * len;
        for (int32_t c = 0; c < len; ++c) {
            out[c] = uint8_t((sum[c] * m) >> s);
            sum[c] -= sumOut[c];
            sumOut[c] -= slotT[c];
            const uint8_t v = in[c];
            slotT[c] = v;
            sumIn[c] += v;
            sum[c] += sumIn[c];
        }
        if (++sp >= div) sp = 0;
        const uint8_t* slotS = ring + int64_t(sp) * len;
        for (int32_t c = 0; c < len; ++c) {
            sumOut[c] += slotS[c];
            sumIn[c] -= slotS[c];
        }
    }
}

ImageResult blurPasses(BitmapRecord* bm, int32_t radius, int nch, const int* ch) {
    // Packed bits and deep components have no byte per value to blur.
    if (bm->pixelType == kPixBilevel || bm->bitsPerComponent > 8) return kImageUnsupportedType;
    const int r = radius <= 0 ? 1 : (radius >= 255 ? kMaxRadius : radius);
    const StackBlurTables& t = stackBlurTables();
    const uint32_t m = t.mul[r], s = t.shr[r];
    const int bpp = bm->bytesPerPixel;
    const int32_t w = bm->width, h = bm->height;
    const int32_t rowBytes = w * bpp;
    // When every byte is a channel the column pass sweeps whole rows.
    const bool byteColumns = nch == bpp;
    // Lines are independent, so each may go to any thread.
    const int nt = int64_t(rowBytes) * h >= kFilterParallelMinBytes ? libraryMaxThreads() : 1;
    const int32_t chunk = ((rowBytes + nt - 1) / nt + 63) & ~63;
    auto columnsOf = [&](int tid, int32_t* c0, int32_t* c1) {
        *c0 = std::min(rowBytes, chunk * tid);
        *c1 = std::min(rowBytes, *c0 + chunk);
    };
    // Every thread's buffers first: a failure leaves the picture untouched.
    std::vector<uint32_t*> stacks(size_t(nt), nullptr), sums(size_t(nt), nullptr);
    std::vector<uint8_t*> rings(size_t(nt), nullptr);
    bool failed = false;
    for (int tid = 0; tid < nt; ++tid) {
        int32_t c0, c1;
        columnsOf(tid, &c0, &c1);
        const int32_t len = byteColumns ? c1 - c0 : 0;
        stacks[size_t(tid)] = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * (2 * kMaxRadius + 1)));
        rings[size_t(tid)] = static_cast<uint8_t*>(std::malloc(size_t(len) * (2 * r + 1) + 1));
        sums[size_t(tid)] = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * (3 * size_t(len) + 1)));
        if (!stacks[size_t(tid)] || !rings[size_t(tid)] || !sums[size_t(tid)]) failed = true;
    }
    if (!failed) {
        libraryParallelBlocks(nt, int32_t(0), h, [&](int32_t y, int tid) {
            blurLine(bitmapRow(bm, y), w, bpp, nch, ch, r, m, s, stacks[size_t(tid)]);
        });
        if (byteColumns) {
            libraryParallel(nt, [&](int tid) {
                int32_t c0, c1;
                columnsOf(tid, &c0, &c1);
                if (c1 > c0) blurColumns(bm, c0, c1, r, m, s, rings[size_t(tid)], sums[size_t(tid)]);
            });
        } else {
            libraryParallelBlocks(nt, int32_t(0), w, [&](int32_t x, int tid) {
                blurLine(bm->pixels + int64_t(x) * bpp, h, bm->bytesPerLine, nch, ch, r, m, s, stacks[size_t(tid)]);
            });
        }
    }
    for (int tid = 0; tid < nt; ++tid) {
        std::free(stacks[size_t(tid)]);
        std::free(rings[size_t(tid)]);
        std::free(sums[size_t(tid)]);
    }
    return failed ? kImageNoMemory : kImageOk;
}

}  // namespace

const StackBlurTables& stackBlurTables() {
    static const StackBlurTables tables = buildTables();
    return tables;
}

ImageResult filterStackBlurOneChannel(BitmapRecord* bm, int32_t radius) {
    const int ch[1] = {0};
    return blurPasses(bm, radius, 1, ch);
}

ImageResult filterStackBlurChannels(BitmapRecord* bm, int32_t radius) {
    int ch[kMaxChannels];
    int nch = 0;
    const ChannelOffsets o = channelOffsetsFor(bm->pixelType);
    if (o.red == o.green) {
        // Types without a colour layout (CMYK): every byte is a channel.
        for (int i = 0; i < bm->bytesPerPixel && i < kMaxChannels; ++i) ch[nch++] = i;
    } else {
        ch[nch++] = o.red;
        ch[nch++] = o.green;
        ch[nch++] = o.blue;
        if (o.alpha >= 0) ch[nch++] = o.alpha;
    }
    // Colours weighted by alpha: none reaches the picture from under a
    // transparent pixel.
    const bool weighted = o.alpha >= 0 && bitmapAlphaVaries(bm);
    if (weighted) filterPremultiplyPicture(bm, o.alpha);
    const ImageResult r = blurPasses(bm, radius, nch, ch);
    if (weighted) filterUnpremultiplyPicture(bm, o.alpha);
    return r;
}

ImageResult filterStackBlur(BitmapRecord* src, BitmapRecord* dst, int32_t radius) {
    if (src->pixelType == kPixBilevel || src->bitsPerComponent > 8) return kImageUnsupportedType;
    BitmapRecord* target = src;
    BitmapRecord copy{};
    if (dst) {
        if (bitmapAllocateDeep(&copy, src->pixelType, src->rowAlignment, src->width, src->height,
                                src->bitsPerComponent) != kImageOk)
            return kImageNoMemory;
        const size_t rowBytes = size_t(copy.bytesPerLine < src->bytesPerLine ? copy.bytesPerLine : src->bytesPerLine);
        for (int32_t y = 0; y < src->height; ++y) std::memcpy(bitmapRow(&copy, y), bitmapRow(src, y), rowBytes);
        copy.colorsUsed = src->colorsUsed;
        copy.transparentIndex = -1;
        bitmapCopyAttributes(&copy, src);
        target = &copy;
    }
    const ImageResult res = target->bytesPerPixel == 1 ? filterStackBlurOneChannel(target, radius)
                                                       : filterStackBlurChannels(target, radius);
    if (dst) {
        if (res != kImageOk) {
            bitmapFree(&copy);
            return res;
        }
        *dst = copy;
    }
    return res;
}
