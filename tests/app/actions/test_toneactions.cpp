#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "app/actions/curvetables.h"
#include "app/actions/toneactions.h"
#include "lib/ops/coloradjust.h"
#include "lib/ops/tones.h"
#include "tests/app/actions/action_images.h"

using namespace acttest;

namespace {
CurvePoints pts(std::initializer_list<std::pair<double, double>> list) {
    CurvePoints c;
    for (const auto& p : list) c.append(QPointF(p.first, p.second));
    return c;
}

bool isIdentity(const uint8_t* table) {
    for (int i = 0; i < 256; ++i)
        if (table[i] != i) return false;
    return true;
}

// The tables of scipy's PchipInterpolator through each curve's points (the
// same monotone cubic), held flat beyond the first and last points, clamped
// to 0..1 and rounded; empty when scipy is missing. One run for all curves.
std::vector<std::vector<int>> pchipTables(const std::vector<CurvePoints>& curves) {
    std::vector<std::string> args = {"/usr/bin/python3", "-c",
                                     "import sys, numpy as np\n"
                                     "from scipy.interpolate import PchipInterpolator\n"
                                     "for curve in sys.argv[1:]:\n"
                                     "    v = [float(a) for a in curve.split()]\n"
                                     "    x, y = np.array(v[0::2]), np.array(v[1::2])\n"
                                     "    t = np.clip(np.arange(256) / 255.0, x[0], x[-1])\n"
                                     "    out = np.clip(PchipInterpolator(x, y)(t), 0, 1)\n"
                                     "    print(' '.join(str(int(np.floor(o * 255 + 0.5))) for o in out))\n"};
    for (const CurvePoints& c : curves) {
        std::string text;
        for (const QPointF& p : c) text += std::to_string(p.x()) + " " + std::to_string(p.y()) + " ";
        args.push_back(text);
    }
    QTemporaryDir dir;
    const std::string out = dir.filePath(QStringLiteral("tables.txt")).toStdString();
    if (!oracle::toolExists("python3") || !oracle::run(args, out)) return {};
    std::vector<std::vector<int>> tables(curves.size());
    std::ifstream in(out);
    for (std::vector<int>& t : tables) {
        t.resize(256);
        for (int& v : t)
            if (!(in >> v)) return {};
    }
    return tables;
}

TEST(CurveTables, MonotoneCubicThroughThePointsAsScipyDrawsIt) {
    const std::vector<CurvePoints> curves = {
        pts({{0, 0}, {0.5, 0}, {1, 1}}),                       // flat where two points share an output
        pts({{0, 0}, {0.25, 0.5}, {1, 1}}),                    // a lift
        pts({{0, 0.1}, {0.2, 0.5}, {0.6, 0.4}, {1, 0.9}}),     // rises, falls and rises again
        pts({{0, 1}, {0.3, 0.9}, {0.31, 0.1}, {1, 0}}),        // a steep fall between gentle ones
        pts({{0, 0}, {0.1, 0.6}, {0.2, 0.65}, {0.8, 0.7}, {1, 1}}),
    };
    const std::vector<std::vector<int>> reference = pchipTables(curves);
    for (size_t n = 0; n < curves.size(); ++n) {
        const CurvePoints& c = curves[n];
        SCOPED_TRACE(n);
        uint8_t t[768];
        curvesBuildTables(t, {c});
        const CurveFunction f = buildCurveFunction(c);
        // Through every point, and never beyond the outputs of the two points around an input.
        for (int i = 0; i < c.size(); ++i) EXPECT_NEAR(curveValue(f, c[i].x()), c[i].y(), 1e-9);
        for (int i = 0; i < 256; ++i) {
            const double x = i / 255.0;
            for (int k = 0; k + 1 < c.size(); ++k)
                if (x >= c[k].x() && x <= c[k + 1].x()) {
                    ASSERT_GE(t[i], int(std::floor(std::min(c[k].y(), c[k + 1].y()) * 255))) << i;
                    ASSERT_LE(t[i], int(std::ceil(std::max(c[k].y(), c[k + 1].y()) * 255))) << i;
                }
        }
        if (n == 0) {
            for (int i = 0; i <= 128; ++i) ASSERT_EQ(t[i], 0) << i;
        }
        if (reference.empty()) continue;
        for (int i = 0; i < 256; ++i) ASSERT_NEAR(t[i], reference[n][size_t(i)], 1) << i;
    }
    if (reference.empty()) GTEST_SKIP() << "scipy is missing: the tables were checked against their points only";
}

TEST(CurveTables, OddCurves) {
    uint8_t t[768];
    curvesBuildTables(t, {pts({{0, 0}, {1, 1}})});
    EXPECT_TRUE(isIdentity(t) && isIdentity(t + 256) && isIdentity(t + 512));

    std::memset(t, 7, sizeof t);
    curvesBuildTables(t, {pts({{0, 0}, {1, 1}}), pts({{0, 0}, {1, 1}})});  // two curves: untouched
    for (uint8_t v : t) ASSERT_EQ(v, 7);

    // A curve of one point or none has nothing to bend: the identity.
    for (const CurvePoints& c : {pts({{0.5, 0.5}}), pts({{0, 0}}), CurvePoints()}) {
        std::memset(t, 7, sizeof t);
        curvesBuildTables(t, {c});
        EXPECT_TRUE(isIdentity(t));
    }

    // Ends inside the square hold their outputs beyond them; points out of
    // order are sorted, a repeated input keeps its first output, and points
    // outside 0..1 stay within a byte.
    curvesBuildTables(t, {pts({{0.75, 0.25}, {0.25, 0.75}})});
    EXPECT_EQ(t[0], 191);
    EXPECT_EQ(t[255], 64);
    EXPECT_EQ(t[128], 127);
    curvesBuildTables(t, {pts({{1, 1}, {0, 0}, {0.5, 0.2}, {0.5, 0.9}})});
    EXPECT_EQ(t[128], 51);
    curvesBuildTables(t, {pts({{0, 0}, {0.5, 2}, {1, 1}}), pts({{-1, -1}, {2, 2}}), pts({{0, 0}, {1, 1}})});
    EXPECT_EQ(t[128], 255);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[256], 0);
    EXPECT_EQ(t[256 + 255], 255);
}

