// Amiga IFF pictures: reading against ilbmtoppm for ppmtoilbm's forms,
// writing checked by ilbmtoppm, crafted chunk layouts and a damaged-file corpus.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "tests/lib/formats/format_oracle.h"

using fmtest::Bytes;

namespace {

// High byte first, the byte order of IFF numbers. The casts drop what does not fit, so 0x1234
// gives 0x12, 0x34 and a wider value keeps its low 16 bits.
void put16(Bytes* b, int v) {
    b->push_back(uint8_t(v >> 8));
    b->push_back(uint8_t(v));
}
// The high half goes first, through put16, so the whole number is big-endian as well: 0x0001FFFF
// becomes 00 01 FF FF.
void put32(Bytes* b, uint32_t v) {
    put16(b, int(v >> 16));
    put16(b, int(v & 0xFFFF));
}
// Counterpart of put32 for checking sizes in written files. Each shifted byte is widened to
// uint32_t first, so a top byte of 0x80 or more does not land in the sign bit of an int. It does
// no bounds check: the caller makes sure that at + 3 lies inside b.
uint32_t get32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

typedef std::vector<std::pair<std::string, Bytes>> Chunks;

// A FORM of the given type holding the chunks, each padded to even length.
Bytes form(const char* type, const Chunks& chunks) {
    // The four letters of the form type open the body, so the FORM size counts them. A form
    // without chunks would have size 4.
    Bytes body(type, type + 4);
    for (const auto& c : chunks) {
        body.insert(body.end(), c.first.begin(), c.first.end());
        // The chunk states its length without the pad byte. A reader has to round up by itself to
        // find the next chunk: 771 bytes of CMAP are stated as 771 but take 772.
        put32(&body, uint32_t(c.second.size()));
        body.insert(body.end(), c.second.begin(), c.second.end());
        if (c.second.size() & 1) body.push_back(0);
    }
    Bytes f = {'F', 'O', 'R', 'M'};
    // Taken after the chunks are in, pads included. The eight bytes of "FORM" and the size itself
    // are left out, so the field equals the file length minus 8.
    put32(&f, uint32_t(body.size()));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// Builds the 20 data bytes of a BMHD. As the first chunk of a form, its data starts at file offset
// 20, after 12 bytes of FORM head and 8 of chunk head. That puts the planes at 28, masking at 29
// and compression at 30, the offsets that the tests on ppmtoilbm's and our own files look at.
Bytes bmhd(int w, int h, int planes, int compression = 0, int masking = 0) {
    Bytes b;
    put16(&b, w);
    put16(&b, h);
    put16(&b, 0);
    put16(&b, 0);
    b.push_back(uint8_t(planes));
    b.push_back(uint8_t(masking));
    b.push_back(uint8_t(compression));
    b.push_back(0);
    put16(&b, 0);
    b.push_back(1);
    b.push_back(1);
    put16(&b, w);
    put16(&b, h);
    return b;
}

// Data of a CAMG chunk, one 32-bit display mode. The tests below pass 0x80 for extra-half-brite
// and 0x800 for HAM.
Bytes camg(uint32_t mode) {
    Bytes b;
    put32(&b, mode);
    return b;
}

// Plane rows of one scan line (rows of 2 bytes, so up to 16 pixels) from pixel values.
Bytes planeRows(const std::vector<uint32_t>& values, int planes) {
    // The plane rows lie one after the other, two bytes each, with plane 0 holding the lowest bit
    // of every value. The leftmost pixel is the top bit: value 31 at x = 1 with 5 planes sets 0x40
    // in the first byte of all five rows. More than 16 values would spill into the row of the next
    // plane.
    Bytes line(size_t(planes) * 2, 0);
    for (size_t x = 0; x < values.size(); ++x)
        for (int p = 0; p < planes; ++p)
            if (values[x] >> p & 1) line[size_t(p) * 2 + x / 8] |= uint8_t(0x80 >> (x % 8));
    return line;
}

// The image data is RGB triplets without row padding, so pixel (1, 2) of a 10 wide picture starts
// at (2 * 10 + 1) * 3 = 63. Coordinates are not checked.
Bytes rgbAt(const oracle::Image& im, int x, int y) {
    const size_t at = (size_t(y) * im.width + x) * 3;
    return Bytes(im.data.begin() + long(at), im.data.begin() + long(at) + 3);
}

class IffFiles : public fmtest::FormatFileTest {
protected:
    static int iffIndex() { return formatIndexByName("iff"); }
    // Names the IFF format explicitly, so a crafted file is judged by that loader's own result and
    // message. The tests that call fmtest::load with just a path do not pass an index.
    void loadIff(fmtest::Loaded* l, const Bytes& data) { fmtest::load(l, file("crafted.iff", data), 0, 0, iffIndex()); }
};

}  // namespace

TEST_F(IffFiles, PpmtoilbmFormsDecodeLikeIlbmtoppm) {
    if (!fmtest::haveTools({"ppmtoilbm", "ilbmtoppm", "pbmmake"})) GTEST_SKIP() << "netpbm missing";
    // The third argument goes with the plane counts expected below: 20 needs 5 planes (more than
    // 16, at most 32), 2 needs 1 and 200 needs 8.
    const std::string few = file("few.ppm", fmtest::syntheticPpm(37, 23, 20, 3)),
                      many = file("many.ppm", fmtest::syntheticPpm(41, 19, 0, 4)),
                      two = file("two.ppm", fmtest::syntheticPpm(35, 9, 2, 5)),
                      wide = file("wide.ppm", fmtest::syntheticPpm(70, 12, 200, 6)), mask = path("mask.pbm");
    // The mask has to have the size of few.ppm, 37 by 23, because it is handed to ppmtoilbm
    // together with that picture.
    ASSERT_TRUE(oracle::run({"pbmmake", "-g", "37", "23"}, mask));
    struct Case {
        std::string source;
        std::vector<std::string> options;
        int planes;
        bool ham6;  // ilbmtoppm keeps the low nibble where we scale by 17: compare high nibbles
    };
    // Each row gives the source, the extra options and the plane count that ppmtoilbm should
    // choose. The compressed and -nocompress pairs take the same picture through both BODY
    // codings.
    const Case cases[] = {
        {few, {}, 5, false},
        {few, {"-nocompress"}, 5, false},
        {few, {"-maskfile", mask}, 5, false},
        {two, {}, 1, false},
        {wide, {"-maxplanes", "8"}, 8, false},
        {many, {"-hamforce"}, 6, true},
        {many, {"-hamforce", "-nocompress"}, 6, true},
        {many, {"-ham8"}, 8, false},
        {many, {"-24force"}, 24, false},
        {many, {"-24force", "-nocompress"}, 24, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Counting up before use gives every case its own file, and the number printed on failure
        // is the row's position from 1.
        const std::string ilbm = path("oracle" + std::to_string(++n) + ".iff");
        std::vector<std::string> args = {"ppmtoilbm"};
        // Options go between the program name and the source file, which ppmtoilbm expects last.
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(c.source);
        ASSERT_TRUE(oracle::run(args, ilbm)) << n;
        const Bytes bytes = fmtest::readFile(ilbm);
        // Guards the fixed offset read next. A head with FORM, BMHD and nothing else is already 40
        // bytes long.
        ASSERT_GT(bytes.size(), 40u);
        EXPECT_EQ(c.planes, bytes[28]) << n;
        fmtest::Loaded ours;
        fmtest::load(&ours, ilbm);
        ASSERT_EQ(kImageOk, ours.result) << n;
        EXPECT_STREQ("Amiga Interchange Format IFF/ILBM", ours.info.formatText);
        oracle::Image theirs;
        ASSERT_TRUE(fmtest::toolRgb({"ilbmtoppm", ilbm}, &theirs)) << n;
        oracle::Image mine = fmtest::rgbOf(ours.bm);
        // HAM6 carries four bits per component. Value 10 becomes 10 * 17 = 170 here, and 170 >> 4
        // is 10 again, so shifting both sides compares the bits that the file really holds.
        if (c.ham6) {
            for (uint8_t& v : theirs.data) v >>= 4;
            for (uint8_t& v : mine.data) v >>= 4;
        }
        EXPECT_TRUE(fmtest::sameRgb(theirs, mine)) << n;
    }
}

namespace {

// One bitmap to save. The colour count is 0 for kPixRgb, which has no palette; makeBitmap relies
// on that when it sets colorsUsed.
struct Written {
    uint16_t type;
    int colours;
    int w, h;
    bool compress;
};

// Fills a bitmap from a seeded generator, so a case has the same pixels on every run. It returns
// void because the ASSERT macros need that. A failed assertion leaves just this function, which is
// why callers test HasFatalFailure before they use the bitmap. The caller also frees it.
void makeBitmap(BitmapRecord* bm, const Written& c, uint32_t seed) {
    const bool rgb = c.type == kPixRgb;
    ASSERT_EQ(kImageOk, bitmapAllocate(bm, c.type, 4, c.w, c.h));
    std::mt19937 rng(seed);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            // True colour has a count of 0, which would be a division by zero in the remainders
            // below, so 1 stands in for it.
            const int colours = rgb ? 1 : c.colours;
            // About a quarter of the pixels are random and the rest form short steps of three
            // equal values. With 4 colours, row 1 starts 1, 1, 1, 2, 2, 2 where no random value
            // falls. This gives the run coder both repeats and literal stretches.
            const int v = (rng() % 4 == 0) ? int(rng() % colours) : (x / 3 + y) % colours;
            uint8_t* row = bitmapRow(bm, y);
            if (c.type == kPixBilevel)
                bitRowPut(row, x, v & 1);
            else if (rgb)
                for (int k = 0; k < 3; ++k) row[3 * x + k] = uint8_t(rng());
            else
                row[x] = uint8_t(v);
        }
    // All 256 entries are set, even when fewer colours are in use. The palette keeps its reds,
    // greens and blues in three separate blocks.
    if (c.type == kPixPalette)
        for (int i = 0; i < 256; ++i) {
            bm->palette[kPalRed + i] = uint8_t(rng());
            // Wraps at 256, so entry 37 gets 259 - 256 = 3.
            bm->palette[kPalGreen + i] = uint8_t(i * 7);
            bm->palette[kPalBlue + i] = uint8_t(255 - i);
        }
    bm->colorsUsed = int16_t(rgb ? 0 : c.colours);
}

}  // namespace

TEST_F(IffFiles, WrittenFilesReadBackAndIlbmtoppmAgrees) {
    // A missing ilbmtoppm drops just the comparison with it. The header checks and our own round
    // trip still run, so the test is not skipped.
    const bool tools = fmtest::haveTools({"ilbmtoppm"});
    const Written cases[] = {
        {kPixPalette, 4, 20, 7, false},  {kPixPalette, 4, 20, 7, true},   {kPixPalette, 200, 67, 15, true},
        {kPixPalette, 32, 33, 5, false}, {kPixGrey, 256, 19, 11, true},   {kPixBilevel, 2, 45, 9, true},
        {kPixBilevel, 2, 3, 3, false},   {kPixRgb, 0, 3, 4, false},       {kPixRgb, 0, 61, 17, true},
        {kPixRgb, 0, 1, 1, true},
    };
    int n = 0;
    for (const Written& c : cases) {
        BitmapRecord bm{};
        makeBitmap(&bm, c, uint32_t(++n));
        if (HasFatalFailure()) return;
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(iffIndex());
        p.compression = c.compress ? 1 : 0;
        const std::string out = path("written" + std::to_string(n) + ".iff");
        ASSERT_EQ(kImageOk, imageSave(out.c_str(), &bm, &p)) << n;
        const Bytes bytes = fmtest::readFile(out);
        ASSERT_GT(bytes.size(), 60u);
        // With every chunk padded to an even length, the file length is even too, whatever the run
        // coder makes of the BODY.
        EXPECT_EQ(0u, bytes.size() % 2) << n;
        EXPECT_EQ(bytes.size() - 8, get32(bytes, 4)) << n;
        // The form type must be followed directly by BMHD. The fixed offsets of the next two
        // checks depend on this order.
        EXPECT_EQ(0, std::memcmp(bytes.data() + 8, "ILBMBMHD", 8)) << n;
        // Masking 2 means a transparent colour index, which adds no data to the BODY. Masking 1
        // would put an extra mask row behind the planes of each line.
        EXPECT_EQ(2, bytes[29]) << "masking " << n;
        EXPECT_EQ(c.compress ? 1 : 0, bytes[30]) << n;

        fmtest::Loaded back;
        fmtest::load(&back, out);
        ASSERT_EQ(kImageOk, back.result) << n;
        // Compared as RGB, so the reader may return another pixel type than the one saved, as long
        // as the colours are equal.
        EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), fmtest::rgbOf(back.bm))) << n;
        if (tools) {
            oracle::Image theirs;
            ASSERT_TRUE(fmtest::toolRgb({"ilbmtoppm", out}, &theirs)) << n;
            EXPECT_TRUE(fmtest::sameRgb(fmtest::rgbOf(bm), theirs)) << n;
        }
        bitmapFree(&bm);
    }
}

