// Quake II, Heretic II, Half-Life and Homeworld textures.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/lib/formats/game/game_fixtures.h"

using gamet::Bytes;
using gamet::put16;
using gamet::put32;

namespace {

// Builds wal, m8, mdl, wad and lif files whose pixels come from one salted formula, then loads
// chosen pages by row name and compares indices and palettes. The salt stands for the mipmap level
// or the texture number, which shows whether a page led to the right data. Formats differ in what
// a page past the end gives: wal returns to level 0, m8 and mdl show the last picture, wad
// refuses. Pillow serves as an outside reference for wal. The refusal and damage tests reuse the
// builders and change bytes at their fixed offsets.
uint32_t indexAt(int32_t x, int32_t y, int salt) { return uint32_t(x * 5 + y * 11 + x * y + salt * 37) % 256; }

// One byte per pixel, top row first, no padding; the builders' offset sums rely on exactly w * h
// bytes.
Bytes indexRows(int32_t w, int32_t h, int salt) {
    Bytes p;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) p.push_back(uint8_t(indexAt(x, y, salt)));
    return p;
}

// Red and blue move with the salt and wrap at 256, so palettes of different textures can be told
// apart. An entry size of 4 adds a fourth byte of 0x99, which the lif test reads back as alpha.
Bytes paletteOf(int salt, size_t entrySize = 3) {
    Bytes p;
    for (int i = 0; i < 256; ++i) {
        p.insert(p.end(), {uint8_t(i + salt), uint8_t(255 - i), uint8_t(i * 3 + salt)});
        if (entrySize == 4) p.push_back(0x99);
    }
    return p;
}

// Matches the picture's indices to the generator for one salt.
::testing::AssertionResult indicesAre(const fmtest::Loaded& l, int32_t w, int32_t h, int salt) {
    return c64t::matches(c64t::pictureOf(l.bm), w, h, [salt](int32_t x, int32_t y) { return indexAt(x, y, salt); });
}

// The size stands at 32 and 36, the four level offsets at 40, and the levels follow from 100.
Bytes walFile(int32_t w, int32_t h) {
    Bytes f(32, 'n');
    put32(&f, uint32_t(w));
    put32(&f, uint32_t(h));
    uint32_t offset = 100;
    for (int level = 0; level < 4; ++level) {
        put32(&f, offset);
        // Each level halves both sides. For 16 by 8 the offsets are 100, 228, 260 and 268.
        offset += uint32_t((w >> level) * (h >> level));
    }
    gamet::pad(&f, 100);
    for (int level = 0; level < 4; ++level) {
        // The level number is the salt, so a small level cannot pass for a corner of a larger one.
        const Bytes rows = indexRows(w >> level, h >> level, level);
        f.insert(f.end(), rows.begin(), rows.end());
    }
    return f;
}

class GameQuake : public gamet::GameTest {};

TEST_F(GameQuake, WalIndicesLikePillow) {
    if (!oracle::toolExists("python3")) GTEST_SKIP() << "python3 is missing";
    const Bytes wal = walFile(16, 8);
    const std::string p = file("pil.wal", wal);
    oracle::Image want;
    // The script writes the raw palette indices as a grey picture, so Pillow's own palette plays
    // no part. A failure here skips the test, since the installed Pillow may lack the reader.
    if (!fmtest::toolRgb({"/usr/bin/python3", "-c",
                          "import sys\nfrom PIL import WalImageFile\nim = WalImageFile.open(sys.argv[1])\n"
                          "sys.stdout.buffer.write(b'P5 %d %d 255\\n' % im.size + im.tobytes())",
                          p},
                         &want))
        GTEST_SKIP() << "Pillow cannot read wal here";
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "wal", wal));
    EXPECT_STREQ("Quake Texture", l.info.formatText);
    const c64t::Picture got = c64t::pictureOf(l.bm);
    ASSERT_EQ(want.width, got.width);
    ASSERT_EQ(want.height, got.height);
    // A grey pixel becomes three equal bytes in want, so every third byte is the index.
    for (size_t i = 0; i < got.px.size(); ++i) ASSERT_EQ(want.data[3 * i], got.px[i]) << i;
}

