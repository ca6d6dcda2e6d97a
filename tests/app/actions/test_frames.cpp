/*
 * Checks what the border, inner frame, blurred frame and 3D border actions do to a picture's size,
 * pixel layout and pixels. Border cases go through applyBorder, which lays their keys over a full
 * set of defaults; the other actions are called directly with parameters of their own. An action
 * changes the canvas's bitmap in place, so a test reads the new size and pixels back from the
 * canvas it passed in. Pixels are compared as 0xRRGGBBAA, so the picture colour (10, 20, 30) reads
 * 0x0A141EFF. The tests share no canvas, only the GUI application the fixture asks for.
 */
#include <memory>

#include "app/actions/frameactions.h"
#include "lib/ops/convert.h"
#include "tests/app/actions/paint_support.h"

using namespace paintsupport;

namespace {
const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kGrey(128, 128, 128);

// Border keys with every frame off and no shadow; cases switch on what they need.
ActionParams borderParams(Keys keys) {
    // Each frame has a colour of its own, so a pixel read later tells which frame painted it.
    ActionParams p = paramsOf({{"frame1_width", -1}, {"frame2_width", -1}, {"frame3_width", -1},
                               {"frame1_color", kRed}, {"frame2_color", kGreen}, {"frame3_color", kBlue},
                               {"frame1_radius", 0}, {"frame2_radius", 0}, {"frame3_radius", 0},
                               {"back_color", kGrey}, {"enlarge", true}, {"antialias", false}});
    // The case's keys go in last and so win over the defaults; a key without a default, such as
    // shadow_radius, is simply added.
    for (const auto& k : keys) p.valueRef(k.first) = k.second;
    return p;
}

// Returns only whether the action succeeded. On success c.bm holds the framed picture, possibly in
// another size and pixel type.
bool applyBorder(Canvas& c, Keys keys) {
    return ProcessConvertBorder().apply(QString(), &c.bm, borderParams(keys), nullptr).ok;
}

// The fatal assertion in SetUp keeps a test body from running when no GUI application can be had.
class FrameAction : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ensureGuiApplication()) << "a non-GUI application already runs in this process";
    }
};
}  // namespace

TEST_F(FrameAction, BorderGrowsByItsFramesAndPlacesThePicture) {
    Canvas c(kPixRgb, 100, 50, 10, 20, 30);
    // Frames count on both sides: 100 + 2 * (10 + 5) = 130 wide and 50 + 2 * 15 = 80 high. Frame 1
    // is the outer one, at 0 to 9, frame 2 lies at 10 to 14, and the picture fills columns 15 to
    // 114.
    ASSERT_TRUE(applyBorder(c, {{"frame1_width", 10}, {"frame2_width", 5}}));
    ASSERT_EQ(130, c.bm.width);
    ASSERT_EQ(80, c.bm.height);
    EXPECT_EQ(0xFF0000FFu, c.at(0, 0));
    EXPECT_EQ(0xFF0000FFu, c.at(9, 40));
    EXPECT_EQ(0x00FF00FFu, c.at(10, 10));
    EXPECT_EQ(0x00FF00FFu, c.at(14, 60));
    EXPECT_EQ(0x0A141EFFu, c.at(15, 15));
    EXPECT_EQ(0x0A141EFFu, c.at(114, 64));
    EXPECT_EQ(0x00FF00FFu, c.at(115, 64));

    Canvas second(kPixRgb, 100, 50, 10, 20, 30);
    // With frame 1 off, frame 2 moves to the outer edge: the picture starts at (10, 10) and ends
    // at (109, 59).
    ASSERT_TRUE(applyBorder(second, {{"frame2_width", 10}}));
    ASSERT_EQ(120, second.bm.width);
    ASSERT_EQ(70, second.bm.height);
    EXPECT_EQ(0x00FF00FFu, second.at(0, 0));
    EXPECT_EQ(0x0A141EFFu, second.at(10, 10));
    EXPECT_EQ(0x0A141EFFu, second.at(109, 59));
    EXPECT_EQ(0x00FF00FFu, second.at(110, 59));
}

TEST_F(FrameAction, AFrameOfWidthZeroDrawsNothing) {
    // A logo that is transparent everywhere shows what lies under it.
    const auto framed = [](int width3) {
        // The alpha of 0 is what makes the test sharp: over an opaque picture a blue fill beneath
        // it would go unseen.
        auto c = std::make_unique<Canvas>(kPixBgra, 20, 10, 90, 80, 70, 0);
        EXPECT_TRUE(applyBorder(*c, {{"frame1_width", 2}, {"frame3_width", width3}}));
        return c;
    };
    const auto off = framed(-1), zero = framed(0);
    // Only frame 1 adds to the size: 20 + 2 * 2 = 24 by 10 + 2 * 2 = 14.
    ASSERT_EQ(24, zero->bm.width);
    ASSERT_EQ(14, zero->bm.height);
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 24; ++x) {
            // Or-ing in 0xFF ignores the alpha, so blue is caught at any opacity. The next check
            // is stricter and wants width 0 to equal width -1 pixel for pixel.
            EXPECT_NE(0x0000FFFFu, zero->at(x, y) | 0xFFu) << x << "," << y << ": frame 3 painted";
            EXPECT_EQ(off->at(x, y), zero->at(x, y)) << x << "," << y;
        }
}

