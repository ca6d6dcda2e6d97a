// Rasters with plain rows (hand-made files from their layouts) and
// PABX backgrounds, read and written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "lib/core/writepipe.h"
#include "tests/lib/formats/desktop/desktop_fixtures.h"

using vint::Bytes;

namespace {

using vint::rgb;

// One crafted file, what it should show and its format text.
struct PlainCase {
    // Name of the reader to load with, also used to label a failing case.
    const char* binding;
    Bytes data;
    int32_t width, height;
    // Gives the colour wanted at x, y as 0xRRGGBB, with y counted from the top whatever the row
    // order in the file.
    std::function<uint32_t(int32_t, int32_t)> expected;
    const char* formatText;
};

// Red depends on x alone, green on y alone and blue is fixed, so a swapped channel, a flipped
// picture or shifted rows change the result. Pixel (2, 1) is 21, 50, 200.
uint32_t colourAt(int32_t x, int32_t y) { return rgb(uint32_t(10 * x + 1), uint32_t(50 * y), 200); }

// Rows of colourAt in a byte order ("rgb", "bgr", "abgr", "bgra"), bottom row first when asked.
Bytes rows(int32_t w, int32_t h, const char* order, bool bottomUp) {
    Bytes out;
    for (int32_t j = 0; j < h; ++j) {
        const int32_t y = bottomUp ? h - 1 - j : j;
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t c = colourAt(x, y);
            // Any letter other than r, g or b writes 0xFF, the alpha byte. Pixel (2, 1) in the
            // order "abgr" becomes FF C8 32 15. Rows follow each other without padding.
            for (const char* o = order; *o; ++o)
                out.push_back(*o == 'r' ? uint8_t(c >> 16) : *o == 'g' ? uint8_t(c >> 8) : *o == 'b' ? uint8_t(c) : 0xFF);
        }
    }
    return out;
}

Bytes apxFile(const char* signature, uint32_t layers) {
    Bytes f;
    // Exactly 21 bytes are copied, so the signature needs at least 20 characters. With 20, as in
    // "MXPaint-DornPelzaram", the literal's closing 0 is the 21st byte; "MXPaintPro-DornPelzar"
    // fills all 21 with letters.
    f.insert(f.end(), signature, signature + 21);
    vint::pad(&f, 33);
    vint::le32(&f, 2);
    vint::le32(&f, 1);
    f.resize(f.size() + 4 * 2 + 40, 0x5A);
    for (uint32_t v : {150u, 3u, 2u, layers, 0u, 0u}) vint::le32(&f, v);
    f.resize(f.size() + 16, 0);
    // Each layer adds a 36-byte record ahead of the pixels: five words, four single bytes and
    // three more words. With 0 layers the rows follow the header directly.
    for (uint32_t i = 0; i < layers; ++i) {
        for (uint32_t v : {1u, 2u, 3u, 4u, 4u}) vint::le32(&f, v);
        f.insert(f.end(), {9, 9, 9, 9});
        for (int k = 0; k < 3; ++k) vint::le32(&f, 0);
    }
    return vint::cat(f, rows(3, 2, "abgr", true));
}

Bytes pfiFile() {
    Bytes f;
    vint::text(&f, "PhotoFiltre Image");
    f.push_back(1);
    vint::le32(&f, 3);
    vint::le32(&f, 2);
    // vint::pad takes the length to reach, not the number of bytes to add, so a gap of a given
    // size has to start from f.size().
    vint::pad(&f, f.size() + 8 + 256 + 4);
    vint::le32(&f, 8);
    vint::pad(&f, f.size() + 4 + 4);
    vint::le32(&f, 2);
    vint::pad(&f, f.size() + 2 + 46);
    return vint::cat(f, rows(3, 2, "bgr", false));
}

Bytes jigFile(uint32_t bits) {
    Bytes f;
    vint::be16(&f, 0x4A47);
    vint::pad(&f, 16);
    // The words start at offset 16, which puts the width at 18, the height at 22 and the bits per
    // pixel at 28.
    for (uint32_t v : {0u, 3u, 0u, 2u, 0u, 0u, bits}) vint::le16(&f, v);
    vint::pad(&f, 54);
    return vint::cat(f, rows(3, 2, "bgr", true));
}

Bytes pixpFile(const char* name) {
    Bytes f;
    // Each character takes two bytes, high byte first, so a name of up to 32 characters fits
    // before offset 64. The fields behind it have fixed places, and a longer name would push them
    // out.
    for (const char* c = name; *c; ++c) vint::be16(&f, uint8_t(*c));
    vint::pad(&f, 64);
    vint::be32(&f, 1);
    vint::pad(&f, 76);
    vint::be32(&f, 3);
    vint::be32(&f, 2);
    vint::pad(&f, 128);
    return vint::cat(f, rows(3, 2, "bgr", false));
}

