// PCX and DCX files: other programs' files against pcxtoppm and ImageMagick,
// our files (single and multi-page) read back by them, crafted lines and
// page tables, and a damaged-file corpus.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lib/core/writepipe.h"
#include "lib/formats/general/pcx.h"
#include "tests/lib/formats/format_oracle.h"

using fmtest::Bytes;

namespace {

// Low byte first, as PCX and DCX store their numbers, the reverse of the IFF order.
void put16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

// The defaults describe a valid head for a run-length coded 4 x 2 picture with one plane of 8
// bits, so a test sets just the fields it is about. The data goes into the file as it stands: the
// test has to code it to match the encoding field.
struct PcxFields {
    uint8_t version = 5, encoding = 1, bits = 8, planes = 1;
    uint16_t width = 4, height = 2, bytesPerLine = 4;
    Bytes palette;  // header palette, up to 48 bytes
    Bytes data;     // lines and whatever follows
};

// Writes the 128-byte header and then the data. Nothing is checked for agreement, which lets the
// tests state sizes, planes and strides that do not fit the data.
Bytes buildPcx(const PcxFields& f) {
    Bytes b = {10, f.version, f.encoding, f.bits};
    put16(b, 0);
    put16(b, 0);
    // The header holds the last column and row, not the size, so a width of 4 is stored as 3. The
    // first column and row are the two zeros before.
    put16(b, f.width - 1u);
    put16(b, f.height - 1u);
    put16(b, 72);
    put16(b, 72);
    Bytes pal = f.palette;
    // A short or empty palette is filled up with black, and one above 48 bytes would be cut.
    // Either way the fields behind it keep their offsets, with the plane count at 65 and the line
    // length at 66.
    pal.resize(48, 0);
    b.insert(b.end(), pal.begin(), pal.end());
    b.push_back(0);
    b.push_back(f.planes);
    put16(b, f.bytesPerLine);
    put16(b, 1);
    // Zeros up to the fixed header length, so the data starts at 128.
    b.resize(128, 0);
    b.insert(b.end(), f.data.begin(), f.data.end());
    return b;
}

// Converts the whole bitmap for each pixel asked for, which is fine for the few small pictures
// here. The position is not checked against the size.
Bytes rgbAt(const BitmapRecord& bm, int x, int y) {
    const oracle::Image im = fmtest::rgbOf(bm);
    const size_t at = (size_t(y) * im.width + x) * 3;
    return Bytes(im.data.begin() + long(at), im.data.begin() + long(at) + 3);
}

class PcxFiles : public fmtest::FormatFileTest {};

}  // namespace

