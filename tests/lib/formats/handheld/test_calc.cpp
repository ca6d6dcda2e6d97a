// Calculator pictures built from their layouts: HP GROBs (binary, ASCII,
// stacked grey planes), OpenFire and GRS16 grey objects, TI picture
// variables; the GROB and TI writers read back; damaged copies.
#include <gtest/gtest.h>

#include "lib/formats/handheld/handheld.h"
#include "tests/lib/formats/handheld/handheld_fixtures.h"

using namespace handheldt;

namespace {

// Five-nibble fields packed two to a byte, low nibble first.
Bytes nibbleFields(std::initializer_list<uint32_t> fields) {
    // The field 0x02B1E becomes the nibbles E, 1, B, 2, 0, so the bytes start 1E 2B, and the last
    // 0 shares its byte with the first nibble of the next field.
    std::vector<uint8_t> n;
    for (uint32_t f : fields)
        for (int i = 0; i < 5; ++i) n.push_back(uint8_t(f >> (4 * i) & 15));
    // An odd number of fields leaves half a byte. The zero nibble fills it, and keeps n[i + 1]
    // below inside the vector.
    if (n.size() & 1) n.push_back(0);
    Bytes b;
    for (size_t i = 0; i < n.size(); i += 2) b.push_back(uint8_t(n[i] | n[i + 1] << 4));
    return b;
}

// GROB rows from dark pixels (one byte each): lowest bit leftmost.
Bytes grobRows(int w, int h, const std::function<int(int, int)>& dark) {
    // Each row starts on a new byte: 131 pixels take 17 bytes, with the five spare high bits of
    // the last one left at zero.
    Bytes b;
    for (int y = 0; y < h; ++y) {
        Bytes row(size_t(w + 7) / 8, 0);
        for (int x = 0; x < w; ++x)
            if (dark(x, y)) row[x >> 3] |= uint8_t(1 << (x & 7));
        append(b, row);
    }
    return b;
}

// A binary GROB: an eight-character signature, then ten bytes of nibble fields, so the data starts
// at byte 18. Rows come before width, the reverse of the text form.
Bytes binaryGrob(const char* signature, int w, int rows, const Bytes& data) {
    Bytes b;
    text(b, signature);
    // Only the HP38 signature has a 3 at index 2, and it takes three more bytes before the fields.
    if (signature[2] == '3') append(b, {2, 0, 0});
    // The length counts nibbles: two for each data byte, plus 15 for the length, rows and width
    // fields themselves. A 131 by 5 picture has 85 data bytes, which gives 185.
    append(b, nibbleFields({0x02B1E, uint32_t(data.size() * 2 + 15), uint32_t(rows), uint32_t(w)}));
    append(b, data);
    return b;
}

// The text form writes each byte as two hex digits, low nibble first, to match the nibble order of
// the binary form: 0xA9 becomes "9A".
Bytes asciiGrob(int w, int h, const Bytes& data) {
    Bytes b;
    text(b, "%%HP: T(3)A(D)F(.);\r\nGROB " + std::to_string(w) + " " + std::to_string(h) + " ");
    const char* hex = "0123456789ABCDEF";
    for (uint8_t v : data) b.insert(b.end(), {uint8_t(hex[v & 15]), uint8_t(hex[v >> 4])});
    return b;
}

// The pattern repeats every seven pixels, so it drifts against the byte borders and a reversed bit
// order shows. The first eight pixels of row 0 make 0xA9 in grobRows and 0x95 in tiRows.
const auto kDark = [](int x, int y) { return (x * 3 + y * 5) % 7 < 3; };

class Calc : public DeviceTest {
protected:
    // Does what loadAs does, but also sets the number of grey planes and lets the caller choose
    // the file name, which the OpenFire reader takes its depth from.
    ImageResult loadPlanes(fmtest::Loaded* l, const char* shortName, const std::string& name, const Bytes& data,
                           int planes) {
        LoadParams p;
        loadParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName(shortName));
        p.grobBitsPerPixel = uint8_t(planes);
        l->result = imageLoad(file(name, data).c_str(), &l->bm, &p, &l->info);
        return l->result;
    }
};

