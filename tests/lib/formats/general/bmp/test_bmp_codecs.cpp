// RLE8/RLE4 coding and bit-field unpacking of BMP rows, on memory buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "lib/formats/general/bmp.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Collects what a decoder hands over. The row callback gets a pointer but no length, so rowBytes
// must be set before decoding starts, which decodeRle does.
struct Rows {
    int32_t rowBytes;
    std::vector<Bytes> rows;
    int failAt = -1;  // row index whose hand-over fails
};

ImageResult keepRow(void* user, int32_t row, const uint8_t* pixels) {
    Rows* r = static_cast<Rows*>(user);
    // Rows must arrive in order without gaps or repeats: the number kept so far has to equal the
    // index handed over.
    EXPECT_EQ(int32_t(r->rows.size()), row);
    // The refused row is not stored, so after a failure the number of kept rows equals failAt.
    if (row == r->failAt) return kImageCancelled;
    // A copy is needed because decodeRle gives the decoder a single row of working memory for the
    // whole picture.
    r->rows.emplace_back(pixels, pixels + r->rowBytes);
    return kImageOk;
}

typedef ImageResult (*RleDecoder)(const ByteSource*, uint8_t*, int32_t, int32_t, BmpRowSink, void*);

// Runs one decoder over data held in memory and leaves the rows in out, which should start empty
// because keepRow compares its size with the row index.
ImageResult decodeRle(RleDecoder decoder, const Bytes& data, int32_t rowBytes, int32_t rows, Rows* out) {
    out->rowBytes = rowBytes;
    // The buffer starts as 0xAA instead of 0, so a pixel the data never set shows up as 0xAA
    // unless the decoder clears it. Its size is exactly one row, with no slack for writes past the
    // end.
    Bytes buffer(size_t(rowBytes), 0xAA);
    MemoryReader reader;
    ByteSource source = byteSourceFromMemory(&reader, data.data(), data.size());
    return decoder(&source, buffer.data(), rowBytes, rows, keepRow, out);
}

// Joins separately coded rows into one stream. The unit count follows the encoder: bytes for RLE8,
// pixels for RLE4, so an RLE4 caller passes twice the row's bytes.
Bytes encodeRows(size_t (*encoder)(const uint8_t*, int32_t, uint8_t*), const std::vector<Bytes>& rows,
                 int32_t units) {
    Bytes out;
    for (const Bytes& row : rows) {
        Bytes tmp(bmpRleRowBound(units));
        const size_t n = encoder(row.data(), units, tmp.data());
        EXPECT_LE(n, tmp.size());
        out.insert(out.end(), tmp.begin(), tmp.begin() + long(n));
    }
    // Each encoder ends its row with 0 0; the pair 0 1 appended here is the end-of-bitmap code,
    // needed once after the last row.
    out.push_back(0);
    out.push_back(1);
    return out;
}

// Rows mixing runs, noise and repeats; values below `colours`.
std::vector<Bytes> mixedRows(int32_t rowBytes, int32_t count, int colours, uint32_t seed, bool packed4) {
    // The seed is fixed by the caller, so a failing picture comes out the same on every run.
    std::mt19937 rng(seed);
    std::vector<Bytes> rows;
    for (int32_t y = 0; y < count; ++y) {
        Bytes row(static_cast<size_t>(rowBytes), 0);
        const int32_t units = packed4 ? rowBytes * 2 : rowBytes;
        for (int32_t i = 0; i < units;) {
            // Kind 0 repeats one value, kind 1 draws a new value for each pixel, and kind 2 counts
            // up from v, wrapping at the colour count.
            const int kind = int(rng() % 3);
            // Runs of one value reach 400, more than the 255 a single count byte can hold, so long
            // rows make the encoder split them. The length is at least 1, so the outer loop always
            // advances.
            const int32_t len = 1 + int32_t(rng() % (kind == 0 ? 400 : 12));
            const int v = int(rng() % colours);
            for (int32_t k = 0; k < len && i < units; ++k, ++i) {
                const int value = kind == 0 ? v : kind == 1 ? int(rng() % colours) : (v + k) % colours;
                // Even pixels take the high nibble and odd ones the low, each keeping the other
                // half. Pixel 5 with value 0xB turns byte 2 from 0x70 into 0x7B.
                if (packed4)
                    row[size_t(i / 2)] = uint8_t((i & 1) ? (row[size_t(i / 2)] & 0xF0) | value
                                                         : (row[size_t(i / 2)] & 0x0F) | value << 4);
                else
                    row[size_t(i)] = uint8_t(value);
            }
        }
        rows.push_back(row);
    }
    return rows;
}

