// PlayStation TIM, TIM2 and TXC textures.
#include <gtest/gtest.h>

#include "tests/lib/formats/game/game_fixtures.h"

using gamet::Bytes;
using gamet::put16;
using gamet::put32;

namespace {

// The modulus fits each value to the pixel depth: at (3, 2) the sum is 29, which stays 29 for 8
// bits and becomes 13 for 4.
uint32_t indexAt(int32_t x, int32_t y, int bits) { return uint32_t(x * 3 + y * 7 + x * y) % (1u << bits); }

// A TIM of the given mode; clutWords (when not empty) go into a CLUT block of
// declared length clutLength (0: exactly what it holds).
Bytes timFile(uint32_t flags, int32_t width, int32_t height, const std::vector<uint16_t>& clutWords,
              uint32_t clutLength = 0) {
    // The low three bits are the mode and 8 is the CLUT flag. The block below is written whenever
    // clutWords is not empty, whatever the flag says, so callers must pass the two in agreement.
    const int mode = int(flags & 7);
    const int bits = mode == 1 ? 8 : mode == 2 ? 16 : mode == 3 ? 24 : 4;
    Bytes f;
    put32(&f, 0x10);
    put32(&f, flags);
    if (!clutWords.empty()) {
        const size_t start = f.size();
        // The length includes the block's own 12-byte head: 16 entries give 12 + 32 = 44.
        put32(&f, clutLength ? clutLength : uint32_t(12 + 2 * clutWords.size()));
        put32(&f, 0);
        put16(&f, uint32_t(clutWords.size()));  // table width and height, as other readers want them
        put16(&f, 1);
        for (uint16_t w : clutWords) put16(&f, w);
        if (clutLength) gamet::pad(&f, start + clutLength, 0xEE);
    }
    // The width is stored in 16-bit units: 20 pixels of 4 bits make 5, 8 pixels of 24 bits make
    // 12. The division truncates, so a row must fill whole units for the declared width to match.
    const uint32_t units = uint32_t(width * bits / 16);
    const size_t rowBytes = size_t(width) * size_t(bits) / 8;
    put32(&f, uint32_t(12 + rowBytes * size_t(height)));
    put32(&f, 0);
    put16(&f, units);
    put16(&f, uint32_t(height));
    for (int32_t y = 0; y < height; ++y) {
        Bytes row(rowBytes);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t v = indexAt(x, y, bits > 8 ? 8 : bits);
            // The left pixel of each pair goes in the low nibble, so values 1 and 2 make 0x21.
            if (bits == 4)
                row[size_t(x / 2)] |= uint8_t(x % 2 ? v << 4 : v);
            else if (bits == 8)
                row[size_t(x)] = uint8_t(v);
            else if (bits == 16) {
                // Red sits in the low five bits, then green, then blue: v = 3 gives 3, 9 and 28.
                const uint16_t w = uint16_t(v % 32 | (v * 3 % 32) << 5 | (31 - v % 32) << 10);
                row[size_t(2 * x)] = uint8_t(w);
                row[size_t(2 * x + 1)] = uint8_t(w >> 8);
            } else {
                row[size_t(3 * x)] = uint8_t(v);
                row[size_t(3 * x + 1)] = uint8_t(255 - v);
                row[size_t(3 * x + 2)] = uint8_t(v * 5);
            }
        }
        f.insert(f.end(), row.begin(), row.end());
    }
    return f;
}

std::vector<uint16_t> clutRamp(int n) {
    std::vector<uint16_t> c;
    // Each channel moves in its own way, so a swapped channel shows. Entry 1 is red 7, green 30,
    // blue 13; the pattern repeats after 32 entries, and bit 15 stays clear.
    for (int i = 0; i < n; ++i) c.push_back(uint16_t((i * 7) % 32 | ((31 - i % 32) << 5) | ((i * 13) % 32) << 10));
    return c;
}

class GameTim : public gamet::GameTest {};

