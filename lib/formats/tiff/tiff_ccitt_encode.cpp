// CCITT fax encoding: Group 3 one- and two-dimensional (ITU-T T.4) and
// Group 4 (T.6). Rows come packed one bit per pixel, 1 = black; the output
// is packed most significant bit first. Every strip ends on a byte boundary
// so each strip decodes on its own.
#include <cstdlib>
#include <cstring>

#include "lib/core/stream.h"
#include "lib/formats/tiff/tiff_ccitt_codes.h"
#include "lib/formats/tiff/tiff_encoders.h"

namespace {

// The bits sit right-aligned in code, so leading zeros show in length alone: "0001" becomes code
// 1, length 4.
struct BitCode {
    uint16_t code;
    uint8_t length;
};

// Terminating codes are indexed by the run itself, make-up codes by run / 64 - 1 (1728 is at 26),
// extended ones by (run - 1792) / 64 (2560 is at 12).
struct CodeTables {
    BitCode whiteTerm[64], blackTerm[64];
    BitCode whiteMakeUp[27], blackMakeUp[27];  // 64 .. 1728
    BitCode extended[13];                      // 1792 .. 2560
};

BitCode fromText(const char* bits) {
    BitCode c{0, 0};
    for (const char* p = bits; *p; ++p) {
        c.code = uint16_t(c.code << 1 | (*p == '1'));
        ++c.length;
    }
    return c;
}

const CodeTables& codeTables() {
    static const CodeTables tables = [] {
        CodeTables t{};
        for (const CcittCodeDef& d : kCcittWhiteCodes) t.whiteTerm[d.run] = fromText(d.bits);
        for (const CcittCodeDef& d : kCcittBlackCodes) t.blackTerm[d.run] = fromText(d.bits);
        for (const CcittCodeDef& d : kCcittWhiteMakeUp) t.whiteMakeUp[d.run / 64 - 1] = fromText(d.bits);
        for (const CcittCodeDef& d : kCcittBlackMakeUp) t.blackMakeUp[d.run / 64 - 1] = fromText(d.bits);
        for (const CcittCodeDef& d : kCcittExtendedMakeUp) t.extended[(d.run - 1792) / 64] = fromText(d.bits);
        return t;
    }();
    return tables;
}

constexpr BitCode kEol{0x001, 12};
constexpr BitCode kPass{0x1, 4};        // 0001
constexpr BitCode kHorizontal{0x1, 3};  // 001
// Vertical modes by a1 - b1 + 3: VL3, VL2, VL1, V0, VR1, VR2, VR3.
constexpr BitCode kVertical[7] = {{0x02, 7}, {0x02, 6}, {0x2, 3}, {0x1, 1}, {0x3, 3}, {0x03, 6}, {0x03, 7}};

// A short write sets writeFailed, but the buffer is emptied and written advances all the same, so
// the caller has to check the flag.
void ccittFlushBuffer(CcittEncoderState* s) {
    if (s->used <= 0) return;
    if (streamWrite(s->buffer, 1, size_t(s->used), s->stream) != size_t(s->used)) s->writeFailed = 1;
    s->written += s->used;
    s->used = 0;
}

// Flushing as soon as the buffer is full keeps room for the next byte, so the store needs no check
// first.
void putByte(CcittEncoderState* s, uint8_t byte) {
    s->buffer[s->used++] = byte;
    if (s->used >= s->capacity) ccittFlushBuffer(s);
}

// Appends the low length bits of code, highest first. pending holds the 8 - freeBits bits of the
// unfinished byte. Starting on an empty byte, the 12-bit EOL puts out one zero byte and leaves
// 0001 pending with freeBits at 4.
void ccittPutBits(CcittEncoderState* s, uint32_t code, int length) {
    while (length > 0) {
        const int take = length < s->freeBits ? length : s->freeBits;
        const uint32_t part = (code >> (length - take)) & ((1u << take) - 1);
        s->pending = (s->pending << take) | part;
        s->freeBits -= take;
        length -= take;
        if (s->freeBits == 0) {
            putByte(s, uint8_t(s->pending));
            s->pending = 0;
            s->freeBits = 8;
        }
    }
}

inline void putCode(CcittEncoderState* s, BitCode c) { ccittPutBits(s, c.code, c.length); }

void ccittPutRun(CcittEncoderState* s, int32_t run, bool black) {
    const CodeTables& t = codeTables();
    // 2624 is 2560 + 64: below it one make-up code is enough, and m stays within the extended
    // table. A run of 5000 gives 2560, then 2432 (extended[10]), then the terminating code for 8.
    while (run >= 2624) {
        putCode(s, t.extended[12]);
        run -= 2560;
    }
    if (run >= 64) {
        const int32_t m = run / 64 * 64;
        putCode(s, m <= 1728 ? (black ? t.blackMakeUp : t.whiteMakeUp)[m / 64 - 1] : t.extended[(m - 1792) / 64]);
        run -= m;
    }
    // The terminating code is due even for a remainder of 0, since it is what tells a decoder that
    // the run is over.
    putCode(s, (black ? t.blackTerm : t.whiteTerm)[run]);
}

void ccittPutEol(CcittEncoderState* s) { putCode(s, kEol); }

inline int pixelAt(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// First position at or after start whose colour differs from colour (1 =
// black), or width. Whole bytes and words of the colour are skipped at once.
int32_t findChange(const uint8_t* row, int32_t width, int32_t start, int colour) {
    if (start >= width) return width;
    const uint8_t fill = colour ? 0xFF : 0x00;
    int32_t x = start;
    while ((x & 7) && x < width) {
        if (pixelAt(row, x) != colour) return x;
        ++x;
    }
    // The load takes 4 bytes, and the 64-pixel margin keeps it inside the row. Byte order does not
    // matter, as the word is compared with four equal bytes.
    while (x + 64 <= width) {
        uint32_t word;
        std::memcpy(&word, row + (x >> 3), 4);
        if (word != (colour ? 0xFFFFFFFFu : 0u)) break;
        x += 32;
    }
    while (x + 8 <= width && row[x >> 3] == fill) x += 8;
    if (x < width) {
        // The highest set bit of diff is the first pixel of the other colour: 0x10 against white
        // has 27 leading zeros, so the change is at x + 3.
        const uint32_t diff = uint32_t(row[x >> 3] ^ fill) & 0xFF;
        if (diff) {
            const int32_t at = x + (__builtin_clz(diff) - 24);
            // Padding bits after the last pixel may differ too, hence the limit to width.
            return at < width ? at : width;
        }
        x += 8;
    }
    return x < width ? findChange(row, width, x, colour) : width;
}

int32_t ccittFindWhiteRun(const uint8_t* row, int32_t width, int32_t start) { return findChange(row, width, start, 0) - start; }
int32_t ccittFindBlackRun(const uint8_t* row, int32_t width, int32_t start) { return findChange(row, width, start, 1) - start; }

// Runs alternate from white, so a row that begins black first gets a white run of 0. The runs add
// up to exactly the row width.
void ccittEncode1DRow(CcittEncoderState* s, const uint8_t* row) {
    const int32_t width = s->rowWidth;
    int32_t x = 0;
    bool black = false;
    while (x < width) {
        const int32_t run = black ? ccittFindBlackRun(row, width, x) : ccittFindWhiteRun(row, width, x);
        ccittPutRun(s, run, black);
        x += run;
        black = !black;
    }
    if (width <= 0) ccittPutRun(s, 0, false);
}

// The first changing element of the reference row right of a0 whose colour
// is the opposite of colour (the colour of a0).
int32_t findB1(const uint8_t* ref, int32_t width, int32_t a0, int colour) {
    int32_t p = a0 + 1;
    if (p >= width) return width;
    // Left of the row counts as white. If the reference pixel at a0 already has the opposite
    // colour, that run is skipped first, because b1 must start right of a0.
    const int before = p == 0 ? 0 : pixelAt(ref, p - 1);
    if (before != colour) p = findChange(ref, width, p, !colour);
    return findChange(ref, width, p, colour);
}

// Starts at a0 = -1, an imaginary white pixel before the row, and goes on until a change at width
// has been coded. A white row over a white reference takes a single V0 bit.
void ccittEncode2DRow(CcittEncoderState* s, const uint8_t* row, const uint8_t* ref) {
    const int32_t width = s->rowWidth;
    int32_t a0 = -1;
    int colour = 0;
    while (a0 < width) {
        const int32_t a1 = findChange(row, width, a0 < 0 ? 0 : a0 + 1, colour);
        const int32_t b1 = findB1(ref, width, a0, colour);
        const int32_t b2 = findChange(ref, width, b1, !colour);
        // Pass mode codes no change: colour stays, and the open run continues from b2. With b2
        // equal to a1 it does not apply.
        if (b2 < a1) {
            putCode(s, kPass);
            a0 = b2;
            continue;
        }
        const int32_t d = a1 - b1;
        if (d >= -3 && d <= 3) {
            putCode(s, kVertical[d + 3]);
            a0 = a1;
            colour = !colour;
            continue;
        }
        // Two runs are coded, so colour is the same again at a2. With a0 = -1, a1 = 5 and a2 = 9
        // they are white 5 and black 4; the first counts from 0, not -1.
        const int32_t a2 = findChange(row, width, a1, !colour);
        putCode(s, kHorizontal);
        ccittPutRun(s, a1 - (a0 < 0 ? 0 : a0), colour != 0);
        ccittPutRun(s, a2 - a1, colour == 0);
        a0 = a2;
    }
}

void ccittEncodeG4Rows(CcittEncoderState* s, const uint8_t* rows, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* row = rows + i * s->bytesPerRow;
        ccittEncode2DRow(s, row, s->reference);
        // The copy outlives the call, so a strip may be passed in several pieces.
        std::memcpy(s->reference, row, size_t(s->bytesPerRow));
    }
}

}  // namespace