TEST_F(GameQuake, WalLevelsAndPalette) {
    const Bytes wal = walFile(64, 32);
    // Page 2 is the quarter-size level; page 5 falls back to level 0.
    const struct {
        int32_t page, level, width, height;
    } cases[] = {{0, 0, 64, 32}, {2, 2, 16, 8}, {3, 3, 8, 4}, {5, 0, 64, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        fmtest::Loaded l;
        fmtest::load(&l, file("levels.wal", wal), c.page, 0, c64t::rowIndex("wal"));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(4, l.info.imageCount);
        EXPECT_TRUE(indicesAre(l, c.width, c.height, c.level));
        if (c.page == 0) {
            // The wal file built here holds no palette, so these colours must come from the loader
            // itself.
            const struct {
                int index;
                uint8_t r, g, b;
            } known[] = {{0, 0, 0, 0}, {5, 75, 75, 75}, {15, 235, 235, 235}, {16, 99, 75, 35},
                         {208, 0, 255, 0}, {240, 239, 0, 0}, {255, 159, 91, 83}};
            for (const auto& k : known) {
                EXPECT_EQ(k.r, l.bm.palette[kPalRed + k.index]) << k.index;
                EXPECT_EQ(k.g, l.bm.palette[kPalGreen + k.index]) << k.index;
                EXPECT_EQ(k.b, l.bm.palette[kPalBlue + k.index]) << k.index;
            }
        }
    }
    // A short level 0: 4, with the rows it had.
    fmtest::Loaded cut;
    // The 100-byte header and ten full rows of 64 stay; the last argument of the match limits it
    // to those ten rows.
    EXPECT_EQ(kImageReadError, loadAs(&cut, "wal", Bytes(wal.begin(), wal.begin() + 100 + 64 * 10)));
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(cut.bm), 64, 32,
                              [](int32_t x, int32_t y) { return indexAt(x, y, 0); }, 10));
}

// Pillow's Tests/images/hopper.wal with Pillow's decoding of it. Pillow
// draws with the palette in 6-bit levels under a gamma of 0.6, so our
// colours are compared through that curve (within one level).
TEST_F(GameQuake, HopperMatchesPillowsReference) {
    const std::string data = fmtest::testData();
    if (data.empty()) GTEST_SKIP() << "tests/data is not present";
    fmtest::Loaded ours, theirs;
    fmtest::load(&ours, data + "/game/hopper.wal");
    // The reference is loaded through the same library, so a broken PNG reader would fail this
    // test too.
    fmtest::load(&theirs, data + "/game/hopper_wal.png");
    ASSERT_EQ(kImageOk, ours.result) << ours.info.message;
    ASSERT_EQ(kImageOk, theirs.result);
    const oracle::Image got = fmtest::rgbOf(ours.bm), want = fmtest::rgbOf(theirs.bm);
    ASSERT_EQ(128, got.width);
    ASSERT_EQ(128, got.height);
    oracle::Image graded = got;
    // The curve takes 8-bit values to 0..63: 255 becomes 63, and 128 becomes 63 * 0.661, rounded
    // to 42. The tolerance of one level takes up rounding differences.
    for (uint8_t& v : graded.data) v = uint8_t(std::lround(63.0 * std::pow(v / 255.0, 0.6)));
    EXPECT_TRUE(fmtest::nearRgb(graded, want, 1));
}

// Levels 0..present-1 of size w >> i, the rest zero.
Bytes m8File(int32_t w, int32_t h, int present) {
    // Version at 0, then three tables of 16 slots for widths, heights and offsets at 36, 100 and
    // 164, the palette at 260 and the pixels at 1028.
    Bytes f;
    put32(&f, 2);
    f.resize(36, 'n');
    for (int i = 0; i < 16; ++i) put32(&f, i < present ? uint32_t(w >> i) : 0);
    for (int i = 0; i < 16; ++i) put32(&f, i < present ? uint32_t(h >> i) : 0);
    // 260 + 768 palette bytes = 1028. For 64 by 32 the next levels start at 3076, 3588 and 3716.
    uint32_t offset = 1028;
    for (int i = 0; i < 16; ++i) {
        put32(&f, i < present ? offset : 0);
        if (i < present) offset += uint32_t((w >> i) * (h >> i));
    }
    gamet::pad(&f, 260);
    const Bytes pal = paletteOf(7);
    f.insert(f.end(), pal.begin(), pal.end());
    for (int i = 0; i < present; ++i) {
        const Bytes rows = indexRows(w >> i, h >> i, i);
        f.insert(f.end(), rows.begin(), rows.end());
    }
    return f;
}

