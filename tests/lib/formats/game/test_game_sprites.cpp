// Total Annihilation, EA Sports shapes, Red Storm, Maw-Ware, Puzzle and Portrait pictures.
#include <gtest/gtest.h>

#include "tests/lib/formats/game/game_fixtures.h"

using gamet::Bytes;
using gamet::put16;
using gamet::put32;

namespace {

// The modulus keeps each value in one index byte. At (2, 1) with salt 1 it gives 14 + 3 + 2 + 29 =
// 48. A builder and its expectation must pass the same salt.
uint32_t indexAt(int32_t x, int32_t y, int salt) { return uint32_t(x * 7 + y * 3 + x * y + salt * 29) % 256; }

void putBe32(Bytes* b, uint32_t v) { b->insert(b->end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }

// A gaf entry whose frames are given as (width, height, compressed, data).
struct GafFrame {
    int32_t w, h;
    bool rle;
    Bytes data;
};

// Builds a 16-byte file head whose last word, 16, points at the single entry, then a 40-byte entry
// head, an 8-byte record per frame and the frames. Each frame is a 24-byte head followed by its
// data, so a lone frame has its head at 16 + 40 + 8 = 64 and its data at 88. Refusals patches
// bytes by these offsets, so a change of layout must be carried over there.
Bytes gafFile(const std::vector<GafFrame>& frames) {
    Bytes f;
    put32(&f, 0x00010100);
    put32(&f, 1);
    put32(&f, 0);
    put32(&f, 16);
    put16(&f, uint32_t(frames.size()));
    put16(&f, 1);
    put32(&f, 0);
    gamet::pad(&f, f.size() + 32, 'n');
    const size_t records = f.size();
    // Room for the records comes first because a frame's offset is known only once the frames
    // before it are appended; the loop then fills the first four bytes of each record.
    gamet::pad(&f, records + 8 * frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const uint32_t at = uint32_t(f.size());
        for (int k = 0; k < 4; ++k) f[records + 8 * i + size_t(k)] = uint8_t(at >> (8 * k));
        put16(&f, uint32_t(frames[i].w));
        put16(&f, uint32_t(frames[i].h));
        put32(&f, 0);
        f.insert(f.end(), {0, uint8_t(frames[i].rle)});
        put16(&f, 0);
        put32(&f, 0);
        put32(&f, at + 24);
        put32(&f, 0);
        f.insert(f.end(), frames[i].data.begin(), frames[i].data.end());
    }
    return f;
}

Bytes plainIndices(int32_t w, int32_t h, int salt) {
    Bytes p;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) p.push_back(uint8_t(indexAt(x, y, salt)));
    return p;
}

// The two-byte length counts the codes and not itself, so a row without codes is still two zero
// bytes.
Bytes rleRow(const Bytes& codes) {
    Bytes r;
    put16(&r, uint32_t(codes.size()));
    r.insert(r.end(), codes.begin(), codes.end());
    return r;
}

class GameSprites : public gamet::GameTest {};

TEST_F(GameSprites, TotalAnnihilationFrames) {
    // Row 0: copy 2 (0x04), skip 2 (0x05), repeat twice (0x06), a literal
    // running past the width. Row 1: no codes.
    const Bytes rle = gamet::cat(rleRow({0x04, 9, 8, 0x05, 0x06, 7, 0x0C, 1, 2, 3, 4}), rleRow({}));
    const Bytes file = gafFile({{8, 2, true, rle}, {5, 3, false, plainIndices(5, 3, 1)}});
    // The first three codes fill six of the eight columns, so just 1 and 2 of the last literal fit
    // and the rest must be dropped. Skipped columns and the row without codes read as index 0.
    const uint32_t want[2][8] = {{9, 8, 0, 0, 7, 7, 1, 2}, {0, 0, 0, 0, 0, 0, 0, 0}};
    // Page 4 is past the two frames and must give the last one, while the image count stays 2.
    const struct {
        int32_t page, frame;
    } cases[] = {{0, 0}, {1, 1}, {4, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        fmtest::Loaded l;
        fmtest::load(&l, this->file("frames.gaf", file), c.page, 0, c64t::rowIndex("gaf"));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(2, l.info.imageCount);
        EXPECT_STREQ("Total Annihilation", l.info.formatText);
        if (c.frame == 0)
            EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 8, 2, [&](int32_t x, int32_t y) { return want[y][x]; }));
        else
            EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 5, 3,
                                      [](int32_t x, int32_t y) { return indexAt(x, y, 1); }));
        // The gaf built above holds no palette, so these colours have to come from the reader, and
        // they must be the same whichever frame is chosen.
        const struct {
            int index;
            uint8_t r, g, b;
        } known[] = {{1, 128, 0, 0}, {9, 166, 202, 240}, {12, 0, 0, 0}, {16, 255, 235, 243},
                     {243, 0, 0, 0}, {246, 255, 251, 240}, {249, 255, 0, 0}, {255, 255, 255, 255}};
        for (const auto& k : known) {
            EXPECT_EQ(k.r, l.bm.palette[kPalRed + k.index]) << k.index;
            EXPECT_EQ(k.g, l.bm.palette[kPalGreen + k.index]) << k.index;
            EXPECT_EQ(k.b, l.bm.palette[kPalBlue + k.index]) << k.index;
        }
    }
}

