// Lossless JPEG (the Huffman-coded predictive process) as DICOM frames use
// it: one scan of one or more interleaved components, predictors 1-7, restart
// intervals and the point transform; 8-bit precision into bytes, deeper into
// 16-bit values.
#include <cstdlib>
#include <cstring>

#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/stream.h"
#include "lib/formats/science/science.h"

namespace {

// Decodes one lossless JPEG frame from a stream into a sample buffer the caller owns.
// losslessJpegDecode loads the rest of the stream into memory, lets parseMarkers fill the shared
// LosslessJpegState, checks it against the size the caller expects, and only then has decodeScan
// write samples. decodeScan predicts each sample from its neighbours and adds the difference that
// decodeDiff pulls through readBit. The read position, bit count and marker flags in the state tie
// these together, so the headers must be parsed before any bit is read, and restart must run at
// interval boundaries to realign the reader.
constexpr int kMaxComponents = 4;

// Codes of one length are consecutive, so a symbol is found by its code's distance from the
// smallest code of that length. The three arrays are indexed by code length from 1; slot 0 is not
// used.
struct HuffmanTable {
    bool defined;
    uint8_t symbols[256];
    int32_t minCode[17], maxCode[18], valuePointer[17];
};

// Shared by the parser and the bit reader for one decode. It comes from calloc, so the tables
// start undefined, the restart interval starts at 0 (no restarts) and the flags start false. It
// borrows data; losslessJpegDecode frees both.
struct LosslessJpegState {
    const uint8_t* data;
    size_t size, position;
    // Bit reader over the entropy-coded bytes; stops at markers.
    uint32_t bits;
    // Unread bits left at the low end of bits; at 0 readBit loads another byte.
    int bitCount;
    // Set when a marker stops the reader. position stays on the marker's 0xFF, where restart can
    // find it.
    bool markerHit;
    bool starved;  // a code needed bits past a marker or the end of the data
    int precision, width, height, components;
    bool lossless;
    int componentIds[kMaxComponents];
    int scanComponents, predictor, pointTransform;
    int scanTables[kMaxComponents];
    bool scanFound;
    int restartInterval;
    HuffmanTable tables[4];
};

// Canonical codes from the counts (T.81 Annex C) into the decoding limits.
bool buildTable(HuffmanTable* t, const uint8_t* counts, const uint8_t* symbols, int total) {
    std::memcpy(t->symbols, symbols, size_t(total));
    int32_t code = 0, k = 0;
    for (int length = 1; length <= 16; ++length) {
        t->valuePointer[length] = k;
        // With counts 0, 1, 2 for lengths 1 to 3, length 2 gets the code 00. code then becomes 1
        // and doubles to 2, so length 3 gets 010 and 011: minCode 2, maxCode 3, valuePointer 1.
        t->minCode[length] = code;
        code += counts[length - 1];
        k += counts[length - 1];
        // -1 lies below every code, so decodeDiff passes over a length that has no codes.
        t->maxCode[length] = counts[length - 1] ? code - 1 : -1;
        if (code > (1 << length)) return false;  // over-subscribed
        code <<= 1;
    }
    t->maxCode[17] = 0x7FFFFFFF;
    t->defined = true;
    return true;
}

// Parses the markers up to the first scan header; false when the stream
// is not one this decoder takes.
bool parseMarkers(LosslessJpegState* s) {
    // Starts behind the two-byte start-of-image marker, which losslessJpegDecode has already
    // checked.
    size_t at = 2;
    while (at + 4 <= s->size) {
        if (s->data[at] != 0xFF) return false;
        const uint8_t type = s->data[at + 1];
        // Fill bytes of 0xFF may precede a marker. Moving one byte lets the last 0xFF pair with
        // the real type.
        if (type == 0xFF) {
            ++at;
            continue;
        }
        // These markers stand alone: no length field follows, so reading one would misplace
        // everything after it.
        if (type == 0x01 || (type >= 0xD0 && type <= 0xD7)) {
            at += 2;
            continue;
        }
        if (type == 0xD9) return false;
        // The length counts its own two bytes but not the marker, hence the minimum of 2 and the
        // payload size of length - 2.
        const size_t length = be16(s->data + at + 2);
        if (length < 2 || at + 2 + length > s->size) return false;
        const uint8_t* seg = s->data + at + 4;
        const size_t n = length - 2;
        // The excluded types share the range but are not frame headers. Every other process is
        // parsed too; only 0xC3 sets lossless, and losslessJpegDecode turns the rest away.
        if (type >= 0xC0 && type <= 0xCF && type != 0xC4 && type != 0xC8 && type != 0xCC) {
            if (n < 6) return false;
            s->lossless = type == 0xC3;
            s->precision = seg[0];
            s->height = be16(seg + 1);
            s->width = be16(seg + 3);
            s->components = seg[5];
            if (s->components < 1 || s->components > kMaxComponents || n < 6 + 3 * size_t(s->components)) return false;
            for (int c = 0; c < s->components; ++c) s->componentIds[c] = seg[6 + 3 * c];
        } else if (type == 0xC4) {
            size_t p = 0;
            // One segment may carry several tables, each with an id byte and 16 counts followed by
            // its symbols.
            while (p + 17 <= n) {
                const int id = seg[p] & 0x0F;
                const uint8_t* counts = seg + p + 1;
                int total = 0;
                for (int i = 0; i < 16; ++i) total += counts[i];
                // buildTable copies total bytes without checks of its own, so total must fit both
                // the symbols array and the segment here.
                if (id > 3 || total > 256 || p + 17 + size_t(total) > n) return false;
                if (!buildTable(&s->tables[id], counts, seg + p + 17, total)) return false;
                p += 17 + size_t(total);
            }
        } else if (type == 0xDD) {
            if (n < 2) return false;
            s->restartInterval = be16(seg);
        } else if (type == 0xDA) {
            if (n < 1) return false;
            s->scanComponents = seg[0];
            if (s->scanComponents < 1 || s->scanComponents > kMaxComponents || n < 4 + 2 * size_t(s->scanComponents))
                return false;
            for (int c = 0; c < s->scanComponents; ++c) s->scanTables[c] = seg[2 + 2 * c] >> 4;
            // Three bytes follow the component selectors. The length check against 4 + 2 per
            // component covers them; the middle one is not used.
            const uint8_t* tail = seg + 1 + 2 * s->scanComponents;
            s->predictor = tail[0];
            s->pointTransform = tail[2] & 0x0F;
            s->scanFound = true;
            s->position = at + 2 + length;
            return true;
        }
        at += 2 + length;
    }
    return false;
}

// Next entropy-coded bit; past a marker or the end the bits read as 0.
inline int readBit(LosslessJpegState* s) {
    if (s->bitCount == 0) {
        uint8_t byte = 0;
        if (s->markerHit || s->position >= s->size) s->starved = true;
        if (!s->markerHit && s->position < s->size) {
            byte = s->data[s->position];
            if (byte == 0xFF) {
                // A data byte of 0xFF is followed by a stuffed 0x00, so both are consumed and 0xFF
                // is kept. A final 0xFF with nothing after it counts as data as well; position
                // then passes size by one, which the >= test allows for.
                const uint8_t next = s->position + 1 < s->size ? s->data[s->position + 1] : 0;
                if (next == 0x00) {
                    s->position += 2;
                } else {
                    s->markerHit = true;
                    s->starved = true;
                    byte = 0;
                }
            } else {
                ++s->position;
            }
        }
        s->bits = byte;
        s->bitCount = 8;
    }
    --s->bitCount;
    return int(s->bits >> s->bitCount) & 1;
}

inline int32_t readBits(LosslessJpegState* s, int n) {
    int32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | readBit(s);
    return v;
}

// Lengthens the code bit by bit until it is within maxCode for its length. The symbol found is the
// number of bits that hold the difference.
int32_t decodeDiff(LosslessJpegState* s, const HuffmanTable* t) {
    int32_t code = readBit(s);
    int length = 1;
    while (length <= 16 && code > t->maxCode[length]) {
        code = code << 1 | readBit(s);
        ++length;
    }
    if (length > 16) return 0;  // no such code: corrupt data
    const int idx = t->valuePointer[length] + code - t->minCode[length];
    const int size = idx >= 0 && idx < 256 ? t->symbols[idx] : 0;
    if (size == 0) return 0;
    // Size 16 has no bits after it and means 32768 itself. Treating larger sizes alike keeps the
    // shifts below in range.
    if (size >= 16) return 32768;
    const int32_t v = readBits(s, size);
    // A leading 0 bit marks a negative value. For size 3 the bits 101 give 5, while 010 give 2,
    // which is below 4 and becomes 2 - 7 = -5.
    return v < (1 << (size - 1)) ? v - ((1 << size) - 1) : v;
}

// Skips to the restart marker that ends an interval and resets the reader.
void restart(LosslessJpegState* s) {
    // Bits left in the last byte are padding and are dropped. starved is kept, so a shortfall
    // before the restart still fails the row.
    s->bitCount = 0;
    s->markerHit = false;
    while (s->position + 1 < s->size && !(s->data[s->position] == 0xFF && s->data[s->position + 1] >= 0xD0 &&
                                           s->data[s->position + 1] <= 0xD7))
        ++s->position;
    if (s->position + 1 < s->size) s->position += 2;
}

ImageResult decodeScan(LosslessJpegState* s, void* output) {
    const int nc = s->components;
    const int64_t rowSamples = int64_t(s->width) * nc;
    // Reconstructed values before the point transform, two rows.
    int32_t* rows = static_cast<int32_t*>(checkedMalloc(uint64_t(rowSamples) * 2 * sizeof(int32_t)));
    if (!rows) return kImageNoMemory;
    const HuffmanTable* tables[kMaxComponents];
    for (int c = 0; c < nc; ++c) tables[c] = &s->tables[s->scanTables[c] & 3];
    // Sums wrap within the sample range: at 8 bits a prediction of 250 plus a difference of 10 is
    // 260, stored as 4.
    const int32_t mask = s->precision >= 16 ? 0xFFFF : (1 << s->precision) - 1;
    // The middle of the range left by the point transform: precision 8 with a transform of 1 gives
    // 1 << 6 = 64. The caller's check that the transform is below the precision keeps the shift
    // from going negative.
    const int32_t initial = 1 << (s->precision - s->pointTransform - 1);
    uint8_t* out8 = static_cast<uint8_t*>(output);
    uint16_t* out16 = static_cast<uint16_t*>(output);
    int64_t untilRestart = s->restartInterval;
    bool intervalStart = true;  // the next sample starts the image or a restart interval
    for (int y = 0; y < s->height; ++y) {
        // The rows swap roles with the parity of y, so the row just decoded becomes prev without a
        // copy.
        int32_t* cur = rows + (y & 1) * rowSamples;
        const int32_t* prev = rows + ((y + 1) & 1) * rowSamples;
        // The first row of the image, and of a restart interval from its
        // restart on, is predicted from the left only.
        bool leftOnly = y == 0;
        for (int x = 0; x < s->width; ++x) {
            // The interval counts pixels, not single samples. Testing before the decode means no
            // marker is sought after the last pixel.
            if (s->restartInterval && untilRestart == 0) {
                restart(s);
                untilRestart = s->restartInterval;
                intervalStart = true;
                leftOnly = true;
            }
            // Copied before it is cleared, so that every component of this pixel starts from
            // initial and not just the first.
            const bool firstOfInterval = intervalStart;
            intervalStart = false;
            for (int c = 0; c < nc; ++c) {
                const int64_t i = int64_t(x) * nc + c;
                int32_t pred;
                if (firstOfInterval) pred = initial;
                else if (leftOnly) pred = cur[i - nc];
                else if (x == 0) pred = prev[i];
                else {
                    const int32_t ra = cur[i - nc], rb = prev[i], rc = prev[i - nc];
                    switch (s->predictor) {
                    case 1: pred = ra; break;
                    case 2: pred = rb; break;
                    case 3: pred = rc; break;
                    case 4: pred = ra + rb - rc; break;
                    case 5: pred = ra + ((rb - rc) >> 1); break;
                    case 6: pred = rb + ((ra - rc) >> 1); break;
                    case 7: pred = (ra + rb) >> 1; break;
                    default: pred = ra; break;
                    }
                }
                cur[i] = (pred + decodeDiff(s, tables[c])) & mask;
            }
            if (s->restartInterval) --untilRestart;
        }
        // Data that end inside the frame leave the rows before this one.
        if (s->starved) {
            std::free(rows);
            return kImageReadError;
        }
        const int64_t base = int64_t(y) * rowSamples;
        for (int64_t i = 0; i < rowSamples; ++i) {
            // The transform is undone only on output, because prediction needs the values as they
            // were coded.
            const int32_t v = (cur[i] << s->pointTransform) & 0xFFFF;
            if (s->precision <= 8) out8[base + i] = uint8_t(v);
            else out16[base + i] = uint16_t(v);
        }
    }
    std::free(rows);
    return kImageOk;
}

}  // namespace

