// DIV Game Studio and Fenix maps and collections, plain and gzip-compressed.
#include <gtest/gtest.h>

#include "tests/lib/formats/game/game_fixtures.h"

using gamet::Bytes;
using gamet::put16;
using gamet::put32;

namespace {

// Builds DIV and Fenix files in memory, loads them through a named row and compares the decoded
// pixels with the formulas that filled them. The two pixel generators feed pixelsOf, which mapFile
// and fpgFile wrap in headers and, for DIV, a palette; expectPicture then runs the same generators
// again as the reference. The salt ties a picture to its place in a collection, so a page that
// shows the wrong entry fails. Other tests cut or alter these same builders' output at fixed
// offsets, so a change to a header layout must be carried into them.
uint32_t indexAt(int32_t x, int32_t y, int salt) { return uint32_t(x * 3 + y * 13 + x * y + salt * 41) % 256; }
// The cast keeps the low 16 bits, so large sums wrap and the words reach all three colour fields.
uint16_t wordAt(int32_t x, int32_t y, int salt) { return uint16_t(x * 2113 + y * 37 + salt * 991); }

// Red, green, blue of a 5-6-5 word as the library widens it.
uint32_t rgbOf565(uint16_t w) {
    // Each field is scaled to 0..255 with the fraction dropped: a 5-bit 16 gives 16 * 255 / 31 =
    // 131. Rounding to nearest would give 132 and break the comparison.
    const uint32_t r = w >> 11, g = (w >> 5) & 63, b = w & 31;
    return (r * 255 / 31) << 16 | (g * 255 / 63) << 8 | (b * 255 / 31);
}

// 256 entries of three bytes, 768 in all, holding 6-bit levels rather than full bytes.
Bytes divPalette() {
    Bytes p;
    // Entry 9 has a blue of 200, outside the 6-bit range, so that expectPicture can check the
    // limit; the other entries have 32.
    for (int i = 0; i < 256; ++i) p.insert(p.end(), {uint8_t(i % 64), uint8_t(63 - i % 64), uint8_t(i == 9 ? 200 : 32)});
    return p;
}

// Rows run top to bottom without padding; a Fenix pixel takes two bytes, low byte first, a DIV
// pixel one.
Bytes pixelsOf(bool fenix, int32_t w, int32_t h, int salt) {
    Bytes p;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (fenix)
                put16(&p, wordAt(x, y, salt));
            else
                p.push_back(uint8_t(indexAt(x, y, salt)));
        }
    return p;
}

// The size stands at offsets 8 and 10. Fenix pixels follow the 48-byte header directly; DIV has
// its palette at 48 and its pixels at 1394.
Bytes mapFile(bool fenix, int32_t w, int32_t h) {
    Bytes f = gamet::text(fenix ? "m16" : "map");
    f.insert(f.end(), {0x1A, 0x0D, 0x0A, 0x00, 0x00});
    put16(&f, uint32_t(w));
    put16(&f, uint32_t(h));
    // Filler that is not zero makes pixels read from a wrong offset show up in the comparison.
    gamet::pad(&f, 48, 0x55);
    if (!fenix) {
        const Bytes pal = divPalette();
        f.insert(f.end(), pal.begin(), pal.end());
        // The palette ends at 48 + 768 = 816, so 578 filler bytes come before the pixels.
        gamet::pad(&f, 1394, 0xAB);
    }
    const Bytes px = pixelsOf(fenix, w, h, 0);
    f.insert(f.end(), px.begin(), px.end());
    return f;
}

// One picture of a collection; control decides how many extra bytes stand between its header and
// its pixels.
struct Entry {
    int32_t w, h;
    uint32_t control;
};

