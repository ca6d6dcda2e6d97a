// Plain-row document and scanner rasters: Interleaf both ways with netpbm,
// Img Software Set files checked by imgtoppm, and hand-made Inshape,
// Enhance Simplex, Q0, Ricoh IS30, Datacopy and Optocat files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/lib/formats/document/document_fixtures.h"

using namespace doctest;

namespace {

// Bilevel rows with 1 for black, packed, and the grey the page shows.
Bytes blackOneRows(const Picture& p) { return packedRows(p, true); }
// The page is compared as grey levels, so an inked pixel becomes 0 and a blank one 255. This is
// the expected side for the bilevel cases, whichever way round the file itself stores its bits.
oracle::Image pictureImage(const Picture& p) {
    Bytes g;
    for (uint8_t ink : p.ink) g.push_back(ink ? 0 : 255);
    return greyImage(p.width, p.height, g);
}

// The numbers are big-endian and the header ends after the height at offsets 14 and 15, so the
// rows start at byte 16. Bytes 8 and 9 are a gap that nothing here sets.
Bytes inshape(int w, int h, int bits, const Bytes& rows) {
    Bytes b;
    putText(b, 0, "IS_IMAGE");
    putBe(b, 10, uint32_t(bits), 2);
    putBe(b, 12, uint32_t(w), 2);
    putBe(b, 14, uint32_t(h), 2);
    return joined(b, rows);
}

// The 812-byte header carries its own length at offset 4 and a palette of three separate 256-byte
// tables from offset 36: red, then green at 292, then blue at 548. The tables end at 804. They are
// written whatever the depth, but only the 8-bit case is expected to go through them.
Bytes simplex(int w, int h, int bits, const Bytes& rows) {
    Bytes b(812, 0);
    putText(b, 0, "TMS");
    putBe(b, 4, 812, 2);
    putBe(b, 6, uint32_t(w), 2);
    putBe(b, 8, uint32_t(h), 2);
    putBe(b, 10, uint32_t(bits), 2);
    for (int i = 0; i < 256; ++i) {
        b[36 + i] = uint8_t(255 - i);
        b[36 + 256 + i] = uint8_t(i);
        b[36 + 512 + i] = uint8_t(i / 2);
    }
    return joined(b, rows);
}

// The header is 18 bytes: a bit code at 2, then twelve decimal digits from offset 3. ricoh(8, 7,
// 1, ...) writes "400000800007", which is 400, 8 bytes a row and 7 rows. The width is stored only
// as bytes a row, so test pictures must fill their last byte: 8 bytes at one bit are 64 pixels,
// where a picture 61 wide would come back as 64.
Bytes ricoh(int rowBytes, int h, int bitsCode, const Bytes& rows) {
    char text[20];
    std::snprintf(text, sizeof text, "%03d%04d%05d", 400, rowBytes, h);
    Bytes b{1, 0, uint8_t(bitsCode)};
    putText(b, 3, text);
    b.resize(18, 0);
    // A file whose last header byte is 3 is expected to be refused, so this 2 is part of what
    // makes the header valid.
    b[17] = 2;
    return joined(b, rows);
}

// Little-endian fields in a 512-byte header. As with the Ricoh files, only the bytes a row are
// stored, so widths have to be multiples of 8. Byte 10 has to stay zero: the refusal test sets it
// and expects the file to be turned down.
Bytes datacopy(int rowBytes, int h, const Bytes& rows) {
    Bytes b(512, 0);
    putLe(b, 0, 0xFFFF, 2);
    putLe(b, 6, uint32_t(h), 2);
    putLe(b, 8, uint32_t(rowBytes), 2);
    putLe(b, 18, 200, 2);
    return joined(b, rows);
}

// The two letters at the start choose the byte order of the numbers that follow, and of 16-bit
// samples too. The header length is stored at offset 4 and is also where the rows begin, so a
// caller can move the pixels by passing another length. It must be at least 18 to hold the height
// at offsets 16 and 17.
Bytes optocat(bool bigEndian, int w, int h, int sampleBytes, const Bytes& rows, int headerBytes = 2048) {
    Bytes b(size_t(headerBytes), 0);
    auto put = [&](size_t at, uint32_t v) { bigEndian ? putBe(b, at, v, 2) : putLe(b, at, v, 2); };
    putText(b, 0, bigEndian ? "MM" : "II");
    put(4, uint32_t(headerBytes));
    put(10, uint32_t(sampleBytes));
    put(14, uint32_t(w));
    put(16, uint32_t(h));
    return joined(b, rows);
}

// The short name selects the reader and ends the test file's name; the other name only tells cases
// of one format apart in a failure message.
struct HandCase {
    const char* shortName;
    const char* name;
    Bytes data;
    oracle::Image want;
};

class PlainRasters : public fmtest::FormatFileTest {};

TEST_F(PlainRasters, HandMadeFilesGiveTheirPixels) {
    const Picture page = pattern(61, 7, 2);
    const Bytes grey = greyPicture(kRamp, 13, 5, 0);
    Bytes rgb;
    for (uint8_t v : greyPicture(kNoise, 13 * 3, 5, 4)) rgb.push_back(v);
    // The 8-bit Enhance Simplex picture through its palette.
    Bytes viaPalette;
    // This must follow the tables that simplex writes: index 100 becomes 155, 100, 50.
    for (uint8_t v : grey) viaPalette.insert(viaPalette.end(), {uint8_t(255 - v), v, uint8_t(v / 2)});
    // Two-bit Ricoh rows: four pixels a byte, 3 for black.
    Bytes twoBit{0x1B, 0xE4, 0x00, 0xFF};
    Bytes twoBitGrey;
    for (uint8_t b : twoBit)
        for (int s = 6; s >= 0; s -= 2) twoBitGrey.push_back(uint8_t(3 - ((b >> s) & 3)));  // 2-bit grey levels
    // 16-bit Optocat samples from 1000 to 1000 + 255 * 4, big-endian.
    Bytes deep, deepGrey;
    // The expected grey is (v - 1000) / 4, the sample stretched so that the smallest in the
    // picture gives 0 and the largest 255. Pixel 0 supplies the 1000, and the last pixel is forced
    // to k = 255, or 2020, because i * 37 % 256 does not reach 255 in 65 steps. Without it the
    // stretch would have another top end and the expected values would be off. Pixel 1 has k = 37
    // and is stored as 1148.
    for (int i = 0; i < 13 * 5; ++i) {
        const int k = i == 13 * 5 - 1 ? 255 : i * 37 % 256;
        const int v = 1000 + k * 4;
        putBe(deep, deep.size(), uint32_t(v), 2);
        deepGrey.push_back(uint8_t(k));
    }
    Bytes deepLe;
    // The same samples with the bytes of each pair swapped, so both byte orders share one expected
    // picture.
    for (size_t i = 0; i < deep.size(); i += 2) deepLe.insert(deepLe.end(), {deep[i + 1], deep[i]});

    // The last case has a header of 2100 bytes instead of 2048, which shows that the pixels are
    // looked for where the header length says and not at a fixed offset.
    const HandCase cases[] = {
        {"iim", "bilevel", inshape(61, 7, 1, blackOneRows(page)), pictureImage(page)},
        {"iim", "grey", inshape(13, 5, 8, grey), greyImage(13, 5, grey)},
        {"esm", "bilevel", simplex(61, 7, 1, blackOneRows(page)), pictureImage(page)},
        {"esm", "palette", simplex(13, 5, 8, grey), rgbImage(13, 5, viaPalette)},
        {"esm", "RGB", simplex(13, 5, 24, rgb), rgbImage(13, 5, rgb)},
        {"pig", "1 bit", ricoh(8, 7, 1, blackOneRows(pattern(64, 7, 2))), pictureImage(pattern(64, 7, 2))},
        {"pig", "2 bits", ricoh(2, 2, 2, twoBit), greyImage(8, 2, twoBitGrey)},
        {"dcpy", "", datacopy(8, 7, packedRows(pattern(64, 7, 5), false)), pictureImage(pattern(64, 7, 5))},
        {"abs", "8 bits", optocat(false, 13, 5, 1, grey), greyImage(13, 5, grey)},
        {"abs", "16 bits big-endian", optocat(true, 13, 5, 2, deep), greyImage(13, 5, deepGrey)},
        {"abs", "16 bits little-endian", optocat(false, 13, 5, 2, deepLe, 2100), greyImage(13, 5, deepGrey)},
    };
    for (const HandCase& c : cases) {
        SCOPED_TRACE(std::string(c.shortName) + " " + c.name);
        fmtest::Loaded l;
        load(&l, file(std::string("hand.") + c.shortName, c.data), 0, 0, formatIndexByName(c.shortName));
        // A failed ASSERT leaves the whole test, so the cases after it do not run; a difference in
        // the pixels is only recorded and the loop goes on.
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), c.want));
    }
}

