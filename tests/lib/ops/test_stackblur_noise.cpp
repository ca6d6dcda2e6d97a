/*
 * Checks the stack blur and the noise operations on small generated bitmaps. The blur is compared
 * with a direct triangle-weighted sum that uses the same multiplier and shift tables, so the
 * tables are verified first on their own. Noise is mostly tested through seeded calls, which makes
 * the samples repeatable, and is judged by limits, mean and spread; one test covers the unseeded
 * call, whose noise depends on the current second. Thread independence, untouched alpha and
 * refused pixel types are checked as well.
 */
#include <algorithm>
#include <cmath>
#include <ctime>

#include "lib/ops/noise.h"
#include "lib/ops/stackblur.h"
#include "tests/lib/ops/ops_test_util.h"

using namespace opstest;

namespace {

TEST(StackBlur, TablesKeepEveryValueAndFit32Bits) {
    const StackBlurTables& t = stackBlurTables();
    const uint32_t mul[] = {512, 512, 456, 512, 328, 456, 335, 512}, shr[] = {9, 11, 12, 13, 13, 14, 14, 15};
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(mul[r], t.mul[r]) << r;
        EXPECT_EQ(shr[r], t.shr[r]) << r;
    }
    EXPECT_EQ(259u, t.mul[254]);
    EXPECT_EQ(24u, t.shr[254]);
    for (int r = 0; r < 255; ++r) {
        // The triangle weights of radius r add up to (r + 1) squared, and the multiplier and shift
        // replace the division by that sum. For r = 2, 9 * 456 = 4104 stands in for 4096, and 255
        // * 4104 >> 12 is still 255.
        const uint64_t d = uint64_t(r + 1) * uint64_t(r + 1);
        // The largest weighted sum times its multiplier has to fit 32 bits, or the blur would wrap
        // around. Radius 254 comes close: 255 * 65025 * 259 = 4294576125, just below 4294967296.
        ASSERT_LT(255 * d * t.mul[r], uint64_t(1) << 32) << r;
        for (uint32_t v = 0; v < 256; ++v) ASSERT_EQ(v, uint32_t(v * d * t.mul[r]) >> t.shr[r]) << r << " " << v;
    }
}

std::vector<uint8_t> blurLine(const std::vector<int>& line, int radius, bool column) {
    const int32_t n = int32_t(line.size());
    BitmapRecord bm = make(kPixGrey, column ? 1 : n, column ? n : 1);
    for (int32_t i = 0; i < n; ++i) bitmapRow(&bm, column ? i : 0)[column ? 0 : i] = uint8_t(line[size_t(i)]);
    // EXPECT is needed here, since a fatal ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(0, filterStackBlur(&bm, nullptr, radius));
    std::vector<uint8_t> v = storageBytes(bm);
    bitmapFree(&bm);
    return v;
}

TEST(StackBlur, LinesRadiiAndEdges) {
    const std::vector<int> spike = {0, 0, 0, 255, 0, 0, 0};
    // Radius 1 weighs neighbours 1, 2, 1 over 4: 255 / 4 truncates to 63 and 255 * 2 / 4 to 127.
    const std::vector<uint8_t> expect = {0, 0, 63, 127, 63, 0, 0};
    EXPECT_EQ(expect, blurLine(spike, 1, false));  // the row pass; the column pass of one row keeps it
    EXPECT_EQ(expect, blurLine(spike, 1, true));   // a one-pixel-wide image: the column pass blurs
    // Radii below 1 act as 1.
    EXPECT_EQ(blurLine(spike, 1, false), blurLine(spike, 0, false));
    EXPECT_EQ(blurLine(spike, 1, false), blurLine(spike, -5, false));

    // Each value is the triangle-weighted mean with the line's ends repeated,
    // at both ends alike: a dark edge of three values stays as dark on the
    // left as on the right.
    std::vector<int> line(300);
    for (size_t i = 0; i < line.size(); ++i) line[i] = i < 3 || i >= 297 ? 0 : int((i * 37 + i * i) % 256);
    for (int r : {3, 40, 254, 300}) {
        // Radii above 254 act as 254, the last table entry. That window spans 509 values, more
        // than the line has, so both ends are repeated within one sum.
        const int rr = r > 254 ? 254 : r;
        const std::vector<uint8_t> got = blurLine(line, r, false);
        EXPECT_EQ(got, blurLine(line, r, true)) << "the column pass differs from the row pass, r " << r;
        const StackBlurTables& t = stackBlurTables();
        for (int x = 0; x < 300; ++x) {
            uint32_t sum = 0;
            for (int k = -rr; k <= rr; ++k)
                sum += uint32_t(rr + 1 - std::abs(k)) * uint32_t(line[size_t(std::clamp(x + k, 0, 299))]);
            // The same truncating multiply and shift is applied as in the blur, so the match must
            // be exact, not merely close.
            ASSERT_EQ((sum * t.mul[rr]) >> t.shr[rr], got[size_t(x)]) << "r " << r << " x " << x;
        }
        std::vector<int> mirrored(line.rbegin(), line.rend());
        std::vector<uint8_t> back = blurLine(mirrored, r, false);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(got, back) << "the blur of the mirrored line is not the mirrored blur, r " << r;
    }
}

