/*
 * Checks the tone operations and curve builders against worked numbers, against equivalent calls
 * and against outside programs. Lookup tables are mostly seen from outside: a grey ramp goes
 * through an operation in place, and the pixel at x then shows the table's entry x. Other tests
 * build small pictures whose channel ranges give results that can be worked out by hand, and check
 * refusals, histograms and pixels outside the rectangle. The two comparisons with SciPy and
 * ImageMagick run those tools through runCapture, exchange files in the test directory, and skip
 * themselves when the tool is not found.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "lib/ops/tonetable.h"
#include "lib/ops/convert.h"
#include "lib/ops/tones.h"
#include "tone_fixture.h"

namespace {

using ToneOp = std::function<ImageResult(BitmapRecord*, BitmapRecord*, const ImageRect*)>;

// The table an operation applies, read off a 256-level grey ramp.
std::vector<int> rampThrough(const ToneOp& op) {
    // Pixel x starts with the value x, so after the in-place run it holds what the operation makes
    // of x. The checks here are EXPECT, since the ASSERT macros return without a value and do not
    // compile in a function that returns one.
    OwnedBitmap ramp;
    EXPECT_EQ(kImageOk, bitmapAllocate(ramp.get(), kPixGrey, 4, 256, 1));
    for (int i = 0; i < 256; ++i) bitmapRow(ramp.get(), 0)[i] = uint8_t(i);
    EXPECT_EQ(kImageOk, op(ramp.get(), nullptr, nullptr));
    return std::vector<int>(bitmapRow(ramp.get(), 0), bitmapRow(ramp.get(), 0) + 256);
}

TEST(ToneAdjust, WorkedTables) {
    struct Case {
        const char* name;
        ToneOp op;
        // Pairs of input value and expected output.
        std::vector<std::pair<int, int>> points;
    };
    // The expected values are rounded down. Levels 50..200 follow (v - 50) * 255 / 150, so 51
    // gives 1.7 and 125 gives 127.5, stored as 1 and 127. Posterize to n levels picks band v * n /
    // 255 and spreads the bands by 255 / (n - 1): with 4 levels 63 falls in band 0, 64 in band 1,
    // and the step is 85. Solarize turns 129 into 255 - 129 = 126 but keeps 128 itself. Logarithm
    // fits 255 * log2(1 + v) / 8, which is 31.9 for 1 and 223.1 for 127.
    const Case cases[] = {
        {"levels 50..200", [](auto s, auto d, auto r) { return adjustLevels(s, d, r, 50, 200); },
         {{50, 0}, {51, 1}, {125, 127}, {200, 255}, {0, 0}}},
        {"levels threshold", [](auto s, auto d, auto r) { return adjustLevels(s, d, r, 100, 90); },
         {{100, 0}, {101, 255}}},
        {"posterize 4", [](auto s, auto d, auto r) { return adjustPosterize(s, d, r, 4); },
         {{63, 0}, {64, 85}, {191, 170}, {192, 255}}},
        {"posterize 3", [](auto s, auto d, auto r) { return adjustPosterize(s, d, r, 3); }, {{85, 127}, {170, 255}}},
        {"solarize 128", [](auto s, auto d, auto r) { return adjustSolarize(s, d, r, 128); },
         {{128, 128}, {129, 126}, {0, 0}}},
        {"logarithm", [](auto s, auto d, auto r) { return adjustLogarithmic(s, d, r); },
         {{0, 0}, {1, 31}, {127, 223}, {255, 255}}},
        {"gamma 2.2", [](auto s, auto d, auto r) { return adjustGamma(s, d, r, 2.2); }, {{128, 186}, {0, 0}, {255, 255}}},
        {"contrast 50", [](auto s, auto d, auto r) { return adjustBrightnessContrastGamma(s, d, r, 0, 50, 1.0); },
         {{50, 0}, {51, 1}, {128, 128}, {205, 255}}},
        {"contrast -50", [](auto s, auto d, auto r) { return adjustBrightnessContrastGamma(s, d, r, 0, -50, 1.0); },
         {{0, 50}, {255, 205}}},
        {"negative", [](auto s, auto d, auto r) { return adjustNegate(s, d, r); }, {{0, 255}, {100, 155}}},
        {"exposure 0", [](auto s, auto d, auto r) { return adjustExposure(s, d, r, 0); },
         {{0, 0}, {64, 64}, {128, 128}, {200, 200}, {255, 255}}},
    };
    for (const Case& c : cases) {
        const std::vector<int> t = rampThrough(c.op);
        for (const auto& [in, out] : c.points) EXPECT_EQ(out, t[size_t(in)]) << c.name << " at " << in;
    }
    // With 256 levels each value has a band of its own: 254 * 256 / 255 is 254.99, which still
    // rounds down to 254.
    const std::vector<int> identity = rampThrough([](auto s, auto d, auto r) { return adjustPosterize(s, d, r, 256); });
    for (int i = 0; i < 256; ++i) ASSERT_EQ(i, identity[size_t(i)]);
}

TEST(ToneAdjust, ParametersThatWouldDivideByZeroAreRefused) {
    // NaN is listed because it compares false with everything, so a plain test for gamma <= 0
    // would let it through. One posterize level would make n - 1 zero. The 257 levels and the null
    // table divide by nothing but must be refused in the same way.
    const ToneOp bad[] = {
        [](auto s, auto d, auto r) { return adjustGamma(s, d, r, 0.0); },
        [](auto s, auto d, auto r) { return adjustGamma(s, d, r, -2.0); },
        [](auto s, auto d, auto r) { return adjustGamma(s, d, r, std::nan("")); },
        [](auto s, auto d, auto r) { return adjustBrightnessContrastGamma(s, d, r, 10, 10, 0.0); },
        [](auto s, auto d, auto r) { return adjustPosterize(s, d, r, 1); },
        [](auto s, auto d, auto r) { return adjustPosterize(s, d, r, 0); },
        [](auto s, auto d, auto r) { return adjustPosterize(s, d, r, -3); },
        [](auto s, auto d, auto r) { return adjustPosterize(s, d, r, 257); },
        [](auto s, auto d, auto r) { return adjustApplyLut(s, d, r, nullptr); },
    };
    for (const ToneOp& op : bad) {
        OwnedBitmap src, before, dst;
        // Plain RGB is a type these operations take, so the parameter is what causes the refusal.
        ASSERT_TRUE(makeBitmap(src, kPixRgb, 6, 6));
        ASSERT_TRUE(makeBitmap(before, kPixRgb, 6, 6));
        EXPECT_EQ(kImageBadParameter, op(src.get(), dst.get(), nullptr));
        // The in-place form is the risky one, as a late check would leave src half changed; the
        // comparison below covers both calls.
        EXPECT_EQ(kImageBadParameter, op(src.get(), nullptr, nullptr));
        EXPECT_TRUE(samePixels(src.get(), before.get()));
        EXPECT_EQ(nullptr, dst->pixels);
    }
}

TEST(ToneAdjust, NegativeOfBilevelAndPalette) {
    OwnedBitmap bi, before;
    ASSERT_TRUE(makeBitmap(bi, kPixBilevel, 21, 3));
    ASSERT_TRUE(makeBitmap(before, kPixBilevel, 21, 3));
    // Columns 3..17 of row 1. Neither 3 nor 18 is a multiple of eight, so the rectangle starts and
    // ends in the middle of packed bytes, and the neighbouring bits must survive.
    const ImageRect r{3, 1, 15, 1};
    ASSERT_EQ(kImageOk, adjustNegate(bi.get(), nullptr, &r));
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 21; ++x) {
            const int was = bitRowGet(bitmapRow(before.get(), y), x);
            const bool inside = y == 1 && x >= 3 && x < 18;
            ASSERT_EQ(inside ? 1 - was : was, bitRowGet(bitmapRow(bi.get(), y), x)) << x << "," << y;
        }
    const ImageRect outside{30, 0, 2, 2};
    EXPECT_EQ(kImageBadParameter, adjustNegate(bi.get(), nullptr, &outside));

    OwnedBitmap pal, palBefore;
    ASSERT_TRUE(makeBitmap(pal, kPixPalette, 9, 9));
    ASSERT_TRUE(makeBitmap(palBefore, kPixPalette, 9, 9));
    ASSERT_EQ(kImageOk, adjustNegate(pal.get(), nullptr, nullptr));
    // A palette image is negated through its colours; the indexes in the pixels stay as they were.
    for (int32_t y = 0; y < 9; ++y) ASSERT_EQ(0, std::memcmp(bitmapRow(pal.get(), y), bitmapRow(palBefore.get(), y), 9));
    for (int i = 0; i < 768; ++i) ASSERT_EQ(255 - palBefore->palette[i], pal->palette[i]);
}

TEST(ToneAdjust, AutoContrastIgnoresATenthPercentAtEachEnd) {
    // 1000 x 1000: 1000 black and 1000 white pixels lie within the ignored
    // counts, so the stretch is taken from the 50..200 body.
    for (int extremes : {1000, 1001}) {
        OwnedBitmap img, expect;
        ASSERT_EQ(kImageOk, bitmapAllocate(img.get(), kPixGrey, 4, 1000, 1000));
        for (int32_t y = 0; y < 1000; ++y)
            for (int32_t x = 0; x < 1000; ++x) {
                const int n = y * 1000 + x;
                // The first pixels are black, the last white, and the rest cycle through 50 +
                // 0..150, so the body spans 50..200 evenly.
                bitmapRow(img.get(), y)[x] = uint8_t(n < extremes ? 0 : (n >= 1000000 - extremes ? 255 : 50 + n % 151));
            }
        ASSERT_EQ(kImageOk, adjustAutoContrast(img.get(), expect.get(), nullptr));
        // The same stretch expressed as brightness and contrast. For 50..200 that is 128 - 125 = 3
        // and (50 - 200 + 255) / 2 = 52; for 0..255 it is 1 and 0.
        const int low = extremes == 1000 ? 50 : 0, high = extremes == 1000 ? 200 : 255;
        OwnedBitmap manual;
        ASSERT_EQ(kImageOk, adjustBrightnessContrastGamma(img.get(), manual.get(), nullptr, 128 - (low + high) / 2,
                                                          (low - high + 255) / 2, 1.0));
        EXPECT_TRUE(samePixels(expect.get(), manual.get())) << extremes;
    }
}

TEST(ToneAdjust, AutomaticTablesAndAlpha) {
    OwnedBitmap img;
    ASSERT_EQ(kImageOk, bitmapAllocate(img.get(), kPixRgba, 4, 64, 4));
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            // Gives the channels different known ranges: 40..103, 100..131 and 0..126 along x, and
            // alpha 100, 120, 140, 160 down the rows.
            uint8_t* p = pixelAt(img.get(), x, y);
            p[0] = uint8_t(40 + x);
            p[1] = uint8_t(100 + x / 2);
            p[2] = uint8_t(2 * x);
            p[3] = uint8_t(100 + y * 20);
        }
    OwnedBitmap eq, norm, lev;
    ASSERT_EQ(kImageOk, adjustEqualize(img.get(), eq.get(), nullptr));
    ASSERT_EQ(kImageOk, adjustNormalize(img.get(), norm.get(), nullptr));
    ASSERT_EQ(kImageOk, adjustAutoLevels(img.get(), lev.get(), nullptr));
    // Alpha spans 100..160, so stretching maps row y to 20 * y * 255 / 60, that is 0, 85, 170 and
    // 255.
    for (int32_t y = 0; y < 4; ++y) {
        EXPECT_EQ(100 + y * 20, pixelAt(eq.get(), 5, y)[3]);            // equalize keeps alpha
        EXPECT_EQ(y * 255 / 3, pixelAt(norm.get(), 5, y)[3]);           // normalize stretches it
        EXPECT_EQ(y * 255 / 3, pixelAt(lev.get(), 5, y)[3]);
    }
    // Channel 0 runs from 40 to 103, so its ends go to 0 and 255, and x = 10 gives 2550 / 63,
    // rounded down to 40.
    EXPECT_EQ(0, pixelAt(norm.get(), 0, 0)[0]);
    EXPECT_EQ(255, pixelAt(norm.get(), 63, 0)[0]);
    EXPECT_EQ(255 * 10 / 63, pixelAt(norm.get(), 10, 0)[0]);
    EXPECT_EQ(0, pixelAt(eq.get(), 0, 0)[2]);
    EXPECT_EQ(255, pixelAt(eq.get(), 63, 0)[2]);

    OwnedBitmap pal;
    ASSERT_TRUE(makeBitmap(pal, kPixPalette, 8, 8));
    // The pixels below use indexes 0..14, as x + y is at most 14.
    pal->colorsUsed = 16;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) bitmapRow(pal.get(), y)[x] = uint8_t((x + y) % 16);
    // The histogram is of the colours the indexes name: the result is that
    // of the picture's RGB copy.
    OwnedBitmap rgb;
    // The copy must be taken before the next line changes pal in place; otherwise both sides would
    // not start from the same colours.
    ASSERT_EQ(kImageOk, convertBitmapType(pal.get(), rgb.get(), kTargetRgb, kDitherNone));
    ASSERT_EQ(kImageOk, adjustEqualize(pal.get(), nullptr, nullptr));
    ASSERT_EQ(kImageOk, adjustEqualize(rgb.get(), nullptr, nullptr));
    EXPECT_TRUE(samePixels(pal.get(), rgb.get()));
}

TEST(ToneAdjust, FewLevelGreyKeepsItsGreyOutsideTheRectangle) {
    // Per-channel results have 256 levels; pixels outside the rectangle are
    // spread to that range too, so they keep the grey they stood for.
    const ToneOp ops[] = {
        [](auto s, auto d, auto r) { return adjustExposure(s, d, r, 40); },
        [](auto s, auto d, auto r) { return adjustNormalize(s, d, r); },
        [](auto s, auto d, auto r) { return adjustEqualize(s, d, r); },
    };
    for (const ToneOp& op : ops) {
        OwnedBitmap grey, dst;
        ASSERT_EQ(kImageOk, bitmapAllocate(grey.get(), kPixGrey, 4, 16, 2));
        // Declares the values to be level numbers 0..15 rather than brightness 0..255.
        grey->colorsUsed = 16;
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 16; ++x) bitmapRow(grey.get(), y)[x] = uint8_t(x);
        // Row 0 is inside and row 1 outside, so the second row shows what happens to pixels that
        // the operation itself leaves alone.
        const ImageRect top{0, 0, 16, 1};
        ASSERT_EQ(kImageOk, op(grey.get(), dst.get(), &top));
        EXPECT_EQ(16, grey->colorsUsed);
        EXPECT_EQ(256, dst->colorsUsed);
        for (int32_t x = 0; x < 16; ++x) {
            EXPECT_EQ(x, bitmapRow(grey.get(), 1)[x]);
            // Level 15 of 16 stands for 255, so one level is 17 steps on the 256-level scale:
            // level 3 becomes 51. Keeping the raw 3 would turn it almost black once colorsUsed
            // reads 256.
            EXPECT_EQ(x * 17, bitmapRow(dst.get(), 1)[x]);
        }
        EXPECT_EQ(255, bitmapRow(dst.get(), 0)[15]);
    }
}

TEST(ToneAdjust, HistogramBlocks) {
    OwnedBitmap bi;
    ASSERT_TRUE(makeBitmap(bi, kPixBilevel, 9, 9));
    // Left uninitialised, so the function has to write the whole array; a skipped entry would
    // upset the total below.
    uint32_t h[1024];
    histogramCompute(bi.get(), h);
    // A bilevel image is not counted pixel by pixel: the 81 pixels show up as a single 1 at the
    // start of each block, and the total of 4 proves that the other entries are zero.
    EXPECT_TRUE(h[0] == 1 && h[256] == 1 && h[512] == 1 && h[768] == 1);
    uint32_t total = 0;
    for (int i = 0; i < 1024; ++i) total += h[i];
    EXPECT_EQ(4u, total);

    OwnedBitmap rgb;
    ASSERT_EQ(kImageOk, bitmapAllocate(rgb.get(), kPixBgr, 4, 2, 1));
    uint8_t* p = pixelAt(rgb.get(), 0, 0);
    // The blocks are brightness, red, green, blue, whatever the byte order in memory. In BGR the
    // red value is byte 2. Pure red has brightness 0.299 * 255, about 76; red is 255 in both
    // pixels, hence the 2, while green 0 and blue 255 occur once.
    p[0] = 0, p[1] = 0, p[2] = 255;  // pure red
    p[3] = 255, p[4] = 255, p[5] = 255;
    histogramCompute(rgb.get(), h);
    EXPECT_EQ(1u, h[76]);
    EXPECT_EQ(1u, h[255]);
    EXPECT_EQ(2u, h[256 + 255]);
    EXPECT_EQ(1u, h[512 + 0]);
    EXPECT_EQ(1u, h[768 + 255]);
}

TEST(ToneCurve, WorkedCurves) {
    uint8_t t[256];
    const CurvePoint diag[] = {{0, 0}, {255, 255}};
    splineBuildCurveLut(diag, 2, t);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(i, t[i]);

    // Flat before the first point and after the last, and a straight line between two points. The
    // rounding is to nearest: j = 1 gives 1.99 and so 2, j = 64 gives 127.5 and so 128.
    const CurvePoint ramp[] = {{64, 0}, {192, 255}};
    splineBuildCurveLut(ramp, 2, t);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(0, t[i]);
    for (int j = 0; j < 128; ++j) ASSERT_EQ(int(j * 255 / 128.0 + 0.5), t[64 + j]) << j;
    for (int i = 192; i < 256; ++i) ASSERT_EQ(255, t[i]);

    uint8_t rgb[768];
    // The last argument is the replace flag, so the old content of rgb does not matter. Exposure
    // 100 lifts 78 to 178, and -100 runs the same curve backwards from 178 to 78.
    lutExposureCurve(100, rgb, 1);
    EXPECT_EQ(178, rgb[78]);
    EXPECT_EQ(0, std::memcmp(rgb, rgb + 256, 256));
    EXPECT_EQ(0, std::memcmp(rgb, rgb + 512, 256));
    lutExposureCurve(-100, rgb, 1);
    EXPECT_EQ(78, rgb[178]);
    lutExposureCurve(0, rgb, 1);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(i, rgb[i]);

    // Replace flag clear: the curve follows the existing table.
    for (int i = 0; i < 768; ++i) rgb[i] = uint8_t(255 - i % 256);
    splineApplyToRgbLuts(diag, 2, rgb, 0);
    for (int i = 0; i < 768; ++i) ASSERT_EQ(255 - i % 256, rgb[i]);
    const CurvePoint three[] = {{0, 0}, {128, 200}, {255, 255}};
    uint8_t curve[256], chained[256];
    splineBuildCurveLut(three, 3, curve);
    for (int i = 0; i < 256; ++i) chained[i] = uint8_t(255 - i);
    splineApplyToLut(three, 3, chained, 0);
    // The curve is looked up with the old table's output. Entry 0 held 255, so it ends as
    // curve[255], not as the inverse of curve[0].
    for (int i = 0; i < 256; ++i) ASSERT_EQ(curve[255 - i], chained[i]);
}

TEST(ToneCurve, BadPointsStayInsideTheTable) {
    uint8_t t[256], sorted[256];
    // Points may arrive in any order; the table must equal the one from sorted points.
    const CurvePoint unordered[] = {{200, 220}, {0, 10}, {100, 90}};
    const CurvePoint ordered[] = {{0, 10}, {100, 90}, {200, 220}};
    splineBuildCurveLut(unordered, 3, t);
    splineBuildCurveLut(ordered, 3, sorted);
    EXPECT_EQ(0, std::memcmp(t, sorted, 256));

    const CurvePoint wild[] = {{-500, -40}, {128, 900}, {4000, 128}};
    // Both coordinates are clamped to 0..255, so x = -500 lands on 0 and y = 900 on 255.
    const CurvePoint tamed[] = {{0, 0}, {128, 255}, {255, 128}};
    splineBuildCurveLut(wild, 3, t);
    splineBuildCurveLut(tamed, 3, sorted);
    EXPECT_EQ(0, std::memcmp(t, sorted, 256));

    // Repeated end points add samples; they must not run past entry 255.
    const CurvePoint stacked[] = {{250, 0}, {255, 100}, {255, 200}, {255, 255}, {255, 30}};
    splineBuildCurveLut(stacked, 5, t);
    EXPECT_EQ(0, t[250]);

    // No points means no change, and a single point gives a constant table at its y.
    splineBuildCurveLut(nullptr, 0, t);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(i, t[i]);
    const CurvePoint one[] = {{90, 33}};
    splineBuildCurveLut(one, 1, t);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(33, t[i]);
}

// Returns the first interpreter that can import SciPy, trying the fixed path before the search
// path, or an empty string when neither can.
std::string pythonWithScipy() {
    for (const char* py : {"/usr/bin/python3", "python3"}) {
        std::string out;
        if (runCapture(std::string(py) + " -c 'import scipy.interpolate' 2>/dev/null", &out)) return py;
    }
    return "";
}

TEST(ToneCurve, MatchesNaturalCubicSpline) {
    const std::string py = pythonWithScipy();
    if (py.empty()) GTEST_SKIP() << "python3 with scipy not available";
    const std::string script = std::string(::testing::TempDir()) + "/tone_spline.py";
    {
        // The inner block closes the stream, so the script is fully written before Python opens
        // it.
        std::ofstream f(script);
        f << "import numpy as np\nfrom scipy.interpolate import CubicSpline\n"
             "cs = CubicSpline([0, 85, 170, 255], [20, 200, 60, 230], bc_type='natural')\n"
             "print(' '.join(str(float(v)) for v in cs(np.arange(256))))\n";
    }
    std::string out;
    ASSERT_TRUE(runCapture(py + " " + script, &out));
    std::istringstream in(out);
    const CurvePoint pts[] = {{0, 20}, {85, 200}, {170, 60}, {255, 230}};
    uint8_t t[256];
    splineBuildCurveLut(pts, 4, t);
    for (int i = 0; i < 256; ++i) {
        double v;
        ASSERT_TRUE(in >> v);
        // A cubic spline can overshoot its points, while a table entry stops at 0 or 255, so the
        // reference is clamped before comparing.
        const double expect = std::min(255.0, std::max(0.0, v));
        EXPECT_NEAR(expect, t[i], 2.0) << "entry " << i;
    }
}

// ImageMagick applies the same tone curves; the P6 output is compared value
// by value.
bool imageMagick(const std::string& in, const std::string& args, std::vector<uint8_t>* pixels) {
    // Runs convert and returns the raw RGB bytes. The path is put in single quotes, so it must not
    // contain one itself.
    std::string out;
    if (!runCapture("convert '" + in + "' " + args + " -depth 8 ppm:- 2>/dev/null", &out)) return false;
    int w, h, maxv, consumed = 0;
    // %n stores how many characters were read but is not counted in the result, which is why a
    // full header gives 3.
    if (std::sscanf(out.c_str(), "P6 %d %d %d%n", &w, &h, &maxv, &consumed) != 3) return false;
    // One whitespace byte separates the header from the pixels. For a 256 x 1 image the header
    // text takes 12 characters, so the pixels start at 13 and n is 768.
    const size_t start = size_t(consumed) + 1, n = size_t(w) * size_t(h) * 3;
    if (out.size() < start + n) return false;
    pixels->assign(out.begin() + long(start), out.begin() + long(start + n));
    return true;
}

TEST(ToneAdjust, AgreesWithImageMagick) {
    std::string probe;
    if (!runCapture("convert -version >/dev/null 2>&1", &probe)) GTEST_SKIP() << "ImageMagick not available";
    const std::string file = std::string(::testing::TempDir()) + "/tone_ramp.ppm";
    std::vector<uint8_t> ramp(256 * 3);
    // Three different orders of the values 0..255, so every input value is tried in each channel
    // and swapped channels would show up.
    for (int i = 0; i < 256; ++i) {
        ramp[size_t(i) * 3] = uint8_t(i);
        ramp[size_t(i) * 3 + 1] = uint8_t((i + 85) % 256);
        ramp[size_t(i) * 3 + 2] = uint8_t((i * 7) % 256);
    }
    {
        std::ofstream f(file, std::ios::binary);
        f << "P6\n256 1\n255\n";
        f.write(reinterpret_cast<const char*>(ramp.data()), long(ramp.size()));
    }
    struct Case {
        const char* args;
        ToneOp op;
    };
    // The percentages are the byte parameters over 255: 50 is 19.6078431 %, 200 is 78.4313725 %
    // and 128 is 50.1960784 %.
    const Case cases[] = {
        {"-gamma 2.2", [](auto s, auto d, auto r) { return adjustGamma(s, d, r, 2.2); }},
        {"-gamma 0.6", [](auto s, auto d, auto r) { return adjustGamma(s, d, r, 0.6); }},
        {"-level 19.6078431%,78.4313725%", [](auto s, auto d, auto r) { return adjustLevels(s, d, r, 50, 200); }},
        {"-negate", [](auto s, auto d, auto r) { return adjustNegate(s, d, r); }},
        {"-solarize 50.1960784%", [](auto s, auto d, auto r) { return adjustSolarize(s, d, r, 128); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> expect;
        ASSERT_TRUE(imageMagick(file, c.args, &expect)) << c.args;
        OwnedBitmap img;
        ASSERT_EQ(kImageOk, bitmapAllocate(img.get(), kPixRgb, 4, 256, 1));
        std::memcpy(bitmapRow(img.get(), 0), ramp.data(), ramp.size());
        ASSERT_EQ(kImageOk, c.op(img.get(), nullptr, nullptr));
        // One step of difference is allowed for rounding: levels takes 125 to 127.5, which is 127
        // rounded down and 128 rounded to nearest.
        for (size_t i = 0; i < ramp.size(); ++i)
            ASSERT_LE(std::abs(int(expect[i]) - int(bitmapRow(img.get(), 0)[i])), 1)
                << c.args << " at value " << int(ramp[i]);
    }
}

}  // namespace
