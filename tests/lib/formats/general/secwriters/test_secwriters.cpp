// Writers of GIMP patterns and brushes, HRU, WBMP, VRML, PCL and CSV: their
// bytes, and their output read back by our readers and outside checkers.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "lib/core/writepipe.h"
#include "lib/formats/general/secwriters.h"
#include "tests/lib/formats/format_oracle.h"
#include "tests/lib/formats/write_failure.h"

using fmtest::Bytes;

namespace {

// The fixture owns one bitmap, bm, which make fills, save writes out and the tests compare with
// what comes back. A test must call make before save or written, and a second make replaces the
// picture, so expected pixels have to be read from bm before that.
class SecWriters : public fmtest::FormatFileTest {
protected:
    void TearDown() override {
        bitmapFree(&bm);
        fmtest::FormatFileTest::TearDown();
    }
    // ASSERT_TRUE returns from the function it stands in, so make has to return void. The old
    // pixels are freed first because several tests call make in a loop on the same record.
    void make(uint16_t type, int w, int h, int colours = 256, uint32_t seed = 5) {
        bitmapFree(&bm);
        ASSERT_TRUE(fmtest::patternBitmap(&bm, type, colours, w, h, seed));
    }
    // Starts from default parameters and sets only the format. The raw result is returned
    // unchecked, so that the refusal tests can compare it with an error code.
    ImageResult save(const char* shortName, const std::string& at) {
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName(shortName));
        return imageSave(at.c_str(), &bm, &p);
    }
    // Saves under the short name and returns the file's bytes.
    Bytes written(const char* shortName, const std::string& name) {
        const std::string at = path(name);
        // EXPECT_EQ rather than ASSERT_EQ, since a fatal assertion cannot be used in a function
        // that returns a value.
        EXPECT_EQ(kImageOk, save(shortName, at)) << shortName;
        return fmtest::readFile(at);
    }
    // Zeroed at the start, because the first make calls bitmapFree before any picture exists.
    BitmapRecord bm{};
};

// Reads four bytes without a bounds check, so callers first assert the file's size. The casts come
// before the shifts: a byte of 0x80 or more moved up by 24 bits would not fit a signed int.
uint32_t be32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}

// Channel bytes of a pixel as the writers store them: red, green, blue
// (and the fourth channel), grey, or 0/255 for bilevel.
Bytes storedPixel(const BitmapRecord& bm, int x, int y, int channels) {
    const uint8_t* row = bitmapRow(&bm, y);
    // Bilevel goes first because its pixels are packed bits, which the byte offset used for colour
    // below cannot address. For bilevel and grey the result is one byte, whatever channels says.
    if (bm.pixelType == kPixBilevel) return Bytes(1, bitRowGet(row, x) ? 255 : 0);
    if (bm.pixelType == kPixGrey) return Bytes(1, row[x]);
    const uint8_t* p = row + size_t(x) * bm.bytesPerPixel;
    Bytes out(p, p + 3);
    // Blue-first pictures are turned round, so that the expected bytes are red, green, blue for
    // every colour type.
    if (bm.pixelType == kPixBgr || bm.pixelType == kPixBgra) std::swap(out[0], out[2]);
    // A picture without alpha is stored opaque.
    if (channels == 4) out.push_back(bm.components == 4 ? p[pixelTypeAlphaByte(bm.pixelType)] : 255);
    return out;
}

}  // namespace

