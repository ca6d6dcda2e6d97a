// Psion Series 3 and Series 5 bitmaps: files built from the layouts (every
// depth and code, several bitmaps, the ROM form), refusals, our writers'
// files read back, and damaged copies.
#include <gtest/gtest.h>

#include <cstring>

#include "lib/formats/handheld/handheld.h"
#include "tests/lib/formats/handheld/handheld_fixtures.h"

using namespace handheldt;

namespace {

// ---- Series 3

// Planes of set (black) bits, one byte per pixel.
Bytes psion3File(int w, int h, const std::vector<std::vector<uint8_t>>& planes) {
    Bytes f;
    // The literal is split because a hex escape takes all the hex digits that follow: joined, the
    // two zeros would become part of \xDC.
    text(f, "PIC\xDC" "00");
    le(f, uint32_t(planes.size()), 2);
    const size_t rowBytes = size_t(w + 15) / 16 * 2;
    const size_t dataStart = 8 + 12 * planes.size();
    for (size_t i = 0; i < planes.size(); ++i) {
        // The checksum is left at 0, and the tests expect such files to load.
        le(f, 0, 2);
        le(f, uint32_t(w), 2);
        le(f, uint32_t(h), 2);
        le(f, uint32_t(rowBytes * h), 2);
        // Offsets count from the end of the bitmap's own header, not from the file start. For two
        // planes of 19 x 5 the data starts at 32 and each plane is 20 bytes: the first offset is
        // 32 - 20 = 12 and the second 52 - 32 = 20.
        const size_t after = 8 + 12 * (i + 1);
        le(f, uint32_t(dataStart + i * rowBytes * h - after), 4);
    }
    for (const auto& p : planes)
        for (int y = 0; y < h; ++y) {
            Bytes row(rowBytes, 0);
            for (int x = 0; x < w; ++x)
                if (p[size_t(y) * w + x]) row[x >> 3] |= uint8_t(1 << (x & 7));
            append(f, row);
        }
    return f;
}

// A fixed pattern of ones and zeros that depends on the seed, so planes with different seeds
// differ and swapped planes are noticed.
std::vector<uint8_t> bits(int w, int h, uint32_t seed) {
    std::vector<uint8_t> v(size_t(w) * h);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(((i * 7 + seed) ^ (i >> 3)) % 3 == 0);
    return v;
}

class Psion : public DeviceTest {};

TEST_F(Psion, Series3PlanesGiveBilevelFourLevelsAndEightLevels) {
    const int w = 19, h = 5;
    const auto a = bits(w, h, 1), b = bits(w, h, 2), c = bits(w, h, 5);
    {
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "psion3", psion3File(w, h, {a})));
        EXPECT_EQ(kPixBilevel, l.bm.pixelType);
        EXPECT_TRUE(fmtest::sameRgb(greyPicture(w, h, [&](int x, int y) { return a[y * w + x] ? 0 : 255; }),
                                    shown(l.bm)));
    }
    {
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "psion3", psion3File(w, h, {a, b})));
        // The first bitmap is the dark half, the second the light one.
        EXPECT_TRUE(fmtest::sameRgb(greyPicture(w, h,
                                                [&](int x, int y) {
                                                    const int i = y * w + x;
                                                    // A set bit darkens, and the first plane weighs
                                                    // twice the second: set in the first alone gives 85,
                                                    // in the second alone 170, in both 0 and in neither
                                                    // 255.
                                                    return ((1 - b[i]) + 2 * (1 - a[i])) * 85;
                                                }),
                                    shown(l.bm)));
    }
    // Pixel 0 is set in all three planes, pixel 3 in none and pixel 1 in the first two. The test
    // fixes black and white and asks just that pixel 1 lies between them.
    std::vector<uint8_t> low(size_t(w) * h, 1), high(size_t(w) * h, 0);
    low[3] = 0;
    high[0] = 1;
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "psion3", psion3File(w, h, {low, low, high})));
    EXPECT_EQ(kPixGrey, l.bm.pixelType);
    const oracle::Image rgb = shown(l.bm);
    EXPECT_EQ(0, rgb.data[0]) << "three set bits are black";
    EXPECT_EQ(255, rgb.data[3 * 3]) << "no set bit is white";
    EXPECT_GT(rgb.data[1 * 3], 0);
    EXPECT_LT(rgb.data[1 * 3], 255);
}

