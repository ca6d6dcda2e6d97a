// More Atari ST screens (Art Director, Dali, Doodle, Tiny, ZZ Rough, STAD)
// and the 8-bit machines' screens (ZX Spectrum, MSX 2, Amstrad CPC, TRS-80,
// Oric), from hand-made files built after their layouts.
#include <gtest/gtest.h>

#include <cstring>

#include "lib/core/stream.h"
#include "lib/formats/homecomputer/homecomputer.h"
#include "tests/lib/formats/homecomputer/homecomputer_fixtures.h"

using homet::Bytes;

namespace {

// Gives each pixel a value from 0 to 15 that depends on x, y and their product, so shifted rows,
// swapped planes or a wrong stride show up as mismatches. For example (10, 3) gives (2 + 1 + 30) %
// 16 = 1. Screens with fewer planes keep only the low bits, and the expected value must then be
// masked in the same way.
uint32_t screenModel(int32_t x, int32_t y) { return uint32_t((x / 5 + y / 3 + x * y) % 16); }

class Screens : public homet::HomeComputerTest {
protected:
    // The RGB of pixel (x, y) of a load.
    static uint32_t rgbAt(const fmtest::Loaded& l, int32_t x, int32_t y) {
        // The whole bitmap is converted on each call. This suits a few spot checks; the loops over
        // many pixels below convert once and index the image themselves.
        const oracle::Image im = fmtest::rgbOf(l.bm);
        // Rows are packed with three bytes a pixel and no padding, so in a 320-wide image pixel
        // (2, 1) starts at byte (320 + 2) * 3 = 966.
        const size_t i = (size_t(y) * size_t(im.width) + size_t(x)) * 3;
        return uint32_t(im.data[i]) << 16 | uint32_t(im.data[i + 1]) << 8 | im.data[i + 2];
    }
};

Bytes stPalette() {
    Bytes p;
    // Each entry is a big-endian word with one 0..7 level per nibble: i = 5 gives 0x522 and i = 13
    // gives 0x526. Entries eight apart differ only in the lowest nibble, which keeps all 16
    // distinct. The result is 32 bytes long, and the header builders below rely on that.
    for (int i = 0; i < 16; ++i) homet::appendBe16(p, uint16_t((i & 7) << 8 | (7 - (i & 7)) << 4 | (i >> 1)));
    return p;
}

TEST_F(Screens, PlainAtariScreensDecodeTheirPlanesAndModes) {
    // All three layouts come to 32000 bytes (320 * 200 * 4 / 8, 640 * 200 * 2 / 8 and 640 * 400 /
    // 8), so the length of the pixel data cannot tell the resolutions apart.
    const Bytes low = homet::planarRows(320, 200, 4, true, screenModel);
    const Bytes medium = homet::planarRows(640, 200, 2, true, [](int32_t x, int32_t y) { return screenModel(x, y) & 3; });
    const Bytes high = homet::planarRows(640, 400, 1, true, [](int32_t x, int32_t y) { return screenModel(x, y) & 1; });

    Bytes art = low;
    const Bytes pal = stPalette();
    art.insert(art.end(), pal.begin(), pal.end());
    // Picture and palette take 32032 bytes; the other 480 are filler with a non-zero value, so a
    // palette read from the wrong place would not pass for zeros.
    art.resize(32512, 0xEE);
    // The Dali header is 128 bytes: four zeros, the palette at bytes 4 to 35, then zeros. The
    // screen data follows directly.
    Bytes dali(4, 0);
    dali.insert(dali.end(), pal.begin(), pal.end());
    dali.resize(128, 0);
    // The mask is the highest colour index the planes can hold, 15, 3 or 1, and cuts screenModel
    // down to what was drawn.
    const struct {
        const char* binding;
        Bytes data;
        const char* ext;
        int32_t width, height;
        uint32_t mask;
        const char* text;
    } cases[] = {
        {"artdir", art, "art", 320, 200, 15, "Art Director"},
        {"dali", c64t::cat(dali, low), "sd0", 320, 200, 15, "Dali (Low Resolution)"},
        {"dali", c64t::cat(dali, medium), "sd1", 640, 200, 3, "Dali (Medium Resolution)"},
        {"dali", c64t::cat(dali, high), "sd2", 640, 400, 1, "Dali (High Resolution)"},
        {"doodle", high, "doo", 640, 400, 1, "Doodle Atari"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, c.binding, c.data, c.ext));
        EXPECT_STREQ(c.text, l.info.formatText);
        // This compares colour indexes, not RGB, so it proves the plane order but says nothing of
        // the palette.
        EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), c.width, c.height,
                                  [&](int32_t x, int32_t y) { return screenModel(x, y) & c.mask; }));
    }
    // Dali: medium resolution has its own size and resolution; a path that
    // ends in another digit is not Dali.
    fmtest::Loaded m;
    ASSERT_EQ(kImageOk, loadAs(&m, "dali", c64t::cat(dali, medium), "sd1"));
    EXPECT_EQ(150, m.bm.xDpi);
    // These are the bytes just accepted as "sd1". No extension is passed here, so the refusal
    // comes from the path and not from the content.
    EXPECT_EQ(kImageNotRecognised, resultOf("dali", c64t::cat(dali, medium)));
    fmtest::Loaded three;
    EXPECT_EQ(kImageNotRecognised, loadAs(&three, "dali", c64t::cat(dali, medium), "sd3"));
    // Doodle's set bits are white.
    fmtest::Loaded d;
    ASSERT_EQ(kImageOk, loadAs(&d, "doodle", high, "doo"));
    // Row 0 is black for x = 0 to 4, white for 5 to 9, black for 10 to 14 and white at 15. Both
    // colours occur, so a reversed palette, which the index comparison above would let through,
    // fails here.
    for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(screenModel(x, 0) & 1 ? 0xFFFFFFu : 0u, rgbAt(d, x, 0)) << x;
}

