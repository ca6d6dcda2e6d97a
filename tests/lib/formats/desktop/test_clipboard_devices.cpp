// Windows clipboard files, Wireless Bitmap (against netpbm), IBM Kips,
// Lumena CEL and HSI Raw, and a damaged-file corpus of every reader here.
#include <gtest/gtest.h>

#include "tests/lib/formats/desktop/desktop_fixtures.h"

using namespace desktopt;

namespace {

// Builds small image files byte by byte, writes them out and loads them back, then checks the
// result code, the format's name and chosen pixels against values worked out by hand. The wireless
// bitmaps are also compared with another decoder's reading of the same file. A load names the
// format by a short key such as "clp", or passes nullptr so that the content has to identify it.
// The builders write whatever header they are told to, so the same ones serve good files and
// deliberately broken ones. The last test hands well-formed files to the damage helper.
class DeviceFiles : public fmtest::FormatFileTest {};

// A clipboard file whose first entry is a DIB (format 8) or DDB (format 2).
Bytes clipFile(uint16_t format, int32_t w, int32_t h, int bits, uint32_t colours, const Bytes& table,
               const Bytes& rows) {
    Bytes b;
    le16(b, 50000);
    le16(b, 1);
    le16(b, format);
    // The entry's length is left 0, yet the good files built here load, so the reader must not
    // depend on it.
    le32(b, 0);
    le32(b, 100);  // data offset: room for a name after the entry
    b.resize(100, 'n');
    // Format 8 gets a 40-byte BITMAPINFOHEADER. Other numbers get the 14-byte device-dependent
    // header, so a call with format 3 still yields a complete body and is refused for its entry
    // type.
    if (format == 8) {
        le32(b, 40);
        le32(b, uint32_t(w));
        le32(b, uint32_t(h));
        le16(b, 1);
        le16(b, uint32_t(bits));
        // Compression (0, uncompressed), image size and the two resolutions.
        for (int i = 0; i < 4; ++i) le32(b, 0);
        le32(b, colours);
        le32(b, 0);
    } else {
        le16(b, 0);
        le16(b, uint32_t(w));
        le16(b, uint32_t(h));
        // Bytes per row is left 0, so the row length has to be worked out from width and depth.
        le16(b, 0);
        b.push_back(1);
        b.push_back(uint8_t(bits));
        le32(b, 0);
    }
    append(b, table);
    append(b, rows);
    return b;
}

// Entry i is stored blue, green, red, unused, with a different formula for each colour so that
// swapped channels show. Index 252 gives blue 756 mod 256 = 244, green 252 and red 3.
Bytes bgrTable(int n) {
    Bytes t;
    for (int i = 0; i < n; ++i) t.insert(t.end(), {uint8_t(i * 3), uint8_t(i), uint8_t(255 - i), 0});
    return t;
}

}  // namespace