TEST(StackBlur, UniformImagesStayForEveryRadius) {
    BitmapRecord bm = make(kPixRgba, 6, 5);
    // The channels hold 40, 110, 180 and 250, so alpha is not fully opaque and weighting colours
    // by it is put to use. The blur runs in place again and again, so a rounding loss at one
    // radius could not go unnoticed.
    fill(&bm, [](int, int, int c) { return 40 + 70 * c; });
    const std::vector<uint8_t> before = storageBytes(bm);
    for (int r = 1; r <= 254; ++r) {
        ASSERT_EQ(0, filterStackBlur(&bm, nullptr, r));
        ASSERT_EQ(before, storageBytes(bm)) << r;
    }
    bitmapFree(&bm);
}

TEST(StackBlur, ChannelsDestinationAndThreads) {
    // Alpha is blurred with the colours, which are weighted by it: the one
    // visible colour, white, stays white where it spreads; the destination
    // drops the transparent index.
    BitmapRecord rgba = make(kPixArgb, 5, 5);
    fill(&rgba, [](int x, int y, int) { return x == 2 && y == 2 ? 255 : 0; });
    rgba.transparentIndex = 4;
    BitmapRecord out{};
    ASSERT_EQ(0, filterStackBlur(&rgba, &out, 1));
    EXPECT_EQ(255, at(rgba, 2, 2, 0));  // source untouched
    EXPECT_EQ(-1, out.transparentIndex);
    EXPECT_GT(at(out, 2, 2, 0), 0);
    EXPECT_LT(at(out, 2, 2, 0), 255);
    EXPECT_GT(at(out, 1, 2, 0), 0);
    // Byte 0 is alpha in this type, so the loop covers the colours. Without the weighting, the
    // colour at (1, 2) would be darkened by the transparent black around it.
    for (int c = 1; c < 4; ++c) {
        EXPECT_EQ(255, at(out, 2, 2, c));
        EXPECT_EQ(255, at(out, 1, 2, c));
    }
    bitmapFree(&out);
    bitmapFree(&rgba);

    BitmapRecord bi = make(kPixBilevel, 9, 3);
    EXPECT_EQ(17, filterStackBlur(&bi, nullptr, 3));
    bitmapFree(&bi);

    BitmapRecord bm = makeRandom(kPixBgr, 67, 45, 21);
    // Radius 50 exceeds the 45 rows, so the column window reaches past both ends of the picture.
    for (int r : {1, 9, 50})
        expectThreadIndependent(bm, [&](BitmapRecord* b) { return filterStackBlur(b, nullptr, r); });
    bitmapFree(&bm);
}

// A 128 x 128 grey field of one value.
BitmapRecord filledGreyLike(int v) {
    BitmapRecord bm = make(kPixGrey, 128, 128);
    fill(&bm, [v](int, int, int) { return v; });
    return bm;
}

// First seed whose first draw is the given 15-bit value.
uint32_t seedDrawing(int value) {
    // The search has no upper bound, so it ends only for a value that some seed yields as its
    // first draw. Each seed gets a fresh generator.
    for (uint32_t s = 0;; ++s) {
        NoiseRandom r{s};
        if (r.next() == value) return s;
    }
}

