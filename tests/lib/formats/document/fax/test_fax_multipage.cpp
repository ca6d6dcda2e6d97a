// Multi-page fax files (WinFAX, Bitware) and Group 4 tiled pages (Edmics,
// TG4), built around payloads from pbmtog3 and tiffcp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "tests/lib/formats/document/fax/fax_fixtures.h"

using namespace faxtest;

namespace {

// Wraps Group 3 and Group 4 data from outside tools in hand-written WinFAX, Bitware, Edmics and
// TG4 files, then compares the loaded pages with the pictures they were coded from. Payloads are
// coded first, because the offsets and lengths in headers and tables come from their sizes. WinFAX
// and Bitware tests check how a page is found or reported missing; the Edmics and TG4 tests check
// where 512 x 512 tiles land and what uncovered areas show. Each test is skipped when the tools
// are absent.
Picture crop(const Picture& p, int x0, int y0, int w, int h) {
    Picture c;
    c.width = w;
    c.height = h;
    // Starts all white, and the loops stop at the edge of the source, so whatever part of the crop
    // lies outside the picture stays white.
    c.ink.assign(size_t(w) * h, 0);
    for (int y = 0; y < h && y0 + y < p.height; ++y)
        for (int x = 0; x < w && x0 + x < p.width; ++x) c.ink[size_t(y) * w + x] = p.at(x0 + x, y0 + y);
    return c;
}

// The region of the bitmap at x0, y0 against the picture.
::testing::AssertionResult sameRegion(const BitmapRecord& bm, const Picture& p, int x0, int y0) {
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            // The two sides have opposite senses: a set bit in the bitmap is white, while ink 1 is
            // black. The whole region must lie inside the bitmap, as no bounds are checked here.
            const bool black = !bitRowGet(bitmapRow(&bm, y0 + y), x0 + x);
            if (black != (p.at(x, y) != 0))
                return ::testing::AssertionFailure() << "pixel " << x0 + x << "," << y0 + y;
        }
    return ::testing::AssertionSuccess();
}

class FaxPages : public fmtest::FormatFileTest {
protected:
    void expectPage(const std::string& p, const char* name, int page, const Picture& expected, int count) {
        fmtest::Loaded l;
        load(&l, p, page, 0, formatIndexByName(name));
        ASSERT_EQ(kImageOk, l.result) << "page " << page;
        EXPECT_TRUE(samePicture(l.bm, expected)) << "page " << page;
        EXPECT_EQ(count, l.info.imageCount);
    }
    // A page the file does not hold fails with the reader's reason: no other
    // page stands in for it.
    void expectNoPage(const std::string& p, const char* name, int page, const char* message) {
        fmtest::Loaded l;
        // Even when asked to keep incomplete pictures, the reader must hand back no pixels for a
        // missing page.
        load(&l, p, page, kLoadKeepIncomplete, formatIndexByName(name));
        EXPECT_EQ(kImageCorrupt, l.result) << "page " << page;
        EXPECT_EQ(nullptr, l.bm.pixels) << "page " << page;
        EXPECT_STREQ(message, l.info.message) << "page " << page;
        // A page the file does not hold, or one cut from it.
        const bool cut = std::strstr(message, "truncated") != nullptr;
        // The expected failure kind follows from the message: one with "truncated" means the file
        // was cut, any other that it never had the page.
        EXPECT_EQ(cut ? kFailTruncated : kFailNoSuchPage, l.info.failure) << "page " << page;
    }
};

// The coding is told twice, in bytes 2 and 7, and both have to agree. Offset 97 links to the next
// page's header, with 0 for the last page; offset 101 holds the page count, which the tests fill
// in only for the first page.
Bytes winfaxHeader(const Picture& p, bool g4, uint32_t next, int pages) {
    Bytes h(128, 0);
    h[0] = 0x0B;
    h[1] = 0x23;
    h[2] = g4 ? 0x64 : 0xC8;
    putLe(h, 3, uint32_t(p.width), 2);
    putLe(h, 5, uint32_t(p.height), 2);
    h[7] = g4 ? 1 : 0;
    putLe(h, 97, next, 4);
    putLe(h, 101, uint32_t(pages), 2);
    return h;
}