TEST_F(Calc, GrobFormsAndTheirTexts) {
    const int w = 131, h = 5;
    const Bytes rows = grobRows(w, h, kDark);
    ASSERT_EQ(17u * h, rows.size());
    const oracle::Image expected = greyPicture(w, h, [](int x, int y) { return kDark(x, y) ? 0 : 255; });
    const struct {
        Bytes file;
        const char* text;
    } cases[] = {{binaryGrob("HPHP48-E", w, h, rows), "HP-48 Grob (Rev E) Bitmap file"},
                 {binaryGrob("HP38BinE", w, h, rows), "HP-38 Grob (Rev E) Bitmap file"},
                 {binaryGrob("HPHP49-C", w, h, rows), "HP-49 Grob (Rev C) Bitmap file"},
                 {asciiGrob(w, h, rows), "HP Grob Bitmap file"}};
    for (const auto& c : cases) {
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "grob", c.file)) << c.text;
        EXPECT_STREQ(c.text, l.info.formatText);
        EXPECT_TRUE(fmtest::sameRgb(expected, shown(l.bm))) << c.text;
    }
}

TEST_F(Calc, GrobRefusals) {
    // The width is the largest signed 32-bit number, so rounding it up to whole bytes in an int
    // would overflow. The reader has to turn it down before any such sum.
    const std::string huge = "GROB 2147483647 1 00";
    expectRefusals("grob", {{"huge text size", Bytes(huge.begin(), huge.end()), kImageNotRecognised, ""},
                            {"signature", Bytes(20, 0x48), kImageNotRecognised, ""},
                            {"no width", binaryGrob("HPHP48-E", 0, 1, {1}), kImageNotRecognised, ""}});
    // One byte short of what the header announces: the file is still known as a GROB, so the
    // result is corrupt and not unrecognised.
    Bytes cut = binaryGrob("HPHP48-E", 131, 5, grobRows(131, 5, kDark));
    cut.pop_back();
    fmtest::Loaded l;
    EXPECT_EQ(kImageCorrupt, loadAs(&l, "grob", cut));
    EXPECT_STREQ("HP-48/49 GROB : truncated", l.info.message);
}

TEST_F(Calc, GrobPlanesStackTopHalfAsTheHighBit) {
    const int w = 131;
    const auto top = [](int x, int y) { return (x + y) % 3 == 0; };
    const auto bottom = [](int x, int y) { return (x * y) % 4 == 1; };
    Bytes rows = grobRows(w, 64, top);
    append(rows, grobRows(w, 64, bottom));
    fmtest::Loaded two;
    ASSERT_EQ(kImageOk, loadPlanes(&two, "grob", "two.grob", binaryGrob("HPHP48-E", w, 128, rows), 2));
    // The two bits make a level from 0 to 3, where 3 is black, in steps of 85. At (0, 0) only the
    // top plane is set, so the level is 2 and the grey is 255 - 170 = 85.
    EXPECT_TRUE(fmtest::sameRgb(greyPicture(w, 64, [&](int x, int y) { return 255 - 85 * (2 * top(x, y) + bottom(x, y)); }),
                                shown(two.bm)));
    // 127 rows cannot be two planes: one plane is read.
    rows.resize(size_t(17) * 127);
    fmtest::Loaded one;
    ASSERT_EQ(kImageOk, loadPlanes(&one, "grob", "one.grob", binaryGrob("HPHP48-E", w, 127, rows), 2));
    EXPECT_EQ(127, one.bm.height);
    EXPECT_EQ(kPixBilevel, one.bm.pixelType);
}

