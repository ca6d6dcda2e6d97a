// The TIFF codecs on their own: LZW, PackBits, CCITT, Deflate, SGILog,
// ThunderScan and the row transforms.
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/core/pixelrows.h"
#include "lib/core/stream.h"
#include "lib/formats/common/bits.h"
#include "lib/formats/tiff/tiff_codecs.h"
#include "lib/formats/tiff/tiff_fax.h"
#include "tiff_test_util.h"

using namespace tifftest;

namespace {

struct DirHolder {
    TiffDirectory d{};
    DirHolder() { tiffDirectoryDefaults(&d); }
    ~DirHolder() { tiffDirectoryRelease(&d); }
};

// A small TIFF LZW encoder: codes most significant bit first, widths growing
// one code early; the early form packs least significant bit first and grows
// one code later. It never emits Clear after the first, so once the table is
// full the data goes on at 12 bits.
std::vector<uint8_t> lzwEncode(const std::vector<uint8_t>& data, bool old) {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int bits = 0;
    int width = 9;
    auto emit = [&](int code) {
        if (old) {
            acc |= uint64_t(code) << bits;
            bits += width;
            while (bits >= 8) {
                out.push_back(uint8_t(acc & 0xFF));
                acc >>= 8;
                bits -= 8;
            }
        } else {
            acc = (acc << width) | uint64_t(code);
            bits += width;
            while (bits >= 8) {
                out.push_back(uint8_t(acc >> (bits - 8)));
                bits -= 8;
            }
        }
    };
    // dictionary: (prefix code, byte) -> code
    std::vector<int> dict(4096 * 256, -1);
    int next = 258;
    emit(256);
    int w = -1;
    for (uint8_t c : data) {
        if (w < 0) {
            w = c;
            continue;
        }
        const int k = dict[size_t(w) * 256 + c];
        if (k >= 0) {
            w = k;
            continue;
        }
        emit(w);
        if (next <= 4095) {
            dict[size_t(w) * 256 + c] = next++;
            if (width < 12 && (old ? next > (1 << width) : next > (1 << width) - 1)) ++width;
        }
        w = c;
    }
    if (w >= 0) emit(w);
    emit(257);
    if (bits > 0) out.push_back(old ? uint8_t(acc & 0xFF) : uint8_t(acc << (8 - bits)));
    return out;
}

std::vector<uint8_t> sampleData(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t s = 7;
    for (size_t i = 0; i < n; ++i) {
        s = s * 1664525u + 1013904223u;
        // Mostly repetitive with some noise, so strings grow long.
        v[i] = uint8_t((i / 13) % 7 * 30 + (((s >> 24) & 15) == 0 ? (s >> 8) & 255 : 0));
    }
    return v;
}

// Nine-bit codes packed in either form, the last byte padded with zeros.
std::vector<uint8_t> packNineBitCodes(const std::vector<int>& codes, bool old) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (int c : codes) {
        acc = old ? acc | uint32_t(c) << bits : (acc << 9) | uint32_t(c);
        bits += 9;
        for (; bits >= 8; bits -= 8) {
            out.push_back(old ? uint8_t(acc) : uint8_t(acc >> (bits - 8)));
            if (old) acc >>= 8;
        }
    }
    if (bits) out.push_back(old ? uint8_t(acc) : uint8_t(acc << (8 - bits)));
    return out;
}

}  // namespace

TEST(TiffLzw, HandMadeCodes) {
    // Clear, 65, 258, End: code 258 is defined by the code that uses it.
    const std::vector<uint8_t> in = packNineBitCodes({256, 65, 258, 257}, false);
    DirHolder h;
    ASSERT_EQ(tiffLzwInit(&h.d), kImageOk);
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(tiffLzwDecode(&h.d, in.data(), in.size(), out, 3), kImageOk);
    EXPECT_EQ(out[0], 65);
    EXPECT_EQ(out[1], 65);
    EXPECT_EQ(out[2], 65);
    EXPECT_EQ(out[3], 0xEE);

    const uint8_t noClear[] = {0x20, 0x80, 0x00};  // first code 65
    EXPECT_EQ(tiffLzwDecode(&h.d, noClear, sizeof noClear, out, 8), kImageTryNext);
}

