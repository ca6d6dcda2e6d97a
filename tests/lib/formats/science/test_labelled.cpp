// Labelled planetary images: VICAR files ImageMagick and GDAL write, PDS
// labels GDAL decodes alike, hand-made ARN files, label edge cases and refusals.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/lib/formats/science/science_fixtures.h"

using fmtest::Bytes;

namespace {

// Each test puts a file together in memory or has an outside tool write it, loads it under a named
// format and compares the pixels byte for byte with the samples that went in. The free helpers
// below build the label files, and they don't check that sizes stated in a label agree with the
// bytes that follow it. That lets the refusal tests use the same helpers with labels that are
// deliberately wrong.
class Labelled : public fmtest::FormatFileTest {};

// Fills the label up to size with pad. A label longer than size is cut without notice, and nothing
// ties size to the LBLSIZE or record count written in the text, so a change to one needs the same
// change to the other.
Bytes padded(const std::string& label, size_t size, uint8_t pad = ' ') {
    Bytes b(label.begin(), label.end());
    b.resize(size, pad);
    return b;
}

// Takes b by value, so the caller's bytes stay as they were and calls can be nested to put label,
// filler and rows together in one expression.
Bytes with(Bytes b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
    return b;
}

TEST_F(Labelled, VicarFilesFromImageMagickAndGdal) {
    const oracle::Image grey = ws::picture(29, 17, 1);
    const std::string pgm = path("src.pgm");
    ASSERT_TRUE(oracle::writePnm(pgm, grey));
    // The output file has to be the last argument, because the loop takes the name of the file to
    // load from args.back().
    struct Maker {
        const char* tool;
        std::vector<std::string> args;
    };
    const std::string im = path("im.vic"), gdal = path("gdal.vic");
    path("gdal.vic.aux.xml");
    const Maker makers[] = {{"convert", {"convert", pgm, "-depth", "8", "VICAR:" + im}},
                            {"gdal_translate", {"gdal_translate", "-q", "-ot", "Byte", "-of", "VICAR", pgm, gdal}}};
    for (const Maker& m : makers) {
        SCOPED_TRACE(m.tool);
        // A missing tool skips its own round and leaves the other one to run.
        if (!fmtest::haveTools({m.tool})) continue;
        ASSERT_TRUE(oracle::run(m.args));
        fmtest::Loaded l;
        // Strips ImageMagick's "VICAR:" prefix from the output name. GDAL's name has no colon, so
        // find gives npos, npos + 1 wraps to 0 and substr returns the whole path. This needs a
        // test path that has no colon of its own.
        sci::loadAs(&l, m.args.back().substr(m.args.back().find(':') + 1), "vicar");
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_TRUE(fmtest::sameRgb(ws::asRgb(grey), fmtest::rgbOf(l.bm)));
    }
}

// GDAL writes VICAR in every sample type it offers, at one and three bands
// (its bands one after another); the same samples are also laid out by
// line and by pixel from the layout, and GDAL reads those alike. Each file's
// values as GDAL reads them, as little-endian doubles band by band
// ("<name>.f64"), and "cases.txt" lists name and band count.
const char* const kGdalVicar = R"PY(
import sys, numpy as np
from osgeo import gdal
out = sys.argv[1]
rng = np.random.default_rng(3)
w, h = 13, 7
drv = gdal.GetDriverByName('VICAR')
kinds = {'Byte': (gdal.GDT_Byte, np.uint8, 0, 256), 'Int16': (gdal.GDT_Int16, np.int16, -3000, 20000),
         'Int32': (gdal.GDT_Int32, np.int32, -10**6, 10**8), 'Float32': (gdal.GDT_Float32, np.float32, -5, 5),
         'Float64': (gdal.GDT_Float64, np.float64, -1e9, 1e9)}
cases = []
def dump(name, a):
    np.ascontiguousarray(a, dtype='<f8').tofile(out + '/' + name + '.f64')
    cases.append('%s %d' % (name, a.shape[0]))
for kind, (code, dtype, lo, hi) in kinds.items():
    for bands in (1, 3):
        a = rng.uniform(lo, hi, (bands, h, w)).astype(dtype)
        name = '%s_%d' % (kind, bands)
        d = drv.Create(out + '/' + name + '.vic', w, h, bands, code)
        for b in range(bands): d.GetRasterBand(b + 1).WriteArray(a[b])
        d = None
        back = gdal.Open(out + '/' + name + '.vic').ReadAsArray().reshape(bands, h, w)
        dump(name, back)
# Line and pixel interleave, hand-made from the layout and read back by GDAL.
a = rng.integers(0, 256, (3, h, w)).astype(np.uint8)
for org, data, rec in (('BIL', a.transpose(1, 0, 2), w), ('BIP', a.transpose(1, 2, 0), 3)):
    label = ("LBLSIZE=180 FORMAT='BYTE' TYPE='IMAGE' ORG='%s' NL=%d NS=%d NB=3 RECSIZE=%d NBB=0 NLB=0 "
             "INTFMT='LOW'" % (org, h, w, rec)).ljust(180).encode()
    open(out + '/' + org + '.vic', 'wb').write(label + data.tobytes())
    back = gdal.Open(out + '/' + org + '.vic').ReadAsArray()
    assert (back == a).all(), org
    dump(org, back)
open(out + '/cases.txt', 'w').write('\n'.join(cases) + '\n')
for name, bands, code, options in (('complex', 1, gdal.GDT_CFloat32, []), ('basic', 1, gdal.GDT_Byte, ['COMPRESS=BASIC']),
                                   ('basic2', 1, gdal.GDT_Int16, ['COMPRESS=BASIC2'])):
    m = gdal.GetDriverByName('MEM').Create('', w, h, bands, code)
    m.GetRasterBand(1).WriteArray(rng.integers(0, 100, (h, w)))
    drv.CreateCopy(out + '/' + name + '.vic', m, options=options)
)PY";