TEST(ToneActions, AdjustCubicResponseAndVersion) {
    struct Case {
        int in, out;
    };
    for (const Case& c : {Case{64, 16}, {127, 127}, {-127, -127}, {0, 0}, {-64, -16}})
        EXPECT_EQ(adjustCubicResponse(c.in), c.out) << c.in;

    const ProcessConvertAdjust adjust;
    for (bool newPanel : {true, false}) {
        Image a(kPixRgb, 16, 16), b(kPixRgb, 16, 16);
        fillPattern(a);
        fillPattern(b);
        ActionParams p = paramsOf({{"brightness", "64"}, {"contrast", "-30"}, {"gamma", "1.4"}});
        if (newPanel) p.valueRef("version") = 1;
        EXPECT_TRUE(applyAction(adjust, a, p));
        ASSERT_EQ(kImageOk, adjustBrightnessContrastGamma(&b.bm, nullptr, nullptr, newPanel ? 16 : 64,
                                                          newPanel ? adjustCubicResponse(-30) : -30, 1.4));
        EXPECT_EQ(a.bytes(), b.bytes()) << newPanel;
    }
    // Neutral settings leave even a bilevel picture as it is; others need
    // levels the bits do not have (the batch converts it and runs again).
    Image bilevel(kPixBilevel, 8, 8);
    const size_t storage = size_t(bilevel.bm.bytesPerLine) * 8;
    std::memset(bilevel.bm.pixels, 0x5A, storage);
    EXPECT_TRUE(applyAction(adjust, bilevel, paramsOf({{"brightness", 0}, {"contrast", 0}, {"gamma", 1.0}})));
    EXPECT_EQ(kPixBilevel, bilevel.bm.pixelType);
    EXPECT_EQ(std::vector<uint8_t>(storage, 0x5A),
              std::vector<uint8_t>(bilevel.bm.pixels, bilevel.bm.pixels + storage));
    EXPECT_FALSE(applyAction(adjust, bilevel, paramsOf({{"brightness", 40}, {"contrast", 0}, {"gamma", 1.0}})));
}

TEST(ToneActions, AdjustGammaMatchesImageMagick) {
    if (!haveMagick()) GTEST_SKIP() << "ImageMagick (/usr/bin/convert) is not installed";
    Image im(kPixRgb, 32, 24);
    fillPattern(im);
    const oracle::Image before = rgbImage(im.bm);
    ASSERT_TRUE(applyAction(ProcessConvertAdjust(),
                            im, paramsOf({{"brightness", 0}, {"contrast", 0}, {"gamma", 2.2}, {"version", 1}})));
    oracle::Image expect;
    ASSERT_TRUE(magick(before, {"-gamma", "2.2"}, &expect));
    EXPECT_LE(maxDifference(rgbImage(im.bm), expect), 1);
}

