// Macintosh PICT: ppmtopict's and ImageMagick's pictures decoded like
// ImageMagick decodes them, hand-made opcode streams for each raster form,
// failures and a damaged-file corpus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "tests/lib/formats/format_oracle.h"

using fmtest::Bytes;

namespace {

// Big-endian, as PICT stores its numbers. Bits above the low 16 are dropped, so callers can pass
// values such as 0x8000 | rowBytes in an int without masking.
void put16(Bytes* b, int v) {
    b->push_back(uint8_t(v >> 8));
    b->push_back(uint8_t(v));
}
void put32(Bytes* b, uint32_t v) {
    put16(b, int(v >> 16));
    put16(b, int(v & 0xFFFF));
}
// The order is top, left, bottom, right, so height goes in before width although the parameters
// are w, h. With 3 by 2 the words are 0, 0, 2, 3.
void putRect(Bytes* b, int w, int h) {
    put16(b, 0);
    put16(b, 0);
    put16(b, h);
    put16(b, w);
}

// 512-byte header, size, frame and the version 2 opening.
Bytes pictV2(int w, int h) {
    // The zero size word sits at 512 and the frame at 514 to 521, so the version opcode starts at
    // 512 + 10. The tests below that patch the version word rely on this offset.
    Bytes b(512, 0);
    put16(&b, 0);
    putRect(&b, w, h);
    put16(&b, 0x0011);
    put16(&b, 0x02FF);
    return b;
}

// Rows as PackBits literals with a count byte (or word when rowBytes > 250).
void packedRows(Bytes* b, const std::vector<Bytes>& rows, int rowBytes) {
    for (const Bytes& row : rows) {
        // Rows of fewer than 8 row bytes are stored raw, with neither a count nor PackBits flags,
        // so the small pictures here exercise a different path from the wide ones.
        if (rowBytes < 8) {
            b->insert(b->end(), row.begin(), row.end());
            continue;
        }
        Bytes packed;
        // A PackBits literal holds at most 128 bytes, and its flag byte is the length less one. A
        // 300-byte row becomes pieces of 128, 128 and 44 with flags 127, 127 and 43, which makes
        // 303 packed bytes. No runs are ever written.
        for (size_t at = 0; at < row.size(); at += 128) {
            const size_t n = std::min<size_t>(128, row.size() - at);
            packed.push_back(uint8_t(n - 1));
            packed.insert(packed.end(), row.begin() + long(at), row.begin() + long(at + n));
        }
        // The width of the count follows rowBytes, not the packed size. The one-byte form still
        // fits at the limit: 250 bytes take two flags, so the count is 252.
        if (rowBytes > 250)
            put16(b, int(packed.size()));
        else
            b->push_back(uint8_t(packed.size()));
        b->insert(b->end(), packed.begin(), packed.end());
    }
}

// Writes what follows the row bytes word of a pixmap: bounds, version, packing, resolution, pixel
// layout and three unused longs. The caller must already have written the opcode and row bytes,
// and for direct pixels the base address between them.
void pixMapFields(Bytes* b, int w, int h, int packType, int pixelType, int pixelSize, int cmpCount, int cmpSize) {
    putRect(b, w, h);
    put16(b, 0);
    put16(b, packType);
    put32(b, 0);
    // Resolutions are 16.16 fixed point, hence the shift. Horizontal 72 and vertical 144 differ so
    // that a reader that swaps the two is noticed.
    put32(b, 72u << 16);
    put32(b, 144u << 16);
    put16(b, pixelType);
    put16(b, pixelSize);
    put16(b, cmpCount);
    put16(b, cmpSize);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
}

// Opcode 0x98 with an 8-bit pixmap of the given colours; pixel value i has colour (i, 2i, 3i).
void indexedPixmap(Bytes* b, int w, const std::vector<Bytes>& rows, int colours, int cmpCount = 1) {
    put16(b, 0x0098);
    // From 8 pixels on, the row is padded to an even length. Below that it stays w, which selects
    // the raw row form in packedRows.
    const int rowBytes = w < 8 ? w : (w + 1) & ~1;
    // The high bit of the row bytes word marks a pixmap rather than a one-bit bitmap.
    put16(b, 0x8000 | rowBytes);
    pixMapFields(b, w, int(rows.size()), 0, 0, 8, cmpCount, 8);
    put32(b, 0);
    put16(b, 0);
    // The colour table stores its last index, not its length, so 16 colours are written as 15.
    put16(b, colours - 1);
    for (int i = 0; i < colours; ++i) {
        put16(b, i);
        // Multiplying by 0x101 puts the same byte in both halves of the 16-bit component, so
        // either half gives the expected value: entry 15 has red 0x0F0F, green 0x1E1E and blue
        // 0x2D2D, read as 15, 30, 45.
        put16(b, i * 0x101);
        put16(b, 2 * i * 0x101 & 0xFFFF);
        put16(b, 3 * i * 0x101 & 0xFFFF);
    }
    // Source and destination rectangles are equal, so no scaling or cropping is asked for. The
    // word after them is the transfer mode, 0 for a plain copy.
    putRect(b, w, int(rows.size()));
    putRect(b, w, int(rows.size()));
    put16(b, 0);
    std::vector<Bytes> padded = rows;
    for (Bytes& r : padded) r.resize(size_t(rowBytes), 0);
    packedRows(b, padded, rowBytes);
}

// Version 2 opcodes start on even offsets, so raster data of odd length needs a pad byte before
// the end opcode 0x00FF. The picture is taken by value, which leaves the caller's copy open.
// Version 1 pictures must not use this, as their end opcode is a single byte.
Bytes finish(Bytes b) {
    if (b.size() & 1) b.push_back(0);
    put16(&b, 0x00FF);
    return b;
}

// Pixels are three bytes each with no row padding. The position is not checked, so x and y must
// lie inside the image.
Bytes rgbAt(const oracle::Image& im, int x, int y) {
    const size_t at = (size_t(y) * im.width + x) * 3;
    return Bytes(im.data.begin() + long(at), im.data.begin() + long(at) + 3);
}

class PictFiles : public fmtest::FormatFileTest {
protected:
    static int pictIndex() { return formatIndexByName("pict"); }
    void loadPict(fmtest::Loaded* l, const Bytes& data) { fmtest::load(l, file("crafted.pict", data), 0, 0, pictIndex()); }
};

}  // namespace

