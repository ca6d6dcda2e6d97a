// Microscopy formats: Bio-Rad stacks against bioradtopgm and the writer's
// files read back by it; IPLab files ImageMagick writes and hand-made ones
// of both generations; AIPD float images; refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/lib/formats/deep_samples.h"
#include "tests/lib/formats/science/science_fixtures.h"

using fmtest::Bytes;

namespace {

// Tests build small files from sample lists, or let ImageMagick write them, and check the loaded
// pixels against values worked out by hand or by another decoder. Comparisons with bioradtopgm are
// made where that tool is installed, in addition to checks that need no tool. The builders write
// whatever dimensions they are given without comparing them with the number of samples, and the
// refusal tests depend on that.
class Microscopy : public fmtest::FormatFileTest {};

// A Bio-Rad file: header, then the sections' samples (1 or 2 bytes each).
Bytes bioradFile(int nx, int ny, int npic, bool sixteen, const std::vector<int>& samples, int fileId = 12345) {
    // The 76-byte header is zero except for the fields set below, each a 16-bit little-endian
    // number: width at 0, height at 2, section count at 4, the byte format at 14 (1 for bytes, 0
    // for 16-bit samples) and the file id at 54. The tests patch or read bytes 14, 54 and 55
    // directly, so these offsets must stay in step with them.
    Bytes b(76, 0);
    auto le = [&b](size_t at, int v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    le(0, nx);
    le(2, ny);
    le(4, npic);
    le(14, sixteen ? 0 : 1);
    le(54, fileId);
    for (int v : samples) {
        if (sixteen) ws::put16le(b, uint32_t(v));
        else b.push_back(uint8_t(v));
    }
    return b;
}

// start, start + step, ... each kept to a byte (named apart from the corpus
// tests' ramp, which shares its unity batch).
std::vector<int> sampleRamp(size_t n, int step, int start = 0) {
    // The mask makes the values wrap after 255, so a long ramp repeats but each value still fits
    // the one-byte files.
    std::vector<int> v;
    for (size_t i = 0; i < n; ++i) v.push_back(int((start + i * size_t(step)) & 0xFF));
    return v;
}

TEST_F(Microscopy, BioradStacksMatchBioradtopgm) {
    // Five 9 x 7 sections; page 3 is the fourth.
    std::vector<int> samples;
    // Each section gets its own start and step, so a loader that returned the wrong section would
    // fail. 63 is 9 * 7, the samples of one section.
    for (int s = 0; s < 5; ++s) {
        const std::vector<int> sec = sampleRamp(63, 3 + s, 40 * s);
        samples.insert(samples.end(), sec.begin(), sec.end());
    }
    const std::string f = file("stack.pic", bioradFile(9, 7, 5, false, samples));
    for (int page : {0, 3}) {
        SCOPED_TRACE(page);
        fmtest::Loaded l;
        sci::loadAs(&l, f, "biorad", page);
        ASSERT_EQ(kImageOk, l.result);
        // The count covers the whole stack whichever page was asked for.
        EXPECT_EQ(5, l.info.imageCount);
        Bytes want(samples.begin() + 63 * page, samples.begin() + 63 * (page + 1));
        EXPECT_EQ(want, sci::greyOf(l.bm));
        // The page number goes to the tool unchanged, as both sides count sections from 0. The
        // comparison above has already run, so the test still checks the pixels without the tool.
        if (fmtest::haveTools({"bioradtopgm"})) {
            oracle::Image tool;
            ASSERT_TRUE(fmtest::toolRgb({"bioradtopgm", "-" + std::to_string(page), f}, &tool));
            EXPECT_TRUE(fmtest::sameRgb(tool, fmtest::rgbOf(l.bm)));
        }
    }
}

// Deep samples come to their nearest 8-bit level, round(v / 257).
TEST_F(Microscopy, BioradDeepSectionsRoundToEightBits) {
    // Picked to tell rounding from taking the high byte. 0x0FFF is 4095 / 257 = 15.93 and gives
    // 16, not 15; 0xFF00 gives 254, not 255; 0x00FF gives 1, not 0. 0x8001 and 0x7FFF lie on
    // either side of 127.5 and give 128 and 127.
    std::vector<int> samples = {0x0FFF, 0xFF00, 0x1234, 0x00FF, 0x8001, 0x7FFF};
    // Two sections: the size test counts two bytes per sample.
    const std::vector<int> second = {1, 2, 3, 4, 5, 0xABCD};
    samples.insert(samples.end(), second.begin(), second.end());
    const std::string f = file("deep.pic", bioradFile(3, 2, 2, true, samples));
    fmtest::Loaded l;
    sci::loadAs(&l, f, "biorad", 1);
    ASSERT_EQ(kImageOk, l.result);
    // 0xABCD is 43981 / 257 = 171.1. A stretch over the section's own range would have turned this
    // largest sample into 255, so the 171 also shows that Bio-Rad samples aren't stretched.
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 171}), sci::greyOf(l.bm));
    fmtest::Loaded first;
    sci::loadAs(&first, f, "biorad", 0);
    ASSERT_EQ(kImageOk, first.result);
    EXPECT_EQ((Bytes{16, 254, 18, 1, 128, 127}), sci::greyOf(first.bm));
}

