/*
 * Checks blending of one bitmap over another by numbered modes, and pasting with clipping,
 * opacity, alpha and palettes. Single-channel and whole-colour results are tested first against
 * fixed numbers, then full pictures against ImageMagick, which is given the same pixels through
 * PAM files. The remaining tests use small filled bitmaps whose results follow from a formula
 * written in the test. Bitmaps are read back by storage position, so a bottom-up one needs its row
 * turned over. Null as the output means that the base or source is changed in place, whereas a
 * paste changes its target.
 */
#include <cmath>

#include "lib/ops/blend.h"
#include "lib/ops/paste.h"
#include "tests/lib/ops/ops_test_util.h"

using namespace opstest;

namespace {

TEST(BlendModes, KernelEdgeCases) {
    const struct {
        int mode, b, t, expect;
    } cases[] = {
        {0, 77, 255, 77},   {0, 77, 0, 0},     {4, 93, 128, 93},  {5, 1, 255, 255},  {5, 0, 255, 0},
        {6, 255, 17, 255},  {6, 0, 0, 0},      {16, 0, 0, 255},   {16, 100, 200, 127}, {3, 128, 255, 191},
        {7, 0, 0, 0},       {9, 20, 70, 50},   {10, 200, 100, 255}, {11, 50, 80, 0}, {13, 100, 100, 45},
        {14, 100, 0, 0},    {14, 100, 255, 255}, {14, 200, 64, 146}, {14, 100, 200, 231}, {20, 0, 0, 255},
        {20, 100, 255, 100}, {8, 255, 0, 255}, {15, 200, 100, 145}, {15, 100, 150, 200}, {15, 60, 100, 120},
    };
    // The table holds the ends of the ranges and the rounding. Mode 16 gives 100 x 255 / 200 =
    // 127, cut down from 127.5, and 255 for 0 over 0, where there is nothing to divide by. Mode 10
    // stops 200 + 100 at 255, and mode 11 stops 50 - 80 at 0.
    for (const auto& c : cases) EXPECT_EQ(c.expect, blendModeChannel(c.mode, c.b, c.t)) << c.mode << " " << c.b << " " << c.t;

    const int top[3] = {0, 0, 255};
    int out[3];
    const int dark[3] = {45, 45, 44}, mid[3] = {45, 45, 45}, light[3] = {156, 155, 155};
    // Mode 21 depends on the colour as a whole: raising only the base's blue from 44 to 45 changes
    // all three result channels, from 0, 0, 0 to 255, 255, 45.
    blendModeColor(21, dark, top, out);
    EXPECT_EQ((std::vector<int>{0, 0, 0}), std::vector<int>(out, out + 3));
    blendModeColor(21, mid, top, out);
    EXPECT_EQ((std::vector<int>{255, 255, 45}), std::vector<int>(out, out + 3));
    blendModeColor(21, light, top, out);
    EXPECT_EQ((std::vector<int>{255, 255, 255}), std::vector<int>(out, out + 3));
}

TEST(BlendModes, MatchImageMagickCompose) {
    SKIP_WITHOUT_CONVERT();
    const int32_t w = 32, h = 24;
    BitmapRecord base = makeRandom(kPixRgb, w, h, 41), top = makeRandom(kPixBgra, w, h, 42);
    TempDir dir;
    writePam(dir.file("base.pam"), w, h, 3, storageBytes(base));
    // The overlay as seen by the tool: red, green, blue (and alpha for Over).
    std::vector<uint8_t> rgb, rgba;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // BGRA keeps blue at byte 0 and red at byte 2, so reading 2, 1, 0 yields the red,
            // green, blue order that the PAM files need.
            for (int c : {2, 1, 0}) rgb.push_back(at(top, x, y, c)), rgba.push_back(at(top, x, y, c));
            rgba.push_back(at(top, x, y, 3));
        }
    writePam(dir.file("top.pam"), w, h, 3, rgb);
    writePam(dir.file("topa.pam"), w, h, 4, rgba);
    const struct {
        const char* compose;
        int mode;
        bool swap, alpha;
    } cases[] = {
        {"Multiply", 0, false, false}, {"Lighten", 1, false, false}, {"Darken", 2, false, false},
        {"Screen", 7, false, false},   {"Difference", 9, false, false}, {"Plus", 10, false, false},
        {"Minus", 11, true, false},  // the tool subtracts its first image from its second
        {"Over", 12, false, true},
    };
    for (const auto& c : cases) {
        const std::string topFile = dir.file(c.alpha ? "topa.pam" : "top.pam"), baseFile = dir.file("base.pam");
        // The tool takes the image underneath first and the overlay second. Raw rgb output has no
        // header, so its bytes can be compared directly with the blended RGB bitmap.
        ASSERT_TRUE(oracle::run({kConvert, c.swap ? topFile : baseFile, c.swap ? baseFile : topFile, "-compose",
                                 c.compose, "-composite", "-depth", "8", "rgb:" + dir.file("out.raw")}))
            << c.compose;
        const std::vector<uint8_t> ref = readBytes(dir.file("out.raw"));
        BitmapRecord overlay3{};  // the overlay's colours without alpha
        if (!c.alpha) {
            overlay3 = make(kPixBgr, w, h);
            // Both layouts start with blue, green, red, so each channel number copies straight
            // across and only alpha is dropped.
            fill(&overlay3, [&](int x, int y, int ch) { return at(top, x, y, ch); });
        }
        BitmapRecord out{};
        ASSERT_EQ(0, blendBitmapMode(&base, &out, c.alpha ? &top : &overlay3, 100, c.mode, 1)) << c.compose;
        const std::vector<uint8_t> got = storageBytes(out);
        ASSERT_EQ(ref.size(), got.size());
        // One level of difference is allowed because the two sides may round differently.
        for (size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(ref[i], got[i], 1) << c.compose << " byte " << i;
        bitmapFree(&overlay3);
        bitmapFree(&out);
    }
    bitmapFree(&base);
    bitmapFree(&top);
}

TEST(BlendModes, TilingStretchingAndErrors) {
    BitmapRecord base = make(kPixRgb, 25, 25), overlay = make(kPixGrey, 10, 10);
    // Values run from 0 to 99 and differ at each overlay position, so a pixel taken from the wrong
    // place shows up.
    fill(&overlay, [](int x, int y, int) { return x * 10 + y; });
    BitmapRecord tiled{}, stretched{};
    // With 0 as the last argument the smaller overlay repeats: result column 24 takes overlay
    // column 4.
    ASSERT_EQ(0, blendBitmapMode(&base, &tiled, &overlay, 100, 10, 0));
    ASSERT_EQ(0, blendBitmapModeStretched(&base, &stretched, &overlay, 100, 10));
    // Addition over black at full opacity (F = 255) gives v x 255 >> 8.
    for (int32_t y = 0; y < 25; ++y)
        for (int32_t x = 0; x < 25; ++x) {
            ASSERT_EQ((((x % 10) * 10 + y % 10) * 255) >> 8, at(tiled, x, y, 1));
            // The stretch maps end to end in whole numbers: column 12 reads 9 x 12 / 24 = 4 and
            // column 24 reads 9, so both outer overlay columns are used.
            ASSERT_EQ((((9 * x / 24) * 10 + 9 * y / 24) * 255) >> 8, at(stretched, x, y, 2));
        }
    EXPECT_EQ((99 * 255) >> 8, at(stretched, 24, 24, 0));  // overlay column 9 lands on column 24
    bitmapFree(&tiled);
    bitmapFree(&stretched);

    // The alpha blend with an overlay without alpha at 100 percent replaces colours.
    BitmapRecord colour = makeRandom(kPixRgb, 25, 25, 43);
    // The null output makes the base itself take the result, which is why it is compared with the
    // overlay afterwards.
    ASSERT_EQ(0, blendBitmapMode(&base, nullptr, &colour, 100, 12, 1));
    EXPECT_EQ(storageBytes(colour), storageBytes(base));

    BitmapRecord pal = make(kPixPalette, 4, 4), dst{};
    EXPECT_EQ(16, blendBitmapMode(&base, &dst, &pal, 100, 0, 1));  // overlay must be true colour or grey
    // Unknown mode numbers are refused with the same code as a wrong overlay type, and the output
    // record must not have received pixels.
    for (int mode : {17, 18, 19, 22, -1}) EXPECT_EQ(16, blendBitmapMode(&base, &dst, &colour, 100, mode, 1)) << mode;
    EXPECT_EQ(nullptr, dst.pixels);
    BitmapRecord bi = make(kPixBilevel, 8, 8);
    EXPECT_EQ(17, effectBlendBlurredCopy(&bi, nullptr, 7, 3, 50));

    // The bloom blend: a blurred copy screened over the image keeps a flat one.
    BitmapRecord flat = make(kPixBgra, 30, 20);
    fill(&flat, [](int, int, int c) { return c == 3 ? 255 : 0; });
    // The picture is opaque black, and black screened over black stays 0, so only 0 and 255 may
    // occur.
    ASSERT_EQ(0, effectBlendBlurredCopy(&flat, nullptr, 7, 5, 80));
    for (uint8_t v : pictureBytes(flat)) ASSERT_TRUE(v == 0 || v == 255);
    bitmapFree(&flat);
    bitmapFree(&bi);
    bitmapFree(&pal);
    bitmapFree(&colour);
    bitmapFree(&base);
    bitmapFree(&overlay);
}

TEST(Paste, PlacementClippingAndPictureRows) {
    BitmapRecord src = makeRandom(kPixRgb, 100, 100, 51), target = make(kPixRgb, 50, 50);
    // A negative position cuts off the source's left and top: target pixel 0, 0 shows source pixel
    // 20, 30. The 100 x 100 source still covers the whole target.
    ASSERT_EQ(0, blendPasteBitmap(&src, nullptr, &target, -20, -30, 255, 0));
    for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 50; ++x)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(at(src, x + 20, y + 30, c), at(target, x, y, c));
    const std::vector<uint8_t> before = storageBytes(target);
    // Column 50 is just past the last target column, so nothing is visible; that counts as success
    // and leaves the target alone.
    EXPECT_EQ(0, blendPasteBitmap(&src, nullptr, &target, 50, 0, 255, 0));
    EXPECT_EQ(before, storageBytes(target));
    // A source rectangle that misses the source is an error, unlike a position that misses the
    // target.
    const ImageRect empty{200, 0, 5, 5};
    EXPECT_EQ(16, blendPasteBitmap(&src, &empty, &target, 0, 0, 255, 0));

