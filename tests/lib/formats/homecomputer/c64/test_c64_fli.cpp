// FLI, AFLI and BFLI pictures (one screen memory per pixel row of a cell)
// and the interlaced pictures of Fun Painter II and GunPaint.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/lib/formats/homecomputer/c64/c64_fixtures.h"

using c64t::Bytes;
using c64t::cat;

namespace {

// The machine's memories as a picture uses them; screens hold 2000 cells so
// the 400-row form fits.
struct FliParts {
    // The 16000 bitmap bytes are 50 cell rows of 320 bytes. Colour memory holds 1024 cells even
    // for 400 rows, so the lower half must reuse it.
    Bytes backgrounds = Bytes(256), colour = Bytes(1024), bitmap = Bytes(16000);
    // Indexed by pixel row within the cell (y % 8), so each row of a cell has its own pair of
    // colours.
    Bytes screen[8];
    FliParts() {
        for (size_t i = 0; i < 256; ++i) backgrounds[i] = uint8_t(i * 7 + 0x30);  // high nibbles set on purpose
        for (size_t i = 0; i < 1024; ++i) colour[i] = uint8_t(i * 5 + 0xA0);
        // The i * 37 term alone repeats after 256 bytes. The i / 320 term shifts it for each cell
        // row, so a decoder that reads the wrong cell row gives a different picture.
        for (size_t i = 0; i < bitmap.size(); ++i) bitmap[i] = uint8_t(i * 37 + i / 320 * 11 + 0x5A);
        for (int k = 0; k < 8; ++k) {
            screen[k].resize(2000);
            // The k * 29 term makes the eight memories differ at the same cell: cell 0 holds 3 in
            // screen 0 and 32 in screen 1. Mixing up the screens therefore shows.
            for (size_t i = 0; i < 2000; ++i) screen[k][i] = uint8_t(i * 7 + size_t(k) * 29 + 3);
        }
    }
};

// Fills the gaps that the models never read, so a decoder that takes a gap for picture data fails
// the comparison.
const uint8_t kFiller = 0xEE;

// Copies n bytes starting at from. There is no bounds check: from + n must not exceed b.size().
Bytes part(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + long(from), b.begin() + long(from + n)); }

// With the table the file has 2 + 256 + 1024 + 8 * 1024 + 8000 = 17474 bytes, without it 17218.
// Each screen's 1000 cells are padded to 1024, but the bitmap has no padding after it.
Bytes fliFile(const FliParts& p, bool table) {
    Bytes f = {0x00, uint8_t(table ? 0x3B : 0x3C)};
    if (table) f = cat(f, p.backgrounds);
    f = cat(f, p.colour);
    for (int k = 0; k < 8; ++k) f = cat(f, cat(part(p.screen[k], 0, 1000), Bytes(24, kFiller)));
    return cat(f, part(p.bitmap, 0, 8000));
}

// This form stores neither a background table nor colour memory, so the screens start right after
// the two address bytes.
Bytes afliFile(const FliParts& p) {
    Bytes f = {0x00, 0x40};
    for (int k = 0; k < 8; ++k) f = cat(f, cat(part(p.screen[k], 0, 1000), Bytes(24, kFiller)));
    return cat(f, part(p.bitmap, 0, 8000));
}

// The upper half as in the other forms; the lower half stores each part's
// first cell row last.
Bytes bfliFile(const FliParts& p) {
    // Here the bitmap of the upper half is padded to 8192 bytes too, so the lower half starts at 3
    // + 1024 + 8192 + 8192 = 17411.
    Bytes f = cat({0xFF, 0x3B, 0x62}, p.colour);
    for (int k = 0; k < 8; ++k) f = cat(f, cat(part(p.screen[k], 0, 1000), Bytes(24, kFiller)));
    f = cat(cat(f, part(p.bitmap, 0, 8000)), Bytes(192, kFiller));
    // Cells 1024 to 1999 come first, then 24 filler bytes, then cells 1000 to 1023, which again
    // makes 1024 bytes a screen. The bitmap follows the same order with 8 bytes a cell: 7808, 192
    // filler, 192.
    for (int k = 0; k < 8; ++k)
        f = cat(f, cat(cat(part(p.screen[k], 1024, 976), Bytes(24, kFiller)), part(p.screen[k], 1000, 24)));
    return cat(cat(cat(f, part(p.bitmap, 8192, 7808)), Bytes(192, kFiller)), part(p.bitmap, 8000, 192));
}