// ---- Tiny

// The order Tiny's words fill the screen: plane word, group, row.
size_t tinyWordAt(size_t n) {
    // A plane has 20 groups of 200 rows, or 4000 words, and the row changes fastest. The result is
    // a word index into the interleaved screen, where a row is 80 words: n = 4201 is plane 1,
    // group 1, row 1, giving 80 + 4 + 1 = 85. Callers double it to get a byte offset.
    const size_t k = n / 4000, g = n % 4000 / 200, r = n % 200;
    return r * 80 + g * 4 + k;
}

// Builds a file with a 37-byte header, or 41 bytes when the mode byte is 3 or more and four extra
// bytes follow it. The control block is counted in bytes but the data block in words, hence the
// division by two; words must therefore hold an even number of bytes.
Bytes tinyFile(int modeByte, const Bytes& controls, const Bytes& words) {
    Bytes out{uint8_t(modeByte)};
    if (modeByte >= 3) out.insert(out.end(), 4, 0);
    const Bytes pal = stPalette();
    out.insert(out.end(), pal.begin(), pal.end());
    homet::appendBe16(out, uint16_t(controls.size()));
    homet::appendBe16(out, uint16_t(words.size() / 2));
    out.insert(out.end(), controls.begin(), controls.end());
    out.insert(out.end(), words.begin(), words.end());
    return out;
}

