#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "lib/core/bitmap.h"
#include "lib/core/checked.h"
#include "lib/core/resize.h"
#include "lib/core/resize_fixed.h"
#include "tests/lib/ops/pnm_oracle.h"

namespace {

// A bitmap that frees itself; filled with a seeded pattern.
struct Bm {
    BitmapRecord r{};
    Bm() = default;
    Bm(uint16_t type, int32_t w, int32_t h, unsigned seed = 1, int bits = 8) {
        EXPECT_EQ(kImageOk, bitmapAllocateDeep(&r, type, 4, w, h, bits));
        std::mt19937 rng(seed);
        for (int64_t i = 0; i < int64_t(r.bytesPerLine) * h; ++i) r.pixels[i] = uint8_t(rng());
        if (r.palette)
            for (int i = 0; i < 768; ++i) r.palette[i] = uint8_t(rng());
    }
    ~Bm() { bitmapFree(&r); }
    Bm(const Bm&) = delete;
    Bm& operator=(const Bm&) = delete;
    uint8_t* at(int32_t x, int32_t y) { return bitmapRow(&r, y) + int64_t(x) * r.bytesPerPixel; }
};

bool samePixels(const BitmapRecord& a, const BitmapRecord& b) {
    if (a.width != b.width || a.height != b.height || a.bytesPerPixel != b.bytesPerPixel) return false;
    const size_t n = a.pixelType == kPixBilevel ? size_t(a.width + 7) / 8 : size_t(a.width) * a.bytesPerPixel;
    for (int32_t y = 0; y < a.height; ++y)
        if (std::memcmp(bitmapRow(&a, y), bitmapRow(&b, y), n)) return false;
    return true;
}

TEST(Crop, ClippingAndCopy) {
    Bm src(kPixRgb, 10, 8, 3);
    struct Case {
        ImageRect rect;
        ImageResult rc;
        ImageRect expect;
    } cases[] = {
        {{2, 3, 4, 2}, kImageOk, {2, 3, 4, 2}},
        {{-3, -2, 6, 5}, kImageOk, {0, 0, 3, 3}},
        {{7, 6, 10, 10}, kImageOk, {7, 6, 3, 2}},
        {{0, 0, 0, 4}, kImageOk, {0, 0, 10, 8}},  // width 0: the whole bitmap
        {{20, 0, 5, 5}, kImageBadParameter, {}},
        {{-9, 0, 5, 5}, kImageBadParameter, {}},
    };
    for (const Case& c : cases) {
        Bm out;
        ASSERT_EQ(c.rc, bitmapCrop(&src.r, &out.r, &c.rect)) << c.rect.x;
        if (c.rc) continue;
        ASSERT_EQ(c.expect.width, out.r.width);
        ASSERT_EQ(c.expect.height, out.r.height);
        for (int32_t y = 0; y < out.r.height; ++y)
            EXPECT_EQ(0, std::memcmp(out.at(0, y), src.at(c.expect.x, c.expect.y + y), size_t(3 * out.r.width)));
    }

    // Bilevel rows are cut at any bit.
    Bm bits(kPixBilevel, 21, 3, 5);
    ImageRect r{3, 1, 13, 2};
    Bm cut;
    ASSERT_EQ(kImageOk, bitmapCrop(&bits.r, &cut.r, &r));
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 16; ++x)
            EXPECT_EQ(x < 13 ? bitRowGet(bitmapRow(&bits.r, 1 + y), 3 + x) : 0, bitRowGet(bitmapRow(&cut.r, y), x));

    // A copy carries palette, colours, transparency and the comment.
    Bm pal(kPixPalette, 5, 4, 9);
    pal.r.colorsUsed = 16;
    pal.r.transparentIndex = 3;
    pal.r.comment = strdup("note");
    Bm copy;
    ASSERT_EQ(kImageOk, bitmapCrop(&pal.r, &copy.r, nullptr));
    EXPECT_TRUE(samePixels(pal.r, copy.r));
    EXPECT_EQ(0, std::memcmp(pal.r.palette, copy.r.palette, kPaletteBytes));
    EXPECT_EQ(16, copy.r.colorsUsed);
    EXPECT_EQ(3, copy.r.transparentIndex);
    EXPECT_STREQ("note", copy.r.comment);
    EXPECT_EQ(kImageOk, bitmapCopy(&pal.r, nullptr));
}

TEST(Resize, NearestMatchesReference) {
    const uint16_t types[] = {kPixRgb, kPixGrey, kPixBgra, kPixPalette};
    for (uint16_t type : types) {
        Bm src(type, 7, 5, type);
        Bm out;
        ASSERT_EQ(kImageOk, bitmapResize(&src.r, &out.r, 11, 3, kResizeNearest));
        // Palette images come out in true colour, each pixel its source entry's colour.
        const bool palette = type == kPixPalette;
        EXPECT_EQ(palette ? uint16_t(kPixRgb) : type, out.r.pixelType);
        for (int32_t i = 0; i < 3; ++i)
            for (int32_t j = 0; j < 11; ++j) {
                const uint8_t* s = src.at(j * 7 / 11, i * 5 / 3);
                if (palette) {
                    const uint8_t rgb[3] = {src.r.palette[kPalRed + *s], src.r.palette[kPalGreen + *s],
                                            src.r.palette[kPalBlue + *s]};
                    ASSERT_EQ(0, std::memcmp(out.at(j, i), rgb, 3));
                } else {
                    ASSERT_EQ(0, std::memcmp(out.at(j, i), s, src.r.bytesPerPixel)) << type;
                }
            }
    }
    // Bilevel stays bilevel by nearest neighbour; a smoothing mode resamples
    // its black and white as greys, as it would a grey copy of 0 and 255.
    Bm bits(kPixBilevel, 9, 9, 2);
    Bm out;
    ASSERT_EQ(kImageOk, bitmapResize(&bits.r, &out.r, 4, 13, kResizeNearest));
    EXPECT_EQ(kPixBilevel, out.r.pixelType);
    for (int32_t i = 0; i < 13; ++i)
        for (int32_t j = 0; j < 4; ++j)
            EXPECT_EQ(bitRowGet(bitmapRow(&bits.r, i * 9 / 13), j * 9 / 4), bitRowGet(bitmapRow(&out.r, i), j));
    Bm greyCopy(kPixGrey, 9, 9, 2);
    for (int32_t i = 0; i < 9; ++i)
        for (int32_t j = 0; j < 9; ++j) bitmapRow(&greyCopy.r, i)[j] = bitRowGet(bitmapRow(&bits.r, i), j) ? 255 : 0;
    greyCopy.r.colorsUsed = 256;
    for (ResizeMode mode : {kResizeLanczos, kResizeBilinear}) {
        Bm smooth, fromGrey;
        ASSERT_EQ(kImageOk, bitmapResize(&bits.r, &smooth.r, 4, 13, mode));
        ASSERT_EQ(kImageOk, bitmapResize(&greyCopy.r, &fromGrey.r, 4, 13, mode));
        EXPECT_EQ(kPixGrey, smooth.r.pixelType) << mode;
        for (int32_t i = 0; i < 13; ++i) ASSERT_EQ(0, std::memcmp(bitmapRow(&smooth.r, i), bitmapRow(&fromGrey.r, i), 4));
    }
    // Deep: mode 2 keeps 16-bit samples, mode 1 is refused.
    Bm deep(kPixRgb, 5, 5, 4, 16);
    Bm deepOut;
    ASSERT_EQ(kImageOk, bitmapResize(&deep.r, &deepOut.r, 3, 2, kResizeNearest));
    EXPECT_EQ(16, deepOut.r.bitsPerComponent);
    EXPECT_EQ(0, std::memcmp(deepOut.at(2, 1), deep.at(3, 2), 6));
    EXPECT_EQ(kImageBadParameter, bitmapResize(&deep.r, nullptr, 3, 2, 1));
    EXPECT_EQ(kImageBadParameter, bitmapResize(&deep.r, nullptr, 0, 2, 0));
}

