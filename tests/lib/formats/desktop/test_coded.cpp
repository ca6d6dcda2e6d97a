// OIL files, Michelin maps (GIF tiles from PIL, checked by giftopnm), B3D
// element streams, Eclipse tiles and MARS pages (Group 4 from ImageMagick).
#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/lib/formats/desktop/desktop_fixtures.h"

using vint::Bytes;

namespace {

// ---- OIL

struct OilImage {
    uint32_t w, h;
    // The kinds used here are 1 for palette indices, 3 for blue, green, red and 4 for the same
    // with alpha. Compression is 0 for raw rows, 1 for run-length packets and 3 for zlib; 2 is
    // refused. A 2 in mustBeOne is refused as an unsupported pixel size.
    uint8_t bytesPerPixel, mustBeOne, kind, compression;
    // Four bytes an entry: blue, green, red, alpha.
    Bytes palette;  // kind 1
    Bytes data;     // as stored
};

// Lays out a 105-byte header, a directory of 263-byte records and then the image bodies. The
// directory holds absolute offsets, so the bodies are gathered apart and appended once the
// directory is complete.
Bytes oilFile(const std::vector<OilImage>& images) {
    Bytes f = {'O', 'I', 'L', 0};
    vint::le32(&f, 0x00693D71);
    vint::le16(&f, 1);
    vint::le32(&f, uint32_t(images.size()));
    vint::le32(&f, 105);
    vint::pad(&f, 105);
    // Where the first body will start. A record is 255 name bytes, a four-byte offset and four
    // zero bytes; three images put it at 105 + 789 = 894.
    size_t at = 105 + 263 * images.size();
    Bytes bodies;
    for (const OilImage& im : images) {
        vint::pad(&f, f.size() + 255, 'n');
        // Taken before this image is added, so bodies.size() is still the distance to its own
        // start.
        vint::le32(&f, uint32_t(at + bodies.size()));
        vint::le32(&f, 0);
        Bytes b;
        vint::le32(&b, im.w);
        vint::le32(&b, im.h);
        vint::le32(&b, 0);
        b.insert(b.end(), {im.bytesPerPixel, im.mustBeOne, im.kind, im.compression, 0});
        vint::le32(&b, 0);
        // The stored size comes before the palette and counts the pixel data alone; a palette has
        // its own byte count.
        vint::le32(&b, uint32_t(im.data.size()));
        if (im.kind == 1) {
            vint::le32(&b, uint32_t(im.palette.size()));
            b = vint::cat(b, im.palette);
        }
        bodies = vint::cat(bodies, vint::cat(b, im.data));
    }
    return vint::cat(f, bodies);
}

// Yields a complete zlib stream, header and checksum included. compressBound gives the largest
// size that can be needed, compress2 replaces it with the real one, and the buffer is then trimmed
// to that.
Bytes deflate(const Bytes& plain) {
    uLongf size = compressBound(plain.size());
    Bytes out(size);
    compress2(out.data(), &size, plain.data(), plain.size(), 9);
    out.resize(size);
    return out;
}

// Pictures are compared pixel by pixel with a function that returns the expected 0xRRGGBB for a
// position, so these tests state whole images as formulas or small tables.
class Coded : public vint::DesktopTest {};

TEST_F(Coded, OilPagesInEveryCoding) {
    // Page 0: raw BGR rows, bottom row first.
    OilImage raw{5, 3, 3, 1, 3, 0, {}, {}};
    // Rows are 15 bytes with no padding. Green carries the stored row number, so the expected
    // picture has to use 2 - y.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) raw.data.insert(raw.data.end(), {uint8_t(x), uint8_t(y * 10), uint8_t(200)});
    // Page 1: a palette of two entries and run-length packets; 0x83 repeats four times.
    OilImage runs{6, 2, 1, 1, 1, 1, {10, 20, 30, 0, 40, 50, 60, 0}, {0x83, 1, 0x01, 0, 5, 0x81, 1, 0x83, 0, 0x00, 1}};
    // Page 2: zlib rows of blue, green, red, alpha.
    OilImage packed{4, 2, 4, 1, 4, 3, {}, {}};
    Bytes plain;
    // Blue, green and red grow at different rates and alpha falls, so a swapped channel or a
    // misplaced pixel changes the result.
    for (int i = 0; i < 8; ++i) plain.insert(plain.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i), uint8_t(255 - i)});
    packed.data = deflate(plain);
    const Bytes f = oilFile({raw, runs, packed});
    fmtest::Loaded p0, p1, p2, past;
    ASSERT_EQ(kImageOk, loadPage(&p0, "oil", f, 0));
    EXPECT_EQ(3, p0.info.imageCount);
    EXPECT_STREQ("Open Image Library Format", p0.info.formatText);
    // The row at y = 0 was stored last, with green 20.
    EXPECT_TRUE(c64t::matches(vint::rgbPicture(p0.bm), 5, 3, [](int32_t x, int32_t y) {
        return uint32_t(200) << 16 | uint32_t((2 - y) * 10) << 8 | uint32_t(x);
    }));
    ASSERT_EQ(kImageOk, loadPage(&p1, "oil", f, 1));
    // Bottom row: 1 1 1 1 0 5; top row: 1 1 0 0 0 0 1 ... cut at six. Index 5
    // lies past the file's two colours: black.
    const uint32_t want[2][6] = {{0x3C3228, 0x3C3228, 0x1E140A, 0x1E140A, 0x1E140A, 0x1E140A},
                                 {0x3C3228, 0x3C3228, 0x3C3228, 0x3C3228, 0x1E140A, 0}};
    EXPECT_TRUE(c64t::matches(vint::rgbPicture(p1.bm), 6, 2, [&](int32_t x, int32_t y) { return want[y][x]; }));
    // Fourth bytes all 0 are unused: the picture is opaque. One that is not 0 is alpha.
    for (int i : {0, 1}) EXPECT_EQ(255, bitmapPaletteEntryAlpha(&p1.bm, i)) << i;
    OilImage seeThrough = runs;
    // Byte 7 is the fourth byte of the second entry. Once it is set, the 0 in the first entry
    // counts as alpha too, and that colour becomes fully transparent.
    seeThrough.palette[7] = 128;
    fmtest::Loaded half;
    ASSERT_EQ(kImageOk, loadPage(&half, "oil", oilFile({seeThrough}), 0));
    EXPECT_EQ(0, bitmapPaletteEntryAlpha(&half.bm, 0));
    EXPECT_EQ(128, bitmapPaletteEntryAlpha(&half.bm, 1));
    ASSERT_EQ(kImageOk, loadPage(&p2, "oil", f, 2));
    EXPECT_TRUE(c64t::matches(vint::rgbPicture(p2.bm), 4, 2, [](int32_t x, int32_t y) {
        const int i = (1 - y) * 4 + x;
        return uint32_t(3 * i) << 16 | uint32_t(2 * i) << 8 | uint32_t(i);
    }));
    // The top-left pixel opens the second stored row of four, so it is pixel 4 with alpha 251.
    EXPECT_EQ(255 - 4, fmtest::alphaOf(p2.bm)[0]);
    // A page number past the end loads the last page: of the three pictures, page 2 is the one
    // four pixels wide.
    ASSERT_EQ(kImageOk, loadPage(&past, "oil", f, 9));
    EXPECT_EQ(4, past.bm.width);
    expectDamagedEndWithAResult("oil", f, 150);
}

