// CCITT documents with fixed headers: each header wraps payloads coded by
// pbmtog3 (one-dimensional Group 3) and tiffcp (two-dimensional Group 3 and
// Group 4), in the format's bit order, or plain and PackBits rows; CALS
// files from ImageMagick.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>

#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "tests/lib/formats/document/fax/fax_fixtures.h"

using namespace faxtest;

namespace {

// Wraps fax payloads in the fixed headers of many document formats and checks that the loader
// gives back the source page. Each row of the case table pairs a coding and a bit order with a
// function that builds the header; payload makes the coded data, joined puts the header in front,
// and the result is written to a file and loaded with the reader of the row's short name. The
// tests share that table and a cache of tool output. Some of them pick rows by index, so the order
// of the table matters. Tests that need outside tools are skipped when those are missing.
enum Coding { kG3, kG3TwoD, kG4, kRawBlackOne, kPackBitsBlackOne };

// PackBits rows as literal runs.
Bytes packBits(const Bytes& rows, size_t rowBytes) {
    Bytes out;
    for (size_t r = 0; r < rows.size(); r += rowBytes)
        for (size_t at = r; at < r + rowBytes; at += 128) {
            // A literal run holds at most 128 bytes and stops at the row end, so no run spans two
            // rows. A row of 216 bytes becomes runs of 128 and 88 bytes, with count bytes 127 and
            // 87.
            const size_t n = std::min<size_t>(128, r + rowBytes - at);
            out.push_back(uint8_t(n - 1));
            out.insert(out.end(), rows.begin() + long(at), rows.begin() + long(at + n));
        }
    return out;
}

// The tools' payloads, made once per picture and coding.
bool toolPayload(const Picture& p, Coding c, Bytes* out) {
    // The cache lives as long as the test program, so many table rows with the same picture and
    // coding start the outside tools only once.
    static std::map<std::pair<std::vector<uint8_t>, int>, Bytes> made;
    // Coding and width share one integer: Group 4 at width 1000 gives 2 * 100000 + 1000 = 201000.
    // Widths must stay below 100000 to keep codings apart. The height needs no place in the key,
    // since it follows from the ink size and the width.
    const auto key = std::make_pair(p.ink, int(c) * 100000 + p.width);
    const auto hit = made.find(key);
    if (hit != made.end()) {
        *out = hit->second;
        return true;
    }
    // The last argument adds -nofixedwidth, so pbmtog3 is told not to force the fixed fax width on
    // the picture. Anything but kG3 and kG4 is coded as two-dimensional Group 3, so the plain
    // codings must not be passed in here.
    const bool ok = c == kG3 ? pbmtog3(p, false, out, false) : tiffCoded(p, c == kG4 ? "g4" : "g3:2d", out);
    // A failed run is not stored, so a later call tries the tools again.
    if (ok) made[key] = *out;
    return ok;
}

// Gives the data that follows a header. Tool output is cached most significant bit first and
// reversed here on the caller's copy, so both bit orders share one cache entry.
bool payload(const Picture& p, Coding c, bool lsbFirst, Bytes* out) {
    bool ok = true;
    switch (c) {
    case kG3:
    case kG3TwoD:
    case kG4: ok = toolPayload(p, c, out); break;
    // The plain and PackBits cases return at once, so lsbFirst has no effect on them. Their rows
    // carry 1 for black, leftmost pixel in bit 7.
    case kRawBlackOne: *out = packedRows(p, true); return true;
    case kPackBitsBlackOne: *out = packBits(packedRows(p, true), size_t(p.width + 7) / 8); return true;
    }
    if (ok && lsbFirst) *out = reversedBits(*out);
    return ok;
}

struct DocCase {
    const char* name;  // short name, then a variant
    // Appears only in the failure trace, where it tells apart rows with the same short name.
    const char* variant;
    Coding coding;
    // Must agree with whatever order field the header function writes; the flag itself changes
    // only the payload.
    bool lsbFirst;
    // Called with the picture's size by each test, so one row serves pages of different sizes.
    std::function<Bytes(int w, int h)> header;
    int dpi;           // the resolution the header states; 0 none
};

Bytes sized(size_t n) { return Bytes(n, 0); }

// Builds 67 bytes: 40 of filler, then the segment, whose start at offset 40 the refusal test
// relies on. The size is appended big-endian, width first, and the compression byte selects the
// coding: 0x80, 0x81 and 0x82 in the table.
Bytes iocaHeader(int w, int h, uint8_t compression) {
    Bytes b(40, 0x20);  // what precedes the image segment
    for (uint8_t v : {0x70, 0x00, 0x91, 0x01, 0xFF, 0x94, 0x09, 0x00}) b.push_back(v);
    for (uint8_t v : {0x00, 0x00, 0xC8, 0x00}) b.push_back(v);
    // Writing at b.size() makes putBe grow the buffer, so this appends two bytes.
    putBe(b, b.size(), uint32_t(w), 2);
    putBe(b, b.size(), uint32_t(h), 2);
    for (uint8_t v : {uint8_t(0x95), uint8_t(0x02), compression, uint8_t(0x01), uint8_t(0x96), uint8_t(0x01),
                      uint8_t(0x01), uint8_t(0xFE), uint8_t(0x92), uint8_t(0x10), uint8_t(0x00)})
        b.push_back(v);
    return b;
}

// The compression number picks the coding, from 0 for plain rows to 4 for PackBits. The header is
// little-endian.
Bytes smpHeader(int w, int h, int compression) {
    Bytes b = sized(70);
    const uint8_t name[12] = {'X', 'i', 'o', 'n', 'i', 'c', 's', ' ', 'F', 0x1B, 0x7F, 0x00};
    std::memcpy(b.data() + 2, name, 12);
    putLe(b, 18, 1, 2);
    putLe(b, 28, uint32_t(compression), 2);
    // The width is stored in bytes, so only multiples of 8 survive: 1000 is written as 125. A
    // width of 1001 would also give 125 and no longer match the picture.
    putLe(b, 31, uint32_t(w / 8), 2);
    putLe(b, 33, uint32_t(h), 2);
    putLe(b, 43, 0x001B, 2);
    b[45] = 0x19;
    putLe(b, 46, 2, 2);
    putLe(b, 48, 300, 2);
    b[50] = 0x1A;
    putLe(b, 51, 2, 2);
    putLe(b, 53, 300, 2);
    return b;
}

// Lays the records out in 128-byte slots of a 2048-byte block, so 16 fit. Record 3 starts at
// offset 384, and the spaces left over pad each one without a terminator.
Bytes calsHeader(const std::vector<std::string>& records) {
    Bytes b(2048, ' ');
    for (size_t i = 0; i < records.size(); ++i) putText(b, i * 128, records[i]);
    return b;
}

// Tests reach kfx, aces, acc and vif by the indices 2, 14, 15 and 16. A row inserted before them
// shifts those indices, so new rows are simplest to add at the end.
const DocCase kCases[] = {
    {"brk", "", kG3, false,
     [](int w, int h) {
         Bytes b = sized(128);
         b[0] = 0xBB;
         putLe(b, 9, uint32_t(w), 2);
         putLe(b, 45, uint32_t(h), 2);
         return b;
     },
     0},
    {"att", "", kG4, true,
     [](int w, int h) {
         Bytes b = sized(26);
         putLe(b, 0, 1, 2);
         putLe(b, 10, uint32_t(w), 2);
         putLe(b, 4, uint32_t(h), 2);
         return b;
     },
     0},
    {"kfx", "", kG4, true,
     [](int w, int h) {
         Bytes b = sized(160);  // data placed after a gap
         putLe(b, 0, 0x68464B2E, 4);
         putLe(b, 4, 128, 2);
         putLe(b, 12, uint32_t(w / 8), 2);
         putLe(b, 14, uint32_t(h), 2);
         putLe(b, 20, 200, 2);
         putLe(b, 22, 200, 2);
         // Holds the offset of the data, here equal to the header's length because the payload is
         // joined directly behind it. The refusal test overwrites this field.
         putLe(b, 88, 160, 4);
         return b;
     },
     200},
    {"imt", "least significant first", kG4, true,
     [](int w, int h) {
         Bytes b = sized(22);
         putBe(b, 0, 0x27433100, 4);
         putLe(b, 8, uint32_t(h), 4);
         putLe(b, 12, uint32_t(w / 8), 4);
         putLe(b, 16, 300, 2);
         // This field is the only difference from the next row, where it stays 0 and the payload
         // is most significant bit first.
         putLe(b, 18, 1, 2);
         return b;
     },
     300},
    {"imt", "most significant first", kG4, false,
     [](int w, int h) {
         Bytes b = sized(22);
         putBe(b, 0, 0x27433100, 4);
         putLe(b, 8, uint32_t(h), 4);
         putLe(b, 12, uint32_t(w / 8), 4);
         putLe(b, 16, 300, 2);
         return b;
     },
     300},
    {"ncr", "", kG4, false,
     [](int w, int h) {
         Bytes b = sized(94);
         putBe(b, 0, 0x6E6E0A00, 4);
         putLe(b, 66, uint32_t(w), 2);
         putLe(b, 70, uint32_t(h), 2);
         b[74] = 1;
         return b;
     },
     0},
    {"lda", "Group 3", kG3, true, [](int w, int h) { return ladHeader(w, h, 2, 0); }, 300},
    {"lda", "Group 4", kG4, false, [](int w, int h) { return ladHeader(w, h, 5, 1); }, 300},
    {"lda", "compression 0", kRawBlackOne, false, [](int w, int h) { return ladHeader(w, h, 0, 1); }, 300},
    {"lda", "compression 9", kRawBlackOne, false, [](int w, int h) { return ladHeader(w, h, 9, 1); }, 300},
    {"hdru", "Group 3", kG3, false, [](int w, int h) { return hdruHeader(w, h, 1, 1); }, 200},
    {"hdru", "Group 4", kG4, true, [](int w, int h) { return hdruHeader(w, h, 2, 0); }, 200},
    {"hdru", "rows", kRawBlackOne, false, [](int w, int h) { return hdruHeader(w, h, 0, 0); }, 200},
    {"skn", "", kG4, true,
     [](int w, int h) {
         Bytes b = sized(740);
         putBe(b, 0, 0xFFFF0001, 4);
         putBe(b, 4, 0xFFFFFFFE, 4);
         putBe(b, 8, 0xFFFD0000, 4);
         putText(b, 302, "920101");
         putBe(b, 736, uint32_t(w), 4);
         // The height comes before the width here, and the two fields fill the header to its end
         // at 740.
         putBe(b, 732, uint32_t(h), 4);
         return b;
     },
     0},
    {"aces", "", kG4, false,
     [](int w, int h) {
         Bytes b = sized(147);
         putBe(b, 0, 0x59A66A95, 4);
         putBe(b, 4, uint32_t(w), 4);
         putBe(b, 8, uint32_t(h), 4);
         putBe(b, 40, 400, 4);
         putBe(b, 44, 400, 4);
         return b;
     },
     400},
    {"acc", "", kG4, false,
     [](int w, int h) {
         Bytes b = sized(256);
         putText(b, 0, "HEADER");
         putBe(b, 8, 1, 2);
         putBe(b, 12, 0x0D00, 2);
         putLe(b, 14, 200, 2);
         putBe(b, 18, 0x0100, 2);
         putLe(b, 20, uint32_t(w), 2);
         putLe(b, 22, uint32_t(h), 2);
         // AccessCommentOnlyWhenAsked expects exactly this text back, so change both together.
         putText(b, 45, "Scanned by the front desk");
         return b;
     },
     200},
    {"vif", "", kG4, false,
     [](int w, int h) {
         char text[32];
         std::snprintf(text, sizeof text, "31451%05d%05d02000200  ", w, h);
         // The text is 5 + 5 + 5 + 8 + 2 = 25 characters, and the copy leaves out the terminating
         // zero. Width and height must keep to five digits or the later fields move.
         return Bytes(text, text + 25);
     },
     200},
    {"cat", "", kG4, true,
     [](int w, int h) {
         Bytes b = sized(56);
         putLe(b, 0, 56, 4);
         putLe(b, 6, uint32_t(w), 2);
         putLe(b, 8, uint32_t(h), 4);
         putLe(b, 12, 300, 4);
         putLe(b, 16, 0x010E005A, 4);
         putLe(b, 28, 1, 2);
         putLe(b, 48, 56, 4);
         return b;
     },
     300},
    {"dsi", "Group 4", kG4, false, [](int w, int h) { return cimageHeader(w, h, true, 200); }, 200},
    {"dsi", "rows", kRawBlackOne, false, [](int w, int h) { return cimageHeader(w, h, false, 0); }, 0},
    {"cals", "", kG4, false,
     [](int w, int h) {
         char pel[64];
         // Both counts are padded to six digits, so a page of 1000 x 120 reads "rpelcnt:
         // 001000,000120".
         std::snprintf(pel, sizeof pel, "rpelcnt: %06d,%06d", w, h);
         return calsHeader({"srcdocid: NONE", "rtype: 1", "rorient: 000,270", pel, "rdensity: 0300", "notes: NONE"});
     },
     300},
    {"ioca", "Group 3", kG3, false, [](int w, int h) { return iocaHeader(w, h, 0x80); }, 0},
    {"ioca", "two-dimensional Group 3", kG3TwoD, false, [](int w, int h) { return iocaHeader(w, h, 0x81); }, 0},
    {"ioca", "Group 4", kG4, false, [](int w, int h) { return iocaHeader(w, h, 0x82); }, 0},
    {"smp", "rows", kRawBlackOne, false, [](int w, int h) { return smpHeader(w, h, 0); }, 300},
    {"smp", "Group 3", kG3, true, [](int w, int h) { return smpHeader(w, h, 1); }, 300},
    {"smp", "two-dimensional Group 3", kG3TwoD, true, [](int w, int h) { return smpHeader(w, h, 2); }, 300},
    {"smp", "Group 4", kG4, true, [](int w, int h) { return smpHeader(w, h, 3); }, 300},
    {"smp", "PackBits rows", kPackBitsBlackOne, false, [](int w, int h) { return smpHeader(w, h, 4); }, 300},
};

class FaxDocuments : public fmtest::FormatFileTest {};

TEST_F(FaxDocuments, EveryHeaderAndCodingGivesTheSourcePage) {
    if (!haveFaxTools()) GTEST_SKIP() << "netpbm or libtiff tools missing";
    // The width is a multiple of 8 because several headers store it in bytes.
    const Picture src = pattern(1000, 120, 17);
    for (const DocCase& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.variant);
        Bytes data;
        ASSERT_TRUE(payload(src, c.coding, c.lsbFirst, &data));
        fmtest::Loaded l;
        load(&l, file(std::string("doc.") + c.name, joined(c.header(src.width, src.height), data)), 0, 0,
             formatIndexByName(c.name));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_TRUE(samePicture(l.bm, src));
        // Rows with a dpi of 0 state no resolution, so nothing is checked for them.
        if (c.dpi) {
            EXPECT_EQ(c.dpi, l.bm.xDpi);
        }
    }
}