TEST_F(PcxFiles, OtherProgramsFilesDecodeLikePcxtoppm) {
    if (!fmtest::haveTools({"convert", "pcxtoppm", "ppmtopcx", "pnmquant"})) GTEST_SKIP() << "ImageMagick or netpbm missing";
    const std::string src = path("src.ppm"), few = path("few.ppm"), ten = path("ten.ppm"), four = path("four.ppm"),
                      grey = path("grey.pgm"), mono = path("mono.pbm"), few8 = path("few8.png");
    // netpbm quantises; ImageMagick's quantiser takes seconds on a busy machine.
    ASSERT_TRUE(oracle::run({"convert", "-seed", "4", "-size", "61x37", "plasma:", "-depth", "8", src}));
    // The colour counts decide what ppmtopcx can write. 120 colours need 8 bits, 10 fit 4 bits or
    // 4 planes, and 4 fit 2 bits or 2 planes.
    ASSERT_TRUE(oracle::run({"pnmquant", "120", src}, few));
    ASSERT_TRUE(oracle::run({"pnmquant", "10", src}, ten));
    ASSERT_TRUE(oracle::run({"pnmquant", "4", src}, four));
    const std::string eight = path("eight.ppm"), two = path("two.ppm");
    ASSERT_TRUE(oracle::run({"pnmquant", "8", src}, eight));
    ASSERT_TRUE(oracle::run({"pnmquant", "2", src}, two));
    ASSERT_TRUE(oracle::run({"ppmtopgm", src}, grey));
    // A plain threshold instead of dithering, giving a bitmap for the one-bit case.
    ASSERT_TRUE(oracle::run({"pgmtopbm", "-threshold", grey}, mono));
    // The PNG8 prefix forces an indexed picture, so that convert has a palette to carry into its
    // 8-bit PCX.
    ASSERT_TRUE(oracle::run({"convert", few, "PNG8:" + few8}));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // True for the rows that run ppmtopcx and false for those that run convert. It is handed
        // to makeWith with the arguments.
        bool netpbm;
        bool magickOracle;  // pcxtoppm takes neither 4-plane 8-bit nor raw files
    };
    const Case cases[] = {
        {"ppmtopcx 8 bit", {"ppmtopcx", few}, true, false},
        {"ppmtopcx 24 bit", {"ppmtopcx", "-24bit", src}, true, false},
        {"ppmtopcx 4 planes", {"ppmtopcx", ten}, true, false},
        {"ppmtopcx packed 4 bit", {"ppmtopcx", "-packed", ten}, true, false},
        {"ppmtopcx packed 2 bit", {"ppmtopcx", "-packed", four}, true, false},
        {"ppmtopcx mono", {"ppmtopcx", mono}, true, false},
        // One-bit planes, two or three of them, and two colours in one plane
        // with their colours in the header.
        {"ppmtopcx 2 planes of 1 bit", {"ppmtopcx", "-planes", "2", four}, true, false},
        {"ppmtopcx 3 planes of 1 bit", {"ppmtopcx", "-planes", "3", eight}, true, false},
        {"ppmtopcx two colours", {"ppmtopcx", two}, true, false},
        {"magick 24 bit", {"convert", src, "PCX:"}, false, false},
        {"magick 8 bit", {"convert", few8, "PCX:"}, false, false},
        {"magick raw", {"convert", src, "-compress", "None", "PCX:"}, false, true},
        {"magick 4 planes of 8 bits", {"convert", src, "-alpha", "set", "PCX:"}, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string out = path("form" + std::to_string(++n) + ".pcx");
        ASSERT_TRUE(fmtest::makeWith(c.args, out, c.netpbm)) << c.name;
        fmtest::Loaded ours;
        fmtest::load(&ours, out);
        ASSERT_EQ(kImageOk, ours.result) << c.name;
        EXPECT_STREQ("Zsoft Paintbrush", ours.info.formatText) << c.name;
        oracle::Image theirs;
        // The reference decoder depends on the row. The raw and the four-plane file go to
        // ImageMagick, so those two compare our reader with the program that wrote them; the rest
        // go to pcxtoppm.
        if (c.magickOracle)
            ASSERT_TRUE(fmtest::toolRgb({"convert", out, "-depth", "8", "ppm:-"}, &theirs)) << c.name;
        else
            ASSERT_TRUE(fmtest::toolRgb({"pcxtoppm", out}, &theirs)) << c.name;
        EXPECT_TRUE(fmtest::sameRgb(theirs, fmtest::rgbOf(ours.bm))) << c.name;
    }

    // Multi-page DCX: every page, and the page count.
    const std::string dcx = path("pages.dcx");
    // Three pictures on one command line become three pages in that order, and the pages array
    // below has to list them the same way.
    ASSERT_TRUE(oracle::run({"convert", src, few, ten, "DCX:" + dcx}));
    const std::string pages[] = {src, few, ten};
    for (int page = 0; page < 3; ++page) {
        fmtest::Loaded ours;
        fmtest::load(&ours, dcx, page);
        ASSERT_EQ(kImageOk, ours.result) << page;
        EXPECT_EQ(3, ours.info.imageCount);
        oracle::Image theirs;
        // Here the reference is the source picture itself, not another decoder's output. This
        // works because the pages keep their colours exactly.
        ASSERT_TRUE(oracle::readPnm(pages[page], &theirs));
        EXPECT_TRUE(fmtest::sameRgb(theirs, fmtest::rgbOf(ours.bm))) << page;
    }
}

