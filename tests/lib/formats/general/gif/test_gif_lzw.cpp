// LZW coding of GIF image data, on memory buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "lib/formats/general/gif.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Pixels lie one byte each, row after row without padding, so row y starts at y * width. The
// product is taken in size_t so that it cannot overflow int32_t.
struct Image {
    int32_t width, height;
    Bytes pixels;
    const uint8_t* row(int32_t y) const { return pixels.data() + size_t(y) * width; }
};

// The sink's write callback. It returns the count it was given because the vector has taken all of
// it by then.
size_t appendToVector(void* user, const uint8_t* data, size_t count) {
    Bytes* out = static_cast<Bytes*>(user);
    out->insert(out->end(), data, data + count);
    return count;
}

const uint8_t* imageRow(void* user, int32_t row) { return static_cast<const Image*>(user)->row(row); }

Bytes encode(const Image& image, int minCodeSize, bool interlaced) {
    Bytes out;
    ByteSink sink{appendToVector, &out};
    // The encoder takes the width of the first codes, the decoder the minimum code size, hence the
    // + 1 here and none in decode. The const_cast only fits the image into the callback's void
    // pointer; imageRow casts back to const and never writes.
    EXPECT_EQ(kImageOk, gifLzwEncodeTo(imageRow, const_cast<Image*>(&image), &sink, minCodeSize + 1, image.width,
                                       image.height, interlaced));
    // The encoder's output ends with its last sub-block. With this zero length added the buffer is
    // a complete stream, which lets callers compare data.size() with the bytes consumed.
    out.push_back(0);  // terminator
    return out;
}

// Rows are stored by position, not by arrival, so an interlaced result compares directly with the
// source pixels; order keeps the arrival sequence.
struct Decoded {
    Bytes pixels;
    std::vector<int32_t> order;  // row positions in delivery order
};

// The callback is not told the row length, so user carries the width beside the result. A row
// outside the image would write outside d->pixels, which must already have its full size.
ImageResult collectRow(void* user, int32_t row, const uint8_t* pixels) {
    auto* pair = static_cast<std::pair<Decoded*, int32_t>*>(user);
    Decoded* d = pair->first;
    d->order.push_back(row);
    std::memcpy(d->pixels.data() + size_t(row) * pair->second, pixels, size_t(pair->second));
    return kImageOk;
}

// Passing this as expected makes decode skip its result check, so no test can ask for
// kImageStopInfo itself.
constexpr ImageResult kAnyResult = kImageStopInfo;

// Decodes data (after the code size byte) and checks the result (a cut or
// corrupt stream gives kImageReadError); fill marks rows never delivered.
Decoded decode(const Bytes& data, int minCodeSize, int32_t width, int32_t height, bool interlaced,
               size_t* consumed = nullptr, uint8_t fill = 0xEE, ImageResult expected = kImageOk) {
    Decoded d;
    d.pixels.assign(size_t(width) * height, fill);
    // Exactly one row long, so a write past the width leaves the allocation. The 0xCC filling
    // differs from the default fill, which tells pixels the decoder left unset from rows it never
    // delivered.
    Bytes row(size_t(width), 0xCC);
    std::pair<Decoded*, int32_t> user{&d, width};
    MemoryReader reader;
    ByteSource source = byteSourceFromMemory(&reader, data.data(), data.size());
    const ImageResult r =
        gifLzwDecodeFrom(&source, minCodeSize, row.data(), interlaced, collectRow, &user, width, height);
    if (expected != kAnyResult) {
        EXPECT_EQ(expected, r);
    }
    // The reader's position after decoding shows where the next part of a file would be read from.
    if (consumed) *consumed = reader.position;
    return d;
}

// Packs codes (value, bit width) least significant bit first into sub-blocks.
Bytes packCodes(const std::vector<std::pair<int, int>>& codes) {
    Bytes bytes;
    uint32_t acc = 0;
    int n = 0;
    for (auto [code, bits] : codes) {
        // Fewer than 8 bits wait here before each code, so even a 12-bit code fits. Codes 4, 1, 6,
        // 2, 5 of 3 bits give bytes 0x8C, 0x55, and with the framing the stream 02 8C 55 00.
        acc |= uint32_t(code) << n;
        n += bits;
        while (n >= 8) {
            bytes.push_back(uint8_t(acc));
            acc >>= 8;
            n -= 8;
        }
    }
    // Bits left over go into a last byte whose upper bits are zero.
    if (n) bytes.push_back(uint8_t(acc));
    Bytes blocks;
    // A length is a single byte, so 255 data bytes is the most one sub-block can hold.
    for (size_t i = 0; i < bytes.size(); i += 255) {
        const size_t len = std::min<size_t>(255, bytes.size() - i);
        blocks.push_back(uint8_t(len));
        blocks.insert(blocks.end(), bytes.begin() + long(i), bytes.begin() + long(i + len));
    }
    blocks.push_back(0);
    return blocks;
}

