// TGA files: other programs' files against tgatoppm, our files read back by
// tgatoppm and ImageMagick, crafted headers and packets, and a damaged-file
// corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "lib/core/writepipe.h"
#include "lib/formats/general/tga.h"
#include "tests/lib/formats/format_oracle.h"

using fmtest::Bytes;

namespace {

// Writes the low 16 bits of v, low byte first, which is the order TGA headers use: 300 becomes 2C
// 01. Higher bits are dropped.
void put16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }

// The header values of a crafted file, followed by its three variable parts. The defaults give an
// uncompressed 2 x 2 picture of 24 bits stored top row first (descriptor bit 0x20). Nothing ties
// the fields together: data may be shorter or longer than width, height and depth call for, and
// several tests depend on that.
struct TgaFields {
    uint8_t idLength = 0, mapType = 0, type = 2;
    uint16_t mapFirst = 0, mapLength = 0;
    uint8_t mapBits = 0;
    uint16_t width = 2, height = 2;
    uint8_t depth = 24, descriptor = 0x20;
    Bytes id, map, data;
};

// Lays the fields out as a TGA file: 18 header bytes, then image id, colour map and pixel data
// with no gaps. Lengths are taken from the fields and not from the vectors, so idLength and
// mapLength have to be set by hand when id or map is filled.
Bytes buildTga(const TgaFields& f) {
    Bytes b = {f.idLength, f.mapType, f.type};
    put16(b, f.mapFirst);
    put16(b, f.mapLength);
    b.push_back(f.mapBits);
    // The x and y origin, zero in every crafted file; they have to be present so that width lands
    // at byte 12.
    put16(b, 0);
    put16(b, 0);
    put16(b, f.width);
    put16(b, f.height);
    b.push_back(f.depth);
    b.push_back(f.descriptor);
    for (const Bytes* part : {&f.id, &f.map, &f.data}) b.insert(b.end(), part->begin(), part->end());
    return b;
}

// Returns the RGB triple at x, y from tightly packed rows of three bytes a pixel. There is no
// range check, so the caller must stay inside the picture. In a 16-pixel-wide image, x 3, y 1
// starts at byte (16 + 3) * 3 = 57.
Bytes pixelAt(const oracle::Image& im, int x, int y) {
    const size_t at = (size_t(y) * im.width + x) * 3;
    return Bytes(im.data.begin() + long(at), im.data.begin() + long(at) + 3);
}

// Fixture for the TGA tests. From its base come path(), which gives a file name to write to, and
// file(), which stores bytes under a name and returns the path to load.
class TgaFiles : public fmtest::FormatFileTest {};

}  // namespace