namespace {

// The type, colour count and compression say what to save. The bits, planes and bytes per line are
// what the header should then hold, with the line length counted for one plane.
struct Saved {
    const char* name;
    uint16_t type;
    int colours;
    bool compress;
    uint8_t bits, planes;
    uint16_t bytesPerLine;
    bool trailing;  // a 256-colour palette after the lines
};


// Checks the header fields shared by every written form. It expects 150 dpi, so the caller has to
// set that on the bitmap before saving.
void expectHeader(const Bytes& b, const Saved& c, int w, int h, const char* what) {
    ASSERT_GE(b.size(), 128u) << what;
    // Run-length coded either way: other readers take no other form.
    EXPECT_EQ((Bytes{10, 5, 1, c.bits}), Bytes(b.begin(), b.begin() + 4)) << what;
    // Bytes 8 to 11 are the last column and row, one less than the size.
    EXPECT_EQ(w - 1, b[8] | b[9] << 8) << what;
    EXPECT_EQ(h - 1, b[10] | b[11] << 8) << what;
    EXPECT_EQ(150, b[12] | b[13] << 8) << what;
    EXPECT_EQ(c.planes, b[65]) << what;
    EXPECT_EQ(c.bytesPerLine, b[66] | b[67] << 8) << what;
    EXPECT_EQ(1, b[68]) << what;
}

}  // namespace

TEST_F(PcxFiles, WrittenFormsReadBackAndPcxtoppmReadsThem) {
    const bool tools = fmtest::haveTools({"pcxtoppm", "convert"});
    // 77 pixels need 10 bytes at one bit, already an even number, and 77 bytes at eight bits,
    // padded to 78. These are the line lengths in the table.
    const int w = 77, h = 19;
    // The BGRA row expects three planes, like plain RGB, so the alpha channel does not reach the
    // file.
    const Saved cases[] = {
        {"bilevel", kPixBilevel, 2, false, 1, 1, 10, false},
        {"bilevel rle", kPixBilevel, 2, true, 1, 1, 10, false},
        {"palette 16", kPixPalette, 16, false, 1, 4, 10, false},
        {"palette 16 rle", kPixPalette, 16, true, 1, 4, 10, false},
        // Lines of whole bytes are padded to an even length, as the format has them.
        {"palette 200", kPixPalette, 200, false, 8, 1, 78, true},
        {"palette 200 rle", kPixPalette, 200, true, 8, 1, 78, true},
        {"grey rle", kPixGrey, 256, true, 8, 1, 78, true},
        {"rgb", kPixRgb, 0, false, 8, 3, 78, false},
        {"bgra rle", kPixBgra, 0, true, 8, 3, 78, false},
    };
    int n = 0;
    for (const Saved& c : cases) {
        BitmapRecord bm{};
        ASSERT_TRUE(fmtest::patternBitmap(&bm, c.type, c.colours, w, h, uint32_t(++n)));
        bm.xDpi = bm.yDpi = 150;
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName("pcx"));
        p.compression = c.compress;
        const std::string out = path("saved" + std::to_string(n) + ".pcx");
        ASSERT_EQ(kImageOk, imageSave(out.c_str(), &bm, &p)) << c.name;
        const Bytes b = fmtest::readFile(out);
        expectHeader(b, c, w, h, c.name);
        if (c.trailing) {
            // The palette takes 1 marker byte and 768 colour bytes, so the marker is at the file
            // length minus 769. The size check comes first to keep that index from wrapping.
            ASSERT_GT(b.size(), 769u);
            EXPECT_EQ(12, b[b.size() - 769]) << c.name;
        }
        if (c.type == kPixPalette && c.colours <= 16) {
            // Up to 16 colours live in the header from byte 16 on. Entry 15 starts at 16 + 15 * 3
            // = 61, so the comparison also shows that the palette is written to its last entry.
            EXPECT_EQ((Bytes{bm.palette[kPalRed + 15], bm.palette[kPalGreen + 15], bm.palette[kPalBlue + 15]}),
                      Bytes(b.begin() + 16 + 45, b.begin() + 16 + 48)) << c.name;
        }

        const oracle::Image expected = fmtest::rgbOf(bm);
        fmtest::Loaded back;
        fmtest::load(&back, out);
        ASSERT_EQ(kImageOk, back.result) << c.name;
        // Compared as RGB, because the type read back need not be the saved one: a BGRA bitmap
        // went out as three planes.
        EXPECT_TRUE(fmtest::sameRgb(expected, fmtest::rgbOf(back.bm))) << c.name;
        EXPECT_EQ(150, back.bm.xDpi) << c.name;
        // Every form is run-length coded, which pcxtoppm requires; ImageMagick
        // reads 1-bit files inverted (against pcxtoppm on netpbm's own files too).
        if (tools) {
            oracle::Image theirs;
            ASSERT_TRUE(fmtest::toolRgb({"pcxtoppm", out}, &theirs)) << c.name;
            EXPECT_TRUE(fmtest::sameRgb(expected, theirs)) << c.name;
            if (c.type != kPixBilevel) {
                ASSERT_TRUE(fmtest::toolRgb({"convert", out, "-depth", "8", "ppm:-"}, &theirs)) << c.name;
                EXPECT_TRUE(fmtest::sameRgb(expected, theirs)) << c.name;
            }
        }
        bitmapFree(&bm);
    }
}