// Checks each file in three ways: its bytes against the bitmap, a load through the library's own
// reader, and, for brushes, Pillow. The header is made of big-endian 32-bit words with the
// four-letter mark at byte 20.
TEST_F(SecWriters, GimpPatternsAndBrushes) {
    struct Case {
        const char* shortName;
        uint16_t type;
        int bytesPerPixel;
    };
    // The last number is what the file stores, not what the bitmap holds. A pattern drops the
    // alpha of kPixRgba and keeps 3 bytes, a brush widens kPixRgb to 4 with an opaque alpha, and
    // bilevel becomes one byte of 0 or 255 per pixel.
    const Case cases[] = {{"gpat", kPixRgb, 3},  {"gpat", kPixRgba, 3}, {"gpat", kPixGrey, 1}, {"gpat", kPixBilevel, 1},
                          {"gbr", kPixRgb, 4},   {"gbr", kPixRgba, 4},  {"gbr", kPixGrey, 1}};
    const bool pillow = oracle::run({"/usr/bin/python3", "-c", "import PIL.GbrImagePlugin"});
    for (const Case& c : cases) {
        const std::string where = std::string(c.shortName) + " type " + std::to_string(c.type);
        make(c.type, 11, 6);
        const std::string at = path(where + "." + c.shortName);
        ASSERT_EQ(kImageOk, save(c.shortName, at)) << where;
        const Bytes f = fmtest::readFile(at);
        // The second letter tells "gbr" from "gpat".
        const bool brush = c.shortName[1] == 'b';
        const size_t head = brush ? 28 : 32;
        // Fatal, because the fixed offsets below rely on this size. An RGB brush has 28 + 11 * 6 *
        // 4 = 292 bytes, an RGB pattern 32 + 11 * 6 * 3 = 230.
        ASSERT_EQ(head + 11u * 6u * size_t(c.bytesPerPixel), f.size()) << where;
        EXPECT_EQ(head, be32(f, 0)) << where;
        EXPECT_EQ(brush ? 2u : 1u, be32(f, 4)) << where;
        EXPECT_EQ(11u, be32(f, 8));
        EXPECT_EQ(6u, be32(f, 12));
        EXPECT_EQ(uint32_t(c.bytesPerPixel), be32(f, 16)) << where;
        EXPECT_EQ(std::string(brush ? "GIMP" : "GPAT"), std::string(f.begin() + 20, f.begin() + 24));
        // Eight bytes are compared, so the zero that ends "Pattern" must be in the file too; with
        // it the header reaches 32 bytes.
        if (brush) EXPECT_EQ(0u, be32(f, 24));
        else EXPECT_EQ(0, std::memcmp("Pattern", f.data() + 24, 8));
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 11; ++x) {
                // This byte offset hides the path of the same name only inside the loop; the load
                // below uses the path again.
                const size_t at = head + (size_t(y) * 11 + size_t(x)) * size_t(c.bytesPerPixel);
                ASSERT_EQ(storedPixel(bm, x, y, c.bytesPerPixel),
                          Bytes(f.begin() + long(at), f.begin() + long(at + size_t(c.bytesPerPixel))))
                    << where << " at " << x << "," << y;
            }
        fmtest::Loaded l;
        fmtest::load(&l, at, 0, 0, formatIndexByName(c.shortName));
        ASSERT_EQ(kImageOk, l.result) << where;
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), fmtest::rgbOf(l.bm))) << where;
        // Pillow takes brushes of 1 and 4 bytes a pixel: every brush written.
        if (!pillow || !brush) continue;
        const std::string raw = path("pil.raw");
        ASSERT_TRUE(oracle::run({"/usr/bin/python3", "-c",
                                 "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nim.load()\n"
                                 "open(sys.argv[2], 'wb').write(im.tobytes())",
                                 at, raw}))
            << where;
        // Pillow's raw pixels must equal everything after the header, which also proves that the
        // header size is read the same way there.
        EXPECT_EQ(Bytes(f.begin() + long(head), f.end()), fmtest::readFile(raw)) << where;
    }
}

