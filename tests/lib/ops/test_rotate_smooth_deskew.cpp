/*
 * Exercises three bitmap operations: smooth rotation by a fractional angle, the skew estimate that
 * scores line directions, and the deskew that picks an angle and turns the page. Expected results
 * come from the whole-degree rotation, from sizes and scores worked out by hand, and from
 * ImageMagick, whose pictures pass through PNM files in a temporary directory. Local helpers build
 * a gradient picture for rotation and a page of turned bars for skew. Where a null destination is
 * passed, the operation works on its source in place.
 */
#include <cmath>

#include "lib/core/resize.h"
#include "lib/ops/deskew.h"
#include "lib/ops/shear.h"
#include "lib/ops/transform.h"
#include "tests/lib/ops/ops_test_util.h"

using namespace opstest;

namespace {

// A smooth RGB picture (two gradients and a soft blob): resampling errors
// stay small on it.
BitmapRecord smoothRgb(int32_t w, int32_t h) {
    BitmapRecord bm = make(kPixRgb, w, h);
    // Channels 0 and 1 climb from 40 along x and y, and channel 2 is a bell that peaks at 160 in
    // the middle. With w = 80, x = 79 gives 40 + 79 * 150 / 80 = 188, so values stay clear of both
    // byte limits.
    fill(&bm, [&](int x, int y, int c) {
        const double dx = x - w / 2.0, dy = y - h / 2.0;
        const double blob = 120 * std::exp(-(dx * dx + dy * dy) / (w * h / 6.0));
        return c == 0 ? 40 + x * 150 / w : (c == 1 ? 40 + y * 150 / h : 40 + int(blob));
    });
    return bm;
}

// Page of dark text-like bars on white, w x h, turned by angle with ImageMagick.
bool turnedPage(const TempDir& dir, int32_t w, int32_t h, double angle, oracle::Image* out) {
    const std::string path = dir.file("page.pgm");
    std::string draw;
    for (int32_t y = 30; y + 8 < h - 30; y += 24) draw += "rectangle 40," + std::to_string(y) + " " + std::to_string(w - 40) + "," + std::to_string(y + 8) + " ";
    // Rotating enlarges the canvas, so the centred extent cuts it back to w x h. The white
    // background keeps the new corners from counting as dark pixels in the skew scores.
    if (!oracle::run({kConvert, "-size", std::to_string(w) + "x" + std::to_string(h), "xc:white", "-fill", "black",
                      "-draw", draw, "-background", "white", "-rotate", std::to_string(angle), "-gravity", "center",
                      "-extent", std::to_string(w) + "x" + std::to_string(h), "-depth", "8", "pgm:" + path}))
        return false;
    return oracle::readPnm(path, out);
}

BitmapRecord greyFrom(const oracle::Image& im) {
    BitmapRecord bm = make(kPixGrey, im.width, im.height);
    bm.colorsUsed = 256;
    // The image data is packed without row padding, while bitmap rows are located through
    // bitmapRow, so the copy goes row by row. The image must have one byte per pixel.
    for (int32_t y = 0; y < im.height; ++y) std::memcpy(bitmapRow(&bm, y), &im.data[size_t(y) * im.width], size_t(im.width));
    return bm;
}

}  // namespace

TEST(RotateSmooth, RightAnglesGoToTheExactTurn) {
    BitmapRecord src = makeRandom(kPixRgb, 23, 17, 3);
    for (double angle : {90.00005, 89.99995, -90.0, 180.0, 270.0, 0.00004}) {
        BitmapRecord a{}, b{};
        ASSERT_EQ(0, transformRotateSmooth(&src, &a, angle, nullptr)) << angle;
        // lround maps 90.00005 and 89.99995 to 90 and 0.00004 to 0, so the whole-degree rotation
        // is the byte-exact reference for angles this close to a right angle.
        ASSERT_EQ(0, transformRotate(&src, &b, int32_t(std::lround(angle)), nullptr, nullptr, nullptr));
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(storageBytes(a), storageBytes(b)) << angle;
        bitmapFree(&a);
        bitmapFree(&b);
    }
    bitmapFree(&src);
}