TEST_F(GameTim, DecodesLikeImageMagick) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick convert is missing";
    const struct {
        const char* name;
        Bytes file;
        int tolerance;
    } cases[] = {{"4-bit", timFile(0x8, 20, 5, clutRamp(16)), 7},
                 {"8-bit", timFile(0x9, 14, 6, clutRamp(256)), 7},
                 {"16-bit", timFile(0x2, 9, 4, {}), 7},
                 {"24-bit", timFile(0x3, 8, 3, {}), 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = file(std::string("oracle_") + c.name + ".tim", c.file);
        oracle::Image want;
        // The TIM: prefix names the input format for ImageMagick, and PPM:- sends its decode to
        // standard output.
        ASSERT_TRUE(fmtest::toolRgb({"convert", "TIM:" + p, "PPM:-"}, &want));
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "tim", c.file));
        EXPECT_STREQ("TIM PSX", l.info.formatText);
        // Five-bit values: ours shift by 3, ImageMagick scales to 255.
        EXPECT_TRUE(fmtest::nearRgb(fmtest::rgbOf(l.bm), want, c.tolerance));
    }
}

TEST_F(GameTim, ModesTablesAndWidths) {
    // Modes 4-7 read as 4-bit; an over-long CLUT block gives its first 16
    // entries and the image still starts at 8 + L.
    std::vector<uint16_t> longClut = clutRamp(16);
    // The white entries 16 to 39 must not reach the 16-colour palette. The block is then padded to
    // 200 bytes, so the image block starts at 208.
    longClut.resize(40, 0x7FFF);
    const Bytes modeSix = timFile(0xE, 12, 3, longClut, 200);
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "tim", modeSix));
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 12, 3, [](int32_t x, int32_t y) { return indexAt(x, y, 4); }));
    const uint16_t w1 = clutRamp(16)[1];
    EXPECT_EQ((w1 & 31) << 3, l.bm.palette[kPalRed + 1]);
    EXPECT_EQ(((w1 >> 5) & 31) << 3, l.bm.palette[kPalGreen + 1]);

    // 0x7FFF is (248, 248, 248).
    fmtest::Loaded white;
    ASSERT_EQ(kImageOk, loadAs(&white, "tim", timFile(0x9, 4, 2, std::vector<uint16_t>(256, 0x7FFF))));
    EXPECT_EQ(248, white.bm.palette[kPalRed + 5]);
    EXPECT_EQ(248, white.bm.palette[kPalBlue + 255]);

    // No table: a grey ramp.
    fmtest::Loaded grey4, grey8;
    ASSERT_EQ(kImageOk, loadAs(&grey4, "tim", timFile(0x0, 8, 2, {})));
    // The 4-bit ramp steps by 17 so that 15 reaches 255; the 8-bit one uses the index itself.
    EXPECT_EQ(17 * 3, grey4.bm.palette[kPalGreen + 3]);
    EXPECT_EQ(255, grey4.bm.palette[kPalRed + 15]);
    ASSERT_EQ(kImageOk, loadAs(&grey8, "tim", timFile(0x1, 8, 2, {})));
    EXPECT_EQ(200, grey8.bm.palette[kPalBlue + 200]);

    // 24-bit with the CLUT flag: the image block is at 8. W x 16 not a
    // multiple of 24: width floor(W x 16 / 24), rows of width x 3 bytes.
    Bytes odd;
    put32(&odd, 0x10);
    put32(&odd, 0xB);
    // A block length of 0 must not stop the reader. Rows are taken as 2 * 3 = 6 bytes, not the 8
    // that four units span, so the second row starts at value 7.
    put32(&odd, 0);
    put32(&odd, 0);
    put16(&odd, 4);  // 64 / 24 = 2 pixels
    put16(&odd, 2);
    for (uint8_t v : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) odd.push_back(v);
    fmtest::Loaded rgb;
    ASSERT_EQ(kImageOk, loadAs(&rgb, "tim", odd));
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(rgb.bm), 2, 2,
                              [](int32_t x, int32_t y) { return uint32_t(0x010203 + 0x030303 * (2 * y + x)); }));
}

