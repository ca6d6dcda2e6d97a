// Members that decode their bitmap themselves: WordPerfect run-length rows,
// Corel, Zoner and DISPTNL previews, Blender thumbnails and Hemera images.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/lib/formats/embedded/embedded_fixtures.h"

namespace {

using namespace embtest;
using fmtest::Bytes;

// Index rows and a palette turned into the RGB a reader must deliver.
oracle::Image fromIndices(const std::vector<Bytes>& rows, const Bytes& rgbPalette) {
    oracle::Image im;
    im.height = int(rows.size());
    // The width comes from the first row, so there must be at least one row and all must be
    // equally long.
    im.width = int(rows[0].size());
    im.channels = 3;
    for (const Bytes& r : rows)
        for (uint8_t i : r) im.data.insert(im.data.end(), rgbPalette.begin() + 3 * i, rgbPalette.begin() + 3 * i + 3);
    return im;
}

// Values wrap at 256: entry 7 is 259 - 256 = 3, 178, 38. Entries from n on are black, and the
// padding to 256 entries keeps each possible index byte inside the palette when fromIndices looks
// it up.
Bytes paletteOf(int n) {
    Bytes p;
    for (int i = 0; i < n; ++i) p.insert(p.end(), {uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 5 + 3)});
    p.resize(256 * 3);
    return p;
}

// Packs indices of `bits` bits, rows padded to `align` bytes.
Bytes packRow(const Bytes& indices, int bits, size_t align) {
    // The first pixel goes into the high bits. Five indices of 4 bits need 20 bits, so 3 bytes;
    // index 0 is shifted left by 4 and index 1 by 0. A pixel must not straddle two bytes, so bits
    // has to be 1, 2, 4 or 8.
    Bytes out((indices.size() * size_t(bits) + 7) / 8);
    for (size_t x = 0; x < indices.size(); ++x)
        out[x * bits / 8] |= uint8_t(indices[x] << (8 - bits - int(x * bits % 8)));
    // Rounds up to a multiple of align with zero bytes: 3 bytes become 4 for an align of 2.
    out.resize((out.size() + align - 1) / align * align);
    return out;
}