TEST_F(Labelled, VicarVariantsGdalWrites) {
    if (!sci::havePython("numpy, osgeo.gdal")) GTEST_SKIP() << "python3-gdal makes the VICAR variants";
    const sci::ScriptFolder made("vicar", kGdalVicar);
    ASSERT_TRUE(made.ok) << "the script did not make the cases";
    // The script writes one "name bands" pair per line, which the stream extraction below splits
    // at white space, so case names must not contain blanks.
    std::ifstream list(made.at("cases.txt"));
    std::string name;
    int bands = 0, count = 0;
    while (list >> name >> bands) {
        SCOPED_TRACE(name);
        ++count;
        // Bytes are kept; deeper samples share one stretch over all bands.
        const bool bytes = name.compare(0, 4, "Byte") == 0 || name == "BIL" || name == "BIP";
        // 13 * 7 is the width times height fixed in the script, the number of samples in one band.
        // Changing w or h there means changing it here and in the row arithmetic below.
        const Bytes want = sci::shownBands(made.at(name + ".f64"), 13 * 7, bands, bytes);
        ASSERT_FALSE(want.empty());
        fmtest::Loaded l;
        sci::loadAs(&l, made.at(name + ".vic"), "vicar");
        ASSERT_EQ(kImageOk, l.result) << l.info.message;
        const oracle::Image rgb = fmtest::rgbOf(l.bm);
        EXPECT_EQ(want, sci::channelsOf(l.bm, bands));
        if (bands == 3) {
            // One byte short: the last band's (or pixel's) last row is
            // missing, and the rows every band reached are delivered.
            const Bytes whole = fmtest::readFile(made.at(name + ".vic"));
            fmtest::Loaded cut;
            // The cut copy goes through a separate Loaded, so the complete picture in rgb stays
            // available for the comparison. kLoadKeepIncomplete makes the loader hand over the
            // partial bitmap along with the error.
            sci::loadAs(&cut, file("cut.vic", Bytes(whole.begin(), whole.end() - 1)), "vicar", 0, kLoadKeepIncomplete);
            EXPECT_EQ(kImageReadError, cut.result);
            // (Deep samples are stretched over the rows that arrived.)
            const oracle::Image part = fmtest::rgbOf(cut.bm);
            ASSERT_EQ(rgb.data.size(), part.data.size());
            if (bytes) {
                // 6 * 13 * 3 = 234 bytes are the first six of the seven rows, 13 RGB pixels each.
                // In each of the three sample orders the missing last byte belongs to the seventh
                // row, so these six must equal the full load.
                EXPECT_TRUE(std::equal(rgb.data.begin(), rgb.data.begin() + 6 * 13 * 3, part.data.begin()));
            }
        }
    }
    // Five sample types with two band counts each make 10, and BIL and BIP bring it to 12. Without
    // this check an empty or shortened cases.txt would pass, since the loop would simply run fewer
    // times.
    EXPECT_EQ(12, count);
    // The script makes these three after it has written cases.txt, so the loop above never meets
    // them. They are recognised as VICAR and turned down with kImageTryNext and a reason, not with
    // kImageNotRecognised.
    expectRefusals(
        "vicar",
        {
            {"complex", fmtest::readFile(made.at("complex.vic")), kImageTryNext, "VICAR : COMP samples not read !"},
            {"BASIC", fmtest::readFile(made.at("basic.vic")), kImageTryNext, "VICAR : BASIC compression not read !"},
            {"BASIC2", fmtest::readFile(made.at("basic2.vic")), kImageTryNext, "VICAR : BASIC2 compression not read !"},
        });
}