TEST_F(PcxFiles, MultiPageDcxWritesItsTableAndPages) {
    // Three different pixel types in one file. This test uses just the type, colour count and
    // compression of each row; it has no call to expectHeader.
    const Saved forms[] = {
        {"rgb", kPixRgb, 0, true, 8, 3, 33, false},
        {"palette 16", kPixPalette, 16, true, 1, 4, 4, false},
        {"grey", kPixGrey, 256, false, 8, 1, 33, true},
    };
    BitmapRecord bms[3] = {};
    for (int i = 0; i < 3; ++i) {
        // The heights are 7, 8 and 9, so a page read from the wrong place differs in size as well
        // as in content.
        ASSERT_TRUE(fmtest::patternBitmap(&bms[i], forms[i].type, forms[i].colours, 33, 7 + i, uint32_t(40 + i)));
    }
    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(formatIndexByName("dcx"));
    p.compression = 1;
    const std::string out = path("pages.dcx");
    MultiPageHandle* handle = nullptr;
    // The page count is given on opening, before any page is known. The offset table needs it,
    // since the table stands in front of the pages.
    ASSERT_EQ(kImageOk, multiPageOpen(&handle, out.c_str(), 3, &p));
    for (int i = 0; i < 3; ++i) {
        // The same parameters are passed again with each page, so compression can change from one
        // page to the next.
        p.compression = forms[i].compress;
        EXPECT_EQ(kImageOk, multiPageAdd(handle, &bms[i], &p)) << i;
    }
    // A fourth page in a file opened for three is refused. The bitmap itself is no reason, as it
    // was accepted as page 0. The loads below show that the refusal leaves the three pages
    // readable.
    EXPECT_EQ(kImageBadPixelType, multiPageAdd(handle, &bms[0], &p));
    // Close the file before reading it back, so that everything written is on disk.
    multiPageClose(handle);

    const Bytes b = fmtest::readFile(out);
    ASSERT_GT(b.size(), 20u);
    // The magic number is 987654321, or 0x3ADE68B1, low byte first. The first page starts at 20: 4
    // bytes of magic, three offsets of 4 bytes and a closing zero.
    EXPECT_EQ((Bytes{0xB1, 0x68, 0xDE, 0x3A, 20, 0, 0, 0}), Bytes(b.begin(), b.begin() + 8));
    // The zero behind the third offset ends the table. The offsets themselves are at 4, 8 and 12.
    EXPECT_EQ((Bytes{0, 0, 0, 0}), Bytes(b.begin() + 16, b.begin() + 20));
    const bool magick = fmtest::haveTools({"convert"});
    for (int i = 0; i < 3; ++i) {
        fmtest::Loaded back;
        fmtest::load(&back, out, i);
        ASSERT_EQ(kImageOk, back.result) << i;
        EXPECT_EQ(3, back.info.imageCount);
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bms[i]), fmtest::rgbOf(back.bm))) << i;
        if (magick) {
            oracle::Image theirs;
            // The number in brackets makes convert read that page alone, counted from 0 as ours
            // are.
            ASSERT_TRUE(fmtest::toolRgb({"convert", out + "[" + std::to_string(i) + "]", "-depth", "8", "ppm:-"}, &theirs));
            EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bms[i]), theirs)) << i;
        }
    }

    // One page through the table's own writer: magic, offset 12, 0, the header at 12.
    p.formatIndex = int16_t(formatIndexByName("dcx"));
    // Overwrites the multi-page file, which is no longer needed. With one offset the table is 4 +
    // 4 + 4 = 12 bytes long.
    ASSERT_EQ(kImageOk, imageSave(out.c_str(), &bms[0], &p));
    const Bytes one = fmtest::readFile(out);
    // More than 12 bytes of table plus the 128 of a PCX header, so the comparison reaches into a
    // page that has data.
    ASSERT_GT(one.size(), 140u);
    EXPECT_EQ((Bytes{0xB1, 0x68, 0xDE, 0x3A, 12, 0, 0, 0, 0, 0, 0, 0, 10, 5}), Bytes(one.begin(), one.begin() + 14));
    for (BitmapRecord& bm : bms) bitmapFree(&bm);
}

