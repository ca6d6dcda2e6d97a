/*
 * Checks what a loaded bitmap holds after the read pipeline has converted its rows. Each test
 * describes a picture in a Recipe, writes it as a temporary file in the test format, loads it with
 * imageLoad under chosen flags and channel order, and compares type and bytes with values worked
 * out by hand or by a colour engine. The recipe's palette form and palette travel through the test
 * reader into its end-image call, while layout flags go in with the header. The test reader has to
 * be registered before a load, which the fixture does for each test.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/lib/ops/pnm_oracle.h"
#include "lib/core/load.h"
#include "lib/core/resize.h"
#include "lib/quarnelix/quarnelix.h"
#include "pipeline_fixture.h"
#include "tests/support/icc_profiles.h"

namespace {

using testfmt::Recipe;
using testfmt::TempPath;

// registerFormats starts the library and appends the test readers, and libraryExit pairs with that
// start, so each test sets up its own registration.
class EndImage : public testing::Test {
protected:
    void SetUp() override { testfmt::registerFormats(); }
    void TearDown() override { libraryExit(); }

    // The defaults must be filled in first, since loadParamsInit works on the whole record and the
    // two overrides have to come after it.
    static LoadParams params(uint32_t flags = 0, int16_t order = 0) {
        LoadParams p;
        loadParamsInit(&p);
        p.flags = flags;
        p.channelOrder = order;
        return p;
    }

    static ImageResult load(const Recipe& s, const std::vector<uint8_t>& rows, BitmapRecord* bm, const LoadParams& p,
                            const std::vector<uint8_t>& palette = {}) {
        // The temporary file lives until this function returns, so the load has finished before
        // the destructor deletes it.
        TempPath f(".qtst", testfmt::build(s, palette, rows));
        return imageLoad(f.path.c_str(), bm, &p, nullptr);
    }
};

// Goes through bitmapRow so that callers need not know the row length or the order in which rows
// are stored. The count is in bytes, not pixels, and must stay within the row.
std::vector<uint8_t> pixelBytes(const BitmapRecord& bm, int32_t y, int count) {
    const uint8_t* r = bitmapRow(&bm, y);
    return std::vector<uint8_t>(r, r + count);
}

// Readers that hand over several rows per call get every row, whatever the
// width: the row buffer keeps room for the converters' last-row reach.
TEST_F(EndImage, BandsOfRowsArriveWhole) {
    // Nine rows arrive as calls of 4, 4 and 1, so the last call is shorter than the rowsPerCall
    // announced in the header.
    for (int32_t width : {3, 700, 2000}) {
        Recipe s;
        s.width = width;
        s.height = 9;
        s.behaviour = testfmt::kBands;
        std::vector<uint8_t> rows(size_t(width) * 3 * 9);
        // Makes neighbouring rows differ in every column, so a row that lands one place off is
        // caught: at width 700 a row is 2100 bytes, and the step down adds 15400, which is 40
        // modulo 256.
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i * 7 + i / 3);
        BitmapRecord bm{};
        ASSERT_EQ(kImageOk, load(s, rows, &bm, params(0, 0))) << width;
        for (int32_t y = 0; y < 9; ++y)
            ASSERT_EQ(0, std::memcmp(bitmapRow(&bm, y), rows.data() + size_t(y) * width * 3, size_t(width) * 3))
                << "width " << width << " row " << y;
        bitmapFree(&bm);
    }
}

// Rows that a band or tile carries below the image are dropped, whether they
// come in the band's own call or one by one with their row number; bands of
// wide images and of rows padded far past their pixels arrive whole.
TEST_F(EndImage, PaddingRowsBelowTheImageAreDropped) {
    // The first two sizes have no bytes after the pixels. In the third, 15 bytes of pixels sit in
    // rows of 1600, so the step between rows must follow bytesPerPlane and not the width.
    const struct {
        int32_t width, bytesPerPlane;
    } sizes[] = {{5, 15}, {2000, 6000}, {5, 1600}};
    // Nine rows make three bands of four, so three 0xEE rows follow the image. The tile variants
    // split a width of 5 into columns 0 to 2 and 3 to 4, where the second tile also runs past the
    // right edge.
    for (int32_t behaviour : {testfmt::kPaddedBands, testfmt::kPaddedTileRows, testfmt::kPaddedTileBands})
        for (const auto& size : sizes) {
            Recipe s;
            s.width = size.width;
            s.height = 9;
            s.bytesPerPlane = size.bytesPerPlane;
            s.behaviour = behaviour;
            std::vector<uint8_t> rows(size_t(size.bytesPerPlane) * 9);
            for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i * 7 + i / 3);
            BitmapRecord bm{};
            ASSERT_EQ(kImageOk, load(s, rows, &bm, params(0, 0))) << behaviour;
            // Compares only the pixels of each row; the source steps by bytesPerPlane because the
            // padding was written to the file too.
            for (int32_t y = 0; y < 9; ++y)
                ASSERT_EQ(0, std::memcmp(bitmapRow(&bm, y), rows.data() + size_t(y) * size.bytesPerPlane,
                                         size_t(size.width) * 3))
                    << "behaviour " << behaviour << " width " << size.width << "/" << size.bytesPerPlane << " row " << y;
            bitmapFree(&bm);
        }
}

TEST_F(EndImage, PaletteExpansionToEveryOrder) {
    Recipe s;
    s.width = 2;
    s.height = 1;
    s.bitsPerPlane = 8;
    s.paletteCount = 256;
    std::vector<uint8_t> palette(256 * 3);
    // The file stores the palette as red, green, blue triples, so entry 5 starts at byte 15. Only
    // entries 5 and 9 are used by the two pixels.
    palette[3 * 5 + 0] = 10, palette[3 * 5 + 1] = 20, palette[3 * 5 + 2] = 30;
    palette[3 * 9 + 0] = 40, palette[3 * 9 + 1] = 50, palette[3 * 9 + 2] = 60;
    const std::vector<uint8_t> rows = {5, 9};
    // With four channels the orders 0, 1, 2 and 3 mean RGBA, ABGR, BGRA and ARGB. The last case
    // sets no flags and must keep the indices as they are.
    struct Case {
        uint32_t flags;
        int16_t order;
        uint16_t type;
        std::vector<uint8_t> pixels;
    } cases[] = {
        {kLoadIndexedAsTrueColor, 0, kPixRgb, {10, 20, 30, 40, 50, 60}},
        {kLoadIndexedAsTrueColor, 1, kPixBgr, {30, 20, 10, 60, 50, 40}},
        {kLoadIndexedAsTrueColor | kLoadPreferFourChannels, 0, kPixRgba, {10, 20, 30, 200, 40, 50, 60, 200}},
        {kLoadIndexedAsTrueColor | kLoadPreferFourChannels, 1, kPixAbgr, {200, 30, 20, 10, 200, 60, 50, 40}},
        {kLoadIndexedAsTrueColor | kLoadPreferFourChannels, 3, kPixArgb, {200, 10, 20, 30, 200, 40, 50, 60}},
        {kLoadIndexedAsTrueColor | kLoadPreferFourChannels, 2, kPixBgra, {30, 20, 10, 200, 60, 50, 40, 200}},
        {0, 0, kPixPalette, {5, 9}},
    };
    for (const Case& c : cases) {
        LoadParams p = params(c.flags, c.order);
        // An alpha of 200 shows that the caller's value is written, which 0 or 255 could not tell
        // from a cleared or default byte.
        p.alphaValue = 200;
        BitmapRecord bm;
        ASSERT_EQ(kImageOk, load(s, rows, &bm, p, palette));
        EXPECT_EQ(c.type, bm.pixelType) << c.flags << "/" << c.order;
        EXPECT_EQ(c.pixels, pixelBytes(bm, 0, int(c.pixels.size()))) << c.type;
        if (bm.pixelType == kPixPalette) {
            ASSERT_NE(nullptr, bm.palette);
            // The bitmap keeps its palette as separate colour planes, unlike the triples in the
            // file, so entry 9 is found at each plane's start plus 9.
            EXPECT_EQ(40, bm.palette[kPalRed + 9]);
            EXPECT_EQ(60, bm.palette[kPalBlue + 9]);
            EXPECT_EQ(256, bm.colorsUsed);
        }
        bitmapFree(&bm);
    }
}

TEST_F(EndImage, OneBitPalettes) {
    Recipe s;
    s.width = 8;
    s.height = 1;
    s.bitsPerPlane = 1;
    s.paletteCount = 2;
    const std::vector<uint8_t> rows = {0xF0};  // four pixels of index 1, four of index 0
    BitmapRecord bm;
    // White then black, read as bilevel: bytes inverted so that 0 is black.
    ASSERT_EQ(kImageOk, load(s, rows, &bm, params(), {255, 255, 255, 0, 0, 0}));
    // Black and white palettes lose their palette and become bilevel, so the polarity has to move
    // into the bits: 0xF0 turns into 0x0F.
    EXPECT_EQ(kPixBilevel, bm.pixelType);
    EXPECT_EQ(0x0F, bm.pixels[0]);
    bitmapFree(&bm);
    // Black then white stays as read.
    ASSERT_EQ(kImageOk, load(s, rows, &bm, params(), {0, 0, 0, 255, 255, 255}));
    EXPECT_EQ(0xF0, bm.pixels[0]);
    bitmapFree(&bm);
    // Two colours: a palette bitmap with one byte per pixel.
    ASSERT_EQ(kImageOk, load(s, rows, &bm, params(), {255, 0, 0, 0, 0, 255}));
    EXPECT_EQ(kPixPalette, bm.pixelType);
    EXPECT_EQ((std::vector<uint8_t>{1, 1, 1, 1, 0, 0, 0, 0}), pixelBytes(bm, 0, 8));
    ASSERT_NE(nullptr, bm.palette);
    // Entry 1 is the blue one, and the first four pixels point to it.
    EXPECT_EQ(255, bm.palette[kPalBlue + 1]);
    EXPECT_EQ(2, bm.colorsUsed);
    bitmapFree(&bm);
    // Read as grey: 0 and 255 by the palette, so white stays white.
    ASSERT_EQ(kImageOk, load(s, rows, &bm, params(kLoadBilevelAsGrey), {255, 255, 255, 0, 0, 0}));
    EXPECT_EQ(kPixGrey, bm.pixelType);
    // Index 1 is black in this palette, so the four leading one bits become 0 and not 255.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 255}), pixelBytes(bm, 0, 8));
    bitmapFree(&bm);
}

// One-bit data without a palette reaches 0 and 255 in every layout it can be
// read into, stored inverted or not.
TEST_F(EndImage, OneBitWithoutPaletteIsBlackAndWhite) {
    Recipe s;
    s.width = 2;
    s.height = 1;
    s.bitsPerPlane = 1;
    // Only the top two bits are pixels; the other six fill up the byte.
    const std::vector<uint8_t> rows = {0x80};  // on, off
    // The form is handed to end-image as the palette form. With 0x1 the stored bits count as
    // inverted, so the pixel that is on comes out black.
    struct Case {
        uint32_t flags;
        int16_t order;
        int32_t form;
        uint16_t type;
        std::vector<uint8_t> pixels;
    } cases[] = {
        {kLoadBilevelAsGrey, 0, 0, kPixGrey, {255, 0}},
        {kLoadBilevelAsGrey, 0, 0x1, kPixGrey, {0, 255}},
        {kLoadIndexedAsTrueColor, 0, 0, kPixRgb, {255, 255, 255, 0, 0, 0}},
        {kLoadIndexedAsTrueColor, 1, 0x1, kPixBgr, {0, 0, 0, 255, 255, 255}},
        {kLoadIndexedAsTrueColor | kLoadPreferFourChannels, 0, 0, kPixRgba, {255, 255, 255, 200, 0, 0, 0, 200}},
        {kLoadIndexedAsTrueColor | kLoadPreferFourChannels, 3, 0, kPixArgb, {200, 255, 255, 255, 200, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The recipe has no palette entries, so the reader passes a null palette and the form
        // alone decides the polarity.
        s.paletteForm = c.form;
        LoadParams p = params(c.flags, c.order);
        p.alphaValue = 200;
        BitmapRecord bm;
        ASSERT_EQ(kImageOk, load(s, rows, &bm, p));
        EXPECT_EQ(c.type, bm.pixelType) << c.flags << "/" << c.order;
        EXPECT_EQ(c.pixels, pixelBytes(bm, 0, int(c.pixels.size()))) << c.flags << "/" << c.order << "/" << c.form;
        bitmapFree(&bm);
    }
}

TEST_F(EndImage, GreyExpansionAndInversion) {
    Recipe s;
    s.width = 3;
    s.height = 1;
    s.bitsPerPlane = 8;
    const std::vector<uint8_t> rows = {0, 100, 255};
    BitmapRecord bm;
    ASSERT_EQ(kImageOk, load(s, rows, &bm, params(kLoadIndexedAsTrueColor)));
    EXPECT_EQ(kPixRgb, bm.pixelType);
    // Each grey level is repeated in all three channels, 100 becoming 100, 100, 100.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 100, 100, 100, 255, 255, 255}), pixelBytes(bm, 0, 9));
    bitmapFree(&bm);
    s.paletteForm = 0x1;  // grey stored inverted
    ASSERT_EQ(kImageOk, load(s, rows, &bm, params()));
    EXPECT_EQ(kPixGrey, bm.pixelType);
    // Inversion takes each level from 255, so 100 becomes 155.
    EXPECT_EQ((std::vector<uint8_t>{255, 155, 0}), pixelBytes(bm, 0, 3));
    bitmapFree(&bm);
    // The form is still 0x1 here, so the levels are inverted before they are spread. Alpha comes
    // first in ABGR and is not inverted: the second pixel is 255, 155, 155, 155.
    ASSERT_EQ(kImageOk, load(s, rows, &bm, params(kLoadIndexedAsTrueColor | kLoadPreferFourChannels, 1)));
    EXPECT_EQ(kPixAbgr, bm.pixelType);
    EXPECT_EQ((std::vector<uint8_t>{255, 255, 255, 255, 255, 155, 155, 155}), pixelBytes(bm, 0, 8));
    bitmapFree(&bm);
}

TEST_F(EndImage, CmykCmyAndLabByFormula) {
    BitmapRecord bm;
    Recipe s;
    s.width = 2;
    s.height = 1;
    s.bitsPerPlane = 32;
    s.layout = kRowCmykStored;
    ASSERT_EQ(kImageOk, load(s, {255, 0, 0, 0, 0, 0, 0, 255}, &bm, params()));
    EXPECT_EQ(kPixRgb, bm.pixelType);
    // Full cyan removes red alone, and full black gives 0 in each channel whatever the other inks
    // are.
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 255, 0, 0, 0}), pixelBytes(bm, 0, 6));
    bitmapFree(&bm);
    ASSERT_EQ(kImageOk, load(s, {255, 0, 0, 0, 0, 0, 0, 255}, &bm, params(0, 1)));
    EXPECT_EQ(kPixBgr, bm.pixelType);
    EXPECT_EQ((std::vector<uint8_t>{255, 255, 0}), pixelBytes(bm, 0, 3));
    bitmapFree(&bm);

    // Inverted CMYK kept as CMYK: every byte inverted.
    s.layout = kRowCmykInverted;
    ASSERT_EQ(kImageOk, load(s, {0, 255, 10, 200, 1, 2, 3, 4}, &bm, params(kLoadKeepCmyk)));
    EXPECT_EQ(kPixCmyk, bm.pixelType);
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 245, 55, 254, 253, 252, 251}), pixelBytes(bm, 0, 8));
    bitmapFree(&bm);
    // Inverted CMYK to RGB: channel times K.
    ASSERT_EQ(kImageOk, load(s, {255, 0, 128, 255, 255, 255, 255, 0}, &bm, params()));
    // The third channel is 128 times 255 over 255, which stays 128; a K of 0 turns the white inks
    // of the second pixel black.
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 128, 0, 0, 0}), pixelBytes(bm, 0, 6));
    bitmapFree(&bm);

    // RGB asked as CMYK.
    s.layout = 0;
    s.bitsPerPlane = 24;
    ASSERT_EQ(kImageOk, load(s, {255, 0, 0, 0, 0, 0}, &bm, params(kLoadTrueColorAsCmyk)));
    EXPECT_EQ(kPixCmyk, bm.pixelType);
    // Red needs full magenta and yellow. Black is carried by K alone, with the other three inks at
    // 0.
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 255, 0, 0, 0, 0, 255}), pixelBytes(bm, 0, 8));
    bitmapFree(&bm);

    // CIE Lab, unsigned a and b, D65: white and black.
    s.layout = 0x20000;
    ASSERT_EQ(kImageOk, load(s, {255, 128, 128, 0, 128, 128}, &bm, params()));
    EXPECT_EQ(kPixRgb, bm.pixelType);
    // With unsigned a and b the neutral point is 128, so both pixels are free of colour and only
    // the lightness byte separates them.
    EXPECT_EQ((std::vector<uint8_t>{255, 255, 255, 0, 0, 0}), pixelBytes(bm, 0, 6));
    bitmapFree(&bm);
    // Signed a and b: a strong positive a is red.
    s.layout = 0x100000;
    ASSERT_EQ(kImageOk, load(s, {140, 100, 60, 140, 0, 0}, &bm, params()));
    const std::vector<uint8_t> px = pixelBytes(bm, 0, 6);
    // The margin is loose because this only checks the sign handling. The second pixel has a and b
    // at 0, the neutral point in signed form, so its red and green must nearly agree.
    EXPECT_GT(px[0], px[1] + 100);
    EXPECT_NEAR(px[3], px[4], 2);
    bitmapFree(&bm);
}

TEST_F(EndImage, CmykThroughProfileMatchesTransicc) {
    // transicc is an outside program from Little CMS; without it there is nothing to compare with,
    // so the test is skipped and not failed.
    if (!oracle::toolExists("transicc")) GTEST_SKIP() << "transicc missing";
    // This object must outlive the loads, as cmykProfilePath only points to the path it holds.
    const testprofiles::ProfileFile file(testprofiles::cmyk(testprofiles::kCoatedPress));
    const char* profile = file.path();
    ASSERT_NE('\0', *profile);
    Recipe s;
    s.width = 16;
    s.height = 9;
    s.bitsPerPlane = 32;
    s.layout = kRowCmykStored;
    std::vector<uint8_t> rows(size_t(s.width) * s.height * 4);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t((i * 37 + (i / 4) * 11) & 0xFF);
    // Cyan with little black, where a precalculated grid misses red by up to 18 levels.
    const uint8_t cyans[][4] = {{180, 0, 0, 0}, {180, 0, 0, 30}, {180, 0, 15, 0}, {195, 0, 45, 90}, {210, 0, 255, 0}};
    for (size_t i = 0; i < sizeof cyans / sizeof cyans[0]; ++i) std::memcpy(&rows[4 * i], cyans[i], 4);
    std::vector<std::vector<uint8_t>> results;
    // Only the single-threaded result is compared with transicc. The run with four threads is held
    // to it by the equality check after the loop.
    for (int threads : {1, 4}) {
        librarySetThreads(threads);
        LoadParams p = params();
        p.iccFlags = 1;
        p.cmykProfileChoice = 2;
        p.cmykProfilePath = profile;
        BitmapRecord bm;
        ASSERT_EQ(kImageOk, load(s, rows, &bm, p));
        EXPECT_EQ(kPixRgb, bm.pixelType);
        results.emplace_back(bm.pixels, bm.pixels + size_t(bm.bytesPerLine) * bm.height);
        if (threads == 1) {
            // transicc takes CMYK as ink percentages, so a byte of 180 is written as about 70.6.
            std::ostringstream input;
            for (size_t i = 0; i < rows.size(); i += 4)
                input << rows[i] * 100.0 / 255 << " " << rows[i + 1] * 100.0 / 255 << " " << rows[i + 2] * 100.0 / 255
                      << " " << rows[i + 3] * 100.0 / 255 << "\n";
            // The q ends the tool's input loop, -n gives bare numbers, -t0 picks the perceptual
            // intent. The numbers hold no quote or percent sign, so they can stand in the printf
            // format.
            const std::string cmd = "printf '" + input.str() + "q\\n' | transicc -t0 -n -i " + profile +
                                    " -o '*sRGB' 2>/dev/null";
            FILE* pipe = popen(cmd.c_str(), "r");
            std::string out;
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
            pclose(pipe);
            std::istringstream values(out);
            // The output lists three values per pixel, top row first, so the reading order must
            // match the order in which the input was written.
            for (int32_t y = 0; y < s.height; ++y)
                for (int32_t x = 0; x < s.width * 3; ++x) {
                    double v;
                    ASSERT_TRUE(bool(values >> v));
                    // transicc works in floating point; compare its rounded level.
                    v = std::round(v < 0 ? 0 : (v > 255 ? 255 : v));
                    // One level of difference is allowed, since the tool and the loader may round
                    // the same colour to either side.
                    EXPECT_NEAR(v, bitmapRow(&bm, y)[x], 1.0) << x / 3 << "," << y;
                }
        }
        bitmapFree(&bm);
    }
    librarySetThreads(0);
    EXPECT_EQ(results[0], results[1]);
    // Choice 1 stands in the library's fallback CMYK profile, a setting.
    const std::string saved = libraryCmykFallbackProfile();
    librarySetCmykFallbackProfile(profile);
    LoadParams p = params();
    p.iccFlags = 1;
    p.cmykProfileChoice = 1;
    BitmapRecord bm;
    ASSERT_EQ(kImageOk, load(s, rows, &bm, p));
    // The same profile reached through the fallback setting must give the same bytes as when it
    // was named by path.
    EXPECT_EQ(results[0], std::vector<uint8_t>(bm.pixels, bm.pixels + size_t(bm.bytesPerLine) * bm.height));
    bitmapFree(&bm);
    librarySetCmykFallbackProfile(saved.c_str());
}

// The same picture in every channel order: an embedded profile converts the
// colours alike (alpha leads in ABGR and ARGB), and RGB asked as CMYK reads
// red, green and blue where the order put them.
TEST_F(EndImage, ConversionsInEveryChannelOrder) {
    const std::vector<uint8_t> adobe = testprofiles::adobeRgbCompatible();
    const std::string profile(adobe.begin(), adobe.end());
    cmsHPROFILE wide = cmsOpenProfileFromMem(adobe.data(), cmsUInt32Number(adobe.size()));
    ASSERT_NE(nullptr, wide);
    const int32_t w = 7;
    for (int bpp : {3, 4}) {
        Recipe s;
        s.width = w;
        s.height = 2;
        s.bitsPerPlane = 8 * bpp;
        s.behaviour = testfmt::kEmbedIcc;
        std::vector<uint8_t> rows(size_t(w) * 2 * bpp);
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i * 53 + 17);
        std::vector<uint8_t> expected = rows;  // transformed in place, so alpha stays
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        // Input and output share one format and one buffer, so the extra fourth channel is never
        // written and keeps its source value.
        cmsHTRANSFORM t = cmsCreateTransform(wide, bpp == 4 ? TYPE_RGBA_8 : TYPE_RGB_8, srgb,
                                             bpp == 4 ? TYPE_RGBA_8 : TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
        cmsDoTransform(t, expected.data(), expected.data(), cmsUInt32Number(w * 2));
        cmsDeleteTransform(t);
        cmsCloseProfile(srgb);
        for (int16_t order : {0, 1, 2, 3}) {
            // The test reader delivers the profile as two metadata blocks of half its size, so the
            // colours only come out right if the parts are joined before the conversion.
            LoadParams p = params(kLoadMetadata, order);
            p.iccFlags = 2;
            // The file is built here and not through load, which has no way to pass a profile.
            TempPath f(".qtst", testfmt::build(s, {}, rows, profile));
            BitmapRecord bm{};
            ASSERT_EQ(kImageOk, imageLoad(f.path.c_str(), &bm, &p, nullptr));
            for (int32_t y = 0; y < 2; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t* px = bitmapRow(&bm, y) + x * bm.bytesPerPixel;
                    uint8_t rgba[4];
                    // Brings every stored order back to RGBA so that one expected array serves
                    // them all. The default covers RGB and RGBA, which are in place already; with
                    // three channels rgba[3] stays unset and the loop below does not read it.
                    switch (bm.pixelType) {
                    case kPixBgr: rgba[0] = px[2]; rgba[1] = px[1]; rgba[2] = px[0]; break;
                    case kPixAbgr: rgba[0] = px[3]; rgba[1] = px[2]; rgba[2] = px[1]; rgba[3] = px[0]; break;
                    case kPixArgb: rgba[0] = px[1]; rgba[1] = px[2]; rgba[2] = px[3]; rgba[3] = px[0]; break;
                    case kPixBgra: rgba[0] = px[2]; rgba[1] = px[1]; rgba[2] = px[0]; rgba[3] = px[3]; break;
                    default: std::memcpy(rgba, px, size_t(bpp)); break;
                    }
                    for (int c = 0; c < bpp; ++c)
                        EXPECT_EQ(expected[size_t((y * w + x) * bpp + c)], rgba[c])
                            << "bpp " << bpp << " order " << order << " pixel " << x << "," << y << " channel " << c;
                }
            bitmapFree(&bm);
        }
    }
    // Both depths build their transform from this profile, so it is closed only after the loop.
    cmsCloseProfile(wide);

    Recipe s;
    s.width = 3;
    s.height = 1;
    const std::vector<uint8_t> rgb = {255, 0, 0, 20, 100, 200, 0, 0, 0};
    // The middle pixel shows the formula: K is 255 less the largest channel, 255 - 200 = 55. Cyan
    // is (200 - 20) * 255 / 200, cut to 229, and magenta (200 - 100) * 255 / 200, cut to 127.
    const std::vector<uint8_t> cmyk = {0, 255, 255, 0, 229, 127, 0, 55, 0, 0, 0, 255};
    for (int16_t order : {0, 1, 2, 3}) {
        BitmapRecord bm{};
        ASSERT_EQ(kImageOk, load(s, rgb, &bm, params(kLoadTrueColorAsCmyk, order)));
        EXPECT_EQ(kPixCmyk, bm.pixelType);
        EXPECT_EQ(cmyk, pixelBytes(bm, 0, 12)) << "order " << order;
        bitmapFree(&bm);
    }
}

TEST_F(EndImage, AlphaFillAndDeepKeep) {
    Recipe s;
    s.width = 2;
    s.height = 1;
    s.bitsPerPlane = 32;
    s.layout = kLayoutAlphaMaybeUnused;
    BitmapRecord bm;
    ASSERT_EQ(kImageOk, load(s, {1, 2, 3, 0, 4, 5, 6, 0}, &bm, params()));
    EXPECT_EQ(kPixRgba, bm.pixelType);
    // With this layout flag an alpha that is 0 in the whole picture counts as unused and is filled
    // with 255.
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}), pixelBytes(bm, 0, 8));
    bitmapFree(&bm);
    ASSERT_EQ(kImageOk, load(s, {1, 2, 3, 0, 4, 5, 6, 9}, &bm, params()));
    // A single nonzero alpha makes the channel real, so the first pixel keeps its 0.
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 0, 4, 5, 6, 9}), pixelBytes(bm, 0, 8));
    bitmapFree(&bm);

    // 16-bit RGB kept deep: the eight-bit code with 16-bit components.
    Recipe d;
    d.width = 2;
    d.height = 1;
    d.bitsPerPlane = 16;
    d.components = 3;
    // Given by hand because rowBytes knows nothing of components: it would make 4 bytes from two
    // pixels of 16 bits, while three components need 12.
    d.bytesPerPlane = 12;
    std::vector<uint8_t> rows(12);
    for (int i = 0; i < 12; ++i) rows[size_t(i)] = uint8_t(i + 1);
    ASSERT_EQ(kImageOk, load(d, rows, &bm, params(kLoadKeepDeep)));
    EXPECT_EQ(kPixRgb, bm.pixelType);
    EXPECT_EQ(16, bm.bitsPerComponent);
    // Three components of two bytes each; code that steps through pixels must use this field, as
    // the type code alone suggests 3.
    EXPECT_EQ(6, bm.bytesPerPixel);
    bitmapFree(&bm);
}

}  // namespace
