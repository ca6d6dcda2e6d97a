// Hand-made film, animation and rendering-system pictures built from their
// layouts: the decoded pixels, the refusals, and the damaged forms each
// reader must bound (runs past rows, deltas outside the frame, short data).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/formats/common/pixels.h"
#include "lib/formats/film/film.h"
#include "tests/lib/formats/film/film_fixtures.h"

using fmtest::Bytes;
using namespace film_test;

namespace {

class FilmLayouts : public fmtest::FormatFileTest {
protected:
    void loadBytes(fmtest::Loaded* out, const char* format, const Bytes& data, int32_t page = 0,
                   uint32_t flags = 0) {
        fmtest::load(out, file(std::string("in.") + format, data), page, flags | kLoadKeepIncomplete,
                     formatIndexByName(format));
    }
};

std::vector<int> rgb(const fmtest::Loaded& l, int x, int y) {
    const oracle::Image im = fmtest::rgbOf(l.bm);
    const uint8_t* p = im.data.data() + (size_t(y) * im.width + size_t(x)) * 3;
    return {p[0], p[1], p[2]};
}


Bytes head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + long(n)); }

int alpha(const fmtest::Loaded& l, int x, int y) { return fmtest::alphaOf(l.bm)[size_t(y) * l.bm.width + size_t(x)]; }

// ---- Pixar

TEST_F(FilmLayouts, PixarPacketsAndRawForms) {
    {  // a run packet: n = 0, count 4 -> five copies
        Bytes b = pixar(5, 1, 14, 0);
        b.insert(b.end(), {0x00, 0x20, 4, 10, 20, 30});
        b.resize(520 + 512, 0);
        fmtest::Loaded l;
        loadBytes(&l, "pxr", b);
        ASSERT_EQ(kImageOk, l.result);
        for (int x = 0; x < 5; ++x) EXPECT_EQ((std::vector<int>{10, 20, 30}), rgb(l, x, 0)) << x;
        EXPECT_STREQ("Pixar picture (24 bits RGB)", l.info.formatText);
    }
    {  // alpha packets on an RGBA picture; a literal passing the row end is cut there
        Bytes b = pixar(2, 2, 15, 0);
        b.insert(b.end(), {0x00, 0x30, 77, 1, 2, 3});             // type 3: alpha 77, one pixel
        b.insert(b.end(), {0x00, 0x40, 88, 0, 9, 8, 7});          // type 4: alpha 88, one copy
        b.insert(b.end(), {0x02, 0x10});                          // type 1: three pixels into a row of two
        for (int i = 0; i < 12; ++i) b.push_back(uint8_t(100 + i));
        b.resize(520 + 512, 0);
        fmtest::Loaded l;
        loadBytes(&l, "pxr", b);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ((std::vector<int>{1, 2, 3}), rgb(l, 0, 0));
        EXPECT_EQ(77, alpha(l, 0, 0));
        EXPECT_EQ((std::vector<int>{9, 8, 7}), rgb(l, 1, 0));
        EXPECT_EQ(88, alpha(l, 1, 0));
        EXPECT_EQ((std::vector<int>{104, 105, 106}), rgb(l, 1, 1));
    }
    {  // 12-bit raw grey keeps the top 8 of 12 bits
        Bytes b = pixar(2, 1, 8, 3);
        b.insert(b.end(), {0xF0, 0x0F, 0x10, 0x08});
        fmtest::Loaded l;
        loadBytes(&l, "pxr", b);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(0xFF, rgb(l, 0, 0)[0]);
        EXPECT_EQ(0x81, rgb(l, 1, 0)[0]);
    }
    {  // 12-bit run-length: counts are words, samples word >> 4
        Bytes b = pixar(3, 1, 8, 1);
        b.insert(b.end(), {0x00, 0x20, 2, 0, 0x00, 0x0A});
        b.resize(520 + 512, 0);
        fmtest::Loaded l;
        loadBytes(&l, "pxr", b);
        ASSERT_EQ(kImageOk, l.result);
        for (int x = 0; x < 3; ++x) EXPECT_EQ(0xA0, rgb(l, x, 0)[0]);
    }
}

