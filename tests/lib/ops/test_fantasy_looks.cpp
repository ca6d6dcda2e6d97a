/*
 * Checks a set of colour looks, such as Hope, Mars, Sepia and Stamp, against fixed colours, other
 * library operations or tables worked out in Python. Small helpers build flat or ramp pictures and
 * read pixels back as red, green and blue, so one way of writing expectations serves several byte
 * orders. A look is given a destination record to fill, or a null destination, in which case it
 * changes the source itself. The last test sends several looks through one loop to see that
 * transparency passes through them.
 */
#include <cstring>

#include "lib/ops/canvas.h"
#include "lib/ops/coloradjust.h"
#include "lib/ops/looks.h"
#include "lib/ops/opcommon.h"
#include "tests/lib/ops/numpy_ref.h"
#include "tests/lib/ops/ops_test_util.h"

using namespace opstest;

namespace {

// The value goes into every channel, alpha included, which TableEntries later uses to check alpha
// against the grey level.
BitmapRecord uniform(uint16_t type, int32_t w, int32_t h, uint8_t v) {
    BitmapRecord bm = make(type, w, h);
    fill(&bm, [v](int, int, int) { return v; });
    return bm;
}

// R = G = B = x across 256 columns.
BitmapRecord greyGradient(uint16_t type, int32_t h) {
    BitmapRecord bm = make(type, 256, h);
    fill(&bm, [](int x, int, int) { return x; });
    return bm;
}

std::vector<uint8_t> rgbAt(const BitmapRecord& bm, int32_t x, int32_t y) {
    // The offsets come from the pixel type, so the result is red, green, blue for BGR or ARGB
    // storage too.
    const ChannelOffsets o = channelOffsetsFor(bm.pixelType);
    return {at(bm, x, y, o.red), at(bm, x, y, o.green), at(bm, x, y, o.blue)};
}

using RgbBytes = std::vector<uint8_t>;

}  // namespace

TEST(Hope, GreyGradientGivesFourBandsWithStripes) {
    // With equal channels the sum s is three times the column: 20 gives 60, 100 gives 300, 180
    // gives 540 and 240 gives 720. Four rows give the striped band both even and odd lines.
    BitmapRecord bm = greyGradient(kPixBgr, 4);
    ASSERT_EQ(0, effectHope(&bm, nullptr));
    EXPECT_EQ(RgbBytes({0, 51, 76}), rgbAt(bm, 20, 1));      // s about 60
    EXPECT_EQ(RgbBytes({217, 26, 33}), rgbAt(bm, 100, 2));   // s about 300
    EXPECT_EQ(RgbBytes({112, 150, 158}), rgbAt(bm, 180, 0));  // s about 540: even rows
    EXPECT_EQ(RgbBytes({252, 227, 166}), rgbAt(bm, 180, 1));  // odd rows
    // Row 2 is even, yet it has the colour of the odd stripes, which tells the fourth band from
    // the third.
    EXPECT_EQ(RgbBytes({252, 227, 166}), rgbAt(bm, 240, 2));
    bitmapFree(&bm);
}

TEST(Mars, NegativeTintedRed) {
    // Random input has no fixed answer, so the test checks a relation the red tint must keep: red
    // is not below green or blue.
    BitmapRecord src = makeRandom(kPixRgb, 16, 16, 3);
    BitmapRecord out{};
    ASSERT_EQ(0, effectMars(&src, &out));
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            const RgbBytes p = rgbAt(out, x, y);
            ASSERT_GE(p[0], p[1]);
            ASSERT_GE(p[0], p[2]);
        }
    bitmapFree(&out);
    bitmapFree(&src);
}

TEST(NightVision, VignetteOnlyAboveOneHundredth) {
    BitmapRecord src = uniform(kPixRgb, 20, 20, 160);
    BitmapRecord plain{}, edge{}, vignetted{};
    ASSERT_EQ(0, effectNightVision(&src, &plain, 0, 0.0, 1.0));
    ASSERT_EQ(0, effectNightVision(&src, &edge, 0, 0.01, 1.0));
    ASSERT_EQ(0, effectNightVision(&src, &vignetted, 0, 2.0, 1.0));
    // The limit itself does not count: 0.01 must give the same bytes as 0.0.
    EXPECT_EQ(storageBytes(plain), storageBytes(edge));
    EXPECT_GT(at(plain, 10, 10, 1), at(plain, 10, 10, 0));  // green
    EXPECT_LT(at(vignetted, 0, 0, 1), at(plain, 0, 0, 1));
    bitmapFree(&plain);
    bitmapFree(&edge);
    bitmapFree(&vignetted);
    BitmapRecord noisy{};
    ASSERT_EQ(0, effectNightVision(&src, &noisy, 1, 0.0, 1.0));
    EXPECT_NE(storageBytes(src), storageBytes(noisy));
    bitmapFree(&noisy);
    bitmapFree(&src);
}