TEST_F(Psion, Series3RefusalsAndShortFiles) {
    const auto a = bits(9, 3, 1);
    Bytes nine = psion3File(9, 3, {a});
    // Byte 6 is the low byte of the bitmap count.
    nine[6] = 9;
    Bytes zero = nine;
    zero[6] = 0;
    Bytes sig = psion3File(9, 3, {a});
    sig[3] = 0xDD;
    expectRefusals("psion3", {{"nine bitmaps", nine, kImageNotRecognised, ""},
                              {"no bitmap", zero, kImageNotRecognised, ""},
                              {"signature", sig, kImageNotRecognised, ""}});
    Bytes cut = psion3File(9, 3, {a});
    // Nine pixels take 2 bytes, so exactly the last row is missing. Headers are whole, and the
    // failure is one of reading pixels.
    cut.resize(cut.size() - 2);
    fmtest::Loaded l;
    EXPECT_EQ(kImageReadError, loadAs(&l, "psion3", cut));
    Bytes head = psion3File(9, 3, {a, a});
    // Two bitmaps need 8 + 2 * 12 = 32 bytes of headers. A cut at 20 leaves the first header
    // complete and the second absent.
    head.resize(20);
    fmtest::Loaded l2;
    EXPECT_EQ(kImageCorrupt, loadAs(&l2, "psion3", head)) << "a cut header is the file's, cut";
    EXPECT_NE(nullptr, std::strstr(l2.info.message, "truncated")) << l2.info.message;
}

TEST_F(Psion, Series3WriterStoresBlackAsSetBitsWithItsCrc) {
    BitmapRecord bm{};
    ASSERT_TRUE(fmtest::patternBitmap(&bm, kPixBilevel, 2, 37, 11, 3));
    Bytes f;
    ASSERT_EQ(kImageOk, save(bm, "psion3", &f));
    // 37 pixels are padded to 48 bits. The file is then a header of 8 + 12 = 20 bytes and 6 * 11 =
    // 66 bytes of rows.
    const size_t rowBytes = 6;
    ASSERT_EQ(20 + rowBytes * 11, f.size());
    EXPECT_EQ(37, f[10] | f[11] << 8);
    EXPECT_EQ(11, f[12] | f[13] << 8);
    EXPECT_EQ(rowBytes * 11, size_t(f[14] | f[15] << 8));
    // CRC-16/XMODEM, computed bit by bit here.
    uint16_t crc = 0;
    // The checksum covers the pixel bytes from 20 on, padding included, and not the header that
    // stores it.
    for (size_t i = 20; i < f.size(); ++i) {
        crc ^= uint16_t(f[i] << 8);
        for (int k = 0; k < 8; ++k) crc = crc & 0x8000 ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
    }
    EXPECT_EQ(crc, f[8] | f[9] << 8);
    for (int y = 0; y < 11; ++y) EXPECT_EQ(0, f[20 + y * rowBytes + 5] & 0xE0) << "padding is white";
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "psion3", f));
    EXPECT_TRUE(fmtest::sameRgb(shown(bm), shown(l.bm)));
    bitmapFree(&bm);

    uint16_t table[256];
    crc16BuildTable(table);
    EXPECT_EQ(0, table[0]);
    EXPECT_EQ(0x1021, table[1]);
    uint16_t check = 0;
    // The table form takes a byte at a time: the high byte of the checksum, mixed with the input
    // byte, picks the entry. 0x31C3 is the published check value of this CRC for these nine
    // digits.
    for (char ch : std::string("123456789")) check = uint16_t(check << 8 ^ table[uint8_t(ch) ^ (check >> 8)]);
    EXPECT_EQ(0x31C3, check);
}

// ---- Series 5

struct Mbm {
    int w, h, bits, colour, compression;
    Bytes data;
};

// The header is ten little-endian words, 40 bytes, and its first word is the length of header and
// data together. The ROM form puts 20 bytes before it and 8 zero bytes after it, yet leaves that
// length as it is.
Bytes mbmBitmap(const Mbm& b, bool rom) {
    Bytes f;
    if (rom) {
        le(f, 0x10000040, 4);
        for (int i = 0; i < 4; ++i) le(f, 0, 4);
    }
    for (uint32_t v : {uint32_t(40 + b.data.size()), 40u, uint32_t(b.w), uint32_t(b.h), 0u, 0u, uint32_t(b.bits),
                       uint32_t(b.colour), 0u, uint32_t(b.compression)})
        le(f, v, 4);
    if (rom) {
        le(f, 0, 4);
        le(f, 0, 4);
    }
    append(f, b.data);
    return f;
}

