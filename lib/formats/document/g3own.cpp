// Group 3 fax files read with our own one-dimensional decoder: plain fax
// pages, Mobile FAX, Ricoh Fax and Microtek Eyestar. Codes are looked up in
// two small hashes, one multiply and one modulo per candidate length.
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/document/fax.h"
#include "lib/formats/tiff/tiff_ccitt_codes.h"
#include "lib/core/format_table.h"

namespace {

enum FaxCodeKind : int32_t {
    kWhiteTerm = 23,
    kWhiteMakeUp = 24,
    kBlackTerm = 25,
    kBlackMakeUp = 26,
    kExtendedMakeUp = 27,
};

// Hash constants chosen so that no two codes of one colour share a slot.
constexpr uint32_t kWhiteA = 3510, kWhiteB = 1178;
constexpr uint32_t kBlackA = 293, kBlackB = 2695;

constexpr int32_t kFaxMaxRows = 4300;
constexpr int32_t kMobileFaxMaxRows = 1728;

struct FaxTables {
    FaxCodeEntry whiteTerm[64], whiteMakeUp[27], blackTerm[64], blackMakeUp[27], extended[13];
};

template <size_t N>
void fillTable(FaxCodeEntry (&out)[N], const CcittCodeDef (&defs)[N], int32_t kind) {
    for (size_t i = 0; i < N; ++i) {
        uint32_t v = 0, len = 0;
        for (const char* p = defs[i].bits; *p; ++p, ++len) v = v * 2 + uint32_t(*p == '1');
        out[i] = FaxCodeEntry{kind, v, len, uint32_t(defs[i].run)};
    }
}

// The T.4 code tables in run order, built once from the shared bit texts.
const FaxTables& faxTables() {
    static const FaxTables tables = [] {
        FaxTables t;
        fillTable(t.whiteTerm, kCcittWhiteCodes, kWhiteTerm);
        fillTable(t.whiteMakeUp, kCcittWhiteMakeUp, kWhiteMakeUp);
        fillTable(t.blackTerm, kCcittBlackCodes, kBlackTerm);
        fillTable(t.blackMakeUp, kCcittBlackMakeUp, kBlackMakeUp);
        fillTable(t.extended, kCcittExtendedMakeUp, kExtendedMakeUp);
        return t;
    }();
    return tables;
}

inline uint32_t slotOf(uint32_t length, uint32_t value, uint32_t a, uint32_t b) {
    return uint32_t((uint64_t(length) + a) * (uint64_t(value) + b) % kFaxHashSlots);
}

int readBit(FileStream* stream, FaxG3State* st) {
    if (st->mask == 0) {
        if (st->budget == 0) {
            st->atEnd = true;
            return 0;
        }
        const int c = streamGetc(stream);
        if (c == EOF) {
            st->atEnd = true;
            return 0;
        }
        if (st->budget > 0) --st->budget;
        st->byte = uint8_t(c);
        st->mask = st->bitOrder == 0 ? 0x80 : 0x01;
    }
    const int bit = (st->byte & st->mask) ? 1 : 0;
    st->mask = uint8_t(st->bitOrder == 0 ? st->mask >> 1 : st->mask << 1);
    return bit;
}

// Reads up to and including the 1 bit that follows at least 11 zeros.
void skipToEol(FileStream* stream, FaxG3State* st, int32_t zeros) {
    while (!st->atEnd) {
        const int bit = readBit(stream, st);
        if (st->atEnd) return;
        if (bit == 0) {
            ++zeros;
        } else {
            if (zeros >= 11) return;
            zeros = 0;
        }
    }
}

}  // namespace

void faxG3HashInsert(const FaxCodeEntry** hash, const FaxCodeEntry* entries, int count, uint32_t a, uint32_t b) {
    for (int i = 0; i < count; ++i) hash[slotOf(entries[i].length, entries[i].value, a, b)] = &entries[i];
}

const FaxCodeEntry* faxG3HashFind(const FaxCodeEntry* const* hash, uint32_t length, uint32_t value, uint32_t a,
                                  uint32_t b) {
    const FaxCodeEntry* e = hash[slotOf(length, value, a, b)];
    return e && e->length == length && e->value == value ? e : nullptr;
}

void faxG3InitState(FaxG3State* state, int bitOrder) {
    std::memset(state, 0, sizeof *state);
    state->bitOrder = int16_t(bitOrder);
    state->budget = -1;
    state->width = kFaxRowPixels;
    const FaxTables& t = faxTables();
    faxG3HashInsert(state->white, t.whiteTerm, 64, kWhiteA, kWhiteB);
    faxG3HashInsert(state->white, t.whiteMakeUp, 27, kWhiteA, kWhiteB);
    faxG3HashInsert(state->white, t.extended, 13, kWhiteA, kWhiteB);
    faxG3HashInsert(state->black, t.blackTerm, 64, kBlackA, kBlackB);
    faxG3HashInsert(state->black, t.blackMakeUp, 27, kBlackA, kBlackB);
    faxG3HashInsert(state->black, t.extended, 13, kBlackA, kBlackB);
}

