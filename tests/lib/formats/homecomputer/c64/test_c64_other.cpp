// GoDot, Printfox/Pagefox, GeoPaint, NewsRoom, Print Master and Print Shop.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/lib/formats/homecomputer/c64/c64_fixtures.h"

using c64t::Bytes;
using c64t::cat;

namespace {

// Leaves out the terminating zero, so a four-letter signature is exactly four bytes.
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Bit (7 - x mod 8) of byte x / 8 of a plain row.
uint32_t bitOf(const Bytes& rows, size_t at, int32_t x) { return (rows[at + size_t(x / 8)] >> (7 - x % 8)) & 1; }

// ---- GoDot

uint32_t goDotValue(int32_t x, int32_t y) { return uint32_t(x / 3 + y * 5 + (x * y) % 7) % 16; }

// Cells of 8 x 8 pixels, four bytes a cell row, left to right, band by band.
Bytes goDotCells(int32_t cellsWide, int32_t cellsHigh) {
    // A cell takes 32 bytes, two pixels a byte with the left one in the high nibble. Byte 3 of a
    // row in cell 1 holds pixels 14 and 15.
    Bytes out;
    for (int32_t band = 0; band < cellsHigh; ++band)
        for (int32_t cell = 0; cell < cellsWide; ++cell)
            for (int32_t r = 0; r < 8; ++r)
                for (int32_t b = 0; b < 4; ++b) {
                    const int32_t x = cell * 8 + 2 * b, y = band * 8 + r;
                    out.push_back(uint8_t(goDotValue(x, y) << 4 | goDotValue(x + 1, y)));
                }
    return out;
}

class C64Other : public c64t::C64Test {};

TEST_F(C64Other, GoDotPicturesAndClips) {
    const Bytes full = goDotCells(40, 25);
    const Bytes clip = goDotCells(5, 3);
    // 5 x 3 cells of 32 bytes. The clip header gives the size in cells, width first, which makes
    // 40 x 24 pixels.
    ASSERT_EQ(15u * 32, clip.size());
    // The two bytes before the clip's size differ between the rows while the expected picture
    // stays the same, so they must not affect it.
    const struct {
        Bytes file;
        const char* text;
        int32_t width, height;
    } cases[] = {{cat(text("GOD0"), c64t::encodeRuns(full, 0xAD, true)), "GoDot", 320, 200},
                 {cat(cat(text("GOD1"), {0x12, 0x34, 5, 3}), c64t::encodeRuns(clip, 0xAD, true)), "GoDot clip", 40, 24},
                 // Bytes past the clip are not read.
                 {cat(cat(text("GOD1"), {0, 0, 5, 3}), cat(c64t::encodeRuns(clip, 0xAD, true), Bytes(100, 0x77))),
                  "GoDot clip", 40, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "god", c.file));
        EXPECT_STREQ(c.text, l.info.formatText);
        EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), c.width, c.height, goDotValue));
        // The picture check compares the 4-bit values only, so the palette is sampled separately.
        // Entry 2 has red 0x66 here, not the 0x88 the FLI pictures use.
        EXPECT_EQ(0xAA, l.bm.palette[kPalBlue + 1]);
        EXPECT_EQ(0x66, l.bm.palette[kPalRed + 2]);
    }
    // A count of 0 stands for 256 copies: 512 pixels of colour 1.
    fmtest::Loaded run;
    // 8 x 1 cells need 8 * 32 = 256 bytes, so this single run fills the clip exactly. If 0 were
    // taken as no copies, the file would end with nothing stored.
    ASSERT_EQ(kImageOk, loadAs(&run, "god", cat(text("GOD1"), {0, 0, 8, 1, 0xAD, 0x00, 0x11})));
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(run.bm), 64, 8, [](int32_t, int32_t) { return 1u; }));

    EXPECT_EQ(kImageNotRecognised, resultOf("god", cat(text("GOD2"), full)));
    // GoDot takes part in the content probe: any name will do.
    fmtest::Loaded probed;
    fmtest::load(&probed, file("picture.unknown", cases[0].file));
    EXPECT_EQ(kImageOk, probed.result);
    EXPECT_STREQ("GoDot", probed.info.formatText);
    // A clip zero cells wide is refused as unrecognised, not loaded as an empty picture.
    EXPECT_EQ(kImageNotRecognised, resultOf("god", cat(text("GOD1"), {0, 0, 0, 3, 1, 2, 3})));
}