TEST(PhotoBar, MiddleQuarterRepeatedInFourTints) {
    BitmapRecord src = makeRandom(kPixRgb, 10, 6, 4);
    BitmapRecord out{};
    ASSERT_EQ(0, effectPhotoBar(&src, &out));
    BitmapRecord strip{};
    // A quarter of width 10 is 2 by whole division, and centring it gives (10 - 2) / 2 = 4 as the
    // left edge. Four copies then fill columns 0 to 7, and the two left over stay black.
    const ImageRect middle{4, 0, 2, 6};
    ASSERT_EQ(0, transformCrop(&src, &strip, &middle));
    const int hues[4] = {130, 275, 360, 410};
    for (int k = 0; k < 4; ++k) {
        BitmapRecord tinted{};
        ASSERT_EQ(0, adjustColorize(&strip, &tinted, nullptr, hues[k], 0, 40));
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 2; ++x) ASSERT_EQ(rgbAt(tinted, x, y), rgbAt(out, 2 * k + x, y)) << k;
        bitmapFree(&tinted);
    }
    for (int32_t y = 0; y < 6; ++y) {
        EXPECT_EQ(RgbBytes({0, 0, 0}), rgbAt(out, 8, y));
        EXPECT_EQ(RgbBytes({0, 0, 0}), rgbAt(out, 9, y));
    }
    bitmapFree(&strip);
    bitmapFree(&out);
    // A quarter of 3 is 0 columns, so the call must fail instead of making an empty strip.
    BitmapRecord narrow = makeRandom(kPixRgb, 3, 6, 4);
    EXPECT_EQ(kImageBadParameter, effectPhotoBar(&narrow, nullptr));  // no strip to cut
    bitmapFree(&narrow);
    bitmapFree(&src);
}

TEST(Pop, PosterizeOnlyAboveTwoLevelsAndOddEdgesStayBlack) {
    // Half of 21 is 10 and half of 15 is 7, so two tiles each way cover 20 by 14 pixels and leave
    // column 20 and row 14 unpainted.
    BitmapRecord src = makeRandom(kPixRgba, 21, 15, 5);
    BitmapRecord none{}, two{}, four{};
    ASSERT_EQ(0, effectPop(&src, &none, 0));
    ASSERT_EQ(0, effectPop(&src, &two, 2));
    ASSERT_EQ(0, effectPop(&src, &four, 4));
    EXPECT_EQ(storageBytes(none), storageBytes(two));
    EXPECT_NE(storageBytes(none), storageBytes(four));
    for (int32_t y = 0; y < 15; ++y) EXPECT_EQ(RgbBytes({0, 0, 0}), rgbAt(none, 20, y));
    for (int32_t x = 0; x < 21; ++x) EXPECT_EQ(RgbBytes({0, 0, 0}), rgbAt(none, x, 14));
    // The two points are ten columns apart, one tile width, so they show the same spot of the
    // picture in neighbouring tiles.
    EXPECT_NE(rgbAt(none, 2, 2), rgbAt(none, 12, 2));  // different tints side by side
    bitmapFree(&none);
    bitmapFree(&two);
    bitmapFree(&four);
    bitmapFree(&src);
    BitmapRecord thin = makeRandom(kPixRgb, 1, 8, 5);
    // Half of width 1 is 0, so the look fails. The copy taken first shows that a failed call in
    // place leaves the pixels as they were.
    const std::vector<uint8_t> before = storageBytes(thin);
    EXPECT_NE(0, effectPop(&thin, nullptr, 0));
    EXPECT_EQ(before, storageBytes(thin));
    bitmapFree(&thin);
}