TEST_F(Labelled, VicarLabels) {
    const Bytes px = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char* name;
        Bytes file;
        Bytes want;
    };
    // The filler is 9 where bytes must be skipped, so a wrong offset shows up in the pixels. With
    // NBB=3 and NS=2 a row takes 5 bytes, 9 9 9 1 2, of which the last two are samples. With
    // RECSIZE=3 and NLB=2 the rows start 2 * 3 = 6 bytes after the label. In the "NB =5" case
    // neither the 5 bands nor the later NL=1 may take effect, and "LBLSIZE=20 NS=3 NL=2" is
    // exactly 20 characters, so it has no padding to end its last value.
    const Case cases[] = {
        {"label padded with NUL", with(padded("LBLSIZE=100 FORMAT='BYTE' NS=3 NL=2", 100, 0), px), px},
        {"no FORMAT reads bytes", with(padded("LBLSIZE=60 NL=2 NS=3 TASK='IT''S'", 60), px), px},
        {"NBB bytes before every row", with(padded("LBLSIZE=40 NS=2 NL=2 NBB=3", 40), {9, 9, 9, 1, 2, 9, 9, 9, 3, 4}),
         {1, 2, 3, 4}},
        {"a blank before = ends the label",
         with(padded("LBLSIZE=50 NS=3 NL=2 NB =5 NL=1", 50), px), px},
        {"label filled to its size", with(padded("LBLSIZE=20 NS=3 NL=2", 20), px), px},
        {"binary label records before the rows",
         with(padded("LBLSIZE=40 NS=3 NL=2 RECSIZE=3 NLB=2", 40), with(Bytes(6, 9), px)), px},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fmtest::Loaded l;
        sci::loadAs(&l, file("case.vic", c.file), "vicar");
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(c.want, sci::greyOf(l.bm));
    }
    // The two truncated cases differ in both result and spelling. A label that ends before its
    // LBLSIZE of 4000 gives kImageCorrupt and "VICAR : truncated", while a complete label with
    // missing rows gives kImageReadError and "Vicar : truncated". A label without LBLSIZE or
    // without a height isn't recognised at all, and FORMAT='REAL' with no further word on the
    // number format counts as VAX reals.
    expectRefusals("vicar", {
                                {"no LBLSIZE", with(padded("LBLSIZF=40 NS=3 NL=2", 40), px), kImageNotRecognised, ""},
                                {"FORMAT COMP", with(padded("LBLSIZE=40 FORMAT='COMP' NS=3 NL=2", 40), px),
                                 kImageTryNext, "VICAR : COMP samples not read !"},
                                {"two bands", with(padded("LBLSIZE=40 NS=3 NL=1 NB=2", 40), px), kImageTryNext,
                                 "VICAR : 2 bands not read !"},
                                {"VAX reals", with(padded("LBLSIZE=40 NS=1 NL=1 FORMAT='REAL'", 40), px), kImageTryNext,
                                 "VICAR : VAX reals not read !"},
                                {"no height", with(padded("LBLSIZE=40 NS=3", 40), px), kImageNotRecognised, ""},
                                {"label cut by the end of the file", padded("LBLSIZE=4000 NS=3 NL=2", 22),
                                 kImageCorrupt, "VICAR : truncated"},
                                {"data past the file", padded("LBLSIZE=40 NS=3 NL=200000", 40), kImageReadError,
                                 "Vicar : truncated"},
                            });
}

