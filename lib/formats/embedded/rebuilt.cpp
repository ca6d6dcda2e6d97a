// Members whose embedded stream is stored incomplete or altered and is
// rebuilt in memory, or is found through an index of the container.
#include <algorithm>
#include <cstring>

#include "lib/core/ifd.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/embedded/embedded.h"
#include "lib/formats/embedded/embedded_io.h"
#include "lib/core/format_table.h"

namespace {

// ---- the standard Huffman tables of JPEG (ITU-T T.81 Annex K.3)

const uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
// Entry i counts the codes of length i + 1 bits, so the sixteen entries must add up to the number
// of values listed. Here 3 codes of two bits and nine longer ones give 12, the size of kDcValues.
// The DC values are the same for luma and chroma; only the code lengths differ.
const uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
const uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3,
    0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
    0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};
const uint8_t kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1,
    0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A,
    0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA,
    0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA,
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};

// The arrays are borrowed, not owned, so they must outlive the table; the ones used here have
// static storage. valueCount must equal the sum of the sixteen entries of bits, since a decoder
// works out from those counts where the values end and the next table begins.
struct HuffmanTable {
    // High nibble 0 for DC and 1 for AC, low nibble the table number. Scan headers refer to these
    // numbers: 0x11 in the QV-10 chroma scans selects DC table 1 and AC table 1.
    uint8_t classAndId;
    const uint8_t* bits;
    const uint8_t* values;
    size_t valueCount;
};

const HuffmanTable kDcLuma = {0x00, kDcLumaBits, kDcValues, 12};
const HuffmanTable kDcChroma = {0x01, kDcChromaBits, kDcValues, 12};
const HuffmanTable kAcLuma = {0x10, kAcLumaBits, kAcLumaValues, 162};
const HuffmanTable kAcChroma = {0x11, kAcChromaBits, kAcChromaValues, 162};

void append(EmbeddedBytes* out, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + n);
}

void appendTable(EmbeddedBytes* out, const HuffmanTable& t) {
    out->push_back(t.classAndId);
    append(out, t.bits, 16);
    append(out, t.values, t.valueCount);
}

// One DHT segment holding the tables in the order given.
void appendDht(EmbeddedBytes* out, const HuffmanTable* const* tables, size_t count) {
    // The segment length counts its own two bytes but not the marker. Each table adds 17 bytes,
    // one for class and id and 16 for the counts, plus its values. All four standard tables give 2
    // + 29 + 29 + 179 + 179 = 418, stored high byte first as 01 A2.
    size_t length = 2;
    for (size_t i = 0; i < count; ++i) length += 17 + tables[i]->valueCount;
    const uint8_t head[4] = {0xFF, 0xC4, uint8_t(length >> 8), uint8_t(length)};
    append(out, head, 4);
    for (size_t i = 0; i < count; ++i) appendTable(out, *tables[i]);
}

// Callers pass -1 for to when the range has no stated end. Where an exact length matters they also
// compare the size of out with what they asked for, and do not rely on the return value alone.
bool readAll(FileStream* s, int64_t from, int64_t to, EmbeddedBytes* out) {
    return embeddedCopyRange(s, from, to, out);
}

// Counts come from unsigned 32-bit file fields or from walks over the file. Clamping keeps a field
// such as 0xFFFFFFFF from turning into a negative picture count; it becomes INT32_MAX.
int32_t clampCount(int64_t v) { return int32_t(std::min<int64_t>(std::max<int64_t>(v, 0), INT32_MAX)); }

// ---- Seattle FilmWorks: a JPEG with remapped marker codes and no Huffman tables

uint8_t sfwMarker(uint8_t stored) {
    // The codes A0 and A4 are stored 0x20 too low, the others listed 0x10 too low. A code that is
    // not listed passes through, so a marker that already has its standard value is left as it is.
    switch (stored) {
    case 0xA0: return 0xC0;
    case 0xA4: return 0xC4;
    case 0xC8: return 0xD8;
    case 0xC9: return 0xD9;
    case 0xCA: return 0xDA;
    case 0xCB: return 0xDB;
    case 0xD0: return 0xE0;
    default: return stored;
    }
}

// data: an SFW file without its first three bytes.
ImageResult sfwDecode(EmbeddedBytes& data, ReadContext* ctx) {
    // This is the start marker followed by an APP0 marker, both in their stored codes. Searching
    // for all four bytes finds the picture behind a header of unknown length.
    static const uint8_t kStart[4] = {0xFF, 0xC8, 0xFF, 0xD0};
    const auto soiAt = std::search(data.begin(), data.end(), kStart, kStart + 4);
    if (soiAt == data.end()) return kImageNotRecognised;
    const size_t soi = size_t(soiAt - data.begin());
    // The patches below reach up to soi + 12, so 13 bytes must be there before the first write.
    if (soi + 13 > data.size()) return kImageNotRecognised;
    data[soi + 1] = 0xD8;
    data[soi + 3] = 0xE0;
    // The seven bytes are the JFIF identifier with its zero and a version number. They overwrite
    // what is stored behind the APP0 length, which itself stays as it is.
    std::memcpy(&data[soi + 6], "JFIF\0\x01\x00", 7);
    // Walks the header segments from APP0 on and restores each marker in place. The stored length
    // is big-endian and includes its own two bytes, so a length of 0x0010 moves on by 18. Even a
    // zero length moves by 2, so the walk ends at the scan marker or at the end of the data.
    size_t at = soi + 2;
    for (;;) {
        if (at + 4 > data.size()) return kImageNotRecognised;
        data[at + 1] = sfwMarker(data[at + 1]);
        if (data[at + 1] == 0xDA) break;
        at += 2 + ((size_t(data[at + 2]) << 8) | data[at + 3]);
    }
    const size_t sos = at;
    size_t eoi = data.size();
    // Looks for the end marker in its stored code. In entropy-coded data an FF byte is followed by
    // 00 or a restart code, so FF C9 cannot be picture data. If it is not found, eoi keeps the
    // value data.size() and the file is refused.
    for (size_t i = sos - 1; i + 1 < data.size(); ++i)
        if (data[i] == 0xFF && data[i + 1] == 0xC9) {
            eoi = i;
            break;
        }
    if (eoi == data.size()) return kImageNotRecognised;
    data[eoi + 1] = 0xD9;
    EmbeddedBytes jpeg;
    // The 420 bytes are the DHT segment added below: 418 by its own length plus the two marker
    // bytes.
    jpeg.reserve(eoi + 2 - soi + 420);
    // The tables go in between the header and the scan, because a decoder must know them before it
    // reaches the scan data. Anything behind the end marker is dropped.
    append(&jpeg, &data[soi], sos - soi);
    static const HuffmanTable* const kOrder[4] = {&kDcLuma, &kDcChroma, &kAcLuma, &kAcChroma};
    appendDht(&jpeg, kOrder, 4);
    append(&jpeg, &data[sos], eoi + 2 - sos);
    return embeddedReadMemory(jpeg, ctx, kInnerJpeg, "Seattle Film Works", kOrientBottomUp);
}

