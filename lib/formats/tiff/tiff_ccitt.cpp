// CCITT fax decoding: Modified Huffman, Group 3 one- and two-dimensional and
// Group 4. Tolerant by design: a bad code ends its row, the row is repaired
// to the full width and decoding goes on with the next row.
//
// Rows are kept as the positions where colour changes (the end of each run),
// which is what the two-dimensional modes compare against.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/formats/tiff/tiff_ccitt_codes.h"
#include "lib/formats/tiff/tiff_codecs.h"
#include "lib/formats/common/bits.h"

namespace {

enum CodeKind : uint8_t { kInvalid = 0, kTerm, kMakeUp, kEol, kPass, kHoriz, kVert, kExt, kZeros };

struct Code {
    uint8_t len;
    uint8_t kind;
    int16_t value;
};

using CodeDef = CcittCodeDef;
const auto& kWhiteCodes = kCcittWhiteCodes;
const auto& kWhiteMakeUp = kCcittWhiteMakeUp;
const auto& kBlackCodes = kCcittBlackCodes;
const auto& kBlackMakeUp = kCcittBlackMakeUp;
const auto& kExtendedMakeUp = kCcittExtendedMakeUp;
const auto& kEolBits = kCcittEolBits;

constexpr int kWhiteBits = 12, kBlackBits = 13, kModeBits = 7;

struct Tables {
    Code white[1 << kWhiteBits];
    Code black[1 << kBlackBits];
    Code mode[1 << kModeBits];
};

// Codes are matched at the low end of the accumulator, first stream bit lowest,
// so a code fills every index whose low bits are its bits reversed.
void addCode(Code* table, int width, const char* bits, uint8_t kind, int16_t value) {
    const int len = int(std::strlen(bits));
    uint32_t rv = 0;
    for (int i = 0; i < len; ++i)
        if (bits[i] == '1') rv |= 1u << i;
    for (uint32_t hi = 0; hi < (1u << (width - len)); ++hi) table[(hi << len) | rv] = Code{uint8_t(len), kind, value};
}

const Tables& tables() {
    static const Tables* t = [] {
        Tables* n = new Tables();
        for (const CodeDef& c : kWhiteCodes) addCode(n->white, kWhiteBits, c.bits, kTerm, c.run);
        for (const CodeDef& c : kWhiteMakeUp) addCode(n->white, kWhiteBits, c.bits, kMakeUp, c.run);
        for (const CodeDef& c : kBlackCodes) addCode(n->black, kBlackBits, c.bits, kTerm, c.run);
        for (const CodeDef& c : kBlackMakeUp) addCode(n->black, kBlackBits, c.bits, kMakeUp, c.run);
        for (const CodeDef& c : kExtendedMakeUp) {
            addCode(n->white, kWhiteBits, c.bits, kMakeUp, c.run);
            addCode(n->black, kBlackBits, c.bits, kMakeUp, c.run);
        }
        addCode(n->white, kWhiteBits, kEolBits, kEol, 0);
        addCode(n->black, kBlackBits, kEolBits, kEol, 0);
        addCode(n->mode, kModeBits, "0001", kPass, 0);
        addCode(n->mode, kModeBits, "001", kHoriz, 0);
        addCode(n->mode, kModeBits, "1", kVert, 0);
        addCode(n->mode, kModeBits, "011", kVert, 1);
        addCode(n->mode, kModeBits, "000011", kVert, 2);
        addCode(n->mode, kModeBits, "0000011", kVert, 3);
        addCode(n->mode, kModeBits, "010", kVert, -1);
        addCode(n->mode, kModeBits, "000010", kVert, -2);
        addCode(n->mode, kModeBits, "0000010", kVert, -3);
        addCode(n->mode, kModeBits, "0000001", kExt, 0);
        addCode(n->mode, kModeBits, "0000000", kZeros, 0);  // EOL or garbage: looked at further
        return n;
    }();
    return *t;
}

const uint8_t* identityTable() {
    static uint8_t t[256];
    static bool done = [] {
        for (int i = 0; i < 256; ++i) t[i] = uint8_t(i);
        return true;
    }();
    (void)done;
    return t;
}

// The bit input, copied out of the directory for the hot loop and stored back.
struct Bits {
    const uint8_t* data;
    size_t size;
    size_t pos;
    const uint8_t* order;
    uint32_t acc;
    int n;