TEST_F(Coded, OilRefusalsAndShortRows) {
    OilImage raw{5, 3, 3, 1, 3, 0, {}, Bytes(45, 9)};
    OilImage two = raw, bpp = raw;
    two.compression = 2;
    bpp.mustBeOne = 2;
    // kImageTryNext goes with OIL files whose coding or pixel size is not supported, and a message
    // says which. A file that lists no images is simply not recognised.
    expectRefusals("oil", {{"compression 2", oilFile({two}), kImageTryNext, "OIL : Unsupported compression !"},
                           {"bytes per pixel", oilFile({bpp}), kImageTryNext, "OIL : Unsupported Bytes Per Pixel !"},
                           {"no images", oilFile({}), kImageNotRecognised, ""}});
    // In each coding the data runs out early. The run-length packet repeats one three-byte pixel
    // twice where the row needs five, the zlib stream unpacks to 20 of 45 bytes, and the raw file
    // loses its last 10 bytes while its header still claims 45.
    for (uint8_t coding : {0, 1, 3}) {
        OilImage cut = raw;
        cut.compression = coding;
        if (coding == 1) cut.data = {0x81, 1, 2, 3};
        if (coding == 3) cut.data = deflate(Bytes(20, 4));
        Bytes f = oilFile({cut});
        if (coding == 0) f.resize(f.size() - 10);
        EXPECT_EQ(kImageReadError, resultOf("oil", f)) << int(coding);
    }
}