TEST_F(DeviceFiles, ClipboardBitmaps) {
    // 8-bit, 256 colours, bottom-up rows of 4 bytes (3 pixels + pad).
    const Bytes rows8 = {1, 2, 3, 0, 250, 251, 252, 0};
    fmtest::Loaded l;
    // No format key: the clipboard file has to be identified from its content.
    loadAs(&l, file("a.clp", clipFile(8, 3, 2, 8, 256, bgrTable(256), rows8)), nullptr);
    ASSERT_EQ(l.result, kImageOk);
    EXPECT_STREQ(l.info.formatText, "Windows Clipboard");
    EXPECT_EQ(l.bm.pixelType, kPixPalette);
    // The first stored row is the bottom one, so (0, 1) is index 1 and (2, 0) is index 252 from
    // the second row.
    EXPECT_EQ(rgbAt(l.bm, 0, 1), (Bytes{254, 1, 3}));
    EXPECT_EQ(rgbAt(l.bm, 2, 0), (Bytes{3, 252, 244}));

    // A colour count of 0 means a full table for the depth, as in every DIB:
    // the table is read as colours, not taken for pixels.
    fmtest::Loaded zeroCount;
    loadAs(&zeroCount, file("b.clp", clipFile(8, 3, 2, 8, 0, bgrTable(256), rows8)), "clp");
    ASSERT_EQ(zeroCount.result, kImageOk);
    EXPECT_EQ(zeroCount.bm.pixelType, kPixPalette);
    EXPECT_EQ(rgbAt(zeroCount.bm, 0, 1), (Bytes{254, 1, 3}));
    EXPECT_EQ(rgbAt(zeroCount.bm, 2, 0), (Bytes{3, 252, 244}));

    // 4-bit, 16 colours; a table longer than the depth indexes is skipped over.
    for (uint32_t colours : {16u, 20u}) {
        fmtest::Loaded l4;
        // 0x1F 0x20 holds the indices 1, 15, 2, 0, high nibble first. With 20 entries in the table
        // the rows start 16 bytes later; taking 16 as the length would read the last four entries
        // as pixels.
        loadAs(&l4, file("c.clp", clipFile(8, 4, 1, 4, colours, bgrTable(int(colours)), {0x1F, 0x20, 0, 0})), "clp");
        ASSERT_EQ(l4.result, kImageOk);
        EXPECT_EQ(rgbAt(l4.bm, 1, 0), (Bytes{240, 15, 45}));
        EXPECT_EQ(rgbAt(l4.bm, 2, 0), (Bytes{253, 2, 6}));
    }

    // DDB, 1 bit, top-down.
    fmtest::Loaded l1;
    // Eight 1-bit pixels fill one byte, yet rows are padded to four bytes here too. No table is
    // stored, and set bits come out white: 0xF0 is four white pixels, then four black.
    loadAs(&l1, file("d.clp", clipFile(2, 8, 2, 1, 0, {}, {0xF0, 0, 0, 0, 0x0F, 0, 0, 0})), "clp");
    ASSERT_EQ(l1.result, kImageOk);
    EXPECT_EQ(l1.bm.pixelType, kPixBilevel);
    EXPECT_EQ(greyOf(l1.bm), (Bytes{255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255}));

    // 16 and 15 bits: one pixel of pure red, 17 pixels wide so the padding shows.
    for (int bits : {16, 15}) {
        SCOPED_TRACE(bits);
        Bytes row;
        // Pure red is 0xF800 in 5-6-5 and 0x7C00 in 5-5-5, so reading one layout as the other
        // gives a different colour.
        for (int x = 0; x < 17; ++x) le16(row, x == 16 ? (bits == 16 ? 0xF800 : 0x7C00) : 0);
        // 17 pixels of two bytes make 34 bytes, padded to a multiple of four: 36.
        row.resize(36, 0);
        Bytes rows = row;
        append(rows, row);
        fmtest::Loaded l16;
        loadAs(&l16, file("e.clp", clipFile(8, 17, 2, bits, 0, {}, rows)), "clp");
        ASSERT_EQ(l16.result, kImageOk);
        EXPECT_EQ(rgbAt(l16.bm, 16, 1), (Bytes{255, 0, 0}));
        EXPECT_EQ(rgbAt(l16.bm, 0, 0), (Bytes{0, 0, 0}));
    }

    struct Bad {
        const char* what;
        Bytes data;
        ImageResult expected;
    };
    Bytes wrongId = clipFile(8, 3, 2, 8, 0, {}, rows8);
    // Changes the low byte of the file identifier and leaves the rest intact.
    wrongId[0] = 1;
    // The header promises 256 entries (1024 bytes) but the file ends after ten (40 bytes).
    Bytes cutTable = clipFile(8, 3, 2, 8, 256, bgrTable(10), {});
    // Cut inside the bitmap header, and before the data the entry points at.
    const Bytes whole = clipFile(8, 3, 2, 8, 0, bgrTable(256), rows8);
    // The bitmap header spans bytes 100 to 139, so 120 bytes stop halfway through it, and 60 bytes
    // stop short of the offset the entry gives.
    const Bytes cutHeader(whole.begin(), whole.begin() + 120), cutEntry(whole.begin(), whole.begin() + 60);
    // The expected codes keep three cases apart: content that is no readable clipboard bitmap is
    // not recognised, a file that ends before its rows is corrupt, and one that ends within them
    // is a read error.
    const Bad bad[] = {
        {"not a clipboard file", wrongId, kImageNotRecognised},
        {"metafile entry", clipFile(3, 3, 2, 8, 0, {}, rows8), kImageNotRecognised},
        {"40 bits", clipFile(8, 3, 2, 40, 0, {}, rows8), kImageNotRecognised},
        // Files cut before their rows begin.
        {"table past the end", cutTable, kImageCorrupt},
        {"cut in the bitmap header", cutHeader, kImageCorrupt},
        {"cut before the data", cutEntry, kImageCorrupt},
        {"rows cut", clipFile(8, 3, 2, 8, 0, bgrTable(256), {1, 2}), kImageReadError},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.what);
        fmtest::Loaded r;
        loadAs(&r, file("bad.clp", c.data), "clp");
        EXPECT_EQ(r.result, c.expected);
    }

    // Sizes the file cannot hold or the format does not take say why: a
    // header claiming 6000 x 6000 in 300 bytes was cut, a side over 16000 is
    // over the format's limit (named by the short name where the description
    // leaves no room).
    struct Said {
        const char* what;
        Bytes data;
        ImageResult expected;
        const char* message;
        ImageFailure cause;
    };
    // At 24 bits a row takes 18000 bytes, so the claimed picture needs 108,000,000 bytes. The side
    // stays under 16000, which leaves the missing data as the reason for refusal.
    Bytes claims = clipFile(8, 6000, 6000, 24, 0, {}, {});
    claims.resize(300, 0);
    // 16001 is one past the limit. The second oversized case uses the DDB header and the height,
    // so both header kinds and both sides are covered.
    const Said said[] = {
        {"6000 x 6000 in 300 bytes", claims, kImageBadParameter, "Windows Clipboard : truncated", kFailTruncated},
        {"too wide", clipFile(8, 16001, 2, 8, 0, {}, rows8), kImageNotRecognised,
         "CLP : 16001 x 2, over the size limit of 16000 a side", kFailTooLarge},
        {"too high", clipFile(2, 3, 20000, 1, 0, {}, rows8), kImageNotRecognised,
         "CLP : 3 x 20000, over the size limit of 16000 a side", kFailTooLarge},
    };
    for (const Said& c : said) {
        SCOPED_TRACE(c.what);
        fmtest::Loaded r;
        loadAs(&r, file("said.clp", c.data), "clp");
        EXPECT_EQ(c.expected, r.result);
        EXPECT_STREQ(c.message, r.info.message);
        EXPECT_EQ(c.cause, r.info.failure);
    }
}