// The plain form has five words before the bitmap count, and the last of them, 20, is where the
// count stands. The ROM form has one word. Bitmap offsets count from the file start, so a plain
// file with one bitmap has it at 24 + 4 = 28, the base of the offsets used in the tests below.
Bytes mbmFile(const std::vector<Mbm>& bitmaps, bool rom = false) {
    Bytes f;
    if (rom) {
        le(f, 0x10000041, 4);
    } else {
        for (uint32_t v : {0x10000037u, 0x10000042u, 0u, 0x47396439u, 20u}) le(f, v, 4);
    }
    std::vector<Bytes> parts;
    for (const Mbm& b : bitmaps) parts.push_back(mbmBitmap(b, rom));
    le(f, uint32_t(bitmaps.size()), 4);
    size_t at = f.size() + 4 * bitmaps.size();
    for (const Bytes& p : parts) {
        le(f, uint32_t(at), 4);
        at += p.size();
    }
    for (const Bytes& p : parts) append(f, p);
    return f;
}

Bytes words(std::initializer_list<uint32_t> w) {
    Bytes b;
    for (uint32_t v : w) le(b, v, 2);
    return b;
}

// The list runs row by row from the top left and must hold at least w * h colours, as it is
// indexed without a check.
oracle::Image rgbList(int w, int h, std::initializer_list<uint32_t> rgb) {
    std::vector<uint32_t> v(rgb);
    return picture(w, h, [&](int x, int y, uint8_t* p) {
        const uint32_t c = v[size_t(y) * w + x];
        p[0] = uint8_t(c >> 16);
        p[1] = uint8_t(c >> 8);
        p[2] = uint8_t(c);
    });
}

class Psion5 : public DeviceTest {};

TEST_F(Psion5, EveryDepthAndCodeDecodes) {
    struct Case {
        const char* name;
        Mbm bitmap;
        oracle::Image expected;
    };
    // Plain rows below 24 bits end on four bytes, and small pixels start at the low bits: 0xE4
    // holds 0, 1, 2, 3. In run codes a count n below 128 means n + 1 copies, and one from 128 up
    // means 256 - n literal units, so 0xFD is three literals. A 12-bit word keeps its count in the
    // top four bits: 0x20F0 is three pixels of 0F0. The 16-bit runs have no padding between rows.
    // 24-bit pixels are stored blue first.
    const Case cases[] = {
        {"8-bit colour", {3, 2, 8, 1, 0, {0, 108, 255, 0, 1, 6, 36, 0}},
         rgbList(3, 2, {0x000000, 0x111111, 0xFFFFFF, 0x330000, 0x003300, 0x000033})},
        {"4-bit colour", {5, 1, 4, 1, 0, {0x10, 0x32, 0xF4, 0}}, rgbList(5, 1, {0, 0x555555, 0x800000, 0x808000, 0x008000})},
        {"4-bit grey", {5, 1, 4, 0, 0, {0x10, 0x32, 0xF4, 0}}, rgbList(5, 1, {0, 0x111111, 0x222222, 0x333333, 0x444444})},
        {"2-bit grey", {5, 1, 2, 0, 0, {0xE4, 0x03, 0, 0}}, rgbList(5, 1, {0, 0x555555, 0xAAAAAA, 0xFFFFFF, 0xFFFFFF})},
        {"1-bit grey", {10, 1, 1, 0, 0, {0x05, 0x02, 0, 0}},
         rgbList(10, 1, {0xFFFFFF, 0, 0xFFFFFF, 0, 0, 0, 0, 0, 0, 0xFFFFFF})},
        {"12-bit odd width", {3, 1, 12, 1, 0, words({0xF00, 0x0F0, 0x12F})}, rgbList(3, 1, {0xFF0000, 0x00FF00, 0x1122FF})},
        // A run of three crosses the row end; a padding word follows each row.
        {"12-bit runs", {3, 2, 12, 1, 2, words({0x1F00, 0x20F0, 0xEEEE, 0x1123, 0xEEEE})},
         rgbList(3, 2, {0xFF0000, 0xFF0000, 0x00FF00, 0x00FF00, 0x00FF00, 0x112233})},
        {"16-bit", {3, 1, 16, 1, 0, words({0xF800, 0x07E0, 0x001F, 0})}, rgbList(3, 1, {0xFF0000, 0x00FF00, 0x0000FF})},
        {"16-bit runs", {3, 2, 16, 1, 3, {1, 0x00, 0xF8, 0xFE, 0x1F, 0x00, 0xFF, 0xFF, 0x02, 0xE0, 0x07}},
         rgbList(3, 2, {0xFF0000, 0xFF0000, 0x0000FF, 0xFFFFFF, 0x00FF00, 0x00FF00})},
        {"24-bit one pixel wide", {1, 2, 24, 1, 0, {3, 2, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 6, 5, 4, 9, 9, 9, 9, 9, 9, 9, 9, 9}},
         rgbList(1, 2, {0x010203, 0x040506})},
        // Rows of 4 bytes take two groups; the rest of the second is dropped.
        {"24-bit runs", {1, 2, 24, 1, 4, {3, 3, 2, 1}}, rgbList(1, 2, {0x010203, 0x010203})},
        // Rows of 4 bytes: a run of seven crosses the first row end.
        {"8-bit byte runs", {3, 3, 8, 0, 1, {6, 40, 0xFD, 1, 2, 3, 0x7F, 0}},
         rgbList(3, 3, {0x282828, 0x282828, 0x282828, 0x282828, 0x282828, 0x282828, 0x020202, 0x030303, 0})},
        {"24-bit byte runs", {2, 1, 24, 1, 1, {0xF8, 3, 2, 1, 6, 5, 4, 0, 0}}, rgbList(2, 1, {0x010203, 0x040506})},
    };
    // Each bitmap is read in both file forms, which must give the same picture.
    for (const Case& c : cases) {
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "psion5", mbmFile({c.bitmap}))) << c.name;
        EXPECT_TRUE(fmtest::sameRgb(c.expected, shown(l.bm))) << c.name;
        fmtest::Loaded rom;
        ASSERT_EQ(kImageOk, loadAs(&rom, "psion5", mbmFile({c.bitmap}, true))) << c.name << " (ROM form)";
        EXPECT_TRUE(fmtest::sameRgb(c.expected, shown(rom.bm))) << c.name << " (ROM form)";
    }
}

