// Hand-built files of the workstation formats: header variants no tool
// makes, refusals with their messages, and the sound handling of damaged
// files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/core/readpipe.h"
#include "lib/formats/workstation/workstation.h"
#include "tests/lib/formats/workstation/workstation_fixtures.h"

using fmtest::Bytes;
using namespace ws;

namespace {

// Fixture shared by the tests here. A test builds a file byte by byte, loadAs writes it out and
// opens it through one named format, and values or rgbBytes flatten the loaded bitmap into a plain
// byte list that can be compared with a literal one.
class WorkstationLayouts : public fmtest::FormatFileTest {
protected:
    // Loads bytes through the named format.
    void loadAs(fmtest::Loaded* out, const char* format, const Bytes& data, uint32_t flags = 0) {
        // The counter goes into the file name, so several loads within one test each get an input
        // file of their own. Counting starts at in_1.bin.
        const std::string p = file(std::string("in_") + std::to_string(++count_) + ".bin", data);
        fmtest::load(out, p, 0, flags, formatIndex(format));
    }
    // Grey (or index) values of the loaded bitmap, row by row.
    static Bytes values(const BitmapRecord& bm) {
        // Takes one byte per pixel, so it only makes sense for bitmaps with one sample a pixel.
        // Bilevel rows are unpacked bit by bit into 0 or 1; for an RGB bitmap this would return
        // just the first width bytes of each row, so use rgbBytes there.
        Bytes v;
        for (int y = 0; y < bm.height; ++y)
            for (int x = 0; x < bm.width; ++x)
                v.push_back(bm.pixelType == kPixBilevel ? uint8_t(bitRowGet(bitmapRow(&bm, y), x))
                                                        : bitmapRow(&bm, y)[x]);
        return v;
    }
    static Bytes rgbBytes(const BitmapRecord& bm) { return fmtest::rgbOf(bm).data; }

private:
    // Number of the last input file written by loadAs; raised before use.
    int count_ = 0;
};

// ---- SGI

Bytes sgiHeader(bool le, int storage, int bpc, int x, int y, int z) {
    // Builds the 512-byte SGI header: the magic 474 (0x01DA), the storage byte, the bytes per
    // sample, the number of dimensions, then width, height and channels. The rest stays zero.
    // Whatever is appended afterwards starts at offset 512: samples for storage 0, the row tables
    // for storage 1.
    Bytes b;
    // The byte order applies to the 16-bit header fields only. Samples and tables are appended by
    // the test, which must pick the matching order itself.
    auto p16 = [&](uint32_t v) { le ? put16le(b, v) : put16be(b, v); };
    p16(474);
    b.push_back(uint8_t(storage));
    b.push_back(uint8_t(bpc));
    // One channel is declared as a two-dimensional picture, more than one as three-dimensional.
    p16(z > 1 ? 3 : 2);
    p16(uint32_t(x));
    p16(uint32_t(y));
    p16(uint32_t(z));
    b.resize(512, 0);
    return b;
}

// In a little-endian file 0x1234 is stored as 34 12, so a reader that simply took the first byte
// of each sample would return 0x34. The expected 0x12 and 0xAB prove that the samples are swapped
// before they are cut to eight bits, while the reported depth remains the 16 of the file.
TEST_F(WorkstationLayouts, SgiLittleEndianSixteenBitKeepsHighBytes) {
    Bytes b = sgiHeader(true, 0, 2, 2, 1, 1);
    put16le(b, 0x1234);
    put16le(b, 0xABCD);
    fmtest::Loaded l;
    loadAs(&l, "sgi", b);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(Bytes({0x12, 0xAB}), values(l.bm));
    EXPECT_EQ(16, l.info.bits);
}

// Each case is one small change to a file that is otherwise well formed, so that the result and
// the message can be pinned to one cause. A header the reader cannot handle gives kImageTryNext or
// kImageNotRecognised, damaged row data kImageCorrupt, and missing verbatim samples
// kImageReadError.
TEST_F(WorkstationLayouts, SgiRefusalsAndDamagedRows) {
    struct Case {
        const char* name;
        Bytes data;
        ImageResult result;
        const char* message;
    };
    // Layout of this one-row file, on which the edits below rely: the start table is at 512..515,
    // the length table at 516..519, and the coded row begins at 520. The row is 0x84 (a literal of
    // four samples), the samples 1 2 3 4 and the closing 0.
    Bytes rle = sgiHeader(false, 1, 1, 4, 1, 1);
    put32be(rle, 520);
    put32be(rle, 0);  // length 0
    rle.insert(rle.end(), {0x84, 1, 2, 3, 4, 0});
    Bytes negative = rle;
    // The length becomes 0xFFFFFFF0, which is -16 when read as a signed number.
    negative[516] = 0xFF, negative[517] = 0xFF, negative[518] = 0xFF, negative[519] = 0xF0;
    // A literal packet whose samples are missing from the coded row: the row
    // stops short of the width.
    Bytes literal = rle;
    // A length of 3 covers 0x84, 1 and 2 only: the packet promises four samples, and two are
    // there.
    literal[519] = 3;
    // With 100 rows and 3 channels each table has 300 entries of 4 bytes, 2400 bytes for both. The
    // file stops after the first entry.
    Bytes cutTables = sgiHeader(false, 1, 1, 4, 100, 3);
    put32be(cutTables, 600);
    // All five samples are present (512 + 5 = 517 bytes), so the refusal comes from the channel
    // count and not from a short file.
    Bytes fiveChannels = sgiHeader(false, 0, 1, 1, 1, 5);
    fiveChannels.resize(517, 9);
    // Runs past the width of 4: a run of 5, and a literal of 3 after 2.
    Bytes overrun = rle, literalOverrun = rle;
    // Three coded bytes: count 5, value 7, end mark. The run needs five places in a row of four.
    overrun[519] = 3;
    overrun[520] = 5, overrun[521] = 7, overrun[522] = 0;
    // Six coded bytes: 02 07 gives two sevens, then 83 announces a literal of three, whose samples
    // 3, 4 and 0 all lie within the length. Nothing is missing from the coded row; the total of 2
    // + 3 = 5 samples is what breaks the width of 4.
    literalOverrun[519] = 6;
    literalOverrun[520] = 2, literalOverrun[521] = 7, literalOverrun[522] = 0x83;
    literalOverrun.insert(literalOverrun.end(), {0});
    // 16-bit samples: one pixel, a run of 99 (Pillow's sgi_overrun_expandrow2.bin).
    Bytes wide = sgiHeader(false, 1, 2, 1, 1, 1);
    put32be(wide, 520);
    put32be(wide, 4);
    // With two bytes per sample the packet counts are 16 bits wide as well: 0x0063 is a run of 99,
    // and 0x0153 is the value it repeats.
    wide.insert(wide.end(), {0x00, 0x63, 0x01, 0x53});
    const Case cases[] = {
        {"storage 2", sgiHeader(false, 2, 1, 4, 1, 1), kImageTryNext, "RGB : Unknown compression type !"},
        {"bytes 3", sgiHeader(false, 0, 3, 4, 1, 1), kImageTryNext, "RGB : Bad Bytes Per Pixel !"},
        {"zero length row", rle, kImageCorrupt, "RGB : Bad row length !"},
        {"negative length row", negative, kImageCorrupt, "RGB : Bad row length !"},
        {"run past the width", overrun, kImageCorrupt, "RGB : Coded row does not fit the width !"},
        {"literal past the width", literalOverrun, kImageCorrupt, "RGB : Coded row does not fit the width !"},
        {"16-bit run past the width", wide, kImageCorrupt, "RGB : Coded row does not fit the width !"},
        {"short verbatim row", sgiHeader(false, 0, 1, 4, 1, 1), kImageReadError, "Silicon Graphics RGB : truncated"},
        {"tables cut short", cutTables, kImageCorrupt, "Silicon Graphics RGB : truncated"},
        {"five channels", fiveChannels, kImageNotRecognised, ""},
    };
    // On a mismatch the case name is printed, since the results alone would not tell which file
    // failed.
    for (const Case& c : cases) {
        fmtest::Loaded l;
        loadAs(&l, "sgi", c.data);
        EXPECT_EQ(c.result, l.result) << c.name;
        EXPECT_STREQ(c.message, l.info.message) << c.name;
    }
    // The row it left short is damaged; its samples are kept.
    fmtest::Loaded l;
    // With kLoadKeepIncomplete the caller gets the bitmap together with the error. The result must
    // still be kImageCorrupt, so that partial data is not mistaken for a whole picture.
    fmtest::load(&l, file("short.sgi", literal), 0, kLoadKeepIncomplete, formatIndexByName("sgi"));
    ASSERT_EQ(kImageCorrupt, l.result);
    EXPECT_STREQ("RGB : Coded row does not fit the width !", l.info.message);
    // The two samples found in the coded row come first, and the places that were never filled
    // read as 0.
    EXPECT_EQ(Bytes({1, 2, 0, 0}), values(l.bm));
}

// Grey with alpha keeps its transparency: RGBA with the grey in all three.
TEST_F(WorkstationLayouts, SgiGreyWithAlphaReadsAsRgba) {
    Bytes b = sgiHeader(false, 0, 1, 2, 1, 2);
    // Channels are stored as whole planes: first the grey plane 10, 20, then the alpha plane 255,
    // 0. Read as interleaved pairs, the first pixel would be grey 10 with alpha 20.
    b.insert(b.end(), {10, 20, 255, 0});
    fmtest::Loaded l;
    loadAs(&l, "sgi", b);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(kPixRgba, l.bm.pixelType);
    EXPECT_EQ(Bytes({10, 10, 10, 20, 20, 20}), fmtest::rgbOf(l.bm).data);
    EXPECT_EQ(Bytes({255, 0}), fmtest::alphaOf(l.bm));
}

// Pins the exact packets of the row coder. A count byte with the top bit set starts a literal of
// that many samples, one without it a run, and a zero byte ends the row. In the second case the
// last two samples come out as runs of one after a literal of two. The 300 equal samples split
// into runs of 126 + 126 + 48, as 0x7E is 126 and 0x30 is 48.
TEST_F(WorkstationLayouts, SgiRunLengthCoderPackets) {
    struct Case {
        Bytes row, coded;
    };
    Bytes flat(300, 7);
    const Case cases[] = {
        {{0x41, 0x42}, {0x01, 0x41, 0x01, 0x42, 0x00}},
        {{0x41, 0x42, 0x43, 0x44}, {0x82, 0x41, 0x42, 0x01, 0x43, 0x01, 0x44, 0x00}},
        {flat, {0x7E, 7, 0x7E, 7, 0x30, 7, 0x00}},
    };
    for (const Case& c : cases) {
        // A row coded purely as runs of one takes two bytes a sample plus the end mark, which this
        // buffer can hold. It is then cut to the length the coder returns, so the comparison also
        // checks that length.
        Bytes out(c.row.size() * 2 + 2);
        out.resize(size_t(sgiRleCompressRow(c.row.data(), out.data(), int32_t(c.row.size()))));
        EXPECT_EQ(c.coded, out);
    }
}

// Checks the written file at fixed offsets, without the reader, so that an error made alike by
// writer and reader cannot hide. It covers a plain colour file, a run-length coded grey file, the
// suggested file extension and a width the header cannot hold.
TEST_F(WorkstationLayouts, SgiWriterLayout) {
    BitmapRecord bm{};
    oracle::Image im = picture(2, 2, 3);
    ASSERT_TRUE(bitmapFrom(&bm, kPixRgb, im));
    const std::string plain = path("plain.rgb");
    ASSERT_EQ(kImageOk, save(&bm, "sgi", plain));
    Bytes b = fmtest::readFile(plain);
    // 512 header bytes plus 2 x 2 pixels x 3 channels = 524.
    ASSERT_EQ(524u, b.size());
    EXPECT_EQ(Bytes({0x01, 0xDA, 0, 1, 0, 3, 0, 2, 0, 2, 0, 3}), Bytes(b.begin(), b.begin() + 12));
    // Bytes 16 to 19 hold the largest sample value as a big-endian number, so 255 ends up in the
    // last of them.
    EXPECT_EQ(255, b[19]);
    // Eight bytes are compared, so the zero that ends the seven-letter name is checked too.
    EXPECT_EQ(0, std::memcmp(&b[24], "no name", 8));
    // Red channel, bottom row first.
    EXPECT_EQ(im.data[6], b[512]);
    EXPECT_EQ(im.data[0], b[514]);
    bitmapFree(&bm);

    ASSERT_TRUE(bitmapFrom(&bm, kPixGrey, picture(9, 5, 1)));
    const std::string coded = path("coded.bw");
    ASSERT_EQ(kImageOk, save(&bm, "sgi", coded, 1));
    b = fmtest::readFile(coded);
    EXPECT_EQ(1, b[2]);
    EXPECT_EQ(2, b[5]);
    // For coded files the writer stores the length of the whole file, big-endian, at offset 140.
    // The check compares it with the real size.
    EXPECT_EQ(b.size(), size_t(b[140]) << 24 | size_t(b[141]) << 16 | size_t(b[142]) << 8 | b[143]);
    // The low half of the first table entry. Five rows of one channel need two tables of five
    // 4-byte entries, so the first coded row begins at 512 + 40 = 552, straight after them.
    EXPECT_EQ(512u + 8 * 5, size_t(b[514]) << 8 | b[515]);
    bitmapFree(&bm);

    // Single-channel pictures suggest the extension "bw", while RGB leaves the buffer empty. The
    // write check accepts all three pixel types.
    for (uint16_t type : {kPixGrey, kPixBilevel, kPixRgb}) {
        ASSERT_EQ(kImageOk, bitmapAllocate(&bm, type, 4, 2, 2));
        char extension[16] = "";
        EXPECT_TRUE(formatWriteCheck(formatIndex("sgi"), &bm, extension, sizeof extension));
        EXPECT_STREQ(type == kPixRgb ? "" : "bw", extension) << type;
        bitmapFree(&bm);
    }

    // 70000 does not fit the 16-bit width field (65535 at most). The save has to be refused, as a
    // wrapped width would describe a different picture.
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixGrey, 4, 70000, 1));
    EXPECT_EQ(kImageBadPixelType, save(&bm, "sgi", path("wide.bw")));
    bitmapFree(&bm);
}

