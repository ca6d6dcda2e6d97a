/*
 * Checks a DIB's header and sizes before pointing into it, then feeds its rows to the read
 * pipeline. dibInspect fills a DibView that borrows the caller's memory, so the header and row
 * blocks must outlive the view. dibHeader describes the view to the pipeline, and dibPutRows then
 * needs a header whose row buffer is set and holds at least one stride.
 */
#include "lib/core/dib.h"

#include <climits>
#include <cstring>

#include "lib/core/readpipe.h"

namespace {
// The largest side a handed-over bitmap may claim.
constexpr int32_t kDibMaxSide = 1 << 20;
}  // namespace

int dibColorCount(const uint8_t* header, size_t size) {
    if (!header || size < 12) return 0;
    const uint32_t headerSize = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 |
                                uint32_t(header[3]) << 24;
    int bits;
    if (headerSize == 40 && size >= 40) {
        const uint32_t used = uint32_t(header[32]) | uint32_t(header[33]) << 8 | uint32_t(header[34]) << 16 |
                              uint32_t(header[35]) << 24;
        if (used) return used > 256 ? 256 : int(used);
        bits = header[14] | header[15] << 8;
    } else if (headerSize == 12) {
        bits = header[10] | header[11] << 8;
    } else {
        return 0;
    }
    return bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
}

DibFault dibInspect(const uint8_t* header, size_t headerSize, const uint8_t* rowBlock, size_t rowBlockSize,
                    DibView* out) {
    if (!header || headerSize < 40 || !out) return kDibBadHeader;
    auto le32 = [&](size_t at) {
        return int32_t(uint32_t(header[at]) | uint32_t(header[at + 1]) << 8 | uint32_t(header[at + 2]) << 16 |
                       uint32_t(header[at + 3]) << 24);
    };
    if (le32(0) != 40) return kDibBadHeader;
    DibView d = {};
    d.width = le32(4);
    const int32_t height = le32(8);
    d.bitCount = header[14] | header[15] << 8;
    d.bottomUp = height > 0;
    // A negative height means rows stored top down, so -480 becomes 480. INT32_MIN has no positive
    // counterpart; it becomes INT32_MAX, which the side limit below refuses.
    d.height = height == INT32_MIN ? INT32_MAX : (height > 0 ? height : -height);
    *out = d;
    if (d.width <= 0 || height == 0) return kDibBadHeader;
    if (d.width > kDibMaxSide || d.height > kDibMaxSide) return kDibTooLarge;
    if (d.bitCount != 1 && d.bitCount != 4 && d.bitCount != 8 && d.bitCount != 24 && d.bitCount != 32)
        return kDibBadHeader;
    // Rows are padded to 32 bits: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
    // 16 bytes.
    d.stride = size_t((int64_t(d.bitCount) * d.width + 31) / 32 * 4);
    d.colorCount = d.bitCount <= 8 ? dibColorCount(header, headerSize) : 0;
    // headerSize is at least 40 here, so the subtraction below cannot wrap.
    const size_t table = size_t(d.colorCount) * 4;
    // The table must sit in the header block.
    if (table > headerSize - 40) return kDibBadHeader;
    if (d.colorCount) d.colors = header + 40;
    const size_t need = d.stride * size_t(d.height);
    if (rowBlock) {
        if (rowBlockSize < need) return kDibShortRows;
        d.rows = rowBlock;
    } else {
        // The table is already known to fit, so what remains after it cannot be negative.
        if (headerSize - 40 - table < need) return kDibShortRows;
        d.rows = header + 40 + table;
    }
    *out = d;
    return kDibOk;
}

bool dibView(const uint8_t* header, size_t headerSize, const uint8_t* rowBlock, size_t rowBlockSize, DibView* out) {
    // dibInspect writes to its output even on a refusal; the local view keeps the caller's *out
    // untouched unless all checks pass.
    DibView d;
    if (!out || dibInspect(header, headerSize, rowBlock, rowBlockSize, &d) != kDibOk) return false;
    *out = d;
    return true;
}

void dibHeader(const DibView& dib, const char* formatText, ImageHeaderRecord* h) {
    readerHeaderPixels(h, formatText, dib.width, dib.height, dib.bitCount);
    h->layoutFlags = dib.bitCount == 32 ? uint32_t(kRowBgra) : uint32_t(kRowReversed);
    h->orientation = dib.bottomUp ? kOrientBottomUp : 0;
    h->bytesPerPlane = int32_t(dib.stride);
}

ImageResult dibPutRows(ReadContext* ctx, const DibView& dib, ImageHeaderRecord* h) {
    for (int32_t y = 0; y < dib.height; ++y) {
        memcpy(h->rowBuffer, dib.rows + size_t(y) * dib.stride, dib.stride);
        const ImageResult r = readerPutLines(ctx, -1, -1, 1);
        if (r != kImageOk) return r;
    }
    return kImageOk;
}

bool dibPaletteRgb(const DibView& dib, uint8_t* palette768) {
    memset(palette768, 0, 768);
    if (!dib.colors || dib.colorCount <= 0) return false;
    for (int i = 0; i < dib.colorCount && i < 256; ++i) {
        // Entries are stored blue first, so bytes 2 and 0 change places; the fourth byte is
        // dropped.
        palette768[i * 3] = dib.colors[i * 4 + 2];
        palette768[i * 3 + 1] = dib.colors[i * 4 + 1];
        palette768[i * 3 + 2] = dib.colors[i * 4];
    }
    return true;
}