TEST_F(FilmLayouts, PixarDamagedForms) {
    Bytes tiled = pixar(4, 4, 8, 2);
    tiled[420] = 2;
    Bytes format = pixar(4, 4, 9, 2);
    Bytes storage = pixar(4, 4, 8, 4);
    Bytes magic = pixar(4, 4, 8, 2);
    magic[1] = 0;
    expectRefusals("pxr", {{"tiled", tiled, kImageTryNext, "PIXAR : Can't read (Multiple tile) !"},
                           {"pixel format", format, kImageTryNext, "PIXAR : Unknown pixel format !"},
                           {"storage", storage, kImageNotRecognised, ""},
                           {"run-length block of 1 byte", with(pixar(4, 4, 8, 0, 1), Bytes(64, 0)), kImageNotRecognised, ""},
                           {"magic", magic, kImageNotRecognised, ""},
                           {"short header", head(pixar(4, 4, 8, 2), 100), kImageNotRecognised, ""}});
    {  // a short 12-bit raw file gives the rows read and 4
        Bytes b = pixar(2, 3, 8, 3);
        b.insert(b.end(), {0xF0, 0x0F, 0xF0, 0x0F, 0x10});
        fmtest::Loaded l;
        loadBytes(&l, "pxr", b);
        EXPECT_EQ(kImageReadError, l.result);
        ASSERT_EQ(3, l.bm.height);
        EXPECT_EQ(0xFF, rgb(l, 1, 0)[0]);
    }
    {  // a packet needing more than its block lacks data
        Bytes b = pixar(2, 1, 8, 0, 2);
        b.insert(b.end(), {0x01, 0x10, 5, 6});
        fmtest::Loaded l;
        loadBytes(&l, "pxr", b);
        EXPECT_EQ(kImageReadError, l.result);
    }
    {  // a run far past the row end stays inside the row; the file then ends
        Bytes b = pixar(3, 2, 8, 0, 8);
        b.insert(b.end(), {0x00, 0x20, 250, 42, 0, 0, 0, 0});
        fmtest::Loaded l;
        loadBytes(&l, "pxr", b);
        EXPECT_EQ(kImageReadError, l.result);
        EXPECT_EQ(42, rgb(l, 2, 0)[0]);
    }
}

// ---- Bob, Digital F/X, Electric Image, Synthetic Universe

TEST_F(FilmLayouts, BobIndexedRows) {
    fmtest::Loaded l;
    loadBytes(&l, "bob", bob(3, 2));
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ((std::vector<int>{35, 220, 105}), rgb(l, 2, 1));  // index 35
    Bytes longer = bob(3, 2);
    longer.push_back(0);
    expectRefusals("bob", {{"one byte long", longer, kImageNotRecognised, ""}});
}

TEST_F(FilmLayouts, DigitalFxPacketsRunAcrossRows) {
    Bytes b = digitalFx(2, 2);
    b.push_back(0x82);  // three literal pixels: row 0 and the first of row 1
    for (int i = 0; i < 3; ++i) b.insert(b.end(), {255, uint8_t(10 * i), 1, 2});
    b.insert(b.end(), {0x00, 200, 7, 8, 9});
    fmtest::Loaded l;
    loadBytes(&l, "tdim", b);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ((std::vector<int>{10, 1, 2}), rgb(l, 1, 0));
    EXPECT_EQ((std::vector<int>{20, 1, 2}), rgb(l, 0, 1));
    EXPECT_EQ((std::vector<int>{7, 8, 9}), rgb(l, 1, 1));
    b.resize(b.size() - 5);
    fmtest::Loaded cut;
    loadBytes(&cut, "tdim", b);
    EXPECT_EQ(kImageReadError, cut.result);
    EXPECT_EQ((std::vector<int>{10, 1, 2}), rgb(cut, 1, 0));
}

