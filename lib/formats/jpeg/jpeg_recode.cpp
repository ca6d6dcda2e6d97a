// Huffman re-coding of libjpeg's sequential scan data (see jpeg_recode.h).
#include "lib/formats/jpeg/jpeg_recode.h"

#include <cstring>

namespace {

// Bits of the scan data, most significant first, without the stuffed zero
// bytes; a marker or the end gives zeros from there on.
struct BitReader {
    const uint8_t* p;
    const uint8_t* end;
    uint64_t bits;
    int count;
    static inline bool hasFF(uint64_t w) {
        const uint64_t x = ~w;
        return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
    }
    inline void fill() {
        if (count > 56) return;
        if (end - p >= 8) {
            // Eight bytes at once when none is 0xFF: bits past the whole bytes
            // taken are those of the next byte, set again when it is taken.
            uint64_t w;
            std::memcpy(&w, p, 8);
            w = __builtin_bswap64(w);
            if (!hasFF(w)) {
                bits |= w >> count;
                const int n = (64 - count) >> 3;
                p += n;
                count += 8 * n;
                return;
            }
        }
        while (count <= 56) {
            uint64_t b = 0;
            if (p < end && *p != 0xFF) {
                b = *p++;
            } else if (p + 1 < end && p[1] == 0) {
                b = 0xFF;
                p += 2;
            }
            bits |= b << (56 - count);
            count += 8;
        }
    }
    // n from 1 to 16, with fill() called before.
    inline uint32_t peek(int n) const { return uint32_t(bits >> (64 - n)); }
    inline void skip(int n) {
        bits <<= n;
        count -= n;
    }
    inline uint32_t take(int n) {
        if (n == 0) return 0;
        fill();
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }
};

// -1 for a code no table holds.
inline int decodeSymbol(BitReader* br, const JpegHuffDecoder* d) {
    br->fill();
    const uint16_t f = d->fast[br->peek(9)];
    if (f) {
        br->skip(f >> 8);
        return f & 0xFF;
    }
    int len = 10;
    int32_t code = int32_t(br->peek(len));
    while (len <= 16 && code > d->maxCode[len]) {
        ++len;
        if (len <= 16) code = int32_t(br->peek(len));
    }
    if (len > 16) return -1;
    br->skip(len);
    return d->values[(code + d->valOffset[len]) & 0xFF];
}

// The DC difference that s extra bits v stand for.
inline int extend(uint32_t v, int s) { return s == 0 ? 0 : v < (1u << (s - 1)) ? int(v) - (1 << s) + 1 : int(v); }

// Whole bytes out, each 0xFF followed by a stuffed zero.
inline void putBytes(JpegBitWriter* w) {
    while (w->count >= 8) {
        w->count -= 8;
        const uint8_t b = uint8_t(w->acc >> w->count);
        w->buffer[w->used++] = b;
        if (b == 0xFF) w->buffer[w->used++] = 0;
    }
}

// size up to 27 bits (a code and its extra bits).
inline void put(JpegBitWriter* w, uint32_t value, int size) {
    w->acc = w->acc << size | value;
    w->count += size;
    if (w->count < 32) return;
    const uint32_t word = uint32_t(w->acc >> (w->count - 32));
    if ((~word - 0x01010101u) & word & 0x80808080u) {
        // A 0xFF among the four bytes (~word has a zero byte there).
        putBytes(w);
    } else {
        w->count -= 32;
        w->buffer[w->used] = uint8_t(word >> 24);
        w->buffer[w->used + 1] = uint8_t(word >> 16);
        w->buffer[w->used + 2] = uint8_t(word >> 8);
        w->buffer[w->used + 3] = uint8_t(word);
        w->used += 4;
    }
    if (w->used + 32 > w->capacity) {
        if (!w->sink(w->user, w->buffer, w->used)) w->failed = true;
        w->used = 0;
    }
}

// Blocks of one MCU of component c, and the MCUs of a scan of `rows` rows:
// one component alone is coded block by block, without MCU padding.
int64_t unitsOf(const JpegScanLayout& l, int64_t rows) {
    if (l.components == 1) return ((l.width + 7) / 8) * ((rows + 7) / 8);
    return ((l.width + 8 * l.hMax - 1) / (8 * l.hMax)) * ((rows + 8 * l.vMax - 1) / (8 * l.vMax));
}

inline int blocksOf(const JpegScanLayout& l, int c) { return l.components == 1 ? 1 : l.hSamp[c] * l.vSamp[c]; }

// Walks every block of a scan. For each block: dcSymbol(c, s, v) with the
// DC category and its extra bits, then acSymbol(c, rs, v) for every AC
// symbol with its extra bits. False when the data do not decode.
template <class Dc, class Ac>
bool walkScan(const JpegScanLayout& l, int64_t rows, const JpegHuffDecoder* dc, const JpegHuffDecoder* ac,
              const uint8_t* data, size_t size, Dc&& dcSymbol, Ac&& acSymbol) {
    BitReader br{data, data + size, 0, 0};
    const int64_t units = unitsOf(l, rows);
    for (int64_t u = 0; u < units; ++u) {
        for (int c = 0; c < l.components; ++c) {
            const JpegHuffDecoder* dcTable = dc + l.dcTable[c];
            const JpegHuffDecoder* acTable = ac + l.acTable[c];
            for (int b = blocksOf(l, c); b > 0; --b) {
                const int s = decodeSymbol(&br, dcTable);
                if (s < 0 || s > 15) return false;
                dcSymbol(c, s, br.take(s));
                for (int k = 1; k < 64;) {
                    const int rs = decodeSymbol(&br, acTable);
                    if (rs < 0) return false;
                    const int r = rs >> 4, sz = rs & 15;
                    acSymbol(c, rs, br.take(sz));
                    if (sz) {
                        k += r + 1;
                    } else if (r == 15) {
                        k += 16;
                    } else {
                        break;  // end of block
                    }
                }
            }
        }
    }
    return true;
}

}  // namespace