// A size is written in groups of seven bits, the highest group first, with the top bit set on
// every byte but the last. So 128 is 1 * 128 + 0 and becomes 0x81 0x00.
TEST_F(SecWriters, WbmpSizesAndRows) {
    const struct {
        uint32_t value;
        Bytes bytes;
    } sizes[] = {{1, {0x01}}, {127, {0x7F}}, {128, {0x81, 0x00}}, {16384, {0x81, 0x80, 0x00}},
                 {0xFFFFFFFFu, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}}};
    for (const auto& s : sizes) {
        // Five bytes are enough for any 32-bit value: four groups of seven bits hold 28, and the
        // fifth takes the remaining four, hence the leading 0x8F of the largest value.
        uint8_t out[5];
        const int n = wbmpMultiByteInt(s.value, out);
        EXPECT_EQ(s.bytes, Bytes(out, out + n)) << s.value;
    }
    // A width of 130 needs a two-byte size (0x81 0x02, as 1 * 128 + 2) and also leaves a partly
    // used byte in each row: 130 bits take 17 bytes. The file is then 5 + 17 * 9 = 158 bytes.
    make(kPixBilevel, 130, 9);
    const std::string at = path("t.wbmp");
    ASSERT_EQ(kImageOk, save("wbmp", at));
    const Bytes f = fmtest::readFile(at);
    ASSERT_EQ(5u + 17u * 9u, f.size());
    EXPECT_EQ((Bytes{0, 0, 0x81, 0x02, 0x09}), Bytes(f.begin(), f.begin() + 5));
    // Only the 16 full bytes of the row are compared. The 17th holds two pixels and padding bits,
    // which say nothing about the picture; the loads below cover those two pixels.
    EXPECT_EQ(0, std::memcmp(bitmapRow(&bm, 4), f.data() + 5 + 4 * 17, 16));

    fmtest::Loaded l;
    fmtest::load(&l, at, 0, 0, formatIndexByName("wbmp"));
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), fmtest::rgbOf(l.bm)));
    // The skip comes after the checks that need no tools, so those have already run.
    if (!fmtest::haveTools({"wbmptopbm", "convert"})) GTEST_SKIP() << "netpbm or ImageMagick missing";
    oracle::Image theirs;
    ASSERT_TRUE(fmtest::toolRgb({"wbmptopbm", at}, &theirs));
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), theirs));
    ASSERT_TRUE(fmtest::toolRgb({"/usr/bin/convert", "wbmp:" + at, "-depth", "8", "ppm:-"}, &theirs));
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), theirs));
}

// HRU data are GIF data behind another header: giftopnm decodes them wrapped in a GIF one.
TEST_F(SecWriters, HruHeaderPaletteAndData) {
    struct Case {
        uint16_t type;
        int colours;
        int bits;
    };
    // One-bit and four-bit palettes, grey and bilevel give three sizes of colour table and both
    // sides of the smallest code size checked below.
    for (const Case& c : {Case{kPixPalette, 2, 1}, Case{kPixPalette, 16, 4}, Case{kPixGrey, 256, 8},
                          Case{kPixBilevel, 2, 1}}) {
        const std::string where = "type " + std::to_string(c.type) + " colours " + std::to_string(c.colours);
        make(c.type, 37, 11, c.colours);
        const std::string at = path("t.hru");
        ASSERT_EQ(kImageOk, save("hru", at)) << where;
        const Bytes f = fmtest::readFile(at);
        // Three bytes for each of 2^bits colours: 4 bits give 3 << 4 = 48 bytes, and the coded
        // part then starts at 35 + 48 = 83.
        const size_t table = size_t(3) << c.bits;
        // Keeps the fixed offsets below, up to data + 10, inside the file.
        ASSERT_GT(f.size(), 35 + table + 12) << where;
        EXPECT_EQ("5KP51]*grr", std::string(f.begin(), f.begin() + 10));
        EXPECT_EQ((Bytes{0x80, 0x83, 0x85}), Bytes(f.begin() + 10, f.begin() + 13));
        EXPECT_EQ("cz}kCjUISdOQa0\r", std::string(f.begin() + 13, f.begin() + 28));
        // Width and height are 16-bit little-endian, and the low bits of the flag byte hold the
        // depth less one: 4 bits give 0xF3.
        EXPECT_EQ((Bytes{37, 0, 11, 0, uint8_t(0xF0 | (c.bits - 1)), 0, 0}), Bytes(f.begin() + 28, f.begin() + 35))
            << where;
        if (c.type == kPixPalette) {
            // The table starts at byte 35, so colour 1 is at 38. The bitmap keeps its palette as
            // separate red, green and blue parts, while the file interleaves them.
            EXPECT_EQ((Bytes{bm.palette[kPalRed + 1], bm.palette[kPalGreen + 1], bm.palette[kPalBlue + 1]}),
                      Bytes(f.begin() + 38, f.begin() + 41));
        }
        const size_t data = 35 + table;
        EXPECT_EQ((Bytes{0x85, 0, 0, 0, 0, 0x38, 0x04, 0x90, 0x06, 0x00}), Bytes(f.begin() + long(data), f.begin() + long(data + 10)));
        // GIF coding starts at a code size of 2 at least, so one-bit pictures store 2 here and not
        // 1.
        EXPECT_EQ(std::max(c.bits, 2), f[data + 10]) << where;
        EXPECT_EQ(';', f.back());

        fmtest::Loaded l;
        fmtest::load(&l, at, 0, 0, formatIndexByName("hru"));
        ASSERT_EQ(kImageOk, l.result) << where;
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), fmtest::rgbOf(l.bm))) << where;

        if (!fmtest::haveTools({"giftopnm"})) continue;
        // Rebuilds a GIF around the same data: 13 bytes of signature and screen description, then
        // the colour table copied as it is. The ten HRU bytes after the table are replaced by a
        // ten-byte image descriptor, and the copy resumes at the code size byte and runs to the
        // final ';'.
        Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 37, 0, 11, 0, uint8_t(0x80 | (c.bits - 1)), 0, 0};
        gif.insert(gif.end(), f.begin() + 35, f.begin() + long(data));
        gif.insert(gif.end(), {',', 0, 0, 0, 0, 37, 0, 11, 0, 0});
        gif.insert(gif.end(), f.begin() + long(data + 10), f.end());
        oracle::Image theirs;
        ASSERT_TRUE(fmtest::toolRgb({"giftopnm", file("wrapped.gif", gif)}, &theirs)) << where;
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), theirs)) << where;
    }
}