TEST_F(Screens, TinyRunsFillTheScreenColumnByColumn) {
    // A low-resolution screen coded as literal copies and runs, decoded back.
    const Bytes screen = homet::planarRows(320, 200, 4, true, screenModel);
    Bytes controls, words;
    // Walks the screen in the file's word order, not in memory order, so a run joins words that
    // lie one above the other.
    for (size_t n = 0; n < 16000;) {
        const size_t at = tinyWordAt(n);
        size_t same = 1;
        // A run stops at 127 because the control byte is signed: larger values would read as
        // negative and mean a copy. The bound on n + same comes first, so that no position after
        // the last of the 16000 words is compared.
        while (n + same < 16000 && same < 127 &&
               std::memcmp(&screen[2 * tinyWordAt(n + same)], &screen[2 * at], 2) == 0)
            ++same;
        if (same >= 2) {
            controls.push_back(uint8_t(same));
            words.insert(words.end(), screen.begin() + long(2 * at), screen.begin() + long(2 * at + 2));
            n += same;
        } else {
            // A negative control copies that many words, so -1, stored as 0xFF, copies one.
            // Neighbouring single words are not joined; every control written here takes exactly
            // one word from the data block.
            controls.push_back(uint8_t(-1));
            words.insert(words.end(), screen.begin() + long(2 * at), screen.begin() + long(2 * at + 2));
            ++n;
        }
    }
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "tiny", tinyFile(0, controls, words), "tny"));
    EXPECT_STREQ("Tiny", l.info.formatText);
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 320, 200, screenModel));

    // Mode byte 4: four cycling bytes, then medium resolution.
    fmtest::Loaded medium;
    // Control 0 takes a 16-bit count from the next two bytes. 0x3E80 is 16000, so a single run of
    // 0xFFFF fills the whole screen.
    ASSERT_EQ(kImageOk, loadAs(&medium, "tiny", tinyFile(4, {0, 0x3E, 0x80}, {0xFF, 0xFF}), "tn2"));
    EXPECT_EQ(640, medium.bm.width);
    EXPECT_EQ(200, medium.bm.height);

    // Counted runs and copies; control 0 with count 0 consumes a word.
    uint8_t out[33000] = {};
    // Read as three commands: 0 with count 0, which uses up 0xDEAD and places nothing; 1 with
    // count 2, which copies 0x1122 and 0x3344; and 3, which repeats 0x5566 three times.
    const uint8_t ctl[] = {0, 0, 0, 1, 0, 2, 3};
    const uint8_t data[] = {0xDE, 0xAD, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    // The 4 is the number of data words, not bytes, and the result is the number of words placed:
    // 0 + 2 + 3 = 5.
    EXPECT_EQ(5u, tinyDecode(ctl, sizeof ctl, data, 4, out));
    const uint8_t want[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x55, 0x66, 0x55, 0x66};
    for (size_t i = 0; i < 5; ++i) {
        // Consecutive words go down the first column, so they land 160 bytes apart, one screen row
        // each.
        EXPECT_EQ(want[2 * i], out[160 * i]) << i;
        EXPECT_EQ(want[2 * i + 1], out[160 * i + 1]) << i;
    }
    // The buffer began as zeros, so a zero in the sixth row shows that the decoder stopped after
    // five words.
    EXPECT_EQ(0, out[160 * 5]);

    // Cut inside the header, or inside the control or data blocks: no picture,
    // and the reason says the file was cut.
    const Bytes whole = tinyFile(0, controls, words), cycling = tinyFile(3, controls, words);
    // Offsets 2, 20 and 36 fall inside both headers. 38 and 40 are in the control block of the
    // plain file but still in the 41-byte header of the cycling one. Half the size falls in the
    // data block, which is twice as long as the controls, and the last cut splits its end.
    for (const Bytes* f : {&whole, &cycling})
        for (const size_t at : {size_t(2), size_t(20), size_t(36), size_t(38), size_t(40), f->size() / 2,
                                f->size() - 3}) {
            fmtest::Loaded c;
            EXPECT_EQ(kImageCorrupt, loadAs(&c, "tiny", Bytes(f->begin(), f->begin() + long(at)), "tny")) << at;
            EXPECT_STREQ("Tiny : truncated", c.info.message) << at;
        }
    EXPECT_EQ(kImageNotRecognised, resultOf("tiny", tinyFile(6, {}, {})));
    // Blocks that end before the screen is full: damaged, the words placed shown.
    fmtest::Loaded part;
    // 0x1F40 is 8000, half the 16000 words needed. Unlike the cut files above, both blocks are as
    // long as their counts say, so the message differs and a bitmap is still delivered.
    EXPECT_EQ(kImageCorrupt, loadAs(&part, "tiny", tinyFile(1, {0, 0x1F, 0x40}, {0xFF, 0xFF}), "tn1"));
    EXPECT_STREQ("Tiny : Coded screen incomplete !", part.info.message);
    EXPECT_EQ(640, part.bm.width);
    expectDamagedEndWithAResult("tiny", tinyFile(0, controls, words), 31);
}

// ---- ZZ Rough

Bytes zzFile(const std::string& count, const Bytes& counts, const Bytes& values) {
    // The number of runs is written as decimal text and ended by CR LF, so the header length
    // varies with its digits. All run lengths come next to the palette, and the four-byte values
    // follow as a separate block: "80" means 80 counts and then 320 value bytes.
    const std::string head = "(c)F.VERNOLT" + count + "\r\n";
    Bytes out(head.begin(), head.end());
    const Bytes pal = stPalette();
    out.insert(out.end(), pal.begin(), pal.end());
    out.insert(out.end(), counts.begin(), counts.end());
    out.insert(out.end(), values.begin(), values.end());
    return out;
}