// A TIM2 file with one picture; clut holds the stored table.
Bytes tim2File(int alignment, uint8_t clutType, uint8_t imageType, uint16_t width, uint16_t height,
               const Bytes& pixels, const Bytes& clut, uint16_t headerSize = 48) {
    Bytes f = gamet::text("TIM2");
    f.insert(f.end(), {4, uint8_t(alignment)});
    // The picture count says 2 though one picture follows; Tim2TablesAndRows still expects an
    // imageCount of 1.
    put16(&f, 2);
    gamet::pad(&f, alignment == 1 ? 128 : 16);
    put32(&f, 0);
    put32(&f, uint32_t(clut.size()));
    put32(&f, uint32_t(pixels.size()));
    put16(&f, headerSize);
    put16(&f, 256);
    f.insert(f.end(), {0, 1, clutType, imageType});
    put16(&f, width);
    put16(&f, height);
    const size_t a = alignment == 1 ? 128 : 16;
    const size_t base = a + headerSize;
    // Pixels start at the first multiple of the alignment at or after the end of both heads. With
    // 16 and 48 that is 64, with 128 and 128 it is 256, and with the 240-byte head of the damage
    // test 368 rounds up to 384.
    gamet::pad(&f, (base + a - 1) / a * a);
    f.insert(f.end(), pixels.begin(), pixels.end());
    gamet::pad(&f, base + pixels.size());
    f.insert(f.end(), clut.begin(), clut.end());
    return f;
}

Bytes indexPixels(int32_t w, int32_t h) {
    Bytes p;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) p.push_back(uint8_t(indexAt(x, y, 8)));
    return p;
}

Bytes rgbaClut() {
    Bytes c;
    // Red holds the stored position, so reading red from the loaded palette tells which stored
    // entry landed there.
    for (int j = 0; j < 256; ++j) c.insert(c.end(), {uint8_t(j), uint8_t(255 - j), uint8_t(j * 3), 0x80});
    return c;
}

TEST_F(GameTim, Tim2TablesAndRows) {
    // CSM1 swaps stored entries 8-15 and 16-23 in every block of 32; 0x83
    // keeps index order. Both alignments place the pixels.
    for (int alignment : {0, 1}) {
        for (uint8_t clutType : {uint8_t(0x03), uint8_t(0x83)}) {
            SCOPED_TRACE(int(clutType) + 1000 * alignment);
            fmtest::Loaded l;
            // Positions count from the picture's start: with 128-byte alignment
            // it begins at 128 and its header of 128 puts the pixels at 256 and
            // the table right after them.
            ASSERT_EQ(kImageOk, loadAs(&l, "tim2", tim2File(alignment, clutType, 5, 12, 5, indexPixels(12, 5),
                                                            rgbaClut(), alignment ? 128 : 48)));
            EXPECT_STREQ("TIM PS2", l.info.formatText);
            EXPECT_EQ(1, l.info.imageCount);
            EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 12, 5,
                                      [](int32_t x, int32_t y) { return indexAt(x, y, 8); }));
            const bool csm = clutType == 0x03;
            // In the first block of 32, entry 16 comes from stored 8 and entry 8 from stored 16.
            // In the second, 47 comes from 55 and 40 from 48, whose green is 255 - 48 = 207.
            EXPECT_EQ(csm ? 8 : 16, l.bm.palette[kPalRed + 16]);
            EXPECT_EQ(csm ? 16 : 8, l.bm.palette[kPalRed + 8]);
            EXPECT_EQ(csm ? 32 + 23 : 32 + 15, l.bm.palette[kPalRed + 32 + 15]);
            EXPECT_EQ(csm ? 255 - 48 : 255 - 40, l.bm.palette[kPalGreen + 40]);
        }
    }
    // A 16-bit word 0x7FFF is white here; an odd 4-bit width reads
    // floor((width - 1) / 2) bytes a row, and the last pixel stays 0.
    Bytes words;
    for (int j = 0; j < 16; ++j) put16(&words, j == 3 ? 0x7FFF : uint32_t(j));
    // Two bytes a row hold pixels 0 to 3, low nibble first: 0x21, 0x43 is 1, 2, 3, 4. Reading
    // three bytes a row would shift the later rows.
    const Bytes nibbles = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB};
    fmtest::Loaded four;
    ASSERT_EQ(kImageOk, loadAs(&four, "tim2", tim2File(0, 0x01, 4, 5, 3, nibbles, words)));
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(four.bm), 5, 3, [](int32_t x, int32_t y) {
        return x == 4 ? 0u : uint32_t(4 * y + x + 1) % 16;
    }));
    // The TIM reader gives 248 for this same word; here 31 widens to 255, and a red of 8 becomes 8
    // * 255 / 31 = 65.
    EXPECT_EQ(255, four.bm.palette[kPalRed + 3]);
    EXPECT_EQ(255, four.bm.palette[kPalBlue + 3]);
    EXPECT_EQ(8 * 255 / 31, four.bm.palette[kPalRed + 8]);

    // True colour: 32-bit red, green, blue, alpha.
    Bytes rgba;
    for (int i = 0; i < 6; ++i) rgba.insert(rgba.end(), {uint8_t(i), uint8_t(i + 100), uint8_t(i + 200), 255});
    fmtest::Loaded tc;
    ASSERT_EQ(kImageOk, loadAs(&tc, "tim2", tim2File(0, 0, 3, 3, 2, rgba, {})));
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(tc.bm), 3, 2, [](int32_t x, int32_t y) {
        const uint32_t i = uint32_t(3 * y + x);
        return i << 16 | (i + 100) << 8 | (i + 200);
    }));
}