    // Rows count from the top of the picture in both bitmaps.
    BitmapRecord up = make(kPixRgb, 10, 10);
    up.flags = kBitmapBottomUp;
    const ImageRect corner{0, 0, 3, 2};
    ASSERT_EQ(0, blendPasteBitmap(&src, &corner, &up, 4, 0, 255, 0));
    // Picture row 0 lies in storage row 9 of the bottom-up target, and picture row 1 in storage
    // row 8.
    EXPECT_EQ(at(src, 0, 0, 0), at(up, 4, 9, 0));
    EXPECT_EQ(at(src, 2, 1, 2), at(up, 6, 8, 2));
    bitmapFree(&up);
    bitmapFree(&src);
    bitmapFree(&target);
}

TEST(Paste, NonColourTargetsAreWidened) {
    // A grey source onto a palette target: the target becomes RGB first.
    BitmapRecord target = make(kPixPalette, 4, 4), grey = make(kPixGrey, 2, 2);
    target.palette[kPalRed + 0] = 9;
    fill(&grey, [](int x, int y, int) { return 100 + x + 10 * y; });
    ASSERT_EQ(0, blendPasteBitmap(&grey, nullptr, &target, 1, 1, 200, 0));
    EXPECT_EQ(kPixRgb, target.pixelType);
    // Target pixel 2, 2 gets grey pixel 1, 1, which is 111. At opacity 200 red becomes (22200 +
    // 495) / 255 = 89, and green, with 0 below, becomes 87.
    EXPECT_EQ((111 * 200 + 9 * 55) / 255, at(target, 2, 2, 0));
    EXPECT_EQ((111 * 200) / 255, at(target, 2, 2, 1));
    EXPECT_EQ(9, at(target, 0, 0, 0));
    bitmapFree(&target);

    // Transparent palette pixels onto true colour: skipped with useAlpha, and
    // at any opacity below 255.
    BitmapRecord pal = make(kPixPalette, 2, 1);
    bitmapRow(&pal, 0)[1] = 1;
    pal.palette[kPalRed + 0] = 50;
    pal.palette[kPalRed + 1] = 250;
    pal.transparentIndex = 1;
    // Pixel 0 is opaque and pixel 1 transparent, over a ground of 7. At opacity 254 pixel 0
    // becomes (12700 + 7) / 255 = 49, while pixel 1 keeps 7 even though useAlpha is 0.
    const struct {
        int opacity, useAlpha, expect0, expect1;
    } cases[] = {{255, 1, 50, 7}, {255, 0, 50, 250}, {254, 0, (50 * 254 + 7) / 255, 7}};
    for (const auto& c : cases) {
        BitmapRecord rgb = make(kPixRgb, 2, 1);
        fill(&rgb, [](int, int, int) { return 7; });
        ASSERT_EQ(0, blendPasteBitmap(&pal, nullptr, &rgb, 0, 0, c.opacity, c.useAlpha));
        EXPECT_EQ(c.expect0, at(rgb, 0, 0, 0)) << c.opacity << " " << c.useAlpha;
        EXPECT_EQ(c.expect1, at(rgb, 1, 0, 0)) << c.opacity << " " << c.useAlpha;
        bitmapFree(&rgb);
    }
    bitmapFree(&pal);

    // A palette base of a mode blend is converted to RGB first.
    BitmapRecord base = make(kPixPalette, 3, 3), overlay = make(kPixRgb, 3, 3), out{};
    base.palette[kPalGreen + 0] = 200;
    fill(&overlay, [](int, int, int) { return 255; });
    ASSERT_EQ(0, blendBitmapMode(&base, &out, &overlay, 100, 0, 1));
    // With a separate output only the result is RGB; the base must remain a palette bitmap.
    EXPECT_EQ(kPixPalette, base.pixelType);
    EXPECT_EQ(kPixRgb, out.pixelType);
    EXPECT_EQ(200, at(out, 1, 1, 1));  // multiply by white keeps the base
    bitmapFree(&out);
    bitmapFree(&overlay);
    bitmapFree(&base);
    bitmapFree(&grey);
}