TEST_F(Microscopy, BioradRefusals) {
    const Bytes good = bioradFile(3, 2, 1, false, sampleRamp(6, 1));
    Bytes deepShort = bioradFile(3, 2, 1, true, sampleRamp(6, 1));
    deepShort.resize(76 + 8);  // one byte per sample would pass, two do not
    // A header field out of range means the file isn't taken for Bio-Rad at all, while a good
    // header with too few samples behind it is kImageCorrupt. The 16000-wide file carries all its
    // samples, so its width alone is what gets it refused.
    expectRefusals("biorad", {
        {"width 16000", bioradFile(16000, 1, 1, false, sampleRamp(16000, 1)), kImageNotRecognised, ""},
        {"height 0", bioradFile(3, 0, 1, false, {}), kImageNotRecognised, ""},
        {"no sections", bioradFile(3, 2, 0, false, sampleRamp(6, 1)), kImageNotRecognised, ""},
        {"wrong file id", bioradFile(3, 2, 1, false, sampleRamp(6, 1), 12346), kImageNotRecognised, ""},
        {"byte format 2", [&] { Bytes b = good; b[14] = 2; return b; }(), kImageNotRecognised, ""},
        {"file too short", Bytes(good.begin(), good.end() - 1), kImageCorrupt, "Biorad : truncated"},
        {"16-bit file too short", deepShort, kImageCorrupt, "Biorad : truncated"},
    });
    fmtest::Loaded l;
    // The file has one section, so page 1 is the first that doesn't exist. The file itself is
    // fine, and the separate failure code lets a caller tell this from an unreadable format.
    sci::loadAs(&l, file("page.pic", good), "biorad", 1);
    EXPECT_EQ(kImageTryNext, l.result) << "page past the last";
    EXPECT_STREQ("BIORAD: Page not found !", l.info.message);
    EXPECT_EQ(kFailNoSuchPage, l.info.failure);
}