TEST_F(FaxDocuments, PagesCutShortKeepTheirRowsAndEndWhite) {
    if (!haveFaxTools()) GTEST_SKIP() << "libtiff tools missing";
    const Picture src = pattern(1000, 120, 4);
    Bytes g4;
    ASSERT_TRUE(tiffCoded(src, "g4", &g4));
    const Bytes whole = joined(kCases[14].header(src.width, src.height), g4);  // aces
    ASSERT_STREQ("aces", kCases[14].name);
    fmtest::Loaded l;
    // Keeps the 147 header bytes of aces and half of the coded data; kLoadKeepIncomplete asks for
    // the rows decoded before the cut.
    load(&l, file("cut.ace", Bytes(whole.begin(), whole.begin() + long(147 + g4.size() / 2))), 0,
         kLoadKeepIncomplete, formatIndexByName("aces"));
    // The decoder repairs what it cannot read, so the page may count as whole.
    EXPECT_TRUE(l.result == kImageOk || l.result == kImageReadError) << l.result;
    ASSERT_EQ(src.height, l.bm.height);
    // Only the first 20 of 120 rows are compared, well above the place where half the data should
    // run out.
    Picture top = src;
    top.height = 20;
    top.ink.resize(size_t(top.width) * top.height);
    // samePicture compares sizes before pixels, so a copy of the record gets the lowered height
    // too.
    BitmapRecord head = l.bm;
    head.height = 20;
    EXPECT_TRUE(samePicture(head, top));
    const oracle::Image rgb = fmtest::rgbOf(l.bm);
    // The last 1000 * 3 bytes are the bottom row, which must be white throughout.
    for (size_t i = rgb.data.size() - size_t(src.width) * 3; i < rgb.data.size(); ++i) ASSERT_EQ(255, rgb.data[i]);
}

