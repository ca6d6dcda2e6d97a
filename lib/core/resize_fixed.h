#pragma once
// The fixed-point resampler of 8-bit bitmaps (filtered modes): its weight
// tables and row steps, shared by the whole-bitmap resize and the resize
// while reading. Both run the same row steps in the same order, so a picture
// resized while it is read comes out byte for byte as one resized after.
//
// Weights carry as many fraction bits as the 32-bit sums allow (at least 14),
// and each window's weights sum to exactly one, so flat areas stay exact; the
// intermediate keeps 6 fraction bits in 16-bit samples. Integer sums do not
// depend on their order, so the result is the same at any thread count and on
// any instruction set.
#include <cstdint>

#include "lib/core/bitmap.h"
#include "lib/core/resize_filters.h"

// Windows of one pass with double weights (the deep resampler sums these).
struct WindowTable {
    int32_t* first = nullptr;  // first contribution of destination index i
    FilterContribution* items = nullptr;
};
bool buildWindows(const ResizeFilter* f, double scale, int32_t srcLen, int32_t dstLen, WindowTable* t);
void freeWindows(WindowTable* t);

struct FixedWindows {
    int32_t* first = nullptr;  // first contribution of destination index i
    int32_t* index = nullptr;
    int32_t* weight = nullptr;
    int bits = 0;  // fraction bits of the weights
};

// The horizontal windows again, each padded with zero weights to the same
// count of taps (a multiple of 8) and moved left where it would run past the
// row: the vector steps then read whole groups of taps with no test.
struct FixedTaps {
    int32_t taps = 0;           // 0: the source is narrower than a padded window
    int32_t* start = nullptr;   // first source pixel of destination pixel j
    int32_t* weight = nullptr;  // taps weights per destination pixel
};

struct FixedPlan {
    int32_t sw = 0, sh = 0, dw = 0, dh = 0;
    int channels = 0;
    bool horizontalFirst = false;  // else vertical first, one intermediate row at a time
    FixedWindows h, v;
    FixedTaps hTaps;
};

// Windows of both passes for a channels-byte pixel; false when memory runs out.
bool fixedPlanBuild(FixedPlan* plan, const ResizeFilter* f, int32_t sw, int32_t sh, int32_t dw, int32_t dh,
                    int channels);
void fixedPlanFree(FixedPlan* plan);

// The intermediate holds samples with this many fraction bits.
constexpr int kFixedMidBits = 6;

// Row steps. Horizontal: a source row (bytes, or the intermediate) to a row of
// the destination's width. Vertical: the window rows of destination row i
// (plan.v.index from plan.v.first[i] on) to one row of n samples; acc holds
// kFixedBlock sums.
constexpr int64_t kFixedBlock = 2048;
void fixedRowHToMid(const FixedPlan& plan, const uint8_t* s, int16_t* d);
void fixedRowHFromMid(const FixedPlan& plan, const int16_t* s, uint8_t* d);
void fixedRowVToMid(const FixedPlan& plan, int32_t i, const uint8_t* const* rows, int16_t* d, int64_t n,
                    int32_t* acc);
void fixedRowVFromMid(const FixedPlan& plan, int32_t i, const int16_t* const* rows, uint8_t* d, int64_t n,
                      int32_t* acc);

// The whole-bitmap resize of in into dst (allocated at the plan's size);
// false when memory runs out.
bool fixedResizeBitmap(const BitmapRecord* in, BitmapRecord* dst, const FixedPlan& plan, int threads);

// Threads worth starting for a resize that reads this many source samples:
// below about 3 M samples per thread, starting one costs more than it saves.
int resizeThreadsFor(int64_t samples);

// Resize while reading: source rows handed over top to bottom become the
// destination's rows as soon as their windows are in, through the row steps
// of fixedResizeBitmap, so the result is the same byte for byte. Only a few
// source rows are held at a time.
struct FixedStream;
// Rows a reader may fill ahead of those it handed over.
constexpr int32_t kFixedStreamAhead = 32;
// dst: allocated at the target size with channels-byte pixels; null when
// memory runs out.
FixedStream* fixedStreamBegin(const ResizeFilter* f, int32_t sw, int32_t sh, BitmapRecord* dst, int channels,
                              int threads);
// Where source row y goes: from the first row not yet handed over to
// kFixedStreamAhead rows further; null for any other row.
uint8_t* fixedStreamRow(FixedStream* s, int32_t y);
// Source rows 0..rows-1 are in.
void fixedStreamRowsIn(FixedStream* s, int32_t rows);
// The rows never handed over count as black; every destination row is made.
void fixedStreamFinish(FixedStream* s);
void fixedStreamFree(FixedStream* s);

// Which code runs the horizontal row steps; tests compare them. Returns false
// (and changes nothing) for a set this processor lacks.
enum FixedRowKernels { kFixedRowsBest = 0, kFixedRowsScalar = 1, kFixedRowsSse2 = 2, kFixedRowsAvx2 = 3 };
bool fixedUseRowKernels(int kernels);
