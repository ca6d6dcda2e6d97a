// ColoRIX, Dr Halo, PC Paint, ImageLab and Microsoft Paint pictures built
// from their layouts; Dr Halo also against ImageMagick.
#include <gtest/gtest.h>

#include "tests/lib/formats/desktop/desktop_fixtures.h"

using namespace desktopt;

namespace {

// Each test builds a file byte by byte with a helper, writes it through file(), loads it and
// compares the result code, format text and pixels with values worked out by hand. Bad files come
// from the same helpers, through an unsupported field value, a cut or a flipped bit. The helpers
// take their rows as given, so a test must pass data that fits the width and height it states.
class PaintFiles : public fmtest::FormatFileTest {};

// The palette follows ten header bytes: 16 entries for storage 4, 256 for any other value. Each
// channel has its own formula, so swapped channels show up, and stays within 0 to 63. Index 200,
// for example, becomes 8, 55, 50.
Bytes rixFile(int storage, uint16_t w, uint16_t h, const Bytes& rows) {
    Bytes b;
    text(b, "RIX3");
    le16(b, w);
    le16(b, h);
    b.push_back(0xAF);
    b.push_back(uint8_t(storage));
    const int entries = storage == 4 ? 16 : 256;
    for (int i = 0; i < entries; ++i) b.insert(b.end(), {uint8_t(i % 64), uint8_t(63 - i % 64), uint8_t(i / 4 % 64)});
    append(b, rows);
    return b;
}

// Widens a 6-bit palette value to 8 bits, rounding down: 63 gives 255, 33 gives 133 and 1 gives 4.
inline uint8_t six(int v) { return uint8_t(v * 255 / 63); }

}  // namespace

TEST_F(PaintFiles, ColoRixEightBitAndFourPlanes) {
    fmtest::Loaded l8;
    loadAs(&l8, file("a.rix", rixFile(0, 3, 2, {0, 1, 200, 63, 64, 255})), nullptr);
    ASSERT_EQ(l8.result, kImageOk);
    EXPECT_STREQ(l8.info.formatText, "ColoRIX");
    // Pixel (2, 0) holds index 200, whose entry 8, 55, 50 widens to 32, 222, 202.
    EXPECT_EQ(rgbAt(l8.bm, 2, 0), (Bytes{six(200 % 64), six(63 - 200 % 64), six(50)}));
    EXPECT_EQ(rgbAt(l8.bm, 2, 1), (Bytes{six(63), six(0), six(63)}));

    // One row of 8 pixels: planes 0..3 give index bits 0..3.
    fmtest::Loaded l4;
    loadAs(&l4, file("b.rix", rixFile(4, 8, 1, {0xF0, 0xCC, 0xAA, 0x01})), "rix");
    ASSERT_EQ(l4.result, kImageOk);
    // The leftmost pixel is the top bit of each plane byte. At x = 0 the planes F0, CC, AA and 01
    // give 1, 1, 1, 0, so the index is 7; at x = 7 just the last plane has its bit set, which
    // gives 8.
    const int expected[8] = {7, 3, 5, 1, 6, 2, 4, 8};
    for (int x = 0; x < 8; ++x) {
        const int i = expected[x];
        EXPECT_EQ(rgbAt(l4.bm, x, 0), (Bytes{six(i), six(63 - i), six(i / 4)})) << x;
    }

    fmtest::Loaded refused;
    loadAs(&refused, file("c.rix", rixFile(1, 8, 1, {1})), "rix");
    EXPECT_EQ(refused.result, kImageNotRecognised);
    // The header promises 3 x 2 = 6 pixels and three bytes follow. The header itself is whole, so
    // the result is a read error and not a refusal.
    Bytes cut = rixFile(0, 3, 2, {1, 2, 3});
    fmtest::Loaded shortRows;
    loadAs(&shortRows, file("d.rix", cut), "rix");
    EXPECT_EQ(shortRows.result, kImageReadError);
}