TEST_F(PictFiles, PpmtopictAndImageMagickPicturesDecodeLikeImageMagick) {
    if (!fmtest::haveTools({"convert", "ppmtopict"})) GTEST_SKIP() << "ImageMagick or netpbm missing";
    const std::string few = file("few.ppm", fmtest::syntheticPpm(37, 23, 20, 3)),
                      wide = file("wide.ppm", fmtest::syntheticPpm(300, 7, 200, 4)),
                      deep = file("deep.ppm", fmtest::syntheticPpm(41, 19, 0, 5)),
                      deepWide = file("deepwide.ppm", fmtest::syntheticPpm(70, 5, 0, 6)),
                      tiny = file("tiny.ppm", fmtest::syntheticPpm(5, 3, 0, 7)),
                      two = file("two.ppm", fmtest::syntheticPpm(35, 9, 2, 8));
    struct Case {
        std::vector<std::string> make;  // the tool and its arguments before the output
        bool toStdout;
        const char* formatText;
        std::string reference;  // lossless source to compare with; else ImageMagick's decoding
    };
    const Case cases[] = {
        // ImageMagick scales the 16-bit table entries where their high byte is the source value.
        {{"ppmtopict", few}, true, "Macintosh PICT (Pixmap)", few},
        {{"ppmtopict", wide}, true, "Macintosh PICT (Pixmap)", wide},
        {{"convert", deep}, false, "Macintosh PICT 2 (DirectBits Pixmap)", ""},
        {{"convert", deepWide}, false, "Macintosh PICT 2 (DirectBits Pixmap)", ""},
        {{"convert", tiny}, false, "Macintosh PICT 2 (DirectBits Pixmap)", ""},
        {{"convert", few}, false, nullptr, ""},
        {{"convert", two, "-monochrome"}, false, nullptr, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter goes up before use, so both the file name and the number in failure messages
        // count the cases from 1.
        const std::string pict = path("oracle" + std::to_string(++n) + ".pict");
        std::vector<std::string> args = c.make;
        if (c.toStdout) {
            ASSERT_TRUE(oracle::run(args, pict)) << n;
        } else {
            // The PICT: prefix picks ImageMagick's encoder explicitly instead of leaving the
            // choice to the file extension.
            args.push_back("PICT:" + pict);
            ASSERT_TRUE(oracle::run(args)) << n;
        }
        fmtest::Loaded ours;
        fmtest::load(&ours, pict);
        ASSERT_EQ(kImageOk, ours.result) << n;
        // A null text leaves the reported format unchecked for that case; the pixels are still
        // compared.
        if (c.formatText) {
            EXPECT_STREQ(c.formatText, ours.info.formatText) << n;
        }
        oracle::Image theirs;
        const bool decoded = c.reference.empty()
                                 ? fmtest::toolRgb({"convert", "PICT:" + pict, "-depth", "8", "ppm:-"}, &theirs)
                                 : oracle::readPnm(c.reference, &theirs);
        ASSERT_TRUE(decoded) << n;
        EXPECT_TRUE(fmtest::sameRgb(theirs, fmtest::rgbOf(ours.bm))) << n;
    }
}

// ImageMagick writes 32-bit direct pixels (pack type 4: A, R, G, B rows for
// RGBA, R, G, B for RGB) with row counts in words from a threshold of its
// own, not from the 250 row bytes of the format: words in 220-byte RGBA
// rows, bytes in 256-byte RGB rows. Each width reads as the source; RGB
// also as ImageMagick decodes it (its reader drops the alpha of RGBA).
TEST_F(PictFiles, ImageMagicksDirectPicturesReadAtEveryWidth) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick missing";
    // With four bytes per pixel the row bytes are 148, 220, 256 and 400. The middle two lie on
    // either side of the format's limit of 250, where a reader that trusted the limit alone would
    // misread the counts.
    for (const int width : {37, 55, 64, 100}) {
        for (const bool alpha : {false, true}) {
            SCOPED_TRACE(std::to_string(width) + (alpha ? " RGBA" : " RGB"));
            const std::string rgb = file("direct-src.ppm", fmtest::syntheticPpm(width, 23, 0, uint32_t(width)));
            const std::string png = path("direct.png"), pict = path("direct.pict");
            if (alpha) {
                // The gradient's brightness becomes the alpha channel, so alpha varies from row to
                // row and a lost or misplaced component shows up in the comparison.
                ASSERT_TRUE(
                    oracle::run({"convert", rgb, "(", "-size", std::to_string(width) + "x23", "gradient:", ")",
                                 "-alpha", "off", "-compose", "CopyOpacity", "-composite", "-depth", "8", png}));
            } else {
                ASSERT_TRUE(oracle::run({"convert", rgb, png}));
            }
            ASSERT_TRUE(oracle::run({"convert", png, "PICT:" + pict}));
            fmtest::Loaded ours, source;
            fmtest::load(&ours, pict);
            // The PNG the picture was made from serves as the lossless reference, which lets the
            // RGBA case check alpha without ImageMagick's own PICT reader.
            fmtest::load(&source, png);
            ASSERT_EQ(kImageOk, ours.result);
            ASSERT_EQ(kImageOk, source.result);
            EXPECT_STREQ("Macintosh PICT 2 (DirectBits Pixmap)", ours.info.formatText);
            EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(source.bm), fmtest::rgbOf(ours.bm)));
            EXPECT_EQ(fmtest::alphaOf(source.bm), fmtest::alphaOf(ours.bm));
            oracle::Image theirs;
            if (!alpha) {
                ASSERT_TRUE(fmtest::toolRgb({"convert", "PICT:" + pict, "-depth", "8", "ppm:-"}, &theirs));
                EXPECT_TRUE(fmtest::sameRgb(theirs, fmtest::rgbOf(ours.bm)));
            }
        }
    }
}