TEST_F(DeviceFiles, WirelessBitmapsMatchNetpbm) {
    if (!fmtest::haveTools({"pbmtowbmp", "wbmptopbm", "convert"})) GTEST_SKIP() << "netpbm or ImageMagick missing";
    const std::string pbm = path("src.pbm"), wbmp = path("a.wbmp"), im = path("b.wbmp");
    // 131 is over 127, so the width needs a two-byte integer, and it is no multiple of 8, so a row
    // is 17 bytes with five unused bits at its end.
    ASSERT_TRUE(oracle::run({"convert", "-size", "131x9", "pattern:checkerboard", "-monochrome", pbm}));
    ASSERT_TRUE(oracle::run({"pbmtowbmp", pbm}, wbmp));
    // A second, independent writer of the same picture, so agreement does not rest on one tool's
    // habits.
    ASSERT_TRUE(oracle::run({"convert", pbm, "WBMP:" + im}));
    for (const std::string& p : {wbmp, im}) {
        SCOPED_TRACE(p);
        oracle::Image theirs;
        ASSERT_TRUE(fmtest::toolRgb({"wbmptopbm", p}, &theirs));
        fmtest::Loaded l;
        loadAs(&l, p, "wbmp");
        ASSERT_EQ(l.result, kImageOk);
        EXPECT_STREQ(l.info.formatText, "WAP bmp");
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(l.bm), theirs));
    }
}

