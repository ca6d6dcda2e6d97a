/*
 * Resizes 8-bit bitmaps with integer weights, in a horizontal and a vertical pass joined by 16-bit
 * intermediate samples. fixedPlanBuild turns the filter's windows into fixed-point tables and
 * picks the pass order; fixedResizeBitmap then runs the passes over a whole bitmap, while a
 * FixedStream runs them in steps as source rows arrive, holding recent rows in rings. A stream
 * goes through fixedStreamBegin, then fixedStreamRow and fixedStreamRowsIn in turn, then
 * fixedStreamFinish and fixedStreamFree. Horizontal rows use vector kernels where the plan and
 * processor allow and plain loops otherwise, with equal results.
 */
#include "lib/core/resize_fixed.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/core/checked.h"
#include "lib/core/threads.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BRIMSEL_X86_VECTORS 1
// The C library's header is C (clang's C++ does not take its _Bool).
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#define BRIMSEL_LIBC_CPU_FEATURES 1
#endif
#endif

// ---------------------------------------------------------------------------
// Window tables.

bool buildWindows(const ResizeFilter* f, double scale, int32_t srcLen, int32_t dstLen, WindowTable* t) {
    const int cap = resizeWindowCapacity(f, scale);
    t->first = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * (size_t(dstLen) + 1)));
    t->items = static_cast<FilterContribution*>(checkedMalloc(uint64_t(dstLen) * cap * sizeof(FilterContribution)));
    if (!t->first || !t->items) {
        freeWindows(t);
        return false;
    }
    // Windows are packed end to end: that of index i lies in items from first[i] up to first[i +
    // 1], and the closing entry first[dstLen] is the total. The buffer has room for dstLen windows
    // of full capacity, so none can run past it.
    int64_t at = 0;
    for (int32_t i = 0; i < dstLen; ++i) {
        t->first[i] = int32_t(at);
        at += resizeFilterWindow(f, scale, srcLen, i, t->items + at);
    }
    t->first[dstLen] = int32_t(at);
    return true;
}

void freeWindows(WindowTable* t) {
    std::free(t->first);
    std::free(t->items);
    t->first = nullptr;
    t->items = nullptr;
}