// Area average computed from pixel overlaps, independent of the walk.
double areaReference(Bm& src, int32_t dw, int32_t dh, int32_t j, int32_t i, int c) {
    const double rx = double(src.r.width) / dw, ry = double(src.r.height) / dh;
    double sum = 0;
    for (int32_t y = 0; y < src.r.height; ++y) {
        const double oy = std::max(0.0, std::min(y + 1.0, (i + 1) * ry) - std::max(double(y), i * ry));
        if (oy <= 0) continue;
        for (int32_t x = 0; x < src.r.width; ++x) {
            const double ox = std::max(0.0, std::min(x + 1.0, (j + 1) * rx) - std::max(double(x), j * rx));
            sum += src.at(x, y)[c] * ox * oy;
        }
    }
    return sum / (rx * ry);
}

TEST(Resize, AreaBilinearReduces) {
    struct Case {
        uint16_t type;
        int32_t sw, sh, dw, dh;
    } cases[] = {{kPixGrey, 13, 11, 5, 4}, {kPixRgb, 12, 12, 4, 3}, {kPixCmyk, 9, 7, 4, 7}, {kPixGrey, 40, 3, 7, 1}};
    for (const Case& c : cases) {
        Bm src(c.type, c.sw, c.sh, 11);
        Bm out;
        ASSERT_EQ(kImageOk, bitmapResize(&src.r, &out.r, c.dw, c.dh, kResizeBilinear));
        for (int32_t i = 0; i < c.dh; ++i)
            for (int32_t j = 0; j < c.dw; ++j)
                for (int ch = 0; ch < src.r.bytesPerPixel; ++ch)
                    EXPECT_NEAR(areaReference(src, c.dw, c.dh, j, i, ch), out.at(j, i)[ch], 1.0)
                        << c.type << " " << j << "," << i;
    }
}

TEST(Resize, AreaBilinearEdgeCases) {
    // Same size returns the source values.
    Bm src(kPixRgb, 6, 5, 2);
    Bm same;
    ASSERT_EQ(kImageOk, bitmapResize(&src.r, &same.r, 6, 5, kResizeBilinear));
    EXPECT_TRUE(samePixels(src.r, same.r));

    // Enlarging one pixel fills everything with it.
    Bm one(kPixBgr, 1, 1, 3);
    Bm big;
    ASSERT_EQ(kImageOk, bitmapResize(&one.r, &big.r, 7, 5, kResizeBilinear));
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(0, std::memcmp(big.at(x, y), one.at(0, 0), 3));

    // Palette images resample in true colour: uniform areas keep their entry's colour.
    Bm pal(kPixPalette, 4, 4, 8);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) *pal.at(x, y) = uint8_t(x < 2 ? 10 : 20);
    Bm palOut;
    ASSERT_EQ(kImageOk, bitmapResize(&pal.r, &palOut.r, 2, 2, kResizeBilinear));
    EXPECT_EQ(kPixRgb, palOut.r.pixelType);
    EXPECT_EQ(pal.r.palette[kPalRed + 10], palOut.at(0, 1)[0]);
    EXPECT_EQ(pal.r.palette[kPalBlue + 10], palOut.at(0, 1)[2]);
    EXPECT_EQ(pal.r.palette[kPalGreen + 20], palOut.at(1, 1)[1]);

    // Transparent pixels do not tint their neighbours when reducing.
    Bm rgba(kPixRgba, 2, 2, 1);
    const uint8_t px[4][4] = {{255, 0, 0, 0}, {0, 0, 255, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}};
    for (int k = 0; k < 4; ++k) std::memcpy(rgba.at(k % 2, k / 2), px[k], 4);
    Bm avg;
    ASSERT_EQ(kImageOk, bitmapResize(&rgba.r, &avg.r, 1, 1, kResizeBilinear));
    EXPECT_EQ(0, avg.at(0, 0)[0]);
    EXPECT_EQ(255, avg.at(0, 0)[2]);
    EXPECT_EQ(191, avg.at(0, 0)[3]);
}

