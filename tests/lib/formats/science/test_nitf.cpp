// NITF: files GDAL writes (2.1 and NSIF, grey and colour tables) decode as
// GDAL decodes them; hand-made 2.0 and 2.1 files walk their own header
// layouts, pages, optional fields and colour tables; refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lib/formats/science/science_fixtures.h"

using sci::digits;
using sci::field;
using fmtest::Bytes;

namespace {

class Nitf : public fmtest::FormatFileTest {};

struct Band {
    int luts = 0, entries = 0;
    Bytes tables;  // luts tables of `entries` bytes
};

struct Segment {
    bool version21 = false;
    bool downgrade = false;  // ISDWNG 999998 with ISDEVT (2.0)
    int rows = 2, cols = 3;
    std::string irep = "MONO", ic = "NC";
    char icords = 'N', imode = 'B';
    int comments = 0, nbpr = 1, nbpc = 1, nbpp = 8;
    std::vector<Band> bands = {Band{}};
    Bytes data;
};

std::string subheader(const Segment& s) {
    std::string h = "IM" + field("ID", 10) + field("", 14 + 17) + field("TITLE", 80) + "U";
    if (s.version21) {
        h += field("", 166);
    } else {
        h += field("", 160) + (s.downgrade ? "999998" + field("EVENT", 40) : field("", 6));
    }
    h += "0" + field("", 42) + digits(s.rows, 8) + digits(s.cols, 8) + "INT" + field(s.irep, 8) + field("VIS", 8) +
         "08R" + std::string(1, s.icords);
    if (s.icords != (s.version21 ? ' ' : 'N')) h += field("GEO", 60);
    h += std::to_string(s.comments);
    for (int i = 0; i < s.comments; ++i) h += field("COMMENT", 80);
    h += s.ic;
    if (s.ic != "NC" && s.ic != "NM") h += "1.00";
    h += std::to_string(s.bands.size());
    for (const Band& b : s.bands) {
        h += field("M", 2) + field("", 6) + "N" + field("", 3) + std::to_string(b.luts);
        if (b.luts) h += digits(b.entries, 5) + std::string(b.tables.begin(), b.tables.end());
    }
    h += "0" + std::string(1, s.imode) + digits(s.nbpr, 4) + digits(s.nbpc, 4) + digits(s.cols, 4) +
         digits(s.rows, 4) + digits(s.nbpp, 2) + "001000" + field("0", 10) + "1.0 " + "00000" + "00000";
    return h;
}

// A file of the segments; version21 chooses the header layout, downgrade
// adds FSDEVT (2.0), and fsctln puts text in the 2.1 field where 2.0 keeps FSDWNG.
Bytes nitfFile(const std::vector<Segment>& segments, bool version21, bool downgrade = false,
               const std::string& fsctln = "") {
    std::string head = (version21 ? "NITF02.10" : "NITF02.00") + field("", 271);
    if (version21) {
        head += field("", 6);  // the end of FSCTLN
        head.replace(head.size() - fsctln.size(), fsctln.size(), fsctln);
    } else {
        head += downgrade ? "999998" + field("EVENT", 40) : field("", 6);
    }
    head += field("", 11 + 45);
    std::string table = digits(long(segments.size()), 3);
    std::vector<std::string> subs;
    size_t body = 0;
    for (const Segment& s : segments) {
        subs.push_back(subheader(s));
        table += digits(long(subs.back().size()), 6) + digits(long(s.data.size()), 10);
        body += subs.back().size() + s.data.size();
    }
    table += "000000000000000" + std::string("0000000000");
    const size_t hl = head.size() + 12 + 6 + table.size();
    std::string file = head + digits(long(hl + body), 12) + digits(long(hl), 6) + table;
    Bytes b(file.begin(), file.end());
    for (size_t i = 0; i < segments.size(); ++i) {
        b.insert(b.end(), subs[i].begin(), subs[i].end());
        b.insert(b.end(), segments[i].data.begin(), segments[i].data.end());
    }
    return b;
}

Segment mono(Bytes data, int rows = 2, int cols = 3) {
    Segment s;
    s.rows = rows;
    s.cols = cols;
    s.data = std::move(data);
    return s;
}

TEST_F(Nitf, GdalFilesDecodeAsGdalDoes) {
    if (!fmtest::haveTools({"gdal_translate"})) GTEST_SKIP() << "gdal-bin missing";
    const oracle::Image grey = ws::picture(41, 19, 1);
    const std::string pgm = path("src.pgm");
    ASSERT_TRUE(oracle::writePnm(pgm, grey));
    // A palette source for GDAL's colour-table output.
    const std::string gif = path("src.gif");
    BitmapRecord indexed{};
    ASSERT_TRUE(fmtest::patternBitmap(&indexed, kPixPalette, 23, 41, 19, 3));
    ASSERT_EQ(kImageOk, ws::save(&indexed, "gif", gif));
    bitmapFree(&indexed);
    struct Case {
        const char* name;
        std::string source;
        std::vector<std::string> options;
        std::vector<std::string> decode;  // gdal_translate options that give the expected RGB
    };
    const Case cases[] = {
        {"2.1 grey", pgm, {}, {}},
        {"NSIF grey", pgm, {"-co", "FHDR=NSIF01.00"}, {}},
        {"colour table", gif, {}, {"-expand", "rgb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ntf = path("g.ntf"), want = path("want.pnm");
        path("g.ntf.aux.xml");
        path("want.pnm.aux.xml");
        std::vector<std::string> make = {"gdal_translate", "-q", "-of", "NITF"};
        make.insert(make.end(), c.options.begin(), c.options.end());
        make.insert(make.end(), {c.source, ntf});
        ASSERT_TRUE(oracle::run(make));
        std::vector<std::string> decode = {"gdal_translate", "-q", "-of", "PNM"};
        decode.insert(decode.end(), c.decode.begin(), c.decode.end());
        decode.insert(decode.end(), {ntf, want});
        ASSERT_TRUE(oracle::run(decode));
        oracle::Image expected;
        ASSERT_TRUE(oracle::readPnm(want, &expected));
        fmtest::Loaded l;
        sci::loadAs(&l, ntf, "nitf");
        ASSERT_EQ(kImageOk, l.result) << l.info.message;
        EXPECT_TRUE(fmtest::sameRgb(ws::asRgb(expected), fmtest::rgbOf(l.bm)));
    }
}

// GDAL keeps colour bands one after the other (IMODE B): they read as GDAL reads them.
TEST_F(Nitf, GdalColourImagesOfBandAfterBandDecode) {
    if (!fmtest::haveTools({"gdal_translate"})) GTEST_SKIP() << "gdal-bin missing";
    const std::string ppm = path("src.ppm"), ntf = path("rgb.ntf"), want = path("want.ppm");
    path("rgb.ntf.aux.xml");
    path("want.ppm.aux.xml");
    ASSERT_TRUE(oracle::writePnm(ppm, ws::picture(9, 5, 3)));
    ASSERT_TRUE(oracle::run({"gdal_translate", "-q", "-of", "NITF", ppm, ntf}));
    ASSERT_TRUE(oracle::run({"gdal_translate", "-q", "-of", "PNM", ntf, want}));
    oracle::Image expected;
    ASSERT_TRUE(oracle::readPnm(want, &expected));
    fmtest::Loaded l;
    sci::loadAs(&l, ntf, "nitf");
    ASSERT_EQ(kImageOk, l.result) << l.info.message;
    EXPECT_TRUE(fmtest::sameRgb(ws::asRgb(expected), fmtest::rgbOf(l.bm)));
}

TEST_F(Nitf, HandMadeLayouts) {
    const Bytes px = {1, 2, 3, 4, 5, 6};
    Segment withComments = mono(px);
    withComments.comments = 2;
    withComments.icords = 'G';
    Segment v21 = mono(px);
    v21.version21 = true;
    v21.icords = ' ';
    Segment v21North = v21;
    v21North.icords = 'N';  // UTM north: corners follow
    Segment downgraded = mono(px);
    downgraded.downgrade = true;
    Segment rgb = mono({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 2, 2);
    rgb.irep = "RGB";
    rgb.imode = 'P';
    rgb.bands = {Band{}, Band{}, Band{}};
    Segment blockMono = mono(px);
    blockMono.imode = 'S';
    Segment rgbByBand = rgb;
    rgbByBand.imode = 'B';
    rgbByBand.data = {1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9, 12};
    Segment rgbByRow = rgb;
    rgbByRow.imode = 'R';
    rgbByRow.data = {1, 4, 2, 5, 3, 6, 7, 10, 8, 11, 9, 12};
    struct Case {
        const char* name;
        Bytes file;
        int page;
        Bytes want;  // red, green, blue of each pixel
    };
    auto grey = [](const Bytes& g) {
        Bytes out;
        for (uint8_t v : g) out.insert(out.end(), {v, v, v});
        return out;
    };
    const Case cases[] = {
        {"2.0 grey", nitfFile({mono(px)}, false), 0, grey(px)},
        {"2.0 with FSDEVT", nitfFile({mono(px)}, false, true), 0, grey(px)},
        {"ISDEVT, corners and comments", nitfFile({withComments, downgraded}, false), 1, grey(px)},
        {"two comments and corners", nitfFile({withComments}, false), 0, grey(px)},
        {"2.1 security fields", nitfFile({v21}, true, false, "999998"), 0, grey(px)},
        {"2.1 UTM north has corners", nitfFile({v21North}, true), 0, grey(px)},
        {"RGB by pixel", nitfFile({rgb}, false), 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"RGB band after band", nitfFile({rgbByBand}, false), 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"RGB by row", nitfFile({rgbByRow}, false), 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"mono in any mode", nitfFile({blockMono}, false), 0, grey(px)},
        {"third of three segments", nitfFile({mono({9}, 1, 1), mono({8, 8}, 1, 2), mono(px)}, false), 2, grey(px)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fmtest::Loaded l;
        sci::loadAs(&l, file("case.ntf", c.file), "nitf", c.page);
        ASSERT_EQ(kImageOk, l.result) << l.info.message;
        EXPECT_EQ(c.want, fmtest::rgbOf(l.bm).data);
    }
    fmtest::Loaded pages;
    sci::loadAs(&pages, file("pages.ntf", nitfFile({mono(px), mono(px), mono(px)}, false)), "nitf");
    EXPECT_EQ(3, pages.info.imageCount);
}

TEST_F(Nitf, ColourTables) {
    // Three tables of four entries: slots past them are black.
    Segment s = mono({0, 1, 2, 3, 4, 255}, 2, 3);
    s.irep = "RGB/LUT";
    Band b;
    b.luts = 3;
    b.entries = 4;
    b.tables = {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33};
    s.bands = {b};
    fmtest::Loaded l;
    sci::loadAs(&l, file("lut.ntf", nitfFile({s}, false)), "nitf");
    ASSERT_EQ(kImageOk, l.result) << l.info.message;
    ASSERT_EQ(kPixPalette, l.bm.pixelType);
    const Bytes want = {10, 20, 30, 11, 21, 31, 12, 22, 32, 13, 23, 33, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(want, fmtest::rgbOf(l.bm).data);
}

TEST_F(Nitf, Refusals) {
    const Bytes px = {1, 2, 3, 4, 5, 6};
    Segment compressed = mono(px);
    compressed.ic = "C3";
    Segment masked = mono(px);
    masked.ic = "NM";
    Segment blocked = mono(px);
    blocked.nbpr = 2;
    Segment deep = mono(px);
    deep.nbpp = 16;
    Segment rgbByBlock = mono(Bytes(12, 1), 2, 2);
    rgbByBlock.irep = "RGB";
    rgbByBlock.bands = {Band{}, Band{}, Band{}};
    rgbByBlock.nbpr = 2;
    Segment noIm = mono(px);
    const Bytes good = nitfFile({mono(px)}, false);
    Bytes notIm = good;
    notIm[good.size() - px.size() - subheader(noIm).size()] = 'X';
    Bytes shortHl = good;
    shortHl.resize(300);
    const std::string expectedText = "NITF: Image representation not supported !";
    expectRefusals("nitf", {
        {"no signature", Bytes(good.begin() + 1, good.end()), kImageNotRecognised, ""},
        {"header cut short", shortHl, kImageCorrupt, "NITF : truncated", kFailTruncated},
        {"subheader without IM", notIm, kImageTryNext, ""},
        {"compressed", nitfFile({compressed}, false), kImageTryNext, "NITF: Compressed images are not supported !"},
        {"masked", nitfFile({masked}, false), kImageTryNext, "NITF: Compressed images are not supported !"},
        {"blocked", nitfFile({blocked}, false), kImageTryNext, expectedText.c_str()},
        {"16 bits per pixel", nitfFile({deep}, false), kImageTryNext, expectedText.c_str()},
        {"RGB in several blocks", nitfFile({rgbByBlock}, false), kImageTryNext, expectedText.c_str()},
        {"no images", nitfFile({}, false), kImageTryNext, "NITF: No such image !"},
    });
    fmtest::Loaded past;
    sci::loadAs(&past, file("past.ntf", good), "nitf", 1);
    EXPECT_EQ(kImageTryNext, past.result);
    EXPECT_STREQ("NITF: No such image !", past.info.message);
    EXPECT_EQ(kFailNoSuchPage, past.info.failure);
    // A subheader length that runs past the file: the file ends before it does.
    Bytes longLish = good;
    const std::string lish = digits(long(subheader(noIm).size() + 5000), 6);
    std::copy(lish.begin(), lish.end(), longLish.begin() + 363);
    fmtest::Loaded l;
    sci::loadAs(&l, file("lish.ntf", longLish), "nitf");
    EXPECT_EQ(kImageCorrupt, l.result);
    EXPECT_STREQ("NITF : truncated", l.info.message);
}

TEST_F(Nitf, DamagedCopiesFailCleanly) {
    Segment lut = mono({0, 1, 2, 3, 4, 5});
    lut.irep = "RGB/LUT";
    Band b;
    b.luts = 3;
    b.entries = 6;
    b.tables = Bytes(18, 77);
    lut.bands = {b};
    const std::string f = path("damaged.ntf");
    sci::expectDamagedCopiesFail(f, "nitf", nitfFile({mono({1, 2, 3, 4, 5, 6}), lut}, false, true), 3, 1);
    sci::expectDamagedCopiesFail(f, "nitf", nitfFile({mono({1, 2, 3, 4, 5, 6})}, true), 4);
}

}  // namespace