TEST(Paste, PaletteTransparency) {
    BitmapRecord target = make(kPixPalette, 6, 6), src = make(kPixPalette, 6, 6);
    fill(&target, [](int, int, int) { return 1; });
    fill(&src, [](int x, int, int) { return x % 3 + 2; });  // indices 2, 3, 4
    // The products are even, also after wrapping at 256, so none of them is 255 and entry 4 set
    // below is the only pure white in the source.
    for (int i = 0; i < 256; ++i) src.palette[kPalRed + i] = src.palette[kPalGreen + i] = src.palette[kPalBlue + i] = uint8_t(i * 10);
    src.palette[kPalRed + 4] = src.palette[kPalGreen + 4] = src.palette[kPalBlue + 4] = 255;  // white
    src.transparentIndex = 3;
    BitmapRecord t1 = copyOf(target);
    ASSERT_EQ(0, blendPasteBitmap(&src, nullptr, &t1, 0, 0, 255, 0));
    // Source indices get the free slots from 2 on: 2 -> 2, 3 -> 3, 4 -> 4; index 3 is see-through.
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(x % 3 == 1 ? 1 : x % 3 + 2, at(t1, x, 0)) << x;
    EXPECT_EQ(255, t1.palette[kPalRed + 4]);
    // Without a transparent index the last white entry given a slot is see-through.
    src.transparentIndex = -1;
    BitmapRecord t2 = copyOf(target);
    ASSERT_EQ(0, blendPasteBitmap(&src, nullptr, &t2, 0, 0, 255, 0));
    // Now index 3 is written, and the white index 4 in columns 2 and 5 is the one left out.
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(x % 3 == 2 ? 1 : x % 3 + 2, at(t2, x, 0)) << x;
    bitmapFree(&t1);
    bitmapFree(&t2);
    bitmapFree(&src);
    bitmapFree(&target);
}