TEST_F(FilmLayouts, ElectricImageDepths) {
    {  // depth 32: alpha-first pixels
        Bytes b = electricImage(2, 1, 32);
        b.insert(b.end(), {0x01, 0x40, 1, 2, 3});
        fmtest::Loaded l;
        loadBytes(&l, "eidi", b);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ((std::vector<int>{1, 2, 3}), rgb(l, 1, 0));
        EXPECT_EQ(0x40, alpha(l, 0, 0));
    }
    {  // depth 8: indices into the header's palette
        Bytes b = electricImage(3, 1, 8);
        b.insert(b.end(), {0x82, 1, 2, 3});
        fmtest::Loaded l;
        loadBytes(&l, "eidi", b);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ((std::vector<int>{80, 2, 253}), rgb(l, 1, 0));
    }
    {  // depths 15 and 16: big-endian 5-bit words
        for (int depth : {15, 16}) {
            Bytes b = electricImage(1, 1, depth);
            b.insert(b.end(), {0x00, 0x7C, 0x00});
            fmtest::Loaded l;
            loadBytes(&l, "eidi", b);
            ASSERT_EQ(kImageOk, l.result) << depth;
            EXPECT_GE(rgb(l, 0, 0)[0], 248) << depth;
            EXPECT_EQ(0, rgb(l, 0, 0)[2]) << depth;
        }
    }
    expectRefusals("eidi", {{"depth 12", electricImage(2, 2, 12), kImageNotRecognised, ""}});
}

TEST_F(FilmLayouts, SyntheticUniverseHeaders) {
    fmtest::Loaded l;
    loadBytes(&l, "synu", synu(5, "5L 1B", 2, 2, 3));
    ASSERT_EQ(kImageOk, l.result);
    // rows run from the bottom: the first stored row is the last shown
    EXPECT_EQ((std::vector<int>{0, 5, 10}), rgb(l, 0, 1));
    expectRefusals("synu", {{"three lines", synu(3, "3L 1B", 2, 2, 3), kImageNotRecognised, ""},
                            {"no tag letters", synu(4, "4x 1y", 2, 2, 3), kImageNotRecognised, ""},
                            {"two bytes a pixel", synu(4, "4L 1B", 2, 2, 2), kImageTryNext,
                             "SYNU : Bad number of bytes per pixel !"},
                            {"not image", Bytes{'i', 'm', 'a', 'g', 'e', 'x', '1'}, kImageNotRecognised, ""}});
}

// ---- FLI / FLC

// Ten frames: frame k's copy chunk fills the frame with k; palette entry k
// is (k, 2k, 3k).
Bytes tenFrames() {
    Bytes f = fliHeader(10, 4, 3);
    fliChunk(f, {{0, {}}}, 0xF100);  // a prefix chunk is no frame
    for (int k = 0; k < 10; ++k) {
        Sub pal{4, {}};
        put16le(pal.data, 1);
        pal.data.insert(pal.data.end(), {uint8_t(k), 1, uint8_t(k), uint8_t(2 * k), uint8_t(3 * k)});
        fliChunk(f, {pal, {16, Bytes(12, uint8_t(k))}});
    }
    finishFli(f);
    return f;
}

TEST_F(FilmLayouts, FliPagesBuildOnEachOther) {
    const Bytes f = tenFrames();
    fmtest::Loaded l;
    loadBytes(&l, "fli", f, 3);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(10, l.info.imageCount);
    EXPECT_EQ((std::vector<int>{3, 6, 9}), rgb(l, 2, 1));
    ImageInfoRecord info{};
    EXPECT_EQ(kImageOk, imageGetInfo(file("info.fli", f).c_str(), formatIndexByName("fli"), 0, &info));
    EXPECT_EQ(10, info.imageCount);
    infoFree(&info);
    // palette entries of earlier frames stay
    EXPECT_EQ(2, l.bm.palette[kPalGreen + 1]);
    // A frame past the last is no page: the last frame does not stand in for it.
    fmtest::Loaded beyond;
    loadBytes(&beyond, "fli", f, 40);
    EXPECT_EQ(kImageCorrupt, beyond.result);
    EXPECT_EQ(nullptr, beyond.bm.pixels);
    EXPECT_STREQ("FLI : No such frame !", beyond.info.message);
    EXPECT_EQ(kFailNoSuchPage, beyond.info.failure);
}