// The height is stored before the width, both big-endian, and the data starts at 512. Kind 1 holds
// one bit a pixel and kind 2 one byte, and in both 0 is white: in the kind 2 case 200 shows as 255
// - 200 = 55, or 0x37.
Bytes issFile(int kind, uint32_t w, uint32_t h, const Bytes& data) {
    Bytes f;
    vint::text(&f, "3KCBIMSP");
    vint::be16(&f, 0);
    vint::be16(&f, uint32_t(kind));
    vint::be16(&f, 0);
    vint::be32(&f, 0);
    vint::be32(&f, h);
    vint::be32(&f, w);
    vint::pad(&f, 512);
    return vint::cat(f, data);
}

// Every row is 9 bytes, 72 pixels, with a single 0x81 that moves one byte to the right on each row
// and starts again after nine. That byte blackens the first and last pixel of its group of eight.
// Offset and rows should add up to the size: 218 + 28 * 9 = 470 and 120 + 14 * 9 = 246.
Bytes monkeyFile(const char* tag, size_t size, size_t offset, int rowCount) {
    Bytes f(64, 0);
    vint::text(&f, tag);
    vint::pad(&f, offset);
    for (int y = 0; y < rowCount; ++y)
        for (int i = 0; i < 9; ++i) f.push_back(uint8_t(i == y % 9 ? 0x81 : 0));
    vint::pad(&f, size);
    return f;
}

// One row of two 16-bit pixels at offset 38, then 8 closing bytes, 50 in all. The type decides how
// a pixel is read: 0xF800 is pure red in type 5, while type 3 drops the top four bits and reads 8,
// 0, 0, which widens to 0x880000.
Bytes bdrFile(int type, uint16_t word) {
    Bytes f = {0, 0, 0, 0x3D, 0, 0, 0, 0x15, uint8_t(type), 0, 0};
    vint::be16(&f, 2);
    vint::be16(&f, 1);
    vint::pad(&f, 38);
    vint::be16(&f, word);
    vint::be16(&f, 0x001F);
    vint::pad(&f, 38 + 4 + 8);
    return f;
}

Bytes rawdvrFile(uint32_t colours) {
    Bytes f = {0, 0, 0, 1};
    vint::text(&f, " WAR");
    // The 4 at offset 8 is the bytes in a row, one more than the width of 3, so each row below
    // ends in a padding byte, 0xEE, that must not show.
    for (uint32_t v : {4u, 0u, 3u, 2u, 0u, colours}) vint::le16(&f, v);
    // Entries are stored blue, green, red and a fourth byte. Above 255 the index wraps, so entry
    // 256 looks like entry 0.
    for (uint32_t i = 0; i < colours; ++i) f.insert(f.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(255 - i), 0});
    for (int y = 0; y < 2; ++y) f.insert(f.end(), {uint8_t(y), 255, uint8_t(100 + y), 0xEE});
    return f;
}

Bytes icnFile(int paletteSize) {
    Bytes f;
    vint::text(&f, "1 " + std::to_string(paletteSize) + " 0 0 0 3 2 0");
    vint::pad(&f, 72, ' ');
    // The palette is stored plane by plane, 256 reds, then the greens, then the blues. 768 bytes
    // are written whatever size the text line states, so a wrong number there is the only fault in
    // such a file.
    for (int plane = 0; plane < 3; ++plane)
        for (int i = 0; i < 256; ++i) f.push_back(uint8_t(plane == 0 ? i : plane == 1 ? 255 - i : i / 2));
    for (int i = 0; i < 6; ++i) f.push_back(uint8_t(i * 40));
    return f;
}

// The tests build files with the functions above and pass them to a reader chosen by its short
// name. Good files are checked pixel by pixel, bad ones through resultOf or expectRefusals, which
// also names the expected message where there is one.
class PlainRowsTest : public vint::DesktopTest {};