struct ClearCount {
    int count = 0;
    int sizeAfterSecond = 0;  // width of the first code after the second clear code
};

// Walks the codes of encoded data as a decoder sizes them.
ClearCount countClears(const Bytes& data, int minCodeSize) {
    Bytes stream;
    // Drops the length bytes and joins the sub-blocks, since a code may straddle two of them. A
    // zero length ends the walk.
    for (size_t pos = 0; pos < data.size() && data[pos] != 0; pos += 1 + data[pos])
        stream.insert(stream.end(), data.begin() + long(pos + 1), data.begin() + long(pos + 1 + data[pos]));
    const int clear = 1 << minCodeSize;
    // The two codes above the literals are clear and end, so the first free entry is clear + 2.
    int codeSize = minCodeSize + 1, nextFree = clear + 2;
    bool afterClear = false;
    ClearCount result;
    for (size_t bit = 0; bit + size_t(codeSize) <= stream.size() * 8;) {
        const int width = codeSize;
        int code = 0;
        for (int i = 0; i < codeSize; ++i, ++bit) code |= ((stream[bit >> 3] >> (bit & 7)) & 1) << i;
        if (code == clear + 1) break;
        if (code == clear) {
            ++result.count;
            codeSize = minCodeSize + 1;
            nextFree = clear + 2;
            afterClear = true;
            continue;
        }
        // The first code after a clear has no previous string to extend, so it adds no entry and
        // nextFree must stay put.
        if (afterClear) {
            if (result.count == 2 && result.sizeAfterSecond == 0) result.sizeAfterSecond = width;
            afterClear = false;
            continue;
        }
        // The width grows as soon as the next free code no longer fits. With minimum size 2,
        // nextFree starts at 6; the second and third codes after a clear raise it to 7 and 8, so
        // the fourth is read with 4 bits. Width stops at 12 and the table at 4096.
        if (nextFree < 4096 && ++nextFree == (1 << codeSize) && codeSize < 12) ++codeSize;
    }
    return result;
}

// Values stay below 1 << bits, so they are valid literals for a code size of at least bits. A
// given seed yields the same image on each run.
Image patterned(int32_t w, int32_t h, int bits, int kind, uint32_t seed) {
    Image im{w, h, Bytes(size_t(w) * h)};
    std::mt19937 rng(seed);
    const int colours = 1 << bits;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t v;
            switch (kind) {
            case 0: v = uint8_t(rng() % colours); break;                  // noise
            case 1: v = uint8_t(colours - 1); break;                       // one colour
            case 2: v = uint8_t(((x / 3) + (y / 5)) % colours); break;     // bands
            default: v = uint8_t((rng() % 7 == 0 ? rng() : x) % colours);  // mostly ramps
            }
            im.pixels[size_t(y) * w + x] = v;
        }
    return im;
}

}  // namespace

// The passes start at rows 0, 4, 2 and 1 with steps 8, 8, 4 and 2: {0, 8}, {4}, {2, 6}, then the
// odd rows.
TEST(GifInterlace, RowsOfHeightTenArriveInPassOrder) {
    std::vector<int32_t> rows;
    for (int32_t m = 0; m < 10; ++m) rows.push_back(gifInterlacedRow(m, 10));
    EXPECT_EQ((std::vector<int32_t>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}), rows);
}

TEST(GifInterlace, EveryHeightVisitsEachRowOnceInPassOrder) {
    // Small heights leave passes empty, which must be skipped: height 3 gives 0, 2, 1.
    for (int32_t h = 1; h <= 70; ++h) {
        std::vector<int32_t> expected;
        for (int32_t y = 0; y < h; y += 8) expected.push_back(y);
        for (int32_t y = 4; y < h; y += 8) expected.push_back(y);
        for (int32_t y = 2; y < h; y += 4) expected.push_back(y);
        for (int32_t y = 1; y < h; y += 2) expected.push_back(y);
        std::vector<int32_t> got;
        for (int32_t m = 0; m < h; ++m) got.push_back(gifInterlacedRow(m, h));
        EXPECT_EQ(expected, got) << "height " << h;
    }
}

