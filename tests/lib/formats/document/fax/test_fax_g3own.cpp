// Our own Group 3 decoder (fax, rfa, rfax, eyes): pages from pbmtog3 in both
// bit orders against g3topbm, hand-coded rows for the page-end rules, long
// runs and bad codes, and Eyestar row records.
#include <gtest/gtest.h>

#include "lib/core/format_table.h"
#include "lib/formats/document/fax.h"
#include "tests/lib/formats/document/fax/fax_fixtures.h"
#include "tests/lib/formats/workstation/workstation_fixtures.h"

using namespace faxtest;

namespace {

// Hand-coded T.4 bits, most significant bit first.
const char kEol[] = "000000000001";
const char kWhiteRow[] = "010011011" "00110101";  // white 1728 + 0
// white 10, black 5, white 1713 (1664 + 49)
const char kMarkRow[] =
    "00111"
    "0011"
    "011000"
    "01010010";

Picture whitePage(int rows) {
    Picture p;
    p.width = 1728;
    p.height = rows;
    p.ink.assign(size_t(1728) * rows, 0);
    return p;
}

void markRow(Picture* p, int y, int from, int count) {
    for (int x = from; x < from + count; ++x) p->ink[size_t(y) * p->width + x] = 1;
}

Bytes rfaHeader() {
    Bytes h(38, 0);
    putText(h, 5, "+441234567890");
    return h;
}

Bytes ricohHeader() {
    Bytes h(256, 0);
    putText(h, 2, "FAXNET / RICOH");
    return h;
}

class OwnG3 : public fmtest::FormatFileTest {};

TEST_F(OwnG3, HashesHoldEveryCodeInItsOwnSlot) {
    FaxG3State st;
    faxG3InitState(&st, 0);
    int white = 0, black = 0;
    for (int i = 0; i < kFaxHashSlots; ++i) {
        white += st.white[i] != nullptr;
        black += st.black[i] != nullptr;
    }
    // 64 terminating, 27 make-up and 13 extended codes per colour.
    EXPECT_EQ(104, white);
    EXPECT_EQ(104, black);
}

TEST_F(OwnG3, PagesFromPbmtog3MatchG3topbmInBothBitOrders) {
    if (!haveFaxTools()) GTEST_SKIP() << "netpbm or libtiff tools missing";
    const Picture src = pattern(1500, 90, 7);
    struct Case {
        const char* name;
        bool lsbFirst;
        Bytes header;
    } cases[] = {{"fax", false, {}}, {"rfa", false, rfaHeader()}, {"rfax", true, ricohHeader()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes g3;
        ASSERT_TRUE(pbmtog3(src, c.lsbFirst, &g3));
        Picture reference;
        ASSERT_TRUE(g3topbm(g3, c.lsbFirst, &reference));
        ASSERT_EQ(1728, reference.width);
        fmtest::Loaded l;
        load(&l, file(std::string("page.") + c.name, joined(c.header, g3)), 0, 0, formatIndexByName(c.name));
        ASSERT_EQ(kImageOk, l.result);
        // Exactly the rows coded: the end-of-page code adds none.
        EXPECT_TRUE(samePicture(l.bm, reference));
        EXPECT_TRUE(samePicture(l.bm, widened(src, 1728)));
    }
    // The plain reader finds the bit order of a page by itself; a page cut
    // in half keeps its rows and is incomplete.
    Bytes reversed;
    ASSERT_TRUE(pbmtog3(src, true, &reversed));
    fmtest::Loaded l;
    load(&l, file("reversed.g3", reversed), 0, 0, formatIndexByName("fax"));
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_TRUE(samePicture(l.bm, widened(src, 1728)));
    for (bool lsbFirst : {false, true}) {
        Bytes g3;
        ASSERT_TRUE(pbmtog3(src, lsbFirst, &g3));
        g3.resize(g3.size() / 2);
        fmtest::Loaded cut;
        load(&cut, file("cut.g3", g3), 0, kLoadKeepIncomplete, formatIndexByName("fax"));
        EXPECT_EQ(kImageReadError, cut.result) << lsbFirst;
    }
}

// Pages of their own width, narrower and wider than 1728, in both bit orders
// and with byte-aligned lines, against g3topbm: the width is that of the
// page's lines, the bit order the one in which they come out whole.
TEST_F(OwnG3, PagesOfAnyWidthAndBitOrderMatchG3topbm) {
    if (!haveFaxTools()) GTEST_SKIP() << "netpbm tools missing";
    const std::vector<std::vector<std::string>> layouts = {
        {}, {"-reversebits"}, {"-align8"}, {"-align16"}, {"-reversebits", "-align8"}};
    for (const int width : {37, 1000, 2500})
        for (const std::vector<std::string>& layout : layouts) {
            std::vector<std::string> args = {"pbmtog3", "-nofixedwidth"};
            args.insert(args.end(), layout.begin(), layout.end());
            std::string what = std::to_string(width);
            for (const std::string& a : layout) what += " " + a;
            SCOPED_TRACE(what);
            const Picture src = pattern(width, 23, uint32_t(width));
            Bytes g3;
            ASSERT_TRUE(runOnPbm(src, args, &g3));
            const bool lsbFirst = layout.size() && layout[0] == "-reversebits";
            Picture reference;
            ASSERT_TRUE(g3topbm(g3, lsbFirst, &reference));
            ASSERT_EQ(width, reference.width);
            fmtest::Loaded l;
            load(&l, file("page.g3", g3), 0, 0, formatIndexByName("fax"));
            ASSERT_EQ(kImageOk, l.result) << l.info.message;
            EXPECT_TRUE(samePicture(l.bm, reference));
        }
}

// Data that do not open with an EOL, or whose lines are not whole lines of
// one width, are no fax page: a JPEG (whose JFIF marker holds EOL-like
// zeros), PNG, BMP, GIF and TIFF picture, noise, and a page whose first line
// is preceded by other bits.
TEST_F(OwnG3, FilesOfOtherFormatsAreNoPage) {
    for (const char* format : {"jpeg", "png", "bmp", "gif", "tiff"}) {
        SCOPED_TRACE(format);
        BitmapRecord bm{};
        ASSERT_TRUE(fmtest::patternBitmap(&bm, std::strcmp(format, "gif") ? kPixRgb : kPixPalette, 256, 37, 23, 5));
        const std::string written = path(std::string("picture.") + format);
        ASSERT_EQ(kImageOk, ws::save(&bm, format, written));
        bitmapFree(&bm);
        fmtest::Loaded l;
        load(&l, written, 0, 0, formatIndexByName("fax"));
        EXPECT_EQ(kImageNotRecognised, l.result);
    }
    Bytes noise(5000);
    uint32_t seed = 9;
    for (uint8_t& b : noise) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    const Bytes led = bitsToBytes(std::string("1011") + kEol + kMarkRow + repeat(kEol, 6));
    for (const Bytes& data : {noise, led}) {
        fmtest::Loaded l;
        load(&l, file("other.g3", data), 0, 0, formatIndexByName("fax"));
        EXPECT_EQ(kImageNotRecognised, l.result);
    }
}

TEST_F(OwnG3, HandCodedRowsFollowThePageEndAndRepairRules) {
    const std::string eol = kEol;
    Picture marked = whitePage(1);
    markRow(&marked, 0, 10, 5);
    Picture fiveMarked = whitePage(5);
    for (int y = 0; y < 5; ++y) markRow(&fiveMarked, y, 10, 5);
    Picture longRun = whitePage(2);
    markRow(&longRun, 0, 1000, 728);
    markRow(&longRun, 1, 10, 5);
    Picture badCode = whitePage(2);
    markRow(&badCode, 0, 10, 5);
    markRow(&badCode, 1, 10, 5);
    struct Case {
        const char* name;
        std::string bits;
        ImageResult result;
        Picture expected;
    } cases[] = {
        {"six EOLs after the last row", eol + kMarkRow + repeat(eol, 6), kImageOk, marked},
        // A single EOL with no codes before it is fill, not a row.
        {"doubled EOLs between rows", eol + kMarkRow + eol + eol + kMarkRow + eol + eol + kMarkRow + eol + eol +
                                          kMarkRow + eol + eol + kMarkRow + repeat(eol, 6),
         kImageOk, fiveMarked},
        {"no end-of-page code", eol + kMarkRow + eol + kMarkRow + eol, kImageReadError, Picture()},
        // white 1000, black 1000: cut at 1728, the rest skipped to the EOL.
        {"runs past the row end", eol + "011010100" "00101001" "0000001110011" "000001101100" "0011" + eol +
                                      kMarkRow + repeat(eol, 6),
         kImageOk, longRun},
        {"a code no table holds", eol + "00111" "0011" "00000000111111" "0111" + eol + kMarkRow + repeat(eol, 6),
         kImageOk, badCode},
        {"no EOL at all", std::string(800, '1'), kImageNotRecognised, Picture()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fmtest::Loaded l;
        load(&l, file("hand.g3", bitsToBytes(c.bits)), 0, 0, formatIndexByName("fax"));
        ASSERT_EQ(c.result, l.result);
        if (c.result == kImageOk) {
            EXPECT_TRUE(samePicture(l.bm, c.expected));
        }
    }
}

TEST_F(OwnG3, RowLimitsHoldWithoutAnEndOfPage) {
    const Bytes rows = bitsToBytes(std::string(kEol) + repeat(std::string(kWhiteRow) + kEol, 4400));
    struct Case {
        const char* name;
        Bytes header;
        int32_t height;
    } cases[] = {{"fax", {}, 4300}, {"rfa", rfaHeader(), 1728}};
    for (const Case& c : cases) {
        fmtest::Loaded l;
        load(&l, file(std::string("long.") + c.name, joined(c.header, rows)), 0, 0, formatIndexByName(c.name));
        ASSERT_EQ(kImageOk, l.result) << c.name;
        EXPECT_EQ(c.height, l.bm.height) << c.name;
    }
}

TEST_F(OwnG3, SignaturesAreChecked) {
    Bytes badPhone = rfaHeader();
    badPhone[9] = 'x';
    Bytes badRicoh = ricohHeader();
    badRicoh[3] = 'a';
    const Bytes page = bitsToBytes(std::string(kEol) + kMarkRow + repeat(kEol, 6));
    expectRefusals("rfa", {{"telephone number with a letter", joined(badPhone, page), kImageNotRecognised, ""}});
    expectRefusals("rfax", {{"wrong maker", joined(badRicoh, page), kImageNotRecognised, ""}});
    expectRefusals("eyes", {{"wrong maker", joined(Bytes{'M', 'I', 'C', 'R', 'O', 'S', 'O', 'F', 'T', 0, 0, 0, 0,
                                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                                                   page),
                             kImageNotRecognised, ""}});
}

// Eyestar: one record per row; each row coded by pbmtog3 on its own.
TEST_F(OwnG3, EyestarRecordsDecodeOnTheirOwn) {
    if (!haveFaxTools()) GTEST_SKIP() << "netpbm tools missing";
    const Picture src = pattern(300, 6, 3);
    Bytes file(256, 0);
    putText(file, 0, "MICROTEK");
    putText(file, 21, "200");
    file[24] = 1;
    putLe(file, 25, uint32_t(src.height), 2);
    putLe(file, 27, uint32_t(src.width), 2);
    Picture expected = src;
    for (int y = 0; y < src.height; ++y) {
        Picture row;
        row.width = src.width;
        row.height = 1;
        row.ink.assign(src.ink.begin() + y * src.width, src.ink.begin() + (y + 1) * src.width);
        Bytes coded;
        ASSERT_TRUE(pbmtog3(row, false, &coded, false));
        // A row whose record is not flagged as coded stays white; a stray
        // byte after a record never reaches the next row.
        const bool flagged = y != 3;
        if (!flagged) std::fill(expected.ink.begin() + y * src.width, expected.ink.begin() + (y + 1) * src.width, 0);
        coded.push_back(0x35);
        file.push_back(flagged ? 0x20 : 0x00);
        putLe(file, file.size(), uint32_t(coded.size()), 2);
        file.insert(file.end(), coded.begin(), coded.end());
    }
    fmtest::Loaded l;
    load(&l, this->file("scan.img", file), 0, 0, formatIndexByName("eyes"));
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_TRUE(samePicture(l.bm, expected));
    EXPECT_EQ(200, l.bm.xDpi);
    // Cut inside the records: the rows read stay, the rest is white, the read says so.
    Bytes cut(file.begin(), file.begin() + long(256 + (file.size() - 256) / 2));
    fmtest::Loaded c;
    load(&c, this->file("cut.img", cut), 0, kLoadKeepIncomplete, formatIndexByName("eyes"));
    EXPECT_EQ(kImageReadError, c.result);
    EXPECT_EQ(src.height, c.bm.height);
}

TEST_F(OwnG3, DamagedCopiesFailCleanly) {
    const Bytes page = bitsToBytes(std::string(kEol) + repeat(std::string(kMarkRow) + kEol, 6) + repeat(kEol, 5));
    loadDamagedCopies("fax", page, 1);
    loadDamagedCopies("rfa", joined(rfaHeader(), page), 2);
    loadDamagedCopies("rfax", joined(ricohHeader(), reversedBits(page)), 3);
    Bytes eyes(256, 0);
    putText(eyes, 0, "MICROTEK");
    putText(eyes, 21, "300");
    eyes[24] = 1;
    putLe(eyes, 25, 4, 2);
    putLe(eyes, 27, 1728, 2);
    const Bytes row = bitsToBytes(std::string(kEol) + kMarkRow + kEol);
    for (int y = 0; y < 4; ++y) {
        eyes.push_back(0x20);
        putLe(eyes, eyes.size(), uint32_t(row.size()), 2);
        eyes = joined(eyes, row);
    }
    loadDamagedCopies("eyes", eyes, 4);
}

}  // namespace
