// Picture Gear Pocket: hand-made databases (plain and coded tiles, 16-bit
// tiles, short last bands, missing tiles), our writer's files read back.
#include <gtest/gtest.h>

#include "lib/formats/handheld/handheld.h"
#include "tests/lib/formats/handheld/handheld_fixtures.h"

using namespace handheldt;

namespace {

// The type must be exactly four characters: a list entry has no length for it, and a longer or
// shorter one would shift the rest of the list.
struct Resource {
    std::string type;
    int id;
    Bytes data;
};

// The list starts at 78 with ten bytes per entry: type, id and the offset of the data. Offsets
// count from the file start and follow the order of the resources, so the data must be appended in
// that same order.
Bytes database(const std::vector<Resource>& resources) {
    Bytes b(60, 0);
    text(b, "IMVSIMVS");
    le(b, 0, 8);
    be(b, uint32_t(resources.size()), 2);
    size_t at = 78 + 10 * resources.size();
    for (const Resource& r : resources) {
        text(b, r.type);
        be(b, uint32_t(r.id), 2);
        be(b, uint32_t(at), 4);
        at += r.data.size();
    }
    for (const Resource& r : resources) append(b, r.data);
    return b;
}

Bytes values16(std::initializer_list<uint32_t> v) {
    Bytes b;
    for (uint32_t x : v) be(b, x, 2);
    return b;
}

// An image of w x h, its tiles given in band order with their length word.
Bytes pgpFile(int w, int h, int bits, int tile, int compression, const std::vector<Bytes>& tiles,
              const Bytes& palette = Bytes()) {
    // The information block is nine big-endian words; the depth is the fourth, so its low byte is
    // byte 7 of the block. The other block ends with 1001, the id of the first tile, and the loop
    // below numbers the tiles upwards from there.
    std::vector<Resource> r{{"iINF", 1100, values16({uint32_t(w), uint32_t(h), 0, uint32_t(bits), 0, uint32_t(tile),
                                                      uint32_t(compression), 1100, 1100})},
                            {"iFRI", 1100, values16({1, 0, 0, 1001})}};
    if (!palette.empty()) r.push_back({"iPLT", 1100, palette});
    for (size_t i = 0; i < tiles.size(); ++i) {
        Bytes t;
        be(t, uint32_t(tiles[i].size()), 2);
        append(t, tiles[i]);
        r.push_back({"iTIL", int(1001 + i), t});
    }
    return database(r);
}

class Pgp : public DeviceTest {};

// Tiles are listed band by band, left to right. A pixel's grey is 10 times its row plus its
// column, so a swapped or shifted tile shows up: (5, 4) is in band 1, column 1 and gets 10 * 4 + 4
// + 1 = 45.
TEST_F(Pgp, TilesBandsAndCodes) {
    // 8 x 6 in tiles of 4: two bands (the last of 2 rows), two columns.
    std::vector<Bytes> plain;
    for (int b = 0; b < 2; ++b)
        for (int c = 0; c < 2; ++c) {
            Bytes t;
            for (int k = 0; k < (b ? 2 : 4); ++k)
                for (int x = 0; x < 4; ++x) t.push_back(uint8_t(10 * (4 * b + k) + 4 * c + x));
            plain.push_back(t);
        }
    const oracle::Image expected = greyPicture(8, 6, [](int x, int y) { return 10 * y + x; });
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "prc", pgpFile(8, 6, 8, 4, 0, plain)));
    EXPECT_TRUE(fmtest::sameRgb(expected, shown(l.bm)));
    EXPECT_STREQ("Picture Gear Pocket", l.info.formatText);

    // A repeated value is followed by a count of further copies.
    fmtest::Loaded coded;
    // 7, 7, 1 makes three sevens and 9, 9, 0 makes two nines, then a single 3. That is six of the
    // eight pixels; the tile still loads, and the two left over are 0.
    ASSERT_EQ(kImageOk, loadAs(&coded, "prc", pgpFile(4, 2, 8, 4, 1, {{7, 7, 1, 9, 9, 0, 3}})));
    EXPECT_TRUE(fmtest::sameRgb(greyPicture(4, 2,
                                            [](int x, int y) {
                                                static const int v[8] = {7, 7, 7, 9, 9, 3, 0, 0};
                                                return v[4 * y + x];
                                            }),
                                shown(coded.bm)));
    // 16-bit coded tiles unpack 16-bit values (5:6:5).
    fmtest::Loaded wide;
    // The count stays one byte even though the values have two: F800, F800, 1 gives three red
    // pixels, and 07E0 the green one.
    ASSERT_EQ(kImageOk, loadAs(&wide, "prc", pgpFile(2, 2, 16, 2, 1, {{0xF8, 0, 0xF8, 0, 1, 0x07, 0xE0}})));
    EXPECT_TRUE(fmtest::sameRgb(picture(2, 2,
                                        [](int x, int y, uint8_t* p) {
                                            p[0] = y == 0 || x == 0 ? 255 : 0;
                                            p[1] = y == 1 && x == 1 ? 255 : 0;
                                            p[2] = 0;
                                        }),
                                shown(wide.bm)));
    // A palette names the colours.
    Bytes pal = values16({2});
    append(pal, {0, 10, 20, 30, 0, 200, 100, 50});
    fmtest::Loaded coloured;
    // The byte 0x0F is read from its high bit, so the left four pixels use colour 0 and the right
    // four colour 1.
    ASSERT_EQ(kImageOk, loadAs(&coloured, "prc", pgpFile(8, 1, 1, 8, 0, {{0x0F}}, pal)));
    EXPECT_TRUE(fmtest::sameRgb(picture(8, 1,
                                        [](int x, int, uint8_t* p) {
                                            const bool one = x >= 4;
                                            p[0] = one ? 200 : 10;
                                            p[1] = one ? 100 : 20;
                                            p[2] = one ? 50 : 30;
                                        }),
                                shown(coloured.bm)));
}

