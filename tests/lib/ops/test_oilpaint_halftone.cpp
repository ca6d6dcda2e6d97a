#include <cmath>
#include <functional>
#include <set>

#include "lib/ops/convert.h"
#include "lib/ops/oilpaint.h"
#include "tests/lib/ops/effects_reference.h"
#include "tests/lib/ops/effects_test_util.h"
#include "tests/lib/ops/ops_test_util.h"

using namespace opstest;
using namespace effectstest;

namespace {

// Few distinct values, so the most frequent value and its ties matter.
BitmapRecord coarse(uint16_t type, int32_t w, int32_t h, unsigned seed) {
    BitmapRecord bm = make(type, w, h);
    std::mt19937 rng(seed);
    fill(&bm, [&](int, int, int) { return int(rng() % 5) * 60; });
    return bm;
}

}  // namespace

TEST(OilPaintHalftone, MatchNumpyReferences) {
    SKIP_WITHOUT_SCIPY();
    const ImageRect inner{4, 3, 15, 11};
    // The offsets of red, green and blue end each parameter list.
    std::vector<effectsref::Case> cases = {
        {"oil", coarse(kPixRgb, 24, 18, 1), {2, 0, 0, 24, 18, 0, 1, 2},
         [](BitmapRecord* s, BitmapRecord* d) { return effectOilPaint(s, d, nullptr, 2); }, 0},
        {"oil", coarse(kPixGrey, 26, 20, 2), {3, 4, 3, 15, 11, 0, 0, 0},
         [&](BitmapRecord* s, BitmapRecord* d) { return effectOilPaint(s, d, &inner, 3); }, 0},
        {"oil", makeRandom(kPixBgra, 20, 15, 3), {1, 0, 0, 20, 15, 2, 1, 0},
         [](BitmapRecord* s, BitmapRecord* d) { return effectOilPaint(s, d, nullptr, 1); }, 0},
        {"oil2", makeRandom(kPixBgr, 22, 17, 4), {2, 0, 0, 22, 17, 2, 1, 0},
         [](BitmapRecord* s, BitmapRecord* d) { return effectOilPaint2(s, d, nullptr, 2); }, 0},
        {"oil2", makeRandom(kPixArgb, 26, 20, 5), {3, 4, 3, 15, 11, 1, 2, 3},
         [&](BitmapRecord* s, BitmapRecord* d) { return effectOilPaint2(s, d, &inner, 3); }, 0},
        {"oil2", makeRandom(kPixGrey, 20, 16, 6), {2, 0, 0, 20, 16, 0, 0, 0},
         [](BitmapRecord* s, BitmapRecord* d) { return effectOilPaint2(s, d, nullptr, 2); }, 0},
        {"halftone", makeRandom(kPixRgb, 40, 30, 7), {0.2, 0, 1, 2},
         [](BitmapRecord* s, BitmapRecord* d) { return effectHalftone(s, d, 0.2); }, 1},
        {"halftone", makeRandom(kPixAbgr, 33, 27, 8), {0.37, 3, 2, 1},
         [](BitmapRecord* s, BitmapRecord* d) { return effectHalftone(s, d, 0.37); }, 1},
    };
    effectsref::expectMatches(cases);
}

// The three screens colour even a grey picture: it comes out as its RGB copy does.
TEST(OilPaintHalftone, GreyAsItsRgbCopy) {
    BitmapRecord grey = makeRandom(kPixGrey, 30, 20, 9);
    BitmapRecord copy{}, fromGrey{}, fromCopy{};
    ASSERT_EQ(0, convertBitmapType(&grey, &copy, kTargetRgb, kDitherNone));
    ASSERT_EQ(0, effectHalftone(&grey, &fromGrey, 0.125));
    ASSERT_EQ(0, effectHalftone(&copy, &fromCopy, 0.125));
    EXPECT_EQ(kPixRgb, fromGrey.pixelType);
    EXPECT_EQ(kPixGrey, grey.pixelType);
    EXPECT_EQ(storageBytes(fromCopy), storageBytes(fromGrey));
    for (BitmapRecord* b : {&grey, &copy, &fromGrey, &fromCopy}) bitmapFree(b);
}