void jpegScanLayoutOf(const jpeg_compress_struct* cinfo, JpegScanLayout* l) {
    std::memset(l, 0, sizeof *l);
    l->components = cinfo->num_components;
    l->width = cinfo->image_width;
    l->hMax = l->vMax = 1;
    for (int c = 0; c < l->components && c < MAX_COMPONENTS; ++c) {
        const jpeg_component_info& ci = cinfo->comp_info[c];
        l->hSamp[c] = ci.h_samp_factor;
        l->vSamp[c] = ci.v_samp_factor;
        l->dcTable[c] = ci.dc_tbl_no;
        l->acTable[c] = ci.ac_tbl_no;
        if (ci.h_samp_factor > l->hMax) l->hMax = ci.h_samp_factor;
        if (ci.v_samp_factor > l->vMax) l->vMax = ci.v_samp_factor;
    }
}

void jpegHuffDecoderOf(const JHUFF_TBL* t, JpegHuffDecoder* d) {
    std::memset(d, 0, sizeof *d);
    int32_t code = 0, k = 0;
    for (int len = 1; len <= 16; ++len) {
        const int n = t->bits[len];
        d->valOffset[len] = k - code;
        for (int i = 0; i < n && k < 256; ++i, ++k, ++code) {
            d->values[k] = t->huffval[k];
            if (len <= 9)
                for (int f = code << (9 - len); f < (code + 1) << (9 - len); ++f)
                    d->fast[f] = uint16_t(len << 8 | t->huffval[k]);
        }
        d->maxCode[len] = n ? code - 1 : -1;
        code <<= 1;
    }
    d->maxCode[17] = INT32_MAX;
}

void jpegHuffEncoderOf(const JHUFF_TBL* t, JpegHuffEncoder* e) {
    std::memset(e, 0, sizeof *e);
    uint32_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < t->bits[len] && k < 256; ++i, ++k, ++code) {
            e->code[t->huffval[k]] = uint16_t(code);
            e->size[t->huffval[k]] = uint8_t(len);
        }
        code <<= 1;
    }
}

