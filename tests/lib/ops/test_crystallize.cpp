#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <thread>

#include "lib/ops/crystallize.h"
#include "tests/lib/ops/effects_test_util.h"
#include "tests/lib/ops/ops_test_util.h"

using namespace opstest;

namespace {

std::vector<uint8_t> crystallized(const BitmapRecord& src, int method, double scale, double randomness, double edge,
                                  int fade, uint32_t seed = 1) {
    BitmapRecord in = copyOf(src), out{};
    EXPECT_EQ(0, effectCrystallizeSeeded(&in, &out, method, scale, randomness, edge, fade, seed));
    EXPECT_EQ(storageBytes(src), storageBytes(in));
    std::vector<uint8_t> v = storageBytes(out);
    bitmapFree(&in);
    bitmapFree(&out);
    return v;
}

// Every pixel a different colour, so the output tells which pixel was read.
BitmapRecord distinct(uint16_t type, int32_t w, int32_t h) {
    BitmapRecord bm = make(type, w, h);
    fill(&bm, [](int x, int y, int c) { return c == 0 ? x : (c == 1 ? y : (c == 2 ? 100 : 200)); });
    return bm;
}

size_t colourCount(const std::vector<uint8_t>& bytes, int bpp) {
    std::set<std::vector<uint8_t>> colours;
    for (size_t i = 0; i + bpp <= bytes.size(); i += bpp) colours.insert(std::vector<uint8_t>(bytes.begin() + i, bytes.begin() + i + bpp));
    return colours.size();
}

// The square grid's feature point of a cell, drawn the way the grid defines
// it: the cell generator restarted from the cell's coordinates.
void squarePoint(int64_t cx, int64_t cy, float randomness, float* m, float* o) {
    uint32_t state = uint32_t(571 * cx + 23 * cy);
    const auto draw = [&] {
        state = state * 214013u + 2531011u;
        return float(((state >> 16) & 0x7FFF) % 32000) / 32000.0f;
    };
    *m = (draw() - 0.5f) * randomness + 0.5f;
    *o = (draw() - 0.5f) * randomness + 0.5f;
}

}  // namespace

TEST(Crystallize, SquareCellsWithoutJitter) {
    // Method 1, randomness 0, no edge: square cells scale pixels wide, each
    // the colour of the pixel under its centre.
    BitmapRecord src = distinct(kPixRgb, 47, 31);
    for (int scale : {5, 8}) {
        const std::vector<uint8_t> out = crystallized(src, 1, scale, 0, 0, 0);
        for (int32_t y = 0; y < 31; ++y)
            for (int32_t x = 0; x < 47; ++x) {
                const int sx = std::min(46, x / scale * scale + scale / 2), sy = std::min(30, y / scale * scale + scale / 2);
                ASSERT_EQ(sx, out[(size_t(y) * 47 + x) * 3]) << scale << ": " << x << "," << y;
                ASSERT_EQ(sy, out[(size_t(y) * 47 + x) * 3 + 1]) << scale << ": " << x << "," << y;
            }
    }
    bitmapFree(&src);
}

TEST(Crystallize, NearestPointAgreesWithExhaustiveSearch) {
    // The search visits only the cells that can hold a nearer point; looking
    // at every cell within two must find the same nearest point.
    const int32_t w = 90, h = 70;
    BitmapRecord src = distinct(kPixRgb, w, h);
    const double scale = 7.5;
    const float randomness = 0.9f;
    const std::vector<uint8_t> out = crystallized(src, 1, scale, randomness, 0, 0);
    int mismatched = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const float nx = float(x / scale + 1000), ny = float(y / scale + 1000);
            const int64_t ix = int64_t(nx), iy = int64_t(ny);
            float best = 1e30f, bx = 0, by = 0;
            for (int64_t cy = iy - 2; cy <= iy + 2; ++cy)
                for (int64_t cx = ix - 2; cx <= ix + 2; ++cx) {
                    float m, o;
                    squarePoint(cx, cy, randomness, &m, &o);
                    const float dx = nx - (float(cx) + m), dy = ny - (float(cy) + o), d = std::sqrt(dx * dx + dy * dy);
                    if (d < best) best = d, bx = float(cx) + m, by = float(cy) + o;
                }
            const int sx = std::clamp(int(std::trunc((double(bx) - 1000) * scale)), 0, w - 1);
            const int sy = std::clamp(int(std::trunc((double(by) - 1000) * scale)), 0, h - 1);
            mismatched += out[(size_t(y) * w + x) * 3] != sx || out[(size_t(y) * w + x) * 3 + 1] != sy;
        }
    // Rounding can only matter for pixels all but equally far from two points.
    EXPECT_LE(mismatched, w * h / 200);
    bitmapFree(&src);
}

