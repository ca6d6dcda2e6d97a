/*
 * Checks the reduction of grey and RGB pictures to a palette of a given size. When the picture has
 * no more colours than asked for, the palette must hold them exactly, in a fixed order; otherwise
 * a median cut picks approximate ones, and that is compared with djpeg working on the same pixels.
 * With a destination the result goes there, and with a null one the source record itself becomes
 * the palette picture, so several tests read the result from the record they passed in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "lib/ops/quantize.h"
#include "ops_fixtures.h"
#include "pnm_oracle.h"

namespace {

// A destination has to start as a zeroed record, not as stack garbage.
BitmapRecord empty() {
    BitmapRecord bm;
    std::memset(&bm, 0, sizeof bm);
    return bm;
}

// Lays the colours, packed as 0xRRGGBB, over the picture in reading order and starts again when
// they run out. The position counts pixels, not bytes, so row padding does not shift the pattern.
BitmapRecord rgbFrom(const std::vector<uint32_t>& colours, int32_t w, int32_t h) {
    BitmapRecord bm;
    bitmapAllocate(&bm, kPixRgb, 4, w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t c = colours[size_t(y * w + x) % colours.size()];
            uint8_t* p = bitmapRow(&bm, y) + 3 * x;
            p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c);
        }
    return bm;
}

// Packs a palette entry the way rgbFrom unpacks a colour, so the two compare directly. The palette
// keeps red, green and blue in separate runs, hence the three offsets.
uint32_t entry(const BitmapRecord& bm, int i) {
    return uint32_t(bm.palette[kPalRed + i]) << 16 | uint32_t(bm.palette[kPalGreen + i]) << 8 | bm.palette[kPalBlue + i];
}

TEST(Quantize, ExactRgbPaletteInOrderOfFirstAppearance) {
    std::vector<uint32_t> colours;
    // The channels step by 15, 10 and 3 and end at 241, 182 and 93, so no byte carries into the
    // next and the 16 colours are distinct.
    for (int i = 0; i < 16; ++i) colours.push_back(uint32_t(i * 0x0F0A03 + 0x102030));
    for (int dither : {0, 1}) {
        BitmapRecord bm = rgbFrom(colours, 9, 5), out = empty();
        // The source's transparent index means nothing in the new palette, so the result must say
        // -1.
        bm.transparentIndex = 4;
        ASSERT_EQ(kImageOk, quantizeToPalette(&bm, &out, 16, dither));
        EXPECT_EQ(kPixPalette, out.pixelType);
        EXPECT_EQ(16, out.colorsUsed);
        EXPECT_EQ(-1, out.transparentIndex);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(colours[size_t(i)], entry(out, i));
        // Dithering must change nothing here: with exact colours there is no error to spread, and
        // both settings give the same indexes.
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 9; ++x) ASSERT_EQ((y * 9 + x) % 16, bitmapRow(&out, y)[x]);
        bitmapFree(&out);
        bitmapFree(&bm);
    }
    // One colour more: the median cut, so no longer the exact colours.
    colours.push_back(0xFFFFFF);
    BitmapRecord bm = rgbFrom(colours, 17, 4);
    ASSERT_EQ(kImageOk, quantizeToPalette(&bm, nullptr, 16, 0));
    int exact = 0;
    for (int i = 0; i < 16; ++i) exact += entry(bm, i) == colours[size_t(i)];
    EXPECT_LT(exact, 16);
    bitmapFree(&bm);
}

TEST(Quantize, ExactGreyMostFrequentFirst) {
    BitmapRecord bm;
    // 1 + 2 + ... + 10 = 55 pixels fill the single row exactly.
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixGrey, 4, 55, 1));
    // Value 10 * k appears k + 1 times, k = 0..9.
    int x = 0;
    for (int k = 0; k < 10; ++k)
        for (int n = 0; n <= k; ++n) bm.pixels[x++] = uint8_t(10 * k);
    ASSERT_EQ(kImageOk, quantizeToPalette(&bm, nullptr, 16, 1));
    EXPECT_EQ(kPixPalette, bm.pixelType);
    EXPECT_EQ(16, bm.colorsUsed);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(uint32_t(10 * (9 - i)) * 0x010101u, entry(bm, i)) << i;
    for (int i = 10; i < 16; ++i) EXPECT_EQ(0u, entry(bm, i));
    EXPECT_EQ(9, bm.pixels[0]);   // value 0, the rarest
    EXPECT_EQ(0, bm.pixels[54]);  // value 90, the most frequent
    bitmapFree(&bm);
    // A 4-level grey with fewer levels than asked keeps its values and ramp.
    ASSERT_EQ(kImageOk, bitmapAllocate(&bm, kPixGrey, 4, 4, 1));
    bm.colorsUsed = 4;
    for (int i = 0; i < 4; ++i) bm.pixels[i] = uint8_t(3 - i);
    ASSERT_EQ(kImageOk, quantizeToPalette(&bm, nullptr, 8, 0));
    // Level 1 of 4 stands for 1 * 255 / 3 = 85 = 0x55.
    EXPECT_EQ(0x555555u, entry(bm, 1));
    EXPECT_EQ(3, bm.pixels[0]);
    bitmapFree(&bm);
}

TEST(Quantize, ColoursInOneCellMakeOneBox) {
    std::vector<uint32_t> colours;
    // Red runs from 0x40 to 0x47 and blue is 0 or 1, which makes ten distinct colours, two more
    // than asked for, so the median cut runs.
    for (int i = 0; i < 10; ++i) colours.push_back(uint32_t(0x400000 + (i % 8) * 0x010000 + (i / 8)));
    BitmapRecord bm = rgbFrom(colours, 10, 3);
    ASSERT_EQ(kImageOk, quantizeToPalette(&bm, nullptr, 8, 0));
    EXPECT_EQ(8, bm.colorsUsed);
    // A cell spans 8 levels of red, 4 of green and 8 of blue. All ten colours share one cell,
    // which cannot be split, so a single entry is filled and the other seven stay 0 although
    // colorsUsed is 8.
    EXPECT_EQ(uint32_t(0x44 << 16 | 0x02 << 8 | 0x04), entry(bm, 0));  // the cell's centre
    for (int i = 1; i < 8; ++i) EXPECT_EQ(0u, entry(bm, i));
    for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(0, bm.pixels[x]);
    bitmapFree(&bm);
}

TEST(Quantize, ParameterAndTypeChecksComeFirst) {
    BitmapRecord bm = fixtures::patterned(kPixRgb, 4, 4), out;
    // A recognisable pattern in the destination shows whether a refused call cleared, freed or
    // filled it.
    std::memset(&out, 0x77, sizeof out);
    const BitmapRecord before = out;
    EXPECT_EQ(kImageBadParameter, quantizeToPalette(&bm, &out, 1, 0));
    EXPECT_EQ(kImageBadParameter, quantizeToPalette(&bm, &out, 257, 0));
    BitmapRecord bits = fixtures::patterned(kPixBilevel, 4, 4);
    EXPECT_EQ(kImageUnsupportedType, quantizeToPalette(&bits, &out, 2, 0));
    EXPECT_EQ(0, std::memcmp(&out, &before, sizeof out));
    bitmapFree(&bits);
    bitmapFree(&bm);
}

// A colourful picture with far more than 256 colours.
oracle::Image testColour(int w, int h) {
    oracle::Image im;
    im.width = w, im.height = h, im.channels = 3;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Dividing by w - 1 makes the last column exactly 255; width and height must therefore
            // be at least 2.
            im.data.push_back(uint8_t(255 * x / (w - 1)));
            im.data.push_back(uint8_t(128 + 127 * std::sin(y * 0.05 + x * 0.02)));
            // The arithmetic binds tighter than the exclusive or, so this is a vertical ramp whose
            // low five bits are stirred by x. In row 0 it repeats 0 to 31.
            im.data.push_back(uint8_t(255 * y / (h - 1) ^ (x & 0x1F)));
        }
    return im;
}

// The median cut follows the two-pass quantiser of the JPEG library, so
// djpeg -colors gives the same palette and mapping from the same pixels.
TEST(QuantizeOracle, MatchesDjpegTwoPassQuantiser) {
    if (!oracle::toolExists("djpeg") || !oracle::toolExists("cjpeg")) GTEST_SKIP() << "djpeg/cjpeg missing";
    const std::string ppm = oracle::tempPath("q.ppm"), jpg = oracle::tempPath("q.jpg"), dec = oracle::tempPath("qd.ppm"),
                      ref = oracle::tempPath("qr.ppm");
    ASSERT_TRUE(oracle::writePnm(ppm, testColour(200, 150)));
    ASSERT_TRUE(oracle::run({"cjpeg", "-quality", "90", ppm}, jpg));
    // Decoding once without reduction gives the very pixels that djpeg later quantises. JPEG loss
    // is then the same on both sides and cannot cause a difference.
    ASSERT_TRUE(oracle::run({"djpeg", "-pnm", jpg}, dec));
    oracle::Image decoded;
    ASSERT_TRUE(oracle::readPnm(dec, &decoded));
    const struct { const char* dither; int fs; int colours; } cases[] = {
        {"none", 0, 256}, {"fs", 1, 256}, {"fs", 1, 17}, {"none", 0, 40}};
    for (const auto& c : cases) {
        ASSERT_TRUE(oracle::run({"djpeg", "-colors", std::to_string(c.colours), "-dither", c.dither, "-pnm", jpg}, ref));
        oracle::Image expect;
        ASSERT_TRUE(oracle::readPnm(ref, &expect));
        BitmapRecord bm;
        bitmapAllocate(&bm, kPixRgb, 4, decoded.width, decoded.height);
        for (int y = 0; y < decoded.height; ++y)
            std::memcpy(bitmapRow(&bm, y), decoded.data.data() + size_t(y) * decoded.width * 3, size_t(decoded.width) * 3);
        ASSERT_EQ(kImageOk, quantizeToPalette(&bm, nullptr, c.colours, c.fs));
        size_t differ = 0;
        for (int y = 0; y < decoded.height; ++y)
            for (int x = 0; x < decoded.width; ++x) {
                const uint8_t v = bitmapRow(&bm, y)[x];
                const uint8_t* e = expect.data.data() + (size_t(y) * decoded.width + x) * 3;
                // The reference file holds colours, not indexes, so each index is looked up first.
                // The order of the palette entries is not checked here.
                differ += bm.palette[kPalRed + v] != e[0] || bm.palette[kPalGreen + v] != e[1] || bm.palette[kPalBlue + v] != e[2];
            }
        EXPECT_EQ(0u, differ) << c.dither << " " << c.colours;
        bitmapFree(&bm);
    }
    for (const std::string& f : {ppm, jpg, dec, ref}) std::remove(f.c_str());
}

}  // namespace