// The .q0 file is nothing but 9 * 4 RGB triples, so the size can only come from the .fal file of
// the same stem. The pixel file stays the same through three loads while the companion is first
// good, then of another version, then gone.
TEST_F(PlainRasters, Q0TakesItsSizeFromTheCompanion) {
    Bytes rgb = greyPicture(kNoise, 3 * 9, 4, 8);
    const std::string main = file("pic.q0", rgb);
    const std::string fal = path("pic.fal");
    fmtest::writeFile(fal, Bytes{});
    {
        // The file has to be closed before the load, or the text could still sit in the stdio
        // buffer. The braces keep this f apart from the one declared further down.
        FILE* f = std::fopen(fal.c_str(), "w");
        std::fputs("F_ALL(V1.00)\n9 4 0 0\n", f);
        std::fclose(f);
    }
    fmtest::Loaded l;
    load(&l, main, 0, 0, formatIndexByName("q0"));
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), rgbImage(9, 4, rgb)));
    EXPECT_STREQ("Q0", l.info.formatText);

    // Opening with "w" empties the file first, so the version is the only thing that differs from
    // the companion accepted above.
    FILE* f = std::fopen(fal.c_str(), "w");
    std::fputs("F_ALL(V2.00)\n9 4 0 0\n", f);
    std::fclose(f);
    fmtest::Loaded other;
    load(&other, main, 0, 0, formatIndexByName("q0"));
    EXPECT_EQ(kImageNotRecognised, other.result);
    std::remove(fal.c_str());
    fmtest::Loaded missing;
    load(&missing, main, 0, 0, formatIndexByName("q0"));
    EXPECT_EQ(kImageNotRecognised, missing.result);
}

