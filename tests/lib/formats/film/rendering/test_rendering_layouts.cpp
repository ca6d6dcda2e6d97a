// Hand-made files built from the formats' layouts, for the formats and
// variants no outside tool writes, and the exact bytes our coders emit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/writepipe.h"
#include "lib/formats/film/rendering.h"
#include "tests/lib/formats/film/rendering/rendering_fixtures.h"

using fmtest::Bytes;
using namespace ws;

namespace {

// Checks the rendering readers and writers byte by byte. Reader tests build a file in memory with
// a helper for its format, write it to a temporary file, load it through the named format row and
// compare single pixels, result codes or messages. Writer tests go the other way: they fill a
// bitmap, save it and compare the bytes with a layout worked out by hand. The run coders of RLA
// and IFF are also called directly. Going through the named row keeps the content probe out, so a
// refusal comes from the format under test.
class RenderingLayouts : public fmtest::FormatFileTest {
protected:
    // Loads bytes through the named row.
    void loadBytes(fmtest::Loaded* out, const char* format, const Bytes& data, int32_t page = 0) {
        rd::loadAs(out, file(std::string("in.") + format, data), format, page);
    }
    // A failed save is only recorded, since the fatal ASSERT macros cannot be used in a function
    // that returns a value. The path depends on the format alone, so a second save in the same
    // format replaces the first file; the returned bytes are independent of it.
    Bytes saved(BitmapRecord* bm, const char* format, int compression = 0) {
        const std::string p = path(std::string("out.") + format);
        EXPECT_EQ(kImageOk, ws::save(bm, format, p, compression));
        return fmtest::readFile(p);
    }
};

// Takes c as 0 red, 1 green, 2 blue, with row 0 at the top. The whole bitmap is converted to RGB
// on each call, so grey and palette images can be queried the same way, at a cost that suits only
// small pictures. Coordinates are not checked.
uint8_t px(const fmtest::Loaded& l, int x, int y, int c) {
    return fmtest::rgbOf(l.bm).data[(size_t(y) * l.bm.width + x) * 3 + c];
}

// ---- Cloe

Bytes cloe(bool little, uint16_t type, uint16_t headerValue, uint32_t w, uint32_t h, uint16_t comps) {
    // The header comes to 28 bytes: 6 of text, three words, two 32-bit sizes, the component count
    // and three more words. The samples follow directly, appended by the caller in the same byte
    // order.
    Bytes b;
    putText(b, "CLOE");
    putText(b, little ? "II" : "MM");
    auto p16 = [&](uint32_t v) { little ? put16le(b, v) : put16be(b, v); };
    auto p32 = [&](uint32_t v) { little ? put32le(b, v) : put32be(b, v); };
    p16(type);
    p16(headerValue);
    p16(0);
    p32(w);
    p32(h);
    p16(comps);
    p16(0), p16(0), p16(0);
    return b;
}

TEST_F(RenderingLayouts, CloeSampleForms) {
    {  // 16-bit big-endian: the high byte of each sample; rows step by the component count
        Bytes b = cloe(false, 0x8C8C, 272, 2, 2, 3);
        // Sample i has i * 20 in its high byte and a constant 0x77 below it, so a reader taking
        // the wrong byte would show 119 everywhere. Pixel (1,0) starts at sample 3, giving 60, and
        // pixel (0,1) at sample 6, giving 120.
        for (int i = 0; i < 12; ++i) put16be(b, uint32_t((i * 20) << 8 | 0x77));
        fmtest::Loaded l;
        loadBytes(&l, "cloe", b);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(60, px(l, 1, 0, 0));
        EXPECT_EQ(120, px(l, 0, 1, 0));
        EXPECT_EQ(220, px(l, 1, 1, 2));
    }
    {  // floats clamp: 1.0 255, 0.5 127, 1.5 255, -0.25 0
        // 0.5 * 255 is 127.5, so the expected 127 also fixes that the conversion truncates. The
        // header value 300 shows that 272 is a lower limit and not the one accepted value.
        Bytes b = cloe(true, 0x8D8D, 300, 4, 1, 1);
        for (float f : {1.0f, 0.5f, 1.5f, -0.25f}) {
            uint32_t u;
            std::memcpy(&u, &f, 4);
            put32le(b, u);
        }
        fmtest::Loaded l;
        loadBytes(&l, "cloe", b);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(255, px(l, 0, 0, 0));
        EXPECT_EQ(127, px(l, 1, 0, 0));
        EXPECT_EQ(255, px(l, 2, 0, 0));
        EXPECT_EQ(0, px(l, 3, 0, 0));
    }
    {  // 8-bit RGBA
        Bytes b = cloe(true, 0x8B8B, 272, 1, 1, 4);
        b.insert(b.end(), {10, 20, 30, 40});
        fmtest::Loaded l;
        loadBytes(&l, "cloe", b);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(20, px(l, 0, 0, 1));
        EXPECT_EQ(40, fmtest::alphaOf(l.bm)[0]);
    }
}

TEST_F(RenderingLayouts, CloeRefusals) {
    struct Case {
        Bytes data;
        ImageResult want;
    };
    Bytes shortFloat = cloe(true, 0x8D8D, 272, 4, 2, 3);
    // The picture needs 4 * 2 * 3 = 24 samples. Thirteen fill the first row and leave one sample
    // in the second, so the error has to be noticed after a row has been read successfully.
    shortFloat.resize(shortFloat.size() + 4 * 13);
    Bytes shortWords = cloe(false, 0x8C8C, 272, 4, 2, 3);
    shortWords.resize(shortWords.size() + 2 * 13);
    Bytes badOrder = cloe(true, 0x8B8B, 272, 1, 1, 3);
    // Offset 4 is the first letter of the byte order mark that follows CLOE.
    badOrder[4] = 'X';
    const Case cases[] = {
        {cloe(true, 0x8B8C, 272, 1, 1, 3), kImageTryNext},  // unknown type
        {cloe(true, 0x8B8B, 271, 1, 1, 3), kImageTryNext},  // header value below 272
        {cloe(true, 0x8B8B, 272, 1, 1, 2), kImageTryNext},  // two components
        {badOrder, kImageNotRecognised},
        {shortFloat, kImageReadError},
        {shortWords, kImageReadError},
    };
    for (const Case& c : cases) {
        Bytes data = c.data;
        // Three pixel bytes are added so that the refusal comes from the header field and not from
        // missing data.
        if (c.want == kImageTryNext) data.resize(data.size() + 3, 0);
        fmtest::Loaded l;
        loadBytes(&l, "cloe", data);
        EXPECT_EQ(c.want, l.result);
    }
}

// ---- DBW, DKB, MTV, Vivid

TEST_F(RenderingLayouts, DbwDoublesEachBlockByte) {
    Bytes b;
    // Width 16, height 1, then a word before the row. The row is 24 bytes, eight for each colour
    // plane, and byte i holds i * 10 so that a pixel's value tells which byte it came from.
    put16be(b, 16);
    put16be(b, 1);
    put16be(b, 0);
    for (int i = 0; i < 24; ++i) put8(b, uint32_t(i * 10));
    fmtest::Loaded l;
    loadBytes(&l, "dbw", b);
    ASSERT_EQ(kImageOk, l.result);
    // Red plane: block bytes 0..7, each for two pixels; green starts at byte 8.
    EXPECT_EQ(0, px(l, 0, 0, 0));
    EXPECT_EQ(0, px(l, 1, 0, 0));
    EXPECT_EQ(10, px(l, 2, 0, 0));
    EXPECT_EQ(70, px(l, 15, 0, 0));
    EXPECT_EQ(80, px(l, 0, 0, 1));
    EXPECT_EQ(230, px(l, 15, 0, 2));
    // One byte short of the last plane is enough for a read error; the row is not shown partly
    // filled.
    b.resize(b.size() - 1);
    fmtest::Loaded cut;
    loadBytes(&cut, "dbw", b);
    EXPECT_EQ(kImageReadError, cut.result);
}

TEST_F(RenderingLayouts, SizeAndHeaderTests) {
    Bytes dkb;
    // A complete file is 4 bytes of size plus, for its one row, a row number and 6 samples: 12
    // bytes. The copies of 13 and 11 bytes are both refused, so the length has to match exactly.
    put16le(dkb, 2), put16le(dkb, 1), put16le(dkb, 0);
    dkb.insert(dkb.end(), {1, 2, 3, 4, 5, 6});
    Bytes dkbLong = dkb, dkbShort = dkb;
    dkbLong.push_back(0);
    dkbShort.pop_back();
    Bytes mtvNoZero, mtvBad, mtvCut, mtvWide;
    putText(mtvNoZero, "2 1\n");
    mtvNoZero.insert(mtvNoZero.end(), {9, 8, 7, 6, 5, 4});
    // Longer than its pixels, without the 0x00 byte: not an MTV file.
    putText(mtvBad, "2 1\n");
    mtvBad.insert(mtvBad.end(), {9, 8, 7, 6, 5, 4, 3});
    // Shorter than its pixels: cut, with the 0x00 byte or without.
    putText(mtvCut, "640 480\n");
    mtvCut.insert(mtvCut.end(), {1, 2, 3});
    putText(mtvWide, "16000 1\n");
    // The file has the 0x00 byte and all 16000 * 3 = 48000 pixel bytes, so its length is
    // consistent and the width is what gets it refused.
    mtvWide.resize(mtvWide.size() + 1 + 48000, 0);
    // A picture of 2 by 10 whose fourth header word varies. The cases accept the height itself,
    // 10, and the last row's index, 9, but not 11.
    auto vivid = [](int fourth) {
        Bytes v;
        for (int w : {2, 10, 0, fourth, 24}) put16be(v, uint32_t(w));
        for (int i = 0; i < 10; ++i) v.insert(v.end(), {2, 1, 2, 3});
        return v;
    };
    struct Case {
        const char* format;
        Bytes data;
        ImageResult want;
    };
    const Case cases[] = {
        {"dkb", dkb, kImageOk},
        {"dkb", dkbLong, kImageNotRecognised},
        {"dkb", dkbShort, kImageNotRecognised},
        {"mtv", mtvNoZero, kImageOk},
        {"mtv", mtvBad, kImageNotRecognised},
        {"mtv", mtvCut, kImageReadError},
        {"mtv", mtvWide, kImageNotRecognised},
        {"vivid", vivid(10), kImageOk},
        {"vivid", vivid(9), kImageOk},
        {"vivid", vivid(11), kImageNotRecognised},
    };
    for (const Case& c : cases) {
        fmtest::Loaded l;
        loadBytes(&l, c.format, c.data);
        EXPECT_EQ(c.want, l.result) << c.format << " " << c.data.size();
    }
}

TEST_F(RenderingLayouts, VividRecords) {
    Bytes v;
    for (int w : {3, 2, 0, 2, 24}) put16be(v, uint32_t(w));
    // Count 0 stores nothing; a run past the row's end is cut there.
    v.insert(v.end(), {0, 99, 99, 99, 2, 10, 20, 30, 5, 1, 2, 3});
    v.insert(v.end(), {3, 7, 8, 9});
    fmtest::Loaded l;
    loadBytes(&l, "vivid", v);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(30, px(l, 0, 0, 0));
    EXPECT_EQ(10, px(l, 1, 0, 2));
    EXPECT_EQ(3, px(l, 2, 0, 0));
    EXPECT_EQ(9, px(l, 2, 1, 0));
    // Removes the only record of the second row, so the data ends exactly between two rows.
    v.resize(v.size() - 4);
    fmtest::Loaded cut;
    loadBytes(&cut, "vivid", v);
    EXPECT_EQ(kImageReadError, cut.result);
}

TEST_F(RenderingLayouts, RunCodersOfVividAndAlias) {
    BitmapRecord bm{};
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixRgb, 4, 300, 1));
    for (int x = 0; x < 300; ++x) {
        bitmapRow(&bm, 0)[3 * x] = 1, bitmapRow(&bm, 0)[3 * x + 1] = 2, bitmapRow(&bm, 0)[3 * x + 2] = 3;
    }
    const Bytes vivid = saved(&bm, "vivid");
    // The width 300 is stored as 1, 44 (256 + 44). A count is a single byte, so the row splits
    // into records of 255 and 45, each with its own blue, green and red.
    EXPECT_EQ((Bytes{1, 44, 0, 1, 0, 0, 0, 1, 0, 24, 255, 3, 2, 1, 45, 3, 2, 1}), vivid);
    bitmapFree(&bm);
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixGrey, 4, 300, 1));
    std::memset(bitmapRow(&bm, 0), 77, 300);
    bm.colorsUsed = 256;
    const Bytes alias = saved(&bm, "alias");
    // The header has the same five words as Vivid's, but with 0 as the fourth and 8 bits as the
    // fifth. A record is a count and one grey value.
    EXPECT_EQ((Bytes{1, 44, 0, 1, 0, 0, 0, 0, 0, 8, 255, 77, 45, 77}), alias);
    bitmapFree(&bm);
}