void faxPaintBlack(uint8_t* row, int32_t first, int32_t count) {
    for (int32_t x = first; x < first + count; ++x) row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
}

int faxG3DecodeRow(FileStream* stream, FaxG3State* st, uint8_t* row, int32_t rowIndex) {
    if (rowIndex == 0 && !st->recordMode) {
        st->mask = 0;
        st->byte = 0;
        st->eolCount = 0;
        skipToEol(stream, st, 0);
    }
    const int32_t width = st->width;
    int32_t column = 0, pending = 0, zeros = 0;
    uint32_t code = 0, length = 0;
    bool white = true, coded = false;
    st->lineBad = false;
    while (!st->atEnd) {
        st->lastColumn = column;
        if (column >= width) {
            skipToEol(stream, st, zeros);
            st->eolCount = 0;
            return st->atEnd ? 1 : 0;
        }
        do {
            const int bit = readBit(stream, st);
            if (st->atEnd) break;
            if (zeros >= 11 && bit == 1) {
                // A record holds one row: an EOL before its first code only
                // marks where the row begins.
                if (st->recordMode && column == 0 && pending == 0) {
                    code = length = 0;
                    zeros = 0;
                    continue;
                }
                if (st->recordMode) return 0;
                if (!coded) {
                    // An EOL with no codes before it is no row: two in a
                    // row after the page's first row are its end code.
                    code = length = 0;
                    zeros = 0;
                    if (++st->eolCount >= 2 && rowIndex > 0) {
                        st->pageEnded = true;
                        return 1;
                    }
                    continue;
                }
                st->eolCount = 0;
                return 0;
            }
            zeros = bit ? 0 : zeros + 1;
            code = code * 2 + uint32_t(bit);
            ++length;
        } while (code == 0);
        if (st->atEnd) break;
        if (length > 13) {
            st->lineBad = true;
            skipToEol(stream, st, zeros);
            st->eolCount = 0;
            return st->atEnd ? 1 : 0;
        }
        if (length < (white ? 4u : 2u)) continue;
        const FaxCodeEntry* e = white ? faxG3HashFind(st->white, length, code, kWhiteA, kWhiteB)
                                      : faxG3HashFind(st->black, length, code, kBlackA, kBlackB);
        if (!e) continue;
        coded = true;
        pending += int32_t(e->run);
        code = length = 0;
        if (e->kind == kWhiteTerm || e->kind == kBlackTerm) {
            if (column + pending > width) {
                st->lineBad = true;
                pending = width - column;
            }
            if (pending > 0) {
                if (!white) faxPaintBlack(row, column, pending);
                column += pending;
            }
            pending = 0;
            white = !white;
        }
    }
    return 1;
}