namespace {

void freeFixedWindows(FixedWindows* t) {
    std::free(t->first);
    std::free(t->index);
    std::free(t->weight);
    *t = FixedWindows{};
}

// inputMax: the largest sample the table is applied to.
bool buildFixedWindows(const WindowTable& w, int32_t dstLen, int32_t inputMax, FixedWindows* t) {
    const int64_t total = w.first[dstLen];
    t->first = static_cast<int32_t*>(checkedMalloc((uint64_t(dstLen) + 1) * sizeof(int32_t)));
    t->index = static_cast<int32_t*>(checkedMalloc(uint64_t(total + 1) * sizeof(int32_t)));
    t->weight = static_cast<int32_t*>(checkedMalloc(uint64_t(total + 1) * sizeof(int32_t)));
    if (!t->first || !t->index || !t->weight) {
        freeFixedWindows(t);
        return false;
    }
    std::memcpy(t->first, w.first, (size_t(dstLen) + 1) * sizeof(int32_t));
    // Many small weights (large reductions) need more bits; every partial sum
    // stays below 2^30 in magnitude.
    double absSum = 1;
    for (int32_t i = 0; i < dstLen; ++i) {
        double a = 0;
        for (int32_t k = w.first[i]; k < w.first[i + 1]; ++k) a += std::fabs(w.items[k].weight);
        absSum = std::max(absSum, a + 0.01);
    }
    // absSum is the largest sum of absolute weights in a window, which exceeds 1 when a kernel has
    // negative lobes; the added 0.01 covers the rounding of the weights. With byte input and no
    // negative weights, 255 * 1.01 * 2^22 is just above 2^30 while 2^21 gives half of that, so
    // bits falls from 24 to 21.
    t->bits = 24;
    while (t->bits > 14 && double(inputMax) * absSum * double(int64_t(1) << t->bits) >= double(1 << 30)) --t->bits;
    // The weights of a window must add up to exactly 2^bits, or flat areas would change
    // brightness. With bits at 21, three weights of one third round to 699051 each and sum to
    // 2097153, so the largest takes -1; on a tie that is the first of them.
    for (int32_t i = 0; i < dstLen; ++i) {
        const int32_t a = w.first[i], b = w.first[i + 1];
        int64_t sum = 0;
        int32_t largest = a;
        for (int32_t k = a; k < b; ++k) {
            t->index[k] = w.items[k].index;
            t->weight[k] = int32_t(std::lround(w.items[k].weight * double(int64_t(1) << t->bits)));
            sum += t->weight[k];
            if (std::abs(t->weight[k]) > std::abs(t->weight[largest])) largest = k;
        }
        // The rounding remainder goes to the largest weight.
        if (b > a) t->weight[largest] += int32_t((int64_t(1) << t->bits) - sum);
    }
    return true;
}

void freeFixedTaps(FixedTaps* t) {
    std::free(t->start);
    std::free(t->weight);
    *t = FixedTaps{};
}

// Windows are runs of neighbouring source pixels, so a start and the padded
// weights say everything. A source narrower than a padded window keeps taps 0.
bool buildFixedTaps(const FixedWindows& w, int32_t srcLen, int32_t dstLen, FixedTaps* t) {
    int32_t longest = 1;
    for (int32_t j = 0; j < dstLen; ++j) longest = std::max(longest, w.first[j + 1] - w.first[j]);
    // Rounding up to a multiple of 8 lets both the four-tap and the eight-tap loops run without a
    // remainder step. When the table is not built, taps stays 0 and vectorRowH turns the plan
    // down, so that case counts as success.
    const int32_t taps = (longest + 7) & ~7;
    if (taps > srcLen) return true;
    t->start = static_cast<int32_t*>(checkedMalloc(uint64_t(dstLen) * sizeof(int32_t)));
    t->weight = static_cast<int32_t*>(checkedCalloc(uint64_t(dstLen) * uint64_t(taps) * sizeof(int32_t)));
    if (!t->start || !t->weight) {
        freeFixedTaps(t);
        return false;
    }
    t->taps = taps;
    for (int32_t j = 0; j < dstLen; ++j) {
        const int32_t a = w.first[j], n = w.first[j + 1] - a;
        const int32_t first = n > 0 ? w.index[a] : 0;
        // Pulling the start back keeps the padded window inside the source row. With 100 source
        // pixels, taps of 8 and a window over pixels 95 to 99, start becomes 92 and the five
        // weights go to slots 3 to 7, while slots 0 to 2 stay zero.
        const int32_t start = std::min(first, srcLen - taps);
        t->start[j] = start;
        int32_t* wt = t->weight + int64_t(j) * taps + (first - start);
        for (int32_t k = 0; k < n; ++k) wt[k] = w.weight[a + k];
    }
    return true;
}

// ---------------------------------------------------------------------------
// Row steps, scalar.

template <typename Out>
inline Out storeFixed(int32_t sum, int shift) {
    // Adding half a unit before the shift rounds to nearest: with a shift of 4, a sum of 40 (2.5)
    // gives 48 >> 4 = 3. The shift must be at least 1, and it has to keep the sign so that the
    // clip below turns a negative sum into 0.
    const int32_t v = (sum + (1 << (shift - 1))) >> shift;
    // The intermediate is clipped to the sample range as well, so overshoot of
    // the first pass does not carry into the second.
    constexpr int32_t top = sizeof(Out) == 1 ? 255 : 255 << kFixedMidBits;
    return Out(v < 0 ? 0 : (v > top ? top : v));
}

// Shift that brings a sum of In samples to Out samples.
template <typename In, typename Out>
int fixedShift(int weightBits) {
    // Weights carry weightBits fraction bits and intermediate samples kFixedMidBits more. Bytes to
    // intermediate therefore shifts by weightBits - kFixedMidBits, which keeps the extra bits, and
    // intermediate to bytes by weightBits + kFixedMidBits, which removes them.
    return weightBits + (sizeof(In) == 2 ? kFixedMidBits : 0) - (sizeof(Out) == 2 ? kFixedMidBits : 0);
}

// The vector kernels have to match these sums to the bit. This step walks the unpadded windows, so
// it also serves sources too narrow for padded taps. The int32_t sums suffice because
// buildFixedWindows chose bits from the largest input sample.
template <typename In, typename Out, int CH>
__attribute__((always_inline)) inline void fixedRowH(const In* s, Out* d, const FixedWindows& w, int32_t dw) {
    const int shift = fixedShift<In, Out>(w.bits);
    for (int32_t j = 0; j < dw; ++j) {
        int32_t sum[CH] = {};
        for (int32_t k = w.first[j]; k < w.first[j + 1]; ++k) {
            const int32_t wt = w.weight[k];
            const In* p = s + int64_t(w.index[k]) * CH;
            for (int c = 0; c < CH; ++c) sum[c] += wt * p[c];
        }
        for (int c = 0; c < CH; ++c) d[int64_t(j) * CH + c] = storeFixed<Out>(sum[c], shift);
    }
}

template <typename In, typename Out>
__attribute__((always_inline)) inline void fixedRowHChannels(int ch, const In* s, Out* d, const FixedWindows& w,
                                                             int32_t dw) {
    // Any count other than 1, 2 or 3 is handled as 4, so no other count may get this far.
    switch (ch) {
    case 1: fixedRowH<In, Out, 1>(s, d, w, dw); break;
    case 2: fixedRowH<In, Out, 2>(s, d, w, dw); break;
    case 3: fixedRowH<In, Out, 3>(s, d, w, dw); break;
    default: fixedRowH<In, Out, 4>(s, d, w, dw); break;
    }
}

// One destination row of the vertical pass: window rows are summed four at a
// time over blocks of samples that keep the sums in the first-level cache.
template <typename In, typename Out>
__attribute__((always_inline)) inline void fixedRowV(const In* const* rows, const int32_t* wt, int32_t taps,
                                                     Out* d, int64_t n, int32_t* acc, int bits) {
    const int shift = fixedShift<In, Out>(bits);
    // The row pointers move on by x0 while acc is reused from its start for the next block, so acc
    // needs kFixedBlock entries however long the row is. Six taps, for example, take one round of
    // four and two of the single loop.
    for (int64_t x0 = 0; x0 < n; x0 += kFixedBlock) {
        const int64_t len = x0 + kFixedBlock < n ? kFixedBlock : n - x0;
        for (int64_t x = 0; x < len; ++x) acc[x] = 0;
        int32_t k = 0;
        for (; k + 3 < taps; k += 4) {
            const In *s0 = rows[k] + x0, *s1 = rows[k + 1] + x0, *s2 = rows[k + 2] + x0, *s3 = rows[k + 3] + x0;
            const int32_t w0 = wt[k], w1 = wt[k + 1], w2 = wt[k + 2], w3 = wt[k + 3];
            for (int64_t x = 0; x < len; ++x) acc[x] += w0 * s0[x] + w1 * s1[x] + w2 * s2[x] + w3 * s3[x];
        }
        for (; k < taps; ++k) {
            const In* s = rows[k] + x0;
            const int32_t w0 = wt[k];
            for (int64_t x = 0; x < len; ++x) acc[x] += w0 * s[x];
        }
        for (int64_t x = 0; x < len; ++x) d[x0 + x] = storeFixed<Out>(acc[x], shift);
    }
}

bool haveAvx2();

// The plain loops, compiled twice: for AVX2 and for any processor, the one
// the processor runs chosen at the call.
#ifdef BRIMSEL_X86_VECTORS
#define BRIMSEL_TWICE(name, params, args)                                                \
    void name##Any params { name##Body args; }                                           \
    __attribute__((target("avx2"), flatten)) void name##Avx2 params { name##Body args; } \
    void name params {                                                                   \
        if (haveAvx2()) name##Avx2 args;                                                 \
        else name##Any args;                                                             \
    }
#else
#define BRIMSEL_TWICE(name, params, args) \
    void name params { name##Body args; }
#endif

inline void scalarRowHToMidBody(int ch, const uint8_t* s, int16_t* d, const FixedWindows& w, int32_t dw) {
    fixedRowHChannels(ch, s, d, w, dw);
}
inline void scalarRowHFromMidBody(int ch, const int16_t* s, uint8_t* d, const FixedWindows& w, int32_t dw) {
    fixedRowHChannels(ch, s, d, w, dw);
}
inline void rowVToMidBody(const uint8_t* const* rows, const int32_t* wt, int32_t taps, int16_t* d, int64_t n,
                          int32_t* acc, int bits) {
    fixedRowV(rows, wt, taps, d, n, acc, bits);
}
inline void rowVFromMidBody(const int16_t* const* rows, const int32_t* wt, int32_t taps, uint8_t* d, int64_t n,
                            int32_t* acc, int bits) {
    fixedRowV(rows, wt, taps, d, n, acc, bits);
}

BRIMSEL_TWICE(scalarRowHToMid, (int ch, const uint8_t* s, int16_t* d, const FixedWindows& w, int32_t dw),
              (ch, s, d, w, dw))
BRIMSEL_TWICE(scalarRowHFromMid, (int ch, const int16_t* s, uint8_t* d, const FixedWindows& w, int32_t dw),
              (ch, s, d, w, dw))
BRIMSEL_TWICE(rowVToMid,
              (const uint8_t* const* rows, const int32_t* wt, int32_t taps, int16_t* d, int64_t n, int32_t* acc,
               int bits),
              (rows, wt, taps, d, n, acc, bits))
BRIMSEL_TWICE(rowVFromMid,
              (const int16_t* const* rows, const int32_t* wt, int32_t taps, uint8_t* d, int64_t n, int32_t* acc,
               int bits),
              (rows, wt, taps, d, n, acc, bits))
#undef BRIMSEL_TWICE

// ---------------------------------------------------------------------------
// Row steps of the horizontal pass in vectors: each destination pixel sums
// its padded window, a group of taps at a time, with the weights spread over
// the channels' lanes. Sums are the scalar step's to the bit: integer products
// and sums wrap alike whatever their order, and no true sum leaves 32 bits.

#ifdef BRIMSEL_X86_VECTORS

// Rounds, shifts and clips the channel sums in lanes 0..CH-1 as storeFixed does.
template <typename Out, int CH>
inline void storeLanes(__m128i sums, int shift, Out* d) {
    const __m128i v =
        _mm_sra_epi32(_mm_add_epi32(sums, _mm_set1_epi32(1 << (shift - 1))), _mm_cvtsi32_si128(shift));
    __m128i p = _mm_packs_epi32(v, v);  // saturation keeps the clip's answer
    if (sizeof(Out) == 1) {
        const uint32_t bytes = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(p, p)));
        // Copies CH bytes and no more: with three channels, a fourth byte would land in the next
        // pixel, or past the end of the row on the last one.
        std::memcpy(d, &bytes, CH);
    } else {
        p = _mm_min_epi16(_mm_max_epi16(p, _mm_setzero_si128()), _mm_set1_epi16(255 << kFixedMidBits));
        alignas(16) int16_t s[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(s), p);
        std::memcpy(d, s, CH * sizeof(Out));
    }
}

