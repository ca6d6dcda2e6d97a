// 16-bit-era rasters, PC-era pictures and Amiga icons: hand-made files after
// their layouts, and ImageMagick (ART, HRZ, group4 payloads), syslinux's
// LSS16 tools and netpbm's infotopam where they read the format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "lib/core/load.h"
#include "lib/core/stream.h"
#include "lib/formats/homecomputer/homecomputer.h"
#include "tests/lib/formats/homecomputer/homecomputer_fixtures.h"

using homet::Bytes;

namespace {

// Only the low 16 bits of the value are stored. appendLe32 below relies on that width and passes
// the low half first, so 0x1413F33D comes out as 3D F3 13 14.
void appendLe16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void appendLe32(Bytes& b, uint32_t v) {
    appendLe16(b, v & 0xFFFF);
    appendLe16(b, v >> 16);
}

// A test pattern whose value depends on both coordinates, so swapped axes or a wrong row stride
// show up as wrong pixels. For coordinates of zero or more it stays in 0..250 and fits a byte: (4,
// 2) gives 28 + 26 + 8 = 62.
uint32_t model(int32_t x, int32_t y) { return uint32_t((x * 7 + y * 13 + x * y) % 251); }

// Helpers shared by the raster tests: a pixel read back as 0xRRGGBB, a reference decode by
// ImageMagick and a load that supplies the picture size from outside. The Group 4 fixture further
// down builds on this one.
class Rasters : public homet::HomeComputerTest {
protected:
    // The image holds three bytes a pixel with no row padding. Coordinates are not checked, so a
    // test should be sure of the size before it reads near an edge.
    static uint32_t rgbAt(const oracle::Image& im, int32_t x, int32_t y) {
        const size_t i = (size_t(y) * size_t(im.width) + size_t(x)) * 3;
        return uint32_t(im.data[i]) << 16 | uint32_t(im.data[i + 1]) << 8 | im.data[i + 2];
    }
    // RGB of a file decoded by ImageMagick through a coder prefix.
    bool magickDecode(const char* coder, const Bytes& data, oracle::Image* im) {
        // The coder prefix names the format outright, because the file name "magick.in" says
        // nothing about it.
        return fmtest::toolRgb({"convert", std::string(coder) + ":" + file("magick.in", data), "-depth", "8", "ppm:-"},
                               im);
    }
    // A load with the raw-image geometry set.
    ImageResult loadRaw(fmtest::Loaded* out, const char* binding, const Bytes& data, int32_t w, int32_t h) {
        // The defaults go in first; then just the format and the geometry are replaced. The result
        // is kept in the Loaded object as well as returned, so a caller can use either.
        LoadParams p;
        loadParamsInit(&p);
        p.formatIndex = int16_t(c64t::rowIndex(binding));
        p.rawWidth = w;
        p.rawHeight = h;
        out->result = imageLoad(file("raw.bin", data).c_str(), &out->bm, &p, &out->info);
        return out->result;
    }
};

// A zlib stream of stored blocks.
Bytes zlibStored(const Bytes& data) {
    // The two header bytes announce deflate with a 32 KB window. Read as one big-endian number,
    // 0x7801 is 30721 = 31 * 991, and zlib requires that multiple of 31.
    Bytes out{0x78, 0x01};
    size_t at = 0;
    // The body runs at least once, so empty input still gives one final block of length 0, which a
    // valid stream needs.
    do {
        // A stored block keeps its length in 16 bits, so longer data is split at 65535 bytes.
        const size_t n = data.size() - at > 65535 ? 65535 : data.size() - at;
        // Bit 0 marks the last block and the two type bits are 0 for "stored". The rest of the
        // byte is padding, since the length must start on a byte boundary.
        out.push_back(at + n == data.size() ? 1 : 0);
        appendLe16(out, uint32_t(n));
        // The length is followed by its one's complement, which an inflater compares before it
        // copies the block.
        appendLe16(out, uint32_t(~n & 0xFFFF));
        out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
        at += n;
    } while (at < data.size());
    // Adler-32 over the uncompressed data: a starts at 1 and sums the bytes, b sums the values of
    // a, both modulo 65521. The trailer is big-endian, unlike the block lengths.
    uint32_t a = 1, b = 0;
    for (uint8_t v : data) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    homet::appendBe32(out, b << 16 | a);
    return out;
}

TEST_F(Rasters, FixedHeaderRastersDecodeTheirPixels) {
    const int32_t w = 9, h = 5;
    // The header is 12 bytes and two big-endian sizes. The samples follow as four complete planes,
    // each 50 above the one before, so a mix-up of planes is visible. The fourth plane has no part
    // in the expected colour.
    Bytes artisan{0xDE, 0xB8, 0x8B, 0xED, 0, 0, 0, 0, 0, 0, 0, 0};
    homet::appendBe32(artisan, w);
    homet::appendBe32(artisan, h);
    for (int plane = 0; plane < 4; ++plane)
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) artisan.push_back(uint8_t(model(x, y) + uint32_t(plane) * 50));
    auto artisanRgb = [](int32_t x, int32_t y) {
        return model(x, y) << 16 | ((model(x, y) + 50) & 0xFF) << 8 | ((model(x, y) + 100) & 0xFF);
    };
    // Aurora rows are stored from the bottom up with four bytes a pixel. The fourth byte, 255,
    // does not show in the expected colour.
    Bytes aurora{0, 0, 0, 0};
    appendLe16(aurora, w);
    appendLe16(aurora, h);
    for (int32_t y = h - 1; y >= 0; --y)
        for (int32_t x = 0; x < w; ++x) aurora.insert(aurora.end(), {uint8_t(model(x, y)), uint8_t(x), uint8_t(y), 255});
    Bytes qdv;
    homet::appendBe16(qdv, w);
    homet::appendBe16(qdv, h);
    qdv.push_back(0xFF);
    // The three palette channels run differently (up, down, at half speed), so a swapped channel
    // cannot pass unseen.
    for (int i = 0; i < 256; ++i) qdv.insert(qdv.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) qdv.push_back(uint8_t(model(x, y)));
    // Pixels are big-endian 5-6-5 words with x in the red bits, y in the green bits and blue at
    // its maximum. The expected values scale each field by its own range: x = 8 gives 8 * 255 / 31
    // = 65, y = 4 gives 4 * 255 / 63 = 16.
    Bytes egg{'T', 'R', 'U', 'P'};
    homet::appendBe16(egg, w);
    homet::appendBe16(egg, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) homet::appendBe16(egg, uint16_t((x & 31) << 11 | (y & 63) << 5 | 31));

    // Each case pairs a file with a function that computes the expected colour from the
    // coordinates, so one loop can check all four layouts pixel by pixel.
    const struct {
        const char* binding;
        Bytes data;
        const char* text;
        std::function<uint32_t(int32_t, int32_t)> rgb;
    } cases[] = {
        {"art", artisan, "Artisan", artisanRgb},
        {"aurora", aurora, "Aurora", [](int32_t x, int32_t y) { return model(x, y) << 16 | uint32_t(x) << 8 | uint32_t(y); }},
        {"qdv", qdv, "Qdv",
         [](int32_t x, int32_t y) { const uint32_t i = model(x, y); return i << 16 | (255 - i) << 8 | i / 2; }},
        {"trup", egg, "Egg Paint",
         [](int32_t x, int32_t y) { return uint32_t(x * 255 / 31) << 16 | uint32_t(y * 255 / 63) << 8 | 255; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.binding);
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, c.binding, c.data));
        EXPECT_STREQ(c.text, l.info.formatText);
        const oracle::Image im = fmtest::rgbOf(l.bm);
        ASSERT_EQ(w, im.width);
        ASSERT_EQ(h, im.height);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) ASSERT_EQ(c.rgb(x, y), rgbAt(im, x, y)) << x << "," << y;
        // A file one byte off its size is another format.
        Bytes longer = c.data;
        longer.push_back(0);
        // The size check is left out for "trup"; this test says nothing about that format with a
        // spare byte at the end.
        if (std::string(c.binding) != "trup") {
            EXPECT_EQ(kImageNotRecognised, resultOf(c.binding, longer));
        }
    }
    EXPECT_EQ(kImageNotRecognised, resultOf("ce1", Bytes(32000, 0)));
}

