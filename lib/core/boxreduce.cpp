/*
 * Shrinks a picture by area averaging, one source row at a time. boxReducerInit works out how each
 * source column is divided between destination columns, and addRow does the same for rows as they
 * arrive, adding weighted samples to the sums of the current and the next destination row. When a
 * source row reaches the end of the current one, that row is divided out and the two sum buffers
 * change places. Call order is init, one add for each source row from the top, finish, then free.
 * The state is changed by every added row, so one reducer serves one picture at a time.
 */
#include "lib/core/boxreduce.h"

#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"

namespace {

// Sum rows hold width + 10 pixels: rounding of the column splits may step a
// little past the last destination column.
constexpr int32_t kSpareColumns = 10;

// A pixel's sum over the weights that went into it (truncated), so an even
// area keeps its level.
void emitPixel(const uint64_t* sum, uint64_t weight, uint8_t* out, int channels) {
    // A pixel that received no weight has a sum of 0 and comes out as 0 instead of dividing by
    // zero.
    if (!weight) weight = 1;
    for (int c = 0; c < channels; ++c) {
        const uint64_t v = sum[c] / weight;
        out[c] = uint8_t(v > 255 ? 255 : v);
    }
}

// The row shares follow the column weights.
inline uint64_t& currentWeight(const BoxReducer* r) { return r->weights[r->width + kSpareColumns]; }
inline uint64_t& nextWeight(const BoxReducer* r) { return r->weights[r->width + kSpareColumns + 1]; }

template <int CH>
void emitRow(const BoxReducer* r, const uint64_t* sums, uint8_t* out) {
    // Each sample was added with column share times row share, so the total weight is the product
    // of the two sums. With unit 256, halving both ways gives 512 * 512.
    const uint64_t rowWeight = currentWeight(r);
    for (int32_t x = 0; x < r->width; ++x)
        emitPixel(sums + int64_t(x) * CH, r->weights[x] * rowWeight, out + int64_t(x) * CH, CH);
}

// Adds one source row with row share `rowShare` to `sums` (and the rest of a
// whole row, `rowShare2`, to `sums2` when given).
template <int CH>
void addShares(const BoxReducer* r, const uint8_t* s, uint64_t* sums, uint64_t rowShare, uint64_t* sums2,
               uint64_t rowShare2) {
    const uint64_t unit = r->unit;
    const int32_t sw = r->sourceWidth;
    // The last pixel that may spill into its neighbour: lastX + 1 is width + 9, the final entry of
    // a sum row.
    const int32_t lastX = r->width + kSpareColumns - 2;
    const int32_t* cols = r->columnSplits;
    int32_t dx = 0;
    for (int32_t i = 0; i < sw; ++i, s += CH) {
        uint64_t* a = sums + int64_t(dx) * CH;
        uint64_t* b = sums2 ? sums2 + int64_t(dx) * CH : nullptr;
        const int32_t t = cols[i];
        const uint64_t here = t < 0 ? unit : unit - uint64_t(t), there = t < 0 ? 0 : uint64_t(t);
        for (int c = 0; c < CH; ++c) {
            a[c] += rowShare * here * s[c];
            if (there) a[CH + c] += rowShare * there * s[c];
            if (b) {
                b[c] += rowShare2 * here * s[c];
                if (there) b[CH + c] += rowShare2 * there * s[c];
            }
        }
        // Steps exactly as boxReducerInit did, so samples land in the column whose weight counted
        // them.
        if (t >= 0 && dx < lastX) ++dx;
    }
}

template <int CH>
bool addRow(BoxReducer* r, const uint8_t* s, uint8_t* out) {
    const uint64_t unit = r->unit;
    const int32_t j = r->sourceRow++;
    uint64_t* cur = r->current;
    if (r->splitRow > j) {
        // The row lies inside the current destination row.
        addShares<CH>(r, s, cur, unit, nullptr, 0);
        currentWeight(r) += unit;
        return false;
    }
    // The row straddles the end of the destination row: its share g goes to
    // the next one, and the destination row is finished.
    uint64_t* nxt = r->next;
    const bool emit = r->row < r->height;
    // With 2.5 source rows to one destination row and unit 256, splitRow starts at 1.5. Rows 0 and
    // 1 count whole, and row 2 gives 128 to each side, so the finished row weighs 640. The cap
    // below keeps unit - g from wrapping below zero.
    const double share = (j - r->splitRow) * double(unit);
    const uint64_t g = share >= double(unit) ? unit : uint64_t(share);
    addShares<CH>(r, s, cur, unit - g, nxt, g);
    currentWeight(r) += unit - g;
    nextWeight(r) += g;
    if (emit) emitRow<CH>(r, cur, out);
    // Must follow emitRow, which reads the current weight. The row after becomes the current one
    // with its share, and the finished buffer is cleared to collect the next.
    r->current = nxt;
    r->next = cur;
    currentWeight(r) = nextWeight(r);
    nextWeight(r) = 0;
    std::memset(cur, 0, sizeof(uint64_t) * size_t(r->sumsLength));
    r->splitRow += r->rowScale;
    ++r->row;
    return emit;
}

}  // namespace