TEST_F(TgaFiles, OtherProgramsFilesDecodeLikeTgatoppm) {
    if (!fmtest::haveTools({"convert", "tgatoppm", "ppmtotga", "pnmquant"})) GTEST_SKIP() << "ImageMagick or netpbm missing";
    const std::string src = path("src.ppm"), few = path("few.ppm");
    // The fixed seed makes the plasma picture repeatable, and 8 bits a sample keeps the values
    // comparable byte by byte.
    ASSERT_TRUE(oracle::run({"convert", "-seed", "4", "-size", "61x37", "plasma:", "-depth", "8", src}));
    const std::string few8 = path("few8.png"), grey = path("grey.pgm");
    // netpbm quantises; ImageMagick's quantiser takes seconds on a busy machine.
    ASSERT_TRUE(oracle::run({"pnmquant", "120", src}, few));
    // The PNG8 prefix forces a palette image, from which the colour-mapped TGA cases are made. The
    // 120 colours left by the quantiser fit 8-bit indices, so few.ppm must be written before this
    // step.
    ASSERT_TRUE(oracle::run({"convert", few, "PNG8:" + few8}));
    ASSERT_TRUE(oracle::run({"ppmtopgm", src}, grey));
    struct Case {
        const char* name;
        std::vector<std::string> args;  // ImageMagick: the output is appended to the last one
        bool netpbm;                    // writes to standard output
        int tolerance = 0;              // 5-bit entries: tgatoppm keeps them, widened here with rounding
    };
    // Each writer gets the source its form needs: the full-colour plasma for true colour, the
    // reduced picture for colour maps and the grey one for type 3 and 11 output.
    const Case cases[] = {
        {"24 bit raw", {"convert", src, "-compress", "None", "TGA:"}, false},
        {"24 bit rle", {"convert", src, "-compress", "RLE", "TGA:"}, false},
        {"32 bit with alpha", {"convert", src, "-alpha", "set", "-channel", "A", "-evaluate", "set", "50%", "+channel",
                               "-compress", "None", "TGA:"}, false},
        {"32 bit rle", {"convert", src, "-alpha", "set", "-compress", "RLE", "TGA:"}, false},
        {"colour-mapped", {"convert", few8, "-compress", "None", "TGA:"}, false},
        {"colour-mapped rle", {"convert", few8, "-compress", "RLE", "TGA:"}, false},
        {"grey", {"convert", grey, "-compress", "None", "TGA:"}, false},
        {"grey rle", {"convert", grey, "-compress", "RLE", "TGA:"}, false},
        {"ppmtotga rgb rle", {"ppmtotga", "-rgb", src}, true},
        {"ppmtotga rgb raw", {"ppmtotga", "-rgb", "-norle", src}, true},
        {"ppmtotga 15-bit map", {"ppmtotga", "-cmap16", "-norle", few}, true, 1},
        {"ppmtotga 24-bit map rle", {"ppmtotga", "-cmap", few}, true},
        {"ppmtotga grey", {"ppmtotga", "-mono", src}, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string out = path("form" + std::to_string(++n) + ".tga");
        ASSERT_TRUE(fmtest::makeWith(c.args, out, c.netpbm)) << c.name;
        fmtest::Loaded ours;
        fmtest::load(&ours, out);
        ASSERT_EQ(kImageOk, ours.result) << c.name;
        oracle::Image theirs;
        // For 5-bit map entries tgatoppm writes samples on a smaller scale, so pamdepth stretches
        // them to 255 first. The two widenings may differ by one: 3 of 31 is 24.7, which rounds to
        // 25, while repeating the top bits gives 24.
        if (c.tolerance) {
            const std::string wide = path("wide.ppm");
            ASSERT_TRUE(oracle::run({"tgatoppm", out}, wide)) << c.name;
            ASSERT_TRUE(fmtest::toolRgb({"pamdepth", "255", wide}, &theirs)) << c.name;
        } else {
            ASSERT_TRUE(fmtest::toolRgb({"tgatoppm", out}, &theirs)) << c.name;
        }
        const oracle::Image mine = fmtest::rgbOf(ours.bm);
        // Equal sizes are required before the loop, because it indexes both buffers with one
        // counter.
        ASSERT_EQ(theirs.data.size(), mine.data.size()) << c.name;
        int worst = 0;
        // Keeps the largest sample difference, so a bad case reports one number instead of
        // thousands of failures. The bytes are widened to int first, so that the difference can be
        // negative before abs.
        for (size_t i = 0; i < mine.data.size(); ++i) worst = std::max(worst, std::abs(int(mine.data[i]) - int(theirs.data[i])));
        EXPECT_LE(worst, c.tolerance) << c.name;
    }
}

// Variants the writers offer beyond the common ones, each against the
// writer's own decoding: ImageMagick's 16-bit words (with the alpha bit
// when the picture has alpha) and pixels stored right to left; Pillow's
// 1-bit run-length rows, which no other program reads (and Pillow itself
// refuses), against the picture Pillow was given, and its grey with alpha.
TEST_F(TgaFiles, WritersOwnVariantsDecodeAsTheyDecodeThem) {
    const bool magick = fmtest::haveTools({"convert"});
    // Importing PIL in the interpreter is the test for Pillow. Either program alone is enough to
    // run its half of the test.
    const bool pillow = oracle::run({"/usr/bin/python3", "-c", "import PIL"});
    if (!magick && !pillow) GTEST_SKIP() << "ImageMagick and Pillow are missing";
    // Our decoding of `made` against the reference's RGBA samples.
    const auto compare = [](const std::string& made, int w, int h, const Bytes& rgba, const std::string& name) {
        // A failed ASSERT in here returns from the lambda only, so the loops that call it go on to
        // the next file.
        fmtest::Loaded ours;
        fmtest::load(&ours, made);
        ASSERT_EQ(kImageOk, ours.result) << name;
        // The reference must hold four bytes for each pixel before it is indexed below. The sides
        // are compared separately as well, since 41 x 19 and 19 x 41 would give the same count.
        ASSERT_EQ(size_t(w) * size_t(h) * 4, rgba.size()) << name;
        const oracle::Image rgb = fmtest::rgbOf(ours.bm);
        const Bytes alpha = fmtest::alphaOf(ours.bm);
        ASSERT_EQ(w, rgb.width) << name;
        ASSERT_EQ(h, rgb.height) << name;
        for (size_t i = 0; i < alpha.size(); ++i) {
            // Alpha is compared before the clear-pixel test, so a wrong alpha is reported even
            // where the colour is then passed over.
            ASSERT_EQ(rgba[4 * i + 3], alpha[i]) << name << " pixel " << i;
            if (alpha[i] == 0) continue;  // a clear pixel's colour is undefined
            for (int c = 0; c < 3; ++c) ASSERT_EQ(rgba[4 * i + c], rgb.data[3 * i + c]) << name << " pixel " << i;
        }
    };
    if (magick) {
        const std::string src = path("src.ppm"), srcAlpha = path("src.png");
        ASSERT_TRUE(oracle::run({"convert", "-seed", "3", "-size", "41x19", "plasma:", "-depth", "8", src}));
        // Alpha falls from 1 to 0.2 across the gradient and so crosses the halfway point, which
        // lets a single alpha bit come out both set and clear.
        ASSERT_TRUE(oracle::run({"convert", "-size", "41x19", "gradient:rgba(255,0,0,1)-rgba(0,0,255,0.2)", srcAlpha}));
        struct Case {
            const char* name;
            std::vector<std::string> options;
            bool alpha;
        };
        const Case cases[] = {
            {"16-bit words", {"-depth", "5"}, false},
            {"16-bit words with the alpha bit", {"-depth", "5"}, true},
            {"right to left, bottom up", {"-orient", "BottomRight"}, false},
            {"right to left, top down", {"-orient", "TopRight"}, false},
        };
        int n = 0;
        for (const Case& c : cases)
            for (const char* compress : {"None", "RLE"}) {
                const std::string name = std::string(c.name) + " " + compress;
                const std::string made = path("im" + std::to_string(++n) + ".tga"), decoded = path("im.pam");
                // The order of arguments matters to ImageMagick: the picture is read first, then
                // the options act on it, and the output name comes last. Each case is written
                // twice, raw and run-length, which makes eight files.
                std::vector<std::string> args = {"convert", c.alpha ? srcAlpha : src};
                args.insert(args.end(), c.options.begin(), c.options.end());
                args.insert(args.end(), {"-compress", compress, "TGA:" + made});
                ASSERT_TRUE(oracle::run(args)) << name;
                // ImageMagick decodes its own file for the reference. -auto-orient turns the
                // stored order into top-left order; without it the BottomRight and TopRight
                // references would stay mirrored against our upright result.
                ASSERT_TRUE(oracle::run({"convert", made, "-auto-orient", "-depth", "8", "PAM:" + decoded})) << name;
                int w = 0, h = 0;
                Bytes rgba;
                ASSERT_TRUE(fmtest::readPamRgba(decoded, &w, &h, &rgba)) << name;
                compare(made, w, h, rgba, name);
            }
    }
    if (pillow) {
        // Each picture saved as a TGA and, for reference, as its RGBA samples.
        const std::string script =
            "import sys\nfrom PIL import Image\n"
            "im = Image.new('RGB', (29, 13))\n"
            "im.putdata([((x * 9) % 256, (y * 19) % 256, (x * y) % 256) for y in range(13) for x in range(29)])\n"
            "rgba = im.convert('RGBA')\n"
            "rgba.putalpha(Image.linear_gradient('L').resize((29, 13)))\n"
            "for i, (mode, rle, orientation) in enumerate([('1', 1, 1), ('1', 1, -1), ('LA', 1, -1), ('LA', 0, 1)]):\n"
            "    pic = (rgba if mode == 'LA' else im).convert(mode)\n"
            "    kw = {'compression': 'tga_rle'} if rle else {}\n"
            "    pic.save('%s%d.tga' % (sys.argv[1], i), orientation=orientation, **kw)\n"
            "    open('%s%d.rgba' % (sys.argv[1], i), 'wb').write(pic.convert('RGBA').tobytes())\n";
        const std::string stem = path("pil");
        ASSERT_TRUE(oracle::run({"/usr/bin/python3", "-c", script, stem}));
        // The names follow the order of the list in the script, because file i is matched with
        // names[i].
        const char* names[] = {"1-bit run-length, top down", "1-bit run-length, bottom up", "grey alpha run-length",
                               "grey alpha"};
        // Pictures of 29 x 13 have 377 pixels, so each reference holds 1508 bytes. As 29 is no
        // multiple of 8, a 1-bit row takes 4 bytes and leaves the last 3 bits unused.
        for (int i = 0; i < 4; ++i) {
            const std::string made = stem + std::to_string(i) + ".tga", reference = stem + std::to_string(i) + ".rgba";
            compare(made, 29, 13, fmtest::readFile(reference), names[i]);
            std::remove(made.c_str());
            std::remove(reference.c_str());
        }
    }
}

namespace {

// One way of saving: the first fields describe the bitmap and the save options, the last line the
// header bytes expected for them.
struct Saved {
    const char* name;
    uint16_t type;
    int colours;
    bool compress, bottomUp;
    // Expected at bytes 2, 16 and 1 of the file, in that order.
    uint8_t fileType, depth, mapType;
};


}  // namespace

TEST_F(TgaFiles, WrittenFormsReadBackAndOtherProgramsReadThem) {
    const bool tools = fmtest::haveTools({"tgatoppm", "convert"});
    // A run-length file type is the raw one plus 8: 1 becomes 9, 2 becomes 10 and 3 becomes 11.
    const Saved cases[] = {
        {"bilevel", kPixBilevel, 2, false, false, 3, 8, 0},  // as 0 and 255 grey, the depth other readers take
        {"bilevel rle", kPixBilevel, 2, true, false, 11, 8, 0},
        {"grey", kPixGrey, 256, false, false, 3, 8, 0},
        {"grey rle", kPixGrey, 256, true, false, 11, 8, 0},
        {"palette", kPixPalette, 200, false, false, 1, 8, 1},
        {"palette rle bottom-up", kPixPalette, 200, true, true, 9, 8, 1},
        {"rgb", kPixRgb, 0, false, false, 2, 24, 0},
        {"rgb rle", kPixRgb, 0, true, false, 10, 24, 0},
        {"bgr rle bottom-up", kPixBgr, 0, true, true, 10, 24, 0},
        {"rgba", kPixRgba, 0, false, false, 2, 32, 0},
        {"rgba rle", kPixRgba, 0, true, true, 10, 32, 0},
    };
    int n = 0;
    for (const Saved& c : cases) {
        BitmapRecord bm{};
        // A row of 157 pixels is longer than the 128 one packet can hold, so each run-length row
        // needs at least two packets. The changing seed gives every case its own content.
        ASSERT_TRUE(fmtest::patternBitmap(&bm, c.type, c.colours, 157, 23, uint32_t(++n)));
        SaveParams p;
        // The defaults must be filled in before the single fields are set, or they would overwrite
        // them.
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName("tga"));
        p.compression = c.compress;
        p.targaOption = c.bottomUp;
        const std::string out = path("saved" + std::to_string(n) + ".tga");
        ASSERT_EQ(kImageOk, imageSave(out.c_str(), &bm, &p)) << c.name;

        const Bytes b = fmtest::readFile(out);
        // Guards the fixed header offsets read below: more than 18 bytes means a whole header and
        // something after it.
        ASSERT_GT(b.size(), 18u) << c.name;
        EXPECT_EQ(c.mapType, b[1]) << c.name;
        EXPECT_EQ(c.fileType, b[2]) << c.name;
        EXPECT_EQ(c.depth, b[16]) << c.name;
        // Bit 0x20 marks top-down storage and the low four bits count the alpha bits. Thus
        // top-down RGBA gives 0x28, bottom-up RGBA 0x08, and top-down RGB 0x20.
        EXPECT_EQ((c.bottomUp ? 0 : 0x20) | (c.depth == 32 ? 8 : 0), b[17]) << c.name;
        if (c.mapType) {
            // Bytes 3 to 7 are first entry 0, length 256 (low byte first: 0, 1) and 24 bits an
            // entry. The map is written with 256 entries although the bitmap was made with 200
            // colours.
            EXPECT_EQ((Bytes{0, 0, 0, 1, 24}), Bytes(b.begin() + 3, b.begin() + 8)) << c.name;
            // Entry 5 of the map, blue first.
            EXPECT_EQ((Bytes{bm.palette[kPalBlue + 5], bm.palette[kPalGreen + 5], bm.palette[kPalRed + 5]}),
                      Bytes(b.begin() + 18 + 15, b.begin() + 18 + 18)) << c.name;
        }

        const oracle::Image expected = fmtest::rgbOf(bm);
        fmtest::Loaded back;
        fmtest::load(&back, out);
        ASSERT_EQ(kImageOk, back.result) << c.name;
        // Compared as RGB, so the check holds whatever pixel type the loader picks, for instance
        // for bilevel pictures stored as 8-bit grey.
        EXPECT_TRUE(fmtest::sameRgb(expected, fmtest::rgbOf(back.bm))) << c.name;
        if (c.type == kPixRgba) {
            EXPECT_EQ(fmtest::alphaOf(bm), fmtest::alphaOf(back.bm)) << c.name;
        }
        if (tools) {
            oracle::Image theirs;
            ASSERT_TRUE(fmtest::toolRgb({"tgatoppm", out}, &theirs)) << c.name;
            EXPECT_TRUE(fmtest::sameRgb(expected, theirs)) << c.name;
            if (c.type == kPixRgba) {
                const std::string alpha = path("alpha.pgm");
                oracle::Image a;
                // tgatoppm puts the alpha channel in a PGM of its own, while the colours go to
                // standard output and are not needed here.
                ASSERT_TRUE(oracle::run({"tgatoppm", "-alphaout=" + alpha, out}, path("rgb.ppm"))) << c.name;
                ASSERT_TRUE(oracle::readPnm(alpha, &a)) << c.name;
                EXPECT_EQ(fmtest::alphaOf(bm), a.data) << c.name;
            }
        }
        bitmapFree(&bm);
    }
}

