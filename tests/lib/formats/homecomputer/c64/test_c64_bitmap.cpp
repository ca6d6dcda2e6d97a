// The Commodore 64 bitmap family: every memory-dump row against a layout
// table (exact size, load address, every pixel), the run-length members
// against their plain twins, and the black-and-white rows.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/lib/formats/homecomputer/c64/c64_fixtures.h"

using c64t::Bytes;
using c64t::Picture;

namespace {

// Drives the Commodore 64 readers with files built in memory and compares each decoded picture
// with a model computed from the same bytes. A row of the layout table feeds dump(), which fills
// the parts of a file, and expectedIndex(), which works out each pixel's colour from those bytes.
// The run-length tests spoil a plain dump with runs, code it, and expect the same picture from
// both files. Several tests pick table rows by number, so inserting or moving a row means
// correcting those numbers too.
struct Member {
    const char* row;
    const char* text;
    int32_t size;
    // Stored low byte first in the file's first two bytes; a row must refuse the same data under
    // another address.
    uint16_t address;
    // Offsets count from the start of the file, address bytes included, so a part directly after
    // the address starts at 2. That leaves 0 free to mean "no colour memory". For a multicolour
    // background 0 is a real place: the low address byte, as in "che" and "mil".
    int32_t bitmap, screen, color, background;  // color 0: hires
};

// The programs' layouts; backgrounds are used where the files have them,
// also on another part of the dump or past the end (black).
const Member kMembers[] = {
    {"a64", "Artist 64", 10242, 0x4000, 2, 8194, 9218, 10241},
    {"pi", "Blazing Paddles", 10242, 0xA000, 2, 8194, 9218, 8066},
    {"cdu", "CDU Paint", 10277, 0x7EEF, 275, 8275, 9275, 10275},
    {"che", "Cheese", 20482, 0x8000, 2, 16898, 18434, 0},
    {"dol", "DolphinEd", 10242, 0x5800, 2050, 1026, 2, 10050},
    {"drz", "Draz Paint", 10051, 0x5800, 2050, 1026, 2, 10050},
    {"fpt", "FacePainter", 10004, 0x4000, 2, 8002, 9002, 10049},
    {"cwg", "CreateWithGarfield", 10007, 0x8000, 2, 8002, 9002, 10002},
    {"gig", "GigaPaint Multi", 10003, 0x6000, 2, 8002, 9002, 10001},
    {"hed", "Hi-Eddi", 9218, 0x2000, 2, 8194, 0, 0},
    {"cish", "Image System (Hires)", 9194, 0x4000, 2, 8194, 0, 0},
    {"ciph", "Interpaint (Hires)", 9002, 0x4000, 2, 8002, 0, 0},
    {"cism", "Image System (Multicolor)", 10218, 0x3C00, 1026, 9218, 2, 9218},
    {"mil", "Micro Illustrator Uncompressed", 10022, 0x18DC, 2022, 22, 1022, 0},
    {"pmg", "Paint Magic", 9332, 0x3F8E, 116, 8308, 8119, 8116},
    {"p64", "Picasso 64", 10050, 0x1800, 2050, 1026, 2, 2050},
    {"rp", "Rainbow Painter", 10242, 0x5C00, 1026, 2, 9218, 9218},
    {"sar", "Saracen Paint", 10018, 0x7800, 1026, 2, 9218, 1010},
    {"vid", "Vidcom 64", 10050, 0x5800, 2050, 1026, 2, 2027},
    {"koa", "Koala Paint", 10003, 0x0000, 2, 8002, 9002, 10002},
    {"koa", "Koala Paint", 10006, 0x4400, 2, 8002, 9002, 10002},
    {"cipt", "InterPaint Multicolor", 10006, 0x2000, 2, 8002, 9002, 10002},
    {"rpm", "RunPaint Multicolor", 10008, 0x6000, 2, 8002, 9002, 10002},
    {"ocp", "Art Studio", 9009, 0x2000, 2, 8002, 0, 0},
    {"ocp", "Advanced Art Studio", 10018, 0x2000, 2, 8002, 9018, 9002},
    {"dd", "Doodle C64", 9218, 0x1C00, 1026, 2, 0, 0},
    {"dd", "Doodle C64", 9218, 0x5C00, 1026, 2, 0, 0},
    {"dd", "Doodle C64", 9344, 0x5C00, 1026, 2, 0, 0},
};

// Parts may reach past the end of a file (Saracen's colour memory); the
// machine's memory there reads 0.
void put(Bytes& f, int32_t at, uint8_t v) {
    // Saracen's colour memory starts at 9218 in a file of 10018 bytes, so its last 200 cells are
    // dropped here and read back as 0 by get().
    if (size_t(at) < f.size()) f[size_t(at)] = v;
}
uint8_t get(const Bytes& f, size_t at) { return at < f.size() ? f[at] : 0; }

// A dump with distinct bytes everywhere: every pair value and every nibble
// occurs, and a part read from the wrong place shows.
Bytes dump(const Member& m) {
    Bytes f(size_t(m.size));
    // 131 is odd, so the filler runs through all 256 byte values before it repeats. It stays
    // visible only where no part is laid over it.
    for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(i * 131 + 17);
    // The i / 320 term keeps rows of cells apart: 320 * 37 leaves 64 modulo 256, so without it
    // every fourth row would repeat. A background inside a part takes that part's byte: Picasso's
    // at 2050 is the first bitmap byte, 0x5A, giving colour 10.
    for (int32_t i = 0; i < 8000; ++i) put(f, m.bitmap + i, uint8_t(i * 37 + i / 320 * 11 + 0x5A));
    for (int32_t j = 0; j < 1000; ++j) put(f, m.screen + j, uint8_t(j * 7 + 3));
    if (m.color)
        for (int32_t j = 0; j < 1000; ++j) put(f, m.color + j, uint8_t(j * 5 + 0xA0));
    // Written after the filler, which would otherwise leave a wrong address. For "mil" this also
    // sets the background: 0x18DC puts 0xDC at offset 0, whose low nibble is 12.
    f[0] = uint8_t(m.address);
    f[1] = uint8_t(m.address >> 8);
    return f;
}

// The palette index the machine shows at (x, y) for the dump.
uint32_t expectedIndex(const Member& m, const Bytes& f, int32_t x, int32_t y) {
    // One screen byte, and one colour byte, serves a cell of 8 x 8 pixels, 40 cells to a row.
    const size_t cell = size_t(y / 8) * 40 + size_t(x / 8);
    // The bitmap runs cell by cell, eight bytes from top to bottom in each. Pixel (13, 9) is in
    // cell 41, and its byte is at 320 + 8 + 1 = 329.
    const uint8_t b = get(f, size_t(m.bitmap) + size_t(y / 8) * 320 + size_t(x / 8) * 8 + size_t(y % 8));
    const uint8_t s = get(f, size_t(m.screen) + cell);
    // Hires: a set bit takes the high nibble of the screen byte, a clear bit the low one.
    if (!m.color) return (b >> (7 - x % 8)) & 1 ? s >> 4 : s & 0x0F;
    // Multicolour pixels are two wide, so x is halved within the cell. For x = 13 the third pair
    // is wanted, bits 3 and 2, a shift of 6 - 4 = 2.
    const int pair = (b >> (6 - 2 * ((x % 8) / 2))) & 3;
    const uint32_t background = get(f, size_t(m.background)) & 0x0F;
    // Only the low nibble of a colour or background byte counts; the filler sets high nibbles as
    // well, so a reader that forgets the mask fails.
    return pair == 0 ? background : pair == 1 ? s >> 4 : pair == 2 ? s & 0x0F : get(f, size_t(m.color) + cell) & 0x0F;
}

class C64Bitmap : public c64t::C64Test {};

TEST_F(C64Bitmap, EveryLayoutRowShowsItsDumpAndRefusesOthers) {
    for (const Member& m : kMembers) {
        SCOPED_TRACE(std::string(m.row) + " " + std::to_string(m.size));
        const Bytes f = dump(m);
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, m.row, f));
        EXPECT_STREQ(m.text, l.info.formatText);
        EXPECT_EQ(kPixPalette, l.bm.pixelType);
        EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 320, 200,
                                  [&](int32_t x, int32_t y) { return expectedIndex(m, f, x, y); }));
        for (int i = 0; i < 16; ++i)  // the machine's colours, by index
            EXPECT_EQ(i == 1 ? 0xFF : i == 0 ? 0x00 : l.bm.palette[kPalRed + i], l.bm.palette[kPalRed + i]);
        // The palette keeps its red, green and blue values in separate runs. Index 3 has unequal
        // red and blue, so swapping the two would show.
        EXPECT_EQ(0x70, l.bm.palette[kPalRed + 3]);
        EXPECT_EQ(0xB2, l.bm.palette[kPalBlue + 3]);
        EXPECT_EQ(0x9A, l.bm.palette[kPalRed + 13]);

        // Sizes are matched exactly, so a single extra byte must be refused.
        Bytes longer = f;
        longer.push_back(0);
        EXPECT_EQ(kImageNotRecognised, resultOf(m.row, longer));
        Bytes moved = f;
        // Moves the load address by 0x1000, 0x4000 becoming 0x5000. Doodle's two addresses lie
        // 0x4000 apart, so the change never lands on the other one; a new address 0x1000 from an
        // accepted one would break this check.
        moved[1] ^= 0x10;
        EXPECT_EQ(kImageNotRecognised, resultOf(m.row, moved));
    }
    // Sizes and addresses the rows do not take.
    Member wrong = kMembers[0];
    // 10004 falls between the two Koala sizes, and 9344 is a Doodle size the table pairs with
    // 0x5C00 only, not with 0x1C00.
    for (auto c : {std::make_pair("koa", 10004), std::make_pair("dd", 9344)}) {
        wrong.size = c.second;
        wrong.address = 0x1C00;
        // These offsets only keep dump() inside the file; no pixel is compared, as a refusal is
        // expected.
        wrong.bitmap = 2, wrong.screen = 8002, wrong.color = 0;
        EXPECT_EQ(kImageNotRecognised, resultOf(c.first, dump(wrong))) << c.first;
    }
}