TEST(OilPaintHalftone, WorkedExamples) {
    // Checkerboard of two colours, radius 1: an interior pixel keeps its own
    // colour, which holds 5 of the 9 window pixels.
    BitmapRecord board = make(kPixRgb, 8, 8);
    fill(&board, [](int x, int y, int c) { return (x + y) % 2 ? 20 + c : 200 - c; });
    BitmapRecord out{};
    ASSERT_EQ(0, effectOilPaint(&board, &out, nullptr, 1));
    for (int32_t y = 1; y < 7; ++y)
        for (int32_t x = 1; x < 7; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(at(board, x, y, c), at(out, x, y, c));
    bitmapFree(&out);

    // Radius 0 changes nothing in either oil paint; a uniform image is left
    // as it is by the second.
    for (auto op : {effectOilPaint, effectOilPaint2}) {
        ASSERT_EQ(0, op(&board, &out, nullptr, 0));
        EXPECT_EQ(storageBytes(board), storageBytes(out));
        bitmapFree(&out);
    }
    BitmapRecord flat = make(kPixRgba, 12, 9);
    fill(&flat, [](int, int, int c) { return 30 + 40 * c; });
    ASSERT_EQ(0, effectOilPaint2(&flat, &out, nullptr, 4));
    EXPECT_EQ(storageBytes(flat), storageBytes(out));
    bitmapFree(&out);

    // Halftone on white stays white wherever all four screens are at least f
    // from a dot centre; with f = 0.1 that is most of the image.
    fill(&flat, [](int, int, int) { return 255; });
    ASSERT_EQ(0, effectHalftone(&flat, &out, 0.1));
    int white = 0;
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 12; ++x) white += at(out, x, y, 0) == 255 && at(out, x, y, 1) == 255 && at(out, x, y, 2) == 255;
    EXPECT_GT(white, 12 * 9 / 2);
    for (int32_t y = 0; y < 9; ++y) EXPECT_EQ(255, at(out, 3, y, 3));  // alpha stays
    bitmapFree(&out);
    bitmapFree(&flat);
    bitmapFree(&board);
}

TEST(OilPaintHalftone, CmykBytesArePaintedNotDropped) {
    // Every byte of a CMYK pixel comes out of the second oil paint, not only
    // the first (the brightness reads the first byte).
    BitmapRecord cmyk = make(kPixCmyk, 10, 10);
    fill(&cmyk, [](int, int, int c) { return 10 + 50 * c; });
    BitmapRecord out{};
    ASSERT_EQ(0, effectOilPaint2(&cmyk, &out, nullptr, 2));
    EXPECT_EQ(storageBytes(cmyk), storageBytes(out));
    bitmapFree(&out);
    bitmapFree(&cmyk);
}

TEST(OilPaintHalftone, PointillizeDiscs) {
    BitmapRecord src = makeRandom(kPixRgb, 40, 30, 4);
    // A dot larger than the image: one disc in the colour of pixel (0, 0),
    // centred within half a dot of the corner.
    BitmapRecord out{};
    for (uint32_t seed : {5u, 6u, 7u}) {
        ASSERT_EQ(0, effectPointillizeSeeded(&src, &out, 100, seed));
        int painted = 0;
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 40; ++x) {
                const bool corner = at(out, x, y, 0) == at(src, 0, 0, 0) && at(out, x, y, 1) == at(src, 0, 0, 1) &&
                                    at(out, x, y, 2) == at(src, 0, 0, 2);
                ASSERT_TRUE(corner || (at(out, x, y, 0) == at(src, x, y, 0) && at(out, x, y, 2) == at(src, x, y, 2)));
                painted += corner;
            }
        EXPECT_GT(painted, 40 * 30 / 2);
        bitmapFree(&out);
    }
    // So large that the disc covers everything from any centre.
    ASSERT_EQ(0, effectPointillizeSeeded(&src, &out, 2000000000, 1));
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(at(src, 0, 0, 1), at(out, x, y, 1));
    bitmapFree(&out);

    // Otherwise every pixel is its own or the colour of a grid sample, the
    // same seed gives the same picture, and another seed another.
    const int a = 6;
    std::set<std::vector<uint8_t>> samples;
    for (int32_t y = 0; y < 30; y += a)
        for (int32_t x = 0; x < 40; x += a) samples.insert({at(src, x, y, 0), at(src, x, y, 1), at(src, x, y, 2)});
    BitmapRecord again{}, other{};
    ASSERT_EQ(0, effectPointillizeSeeded(&src, &out, a, 77));
    ASSERT_EQ(0, effectPointillizeSeeded(&src, &again, a, 77));
    ASSERT_EQ(0, effectPointillizeSeeded(&src, &other, a, 78));
    EXPECT_EQ(storageBytes(out), storageBytes(again));
    EXPECT_NE(storageBytes(out), storageBytes(other));
    int fromSamples = 0;
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            const std::vector<uint8_t> p = {at(out, x, y, 0), at(out, x, y, 1), at(out, x, y, 2)};
            const bool own = p == std::vector<uint8_t>{at(src, x, y, 0), at(src, x, y, 1), at(src, x, y, 2)};
            ASSERT_TRUE(own || samples.count(p)) << x << "," << y;
            fromSamples += samples.count(p) > 0;
        }
    EXPECT_GT(fromSamples, 40 * 30 * 9 / 10);
    for (BitmapRecord* bm : {&out, &again, &other, &src}) bitmapFree(bm);
}