TEST_F(PlainRowsTest, EachReaderShowsItsRows) {
    const std::vector<PlainCase> cases = {
        {"apx", apxFile("MXPaintPro-DornPelzar", 1), 3, 2, colourAt, "Ability Photopaint Image"},
        {"pfi", pfiFile(), 3, 2, colourAt, "Photo Filtre Studio"},
        {"jig", jigFile(24), 3, 2, colourAt, "JIGSAW"},
        {"mfrm", vint::cat(Bytes{'F', 'R', 'M', 4, 3, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                           rows(3, 2, "bgra", false)),
         3, 2, colourAt, "Megalux Frame"},
        // Kind 1, 300 pixels wide: rows of 64 bytes, a set bit is black.
        {"iss", issFile(1, 300, 2, [] {
             // 300 pixels need 38 bytes, but a row takes 64, so row 1 starts at byte 64. Its byte
             // 36 covers x = 288 to 295, and bit 0x01 is the last of them, 295, written below as
             // 303 - 8.
             Bytes d(128, 0);
             d[0] = 0x80;
             d[64 + 36] = 0x01;
             return d;
         }()),
         300, 2, [](int32_t x, int32_t y) { return (y == 0 && x == 0) || (y == 1 && x == 303 - 8) ? 0u : 0xFFFFFFu; },
         "ISS"},
        {"iss", issFile(2, 2, 1, {0, 200}), 2, 1, [](int32_t x, int32_t) { return x == 0 ? 0xFFFFFFu : 0x373737u; },
         "ISS"},
        {"mkcf", monkeyFile("MkCF", 470, 218, 28), 72, 28,
         [](int32_t x, int32_t y) { return x / 8 == y % 9 && (x % 8 == 0 || x % 8 == 7) ? 0u : 0xFFFFFFu; }, "MonkeyCard"},
        {"mklg", monkeyFile("MkLG", 246, 120, 14), 72, 14,
         [](int32_t x, int32_t y) { return x / 8 == y % 9 && (x % 8 == 0 || x % 8 == 7) ? 0u : 0xFFFFFFu; }, "MonkeyLogo"},
        // Type 5: 0xF800 is pure red; other types read four bits a channel.
        {"bdr", bdrFile(5, 0xF800), 2, 1, [](int32_t x, int32_t) { return x == 0 ? 0xFF0000u : 0x0000FFu; }, "Brender"},
        {"bdr", bdrFile(3, 0xF800), 2, 1, [](int32_t x, int32_t) { return x == 0 ? 0x880000u : 0x0011FFu; }, "Brender"},
        {"icn", icnFile(768), 3, 2,
         [](int32_t x, int32_t y) {
             const uint32_t i = uint32_t((y * 3 + x) * 40);
             return rgb(i, 255 - i, i / 2);
         },
         "AT&T Multigen"},
    };
    for (const PlainCase& c : cases) {
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, c.binding, c.data)) << c.binding;
        EXPECT_STREQ(c.formatText, l.info.formatText) << c.binding;
        EXPECT_TRUE(c64t::matches(vint::rgbPicture(l.bm), c.width, c.height, c.expected)) << c.binding;
        if (std::string(c.binding) != "mkcf" && std::string(c.binding) != "mklg" && std::string(c.binding) != "bdr")
            expectDamagedEndWithAResult(c.binding, c.data, 156);
    }
}