TEST_F(FaxPages, WinfaxWalksItsChainAndRefusesPagesItDoesNotHold) {
    if (!haveFaxTools()) GTEST_SKIP() << "netpbm or libtiff tools missing";
    const Picture pics[3] = {pattern(640, 50, 1), pattern(800, 40, 2), pattern(640, 30, 3)};
    Bytes data[3];
    ASSERT_TRUE(pbmtog3(pics[0], true, &data[0], false));
    ASSERT_TRUE(tiffCoded(pics[1], "g4", &data[1]));
    // The Group 3 pages are coded least significant bit first, so the Group 4 data are turned
    // round to the same order.
    data[1] = reversedBits(data[1]);
    ASSERT_TRUE(pbmtog3(pics[2], true, &data[2], false));
    // Page 1's header sits a few bytes after the offset the chain names.
    const uint32_t gap = uint32_t(128 + data[0].size());
    // The 5 stands for the filler bytes put in below. The chain names gap, so the reader has to
    // look a little further on for the header; the link to page 2 is exact.
    const uint32_t second = gap + 5;
    const uint32_t third = uint32_t(second + 128 + data[1].size());
    Bytes f = joined(winfaxHeader(pics[0], false, gap, 3), data[0]);
    f = joined(f, Bytes{1, 2, 3, 4, 5});
    f = joined(f, joined(winfaxHeader(pics[1], true, third, 0), data[1]));
    f = joined(f, joined(winfaxHeader(pics[2], false, 0, 0), data[2]));
    const std::string p = file("three.fxs", f);
    for (int page = 0; page < 3; ++page) expectPage(p, "fxs", page, pics[page], 3);
    expectNoPage(p, "fxs", 5, "WinFAX : No such page !");
    // A chain that points back ends the walk where it stands.
    Bytes loop = f;
    // Clears the link in page 1's header. Offset 0 lies before page 1, so following it would go
    // round for ever.
    putLe(loop, second + 97, 0, 4);
    expectNoPage(file("loop.fxs", loop), "fxs", 2, "WinFAX : No such page !");
    // Cut inside page 2's header, or before it: page 2 is missing, page 1 still reads.
    for (size_t cut : {size_t(third) + 2, size_t(third) + 100, size_t(second) + 128 + 10}) {
        // The cuts fall 2 bytes into page 2's header, 100 bytes into it, and 10 bytes into page
        // 1's data. In the last case page 1 itself is damaged, so it is read back only for the
        // first two; its count stays 3, as the first header still says so.
        SCOPED_TRACE(cut);
        const std::string c = file("cut.fxs", Bytes(f.begin(), f.begin() + long(cut)));
        expectNoPage(c, "fxs", 2, "WinFAX : truncated (the page is missing)");
        if (cut > third) expectPage(c, "fxs", 1, pics[1], 3);
    }
}