TEST_F(C64Other, GoDotEndingEarlyShowsWhatItHeld) {
    const Bytes full = goDotCells(40, 25);
    fmtest::Loaded l;
    EXPECT_EQ(kImageReadError, loadAs(&l, "god", cat(text("GOD0"), c64t::encodeRuns(full, 0xAD, true, 0, 10000))));
    // The data end inside band 7 (40 cells of 32 bytes a band).
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 320, 200, [](int32_t x, int32_t y) {
        // Finds the byte that holds the pixel. At x = 256, y = 60 it is (7 * 40 + 32) * 32 + 4 * 4
        // = 10000, the first missing byte, so that pixel is expected to be 0.
        const int32_t at = ((y / 8) * 40 + x / 8) * 32 + (y % 8) * 4 + (x % 8) / 2;
        return at < 10000 ? goDotValue(x, y) : 0u;
    }));
}

// ---- Printfox / Pagefox

// Runs with 16-bit counts: escape, count low, count high, value.
Bytes foxRuns16(const Bytes& data) {
    // The counterpart of c64t::encodeRuns for the kinds that use two-byte counts. A count must
    // stay within 65535 to fit them.
    Bytes out;
    for (size_t i = 0; i < data.size();) {
        size_t n = 1;
        while (i + n < data.size() && data[i + n] == data[i] && n < 65535) ++n;
        // A run costs four bytes, so it pays only from five equal bytes on. The escape value
        // itself is always coded, even once, because a plain 0x9B would be read as the start of a
        // run.
        if (n >= 5 || data[i] == 0x9B) {
            out.insert(out.end(), {0x9B, uint8_t(n), uint8_t(n >> 8), data[i]});
            i += n;
        } else {
            out.push_back(data[i++]);
        }
    }
    return out;
}

Bytes foxPage(size_t bytes) {
    // The first 300 bytes of every 700 are zero, which gives runs longer than 255. A count of 300
    // is stored as 0x2C, 0x01, so the high byte is put to use.
    Bytes page(bytes);
    for (size_t i = 0; i < bytes; ++i) page[i] = i % 700 < 300 ? 0x00 : uint8_t(i * 37 + i / 13);
    return page;
}

// Cells as in the machine's memory; a set bit is black (0 in the picture).
std::function<uint32_t(int32_t, int32_t)> foxModel(const Bytes& page, int32_t width) {
    // The lambda keeps a reference to the page, so the page must outlive it. Changes made to the
    // page after the call show up in the model.
    return [&page, width](int32_t x, int32_t y) {
        // A cell row takes width bytes, as width / 8 cells of 8 bytes. For width 320, x = 9 and y
        // = 10 the byte is 320 + 2 + 8 = 330.
        const size_t at = size_t(y / 8) * size_t(width) + size_t(y % 8) + size_t(x / 8) * 8;
        return 1u - ((page[at] >> (7 - x % 8)) & 1);
    };
}

TEST_F(C64Other, PrintfoxKinds) {
    const Bytes small = foxPage(8000), large = foxPage(32000), clip = foxPage(5 * 3 * 8);
    Bytes gWithEmptyRun = foxRuns16(Bytes(large.begin(), large.begin() + 5000));
    // The value is 0xFF so that a reader which takes 0 as 256 or 65536 copies would paint black
    // and push the rest of the page out of place.
    gWithEmptyRun.insert(gWithEmptyRun.end(), {0x9B, 0x00, 0x00, 0xFF});  // a count of 0 stores nothing
    gWithEmptyRun = cat(gWithEmptyRun, foxRuns16(Bytes(large.begin() + 5000, large.end())));
    // The 'P' clip gives its height in cells before its width, the reverse of GoDot. The 14 bytes
    // after them are filled with the escape value, so decoding that starts too early goes wrong.
    // Its data use encodeRuns, not the 16-bit counts.
    const struct {
        Bytes file;
        // Refers to the pages declared above the table, which must live as long as the rows do.
        const Bytes& page;
        int32_t width, height;
    } cases[] = {{cat({'B'}, foxRuns16(small)), small, 320, 200},
                 {cat({0x01}, small), small, 320, 200},
                 {cat({'G'}, gWithEmptyRun), large, 640, 400},
                 {cat(cat({'P', 3, 5}, Bytes(4 * 3 + 2, 0x9B)), c64t::encodeRuns(clip, 0x9B, true)), clip, 40, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "prx", c.file));
        EXPECT_STREQ("Printfox/Pagefox", l.info.formatText);
        EXPECT_EQ(kPixBilevel, l.bm.pixelType);
        EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), c.width, c.height, foxModel(c.page, c.width)));
    }
    EXPECT_EQ(kImageNotRecognised, resultOf("prx", cat({'Q'}, small)));
    EXPECT_EQ(kImageNotRecognised, resultOf("prx", cat({'P', 0, 5}, small)));
    // A page ends with its file: bytes after it, or a run that fills the page
    // early, make another kind of file (a BMP begins "B").
    EXPECT_EQ(kImageNotRecognised, resultOf("prx", cat(cat({'B'}, foxRuns16(small)), {0x00})));
    EXPECT_EQ(kImageNotRecognised, resultOf("prx", cat({0x01}, foxPage(8001))));
    // The count 0x7D00 is 32000, so one run fills the whole 640 x 400 page and the 100 bytes after
    // it are left over.
    EXPECT_EQ(kImageNotRecognised, resultOf("prx", cat({'G', 0x9B, 0x00, 0x7D, 0xAA}, foxPage(100))));
}