TEST(Noise, DistributionsAndLimits) {
    BitmapRecord bm = makeRandom(kPixRgb, 40, 30, 31);
    BitmapRecord out{};
    ASSERT_EQ(0, noiseAddSeeded(&bm, &out, nullptr, 0, kNoiseUniform, 5));
    EXPECT_EQ(storageBytes(bm), storageBytes(out));
    bitmapFree(&out);
    ASSERT_EQ(0, noiseAddSeeded(&bm, &out, nullptr, 100, kNoiseUniform, 5));
    bool changed = false;
    for (size_t i = 0; i < storageBytes(bm).size(); ++i) {
        const int a = storageBytes(bm)[i], b = storageBytes(out)[i];
        // Uniform noise of amount 100 moves a byte by at most half of that in either direction.
        ASSERT_LE(std::abs(a - b), 50);
        changed |= a != b;
    }
    EXPECT_TRUE(changed);
    bitmapFree(&out);

    // Poisson keeps black black; an amount of 0 would divide by zero.
    BitmapRecord black = make(kPixGrey, 8, 8);
    ASSERT_EQ(0, noiseAddSeeded(&black, nullptr, nullptr, 3, kNoisePoisson, 9));
    for (uint8_t v : storageBytes(black)) ASSERT_EQ(0, v);
    EXPECT_EQ(16, noiseAddPoisson(&black, nullptr, nullptr, 0));
    bitmapFree(&black);

    // Poisson noise keeps the tone of a flat field and spreads each value v
    // by the square root of v / amount, for few events and for many.
    for (double amount : {0.1, 0.5, 2.0, 5.0, 20.0, 100.0}) {
        for (int v : {30, 100, 200}) {
            BitmapRecord flat = filledGreyLike(v);
            ASSERT_EQ(0, noiseAddSeeded(&flat, nullptr, nullptr, amount, kNoisePoisson, 9));
            double sum = 0, squares = 0;
            const std::vector<uint8_t> bytes = storageBytes(flat);
            for (uint8_t b : bytes) sum += b, squares += double(b) * b;
            const double mean = sum / bytes.size(), spread = std::sqrt(squares / bytes.size() - mean * mean);
            // A value v stands for v * amount events, whose count spreads by its square root;
            // dividing by amount gives sqrt(v / amount). For v = 100 and amount 2 that is 7.07.
            const double expected = std::sqrt(v / amount);
            EXPECT_NEAR(v, mean, 0.5 + 0.1 * expected) << "amount " << amount << " value " << v;
            // A wide spread runs into the limits of a byte, which distorts it. With v = 30 and
            // amount 0.1 the expected 17.3 exceeds 7.5, so only the mean is checked.
            if (expected < v / 4.0) {
                EXPECT_NEAR(expected, spread, 0.5 + 0.1 * expected) << "amount " << amount << " value " << v;
            }
            bitmapFree(&flat);
        }
    }

    // Laplacian noise turns a draw of 0 or 32767 into white.
    for (int draw : {0, 32767}) {
        NoiseRandom rng{seedDrawing(draw)};
        EXPECT_EQ(255, noiseSample(&rng, 10, 2, kNoiseLaplacian)) << draw;
    }

    // Alpha bytes and pixels outside the rectangle stay.
    for (uint16_t type : {kPixRgba, kPixBgra, kPixAbgr, kPixArgb}) {
        BitmapRecord a = makeRandom(type, 12, 9, 32);
        const int alpha = (type == kPixArgb || type == kPixAbgr) ? 0 : 3;
        // The rectangle is left, top, width, height: it covers x from 2 to 7 and y from 3 to 6,
        // matching the bounds tested below.
        const ImageRect r{2, 3, 6, 4};
        ASSERT_EQ(0, noiseAddSeeded(&a, &out, &r, 200, kNoiseGaussian, 77));
        for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 12; ++x)
                for (int c = 0; c < 4; ++c)
                    if (c == alpha || x < 2 || x >= 8 || y < 3 || y >= 7) {
                        ASSERT_EQ(at(a, x, y, c), at(out, x, y, c));
                    }
        bitmapFree(&out);
        bitmapFree(&a);
    }
    BitmapRecord bi = make(kPixBilevel, 8, 2);
    EXPECT_EQ(17, noiseAddUniform(&bi, nullptr, nullptr, 10));
    bitmapFree(&bi);
    bitmapFree(&bm);
}

TEST(Noise, SameSecondSameNoise) {
    BitmapRecord bm = makeRandom(kPixRgb, 20, 20, 33);
    for (int16_t dist : {kNoiseUniform, kNoiseGaussian, kNoiseLaplacian, kNoisePoisson}) {
        BitmapRecord a{}, b{};
        std::time_t t0, t1;
        // Equal times before and after prove that both calls ran within one second and so drew the
        // same noise. Freeing at the top releases the results of a failed attempt; on the first
        // pass it meets the zeroed records.
        do {  // retry across a second boundary
            bitmapFree(&a);
            bitmapFree(&b);
            t0 = std::time(nullptr);
            ASSERT_EQ(0, noiseAdd(&bm, &a, nullptr, 0.5, dist));
            ASSERT_EQ(0, noiseAdd(&bm, &b, nullptr, 0.5, dist));
            t1 = std::time(nullptr);
        } while (t0 != t1);
        EXPECT_EQ(storageBytes(a), storageBytes(b)) << dist;
        bitmapFree(&a);
        bitmapFree(&b);
    }
    bitmapFree(&bm);
}

}  // namespace