TEST(ToneActions, LevelsTables) {
    uint8_t t[4][256];
    levelsBuildTables(paramsOf({{"in_low", "10,"}, {"in_high", "255,255,255,255,"}, {"out_low", "0,0,0,0,"},
                                {"out_high", "255,255,255,255,"}, {"gamma", "1,1,1,1,"}}),
                      t);
    for (int i = 0; i <= 10; ++i) EXPECT_EQ(t[0][i], 0) << i;
    EXPECT_EQ(t[0][255], 255);
    EXPECT_EQ(t[0][138], 133);  // 128 / 245 * 255 = 133.2
    for (int c = 1; c < 4; ++c) EXPECT_TRUE(isIdentity(t[c])) << c;

    // Per channel: red inverted, green with gamma 2, blue with a gamma of
    // 0.01 (ignored), items past the fourth dropped.
    levelsBuildTables(paramsOf({{"in_low", "0,0,0,0,9,"}, {"in_high", "255,255,255,255,"}, {"out_low", "0,255,0,0,"},
                                {"out_high", "255,0,255,255,"}, {"gamma", "1,1,2,0.01,"}}),
                      t);
    EXPECT_TRUE(isIdentity(t[0]));
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[1][i], 255 - i) << i;
    EXPECT_EQ(t[2][64], int(std::pow(64 / 255.0, 0.5) * 255));
    EXPECT_TRUE(isIdentity(t[3]));

    // Equal input levels make a step; levels from a script beyond a byte
    // are held to 0..255 rather than wrapped.
    levelsBuildTables(paramsOf({{"in_low", "100,"}, {"in_high", "100,"}, {"out_low", "-50,"}, {"out_high", "900,"},
                                {"gamma", ""}}),
                      t);
    EXPECT_EQ(t[0][99], 0);
    EXPECT_EQ(t[0][100], 255);
    EXPECT_EQ(t[0][255], 255);
}

TEST(ToneActions, LevelsMatchesImageMagickAndReportsABilevelPicture) {
    const ProcessConvertLevels levels;
    // Refused as it is, so that the batch converts it first.
    Image bilevel(kPixBilevel, 9, 3);
    EXPECT_FALSE(applyAction(levels, bilevel, paramsOf({{"in_low", "10,"}, {"in_high", "200,"}, {"out_low", "0,"},
                                                         {"out_high", "255,"}, {"gamma", "1,"}})));
    if (!haveMagick()) GTEST_SKIP() << "ImageMagick (/usr/bin/convert) is not installed";
    Image im(kPixRgb, 32, 24);
    fillPattern(im);
    const oracle::Image before = rgbImage(im.bm);
    ASSERT_TRUE(applyAction(levels, im, paramsOf({{"in_low", "20,0,0,0,"}, {"in_high", "230,255,255,255,"},
                                                  {"out_low", "0,0,0,0,"}, {"out_high", "255,255,255,255,"},
                                                  {"gamma", "1.6,1,1,1,"}})));
    oracle::Image expect;
    ASSERT_TRUE(magick(before, {"-level", std::to_string(20 / 2.55) + "%," + std::to_string(230 / 2.55) + "%,1.6"},
                       &expect));
    EXPECT_LE(maxDifference(rgbImage(im.bm), expect), 1);
}

TEST(ToneActions, CurvesThroughTheirParameters) {
    const ProcessConvertCurves curves;
    Image im(kPixRgb, 16, 16);
    fillPattern(im);
    const std::vector<uint8_t> before = im.bytes();
    EXPECT_FALSE(applyAction(curves, im, paramsOf({{"count", 2}, {"curve_0", "0,0,1,1,"}, {"curve_1", "0,1,1,0,"}})));
    EXPECT_EQ(im.bytes(), before);
    EXPECT_TRUE(applyAction(curves, im, paramsOf({{"count", 1}, {"curve_0", "0,0,1,1,"}})));
    EXPECT_EQ(im.bytes(), before);

    // Three curves: red kept, green inverted, blue cut to black; a trailing
    // odd item is ignored.
    EXPECT_TRUE(applyAction(curves, im, paramsOf({{"count", "3"}, {"curve_0", "0,0,1,1,0.5,"}, {"curve_1", "0,1,1,0,"},
                                                  {"curve_2", "0,0,1,0,"}})));
    for (size_t i = 0; i < before.size(); i += 3) {
        ASSERT_EQ(im.bytes()[i], before[i]);
        ASSERT_EQ(im.bytes()[i + 1], 255 - before[i + 1]);
        ASSERT_EQ(im.bytes()[i + 2], 0);
    }
}