namespace {

// A page of rows collected until its end, since the height is known only then.
struct FaxRows {
    uint8_t* data = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    size_t rowBytes = kFaxRowBytes;
    ~FaxRows() { std::free(data); }
    uint8_t* next() {
        if (count == capacity) {
            const int32_t grown = capacity ? capacity * 2 : 64;
            uint8_t* p = static_cast<uint8_t*>(std::realloc(data, size_t(grown) * rowBytes));
            if (!p) return nullptr;
            data = p;
            capacity = grown;
        }
        uint8_t* row = data + size_t(count) * rowBytes;
        std::memset(row, 0xFF, rowBytes);
        return row;
    }
};

// Widest line a plain fax page is measured for (A3 at 1200 dpi is 14,000).
constexpr int32_t kFaxWidestLine = 1 << 15;
// Lines that decide a plain page's bit order and width.
constexpr int32_t kFaxProbeLines = 8;

// A page's lines in one bit order, decoded without a width: a line is whole
// when it ends at its EOL with every code in the tables (0: not whole).
struct FaxLineScan {
    bool opensWithEol = false;  // nothing but fill before the first EOL
    int32_t lines = 0;
    int32_t width = 0;    // the width most of the first lines share
    int32_t sharing = 0;  // of the first lines, those of that width
    int32_t others = 0;   // of all lines, those not whole lines of that width
};

bool faxOpensWithEol(FileStream* stream, int bitOrder) {
    int64_t zeros = 0;
    for (int c; (c = streamGetc(stream)) >= 0;) {
        for (int k = 0; k < 8; ++k) {
            if (c & (bitOrder == 0 ? 0x80 >> k : 1 << k)) return zeros >= 11;
            ++zeros;
        }
    }
    return false;
}

FaxLineScan faxScanLines(FileStream* stream, int bitOrder) {
    FaxLineScan scan;
    const int64_t start = streamTell(stream);
    scan.opensWithEol = faxOpensWithEol(stream, bitOrder);
    streamSeek(stream, int32_t(start), SEEK_SET);
    FaxG3State* st = static_cast<FaxG3State*>(std::malloc(sizeof(FaxG3State)));
    uint8_t* row = static_cast<uint8_t*>(std::calloc(kFaxWidestLine / 8, 1));
    int32_t* widths = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * kFaxMaxRows));
    if (scan.opensWithEol && st && row && widths) {
        faxG3InitState(st, bitOrder);
        st->width = kFaxWidestLine;
        for (; scan.lines < kFaxMaxRows && !faxG3DecodeRow(stream, st, row, scan.lines); ++scan.lines)
            widths[scan.lines] = st->lineBad ? 0 : st->lastColumn;
    }
    // Of widths that as many of the first lines share, the narrowest: a line
    // longer than its page's is the likelier fault.
    const int32_t probed = scan.lines < kFaxProbeLines ? scan.lines : kFaxProbeLines;
    for (int32_t i = 0; i < probed; ++i) {
        if (widths[i] == 0) continue;
        int32_t same = 0;
        for (int32_t k = 0; k < probed; ++k) same += widths[k] == widths[i];
        if (same > scan.sharing || (same == scan.sharing && widths[i] < scan.width))
            scan.sharing = same, scan.width = widths[i];
    }
    for (int32_t i = 0; i < scan.lines; ++i) scan.others += widths[i] != scan.width;
    std::free(widths);
    std::free(row);
    std::free(st);
    streamSeek(stream, int32_t(start), SEEK_SET);
    return scan;
}

// Decodes one page of rows of width pixels from the stream position and
// delivers it. A page whose data end before its end code is incomplete.
ImageResult ownG3ReadPage(FileStream* stream, ReadContext* ctx, int bitOrder, int32_t width, int32_t maxRows,
                          const char* formatText) {
    FaxG3State st;
    faxG3InitState(&st, bitOrder);
    st.width = width;
    FaxRows rows;
    rows.rowBytes = size_t(width + 7) / 8;
    while (rows.count < maxRows) {
        uint8_t* row = rows.next();
        if (!row) return kImageNoMemory;
        if (faxG3DecodeRow(stream, &st, row, rows.count)) break;
        ++rows.count;
    }
    const bool cut = !st.pageEnded && rows.count < maxRows;
    ImageHeaderRecord h;
    readerHeaderBilevel(&h, nullptr, width, rows.count);
    h.bytesPerPlane = int32_t(rows.rowBytes);
    h.compression = kCompressCcittG3;
    if (formatText) readerFormatText(&h, "%s", formatText);
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    for (int32_t y = 0; y < rows.count && r == kImageOk; ++y) {
        std::memcpy(h.rowBuffer, rows.data + size_t(y) * rows.rowBytes, rows.rowBytes);
        r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r == kImageOk && cut ? ImageResult(kImageReadError) : r;
}

}  // namespace

// A plain page has no header: its bit order is the one whose first lines
// come out whole, and its width the one they share (pages of other widths
// than 1728 occur). Data that do not open with an EOL, or whose lines are
// not whole lines of one width but for a few damaged ones, are no fax page:
// files of other formats named .g3 or .fax then reach their own readers.
ImageResult faxReadImage(FileStream* stream, ReadContext* ctx) {
    const FaxLineScan msb = faxScanLines(stream, 0), lsb = faxScanLines(stream, 1);
    const bool reversed = lsb.sharing > msb.sharing;
    const FaxLineScan& scan = reversed ? lsb : msb;
    const int32_t probed = scan.lines < kFaxProbeLines ? scan.lines : kFaxProbeLines;
    const int32_t damaged = scan.lines / 4 > 1 ? scan.lines / 4 : 1;
    if (scan.sharing == 0 || 2 * scan.sharing < probed || scan.others > damaged) return kImageNotRecognised;
    return ownG3ReadPage(stream, ctx, reversed ? 1 : 0, scan.width, kFaxMaxRows, "Fax G3");
}