TEST_F(Rasters, MonochromeRastersAndTheirInversion) {
    // 12 x 3 pictures: row bytes 2.
    const Bytes rows{0xF0, 0x30, 0x0F, 0xC0, 0xAA, 0x50};
    // The leftmost pixel is the highest bit. In row 0, 0xF0 0x30 sets pixels 0 to 3 and then 10
    // and 11; the low four bits of the second byte lie beyond the width of 12.
    auto setAt = [&](int32_t x, int32_t y) { return (rows[size_t(y) * 2 + size_t(x / 8)] >> (7 - x % 8)) & 1; };
    // The four headers describe the same 12 x 3 picture in different ways: "pfs" and "bsg" store
    // the sizes themselves in little-endian words, "pcp" and "bld" store size minus one in
    // big-endian words.
    Bytes pfs;
    appendLe16(pfs, 0);
    appendLe16(pfs, 12);
    appendLe16(pfs, 0);
    appendLe16(pfs, 3);
    Bytes grafik;
    homet::appendBe16(grafik, 11);
    homet::appendBe16(grafik, 2);
    homet::appendBe16(grafik, 0);
    Bytes fontasy;
    appendLe16(fontasy, 12);
    appendLe16(fontasy, 3);
    Bytes mega;
    homet::appendBe16(mega, 11);
    homet::appendBe16(mega, 2);
    const struct {
        const char* binding;
        Bytes data;
        bool setIsWhite;
        const char* text;
    } cases[] = {
        {"pfs", c64t::cat(pfs, rows), true, "Pfs First Publisher"},
        {"pcp", c64t::cat(c64t::cat(grafik, rows), Bytes(2, 0)), true, "Atari Grafik"},
        {"bsg", c64t::cat(fontasy, rows), true, "Fontasy Grafik"},
        {"bld", c64t::cat(mega, rows), false, "MegaPaint"},
    };
    // The bits are the same in each file and only their meaning changes: a set bit is white in the
    // first three formats and black in MegaPaint.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.binding);
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, c.binding, c.data));
        EXPECT_STREQ(c.text, l.info.formatText);
        const oracle::Image im = fmtest::rgbOf(l.bm);
        ASSERT_EQ(12, im.width);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 12; ++x)
                ASSERT_EQ(bool(setAt(x, y)) == c.setIsWhite ? 0xFFFFFFu : 0u, rgbAt(im, x, y)) << x << "," << y;
    }
    // Compressed MegaPaint: 0xFEC1 is 320 pixels wide; 0xFF 0x04 is five 0xFF bytes.
    Bytes packed{0xFE, 0xC1, 0x00, 0x01, 0xFF, 0x04, 0x00, 34, 0xFF, 0x00, 0x12, 0x00, 37};
    // The width word is negative: 0x10000 - 0xFEC1 = 319, plus one is 320, or 40 bytes a row. 0x00
    // and 0xFF start a run whose next byte is the count minus one; other bytes stand for
    // themselves. Row 0 is 5 + 35 bytes, row 1 is one 0xFF, the literal 0x12 and 38 zeros.
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "bld", packed));
    const oracle::Image im = fmtest::rgbOf(l.bm);
    ASSERT_EQ(320, im.width);
    ASSERT_EQ(2, im.height);
    EXPECT_EQ(0u, rgbAt(im, 39, 0));
    EXPECT_EQ(0xFFFFFFu, rgbAt(im, 40, 0));
    EXPECT_EQ(0u, rgbAt(im, 0, 1));
    EXPECT_EQ(0xFFFFFFu, rgbAt(im, 8, 1));
    EXPECT_EQ(0u, rgbAt(im, 11, 1));  // 0x12: bit 4 of the second byte
    // Without its last byte the file ends on a 0x00 that still needs a count. The byte is put back
    // afterwards, so the damage check starts from the complete file.
    packed.resize(packed.size() - 1);
    fmtest::Loaded cut;
    EXPECT_EQ(kImageReadError, loadAs(&cut, "bld", packed));
    packed.push_back(37);
    expectDamagedEndWithAResult("bld", packed, 45);
}

// ImageMagick pads each row to a whole 16-bit word; a row of an odd number
// of bytes has one byte more than its bits need.
TEST_F(Rasters, PfsArtMatchesImageMagick) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick missing";
    // 48 pixels fill whole words. The other widths need 5, 3, 1 and 1 bytes, odd numbers that call
    // for the extra byte.
    for (const int32_t w : {48, 37, 17, 8, 1}) {
        SCOPED_TRACE(w);
        const int32_t h = 21;
        const std::string head = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
        Bytes pbm(head.begin(), head.end());
        const Bytes bits =
            homet::planarRows(w, h, 1, false, [](int32_t x, int32_t y) { return model(x, y) % 3 == 0 ? 1u : 0u; });
        pbm.insert(pbm.end(), bits.begin(), bits.end());
        const std::string out = path("made.art");
        ASSERT_TRUE(fmtest::makeWith({"convert", file("in.pbm", pbm), "ART:"}, out, false));
        const Bytes art = fmtest::readFile(out);
        // This confirms that the tool really padded the rows, without which the comparison would
        // prove little. For width 17 a row is 4 bytes and the file 8 + 21 * 4 = 92.
        ASSERT_EQ(size_t(8 + h * ((w + 15) / 16 * 2)), art.size());
        oracle::Image want;
        // Both decoders get the same bytes, so a difference lies in the reading and not in how the
        // file was made.
        ASSERT_TRUE(magickDecode("ART", art, &want));
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "pfs", art, "art")) << l.info.message;
        EXPECT_TRUE(fmtest::sameRgb(want, fmtest::rgbOf(l.bm)));
    }
}

// Rows that hold only their bits, and rows padded to words, read alike; a
// file of neither size is not this format.
TEST_F(Rasters, PfsArtRowsPackedOrInWords) {
    const Bytes rows{0xF0, 0x0F, 0x30, 0x0F, 0xF0, 0xC0, 0xAA, 0x55, 0x50};  // 20 x 3
    Bytes head;
    // The header is 8 bytes, so the packed file has 8 + 9 = 17 bytes and the padded one 8 + 12 =
    // 20. With the same header in both, the length is what tells the two row layouts apart.
    for (uint32_t v : {0u, 20u, 0u, 3u}) appendLe16(head, v);
    Bytes words = head;
    for (size_t y = 0; y < 3; ++y) {
        words.insert(words.end(), rows.begin() + long(3 * y), rows.begin() + long(3 * y + 3));
        words.push_back(0x5A);  // pad: not part of the picture
    }
    fmtest::Loaded packed, padded;
    ASSERT_EQ(kImageOk, loadAs(&packed, "pfs", c64t::cat(head, rows), "art"));
    ASSERT_EQ(kImageOk, loadAs(&padded, "pfs", words, "art"));
    const oracle::Image im = fmtest::rgbOf(packed.bm);
    ASSERT_EQ(20, im.width);
    EXPECT_EQ(0xFFFFFFu, rgbAt(im, 0, 0));
    EXPECT_EQ(0u, rgbAt(im, 4, 0));
    // Row 1 starts at byte 3 when rows are packed, and pixel 17 is the second bit of its third
    // byte, 0xC0. A wrong stride would look elsewhere.
    EXPECT_EQ(0xFFFFFFu, rgbAt(im, 17, 1));
    EXPECT_EQ(0u, rgbAt(im, 19, 1));
    // The pad bytes are not zero, so a reader that took them for picture data would fail here.
    EXPECT_TRUE(fmtest::sameRgb(im, fmtest::rgbOf(padded.bm)));
    // One byte more makes 18, between the two accepted sizes of 17 and 20.
    Bytes between = c64t::cat(head, rows);
    between.push_back(0);
    EXPECT_EQ(kImageNotRecognised, resultOf("pfs", between));
}