enum Form { kWithTable, kNoTable, kAfli, kBfli };

// The model the decoder is checked against: the colour index of one pixel, worked out from the
// memories and not from the file. For x = 25, y = 9 the cell is 40 + 3 = 43, the screen is 1 and
// the bitmap byte is 320 + 24 + 1 = 345.
uint32_t fliIndex(const FliParts& p, Form form, int32_t x, int32_t y) {
    const size_t cell = size_t(y / 8) * 40 + size_t(x / 8), s = size_t(y % 8);
    const uint8_t b = p.bitmap[size_t(y / 8) * 320 + size_t(x / 8) * 8 + s];
    const uint8_t v = p.screen[s][cell];
    // One bit a pixel: a set bit takes the high nibble of the screen byte, a clear bit the low
    // one. The leftmost 24 pixels are 15 whatever the memories hold.
    if (form == kAfli) return x < 24 ? 15 : (b >> (7 - x % 8)) & 1 ? v >> 4 : v & 0x0F;
    // Two bits cover two pixels, so x = 24 and x = 25 both use shift 6, and x = 30 uses shift 0.
    const int pair = (b >> (6 - 2 * ((x / 2) % 4))) & 3;
    // Must come before the test for the left 24 pixels, because pair 0 shows the background there
    // as well. Row y uses table entry 6 + y, at most 205 since only the 200-row form has a table.
    if (pair == 0) return form == kWithTable ? p.backgrounds[size_t(6 + y)] & 0x0F : 0;
    if (x < 24) return pair == 3 ? 9 : 15;
    // The modulo matters only for the 400-row form: cell 1024 reads colour cell 0 again, while
    // cells 1000 to 1023 still use their own entries.
    return pair == 1 ? v >> 4 : pair == 2 ? v & 0x0F : p.colour[cell % 1024] & 0x0F;
}

class C64Fli : public c64t::C64Test {};

TEST_F(C64Fli, EveryFormShowsItsMemories) {
    const FliParts p;
    const struct {
        Form form;
        Bytes file;
        const char* text;
        int32_t height;
    } cases[] = {{kWithTable, fliFile(p, true), "FLI", 200},
                 {kNoTable, fliFile(p, false), "FLI", 200},
                 {kAfli, afliFile(p), "AFLI", 200},
                 {kBfli, bfliFile(p), "BFLI", 400}};
    // All four forms go through the same format row, so each must be told apart by its content.
    // The expected text and height prove that the right one was chosen.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "bfli", c.file));
        EXPECT_STREQ(c.text, l.info.formatText);
        EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 320, c.height,
                                  [&](int32_t x, int32_t y) { return fliIndex(p, c.form, x, y); }));
        // The model yields colour indices, so a wrong palette would pass the picture check. Two
        // entries are sampled for that reason.
        const uint8_t red2 = l.bm.palette[kPalRed + 2], blue14 = l.bm.palette[kPalBlue + 14];
        EXPECT_EQ(0x88, red2);
        EXPECT_EQ(0xFF, blue14);
    }
    // 3 + 1024 + 4 * 8192 = 33795, which guards the layout built by bfliFile itself.
    EXPECT_EQ(33795u, bfliFile(p).size());
}

// Up to 2048 bytes may follow a complete FLI file, and one more makes it unrecognised. The last
// two rows have a fitting length but a wrong byte in the signature, so only the signature can
// refuse them.
TEST_F(C64Fli, FliSizeRangeAndSignatures) {
    const FliParts p;
    const Bytes table = fliFile(p, true), plain = fliFile(p, false);
    ASSERT_EQ(17474u, table.size());
    ASSERT_EQ(17218u, plain.size());
    const struct {
        Bytes file;
        ImageResult result;
    } cases[] = {
        {part(table, 0, 17473), kImageNotRecognised}, {table, kImageOk},
        {cat(table, Bytes(2048, 1)), kImageOk},       {cat(table, Bytes(2049, 1)), kImageNotRecognised},
        {part(plain, 0, 17217), kImageNotRecognised}, {cat(plain, Bytes(2048, 1)), kImageOk},
        {cat(plain, Bytes(2049, 1)), kImageNotRecognised},
        {cat({0xFF, 0x3B, 0x63}, Bytes(33792, 0)), kImageNotRecognised},
        {cat({0x00, 0x3D}, Bytes(17472, 0)), kImageNotRecognised},
    };
    // The index printed on failure is the position in the table, since the rows carry no name.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(cases[i].result, resultOf("bfli", cases[i].file)) << i;
}