TEST(RotateSmooth, ThirtyDegreesSizeCornersAndCentre) {
    const int32_t W = 60, H = 40;
    BitmapRecord src = make(kPixRgba, W, H);
    fill(&src, [](int, int, int) { return 200; });
    const uint8_t colour[4] = {10, 20, 30, 40};
    BitmapRecord out{};
    ASSERT_EQ(0, transformRotateSmooth(&src, &out, 30, colour));
    const double c = std::cos(3.141592653589793 / 6), s = 0.5;
    // The expected size is the bounding box of the turned rectangle, truncated, plus one: 60 *
    // 0.866 + 40 * 0.5 = 71.96 gives 72 wide, and 30 + 34.64 = 64.64 gives 65 high.
    EXPECT_EQ(int32_t(W * c + H * s) + 1, out.width);
    EXPECT_EQ(int32_t(W * s + H * c) + 1, out.height);
    for (auto [x, y] : {std::pair{0, 0}, {out.width - 1, 0}, {0, out.height - 1}, {out.width - 1, out.height - 1}})
        for (int k = 0; k < 4; ++k) EXPECT_EQ(colour[k], at(out, x, y, k)) << x << "," << y;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(200, at(out, out.width / 2, out.height / 2, k));
    bitmapFree(&out);
    bitmapFree(&src);
}

TEST(RotateSmooth, MatchesImageMagickOnSmoothImage) {
    SKIP_WITHOUT_CONVERT();
    TempDir dir;
    const int32_t W = 80, H = 50;
    BitmapRecord src = smoothRgb(W, H);
    oracle::Image in{W, H, 3, pictureBytes(src)};
    ASSERT_TRUE(oracle::writePnm(dir.file("in.ppm"), in));
    for (double angle : {12.0, -30.0, 100.0, 200.0}) {
        // The comparison below includes the uncovered corners, so ImageMagick fills them with
        // black to match the null colour passed to transformRotateSmooth.
        ASSERT_TRUE(oracle::run({kConvert, dir.file("in.ppm"), "-background", "black", "-rotate", std::to_string(angle),
                                 dir.file("im.ppm")}));
        oracle::Image im;
        ASSERT_TRUE(oracle::readPnm(dir.file("im.ppm"), &im));
        BitmapRecord out{};
        ASSERT_EQ(0, transformRotateSmooth(&src, &out, angle, nullptr));
        // ImageMagick adds up to two pixels of margin; both are centred.
        ASSERT_LE(std::abs(im.width - out.width), 3) << angle;
        ASSERT_LE(std::abs(im.height - out.height), 3) << angle;
        double best = 1e9;
        // Halving an odd size difference loses half a pixel: 3 gives 1 instead of 1.5. Trying the
        // offsets around that position and keeping the lowest mean stops a misalignment from
        // passing for a resampling error.
        for (int oy = -1; oy <= 1; ++oy)
            for (int ox = -1; ox <= 1; ++ox) {
                const int bx = (im.width - out.width) / 2 + ox, by = (im.height - out.height) / 2 + oy;
                double sum = 0;
                int64_t n = 0;
                for (int32_t y = 2; y < out.height - 2; ++y)
                    for (int32_t x = 2; x < out.width - 2; ++x) {
                        const int ix = x + bx, iy = y + by;
                        if (ix < 0 || iy < 0 || ix >= im.width || iy >= im.height) continue;
                        for (int k = 0; k < 3; ++k)
                            sum += std::abs(int(at(out, x, y, k)) - int(im.data[(size_t(iy) * im.width + ix) * 3 + k]));
                        // Three channel bytes were compared for this pixel, so sum / n is the mean
                        // difference per byte.
                        n += 3;
                    }
                best = std::min(best, sum / double(n));
            }
        EXPECT_LT(best, 6.0) << "angle " << angle;
        bitmapFree(&out);
    }
    bitmapFree(&src);
}

