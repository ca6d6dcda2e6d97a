// Portable anymap reading: every magic, maxval and tuple type made by netpbm
// and ImageMagick against pamdepth 255, crafted headers and samples, and a
// damaged-file corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/formats/general/pnm.h"
#include "tests/lib/formats/format_oracle.h"
#include "tests/lib/formats/noisy_source.h"

using fmtest::Bytes;

namespace {

// Checks the anymap reader by loading files through the library and comparing pixels, reported
// depth, messages and result codes. Some files are made by netpbm from one noisy 16-bit source,
// and netpbm's own decoding is then the reference; the rest are short headers and samples built in
// memory, with the expected values written beside them. Crafted bytes pass through loadBytes,
// which names the reader row to use, while tool-made files are loaded by path. The tests that
// depend on netpbm are skipped when its programs are not installed.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The first bytes of a crafted file, for traces.
std::string start(const Bytes& b) { return std::string(b.begin(), b.begin() + long(std::min<size_t>(b.size(), 12))); }

// Joins a text header to raw sample bytes. The left side is taken by value, so the temporaries in
// the case tables can be extended and chained.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class PnmRead : public fmtest::FormatFileTest {
protected:
    // Loads a crafted file through the pnm or pam row.
    void loadBytes(fmtest::Loaded* out, const Bytes& data, const char* row = "pnm", uint32_t flags = 0) {
        // Each call writes the same in.pnm, so a test loads one crafted file before it makes the
        // next. Naming the row keeps the choice of reader out of the result.
        fmtest::load(out, file("in.pnm", data), 0, flags, formatIndexByName(row));
    }
};

// A 16-bit colour source; netpbm makes every variant from it.
std::string makeSource(PnmRead*, const std::string& path) {
    // The header announces 13 x 7 pixels of three samples, so 273 samples must follow, two bytes
    // each because the maxval is above 255.
    return fmtest::writeNoisy16(path, "P6\n13 7\n65535\n", 13 * 7 * 3, 12345);
}

TEST_F(PnmRead, EveryMagicAndMaxvalMatchesPamdepth) {
    if (!fmtest::haveTools({"pamdepth", "pnmtoplainpnm", "ppmtopgm", "pamthreshold", "pamtopnm"}))
        GTEST_SKIP() << "netpbm is not installed";
    const std::string src = makeSource(this, path("src.ppm"));
    const std::string grey = path("grey.pgm");
    // The bilevel source is made in steps, colour to grey to thresholded PAM to PBM, and each step
    // reads the file of the one before.
    ASSERT_TRUE(oracle::run({"ppmtopgm", src}, grey));
    const std::string thresholded = path("bw.pam");
    const std::string bits = path("bw.pbm");
    ASSERT_TRUE(oracle::run({"pamthreshold", "-simple", grey}, thresholded));
    ASSERT_TRUE(oracle::run({"pamtopnm", thresholded}, bits));

    // The steps apply in a fixed order: first the change of maxval, then the rewriting as plain
    // text, so a variant can have both.
    struct Variant {
        std::string source;
        const char* maxval;  // null: as it is
        bool plain;
    };
    const std::vector<Variant> variants = {
        {src, nullptr, false}, {src, "255", false},  {src, "1023", false}, {src, "15", false},
        {src, "255", true},    {src, "1023", true},  {src, nullptr, true}, {grey, nullptr, false},
        {grey, "255", false},  {grey, "100", false}, {grey, "100", true},  {grey, "65535", true},
        {bits, nullptr, false}, {bits, nullptr, true},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.source + " maxval " + (v.maxval ? v.maxval : "as is") + (v.plain ? " plain" : ""));
        std::string made = v.source;
        if (v.maxval) {
            // This name is used again by every variant with a maxval, so the reference has to be
            // taken and the file loaded within the same round.
            made = path("depth.pnm");
            ASSERT_TRUE(oracle::run({"pamdepth", v.maxval, v.source}, made));
        }
        if (v.plain) {
            const std::string plain = path("plain.pnm");
            ASSERT_TRUE(oracle::run({"pnmtoplainpnm", made}, plain));
            made = plain;
        }
        oracle::Image expected;
        // The reference is the same file brought to 8 bits by netpbm. If pamdepth does not give a
        // picture, pamtopnm's plain conversion serves instead.
        ASSERT_TRUE(fmtest::toolRgb({"pamdepth", "255", made}, &expected) ||
                    fmtest::toolRgb({"pamtopnm", made}, &expected));
        fmtest::Loaded l;
        fmtest::load(&l, made);
        ASSERT_EQ(l.result, kImageOk);
        // One level of difference is allowed, since two programs may round a scaled sample to
        // neighbouring values.
        EXPECT_TRUE(fmtest::nearRgb(fmtest::rgbOf(l.bm), expected, 1));
    }
}