TEST_F(PcxFiles, RunLengthCoding) {
    // The output has room for two bytes per input byte, the worst case, in which every byte needs
    // a count of its own.
    Bytes line(70, 0x41), out(140);
    // The encoder returns the number of bytes it wrote, and the resize cuts the buffer to that. A
    // count byte is 0xC0 plus at most 63, so 70 equal bytes become a run of 63 (0xFF) and one of 7
    // (0xC7).
    out.resize(pcxEncodeRleRow(line.data(), 70, out.data()));
    EXPECT_EQ((Bytes{0xFF, 0x41, 0xC7, 0x41}), out);
    // A byte with both top bits set would be read as a count, so a single 0xC8 must be written as
    // a run of one. 0x41 can stand alone. In the mixed line the pair becomes a run, 0xC0 gets its
    // count and 2 is copied.
    const Bytes high = {0xC8}, low = {0x41}, mixed = {1, 1, 0xC0, 2};
    // The resize before has cut the buffer to 4 bytes, so it is given room again before the
    // encoder writes through the bare pointer. The same holds before each later call.
    out.assign(8, 0);
    out.resize(pcxEncodeRleRow(high.data(), 1, out.data()));
    EXPECT_EQ((Bytes{0xC1, 0xC8}), out);
    out.assign(8, 0);
    out.resize(pcxEncodeRleRow(low.data(), 1, out.data()));
    EXPECT_EQ((Bytes{0x41}), out);
    out.assign(8, 0);
    out.resize(pcxEncodeRleRow(mixed.data(), 4, out.data()));
    EXPECT_EQ((Bytes{0xC2, 1, 0xC1, 0xC0, 2}), out);
}