struct RleCase {
    const char* name;
    Bytes data;
    int32_t rowBytes, rows;
    // Holds every row the decoder should hand over, including blank ones that the data skip or
    // never reach.
    std::vector<Bytes> expected;
    ImageResult result = kImageOk;  // kImageCorrupt: data that reach past the rows
};

// Compares both result and rows, since damaged data must still deliver the pixels that fit. The
// case name goes into the failure text because all cases share these two checks.
void checkRleCases(RleDecoder decoder, const std::vector<RleCase>& cases) {
    for (const RleCase& c : cases) {
        Rows out;
        EXPECT_EQ(c.result, decodeRle(decoder, c.data, c.rowBytes, c.rows, &out)) << c.name;
        EXPECT_EQ(c.expected, out.rows) << c.name;
    }
}

}  // namespace

TEST(BmpRle8, DecodesRunsLinesAndEndOfBitmap) {
    // A delta that moves down sets the column from the row start: after two 7s, the delta 2, 1
    // puts the 9 in column 2 of row 1. Dropped pixels are still consumed from the data: in "runs
    // past the row end" four of six 8s fill the row, the absolute run's four bytes are skipped,
    // and the 3 lands at the start of the next row. An absolute run of odd length is followed by a
    // pad byte, which is not a pixel.
    checkRleCases(bmpDecodeRle8From, {
        {"run then end of bitmap", {3, 0x41, 0, 0, 0, 1}, 4, 2, {{0x41, 0x41, 0x41, 0}, {0, 0, 0, 0}}},
        {"delta mid row", {2, 7, 0, 2, 2, 1, 1, 9, 0, 1}, 4, 3, {{7, 7, 0, 0}, {0, 0, 9, 0}, {0, 0, 0, 0}}},
        {"delta over rows", {1, 5, 0, 2, 0, 2, 1, 6, 0, 0}, 2, 3, {{5, 0}, {0, 0}, {6, 0}}},
        {"absolute odd with pad", {0, 3, 1, 2, 3, 0, 0, 0}, 4, 1, {{1, 2, 3, 0}}},
        // What reaches past a row or below the last row is dropped, and the data called damaged.
        {"runs past the row end", {6, 8, 0, 4, 1, 2, 3, 4, 0, 0, 1, 3, 0, 0}, 4, 2, {{8, 8, 8, 8}, {3, 0, 0, 0}},
         kImageCorrupt},
        {"absolute run past the row end", {1, 8, 0, 4, 1, 2, 3, 4, 0, 0, 0, 1}, 4, 1, {{8, 1, 2, 3}}, kImageCorrupt},
        {"delta past the last row", {1, 8, 0, 2, 0, 5, 0, 1}, 4, 2, {{8, 0, 0, 0}, {0, 0, 0, 0}}, kImageCorrupt},
        {"delta past the row end", {1, 8, 0, 2, 9, 0, 0, 1}, 4, 1, {{8, 0, 0, 0}}, kImageCorrupt},
        {"end of bitmap at column 0", {0, 0, 0, 1}, 2, 3, {{0, 0}, {0, 0}, {0, 0}}},
    });
}

TEST(BmpRle8, ShortDataGivesReadErrorAfterTheRowsSoFar) {
    Rows out;
    // The final 2 is a run count without its value. Row 0 was already ended by 0 0 and is kept;
    // the unfinished row 1 is not handed over.
    EXPECT_EQ(kImageReadError, decodeRle(bmpDecodeRle8From, {2, 1, 0, 0, 2}, 2, 4, &out));
    EXPECT_EQ((std::vector<Bytes>{{1, 1}}), out.rows);
    Rows cut;
    // Here the data stop inside an absolute run: five pixels are announced and two follow.
    EXPECT_EQ(kImageReadError, decodeRle(bmpDecodeRle8From, {0, 5, 1, 2}, 8, 1, &cut));
}

TEST(BmpRle8, HandOverFailureEndsDecoding) {
    Rows out;
    out.failAt = 1;
    // The data are just an end-of-bitmap code, so all five rows are blank ones handed over at the
    // end. The callback's own result must come back unchanged, and a further call after the
    // refusal would trip the index check in keepRow.
    EXPECT_EQ(kImageCancelled, decodeRle(bmpDecodeRle8From, {0, 1}, 2, 5, &out));
    EXPECT_EQ(1u, out.rows.size());
}