TEST_F(PictFiles, HandMadeRasterForms) {
    // Version 2: header opcode, a skipped opcode and a clip region before the pixmap.
    {
        Bytes b = pictV2(3, 2);
        // The header opcode carries 24 bytes of data, while 0x001E carries none. Misjudging either
        // length would put the reader out of step with everything after it.
        put16(&b, 0x0C00);
        b.insert(b.end(), 24, 0);
        put16(&b, 0x001E);
        put16(&b, 0x0001);
        // A region's size counts its own word: 2 plus the 8 bytes of the rectangle gives 10.
        put16(&b, 10);
        putRect(&b, 3, 2);
        // A long comment and a polygon, both skipped by their lengths.
        put16(&b, 0x00A1);
        put16(&b, 100);
        // The comment's size counts only its data, here 3, and the fourth byte is the pad that
        // brings the next opcode back to an even offset.
        put16(&b, 3);
        b.insert(b.end(), {1, 2, 3, 0});
        put16(&b, 0x0070);
        // Like the region, the polygon counts its own size word, 2 + 10 = 12. The filler repeats
        // the pixmap's opcode byte, so it must be stepped over by length and not searched.
        put16(&b, 12);
        b.insert(b.end(), 10, 0x98);
        indexedPixmap(&b, 3, {{1, 2, 3}, {15, 0, 7}}, 16);
        fmtest::Loaded l;
        loadPict(&l, finish(b));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_STREQ("Macintosh PICT (Pixmap)", l.info.formatText);
        EXPECT_EQ(kPixPalette, l.bm.pixelType);
        EXPECT_EQ(72, l.bm.xDpi);
        EXPECT_EQ(144, l.bm.yDpi);
        const oracle::Image im = fmtest::rgbOf(l.bm);
        EXPECT_EQ((Bytes{15, 30, 45}), rgbAt(im, 0, 1));
        EXPECT_EQ((Bytes{3, 6, 9}), rgbAt(im, 2, 0));
    }
    // Version 1 bitmap (opcode 0x90, row bytes without the high bit): 1 is black.
    {
        Bytes b(512, 0);
        put16(&b, 0);
        putRect(&b, 10, 2);
        // Version 1 opcodes are single bytes: 0x11 0x01 is the version, 0x90 the bitmap.
        b.insert(b.end(), {0x11, 0x01, 0x90});
        put16(&b, 2);
        putRect(&b, 10, 2);
        putRect(&b, 10, 2);
        putRect(&b, 10, 2);
        put16(&b, 0);
        // Two raw rows of two bytes, then the end opcode 0xFF. 0xA040 sets pixels 0, 2 and 9 of
        // the first row; 0x0FC0 sets pixels 4 to 9 of the second.
        b.insert(b.end(), {0xA0, 0x40, 0x0F, 0xC0, 0xFF});
        fmtest::Loaded l;
        loadPict(&l, b);
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_STREQ("Macintosh PICT (Bitmap)", l.info.formatText);
        const oracle::Image im = fmtest::rgbOf(l.bm);
        EXPECT_EQ((Bytes{0, 0, 0}), rgbAt(im, 0, 0));
        EXPECT_EQ((Bytes{255, 255, 255}), rgbAt(im, 1, 0));
        EXPECT_EQ((Bytes{0, 0, 0}), rgbAt(im, 9, 0));
        EXPECT_EQ((Bytes{255, 255, 255}), rgbAt(im, 0, 1));
        EXPECT_EQ((Bytes{0, 0, 0}), rgbAt(im, 4, 1));
        EXPECT_EQ((Bytes{0, 0, 0}), rgbAt(im, 9, 1));
    }
    // Direct pixels, 32 bits in component rows: 4 components A,R,G,B; 3 components R,G,B.
    for (int comps : {3, 4}) {
        const int w = 9;
        Bytes b = pictV2(w, 1);
        put16(&b, 0x009A);
        put32(&b, 0xFF);
        // Row bytes stay at four per pixel even with three components, so the 3-component row
        // unpacks to 27 bytes although 36 are declared.
        put16(&b, 0x8000 | (4 * w));
        pixMapFields(&b, w, 1, 4, 16, 32, comps, 8);
        putRect(&b, w, 1);
        putRect(&b, w, 1);
        put16(&b, 0x40);
        Bytes row;
        for (int c = 0; c < comps; ++c)
            for (int x = 0; x < w; ++x) row.push_back(uint8_t(c * 60 + x));
        packedRows(&b, {row}, 4 * w);
        fmtest::Loaded l;
        loadPict(&l, finish(b));
        ASSERT_EQ(kImageOk, l.result) << comps;
        // Component c of pixel x is c * 60 + x. With four components alpha comes first and red is
        // component 1, so pixel 2 reads 62, 122, 182; with three it reads 2, 62, 122.
        const int r = comps == 4 ? 60 : 0;
        EXPECT_EQ((Bytes{uint8_t(r + 2), uint8_t(r + 62), uint8_t(r + 122)}), rgbAt(fmtest::rgbOf(l.bm), 2, 0)) << comps;
        if (comps == 4) {
            EXPECT_EQ(8, fmtest::alphaOf(l.bm)[8]);
        }
    }
    // 16-bit direct pixels in 2-byte PackBits units: a run of a 5-5-5 red, then green.
    {
        Bytes b = pictV2(4, 1);
        put16(&b, 0x009A);
        put32(&b, 0xFF);
        put16(&b, 0x8000 | 8);
        pixMapFields(&b, 4, 1, 3, 16, 16, 3, 5);
        putRect(&b, 4, 1);
        putRect(&b, 4, 1);
        put16(&b, 0x40);
        // 0xFE is -2, which repeats the next unit three times: 0x7C00, full red. 0x00 introduces
        // one literal unit, 0x03E0, full green. That fills the four pixels, and a 5-bit 31 must
        // widen to 255. Packed by hand because packedRows writes no runs.
        const Bytes packed = {0xFE, 0x7C, 0x00, 0x00, 0x03, 0xE0};
        b.push_back(uint8_t(packed.size()));
        b.insert(b.end(), packed.begin(), packed.end());
        fmtest::Loaded l;
        loadPict(&l, finish(b));
        ASSERT_EQ(kImageOk, l.result);
        const oracle::Image im = fmtest::rgbOf(l.bm);
        EXPECT_EQ(255, rgbAt(im, 2, 0)[0]);
        EXPECT_EQ(0, rgbAt(im, 2, 0)[1]);
        EXPECT_EQ(255, rgbAt(im, 3, 0)[1]);
    }
    // QuickTime-compressed JPEG (opcode 0x8200): the stream after 158 bytes is a JPEG file.
    {
        BitmapRecord bm{};
        ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixRgb, 4, 24, 16));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 72; ++x) bitmapRow(&bm, y)[x] = uint8_t(x * 3 + y * 5);
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName("jpeg"));
        p.quality = 90;
        const std::string jpeg = path("inner.jpg");
        ASSERT_EQ(kImageOk, imageSave(jpeg.c_str(), &bm, &p));
        bitmapFree(&bm);
        Bytes b = pictV2(24, 16);
        put16(&b, 0x8200);
        b.insert(b.end(), 158, 0);
        const Bytes inner = fmtest::readFile(jpeg);
        b.insert(b.end(), inner.begin(), inner.end());
        // JPEG is lossy, so the embedded picture is compared with the same JPEG loaded directly,
        // not with the bitmap it was saved from.
        fmtest::Loaded l, direct;
        loadPict(&l, b);
        fmtest::load(&direct, jpeg);
        ASSERT_EQ(kImageOk, l.result);
        ASSERT_EQ(kImageOk, direct.result);
        EXPECT_STREQ("Macintosh PICT 2", l.info.formatText);
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(direct.bm), fmtest::rgbOf(l.bm)));
    }
    // Row bytes 300 take 16-bit byte counts.
    {
        std::vector<Bytes> rows(2, Bytes(300));
        // Remainders stay below 7 and 5, inside the 8-colour table. The differing periods make a
        // shifted or repeated row visible at the last pixel, where 5 and 4 are expected.
        for (size_t i = 0; i < 300; ++i) rows[0][i] = uint8_t(i % 7), rows[1][i] = uint8_t(i % 5);
        Bytes b = pictV2(300, 2);
        indexedPixmap(&b, 300, rows, 8);
        fmtest::Loaded l;
        loadPict(&l, finish(b));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(299 % 7, bitmapRow(&l.bm, 0)[299]);
        EXPECT_EQ(299 % 5, bitmapRow(&l.bm, 1)[299]);
    }
}