// ---- Img Software Set

Bytes scmi(int w, int h, int colours, const Bytes& map, const Bytes& pixels, bool withPd = true) {
    // The three fields of four characters make the 12 bytes announced by "AT00000012" below; 21, 6
    // and 256 give "  21   6 256". A number above 9999 would widen its field and break that
    // length.
    char at[16];
    std::snprintf(at, sizeof at, "%4d%4d%4d", w, h, colours);
    Bytes b;
    // An eight-byte signature, then the first record. A record starts with two letters and its
    // data length as eight decimal digits, ten bytes in total.
    putText(b, 0, "SCMI1000AT00000012");
    putText(b, b.size(), at);
    // An empty map writes no CM record at all, which is how the grey files are made. A map of 256
    // colours is announced as "CM00000768", counted in bytes and not in colours.
    if (!map.empty()) {
        char len[16];
        std::snprintf(len, sizeof len, "CM%08d", int(map.size()));
        putText(b, b.size(), len);
        b = joined(b, map);
    }
    // Stopping here leaves a file with valid records but no pixels, which the refusal test needs.
    if (!withPd) return b;
    char len[16];
    // The length is that of the pixels passed in, not w * h, so a shortened picture still has a
    // record that agrees with itself.
    std::snprintf(len, sizeof len, "PD%08d", int(pixels.size()));
    putText(b, b.size(), len);
    return joined(b, pixels);
}