    // Tops up to want bits; false when no bit remains at all. Missing bits at
    // the end of the data read as 0.
    inline bool need(int want) {
        while (n < want && pos < size) {
            acc |= uint32_t(order[data[pos++]]) << n;
            n += 8;
        }
        return n > 0;
    }
    inline uint32_t peek(int width) const { return acc & ((1u << width) - 1); }
    inline void consume(int count) {
        if (count >= n) {
            acc = 0;
            n = 0;
        } else {
            acc >>= count;
            n -= count;
        }
    }
};

enum RowEnd { kRowDone, kRowInvalid, kRowEol, kRowEndOfData };

// Limit on a run built from make-up codes, so positions stay far from overflow.
constexpr int32_t kRunSlack = 1 << 20;

// One run of a colour (make-up codes plus a terminating code). On a bad end
// *run holds the make-up length gathered so far.
RowEnd readRun(Bits& b, bool white, int32_t* run) {
    const Tables& t = tables();
    const Code* table = white ? t.white : t.black;
    const int width = white ? kWhiteBits : kBlackBits;
    int32_t total = 0;
    for (;;) {
        if (!b.need(width)) {
            *run = total;
            return kRowEndOfData;
        }
        const Code c = table[b.peek(width)];
        if (c.kind == kInvalid) {
            *run = total;
            return kRowInvalid;
        }
        b.consume(c.len);
        if (c.kind == kEol) {
            *run = total;
            return kRowEol;
        }
        total += c.value;
        if (c.kind == kTerm) {
            *run = total;
            return kRowDone;
        }
        if (total > kRunSlack) {
            *run = total;
            return kRowInvalid;
        }
    }
}

struct Row {
    int32_t* pos;   // colour-change positions: ends of white, black, white ... runs
    int32_t count;
    int32_t cap;    // pushes allowed
    inline bool push(int32_t p) {
        if (count >= cap) return false;
        pos[count++] = p;
        return true;
    }
    inline int32_t last() const { return count ? pos[count - 1] : 0; }
};

RowEnd decodeOneDRow(Bits& b, Row& row, int32_t width) {
    bool white = true;
    int32_t at = 0;
    for (;;) {
        int32_t run = 0;
        const RowEnd end = readRun(b, white, &run);
        if (end != kRowDone) {
            if (run > 0) row.push(at + run);  // a pending make-up length still counts
            return end;
        }
        at += run;
        if (!row.push(at)) return kRowInvalid;
        white = !white;
        if (at >= width) return kRowDone;
    }
}

// Two-dimensional row against the reference positions ref (with sentinels).
RowEnd decodeTwoDRow(Bits& b, Row& row, const int32_t* ref, int32_t width) {
    const Tables& t = tables();
    int32_t a0 = -1;
    bool white = true;
    bool pending = false;  // a pass left a run open up to a0
    int32_t k = 0;
    while (a0 < width) {
        // b1: the first change right of a0 of the colour opposite to a0's;
        // changes at even indexes start black.
        k = k > 2 ? k - 2 : 0;
        if ((k & 1) != (white ? 0 : 1)) ++k;
        while (ref[k] <= a0) k += 2;
        const int32_t b1 = ref[k];
        const int32_t b2 = ref[k + 1];
        if (!b.need(kModeBits)) {
            if (pending) row.push(a0);
            return kRowEndOfData;
        }
        const Code c = t.mode[b.peek(kModeBits)];
        RowEnd bad = kRowInvalid;
        switch (c.kind) {
            case kPass:
                b.consume(c.len);
                a0 = b2;
                pending = true;
                continue;
            case kHoriz: {
                b.consume(c.len);
                const int32_t start = a0 < 0 ? 0 : a0;
                int32_t r1 = 0, r2 = 0;
                RowEnd e = readRun(b, white, &r1);
                if (e == kRowDone) {
                    if (!row.push(start + r1)) return kRowInvalid;
                    e = readRun(b, !white, &r2);
                    if (e == kRowDone) {
                        if (!row.push(start + r1 + r2)) return kRowInvalid;
                        a0 = start + r1 + r2;
                        pending = false;
                        continue;
                    }
                    if (r2 > 0) row.push(start + r1 + r2);
                } else if (r1 > 0) {
                    row.push(start + r1);
                }
                return e;
            }
            case kVert: {
                const int32_t a1 = b1 + c.value;
                if (a1 < 0 || a1 < a0) break;  // a change left of a0 cannot be
                b.consume(c.len);
                if (!row.push(a1)) return kRowInvalid;
                a0 = a1;
                white = !white;
                pending = false;
                continue;
            }
            case kZeros:
                b.need(12);
                if (b.peek(12) == (1u << 11)) {
                    b.consume(12);
                    bad = kRowEol;
                }
                break;
            default:
                break;
        }
        if (pending) row.push(a0);
        return bad;
    }
    if (pending) row.push(a0);
    return kRowDone;
}

// Brings the change positions to exactly the row width: changes past the end
// are dropped and the run crossing it is clipped; a short row is filled white.
void repairRow(Row& row, int32_t width) {
    while (row.count >= 2 && row.pos[row.count - 2] >= width) --row.count;
    if (row.count == 1 && row.pos[0] > width) row.pos[0] = width;
    if (row.count && row.pos[row.count - 1] > width) row.pos[row.count - 1] = width;
    if (row.last() < width || row.count == 0) {
        if (row.count & 1) row.pos[row.count++] = row.last();  // empty black run: the filler is white
        row.pos[row.count++] = width;
    }
}

// White is 1, black 0, first pixel in the top bit; bits past the width are 0.
void fillRow(const Row& row, uint8_t* out, int32_t width, int32_t rowBytes) {
    std::memset(out, 0xFF, size_t(rowBytes));
    int32_t start = 0;
    for (int32_t i = 0; i < row.count; ++i) {
        const int32_t end = row.pos[i];
        if ((i & 1) && end > start && start < width) {
            // black run [start, e): clear its bits, whole bytes at once
            const int32_t e = end > width ? width : end;
            const int32_t sb = start >> 3, eb = (e - 1) >> 3;
            const uint8_t first = uint8_t(0xFF >> (start & 7));
            const uint8_t last = uint8_t(0xFF << (7 - ((e - 1) & 7)));
            if (sb == eb) {
                out[sb] &= uint8_t(~(first & last));
            } else {
                out[sb] &= uint8_t(~first);
                if (eb - sb > 1) std::memset(out + sb + 1, 0, size_t(eb - sb - 1));
                out[eb] &= uint8_t(~last);
            }
        }
        start = end;
    }
    const int32_t tail = width & 7;
    if (tail && (width >> 3) < rowBytes) out[width >> 3] &= uint8_t(0xFF << (8 - tail));
    for (int32_t i = (width + 7) >> 3; i < rowBytes; ++i) out[i] = 0;
}

// Skips fill bits up to and including the next EOL; false at the end of data.
bool findEol(Bits& b) {
    for (;;) {
        if (!b.need(11)) return false;
        if (b.peek(11) == 0) break;
        b.consume(1);
    }
    while (b.need(8) && b.n >= 8 && b.peek(8) == 0) b.consume(8);
    while (b.need(1)) {
        const uint32_t bit = b.peek(1);
        b.consume(1);
        if (bit) return true;
    }
    return false;
}

// Rows coded back to back may still be followed by an EOL code; no row
// starts with 11 zero bits, so they can only be one (fill bits included).
// False when the data end instead.
bool skipEolBetweenRows(Bits& b) {
    if (!b.need(11)) return false;
    return b.peek(11) != 0 || findEol(b);
}

void setReference(TiffDirectory* dir, const Row& row) {
    int32_t* ref = dir->referenceRuns;
    std::memcpy(ref, row.pos, size_t(row.count) * sizeof(int32_t));
    // Sentinels so that b1 and b2 of either colour always exist.
    for (int i = 0; i < 4; ++i) ref[row.count + i] = dir->rowPixels;
    ref[row.count + 4] = 0;
}

}  // namespace