TEST_F(Rasters, CalamusRunsAndModes) {
    auto calamus = [](int32_t w, int32_t h, int mode, const Bytes& body) {
        // Each resize fills with zeros up to the offset of the next field: sizes at 20 and 24, the
        // mode at 32 and the body at 42. The builder must therefore append in this order.
        Bytes out{'C', 'A', 'L', 'A', 'M', 'U', 'S', 'C', 'R', 'G'};
        out.resize(20, 0);
        homet::appendBe32(out, uint32_t(w));
        homet::appendBe32(out, uint32_t(h));
        out.resize(32, 0);
        out.push_back(uint8_t(mode));
        out.resize(42, 0);
        return c64t::cat(out, body);
    };
    // 16 x 3, rows of 2 bytes, bottom row first; a run crosses a row end.
    const Bytes runs{0x81, 0xFF, 0x80, 0x0F, 0x02, 0x00, 0xF0, 0x00};
    // A control byte from 0x80 up repeats the next byte (low bits + 1) times; a smaller one copies
    // value + 1 bytes. So 0x81 0xFF gives two bytes, 0x80 0x0F one, and 0x02 copies 00 F0 00: six
    // bytes for three rows. The copy begins in the middle row and ends in the top one.
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "crg", calamus(16, 3, 1, runs)));
    EXPECT_STREQ("Calamus", l.info.formatText);
    const oracle::Image im = fmtest::rgbOf(l.bm);
    EXPECT_EQ(0u, rgbAt(im, 0, 2));            // bottom row: 0xFF 0xFF, black
    EXPECT_EQ(0u, rgbAt(im, 15, 2));
    EXPECT_EQ(0xFFFFFFu, rgbAt(im, 0, 1));     // 0x0F 0x00
    EXPECT_EQ(0u, rgbAt(im, 4, 1));
    EXPECT_EQ(0u, rgbAt(im, 0, 0));            // 0xF0 0x00
    EXPECT_EQ(0xFFFFFFu, rgbAt(im, 4, 0));
    // 8-bit grey is inverted.
    fmtest::Loaded g;
    // In this mode the body is plain samples: read as runs, the leading 0 would have turned 100
    // into the first pixel. The middle one becomes 255 - 100 = 155, or 0x9B.
    ASSERT_EQ(kImageOk, loadAs(&g, "crg", calamus(3, 1, 8, {0, 100, 255})));
    const oracle::Image grey = fmtest::rgbOf(g.bm);
    EXPECT_EQ(0xFFFFFFu, rgbAt(grey, 0, 0));
    EXPECT_EQ(0x9B9B9Bu, rgbAt(grey, 1, 0));
    EXPECT_EQ(0u, rgbAt(grey, 2, 0));
    // Depths other than 1 and 8 are not read as bytes of pixels.
    fmtest::Loaded four;
    EXPECT_NE(kImageOk, loadAs(&four, "crg", calamus(3, 1, 4, {0, 1, 2})));
    EXPECT_EQ(nullptr, four.bm.pixels);
    // A row of 16000 pixels needs 2000 bytes, far more than these eight coded bytes give. That is
    // turned down at recognition, while the cut run below fails later, during reading.
    EXPECT_EQ(kImageNotRecognised, resultOf("crg", calamus(16000, 1, 1, runs)));
    fmtest::Loaded cut;
    // The final copy still announces three bytes but finds one.
    EXPECT_EQ(kImageReadError, loadAs(&cut, "crg", calamus(16, 3, 1, Bytes(runs.begin(), runs.end() - 2))));
    expectDamagedEndWithAResult("crg", calamus(16, 3, 1, runs), 47);
}

TEST_F(Rasters, GreyScannerPicturesBySizeAndCompanion) {
    // Image Speeder: the file size must match the raw geometry.
    Bytes ish(512, 0);
    // Height is at offset 20 and width at 24. The size used below is 512 + 768 * 576 = 442880
    // bytes.
    homet::putBe16(ish, 20, 576);
    homet::putBe16(ish, 24, 768);
    ish.resize(442880, 0x40);
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "ish", ish));
    EXPECT_EQ(768, l.bm.width);
    EXPECT_EQ(576, l.bm.height);
    Bytes small(512, 0);
    homet::putBe16(small, 20, 10);
    homet::putBe16(small, 24, 20);
    // 512 + 20 * 10 = 712, so the header and the length agree. The file is still refused until the
    // caller supplies the same geometry through loadRaw.
    small.resize(712, 7);
    EXPECT_EQ(kImageNotRecognised, resultOf("ish", small));
    fmtest::Loaded matched;
    ASSERT_EQ(kImageOk, loadRaw(&matched, "ish", small, 20, 10));
    EXPECT_EQ(20, matched.bm.width);
    // A header larger than the file's pixels: the rows run out.
    homet::putBe16(small, 20, 11);
    // The raw geometry of 20 x 10 still matches the length, so the file is recognised. The header
    // now asks for 11 rows, 220 bytes, where 200 are left.
    fmtest::Loaded cut;
    EXPECT_EQ(kImageReadError, loadRaw(&cut, "ish", small, 20, 10));

    // AIM: 65536 bytes alone are 256 x 256; a companion only counts when it fits.
    Bytes companion(26, 0);
    // The companion gives 300 x 200, which is 60000 pixels at one byte each. It shares the base
    // name "scan" with the picture and has to be written before the loads below.
    homet::putBe16(companion, 4, 0x4141);
    homet::putBe16(companion, 22, 300);
    homet::putBe16(companion, 24, 200);
    file("scan.hd", companion);
    const struct {
        size_t size;
        int32_t width, height;
    } cases[] = {{65536, 256, 256}, {60000, 300, 200}};
    // Both sizes are saved under the same name beside the same companion. At 65536 bytes the
    // companion's 300 x 200 does not fit and the square size is used; at 60000 it does fit.
    for (const auto& c : cases) {
        fmtest::Loaded a;
        fmtest::load(&a, file("scan.ima", Bytes(c.size, 9)), 0, 0, c64t::rowIndex("aim"));
        ASSERT_EQ(kImageOk, a.result) << c.size;
        EXPECT_EQ(c.width, a.bm.width);
        EXPECT_EQ(c.height, a.bm.height);
    }
    fmtest::Loaded none;
    // The length is the same as in the accepted case, but no companion carries the name "other",
    // so nothing tells the width.
    fmtest::load(&none, file("other.ima", Bytes(60000, 9)), 0, 0, c64t::rowIndex("aim"));
    EXPECT_EQ(kImageNotRecognised, none.result);
}