TEST_F(DeviceFiles, WirelessBitmapIntegers) {
    // Width bytes 0x81 0x00 are 128.
    Bytes w128 = {0, 0, 0x81, 0x00, 1};
    w128.resize(w128.size() + 16, 0xFF);
    fmtest::Loaded l;
    loadAs(&l, file("a.wbmp", w128), "wbmp");
    ASSERT_EQ(l.result, kImageOk);
    EXPECT_EQ(l.bm.width, 128);
    EXPECT_EQ(l.bm.height, 1);

    // The first case carries eight groups of seven bits, 56 in all, more than a 32-bit size can
    // hold. The last ends while the width still promises another byte. The test asks for a failure
    // without fixing which code reports it.
    const struct {
        const char* what;
        Bytes data;
    } bad[] = {
        {"endless integer", {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 1, 0}},
        {"width 0", {0, 0, 0, 1, 0}},
        {"type 1", {1, 0, 1, 1, 0}},
        {"no height", {0, 0, 0x81}},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        fmtest::Loaded r;
        loadAs(&r, file("bad.wbmp", c.data), "wbmp");
        EXPECT_NE(r.result, kImageOk);
    }
}

// The same picture is loaded three times while palette files of the same base name appear beside
// it, so the order of the steps matters: no palette first, then k.pal, then k.kpl with k.pal still
// there.
TEST_F(DeviceFiles, KipsTakesTheKplPaletteFirst) {
    Bytes pic;
    text(pic, "DFIMAG00");
    le16(pic, 2);  // height
    le16(pic, 3);  // width
    // The pixels start after a 32-byte header, one index each, top row first.
    pic.resize(32, 0);
    pic.insert(pic.end(), {0, 1, 2, 3, 4, 255});
    const std::string p = file("k.kps", pic);
    {
        fmtest::Loaded grey;
        loadAs(&grey, p, nullptr);
        ASSERT_EQ(grey.result, kImageOk);
        EXPECT_STREQ(grey.info.formatText, "IBM Kips");
        EXPECT_EQ(greyOf(grey.bm), (Bytes{0, 1, 2, 3, 4, 255}));
    }
    Bytes pal;
    // Four bytes an entry in the order red, blue, green, unused: index 1 is stored as 1, 100, 200
    // and loads as (1, 200, 100).
    for (int i = 0; i < 256; ++i) pal.insert(pal.end(), {uint8_t(i), uint8_t(100), uint8_t(200), 7});
    file("k.pal", pal);
    {
        fmtest::Loaded l;
        loadAs(&l, p, "kps");
        ASSERT_EQ(l.result, kImageOk);
        EXPECT_EQ(rgbAt(l.bm, 1, 0), (Bytes{1, 200, 100}));
    }
    // This palette has a 32-byte header and then three planes of 256 bytes in the order red, blue,
    // green. Pixel (2, 1) has index 255, so red is 255 - 255 = 0, green 50 and blue 9.
    Bytes kpl(32, 0);
    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < 256; ++i) kpl.push_back(uint8_t(t == 0 ? 255 - i : t == 1 ? 9 : 50));
    file("k.kpl", kpl);
    fmtest::Loaded l;
    loadAs(&l, p, "kps");
    ASSERT_EQ(l.result, kImageOk);
    EXPECT_EQ(rgbAt(l.bm, 2, 1), (Bytes{0, 50, 9}));

    // One pixel short of the six that the header calls for.
    pic.resize(pic.size() - 1);
    fmtest::Loaded c;
    loadAs(&c, file("cut.kps", pic), "kps");
    EXPECT_EQ(c.result, kImageReadError);
}