namespace {

// Rows of a Dr Halo picture: a repeat and a literal run each.
Bytes haloFile(uint16_t w, const std::vector<Bytes>& rows) {
    // The repeat run covers the first two pixels and stores r[0] alone, so r[1] must equal r[0] or
    // it is lost. A row needs at least three pixels, because a literal count of 0 would read as
    // the end of the row, and at most 129, because a larger count would set the repeat bit.
    Bytes b;
    le16(b, w);
    le16(b, uint16_t(rows.size()));
    le16(b, 0);
    for (const Bytes& r : rows) {
        Bytes coded;
        coded.push_back(uint8_t(0x80 | 2));
        coded.push_back(r[0]);
        coded.push_back(uint8_t(r.size() - 2));
        coded.insert(coded.end(), r.begin() + 2, r.end());
        coded.push_back(0);
        // The length counts the coded bytes with their closing 0 but not itself. The row 15, 15,
        // 1, 2, 3 is coded as 82 0F 03 01 02 03 00, so 7 is written.
        le16(b, uint32_t(coded.size()));
        append(b, coded);
    }
    return b;
}

Bytes haloPalette() {
    Bytes p = {0x41, 0x48, 0xE3, 0x00};
    p.resize(40, 0);
    for (int i = 0; i < 256; ++i) {
        // Each channel is a 16-bit word whose high byte, 0x77, is noise: a reader that took it for
        // the colour would show the same value everywhere.
        for (int c = 0; c < 3; ++c) le16(p, uint32_t(0x7700 | uint8_t(i + c * 10)));
        // The gaps keep an entry from crossing a 512-byte boundary. 40 header bytes and 78 entries
        // of 6 bytes make 508, so 4 are added; each following block holds 85 entries, 510 bytes,
        // and needs 2.
        if (i == 77) p.resize(p.size() + 4, 0);
        if (i == 162 || i == 247) p.resize(p.size() + 2, 0);
    }
    return p;
}

}  // namespace

TEST_F(PaintFiles, DrHaloGreyRampAndPaletteFile) {
    const std::vector<Bytes> rows = {{15, 15, 1, 2, 3}, {0, 0, 7, 14, 15}};
    // The second dot matters: the palette is found under a.b.pal, so only the last extension may
    // be replaced.
    const std::string p = file("a.b.cut", haloFile(5, rows));
    {
        fmtest::Loaded l;
        loadAs(&l, p, "cut");
        ASSERT_EQ(l.result, kImageOk);
        EXPECT_STREQ(l.info.formatText, "Dr Halo");
        // No palette file exists yet, so the indices show as greys in steps of 17: 1 gives 17, 7
        // gives 119 and 15 gives 255.
        EXPECT_EQ(greyOf(l.bm), (Bytes{255, 255, 17, 34, 51, 0, 0, 119, 238, 255}));
    }
    // This must come after the first load, which relies on the palette being absent.
    file("a.b.pal", haloPalette());
    fmtest::Loaded l;
    loadAs(&l, p, "cut");
    ASSERT_EQ(l.result, kImageOk);
    for (int x = 0; x < 5; ++x) {
        const int i = rows[1][size_t(x)];
        EXPECT_EQ(rgbAt(l.bm, x, 1), (Bytes{uint8_t(i), uint8_t(i + 10), uint8_t(i + 20)})) << x;
    }
    // Entries after each block gap.
    const std::vector<Bytes> high = {{78, 78, 163, 248, 255}};
    fmtest::Loaded h;
    // The same name is used again so that a.b.pal still applies to the new picture.
    loadAs(&h, file("a.b.cut", haloFile(5, high)), "cut");
    ASSERT_EQ(h.result, kImageOk);
    EXPECT_EQ(rgbAt(h.bm, 0, 0), (Bytes{78, 88, 98}));
    EXPECT_EQ(rgbAt(h.bm, 2, 0), (Bytes{163, 173, 183}));
    // The palette bytes wrap at 256: 248 + 10 gives 2 and 248 + 20 gives 12.
    EXPECT_EQ(rgbAt(h.bm, 3, 0), (Bytes{248, 2, 12}));

    Bytes cut = haloFile(5, rows);
    // This takes the closing 0 and the last two literals of the final row, while its length word
    // still promises them.
    cut.resize(cut.size() - 3);
    fmtest::Loaded c;
    loadAs(&c, file("x.cut", cut), "cut");
    EXPECT_EQ(c.result, kImageReadError);
}