// Neighbouring pixels differ by 7 and neighbouring rows by 3, modulo colours, so a reader that
// shifts or flips rows gives a different picture. The index is stored in one byte, so colours may
// be at most 256.
std::vector<Bytes> indexRows(int width, int height, int colours, int seed) {
    std::vector<Bytes> rows(size_t(height), Bytes(size_t(width), 0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) rows[size_t(y)][size_t(x)] = uint8_t((x * 7 + y * 3 + seed) % colours);
    return rows;
}

// Shared by the tests below: load names the reader to use, and expectDamageHandled feeds that same
// reader broken versions of a file that the test has built.
class EmbeddedBitmaps : public fmtest::FormatFileTest {
protected:
    // Passing the format index asks for one particular member, so a test checks the reader it
    // names. The short name also serves as the file's extension.
    void load(fmtest::Loaded* l, const char* shortName, const Bytes& data, uint32_t flags = 0) {
        fmtest::load(l, file(std::string("bitmap.") + shortName, data), 0, flags, formatIndexByName(shortName));
    }
    // Damaged copies of a good file: an answer, never a crash or an over-read.
    void expectDamageHandled(const char* shortName, const Bytes& good) {
        // A damaged copy may still decode or may fail with some error code; both pass. Beyond the
        // one refused result, the check is that load returns at all.
        for (const Bytes& bad : fmtest::damagedCopies(good, uint32_t(good.size()), 12, 8)) {
            fmtest::Loaded l;
            load(&l, shortName, bad, kLoadComments);
            EXPECT_NE(kImageStopInfo, l.result) << shortName;
        }
    }
};

TEST_F(EmbeddedBitmaps, WordPerfectRunLengthRows) {
    const Bytes palette = paletteOf(16);
    // The 12 bytes contain zeros, so the length is given. The records begin at 16, the value
    // stored little-endian behind the signature, and the resize fills up to there.
    Bytes wpg = text("\xFFWPC\x10\0\0\0\x01\x16\x01\0", 12);
    wpg.resize(16);
    // Colour map from entry 0, then a bitmap of width 5, depth 4: rows of 3 bytes.
    append(&wpg, {0x0E, 0xFF});
    // The FF before it announces a two-byte length. The data is 52 bytes: the first entry and the
    // entry count, two bytes each, then 16 entries of three bytes.
    le16(&wpg, wpg.size(), 4 + 16 * 3);
    le16(&wpg, wpg.size(), 0);
    le16(&wpg, wpg.size(), 16);
    wpg.insert(wpg.end(), palette.begin(), palette.begin() + 48);
    append(&wpg, {0x0B, 21});
    for (uint32_t v : {5u, 7u, 4u, 75u, 75u}) le16(&wpg, wpg.size(), v);
    // Five pixels of 4 bits fill two and a half bytes, so a row takes 3 and its last nibble is
    // padding: 12 34 50 reads as 1, 2, 3, 4, 5 and an unused 0. The high bit of a code marks a
    // run, its low bits give the count, and 80 takes the count from the next byte.
    append(&wpg, {0x03, 0x12, 0x34, 0x50});  // literal
    append(&wpg, {0x83, 0x77});              // run of one byte
    append(&wpg, {0x80, 0x03});              // run of FF
    append(&wpg, {0x00, 0x04});              // this row and three more repeat the last
    // One literal row, one run of 77, one run of FF and four repeats add up to the height of 7.
    const std::vector<Bytes> rows = {{1, 2, 3, 4, 5}, {7, 7, 7, 7, 7}, {15, 15, 15, 15, 15}, {15, 15, 15, 15, 15},
                                     {15, 15, 15, 15, 15}, {15, 15, 15, 15, 15}, {15, 15, 15, 15, 15}};
    fmtest::Loaded l;
    load(&l, "wpg", wpg);
    ASSERT_EQ(kImageOk, l.result) << l.info.message;
    EXPECT_STREQ("Word Perfect Bitmap", l.info.formatText);
    EXPECT_TRUE(fmtest::sameRgb(fromIndices(rows, palette), fmtest::rgbOf(l.bm)));
    expectDamageHandled("wpg", wpg);
}

// Colour-mapped bitmaps of both record kinds, odd widths and every row code
// (literal, byte run, FF run, row repeat), decoded as ImageMagick decodes them.
TEST_F(EmbeddedBitmaps, WordPerfectBitmapsAsImageMagickReadsThem) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick is not installed";
    Bytes palette;
    // All 256 entries are defined at each depth, though 4-bit rows reach only the first 16 and
    // 2-bit rows the first 4.
    for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {uint8_t(i * 89 + 5), uint8_t(i * 43), uint8_t(250 - i)});
    auto record = [](Bytes* b, uint8_t type, const Bytes& data) {
        b->push_back(type);
        b->push_back(0xFF);  // the two-byte length form
        le16(b, b->size(), uint32_t(data.size()));
        append(b, data);
    };
    struct Case {
        int depth, width;
        bool kindTwo;
    };
    // The odd widths leave unused bits at the end of the 4-bit and 2-bit rows. Each depth runs
    // through both record kinds, which must decode alike.
    for (const Case& c : {Case{8, 9, false}, Case{8, 9, true}, Case{4, 7, false}, Case{4, 7, true},
                          Case{2, 11, false}, Case{2, 11, true}}) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + (c.kindTwo ? ", record 14" : ", record 0B"));
        // Gives 9, 4 and 3 bytes for the three depths: 11 pixels of 2 bits are 22 bits, rounded up
        // to 3 bytes.
        const int rowBytes = (c.width * c.depth + 7) / 8;
        Bytes rows;
        rows.push_back(uint8_t(rowBytes));  // row 0: literal
        for (int i = 0; i < rowBytes; ++i) rows.push_back(uint8_t(i * 53 + 7));
        // These two runs fill exactly 3 bytes (5A 5A FF), so a row must not be shorter than that.
        // The literal that follows covers the other 6, 1 or 0 bytes.
        append(&rows, {0x82, 0x5A, 0x80, 0x01});  // row 1: a run of 5A, one FF, then a literal rest
        if (rowBytes > 3) rows.push_back(uint8_t(rowBytes - 3));  // (a count of 0 would repeat rows)
        for (int i = 0; i < rowBytes - 3; ++i) rows.push_back(uint8_t(i * 11));
        // Together with rows 0, 1 and 5 this gives the height of 6 written in the start record and
        // in the bitmap header.
        append(&rows, {0x00, 0x03});  // rows 2 to 4 repeat row 1
        rows.push_back(uint8_t(rowBytes));  // row 5: literal
        for (int i = 0; i < rowBytes; ++i) rows.push_back(uint8_t(i * 29 + 1));
        Bytes wpg = text("\xFFWPC\x10\0\0\0\x01\x16\x01\0", 12);
        wpg.resize(16);
        // Two leading bytes, then width and height as 16-bit words.
        Bytes start{1, 0};
        le16(&start, 2, uint32_t(c.width));
        le16(&start, 4, 6);
        record(&wpg, 0x0F, start);
        // First entry 0 and count 256, then the colours, the same layout as the map record in the
        // test above.
        Bytes map;
        le16(&map, 0, 0);
        le16(&map, 2, 256);
        append(&map, palette);
        record(&wpg, 0x0E, map);
        // The second record kind has ten more bytes in front of the same five words; zeros are
        // enough here.
        Bytes bitmap(c.kindTwo ? 10 : 0, 0);
        for (uint32_t v : {uint32_t(c.width), 6u, uint32_t(c.depth), 75u, 75u}) le16(&bitmap, bitmap.size(), v);
        append(&bitmap, rows);
        record(&wpg, c.kindTwo ? 0x14 : 0x0B, bitmap);
        // An empty record of type 10 closes the file; its length fits the one-byte form.
        append(&wpg, {0x10, 0x00});
        const std::string p = file("magick.wpg", wpg);
        fmtest::Loaded l;
        // Goes past the fixture's load because convert has to read the same file, so the path is
        // needed twice.
        fmtest::load(&l, p, 0, 0, formatIndexByName("wpg"));
        ASSERT_EQ(kImageOk, l.result) << l.info.message;
        oracle::Image theirs;
        ASSERT_TRUE(fmtest::toolRgb({"convert", p, "ppm:-"}, &theirs));
        EXPECT_TRUE(fmtest::sameRgb(theirs, fmtest::rgbOf(l.bm)));
    }
}