TEST_F(Rasters, AlphaMicrosystemsPalettesAndPackedRows) {
    auto header = [](int32_t w, int32_t h, int bits, int palette, int packed) {
        Bytes out;
        // Ten little-endian words make 20 bytes, and zeros fill the header up to 80.
        for (uint32_t v : {0xFFFFu, 0x0100u, 100u, 0u, 3u, uint32_t(w), uint32_t(h), uint32_t(bits), uint32_t(palette),
                           uint32_t(packed)})
            appendLe16(out, v);
        out.resize(80, 0);
        return out;
    };
    // 300 palette entries: the first 256 are kept and the rows still follow.
    Bytes big = header(5, 2, 8, 1, 0);
    // The palette is introduced by its entry count minus one: 299 for 300 entries.
    appendLe16(big, 299);
    for (int i = 0; i < 300; ++i) big.insert(big.end(), {uint8_t(i), uint8_t(i * 3), 7});
    // Rows are 5 bytes without padding. If the reader stopped after 256 entries, the remaining 44
    // * 3 = 132 palette bytes would be taken for pixels.
    big.insert(big.end(), {0, 1, 2, 3, 255, 5, 6, 7, 8, 9});
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "abmp", big));
    EXPECT_STREQ("Alpha Microsystems BMP", l.info.formatText);
    const oracle::Image im = fmtest::rgbOf(l.bm);
    EXPECT_EQ(0x030907u, rgbAt(im, 3, 0));
    EXPECT_EQ(0xFFFD07u, rgbAt(im, 4, 0));  // entry 255: 255, 765 & 255, 7
    EXPECT_EQ(0x091B07u, rgbAt(im, 4, 1));
    // 4-bit rows, PackBits coded after a length word.
    Bytes packed = header(6, 2, 4, 0, 1);
    // PackBits 0xFE repeats the next byte three times, so row 0 is 12 12 12, the pixels 1 2 1 2 1
    // 2. 0x02 copies three bytes, so row 1 is 34 56 78, the pixels 3 to 8.
    packed.insert(packed.end(), {3, 0, 0xFE, 0x12, 4, 0, 0x02, 0x34, 0x56, 0x78});
    fmtest::Loaded p;
    ASSERT_EQ(kImageOk, loadAs(&p, "abmp", packed));
    EXPECT_EQ(6, p.bm.width);
    const c64t::Picture pic = c64t::pictureOf(p.bm);
    // Without a palette the levels stand as they are.
    EXPECT_EQ(0x010101u, pic.at(0, 0));
    EXPECT_EQ(0x020202u, pic.at(1, 0));
    EXPECT_EQ(0x030303u, pic.at(0, 1));
    EXPECT_EQ(0x080808u, pic.at(5, 1));
    Bytes wrong = big;
    wrong[4] = 99;
    EXPECT_EQ(kImageNotRecognised, resultOf("abmp", wrong));
    // Depths whose rows are not whole pixels are refused, plain or packed.
    for (int bits : {3, 9, 13, 20})
        for (int packedRows : {0, 1}) {
            Bytes odd = header(17, 3, bits, 0, packedRows);
            // 400 bytes are more than the largest case needs: 17 pixels of 20 bits take 43 bytes a
            // row, 129 for three rows. The refusal is therefore about the depth and not about
            // missing data.
            odd.insert(odd.end(), 400, 0x5A);
            EXPECT_EQ(kImageNotRecognised, resultOf("abmp", odd)) << bits << " " << packedRows;
        }
    expectDamagedEndWithAResult("abmp", big, 41);
}

TEST_F(Rasters, PunkTextAndDeflatedForms) {
    // The header gives 3 x 2 pixels and is followed by one decimal number per channel. The second
    // pixel, 300 -4 7, is out of range in both directions and tests both ends of the clamp.
    const std::string plain = "Punk 1 3 2 0 0 0\n10 20 30 300 -4 7 1 2 3\n4 5 6 7 8 9 255 254 253\n";
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "ppp", Bytes(plain.begin(), plain.end())));
    EXPECT_STREQ("Punk Productions Picture(Ascii)", l.info.formatText);
    oracle::Image im = fmtest::rgbOf(l.bm);
    EXPECT_EQ(0x0A141Eu, rgbAt(im, 0, 0));
    EXPECT_EQ(0xFF0007u, rgbAt(im, 1, 0));  // out-of-range values clamp
    EXPECT_EQ(0xFFFEFDu, rgbAt(im, 2, 1));

    // Runs with noise 10: every sample lies in value .. value + 9.
    const std::string runs = "Punk 1 4 2 1 10 0\n5 100 50 0 3 250 250 250\n";
    fmtest::Loaded r;
    ASSERT_EQ(kImageOk, loadAs(&r, "ppp", Bytes(runs.begin(), runs.end())));
    im = fmtest::rgbOf(r.bm);
    // The first run covers five pixels of a picture four wide, so it goes on into the first pixel
    // of row 1. The noise is random, so the check is for a range instead of a value.
    for (int i = 0; i < 5; ++i) {
        EXPECT_GE(im.data[size_t(i) * 3], 100);
        EXPECT_LE(im.data[size_t(i) * 3], 109);
        EXPECT_LE(im.data[size_t(i) * 3 + 2], 9);
    }
    EXPECT_EQ(0xFAFAFAu, rgbAt(im, 1, 1));  // 250 is not below 255 - 10: no noise
    // The five characters removed are the last " 250" and its newline, so the second run lacks its
    // blue value.
    Bytes shortRuns(runs.begin(), runs.end() - 5);
    fmtest::Loaded cut;
    EXPECT_EQ(kImageReadError, loadAs(&cut, "ppp", shortRuns));

    // Binary: width 5 gives rows of 16 bytes, blue green red, bottom row first.
    Bytes rows;
    // Five pixels take 15 bytes and the 0xEE pads the row to 16. Red is 10 * x + y: pixel (4, 1)
    // has red 41, green 1 and blue 4, which is the 0x290104 expected below.
    for (int y = 1; y >= 0; --y) {
        for (int x = 0; x < 5; ++x) rows.insert(rows.end(), {uint8_t(x), uint8_t(y), uint8_t(10 * x + y)});
        rows.push_back(0xEE);
    }
    const Bytes z = zlibStored(rows);
    Bytes bin{'P', 'P', 2};
    appendLe16(bin, 5);
    appendLe16(bin, 2);
    bin.insert(bin.end(), 4, 0);
    // The length of the deflated data stands right before the data, so the stream has to be built
    // before this header can be finished.
    appendLe32(bin, uint32_t(z.size()));
    bin.insert(bin.end(), z.begin(), z.end());
    fmtest::Loaded b;
    ASSERT_EQ(kImageOk, loadAs(&b, "ppp", bin));
    EXPECT_STREQ("Punk Productions Picture(Binary)", b.info.formatText);
    im = fmtest::rgbOf(b.bm);
    EXPECT_EQ(0x290104u, rgbAt(im, 4, 1));
    EXPECT_EQ(0x1E0003u, rgbAt(im, 3, 0));
    expectDamagedEndWithAResult("ppp", bin, 43);

    // Rows of more than 2 GB cannot be inflated in one piece: refused before
    // anything is allocated, even where the file is large enough to claim them.
    Bytes huge{'P', 'P', 2};
    appendLe16(huge, 65535);
    // A row of 65535 * 3 bytes is padded to 196608; 11000 of them make 2162688000 bytes, just
    // above the 2147483647 that a signed 32-bit count can hold.
    appendLe16(huge, 11000);
    huge.resize(600000, 0);
    fmtest::Loaded h;
    EXPECT_EQ(kImageNotRecognised, loadAs(&h, "ppp", huge));
}

// ---- PC-era pictures