ImageResult ccittSetupState(TiffDirectory* dir) {
    ccittFreeState(dir);
    const int64_t pixels = dir->rowPixels > 0 ? dir->rowPixels : 1;
    const bool twoD = dir->compression == 4 || (dir->t4Options & 1);
    const int64_t r = (pixels + 31) / 32 * 32;
    const int64_t cap = r + 1024;
    const int64_t total = twoD ? 2 * cap : cap;
    dir->runBuffer = static_cast<int32_t*>(std::calloc(size_t(total), sizeof(int32_t)));
    if (!dir->runBuffer) return kImageNoMemory;
    dir->runCapacity = int32_t(cap);
    dir->currentRuns = dir->runBuffer;
    dir->referenceRuns = twoD ? dir->runBuffer + cap : nullptr;
    return kImageOk;
}

void ccittStartDecode(TiffDirectory* dir) {
    dir->bitAccumulator = 0;
    dir->bitsAvailable = 0;
    dir->eolCount = 0;
    dir->invalidRows = 0;
    dir->firstInvalidRow = 0;
    dir->codedPos = 0;
    dir->codedLoaded = false;
    dir->bitOrderTable = dir->fillOrder == 2 ? identityTable() : kBitReverse;
    if (dir->referenceRuns) {
        const int32_t w = dir->rowPixels;
        int32_t* ref = dir->referenceRuns;
        ref[0] = w;  // one white run of the full width, then an empty black run
        ref[1] = w;
        ref[2] = w;
        ref[3] = w;
        ref[4] = 0;
    }
}