TEST_F(RenderingLayouts, MtvWriterStartsPixelsAfterTheLineFeed) {
    BitmapRecord bm{};
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixRgb, 4, 2, 1));
    std::memcpy(bitmapRow(&bm, 0), "\x01\x02\x03\x04\x05\x06", 6);
    // The reader accepts a 0x00 byte between the line feed and the pixels, but the writer emits
    // none: the first red sample comes straight after the line feed.
    EXPECT_EQ((Bytes{'2', ' ', '1', '\n', 1, 2, 3, 4, 5, 6}), saved(&bm, "mtv"));
    bitmapFree(&bm);
    Bytes zero;
    putText(zero, "2 1\n");
    // The file is one byte longer than its pixels need, and that byte is 0, so it is skipped and
    // red is 9. The same extra length with a nonzero first byte is refused in SizeAndHeaderTests.
    zero.insert(zero.end(), {0, 9, 8, 7, 6, 5, 4});
    fmtest::Loaded l;
    loadBytes(&l, "mtv", zero);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_EQ(9, px(l, 0, 0, 0));
}

// ---- Vista and Alias

Bytes vistaHeader(int w, int h, int bits) {
    // Only one byte of the width and of the height is set, so the helper serves sizes up to 255.
    // Pixel data, or the palette at 8 bits, starts at offset 36.
    Bytes b(36, 0);
    b[12] = uint8_t(w), b[14] = uint8_t(h), b[16] = uint8_t(bits);
    std::memcpy(b.data() + 20, "IGCH", 4);
    return b;
}