// Three channels summed in lanes of channel pattern (0 1 2 0), (1 2 0 1) and
// (2 0 1 2): the channel sums in lanes 0..2.
inline __m128i foldThree(__m128i a, __m128i b, __m128i c) {
    // Each shuffle moves a lane to the slot of its channel: b holds channels 1 2 0 1, so b2, b0
    // and b1 go to lanes 0, 1 and 2. The fourth lanes a3, b3 and c3 carry channels 0, 1 and 2,
    // which rest gathers in that order. Lane 3 of the result is a meaningless mix that storeLanes
    // does not write for three channels.
    const __m128i bb = _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 0, 2));  // b2 b0 b1 b3
    const __m128i cc = _mm_shuffle_epi32(c, _MM_SHUFFLE(3, 0, 2, 1));  // c1 c2 c0 c3
    const __m128i rest = _mm_unpackhi_epi64(_mm_unpackhi_epi32(a, b), _mm_shuffle_epi32(c, _MM_SHUFFLE(3, 3, 3, 3)));
    return _mm_add_epi32(_mm_add_epi32(a, bb), _mm_add_epi32(cc, rest));  // rest: a3 b3 c3 c3
}

inline __m128i sumFourLanes(__m128i a) {
    // Adds the swapped halves, then the swapped neighbours: 1 2 3 4 becomes 4 6 4 6 and then 10 in
    // every lane, of which storeLanes takes the first.
    a = _mm_add_epi32(a, _mm_shuffle_epi32(a, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_add_epi32(a, _mm_shuffle_epi32(a, _MM_SHUFFLE(2, 3, 0, 1)));
}

// SSE2 has no 32-bit multiply that keeps the low halves: two 64-bit products.
inline __m128i mulLow32(__m128i a, __m128i b) {
    // The products are unsigned, yet their low 32 bits are also right for negative weights: 5
    // times -1, held as 2^32 - 1, leaves 2^32 - 5, which reads as -5. even covers lanes 0 and 2,
    // odd lanes 1 and 3, and the unpack interleaves them back into order.
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Four samples from p on as 32-bit lanes (samples are never negative).
template <typename In>
inline __m128i loadFour(const In* p) {
    const __m128i z = _mm_setzero_si128();
    if (sizeof(In) == 1) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), z), z);
    }
    return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), z);
}