TEST_F(C64Bitmap, BackgroundsFromOddPlaces) {
    // All pairs 0: the picture is the background alone.
    const struct {
        const char* row;
        uint32_t colour;
    } cases[] = {{"che", 0}, {"mil", 12}, {"fpt", 0}};
    for (const auto& c : cases) {
        Member m{};
        // The last row of that name wins, which matters only for names listed more than once, such
        // as "koa"; the three used here occur once.
        for (const Member& k : kMembers)
            if (std::strcmp(k.row, c.row) == 0) m = k;
        Bytes f = dump(m);
        for (int32_t i = 0; i < 8000; ++i) put(f, m.bitmap + i, 0);
        // With 15 in the last byte, a reader that clamps the offset to the end of the file shows
        // colour 15 instead of 0.
        if (c.colour == 0 && m.background >= m.size) f.back() = 0xFF;  // FacePainter's background lies past it
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, c.row, f)) << c.row;
        EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 320, 200, [&](int32_t, int32_t) { return c.colour; }))
            << c.row;
    }
    fmtest::Loaded l;
    Bytes mil = dump(kMembers[13]);
    ASSERT_EQ(kImageOk, loadAs(&l, "mil", mil));
    EXPECT_EQ(0x6C, l.bm.palette[kPalRed + 12]);
    EXPECT_EQ(0x6C, l.bm.palette[kPalBlue + 12]);
}

