#include "lib/formats/general/bmp.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "lib/core/bitmap.h"
#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "lib/formats/general/dxt.h"
#include "lib/formats/jpeg/jpeg.h"
#include "lib/formats/general/png.h"
#include "lib/formats/tiff/tiff_codecs.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/stream_io.h"
#include "lib/formats/common/writecaps.h"

// ---- RLE8 and RLE4 decoding

namespace {

// Rows handed over in file order; remembers the first failure.
struct BmpRowOut {
    uint8_t* row;
    int32_t rowBytes;
    int32_t rows;
    BmpRowSink sink;
    void* user;
    int32_t done = 0;
    ImageResult result = kImageOk;

    bool hand() {
        result = sink(user, done++, row);
        return result == kImageOk;
    }
    void clear() { std::memset(row, 0, size_t(rowBytes)); }
    // Hands count cleared rows over, not past the last row.
    bool handCleared(int64_t count) {
        clear();
        for (; count > 0 && done < rows; --count)
            if (!hand()) return false;
        return true;
    }
};

}  // namespace

namespace {

// RLE8 and RLE24 share their codes; a pixel is one palette index or three
// bytes blue, green, red. The column counts bytes.
ImageResult decodeBytePixelRuns(const ByteSource* source, uint8_t* rowBuffer, int32_t rowBytes, int32_t rows,
                                BmpRowSink sink, void* user, int pixelBytes) {
    BmpRowOut out{rowBuffer, rowBytes, rows, sink, user};
    out.clear();
    int64_t column = 0;
    // Pixels beyond the row or rows beyond the last are dropped; the data
    // that asked for them are damaged.
    bool overrun = false;
    uint8_t data[255 * 3];
    while (out.done < rows) {
        const int n = byteSourceGet(source);
        if (n < 0) return kImageReadError;
        if (n > 0) {
            uint8_t pixel[3];
            if (!byteSourceReadAll(source, pixel, size_t(pixelBytes))) return kImageReadError;
            for (int i = 0; i < n; ++i, column += pixelBytes)
                for (int k = 0; k < pixelBytes; ++k)
                    if (column + k < rowBytes) rowBuffer[column + k] = pixel[k];
            overrun = overrun || column > rowBytes;
            continue;
        }
        const int c = byteSourceGet(source);
        if (c < 0) return kImageReadError;
        if (c == 0) {  // end of line
            if (!out.hand()) return out.result;
            out.clear();
            column = 0;
        } else if (c == 1) {  // end of bitmap
            if (column > 0 && !out.hand()) return out.result;
            out.handCleared(rows);
            return out.result == kImageOk && overrun ? ImageResult(kImageCorrupt) : out.result;
        } else if (c == 2) {  // delta
            const int dx = byteSourceGet(source);
            const int dy = byteSourceGet(source);
            if (dx < 0 || dy < 0) return kImageReadError;
            if (dy > 0) {
                overrun = overrun || out.done + dy >= rows;
                if (!out.hand() || !out.handCleared(dy - 1)) return out.result;
                column = 0;
            }
            column += int64_t(dx) * pixelBytes;
            overrun = overrun || column > rowBytes;
        } else {  // absolute run, padded to an even byte count
            const int64_t bytes = int64_t(c) * pixelBytes;
            if (!byteSourceReadAll(source, data, size_t(bytes))) return kImageReadError;
            if (column < rowBytes) {
                const int64_t stored = rowBytes - column < bytes ? rowBytes - column : bytes;
                std::memcpy(rowBuffer + column, data, size_t(stored));
            }
            column += bytes;
            overrun = overrun || column > rowBytes;
            if (bytes & 1) byteSourceGet(source);
        }
    }
    return out.result == kImageOk && overrun ? ImageResult(kImageCorrupt) : out.result;
}

}  // namespace

ImageResult bmpDecodeRle8From(const ByteSource* source, uint8_t* rowBuffer, int32_t rowBytes, int32_t rows,
                              BmpRowSink sink, void* user) {
    return decodeBytePixelRuns(source, rowBuffer, rowBytes, rows, sink, user, 1);
}

ImageResult bmpDecodeRle24From(const ByteSource* source, uint8_t* rowBuffer, int32_t rowBytes, int32_t rows,
                               BmpRowSink sink, void* user) {
    return decodeBytePixelRuns(source, rowBuffer, rowBytes, rows, sink, user, 3);
}

namespace {

enum Rle4RowEnd { kRle4EndOfLine, kRle4EndOfBitmap, kRle4Delta, kRle4Short };

inline void putNibble(uint8_t* row, int64_t k, int value) {
    uint8_t& b = row[k >> 1];
    b = (k & 1) ? uint8_t((b & 0xF0) | value) : uint8_t((b & 0x0F) | value << 4);
}

// Decodes pairs into one row from column k until the row ends; *dx/*dy
// carry a delta that moves to a later row.
Rle4RowEnd decodeRle4Row(const ByteSource* source, uint8_t* row, int64_t pixels, int64_t k, int* dx, int* dy,
                          bool* overrun) {
    uint8_t data[128];
    const int64_t limit = pixels + 50;
    while (k < limit) {
        *overrun = *overrun || k > pixels;
        const int n = byteSourceGet(source);
        if (n < 0) return kRle4Short;
        const int c = byteSourceGet(source);
        if (c < 0) return kRle4Short;
        if (n > 0) {
            for (int j = 0; j < n; ++j, ++k)
                if (k < pixels) putNibble(row, k, (j & 1) ? c & 15 : c >> 4);
        } else if (c == 0) {
            return kRle4EndOfLine;
        } else if (c == 1) {
            return kRle4EndOfBitmap;
        } else if (c == 2) {
            *dx = byteSourceGet(source);
            *dy = byteSourceGet(source);
            if (*dx < 0 || *dy < 0) return kRle4Short;
            if (*dy > 0) return kRle4Delta;
            k += *dx;
        } else {
            const int bytes = (c + 1) / 2;
            if (!byteSourceReadAll(source, data, size_t(bytes))) return kRle4Short;
            for (int j = 0; j < c; ++j, ++k)
                if (k < pixels) putNibble(row, k, nibbleAt(data, j));
            if (bytes & 1) byteSourceGet(source);
        }
    }
    *overrun = true;
    return kRle4EndOfLine;
}

}  // namespace

ImageResult bmpDecodeRle4From(const ByteSource* source, uint8_t* rowBuffer, int32_t rowBytes, int32_t rows,
                              BmpRowSink sink, void* user) {
    BmpRowOut out{rowBuffer, rowBytes, rows, sink, user};
    out.clear();
    const int64_t pixels = int64_t(rowBytes) * 2;
    int64_t start = 0;
    // As for RLE8: pixels beyond the row or rows beyond the last are damage.
    bool overrun = false;
    while (out.done < rows) {
        int dx = 0, dy = 0;
        const Rle4RowEnd end = decodeRle4Row(source, rowBuffer, pixels, start, &dx, &dy, &overrun);
        if (end == kRle4Short) return kImageReadError;
        if (!out.hand()) return out.result;
        // Pixels a row leaves unset are 0, never the previous row's.
        out.clear();
        start = 0;
        if (end == kRle4EndOfBitmap) {
            out.handCleared(rows);
            break;
        }
        if (end == kRle4Delta) {
            overrun = overrun || out.done - 1 + dy >= rows || dx > pixels;
            if (!out.handCleared(dy - 1)) return out.result;
            start = dx;
        }
    }
    return out.result == kImageOk && overrun ? ImageResult(kImageCorrupt) : out.result;
}

// ---- RLE8 and RLE4 encoding