TEST(TiffLzw, RoundTripsBothFormsPastAFullTable) {
    // 300 kB of data fills the 4096 codes long before the end; no Clear follows.
    const std::vector<uint8_t> data = sampleData(300000);
    for (bool old : {false, true}) {
        SCOPED_TRACE(old ? "early form" : "standard form");
        const std::vector<uint8_t> coded = lzwEncode(data, old);
        DirHolder h;
        ASSERT_EQ(tiffLzwInit(&h.d), kImageOk);
        std::vector<uint8_t> out(data.size(), 0);
        const ImageResult r = old ? tiffLzwDecodeOld(&h.d, coded.data(), coded.size(), out.data(), out.size())
                                  : tiffLzwDecode(&h.d, coded.data(), coded.size(), out.data(), out.size());
        EXPECT_EQ(r, kImageOk);
        EXPECT_TRUE(out == data);
        if (old) {
            EXPECT_EQ(coded[0], 0x00);
        }
    }
}

// Codes that end before the strip is full fail it, in both forms: an early
// End code, data that runs out (cut inside a code or between codes), and a
// code past the next free entry. The bytes decoded before stay.
TEST(TiffLzw, CodesEndingBeforeTheStripIsFullFail) {
    const std::vector<uint8_t> data = sampleData(6000);
    for (bool old : {false, true}) {
        SCOPED_TRACE(old ? "early form" : "standard form");
        const std::vector<uint8_t> half = lzwEncode(std::vector<uint8_t>(data.begin(), data.begin() + 3000), old);
        const std::vector<uint8_t> whole = lzwEncode(data, old);
        const struct {
            const char* name;
            std::vector<uint8_t> in;
            std::vector<uint8_t> first;  // what must come out first
        } cases[] = {
            {"End code early", half, std::vector<uint8_t>(data.begin(), data.begin() + 3000)},
            {"data cut", std::vector<uint8_t>(whole.begin(), whole.begin() + long(whole.size() / 2)),
             std::vector<uint8_t>(data.begin(), data.begin() + 1000)},
            {"cut inside the Clear code", std::vector<uint8_t>(whole.begin(), whole.begin() + 1), {}},
            // 300 while 258 is the next free entry (the early form takes it
            // as 258, then runs out).
            {"undefined code", packNineBitCodes({256, 65, 300}, old), {65}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            DirHolder h;
            ASSERT_EQ(tiffLzwInit(&h.d), kImageOk);
            std::vector<uint8_t> out(data.size(), 0xEE);
            const ImageResult r = old ? tiffLzwDecodeOld(&h.d, c.in.data(), c.in.size(), out.data(), out.size())
                                      : tiffLzwDecode(&h.d, c.in.data(), c.in.size(), out.data(), out.size());
            EXPECT_EQ(r, kImageReadError);
            EXPECT_TRUE(std::equal(c.first.begin(), c.first.end(), out.begin()));
        }
        // The same coding into exactly its own length is whole.
        DirHolder h;
        ASSERT_EQ(tiffLzwInit(&h.d), kImageOk);
        std::vector<uint8_t> out(3000);
        EXPECT_EQ(old ? tiffLzwDecodeOld(&h.d, half.data(), half.size(), out.data(), out.size())
                      : tiffLzwDecode(&h.d, half.data(), half.size(), out.data(), out.size()),
                  kImageOk);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
    }
}

TEST(TiffLzw, GarbageNeverOverruns) {
    DirHolder h;
    ASSERT_EQ(tiffLzwInit(&h.d), kImageOk);
    std::vector<uint8_t> coded = lzwEncode(sampleData(20000), false);
    uint32_t s = 99;
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> bad = coded;
        for (int k = 0; k < 8; ++k) {
            s = s * 1664525u + 1013904223u;
            bad[(s >> 8) % bad.size()] ^= uint8_t(1u << ((s >> 4) & 7));
        }
        std::vector<uint8_t> out(5000);
        tiffLzwDecode(&h.d, bad.data(), bad.size(), out.data(), out.size());
        tiffLzwDecodeOld(&h.d, bad.data(), bad.size(), out.data(), out.size());
    }
}

