// Palm image-viewer databases (netpbm's pamtopdbimg and pdbimgtopam as
// oracles, both ways) and TealPaint databases built from the layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lib/formats/handheld/handheld.h"
#include "tests/lib/formats/handheld/handheld_fixtures.h"

using namespace handheldt;

namespace {

// Writes one byte per sample, so maxval must stay at 255 or below; PGM uses two bytes above that.
// The values of f must not exceed maxval.
Bytes pgm(int w, int h, int maxval, const std::function<int(int, int)>& f) {
    const std::string head = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n" + std::to_string(maxval) + "\n";
    Bytes b(head.begin(), head.end());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.push_back(uint8_t(f(x, y)));
    return b;
}

// What pdbimgtopam makes of a file.
bool netpbmDecode(const std::string& pdb, oracle::Image* im) {
    const std::string pam = oracle::tempPath("palm.pam");
    int w = 0, h = 0;
    Bytes rgba;
    // The PAM is read only if the tool succeeded. The temporary file is removed before the result
    // is tested, so a failed decode leaves no file behind, and im is then left untouched.
    const bool ok = oracle::run({"pdbimgtopam", pdb}, pam) && fmtest::readPamRgba(pam, &w, &h, &rgba);
    std::remove(pam.c_str());
    if (!ok) return false;
    *im = picture(w, h, [&](int x, int y, uint8_t* p) {
        // The PAM data has four bytes per pixel; the alpha byte is skipped.
        for (int c = 0; c < 3; ++c) p[c] = rgba[(size_t(y) * w + x) * 4 + c];
    });
    return true;
}

// The 78-byte database header and one record entry.
Bytes database(const char* type, const char* creator, int records, uint32_t firstOffset) {
    // Name field of 60 bytes, type and creator at 60 and 64, eight zero bytes, then the record
    // count at 76. Type and creator must be four characters each, or all later offsets move. Each
    // entry gets the same offset, so this suits databases of one record.
    Bytes b(60, 0);
    std::memcpy(b.data(), "picture", 7);
    text(b, type);
    text(b, creator);
    le(b, 0, 4);
    le(b, 0, 4);
    be(b, uint32_t(records), 2);
    for (int i = 0; i < records; ++i) {
        be(b, firstOffset, 4);
        le(b, 0, 4);
    }
    return b;
}

// One record at 86, which is 78 + 8. Within it the version is at 32, the type at 33 and the
// big-endian width and height at 54 and 56, so pixels start at 86 + 58 = 144. Type 255 is one bit
// per pixel, 0 is two bits and 2 is four bits.
Bytes viewerFile(int version, int type, int w, int h, const Bytes& data) {
    Bytes b = database("vIMG", "View", 1, 86);
    Bytes rec(32, 0);
    rec.push_back(uint8_t(version));
    rec.push_back(uint8_t(type));
    rec.resize(54, 0);
    be(rec, uint32_t(w), 2);
    be(rec, uint32_t(h), 2);
    append(b, rec);
    append(b, data);
    return b;
}

class Palm : public DeviceTest {};

TEST_F(Palm, NetpbmFilesDecodeAsNetpbmDecodesThem) {
    if (!fmtest::haveTools({"pamtopdbimg", "pdbimgtopam"})) GTEST_SKIP() << "netpbm is missing";
    // Values run from 0 to 15 to suit the sixteen-level files; the four-level ones keep the low
    // two bits.
    const auto wave = [](int x, int y) { return (x / 3 + y * 5 + (x * y) % 7) & 15; };
    const struct {
        const char* name;
        Bytes source;
        std::vector<std::string> options;
    } cases[] = {
        {"bilevel", pbmBytes(163, 9, [](int x, int y) { return (x + y) % 5 == 0 || x / 40 == 2; }), {}},
        {"four levels", pgm(50, 12, 3, [&](int x, int y) { return wave(x, y) & 3; }), {"-compressed"}},
        {"four levels plain", pgm(50, 12, 3, [&](int x, int y) { return wave(x, y) & 3; }), {"-uncompressed"}},
        {"sixteen levels", pgm(70, 20, 15, wave), {"-4depth", "-compressed"}},
        {"sixteen levels plain", pgm(70, 20, 15, wave), {"-4depth", "-uncompressed"}},
    };
    for (const auto& c : cases) {
        const std::string src = file("palm_src.pnm", c.source);
        // The options have to stand between the program name and the input file.
        std::vector<std::string> args{"pamtopdbimg"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(src);
        const std::string pdb = path("oracle.pdb");
        ASSERT_TRUE(oracle::run(args, pdb)) << c.name;
        oracle::Image expected;
        // The expected picture is netpbm's own reading of the file and not the source, so a change
        // that pamtopdbimg makes to the picture, such as its width, is on both sides of the
        // comparison.
        ASSERT_TRUE(netpbmDecode(pdb, &expected)) << c.name;
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "palm", fmtest::readFile(pdb))) << c.name;
        EXPECT_TRUE(fmtest::sameRgb(expected, shown(l.bm))) << c.name;
    }
}