// A row of 34000 noisy samples hardly shrinks, so its coded length is beyond what a signed 16-bit
// counter can hold. The round trip fails if a coded row length is kept in such a type anywhere on
// the way.
TEST_F(WorkstationLayouts, SgiCodedRowsLongerThan32767Bytes) {
    BitmapRecord bm{};
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixGrey, 4, 34000, 2));
    // A fixed seed gives the same pixels on each run. The samples are taken from bit 16 upward
    // because the low bits of this kind of generator repeat after short periods, which would make
    // the row easier to code.
    uint32_t state = 5;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 34000; ++x) bitmapRow(&bm, y)[x] = uint8_t((state = state * 1103515245u + 12345u) >> 16);
    const std::string out = path("wide.bw");
    ASSERT_EQ(kImageOk, save(&bm, "sgi", out, 1));
    fmtest::Loaded back;
    // No format is named here, so the file must also be recognised by itself.
    fmtest::load(&back, out);
    ASSERT_EQ(kImageOk, back.result);
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), fmtest::rgbOf(back.bm)));
    bitmapFree(&bm);
}

// ---- Sun raster, icon, TAAC

Bytes rasHeader(int w, int h, int depth, int length, int type, int mapType, int mapLength) {
    // Eight big-endian 32-bit words, 32 bytes in all, starting with the raster magic. The stated
    // data length is a free argument, because the reader uses it to tell padded rows from unpadded
    // ones, and the map, if there is one, comes before the pixels.
    Bytes b;
    for (uint32_t v : {0x59A66A95u, uint32_t(w), uint32_t(h), uint32_t(depth), uint32_t(length), uint32_t(type),
                       uint32_t(mapType), uint32_t(mapLength)})
        put32be(b, v);
    return b;
}

// Covers row padding, byte order, run-length coding and colour maps of the raster types. Rows are
// normally padded to an even number of bytes; several one-pixel cases therefore end with an extra
// byte that must not turn up in the picture.
TEST_F(WorkstationLayouts, SunRasterRowsMapsAndCoding) {
    struct Case {
        const char* name;
        Bytes data;
        ImageResult result;
        Bytes rgb;
    };
    // The length 6 is exactly 3 x 2 pixels, so the rows have no pad byte. The next file holds the
    // same pixels with the length 8, one pad byte a row, and both must load alike.
    Bytes unpadded = rasHeader(3, 2, 8, 6, 1, 0, 0);
    unpadded.insert(unpadded.end(), {1, 2, 3, 4, 5, 6});
    Bytes padded = rasHeader(3, 2, 8, 8, 1, 0, 0);
    padded.insert(padded.end(), {1, 2, 3, 0, 4, 5, 6, 0});
    Bytes coded = rasHeader(3, 2, 8, 6, 2, 0, 0);
    // 0x80 is the escape byte. 80 00 stands for one literal 0x80, and 80 04 41 for 4 + 1 = 5 bytes
    // of 0x41. Together they make the six samples, and the run crosses the end of the first row,
    // so the decoder must carry its state from row to row.
    coded.insert(coded.end(), {0x80, 0x00, 0x80, 0x04, 0x41});
    Bytes cut = coded;
    // Only 80 00 is left, one sample of six.
    cut.resize(cut.size() - 3);
    Bytes bits = rasHeader(2, 1, 1, 2, 1, 0, 0);
    // Without a map a set bit is black: 0x80 makes the first pixel black and the second white.
    bits.insert(bits.end(), {0x80, 0});
    Bytes bgr = rasHeader(1, 1, 24, 3, 1, 0, 0);
    // Type 1 stores blue, green, red, so 1 2 3 reads as RGB 3 2 1. The same bytes under type 3 are
    // already in RGB order.
    bgr.insert(bgr.end(), {1, 2, 3, 0});
    Bytes rgbOrder = rasHeader(1, 1, 24, 3, 3, 0, 0);
    rgbOrder.insert(rgbOrder.end(), {1, 2, 3, 0});
    Bytes xbgr = rasHeader(1, 1, 32, 4, 2, 0, 0);
    xbgr.insert(xbgr.end(), {9, 1, 2, 3});
    // 32-bit pixels: the pad (or alpha) byte first, as ImageMagick and netpbm
    // have it, unless it is the last byte that holds one value throughout.
    Bytes xbgrStandard = rasHeader(1, 1, 32, 4, 1, 0, 0);
    // With a single pixel both the first and the last byte hold one value throughout. This tie
    // must go to the usual layout with the pad first, which gives blue 1, green 2, red 3.
    xbgrStandard.insert(xbgrStandard.end(), {9, 1, 2, 3});
    Bytes xrgb = rasHeader(2, 1, 32, 8, 3, 0, 0);
    // The last bytes, 3 and 6, differ, so the constant first byte is the pad.
    xrgb.insert(xrgb.end(), {0x80, 1, 2, 3, 0x80, 4, 5, 6});
    Bytes bgrx = rasHeader(2, 1, 32, 8, 1, 0, 0);
    // Here the last byte is 0 in both pixels while the first varies (1, then 4), so the pad is
    // taken to be last and the colours start at byte 0.
    bgrx.insert(bgrx.end(), {1, 2, 3, 0, 4, 5, 6, 0});
    Bytes rgbx = rasHeader(2, 1, 32, 8, 3, 0, 0);
    rgbx.insert(rgbx.end(), {1, 2, 3, 0xFF, 4, 5, 6, 0xFF});
    // A map of 300 entries a plane keeps the first 256 of each.
    Bytes bigMap = rasHeader(1, 1, 8, 1, 1, 1, 900);
    // Entry i of plane c is i x (c + 1) modulo 256. The planes thus differ, and a reader that
    // assumed 256 entries a plane would take green and blue from the wrong place.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 300; ++i) bigMap.push_back(uint8_t(i * (c + 1)));
    // Pixel 200 picks red 200, green 400 - 256 = 144 and blue 600 - 512 = 88. The 0 after it is
    // row padding.
    bigMap.insert(bigMap.end(), {200, 0});
    Bytes cmykShort = rasHeader(2, 1, 32, 8, 17, 0, 0);
    // Two 32-bit pixels need eight bytes, and only five follow.
    cmykShort.insert(cmykShort.end(), {0, 0, 0, 0, 0});
    const Case cases[] = {
        {"unpadded", unpadded, kImageOk, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6}},
        {"padded", padded, kImageOk, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6}},
        {"coded", coded, kImageOk,
         {0x80, 0x80, 0x80, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41}},
        {"coded cut short", cut, kImageReadError, {}},
        {"one bit black", bits, kImageOk, {0, 0, 0, 255, 255, 255}},
        {"24 bits type 1", bgr, kImageOk, {3, 2, 1}},
        {"24 bits type 3", rgbOrder, kImageOk, {1, 2, 3}},
        {"32 bits type 2", xbgr, kImageOk, {3, 2, 1}},
        {"32 bits type 1", xbgrStandard, kImageOk, {3, 2, 1}},
        {"32 bits type 3", xrgb, kImageOk, {1, 2, 3, 4, 5, 6}},
        {"32 bits type 1 pad last", bgrx, kImageOk, {3, 2, 1, 6, 5, 4}},
        {"32 bits type 3 pad last", rgbx, kImageOk, {1, 2, 3, 4, 5, 6}},
        {"map over 768 bytes", bigMap, kImageOk, {200, 144, 88}},
        {"cmyk cut short", cmykShort, kImageReadError, {}},
        {"type 5", rasHeader(1, 1, 8, 1, 5, 0, 0), kImageNotRecognised, {}},
    };
    for (const Case& c : cases) {
        fmtest::Loaded l;
        loadAs(&l, "ras", c.data);
        EXPECT_EQ(c.result, l.result) << c.name;
        // Pixels are compared only after a successful load; the failing cases have no expected
        // picture.
        if (c.result == kImageOk) {
            EXPECT_EQ(c.rgb, rgbBytes(l.bm)) << c.name;
        }
    }
}