TEST_F(Screens, ZzRoughRunsFillColumnsOfUnits) {
    // Column c holds 200 units of value c: runs of 100 and 100.
    Bytes counts, values;
    // 40 columns of 200 four-byte units make the 32000-byte screen. Splitting each column into two
    // runs also checks that a second run continues where the first ended.
    for (uint8_t c = 0; c < 40; ++c)
        for (int half = 0; half < 2; ++half) {
            counts.push_back(100);
            // One pixel is set per unit. Column 3 holds 0x10 in its first byte, which is plane 2
            // of the second group, so pixel 19 gets colour 4.
            values.insert(values.end(), {uint8_t(0x80 >> (c % 8)), 0, 0, 0});
        }
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "zzrough", zzFile("80", counts, values), "rgh"));
    EXPECT_STREQ("ZZ Rough", l.info.formatText);
    // Unit c is half a 16-pixel group: its first word is plane 0 of group c / 2
    // when c is even, plane 2 when odd.
    const Bytes screen = [&] {
        Bytes s(32000, 0);
        for (int r = 0; r < 200; ++r)
            for (int c = 0; c < 40; ++c) s[size_t(r) * 160 + size_t(c) * 4] = uint8_t(0x80 >> (c % 8));
        return s;
    }();
    const c64t::Picture p = c64t::pictureOf(l.bm);
    // All rows are alike, so the expected value is taken from row 0 of the model screen, while the
    // picture is checked at row 150, inside the second run of each column.
    for (int32_t x = 0; x < 320; ++x) {
        const size_t group = size_t(x / 16) * 8;
        const int bit = 7 - x % 8;
        uint32_t v = 0;
        // Plane k of a group is a two-byte word: k * 2 picks the word and x % 16 / 8 its left or
        // right byte. Each plane adds bit k of the colour index.
        for (int k = 0; k < 4; ++k) v |= uint32_t(screen[group + size_t(k) * 2 + size_t(x % 16 / 8)] >> bit & 1) << k;
        ASSERT_EQ(v, p.at(x, 150)) << x;
    }
    // Twelve runs cover the first column only: the rest stays colour 0.
    Bytes few(12, 16), fewValues;
    // Twelve counts of 16 cover 192 units, rows 0 to 191. With 0xFF in all four bytes, planes 0
    // and 1 are set, hence colour 3 at row 100 and colour 0 at row 195.
    for (int i = 0; i < 12; ++i) fewValues.insert(fewValues.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    fmtest::Loaded part;
    ASSERT_EQ(kImageOk, loadAs(&part, "zzrough", zzFile("12", few, fewValues), "rgh"));
    const c64t::Picture q = c64t::pictureOf(part.bm);
    EXPECT_EQ(3u, q.at(0, 100));
    EXPECT_EQ(0u, q.at(0, 195));
    EXPECT_EQ(0u, q.at(16, 0));
    EXPECT_EQ(kImageNotRecognised, resultOf("zzrough", zzFile("8001", few, fewValues)));
    Bytes shortRuns = zzFile("12", few, fewValues);
    // Dropping five bytes removes the last value and one byte of the value before it. This format
    // reports the loss as a read error, where Tiny and Stad report a corrupt file.
    shortRuns.resize(shortRuns.size() - 5);
    EXPECT_EQ(kImageReadError, resultOf("zzrough", shortRuns));
    expectDamagedEndWithAResult("zzrough", zzFile("80", counts, values), 35);
}

// ---- STAD