TEST_F(C64Bitmap, HiresByteAndScreenNibbles) {
    // The screen byte 0x10 gives set bits colour 1 and clear bits colour 0. Only the top bit of
    // the first bitmap byte is set, so one pixel at the top left differs, which fixes both the bit
    // order and the nibble order.
    Member m = kMembers[11];  // ciph
    Bytes f(size_t(m.size), 0);
    f[1] = 0x40;
    f[2] = 0x80;
    for (int j = 0; j < 1000; ++j) put(f, m.screen + j, 0x10);
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "ciph", f));
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 320, 200,
                              [](int32_t x, int32_t y) { return x == 0 && y == 0 ? 1u : 0u; }));
}

TEST_F(C64Bitmap, BlackAndWhiteRowsShowSetBitsWhite) {
    const struct {
        const char* row;
        const char* text;
        int32_t size;
        uint16_t address;
    } rows[] = {{"hir", "Hires C64", 8002, 0x2000},
                {"fgs", "Fun Graphics Machine Hires", 8002, 0x2000},
                {"gcd", "Gigacad Hires", 8194, 0x2000},
                {"mon", "Mono Magic", 8194, 0x2000},
                {"gih", "GigaPaint Hi-res", 8002, 0x6000}};
    // "hir" and "fgs" share size and address, so only the chosen row can tell them apart. The
    // files of 8194 bytes carry 192 more after the 8000 of the bitmap, and these do not show.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        Bytes f(size_t(r.size));
        for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(i * 37 + i / 320 * 11);
        f[0] = uint8_t(r.address), f[1] = uint8_t(r.address >> 8);
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, r.row, f));
        EXPECT_STREQ(r.text, l.info.formatText);
        EXPECT_EQ(kPixBilevel, l.bm.pixelType);
        EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 320, 200, [&](int32_t x, int32_t y) {
            return uint32_t(f[2 + size_t(y / 8) * 320 + size_t(x / 8) * 8 + size_t(y % 8)] >> (7 - x % 8)) & 1;
        }));
        Bytes longer = f;
        longer.push_back(0);
        EXPECT_EQ(kImageNotRecognised, resultOf(r.row, longer));
        // Changes the bytes the model above reads, so it has to stay last.
        f[1] ^= 0x10;
        EXPECT_EQ(kImageNotRecognised, resultOf(r.row, f));
    }
}