TEST(BmpRle4, DecodesPairsAbsoluteRunsAndDeltas) {
    // A run's nibbles alternate from where the run starts, not by column parity: after one pixel
    // 3, the run 5, 0x12 gives 3 1 2 1 2 1, stored as 0x31 0x21 0x21. Absolute runs are padded to
    // an even byte count: 5 pixels take 3 bytes and a pad, 3 pixels take 2 bytes and none. The
    // clearing cases start with a filled row, so pixels left over from it would show in the rows
    // below.
    checkRleCases(bmpDecodeRle4From, {
        {"run alternates nibbles", {5, 0x12, 0, 0}, 4, 1, {{0x12, 0x12, 0x10, 0}}},
        {"run from an odd column", {1, 0x30, 5, 0x12, 0, 0}, 4, 1, {{0x31, 0x21, 0x21, 0}}},
        {"absolute run, pad after 1-2 mod 4", {0, 5, 0x12, 0x34, 0x50, 0, 0, 0}, 4, 1, {{0x12, 0x34, 0x50, 0}}},
        {"absolute run from an odd column", {1, 0x70, 0, 3, 0x89, 0xA0, 0, 0}, 4, 1, {{0x78, 0x9A, 0, 0}}},
        {"delta in the row", {0, 2, 3, 0, 2, 0xFF, 0, 0}, 4, 1, {{0, 0x0F, 0xF0, 0}}},
        {"unset pixels are cleared", {4, 0x56, 0, 0, 1, 0x90, 0, 0}, 2, 2, {{0x56, 0x56}, {0x90, 0}}},
        {"delta over rows clears", {4, 0x11, 0, 2, 1, 2, 1, 0x20, 0, 1}, 2, 4,
         {{0x11, 0x11}, {0, 0}, {0x02, 0}, {0, 0}}},
        {"end of bitmap clears the rest", {2, 0x33, 0, 1}, 2, 3, {{0x33, 0}, {0, 0}, {0, 0}}},
        {"run past the row end", {6, 0x12, 0, 0}, 2, 1, {{0x12, 0x12}}, kImageCorrupt},
        {"delta past the last row", {2, 0x12, 0, 2, 0, 3, 0, 1}, 2, 2, {{0x12, 0}, {0, 0}}, kImageCorrupt},
    });
}

TEST(BmpRle4, ShortDataGivesReadError) {
    Rows out;
    // The end of line completes row 0, but a second row is still due and no end-of-bitmap code
    // excuses it. With one row the same kind of data would be complete, as the single-row cases
    // above show.
    EXPECT_EQ(kImageReadError, decodeRle(bmpDecodeRle4From, {2, 0x11, 0, 0}, 2, 2, &out));
    EXPECT_EQ(1u, out.rows.size());
}

TEST(BmpRleEncode, RowsEncodeAsTheFormatExpects) {
    struct Case {
        bool fourBit;
        Bytes row;
        int32_t units;
        Bytes expected;
    };
    // Five different values, so two neighbours form a run only where a letter is repeated.
    const uint8_t A = 0xA1, B = 0xB2, C = 0xC3, D = 0xD4, E = 0xE5;
    // Absolute codes need at least three pixels, because 0 followed by 0, 1 or 2 means end of
    // line, end of bitmap or delta. So A B C C becomes three short runs, while A B C D D becomes
    // an absolute run of 3, a pad byte and a run of 2. In RLE4 the pixels 1 2 3 2 2 2 give 0, 3,
    // 0x12, 0x30 and then 3, 0x22.
    const Case cases[] = {
        {false, {A, B, C, D, E}, 5, {0, 4, A, B, C, D, 1, E, 0, 0}},
        {false, {A, A, A, B}, 4, {3, A, 1, B, 0, 0}},
        {false, {A, B, B}, 3, {1, A, 2, B, 0, 0}},
        {false, {A, B, C, C}, 4, {1, A, 1, B, 2, C, 0, 0}},
        {false, {A, B, C, D, D}, 5, {0, 3, A, B, C, 0, 2, D, 0, 0}},
        {false, {A}, 1, {1, A, 0, 0}},
        {true, {0x77, 0x77, 0x70}, 5, {5, 0x77, 0, 0}},
        {true, {0x12}, 2, {1, 0x10, 1, 0x20, 0, 0}},
        {true, {0x12, 0x33}, 4, {2, 0x12, 2, 0x33, 0, 0}},
        {true, {0x12, 0x34, 0x50}, 5, {0, 4, 0x12, 0x34, 1, 0x50, 0, 0}},
        {true, {0x12, 0x34, 0x55}, 6, {0, 4, 0x12, 0x34, 2, 0x55, 0, 0}},
        {true, {0x12, 0x32, 0x22}, 6, {0, 3, 0x12, 0x30, 3, 0x22, 0, 0}},
        {true, {0x12, 0x34, 0x56, 0x66}, 8, {0, 5, 0x12, 0x34, 0x50, 0, 3, 0x66, 0, 0}},
    };
    for (const Case& c : cases) {
        Bytes out(bmpRleRowBound(c.units));
        const size_t n = c.fourBit ? bmpEncodeRle4Row(c.row.data(), c.units, out.data())
                                   : bmpEncodeRle8Row(c.row.data(), c.units, out.data());
        // The buffer has the worst-case size; cutting it to the returned length makes the
        // comparison cover the length as well as the bytes.
        out.resize(n);
        EXPECT_EQ(c.expected, out) << (c.fourBit ? "rle4 " : "rle8 ") << c.units;
    }
}