TEST_F(Calc, OpenFireDepthFollowsTheName) {
    // 33-byte rows of a 262-bit width field.
    Bytes rows;
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 33; ++i) rows.push_back(uint8_t(i * 37 + y * 11));
    const Bytes f = binaryGrob("HPHP49-C", 262, 3, rows);
    fmtest::Loaded two;
    // Both loads ask for one plane, so only the ending of the name can give the depth; it counts
    // in either case of letters. The same 262 bits make 131 pixels of two bits or 65 of four, with
    // two bits left over.
    ASSERT_EQ(kImageOk, loadPlanes(&two, "of", "pic.GRO2", f, 1));
    EXPECT_EQ(131, two.bm.width);
    EXPECT_TRUE(fmtest::sameRgb(greyPicture(131, 3,
                                            [&](int x, int y) {
                                                // The leftmost pixel sits in the lowest bits. For x
                                                // = 5, y = 0 the byte is 37 (0x25); shifted by 2 and
                                                // masked it gives 1, a grey of 170.
                                                const int v = rows[size_t(y) * 33 + x / 4] >> (2 * (x % 4)) & 3;
                                                return 255 - 85 * v;
                                            }),
                                shown(two.bm)));
    fmtest::Loaded four;
    ASSERT_EQ(kImageOk, loadPlanes(&four, "of", "pic.gro4", f, 1));
    EXPECT_EQ(65, four.bm.width);
    EXPECT_TRUE(fmtest::sameRgb(greyPicture(65, 3,
                                            [&](int x, int y) {
                                                // Low nibble first, in steps of 17: for x = 3, y = 0
                                                // the high nibble of 0x25 is 2, a grey of 221.
                                                const int v = rows[size_t(y) * 33 + x / 2] >> (4 * (x % 2)) & 15;
                                                return 255 - 17 * v;
                                            }),
                                shown(four.bm)));
}

// The two leading fields take five bytes, so "GR16" stands at bytes 13 to 16, the height and width
// at 17 to 21, and the pixels start at 22. The cuts and the spoiled name in the test below depend
// on these places.
Bytes grs16(int w, int h, const Bytes& data) {
    Bytes b;
    text(b, "HPHP49-C");
    append(b, nibbleFields({0x02A2C, 0}));
    text(b, "GR16");
    append(b, nibbleFields({uint32_t(h), uint32_t(w)}));
    append(b, data);
    return b;
}

TEST_F(Calc, Grs16RowsShareBytesAndShortFilesGiveFour) {
    // Five pixels wide: two rows in five bytes.
    const Bytes data{0x10, 0x32, 0x54, 0x76, 0x98};
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "g16", grs16(5, 2, data)));
    EXPECT_TRUE(fmtest::sameRgb(greyPicture(5, 2, [](int x, int y) { return 255 - 17 * (y * 5 + x); }), shown(l.bm)));
    fmtest::Loaded cut;
    // Four rows of five need ten bytes and only five are there. The head is whole, so this is a
    // read error and not a corrupt file.
    EXPECT_EQ(kImageReadError, loadAs(&cut, "g16", grs16(5, 4, data)));
    Bytes wrong = grs16(5, 2, data);
    wrong[13] = 'X';
    expectRefusals("g16", {{"name", wrong, kImageNotRecognised, ""}});
    // Whichever reader looks first, a head cut after "GR16" is a cut GRS16, and one cut
    // before it (any HP string) is no cut GROB; a GROB cut past its prolog stays a cut GROB.
    const Bytes whole = grs16(5, 2, data);
    const Bytes grob = binaryGrob("HPHP49-C", 8, 1, Bytes(1, 0));
    const struct {
        Bytes data;
        ImageResult result;
        const char* message;
    } cuts[] = {{Bytes(whole.begin(), whole.begin() + 12), kImageNotRecognised, ""},
                {Bytes(whole.begin(), whole.begin() + 20), kImageCorrupt, "GRS16 : truncated"},
                {Bytes(grob.begin(), grob.begin() + 12), kImageCorrupt, "HP-48/49 GROB : truncated"}};
    for (const auto& c : cuts) {
        fmtest::Loaded probed;
        // No reader is named here, so the format has to be found from the bytes alone.
        fmtest::load(&probed, file("cut.bin", c.data));
        EXPECT_EQ(c.result, probed.result) << c.message;
        EXPECT_STREQ(c.message, probed.info.message);
    }
}