TEST_F(PictFiles, Failures) {
    Bytes drawing = pictV2(4, 4);
    // A rectangle-drawing opcode with its 8 bytes of data: a well-formed picture that contains no
    // raster.
    put16(&drawing, 0x0030);
    putRect(&drawing, 4, 4);
    Bytes threeComponents = pictV2(2, 1);
    indexedPixmap(&threeComponents, 2, {{0, 1}}, 2, 3);
    Bytes tooWide = pictV2(16000, 1);
    // No rows are passed, so the pixmap has height 0 and no pixel data; the refusal has to come
    // from the header fields.
    indexedPixmap(&tooWide, 16000, {}, 2);
    Bytes badVersion = pictV2(2, 1);
    // Turns the version opcode 0x0011 into 0x1211.
    badVersion[512 + 10] = 0x12;
    Bytes longSkip = pictV2(2, 1);
    put16(&longSkip, 0x00A1);
    put16(&longSkip, 1);
    // Announces 28672 bytes of comment data where the file ends.
    put16(&longSkip, 0x7000);
    Bytes hugeCount = pictV2(20, 2);
    indexedPixmap(&hugeCount, 20, {Bytes(20, 1), Bytes(20, 2)}, 4);
    // Each 20-byte row is stored as a count, a flag and 20 literals, 22 bytes in all, so this
    // index is the second row's count, changed from 21 to 255. The picture is not passed through
    // finish, which would shift the offset.
    hugeCount[hugeCount.size() - 22] = 0xFF;  // second row's count beyond its data
    expectRefusals("pict", {
        {"drawing only", finish(drawing), kImageTryNext, "APPLE pict : Bad picture's format !"},
        {"component count 3", finish(threeComponents), kImageTryNext, "APPLE pict : Bad cmpCount != 1 !"},
        {"width 16000", finish(tooWide), kImageTryNext, "APPLE pict : Bad picture's size !"},
        {"bad version word", finish(badVersion), kImageNotRecognised, ""},
        {"comment longer than the file", longSkip, kImageCorrupt, "Macintosh Quickdraw/Pict : truncated"},
        {"short file", Bytes(300, 0), kImageCorrupt, "Macintosh Quickdraw/Pict : truncated"},
        {"row count past its data", hugeCount, kImageReadError, "Macintosh Quickdraw/Pict : truncated"},
    });
}

