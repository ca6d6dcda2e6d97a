// Files made by netpbm and ImageMagick decode as the tools decode them, and
// the files our writers make read back and pass the tools.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/core/writepipe.h"
#include "tests/lib/formats/workstation/workstation_fixtures.h"

using fmtest::Bytes;

namespace {

// The fixture lends each test its path helper for file names, and the tests compare in two
// directions. checkToolCases lets an outside tool encode a source picture, then sets our decoding
// against that of an outside decoder. The writer tests start from a bitmap record, save it, load
// it again and, where the reading tool is installed, compare that tool's view too. The outside
// tool is the reference for reading, while the bitmap that was saved is the reference for writing.
class WorkstationOracles : public fmtest::FormatFileTest {};

// Names which of the four shared source files a case feeds to its encoder. kFewColours is a colour
// picture too, kept apart for formats and options that store a colour map.
enum Source { kRgb, kGrey, kBits, kFewColours };

// One round through outside tools. The first word of encoder and of decoder is the program looked
// up before the case runs, so it has to be a program name and not hold the "@".
struct ToolCase {
    const char* name;
    Source source;
    std::vector<std::string> encoder;  // "@" stands for the source file
    const char* extension;
    std::vector<std::string> decoder;  // "@" stands for the encoded file
};

// Takes args by value, so the case table keeps its "@" marks. Only the first "@" of each argument
// is replaced, which lets it sit inside a word: "xwd:@" becomes "xwd:" followed by the path. An
// "@" within the inserted path is not expanded again.
std::vector<std::string> substitute(std::vector<std::string> args, const std::string& file) {
    for (std::string& a : args)
        if (a.find('@') != std::string::npos) a.replace(a.find('@'), 1, file);
    return args;
}

// Encodes the shared source pictures with each case's tool and compares our
// decoding with the tool's; false when no tool was there.
bool checkToolCases(const std::vector<ToolCase>& cases, const std::function<std::string(const std::string&)>& path) {
    // 37 pixels is deliberately awkward for row handling: a bilevel row takes four whole bytes and
    // 5 bits of a fifth, and an RGB row takes 111 bytes, an odd number that needs padding in
    // formats with even rows.
    const oracle::Image rgb = ws::picture(37, 23, 3);
    const oracle::Image grey = ws::picture(37, 23, 1);
    const oracle::Image bits = ws::bilevel(37, 23);
    const oracle::Image few = ws::picture(37, 23, 3, 4);
    const std::string ppm = path("src.ppm"), pgm = path("src.pgm"), pbm = path("src.pbm"), fewPpm = path("few.ppm");
    EXPECT_TRUE(oracle::writePnm(ppm, rgb) && oracle::writePnm(pgm, grey) && ws::writePbm(pbm, bits) &&
                oracle::writePnm(fewPpm, few));
    int checked = 0;
    for (const ToolCase& c : cases) {
        // A case with a missing program is passed over without a failure and without raising
        // checked, so a machine with netpbm alone still runs the netpbm cases.
        if (!oracle::toolExists(c.encoder[0].c_str()) || !oracle::toolExists(c.decoder[0].c_str())) continue;
        const std::string& src = c.source == kRgb ? ppm : c.source == kGrey ? pgm : c.source == kBits ? pbm : fewPpm;
        // The running count keeps cases that share an extension from overwriting each other: the
        // first file made might be made_0.rgb, the next made_1.sgi.
        const std::string file = path(std::string("made_") + std::to_string(checked) + "." + c.extension);
        // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and
        // cannot be used in a function returning bool. After a failure the later steps of the case
        // still run.
        EXPECT_TRUE(ws::encodeWithTool(substitute(c.encoder, src), file)) << c.name;
        oracle::Image expected;
        EXPECT_TRUE(ws::decodeWithTool(substitute(c.decoder, file), &expected)) << c.name;
        fmtest::Loaded ours;
        fmtest::load(&ours, file);
        EXPECT_EQ(kImageOk, ours.result) << c.name;
        EXPECT_TRUE(fmtest::sameRgb(expected, fmtest::rgbOf(ours.bm))) << c.name;
        ++checked;
    }
    // A case that failed its comparison counts as checked as well, so false means that no case
    // could run, not that one went wrong. GTEST_SKIP has to be called by the test itself because
    // it returns from the function it stands in.
    return checked > 0;
}

TEST_F(WorkstationOracles, SgiFiles) {
    // The encoders cover plain and run-length files, one and two bytes a sample, and a fourth
    // channel. The alpha case sets 50% on the whole picture, yet its reference is still the plain
    // picture from sgitopnm.
    const std::vector<ToolCase> cases = {
        {"sgi rgb", kRgb, {"pnmtosgi", "@"}, "rgb", {"sgitopnm", "@"}},
        {"sgi rgb rle", kRgb, {"pnmtosgi", "-rle", "@"}, "sgi", {"sgitopnm", "@"}},
        {"sgi grey", kGrey, {"pnmtosgi", "-verbatim", "@"}, "bw", {"sgitopnm", "@"}},
        {"sgi 16-bit rle", kRgb, {"convert", "@", "-depth", "16", "-compress", "RLE", "sgi:-"}, "sgi",
         {"sgitopnm", "@"}},
        {"sgi rgba", kRgb, {"convert", "@", "-alpha", "set", "-channel", "A", "-evaluate", "set", "50%", "sgi:-"},
         "rgba", {"sgitopnm", "@"}},
    };
    if (!checkToolCases(cases, [this](const std::string& n) { return path(n); }))
        GTEST_SKIP() << "netpbm and ImageMagick are not installed";
}

TEST_F(WorkstationOracles, SunFiles) {
    // The mapped case relies on the few-colour source: pnmtorast writes a colour map when the
    // colours fit in one. The icon case is a different format, a text file of bitmap words, and so
    // has its own pair of tools.
    const std::vector<ToolCase> cases = {
        {"sun rgb", kRgb, {"pnmtorast", "-standard", "@"}, "ras", {"rasttopnm", "@"}},
        {"sun rgb rle", kRgb, {"pnmtorast", "-rle", "@"}, "ras", {"rasttopnm", "@"}},
        {"sun grey", kGrey, {"pnmtorast", "@"}, "ras", {"rasttopnm", "@"}},
        {"sun bits", kBits, {"pnmtorast", "@"}, "ras", {"rasttopnm", "@"}},
        {"sun mapped", kFewColours, {"pnmtorast", "-rle", "@"}, "ras", {"rasttopnm", "@"}},
        {"sun by im", kRgb, {"convert", "@", "sun:-"}, "ras", {"rasttopnm", "@"}},
        {"sun 32-bit by im", kRgb, {"convert", "@", "-alpha", "set", "-channel", "A", "-evaluate", "set", "50%", "sun:-"},
         "ras", {"rasttopnm", "@"}},
        {"sun icon", kBits, {"pbmtosunicon", "@"}, "icon", {"sunicontopnm", "@"}},
    };
    if (!checkToolCases(cases, [this](const std::string& n) { return path(n); }))
        GTEST_SKIP() << "netpbm and ImageMagick are not installed";
}

TEST_F(WorkstationOracles, XBitmapAndDumpFiles) {
    // The last case reads with convert, where the "xwd:" prefix names the format outright instead
    // of leaving it to be detected.
    const std::vector<ToolCase> cases = {
        {"xbm", kBits, {"pbmtoxbm", "@"}, "xbm", {"xbmtopbm", "@"}},
        {"xbm x10", kBits, {"pbmtox10bm", "@"}, "xbm", {"xbmtopbm", "@"}},
        {"xbm by im", kBits, {"convert", "@", "xbm:-"}, "xbm", {"xbmtopbm", "@"}},
        {"xwd rgb", kRgb, {"pnmtoxwd", "@"}, "xwd", {"xwdtopnm", "@"}},
        {"xwd grey", kGrey, {"pnmtoxwd", "@"}, "xwd", {"xwdtopnm", "@"}},
        {"xwd bits", kBits, {"pnmtoxwd", "@"}, "xwd", {"xwdtopnm", "@"}},
        {"xwd pseudo", kFewColours, {"pnmtoxwd", "-pseudodepth", "8", "@"}, "xwd", {"xwdtopnm", "@"}},
        {"xwd by im", kRgb, {"convert", "@", "xwd:-"}, "xwd", {"convert", "xwd:@", "ppm:-"}},
    };
    if (!checkToolCases(cases, [this](const std::string& n) { return path(n); }))
        GTEST_SKIP() << "netpbm and ImageMagick are not installed";
}

TEST_F(WorkstationOracles, XPixmapFiles) {
    const std::vector<ToolCase> cases = {
        {"xpm", kFewColours, {"ppmtoxpm", "@"}, "xpm", {"xpmtoppm", "@"}},
        {"xpm by im", kFewColours, {"convert", "@", "xpm:-"}, "xpm", {"convert", "xpm:@", "ppm:-"}},
    };
    if (!checkToolCases(cases, [this](const std::string& n) { return path(n); }))
        GTEST_SKIP() << "netpbm and ImageMagick are not installed";
}

TEST_F(WorkstationOracles, UtahAndAvsFiles) {
    // AVS pixels carry an alpha byte, so convert is told "-alpha off" to give the stored colours
    // alone in the ppm.
    const std::vector<ToolCase> cases = {
        {"utah rgb", kRgb, {"pnmtorle", "@"}, "rle", {"rletopnm", "@"}},
        {"utah grey", kGrey, {"pnmtorle", "@"}, "rle", {"rletopnm", "@"}},
        {"utah alpha", kRgb, {"pnmtorle", "-alpha", "@"}, "rle", {"rletopnm", "@"}},
        {"avs", kRgb, {"pamtoavs", "@"}, "avs", {"convert", "avs:@", "-alpha", "off", "ppm:-"}},
        {"avs by im", kRgb, {"convert", "@", "avs:-"}, "avs", {"convert", "avs:@", "-alpha", "off", "ppm:-"}},
    };
    if (!checkToolCases(cases, [this](const std::string& n) { return path(n); }))
        GTEST_SKIP() << "netpbm and ImageMagick are not installed";
}

// A pipe needs a shell, hence sh -c with the whole pipeline as one argument. The "@" is inside
// single quotes so that a path with spaces stays one word; a path holding a single quote would end
// the quoting early.
const std::vector<std::string> kMiffTo8 = {"sh", "-c", "convert 'miff:@' ppm:- | pamdepth 255"};

TEST_F(WorkstationOracles, MiffDirectClassFiles) {
    // Multiplying by 0.993 gives 16-bit samples whose two bytes differ, so a reader that just
    // drops the low byte shows up. A sample of 20 is 5140 at 16 bits and 5104 after the multiply:
    // 5104 / 257 is 19.86 and rounds to 20, while the high byte alone is 19.
    const std::vector<ToolCase> cases = {
        {"miff direct", kRgb, {"convert", "@", "-depth", "8", "miff:-"}, "miff", {"convert", "miff:@", "ppm:-"}},
        {"miff direct rle", kRgb, {"convert", "@", "-depth", "8", "-compress", "RLE", "miff:-"}, "miff",
         {"convert", "miff:@", "ppm:-"}},
        {"miff grey", kGrey, {"convert", "@", "-depth", "8", "miff:-"}, "miff", {"convert", "miff:@", "ppm:-"}},
        {"miff grey rle", kGrey, {"convert", "@", "-depth", "8", "-compress", "RLE", "miff:-"}, "miff",
         {"convert", "miff:@", "ppm:-"}},
        {"miff alpha", kRgb, {"convert", "@", "-alpha", "set", "-depth", "8", "miff:-"}, "miff",
         {"convert", "miff:@", "-alpha", "off", "ppm:-"}},
        // 16-bit files: ImageMagick decodes them, netpbm's pamdepth rounds them to 8 bits.
        {"miff 16-bit", kRgb, {"convert", "@", "-evaluate", "multiply", "0.993", "-depth", "16", "miff:-"}, "miff",
         kMiffTo8},
        {"miff 16-bit rle", kRgb,
         {"convert", "@", "-evaluate", "multiply", "0.993", "-depth", "16", "-compress", "RLE", "miff:-"}, "miff",
         kMiffTo8},
        {"miff zip", kRgb, {"convert", "@", "-depth", "8", "-compress", "Zip", "miff:-"}, "miff",
         {"convert", "miff:@", "ppm:-"}},
        {"miff 16-bit zip", kRgb, {"convert", "@", "-evaluate", "multiply", "0.993", "-depth", "16", "-compress", "Zip", "miff:-"},
         "miff", kMiffTo8},
        {"miff grey 16-bit zip", kGrey, {"convert", "@", "-evaluate", "multiply", "0.993", "-depth", "16", "-compress", "Zip", "miff:-"},
         "miff", kMiffTo8},
        {"miff alpha 16-bit zip", kRgb,
         {"convert", "@", "-alpha", "set", "-depth", "16", "-compress", "Zip", "miff:-"}, "miff",
         {"sh", "-c", "convert 'miff:@' -alpha off ppm:- | pamdepth 255"}},
    };
    if (!checkToolCases(cases, [this](const std::string& n) { return path(n); }))
        GTEST_SKIP() << "netpbm and ImageMagick are not installed";
}

TEST_F(WorkstationOracles, MiffPseudoClassFiles) {
    // "-type Palette" makes convert store indices and a colour map. The 16-bit cases pass through
    // kMiffTo8 so that both sides are compared at 8 bits.
    const std::vector<ToolCase> cases = {
        {"miff pseudo", kFewColours, {"convert", "@", "-depth", "8", "-type", "Palette", "miff:-"}, "miff",
         {"convert", "miff:@", "ppm:-"}},
        {"miff pseudo rle", kFewColours,
         {"convert", "@", "-depth", "8", "-type", "Palette", "-compress", "RLE", "miff:-"}, "miff",
         {"convert", "miff:@", "ppm:-"}},
        {"miff pseudo 16-bit", kFewColours, {"convert", "@", "-depth", "16", "-type", "Palette", "miff:-"}, "miff",
         kMiffTo8},
        {"miff pseudo 16-bit zip", kFewColours,
         {"convert", "@", "-depth", "16", "-type", "Palette", "-compress", "Zip", "miff:-"}, "miff",
         kMiffTo8},
    };
    if (!checkToolCases(cases, [this](const std::string& n) { return path(n); }))
        GTEST_SKIP() << "netpbm and ImageMagick are not installed";
}

TEST_F(WorkstationOracles, ViffFiles) {
    const std::vector<ToolCase> cases = {
        {"viff rgb", kRgb, {"convert", "@", "viff:-"}, "viff", {"convert", "viff:@", "ppm:-"}},
        {"viff grey", kGrey, {"convert", "@", "viff:-"}, "viff", {"convert", "viff:@", "ppm:-"}},
    };
    if (!checkToolCases(cases, [this](const std::string& n) { return path(n); }))
        GTEST_SKIP() << "netpbm and ImageMagick are not installed";
}

TEST_F(WorkstationOracles, SmallBitmapFiles) {
    // These formats go through netpbm on both sides. Three of them are bilevel, where the
    // unfinished last byte of a 37-pixel row matters; the face format takes the grey source.
    const std::vector<ToolCase> cases = {
        {"cmu", kBits, {"pbmtocmuwm", "@"}, "cmu", {"cmuwmtopbm", "@"}},
        {"face", kGrey, {"pgmtofs", "@"}, "fac", {"fstopgm", "@"}},
        {"mgr", kBits, {"pbmtomgr", "@"}, "mgr", {"mgrtopbm", "@"}},
        {"atk", kBits, {"pbmtoatk", "@"}, "atk", {"atktopbm", "@"}},
    };
    if (!checkToolCases(cases, [this](const std::string& n) { return path(n); }))
        GTEST_SKIP() << "netpbm and ImageMagick are not installed";
}

// One picture to write. type decides the pixel layout built for the bitmap, whether the indexed
// source is used, and whether alpha is compared afterwards.
struct WriterCase {
    const char* name;
    const char* format;
    uint16_t type;
    // Handed to ws::save as it stands; the run-length SGI cases pass 1 and the others 0.
    int compression;
    const char* extension;
    std::vector<std::string> decoder;  // an outside reader of the result, "@" the file
};

TEST_F(WorkstationOracles, WrittenFilesReadBackAndPassTheTools) {
    const WriterCase cases[] = {
        {"sgi rgb", "sgi", kPixRgb, 0, "rgb", {"sgitopnm", "@"}},
        {"sgi rgb rle", "sgi", kPixRgb, 1, "rgb", {"sgitopnm", "@"}},
        {"sgi rgba rle", "sgi", kPixRgba, 1, "rgba", {"convert", "sgi:@", "-alpha", "off", "ppm:-"}},
        {"sgi grey rle", "sgi", kPixGrey, 1, "bw", {"sgitopnm", "@"}},
        {"sgi bilevel", "sgi", kPixBilevel, 0, "bw", {"sgitopnm", "@"}},
        {"xbm", "xbm", kPixBilevel, 0, "xbm", {"xbmtopbm", "@"}},
        {"xpm palette", "xpm", kPixPalette, 0, "xpm", {"xpmtoppm", "@"}},
        {"xpm grey", "xpm", kPixGrey, 0, "xpm", {"xpmtoppm", "@"}},
        {"xpm bilevel", "xpm", kPixBilevel, 0, "xpm", {"xpmtoppm", "@"}},
        // Colour keeps every colour: more than 256 take more characters a pixel.
        {"xpm rgb", "xpm", kPixRgb, 0, "xpm", {"xpmtoppm", "@"}},
        {"miff rgb", "miff", kPixRgb, 0, "miff", {"convert", "miff:@", "ppm:-"}},
        {"miff palette", "miff", kPixPalette, 0, "miff", {"convert", "miff:@", "ppm:-"}},
        {"miff rgba", "miff", kPixRgba, 0, "miff", {"convert", "miff:@", "-alpha", "off", "ppm:-"}},
        {"sct rgb", "sct", kPixRgb, 0, "sct", {"convert", "sct:@", "ppm:-"}},
        {"sct grey", "sct", kPixGrey, 0, "sct", {"convert", "sct:@", "ppm:-"}},
    };
    // A bilevel row of 41 pixels fills five bytes and one bit of a sixth, so the padding at the
    // end of a row is exercised.
    const oracle::Image rgb = ws::picture(41, 19, 3);
    const oracle::Image few = ws::indices(41, 19, 90);
    int n = 0;
    for (const WriterCase& c : cases) {
        BitmapRecord bm{};
        const oracle::Image& src = c.type == kPixPalette ? few : rgb;
        ASSERT_TRUE(ws::bitmapFrom(&bm, c.type, src)) << c.name;
        // Has to agree with the 90 given to ws::indices above; change the two together.
        if (c.type == kPixPalette) bm.colorsUsed = 90;
        const std::string out = path("written" + std::to_string(++n) + "." + c.extension);
        ASSERT_EQ(kImageOk, ws::save(&bm, c.format, out, c.compression)) << c.name;
        fmtest::Loaded back;
        fmtest::load(&back, out);
        ASSERT_EQ(kImageOk, back.result) << c.name;
        // The reference is taken from the bitmap and not from src, because grey and bilevel
        // bitmaps are built from the colour picture and no longer equal it.
        const oracle::Image want = fmtest::rgbOf(bm);
        EXPECT_TRUE(fmtest::sameRgb(want, fmtest::rgbOf(back.bm))) << c.name;
        // A missing tool drops only this second comparison. The read-back check above has already
        // run, so the test needs no skip.
        if (oracle::toolExists(c.decoder[0].c_str())) {
            oracle::Image theirs;
            ASSERT_TRUE(ws::decodeWithTool(substitute(c.decoder, out), &theirs)) << c.name;
            EXPECT_TRUE(fmtest::sameRgb(want, theirs)) << c.name;
        }
        // Alpha is compared with our own reader alone, as the outside decoder of the RGBA cases is
        // run with "-alpha off".
        if (c.type == kPixRgba) {
            EXPECT_EQ(fmtest::alphaOf(bm), fmtest::alphaOf(back.bm)) << c.name;
        }
        bitmapFree(&bm);
    }
}

TEST_F(WorkstationOracles, WrittenPixmapPassesCxpm) {
    if (!oracle::toolExists("cxpm")) GTEST_SKIP() << "cxpm (xpmutils) is not installed";
    for (int colours : {16, 100}) {
        BitmapRecord bm{};
        ASSERT_TRUE(ws::bitmapFrom(&bm, kPixPalette, ws::indices(20, 9, colours)));
        bm.colorsUsed = int16_t(colours);
        // Index 3 lies inside both palette sizes, so either file has one transparent entry for
        // cxpm to accept.
        bm.transparentIndex = 3;
        const std::string out = path("checked" + std::to_string(colours) + ".xpm");
        ASSERT_EQ(kImageOk, ws::save(&bm, "xpm", out));
        EXPECT_TRUE(oracle::run({"cxpm", out}, path("cxpm.out"))) << colours;
        bitmapFree(&bm);
    }
}

// A colour picture of any number of colours, with and without alpha, and a
// palette clearing several entries: cxpm takes each file, xpmtoppm (which
// takes one None entry only) sees the pixels and the transparent ones, the
// characters a pixel follow the colours, and our reader reads it back.
TEST_F(WorkstationOracles, PixmapsOfManyColoursAndTransparency) {
    struct Case {
        const char* name;
        uint16_t type;
        int width, height;
        int cpp;  // characters a pixel
    };
    // The sizes set the colour counts: 20 x 10 gives 200 and 70 x 70 gives 4,900. The 3 expected
    // for the latter holds while the writer draws on fewer than 70 characters, since 70 x 70 pairs
    // would just cover 4,900. The palette picture has 704 pixels, so each of its 64 indices occurs
    // 11 times.
    const Case cases[] = {
        {"rgb of 200 colours", kPixRgb, 20, 10, 2},
        {"rgb of 4,900 colours", kPixRgb, 70, 70, 3},
        {"rgba, some pixels clear, some partly", kPixRgba, 23, 11, 2},
        {"palette clearing 16 of 64 entries", kPixPalette, 22, 32, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapRecord bm{};
        ASSERT_EQ(kImageOk, bitmapAllocate(&bm, c.type, 4, c.width, c.height));
        // Distinct colours, one per pixel (the palette: 64 entries).
        std::vector<int> clear(size_t(c.width) * c.height, 0);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                uint8_t* p = bitmapRow(&bm, y) + int64_t(x) * bm.bytesPerPixel;
                const int i = y * c.width + x;
                if (c.type == kPixPalette) {
                    p[0] = uint8_t(i % 64);
                    clear[size_t(i)] = p[0] >= 48;
                    continue;
                }
                // The third byte needs y to keep the colours distinct. Pixels i and i + 1792 agree
                // in the first two bytes, because 1792 is 7 x 256, and 5 x 1792 is a multiple of
                // 256 too. In the 70-pixel-wide picture they lie 25 or 26 rows apart, and only
                // that difference separates them.
                p[0] = uint8_t(i * 37), p[1] = uint8_t(i / 7 * 11), p[2] = uint8_t(i * 5 + y);
                if (c.type == kPixRgba) {
                    // Columns 0 to 3 are clear, 4 to 7 half transparent and the rest opaque. Only
                    // alpha 0 counts as clear; the half transparent pixels are expected back as
                    // solid colours.
                    p[3] = x < 4 ? 0 : x < 8 ? 128 : 255;
                    clear[size_t(i)] = x < 4;
                }
            }
        if (c.type == kPixPalette) {
            for (int i = 0; i < 64; ++i) {
                bm.palette[kPalRed + i] = uint8_t(i * 4), bm.palette[kPalGreen + i] = uint8_t(255 - i);
                // The limit of 48 must match the one used to fill clear above, as the later checks
                // take clear as the truth.
                bm.palette[kPalBlue + i] = uint8_t(i * 13), bm.palette[kPalAlpha + i] = i >= 48 ? 0 : 255;
            }
            bm.palette[kPalAlphaValid] = 1;
            bm.colorsUsed = 64;
            // Names the first of the 16 clear entries. The other 15 must come back under the
            // single transparent index as well, which the checks below demand.
            bm.transparentIndex = 48;
        }
        const std::string out = path("many.xpm");
        ASSERT_EQ(kImageOk, ws::save(&bm, "xpm", out));
        const std::string text = fmtest::readText(out);
        // Characters a pixel is the last number of the XPM values string, so it stands right
        // before the closing quote. The search includes the run of spaces the writer puts in front
        // of it, so a change to that padding must be made here too.
        EXPECT_NE(std::string::npos, text.find("            " + std::to_string(c.cpp) + "\",")) << text.substr(0, 200);
        // Both searches give npos when there is no None, so the opaque pictures pass too; two
        // entries would be found at different offsets.
        EXPECT_EQ(text.find("None"), text.rfind("None"));  // one None entry at most
        EXPECT_TRUE(oracle::run({"cxpm", out}, path("cxpm.out"), true)) << fmtest::readText(path("cxpm.out"));
        // The colours as shown: partly transparent pixels on white.
        oracle::Image want = fmtest::rgbOf(bm);
        if (c.type == kPixRgba)
            for (size_t i = 0; i < clear.size(); ++i) {
                const unsigned a = bm.pixels[(i / c.width) * bm.bytesPerLine + (i % c.width) * 4 + 3];
                for (int k = 0; k < 3; ++k) {
                    uint8_t& v = want.data[3 * i + k];
                    // Blends over white with rounding: a value of 100 at alpha 128 gives (12800 +
                    // 32385 + 127) / 255 = 177. Alpha 255 leaves the value unchanged and alpha 0
                    // gives 255.
                    v = uint8_t((v * a + 255 * (255 - a) + 127) / 255);
                }
            }
        fmtest::Loaded back;
        fmtest::load(&back, out);
        ASSERT_EQ(kImageOk, back.result);
        const oracle::Image ours = fmtest::rgbOf(back.bm);
        for (size_t i = 0; i < clear.size(); ++i) {
            // A clear pixel is accepted only if the file came back as a palette. The RGBA picture
            // fits one: 19 x 11 = 209 visible pixels and one None entry stay below 256. For other
            // pixel types the index byte read next has no meaning, and the test on palette keeps
            // it out of the result.
            const bool palette = back.bm.pixelType == kPixPalette;
            const uint8_t index = bitmapRow(&back.bm, int32_t(i / c.width))[i % c.width];
            EXPECT_EQ(clear[i] != 0, palette && index == back.bm.transparentIndex) << i;
            // None stores no colour, so the original colour of a clear pixel cannot come back and
            // is not compared.
            if (clear[i]) continue;
            for (int k = 0; k < 3; ++k) EXPECT_EQ(want.data[3 * i + k], ours.data[3 * i + k]) << i;
        }
        if (oracle::toolExists("xpmtoppm")) {
            const std::string mask = path("mask.pgm"), rgb = path("rgb.ppm");
            // The picture goes to standard output, captured in rgb, and the transparency to a
            // separate grey file where 0 is clear and 255 opaque. Half transparent pixels must
            // read 255 there, as they were written already blended.
            ASSERT_TRUE(oracle::run({"xpmtoppm", "--alphaout=" + mask, out}, rgb));
            oracle::Image theirs, theirMask;
            ASSERT_TRUE(oracle::readPnm(rgb, &theirs));
            ASSERT_TRUE(oracle::readPnm(mask, &theirMask));
            for (size_t i = 0; i < clear.size(); ++i) {
                EXPECT_EQ(clear[i] ? 0 : 255, theirMask.data[i]) << i;
                if (clear[i]) continue;
                for (int k = 0; k < 3; ++k) EXPECT_EQ(want.data[3 * i + k], theirs.data[3 * i + k]) << i;
            }
        }
        bitmapFree(&bm);
    }
}

}  // namespace