// The length is stored low byte first at offset 70, and the rows follow at 72.
Bytes ti8x(const char* sig, int length, const Bytes& rows) {
    Bytes b;
    text(b, sig);
    b.resize(70, 0);
    le(b, uint32_t(length), 2);
    // 63 rows of 12 bytes make 756. A length of 758 means two more bytes stand before the pixels,
    // and the reader has to step over them.
    if (length == 758) le(b, 0x1234, 2);
    append(b, rows);
    return b;
}

// Here the highest bit is the leftmost pixel, the opposite of grobRows.
Bytes tiRows(int w, int h, const std::function<int(int, int)>& black) {
    Bytes b;
    for (int y = 0; y < h; ++y) {
        Bytes row(size_t(w + 7) / 8, 0);
        for (int x = 0; x < w; ++x)
            if (black(x, y)) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        append(b, row);
    }
    return b;
}

// The TI-85 and TI-86 files differ in where the two-byte mark stands, at 67 or 71, with the pixels
// right after it. The TI-73 case gives a length of 752 although all 756 bytes of rows follow.
TEST_F(Calc, TiModelsFindTheirPixels) {
    const oracle::Image small = greyPicture(96, 63, [](int x, int y) { return kDark(x, y) ? 0 : 255; });
    const oracle::Image wide = greyPicture(128, 63, [](int x, int y) { return kDark(x, y) ? 0 : 255; });
    Bytes ti85;
    text(ti85, "**TI85**");
    ti85.resize(67, 0);
    be(ti85, 0xF003, 2);
    append(ti85, tiRows(128, 63, kDark));
    Bytes ti86;
    text(ti86, "**TI86**");
    ti86.resize(71, 0);
    be(ti86, 0xF003, 2);
    append(ti86, tiRows(128, 63, kDark));
    const struct {
        Bytes file;
        const char* text;
        const oracle::Image* expected;
    } cases[] = {{ti8x("**TI83**", 758, tiRows(96, 63, kDark)), "Ti-83 Bitmap file", &small},
                 {ti8x("**TI73**", 752, tiRows(96, 63, kDark)), "Ti-73 Bitmap file", &small},
                 {ti8x("**TI82**", 756, tiRows(96, 63, kDark)), "Ti-82 Bitmap file", &small},
                 {ti85, "Ti-85 Bitmap file", &wide},
                 {ti86, "Ti-86 Bitmap file", &wide}};
    for (const auto& c : cases) {
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "ti", c.file)) << c.text;
        EXPECT_STREQ(c.text, l.info.formatText);
        EXPECT_TRUE(fmtest::sameRgb(*c.expected, shown(l.bm))) << c.text;
    }
    Bytes no85 = ti85;
    no85[67] = 0;
    // The last two files carry a full 756 bytes of pixels, so it is the length or the model name
    // alone that gets them refused.
    expectRefusals("ti", {{"TI-85 mark", no85, kImageNotRecognised, ""},
                          {"TI-83 length", ti8x("**TI83**", 757, Bytes(756)), kImageNotRecognised, ""},
                          {"model", ti8x("**TI84**", 756, Bytes(756)), kImageNotRecognised, ""}});
    fmtest::Loaded cut;
    EXPECT_EQ(kImageReadError, loadAs(&cut, "ti", ti8x("**TI83**", 756, Bytes(700))));
}

TEST_F(Calc, TiWriterMakesTi92Files) {
    BitmapRecord bm{};
    ASSERT_TRUE(fmtest::patternBitmap(&bm, kPixBilevel, 2, 240, 128, 5));
    Bytes f;
    ASSERT_EQ(kImageOk, save(bm, "ti", &f));
    // 240 by 128 pixels take 30 * 128 = 3840 bytes. The length at 86, high byte first, is five
    // more, and counts from byte 88 up to and including the 0xDF at 3932.
    ASSERT_EQ(3935u, f.size());
    EXPECT_EQ(3845, f[86] << 8 | f[87]);
    EXPECT_EQ(0xDF, f[3932]);
    uint16_t sum = 0;
    // The checksum is a 16-bit sum that wraps. It takes in the two length bytes as well as what
    // they count, and is stored low byte first, unlike the length.
    for (size_t i = 86; i < 3933; ++i) sum = uint16_t(sum + f[i]);
    EXPECT_EQ(sum, f[3933] | f[3934] << 8);
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "ti", f));
    EXPECT_STREQ("Ti-92 Bitmap file", l.info.formatText);
    EXPECT_TRUE(fmtest::sameRgb(shown(bm), shown(l.bm)));
    bitmapFree(&bm);
}