TEST_F(Rasters, MagUnitsCopyFromTheLeftAndAbove) {
    Bytes file{'M', 'A', 'K', 'I', '0', '2', ' ', ' '};
    file.insert(file.end(), 4 + 19, 'x');
    file.insert(file.end(), {'h', 'i', 0x1A});
    // The offsets in the header count from here, the byte after the 0x1A that ends the comment,
    // and not from the start of the file.
    const uint32_t base = uint32_t(file.size());
    Bytes h(32, 0);
    h[8] = 10;  // x2; x1 = 5 below
    h[4] = 5;
    h[10] = 2;  // y2
    // Writes a little-endian value into the header through a reference, so the header must already
    // have its 32 bytes.
    auto put32 = [&h](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) h[at + size_t(i)] = uint8_t(v >> (8 * i)); };
    put32(12, 80);
    put32(16, 84);
    put32(20, 2);
    put32(24, 86);
    put32(28, 8);
    file.insert(file.end(), h.begin(), h.end());
    // The 48 palette bytes follow the 32-byte header, which puts the first flags at offset 80.
    // Entry 1 is 0x10, 0x21, 0x30 and shows as red 0x21, green 0x10, blue 0x30.
    for (int i = 0; i < 16; ++i) file.insert(file.end(), {uint8_t(0x10 * i), uint8_t(0x20 + i), 0x30});
    // The first flag byte, 0x30, has one bit for each of two flag bytes a row: 00 for row 0, 11
    // for row 1, 00 for row 2. Row 0 thus takes its pixels from the data. Row 1 brings in 0x44
    // 0x41: three units of four pixels from above and one from the left. A clear bit keeps the
    // previous flags, so row 2 does the same.
    file.insert(file.end(), {0x30, 0, 0, 0, 0x44, 0x41, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF});
    ASSERT_EQ(base + 94, file.size());
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "mag", file));
    EXPECT_STREQ("MAGIchan graphics", l.info.formatText);
    // The picture is 16 wide although x runs from 5 to 10, because the range is widened to
    // multiples of eight. In the rows below the first, the last unit repeats the one on its left,
    // so pixel 12 has the value 8.
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 16, 3, [](int32_t x, int32_t y) {
        return uint32_t(y > 0 && x >= 12 ? x - 4 : x);
    }));
    // Palette entries are green, red, blue.
    EXPECT_EQ(0x211030u, rgbAt(fmtest::rgbOf(l.bm), 1, 0));
    Bytes backwards = file;
    backwards[base + 4] = 16;  // x1 beyond x2: no width
    backwards[base + 8] = 0;
    EXPECT_EQ(kImageNotRecognised, resultOf("mag", backwards));
    // The pixel data is declared as 8 bytes at offset 86, which now runs past the end, so the file
    // is refused before decoding.
    Bytes shortFile(file.begin(), file.end() - 3);
    EXPECT_EQ(kImageNotRecognised, resultOf("mag", shortFile));
    expectDamagedEndWithAResult("mag", file, 51);
}

Bytes lssFile(int32_t w, int32_t h, const Bytes& rows) {
    Bytes out;
    appendLe32(out, 0x1413F33D);
    appendLe16(out, uint32_t(w));
    appendLe16(out, uint32_t(h));
    // The palette channels have six bits, and these values stay within 0..63. With the 8-byte
    // header the rows begin at offset 56.
    for (int i = 0; i < 16; ++i) out.insert(out.end(), {uint8_t(i * 4), uint8_t(63 - i), uint8_t(i)});
    return c64t::cat(out, rows);
}

TEST_F(Rasters, Lss16NibbleRuns) {
    // Row 0: 1, 1 2 (run of 2 more), 2, 2 0 0 1 (run of 32), 3, 3 3 (run of 3).
    // Row 1: 0 0 8 1: a run of 16 + 8 + 16 = 40 of colour 0.
    fmtest::Loaded l;
    // The low nibble of a byte comes first. A nibble equal to the current colour starts a run, and
    // each row starts with colour 0, so the leading 0 of row 1 is a run at once. Row 0 is 3 + 33 +
    // 4 = 40 pixels in 11 nibbles; the zero after them fills the byte.
    ASSERT_EQ(kImageOk, loadAs(&l, "lss", lssFile(40, 2, {0x11, 0x22, 0x02, 0x10, 0x33, 0x03, 0x00, 0x18})));
    EXPECT_STREQ("LSS16", l.info.formatText);
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 40, 2, [](int32_t x, int32_t y) {
        return uint32_t(y ? 0 : x < 3 ? 1 : x < 36 ? 2 : 3);
    }));
    fmtest::Loaded cut;
    EXPECT_EQ(kImageReadError, loadAs(&cut, "lss", lssFile(40, 2, {0x11, 0x22})));
    expectDamagedEndWithAResult("lss", lssFile(40, 2, {0x11, 0x22, 0x02, 0x10, 0x33, 0x03, 0x00, 0x18}), 53);

    // The hand-made checks above have already run by now; without the tools only the comparison is
    // skipped.
    if (!fmtest::haveTools({"ppmtolss16", "lss16toppm"})) GTEST_SKIP() << "syslinux-utils missing";
    const std::string made = path("made.lss"), decoded = path("made.ppm");
    ASSERT_TRUE(oracle::run({"ppmtolss16"}, made, false, file("in.ppm", fmtest::syntheticPpm(97, 31, 12, 5))));
    ASSERT_TRUE(oracle::run({"lss16toppm"}, decoded, false, made));
    oracle::Image tool;
    ASSERT_TRUE(readScaledPnm(fmtest::readFile(decoded), &tool));
    fmtest::Loaded ours;
    ASSERT_EQ(kImageOk, loadAs(&ours, "lss", fmtest::readFile(made)));
    EXPECT_TRUE(fmtest::nearRgb(tool, fmtest::rgbOf(ours.bm), 3));
}

TEST_F(Rasters, AwardLogosInBothForms) {
    // Older form: 2 x 1 cells; cell 0 attribute 0x0E (yellow), cell 1 0x1C
    // (its low nibble, 12, is light red).
    Bytes old{2, 1, 0x0E, 0x1C};
    for (int cell = 0; cell < 2; ++cell)
        for (int r = 0; r < 14; ++r) old.push_back(r % 2 ? 0xF0 : 0x0F);
    // A cell takes one attribute and 14 row bytes, 15 in all. With two cells and the 72 further
    // bytes the file is 102 bytes long, the length the reader accepts; the 60-byte cut below is
    // refused.
    old.resize(15 * 2 + 72, 0);
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "epa", old));
    EXPECT_STREQ("Award Bios Logo", l.info.formatText);
    const oracle::Image im = fmtest::rgbOf(l.bm);
    ASSERT_EQ(16, im.width);
    ASSERT_EQ(14, im.height);
    // Row 0 of a cell is 0x0F, so pixels 0 to 3 are background and 4 to 7 take the attribute's
    // colour. Row 1 is 0xF0, the other way round.
    EXPECT_EQ(0u, rgbAt(im, 0, 0));
    EXPECT_EQ(0xFFFF55u, rgbAt(im, 4, 0));
    EXPECT_EQ(0xFFFF55u, rgbAt(im, 0, 1));
    EXPECT_EQ(0xFF5555u, rgbAt(im, 12, 0));
    EXPECT_EQ(kImageNotRecognised, resultOf("epa", Bytes(old.begin(), old.begin() + 60)));

    // "AWBM": 4 planes a row; without the "RGB " block a grey picture.
    Bytes awbm{'A', 'W', 'B', 'M'};
    appendLe16(awbm, 8);
    appendLe16(awbm, 2);
    // Each row is four plane bytes. In row 1 planes 0 and 2 have their last bit set, so pixel 7
    // has the value 1 + 4 = 5, which as grey is 5 * 17 = 0x55.
    awbm.insert(awbm.end(), {0x80, 0x80, 0x80, 0x80, 0x01, 0x00, 0x01, 0x00});
    fmtest::Loaded g;
    ASSERT_EQ(kImageOk, loadAs(&g, "epa", awbm));
    const oracle::Image grey = fmtest::rgbOf(g.bm);
    EXPECT_EQ(0xFFFFFFu, rgbAt(grey, 0, 0));
    EXPECT_EQ(0u, rgbAt(grey, 1, 0));
    EXPECT_EQ(0x555555u, rgbAt(grey, 7, 1));  // level 5 of 15
    Bytes coloured = awbm;
    coloured.insert(coloured.end(), {'R', 'G', 'B', ' '});
    for (int i = 0; i < 16; ++i) coloured.insert(coloured.end(), {uint8_t(i), 0, 63});
    fmtest::Loaded c;
    ASSERT_EQ(kImageOk, loadAs(&c, "epa", coloured));
    // Pixel 1 of row 0 has the value 0, whose entry is 0, 0, 63. Red comes from the last byte of
    // the entry, and 63 is stretched to 255. The mask leaves the low channel out of the check.
    EXPECT_EQ(0xFF0000u, rgbAt(fmtest::rgbOf(c.bm), 1, 0) & 0xFFFF00u);
}