// Eight samples from p on as two vectors of 32-bit lanes.
template <typename In>
inline void loadEight(const In* p, __m128i* lo, __m128i* hi) {
    const __m128i z = _mm_setzero_si128();
    __m128i v;
    if (sizeof(In) == 1)
        v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), z);
    else
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    *lo = _mm_unpacklo_epi16(v, z);
    *hi = _mm_unpackhi_epi16(v, z);
}

// Four taps per step.
template <typename In, typename Out, int CH>
void sse2RowH(const In* s, Out* d, const FixedTaps& t, int32_t dw, int shift) {
    // The loads take exactly taps * CH samples per destination pixel, which together with the
    // start chosen by buildFixedTaps keeps them inside the source row.
    const int32_t taps = t.taps;
    for (int32_t j = 0; j < dw; ++j, d += CH) {
        const In* p = s + int64_t(t.start[j]) * CH;
        const int32_t* wt = t.weight + int64_t(j) * taps;
        __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0;
        for (int32_t k = 0; k < taps; k += 4, p += 4 * CH, wt += 4) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wt));
            if (CH == 1) {
                a0 = _mm_add_epi32(a0, mulLow32(loadFour(p), w));
            } else if (CH == 3) {
                __m128i x0, x1;
                loadEight(p, &x0, &x1);
                const __m128i x2 = loadFour(p + 8);
                // The twelve samples of four pixels fill three vectors, so the weights are
                // repeated to follow the pixel borders: w0 w0 w0 w1, then w1 w1 w2 w2, then w2 w3
                // w3 w3. This leaves a0, a1 and a2 in the channel patterns foldThree expects.
                a0 = _mm_add_epi32(a0, mulLow32(x0, _mm_shuffle_epi32(w, _MM_SHUFFLE(1, 0, 0, 0))));
                a1 = _mm_add_epi32(a1, mulLow32(x1, _mm_shuffle_epi32(w, _MM_SHUFFLE(2, 2, 1, 1))));
                a2 = _mm_add_epi32(a2, mulLow32(x2, _mm_shuffle_epi32(w, _MM_SHUFFLE(3, 3, 3, 2))));
            } else {
                __m128i x0, x1, x2, x3;
                loadEight(p, &x0, &x1);
                loadEight(p + 8, &x2, &x3);
                // Four-channel vectors start at a pixel border, so lane c is channel c in all of
                // them and the two accumulators can simply be added at the end.
                a0 = _mm_add_epi32(a0, mulLow32(x0, _mm_shuffle_epi32(w, _MM_SHUFFLE(0, 0, 0, 0))));
                a1 = _mm_add_epi32(a1, mulLow32(x1, _mm_shuffle_epi32(w, _MM_SHUFFLE(1, 1, 1, 1))));
                a0 = _mm_add_epi32(a0, mulLow32(x2, _mm_shuffle_epi32(w, _MM_SHUFFLE(2, 2, 2, 2))));
                a1 = _mm_add_epi32(a1, mulLow32(x3, _mm_shuffle_epi32(w, _MM_SHUFFLE(3, 3, 3, 3))));
            }
        }
        const __m128i sums = CH == 1 ? sumFourLanes(a0) : CH == 3 ? foldThree(a0, a1, a2) : _mm_add_epi32(a0, a1);
        storeLanes<Out, CH>(sums, shift, d);
    }
}

// Eight samples from p on as one vector of 32-bit lanes.
template <typename In>
__attribute__((target("avx2"))) inline __m256i loadEightWide(const In* p) {
    if (sizeof(In) == 1) return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Eight taps per step.
template <typename In, typename Out, int CH>
__attribute__((target("avx2"))) void avx2RowH(const In* s, Out* d, const FixedTaps& t, int32_t dw, int shift) {
    // A lane's tap is its sample number divided by the channel count: sample 8 of a three-channel
    // run belongs to tap 8 / 3 = 2, hence s31 begins with 2.
    const int32_t taps = t.taps;
    // Lanes' taps: three channels spread eight taps over three vectors, four over four.
    const __m256i s30 = _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2), s31 = _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5),
                  s32 = _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7);
    const __m256i s40 = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), s41 = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3),
                  s42 = _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5), s43 = _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7);
    for (int32_t j = 0; j < dw; ++j, d += CH) {
        const In* p = s + int64_t(t.start[j]) * CH;
        const int32_t* wt = t.weight + int64_t(j) * taps;
        __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
        for (int32_t k = 0; k < taps; k += 8, p += 8 * CH, wt += 8) {
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wt));
            if (CH == 1) {
                a0 = _mm256_add_epi32(a0, _mm256_mullo_epi32(loadEightWide(p), w));
            } else if (CH == 3) {
                a0 = _mm256_add_epi32(a0, _mm256_mullo_epi32(loadEightWide(p), _mm256_permutevar8x32_epi32(w, s30)));
                a1 = _mm256_add_epi32(a1,
                                      _mm256_mullo_epi32(loadEightWide(p + 8), _mm256_permutevar8x32_epi32(w, s31)));
                a2 = _mm256_add_epi32(a2,
                                      _mm256_mullo_epi32(loadEightWide(p + 16), _mm256_permutevar8x32_epi32(w, s32)));
            } else {
                a0 = _mm256_add_epi32(a0, _mm256_mullo_epi32(loadEightWide(p), _mm256_permutevar8x32_epi32(w, s40)));
                a1 = _mm256_add_epi32(a1,
                                      _mm256_mullo_epi32(loadEightWide(p + 8), _mm256_permutevar8x32_epi32(w, s41)));
                a2 = _mm256_add_epi32(a2,
                                      _mm256_mullo_epi32(loadEightWide(p + 16), _mm256_permutevar8x32_epi32(w, s42)));
                a3 = _mm256_add_epi32(a3,
                                      _mm256_mullo_epi32(loadEightWide(p + 24), _mm256_permutevar8x32_epi32(w, s43)));
            }
        }
        __m128i sums;
        if (CH == 1) {
            sums = sumFourLanes(_mm_add_epi32(_mm256_castsi256_si128(a0), _mm256_extracti128_si256(a0, 1)));
        } else if (CH == 3) {
            // Quarters 0+3, 1+4 and 2+5 of the 24 lanes share their channel pattern.
            sums = foldThree(_mm_add_epi32(_mm256_castsi256_si128(a0), _mm256_extracti128_si256(a1, 1)),
                             _mm_add_epi32(_mm256_extracti128_si256(a0, 1), _mm256_castsi256_si128(a2)),
                             _mm_add_epi32(_mm256_castsi256_si128(a1), _mm256_extracti128_si256(a2, 1)));
        } else {
            const __m256i all = _mm256_add_epi32(_mm256_add_epi32(a0, a1), _mm256_add_epi32(a2, a3));
            sums = _mm_add_epi32(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
        }
        storeLanes<Out, CH>(sums, shift, d);
    }
}