TEST_F(PlainRasters, ImgSoftwareSetMatchesImgtoppm) {
    const int w = 21, h = 6;
    Bytes map;
    // The values wrap at 256, giving 3, 10, 17 for the first colour, so neighbouring entries and
    // the three channels differ and a wrong index or channel order shows.
    for (int i = 0; i < 256 * 3; ++i) map.push_back(uint8_t(i * 7 + 3));
    const Bytes px = greyPicture(kNoise, w, h, 2);
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {{"colour map", scmi(w, h, 256, map, px)}, {"grey", scmi(w, h, 0, {}, px)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = file("set.img", c.data);
        fmtest::Loaded l;
        load(&l, p, 0, 0, formatIndexByName("img"));
        ASSERT_EQ(kImageOk, l.result);
        // The check comes after the load, so the colour map file is still loaded where netpbm is
        // missing. The skip then ends the test before the grey file.
        if (!fmtest::haveTools({"imgtoppm"})) GTEST_SKIP() << "netpbm missing";
        oracle::Image want;
        ASSERT_TRUE(fmtest::toolRgb({"imgtoppm", p}, &want));
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), want));
    }
}

TEST_F(PlainRasters, ImgSoftwareSetMapsAndPlaneFiles) {
    // A map of 300 colours keeps its first 256.
    Bytes map;
    // The modulus 251 keeps the values from repeating every 256 bytes. The map is 900 bytes, and
    // the 132 beyond the first 256 colours have to be passed over to find the pixels.
    for (int i = 0; i < 300 * 3; ++i) map.push_back(uint8_t(i % 251));
    const Bytes px{0, 255, 17, 3};
    fmtest::Loaded big;
    load(&big, file("big.img", scmi(2, 2, 300, map, px)), 0, 0, formatIndexByName("img"));
    ASSERT_EQ(kImageOk, big.result);
    Bytes want;
    // Index 255, the last colour kept, starts at map byte 765 and gives 12, 13, 14.
    for (uint8_t v : px)
        for (int c = 0; c < 3; ++c) want.push_back(uint8_t((v * 3 + c) % 251));
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(big.bm), rgbImage(2, 2, want)));

    // The 12-byte form reads each plane from its own file.
    const int w = 5, h = 3;
    // Twelve bytes holding only the width 5 and the height 3 as text. The pixels are in planes.r,
    // planes.g and planes.b beside it, which must exist before the load.
    const std::string head = file("planes.img", Bytes{'5', ' ', ' ', ' ', ' ', '3', ' ', ' ', ' ', ' ', ' ', '\n'});
    Bytes planes[3];
    for (int i = 0; i < 3; ++i) {
        // Different seeds give the planes different contents, so swapped planes would be noticed.
        planes[i] = greyPicture(kNoise, w, h, uint32_t(10 + i));
        file(std::string("planes.") + "rgb"[i], planes[i]);
    }
    fmtest::Loaded l;
    load(&l, head, 0, 0, formatIndexByName("img"));
    ASSERT_EQ(kImageOk, l.result);
    Bytes rgb;
    for (int i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {planes[0][i], planes[1][i], planes[2][i]});
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), rgbImage(w, h, rgb)));
}

// ---- Interleaf