TEST(OilPaintHalftone, RefusalsAndThreads) {
    BitmapRecord bilevel = make(kPixBilevel, 16, 8), rgb = makeRandom(kPixRgb, 16, 8, 3);
    BitmapRecord deep{};
    ASSERT_EQ(0, bitmapAllocateDeep(&deep, kPixRgb, 4, 8, 8, 16));
    const ImageRect outside{40, 40, 5, 5};
    expectRefusals({
        {"oil bilevel", &bilevel, [](BitmapRecord* s, BitmapRecord* d) { return effectOilPaint(s, d, nullptr, 2); }, 17},
        {"oil2 bilevel", &bilevel, [](BitmapRecord* s, BitmapRecord* d) { return effectOilPaint2(s, d, nullptr, 2); }, 17},
        {"oil deep", &deep, [](BitmapRecord* s, BitmapRecord* d) { return effectOilPaint(s, d, nullptr, 2); }, 17},
        {"oil negative radius", &rgb, [](BitmapRecord* s, BitmapRecord* d) { return effectOilPaint(s, d, nullptr, -1); }, 16},
        {"oil2 empty rect", &rgb, [&](BitmapRecord* s, BitmapRecord* d) { return effectOilPaint2(s, d, &outside, 2); }, 16},
        {"pointillize bilevel", &bilevel, [](BitmapRecord* s, BitmapRecord* d) { return effectPointillize(s, d, 5); }, 17},
        {"pointillize dot 0", &rgb, [](BitmapRecord* s, BitmapRecord* d) { return effectPointillize(s, d, 0); }, 16},
        {"halftone bilevel", &bilevel, [](BitmapRecord* s, BitmapRecord* d) { return effectHalftone(s, d, 0.2); }, 16},
        {"halftone infinite", &rgb, [](BitmapRecord* s, BitmapRecord* d) { return effectHalftone(s, d, INFINITY); }, 16},
    });
    // A radius far beyond the image is the same as one that just covers it.
    BitmapRecord a{}, b{};
    ASSERT_EQ(0, effectOilPaint(&rgb, &a, nullptr, 16));
    ASSERT_EQ(0, effectOilPaint(&rgb, &b, nullptr, 2000000000));
    EXPECT_EQ(storageBytes(a), storageBytes(b));
    // An overflowing screen frequency gives bytes, not undefined values.
    BitmapRecord huge = copyOf(rgb);
    EXPECT_EQ(0, effectHalftone(&huge, nullptr, 1e308));
    for (BitmapRecord* bm : {&bilevel, &rgb, &deep, &a, &b, &huge}) bitmapFree(bm);

    BitmapRecord big = makeRandom(kPixRgb, 260, 200, 9);
    expectThreadIndependent(big, [](BitmapRecord* bm) { return effectOilPaint(bm, nullptr, nullptr, 3); });
    expectThreadIndependent(big, [](BitmapRecord* bm) { return effectOilPaint2(bm, nullptr, nullptr, 3); });
    expectThreadIndependent(big, [](BitmapRecord* bm) { return effectHalftone(bm, nullptr, 0.3); });
    bitmapFree(&big);
}

TEST(OilPaintHalftone, OilPaintLooksLikeImageMagickPaint) {
    SKIP_WITHOUT_CONVERT();
    // Different neighbourhoods and tie rules, the same idea: both paint over
    // scattered specks with the colour around them. Ours must be much nearer
    // to ImageMagick's -paint than the speckled picture is.
    BitmapRecord src = make(kPixRgb, 96, 64);
    std::mt19937 rng(3);
    fill(&src, [&](int x, int y, int c) { return rng() % 5 == 0 ? int(rng() % 256) : (x / 16 + y / 16 * 3 + c) % 4 * 60 + 20; });
    TempDir dir;
    writePam(dir.file("in.pam"), 96, 64, 3, pictureBytes(src));
    ASSERT_TRUE(oracle::run({kConvert, dir.file("in.pam"), "-paint", "3", "-depth", "8", "rgb:" + dir.file("im.rgb")}));
    const std::vector<uint8_t> im = readBytes(dir.file("im.rgb"));
    BitmapRecord out{};
    ASSERT_EQ(0, effectOilPaint(&src, &out, nullptr, 3));
    const std::vector<uint8_t> ours = pictureBytes(out), before = pictureBytes(src);
    ASSERT_EQ(im.size(), ours.size());
    double dOurs = 0, dBefore = 0;
    for (size_t i = 0; i < im.size(); ++i) {
        dOurs += std::abs(int(ours[i]) - int(im[i]));
        dBefore += std::abs(int(before[i]) - int(im[i]));
    }
    EXPECT_LT(dOurs, dBefore * 0.5) << dOurs / im.size() << " vs " << dBefore / im.size();
    bitmapFree(&out);
    bitmapFree(&src);
}