// ---- Casio QV-10: three entropy-coded components and two quantisation tables

ImageResult qv10Decode(const EmbeddedBytes& block, ReadContext* ctx) {
    // Layout of the block: a 16-bit tag, three 16-bit lengths, two tables of 64 bytes from offset
    // 8, and the coded data from 8 + 2 * 64 = 136. The caller must pass at least 136 bytes, as the
    // lengths and tables are read without a further check.
    const uint8_t* b = block.data();
    const uint32_t lengths[3] = {be16(b + 2), be16(b + 4), be16(b + 6)};
    // The three lengths are checked together here, which is what allows the scan loop below to
    // copy without testing each component.
    if (136 + uint64_t(lengths[0]) + lengths[1] + lengths[2] > block.size()) return kImageReadError;
    EmbeddedBytes jpeg;
    // Start marker and a 16-byte APP0 segment: JFIF 1.1, 300 dots per inch in both directions
    // (0x012C), no thumbnail.
    static const uint8_t kHead[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01,
                                    0x01, 0x01, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00};
    append(&jpeg, kHead, sizeof kHead);
    for (int t = 0; t < 2; ++t) {
        // 0x43 is 67: two length bytes, one byte for the table number and 64 values. Table 0 comes
        // from offset 8 of the block and table 1 from offset 72.
        const uint8_t dqt[5] = {0xFF, 0xDB, 0x00, 0x43, uint8_t(t)};
        append(&jpeg, dqt, 5);
        append(&jpeg, b + 8 + 64 * t, 64);
    }
    // A baseline frame of fixed size: 8 bits, 240 lines (0x00F0) of 480 samples (0x01E0), three
    // components. Luma has sampling 3 by 2 and quantisation table 0; both chroma components have 1
    // by 1 and table 1, so each of them is 160 by 120.
    static const uint8_t kFrame[19] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0xF0, 0x01, 0xE0, 0x03,
                                       0x01, 0x32, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    append(&jpeg, kFrame, sizeof kFrame);
    static const HuffmanTable* const kOrder[4] = {&kDcLuma, &kAcLuma, &kDcChroma, &kAcChroma};
    // Each table gets a DHT segment of its own here; the address of the loop variable serves as an
    // array of one.
    for (const HuffmanTable* t : kOrder) appendDht(&jpeg, &t, 1);
    size_t at = 136;
    for (int c = 0; c < 3; ++c) {
        // Every component is coded separately, so each gets its own scan with a single component
        // in it. Component numbers are 1 to 3 as in the frame header. Luma uses Huffman tables 0
        // and both chroma scans use tables 1. The last three bytes select all coefficients, 0 to
        // 63, at full precision.
        const uint8_t sos[10] = {0xFF, 0xDA, 0x00, 0x08, 0x01, uint8_t(c + 1), uint8_t(c ? 0x11 : 0x00),
                                 0x00, 0x3F, 0x00};
        append(&jpeg, sos, sizeof sos);
        append(&jpeg, b + at, lengths[c]);
        at += lengths[c];
    }
    // The camera stores no end marker; without one the decoder would take
    // the whole picture for a cut one.
    static const uint8_t kEnd[2] = {0xFF, 0xD9};
    append(&jpeg, kEnd, sizeof kEnd);
    return embeddedReadMemory(jpeg, ctx, kInnerJpeg, "QV-10 Camera");
}

// ---- Konica: a JPEG stream without its quantisation tables

const uint8_t kKonicaLuma[64] = {12, 8,  9,  10, 9,  7,  12, 10, 10, 10, 14, 13, 12, 14, 18, 31,
                                 20, 18, 17, 17, 18, 38, 27, 28, 22, 31, 45, 39, 47, 46, 44, 39,
                                 43, 42, 50, 56, 71, 60, 50, 53, 67, 53, 42, 43, 62, 85, 63, 67,
                                 74, 76, 80, 81, 80, 48, 60, 88, 94, 87, 78, 93, 71, 78, 80, 77};
// Only the first 14 values are listed; the other 50 of the 64 are all 92 and are added when the
// table is written.
const uint8_t kKonicaChromaHead[14] = {15, 16, 16, 22, 19, 22, 44, 24, 24, 44, 92, 61, 52, 61};

// ---- base64 of the XMP thumbnail