// ".pic" is also Softimage's, Bio-Rad's, Psion's... name: a file of another
// format under it, long enough for a preamble, is passed on, never called a
// cut PICT (the round-trip fuzz target found each).
TEST_F(PictFiles, OtherFormatsNamedPicArePassedOn) {
    // Six bytes past the 512-byte preamble, short of the version word at 512 + 10.
    Bytes endsBeforeVersion(518, 0x5A);
    Bytes versionTwoByChance(600, 0x33);
    versionTwoByChance[512 + 10] = 0x00;
    versionTwoByChance[512 + 11] = 0x11;
    Bytes versionOneByChance(600, 0xF7);
    versionOneByChance[512 + 10] = 0x11;
    versionOneByChance[512 + 11] = 0x01;
    const struct {
        const char* what;
        Bytes data;
        ImageResult asPic, asPict;
    } cases[] = {
        {"ends before the version word", endsBeforeVersion, kImageNotRecognised, kImageCorrupt},
        {"0x0011 without its 0x02FF", versionTwoByChance, kImageNotRecognised, kImageNotRecognised},
        // A version 1 word, and opcodes that run past the end: cut only under PICT's own name.
        {"0x1101 by chance", versionOneByChance, kImageTryNext, kImageCorrupt},
    };
    for (const auto& c : cases) {
        // The same bytes are loaded under both names, so a difference in the result can come only
        // from the extension.
        for (const char* name : {"other.pic", "cut.pict"}) {
            fmtest::Loaded l;
            fmtest::load(&l, file(name, c.data), 0, 0, pictIndex());
            EXPECT_EQ(std::string(name) == "other.pic" ? c.asPic : c.asPict, l.result) << c.what << " " << name;
        }
    }
}