TEST_F(FaxPages, BitwarePagesAndResolution) {
    if (!haveFaxTools()) GTEST_SKIP() << "netpbm tools missing";
    const Picture pics[2] = {pattern(1728, 40, 4), pattern(512, 20, 5)};
    Bytes data[2];
    ASSERT_TRUE(pbmtog3(pics[0], true, &data[0], false));
    ASSERT_TRUE(pbmtog3(pics[1], true, &data[1], false));
    // 16 bytes of header and two directory entries of 16 bytes each, so the first page's data
    // start at 48.
    Bytes f(48, 0);
    putText(f, 0, "BIT  FAX");
    f[9] = 2;
    uint32_t at = 48;
    for (int i = 0; i < 2; ++i) {
        putLe(f, 16 + 16 * i, uint32_t(pics[i].width), 2);
        putLe(f, 18 + 16 * i, uint32_t(pics[i].height), 2);
        // Offsets are absolute and grow by the size of each payload, so the entries must follow
        // the order in which the data are joined below.
        putLe(f, 24 + 16 * i, at, 4);
        putLe(f, 28 + 16 * i, uint32_t(i), 4);
        at += uint32_t(data[i].size());
    }
    f = joined(joined(f, data[0]), data[1]);
    const std::string p = file("two.bfx", f);
    expectPage(p, "bfx", 0, pics[0], 2);
    expectPage(p, "bfx", 1, pics[1], 2);
    expectNoPage(p, "bfx", 7, "BFX : No such page !");
    // A page whose data lie past the end of a cut file is missing.
    expectNoPage(file("cut.bfx", Bytes(f.begin(), f.begin() + 48 + long(data[0].size()))), "bfx", 1,
                 "BFX : truncated (the page is missing)");
    // The resolution differs across and down; a reader that set both from one value would fail
    // here.
    fmtest::Loaded l;
    load(&l, p, 0, 0, formatIndexByName("bfx"));
    EXPECT_EQ(200, l.bm.xDpi);
    EXPECT_EQ(100, l.bm.yDpi);
}

// A page and its coded tiles, kept together so that a tile's index in the vector is also its
// number in the grid.
struct TileSet {
    Picture page;
    std::vector<Bytes> tiles;  // Group 4, row order, most significant bit first
};

// The file headers store the width in bytes, so it must be a multiple of 8. A page of 1104 x 700
// gives 3 x 2 tiles of 512, the last column 80 pixels wide and the lower band 188 rows high.
bool makeTiles(int width, int height, TileSet* t) {
    t->page = pattern(width, height, 8);
    return tiffG4Tiles(t->page, &t->tiles);
}

// Header of 16 bytes, a table of 4-byte entries, then the tile data in table order. order lists
// the tiles to store, reversed those stored with their bits turned round; countByte goes in as
// given, so a test can make it differ from the real number of entries.
Bytes edmicsFile(const TileSet& t, const std::vector<int>& order, const std::vector<int>& reversed, int countByte,
                 const Bytes& extraEntry = Bytes()) {
    Bytes f(16, 0);
    putLe(f, 0, 16, 4);
    putLe(f, 4, uint32_t(t.page.height), 2);
    putLe(f, 6, uint32_t(t.page.width / 8), 2);
    f[12] = uint8_t(countByte);
    Bytes data;
    for (int i : order) {
        const bool rev = std::find(reversed.begin(), reversed.end(), i) != reversed.end();
        const Bytes tile = rev ? reversedBits(t.tiles[size_t(i)]) : t.tiles[size_t(i)];
        f.push_back(uint8_t(i));
        // The flag tells the reader the bit order of this one tile, so both orders can stand in
        // one file.
        f.push_back(rev ? 0x80 : 0x00);
        putLe(f, f.size(), uint32_t(tile.size()), 2);
        data.insert(data.end(), tile.begin(), tile.end());
    }
    f.insert(f.end(), extraEntry.begin(), extraEntry.end());
    // Written once the table is complete, since its end is where the data begin: six entries and
    // an extra one give 16 + 7 * 4 = 44. This field is big endian, unlike those around it.
    putBe(f, 8, uint32_t(f.size()), 4);
    return joined(f, data);
}