TEST_F(SecWriters, VrmlSceneText) {
    // 3 x 2 RGB: the bottom row first; no row reaches a fourth pixel, so no line feed.
    make(kPixRgb, 3, 2);
    const uint8_t px[2][3][3] = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{0xA0, 0xB0, 0xC0}, {0xD0, 0xE0, 0xF0}, {0, 0, 0xFF}}};
    // Copies just the 9 pixel bytes of each row, so any padding after them stays untouched.
    for (int y = 0; y < 2; ++y) std::memcpy(bitmapRow(&bm, y), px[y], 9);
    const Bytes scene = written("wrl", "rgb.wrl");
    EXPECT_EQ("#VRML V2.0 utf8\nGroup {\n  children [\n    Shape {\n      appearance Appearance {\n"
              "        material Material {\n          diffuseColor 1.0 1.0 1.0\n        }\n"
              "        texture PixelTexture {\n          image 3 2 3\n"
              "0xa0b0c0 0xd0e0f0 0x0000ff 0x010203 0x040506 0x070809 "
              "        }\n      }\n      geometry Box {}\n    }\n  ]\n}\n",
              std::string(scene.begin(), scene.end()));

    // Grey 5 wide: the fifth pixel runs into the next row's line.
    make(kPixGrey, 5, 2);
    // The two rows get distinct values, 0x00 to 0x04 on top and 0x10 to 0x14 below, so the text
    // shows both the row order and where the lines break.
    for (int x = 0; x < 5; ++x) bitmapRow(&bm, 0)[x] = uint8_t(x), bitmapRow(&bm, 1)[x] = uint8_t(0x10 + x);
    const Bytes grey = written("wrl", "grey.wrl");
    const std::string text(grey.begin(), grey.end());
    // The line feed follows the fourth pixel of each row and the count restarts with the next row.
    // That is why 0x14 shares a line with 0x00 to 0x03.
    EXPECT_NE(std::string::npos,
              text.find("image 5 2 1\n0x10 0x11 0x12 0x13 \n0x14 0x00 0x01 0x02 0x03 \n0x04         }\n"))
        << text;

    // A larger four-channel scene through view3dscene's parser: the numbers it
    // reads are the pixels, bottom row first.
    if (!fmtest::haveTools({"tovrmlx3d"})) GTEST_SKIP() << "view3dscene missing";
    make(kPixRgba, 23, 7);
    const std::string at = path("rgba.wrl");
    ASSERT_EQ(kImageOk, save("wrl", at));
    const std::string parsed = path("parsed.wrl");
    ASSERT_TRUE(oracle::run({"tovrmlx3d", at}, parsed));
    std::istringstream in(fmtest::readText(parsed));
    std::string word;
    // Skips to the pixel data. If the word never turns up the stream is at its end, and the
    // assertion on the three numbers fails.
    while (in >> word && word != "image") {}
    int w = 0, h = 0, n = 0;
    ASSERT_TRUE(in >> w >> h >> n);
    EXPECT_EQ(23, w);
    EXPECT_EQ(7, h);
    ASSERT_EQ(4, n);
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x) {
            ASSERT_TRUE(in >> word) << x << "," << y;
            const Bytes p = storedPixel(bm, x, y, 4);
            // One number holds all four channels, red highest and alpha lowest. The cast to
            // unsigned long keeps a red of 0x80 or more from overflowing an int.
            const unsigned long want = (unsigned long)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
            ASSERT_EQ(want, std::stoul(word, nullptr, 16)) << x << "," << y;
        }
}