TEST_F(C64Other, PrintfoxEndingEarlyLeavesThePageWhite) {
    Bytes page = foxPage(8000);
    const Bytes file = cat({'B'}, foxRuns16(Bytes(page.begin(), page.begin() + 1000)));
    // The file was built from the first 1000 bytes before this line. Only the model's page changes
    // here, and its zero bits stand for white.
    std::fill(page.begin() + 1000, page.end(), 0);
    for (const Bytes& f : {file, cat({0x01}, Bytes(page.begin(), page.begin() + 1000))}) {
        fmtest::Loaded l;
        EXPECT_EQ(kImageReadError, loadAs(&l, "prx", f));
        EXPECT_STREQ("Printfox/Pagefox : truncated", l.info.message);
        EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 320, 200, foxModel(page, 320)));
    }
}

// ---- GeoPaint

// A page file: the two header blocks, the record table and the records, each
// padded to whole 254-byte blocks.
Bytes geoFile(const std::vector<Bytes>& records) {
    // The record table has 44 pairs of bytes and is padded with 166 zeros to a 254-byte block, so
    // the first record starts at 3 * 254 = 762.
    Bytes first(254, 0), second(254, 0), table(88, 0);
    first[21] = 1, first[22] = 7;
    std::memcpy(second.data() + 75, "Paint Image", 11);
    Bytes body;
    for (size_t k = 0; k < records.size() && k < 44; ++k) {
        const size_t len = records[k].size();
        // An empty record keeps the pair 0, 0 in the table and takes no space in the body, so the
        // next record follows directly.
        if (len == 0) continue;
        const size_t count = (len + 253) / 254;
        table[2 * k] = uint8_t(count);
        // The pair holds the number of blocks and the bytes used in the last one, from 1 to 254. A
        // record of 1302 bytes takes 6 blocks with 1302 - 5 * 254 = 32 bytes in the last.
        table[2 * k + 1] = uint8_t(len - (count - 1) * 254);
        body = cat(body, records[k]);
        body.resize(body.size() + count * 254 - len, 0xEE);
    }
    return cat(cat(cat(cat(first, second), table), Bytes(166, 0)), body);
}

// 1280 card bytes as literal codes, then the two bytes that end a record.
Bytes geoRecord(const Bytes& cards) {
    Bytes out;
    // Copies 64 bytes at a time without a shorter last piece, so the size must be a multiple of
    // 64. 1280 bytes become 20 * 65 + 2 = 1302.
    for (size_t i = 0; i < cards.size(); i += 64) {
        out.push_back(64);
        out.insert(out.end(), cards.begin() + long(i), cards.begin() + long(i + 64));
    }
    return cat(out, {0, 0});
}

Bytes geoCards(uint32_t seed) {
    // One band of 16 pixel rows: two rows of 80 cards, 8 bytes a card.
    Bytes c(1280);
    for (size_t i = 0; i < c.size(); ++i) c[i] = uint8_t(i * 29 + seed * 7 + i / 80);
    return c;
}