// The margin is twice the radius but at least 16, and it is added on both sides. A depth of 6 adds
// 12 to each axis the direction moves along, so direction 1 gives 50 + 32 + 12 = 94 rows but still
// 132 columns. The last case shows the clamp: a margin of 254 means a radius of 127, not 500.
TEST_F(FrameAction, BorderShadowMarginAndDirection) {
    struct Case {
        int radius, depth, direction;
        int expectW, expectH;
    } cases[] = {
        {5, 0, 4, 100 + 32, 50 + 32},           // margin 16, the larger of 10 and 16
        {12, 0, 4, 100 + 48, 50 + 48},          // margin and blur radius 24
        {5, 6, 8, 100 + 32 + 12, 50 + 32 + 12}, // down-right by 6 on both axes
        {5, 6, 1, 100 + 32, 50 + 32 + 12},      // down only
        {5, 6, 42, 100 + 32, 50 + 32},          // unknown direction: no offset
        {500, 0, 4, 100 + 2 * 254, 50 + 2 * 254},  // radius clamped to what the blur can do
    };
    for (const Case& k : cases) {
        // Radius and direction together give each case a different number, for example 508 for
        // radius 5 and direction 8.
        SCOPED_TRACE(k.radius * 100 + k.direction);
        Canvas c(kPixRgb, 100, 50, 10, 20, 30);
        // A frame of width 0 adds nothing to the size, so all the growth measured here comes from
        // the shadow.
        ASSERT_TRUE(applyBorder(c, {{"frame1_width", 0},
                                    {"shadow_radius", k.radius},
                                    {"shadow_depth", k.depth},
                                    {"shadow_direction", k.direction},
                                    {"shadow_color", QColor(Qt::black)}}));
        EXPECT_EQ(k.expectW, c.bm.width);
        EXPECT_EQ(k.expectH, c.bm.height);
    }
}

TEST_F(FrameAction, BorderWithoutEnlargeKeepsTheSizeAndLayouts) {
    Canvas c(kPixRgb, 60, 40, 10, 20, 30);
    // With enlarge off the canvas stays 60 x 40 and the frame takes the outer 5 pixels of it; the
    // picture's colour begins at (5, 5).
    ASSERT_TRUE(applyBorder(c, {{"frame1_width", 5}, {"enlarge", false}}));
    EXPECT_EQ(60, c.bm.width);
    EXPECT_EQ(40, c.bm.height);
    EXPECT_EQ(0xFF0000FFu, c.at(0, 0));
    EXPECT_EQ(0xFF0000FFu, c.at(4, 20));
    EXPECT_EQ(0x0A141EFFu, c.at(5, 5));
    EXPECT_EQ(0x0A141EFFu, c.at(30, 20));

    Canvas grey(kPixRgb, 20, 20, 90, 90, 90);
    // A 256-level grey picture could not hold a red frame, so the border has to hand back RGB;
    // grey 90 becomes 0x5A in all three channels.
    ASSERT_EQ(kImageOk, convertBitmapType(&grey.bm, nullptr, kTargetGrey256, kDitherNone));
    ASSERT_TRUE(applyBorder(grey, {{"frame1_width", 2}}));
    EXPECT_EQ(kPixRgb, grey.bm.pixelType);
    EXPECT_EQ(0x5A5A5AFFu, grey.at(10, 10));

    Canvas rgba(kPixBgra, 20, 20, 90, 80, 70, 33);
    ASSERT_TRUE(applyBorder(rgba, {{"frame1_width", 2}}));
    EXPECT_EQ(kPixRgba, rgba.bm.pixelType);
    // Drawn over the opaque red fill of frame 1 with its own alpha of 33.
    const uint32_t v = rgba.at(10, 10);
    // Red is 90 * 33/255 + 255 * 222/255, about 234. Green and blue have only the picture's share
    // over red, 80 * 33/255 = 10 and 70 * 33/255 = 9. The tolerance of 2 leaves room for rounding
    // in the blend.
    EXPECT_NEAR(234, int(v >> 24), 2);
    EXPECT_NEAR(10, int(v >> 16 & 0xFF), 2);
    EXPECT_NEAR(9, int(v >> 8 & 0xFF), 2);
    EXPECT_EQ(255u, v & 0xFF);

    // Black and white takes the frame in colour.
    Canvas bilevel(kPixRgb, 8, 8, 0, 0, 0);
    ASSERT_EQ(kImageOk, convertBitmapType(&bilevel.bm, nullptr, kTargetBilevel, kDitherNone));
    EXPECT_TRUE(applyBorder(bilevel, {{"frame1_width", 2}}));
    EXPECT_EQ(12, bilevel.bm.width);
    EXPECT_EQ(kPixRgb, bilevel.bm.pixelType);
    EXPECT_EQ(0xFF0000FFu, bilevel.at(0, 0));
    EXPECT_EQ(0x000000FFu, bilevel.at(5, 5));

    Canvas huge(kPixRgb, 8, 8, 0, 0, 0);
    // Twice this width no longer fits in 32 bits, so the action must refuse it and leave the 8 x 8
    // picture alone.
    EXPECT_FALSE(applyBorder(huge, {{"frame1_width", 2000000000}}));
    EXPECT_EQ(8, huge.bm.width);
}