TEST_F(Pgp, RefusalsAndMissingTiles) {
    // 16 bytes fill one 4 x 4 tile at eight bits, so in the refusals below the changed header
    // field is what counts.
    const Bytes tile(16, 1);
    Bytes type = pgpFile(4, 4, 8, 4, 0, {tile});
    type[60] = 'X';
    expectRefusals("prc", {{"type", type, kImageNotRecognised, ""},
                           {"tile size 0", pgpFile(4, 4, 8, 0, 0, {tile}), kImageNotRecognised, ""},
                           {"no width", pgpFile(0, 4, 8, 4, 0, {tile}), kImageNotRecognised, ""},
                           {"3 bits", pgpFile(8, 8, 3, 8, 0, {tile}), kImageTryNext, "PRC : Bad bit depth !"}});
    fmtest::Loaded missing;
    // 8 x 4 needs two tiles across and one is given. A tile that is absent and one that is cut, as
    // below, end in the same read error.
    EXPECT_EQ(kImageReadError, loadAs(&missing, "prc", pgpFile(8, 4, 8, 4, 0, {tile})));
    Bytes cut = pgpFile(4, 4, 8, 4, 0, {tile});
    cut.resize(cut.size() - 3);
    fmtest::Loaded shortTile;
    EXPECT_EQ(kImageReadError, loadAs(&shortTile, "prc", cut));
}

TEST_F(Pgp, WriterFilesReadBack) {
    // The resource counts fit tiles of 32 x 32, five fixed resources and one more for a palette:
    // 100 x 40 takes 4 * 2 tiles, so 8 + 5 = 13, and 33 x 70 with a palette takes 2 * 3 + 6 = 12.
    // Depths are rounded up to 1, 2, 4 or 8 bits, so 8 colours are stored in 4 bits and 32 in 8.
    const struct {
        uint16_t type;
        int colours, w, h, bits, resources;
    } cases[] = {{kPixPalette, 16, 64, 64, 4, 10}, {kPixBilevel, 2, 100, 40, 1, 13}, {kPixGrey, 200, 45, 44, 8, 9},
                 {kPixPalette, 4, 33, 70, 2, 12}, {kPixPalette, 8, 20, 20, 4, 7}, {kPixGrey, 32, 20, 20, 8, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        BitmapRecord bm{};
        ASSERT_TRUE(fmtest::patternBitmap(&bm, c.type, c.colours, c.w, c.h, 6));
        Bytes f;
        ASSERT_EQ(kImageOk, save(bm, "prc", &f));
        ASSERT_GT(f.size(), 300u);
        EXPECT_EQ(c.resources, f[76] << 8 | f[77]);
        // Behind the list come the thumbnail's two blocks of 18 and 8 bytes, a length word and 44
        // * 44 = 1936 pixels. The image's own information block follows, with the low byte of its
        // depth at 7.
        EXPECT_EQ(c.bits, f[78 + 10 * c.resources + 18 + 8 + 2 + 1936 + 7]) << "bits of the image";
        // The name field starts the file and ends at its first zero byte, which is where this
        // string stops.
        const std::string name(reinterpret_cast<const char*>(f.data()));
        EXPECT_EQ("out", name.substr(name.size() - 3));
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "prc", f));
        EXPECT_TRUE(fmtest::sameRgb(shown(bm), shown(l.bm)));
        bitmapFree(&bm);
    }
    BitmapRecord many{};
    ASSERT_TRUE(fmtest::patternBitmap(&many, kPixPalette, 217, 8, 8, 1));
    many.colorsUsed = 217;
    EXPECT_EQ(kImageBadPixelType, save(many, "prc", nullptr));
    bitmapFree(&many);
}