TEST(Paste, OpacityAlphaAndCompositing) {
    // An invisible RGBA source: skipped with useAlpha, written without.
    BitmapRecord clear = make(kPixRgba, 4, 4);
    fill(&clear, [](int, int, int c) { return c == 3 ? 0 : 200; });
    BitmapRecord rgb = make(kPixRgb, 4, 4);
    fill(&rgb, [](int, int, int) { return 30; });
    ASSERT_EQ(0, blendPasteBitmap(&clear, nullptr, &rgb, 0, 0, 255, 1));
    EXPECT_EQ(30, at(rgb, 1, 1, 0));
    BitmapRecord rgba = make(kPixRgba, 4, 4);
    // Without useAlpha all four channels are copied, so the target takes over the source's alpha
    // of 0 as well.
    ASSERT_EQ(0, blendPasteBitmap(&clear, nullptr, &rgba, 0, 0, 255, 0));
    EXPECT_EQ(200, at(rgba, 1, 1, 0));
    EXPECT_EQ(0, at(rgba, 1, 1, 3));

    // Opacity 128 of white over black.
    BitmapRecord white = make(kPixRgb, 4, 4), black = make(kPixRgb, 4, 4);
    fill(&white, [](int, int, int) { return 255; });
    ASSERT_EQ(0, blendPasteBitmap(&white, nullptr, &black, 0, 0, 128, 0));
    for (uint8_t v : storageBytes(black)) ASSERT_EQ(128, v);

    // Compositing by alpha is straight-alpha "over", alike for RGBA and BGRA
    // targets: Ao = Fs + At (1 - Fs), Co = (Cs Fs + Ct At (1 - Fs)) / Ao,
    // rounded; through opacity the source's cover is Fs = As x opacity.
    const struct {
        int sa, opacity, ta, t, s;
    } cases[] = {
        {255, 255, 100, 40, 220}, {0, 255, 100, 40, 220},   {0, 255, 255, 40, 220},
        {128, 255, 200, 40, 220}, {153, 255, 0, 0, 255},    {153, 255, 204, 0, 255},
        {255, 153, 0, 0, 255},    {200, 128, 60, 90, 10},
    };
    for (uint16_t type : {kPixRgba, kPixBgra})
        for (const auto& c : cases) {
            BitmapRecord s = make(kPixRgba, 1, 1), t = make(type, 1, 1);
            fill(&s, [&](int, int, int ch) { return ch == 3 ? c.sa : c.s; });
            fill(&t, [&](int, int, int ch) { return ch == 3 ? c.ta : c.t; });
            ASSERT_EQ(0, blendPasteBitmap(&s, nullptr, &t, 0, 0, c.opacity, 1));
            // For source alpha 153 and target alpha 204 the cover is 0.6 and the target 0.8, so Ao
            // = 0.6 + 0.8 x 0.4 = 0.92. White over black then gives 255 x 0.6 / 0.92 = 166 with
            // alpha 235.
            const double fs = c.sa / 255.0 * (c.opacity / 255.0), at_ = c.ta / 255.0, ao = fs + at_ * (1 - fs);
            const int colour = ao > 0 ? int(std::floor((c.s * fs + c.t * at_ * (1 - fs)) / ao + 0.5)) : c.t;
            SCOPED_TRACE(testing::Message() << type << " sa " << c.sa << " opacity " << c.opacity << " ta " << c.ta);
            EXPECT_NEAR(colour, at(t, 0, 0, 0), 1);
            // The colours are grey, so bytes 0 and 2 must agree in both channel orders.
            EXPECT_EQ(at(t, 0, 0, 0), at(t, 0, 0, 2));
            EXPECT_NEAR(int(std::floor(ao * 255 + 0.5)), at(t, 0, 0, 3), 1);
            bitmapFree(&s);
            bitmapFree(&t);
        }
    // The two cases found by ImageMagick: 60% yellow over clear and over
    // half-transparent blue.
    const struct {
        int blue, alpha;
        int expected[4];
    } found[] = {{0, 0, {255, 255, 0, 153}}, {255, 128, {191, 191, 64, 204}}};
    // Over blue at alpha 128, Ao is 0.6 + 0.502 x 0.4 = 0.801, hence alpha 204, red and green 0.6
    // / 0.801 x 255 = 191, and blue 64.
    for (const auto& c : found) {
        BitmapRecord s = make(kPixRgba, 1, 1), t = make(kPixRgba, 1, 1);
        fill(&s, [](int, int, int ch) { return ch == 3 ? 153 : (ch == 2 ? 0 : 255); });
        fill(&t, [&](int, int, int ch) { return ch == 3 ? c.alpha : (ch == 2 ? c.blue : 0); });
        ASSERT_EQ(0, blendPasteBitmap(&s, nullptr, &t, 0, 0, 255, 1));
        for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(c.expected[ch], at(t, 0, 0, ch)) << ch;
        bitmapFree(&s);
        bitmapFree(&t);
    }
    // Opacity ends at 255; 256 is refused, not clamped.
    EXPECT_EQ(16, blendPasteBitmap(&white, nullptr, &black, 0, 0, 256, 0));
    for (BitmapRecord* b : {&clear, &rgb, &rgba, &white, &black}) bitmapFree(b);
}

}  // namespace
