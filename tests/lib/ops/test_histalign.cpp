/*
 * Checks two histogram operations: one stretches the used range of levels to 0..255, the other
 * slides it so that its middle nears a target. Worked ranges are compared both by pixel value and
 * by the diagnostic line the library sends to a message sink, which a small collector holds for
 * the length of a scope. Further tests cover flat images, bad arguments, unsupported types,
 * palettes and grey images with few levels. Two tests compare with outside references, NumPy
 * scripts and ImageMagick, and are skipped when those tools are not there.
 */
#include <cmath>
#include <string>
#include <vector>

#include "lib/core/messages.h"
#include "lib/ops/histalign.h"
#include "tests/lib/ops/numpy_ref.h"
#include "tests/lib/ops/ops_test_util.h"

using namespace opstest;

namespace {

// Collects the library's diagnostic lines while alive.
struct Messages {
    std::vector<std::string> lines;
    Messages() {
        // The sink is a plain function pointer, so the lambda captures nothing and gets this
        // object through the user pointer. The object must therefore stay at its address while it
        // is registered.
        librarySetMessageSink([](const char* t, void* u) { static_cast<Messages*>(u)->lines.push_back(t); }, this);
    }
    // This clears the sink and does not restore an earlier one, so two collectors must not
    // overlap: the first to die would silence the other.
    ~Messages() { librarySetMessageSink(nullptr, nullptr); }
    bool has(const std::string& line) const {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
};

// One grey pixel of every value lo..hi (and a second row of the same).
BitmapRecord greySpan(int lo, int hi) {
    // Value v stands in column v - lo, which the tests rely on: 50..200 gives 151 columns and 125
    // is found in column 75.
    BitmapRecord bm = make(kPixGrey, hi - lo + 1, 2);
    // With 256 levels the stored bytes are the greys themselves; with fewer they would count as
    // indexes and be scaled.
    bm.colorsUsed = 256;
    fill(&bm, [lo](int x, int, int) { return lo + x; });
    return bm;
}

}  // namespace

TEST(NormalizeEx, WorkedRangeWithAndWithoutExpansionLimit) {
    {
        Messages m;
        BitmapRecord bm = greySpan(50, 200);
        ASSERT_EQ(0, adjustNormalizeEx(&bm, nullptr, 0, 0, 0));
        EXPECT_TRUE(m.has("remapping 50..200 to 0..255"));
        EXPECT_EQ(0, at(bm, 0, 0));
        // The map rounds to nearest: (75 * 255 + 75) / 150 = 128.
        EXPECT_EQ(128, at(bm, 125 - 50, 0));
        EXPECT_EQ(255, at(bm, 150, 1));
        bitmapFree(&bm);
    }
    {
        Messages m;
        BitmapRecord bm = greySpan(50, 200);
        ASSERT_EQ(0, adjustNormalizeEx(&bm, nullptr, 0, 0, 10));
        // The full stretch is 255 / 150 = 1.7, an expansion of 70%. A limit of 10% asks for a
        // range of 255 / 1.1 = 231.8, which is 81 more than 150 after truncation. These 81 are
        // shared out by the room of 50 below and 55 above: 39 go down and 42 go up, giving
        // 11..242.
        EXPECT_TRUE(m.has("limiting expansion of 70.0% to 10.0%"));
        EXPECT_TRUE(m.has("remapping 11..242 to 0..255"));
        EXPECT_EQ((39 * 255 + 115) / 231, at(bm, 0, 0));  // 50 sits 39 above the widened black point
        bitmapFree(&bm);
    }
}

TEST(NormalizeEx, UniformImageStaysAsItIs) {
    // One level has no spread to stretch and no middle to move, with or
    // without a limit to the expansion.
    BitmapRecord bm = make(kPixRgb, 5, 3);
    fill(&bm, [](int, int, int) { return 100; });
    for (double expansion : {0.0, 10.0}) {
        Messages m;
        BitmapRecord out{};
        ASSERT_EQ(0, adjustNormalizeEx(&bm, &out, 0, 0, expansion));
        EXPECT_EQ(storageBytes(bm), storageBytes(out));
        // The streamed front() is evaluated only when the expectation fails, that is when there is
        // a line to show.
        EXPECT_TRUE(m.lines.empty()) << m.lines.front();
        bitmapFree(&out);
    }
    ASSERT_EQ(0, adjustAlignHistogram(&bm, nullptr, 0, 0, 0.9));
    ASSERT_EQ(0, adjustNormalizeEx(&bm, nullptr, 0, 0, 0));
    EXPECT_EQ(100, at(bm, 2, 1, 1));
    // Limits that meet leave no range either.
    BitmapRecord span = greySpan(10, 90);
    // The span has 162 pixels, two to a level, and 60% of them is 97. Counted as in the reference
    // script below, the black point climbs to 58 and the white point drops to 42, so they have
    // crossed.
    ASSERT_EQ(0, adjustAlignHistogram(&span, nullptr, 60, 60, 0.9));
    EXPECT_EQ(10, at(span, 0, 0));
    bitmapFree(&span);
    bitmapFree(&bm);
}

TEST(AlignHistogram, WorkedShifts) {
    struct Case {
        int lo, hi;
        double target;
        const char* line;
        int shift;
    } cases[] = {
        {50, 100, 0.5, "remapping 50..100 to 102..152", 52},
        {20, 60, 0.0, "remapping 20..60 to 0..40", -20},
        {200, 240, 1.0, "remapping 200..240 to 215..255", 15},  // capped by the room above
        {20, 60, 7.5, "remapping 20..60 to 215..255", 195},     // far targets end at the edge
    };
    // The shift is the target level minus the middle of the range, cut to the room on that side.
    // For 50..100 and 0.5 that is 127 - 75 = 52. For 20..60 and 0.0 it would be -40, but only 20
    // levels are free below, so the range keeps its width and stops at 0.
    for (const Case& c : cases) {
        Messages m;
        BitmapRecord bm = greySpan(c.lo, c.hi);
        ASSERT_EQ(0, adjustAlignHistogram(&bm, nullptr, 0, 0, c.target));
        EXPECT_TRUE(m.has(c.line)) << c.line;
        EXPECT_EQ(c.lo + c.shift, at(bm, 0, 0)) << c.line;
        EXPECT_EQ(c.hi + c.shift, at(bm, c.hi - c.lo, 1)) << c.line;
        bitmapFree(&bm);
    }
}

TEST(HistogramOps, BadFractionsTypesAndDepth) {
    BitmapRecord bm = greySpan(10, 90);
    // NaN is listed because it compares false with both ends of the range, so a plain test for
    // below 0 or above 100 would not catch it.
    for (double bad : {-0.5, 100.5, std::nan("")}) {
        EXPECT_EQ(kImageBadParameter, adjustNormalizeEx(&bm, nullptr, bad, 0, 0));
        EXPECT_EQ(kImageBadParameter, adjustNormalizeEx(&bm, nullptr, 0, bad, 0));
        EXPECT_EQ(kImageBadParameter, adjustAlignHistogram(&bm, nullptr, bad, 0, 0.5));
        EXPECT_EQ(kImageBadParameter, adjustAlignHistogram(&bm, nullptr, 0, bad, 0.5));
    }
    // The target has no upper limit, as 7.5 above shows, but NaN gives no level to aim at.
    EXPECT_EQ(kImageBadParameter, adjustAlignHistogram(&bm, nullptr, 0, 0, std::nan("")));
    EXPECT_EQ(10, at(bm, 0, 0));
    bitmapFree(&bm);
    for (uint16_t type : {kPixBilevel, kPixCmyk}) {
        BitmapRecord other = make(type, 6, 6);
        EXPECT_EQ(kImageUnsupportedType, adjustNormalizeEx(&other, nullptr, 0, 0, 0)) << type;
        EXPECT_EQ(kImageUnsupportedType, adjustAlignHistogram(&other, nullptr, 0, 0, 0.5)) << type;
        bitmapFree(&other);
    }
    BitmapRecord deep{};
    ASSERT_EQ(0, bitmapAllocateDeep(&deep, kPixRgb16, 4, 6, 6, 16));
    EXPECT_EQ(kImageUnsupportedType, adjustNormalizeEx(&deep, nullptr, 0, 0, 0));
    EXPECT_EQ(kImageUnsupportedType, adjustAlignHistogram(&deep, nullptr, 0, 0, 0.5));
    // The refusal must come before any conversion to 8 bits, so the depth is still the old one.
    EXPECT_EQ(16, deep.bitsPerComponent);
    bitmapFree(&deep);
}

TEST(HistogramOps, PaletteEntriesAndFewLevelGrey) {
    // A palette image changes its entries once, its indexes stay.
    BitmapRecord pal = make(kPixPalette, 4, 1);
    pal.colorsUsed = 3;
    const uint8_t entries[3][3] = {{60, 60, 60}, {80, 70, 90}, {100, 100, 100}};
    // The palette is planar: component c of entry i is at c * 256 + i.
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) pal.palette[c * 256 + i] = entries[i][c];
    // Index 0 occurs twice in the four pixels, so an entry shifted once for each pixel using it
    // would move too far.
    fill(&pal, [](int x, int, int) { return x % 3; });
    BitmapRecord out{};
    // All three components move by the same amount, so entry 1 goes from 80, 70, 90 to 20, 10, 30.
    ASSERT_EQ(0, adjustAlignHistogram(&pal, &out, 0, 0, 0.0));  // range 60..100 slides down by 60
    EXPECT_EQ(storageBytes(pal), storageBytes(out));
    EXPECT_EQ(3, out.colorsUsed);
    EXPECT_EQ(20, out.palette[kPalRed + 1]);
    EXPECT_EQ(10, out.palette[kPalGreen + 1]);
    EXPECT_EQ(40, out.palette[kPalBlue + 2]);
    EXPECT_EQ(60, pal.palette[kPalRed]);  // the source is untouched
    bitmapFree(&out);
    bitmapFree(&pal);