int base64Value(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

ImageResult sfwRead(FileStream* s, ReadContext* ctx) {
    if (!embeddedBytesAt(s, 0, "SFW", 3)) return kImageNotRecognised;
    EmbeddedBytes data;
    if (s->size <= 3) return kImageReadError;
    // sfwDecode expects the data without the three signature bytes and changes them in place, so
    // it gets a private copy.
    if (!readAll(s, 3, -1, &data)) return kImageNoMemory;
    return sfwDecode(data, ctx);
}

ImageResult pwpRead(FileStream* s, ReadContext* ctx) {
    if (!embeddedBytesAt(s, 0, "SFW95", 5) || s->size < 6) return kImageNotRecognised;
    ctx->imageCount = 0;
    const int64_t n = embeddedPage(ctx);
    // Each entry has 256 bytes, then a 16-byte head with the data length at offset 4, then the
    // data. The first head is therefore at 276 and its data at 292; with a length of 1000 the next
    // entry starts at 1292. Every round moves on by more than 272 bytes, so the walk must end.
    int64_t position = 20, entries = 0, found = -1, foundLength = 0;
    uint8_t head[16];
    while (position + 256 <= s->size && embeddedReadAt(s, position + 256, head, sizeof head)) {
        const uint32_t length = le32(head + 4);
        if (length == 0) break;
        const int64_t data = position + 256 + 16;
        // The walk does not stop at the requested entry, because entries also has to become the
        // total number of pictures.
        if (entries == n) {
            found = data;
            foundLength = length;
        }
        ++entries;
        position = data + length;
    }
    ctx->imageCount = clampCount(entries);
    // Each entry is a whole SFW file with its own signature. The signature is tested here and then
    // left out of the copy, as sfwDecode wants it.
    if (found < 0 || foundLength <= 3 || !embeddedBytesAt(s, found, "SFW", 3)) return kImageNotRecognised;
    EmbeddedBytes data;
    if (!readAll(s, found + 3, found + foundLength, &data)) return kImageNotRecognised;
    const ImageResult r = sfwDecode(data, ctx);
    // Set again because reading the inner JPEG may have replaced it with the count of that single
    // picture.
    ctx->imageCount = clampCount(entries);
    return r;
}

ImageResult camRead(FileStream* s, ReadContext* ctx) {
    if (!embeddedBytesAt(s, 0, "\x07\x20MM", 4)) return kImageNotRecognised;
    uint32_t count = 0;
    // The count is big-endian. The limit of 256 is also the size of the two arrays below, so it
    // must not be raised without them.
    if (!embeddedU16At(s, 4, false, &count) || count > 256) return kImageNotRecognised;
    EmbeddedBytes directory;
    if (count == 0 || !readAll(s, 6, 6 + 16 * int64_t(count), &directory) || directory.size() != 16 * count)
        return readerFail(ctx, kImageTryNext, kFailUnsupported, "CAM : Not supported !");
    int64_t blockStart[256], blockLength[256];
    int64_t at = 6 + 16 * int64_t(count);
    // The directory holds lengths but no offsets: 16 bytes per entry, with a big-endian tag at 0
    // and a length at 2. The blocks lie behind it in the same order, so the starts are running
    // sums. With two entries the first block is at 6 + 32 = 38, and the second follows it by the
    // first length.
    for (uint32_t i = 0; i < count; ++i) {
        blockStart[i] = at;
        blockLength[i] = be32(&directory[16 * i + 2]);
        at += blockLength[i];
    }
    auto find = [&](uint32_t tag) -> int {
        for (uint32_t i = 0; i < count; ++i)
            if (be16(&directory[16 * i]) == tag) return int(i);
        return -1;
    };
    // Blocks with these tags are whole JPEG streams and are read in place. The order is the order
    // of preference: when a file has several of them, tag 7 wins over 12, 12 over 10, and so on,
    // wherever they stand in the directory.
    static const struct {
        uint32_t tag;
        const char* text;
    } kComplete[] = {{7, "QV-7000x Camera"}, {12, "QV-5000sx Camera"}, {10, "QV-5000sx Camera"},
                     {4, "QV-100 Camera"}, {9, "QV Camera"}};
    for (const auto& c : kComplete) {
        const int i = find(c.tag);
        if (i >= 0) return embeddedReadInPlace(s, ctx, blockStart[i], kInnerJpeg, c.text);
    }
    // With no complete stream the file may still hold a tag 3 block, which has to be rebuilt. Its
    // size is tested again after reading, since the directory may promise more than was copied,
    // and the block must repeat its tag in its first two bytes.
    const int i = find(3);
    EmbeddedBytes block;
    if (i < 0 || blockLength[i] < 136 || !readAll(s, blockStart[i], blockStart[i] + blockLength[i], &block) ||
        block.size() < 136 || be16(block.data()) != 3)
        return readerFail(ctx, kImageTryNext, kFailUnsupported, "CAM : Not supported !");
    return qv10Decode(block, ctx);
}

ImageResult kqpRead(FileStream* s, ReadContext* ctx) {
    // The file poses as a BMP: "JPEG" at offset 30 stands in the compression field, and the value
    // at offset 10 is where the picture data start.
    if (s->size <= 1105 || !embeddedBytesAt(s, 0, "BM", 2) || !embeddedBytesAt(s, 30, "JPEG", 4))
        return kImageNotRecognised;
    uint32_t start = 0;
    if (!embeddedU32At(s, 10, true, &start) || int64_t(start) + 28 > s->size) return kImageNotRecognised;
    EmbeddedBytes rest;
    if (!readAll(s, start, -1, &rest)) return kImageNoMemory;
    EmbeddedBytes jpeg;
    // The first 28 bytes of the stream are kept, then the inserted part follows, then the rest.
    // The check of start + 28 above is what makes this copy possible.
    append(&jpeg, rest.data(), 28);
    // Four values are given and the other twelve are zero; all sixteen bytes are written.
    static const uint8_t kFill[16] = {0x03, 0x19, 0x1E, 0x00};
    append(&jpeg, kFill, sizeof kFill);
    // One DQT segment carries both tables: 0x84 is 132, two length bytes plus twice 1 + 64. The
    // bytes 0 and 1 pushed below are the table numbers.
    static const uint8_t kDqt[4] = {0xFF, 0xDB, 0x00, 0x84};
    append(&jpeg, kDqt, 4);
    jpeg.push_back(0);
    append(&jpeg, kKonicaLuma, 64);
    jpeg.push_back(1);
    append(&jpeg, kKonicaChromaHead, 14);
    // Fifty copies of the value 92, which complete the chroma table: 14 + 50 = 64. Swapping the
    // two numbers would still compile.
    jpeg.insert(jpeg.end(), 50, 92);
    append(&jpeg, rest.data() + 28, rest.size() - 28);
    return embeddedReadMemory(jpeg, ctx, kInnerJpeg, "Konica Camera File");
}

// Multi-Picture files: the MP index in an APP2 segment of the first image,
// among its other application segments (Exif, JFIF, XMP) and comments.
namespace {

// Positions are absolute file offsets, and -1 means that the segment was not met.
struct MpoSegments {
    int64_t mpf = -1;        // the MP header, after "MPF\0"
    int64_t exif = -1;       // the first Exif APP1's payload
    // Size of the payload including its "Exif" identifier: the segment length less the two bytes
    // of the length itself.
    uint32_t exifBytes = 0;
    bool firstIsApp1 = false;
};

// Steps from segment to segment, starting behind the two-byte start marker. It ends at the index,
// so an Exif segment that comes after the index is not recorded. A failed read also ends it and
// leaves what was found so far.
void mpoWalkSegments(FileStream* s, MpoSegments* out) {
    int64_t position = 2;
    uint8_t segment[4];
    while (embeddedReadAt(s, position, segment, 4)) {
        const uint32_t marker = be16(segment), length = be16(segment + 2);
        // The image data begin after the application segments: no index there.
        if ((marker < 0xFFE0 || marker > 0xFFEF) && marker != 0xFFFE) return;
        if (length < 2) return;  // the walk must move on
        if (position == 2) out->firstIsApp1 = marker == 0xFFE1;
        if (marker == 0xFFE1 && out->exif < 0 && length > 8 && embeddedBytesAt(s, position + 4, "Exif\0\0", 6)) {
            out->exif = position + 4;
            out->exifBytes = length - 2;
        }
        if (marker == 0xFFE2 && length >= 6 && embeddedBytesAt(s, position + 4, "MPF\0", 4)) {
            // Skips marker, length and identifier, 2 + 2 + 4 bytes. Offsets inside the index count
            // from this point, not from the start of the file.
            out->mpf = position + 8;
            return;
        }
        position += 2 + int64_t(length);
    }
}

// A picture of the index that cannot be read fails the load: handing the
// file on would let the JPEG reader show the first picture in its place.
ImageResult mpoNoPicture(ReadContext* ctx, ImageFailure cause, const char* message) {
    return readerFail(ctx, kImageCorrupt, cause, message);
}

}  // namespace

ImageResult mpoRead(FileStream* s, ReadContext* ctx) {
    if (!embeddedBytesAt(s, 0, "\xFF\xD8\xFF", 3)) return kImageNotRecognised;
    MpoSegments seg;
    mpoWalkSegments(s, &seg);
    // Without an index only an Exif file is taken, as one picture.
    if (seg.mpf < 0 && !seg.firstIsApp1) return kImageNotRecognised;
    const int64_t n = embeddedPage(ctx);
    int64_t offset = 0;
    if (seg.mpf >= 0) {
        const int64_t p = seg.mpf;
        // The index has its own byte order, independent of the JPEG around it. Anything but the
        // little-endian mark is taken as big-endian.
        const bool little = embeddedBytesAt(s, p, "II*\0", 4);
        uint32_t ifd = 0, entries = 0;
        // An index that gives no picture count is treated as having one picture, so only page 0
        // can be asked for then.
        int64_t count = 1, list = -1;
        if (embeddedU32At(s, p + 4, little, &ifd) && embeddedU16At(s, p + ifd, little, &entries)) {
            for (uint32_t e = 0; e < entries; ++e) {
                uint8_t entry[kIfdEntryBytes];
                if (!embeddedReadAt(s, p + ifd + 2 + int64_t(kIfdEntryBytes) * e, entry, sizeof entry)) break;
                // Values are read from the file at their offsets, so no block bounds them here.
                IfdEntry f;
                ifdDecodeEntry(entry, !little, 0, 0, &f);
                if (f.valueBytes == 0) continue;  // unknown type or no values
                // Tag B001 holds the number of pictures in the entry itself. Tag B002 holds the
                // offset of the picture list, relative to the MP header, hence the added p.
                if (f.tag == 0xB001) {
                    count = f.field;
                    ctx->imageCount = clampCount(count);
                } else if (f.tag == 0xB002) {
                    list = p + f.field;
                }
            }
        }
        if (n >= count) return mpoNoPicture(ctx, kFailNoSuchPage, "MPO : No such image !");
        // Page 0 is the JPEG at the start of the file and needs no list entry; offset stays 0. The
        // others have 16 bytes each in the list, with the position at byte 8, again relative to
        // the MP header: 50000 with p at 1000 means file offset 51000.
        if (n > 0) {
            uint8_t mp[16];
            if (list < 0 || !embeddedReadAt(s, list + 16 * n, mp, 16))
                return mpoNoPicture(ctx, kFailTruncated, "MPO : truncated");
            offset = p + ifdU32(mp + 8, !little);
            if (offset >= s->size) return mpoNoPicture(ctx, kFailTruncated, "MPO : truncated");
        }
    } else if (n > 0) {
        return mpoNoPicture(ctx, kFailNoSuchPage, "MPO : No such image !");
    }
    // The inner reader may set a count for its one picture, so the count of the index is kept here
    // and put back after the read.
    const int32_t images = ctx->imageCount;
    // The first image's own reader keeps its Exif; another image gets the file's.
    if (offset != 0 && seg.exif >= 0) {
        EmbeddedBytes exif;
        if (readAll(s, seg.exif, seg.exif + seg.exifBytes, &exif) && exif.size() == seg.exifBytes)
            ctx->addMetadata(ctx, 1, exif.data(), int32_t(exif.size()));
    }
    ImageResult r = embeddedReadInPlace(s, ctx, offset, kInnerJpeg, "MPO");
    ctx->imageCount = images;
    // Only another picture's failure is changed into a final error, and only if output has not
    // begun. For the picture at offset 0 the reader's own answer is passed on.
    if (offset != 0 && !ctx->begun && (r == kImageNotRecognised || r == kImageTryNext))
        r = mpoNoPicture(ctx, kFailBadData, "MPO : Image is not a JPEG !");
    return r;
}

// DWG: the preview directory names a PNG or a BMP without its file header.
ImageResult dwgPreviewRead(FileStream* s, ReadContext* ctx) {
    if (s->size < 2) return kImageReadError;
    if (!embeddedBytesAt(s, 0, "AC", 2)) return kImageNotRecognised;
    uint32_t address = 0;
    uint8_t count = 0;
    // The directory address is at offset 13. The number of entries is one byte, 20 bytes into the
    // directory, and the entries follow directly, 9 bytes each: a kind byte, then offset and size
    // in little-endian order.
    if (!embeddedU32At(s, 13, true, &address) || !embeddedReadAt(s, int64_t(address) + 20, &count, 1) || count < 2)
        return kImageNotRecognised;
    for (int i = 0; i < count; ++i) {
        uint8_t entry[9];
        if (!embeddedReadAt(s, int64_t(address) + 21 + 9 * i, entry, 9)) break;
        const int64_t offset = le32(entry + 1), size = le32(entry + 5);
        // The first entry of a known kind decides, so the order in the directory chooses between
        // PNG (6) and BMP (2). Other kinds are passed over.
        if (entry[0] == 6) return embeddedReadInPlace(s, ctx, offset, kInnerPng, "DWG preview");
        if (entry[0] != 2) continue;
        uint32_t bits = 0, imageSize = 0;
        // The entry points at the bitmap info header, where the bit count is at offset 14 and the
        // image size at offset 20.
        if (!embeddedU16At(s, offset + 14, true, &bits) || !embeddedU32At(s, offset + 20, true, &imageSize))
            return kImageNotRecognised;
        // Only palette images carry a colour table.
        const uint32_t palette = bits >= 1 && bits <= 8 ? 4u << bits : 0;
        EmbeddedBytes dib;
        if (!readAll(s, offset, offset + size, &dib) || dib.size() != uint64_t(size)) return kImageNotRecognised;
        // The 14-byte file header starts zeroed, so its reserved bytes 6 to 9 need no writing.
        // Pixels begin after both headers, 14 + 40 = 54, and the palette; an 8-bit picture has
        // them at 1078. Both numbers are stored low byte first, at offsets 2 and 10.
        EmbeddedBytes bmp(14);
        const uint32_t dataOffset = 54 + palette;
        bmp[0] = 'B';
        bmp[1] = 'M';
        const uint32_t total = dataOffset + imageSize;
        for (int k = 0; k < 4; ++k) {
            bmp[2 + k] = uint8_t(total >> (8 * k));
            bmp[10 + k] = uint8_t(dataOffset >> (8 * k));
        }
        append(&bmp, dib.data(), dib.size());
        return embeddedReadMemory(bmp, ctx, kInnerBmp, "DWG preview", 0);
    }
    return kImageNotRecognised;
}

// InDesign: the thumbnail is base64 text inside the XMP packet.
ImageResult inddRead(FileStream* s, ReadContext* ctx) {
    if (!embeddedBytesAt(s, 0, "\x06\x06\xED\xF5\xD8\x1D\x46\xE5", 8)) return kImageNotRecognised;
    const int64_t open = embeddedFind(s, 8, -1, "<xmpGImg:image>", 15);
    // The closing tag is searched without its final bracket, and only behind the opening tag. A
    // missing closing tag counts as no thumbnail.
    const int64_t close = open < 0 ? -1 : embeddedFind(s, open + 15, -1, "</xmpGImg:image", 15);
    if (close < 0) return embeddedNoImage(ctx, "INDD : No images !", 0);
    EmbeddedBytes text;
    if (close > open + 15 && !readAll(s, open + 15, close, &text)) return kImageNoMemory;
    EmbeddedBytes jpeg;
    jpeg.reserve(text.size() * 3 / 4 + 3);
    uint32_t group = 0;
    int filled = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // With the loop's own step this passes over 144 bytes in all. group and filled are kept,
        // so a base64 group cut in two by the gap continues behind it.
        if (text[i] == 0) {
            i += 143;  // a zero byte starts 143 bytes of other data
            continue;
        }
        // The escaped line break must be skipped as a whole: its 'x' and 'A' are valid base64
        // letters and would otherwise shift all the data behind them.
        if (text[i] == '&' && i + 5 <= text.size() && std::memcmp(&text[i], "&#xA;", 5) == 0) {
            i += 4;
            continue;
        }
        const int v = base64Value(text[i]);
        if (v < 0) continue;
        // Four letters of 6 bits make three bytes. "/9j/" gives 63, 61, 35, 63, which is FF D8 FF,
        // the start of a JPEG.
        group = (group << 6) | uint32_t(v);
        if (++filled == 4) {
            jpeg.push_back(uint8_t(group >> 16));
            jpeg.push_back(uint8_t(group >> 8));
            jpeg.push_back(uint8_t(group));
            group = 0;
            filled = 0;
        }
    }
    // Padding signs were skipped, so a short last group shows in filled. Two letters hold 12 bits,
    // one byte and 4 spare bits; three hold 18, two bytes and 2 spare bits. A single letter is
    // less than a byte and is dropped.
    if (filled == 2) jpeg.push_back(uint8_t(group >> 4));
    if (filled == 3) {
        jpeg.push_back(uint8_t(group >> 10));
        jpeg.push_back(uint8_t(group >> 2));
    }
    return embeddedReadMemory(jpeg, ctx, kInnerJpeg, "InDesign");
}