TEST_F(Pgp, WriterTilesNamesAndThumbnail) {
    BitmapRecord bm{};
    ASSERT_TRUE(fmtest::patternBitmap(&bm, kPixBilevel, 2, 100, 3, 2));
    SaveParams sp;
    saveParamsInit(&sp);
    sp.formatIndex = int16_t(formatIndexByName("prc"));
    // Calls imageSave directly, because the database name comes from the file name and this one
    // needs two dots.
    const std::string p = path("holiday.photo.prc");
    ASSERT_EQ(kImageOk, imageSave(p.c_str(), &bm, &sp));
    const Bytes f = fmtest::readFile(p);
    const std::string name(reinterpret_cast<const char*>(f.data()));
    EXPECT_EQ("holiday", name.substr(name.size() - 7)) << "the name stops at the first dot";
    // The last of four tiles: 3 rows of 4 bytes, one byte of pixels each.
    const size_t list = 78 + 10 * 9;
    const size_t last = size_t(f[list - 4] << 24 | f[list - 3] << 16 | f[list - 2] << 8 | f[list - 1]);
    ASSERT_EQ(last + 2 + 12, f.size());
    EXPECT_EQ(12, f[last] << 8 | f[last + 1]);
    for (int k = 0; k < 3; ++k) {
        // Four tiles of 32 cover 128 columns and the image has 100, so the last tile holds columns
        // 96 to 99. They fill the high half of the first byte of a row; the low half and the other
        // three bytes are padding and must be 0.
        EXPECT_EQ(0, f[last + 2 + 4 * k] & 0x0F);
        for (int i = 1; i < 4; ++i) EXPECT_EQ(0, f[last + 2 + 4 * k + i]);
    }
    bitmapFree(&bm);

    // An 8-bit image 44 rows high fills every thumbnail row.
    BitmapRecord grey{};
    ASSERT_TRUE(fmtest::patternBitmap(&grey, kPixGrey, 200, 50, 44, 3));
    // 199 is the brightest of 200 levels. Setting it in the first column of each row gives the
    // thumbnail a known value to look for at the start of each of its 44 rows.
    for (int y = 0; y < 44; ++y) bitmapRow(&grey, y)[0] = 199;  // written as 255
    Bytes g;
    ASSERT_EQ(kImageOk, save(grey, "prc", &g));
    const size_t thumb = size_t(78 + 10 * 9 + 18 + 8 + 2);
    for (int t = 0; t < 44; ++t) EXPECT_EQ(255, g[thumb + 44 * t]) << t;
    bitmapFree(&grey);
}

TEST_F(Pgp, DamagedCopiesEndWithAResult) {
    std::vector<Bytes> tiles;
    // The codes ask for more than a tile holds. After 14 values comes 5, 5, 200, a run of 202,
    // while an 8 x 8 tile has 50 pixels left, so the reader's limit on runs is met even before
    // damage.
    for (int i = 0; i < 4; ++i) tiles.push_back({uint8_t(i), uint8_t(i), 9, 1, 2, 2, 0, 5, 5, 200, 3});
    expectDamagedCopiesEnd("prc", pgpFile(16, 12, 8, 8, 1, tiles), 1);
    expectDamagedCopiesEnd("prc", pgpFile(4, 4, 16, 4, 1, {values16({1, 1, 9, 2, 3, 3, 0})}), 2);
}

}  // namespace
