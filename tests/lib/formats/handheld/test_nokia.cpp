// Nokia logos: group graphics and operator logos from netpbm's pbmtonokia,
// OTA bitmaps from ImageMagick both ways, logo files from the layout, our
// writers' files read back, and damaged copies.
#include <gtest/gtest.h>

#include "lib/formats/handheld/handheld.h"
#include "tests/lib/formats/handheld/handheld_fixtures.h"

using namespace handheldt;

namespace {

// True means ink. The diagonal breaks up the repeating three-pixel blocks, so a mirrored, shifted
// or transposed picture does not match: (1, 0) is ink through 1 / 3 + 0 = 0, while (0, 1) is
// paper.
const auto kInk = [](int x, int y) { return (x / 3 + y) % 4 == 0 || x == y; };

Bytes pbm(int w, int h) { return pbmBytes(w, h, kInk); }

// The picture a reader should give for kInk: ink is black and paper is the 0xRRGGBB colour passed
// in, since the formats here differ in their paper colour.
oracle::Image inked(int w, int h, uint32_t paper) {
    return picture(w, h, [&](int x, int y, uint8_t* p) {
        const uint32_t c = kInk(x, y) ? 0 : paper;
        p[0] = uint8_t(c >> 16);
        p[1] = uint8_t(c >> 8);
        p[2] = uint8_t(c);
    });
}

// Takes the rows from the tail of the PBM, so the length of its text header does not matter. Rows
// end on whole bytes: 72 x 14 gives the last 9 * 14 = 126 bytes.
Bytes packedRows(int w, int h) {
    const Bytes p = pbm(w, h);
    return Bytes(p.end() - long(size_t(w + 7) / 8 * h), p.end());
}

class Nokia : public DeviceTest {};

TEST_F(Nokia, NetpbmCharacterFilesDecode) {
    if (!fmtest::haveTools({"pbmtonokia"})) GTEST_SKIP() << "netpbm is missing";
    const std::string src = file("nokia.pbm", pbm(72, 14));
    for (const char* kind : {"NGG", "NOL"}) {
        const std::string made = path("made.nokia");
        ASSERT_TRUE(oracle::run({"pbmtonokia", "-fmt", kind, src}, made)) << kind;
        fmtest::Loaded l;
        // The second letter tells the two kinds apart, G in NGG and O in NOL, and picks our format
        // name to match.
        ASSERT_EQ(kImageOk, loadAs(&l, kind[1] == 'G' ? "ngg" : "nol", fmtest::readFile(made))) << kind;
        EXPECT_TRUE(fmtest::sameRgb(inked(72, 14, 0xFFFFFF), shown(l.bm))) << kind;
    }
}

TEST_F(Nokia, OtaBitmapsBothWaysWithImageMagick) {
    if (!fmtest::haveTools({"convert"})) GTEST_SKIP() << "ImageMagick is missing";
    const std::string src = file("ota.pbm", pbm(72, 28));
    const std::string made = path("made.otb");
    ASSERT_TRUE(oracle::run({"convert", src, "otb:" + made}));
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "otb", fmtest::readFile(made)));
    // Our reader paints OTA paper in 0x66CC66, while the source PBM is plain black and white.
    EXPECT_TRUE(fmtest::sameRgb(inked(72, 28, 0x66CC66), shown(l.bm)));

    BitmapRecord bm{};
    ASSERT_TRUE(fmtest::patternBitmap(&bm, kPixBilevel, 2, 72, 28, 2));
    Bytes f;
    ASSERT_EQ(kImageOk, save(bm, "otb", &f));
    EXPECT_EQ(1, f[3]) << "depth";
    oracle::Image theirs;
    ASSERT_TRUE(fmtest::toolRgb({"convert", "otb:" + file("ours.otb", f), "-depth", "8", "ppm:-"}, &theirs));
    // ImageMagick shows our file in black and white, so it is compared with the source bitmap and
    // not with the green picture.
    EXPECT_TRUE(fmtest::sameRgb(shown(bm), theirs));
    bitmapFree(&bm);
}