// Enlarging with the bilinear mode interpolates between pixel centres, as
// ImageMagick's triangle filter does: a black/white edge enlarged 10 to 80
// keeps its middle where the edge was, not half a source pixel up and left.
// A picture that is the same along a reduced axis shows the enlarged one
// alone where one axis grows and the other shrinks.
TEST(Resize, BilinearEnlargingMatchesImageMagickTriangle) {
    if (!oracle::toolExists("convert")) GTEST_SKIP() << "ImageMagick convert missing";
    const std::string dir = oracle::tempPath("triangle");
    std::filesystem::create_directories(dir);
    enum Pattern { Edge, Slopes, Columns, Rows };
    const struct Case {
        Pattern pattern;
        int channels;
        int32_t sw, sh, dw, dh;
    } cases[] = {
        {Edge, 1, 10, 4, 80, 4},     // the edge of the report
        {Slopes, 3, 7, 5, 31, 23},   // both axes grow
        {Columns, 3, 9, 12, 40, 5},  // wider, lower: only the rows vary
        {Rows, 1, 12, 9, 5, 40},     // narrower, taller: only the columns vary
    };
    for (const Case& c : cases) {
        oracle::Image in;
        in.width = c.sw;
        in.height = c.sh;
        in.channels = c.channels;
        Bm src(c.channels == 1 ? kPixGrey : kPixRgb, c.sw, c.sh);
        for (int32_t y = 0; y < c.sh; ++y)
            for (int32_t x = 0; x < c.sw; ++x)
                for (int ch = 0; ch < c.channels; ++ch) {
                    int v = 0;
                    switch (c.pattern) {
                    case Edge: v = x < 5 ? 0 : 255; break;
                    case Slopes: v = (x * 37 + y * 53 + ch * 80) % 256; break;
                    case Columns: v = (x * 71 + ch * 40) % 256; break;
                    case Rows: v = (y * 97) % 256; break;
                    }
                    in.data.push_back(uint8_t(v));
                    src.at(x, y)[ch] = uint8_t(v);
                }
        ASSERT_TRUE(oracle::writePnm(dir + "/in.pnm", in));
        const std::string size = std::to_string(c.dw) + "x" + std::to_string(c.dh) + "!";
        ASSERT_TRUE(oracle::run({"convert", dir + "/in.pnm", "-filter", "Triangle", "-resize", size, dir + "/out.pnm"}));
        oracle::Image ref;
        ASSERT_TRUE(oracle::readPnm(dir + "/out.pnm", &ref));
        Bm out;
        ASSERT_EQ(kImageOk, bitmapResize(&src.r, &out.r, c.dw, c.dh, kResizeBilinear));
        int worst = 0;
        for (int32_t y = 0; y < c.dh; ++y)
            for (int32_t x = 0; x < c.dw; ++x)
                for (int ch = 0; ch < c.channels; ++ch)
                    worst = std::max(worst, std::abs(int(out.at(x, y)[ch]) -
                                                     int(ref.data[(size_t(y) * c.dw + x) * c.channels + ch])));
        EXPECT_LE(worst, 1) << c.sw << "x" << c.sh << " to " << size;
        if (c.pattern == Edge) {
            // The edge's middle lies between destination columns 39 and 40.
            EXPECT_LT(out.at(39, 0)[0], 128);
            EXPECT_GT(out.at(40, 0)[0], 127);
            EXPECT_EQ(255 - out.at(39, 0)[0], out.at(40, 0)[0]);
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(Resize, DeepBilinearStaysInsideTheSource) {
    // Enlarging reads the row below; at the last row it must be the row itself.
    Bm deep(kPixRgb, 3, 3, 6, 16);
    const uint16_t value = 40000;
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c) std::memcpy(deep.at(x, y) + 2 * c, &value, 2);
    Bm out;
    ASSERT_EQ(kImageOk, bitmapResize(&deep.r, &out.r, 8, 9, kResizeBilinear));
    EXPECT_EQ(16, out.r.bitsPerComponent);
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            uint16_t v;
            std::memcpy(&v, out.at(x, y) + 4, 2);
            ASSERT_NEAR(value, v, 1) << x << "," << y;
        }
    // Reduction rounds the mean to the nearest level.
    Bm grey(kPixGrey, 2, 2, 1, 16);
    const uint16_t g[4] = {1, 2, 2, 2};
    for (int k = 0; k < 4; ++k) std::memcpy(grey.at(k % 2, k / 2), &g[k], 2);
    Bm small;
    ASSERT_EQ(kImageOk, bitmapResize(&grey.r, &small.r, 1, 1, kResizeBilinear));
    uint16_t m;
    std::memcpy(&m, small.at(0, 0), 2);
    EXPECT_EQ(2, m);
}

TEST(Resize, OutputConventionAndFailure) {
    Bm src(kPixRgb, 8, 8, 4);
    src.r.comment = strdup("kept");
    Bm before(kPixRgb, 8, 8, 4);
    Bm out;
    ASSERT_EQ(kImageOk, bitmapResize(&src.r, &out.r, 4, 4, kResizeMitchell));
    EXPECT_TRUE(samePixels(src.r, before.r));
    EXPECT_STREQ("kept", out.r.comment);
    ASSERT_EQ(kImageOk, bitmapResize(&src.r, nullptr, 3, 5, kResizeBilinear));
    EXPECT_EQ(3, src.r.width);
    EXPECT_EQ(5, src.r.height);
    EXPECT_STREQ("kept", src.r.comment);

    // Out of memory leaves the source as it was.
    const LibraryLimits saved = libraryLimits();
    LibraryLimits tight = saved;
    tight.maxPixelBytes = 200;
    Bm src2(kPixRgb, 8, 8, 4);
    librarySetLimits(tight);
    const ResizeMode modes[] = {kResizeBilinear, kResizeNearest, kResizeLanczos};
    for (ResizeMode mode : modes) EXPECT_EQ(kImageNoMemory, bitmapResize(&src2.r, nullptr, 100, 100, mode));
    EXPECT_EQ(kImageNoMemory, bitmapResizeWithProgress(&src2.r, nullptr, 100, 100, nullptr, nullptr));
    librarySetLimits(saved);
    EXPECT_TRUE(samePixels(src2.r, before.r));
}

struct KernelCase {
    ResizeMode mode;
    double support;
    double x[4];
    double expect[4];
};

TEST(Filter, KernelValues) {
    const double pi = 3.14159265358979323846;
    auto sinc = [pi](double t) { return t == 0 ? 1.0 : std::sin(pi * t) / (pi * t); };
    const KernelCase cases[] = {
        {kResizeHermite, 1, {0, 0.5, -0.5, 1}, {1, 0.5, 0.5, 0}},
        {kResizeGaussian, 1.25, {0, 1, 0.5, 2}, {0.7978845608, 0.7978845608 * std::exp(-2.0),
                                                 0.7978845608 * std::exp(-0.5), 0.7978845608 * std::exp(-8.0)}},
        {kResizeBell, 1.5, {0, 0.5, 1, 1.5}, {0.75, 0.5, 0.125, 0}},
        {kResizeBSpline, 2, {0, 1, -1.5, 2}, {2.0 / 3, 1.0 / 6, 1.0 / 48, 0}},
        {kResizeMitchell, 2, {0, 1, 1.5, 2}, {8.0 / 9, 1.0 / 18, -(7.0 / 18) * 3.375 + 4.5 - 5 + 16.0 / 9, 0}},
        {kResizeLanczos, 3, {0, 0.5, 1.5, 3}, {1, sinc(0.5) * sinc(0.5 / 3), sinc(1.5) * sinc(0.5), 0}},
        {kResizeHanning, 1, {0, 0.5, 1, 2}, {1, 0.5, 0, 1}},
        {kResizeCubic, 2, {0, 1, -1, -2}, {2.0 / 3, 1.0 / 6, 1.0 / 6, 0}},
        {kResizeLanczos2, 2, {0, 0.5, 1.5, 2.5}, {1, sinc(0.5) * sinc(0.5 / 3), sinc(1.5) * sinc(0.5),
                                                 sinc(2.5) * sinc(2.5 / 3)}},
    };
    for (const KernelCase& c : cases) {
        const ResizeFilter* f = resizeFilterForMode(c.mode);
        EXPECT_EQ(c.support, f->support) << c.mode;
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(c.expect[k], f->kernel(c.x[k], f->support), 1e-9) << c.mode;
    }
    EXPECT_EQ(resizeFilterForMode(kResizeLanczos), resizeFilterForMode(40));
    // B-spline and Cubic are one curve evaluated two ways.
    for (double x = -2.5; x <= 2.5; x += 0.125)
        EXPECT_NEAR(resizeFilterForMode(kResizeBSpline)->kernel(x, 2), resizeFilterForMode(kResizeCubic)->kernel(x, 2),
                    1e-12);
}

TEST(Filter, Windows) {
    // Reducing by 4 with Mitchell: support 8 source pixels, kernel at
    // (n - centre + 0.5) / 4, normalised to 1.
    const ResizeFilter* f = resizeFilterForMode(kResizeMitchell);
    std::vector<FilterContribution> w(size_t(resizeWindowCapacity(f, 0.25)));
    const int n = resizeFilterWindow(f, 0.25, 400, 50, w.data());
    const double centre = 50.5 * 4;
    ASSERT_EQ(16, n);
    EXPECT_EQ(int32_t(centre - 8 + 0.5), w[0].index);
    double raw = 0, sum = 0;
    for (int k = 0; k < n; ++k) raw += f->kernel((w[size_t(k)].index - centre + 0.5) / 4, 2);
    for (int k = 0; k < n; ++k) {
        EXPECT_NEAR(f->kernel((w[size_t(k)].index - centre + 0.5) / 4, 2) / raw, w[size_t(k)].weight, 1e-12);
        sum += w[size_t(k)].weight;
    }
    EXPECT_NEAR(1, sum, 1e-12);

    // Enlarging keeps the kernel's own support; Lanczos2 is not a = 2 Lanczos.
    const ResizeFilter* l2 = resizeFilterForMode(kResizeLanczos2);
    std::vector<FilterContribution> e(size_t(resizeWindowCapacity(l2, 3)));
    const int m = resizeFilterWindow(l2, 3, 10, 14, e.data());
    const double c2 = 14.5 / 3;
    EXPECT_EQ(4, m);
    const double pi = 3.14159265358979323846;
    auto sinc = [pi](double t) { return t == 0 ? 1.0 : std::sin(pi * t) / (pi * t); };
    double lanczosA2 = 0, norm = 0;
    for (int k = 0; k < m; ++k) norm += sinc(e[size_t(k)].index - c2 + 0.5) * sinc((e[size_t(k)].index - c2 + 0.5) / 2);
    lanczosA2 = sinc(e[0].index - c2 + 0.5) * sinc((e[0].index - c2 + 0.5) / 2) / norm;
    EXPECT_GT(std::fabs(lanczosA2 - e[0].weight), 1e-4);
}

TEST(Filter, ResizesEveryModeAndType) {
    // A flat image stays flat through every kernel, 8-bit and deep.
    for (ResizeMode mode = kResizeHermite; mode <= 12; ++mode) {
        Bm flat(kPixRgba, 9, 7, 1);
        for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 9; ++x) std::memcpy(flat.at(x, y), "\x50\xA0\x10\xFF", 4);
        ASSERT_EQ(kImageOk, bitmapResize(&flat.r, nullptr, 4, 13, mode));
        for (int32_t y = 0; y < 13; ++y)
            for (int32_t x = 0; x < 4; ++x) ASSERT_EQ(0, std::memcmp(flat.at(x, y), "\x50\xA0\x10\xFF", 4)) << mode;
    }
    Bm deep(kPixGrey, 6, 6, 1, 16);
    const uint16_t v = 51234;
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x) std::memcpy(deep.at(x, y), &v, 2);
    ASSERT_EQ(kImageOk, bitmapResize(&deep.r, nullptr, 10, 3, kResizeLanczos));
    EXPECT_EQ(16, deep.r.bitsPerComponent);
    uint16_t got;
    std::memcpy(&got, deep.at(9, 2), 2);
    EXPECT_EQ(v, got);

    // A palette bitmap comes back as RGB without colours or transparency,
    // or as RGBA when it has a transparent entry.
    for (const int transparent : {-1, 2}) {
        Bm pal(kPixPalette, 5, 5, 3);
        pal.r.transparentIndex = int16_t(transparent);
        std::memset(pal.r.pixels, 4, size_t(pal.r.bytesPerLine) * 5);
        ASSERT_EQ(kImageOk, bitmapResize(&pal.r, nullptr, 3, 3, kResizeLanczos));
        EXPECT_EQ(transparent < 0 ? kPixRgb : kPixRgba, pal.r.pixelType);
        EXPECT_EQ(0, pal.r.colorsUsed);
        EXPECT_EQ(-1, pal.r.transparentIndex);
        EXPECT_EQ(nullptr, pal.r.palette);
    }
}