// Returns 0, or 1 when memory runs out. One-dimensional coding leaves reference untouched and
// ccittEncoderClose frees it, so it must be null on entry. written and writeFailed keep the
// caller's values.
int ccittEncoderInit(FileStream* stream, CcittEncoderState* s) {
    s->stream = stream;
    s->capacity = s->bytesPerRow > 8192 ? s->bytesPerRow : 8192;
    s->buffer = static_cast<uint8_t*>(std::malloc(size_t(s->capacity)));
    if (s->compression == 4) s->options = 0;
    if ((s->options & 1) || s->compression == 4)
        s->reference = static_cast<uint8_t*>(std::calloc(size_t(s->bytesPerRow > 0 ? s->bytesPerRow : 1), 1));
    s->mode = 1;
    s->used = 0;
    s->pending = 0;
    s->freeBits = 8;
    if (!s->buffer || (((s->options & 1) || s->compression == 4) && !s->reference)) {
        ccittEncoderClose(s);
        return 1;
    }
    return 0;
}

// Call before the rows of each strip. The zeroed reference is the white row that the first
// two-dimensional row is compared with; bits still pending are dropped, so ccittEndStrip must have
// run for the previous strip.
void ccittBeginStrip(CcittEncoderState* s) {
    s->pending = 0;
    s->freeBits = 8;
    s->nextTag = 0;
    if (s->reference) std::memset(s->reference, 0, size_t(s->bytesPerRow));
    s->k = 0;
    s->maxK = 0;
}