TEST_F(Microscopy, BioradWriterOutputReadsBack) {
    BitmapRecord bm{};
    ASSERT_TRUE(fmtest::patternBitmap(&bm, kPixGrey, 256, 45, 31, 9));
    const std::string f = path("written.pic");
    ASSERT_EQ(kImageOk, ws::save(&bm, "biorad", f));
    const Bytes bytes = fmtest::readFile(f);
    // Exactly the header and one byte per pixel: rows of 45 aren't padded and nothing follows the
    // samples.
    ASSERT_EQ(size_t(76 + 45 * 31), bytes.size());
    EXPECT_EQ(1, bytes[14]) << "byte format";
    // The id is stored low byte first: 12345 is 0x3039, so byte 54 holds 0x39 and byte 55 holds
    // 0x30.
    EXPECT_EQ(12345, bytes[54] | bytes[55] << 8);
    fmtest::Loaded back;
    sci::loadAs(&back, f, "biorad");
    ASSERT_EQ(kImageOk, back.result);
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), fmtest::rgbOf(back.bm)));
    if (fmtest::haveTools({"bioradtopgm"})) {
        oracle::Image tool;
        ASSERT_TRUE(fmtest::toolRgb({"bioradtopgm", "-0", f}, &tool));
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), tool));
    }
    // Freed this late because bm is the reference for both the read-back and the tool's picture.
    bitmapFree(&bm);

    BitmapRecord rgb{};
    ASSERT_TRUE(fmtest::patternBitmap(&rgb, kPixRgb, 256, 4, 4, 1));
    EXPECT_EQ(kImageBadPixelType, ws::save(&rgb, "biorad", path("rgb.pic")));
    bitmapFree(&rgb);
    // The writer turns down the same width of 16000 that the reader refuses, so it doesn't produce
    // a file that can't be loaded again.
    BitmapRecord wide{};
    ASSERT_TRUE(fmtest::patternBitmap(&wide, kPixGrey, 256, 16000, 1, 1));
    EXPECT_EQ(kImageBadParameter, ws::save(&wide, "biorad", path("wide.pic")));
    bitmapFree(&wide);
}

// ---- IPLab

// A newer IPLab file: marker, two words, "data", a word, six words, samples.
Bytes iplabFile(bool little, uint32_t w, uint32_t h, uint32_t planes, uint32_t pagesA, uint32_t pagesB,
                uint32_t type, const std::vector<int>& samples) {
    // The marker is at 0, the two words at 4 and 8, "data" at 12, another word at 16, the six
    // numbers from 20 to 43 and the samples from 44. The refusal test overwrites byte 12 to spoil
    // the tag, so that offset must not move.
    Bytes b;
    sci::putText(b, little ? "iiii" : "mmmm");
    auto word = [&](uint32_t v) { little ? ws::put32le(b, v) : ws::put32be(b, v); };
    word(4);
    word(0);
    sci::putText(b, "data");
    word(0);
    for (uint32_t v : {w, h, planes, pagesA, pagesB, type}) word(v);
    for (int s : samples) {
        // Type 0 writes one byte per sample and any other type two. A test for a four-byte type
        // therefore has to pass twice as many samples: 8 values for a 2 x 2 image of type 3 make
        // its 16 bytes.
        if (type == 0) b.push_back(uint8_t(s));
        else little ? ws::put16le(b, uint32_t(s)) : ws::put16be(b, uint32_t(s));
    }
    return b;
}

TEST_F(Microscopy, IplabFilesFromImageMagick) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick missing";
    const oracle::Image colour = ws::picture(33, 21, 3);
    const oracle::Image grey = ws::picture(33, 21, 1, 0, 4);
    const std::string colourPpm = path("colour.ppm"), greyPgm = path("grey.pgm");
    ASSERT_TRUE(oracle::writePnm(colourPpm, colour));
    ASSERT_TRUE(oracle::writePnm(greyPgm, grey));
    const std::string one = path("one.ipl"), two = path("two.ipl");
    ASSERT_TRUE(oracle::run({"convert", colourPpm, "-depth", "8", "IPL:" + one}));
    // Two inputs for one output make a file of two images, colour first and grey second, which the
    // page loop below relies on.
    ASSERT_TRUE(oracle::run({"convert", colourPpm, greyPgm, "-depth", "8", "IPL:" + two}));
    fmtest::Loaded l;
    sci::loadAs(&l, one, "ipl2");
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_TRUE(fmtest::sameRgb(colour, fmtest::rgbOf(l.bm)));
    for (int page : {0, 1}) {
        SCOPED_TRACE(page);
        fmtest::Loaded p;
        sci::loadAs(&p, two, "ipl2", page);
        ASSERT_EQ(kImageOk, p.result);
        EXPECT_EQ(2, p.info.imageCount);
        // The grey source is widened to three equal channels, since the loaded page is compared as
        // RGB.
        EXPECT_TRUE(fmtest::sameRgb(page == 0 ? colour : ws::asRgb(grey), fmtest::rgbOf(p.bm)));
    }
}