// Entries start at 8 in a Fenix collection and at 1352 in a DIV one, after the shared palette, and
// follow each other without gaps.
Bytes fpgFile(bool fenix, const std::vector<Entry>& entries) {
    Bytes f = gamet::text(fenix ? "f16" : "fpg");
    f.insert(f.end(), {1, 2, 3, 4, 5});
    if (!fenix) {
        const Bytes pal = divPalette();
        f.insert(f.end(), pal.begin(), pal.end());
        gamet::pad(&f, 1352, 0xCD);
    }
    int salt = 0;
    for (const Entry& e : entries) {
        Bytes extra;
        // The low 12 bits of control count 4-byte words, and bit 0x1000 adds a second block. For
        // 0x1003 that is 3 * 4 = 12 bytes, then six 16-bit words for 12 more, so the pixels start
        // 24 bytes after the header.
        for (uint32_t i = 0; i < (e.control & 0xFFF); ++i) put32(&extra, 0xDEADBEEF);
        if (e.control & 0x1000) {
            put16(&extra, 1);
            put16(&extra, 3);
            put16(&extra, 1);
            for (int i = 0; i < 3; ++i) put16(&extra, 0xEEEE);
        }
        // The salt grows by one per entry, so page n must match salt n.
        const Bytes px = pixelsOf(fenix, e.w, e.h, salt++);
        put32(&f, 7);
        // The length covers the 64-byte header and the pixels but not the extra bytes: the 9 by 4
        // DIV entry with 0x1003 states 100 and takes up 124.
        put32(&f, uint32_t(64 + px.size()));
        // 4 + 4 + 44 bytes here and three 4-byte fields below make up the 64-byte entry header.
        gamet::pad(&f, f.size() + 44, 'd');
        put32(&f, uint32_t(e.w));
        put32(&f, uint32_t(e.h));
        put32(&f, e.control);
        f.insert(f.end(), extra.begin(), extra.end());
        f.insert(f.end(), px.begin(), px.end());
    }
    return f;
}

class GameDiv : public gamet::GameTest {
protected:
    // Returns no bytes when gzip fails, so the caller's check for a good load reports it.
    Bytes gzipped(const Bytes& plain) {
        const std::string in = file("div_plain.bin", plain), out = path("div_packed.gz");
        if (!oracle::run({"gzip", "-c", in}, out)) return {};
        return fmtest::readFile(out);
    }
    // Fenix pictures are compared as colours. DIV pictures are compared as palette indices, so
    // their palette needs the separate checks at the end.
    void expectPicture(const fmtest::Loaded& l, bool fenix, int32_t w, int32_t h, int salt) {
        if (fenix) {
            EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), w, h,
                                      [salt](int32_t x, int32_t y) { return rgbOf565(wordAt(x, y, salt)); }));
            return;
        }
        EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), w, h,
                                  [salt](int32_t x, int32_t y) { return indexAt(x, y, salt); }));
        // 6-bit values widen by 255 / 63; values above 63 are taken as 63.
        EXPECT_EQ(255, l.bm.palette[kPalRed + 63]);
        // 32 * 255 / 63 is 129 with the fraction dropped.
        EXPECT_EQ(129, l.bm.palette[kPalBlue + 0]);
        EXPECT_EQ(255, l.bm.palette[kPalBlue + 9]);
    }
};

TEST_F(GameDiv, MapsPlainAndCompressed) {
    if (!oracle::toolExists("gzip")) GTEST_SKIP() << "gzip is missing";
    for (bool fenix : {false, true}) {
        const Bytes plain = mapFile(fenix, 13, 7);
        for (bool packed : {false, true}) {
            // The trace number names the case: 10 is plain Fenix, 1 is packed DIV.
            SCOPED_TRACE(fenix * 10 + packed);
            fmtest::Loaded l;
            ASSERT_EQ(kImageOk, loadAs(&l, fenix ? "fmap" : "map", packed ? gzipped(plain) : plain));
            EXPECT_STREQ(fenix ? "Fenix Map" : "DIV Game Studio Map", l.info.formatText);
            expectPicture(l, fenix, 13, 7, 0);
        }
    }
    // Pure red and pure green words.
    Bytes f = mapFile(true, 2, 1);
    // Drops the generated pixels and keeps the 48-byte header, whose 2 by 1 size fits the two
    // words put in their place.
    f.resize(48);
    put16(&f, 0xF800);
    put16(&f, 0x07E0);
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "fmap", f));
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 2, 1,
                              [](int32_t x, int32_t) { return x ? 0x00FF00u : 0xFF0000u; }));
}