TEST_F(RenderingLayouts, VistaVariants) {
    {  // 15-bit words, bottom row first; 31 becomes 255
        Bytes b = vistaHeader(1, 2, 16);
        // Red occupies bits 10 to 14 and blue bits 0 to 4. The first word in the file belongs to
        // the bottom row, so the red pixel is found at y = 1 and the blue one at y = 0.
        put16le(b, 31 << 10);   // bottom: red
        put16le(b, 31);         // top: blue
        fmtest::Loaded l;
        loadBytes(&l, "vista", b);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(255, px(l, 0, 0, 2));
        EXPECT_EQ(255, px(l, 0, 1, 0));
        EXPECT_EQ(0, px(l, 0, 1, 1));
    }
    {
        fmtest::Loaded l;
        // One bit per pixel is not a known type, and the refusal has to leave the format's own
        // message behind.
        Bytes b = vistaHeader(1, 1, 1);
        b.push_back(0);
        loadBytes(&l, "vista", b);
        EXPECT_EQ(kImageTryNext, l.result);
        EXPECT_STREQ("Vista : Unknown image type !", l.info.message);
    }
    for (int bits : {16, 24, 32}) {  // rows cut short give 4
        Bytes b = vistaHeader(4, 3, bits);
        // Two complete rows and a single byte of the third. At 24 bits that is 3 * 4 * 2 + 1 = 25
        // bytes of the 36 needed.
        b.resize(b.size() + size_t(bits / 8) * 4 * 2 + 1, 0x40);
        fmtest::Loaded l;
        loadBytes(&l, "vista", b);
        EXPECT_EQ(kImageReadError, l.result) << bits;
    }
}

TEST_F(RenderingLayouts, VistaGreyBitmapGetsAGreyRamp) {
    BitmapRecord bm{};
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixGrey, 4, 3, 1));
    std::memcpy(bitmapRow(&bm, 0), "\x00\x80\xff", 3);
    bm.colorsUsed = 256;
    const Bytes b = saved(&bm, "vista");
    // The 36-byte header, a palette of 256 * 3 bytes and three indices. Entry i has to be i in its
    // components, so that the grey samples can be stored unchanged as indices.
    ASSERT_EQ(size_t(36 + 768 + 3), b.size());
    EXPECT_EQ(8, b[16]);
    for (int i : {0, 1, 128, 255}) {
        EXPECT_EQ(i, b[36 + 3 * i]);
        EXPECT_EQ(i, b[36 + 3 * i + 2]);
    }
    bitmapFree(&bm);
}