// The fourth byte of 32-bit pixels is a pad in most files. Zero throughout,
// the picture is opaque, as rasttopnm reads it; a fourth byte that varies is
// alpha. Raw and byte-encoded rows, B,G,R and R,G,B types alike.
TEST_F(WorkstationLayouts, SunRaster32BitZeroPadIsOpaque) {
    const int w = 5, h = 3;
    // The outside converter is optional. Without it the test still checks against the expected
    // bytes built below.
    const bool tool = fmtest::haveTools({"rasttopnm"});
    for (int type : {1, 2, 3})
        for (bool varying : {false, true}) {
            SCOPED_TRACE(std::to_string(type) + (varying ? " varying" : " zero"));
            Bytes pixels, expected, alpha;
            for (int i = 0; i < w * h; ++i) {
                // Alpha runs from 0 to 14 x 17 = 238 in the varying case. The third colour byte
                // goes from 200 down to 186 and so never stays constant, which keeps the reader
                // from taking the last byte for the pad.
                const uint8_t a = varying ? uint8_t(i * 17) : 0, c0 = uint8_t(i * 9), c1 = uint8_t(40 + i),
                              c2 = uint8_t(200 - i);
                pixels.insert(pixels.end(), {a, c0, c1, c2});
                if (type == 3) expected.insert(expected.end(), {c0, c1, c2});
                else expected.insert(expected.end(), {c2, c1, c0});
                // A fourth byte that is zero in the whole file must come back as 255, fully
                // opaque, rather than as a fully transparent picture.
                alpha.push_back(varying ? a : 255);
            }
            Bytes data = rasHeader(w, h, 32, int(pixels.size()), type, 0, 0);
            // Byte-encoded rows hold no 0x80 here: each byte stands for itself.
            data.insert(data.end(), pixels.begin(), pixels.end());
            fmtest::Loaded l;
            loadAs(&l, "ras", data);
            ASSERT_EQ(kImageOk, l.result);
            EXPECT_EQ(expected, rgbBytes(l.bm));
            EXPECT_EQ(alpha, fmtest::alphaOf(l.bm));
            if (tool) {
                oracle::Image theirs;
                ASSERT_TRUE(fmtest::toolRgb({"rasttopnm", file("pad.ras", data)}, &theirs));
                EXPECT_EQ(expected, theirs.data);
            }
        }
}

TEST_F(WorkstationLayouts, SunIconHeaderAndItems) {
    // At a width of 20 each row takes two 16-bit items, and the last 12 bits are unused. The most
    // significant bit is the leftmost pixel: 0x8000 sets pixel 0 of the first row, 0x0001 pixel 15
    // of the second.
    const char* body = "0x8000,0x0000,\n0x0001,0x0000\n";
    struct Case {
        const char* header;
        ImageResult result;
        const char* message;
    };
    const Case cases[] = {
        {"/* Format_version=1, Width=20, Height=2, Depth=1, Valid_bits_per_item=16\n */\n", kImageOk, ""},
        {"/* Format_version=2, Width=20, Height=2, Depth=1, Valid_bits_per_item=16\n */\n", kImageTryNext,
         "ICON : Bad Format_version value !"},
        {"/* Format_version=1, Width=20, Height=2, Depth=4, Valid_bits_per_item=16\n */\n", kImageTryNext,
         "ICON : Bad Depth value !"},
        {"/* Format_version=1, Width=20, Height=2, Depth=1, Valid_bits_per_item=8\n */\n", kImageTryNext,
         "ICON : Bad Valid_bits_per_item value !"},
    };
    for (const Case& c : cases) {
        Bytes b;
        putText(b, std::string(c.header) + body);
        fmtest::Loaded l;
        loadAs(&l, "icon", b);
        EXPECT_EQ(c.result, l.result) << c.header;
        EXPECT_STREQ(c.message, l.info.message);
        if (l.result == kImageOk) {
            const Bytes v = values(l.bm);
            EXPECT_EQ(0, v[0]);   // set bit: black
            EXPECT_EQ(1, v[1]);
            EXPECT_EQ(0, v[20 + 15]);
        }
    }
    // The header promises two rows but there are items for one, so the load fails as a short read,
    // not as a bad header.
    Bytes shortItems;
    putText(shortItems, std::string(cases[0].header) + "0x8000,0x0000,\n");
    fmtest::Loaded l;
    loadAs(&l, "icon", shortItems);
    EXPECT_EQ(kImageReadError, l.result);
}

// The keys are read in order and their values checked as they come: a size before the rank is
// refused, and so are unknown keys, two bands, 12-bit samples and float data. The good case
// doubles as a check of the colour map, whose hex digits run blue, green, red, so that 0000ff is
// pure red.
TEST_F(WorkstationLayouts, TaacHeaderKeysAndSamples) {
    struct Case {
        const char* header;
        ImageResult result;
        const char* message;
    };
    const Case cases[] = {
        {"rank=2;\nsize=2 1;\nbands=1;\nbits=16 0 0 0;\ncolormapsize=1;\ncolormap=0000ff \n", kImageOk, ""},
        {"size=2 1;\nrank=2;\nbands=1;\n", kImageTryNext, "Sun TAAC : Bad character !"},
        {"rank=2;\nsize=2 1;\nbands=2;\n", kImageTryNext, "Sun TAAC : Bad Depth !"},
        {"rank=2;\nsize=2 1;\nbits=12 0 0 0;\n", kImageTryNext, "Sun TAAC : Bad number of bits !"},
        {"rank=2;\nsize=2 1;\ndepth=8;\n", kImageTryNext, "Sun TAAC : Bad keyword !"},
        {"rank=2;\nsize=2 1;\nformat=float;\n", kImageTryNext, "Sun TAAC : Bad Format !"},
    };
    for (const Case& c : cases) {
        Bytes b;
        putText(b, std::string("ncaa\n") + c.header + "\f\n");
        // Two big-endian 16-bit samples, 0x0002 and 0x0102. Their high bytes are 0 and 1. The map
        // has just one entry, so 0 turns red, while 1 lies outside the map and stays grey 1.
        b.insert(b.end(), {0x00, 0x02, 0x01, 0x02});
        fmtest::Loaded l;
        loadAs(&l, "taac", b);
        EXPECT_EQ(c.result, l.result) << c.header;
        EXPECT_STREQ(c.message, l.info.message);
        if (l.result == kImageOk) {
            // Index 0 is the map entry (red 255); 16-bit samples keep their high byte.
            EXPECT_EQ(Bytes({255, 0, 0, 1, 1, 1}), rgbBytes(l.bm));
        }
    }
    // Past the mark, a file that ends inside its header was cut.
    Bytes cutHeader;
    putText(cutHeader, "ncaa\nrank=2;\nsize=2 1;\nban");
    fmtest::Loaded cut;
    loadAs(&cut, "taac", cutHeader);
    EXPECT_EQ(kImageCorrupt, cut.result);
    EXPECT_STREQ("Sun TAAC : truncated", cut.info.message);
}

// ---- X11 bitmap and window dump