TEST_F(Palm, ImageMagickFilesBothWays) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick is missing";
    // 48 pixels fill whole bytes at one, two and four bits, which ImageMagick needs to agree on
    // the row length.
    const std::string src = file("im_src.pbm", pbmBytes(48, 10, [](int x, int y) { return (x * y) % 7 < 2; }));
    const std::string made = path("im.pdb");
    ASSERT_TRUE(oracle::run({"convert", src, "pdb:" + made}));
    oracle::Image theirs;
    ASSERT_TRUE(fmtest::toolRgb({"convert", "pdb:" + made, "-depth", "8", "ppm:-"}, &theirs));
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "palm", fmtest::readFile(made)));
    EXPECT_TRUE(fmtest::sameRgb(theirs, shown(l.bm)));
    for (const int colours : {2, 4, 16}) {
        BitmapRecord bm{};
        ASSERT_TRUE(fmtest::patternBitmap(&bm, colours == 2 ? kPixBilevel : kPixGrey, colours, 48, 9, 4));
        Bytes f;
        ASSERT_EQ(kImageOk, save(bm, "palm", &f));
        oracle::Image back;
        ASSERT_TRUE(fmtest::toolRgb({"convert", "pdb:" + file("ours_im.pdb", f), "-depth", "8", "ppm:-"}, &back));
        EXPECT_TRUE(fmtest::sameRgb(shown(bm), back)) << colours;
        bitmapFree(&bm);
    }
}

// The picture keeps its own width; each row ends on a whole byte. netpbm
// and ImageMagick take rows of bits x width / 8 bytes rounded down, so they
// check only the widths whose rows fill whole bytes.
TEST_F(Palm, WriterFilesReadBackAndNetpbmReadsThem) {
    // Version and kind are the two bytes the writer should put at 32 and 33 of the record. Kind
    // also tells the depth: 255 for 1 bit, 0 for 2 and 2 for 4.
    const struct {
        uint16_t type;
        int colours;
        int version, kind;
    } cases[] = {{kPixBilevel, 2, 0, 255}, {kPixGrey, 4, 0, 0}, {kPixGrey, 16, 8, 2}};
    // 37, 13 and 1 leave a part-filled last byte at all three depths, so the outside tools are
    // asked about width 48 alone.
    for (const int width : {48, 37, 13, 1}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.kind) + " width " + std::to_string(width));
            BitmapRecord bm{};
            ASSERT_TRUE(fmtest::patternBitmap(&bm, c.type, c.colours, width, 9, 4));
            Bytes f;
            ASSERT_EQ(kImageOk, save(bm, "palm", &f));
            const int bits = c.kind == 255 ? 1 : c.kind == 0 ? 2 : 4;
            // 144 bytes stand before the pixels, and each of the 9 rows is rounded up to a byte.
            // Width 13 at 4 bits is 52 bits, so 7 bytes a row and 144 + 63 = 207 in all.
            ASSERT_EQ(144 + size_t(bits * width + 7) / 8 * 9, f.size());
            EXPECT_EQ(c.version, f[86 + 32]);
            EXPECT_EQ(c.kind, f[86 + 33]);
            EXPECT_EQ(width, f[86 + 54] << 8 | f[86 + 55]);
            const oracle::Image want = shown(bm);
            fmtest::Loaded l;
            ASSERT_EQ(kImageOk, loadAs(&l, "palm", f));
            EXPECT_TRUE(fmtest::sameRgb(want, shown(l.bm)));
            if (bits * width % 8 == 0 && fmtest::haveTools({"pdbimgtopam"})) {
                oracle::Image theirs;
                ASSERT_TRUE(netpbmDecode(file("ours.pdb", f), &theirs));
                EXPECT_TRUE(fmtest::sameRgb(want, theirs));
            }
            if (bits * width % 8 == 0 && fmtest::haveTools({"convert"})) {
                oracle::Image theirs;
                ASSERT_TRUE(fmtest::toolRgb({"convert", "pdb:" + file("ours_w.pdb", f), "-depth", "8", "ppm:-"}, &theirs));
                EXPECT_TRUE(fmtest::sameRgb(want, theirs));
            }
            bitmapFree(&bm);
        }
    }
    // The format's deepest grey here is 4 bits, so 256 levels are refused and not reduced.
    BitmapRecord grey{};
    ASSERT_TRUE(fmtest::patternBitmap(&grey, kPixGrey, 256, 8, 8, 1));
    EXPECT_EQ(kImageBadPixelType, save(grey, "palm", nullptr));
    bitmapFree(&grey);
}