// Bytes beyond the last whole row are ignored. Failed writes show in writeFailed, not in the
// result.
ImageResult ccittEncodeRows(const uint8_t* rows, int64_t byteCount, CcittEncoderState* s) {
    if (s->bytesPerRow <= 0 || !s->buffer) return 6;
    const int64_t count = byteCount / s->bytesPerRow;
    if (s->compression == 4) {
        ccittEncodeG4Rows(s, rows, count);
        return 0;
    }
    const bool twoD = (s->options & 1) != 0;
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* row = rows + i * s->bytesPerRow;
        if (!twoD) {
            ccittPutEol(s);
            ccittEncode1DRow(s, row);
            continue;
        }
        // The EOL's tag bit says how the row after it is coded.
        ccittPutBits(s, uint32_t(kEol.code) << 1 | (s->nextTag == 0 ? 1u : 0u), 13);
        if (s->nextTag == 0) {
            ccittEncode1DRow(s, row);
            s->nextTag = 1;
        } else {
            ccittEncode2DRow(s, row, s->reference);
            --s->k;
        }
        // At 0 the next row is coded one-dimensionally and does not read the reference, so the
        // copy is left out.
        if (s->k == 0) {
            s->nextTag = 0;
            s->k = s->maxK - 1;
        } else {
            std::memcpy(s->reference, row, size_t(s->bytesPerRow));
        }
    }
    return 0;
}

void ccittEndStrip(CcittEncoderState* s) {
    if (!s->buffer) return;
    if (s->compression == 4) {
        // Two EOL codes in a row mark the end of Group 4 data.
        ccittPutEol(s);
        ccittPutEol(s);
    }
    if (s->freeBits < 8) {
        // Moves the pending bits to the top of the byte and fills up with zeros: 101 with freeBits
        // 5 becomes 0xA0.
        putByte(s, uint8_t(s->pending << s->freeBits));
        s->pending = 0;
        s->freeBits = 8;
    }
    ccittFlushBuffer(s);
}

// Writes out whole bytes still buffered, but not pending bits, so ccittEndStrip comes first. The
// cleared pointers let it be called again.
void ccittEncoderClose(CcittEncoderState* s) {
    if (s->buffer) ccittFlushBuffer(s);
    std::free(s->buffer);
    std::free(s->reference);
    s->buffer = nullptr;
    s->reference = nullptr;
}