// ---- Michelin maps

class Michelin : public vint::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        // Skipping during set-up keeps the test body from running at all.
        if (!fmtest::haveTools({"python3", "giftopnm"})) GTEST_SKIP() << "python3-pil or netpbm is missing";
    }
    // A 64 x 64 GIF tile of grey indices (every value used) written by PIL,
    // in passes where asked.
    Bytes tile(int c, int r, bool interlaced) {
        const std::string out = path("tile.gif");
        const bool ok = oracle::run(
            {"/usr/bin/python3", "-c",
             "import sys\nfrom PIL import Image\nc, r = int(sys.argv[1]), int(sys.argv[2])\n"
             "im = Image.new('P', (64, 64))\nim.putpalette([v for i in range(256) for v in (i, i, i)])\n"
             "im.putdata([(x + 64 * y + 37 * c + 91 * r) % 256 for y in range(64) for x in range(64)])\n"
             "im.save(sys.argv[3], interlace=sys.argv[4] == '1')",
             std::to_string(c), std::to_string(r), out, interlaced ? "1" : "0"});
        return ok ? fmtest::readFile(out) : Bytes();
    }
};

TEST_F(Michelin, TilesAssembleOverTheirBoundingBox) {
    // A 3 x 3 grid with tiles in columns 1-2 and rows 1-2 only, tile (2, 2)
    // missing; tiles stored row by row and in interlaced passes.
    Bytes f;
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced tiles" : "sequential tiles");
        f.clear();
        // Tile width and height, then the number of columns and rows.
        for (uint32_t v : {64u, 64u, 3u, 3u}) vint::le32(&f, v);
        Bytes tiles;
        // 16 header bytes and nine entries of offset and size put the first tile at byte 88.
        const size_t base = 16 + 8 * 9;
        std::vector<Bytes> made(9);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                const bool present = r >= 1 && c >= 1 && !(r == 2 && c == 2);
                if (present) {
                    made[size_t(r * 3 + c)] = tile(c, r, interlaced);
                    ASSERT_FALSE(made[size_t(r * 3 + c)].empty());
                }
                // A missing tile has offset 0 and size 0 but keeps its entry, as entries are found
                // by row * 3 + column.
                vint::le32(&f, present ? uint32_t(base + tiles.size()) : 0);
                vint::le32(&f, uint32_t(made[size_t(r * 3 + c)].size()));
                tiles = vint::cat(tiles, made[size_t(r * 3 + c)]);
            }
        f = vint::cat(f, tiles);
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "mbig", f));
        EXPECT_STREQ("Cartes Michelin", l.info.formatText);
        // giftopnm decodes each tile for the check; the missing one shows index 175.
        oracle::Image decoded[2][2];
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c)
                if (!made[size_t(r * 3 + c)].empty()) {
                    ASSERT_TRUE(fmtest::toolRgb({"giftopnm", file("check.gif", made[size_t(r * 3 + c)])},
                                                &decoded[r - 1][c - 1]));
                }
        const vint::Picture got = vint::rgbPicture(l.bm);
        // Tiles occupy two columns and two rows, so the map is 2 * 64 pixels a side and not 3 *
        // 64. Its top-left corner is tile (1, 1), which is decoded[0][0].
        EXPECT_TRUE(c64t::matches(got, 128, 128, [&](int32_t x, int32_t y) {
            const oracle::Image& t = decoded[y / 64][x / 64];
            if (t.data.empty()) return 0xAFAFAFu;
            const size_t at = (size_t(y % 64) * 64 + size_t(x % 64)) * 3;
            return uint32_t(t.data[at]) << 16 | uint32_t(t.data[at + 1]) << 8 | t.data[at + 2];
        }));
        EXPECT_EQ(175, c64t::pictureOf(l.bm).at(127, 127));
    }
    // A tile that cannot be decoded shows as 175 too, and the map reports it.
    Bytes damaged = f;
    // Entry 5 is row 1, column 2: the top-right tile of the map, which covers (100, 10).
    const uint8_t* entry = damaged.data() + 16 + 8 * 5;
    const size_t second = size_t(entry[0]) | size_t(entry[1]) << 8 | size_t(entry[2]) << 16;
    // Spoils the first letter of the GIF signature, so that this one tile fails while its
    // neighbours stay whole.
    damaged[second] = 'X';
    fmtest::Loaded d;
    // A read error still comes with a bitmap, and its pixels can be examined.
    ASSERT_EQ(kImageReadError, loadAs(&d, "mbig", damaged));
    EXPECT_EQ(175, c64t::pictureOf(d.bm).at(100, 10));
    expectRefusals("mbig", {{"tile width 31", vint::cat(Bytes{31, 0, 0, 0, 64, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0}, Bytes(72)),
                             kImageNotRecognised, ""},
                            {"one column", vint::cat(Bytes{64, 0, 0, 0, 64, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0}, Bytes(24)),
                             kImageNotRecognised, ""}});
    expectDamagedEndWithAResult("mbig", f, 152);
}