// WebShots: JPEGs found by their JFIF letters, or in scrambled records.
ImageResult wbcRead(FileStream* s, ReadContext* ctx) {
    uint8_t head[6];
    if (!embeddedReadAt(s, 0, head, 6)) return kImageNotRecognised;
    enum { kNone, kA, kB, kC } variant = kNone;
    if (std::memcmp(head, "\x43\xAB\x91\x67\x98\x00", 6) == 0) variant = kA;
    if (std::memcmp(head, "\xAB\x16\xFA\x95\xA0\x21", 6) == 0) variant = kB;
    if (std::memcmp(head, "WWBB00", 6) == 0 || std::memcmp(head, "WWBB11", 6) == 0) variant = kC;
    if (variant == kNone) return kImageNotRecognised;
    if (variant == kB) {
        uint32_t count = 0;
        if (embeddedU32At(s, 2196, true, &count)) ctx->imageCount = clampCount(count);
    }
    enum : unsigned { kRecord = 1, kJfif = 2 };
    // The JFIF letters stand six bytes into a JPEG, behind the start marker, the APP0 marker and
    // its length. The -6 moves the hit back to where the picture begins.
    const EmbeddedPattern kPatterns[3] = {
        {kRecord, "WWBB0000", 8, 0}, {kRecord, "WWBB1111", 8, 0}, {kJfif, "JFIF", 4, -6}};
    const int64_t n = embeddedPage(ctx);
    EmbeddedHit hit{-1, 0};
    // Variant kC starts with a record mark itself, so its scan includes offset 0; the others begin
    // behind the six-byte signature. Only kB looks for records and JFIF pictures in one pass, as
    // the third pattern is left out for the rest.
    const int64_t hits = embeddedScanPatterns(s, variant == kC ? 0 : 6, -1, kPatterns, variant == kB ? 3 : 2, n,
                                              true, &hit);
    // In variant kA the pages count the records first and the JFIF pictures after them. With 3
    // records, page 4 is the picture with index 1 in this second scan.
    if (hit.start < 0 && variant == kA && n >= hits)
        embeddedScanPatterns(s, 32, -1, kPatterns + 2, 1, n - hits, true, &hit);
    // How the records' first bytes are scrambled is not known here.
    if (hit.start < 0 || hit.mark != kJfif) return kImageNotRecognised;
    const int32_t images = ctx->imageCount;
    const ImageResult r = embeddedReadInPlace(s, ctx, hit.start, kInnerJpeg, "WebShots");
    ctx->imageCount = images;
    return r;
}