TEST_F(Rasters, RipTermAndSlowScanFrames) {
    Bytes rip;
    // Both sizes are stored minus one, so 9 and 1 mean 10 x 2 pixels. The ten pixels take two
    // bytes in each plane.
    appendLe16(rip, 9);
    appendLe16(rip, 1);
    // Two rows of 4 planes of 2 bytes: pixel 0 of row 0 is 0b1001 (9).
    rip.insert(rip.end(), {0x80, 0, 0, 0, 0, 0, 0x80, 0, 0xFF, 0xC0, 0xFF, 0xC0, 0xFF, 0xC0, 0xFF, 0xC0});
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "ript", rip));
    EXPECT_STREQ("RIPTerm Image", l.info.formatText);
    const oracle::Image im = fmtest::rgbOf(l.bm);
    EXPECT_EQ(0x5555FFu, rgbAt(im, 0, 0));
    EXPECT_EQ(0u, rgbAt(im, 1, 0));
    EXPECT_EQ(0xFFFFFFu, rgbAt(im, 9, 1));

    // 184320 is 256 * 240 * 3. There is no header, so one byte less is enough for the file to be
    // refused below.
    Bytes frame(184320, 0);
    frame[0] = 63;
    frame[1] = 21;
    frame[2] = 64;   // above the 6-bit range
    frame[3] = 200;
    fmtest::Loaded s;
    ASSERT_EQ(kImageOk, loadAs(&s, "hrz", frame));
    const oracle::Image ss = fmtest::rgbOf(s.bm);
    EXPECT_EQ(0xFF55FFu, rgbAt(ss, 0, 0));
    EXPECT_EQ(255, ss.data[3]);
    EXPECT_EQ(kImageNotRecognised, resultOf("hrz", Bytes(frame.begin(), frame.end() - 1)));

    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick missing";
    // The values stay in the 6-bit range, which keeps the clamping tested above out of this
    // comparison. i / 768 is the row number, so the rows differ.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t((i * 7 + i / 768) % 64);
    oracle::Image want;
    ASSERT_TRUE(magickDecode("HRZ", frame, &want));
    fmtest::Loaded ours;
    ASSERT_EQ(kImageOk, loadAs(&ours, "hrz", frame));
    // ImageMagick scales by 4, we by 255 / 63.
    EXPECT_TRUE(fmtest::nearRgb(want, fmtest::rgbOf(ours.bm), 3));
}

// ---- Group 4 documents

class Group4 : public Rasters {
protected:
    // A Group 4 payload from ImageMagick, least significant bit first, and the page it codes.
    bool payload(Bytes* g4, oracle::Image* page) {
        // False also stands for a failed conversion, so the calling test is skipped in that case
        // too.
        if (!fmtest::haveTools({"convert"})) return false;
        const std::string head = "P4\n123 45\n";
        Bytes pbm(head.begin(), head.end());
        // Rows are built 128 pixels wide with the last five clear. That is 16 bytes, the same as
        // the 123 pixels named in the PBM header need.
        const Bytes bits = homet::planarRows(128, 45, 1, false, [](int32_t x, int32_t y) {
            return uint32_t(x < 123 && (x / 9 + y / 5) % 2 == 0);
        });
        for (int32_t y = 0; y < 45; ++y) pbm.insert(pbm.end(), bits.begin() + y * 16, bits.begin() + y * 16 + 16);
        const std::string out = path("page.g4");
        if (!fmtest::makeWith({"convert", file("page.pbm", pbm), "group4:"}, out, false)) return false;
        *g4 = fmtest::readFile(out);
        // Reverses the bits of each byte, 0x01 becoming 0x80, to get the bit order that the page
        // formats below store.
        for (uint8_t& b : *g4) {
            uint8_t r = 0;
            for (int k = 0; k < 8; ++k) r = uint8_t(r | ((b >> k & 1) << (7 - k)));
            b = r;
        }
        // The reference page comes from the bitmap and not from the fax data, so it does not
        // depend on a second Group 4 decoder.
        return fmtest::toolRgb({"convert", file("page2.pbm", pbm), "-depth", "8", "ppm:-"}, page);
    }
};

// A FileMagic page: its fields around the ".KFh" mark, then its data.
Bytes fileMagicPage(uint32_t at, const Bytes& g4, uint32_t link) {
    // The mark lies at offset 9 and the two 32-bit fields at 97 and 101, so the data starts at
    // 105. The first field is the data's position in the whole file, which is why the caller
    // passes the page's own position. The second is the distance from the data to the next page; a
    // link of 0 means "use the data's length".
    Bytes p(3, 0);
    appendLe16(p, 123);
    appendLe16(p, 45);
    p.insert(p.end(), 2, 0);
    p.insert(p.end(), {'.', 'K', 'F', 'h'});
    p.insert(p.end(), 84, 0);
    appendLe32(p, at + 105);
    appendLe32(p, link ? link : uint32_t(g4.size()));
    return c64t::cat(p, g4);
}

TEST_F(Group4, FileMagicPagesAndDiscorpDecodeTheirFaxData) {
    Bytes g4;
    oracle::Image want;
    if (!payload(&g4, &want)) GTEST_SKIP() << "ImageMagick missing";
    Bytes fm{'W', 'T', 'I', 0, 0, 0, 2, 0};
    fm.resize(128, 0);
    fm = c64t::cat(fm, fileMagicPage(128, g4, 0));
    // The argument is the size before this page is added, which is where the page will start.
    fm = c64t::cat(fm, fileMagicPage(uint32_t(fm.size()), g4, 0));
    for (int page = 0; page < 2; ++page) {
        fmtest::Loaded l;
        fmtest::load(&l, file("doc.mag", fm), page, 0, c64t::rowIndex("fmag"));
        ASSERT_EQ(kImageOk, l.result) << page;
        EXPECT_STREQ("FileMagic", l.info.formatText);
        EXPECT_EQ(2, l.info.imageCount);
        EXPECT_TRUE(fmtest::sameRgb(want, fmtest::rgbOf(l.bm)));
    }
    // A link back to the first page would walk forever.
    Bytes loop = fm;
    // The link field of the first page: 128 + 101 = 229.
    const size_t firstLink = 128 + 3 + 6 + 4 + 84 + 4;
    // The four bytes make 0xFFFFFF97, which is -105 as a signed number. Counted from the data at
    // 128 + 105 it leads back to 128. Page 1 is asked for below because reaching it requires
    // following this link.
    loop[firstLink] = uint8_t(0x100 - 105);
    loop[firstLink + 1] = 0xFF;
    loop[firstLink + 2] = 0xFF;
    loop[firstLink + 3] = 0xFF;
    fmtest::Loaded l;
    fmtest::load(&l, file("loop.mag", loop), 1, 0, c64t::rowIndex("fmag"));
    EXPECT_NE(kImageOk, l.result);
    Bytes blank = fm;
    blank[3] = ' ';
    EXPECT_EQ(kImageNotRecognised, resultOf("fmag", blank));

    // Sizes sit at offsets 12 and 14 and the fax data at 16. The file holds no resolution, so the
    // 300 dpi checked below is supplied by the reader.
    Bytes cmp;
    appendLe16(cmp, 16);
    cmp.insert(cmp.end(), 10, 0);
    appendLe16(cmp, 123);
    appendLe16(cmp, 45);
    cmp = c64t::cat(cmp, g4);
    fmtest::Loaded d;
    ASSERT_EQ(kImageOk, loadAs(&d, "dcmp", cmp));
    EXPECT_STREQ("Discorp CMP Image", d.info.formatText);
    EXPECT_EQ(300, d.bm.xDpi);
    EXPECT_TRUE(fmtest::sameRgb(want, fmtest::rgbOf(d.bm)));
    expectDamagedEndWithAResult("dcmp", cmp, 61);
}