// ---- B3D

void b3dValue(Bytes* b, uint32_t v) {
    b->push_back(15);
    vint::be32(b, v);
}

// After the signature comes a stream of elements: 1 opens one, followed by a four-letter name and
// a number, and 2 closes it. The colour mode is the third value of BdTx; size and channel count
// are the last three of BdVx, and the channel blocks follow those directly.
Bytes b3dFile(int32_t colourMode, int32_t w, int32_t h, int32_t channels, const Bytes& pixels) {
    Bytes f;
    vint::text(&f, "AC4DBody");
    // An element the reader passes over, with a length-prefixed value.
    f.push_back(1);
    vint::text(&f, "Xtra");
    vint::be32(&f, 3);
    f.push_back(0x81);
    vint::be32(&f, 3);
    f.insert(f.end(), {1, 2, 3, 23});
    // The filler equals the closing tag, so a reader that fails to step over these twelve bytes
    // would take them for ends of elements.
    f.resize(f.size() + 12, 2);
    f.push_back(2);
    f.push_back(1);
    vint::text(&f, "BdTx");
    vint::be32(&f, 1);
    b3dValue(&f, 0);
    b3dValue(&f, 0);
    b3dValue(&f, uint32_t(colourMode));
    f.push_back(2);
    f.push_back(1);
    vint::text(&f, "BdVx");
    vint::be32(&f, 0);
    for (uint32_t v : {0u, 0u, uint32_t(w), uint32_t(h), uint32_t(channels)}) b3dValue(&f, v);
    return vint::cat(f, pixels);
}

// One channel of one row: three bytes with the coding in the middle, the length of the data and
// the data itself. Coding 0 is plain and 1 is run-length. The stored length lets a reader pass
// over a coding it does not know.
void b3dChannel(Bytes* b, int coding, const Bytes& data) {
    b->insert(b->end(), {0, uint8_t(coding), 0});
    vint::be32(b, uint32_t(data.size()));
    *b = vint::cat(*b, data);
}