TEST(TiffPackBits, Cases) {
    struct Case {
        std::vector<uint8_t> in;
        int32_t length;
        ImageResult result;
        std::vector<uint8_t> out;
        int32_t consumed;
    };
    const Case cases[] = {
        {{128, 255, 7, 0, 9}, 3, kImageOk, {7, 7, 9}, 5},        // no-op, repeat twice, copy one
        {{2, 1, 2, 3, 0xFE, 5}, 6, kImageOk, {1, 2, 3, 5, 5, 5}, 6},
        {{4, 1, 2, 3, 4, 5, 0, 6}, 3, kImageOk, {1, 2, 3}, 6},   // the surplus of a literal is consumed
        {{0xF0, 8}, 4, kImageOk, {8, 8, 8, 8}, 2},               // a run cut at the end
        {{3, 1, 2}, 4, kImageReadError, {1, 2}, 3},              // literal cut short
        {{0xFD}, 2, kImageReadError, {}, 1},                      // run without its byte
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(size_t(c.length), 0);
        int32_t used = 0;
        EXPECT_EQ(packBitsDecode(c.in.data(), int32_t(c.in.size()), out.data(), c.length, &used), c.result);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + long(c.out.size())), c.out);
        EXPECT_EQ(used, c.consumed);
    }
    // Fill order 2: the caller reverses the coded bytes and gets the same output.
    std::vector<uint8_t> coded = {0xFD, 0x5A, 1, 0x12, 0x34};
    std::vector<uint8_t> reversed = coded;
    reverseBitsInBytes(reversed.data(), reversed.size());
    reverseBitsInBytes(reversed.data(), reversed.size());
    EXPECT_EQ(reversed, coded);
    EXPECT_EQ(kBitReverse[0x01], 0x80);
    EXPECT_EQ(kBitReverse[0x12], 0x48);
}

// ---- CCITT

namespace {

struct BitWriter {
    std::vector<uint8_t> bytes;
    int n = 0;
    void put(const char* bits) {
        for (const char* p = bits; *p; ++p) {
            if (n % 8 == 0) bytes.push_back(0);
            if (*p == '1') bytes.back() |= uint8_t(0x80 >> (n % 8));
            ++n;
        }
    }
    void align() { n = (n + 7) / 8 * 8; }
};

struct Collect {
    std::vector<std::vector<uint8_t>> rows;
    const uint8_t* buffer;
    int32_t rowBytes;
    static ImageResult put(void* user, int32_t) {
        Collect* c = static_cast<Collect*>(user);
        c->rows.emplace_back(c->buffer, c->buffer + c->rowBytes);
        return kImageOk;
    }
};

struct Fax {
    DirHolder h;
    std::vector<uint8_t> row;
    Collect collect;
    TiffRowSink sink;
    Fax(int width, int compression, uint32_t t4, int fillOrder = 1) {
        h.d.rowPixels = width;
        h.d.rowBytes = (width + 7) / 8;
        h.d.compression = uint16_t(compression);
        h.d.t4Options = t4;
        h.d.fillOrder = int16_t(fillOrder);
        EXPECT_EQ(ccittSetupState(&h.d), kImageOk);
        row.assign(size_t(h.d.rowBytes) * 4096, 0x55);
        collect.buffer = row.data();
        collect.rowBytes = h.d.rowBytes;
        sink = TiffRowSink{Collect::put, &collect};
    }
    ImageResult decode(CcittCoding coding, const std::vector<uint8_t>& data, int rows) {
        ccittStartDecode(&h.d);
        uint8_t* in = ccittInputArea(&h.d, data.size());
        std::memcpy(in, data.data(), data.size());
        return ccittDecodeRows(&h.d, coding, row.data(), int64_t(rows) * h.d.rowBytes, &sink, 0);
    }
};

}  // namespace