TEST_F(FilmLayouts, FliSubChunks) {
    Bytes f = fliHeader(2, 6, 3, false);
    Sub delta{12, {}};
    put16le(delta.data, 1), put16le(delta.data, 2);
    delta.data.insert(delta.data.end(), {1, 2, 0xFD, 7});           // line 1: skip 2, three bytes 7
    delta.data.insert(delta.data.end(), {2, 0, 2, 5, 6, 250, 0x7F});  // line 2: copy 5,6; skip far past the row
    for (int i = 0; i < 127; ++i) delta.data.push_back(9);
    Sub run{15, {}};
    for (int y = 0; y < 3; ++y) run.data.insert(run.data.end(), {0, 0xFE, 1, 2, 4, 44});  // copy 1,2; four 44s
    Sub pal6 = fliPalette(1, true);
    pal6.data[4] = 63;  // entry 0 red: 63 -> 255
    fliChunk(f, {pal6, run});
    fliChunk(f, {delta});
    finishFli(f);
    fmtest::Loaded first;
    loadBytes(&first, "fli", f, 0);
    ASSERT_EQ(kImageOk, first.result);
    EXPECT_EQ(255, first.bm.palette[kPalRed]);
    const uint8_t* row0 = bitmapRow(&first.bm, 0);
    EXPECT_EQ(0, std::memcmp(row0, "\x01\x02\x2c\x2c\x2c\x2c", 6));
    fmtest::Loaded second;
    loadBytes(&second, "fli", f, 1);
    ASSERT_EQ(kImageOk, second.result);
    EXPECT_EQ(0, std::memcmp(bitmapRow(&second.bm, 1), "\x01\x02\x07\x07\x07\x2c", 6));
    EXPECT_EQ(0, std::memcmp(bitmapRow(&second.bm, 2), "\x05\x06\x2c\x2c\x2c\x2c", 6));
}

TEST_F(FilmLayouts, FliWordDeltaAndBlack) {
    Bytes f = fliHeader(2, 5, 4);
    Sub fill{16, Bytes(20, 3)};
    Sub delta{7, {}};
    put16le(delta.data, 3);
    put16le(delta.data, 0xFFFF);  // skip one line
    put16le(delta.data, 2);       // two packets
    delta.data.insert(delta.data.end(), {1, 0xFE, 8, 9});  // skip 1, pair 8,9 twice: columns 1-4
    delta.data.insert(delta.data.end(), {0, 0x01, 4, 4});  // past the row end: dropped
    put16le(delta.data, 0x8000), put16le(delta.data, 1);   // last-byte word, then one packet
    delta.data.insert(delta.data.end(), {4, 0x02, 6, 6, 6, 6});  // two pairs from column 4: one fits
    put16le(delta.data, 1);
    delta.data.insert(delta.data.end(), {0, 0x81, 1, 1});  // 127 pairs repeated into a 5-pixel row
    fliChunk(f, {fill});
    fliChunk(f, {{13, {}}, fill, delta});
    finishFli(f);
    fmtest::Loaded l;
    loadBytes(&l, "fli", f, 1);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(0, std::memcmp(bitmapRow(&l.bm, 0), "\x03\x03\x03\x03\x03", 5));
    EXPECT_EQ(0, std::memcmp(bitmapRow(&l.bm, 1), "\x03\x08\x09\x08\x09", 5));
    EXPECT_EQ(0, std::memcmp(bitmapRow(&l.bm, 2), "\x03\x03\x03\x03\x06", 5));
    EXPECT_EQ(0, std::memcmp(bitmapRow(&l.bm, 3), "\x01\x01\x01\x01\x01", 5));
}

TEST_F(FilmLayouts, FliChunkWalkStops) {
    Bytes f = fliHeader(3, 2, 2);
    fliChunk(f, {{16, {1, 1, 1, 1}}});
    put32le(f, 0);  // a chunk of size 0 would never move on
    f.resize(f.size() + 12, 0);
    finishFli(f);
    fmtest::Loaded l, missing;
    loadBytes(&l, "fli", f, 0);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(1, bitmapRow(&l.bm, 1)[1]);
    // The walk ends before frame 2: it is missing, not frame 0 again.
    loadBytes(&missing, "fli", f, 2);
    EXPECT_EQ(kImageCorrupt, missing.result);
    EXPECT_STREQ("FLI : truncated (the frame is missing)", missing.info.message);
    Bytes depth = fliHeader(1, 2, 2);
    depth[12] = 9;
    expectRefusals("fli", {{"depth 9", depth, kImageNotRecognised, ""},
                           {"no width", fliHeader(1, 0, 2), kImageNotRecognised, ""},
                           {"short header", head(fliHeader(1, 2, 2), 40), kImageNotRecognised, ""}});
}

// ---- single frames