TEST_F(PnmRead, PamTupleTypesMatchNetpbm) {
    if (!fmtest::haveTools({"pamdepth", "pamstack", "ppmtopgm"})) GTEST_SKIP() << "netpbm is not installed";
    const std::string src = makeSource(this, path("src.ppm"));
    const std::string grey = path("grey.pgm");
    ASSERT_TRUE(oracle::run({"ppmtopgm", src}, grey));
    const std::string rgb8 = path("rgb8.ppm");
    ASSERT_TRUE(oracle::run({"pamdepth", "255", src}, rgb8));
    const std::string grey8 = path("grey8.pgm");
    ASSERT_TRUE(oracle::run({"pamdepth", "255", grey}, grey8));

    const std::string rgbPam = path("rgb.pam"), rgbPam8 = path("rgb8.pam"), greyPam = path("grey.pam");
    const std::string rgba = path("rgba.pam"), greyAlpha = path("ga.pam"), greyAlpha16 = path("ga16.pam");
    ASSERT_TRUE(oracle::run({"pamstack", "-tupletype=RGB", src}, rgbPam));
    ASSERT_TRUE(oracle::run({"pamstack", "-tupletype=RGB", rgb8}, rgbPam8));
    ASSERT_TRUE(oracle::run({"pamstack", "-tupletype=GRAYSCALE", grey}, greyPam));
    // pamstack puts the planes of its inputs one behind the other, so the grey picture becomes the
    // fourth plane and serves as alpha. In the two grey files with alpha both planes come from the
    // same picture.
    ASSERT_TRUE(oracle::run({"pamstack", "-tupletype=RGB_ALPHA", rgb8, grey8}, rgba));
    ASSERT_TRUE(oracle::run({"pamstack", "-tupletype=GRAYSCALE_ALPHA", grey8, grey8}, greyAlpha));
    ASSERT_TRUE(oracle::run({"pamstack", "-tupletype=GRAYSCALE_ALPHA", grey, grey}, greyAlpha16));
    for (const std::string& made : {rgbPam, rgbPam8, greyPam, rgba, greyAlpha, greyAlpha16}) {
        SCOPED_TRACE(made);
        int w = 0, h = 0;
        Bytes expected;
        ASSERT_TRUE(fmtest::readPamRgba(made, &w, &h, &expected));
        fmtest::Loaded l;
        fmtest::load(&l, made);
        ASSERT_EQ(l.result, kImageOk);
        ASSERT_EQ(l.bm.width, w);
        const oracle::Image got = fmtest::rgbOf(l.bm);
        const Bytes alpha = fmtest::alphaOf(l.bm);
        // RGB and GRAYSCALE files carry no alpha plane, so for them each pixel must come out
        // opaque.
        const bool keepsAlpha = made == rgba || made == greyAlpha || made == greyAlpha16;
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            // Our picture has three bytes a pixel and netpbm's four, hence the two strides for the
            // same pixel i.
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(got.data[3 * i + c], expected[4 * i + c], 1) << "pixel " << i;
            ASSERT_NEAR(alpha[i], keepsAlpha ? expected[4 * i + 3] : 255, 1) << "pixel " << i;
        }
    }
}