TEST(RotateSmooth, SmallTurnAndBackKeepsTheCentre) {
    BitmapRecord src = smoothRgb(64, 48);
    BitmapRecord there{}, back{};
    ASSERT_EQ(0, transformRotateSmooth(&src, &there, 7, nullptr));
    ASSERT_EQ(0, transformRotateSmooth(&there, &back, -7, nullptr));
    // Both turns enlarge the canvas, so centres are compared rather than equal coordinates. One
    // pixel changes channel 0 by about 150 / 64 = 2.3 and channel 1 by 150 / 48 = 3.1, so the
    // tolerance of 6 leaves room for a shift of one pixel.
    const int32_t cx = back.width / 2, cy = back.height / 2;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(at(src, 32, 24, k), at(back, cx, cy, k), 6);
    bitmapFree(&there);
    bitmapFree(&back);
    bitmapFree(&src);
}

TEST(RotateSmooth, PixelTypesAndBadParameters) {
    // A nonzero deep selects bitmapAllocateDeep for the source. Bilevel and palette sources come
    // out as grey and RGB, because a blend of neighbouring pixels generally fits neither two
    // levels nor a palette index.
    struct Case {
        uint16_t type;
        int deep;
        uint16_t outType;
        ImageResult expected;
    } cases[] = {
        {kPixBilevel, 0, kPixGrey, 0}, {kPixGrey, 0, kPixGrey, 0}, {kPixPalette, 0, kPixRgb, 0},
        {kPixRgb, 0, kPixRgb, 0},      {kPixRgba, 0, kPixRgba, 0}, {kPixBgra, 0, kPixBgra, 0},
        {kPixRgb16, 16, kPixRgb16, 0}, {kPixCmyk, 0, 0, kImageUnsupportedType},
    };
    for (const Case& c : cases) {
        BitmapRecord src{};
        if (c.deep)
            ASSERT_EQ(0, bitmapAllocateDeep(&src, c.type, 4, 40, 30, c.deep));
        else
            src = make(c.type, 40, 30);
        if (c.type == kPixGrey) src.colorsUsed = 256;
        if (c.type == kPixPalette) src.colorsUsed = 2;
        for (int32_t y = 0; y < 30; ++y) std::memset(bitmapRow(&src, y), y * 8, size_t(src.bytesPerLine));
        BitmapRecord out{};
        ASSERT_EQ(c.expected, transformRotateSmooth(&src, &out, 25, nullptr)) << c.type;
        // Only successful cases inspect and free out. At 25 degrees the width is about 40 * 0.906
        // + 30 * 0.423 = 48.9, hence more than 40.
        if (c.expected == 0) {
            EXPECT_EQ(c.outType, out.pixelType) << c.type;
            EXPECT_GT(out.width, 40);
            bitmapFree(&out);
        }
        bitmapFree(&src);
    }
    BitmapRecord src = makeRandom(kPixRgb, 10, 10, 1);
    const std::vector<uint8_t> before = storageBytes(src);
    // These calls would replace the source itself, so the angle has to be rejected before pixels
    // change; the saved bytes check that.
    EXPECT_EQ(kImageBadParameter, transformRotateSmooth(&src, nullptr, std::nan(""), nullptr));
    EXPECT_EQ(kImageBadParameter, transformRotateSmooth(&src, nullptr, INFINITY, nullptr));
    EXPECT_EQ(before, storageBytes(src));
    bitmapFree(&src);
}

TEST(RotateSmooth, OnePixelImageAndThreads) {
    BitmapRecord one = make(kPixRgb, 1, 1);
    BitmapRecord out{};
    EXPECT_EQ(0, transformRotateSmooth(&one, &out, 33, nullptr));
    bitmapFree(&out);
    bitmapFree(&one);
    BitmapRecord src = makeRandom(kPixRgba, 300, 260, 9);
    expectThreadIndependent(src, [](BitmapRecord* b) { return transformRotateSmooth(b, nullptr, 17.5, nullptr); });
    bitmapFree(&src);
}

