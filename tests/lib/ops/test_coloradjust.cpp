/*
 * Feeds small bitmaps with known pixels to the colour adjustments, the channel and alpha helpers
 * and the level tables, and compares the bytes that come back. Table tests go through onePixel,
 * which writes one colour in the byte order of a pixel type, runs the operation in place and reads
 * the colour back. The other tests build whole bitmaps and often a twin with the same arguments,
 * so that a changed or untouched picture can be checked against it. Passing a null destination
 * means in place; passing a bitmap leaves the result there. Palette images are judged by their
 * palette entries, as their pixels are only indexes.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "lib/ops/coloradjust.h"
#include "lib/ops/opcommon.h"
#include "tone_fixture.h"

namespace {

using PixelOp = std::function<ImageResult(BitmapRecord*)>;

// Runs an in-place operation on one pixel of the given type and returns its
// red, green and blue (alpha set to 77 beforehand where the type has one).
std::array<int, 4> onePixel(uint16_t type, std::array<int, 3> rgb, const PixelOp& op, ImageResult expect = kImageOk) {
    OwnedBitmap bm;
    EXPECT_EQ(kImageOk, bitmapAllocate(bm.get(), type, 4, 1, 1));
    // Offsets rather than fixed positions let one colour triple serve every byte order. A negative
    // alpha offset marks a type without alpha, so it must be tested before it is used as an index.
    const ChannelOffsets o = channelOffsetsFor(type);
    uint8_t* p = pixelAt(bm.get(), 0, 0);
    p[o.red] = uint8_t(rgb[0]);
    p[o.green] = uint8_t(rgb[1]);
    p[o.blue] = uint8_t(rgb[2]);
    if (o.alpha >= 0) p[o.alpha] = 77;
    EXPECT_EQ(expect, op(bm.get()));
    // The pixel address is fetched again because the operation works on the bitmap record; the old
    // pointer would be wrong if the pixels now lay in another buffer.
    p = pixelAt(bm.get(), 0, 0);
    // Types without alpha report 77 as well, so a single expected quadruple fits three-byte and
    // four-byte pixels.
    return {p[o.red], p[o.green], p[o.blue], o.alpha >= 0 ? p[o.alpha] : 77};
}

using Rgb = std::array<int, 4>;

TEST(ColorAdjust, WorkedPixels) {
    // The input has three channels and the expected output four; the fourth is the 77 that
    // onePixel puts into alpha and that no operation here may alter.
    struct Case {
        const char* name;
        std::array<int, 3> in;
        PixelOp op;
        Rgb out;
    };
    // Some rows traced: desaturating (10, 200, 100) gives (10 + 200) / 2 = 105. Conbright 100 adds
    // less towards white: 0 gains 100, 128 gains 49, 255 nothing. Gamma saturation 2 keeps the
    // largest channel, 200, and takes the smallest to 200 * (50 / 200)^2 = 12.5, cut to 12; the
    // middle one keeps its place a third of the way up, 12.5 + 187.5 / 3 = 75. Temperatures beyond
    // 100 either way act as 100, and temperature 0 still tints white. A hue shift of 50 is half a
    // turn, red to cyan.
    const Case cases[] = {
        {"desaturate red", {255, 0, 0}, [](auto b) { return adjustDesaturate(b, nullptr, nullptr); }, {127, 127, 127, 77}},
        {"desaturate blue", {0, 0, 255}, [](auto b) { return adjustDesaturate(b, nullptr, nullptr); }, {127, 127, 127, 77}},
        // The lightness: yellow is as light as red and blue, not white.
        {"desaturate yellow", {255, 255, 0}, [](auto b) { return adjustDesaturate(b, nullptr, nullptr); }, {127, 127, 127, 77}},
        {"desaturate magenta", {255, 0, 255}, [](auto b) { return adjustDesaturate(b, nullptr, nullptr); }, {127, 127, 127, 77}},
        {"desaturate mixed", {10, 200, 100}, [](auto b) { return adjustDesaturate(b, nullptr, nullptr); }, {105, 105, 105, 77}},
        {"temperature 0", {255, 255, 255}, [](auto b) { return adjustTemperature(b, nullptr, nullptr, 0); }, {255, 249, 251, 77}},
        {"temperature -100", {255, 255, 255}, [](auto b) { return adjustTemperature(b, nullptr, nullptr, -100); }, {194, 209, 255, 77}},
        {"temperature -5000", {255, 255, 255}, [](auto b) { return adjustTemperature(b, nullptr, nullptr, -5000); }, {194, 209, 255, 77}},
        {"temperature 100", {255, 255, 255}, [](auto b) { return adjustTemperature(b, nullptr, nullptr, 100); }, {255, 51, 0, 77}},
        {"temperature 5000", {255, 255, 255}, [](auto b) { return adjustTemperature(b, nullptr, nullptr, 5000); }, {255, 51, 0, 77}},
        {"swap 2", {10, 20, 30}, [](auto b) { return adjustSwapChannels(b, nullptr, nullptr, 2); }, {20, 30, 10, 77}},
        {"swap 4", {10, 20, 30}, [](auto b) { return adjustSwapChannels(b, nullptr, nullptr, 4); }, {30, 10, 20, 77}},
        {"swap 0", {10, 20, 30}, [](auto b) { return adjustSwapChannels(b, nullptr, nullptr, 0); }, {10, 30, 20, 77}},
        {"balance +100", {100, 200, 50}, [](auto b) { return adjustColorBalance(b, nullptr, nullptr, 100, 0, 0); }, {139, 200, 50, 77}},
        {"balance +100 top", {200, 0, 0}, [](auto b) { return adjustColorBalance(b, nullptr, nullptr, 100, 0, 0); }, {255, 0, 0, 77}},
        {"balance -100", {200, 9, 9}, [](auto b) { return adjustColorBalance(b, nullptr, nullptr, -100, 0, 0); }, {122, 9, 9, 77}},
        {"conbright 100 low", {0, 255, 128}, [](auto b) { return adjustConbright(b, nullptr, nullptr, 100); }, {100, 255, 177, 77}},
        {"shadow-highlight 0", {30, 60, 90}, [](auto b) { return adjustShadowHighlight(b, nullptr, nullptr, 0, 0); }, {30, 60, 90, 77}},
        {"shadows lifted", {30, 60, 90}, [](auto b) { return adjustShadowHighlight(b, nullptr, nullptr, -100, 0); }, {48, 72, 97, 77}},
        {"gamma saturation 2", {200, 100, 50}, [](auto b) { return adjustGammaSaturation(b, nullptr, nullptr, 2.0); }, {200, 75, 12, 77}},
        // A zero channel takes the power like any other: a pure colour goes
        // the way its neighbours go.
        {"gamma saturation 0 pure", {255, 0, 0}, [](auto b) { return adjustGammaSaturation(b, nullptr, nullptr, 0.0); }, {255, 255, 255, 77}},
        {"gamma saturation 0 near", {255, 1, 1}, [](auto b) { return adjustGammaSaturation(b, nullptr, nullptr, 0.0); }, {255, 255, 255, 77}},
        {"gamma saturation 0 two", {0, 90, 200}, [](auto b) { return adjustGammaSaturation(b, nullptr, nullptr, 0.0); }, {200, 200, 200, 77}},
        {"hls hue 180", {255, 0, 0}, [](auto b) { return adjustHls(b, nullptr, nullptr, 50, 0, 0); }, {0, 255, 255, 77}},
        {"selective red -100", {255, 0, 0},
         [](auto b) {
             // Only the first sector's saturation is set, and pure red falls into it. Its
             // lightness of 127.5 comes out as 128 here, while the desaturate rows cut the same
             // value to 127.
             const int32_t z[6] = {}, s[6] = {-100, 0, 0, 0, 0, 0};
             return adjustSelectiveSaturation(b, nullptr, nullptr, z, z, s);
         },
         {128, 128, 128, 77}},  // lightness 0.5, rounded
        {"colorize white", {12, 99, 240}, [](auto b) { return adjustColorize(b, nullptr, nullptr, 200, 100, 50); }, {255, 255, 255, 77}},
        {"colorize black", {12, 99, 240}, [](auto b) { return adjustColorize(b, nullptr, nullptr, 200, -100, 50); }, {0, 0, 0, 77}},
    };
    // Every true-colour byte order gives the same colours; alpha stays.
    for (uint16_t type : {kPixRgb, kPixBgr, kPixRgba, kPixBgra, kPixAbgr, kPixArgb})
        for (const Case& c : cases) {
            // Each call builds a fresh bitmap, so a case never sees the result of the one before.
            const Rgb got = onePixel(type, c.in, c.op);
            EXPECT_EQ(c.out, got) << c.name << " on type " << type;
        }
}

TEST(ColorAdjust, HlsZeroChangesNothingAndSaturationScales) {
    const PixelOp zero = [](auto b) { return adjustHls(b, nullptr, nullptr, 0, 0, 0); };
    // The colours include black, white and greys, which have no hue, and very dark or uneven ones,
    // where a rounding loss on the way to HLS and back would show first.
    for (const Rgb& in : {Rgb{0, 0, 0, 77}, Rgb{255, 255, 255, 77}, Rgb{128, 128, 128, 77}, Rgb{50, 50, 50, 77},
                          Rgb{1, 1, 1, 77}, Rgb{12, 99, 240, 77}, Rgb{201, 3, 77, 77}})
        EXPECT_EQ(in, onePixel(kPixRgba, {in[0], in[1], in[2]}, zero)) << int(in[0]);
    // A grey has no saturation to add to: it stays grey, whatever the amount.
    const PixelOp moreSaturation = [](auto b) { return adjustHls(b, nullptr, nullptr, 0, 0, 50); };
    EXPECT_EQ((Rgb{128, 128, 128, 77}), onePixel(kPixRgb, {128, 128, 128}, moreSaturation));
    // Saturation is multiplied: (200, 100, 100) has S 0.48 at L 0.59; +50
    // gives S 0.71 (colorsys), -100 its grey.
    EXPECT_EQ((Rgb{225, 75, 75, 77}), onePixel(kPixRgb, {200, 100, 100}, moreSaturation));
    const PixelOp noSaturation = [](auto b) { return adjustHls(b, nullptr, nullptr, 0, 0, -100); };
    // The grey is the lightness, (200 + 100) / 2 = 150. With +50 the spread of 100 around that
    // same 150 grew to 150, hence 225 and 75 above.
    EXPECT_EQ((Rgb{150, 150, 150, 77}), onePixel(kPixBgra, {200, 100, 100}, noSaturation));
}

TEST(ColorAdjust, HlsSectors) {

    // Hue 345 degrees: red on true colour (sectors centred on their hue)...
    const int32_t z[6] = {}, redOnly[6] = {-100, 0, 0, 0, 0, 0};
    const PixelOp sel = [&](auto b) { return adjustSelectiveSaturation(b, nullptr, nullptr, z, z, redOnly); };
    // The hue is 60 * (0 - 64) / 255, about -15 degrees, which is 345. Were the sectors to start
    // at their hue instead of being centred on it, this colour would belong to the one from 300 to
    // 360 and the red setting would leave it alone.
    const Rgb hue345 = onePixel(kPixRgb, {255, 0, 64}, sel);
    // Equal channels prove that the colour went grey without fixing its level; the palette check
    // below then compares against that level.
    EXPECT_EQ(hue345[0], hue345[1]);
    EXPECT_EQ(hue345[1], hue345[2]);
    // ...and in a palette alike: its entries change as the colours of its
    // copy would.
    OwnedBitmap pal;
    ASSERT_EQ(kImageOk, bitmapAllocate(pal.get(), kPixPalette, 4, 2, 2));
    // Both entries have to count as used, since the adjustments may leave entries past colorsUsed
    // as they are.
    pal->colorsUsed = 2;
    // Entry 0 repeats the true-colour pixel tested above and entry 1 is pure red, the centre of
    // the sector.
    pal->palette[kPalRed] = 255, pal->palette[kPalGreen] = 0, pal->palette[kPalBlue] = 64;
    pal->palette[kPalRed + 1] = 255, pal->palette[kPalGreen + 1] = 0, pal->palette[kPalBlue + 1] = 0;
    ASSERT_EQ(kImageOk, adjustSelectiveSaturation(pal.get(), nullptr, nullptr, z, z, redOnly));
    EXPECT_EQ(hue345[0], pal->palette[kPalRed]);
    EXPECT_EQ(hue345[2], pal->palette[kPalBlue]);
    EXPECT_EQ(pal->palette[kPalRed + 1], pal->palette[kPalGreen + 1]);  // pure red went grey
}

TEST(ColorAdjust, HlsOnPaletteKeepsTransparencyAndIgnoresTheRectangle) {
    OwnedBitmap pal, dst;
    ASSERT_TRUE(makeBitmap(pal, kPixPalette, 6, 6));
    // With four used entries, 0 to 3 are open to change and the loop at the end expects 4 to 255
    // to arrive as they were.
    pal->colorsUsed = 4;
    pal->transparentIndex = 2;
    pal->palette[kPalRed] = 255, pal->palette[kPalGreen] = 0, pal->palette[kPalBlue] = 0;
    // The rectangle covers one pixel, yet palette entry 0 must change as a whole: an entry belongs
    // to all pixels that use it, so it cannot be adjusted for a part of the picture.
    const ImageRect corner{0, 0, 1, 1};
    ASSERT_EQ(kImageOk, adjustHls(pal.get(), dst.get(), &corner, 50, 0, 0));
    EXPECT_EQ(kPixPalette, dst->pixelType);
    EXPECT_EQ(2, dst->transparentIndex);
    // The source is checked too, because the result goes to another bitmap and the source's
    // transparent index must survive that.
    EXPECT_EQ(2, pal->transparentIndex);
    EXPECT_EQ(0, dst->palette[kPalRed]);
    EXPECT_EQ(255, dst->palette[kPalGreen]);
    EXPECT_EQ(255, dst->palette[kPalBlue]);
    for (int i = 4; i < 256; ++i) ASSERT_EQ(pal->palette[kPalRed + i], dst->palette[kPalRed + i]);
}

TEST(ColorAdjust, GreyAndPaletteRoads) {
    // Swap on grey: nothing to swap.
    OwnedBitmap grey, before;
    ASSERT_TRUE(makeBitmap(grey, kPixGrey, 5, 5));
    // Same type and size give the same fixture pixels, so this twin stands for the picture before
    // the swap.
    ASSERT_TRUE(makeBitmap(before, kPixGrey, 5, 5));
    EXPECT_EQ(kImageOk, adjustSwapChannels(grey.get(), nullptr, nullptr, 1));
    EXPECT_TRUE(samePixels(grey.get(), before.get()));
    // The mode is checked even though a grey picture would not be changed by it: 5 is refused
    // where 1 was accepted.
    EXPECT_EQ(kImageBadParameter, adjustSwapChannels(grey.get(), nullptr, nullptr, 5));

    // Colourise without lightness or saturation leaves the luminance grey.
    OwnedBitmap rgb;
    ASSERT_TRUE(makeBitmap(rgb, kPixRgb, 9, 4));
    OwnedBitmap out;
    ASSERT_EQ(kImageOk, adjustColorize(rgb.get(), out.get(), nullptr, 30, 0, 0));
    // Three identity ramps of 256 bytes, one for each output channel. Mapping through them writes
    // the luminance itself, which gives an exact reference next to the colourised picture.
    uint8_t greyRamp[768];
    for (int i = 0; i < 768; ++i) greyRamp[i] = uint8_t(i % 256);
    OwnedBitmap mapped;
    ASSERT_EQ(kImageOk, effectGradientMap(rgb.get(), mapped.get(), greyRamp));
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 9; ++x) {
            const uint8_t* p = pixelAt(rgb.get(), x, y);
            const int lum = luminance(p[0], p[1], p[2]);
            const uint8_t* q = pixelAt(out.get(), x, y);
            // Colourising computes in HLS and may round one level away from the luminance; the
            // three channels must still be equal, and the gradient map gets no tolerance at all.
            EXPECT_NEAR(lum, q[0], 1);
            EXPECT_TRUE(q[0] == q[1] && q[1] == q[2]);
            const uint8_t* m = pixelAt(mapped.get(), x, y);
            EXPECT_TRUE(m[0] == lum && m[1] == lum && m[2] == lum);
        }

    // Gradient map on a palette image changes the palette only.
    OwnedBitmap pal, palBefore;
    ASSERT_TRUE(makeBitmap(pal, kPixPalette, 7, 7));
    ASSERT_TRUE(makeBitmap(palBefore, kPixPalette, 7, 7));
    ASSERT_EQ(kImageOk, effectGradientMap(pal.get(), nullptr, greyRamp));
    // Seven bytes are seven indexes, one per pixel; any padding at the end of the line is left out
    // of the comparison.
    for (int32_t y = 0; y < 7; ++y) ASSERT_EQ(0, std::memcmp(bitmapRow(pal.get(), y), bitmapRow(palBefore.get(), y), 7));
    // The luminance comes from the twin's palette, as the picture's own has been overwritten by
    // now.
    const int lum0 = luminance(palBefore->palette[kPalRed], palBefore->palette[kPalGreen], palBefore->palette[kPalBlue]);
    EXPECT_EQ(lum0, pal->palette[kPalRed]);

    // Alpha of a palette is its transparent index.
    OwnedBitmap a3, a3t;
    // With no transparent index set, every pixel counts as opaque and channel 3 is 255 throughout.
    ASSERT_EQ(kImageOk, convertExtractChannel(palBefore.get(), a3.get(), 3));
    EXPECT_EQ(kPixGrey, a3->pixelType);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 7; ++x) ASSERT_EQ(255, bitmapRow(a3.get(), y)[x]);
    // Taking the index found at the first pixel makes sure that at least that pixel is
    // transparent, whatever the fixture drew.
    palBefore->transparentIndex = bitmapRow(palBefore.get(), 0)[0];
    ASSERT_EQ(kImageOk, convertExtractChannel(palBefore.get(), a3t.get(), 3));
    EXPECT_EQ(0, bitmapRow(a3t.get(), 0)[0]);
    // The extracted channel is an ordinary grey picture with 256 levels; the source's transparent
    // index must not be carried into it, where it would name a grey level.
    EXPECT_EQ(-1, a3t->transparentIndex);
    EXPECT_EQ(256, a3t->colorsUsed);
}

TEST(ColorAdjust, ExtractChannelByteOrders) {
    for (uint16_t type : {kPixRgb, kPixBgr, kPixRgba, kPixBgra, kPixAbgr, kPixArgb}) {
        OwnedBitmap src;
        ASSERT_EQ(kImageOk, bitmapAllocate(src.get(), type, 4, 3, 1));
        const ChannelOffsets o = channelOffsetsFor(type);
        // The second of three pixels is used, so an extraction that steps by a wrong pixel size
        // misses the values.
        uint8_t* p = pixelAt(src.get(), 1, 0);
        p[o.red] = 11, p[o.green] = 22, p[o.blue] = 33;
        if (o.alpha >= 0) p[o.alpha] = 44;
        const int expect[4] = {11, 22, 33, o.alpha >= 0 ? 44 : 33};  // no alpha: byte 0
        for (int ch = 0; ch < 4; ++ch) {
            OwnedBitmap out;
            ASSERT_EQ(kImageOk, convertExtractChannel(src.get(), out.get(), ch));
            // For a type without alpha, channel 3 yields the first byte of the pixel: red, 11, for
            // RGB but blue, 33, for BGR. The fourth entry of the table is therefore not used for
            // these types.
            const int want = (ch == 3 && o.alpha < 0) ? pixelAt(src.get(), 1, 0)[0] : expect[ch];
            EXPECT_EQ(want, bitmapRow(out.get(), 0)[1]) << type << " channel " << ch;
        }
    }
}

TEST(ColorAdjust, AlphaAdd) {
    struct Case {
        uint16_t type;
        int alphaByte;
    };
    // The alpha byte is the position in the four-byte result. It comes first for ARGB and ABGR and
    // last for the others, including types that had no alpha before.
    const Case cases[] = {{kPixRgb, 3}, {kPixBgr, 3}, {kPixGrey, 3}, {kPixPalette, 3}, {kPixRgba, 3},
                          {kPixBgra, 3}, {kPixArgb, 0}, {kPixAbgr, 0}, {kPixCmyk, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        OwnedBitmap src, before, dst;
        ASSERT_TRUE(makeBitmap(src, c.type, 6, 5));
        ASSERT_TRUE(makeBitmap(before, c.type, 6, 5));
        // Both bitmaps get the index so that they still match. In the result the transparent
        // pixels must also read 128, not 0.
        if (c.type == kPixPalette) src->transparentIndex = before->transparentIndex = 3;
        ASSERT_EQ(kImageOk, alphaAdd(src.get(), dst.get(), 128));
        EXPECT_TRUE(samePixels(src.get(), before.get()));
        ASSERT_EQ(4, dst->bytesPerPixel);
        EXPECT_NE(kPixCmyk, dst->pixelType);  // CMYK has no alpha byte to take the value
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 6; ++x) ASSERT_EQ(128, pixelAt(dst.get(), x, y)[c.alphaByte]);
        if (c.type == kPixRgb) {
            const uint8_t* a = pixelAt(before.get(), 2, 1);
            const uint8_t* b = pixelAt(dst.get(), 2, 1);
            EXPECT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]);
        }
        // An alpha already present is replaced, and the three colour bytes behind it stay as they
        // were.
        if (c.type == kPixArgb) {
            const uint8_t* a = pixelAt(before.get(), 4, 4);
            EXPECT_EQ(0, std::memcmp(a + 1, pixelAt(dst.get(), 4, 4) + 1, 3));
        }
    }
}

TEST(ColorAdjust, LevelsGammaTables) {
    // The arguments after the table are the input range, the output range, the gamma and a flag: 1
    // builds the table anew, 0 runs the levels over what it already holds.
    uint8_t t[256];
    lutLevelsGamma(t, 0, 255, 0, 255, 1.0, 1);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(i, t[i]);
    // An input range without width becomes a step instead of a division by zero: 100 goes to 0 and
    // 101 to 255.
    lutLevelsGamma(t, 100, 100, 0, 255, 1.0, 1);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(i <= 100 ? 0 : 255, t[i]) << i;
    lutLevelsGamma(t, 0, 255, 200, 100, 1.0, 1);  // reversed output range is ignored
    for (int i = 0; i < 256; ++i) ASSERT_EQ(i, t[i]);
    lutLevelsGamma(t, 0, 255, 50, 150, 1.0, 1);
    // The output range 50 to 150 is filled in proportion: 128 gives 50 + 128 * 100 / 255 = 100.2,
    // stored as 100.
    EXPECT_EQ(50, t[0]);
    EXPECT_EQ(150, t[255]);
    EXPECT_EQ(100, t[128]);
    // Remap: the second pass reads the first one's output.
    lutLevelsGamma(t, 50, 150, 0, 255, 1.0, 0);
    // Input 0 held 50 after the first pass, and the second maps 50 to 0; input 255 held 150, which
    // now becomes 255.
    EXPECT_EQ(0, t[0]);
    EXPECT_EQ(255, t[255]);
    uint8_t rgb[768];
    lutLevelsGammaRgb(rgb, 0, 255, 0, 255, 2.2, 1);
    // 255 * (128 / 255)^(1 / 2.2) is about 186.4, so a gamma above 1 brightens the middle. The
    // first and third of the three tables must be identical.
    EXPECT_EQ(186, rgb[128]);
    EXPECT_EQ(0, std::memcmp(rgb, rgb + 512, 256));
}

}  // namespace