// The ray-tracer and Vista writers' files taken apart by hand from the
// formats' layouts: header words, row order, sample order and run records.
TEST_F(RenderingLayouts, WritersParsedByHand) {
    const int w = 3, h = 2;
    // The expected value of a sample, used both to fill the bitmaps and to build the wanted files.
    // The channels lie in separate ranges (from 1, 100 and 200 up), so swapped channels or planes
    // show at once. In row 1, pixel 1 repeats pixel 0 as 11, 100, 201, which gives the run coder
    // something to merge.
    auto sample = [](int x, int y, int c) {
        if (y == 1 && x == 1) x = 0;  // a run of two in the second row
        return uint8_t(c == 0 ? 10 * y + x + 1 : c == 1 ? 100 + x : 200 + y);
    };
    BitmapRecord rgb{}, rgba{};
    ASSERT_EQ(kImageOk, bitmapAllocate(&rgb, kPixRgb, 1, w, h));
    ASSERT_EQ(kImageOk, bitmapAllocate(&rgba, kPixRgba, 1, w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                if (c < 3) bitmapRow(&rgb, y)[3 * x + c] = sample(x, y, c);
                // Alpha uses the real x, so it differs even between the two pixels of equal
                // colour.
                bitmapRow(&rgba, y)[4 * x + c] = c < 3 ? sample(x, y, c) : uint8_t(40 + 50 * x + y);
            }

    Bytes planar;  // DKB and QRT: width, height, then per row its number and three planes
    // This gives 4 + 2 * (2 + 9) = 26 bytes. Row numbers count from the top, and each row holds
    // its three reds, then greens, then blues.
    put16le(planar, w), put16le(planar, h);
    for (int y = 0; y < h; ++y) {
        put16le(planar, uint32_t(y));
        for (int c = 0; c < 3; ++c)
            for (int x = 0; x < w; ++x) planar.push_back(sample(x, y, c));
    }
    Bytes mtv;  // text size and a line feed, then RGB pixels
    putText(mtv, "3 2\n");
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) mtv.push_back(sample(x, y, c));
    Bytes vivid;  // five words, then records of count, blue, green, red
    for (uint32_t v : {w, h, 0, h, 24}) put16be(vivid, v);
    // Row 0 has no equal neighbours and becomes three records of one pixel; in row 1 the repeated
    // pixel becomes a record of count 2. A run does not continue from one row into the next.
    vivid.insert(vivid.end(), {1, 200, 100, 1, 1, 200, 101, 2, 1, 200, 102, 3});
    vivid.insert(vivid.end(), {2, 201, 100, 11, 1, 201, 102, 13});
    // Rows are copied from the bitmap as they stand, so samples keep the order red, green, blue
    // and alpha. They are not padded: three 24-bit pixels take 9 bytes.
    auto vistaFile = [&](int bits, int bytes, const BitmapRecord& bm) {
        Bytes b(36, 0);
        b[12] = w, b[14] = h, b[16] = uint8_t(bits);
        std::memcpy(b.data() + 20, "IGCH", 4);
        for (int y = h - 1; y >= 0; --y)  // bottom row first
            b.insert(b.end(), bitmapRow(&bm, y), bitmapRow(&bm, y) + bytes * w);
        return b;
    };
    // dkb and qrt must write identical files, and so must mtv and ray.
    const struct {
        const char* format;
        BitmapRecord* bm;
        Bytes want;
    } cases[] = {
        {"dkb", &rgb, planar}, {"qrt", &rgb, planar},   {"mtv", &rgb, mtv},
        {"ray", &rgb, mtv},    {"vivid", &rgb, vivid},  {"vista", &rgb, vistaFile(24, 3, rgb)},
        {"vista", &rgba, vistaFile(32, 4, rgba)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.want, saved(c.bm, c.format)) << c.format << " " << c.bm->pixelType;

    // A palette bitmap: 256 RGB entries, then the indices bottom row first.
    BitmapRecord pal{};
    ASSERT_EQ(kImageOk, bitmapAllocate(&pal, kPixPalette, 1, w, h));
    for (int i = 0; i < 256; ++i) {
        // The three ramps differ, so exchanged components would be noticed. Red wraps at 256:
        // entry 37 is 259 - 256 = 3.
        pal.palette[kPalRed + i] = uint8_t(i * 7);
        pal.palette[kPalGreen + i] = uint8_t(255 - i);
        pal.palette[kPalBlue + i] = uint8_t(i / 3);
    }
    pal.colorsUsed = 256;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bitmapRow(&pal, y)[x] = uint8_t(60 * y + 9 * x + 5);
    const Bytes got = saved(&pal, "vista");
    ASSERT_EQ(size_t(36 + 768 + w * h), got.size());
    EXPECT_EQ(8, got[16]);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(Bytes({uint8_t(i * 7), uint8_t(255 - i), uint8_t(i / 3)}),
                  Bytes(got.begin() + 36 + 3 * i, got.begin() + 39 + 3 * i)) << i;
    // Picture row 0 is stored last. Pixel (2,0) has index 23 and is expected at 36 + 768 + 1 * 3 +
    // 2 = 809.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(60 * y + 9 * x + 5, got[36 + 768 + size_t(h - 1 - y) * w + x]);

    // A row of 300 equal pixels: records of 255 and 45.
    BitmapRecord wide{};
    ASSERT_EQ(kImageOk, bitmapAllocate(&wide, kPixRgb, 1, 300, 1));
    for (int x = 0; x < 300; ++x) std::memcpy(bitmapRow(&wide, 0) + 3 * x, "\x07\x08\x09", 3);
    const Bytes runs = saved(&wide, "vivid");
    // The first 10 bytes are the five header words, which are left out of the comparison.
    EXPECT_EQ(Bytes({255, 9, 8, 7, 45, 9, 8, 7}), Bytes(runs.begin() + 10, runs.end()));
    for (BitmapRecord* bm : {&rgb, &rgba, &pal, &wide}) bitmapFree(bm);
}

TEST_F(RenderingLayouts, AliasHeaderAndRecords) {
    // Ten rows of two pixels, each with a record of count 0 that must be skipped before the run
    // whose grey value is the row number.
    auto alias = [](int yOffset) {
        Bytes b;
        for (int v : {2, 10, 0, yOffset, 8}) put16be(b, uint32_t(v));
        for (int r = 0; r < 10; ++r) b.insert(b.end(), {0, 5, 2, uint8_t(r)});
        return b;
    };
    for (int y : {0, 9, 5}) {
        fmtest::Loaded l;
        loadBytes(&l, "alias", alias(y));
        // The fourth word may be 0 or the last row's index, 9; 5 is neither and the file is
        // refused.
        EXPECT_EQ(y == 5 ? kImageNotRecognised : kImageOk, l.result) << y;
        if (y == 9) {
            // Even with 9 in that word the rows stay in top-down order: row 3 holds 3, where a
            // flipped picture would show 6.
            EXPECT_EQ(3, px(l, 1, 3, 0));
        }
    }
    Bytes cut = alias(0);
    // The last row keeps only its record of count 0, which supplies no pixels, so the row is
    // incomplete.
    cut.resize(cut.size() - 2);
    fmtest::Loaded l;
    loadBytes(&l, "alias", cut);
    EXPECT_EQ(kImageReadError, l.result);
}

// ---- Wavefront RLA

struct RlaFile {
    int W, H, left = 0, bottom = 0, w, h, matte = 0, bits = 8;
    std::string program = "test";
    std::vector<std::vector<Bytes>> scanlines;  // bottom first; per channel the stored block
};

Bytes rlaBytes(const RlaFile& f) {
    Bytes b(740, 0);
    auto at16 = [&](size_t o, int v) { b[o] = uint8_t(v >> 8), b[o + 1] = uint8_t(v); };
    // The header stores first and last positions and not sizes, hence the - 1: a width of 4 is
    // written as 0 and 3.
    at16(0, 0), at16(2, f.W - 1), at16(4, 0), at16(6, f.H - 1);
    at16(8, f.left), at16(10, f.left + f.w - 1), at16(12, f.bottom), at16(14, f.bottom + f.h - 1);
    at16(20, 3), at16(22, f.matte), at16(658, f.bits);
    std::memcpy(b.data() + 400, f.program.data(), f.program.size());
    std::memcpy(b.data() + 580, "rgb", 3);
    size_t table = b.size();
    // The whole table is reserved before any scanline is appended, because its entries are offsets
    // from the start of the file. With one scanline the data begins at 740 + 4 = 744.
    b.resize(b.size() + 4 * f.scanlines.size());
    for (size_t y = 0; y < f.scanlines.size(); ++y) {
        const uint32_t off = uint32_t(b.size());
        b[table + 4 * y] = uint8_t(off >> 24), b[table + 4 * y + 1] = uint8_t(off >> 16);
        b[table + 4 * y + 2] = uint8_t(off >> 8), b[table + 4 * y + 3] = uint8_t(off);
        for (const Bytes& ch : f.scanlines[y]) {
            // A channel block is preceded by its length in bytes as stored, not as decoded.
            put16be(b, uint32_t(ch.size()));
            b.insert(b.end(), ch.begin(), ch.end());
        }
    }
    return b;
}

// A run of n copies of v (n up to 128).
Bytes run(int n, uint8_t v) { return Bytes{uint8_t(n - 1), v}; }

TEST_F(RenderingLayouts, RlaActiveWindowInsideALargerWindow) {
    RlaFile f;
    // The active window covers columns 1 and 2 of the middle row in a picture of 4 by 3. The image
    // must have the full window's size, with black around the stored pixels.
    f.W = 4, f.H = 3, f.left = 1, f.bottom = 1, f.w = 2, f.h = 1;
    f.scanlines = {{run(2, 10), run(2, 20), run(2, 30)}};
    fmtest::Loaded l;
    loadBytes(&l, "rla", rlaBytes(f));
    ASSERT_EQ(kImageOk, l.result);
    ASSERT_EQ(4, l.bm.width);
    ASSERT_EQ(3, l.bm.height);
    EXPECT_EQ(10, px(l, 1, 1, 0));
    EXPECT_EQ(30, px(l, 2, 1, 2));
    EXPECT_EQ(0, px(l, 0, 1, 0));
    EXPECT_EQ(0, px(l, 3, 1, 0));
    EXPECT_EQ(0, px(l, 1, 2, 0));
    EXPECT_EQ(0, px(l, 1, 0, 0));
}

TEST_F(RenderingLayouts, RlaDepthAndCoveragePages) {
    RlaFile f;
    f.W = 3, f.H = 1, f.w = 3, f.h = 1;
    // The Z and C in brackets announce the additional channels. They add two pages, and a scanline
    // then has 3 colour, 4 depth and 1 coverage block.
    f.program = "renderer ( Z C )";
    // Depth floats 1, 2, 3, stored as four byte channels, most significant first.
    Bytes z[4];
    for (float v : {1.0f, 2.0f, 3.0f}) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        // Splits the float by byte significance: 1.0 is 0x3F800000, so z[0] gets 0x3F, z[1] gets
        // 0x80 and the other two get 0.
        for (int k = 0; k < 4; ++k) z[k].push_back(uint8_t(u >> (24 - 8 * k)));
    }
    std::vector<Bytes> line = {run(3, 1), run(3, 2), run(3, 3)};
    for (const Bytes& zk : z) {
        // A leading byte of 256 - n announces n literal bytes, so 253 is followed by three.
        Bytes lit{uint8_t(256 - 3)};
        lit.insert(lit.end(), zk.begin(), zk.end());
        line.push_back(lit);
    }
    line.push_back(Bytes{uint8_t(256 - 3), 7, 8, 9});
    f.scanlines = {line};
    const Bytes data = rlaBytes(f);
    fmtest::Loaded colour, depth, coverage;
    loadBytes(&colour, "rla", data, 0);
    loadBytes(&depth, "rla", data, 1);
    loadBytes(&coverage, "rla", data, 2);
    ASSERT_EQ(kImageOk, colour.result);
    EXPECT_EQ(3, colour.info.imageCount);
    EXPECT_EQ(2, px(colour, 2, 0, 1));
    ASSERT_EQ(kImageOk, depth.result);
    EXPECT_EQ(0, px(depth, 0, 0, 0));
    // Depth is stretched from its smallest to its largest value: (2 - 1) / (3 - 1) * 255 is 127.5,
    // cut to 127. Coverage below is shown as stored.
    EXPECT_EQ(127, px(depth, 1, 0, 0));
    EXPECT_EQ(255, px(depth, 2, 0, 0));
    ASSERT_EQ(kImageOk, coverage.result);
    EXPECT_EQ(8, px(coverage, 1, 0, 0));

    // The data still has eight channels, but without Z or C in the brackets only the colour page
    // is counted.
    f.program = "renderer ( X )";
    fmtest::Loaded plain;
    loadBytes(&plain, "rla", rlaBytes(f));
    EXPECT_EQ(1, plain.info.imageCount);
}