ImageResult losslessJpegDecode(FileStream* stream, int32_t width, int32_t height, void* output,
                               int64_t outputSamples, int* components, int* precision) {
    const int64_t size = stream->size - streamTell(stream);
    if (size < 32 || stream->size == kNoFileSize) return kImageNotRecognised;
    uint8_t* data = static_cast<uint8_t*>(checkedMalloc(uint64_t(size)));
    if (!data) return kImageNoMemory;
    const size_t got = streamRead(data, 1, size_t(size), stream);
    LosslessJpegState* s = static_cast<LosslessJpegState*>(std::calloc(1, sizeof(LosslessJpegState)));
    ImageResult r = s ? kImageOk : kImageNoMemory;
    if (s) {
        s->data = data;
        s->size = got;
        // Judged on the bytes actually read. The order matters: parseMarkers starts at byte 2 and
        // must have run before the fields tested after it mean anything.
        bool ok = got >= 32 && data[0] == 0xFF && data[1] == 0xD8 && parseMarkers(s) && s->lossless;
        ok = ok && s->width == width && s->height == height && s->scanComponents == s->components;
        ok = ok && s->precision >= 2 && s->precision <= 16 && s->pointTransform < s->precision &&
             s->predictor >= 1 && s->predictor <= 7;
        // A table the file never defined would still be all zeros from calloc and decode to
        // nonsense.
        for (int c = 0; ok && c < s->scanComponents; ++c) ok = s->tables[s->scanTables[c] & 3].defined;
        // The caller's buffer must hold every sample of the frame.
        ok = ok && int64_t(width) * height * s->components <= outputSamples;
        if (ok) {
            // Rows that decodeScan does not reach when the data end early stay 0.
            std::memset(output, 0, size_t(outputSamples) * (s->precision <= 8 ? 1 : 2));
            if (components) *components = s->components;
            if (precision) *precision = s->precision;
            r = decodeScan(s, output);
        } else {
            r = kImageNotRecognised;
        }
    }
    std::free(s);
    std::free(data);
    return r;
}