Bytes stadPack(const Bytes& screen, bool columns, uint8_t id, uint8_t pack, uint8_t special) {
    Bytes order;
    // In column order, entry i is row i % 400 of byte column i / 400: i = 401 reads screen[81],
    // the second row of the second column.
    for (size_t i = 0; i < 32000; ++i) order.push_back(columns ? screen[(i % 400) * 80 + i / 400] : screen[i]);
    Bytes out{'p', 'M', '8', uint8_t(columns ? '6' : '5'), id, pack, special};
    for (size_t i = 0; i < order.size();) {
        // Runs end at 256 because the length is stored as n - 1 in one byte.
        size_t n = 1;
        while (i + n < order.size() && order[i + n] == order[i] && n < 256) ++n;
        // A run of the pack byte costs two bytes, so it pays from three on. If the pack byte
        // equals one of the two markers, it must be coded at any length, since a bare marker would
        // be read as a command.
        if (order[i] == pack && (n >= 3 || pack == id || pack == special)) {
            out.insert(out.end(), {id, uint8_t(n - 1)});
        } else if (n >= 4 || order[i] == id || order[i] == special) {
            // Any other run costs three bytes and pays from four on. A byte equal to a marker is
            // coded this way even when alone: a single 0x9B with id 0x9B becomes special, 0x9B, 0.
            out.insert(out.end(), {special, order[i], uint8_t(n - 1)});
        } else {
            out.insert(out.end(), order.begin() + long(i), order.begin() + long(i + n));
        }
        i += n;
    }
    return out;
}

TEST_F(Screens, StadRowsAndColumnsUnpackToTheScreen) {
    // The clear left side gives runs of the pack byte 0x00, the set right side runs of 0xFF for
    // the special marker, and the stripes between them mixed bytes. In column order the left side
    // is over 4800 zero bytes in a row, so the 256 limit is reached too.
    const Bytes screen = homet::planarRows(640, 400, 1, true, [](int32_t x, int32_t y) {
        return uint32_t(x < 100 ? 0 : x > 500 ? 1 : (x / 7 + y) % 3 == 0);
    });
    for (bool columns : {false, true}) {
        SCOPED_TRACE(columns);
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "stad", stadPack(screen, columns, 0x9B, 0x00, 0x9C), "pac"));
        EXPECT_STREQ("Stad", l.info.formatText);
        const oracle::Image im = fmtest::rgbOf(l.bm);
        // Steps of seven rows still meet all three phases of the stripes, as 0, 7 and 14 leave 0,
        // 1 and 2 when divided by 3.
        for (int32_t y = 0; y < 400; y += 7)
            for (int32_t x = 0; x < 640; ++x) {
                const bool set = screen[size_t(y) * 80 + size_t(x / 8)] >> (7 - x % 8) & 1;
                // A set bit is black here, the reverse of Doodle.
                ASSERT_EQ(set ? 0 : 255, im.data[(size_t(y) * 640 + size_t(x)) * 3]) << x << "," << y;
            }
    }
    // "pM86": the first bytes fill the leftmost column from the top.
    uint8_t out[33024] = {};
    Bytes column{0x9B, 0x00, 0x9C};
    // The values stay below 150, and the markers are 0x9B (155) and 0x9C (156), so every byte is a
    // literal. The pack byte 0x00 also occurs and stands for itself.
    for (int i = 0; i < 400; ++i) column.push_back(uint8_t(i % 150));
    column.insert(column.end(), 31600, 0x55);
    const std::string path = file("cols.pac", column);
    StreamSource src;
    streamSourceInit(&src, path.c_str());
    FileStream* s = streamOpen(&src, kStreamReadBinary);
    ASSERT_NE(nullptr, s);
    // The three leading bytes are skipped because stadUnpackColumns gets the markers as arguments
    // and must start at the packed data.
    streamSkip(s, 3);
    EXPECT_EQ(0, stadUnpackColumns(s, out, 0x9B, 0x00, 0x9C));
    streamClose(s);
    EXPECT_EQ(1, out[80]);
    // Row 143 of the first column holds 143, and row 399 holds 399 % 150 = 99. Byte 400 of the
    // data, the first 0x55, starts the second column at out[1].
    EXPECT_EQ(143, out[80 * 143]);
    EXPECT_EQ(99, out[80 * 399]);
    EXPECT_EQ(0x55, out[1]);

    Bytes cut = stadPack(screen, false, 0x9B, 0x00, 0x9C);
    cut.resize(cut.size() / 2);
    // Nothing is shown of a cut screen; past the signature the file is called cut.
    expectRefusals("stad", {{"cut", cut, kImageCorrupt, "Stad : truncated"},
                            {"cut head", Bytes{'p', 'M', '8', '5', 0x9B}, kImageCorrupt, "Stad : truncated"}});
    EXPECT_EQ(kImageNotRecognised, resultOf("stad", Bytes{'p', 'M', '8', '7', 1, 2, 3}));
    expectDamagedEndWithAResult("stad", stadPack(screen, true, 0x9B, 0x00, 0x9C), 33);
}