TEST_F(RenderingLayouts, RlaDepthWithEqualValuesIsBlack) {
    RlaFile f;
    f.W = 2, f.H = 1, f.w = 2, f.h = 1;
    f.program = "( Z )";
    std::vector<Bytes> line = {run(2, 1), run(2, 2), run(2, 3)};
    // The four bytes 0x40, 0, 0, 0 make 2.0 for both pixels. Smallest and largest depth are then
    // equal, which leaves no range to stretch over, and the page must come out black.
    for (uint8_t b : {0x40, 0x00, 0x00, 0x00}) line.push_back(Bytes{b, b});  // stored raw: 2.0 everywhere
    f.scanlines = {line};
    fmtest::Loaded depth;
    loadBytes(&depth, "rla", rlaBytes(f), 1);
    ASSERT_EQ(kImageOk, depth.result);
    EXPECT_EQ(0, px(depth, 1, 0, 0));
}

TEST_F(RenderingLayouts, RlaBadChannelLengths) {
    struct Case {
        int bits;
        Bytes channel;
        ImageResult want;
    };
    // For the width of 4 used here, the longest 8-bit block accepted is 8 bytes, so 9 are refused,
    // and a float channel needs 16, so 8 are refused. In the last case each 0x7F asks for 128
    // pixels where there are only four.
    const Case cases[] = {
        {8, Bytes{}, kImageTryNext},                         // empty channel
        {8, Bytes(9, 0x7F), kImageTryNext},                  // above twice the width
        {32, Bytes(8, 0), kImageTryNext},                    // floats need four bytes a pixel
        {16, Bytes(20, 0x7F), kImageTryNext},                // beyond the 16-bit buffer
        {8, Bytes{0x7F, 1, 0x7F, 2, 0x7F, 3}, kImageOk},     // runs longer than the row stop at its end
    };
    for (const Case& c : cases) {
        RlaFile f;
        f.W = 4, f.H = 1, f.w = 4, f.h = 1, f.bits = c.bits;
        f.scanlines = {{c.channel, c.channel, c.channel}};
        fmtest::Loaded l;
        loadBytes(&l, "rla", rlaBytes(f));
        EXPECT_EQ(c.want, l.result) << c.bits << " " << c.channel.size();
        if (c.want == kImageTryNext) {
            EXPECT_STREQ("Wavefront : Bad scanline encoding !", l.info.message);
        }
    }
}

TEST_F(RenderingLayouts, RlaRunCoder) {
    Bytes equal(300, 5), out(600);
    const int32_t n = rlaEncodeRun(out.data(), equal.data(), 300);
    // The encoder stops a run at 127, stored as 126: 127 + 127 + 46 = 300, and the last count is
    // stored as 45.
    EXPECT_EQ((Bytes{126, 5, 126, 5, 45, 5}), Bytes(out.begin(), out.begin() + n));
    Bytes alternating(200);
    for (int i = 0; i < 200; ++i) alternating[i] = uint8_t(i & 1);
    const int32_t m = rlaEncodeRun(out.data(), alternating.data(), 200);
    // No two neighbours are equal, so the output opens with a literal, which is limited to 127
    // bytes as well.
    EXPECT_EQ(256 - 127, out[0]);
    Bytes back(200);
    // The result is the number of decoded bytes, not the m bytes consumed.
    EXPECT_EQ(200, rlaDecodeRun(out.data(), m, back.data(), 200));
    EXPECT_EQ(alternating, back);
}

TEST_F(RenderingLayouts, RlaRgbaHasAMatteChannel) {
    BitmapRecord bm{};
    ASSERT_TRUE(rd::pattern(&bm, kPixRgba, 5, 2));
    const Bytes b = saved(&bm, "rla");
    // Offset 23 is the low byte of the matte channel count.
    EXPECT_EQ(1, b[23]);
    // First scanline: four channel blocks, then the file ends after the second scanline.
    size_t at = (size_t(b[740]) << 24) | (size_t(b[741]) << 16) | (size_t(b[742]) << 8) | b[743];
    // Steps from block to block by the length word and its data. Four steps from the first table
    // entry must land exactly on the second scanline's offset, which shows that there are four
    // blocks and nothing between them.
    for (int ch = 0; ch < 4; ++ch) at += 2 + ((size_t(b[at]) << 8) | b[at + 1]);
    const size_t second = (size_t(b[746]) << 8) | b[747];
    EXPECT_EQ(second, at);
    bitmapFree(&bm);
}

// ---- Maya IFF / TDI

TEST_F(RenderingLayouts, IffRunCoder) {
    Bytes out(512);
    const Bytes a{1, 2, 3, 3, 3, 4};
    int32_t n = iffEncodeRun(a.data(), int32_t(a.size()), out.data(), 512);
    // A literal starts with its length minus one, a run with 0x80 plus its length minus one: two
    // literals, three times 3, one literal.
    EXPECT_EQ((Bytes{1, 1, 2, 0x82, 3, 0, 4}), Bytes(out.begin(), out.begin() + n));
    Bytes b;
    // Ascending values 0 to 126 and then 126 twice more, 129 bytes in all. The first 126 has to
    // leave the literal and join the run, so the literal ends after 126 bytes with a count of 125.
    for (int i = 0; i < 127; ++i) b.push_back(uint8_t(i));
    b.push_back(126), b.push_back(126);
    n = iffEncodeRun(b.data(), int32_t(b.size()), out.data(), 512);
    ASSERT_EQ(1 + 126 + 2, n);
    EXPECT_EQ(125, out[0]);
    EXPECT_EQ(0x82, out[127]);
    EXPECT_EQ(126, out[128]);
    // Output that would reach the limit is refused.
    EXPECT_EQ(0, iffEncodeRun(a.data(), int32_t(a.size()), out.data(), 7));
}