TEST_F(PcxFiles, CraftedLinesPalettesAndPageTables) {
    // One marker byte and 256 colours of three bytes, so component c of entry e is at 1 + 3 * e +
    // c. The few entries set below each have a distinct colour and the rest stay black.
    Bytes trailing(769, 0);
    trailing[0] = 12;
    trailing[1 + 3 * 7] = 200;      // entry 7: red 200
    trailing[1 + 3 * 9 + 1] = 90;   // entry 9: green 90
    trailing[1 + 3 * 99 + 1] = 99;  // entry 99: green 99
    trailing[1 + 3 * 1 + 1] = 1;    // entry 1: green 1
    // 8 bits, 4 x 2: a run of 5 at three bytes before the end of line 0.
    PcxFields carry;
    carry.data = {1, 0xC5, 7, 9, 9};
    carry.data.insert(carry.data.end(), trailing.begin(), trailing.end());
    PcxFields junk = carry;  // 40 other bytes before the marker: no palette
    // The five coded bytes of the picture come first, so the filler lands between them and the
    // marker. Without a palette the values are greys, and index 7 shows as (7, 7, 7).
    junk.data.insert(junk.data.begin() + 5, 40, 0x55);
    // 1 bit, 4 planes: header palette, or the default one for version 3.
    PcxFields planes;
    planes.bits = 1;
    planes.planes = 4;
    planes.width = 8;
    planes.height = 1;
    planes.bytesPerLine = 1;
    planes.encoding = 0;
    // One raw byte for each plane. The top bit is set in planes 0, 1 and 2, giving 1 + 2 + 4 = 7.
    planes.data = {0x80, 0x80, 0x80, 0};  // pixel 0 has index 7
    planes.palette.assign(48, 0);
    // Byte 21 is the red of entry 7, the entry that pixel 0 uses.
    planes.palette[21] = 11;
    PcxFields v3 = planes;
    // Same header palette, but version 3 must not use it: pixel 0 then shows the default entry 7,
    // (170, 170, 170), instead of (11, 0, 0).
    v3.version = 3;
    // 1 bit, 64 wide, 100 bytes per line: read as 64 bytes per line.
    PcxFields wide;
    wide.bits = 1;
    wide.width = 64;
    wide.height = 2;
    wide.bytesPerLine = 100;
    wide.encoding = 0;
    wide.data.assign(64, 0);
    wide.data.insert(wide.data.end(), 64, 0xFF);
    // 1 bit, 1 wide, padded to 2 bytes a line as writers do; the pad byte
    // 0x0C is no palette marker.
    PcxFields narrow = wide;
    narrow.width = 1;
    narrow.bytesPerLine = 2;
    // Two lines, each a pixel byte and a pad byte. The top bits of 0x00 and 0x80 make the first
    // pixel black and the second white. 0x0C is 12, the value of the palette marker.
    narrow.data = {0x00, 0x0C, 0x80, 0x0C};
    PcxFields badPlanes = carry;
    // Two planes of 8 bits, a combination the reader is expected to refuse.
    badPlanes.planes = 2;
    PcxFields shortLine = carry;
    // Two literal bytes where 4 x 2 pixels need eight, so the data ends inside the first line.
    shortLine.data = {1, 2};

    struct Case {
        const char* name;
        PcxFields fields;
        ImageResult result;
        // The position is packed into one number, so 102 is x = 2, y = 1. This needs pictures less
        // than 100 pixels wide; the widest here has 64.
        std::vector<std::pair<int, Bytes>> pixels;  // (x + 100 * y, RGB)
    };
    const Case cases[] = {
        {"run carried into the next line", carry, kImageOk, {{0, {0, 1, 0}}, {1, {200, 0, 0}}, {3, {200, 0, 0}}, {101, {200, 0, 0}}, {102, {0, 90, 0}}}},
        {"marker too far away", junk, kImageOk, {{1, {7, 7, 7}}, {0, {1, 1, 1}}}},
        {"header palette", planes, kImageOk, {{0, {11, 0, 0}}}},
        {"version 3 default palette", v3, kImageOk, {{0, {170, 170, 170}}, {1, {0, 0, 0}}}},
        {"bytes per line beyond the width", wide, kImageOk, {{63, {0, 0, 0}}, {100, {255, 255, 255}}}},
        {"one pixel wide, padded", narrow, kImageOk, {{0, {0, 0, 0}}, {100, {255, 255, 255}}}},
        {"two planes", badPlanes, kImageNotRecognised, {}},
        {"short line", shortLine, kImageReadError, {}},
    };
    for (const Case& c : cases) {
        fmtest::Loaded l;
        fmtest::load(&l, file("crafted.pcx", buildPcx(c.fields)), 0, 0, formatIndexByName("pcx"));
        ASSERT_EQ(c.result, l.result) << c.name;
        // A refused file has no picture to look at, and its pixel list is empty.
        if (c.result != kImageOk) continue;
        for (const auto& px : c.pixels) EXPECT_EQ(px.second, rgbAt(l.bm, px.first % 100, px.first / 100)) << c.name;
    }
    fmtest::Loaded bad;
    // Loaded a second time for the message: the result is kImageNotRecognised, but the reason is
    // still reported.
    fmtest::load(&bad, file("bad.pcx", buildPcx(badPlanes)), 0, 0, formatIndexByName("pcx"));
    EXPECT_STREQ("Pcx : Bad picture's size !", bad.info.message);
    fmtest::Loaded grey;
    // Loaded without naming the format this time. With the marker out of reach, the bitmap has to
    // be kPixGrey and not a palette type.
    fmtest::load(&grey, file("grey.pcx", buildPcx(junk)));
    EXPECT_EQ(kPixGrey, grey.bm.pixelType);

    // DCX pages at 12 and 5000: page 2 reads at 0 and fails, page 3 reads page 0.
    PcxFields first = carry, second = carry;
    // The first pixel becomes entry 99, whose green is 99, while the first page keeps entry 1 with
    // green 1. The green of pixel (0, 0) therefore tells which page was read.
    second.data[0] = 99;
    Bytes dcx;
    put32(dcx, 987654321);
    // Offset 16 is right behind the table: the magic, two offsets and the closing zero, four bytes
    // each.
    put32(dcx, 16);
    put32(dcx, 5000);
    put32(dcx, 0);
    const Bytes a = buildPcx(first), b = buildPcx(second);
    dcx.insert(dcx.end(), a.begin(), a.end());
    // Fills the gap after the first page, so that the second one begins exactly at the offset in
    // the table.
    dcx.resize(5000, 0);
    dcx.insert(dcx.end(), b.begin(), b.end());
    const std::string dcxFile = file("table.dcx", dcx);
    // Pairs of page number and expected green, with -1 for a page that must be refused. The page
    // count stays 2 even when page 3 is asked for.
    const std::pair<int, int> pages[] = {{0, 1}, {1, 99}, {2, -1}, {3, 1}};
    for (const auto& pg : pages) {
        fmtest::Loaded l;
        fmtest::load(&l, dcxFile, pg.first, 0, formatIndexByName("dcx"));
        if (pg.second < 0) {
            EXPECT_EQ(kImageNotRecognised, l.result) << pg.first;
            continue;
        }
        ASSERT_EQ(kImageOk, l.result) << pg.first;
        EXPECT_EQ(2, l.info.imageCount);
        EXPECT_EQ(pg.second, rgbAt(l.bm, 0, 0)[1]) << pg.first;
    }
    // An offset past the end of the file: the pages it points to were cut.
    Bytes outside = dcx;
    // Bytes 8 to 11 are the second offset, low byte first. 5000 becomes 0x0001FFFF = 131071, while
    // the file is less than 6000 bytes long.
    outside[8] = 0xFF;
    outside[9] = 0xFF;
    outside[10] = 0x01;
    fmtest::Loaded l;
    fmtest::load(&l, file("outside.dcx", outside), 1, 0, formatIndexByName("dcx"));
    EXPECT_EQ(kImageCorrupt, l.result);
    EXPECT_STREQ("DCX : truncated", l.info.message);
}

