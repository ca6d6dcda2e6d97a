// BMP files: reading against bmptopnm and the PngSuite originals, writing
// checked by ImageMagick, crafted headers and a damaged-file corpus.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/core/writepipe.h"
#include "lib/formats/general/bmp.h"
#include "tests/lib/formats/document/fax/fax_fixtures.h"
#include "tests/lib/formats/format_oracle.h"

using fmtest::Bytes;

namespace {

void put16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

// A crafted BMP: header fields, masks, palette bytes and rows as given.
struct BmpFields {
    uint32_t headerSize = 40;
    int32_t width = 4, height = 2;
    uint16_t planes = 1, bits = 8;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    uint32_t pixelsPerMetre = 0;
    std::vector<uint32_t> masks;  // inside a long header, else right after the 40 bytes
    Bytes palette;
    Bytes rows;
    int64_t dataOffset = -1;      // -1: right after the palette
};

Bytes buildBmp(const BmpFields& s) {
    Bytes b = {'B', 'M'};
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);  // offset, patched below
    put32(b, s.headerSize);
    if (s.headerSize == 12) {
        put16(b, uint32_t(s.width));
        put16(b, uint32_t(s.height));
        put16(b, s.planes);
        put16(b, s.bits);
    } else if (s.headerSize == 16) {
        put32(b, uint32_t(s.width));
        put32(b, uint32_t(s.height));
        put16(b, s.planes);
        put16(b, s.bits);
    } else {
        put32(b, uint32_t(s.width));
        put32(b, uint32_t(s.height));
        put16(b, s.planes);
        put16(b, s.bits);
        put32(b, s.compression);
        put32(b, 0);
        put32(b, s.pixelsPerMetre);
        put32(b, s.pixelsPerMetre);
        put32(b, s.coloursUsed);
        put32(b, 0);
        for (uint32_t m : s.masks) put32(b, m);
        // OS/2 2.x headers may stop after any field.
        if (s.headerSize < 40) b.resize(14 + size_t(s.headerSize));
        while (b.size() < 14 + size_t(s.headerSize)) b.push_back(0);
    }
    b.insert(b.end(), s.palette.begin(), s.palette.end());
    const size_t offset = s.dataOffset >= 0 ? size_t(s.dataOffset) : b.size();
    while (b.size() < offset) b.push_back(0);
    b.resize(offset);
    b[10] = uint8_t(offset);
    b[11] = uint8_t(offset >> 8);
    b.insert(b.end(), s.rows.begin(), s.rows.end());
    return b;
}

// Palette entries (blue, green, red[, 0]) for entry i = (i, 2i, 3i).
Bytes entries(int n, int bytes) {
    Bytes p;
    for (int i = 0; i < n; ++i) {
        p.insert(p.end(), {uint8_t(3 * i), uint8_t(2 * i), uint8_t(i)});
        if (bytes == 4) p.push_back(0);
    }
    return p;
}

// OS/2 2.x runs of 24-bit pixels, 5 x 3, bottom row first. Shown top-down:
// black then four of (90, 80, 70); the stored pixels 1..9 then two black;
// three of (30, 20, 10) then two of (60, 50, 40).
BmpFields rle24Fields() {
    BmpFields f;
    f.headerSize = 64;
    f.width = 5;
    f.height = 3;
    f.bits = 24;
    f.compression = 4;
    f.rows = {3, 10, 20, 30, 2, 40, 50, 60, 0, 0,          // a run of 3, a run of 2, end of line
              0, 3, 3, 2, 1, 6, 5, 4, 9, 8, 7, 0,          // 3 pixels as stored, a pad byte
              0, 2, 1, 1,                                  // delta: next row, one pixel in
              4, 70, 80, 90, 0, 1};                        // a run of 4, end of bitmap
    return f;
}

// 64-bit pixels: blue, green, red, alpha as little-endian s2.13 values.
BmpFields deepFields(const std::vector<int16_t>& samples, int32_t width) {
    BmpFields f;
    f.width = width;
    f.height = 1;
    f.bits = 64;
    for (int16_t v : samples) put16(f.rows, uint16_t(v));
    return f;
}

// One bit a pixel coded as modified Huffman rows after an OS/2 2.x header;
// index 0 white, 1 black.
BmpFields huffmanFields(int32_t width, int32_t height, const Bytes& coded) {
    BmpFields f;
    f.headerSize = 64;
    f.width = width;
    f.height = height;
    f.bits = 1;
    f.compression = 3;
    f.palette = {255, 255, 255, 0, 0, 0, 0, 0};
    f.rows = coded;
    return f;
}

// Bits given as text ("0111 10"), packed most significant first; '|' pads
// to the next byte.
Bytes bitsOf(const std::string& text) {
    Bytes out;
    int n = 0;
    for (char c : text) {
        if (c == '|') {
            n = (n + 7) / 8 * 8;
            continue;
        }
        if (c != '0' && c != '1') continue;
        if (n % 8 == 0) out.push_back(0);
        if (c == '1') out.back() |= uint8_t(0x80 >> (n % 8));
        ++n;
    }
    return out;
}

class BmpFiles : public fmtest::FormatFileTest {};

}  // namespace