TEST_F(PlainRasters, InterleafBothWaysWithNetpbm) {
    if (!fmtest::haveTools({"ppmtoleaf", "leaftoppm"})) GTEST_SKIP() << "netpbm missing";
    // Odd and even widths, colour (three planes) and grey (one plane with a map).
    for (int w : {33, 40})
        for (bool colour : {true, false}) {
            SCOPED_TRACE("width " + std::to_string(w) + (colour ? " colour" : " grey"));
            Bytes src = fmtest::syntheticPpm(w, 17, 0, uint32_t(w));
            // The grey source is a binary PGM, its text header followed directly by 33 * 17 or 40
            // * 17 bytes.
            if (!colour) {
                const std::string head = "P5\n" + std::to_string(w) + " 17\n255\n";
                src.assign(head.begin(), head.end());
                const Bytes g = greyPicture(kRamp, w, 17, 0);
                src.insert(src.end(), g.begin(), g.end());
            }
            const std::string in = file(colour ? "src.ppm" : "src.pgm", src);
            const std::string leaf = path("pic.iimg");
            ASSERT_TRUE(oracle::run({"ppmtoleaf", in}, leaf));
            fmtest::Loaded l;
            // No format index is passed here, unlike for the hand-made files; the format text then
            // tells which reader took the file.
            load(&l, leaf);
            ASSERT_EQ(kImageOk, l.result);
            EXPECT_STREQ("Interleaf", l.info.formatText);
            oracle::Image want, source;
            ASSERT_TRUE(fmtest::toolRgb({"leaftoppm", leaf}, &want));
            EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), want));
            // Comparing with the source as well catches a mistake that this reader and leaftoppm
            // might share.
            ASSERT_TRUE(fmtest::toolRgb({"pamtopnm", in}, &source));
            EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), source));
        }
    // Two-colour pictures become bilevel files: a set bit is white, rows of
    // an even byte count (widths 19 and 16 give 3 bytes and a pad, and 2).
    for (int w : {19, 16}) {
        SCOPED_TRACE("bilevel width " + std::to_string(w));
        std::string pbm = "P1\n" + std::to_string(w) + " 3\n";
        // Two pixels in five are black, in the order 1 0 0 1 0. Neither width is a multiple of 5,
        // so the pattern shifts from row to row and a wrong row length cannot go unnoticed.
        for (int i = 0; i < 3 * w; ++i) pbm += (i * 7 % 5 < 2) ? "1 " : "0 ";
        const std::string in = file("src.pbm", Bytes(pbm.begin(), pbm.end())), leaf = path("bilevel.iimg");
        ASSERT_TRUE(oracle::run({"ppmtoleaf", in}, leaf));
        // This makes sure that ppmtoleaf really chose the bilevel form, without which the checks
        // below would test another path.
        ASSERT_EQ(1, fmtest::readFile(leaf)[23]);  // the bits per pixel
        fmtest::Loaded l;
        load(&l, leaf);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(1, l.info.bits);
        oracle::Image want, source;
        ASSERT_TRUE(fmtest::toolRgb({"leaftoppm", leaf}, &want));
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), want));
        ASSERT_TRUE(fmtest::toolRgb({"pamtopnm", in}, &source));
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), source));
    }
}