// ImageMagick's deep IPLab files in both byte orders (given with -endian:
// without it the samples keep the source's order under an "iiii" mark). It
// writes three planes, grey too, and 16-bit samples under the signed type
// 1 though they are unsigned; they show from their smallest to their
// largest value over the planes. Its 32-bit integers and floats go under
// each other's type, and are refused.
TEST_F(Microscopy, IplabVariantsImageMagickWrites) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick missing";
    const int w = 37, h = 23;
    const std::string colour = path("colour.png"), grey = path("grey.png");
    std::vector<std::string> make = {"convert"};
    for (const std::string& a : deeptest::magickPicture(w, h)) make.push_back(a);
    make.insert(make.end(), {"-depth", "16", colour});
    ASSERT_TRUE(oracle::run(make));
    ASSERT_TRUE(oracle::run({"convert", colour, "-colorspace", "Gray", "-depth", "16", grey}));
    const struct {
        const char* name;
        bool real;
        std::vector<std::string> options;
        const char* refusal;  // null: read
    } cases[] = {
        {"16-bit little-endian", false, {"-depth", "16", "-endian", "LSB"}, nullptr},
        {"16-bit big-endian", false, {"-depth", "16", "-endian", "MSB"}, nullptr},
        {"64-bit float little-endian", true, {"-depth", "64", "-endian", "LSB"}, nullptr},
        {"64-bit float big-endian", true, {"-depth", "64", "-endian", "MSB"}, nullptr},
        {"32-bit integer", false, {"-depth", "32", "-endian", "LSB"}, "IPLab : 32-bit samples (type 4) not read !"},
        {"32-bit float", true, {"-depth", "32", "-endian", "MSB"}, "IPLab : 32-bit samples (type 3) not read !"},
    };
    // Grey goes through the same three-plane path as colour, so the expected bytes are built in
    // the same way for both.
    for (const std::string& source : {grey, colour}) {
        const deeptest::Words words = deeptest::magickRgba(source, w, h);
        ASSERT_FALSE(words.empty());
        std::vector<double> samples;
        // Leaves out every fourth word, the alpha, and keeps red, green and blue in pixel order.
        // Alpha must not get into the list, because it would widen the range that stretched()
        // works from.
        for (size_t i = 0; i < words.size(); ++i)
            if (i % 4 != 3) samples.push_back(words[i]);
        const Bytes want = sci::stretched(samples);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (source == grey ? ", grey" : ", colour"));
            std::vector<std::string> args = {"convert", source};
            if (c.real) args.insert(args.end(), {"-define", "quantum:format=floating-point"});
            args.insert(args.end(), c.options.begin(), c.options.end());
            // Every round writes to the same name, so the file has to be loaded before the next
            // conversion replaces it.
            const std::string ipl = path("deep.ipl");
            args.push_back("IPL:" + ipl);
            ASSERT_TRUE(oracle::run(args));
            fmtest::Loaded l;
            sci::loadAs(&l, ipl, "ipl2");
            if (c.refusal) {
                EXPECT_EQ(kImageTryNext, l.result);
                EXPECT_STREQ(c.refusal, l.info.message);
                // A refused file has no picture to compare, so the rest of the round is skipped.
                continue;
            }
            ASSERT_EQ(kImageOk, l.result) << l.info.message;
            const Bytes got = fmtest::rgbOf(l.bm).data;
            // Must hold before the loop below, which indexes both arrays by the length of want.
            ASSERT_EQ(want.size(), got.size());
            // Floats carry the words divided by 65535: a level of rounding either way.
            int worst = 0;
            for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(int(want[i]) - int(got[i])));
            EXPECT_LE(worst, c.real ? 1 : 0);
        }
    }
}