TEST_F(Palm, HandMadeRecordsAndRefusals) {
    // Zeros are white at every depth; version 9 is coded and allowed.
    const struct {
        int version, type;
        Bytes data;
    } whites[] = {{0, 255, Bytes(4, 0)}, {0, 2, Bytes(8, 0)}, {9, 0, {0x83, 0}}};
    for (const auto& c : whites) {
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "palm", viewerFile(c.version, c.type, 4, 4, c.data))) << c.type;
        EXPECT_TRUE(fmtest::sameRgb(greyPicture(4, 4, [](int, int) { return 255; }), shown(l.bm))) << c.type;
    }
    // A run crosses the row end; a literal run follows.
    fmtest::Loaded runs;
    // Rows of 9 pixels take 2 bytes. 0x82 gives three bytes of 0xFF and 0x00 announces one literal
    // byte, so the rows are FF FF and FF 00: the first is black, and the second is black up to its
    // ninth pixel.
    ASSERT_EQ(kImageOk, loadAs(&runs, "palm", viewerFile(1, 255, 9, 2, {0x82, 0xFF, 0x00, 0x00})));
    EXPECT_TRUE(fmtest::sameRgb(greyPicture(9, 2, [](int x, int y) { return y == 0 || x < 8 ? 0 : 255; }),
                                shown(runs.bm)));
    // Wrong version and type bytes are found after the signature matched, so they carry a message
    // and let the next reader try. A wrong creator means the file is not this format at all, with
    // no message.
    expectRefusals("palm", {{"version", viewerFile(2, 255, 4, 4, Bytes(4)), kImageTryNext, "PDB : Bad version !"},
                            {"type", viewerFile(0, 1, 4, 4, Bytes(4)), kImageTryNext, "PDB : Bad type !"},
                            {"creator", database("vIMG", "TlPt", 1, 86), kImageNotRecognised, ""}});
    fmtest::Loaded cut;
    // 16 x 4 at one bit needs 8 bytes. The run 0x84 supplies five and then the data ends; the
    // plain file below also has five.
    EXPECT_EQ(kImageReadError, loadAs(&cut, "palm", viewerFile(1, 255, 16, 4, {0x84, 0xFF})));
    fmtest::Loaded plain;
    EXPECT_EQ(kImageReadError, loadAs(&plain, "palm", viewerFile(0, 255, 16, 4, Bytes(5))));
}

// A TealPaint database of records, each its width, height, code flag and data.
struct TealRecord {
    // Nonzero coded means the data is run-coded; zero means plain rows.
    int w, h, coded;
    Bytes data;
};

// The record list comes before the records, so the records are built first and kept in parts while
// their offsets are added up. The first offset is 78 + 8 per record, 86 for one record and 94 for
// two.
Bytes tealFile(const std::vector<TealRecord>& records) {
    Bytes b(60, 0);
    text(b, "DATA");
    text(b, "TlPt");
    le(b, 0, 8);
    be(b, uint32_t(records.size()), 2);
    size_t at = 78 + 8 * records.size();
    std::vector<Bytes> parts;
    for (const TealRecord& r : records) {
        // Each record starts with a 28-byte head: the head's own length at 8, the code flag at 21,
        // and width and height at 22 and 24. Pixel data follows at 28.
        Bytes p(8, 0);
        be(p, 28, 4);
        p.resize(21, 0);
        p.push_back(uint8_t(r.coded));
        be(p, uint32_t(r.w), 2);
        be(p, uint32_t(r.h), 2);
        p.resize(28, 0);
        append(p, r.data);
        be(b, uint32_t(at), 4);
        le(b, 0, 4);
        at += p.size();
        parts.push_back(p);
    }
    for (const Bytes& p : parts) append(b, p);
    return b;
}