TEST(Sepia, StrengthsRectangleAndByteOrder) {
    BitmapRecord bw = make(kPixRgb, 2, 1);
    fill(&bw, [](int x, int, int) { return x ? 255 : 0; });
    BitmapRecord out{};
    ASSERT_EQ(0, effectSepia(&bw, &out, nullptr, 100));
    EXPECT_EQ(RgbBytes({64, 32, 0}), rgbAt(out, 0, 0));
    EXPECT_EQ(RgbBytes({255, 255, 255}), rgbAt(out, 1, 0));
    bitmapFree(&out);
    bitmapFree(&bw);

    // ARGB: byte 0 is alpha and stays; only the rectangle changes.
    BitmapRecord src = makeRandom(kPixArgb, 6, 5, 6);
    const ImageRect rect{1, 1, 3, 2};
    // Strength 0 adds no tint, so pixels inside the rectangle become plain luminance, equal in all
    // three channels. The rectangle starts at 1,1 and is 3 by 2, which covers columns 1 to 3 and
    // rows 1 and 2.
    ASSERT_EQ(0, effectSepia(&src, &out, &rect, 0));
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            const bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
            EXPECT_EQ(at(src, x, y, 0), at(out, x, y, 0));
            const int lum = luminance(at(src, x, y, 1), at(src, x, y, 2), at(src, x, y, 3));
            const RgbBytes want = inside ? RgbBytes(3, uint8_t(lum)) : rgbAt(src, x, y);
            EXPECT_EQ(want, rgbAt(out, x, y)) << x << "," << y;
        }
    bitmapFree(&out);
    for (uint16_t type : {kPixGrey, kPixPalette, kPixBilevel}) {
        BitmapRecord other = make(type, 4, 4);
        EXPECT_EQ(kImageBadParameter, effectSepia(&other, nullptr, nullptr, 50)) << type;
        bitmapFree(&other);
    }
    // Strength runs from 0 to 100; both ends are accepted above, and one step past either is
    // refused.
    EXPECT_EQ(kImageBadParameter, effectSepia(&src, nullptr, nullptr, 101));
    EXPECT_EQ(kImageBadParameter, effectSepia(&src, nullptr, nullptr, -1));
    const ImageRect outside{50, 50, 3, 3};
    EXPECT_EQ(kImageBadParameter, effectSepia(&src, nullptr, &outside, 50));
    bitmapFree(&src);
}

// Silver is tested at 63, 64 and 127 because its curve turns at multiples of 64: red is 83 + 171 *
// 63 / 64 = 251 at 63, starts again from 254 at 64 and falls to 254 - 180 * 63 / 64 = 77 at 127.
// Thermal2 is red at both ends since its hue goes through a full turn.
TEST(GradientLooks, TableEntries) {
    struct Case {
        ImageResult (*look)(BitmapRecord*, BitmapRecord*);
        uint8_t grey;
        RgbBytes want;
    } cases[] = {
        {effectTritone, 0, {255, 255, 0}},   {effectTritone, 128, {0, 255, 255}},
        {effectThermal2, 0, {255, 0, 0}},    {effectThermal2, 255, {255, 0, 0}},
        {effectSilver, 63, {251, 251, 251}}, {effectSilver, 64, {254, 254, 254}},
        {effectSilver, 127, {77, 84, 87}},
    };
    for (const Case& c : cases) {
        BitmapRecord bm = uniform(kPixBgra, 3, 2, c.grey);
        ASSERT_EQ(0, c.look(&bm, nullptr));
        EXPECT_EQ(c.want, rgbAt(bm, 2, 1)) << int(c.grey);
        EXPECT_EQ(c.grey, at(bm, 2, 1, 3));  // alpha
        bitmapFree(&bm);
    }
}