TEST(ToneActions, HistogramArgumentsAndBilevel) {
    struct Case {
        double black, white, align;
        double expectBlack, expectWhite, expectAlign;
    };
    const Case cases[] = {
        {80, 30, 50, 29.9, 30, 0.5},  {60, 70, 50, 30, 70, 0.5},   {150, 20, 0, 19.9, 20, 0},
        {-5, 120, -20, 0, 100, 0},    {1, 2, 100, 1, 2, 1},
    };
    for (const Case& c : cases) {
        const AlignHistogramArgs a =
            alignHistogramArgs(paramsOf({{"black", c.black}, {"white", c.white}, {"align", c.align}}));
        EXPECT_NEAR(a.black, c.expectBlack, 1e-9) << c.black << " " << c.white;
        EXPECT_DOUBLE_EQ(a.white, c.expectWhite);
        EXPECT_DOUBLE_EQ(a.align, c.expectAlign);
    }
    const NormalizeExArgs n = normalizeExArgs(paramsOf({{"black", -5}, {"white", "2.5"}, {"expansion", -1}}));
    EXPECT_EQ(n.black, 0);
    EXPECT_EQ(n.white, 2.5);
    EXPECT_EQ(n.expansion, 0);

    Image bilevel(kPixBilevel, 8, 2);
    EXPECT_FALSE(applyAction(ProcessConvertAlignHist(), bilevel, paramsOf({{"black", 1}, {"white", 1}, {"align", 50}})));
}

// The actions that hand their values straight to one operation give that
// operation's result on the same image.
TEST(ToneActions, SingleOperationActionsEqualTheirOperation) {
    struct Case {
        const ProcessBase* action;
        ActionParams params;
        ImageResult (*direct)(BitmapRecord*);
    };
    static const ProcessConvertPoints points;
    static const ProcessConvertShadow shadow;
    static const ProcessConvertTemperature temperature;
    static const ProcessConvertGammasat gammasat;
    const Case cases[] = {
        {&points, paramsOf({{"black", 20}, {"white", 220}}),
         [](BitmapRecord* b) { return adjustLevels(b, nullptr, nullptr, 20, 220); }},
        {&shadow, paramsOf({{"shadow", 40}, {"highlight", -30}}),
         [](BitmapRecord* b) { return adjustShadowHighlight(b, nullptr, nullptr, 40, -30); }},
        {&temperature, paramsOf({{"value", "-60"}}),
         [](BitmapRecord* b) { return adjustTemperature(b, nullptr, nullptr, -60); }},
        {&gammasat, paramsOf({{"value", 1.7}}),
         [](BitmapRecord* b) { return adjustGammaSaturation(b, nullptr, nullptr, 1.7); }},
    };
    for (const Case& c : cases) {
        Image a(kPixRgb, 20, 10), b(kPixRgb, 20, 10);
        fillPattern(a);
        fillPattern(b);
        EXPECT_TRUE(applyAction(*c.action, a, c.params)) << c.action->name();
        ASSERT_EQ(kImageOk, c.direct(&b.bm));
        EXPECT_EQ(a.bytes(), b.bytes()) << c.action->name();
        // Bilevel images are refused and reported.
        Image bilevel(kPixBilevel, 8, 2);
        EXPECT_FALSE(applyAction(*c.action, bilevel, c.params)) << c.action->name();
    }
}

// Gammasat starts at 0, the far end of desaturation: every pixel goes grey at
// its largest channel, and a new action never fails on its own start value.
TEST(ToneActions, GammasatAtItsStartValueMakesGrey) {
    static const ProcessConvertGammasat gammasat;
    Image image(kPixRgb, 1, 1);
    uint8_t* p = image.at(0, 0);
    p[0] = 200, p[1] = 100, p[2] = 50;
    ASSERT_TRUE(applyAction(gammasat, image, paramsOf({{"value", 0}})));
    p = image.at(0, 0);  // the action rebuilds the record
    EXPECT_EQ(200, p[0]);
    EXPECT_EQ(200, p[1]);
    EXPECT_EQ(200, p[2]);
}
}  // namespace