TEST_F(TgaFiles, RunLengthPacketsAndTheImageId) {
    // 130 equal pixels: runs of 128 and 2; 130 differing ones: raw packets of 127 and 3.
    Bytes same(130 * 3), differ(130 * 3);
    for (int i = 0; i < 130; ++i) {
        same[3 * i] = 9;
        differ[3 * i] = uint8_t(i);
        differ[3 * i + 1] = uint8_t(i >> 8);
    }
    // The output buffer is sized for the worst case before encoding and then cut to the length the
    // encoder returns, so the comparisons see only bytes really written.
    Bytes out(tgaRleRowBound(130, 3));
    out.resize(tgaEncodeRleRow(same.data(), 130, 3, out.data()));
    // A packet byte holds the count less one, with the top bit set for a run: 0xFF is a run of 128
    // and 0x81 a run of 2. Each is followed by one 3-byte pixel.
    EXPECT_EQ((Bytes{0xFF, 9, 0, 0, 0x81, 9, 0, 0}), out);
    // The previous check left the buffer only 8 bytes long, so it is brought back to full size
    // before it is reused.
    out.assign(tgaRleRowBound(130, 3), 0);
    out.resize(tgaEncodeRleRow(differ.data(), 130, 3, out.data()));
    ASSERT_EQ(2 + 130 * 3u, out.size());
    // 0x7E announces 126 + 1 = 127 raw pixels. The next packet byte therefore follows after 1 +
    // 127 * 3 bytes, and its 0x02 stands for the last 3 pixels.
    EXPECT_EQ(0x7E, out[0]);
    EXPECT_EQ(0x02, out[1 + 127 * 3]);
    // A raw packet stops before a pixel that starts a run.
    const Bytes mixed = {1, 2, 3, 3, 3};
    out.assign(tgaRleRowBound(5, 1), 0);
    out.resize(tgaEncodeRleRow(mixed.data(), 5, 1, out.data()));
    // 0x01 carries the two raw pixels 1 and 2, and 0x82 repeats the 3 three times. Had the raw
    // packet taken in the first 3, only a run of two would be left.
    EXPECT_EQ((Bytes{0x01, 1, 2, 0x82, 3}), out);

    BitmapRecord bm{};
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixGrey, 4, 3, 1));
    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(formatIndexByName("tga"));
    bm.comment = strdup("abc");
    const std::string file = path("id.tga");
    ASSERT_EQ(kImageOk, imageSave(file.c_str(), &bm, &p));
    Bytes b = fmtest::readFile(file);
    // The id is the comment with its closing zero, so "abc" takes 4 bytes, and they sit directly
    // behind the header.
    EXPECT_EQ(4, b[0]);
    EXPECT_EQ((Bytes{'a', 'b', 'c', 0}), Bytes(b.begin() + 18, b.begin() + 22));
    fmtest::Loaded withId;
    fmtest::load(&withId, file, 0, kLoadComments);
    ASSERT_EQ(kImageOk, withId.result);
    ASSERT_NE(nullptr, withId.bm.comment);
    EXPECT_STREQ("abc", withId.bm.comment);
    // The comment was made with strdup, so it is released with free before the pointer is
    // replaced.
    std::free(bm.comment);
    bm.comment = strdup(std::string(300, 'x').c_str());
    ASSERT_EQ(kImageOk, imageSave(file.c_str(), &bm, &p));
    b = fmtest::readFile(file);
    // The id length is a single byte, so 300 characters can't be stored. The save still succeeds
    // but leaves the id out, and the file is just 18 header bytes and 3 bytes of pixels.
    EXPECT_EQ(0, b[0]);
    EXPECT_EQ(18u + 3u, b.size());
    bitmapFree(&bm);
}