// Each plane's row of an odd width ends on a padding byte of its own, the
// way ppmtoleaf writes and leaftoppm reads: the three-plane rows of width 3
// hold R R R 0 G G G 0 B B B 0. Rows padded only at their end would shift
// green by one byte and blue by two.
TEST_F(PlainRasters, InterleafPadsEachPlaneRow) {
    const int w = 3, h = 2;
    // Builds the 31-byte header that both files share. The colour count is the last field, at
    // offsets 29 and 30, so whatever is appended next, map or pixels, starts at 31.
    auto leaf = [&](int bits, int mapWord) {
        Bytes b{0x89, 'O', 'P', 'S', 0};
        putBe(b, 18, uint32_t(w), 2);
        putBe(b, 20, uint32_t(h), 2);
        putBe(b, 22, uint32_t(bits), 2);
        putBe(b, 24, uint32_t(mapWord), 2);
        b.resize(31, 0);
        b[5] = 4;  // the version and colour count leaftoppm wants (unused by us)
        if (bits == 8) putBe(b, 29, 256, 2);
        return b;
    };
    Bytes colour = leaf(24, 32), want;
    for (int y = 0; y < h; ++y) {
        for (int c = 0; c < 3; ++c) {
            // Each sample has its own value, from 1 to 133, and none equals the padding. Row 0 is
            // stored as 1 2 3 EE, 61 62 63 EE, 121 122 123 EE, so a misplaced plane or a padding
            // byte read as a pixel changes the result.
            for (int x = 0; x < w; ++x) colour.push_back(uint8_t(60 * c + 10 * y + x + 1));
            colour.push_back(0xEE);  // the plane's padding
        }
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) want.push_back(uint8_t(60 * c + 10 * y + x + 1));
    }
    // One plane with its map: 256 red, 256 green, 256 blue.
    Bytes mapped = leaf(8, 0x29), viaMap;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) mapped.push_back(uint8_t(c == 0 ? i : c == 1 ? 255 - i : i / 2));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The indices are 0, 17, 34 and 40, 57, 74; index 57 shows as 57, 198, 28. The padding
            // index would show as 238, 17, 119, which is not among the expected colours.
            const uint8_t v = uint8_t(40 * y + 17 * x);
            mapped.push_back(v);
            viaMap.insert(viaMap.end(), {v, uint8_t(255 - v), uint8_t(v / 2)});
        }
        mapped.push_back(0xEE);
    }
    const struct {
        const char* name;
        Bytes data, want;
    } cases[] = {{"three planes", colour, want}, {"one plane with a map", mapped, viaMap}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = file("odd.iimg", c.data);
        fmtest::Loaded l;
        load(&l, p, 0, 0, formatIndexByName("iimg"));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), rgbImage(w, h, c.want)));
        // The expected pixels come from the layout itself, so the reader is tested without netpbm
        // too. Where leaftoppm is present, it confirms that the hand-made file means the same to
        // it.
        if (fmtest::haveTools({"leaftoppm"})) {
            oracle::Image theirs;
            ASSERT_TRUE(fmtest::toolRgb({"leaftoppm", p}, &theirs));
            EXPECT_TRUE(fmtest::sameRgb(theirs, rgbImage(w, h, c.want)));
        }
    }
}

TEST_F(PlainRasters, FilesTheReadersTurnDown) {
    expectRefusals("abs", {{"2047 bytes", optocat(false, 4, 4, 1, {}, 2047), kImageNotRecognised, ""},
                           {"header length 2047", [] {
                                // The file is 2064 bytes long here, so it is the length field that
                                // gets it refused and not the size of the file, as in the case
                                // before.
                                Bytes b = optocat(false, 4, 4, 1, Bytes(16, 0));
                                putLe(b, 4, 2047, 2);
                                return b;
                            }(),
                            kImageNotRecognised, ""},
                           {"byte order XX", [] {
                                Bytes b = optocat(false, 4, 4, 1, Bytes(16, 0));
                                putText(b, 0, "XX");
                                return b;
                            }(),
                            kImageNotRecognised, ""}});
    // The three cases are a record list that ends too early, a valid short header with its planes
    // absent, and a tag the reader does not know with a length of zero.
    expectRefusals("img", {{"records end without PD", scmi(4, 4, 0, {}, {}, false), kImageNotRecognised, ""},
                           {"12 bytes without plane files", Bytes{'5', ' ', '3', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                                                  ' ', '\n'},
                            kImageNotRecognised, ""},
                           {"unknown record", joined(scmi(4, 4, 0, {}, {}, false), Bytes{'Q', 'Q', '0', '0', '0', '0',
                                                                                         '0', '0', '0', '0'}),
                            kImageNotRecognised, ""}});
    expectRefusals("esm", {{"header length 813", [] {
                                Bytes b = simplex(4, 4, 8, Bytes(16, 0));
                                putBe(b, 4, 813, 2);
                                return b;
                            }(),
                            kImageNotRecognised, ""}});
    expectRefusals("pig", {{"last byte 3", [] {
                                Bytes b = ricoh(2, 2, 1, Bytes(4, 0));
                                b[17] = 3;
                                return b;
                            }(),
                            kImageNotRecognised, ""}});
    expectRefusals("dcpy", {{"byte 10 set", [] {
                                 Bytes b = datacopy(2, 2, Bytes(4, 0));
                                 b[10] = 1;
                                 return b;
                             }(),
                             kImageNotRecognised, ""}});
}