TEST_F(C64Fli, ShortFilesShowWhatTheyHeld) {
    const FliParts p;
    // AFLI cut inside the bitmap: the missing bytes are zero.
    FliParts cutParts = p;
    // Byte 4000 lies halfway through cell row 12. From there on the zero bits select the low
    // nibble of the screen byte, so the missing part is expected in screen colours and not as a
    // blank area.
    std::fill(cutParts.bitmap.begin() + 4000, cutParts.bitmap.end(), 0);
    fmtest::Loaded a;
    EXPECT_EQ(kImageReadError, loadAs(&a, "bfli", part(afliFile(p), 0, 2 + 8192 + 4000)));
    // The three variants share a row; the reason names the one the file is.
    EXPECT_STREQ("AFLI : truncated", a.info.message);
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(a.bm), 320, 200,
                              [&](int32_t x, int32_t y) { return fliIndex(cutParts, kAfli, x, y); }));
    // BFLI cut in its lower half keeps the upper half whole.
    fmtest::Loaded b;
    // The upper half ends at byte 17411, so this cut falls in the third screen of the lower half.
    // Only the first 200 rows are compared below.
    EXPECT_EQ(kImageReadError, loadAs(&b, "bfli", part(bfliFile(p), 0, 20000)));
    EXPECT_STREQ("BFLI : truncated", b.info.message);
    fmtest::Loaded f;
    // With the extra "fli" argument a file far below 17218 bytes counts as cut short, whereas
    // FliSizeRangeAndSignatures expects one that lacks a single byte to be refused without it.
    EXPECT_EQ(kImageReadError, loadAs(&f, "bfli", part(fliFile(p, false), 0, 9000), "fli"));
    EXPECT_STREQ("FLI : truncated", f.info.message);
    EXPECT_TRUE(c64t::matches(
        c64t::pictureOf(b.bm), 320, 400, [&](int32_t x, int32_t y) { return fliIndex(p, kBfli, x, y); }, 200));
}

// ---- interlaced pictures

const char kFunSignature[] = "FUNPAINT (MT) ";
// Both signatures are 14 characters including the closing space. They are copied by that length,
// so the terminating zero never enters a file.
const char kGunSignature[] = "GUNPAINT (JZ) ";
// Bitmap B ends at 25576 + 8000 = 33576. The last 100 bytes belong to the data but are not read by
// the model.
constexpr size_t kFunData = 33676;

// The data of a Fun Painter II file: screen set A, bitmap A, colour memory,
// screen set B, bitmap B.
Bytes interlacedData(bool sameFrames = false) {
    // Offsets used throughout: screens A at 0, bitmap A at 8192, colours at 16384, screens B at
    // 17384, bitmap B at 25576. Colour memory has no padding here, unlike the screens.
    Bytes d(kFunData);
    for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(i * 131 + i / 977 + 17);
    std::memcpy(d.data() + 1000, kGunSignature, 14);  // unread cells of the first screen memory
    if (sameFrames) {
        std::memcpy(d.data() + 17384, d.data(), 8192);
        std::memcpy(d.data() + 25576, d.data() + 8192, 8000);
    }
    return d;
}

// The header takes 2 + 14 + 2 = 18 bytes and stays plain. Byte 16 says whether the data after it
// are run-coded.
Bytes funPainterFile(const Bytes& data, bool packed) {
    Bytes f = {0xF0, 0x3F};
    f.insert(f.end(), kFunSignature, kFunSignature + 14);
    f.insert(f.end(), {uint8_t(packed ? 1 : 0), 0});
    return cat(f, packed ? c64t::encodeRuns(data, 0xAD, true) : data);
}