TEST_F(BmpFiles, OtherProgramsFilesDecodeLikeBmptopnm) {
    if (!fmtest::haveTools({"convert", "bmptopnm", "ppmtobmp"})) GTEST_SKIP() << "ImageMagick or netpbm missing";
    const std::string src = path("src.ppm");
    ASSERT_TRUE(oracle::run({"convert", "-seed", "4", "-size", "61x37", "plasma:", "-depth", "8", src}));
    struct Case {
        const char* name;
        std::vector<std::string> args;  // the tool and its arguments before the output
        bool netpbm;                    // writes to standard output
    };
    const Case cases[] = {
        {"bmp3 24", {"convert", src, "-type", "TrueColor", "BMP3:"}, false},
        {"bmp2 os2 24", {"convert", src, "-type", "TrueColor", "BMP2:"}, false},
        {"bmp 32 with alpha", {"convert", src, "-alpha", "set", "-channel", "A", "-evaluate", "set", "50%", "+channel", "BMP:"}, false},
        {"bmp3 8 bit", {"convert", src, "-colors", "200", "-type", "Palette", "-compress", "None", "BMP3:"}, false},
        {"bmp2 8 bit", {"convert", src, "-colors", "200", "-type", "Palette", "BMP2:"}, false},
        {"bmp3 4 bit", {"convert", src, "-colors", "12", "-type", "Palette", "-compress", "None", "BMP3:"}, false},
        {"bmp3 1 bit", {"convert", src, "-monochrome", "BMP3:"}, false},
        {"bmp3 grey", {"convert", src, "-colorspace", "Gray", "-type", "Grayscale", "BMP3:"}, false},
        {"rle8", {"convert", src, "-colors", "200", "-type", "Palette", "-compress", "RLE", "BMP3:"}, false},
        {"rle8 few colours", {"convert", src, "-colors", "5", "-type", "Palette", "-compress", "RLE", "BMP3:"}, false},
        {"rle8 flat areas", {"convert", "-size", "61x37", "xc:navy", "-fill", "orange", "-draw", "rectangle 5,5 40,30",
                             "-type", "Palette", "-compress", "RLE", "BMP3:"}, false},
        {"rgb565", {"convert", src, "-define", "bmp:subtype=RGB565", "BMP:"}, false},
        {"rgb555", {"convert", src, "-define", "bmp:subtype=RGB555", "BMP:"}, false},
        {"argb4444", {"convert", src, "-alpha", "on", "-define", "bmp:subtype=ARGB4444", "BMP:"}, false},
        {"ppmtobmp os2", {"ppmtobmp", "-os2", src}, true},
        {"ppmtobmp os2 8 bit", {"ppmtobmp", "-os2", "-bpp=8", path("q.ppm")}, true},
        {"ppmtobmp windows", {"ppmtobmp", "-windows", src}, true},
    };
    ASSERT_TRUE(oracle::run({"convert", src, "-colors", "100", path("q.ppm")}));
    int n = 0;
    for (const Case& c : cases) {
        const std::string out = path("form" + std::to_string(++n) + ".bmp");
        std::vector<std::string> args = c.args;
        if (c.netpbm) {
            ASSERT_TRUE(oracle::run(args, out)) << c.name;
        } else {
            args.back() += out;
            ASSERT_TRUE(oracle::run(args)) << c.name;
        }
        fmtest::Loaded ours;
        fmtest::load(&ours, out);
        ASSERT_EQ(kImageOk, ours.result) << c.name;
        // bmptopnm refuses some RLE rows ImageMagick writes (runs past the
        // row end); those are checked against the same image uncompressed.
        std::string reference = out;
        if (std::find(args.begin(), args.end(), "RLE") != args.end()) {
            reference = path("reference.bmp");
            std::vector<std::string> plain = c.args;
            plain[plain.size() - 2] = "None";
            plain.back() += reference;
            ASSERT_TRUE(oracle::run(plain)) << c.name;
        }
        oracle::Image theirs;
        ASSERT_TRUE(fmtest::toolRgb({"bmptopnm", reference}, &theirs)) << c.name;
        EXPECT_TRUE(fmtest::sameRgb(theirs, fmtest::rgbOf(ours.bm))) << c.name;
    }
}

TEST_F(BmpFiles, PngSuiteConversionsMatchTheirOriginals) {
    const std::string data = fmtest::testData();
    ASSERT_FALSE(data.empty()) << "tests/data is missing";
    if (!fmtest::haveTools({"pngtopam", "convert"})) GTEST_SKIP() << "netpbm or ImageMagick missing";
    const std::string dir = data + "/pngsuite/bmp";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(nullptr, d);
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (std::strstr(e->d_name, ".bmp")) names.push_back(e->d_name);
    closedir(d);
    ASSERT_GT(names.size(), 100u);
    const std::string pam = path("png.pam"), alphaFile = path("png.alpha");
    size_t compared = 0;
    for (const std::string& name : names) {
        const std::string stem = name.substr(0, name.size() - 4), png = data + "/pngsuite/png/" + stem + ".png";
        fmtest::Loaded ours;
        fmtest::load(&ours, dir + "/" + name);
        ASSERT_EQ(kImageOk, ours.result) << name;
        // Samples as stored from pngtopam; alpha from ImageMagick, which
        // also turns a colour key into transparency.
        int w = 0, h = 0;
        Bytes rgba;
        // pngtopam refuses a few files (channels of different sBIT depths).
        if (!oracle::run({"pngtopam", "-alphapam", png}, pam)) continue;
        ++compared;
        ASSERT_TRUE(fmtest::readPamRgba(pam, &w, &h, &rgba)) << name;
        ASSERT_EQ(ours.bm.width, w) << name;
        ASSERT_EQ(ours.bm.height, h) << name;
        ASSERT_TRUE(oracle::run({"convert", png, "-alpha", "extract", "-depth", "8", "gray:" + alphaFile})) << name;
        const Bytes alphaPng = fmtest::readFile(alphaFile);
        ASSERT_EQ(size_t(w) * h, alphaPng.size()) << name;

        const oracle::Image rgb = fmtest::rgbOf(ours.bm);
        const Bytes alpha = fmtest::alphaOf(ours.bm);
        int worst = 0;
        for (size_t i = 0; i < alpha.size(); ++i) {
            worst = std::max(worst, std::abs(int(alpha[i]) - int(alphaPng[i])));
            if (alphaPng[i] == 0) continue;  // colour under full transparency is free
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(rgb.data[3 * i + c]) - int(rgba[4 * i + c])));
        }
        // 16-bit samples were rounded to 8 bits by the conversion.
        EXPECT_LE(worst, stem.find("16") != std::string::npos ? 1 : 0) << name;
    }
    EXPECT_GT(compared, names.size() - 10);
}