TEST(TiffCcitt, HandMadeRows) {
    struct Case {
        const char* name;
        CcittCoding coding;
        int compression;
        uint32_t t4;
        std::vector<const char*> bits;  // "|" aligns to a byte
        int rows;
        ImageResult result;
        std::vector<uint8_t> expect;  // one byte per row, width 8
    };
    const char* eol = "000000000001";
    const Case cases[] = {
        // white 2, black 3, white 3; the padding after each row is skipped
        {"MH rows start on a byte", kCcittMH, 2, 0, {"0111", "10", "1000", "|", "10011", "|"}, 2, kImageOk,
         {0xC7, 0xFF}},
        // an EOL ends the first row early: padded white, the next row needs no search
        {"G3 EOL inside a row", kCcittG3OneD, 3, 0, {eol, "0111", "10", eol, "0111", "10", "1000"}, 2, kImageOk,
         {0xC7, 0xC7}},
        {"G3 fill bits before EOL", kCcittG3OneD, 3, 0, {"0000000", eol, "10011", "000", eol, "0111", "10", "1000"},
         2, kImageOk, {0xFF, 0xC7}},
        // horizontal mode, then V0 on the all-white reference; then V0 twice
        // and V0 to the end against the first row
        {"G4 rows", kCcittG4, 4, 0, {"001", "0111", "10", "1", "1", "1", "1"}, 2, kImageOk, {0xC7, 0xC7}},
        // five white rows, the row above, then a row cut after its first change
        // at the exact end of the data: completed with white
        {"G4 cut in a row", kCcittG4, 4, 0, {"11111", "001", "0111", "10", "1", "1"}, 8, kImageReadError,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC7, 0xFF}},
        {"G3 2D tag bits", kCcittG3TwoD, 3, 1, {eol, "1", "0111", "10", "1000", eol, "0", "1", "1", "1"}, 2,
         kImageOk, {0xC7, 0xC7}},
        // a row adding up to more than the width is clipped; less is white
        {"run past the width", kCcittMH, 2, 0, {"0111", "00011", "|", "10011", "|"}, 2, kImageOk, {0xC0, 0xFF}},
        {"G3 data ends", kCcittG3OneD, 3, 0, {eol, "10011"}, 3, kImageOk, {0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        for (const char* b : c.bits) {
            if (b[0] == '|')
                w.align();
            else
                w.put(b);
        }
        Fax f(8, c.compression, c.t4);
        EXPECT_EQ(f.decode(c.coding, w.bytes, c.rows), c.result);
        ASSERT_EQ(f.collect.rows.size(), c.expect.size());
        for (size_t i = 0; i < c.expect.size(); ++i) EXPECT_EQ(f.collect.rows[i][0], c.expect[i]) << "row " << i;
    }
}

TEST(TiffCcitt, OneRowPerCallWithoutDelivery) {
    BitWriter w;
    const char* eol = "000000000001";
    // 64 bits exactly, so the data ends inside the third row
    for (const char* b : {eol, "0111", "10", "1000", eol, "10011", "0000000", eol, "0111", "10"}) w.put(b);
    ASSERT_EQ(w.n, 64);
    Fax f(8, 3, 0);
    ccittStartDecode(&f.h.d);
    uint8_t* in = ccittInputArea(&f.h.d, w.bytes.size());
    std::memcpy(in, w.bytes.data(), w.bytes.size());
    uint8_t row[1];
    EXPECT_EQ(ccittDecodeRows(&f.h.d, kCcittG3OneD, row, 1, nullptr, 0), kImageOk);
    EXPECT_EQ(row[0], 0xC7);
    EXPECT_EQ(ccittDecodeRows(&f.h.d, kCcittG3OneD, row, 1, nullptr, 0), kImageOk);
    EXPECT_EQ(row[0], 0xFF);
    EXPECT_EQ(ccittDecodeRows(&f.h.d, kCcittG3OneD, row, 1, nullptr, 0), kImageReadError);
    EXPECT_EQ(row[0], 0xC7);  // the partial row, completed with white
}

// Group 3 data from pbmtog3 decodes to the PBM it came from, in either fill order.
TEST(TiffCcitt, MatchesPbmtog3) {
    if (!haveTool("pbmtog3")) GTEST_SKIP() << "pbmtog3 missing";
    TempDir tmp;
    const int w = 1728, h = 120;
    std::vector<uint8_t> rows;
    writeFile(tmp.file("a.pbm"), makePbm(w, h, &rows));
    ASSERT_EQ(runTool({"pbmtog3", tmp.file("a.pbm")}, tmp.file("a.g3")), 0);
    const std::vector<uint8_t> g3 = readFile(tmp.file("a.g3"));
    ASSERT_FALSE(g3.empty());
    for (int fillOrder : {1, 2}) {
        std::vector<uint8_t> data = g3;
        if (fillOrder == 2) reverseBitsInBytes(data.data(), data.size());
        Fax f(w, 3, 0, fillOrder);
        EXPECT_EQ(f.decode(kCcittG3OneD, data, h), kImageOk);
        ASSERT_EQ(f.collect.rows.size(), size_t(h));
        int bad = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w / 8; ++x)
                if (uint8_t(~f.collect.rows[y][x]) != rows[size_t(y) * (w / 8) + x]) ++bad;
        EXPECT_EQ(bad, 0) << "fill order " << fillOrder;
    }
}