// Writes the same memories with colour memory padded to 1024 bytes, so everything from screens B
// on sits 24 bytes later than in the data. The signature lands at 2 + 1000 = 1002.
Bytes gunPaintFile(const Bytes& d) {
    Bytes f = cat({0x00, 0x40}, part(d, 0, 8192));
    f = cat(cat(f, part(d, 8192, 8000)), Bytes(192, kFiller));
    f = cat(cat(f, part(d, 16384, 1000)), Bytes(24, kFiller));
    f = cat(f, part(d, 17384, 8192));
    return cat(cat(f, part(d, 25576, 8000)), Bytes(192, kFiller));
}

uint32_t rgbAt(uint32_t index) {
    static const uint32_t kIfli[16] = {0x000000, 0xF0F0F0, 0xF00000, 0x00F0F0, 0xF000F0, 0x00F000,
                                       0x0000F0, 0xF0F000, 0xF06000, 0xA04000, 0xF07070, 0x505050,
                                       0x808080, 0x90F090, 0x9090F0, 0xB0B0B0};
    return kIfli[index];
}

// Averages each channel by itself and rounds down. Two channels can add up to 480, which would
// spill into the next channel if the whole words were added.
uint32_t half(uint32_t a, uint32_t b) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) out |= (((a >> shift & 0xFF) + (b >> shift & 0xFF)) / 2) << shift;
    return out;
}

// The blended picture: frame B one pixel right of frame A, each pixel the
// mean of the two frames' colours there.
std::vector<uint32_t> blended(const Bytes& d) {
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < 200; ++y) {
        const size_t s = size_t(y % 8);
        // Frame B starts one pixel to the right, so the first pixel of each row is mixed with
        // black. This has to be reset for every row, or the end of one row would leak into the
        // next.
        uint32_t previous = 0;
        for (int32_t j = 0; j < 160; ++j) {
            const size_t cell = size_t(y / 8) * 40 + size_t(j / 4);
            const size_t at = size_t(y / 8) * 320 + size_t(j / 4) * 8 + s;
            const int shift = 6 - 2 * (j % 4);
            // Both frames pass through here with their own bitmap and screens but share colour
            // memory. Pair 0 is black, and the left 24 pixels get no special treatment as they do
            // in fliIndex.
            auto colour = [&](size_t bitmapAt, size_t screensAt) {
                const int pair = (d[bitmapAt + at] >> shift) & 3;
                const uint8_t v = d[screensAt + s * 1024 + cell];
                return rgbAt(pair == 0 ? 0 : pair == 1 ? v >> 4 : pair == 2 ? v & 0x0F : d[16384 + cell] & 0x0F);
            };
            const uint32_t a = colour(8192, 0), b = colour(25576, 17384);
            // Pixel 2j mixes A's pixel j with B's pixel j - 1, and pixel 2j + 1 mixes both pixels
            // j. That gives 320 values a row from 160.
            out.push_back(half(previous, a));
            out.push_back(half(a, b));
            previous = b;
        }
    }
    return out;
}

class C64Interlace : public c64t::C64Test {};

TEST_F(C64Interlace, FunPainterBlendsBothFrames) {
    const Bytes d = interlacedData();
    const std::vector<uint32_t> want = blended(d);
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed);
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "fp2", funPainterFile(d, packed)));
        EXPECT_STREQ("Fun Painter II", l.info.formatText);
        EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 320, 200,
                                  [&](int32_t x, int32_t y) { return want[size_t(y) * 320 + size_t(x)]; }));
    }
    Bytes wrong = funPainterFile(d, false);
    // Byte 15 is the last character of the signature, so a reader that compares fewer than 14
    // characters would fail here.
    wrong[15] = 'X';
    EXPECT_EQ(kImageNotRecognised, resultOf("fp2", wrong));
}

