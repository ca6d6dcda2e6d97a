/*
 * Round-trips PackBits rows through a real file and checks that decoding stops exactly at the end
 * of a row. Each test puts a marker byte behind its coded rows: reading it back proves that the
 * decoder took neither too little nor too much.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/core/pixelrows.h"
#include "lib/core/stream.h"

namespace {

TEST(PackBitsStream, WriteThenReadLeavesStreamAfterTheRow) {
    const std::string path = std::string(BRIMSEL_BINARY_DIR) + "/packbits_stream.bin";
    const std::vector<uint8_t> row = {'A', 'B', 'C', 'C', 'C'};
    StreamSource src;
    streamSourceInit(&src, path.c_str());
    FileStream* out = streamOpen(&src, kStreamWriteBinary);
    ASSERT_NE(nullptr, out);
    int32_t n = 0;
    ASSERT_EQ(kImageOk, streamWritePackBits(out, row.data(), 5, &n));
    // The count is of coded bytes, not row bytes: a literal header with A and B takes three, a
    // repeat header with C two. That it equals the row length is chance.
    EXPECT_EQ(5, n);
    ASSERT_EQ(kImageOk, streamWritePackBits(out, row.data(), 1, nullptr));  // short row: header + byte
    streamPutc(0x5A, out);
    streamClose(out);

    FileStream* in = streamOpen(&src, kStreamReadBinary);
    ASSERT_NE(nullptr, in);
    std::vector<uint8_t> back(5), one(1);
    ASSERT_EQ(kImageOk, streamReadPackBits(in, back.data(), 5));
    EXPECT_EQ(row, back);
    EXPECT_EQ(5, streamTell(in));
    ASSERT_EQ(kImageOk, streamReadPackBits(in, one.data(), 1));
    EXPECT_EQ('A', one[0]);
    EXPECT_EQ(0x5A, streamGetc(in));
    // Past the end: the headers claim more than is there.
    EXPECT_EQ(kImageReadError, streamReadPackBits(in, back.data(), 5));
    streamClose(in);
    std::remove(path.c_str());
}

// Rows of other writers: no-op headers, and every byte a literal of its own.
TEST(PackBitsStream, ReadsLiteralOnlyRowsAndSkipsNoOps) {
    const std::string path = std::string(BRIMSEL_BINARY_DIR) + "/packbits_literals.bin";
    // Header 128 is the PackBits no-op: the decoder has to skip it without producing a byte.
    std::vector<uint8_t> row(1000), coded = {128};
    for (size_t i = 0; i < row.size(); ++i) {
        row[i] = uint8_t(i * 13);
        // Header 0 announces one literal byte, so the 1000-byte row takes 2000 coded bytes plus
        // the no-op. A reader must not assume that coded data is about as short as the row.
        coded.push_back(0);
        coded.push_back(row[i]);
    }
    coded.push_back(0x7E);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fwrite(coded.data(), 1, coded.size(), f);
    std::fclose(f);
    StreamSource src;
    streamSourceInit(&src, path.c_str());
    FileStream* in = streamOpen(&src, kStreamReadBinary);
    ASSERT_NE(nullptr, in);
    std::vector<uint8_t> back(row.size());
    EXPECT_EQ(kImageOk, streamReadPackBits(in, back.data(), int32_t(back.size())));
    EXPECT_EQ(row, back);
    EXPECT_EQ(0x7E, streamGetc(in));
    streamClose(in);
    std::remove(path.c_str());
}

}  // namespace