TEST(SkewEstimate, ScoreCountsAndSimplePages) {
    // The entry count is 2b - 1, with b the number of 8-pixel groups in a row rounded up to a
    // power of two. Width 17 has 3 groups, so b = 4 and 7 entries; width 65 has 9, so b = 16 and
    // 31 entries.
    struct Case {
        int32_t width;
        int32_t entries;
    } cases[] = {{8, 1}, {17, 7}, {64, 15}, {65, 31}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.entries, skewDirectionCount(c.width));
        BitmapRecord blank = make(kPixRgb, c.width, 20);
        std::memset(blank.pixels, 255, size_t(blank.bytesPerLine) * 20);
        // Starting from 7 makes the zeros below show that the entries were really written.
        std::vector<uint32_t> scores(size_t(c.entries), 7);
        ASSERT_EQ(0, skewEstimate(&blank, 100, scores.data()));
        for (uint32_t s : scores) EXPECT_EQ(0u, s);
        // Horizontal black lines score best straight across.
        for (int32_t y = 4; y < 20; y += 5) std::memset(bitmapRow(&blank, y), 0, size_t(c.width) * 3);
        ASSERT_EQ(0, skewEstimate(&blank, 100, scores.data()));
        // The level direction sits in the middle, at b - 1. With width 8 it is the sole entry and
        // the loop compares nothing.
        const int32_t mid = (c.entries - 1) / 2;
        for (int32_t i = 0; i < c.entries; ++i)
            if (i != mid) {
                EXPECT_LT(scores[size_t(i)], scores[size_t(mid)]) << c.width << " entry " << i;
            }
        bitmapFree(&blank);
    }
    // Width 8: one entry, the squared differences of the row counts.
    BitmapRecord g = make(kPixGrey, 8, 3);
    g.colorsUsed = 256;
    std::memset(g.pixels, 255, size_t(g.bytesPerLine) * 3);
    // Five dark pixels in the middle row give row counts 0, 5 and 0, so the score is 25 + 25 = 50.
    std::memset(bitmapRow(&g, 1), 0, 5);
    uint32_t score = 0;
    ASSERT_EQ(0, skewEstimate(&g, 128, &score));
    EXPECT_EQ(50u, score);
    bitmapFree(&g);
}

TEST(SkewEstimate, DeskewRecoversImageMagickTurnedPages) {
    SKIP_WITHOUT_CONVERT();
    TempDir dir;
    for (double angle : {3.0, -2.0}) {
        oracle::Image im;
        ASSERT_TRUE(turnedPage(dir, 384, 300, angle, &im));
        BitmapRecord page = greyFrom(im);
        const int32_t b = 64;  // 48 groups
        std::vector<uint32_t> bins(size_t(2 * b - 1));
        ASSERT_EQ(0, skewEstimate(&page, 0.4 * 255, bins.data()));
        size_t best = 0;
        for (size_t k = 1; k < bins.size(); ++k)
            if (bins[k] > bins[best]) best = k;
        // Bin k stands for a slope of k - 63 rows over 64 groups of 8 pixels, hence the factor
        // 0.125. A 3 degree turn peaks near bin 90, since atan(27 / 512) is 3.02 degrees; the
        // minus sign turns the slope into the correcting rotation.
        const double found = radiansToDegrees(-std::atan(double(int32_t(best) - (b - 1)) / b * 0.125));
        // One bin is 1/(8b) rows per pixel: about 0.11 degrees here.
        EXPECT_NEAR(-angle, found, 0.25) << angle;
        // ImageMagick's own deskew estimate agrees.
        const std::string out = dir.file("angle.txt");
        ASSERT_TRUE(oracle::run({kConvert, dir.file("page.pgm"), "-deskew", "40%", "-format", "%[deskew:angle]", "info:"}, out));
        const std::vector<uint8_t> text = readBytes(out);
        EXPECT_NEAR(std::atof(std::string(text.begin(), text.end()).c_str()), found, 0.3) << angle;

        BitmapRecord straight{};
        ASSERT_EQ(0, transformAutoDeskew(&page, &straight, 0.4, 1, nullptr));
        // Turning changes the page width, so the number of entries is asked for again, and b2
        // below is recovered from it: 127 entries give 64.
        std::vector<uint32_t> after(size_t(skewDirectionCount(straight.width)));
        ASSERT_EQ(0, skewEstimate(&straight, 0.4 * 255, after.data()));
        best = 0;
        for (size_t k = 1; k < after.size(); ++k)
            if (after[k] > after[best]) best = k;
        const int32_t b2 = int32_t(after.size() + 1) / 2;
        EXPECT_NEAR(0, radiansToDegrees(std::atan(double(int32_t(best) - (b2 - 1)) / b2 * 0.125)), 0.25) << angle;
        bitmapFree(&straight);
        bitmapFree(&page);
    }
}