TEST_F(DeviceFiles, LumenaCelDepthFromTheFileSize) {
    // The file has no depth field: four bytes of width and height, then 100 pixels. 204 bytes
    // therefore mean 16 bits a pixel and 404 mean 32.
    auto cel = [](size_t pixelBytes) {
        Bytes b;
        le16(b, 10);
        le16(b, 10);
        b.resize(4 + 100 * pixelBytes, 0);
        return b;
    };
    Bytes c16 = cel(2);
    le16(c16, 0);
    c16.resize(204);
    c16[4] = 0x00;
    c16[5] = 0x7C;  // first stored pixel: red, bottom-left
    Bytes c32 = cel(4);
    // First byte of the tenth pixel in the first stored row, which is the bottom-right corner (9,
    // 9).
    c32[4 + 4 * 9] = 77;
    for (const auto& c : {std::make_pair(&c16, 16), std::make_pair(&c32, 32)}) {
        SCOPED_TRACE(c.second);
        fmtest::Loaded l;
        loadAs(&l, file("a.cel", *c.first), "lcel");
        ASSERT_EQ(l.result, kImageOk);
        EXPECT_STREQ(l.info.formatText, "Lumena CEL");
        ASSERT_EQ(l.bm.width, 10);
        if (c.second == 16) EXPECT_EQ(rgbAt(l.bm, 0, 9), (Bytes{255, 0, 0}));
        else EXPECT_NE(rgbAt(l.bm, 9, 9), Bytes(3, 0));
        EXPECT_EQ(rgbAt(l.bm, 5, 0), Bytes(3, 0));
    }
    // Found by the content probe too: a 10 x 10 file of 204 bytes also fits
    // the KiSS cel's loose size check, but only this layout exactly.
    fmtest::Loaded probed;
    loadAs(&probed, file("p.cel", c16), nullptr);
    ASSERT_EQ(probed.result, kImageOk);
    EXPECT_STREQ(probed.info.formatText, "Lumena CEL");
    EXPECT_EQ(rgbAt(probed.bm, 0, 9), (Bytes{255, 0, 0}));
    fmtest::Loaded bad;
    // 304 bytes would be three bytes a pixel, a depth this format is not read at.
    loadAs(&bad, file("b.cel", cel(3)), "lcel");
    EXPECT_EQ(bad.result, kImageNotRecognised);
}

namespace {

// The fields are big-endian, unlike those of the clipboard and CEL files, and the header is filled
// up to 32 bytes. A colour count of 0 means three bytes a pixel in the order red, green, blue;
// otherwise the body starts with that many three-byte entries.
Bytes hsiFile(uint16_t w, uint16_t h, uint16_t colours, bool packed, bool skip, const Bytes& body) {
    Bytes b;
    text(b, "mhwanh");
    be16(b, 4);
    be16(b, w);
    be16(b, h);
    be16(b, colours);
    be16(b, 72);
    be16(b, 96);
    be16(b, 0);
    be16(b, packed ? 1 : 0);
    be16(b, skip ? 1 : 0);
    b.resize(32, 0);
    append(b, body);
    return b;
}

}  // namespace