TEST(Crystallize, RandomGridAgreesWithItsDefinition) {
    // Method 0: each cell holds a Poisson-distributed number of points (the
    // 8192-entry table of mean 2.5, filled in single precision), placed by the
    // cell generator; every pixel takes the nearest point by city-block
    // distance. An exhaustive look at the cells within two finds the same.
    static uint8_t counts[8192] = {};
    float total = 0, factorial = 1;
    int64_t from = 0;
    for (int k = 0; k <= 9; ++k) {
        if (k > 0) factorial *= float(k);
        total += float(std::pow(2.5f, float(k)) * std::exp(-2.5f) / factorial);
        const int64_t to = int64_t(total * 8192);
        for (int64_t i = from; i < to && i < 8192; ++i) counts[i] = uint8_t(k);
        from = to;
    }
    const int32_t w = 90, h = 70;
    BitmapRecord src = distinct(kPixRgb, w, h);
    const double scale = 9;
    const std::vector<uint8_t> out = crystallized(src, 0, scale, 0.5, 0, 0);
    int mismatched = 0;
    std::set<int> seenCounts;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const float nx = float(x / scale + 1000), ny = float(y / scale + 1000);
            const int64_t ix = int64_t(nx), iy = int64_t(ny);
            float best = 1e30f, bx = 0, by = 0;
            for (int64_t cy = iy - 2; cy <= iy + 2; ++cy)
                for (int64_t cx = ix - 2; cx <= ix + 2; ++cx) {
                    uint32_t state = uint32_t(571 * cx + 23 * cy);
                    const auto step = [&] { state = state * 214013u + 2531011u; };
                    const auto draw = [&] {
                        step();
                        return float(((state >> 16) & 0x7FFF) % 32000) / 32000.0f;
                    };
                    step();
                    const int n = counts[(state >> 16) & 0x1FFF];
                    seenCounts.insert(n);
                    for (int i = 0; i < n; ++i) {
                        const float px = draw(), py = draw();
                        const float d = std::fabs(nx - float(cx) - px) + std::fabs(ny - float(cy) - py);
                        if (d < best) best = d, bx = float(cx) + px, by = float(cy) + py;
                    }
                }
            const int sx = std::clamp(int(std::trunc((double(bx) - 1000) * scale)), 0, w - 1);
            const int sy = std::clamp(int(std::trunc((double(by) - 1000) * scale)), 0, h - 1);
            mismatched += out[(size_t(y) * w + x) * 3] != sx || out[(size_t(y) * w + x) * 3 + 1] != sy;
        }
    EXPECT_LE(mismatched, w * h / 200);
    EXPECT_GE(seenCounts.size(), 4u);  // empty cells and crowded ones both occur
    bitmapFree(&src);
}

TEST(Crystallize, ScaleSeamsAndFading) {
    BitmapRecord src = make(kPixRgba, 80, 60);
    std::mt19937 rng(5);
    fill(&src, [&](int x, int y, int c) { return c == 3 ? 120 : 100 + (x * 3 + y * 5 + c * 30 + int(rng() % 7)) % 100; });
    for (int method = 0; method <= 4; ++method) {
        SCOPED_TRACE(method);
        // Greater scale, fewer and larger cells.
        const std::vector<uint8_t> small = crystallized(src, method, 6, 0.5, 0, 0);
        const std::vector<uint8_t> large = crystallized(src, method, 15, 0.5, 0, 0);
        EXPECT_LT(colourCount(large, 4), colourCount(small, 4));
        EXPECT_LT(colourCount(small, 4), size_t(80 * 60 / 10));

        // Seams without fading go towards black and opaque; cell middles keep
        // the flat colour.
        const std::vector<uint8_t> seams = crystallized(src, method, 10, 0.5, 0.5, 0);
        int dark = 0, kept = 0;
        for (size_t i = 0; i < seams.size(); i += 4) {
            ASSERT_GE(seams[i + 3], 120);
            dark += seams[i] < 50 && seams[i + 1] < 50 && seams[i + 2] < 50 && seams[i + 3] > 230;
        }
        const std::vector<uint8_t> flat = crystallized(src, method, 10, 0.5, 0, 0);
        for (size_t i = 0; i < seams.size(); i += 4) {
            for (int c = 0; c < 3; ++c) ASSERT_LE(seams[i + c], flat[i + c]);
            kept += std::memcmp(&seams[i], &flat[i], 4) == 0;
        }
        EXPECT_GT(dark, 0);
        EXPECT_GT(kept, 80 * 60 / 4);

        // With fading the seams blend two cells' colours: never darker than
        // the picture's darkest value.
        const std::vector<uint8_t> faded = crystallized(src, method, 10, 0.5, 0.5, 1);
        for (size_t i = 0; i < faded.size(); i += 4) {
            for (int c = 0; c < 3; ++c) ASSERT_GE(faded[i + c], 100);
            ASSERT_EQ(120, faded[i + 3]);
        }
        EXPECT_NE(faded, flat);
    }
    bitmapFree(&src);
}