// ArtRage: a chain of tagged blocks, one of which holds a PNG preview.
ImageResult ptgRead(FileStream* s, ReadContext* ctx) {
    if (!embeddedBytesAt(s, 0, "Ambient Design Project file. ", 29)) return kImageNotRecognised;
    int kind = 0;
    int64_t position = 0;
    // The longer name must be tested first, since "ArtRage" would match it too. The name decides
    // both where the block chain starts and which tag marks the preview.
    if (embeddedBytesAt(s, 31, "ArtRage 2", 9)) {
        kind = 2;
        position = 46;
    } else if (embeddedBytesAt(s, 31, "ArtRage", 7)) {
        kind = 1;
        position = 44;
    } else if (embeddedBytesAt(s, 31, "Paintbox", 8)) {
        kind = 1;
        position = 45;
    } else {
        return kImageNotRecognised;
    }
    const int64_t size = s->size;
    int64_t preview = -1;
    uint8_t block[12];
    while (position < size - 4 && embeddedReadAt(s, position, block, 12)) {
        const uint32_t tag = le32(block);
        // A block head has 12 bytes: the tag, then a 64-bit length stored as low and high halves.
        // A zero length, or one larger than the file, ends the chain; this also keeps the sum that
        // moves position from overflowing.
        const uint64_t length = uint64_t(le32(block + 4)) | uint64_t(le32(block + 8)) << 32;
        if (length == 0 || length > uint64_t(size)) break;
        const bool isPreview = kind == 1 ? tag == 0xFF00300Bu : (tag == 0xFF003081u || tag == 0xFF003B00u);
        if (isPreview) {
            preview = position + 12;
            // Unless a quick thumbnail is wanted, the block right behind the preview is examined
            // as well. If it has the tag FF003B00 and a plausible length, its PNG is used instead;
            // otherwise the first preview stands.
            if (!(ctx->params.flags & kLoadQuickThumbnail)) {
                const int64_t next = position + 12 + int64_t(length);
                uint8_t after[12];
                if (embeddedReadAt(s, next, after, 12)) {
                    const uint64_t nextLength =
                        uint64_t(le32(after + 4)) | uint64_t(le32(after + 8)) << 32;
                    if (nextLength != 0 && nextLength <= uint64_t(size - position) &&
                        le32(after) == 0xFF003B00u)
                        preview = next + 12;
                }
            }
            break;
        }
        position += 12 + int64_t(length);
    }
    if (preview < 0) return kImageNotRecognised;
    return embeddedReadInPlace(s, ctx, preview, kInnerPng, "Artrage");
}