TEST_F(C64Interlace, IdenticalFramesStillShiftHalfAPixel) {
    // Pair 1 everywhere with screen colour 1: the left edge is half as bright.
    Bytes d(kFunData, 0x55);
    // Bitmap bytes of 0x55 hold four pairs of 01, which take the high nibble, here colour 1 =
    // 0xF0F0F0. Mixed with black that gives 0x78 a channel at x = 0.
    for (size_t i = 0; i < 8192; ++i) d[i] = d[17384 + i] = 0x10;
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "fp2", funPainterFile(d, true)));
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 320, 200,
                              [](int32_t x, int32_t) { return x == 0 ? 0x787878u : 0xF0F0F0u; }));
    // A picture, its own twin as the second frame: right halves keep their colour.
    const Bytes same = interlacedData(true);
    const std::vector<uint32_t> want = blended(same);
    fmtest::Loaded s;
    ASSERT_EQ(kImageOk, loadAs(&s, "fp2", funPainterFile(same, false)));
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(s.bm), 320, 200,
                              [&](int32_t x, int32_t y) { return want[size_t(y) * 320 + size_t(x)]; }));
}

TEST_F(C64Interlace, GunPaintEqualsItsFunPainterTwin) {
    const Bytes d = interlacedData();
    fmtest::Loaded fun, gun;
    ASSERT_EQ(kImageOk, loadAs(&fun, "fp2", funPainterFile(d, false)));
    ASSERT_EQ(kImageOk, loadAs(&gun, "gun", gunPaintFile(d)));
    EXPECT_STREQ("IFLI", gun.info.formatText);
    // Compares the two decoders with each other. FunPainterBlendsBothFrames ties the Fun Painter
    // picture to the model.
    EXPECT_TRUE(c64t::samePicture(c64t::pictureOf(gun.bm), c64t::pictureOf(fun.bm)));
    Bytes wrong = gunPaintFile(d);
    // Changes only the first letter of the signature from upper to lower case, so the comparison
    // has to be exact.
    wrong[1002] = 'g';
    EXPECT_EQ(kImageNotRecognised, resultOf("gun", wrong));
    wrong = gunPaintFile(d);
    wrong[1] = 0x41;
    EXPECT_EQ(kImageNotRecognised, resultOf("gun", wrong));
}

TEST_F(C64Interlace, ShortFilesShowWhatTheyHeldInBlack) {
    const Bytes d = interlacedData();
    Bytes held = d;
    // Byte 20000 is 2616 bytes into screens B. All of bitmap B is missing, so frame B is pair 0
    // everywhere, which is black, and the picture shows frame A at half brightness.
    std::fill(held.begin() + 20000, held.end(), 0);
    const std::vector<uint32_t> want = blended(held);
    // All three files end at the same data byte and so share one expected picture. GunPaint has 24
    // padding bytes before screens B, hence the sum by parts in place of 20000.
    const struct {
        const char* row;
        Bytes file;
    } cases[] = {{"fp2", part(funPainterFile(d, false), 0, 18 + 20000)},
                 {"fp2", funPainterFile(part(d, 0, 20000), true)},
                 {"gun", part(gunPaintFile(d), 0, 2 + 8192 + 8192 + 1024 + 2616)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        fmtest::Loaded l;
        EXPECT_EQ(kImageReadError, loadAs(&l, c.row, c.file));
        // Run-coded files end inside the reader's buffer; the reason is given all the same.
        EXPECT_NE(nullptr, std::strstr(l.info.message, ": truncated")) << l.info.message;
        EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 320, 200,
                                  [&](int32_t x, int32_t y) { return want[size_t(y) * 320 + size_t(x)]; }));
    }
}

TEST_F(C64Interlace, DamagedFilesEndWithAResult) {
    const FliParts p;
    const Bytes d = interlacedData();
    // Each call gets its own seed, counting up from 181, so a failure can be repeated with the
    // same damage.
    uint32_t seed = 181;
    for (const Bytes& f : {fliFile(p, true), fliFile(p, false), afliFile(p), bfliFile(p)})
        expectDamagedEndWithAResult("bfli", f, seed++);
    expectDamagedEndWithAResult("fp2", funPainterFile(d, false), seed++);
    expectDamagedEndWithAResult("fp2", funPainterFile(d, true), seed++);
    expectDamagedEndWithAResult("gun", gunPaintFile(d), seed++);
}

}  // namespace