TEST_F(Palm, TealPaintRowsRunsAndPages) {
    // Rows are whole 16-bit words, so 20 pixels take 4 bytes, and the 0xFF in the fourth byte of
    // the first row lies beyond the width and must not show. In coded data an odd byte n repeats
    // the next byte n / 2 + 1 times and an even one announces n / 2 + 1 literals: 5 gives three
    // copies, 2 gives two literals. The last literal of that case is more than the 4 bytes needed
    // and is dropped.
    const struct {
        const char* name;
        TealRecord record;
        oracle::Image expected;
    } cases[] = {
        {"width 20 has rows of 4 bytes", {20, 2, 0, {0x80, 0, 0, 0xFF, 0, 0x0F, 0, 0}},
         greyPicture(20, 2, [](int x, int y) { return (y == 0 && x == 0) || (y == 1 && x >= 12 && x < 16) ? 0 : 255; })},
        {"width 9 has rows of 2 bytes", {9, 2, 0, {0xFF, 0x80, 0x00, 0x00}},
         greyPicture(9, 2, [](int, int y) { return y == 0 ? 0 : 255; })},
        // Three repeated bytes cross the row end, then two literal bytes.
        {"runs cross rows", {9, 2, 1, {0x05, 0xFF, 0x02, 0x00, 0xF0}},
         greyPicture(9, 2, [](int x, int y) { return y == 0 || x < 8 ? 0 : 255; })},
    };
    for (const auto& c : cases) {
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "teal", tealFile({c.record}))) << c.name;
        EXPECT_TRUE(fmtest::sameRgb(c.expected, shown(l.bm))) << c.name;
    }
    // The widths 1 to 5 tell the pages apart. Pages count from 0, so page 2 is 3 wide, and page 9
    // is past the end and gives the last picture, 5 wide.
    std::vector<TealRecord> five;
    for (int i = 0; i < 5; ++i) five.push_back({i + 1, 1, 0, {0xFF, 0}});
    for (const int page : {2, 9}) {
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, "teal", tealFile(five), page));
        EXPECT_EQ(5, l.info.imageCount);
        EXPECT_EQ(page == 2 ? 3 : 5, l.bm.width) << page;
    }
    fmtest::Loaded cut;
    // Three rows of 2 bytes are needed, and the run gives three of the six bytes.
    EXPECT_EQ(kImageReadError, loadAs(&cut, "teal", tealFile({{16, 3, 1, {0x05, 0xFF}}})));
    fmtest::Loaded other;
    EXPECT_EQ(kImageNotRecognised, loadAs(&other, "teal", viewerFile(0, 255, 4, 4, Bytes(4))));
    // A TealPaint database cut in its record list or inside a record's head was cut, not some other file.
    const Bytes whole = tealFile({{16, 3, 0, Bytes(6, 0x0F)}});
    expectRefusals("teal", {{"record list", Bytes(whole.begin(), whole.begin() + 80), kImageCorrupt, "TealPaint : truncated"},
                            {"record head", Bytes(whole.begin(), whole.begin() + 95), kImageCorrupt, "TealPaint : truncated"}});
}

TEST_F(Palm, DamagedCopiesEndWithAResult) {
    Bytes coded{0x85, 0x12};
    // The literal code i % 5 takes one to five of the bytes behind it. When it takes fewer than
    // five, the rest are read as codes, so the stream mixes run and literal lengths even before it
    // is damaged.
    for (int i = 0; i < 30; ++i) append(coded, {uint8_t(i % 5), 1, 2, 3, 4, 5, 0x83, uint8_t(i)});
    expectDamagedCopiesEnd("palm", viewerFile(9, 2, 23, 17, coded), 1);
    // 23 pixels at two bits are 46 bits, so 6 bytes a row and a complete plain picture.
    expectDamagedCopiesEnd("palm", viewerFile(0, 0, 23, 17, Bytes(6 * 17, 0x5A)), 2);
    Bytes teal;
    // The runs are 1 to 7 bytes long, each followed by three literals. Together they give more
    // than the 80 bytes that 31 x 20 needs.
    for (int i = 0; i < 30; ++i) append(teal, {uint8_t(i % 7 * 2 + 1), 0xA5, 0x04, 1, 2, 3});
    expectDamagedCopiesEnd("teal", tealFile({{31, 20, 1, teal}, {8, 2, 0, Bytes(4, 1)}}), 3);
}

}  // namespace