// A RIFF file whose preview (info header, colours, rows) sits in a DISP
// chunk or behind a page id.
Bytes corelRiff(const char* form, bool disp, const Bytes& bitmap) {
    Bytes b = text("RIFF");
    le32(&b, 4, 0);
    put(&b, 8, form);
    append(&b, text("vrsn"));
    // The chunk data is two bytes, an even count, so no RIFF pad byte has to follow.
    le32(&b, b.size(), 2);
    append(&b, {0x10, 0x00});
    if (disp) {
        append(&b, text("DISP"));
        // The chunk length counts the four-byte word written next as well as the bitmap.
        le32(&b, b.size(), uint32_t(4 + bitmap.size()));
        le32(&b, b.size(), 8);
    } else {
        append(&b, text("page"));
        // 16 is what the three parts below take: the eight characters of "pageid  ", a length of
        // four bytes and the four bytes of the id.
        le32(&b, b.size(), 16);
        append(&b, text("pageid  "));
        le32(&b, b.size(), 4);
        append(&b, text("abcd"));
        append(&b, text("imhd"));
        // The 16 zero bytes appended below stand between the chunk header and the info header and
        // are part of this length.
        le32(&b, b.size(), uint32_t(16 + bitmap.size()));
        b.resize(b.size() + 16);
    }
    append(&b, bitmap);
    return b;
}