TEST_F(IffFiles, WrittenLayoutOfPaletteAndTrueColourRows) {
    // 4 colours, 20 pixels wide: 2 planes of 4 bytes, a 12-byte CMAP.
    BitmapRecord pal{};
    // Plane rows are filled up to 16-bit words, so 20 pixels take 32 bits, or 4 bytes.
    makeBitmap(&pal, {kPixPalette, 4, 20, 3, false}, 7);
    if (HasFatalFailure()) return;
    SaveParams p;
    saveParamsInit(&p);
    p.formatIndex = int16_t(iffIndex());
    const std::string a = path("pal.iff");
    ASSERT_EQ(kImageOk, imageSave(a.c_str(), &pal, &p));
    const Bytes pb = fmtest::readFile(a);
    EXPECT_EQ(2, pb[28]);
    // The first 40 bytes are the FORM head (12), the BMHD head (8) and its data (20). The CMAP has
    // its size at 44 and its 12 bytes at 48 to 59, which puts CAMG at 60.
    EXPECT_EQ(0, std::memcmp(pb.data() + 40, "CMAP", 4));
    EXPECT_EQ(12u, get32(pb, 44));
    EXPECT_EQ(0, std::memcmp(pb.data() + 60, "CAMG", 4));
    // The CAMG data follows its name at 60 and its size at 64. Its four bytes end at 71, so BODY
    // starts at 72.
    EXPECT_EQ(0x1000u, get32(pb, 68));
    EXPECT_EQ(0, std::memcmp(pb.data() + 72, "BODY", 4));
    // 2 planes of 4 bytes in each of 3 rows, 24 bytes from offset 80 to the end of the file.
    EXPECT_EQ(8u * 3, get32(pb, 76));
    ASSERT_EQ(80u + 24, pb.size());
    bitmapFree(&pal);

    // 3 true-colour pixels: 24 plane rows of 2 bytes; pixels 3 to 15 stay 0.
    // One row of 48 bytes plus a 60-byte head is even: 3 rows of odd width
    // in the paletted case above already showed no pad; here a 1-row image
    // with an odd BODY (compressed) gets one pad byte outside the BODY size.
    BitmapRecord rgb{};
    ASSERT_EQ(kImageOk, bitmapAllocate(&rgb, kPixRgb, 4, 3, 1));
    const uint8_t px[9] = {0xFF, 0x00, 0x01, 0x80, 0x40, 0x20, 0x01, 0x02, 0x03};
    std::memcpy(bitmapRow(&rgb, 0), px, 9);
    const std::string b = path("rgb.iff");
    ASSERT_EQ(kImageOk, imageSave(b.c_str(), &rgb, &p));
    const Bytes rb = fmtest::readFile(b);
    EXPECT_EQ(24, rb[28]);
    // True colour has no CMAP, so everything behind BMHD moves up by the 20 bytes of that chunk:
    // BODY is at 52 instead of 72, its size at 56 and its data at 60.
    EXPECT_EQ(0, std::memcmp(rb.data() + 52, "BODY", 4));
    ASSERT_EQ(48u, get32(rb, 56));
    ASSERT_EQ(60u + 48, rb.size());
    // Plane k holds bit k of a 24-bit value with red in the low byte and blue in the high one. For
    // k = 7 the values 0x0100FF and 0x204080 have the bit set and 0x030201 has not, so the byte is
    // 0x80 | 0x40 = 0xC0.
    for (int k = 0; k < 24; ++k) {
        const uint32_t v0 = 0xFF | 0x00 << 8 | 0x01 << 16, v1 = 0x80 | 0x40 << 8 | 0x20 << 16,
                       v2 = 0x01 | 0x02 << 8 | 0x03 << 16;
        const uint8_t expect = uint8_t((v0 >> k & 1) << 7 | (v1 >> k & 1) << 6 | (v2 >> k & 1) << 5);
        EXPECT_EQ(expect, rb[60 + 2 * k]) << "plane " << k;
        // The second byte of each row just fills the word, since three pixels need only the first.
        EXPECT_EQ(0, rb[60 + 2 * k + 1]) << "plane " << k;
    }
    p.compression = 1;
    const std::string c = path("rgbc.iff");
    ASSERT_EQ(kImageOk, imageSave(c.c_str(), &rgb, &p));
    const Bytes cb = fmtest::readFile(c);
    const uint32_t body = get32(cb, 56);
    EXPECT_EQ(cb.size() - 8, get32(cb, 4));
    // An odd BODY is followed by one pad byte. The FORM size checked above includes that byte but
    // the BODY size does not; the sum holds for an even BODY too.
    EXPECT_EQ(60 + body + (body & 1), cb.size());
    bitmapFree(&rgb);
}