ImageResult boxReducerInit(BoxReducer* r, int32_t sw, int32_t sh, int32_t dw, int32_t dh, int channels,
                           uint32_t unit) {
    std::memset(r, 0, sizeof *r);
    // Without enlargement a destination pixel is at least one source pixel wide, so a source pixel
    // touches at most two of them. The record is already zeroed here, so freeing it after a
    // failure is harmless.
    if (sw < 1 || sh < 1 || dw < 1 || dh < 1 || dw > sw || dh > sh || channels < 1 || channels > 4 || unit < 1)
        return kImageBadParameter;
    r->sourceWidth = sw;
    r->sourceHeight = sh;
    r->width = dw;
    r->height = dh;
    r->channels = channels;
    r->unit = unit;
    r->sumsLength = (int64_t(dw) + kSpareColumns) * channels;
    r->columnSplits = static_cast<int32_t*>(checkedMalloc(uint64_t(sw) * sizeof(int32_t)));
    r->current = static_cast<uint64_t*>(checkedCalloc(uint64_t(r->sumsLength) * sizeof(uint64_t)));
    r->next = static_cast<uint64_t*>(checkedCalloc(uint64_t(r->sumsLength) * sizeof(uint64_t)));
    r->weights = static_cast<uint64_t*>(checkedCalloc((uint64_t(dw) + kSpareColumns + 2) * sizeof(uint64_t)));
    if (!r->columnSplits || !r->current || !r->next || !r->weights) {
        boxReducerFree(r);
        return kImageNoMemory;
    }
    const double rx = double(sw) / dw;
    // The source position where the current column ends. For 5 columns to 2 with unit 256 it is
    // 1.5: columns 0 and 1 lie inside, column 2 gives 128 to each side, and both destination
    // columns weigh 640.
    double e = rx - 1;
    const int32_t lastX = dw + kSpareColumns - 2;
    int32_t dx = 0;
    for (int32_t i = 0; i < sw; ++i) {
        if (e > i) {
            r->columnSplits[i] = -1;
            r->weights[dx] += unit;
        } else {
            const double share = (i - e) * unit;
            const int32_t t = share >= double(unit) ? int32_t(unit) : int32_t(share);
            r->columnSplits[i] = t;
            r->weights[dx] += unit - uint32_t(t);
            r->weights[dx + 1] += uint32_t(t);
            if (dx < lastX) ++dx;
            e += rx;
        }
    }
    r->rowScale = double(sh) / dh;
    r->splitRow = r->rowScale - 1;
    return kImageOk;
}

bool boxReducerAddRow(BoxReducer* r, const uint8_t* row, uint8_t* out) {
    if (!r->current || r->sourceRow >= r->sourceHeight) return false;
    switch (r->channels) {
    case 1: return addRow<1>(r, row, out);
    case 2: return addRow<2>(r, row, out);
    case 3: return addRow<3>(r, row, out);
    default: return addRow<4>(r, row, out);
    }
}

// Rounding in splitRow can leave the last row open. It is divided by the weight gathered so far,
// so a partly filled row still comes out as a mean.
bool boxReducerFinish(BoxReducer* r, uint8_t* out) {
    if (!r->current || r->row >= r->height) return false;
    switch (r->channels) {
    case 1: emitRow<1>(r, r->current, out); break;
    case 2: emitRow<2>(r, r->current, out); break;
    case 3: emitRow<3>(r, r->current, out); break;
    default: emitRow<4>(r, r->current, out); break;
    }
    ++r->row;
    return true;
}

void boxReducerFree(BoxReducer* r) {
    std::free(r->columnSplits);
    std::free(r->current);
    std::free(r->next);
    std::free(r->weights);
    r->columnSplits = nullptr;
    r->current = r->next = nullptr;
    r->weights = nullptr;
}