TEST_F(FaxPages, EdmicsTilesInAnyOrderAndBitOrder) {
    if (!haveFaxTools()) GTEST_SKIP() << "libtiff tools missing";
    TileSet t;
    ASSERT_TRUE(makeTiles(1104, 700, &t));
    ASSERT_EQ(6u, t.tiles.size());
    // All tiles, out of order, two of them least significant bit first, and
    // an entry outside the grid whose bytes are never decoded.
    const Bytes bogus{200, 0, 16, 0};
    expectPage(file("all.c4", edmicsFile(t, {4, 0, 5, 2, 1, 3}, {1, 4}, 7, bogus)), "c4", 0, t.page, 1);
    // With a count byte of 0 all six tiles must still be found; the data offset, 40 here, also
    // marks the end of the table.
    expectPage(file("counted.c4", edmicsFile(t, {0, 1, 2, 3, 4, 5}, {}, 0)), "c4", 0, t.page, 1);
    // Without the lower band the rows no tile covers are white.
    Picture top = crop(t.page, 0, 0, t.page.width, t.page.height);
    // Tiles 0 to 2 form the upper band, so everything from row 512 down is expected white.
    std::fill(top.ink.begin() + size_t(512) * top.width, top.ink.end(), 0);
    expectPage(file("top.c4", edmicsFile(t, {0, 1, 2}, {}, 3)), "c4", 0, top, 1);
    // A tile cut short is white below the rows it gives, and the page is incomplete.
    Bytes cut = edmicsFile(t, {0, 1, 2, 3, 4, 5}, {}, 0);
    // Tile 5 is stored last, so shortening the file leaves 12 bytes of it and keeps the other five
    // whole.
    cut.resize(cut.size() - t.tiles[5].size() + 12);
    fmtest::Loaded l;
    load(&l, file("cut.c4", cut), 0, kLoadKeepIncomplete, formatIndexByName("c4"));
    ASSERT_EQ(kImageReadError, l.result);
    EXPECT_STREQ("Edmics Group 4 : truncated", l.info.message);
    EXPECT_TRUE(sameRegion(l.bm, crop(t.page, 0, 0, 1104, 512), 0, 0));
    // These are the 80 columns of tile 5 on the bottom row of the page, far below what 12 bytes
    // can give; a set bit is white.
    for (int x = 1024; x < 1104; ++x) EXPECT_TRUE(bitRowGet(bitmapRow(&l.bm, 699), x)) << x;
}

TEST_F(FaxPages, EdmicsLongTablesPlaceTilesByPosition) {
    if (!haveFaxTools()) GTEST_SKIP() << "libtiff tools missing";
    const Picture tile = pattern(512, 512, 6);
    std::vector<Bytes> coded;
    ASSERT_TRUE(tiffG4Tiles(tile, &coded));
    ASSERT_EQ(1u, coded.size());
    // 16 x 16 tiles; 253 entries whose index bytes say 0xEE; entries 0 and 17 hold data.
    Bytes f(16, 0);
    putLe(f, 0, 16, 4);
    putLe(f, 4, 16 * 512, 2);
    putLe(f, 6, 16 * 64, 2);
    f[12] = 253;
    for (int i = 0; i < 253; ++i) {
        // Taken as a tile number, 0xEE is 238, row 14 and column 14 of the grid, so a reader that
        // trusted it would put both tiles there.
        f.push_back(0xEE);
        f.push_back(0);
        // Entry 17 is one full row of 16 and one more, so its tile belongs at 512, 512. A length
        // of 0 means no data, and the position is left white.
        putLe(f, f.size(), i == 0 || i == 17 ? uint32_t(coded[0].size()) : 0u, 2);
    }
    putBe(f, 8, uint32_t(f.size()), 4);
    // The coded tile is stored twice because each of the two entries takes its own bytes from the
    // data.
    f = joined(joined(f, coded[0]), coded[0]);
    fmtest::Loaded l;
    load(&l, file("long.c4", f), 0, 0, formatIndexByName("c4"));
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_TRUE(sameRegion(l.bm, tile, 0, 0));
    EXPECT_TRUE(sameRegion(l.bm, tile, 512, 512));
    Picture white = tile;
    std::fill(white.ink.begin(), white.ink.end(), 0);
    // Entry 1 has no data, so the place between the two drawn tiles must be blank.
    EXPECT_TRUE(sameRegion(l.bm, white, 512, 0));
}