// Lays out a 16-byte head, an 8-byte directory entry per shape, then the shapes. The 8-bit shape
// is a 16-byte head, 18 indices, a 16-byte palette head and 256 four-byte colours; with bothKinds
// a 3 x 2 true-colour shape follows it.
Bytes fshFile(bool bothKinds) {
    Bytes f = gamet::text("SHPI");
    put32(&f, 0);
    put32(&f, bothKinds ? 2 : 1);
    put32(&f, 0);
    const size_t dir = f.size();
    gamet::pad(&f, dir + (bothKinds ? 16 : 8));
    // Stores the current end of the file in entry i, so it must run just before that shape's first
    // byte is appended.
    auto setOffset = [&](size_t i) {
        const uint32_t at = uint32_t(f.size());
        for (int k = 0; k < 4; ++k) f[dir + 8 * i + 4 + size_t(k)] = uint8_t(at >> (8 * k));
    };
    setOffset(0);
    put32(&f, 0x7D | 0x1200);  // 8-bit: only 125 exactly marks true colour
    put16(&f, 6);
    put16(&f, 3);
    gamet::pad(&f, f.size() + 8);
    const Bytes px = plainIndices(6, 3, 2);
    f.insert(f.end(), px.begin(), px.end());
    gamet::pad(&f, f.size() + 16);
    // Colours are stored blue, green, red and a filler byte: entry 40 is 40, 20, 215, 0x11 and
    // must read back as red 215, green 20, blue 40.
    for (int i = 0; i < 256; ++i) f.insert(f.end(), {uint8_t(i), uint8_t(i / 2), uint8_t(255 - i), 0x11});
    if (bothKinds) {
        setOffset(1);
        put32(&f, 125);
        put16(&f, 3);
        put16(&f, 2);
        gamet::pad(&f, f.size() + 8);
        for (int i = 0; i < 6; ++i) f.insert(f.end(), {uint8_t(i), uint8_t(10 * i), uint8_t(200 + i), 255});
    }
    return f;
}

TEST_F(GameSprites, EaSportsShapes) {
    const Bytes file = fshFile(true);
    // 6 is past the two shapes and gives the last, so pages 1 and 6 share the true-colour
    // expectation.
    for (int32_t page : {0, 1, 6}) {
        SCOPED_TRACE(page);
        fmtest::Loaded l;
        fmtest::load(&l, this->file("shapes.fsh", file), page, 0, c64t::rowIndex("fsh"));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(2, l.info.imageCount);
        if (page == 0) {
            EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 6, 3,
                                      [](int32_t x, int32_t y) { return indexAt(x, y, 2); }));
            EXPECT_EQ(255 - 40, l.bm.palette[kPalRed + 40]);
            EXPECT_EQ(20, l.bm.palette[kPalGreen + 40]);
            EXPECT_EQ(40, l.bm.palette[kPalBlue + 40]);
        } else {
            EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 3, 2, [](int32_t x, int32_t y) {
                const uint32_t i = uint32_t(3 * y + x);
                return (200 + i) << 16 | (10 * i) << 8 | i;
            }));
        }
    }
}

// Four words make 16 bytes, which filler extends to headerLength, so that must be at least 16. The
// last pad brings the file to full size whatever the number of words, so an empty list serves the
// checks on size alone.
Bytes rsbFile(uint32_t format, int32_t w, int32_t h, size_t headerLength, const std::vector<uint16_t>& words) {
    Bytes f;
    put32(&f, 1);
    put32(&f, uint32_t(w));
    put32(&f, uint32_t(h));
    put32(&f, format);
    gamet::pad(&f, headerLength, 0x77);
    for (uint16_t v : words) put16(&f, v);
    gamet::pad(&f, headerLength + 2 * size_t(w) * size_t(h));
    return f;
}