TEST_F(IffFiles, CraftedPlanesChunkyHamAndRuns) {
    // Entry i is (8i, i, 255 - i), so a colour shows which entry it came from: entry 31 is (248,
    // 31, 224).
    const Bytes map32 = [] {
        Bytes m;
        for (int i = 0; i < 32; ++i) m.insert(m.end(), {uint8_t(i * 8), uint8_t(i), uint8_t(255 - i)});
        return m;
    }();
    // 5 planes, values 0, 31, 7: indices into the 32-entry map; without a map every pixel is 0.
    const Bytes line5 = planeRows({0, 31, 7}, 5);
    {
        fmtest::Loaded l;
        loadIff(&l, form("ILBM", {{"BMHD", bmhd(3, 1, 5)}, {"CMAP", map32}, {"BODY", line5}}));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(5, l.info.bits);
        EXPECT_EQ(kPixPalette, l.bm.pixelType);
        const uint8_t* row = bitmapRow(&l.bm, 0);
        EXPECT_EQ(0, row[0]);
        EXPECT_EQ(31, row[1]);
        EXPECT_EQ(7, row[2]);
        EXPECT_EQ((Bytes{248, 31, 224}), rgbAt(fmtest::rgbOf(l.bm), 1, 0));
    }
    {
        fmtest::Loaded l;
        loadIff(&l, form("ILBM", {{"BMHD", bmhd(3, 1, 5)}, {"BODY", line5}}));
        ASSERT_EQ(kImageOk, l.result);
        for (int x = 0; x < 3; ++x) EXPECT_EQ(0, bitmapRow(&l.bm, 0)[x]);
    }
    // Extra-half-brite: index 33 is entry 1 at half brightness.
    {
        // Index 33 has the sixth plane set, and 33 - 32 = 1. Entry 1 is (8, 1, 254), and halving
        // rounds down to (4, 0, 127). The second pixel uses the plain entry 1.
        fmtest::Loaded l;
        loadIff(&l, form("ILBM", {{"BMHD", bmhd(2, 1, 6)}, {"CAMG", camg(0x80)}, {"CMAP", map32},
                                  {"BODY", planeRows({33, 1}, 6)}}));
        ASSERT_EQ(kImageOk, l.result);
        const oracle::Image im = fmtest::rgbOf(l.bm);
        EXPECT_EQ((Bytes{4, 0, 127}), rgbAt(im, 0, 0));
        EXPECT_EQ((Bytes{8, 1, 254}), rgbAt(im, 1, 0));
    }
    // HAM6: 0x03 takes entry 3, 0x1F sets blue, 0x2A sets red; the colour carries to the next row.
    {
        Bytes map(16 * 3, 0);
        // Bytes 9 to 11 are entry 3. The other entries stay black, so a wrong index would show as
        // 0.
        map[9] = 16;
        map[10] = 32;
        map[11] = 48;
        // The top two of the six bits choose the action and the low four carry the value. 0x1F
        // sets blue to 15 * 17 = 255 and 0x2A sets red to 10 * 17 = 170, each keeping the other
        // two components of the pixel before.
        Bytes body = planeRows({0x03, 0x1F, 0x2A}, 6);
        // 0x3F changes green alone. Its red 170 and blue 255 can come only from the last pixel of
        // the first row, so a colour reset at the row start would fail the check.
        const Bytes second = planeRows({0x3F, 0x00, 0x00}, 6);
        body.insert(body.end(), second.begin(), second.end());
        fmtest::Loaded l;
        loadIff(&l, form("ILBM", {{"BMHD", bmhd(3, 2, 6)}, {"CAMG", camg(0x800)}, {"CMAP", map}, {"BODY", body}}));
        ASSERT_EQ(kImageOk, l.result);
        const oracle::Image im = fmtest::rgbOf(l.bm);
        EXPECT_EQ((Bytes{16, 32, 48}), rgbAt(im, 0, 0));
        EXPECT_EQ((Bytes{16, 32, 255}), rgbAt(im, 1, 0));
        EXPECT_EQ((Bytes{170, 32, 255}), rgbAt(im, 2, 0));
        EXPECT_EQ((Bytes{170, 255, 255}), rgbAt(im, 0, 1));
    }
    // HAM8: 0x41 sets blue to 1 << 2 keeping the low bits of the colour before.
    {
        // HAM8 has six value bits and 64 entries. From (7, 7, 7), 0x41 gives blue (1 << 2) | 3 =
        // 7, where dropping the old low bits would give 4. 0xBF sets red to (63 << 2) | 3 = 255.
        Bytes map(64 * 3, 0);
        map[3] = 7;
        map[4] = 7;
        map[5] = 7;
        fmtest::Loaded l;
        loadIff(&l, form("ILBM", {{"BMHD", bmhd(3, 1, 8)}, {"CAMG", camg(0x800)}, {"CMAP", map},
                                  {"BODY", planeRows({0x01, 0x41, 0xBF}, 8)}}));
        ASSERT_EQ(kImageOk, l.result);
        const oracle::Image im = fmtest::rgbOf(l.bm);
        EXPECT_EQ((Bytes{7, 7, 7}), rgbAt(im, 0, 0));
        EXPECT_EQ((Bytes{7, 7, 7}), rgbAt(im, 1, 0));
        EXPECT_EQ((Bytes{255, 7, 7}), rgbAt(im, 2, 0));
    }
    // 24 planes: red from planes 0-7, green 8-15, blue 16-23.
    {
        fmtest::Loaded l;
        loadIff(&l, form("ILBM", {{"BMHD", bmhd(2, 1, 24)}, {"BODY", planeRows({0x030201, 0xFF0080}, 24)}}));
        ASSERT_EQ(kImageOk, l.result);
        const oracle::Image im = fmtest::rgbOf(l.bm);
        EXPECT_EQ((Bytes{1, 2, 3}), rgbAt(im, 0, 0));
        EXPECT_EQ((Bytes{0x80, 0, 0xFF}), rgbAt(im, 1, 0));
    }
    // PBM: chunky bytes, rows padded to an even count (16 wide: 16 bytes; 5 wide: 6 bytes).
    for (int w : {16, 5}) {
        // The pad byte is 0xEE. At width 5, a reader that took rows as 5 bytes would start row 1
        // on that byte instead of on 10.
        Bytes body;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < ((w + 1) & ~1); ++x) body.push_back(uint8_t(x < w ? 10 * y + x : 0xEE));
        // Entry i is the grey (i, i, i), yet the bitmap is still expected to be kPixPalette and to
        // keep the raw indices.
        Bytes map(256 * 3);
        for (size_t i = 0; i < map.size(); ++i) map[i] = uint8_t(i / 3);
        fmtest::Loaded l;
        loadIff(&l, form("PBM ", {{"BMHD", bmhd(w, 2, 8)}, {"CMAP", map}, {"BODY", body}}));
        ASSERT_EQ(kImageOk, l.result) << w;
        EXPECT_EQ(kPixPalette, l.bm.pixelType);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < w; ++x) EXPECT_EQ(10 * y + x, bitmapRow(&l.bm, y)[x]) << w << " " << x << "," << y;
    }
    // ByteRun1: 0xFE 0x55 gives three 0x55, 0x02 copies three bytes, 0x80 repeats 129 times (cut to the line).
    {
        // A count byte n above 0x7F repeats the next byte 257 - n times. The first two packets
        // fill 6 of the 8 bytes of a 64 pixel line, so of the 129 copies asked for by 0x80 two are
        // used.
        const Bytes body = {0xFE, 0x55, 0x02, 0x01, 0x02, 0x03, 0x80, 0xAA};
        fmtest::Loaded l;
        const Bytes blackWhite = {0, 0, 0, 255, 255, 255};
        loadIff(&l, form("ILBM", {{"BMHD", bmhd(64, 1, 1, 1)}, {"CMAP", blackWhite}, {"BODY", body}}));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(kCompressRle, l.info.compression);
        const Bytes expect = {0x55, 0x55, 0x55, 0x01, 0x02, 0x03, 0xAA, 0xAA};
        const oracle::Image im = fmtest::rgbOf(l.bm);
        for (int x = 0; x < 64; ++x)
            EXPECT_EQ((expect[size_t(x) / 8] >> (7 - x % 8) & 1) * 255, rgbAt(im, x, 0)[0]) << x;
    }
    // A mask plane row follows the colour planes and is not taken as pixels.
    {
        Bytes body = planeRows({1, 2, 3}, 2);
        body.insert(body.end(), {0xFF, 0xFF});
        Bytes second = planeRows({3, 0, 1}, 2);
        body.insert(body.end(), second.begin(), second.end());
        body.insert(body.end(), {0x00, 0x00});
        fmtest::Loaded l;
        loadIff(&l, form("ILBM", {{"BMHD", bmhd(3, 2, 2, 0, 1)}, {"CMAP", Bytes(12, 9)}, {"BODY", body}}));
        ASSERT_EQ(kImageOk, l.result);
        EXPECT_EQ(3, bitmapRow(&l.bm, 1)[0]);
        EXPECT_EQ(1, bitmapRow(&l.bm, 1)[2]);
    }
}