TEST_F(Coded, B3dChannelsInTheirCodings) {
    // Blocks run row by row from the top, red, green and blue within each row. The first pixel is
    // therefore 1, 9, 60, or 0x01093C, and the second row has red 0 because its block is skipped.
    Bytes px;
    b3dChannel(&px, 0, {1, 2, 3, 4, 5, 6});
    b3dChannel(&px, 1, {0x80, 0xFB, 9, 0x01, 7, 8});  // 128 does nothing; 6 nines; literals dropped past the row
    b3dChannel(&px, 0, {60, 61, 62, 63, 64, 65});
    b3dChannel(&px, 2, {99, 99, 99});                  // skipped: the channel stays zero
    b3dChannel(&px, 0, {11, 12, 13, 14, 15, 16});
    b3dChannel(&px, 1, {0x02, 20, 21, 22, 0xFD, 23}); // 3 literals, 4 repeats, cut at 6
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "b3d", b3dFile(4, 6, 2, 3, px)));
    EXPECT_STREQ("B3D", l.info.formatText);
    const uint32_t want[2][6] = {{0x01093C, 0x02093D, 0x03093E, 0x04093F, 0x050940, 0x060941},
                                 {0x000B14, 0x000C15, 0x000D16, 0x000E17, 0x000F17, 0x001017}};
    EXPECT_TRUE(c64t::matches(vint::rgbPicture(l.bm), 6, 2, [&](int32_t x, int32_t y) { return want[y][x]; }));
    Bytes grey;
    b3dChannel(&grey, 0, {0, 128, 255});
    fmtest::Loaded g;
    ASSERT_EQ(kImageOk, loadAs(&g, "b3d", b3dFile(2, 3, 1, 1, grey)));
    EXPECT_EQ(0x808080u, vint::rgbPicture(g.bm).at(1, 0));
    Bytes cut = b3dFile(4, 6, 2, 3, px);
    // The last block is 7 header bytes and 6 data bytes, so 12 fewer leaves a single byte of it.
    cut.resize(cut.size() - 12);
    EXPECT_EQ(kImageReadError, resultOf("b3d", cut));
    expectRefusals("b3d", {{"mode 4, two channels", b3dFile(4, 6, 2, 2, px), kImageTryNext, "B3D : Bad colormode !"},
                           {"stray byte", Bytes{'A', 'C', '4', 'D', 'B', 'o', 'd', 'y', 7}, kImageNotRecognised, ""}});
    expectDamagedEndWithAResult("b3d", b3dFile(4, 6, 2, 3, px), 153);
}

// ---- Eclipse

Bytes eclipseFile(uint32_t w, uint32_t h, bool cmyk, uint8_t (*pixel)(uint32_t x, uint32_t fileRow, int k)) {
    // The header is padded to 4096 bytes, with the CMYK flag at byte 131. Tiles of 256 x 256
    // follow, four bytes a pixel, and are stored whole even at the edges, so the pixel function is
    // also called for places outside the picture.
    Bytes f;
    vint::be32(&f, 0x07280001);
    vint::be32(&f, w);
    vint::be32(&f, h);
    vint::pad(&f, 131);
    f.push_back(cmyk ? 0xFF : 0);
    vint::pad(&f, 4096);
    for (uint32_t y0 = 0; y0 < h; y0 += 256)
        for (uint32_t x0 = 0; x0 < w; x0 += 256)
            for (uint32_t j = 0; j < 256; ++j)
                for (uint32_t i = 0; i < 256; ++i)
                    for (int k = 0; k < 4; ++k) f.push_back(pixel(x0 + i, y0 + j, k));
    return f;
}

uint8_t eclipsePixel(uint32_t x, uint32_t row, int k) {
    // alpha, blue, green, red
    return k == 0 ? 255 : k == 1 ? uint8_t(x) : k == 2 ? uint8_t(row) : uint8_t(x / 256 * 100 + row / 256 * 50);
}