// A transparent palette entry stays transparent through every smoothing
// mode, and the colour it hides never tints the opaque pixels beside it.
TEST(Filter, TransparentPaletteEntriesKeepTheirAlphaAndHideTheirColour) {
    for (ResizeMode mode : {kResizeBilinear, kResizeHermite, kResizeLanczos, kResizeMitchell}) {
        Bm pal(kPixPalette, 16, 8, 1);
        std::memset(pal.r.palette, 0, kPaletteBytes);
        pal.r.palette[kPalRed + 1] = pal.r.palette[kPalGreen + 1] = 0;  // black, hidden
        pal.r.palette[kPalRed + 2] = 250;
        pal.r.palette[kPalGreen + 2] = 240;
        pal.r.palette[kPalBlue + 2] = 230;
        pal.r.transparentIndex = 1;
        pal.r.colorsUsed = 3;
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 16; ++x) *pal.at(x, y) = x < 8 ? 1 : 2;
        ASSERT_EQ(kImageOk, bitmapResize(&pal.r, nullptr, 10, 5, mode)) << mode;
        ASSERT_EQ(kPixRgba, pal.r.pixelType) << mode;
        EXPECT_EQ(0, pal.at(0, 2)[3]) << mode;
        EXPECT_EQ(255, pal.at(9, 2)[3]) << mode;
        for (int32_t x = 0; x < 10; ++x) {
            const uint8_t* p = pal.at(x, 2);
            if (p[3] < 96) continue;  // too faint for its colour to tell
            EXPECT_NEAR(250, p[0], 3) << mode << " x " << x;
            EXPECT_NEAR(240, p[1], 3) << mode << " x " << x;
            EXPECT_NEAR(230, p[2], 3) << mode << " x " << x;
        }
    }
}