// Files that end early are truncated: inside the 128 header bytes when
// the first bytes agree with a PCX, and lines
// whose stride the header gives shorter than the picture (Pillow's
// 01r_00.pcx: 88 pixels, 12 bytes a line) that run out of data.
TEST_F(PcxFiles, CutFilesSayTruncated) {
    PcxFields f;
    // Each value is below 0xC0 and so stands for itself in the run-length coding. Eight bytes fill
    // the default 4 x 2 picture, so the uncut file would be complete.
    f.data = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes whole = buildPcx(f);
    // Every length is short of the 128 header bytes, from the first byte alone to one byte
    // missing.
    for (size_t n : {size_t(1), size_t(4), size_t(50), size_t(100), size_t(127)}) {
        fmtest::Loaded named;
        fmtest::load(&named, file("cut.pcx", Bytes(whole.begin(), whole.begin() + long(n))));
        EXPECT_EQ(kImageCorrupt, named.result) << n;
        EXPECT_STREQ("Zsoft Publisher's Paintbrush : truncated", named.info.message) << n;
    }
    // A line break and text under the name is no picture.
    const Bytes newline = {10, 'a', 'b', 'c', 'd'};
    fmtest::Loaded other;
    fmtest::load(&other, file("text.pcx", newline));
    EXPECT_EQ(kImageNotRecognised, other.result);

    PcxFields narrow;
    narrow.width = 88;
    narrow.height = 6;
    narrow.bytesPerLine = 12;
    // 72 literal bytes, enough for six lines of the stated 12 but not for six lines of 88 pixels
    // at one byte each, which take 528.
    narrow.data = Bytes(12 * 6, 7);
    fmtest::Loaded l;
    fmtest::load(&l, file("narrow.pcx", buildPcx(narrow)));
    // Running out in the lines gives kImageReadError, while a cut header above gives
    // kImageCorrupt. The message is the same for both.
    EXPECT_EQ(kImageReadError, l.result);
    EXPECT_STREQ("Zsoft Publisher's Paintbrush : truncated", l.info.message);
}