// ---- ZX Spectrum

Bytes zxScreen(uint8_t attribute) {
    Bytes s(6912, 0);
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 256; ++x)
            if (screenModel(x, y) & 1) s[size_t(zxScreenLine(y)) * 32 + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    // The last 768 bytes are one attribute for each 8 by 8 cell, 32 across and 24 down.
    for (size_t i = 6144; i < 6912; ++i) s[i] = attribute;
    return s;
}

TEST_F(Screens, ZxScreensFollowTheInterleavedLinesAndAttributes) {
    // Neighbouring rows lie eight stored lines apart within a block of 64 lines, and row 64 opens
    // the next block.
    EXPECT_EQ(8, zxScreenLine(1));
    EXPECT_EQ(1, zxScreenLine(8));
    EXPECT_EQ(64, zxScreenLine(64));
    const Bytes plain = zxScreen(0x47);  // bright, ink 7, paper 0
    Bytes hobetta(17, 0);
    hobetta[12] = 0x1B;
    hobetta = c64t::cat(hobetta, plain);
    Bytes snapshot(27, 0);
    snapshot = c64t::cat(snapshot, plain);
    // A 27-byte header and 48 KB of memory make 49179 bytes. The screen is the first thing in that
    // memory.
    snapshot.resize(49179, 0);
    const struct {
        const char* binding;
        const Bytes* data;
        uint32_t ink;
        const char* text;
    } cases[] = {
        {"zxscr", &plain, 0xFFFFFF, "Z80 Screen dump"},
        {"zxhob", &hobetta, 0xFFFFFF, "Z80 Screen dump"},
        {"zxsna", &snapshot, 0xFFFFFF, "ZX Spectrum Snapshot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.binding);
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, c.binding, *c.data));
        EXPECT_STREQ(c.text, l.info.formatText);
        const oracle::Image im = fmtest::rgbOf(l.bm);
        ASSERT_EQ(256, im.width);
        ASSERT_EQ(192, im.height);
        for (int32_t y = 0; y < 192; y += 5)
            for (int32_t x = 0; x < 256; ++x) {
                const size_t i = (size_t(y) * 256 + size_t(x)) * 3;
                const uint32_t got = uint32_t(im.data[i]) << 16 | uint32_t(im.data[i + 1]) << 8 | im.data[i + 2];
                ASSERT_EQ(screenModel(x, y) & 1 ? c.ink : 0u, got) << x << "," << y;
            }
    }
    // Paper 2 (red) without bright, ink 1 (blue).
    fmtest::Loaded red;
    // Pixel (0, 0) is clear, as screenModel(0, 0) is 0, so it shows the paper colour. Without
    // bright a channel reaches 0xBF and not 0xFF.
    ASSERT_EQ(kImageOk, loadAs(&red, "zxscr", zxScreen(0x11)));
    EXPECT_EQ(0xBF0000u, rgbAt(red, 0, 0));
    Bytes swapped = hobetta;
    // Moving 0x1B from byte 12 to byte 13 leaves the file length unchanged, so the refusal shows
    // that the header bytes are checked.
    swapped[12] = 0;
    swapped[13] = 0x1B;
    EXPECT_EQ(kImageNotRecognised, resultOf("zxhob", swapped));
    EXPECT_EQ(kImageNotRecognised, resultOf("zxscr", Bytes(plain.begin(), plain.end() - 1)));
}

// ---- MSX 2, CPC, TRS-80

Bytes msxFile(uint16_t start, uint16_t end, const Bytes& vram) {
    // Both addresses are stored low byte first, so 0x3800 becomes 0x00, 0x38. The end is exclusive
    // in this helper, and start <= end <= vram.size() must hold or the copy reads out of range.
    Bytes out{0xFE, uint8_t(start), uint8_t(start >> 8), uint8_t(end), uint8_t(end >> 8), 0, 0};
    out.insert(out.end(), vram.begin() + start, vram.begin() + end);
    return out;
}