TEST_F(DeviceFiles, HsiRawTrueColourAndPalettes) {
    fmtest::Loaded rgb;
    loadAs(&rgb, file("a.raw", hsiFile(2, 1, 0, false, false, {1, 2, 3, 4, 5, 6})), nullptr);
    ASSERT_EQ(rgb.result, kImageOk);
    EXPECT_STREQ(rgb.info.formatText, "HSI Raw");
    EXPECT_EQ(rgbAt(rgb.bm, 1, 0), (Bytes{4, 5, 6}));

    for (uint16_t colours : {uint16_t(256), uint16_t(16)}) {
        SCOPED_TRACE(colours);
        Bytes body;
        // Entry 15 is (15, 30, 9). The table takes 768 or 48 bytes, so the rows are found only if
        // its length follows the count in the header.
        for (int i = 0; i < colours; ++i) body.insert(body.end(), {uint8_t(i), uint8_t(i * 2), 9});
        // Rows of 3 indices, each followed by as many skipped bytes; the second packed.
        Bytes rows = {1, 2, 15, 99, 99, 99};
        append(body, rows);
        fmtest::Loaded l;
        loadAs(&l, file("p.raw", hsiFile(3, 1, colours, false, true, body)), "hsi");
        ASSERT_EQ(l.result, kImageOk);
        EXPECT_EQ(l.bm.pixelType, kPixPalette);
        EXPECT_EQ(rgbAt(l.bm, 2, 0), (Bytes{15, 30, 9}));
    }
    fmtest::Loaded packed;
    // 0xF8 repeats the next byte 257 - 248 = 9 times and 0x02 copies three bytes as they are: 12
    // bytes, exactly one row of four RGB pixels. The same body is a complete file once the height
    // is 1.
    loadAs(&packed, file("c.raw", hsiFile(4, 2, 0, true, false, {0xF8, 8, 0x02, 2, 3, 4})), "hsi");
    ASSERT_EQ(packed.result, kImageReadError);  // second row missing
    fmtest::Loaded packed2;
    loadAs(&packed2, file("d.raw", hsiFile(4, 1, 0, true, false, {0xF8, 8, 0x02, 2, 3, 4})), "hsi");
    ASSERT_EQ(packed2.result, kImageOk);
    EXPECT_EQ(rgbAt(packed2.bm, 2, 0), (Bytes{8, 8, 8}));
    EXPECT_EQ(rgbAt(packed2.bm, 3, 0), (Bytes{2, 3, 4}));

    fmtest::Loaded many;
    // 300 entries take 900 of the 906 bytes and leave enough for the two pixels, so a shortage of
    // data does not explain the refusal.
    loadAs(&many, file("e.raw", hsiFile(2, 1, 300, false, false, Bytes(906, 1))), "hsi");
    EXPECT_EQ(many.result, kImageNotRecognised);
    fmtest::Loaded tiny;
    // Shorter than the six-letter signature itself.
    loadAs(&tiny, file("f.raw", {'m', 'h'}), "hsi");
    EXPECT_EQ(tiny.result, kImageNotRecognised);
}

// The starting files are complete, so what fails comes from the damage. For example, 3 pixels at 4
// bits pad to 4 bytes a row, 8 for two rows, and 5 pixels at 16 bits pad to 12 bytes, 24 for two.
TEST_F(DeviceFiles, DamagedFilesEndInResultCodes) {
    loadDamaged(path("f.clp"), clipFile(8, 3, 2, 4, 16, bgrTable(16), Bytes(8, 0x35)), "clp", 9);
    loadDamaged(path("g.clp"), clipFile(8, 5, 2, 16, 0, {}, Bytes(24, 0x35)), "clp", 10);
    Bytes wbmp = {0, 0, 9, 2, 0xAB, 0xCD, 0x12, 0x34};
    loadDamaged(path("f.wbmp"), wbmp, "wbmp", 11);
    Bytes kps;
    text(kps, "DFIMAG00");
    le16(kps, 2);
    le16(kps, 2);
    kps.resize(36, 7);
    loadDamaged(path("f.kps"), kps, "kps", 12);
    Bytes cel;
    le16(cel, 2);
    le16(cel, 2);
    cel.resize(12, 0x42);
    loadDamaged(path("f.cel"), cel, "lcel", 13);
    // After nine palette bytes, 0x82 asks for 127 copies where a row takes two, and the indices 4,
    // 7 and 8 lie past the three colours, so even the undamaged file tests those bounds.
    Bytes body = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x82, 4, 0x01, 7, 8};
    loadDamaged(path("f.raw"), hsiFile(2, 2, 3, true, false, body), "hsi", 14);
}