namespace {

struct Saved {
    const char* name;
    uint16_t type;
    int colours;
    bool compress, os2, rgb565;
    int w, h;
    int fileBits;         // bit count the header must name
    uint32_t compression; // compression field
    uint32_t offset;      // pixel-data offset
};

void fillBitmap(BitmapRecord* bm, const Saved& c, uint32_t seed) {
    ASSERT_EQ(kImageOk, bitmapAllocate(bm, c.type, 4, c.w, c.h));
    std::mt19937 rng(seed);
    const int bpp = bm->bytesPerPixel;
    for (int y = 0; y < c.h; ++y) {
        uint8_t* row = bitmapRow(bm, y);
        for (int x = 0; x < c.w; ++x) {
            const int run = (x / 7 + y / 3) % 3;
            if (c.type == kPixBilevel) {
                bitRowPut(row, x, run == 0 ? int(rng() & 1) : (x / 5) & 1);
            } else if (c.type == kPixGrey || c.type == kPixPalette) {
                row[x] = uint8_t(run == 0 ? rng() % uint32_t(c.colours) : (x / 4 + y) % c.colours);
            } else {
                for (int k = 0; k < bpp; ++k) row[x * bpp + k] = uint8_t(run == 0 ? rng() : x * 3 + y * 5 + k * 40);
            }
        }
    }
    if (c.type == kPixPalette)
        for (int i = 0; i < 256; ++i) {
            bm->palette[kPalRed + i] = uint8_t(rng());
            bm->palette[kPalGreen + i] = uint8_t(i * 7);
            bm->palette[kPalBlue + i] = uint8_t(255 - i);
        }
    bm->colorsUsed = int16_t(c.colours);
    bm->xDpi = bm->yDpi = 96;
}

// Fills a bitmap for the form and saves it to out.
void saveForm(const Saved& c, uint32_t seed, const std::string& out, BitmapRecord* bm) {
    fillBitmap(bm, c, seed);
    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(formatIndexByName(c.rgb565 ? "bmp565" : "bmp"));
    p.compression = c.compress;
    p.bmpOs2Header = c.os2;
    ASSERT_EQ(kImageOk, imageSave(out.c_str(), bm, &p)) << c.name;
}

// What a 5-6-5 pixel reads back as on our side.
oracle::Image quantised565(const oracle::Image& im) {
    oracle::Image q = im;
    for (size_t i = 0; i < q.data.size(); ++i) q.data[i] = uint8_t(i % 3 == 1 ? q.data[i] & 0xFC : q.data[i] & 0xF8);
    return q;
}

}  // namespace

TEST_F(BmpFiles, WrittenFormsReadBackAndImageMagickReadsThem) {
    const bool magick = fmtest::haveTools({"convert"});
    const Saved cases[] = {
        {"palette 200", kPixPalette, 200, false, false, false, 67, 45, 8, 0, 1078},
        {"palette 200 rle8", kPixPalette, 200, true, false, false, 300, 41, 8, 1, 1078},
        {"palette 4", kPixPalette, 4, false, false, false, 33, 9, 4, 0, 118},
        {"palette 4 rle4", kPixPalette, 4, true, false, false, 301, 20, 4, 2, 118},
        {"palette 200 os2", kPixPalette, 200, false, true, false, 40, 12, 8, 0, 794},
        {"grey", kPixGrey, 256, false, false, false, 21, 17, 8, 0, 1078},
        {"bilevel", kPixBilevel, 2, false, false, false, 45, 11, 1, 0, 62},
        {"bilevel os2", kPixBilevel, 2, true, true, false, 45, 11, 1, 0, 32},
        {"rgb", kPixRgb, 0, false, false, false, 37, 19, 24, 0, 54},
        {"rgb os2", kPixRgb, 0, false, true, false, 37, 19, 24, 0, 26},
        {"rgba", kPixRgba, 0, false, false, false, 23, 8, 32, 0, 54},
        {"rgba os2 2.x", kPixRgba, 0, false, true, false, 23, 8, 32, 0, 78},
        {"rgb565", kPixRgb, 0, false, false, true, 31, 7, 16, 3, 70},
    };
    int n = 0;
    for (const Saved& c : cases) {
        BitmapRecord bm{};
        const std::string out = path("saved" + std::to_string(++n) + ".bmp");
        saveForm(c, uint32_t(n), out, &bm);
        if (HasFatalFailure()) return;

        const Bytes b = fmtest::readFile(out);
        ASSERT_GT(b.size(), 54u) << c.name;
        EXPECT_EQ(b.size(), size_t(b[2] | b[3] << 8 | b[4] << 16 | uint32_t(b[5]) << 24)) << c.name;
        EXPECT_EQ(c.offset, uint32_t(b[10] | b[11] << 8)) << c.name;
        // OS/2 1.x has no 32-bit pixels: those take the 64-byte OS/2 2.x header.
        const bool os2Short = c.os2 && c.fileBits != 32;
        EXPECT_EQ(os2Short ? 12u : c.os2 ? 64u : c.rgb565 ? 56u : 40u, uint32_t(b[14])) << c.name;
        EXPECT_EQ(c.fileBits, os2Short ? b[24] : b[28]) << c.name;
        if (!c.os2) {
            EXPECT_EQ(c.compression, uint32_t(b[30])) << c.name;
            EXPECT_EQ(3779u, uint32_t(b[38] | b[39] << 8)) << c.name;  // 96 dpi
        }
        if (c.compress && !c.os2) {
            EXPECT_EQ(0, b[b.size() - 2]);
            EXPECT_EQ(1, b[b.size() - 1]);
        }

        oracle::Image expected = fmtest::rgbOf(bm);
        if (c.rgb565) expected = quantised565(expected);
        fmtest::Loaded back;
        fmtest::load(&back, out);
        ASSERT_EQ(kImageOk, back.result) << c.name;
        if (!c.os2) {
            EXPECT_EQ(96, back.bm.xDpi) << c.name;
        }
        if (c.type == kPixRgba) {
            EXPECT_EQ(fmtest::alphaOf(bm), fmtest::alphaOf(back.bm)) << c.name;
        }
        if (!c.rgb565) {
            EXPECT_TRUE(fmtest::sameRgb(expected, fmtest::rgbOf(back.bm))) << c.name;
        }
        if (magick) {
            const std::string ppm = path("magick.ppm");
            ASSERT_TRUE(oracle::run({"convert", out, "-depth", "8", ppm})) << c.name;
            oracle::Image theirs;
            ASSERT_TRUE(oracle::readPnm(ppm, &theirs)) << c.name;
            if (theirs.channels == 1) {
                Bytes rgb;
                for (uint8_t v : theirs.data) rgb.insert(rgb.end(), {v, v, v});
                theirs.data = rgb;
                theirs.channels = 3;
            }
            if (c.rgb565) {
                // Readers differ in how they widen 5 and 6 bits; the top bits agree.
                theirs = quantised565(theirs);
                EXPECT_TRUE(fmtest::sameRgb(expected, quantised565(fmtest::rgbOf(back.bm)))) << c.name;
            }
            EXPECT_TRUE(fmtest::sameRgb(expected, theirs)) << c.name;
        }
        bitmapFree(&bm);
    }
}