TEST(BmpRleEncode, LongRowsRoundTripThroughTheDecoders) {
    // The widths lie around small sizes and the 255 limit of a count byte, with longer rows that
    // need several codes.
    for (int32_t width : {1, 2, 3, 7, 255, 256, 509, 1000}) {
        // Rows are rounded up to a multiple of 4 bytes, so 509 becomes 512. The padding is filled,
        // coded and compared like pixels.
        const int32_t rowBytes8 = (width + 3) / 4 * 4;
        const auto rows8 = mixedRows(rowBytes8, 6, 256, uint32_t(width), false);
        Rows out8;
        ASSERT_EQ(kImageOk, decodeRle(bmpDecodeRle8From, encodeRows(bmpEncodeRle8Row, rows8, rowBytes8), rowBytes8,
                                      6, &out8));
        EXPECT_EQ(rows8, out8.rows) << "rle8 " << width;

        // Two pixels share a byte before the rounding to 4: width 509 needs 255 bytes and gets
        // 256, which are then coded as 512 pixels.
        const int32_t rowBytes4 = ((width + 1) / 2 + 3) / 4 * 4;
        const auto rows4 = mixedRows(rowBytes4, 6, 16, uint32_t(width) + 1, true);
        Rows out4;
        ASSERT_EQ(kImageOk, decodeRle(bmpDecodeRle4From, encodeRows(bmpEncodeRle4Row, rows4, rowBytes4 * 2),
                                      rowBytes4, 6, &out4));
        EXPECT_EQ(rows4, out4.rows) << "rle4 " << width;
    }
}

TEST(BmpRleDecode, RandomDataStaysInsideTheRow) {
    std::mt19937 rng(5);
    for (int round = 0; round < 400; ++round) {
        Bytes data(size_t(rng() % 300));
        // About a quarter of the bytes are forced to 0, 1 or 2, so escape codes turn up far more
        // often than in uniform noise. The data may also be empty.
        for (auto& b : data) b = uint8_t(rng() % 4 == 0 ? rng() % 3 : rng());
        const int32_t rowBytes = 4 * (1 + int32_t(rng() % 5)), rows = 1 + int32_t(rng() % 8);
        Rows a, b;
        // The results are ignored, as random data may be rejected or accepted. What must hold is
        // that no more rows arrive than were asked for, and keepRow checks their order.
        decodeRle(bmpDecodeRle8From, data, rowBytes, rows, &a);
        decodeRle(bmpDecodeRle4From, data, rowBytes, rows, &b);
        EXPECT_LE(a.rows.size(), size_t(rows));
        EXPECT_LE(b.rows.size(), size_t(rows));
    }
}