// Star Office gallery: entries that each hold a BMP file.
ImageResult sdgRead(FileStream* s, ReadContext* ctx) {
    if (s->size < 4) return kImageReadError;
    const int64_t n = embeddedPage(ctx);
    // Entries are chained without a directory, so the walk goes to the end even after the
    // requested picture has been read: i becomes the picture count. If the chain ends normally
    // before entry n, answer keeps its first value.
    int64_t entry = 0, i = 0;
    ImageResult answer = kImageNotRecognised;
    bool read = false;
    for (;;) {
        if (!embeddedBytesAt(s, entry, "SGA3", 4)) {
            if (i == 0) return kImageNotRecognised;
            // Damage after the requested picture leaves the picture good.
            if (!read) answer = kImageReadError;
            break;
        }
        uint32_t bmpSize = 0;
        // The BMP starts 11 bytes into the entry, and its own size field is two bytes further,
        // hence 13.
        if (!embeddedU32At(s, entry + 13, true, &bmpSize)) {
            if (!read) answer = kImageReadError;
            break;
        }
        if (i == n) {
            answer = embeddedReadInPlace(s, ctx, entry + 11, kInnerBmp, "Star Office Gallery", entry + 11);
            if (answer != kImageOk) return answer;
            read = true;
        }
        // Behind the BMP comes a field with a 16-bit length in front. If the file ends in or after
        // it, the entry still counts, which is why i is raised before each of these breaks.
        int64_t at = entry + 11 + int64_t(bmpSize);
        uint32_t length = 0;
        if (!embeddedU16At(s, at, true, &length)) {
            ++i;
            break;
        }
        at += 2 + int64_t(length);
        if (at + 4 > s->size) {
            ++i;
            break;
        }
        // Some entries have more data before the next mark: ten bytes and a second field with its
        // length in front. These are skipped only if the next entry does not start here.
        if (!embeddedBytesAt(s, at, "SGA3", 4)) {
            at += 4 + 6;
            if (!embeddedU16At(s, at, true, &length)) {
                ++i;
                break;
            }
            at += 2 + int64_t(length);
            if (at + 4 > s->size) {
                ++i;
                break;
            }
        }
        entry = at;
        ++i;
    }
    // Set after the walk, so it replaces any count that the BMP reader left.
    ctx->imageCount = clampCount(i);
    if (!read && answer == kImageNotRecognised) return kImageNotRecognised;
    return answer;
}