TEST_F(IffFiles, CraftedFailures) {
    const Bytes body(4, 0);
    Bytes huge = form("ILBM", {{"BMHD", bmhd(3, 1, 1)}, {"BODY", body}});
    // The last 8 bytes are the BODY size and its 4 data bytes, so this sets the top byte of the
    // size and makes it 0x7F000004.
    huge[huge.size() - 8] = 0x7F;  // BODY size far past the end of the file
    Bytes bmhdOnly = form("ILBM", {{"BMHD", bmhd(3, 1, 1)}});
    // Cut after the first of four rows: the form and its BODY claim more than the file holds.
    Bytes cutBody = form("ILBM", {{"BMHD", bmhd(3, 4, 1)}, {"BODY", Bytes(8, 0xA0)}});
    // The BODY holds 4 rows of 2 bytes. Taking 6 off leaves the first row, while both size fields
    // keep their old values.
    cutBody.resize(cutBody.size() - 6);
    // Rows are a label, the file, the expected result and the message. 771 bytes of CMAP are 257
    // entries, one more than 8 bits can index. In the last row 0xFF 0x00 unpacks to two zero
    // bytes, which is one of the four lines, before the data runs out.
    expectRefusals("iff", {
        {"width 16000", form("ILBM", {{"BMHD", bmhd(16000, 1, 1)}, {"BODY", body}}), kImageTryNext,
         "Iff : Bad picture's size !"},
        {"height 0", form("ILBM", {{"BMHD", bmhd(1, 0, 1)}, {"BODY", body}}), kImageTryNext,
         "Iff : Bad picture's size !"},
        {"only a CMAP", form("ILBM", {{"CMAP", Bytes(6, 1)}}), kImageTryNext, "IFF : Not valid !"},
        {"BODY before BMHD", form("ILBM", {{"BODY", body}, {"BMHD", bmhd(3, 1, 1)}}), kImageTryNext,
         "IFF : Not valid !"},
        {"33 planes", form("ILBM", {{"BMHD", bmhd(3, 1, 33)}, {"BODY", body}}), kImageTryNext, "Iff : Bad planes !"},
        {"257 CMAP entries", form("ILBM", {{"BMHD", bmhd(3, 1, 1)}, {"CMAP", Bytes(771, 1)}}), kImageNotRecognised, ""},
        {"chunk past the end", huge, kImageNotRecognised, ""},
        {"form type ACBM", form("ACBM", {{"BMHD", bmhd(3, 1, 1)}}), kImageNotRecognised, ""},
        {"not a FORM", {'L', 'I', 'S', 'T', 0, 0, 0, 4, 'I', 'L', 'B', 'M'}, kImageNotRecognised, ""},
        {"no BODY (the load reports 2 before any row)", bmhdOnly, kImageNotRecognised, ""},
        {"compression 2", form("ILBM", {{"BMHD", bmhd(3, 1, 1, 2)}, {"BODY", body}}), kImageTryNext,
         "Iff : Unknown compression !"},
        {"cut inside the BODY (rows kept)", cutBody, kImageReadError, "IFF : truncated"},
        {"ByteRun1 data ends early", form("ILBM", {{"BMHD", bmhd(3, 4, 1, 1)}, {"BODY", {0xFF, 0x00}}}),
         kImageReadError, "Amiga IFF : truncated"},
    });
}