TEST_F(Screens, MsxPatternAndColourTables) {
    Bytes vram(0x4000, 0);
    for (size_t i = 0; i < 6144; ++i) {
        vram[i] = uint8_t(i * 37);
        // The high nibble, the colour of set bits, runs from 1 to 15 and the low nibble from 0 to
        // 6. Periods of 15 and 7 do not line up with the 8-byte cells, so a misplaced colour row
        // is noticed.
        vram[8192 + i] = uint8_t((i % 15 + 1) << 4 | (i % 7));
    }
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "msx2", msxFile(0, 0x3800, vram)));
    EXPECT_STREQ("Msx 2 Screen", l.info.formatText);
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 256, 192, [&](int32_t x, int32_t y) {
        // A cell is eight bytes, top to bottom, and a row of 32 cells is 256 bytes: pixel (9, 10)
        // uses byte 256 + 8 + 2 = 266 of either table.
        const size_t i = size_t(y / 8) * 256 + size_t(x / 8) * 8 + size_t(y % 8);
        return uint32_t((vram[i] >> (7 - x % 8) & 1) ? vram[8192 + i] >> 4 : vram[8192 + i] & 15);
    }));
    fmtest::Loaded noColours;
    // The data ends at 0x2000, exactly where the colour table starts, so all colours stay 0 and
    // the patterns cannot be seen.
    ASSERT_EQ(kImageOk, loadAs(&noColours, "msx2", msxFile(0, 0x2000, vram)));
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(noColours.bm), 256, 192, [](int32_t, int32_t) { return 0u; }));
    // A load that runs past the video memory is read, not written beyond it.
    Bytes late{0xFE, 0xFF, 0x3F, 0xFE, 0x7F, 0, 0};
    // The header gives 0x3FFF to 0x7FFE, which is 0x3FFF bytes. Only the first fits below 0x4000.
    late.insert(late.end(), 0x3FFF, 0xAA);
    fmtest::Loaded past;
    EXPECT_EQ(kImageOk, loadAs(&past, "msx2", late));
    EXPECT_EQ(kImageNotRecognised, resultOf("msx2", Bytes{0, 0, 0x40, 0, 0x41, 0, 0, 9}));
    EXPECT_EQ(kImageNotRecognised, resultOf("msx2", Bytes{0, 0, 0x10, 0, 0x10, 0, 0, 9}));
}

TEST_F(Screens, CpcModesPackPixelsInTheirBitOrder) {
    uint8_t screen[16384] = {};
    screen[0] = 0x80;
    screen[1] = 0x02;
    // In mode 0 a byte holds two pixels whose bits are scattered: bit 7 gives the left pixel's
    // value 1 and bit 1 gives its value 8. Pixels 0 and 1 come from the first byte, 2 and 3 from
    // the second.
    EXPECT_EQ(1, cpcPixel('0', 0, 0, 4, screen));
    EXPECT_EQ(0, cpcPixel('0', 0, 1, 4, screen));
    EXPECT_EQ(8, cpcPixel('0', 0, 2, 4, screen));
    EXPECT_EQ(0, cpcPixel('0', 0, 3, 4, screen));
    screen[0] = 0x88;
    // In mode 1 a byte holds four pixels. Bits 7 and 3 of 0x88 both belong to the first, which
    // gives 3.
    const int mode1[4] = {3, 0, 0, 0};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(mode1[x], cpcPixel('1', 0, x, 2, screen)) << x;
    // Row 1 lies 2048 bytes on, row 8 one line of 80 bytes on.
    Bytes file(128, 0);
    // The mode name sits at byte 1 of the 128-byte header and is copied without its terminating
    // zero. The screen of 16384 bytes follows.
    std::memcpy(&file[1], "MODE2", 5);
    file.resize(16512, 0);
    file[128 + 2048] = 0x80;
    file[128 + 80] = 0x01;
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "cpc", file));
    EXPECT_STREQ("CPC screen", l.info.formatText);
    const c64t::Picture p = c64t::pictureOf(l.bm);
    ASSERT_EQ(640, p.width);
    EXPECT_EQ(1u, p.at(0, 1));
    EXPECT_EQ(1u, p.at(7, 8));
    EXPECT_EQ(0u, p.at(0, 0));
    EXPECT_EQ(0xFFFF00u, rgbAt(l, 0, 1));
    // The name is matched with its case: one small letter is enough for a refusal.
    file[1] = 'm';
    EXPECT_EQ(kImageNotRecognised, resultOf("cpc", file));
}

