#include "lib/formats/bmp.h"

#include <cstring>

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

ImageResult bmpDecodeRle8From(const ByteSource* source, uint8_t* rowBuffer, int32_t rowBytes, int32_t rows,
                              BmpRowSink sink, void* user) {
    BmpRowOut out{rowBuffer, rowBytes, rows, sink, user};
    out.clear();
    int64_t column = 0;
    uint8_t data[256];
    while (out.done < rows) {
        const int n = byteSourceGet(source);
        if (n < 0) return kImageReadError;
        const int c = byteSourceGet(source);
        if (c < 0) return kImageReadError;
        if (n > 0) {
            if (column < rowBytes) {
                const int64_t stored = rowBytes - column < n ? rowBytes - column : n;
                std::memset(rowBuffer + column, c, size_t(stored));
            }
            column += n;
        } else if (c == 0) {  // end of line
            if (!out.hand()) return out.result;
            out.clear();
            column = 0;
        } else if (c == 1) {  // end of bitmap
            if (column > 0 && !out.hand()) return out.result;
            out.handCleared(rows);
            return out.result;
        } else if (c == 2) {  // delta
            const int dx = byteSourceGet(source);
            const int dy = byteSourceGet(source);
            if (dx < 0 || dy < 0) return kImageReadError;
            if (dy > 0) {
                if (!out.hand() || !out.handCleared(dy - 1)) return out.result;
                column = 0;
            }
            column += dx;
        } else {  // absolute run
            if (!byteSourceReadAll(source, data, size_t(c))) return kImageReadError;
            if (column < rowBytes) {
                const int64_t stored = rowBytes - column < c ? rowBytes - column : c;
                std::memcpy(rowBuffer + column, data, size_t(stored));
            }
            column += c;
            if (c & 1) byteSourceGet(source);
        }
    }
    return out.result;
}

namespace {

enum Rle4RowEnd { kRle4EndOfLine, kRle4EndOfBitmap, kRle4Delta, kRle4Short };

inline void putNibble(uint8_t* row, int64_t k, int value) {
    uint8_t& b = row[k >> 1];
    b = (k & 1) ? uint8_t((b & 0xF0) | value) : uint8_t((b & 0x0F) | value << 4);
}

// Decodes pairs into one row from column k until the row ends; *dx/*dy
// carry a delta that moves to a later row.
Rle4RowEnd decodeRle4Row(const ByteSource* source, uint8_t* row, int64_t pixels, int64_t k, int* dx, int* dy) {
    uint8_t data[128];
    const int64_t limit = pixels + 50;
    while (k < limit) {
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
    return kRle4EndOfLine;
}

}  // namespace

ImageResult bmpDecodeRle4From(const ByteSource* source, uint8_t* rowBuffer, int32_t rowBytes, int32_t rows,
                              BmpRowSink sink, void* user) {
    BmpRowOut out{rowBuffer, rowBytes, rows, sink, user};
    out.clear();
    const int64_t pixels = int64_t(rowBytes) * 2;
    int64_t start = 0;
    while (out.done < rows) {
        int dx = 0, dy = 0;
        const Rle4RowEnd end = decodeRle4Row(source, rowBuffer, pixels, start, &dx, &dy);
        if (end == kRle4Short) return kImageReadError;
        if (!out.hand()) return out.result;
        start = 0;
        if (end == kRle4EndOfBitmap) {
            out.handCleared(rows);
            return out.result;
        }
        if (end == kRle4Delta) {
            if (!out.handCleared(dy - 1)) return out.result;
            start = dx;
        }
    }
    return out.result;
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
    const bool fields = compression == 3;
    const auto masksAre = [masks](uint32_t r, uint32_t g, uint32_t b) {
        return masks[0] == r && masks[1] == g && masks[2] == b;
    };
    if (totalBits == 24) return {standardOrder ? 0x8u : 0xCu, 3, kBmpDirectAsStored};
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

bool bmpPrepareMasks16(const uint32_t* masks, BmpMasks16* out) {
    for (int i = 0; i < 3; ++i) {
        const uint32_t m = masks[i] & 0xFFFF;
        if (m == 0) return false;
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