// Opaque red columns beside fully transparent green ones: whatever the
// filter, size or sample depth, the visible pixels stay pure red (colours are
// weighted by alpha), and a picture made half transparent stays half so.
TEST(Filter, ColoursUnderTransparentPixelsNeverShow) {
    const ResizeMode modes[] = {kResizeBilinear, kResizeHermite, kResizeGaussian, kResizeBell,     kResizeBSpline,
                                kResizeMitchell, kResizeLanczos, kResizeHanning,  kResizeCubic,    kResizeLanczos2};
    const struct {
        int32_t w, h;
    } sizes[] = {{8, 4}, {24, 12}, {5, 9}};
    for (int bits : {8, 16})
        for (ResizeMode mode : modes)
            for (const auto& size : sizes) {
                Bm src(kPixRgba, 16, 8, 1, bits);
                for (int32_t y = 0; y < 8; ++y)
                    for (int32_t x = 0; x < 16; ++x) {
                        const int v[4] = {x % 4 < 2 ? 255 : 0, x % 4 < 2 ? 0 : 255, 0, x % 4 < 2 ? 255 : 0};
                        for (int c = 0; c < 4; ++c) {
                            if (bits == 8) src.at(x, y)[c] = uint8_t(v[c]);
                            else reinterpret_cast<uint16_t*>(bitmapRow(&src.r, y))[x * 4 + c] = uint16_t(v[c] * 257);
                        }
                    }
                Bm out;
                ASSERT_EQ(kImageOk, bitmapResize(&src.r, &out.r, size.w, size.h, mode));
                ASSERT_EQ(bits, bits == 8 ? 8 : out.r.bitsPerComponent);
                int alphaSum = 0, pixels = 0;
                for (int32_t y = 0; y < size.h; ++y)
                    for (int32_t x = 0; x < size.w; ++x) {
                        int v[4];
                        for (int c = 0; c < 4; ++c)
                            v[c] = bits == 8 ? out.at(x, y)[c]
                                             : reinterpret_cast<const uint16_t*>(bitmapRow(&out.r, y))[x * 4 + c] / 257;
                        alphaSum += v[3];
                        ++pixels;
                        if (v[3] == 0) continue;
                        EXPECT_EQ(255, v[0]) << bits << " bits, mode " << mode << ", " << size.w << "x" << size.h;
                        EXPECT_EQ(0, v[1]) << bits << " bits, mode " << mode << ", " << size.w << "x" << size.h;
                    }
                EXPECT_NEAR(128, double(alphaSum) / pixels, 20) << bits << " bits, mode " << mode;
            }
}

// The resampler as it was first written: double sums and an intermediate
// image rounded to bytes, in the same pass order.
std::vector<uint8_t> referenceResize(const BitmapRecord& src, int32_t dw, int32_t dh, ResizeMode mode) {
    const ResizeFilter* f = resizeFilterForMode(mode);
    const int ch = src.bytesPerPixel;
    const int32_t sw = src.width, sh = src.height;
    auto windows = [&](double scale, int32_t srcLen, int32_t dstLen) {
        std::vector<std::vector<FilterContribution>> w(static_cast<size_t>(dstLen));
        for (int32_t i = 0; i < dstLen; ++i) {
            w[size_t(i)].resize(size_t(resizeWindowCapacity(f, scale)));
            w[size_t(i)].resize(size_t(resizeFilterWindow(f, scale, srcLen, i, w[size_t(i)].data())));
        }
        return w;
    };
    const auto wh = windows(double(dw) / sw, sw, dw), wv = windows(double(dh) / sh, sh, dh);
    auto store = [](double v) { return uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : int(v + 0.5)); };
    // Image as (width, height, samples); passes map one to another.
    struct Img {
        int32_t w, h;
        std::vector<uint8_t> p;
    };
    Img in{sw, sh, {}};
    for (int32_t y = 0; y < sh; ++y)
        in.p.insert(in.p.end(), bitmapRow(&src, y), bitmapRow(&src, y) + int64_t(sw) * ch);
    auto horizontal = [&](const Img& a) {
        Img b{dw, a.h, std::vector<uint8_t>(size_t(dw) * a.h * ch)};
        for (int32_t y = 0; y < a.h; ++y)
            for (int32_t x = 0; x < dw; ++x)
                for (int c = 0; c < ch; ++c) {
                    double s = 0;
                    for (const auto& e : wh[size_t(x)]) s += e.weight * a.p[(size_t(y) * a.w + e.index) * ch + c];
                    b.p[(size_t(y) * dw + x) * ch + c] = store(s);
                }
        return b;
    };
    auto vertical = [&](const Img& a) {
        Img b{a.w, dh, std::vector<uint8_t>(size_t(a.w) * dh * ch)};
        for (int32_t y = 0; y < dh; ++y)
            for (int32_t x = 0; x < a.w; ++x)
                for (int c = 0; c < ch; ++c) {
                    double s = 0;
                    for (const auto& e : wv[size_t(y)]) s += e.weight * a.p[(size_t(e.index) * a.w + x) * ch + c];
                    b.p[(size_t(y) * a.w + x) * ch + c] = store(s);
                }
        return b;
    };
    const bool horizontalFirst = (double(dh) + sh) * dw > (double(dw) + sw) * dh;
    return horizontalFirst ? vertical(horizontal(in)).p : horizontal(vertical(in)).p;
}