TEST_F(FilmLayouts, VpbTagText) {
    Bytes good = vpb("Picture", 2, 1);
    good.insert(good.end(), {128, 100, 128, 200});
    fmtest::Loaded l;
    loadBytes(&l, "vpb", good);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_LT(rgb(l, 0, 0)[0], rgb(l, 1, 0)[0]);
    Bytes wrong = vpb("image", 2, 1);
    wrong.insert(wrong.end(), {128, 100, 128, 200});
    Bytes small = vpb("cutout", 2, 2);
    small.insert(small.end(), {128, 100, 128, 200});
    expectRefusals("vpb", {{"image", wrong, kImageNotRecognised, ""}, {"file too small", small, kImageNotRecognised, ""}});
}

TEST_F(FilmLayouts, LucasFilmPackets) {
    Bytes b = lucasFilm(3, 2);
    b.insert(b.end(), {1, 0x10, 255, 3, 2, 1, 255, 6, 5, 4});  // two literals (A,B,G,R)
    b.insert(b.end(), {0, 0x20, 5, 255, 9, 9, 9});             // a run of six: cut at the row end
    b.insert(b.end(), {0, 0});                                 // pad to 16
    while (b.size() % 16) b.push_back(0xEE);
    b.insert(b.end(), {0, 0x20, 2, 128, 30, 20, 10});          // the bottom row... shown first
    fmtest::Loaded l;
    loadBytes(&l, "lff", b);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), rgb(l, 0, 1));
    EXPECT_EQ((std::vector<int>{9, 9, 9}), rgb(l, 2, 1));
    EXPECT_EQ((std::vector<int>{10, 20, 30}), rgb(l, 1, 0));
    EXPECT_EQ(128, alpha(l, 1, 0));
    fmtest::Loaded prisms;
    loadBytes(&prisms, "prisms", Bytes(b.begin(), b.end() - 3));
    EXPECT_EQ(kImageReadError, prisms.result);
}

TEST_F(FilmLayouts, PixiboxAndLightWorkRuns) {
    {
        Bytes b = pixibox(100, 1);
        b.insert(b.end(), {10, 1, 2, 3, 4, 0, 5, 6, 7, 8});
        fmtest::Loaded l;
        loadBytes(&l, "pixi", b);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ((std::vector<int>{1, 2, 3}), rgb(l, 9, 0));
        EXPECT_EQ((std::vector<int>{5, 6, 7}), rgb(l, 10, 0));
        EXPECT_EQ((std::vector<int>{5, 6, 7}), rgb(l, 99, 0));
        fmtest::Loaded cut;
        loadBytes(&cut, "pixi", Bytes(b.begin(), b.end() - 2));
        EXPECT_EQ(kImageReadError, cut.result);
    }
    {
        Bytes b = lwi(3, 2);
        b.insert(b.end(), {0, 1, 2, 3, 9, 4, 5, 6});  // count 0: one pixel; 9 copies cut at the row end
        b.insert(b.end(), {3, 7, 8, 9});
        fmtest::Loaded l;
        loadBytes(&l, "lwi", b);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ((std::vector<int>{1, 2, 3}), rgb(l, 0, 0));
        EXPECT_EQ((std::vector<int>{4, 5, 6}), rgb(l, 2, 0));
        EXPECT_EQ((std::vector<int>{7, 8, 9}), rgb(l, 0, 1));
        Bytes text = lwi(3, 2);
        text[10] = 'X';
        expectRefusals("lwi", {{"text", text, kImageNotRecognised, ""},
                               {"no records end", Bytes(b.begin(), b.begin() + 60), kImageNotRecognised, ""}});
    }
}

TEST_F(FilmLayouts, ArfSampleTypes) {
    struct Case {
        uint32_t type;
        Bytes data;
        std::vector<int> grey;
    };
    const Case cases[] = {{0, {0, 77, 255}, {0, 77, 255}},
                          {1, {0x03, 0xFF, 0x02, 0x00, 0x07, 0xD0}, {255, 127, 255}},  // 2000 clamps
                          {2, {0x0F, 0xFF, 0x08, 0x00, 0xFF, 0xFF}, {255, 127, 255}}};
    for (const Case& c : cases) {
        Bytes b = arf(3, 1, c.type);
        b.insert(b.end(), c.data.begin(), c.data.end());
        fmtest::Loaded l;
        loadBytes(&l, "arf", b);
        ASSERT_EQ(kImageOk, l.result) << c.type;
        for (int x = 0; x < 3; ++x) EXPECT_EQ(c.grey[size_t(x)], rgb(l, x, 0)[0]) << c.type << " " << x;
    }
    Bytes shortFile = arf(3, 2, 1);
    shortFile.insert(shortFile.end(), {0, 1, 0, 2});
    fmtest::Loaded cut;
    loadBytes(&cut, "arf", shortFile);
    EXPECT_EQ(kImageReadError, cut.result);
    expectRefusals("arf", {{"type 3", arf(3, 1, 3), kImageTryNext, "ARF: Image type not supported !"},
                           {"too wide", arf(16001, 1, 0), kImageNotRecognised, ""}});
}