    // Sixteen grey levels stand for 0, 17, ..., 255: indexes 2..5 are greys 34..85.
    BitmapRecord grey = make(kPixGrey, 4, 1);
    grey.colorsUsed = 16;
    fill(&grey, [](int x, int, int) { return 2 + x; });
    Messages m;
    ASSERT_EQ(0, adjustNormalizeEx(&grey, nullptr, 0, 0, 0));
    EXPECT_TRUE(m.has("remapping 34..85 to 0..255"));
    // The stretched values are stored as plain greys, so the level count has to become 256; left
    // at 16, the bytes would be read as indexes.
    EXPECT_EQ(256, grey.colorsUsed);
    EXPECT_EQ(0, at(grey, 0, 0));
    EXPECT_EQ(255, at(grey, 3, 0));
    bitmapFree(&grey);
}

TEST(HistogramOps, MatchesNumpyReferenceWithFractions) {
    SKIP_WITHOUT_SCIPY();
    // The luminance weights add up to 256, hence the shift by 8. A limit point moves inward until
    // the pixels passed exceed the allowed count: 2.5% of the 2257 pixels allows 56. The
    // single-precision steps are deliberate, as a different rounding just before a truncation can
    // move a level by one.
    const std::string measure =
        "ro, go, bo = 2, 1, 0\n"  // BGRA
        "lum = (77 * a[..., ro] + 150 * a[..., go] + 29 * a[..., bo]) >> 8\n"
        "hist = np.bincount(lum.ravel(), minlength=256)\n"
        "n = float(np.float32(w * h))\n"
        "def points(black, white):\n"
        "    tb = int(np.trunc(n * black / 100)); tw = int(np.trunc(n * white / 100))\n"
        "    lo, s = 0, hist[0]\n"
        "    while s <= tb and lo < 255: lo += 1; s += hist[lo]\n"
        "    hi, s = 255, hist[255]\n"
        "    while s <= tw and hi > 0: hi -= 1; s += hist[hi]\n"
        "    return lo, hi\n"
        "def apply(t):\n"
        "    o = a.copy()\n"
        "    for c in (ro, go, bo): o[..., c] = t[a[..., c]]\n"
        "    save(o)\n";
    // The range is widened only if the full stretch F is stronger than the limit L, here 1.3.
    // Adding d // 2 before the division rounds to nearest.
    const std::string normalize = measure +
                                  "lo, hi = points(2.5, 1.5)\n"
                                  "L = np.float32(30 / 100 + 1); F = np.float32(255) / np.float32(hi - lo)\n"
                                  "if L < F:\n"
                                  "    E = np.trunc(np.float32(255) / L - np.float32(hi - lo)); room = 255 - hi + lo\n"
                                  "    lo, hi = lo - int(np.trunc(lo / room * E + 0.5)), hi + int(np.trunc((255 - hi) / room * E + 0.5))\n"
                                  "t = np.zeros(256, np.int64); d = hi - lo\n"
                                  "for v in range(256): t[v] = 0 if v < lo else (255 if v > hi else min(255, ((v - lo) * 255 + d // 2) // d))\n"
                                  "apply(t)\n";
    const std::string align = measure +
                              "lo, hi = points(3, 4)\n"
                              "m = (lo + hi) // 2; t = int(np.trunc(np.float32(0.8 * 255)))\n"
                              "s = min(t - m, 255 - hi) if t > m else max(t - m, -lo)\n"
                              "apply(np.clip(np.arange(256) + s, 0, 255))\n";
    BitmapRecord src = makeRandom(kPixBgra, 61, 37, 3);
    // Keep the range inside 0..255 so expansion and shift both matter.
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width * 4; ++x) bitmapRow(&src, y)[x] = uint8_t(40 + bitmapRow(&src, y)[x] * 150 / 255);
    BitmapRecord a{}, b{};
    ASSERT_EQ(0, adjustNormalizeEx(&src, &a, 2.5, 1.5, 30));
    EXPECT_EQ(numpyReference(src, normalize), allBytes(a));
    ASSERT_EQ(0, adjustAlignHistogram(&src, &b, 3, 4, 0.8));
    EXPECT_EQ(numpyReference(src, align), allBytes(b));
    bitmapFree(&a);
    bitmapFree(&b);
    bitmapFree(&src);
}