namespace {

// The raster commands of a PCL job: key (prefix, group, upper-case letter),
// value and the data that follows a "W".
struct PclCommand {
    std::string key;
    long value;
    Bytes data;
};

// Splits a job into single commands, undoing the joined form in which a lower-case letter means
// that another value follows under the same prefix and group. ESC *r19s6T gives "*rS" with 19 and
// "*rT" with 6. Returns false when a sequence does not start with ESC or the job ends inside one;
// out then still holds the commands read before.
bool parsePcl(const Bytes& job, std::vector<PclCommand>* out) {
    size_t i = 0;
    while (i < job.size()) {
        if (job[i++] != 0x1B || i >= job.size()) return false;
        const char c = char(job[i++]);
        // Without one of these prefixes the command is a single letter with no value, such as the
        // reset ESC E.
        if (!std::strchr("&*()", c)) {
            out->push_back({std::string(1, c), 0, {}});
            continue;
        }
        if (i >= job.size()) return false;
        const char group = char(job[i++]);
        for (;;) {
            std::string number;
            while (i < job.size() && (std::isdigit(job[i]) || job[i] == '-')) number += char(job[i++]);
            if (i >= job.size()) return false;
            const char letter = char(job[i++]);
            // A value left out counts as 0.
            PclCommand cmd{std::string(1, c) + group + char(std::toupper(letter)), number.empty() ? 0 : std::stol(number), {}};
            if (std::toupper(letter) == 'W') {
                // A negative length turns into a huge size_t and is refused here as well, before
                // it can move the iterators.
                if (job.size() - i < size_t(cmd.value)) return false;
                cmd.data.assign(job.begin() + long(i), job.begin() + long(i) + cmd.value);
                // The data are stepped over by length, so an ESC byte among the pixels is not
                // taken for a new command.
                i += size_t(cmd.value);
            }
            out->push_back(cmd);
            // An upper-case letter closes the sequence, and the outer loop expects ESC next.
            if (std::isupper(letter)) break;
        }
    }
    return true;
}

}  // namespace

TEST_F(SecWriters, PclRasterJob) {
    for (uint16_t type : {kPixRgb, kPixBilevel}) {
        const bool colour = type == kPixRgb;
        make(type, 19, 6);
        // Set after make, which replaces the whole record; the value must come back in the "*tR"
        // command.
        bm.xDpi = 150;
        std::vector<PclCommand> job;
        ASSERT_TRUE(parsePcl(written("pcl", "t.pcl"), &job)) << type;
        ASSERT_GE(job.size(), 12u);
        EXPECT_EQ("E", job.front().key);
        EXPECT_EQ("E", job.back().key);
        // No valid job gives -1, so a command that is left out fails the comparisons after the
        // loop.
        long width = -1, height = -1, mode = -1, rows = 0;
        bool configured = false, ended = false;
        for (const PclCommand& c : job) {
            if (c.key == "*rS") width = c.value;
            if (c.key == "*rT") height = c.value;
            if (c.key == "*rA") mode = c.value;
            if (c.key == "*tR") {
                EXPECT_EQ(150, c.value);
            }
            if (c.key == "*vW") {
                configured = true;
                EXPECT_EQ((Bytes{0, 3, 0, 8, 8, 8}), c.data);
            }
            if (c.key == "*rC") ended = true;
            // Everything below is for row data only; the other commands have been noted by now.
            if (c.key != "*bW") continue;
            // One transfer per row, the top row first as printers place it.
            ASSERT_LT(rows, 6);
            const int y = int(rows++);
            // A colour row has 19 * 3 = 57 bytes, a bilevel row 19 bits rounded up to 3 bytes.
            ASSERT_EQ(size_t(colour ? 57 : 3), c.data.size());
            for (int x = 0; x < 19; ++x) {
                if (colour) {
                    EXPECT_EQ(storedPixel(bm, x, y, 3), Bytes(c.data.begin() + 3 * x, c.data.begin() + 3 * x + 3));
                } else {
                    // A set bit prints black; the library's set bit is white.
                    EXPECT_EQ(!bitRowGet(bitmapRow(&bm, y), x), bitRowGet(c.data.data(), x)) << x << "," << y;
                }
            }
        }
        EXPECT_EQ(19, width);
        EXPECT_EQ(6, height);
        EXPECT_EQ(colour ? 2 : 1, mode);
        EXPECT_EQ(colour, configured);
        EXPECT_EQ(6, rows);
        EXPECT_TRUE(ended);
    }
}