// Builds a 40-byte info header, the colour table and the rows, which corelRiff then wraps. The
// rows must all have the same length, and palette must hold an entry for each colour written.
Bytes corel(const char* form, bool disp, int bits, const std::vector<Bytes>& rows, const Bytes& palette,
            int colours) {
    Bytes bitmap;
    le32(&bitmap, 0, 40);
    le32(&bitmap, 4, uint32_t(rows[0].size()));
    le32(&bitmap, 8, uint32_t(rows.size()));
    le16(&bitmap, 12, 1);
    le16(&bitmap, 14, uint32_t(bits));
    // Zero here means the full table for the depth, so the loop below then writes 1 << bits
    // entries: 256 at 8 bits. A count such as 16 is written as it stands.
    le32(&bitmap, 32, uint32_t(colours));
    bitmap.resize(40);
    for (int i = 0; i < (colours ? colours : 1 << bits); ++i)
        bitmap.insert(bitmap.end(), {palette[3 * size_t(i) + 2], palette[3 * size_t(i) + 1], palette[3 * size_t(i)], 0});
    // Rows go last to first, since a positive height means bottom-up. They are padded to 2 bytes,
    // not to 4 as in a BMP file: 5 pixels of 8 bits take 6 bytes here and would take 8 there.
    for (size_t y = rows.size(); y-- > 0;) append(&bitmap, packRow(rows[y], bits, 2));
    return corelRiff(form, disp, bitmap);
}