// Thirty bytes are less than any of these pictures needs: two rows and four pixels of the 13 x 5
// greys, or one row and two pixels at 16 bits. The load must report the read error and yet, with
// kLoadKeepIncomplete, leave a bitmap of the full height.
TEST_F(PlainRasters, RowsCutShortKeepWhatWasRead) {
    const Bytes grey = greyPicture(kRamp, 13, 5, 0);
    const Bytes iimg = [] {
        Bytes b{0x89, 'O', 'P', 'S', 0};
        putBe(b, 18, 13, 2);
        putBe(b, 20, 5, 2);
        putBe(b, 22, 8, 2);
        putBe(b, 24, 32, 2);
        b.resize(31, 0);
        return b;
    }();
    const struct {
        const char* shortName;
        Bytes data;
    } cases[] = {
        {"iim", inshape(13, 5, 8, Bytes(grey.begin(), grey.begin() + 30))},
        {"abs", optocat(true, 13, 5, 2, Bytes(30, 1))},
        {"img", scmi(13, 5, 0, {}, Bytes(grey.begin(), grey.begin() + 30))},
        {"iimg", joined(iimg, Bytes(30, 9))},
    };
    for (const auto& c : cases) {
        fmtest::Loaded l;
        load(&l, file(std::string("cut.") + c.shortName, c.data), 0, kLoadKeepIncomplete,
             formatIndexByName(c.shortName));
        EXPECT_EQ(kImageReadError, l.result) << c.shortName;
        EXPECT_EQ(5, l.bm.height) << c.shortName;
    }
}

TEST_F(PlainRasters, DamagedCopiesFailCleanly) {
    const Picture page = pattern(40, 6, 1);
    const Bytes grey = greyPicture(kRamp, 13, 5, 0);
    // Each call takes the next number, so a call added in the middle changes the seeds of those
    // after it; new ones are best put at the end.
    uint32_t seed = 100;
    loadDamagedCopies("iim", inshape(40, 6, 1, blackOneRows(page)), seed++);
    loadDamagedCopies("esm", simplex(13, 5, 8, grey), seed++);
    loadDamagedCopies("img", scmi(13, 5, 4, Bytes(12, 5), grey), seed++);
    loadDamagedCopies("pig", ricoh(5, 6, 1, blackOneRows(page)), seed++);
    loadDamagedCopies("dcpy", datacopy(5, 6, blackOneRows(page)), seed++);
    // The grey picture twice over serves only to supply the 13 * 5 * 2 bytes that 16-bit samples
    // take.
    loadDamagedCopies("abs", optocat(true, 13, 5, 2, joined(grey, grey)), seed++);
    for (int bits : {8, 24}) {
        Bytes leaf{0x89, 'O', 'P', 'S', 0};
        putBe(leaf, 18, 13, 2);
        putBe(leaf, 20, 5, 2);
        putBe(leaf, 22, uint32_t(bits), 2);
        putBe(leaf, 24, 0x29, 2);
        leaf.resize(31, 0);
        if (bits == 8) leaf = joined(leaf, Bytes(768, 0x40));
        // A row of 13 takes 14 bytes in each plane because of its padding, so the data are 70
        // bytes at 8 bits and 210 at 24.
        loadDamagedCopies("iimg", joined(leaf, Bytes(size_t(14 * 5 * bits / 8), 0x81)), seed++);
    }
}

}  // namespace