TEST_F(TgaFiles, CraftedHeadersAndPackets) {
    struct Case {
        const char* name;
        TgaFields fields;
        ImageResult result;
        // The key packs both coordinates, so 103 means x 3, y 1. It works for x below 100 only.
        std::vector<std::pair<int, Bytes>> pixels;  // (x + 100 * y, RGB) to check
        Bytes alpha = {};                           // every pixel's, where given
    };
    TgaFields topDown;  // 2 x 2, 24 bits: blue, green / red, white
    topDown.data = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    TgaFields bottomUp = topDown;
    // The same data now starts with the bottom row, so red and white are expected on top.
    bottomUp.descriptor = 0;
    TgaFields bottomRight = topDown, topRight = topDown;  // pixels stored from the right
    // Bit 0x10 means pixels run from right to left. Alone it leaves the rows bottom-up; together
    // with 0x20, as 0x30, only the columns are mirrored.
    bottomRight.descriptor = 0x10;
    topRight.descriptor = 0x30;
    TgaFields wide = topDown;
    // One more than the largest accepted width. The end of this test shows that 32000 passes.
    wide.width = 32001;
    TgaFields map16;  // 1 x 1, colour map of 16-bit entries
    map16.type = 1;
    map16.mapType = 1;
    map16.mapLength = 1;
    map16.mapBits = 16;
    // Low byte first this is 0x7C00: the five red bits set, green and blue zero.
    map16.map = {0x00, 0x7C};
    map16.width = map16.height = 1;
    map16.depth = 8;
    map16.data = {0};
    TgaFields map15 = map16;
    // An entry of 15 bits takes two bytes like one of 16, so the map data stays the same.
    map15.mapBits = 15;
    TgaFields mapFirst = map16;  // first entry 2, four entries: indices 2 to 5
    mapFirst.mapFirst = 2;
    mapFirst.mapLength = 4;
    mapFirst.mapBits = 24;
    mapFirst.map = {1, 2, 3, 0, 0, 0, 0, 0, 0, 7, 8, 9};
    mapFirst.width = 3;
    // An index counts from the first entry. Index 5 is the fourth entry, 7 8 9 in blue-first
    // order, so RGB 9 8 7; index 2 is the first entry and gives 3 2 1. Index 1 lies below the map
    // and comes out black.
    mapFirst.data = {5, 2, 1};
    TgaFields mapPastIndices = mapFirst;  // entries 250 to 259: no 8-bit index reaches the last ones
    mapPastIndices.mapFirst = 250;
    mapPastIndices.mapLength = 10;
    mapPastIndices.map.assign(30, 0);
    // No map type, yet type 1 reads a map: its length is held to 256 entries too.
    TgaFields hugeUntypedMap = map16;
    hugeUntypedMap.mapType = 0;
    hugeUntypedMap.mapLength = 65535;
    hugeUntypedMap.mapBits = 24;
    // All 196605 bytes the header promises are there, so the refusal comes from the entry count
    // and not from a short file.
    hugeUntypedMap.map.assign(3 * 65535, 0x44);
    TgaFields noMap = map16;  // type 2, depth 8 without a map: black
    noMap.type = 2;
    noMap.mapType = 0;
    noMap.mapLength = 0;
    noMap.mapBits = 0;
    noMap.map.clear();
    noMap.data = {77};
    TgaFields grey = noMap;
    // Only the type differs from noMap: as type 3 the byte 77 is a grey level, where type 2 with
    // the same byte gives black.
    grey.type = 3;
    TgaFields words = topDown;  // 5-5-5 words
    words.depth = 16;
    // The words are 0x7C00, 0x03E0, 0x001F and 0x7FFF: red, green, blue and white.
    words.data = {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F};
    // Type 10, 16 x 2, 8-bit grey: a 20-pixel run spans into the next row.
    TgaFields spans;
    spans.type = 11;
    spans.depth = 8;
    spans.width = 16;
    // Run lengths are 19 + 1 = 20 and 11 + 1 = 12, together the 32 pixels of 16 x 2. The first run
    // fills row 0 and pixels 0 to 3 of row 1, so 90 starts at x 4.
    spans.data = {0x80 | 19, 50, 0x80 | 11, 90};
    TgaFields longRun = spans;  // the last packet runs past the image
    // 0xFF asks for 128 pixels where 32 are left. The load is still expected to succeed, with the
    // surplus ignored.
    longRun.data = {0xFF, 50};
    // Depth 1 run-length, as Pillow writes it: packets count a unit a pixel,
    // the row's packed bits in its first units.
    TgaFields bits1;
    bits1.type = 11;
    bits1.depth = 1;
    bits1.width = 16;
    // Row 0 is a run of 2 units 0xFF and one of 14 units 0x00, 16 in all, and its pixels are the
    // 16 bits of the first two units. Row 1 has raw units 0x00 and 0x0F before its filler, so x 0
    // to 11 are black and 12 to 15 white.
    bits1.data = {0x81, 0xFF, 0x8D, 0x00, 0x01, 0x00, 0x0F, 0x8D, 0x00};
    // 5-5-5 words with an attribute bit: the top bit is alpha, unless it is
    // clear throughout.
    TgaFields alpha555 = words;
    alpha555.descriptor = 0x21;
    // Red and blue carry the top bit (0xFC00 and 0x801F), green and white don't, which gives alpha
    // 255, 0, 255, 0 in reading order.
    alpha555.data = {0x00, 0xFC, 0xE0, 0x03, 0x1F, 0x80, 0xFF, 0x7F};
    TgaFields clear555 = words;
    // None of these words has its top bit set. Taken literally the whole picture would be
    // invisible, so it is expected fully opaque.
    clear555.descriptor = 0x21;
    TgaFields bigMap = map16;
    bigMap.mapLength = 257;
    const Case cases[] = {
        {"top-down", topDown, kImageOk, {{0, {0, 0, 255}}, {1, {0, 255, 0}}, {100, {255, 0, 0}}}},
        {"bottom-up", bottomUp, kImageOk, {{0, {255, 0, 0}}, {100, {0, 0, 255}}}},
        {"bottom-up, right to left", bottomRight, kImageOk,
         {{0, {255, 255, 255}}, {1, {255, 0, 0}}, {100, {0, 255, 0}}, {101, {0, 0, 255}}}},
        {"top-down, right to left", topRight, kImageOk,
         {{0, {0, 255, 0}}, {1, {0, 0, 255}}, {100, {255, 255, 255}}, {101, {255, 0, 0}}}},
        {"width 32001", wide, kImageTryNext, {}},  // refused in words under its name
        {"16-bit map entry", map16, kImageOk, {{0, {255, 0, 0}}}},
        {"15-bit map entry", map15, kImageOk, {{0, {255, 0, 0}}}},
        {"first entry applied", mapFirst, kImageOk, {{0, {9, 8, 7}}, {1, {3, 2, 1}}, {2, {0, 0, 0}}}},
        {"map past 8-bit indices", mapPastIndices, kImageTryNext, {}},
        {"map of 65535 entries without a map type", hugeUntypedMap, kImageTryNext, {}},
        {"depth 8 without a map", noMap, kImageOk, {{0, {0, 0, 0}}}},
        {"grey", grey, kImageOk, {{0, {77, 77, 77}}}},
        {"5-5-5 words", words, kImageOk, {{0, {255, 0, 0}}, {1, {0, 255, 0}}, {100, {0, 0, 255}}}},
        {"run across rows", spans, kImageOk, {{15, {50, 50, 50}}, {103, {50, 50, 50}}, {104, {90, 90, 90}}}},
        {"run past the image", longRun, kImageOk, {{115, {50, 50, 50}}}},
        {"map of 257 entries", bigMap, kImageTryNext, {}},
        {"1-bit run-length", bits1, kImageOk, {{15, {255, 255, 255}}, {111, {0, 0, 0}}, {112, {255, 255, 255}}}},
        {"5-5-5 with alpha bit",
         alpha555,
         kImageOk,
         {{0, {255, 0, 0}}, {1, {0, 255, 0}}, {100, {0, 0, 255}}},
         {255, 0, 255, 0}},
        {"5-5-5 with alpha bit clear", clear555, kImageOk, {{0, {255, 0, 0}}}, {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        fmtest::Loaded l;
        // The format index names TGA outright, and the headers refused in this table then come
        // back as kImageTryNext.
        fmtest::load(&l, file("crafted.tga", buildTga(c.fields)), 0, 0, formatIndexByName("tga"));
        ASSERT_EQ(c.result, l.result) << c.name;
        if (c.result != kImageOk) continue;
        const oracle::Image rgb = fmtest::rgbOf(l.bm);
        for (const auto& px : c.pixels) EXPECT_EQ(px.second, pixelAt(rgb, px.first % 100, px.first / 100)) << c.name;
        if (!c.alpha.empty()) {
            EXPECT_EQ(c.alpha, fmtest::alphaOf(l.bm)) << c.name;
        }
    }
    // Loaded without a format index, so the file has to be found to be a TGA first. Grey data must
    // stay grey instead of being widened to RGB.
    fmtest::Loaded grey8;
    fmtest::load(&grey8, file("grey.tga", buildTga(grey)));
    EXPECT_EQ(kPixGrey, grey8.bm.pixelType);
    EXPECT_STREQ("Truevision TARGA (Type 3)", grey8.info.formatText);

    // Width 32000 passes the header check.
    TgaFields edge = topDown;
    edge.width = 32000;
    const std::string edgeFile = file("edge.tga", buildTga(edge));
    // The header reader is called directly because the file holds data for 4 pixels only, and a
    // full load of 32000 x 2 would fail for want of data.
    StreamSource src;
    streamSourceInit(&src, edgeFile.c_str());
    FileStream* s = streamOpen(&src, kStreamReadBinary);
    ASSERT_NE(nullptr, s);
    TgaHeader th;
    EXPECT_EQ(kImageOk, tgaReadHeader(s, &th));
    EXPECT_EQ(32000, th.width);
    streamClose(s);
}

// image-rs's test picture with a colour map whose first entry is 39: every
// decoder there is (tgatoppm, ImageMagick, Pillow) indexes the map from 39.
TEST_F(TgaFiles, ColourMapFromItsFirstEntryIndex) {
    const std::string dir = std::string(BRIMSEL_SOURCE_DIR) + "/tests/data/tga/";
    fmtest::Loaded mine, reference;
    fmtest::load(&mine, dir + "cmap_offset.tga");
    fmtest::load(&reference, dir + "cmap_offset.tga.png");
    ASSERT_EQ(kImageOk, mine.result);
    ASSERT_EQ(kImageOk, reference.result);
    EXPECT_EQ(kPixPalette, mine.bm.pixelType);
    // The comparison is made on RGB values, so the two files may order their palettes differently.
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(reference.bm), fmtest::rgbOf(mine.bm)));
}