TEST_F(EmbeddedBitmaps, CorelZonerAndDisptnlPreviews) {
    const Bytes palette = paletteOf(256);
    const auto rows8 = indexRows(5, 3, 256, 1), rows4 = indexRows(5, 4, 16, 2);
    // Both members get the same bytes and must report the same format text and the same picture.
    for (const char* member : {"cdr", "cpat"}) {
        fmtest::Loaded cdr;
        load(&cdr, member, corel("CDR9", true, 8, rows8, palette, 0));
        ASSERT_EQ(kImageOk, cdr.result) << member;
        EXPECT_STREQ("Corel Draw bitmap", cdr.info.formatText);
        EXPECT_TRUE(fmtest::sameRgb(fromIndices(rows8, palette), fmtest::rgbOf(cdr.bm))) << member;
    }
    expectDamageHandled("cdr", corel("CDR9", true, 8, rows8, palette, 0));
    expectDamageHandled("cmx", corel("CMX1", false, 4, rows4, palette, 16));
    fmtest::Loaded cmx;
    // Covers the other branches of the builders: a preview behind a page id, 4 bits a pixel and a
    // colour count that is written out.
    load(&cmx, "cmx", corel("CMX1", false, 4, rows4, palette, 16));
    ASSERT_EQ(kImageOk, cmx.result);
    EXPECT_STREQ("Corel Metafile Exchange", cmx.info.formatText);
    EXPECT_TRUE(fmtest::sameRgb(fromIndices(rows4, palette), fmtest::rgbOf(cmx.bm)));

    // Corel Flow: 96 by 96, 256 B,G,R,x entries at 109, rows bottom-up from 1133.
    const auto flowRows = indexRows(96, 96, 256, 3);
    Bytes bmf = text("@CorelBMF");
    for (int i = 0; i < 256; ++i)
        put(&bmf, 109 + 4 * size_t(i), {palette[3 * size_t(i) + 2], palette[3 * size_t(i) + 1], palette[3 * size_t(i)], 0});
    // Row 95 lands at 1133, directly behind the table (109 + 256 * 4), and row 0 comes last.
    for (int y = 95; y >= 0; --y) put(&bmf, 1133 + size_t(95 - y) * 96, flowRows[size_t(y)]);
    fmtest::Loaded flow;
    load(&flow, "cbmf", bmf);
    ASSERT_EQ(kImageOk, flow.result);
    EXPECT_TRUE(fmtest::sameRgb(fromIndices(flowRows, palette), fmtest::rgbOf(flow.bm)));
    expectDamageHandled("cbmf", bmf);

    // Zoner Zebra: 100 by 100 at 4 bits, R,G,B,x entries at 104, and a comment at 4.
    const auto zebraRows = indexRows(100, 100, 16, 4);
    Bytes zbr;
    le16(&zbr, 0, 666);
    le16(&zbr, 2, 3);
    // No terminator is written; the text ends because the write at 104 below fills the gap with
    // zeros.
    put(&zbr, 4, "A Zebra comment");
    for (int i = 0; i < 16; ++i)
        put(&zbr, 104 + 4 * size_t(i), {palette[3 * size_t(i)], palette[3 * size_t(i) + 1], palette[3 * size_t(i) + 2], 0});
    // 100 pixels of 4 bits are 50 bytes, padded to 52. The rows begin at 168, which is 104 plus 16
    // entries of 4 bytes.
    for (int y = 99; y >= 0; --y) put(&zbr, 168 + size_t(99 - y) * 52, packRow(zebraRows[size_t(y)], 4, 52));
    fmtest::Loaded zebra;
    load(&zebra, "zbr", zbr, kLoadComments);
    ASSERT_EQ(kImageOk, zebra.result);
    EXPECT_TRUE(fmtest::sameRgb(fromIndices(zebraRows, palette), fmtest::rgbOf(zebra.bm)));
    ASSERT_NE(nullptr, zebra.bm.comment);
    EXPECT_STREQ("A Zebra comment", zebra.bm.comment);
    expectDamageHandled("zbr", zbr);

    // DISPTNL: grey rows from 168, top-down.
    Bytes tnl = text("DISPTNL1");
    // Width 7 and height 3, so 21 grey bytes follow at 168. The largest, 20 * 12 = 240, still fits
    // a byte.
    le32(&tnl, 16, 7);
    le32(&tnl, 20, 3);
    Bytes grey;
    for (int i = 0; i < 21; ++i) grey.push_back(uint8_t(i * 12));
    put(&tnl, 168, grey);
    fmtest::Loaded thumb;
    load(&thumb, "tnl", tnl);
    ASSERT_EQ(kImageOk, thumb.result);
    const oracle::Image got = fmtest::rgbOf(thumb.bm);
    ASSERT_EQ(7, got.width);
    // Only the red channel is compared, in file order, which also shows that rows are not flipped.
    for (int i = 0; i < 21; ++i) EXPECT_EQ(grey[size_t(i)], got.data[3 * size_t(i)]) << i;
    expectDamageHandled("tnl", tnl);
}