TEST_F(BmpFiles, Rle8WriterBytesAndGreenIn565) {
    BitmapRecord bm{};
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixPalette, 4, 5, 1));
    std::memcpy(bm.pixels, "\x10\x20\x30\x40\x50", 5);
    bm.colorsUsed = 200;
    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(formatIndexByName("bmp"));
    p.compression = 1;
    const std::string out = path("rle8.bmp");
    ASSERT_EQ(kImageOk, imageSave(out.c_str(), &bm, &p));
    const Bytes b = fmtest::readFile(out);
    EXPECT_EQ((Bytes{0, 4, 0x10, 0x20, 0x30, 0x40, 1, 0x50, 0, 0, 0, 1}), Bytes(b.begin() + 1078, b.end()));
    bitmapFree(&bm);

    BitmapRecord green{};
    ASSERT_EQ(kImageOk, bitmapAllocate(&green, kPixRgb, 4, 1, 1));
    green.pixels[1] = 255;
    p.formatIndex = int16_t(formatIndexByName("bmp565"));
    ASSERT_EQ(kImageOk, imageSave(out.c_str(), &green, &p));
    const Bytes g = fmtest::readFile(out);
    ASSERT_EQ(74u, g.size());
    EXPECT_EQ((Bytes{0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0, 0, 0, 0, 0}), Bytes(g.begin() + 54, g.begin() + 70));
    EXPECT_EQ((Bytes{0xE0, 0x07, 0, 0}), Bytes(g.begin() + 70, g.end()));
    bitmapFree(&green);
}

TEST_F(BmpFiles, CraftedHeaders) {
    struct Case {
        const char* name;
        BmpFields fields;
        ImageResult result;
        Bytes firstPixel;     // RGB of pixel (0, 0) as shown, if any
        Bytes lastPixel;      // RGB of the last pixel
        const char* text;     // format text or message
    };
    // 4 x 2, 8 bits: bottom row (stored first) 1 2 3 4, top row 5 6 7 8.
    const Bytes rows8 = {1, 2, 3, 4, 5, 6, 7, 8};
    auto pal = [](int i) { return Bytes{uint8_t(i), uint8_t(2 * i), uint8_t(3 * i)}; };
    BmpFields bottomUp;
    bottomUp.palette = entries(16, 4);
    bottomUp.rows = rows8;
    BmpFields topDown = bottomUp;
    topDown.height = -2;
    BmpFields v5 = bottomUp;
    v5.headerSize = 124;
    BmpFields os2 = bottomUp;
    os2.headerSize = 12;
    os2.palette = entries(256, 3);
    BmpFields os2long = bottomUp;
    os2long.headerSize = 16;
    os2long.palette = entries(256, 4);
    BmpFields twoColours = bottomUp;
    twoColours.coloursUsed = 2;
    twoColours.palette = entries(2, 4);
    twoColours.rows = {0, 1, 0, 1, 0, 1, 1, 1};
    BmpFields pastThePalette = twoColours;
    pastThePalette.rows = {0, 1, 2, 3, 0, 1, 1, 1};
    BmpFields zeroWidth = bottomUp;
    zeroWidth.width = 0;
    BmpFields bits20 = bottomUp;
    bits20.bits = 20;
    BmpFields badCompression = bottomUp;
    badCompression.compression = 7;
    BmpFields badHeader = bottomUp;
    badHeader.headerSize = 14;
    BmpFields os2Short = bottomUp;
    os2Short.headerSize = 24;
    // 16 bits, 4-4-4 masks after a 40-byte header with room for them.
    BmpFields masks444;
    masks444.bits = 16;
    masks444.compression = 3;
    masks444.height = 1;
    masks444.width = 2;
    masks444.masks = {0xF00, 0xF0, 0xF};
    masks444.rows = {0x00, 0x0F, 0xFF, 0x0F};  // 0x0F00 red, 0x0FFF white
    BmpFields noRoom = masks444;
    noRoom.masks.clear();
    noRoom.rows = {0x00, 0xF8, 0xE0, 0x07};  // as 5-6-5: red, green
    BmpFields plain16 = noRoom;
    plain16.compression = 0;
    plain16.rows = {0x00, 0x7C, 0xE0, 0x03};  // as 5-5-5: red, green
    // 32 bits with masks in a 124-byte header, the alpha mask read too.
    BmpFields v5masks;
    v5masks.headerSize = 124;
    v5masks.bits = 32;
    v5masks.compression = 3;
    v5masks.width = 2;
    v5masks.height = 1;
    v5masks.masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000};
    v5masks.rows = {10, 20, 30, 0, 40, 50, 60, 0};
    BmpFields dpi = bottomUp;
    dpi.pixelsPerMetre = 3779;
    // Variants that are refused in words: Huffman codes on more than one
    // bit a pixel, JPEG- and PNG-coded data that hold no such stream, 64-bit
    // pixels with bit fields.
    BmpFields huffman = bottomUp;
    huffman.headerSize = 64;
    huffman.bits = 4;
    huffman.compression = 3;
    BmpFields jpegCoded = bottomUp;
    jpegCoded.bits = 0;
    jpegCoded.compression = 4;
    jpegCoded.palette.clear();
    BmpFields pngCoded = jpegCoded;
    pngCoded.compression = 5;
    BmpFields bits64 = jpegCoded;
    bits64.bits = 64;
    bits64.compression = 3;
    bits64.rows = Bytes(64, 1);

    const Case cases[] = {
        {"Huffman 1D on 4 bits", huffman, kImageTryNext, {}, {}, "OS/2 Bitmap : Huffman 1D compression is not read !"},
        {"JPEG data", jpegCoded, kImageCorrupt, {}, {}, "Windows Bitmap (JPEG) : the pixel data are not a JPEG stream !"},
        {"PNG data", pngCoded, kImageCorrupt, {}, {}, "Windows Bitmap (PNG) : the pixel data are not a PNG stream !"},
        {"64-bit bit fields", bits64, kImageTryNext, {}, {}, "Windows Bitmap : 64-bit pixels are not read !"},
        {"OS/2 2.x header of 24 bytes", os2Short, kImageOk, pal(5), pal(4), "OS/2 Bitmap"},
        {"bottom-up", bottomUp, kImageOk, pal(5), pal(4), "Windows Bitmap"},
        {"top-down", topDown, kImageOk, pal(1), pal(8), "Windows Bitmap"},
        {"v5 palette after 124 bytes", v5, kImageOk, pal(5), pal(4), "Windows Bitmap"},
        {"os2 three-byte entries", os2, kImageOk, pal(5), pal(4), "OS/2 Bitmap"},
        {"os2 2.x four-byte entries", os2long, kImageOk, pal(5), pal(4), "OS/2 Bitmap"},
        {"two colours used", twoColours, kImageOk, pal(0), pal(1), "Windows Bitmap"},
        {"indices past the palette", pastThePalette, kImageCorrupt, {}, {}, "Windows Bitmap : pixels name colours not in the palette !"},
        {"zero width", zeroWidth, kImageTryNext, {}, {}, "Windows Bitmap : Bad picture's size !"},
        {"bit count 20", bits20, kImageTryNext, {}, {}, "Windows Bitmap : Bad bit count !"},
        {"compression 7", badCompression, kImageTryNext, {}, {}, "Windows Bitmap : Bad compression !"},
        {"header size 14", badHeader, kImageTryNext, {}, {}, "Windows Bitmap : Bad header size !"},
        {"masks after the header", masks444, kImageOk, {255, 0, 0}, {255, 255, 255}, "Windows Bitmap"},
        {"no room for masks", noRoom, kImageOk, {255, 0, 0}, {0, 255, 0}, "Windows Bitmap"},
        {"16 bits without masks", plain16, kImageOk, {255, 0, 0}, {0, 255, 0}, "Windows Bitmap"},
        {"masks in a v5 header", v5masks, kImageOk, {10, 20, 30}, {40, 50, 60}, "Windows Bitmap"},
    };
    for (const Case& c : cases) {
        fmtest::Loaded l;
        fmtest::load(&l, file("crafted.bmp", buildBmp(c.fields)), 0, 0, formatIndexByName("bmp"));
        ASSERT_EQ(c.result, l.result) << c.name;
        if (c.result != kImageOk) {
            EXPECT_STREQ(c.text, l.info.message) << c.name;
            continue;
        }
        EXPECT_STREQ(c.text, l.info.formatText) << c.name;
        const oracle::Image rgb = fmtest::rgbOf(l.bm);
        EXPECT_EQ(c.firstPixel, Bytes(rgb.data.begin(), rgb.data.begin() + 3)) << c.name;
        EXPECT_EQ(c.lastPixel, Bytes(rgb.data.end() - 3, rgb.data.end())) << c.name;
    }
    fmtest::Loaded l;
    fmtest::load(&l, file("dpi.bmp", buildBmp(dpi)));
    EXPECT_EQ(96, l.bm.xDpi);
}