TEST_F(FrameAction, InnerFrameBandAndLine) {
    Canvas c(kPixRgb, 40, 30, 255, 255, 255);
    ASSERT_TRUE(ProcessConvertInnerFrame().apply(
        QString(), &c.bm, paramsOf({{"offset", 0}, {"fill_color", kGreen}, {"width", 4}, {"color", kRed}}), nullptr));
    // Walks inwards from all four edges at once: columns 0 to 3 and 36 to 39, rows 0 to 3 and 26
    // to 29 belong to the line.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(0xFF0000FFu, c.at(i, 15)) << i;
        EXPECT_EQ(0xFF0000FFu, c.at(39 - i, 15)) << i;
        EXPECT_EQ(0xFF0000FFu, c.at(20, i)) << i;
        EXPECT_EQ(0xFF0000FFu, c.at(20, 29 - i)) << i;
    }
    EXPECT_EQ(0xFFFFFFFFu, c.at(4, 15));
    EXPECT_EQ(0xFFFFFFFFu, c.at(35, 15));

    // The offset fills a band of 5 pixels along each edge and a width of 0 draws no line, which
    // leaves the white area from (5, 5) to (34, 24).
    Canvas band(kPixRgb, 40, 30, 255, 255, 255);
    ASSERT_TRUE(ProcessConvertInnerFrame().apply(
        QString(), &band.bm, paramsOf({{"offset", 5}, {"fill_color", kGreen}, {"width", 0}, {"color", kRed}}),
        nullptr));
    EXPECT_EQ(0x00FF00FFu, band.at(0, 0));
    EXPECT_EQ(0x00FF00FFu, band.at(4, 15));
    EXPECT_EQ(0x00FF00FFu, band.at(35, 15));
    EXPECT_EQ(0xFFFFFFFFu, band.at(5, 15));
    EXPECT_EQ(0xFFFFFFFFu, band.at(34, 24));

    // A band wider than half the picture covers all of it.
    Canvas wide(kPixRgb, 40, 30, 255, 255, 255);
    ASSERT_TRUE(ProcessConvertInnerFrame().apply(
        QString(), &wide.bm, paramsOf({{"offset", 1000}, {"fill_color", kGreen}, {"width", 0}}), nullptr));
    EXPECT_TRUE(changedBox(wide, 0x00FF00FFu).empty());
}

TEST_F(FrameAction, BlurredFrameSquareAroundTheFittedPicture) {
    Canvas c(kPixRgb, 300, 200, 0, 0, 0);
    // Writes the red channel only: 250 (0xFA) in the left half and 0 in the right, a hard step at
    // column 150 that a blur must soften.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) bitmapRow(&c.bm, y)[3 * x] = uint8_t(x < 150 ? 250 : 0);
    ASSERT_TRUE(ProcessConvertBlurredFrame().apply(
        QString(), &c.bm, paramsOf({{"square", true}, {"marginX", 0}, {"marginY", 0}, {"blur", 20}}), nullptr));
    // The square takes the longer side, 300. With no margins the picture fits at its own size,
    // centred with (300 - 200) / 2 = 50 rows above and below.
    ASSERT_EQ(300, c.bm.width);
    ASSERT_EQ(300, c.bm.height);
    // The picture, unscaled, from row 50 to 249; blurred background above.
    EXPECT_EQ(0xFA0000FFu, c.at(10, 50));
    EXPECT_EQ(0x000000FFu, c.at(290, 249));
    // Column 148 is two pixels from the step, close enough for the blur to mix in black; further
    // left the background could still be plain 0xFA.
    EXPECT_NE(0xFA0000FFu, c.at(148, 20));

    // Without square both sides must be given, so a width of 0 is refused and the picture keeps
    // its size.
    Canvas refused(kPixRgb, 30, 20, 0, 0, 0);
    EXPECT_FALSE(ProcessConvertBlurredFrame().apply(
        QString(), &refused.bm, paramsOf({{"square", false}, {"width", 0}, {"height", 100}}), nullptr));
    EXPECT_EQ(30, refused.bm.width);
}

TEST_F(FrameAction, Border3DRaisesTheEdges) {
    Canvas c(kPixRgb, 40, 30, 100, 100, 100);
    ASSERT_TRUE(ProcessConvert3DBorder().apply(QString(), &c.bm, paramsOf({{"color", kGrey}, {"size", 5}}), nullptr));
    // Column 1 lies inside the 5-pixel edge and must change; the centre must keep its grey of 100
    // (0x64).
    EXPECT_NE(0x646464FFu, c.at(1, 15));
    EXPECT_EQ(0x646464FFu, c.at(20, 15));
}
