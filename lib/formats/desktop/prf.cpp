// Polychrome Recursive Format: three planes coded as quadtrees of 64 x 64
// blocks, each block naming how many leading sample bits all its samples
// share before it splits into quarters.
#include <cstring>

#include "lib/core/ifd.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/desktop/desktop.h"
#include "lib/core/format_table.h"

namespace {

struct PrfHeader {
    int32_t width, height;
    int bitsPerSample;  // 1..8
};

// The bit stream, most significant bit of each byte first.
struct PrfBitReader {
    StreamByteReader bytes;
    uint32_t current;
    int bitsLeft;  // unread bits of current
};

enum PrfBlockResult { kPrfDone, kPrfEnded, kPrfCorrupt };

bool prfReadBits(PrfBitReader* r, int k, uint32_t* value) {
    uint32_t v = 0;
    for (int i = 0; i < k; ++i) {
        if (r->bitsLeft == 0) {
            const int b = byteReaderGet(&r->bytes);
            if (b < 0) return false;
            r->current = uint32_t(b);
            r->bitsLeft = 8;
        }
        --r->bitsLeft;
        v = v << 1 | ((r->current >> r->bitsLeft) & 1);
    }
    *value = v;
    return true;
}

// Bits that code the count of shared bits when n bits are still unknown.
int prfCountWidth(int n) {
    int w = 0;
    while (n) {
        ++w;
        n >>= 1;
    }
    return w;
}

struct PrfStrip {
    uint8_t* base;     // plane's first sample in the strip buffer
    size_t rowStride;  // bytes of one strip row (all three planes)
    int32_t width, height;
    int32_t y0;        // image row of the strip's first row
};

PrfBlockResult prfDecodeBlock(PrfBitReader* r, const PrfStrip& s, int32_t y, int32_t x, int32_t size, int n,
                              uint32_t prefix) {
    if (y >= s.height || x >= s.width) return kPrfDone;
    if (size == 1) {
        uint32_t v = 0;
        if (n > 0 && !prfReadBits(r, n, &v)) return kPrfEnded;
        s.base[size_t(y - s.y0) * s.rowStride + size_t(x)] = uint8_t(prefix | v);
        return kPrfDone;
    }
    uint32_t c = 0;
    if (!prfReadBits(r, prfCountWidth(n), &c)) return kPrfEnded;
    // A block cannot share more bits than are still unknown.
    if (int(c) > n) return kPrfCorrupt;
    const int rest = n - int(c);
    if (c) {
        uint32_t m = 0;
        if (!prfReadBits(r, int(c), &m)) return kPrfEnded;
        prefix |= m << rest;
    }
    if (rest == 0) {
        const int32_t cols = size < s.width - x ? size : s.width - x;
        const int32_t rows = size < s.height - y ? size : s.height - y;
        for (int32_t j = 0; j < rows; ++j)
            std::memset(s.base + size_t(y - s.y0 + j) * s.rowStride + size_t(x), int(prefix), size_t(cols));
        return kPrfDone;
    }
    const int32_t half = size / 2;
    const int32_t at[4][2] = {{y, x}, {y, x + half}, {y + half, x}, {y + half, x + half}};
    for (const auto& q : at) {
        const PrfBlockResult b = prfDecodeBlock(r, s, q[0], q[1], half, rest, prefix);
        if (b != kPrfDone) return b;
    }
    return kPrfDone;
}

ImageResult prfReadHeader(FileStream* stream, ReadContext* ctx, PrfHeader* out) {
    uint8_t b[13];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b || std::memcmp(b, "PRF1", 4) != 0) return kImageNotRecognised;
    const uint32_t w = ifdU32(b + 4, true), h = ifdU32(b + 8, true);
    if (w == 0 || h == 0 || (w & 0x80000000u) || (h & 0x80000000u)) return kImageNotRecognised;
    out->width = int32_t(w);
    out->height = int32_t(h);
    out->bitsPerSample = (b[12] & 31) + 1;
    if (out->bitsPerSample > 8) {
        return readerFail(ctx, kImageTryNext, kFailUnsupported, "PRF: pixel size incompatible!");
    }
    if ((b[12] >> 5) + 1 != 3) {
        return readerFail(ctx, kImageTryNext, kFailUnsupported, "PRF: plane count incompatible!");
    }
    return kImageOk;
}

}  // namespace

ImageResult prfReadImage(FileStream* stream, ReadContext* ctx) {
    PrfHeader ph;
    ImageResult r = prfReadHeader(stream, ctx, &ph);
    if (r) return r;
    ImageHeaderRecord h;
    readerHeaderPlanes(&h, "Polychrome Recursive Format", ph.width, ph.height, 3, 8);
    h.rowsPerCall = 64;
    // A 64 x 64 block of one value costs 12 bits.
    h.bestRatio = 8192;
    r = readerBeginImage(ctx, &h);
    if (r) return r;
    PrfBitReader bits;
    byteReaderInit(&bits.bytes, stream, -1);
    bits.current = 0;
    bits.bitsLeft = 0;
    const size_t rowStride = size_t(ph.width) * 3;
    for (int32_t y0 = 0; y0 < ph.height && r == kImageOk; y0 += 64) {
        const int32_t rows = ph.height - y0 < 64 ? ph.height - y0 : 64;
        // Blocks the data does not reach stay zero, not the previous strip.
        std::memset(h.rowBuffer, 0, rowStride * size_t(rows));
        PrfBlockResult last = kPrfDone;
        for (int p = 0; p < 3 && last == kPrfDone; ++p) {
            const PrfStrip s{h.rowBuffer + size_t(p) * size_t(ph.width), rowStride, ph.width, ph.height, y0};
            for (int32_t x0 = 0; x0 < ph.width && last == kPrfDone; x0 += 64)
                last = prfDecodeBlock(&bits, s, y0, x0, 64, ph.bitsPerSample, 0);
        }
        // Samples of fewer bits span the whole range too: the largest is white.
        if (ph.bitsPerSample < 8) {
            const unsigned top = (1u << ph.bitsPerSample) - 1;
            for (size_t i = 0; i < rowStride * size_t(rows); ++i)
                h.rowBuffer[i] = uint8_t(h.rowBuffer[i] * 255u / top);
        }
        r = readerPutLines(ctx, -1, -1, rows);
        if (r == kImageOk && last == kPrfEnded) r = kImageReadError;
        if (r == kImageOk && last == kPrfCorrupt) r = kImageCorrupt;
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtPrf = {kFormatProbe, "prf", "Polychrome Recursive Format", "prf", prfReadImage};