TEST_F(BmpFiles, ZeroAlphaCountsAsOpaqueUnlessOnePixelHasAlpha) {
    BmpFields s;
    s.bits = 32;
    s.compression = 3;
    s.width = 2;
    s.height = 1;
    s.masks = {0xFF0000, 0xFF00, 0xFF};
    s.dataOffset = 66;
    s.rows = {1, 2, 3, 0, 4, 5, 6, 0};
    fmtest::Loaded opaque;
    fmtest::load(&opaque, file("a0.bmp", buildBmp(s)));
    ASSERT_EQ(kImageOk, opaque.result);
    EXPECT_EQ((Bytes{255, 255}), fmtest::alphaOf(opaque.bm));
    s.rows[7] = 9;
    fmtest::Loaded alpha;
    fmtest::load(&alpha, file("a9.bmp", buildBmp(s)));
    ASSERT_EQ(kImageOk, alpha.result);
    EXPECT_EQ((Bytes{0, 9}), fmtest::alphaOf(alpha.bm));
    EXPECT_EQ((Bytes{3, 2, 1, 6, 5, 4}), fmtest::rgbOf(alpha.bm).data);
}

TEST_F(BmpFiles, DxtBlocksInsideABitmap) {
    // 5 x 6 DXT1: 2 x 2 blocks; the file stops after three of them.
    BmpFields s;
    s.width = 5;
    s.height = 6;
    s.bits = 32;
    s.compression = 0x31545844;
    s.dataOffset = 74;
    Bytes b = buildBmp(s);
    const Bytes red = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
    const Bytes blue = {0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0};
    b.insert(b.end(), red.begin(), red.end());
    b.insert(b.end(), blue.begin(), blue.end());
    b.insert(b.end(), red.begin(), red.end());
    fmtest::Loaded l;
    fmtest::load(&l, file("dxt.bmp", b));
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_STREQ("Windows Bitmap (DXT)", l.info.formatText);
    ASSERT_EQ(5, l.bm.width);
    ASSERT_EQ(6, l.bm.height);
    // Rows are stored bottom-up: block row 0 is at the image's bottom.
    const oracle::Image rgb = fmtest::rgbOf(l.bm);
    auto px = [&](int x, int y) { return Bytes(rgb.data.begin() + 3 * (y * 5 + x), rgb.data.begin() + 3 * (y * 5 + x) + 3); };
    EXPECT_EQ((Bytes{255, 0, 0}), px(0, 5));
    EXPECT_EQ((Bytes{0, 0, 255}), px(4, 5));
    EXPECT_EQ((Bytes{255, 0, 0}), px(3, 0));
    EXPECT_EQ((Bytes{0, 0, 0}), px(4, 0));  // the missing block
}

// The blocks start where the file header's data offset says, wherever that
// is: ImageMagick's DXT1 texture wrapped in a bitmap decodes like the texture.
TEST_F(BmpFiles, DxtBlocksStartAtTheDataOffset) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick missing";
    const std::string dds = path("p.dds");
    ASSERT_TRUE(oracle::run({"convert", "-seed", "3", "-size", "8x8", "plasma:", "-define", "dds:compression=dxt1",
                             "-define", "dds:mipmaps=0", dds}));
    const Bytes texture = fmtest::readFile(dds);
    ASSERT_EQ(128u + 32u, texture.size());
    oracle::Image theirs;
    ASSERT_TRUE(fmtest::toolRgb({"convert", dds, "-flip", "-depth", "8", "ppm:-"}, &theirs));
    for (int64_t offset : {54, 74, 130}) {
        BmpFields s;
        s.width = 8;
        s.height = 8;
        s.bits = 32;
        s.compression = 0x31545844;
        s.dataOffset = offset;
        s.rows.assign(texture.begin() + 128, texture.end());
        fmtest::Loaded l;
        fmtest::load(&l, file("dxt" + std::to_string(offset) + ".bmp", buildBmp(s)));
        ASSERT_EQ(kImageOk, l.result) << offset;
        const oracle::Image ours = fmtest::rgbOf(l.bm);
        ASSERT_EQ(theirs.data.size(), ours.data.size());
        // The two decoders widen 5- and 6-bit colours differently.
        int worst = 0;
        for (size_t i = 0; i < ours.data.size(); ++i) worst = std::max(worst, std::abs(ours.data[i] - theirs.data[i]));
        EXPECT_LE(worst, 10) << "data at " << offset;
    }
}