TEST_F(GameDiv, CollectionPages) {
    if (!oracle::toolExists("gzip")) GTEST_SKIP() << "gzip is missing";
    // The second and third entries carry 24 and 8 extra bytes. Page 2 is found only if those of
    // the second entry are stepped over.
    const std::vector<Entry> entries = {{6, 3, 0}, {9, 4, 0x1003}, {5, 5, 2}};
    for (bool fenix : {false, true}) {
        const Bytes plain = fpgFile(fenix, entries);
        for (bool packed : {false, true}) {
            const Bytes data = packed ? gzipped(plain) : plain;
            for (int32_t page = 0; page < 3; ++page) {
                SCOPED_TRACE(fenix * 100 + packed * 10 + page);
                fmtest::Loaded l;
                fmtest::load(&l, file("pages.fpg", data), page, 0, c64t::rowIndex(fenix ? "ffpg" : "fpg"));
                ASSERT_EQ(kImageOk, l.result);
                EXPECT_EQ(3, l.info.imageCount);
                EXPECT_STREQ(fenix ? "Fenix Multi-Map" : "DIV Game Studio Multi-Map", l.info.formatText);
                expectPicture(l, fenix, entries[size_t(page)].w, entries[size_t(page)].h, page);
            }
            fmtest::Loaded beyond;
            // The three entries are pages 0 to 2; a page past them is refused, not replaced by the
            // last one.
            fmtest::load(&beyond, file("pages.fpg", data), 3, 0, c64t::rowIndex(fenix ? "ffpg" : "fpg"));
            EXPECT_EQ(kImageNotRecognised, beyond.result);
        }
    }
}

TEST_F(GameDiv, Refusals) {
    Bytes badTail = mapFile(false, 4, 4);
    // Byte 4 was 0x0D; the three letters before it stay valid, so the bytes after them must be
    // checked too.
    badTail[4] = 0x0A;
    const Bytes fullMap = mapFile(false, 4, 4);
    Bytes shortLength = fpgFile(false, {{4, 4, 0}, {4, 4, 0}});
    // The length was 64 + 16 = 80, so its upper bytes are zero and changing the low byte is enough
    // to make it 10.
    shortLength[1352 + 4] = 10;  // the first entry claims 10 bytes
    expectRefusals("map", {{"signature", gamet::cat(gamet::text("mop"), Bytes(1500)), kImageNotRecognised, ""},
                           {"signature tail", badTail, kImageNotRecognised, ""},
                           {"short palette", Bytes(fullMap.begin(), fullMap.begin() + 400), kImageCorrupt,
                            "DIV Game Studio Map : truncated"},
                           {"signature alone", Bytes(fullMap.begin(), fullMap.begin() + 12), kImageCorrupt,
                            "DIV Game Studio Map : truncated"}});
    // As with maps, a wrong signature is not recognised, while a good one with a cut palette is
    // corrupt. The 300 bytes kept end inside the palette, which runs from 8 to 776.
    const Bytes fullFpg = fpgFile(false, {{4, 4, 0}});
    expectRefusals("fpg", {{"signature", gamet::cat(gamet::text("fpq"), Bytes(1500)), kImageNotRecognised, ""},
                           {"entry length below 64", shortLength, kImageNotRecognised, ""},
                           {"short palette", Bytes(fullFpg.begin(), fullFpg.begin() + 300), kImageCorrupt,
                            "DIV Game Studio Multi Map : truncated"}});
    const struct {
        const char* row;
        Bytes good;
    } cuts[] = {{"map", mapFile(false, 20, 20)}, {"fmap", mapFile(true, 20, 20)},
                {"fpg", fpgFile(false, {{20, 20, 0}})}, {"ffpg", fpgFile(true, {{20, 20, 0}})}};
    // The 50 bytes cut are all pixels: 350 of 400 stay in the DIV files and 750 of 800 in the
    // Fenix ones. The load reports a read error but must still hand over a bitmap.
    for (const auto& c : cuts) {
        fmtest::Loaded l;
        EXPECT_EQ(kImageReadError, loadAs(&l, c.row, Bytes(c.good.begin(), c.good.end() - 50))) << c.row;
        EXPECT_NE(nullptr, l.bm.pixels) << c.row;
    }
}

TEST_F(GameDiv, DamagedCopiesEndWithAResult) {
    expectDamagedEndWithAResult("map", mapFile(false, 12, 6), 21);
    expectDamagedEndWithAResult("fmap", mapFile(true, 12, 6), 22);
    expectDamagedEndWithAResult("fpg", fpgFile(false, {{6, 3, 0}, {9, 4, 0x1003}}), 23);
    expectDamagedEndWithAResult("ffpg", fpgFile(true, {{6, 3, 0}, {9, 4, 0x1003}}), 24);
    // Only this case needs gzip, so a missing tool drops it alone and the four above still run.
    if (oracle::toolExists("gzip")) expectDamagedEndWithAResult("fpg", gzipped(fpgFile(false, {{6, 3, 1}})), 25);
}

}  // namespace