// Every entry of the three gradient maps, from their tables worked out in
// Python (the hue sweep through colorsys's HLS), over a grey ramp.
TEST(GradientLooks, WholeTablesMatchPython) {
    SKIP_WITHOUT_SCIPY();
    BitmapRecord ramp = greyGradient(kPixRgb, 1);
    // The names a, h, w, np, sys and save are used without being defined, so numpyReference has to
    // supply them. Silver splits k into a quarter q and a step r: k = 70 gives q = 1, r = 6 and
    // red 254 - 180 * 6 // 64 = 238. Thermal2 turns k into a hue falling from 360 to 0.
    const char* body = R"PY(
import colorsys
look = open(sys.argv[1] + '.extra').read()
def table(k):
    if look == 'silver':
        lo = [(83, 171), (91, 163), (94, 160)]; hi = [(74, 180), (81, 173), (84, 170)]
        q, r = divmod(k, 64)
        if q == 0: return [b + s * r // 64 for b, s in lo]
        if q == 1: return [254 - s * r // 64 for b, s in hi]
        if q == 2: return [b + s * r // 64 for b, s in hi]
        return [254 - s * r // 64 for b, s in lo]
    if look == 'tritone':
        if k == 0: return [255, 255, 0]
        if k < 128: return [255 - 255 * k // 127, 256 - 255 * (128 - k) // 127, 0]
        if k == 128: return [0, 255, 255]
        return [0, 255 - 255 * (k - 128) // 127, 256 - 255 * (256 - k) // 127]
    hue = 360 - 360 * k // 255
    return [int(v * 255) for v in colorsys.hls_to_rgb((hue % 360) / 360.0, 0.5, 1.0)]
save(np.array([table(int(v)) for v in a[0, :, 0]]).reshape(h, w, 3))
)PY";
    const struct {
        const char* name;
        ImageResult (*look)(BitmapRecord*, BitmapRecord*);
    } looks[] = {{"silver", effectSilver}, {"tritone", effectTritone}, {"thermal2", effectThermal2}};
    for (const auto& l : looks) {
        // The look's name travels as extra bytes, which the script reads back from the .extra file
        // to pick its table.
        const std::vector<uint8_t> want = numpyReference(ramp, body, std::vector<uint8_t>(l.name, l.name + strlen(l.name)));
        BitmapRecord out{};
        ASSERT_EQ(0, l.look(&ramp, &out)) << l.name;
        // The hue sweep's channels land on whole numbers (4/60 of 255 is 17),
        // where the last bit of either side's floating point decides.
        const int tolerance = l.look == effectThermal2 ? 1 : 0;
        const std::vector<uint8_t> got = allBytes(out);
        ASSERT_EQ(want.size(), got.size());
        for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(want[i], got[i], tolerance) << l.name << " byte " << i;
        bitmapFree(&out);
    }
    bitmapFree(&ramp);
}

TEST(Stamp, ThresholdAtTheMiddle) {
    for (uint8_t v : {uint8_t(127), uint8_t(128)}) {
        // 127 must go black and 128 white, so the cut lies between them and 128 belongs to the
        // light side.
        BitmapRecord grey = uniform(kPixGrey, 6, 6, v);
        grey.colorsUsed = 256;
        ASSERT_EQ(0, effectStamp(&grey, nullptr, 10));
        EXPECT_EQ(v == 128 ? 255 : 0, at(grey, 3, 3));
        bitmapFree(&grey);
    }
    BitmapRecord rgb = greyGradient(kPixRgba, 3);
    ASSERT_EQ(0, effectStamp(&rgb, nullptr, 1));
    EXPECT_EQ(RgbBytes({0, 0, 0}), rgbAt(rgb, 60, 1));
    EXPECT_EQ(RgbBytes({255, 255, 255}), rgbAt(rgb, 200, 1));
    bitmapFree(&rgb);
    // Palette indexes are not thresholded: the picture's colours are.
    BitmapRecord pal = make(kPixPalette, 4, 4);
    pal.colorsUsed = 2;
    // The palette holds three planes of 256 bytes, so c * 256 is entry 0 in each. The test relies
    // on make leaving the pixels at index 0: cutting the index would give black, cutting the
    // colour 250 gives white.
    for (int c = 0; c < 3; ++c) pal.palette[c * 256] = 250;
    ASSERT_EQ(0, effectStamp(&pal, nullptr, 2));
    // The palette picture is replaced in place by an RGB one, so callers cannot count on the type
    // staying the same.
    EXPECT_EQ(kPixRgb, pal.pixelType);
    EXPECT_EQ(RgbBytes({255, 255, 255}), rgbAt(pal, 1, 1));
    bitmapFree(&pal);
    BitmapRecord bilevel = make(kPixBilevel, 8, 8);
    EXPECT_EQ(kImageBadParameter, effectStamp(&bilevel, nullptr, 2));
    bitmapFree(&bilevel);
}

TEST(GlowLooks, BloomDeepensLightAndDarkAndThermalRuns) {
    // The contrasty copy is lighter over light areas and darker over dark
    // ones; soft light moves the picture the same way.
    for (uint8_t v : {uint8_t(60), uint8_t(200)}) {
        BitmapRecord bm = uniform(kPixRgb, 12, 9, v);
        BitmapRecord out{};
        ASSERT_EQ(0, effectBloom(&bm, &out, 3, 100));
        EXPECT_EQ(v, at(bm, 5, 5, 0));  // the source stays with a destination
        const uint8_t got = at(out, 5, 5, 0);
        EXPECT_TRUE(v > 128 ? got > v : got < v) << int(v) << " -> " << int(got);
        const std::vector<uint8_t> bytes = storageBytes(out);
        for (uint8_t b : bytes) ASSERT_EQ(got, b);
        bitmapFree(&out);
        bitmapFree(&bm);
    }
    BitmapRecord src = makeRandom(kPixRgb, 24, 18, 7);
    BitmapRecord none{};
    // Strength 0 must return the picture byte for byte; 150 is out of range and is refused.
    ASSERT_EQ(0, effectBloom(&src, &none, 4, 0));
    EXPECT_EQ(storageBytes(src), storageBytes(none));
    bitmapFree(&none);
    EXPECT_EQ(kImageBadParameter, effectBloom(&src, nullptr, 4, 150));
    for (uint16_t type : {kPixRgb, kPixGrey, kPixPalette}) {
        BitmapRecord bm = makeRandom(type, 24, 18, 8);
        if (bm.palette) bm.colorsUsed = 256;
        BitmapRecord thermal{};
        EXPECT_EQ(0, effectThermal1(&bm, &thermal, 24 / 50)) << type;
        EXPECT_TRUE(thermal.pixels);
        bitmapFree(&thermal);
        bitmapFree(&bm);
    }
    bitmapFree(&src);
}

// The looks recolour a picture; its transparency comes out as it went in,
// also where a collage leaves columns black (a width that is no multiple of
// four, an odd one) and where Hope's blur would soften it.
TEST(FantasyLooks, AlphaComesOutAsItWentIn) {
    // Lambdas without captures turn into plain function pointers, which gives looks with different
    // arguments one signature. Pop gets 4 levels so that its posterizing runs too.
    const struct {
        const char* name;
        ImageResult (*look)(BitmapRecord*, BitmapRecord*);
    } looks[] = {
        {"PhotoBar", [](BitmapRecord* s, BitmapRecord* d) { return effectPhotoBar(s, d); }},
        {"Pop", [](BitmapRecord* s, BitmapRecord* d) { return effectPop(s, d, 4); }},
        {"Hope", [](BitmapRecord* s, BitmapRecord* d) { return effectHope(s, d); }},
        {"Mars", [](BitmapRecord* s, BitmapRecord* d) { return effectMars(s, d); }},
        {"Night vision", [](BitmapRecord* s, BitmapRecord* d) { return effectNightVision(s, d, 0, 0.0, 1.0); }},
    };
    for (uint16_t type : {kPixRgba, kPixArgb})
        for (const auto& l : looks) {
            // Width 15 leaves PhotoBar 15 - 4 * 3 = 3 black columns, and for Pop both 15 and 9 are
            // odd, leaving a black column and a black row.
            BitmapRecord src = makeRandom(type, 15, 9, 4);
            // The alpha byte differs between the two types, so it is looked up. In the right third
            // alpha flips between 0 and 255 from row to row, so a blur that touched it would show
            // at once.
            const int a = pixelTypeAlphaByte(type);
            // Opaque on the left, half transparent in the middle, a hole on the right.
            for (int32_t y = 0; y < 9; ++y)
                for (int32_t x = 0; x < 15; ++x) set(src, x, y, a, uint8_t(x < 5 ? 255 : x < 10 ? 128 : (y % 2) * 255));
            BitmapRecord out{};
            ASSERT_EQ(0, l.look(&src, &out)) << l.name;
            ASSERT_EQ(type, out.pixelType) << l.name;
            int differ = 0;
            for (int32_t y = 0; y < 9; ++y)
                for (int32_t x = 0; x < 15; ++x) differ += at(src, x, y, a) != at(out, x, y, a);
            EXPECT_EQ(0, differ) << l.name << " on " << type;
            bitmapFree(&out);
            bitmapFree(&src);
        }
}