TEST_F(PcxFiles, DamagedCopiesFailCleanly) {
    std::vector<Bytes> good;
    PcxFields rgb;
    rgb.planes = 3;
    rgb.width = 13;
    rgb.height = 6;
    rgb.bytesPerLine = 14;
    // Each triple is a run of 3 to 22 bytes followed by a literal, which the remainder keeps below
    // 0xC0 so that it is not taken for a count. Together they unpack to 810 bytes, more than the 3
    // * 14 * 6 = 252 that the picture needs.
    for (int i = 0; i < 60; ++i) rgb.data.insert(rgb.data.end(), {uint8_t(0xC3 + i % 20), uint8_t(i), uint8_t(i * 7 % 0xC0)});
    good.push_back(buildPcx(rgb));
    PcxFields indexed;
    indexed.width = 20;
    indexed.height = 5;
    indexed.bytesPerLine = 20;
    // Each triple gives four copies and one literal of the same value, five pixels in all. The 40
    // triples unpack to 200 where the 20 x 5 picture takes 100.
    for (int i = 0; i < 40; ++i) indexed.data.insert(indexed.data.end(), {uint8_t(0xC4), uint8_t(i), uint8_t(i)});
    indexed.data.push_back(12);
    indexed.data.resize(indexed.data.size() + 768, 0x33);
    good.push_back(buildPcx(indexed));
    PcxFields planes;
    planes.bits = 1;
    planes.planes = 4;
    planes.width = 30;
    planes.height = 4;
    planes.bytesPerLine = 4;
    planes.encoding = 0;
    // Uncoded data of exactly 4 planes of 4 bytes in 4 lines, so any cut in it leaves the last
    // line short.
    planes.data.assign(64, 0x5A);
    good.push_back(buildPcx(planes));
    Bytes dcx;
    put32(dcx, 987654321);
    // The table is three words long, magic, one offset and the closing zero, so the page starts at
    // 12. It is the RGB file from above.
    put32(dcx, 12);
    put32(dcx, 0);
    dcx.insert(dcx.end(), good[0].begin(), good[0].end());
    good.push_back(dcx);
    int n = 0;
    for (const Bytes& g : good) {
        // Index 3 is the DCX file, the last one added to good. The name has to follow the order of
        // that list, as the load below names no format and passes just the file.
        const std::string name = n == 3 ? "damaged.dcx" : "damaged.pcx";
        // Seeds 300 to 303, a different one for each file.
        for (const Bytes& d : fmtest::damagedCopies(g, uint32_t(300 + n), 80, 20)) {
            fmtest::Loaded l;
            fmtest::load(&l, file(name, d));
            // A damaged file may still load, but a refusal has to be one of these four codes. Any
            // other result fails the test and is printed.
            const bool known = l.result == kImageOk || l.result == kImageReadError || l.result == kImageNotRecognised ||
                               l.result == kImageBadParameter || l.result == kImageCorrupt;
            EXPECT_TRUE(known) << l.result;
        }
        ++n;
    }
}