// Reads a big-endian 32-bit number without checking bounds. The cast before each shift keeps a
// first byte of 0x80 or above out of the sign bit of int.
uint32_t be32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST_F(RenderingLayouts, TdiWriterTiles) {
    BitmapRecord bm{};
    ASSERT_TRUE(rd::pattern(&bm, kPixRgb, 300, 200));
    const Bytes b = saved(&bm, "tdi");
    std::vector<std::vector<int>> bounds;
    // Tags start on multiples of four, so the search moves in steps of four. The 16 bytes cover
    // tag, size and the four bounds.
    for (size_t at = 0; at + 16 <= b.size(); at += 4)
        if (std::memcmp(b.data() + at, "RGBA", 4) == 0)
            bounds.push_back({b[at + 8] << 8 | b[at + 9], b[at + 10] << 8 | b[at + 11], b[at + 12] << 8 | b[at + 13],
                              b[at + 14] << 8 | b[at + 15]});
    // Bounds are inclusive and tiles are at most 128 by 128, in rows from left to right. The last
    // column is 300 - 256 = 44 wide and the last row 200 - 128 = 72 high.
    const std::vector<std::vector<int>> want = {{0, 0, 127, 127},   {128, 0, 255, 127},   {256, 0, 299, 127},
                                                {0, 128, 127, 199}, {128, 128, 255, 199}, {256, 128, 299, 199}};
    EXPECT_EQ(want, bounds);
    bitmapFree(&bm);
}

// The header's flags have no grey form: grey is stored as RGB (flags 1),
// which other readers see as three channels.
TEST_F(RenderingLayouts, TdiGreyIsWrittenAsRgb) {
    BitmapRecord bm{};
    ASSERT_TRUE(rd::pattern(&bm, kPixGrey, 9, 4));
    const Bytes b = saved(&bm, "tdi");
    size_t at = 0;
    while (at < b.size() && std::memcmp(b.data() + at, "TBHD", 4) != 0) at += 4;
    ASSERT_LT(at, b.size());
    // Skips tag and size (8 bytes), then width, height and two words (12 bytes) to reach the
    // flags.
    EXPECT_EQ(1u, be32(b, at + 8 + 12));
    fmtest::Loaded l;
    loadBytes(&l, "tdi", b);
    ASSERT_EQ(kImageOk, l.result);
    EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), fmtest::rgbOf(l.bm)));
    bitmapFree(&bm);
}

// A TDI file of one tile; `tileData` follows the bounds.
Bytes tdiFile(int w, int h, uint32_t flags, uint16_t bytes, uint32_t compression, std::vector<int> bounds,
              const Bytes& tileData, int tiles = 1) {
    Bytes tbhd;
    put32be(tbhd, uint32_t(w)), put32be(tbhd, uint32_t(h)), put16be(tbhd, 1), put16be(tbhd, 1);
    // The fields add up to the 24 bytes declared for TBHD below. The word after the flags is 0 for
    // 8-bit samples and 1 for 16-bit ones.
    put32be(tbhd, flags), put16be(tbhd, bytes), put16be(tbhd, uint32_t(tiles)), put32be(tbhd, compression);
    Bytes rgba;
    for (int v : bounds) put16be(rgba, uint32_t(v));
    rgba.insert(rgba.end(), tileData.begin(), tileData.end());
    Bytes body;
    putText(body, "TBHD"), put32be(body, 24);
    body.insert(body.end(), tbhd.begin(), tbhd.end());
    // The size is made up of the TBMP tag, the tile chunk with its 8-byte head, and the XTRA chunk
    // of 8 + 4 bytes.
    putText(body, "FOR4"), put32be(body, uint32_t(4 + 8 + rgba.size() + 8 + 4)), putText(body, "TBMP");
    putText(body, "RGBA"), put32be(body, uint32_t(rgba.size()));
    body.insert(body.end(), rgba.begin(), rgba.end());
    while (body.size() % 4) body.push_back(0);
    putText(body, "XTRA"), put32be(body, 4), put32be(body, 0);  // beyond the tile count: ignored
    Bytes b;
    putText(b, "FOR4"), put32be(b, uint32_t(4 + body.size())), putText(b, "CIMG");
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

TEST_F(RenderingLayouts, TdiReaderCases) {
    // Three equal pixels red 1, green 2, blue 3: raw (stored blue, green,
    // red) and as coded planes, smaller than the raw tile.
    const Bytes raw{3, 2, 1, 3, 2, 1, 3, 2, 1};
    // One run of three for each plane in the order blue, green, red. That is 6 bytes against 9
    // raw, and the shorter size is what marks the tile as coded.
    const Bytes coded{0x82, 3, 0x82, 2, 0x82, 1};
    // Each sample has its value in the first byte and 9 in the second. The image keeps the first,
    // so all the cases that load expect the same 1, 2, 3.
    const Bytes raw16{3, 9, 2, 9, 1, 9, 3, 9, 2, 9, 1, 9, 3, 9, 2, 9, 1, 9};
    const Bytes coded16{0x82, 3, 0x82, 2, 0x82, 1, 0x82, 9, 0x82, 9, 0x82, 9};
    struct Case {
        const char* what;
        Bytes file;
        ImageResult want;
        // Null or an empty string means that the message is not compared.
        const char* message;
    };
    // A raw tile whose size counts one byte more than the file holds, as
    // OpenImageIO writes it when the tile is the file's last.
    Bytes rawAtEnd = tdiFile(3, 1, 1, 0, 1, {0, 0, 2, 0}, raw);
    size_t tile = 0;
    while (std::memcmp(rawAtEnd.data() + tile, "RGBA", 4) != 0) tile += 4;
    // Raises the low byte of the chunk size from 17 to 18, then cuts the file right after the nine
    // pixel bytes. This drops the padding and XTRA, so the declared byte really lies past the end.
    rawAtEnd[tile + 7] = uint8_t(rawAtEnd[tile + 7] + 1);
    rawAtEnd.resize(tile + 8 + 8 + raw.size());
    const Case cases[] = {
        {"raw", tdiFile(3, 1, 1, 0, 1, {0, 0, 2, 0}, raw), kImageOk, ""},
        {"raw, size past the end", rawAtEnd, kImageOk, ""},
        {"raw, no compression", tdiFile(3, 1, 1, 0, 0, {0, 0, 2, 0}, raw), kImageOk, ""},
        {"coded", tdiFile(3, 1, 1, 0, 1, {0, 0, 2, 0}, coded), kImageOk, ""},
        {"compression 2", tdiFile(3, 1, 1, 0, 2, {0, 0, 2, 0}, raw), kImageTryNext, "TDI : Unknown Compression type !"},
        {"x2 past width", tdiFile(3, 1, 1, 0, 1, {0, 0, 3, 0}, raw), kImageTryNext, "TDI : Bad tile size !"},
        {"x1 above x2", tdiFile(3, 1, 1, 0, 1, {2, 0, 1, 0}, raw), kImageTryNext, "TDI : Bad tile size !"},
        // 16 bits coded: the high-byte planes, then the low-byte planes.
        {"coded 16-bit", tdiFile(3, 1, 1, 1, 1, {0, 0, 2, 0}, coded16), kImageOk, ""},
        {"coded 16-bit without low bytes", tdiFile(3, 1, 1, 1, 1, {0, 0, 2, 0}, coded), kImageReadError, nullptr},
        {"raw 16-bit", tdiFile(3, 1, 1, 1, 1, {0, 0, 2, 0}, raw16), kImageOk, ""},
    };
    for (const Case& c : cases) {
        fmtest::Loaded l;
        loadBytes(&l, "tdi", c.file);
        EXPECT_EQ(c.want, l.result) << c.what;
        if (c.message && *c.message) {
            EXPECT_STREQ(c.message, l.info.message) << c.what;
        }
        // The result is tested again because a failed EXPECT does not stop the test, and there
        // would be no picture to take pixels from.
        if (c.want == kImageOk && l.result == kImageOk)
            for (int x = 0; x < 3; ++x) {
                EXPECT_EQ(1, px(l, x, 0, 0)) << c.what;
                EXPECT_EQ(2, px(l, x, 0, 1)) << c.what;
                EXPECT_EQ(3, px(l, x, 0, 2)) << c.what;
            }
    }
}

TEST_F(RenderingLayouts, TdiTileAsLargeAsRawIsWrittenRaw) {
    BitmapRecord bm{};
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixGrey, 4, 4, 1));
    std::memcpy(bitmapRow(&bm, 0), "\x01\x02\x03\x04", 4);
    bm.colorsUsed = 256;
    const Bytes b = saved(&bm, "tdi");
    size_t at = 0;
    while (std::memcmp(b.data() + at, "RGBA", 4) != 0) at += 4;
    // Coding would need 1 + 4 bytes for each of three planes, 15 against 12 raw, so the raw form
    // is kept. The size is 8 bytes of bounds plus those 12.
    EXPECT_EQ(8u + 12u, be32(b, at + 4));
    EXPECT_EQ((Bytes{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}), Bytes(b.begin() + long(at) + 16, b.begin() + long(at) + 28));
    bitmapFree(&bm);
}