// Xara: a GIF preview first, then JPEG and PNG pictures anywhere after it.
ImageResult xarRead(FileStream* s, ReadContext* ctx) {
    if (!embeddedBytesAt(s, 0, "XARA", 4)) return kImageNotRecognised;
    uint32_t k = 0, gifLength = 0;
    // The value at offset 12 shifts what follows: the length of the GIF is at 20 + k and the GIF
    // itself at 24 + k.
    if (!embeddedU32At(s, 12, true, &k) || !embeddedU32At(s, 20 + int64_t(k), true, &gifLength))
        return kImageNotRecognised;
    const int64_t gif = 24 + int64_t(k);
    const int64_t n = embeddedPage(ctx);
    if (n == 0) {
        const ImageResult r = embeddedReadInPlace(s, ctx, gif, kInnerGif, "Xara", 0);
        ctx->imageCount = 1;
        // A thumbnail load stops here and saves the scan of the remaining file; the count then
        // stays 1.
        if (r != kImageOk || embeddedThumbnailLoad(ctx)) return r;
    }
    EmbeddedHit hit{-1, 0};
    // The GIF has taken page 0, so page n is hit n - 1 behind it. For page 0 the scan only serves
    // to count the other pictures and hit is not used.
    const int64_t hits = embeddedScan(s, gif + gifLength, -1, kMarkJfif | kMarkPng, n - 1, false, &hit);
    ctx->imageCount = clampCount(1 + hits);
    if (n == 0) return kImageOk;
    if (hit.start < 0) return embeddedNoImage(ctx, "XARA : No images !", ctx->imageCount);
    const int32_t images = ctx->imageCount;
    const ImageResult r = embeddedReadInPlace(s, ctx, hit.start, hit.mark == kMarkPng ? kInnerPng : kInnerJpeg, "Xara");
    ctx->imageCount = images;
    return r;
}

// Mindjongg: a BMP and a second picture right behind it.
ImageResult ipgRead(FileStream* s, ReadContext* ctx) {
    if (s->size < 6) return kImageReadError;
    if (!embeddedBytesAt(s, 0, "\x05IPK01", 6)) return kImageNotRecognised;
    uint8_t k = 0, k2 = 0;
    // Two fields with a one-byte length lie one after the other, so the second length can be found
    // only through the first. With k = 5 and k2 = 3 the offsets read below are at 12 + 5 + 3 + 72
    // = 92.
    if (!embeddedReadAt(s, 10, &k, 1) || !embeddedReadAt(s, 11 + int64_t(k), &k2, 1)) return kImageNotRecognised;
    const int64_t at = 12 + int64_t(k) + int64_t(k2) + 72;
    uint32_t b = 0, size = 0;
    if (!embeddedU32At(s, at, true, &b) || !embeddedU32At(s, at + 4, true, &size)) return kImageNotRecognised;
    ImageResult r;
    if (embeddedPage(ctx) == 1) {
        // No offset is stored for the second picture; it begins where the BMP ends. Its type is
        // told from its first bytes, and anything that is neither BMP nor GIF is tried as a JPEG.
        const int64_t second = int64_t(b) + int64_t(size);
        if (embeddedBytesAt(s, second, "BM", 2)) {
            r = embeddedReadInPlace(s, ctx, second, kInnerBmp, "Mindjongg", second);
        } else if (embeddedBytesAt(s, second, "GIF", 3)) {
            const int32_t page = ctx->params.page;
            // Page 1 means the second picture of this file, not the second frame of the GIF, so
            // the inner reader is asked for page 0. The caller's value is put back afterwards.
            ctx->params.page = 0;
            r = embeddedReadInPlace(s, ctx, second, kInnerGif, "Mindjongg", 0);
            ctx->params.page = page;
        } else {
            r = embeddedReadInPlace(s, ctx, second, kInnerJpeg, "Mindjongg");
        }
    } else {
        r = embeddedReadInPlace(s, ctx, b, kInnerBmp, "Mindjongg", b);
    }
    ctx->imageCount = 2;
    return r;
}