TEST_F(PaintFiles, DrHaloIndicesMatchImageMagick) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick missing";
    std::vector<Bytes> rows;
    for (int y = 0; y < 9; ++y) {
        Bytes r;
        // The first two pixels of a row are both y, as haloFile needs for its repeat run.
        for (int x = 0; x < 13; ++x) r.push_back(uint8_t(x < 2 ? y : (x * 7 + y * 3) % 40));
        rows.push_back(r);
    }
    const std::string p = file("im.cut", haloFile(13, rows));
    file("im.pal", haloPalette());
    oracle::Image theirs;
    ASSERT_TRUE(fmtest::toolRgb({"convert", p, "-depth", "8", "ppm:-"}, &theirs));
    fmtest::Loaded l;
    loadAs(&l, p, "cut");
    ASSERT_EQ(l.result, kImageOk);
    // ImageMagick widens the 16-bit entries where we keep their low byte, so
    // compare which pixels share a colour.
    const oracle::Image ours = fmtest::rgbOf(l.bm);
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);
    // Two pixels must share a colour in both pictures or in neither. The inner loop starts at the
    // next pixel and steps by 5, so it compares a sample of the pairs.
    for (size_t a = 0; a < size_t(13 * 9); ++a)
        for (size_t b = a + 1; b < size_t(13 * 9); b += 5) {
            const bool sameOurs = std::equal(&ours.data[3 * a], &ours.data[3 * a + 3], &ours.data[3 * b]);
            const bool sameTheirs = std::equal(&theirs.data[3 * a], &theirs.data[3 * a + 3], &theirs.data[3 * b]);
            ASSERT_EQ(sameOurs, sameTheirs) << a << " " << b;
        }
}

namespace {

struct PicFields {
    uint16_t w = 8, h = 2;
    // The low four bits are the bits per pixel and the high four the number of planes less one: 8
    // is one 8-bit plane, 49 (0x31) is four 1-bit planes.
    uint8_t planeInfo = 8;
    uint16_t paletteType = 0;
    Bytes palette;
    std::vector<Bytes> blocks;  // packed bytes of each block, marker 0xEE
    // Unpacked byte count of each block. It runs parallel to blocks and needs an entry for each of
    // them, since picFile indexes both with the same i.
    std::vector<uint16_t> unpacked;
};

Bytes picFile(const PicFields& f) {
    Bytes b;
    le16(b, 0x1234);
    le16(b, f.w);
    le16(b, f.h);
    le32(b, 0);
    b.push_back(f.planeInfo);
    b.insert(b.end(), {0xFF, 0});
    le16(b, f.paletteType);
    le16(b, uint32_t(f.palette.size()));
    append(b, f.palette);
    le16(b, uint32_t(f.blocks.size()));
    for (size_t i = 0; i < f.blocks.size(); ++i) {
        // The block size includes its own five leading bytes: two for the size, two for the
        // unpacked count and one for the marker.
        le16(b, uint32_t(f.blocks[i].size() + 5));
        le16(b, f.unpacked[i]);
        b.push_back(0xEE);
        append(b, f.blocks[i]);
    }
    return b;
}

}  // namespace