TEST(Crystallize, GreyAndCmykKeepEveryByte) {
    BitmapRecord cmyk = make(kPixCmyk, 30, 20);
    fill(&cmyk, [](int, int, int c) { return 40 + 50 * c; });
    EXPECT_EQ(storageBytes(cmyk), crystallized(cmyk, 3, 6, 0.4, 0, 0));
    bitmapFree(&cmyk);
    BitmapRecord grey = distinct(kPixGrey, 40, 30);
    const std::vector<uint8_t> out = crystallized(grey, 1, 10, 0, 0, 0);
    for (int32_t x = 0; x < 40; ++x) EXPECT_EQ(x / 10 * 10 + 5, out[size_t(12) * 40 + x]);
    bitmapFree(&grey);
}

TEST(Crystallize, RepeatabilityThreadsAndConcurrentCalls) {
    BitmapRecord src = makeRandom(kPixBgr, 260, 200, 3);
    // Methods 0 and 1 do not use the call's gradient noise: any seed gives
    // the same cells. Methods 2 to 4 jitter by it, unless randomness is 0.
    for (int method = 0; method <= 4; ++method) {
        SCOPED_TRACE(method);
        const std::vector<uint8_t> a = crystallized(src, method, 9, 0.6, 0.3, method % 2, 11);
        EXPECT_EQ(a, crystallized(src, method, 9, 0.6, 0.3, method % 2, 11));
        if (method <= 1)
            EXPECT_EQ(a, crystallized(src, method, 9, 0.6, 0.3, method % 2, 12));
        else
            EXPECT_NE(a, crystallized(src, method, 9, 0.6, 0.3, method % 2, 12));
        if (method >= 2) {
            EXPECT_EQ(crystallized(src, method, 9, 0, 0.3, 0, 11), crystallized(src, method, 9, 0, 0.3, 0, 12));
        }
        expectThreadIndependent(src, [method](BitmapRecord* bm) {
            return effectCrystallizeSeeded(bm, nullptr, method, 9, 0.6, 0.3, 1, 5);
        });
    }
    // Several calls at once on other threads agree with one on its own.
    const std::vector<uint8_t> alone = crystallized(src, 0, 8, 0, 0.4, 0);
    std::vector<std::vector<uint8_t>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results) threads.emplace_back([&src, &r] { r = crystallized(src, 0, 8, 0, 0.4, 0); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(alone, r);
    bitmapFree(&src);
}

TEST(Crystallize, Refusals) {
    BitmapRecord bilevel = make(kPixBilevel, 16, 8), palette = makeRandom(kPixPalette, 16, 8, 1),
                 rgb = makeRandom(kPixRgb, 16, 8, 3);
    BitmapRecord deep{};
    ASSERT_EQ(0, bitmapAllocateDeep(&deep, kPixRgb, 4, 8, 8, 16));
    struct Case {
        const char* what;
        BitmapRecord* bm;
        double scale, randomness, edge;
        int expected;
    };
    const Case cases[] = {
        {"bilevel", &bilevel, 5, 0.5, 0.2, 16},
        {"palette", &palette, 5, 0.5, 0.2, 16},
        {"deep", &deep, 5, 0.5, 0.2, 17},
        {"scale 0", &rgb, 0, 0.5, 0.2, 16},
        {"negative scale", &rgb, -3, 0.5, 0.2, 16},
        {"NaN scale", &rgb, NAN, 0.5, 0.2, 16},
        {"cells too small to count", &rgb, 1e-9, 0.5, 0.2, 16},
        {"infinite randomness", &rgb, 5, INFINITY, 0.2, 16},
        {"NaN edge", &rgb, 5, 0.5, NAN, 16},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> before = effectstest::bufferBytes(*c.bm);
        BitmapRecord dst{};
        EXPECT_EQ(c.expected, effectCrystallize(c.bm, nullptr, 2, c.scale, c.randomness, c.edge, 0)) << c.what;
        EXPECT_EQ(c.expected, effectCrystallize(c.bm, &dst, 2, c.scale, c.randomness, c.edge, 0)) << c.what;
        EXPECT_EQ(nullptr, dst.pixels) << c.what;
        EXPECT_EQ(before, effectstest::bufferBytes(*c.bm)) << c.what;
    }
    // Methods outside the five and a huge jitter still give an image.
    BitmapRecord copy = copyOf(rgb);
    EXPECT_EQ(0, effectCrystallize(&copy, nullptr, 9, 4, 1e30, 0.3, 1));
    EXPECT_EQ(0, effectCrystallize(&copy, nullptr, -2, 4, 0.5, 0.3, 0));
    for (BitmapRecord* bm : {&bilevel, &palette, &rgb, &deep, &copy}) bitmapFree(bm);
}