TEST_F(Nokia, WritersReadBack) {
    // Sizes are header plus pixels. The first two formats spend a character on each pixel, 72 * 14
    // = 1008, and the other two pack a row of 72 into 9 bytes, 9 * 14 = 126.
    const struct {
        const char* name;
        size_t size;
        uint32_t paper;
    } cases[] = {{"ngg", 16 + 72 * 14, 0xFFFFFF}, {"nol", 20 + 72 * 14, 0xFFFFFF}, {"nlm", 10 + 9 * 14, 0x66CC66},
                 {"otb", 4 + 9 * 14, 0x66CC66}};
    BitmapRecord bm{};
    ASSERT_TRUE(fmtest::patternBitmap(&bm, kPixBilevel, 2, 72, 14, 3));
    oracle::Image expected = shown(bm);
    for (const auto& c : cases) {
        Bytes f;
        ASSERT_EQ(kImageOk, save(bm, c.name, &f)) << c.name;
        EXPECT_EQ(c.size, f.size()) << c.name;
        fmtest::Loaded l;
        ASSERT_EQ(kImageOk, loadAs(&l, c.name, f)) << c.name;
        // A fresh copy for each format, because the loop below recolours white pixels in place and
        // the next format may have another paper colour.
        oracle::Image want = expected;
        for (size_t i = 0; i < want.data.size(); i += 3)
            if (want.data[i] == 255) want.data[i] = uint8_t(c.paper >> 16), want.data[i + 1] = uint8_t(c.paper >> 8),
                                     want.data[i + 2] = uint8_t(c.paper);
        EXPECT_TRUE(fmtest::sameRgb(want, shown(l.bm))) << c.name;
    }
    bitmapFree(&bm);
    // Packed formats keep sides in one byte.
    BitmapRecord wide{};
    // 256 is the first width that one byte cannot hold. The character format takes it because its
    // header has 16-bit sides.
    ASSERT_TRUE(fmtest::patternBitmap(&wide, kPixBilevel, 2, 256, 4, 1));
    EXPECT_EQ(kImageBadPixelType, save(wide, "nlm", nullptr));
    EXPECT_EQ(kImageBadPixelType, save(wide, "otb", nullptr));
    EXPECT_EQ(kImageOk, save(wide, "ngg", nullptr));
    bitmapFree(&wide);
}

TEST_F(Nokia, HandMadeFilesAndRefusals) {
    // Four signature bytes and six 16-bit words make the 16-byte header; the second and third
    // words are the width 4 and height 2. The eight characters after it read 1001 and 0110, the
    // 0x9 and 0x6 of the expected picture.
    Bytes ncg{'N', 'C', 'G', 0};
    for (uint32_t v : {1u, 4u, 2u, 1u, 1u, 83u}) le(ncg, v, 2);
    // A line break is a pixel ("\n" has its low bit clear) and shifts the rest.
    text(ncg, "1001\n110");
    fmtest::Loaded l;
    ASSERT_EQ(kImageOk, loadAs(&l, "ngg", ncg));
    EXPECT_TRUE(fmtest::sameRgb(greyPicture(4, 2, [](int x, int y) { return (y == 0 ? 0x9 : 0x6) >> (3 - x) & 1 ? 0 : 255; }),
                                shown(l.bm)));
    // The ten-byte header holds the width at byte 7 and the height at byte 8. Clearing byte 7
    // below therefore gives a file without a width.
    Bytes nlm{'N', 'L', 'M', ' ', 1, 2, 0, 72, 14, 1};
    append(nlm, packedRows(72, 14));
    fmtest::Loaded logo;
    ASSERT_EQ(kImageOk, loadAs(&logo, "nlm", nlm));
    EXPECT_TRUE(fmtest::sameRgb(inked(72, 14, 0x66CC66), shown(logo.bm)));
    Bytes zero = nlm;
    zero[7] = 0;
    // One missing byte out of 126 is enough: the file is still known by its signature, so it is
    // reported as cut and not as foreign.
    Bytes shortFile = nlm;
    shortFile.pop_back();
    Bytes shortChars = ncg;
    shortChars.pop_back();
    expectRefusals("nlm", {{"no width", zero, kImageNotRecognised, ""},
                           {"too short", shortFile, kImageCorrupt, "Nokia Logo File : truncated"},
                           {"signature", Bytes(40, 'N'), kImageNotRecognised, ""}});
    expectRefusals("ngg", {{"too short", shortChars, kImageCorrupt, "Nokia Group Graphics : truncated"}});
}

TEST_F(Nokia, DamagedCopiesEndWithAResult) {
    Bytes nol{'N', 'O', 'L', 0};
    for (uint32_t v : {1u, 262u, 3u, 20u, 6u, 1u, 1u, 79u}) le(nol, v, 2);
    // i % 3 % 2 runs 0, 1, 0, and 120 characters fill 20 x 6 exactly, so the undamaged file is
    // complete.
    for (int i = 0; i < 120; ++i) nol.push_back(uint8_t('0' + i % 3 % 2));
    expectDamagedCopiesEnd("nol", nol, 1);
    Bytes otb{0, 30, 9, 0};
    append(otb, packedRows(30, 9));
    expectDamagedCopiesEnd("otb", otb, 2);
}

}  // namespace