// A PDS3 file whose label fills `records` records of 64 bytes.
Bytes pdsFile(const std::string& label, int records, const Bytes& data) {
    // The 64 must equal the RECORD_BYTES that pdsLabel writes. A label longer than records * 64
    // would lose its end, so count the records again when adding keywords.
    return with(padded(label, size_t(records) * 64), data);
}

// END follows body directly, so a body must finish with its own line break or END would run into
// the last value.
std::string pdsLabel(const std::string& body) {
    return "PDS_VERSION_ID = PDS3\r\nRECORD_TYPE = FIXED_LENGTH\r\nRECORD_BYTES = 64\r\n" + body + "END\r\n";
}

TEST_F(Labelled, PdsFilesDecodeAsGdalDoes) {
    if (!fmtest::haveTools({"gdal_translate"})) GTEST_SKIP() << "gdal-bin missing";
    // A width of 64 makes each row fill one 64-byte record, so the 8 label records and 9 rows give
    // the FILE_RECORDS of 17. Records count from 1, which puts ^IMAGE = 9 at offset 8 * 64 = 512,
    // right behind the label.
    const oracle::Image grey = ws::picture(64, 9, 1);
    const std::string label = pdsLabel(
        "FILE_RECORDS = 17\r\nLABEL_RECORDS = 8\r\n^IMAGE = 9\r\n"
        "OBJECT = IMAGE\r\n  LINES = 9\r\n  LINE_SAMPLES = 64\r\n  SAMPLE_TYPE = UNSIGNED_INTEGER\r\n"
        "  SAMPLE_BITS = 8\r\nEND_OBJECT = IMAGE\r\n");
    const std::string f = file("g.img", pdsFile(label, 8, grey.data));
    const std::string pgm = path("gdal.pgm");
    path("gdal.pgm.aux.xml");
    ASSERT_TRUE(oracle::run({"gdal_translate", "-q", "-of", "PNM", f, pgm}));
    oracle::Image tool;
    ASSERT_TRUE(oracle::readPnm(pgm, &tool));
    fmtest::Loaded l;
    sci::loadAs(&l, f, "pds");
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_TRUE(fmtest::sameRgb(ws::asRgb(tool), fmtest::rgbOf(l.bm)));
    // Comparing with the source as well catches the case where both decoders agree on wrong
    // pixels, for example because the label written above points to the wrong place.
    EXPECT_TRUE(fmtest::sameRgb(ws::asRgb(grey), fmtest::rgbOf(l.bm)));
}