TEST(Filter, FixedPointWithinOneLevelOfDoubleSums) {
    struct Case {
        uint16_t type;
        int32_t sw, sh, dw, dh;
        ResizeMode mode;
    } cases[] = {
        {kPixRgb, 300, 200, 120, 80, kResizeLanczos},    {kPixRgb, 64, 48, 150, 111, kResizeLanczos},
        {kPixRgba, 200, 90, 37, 160, kResizeMitchell},   {kPixGrey, 500, 40, 7, 3, kResizeLanczos},
        {kPixGrey, 31, 29, 300, 17, kResizeCubic},       {kPixRgb, 120, 120, 119, 121, kResizeLanczos2},
        {kPixRgba, 90, 70, 45, 35, kResizeGaussian},     {kPixGrey, 2000, 30, 9, 30, kResizeLanczos},
        {kPixRgb, 80, 60, 40, 30, kResizeHermite},       {kPixGrey, 60, 80, 61, 20, kResizeBSpline},
        {kPixGrey, 3000, 4, 3, 4, kResizeLanczos},       {kPixRgb, 5, 2000, 5, 2, kResizeGaussian},
    };
    for (const Case& c : cases) {
        // Smooth content with sharp edges and noise, the mix a photo has.
        Bm src(c.type, c.sw, c.sh, 7);
        std::mt19937 rng(5);
        for (int32_t y = 0; y < c.sh; ++y) {
            uint8_t* p = bitmapRow(&src.r, y);
            for (int32_t x = 0; x < c.sw * src.r.bytesPerPixel; ++x)
                p[x] = uint8_t(((x / 7 + y / 5) % 3 == 0 ? 230 : 20) + int(rng() % 21) - 10);
            // Opaque: transparency takes the premultiplied road, not these passes.
            if (c.type == kPixRgba)
                for (int32_t x = 3; x < c.sw * 4; x += 4) p[x] = 255;
        }
        const std::vector<uint8_t> want = referenceResize(src.r, c.dw, c.dh, c.mode);
        Bm got;
        ASSERT_EQ(kImageOk, bitmapResize(&src.r, &got.r, c.dw, c.dh, c.mode));
        int worst = 0;
        const int ch = src.r.bytesPerPixel;
        for (int32_t y = 0; y < c.dh; ++y)
            for (int32_t x = 0; x < c.dw * ch; ++x)
                worst = std::max(worst, std::abs(int(bitmapRow(&got.r, y)[x]) - int(want[size_t(y) * c.dw * ch + x])));
        EXPECT_LE(worst, 1) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " mode " << c.mode;
    }
}

TEST(Filter, SameResultForAnyThreadCount) {
    struct Case {
        uint16_t type;
        int bits;
        int32_t dw, dh;
        ResizeMode mode;
    } cases[] = {{kPixRgb, 8, 40, 150, kResizeLanczos},
                 {kPixRgba, 8, 150, 20, kResizeMitchell},
                 {kPixGrey, 16, 33, 71, kResizeGaussian},
                 {kPixRgb, 16, 250, 9, kResizeLanczos2}};
    const int saved = libraryMaxThreads();
    for (const Case& c : cases) {
        // Large enough that the resampler starts worker threads.
        Bm src(c.type, 2000, 1700, 21, c.bits);
        Bm one, many;
        librarySetThreads(1);
        ASSERT_EQ(kImageOk, bitmapResize(&src.r, &one.r, c.dw, c.dh, c.mode));
        librarySetThreads(5);
        EXPECT_EQ(5, libraryMaxThreads());
        ASSERT_EQ(kImageOk, bitmapResize(&src.r, &many.r, c.dw, c.dh, c.mode));
        EXPECT_TRUE(samePixels(one.r, many.r)) << c.type << " " << c.mode;
    }
    librarySetThreads(saved);
}

// The horizontal pass in vectors against the scalar pass, byte for byte, on
// random bytes (so sums overshoot both ends): both orders of the passes, every
// channel count, windows shorter and longer than a vector step, sources
// narrower than a padded window, and large reductions.
TEST(Filter, VectorRowsMatchScalarRows) {
    struct Size {
        int32_t sw, sh, dw, dh;
    } sizes[] = {{1, 3, 4, 2},     {5, 4, 3, 9},      {7, 5, 8, 2},    {9, 6, 17, 6},   {16, 3, 5, 7},
                 {33, 9, 32, 9},   {64, 7, 21, 19},   {100, 5, 99, 4}, {333, 4, 7, 11}, {1000, 3, 9, 2},
                 {1200, 2, 1, 1},  {20, 41, 61, 13}};
    const uint16_t types[] = {kPixGrey, kPixRgb, kPixBgr, kPixRgba, kPixCmyk};
    std::vector<int> kernels = {kFixedRowsSse2};
    if (fixedUseRowKernels(kFixedRowsAvx2)) kernels.push_back(kFixedRowsAvx2);
    for (ResizeMode mode = kResizeHermite; mode <= kResizeLanczos2; ++mode)
        for (const Size& z : sizes)
            for (uint16_t type : types) {
                Bm src(type, z.sw, z.sh, unsigned(mode * 100 + z.sw));
                Bm want;
                ASSERT_TRUE(fixedUseRowKernels(kFixedRowsScalar));
                ASSERT_EQ(kImageOk, bitmapResize(&src.r, &want.r, z.dw, z.dh, mode));
                for (int k : kernels) {
                    ASSERT_TRUE(fixedUseRowKernels(k));
                    Bm got;
                    ASSERT_EQ(kImageOk, bitmapResize(&src.r, &got.r, z.dw, z.dh, mode));
                    EXPECT_TRUE(samePixels(want.r, got.r)) << "kernels " << k << " mode " << mode << " type " << type
                                                           << " " << z.sw << "x" << z.sh << " -> " << z.dw << "x"
                                                           << z.dh;
                }
            }
    fixedUseRowKernels(kFixedRowsBest);
}