#endif  // BRIMSEL_X86_VECTORS

// The kernel set forced through fixedUseRowKernels. It steers only the vectorised horizontal rows:
// the loops made by BRIMSEL_TWICE ask haveAvx2 themselves, so with kFixedRowsScalar they may still
// run their AVX2 build. Relaxed order is enough, as no other data hangs on the value and a change
// between two rows leaves the pixels alike.
std::atomic<int> gRowKernels{kFixedRowsBest};

bool haveAvx2() {
#ifdef BRIMSEL_X86_VECTORS
    // The C library's record of the processor, read when it started the
    // program: asking the processor again is slow in a virtual machine.
#ifdef BRIMSEL_LIBC_CPU_FEATURES
    static const bool avx2 = CPU_FEATURE_ACTIVE(AVX2);
#else
    static const bool avx2 = __builtin_cpu_supports("avx2");
#endif
    return avx2;
#else
    return false;
#endif
}

// The kernels in use: the forced set, else the best this processor has.
int rowKernels() {
    const int k = gRowKernels.load(std::memory_order_relaxed);
    if (k != kFixedRowsBest) return k;
#ifdef BRIMSEL_X86_VECTORS
    return haveAvx2() ? kFixedRowsAvx2 : kFixedRowsSse2;
#else
    return kFixedRowsScalar;
#endif
}

template <typename In, typename Out>
bool vectorRowH(const FixedPlan& plan, const In* s, Out* d) {
#ifdef BRIMSEL_X86_VECTORS
    const FixedTaps& t = plan.hTaps;
    const int ch = plan.channels;
    // A false return means that nothing was written and the caller has to run the scalar row. Here
    // that is the case for two channels and for a source without padded taps.
    if (!t.taps || (ch != 1 && ch != 3 && ch != 4)) return false;
    const int kernels = rowKernels();
    if (kernels == kFixedRowsScalar) return false;
    const int shift = fixedShift<In, Out>(plan.h.bits);
    const int32_t dw = plan.dw;
    if (kernels == kFixedRowsAvx2) {
        if (ch == 1) avx2RowH<In, Out, 1>(s, d, t, dw, shift);
        else if (ch == 3) avx2RowH<In, Out, 3>(s, d, t, dw, shift);
        else avx2RowH<In, Out, 4>(s, d, t, dw, shift);
    } else {
        if (ch == 1) sse2RowH<In, Out, 1>(s, d, t, dw, shift);
        else if (ch == 3) sse2RowH<In, Out, 3>(s, d, t, dw, shift);
        else sse2RowH<In, Out, 4>(s, d, t, dw, shift);
    }
    return true;
#else
    (void)plan;
    (void)s;
    (void)d;
    return false;
#endif
}

}  // namespace

bool fixedUseRowKernels(int kernels) {
    // A refused set leaves the current one in place, and kFixedRowsBest hands the choice back to
    // the processor test. Checking here is what lets rowKernels return a forced set without
    // testing it again.
    if (kernels < kFixedRowsBest || kernels > kFixedRowsAvx2) return false;
#ifndef BRIMSEL_X86_VECTORS
    if (kernels == kFixedRowsSse2 || kernels == kFixedRowsAvx2) return false;
#endif
    if (kernels == kFixedRowsAvx2 && !haveAvx2()) return false;
    gRowKernels.store(kernels, std::memory_order_relaxed);
    return true;
}

void fixedRowHToMid(const FixedPlan& plan, const uint8_t* s, int16_t* d) {
    if (!vectorRowH(plan, s, d)) scalarRowHToMid(plan.channels, s, d, plan.h, plan.dw);
}

void fixedRowHFromMid(const FixedPlan& plan, const int16_t* s, uint8_t* d) {
    if (!vectorRowH(plan, s, d)) scalarRowHFromMid(plan.channels, s, d, plan.h, plan.dw);
}

void fixedRowVToMid(const FixedPlan& plan, int32_t i, const uint8_t* const* rows, int16_t* d, int64_t n,
                    int32_t* acc) {
    // rows has to hold one pointer per tap of row i, in the order of plan.v.index from first[i]
    // on, since weights are paired with rows by position. acc needs kFixedBlock sums and must not
    // be shared between threads.
    const int32_t a = plan.v.first[i];
    rowVToMid(rows, plan.v.weight + a, plan.v.first[i + 1] - a, d, n, acc, plan.v.bits);
}