TEST_F(Labelled, PdsLabels) {
    const Bytes px = {1, 2, 3, 4, 5, 6};
    const std::string image = "OBJECT = IMAGE\r\n LINES = 2\r\n LINE_SAMPLES = 3\r\nEND_OBJECT = IMAGE\r\n";
    struct Case {
        const char* name;
        Bytes file;
        Bytes want;
    };
    // These cases settle where the data starts and which keywords count. LABEL_RECORDS = 4 puts it
    // at 4 * 64 = 256. A ^IMAGE record number counts from 1 and wins over LABEL_RECORDS, so 6
    // means 5 * 64 = 320 although LABEL_RECORDS = 2 would give 128. In bytes it counts from 1 too,
    // so 301 means offset 300. With one prefix and two suffix bytes a row of two samples takes 5
    // bytes, 9 1 2 8 8. The END at the start of a line inside the quoted note must not end the
    // label.
    const Case cases[] = {
        {"records times label records", pdsFile(pdsLabel("LABEL_RECORDS = 4\r\n" + image), 4, px), px},
        {"^IMAGE as a record number", pdsFile(pdsLabel("LABEL_RECORDS = 2\r\n^IMAGE = 6\r\n" + image), 5, px), px},
        {"^IMAGE in bytes", with(padded(pdsLabel("^IMAGE = 301 <BYTES>\r\n" + image), 300), px), px},
        // Another object before the image neither ends the label nor lends its keywords.
        {"an object before the image",
         pdsFile(pdsLabel("LABEL_RECORDS = 5\r\nOBJECT = HISTOGRAM\r\n LINES = 99\r\n"
                          "END_OBJECT = HISTOGRAM\r\n" +
                          image),
                 5, px),
         px},
        {"a value with a unit", pdsFile(pdsLabel("LABEL_RECORDS = 4\r\nOBJECT = IMAGE\r\n LINES = 2\r\n"
                                                 " LINE_SAMPLES = 3 <PIXELS>\r\nEND_OBJECT\r\n"),
                                        4, px),
         px},
        {"prefix and suffix bytes",
         pdsFile(pdsLabel("LABEL_RECORDS = 4\r\nOBJECT = IMAGE\r\n LINES = 2\r\n LINE_SAMPLES = 2\r\n"
                          " LINE_PREFIX_BYTES = 1\r\n LINE_SUFFIX_BYTES = 2\r\nEND_OBJECT = IMAGE\r\n"),
                 4, {9, 1, 2, 8, 8, 9, 3, 4, 8, 8}),
         {1, 2, 3, 4}},
        {"a quoted text over lines",
         pdsFile(pdsLabel("LABEL_RECORDS = 5\r\nNOTE = \"first line\r\nEND of the note\"\r\n" + image), 5, px), px},
        {"comments", pdsFile(pdsLabel("/* a comment */\r\nLABEL_RECORDS = 4\r\n" + image), 4, px), px},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fmtest::Loaded l;
        sci::loadAs(&l, file("case.pds", c.file), "pds");
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(c.want, sci::greyOf(l.bm));
    }
    // The signature of a compressed file stands two bytes in, so the two leading blanks are part
    // of the test data.
    Bytes compressed = padded("  NJPL1I00PDS", 64);
    // A file that is clearly PDS but can't be shown gives kImageTryNext with a reason. A label
    // that lacks its first item, its END or the image width gives kImageNotRecognised and no
    // message.
    expectRefusals("pds", {
        {"no signature", padded("PDS_VERSIONID = PDS3", 64), kImageNotRecognised, ""},
        {"compressed", compressed, kImageTryNext, "PDS: Can't load compressed files!"},
        {"first item not PDS3", pdsFile("PDS_VERSION_ID = PDS2\r\nEND\r\n", 1, px), kImageNotRecognised, ""},
        {"16-bit samples",
         pdsFile(pdsLabel("LABEL_RECORDS = 4\r\nOBJECT = IMAGE\r\n LINES = 2\r\n LINE_SAMPLES = 3\r\n"
                          " SAMPLE_BITS = 16\r\nEND_OBJECT = IMAGE\r\n"),
                 4, px),
         kImageTryNext, "PDS: Bad BitsPerSample !"},
        {"detached data", pdsFile(pdsLabel("^IMAGE = (\"X.IMG\", 1)\r\n" + image), 4, px), kImageTryNext,
         "PDS: Image data in another file !"},
        {"no width", pdsFile(pdsLabel("LABEL_RECORDS = 4\r\nOBJECT = IMAGE\r\n LINES = 2\r\nEND_OBJECT\r\n"), 4, px),
         kImageNotRecognised, ""},
        {"label without END", padded("PDS_VERSION_ID = PDS3\r\nLINES = 2\r\n", 40), kImageNotRecognised, ""},
    });
}