TEST_F(Calc, GrobWriterBandsReadBack) {
    const struct {
        uint16_t type;
        // The planes are the bits needed for the grey levels: 64 levels take six.
        int colours, planes;
    } cases[] = {{kPixBilevel, 2, 1}, {kPixGrey, 4, 2}, {kPixGrey, 8, 3}, {kPixGrey, 64, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.planes);
        BitmapRecord bm{};
        ASSERT_TRUE(fmtest::patternBitmap(&bm, c.type, c.colours, 21, 6, 8));
        Bytes f;
        ASSERT_EQ(kImageOk, save(bm, "grob", &f));
        // The object, and after a grey one the mark that names its planes.
        ASSERT_EQ(18 + size_t(3) * 6 * c.planes + (c.planes > 1 ? 8 : 0), f.size());
        EXPECT_EQ(0, std::memcmp(f.data(), "HPHP48-E", 8));
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadPlanes(&l, "grob", "back.grob", f, c.planes));
        EXPECT_TRUE(fmtest::sameRgb(shown(bm), shown(l.bm)));
        // Read with the default of one plane, our file gives its grey picture back too.
        fmtest::Loaded byDefault;
        ASSERT_EQ(kImageOk, loadAs(&byDefault, "grob", f));
        EXPECT_EQ(21, byDefault.bm.width);
        EXPECT_EQ(6, byDefault.bm.height);
        EXPECT_TRUE(fmtest::sameRgb(shown(bm), shown(byDefault.bm)));
        // Without the mark (a file of another writer) the stacked planes show as they are stored.
        fmtest::Loaded unmarked;
        // Cutting at the end of the planes drops just the eight bytes of the mark. Six planes of
        // six rows then read as one picture 36 rows high.
        ASSERT_EQ(kImageOk, loadAs(&unmarked, "grob", Bytes(f.begin(), f.begin() + long(18 + 3 * 6 * c.planes))));
        EXPECT_EQ(6 * c.planes, unmarked.bm.height);
        bitmapFree(&bm);
    }
    BitmapRecord bm{};
    ASSERT_TRUE(fmtest::patternBitmap(&bm, kPixBilevel, 2, 9, 2, 1));
    SaveParams sp;
    saveParamsInit(&sp);
    sp.formatIndex = int16_t(formatIndexByName("grob"));
    // This setting changes the signature to the HP-49 one.
    sp.grobHp49Header = 1;
    const std::string p = path("hp49.grob");
    ASSERT_EQ(kImageOk, imageSave(p.c_str(), &bm, &sp));
    EXPECT_EQ(0, std::memcmp(fmtest::readFile(p).data(), "HPHP49-E", 8));
    bitmapFree(&bm);
}

TEST_F(Calc, DamagedCopiesEndWithAResult) {
    const Bytes rows = grobRows(37, 12, kDark);
    expectDamagedCopiesEnd("grob", binaryGrob("HPHP48-E", 37, 12, rows), 1);
    expectDamagedCopiesEnd("grob", asciiGrob(37, 12, rows), 2);
    expectDamagedCopiesEnd("of", binaryGrob("HPHP49-C", 74, 12, rows), 3);
    // 7 by 9 pixels are 63 nibbles, which fill 32 bytes with one nibble to spare, so the undamaged
    // file is complete.
    expectDamagedCopiesEnd("g16", grs16(7, 9, Bytes(32, 0x5A)), 4);
    expectDamagedCopiesEnd("ti", ti8x("**TI83**", 756, tiRows(96, 63, kDark)), 5);
}

}  // namespace