TEST(GifLzw, EncodeThenDecodeGivesThePixelsBack) {
    struct Case {
        int32_t w, h;
        int bits;
        int kind;
        bool interlaced;
    };
    const Case cases[] = {
        {1, 1, 1, 0, false},    {7, 3, 1, 0, false},   {64, 64, 8, 0, false}, {200, 150, 8, 0, true},
        {300, 300, 8, 1, false}, {97, 41, 4, 2, true}, {128, 77, 2, 3, false}, {513, 9, 6, 0, true},
        {1000, 40, 3, 3, true}, {13, 1, 8, 2, false},
    };
    for (const Case& c : cases) {
        const Image im = patterned(c.w, c.h, c.bits, c.kind, uint32_t(c.w * 31 + c.h));
        // GIF uses a minimum code size of 2 even for one-bit pixels.
        const int minCode = c.bits < 2 ? 2 : c.bits;
        const Bytes data = encode(im, minCode, c.interlaced);
        size_t consumed = 0;
        const Decoded d = decode(data, minCode, c.w, c.h, c.interlaced, &consumed);
        EXPECT_EQ(im.pixels, d.pixels) << c.w << "x" << c.h << " bits " << c.bits << " kind " << c.kind;
        EXPECT_EQ(data.size(), consumed);
        // Must stop the test on a mismatch, as order[1] is read below.
        ASSERT_EQ(size_t(c.h), d.order.size());
        if (c.interlaced && c.h > 1) {
            EXPECT_EQ(gifInterlacedRow(1, c.h), d.order[1]);
        }
    }
}

TEST(GifLzw, EncoderWrites254ByteSubBlocksAndClearsAFullTable) {
    // Noise fills the 4096-entry table many times over.
    const Image im = patterned(256, 256, 8, 0, 7);
    const Bytes data = encode(im, 8, false);
    std::vector<int> lengths;
    size_t pos = 0;
    for (; pos < data.size() && data[pos] != 0; pos += 1 + data[pos]) lengths.push_back(data[pos]);
    ASSERT_GT(lengths.size(), 2u);
    for (size_t i = 0; i + 1 < lengths.size(); ++i) ASSERT_EQ(254, lengths[i]);
    EXPECT_LE(lengths.back(), 254);
    // The walk stopped at the first zero length, which has to be the terminator added by encode.
    EXPECT_EQ(data.size() - 1, pos);

    const ClearCount clears = countClears(data, 8);
    EXPECT_GE(clears.count, 2);
    // countClears goes back to minCodeSize + 1 on a clear, so 9 also says that a data code follows
    // the second one. The decode below confirms that both sides agree on the widths.
    EXPECT_EQ(9, clears.sizeAfterSecond);
    EXPECT_EQ(im.pixels, decode(data, 8, 256, 256, false).pixels);
}

TEST(GifLzw, LongRunOfOneColourCrossesTheCodeLimit) {
    // Strings lengthen by one pixel per code: the 4090 codes of a table hold
    // about 8.4 million pixels.
    const Image im = patterned(3000, 3000, 1, 1, 0);
    const Bytes data = encode(im, 2, false);
    const ClearCount clears = countClears(data, 2);
    // 1 + 2 + ... + 4090 is 8,366,095, less than the 9,000,000 pixels here, so one table cannot
    // hold the run.
    EXPECT_GE(clears.count, 2);
    EXPECT_EQ(3, clears.sizeAfterSecond);
    EXPECT_EQ(im.pixels, decode(data, 2, 3000, 3000, false).pixels);
}

TEST(GifLzw, CodeEqualToNextFreeRepeatsThePreviousStringAndItsFirstPixel) {
    // min size 2: clear 4, end 5, first free 6.
    const Bytes data = packCodes({{4, 3}, {1, 3}, {6, 3}, {2, 3}, {5, 3}});
    // Code 6 arrives while entry 6 is still being made: the previous string {1} plus its own first
    // pixel gives {1, 1}. With the literals 1 and 2 around it the row is 1, 1, 1, 2.
    const Decoded d = decode(data, 2, 4, 1, false);
    EXPECT_EQ((Bytes{1, 1, 1, 2}), d.pixels);
}

TEST(GifLzw, FirstCodeAfterClearAtOrAboveFirstFreeCountsAsZero) {
    const Bytes data = packCodes({{4, 3}, {7, 3}, {3, 3}, {5, 3}});
    // Code 7 names no entry yet and there is no previous string to build one from. It yields pixel
    // 0, and decoding goes on with 3.
    EXPECT_EQ((Bytes{0, 3}), decode(data, 2, 2, 1, false).pixels);
}