TEST_F(WorkstationLayouts, XbmItemWidthsAndBadItems) {
    struct Case {
        const char* text;
        ImageResult result;
        Bytes firstRow;
    };
    const Case cases[] = {
        {"#define a_width 10\n#define a_height 1\nstatic char a_bits[] = {\n0x01, 0x02 };\n", kImageOk,
         {0, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
        {"#define a_width 10\n#define a_height 1\nstatic short a_bits[] = {\n0x0201 };\n", kImageOk,
         {0, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
        // Hot-spot lines do not change what the declaration says.
        {"#define a_width 10\n#define a_height 1\n#define a_x_hot 1\n#define a_y_hot 1\nstatic short a_bits[] = {\n"
         "0x0201 };\n",
         kImageOk, {0, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
        {"#define a_width 10\n#define a_height 1\nstatic char a_bits[] = {\n0x01, zz };\n", kImageCorrupt, {}},
        {"#define a_width 10\n#define a_height 1\nstatic char a_bits[] = {\n0x01,", kImageReadError, {}},
    };
    for (const Case& c : cases) {
        Bytes b;
        putText(b, c.text);
        fmtest::Loaded l;
        loadAs(&l, "xbm", b);
        EXPECT_EQ(c.result, l.result) << c.text;
        if (c.result == kImageOk) {
            EXPECT_EQ(c.firstRow, values(l.bm)) << c.text;
        }
    }
}

TEST_F(WorkstationLayouts, XbmWriterText) {
    BitmapRecord bm{};
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixBilevel, 4, 10, 2));
    // Only pixel 0 of each row is cleared to black, which must give 0x01 as the first byte. The
    // second byte holds the two remaining pixels, and its six unused bits are written as 0. The
    // text is compared exactly, with the spaces at the line ends.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 10; ++x) bitRowPut(bitmapRow(&bm, y), x, x != 0);
    const std::string out = path("w.xbm");
    ASSERT_EQ(kImageOk, save(&bm, "xbm", out));
    const Bytes b = fmtest::readFile(out);
    EXPECT_EQ("#define t_width 10\n#define t_height 2\nstatic char t_bits[] = {\n0x01, 0x00, \n0x01, 0x00, \n}; \n",
              std::string(b.begin(), b.end()));
    bitmapFree(&bm);
}

// Header values of an X11 window dump. The defaults describe a big-endian, 2 x 1, 8-bit
// pseudo-colour image without a colour table, so a test sets only the fields in which its variant
// differs.
struct XwdFields {
    // Byte order of the header words alone. The order of the pixel data is declared separately in
    // byteOrder and bitOrder, so a file that is little-endian throughout has to set all three.
    bool le = false;
    uint32_t depth = 8, width = 2, height = 1, byteOrder = 1, unit = 8, bitOrder = 1, pad = 8, bpp = 8, bpl = 2,
             visual = 3;
    uint32_t masks[3] = {0, 0, 0};
    uint32_t mapEntries = 0, colors = 0;
};

Bytes xwdHeader(const XwdFields& f) {
    // Writes 25 words of 32 bits. The first one, 100, is the header size in bytes (25 x 4), which
    // leaves no room for a window name, so the colour entries or the pixels follow at once.
    Bytes b;
    const uint32_t v[25] = {100,    7,          2,           f.depth,     f.width,     f.height,  0,
                            f.byteOrder, f.unit, f.bitOrder, f.pad,       f.bpp,       f.bpl,     f.visual,
                            f.masks[0], f.masks[1], f.masks[2], 8,        f.mapEntries, f.colors, f.width,
                            f.height, 0,         0,           0};
    for (uint32_t x : v) f.le ? put32le(b, x) : put32be(b, x);
    return b;
}

// Each file varies one part of the format: byte order, colour table, masks, pixel size or header
// version. Each picture is at most three pixels, so the expected colours can be read straight from
// the bytes appended after the header.
TEST_F(WorkstationLayouts, XwdVariants) {
    struct Case {
        const char* name;
        Bytes data;
        ImageResult result;
        Bytes rgb;
        const char* message;
    };
    // Little-endian pseudo colour with 256 entries whose flags are 0.
    XwdFields pseudo;
    pseudo.le = true;
    pseudo.mapEntries = pseudo.colors = 256;
    Bytes pseudoFile = xwdHeader(pseudo);
    // An entry is 12 bytes: the pixel number, three 16-bit colour values, then flags and a pad
    // byte. Entry 1 is red, entry 2 blue and the rest black. The flags are 0 in all of them, yet
    // the colours must be used.
    for (uint32_t i = 0; i < 256; ++i) {
        put32le(pseudoFile, i);
        put16le(pseudoFile, i == 1 ? 0xFFFF : 0);
        put16le(pseudoFile, 0);
        put16le(pseudoFile, i == 2 ? 0xFFFF : 0);
        pseudoFile.insert(pseudoFile.end(), {0, 0});
    }
    pseudoFile.insert(pseudoFile.end(), {1, 2});
    // More entries than a palette takes are skipped, and the rows follow them.
    XwdFields many = pseudo;
    many.mapEntries = many.colors = 300;
    Bytes manyFile = xwdHeader(many);
    manyFile.resize(manyFile.size() + 300 * 12, 0);
    // The table ends at 100 + 300 x 12 = 3700, and the two pixels follow. Had the reader skipped
    // only 256 entries, it would take zero bytes of the table for pixels. As no palette is built,
    // 7 and 9 read as greys.
    manyFile.insert(manyFile.end(), {7, 9});
    Bytes manyCut = manyFile;
    // The file ends after 200 of the 300 entries, so skipping the table must notice the end of the
    // file.
    manyCut.resize(100 + 200 * 12);
    XwdFields words;
    words.depth = 24, words.bpp = 32, words.pad = 32, words.unit = 32, words.visual = 4, words.width = 1,
    words.bpl = 4;
    words.masks[0] = 0xFF0000, words.masks[1] = 0xFF00, words.masks[2] = 0xFF;
    Bytes wordFile = xwdHeader(words);
    // A big-endian word 0x00112233: the masks take red from 0x11, green from 0x22 and blue from
    // 0x33. The same bytes with depth 32 must give the same colours.
    wordFile.insert(wordFile.end(), {0x00, 0x11, 0x22, 0x33});
    XwdFields deep = words;
    deep.depth = 32;
    Bytes deepFile = xwdHeader(deep);
    deepFile.insert(deepFile.end(), {0x00, 0x11, 0x22, 0x33});
    // True colour of depth 8 with a zero mask: no palette from masks, no hang.
    XwdFields zeroMask;
    zeroMask.visual = 4;
    // Red has a mask, green and blue have none. The pixels 5 and 6 are then read as plain greys.
    zeroMask.masks[0] = 0xE0;
    Bytes zeroMaskFile = xwdHeader(zeroMask);
    zeroMaskFile.insert(zeroMaskFile.end(), {5, 6});
    XwdFields unit24;
    unit24.unit = 24;
    XwdFields pad12;
    pad12.pad = 12;
    // An X10 dump: 40-byte header, then 8-byte colour entries.
    Bytes x10;
    // Seven 32-bit and six 16-bit values make up the 40 header bytes. The last of the short ones,
    // 2, is the number of colour entries that follow.
    for (uint32_t v : {40u, 6u, 0u, 8u, 2u, 2u, 1u}) put32be(x10, v);
    for (uint32_t v : {2u, 1u, 0u, 0u, 0u, 2u}) put16be(x10, v);
    // Entry 1 is 0x8000, 0x4000, 0x2000, whose high bytes are 128, 64 and 32; entry 0 is black.
    for (int i = 0; i < 2; ++i) {
        put16be(x10, uint32_t(i));
        put16be(x10, i ? 0x8000 : 0);
        put16be(x10, i ? 0x4000 : 0);
        put16be(x10, i ? 0x2000 : 0);
    }
    // The row is pixels 1 and 0; the other two bytes are filler.
    x10.insert(x10.end(), {1, 0, 0, 0});
    // Colour pixels through their masks at any depth, multi-byte pixels in the
    // image byte order, and one-bit pixels least significant first where the
    // bit order says so.
    XwdFields d15;
    d15.depth = 15, d15.bpp = 16, d15.unit = 16, d15.pad = 16, d15.visual = 4, d15.bpl = 4;
    d15.masks[0] = 0x7C00, d15.masks[1] = 0x3E0, d15.masks[2] = 0x1F;
    Bytes d15File = xwdHeader(d15);
    // Two big-endian pixels: 0x7C00 has all five red bits set, 0x001F all five blue ones. A full
    // five-bit value must spread to 255, not stop at 248.
    d15File.insert(d15File.end(), {0x7C, 0x00, 0x00, 0x1F});
    XwdFields bgr565 = d15;
    bgr565.le = true, bgr565.byteOrder = 0, bgr565.bitOrder = 0, bgr565.depth = 16;
    bgr565.masks[0] = 0x1F, bgr565.masks[1] = 0x7E0, bgr565.masks[2] = 0xF800;
    Bytes bgr565File = xwdHeader(bgr565);
    // Stored low byte first, these are 0x001F and 0xF800. The masks are swapped compared with the
    // usual 565 order, so the first is pure red and the second pure blue.
    bgr565File.insert(bgr565File.end(), {0x1F, 0x00, 0x00, 0xF8});
    XwdFields threeBytes = words;
    threeBytes.le = true, threeBytes.byteOrder = 0, threeBytes.bitOrder = 0, threeBytes.bpp = 24;
    Bytes threeBytesFile = xwdHeader(threeBytes);
    // The pixel 33 22 11 is 0x112233 when read low byte first. The fourth byte only fills the row
    // up to the declared 4 bytes.
    threeBytesFile.insert(threeBytesFile.end(), {0x33, 0x22, 0x11, 0x00});
    XwdFields lsbBits;
    lsbBits.le = true, lsbBits.byteOrder = 0, lsbBits.bitOrder = 0, lsbBits.depth = 1, lsbBits.bpp = 1;
    lsbBits.width = 3, lsbBits.bpl = 1, lsbBits.visual = 0, lsbBits.mapEntries = lsbBits.colors = 2;
    Bytes lsbBitsFile = xwdHeader(lsbBits);
    for (uint32_t i = 0; i < 2; ++i) {
        put32le(lsbBitsFile, i);
        for (int c = 0; c < 3; ++c) put16le(lsbBitsFile, i ? 0xFFFF : 0);
        lsbBitsFile.insert(lsbBitsFile.end(), {7, 0});
    }
    // 0x05 has bits 0 and 2 set, so reading from the least significant bit gives white, black,
    // white. Read from the top bit, all three pixels would be black.
    lsbBitsFile.push_back(0x05);
    const Case cases[] = {
        {"little-endian pseudo colour", pseudoFile, kImageOk, {255, 0, 0, 0, 0, 255}, ""},
        {"15-bit 555", d15File, kImageOk, {255, 0, 0, 0, 0, 255}, ""},
        {"little-endian BGR 565", bgr565File, kImageOk, {255, 0, 0, 0, 0, 255}, ""},
        {"little-endian 24-bit pixels", threeBytesFile, kImageOk, {0x11, 0x22, 0x33}, ""},
        {"one bit, least significant first", lsbBitsFile, kImageOk, {255, 255, 255, 0, 0, 0, 255, 255, 255}, ""},
        {"colours skipped", manyFile, kImageOk, {7, 7, 7, 9, 9, 9}, ""},
        {"colours cut short", manyCut, kImageCorrupt, {}, "XWD : truncated"},
        {"32-bit words", wordFile, kImageOk, {0x11, 0x22, 0x33}, ""},
        {"depth 32", deepFile, kImageOk, {0x11, 0x22, 0x33}, ""},
        {"zero mask", zeroMaskFile, kImageOk, {5, 5, 5, 6, 6, 6}, ""},
        {"unit 24", xwdHeader(unit24), kImageTryNext, {}, "XWD : Bad Bitmap unit !"},
        {"pad 12", xwdHeader(pad12), kImageTryNext, {}, "XWD : Bad Bitmap pad !"},
        {"x10", x10, kImageOk, {128, 64, 32, 0, 0, 0}, ""},
    };
    for (const Case& c : cases) {
        fmtest::Loaded l;
        loadAs(&l, "xwd", c.data);
        EXPECT_EQ(c.result, l.result) << c.name;
        EXPECT_STREQ(c.message, l.info.message) << c.name;
        if (c.result == kImageOk) {
            EXPECT_EQ(c.rgb, rgbBytes(l.bm)) << c.name;
        }
        // A depth of 32 does not mean an alpha channel: the picture is still reported as 24-bit
        // colour.
        if (!std::strcmp(c.name, "depth 32")) {
            EXPECT_EQ(24, l.info.bits * l.info.components);
        }
    }
}

// ---- X11 pixmap

TEST_F(WorkstationLayouts, XpmColourDescriptions) {
    struct Case {
        const char* colour;
        Bytes rgb;
        bool transparent;
    };
    const Case cases[] = {
        {"c #FF0000", {255, 0, 0}, false},
        {"c #FFFF00000000", {255, 0, 0}, false},
        {"c #FF000080", {255, 0, 0}, false},
        {"c Red", {255, 0, 0}, false},
        {"s sym c red", {255, 0, 0}, false},
        {"c light goldenrod yellow", {250, 250, 210}, false},
        {"c lightgoldenrodyellow", {250, 250, 210}, false},
        {"c gray50", {127, 127, 127}, false},
        {"c sgi gray 12", {30, 30, 30}, false},
        // Without a colour key, the grey keys and then mono (GIMP's grey export).
        {"m white", {255, 255, 255}, false},
        {"g #808080", {128, 128, 128}, false},
        {"g4 #404040 m white", {64, 64, 64}, false},
        {"m black g #123456", {0x12, 0x34, 0x56}, false},
        {"c #FF0000 g #00FF00 m white", {255, 0, 0}, false},
        {"g None", {0, 0, 0}, true},
        {"c None", {0, 0, 0}, true},
        {"c NONE", {0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        Bytes b;
        // The colour under test always belongs to code b, the second entry, and the only pixel
        // uses it. None must therefore report 1 as the transparent index, and a real colour -1.
        // Entry a has an unrelated colour, so falling back to entry 0 would show.
        putText(b, std::string("/* XPM */\nstatic char *x[] = {\n\"1 1 2 1\",\n\"a c #010203\",\n\"b ") + c.colour +
                       "\",\n\"b\"\n};\n");
        fmtest::Loaded l;
        loadAs(&l, "xpm", b);
        ASSERT_EQ(kImageOk, l.result) << c.colour;
        EXPECT_EQ(c.rgb, rgbBytes(l.bm)) << c.colour;
        EXPECT_EQ(c.transparent ? 1 : -1, l.bm.transparentIndex) << c.colour;
    }
}

TEST_F(WorkstationLayouts, XpmTablesCodesAndDamage) {
    struct Case {
        const char* name;
        std::string text;
        ImageResult result;
        int bits;
    };
    std::string big = "/* XPM */\n\"2 1 300 2\",\n";
    // Two-letter codes: the first letter counts in steps of 26, the second within them, so entry
    // 27 is Bb. Its red is 27, and the row "BbAa" must give red 27 and then 0. Red is cut to two
    // hex digits, so it starts again at 0 from entry 256.
    for (int i = 0; i < 300; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "\"%c%c c #%02x0000\",\n", 'A' + i / 26, 'a' + i % 26, i & 0xFF);
        big += line;
    }
    big += "\"BbAa\"\n};\n";
    // The reported depth follows the number of colours: one bit for two, two bits for three, and
    // 24 for 300, which no 8-bit palette can hold. A transparent entry lifts a two-colour picture
    // from one bit to two.
    const Case cases[] = {
        {"three colours one none", "/* XPM */\n\"2 1 3 1\",\n\"a c None\",\n\"b c red\",\n\"c c blue\",\n\"bc\"\n",
         kImageOk, 2},
        {"transparent raises one bit", "/* XPM */\n\"2 1 2 1\",\n\"a c None\",\n\"b c red\",\n\"ba\"\n", kImageOk, 2},
        {"300 colours", big, kImageOk, 24},
        {"five characters", "/* XPM */\n\"1 1 1 5\",\n\"aaaaa c red\",\n\"aaaaa\"\n", kImageNotRecognised, 0},
        {"end inside a row", "/* XPM */\n\"4 1 1 1\",\n\"a c red\",\n\"aa", kImageReadError, 0},
        {"plain LF", "! XPM2\n2 1 2 1\na c red\nb c blue\nab\n", kImageOk, 1},
        {"plain CR LF", "! XPM2\r\n2 1 2 1\r\na c red\r\nb c blue\r\nab\r\n", kImageOk, 1},
    };
    for (const Case& c : cases) {
        Bytes b;
        putText(b, c.text);
        fmtest::Loaded l;
        loadAs(&l, "xpm", b);
        EXPECT_EQ(c.result, l.result) << c.name;
        if (c.result == kImageOk) {
            EXPECT_EQ(c.bits, l.info.bits * l.info.components) << c.name;
        }
        if (!std::strcmp(c.name, "300 colours")) {
            EXPECT_EQ(Bytes({27, 0, 0, 0, 0, 0}), rgbBytes(l.bm));
        }
        if (!std::strcmp(c.name, "plain CR LF")) {
            EXPECT_EQ(Bytes({255, 0, 0, 0, 0, 255}), rgbBytes(l.bm));
        }
    }
    // An unknown code takes entry 0.
    Bytes unknown;
    putText(unknown, "/* XPM */\n\"2 1 2 1\",\n\"a c red\",\n\"b c blue\",\n\"bz\"\n};\n");
    fmtest::Loaded l;
    loadAs(&l, "xpm", unknown);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(Bytes({0, 0, 255, 255, 0, 0}), rgbBytes(l.bm));
}

// Covers the generated array name, the pixel codes of a palette too large for one character a
// pixel, and the name used when the picture is written to a temporary path.
TEST_F(WorkstationLayouts, XpmWriterCodesAndName) {
    char name[64];
    // The array's name is a C identifier, whatever the file's name.
    const struct {
        const char* path;
        const char* name;
    } names[] = {
        {"/some/folder/icon.v2.xpm", "icon_v2_xpm"},
        {"C:\\pics\\logo.xpm", "logo_xpm"},
        {"/p/9lives.xpm", "_9lives_xpm"},
        {"/p/my pic-1.xpm", "my_pic_1_xpm"},
        {"/p/\xc4\x8d.xpm", "___xpm"},  // two bytes of UTF-8
    };
    // The folder part is dropped for both kinds of slash, each byte that is not a letter or digit
    // becomes an underscore, and a leading digit gets one in front. The two-byte letter gives two
    // underscores, and the dot before xpm a third.
    for (const auto& n : names) {
        xpmVariableName(n.path, name, sizeof name);
        EXPECT_STREQ(n.name, name) << n.path;
    }
    BitmapRecord bm{};
    ASSERT_TRUE(bitmapFrom(&bm, kPixPalette, indices(2, 1, 100)));
    // With 100 colours a code is two characters long. The row written for pixels 70 and 15 must be
    // the code of 70, ".d", followed by that of 15, "`m".
    bitmapRow(&bm, 0)[0] = 70;
    bitmapRow(&bm, 0)[1] = 15;
    bm.colorsUsed = 100;
    const std::string out = path("icon.v2.xpm");
    ASSERT_EQ(kImageOk, save(&bm, "xpm", out));
    const Bytes b = fmtest::readFile(out);
    const std::string text(b.begin(), b.end());
    EXPECT_NE(std::string::npos, text.find("static char *")) << text;
    EXPECT_NE(std::string::npos, text.find("\".d`m\"\n};\n")) << text;
    // Saved through a private file, the array is named after the final file.
    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(formatIndex("xpm"));
    const std::string target = path("logo.xpm");
    // The parameters hold a bare pointer into target, so that string has to live until imageSave
    // has returned.
    p.targetPath = target.c_str();
    const std::string placeholder = path(".logo.xpm.tmp42");
    ASSERT_EQ(kImageOk, imageSave(placeholder.c_str(), &bm, &p));
    const Bytes written = fmtest::readFile(placeholder);
    xpmVariableName(target.c_str(), name, sizeof name);
    EXPECT_NE(std::string::npos, std::string(written.begin(), written.end()).find(std::string("*") + name + "[]"))
        << name;
    bitmapFree(&bm);
}

// ---- Utah, AVS, MIFF

TEST_F(WorkstationLayouts, UtahFourChannelsAndEarlyEnd) {
    Bytes b;
    put16le(b, 0xCC52);
    put16le(b, 0);
    put16le(b, 0);
    put16le(b, 2);  // width
    put16le(b, 3);  // height
    // No flags, four channels, 8 bits a sample and no colour map. This completes the 15 fixed
    // header bytes.
    b.insert(b.end(), {0x0, 4, 8, 0, 0});
    b.insert(b.end(), {9, 9, 9, 9, 9});  // four background bytes padded to odd
    // One pass per channel: 2 selects the channel, with 255 meaning alpha, and 6 starts a run
    // whose length is stored less one, so 1 fills both pixels. The values are 10, 20 and 30 for
    // the colours and 40 for alpha, each as a 16-bit number.
    for (int c = 0; c < 4; ++c) b.insert(b.end(), {2, uint8_t(c == 3 ? 255 : c), 6, 1, uint8_t(10 * (c + 1)), 0});
    b.insert(b.end(), {1, 1, 7, 0});  // one row, then the end
    fmtest::Loaded l;
    loadAs(&l, "rle", b);
    ASSERT_EQ(kImageOk, l.result);
    ASSERT_EQ(3, l.bm.height);
    // Bottom row from the stream; the rest is background.
    EXPECT_EQ(Bytes({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 10, 20, 30, 10, 20, 30}), rgbBytes(l.bm));
    EXPECT_EQ(Bytes({9, 9, 9, 9, 40, 40}), fmtest::alphaOf(l.bm));

    // Three channels without alpha: data sent to the alpha channel is dropped.
    Bytes three(b.begin(), b.begin() + 15);
    three[11] = 3;
    // Three background bytes after 15 header bytes already end on an even offset, so there is no
    // filler here, unlike in the four-channel file.
    three.insert(three.end(), {9, 9, 9});
    // Operation 5 carries literal bytes, again with the count less one. The 77s go to channel 255,
    // which this picture lacks: they must be read past, or the next operation would start in the
    // wrong place. Channel 1 then sets green to 5 and 6 over the background of 9.
    three.insert(three.end(), {2, 255, 5, 1, 77, 77, 2, 1, 5, 1, 5, 6, 7, 0});
    fmtest::Loaded t;
    loadAs(&t, "rle", three);
    ASSERT_EQ(kImageOk, t.result);
    EXPECT_EQ(Bytes({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 5, 9, 9, 6, 9}), rgbBytes(t.bm));

    // No channel and no alpha: the header describes no picture.
    Bytes none(b.begin(), b.begin() + 15);
    none[11] = 0;
    none.push_back(9);  // the lone filler byte
    fmtest::Loaded n;
    loadAs(&n, "rle", none);
    EXPECT_EQ(kImageTryNext, n.result);
    EXPECT_STREQ("RLE : No Image !", n.info.message);
    EXPECT_EQ(kFailBadHeader, n.info.failure);
}

TEST_F(WorkstationLayouts, AvsPixels) {
    Bytes b;
    put32be(b, 2);
    put32be(b, 1);
    // Each pixel is stored alpha first, then red, green and blue.
    b.insert(b.end(), {0xFF, 0x10, 0x20, 0x30, 0x00, 0x40, 0x50, 0x60});
    fmtest::Loaded l;
    loadAs(&l, "avs", b);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(Bytes({0x10, 0x20, 0x30, 0x40, 0x50, 0x60}), rgbBytes(l.bm));
    EXPECT_EQ(Bytes({0xFF, 0x00}), fmtest::alphaOf(l.bm));
}

// Covers header keys, their order and the refusals. The order matters: class=DirectClass resets
// matte, so matte=True counts only after it. The first case thus has 3 bytes a pixel and the
// second 4, with data sizes to match.
TEST_F(WorkstationLayouts, MiffHeaders) {
    struct Case {
        const char* header;
        size_t dataBytes;
        ImageResult result;
        int bits;
        const char* message;
    };
    // The data size is what each header calls for: 48 + 2 is a map of 16 entries and two indices,
    // 12 is two pixels of three 16-bit samples. The last case gives 5 bytes where 6 are needed.
    const Case cases[] = {
        {"id=ImageMagick matte=True class=DirectClass columns=2 rows=1\n:\x1a", 6, kImageOk, 24, ""},
        {"id=ImageMagick class=DirectClass matte=True columns=2 rows=1\n:\x1a", 8, kImageOk, 32, ""},
        {"{ a comment } id=ImageMagick class=PseudoClass colors=16 columns=2 rows=1\n:\x1a", 48 + 2, kImageOk, 4, ""},
        {"id=ImageMagick class=DirectClass depth=16 columns=2 rows=1\n:\x1a", 12, kImageOk, 24, ""},
        {"id=ImageMagick class=DirectClass depth=32 columns=2 rows=1\n:\x1a", 24, kImageTryNext, 0,
         "MIFF : Depth 32 not supported !"},
        {"id=ImageMagick class=DirectClass depth=16 quantum:format=floating-point columns=2 rows=1\n:\x1a", 12,
         kImageTryNext, 0, "MIFF : 16-bit floating-point samples not supported !"},
        {"id=ImageMagick compression=BZip columns=2 rows=1\n:\x1a", 6, kImageTryNext, 0,
         "MIFF : Compression BZip not supported !"},
        {"id=ImageMagick compression=Zip columns=2 rows=1\n:\x1a", 6, kImageReadError, 0, "MIFF : Zip data damaged !"},
        {"id=ImageMagick class=PseudoClass colors=300 columns=2 rows=1\n:\x1a", 900, kImageTryNext, 0,
         "MIFF : Too many colors !"},
        {"id=ImageMagick compression=QEncoded columns=2 rows=1\n:\x1a", 6, kImageTryNext, 0,
         "MIFF : Compression QEncoded not supported !"},
        {"id=ImageMagick class=DirectClass colorspace=CMYK columns=2 rows=1\n:\x1a", 8, kImageTryNext, 0,
         "MIFF : Colorspace CMYK not supported !"},
        {"class=DirectClass id=ImageMagick columns=2 rows=1\n:\x1a", 6, kImageNotRecognised, 0, ""},
        {"id=ImageMagick class=DirectClass columns=2 rows=1\n:\x1a", 5, kImageReadError, 0,
         "Image Magick file : truncated"},
    };
    for (const Case& c : cases) {
        Bytes b;
        putText(b, c.header);
        // All data bytes are 1. That does for raw samples and indices, but it is no valid zlib
        // stream, which is what the Zip case relies on.
        b.resize(b.size() + c.dataBytes, 1);
        fmtest::Loaded l;
        loadAs(&l, "miff", b);
        EXPECT_EQ(c.result, l.result) << c.header;
        EXPECT_STREQ(c.message, l.info.message) << c.header;
        if (c.result == kImageOk) {
            EXPECT_EQ(c.bits, l.info.bits * l.info.components) << c.header;
        }
    }
}

TEST_F(WorkstationLayouts, MiffRunLengthMatteIsOpacity) {
    // As ImageMagick writes them: an opaque and a clear pixel, one record each.
    Bytes b;
    putText(b, "id=ImageMagick class=DirectClass matte=True compression=RLE columns=2 rows=1\n:\x1a");
    // A record is red, green, blue, opacity and the repeat count less one. Opacity runs opposite
    // to alpha: 0x00 is opaque and must load as 255, 0xFF is clear and must load as 0.
    b.insert(b.end(), {0x10, 0x20, 0x30, 0x00, 0x00, 0x40, 0x50, 0x60, 0xFF, 0x00});
    fmtest::Loaded l;
    loadAs(&l, "miff", b);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(Bytes({0x10, 0x20, 0x30, 0x40, 0x50, 0x60}), rgbBytes(l.bm));
    EXPECT_EQ(Bytes({0xFF, 0x00}), fmtest::alphaOf(l.bm));
}

// Compares the written header as exact text, then checks the size: 768 bytes for a map of 256
// entries and one index for each of the 3 x 2 pixels.
TEST_F(WorkstationLayouts, MiffWriterPalette) {
    BitmapRecord bm{};
    ASSERT_TRUE(bitmapFrom(&bm, kPixPalette, indices(3, 2, 256)));
    bm.colorsUsed = 256;
    const std::string out = path("p.miff");
    ASSERT_EQ(kImageOk, save(&bm, "miff", out));
    const Bytes b = fmtest::readFile(out);
    const std::string header = "{\n  Created with Tarvel\n}\nid=ImageMagick\nclass=PseudoClass colors=256\n"
                               "columns=3 rows=2\n\n:\n";
    ASSERT_EQ(header, std::string(b.begin(), b.begin() + long(header.size())));
    EXPECT_EQ(header.size() + 768 + 6, b.size());
    bitmapFree(&bm);
}

// ---- VIFF and SciTex

Bytes viffHeader(int order, uint32_t w, uint32_t h, uint32_t bands, uint32_t storage, uint32_t mapScheme = 0,
                 uint32_t mapRows = 0, uint32_t mapColumns = 0) {
    // Builds the 1024-byte VIFF header: eight identifying bytes, a comment area up to offset 520,
    // then the numeric fields and zeros. The fifth byte names the byte order, where 2 and 10 stand
    // for big-endian here. Map data, if any, comes before the pixels.
    Bytes b = {0xAB, 1, 1, 3, uint8_t(order), 0, 0, 0};
    b.resize(520, 0);
    const bool be = order == 2 || order == 10;
    const uint32_t fields[] = {w, h, 0, 0, 0, 0, 0, 1, 2, 1, bands, storage, 0, mapScheme, 0, mapRows, mapColumns,
                               0, 0, 0, 0};
    for (uint32_t f : fields) be ? put32be(b, f) : put32le(b, f);
    b.resize(1024, 0);
    return b;
}

TEST_F(WorkstationLayouts, ViffStorageKinds) {
    // Appends the floats to a copy of the header in the chosen byte order. The bits are moved with
    // memcpy, as reading a float through an integer pointer is undefined in C++.
    auto floats = [](Bytes b, std::initializer_list<float> values, bool be) {
        for (float f : values) {
            uint32_t u;
            std::memcpy(&u, &f, 4);
            be ? put32be(b, u) : put32le(b, u);
        }
        return b;
    };
    Bytes bytesBe = viffHeader(2, 3, 1, 1, 1);
    bytesBe.insert(bytesBe.end(), {1, 2, 3});
    Bytes bytesLe = viffHeader(8, 3, 1, 1, 1);
    bytesLe.insert(bytesLe.end(), {1, 2, 3});
    Bytes bits = viffHeader(2, 3, 1, 1, 0);
    // The lowest bit is the first pixel and a set bit is black, so 0x01 gives black, white, white.
    bits.push_back(0x01);
    Bytes rgb = viffHeader(8, 2, 1, 3, 1);
    // Bands follow one another as whole planes: 1 2, then 3 4, then 5 6. The first pixel is
    // therefore 1, 3, 5.
    rgb.insert(rgb.end(), {1, 2, 3, 4, 5, 6});
    Bytes shorts = viffHeader(2, 2, 1, 1, 2);
    shorts.insert(shorts.end(), {0x12, 0x34, 0xAB, 0xCD});
    Bytes mapped = viffHeader(2, 2, 1, 1, 1, 1, 1, 4);
    // A map of four entries in one column set, then the pixels 3 and 1, which pick 150 and 50.
    mapped.insert(mapped.end(), {0, 50, 100, 150, 3, 1});
    struct Case {
        const char* name;
        Bytes data;
        ImageResult result;
        Bytes rgb;
        const char* message;
    };
    // Floats are stretched from their own smallest and largest value to 0..255: -1 becomes 0, 1
    // becomes 255, and 0 lands on 127.5, cut to 127. When all values are equal the range is zero,
    // and the result must be 0 rather than a division by zero.
    const Case cases[] = {
        {"bytes big-endian", bytesBe, kImageOk, {1, 1, 1, 2, 2, 2, 3, 3, 3}, ""},
        {"bytes little-endian", bytesLe, kImageOk, {1, 1, 1, 2, 2, 2, 3, 3, 3}, ""},
        {"bits", bits, kImageOk, {0, 0, 0, 255, 255, 255, 255, 255, 255}, ""},
        {"three bands", rgb, kImageOk, {1, 3, 5, 2, 4, 6}, ""},
        {"16-bit", shorts, kImageOk, {0x12, 0x12, 0x12, 0xAB, 0xAB, 0xAB}, ""},
        {"floats", floats(viffHeader(8, 3, 1, 1, 5), {-1.0f, 1.0f, 0.0f}, false), kImageOk,
         {0, 0, 0, 255, 255, 255, 127, 127, 127}, ""},
        {"equal floats", floats(viffHeader(2, 2, 1, 1, 5), {3.0f, 3.0f}, true), kImageOk, {0, 0, 0, 0, 0, 0}, ""},
        {"one-band map", mapped, kImageOk, {150, 150, 150, 50, 50, 50}, ""},
        {"two bands", viffHeader(2, 2, 1, 2, 1), kImageTryNext, {}, "VIFF : Bad number of bands !"},
        {"storage 3", viffHeader(2, 2, 1, 1, 3), kImageTryNext, {}, "VIFF : Bad data storage type !"},
    };
    for (const Case& c : cases) {
        fmtest::Loaded l;
        loadAs(&l, "viff", c.data);
        EXPECT_EQ(c.result, l.result) << c.name;
        EXPECT_STREQ(c.message, l.info.message) << c.name;
        if (c.result == kImageOk) {
            EXPECT_EQ(c.rgb, rgbBytes(l.bm)) << c.name;
        }
    }
}

// Checks reading and writing against the fixed layout: a text block with "CT" at offset 80, a
// parameter block at 1024 and the pixels from 2048 on. Each row holds its separations one after
// another, each padded to an even length.
TEST_F(WorkstationLayouts, SciTexReadAndWrite) {
    Bytes b(80, ' ');
    putText(b, "CT");
    b.resize(1024, 0);
    // Three separations, with the mask 7 marking the three in use. The size record behind it gives
    // the height, 1, before the width, 5.
    b.insert(b.end(), {1, 3, 0, 7});
    putText(b, "+.10000000E+01+.20000000E+01+00000000001+00000000005");
    b.resize(2048, ' ');
    // Each separation has six bytes for five pixels. The sixth is padding (5, 15 and 25) and must
    // not appear among the pixels.
    for (int s = 0; s < 3; ++s)
        for (int x = 0; x < 6; ++x) b.push_back(uint8_t(10 * s + x));
    fmtest::Loaded l;
    loadAs(&l, "sct", b);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(Bytes({0, 10, 20, 1, 11, 21, 2, 12, 22, 3, 13, 23, 4, 14, 24}), rgbBytes(l.bm));

    BitmapRecord bm{};
    ASSERT_TRUE(bitmapFrom(&bm, kPixGrey, picture(5, 2, 1)));
    const std::string out = path("w.sct");
    ASSERT_EQ(kImageOk, save(&bm, "sct", out));
    const Bytes w = fmtest::readFile(out);
    // Two rows of one separation, each 5 samples padded to 6.
    ASSERT_EQ(2048u + 2 * 6, w.size());
    EXPECT_EQ('C', w[80]);
    EXPECT_EQ(1, w[1025]);
    // A grey picture goes out as the fourth separation alone, so its mask is 8 and not 1.
    EXPECT_EQ(8, w[1027]);
    const std::string record(w.begin() + 1028, w.begin() + 1028 + 52);
    // The record is 52 characters long. Its first 28 are the two physical sizes, and then come the
    // height and width in pixels.
    EXPECT_EQ("+00000000002+00000000005", record.substr(28)) << record;
    bitmapFree(&bm);

    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixCmyk, 4, 3, 2));
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 12; ++i) bitmapRow(&bm, y)[i] = uint8_t(i * 20 + y);
    const std::string cmyk = path("k.sct");
    ASSERT_EQ(kImageOk, save(&bm, "sct", cmyk));
    const Bytes k = fmtest::readFile(cmyk);
    EXPECT_EQ(4, k[1025]);
    EXPECT_EQ(15, k[1027]);
    // Two rows of four separations, each 3 samples padded to 4, 32 bytes in all. The mask checked
    // above, 15, has all four bits set.
    EXPECT_EQ(2048u + 2 * 4 * 4, k.size());
    bitmapFree(&bm);
}

// ---- toolkit bitmaps

TEST_F(WorkstationLayouts, SmallBitmapHeaders) {
    struct Case {
        const char* name;
        const char* format;
        Bytes data;
        ImageResult result;
        Bytes rgb;
        const char* message;
    };
    Bytes cmu;
    put32be(cmu, 0xF10040BB);
    put32be(cmu, 9);
    put32be(cmu, 1);
    put16be(cmu, 1);
    // Nine pixels need two bytes. A set bit is white here, so 0x80 0x80 lights pixels 0 and 8.
    cmu.insert(cmu.end(), {0x80, 0x80});
    Bytes cmuDeep = cmu;
    cmuDeep[13] = 2;
    // The header is 256 bytes of fixed-width text fields, given as offset, width and value. Each
    // number is padded to one character less than its field, and the zero already in the buffer
    // ends it.
    auto fbm = [](int planes, int bits, int phys, int mapLength) {
        Bytes b(256, 0);
        char text[40];
        std::memcpy(b.data(), "%bitmap", 7);
        const int fields[][3] = {{8, 8, 2}, {16, 8, 1}, {24, 8, planes}, {32, 8, bits}, {40, 8, phys},
                                 {72, 12, mapLength}};
        for (const auto& f : fields) {
            std::snprintf(text, sizeof text, "%-*d", f[1] - 1, f[2]);
            std::memcpy(b.data() + f[0], text, std::strlen(text));
        }
        return b;
    };
    Bytes fbmRgb = fbm(3, 8, 8, 0);
    fbmRgb.insert(fbmRgb.end(), {1, 2, 3, 4, 5, 6});
    Bytes fbmMapped = fbm(1, 8, 8, 6);
    // The map is stored by channel: two reds (10, 20), two greens (30, 40), two blues (50, 60).
    // Pixel 1 is then 20, 40, 60 and pixel 0 is 10, 30, 50.
    fbmMapped.insert(fbmMapped.end(), {10, 20, 30, 40, 50, 60, 1, 0});
    // Each size is two characters, every one holding its value plus 32: 42 - 32 = 10 for the width
    // and 33 - 32 = 1 for the height.
    Bytes mgr = {'x', 'z', 32, 42, 32, 33};  // width 10, height 1
    mgr.insert(mgr.end(), {0x80, 0x00, 0, 0});
    // The magic spelled backwards marks a file with the words in the opposite byte order. The
    // pixel bytes are swapped along with them, so 9 3 2 1 is read as 1, 2, 3 with the 9 left over.
    Bytes pm = {'W', 'E', 'I', 'V'};
    for (uint32_t v : {1u, 1u, 1u, 1u, 0x8004u, 0u}) put32le(pm, v);
    pm.insert(pm.end(), {9, 3, 2, 1});
    Bytes pmBad = {'V', 'I', 'E', 'W'};
    for (uint32_t v : {1u, 1u, 1u, 1u, 0x8002u, 0u}) put32be(pmBad, v);
    Bytes pmPlanes = {'V', 'I', 'E', 'W'};
    for (uint32_t v : {3u, 1u, 2u, 1u, 0x8001u, 0u}) put32be(pmPlanes, v);
    pmPlanes.insert(pmPlanes.end(), {1, 2, 3, 4, 5, 6});
    Bytes atk;
    // The row code is compact: G gives one FF byte, !0f gives 0F twice and g one zero byte, four
    // bytes for 32 pixels. The bar ends the row.
    putText(atk, "\\begindata{raster,2}\n2 0 65536 65536 0 0 32 1\nbits 1 32 1\nG!0fg|\n\\enddata{raster, 2}\n");
    Bytes atkShort;
    // The same codes yield four bytes, but a row of 24 pixels has room for three, so the load must
    // fail instead of writing past the row.
    putText(atkShort, "\\begindata{raster,2}\n2 0 65536 65536 0 0 24 1\nbits 1 24 1\nG!0fg|\n");
    const Case cases[] = {
        {"cmu width 9", "cmu", cmu, kImageOk, {255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255}, ""},
        {"cmu depth 2", "cmu", cmuDeep, kImageTryNext, {}, "CMU : Bad depth !"},
        {"fbm three planes", "fbm", fbmRgb, kImageOk, {1, 3, 5, 2, 4, 6}, ""},
        {"fbm mapped", "fbm", fbmMapped, kImageOk, {20, 40, 60, 10, 30, 50}, ""},
        {"fbm two planes", "fbm", fbm(2, 8, 8, 0), kImageTryNext, {}, "FBM : Invalid number of planes !"},
        {"fbm physbits 1", "fbm", fbm(1, 1, 1, 0), kImageTryNext, {}, "FBM : Invalid number of physbits !"},
        {"mgr width 10", "mgr", mgr, kImageOk, {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                                255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                                255}, ""},
        {"pm reversed words", "pm", pm, kImageOk, {1, 2, 3}, ""},
        {"pm form 0x8002", "pm", pmBad, kImageTryNext, {}, "PM : Unknown image type !"},
        {"pm planes", "pm", pmPlanes, kImageOk, {1, 3, 5, 2, 4, 6}, ""},
        {"atk row", "atk", atk, kImageOk, {}, ""},
        {"atk full row", "atk", atkShort, kImageReadError, {}, ""},
    };
    for (const Case& c : cases) {
        fmtest::Loaded l;
        loadAs(&l, c.format, c.data);
        EXPECT_EQ(c.result, l.result) << c.name;
        EXPECT_STREQ(c.message, l.info.message) << c.name;
        // The atk row lists no RGB bytes in the table; its pixels are checked separately below.
        if (c.result == kImageOk && !c.rgb.empty()) {
            EXPECT_EQ(c.rgb, rgbBytes(l.bm)) << c.name;
        }
        if (!std::strcmp(c.name, "atk row")) {
            const Bytes v = values(l.bm);
            // FF 0F 0F 00, a set bit black.
            EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0}), Bytes(v.begin(), v.begin() + 16));
            EXPECT_EQ(1, v[31]);
        }
    }
}