TEST_F(Coded, EclipseTilesAndCmyk) {
    // Just over 256 both ways, which gives four tiles, three of them partly outside the picture.
    const Bytes f = eclipseFile(300, 260, false, eclipsePixel);
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "tile", f));
    EXPECT_STREQ("Eclipse", l.info.formatText);
    // Rows are stored bottom-up.
    EXPECT_TRUE(c64t::matches(vint::rgbPicture(l.bm), 300, 260, [](int32_t x, int32_t y) {
        // Stored row 0 is the bottom line, y = 259.
        const uint32_t row = uint32_t(259 - y);
        return uint32_t(eclipsePixel(uint32_t(x), row, 3)) << 16 | uint32_t(eclipsePixel(uint32_t(x), row, 2)) << 8 |
               eclipsePixel(uint32_t(x), row, 1);
    }));
    // The stored bytes are 10, 20, 30, 40 and the loaded pixel is the reverse, so the file keeps
    // black first and cyan last.
    const Bytes c = eclipseFile(2, 1, true, [](uint32_t, uint32_t, int k) { return uint8_t(10 * (k + 1)); });
    fmtest::Loaded kept;
    fmtest::load(&kept, file("cmyk.tile", c), 0, kLoadKeepCmyk, c64t::rowIndex("tile"));
    ASSERT_EQ(kImageOk, kept.result);
    ASSERT_EQ(kPixCmyk, kept.bm.pixelType);
    const uint8_t* p = bitmapRow(&kept.bm, 0);
    EXPECT_EQ((std::vector<uint8_t>{40, 30, 20, 10}), std::vector<uint8_t>(p, p + 4));
    Bytes cut = f;
    // Three whole tiles of 262144 bytes and five bytes of the fourth.
    cut.resize(4096 + 3 * 262144 + 5);
    EXPECT_EQ(kImageReadError, resultOf("tile", cut));
    Bytes small = eclipseFile(3, 2, false, eclipsePixel);
    expectDamagedEndWithAResult("tile", small, 154);
}

// ---- MARS

TEST_F(Coded, MarsPagesMatchTheirSource) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "convert (ImageMagick) is missing";
    // A disc and a bar, black on white, as a raw PBM.
    Bytes page;
    vint::text(&page, "P4\n203 77\n");
    for (int y = 0; y < 77; ++y)
        for (int byte = 0; byte < 26; ++byte) {
            uint8_t v = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const int x = byte * 8 + bit, dx = x - 90, dy = y - 38;
                // A row is 26 bytes, or 208 bits, for 203 pixels; the test on x keeps the five
                // spare bits clear. In a PBM a set bit is black, leftmost pixel in the highest
                // bit.
                if (x < 203 && (dx * dx + dy * dy < 33 * 33 || (x >= 150 && y >= 10 && y <= 20))) v |= uint8_t(0x80 >> bit);
            }
            page.push_back(v);
        }
    const std::string pbm = file("mars.pbm", page), g4 = path("mars.g4");
    // Writes bare Group 4 data, which carries no dimensions, so the page header built below has to
    // supply them.
    ASSERT_TRUE(oracle::run({"convert", pbm, "group4:" + g4}));
    Bytes f;
    // The header's own length, the signature, the resolution, a zero, then height before width.
    // The coded data starts at byte 512.
    vint::be16(&f, 512);
    vint::text(&f, "PBIT");
    vint::be32(&f, 300);
    vint::be16(&f, 0);
    vint::be32(&f, 77);
    vint::be32(&f, 203);
    vint::pad(&f, 512);
    f = vint::cat(f, fmtest::readFile(g4));
    fmtest::Loaded l, reference;
    ASSERT_EQ(kImageOk, loadAs(&l, "pbt", f));
    EXPECT_STREQ("Micro Dynamics MARS", l.info.formatText);
    EXPECT_EQ(300, l.bm.xDpi);
    // The PBM that the page was coded from is loaded as the reference; Group 4 loses nothing, so
    // the pixels have to be identical.
    fmtest::load(&reference, pbm);
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(reference.bm), fmtest::rgbOf(l.bm)));
    Bytes other = f;
    // Byte 2 is the P of PBIT, just after the two-byte length.
    other[2] = 'Q';
    expectRefusals("pbt", {{"signature", other, kImageNotRecognised, ""}});
    expectDamagedEndWithAResult("pbt", f, 155);
}

}  // namespace