void fixedRowVFromMid(const FixedPlan& plan, int32_t i, const int16_t* const* rows, uint8_t* d, int64_t n,
                      int32_t* acc) {
    const int32_t a = plan.v.first[i];
    rowVFromMid(rows, plan.v.weight + a, plan.v.first[i + 1] - a, d, n, acc, plan.v.bits);
}

// ---------------------------------------------------------------------------
// Plans.

void fixedPlanFree(FixedPlan* plan) {
    // Each table is reset to empty when freed, so a plan that was already freed, or whose build
    // failed halfway, may be passed again.
    freeFixedWindows(&plan->h);
    freeFixedWindows(&plan->v);
    freeFixedTaps(&plan->hTaps);
}

bool fixedPlanBuild(FixedPlan* plan, const ResizeFilter* f, int32_t sw, int32_t sh, int32_t dw, int32_t dh,
                    int channels) {
    *plan = FixedPlan{};
    // The plan was just cleared without freeing, so one that still owns tables has to go through
    // fixedPlanFree before it is built again.
    plan->sw = sw;
    plan->sh = sh;
    plan->dw = dw;
    plan->dh = dh;
    plan->channels = channels;
    // dw * dh is on both sides, so this asks whether the height shrinks by a larger factor than
    // the width. From 1000x1000 to 500x100, 550000 > 150000 puts the horizontal pass first.
    // Proportional resizes such as 800x600 to 400x300 tie at 360000 and go vertical first, which
    // needs no intermediate image.
    plan->horizontalFirst = (double(dh) + sh) * dw > (double(dw) + sw) * dh;
    WindowTable wh{}, wv{};
    // The first pass reads bytes, the second the intermediate.
    constexpr int32_t kMidMax = 255 << kFixedMidBits;
    const bool hFirst = plan->horizontalFirst;
    // Order matters: each fixed table is made from its floating one, and hTaps from the finished
    // plan->h. The chain stops at the first failure, and the frees below cope with that because
    // both tables start out empty.
    bool ok = buildWindows(f, double(dw) / sw, sw, dw, &wh) && buildWindows(f, double(dh) / sh, sh, dh, &wv) &&
              buildFixedWindows(wh, dw, hFirst ? 255 : kMidMax, &plan->h) &&
              buildFixedWindows(wv, dh, hFirst ? kMidMax : 255, &plan->v) &&
              buildFixedTaps(plan->h, sw, dw, &plan->hTaps);
    freeWindows(&wh);
    freeWindows(&wv);
    if (!ok) fixedPlanFree(plan);
    return ok;
}

// ---------------------------------------------------------------------------
// The whole-bitmap resize.

namespace {

// Rows of an image as seen by the passes: a bitmap or the intermediate buffer.
template <typename T>
struct Plane {
    const BitmapRecord* bm = nullptr;
    T* data = nullptr;
    int64_t stride = 0;  // samples per row of data
    T* row(int32_t y) const {
        return bm ? reinterpret_cast<T*>(bitmapRow(const_cast<BitmapRecord*>(bm), y)) : data + int64_t(y) * stride;
    }
};

// Per-thread scratch of the vertical pass: the block of sums, the row
// pointers of the longest window, then `extra` bytes starting at *extraAt.
constexpr uint64_t kRowsAt = kFixedBlock * sizeof(int32_t);

uint8_t* verticalScratch(const FixedWindows& w, int32_t dh, int threads, uint64_t extra, uint64_t* perThread,
                         uint64_t* extraAt) {
    // Sized for the longest window so that one allocation serves all destination rows. Each part
    // owns the perThread bytes from part * perThread on, so parts do not write to each other's
    // sums. The row pointers follow the sums directly, which requires kRowsAt to be a multiple of
    // the pointer size.
    int32_t maxTaps = 0;
    for (int32_t i = 0; i < dh; ++i) maxTaps = std::max(maxTaps, w.first[i + 1] - w.first[i]);
    *extraAt = kRowsAt + uint64_t(maxTaps) * sizeof(void*);
    *perThread = (*extraAt + extra + 63) & ~uint64_t(63);  // whole cache lines per thread
    return static_cast<uint8_t*>(checkedMalloc(uint64_t(threads) * *perThread));
}

bool fixedPassH(const BitmapRecord* in, const Plane<int16_t>& mid, const FixedPlan& plan, int threads) {
    const int32_t rows = plan.sh;
    libraryParallelBlocks(threads, int32_t(0), rows, [&](int32_t y, int) {
        fixedRowHToMid(plan, bitmapRow(const_cast<BitmapRecord*>(in), y), mid.row(y));
    });
    return true;
}

bool fixedPassV(const Plane<int16_t>& in, BitmapRecord* out, const FixedPlan& plan, int threads) {
    const int32_t dh = plan.dh;
    const int64_t samples = int64_t(plan.dw) * plan.channels;
    uint64_t perThread, extraAt;
    uint8_t* scratch = verticalScratch(plan.v, dh, threads, 0, &perThread, &extraAt);
    if (!scratch) return false;
    libraryParallelBlocks(threads, int32_t(0), dh, [&](int32_t i, int part) {
        uint8_t* mine = scratch + uint64_t(part) * perThread;
        int32_t* acc = reinterpret_cast<int32_t*>(mine);
        const int16_t** rows = reinterpret_cast<const int16_t**>(mine + kRowsAt);
        const int32_t a = plan.v.first[i], taps = plan.v.first[i + 1] - a;
        for (int32_t k = 0; k < taps; ++k) rows[k] = in.row(plan.v.index[a + k]);
        fixedRowVFromMid(plan, i, rows, bitmapRow(out, i), samples, acc);
    });
    std::free(scratch);
    return true;
}

// Vertical then horizontal, one destination row at a time: each thread keeps
// one intermediate row, so no intermediate image is allocated or touched.
bool fixedFusedVH(const BitmapRecord* in, BitmapRecord* dst, const FixedPlan& plan, int threads) {
    const int32_t dh = plan.dh;
    // The vertical step comes first here and works on rows of the source's width; the horizontal
    // step then brings them to dw.
    const int64_t samples = int64_t(plan.sw) * plan.channels;
    uint64_t perThread, midAt;
    uint8_t* scratch = verticalScratch(plan.v, dh, threads, uint64_t(samples) * sizeof(int16_t), &perThread, &midAt);
    if (!scratch) return false;
    libraryParallelBlocks(threads, int32_t(0), dh, [&](int32_t i, int part) {
        uint8_t* mine = scratch + uint64_t(part) * perThread;
        int32_t* acc = reinterpret_cast<int32_t*>(mine);
        const uint8_t** rows = reinterpret_cast<const uint8_t**>(mine + kRowsAt);
        int16_t* mid = reinterpret_cast<int16_t*>(mine + midAt);
        const int32_t a = plan.v.first[i], taps = plan.v.first[i + 1] - a;
        for (int32_t k = 0; k < taps; ++k) rows[k] = bitmapRow(const_cast<BitmapRecord*>(in), plan.v.index[a + k]);
        fixedRowVToMid(plan, i, rows, mid, samples, acc);
        fixedRowHFromMid(plan, mid, bitmapRow(dst, i));
    });
    std::free(scratch);
    return true;
}

}  // namespace