namespace {

template <typename Pixel>
size_t encodeRleRow(const uint8_t* row, int32_t n, uint8_t* out, Pixel pixel, bool fourBit) {
    size_t o = 0;
    int32_t p = 0;
    while (p < n) {
        const int v = pixel(row, p);
        if (p + 1 < n && pixel(row, p + 1) == v) {
            int32_t run = 2;
            while (p + run < n && run < 255 && pixel(row, p + run) == v) ++run;
            out[o++] = uint8_t(run);
            out[o++] = uint8_t(fourBit ? v * 17 : v);
            p += run;
            continue;
        }
        if (p == n - 1) {
            out[o++] = 1;
            out[o++] = uint8_t(fourBit ? v << 4 : v);
            ++p;
            continue;
        }
        // Differing pixels, never taking the row's last one.
        int32_t count = 0;
        while (count < 254 && p + count < n - 1 && pixel(row, p + count) != pixel(row, p + count + 1)) ++count;
        if (count == 1) {
            out[o++] = 1;
            out[o++] = uint8_t(fourBit ? v << 4 : v);
        } else if (count == 2) {
            const int w = pixel(row, p + 1);
            if (fourBit) {
                out[o++] = 2;
                out[o++] = uint8_t(v << 4 | w);
            } else {
                out[o++] = 1;
                out[o++] = uint8_t(v);
                out[o++] = 1;
                out[o++] = uint8_t(w);
            }
        } else {
            out[o++] = 0;
            out[o++] = uint8_t(count);
            size_t bytes;
            if (fourBit) {
                bytes = size_t(count + 1) / 2;
                for (size_t b = 0; b < bytes; ++b) {
                    const int32_t k = p + int32_t(2 * b);
                    const int lo = k + 1 < p + count ? pixel(row, k + 1) : 0;
                    out[o++] = uint8_t(pixel(row, k) << 4 | lo);
                }
            } else {
                bytes = size_t(count);
                std::memcpy(out + o, row + p, bytes);
                o += bytes;
            }
            if (bytes & 1) out[o++] = 0;
        }
        p += count;
    }
    out[o++] = 0;
    out[o++] = 0;
    return o;
}

}  // namespace

size_t bmpEncodeRle8Row(const uint8_t* row, int32_t bytes, uint8_t* out) {
    return encodeRleRow(row, bytes, out, [](const uint8_t* r, int32_t i) { return int(r[i]); }, false);
}

size_t bmpEncodeRle4Row(const uint8_t* row, int32_t pixels, uint8_t* out) {
    return encodeRleRow(row, pixels, out, [](const uint8_t* r, int32_t i) { return nibbleAt(r, i); }, true);
}

// ---- direct rows

BmpDirectLayout bmpChooseDirectLayout(int totalBits, uint32_t compression, const uint32_t* masks,
                                      bool standardOrder, int bitCount) {
    const bool fields = compression == 3 || compression == 6;
    const auto masksAre = [masks](uint32_t r, uint32_t g, uint32_t b) {
        return masks[0] == r && masks[1] == g && masks[2] == b;
    };
    if (totalBits == 24) return {standardOrder ? 0x8u : 0xCu, 3, kBmpDirectAsStored};
    // An alpha mask, wherever it lies; alpha that is zero everywhere is no alpha.
    if (fields && masks[3] != 0 && standardOrder && (totalBits == 16 || totalBits == 32))
        return {0x2000020u, 4, kBmpDirectMasksAlpha};
    if (totalBits == 32) {
        if (!fields) return {standardOrder ? 0x2000020u : 0x2000024u, 4, kBmpDirectAsStored};
        if (masks[0] == 0xFF000000u) return {0x2000020u, 4, kBmpDirectMasks32};
        if (masksAre(0xFF0000, 0xFF00, 0xFF)) return {0x2000020u, 4, kBmpDirectAsStored};
        return {0x20u, 4, kBmpDirectMasks32};
    }
    if (!fields) return {standardOrder && bitCount >= 15 ? 0x80u : 0x84u, 2, kBmpDirectAsStored};
    if (masksAre(0x7C00, 0x03E0, 0x001F)) return {0x80u, 2, kBmpDirectAsStored};
    if (masksAre(0xF800, 0x07E0, 0x001F)) return {standardOrder && bitCount == 16 ? 0x100u : 0x104u, 2,
                                                  kBmpDirectAsStored};
    return {0x8u, 3, kBmpDirectMasks16};
}

namespace {

struct MaskField {
    uint32_t mask;
    int shift;
    int width;
    uint32_t max;  // largest field value, for widening narrow fields
};

MaskField maskField(uint32_t mask) {
    MaskField f{mask, 0, 0, 0};
    if (mask == 0) return f;
    f.shift = __builtin_ctz(mask);
    const uint32_t run = mask >> f.shift;
    f.width = run == 0xFFFFFFFFu ? 32 : __builtin_ctz(~run);
    f.max = f.width >= 32 ? 0xFFFFFFFFu : (1u << f.width) - 1;
    return f;
}

inline uint8_t fieldValue(uint32_t v, const MaskField& f) {
    const uint32_t x = (v & f.mask) >> f.shift;
    if (f.width >= 8) return uint8_t((x >> (f.width - 8)) & 0xFF);
    if (f.width == 0) return 0;
    // Narrow fields stretch over the full range; a mask with holes may
    // exceed its run, hence the clamp.
    const uint32_t scaled = (x * 255 + f.max / 2) / f.max;
    return uint8_t(scaled > 255 ? 255 : scaled);
}

}  // namespace

void bmpUnpackMasks32(const uint8_t* source, uint8_t* out, int32_t width, const uint32_t* masks) {
    const MaskField r = maskField(masks[0]), g = maskField(masks[1]), b = maskField(masks[2]);
    for (int32_t x = 0; x < width; ++x, source += 4, out += 4) {
        const uint32_t v = uint32_t(source[0]) | uint32_t(source[1]) << 8 | uint32_t(source[2]) << 16 |
                           uint32_t(source[3]) << 24;
        out[0] = fieldValue(v, b);
        out[1] = fieldValue(v, g);
        out[2] = fieldValue(v, r);
        out[3] = 255;
    }
}

void bmpUnpackMasksAlpha(const uint8_t* source, int sourceBytes, uint8_t* out, int32_t width, const uint32_t* masks) {
    const MaskField r = maskField(masks[0]), g = maskField(masks[1]), b = maskField(masks[2]), a = maskField(masks[3]);
    for (int32_t x = 0; x < width; ++x, source += sourceBytes, out += 4) {
        uint32_t v = uint32_t(source[0]) | uint32_t(source[1]) << 8;
        if (sourceBytes == 4) v |= uint32_t(source[2]) << 16 | uint32_t(source[3]) << 24;
        out[0] = fieldValue(v, b);
        out[1] = fieldValue(v, g);
        out[2] = fieldValue(v, r);
        out[3] = fieldValue(v, a);
    }
}

bool bmpPrepareMasks16(const uint32_t* masks, BmpMasks16* out) {
    for (int i = 0; i < 3; ++i) {
        const uint32_t m = masks[i] & 0xFFFF;
        // A channel without a mask has no bits in the file: it stays 0.
        if (m == 0) {
            out->mask[i] = 0;
            out->shift[i] = 0;
            out->levels[i] = 2;
            continue;
        }
        out->mask[i] = m;
        out->shift[i] = __builtin_ctz(m);
        out->levels[i] = 1u << __builtin_popcount(m);
    }
    return true;
}