// Card byte j of card c is pixel row j of the band, at byte c of the row.
uint32_t geoPixel(const std::vector<Bytes>& cards, int32_t x, int32_t y) {
    const size_t band = size_t(y / 16);
    // Covers both a band past the last record and one whose record is absent: each is white, which
    // is 1.
    if (band >= cards.size() || cards[band].empty()) return 1;
    const int32_t r = y % 16;
    const uint8_t b = cards[band][size_t(r / 8) * 640 + size_t(x / 8) * 8 + size_t(r % 8)];
    return 1u - ((b >> (7 - x % 8)) & 1);
}

TEST_F(C64Other, GeoPaintBandsAndAbsentRecords) {
    std::vector<Bytes> cards(44), records(44);
    // The first band, one after a gap and the last possible one. Record 2 lies right behind record
    // 0 in the file, so a reader that skips space for the absent record 1 would show the wrong
    // bytes.
    for (size_t k : {size_t(0), size_t(2), size_t(43)}) {
        cards[k] = geoCards(uint32_t(k));
        records[k] = geoRecord(cards[k]);
    }
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "geo", geoFile(records)));
    EXPECT_STREQ("GeoPaint", l.info.formatText);
    // Bands without a record and the last 16 rows stay white.
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 640, 720,
                              [&](int32_t x, int32_t y) { return geoPixel(cards, x, y); }));
    fmtest::Loaded empty;
    ASSERT_EQ(kImageOk, loadAs(&empty, "geo", geoFile({})));
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(empty.bm), 640, 720, [](int32_t, int32_t) { return 1u; }));

    Bytes wrong = geoFile(records);
    // Offset 80 of the second block is the space inside "Paint Image", which starts at offset 75.
    wrong[254 + 80] = 'x';
    EXPECT_EQ(kImageNotRecognised, resultOf("geo", wrong));
    wrong = geoFile(records);
    wrong[22] = 6;
    EXPECT_EQ(kImageNotRecognised, resultOf("geo", wrong));
}

TEST_F(C64Other, GeoPaintCodesAndShortRecords) {
    // Pattern, run, empty and literal codes; the following record is short and
    // must not show the bytes of the one before.
    Bytes coded = {64 + 3, 1, 2, 3, 4, 5, 6, 7, 8, 0, 128, 128 + 10, 0xF0, 2, 0x81, 0x42, 0, 0};
    // The codes give 3 * 8 bytes of the pattern, 10 of 0xF0 and 2 literals, 36 in all. Codes 0 and
    // 128 in between store nothing, and the rest of the 1280 bytes is zero, hence white.
    Bytes expected;
    for (int n = 0; n < 3; ++n) expected.insert(expected.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    expected.insert(expected.end(), 10, 0xF0);
    expected.insert(expected.end(), {0x81, 0x42});
    expected.resize(1280, 0);
    std::vector<Bytes> cards = {geoCards(1), expected}, records = {geoRecord(cards[0]), coded};
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "geo", geoFile(records)));
    EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 640, 720,
                              [&](int32_t x, int32_t y) { return geoPixel(cards, x, y); }));
    // A file cut inside a record shows what it held and reports it.
    const Bytes whole = geoFile({geoRecord(geoCards(1)), geoRecord(geoCards(2))});
    fmtest::Loaded cut;
    EXPECT_EQ(kImageReadError, loadAs(&cut, "geo", Bytes(whole.begin(), whole.end() - 1000)));
    EXPECT_TRUE(c64t::matches(
        c64t::pictureOf(cut.bm), 640, 720, [&](int32_t x, int32_t y) { return geoPixel({geoCards(1)}, x, y); }, 16));
}

// ---- NewsRoom, Print Master, Print Shop

Bytes plainRows(size_t bytes) {
    Bytes rows(bytes);
    for (size_t i = 0; i < bytes; ++i) rows[i] = uint8_t(i * 53 + i / 7);
    return rows;
}