bool fixedResizeBitmap(const BitmapRecord* in, BitmapRecord* dst, const FixedPlan& plan, int threads) {
    if (!plan.horizontalFirst) return fixedFusedVH(in, dst, plan, threads);
    Plane<int16_t> mid;
    // The intermediate has the target's width and the source's height. Failure can only come from
    // an allocation, and those are made before the first destination row is written, so the pixels
    // of dst are untouched when this returns false.
    mid.stride = int64_t(plan.dw) * plan.channels;
    mid.data = static_cast<int16_t*>(checkedMalloc(uint64_t(mid.stride) * uint64_t(plan.sh) * sizeof(int16_t)));
    const bool ok = mid.data && fixedPassH(in, mid, plan, threads) && fixedPassV(mid, dst, plan, threads);
    std::free(mid.data);
    return ok;
}

// ---------------------------------------------------------------------------
// Resize while rows arrive.

struct FixedStream {
    FixedPlan plan;
    // Borrowed: fixedStreamFree leaves it alone, and it has to outlive the stream's last step.
    BitmapRecord* dst = nullptr;
    int threads = 1;
    int32_t batch = 0;       // destination rows made in one step
    int32_t ring = 0;        // rows each ring holds
    int64_t rowBytes = 0;    // bytes of a source row
    int64_t midSamples = 0;  // samples of an intermediate row
    uint8_t* rows = nullptr;  // source rows, row y in slot y % ring
    int16_t* mid = nullptr;   // horizontal first: filtered rows, row y in slot y % ring
    uint8_t* scratch = nullptr;
    uint64_t perThread = 0, extraAt = 0;
    // The three counters only grow, with filtered <= arrived <= plan.sh and made <= plan.dh. They
    // change between parallel runs, not inside them, so the threads can read them without locking.
    int32_t arrived = 0;   // source rows handed over
    int32_t filtered = 0;  // horizontal first: source rows in the intermediate ring
    int32_t made = 0;      // destination rows written
};

namespace {

// First and last source row of a destination row's window. The window needs at least one tap; on
// an empty one, lastRowOf would read the tap before it.
int32_t firstRowOf(const FixedPlan& p, int32_t i) { return p.v.index[p.v.first[i]]; }
int32_t lastRowOf(const FixedPlan& p, int32_t i) { return p.v.index[p.v.first[i + 1] - 1]; }

// Rows a multiple of ring apart share a slot: with 100 slots, row 230 overwrites row 130. A row
// may be replaced only when no remaining step needs it, which the ring size chosen in
// fixedStreamBegin allows for.
uint8_t* sourceSlot(const FixedStream* s, int32_t y) { return s->rows + int64_t(y % s->ring) * s->rowBytes; }
int16_t* midSlot(const FixedStream* s, int32_t y) { return s->mid + int64_t(y % s->ring) * s->midSamples; }

// Destination rows made..made+count-1, whose windows are all in.
void streamStep(FixedStream* s, int32_t count) {
    const FixedPlan& p = s->plan;
    const int32_t i0 = s->made;
    if (p.horizontalFirst) {
        // The rows that came in since the last step go through the first pass.
        const int32_t y0 = s->filtered, y1 = s->arrived;
        // All arrived rows are filtered, including those beyond this step's windows, and filtered
        // then moves up so that a later step does not repeat them. This has to finish before the
        // second run, which reads the same ring.
        libraryParallelBlocks(s->threads, y0, y1,
                              [&](int32_t y, int) { fixedRowHToMid(p, sourceSlot(s, y), midSlot(s, y)); });
        s->filtered = y1;
        libraryParallelBlocks(s->threads, i0, i0 + count, [&](int32_t i, int part) {
            uint8_t* mine = s->scratch + uint64_t(part) * s->perThread;
            const int16_t** rows = reinterpret_cast<const int16_t**>(mine + kRowsAt);
            const int32_t a = p.v.first[i], taps = p.v.first[i + 1] - a;
            for (int32_t k = 0; k < taps; ++k) rows[k] = midSlot(s, p.v.index[a + k]);
            fixedRowVFromMid(p, i, rows, bitmapRow(s->dst, i), s->midSamples, reinterpret_cast<int32_t*>(mine));
        });
    } else {
        libraryParallelBlocks(s->threads, i0, i0 + count, [&](int32_t i, int part) {
            uint8_t* mine = s->scratch + uint64_t(part) * s->perThread;
            const uint8_t** rows = reinterpret_cast<const uint8_t**>(mine + kRowsAt);
            int16_t* mid = reinterpret_cast<int16_t*>(mine + s->extraAt);
            const int32_t a = p.v.first[i], taps = p.v.first[i + 1] - a;
            for (int32_t k = 0; k < taps; ++k) rows[k] = sourceSlot(s, p.v.index[a + k]);
            fixedRowVToMid(p, i, rows, mid, s->rowBytes, reinterpret_cast<int32_t*>(mine));
            fixedRowHFromMid(p, mid, bitmapRow(s->dst, i));
        });
    }
    s->made += count;
}

// Makes every step whose windows are in.
void streamCatchUp(FixedStream* s) {
    const int32_t dh = s->plan.dh;
    while (s->made < dh) {
        const int32_t count = std::min(s->batch, dh - s->made);
        // Window ends never move back as i grows, so testing the last row of the step covers the
        // others. A full step is awaited even when some of its rows could be made already; just
        // the final one may be shorter than batch.
        if (lastRowOf(s->plan, s->made + count - 1) >= s->arrived) return;
        streamStep(s, count);
    }
}

}  // namespace

