// NIST IHead pages: one grey or bilevel page behind a 296-byte ASCII header,
// stored as plain rows, Group 4 or the lossless coding (Huffman-coded
// prediction differences in the manner of lossless JPEG, without markers).
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/messages.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/document/document.h"
#include "lib/formats/document/fax.h"
#include "lib/core/format_table.h"

namespace {

constexpr int kNistHeaderBytes = 296;
constexpr int kNistMaxValues = 16;
constexpr int kNistMaxCodes = 11;
constexpr int kNistMaxLength = 10;

struct NistHeader {
    int64_t width, height, depth, dpi, compression, length;
};

// A decimal number read as a C integer from the start of an 8-byte field.
int64_t nistField(const uint8_t* p) {
    char text[9];
    std::memcpy(text, p, 8);
    text[8] = 0;
    return std::strtoll(text, nullptr, 10);
}

ImageResult nistReadHeader(FileStream* stream, NistHeader* h) {
    uint8_t b[kNistHeaderBytes];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return kImageReadError;
    if (nistField(b) != 288) return kImageNotRecognised;
    h->width = nistField(b + 114);
    h->height = nistField(b + 122);
    h->depth = nistField(b + 130);
    h->dpi = nistField(b + 138);
    h->compression = nistField(b + 146);
    h->length = nistField(b + 154);
    if (h->depth != 1 && h->depth != 8) return kImageNotRecognised;
    if (h->width < 1 || h->height < 1 || h->width > INT32_MAX || h->height > INT32_MAX) return kImageNotRecognised;
    return kImageOk;
}

struct NistHuffmanTable {
    uint8_t counts[kNistMaxLength];
    uint8_t values[kNistMaxValues];
    int valueCount;
    uint8_t sizes[kNistMaxCodes + 1];  // ended by 0
    uint16_t codes[kNistMaxCodes];
    int32_t maxCode[kNistMaxLength + 1];  // -1: no codes of that length
    int32_t minCode[kNistMaxLength + 1];
    int32_t firstValue[kNistMaxLength + 1];
};

// Bits from the most significant end of each byte, no stuffing.
struct NistBitReader {
    const uint8_t* data;
    int64_t size, position;
    uint32_t byte;
    int bitsLeft;
    bool ended;  // a bit was asked for past the data
};

uint32_t nistReadBits(NistBitReader* r, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        if (r->bitsLeft == 0) {
            if (r->position >= r->size) {
                r->ended = true;
                return 0;
            }
            r->byte = r->data[r->position++];
            r->bitsLeft = 8;
        }
        --r->bitsLeft;
        v = (v << 1) | ((r->byte >> r->bitsLeft) & 1);
    }
    return v;
}

// Code sizes in code order; more than 11 codes cannot be decoded with the
// 16 values, so the rest are dropped (the diagnostic names the old fault).
void nistBuildCodeSizes(NistHuffmanTable* t) {
    int n = 0;
    for (int length = 1; length <= kNistMaxLength; ++length) {
        const int count = t->counts[length - 1];
        if (count > 0 && n + count > kNistMaxCodes) libraryMessage("BUG: build_huffsizes!!!");
        for (int k = 0; k < count && n < kNistMaxCodes; ++k) t->sizes[n++] = uint8_t(length);
    }
    t->sizes[n < kNistMaxCodes ? n : kNistMaxCodes] = 0;
}

void nistGenerateCodes(NistHuffmanTable* t) {
    uint32_t code = 0;
    int size = t->sizes[0];
    for (int k = 0; t->sizes[k]; ++k) {
        while (t->sizes[k] > size) {
            code <<= 1;
            ++size;
        }
        t->codes[k] = uint16_t(code++);
    }
}

void nistBuildDecodeTables(NistHuffmanTable* t) {
    int k = 0;
    for (int length = 1; length <= kNistMaxLength; ++length) {
        t->maxCode[length] = -1;
        t->minCode[length] = 0;
        t->firstValue[length] = k;
        if (t->sizes[k] != length) continue;
        t->minCode[length] = t->codes[k];
        while (t->sizes[k] == length) ++k;
        t->maxCode[length] = t->codes[k - 1];
    }
}

// Entry (c, b): the difference of category c whose c raw bits are b.
void nistBuildExtendTable(int16_t* table) {
    for (int c = 0; c < 10; ++c)
        for (int b = 0; b < 512; ++b) {
            int v = 0;
            if (c > 0) {
                const int bits = b & ((1 << c) - 1);
                v = (bits >> (c - 1)) ? bits : bits - ((1 << c) - 1);
            }
            table[c * 512 + b] = int16_t(v);
        }
}

// The symbol, or -1 when no code of up to 10 bits matches.
int nistDecodeSymbol(NistBitReader* r, const NistHuffmanTable* t) {
    int32_t code = int32_t(nistReadBits(r, 1));
    int length = 1;
    while (code > t->maxCode[length]) {
        if (++length > kNistMaxLength) return -1;
        code = (code << 1) | int32_t(nistReadBits(r, 1));
    }
    if (code < t->minCode[length]) return -1;
    const int index = t->firstValue[length] + code - t->minCode[length];
    return index < t->valueCount ? t->values[index] : -1;
}

int nistPredict(int predictor, int ra, int rb, int rc) {
    switch (predictor) {
    case 1: return ra;
    case 2: return rb;
    case 3: return rc;
    case 4: return ra + rb - rc;
    case 5: return ra + rb / 2 - rc / 2;
    case 6: return rb + ra / 2 - rc / 2;
    case 7: return (ra + rb) / 2;
    default: return 0;
    }
}