// The header length is not stored in the file, so it has to follow from what is left beyond 100 *
// 100 * 2 = 20000 pixel bytes. A remainder of 30 fits no form, and 28 and 32 each depend on the
// format word.
TEST_F(GameSprites, RedStormSizesAndWords) {
    // 100 x 100: sizes 20101 (any format), 20028 (format not 0), 20032 (format 0).
    const struct {
        uint32_t format;
        size_t header;
        ImageResult result;
    } sizes[] = {{0, 101, kImageOk},  {5, 101, kImageOk},  {5, 28, kImageOk}, {0, 32, kImageOk},
                 {0, 28, kImageNotRecognised}, {5, 32, kImageNotRecognised}, {5, 30, kImageNotRecognised}};
    for (const auto& s : sizes) {
        // A 101-byte tail stands for a 35-byte header and 66 bytes after the pixels.
        Bytes f = rsbFile(s.format, 100, 100, s.header == 101 ? 35 : s.header, {});
        if (s.header == 101) f.resize(f.size() + 66);
        EXPECT_EQ(s.result, resultOf("rsb", f)) << s.format << " " << s.header;
    }
    fmtest::Loaded l4, l5;
    // Format 4 has four bits a channel, with red in bits 8-11, green in 4-7 and blue in 0-3. A
    // full 15 is expected as 246, and the top nibble set in 0xF0F0 must leave the colour alone.
    ASSERT_EQ(kImageOk, loadAs(&l4, "rsb", rsbFile(4, 3, 1, 28, {0x0F00, 0xF0F0, 0x000F})));
    EXPECT_STREQ("Red Storm File Format", l4.info.formatText);
    const c64t::Picture p4 = c64t::pictureOf(l4.bm);
    EXPECT_EQ(0xF60000u, p4.at(0, 0));
    EXPECT_EQ(0x00F600u, p4.at(1, 0));
    EXPECT_EQ(0x0000F6u, p4.at(2, 0));
    ASSERT_EQ(kImageOk, loadAs(&l5, "rsb", rsbFile(1, 2, 1, 28, {0xF800, 0x001F})));
    const c64t::Picture p5 = c64t::pictureOf(l5.bm);
    EXPECT_EQ(0xFF0000u, p5.at(0, 0));
    EXPECT_EQ(0x0000FFu, p5.at(1, 0));
}

TEST_F(GameSprites, MawWarePuzzleAndPortrait) {
    for (uint32_t bytes : {1u, 3u, 4u}) {
        SCOPED_TRACE(bytes);
        Bytes f;
        for (uint32_t v : {105u, 4u, 2u, bytes, 0u}) put32(&f, v);
        for (uint32_t i = 0; i < 8 * bytes; ++i) f.push_back(uint8_t(i * 9));
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "mtx", f));
        EXPECT_STREQ("Maw-Ware Textures", l.info.formatText);
        EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 4, 2, [bytes](int32_t x, int32_t y) {
            // Value of the pixel's first byte before masking: at (1, 1) with 3 bytes a pixel it is
            // 5 * 3 * 9 = 135, so red is 135, green 144 and blue 153. With 4 bytes the last
            // pixel's green is 261 and wraps to 5.
            const uint32_t i = uint32_t(4 * y + x) * bytes * 9;
            // One byte a pixel must give a grey and not an index; a fourth byte is ignored.
            return bytes == 1 ? (i & 255) * 0x010101 : (i & 255) << 16 | ((i + 9) & 255) << 8 | ((i + 18) & 255);
        }));
        f.resize(f.size() - 1);
        EXPECT_EQ(kImageReadError, resultOf("mtx", f));
    }
    Bytes twoBytes;
    for (uint32_t v : {105u, 4u, 2u, 2u, 0u}) put32(&twoBytes, v);
    // The 4 * 2 * 2 pixel bytes are all there, so the depth of 2 is what gets the file refused.
    twoBytes.resize(twoBytes.size() + 16);
    EXPECT_EQ(kImageNotRecognised, resultOf("mtx", twoBytes));

    // Puzzle: a count of 0 carries 256 colours; the size must be exact.
    for (int count : {0, 5}) {
        SCOPED_TRACE(count);
        Bytes f;
        putBe32(&f, 7);
        putBe32(&f, 3);
        f.push_back(uint8_t(count));
        for (int i = 0; i < 3 * (count ? count : 256); ++i) f.push_back(uint8_t(i));
        for (int32_t i = 0; i < 21; ++i) f.push_back(uint8_t(i % 5));
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "pzl", f));
        EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 7, 3,
                                  [](int32_t x, int32_t y) { return uint32_t(7 * y + x) % 5; }));
        // Colours are red, green, blue triples holding their own byte position, so entry 4 is 12,
        // 13, 14.
        EXPECT_EQ(3 * 4 + 1, l.bm.palette[kPalGreen + 4]);
        f.push_back(0);
        EXPECT_EQ(kImageNotRecognised, resultOf("pzl", f));
    }

    // Portrait: three planes of 512 x 512.
    Bytes cvp(786432);
    // The ramp steps every seven bytes, which does not divide 512, and each plane adds 50, so
    // shifted rows or swapped planes show. The first pixel takes bytes 0, 262144 and 524288, which
    // hold 0, 123 and 246.
    for (size_t i = 0; i < cvp.size(); ++i) cvp[i] = uint8_t(i / 7 + i / 262144 * 50);
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "cvp", cvp));
    EXPECT_STREQ("Portrait", l.info.formatText);
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 512, 512, [&](int32_t x, int32_t y) {
        const size_t i = size_t(y) * 512 + size_t(x);
        return uint32_t(cvp[i]) << 16 | uint32_t(cvp[i + 262144]) << 8 | cvp[i + 524288];
    }));
    EXPECT_EQ(kImageNotRecognised, resultOf("cvp", Bytes(786431)));
}