TEST(NormalizeEx, FullStretchMatchesImageMagickAutoLevel) {
    SKIP_WITHOUT_CONVERT();
    TempDir dir;
    BitmapRecord bm = make(kPixGrey, 40, 30);
    bm.colorsUsed = 256;
    // The values run from 37 to 196, so neither end is already at 0 or 255 and both must move.
    fill(&bm, [](int x, int y, int) { return 37 + (x * 5 + y * 3) % 160; });
    oracle::Image in{bm.width, bm.height, 1, pictureBytes(bm)};
    ASSERT_TRUE(oracle::writePnm(dir.file("in.pgm"), in));
    ASSERT_TRUE(oracle::run({kConvert, dir.file("in.pgm"), "-auto-level", "-depth", "8", dir.file("out.pgm")}));
    oracle::Image ref;
    ASSERT_TRUE(oracle::readPnm(dir.file("out.pgm"), &ref));
    ASSERT_EQ(0, adjustNormalizeEx(&bm, nullptr, 0, 0, 0));
    const std::vector<uint8_t> ours = pictureBytes(bm);
    ASSERT_EQ(ref.data.size(), ours.size());
    // One level of difference is allowed for the rounding of the two programs.
    for (size_t i = 0; i < ours.size(); ++i) ASSERT_NEAR(ref.data[i], ours[i], 1) << i;
    bitmapFree(&bm);
}