void ccittFreeState(TiffDirectory* dir) {
    std::free(dir->runBuffer);
    dir->runBuffer = nullptr;
    dir->currentRuns = nullptr;
    dir->referenceRuns = nullptr;
    dir->runCapacity = 0;
    std::free(dir->codedData);
    dir->codedData = nullptr;
    dir->codedSize = 0;
    dir->codedPos = 0;
    dir->codedLoaded = false;
}

uint8_t* ccittInputArea(TiffDirectory* dir, size_t size) {
    uint8_t* p = static_cast<uint8_t*>(std::realloc(dir->codedData, size ? size : 1));
    if (!p) return nullptr;
    dir->codedData = p;
    dir->codedSize = size;
    dir->codedPos = 0;
    dir->codedLoaded = true;
    return p;
}

ImageResult ccittDecodeRows(TiffDirectory* dir, CcittCoding coding, uint8_t* rowBuffer, int64_t length,
                            const TiffRowSink* sink, int32_t firstRow) {
    if (!dir->currentRuns || dir->rowPixels <= 0 || dir->rowBytes <= 0) return kImageReadError;
    const bool twoD = coding == kCcittG4 || coding == kCcittG3TwoD;
    if (twoD && !dir->referenceRuns) return kImageReadError;
    if (!dir->bitOrderTable) dir->bitOrderTable = dir->fillOrder == 2 ? identityTable() : kBitReverse;
    const int32_t width = dir->rowPixels;
    const int32_t rowBytes = dir->rowBytes;
    Bits b{dir->codedData, dir->codedData ? dir->codedSize : 0, dir->codedPos, dir->bitOrderTable,
           dir->bitAccumulator, dir->bitsAvailable};
    // Room left for the two positions of the repair and the sentinels.
    Row row{dir->currentRuns, 0, dir->runCapacity - 8};
    uint8_t* out = rowBuffer;
    int32_t rowIndex = firstRow;
    bool endOfData = false;
    while (length > 0 && !endOfData) {
        row.count = 0;
        RowEnd end = kRowDone;
        bool started = true;
        if (coding == kCcittG3OneD || coding == kCcittG3TwoD) {
            if (dir->eolCount == 0 && !findEol(b)) {
                end = kRowEndOfData;
                started = false;
            }
            dir->eolCount = 0;
        } else if (coding == kCcittG3Bare && !skipEolBetweenRows(b)) {
            end = kRowEndOfData;
            started = false;
        }
        bool oneD = coding == kCcittMH || coding == kCcittG3OneD || coding == kCcittG3Bare;
        if (started && coding == kCcittG3TwoD) {
            if (!b.need(1)) {
                end = kRowEndOfData;
                started = false;
            } else {
                oneD = b.peek(1) != 0;
                b.consume(1);
            }
        }
        if (started)
            end = oneD ? decodeOneDRow(b, row, width) : decodeTwoDRow(b, row, dir->referenceRuns, width);
        // 2: the row held no code before its EOL, which in Group 3 marks the end of the page.
        if (end == kRowEol) dir->eolCount = row.count == 0 ? 2 : 1;
        // Past the last byte the bits read as 0, of which no code is made: a
        // row that turns invalid there is where the data ran out, whatever
        // bits the last bytes left over.
        if (end == kRowInvalid && b.pos >= b.size) end = kRowEndOfData;
        if (end == kRowEndOfData) endOfData = true;
        if (end == kRowInvalid && dir->invalidRows++ == 0) dir->firstInvalidRow = rowIndex - firstRow;
        repairRow(row, width);
        fillRow(row, out, width, rowBytes);
        if (coding == kCcittMH) b.consume(b.n & 7);  // rows start on a byte boundary
        if (dir->referenceRuns) setReference(dir, row);
        if (sink) {
            const ImageResult r = sink->put(sink->user, rowIndex);
            if (r) return r;
        } else if (coding == kCcittG4) {
            out += rowBytes;
        }
        ++rowIndex;
        length -= rowBytes;
    }
    dir->bitAccumulator = b.acc;
    dir->bitsAvailable = b.n;
    dir->codedPos = b.pos;
    if (!endOfData) return kImageOk;
    return coding == kCcittG3OneD && sink ? kImageOk : kImageReadError;
}

bool ccittStartsWithEol(const uint8_t* data, size_t size) {
    // No code of a white run (the first of a row) starts with more than 7 zeros.
    return size >= 2 && data[0] == 0 && (data[1] & 0xE0) == 0;
}

int32_t ccittWholeRows(const uint8_t* data, size_t size, bool byteAligned, int32_t width, int32_t rows,
                       bool* ranOut) {
    *ranOut = false;
    if (width <= 0) return 0;
    // A whole row has at most one change a pixel, plus its leading white run.
    std::vector<int32_t> positions(size_t(width) + 8);
    Bits b{data, size, 0, kBitReverse, 0, 0};
    int32_t whole = 0;
    for (; whole < rows; ++whole) {
        if (!byteAligned && !skipEolBetweenRows(b)) {
            *ranOut = true;
            break;
        }
        Row row{positions.data(), 0, width + 4};
        const RowEnd end = decodeOneDRow(b, row, width);
        if (end == kRowEndOfData) *ranOut = true;
        if (end != kRowDone || row.last() != width) break;
        if (byteAligned) b.consume(b.n & 7);
    }
    return whole;
}