TEST_F(Screens, Trs80RowsSkipTheirSecondHalf) {
    Bytes file(19200, 0);
    for (int y = 0; y < 240; ++y) {
        // Row data starts at byte 20 and repeats every 80 bytes, of which the first 40 are shown.
        // Storing the row number in the first byte lets each row be recognised by its bits.
        file[20 + size_t(y) * 80] = uint8_t(y);
        file[20 + size_t(y) * 80 + 40] = 0xFF;  // skipped
    }
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "hr", file));
    EXPECT_STREQ("TRS-80", l.info.formatText);
    EXPECT_EQ(0u, rgbAt(l, 7, 1));          // a set bit is black
    EXPECT_EQ(0xFFFFFFu, rgbAt(l, 6, 1));
    // 239 is 0xEF, in which only bit 4 is clear, so x = 3 is the one white pixel of the first
    // eight.
    EXPECT_EQ(0u, rgbAt(l, 0, 239));
    EXPECT_EQ(0xFFFFFFu, rgbAt(l, 3, 239));
    // Rows that took the skipped half would shift and turn black here.
    EXPECT_EQ(0u, rgbAt(l, 6, 3));
    EXPECT_EQ(0xFFFFFFu, rgbAt(l, 8, 3));
}

// ---- Oric

TEST_F(Screens, OricSerialAttributes) {
    Bytes screen(8000, 0x40);  // pixel data, all clear: paper
    // Each byte covers six pixels, and an attribute byte takes up its own cell, drawn in the paper
    // colour. A new paper colour already applies in that cell, while the new ink shows from the
    // next pixel data on. Bit 7 inverts a cell by turning colour c into 7 - c.
    const uint8_t row0[] = {0x41, 0x11, 0x7F, 0x09, 0x7F, 0x03, 0xC0 | 0x3F, 0x80 | 0x40};
    std::memcpy(&screen[0], row0, sizeof row0);
    screen[40] = 0x11;
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "ohir", screen));
    EXPECT_STREQ("Hires Oric", l.info.formatText);
    const c64t::Picture p = c64t::pictureOf(l.bm);
    ASSERT_EQ(240, p.width);
    const uint32_t want[] = {0, 0, 0, 0, 0, 7,   // 0x41: five paper, one ink
                             1, 1, 1, 1, 1, 1,   // 0x11: paper red
                             7, 7, 7, 7, 7, 7,   // 0x7F: all ink (white)
                             1, 1, 1, 1, 1, 1,   // 0x09: a text attribute keeps the paper
                             7, 7, 7, 7, 7, 7,   // 0x7F
                             1, 1, 1, 1, 1, 1,   // 0x03: ink yellow, paper shown
                             4, 4, 4, 4, 4, 4,   // inverse all-ink: 7 - 3
                             6, 6, 6, 6, 6, 6};  // inverse paper: 7 - 1
    for (int x = 0; x < 48; ++x) EXPECT_EQ(want[x], p.at(x, 0)) << x;
    for (int x = 0; x < 6; ++x) EXPECT_EQ(1u, p.at(x, 1));
    // Row 1 set red paper and row 2 has no attribute, so black here shows that each row starts
    // again with the default colours.
    EXPECT_EQ(0u, p.at(0, 2));
    EXPECT_EQ(0xFF0000u, rgbAt(l, 6, 0));

    // The tape header is three 0x16 bytes, '$', nine zeros and the text PIC ended by a zero. The
    // screen after it must decode exactly as the bare one did.
    Bytes tap{0x16, 0x16, 0x16, '$', 0, 0, 0, 0, 0, 0, 0, 0, 0, 'P', 'I', 'C', 0};
    tap = c64t::cat(tap, screen);
    fmtest::Loaded t;
    ASSERT_EQ(kImageOk, loadAs(&t, "otap", tap));
    EXPECT_TRUE(c64t::samePicture(c64t::pictureOf(t.bm), p));
    // Dropping two bytes leaves a single 0x16 before the '$', which is too few to be recognised.
    Bytes oneSync(tap.begin() + 2, tap.end());
    EXPECT_EQ(kImageNotRecognised, resultOf("otap", oneSync));
    expectDamagedEndWithAResult("otap", tap, 37);
    EXPECT_EQ(kImageNotRecognised, resultOf("ohir", Bytes(screen.begin(), screen.end() - 1)));
}

}  // namespace