TEST_F(FaxDocuments, CalsFromImageMagick) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick missing";
    const Picture src = pattern(640, 200, 9);
    const std::string pbm = file("src.pbm", toPbm(src));
    const std::string cal = path("im.cal");
    ASSERT_TRUE(oracle::run({"convert", pbm, "CALS:" + cal}));
    fmtest::Loaded l;
    // No reader is named here, unlike in the other tests, so the format text checked below also
    // shows which format the loader chose.
    load(&l, cal);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_TRUE(samePicture(l.bm, src));
    EXPECT_STREQ("CALS Raster", l.info.formatText);
}

TEST_F(FaxDocuments, HeadersTheReadersTurnDown) {
    // The 216 bytes of filler plus the 40 that iocaHeader puts before its segment place it at 256.
    Bytes farIoca(216, 0x20);
    const Bytes ioca = iocaHeader(100, 10, 0x82);
    farIoca.insert(farIoca.end(), ioca.begin(), ioca.end());  // the segment starts at 256
    expectRefusals("ioca", {{"segment at offset 256", joined(farIoca, Bytes(64, 0)), kImageNotRecognised, ""},
                            {"compression 0x83", joined(iocaHeader(100, 10, 0x83), Bytes(64, 0)),
                             kImageNotRecognised, ""}});
    expectRefusals("cals", {{"rtype 2", calsHeader({"srcdocid: NONE", "rtype: 2", "rpelcnt: 000100,000010"}),
                             kImageNotRecognised, ""},
                            {"no rpelcnt", calsHeader({"srcdocid: NONE", "rtype: 1"}), kImageNotRecognised, ""},
                            {"other first record", calsHeader({"docid: NONE", "rpelcnt: 000100,000010"}),
                             kImageNotRecognised, ""}});
    expectRefusals("vif", {{"width 32001", Bytes(kCases[16].header(32001, 10)), kImageNotRecognised, ""}});
    ASSERT_STREQ("vif", kCases[16].name);
    expectRefusals("hdru", {{"compression 3", joined(hdruHeader(100, 10, 3, 0), Bytes(200, 0)),
                             kImageNotRecognised, ""}});
    expectRefusals("kfx", {{"data offset beyond the file", [] {
                                Bytes b = kCases[2].header(100, 10);
                                // An offset of 2^30 lies far past the 160 + 64 = 224 bytes of this
                                // file.
                                putLe(b, 88, 1u << 30, 4);
                                return joined(b, Bytes(64, 0));
                            }(),
                            kImageNotRecognised, ""}});
}