// The first pixels 10, 20 and 30 tell the bitmaps apart. Pages count from 0, and page 7 is past
// the end and gives the last bitmap.
TEST_F(Psion5, PagesPickTheirBitmap) {
    const Bytes f = mbmFile({{1, 1, 8, 0, 0, {10, 0, 0, 0}}, {1, 1, 8, 0, 0, {20, 0, 0, 0}},
                             {2, 1, 8, 0, 0, {30, 31, 0, 0}}});
    const struct {
        int page;
        uint8_t value;
    } pages[] = {{0, 10}, {1, 20}, {2, 30}, {7, 30}};
    for (const auto& p : pages) {
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "psion5", f, p.page));
        EXPECT_EQ(3, l.info.imageCount);
        EXPECT_EQ(p.value, shown(l.bm).data[0]) << p.page;
    }
}

TEST_F(Psion5, RefusalsAndShortData) {
    const Mbm good{3, 2, 8, 0, 0, Bytes(8, 7)};
    // Each copy has a single changed field. Bytes 0, 12 and 20 are in the file header; the bitmap
    // header starts at 28, with its length word at 4 and a word that must be 0 at 32.
    Bytes id = mbmFile({good});
    id[0] = 0x38;
    Bytes sum = mbmFile({good});
    sum[12] ^= 1;
    Bytes count = mbmFile({good});
    count[20] = 0;
    Bytes headerLength = mbmFile({good});
    headerLength[28 + 4] = 41;
    Bytes notZero = mbmFile({good});
    notZero[28 + 32] = 1;
    expectRefusals("psion5",
                   {{"identifier", id, kImageNotRecognised, ""},
                    {"checksum", sum, kImageNotRecognised, ""},
                    {"no bitmap", count, kImageNotRecognised, ""},
                    {"header length", headerLength, kImageNotRecognised, ""},
                    {"reserved word", notZero, kImageNotRecognised, ""},
                    {"12-bit byte runs", mbmFile({{3, 1, 12, 1, 1, {0x82, 1, 2}}}), kImageTryNext,
                     "MBM : Unsupported 12-bit compression !"},
                    {"depth", mbmFile({{3, 1, 7, 1, 0, Bytes(4)}}), kImageTryNext, "MBM : Unsupported bit depth !"}});
    // Data that ends early gives 4: plain rows, 12-bit words, runs.
    const Mbm shorts[] = {{3, 2, 8, 0, 0, Bytes(6, 1)},
                          {3, 2, 12, 1, 2, words({0x1F00, 0x20F0, 0xEEEE})},
                          {3, 3, 8, 0, 1, {6, 40, 0xFD, 1}},
                          {3, 2, 16, 1, 3, {5, 0}}};
    for (const Mbm& s : shorts) {
        fmtest::Loaded l;
        EXPECT_EQ(kImageReadError, loadAs(&l, "psion5", mbmFile({s}))) << s.bits;
    }
}