// Compressions 4 and 5 hold a whole JPEG or PNG stream: it decodes as
// ImageMagick decodes the stream alone, and a size other than the header's
// is refused.
TEST_F(BmpFiles, JpegAndPngStreamsDecodeLikeImageMagick) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick missing";
    struct Case {
        const char* name;
        const char* made;  // ImageMagick's output prefix and options
        uint32_t compression;
        uint16_t bits;
        int tolerance;  // JPEG decoders may round their colour conversion apart
        const char* text;
    };
    const Case cases[] = {
        {"PNG RGB", "PNG24:", 5, 0, 0, "Windows Bitmap (PNG)"},
        {"PNG grey", "PNG8:", 5, 0, 0, "Windows Bitmap (PNG)"},
        {"JPEG", "JPG:", 4, 0, 2, "Windows Bitmap (JPEG)"},
        {"JPEG with 24 bits in the header", "JPG:", 4, 24, 2, "Windows Bitmap (JPEG)"},
    };
    for (const Case& c : cases) {
        const std::string inner = path("inner.img");
        const bool grey = std::strcmp(c.name, "PNG grey") == 0;
        std::vector<std::string> args = {"convert", "-seed", "5", "-size", "13x7", "plasma:"};
        if (grey) args.insert(args.end(), {"-colorspace", "gray"});
        args.push_back(c.made);
        ASSERT_TRUE(fmtest::makeWith(args, inner, false)) << c.name;
        oracle::Image theirs;
        ASSERT_TRUE(fmtest::toolRgb({"convert", inner, "-depth", "8", "ppm:-"}, &theirs)) << c.name;
        BmpFields s;
        s.width = 13;
        s.height = 7;
        s.bits = c.bits;
        s.compression = c.compression;
        s.rows = fmtest::readFile(inner);
        fmtest::Loaded l;
        fmtest::load(&l, file("coded.bmp", buildBmp(s)));
        ASSERT_EQ(kImageOk, l.result) << c.name << ": " << l.info.message;
        EXPECT_STREQ(c.text, l.info.formatText) << c.name;
        EXPECT_TRUE(fmtest::nearRgb(theirs, fmtest::rgbOf(l.bm), c.tolerance)) << c.name;

        s.height = -7;  // top-down is the same size
        fmtest::Loaded topDown;
        fmtest::load(&topDown, file("coded.bmp", buildBmp(s)));
        EXPECT_EQ(kImageOk, topDown.result) << c.name;
        s.width = 12;
        fmtest::Loaded other;
        fmtest::load(&other, file("coded.bmp", buildBmp(s)));
        EXPECT_EQ(kImageCorrupt, other.result) << c.name << ": no other reader takes the stream inside";
        EXPECT_EQ(std::string(c.text) + " : picture size differs from the header !",
                  other.info.message)
            << c.name;
    }
}