bool jpegScanData(const uint8_t* data, size_t size, size_t* begin, size_t* end) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
    size_t at = 2;
    while (at + 4 <= size && data[at] == 0xFF && data[at + 1] != 0xDA)
        at += 2 + (size_t(data[at + 2]) << 8 | data[at + 3]);
    if (at + 4 > size || data[at] != 0xFF || data[at + 1] != 0xDA) return false;
    at += 2 + (size_t(data[at + 2]) << 8 | data[at + 3]);
    if (at + 2 > size || data[size - 2] != 0xFF || data[size - 1] != 0xD9) return false;
    *begin = at;
    *end = size - 2;
    return true;
}

int jpegDcCategory(int difference) {
    unsigned t = unsigned(difference < 0 ? -difference : difference);
    int n = 0;
    while (t) {
        ++n;
        t >>= 1;
    }
    return n;
}

bool jpegCountScan(const JpegScanLayout& l, int64_t rows, const JpegHuffDecoder* dc, const JpegHuffDecoder* ac,
                   const uint8_t* data, size_t size, JpegSymbolCounts* counts, JpegBandEnds* ends) {
    int value[MAX_COMPONENTS] = {};
    bool seen[MAX_COMPONENTS] = {};
    const bool ok = walkScan(
        l, rows, dc, ac, data, size,
        [&](int c, int s, uint32_t v) {
            ++counts->dc[l.dcTable[c]][s];
            value[c] += extend(v, s);
            if (!seen[c]) ends->firstDc[c] = value[c];
            seen[c] = true;
        },
        [&](int c, int rs, uint32_t) { ++counts->ac[l.acTable[c]][rs]; });
    for (int c = 0; c < l.components; ++c) ends->lastDc[c] = value[c];
    return ok;
}

void jpegBitWriterInit(JpegBitWriter* w, uint8_t* buffer, size_t capacity,
                       bool (*sink)(void* user, const uint8_t* bytes, size_t n), void* user) {
    std::memset(w, 0, sizeof *w);
    w->buffer = buffer;
    w->capacity = capacity;
    w->sink = sink;
    w->user = user;
}

bool jpegBitWriterFinish(JpegBitWriter* w) {
    putBytes(w);
    if (w->count > 0) {
        const int fill = 8 - w->count;
        w->acc = w->acc << fill | ((1u << fill) - 1);
        w->count = 8;
        putBytes(w);
    }
    if (w->used && !w->sink(w->user, w->buffer, w->used)) w->failed = true;
    w->used = 0;
    return !w->failed;
}

bool jpegRecodeScan(const JpegScanLayout& l, int64_t rows, const JpegHuffDecoder* dc, const JpegHuffDecoder* ac,
                    const JpegHuffEncoder* dcOut, const JpegHuffEncoder* acOut, const uint8_t* data, size_t size,
                    const int* previousLastDc, JpegBitWriter* out) {
    bool first[MAX_COMPONENTS];
    for (int c = 0; c < MAX_COMPONENTS; ++c) first[c] = previousLastDc != nullptr;
    bool missing = false;  // a symbol the new table has no code for
    const bool ok = walkScan(
        l, rows, dc, ac, data, size,
        [&](int c, int s, uint32_t v) {
            if (first[c]) {
                // The band was coded from 0: its first value is the difference.
                first[c] = false;
                const int d = extend(v, s) - previousLastDc[c];
                s = jpegDcCategory(d);
                v = uint32_t(d < 0 ? d - 1 : d) & ((1u << s) - 1);
            }
            const JpegHuffEncoder& e = dcOut[l.dcTable[c]];
            if (!e.size[s]) missing = true;
            put(out, uint32_t(e.code[s]) << s | v, e.size[s] + s);
        },
        [&](int c, int rs, uint32_t v) {
            const JpegHuffEncoder& e = acOut[l.acTable[c]];
            if (!e.size[rs]) missing = true;
            put(out, uint32_t(e.code[rs]) << (rs & 15) | v, e.size[rs] + (rs & 15));
        });
    return ok && !missing && !out->failed;
}
