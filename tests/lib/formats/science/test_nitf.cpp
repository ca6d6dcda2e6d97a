// NITF: files GDAL writes (2.1 and NSIF, every sample type, one and three
// bands, blocks, colour tables, several images) decode as GDAL decodes
// them; hand-made 2.0 and 2.1 files walk their own header layouts, pages,
// optional fields, colour tables and every block interleave; refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/lib/formats/science/science_fixtures.h"

using sci::digits;
using sci::field;
using fmtest::Bytes;

namespace {

// Fixture for the tests below. From its base come path() for scratch names, file() to store made
// bytes under such a name, and expectRefusals() for the table of rejected files.
class Nitf : public fmtest::FormatFileTest {};

// One band's entry in the image subheader. With luts at 0 the entry count and the tables are left
// out altogether; otherwise tables must hold luts * entries bytes, one whole table after another,
// or the fields behind it shift.
struct Band {
    std::string rep = "M";  // IREPBAND
    int luts = 0, entries = 0;
    Bytes tables;  // luts tables of `entries` bytes
};

// A band of that IREPBAND without tables.
Band band(const char* rep) {
    Band b;
    b.rep = rep;
    return b;
}

// The settings of one image: subheader() turns them into text and nitfFile() adds the data behind
// it. The defaults describe an uncompressed 8-bit grey image, 3 wide and 2 high, in a single
// block, so a test sets just the fields it is about. Nothing checks that the settings agree, which
// lets the refusal tests build contradictory headers.
struct Segment {
    // Picks the subheader layout and nothing else. The file header follows nitfFile()'s own
    // argument, so a 2.1 file needs both set.
    bool version21 = false;
    bool downgrade = false;  // ISDWNG 999998 with ISDEVT (2.0)
    int rows = 2, cols = 3;
    std::string irep = "MONO", ic = "NC";
    // The letter that means "no corners" depends on the version: 'N' in 2.0, a blank in 2.1, where
    // 'N' stands for UTM north. A 2.1 segment therefore has to replace this default if it wants no
    // corners.
    char icords = 'N', imode = 'B';
    std::string pvtype = "INT";
    int comments = 0, nbpr = 1, nbpc = 1, nbpp = 8;
    int nppbh = -1, nppbv = -1;  // block sides; -1: the image's
    std::vector<Band> bands = {Band{}};
    Bytes data;
};

// Writes the subheader as one run of fixed-width fields without separators. A reader finds a field
// by adding up the widths before it, so one wrong width moves everything after it. Optional parts
// (event, corners, comments, compression rate, tables) take no bytes when absent. The length of
// the result goes into the file header, so nitfFile() calls this before it can finish that header.
std::string subheader(const Segment& s) {
    std::string h = "IM" + field("ID", 10) + field("", 14 + 17) + field("TITLE", 80) + "U";
    if (s.version21) {
        h += field("", 166);
    } else {
        // Without a downgrade this is 160 + 6 = 166 characters, as long as the 2.1 security
        // fields. The value 999998 announces a 40-character event, which pushes the rest of the
        // subheader back by 40.
        h += field("", 160) + (s.downgrade ? "999998" + field("EVENT", 40) : field("", 6));
    }
    // The "08R" (significant bits and justification) stays the same for deep samples too; the
    // stored sample size is the nbpp written near the end.
    h += "0" + field("", 42) + digits(s.rows, 8) + digits(s.cols, 8) + field(s.pvtype, 3) + field(s.irep, 8) +
         field("VIS", 8) + "08R" + std::string(1, s.icords);
    // The 60 characters of corners follow unless ICORDS holds its version's letter for none. The
    // same 'N' thus gives no corners in 2.0 and 60 more characters in 2.1.
    if (s.icords != (s.version21 ? ' ' : 'N')) h += field("GEO", 60);
    // A count of one digit, as is the number of bands below: ten or more would widen the field and
    // shift what follows.
    h += std::to_string(s.comments);
    for (int i = 0; i < s.comments; ++i) h += field("COMMENT", 80);
    h += s.ic;
    // The compression rate exists just for compressed images, so NC and NM go straight on to the
    // number of bands.
    if (s.ic != "NC" && s.ic != "NM") h += "1.00";
    h += std::to_string(s.bands.size());
    for (const Band& b : s.bands) {
        h += field(b.rep, 2) + field("", 6) + "N" + field("", 3) + std::to_string(b.luts);
        // The tables are raw bytes inside the text. std::string keeps its length apart from its
        // content, so zero entries do not end it early.
        if (b.luts) h += digits(b.entries, 5) + std::string(b.tables.begin(), b.tables.end());
    }
    // Here a block side of -1 becomes the image's own side, which makes the default a single block
    // over the whole image. Blocks per row and per column come first, then the block's width and
    // height, then the bits per sample. The closing zeros are the lengths of two extension areas,
    // both empty.
    h += "0" + std::string(1, s.imode) + digits(s.nbpr, 4) + digits(s.nbpc, 4) +
         digits(s.nppbh < 0 ? s.cols : s.nppbh, 4) + digits(s.nppbv < 0 ? s.rows : s.nppbv, 4) + digits(s.nbpp, 2) +
         "001000" + field("0", 10) + "1.0 " + "00000" + "00000";
    return h;
}

// A file of the segments; version21 chooses the header layout, downgrade
// adds FSDEVT (2.0), and fsctln puts text in the 2.1 field where 2.0 keeps FSDWNG.
Bytes nitfFile(const std::vector<Segment>& segments, bool version21, bool downgrade = false,
               const std::string& fsctln = "") {
    // The signature and the fields after it take 9 + 271 = 280 characters in both versions. The
    // next six, from offset 280, are where the layouts differ in meaning.
    std::string head = (version21 ? "NITF02.10" : "NITF02.00") + field("", 271);
    if (version21) {
        head += field("", 6);  // the end of FSCTLN
        // Overwrites the tail of the header so far, leaving its length as it was. Six characters
        // such as "999998" land exactly at offset 280, where a 2.0 reader would look for FSDWNG.
        // The text must not be longer than the header built up to here, or the subtraction wraps
        // round.
        head.replace(head.size() - fsctln.size(), fsctln.size(), fsctln);
    } else {
        head += downgrade ? "999998" + field("EVENT", 40) : field("", 6);
    }
    head += field("", 11 + 45);
    // The image count, followed by a pair of lengths per image: six digits for the subheader, ten
    // for the data. The subheaders are built in this loop and kept, because their sizes are needed
    // before any of them is written.
    std::string table = digits(long(segments.size()), 3);
    std::vector<std::string> subs;
    size_t body = 0;
    for (const Segment& s : segments) {
        subs.push_back(subheader(s));
        table += digits(long(subs.back().size()), 6) + digits(long(s.data.size()), 10);
        body += subs.back().size() + s.data.size();
    }
    // Five three-digit counts of other segment kinds, all zero, then two five-digit lengths of
    // header extensions, also zero.
    table += "000000000000000" + std::string("0000000000");
    // The header length counts itself (6) and the file length (12), which stand between head and
    // table. Without a downgrade the head is 280 + 6 + 56 = 342 characters, so the table starts at
    // 360 and the first subheader length at 363; Refusals patches that offset.
    const size_t hl = head.size() + 12 + 6 + table.size();
    std::string file = head + digits(long(hl + body), 12) + digits(long(hl), 6) + table;
    Bytes b(file.begin(), file.end());
    // Each subheader is followed directly by its own data, in the order of the table, so a reader
    // reaches image n by adding up the lengths of the images before it.
    for (size_t i = 0; i < segments.size(); ++i) {
        b.insert(b.end(), subs[i].begin(), subs[i].end());
        b.insert(b.end(), segments[i].data.begin(), segments[i].data.end());
    }
    return b;
}

// An image of one band with the default settings. The data's size is not compared with rows *
// cols: its real size becomes the image's length in the file header, which Refusals uses to
// declare five bytes for six pixels.
Segment mono(Bytes data, int rows = 2, int cols = 3) {
    Segment s;
    s.rows = rows;
    s.cols = cols;
    s.data = std::move(data);
    return s;
}

// GDAL both writes the file and decodes it to PNM, so its reading is the reference. Grey pictures
// are compared as RGB as well, by repeating their value in the three channels.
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
    // PNM has no colour table, so the palette case asks GDAL to expand it to RGB; the grey ones
    // need no option.
    const Case cases[] = {
        {"2.1 grey", pgm, {}, {}},
        {"NSIF grey", pgm, {"-co", "FHDR=NSIF01.00"}, {}},
        {"colour table", gif, {}, {"-expand", "rgb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ntf = path("g.ntf"), want = path("want.pnm");
        // These are the names of the sidecar files GDAL may leave beside its output. The returned
        // paths are not needed, just the call that makes the names known to the fixture.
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

// GDAL writes NITF in every sample type it offers, in one band and three
// (deep colour as three MONO bands), in blocks with pad pixels at the edges,
// RGB with a fourth band, NSIF, and several images in one file. Each page's
// bands as GDAL reads them go to "<name>.f64" as little-endian doubles band
// by band, for the bands a picture shows; "cases.txt" lists name, file,
// page and band count.
const char* const kGdalNitf = R"PY(
import sys, numpy as np
from osgeo import gdal
gdal.UseExceptions()
out = sys.argv[1]
rng = np.random.default_rng(11)
w, h = 37, 23
mem, drv = gdal.GetDriverByName('MEM'), gdal.GetDriverByName('NITF')
kinds = {'Byte': (gdal.GDT_Byte, 0, 256), 'UInt16': (gdal.GDT_UInt16, 0, 65536),
         'Int16': (gdal.GDT_Int16, -32768, 32768), 'UInt32': (gdal.GDT_UInt32, 0, 2**32),
         'Int32': (gdal.GDT_Int32, -2**31, 2**31), 'Float32': (gdal.GDT_Float32, -5, 5)}
interps = [gdal.GCI_RedBand, gdal.GCI_GreenBand, gdal.GCI_BlueBand, gdal.GCI_AlphaBand]
cases = []
def source(kind, bands, colour=False):
    code, lo, hi = kinds[kind]
    m = mem.Create('', w, h, bands, code)
    for b in range(bands):
        band = m.GetRasterBand(b + 1)
        band.WriteArray(rng.uniform(lo, hi, (h, w)) if kind == 'Float32' else rng.integers(lo, hi, (h, w)))
        if colour: band.SetColorInterpretation(interps[b])
    return m
def dump(name, file, page, shown):
    a = gdal.Open('NITF_IM:%d:%s' % (page, out + '/' + file)).ReadAsArray().reshape(-1, h, w)[:shown]
    np.ascontiguousarray(a, dtype='<f8').tofile(out + '/' + name + '.f64')
    cases.append('%s %s %d %d' % (name, file, page, a.shape[0]))
def case(name, m, options=(), shown=3):
    drv.CreateCopy(out + '/' + name + '.ntf', m, options=list(options))
    dump(name, name + '.ntf', 0, shown)
for kind in kinds:
    case(kind + '_mono', source(kind, 1))
    case(kind + '_3', source(kind, 3, kind == 'Byte'))
case('Byte_rgb_blocks16', source('Byte', 3, True), ['BLOCKSIZE=16'])
case('UInt16_blocks16x8', source('UInt16', 1), ['BLOCKXSIZE=16', 'BLOCKYSIZE=8'])
case('Int16_3_blocks16', source('Int16', 3), ['BLOCKSIZE=16'])
case('Byte_rgba', source('Byte', 4, True))
case('UInt16_nsif', source('UInt16', 1), ['FHDR=NSIF01.00'])
pages = [source('Byte', 1), source('Byte', 3, True), source('Float32', 1)]
drv.CreateCopy(out + '/pages.ntf', pages[0], options=['NUMI=3', 'WRITE_ONLY_FIRST_IMAGE=YES'])
for m in pages[1:]: drv.CreateCopy(out + '/pages.ntf', m, options=['APPEND_SUBDATASET=YES'])
for page in range(3): dump('page_%d' % page, 'pages.ntf', page, 3)
open(out + '/cases.txt', 'w').write('\n'.join(cases) + '\n')
)PY";

// The script's list drives the test: each line names a dump of GDAL's doubles, the file, the page
// and the number of bands to compare. The pictures are 37 x 23, hence that product as the size of
// a band.
TEST_F(Nitf, VariantsGdalWrites) {
    if (!sci::havePython("numpy, osgeo.gdal")) GTEST_SKIP() << "python3-gdal makes the NITF variants";
    const sci::ScriptFolder made("nitf", kGdalNitf);
    ASSERT_TRUE(made.ok) << "the script did not make the cases";
    std::ifstream list(made.at("cases.txt"));
    std::string name, ntf;
    int page = 0, bands = 0, count = 0;
    while (list >> name >> ntf >> page >> bands) {
        SCOPED_TRACE(name);
        ++count;
        // Bytes are kept; deeper samples share one stretch over the bands shown.
        const bool bytes = name.compare(0, 4, "Byte") == 0 || name == "page_0" || name == "page_1";
        const Bytes want = sci::shownBands(made.at(name + ".f64"), 37 * 23, bands, bytes);
        // An empty expectation would mean a missing or unusable dump, so it stops the test here
        // before anything is compared with it.
        ASSERT_FALSE(want.empty());
        fmtest::Loaded l;
        sci::loadAs(&l, made.at(ntf), "nitf", page);
        ASSERT_EQ(kImageOk, l.result) << l.info.message;
        // pages.ntf holds three images and must report all of them whichever page is asked for;
        // the other files hold one.
        EXPECT_EQ(ntf == "pages.ntf" ? 3 : 1, l.info.imageCount);
        EXPECT_EQ(want, sci::channelsOf(l.bm, bands));
    }
    // Six sample types in one and three bands give 12, the block, four-band and NSIF variants 5,
    // the pages 3. The total catches a list that is short or empty, for which the loop would pass
    // without checking much.
    EXPECT_EQ(20, count);
}

// Most cases carry the same six pixels behind a different header, so a field skipped or read by
// mistake shows up as shifted or missing pixels.
TEST_F(Nitf, HandMadeLayouts) {
    const Bytes px = {1, 2, 3, 4, 5, 6};
    Segment withComments = mono(px);
    withComments.comments = 2;
    withComments.icords = 'G';
    Segment v21 = mono(px);
    v21.version21 = true;
    v21.icords = ' ';
    // Differs from v21 by the ICORDS letter alone, and that is enough to add 60 characters. A
    // reader using the 2.0 meaning of 'N' would take the corners for the comment count and what
    // follows it.
    Segment v21North = v21;
    v21North.icords = 'N';  // UTM north: corners follow
    Segment downgraded = mono(px);
    downgraded.downgrade = true;
    // Four pixels of three samples: (1,2,3), (4,5,6), (7,8,9), (10,11,12). The bands all carry the
    // default name "M", so the colours come from their order.
    Segment rgb = mono({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 2, 2);
    rgb.irep = "RGB";
    rgb.imode = 'P';
    rgb.bands = {Band{}, Band{}, Band{}};
    // With one band in one block the interleave modes give the same byte order, so the letter must
    // not change the result.
    Segment blockMono = mono(px);
    blockMono.imode = 'S';
    Segment rgbByBand = rgb;
    rgbByBand.imode = 'B';
    // The same pixels by band: the reds 1, 4, 7, 10, then the greens, then the blues.
    rgbByBand.data = {1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9, 12};
    Segment rgbByRow = rgb;
    rgbByRow.imode = 'R';
    // The same pixels by row: red 1, 4, green 2, 5 and blue 3, 6 of the top row, then the bottom
    // row likewise.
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
    // The "ISDEVT" case asks for the second image, so the reader has to get past a first one
    // lengthened by corners and comments. The "2.1 security fields" case puts 999998 where 2.0 has
    // FSDWNG: in 2.1 it is plain text and no event follows.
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

// The tables lie one after another, reds 10 to 13, greens 20 to 23, blues 30 to 33, so index 1
// means (11, 21, 31). Indices 4 and 255 point past the four entries and still have to decode. The
// image must also stay a palette image.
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

// A 3 x 2 image of three bands in 2 x 2 blocks (two across, the right one
// half pad), laid out by the interleave mode: band c of pixel (x, y) holds
// 40y + 10x + c + 1, pad samples 200.
Bytes blockedBands(char mode) {
    Bytes d;
    // Adds one sample. The column in the image is 2 * block + px, so block 1 with px 1 gives x =
    // 3, outside the width of 3, and becomes pad. Block 1 of band 0 therefore reads 21, 200, 61,
    // 200 when laid out by band.
    auto put = [&d](int band, int block, int px, int py) {
        const int x = 2 * block + px;
        d.push_back(x < 3 ? uint8_t(40 * py + 10 * x + band + 1) : uint8_t(200));
    };
    if (mode == 'S') {  // every block of band 0, then of band 1, ...
        for (int band = 0; band < 3; ++band)
            for (int block = 0; block < 2; ++block)
                for (int py = 0; py < 2; ++py)
                    for (int px = 0; px < 2; ++px) put(band, block, px, py);
        return d;
    }
    for (int block = 0; block < 2; ++block) {
        if (mode == 'B') {  // within a block, band after band
            for (int band = 0; band < 3; ++band)
                for (int py = 0; py < 2; ++py)
                    for (int px = 0; px < 2; ++px) put(band, block, px, py);
        } else if (mode == 'P') {  // pixel after pixel
            for (int py = 0; py < 2; ++py)
                for (int px = 0; px < 2; ++px)
                    for (int band = 0; band < 3; ++band) put(band, block, px, py);
        } else {  // row after row, each band's row in turn
            for (int py = 0; py < 2; ++py)
                for (int band = 0; band < 3; ++band)
                    for (int px = 0; px < 2; ++px) put(band, block, px, py);
        }
    }
    return d;
}

// The four layouts hold the same picture, so one expected result serves them all. Two blocks
// across cover 4 columns for a width of 3; the single row of blocks is exactly 2 high.
TEST_F(Nitf, BlocksInEveryInterleave) {
    Bytes want;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c) want.push_back(uint8_t(40 * y + 10 * x + c + 1));
    for (char mode : {'B', 'P', 'R', 'S'}) {
        SCOPED_TRACE(mode);
        Segment s = mono(blockedBands(mode), 2, 3);
        s.irep = "RGB";
        s.imode = mode;
        s.bands = {band("R"), band("G"), band("B")};
        s.nbpr = 2;
        s.nppbh = s.nppbv = 2;
        fmtest::Loaded l;
        sci::loadAs(&l, file("blocks.ntf", nitfFile({s}, false)), "nitf");
        ASSERT_EQ(kImageOk, l.result) << l.info.message;
        EXPECT_EQ(want, fmtest::rgbOf(l.bm).data);
    }
    // One band in four blocks: the edge blocks' pad is left out.
    Segment grey = mono({1, 2, 4, 5, 3, 0, 6, 0, 7, 8, 0, 0, 9, 0, 0, 0}, 3, 3);
    grey.nbpr = grey.nbpc = 2;
    grey.nppbh = grey.nppbv = 2;
    fmtest::Loaded l;
    sci::loadAs(&l, file("grey.ntf", nitfFile({grey}, false)), "nitf");
    ASSERT_EQ(kImageOk, l.result) << l.info.message;
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}), sci::greyOf(l.bm));
}

// Deep and signed samples (big-endian) show from their smallest to their
// largest value over every band; bands named R, G and B give the colours.
TEST_F(Nitf, DeepSamplesAndNamedBands) {
    // Writes the low `bytes` bytes of each value, highest first. Reals are passed as their IEEE
    // bit patterns and signed numbers in two's complement, so 0xFFFB in two bytes is -5.
    auto be = [](std::initializer_list<uint64_t> values, int bytes) {
        Bytes b;
        for (uint64_t v : values)
            for (int i = bytes - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
        return b;
    };
    auto deep = [](Bytes data, const char* pvtype, int nbpp) {
        Segment s = mono(std::move(data), 1, 3);
        s.pvtype = pvtype;
        s.nbpp = nbpp;
        return s;
    };
    // Stored band after band, so B is 1, 2, 3, R is 4, 5, 6 and G is 7, 8, 9; the first pixel
    // shows as (4, 7, 1). Being 8-bit, the values are kept without a stretch.
    Segment named = mono({1, 2, 3, 4, 5, 6, 7, 8, 9}, 1, 3);
    named.irep = "MULTI";
    named.bands = {band("B"), band("R"), band("G")};
    Segment rgba = mono({1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}, 1, 3);
    rgba.irep = "RGB";
    rgba.bands = {band("R"), band("G"), band("B"), band("M")};
    Segment unnamed = deep(be({0, 100, 200, 300, 400, 500, 600, 700, 800}, 2), "INT", 16);
    unnamed.bands = {Band{}, Band{}, Band{}};  // MONO of three bands, as GDAL writes deep colour
    // Shown value = (v - min) * 255 / (max - min), cut down to a whole number. Signed: -5, 0, 10
    // span 15, so 0 gives 5 * 255 / 15 = 85. Real: 0.5 between -1.5 and 2.5 gives 127.5, shown as
    // 127. Unsigned: 4000000000 must be the largest; read as signed it would be negative and swap
    // black and white. Shared range: 300 of 800 gives 95.6, shown as 95, whereas a range per band
    // would make it 0.
    const struct {
        const char* name;
        Segment segment;
        Bytes want;
    } cases[] = {
        {"16-bit signed", deep(be({0xFFFB, 0, 10}, 2), "SI", 16), {0, 0, 0, 85, 85, 85, 255, 255, 255}},
        {"32-bit unsigned", deep(be({70000, 4000000000u, 70000}, 4), "INT", 32), {0, 0, 0, 255, 255, 255, 0, 0, 0}},
        {"32-bit real",
         deep(be({0x3F000000, 0xBFC00000, 0x40200000}, 4), "R", 32),
         {127, 127, 127, 0, 0, 0, 255, 255, 255}},
        {"64-bit real",
         deep(be({0x4000000000000000, 0, 0x4010000000000000}, 8), "R", 64),
         {127, 127, 127, 0, 0, 0, 255, 255, 255}},
        {"bands named B, R, G", named, {4, 7, 1, 5, 8, 2, 6, 9, 3}},
        {"a fourth band beside R, G, B", rgba, {1, 4, 7, 2, 5, 8, 3, 6, 9}},
        {"three deep bands share one range", unnamed, {0, 95, 191, 31, 127, 223, 63, 159, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fmtest::Loaded l;
        sci::loadAs(&l, file("deep.ntf", nitfFile({c.segment}, false)), "nitf");
        ASSERT_EQ(kImageOk, l.result) << l.info.message;
        EXPECT_EQ(c.want, fmtest::rgbOf(l.bm).data);
    }
}

// Each row breaks one thing in a file that otherwise decodes, so the result and message can be
// traced to that change. Unsupported variants expect kImageTryNext, while a file that ends too
// early expects kImageCorrupt.
TEST_F(Nitf, Refusals) {
    const Bytes px = {1, 2, 3, 4, 5, 6};
    // Applies a change to the plain grey image and builds the file from it. The six data bytes
    // stay as they are even if the new settings call for more, so these refusals have to come from
    // the header.
    auto with = [&](auto change) {
        Segment s = mono(px);
        change(s);
        return nitfFile({s}, false);
    };
    Segment noIm = mono(px);
    const Bytes good = nitfFile({mono(px)}, false);
    Bytes notIm = good;
    // The file ends with the subheader and the six pixels, so stepping back over both finds the
    // 'I' of "IM". noIm has the same settings as the image in the file and serves to measure that
    // subheader.
    notIm[good.size() - px.size() - subheader(noIm).size()] = 'X';
    Bytes shortHl = good;
    // 300 lies behind the signature but before the file length at 342, so the format is recognised
    // and the header then runs out.
    shortHl.resize(300);
    expectRefusals("nitf", {
                               {"no signature", Bytes(good.begin() + 1, good.end()), kImageNotRecognised, ""},
                               {"header cut short", shortHl, kImageCorrupt, "NITF : truncated", kFailTruncated},
                               {"subheader without IM", notIm, kImageTryNext, ""},
                               {"JPEG", with([](Segment& s) { s.ic = "C3"; }), kImageTryNext,
                                "NITF: Compressed images (IC C3) are not supported !", kFailUnsupported},
                               {"masked", with([](Segment& s) { s.ic = "NM"; }), kImageTryNext,
                                "NITF: Compressed images (IC NM) are not supported !"},
                               {"12 bits", with([](Segment& s) { s.nbpp = 12; }), kImageTryNext,
                                "NITF: 12-bit INT samples not read !"},
                               {"complex", with([](Segment& s) { s.pvtype = "C", s.nbpp = 64; }), kImageTryNext,
                                "NITF: 64-bit C samples not read !"},
                               {"two bands", with([](Segment& s) {
                                    s.bands = {Band{}, Band{}};
                                }),
                                kImageTryNext, "NITF: MONO of 2 bands not read !"},
                               {"RGB of one band", with([](Segment& s) { s.irep = "RGB"; }), kImageTryNext,
                                "NITF: RGB of 1 band not read !"},
                               {"deep indices", with([](Segment& s) {
                                    // Three tables of one entry are a proper colour table, which
                                    // leaves the 16-bit indices as the reason for refusal.
                                    s.irep = "RGB/LUT", s.nbpp = 16, s.bands = {Band{"LU", 3, 1, {0, 0, 0}}};
                                }),
                                kImageTryNext, "NITF: RGB/LUT of 16-bit INT samples not read !"},
                               {"grey table", with([](Segment& s) {
                                    s.irep = "RGB/LUT", s.bands = {Band{"LU", 1, 1, {0}}};
                                }),
                                kImageTryNext, "NITF: RGB/LUT with 1 table not read !"},
                               {"unknown mode", with([](Segment& s) { s.imode = 'X'; }), kImageTryNext,
                                "NITF: IMODE X not read !", kFailBadHeader},
                               {"blocks short of the width", with([](Segment& s) { s.nppbh = 2; }), kImageTryNext,
                                "NITF: Blocks do not cover the image !"},
                               {"no images", nitfFile({}, false), kImageTryNext, "NITF: No such image !"},
                           });
    // Pages count from 0, so page 1 of a file with one image is the first that does not exist.
    fmtest::Loaded past;
    sci::loadAs(&past, file("past.ntf", good), "nitf", 1);
    EXPECT_EQ(kImageTryNext, past.result);
    EXPECT_STREQ("NITF: No such image !", past.info.message);
    EXPECT_EQ(kFailNoSuchPage, past.info.failure);
    // A subheader length that runs past the file: the file ends before it does.
    Bytes longLish = good;
    const std::string lish = digits(long(subheader(noIm).size() + 5000), 6);
    // Offset 363 is the first subheader's length, behind the three-digit image count. The new text
    // has the same six digits of width, so nothing else moves.
    std::copy(lish.begin(), lish.end(), longLish.begin() + 363);
    fmtest::Loaded l;
    sci::loadAs(&l, file("lish.ntf", longLish), "nitf");
    EXPECT_EQ(kImageCorrupt, l.result);
    EXPECT_STREQ("NITF : truncated", l.info.message);
    // Pixels cut short, in the file or by LI: the rows present, then 4.
    for (const bool byLi : {false, true}) {
        SCOPED_TRACE(byLi ? "LI" : "file");
        // Two ways to lose the sixth pixel: the file ends one byte early while the header still
        // promises six, or the header promises five. In the second case a byte 6 does stand in the
        // file, but behind the declared data, so it must not count as a pixel.
        Bytes cut = byLi ? nitfFile({mono({1, 2, 3, 4, 5})}, false) : Bytes(good.begin(), good.end() - 1);
        if (byLi) cut.push_back(6);  // past LI: not the image's
        fmtest::Loaded rows;
        // With kLoadKeepIncomplete the picture comes back along with the error. It keeps its full
        // height of 2, and its first row, complete in both variants, must be right.
        sci::loadAs(&rows, file("cut.ntf", cut), "nitf", 0, kLoadKeepIncomplete);
        EXPECT_EQ(kImageReadError, rows.result);
        EXPECT_STREQ("NITF : truncated", rows.info.message);
        ASSERT_EQ(2, rows.bm.height);
        const Bytes grey = sci::greyOf(rows.bm);
        EXPECT_EQ((Bytes{1, 2, 3}), Bytes(grey.begin(), grey.begin() + 3));
    }
}

// The first file brings together the optional parts a damaged length or count can upset: the event
// in the file header, a second segment and colour tables. Its 18 table bytes are three tables of
// six entries, so the indices 0 to 5 all fit while the file is undamaged.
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