TEST_F(Psion5, PalettesHoldTheirShades) {
    uint8_t p[768];
    psion5Palette256(p);
    // The table is a colour cube in steps of 0x33, red fastest, with 40 other shades put in at 108
    // to 147. Before the gap the index is r + 6g + 36b, so 107 is 5 + 30 + 72, or FFFF66. After it
    // 40 is added: 148 is cube place 108, or 000099.
    const struct {
        int index;
        uint32_t rgb;
    } entries[] = {{0, 0}, {1, 0x330000}, {6, 0x003300}, {107, 0xFFFF66}, {108, 0x111111}, {113, 0x110000},
                   {128, 0x000088}, {143, 0x888888}, {147, 0xEEEEEE}, {148, 0x000099}, {255, 0xFFFFFF}};
    for (const auto& e : entries) {
        EXPECT_EQ(e.rgb, uint32_t(p[3 * e.index] << 16 | p[3 * e.index + 1] << 8 | p[3 * e.index + 2])) << e.index;
    }
}

TEST_F(Psion5, WriterFilesReadBackEqual) {
    const struct {
        uint16_t type;
        int colours;
        int bits;
    } cases[] = {{kPixRgb, 0, 24}, {kPixGrey, 4, 2}, {kPixGrey, 16, 4}, {kPixGrey, 256, 8}, {kPixBilevel, 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        BitmapRecord bm{};
        ASSERT_TRUE(fmtest::patternBitmap(&bm, c.type, c.colours, 23, 7, 9));
        Bytes f;
        ASSERT_EQ(kImageOk, save(bm, "psion5", &f));
        ASSERT_GE(f.size(), 68u);
        // The bitmap header starts at 28, so its depth word is at 52 and its colour word at 56.
        EXPECT_EQ(uint32_t(c.bits), f[52] | uint32_t(f[53]) << 8);
        EXPECT_EQ(0, f[56]) << "written files say grey";
        // 24-bit rows are padded to a multiple of 12 bytes: 23 pixels are 69 bytes and become 72.
        // The other depths pad to four bytes, so 46 bits at depth 2 become 8 bytes.
        const size_t row = c.bits == 24 ? 6 * 12 : size_t(c.bits * 23 + 31) / 32 * 4;
        EXPECT_EQ(68 + row * 7, f.size());
        if (c.bits == 24) {
            for (int y = 0; y < 7; ++y)
                for (size_t i = 69; i < row; ++i) EXPECT_EQ(0, f[68 + y * row + i]) << "row padding is zero";
        }
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "psion5", f));
        EXPECT_TRUE(fmtest::sameRgb(shown(bm), shown(l.bm)));
        bitmapFree(&bm);
    }
    // Palette bitmaps are refused, even with 16 colours, which a grey bitmap may have.
    BitmapRecord pal{};
    ASSERT_TRUE(fmtest::patternBitmap(&pal, kPixPalette, 16, 8, 8, 1));
    EXPECT_EQ(kImageBadPixelType, save(pal, "psion5", nullptr));
    bitmapFree(&pal);
}

TEST_F(Psion, DamagedCopiesEndWithAResult) {
    expectDamagedCopiesEnd("psion3", psion3File(21, 9, {bits(21, 9, 1), bits(21, 9, 4), bits(21, 9, 6)}), 1);
    expectDamagedCopiesEnd("psion3", psion3File(21, 9, {bits(21, 9, 1), bits(21, 9, 4)}), 2);
    // The first two streams fill 5 x 4 exactly. The 12-bit words give 4 + 6 + 8 + 2 = 20 pixels
    // with one padding word for each row, and the 16-bit stream gives ten copies and ten literals.
    // Damage to a count therefore makes the data too long or too short.
    const Mbm runs[] = {{5, 4, 12, 1, 2, words({0x3123, 0x5456, 0xEEEE, 0x7FFF, 0x1000, 0xEEEE, 0xEEEE, 0xEEEE})},
                        {5, 4, 16, 1, 3, {9, 1, 2, 0xF6, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
                        {5, 4, 24, 1, 4, {9, 1, 2, 3, 0xFB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
                        {9, 4, 4, 1, 1, {20, 0x12, 0xFC, 1, 2, 3, 4}}};
    // The seed moves on with each call, so the two file forms of a stream are not damaged with the
    // same seed.
    uint32_t seed = 3;
    for (const Mbm& m : runs) {
        expectDamagedCopiesEnd("psion5", mbmFile({m}), seed++);
        expectDamagedCopiesEnd("psion5", mbmFile({m, m}, true), seed++);
    }
}

}  // namespace
