// Portable anymap writer: exact bytes of small files, and every variant
// read back by netpbm.
#include <gtest/gtest.h>

#include <memory>

#include "lib/formats/general/png.h"
#include "lib/quarnelix/quarnelix.h"
#include "png_fixture.h"

namespace {

using pngtest::Bytes;

// Saves small bitmaps as portable anymaps and checks them in two ways: byte for byte against files
// worked out by hand, and by having netpbm name and decode them. The fixture keeps one temporary
// file for the length of a test, and each save goes to that same path, so the bytes a save returns
// are the record of it once the next one runs. The library must be up before the bitmaps and saves
// are used, and TearDown drops the file before it shuts the library down.
class PnmWrite : public testing::Test {
protected:
    void SetUp() override {
        fmtest::libraryUp();
        file_ = std::make_unique<pngtest::TempFile>(".pnm");
    }
    void TearDown() override {
        file_.reset();
        libraryExit();
    }

    // EXPECT rather than ASSERT, because gtest's fatal checks need a function that returns void.
    // After a refused save the caller ignores the bytes that come back.
    Bytes save(BitmapRecord* bm, const char* format, bool ascii, ImageResult expect = kImageOk) {
        SaveParams p;
        saveParamsInit(&p);
        p.formatIndex = int16_t(formatIndexByName(format));
        p.pnmAscii = ascii;
        EXPECT_EQ(expect, imageSave(file_->path.c_str(), bm, &p));
        return fmtest::readFile(file_->path);
    }

    std::unique_ptr<pngtest::TempFile> file_;
};

// 10 x 2 bilevel: row 0 alternates white and black, row 1 is black but its last pixel.
void twoRowBilevel(BitmapRecord* bm) {
    bitmapAllocate(bm, kPixBilevel, 1, 10, 2);
    for (int x = 0; x < 10; ++x) {
        bitRowPut(bitmapRow(bm, 0), x, x % 2 == 0);  // set bits are white here
        bitRowPut(bitmapRow(bm, 1), x, x == 9);
    }
}

TEST_F(PnmWrite, ExactBytes) {
    BitmapRecord bm{};
    twoRowBilevel(&bm);
    const Bytes p4 = save(&bm, "pbm", false);
    const std::string head = "P4\n10 2\n";
    // Ten pixels of one bit round up to two bytes a row, so the two rows add four bytes to the
    // header.
    ASSERT_EQ(head.size() + 4, p4.size());
    EXPECT_EQ(head, std::string(p4.begin(), p4.begin() + long(head.size())));
    // Black is a set bit; bits past the width carry no meaning.
    EXPECT_EQ(0x55, p4[head.size()]);
    // Pixels 8 and 9 of row 0 are white and black, 01 in the top two bits, which gives 0x40. The
    // mask 0xC0 leaves out the six bits past the width.
    EXPECT_EQ(0x40, p4[head.size() + 1] & 0xC0);
    EXPECT_EQ(0xFF, p4[head.size() + 2]);
    EXPECT_EQ(0x80, p4[head.size() + 3] & 0xC0);

    const Bytes p1 = save(&bm, "pnm", true);
    EXPECT_EQ("P1\n10 2\n0 1 0 1 0 1 0 1 0 1 \n1 1 1 1 1 1 1 1 1 0 \n", std::string(p1.begin(), p1.end()));
    bitmapFree(&bm);

    bitmapAllocate(&bm, kPixRgb, 1, 2, 1);
    const uint8_t rgb[6] = {0, 9, 10, 99, 100, 255};
    std::memcpy(bm.pixels, rgb, 6);
    const Bytes p3 = save(&bm, "ppm", true);
    EXPECT_EQ("P3\n2 1\n255\n0 9 10 99 100 255 \n", std::string(p3.begin(), p3.end()));
    bitmapFree(&bm);

    bitmapAllocate(&bm, kPixGrey, 1, 3, 1);
    bm.pixels[0] = 1, bm.pixels[1] = 128, bm.pixels[2] = 255;
    const Bytes p5 = save(&bm, "pgm", false);
    // The length 14 is 11 header bytes and three samples, the second and third of them above 127.
    EXPECT_EQ(std::string("P5\n3 1\n255\n\x01\x80\xFF", 14), std::string(p5.begin(), p5.end()));
    bitmapFree(&bm);
}

TEST_F(PnmWrite, PaletteBitmapsAreRefused) {
    BitmapRecord bm{};
    bitmapAllocate(&bm, kPixPalette, 1, 3, 2);
    // The name pnm takes its magic from the pixel type while the other names ask for one kind, so
    // both ways of choosing have to turn a palette down.
    for (const char* format : {"pnm", "pbm", "pgm", "ppm"}) {
        SCOPED_TRACE(format);
        save(&bm, format, false, kImageBadPixelType);
    }
    bitmapFree(&bm);
}

TEST_F(PnmWrite, NetpbmReadsEveryVariant) {
    if (!oracle::toolExists("pamfile") || !oracle::toolExists("pnmtopng") || !oracle::toolExists("pngtopam"))
        GTEST_SKIP() << "netpbm missing";
    struct Case {
        uint16_t type;
        const char* format;
        const char* kind;  // what pamfile names
    };
    const Case cases[] = {
        {kPixBilevel, "pbm", "PBM"}, {kPixGrey, "pgm", "PGM"}, {kPixRgb, "ppm", "PPM"},
        {kPixBilevel, "pnm", "PBM"}, {kPixGrey, "pnm", "PGM"}, {kPixBgr, "pnm", "PPM"},
    };
    for (const Case& c : cases)
        for (bool ascii : {false, true}) {
            SCOPED_TRACE(std::string(c.format) + (ascii ? " ascii" : " binary") + " type " + std::to_string(c.type));
            BitmapRecord bm{};
            bitmapAllocate(&bm, c.type, 4, 37, 9);
            // At 37 pixels a bilevel row leaves three spare bits in its fifth byte. The fill
            // covers whole lines, so spare bits and any padding hold values that must not show up
            // in the picture. The sum wraps at 256.
            for (int32_t y = 0; y < bm.height; ++y)
                for (int32_t i = 0; i < bm.bytesPerLine; ++i) bitmapRow(&bm, y)[i] = uint8_t(y * 29 + i * 13);
            save(&bm, c.format, ascii);
            const std::string info = oracle::tempPath("pamfile.txt");
            ASSERT_TRUE(oracle::run({"pamfile", file_->path}, info));
            const Bytes said = fmtest::readFile(info);
            std::remove(info.c_str());
            EXPECT_NE(std::string::npos, std::string(said.begin(), said.end()).find(c.kind));
            EXPECT_NE(std::string::npos, std::string(said.begin(), said.end()).find(ascii ? "plain" : "raw"));
            pngtest::TempFile png(".png");
            // Netpbm does both conversions, to PNG and back to samples, so a mistake shared by our
            // own writer and reader cannot hide here.
            ASSERT_TRUE(oracle::run({"pnmtopng", file_->path}, png.path));
            pngtest::Pam pam;
            ASSERT_TRUE(pngtest::pngtopam(png.path, &pam));
            EXPECT_TRUE(pngtest::sameRgba(pngtest::rgbaOf(bm), pam.rgba, 37));
            bitmapFree(&bm);
        }
}

}  // namespace