TEST_F(Microscopy, IplabDeepSamplesStretchFromTheirTrueRange) {
    struct Case {
        const char* name;
        bool little;
        uint32_t planes, type;
        std::vector<int> samples;  // of a 3 x 1 image, plane after plane
        Bytes want;                // red, green, blue of each pixel
    };
    // A sample becomes (v - min) * 255 / (max - min) with the fraction dropped: 200 in 100 to 300
    // gives 127.5 and so 127. As signed numbers 0xFFFF, 0, 1 are -1, 0, 1 and come out rising;
    // read as unsigned, the first would be the brightest. Equal ends would divide by zero, so they
    // are set to give 0. In the last case the first pixel takes the first sample of each plane, 0,
    // 100 and 50, and shows as 0, 255, 127.
    const Case cases[] = {
        {"big-endian unsigned", false, 1, 2, {100, 200, 300}, {0, 0, 0, 127, 127, 127, 255, 255, 255}},
        {"little-endian signed", true, 1, 1, {0xFFFF, 0, 1}, {0, 0, 0, 127, 127, 127, 255, 255, 255}},
        {"equal ends give 0", true, 1, 2, {7, 7, 7}, Bytes(9, 0)},
        // Every plane is read and shares one range.
        {"three deep planes", false, 3, 2, {0, 50, 100, 100, 0, 50, 50, 100, 0},
         {0, 255, 127, 127, 0, 255, 255, 127, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fmtest::Loaded l;
        sci::loadAs(&l, file("deep.ipl", iplabFile(c.little, 3, 1, c.planes, 1, 1, c.type, c.samples)), "ipl2");
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(c.want, fmtest::rgbOf(l.bm).data);
    }
}

TEST_F(Microscopy, IplabPagesAndPlanes) {
    // Two pages of three 2 x 2 planes; page 1 starts after 12 bytes.
    std::vector<int> s = sampleRamp(24, 10);
    const std::string f = file("pages.ipl", iplabFile(false, 2, 2, 3, 2, 1, 0, s));
    fmtest::Loaded l;
    sci::loadAs(&l, f, "ipl2", 1);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(2, l.info.imageCount);
    // Page 1 holds the values from 120 on, plane after plane: red 120 to 150, green 160 to 190,
    // blue 200 to 230. Each pixel takes one value from each plane, so the first is 120, 160, 200.
    const Bytes want = {120, 160, 200, 130, 170, 210, 140, 180, 220, 150, 190, 230};
    EXPECT_EQ(want, fmtest::rgbOf(l.bm).data);
}

TEST_F(Microscopy, OlderIplabFiles) {
    // Builds the older layout, which has a different header: "3.1" first, a 1 in byte 5, width at
    // 6 and height at 10 as big-endian words, and 16-bit big-endian samples from offset 2120. The
    // fourth character and the rest of the header carry no meaning for these tests.
    auto older = [](uint32_t w, uint32_t h, const std::vector<int>& samples) {
        Bytes b;
        sci::putText(b, "3.1x");
        b.push_back(0);
        b.push_back(1);
        ws::put32be(b, w);
        ws::put32be(b, h);
        b.resize(2120, 0);
        for (int v : samples) ws::put16be(b, uint32_t(v));
        return b;
    };
    // The true minimum: 40000 maps to 0, not to 107.
    fmtest::Loaded l;
    sci::loadAs(&l, file("old.ipl", older(2, 2, {40000, 45000, 50000, 40000})), "ipl");
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ((Bytes{0, 127, 255, 0}), sci::greyOf(l.bm));
    fmtest::Loaded flat;
    sci::loadAs(&flat, file("flat.ipl", older(2, 1, {9, 9})), "ipl");
    ASSERT_EQ(kImageOk, flat.result);
    EXPECT_EQ((Bytes{0, 0}), sci::greyOf(flat.bm));

    Bytes badVersion = older(2, 2, {1, 2, 3, 4});
    badVersion[0] = '2';
    Bytes badByte = older(2, 2, {1, 2, 3, 4});
    // Byte 5 is the last of the six bytes before the width. Changing it alone must be enough to
    // have the file turned down, just as changing the version digit is.
    badByte[5] = 2;
    expectRefusals("ipl", {
        {"not 3.1", badVersion, kImageNotRecognised, ""},
        {"byte 5 not 1", badByte, kImageNotRecognised, ""},
    });
    // A cut file hands over the rows it holds and reports 4.
    Bytes cutBytes = older(2, 3, {1, 2, 3, 4, 5, 6});
    cutBytes.resize(cutBytes.size() - 2);
    fmtest::Loaded cut;
    fmtest::load(&cut, file("cut.ipl", cutBytes), 0, kLoadKeepIncomplete, ws::formatIndex("ipl"));
    EXPECT_EQ(kImageReadError, cut.result);
    ASSERT_EQ(3, cut.bm.height);
    const Bytes grey = sci::greyOf(cut.bm);
    // Five of the six samples are in the file, but the range comes from the two whole rows, 1 to
    // 4, which gives 0, 85, 170, 255. Had the lone 5 counted, the second value would be 63. The
    // bitmap keeps its full height of 3, and its last row isn't checked.
    EXPECT_EQ((Bytes{0, 85, 170, 255}), Bytes(grey.begin(), grey.begin() + 4));
}

TEST_F(Microscopy, IplabRefusals) {
    const Bytes good = iplabFile(true, 2, 2, 1, 1, 1, 0, sampleRamp(4, 1));
    Bytes noData = good;
    noData[12] = 'D';
    // A broken marker, a wrong tag or an impossible plane count means the file isn't IPLab. An
    // unsupported sample type or a page count of 0 is reported as kImageTryNext with a message,
    // and type 3 gets a more precise one than the unknown type 7.
    expectRefusals(
        "ipl2",
        {
            {"no marker", Bytes(good.begin() + 1, good.end()), kImageNotRecognised, ""},
            {"no data tag", noData, kImageNotRecognised, ""},
            {"type 3", iplabFile(true, 2, 2, 1, 1, 1, 3, sampleRamp(8, 1)), kImageTryNext,
             "IPLab : 32-bit samples (type 3) not read !"},
            {"type 7", iplabFile(true, 2, 2, 1, 1, 1, 7, sampleRamp(8, 1)), kImageTryNext, "Type not supported"},
            {"five planes", iplabFile(true, 2, 2, 5, 1, 1, 0, sampleRamp(20, 1)), kImageNotRecognised, ""},
            {"no pages", iplabFile(true, 2, 2, 1, 0, 1, 0, sampleRamp(4, 1)), kImageTryNext,
             "IPLab : Page not found !"},
        });
    Bytes cut = iplabFile(false, 3, 3, 1, 1, 1, 2, {10, 20, 30, 40, 50, 60, 70, 80, 90});
    cut.resize(cut.size() - 6);  // the last row is missing
    fmtest::Loaded l;
    fmtest::load(&l, file("cut.ipl", cut), 0, kLoadKeepIncomplete, ws::formatIndex("ipl2"));
    EXPECT_EQ(kImageReadError, l.result);
    ASSERT_EQ(3, l.bm.height);
    const Bytes grey = sci::greyOf(l.bm);
    // Six samples from 10 to 60 remain, so each step of 10 is worth 255 / 5 = 51.
    EXPECT_EQ((Bytes{0, 51, 102, 153, 204, 255}), Bytes(grey.begin(), grey.begin() + 6));
}

// ---- AIPD

Bytes aipdFile(int w, int h, const std::vector<float>& cells) {
    // Width and height are big-endian 16-bit numbers at 16 and 18, while the floats from offset
    // 512 are little-endian, so the two parts need different writers.
    Bytes b;
    sci::putText(b, "AIPD");
    b.resize(16, 0);
    ws::put16be(b, uint32_t(w));
    ws::put16be(b, uint32_t(h));
    b.resize(512, 0);
    for (float f : cells) {
        uint32_t bits;
        // Copies the float's bit pattern into an integer, so that put32le fixes the byte order in
        // the file whatever the host uses.
        std::memcpy(&bits, &f, 4);
        ws::put32le(b, bits);
    }
    return b;
}

TEST_F(Microscopy, AipdFloatsStretch) {
    fmtest::Loaded l;
    sci::loadAs(&l, file("a.aipd", aipdFile(3, 2, {-2.5f, 0.0f, 7.5f, 5.0f, 2.5f, -2.5f})), "aipd");
    ASSERT_EQ(kImageOk, l.result);
    // The range is -2.5 to 7.5, 10 wide, so one unit is worth 25.5 levels: 0.0 lies 2.5 above the
    // minimum and gives 63.75, cut to 63, and 5.0 gives 191.25, cut to 191.
    EXPECT_EQ((Bytes{0, 63, 255, 191, 127, 0}), sci::greyOf(l.bm));
    fmtest::Loaded flat;
    sci::loadAs(&flat, file("f.aipd", aipdFile(2, 1, {3.0f, 3.0f})), "aipd");
    ASSERT_EQ(kImageOk, flat.result);
    EXPECT_EQ((Bytes{0, 0}), sci::greyOf(flat.bm));
    expectRefusals("aipd", {{"no signature", Bytes(600, 'A'), kImageNotRecognised, ""}});
    fmtest::Loaded cut;
    // Three cells for a 2 x 2 image leave the second row half filled, which must be reported as a
    // read error.
    fmtest::load(&cut, file("c.aipd", aipdFile(2, 2, {1.0f, 2.0f, 3.0f})), 0, kLoadKeepIncomplete,
                 ws::formatIndex("aipd"));
    EXPECT_EQ(kImageReadError, cut.result);
}

TEST_F(Microscopy, DamagedCopiesFailCleanly) {
    // The sample counts match the headers, so the undamaged files are complete: 3 * 2 * 2 sections
    // = 12 here, and 3 * 2 * 3 planes * 2 pages = 36 in the next call.
    sci::expectDamagedCopiesFail(path("damaged.pic"), "biorad", bioradFile(3, 2, 2, true, sampleRamp(12, 7)), 8, 1);
    sci::expectDamagedCopiesFail(path("damaged.ipl"), "ipl2", iplabFile(false, 3, 2, 3, 2, 1, 2, sampleRamp(36, 5)), 9,
                                       1);
    sci::expectDamagedCopiesFail(path("damaged.ipl"), "ipl2", iplabFile(true, 3, 2, 2, 1, 1, 0, sampleRamp(12, 5)), 10);
    Bytes older;
    sci::putText(older, "3.1x");
    // Bytes 4 and 5, then width 3 and height 2 as big-endian words. The resize below adds the 6
    // samples of two bytes each after offset 2120.
    older.insert(older.end(), {0, 1, 0, 0, 0, 3, 0, 0, 0, 2});
    older.resize(2120 + 12, 9);
    sci::expectDamagedCopiesFail(path("damaged.ipl"), "ipl", older, 11);
    // 3e38f is close to the largest finite float, about 3.4e38, so the damaged copies start from a
    // file whose value range is already extreme.
    sci::expectDamagedCopiesFail(path("damaged.aipd"), "aipd", aipdFile(3, 2, {1, -2, 3e38f, 4, 5, 6}), 12);
}

TEST_F(Microscopy, IplabGenerationsShareTheirExtension) {
    Bytes older;
    sci::putText(older, "3.1x");
    older.insert(older.end(), {0, 1, 0, 0, 0, 2, 0, 0, 0, 1});
    older.resize(2120, 0);
    // The two samples of the 2 x 1 image, 1 and 2 in big-endian order, placed right at offset
    // 2120.
    older.insert(older.end(), {0, 1, 0, 2});
    const struct {
        Bytes data;
        const char* format;
    } cases[] = {{older, "ipl"}, {iplabFile(true, 2, 1, 1, 1, 1, 0, {1, 2}), "ipl2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        fmtest::Loaded l;
        // Both files are loaded under the same name and without a format index, so their content
        // has to decide between the two readers.
        fmtest::load(&l, file("gen.ipl", c.data));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(ws::formatIndex(c.format), l.info.formatIndex);
    }
}

}  // namespace