// Direct-colour previews are bitmaps like any other: B, G, R order, 5:5:5
// words, a fourth byte of zero is no alpha. The same rows in a BMP file, as
// ImageMagick decodes it.
TEST_F(EmbeddedBitmaps, CorelDirectColourPreviewsAsImageMagickReadsTheBmp) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick is not installed";
    const int w = 5, h = 3;
    for (int bits : {16, 24, 32}) {
        SCOPED_TRACE(bits);
        // The preview pads rows to 2 bytes, the BMP file to 4. They differ only at 16 bits, where
        // 5 pixels take 10 bytes in one and 12 in the other; 24 and 32 bits give 16 and 20 in
        // both.
        const size_t rowBytes = size_t(w * bits + 15) / 16 * 2, bmpRow = size_t(w * bits + 31) / 32 * 4;
        Bytes info;
        le32(&info, 0, 40);
        le32(&info, 4, w);
        le32(&info, 8, h);
        le16(&info, 12, 1);
        le16(&info, 14, uint32_t(bits));
        info.resize(40);
        Bytes preview = info, bmp = text("BM");
        // The pixels follow the 14-byte file header and the 40-byte info header directly, as these
        // depths have no colour table.
        le32(&bmp, 10, 14 + 40);
        append(&bmp, info);
        for (int y = 0; y < h; ++y) {
            Bytes row;
            for (size_t i = 0; i < rowBytes; ++i)
                row.push_back(bits == 32 && i % 4 == 3 ? 0 : uint8_t(i * 37 + size_t(y) * 91 + 5));
            // The preview takes the row before it is widened for the BMP twin; the other way
            // round, its 16-bit rows would carry two bytes too many. Both files keep the same row
            // order.
            append(&preview, row);
            row.resize(bmpRow, 0);
            append(&bmp, row);
        }
        le32(&bmp, 2, uint32_t(bmp.size()));
        fmtest::Loaded l;
        load(&l, "cdr", corelRiff("CDR9", true, preview));
        ASSERT_EQ(kImageOk, l.result);
        oracle::Image theirs;
        ASSERT_TRUE(fmtest::toolRgb({"convert", file("twin.bmp", bmp), "ppm:-"}, &theirs));
        // Five-bit fields widen by rounding there and by bit copying here.
        EXPECT_TRUE(fmtest::nearRgb(theirs, fmtest::rgbOf(l.bm), bits == 16 ? 1 : 0));
        // At 32 bits the fourth byte of each pixel was written as zero, so a reader that took it
        // for alpha would return 0 here.
        for (uint8_t a : fmtest::alphaOf(l.bm)) ASSERT_EQ(255, a);
    }
}

TEST_F(EmbeddedBitmaps, BlenderThumbnailBlock) {
    // A leading REND block of 4 data bytes has to be stepped over to reach TEST. Each block is a
    // code, a length, 16 more header bytes and then its data.
    auto blend = [](uint32_t length) {
        Bytes b = text("BLENDER_v279");
        append(&b, text("REND"));
        le32(&b, b.size(), 4);
        b.resize(b.size() + 16 + 4);
        append(&b, text("TEST"));
        le32(&b, b.size(), length);
        b.resize(b.size() + 16);
        // The data is two words for width and height and 8 * 8 pixels of 4 bytes: 8 + 256 = 264,
        // the length that the good file states.
        le32(&b, b.size(), 8);
        le32(&b, b.size(), 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) append(&b, {uint8_t(x * 30), uint8_t(y * 30), 77, 255});
        return b;
    };
    fmtest::Loaded good, bad;
    load(&good, "blend", blend(264));
    ASSERT_EQ(kImageOk, good.result);
    EXPECT_STREQ("Blender", good.info.formatText);
    const oracle::Image rgb = fmtest::rgbOf(good.bm);
    // Stored bottom-up: the image's first row is the file's last.
    EXPECT_EQ(7 * 30, rgb.data[1]);
    // Red grows with x, so 90 at the fourth pixel shows that rows are not mirrored.
    EXPECT_EQ(3 * 30, rgb.data[3 * 3]);
    // The bytes are the same but the stated length is 4 less than the dimensions need, so the file
    // must be refused.
    load(&bad, "blend", blend(260));
    EXPECT_EQ(kImageNotRecognised, bad.result);
    expectDamageHandled("blend", blend(264));
}

