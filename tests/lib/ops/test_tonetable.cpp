/*
 * Checks the layer beneath the tone operations: applying lookup tables to pixels, counting
 * histograms, building tables and converting between RGB and HLS. The engine tests fill two equal
 * pictures, change one and compare it byte by byte with the other, which fixes which bytes,
 * palette entries and grey levels a table may touch. The table and colour tests call the functions
 * directly with numbers that can be followed by hand. The HLS part takes the double version as the
 * model, checked against Python's colorsys, and bounds how far the integer versions stray on a
 * round trip.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "lib/ops/tonetable.h"
#include "tone_fixture.h"

namespace {

// Inversion suits these checks because no byte equals its own inverse (255 is odd), so a byte that
// was skipped is told apart from one that was changed.
void invertTable(uint8_t* t) {
    for (int i = 0; i < 256; ++i) t[i] = uint8_t(255 - i);
}

TEST(ToneEngine, OneTableSkipsTheAlphaByte) {
    struct Case {
        uint16_t type;
        int keptByte;  // -1: every byte changes
    };
    // The byte that is kept follows the memory order: last for RGBA and BGRA, first for ARGB and
    // ABGR. CMYK has its fourth byte left alone in the same way.
    const Case cases[] = {{kPixRgba, 3}, {kPixBgra, 3}, {kPixCmyk, 3}, {kPixArgb, 0},
                          {kPixAbgr, 0}, {kPixRgb, -1}, {kPixBgr, -1}, {kPixGrey, -1}};
    for (const Case& c : cases) {
        OwnedBitmap src, before;
        ASSERT_TRUE(makeBitmap(src, c.type, 7, 3));
        ASSERT_TRUE(makeBitmap(before, c.type, 7, 3));
        uint8_t t[256];
        invertTable(t);
        lutApplyToRect(src.get(), nullptr, nullptr, t);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 7; ++x)
                for (int j = 0; j < src->bytesPerPixel; ++j) {
                    const uint8_t was = pixelAt(before.get(), x, y)[j], now = pixelAt(src.get(), x, y)[j];
                    // keptByte of -1 matches no j, so the three- and one-byte types must change
                    // throughout.
                    ASSERT_EQ(j == c.keptByte ? was : uint8_t(255 - was), now) << c.type << " byte " << j;
                }
    }
}

TEST(ToneEngine, PaletteChangesWholeOrNotAtAll) {
    OwnedBitmap src, before;
    ASSERT_TRUE(makeBitmap(src, kPixPalette, 8, 8));
    ASSERT_TRUE(makeBitmap(before, kPixPalette, 8, 8));
    // Entries from 10 up are not in use and must keep their values.
    src->colorsUsed = before->colorsUsed = 10;
    uint8_t t[256];
    invertTable(t);
    const ImageRect outside{20, 20, 4, 4};
    EXPECT_EQ(kImageBadParameter, lutApplyToRectChecked(src.get(), nullptr, &outside, t));
    EXPECT_TRUE(samePixels(src.get(), before.get()));

    const ImageRect one{2, 2, 1, 1};
    // Even a one-pixel rectangle recolours the whole picture, because the change is made in the
    // shared palette; a rectangle that misses the image changes nothing.
    lutApplyToRect(src.get(), nullptr, &one, t);
    for (int plane = 0; plane < 3; ++plane)
        for (int i = 0; i < 256; ++i) {
            // The palette is stored as three planes of 256 bytes, so the ten used entries lie at
            // the start of each plane.
            const uint8_t was = before->palette[plane * 256 + i];
            ASSERT_EQ(i < 10 ? uint8_t(255 - was) : was, src->palette[plane * 256 + i]) << plane << "/" << i;
        }
    for (int32_t y = 0; y < 8; ++y) ASSERT_EQ(0, std::memcmp(bitmapRow(src.get(), y), bitmapRow(before.get(), y), 8));
}

TEST(ToneEngine, FewLevelGreyTablesWorkOnLevelIndexes) {
    OwnedBitmap grey;
    ASSERT_EQ(kImageOk, bitmapAllocate(grey.get(), kPixGrey, 4, 16, 1));
    grey->colorsUsed = 16;
    uint8_t identity[256];
    for (int i = 0; i < 256; ++i) identity[i] = uint8_t(i);
    // Turns a table for 0..255 into one for level numbers. With 16 levels, level 3 stands for 51,
    // the identity gives 51, and that is level 3 again; entries past the last level become 0.
    lutAdaptToLevels(grey.get(), identity);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(i < 16 ? i : 0, identity[i]) << i;

    for (int x = 0; x < 16; ++x) bitmapRow(grey.get(), 0)[x] = uint8_t(x);
    uint8_t t[256];
    invertTable(t);
    lutApplyToRect(grey.get(), nullptr, nullptr, t);
    // Level 3 is 51, inverted 204, which is level 12 = 15 - 3. Using the table on the raw level
    // would store 252.
    for (int x = 0; x < 16; ++x) EXPECT_EQ(15 - x, bitmapRow(grey.get(), 0)[x]);
    EXPECT_EQ(16, grey->colorsUsed);
}

TEST(ToneEngine, TablePerBytePositionAndItsResults) {
    OwnedBitmap src, before, dst;
    ASSERT_TRUE(makeBitmap(src, kPixBgr, 5, 4));
    ASSERT_TRUE(makeBitmap(before, kPixBgr, 5, 4));
    src->xDpi = 300;
    src->comment = strdup("kept");
    uint8_t tables[768];
    for (int i = 0; i < 256; ++i) {
        // Table 0 belongs to the first byte in memory, which is blue in BGR, and not to red. Three
        // different tables make a mix-up visible.
        tables[i] = uint8_t(255 - i);
        tables[256 + i] = uint8_t(i / 2);
        tables[512 + i] = uint8_t(i);
    }
    const ImageRect outside{-10, -10, 5, 5};
    // This function reports with -1 and 0 instead of the ImageResult codes used by the checked
    // variant.
    EXPECT_EQ(-1, lutApplyRgbToRect(src.get(), dst.get(), &outside, tables));
    EXPECT_EQ(nullptr, dst->pixels);

    const ImageRect corner{-10, -10, 12, 12};  // keeps the 2 x 2 pixels at the origin
    // Pixels outside the corner must still reach dst as plain copies, so the loop below checks the
    // whole picture.
    ASSERT_EQ(0, lutApplyRgbToRect(src.get(), dst.get(), &corner, tables));
    EXPECT_TRUE(samePixels(src.get(), before.get()));
    EXPECT_EQ(300, dst->xDpi);
    ASSERT_NE(nullptr, dst->comment);
    EXPECT_STREQ("kept", dst->comment);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            const uint8_t* a = pixelAt(before.get(), x, y);
            const uint8_t* b = pixelAt(dst.get(), x, y);
            const bool inside = x < 2 && y < 2;
            EXPECT_EQ(inside ? uint8_t(255 - a[0]) : a[0], b[0]);
            EXPECT_EQ(inside ? uint8_t(a[1] / 2) : a[1], b[1]);
            EXPECT_EQ(a[2], b[2]);
        }
}

TEST(ToneEngine, HistogramCountsEveryBytePosition) {
    OwnedBitmap bm;
    ASSERT_EQ(kImageOk, bitmapAllocate(bm.get(), kPixArgb, 4, 3, 2));
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) {
            // Bytes 0 and 2 are constant over the 6 pixels, byte 1 follows the column (each value
            // twice) and byte 3 the row (each value three times).
            uint8_t* p = pixelAt(bm.get(), x, y);
            p[0] = 7;
            p[1] = uint8_t(x);
            p[2] = 200;
            p[3] = uint8_t(y);
        }
    int32_t h[1024];
    // Counts by position in memory: block 0 of an ARGB image is its alpha, with no sorting into
    // red, green and blue.
    histogramPerChannel(bm.get(), h);
    EXPECT_EQ(6, h[7]);
    EXPECT_EQ(2, h[256 + 0]);
    EXPECT_EQ(2, h[256 + 2]);
    EXPECT_EQ(6, h[512 + 200]);
    EXPECT_EQ(3, h[768 + 1]);
}

TEST(ToneTables, BrightnessContrastAndColourBalance) {
    uint8_t t[256];
    lutBrightnessContrastRemap(t, 0, 0, 1.0, 1);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(i, t[i]);
    // Contrast 20 cuts 20 values off each end, so 0..20 go to 0 and 235..255 to 255, while the
    // middle value stays.
    lutBrightnessContrastRemap(t, 0, 20, 1.0, 1);
    for (int i = 0; i <= 20; ++i) EXPECT_EQ(0, t[i]) << i;
    for (int i = 235; i < 256; ++i) EXPECT_EQ(255, t[i]) << i;
    EXPECT_EQ(128, t[128]);

    // Remap follows the existing table: brightness 10 on an inverted table.
    uint8_t inv[256];
    invertTable(inv);
    // With the last argument 0 the table is read first and then brightened: entry 0 held 255 and
    // stays clamped there, entry 255 held 0 and becomes 10.
    lutBrightnessContrastRemap(inv, 10, 0, 1.0, 0);
    EXPECT_EQ(255, inv[0]);
    EXPECT_EQ(10, inv[255]);

    const ColorBalanceValues zero{};
    uint8_t block[1024];
    lutColorBalanceBuild(block, &zero);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(i % 256, block[i]) << i;
    // The first triple is set to raise the first channel, leave the second and lower the third,
    // tested at the dark value 64.
    const ColorBalanceValues warm{{40, 0, -40}, {0, 0, 0}, {0, 0, 0}};
    lutColorBalanceBuild(block, &warm);
    EXPECT_GT(block[64], 64);
    EXPECT_EQ(64, block[256 + 64]);
    EXPECT_LT(block[512 + 64], 64);
}

TEST(ToneTables, BlendTowardLimitAndGammaSaturation) {
    struct Blend {
        uint16_t v;
        int32_t amount;
        uint16_t max;
        uint16_t expect;
    };
    // The amount is a share of max: 100 + 155 * 51 / 255 is 131, and a negative amount moves
    // toward 0. Amount 0 returns the value even when max is 0. An amount beyond 16 bits does not
    // saturate: 60377 is 60000 + 5535 * 4464 / 65535, where 4464 is 70000 modulo 65536.
    const Blend blends[] = {{100, 255, 255, 255}, {100, -255, 255, 0}, {100, 51, 255, 131}, {100, 0, 255, 100},
                            {0, 100, 255, 100},   {7, 5, 0, 0},        {7, 0, 0, 7},        {60000, 70000, 65535, 60377}};
    for (const Blend& b : blends) EXPECT_EQ(b.expect, toneBlendTowardLimit(b.v, b.amount, b.max)) << b.v << " " << b.amount;

    struct Sat {
        uint8_t in[3];
        double power;
        uint8_t out[3];
    };
    // The highest channel stays and the lowest follows the power: 200 * (50 / 200)^2 is 12.5,
    // stored as 12. The middle one keeps its relative place, two thirds of the way down from 200
    // to 12.5, which is 75.
    const Sat sats[] = {{{200, 100, 50}, 1.0, {200, 100, 50}},
                        {{200, 100, 50}, 2.0, {200, 75, 12}},
                        {{50, 50, 200}, 2.0, {12, 12, 200}},   // ties change together
                        {{0, 100, 200}, 2.0, {0, 100, 200}},   // a zero lowest channel stays
                        {{90, 90, 90}, 3.0, {90, 90, 90}}};
    for (const Sat& s : sats) {
        uint8_t out[3];
        gammaSaturatePixel(s.in, out, std::max(s.in[0], std::max(s.in[1], s.in[2])), s.power);
        EXPECT_EQ(0, std::memcmp(out, s.out, 3)) << int(out[0]) << "," << int(out[1]) << "," << int(out[2]);
    }
}

TEST(HlsColour, DoubleMatchesColorsys) {
    // Expected values from Python's colorsys (hue scaled to degrees).
    const double cases[][6] = {
        {1, 0, 0, 0, 0.5, 1},
        {0.2, 0.4, 0.6, 210, 0.40000000000000002, 0.49999999999999994},
        {0.9, 0.8, 0.1, 52.5, 0.5, 0.80000000000000004},
        {0.5, 0.5, 0.5, 0, 0.5, 0},
        {0.1, 0.9, 0.3, 135, 0.5, 0.80000000000000004},
        {0.7, 0.2, 0.9, 282.85714285714283, 0.55000000000000004, 0.77777777777777779},
        {0.95, 0.9, 0.92, 335.99999999999994, 0.92500000000000004, 0.33333333333333309},
        {0, 0, 0.05, 240, 0.025000000000000001, 1},
    };
    // Columns are r, g, b, then h, l, s, and each row is tried in both directions. Hue gets a
    // wider tolerance as it runs to 360 instead of 1.
    for (const auto& c : cases) {
        double h, l, s, r, g, b;
        colorRgbToHls(c[0], c[1], c[2], &h, &l, &s);
        EXPECT_NEAR(c[3], h, 1e-9);
        EXPECT_NEAR(c[4], l, 1e-12);
        EXPECT_NEAR(c[5], s, 1e-12);
        colorHlsToRgb(&r, &g, &b, c[3], c[4], c[5]);
        EXPECT_NEAR(c[0], r, 1e-12);
        EXPECT_NEAR(c[1], g, 1e-12);
        EXPECT_NEAR(c[2], b, 1e-12);
    }
    double r1, g1, b1, r2, g2, b2;
    // Without saturation the hue has no effect, and the channels must equal the lightness exactly.
    colorHlsToRgb(&r1, &g1, &b1, 77, 0.3, 0);
    EXPECT_TRUE(r1 == 0.3 && g1 == 0.3 && b1 == 0.3);
    colorHlsToRgb(&r1, &g1, &b1, 360, 0.4, 0.6);
    colorHlsToRgb(&r2, &g2, &b2, 0, 0.4, 0.6);
    EXPECT_TRUE(r1 == r2 && g1 == g2 && b1 == b2);
    colorHlsToRgb(&r1, &g1, &b1, -120, 0.4, 0.6);
    colorHlsToRgb(&r2, &g2, &b2, 240, 0.4, 0.6);
    EXPECT_TRUE(r1 == r2 && g1 == g2 && b1 == b2);
    // Near 1e300 neighbouring doubles are much more than 360 apart, so subtracting full turns in a
    // loop would make no progress.
    colorHlsToRgb(&r1, &g1, &b1, 1e300, 0.4, 0.6);  // far-off hue: finishes, stays in range
    EXPECT_TRUE(r1 >= 0 && r1 <= 1);
}

TEST(HlsColour, IntegerPrecisions) {
    int32_t h, l, s;
    colorRgbToHls8(255, 255, 255, &h, &l, &s);
    EXPECT_EQ(0, h);
    EXPECT_EQ(255, l);
    EXPECT_EQ(0, s);
    colorRgbToHls8(255, 0, 0, &h, &l, &s);
    EXPECT_EQ(0, h);
    // (255 + 0) / 2 is rounded down to 127.
    EXPECT_EQ(127, l);
    EXPECT_EQ(255, s);
    // 4096 stands for 1.0 here, while hue is in whole degrees as in the 8-bit version.
    colorRgbToHlsFixed(0, 4096, 0, &h, &l, &s);
    EXPECT_EQ(120, h);
    EXPECT_EQ(2048, l);
    EXPECT_EQ(4096, s);

    // Both integer precisions follow the double model within their rounding.
    int worst8 = 0, worstFixed = 0;
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 13) {
                int32_t nr, ng, nb;
                colorRgbToHls8(r, g, b, &h, &l, &s);
                colorHlsToRgb8(&nr, &ng, &nb, h, l, s);
                worst8 = std::max({worst8, std::abs(nr - r), std::abs(ng - g), std::abs(nb - b)});
                colorRgbToHlsFixed(r * 16, g * 16, b * 16, &h, &l, &s);
                colorHlsToRgbFixed(&nr, &ng, &nb, h, l, s);
                // One degree of hue can move a channel by about 4096 / 60 = 68, which accounts for
                // most of the limit of 80 below.
                worstFixed = std::max({worstFixed, std::abs(nr - r * 16), std::abs(ng - g * 16), std::abs(nb - b * 16)});
            }
    EXPECT_LE(worst8, 8);
    EXPECT_LE(worstFixed, 80);  // whole-degree hues: under 2 % of the scale

    // Hue repeats after 360 degrees in both directions, also over ten turns.
    EXPECT_EQ(hlsHueValue8(10, 200, 0), hlsHueValue8(10, 200, 720));
    EXPECT_EQ(hlsHueValue8(10, 200, 100), hlsHueValue8(10, 200, 100 - 3600));
    EXPECT_EQ(255, hlsHueValue8(-500, 900, 120));  // clamped to the scale
}

TEST(HlsColour, SmallNumericHelpers) {
    EXPECT_FLOAT_EQ(0.5f, triangleWave(0.25f));
    EXPECT_FLOAT_EQ(1.0f, triangleWave(0.5f));
    EXPECT_FLOAT_EQ(0.5f, triangleWave(-0.25f));
    // The C remainder of -1.25 and 1 would be -0.25; this one is shifted into 0..1.
    EXPECT_FLOAT_EQ(0.75f, moduloPositive(-1.25f, 1.0f));
    EXPECT_DOUBLE_EQ(0.0, smoothStep(0, 10, -3));
    EXPECT_DOUBLE_EQ(0.5, smoothStep(0, 10, 5));
    EXPECT_DOUBLE_EQ(1.0, smoothStep(0, 10, 30));
    // With both edges equal the usual formula would be 0 / 0; the result at the edge is defined as
    // 1.
    EXPECT_DOUBLE_EQ(1.0, smoothStep(4, 4, 4));
}

}  // namespace