// ---- Amiga icons

// Text coding of values of `bits` bits: 7-bit groups, zero groups as runs.
Bytes iconText(const std::vector<uint32_t>& values, int bits) {
    // Values are joined into one bit stream, highest bit first, without regard to group borders;
    // zeros fill the last group. Three 8-bit values are 24 bits and need four groups.
    std::vector<int> stream;
    for (uint32_t v : values)
        for (int k = bits - 1; k >= 0; --k) stream.push_back(int(v >> k & 1));
    while (stream.size() % 7) stream.push_back(0);
    Bytes out;
    for (size_t i = 0; i < stream.size(); i += 7) {
        int g = 0;
        for (int k = 0; k < 7; ++k) g = g << 1 | stream[i + size_t(k)];
        // A zero group is written as 0xD1, a run of one. The usual offset would give 0x20, which
        // the decoder takes for a run of 80 zeros. The other groups, 1 to 127, become 33 to 159,
        // so no zero byte can end the string early.
        out.push_back(g == 0 ? 0xD1 : g <= 127 ? uint8_t(g + 32) : 0);
    }
    return out;
}

struct IconPicture {
    // The palette holds one number per channel, three for each colour; the pixels run row by row.
    // The colour count is kept apart from them because it sets the number of bits a pixel takes.
    int32_t width, height, colours;
    std::vector<uint32_t> palette, pixels;
};

Bytes iconString(const std::string& text) {
    Bytes s;
    // The stored length counts the closing zero byte as well.
    homet::appendBe32(s, uint32_t(text.size() + 1));
    s.insert(s.end(), text.begin(), text.end());
    s.push_back(0);
    return s;
}

std::vector<Bytes> codedStrings(char digit, const IconPicture& p) {
    // Finds the fewest bits that hold the highest colour number, at least one: 3 colours need 2
    // bits, 6 need 3 and 300 need 9.
    int bits = 1;
    while ((p.colours - 1) >> bits) ++bits;
    // Sizes and counts are moved up by 33 to become text. The colour count is split into multiples
    // of 64 and a rest: 300 is 4 and 44, written as 37 and 77.
    std::string head = {'I', 'M', digit, '=', 'x', char(p.width + 33), char(p.height + 33), char((p.colours >> 6) + 33),
                        char((p.colours & 63) + 33)};
    const Bytes pal = iconText(p.palette, 8), px = iconText(p.pixels, bits);
    return {iconString(head + std::string(pal.begin(), pal.end())),
            iconString(std::string("IM") + digit + "=" + std::string(px.begin(), px.end()))};
}

// The icon file: header, planar images, then the text section.
Bytes iconFile(const std::vector<Bytes>& planar, const std::vector<Bytes>& strings) {
    Bytes out(78, 0);
    homet::putBe16(out, 0, 0xE310);
    homet::putBe16(out, 2, 1);
    // Bytes 25 and 29 being nonzero announce the first and the second planar image, so they must
    // agree with the number of records appended.
    out[25] = 1;
    if (planar.size() > 1) out[29] = 1;
    for (const Bytes& p : planar) out = c64t::cat(out, p);
    // This word and the six zeros make the ten bytes between the planar images and the first
    // string, which the cut offsets in the icon test count on.
    homet::appendBe32(out, uint32_t(4 * (strings.size() + 2)));
    out.insert(out.end(), 6, 0);
    for (const Bytes& s : strings) out = c64t::cat(out, s);
    return out;
}

// A planar image record and its picked planes of a model.
Bytes planarImage(int32_t w, int32_t h, int depth, uint8_t pick, uint8_t onOff, uint32_t (*index)(int32_t, int32_t)) {
    // The record is 20 bytes: five big-endian words, then ten bytes that include the two plane
    // masks. A plane missing from pick is not stored; its bit in onOff gives the value for the
    // whole plane.
    Bytes out;
    for (uint32_t v : {0u, 0u, uint32_t(w), uint32_t(h), uint32_t(depth)}) homet::appendBe16(out, uint16_t(v));
    out.insert(out.end(), {0, 0, 0, 1, pick, onOff, 0, 0, 0, 0});
    const Bytes rows = homet::planarRows(w, h, depth, false, index);
    const size_t planeRow = size_t((w + 15) / 16 * 2);
    for (int k = 0; k < depth; ++k)
        if (pick >> k & 1)
            for (int32_t y = 0; y < h; ++y) {
                // planarRows puts the planes of one row side by side, while the record wants each
                // plane complete. For width 21 and depth 2 a plane row is 4 bytes, so row 1 of
                // plane 1 is found at 8 + 4 = 12.
                const auto at = rows.begin() + long(size_t(y) * planeRow * size_t(depth) + size_t(k) * planeRow);
                out.insert(out.end(), at, at + long(planeRow));
            }
    return out;
}

uint32_t iconModel(int32_t x, int32_t y) { return uint32_t((x / 3 + y) % 4); }
uint32_t iconModel2(int32_t x, int32_t y) { return uint32_t((x + y / 2) % 4); }

TEST_F(Rasters, AmigaIconTextCoding) {
    const uint8_t text[] = {0x20, 0xD1, 0xFF, 0x21, 0xA0, 0x7F, 0};
    uint32_t out[200] = {};
    size_t at = 0;
    // The sum follows the text: 0x20 gives 80 zeros, 0xD1 one and 0xFF 47, so index 127 is the
    // last zero. The other three bytes give one value each: 1, 79 and 95.
    EXPECT_EQ(80u + 1 + 47 + 3, amigaIconDecodeText(text, sizeof text, &at, out, 200, 7));
    EXPECT_EQ(0u, out[127]);
    EXPECT_EQ(1u, out[128]);
    EXPECT_EQ(79u, out[129]);
    EXPECT_EQ(0x7Fu - 32, out[130]);
    EXPECT_EQ(6u, at);  // stopped at the 0 byte
}