TEST_F(FaxDocuments, AccessCommentOnlyWhenAsked) {
    if (!haveFaxTools()) GTEST_SKIP() << "libtiff tools missing";
    const Picture src = pattern(200, 40, 1);
    Bytes g4;
    ASSERT_TRUE(tiffCoded(src, "g4", &g4));
    ASSERT_STREQ("acc", kCases[15].name);
    const std::string p = file("note.acc", joined(kCases[15].header(src.width, src.height), g4));
    // The same file is loaded without and with the flag; the page must match both times, and only
    // the comment may differ.
    for (uint32_t flags : {0u, uint32_t(kLoadComments)}) {
        fmtest::Loaded l;
        load(&l, p, 0, flags, formatIndexByName("acc"));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_TRUE(samePicture(l.bm, src));
        if (flags) {
            // A null comment is compared as empty text, so a missing one shows up as a plain
            // mismatch.
            EXPECT_STREQ("Scanned by the front desk", l.bm.comment ? l.bm.comment : "");
        } else {
            EXPECT_EQ(nullptr, l.bm.comment);
        }
    }
}

TEST_F(FaxDocuments, DamagedCopiesFailCleanly) {
    if (!haveFaxTools()) GTEST_SKIP() << "netpbm or libtiff tools missing";
    // A small page keeps the many loads per row quick, and 240 is again a multiple of 8.
    const Picture src = pattern(240, 24, 21);
    uint32_t seed = 1;
    for (const DocCase& c : kCases) {
        Bytes data;
        ASSERT_TRUE(payload(src, c.coding, c.lsbFirst, &data));
        // Each row damages its file with its own seed, counted up from 1, so a row inserted in the
        // table changes the damage done to those after it.
        loadDamagedCopies(c.name, joined(c.header(src.width, src.height), data), seed++);
    }
}

}  // namespace