TEST_F(GameSprites, Refusals) {
    Bytes subFrames = gafFile({{4, 2, false, plainIndices(4, 2, 0)}});
    // The frame head starts at 64, and its byte 10 is the one after the compressed flag.
    subFrames[16 + 40 + 8 + 10] = 1;
    Bytes badVersion = gafFile({{4, 2, false, plainIndices(4, 2, 0)}});
    badVersion[1] = 2;
    expectRefusals("gaf", {{"version", badVersion, kImageNotRecognised, ""},
                           {"sub-frames", subFrames, kImageNotRecognised, ""}});
    expectRefusals("fsh", {{"signature", gamet::text("SHPXxxxxxxxxxxxxxxxx"), kImageNotRecognised, ""}});
    // Short rows give 4.
    const Bytes gafRle = gafFile({{8, 2, true, rleRow({0x04, 9, 8})}});
    const Bytes gafPlain = gafFile({{8, 4, false, plainIndices(8, 3, 0)}});
    const Bytes fsh = fshFile(false);
    // The shape ends with 16 + 1024 bytes of palette, so cutting 1030 leaves all 18 pixels and ten
    // bytes of the palette head: here the colours are missing, not the rows.
    const struct {
        const char* row;
        Bytes data;
    } cuts[] = {{"gaf", gafRle}, {"gaf", gafPlain}, {"fsh", Bytes(fsh.begin(), fsh.end() - 1030)}};
    for (const auto& c : cuts) {
        fmtest::Loaded l;
        EXPECT_EQ(kImageReadError, loadAs(&l, c.row, c.data)) << c.row;
        EXPECT_NE(nullptr, l.bm.pixels) << c.row;
    }
}

TEST_F(GameSprites, DamagedCopiesEndWithAResult) {
    expectDamagedEndWithAResult(
        "gaf", gafFile({{8, 2, true, gamet::cat(rleRow({0x04, 9, 8, 0x05, 0x06, 7}), rleRow({0x0C, 1, 2, 3, 4}))}}),
        31);
    expectDamagedEndWithAResult("fsh", fshFile(true), 32);
    Bytes pzl;
    putBe32(&pzl, 4);
    putBe32(&pzl, 2);
    pzl.push_back(2);
    pzl.resize(pzl.size() + 6 + 8, 1);
    expectDamagedEndWithAResult("pzl", pzl, 33);
}

}  // namespace

namespace {

class GameCel : public gamet::GameTest {
protected:
    // Loads a cel written beside an optional companion palette.
    ImageResult loadCel(fmtest::Loaded* l, const Bytes& cel, const Bytes& kcf) {
        // The palette must exist before the cel is loaded, and it shares the cel's base name. An
        // empty kcf writes nothing, and nothing here removes one written by an earlier call in the
        // same test.
        if (!kcf.empty()) file("kiss.kcf", kcf);
        fmtest::load(l, file("kiss.cel", cel), 0, kLoadKeepIncomplete, c64t::rowIndex("cel"));
        return l->result;
    }
};

Bytes kissHeader(int bits, int32_t w, int32_t h) {
    Bytes f = gamet::text("KiSS");
    f.insert(f.end(), {0x20, uint8_t(bits), 0, 0});
    put16(&f, uint32_t(w));
    put16(&f, uint32_t(h));
    gamet::pad(&f, 32);
    return f;
}

// Byte 4 is 0x10 here, where a cel has 0x20, and byte 5 gives the depth. The colours start at 32,
// like a cel's pixels.
Bytes kcf(int depth) {
    Bytes f = gamet::text("KiSS");
    f.insert(f.end(), {0x10, uint8_t(depth)});
    gamet::pad(&f, 32);
    for (int i = 0; i < 256; ++i) {
        // The 12-bit form packs red in the high and blue in the low nibble of the first byte, with
        // green in the second: entry 3 is 0x3C, 0x03 and must read back as red 0x30, green 0x30,
        // blue 0xC0.
        if (depth == 12)
            f.insert(f.end(), {uint8_t(i << 4 | (15 - i % 16)), uint8_t(i % 16)});
        else
            f.insert(f.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(255 - i)});
    }
    return f;
}