TEST_F(GameTim, TxcFixedLayout) {
    Bytes f = gamet::text("RTX3");
    gamet::pad(&f, 32);
    // Width and height sit at 32, the 36 indices at 64 and the table straight after them at 100,
    // so its place follows from the size alone.
    put16(&f, 9);
    put16(&f, 4);
    gamet::pad(&f, 64);
    const Bytes px = indexPixels(9, 4);
    f.insert(f.end(), px.begin(), px.end());
    const Bytes clut = rgbaClut();
    f.insert(f.end(), clut.begin(), clut.end());
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "txc", f));
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 9, 4, [](int32_t x, int32_t y) { return indexAt(x, y, 8); }));
    // The table is swapped as for CSM1, so entry 16 comes from stored 8. Entry 230 is number 6 in
    // its block and stays put, with blue 690 modulo 256 = 178.
    EXPECT_EQ(8, l.bm.palette[kPalRed + 16]);
    EXPECT_EQ(3 * 230 % 256, l.bm.palette[kPalBlue + 230]);
}

TEST_F(GameTim, Refusals) {
    Bytes badId = timFile(0x8, 4, 2, clutRamp(16));
    badId[0] = 0x11;
    Bytes wide;
    put32(&wide, 0x10);
    put32(&wide, 0x2);
    put32(&wide, 0);
    put32(&wide, 0);
    put16(&wide, 0);  // width 0
    put16(&wide, 2);
    expectRefusals("tim", {{"identifier", badId, kImageNotRecognised, ""},
                           {"width 0", wide, kImageNotRecognised, ""}});
    // The signature is right but the picture type is not, so the result is kImageTryNext with a
    // message, where a wrong signature gives kImageNotRecognised without one.
    expectRefusals("tim2", {{"type 0", tim2File(0, 0, 0, 4, 2, Bytes(8), {}), kImageTryNext,
                             "TIM : Bad picture's format !"},
                            {"type 6", tim2File(0, 0, 6, 4, 2, Bytes(8), {}), kImageTryNext,
                             "TIM : Bad picture's format !"},
                            {"signature", gamet::text("TIM3xxxxxxxxxxxxxxxx"), kImageNotRecognised, ""}});
    // Cut rows: 4, with the rows read so far.
    const Bytes good = timFile(0x9, 14, 6, clutRamp(256));
    fmtest::Loaded cut;
    // Of the 84 pixel bytes 64 are left: four rows of 14 and eight bytes of the fifth.
    EXPECT_EQ(kImageReadError, loadAs(&cut, "tim", Bytes(good.begin(), good.end() - 20)));
    EXPECT_NE(nullptr, cut.bm.pixels);
}

TEST_F(GameTim, DamagedCopiesEndWithAResult) {
    expectDamagedEndWithAResult("tim", timFile(0x8, 20, 5, clutRamp(16)), 1);
    expectDamagedEndWithAResult("tim2", tim2File(0, 0x03, 5, 12, 5, indexPixels(12, 5), rgbaClut()), 2);
    // Nine bytes hold three rows of six 4-bit pixels, and 32 bytes hold sixteen 16-bit colours.
    expectDamagedEndWithAResult("tim2", tim2File(1, 0x01, 4, 6, 3, Bytes(9, 0x5A), Bytes(32, 0x33), 240), 3);
}

}  // namespace