TEST(BmpDirectLayout, ChosenByBitsCompressionAndMasks) {
    struct Case {
        int totalBits;
        uint32_t compression;
        // Cases that list three masks leave the fourth, alpha, at 0.
        uint32_t masks[4];  // red, green, blue, alpha
        bool standard;
        int bitCount;
        BmpDirectLayout expected;
    };
    // Masks matching the stored byte order need no unpacking: 0xFF0000, 0xFF00, 0xFF stays as
    // stored, while the same widths shifted up by 8 bits go through the 32-bit masks. Fields of
    // 4-4-4 are widened to 3 bytes, or to 4 once an alpha mask is present. With compression 0 the
    // masks are ignored, even an alpha mask. The non-standard cases differ from their standard
    // partners by an extra 4 in the flags, as does 15 bits.
    const Case cases[] = {
        {24, 0, {0, 0, 0}, true, 24, {0x8, 3, kBmpDirectAsStored}},
        {24, 3, {1, 2, 3}, false, 12, {0xC, 3, kBmpDirectAsStored}},
        {32, 3, {0xFF000000, 0xFF0000, 0xFF00}, true, 32, {0x2000020, 4, kBmpDirectMasks32}},
        {32, 3, {0xFF0000, 0xFF00, 0xFF}, true, 32, {0x2000020, 4, kBmpDirectAsStored}},
        {32, 3, {0x3FF00000, 0xFFC00, 0x3FF}, true, 32, {0x20, 4, kBmpDirectMasks32}},
        {32, 0, {0, 0, 0}, true, 32, {0x2000020, 4, kBmpDirectAsStored}},
        {32, 0, {0, 0, 0}, false, 16, {0x2000024, 4, kBmpDirectAsStored}},
        {16, 3, {0x7C00, 0x3E0, 0x1F}, true, 16, {0x80, 2, kBmpDirectAsStored}},
        {16, 3, {0xF800, 0x7E0, 0x1F}, true, 16, {0x100, 2, kBmpDirectAsStored}},
        {15, 3, {0xF800, 0x7E0, 0x1F}, true, 15, {0x104, 2, kBmpDirectAsStored}},
        {16, 3, {0xF00, 0xF0, 0xF}, true, 16, {0x8, 3, kBmpDirectMasks16}},
        {16, 0, {0, 0, 0}, true, 16, {0x80, 2, kBmpDirectAsStored}},
        {16, 0, {0, 0, 0}, false, 8, {0x84, 2, kBmpDirectAsStored}},
        // An alpha mask anywhere, with fields (3) or alpha fields (6), gives B,G,R,A.
        {32, 3, {0xFF000000, 0xFF0000, 0xFF00, 0xFF}, true, 32, {0x2000020, 4, kBmpDirectMasksAlpha}},
        {32, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, true, 32, {0x2000020, 4, kBmpDirectMasksAlpha}},
        {16, 3, {0xF00, 0xF0, 0xF, 0xF000}, true, 16, {0x2000020, 4, kBmpDirectMasksAlpha}},
        {32, 0, {0, 0, 0, 0xFF000000}, true, 32, {0x2000020, 4, kBmpDirectAsStored}},
    };
    for (const Case& c : cases) {
        const BmpDirectLayout got = bmpChooseDirectLayout(c.totalBits, c.compression, c.masks, c.standard, c.bitCount);
        EXPECT_EQ(c.expected.layoutFlags, got.layoutFlags) << c.totalBits << " " << std::hex << c.masks[0];
        EXPECT_EQ(c.expected.bytesPerPixel, got.bytesPerPixel);
        EXPECT_EQ(c.expected.mode, got.mode);
    }
}

// Fields of every position and width, alpha among them: wide ones keep their
// top 8 bits, narrow ones are stretched over the full range.
TEST(BmpMasks, AlphaFieldsOfAnyPositionAndWidth) {
    struct Case {
        int bytes;
        uint32_t masks[4];
        uint32_t pixel;
        uint8_t bgra[4];
    };
    // In the 10-10-10-2 case the alpha bits are 01, one of three steps, so 1 * 255 / 3 gives 85. A
    // 4-bit field of 8 becomes 8 * 17 = 0x88.
    const Case cases[] = {
        {4, {0xFF000000, 0xFF0000, 0xFF00, 0xFF}, 0x11223344, {0x33, 0x22, 0x11, 0x44}},
        {4, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, 0x7FF003FFu, {0xFF, 0x00, 0xFF, 85}},  // 10-10-10-2
        {4, {0xFC000000, 0x3FFFE00, 0x1F0, 0xF}, 0xFFFFFFF8u, {0xFF, 0xFF, 0xFF, 0x88}},     // 6-17-5-4
        {2, {0xF00, 0xF0, 0xF, 0xF000}, 0x8F21, {0x11, 0x22, 0xFF, 0x88}},                 // 4-4-4-4
        {2, {0x7FC0, 0x30, 0xF, 0x8000}, 0x7FC0, {0, 0, 255, 0}},                          // 1-9-2-4
    };
    for (const Case& c : cases) {
        // The pixel is split by hand into little-endian bytes, so the test does not depend on the
        // host's byte order. Two-byte cases use just the first two.
        const uint8_t src[4] = {uint8_t(c.pixel), uint8_t(c.pixel >> 8), uint8_t(c.pixel >> 16),
                                uint8_t(c.pixel >> 24)};
        uint8_t out[4];
        bmpUnpackMasksAlpha(src, c.bytes, out, 1, c.masks);
        EXPECT_EQ(0, std::memcmp(out, c.bgra, 4)) << std::hex << c.pixel << ": " << int(out[0]) << " " << int(out[1])
                                                  << " " << int(out[2]) << " " << int(out[3]);
    }
}

