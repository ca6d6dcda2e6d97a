// LZW decoding of TIFF strips, standard and early-writer form.
#include <cstdlib>
#include <cstring>

#include "lib/formats/tiff/tiff_codecs.h"

namespace {

constexpr int kClear = 256;
constexpr int kEndOfInfo = 257;
constexpr int kFirstFree = 258;
constexpr int kLastSlot = 5118;     // standard form: the slot reused once the table is full
constexpr int kOldLastSlot = 4095;  // early form: never written past its last code

// Bits of a coded strip, most or least significant bit first.
struct CodeReader {
    const uint8_t* p;
    const uint8_t* end;
    uint64_t acc;
    int bits;
};

// -1 at the end of the input.
inline int readCodeMsb(CodeReader& r, int width) {
    if (r.bits < width) {
        if (r.end - r.p >= 4) {
            // Room for four more bytes below the bits held (at most 11).
            r.acc = (r.acc << 32) | uint64_t(r.p[0]) << 24 | uint64_t(r.p[1]) << 16 | uint64_t(r.p[2]) << 8 | r.p[3];
            r.p += 4;
            r.bits += 32;
        } else {
            while (r.bits < width) {
                if (r.p == r.end) return -1;
                r.acc = (r.acc << 8) | *r.p++;
                r.bits += 8;
            }
        }
    }
    r.bits -= width;
    return int((r.acc >> r.bits) & ((1u << width) - 1));
}

inline int readCodeLsb(CodeReader& r, int width) {
    while (r.bits < width) {
        if (r.p == r.end) return -1;
        r.acc |= uint64_t(*r.p++) << r.bits;
        r.bits += 8;
    }
    int code = int(r.acc & ((1u << width) - 1));
    r.acc >>= width;
    r.bits -= width;
    return code;
}

// Writes the string of code at out[pos], cut at length; follows prefixes from
// the last byte backwards, so no stack is needed.
inline size_t writeString(const TiffLzwEntry* table, int code, uint8_t* out, size_t pos, size_t length) {
    const TiffLzwEntry* e = &table[code];
    const size_t len = e->length;
    if (pos + len <= length) {
        uint8_t* p = out + pos + len - 1;
        while (e->length > 1) {
            *p-- = e->value;
            e = &table[e->prefix];
        }
        *p = e->value;
        return pos + len;
    }
    size_t i = pos + len;
    while (true) {
        --i;
        if (i < length) out[i] = e->value;
        if (e->length <= 1) break;
        e = &table[e->prefix];
    }
    return pos + len;
}

ImageResult decode(TiffDirectory* dir, const uint8_t* in, size_t inSize, uint8_t* out, size_t length, bool old) {
    TiffLzwEntry* table = dir->lzwTable;
    if (!table) return kImageNoMemory;
    CodeReader r{in, in + inSize, 0, 0};
    const int lastSlot = old ? kOldLastSlot : kLastSlot;
    int width = 9;
    int next = kFirstFree;
    int prev = -1;
    size_t pos = 0;
    bool first = true;
    while (pos < length) {
        int code = old ? readCodeLsb(r, width) : readCodeMsb(r, width);
        if (code < 0 || code == kEndOfInfo) break;
        if (first && code != kClear) return kImageTryNext;
        first = false;
        if (code == kClear) {
            tiffLzwInitDecodeTable(table);
            width = 9;
            next = kFirstFree;
            do {
                code = old ? readCodeLsb(r, width) : readCodeMsb(r, width);
            } while (code == kClear);
            if (code < 0 || code == kEndOfInfo) break;
            if (code > 255) break;  // a string that cannot exist yet: the data is damaged
            out[pos++] = uint8_t(code);
            prev = code;
            continue;
        }
        if (code > next || (code == next && next > lastSlot)) {
            if (!old || next > lastSlot) break;  // undefined code: the data is damaged
            code = next;
        }
        if (next <= lastSlot) {
            const TiffLzwEntry& p = table[prev];
            TiffLzwEntry& e = table[next];
            e.prefix = uint16_t(prev);
            e.length = uint16_t(p.length + 1);
            e.first = p.first;
            e.value = code < next ? table[code].first : p.first;
        }
        pos = writeString(table, code, out, pos, length);
        // The standard form keeps reusing its last slot; the early form stops
        // adding once its 4096 codes are taken.
        if (next < lastSlot || (old && next == lastSlot)) ++next;
        if (width < 12) {
            if (old ? next > (1 << width) - 1 : next >= (1 << width) - 1) ++width;
        }
        prev = code;
    }
    // Codes that end before the strip is full, by an early End code, the end
    // of the data or a damaged code, fail the strip rather than leave the
    // previous strip's bytes in the rest.
    return tiffStripFilled(pos, length);
}

}  // namespace

void tiffLzwInitDecodeTable(TiffLzwEntry* table) {
    for (int i = 0; i < kFirstFree; ++i) {
        table[i].prefix = 0;
        table[i].length = 1;
        table[i].value = uint8_t(i);
        table[i].first = uint8_t(i);
    }
}

ImageResult tiffLzwInit(TiffDirectory* dir) {
    if (!dir->lzwTable) dir->lzwTable = static_cast<TiffLzwEntry*>(std::calloc(kTiffLzwEntries, sizeof(TiffLzwEntry)));
    if (!dir->lzwTable) return kImageNoMemory;
    tiffLzwInitDecodeTable(dir->lzwTable);
    return kImageOk;
}

void tiffLzwFree(TiffDirectory* dir) {
    std::free(dir->lzwTable);
    dir->lzwTable = nullptr;
}

ImageResult tiffLzwDecode(TiffDirectory* dir, const uint8_t* in, size_t inSize, uint8_t* out, size_t length) {
    return decode(dir, in, inSize, out, length, false);
}

ImageResult tiffLzwDecodeOld(TiffDirectory* dir, const uint8_t* in, size_t inSize, uint8_t* out, size_t length) {
    return decode(dir, in, inSize, out, length, true);
}