TEST_F(GameQuake, HereticMipmaps) {
    const Bytes m8 = m8File(64, 32, 4);
    // Page 9 lies past the four levels and gives the last one, 8 by 4.
    const struct {
        int32_t page, level;
    } cases[] = {{0, 0}, {1, 1}, {9, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        fmtest::Loaded l;
        fmtest::load(&l, file("mip.m8", m8), c.page, 0, c64t::rowIndex("m8"));
        ASSERT_EQ(kImageOk, l.result);
        // Only the filled slots count as images, not all 16.
        EXPECT_EQ(4, l.info.imageCount);
        EXPECT_STREQ("Heretic II MipMap", l.info.formatText);
        EXPECT_TRUE(indicesAre(l, 64 >> c.level, 32 >> c.level, c.level));
        // The palette was built with salt 7, and all levels share it.
        EXPECT_EQ(7 + 9, l.bm.palette[kPalRed + 9]);
        EXPECT_EQ(255 - 9, l.bm.palette[kPalGreen + 9]);
    }
}

// An mdl holding the given textures (width, height), each followed by its palette.
Bytes mdlFile(const std::vector<std::pair<int32_t, int32_t>>& sizes) {
    // The header takes 192 bytes: texture count at 180, offset of the records at 184, offset of
    // the data at 188.
    Bytes f = gamet::text("IDST");
    put32(&f, 10);
    gamet::pad(&f, 180);
    put32(&f, uint32_t(sizes.size()));
    put32(&f, 192);
    put32(&f, uint32_t(192 + 80 * sizes.size()));
    // Pixel data starts after all the 80-byte records. With three textures that is 192 + 240 =
    // 432, and an 8 by 4 texture moves it on by 32 + 768 to 1232.
    uint32_t offset = uint32_t(192 + 80 * sizes.size());
    for (const auto& s : sizes) {
        Bytes record(64, 'n');
        put32(&record, 0);
        put32(&record, uint32_t(s.first));
        put32(&record, uint32_t(s.second));
        put32(&record, offset);
        f.insert(f.end(), record.begin(), record.end());
        offset += uint32_t(s.first * s.second + 768);
    }
    int salt = 0;
    for (const auto& s : sizes) {
        const Bytes rows = indexRows(s.first, s.second, salt);
        // The salt rises only after both the rows and the palette have used it, so the two belong
        // to the same texture.
        const Bytes pal = paletteOf(salt++);
        f.insert(f.end(), rows.begin(), rows.end());
        f.insert(f.end(), pal.begin(), pal.end());
    }
    return f;
}

TEST_F(GameQuake, HalfLifeModelPages) {
    const Bytes mdl = mdlFile({{8, 4}, {12, 6}, {4, 4}});
    // Each page shows its own texture and palette; beyond them, the last.
    const struct {
        int32_t page, texture, width, height;
    } cases[] = {{0, 0, 8, 4}, {1, 1, 12, 6}, {2, 2, 4, 4}, {7, 2, 4, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        fmtest::Loaded l;
        fmtest::load(&l, file("model.mdl", mdl), c.page, 0, c64t::rowIndex("mdl"));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(3, l.info.imageCount);
        EXPECT_STREQ("Half-Life Model", l.info.formatText);
        EXPECT_TRUE(indicesAre(l, c.width, c.height, c.texture));
        // Red 20 is 20 plus the texture number, which proves that the page's own palette was used
        // and not the first one.
        EXPECT_EQ(uint8_t(20 + c.texture), l.bm.palette[kPalRed + 20]);
    }
}

// A WAD3 package: items of type 0x42 (pictures) and 0x43 (textures).
Bytes wadFile(const std::vector<uint8_t>& types) {
    Bytes items;
    std::vector<uint32_t> offsets, sizes;
    int salt = 0;
    for (uint8_t type : types) {
        // Offsets count from the start of the file, so the 12-byte head is added before it is
        // written.
        offsets.push_back(uint32_t(12 + items.size()));
        // The width follows the number of textures so far: 8 for the first, 12 for the second.
        const int32_t w = 8 + 4 * salt, h = 4;
        Bytes item(16, 't');
        put32(&item, uint32_t(w));
        put32(&item, uint32_t(h));
        gamet::pad(&item, 40);
        // Pictures get salt 99, so one wrongly counted as a texture page would fail the
        // comparison.
        const Bytes rows = indexRows(w, h, type == 0x43 ? salt : 99);
        item.insert(item.end(), rows.begin(), rows.end());
        // The colour count and the palette follow the pixels. An 8 by 4 item takes 40 + 32 + 2 +
        // 768 + 2 = 844 bytes.
        put16(&item, 256);
        const Bytes pal = paletteOf(salt);
        item.insert(item.end(), pal.begin(), pal.end());
        item.insert(item.end(), {0, 0});
        sizes.push_back(uint32_t(item.size()));
        items.insert(items.end(), item.begin(), item.end());
        // Only textures raise the salt, which keeps it equal to the page number.
        if (type == 0x43) ++salt;
    }
    Bytes f = gamet::text("WAD3");
    put32(&f, uint32_t(types.size()));
    put32(&f, uint32_t(12 + items.size()));
    f.insert(f.end(), items.begin(), items.end());
    // Directory entries take 32 bytes: offset, size twice, type with three zero bytes, and a
    // 16-byte name.
    for (size_t i = 0; i < types.size(); ++i) {
        put32(&f, offsets[i]);
        put32(&f, sizes[i]);
        put32(&f, sizes[i]);
        f.insert(f.end(), {types[i], 0, 0, 0});
        gamet::pad(&f, f.size() + 16, 'n');
    }
    return f;
}

TEST_F(GameQuake, WadTexturesArePages) {
    // A picture stands before each texture, so page numbers and directory positions differ: page 1
    // is the fourth item.
    const Bytes wad = wadFile({0x42, 0x43, 0x42, 0x43});
    for (int32_t page : {0, 1}) {
        SCOPED_TRACE(page);
        fmtest::Loaded l;
        fmtest::load(&l, file("pack.wad", wad), page, 0, c64t::rowIndex("wad"));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(2, l.info.imageCount);
        EXPECT_STREQ("WAD3", l.info.formatText);
        EXPECT_TRUE(indicesAre(l, 8 + 4 * page, 4, page));
        EXPECT_EQ(uint8_t(30 * 3 + page), l.bm.palette[kPalBlue + 30]);
    }
    fmtest::Loaded beyond;
    fmtest::load(&beyond, file("pack.wad", wad), 2, 0, c64t::rowIndex("wad"));
    EXPECT_EQ(kImageNotRecognised, beyond.result);
    // The directory is the package's tail: a cut package, or one cut in its
    // head, is reported cut rather than as no package.
    expectRefusals("wad", {{"cut head", Bytes(wad.begin(), wad.begin() + 8), kImageCorrupt, "WAD (Half life) : truncated"},
                           {"cut directory", Bytes(wad.begin(), wad.end() - 40), kImageCorrupt,
                            "WAD (Half life) : truncated"},
                           {"no directory", Bytes(wad.begin(), wad.begin() + 100), kImageCorrupt,
                            "WAD (Half life) : truncated"}});
}

Bytes lifFile(const char* magic, uint32_t version, bool indexed, int32_t w, int32_t h) {
    // The seven letters and the zero after them fill 8 bytes, which puts the version at 8, the
    // size at 16 and 20, and the palette flag at 24.
    Bytes f = gamet::text(magic);
    f.push_back(0);
    put32(&f, version);
    put32(&f, 0);
    put32(&f, uint32_t(w));
    put32(&f, uint32_t(h));
    put32(&f, indexed ? 1 : 0);
    put32(&f, 0);
    put32(&f, 44);
    gamet::pad(&f, 44);
    if (indexed) {
        const Bytes rows = indexRows(w, h, 3);
        const Bytes pal = paletteOf(5, 4);
        f.insert(f.end(), rows.begin(), rows.end());
        f.insert(f.end(), pal.begin(), pal.end());
    } else {
        // Three bytes per pixel in red, green, blue order, counted through the whole picture and
        // not per row.
        for (int32_t i = 0; i < w * h; ++i) f.insert(f.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(100 + i)});
    }
    return f;
}

TEST_F(GameQuake, HomeworldTextures) {
    fmtest::Loaded indexed, rgb;
    // Both spellings of the text load, all capitals here and mixed case below.
    ASSERT_EQ(kImageOk, loadAs(&indexed, "lif", lifFile("WILLY 7", 260, true, 10, 5)));
    EXPECT_STREQ("Homeworld Texture", indexed.info.formatText);
    EXPECT_TRUE(indicesAre(indexed, 10, 5, 3));
    EXPECT_EQ(5 + 40, indexed.bm.palette[kPalRed + 40]);
    EXPECT_EQ(255 - 40, indexed.bm.palette[kPalGreen + 40]);
    EXPECT_EQ(40 * 3 + 5, indexed.bm.palette[kPalBlue + 40]);
    EXPECT_EQ(0x99, bitmapPaletteEntryAlpha(&indexed.bm, 40));
    // Fourth bytes that are 0 in every entry are unused: the texture is opaque.
    Bytes unused = lifFile("Willy 7", 260, true, 10, 5);
    // The palette is the last 1024 bytes of the file, and the fourth byte of an entry is at offset
    // 3 in it.
    for (size_t i = unused.size() - 1024 + 3; i < unused.size(); i += 4) unused[i] = 0;
    fmtest::Loaded opaque;
    ASSERT_EQ(kImageOk, loadAs(&opaque, "lif", unused));
    for (int i : {0, 40, 255}) EXPECT_EQ(255, bitmapPaletteEntryAlpha(&opaque.bm, i)) << i;
    ASSERT_EQ(kImageOk, loadAs(&rgb, "lif", lifFile("Willy 7", 50, false, 6, 3)));
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(rgb.bm), 6, 3, [](int32_t x, int32_t y) {
        const uint32_t i = uint32_t(6 * y + x);
        return i << 16 | (2 * i) << 8 | (100 + i);
    }));
}