TEST_F(TgaFiles, ShortFilesKeepTheRowsReadSoFar) {
    TgaFields f;
    f.width = 4;
    f.height = 3;
    f.depth = 8;
    f.type = 3;
    f.data = {10, 10, 10, 10, 20, 20};  // one row and a half
    fmtest::Loaded refused;
    fmtest::load(&refused, file("short.tga", buildTga(f)));
    // Without kLoadKeepIncomplete a short file is simply an error. With the flag, below, the
    // result code is the same but the bitmap is handed over, so callers must look at the pixels as
    // well as the result.
    EXPECT_EQ(kImageReadError, refused.result);
    fmtest::Loaded raw;
    fmtest::load(&raw, file("short.tga", buildTga(f)), 0, kLoadKeepIncomplete);
    EXPECT_EQ(kImageReadError, raw.result);
    ASSERT_NE(nullptr, raw.bm.pixels);
    EXPECT_EQ(10, bitmapRow(&raw.bm, 0)[0]);
    f.type = 11;
    // 0x83 repeats 10 four times and fills row 0. 0x01 promises two raw pixels but only one byte
    // follows, so the error falls in row 1 and row 0 must survive whole.
    f.data = {0x83, 10, 0x01, 20};  // a row, then a raw packet without its pixels
    fmtest::Loaded rle;
    fmtest::load(&rle, file("short_rle.tga", buildTga(f)), 0, kLoadKeepIncomplete);
    EXPECT_EQ(kImageReadError, rle.result);
    ASSERT_NE(nullptr, rle.bm.pixels);
    EXPECT_EQ(10, bitmapRow(&rle.bm, 0)[3]);
}