void bmpUnpackMasks16(const uint8_t* source, uint8_t* out, int32_t width, const BmpMasks16* masks) {
    for (int32_t x = 0; x < width; ++x, source += 2, out += 3) {
        const uint32_t v = uint32_t(source[0]) | uint32_t(source[1]) << 8;
        for (int c = 0; c < 3; ++c) {
            // Output is blue, green, red: masks are red, green, blue.
            const int i = 2 - c;
            const uint32_t level = ((v & masks->mask[i]) >> masks->shift[i]) * 255 / (masks->levels[i] - 1);
            out[c] = uint8_t(level > 255 ? 255 : level);
        }
    }
}

// ---- reading

namespace {


inline int64_t roundUp4(int64_t v) { return (v + 3) / 4 * 4; }

int32_t dpiFromPixelsPerMetre(uint32_t ppm) {
    return ppm ? int32_t(ppm * 0.025399166666666667 + 0.5) : 0;
}

// Seeks to an absolute position; false when it lies outside the stream.
bool seekTo(FileStream* stream, int64_t position) {
    if (position < 0 || position > INT32_MAX) return false;
    return streamSeek(stream, int32_t(position), SEEK_SET) == 0;
}

struct RowHandOver {
    ReadContext* ctx;
    int32_t width = 0;
    int bits = 8;            // of the indices below
    uint32_t entries = 256;  // palette entries the file holds
    bool badIndex = false;   // a pixel names an entry past them
};

// Notes indices of 2, 4 or 8 bits that the palette does not hold.
void checkIndices(RowHandOver* hand, const uint8_t* row) {
    const int bits = hand->bits;
    if (hand->badIndex || bits < 2 || bits > 8 || hand->entries >= (1u << bits)) return;
    for (int32_t x = 0; x < hand->width && !hand->badIndex; ++x) {
        const int v = bits == 8 ? row[x] : bits == 4 ? nibbleAt(row, x) : (row[x >> 2] >> (6 - 2 * (x & 3))) & 3;
        hand->badIndex = uint32_t(v) >= hand->entries;
    }
}

ImageResult handRow(void* user, int32_t row, const uint8_t* pixels) {
    RowHandOver* hand = static_cast<RowHandOver*>(user);
    checkIndices(hand, pixels);
    return readerPutLines(hand->ctx, 0, row, 1);
}

// OS/2 2.x compression 3 on one bit a pixel: CCITT modified Huffman rows,
// first bit in the top of each byte. Rows led by EOL codes decode as
// Group 3; rows without them start on a byte boundary each.
ImageResult readHuffmanRows(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, int32_t rowBytes,
                            int64_t rowStart) {
    // The codes run to the end of the file, whatever size the header gives,
    // but never past what the rows can take: a run code is at most two bytes
    // a pixel, and each row may carry an EOL and its fill.
    if (!seekTo(stream, rowStart)) return kImageReadError;
    const int64_t most = int64_t(h->height) * (2 * int64_t(h->width) + 4) + 16;
    const int64_t available = stream->size >= 0 ? stream->size - rowStart : most;
    if (available <= 0) return kImageReadError;
    const size_t left = size_t(available < most ? available : most);
    TiffDirectory dir{};
    tiffDirectoryDefaults(&dir);
    dir.compression = 3;
    dir.fillOrder = 1;
    dir.rowPixels = h->width;
    dir.rowBytes = rowBytes;
    ImageResult result = ccittSetupState(&dir);
    uint8_t* in = result == kImageOk ? ccittInputArea(&dir, left) : nullptr;
    if (result == kImageOk && !in) result = kImageNoMemory;
    if (in) {
        const size_t got = streamRead(in, 1, left, stream);
        if (got == 0) result = kImageReadError;
        dir.codedSize = got;
    }
    if (result == kImageOk) {
        ccittStartDecode(&dir);
        size_t zeros = 0;
        while (zeros < dir.codedSize && in[zeros] == 0) ++zeros;
        const bool eolLed = zeros >= 2 || (zeros == 1 && dir.codedSize > 1 && in[1] < 0x20);
        // Row by row: the data running out inside a row is a cut file, the
        // last row included.
        for (int32_t y = 0; y < h->height && result == kImageOk; ++y) {
            result = ccittDecodeRows(&dir, eolLed ? kCcittG3OneD : kCcittMH, h->rowBuffer, rowBytes, nullptr, y);
            // The codes describe the bitmap's bits: white runs are 0 bits and
            // black runs 1 bits, whatever colours the palette gives them.
            for (int32_t i = 0; i < rowBytes && result == kImageOk; ++i) h->rowBuffer[i] = uint8_t(~h->rowBuffer[i]);
            if (result == kImageOk) result = readerPutLines(ctx, 0, y, 1);
        }
        // Codes no table holds at the very end are a cut row; elsewhere they
        // are not this coding, and no picture of noise is made of them.
        if (result == kImageOk && dir.invalidRows > 0) {
            if (dir.codedPos >= dir.codedSize) {
                result = kImageReadError;
            } else {
                result =
                    readerFail(ctx, kImageCorrupt, kFailBadData, "OS/2 Bitmap : the Huffman 1D data do not decode !");
            }
        }
    }
    ccittFreeState(&dir);
    return result;
}

ImageResult readIndexedRows(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, const BmpHeader& bh,
                            bool threeByteEntries, int totalBits, uint32_t colours, int64_t rowStart, bool huffman) {
    if (totalBits >= 9) {
        totalBits = 8;
        h->bitsPerPlane = 8;
    }
    const int64_t w = h->width;
    const int64_t packed = totalBits == 1 ? (w + 7) / 8 : totalBits == 2 ? (w + 3) / 4 : totalBits == 4 ? (w + 1) / 2 : w;
    const int64_t rowBytes = roundUp4(packed);
    h->bytesPerPlane = rowBytes <= INT32_MAX ? int32_t(rowBytes) : 0;
    h->layoutFlags = 0;
    const ImageResult begun = readerBeginImage(ctx, h);
    if (begun != kImageOk) return begun;

    // Colour counts beyond the table's 256 entries are not read.
    uint8_t palette[256 * 3] = {};
    const uint32_t entries = colours < 256 ? colours : 256;
    if (threeByteEntries) {
        streamRead(palette, 1, size_t(entries) * 3, stream);
    } else {
        uint8_t quad[4];
        for (uint32_t i = 0; i < entries && streamRead(quad, 1, 4, stream) == 4; ++i)
            std::memcpy(palette + 3 * i, quad, 3);
    }

    ImageResult result = kImageOk;
    RowHandOver hand{ctx, h->width, totalBits, entries};
    const bool rle = bh.compression == 1 || bh.compression == 2;
    if (huffman) {
        result = readHuffmanRows(stream, ctx, h, int32_t(rowBytes), rowStart);
    } else if (!seekTo(stream, rowStart)) {
        result = kImageReadError;
    } else if (rle) {
        // Runs may fill a row's padding (ImageMagick's do), nothing past it.
        const ByteSource source = byteSourceFromStream(stream);
        result = (bh.compression == 1 ? bmpDecodeRle8From : bmpDecodeRle4From)(&source, h->rowBuffer, int32_t(rowBytes),
                                                                               h->height, handRow, &hand);
        if (result == kImageCorrupt)
            readerFail(ctx, kImageCorrupt, kFailBadData, "Windows Bitmap : the run-length data run past the picture !");
    } else {
        for (int32_t y = 0; y < h->height && result == kImageOk; ++y) {
            if (streamRead(h->rowBuffer, 1, size_t(rowBytes), stream) != size_t(rowBytes))
                result = kImageReadError;
            else
                result = handRow(&hand, y, h->rowBuffer);
        }
    }
    readerEndImage(ctx, kPalFormBgr, 8, palette);
    // Whatever could be read stays; the file is called what it is.
    if (result == kImageOk && hand.badIndex)
        return readerFail(ctx, kImageCorrupt, kFailBadData, "Windows Bitmap : pixels name colours not in the palette !");
    if (result == kImageOk && rle && bh.height < 0)
        return readerFail(ctx, kImageCorrupt, kFailBadHeader, "Windows Bitmap : run-length rows stored top-down !");
    return result;
}

// padByte: the fourth byte of 32-bit pixels is no alpha unless a mask names it.
ImageResult readDirectRows(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, const BmpHeader& bh,
                           int totalBits, const uint32_t* masks, bool padByte) {
    BmpDirectLayout layout = bmpChooseDirectLayout(totalBits, bh.compression, masks, bh.planes == 1, bh.bitCount);
    if (padByte && totalBits == 32 && masks[3] == 0 && layout.mode == kBmpDirectAsStored)
        layout = {0x20u, 4, kBmpDirectMasks32};
    h->layoutFlags = layout.layoutFlags;
    if (layout.mode == kBmpDirectMasks16) {
        h->planes = 1;
        h->bitsPerPlane = 24;
    }
    if (layout.mode == kBmpDirectMasksAlpha) {
        h->planes = 1;
        h->bitsPerPlane = 32;
    }
    const int64_t w = h->width;
    const int64_t planeBytes = int64_t(layout.bytesPerPixel) * w;
    h->bytesPerPlane = planeBytes <= INT32_MAX ? int32_t(planeBytes) : 0;
    const ImageResult begun = readerBeginImage(ctx, h);
    if (begun != kImageOk) return begun;

    // Bytes of one stored row and its padding.
    const int sourceBytes = totalBits / 8;
    const int64_t stored = layout.mode == kBmpDirectMasks16    ? 2 * w
                           : layout.mode == kBmpDirectMasksAlpha ? sourceBytes * w
                                                                 : planeBytes;
    const int64_t padding = roundUp4(stored) - stored;
    ImageResult result = kImageOk;
    BmpMasks16 masks16;
    uint8_t* scratch = nullptr;
    if (layout.mode == kBmpDirectMasks16 && !bmpPrepareMasks16(masks, &masks16)) {
        result = kImageReadError;
    } else if (layout.mode != kBmpDirectAsStored) {
        scratch = static_cast<uint8_t*>(checkedMalloc(uint64_t(stored)));
        if (!scratch) result = kImageNoMemory;
    }
    // Planes other than one come as separate plane rows.
    const int32_t planeRows = layout.mode == kBmpDirectMasks16 || layout.mode == kBmpDirectMasksAlpha || bh.planes == 1
                                  ? 1
                                  : layout.bytesPerPixel;
    const int64_t rows = int64_t(planeRows) * h->height;
    uint8_t pad[4];
    for (int64_t i = 0; i < rows && result == kImageOk; ++i) {
        uint8_t* target = scratch ? scratch : h->rowBuffer;
        if (streamRead(target, 1, size_t(stored), stream) != size_t(stored)) {
            result = kImageReadError;
            break;
        }
        if (layout.mode == kBmpDirectMasks32)
            bmpUnpackMasks32(scratch, h->rowBuffer, h->width, masks);
        else if (layout.mode == kBmpDirectMasks16)
            bmpUnpackMasks16(scratch, h->rowBuffer, h->width, &masks16);
        else if (layout.mode == kBmpDirectMasksAlpha)
            bmpUnpackMasksAlpha(scratch, sourceBytes, h->rowBuffer, h->width, masks);
        result = planeRows == 1 ? readerPutLines(ctx, 0, int(i), 1)
                                : readerPutLines(ctx, int(i / h->height), int(i % h->height), 1);
        // The last row's padding is not needed.
        if (result == kImageOk && i + 1 < rows && padding && streamRead(pad, 1, size_t(padding), stream) != size_t(padding))
            result = kImageReadError;
    }
    std::free(scratch);
    readerEndImage(ctx, 0, 0, nullptr);
    return result;
}

// OS/2 2.x compression 4: runs of blue, green, red pixels.
ImageResult readRle24Rows(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, int64_t rowStart) {
    const int64_t rowBytes = 3 * int64_t(h->width);
    h->planes = 1;
    h->bitsPerPlane = 24;
    h->bytesPerPlane = rowBytes <= INT32_MAX ? int32_t(rowBytes) : 0;
    h->layoutFlags = kRowReversed;
    h->compression = kCompressRle;
    const ImageResult begun = readerBeginImage(ctx, h);
    if (begun != kImageOk) return begun;
    ImageResult result = kImageReadError;
    if (seekTo(stream, rowStart)) {
        const ByteSource source = byteSourceFromStream(stream);
        RowHandOver hand{ctx};
        result = bmpDecodeRle24From(&source, h->rowBuffer, int32_t(rowBytes), h->height, handRow, &hand);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return result;
}

// 64-bit pixels: blue, green, red, alpha as signed 2.13 fixed point (8192 is
// 1.0), colours linear. Shown as 8-bit sRGB with the alpha kept.
ImageResult readDeepRows(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, int64_t rowStart) {
    const int64_t outBytes = 4 * int64_t(h->width), inBytes = 8 * int64_t(h->width);
    h->planes = 1;
    h->bitsPerPlane = 32;
    h->bytesPerPlane = outBytes <= INT32_MAX ? int32_t(outBytes) : 0;
    h->layoutFlags = kRowBgra;
    const ImageResult begun = readerBeginImage(ctx, h);
    if (begun != kImageOk) return begun;
    // The sRGB curve over every value from 0 to 1.0.
    static const std::vector<uint8_t> kToSrgb = [] {
        std::vector<uint8_t> t(8193);
        for (int v = 0; v <= 8192; ++v) {
            const double l = v / 8192.0;
            const double e = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
            t[size_t(v)] = uint8_t(std::lround(e * 255));
        }
        return t;
    }();
    const auto clamp = [](int v) { return v < 0 ? 0 : v > 8192 ? 8192 : v; };
    uint8_t* scratch = static_cast<uint8_t*>(checkedMalloc(uint64_t(inBytes)));
    ImageResult result = scratch ? kImageOk : kImageNoMemory;
    if (result == kImageOk && !seekTo(stream, rowStart)) result = kImageReadError;
    for (int32_t y = 0; y < h->height && result == kImageOk; ++y) {
        if (streamRead(scratch, 1, size_t(inBytes), stream) != size_t(inBytes)) {
            result = kImageReadError;
            break;
        }
        for (int64_t x = 0; x < h->width; ++x) {
            const uint8_t* in = scratch + 8 * x;
            uint8_t* out = h->rowBuffer + 4 * x;
            for (int k = 0; k < 4; ++k) {
                const int v = clamp(int16_t(uint16_t(in[2 * k] | in[2 * k + 1] << 8)));
                out[k] = k < 3 ? kToSrgb[size_t(v)] : uint8_t((v * 255 + 4096) / 8192);
            }
        }
        result = readerPutLines(ctx, 0, y, 1);
    }
    std::free(scratch);
    readerEndImage(ctx, 0, 0, nullptr);
    return result;
}

// A bitmap whose coded data do not match its header is damaged: no other
// reader gets to take the stream inside it.
ImageResult refuseCoded(ReadContext* ctx, const char* text, const char* why) {
    char message[160];
    std::snprintf(message, sizeof message, "%s : %s !", text, why);
    return readerFail(ctx, kImageCorrupt, kFailBadData, message);
}

// Compressions 4 and 5 carry a whole JPEG or PNG stream as the pixel data;
// the library's own readers decode it once its size matches the header's.
ImageResult readCodedStream(FileStream* stream, ReadContext* ctx, const BmpHeader& bh, int64_t start, bool png,
                            const char* formatText) {
    const char* text = formatText ? formatText : png ? "Windows Bitmap (PNG)" : "Windows Bitmap (JPEG)";
    int64_t width = 0, height = 0;
    if (png) {
        static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
        uint8_t b[24];
        if (!embeddedReadAt(stream, start, b, sizeof b) || std::memcmp(b, kSignature, 8) != 0 ||
            std::memcmp(b + 12, "IHDR", 4) != 0)
            return refuseCoded(ctx, text, "the pixel data are not a PNG stream");
        width = be32(b + 16);
        height = be32(b + 20);
    } else {
        int32_t w = 0, h = 0;
        if (seekTo(stream, start)) jpegProbeSize(stream, &w, &h);
        if (w <= 0 || h <= 0) return refuseCoded(ctx, text, "the pixel data are not a JPEG stream");
        width = w;
        height = h;
    }
    const int64_t headerWidth = bh.width < 0 ? -int64_t(bh.width) : bh.width;
    const int64_t headerHeight = bh.height < 0 ? -int64_t(bh.height) : bh.height;
    if (width != headerWidth || height != headerHeight)
        return refuseCoded(ctx, text, "picture size differs from the header");
    if (start >= stream->size || !seekTo(stream, start)) return kImageNotRecognised;
    return png ? pngReadImage(stream, ctx, text, 0) : jpegReadImage(stream, ctx, text, 0);
}

}  // namespace

namespace {

// The information header whose size field b[14..17] holds, read on from the
// stream into b[18..53].
ImageResult readInfoHeader(FileStream* stream, uint8_t* b, BmpHeader* bh) {
    bh->headerSize = le32(b + 14);
    const uint32_t size = bh->headerSize;
    if (size == 12) {
        if (streamRead(b + 18, 1, 8, stream) != 8) return kImageReadError;
        bh->width = le16(b + 18);
        bh->height = le16(b + 20);
        bh->planes = le16(b + 22);
        bh->bitCount = le16(b + 24);
        return kImageOk;
    }
    if (size == 16) {
        if (streamRead(b + 18, 1, 12, stream) != 12) return kImageReadError;
        bh->width = int32_t(le32(b + 18));
        bh->height = int32_t(le32(b + 22));
        bh->planes = le16(b + 26);
        bh->bitCount = le16(b + 28);
        return kImageOk;
    }
    if (size != 0 && size < 16) return kImageTryNext;
    // OS/2 2.x headers may end after any field: what they leave out is 0.
    const size_t stored = size > 16 && size < 40 ? size - 4 : 36;
    if (streamRead(b + 18, 1, stored, stream) != stored) return kImageReadError;
    bh->width = int32_t(le32(b + 18));
    bh->height = int32_t(le32(b + 22));
    bh->planes = le16(b + 26);
    bh->bitCount = le16(b + 28);
    bh->compression = le32(b + 30);
    bh->imageSize = le32(b + 34);
    bh->xPixelsPerMetre = le32(b + 38);
    bh->yPixelsPerMetre = le32(b + 42);
    bh->coloursUsed = le32(b + 46);
    bh->coloursImportant = le32(b + 50);
    return kImageOk;
}

}  // namespace

ImageResult bmpReadFileHeader(FileStream* stream, BmpHeader* bh) {
    uint8_t b[54] = {};
    const size_t got = streamRead(b, 1, 18, stream);
    if (got < 2 || le16(b) != 0x4D42) return kImageNotRecognised;
    if (got < 18) return kImageReadError;
    std::memset(bh, 0, sizeof *bh);
    bh->dataOffset = le32(b + 10);
    return readInfoHeader(stream, b, bh);
}

namespace {

// Sizes of the information headers writers use.
bool knownHeaderSize(uint32_t size) {
    return size == 12 || size == 16 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

// A header field no bitmap has: "<format> : <why> !", and detection goes on.
ImageResult refuseHeader(ReadContext* ctx, const char* formatText, const char* why) {
    char message[128];
    std::snprintf(message, sizeof message, "%s : %s !", formatText ? formatText : "Windows Bitmap", why);
    return readerFail(ctx, kImageTryNext, kFailBadHeader, message);
}

// A file that begins as a BMP and ends inside its headers was cut, when its
// name says BMP or the bytes there look like one: "BM", reserved zeros and a
// header size writers use.
ImageResult headersCut(FileStream* stream, ReadContext* ctx, const char* formatText, int32_t baseOffset) {
    uint8_t b[18] = {};
    const size_t got = seekTo(stream, baseOffset) ? streamRead(b, 1, sizeof b, stream) : 0;
    const bool looksLike = got >= 14 && le32(b + 6) == 0 && (got < 18 || knownHeaderSize(le32(b + 14)));
    if (!formatText && !readerNamedForEntry(ctx) && !looksLike) return kImageNotRecognised;
    return readerCutShort(ctx, formatText ? formatText : "Windows Bitmap");
}

}  // namespace

ImageResult bmpRead(FileStream* stream, ReadContext* context) { return bmpReadImage(stream, context, nullptr, 0); }

// The bitmap whose headers are read; the stream stands after the 40
// Windows-header bytes (or the shorter OS/2 header).
static ImageResult readBitmap(FileStream* stream, ReadContext* ctx, const BmpHeader& bh, const char* formatText,
                              int32_t baseOffset, bool padByte) {
    const bool os2 = bh.headerSize == 12 || bh.headerSize == 16;
    // Where the header ends and the palette begins; with bit-field masks
    // inside the header (52 bytes hold red, green and blue, 56 and more
    // alpha too) the stream stays right after the 40 bytes.
    const bool masksFollow = bh.headerSize >= 52 && bh.bitCount >= 15;
    // A size of 0 stands for the 40 bytes read.
    const uint32_t headerBytes = bh.headerSize ? bh.headerSize : 40;
    if (!os2 && headerBytes != 40 && !masksFollow && !seekTo(stream, int64_t(baseOffset) + 14 + headerBytes))
        return refuseHeader(ctx, formatText, "Bad header size");

    // Variants of the format this reader does not decode are refused in
    // words, never read as noise. OS/2 2.x headers (64 bytes) use compression
    // 3 for Huffman 1D and 4 for 24-bit runs.
    // Compression 4 is a JPEG stream unless a 24-bit OS/2 2.x header means
    // runs; the data's own start mark settles it.
    const int64_t dataStart = int64_t(baseOffset) + bh.dataOffset;
    static const uint8_t kSoi[3] = {0xFF, 0xD8, 0xFF};
    const bool jpegCoded = !os2 && bh.compression == 4 &&
                           (bh.bitCount != 24 || embeddedBytesAt(stream, dataStart, kSoi, sizeof kSoi));
    if (jpegCoded || (!os2 && bh.compression == 5))
        return readCodedStream(stream, ctx, bh, dataStart, !jpegCoded, formatText);
    // Past here compression 4 means runs of 24-bit pixels.
    const bool rle24 = !os2 && bh.compression == 4;
    const bool huffman = !os2 && bh.compression == 3 && bh.planes == 1 && bh.bitCount == 1;
    const bool deep = !os2 && bh.planes == 1 && bh.bitCount == 64 && bh.compression == 0;
    const char* variant = nullptr;
    if (!os2 && uint32_t(bh.planes) * bh.bitCount == 64 && !deep) variant = "64-bit pixels are";
    else if (!os2 && bh.compression == 3 && bh.bitCount < 15 && !huffman) variant = "Huffman 1D compression is";
    if (variant) {
        char message[128];
        std::snprintf(message, sizeof message, "%s : %s not read !",
                      formatText ? formatText : bh.headerSize == 64 ? "OS/2 Bitmap" : "Windows Bitmap", variant);
        return readerFail(ctx, kImageTryNext, kFailUnsupported, message);
    }
    const bool dxt = bh.compression == kFourCcDxt1 || bh.compression == kFourCcDxt3;
    if (bh.planes == 0 || bh.planes > 24) return refuseHeader(ctx, formatText, "Bad planes");
    const int totalBits = int(uint32_t(bh.planes) * bh.bitCount);  // planes are at most 24 here
    const uint16_t bits = bh.bitCount;
    const bool onePlaneBits = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 15 || bits == 16 ||
                              bits == 24 || bits == 32 || bits == 64;
    const bool planarBits = bits <= 8 && (totalBits == 2 || totalBits == 4 || totalBits == 8 || totalBits == 16 ||
                                          totalBits == 24 || totalBits == 32);
    if (!dxt && (bh.planes == 1 ? !onePlaneBits : !planarBits))
        return refuseHeader(ctx, formatText, "Bad bit count");
    // Compression 6 is bit fields with an alpha mask; the run-length codings
    // hold their one depth.
    if ((bh.compression > 3 && bh.compression != 6 && !dxt && !rle24) || (bh.compression == 6 && bh.bitCount < 15) ||
        (bh.compression == 1 && totalBits != 8) || (bh.compression == 2 && totalBits != 4))
        return refuseHeader(ctx, formatText, "Bad compression");
    if (bh.width < 0) return refuseHeader(ctx, formatText, "Bad picture's size");

    const bool os2Short = bh.headerSize > 16 && bh.headerSize < 40;
    const int64_t width = bh.width < 0 ? -int64_t(bh.width) : bh.width;
    const int64_t height = bh.height < 0 ? -int64_t(bh.height) : bh.height;
    ImageHeaderRecord h;
    // Each reading below sets the row length its rows have in the file.
    readerHeaderPlanes(&h, formatText ? formatText : os2 || os2Short ? "OS/2 Bitmap" : "Windows Bitmap",
                       int32_t(width > INT32_MAX ? INT32_MAX : width), int32_t(height > INT32_MAX ? INT32_MAX : height),
                       bh.planes, bh.bitCount);
    h.orientation = bh.height < 0 ? 0 : kOrientBottomUp;
    h.compression = bh.compression == 1 || bh.compression == 2 ? kCompressRle : kCompressNone;
    h.xDpi = dpiFromPixelsPerMetre(bh.xPixelsPerMetre);
    h.yDpi = dpiFromPixelsPerMetre(bh.yPixelsPerMetre);
    const uint32_t colours = bh.coloursUsed ? uint16_t(bh.coloursUsed) : uint16_t(totalBits < 16 ? 1u << totalBits : 0);

    if (dxt) {
        readerFormatText(&h, "Windows Bitmap (DXT)");
        h.orientation = kOrientBottomUp;
        if (!seekTo(stream, int64_t(baseOffset) + bh.dataOffset)) return kImageReadError;
        return ddsDecodeDxt(stream, ctx, &h, bh.compression);
    }
    if (h.width <= 0 || h.height <= 0) return refuseHeader(ctx, formatText, "Bad picture's size");
    // Rows never start inside the headers: an offset that points there (some
    // writers leave it 0) means right after them, their masks and palette.
    const bool maskWords = headerBytes == 40 && (bh.compression == 3 || bh.compression == 6) && totalBits >= 15;
    const int64_t headersEnd = int64_t(baseOffset) + 14 + (os2 ? bh.headerSize : headerBytes);
    const int64_t paletteBytes = totalBits < 15 ? int64_t(colours < 256 ? colours : 256) * (bh.headerSize == 12 ? 3 : 4) : 0;
    int64_t rowStart = int64_t(baseOffset) + bh.dataOffset;
    if (rowStart < headersEnd) rowStart = headersEnd + (maskWords ? (bh.compression == 6 ? 16 : 12) : 0) + paletteBytes;
    if (stream->size >= 0 && rowStart >= stream->size) return readerCutShort(ctx, formatText ? formatText : "Windows Bitmap");
    if (rle24) return readRle24Rows(stream, ctx, &h, rowStart);
    if (deep) return readDeepRows(stream, ctx, &h, rowStart);
    if (totalBits < 15)
        return readIndexedRows(stream, ctx, &h, bh, bh.headerSize == 12, totalBits, colours, rowStart, huffman);

    uint32_t masks[4] = {0, 0, 0, 0};
    const int64_t here = streamTell(stream);
    const bool alphaMask = (masksFollow && bh.headerSize >= 56) || bh.compression == 6;
    const bool room = masksFollow ? bh.headerSize >= (alphaMask ? 56u : 52u) || rowStart >= here + 16
                                    : rowStart >= here + (alphaMask ? 16 : 12);
    if ((bh.compression == 3 || bh.compression == 6) && room) {
        masks[0] = streamReadU32Le(stream);
        masks[1] = streamReadU32Le(stream);
        masks[2] = streamReadU32Le(stream);
        if (alphaMask) masks[3] = streamReadU32Le(stream);
        // Bits of 16-bit pixels lie in the low half.
        if (totalBits == 16)
            for (uint32_t& m : masks) m &= 0xFFFF;
    } else if (totalBits <= 16) {
        masks[0] = 0xF800;
        masks[1] = 0x07E0;
        masks[2] = 0x001F;
    } else {
        masks[0] = 0xFF0000;
        masks[1] = 0xFF00;
        masks[2] = 0xFF;
    }
    if (!seekTo(stream, rowStart)) return kImageReadError;
    return readDirectRows(stream, ctx, &h, bh, totalBits, masks, padByte);
}

ImageResult bmpReadImage(FileStream* stream, ReadContext* ctx, const char* formatText, int32_t baseOffset) {
    BmpHeader bh;
    const ImageResult headerResult = bmpReadFileHeader(stream, &bh);
    if (headerResult == kImageReadError) return headersCut(stream, ctx, formatText, baseOffset);
    if (headerResult == kImageTryNext) return refuseHeader(ctx, formatText, "Bad header size");
    if (headerResult != kImageOk) return headerResult;
    return readBitmap(stream, ctx, bh, formatText, baseOffset, false);
}

// ---- device-independent bitmaps without a file header

namespace {

constexpr int32_t kDibMaxSide = 65535;
// Bytes a file may hold past the pixels (writers pad to a word or a row).
constexpr int64_t kDibTrailingSlack = 16;

// What the clipboard stores: an information header at byte 0, then masks,
// palette and rows. Nothing marks it, so every field must agree with the
// others and with the file's length. The rows' offset goes into dataOffset
// as if a 14-byte file header stood in front.
bool dibHeaderPlausible(FileStream* stream, BmpHeader* bh) {
    uint8_t b[54] = {};
    if (streamRead(b + 14, 1, 4, stream) != 4) return false;
    const uint32_t size = le32(b + 14);
    if (size != 40 && size != 108 && size != 124) return false;
    std::memset(bh, 0, sizeof *bh);
    if (readInfoHeader(stream, b, bh) != kImageOk) return false;
    const int bits = bh->bitCount;
    if (bh->planes != 1 || !(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32))
        return false;
    const uint32_t c = bh->compression;
    if (!(c == 0 || (c == 1 && bits == 8) || (c == 2 && bits == 4) || (c == 3 && (bits == 16 || bits == 32))))
        return false;
    const int64_t height = bh->height < 0 ? -int64_t(bh->height) : bh->height;
    if (bh->width < 1 || bh->width > kDibMaxSide || height < 1 || height > kDibMaxSide) return false;
    if ((c == 1 || c == 2) && bh->height < 0) return false;
    const uint32_t fullTable = bits <= 8 ? 1u << bits : 256u;
    if (bh->coloursUsed > fullTable) return false;
    const uint32_t entries = bits <= 8 && bh->coloursUsed == 0 ? fullTable : bh->coloursUsed;
    const int64_t rowsAt = int64_t(size) + (size == 40 && c == 3 ? 12 : 0) + 4 * int64_t(entries);
    int64_t end;
    if (c == 1 || c == 2) {
        if (bh->imageSize == 0) return false;
        end = rowsAt + bh->imageSize;
    } else {
        end = rowsAt + (int64_t(bh->width) * bits + 31) / 32 * 4 * height;
    }
    if (stream->size < end || stream->size - end > kDibTrailingSlack) return false;
    bh->dataOffset = uint32_t(14 + rowsAt);
    return true;
}

}  // namespace

ImageResult dibRead(FileStream* stream, ReadContext* ctx) {
    // A file with the BMP file header is the bitmap entry's, which judged it
    // first: reading it again here would only put this entry's name on its
    // refusal. Under its own name or index, it is read.
    uint8_t mark[2] = {};
    if (!readerNamedForEntry(ctx) && streamRead(mark, 1, 2, stream) == 2 && mark[0] == 'B' && mark[1] == 'M' &&
        ctx->params.formatIndex < 0)
        return kImageNotRecognised;
    if (!seekTo(stream, 0)) return kImageNotRecognised;
    const ImageResult r = bmpReadImage(stream, ctx, nullptr, 0);
    if (r != kImageNotRecognised || ctx->begun) return r;
    BmpHeader bh;
    if (!seekTo(stream, 0) || !dibHeaderPlausible(stream, &bh)) return kImageNotRecognised;
    // Positions count from a file header that is not there. The clipboard
    // leaves whatever it had in the fourth byte of 32-bit pixels.
    return readBitmap(stream, ctx, bh, "Windows DIB", -14, true);
}

// ---- writing

namespace {

int32_t pixelsPerMetreFromDpi(int32_t dpi) { return int32_t(dpi * 12 / 0.30479); }

bool writeFileHeader(FileStream* stream, uint32_t offset) {
    const uint8_t head[14] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0,
                              uint8_t(offset), uint8_t(offset >> 8), uint8_t(offset >> 16), uint8_t(offset >> 24)};
    return streamWrite(head, 1, 14, stream) == 14;
}

// The Windows information header's fields after width and height.
void writeWindowsFields(FileStream* stream, const WriteContext* ctx, int bitCount, uint32_t compression) {
    streamWriteU16Le(1, stream);
    streamWriteU16Le(uint16_t(bitCount), stream);
    streamWriteU32Le(compression, stream);
    streamWriteU32Le(0, stream);
    streamWriteU32Le(uint32_t(pixelsPerMetreFromDpi(ctx->xDpi)), stream);
    streamWriteU32Le(uint32_t(pixelsPerMetreFromDpi(ctx->yDpi)), stream);
    streamWriteU32Le(0, stream);
    streamWriteU32Le(0, stream);
}

// The file length goes into the header once the rows are out.
ImageResult patchFileSize(FileStream* stream, ImageResult result) {
    const int32_t length = streamTell(stream);
    if (length < 0 || streamSeek(stream, 2, SEEK_SET) != 0 || streamWriteU32Le(uint32_t(length), stream) < 0) {
        return result != kImageOk ? result : ImageResult(kImageWriteError);
    }
    if (result == kImageOk && stream->file && std::ferror(stream->file)) return kImageWriteError;
    return result;
}

ImageResult writeIndexedRows(FileStream* stream, WriteContext* ctx, int bitCount, bool os2, bool rle) {
    WriteHeaderRecord h;
    writerHeaderInit(&h);
    std::snprintf(h.formatName, sizeof h.formatName, "%s%s", os2 ? "OS/2 Bitmap" : "Windows Bitmap",
                  ctx->params.compression ? " (RLE)" : "");
    const int64_t w = ctx->width;
    const int64_t packed = bitCount == 1 ? (w + 7) / 8 : bitCount == 4 ? (w + 1) / 2 : w;
    const int64_t rowBytes = roundUp4(packed);
    h.orientation = kOrientBottomUp;
    h.planes = 1;
    h.bitsPerPlane = int16_t(bitCount);
    h.paletteForm = 0x100;
    h.paletteBits = 8;
    h.bytesPerPlane = int32_t(rowBytes);
    ImageResult result = writerBeginWrite(ctx, &h);
    if (result != kImageOk) return result;

    const int entries = 1 << bitCount;
    uint8_t table[256 * 4];
    const int entryBytes = os2 ? 3 : 4;
    for (int i = 0; i < entries; ++i) {
        const uint8_t* rgb = h.palette ? h.palette + 3 * i : nullptr;
        uint8_t* e = table + entryBytes * i;
        e[0] = rgb ? rgb[2] : 0;
        e[1] = rgb ? rgb[1] : 0;
        e[2] = rgb ? rgb[0] : 0;
        if (!os2) e[3] = 0;
    }
    if (streamWrite(table, 1, size_t(entries * entryBytes), stream) != size_t(entries * entryBytes))
        result = kImageWriteError;

    uint8_t* encoded = nullptr;
    if (rle) {
        encoded = static_cast<uint8_t*>(checkedMalloc(bmpRleRowBound(int32_t(w))));
        if (!encoded) result = kImageNoMemory;
    }
    for (int32_t y = 0; y < ctx->height && result == kImageOk; ++y) {
        result = writerGetLines(ctx, y, 1);
        if (result != kImageOk) break;
        size_t length = size_t(rowBytes);
        const uint8_t* out = h.rowBuffer;
        if (rle) {
            length = bitCount == 8 ? bmpEncodeRle8Row(h.rowBuffer, int32_t(w), encoded)
                                   : bmpEncodeRle4Row(h.rowBuffer, int32_t(w), encoded);
            out = encoded;
        }
        if (streamWrite(out, 1, length, stream) != length) result = kImageWriteError;
    }
    std::free(encoded);
    if (rle && result == kImageOk) {
        const uint8_t end[2] = {0, 1};
        if (streamWrite(end, 1, 2, stream) != 2) result = kImageWriteError;
    }
    writerEndWrite(ctx);
    return result;
}

// Rows of width x bytesPerPixel bytes padded with zero bytes to a multiple of 4.
ImageResult writePaddedRows(FileStream* stream, WriteContext* ctx, const WriteHeaderRecord& h, int64_t rowBytes,
                            void (*convert)(const uint8_t*, uint8_t*, int32_t)) {
    const int64_t padded = roundUp4(rowBytes);
    uint8_t* row = static_cast<uint8_t*>(checkedCalloc(uint64_t(padded)));
    if (!row) return kImageNoMemory;
    ImageResult result = kImageOk;
    for (int32_t y = 0; y < ctx->height && result == kImageOk; ++y) {
        result = writerGetLines(ctx, y, 1);
        if (result != kImageOk) break;
        if (convert)
            convert(h.rowBuffer, row, ctx->width);
        else
            std::memcpy(row, h.rowBuffer, size_t(rowBytes));
        if (streamWrite(row, 1, size_t(padded), stream) != size_t(padded)) result = kImageWriteError;
    }
    std::free(row);
    return result;
}

ImageResult writeDirectRows(FileStream* stream, WriteContext* ctx, int bitCount, bool os2) {
    WriteHeaderRecord h;
    writerHeaderInit(&h);
    std::snprintf(h.formatName, sizeof h.formatName, "%s", os2 ? "OS/2 Bitmap" : "Windows Bitmap");
    const int bytesPerPixel = bitCount == 32 ? 4 : 3;
    h.layoutFlags = bitCount == 32 ? kRowBgra : kRowReversed;
    h.orientation = kOrientBottomUp;
    h.planes = 1;
    h.bitsPerPlane = int16_t(bytesPerPixel * 8);
    h.bytesPerPlane = bytesPerPixel * ctx->width;
    ImageResult result = writerBeginWrite(ctx, &h);
    if (result != kImageOk) return result;
    result = writePaddedRows(stream, ctx, h, int64_t(bytesPerPixel) * ctx->width, nullptr);
    writerEndWrite(ctx);
    return result;
}

void rgbTo565(const uint8_t* rgb, uint8_t* out, int32_t width) {
    for (int32_t x = 0; x < width; ++x, rgb += 3, out += 2) {
        const uint32_t v = uint32_t(rgb[0] >> 3) << 11 | uint32_t(rgb[1] >> 2) << 5 | uint32_t(rgb[2] >> 3);
        out[0] = uint8_t(v);
        out[1] = uint8_t(v >> 8);
    }
}

// Opens the target, runs the body, closes.
ImageResult writeFile(StreamSource* target, WriteContext* ctx, ImageResult (*body)(FileStream*, WriteContext*)) {
    FileStream* stream = streamOpen(target, kStreamWriteBinary);
    if (!stream) return kImageCannotCreate;
    const ImageResult result = body(stream, ctx);
    streamClose(stream);
    return result;
}

}  // namespace

ImageResult bmpWriteImage(FileStream* stream, WriteContext* ctx) {
    const bool os2 = ctx->params.bmpOs2Header != 0;
    // The OS/2 header stores sizes in 16 bits.
    if (os2 && (ctx->width > 0xFFFF || ctx->height > 0xFFFF)) return kImageBadParameter;
    int bitCount;
    if (ctx->pixelType == kPixBilevel)
        bitCount = 1;
    else if (ctx->pixelType == kPixGrey || ctx->pixelType == kPixPalette)
        bitCount = ctx->colorsUsed <= 16 ? 4 : 8;
    else
        bitCount = ctx->bitsPerPixel == 32 ? 32 : 24;
    const uint32_t entries = bitCount <= 8 ? 1u << bitCount : 0;
    // The 12-byte OS/2 1.x header knows no 32-bit pixels: those get the
    // 64-byte OS/2 2.x header.
    const bool os2Long = os2 && bitCount == 32;
    const uint32_t offset = os2Long ? 14 + 64 : os2 ? 14 + 12 + 3 * entries : 14 + 40 + 4 * entries;
    const bool compress = ctx->params.compression != 0;
    const uint32_t compression = compress && !os2 ? (bitCount == 8 ? 1 : bitCount == 4 ? 2 : 0) : 0;

    writeFileHeader(stream, offset);
    if (os2Long) {
        streamWriteU32Le(64, stream);
        streamWriteU32Le(uint32_t(ctx->width), stream);
        streamWriteU32Le(uint32_t(ctx->height), stream);
        writeWindowsFields(stream, ctx, bitCount, 0);
        const uint8_t os2Fields[24] = {};  // units, recording, rendering, colour encoding: all defaults
        streamWrite(os2Fields, 1, sizeof os2Fields, stream);
    } else if (os2) {
        streamWriteU32Le(12, stream);
        streamWriteU16Le(uint16_t(ctx->width), stream);
        streamWriteU16Le(uint16_t(ctx->height), stream);
        streamWriteU16Le(1, stream);
        streamWriteU16Le(uint16_t(bitCount), stream);
    } else {
        streamWriteU32Le(40, stream);
        streamWriteU32Le(uint32_t(ctx->width), stream);
        streamWriteU32Le(uint32_t(ctx->height), stream);
        // With compression on, the header names the coding the rows use.
        writeWindowsFields(stream, ctx, bitCount, compression);
    }
    const ImageResult result = bitCount < 24 ? writeIndexedRows(stream, ctx, bitCount, os2, compression != 0)
                                             : writeDirectRows(stream, ctx, bitCount, os2);
    return patchFileSize(stream, result);
}

ImageResult bmp565WriteImage(FileStream* stream, WriteContext* ctx) {
    writeFileHeader(stream, 70);
    streamWriteU32Le(56, stream);
    streamWriteU32Le(uint32_t(ctx->width), stream);
    streamWriteU32Le(uint32_t(ctx->height), stream);
    writeWindowsFields(stream, ctx, 16, 3);
    for (uint32_t mask : {0xF800u, 0x07E0u, 0x001Fu, 0u}) streamWriteU32Le(mask, stream);

    WriteHeaderRecord h;
    writerHeaderInit(&h);
    std::snprintf(h.formatName, sizeof h.formatName, "Windows Bitmap RGB565");
    h.layoutFlags = 0;
    h.orientation = kOrientBottomUp;
    h.planes = 1;
    h.bitsPerPlane = 24;
    h.bytesPerPlane = 2 * ctx->width;
    ImageResult result = writerBeginWrite(ctx, &h);
    if (result == kImageOk) {
        result = writePaddedRows(stream, ctx, h, int64_t(2) * ctx->width, rgbTo565);
        writerEndWrite(ctx);
    }
    return patchFileSize(stream, result);
}

ImageResult bmpWrite(StreamSource* target, WriteContext* context) { return writeFile(target, context, bmpWriteImage); }

ImageResult bmp565Write(StreamSource* target, WriteContext* context) {
    return writeFile(target, context, bmp565WriteImage);
}

// ---- format table rows
extern const FormatDescriptor fmtBmp = {kFormatProbe, "bmp", "Windows Bitmap", "bmp,rle,vga,rl4,rl8,sys",
    bmpRead, bmpWrite, standardWriteCaps, nullptr, {}, nullptr, kFormatWritesRowsInOrder, 0xE3E3FF};
extern const FormatDescriptor fmtBmp565 = {kFormatProbe, "bmp565", "Windows Bitmap RGB565", "bmp",
    nullptr, bmp565Write, bmp565WriteCaps};
extern const FormatDescriptor fmtOs2 = {0, "os2", "OS/2 Bitmap", "bmp,bga", bmpRead};
extern const FormatDescriptor fmtDib = {kFormatProbeLast, "dib", "Windows DIB", "dib", dibRead};
extern const FormatDescriptor fmtPmsk = {0, "pmsk", "PaintShopPro Mask", "msk", bmpRead};
extern const FormatDescriptor fmt2bp = {0, "2bp", "Pocket PC Bitmap", "2bp", bmpRead};
extern const FormatDescriptor fmtStm = {0, "stm", "PhotoStudio Stamp", "stm", bmpRead};
extern const FormatDescriptor fmt2d = {0, "2d", "Amapi", "2d", bmpRead};
extern const FormatDescriptor fmtUpi = {0, "upi", "Ulead PhotoImpact", "upi", bmpRead};
extern const FormatDescriptor fmtKskn = {0, "kskn", "KinuPix Skin", "thb", bmpRead};
extern const FormatDescriptor fmtD3d = {0, "d3d", "TopDesign Thumbnail", "b3d,b2d", bmpRead};
extern const FormatDescriptor fmtBmc = {0, "bmc", "Embroidery", "bmc", bmpRead};
extern const FormatDescriptor fmtBmx = {0, "bmx", "Siemens Mobile", "bmx", bmpRead};