TEST(BmpMasks, ThirtyTwoBitFieldsKeepTopBitsOrStretch) {
    struct Case {
        uint32_t masks[3];
        uint32_t pixel;
        uint8_t bgra[4];
    };
    // Wide fields lose their low bits: 0x200, 0x1FF and 4 shifted right by 2 give 0x80, 0x7F and
    // 1. Narrow fields are scaled and rounded: 0x49 in 3-3-2 holds 2, 2 and 1, giving 2 * 255 / 7
    // = 73 twice and 1 * 255 / 3 = 85. An empty mask yields 0, and the fourth byte is always 255.
    const Case cases[] = {
        {{0xFF000000, 0xFF0000, 0xFF00}, 0x11223344, {0x33, 0x22, 0x11, 255}},
        {{0x3FF00000, 0xFFC00, 0x3FF}, 0x3FF003FF, {0xFF, 0x00, 0xFF, 255}},  // 10-bit fields: top 8 bits
        {{0x3FF00000, 0xFFC00, 0x3FF}, (0x200u << 20) | (0x1FFu << 10) | 0x004, {0x01, 0x7F, 0x80, 255}},
        {{0xE0, 0x1C, 0x3}, 0xFF, {255, 255, 255, 255}},                       // 3-3-2 stretched
        {{0xE0, 0x1C, 0x3}, 0x49, {85, 73, 73, 255}},
        {{0, 0xFF00, 0xFFFFFFFF}, 0xABCD1234, {0xAB, 0x12, 0, 255}},
    };
    for (const Case& c : cases) {
        const uint8_t src[4] = {uint8_t(c.pixel), uint8_t(c.pixel >> 8), uint8_t(c.pixel >> 16),
                                uint8_t(c.pixel >> 24)};
        uint8_t out[4];
        bmpUnpackMasks32(src, out, 1, c.masks);
        EXPECT_EQ(0, std::memcmp(out, c.bgra, 4)) << std::hex << c.pixel << ": " << int(out[0]) << " "
                                                  << int(out[1]) << " " << int(out[2]);
    }
}

TEST(BmpMasks, SixteenBitFieldsScaleToFullRange) {
    const uint32_t rgb444[3] = {0xF00, 0xF0, 0xF};
    BmpMasks16 m;
    // The prepared masks are what the unpacking call reads, so there is no point going on if this
    // fails.
    ASSERT_TRUE(bmpPrepareMasks16(rgb444, &m));
    const uint8_t src[4] = {0x5F, 0x0A, 0x00, 0x0F};  // 0x0A5F, 0x0F00
    uint8_t out[6];
    bmpUnpackMasks16(src, out, 2, &m);
    // Output is blue, green, red: 0x0A5F holds 10, 5, 15 for red, green, blue, and multiplying by
    // 17 gives 170, 85, 255.
    EXPECT_EQ((Bytes{255, 85, 170, 0, 0, 255}), Bytes(out, out + 6));

    // A mask without bits in the pixel (rgb16-880 has no blue) leaves its channel 0.
    const uint32_t noLowBits[3] = {0xF0000, 0xF0, 0xF};
    ASSERT_TRUE(bmpPrepareMasks16(noLowBits, &m));
    bmpUnpackMasks16(src, out, 1, &m);
    // The third byte held 170 from the first call, so reading 0 here proves the channel is written
    // and not merely skipped.
    EXPECT_EQ((Bytes{255, 85, 0}), Bytes(out, out + 3));
}