TEST_F(C64Other, NewsRoomSizesAndStarts) {
    const struct {
        uint8_t a, b, c, d, e, f;
        int32_t width, height;
        size_t start;
    } cases[] = {{0, 40, 0, 151, 0, 0, 152, 40, 26},
                 {0, 40, 0, 151, 3, 0, 152, 40, 65},
                 {10, 13, 2, 11, 0, 1, 16, 8, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        Bytes f = {0x00, 0xA0, 0x12, 0x34, c.a, c.b, c.c, c.d, c.e, c.f};
        // The header has 10 bytes. Everything up to the start is filler that must be skipped, and
        // where the start is 10 there is none.
        f.resize(c.start, 0x55);
        const Bytes rows = plainRows(size_t(c.width / 8 * c.height));
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "nsr", cat(f, rows)));
        EXPECT_STREQ("NewsRoom", l.info.formatText);
        EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), c.width, c.height, [&](int32_t x, int32_t y) {
            return bitOf(rows, size_t(y) * size_t(c.width / 8), x);  // a set bit is white
        }));
        fmtest::Loaded cut;
        // One missing byte at the end is already reported as a read error.
        EXPECT_EQ(kImageReadError, loadAs(&cut, "nsr", cat(f, Bytes(rows.begin(), rows.end() - 1))));
    }
    // Both refused files carry 800 bytes after the header, enough for 152 x 40 pixels, so the
    // header alone decides.
    EXPECT_EQ(kImageNotRecognised, resultOf("nsr", cat({0x00, 0xA0, 0, 0, 40, 40, 0, 151, 0, 0}, Bytes(800, 0))));
    EXPECT_EQ(kImageNotRecognised, resultOf("nsr", cat({0x00, 0xA1, 0, 0, 0, 40, 0, 151, 0, 0}, Bytes(800, 0))));
}

TEST_F(C64Other, PrintMasterAndPrintShop) {
    const Bytes rows = plainRows(52 * 12);
    for (uint8_t kind : {'U', 'X'}) {
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "pm#2", cat({'P', 'w', kind, 0x00, 0x34, 0x00, 0xB4, 0x99}, rows)));
        EXPECT_STREQ("Print Master", l.info.formatText);
        // A row takes 12 bytes, but 88 pixels fill only 11 of them. The twelfth is stepped over
        // and must not show.
        EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), 88, 52,
                                  [&](int32_t x, int32_t y) { return 1u - bitOf(rows, size_t(y) * 12, x); }));
    }
    EXPECT_EQ(kImageNotRecognised, resultOf("pm#2", cat({'P', 'w', 'Y', 0x00, 0x34, 0x00, 0xB4, 0x99}, rows)));

    // The size alone tells the two kinds apart: 2 + 52 * 11 = 574 and 2 + 45 * 6 = 272.
    const struct {
        size_t size;
        int32_t width, height, rowBytes;
    } shops[] = {{574, 88, 52, 11}, {272, 48, 45, 6}};
    for (const auto& s : shops) {
        const Bytes file = cat({0x12, 0x34}, plainRows(s.size - 2));
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "psa", file));
        EXPECT_STREQ("Print Shop", l.info.formatText);
        EXPECT_TRUE(c64t::matches(c64t::pictureOf(l.bm), s.width, s.height, [&](int32_t x, int32_t y) {
            return 1u - bitOf(file, 2 + size_t(y) * size_t(s.rowBytes), x);
        }));
    }
    // A file one byte short of 574 is not treated as cut, because no other length is tied to a
    // kind.
    EXPECT_EQ(kImageNotRecognised, resultOf("psa", Bytes(573, 0)));
}

TEST_F(C64Other, DamagedFilesEndWithAResult) {
    const Bytes page = foxPage(8000), clip = foxPage(5 * 3 * 8);
    // The empty record in the middle puts an absent band among the damaged files as well.
    std::vector<Bytes> records = {geoRecord(geoCards(1)), Bytes(), geoRecord(geoCards(2))};
    const struct {
        const char* row;
        Bytes file;
    } seeds[] = {
        {"god", cat(text("GOD0"), c64t::encodeRuns(goDotCells(40, 25), 0xAD, true))},
        {"god", cat(cat(text("GOD1"), {0, 0, 5, 3}), c64t::encodeRuns(goDotCells(5, 3), 0xAD, true))},
        {"prx", cat({'B'}, foxRuns16(page))},
        {"prx", cat(cat({'P', 3, 5}, Bytes(14, 0)), c64t::encodeRuns(clip, 0x9B, true))},
        {"geo", geoFile(records)},
        {"nsr", cat({0x00, 0xA0, 0, 0, 0, 40, 0, 151, 0, 0}, plainRows(16 + 19 * 40))},
        {"pm#2", cat({'P', 'w', 'U', 0x00, 0x34, 0x00, 0xB4, 0x99}, plainRows(52 * 12))},
        {"psa", plainRows(574)},
    };
    // Starts apart from the seeds of the FLI tests and goes up by one for each of the files.
    uint32_t seed = 281;
    for (const auto& s : seeds) expectDamagedEndWithAResult(s.row, s.file, seed++);
}

}  // namespace