TEST_F(C64Bitmap, ExtensionPassReachesTheRow) {
    Bytes hires(8002, 0x0F);
    hires[0] = 0x00, hires[1] = 0x20;
    fmtest::Loaded l;
    // No row is named here, unlike in loadAs(). The bytes would suit "fgs" as well, so the
    // extension has to decide.
    fmtest::load(&l, file("picture.hir", hires));
    EXPECT_EQ(kImageOk, l.result);
    EXPECT_STREQ("Hires C64", l.info.formatText);
    fmtest::Loaded k;
    // The extension "kla" differs from the row's short name "koa" and must still lead to it.
    fmtest::load(&k, file("picture.kla", dump(kMembers[19])));
    EXPECT_EQ(kImageOk, k.result);
    EXPECT_STREQ("Koala Paint", k.info.formatText);
}

TEST_F(C64Bitmap, InformationWithoutPixels) {
    const struct {
        const char* row;
        Bytes data;
        int32_t width, height;
        const char* text;
    } cases[] = {{"koa", dump(kMembers[19]), 320, 200, "Koala Paint"},
                 {"hir", c64t::cat({0x00, 0x20}, Bytes(8000, 1)), 320, 200, "Hires C64"},
                 {"bfli", c64t::cat({0xFF, 0x3B, 0x62}, Bytes(33792, 1)), 320, 400, "BFLI"},
                 {"god", c64t::cat({'G', 'O', 'D', '1', 0, 0, 5, 3}, Bytes(480, 1)), 40, 24, "GoDot clip"}};
    // The sizes come from the data or the row: the GoDot clip's 5 and 3 are cells, giving 5 * 8 =
    // 40 by 3 * 8 = 24 pixels, and its 480 bytes are 4 bits for each of them.
    for (const auto& c : cases) {
        ImageInfoRecord info{};
        EXPECT_EQ(kImageOk, imageGetInfo(file("info.bin", c.data).c_str(), c64t::rowIndex(c.row), 0, &info)) << c.row;
        EXPECT_EQ(c.width, info.width) << c.row;
        EXPECT_EQ(c.height, info.height) << c.row;
        EXPECT_STREQ(c.text, info.formatText);
        infoFree(&info);
    }
}

// ---- run-length members

struct RleCase {
    const char* row;
    const char* text;
    // The coded file's own load address, low byte first, which may differ from the twin's: "gg"
    // has 0x6000 where its twin has 0x0000. Then the byte that introduces a run.
    uint8_t first, second, escape;
    bool countFirst;
    const char* twin;
    size_t twinMember;  // index into kMembers
    size_t decoded;     // bytes of the twin (after its load address) the coded file carries
};

// 10001 is the whole Koala file of 10003 bytes without its address. Doodle's 9024 ends with the
// last bitmap byte, 1026 + 8000 - 2, leaving out the twin's 192 trailing bytes.
const RleCase kRle[] = {
    {"gg", "Koala Paint (Compressed)", 0x00, 0x60, 0xFE, false, "koa", 19, 10001},
    {"ami", "Amica Paint", 0x00, 0x40, 0xC2, true, "koa", 19, 10001},
    {"jj", "Doodle C64 (Compressed)", 0x00, 0x5C, 0xFE, false, "dd", 26, 9024},
};

// The twin's dump with runs and escape bytes in it.
Bytes twinDump(const RleCase& c) {
    Bytes f = dump(kMembers[c.twinMember]);
    // 800 equal bytes exceed the largest count of 255, so the coder splits them into runs of 255,
    // 255, 255 and 35.
    for (size_t i = 100; i < 900; ++i) f[i] = 0;
    // Escape bytes as data: they must come back as picture bytes and not start a run of their own.
    for (size_t i = 1500; i < 1520; ++i) f[i] = c.escape;
    // Three neighbouring runs of 100 bytes, with the values 30, 31 and 32.
    for (size_t i = 3000; i < 3300; ++i) f[i] = uint8_t(i / 100);
    return f;
}