// An ARN file: label records, a 1024-byte block, three colour tables and
// the pixels, each padded to whole records.
Bytes arnFile(int recordBytes, const std::string& labelExtra, int w, int h, const Bytes& px) {
    // The label states LABEL_RECORDS = 1, so with labelExtra it must fit into one record; at 200
    // bytes per record the plain label of 151 bytes does. labelExtra comes after SAMPLE_BITS = 8,
    // which lets a test state a keyword a second time.
    const std::string label = "SIMPLE  = T  / ARN PROVISION\r\nRECORD_BYTES = " + std::to_string(recordBytes) +
                              "\r\nLABEL_RECORDS = 1\r\nOBJECT = IMAGE\r\n LINES = " + std::to_string(h) +
                              "\r\n LINE_SAMPLES = " + std::to_string(w) + "\r\n SAMPLE_BITS = 8\r\n" + labelExtra +
                              "END_OBJECT\r\nEND\r\n";
    const size_t r = size_t(recordBytes);
    Bytes b = padded(label, r);
    // Rounds up to whole records: 1024 stays 1024 with 512-byte records and becomes 1200 with
    // 200-byte ones.
    b.resize(b.size() + (1024 + r - 1) / r * r, 0);
    for (int c = 0; c < 3; ++c) {
        const size_t at = b.size();
        // The tables run in opposite directions or at different speeds, so swapped tables give
        // other colours. The third wraps at 256: index 100 gives 100, 155 and 300 - 256 = 44.
        for (int i = 0; i < 256; ++i) b.push_back(uint8_t(c == 0 ? i : c == 1 ? 255 - i : i * 3));
        b.resize(at + (256 + r - 1) / r * r, 0);
    }
    return with(b, px);
}

TEST_F(Labelled, ArnFilesUseTheirColourTables) {
    // 512 divides the 1024-byte block evenly, while 200 divides neither the block nor a 256-byte
    // table. A reader that forgets the padding would therefore find the second file's tables and
    // pixels in the wrong place.
    for (int recordBytes : {512, 200}) {
        SCOPED_TRACE(recordBytes);
        fmtest::Loaded l;
        sci::loadAs(&l, file("a.arn", arnFile(recordBytes, "", 3, 2, {0, 1, 5, 100, 200, 255})), "arn");
        ASSERT_EQ(kImageOk, l.result);
        ASSERT_EQ(kPixPalette, l.bm.pixelType);
        const Bytes want = {0, 255, 0, 1, 254, 3, 5, 250, 15, 100, 155, 44, 200, 55, 88, 255, 0, 253};
        EXPECT_EQ(want, fmtest::rgbOf(l.bm).data);
    }
    Bytes zeroRecords = arnFile(512, "", 3, 2, Bytes(6, 1));
    const std::string zero = "RECORD_BYTES = 0  ";
    // The first label line is 30 bytes long with its line break, so RECORD_BYTES starts at offset
    // 30. The replacement has the same 18 characters as "RECORD_BYTES = 512", its two blanks
    // covering the other digits, and nothing behind it moves.
    std::copy(zero.begin(), zero.end(), zeroRecords.begin() + 30);
    expectRefusals("arn", {
        {"not ARN", padded("SIMPLE  = T\r\nEND\r\n", 600), kImageNotRecognised, ""},
        {"16-bit samples", arnFile(512, " SAMPLE_BITS = 16\r\n", 3, 2, Bytes(12, 1)), kImageTryNext,
         "ARN: Bad BitsPerSample !"},
        {"record size 0", zeroRecords, kImageNotRecognised, ""},
    });
    // Cut in the label, the unused block, the colour tables or the rows: the
    // file is ARN all the same, and cut; rows that are there are delivered.
    const Bytes whole = arnFile(512, "", 3, 2, {0, 1, 5, 100, 200, 255});
    // With 512-byte records the label takes bytes 0 to 511, the block runs to 1535 and the tables
    // to 3071. So 40 cuts inside the word RECORD_BYTES, 300 in the padding after END, 1212 in the
    // block and 2136 in the second table. Dropping 2 bytes takes two pixels off the second row.
    for (size_t keep : {size_t(40), size_t(300), size_t(512 + 700), size_t(512 + 1024 + 600), whole.size() - 2}) {
        SCOPED_TRACE(keep);
        fmtest::Loaded l;
        fmtest::load(&l, file("cut.arn", Bytes(whole.begin(), whole.begin() + long(keep))), 0, kLoadKeepIncomplete,
                     ws::formatIndex("arn"));
        EXPECT_EQ(keep == whole.size() - 2 ? kImageReadError : kImageCorrupt, l.result);
        EXPECT_STREQ("Astronomical Research Network : truncated", l.info.message);
        if (keep == whole.size() - 2) {
            const Bytes rgb = fmtest::rgbOf(l.bm).data;
            ASSERT_EQ(size_t(18), rgb.size());
            // The first row arrived whole, and its three pixels give these 9 bytes. The second row
            // is not compared, as two of its pixels are missing.
            EXPECT_EQ((Bytes{0, 255, 0, 1, 254, 3, 5, 250, 15}), Bytes(rgb.begin(), rgb.begin() + 9));
        }
    }
}