TEST_F(PlainRowsTest, PalettesInksAndNames) {
    // RAW DVR: 300 palette entries keep 256, and the rows follow all of them.
    fmtest::Loaded dvr;
    ASSERT_EQ(kImageOk, loadAs(&dvr, "rawdvr", rawdvrFile(300)));
    // The pixels are y, 255 and 100 + y, so both ends of the kept palette are used. Rows read
    // straight after entry 255 would start 44 * 4 = 176 bytes too early and show palette bytes.
    EXPECT_TRUE(c64t::matches(vint::rgbPicture(dvr.bm), 3, 2, [](int32_t x, int32_t y) {
        const uint32_t i = x == 0 ? uint32_t(y) : x == 1 ? 255 : uint32_t(100 + y);
        return rgb(255 - i, uint8_t(2 * i), i);
    }));
    // The entries' fourth bytes are 0: padding, so the picture stays opaque.
    for (int i : {0, 1, 255}) EXPECT_EQ(255, bitmapPaletteEntryAlpha(&dvr.bm, i)) << i;
    expectDamagedEndWithAResult("rawdvr", rawdvrFile(4), 157);
    // Iris: CMYK with 0 as no ink, kept as stored.
    Bytes iris;
    vint::be32(&iris, 0xF8008200);
    vint::pad(&iris, 12);
    vint::le16(&iris, 2);
    vint::le16(&iris, 1);
    iris.push_back(0x20);
    vint::pad(&iris, 266 + 8);
    iris.insert(iris.end(), {0, 0, 0, 0, 10, 20, 30, 40});
    fmtest::Loaded ink;
    // kLoadKeepCmyk asks for the inks themselves, so the eight bytes can be compared without any
    // conversion to RGB.
    fmtest::load(&ink, file("ink.iris", iris), 0, kLoadKeepCmyk, c64t::rowIndex("iris"));
    ASSERT_EQ(kImageOk, ink.result);
    ASSERT_EQ(kPixCmyk, ink.bm.pixelType);
    const uint8_t* p = bitmapRow(&ink.bm, 0);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 10, 20, 30, 40}), std::vector<uint8_t>(p, p + 8));
    // The second pixel loses two of its four inks.
    iris.resize(iris.size() - 2);
    EXPECT_EQ(kImageReadError, resultOf("iris", iris));
    // Pixel Power Collage files carry their own name, compared without case.
    const std::string dir = path("collage");
    // The file name is part of what is tested, so the two files get a directory of their own and
    // exact names.
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    const std::string named = dir + "/Collage.ib7", other = dir + "/Other.ib7";
    fmtest::writeFile(named, pixpFile("COLLAGE.IB7"));
    // Both files have the same content; only the name on disk tells the accepted one from the
    // refused one.
    fmtest::writeFile(other, pixpFile("COLLAGE.IB7"));
    fmtest::Loaded good, wrong;
    fmtest::load(&good, named, 0, 0, c64t::rowIndex("pixp"));
    fmtest::load(&wrong, other, 0, 0, c64t::rowIndex("pixp"));
    // The files are removed before the assertions, since a failing ASSERT leaves the test at once.
    std::remove(named.c_str());
    std::remove(other.c_str());
    ASSERT_EQ(kImageOk, good.result);
    EXPECT_TRUE(c64t::matches(vint::rgbPicture(good.bm), 3, 2, colourAt));
    EXPECT_EQ(kImageNotRecognised, wrong.result);
}

TEST_F(PlainRowsTest, Refusals) {
    Bytes apxBad = apxFile("MXPaint-DornPelzaram", 1);
    // The 21st byte is the 0 that ends the signature; any letter there spoils the match.
    apxBad[20] = 'x';
    expectRefusals("apx", {{"21st byte not zero", apxBad, kImageNotRecognised, ""},
                           {"no layer", apxFile("MXPaint-DornPelzaram", 0), kImageTryNext, "APX : No layer !",
                            kFailBadHeader}});
    expectRefusals("jig", {{"16 bits", jigFile(16), kImageNotRecognised, ""}});
    expectRefusals("iss", {{"kind 3", issFile(3, 2, 1, {0, 0}), kImageNotRecognised, ""}});
    Bytes big = monkeyFile("MkCF", 470, 218, 28);
    // One byte more than the 470 of a whole file is enough for a refusal.
    big.push_back(0);
    expectRefusals("mkcf", {{"471 bytes", big, kImageNotRecognised, ""}});
    expectRefusals("icn", {{"second number 700", icnFile(700), kImageNotRecognised, ""}});
    Bytes bdrLong = bdrFile(5, 0);
    bdrLong.push_back(0);
    expectRefusals("bdr", {{"size", bdrLong, kImageNotRecognised, ""}});
    Bytes narrow = rawdvrFile(2);
    // Byte 8 is the low byte of the row length: two bytes cannot hold a row of three pixels.
    narrow[8] = 2;
    expectRefusals("rawdvr", {{"rows narrower than the picture", narrow, kImageNotRecognised, ""}});
    Bytes pfiCut = pfiFile();
    pfiCut.resize(pfiCut.size() - 4);
    EXPECT_EQ(kImageReadError, resultOf("pfi", pfiCut));
}

// ---- PABX backgrounds

class Pabx : public vint::DesktopTest {
protected:
    // Returns the path and hands the outcome back through result. The name is the same on each
    // call, so a file must be read back before the next save replaces it.
    std::string save(BitmapRecord* bm, ImageResult* result) {
        SaveParams sp;
        saveParamsInit(&sp);
        sp.formatIndex = int16_t(formatIndexByName("pabx"));
        const std::string p = path("saved.pix");
        *result = imageSave(p.c_str(), bm, &sp);
        return p;
    }
};