// A fax reader's way: a zeroed directory, one row per call from the stream.
TEST(TiffCcitt, FaxReaderRowsFromAStream) {
    if (!haveTool("pbmtog3")) GTEST_SKIP() << "pbmtog3 missing";
    TempDir tmp;
    const int w = 1728, h = 40;
    std::vector<uint8_t> rows;
    writeFile(tmp.file("a.pbm"), makePbm(w, h, &rows));
    ASSERT_EQ(runTool({"pbmtog3", tmp.file("a.pbm")}, tmp.file("a.g3")), 0);
    const std::string path = tmp.file("a.g3");  // the source borrows it
    StreamSource src;
    streamSourceInit(&src, path.c_str());
    FileStream* s = streamOpen(&src, kStreamReadBinary);
    ASSERT_NE(s, nullptr);
    TiffDirectory dir;
    std::memset(&dir, 0, sizeof dir);
    dir.rowPixels = w;
    dir.rowBytes = w / 8;
    dir.compression = 3;
    ASSERT_EQ(ccittSetupState(&dir), kImageOk);
    ccittStartDecode(&dir);
    std::vector<uint8_t> row(w / 8);
    int bad = 0;
    for (int y = 0; y < h; ++y) {
        ASSERT_EQ(ccittDecodeG3OneD(s, row.data(), w / 8, -1, &dir, nullptr, 0), kImageOk) << y;
        for (int x = 0; x < w / 8; ++x) bad += uint8_t(~row[x]) != rows[size_t(y) * (w / 8) + x];
    }
    EXPECT_EQ(bad, 0);
    // pbmtog3 ends the page with EOL codes: the rows after it are white and the data ends.
    ImageResult r = kImageOk;
    for (int k = 0; k < 10 && r == kImageOk; ++k) r = ccittDecodeG3OneD(s, row.data(), w / 8, -1, &dir, nullptr, 0);
    EXPECT_EQ(r, kImageReadError);
    ccittFreeState(&dir);
    streamClose(s);
}

TEST(TiffCcitt, GarbageNeverOverruns) {
    uint32_t s = 5;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> data(200 + round);
        for (uint8_t& b : data) {
            s = s * 1664525u + 1013904223u;
            b = uint8_t(s >> 24);
            if ((s & 0x300) == 0) b = 0;
        }
        const CcittCoding coding = CcittCoding(round % 4);
        Fax f(13 + round % 50, coding == kCcittG4 ? 4 : (coding == kCcittMH ? 2 : 3),
              coding == kCcittG3TwoD ? 1 : 0);
        f.decode(coding, data, 40);
        EXPECT_LE(f.collect.rows.size(), 40u);
    }
}

// ---- Deflate, SGILog, ThunderScan