FixedStream* fixedStreamBegin(const ResizeFilter* f, int32_t sw, int32_t sh, BitmapRecord* dst, int channels,
                              int threads) {
    FixedStream* s = new (std::nothrow) FixedStream;
    if (!s) return nullptr;
    s->dst = dst;
    s->threads = threads < 1 ? 1 : threads;
    // Steps big enough that waking the threads stays a small part of the work.
    s->batch = std::max(64, 16 * s->threads);
    FixedPlan& p = s->plan;
    bool ok = fixedPlanBuild(&p, f, sw, sh, dst->width, dst->height, channels);
    if (ok) {
        // A step's rows and the rows a reader may fill ahead must fit the ring.
        int64_t span = 1;
        for (int32_t i = 0; i < p.dh; i += s->batch) {
            const int32_t last = lastRowOf(p, std::min(i + s->batch, p.dh) - 1);
            // A step's rows start where its first window does, or earlier if rows are left over
            // after the previous step's last window; the first step counts from row 0. Halving the
            // height with support 1, the step of rows 64 to 127 uses source rows 127 to 256, a
            // span of 130.
            const int32_t first = i ? std::min(firstRowOf(p, i), lastRowOf(p, i - 1) + 1) : 0;
            span = std::max(span, int64_t(last) + 1 - first);
        }
        s->ring = int32_t(std::min<int64_t>(span + kFixedStreamAhead, sh));
        s->rowBytes = int64_t(sw) * channels;
        s->midSamples = int64_t(p.dw) * channels;
        s->rows = static_cast<uint8_t*>(checkedMalloc(uint64_t(s->ring) * uint64_t(s->rowBytes)));
        if (p.horizontalFirst)
            s->mid = static_cast<int16_t*>(
                checkedMalloc(uint64_t(s->ring) * uint64_t(s->midSamples) * sizeof(int16_t)));
        // Vertical first needs one intermediate row per thread, of the source's width in 16-bit
        // samples, where horizontal first keeps a ring of them.
        const uint64_t extra = p.horizontalFirst ? 0 : uint64_t(s->rowBytes) * sizeof(int16_t);
        s->scratch = verticalScratch(p.v, p.dh, s->threads, extra, &s->perThread, &s->extraAt);
        ok = s->rows && (s->mid || !p.horizontalFirst) && s->scratch;
    }
    if (!ok) {
        // Copes with a half-built stream: buffers not yet allocated are still null, and a failed
        // plan was already emptied.
        fixedStreamFree(s);
        return nullptr;
    }
    return s;
}

uint8_t* fixedStreamRow(FixedStream* s, int32_t y) {
    // A reader may fill rows from arrived up to kFixedStreamAhead beyond it, in any order. A row
    // already handed over is refused, because a step may have used it or its slot may hold a newer
    // row. The sum is taken in 64 bits so that it cannot overflow.
    if (!s || y < s->arrived || y >= s->plan.sh || y >= int64_t(s->arrived) + kFixedStreamAhead) return nullptr;
    return sourceSlot(s, y);
}

void fixedStreamRowsIn(FixedStream* s, int32_t rows) {
    // rows is the total handed over so far, not an increment: after 6, a call with 10 adds rows 6
    // to 9. All of these must be filled by then, as steps may run at once. Counts that do not
    // advance are ignored, and those above sh are cut to it.
    if (!s || rows <= s->arrived) return;
    s->arrived = std::min(rows, s->plan.sh);
    streamCatchUp(s);
}

void fixedStreamFinish(FixedStream* s) {
    if (!s) return;
    // Rows a reader never delivered are black, as in a bitmap read whole.
    while (s->arrived < s->plan.sh) {
        // Goes one row at a time with a catch-up after each, so that steps are made before the
        // ring wraps onto rows they still need.
        std::memset(sourceSlot(s, s->arrived), 0, size_t(s->rowBytes));
        ++s->arrived;
        streamCatchUp(s);
    }
    // With arrived at sh every window is in, so this brings made up to dh.
    streamCatchUp(s);
}

void fixedStreamFree(FixedStream* s) {
    if (!s) return;
    fixedPlanFree(&s->plan);
    std::free(s->rows);
    std::free(s->mid);
    std::free(s->scratch);
    delete s;
}

int resizeThreadsFor(int64_t samples) {
    constexpr int64_t kSamplesPerThread = int64_t(3) << 20;
    const int threads = libraryMaxThreads();
    // A thread is added per 3145728 samples, so small pictures do not pay for waking threads. 4000
    // x 3000 pixels of three channels are 36000000 samples, which allows 11 threads if the library
    // permits that many; 1920 x 1080 gives 6220800 / 3145728 = 1.
    const int64_t useful = samples / kSamplesPerThread;
    return useful < threads ? int(useful < 1 ? 1 : useful) : threads;
}
