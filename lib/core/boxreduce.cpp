#include "lib/core/boxreduce.h"

#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"

namespace {

// Sum rows hold width + 10 pixels: rounding of the column splits may step a
// little past the last destination column.
constexpr int32_t kSpareColumns = 10;

void emitPixel(const uint64_t* sum, int64_t divisor, uint8_t* out, int channels) {
    for (int c = 0; c < channels; ++c) {
        const uint64_t v = sum[c] / uint64_t(divisor);
        out[c] = uint8_t(v > 255 ? 255 : v);
    }
}

template <int CH>
bool addRow(BoxReducer* r, const uint8_t* s, uint8_t* out) {
    const uint64_t unit = r->unit;
    const int32_t sw = r->sourceWidth, dw = r->width;
    const int32_t lastX = dw + kSpareColumns - 2;
    const int32_t* cols = r->columnSplits;
    const int32_t j = r->sourceRow++;
    uint64_t* cur = r->current;
    int32_t dx = 0;
    if (r->splitRow > j) {
        // The row lies inside the current destination row.
        for (int32_t i = 0; i < sw; ++i, s += CH) {
            uint64_t* a = cur + int64_t(dx) * CH;
            const int32_t t = cols[i];
            if (t < 0) {
                for (int c = 0; c < CH; ++c) a[c] += unit * s[c];
            } else {
                for (int c = 0; c < CH; ++c) {
                    a[c] += (unit - uint64_t(t)) * s[c];
                    a[CH + c] += uint64_t(t) * s[c];
                }
                if (dx < lastX) ++dx;
            }
        }
        return false;
    }
    // The row straddles the end of the destination row: its share g goes to
    // the next one, and the destination row is finished.
    uint64_t* nxt = r->next;
    const bool emit = r->row < r->height;
    const double share = (j - r->splitRow) * double(unit);
    const uint64_t g = share >= double(unit) ? unit : uint64_t(share);
    for (int32_t i = 0; i < sw; ++i, s += CH) {
        uint64_t* a = cur + int64_t(dx) * CH;
        uint64_t* b = nxt + int64_t(dx) * CH;
        const int32_t t = cols[i];
        if (t < 0) {
            for (int c = 0; c < CH; ++c) {
                a[c] += (unit - g) * s[c];
                b[c] += g * s[c];
            }
        } else {
            const uint64_t ut = uint64_t(t);
            for (int c = 0; c < CH; ++c) {
                a[c] += (unit - ut) * (unit - g) * s[c] / unit;
                b[c] += (unit - ut) * g * s[c] / unit;
                a[CH + c] += ut * (unit - g) * s[c] / unit;
                b[CH + c] += ut * g * s[c] / unit;
            }
            if (emit && dx < dw) emitPixel(a, r->divisor, out + int64_t(dx) * CH, CH);
            if (dx < lastX) ++dx;
        }
    }
    if (emit)
        for (int32_t x = dx; x < dw; ++x) emitPixel(cur + int64_t(x) * CH, r->divisor, out + int64_t(x) * CH, CH);
    r->current = nxt;
    r->next = cur;
    std::memset(cur, 0, sizeof(uint64_t) * size_t(r->sumsLength));
    r->splitRow += r->rowScale;
    ++r->row;
    return emit;
}

}  // namespace

ImageResult boxReducerInit(BoxReducer* r, int32_t sw, int32_t sh, int32_t dw, int32_t dh, int channels,
                           uint32_t unit) {
    std::memset(r, 0, sizeof *r);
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
    if (!r->columnSplits || !r->current || !r->next) {
        boxReducerFree(r);
        return kImageNoMemory;
    }
    const double rx = double(sw) / dw;
    double e = rx - 1;
    for (int32_t i = 0; i < sw; ++i) {
        if (e > i) {
            r->columnSplits[i] = -1;
        } else {
            r->columnSplits[i] = int32_t((i - e) * unit);
            e += rx;
        }
    }
    r->rowScale = double(sh) / dh;
    r->splitRow = r->rowScale - 1;
    r->divisor = int64_t(rx * unit * r->rowScale);
    if (r->divisor < 1) r->divisor = 1;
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

bool boxReducerFinish(BoxReducer* r, uint8_t* out) {
    if (!r->current || r->row >= r->height) return false;
    const int ch = r->channels;
    for (int32_t x = 0; x < r->width; ++x)
        emitPixel(r->current + int64_t(x) * ch, r->divisor, out + int64_t(x) * ch, ch);
    ++r->row;
    return true;
}

void boxReducerFree(BoxReducer* r) {
    std::free(r->columnSplits);
    std::free(r->current);
    std::free(r->next);
    r->columnSplits = nullptr;
    r->current = r->next = nullptr;
}