TEST_F(EmbeddedBitmaps, HemeraColourWithAlphaMask) {
    if (!fmtest::haveTools({"convert", "djpeg"})) GTEST_SKIP() << "convert and djpeg are needed";
    const Pictures p = makePictures();
    ASSERT_TRUE(p.ok);
    // Makes a mask 12 rows high, like the picture, with a free width. The levels wrap at 256:
    // pixel 37 is 259 - 256 = 3.
    auto maskPng = [&](int width) {
        std::string pgm = "P5\n" + std::to_string(width) + " 12\n255\n";
        Bytes b(pgm.begin(), pgm.end());
        for (int i = 0; i < width * 12; ++i) b.push_back(uint8_t(i * 7));
        const std::string in = path("mask.pgm");
        fmtest::writeFile(in, b);
        return magick(in, {"-type", "Grayscale", "-depth", "8"}, "PNG:");
    };
    oracle::Image colour;
    const std::string jpg = file("colour.jpg", p.jpeg);
    // sameRgb takes no tolerance, unlike nearRgb, so the DCT and upsampling options matter: other
    // ones could move some values slightly.
    ASSERT_TRUE(fmtest::toolRgb({"djpeg", "-dct", "fast", "-nosmooth", "-pnm", jpg}, &colour));
    for (int width : {20, 19}) {
        Bytes hpi = text("\x89HPI");
        // The JPEG starts at 32 and the mask follows its last byte directly; bytes 4 to 31 behind
        // the signature stay zero.
        put(&hpi, 32, p.jpeg);
        append(&hpi, maskPng(width));
        fmtest::Loaded l;
        load(&l, "hpi", hpi);
        ASSERT_EQ(kImageOk, l.result) << width;
        EXPECT_TRUE(fmtest::sameRgb(colour, fmtest::rgbOf(l.bm))) << width;
        const Bytes alpha = fmtest::alphaOf(l.bm);
        if (width == 20) {
            // The expected alpha is worked out by the formula that filled the mask, including the
            // wrap at 256.
            for (size_t i = 0; i < alpha.size(); ++i) ASSERT_EQ(uint8_t(i * 7), alpha[i]) << i;
        } else {
            // A mask of another size is dropped.
            for (uint8_t a : alpha) ASSERT_EQ(255, a);
        }
        expectDamageHandled("hpi", hpi);
    }
    // Masks stored as 4-bit grey or through a palette: the alpha is their
    // level as ImageMagick reads it (4-bit 15 is opaque, an entry its colour).
    Bytes ramp = text("P5\n20 12\n255\n");
    // Only the 16 multiples of 17 occur, so 4 bits hold each level without loss: pixel 1 is 7 * 17
    // = 119, or 77 in hex, and level 15 gives 255.
    for (int i = 0; i < 240; ++i) ramp.push_back(uint8_t((i * 7) % 16 * 17));
    const std::string rampFile = path("ramp.pgm");
    fmtest::writeFile(rampFile, ramp);
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::string target;
    } masks[] = {{"4-bit grey", {"-type", "Grayscale", "-depth", "4"}, "PNG:"},
                 {"palette", {"-type", "Palette"}, "PNG8:"}};
    for (const auto& m : masks) {
        SCOPED_TRACE(m.name);
        const Bytes png = magick(rampFile, m.options, m.target);
        ASSERT_FALSE(png.empty());
        // The reference is grey written as RGB, so each third byte is the level to compare with
        // the alpha.
        oracle::Image levels;
        ASSERT_TRUE(fmtest::toolRgb({"convert", file("mask.png", png), "-depth", "8", "ppm:-"}, &levels));
        Bytes hpi = text("\x89HPI");
        put(&hpi, 32, p.jpeg);
        append(&hpi, png);
        fmtest::Loaded l;
        load(&l, "hpi", hpi);
        ASSERT_EQ(kImageOk, l.result);
        const Bytes alpha = fmtest::alphaOf(l.bm);
        ASSERT_EQ(size_t(240), alpha.size());
        for (size_t i = 0; i < alpha.size(); ++i) ASSERT_EQ(levels.data[3 * i], alpha[i]) << i;
        // Guards the comparison itself: if both sides kept 4-bit levels unscaled, they would agree
        // and yet never go above 15.
        EXPECT_EQ(255, *std::max_element(alpha.begin(), alpha.end()));
    }
}

}  // namespace