int countCalls(int, int, void* user) {
    ++*static_cast<int*>(user);
    return 0;
}
int cancelAtOnce(int, int, void*) { return 1; }

TEST(Reducers, BoxAndEnlarger) {
    // 4x4 grey to 2x2: the truncated mean of each block.
    Bm grey(kPixGrey, 4, 4, 1);
    const uint8_t g[16] = {1, 2, 10, 10, 3, 5, 10, 11, 0, 0, 255, 255, 0, 1, 255, 254};
    for (int k = 0; k < 16; ++k) *grey.at(k % 4, k / 4) = g[k];
    Bm out;
    int calls = 0;
    ASSERT_EQ(kImageOk, bitmapResizeWithProgress(&grey.r, &out.r, 2, 2, countCalls, &calls));
    EXPECT_EQ(4, calls);
    const uint8_t expect[4] = {2, 10, 0, 254};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(expect[k], *out.at(k % 2, k / 2)) << k;

    // Cancel at the first call: 15, the source untouched.
    Bm before(kPixGrey, 4, 4, 1);
    std::memcpy(before.r.pixels, grey.r.pixels, size_t(grey.r.bytesPerLine) * 4);
    EXPECT_EQ(kImageCancelled, bitmapResizeWithProgress(&grey.r, nullptr, 2, 2, cancelAtOnce, nullptr));
    EXPECT_EQ(kImageCancelled, bitmapResizeWithProgress(&grey.r, nullptr, 8, 8, cancelAtOnce, nullptr));
    EXPECT_TRUE(samePixels(grey.r, before.r));

    // As wide as the source but lower: the enlarger samples rows 0 and 2.
    Bm tall(kPixGrey, 2, 4, 1);
    const uint8_t t[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    for (int k = 0; k < 8; ++k) *tall.at(k % 2, k / 2) = t[k];
    Bm lower;
    ASSERT_EQ(kImageOk, bitmapResizeWithProgress(&tall.r, &lower.r, 2, 2, nullptr, nullptr));
    EXPECT_EQ(10, *lower.at(0, 0));
    EXPECT_EQ(60, *lower.at(1, 1));
    // Enlarging interpolates and rounds to the nearest level.
    Bm two(kPixRgb, 2, 1, 1);
    std::memcpy(two.at(0, 0), "\x00\x00\x00\x0B\x0B\x0B", 6);
    Bm wide;
    ASSERT_EQ(kImageOk, bitmapResizeWithProgress(&two.r, &wide.r, 4, 1, nullptr, nullptr));
    EXPECT_EQ(6, wide.at(1, 0)[0]);  // 11 * 0.5 rounded
    EXPECT_EQ(11, wide.at(3, 0)[2]);
}

TEST(Reducers, PaletteBilevelAndLargeRatios) {
    // Transparent index becomes alpha 0 in an RGBA result.
    Bm pal(kPixPalette, 4, 4, 2);
    pal.r.transparentIndex = 1;
    std::memset(pal.r.pixels, 1, size_t(pal.r.bytesPerLine) * 4);
    *pal.at(3, 3) = 0;
    Bm rgba;
    ASSERT_EQ(kImageOk, bitmapReduceAverage(&pal.r, &rgba.r, 2, 2, kPixRgb));
    EXPECT_EQ(kPixRgba, rgba.r.pixelType);
    EXPECT_EQ(0, rgba.at(0, 0)[3]);
    EXPECT_EQ(63, rgba.at(1, 1)[3]);
    pal.r.transparentIndex = -1;
    Bm bgr;
    ASSERT_EQ(kImageOk, bitmapReduceAverage(&pal.r, &bgr.r, 2, 2, kPixBgr));
    EXPECT_EQ(kPixBgr, bgr.r.pixelType);
    EXPECT_EQ(pal.r.palette[kPalBlue + 1], bgr.at(0, 0)[0]);
    EXPECT_EQ(pal.r.palette[kPalRed + 1], bgr.at(0, 0)[2]);

    // Bilevel reduces to grey (per pixel and per byte) and refuses to grow.
    struct Case {
        int32_t sw, sh, dw, dh;
        uint8_t fill;
        uint8_t expect;
    } cases[] = {{16, 8, 4, 4, 0xFF, 255}, {16, 8, 4, 4, 0xAA, 127}, {203, 10, 10, 5, 0xFF, 255},
                 {203, 10, 10, 5, 0x00, 0}};
    for (const Case& c : cases) {
        Bm bits(kPixBilevel, c.sw, c.sh, 1);
        std::memset(bits.r.pixels, c.fill, size_t(bits.r.bytesPerLine) * c.sh);
        Bm greyOut;
        ASSERT_EQ(kImageOk, bitmapResizeWithProgress(&bits.r, &greyOut.r, c.dw, c.dh, nullptr, nullptr));
        EXPECT_EQ(kPixGrey, greyOut.r.pixelType);
        for (int32_t y = 0; y < c.dh; ++y)
            for (int32_t x = 0; x < c.dw; ++x) ASSERT_NEAR(c.expect, *greyOut.at(x, y), 1) << c.sw;
    }
    Bm bits(kPixBilevel, 8, 8, 1);
    EXPECT_EQ(kImageBadParameter, bitmapResizeWithProgress(&bits.r, nullptr, 16, 4, nullptr, nullptr));
    EXPECT_EQ(kImageBadParameter, bitmapReduceAverage(&bits.r, nullptr, 0, 4, kPixRgb));

    // A destination pixel over millions of source pixels does not overflow.
    Bm white(kPixGrey, 2100, 2100, 1);
    std::memset(white.r.pixels, 255, size_t(white.r.bytesPerLine) * 2100);
    ASSERT_EQ(kImageOk, bitmapReduceAverage(&white.r, nullptr, 1, 1, kPixRgb));
    EXPECT_EQ(255, *white.at(0, 0));
}

}  // namespace