Bytes ximFile(int version, int w, int h, int channels, int bits, bool rle) {
    // A 1024-byte header of decimal text, right-aligned in fields of fixed width and padded with
    // spaces. The width goes in twice, at offsets 16 and 43. Only the digits are copied, never the
    // terminating zero, as neighbouring fields may touch.
    Bytes b(1024, ' ');
    char text[16];
    const int fields[][3] = {{0, 8, version}, {8, 8, 1024}, {16, 8, w},          {24, 8, h},
                             {32, 8, 0},       {40, 3, channels}, {43, 5, w}, {48, 4, 1},
                             {52, 4, bits},    {56, 4, 0},        {60, 4, rle ? 1 : 0}};
    for (const auto& f : fields) {
        std::snprintf(text, sizeof text, "%*d", f[1], f[2]);
        std::memcpy(b.data() + f[0], text, size_t(f[1]));
    }
    return b;
}

// Uses ximtoppm as the reference where it is installed. Without it, the first two pictures are
// only required to load; the coded row and the old version have their expected results here.
TEST_F(WorkstationLayouts, XimageAgainstXimtoppm) {
    Bytes b = ximFile(3, 3, 2, 3, 8, false);
    // Three planes of six samples; steps of 40 between planes and 7 between pixels make a mix-up
    // of channels or rows visible.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 6; ++i) b.push_back(uint8_t(40 * c + 7 * i));
    const std::string p = file("x.xim", b);
    fmtest::Loaded l;
    fmtest::load(&l, p, 0, 0, formatIndex("xim"));
    ASSERT_EQ(kImageOk, l.result);
    if (oracle::toolExists("ximtoppm")) {
        oracle::Image theirs;
        ASSERT_TRUE(decodeWithTool({"ximtoppm", p}, &theirs));
        EXPECT_TRUE(fmtest::sameRgb(theirs, fmtest::rgbOf(l.bm)));
    }
    // One channel through its colour map, odd width.
    Bytes mapped = ximFile(3, 5, 3, 1, 8, false);
    // Overwrites the colour count, 0 by default, with 256. The map itself lies inside the header,
    // from offset 256 up to 1024.
    std::memcpy(mapped.data() + 32, "     256", 8);
    for (int i = 0; i < 768; ++i) mapped[256 + size_t(i)] = uint8_t(i * 41 + 3);
    for (int i = 0; i < 15; ++i) mapped.push_back(uint8_t(i * 17 + 2));
    const std::string mp = file("m.xim", mapped);
    fmtest::Loaded m;
    fmtest::load(&m, mp, 0, 0, formatIndex("xim"));
    ASSERT_EQ(kImageOk, m.result);
    if (oracle::toolExists("ximtoppm")) {
        oracle::Image theirs;
        ASSERT_TRUE(decodeWithTool({"ximtoppm", mp}, &theirs));
        EXPECT_TRUE(fmtest::sameRgb(theirs, fmtest::rgbOf(m.bm)));
    }
    Bytes coded = ximFile(3, 4, 1, 1, 8, true);
    // Pairs of count less one and value: 2, 9 gives three nines, and 5, 7 would give six sevens
    // where one place is left. Unlike an SGI row, this is cut at the width and still loads without
    // an error.
    coded.insert(coded.end(), {2, 9, 5, 7});  // a run passing the row end is cut
    fmtest::Loaded c;
    loadAs(&c, "xim", coded);
    ASSERT_EQ(kImageOk, c.result);
    EXPECT_EQ(Bytes({9, 9, 9, 7}), values(c.bm));
    fmtest::Loaded old;
    loadAs(&old, "xim", ximFile(2, 4, 1, 1, 8, false));
    EXPECT_EQ(kImageNotRecognised, old.result);
}