// RLE4 rows that stop early leave their remaining pixels at index 0, as
// ImageMagick reads them (never the row above's pixels).
TEST_F(BmpFiles, Rle4RowsThatStopEarlyReadLikeImageMagick) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick missing";
    struct Case {
        const char* name;
        Bytes rle;
    };
    const Case cases[] = {
        {"short second row", {8, 0x12, 0, 0, 2, 0x34, 0, 0, 6, 0x56, 0, 1}},
        {"rows of one run each", {8, 0x77, 0, 0, 3, 0x21, 0, 0, 1, 0x50, 0, 0, 0, 1}},
        {"absolute run then end of line", {8, 0x11, 0, 0, 0, 3, 0x23, 0x40, 0, 0, 8, 0x99, 0, 1}},
        {"delta within the row", {8, 0x33, 0, 0, 0, 2, 5, 0, 2, 0x44, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        BmpFields s;
        s.width = 8;
        s.height = 3;
        s.bits = 4;
        s.compression = 2;
        s.palette = entries(16, 4);
        s.rows = c.rle;
        s.rows.insert(s.rows.end(), {0, 0});  // ImageMagick reads past the end of the bitmap
        Bytes b = buildBmp(s);
        for (int i = 0; i < 4; ++i) {  // ImageMagick wants the file and data sizes
            b[2 + size_t(i)] = uint8_t(b.size() >> (8 * i));
            b[34 + size_t(i)] = uint8_t(s.rows.size() >> (8 * i));
        }
        const std::string f = file("rle4.bmp", b);
        fmtest::Loaded ours;
        fmtest::load(&ours, f);
        ASSERT_EQ(kImageOk, ours.result) << c.name;
        oracle::Image theirs;
        ASSERT_TRUE(fmtest::toolRgb({"convert", f, "-depth", "8", "ppm:-"}, &theirs)) << c.name;
        EXPECT_TRUE(fmtest::sameRgb(theirs, fmtest::rgbOf(ours.bm))) << c.name;
    }
}

// The damage of bmpsuite's "bad" files, each in a small file of its own:
// the rows read stay, and the load says what is wrong instead of "loaded".
TEST_F(BmpFiles, DamagedFilesSayWhatIsWrong) {
    const char* const pastThePicture = "Windows Bitmap : the run-length data run past the picture !";
    BmpFields rle8;
    rle8.width = 4;
    rle8.height = 2;
    rle8.compression = 1;
    rle8.palette = entries(16, 4);
    BmpFields rle4 = rle8;
    rle4.bits = 4;
    rle4.compression = 2;
    struct Case {
        const char* name;
        BmpFields fields;
        Bytes rows;  // replaces the fields' rows when not empty
        ImageResult result;
        const char* message;
    } cases[] = {
        {"RLE8 run past the row", rle8, {9, 3, 0, 0, 4, 3, 0, 1}, kImageCorrupt, pastThePicture},
        {"RLE8 absolute run past the row", rle8, {0, 6, 1, 2, 3, 4, 5, 6, 0, 0, 0, 1}, kImageCorrupt, pastThePicture},
        {"RLE8 delta below the last row", rle8, {4, 3, 0, 2, 0, 4, 0, 1}, kImageCorrupt, pastThePicture},
        {"RLE4 run past the row", rle4, {12, 0x12, 0, 0, 0, 1}, kImageCorrupt, pastThePicture},
        {"RLE4 delta past the row", rle4, {2, 0x12, 0, 2, 40, 0, 0, 1}, kImageCorrupt, pastThePicture},
        {"RLE8 top-down", rle8, {4, 3, 0, 0, 4, 5, 0, 1}, kImageCorrupt, "Windows Bitmap : run-length rows stored top-down !"},
        {"RLE8 data end before the rows", rle8, {4, 3, 0, 0, 2}, kImageReadError, "Windows Bitmap : truncated"},
        {"negative width", {}, {}, kImageNotRecognised, "Windows Bitmap : Bad picture's size !"},
    };
    cases[5].fields.height = -2;
    cases[7].fields.width = -4;
    cases[7].fields.palette = entries(16, 4);
    cases[7].fields.rows = Bytes(8, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpFields f = c.fields;
        if (!c.rows.empty()) f.rows = c.rows;
        const std::string p = file("damaged.bmp", buildBmp(f));
        fmtest::Loaded l;
        fmtest::load(&l, p);
        EXPECT_EQ(c.result, l.result);
        EXPECT_STREQ(c.message, l.info.message);
        if (c.result == kImageNotRecognised) continue;
        fmtest::Loaded kept;
        fmtest::load(&kept, p, 0, kLoadKeepIncomplete, formatIndexByName("bmp"));
        ASSERT_NE(nullptr, kept.bm.pixels) << "the rows read are kept";
        EXPECT_EQ(4, kept.bm.width);
        EXPECT_EQ(2, kept.bm.height);
    }
}

// A file cut inside its headers is a cut bitmap, not "not an image":
// every length from the mark to the end of the palette, under the name
// .bmp; under another name only where the bytes there look like a BMP.
TEST_F(BmpFiles, CutHeadersSayTruncated) {
    BmpFields f;
    f.palette = entries(16, 4);
    f.rows = Bytes(8, 1);
    const Bytes whole = buildBmp(f);
    for (size_t n = 2; n < 14 + 40 + 64; ++n) {
        fmtest::Loaded l;
        fmtest::load(&l, file("cut.bmp", Bytes(whole.begin(), whole.begin() + long(n))));
        EXPECT_NE(kImageNotRecognised, l.result) << n;
        EXPECT_STREQ("Windows Bitmap : truncated", l.info.message) << n;
    }
    for (size_t n : {size_t(14), size_t(30), size_t(53)}) {
        fmtest::Loaded l;
        fmtest::load(&l, file("cut.dat", Bytes(whole.begin(), whole.begin() + long(n))));
        EXPECT_STREQ("Windows Bitmap : truncated", l.info.message) << n;
    }
    // Two letters "BM" and text after them are no bitmap.
    const std::string text = "BM is not a picture, only text";
    fmtest::Loaded l;
    fmtest::load(&l, file("note.dat", Bytes(text.begin(), text.end())));
    EXPECT_EQ(kImageNotRecognised, l.result);
}

// A bitmap over the size limit is refused under its own name, whole (the
// entry's description leaves no room for the limit), not under that of the
// headerless DIB entry tried after it.
TEST_F(BmpFiles, OverTheSizeLimitNamesTheFormat) {
    BmpFields f;
    f.width = 700000;
    f.height = 3;
    f.bits = 24;
    f.rows = Bytes(64, 7);
    fmtest::Loaded l;
    fmtest::load(&l, file("huge.bmp", buildBmp(f)));
    EXPECT_EQ(kImageNotRecognised, l.result);
    EXPECT_STREQ("BMP : 700000 x 3, over the size limit of 599999 a side", l.info.message);
    EXPECT_EQ(kFailTooLarge, l.info.failure);
}

TEST_F(BmpFiles, DamagedFilesNeverCrash) {
    std::vector<Bytes> seeds;
    const Saved forms[] = {
        {"rle8", kPixPalette, 200, true, false, false, 40, 20, 8, 1, 0},
        {"rle4", kPixPalette, 9, true, false, false, 41, 13, 4, 2, 0},
        {"os2", kPixPalette, 200, false, true, false, 9, 7, 8, 0, 0},
        {"rgb", kPixRgb, 0, false, false, false, 13, 5, 24, 0, 0},
        {"565", kPixRgb, 0, false, false, true, 13, 5, 16, 3, 0},
        {"bilevel", kPixBilevel, 2, false, false, false, 17, 5, 1, 0, 0},
    };
    int n = 0;
    for (const Saved& c : forms) {
        BitmapRecord bm{};
        const std::string out = path("seed.bmp");
        saveForm(c, uint32_t(++n), out, &bm);
        if (HasFatalFailure()) return;
        seeds.push_back(fmtest::readFile(out));
        bitmapFree(&bm);
    }
    BmpFields dxt;
    dxt.width = dxt.height = 8;
    dxt.bits = 32;
    dxt.compression = 0x33545844;
    Bytes d = buildBmp(dxt);
    d.resize(74 + 64, 0x5A);
    seeds.push_back(d);

    seeds.push_back(buildBmp(rle24Fields()));
    seeds.push_back(buildBmp(deepFields({0, 4096, 8192, 8192, -5, 9000, 1475, 4096}, 2)));
    seeds.push_back(buildBmp(huffmanFields(8, 2, bitsOf("0111 10 1000 | 10011 |"))));

    // Odd combinations of planes, bit count and compression.
    for (uint16_t planes : {1, 2, 3, 4, 24})
        for (uint16_t bits : {1, 2, 3, 4, 8, 12, 15, 16, 24, 32})
            for (uint32_t compression : {0u, 1u, 2u, 3u}) {
                BmpFields odd;
                odd.planes = planes;
                odd.bits = bits;
                odd.compression = compression;
                odd.width = 7;
                odd.height = 3;
                odd.coloursUsed = 300;
                odd.masks = {0xF0F0, 0x0F0F, 0x8001};
                odd.rows = Bytes(160, 0x41);
                seeds.push_back(buildBmp(odd));
            }

    uint32_t seed = 100;
    for (const Bytes& good : seeds) {
        // Seeds of the odd grid run as they are and with a few changes.
        const bool small = good.size() < 300;
        std::vector<Bytes> inputs = fmtest::damagedCopies(good, seed++, small ? 3 : 120, small ? 2 : 30);
        inputs.push_back(good);
        for (const Bytes& bad : inputs) {
            fmtest::Loaded l;
            fmtest::load(&l, file("damaged.bmp", bad), 0, 0, formatIndexByName("bmp"));
            if (l.result == kImageOk) {
                EXPECT_NE(nullptr, l.bm.pixels);
            }
        }
    }
}

// OS/2 2.x runs of 24-bit pixels decode with their runs, stored pixels,
// pads, deltas and end codes; cut short they fail.
TEST_F(BmpFiles, Rle24RunsDecode) {
    const Bytes want = {0,  0,  0,  90, 80, 70, 90, 80, 70, 90, 80, 70, 90, 80, 70,
                        1,  2,  3,  4,  5,  6,  7,  8,  9,  0,  0,  0,  0,  0,  0,
                        30, 20, 10, 30, 20, 10, 30, 20, 10, 60, 50, 40, 60, 50, 40};
    const BmpFields f = rle24Fields();
    fmtest::Loaded l;
    fmtest::load(&l, file("rle24.bmp", buildBmp(f)), 0, 0, formatIndexByName("bmp"));
    ASSERT_EQ(kImageOk, l.result) << l.info.message;
    EXPECT_STREQ("Windows Bitmap", l.info.formatText);
    EXPECT_EQ(want, fmtest::rgbOf(l.bm).data);

    BmpFields cut = f;
    cut.rows.resize(f.rows.size() - 5);
    fmtest::Loaded shortRead;
    fmtest::load(&shortRead, file("rle24cut.bmp", buildBmp(cut)), 0, 0, formatIndexByName("bmp"));
    EXPECT_EQ(kImageReadError, shortRead.result);
}

// 64-bit pixels are linear light: 1.0 is white, 0.5 is sRGB 188, 0.18 is
// 118, values outside 0..1 are clipped; alpha is kept as it stands.
TEST_F(BmpFiles, SixtyFourBitPixelsShowAsSrgb) {
    //                      B      G      R     A
    const BmpFields f = deepFields({8192,  4096,  0,    8192,    // red 0, green 0.5, blue 1.0, opaque
                                    1475,  -300,  9000, 4096,    // 0.18, below 0, above 1, half alpha
                                    8,     0,     0,    0},      // 1/1024: the linear toe, transparent
                                   3);
    fmtest::Loaded l;
    fmtest::load(&l, file("deep.bmp", buildBmp(f)), 0, 0, formatIndexByName("bmp"));
    ASSERT_EQ(kImageOk, l.result) << l.info.message;
    EXPECT_EQ((Bytes{0, 188, 255, 255, 0, 118, 0, 0, 3}), fmtest::rgbOf(l.bm).data);
    EXPECT_EQ((Bytes{255, 128, 0}), fmtest::alphaOf(l.bm));

    BmpFields cut = f;
    cut.rows.resize(cut.rows.size() - 2);
    fmtest::Loaded shortRead;
    fmtest::load(&shortRead, file("deepcut.bmp", buildBmp(cut)), 0, 0, formatIndexByName("bmp"));
    EXPECT_EQ(kImageReadError, shortRead.result);
}

// Huffman 1D rows decode as the picture libtiff's coder was given (rows
// led by EOL codes, with and without fill), and as hand-coded rows that
// start on a byte each without EOL; data that do not decode fail.
TEST_F(BmpFiles, Os2HuffmanRowsDecode) {
    // Rows without EOL: white 2, black 3, white 3; then white 8.
    fmtest::Loaded plain;
    fmtest::load(&plain, file("mh.bmp", buildBmp(huffmanFields(8, 2, bitsOf("10011 | 0111 10 1000 |")))), 0, 0,
                 formatIndexByName("bmp"));
    ASSERT_EQ(kImageOk, plain.result) << plain.info.message;
    const oracle::Image rows = fmtest::rgbOf(plain.bm);
    for (int x = 0; x < 8; ++x) {
        const uint8_t top = (x >= 2 && x < 5) ? 0 : 255;
        EXPECT_EQ(top, rows.data[3 * size_t(x)]) << x;
        EXPECT_EQ(255, rows.data[3 * size_t(8 + x)]) << x;
    }

    fmtest::Loaded cutRow;
    fmtest::load(&cutRow, file("mhcut.bmp", buildBmp(huffmanFields(8, 2, bitsOf("10011 | 0111 10")))), 0, 0,
                 formatIndexByName("bmp"));
    EXPECT_EQ(kImageReadError, cutRow.result);

    // Eight zero bits and a one: no code, and too short for an EOL; more
    // data follow, so this is no cut row.
    fmtest::Loaded noise;
    fmtest::load(&noise, file("noise.bmp", buildBmp(huffmanFields(8, 2, bitsOf("10011 | 00000000 1 | 10011 | 10011 |")))), 0, 0,
                 formatIndexByName("bmp"));
    EXPECT_EQ(kImageCorrupt, noise.result);
    EXPECT_STREQ("OS/2 Bitmap : the Huffman 1D data do not decode !", noise.info.message);

    if (!faxtest::haveFaxTools()) GTEST_SKIP() << "netpbm or libtiff tools are missing";
    const faxtest::Picture p = faxtest::pattern(203, 37, 3);
    // The file stores the bottom row first.
    faxtest::Picture stored = p;
    for (int y = 0; y < p.height; ++y)
        std::copy_n(p.ink.begin() + long(y) * p.width, p.width,
                    stored.ink.begin() + long(p.height - 1 - y) * p.width);
    for (const char* coding : {"g3:1d", "g3:1d:fill"}) {
        Bytes coded;
        ASSERT_TRUE(faxtest::tiffCoded(stored, coding, &coded)) << coding;
        fmtest::Loaded l;
        fmtest::load(&l, file("huffman.bmp", buildBmp(huffmanFields(p.width, p.height, coded))), 0, 0,
                     formatIndexByName("bmp"));
        ASSERT_EQ(kImageOk, l.result) << coding << ": " << l.info.message;
        const oracle::Image rgb = fmtest::rgbOf(l.bm);
        ASSERT_EQ(p.width, rgb.width);
        ASSERT_EQ(p.height, rgb.height);
        int wrong = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                wrong += rgb.data[3 * (size_t(y) * p.width + x)] != (p.at(x, y) ? 0 : 255);
        EXPECT_EQ(0, wrong) << coding;

        // Cut inside the last rows: the file is incomplete, never whole.
        coded.resize(coded.size() - 3);
        fmtest::Loaded cut;
        fmtest::load(&cut, file("huffcut.bmp", buildBmp(huffmanFields(p.width, p.height, coded))), 0, 0,
                     formatIndexByName("bmp"));
        EXPECT_EQ(kImageReadError, cut.result) << coding;
    }
}