TEST_F(FaxPages, Tg4TilesOutOfOrderAndStoredPlain) {
    if (!haveFaxTools()) GTEST_SKIP() << "libtiff tools missing";
    TileSet t;
    ASSERT_TRUE(makeTiles(1024, 600, &t));
    ASSERT_EQ(4u, t.tiles.size());
    Bytes f(48, 0);
    putLe(f, 0, 48, 4);
    putLe(f, 4, uint32_t(t.page.height), 2);
    putLe(f, 6, uint32_t(t.page.width / 8), 2);
    f[36] = 4;
    putLe(f, 38, 300, 2);
    Bytes data;
    for (int i : {3, 1, 0, 2}) {
        // Tile 1 is stored as plain rows, 1 for black like the coded tiles.
        const Bytes stored = i == 1 ? packedRows(crop(t.page, 512, 0, 512, 512), true) : t.tiles[size_t(i)];
        // Bit 15 marks a plain tile and the low bits give its place. Its 512 x 512 pixels take
        // 32768 bytes, which still fits the 16-bit length.
        putLe(f, f.size(), uint32_t(i) | (i == 1 ? 0x8000u : 0u), 2);
        putLe(f, f.size(), uint32_t(stored.size()), 2);
        data.insert(data.end(), stored.begin(), stored.end());
    }
    const std::string p = file("page.tg4", joined(f, data));
    expectPage(p, "tg4", 0, t.page, 1);
    Bytes wrong = joined(f, data);
    // Only this byte differs from the file that loaded above, so the refusal can have no other
    // cause.
    wrong[36] = 5;
    expectRefusals("tg4", {{"ninth byte not 4", wrong, kImageNotRecognised, ""}});
}

TEST_F(FaxPages, DamagedCopiesFailCleanly) {
    if (!haveFaxTools()) GTEST_SKIP() << "netpbm or libtiff tools missing";
    const Picture a = pattern(320, 20, 1), b = pattern(200, 12, 2);
    Bytes ga, gb;
    ASSERT_TRUE(pbmtog3(a, true, &ga, false));
    ASSERT_TRUE(tiffCoded(b, "g4", &gb));
    gb = reversedBits(gb);
    const uint32_t second = uint32_t(128 + ga.size());
    // Here the second header follows the first page's data directly, with no filler between.
    const Bytes fxs = joined(joined(winfaxHeader(a, false, second, 2), ga), joined(winfaxHeader(b, true, 0, 0), gb));
    loadDamagedCopies("fxs", fxs, 31);
    // One directory entry makes the header 32 bytes long, which is also the data offset written at
    // 24.
    Bytes bfx(32, 0);
    putText(bfx, 0, "BIT  FAX");
    bfx[9] = 1;
    putLe(bfx, 16, uint32_t(a.width), 2);
    putLe(bfx, 18, uint32_t(a.height), 2);
    putLe(bfx, 24, 32, 4);
    loadDamagedCopies("bfx", joined(bfx, ga), 32);
    TileSet t;
    // 600 x 520 gives four tiles, the lower two with only 8 rows of the page, and 75 bytes per row
    // for both tiled formats.
    ASSERT_TRUE(makeTiles(600, 520, &t));
    loadDamagedCopies("c4", edmicsFile(t, {3, 1, 0, 2}, {1}, 0), 33);
    Bytes tg4(48, 0);
    putLe(tg4, 0, 48, 4);
    putLe(tg4, 4, 520, 2);
    putLe(tg4, 6, 75, 2);
    tg4[36] = 4;
    for (int i = 0; i < 4; ++i) {
        putLe(tg4, tg4.size(), uint32_t(i), 2);
        putLe(tg4, tg4.size(), uint32_t(t.tiles[size_t(i)].size()), 2);
    }
    // The data follow the finished table in the same order, 0 to 3, since the entries hold lengths
    // and no offsets.
    for (const Bytes& tile : t.tiles) tg4 = joined(tg4, tile);
    loadDamagedCopies("tg4", tg4, 34);
}

}  // namespace