TEST_F(GameCel, LayoutsAndCompanionPalettes) {
    // 4-bit with a 12-bit palette: left pixel in the high nibble.
    Bytes four = gamet::cat(kissHeader(4, 3, 2), {0x12, 0x30, 0x45, 0x60});
    fmtest::Loaded l4;
    ASSERT_EQ(kImageOk, loadCel(&l4, four, kcf(12)));
    EXPECT_STREQ("KiSS Cel", l4.info.formatText);
    const uint32_t want4[2][3] = {{1, 2, 3}, {4, 5, 6}};
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(l4.bm), 3, 2, [&](int32_t x, int32_t y) { return want4[y][x]; }));
    EXPECT_EQ(0x30, l4.bm.palette[kPalRed + 3]);
    EXPECT_EQ(0x30, l4.bm.palette[kPalGreen + 3]);
    EXPECT_EQ(0xC0, l4.bm.palette[kPalBlue + 3]);

    // 8-bit with a 24-bit palette.
    fmtest::Loaded l8;
    ASSERT_EQ(kImageOk, loadCel(&l8, gamet::cat(kissHeader(8, 2, 1), {7, 9}), kcf(24)));
    EXPECT_EQ(14, l8.bm.palette[kPalGreen + 7]);
    EXPECT_EQ(255 - 9, l8.bm.palette[kPalBlue + 9]);

    // Palette inside: 0x19 0x91, the palette at 32, pixels at 800.
    Bytes inside = {0x19, 0x91};
    put16(&inside, 3);
    put16(&inside, 2);
    gamet::pad(&inside, 32);
    for (int i = 0; i < 256; ++i) inside.insert(inside.end(), {uint8_t(i), 1, 2});
    gamet::pad(&inside, 800);
    inside.insert(inside.end(), {1, 2, 3, 4, 5, 6});
    fmtest::Loaded in;
    ASSERT_EQ(kImageOk, loadCel(&in, inside, {}));
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(in.bm), 3, 2, [](int32_t x, int32_t y) { return uint32_t(3 * y + x + 1); }));
    EXPECT_EQ(5, in.bm.palette[kPalRed + 5]);
    inside.push_back(0);
    fmtest::Loaded bad;
    EXPECT_EQ(kImageNotRecognised, loadCel(&bad, inside, {}));
    // A KiSS cel cut inside its 32-byte head was cut, not some other file.
    const Bytes whole = gamet::cat(kissHeader(8, 2, 1), {7, 9});
    fmtest::Loaded headCut;
    // 21 bytes still hold the signature, depth and sizes, which end at 12; just the rest of the
    // head is missing.
    EXPECT_EQ(kImageCorrupt, loadCel(&headCut, Bytes(whole.begin(), whole.begin() + 21), {}));
    EXPECT_STREQ("Kiss Cel : truncated", headCut.info.message);

    // Headerless 33 x 10: P = 170; sizes 170..426 pass.
    for (size_t size : {size_t(169), size_t(170), size_t(426), size_t(427)}) {
        Bytes f;
        put16(&f, 33);
        put16(&f, 10);
        f.resize(size, 0x11);
        fmtest::Loaded l;
        const ImageResult r = loadCel(&l, f, {});
        // Rows of 33 four-bit pixels take 17 bytes, hence P = 170. The size range does not count
        // the four bytes of width and height, so a file of 170 is recognised but holds 166 pixel
        // bytes and ends in a read error; 174 would be the first complete size.
        EXPECT_EQ(size >= 170 + 4 && size <= 426 ? kImageOk : size >= 170 && size <= 426 ? kImageReadError
                                                                                         : kImageNotRecognised,
                  r)
            << size;
    }
}

TEST_F(GameCel, DamagedCopiesEndWithAResult) {
    expectDamagedEndWithAResult("cel", gamet::cat(kissHeader(8, 6, 4), Bytes(24, 3)), 71);
    expectDamagedEndWithAResult("cel", gamet::cat(kissHeader(32, 3, 2), Bytes(24, 9)), 72);
}

}  // namespace