TEST_F(Labelled, DamagedCopiesFailCleanly) {
    const Bytes px = {1, 2, 3, 4, 5, 6};
    // Each call starts from a well-formed file with some of the harder syntax or layout in it: a
    // quoted string inside a list for VICAR, a ^IMAGE pointer that agrees with LABEL_RECORDS for
    // PDS, and padded 200-byte records for ARN.
    sci::expectDamagedCopiesFail(path("damaged.vic"), "vicar",
                                       with(padded("LBLSIZE=60 FORMAT='BYTE' NS=3 NL=2 NBB=0 T=('A B',2)", 60, 0), px),
                                       5);
    sci::expectDamagedCopiesFail(
        path("damaged.img"), "pds",
        pdsFile(pdsLabel("LABEL_RECORDS = 4\r\n^IMAGE = 5\r\nOBJECT = IMAGE\r\n LINES = 2\r\n LINE_SAMPLES = 3\r\n"
                         "END_OBJECT = IMAGE\r\n"),
                4, px),
        6);
    sci::expectDamagedCopiesFail(path("damaged.arn"), "arn", arnFile(200, "", 3, 2, px), 7);
}

TEST_F(Labelled, FoundByExtensionAndByContent) {
    const Bytes px = {1, 2, 3, 4, 5, 6};
    // v.img and p.img share an extension but must end up with different formats, so the extension
    // alone can't decide. The PDS label gives its size outside any IMAGE object, which has to be
    // enough.
    const struct {
        const char* name;
        Bytes data;
        const char* format;
    } cases[] = {
        {"v.img", with(padded("LBLSIZE=40 NS=3 NL=2", 40), px), "vicar"},
        {"p.img", pdsFile(pdsLabel("LABEL_RECORDS = 4\r\nLINES = 2\r\nLINE_SAMPLES = 3\r\n"), 4, px), "pds"},
        {"a.dat", arnFile(512, "", 3, 2, px), "arn"},
        {"v.dat", with(padded("LBLSIZE=40 NS=3 NL=2", 40), px), "vicar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fmtest::Loaded l;
        // No format index is passed here, unlike in the other tests, so the loader has to choose
        // the format itself.
        fmtest::load(&l, file(c.name, c.data));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(ws::formatIndex(c.format), l.info.formatIndex);
    }
}

}  // namespace