TEST(GifLzw, StreamWithoutLeadingClearKeepsItsFirstLiteral) {
    // Literal 2 has to serve as the previous string for 3, which makes entry 6 = {2, 3}; code 6
    // then repeats both pixels.
    const Bytes data = packCodes({{2, 3}, {3, 3}, {6, 3}, {5, 3}});
    EXPECT_EQ((Bytes{2, 3, 2, 3}), decode(data, 2, 4, 1, false).pixels);
}

TEST(GifLzw, CutDataKeepsDecodedRowsAndZeroesTheRestOfABegunRow) {
    const Image im = patterned(50, 40, 8, 0, 3);
    Bytes data = encode(im, 8, false);
    data.resize(data.size() / 2);  // no terminator, cut inside a sub-block
    const Decoded d = decode(data, 8, 50, 40, false, nullptr, 0xEE, kImageReadError);
    ASSERT_GT(d.order.size(), 1u);
    ASSERT_LT(d.order.size(), 40u);
    // The last row delivered is the one the cut fell into; those before it are complete.
    const size_t full = d.order.size() - 1;
    EXPECT_TRUE(std::equal(im.pixels.begin(), im.pixels.begin() + long(full * 50), d.pixels.begin()));
    const uint8_t* partial = d.pixels.data() + full * 50;
    int x = 0;
    while (x < 50 && partial[x] == im.pixels[full * 50 + x]) ++x;
    ASSERT_GT(x, 0);
    // From the first differing pixel on, the row must be zero, not stale bytes of the row before,
    // which used the same buffer.
    for (int i = x; i < 50; ++i) EXPECT_EQ(0, partial[i]) << i;
    EXPECT_EQ(0xEE, d.pixels.back());  // never delivered
}

TEST(GifLzw, InterlacedCutDeliversAtPassPositions) {
    const Image im = patterned(16, 10, 4, 2, 1);
    const Bytes full = encode(im, 4, true);
    Bytes data(full.begin(), full.begin() + 12);
    const Decoded d = decode(data, 4, 16, 10, true, nullptr, 0xEE, kImageReadError);
    // The row completed with zeros at the cut must land at its pass position too.
    for (size_t i = 0; i < d.order.size(); ++i) EXPECT_EQ(gifInterlacedRow(int32_t(i), 10), d.order[i]);
}

TEST(GifLzw, CorruptCodeStopsAndTheSourceEndsAfterTheTerminator) {
    // Code 7 while the next free code is 6, then two further sub-blocks.
    Bytes data = packCodes({{4, 3}, {1, 3}, {7, 3}, {1, 3}});
    // Removes the terminator so that the sub-blocks added next belong to the same stream.
    data.pop_back();
    data.insert(data.end(), {2, 0xAB, 0xCD, 1, 0x11, 0, 0x3B});
    size_t consumed = 0;
    const Decoded d = decode(data, 2, 3, 1, false, &consumed, 0xEE, kImageReadError);
    EXPECT_EQ((Bytes{1, 0, 0}), d.pixels);
    // After the bad code the decoder still has to skip the remaining sub-blocks and the zero
    // length, so that a caller can go on with the next block.
    EXPECT_EQ(data.size() - 1, consumed);  // left at the trailer byte
}

TEST(GifLzw, SinkFailureIsReturned) {
    const Image im = patterned(8, 8, 2, 2, 1);
    const Bytes data = encode(im, 2, false);
    Bytes row(8);
    MemoryReader reader;
    ByteSource source = byteSourceFromMemory(&reader, data.data(), data.size());
    int calls = 0;
    auto cancel = [](void* user, int32_t, const uint8_t*) -> ImageResult {
        // The third row is refused. The count staying at 3 of 8 rows shows that no delivery
        // follows a failure.
        return ++*static_cast<int*>(user) == 3 ? kImageCancelled : kImageOk;
    };
    EXPECT_EQ(kImageCancelled, gifLzwDecodeFrom(&source, 2, row.data(), 0, cancel, &calls, 8, 8));
    EXPECT_EQ(3, calls);
}

TEST(GifLzw, RandomDataNeverWritesPastTheRow) {
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        Bytes data(size_t(rng() % 600));
        for (auto& b : data) b = uint8_t(rng());
        const int minCode = 1 + int(rng() % 11);
        const int32_t w = 1 + int32_t(rng() % 40), h = 1 + int32_t(rng() % 40);
        // Nothing is asserted here: a write outside the row or the image would show as a memory
        // error. The data may be empty, and minimum sizes run from 1 to 11.
        decode(data, minCode, w, h, rng() & 1, nullptr, 0xEE, kAnyResult);
    }
}