TEST_F(FilmLayouts, SolitaireRows) {
    fmtest::Loaded l;
    loadBytes(&l, "sir", sir(4, 2));
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(55, rgb(l, 1, 1)[0]);
    Bytes cut = sir(4, 2);
    cut.pop_back();
    fmtest::Loaded c;
    loadBytes(&c, "sir", cut);
    EXPECT_EQ(kImageReadError, c.result);
}

// ---- GFA Raytrace

TEST_F(FilmLayouts, GfaRayPaletteRule) {
    Bytes b = gfaRay();
    for (int x : {44, 45, 205}) gfaPixel(b, 10, x, 1);
    for (int x : {184, 185, 319}) gfaPixel(b, 10, x, 15);
    gfaPixel(b, 0, 3, 5);
    gfaPixel(b, 1, 0, 1);
    gfaColour(b, 8, 31, 0x0777);   // previous-but-one line, word 31
    gfaColour(b, 9, 0, 0x0700);    // previous line, word 0
    gfaColour(b, 9, 15, 0x0070);   // previous line, word 15
    gfaColour(b, 8, 45, 0x0007);   // index 15 before column 185
    gfaColour(b, 9, 14, 0x0123);   // index 15 from column 185
    gfaColour(b, 198, 31, 0x0777);  // row 1 looks at line 198
    fmtest::Loaded l;
    loadBytes(&l, "gfaray", b);
    ASSERT_EQ(kImageOk, l.result);
    ASSERT_EQ(320, l.bm.width);
    EXPECT_EQ((std::vector<int>{0, 0, 0}), rgb(l, 3, 0));
    EXPECT_EQ((std::vector<int>{255, 255, 255}), rgb(l, 44, 10));
    EXPECT_EQ((std::vector<int>{255, 0, 0}), rgb(l, 45, 10));
    EXPECT_EQ((std::vector<int>{0, 255, 0}), rgb(l, 205, 10));
    EXPECT_EQ((std::vector<int>{0, 0, 255}), rgb(l, 184, 10));
    EXPECT_EQ((std::vector<int>{36, 72, 109}), rgb(l, 185, 10));
    EXPECT_EQ((std::vector<int>{36, 72, 109}), rgb(l, 319, 10));
    EXPECT_EQ((std::vector<int>{255, 255, 255}), rgb(l, 0, 1));
    Bytes shorter(b.begin(), b.end() - 1), longer = b;
    longer.push_back(0);
    Bytes magic = b;
    magic[3] = '\n';
    expectRefusals("gfaray", {{"50407 bytes", shorter, kImageNotRecognised, ""},
                              {"50409 bytes", longer, kImageNotRecognised, ""},
                              {"signature", magic, kImageNotRecognised, ""}});
}

TEST(FilmHelpers, AtariLowResPixelPlanes) {
    Bytes screen(32000, 0);
    screen[0] = 0x80;  // word 0 (plane 0) bit 15: column 0
    screen[6] = 0x80;  // word 3 (plane 3) bit 15
    screen[10] = 0x40;  // word 5 (second group, plane 1) bit 14: column 17
    EXPECT_EQ(9, atariLowResPixel(screen.data(), 0, 0));
    EXPECT_EQ(2, atariLowResPixel(screen.data(), 0, 17));
    EXPECT_EQ(0, atariLowResPixel(screen.data(), 1, 0));
    uint8_t out[3];
    const uint8_t red[2] = {0x07, 0x00};
    gfaRayColour(red, out);
    EXPECT_EQ(255, out[0]);
    EXPECT_EQ(0, out[1] | out[2]);
}

}  // namespace
