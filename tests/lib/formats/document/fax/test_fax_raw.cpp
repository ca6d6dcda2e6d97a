// Raw Group 3 fax files: pbmtog3 pages behind each format's header, in the
// format's bit order, decoded through the TIFF module's decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "lib/core/format_table.h"
#include "tests/lib/formats/document/fax/fax_fixtures.h"

using namespace faxtest;

namespace {

// Checks that raw Group 3 pages decode to the picture they were coded from, whatever header and
// bit order they come with. Each row of kFormats gives a width, a bit order and a header builder;
// a test codes a pattern with pbmtog3 in that order, joins it behind the header, writes the file
// and loads it with the format picked by name. The result is compared with the source pixels, and
// the same files are then cut, damaged or given other header values. The tests skip when the fax
// tools are missing.
struct RawFormat {
    const char* name;
    bool lsbFirst;
    int width;
    std::function<Bytes()> header;
};

Bytes headerOf(size_t size, std::function<void(Bytes&)> fill) {
    Bytes h(size, 0);
    fill(h);
    return h;
}

// The jtf and oaz headers are one repeated filler byte and carry no mark. The cut test lists these
// two by name, so another format without a mark has to be added there as well.
const RawFormat kFormats[] = {
    {"can", true, 1728, [] { return headerOf(32, [](Bytes& h) { putText(h, 0, "FX01"); }); }},
    {"jtf", true, 2544, [] { return Bytes(22, 0x11); }},
    {"mh", true, 1728, [] { return headerOf(7, [](Bytes& h) { putBe(h, 0, 0xFF010100, 4); }); }},
    {"oaz", true, 1728, [] { return Bytes(1039, 0x5A); }},
    {"ofx", false, 1728, [] { return headerOf(496, [](Bytes& h) { putBe(h, 0, 0xFA010100, 4); }); }},
    {"sci", true, 1728, [] { return headerOf(4, [](Bytes& h) { putText(h, 0, "DT="); }); }},
    {"vfx", true, 1728, [] { return headerOf(776, [](Bytes& h) { putText(h, 0, "VENTA/FAX"); }); }},
    {"wfx", false, 1728, [] { return headerOf(55, [](Bytes& h) { putText(h, 2, "WORLDPORT"); }); }},
    {"sfax", true, 1728, [] {
         return headerOf(16, [](Bytes& h) {
             putText(h, 0, "FAX1D");
             // The width is stored in bytes, low byte first: 216 * 8 = 1728 pixels. The byte at 9
             // selects the fine resolution.
             putLe(h, 5, 216, 2);
             h[9] = 1;
         });
     }},
};

class RawG3 : public fmtest::FormatFileTest {};

TEST_F(RawG3, PagesEqualTheirSourceInEveryHeaderAndBitOrder) {
    if (!haveFaxTools()) GTEST_SKIP() << "netpbm tools missing";
    for (const RawFormat& f : kFormats) {
        SCOPED_TRACE(f.name);
        const Picture src = pattern(f.width, 75, 11);
        Bytes g3;
        ASSERT_TRUE(pbmtog3(src, f.lsbFirst, &g3, f.width == 1728));
        Picture reference;
        // A second, independent decoding of the same codes, so a fault in the coded page is not
        // taken for one in the reader.
        ASSERT_TRUE(g3topbm(g3, f.lsbFirst, &reference));
        fmtest::Loaded l;
        load(&l, file(std::string("page.") + f.name, joined(f.header(), g3)), 0, 0, formatIndexByName(f.name));
        ASSERT_EQ(kImageOk, l.result);
        // The page ends at its end-of-page code, as g3topbm reads it.
        EXPECT_TRUE(samePicture(l.bm, src));
        EXPECT_TRUE(samePicture(l.bm, reference));
    }
}

TEST_F(RawG3, SmartFaxTakesItsWidthAndResolutionFromTheHeader) {
    if (!haveFaxTools()) GTEST_SKIP() << "netpbm tools missing";
    const Picture src = pattern(800, 30, 5);
    Bytes g3;
    ASSERT_TRUE(pbmtog3(src, true, &g3, false));
    for (int fine : {0, 1}) {
        Bytes h(16, 0);
        putText(h, 0, "FAX1D");
        // 100 bytes of 8 pixels make the 800 of the source, a width that only the header can
        // supply.
        putLe(h, 5, 100, 2);
        h[9] = uint8_t(fine);
        fmtest::Loaded l;
        // The extension .001 names no format, so the index passed here selects the reader.
        load(&l, file("narrow.001", joined(h, g3)), 0, 0, formatIndexByName("sfax"));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_TRUE(samePicture(l.bm, src));
        EXPECT_EQ(200, l.bm.xDpi);
        EXPECT_EQ(fine ? 200 : 100, l.bm.yDpi);
    }
}

// A page holds no row count: its end-of-page code closes it. Data that end
// before that code are a cut page, whose whole rows are kept; only the last
// end-of-line codes may be missing from a whole page. A file that shows its
// format's mark and ends before its data was cut too.
TEST_F(RawG3, CutPagesSayTruncatedAndKeepTheirRows) {
    if (!haveFaxTools()) GTEST_SKIP() << "netpbm tools missing";
    for (const RawFormat& f : kFormats) {
        SCOPED_TRACE(f.name);
        const Picture src = pattern(f.width, 40, 2);
        Bytes g3;
        ASSERT_TRUE(pbmtog3(src, f.lsbFirst, &g3, f.width == 1728));
        const Bytes head = f.header();
        const Bytes whole = joined(head, g3);
        const int format = formatIndexByName(f.name);
        // Six codes of 12 bits fill 9 bytes, so dropping the last 10 bytes loses every end-of-line
        // code that closes the page.
        for (const size_t keep : {g3.size() / 10, g3.size() / 2, g3.size() * 9 / 10, g3.size() - 10}) {
            SCOPED_TRACE(keep);
            fmtest::Loaded cut;
            load(&cut, file(std::string("cut.") + f.name, Bytes(whole.begin(), whole.begin() + long(head.size() + keep))),
                 0, kLoadKeepIncomplete, format);
            ASSERT_EQ(kImageReadError, cut.result);
            EXPECT_NE(nullptr, std::strstr(cut.info.message, ": truncated")) << cut.info.message;
            EXPECT_EQ(kFailTruncated, cut.info.failure);
            ASSERT_GT(cut.bm.height, 0);
            EXPECT_LE(cut.bm.height, src.height);
            // The kept bitmap is as high as the rows decoded, not padded to the page, so the
            // source is trimmed to that height before the two are compared.
            Picture top = src;
            top.height = cut.bm.height;
            top.ink.resize(size_t(top.width) * top.height);
            EXPECT_TRUE(samePicture(cut.bm, top));
        }
        // Two of the six end-of-line codes that end the page are enough.
        fmtest::Loaded rest;
        // Five bytes are 40 of the 72 closing bits; at least 32 stay, which hold two whole codes
        // of 12.
        load(&rest, file(std::string("rest.") + f.name, Bytes(whole.begin(), whole.end() - 5)), 0, 0, format);
        ASSERT_EQ(kImageOk, rest.result);
        EXPECT_TRUE(samePicture(rest.bm, src));
        // Cut inside the header past the mark, or right after the header.
        const bool marked = std::strcmp(f.name, "jtf") != 0 && std::strcmp(f.name, "oaz") != 0;
        for (const size_t at : {head.size() - 1, head.size()}) {
            // This leaves out mh and sci, whose headers are only 7 and 4 bytes long.
            if (at < 12) continue;
            fmtest::Loaded h;
            load(&h, file(std::string("head.") + f.name, Bytes(whole.begin(), whole.begin() + long(at))), 0, 0, format);
            // With a mark the file is known and merely cut; without one nothing tells it from any
            // other short file.
            EXPECT_EQ(marked ? kImageCorrupt : kImageNotRecognised, h.result) << at;
            if (marked) {
                EXPECT_NE(nullptr, std::strstr(h.info.message, ": truncated")) << at;
            }
        }
    }
}

TEST_F(RawG3, ShortAndDamagedFiles) {
    if (!haveFaxTools()) GTEST_SKIP() << "netpbm tools missing";
    const Picture src = pattern(1728, 40, 2);
    Bytes g3;
    ASSERT_TRUE(pbmtog3(src, false, &g3));
    Bytes ofx(496, 0);
    putBe(ofx, 0, 0xFA010100, 4);
    expectRefusals("ofx", {{"wrong signature", joined(Bytes(496, 0), g3), kImageNotRecognised, ""}});
    expectRefusals("vfx", {{"name cut short", Bytes{'V', 'E', 'N'}, kImageNotRecognised, ""}});
    // More rows than a page may hold: cut at 4300.
    const std::string eol = "000000000001", white = "010011011" "00110101";
    // Each row is two white codes of 9 and 8 bits, followed by an end-of-line code. No end-of-page
    // code follows the 4400 rows, so the row limit is what stops the decoder, and that counts as
    // success. The bits are reversed because sci files are read least significant bit first.
    const Bytes rows = reversedBits(bitsToBytes(eol + repeat(white + eol, 4400)));
    fmtest::Loaded tall;
    load(&tall, file("tall.sci", joined(Bytes{'D', 'T', '=', 0}, rows)), 0, 0, formatIndexByName("sci"));
    ASSERT_EQ(kImageOk, tall.result);
    EXPECT_EQ(4300, tall.bm.height);
}

TEST_F(RawG3, DamagedCopiesFailCleanly) {
    if (!haveFaxTools()) GTEST_SKIP() << "netpbm tools missing";
    uint32_t seed = 100;
    for (const RawFormat& f : kFormats) {
        Bytes g3;
        ASSERT_TRUE(pbmtog3(pattern(f.width, 12, 3), f.lsbFirst, &g3, f.width == 1728));
        // The seed moves on with each format, from 100 to 108 over the nine.
        loadDamagedCopies(f.name, joined(f.header(), g3), seed++);
    }
}

}  // namespace