TEST_F(PnmRead, XvThumbnailsFromNetpbm) {
    if (!fmtest::haveTools({"pamtoxvmini", "xvminitoppm"})) GTEST_SKIP() << "netpbm is not installed";
    const std::string src = makeSource(this, path("src.ppm"));
    const std::string p7 = path("thumb.p7"), back = path("thumb.ppm");
    ASSERT_TRUE(oracle::run({"pamtoxvmini", src}, p7));
    ASSERT_TRUE(oracle::run({"xvminitoppm", p7}, back));
    fmtest::Loaded l;
    // The thumbnail shares its P7 mark with PAM files. No row is named here, so the load must tell
    // them apart by itself, and the format text checked below shows which reading it took.
    fmtest::load(&l, p7);
    ASSERT_EQ(l.result, kImageOk);
    EXPECT_STREQ(l.info.formatText, "XV visual schnauzer");
    // Each byte is a 3-3-2 colour: the picture matches netpbm's own decoding.
    oracle::Image want;
    ASSERT_TRUE(oracle::readPnm(back, &want));
    EXPECT_TRUE(fmtest::sameRgb(want, fmtest::rgbOf(l.bm)));
}

TEST_F(PnmRead, PlainBitmapsTakeTheLowestBit) {
    // One row of pixels per case. The expected list uses the file's sense, where 1 is black, and
    // the check turns it round because set bits are white in our bitmaps.
    struct Case {
        const char* file;
        std::vector<int> black;  // pixel values 1 = black
    };
    const Case cases[] = {
        {"P1\n4 1\n0 1 1 0\n", {0, 1, 1, 0}},
        {"P1\n4 1\n2 3 0 1\n", {0, 1, 0, 1}},
        {"P1 4 1 0110\n", {0, 1, 1, 0}},  // no blank needed between pixels
        {"P1\n3 1 1#c\n0\n9", {1, 0, 1}},
    };
    // A sample counts by its lowest bit: 2 is even and gives white, 3 and 9 are odd and give
    // black. The last case also has a comment right behind a digit, which must end the pixel
    // without adding one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fmtest::Loaded l;
        loadBytes(&l, text(c.file));
        ASSERT_EQ(l.result, kImageOk);
        ASSERT_EQ(l.bm.pixelType, kPixBilevel);
        for (size_t x = 0; x < c.black.size(); ++x)
            EXPECT_EQ(bitRowGet(bitmapRow(&l.bm, 0), int32_t(x)), c.black[x] ? 0 : 1) << x;
    }
    // P4 of width 9: two bytes a row, the spare bits ignored.
    fmtest::Loaded l;
    // In 0x80 the top bit makes pixel 0 black and the next seven white. Pixel 8 is the top bit of
    // 0x7F, which is clear and so white; the seven set bits after it lie past the width.
    loadBytes(&l, text("P4\n9 1\n") + Bytes{0x80, 0x7F});
    ASSERT_EQ(l.result, kImageOk);
    EXPECT_STREQ(l.info.formatText, "Portable Bitmap (Type 4 - Binary)");
    EXPECT_EQ(bitRowGet(bitmapRow(&l.bm, 0), 0), 0);
    for (int x = 1; x < 9; ++x) EXPECT_EQ(bitRowGet(bitmapRow(&l.bm, 0), x), 1) << x;
}

