/*
 * Tests filters that compute a pixel from its neighbourhood by comparing their bytes with results
 * reached another way. Convolution and the rank filters are checked against scipy, run as a
 * separate Python process; Gaussian, cross median and unsharp mask against plain loops written
 * here; other filters on small pictures with known answers. The reference comparisons go through
 * filtered(), which gives the filter a copy of the picture and an empty destination, while dot()
 * and the flat-picture test let it work in place. Pictures come from fixed seeds or formulas and
 * are freed by the test that made them.
 */
#include <cmath>
#include <algorithm>
#include <functional>

#include "lib/ops/blur.h"
#include "lib/ops/canvas.h"
#include "lib/ops/stackblur.h"
#include "lib/ops/convolve.h"
#include "lib/ops/rank.h"
#include "tests/lib/ops/ops_test_util.h"

using namespace opstest;

namespace {

// Reference results from scipy.ndimage (mode 'nearest'), channel by channel.
const char* kScipyScript = R"PY(
import sys, numpy as np
from scipy import ndimage
inp, out, h, w, c, op, n = sys.argv[1:8]
h, w, c, n = int(h), int(w), int(c), int(n)
a = np.fromfile(inp, np.uint8).reshape(h, w, c).astype(np.int64)
if op == 'conv':
    coef = np.array([int(v) for v in sys.argv[8].split(',')], np.int64).reshape(n, n)
    div, bias = int(sys.argv[9]), int(sys.argv[10])
    s = np.stack([ndimage.correlate(a[:, :, k], coef, mode='nearest') for k in range(c)], axis=2)
    r = np.clip(np.sign(s) * np.sign(div) * ((np.abs(s) + abs(div) // 2) // abs(div)) + bias, 0, 255)
else:
    f = {'max': ndimage.maximum_filter, 'min': ndimage.minimum_filter, 'median': ndimage.median_filter}[op]
    r = f(a, size=(n, n, 1), mode='nearest')
r.astype(np.uint8).tofile(out)
)PY";

// Gets the reference bytes by writing picture and script to a temporary directory, running Python
// on them and reading back the raw output. The pixels travel without a header, so the dimensions
// go along as arguments. The script reshapes to (h, w, c), so the bytes must come row by row with
// the components of a pixel side by side.
std::vector<uint8_t> scipy(const BitmapRecord& bm, const std::string& op, int n,
                           const std::vector<std::string>& extra = {}) {
    TempDir dir;
    writeBytes(dir.file("in.raw"), storageBytes(bm));
    writeBytes(dir.file("ref.py"), std::vector<uint8_t>(kScipyScript, kScipyScript + std::strlen(kScipyScript)));
    // The order must match the script's unpacking of sys.argv[1:8]. The script path is
    // sys.argv[0], so whatever is in extra starts at sys.argv[8].
    std::vector<std::string> args = {python(), dir.file("ref.py"), dir.file("in.raw"), dir.file("out.raw"),
                                     std::to_string(bm.height), std::to_string(bm.width),
                                     std::to_string(bm.bytesPerPixel), op, std::to_string(n)};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_TRUE(oracle::run(args));
    return readBytes(dir.file("out.raw"));
}

// Runs op from a private copy of src into a zeroed destination. Both records are freed here, so
// the caller keeps src and gets a plain vector to compare.
std::vector<uint8_t> filtered(const BitmapRecord& src, const std::function<ImageResult(BitmapRecord*, BitmapRecord*)>& op) {
    BitmapRecord in = copyOf(src), out{};
    EXPECT_EQ(0, op(&in, &out));
    EXPECT_EQ(storageBytes(src), storageBytes(in));  // src untouched when dst is given
    std::vector<uint8_t> v = storageBytes(out);
    bitmapFree(&in);
    bitmapFree(&out);
    return v;
}

// The reference is a correlation, so the kernel is not flipped. It rounds the size of the quotient
// to nearest and then puts the sign back: with divisor -3 and bias 40, a sum of 10 gives (10 + 1)
// / 3 = 3, then -3 + 40 = 37. Flooring the signed quotient would give 36.
TEST(WindowFilters, ConvolutionMatchesScipy) {
    SKIP_WITHOUT_SCIPY();
    struct Case {
        int n, divisor, bias;
        std::vector<int> coef;
    };
    // Covers weights that sum to zero with and without a bias, sums equal to the divisor, even
    // sizes and a negative divisor. For even n the window reaches one pixel further left and up
    // than right and down: 2 x 2 covers offsets -1 and 0.
    const Case cases[] = {
        {3, 1, 128, {-1, -2, 0, -2, 0, 2, 0, 2, 1}},
        {3, 6, 0, {0, -1, 0, -1, 10, -1, 0, -1, 0}},
        {2, -3, 40, {1, 2, -3, 4}},
        {4, 7, 5, {1, -1, 2, 0, 3, 5, -2, 1, 0, 0, 1, 1, -4, 2, 1, 3}},
        {5, 1, 0, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 24, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {7, 49, 0, std::vector<int>(49, 1)},
    };
    BitmapRecord rgb = makeRandom(kPixRgb, 37, 23, 1), grey = makeRandom(kPixGrey, 19, 31, 2);
    for (const Case& c : cases) {
        ConvolutionKernel k{};
        k.size = int16_t(c.n);
        std::string list;
        for (int i = 0; i < c.n * c.n; ++i) {
            k.coefficients[i] = int16_t(c.coef[i]);
            // The same coefficients as text, such as 1,2,-3,4, which the script reshapes to n x n
            // in the same row order.
            list += (i ? "," : "") + std::to_string(c.coef[i]);
        }
        k.divisor = int16_t(c.divisor);
        k.bias = int16_t(c.bias);
        const std::vector<std::string> extra = {list, std::to_string(c.divisor), std::to_string(c.bias)};
        for (const BitmapRecord* bm : {&rgb, &grey}) {
            EXPECT_EQ(scipy(*bm, "conv", c.n, extra),
                      filtered(*bm, [&](BitmapRecord* s, BitmapRecord* d) { return filterConvolve(s, d, nullptr, &k); }))
                << "n " << c.n << " type " << bm->pixelType;
        }
    }
    bitmapFree(&rgb);
    bitmapFree(&grey);
}

// The script passes size (n, n, 1) to scipy, so the components are ranked apart from one another,
// as the filters must do.
TEST(WindowFilters, RankFiltersMatchScipy) {
    SKIP_WITHOUT_SCIPY();
    BitmapRecord rgb = makeRandom(kPixRgb, 41, 29, 3), grey = makeRandom(kPixGrey, 33, 17, 4);
    typedef ImageResult (*RankOp)(BitmapRecord*, BitmapRecord*, const ImageRect*, int);
    const struct {
        const char* name;
        RankOp op;
    } ops[] = {{"max", filterMaximum}, {"min", filterMinimum}, {"median", filterMedianBox}};
    // The sizes include even ones, where the window has no single middle value. scipy then takes
    // index n * n / 2 of the sorted window, for n = 2 the third of four.
    for (const auto& o : ops)
        for (int n : {2, 3, 4, 7, 15})
            for (const BitmapRecord* bm : {&rgb, &grey})
                EXPECT_EQ(scipy(*bm, o.name, n),
                          filtered(*bm, [&](BitmapRecord* s, BitmapRecord* d) { return o.op(s, d, nullptr, n); }))
                    << o.name << " n " << n << " type " << bm->pixelType;
    bitmapFree(&rgb);
    bitmapFree(&grey);
}

// The full two-dimensional weighted sum, computed the plain way.
std::vector<uint8_t> gaussianReference(const BitmapRecord& bm, int n) {
    const int m = -(n / 2), bpp = bm.bytesPerPixel;
    std::vector<double> w(size_t(n * n));
    double sum = 0;
    // The weights are left unscaled and their sum is kept, so that dividing by it below returns a
    // flat area at its own value.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) sum += w[size_t(i * n + j)] = filterGaussianWeight(m + i, m + j, n);
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < bm.height; ++y)
        for (int32_t p = 0; p < bm.width * bpp; ++p) {
            double acc = 0;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    // Positions outside the picture repeat the nearest edge pixel. At y = 0 with n
                    // = 9 the first four window rows read row 0, as the fifth does.
                    const int yy = std::min(std::max(y + m + i, 0), bm.height - 1);
                    const int xx = std::min(std::max(p / bpp + m + j, 0), bm.width - 1);
                    acc += at(bm, xx, yy, p % bpp) * w[size_t(i * n + j)];
                }
            out.push_back(uint8_t(std::min(255.0, std::floor(acc / sum + 0.5))));
        }
    return out;
}

// Compares byte for byte, so whatever route the filter takes must land on the same rounded value.
// The reference calls filterGaussianWeight itself and could not notice a wrong weight, hence the
// separate check of two weights at the end.
TEST(WindowFilters, GaussianEqualsFullWindowSum) {
    BitmapRecord rgb = makeRandom(kPixRgb, 31, 27, 5);
    // Flat areas of several values and their edges: flat windows take a
    // table of their own.
    BitmapRecord flat = make(kPixGrey, 60, 40);
    fill(&flat, [](int x, int y, int) { return y < 12 ? 255 : (x < 30 ? 37 : (y < 30 ? 200 : 1)); });
    // 25 is the largest size used, and 26 is refused in the parameter test. At 25 just 7 x 3
    // pixels of the 31 x 27 picture have a window that lies wholly inside, so edge handling
    // decides nearly the whole result.
    for (int n : {2, 3, 4, 9, 16, 25})
        for (const BitmapRecord* bm : {&rgb, &flat})
            EXPECT_EQ(gaussianReference(*bm, n),
                      filtered(*bm, [&](BitmapRecord* s, BitmapRecord* d) { return filterGaussian(s, d, nullptr, n); }))
                << "n " << n;
    // Side neighbours weigh 255^(-1/9), corners 255^(-2/9).
    EXPECT_NEAR(0.540, filterGaussianWeight(0, 1, 3), 0.001);
    EXPECT_NEAR(0.292, filterGaussianWeight(1, -1, 3), 0.001);
    bitmapFree(&rgb);
    bitmapFree(&flat);
}

// The cross is a column and a row of length n through the pixel, clamped at the edges, giving 2n -
// 1 values. That count is odd, so the sorted list has a true middle at index n - 1: for n = 3,
// five values and index 2.
TEST(WindowFilters, MedianCrossAgainstSortedCross) {
    BitmapRecord bm = makeRandom(kPixRgb, 23, 19, 6);
    for (int n : {2, 3, 6}) {
        std::vector<uint8_t> ref;
        const int h = n / 2;
        auto clampAt = [&](int x, int y, int c) {
            return at(bm, std::min(std::max(x, 0), bm.width - 1), std::min(std::max(y, 0), bm.height - 1), c);
        };
        for (int y = 0; y < bm.height; ++y)
            for (int x = 0; x < bm.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    std::vector<uint8_t> v;
                    // The column skips its centre because the row adds it next; counting it twice
                    // would make the number of values even and shift the middle.
                    for (int i = 0; i < n; ++i)
                        if (i != h) v.push_back(clampAt(x, y - h + i, c));
                    for (int j = 0; j < n; ++j) v.push_back(clampAt(x - h + j, y, c));
                    std::sort(v.begin(), v.end());
                    ref.push_back(v[size_t(n - 1)]);
                }
        EXPECT_EQ(ref, filtered(bm, [&](BitmapRecord* s, BitmapRecord* d) { return filterMedianCross(s, d, nullptr, n); }));
    }
    bitmapFree(&bm);
}

// One bright pixel at (2, 2) of a 5 x 5 grey image; returns the filtered picture.
std::vector<uint8_t> dot(int value, const std::function<ImageResult(BitmapRecord*)>& op, int background = 0) {
    BitmapRecord bm = make(kPixGrey, 5, 5);
    fill(&bm, [&](int x, int y, int) { return x == 2 && y == 2 ? value : background; });
    EXPECT_EQ(0, op(&bm));
    std::vector<uint8_t> v = storageBytes(bm);
    bitmapFree(&bm);
    return v;
}

// Small pictures worked out by hand, where a wrong weight, rank or clamp shows up as one number.
// The null destination makes the filters write into the picture itself.
TEST(WindowFilters, WorkedExamples) {
    // Centre, side neighbour, diagonal neighbour, two away.
    struct Case {
        const char* name;
        int value;
        std::function<ImageResult(BitmapRecord*)> op;
        int centre, side, diagonal, far;
    };
    // The blurred dot keeps its total up to rounding: 5 + 4 x 42 + 4 x 21 = 257 for 255. Soften 0
    // leaves 204, 80 percent of 255, and an eighth of the remaining 51 is about 6. Maximum 3 grows
    // the dot to 3 x 3, while minimum and the medians remove it, as a window holds at most one
    // bright value.
    const Case cases[] = {
        {"blur 100", 255, [](BitmapRecord* b) { return filterBlur(b, nullptr, nullptr, 100); }, 5, 42, 21, 0},
        {"soften 0", 255, [](BitmapRecord* b) { return filterSoften(b, nullptr, nullptr, 0); }, 204, 6, 6, 0},
        {"focus restore", 200, [](BitmapRecord* b) { return filterFocusRestore(b, nullptr, nullptr); }, 255, 0, 0, 0},
        {"reduce noise", 255, [](BitmapRecord* b) { return filterReduceNoise(b, nullptr, nullptr); }, 119, 51, 0, 0},
        {"maximum 3", 255, [](BitmapRecord* b) { return filterMaximum(b, nullptr, nullptr, 3); }, 255, 255, 255, 0},
        {"minimum 3", 255, [](BitmapRecord* b) { return filterMinimum(b, nullptr, nullptr, 3); }, 0, 0, 0, 0},
        {"median box 3", 77, [](BitmapRecord* b) { return filterMedianBox(b, nullptr, nullptr, 3); }, 0, 0, 0, 0},
        {"median cross 3", 77, [](BitmapRecord* b) { return filterMedianCross(b, nullptr, nullptr, 3); }, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Rows of the 5 x 5 picture follow one another without gaps, so (x, y) sits at y * 5 + x:
        // 12 is (2, 2), 7 is (2, 1), 6 is (1, 1) and 10 is (0, 2).
        const std::vector<uint8_t> v = dot(c.value, c.op);
        EXPECT_EQ(c.centre, v[12]) << c.name;
        EXPECT_EQ(c.side, v[7]) << c.name;
        EXPECT_EQ(c.diagonal, v[6]) << c.name;
        EXPECT_EQ(c.far, v[10]) << c.name;
    }
    // Sharpen 100 of 101 among 100s: 100 x 101 - 100 x 800 / 8.
    EXPECT_EQ(100, dot(101, [](BitmapRecord* b) { return filterSharpen(b, nullptr, nullptr, 100); }, 100)[12]);

    // A horizontal line survives the 3-cross median; the box median of 2 x 2
    // takes the upper middle value.
    BitmapRecord line = make(kPixGrey, 7, 5);
    fill(&line, [](int, int y, int) { return y == 2 ? 200 : 10; });
    ASSERT_EQ(0, filterMedianCross(&line, nullptr, nullptr, 3));
    // The cross here holds 200 three times from the row and 10 twice from the column, so the
    // middle value is 200. One row up it holds 200 just once and gives 10.
    EXPECT_EQ(200, at(line, 3, 2));
    EXPECT_EQ(10, at(line, 3, 1));
    bitmapFree(&line);
    BitmapRecord four = make(kPixGrey, 2, 2);
    fill(&four, [](int x, int y, int) { return 10 + 10 * (x + 2 * y); });  // 10 20 / 30 40
    ASSERT_EQ(0, filterMedianBox(&four, nullptr, nullptr, 2));
    EXPECT_EQ(30, at(four, 1, 1));  // window 10, 20, 30, 40: sorted[2]
    bitmapFree(&four);

    // Red, green and blue are medians on their own.
    BitmapRecord rgb = make(kPixRgb, 3, 3);
    // Pixels 0 to 3 are red, 4 to 7 green and 8 blue. In each component at most four of the nine
    // values are 200, so the middle one is 0 and the centre turns black, a colour no pixel had.
    fill(&rgb, [](int x, int y, int c) {
        const int i = y * 3 + x;
        const int colour = i < 4 ? 0 : (i < 8 ? 2 : 1);
        return c == colour ? 200 : 0;
    });
    ASSERT_EQ(0, filterMedianBox(&rgb, nullptr, nullptr, 3));
    EXPECT_EQ(0, at(rgb, 1, 1, 0));
    EXPECT_EQ(0, at(rgb, 1, 1, 1));
    EXPECT_EQ(0, at(rgb, 1, 1, 2));
    bitmapFree(&rgb);

    // Emboss of a ramp with step 1: 130 inside, 129 at the repeated edges.
    BitmapRecord ramp = make(kPixGrey, 6, 3);
    // Rows are alike, so only horizontal differences count. At x = 2 the neighbours are 51 and 53,
    // which adds 2 to 128; at x = 0 the left neighbour is the repeated 50, which leaves 51 - 50 =
    // 1.
    fill(&ramp, [](int x, int, int) { return 50 + x; });
    ASSERT_EQ(0, filterEmboss(&ramp, nullptr, nullptr));
    EXPECT_EQ(129, at(ramp, 0, 1));
    EXPECT_EQ(130, at(ramp, 2, 1));
    EXPECT_EQ(129, at(ramp, 5, 1));
    bitmapFree(&ramp);
}

// In a flat picture a window holds one value v, so a linear kernel's answer depends on the sum of
// its weights: equal to the divisor it gives v back, and zero gives the bias, 128 for the edge and
// emboss kernels. Sharpen at 100 gives 100 x v - 100 x v = 0, while 99 still returns v.
TEST(WindowFilters, UniformImages) {
    typedef std::function<ImageResult(BitmapRecord*)> Op;
    const struct {
        const char* name;
        Op op;
        int expect;  // -1: unchanged
    } cases[] = {
        {"detail", [](BitmapRecord* b) { return filterKernel3x3(b, nullptr, nullptr, 0); }, -1},
        {"focus", [](BitmapRecord* b) { return filterKernel3x3(b, nullptr, nullptr, 1); }, -1},
        {"restore", [](BitmapRecord* b) { return filterKernel3x3(b, nullptr, nullptr, 2); }, -1},
        {"index 3", [](BitmapRecord* b) { return filterKernel3x3(b, nullptr, nullptr, 3); }, -1},
        {"edge light", [](BitmapRecord* b) { return filterKernel3x3(b, nullptr, nullptr, 4); }, 128},
        {"edge heavy", [](BitmapRecord* b) { return filterKernel3x3(b, nullptr, nullptr, 6); }, 128},
        {"emboss more", [](BitmapRecord* b) { return filterKernel3x3(b, nullptr, nullptr, 8); }, 128},
        {"outline", [](BitmapRecord* b) { return filterOutline5x5(b, nullptr); }, 0},
        {"enhance edges 100", [](BitmapRecord* b) { return filterEnhanceEdges(b, nullptr, nullptr, 100); }, -1},
        {"enhance edges 0", [](BitmapRecord* b) { return filterEnhanceEdges(b, nullptr, nullptr, 0); }, -1},
        {"average 15", [](BitmapRecord* b) { return filterAverage(b, nullptr, nullptr, 15); }, -1},
        {"blur 37", [](BitmapRecord* b) { return filterBlur(b, nullptr, nullptr, 37); }, -1},
        {"soften 100", [](BitmapRecord* b) { return filterSoften(b, nullptr, nullptr, 100); }, -1},
        {"sharpen 99", [](BitmapRecord* b) { return filterSharpen(b, nullptr, nullptr, 99); }, -1},
        {"sharpen 100", [](BitmapRecord* b) { return filterSharpen(b, nullptr, nullptr, 100); }, 0},
        {"unsharp", [](BitmapRecord* b) { return filterUnsharpMask(b, nullptr, nullptr, 7, 2.5, 0); }, -1},
        {"reduce noise", [](BitmapRecord* b) { return filterReduceNoise(b, nullptr, nullptr); }, -1},
        {"median 4", [](BitmapRecord* b) { return filterMedianBox(b, nullptr, nullptr, 4); }, -1},
        {"cross 5", [](BitmapRecord* b) { return filterMedianCross(b, nullptr, nullptr, 5); }, -1},
    };
    for (const auto& c : cases) {
        BitmapRecord bm = make(kPixBgr, 9, 7);
        // The components get 90, 91 and 92, so a filter that mixed or swapped them would be
        // noticed even on a flat picture.
        fill(&bm, [](int, int, int ch) { return 90 + ch; });
        ASSERT_EQ(0, c.op(&bm)) << c.name;
        for (int32_t y = 0; y < bm.height; ++y)
            for (int32_t x = 0; x < bm.width; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_EQ(c.expect < 0 ? 90 + ch : c.expect, at(bm, x, y, ch)) << c.name << " at " << x << "," << y;
        bitmapFree(&bm);
    }
}

// Arguments out of range must give 16, with the source unchanged and the destination still empty;
// a pixel type the filter does not take must give 17.
TEST(WindowFilters, BadParametersAndTypesLeaveImageUntouched) {
    typedef std::function<ImageResult(BitmapRecord*, BitmapRecord*)> Op;
    const struct {
        const char* name;
        Op op;
        ImageResult expect;
    } cases[] = {
        {"average 1", [](BitmapRecord* s, BitmapRecord* d) { return filterAverage(s, d, nullptr, 1); }, 16},
        {"average 16", [](BitmapRecord* s, BitmapRecord* d) { return filterAverage(s, d, nullptr, 16); }, 16},
        {"gaussian 26", [](BitmapRecord* s, BitmapRecord* d) { return filterGaussian(s, d, nullptr, 26); }, 16},
        {"maximum 16", [](BitmapRecord* s, BitmapRecord* d) { return filterMaximum(s, d, nullptr, 16); }, 16},
        {"minimum 1", [](BitmapRecord* s, BitmapRecord* d) { return filterMinimum(s, d, nullptr, 1); }, 16},
        {"median 16", [](BitmapRecord* s, BitmapRecord* d) { return filterMedianBox(s, d, nullptr, 16); }, 16},
        {"cross 1", [](BitmapRecord* s, BitmapRecord* d) { return filterMedianCross(s, d, nullptr, 1); }, 16},
        {"blur 101", [](BitmapRecord* s, BitmapRecord* d) { return filterBlur(s, d, nullptr, 101); }, 16},
        {"soften -1", [](BitmapRecord* s, BitmapRecord* d) { return filterSoften(s, d, nullptr, -1); }, 16},
        {"soften 2000", [](BitmapRecord* s, BitmapRecord* d) { return filterSoften(s, d, nullptr, 2000); }, 16},
        {"sharpen 101", [](BitmapRecord* s, BitmapRecord* d) { return filterSharpen(s, d, nullptr, 101); }, 16},
        {"enhance edges 102", [](BitmapRecord* s, BitmapRecord* d) { return filterEnhanceEdges(s, d, nullptr, 102); }, 16},
        {"divisor 0", [](BitmapRecord* s, BitmapRecord* d) {
             // Zeroing leaves the divisor at 0. The size is a valid 3, so it is the divisor that
             // gets refused.
             ConvolutionKernel k{};
             k.size = 3;
             return filterConvolve(s, d, nullptr, &k);
         }, 16},
        {"rect outside", [](BitmapRecord* s, BitmapRecord* d) {
             const ImageRect r{50, 0, 4, 4};
             return filterAverage(s, d, &r, 3);
         }, 16},
    };
    BitmapRecord bm = makeRandom(kPixRgb, 12, 10, 7);
    const std::vector<uint8_t> before = storageBytes(bm);
    for (const auto& c : cases) {
        BitmapRecord dst{};
        EXPECT_EQ(c.expect, c.op(&bm, &dst)) << c.name;
        // A refused call may not leave a buffer in dst, which is also why this loop frees nothing.
        EXPECT_EQ(nullptr, dst.pixels) << c.name;
        EXPECT_EQ(before, storageBytes(bm)) << c.name;
    }
    bitmapFree(&bm);

    BitmapRecord bi = make(kPixBilevel, 16, 4);
    EXPECT_EQ(17, filterGaussian(&bi, nullptr, nullptr, 3));
    EXPECT_EQ(17, filterMedianBox(&bi, nullptr, nullptr, 3));
    EXPECT_EQ(17, filterKernel3x3(&bi, nullptr, nullptr, 0));
    EXPECT_EQ(17, filterUnsharpMask(&bi, nullptr, nullptr, 3, 1, 0));
    bitmapFree(&bi);
}

TEST(WindowFilters, RectangleAlphaAndPalette) {
    // A 1 x 1 rectangle changes only its pixel, but its window reads outside.
    BitmapRecord bm = makeRandom(kPixRgb, 11, 11, 8);
    BitmapRecord out{};
    const ImageRect one{5, 5, 1, 1};
    ASSERT_EQ(0, filterMaximum(&bm, &out, &one, 3));
    for (int32_t y = 0; y < 11; ++y)
        for (int32_t x = 0; x < 11; ++x)
            for (int c = 0; c < 3; ++c) {
                uint8_t expect = at(bm, x, y, c);
                if (x == 5 && y == 5)
                    for (int i = 4; i <= 6; ++i)
                        for (int j = 4; j <= 6; ++j) expect = std::max(expect, at(bm, j, i, c));
                ASSERT_EQ(expect, at(out, x, y, c));
            }
    bitmapFree(&out);
    bitmapFree(&bm);

    // The alpha byte of four-component types is kept by the 3 x 3 kernels and
    // the sharpen, wherever the type puts it.
    for (uint16_t type : {kPixRgba, kPixArgb, kPixAbgr, kPixBgra}) {
        BitmapRecord a = makeRandom(type, 9, 8, 9);
        const int alpha = (type == kPixArgb || type == kPixAbgr) ? 0 : 3;
        // The unary plus turns each captureless lambda into a plain function pointer. Without it
        // the two would have different types and the braced list could not be deduced.
        for (auto op : {+[](BitmapRecord* s, BitmapRecord* d) { return filterKernel3x3(s, d, nullptr, 5); },
                        +[](BitmapRecord* s, BitmapRecord* d) { return filterSharpen(s, d, nullptr, 60); }}) {
            BitmapRecord r{};
            ASSERT_EQ(0, op(&a, &r));
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 0; x < 9; ++x) ASSERT_EQ(at(a, x, y, alpha), at(r, x, y, alpha)) << type;
            bitmapFree(&r);
        }
        bitmapFree(&a);
    }

    // A palette image is filtered on the colours it names, its transparent
    // index becoming alpha, which the kernel keeps; the result carries the comment.
    BitmapRecord pal = makeRandom(kPixPalette, 8, 8, 10);
    for (int i = 0; i < kPalAlpha; ++i) pal.palette[i] = uint8_t(i * 7);
    pal.transparentIndex = 3;
    pal.comment = strdup("kept");
    BitmapRecord r{};
    // Filtered colours need not exist in the palette, so the result changes type to RGBA, with
    // alpha 0 where the index was 3 and 255 elsewhere.
    ASSERT_EQ(0, filterEdgeDetectMedium(&pal, &r, nullptr));
    ASSERT_EQ(kPixRgba, r.pixelType);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(at(pal, x, y) == 3 ? 0 : 255, at(r, x, y, 3));
    EXPECT_STREQ("kept", r.comment);
    bitmapFree(&r);
    bitmapFree(&pal);
}

TEST(WindowFilters, UnsharpMaskThresholdAndRectangle) {
    BitmapRecord bm = makeRandom(kPixRgb, 30, 20, 11);
    BitmapRecord blurred{}, sharp{};
    ASSERT_EQ(0, filterStackBlur(&bm, &blurred, 3));
    ASSERT_EQ(0, filterUnsharpMask(&bm, &sharp, nullptr, 3, 1.5, 10));
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t p = 0; p < 90; ++p) {
            const int s = bitmapRow(&bm, y)[p], b = bitmapRow(&blurred, y)[p];
            // The doubled difference is compared with the threshold of 10, so 5 is the smallest
            // difference that counts; a smaller one leaves the component as it was.
            const int d = std::abs(2 * (s - b)) >= 10 ? s - b : 0;
            // With s = 100 and b = 93, d is 7 and the sum 110.5 is cut to 110; with b = 107 it is
            // 89.5, cut to 89. Clamping comes after the cut.
            ASSERT_EQ(std::min(255, std::max(0, int(d * 1.5 + s))), bitmapRow(&sharp, y)[p]);
        }
    bitmapFree(&blurred);
    bitmapFree(&sharp);

    // Inside a rectangle the blur sees only the rectangle; outside nothing changes.
    const ImageRect r{5, 4, 10, 8};
    BitmapRecord inRect{}, part{};
    ASSERT_EQ(0, filterUnsharpMask(&bm, &inRect, &r, 4, 2.0, 0));
    // The crop gives the expected inside: at its borders the blur has just the crop's own pixels
    // to read. bm still holds the original, because the call above wrote to inRect.
    ASSERT_EQ(0, transformCrop(&bm, &part, &r));
    ASSERT_EQ(0, filterUnsharpMask(&part, nullptr, nullptr, 4, 2.0, 0));
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 30; ++x)
            for (int c = 0; c < 3; ++c) {
                const bool inside = x >= 5 && x < 15 && y >= 4 && y < 12;
                ASSERT_EQ(inside ? at(part, x - 5, y - 4, c) : at(bm, x, y, c), at(inRect, x, y, c));
            }
    bitmapFree(&inRect);
    bitmapFree(&part);
    bitmapFree(&bm);
}

// In-place calls are the hard case for threads: a window needs its neighbouring rows as they were
// before filtering, even where another thread is writing them. The soften case adds a rectangle
// that starts and ends inside the picture.
TEST(WindowFilters, ThreadCountIndependent) {
    typedef std::function<ImageResult(BitmapRecord*)> Op;
    const Op ops[] = {
        [](BitmapRecord* b) { return filterGaussian(b, nullptr, nullptr, 7); },
        [](BitmapRecord* b) { return filterAverage(b, nullptr, nullptr, 5); },
        [](BitmapRecord* b) { return filterMedianBox(b, nullptr, nullptr, 5); },
        [](BitmapRecord* b) { return filterMedianCross(b, nullptr, nullptr, 4); },
        [](BitmapRecord* b) { return filterMaximum(b, nullptr, nullptr, 4); },
        [](BitmapRecord* b) { return filterKernel3x3(b, nullptr, nullptr, 8); },
        [](BitmapRecord* b) { return filterSharpen(b, nullptr, nullptr, 40); },
        [](BitmapRecord* b) { return filterUnsharpMask(b, nullptr, nullptr, 6, 1.2, 3); },
        [](BitmapRecord* b) {
            const ImageRect r{3, 2, 20, 30};
            return filterSoften(b, nullptr, &r, 50);
        },
    };
    BitmapRecord bm = makeRandom(kPixBgra, 45, 53, 12);
    for (const Op& op : ops) expectThreadIndependent(bm, op);
    bitmapFree(&bm);
}

}  // namespace