TEST(TiffDeflate, SkipsADamagedBlockToTheNextSyncPoint) {
    std::vector<uint8_t> part1(4000), part2(4000);
    for (size_t i = 0; i < part1.size(); ++i) {
        part1[i] = uint8_t(i * 7);
        part2[i] = uint8_t(200 - (i % 50));
    }
    std::vector<uint8_t> coded(20000);
    z_stream zs{};
    ASSERT_EQ(deflateInit(&zs, 6), Z_OK);
    zs.next_out = coded.data();
    zs.avail_out = uInt(coded.size());
    zs.next_in = part1.data();
    zs.avail_in = uInt(part1.size());
    ASSERT_EQ(deflate(&zs, Z_FULL_FLUSH), Z_OK);
    const size_t split = zs.total_out;
    zs.next_in = part2.data();
    zs.avail_in = uInt(part2.size());
    ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    coded.resize(zs.total_out);
    deflateEnd(&zs);

    std::vector<uint8_t> out(part1.size() + part2.size(), 0);
    EXPECT_EQ(tiffInflateBuffer(coded.data(), coded.size(), out.data(), out.size()), kImageOk);
    EXPECT_TRUE(std::equal(part1.begin(), part1.end(), out.begin()));

    // The second block is found again, but the strip falls short by the lost
    // block: it fails rather than keep stale bytes at its end.
    std::vector<uint8_t> bad = coded;
    for (size_t i = 2; i < split - 8; i += 3) bad[i] = 0xFF;  // wreck the first block
    std::fill(out.begin(), out.end(), 0);
    EXPECT_EQ(tiffInflateBuffer(bad.data(), bad.size(), out.data(), out.size()), kImageReadError);
    EXPECT_NE(std::search(out.begin(), out.end(), part2.begin(), part2.end()), out.end());

    bad.assign(coded.begin(), coded.begin() + 40);  // cut, no sync point after the damage
    bad[5] ^= 0xFF;
    bad[6] ^= 0xFF;
    EXPECT_EQ(tiffInflateBuffer(bad.data(), bad.size(), out.data(), out.size()), kImageReadError);
}

// Deflate, LZMA (xz) and Zstandard strips fill exactly the strip: a stream
// that gives more stops at the strip's end, one that ends properly but gives
// less or is cut inside its data fails, and nothing, not even damaged data, is
// written past the strip.
TEST(TiffBufferCodecs, FillExactlyTheStrip) {
    std::vector<uint8_t> plain(5000);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t((i * 13) ^ (i >> 5));
    std::vector<uint8_t> xz(lzma_stream_buffer_bound(plain.size()));
    size_t xzSize = 0;
    ASSERT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, plain.data(), plain.size(), xz.data(), &xzSize,
                                      xz.size()),
              LZMA_OK);
    xz.resize(xzSize);
    std::vector<uint8_t> zst(ZSTD_compressBound(plain.size()));
    const size_t zstSize = ZSTD_compress(zst.data(), zst.size(), plain.data(), plain.size(), 3);
    ASSERT_FALSE(ZSTD_isError(zstSize));
    zst.resize(zstSize);
    std::vector<uint8_t> zip(compressBound(uLong(plain.size())));
    uLongf zipSize = uLongf(zip.size());
    ASSERT_EQ(compress2(zip.data(), &zipSize, plain.data(), uLong(plain.size()), 6), Z_OK);
    zip.resize(zipSize);

    using Decoder = ImageResult (*)(const uint8_t*, size_t, uint8_t*, size_t);
    const struct {
        const char* name;
        Decoder decode;
        const std::vector<uint8_t>& coded;
    } codecs[] = {{"deflate", tiffInflateBuffer, zip}, {"lzma", tiffUnxzBuffer, xz}, {"zstd", tiffUnzstdBuffer, zst}};
    for (const auto& c : codecs) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> damaged = c.coded;
        for (size_t i = damaged.size() / 3; i < damaged.size() / 2; ++i) damaged[i] ^= 0x5A;
        std::vector<uint8_t> out(plain.size() + 16, 0xEE);
        c.decode(damaged.data(), damaged.size(), out.data(), 3000);
        EXPECT_TRUE(std::all_of(out.begin() + 3000, out.end(), [](uint8_t v) { return v == 0xEE; }));
        const struct {
            const char* what;
            std::vector<uint8_t> in;
            size_t strip;
            ImageResult want;
        } cases[] = {
            {"whole", c.coded, plain.size(), kImageOk},
            {"longer than the strip", c.coded, 3000, kImageOk},
            {"shorter than the strip", c.coded, plain.size() + 10, kImageReadError},
            {"cut", std::vector<uint8_t>(c.coded.begin(), c.coded.begin() + long(c.coded.size() / 2)), plain.size(),
             kImageReadError},
            {"empty", {}, plain.size(), kImageReadError},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(k.what);
            std::vector<uint8_t> out(k.strip + 16, 0xEE);
            EXPECT_EQ(c.decode(k.in.data(), k.in.size(), out.data(), k.strip), k.want);
            EXPECT_TRUE(std::all_of(out.begin() + long(k.strip), out.end(), [](uint8_t v) { return v == 0xEE; }));
            if (k.want == kImageOk) {
                EXPECT_TRUE(std::equal(out.begin(), out.begin() + long(k.strip), plain.begin()));
            }
        }
    }
}