ImageResult mobileFaxReadImage(FileStream* stream, ReadContext* ctx) {
    char phone[13];
    if (streamSeek(stream, 5, SEEK_SET) != 0 || !streamReadExactly(stream, phone, sizeof phone)) return kImageReadError;
    // The sender's telephone number: "+" and twelve digits.
    if (phone[0] != '+') return kImageNotRecognised;
    for (int i = 1; i < 13; ++i)
        if (phone[i] < '0' || phone[i] > '9') return kImageNotRecognised;
    if (streamSeek(stream, 38, SEEK_SET) != 0) return kImageReadError;
    return ownG3ReadPage(stream, ctx, 0, kFaxRowPixels, kMobileFaxMaxRows, nullptr);
}

ImageResult ricohFaxReadImage(FileStream* stream, ReadContext* ctx) {
    char sig[14];
    if (streamSkip(stream, 2) != 0 || !streamReadExactly(stream, sig, sizeof sig)) return kImageReadError;
    if (std::memcmp(sig, "FAXNET / RICOH", sizeof sig) != 0) return kImageNotRecognised;
    if (streamSeek(stream, 256, SEEK_SET) != 0) return kImageReadError;
    return ownG3ReadPage(stream, ctx, 1, kFaxRowPixels, kFaxMaxRows, "Ricoh Fax");
}

namespace {

struct EyestarHeader {
    int32_t width, height, dpi;
};

ImageResult eyestarReadHeader(FileStream* stream, EyestarHeader* eh) {
    uint8_t head[29];
    if (!streamReadExactly(stream, head, 16)) return kImageReadError;
    if (std::memcmp(head, "MICROTEK", 8) != 0) return kImageNotRecognised;
    if (!streamReadExactly(stream, head + 16, sizeof head - 16)) return kImageReadError;
    if (head[24] != 1) return kImageNotRecognised;
    int32_t dpi = 0;
    for (int i = 21; i < 24; ++i) {
        if (head[i] < '0' || head[i] > '9') break;
        dpi = dpi * 10 + (head[i] - '0');
    }
    eh->dpi = dpi;
    eh->height = head[25] | head[26] << 8;
    eh->width = head[27] | head[28] << 8;
    if (streamSeek(stream, 256, SEEK_SET) != 0 || streamBytesLeft(stream) <= 0) return kImageReadError;
    return kImageOk;
}

}  // namespace

ImageResult eyestarReadImage(FileStream* stream, ReadContext* ctx) {
    EyestarHeader eh;
    ImageResult r = eyestarReadHeader(stream, &eh);
    if (r) return r;
    ImageHeaderRecord h;
    readerHeaderBilevel(&h, "Microtek Eyestar", eh.width, eh.height);
    h.xDpi = h.yDpi = eh.dpi;
    h.compression = kCompressCcittG3;
    FaxG3State st;
    faxG3InitState(&st, 0);
    // Each record is decoded on its own: its first bit starts a byte, and
    // the decoder never reads into the next record.
    st.recordMode = true;
    r = readerBeginImage(ctx, &h);
    if (r) return r;
    uint8_t scratch[kFaxRowBytes];
    const size_t keep = size_t(h.bytesPerPlane) < sizeof scratch ? size_t(h.bytesPerPlane) : sizeof scratch;
    for (int32_t y = 0; y < eh.height && r == kImageOk; ++y) {
        uint8_t rec[3];
        const bool whole = streamReadExactly(stream, rec, 3);
        const int64_t length = rec[1] | rec[2] << 8;
        const int32_t at = streamTell(stream);
        std::memset(h.rowBuffer, 0xFF, size_t(h.bytesPerPlane));
        if (whole && (rec[0] & 0x20)) {
            std::memset(scratch, 0xFF, sizeof scratch);
            st.mask = 0;
            st.atEnd = false;
            st.budget = length;
            faxG3DecodeRow(stream, &st, scratch, y);
            std::memcpy(h.rowBuffer, scratch, keep);
        }
        if (whole) {
            const int64_t delta = at + length - streamTell(stream);
            if (delta != 0) streamSeek(stream, int32_t(delta), SEEK_CUR);
        }
        r = readerPutLines(ctx, -1, -1, 1);
        if (!whole) {
            // The file ended: the rows left stay white and the read says so.
            std::memset(h.rowBuffer, 0xFF, size_t(h.bytesPerPlane));
            for (int32_t k = y + 1; k < eh.height && r == kImageOk; ++k) r = readerPutLines(ctx, -1, -1, 1);
            if (r == kImageOk) r = kImageReadError;
        }
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtEyes = {0, "eyes", "Microtek Eyestar", "img", eyestarReadImage};
extern const FormatDescriptor fmtRfa = {0, "rfa", "Mobile FAX", "rfa", mobileFaxReadImage};
extern const FormatDescriptor fmtRfax = {0, "rfax", "Ricoh Fax", "001,ric", ricohFaxReadImage};
extern const FormatDescriptor fmtFax = {0, "fax", "Fax Group 3", "g3,fax", faxReadImage};