TEST_F(IffFiles, DamagedFilesNeverCrash) {
    std::vector<Bytes> seeds;
    const Written forms[] = {{kPixPalette, 200, 37, 9, true}, {kPixPalette, 16, 21, 6, false},
                             {kPixRgb, 0, 17, 5, true}, {kPixBilevel, 2, 40, 4, true}};
    int n = 0;
    for (const Written& c : forms) {
        BitmapRecord bm{};
        makeBitmap(&bm, c, uint32_t(++n));
        if (HasFatalFailure()) return;
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(iffIndex());
        p.compression = c.compress;
        // One name serves all the seeds, because each file is read into memory before the next is
        // written.
        const std::string out = path("seed.iff");
        ASSERT_EQ(kImageOk, imageSave(out.c_str(), &bm, &p));
        seeds.push_back(fmtest::readFile(out));
        bitmapFree(&bm);
    }
    // 16 pixels are 2 bytes per plane row, so 6 planes and 2 lines make exactly the 24 bytes of
    // BODY.
    Bytes ham = form("ILBM", {{"BMHD", bmhd(16, 2, 6, 0)}, {"CAMG", camg(0x800)}, {"CMAP", Bytes(48, 3)},
                              {"BODY", Bytes(24, 0x9C)}});
    seeds.push_back(ham);
    // Here 0x81 is both count and value. Each pair asks for 257 - 129 = 128 bytes where a padded
    // row of 7 pixels has 8, so the runs overshoot the line even before anything is damaged.
    seeds.push_back(form("PBM ", {{"BMHD", bmhd(7, 3, 8, 1)}, {"CMAP", Bytes(30, 3)}, {"BODY", Bytes(30, 0x81)}}));
    uint32_t seed = 500;
    for (const Bytes& good : seeds) {
        // Each of the six files gets its own seed, 500 to 505.
        std::vector<Bytes> inputs = fmtest::damagedCopies(good, seed++, 150, 30);
        for (const Bytes& bad : inputs) {
            fmtest::Loaded l;
            loadIff(&l, bad);
            // A damaged file may load or be refused with any result. The one demand beyond
            // surviving the call is that a load reported as good has pixels.
            if (l.result == kImageOk) {
                EXPECT_NE(nullptr, l.bm.pixels);
            }
        }
    }
}