TEST_F(WorkstationLayouts, VarianPredictiveCoding) {
    // Assembles a 2 x 2 file: the header words, the table of difference codes, the starting
    // pixels, the differences and one attribute at the end. Three starting values leave just the
    // fourth pixel to be predicted, and its zero code stands for a one-byte difference.
    auto varian = [](uint32_t compression, std::vector<int32_t> start, uint32_t codeBytes, Bytes diffs) {
        Bytes b = {0, 'V', 'M', 'S', '.', 'X', 'I', 0};
        for (uint32_t v : {0u, 2u, 2u, 0u, 0u, compression}) put32le(b, v);
        put32le(b, codeBytes);
        b.resize(b.size() + codeBytes, 0);
        put32le(b, 0);
        for (int32_t s : start) put32le(b, uint32_t(s));
        b.insert(b.end(), diffs.begin(), diffs.end());
        put32le(b, 0);
        put32le(b, 0);  // nothing to skip
        put32le(b, 1);  // one attribute
        put32le(b, 4);
        putText(b, "Gain");
        put32le(b, 0);
        put32le(b, 7);
        return b;
    };
    struct Case {
        const char* name;
        Bytes data;
        ImageResult result;
        Bytes grey;
        const char* message;
    };
    // In the first case the last pixel is left + above - above left + difference, 30 + 20 - 10 + 5
    // = 45. The values 10..45 are then stretched to 0..255: 20 gives 10 x 255 / 35 = 72 and 30
    // gives 145, both rounded down. Equal pixels have no range and become 0.
    const Case cases[] = {
        {"example", varian(1, {10, 20, 30}, 1, {5}), kImageOk, {0, 72, 145, 255}, ""},
        {"equal pixels", varian(1, {4, 4, 4}, 1, {0}), kImageOk, {0, 0, 0, 0}, ""},
        {"uncompressed", varian(0, {10, 20, 30}, 1, {5}), kImageTryNext, {}, "Varian : Unknown compression !"},
        {"codes short", varian(1, {10, 20, 30}, 0, {5}), kImageCorrupt, {}, "Varian : Too few pixel codes !"},
    };
    for (const Case& c : cases) {
        fmtest::Loaded l;
        // The flag asks for the text entries; the attribute after the pixels must then come back
        // as one line, name and value. Reaching it also shows that the pixel data was read to its
        // exact end.
        loadAs(&l, "xim2", c.data, kLoadInfoTexts);
        EXPECT_EQ(c.result, l.result) << c.name;
        EXPECT_STREQ(c.message, l.info.message) << c.name;
        if (c.result == kImageOk) {
            EXPECT_EQ(c.grey, values(l.bm)) << c.name;
            ASSERT_NE(nullptr, l.info.info[0]) << c.name;
            EXPECT_STREQ("Gain: 7", l.info.info[0]);
        }
    }
}