// Nothing marks a TGA, so its name does: a .tga cut inside its header or
// colour map is truncated and one with a field out of range is refused in
// words; the same bytes under another name are no picture.
TEST_F(TgaFiles, CutOrBadHeadersUnderTheirName) {
    TgaFields f;
    f.type = 1;
    f.mapType = 1;
    f.mapLength = 16;
    f.mapBits = 24;
    f.map.assign(48, 0x33);
    f.depth = 8;
    f.data.assign(size_t(f.width) * f.height, 3);
    const Bytes whole = buildTga(f);
    // The first three lengths end inside the 18-byte header, 17 being one byte short of it. The
    // last keeps the header and 20 of the 48 map bytes.
    for (size_t n : {size_t(3), size_t(10), size_t(17), size_t(18 + 20)}) {
        const Bytes cut(whole.begin(), whole.begin() + long(n));
        fmtest::Loaded named, other;
        fmtest::load(&named, file("cut.tga", cut));
        EXPECT_EQ(kImageCorrupt, named.result) << n;
        EXPECT_STREQ("Truevision Targa : truncated", named.info.message) << n;
        fmtest::load(&other, file("cut.dat", cut));
        EXPECT_EQ(kImageNotRecognised, other.result) << n;
    }
    Bytes badType = whole;
    // Byte 2 is the image type, and 4 is none of the known types. Unlike a cut file, which is
    // kImageCorrupt, this one is kImageNotRecognised but still carries a message.
    badType[2] = 4;
    fmtest::Loaded l;
    fmtest::load(&l, file("bad.tga", badType));
    EXPECT_EQ(kImageNotRecognised, l.result);
    EXPECT_STREQ("Truevision Targa : Bad image type !", l.info.message);
}