TEST_F(Pabx, WrittenFilesReadBack) {
    BitmapRecord bm{};
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixPalette, 4, 5, 2));
    const uint8_t colours[3][3] = {{255, 0, 0}, {0, 0x80, 0}, {0, 0, 255}};
    for (int i = 0; i < 3; ++i) {
        bm.palette[kPalRed + i] = colours[i][0];
        bm.palette[kPalGreen + i] = colours[i][1];
        bm.palette[kPalBlue + i] = colours[i][2];
    }
    // This count becomes the third number of the PIX line and the number of colour lines.
    bm.colorsUsed = 3;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) bitmapRow(&bm, y)[x] = uint8_t((x + y) % 3);
    ImageResult r;
    const std::string p = save(&bm, &r);
    bitmapFree(&bm);
    ASSERT_EQ(kImageOk, r);
    // Indices 0, 1 and 2 are written as `, . and #. Each 8-bit channel is doubled to 16 bits, so
    // green 0x80 becomes 8080. Row 0 holds 0, 1, 2, 0, 1 and so reads `.#`.
    EXPECT_EQ("PIX 5 2 3\n` #ffff00000000\n. #000080800000\n# #00000000ffff\n`.#`.\n.#`.#\n", fmtest::readText(p));
    fmtest::Loaded back;
    fmtest::load(&back, p, 0, 0, c64t::rowIndex("pabx"));
    ASSERT_EQ(kImageOk, back.result);
    EXPECT_STREQ("PABX background", back.info.formatText);
    EXPECT_TRUE(c64t::matches(vint::rgbPicture(back.bm), 5, 2, [&](int32_t x, int32_t y) {
        const uint8_t* c = colours[(x + y) % 3];
        return rgb(c[0], c[1], c[2]);
    }));

    // 64 colours round-trip; 65 cannot be written.
    BitmapRecord many{};
    ASSERT_TRUE(fmtest::patternBitmap(&many, kPixPalette, 64, 37, 23, 158));
    const std::string q = save(&many, &r);
    ASSERT_EQ(kImageOk, r);
    fmtest::Loaded again;
    fmtest::load(&again, q, 0, 0, c64t::rowIndex("pabx"));
    ASSERT_EQ(kImageOk, again.result);
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(many), fmtest::rgbOf(again.bm)));
    // Only the count changes, the pixels stay as they were, so it is the number of colours that is
    // refused.
    many.colorsUsed = 65;
    save(&many, &r);
    EXPECT_EQ(kImageBadPixelType, r);
    bitmapFree(&many);
}

TEST_F(Pabx, UnknownCharactersAndDamagedFiles) {
    Bytes f;
    vint::text(&f, "PIX 4 2 2\na #ffffffffffff\nb #000000001234\nabzb\nbbaa\n");
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "pabx", f));
    // "z" names no colour: index 2, which is black.
    EXPECT_EQ(2u, c64t::pictureOf(l.bm).at(2, 0));
    // The string is the two rows joined, indexed by y * 4 + x. Only the low byte of a 16-bit
    // channel is kept, so blue 1234 shows as 0x34.
    EXPECT_TRUE(c64t::matches(vint::rgbPicture(l.bm), 4, 2, [](int32_t x, int32_t y) {
        const char c = "abzbbbaa"[y * 4 + x];
        return c == 'a' ? 0xFFFFFFu : c == 'b' ? 0x000034u : 0u;
    }));
    Bytes cut = f;
    // The last row keeps a single character of its four.
    cut.resize(cut.size() - 4);
    EXPECT_EQ(kImageReadError, resultOf("pabx", cut));
    // A colour count short of the colour lines, or a row line of another
    // length, puts the rows out of step: damaged.
    Bytes fewer, longer;
    // With a count of 1 the line of colour b is taken for the first row, and its 15 characters do
    // not match the width of 4.
    vint::text(&fewer, "PIX 4 2 1\na #ffffffffffff\nb #000000001234\nabzb\nbbaa\n");
    vint::text(&longer, "PIX 4 2 2\na #ffffffffffff\nb #000000001234\nabzbb\nbbaa\n");
    for (const Bytes& bad : {fewer, longer}) {
        fmtest::Loaded d;
        EXPECT_EQ(kImageCorrupt, loadAs(&d, "pabx", bad));
        EXPECT_STREQ("PABX : Row line of another length !", d.info.message);
    }
    Bytes crlf;
    // The carriage return does not count towards the length of a row line, unlike the extra b in
    // the case above.
    vint::text(&crlf, "PIX 4 2 2\na #ffffffffffff\nb #000000001234\nabzb\r\nbbaa\r\n");
    EXPECT_EQ(kImageOk, resultOf("pabx", crlf));
    Bytes many;
    vint::text(&many, "PIX 1 1 256\n");
    expectRefusals("pabx", {{"256 colours", many, kImageNotRecognised, ""},
                            {"no size line", Bytes{'P', 'I', 'C', ' ', '1', '\n'}, kImageNotRecognised, ""}});
    expectDamagedEndWithAResult("pabx", f, 159);
}

}  // namespace