TEST_F(WorkstationLayouts, FaceServerBottomUp) {
    Bytes b;
    // The first line of hex digits, ff00, is the bottom row of the picture, so it must come second
    // in the loaded bitmap.
    putText(b, "FirstName: \nPicData: 2 2 8\n\nff00\n1020\n");
    fmtest::Loaded l;
    loadAs(&l, "face", b);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(Bytes({0x10, 0x20, 0xFF, 0x00}), values(l.bm));
}

}  // namespace

// GIMP exports grey pictures with "g" keys alone; a pixel below its alpha
// threshold (127 here) becomes None, every other one keeps its grey. The
// same picture's grey-with-alpha PNG export is the reference.
TEST_F(WorkstationLayouts, XpmGreyKeysFromGimp) {
    const std::string dir = std::string(BRIMSEL_SOURCE_DIR) + "/tests/data/gimp/";
    fmtest::Loaded mine, theirs;
    fmtest::load(&mine, dir + "xpm-grey.xpm");
    fmtest::load(&theirs, dir + "tga-grey-alpha-ref.png");
    ASSERT_EQ(kImageOk, mine.result);
    ASSERT_EQ(kImageOk, theirs.result);
    // Below, bitmap bytes are compared with the transparent index, which only works if the pixels
    // are palette indices.
    ASSERT_EQ(kPixPalette, mine.bm.pixelType);
    const oracle::Image a = fmtest::rgbOf(mine.bm), b = fmtest::rgbOf(theirs.bm);
    const Bytes alpha = fmtest::alphaOf(theirs.bm);
    // One pixel offset serves both pictures in the loop, so their sizes have to agree first.
    ASSERT_EQ(a.data.size(), b.data.size());
    int opaque = 0, clear = 0;
    for (int32_t y = 0; y < mine.bm.height; ++y)
        for (int32_t x = 0; x < mine.bm.width; ++x) {
            const size_t p = size_t(y * mine.bm.width + x);
            const bool none = bitmapRow(&mine.bm, y)[x] == mine.bm.transparentIndex;
            // Alpha values from 120 to 134 lie too close to the threshold to say which way they
            // should fall, so those pixels are passed over.
            if (alpha[p] < 120) {
                EXPECT_TRUE(none) << x << "," << y;
                ++clear;
            } else if (alpha[p] > 134) {
                EXPECT_FALSE(none) << x << "," << y;
                // A difference of one level is accepted between the two exports.
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(b.data[3 * p + c], a.data[3 * p + c], 1) << x << "," << y;
                ++opaque;
            }
        }
    // The loop would pass without comparing anything if it met no opaque or no clear pixel; these
    // counts make sure that both kinds were really tested.
    EXPECT_GT(opaque, 30);
    EXPECT_GT(clear, 10);
}