TEST_F(TgaFiles, DamagedCopiesFailCleanly) {
    std::vector<Bytes> good;
    TgaFields rle;
    rle.type = 10;
    rle.width = 40;
    rle.height = 9;
    // 0x02 starts three raw pixels, which use up the group of ten bytes. 0x85 starts a run of six
    // that needs only 1 2 3, so the byte 4 is read as the next packet header and packets drift
    // across the groups.
    for (int i = 0; i < 30; ++i) rle.data.insert(rle.data.end(), {uint8_t(i % 2 ? 0x85 : 0x02), 1, 2, 3, 4, 5, 6, 7, 8, 9});
    good.push_back(buildTga(rle));
    TgaFields mapped;
    mapped.type = 9;
    mapped.mapType = 1;
    mapped.mapLength = 16;
    mapped.mapBits = 16;
    mapped.map.assign(32, 0x55);
    mapped.depth = 8;
    mapped.width = 33;
    mapped.height = 7;
    // The map has 16 entries, yet this stream also yields indices beyond it: the third group's
    // 0x87 is read as a raw pixel, index 135.
    for (int i = 0; i < 40; ++i) mapped.data.insert(mapped.data.end(), {uint8_t(i % 3 ? 0x87 : 0x01), uint8_t(i), uint8_t(i + 1)});
    good.push_back(buildTga(mapped));
    TgaFields raw;
    raw.depth = 32;
    raw.width = 9;
    raw.height = 5;
    raw.data.assign(9 * 5 * 4, 0x40);
    good.push_back(buildTga(raw));
    // Each base file gets its own fixed seed, 77 to 79, so the same damaged copies appear on every
    // run and a failure can be repeated.
    int n = 0;
    for (const Bytes& g : good)
        for (const Bytes& d : fmtest::damagedCopies(g, uint32_t(77 + n++), 80, 20)) {
            fmtest::Loaded l;
            fmtest::load(&l, file("damaged.tga", d));
            // Which error a damaged copy gives is left open; success counts too, since damage to
            // pixel bytes alone may go unnoticed. A result outside this list fails, and so does a
            // crash on the way here.
            const bool known = l.result == kImageOk || l.result == kImageReadError || l.result == kImageNotRecognised ||
                               l.result == kImageBadParameter || l.result == kImageCorrupt;
            EXPECT_TRUE(known) << l.result;
        }
}

// GIMP's grey pictures with alpha: type 3 and run-length type 11, 16 bits a
// pixel (grey, then alpha), against GIMP's own PNG export.
TEST_F(TgaFiles, GreyWithAlphaFromGimp) {
    for (const char* name : {"tga-grey-alpha.tga", "tga-grey-alpha-rle.tga"}) {
        // Adds the file name to failures, including those reported from inside the helper.
        SCOPED_TRACE(name);
        EXPECT_TRUE(fmtest::matchesGimpExport(name, "tga-grey-alpha-ref.png", 1));
        fmtest::Loaded l;
        fmtest::load(&l, std::string(BRIMSEL_SOURCE_DIR) + "/tests/data/gimp/" + name);
        ASSERT_EQ(kImageOk, l.result);
        // The bitmap comes back as RGBA, with the grey level and alpha widened to four channels.
        EXPECT_EQ(kPixRgba, l.bm.pixelType);
    }
}