// The table and the predictor number; false when damaged or cut short.
bool nistReadHuffmanTable(const uint8_t* data, int64_t size, NistHuffmanTable* t, int* predictor, int64_t* used) {
    if (size < 1) return false;
    const int length = data[0];
    if (length < kNistMaxLength || length > kNistMaxLength + kNistMaxValues) return false;
    if (size < 1 + length + 1) return false;
    std::memcpy(t->counts, data + 1, kNistMaxLength);
    t->valueCount = length - kNistMaxLength;
    std::memset(t->values, 0, sizeof t->values);
    std::memcpy(t->values, data + 1 + kNistMaxLength, size_t(t->valueCount));
    *predictor = data[1 + length];
    *used = 1 + length + 1;
    return true;
}

}  // namespace

int nistLosslessDecode(const uint8_t* data, int64_t size, int32_t width, int32_t height, int depth, uint8_t* out,
                       int64_t* decoded) {
    *decoded = 0;
    NistHuffmanTable t;
    int predictor = 0;
    int64_t used = 0;
    if (!nistReadHuffmanTable(data, size, &t, &predictor, &used)) return kImageCorrupt;
    nistBuildCodeSizes(&t);
    nistGenerateCodes(&t);
    nistBuildDecodeTables(&t);
    int16_t* extend = static_cast<int16_t*>(std::malloc(10 * 512 * sizeof(int16_t)));
    if (!extend) return kImageNoMemory;
    nistBuildExtendTable(extend);

    NistBitReader r{data + used, size - used, 0, 0, 0, false};
    const int first = 1 << (depth - 1);
    int result = kImageOk;
    for (int32_t y = 0; y < height && result == kImageOk; ++y) {
        uint8_t* row = out + int64_t(y) * width;
        const uint8_t* up = y > 0 ? row - width : row;
        for (int32_t x = 0; x < width; ++x) {
            const int symbol = nistDecodeSymbol(&r, &t);
            if (symbol < 0 || symbol > 9) {
                result = kImageCorrupt;
                break;
            }
            const uint32_t bits = symbol ? nistReadBits(&r, symbol) : 0;
            if (r.ended) {
                result = kImageCorrupt;
                break;
            }
            const int diff = extend[symbol * 512 + int(bits)];
            int prediction;
            if (y == 0)
                prediction = x == 0 ? first : row[x - 1];
            else if (x == 0)
                prediction = up[0];
            else
                prediction = nistPredict(predictor, row[x - 1], up[x], up[x - 1]);
            row[x] = uint8_t((prediction + diff) & 0xFF);
            ++*decoded;
        }
    }
    std::free(extend);
    return result;
}

ImageResult nistReadImage(FileStream* stream, ReadContext* ctx) {
    NistHeader n;
    ImageResult r = nistReadHeader(stream, &n);
    if (r) return r;
    const bool lossless = n.compression == 6;
    // The lossless decoder gives a byte per pixel, and coded 8-bit data is
    // no plain rows: neither has a decoder here.
    if (lossless && n.depth == 1) {
        return readerFail(ctx, kImageTryNext, kFailUnsupported, "NIST : Lossless bilevel pages not supported !");
    }
    if (n.depth == 8 && n.compression != 0 && !lossless) {
        return readerFail(ctx, kImageTryNext, kFailUnsupported, "NIST : Unknown compression type !");
    }
    ImageHeaderRecord h;
    readerHeaderPixels(&h, nullptr, int32_t(n.width), int32_t(n.height), int16_t(n.depth));
    const int64_t rowBytes = (n.width * n.depth + 7) / 8;
    if (rowBytes > INT32_MAX) return kImageNotRecognised;
    h.bytesPerPlane = int32_t(rowBytes);
    if (n.dpi > 0 && n.dpi < 100000) h.xDpi = h.yDpi = int32_t(n.dpi);
    h.compression = lossless ? kCompressJpeg : n.compression ? kCompressCcittG4 : kCompressNone;
    readerFormatText(&h, "NIST IHDR");

    if (n.depth == 1 && n.compression != 0) return faxReadPage(stream, ctx, &h, kFaxG4, false, 0, false);

    if (!lossless) {
        r = readerBeginImage(ctx, &h);
        if (r) return r;
        r = readerReadRawLines(stream, ctx, &h);
        readerEndImage(ctx, n.depth == 1 ? 1 : 0, 0, nullptr);
        return r;
    }

    // Lossless: begin-image first, so that its size checks come before the
    // page buffer is allocated.
    r = readerBeginImage(ctx, &h);
    if (r) return r;
    const int64_t left = streamBytesLeft(stream);
    const int64_t codedBytes = n.length < 1 || n.length > left ? -1 : n.length;
    uint8_t* coded = static_cast<uint8_t*>(checkedMalloc(uint64_t(codedBytes < 0 ? 0 : codedBytes) + 1));
    uint8_t* pixels = static_cast<uint8_t*>(checkedMalloc(uint64_t(rowBytes) * uint64_t(n.height)));
    int64_t decoded = 0;
    if (!coded || !pixels) {
        r = kImageNoMemory;
    } else if (codedBytes < 0 || streamRead(coded, 1, size_t(codedBytes), stream) != size_t(codedBytes)) {
        r = kImageReadError;
    } else {
        const int d = nistLosslessDecode(coded, codedBytes, h.width, h.height, 8, pixels, &decoded);
        // Rows the decoder finished are delivered even when the data is damaged.
        const int64_t rows = d == kImageOk ? h.height : decoded / h.width;
        for (int64_t y = 0; y < rows && r == kImageOk; ++y) {
            std::memcpy(h.rowBuffer, pixels + y * rowBytes, size_t(rowBytes));
            r = readerPutLines(ctx, -1, -1, 1);
        }
        if (r == kImageOk) r = ImageResult(d);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    std::free(coded);
    std::free(pixels);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtNist = {0, "nist", "NIST ihdr", "pct", nistReadImage};
