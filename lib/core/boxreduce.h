#pragma once
// The box reducer: each destination pixel is the area-weighted mean of the
// source pixels it covers, in fixed point, truncated to a level. Source
// rows go in one at a time, top to bottom, so the same routine serves a bitmap
// in memory and rows as a reader delivers them. A pixel's sum is divided by
// the weights that went into it, so an even area keeps its level exactly.
// Sums are 64-bit: weights are column share times row share, up to unit².
#include <cstdint>

#include "lib/core/result.h"

struct BoxReducer {
    int32_t sourceWidth, sourceHeight, width, height;
    int channels;            // bytes a pixel, 1 to 4
    uint32_t unit;           // the weight of a whole source pixel
    int32_t* columnSplits;   // per source column: -1 inside a destination column, else the
                             // share in units that falls into the next one
    uint64_t* current;       // sums of the destination row being built
    uint64_t* next;          // sums of the row after it
    int64_t sumsLength;      // entries of each sum row
    uint64_t* weights;       // per destination column the column shares it takes; then the row
                             // shares taken by the row being built and by the row after it
    double rowScale;         // source rows a destination row
    double splitRow;         // the source row position where the current destination row ends
    int32_t sourceRow;       // source rows taken
    int32_t row;             // destination rows finished
};

// Sizes must be positive and the destination no larger than the source.
ImageResult boxReducerInit(BoxReducer* r, int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height,
                           int channels, uint32_t unit);
// Adds the next source row (sourceWidth * channels bytes). True when it
// finished destination row r->row - 1, written to out (width * channels
// bytes). Rows past the source's height are ignored.
bool boxReducerAddRow(BoxReducer* r, const uint8_t* row, uint8_t* out);
// After the last source row: writes the destination row still open, if any,
// to out and returns true.
bool boxReducerFinish(BoxReducer* r, uint8_t* out);
void boxReducerFree(BoxReducer* r);