namespace {

// Palette images resample in true colour: a black/white checkerboard with
// white at index 1 and lime at index 2 halves to mid grey (ImageMagick's
// `-scale 50%` gives 128), never to the colour between the indexes.
TEST(Resize, PaletteResamplesInTrueColour) {
    for (ResizeMode mode : {kResizeBilinear, kResizeNearest}) {
        Bm src(kPixPalette, 8, 8);
        std::memset(src.r.palette, 0, kPaletteBytes);
        src.r.palette[kPalRed + 1] = src.r.palette[kPalGreen + 1] = src.r.palette[kPalBlue + 1] = 255;
        src.r.palette[kPalGreen + 2] = 255;  // lime
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x) *src.at(x, y) = uint8_t(((x ^ y) & 1) ? 1 : 0);
        BitmapRecord out{};
        ASSERT_EQ(kImageOk, bitmapResize(&src.r, &out, 4, 4, mode)) << mode;
        EXPECT_EQ(kPixRgb, out.pixelType);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x) {
                const uint8_t* p = bitmapRow(&out, y) + 3 * x;
                EXPECT_EQ(p[0], p[1]) << mode << " at " << x << "," << y;
                EXPECT_EQ(p[1], p[2]) << mode << " at " << x << "," << y;
                if (mode == kResizeBilinear) EXPECT_NEAR(128, p[0], 1);
                else EXPECT_TRUE(p[0] == 0 || p[0] == 255);
            }
        bitmapFree(&out);
    }
}

}  // namespace

namespace {

// The thumbnail reducers average areas as ImageMagick's -scale does (our
// truncation against its rounding: a level at most, half a level darker
// overall). At ten
// and more bilevel pixels a column the reducer weighs whole bytes, each by
// its share of white pixels, spread evenly over its eight pixels and the
// last byte taken as a whole one: a thumbnail pixel at a hard edge may then
// be off by a few source pixels' worth (a fifth of the range at most here),
// while the overall brightness stays. Counting a byte by its value, or the
// row's padding as picture, shows as far more.
TEST(Reducers, AreaAveragesMatchImageMagickScale) {
    if (!oracle::toolExists("convert")) GTEST_SKIP() << "ImageMagick convert missing";
    const std::string dir = oracle::tempPath("reduce");
    std::filesystem::create_directories(dir);
    struct Case {
        uint16_t type;
        int32_t sw, sh, dw, dh;
        int tolerance;
        double meanTolerance;
    } cases[] = {
        {kPixRgb, 64, 48, 16, 12, 1, 0.6},  // whole blocks
        {kPixRgb, 60, 45, 24, 18, 1, 0.6},  // two and a half pixels a block
        {kPixGrey, 77, 51, 10, 7, 1, 0.6},  // ratios 7.7 and 7.29
        {kPixBilevel, 90, 60, 36, 24, 2, 2.0},
        {kPixBilevel, 251, 40, 20, 10, 56, 2.0},  // whole bytes
        {kPixBilevel, 300, 40, 24, 10, 56, 2.0},  // rows padded from 38 to 40 bytes
    };
    for (const Case& c : cases) {
        Bm src(c.type, c.sw, c.sh, 7);
        const bool wide = c.sw >= 10 * c.dw;
        oracle::Image in;
        in.width = c.sw;
        in.height = c.sh;
        in.channels = c.type == kPixRgb ? 3 : 1;
        for (int32_t y = 0; y < c.sh; ++y)
            for (int32_t x = 0; x < c.sw; ++x)
                for (int ch = 0; ch < in.channels; ++ch) {
                    // Smooth slopes with a few hard edges, so rounding and weights both show. On
                    // bilevel pictures one black pixel in each byte, always its first, and a
                    // black band; for the byte-wise path the band starts and ends on whole bytes.
                    int v = ((x * 9 + y * 5 + ch * 60) % 256 + ((x / 7 + y / 5) % 2) * 90) % 256;
                    if (c.type == kPixBilevel && wide) v = x % 8 == 0 || (x >= 96 && x < 152) ? 0 : 255;
                    else if (c.type == kPixBilevel) v = x % 8 == 0 || (x * 3 + y * y) % 7 == 0 ? 0 : 255;
                    in.data.push_back(uint8_t(v));
                    if (c.type == kPixBilevel) {
                        uint8_t& byte = bitmapRow(&src.r, y)[x / 8];
                        const uint8_t bit = uint8_t(0x80 >> (x % 8));
                        byte = v ? uint8_t(byte | bit) : uint8_t(byte & ~bit);  // a set bit is white
                    } else {
                        bitmapRow(&src.r, y)[size_t(x) * src.r.bytesPerPixel + ch] = uint8_t(v);
                    }
                }
        ASSERT_TRUE(oracle::writePnm(dir + "/in.pnm", in));
        const std::string size = std::to_string(c.dw) + "x" + std::to_string(c.dh) + "!";
        ASSERT_TRUE(oracle::run({"convert", dir + "/in.pnm", "-scale", size, dir + "/out.pnm"}));
        oracle::Image ref;
        ASSERT_TRUE(oracle::readPnm(dir + "/out.pnm", &ref));
        Bm out;
        ASSERT_EQ(kImageOk, bitmapReduceAverage(&src.r, &out.r, c.dw, c.dh, kPixRgb)) << c.sw;
        ASSERT_EQ(c.dw, out.r.width);
        ASSERT_EQ(c.dh, out.r.height);
        int worst = 0;
        double ours = 0, theirs = 0;
        for (int32_t y = 0; y < c.dh; ++y)
            for (int32_t x = 0; x < c.dw; ++x)
                for (int ch = 0; ch < in.channels; ++ch) {
                    const int a = out.at(x, y)[ch], b = ref.data[(size_t(y) * c.dw + x) * in.channels + ch];
                    worst = std::max(worst, std::abs(a - b));
                    ours += a;
                    theirs += b;
                }
        const std::string what = std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " + std::to_string(c.dw);
        EXPECT_LE(worst, c.tolerance) << what;
        EXPECT_NEAR(ours / (c.dw * c.dh * in.channels), theirs / (c.dw * c.dh * in.channels), c.meanTolerance) << what;
        Bm out2;
        ASSERT_EQ(kImageOk, bitmapResizeWithProgress(&src.r, &out2.r, c.dw, c.dh, nullptr, nullptr));
        EXPECT_TRUE(samePixels(out.r, out2.r)) << what;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