TEST(TiffSgiLog, LuminanceAndRuns) {
    EXPECT_EQ(logL16ToY(0), 0.0);
    EXPECT_EQ(logL16ToY(0x8000), 0.0);
    EXPECT_NEAR(logL16ToY(64 * 256), 1.0, 0.01);
    EXPECT_LT(logL16ToY(0x8000 | (64 * 256)), 0.0);
    // LogL row of 4: high bytes by a run of 4 x 0x40 (Y ~ 1), low bytes literal.
    const uint8_t data[] = {130, 0x40, 4, 0, 0, 0, 0, 2, 0, 0, 128, 0};
    uint16_t scratch[4 + 128];
    uint8_t out[4];
    size_t pos = 0;
    EXPECT_EQ(tiffLogLRow(data, 7, &pos, scratch, 4, out), kImageOk);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[3], 255);
    // A zero row: high run of 0, low run of 0 -> black.
    const uint8_t zeros[] = {130, 0, 130, 0};
    pos = 0;
    EXPECT_EQ(tiffLogLRow(zeros, sizeof zeros, &pos, scratch, 4, out), kImageOk);
    EXPECT_EQ(out[0], 0);
    pos = 0;
    EXPECT_EQ(tiffLogLRow(zeros, 3, &pos, scratch, 4, out), kImageReadError);
    // LogLuv32 grey (u, v at the neutral point) comes out grey.
    double xyz[3];
    uint8_t rgb[3];
    const uint32_t grey = (uint32_t(64 * 256 - 512) << 16) | (uint32_t(0.2105 * 410) << 8) | uint32_t(0.4737 * 410);
    logLuv32ToXyz(grey, xyz);
    logLuvXyzToRgb(xyz, rgb);
    EXPECT_NEAR(rgb[0], rgb[1], 8);
    EXPECT_NEAR(rgb[2], rgb[1], 8);
    EXPECT_GT(rgb[1], 100);
    const uint8_t short24[] = {0x12, 0x34};
    pos = 0;
    EXPECT_EQ(tiffLogLuv24Row(short24, sizeof short24, &pos, 1, rgb), kImageReadError);
    // LogLuv24 chroma through the uv grid: the cells holding the neutral
    // point, a red, a green and a blue (u', v') at luminance 0.25.
    struct Chroma {
        const char* name;
        uint32_t index;
        int dominant;  // channel that leads, -1 for grey
    };
    const Chroma chroma[] = {{"neutral", 12266, -1}, {"red", 14583, 0}, {"green", 15924, 1}, {"blue", 1420, 2}};
    for (const Chroma& c : chroma) {
        const uint32_t value = 640u << 14 | c.index;
        const uint8_t packed[3] = {uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        pos = 0;
        ASSERT_EQ(tiffLogLuv24Row(packed, 3, &pos, 1, rgb), kImageOk);
        if (c.dominant < 0) {
            EXPECT_NEAR(rgb[0], rgb[1], 4) << c.name;
            EXPECT_NEAR(rgb[2], rgb[1], 4) << c.name;
            EXPECT_GT(rgb[1], 40) << c.name;
        } else {
            for (int k = 0; k < 3; ++k)
                if (k != c.dominant) {
                    EXPECT_GT(int(rgb[c.dominant]), int(rgb[k]) + 30) << c.name << " " << k;
                }
        }
    }
}