// ---- Pegs

Bytes chunk(const char* tag, const Bytes& data) {
    // The size field counts the data only; the zeros that fill the chunk up to a multiple of four
    // come on top.
    Bytes b;
    putText(b, tag);
    put32be(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    while (b.size() % 4) b.push_back(0);
    return b;
}

Bytes pegsFile(bool fver, int type, uint32_t width, uint32_t height, const Bytes& tileData, std::vector<int> bounds,
               bool palette, bool strayChunk) {
    Bytes body;
    putText(body, "CIMG");
    if (fver) {
        Bytes v;
        // These two words become the version text, here v2.3; without the chunk the reader reports
        // v1.0.
        put16be(v, 2), put16be(v, 3);
        const Bytes c = chunk("FVER", v);
        body.insert(body.end(), c.begin(), c.end());
    }
    Bytes tbhd;
    // The fifth value is the number of chunks in TBMP. The stray chunk counts as one, so it
    // becomes 2 and the reader has to pass over JUNK to reach the tile.
    for (uint32_t v : {width, height, 0u, 0u, strayChunk ? 2u : 1u, 0u, 0u, 0u}) put32be(tbhd, v);
    const Bytes t = chunk("TBHD", tbhd);
    body.insert(body.end(), t.begin(), t.end());
    Bytes flds = chunk("TYP ", Bytes{uint8_t(type)});
    if (palette) {
        Bytes cmp;
        // Two entries of four bytes: a zero, then blue, green and red. Index 0 is therefore red 10
        // and index 1 red 40.
        cmp.insert(cmp.end(), {0, 30, 20, 10, 0, 60, 50, 40});
        const Bytes c = chunk("CMP ", cmp);
        flds.insert(flds.end(), c.begin(), c.end());
    }
    const Bytes f = chunk("FLDS", flds);
    body.insert(body.end(), f.begin(), f.end());
    Bytes tiles;
    if (strayChunk) {
        const Bytes s = chunk("JUNK", Bytes(12, 0x55));
        tiles.insert(tiles.end(), s.begin(), s.end());
    }
    Bytes rgba;
    for (int v : bounds) put16be(rgba, uint32_t(v));
    rgba.insert(rgba.end(), tileData.begin(), tileData.end());
    const Bytes r = chunk("RGBA", rgba);
    tiles.insert(tiles.end(), r.begin(), r.end());
    putText(body, "FOR4"), put32be(body, uint32_t(4 + tiles.size())), putText(body, "TBMP");
    body.insert(body.end(), tiles.begin(), tiles.end());
    Bytes b;
    putText(b, "FOR4"), put32be(b, uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

TEST_F(RenderingLayouts, PegsBilevelAndIndexed) {
    {  // PXS: width in bytes of 8 pixels, negated without a palette, version 1.0 without FVER
        Bytes data(10 * 2);
        // Each row alternates 0x0F and 0xFF. The highest bit is the leftmost pixel: bits 0000 1111
        // negated give four white and four black pixels, and the next byte is all black.
        for (size_t i = 0; i < data.size(); ++i) data[i] = i % 2 ? 0xFF : 0x0F;
        fmtest::Loaded l;
        loadBytes(&l, "pegs", pegsFile(false, 0, 10, 2, data, {0, 0, 9, 1}, false, false));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(80, l.bm.width);
        EXPECT_STREQ("Pegs v1.0(PXS)", l.info.formatText);
        EXPECT_EQ(255, px(l, 0, 0, 0));  // a 0 bit, negated
        EXPECT_EQ(0, px(l, 7, 0, 0));
        EXPECT_EQ(0, px(l, 8, 0, 0));
    }
    {  // PXA with a CMP palette, a coded tile and a stray chunk before the tile
        // Two runs of four, index 1 and then index 0, one for each row: 4 bytes where the raw tile
        // has 8, so it is decoded.
        const Bytes coded{0x83, 1, 0x83, 0};
        fmtest::Loaded l;
        loadBytes(&l, "pegs", pegsFile(true, 1, 4, 2, coded, {0, 0, 3, 1}, true, true));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_STREQ("Pegs v2.3(PXA)", l.info.formatText);
        // Bottom row first: tile row 0 is the picture's bottom row.
        EXPECT_EQ(40, px(l, 0, 1, 0));
        EXPECT_EQ(60, px(l, 0, 1, 2));
        EXPECT_EQ(10, px(l, 1, 0, 0));
    }
    {
        fmtest::Loaded l;
        // Bounds are inclusive, so a last column of 3 does not fit a width of 3. The message
        // begins with PXS although the file is of type 1.
        loadBytes(&l, "pegs", pegsFile(false, 1, 3, 2, Bytes(6, 0), {0, 0, 3, 1}, false, false));
        EXPECT_EQ(kImageTryNext, l.result);
        EXPECT_STREQ("PXS : Bad tile size !", l.info.message);
    }
}

// ---- Softimage

Bytes softHeader(uint16_t w, uint16_t h, uint16_t fields) {
    // The header is 104 bytes: 8 here, 80 of comment, 4 of tag and 12 for the remaining fields.
    // The writer tests below count from 104 to find the first channel packet.
    Bytes b{0x53, 0x80, 0xF6, 0x34, 0x40, 0x20, 0, 0};
    Bytes comment(80, 0);
    std::memcpy(comment.data(), "hello", 5);
    b.insert(b.end(), comment.begin(), comment.end());
    putText(b, "PICT");
    put16be(b, w), put16be(b, h), put32be(b, 0x3F800000), put16be(b, fields), put16be(b, 0);
    return b;
}

TEST_F(RenderingLayouts, SoftimageHeaderAndPackets) {
    struct Case {
        const char* what;
        Bytes data;
        ImageResult want;
        // 0 means that the depth is not checked, as for the refused files.
        int bits;
    };
    // Takes the header by value, so every case gets its own copy.
    auto with = [](Bytes b, std::initializer_list<uint8_t> tail) {
        b.insert(b.end(), tail);
        return b;
    };
    Bytes badMagic = with(softHeader(1, 1, 3), {0, 8, 0, 0xE0, 1, 2, 3});
    badMagic[2] = 0, badMagic[3] = 0;
    Bytes many = softHeader(1, 1, 3);
    // A packet is a flag telling whether another follows, the bits per sample, the storage kind
    // and a channel mask. These 21 all announce a successor, and one closing packet ends the
    // chain.
    for (int i = 0; i < 21; ++i) many.insert(many.end(), {1, 8, 0, 0xE0});
    many.insert(many.end(), {0, 8, 0, 0xE0});
    const Case cases[] = {
        {"fields 0", with(softHeader(1, 1, 0), {0, 8, 0, 0xE0, 1, 2, 3}), kImageOk, 24},
        {"fields 1", with(softHeader(1, 1, 1), {0, 8, 0, 0xE0, 1, 2, 3}), kImageTryNext, 0},
        {"alpha", with(softHeader(1, 1, 3), {1, 8, 0, 0xE0, 0, 8, 0, 0x10, 1, 2, 3, 4}), kImageOk, 32},
        {"magic", badMagic, kImageNotRecognised, 0},
        {"mask", with(softHeader(1, 1, 3), {0, 8, 0, 0x80, 1}), kImageTryNext, 0},
        {"storage 1", with(softHeader(1, 1, 3), {0, 8, 1, 0xE0, 1, 2, 3}), kImageTryNext, 0},
        {"21 packets", many, kImageTryNext, 0},
        {"short row", with(softHeader(2, 1, 3), {0, 8, 0, 0xE0, 1, 2, 3}), kImageReadError, 0},
    };
    for (const Case& c : cases) {
        fmtest::Loaded l;
        loadBytes(&l, "soft", c.data);
        EXPECT_EQ(c.want, l.result) << c.what;
        if (c.bits) {
            EXPECT_EQ(c.bits, l.bm.bytesPerPixel * 8) << c.what;
        }
    }
}

TEST_F(RenderingLayouts, SoftimageRunsStopAtTheRowEnd) {
    // Colour: a run of 2 then a run of 5 that passes the 4-pixel row (its
    // pixel is not read); alpha: a run of 2, then a run of 9 passing the row.
    // Neither writes outside the row, and the rest of the row stays as it was.
    Bytes b = softHeader(4, 1, 3);
    b.insert(b.end(), {1, 8, 2, 0xE0, 0, 8, 2, 0x10});
    // 0x81 is a run of two and 0x84 a run of five, with only two pixels of the row left. The next
    // byte read must therefore be the alpha channel's 0x81; taking a colour after 0x84 would shift
    // everything behind it.
    b.insert(b.end(), {0x81, 10, 20, 30, 0x84});
    b.insert(b.end(), {0x81, 50, 0x88, 99});
    fmtest::Loaded l;
    loadBytes(&l, "soft", b);
    ASSERT_EQ(kImageOk, l.result);
    // The colour is divided by alpha again on loading: 10 * 255 / 50 = 51.
    EXPECT_EQ(51, px(l, 1, 0, 0));  // 10 stored multiplied by alpha 50
    EXPECT_EQ(0, px(l, 2, 0, 0));
    const Bytes alpha = fmtest::alphaOf(l.bm);
    EXPECT_EQ((Bytes{50, 50, 0, 0}), alpha);
}

TEST_F(RenderingLayouts, SoftimageCoders) {
    BitmapRecord bm{};
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixRgb, 4, 300, 1));
    std::memset(bitmapRow(&bm, 0), 9, 900);
    Bytes b = saved(&bm, "soft", 1);
    // A first byte of 128 introduces a run with a 16-bit count: 0x012C is 300. The pixel then
    // follows once.
    EXPECT_EQ((Bytes{0, 8, 2, 0xE0, 128, 0x01, 0x2C, 9, 9, 9}), Bytes(b.begin() + 104, b.end()));
    bitmapFree(&bm);

    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixRgb, 4, 130, 1));
    for (int x = 0; x < 130; ++x)
        for (int c = 0; c < 3; ++c) bitmapRow(&bm, 0)[3 * x + c] = uint8_t(x < 128 ? x : 200);
    b = saved(&bm, "soft", 1);
    ASSERT_EQ(size_t(104 + 4 + 1 + 128 * 3 + 1 + 3), b.size());
    EXPECT_EQ(127, b[108]);
    EXPECT_EQ(0x81, b[108 + 1 + 128 * 3]);
    bitmapFree(&bm);

    // Uncompressed RGBA: the colour triples of the row, multiplied by their
    // alpha, then its alpha bytes.
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixRgba, 4, 2, 1));
    std::memcpy(bitmapRow(&bm, 0), "\xC8\x64\x32\x80\x0A\x14\x1E\xFF", 8);
    b = saved(&bm, "soft", 0);
    // Red 200 at alpha 128 is stored as 200 * 128 / 255 = 100, cut from 100.4, while the second
    // pixel has alpha 255 and stays as it is. The alpha bytes themselves follow after the whole
    // row of colour.
    EXPECT_EQ((Bytes{1, 8, 0, 0xE0, 0, 8, 0, 0x10, 100, 50, 25, 10, 20, 30, 128, 255}), Bytes(b.begin() + 104, b.end()));
    bitmapFree(&bm);
}

}  // namespace

namespace {

class RenderingComments : public fmtest::FormatFileTest {};

TEST_F(RenderingComments, SoftimageCommentReachesTheImage) {
    Bytes b = softHeader(1, 1, 3);
    b.insert(b.end(), {0, 8, 0, 0xE0, 1, 2, 3});
    fmtest::Loaded l;
    // loadBytes asks for no comments, so the loader is called directly with kLoadComments.
    fmtest::load(&l, file("c.pic", b), 0, kLoadComments, ws::formatIndex("soft"));
    ASSERT_EQ(kImageOk, l.result);
    // Has to stop the test on null, since the comparison below reads the text. The 80-byte field
    // is filled up with zeros, and the comment ends at the first of them.
    ASSERT_NE(nullptr, l.bm.comment);
    EXPECT_STREQ("hello", l.bm.comment);
}

}  // namespace