TEST_F(PaintFiles, PcPaintRunsPlanesAndPalette) {
    // One 8-bit plane, rows bottom-up, a short and a long run, a 6-bit palette.
    PicFields one;
    one.w = 4;
    one.h = 2;
    one.paletteType = 2;
    for (int i = 0; i < 256; ++i) one.palette.insert(one.palette.end(), {uint8_t(i % 64), 63, 0});
    // A run is the marker, a count and a value; a count of 0 means that a 16-bit count follows.
    // The first block unpacks to 1, 2, 9, 9 for the bottom row, the second to four times 33 for
    // the row above.
    one.blocks = {{1, 2, 0xEE, 2, 9}, {0xEE, 0, 4, 0, 33}};
    one.unpacked = {4, 4};
    fmtest::Loaded l;
    loadAs(&l, file("a.pic", picFile(one)), nullptr);
    ASSERT_EQ(l.result, kImageOk);
    EXPECT_STREQ(l.info.formatText, "PC Paint");
    EXPECT_EQ(rgbAt(l.bm, 0, 1), (Bytes{six(1), 255, 0}));
    EXPECT_EQ(rgbAt(l.bm, 3, 1), (Bytes{six(9), 255, 0}));
    EXPECT_EQ(rgbAt(l.bm, 3, 0), (Bytes{six(33), 255, 0}));  // count from the 16-bit word

    // Four 1-bit planes of 8 pixels and two rows, stored plane after plane.
    PicFields four;
    four.planeInfo = 49;
    // Each plane gives one byte for each row, so 0F and F0 are rows 0 and 1 of plane 0, then 33
    // and CC belong to plane 1.
    four.blocks = {{0x0F, 0xF0, 0x33, 0xCC, 0x55, 0xAA, 0x00, 0xFF}};
    four.unpacked = {8};
    fmtest::Loaded p4;
    loadAs(&p4, file("b.pic", picFile(four)), "pic");
    ASSERT_EQ(p4.result, kImageOk);
    ASSERT_EQ(p4.bm.width, 8);
    // File row 0 (planes 0x0F, 0x33, 0x55, 0x00) is the bottom row; no palette: the indices as grey.
    const Bytes bottom = greyOf(p4.bm);
    // At x = 1 only plane 2 (0x55) has its bit set, which gives 4; at x = 4 only plane 0 (0x0F)
    // does, which gives 1.
    const int want[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    // The grey list holds both rows from the top, so the bottom row starts at 8.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(bottom[8 + size_t(x)], want[x]) << x;

    PicFields deep;
    // 24 is 0x18, two planes of 8 bits, a layout the reader does not take.
    deep.planeInfo = 24;
    fmtest::Loaded refused;
    loadAs(&refused, file("c.pic", picFile(deep)), "pic");
    EXPECT_EQ(refused.result, kImageNotRecognised);

    PicFields cut = one;
    Bytes data = picFile(cut);
    // Of the last block's five packed bytes only the marker is left, so the run has neither count
    // nor value.
    data.resize(data.size() - 4);
    fmtest::Loaded c;
    loadAs(&c, file("d.pic", data), "pic");
    EXPECT_EQ(c.result, kImageReadError);

    // Cut inside the header (called cut only under the format's extension,
    // its mark being two bytes) or inside the palette.
    const Bytes whole = picFile(one);
    struct Cut {
        const char* name;
        size_t bytes;
        ImageResult result;
    };
    // The header up to the palette is 17 bytes, so 10 ends inside it and 17 + 100 ends inside the
    // 768 palette bytes. No format name is passed, which leaves the file name's extension to make
    // the difference.
    for (const Cut& k : {Cut{"e.pic", 10, kImageCorrupt}, Cut{"e.dat", 10, kImageNotRecognised},
                         Cut{"e.pic", 17 + 100, kImageCorrupt}}) {
        SCOPED_TRACE(std::string(k.name) + " " + std::to_string(k.bytes));
        fmtest::Loaded l;
        loadAs(&l, file(k.name, Bytes(whole.begin(), whole.begin() + long(k.bytes))), nullptr);
        EXPECT_EQ(l.result, k.result);
        if (k.result == kImageCorrupt) {
            EXPECT_STREQ(l.info.message, "PC Paint / Pictor Page : truncated");
        }
    }
}

TEST_F(PaintFiles, ImageLabAndMicrosoftPaint) {
    Bytes lab;
    text(lab, "B&W256");
    be16(lab, 3);
    be16(lab, 2);
    lab.insert(lab.end(), {1, 2, 3, 4, 5, 6});
    fmtest::Loaded l;
    loadAs(&l, file("a.b_w", lab), nullptr);
    ASSERT_EQ(l.result, kImageOk);
    EXPECT_STREQ(l.info.formatText, "ImageLab");
    EXPECT_EQ(greyOf(l.bm), (Bytes{1, 2, 3, 4, 5, 6}));

    // 12 x 2 pixels: row 0 = F0 0F, row 1 = AA AA.
    auto msp = [](uint16_t k1, uint16_t k2, bool packed) {
        Bytes b;
        le16(b, k1);
        le16(b, k2);
        le16(b, 12);
        le16(b, 2);
        b.resize(32, 0);
        // The checksum makes the XOR of all sixteen header words 0; the words not named here are 0
        // and do not count.
        const uint16_t sum = uint16_t(k1 ^ k2 ^ 12 ^ 2);
        b[24] = uint8_t(sum);
        b[25] = uint8_t(sum >> 8);
        if (!packed) {
            b.insert(b.end(), {0xF0, 0x0F, 0xAA, 0xAA});
            return b;
        }
        // The row map gives the packed length of each row, 3 and 3. Row 0 is a literal run, a
        // count of 2 and its bytes; row 1 starts with 0, which marks a repeat: count 2, value AA.
        le16(b, 3);
        le16(b, 3);
        b.insert(b.end(), {2, 0xF0, 0x0F, 0, 2, 0xAA});
        return b;
    };
    for (bool v2 : {false, true}) {
        SCOPED_TRACE(v2);
        fmtest::Loaded m;
        loadAs(&m, file("a.msp", v2 ? msp(0x694C, 0x536E, true) : msp(0x6144, 0x4D6E, false)), nullptr);
        ASSERT_EQ(m.result, kImageOk);
        EXPECT_STREQ(m.info.formatText, "Microsoft Paint");
        EXPECT_EQ(greyOf(m.bm), (Bytes{255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0,
                                       255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0}));
    }
    Bytes cut = msp(0x694C, 0x536E, true);
    cut.pop_back();
    fmtest::Loaded c;
    loadAs(&c, file("c.msp", cut), "msp");
    EXPECT_EQ(c.result, kImageReadError);
    EXPECT_STREQ("Microsoft Paint : truncated", c.info.message);
    // Cut inside the header or the row map, past the keys and sizes.
    for (size_t at : {size_t(10), size_t(31), size_t(33)}) {
        fmtest::Loaded h;
        loadAs(&h, file("h.msp", Bytes(cut.begin(), cut.begin() + long(at))), "msp");
        EXPECT_EQ(h.result, kImageCorrupt) << at;
        EXPECT_STREQ("Microsoft Paint : truncated", h.info.message) << at;
    }
    // A header whose checksum does not hold is damaged; its rows are kept.
    for (bool v2 : {false, true}) {
        Bytes bad = v2 ? msp(0x694C, 0x536E, true) : msp(0x6144, 0x4D6E, false);
        bad[24] ^= 0x40;
        fmtest::Loaded d;
        // Without kLoadKeepIncomplete there would be no promise of a bitmap after a failed load,
        // and the width check below needs one.
        fmtest::load(&d, file("d.msp", bad), 0, kLoadKeepIncomplete, formatIndexByName("msp"));
        EXPECT_EQ(d.result, kImageCorrupt) << v2;
        EXPECT_STREQ("Microsoft Paint : bad header checksum", d.info.message);
        EXPECT_EQ(kFailBadHeader, d.info.failure);
        EXPECT_EQ(12, d.bm.width);
    }
}

TEST_F(PaintFiles, DamagedFilesEndInResultCodes) {
    PicFields four;
    four.planeInfo = 49;
    // The blocks mix literals with a 16-bit run count and a short one, so damage can fall on each
    // kind of code.
    four.blocks = {{0x0F, 0xF0, 0xEE, 0, 2, 0, 0x33, 0xCC, 0x55}, {0xAA, 0xEE, 3, 1}};
    four.unpacked = {8, 4};
    // Nine pixels take two bytes in each plane, so four planes and two rows need exactly 16 bytes.
    loadDamaged(path("f.rix"), rixFile(4, 9, 2, Bytes(16, 0x5A)), "rix", 5);
    loadDamaged(path("f.cut"), haloFile(5, {{1, 1, 2, 3, 4}, {9, 9, 0, 7, 6}}), "cut", 6);
    loadDamaged(path("f.pic"), picFile(four), "pic", 7);
    Bytes msp;
    le16(msp, 0x694C);
    le16(msp, 0x536E);
    le16(msp, 20);
    le16(msp, 2);
    msp.resize(36, 0);
    msp.insert(msp.end(), {0, 3, 0x11, 1, 0x22, 2, 5, 6, 0, 4, 0});
    loadDamaged(path("f.msp"), msp, "msp", 8);
}