TEST_F(GameQuake, Refusals) {
    // Byte 4 is the low byte of the version, which was 10.
    Bytes mdlVersion = mdlFile({{4, 4}});
    mdlVersion[4] = 11;
    Bytes mdlNoData = mdlFile({{4, 4}});
    // Bytes 188 to 191 hold the data offset; the texture count and records stay valid, so the zero
    // offset alone causes the refusal.
    std::fill(mdlNoData.begin() + 188, mdlNoData.begin() + 192, 0);
    expectRefusals("mdl", {{"identifier", gamet::cat(gamet::text("IDSQ"), Bytes(300)), kImageNotRecognised, ""},
                           {"version", mdlVersion, kImageNotRecognised, ""},
                           {"no data offset", mdlNoData, kImageNotRecognised, ""}});
    // The version is right, but 200 bytes end inside the offset table, and m8 answers that as not
    // recognised, unlike the cut wad.
    Bytes m8Short(200, 0);
    m8Short[0] = 2;
    expectRefusals("m8", {{"version", gamet::cat({3, 0, 0, 0}, Bytes(2000)), kImageNotRecognised, ""},
                          {"no level", m8File(64, 32, 0), kImageNotRecognised, ""},
                          {"short header", m8Short, kImageNotRecognised, ""}});
    expectRefusals("wad", {{"signature", gamet::text("WAD2xxxxxxxxxxxxxx"), kImageNotRecognised, ""},
                           {"no textures", wadFile({0x42, 0x42}), kImageNotRecognised, ""}});
    expectRefusals("lif", {{"text", lifFile("Willy 8", 260, true, 4, 4), kImageNotRecognised, ""},
                           {"version", lifFile("Willy 7", 261, true, 4, 4), kImageNotRecognised, ""}});
    // Short rows give 4 in every member (the WAD3 texture claims 200 rows).
    Bytes tallWad = wadFile({0x43});
    // The first item starts at 12 and its height is at 20 in it. 8 * 200 = 1600 pixels cannot fit
    // the 888-byte file, so the rows run short with nothing cut off; a cut would take the
    // directory instead.
    tallWad[32] = 200;
    // In mdl and lif the palette follows the pixels, so the cut must be longer than the palette to
    // reach them. The mdl keeps 24 of 256 pixels, the lif 848 of 1024. The m8 ends with its pixels
    // and keeps 156 of 256.
    const struct {
        const char* row;
        Bytes good;
        size_t cut;
    } shortRows[] = {{"m8", m8File(16, 16, 1), 100}, {"mdl", mdlFile({{16, 16}}), 1000},
                     {"wad", tallWad, 0}, {"lif", lifFile("Willy 7", 260, true, 32, 32), 1200}};
    for (const auto& s : shortRows) {
        fmtest::Loaded l;
        EXPECT_EQ(kImageReadError, loadAs(&l, s.row, Bytes(s.good.begin(), s.good.end() - s.cut))) << s.row;
        EXPECT_NE(nullptr, l.bm.pixels) << s.row;
    }
}

TEST_F(GameQuake, DamagedCopiesEndWithAResult) {
    expectDamagedEndWithAResult("wal", walFile(16, 8), 11);
    expectDamagedEndWithAResult("m8", m8File(16, 8, 3), 12);
    expectDamagedEndWithAResult("mdl", mdlFile({{8, 4}, {12, 6}}), 13);
    // One picture and one texture, so the damage can also reach an item that is not a page.
    expectDamagedEndWithAResult("wad", wadFile({0x42, 0x43}), 14);
    expectDamagedEndWithAResult("lif", lifFile("Willy 7", 260, true, 8, 4), 15);
    // The second lif run covers the three-byte pixels, which have no palette after them.
    expectDamagedEndWithAResult("lif", lifFile("Willy 7", 50, false, 8, 4), 16);
}

}  // namespace