TEST(AutoDeskew, WholeDegreesOrSmoothByTypeAndFlag) {
    // A page 800 pixels wide (b = 128) whose lines rise 64 rows over 1024
    // pixels: a turn of atan(64 / 1024) = 3.58 degrees.
    BitmapRecord page = make(kPixRgb, 800, 300);
    std::memset(page.pixels, 255, size_t(page.bytesPerLine) * 300);
    for (int32_t line = 0; line < 8; ++line)
        for (int32_t x = 0; x < 800; ++x) {
            // At x = 799 a line has risen 49 rows, so the topmost one ends at y = 11 and the
            // lowest one starts on rows 256 and 257: all of them stay on the page.
            const int32_t y = 60 + line * 28 - x * 64 / 1024;
            for (int k = 0; k < 3; ++k) set(page, x, y, k, 0), set(page, x, y + 1, k, 0);
        }
    BitmapRecord rough{}, smooth{};
    ASSERT_EQ(0, transformAutoDeskew(&page, &rough, 0.4, 0, nullptr));
    ASSERT_EQ(0, transformAutoDeskew(&page, &smooth, 0.4, 1, nullptr));
    BitmapRecord ref{};
    ASSERT_EQ(0, transformRotate(&page, &ref, 4, nullptr, nullptr, nullptr));
    EXPECT_EQ(ref.width, rough.width);  // rounded to the nearest whole degree
    EXPECT_EQ(storageBytes(ref), storageBytes(rough));
    // Before rounding, 3.58 degrees gives a width of about 817.2 and 4 degrees about 819.0, so the
    // width alone tells the two modes apart.
    EXPECT_NE(ref.width, smooth.width);
    bitmapFree(&ref);
    bitmapFree(&rough);
    bitmapFree(&smooth);
    // A straight page is turned by nothing; a grey one always smoothly.
    BitmapRecord straight = make(kPixGrey, 64, 40);
    straight.colorsUsed = 256;
    std::memset(straight.pixels, 255, size_t(straight.bytesPerLine) * 40);
    std::memset(bitmapRow(&straight, 10), 0, 64);
    BitmapRecord out{};
    ASSERT_EQ(0, transformAutoDeskew(&straight, &out, 0.4, 0, nullptr));
    EXPECT_EQ(storageBytes(straight), storageBytes(out));
    bitmapFree(&out);
    // The threshold is a fraction of full scale here, unlike in skewEstimate, which was given 0.4
    // * 255 above. Values such as 1.5 and NaN are refused.
    EXPECT_EQ(kImageBadParameter, transformAutoDeskew(&straight, nullptr, 1.5, 0, nullptr));
    EXPECT_EQ(kImageBadParameter, transformAutoDeskew(&straight, nullptr, std::nan(""), 0, nullptr));
    bitmapFree(&straight);
    bitmapFree(&page);
}