TEST_F(PnmRead, SamplesScaleToEightBits) {
    // The bits column is the number of whole bits the maxval fills, but at least 8: 15 and 100
    // report 8, 300 reports 8, 1000 reports 9, 1023 reports 10 and 65535 reports 16.
    struct Case {
        Bytes file;
        std::vector<uint8_t> grey;
        int bits;
    };
    // A sample v becomes v * 255 / maxval, rounded: 5 of 15 gives 85, 512 of 1023 is 127.6 and
    // gives 128, 43 of 100 is 109.65 and gives 110. Above 255 a binary sample takes two bytes,
    // high byte first, so 1, 44 is 300 and 0xAB, 0xCD is 43981, which scales to 171.
    const Case cases[] = {
        {text("P5 3 1 15\n") + Bytes{15, 20, 5}, {255, 255, 85}, 8},  // above maxval: full scale
        {text("P2 3 1 1023 1023 0 512"), {255, 0, 128}, 10},  // deep samples round
        {text("P2 2 1 255 300 7"), {255, 7}, 8},
        {text("P2 2 1 65535 65535 256"), {255, 1}, 16},
        {text("P5 2 1 65535\n") + Bytes{0xAB, 0xCD, 0x01, 0xFF}, {171, 2}, 16},
        {text("P5 2 1 300\n") + Bytes{1, 44, 0, 150}, {255, 128}, 8},
        // Every maxval rounds to the nearest level, as pamdepth does.
        {text("P2 2 1 1000 431 999"), {110, 255}, 9},
        {text("P5 3 1 100\n") + Bytes{43, 1, 99}, {110, 3, 252}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(start(c.file));
        fmtest::Loaded l;
        loadBytes(&l, c.file);
        ASSERT_EQ(l.result, kImageOk);
        ASSERT_EQ(l.bm.pixelType, kPixGrey);
        EXPECT_EQ(l.info.bits, c.bits);
        for (size_t x = 0; x < c.grey.size(); ++x) EXPECT_EQ(bitmapRow(&l.bm, 0)[x], c.grey[x]) << x;
    }
}

TEST_F(PnmRead, HeaderFaultsAndShortData) {
    const char* const badSize = "Portable Bitmap : Bad picture's size !";
    const char* const cut = "Portable Image : truncated";
    // The codes separate the kinds of fault. Numbers that parse but make no picture give
    // kImageTryNext, a wrong mark or a letter where a number belongs gives kImageNotRecognised, an
    // end inside the header gives kImageCorrupt, and samples that run out give kImageReadError.
    struct Case {
        Bytes file;
        ImageResult result;
        const char* message;  // null: not checked
    };
    const Case cases[] = {
        {text("P6 32000 1 255\n"), kImageTryNext, badSize},
        {text("P5 1 0 255\n"), kImageTryNext, badSize},
        {text("P5 1 1 0\n") + Bytes{0}, kImageTryNext, badSize},
        {text("P1 0 1\n"), kImageTryNext, badSize},
        {text("P8 1 1 255\n"), kImageNotRecognised, nullptr},
        {text("P5 x 1 255\n"), kImageNotRecognised, nullptr},
        // Ends in the header: cut, after the mark and a blank or under the name.
        {text("P5 1 1"), kImageCorrupt, cut},
        {text("P5\n"), kImageCorrupt, cut},
        {text("P6"), kImageCorrupt, cut},
        {text("P5 2 2 255\n") + Bytes{1, 2, 3}, kImageReadError, nullptr},
        {text("P5 2 2 65535\n") + Bytes{1, 2, 3, 4, 5, 6}, kImageReadError, nullptr},
        {text("P2 2 2 255 1 2 3"), kImageReadError, nullptr},
        {text("P3 1 2 255 1 2 3 4 x"), kImageNotRecognised, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(start(c.file));
        fmtest::Loaded l;
        loadBytes(&l, c.file);
        EXPECT_EQ(l.result, c.result);
        if (c.message) {
            EXPECT_STREQ(l.info.message, c.message);
        }
    }
    // A truncated file keeps the rows read so far.
    fmtest::Loaded l;
    // Four samples are due and three arrive: 9 and 8 fill row 0, and the data ends inside row 1.
    // The load still reports the error, but the bitmap keeps its full height and the finished row.
    loadBytes(&l, text("P2 2 2 255 9 8 7"), "pnm", kLoadKeepIncomplete);
    EXPECT_EQ(l.result, kImageReadError);
    ASSERT_EQ(l.bm.height, 2);
    EXPECT_EQ(bitmapRow(&l.bm, 0)[1], 8);
}

TEST_F(PnmRead, FirstCommentBecomesTheImageComment) {
    // Both comments sit between header numbers, so the size must still read as 2 x 1. The first is
    // kept with its leading blank and its line end, the second is dropped.
    const Bytes file = text("P5\n# first one\n2 # second\n1 255\n") + Bytes{1, 2};
    {
        fmtest::Loaded l;
        loadBytes(&l, file, "pnm", kLoadComments);
        ASSERT_EQ(l.result, kImageOk);
        ASSERT_NE(l.bm.comment, nullptr);
        EXPECT_STREQ(l.bm.comment, " first one\n");
    }
    fmtest::Loaded l;
    loadBytes(&l, file);
    ASSERT_EQ(l.result, kImageOk);
    // Without kLoadComments the field may be null or an empty string; either counts as no comment.
    EXPECT_TRUE(l.bm.comment == nullptr || l.bm.comment[0] == 0);
}

// pnmReadImage as the renderers' decoder: description and resolution.
TEST_F(PnmRead, EmbeddedDecoderTakesDescriptionAndResolution) {
    const std::string p = file("r.pnm", text("P5 2 1 255\n") + Bytes{1, 2});
    for (int16_t dpi : {int16_t(0), int16_t(300)}) {
        ReadContext ctx;
        // The clearing has to come before loadParamsInit, which fills in the defaults inside the
        // same structure.
        std::memset(&ctx, 0, sizeof ctx);
        loadParamsInit(&ctx.params);
        ImageInfoRecord info{};
        ctx.info = &info;
        // With infoOnly set the decoder ends after the header, so the good outcome is
        // kImageStopInfo and not kImageOk.
        ctx.infoOnly = 1;
        StreamSource src;
        streamSourceInit(&src, p.c_str());
        FileStream* s = streamOpen(&src, kStreamReadBinary);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(pnmReadImage(s, &ctx, "JBIG 2", dpi), kImageStopInfo);
        streamClose(s);
        readerReleaseRows(&ctx);
        // The caller's text replaces the usual name for P5, and the resolution goes to both axes.
        // A dpi of 0 is passed on as 0.
        EXPECT_STREQ(info.formatText, "JBIG 2");
        EXPECT_EQ(info.xDpi, dpi);
        EXPECT_EQ(info.yDpi, dpi);
    }
}

TEST_F(PnmRead, PamHeaderRules) {
    // A pixelType of -1 means the type is not checked, either because the load should fail or
    // because the case is about being accepted at all.
    struct Case {
        std::string header;
        Bytes data;
        ImageResult result;
        int pixelType;
    };
    const Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8};
    // A keyword may have its value on the next line, but a second value or a lower-case keyword
    // makes the header unrecognised. A missing WIDTH, DEPTH or MAXVAL, or a maxval of 0 or 70000,
    // gives kImageTryNext. Too few samples give kImageReadError: with maxval 65535 two grey pixels
    // need four bytes and get three.
    const Case cases[] = {
        {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", rgba, kImageOk, kPixRgba},
        {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE cmyk\nENDHDR\n", rgba, kImageOk, -1},
        {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n", {9, 1, 8, 2}, kImageOk,
         kPixRgba},
        {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\nENDHDR\n", {1, 1, 0, 0}, kImageOk,
         kPixRgba},
        {"P7\nWIDTH\n2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", {1, 2}, kImageOk, kPixGrey},
        // Comments, blank lines, CR and runs of blanks, as netpbm takes them.
        {"P7\n#c\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", {1, 2}, kImageOk, kPixGrey},
        {"P7\n# made by hand\n\nWIDTH 2\n#\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", {1, 2}, kImageOk, kPixGrey},
        {"P7\r\nWIDTH 2\r\nHEIGHT 1\r\nDEPTH 1\r\nMAXVAL 255\r\nENDHDR\r\n", {1, 2}, kImageOk, kPixGrey},
        {"P7\nWIDTH  2\nHEIGHT\t1 \nDEPTH 1\nMAXVAL 255\nENDHDR\n", {1, 2}, kImageOk, kPixGrey},
        {"P7\nWIDTH 2 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", {1, 2}, kImageNotRecognised, -1},
        {"P7\nwidth 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", {1, 2}, kImageNotRecognised, -1},
        {"P7\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", {1, 2}, kImageTryNext, -1},
        {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nENDHDR\n", {1, 2}, kImageTryNext, -1},
        {"P7\nWIDTH 2\nHEIGHT 1\nMAXVAL 255\nENDHDR\n", {1, 2}, kImageTryNext, -1},
        {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 0\nENDHDR\n", {1, 2}, kImageTryNext, -1},
        {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 70000\nENDHDR\n", {1, 2, 3, 4}, kImageTryNext, -1},
        {"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nENDHDR\n", {1, 2, 3}, kImageReadError, -1},
        {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 65535\nENDHDR\n", {1, 2, 3}, kImageReadError, -1},
        {"P6\nWIDTH 2\n", {}, kImageNotRecognised, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        fmtest::Loaded l;
        loadBytes(&l, text(c.header) + c.data, "pam");
        ASSERT_EQ(l.result, c.result);
        if (c.result != kImageOk) continue;
        EXPECT_STREQ(l.info.formatText, "PAM");
        if (c.pixelType >= 0) {
            EXPECT_EQ(l.bm.pixelType, c.pixelType);
        }
    }
    // Lower-case cmyk: ink samples turned into RGB, colour model CMYK.
    fmtest::Loaded l;
    // The inks are no cyan, full magenta, full yellow and no black, which is red. The bounds are
    // loose so that the test does not depend on the exact ink conversion.
    loadBytes(&l, text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE cmyk\nENDHDR\n") + Bytes{0, 255, 255, 0},
              "pam");
    ASSERT_EQ(l.result, kImageOk);
    EXPECT_EQ(l.info.colorModel, kColorCmyk);
    const oracle::Image im = fmtest::rgbOf(l.bm);
    EXPECT_GT(im.data[0], 200);
    EXPECT_LT(im.data[1], 60);
    EXPECT_LT(im.data[2], 60);
    // Grey with alpha: grey, grey, grey and the alpha, deep samples scaled.
    fmtest::Loaded g;
    loadBytes(&g,
              text("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n") +
                  Bytes{0xFF, 0xFF, 0, 0, 0x80, 0x00, 0xFF, 0xFF},
              "pam");
    ASSERT_EQ(g.result, kImageOk);
    EXPECT_EQ(g.info.bits, 16);
    // The first pixel is full grey with alpha 0 and still comes out as 255, so colours are not
    // multiplied by alpha. The second has grey 0x8000, and 32768 * 255 / 65535 rounds to 128.
    EXPECT_EQ(fmtest::rgbOf(g.bm).data, (Bytes{255, 255, 255, 128, 128, 128}));
    EXPECT_EQ(fmtest::alphaOf(g.bm), (Bytes{0, 255}));
}

TEST_F(PnmRead, DamagedFilesFailCleanly) {
    // Each sample block has exactly the size its header asks for, so the undamaged files are
    // complete. For example 5 x 3 pixels of three two-byte samples take 90 bytes, and 12 bilevel
    // pixels take two bytes a row, six for three rows.
    const std::vector<Bytes> goods = {
        text("P6\n# c\n5 3\n1023\n") + Bytes(5 * 3 * 6, 0x3C),
        text("P3 2 2 255 1 2 3 4 5 6 7 8 9 10 11 12\n"),
        text("P1\n5 2\n1 0 1 0 1 0 1 0 1 0\n"),
        text("P4 12 3\n") + Bytes(6, 0xA5),
        text("P7 332\n4 2 255\n") + Bytes(8, 0x55),
        text("P7\nWIDTH 3\nHEIGHT 2\nDEPTH 2\nMAXVAL 300\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n") + Bytes(24, 0x11),
    };
    uint32_t seed = 7;
    // The seed moves on with each good file, so every file gets its own damage and a failing run
    // can be repeated.
    for (const Bytes& good : goods)
        for (const Bytes& bad : fmtest::damagedCopies(good, seed++, 40, 15)) {
            // Each damaged file goes to both rows, so each parser also meets files that belong to
            // the other. No result is checked: a load may succeed or fail, but it has to return
            // and leave a record that can be released.
            for (const char* row : {"pnm", "pam"}) {
                fmtest::Loaded l;
                loadBytes(&l, bad, row, kLoadKeepIncomplete);
            }
        }
}

}  // namespace