Bytes coded(const RleCase& c, const Bytes& twin, size_t decoded) {
    // Coding starts at 2 because the twin's address is not part of the run data; the case's own
    // address goes in front uncoded.
    return c64t::cat({c.first, c.second}, c64t::encodeRuns(twin, c.escape, c.countFirst, 2, 2 + decoded));
}

TEST_F(C64Bitmap, RunLengthFormsEqualTheirPlainTwins) {
    for (const RleCase& c : kRle) {
        SCOPED_TRACE(c.row);
        const Bytes twin = twinDump(c);
        fmtest::Loaded plain, packed;
        ASSERT_EQ(kImageOk, loadAs(&plain, c.twin, twin));
        ASSERT_EQ(kImageOk, loadAs(&packed, c.row, coded(c, twin, c.decoded)));
        EXPECT_STREQ(c.text, packed.info.formatText);
        EXPECT_TRUE(c64t::samePicture(c64t::pictureOf(packed.bm), c64t::pictureOf(plain.bm)));

        // Runs past the picture stop at its end.
        Bytes overlong = coded(c, twin, c.decoded);
        // Value and count are both 0x77, so the triple means the same in either order. Forty of
        // them add 40 * 119 = 4760 bytes beyond the picture.
        for (int i = 0; i < 40; ++i) overlong.insert(overlong.end(), {c.escape, 0x77, 0x77});
        fmtest::Loaded over;
        ASSERT_EQ(kImageOk, loadAs(&over, c.row, overlong));
        EXPECT_TRUE(c64t::samePicture(c64t::pictureOf(over.bm), c64t::pictureOf(plain.bm)));

        Bytes other = coded(c, twin, c.decoded);
        other[1] ^= 0x01;
        EXPECT_EQ(kImageNotRecognised, resultOf(c.row, other));
    }
}

TEST_F(C64Bitmap, RunLengthFileEndingEarlyShowsWhatItHeld) {
    for (const RleCase& c : kRle) {
        SCOPED_TRACE(c.row);
        const size_t held = 5000;
        Bytes twin = twinDump(c);
        const Bytes cut = coded(c, twin, held);
        // Makes the plain twin the model for the cut file. In Doodle the screen memory comes
        // first, so the 5000 bytes hold all of it and 3976 bytes of bitmap; the cleared rest shows
        // each cell's low nibble.
        std::fill(twin.begin() + long(2 + held), twin.end(), 0);  // missing bytes are zero
        fmtest::Loaded plain, packed;
        ASSERT_EQ(kImageOk, loadAs(&plain, c.twin, twin));
        // The result is an error, yet there are pixels to compare because loadAs() asks to keep
        // incomplete pictures.
        EXPECT_EQ(kImageReadError, loadAs(&packed, c.row, cut));
        EXPECT_TRUE(c64t::samePicture(c64t::pictureOf(packed.bm), c64t::pictureOf(plain.bm)));
        // A run cut off by the end of the file ends the data too.
        Bytes torn = cut;
        // An escape with one byte after it lacks its third byte, so it must add nothing to the
        // picture.
        torn.insert(torn.end(), {c.escape, 0x33});
        fmtest::Loaded t;
        EXPECT_EQ(kImageReadError, loadAs(&t, c.row, torn));
        EXPECT_TRUE(c64t::samePicture(c64t::pictureOf(t.bm), c64t::pictureOf(plain.bm)));
    }
}

TEST_F(C64Bitmap, DamagedFilesEndWithAResult) {
    uint32_t seed = 81;
    // Artist 64, Cheese, Micro Illustrator, Koala, Advanced Art Studio and Doodle: multicolour and
    // hires, with the background inside the file, at offset 0, or absent. Each file gets its own
    // seed, so the damage differs from one to the next.
    for (size_t i : {size_t(0), size_t(3), size_t(13), size_t(19), size_t(24), size_t(26)})
        expectDamagedEndWithAResult(kMembers[i].row, dump(kMembers[i]), seed++);
    for (const RleCase& c : kRle) {
        const Bytes twin = twinDump(c);
        expectDamagedEndWithAResult(c.row, coded(c, twin, c.decoded), seed++);
    }
    Bytes hires(8002, 0x3C);
    hires[0] = 0x00, hires[1] = 0x20;
    expectDamagedEndWithAResult("hir", hires, seed++);
}

}  // namespace