TEST_F(Rasters, AmigaIconPlanarAndCodedPages) {
    const Bytes normal = planarImage(21, 7, 2, 3, 0, iconModel);
    const Bytes selected = planarImage(21, 7, 2, 1, 2, iconModel2);  // plane 1 all ones
    const Bytes planarOnly = iconFile({normal, selected}, {iconString("TOOL=1")});
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        fmtest::Loaded l;
        fmtest::load(&l, file("p.info", planarOnly), page, 0, c64t::rowIndex("info"));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_STREQ("Amiga icon", l.info.formatText);
        EXPECT_EQ(2, l.info.imageCount);
        EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 21, 7, [page](int32_t x, int32_t y) {
            return page ? (iconModel2(x, y) & 1) | 2 : iconModel(x, y);
        }));
    }
    // Two images make pages 0 and 1, so page 2 does not exist.
    fmtest::Loaded beyond;
    fmtest::load(&beyond, file("p.info", planarOnly), 2, 0, c64t::rowIndex("info"));
    EXPECT_EQ(kImageNotRecognised, beyond.result);

    // Coded images replace the planar ones: 3 colours (2 bits), 6 colours (3 bits).
    IconPicture one{5, 3, 3, {255, 0, 0, 0, 255, 0, 0, 0, 255}, {}};
    // The values cycle through the three colours, and with a width of 5 each row starts at a
    // different one.
    for (int i = 0; i < 15; ++i) one.pixels.push_back(uint32_t(i % 3));
    IconPicture two{4, 2, 6, {}, {}};
    for (int i = 0; i < 18; ++i) two.palette.push_back(uint32_t(i * 14));
    for (int i = 0; i < 8; ++i) two.pixels.push_back(uint32_t(5 - i % 6));
    std::vector<Bytes> strings{iconString("TOOL=1")};
    for (const Bytes& s : codedStrings('1', one)) strings.push_back(s);
    for (const Bytes& s : codedStrings('2', two)) strings.push_back(s);
    const Bytes fixed = iconFile({normal}, strings);
    fmtest::Loaded c1, c2;
    fmtest::load(&c1, file("c.info", fixed), 0, 0, c64t::rowIndex("info"));
    ASSERT_EQ(kImageOk, c1.result);
    EXPECT_EQ(2, c1.info.imageCount);
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(c1.bm), 5, 3, [](int32_t x, int32_t y) { return uint32_t((y * 5 + x) % 3); }));
    EXPECT_EQ(0x0000FFu, rgbAt(fmtest::rgbOf(c1.bm), 2, 0));
    fmtest::load(&c2, file("c.info", fixed), 1, 0, c64t::rowIndex("info"));
    ASSERT_EQ(kImageOk, c2.result);
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(c2.bm), 4, 2, [](int32_t x, int32_t y) { return uint32_t(5 - (y * 4 + x) % 6); }));

    // More than 256 colours: the palette keeps 256 and nothing overflows.
    IconPicture many{3, 1, 300, std::vector<uint32_t>(900, 0x44), {1, 299, 2}};
    // The 300 colours need 9-bit pixels, and the pixel 299 points beyond the 256 entries kept. The
    // test asks for a successful load of the right width and leaves that pixel's colour open.
    const Bytes bigFixed = iconFile({normal}, codedStrings('1', many));
    fmtest::Loaded m;
    fmtest::load(&m, file("m.info", bigFixed), 0, 0, c64t::rowIndex("info"));
    ASSERT_EQ(kImageOk, m.result);
    EXPECT_EQ(3, m.bm.width);
    expectDamagedEndWithAResult("info", fixed, 71);

    // Cut files: past the mark they are truncated, in the header, the planes
    // or a coded image's text alike; the planar image never stands in for a
    // coded one whose text was cut.
    const std::vector<Bytes> one1 = codedStrings('1', one), two2 = codedStrings('2', two);
    // Where the first coded image's pixel string begins: header, planar record, the ten bytes
    // before the strings, the tool string and the palette string.
    const size_t im1Pixels = 78 + normal.size() + 10 + iconString("TOOL=1").size() + one1[0].size();
    struct Cut {
        const char* name;
        size_t at;
        ImageResult result;
        const char* message;
    };
    const Cut cuts[] = {
        {"inside the mark", 3, kImageNotRecognised, ""},
        {"inside the header", 40, kImageCorrupt, "Amiga icon : truncated"},
        {"inside the planes", 78 + 20 + 5, kImageCorrupt, "Amiga icon : truncated"},
        {"inside image 1's pixels", im1Pixels + one1[1].size() / 2, kImageCorrupt, "Amiga icon : truncated"},
        {"inside image 2's pixels", fixed.size() - two2[1].size() / 2, kImageCorrupt, "Amiga icon : truncated"},
    };
    for (const Cut& c : cuts) {
        fmtest::Loaded l;
        // Page 0 is requested each time, so even a cut in the second image's text makes the first
        // page fail.
        fmtest::load(&l, file("cut.info", Bytes(fixed.begin(), fixed.begin() + long(c.at))), 0, 0,
                     c64t::rowIndex("info"));
        EXPECT_EQ(c.result, l.result) << c.name;
        EXPECT_STREQ(c.message, l.info.message) << c.name;
    }
}

TEST_F(Rasters, AmigaPlanarRecordsClaimingMoreThanTheFileAreRefusedBeforeAllocating) {
    const struct {
        int depth;
        uint8_t pick;
        int want;
    } cases[] = {
        {8, 0xFF, 4},  // every plane picked: the planes are not in the file
        {1, 0x02, 2},  // no plane picked: all filled, far beyond what 20 bytes describe
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        Bytes record;
        for (uint32_t v : {0u, 0u, 65535u, 65535u, uint32_t(c.depth)}) homet::appendBe16(record, uint16_t(v));
        // Each claimed plane would take 8192 * 65535 bytes, over 500 MB, while the record and its
        // data are 84 bytes. In the second case pick names plane 1, which depth 1 does not have,
        // so plane 0 counts as not stored.
        record.insert(record.end(), {0, 0, 0, 1, c.pick, 0, 0, 0, 0, 0});
        record.insert(record.end(), 64, 0xAA);
        const std::string at = file("huge.rec", record);
        StreamSource src;
        streamSourceInit(&src, at.c_str());
        FileStream* s = streamOpen(&src, kStreamReadBinary);
        ASSERT_NE(nullptr, s);
        // Starts out zeroed, so the null check below shows that a refusal left no pixels behind
        // and the free is harmless. The checks inside do not stop the test, so the stream gets
        // closed.
        AmigaIconImage image{};
        EXPECT_EQ(c.want, amigaIconReadPlanar(s, &image));
        EXPECT_EQ(nullptr, image.pixels);
        streamClose(s);
        std::free(image.pixels);
    }
}

TEST_F(Rasters, AmigaPlanarIconsMatchInfotopam) {
    if (!fmtest::haveTools({"infotopam"})) GTEST_SKIP() << "netpbm infotopam missing";
    // Debian's infotopam takes the bits of each byte lowest first and the
    // planes in the other order, so every byte here reads the same both ways
    // and both planes are alike: the tool checks the records, the rows and
    // the colours of values 0 and 3.
    static const uint8_t kSymmetric[8] = {0x00, 0xFF, 0x81, 0x3C, 0x5A, 0x66, 0x18, 0xE7};
    const int32_t w = 32, h = 6;
    Bytes image;
    for (uint32_t v : {0u, 0u, uint32_t(w), uint32_t(h), 2u}) homet::appendBe16(image, uint16_t(v));
    image.insert(image.end(), {0, 0, 0, 1, 3, 0, 0, 0, 0, 0});
    // Both planes get the same bytes, so a pixel is 0 or 3. The rows take different stretches of
    // the table, which lets a wrong row order show.
    for (int k = 0; k < 2; ++k)
        for (int32_t y = 0; y < h; ++y)
            for (int b = 0; b < 4; ++b) image.push_back(kSymmetric[(y * 3 + b) % 8]);
    const Bytes icon = iconFile({image}, {});
    const std::string out = path("icon.pam");
    ASSERT_TRUE(oracle::run({"infotopam", "-numcolors", "4", "0", "#aaaaaa", "1", "#000000", "2", "#ffffff", "3",
                             "#556699", file("tool.info", icon)},
                            out));
    int tw = 0, th = 0;
    Bytes rgba;
    ASSERT_TRUE(fmtest::readPamRgba(out, &tw, &th, &rgba));
    fmtest::Loaded ours;
    ASSERT_EQ(kImageOk, loadAs(&ours, "info", icon));
    const oracle::Image im = fmtest::rgbOf(ours.bm);
    ASSERT_EQ(w, tw);
    ASSERT_EQ(h, th);
    // The tool writes four bytes a pixel; the fourth is left out of the comparison.
    for (int32_t i = 0; i < w * h; ++i)
        ASSERT_EQ(uint32_t(rgba[size_t(i) * 4]) << 16 | uint32_t(rgba[size_t(i) * 4 + 1]) << 8 | rgba[size_t(i) * 4 + 2],
                  rgbAt(im, i % w, i / w))
            << i % w << "," << i / w;
}

}  // namespace