// Weekly Puzzle: a JPEG whose start marker is replaced by a 100-byte head.
ImageResult jig2Read(FileStream* s, ReadContext* ctx) {
    if (s->size < 20) return kImageReadError;
    if (!embeddedBytesAt(s, 0, "_Jigsaw Puzzle File_", 20)) return kImageNotRecognised;
    EmbeddedBytes jpeg = {0xFF, 0xD8};
    EmbeddedBytes rest;
    // Whatever stands between the signature and offset 100 is ignored; the stream goes on there
    // with the bytes that follow a start marker.
    if (!readAll(s, 100, -1, &rest)) return kImageNotRecognised;
    append(&jpeg, rest.data(), rest.size());
    return embeddedReadMemory(jpeg, ctx, kInnerJpeg, "Weekly Puzzle");
}

// Winzle: a BMP whose headers are masked with 0D.
ImageResult wzlRead(FileStream* s, ReadContext* ctx) {
    // These are masked values: 4F 40 becomes 42 4D, "BM", and 25 0D 0D 0D becomes 28 00 00 00, the
    // info header size of 40.
    if (!embeddedBytesAt(s, 0, "\x4F\x40", 2) || !embeddedBytesAt(s, 14, "\x25\x0D\x0D\x0D", 4))
        return kImageNotRecognised;
    EmbeddedBytes bmp;
    if (!readAll(s, 0, -1, &bmp) || bmp.size() < 78) return kImageNotRecognised;
    // Exactly 78 bytes are masked, the 54 bytes of both headers and 24 more; the rest is stored
    // plainly. The size test above keeps the loop inside the buffer.
    for (size_t i = 0; i < 78; ++i) bmp[i] ^= 0x0D;
    return embeddedReadMemory(bmp, ctx, kInnerBmp, "Winzle Puzzle", 0);
}

// Fax man: a little-endian TIFF whose byte-order mark reads "FF".
ImageResult fmfRead(FileStream* s, ReadContext* ctx) {
    if (!embeddedBytesAt(s, 0, "FF\x2A\x00", 4)) return kImageNotRecognised;
    // Four bytes replace four bytes. TIFF offsets count from the start of the file, so a mark of
    // another length would make them all point to the wrong place.
    EmbeddedBytes tiff = {'I', 'I', 0x2A, 0x00};
    EmbeddedBytes rest;
    if (!readAll(s, 4, -1, &rest)) return kImageNotRecognised;
    append(&tiff, rest.data(), rest.size());
    return embeddedReadMemory(tiff, ctx, kInnerTiff, "Fax man");
}

// ---- format table rows
extern const FormatDescriptor fmtSfw = {kFormatProbe, "sfw", "Seattle Film Works", "sfw", sfwRead};
// A const object at namespace scope is visible only in its own source file by default; extern
// gives these rows the external linkage needed to refer to them from elsewhere.
extern const FormatDescriptor fmtPwp = {kFormatProbe, "pwp", "Seattle Film Works multi-image", "pwp,sfw", pwpRead};
extern const FormatDescriptor fmtCam = {kFormatProbe, "cam", "Casio QV-10/100 Camera", "cam", camRead};
extern const FormatDescriptor fmtKqp = {0, "kqp", "Konica Camera File", "kqp", kqpRead};
// This row and the next share kqpRead with the Konica row; only the names and the file extension
// differ.
extern const FormatDescriptor fmtMcl = {0, "mcl", "Mystic Color Labs", "pic", kqpRead};
extern const FormatDescriptor fmtPeg = {0, "peg", "Pegasus Imaging", "pic", kqpRead};
extern const FormatDescriptor fmtDwg2 = {kFormatProbe, "dwg", "DWG preview", "dwg", dwgPreviewRead};
extern const FormatDescriptor fmtMpo = {kFormatProbe, "mpo", "Multiple Picture", "mpo", mpoRead};
extern const FormatDescriptor fmtWbc = {kFormatProbe, "wbc", "WebShots (images)", "wb1,wbc,wbp,wbz",
    wbcRead, nullptr, nullptr, nullptr, {}, nullptr, kFormatMultiPage};
extern const FormatDescriptor fmtSdg = {kFormatProbe, "sdg", "Star Office Gallery", "sdg", sdgRead};
extern const FormatDescriptor fmtIpg = {kFormatProbe, "ipg", "Mindjongg Format", "ipg", ipgRead};
extern const FormatDescriptor fmtPtg = {0, "ptg", "Artrage", "ptg", ptgRead};
extern const FormatDescriptor fmtIndd = {0, "indd", "InDesign thumbnail", "indd", inddRead};
extern const FormatDescriptor fmtXar = {kFormatProbe, "xar", "Xara (images)", "xar", xarRead};
extern const FormatDescriptor fmtJig2 = {0, "jig2", "Weekly Puzzle", "jig", jig2Read};
extern const FormatDescriptor fmtFmf = {0, "fmf", "Fax man", "fmf", fmfRead};
extern const FormatDescriptor fmtWzl = {0, "wzl", "Winzle Puzzle", "wzl", wzlRead};