TEST_F(SecWriters, CsvThroughPythonsReader) {
    // Width 1 covers rows that have no separator at all, only the number and its line feed.
    for (int width : {9, 1}) {
        make(kPixGrey, width, 4);
        const std::string at = path("t.csv");
        ASSERT_EQ(kImageOk, save("csv", at));
        std::string expected;
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < width; ++x)
                expected += std::to_string(bitmapRow(&bm, y)[x]) + (x + 1 < width ? ", " : "\n");
        }
        EXPECT_EQ(expected, fmtest::readText(at));
        if (!oracle::toolExists("python3")) continue;
        const std::string seen = path("seen.txt");
        // Python's reader leaves the blank after each comma in the field; int() accepts it, so the
        // script prints bare numbers.
        ASSERT_TRUE(oracle::run({"/usr/bin/python3", "-c",
                                 "import csv, sys\nfor row in csv.reader(open(sys.argv[1], newline='')):\n"
                                 "    print(' '.join(str(int(v)) for v in row))",
                                 at},
                                seen));
        std::string spaced = expected;
        // Turns the expected text into the script's form. Each pass removes one comma, so the loop
        // ends.
        for (size_t p; (p = spaced.find(", ")) != std::string::npos;) spaced.replace(p, 2, " ");
        EXPECT_EQ(spaced, fmtest::readText(seen)) << width;
    }
}

TEST_F(SecWriters, RefusalsAndWriteFailures) {
    struct Refused {
        const char* shortName;
        uint16_t type;
    };
    // Each writer is paired with a pixel type it does not take, and has to say so by result code.
    for (const Refused& r : {Refused{"wbmp", kPixGrey}, Refused{"csv", kPixRgb}, Refused{"wrl", kPixBilevel},
                             Refused{"pcl", kPixGrey}, Refused{"hru", kPixRgb}, Refused{"gpat", kPixPalette}}) {
        make(r.type, 8, 3);
        EXPECT_EQ(kImageBadPixelType, save(r.shortName, path("refused"))) << r.shortName;
    }
    // The HRU header holds sizes in 16 bits, so 65535 is the largest width and 65536 is one too
    // many. The pixel type is one hruWrite takes, which leaves the width as the reason for the
    // refusal.
    make(kPixPalette, 65536, 1, 4);
    EXPECT_EQ(kImageBadParameter, save("hru", path("wide.hru")));

    struct Failing {
        const char* name;
        fmtest::WriterFunction writer;
        uint16_t type;
        // Kept per writer because the codes differ: wbmpWrite reports kImageReadError, the other
        // six kImageWriteError.
        int expected;
    };
    for (const Failing& f : {Failing{"gpat", gimpPatternWrite, kPixRgb, kImageWriteError},
                             Failing{"gbr", gimpBrushWrite, kPixGrey, kImageWriteError},
                             Failing{"hru", hruWrite, kPixPalette, kImageWriteError},
                             Failing{"wbmp", wbmpWrite, kPixBilevel, kImageReadError},
                             Failing{"wrl", vrmlWrite, kPixRgb, kImageWriteError},
                             Failing{"pcl", pclWrite, kPixRgb, kImageWriteError},
                             Failing{"csv", csvWrite, kPixGrey, kImageWriteError}}) {
        make(f.type, 40, 30, 16);
        // The writer function is called directly, without imageSave, on a device where every write
        // fails for lack of space. A negative result means there is no such device, which skips
        // the test instead of failing it.
        const int r = fmtest::resultOnFullDevice(f.writer, &bm);
        if (r < 0) GTEST_SKIP() << "no /dev/full";
        EXPECT_EQ(f.expected, r) << f.name;
    }
}