TEST_F(PictFiles, DamagedFilesNeverCrash) {
    std::vector<Bytes> seeds;
    // Without the tools the test still runs on the hand-made pictures instead of being skipped.
    if (fmtest::haveTools({"convert", "ppmtopict"})) {
        const std::string few = path("few.ppm"), a = path("a.pict"), b = path("b.pict");
        ASSERT_TRUE(oracle::run({"convert", "-seed", "3", "-size", "37x13", "plasma:", "-colors", "20", "-depth", "8", few}));
        ASSERT_TRUE(oracle::run({"ppmtopict", few}, a));
        ASSERT_TRUE(oracle::run({"convert", "-seed", "4", "-size", "21x9", "plasma:", "PICT:" + b}));
        seeds.push_back(fmtest::readFile(a));
        seeds.push_back(fmtest::readFile(b));
    }
    Bytes pixmap = pictV2(300, 3);
    // 300 pixels give PackBits rows with word counts; the 5-pixel picture below gives raw rows, so
    // damage reaches both row readers.
    indexedPixmap(&pixmap, 300, std::vector<Bytes>(3, Bytes(300, 9)), 16);
    seeds.push_back(finish(pixmap));
    Bytes small = pictV2(5, 3);
    indexedPixmap(&small, 5, std::vector<Bytes>(3, Bytes(5, 1)), 2);
    seeds.push_back(finish(small));
    uint32_t seed = 900;
    for (const Bytes& good : seeds) {
        // The seed moves on with each picture, so each gets its own damage, and a fixed start
        // keeps a failure repeatable.
        for (const Bytes& bad : fmtest::damagedCopies(good, seed++, 150, 30)) {
            fmtest::Loaded l;
            loadPict(&l, bad);
            // Refusing a damaged file is as acceptable as reading it; only a reported success must
            // come with pixels.
            if (l.result == kImageOk) {
                EXPECT_NE(nullptr, l.bm.pixels);
            }
        }
    }
}