TEST(TiffThunderScan, Rows) {
    struct Case {
        std::vector<uint8_t> in;
        int width;
        std::vector<uint8_t> out;
        ImageResult result;
    };
    const Case cases[] = {
        {{0xCF, 0x03}, 4, {0xFF, 0xFF}, kImageOk},         // raw 15, then a run of three
        {{0xC5, 0x4D}, 4, {0x55, 0x45}, kImageOk},         // raw 5; 2-bit deltas 0, -1, +1
        {{0xC2, 0x9D}, 3, {0x25, 0x20}, kImageOk},         // raw 2; 3-bit deltas +3, -3
        {{0xC2, 0x9C, 0xC0, 0xC0}, 4, {0x25, 0x00}, kImageOk},  // 3-bit code 4 gives no pixel
        {{0xC2, 0x9C}, 4, {0x25, 0x00}, kImageReadError},  // ...so two pixels do not fill the row
        {{0xC7}, 4, {0x70, 0x00}, kImageReadError},        // cut short: what was decoded stays
        {{}, 2, {0x00}, kImageReadError},                  // no data at all
        {{0x3F, 0xC1}, 3, {0x00, 0x00}, kImageOk},         // a run longer than the row stops at the width
    };
    int i = 0;
    for (const Case& c : cases) {
        std::vector<uint8_t> out((c.width + 1) / 2, 0xAA);
        size_t pos = 0;
        EXPECT_EQ(tiffThunderScanRow(c.in.data(), c.in.size(), &pos, out.data(), c.width), c.result) << "case " << i;
        EXPECT_EQ(out, c.out) << "case " << i;
        ++i;
    }
}

TEST(TiffRows, PredictorAndYCbCr) {
    DirHolder h;
    h.d.predictor = 2;
    h.d.bitsPerSample = 8;
    h.d.samplesPerPixel = 3;
    uint8_t rgb[] = {10, 20, 30, 1, 2, 3, 255, 1, 0};
    tiffUndoPredictor(rgb, 1, sizeof rgb, &h.d, 24);
    const uint8_t rgbWant[] = {10, 20, 30, 11, 22, 33, 10, 23, 33};
    EXPECT_EQ(0, std::memcmp(rgb, rgbWant, sizeof rgb));

    h.d.bitsPerSample = 16;
    h.d.samplesPerPixel = 1;
    uint16_t grey[] = {1000, 5, 65535, 2};
    tiffUndoPredictor(reinterpret_cast<uint8_t*>(grey), 1, sizeof grey, &h.d, 8);
    EXPECT_EQ(grey[1], 1005);
    EXPECT_EQ(grey[2], 1004);
    EXPECT_EQ(grey[3], 1006);

    // (2,2) blocks over 3 rows and 3 columns: the padded blocks still convert.
    const int16_t sub[2] = {2, 2};
    const float coef[3] = {0.299f, 0.587f, 0.114f};
    EXPECT_EQ(tiffYCbCrStripBytes(sub, 3, 3, 8), 4 * 6);
    std::vector<uint8_t> src(24, 128);
    for (int b = 0; b < 4; ++b) std::fill(src.begin() + 6 * b, src.begin() + 6 * b + 4, uint8_t(50 + 40 * b));
    std::vector<uint8_t> out(3 * 3 * 3, 0);
    tiffYCbCrToRgb(src.data(), out.data(), coef, sub, 3, 3, 8);
    EXPECT_EQ(out[0], 50);
    EXPECT_EQ(out[2 * 3 + 1], 90);       // third column: second block
    EXPECT_EQ(out[2 * 9 + 0], 130);      // third row: second block row
    // Pure red chroma raises red and lowers green.
    const uint8_t red[] = {100, 100, 128, 255};
    const int16_t sub21[2] = {2, 1};
    uint8_t px[6];
    tiffYCbCrToRgb(red, px, coef, sub21, 2, 1, 8);
    EXPECT_EQ(px[0], 255);
    EXPECT_LT(px[1], 100);
    EXPECT_EQ(px[2], 100);
}
