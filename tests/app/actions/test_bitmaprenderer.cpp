/*
 * Checks how a Bitmap becomes a QImage for display: copied at its own size, scaled by picking the
 * nearest pixel, or scaled smoothly by averaging and interpolation, with an optional colour
 * transform. The scaling calls take a rectangle in coordinates of the zoomed picture followed by
 * the full zoomed size, and the image returned is that rectangle clipped to the picture. Most
 * sources encode the position in their colours, so the expected output can be computed from the
 * coordinates. Requests that cannot be served give a null image.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <lcms2.h>

#include <cmath>
#include <cstring>

#include "app/actions/bitmaprenderer.h"
#include "lib/core/bitmap.h"
#include "tests/support/icc_profiles.h"

namespace {
// Uses EXPECT_TRUE because the ASSERT macros work only in functions that return nothing.
Bitmap makeBitmap(uint16_t type, int32_t w, int32_t h) {
    Bitmap b;
    EXPECT_TRUE(b.allocateNew(w, h, type));
    return b;
}

// Red, green, blue, alpha of an ARGB32 / RGB32 / indexed image pixel.
QRgb pixelOf(const QImage& im, int x, int y) { return im.pixel(x, y); }

TEST(BitmapRenderer, EnlargingWeightsAndTheLastSourcePixel) {
    // 3 x 1 to 6 x 1: positions 0, 0.5, 1, 1.5, 2, 2.5; the last two take the
    // last source pixel alone.
    const QVector<uint32_t> w = BitmapRenderer::buildAxisWeights(3, 6, true);
    // Each weight is the fraction of the position in 256ths, so 0.5 gives 128. Position 2.5 gets 0
    // because there is no pixel to its right to blend with.
    EXPECT_EQ(w, (QVector<uint32_t>{0, 128, 0, 128, 0, 0}));
    Bitmap b = makeBitmap(kPixRgb, 3, 1);
    const uint8_t values[3] = {0, 100, 200};
    // All three channels of a pixel get the same value, so looking at red is enough below.
    for (int i = 0; i < 3; ++i) std::memset(b.scanLine(0) + 3 * i, values[i], 3);
    BitmapRenderer r;
    const QImage im = r.renderScaledSmooth(b, nullptr, 0, 0, 6, 1, 6, 1);
    ASSERT_EQ(im.size(), QSize(6, 1));
    // The second value is (0 * 128 + 100 * 128) / 256 = 50. The last stays at 200 instead of
    // running beyond the row.
    const int expect[6] = {0, 50, 100, 150, 200, 200};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(qRed(pixelOf(im, i, 0)), expect[i]) << i;

    // Reducing: the first share covers the partly covered pixel, all shares of
    // one target pixel add up to the whole.
    const QVector<uint32_t> red = BitmapRenderer::buildAxisWeights(10, 4, false);
    // Going from 10 to 4, a target pixel spans 2.5 source pixels, so a whole one counts 0.4 of it:
    // 4 * 16384 / 10 is 6553 in integers, plus 1. The upper half of a word holds this full share
    // and the lower half the share of the first pixel.
    for (uint32_t word : red) EXPECT_EQ(word >> 16, 4 * 16384 / 10 + 1u);
    // Target pixel 0 begins exactly on a source pixel, so its first share is a full one.
    EXPECT_EQ(red[0] & 0xFFFF, 4 * 16384 / 10 + 1u);
}

TEST(BitmapRenderer, SmoothReductionAveragesAreas) {
    // A gradient reduced by uneven factors against an exact area average.
    const int W = 97, H = 61, w = 30, h = 17;
    Bitmap b = makeBitmap(kPixRgba, W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* p = b.scanLine(y) + 4 * x;
            // Red changes only along x and green only along y, so a fault in one axis shows up in
            // one channel.
            p[0] = uint8_t(x * 255 / (W - 1));
            p[1] = uint8_t(y * 255 / (H - 1));
            p[2] = 200;
            p[3] = 255;
        }
    BitmapRenderer r;
    const QImage im = r.renderScaledSmooth(b, nullptr, 0, 0, w, h, w, h);
    ASSERT_EQ(im.size(), QSize(w, h));
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            double sum[2] = {0, 0}, area = 0;
            // The source area behind target pixel (i, j). For i = 1 it runs from 97 / 30 = 3.23 to
            // 6.47, so column 3 counts with 0.77, columns 4 and 5 fully and column 6 with 0.47.
            const double x0 = double(i) * W / w, x1 = double(i + 1) * W / w, y0 = double(j) * H / h,
                         y1 = double(j + 1) * H / h;
            for (int y = int(y0); y < int(std::ceil(y1)); ++y)
                for (int x = int(x0); x < int(std::ceil(x1)); ++x) {
                    const double a = (std::min(x1, x + 1.0) - std::max(x0, double(x))) *
                                     (std::min(y1, y + 1.0) - std::max(y0, double(y)));
                    sum[0] += a * b.scanLine(y)[4 * x];
                    sum[1] += a * b.scanLine(y)[4 * x + 1];
                    area += a;
                }
            const QRgb p = pixelOf(im, i, j);
            // Two levels of tolerance leave room for integer weights and rounding in both passes
            // over the axes.
            EXPECT_NEAR(qRed(p), sum[0] / area, 2.0) << i << "," << j;
            EXPECT_NEAR(qGreen(p), sum[1] / area, 2.0) << i << "," << j;
            EXPECT_NEAR(qBlue(p), 200, 1) << i << "," << j;
            EXPECT_EQ(qAlpha(p), 255);
        }
}

// Every combination of reducing and enlarging axes keeps a flat colour and
// a horizontal ramp's order, for true colour and for palette pictures.
TEST(BitmapRenderer, MixedAxesKeepFlatColoursAndRamps) {
    struct Size {
        int w, h;
    };
    for (uint16_t type : {uint16_t(kPixRgb), uint16_t(kPixPalette)}) {
        Bitmap b = makeBitmap(type, 40, 30);
        if (type == kPixPalette) {
            // One palette entry per column, with the same colours as the true-colour branch, lets
            // both types share the checks below. The largest red is 39 * 6 = 234, so nothing
            // wraps.
            b.record()->colorsUsed = 40;
            for (int i = 0; i < 40; ++i) {
                b.record()->palette[kPalRed + i] = uint8_t(i * 6);
                b.record()->palette[kPalGreen + i] = 180;
                b.record()->palette[kPalBlue + i] = 60;
            }
        }
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                if (type == kPixPalette) {
                    b.scanLine(y)[x] = uint8_t(x);
                } else {
                    uint8_t* p = b.scanLine(y) + 3 * x;
                    p[0] = uint8_t(x * 6);
                    p[1] = 180;
                    p[2] = 60;
                }
            }
        // In order: narrower but taller, wider but lower, larger on both axes, and smaller on
        // both.
        for (const Size& z : {Size{13, 90}, Size{120, 7}, Size{90, 75}, Size{11, 9}}) {
            BitmapRenderer r;
            const QImage im = r.renderScaledSmooth(b, nullptr, 0, 0, z.w, z.h, z.w, z.h);
            ASSERT_EQ(im.size(), QSize(z.w, z.h)) << type;
            for (int j = 0; j < z.h; ++j) {
                int previous = -1;
                for (int i = 0; i < z.w; ++i) {
                    const QRgb p = pixelOf(im, i, j);
                    EXPECT_NEAR(qGreen(p), 180, 1) << type << " " << z.w << "x" << z.h;
                    EXPECT_NEAR(qBlue(p), 60, 1) << type << " " << z.w << "x" << z.h;
                    // Equal neighbours are allowed, since enlarging can repeat a level, above all
                    // at the right edge.
                    EXPECT_GE(qRed(p), previous) << type << " " << z.w << "x" << z.h << " at " << i;
                    // The expected red belongs to the centre of the target pixel, and the
                    // tolerance is one target step plus one source step. At width 120, pixel 60
                    // should be 60.5 * 40 / 120 * 6 = 121, give or take 2 + 6.
                    EXPECT_NEAR(qRed(p), (i + 0.5) * 40 / z.w * 6, 6 * 40.0 / z.w + 6) << i;
                    previous = qRed(p);
                }
            }
        }
    }
}

TEST(BitmapRenderer, NearestPicksTheTablePositionsAndClips) {
    Bitmap b = makeBitmap(kPixRgb, 7, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            uint8_t* p = b.scanLine(y) + 3 * x;
            // Red tells the source column and green the source row, each times ten.
            p[0] = uint8_t(x * 10);
            p[1] = uint8_t(y * 10);
            p[2] = 0;
        }
    BitmapRenderer r;
    // The rectangle runs past the zoomed picture (16 x 11): clipped to 6 x 3.
    const QImage im = r.renderScaledFast(b, nullptr, 10, 8, 20, 20, 16, 11);
    ASSERT_EQ(im.size(), QSize(6, 3));
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 6; ++i) {
            // Positions advance in 16.16 fixed point with the step cut to an integer. The step is
            // 7 * 65536 / 16 = 28672, so column 10 gives 286720 >> 16 = 4 and a red of 40. The
            // expression has to keep this order, as dividing last could pick another pixel.
            EXPECT_EQ(qRed(pixelOf(im, i, j)), ((10 + i) * (7 * 65536 / 16) >> 16) * 10);
            EXPECT_EQ(qGreen(pixelOf(im, i, j)), ((8 + j) * (5 * 65536 / 11) >> 16) * 10);
        }
    EXPECT_TRUE(r.renderScaledFast(b, nullptr, 16, 0, 4, 4, 16, 11).isNull());  // wholly outside
    EXPECT_TRUE(r.renderScaledSmooth(b, nullptr, 0, 0, 0, 4, 16, 11).isNull());
    EXPECT_TRUE(r.renderScaledSmooth(b, nullptr, 0, 0, 4, 4, INT32_MAX, 11).isNull());  // no table that large

    // At the picture's own size the rectangle is copied.
    const QImage same = r.renderScaledSmooth(b, nullptr, 2, 1, 3, 2, 7, 5);
    ASSERT_EQ(same.size(), QSize(3, 2));
    // The rectangle starts at (2, 1), so its first pixel has red 20, and its pixel (2, 1) lies in
    // source row 2 with green 20.
    EXPECT_EQ(qRed(pixelOf(same, 0, 0)), 20);
    EXPECT_EQ(qGreen(pixelOf(same, 2, 1)), 20);
}

TEST(BitmapRenderer, PalettesGreysBilevelAndDeepPictures) {
    BitmapRenderer r;
    Bitmap pal = makeBitmap(kPixPalette, 4, 2);
    BitmapRecord* rec = pal.record();
    rec->colorsUsed = 3;
    for (int i = 0; i < 3; ++i) {
        rec->palette[kPalRed + i] = uint8_t(50 * (i + 1));
        rec->palette[kPalGreen + i] = 7;
        rec->palette[kPalBlue + i] = 9;
    }
    rec->transparentIndex = 2;
    const uint8_t idx[8] = {0, 1, 2, 2, 1, 1, 0, 2};
    for (int i = 0; i < 8; ++i) pal.scanLine(i / 4)[i % 4] = idx[i];
    const QImage flat = r.render(pal, nullptr, 0, 0, 4, 2);
    // Unscaled palette pictures stay indexed and carry transparency in the colour table; the
    // zoomed one below is ARGB32 with alpha in each pixel.
    ASSERT_EQ(flat.format(), QImage::Format_Indexed8);
    EXPECT_EQ(qAlpha(flat.color(2)), 0);
    EXPECT_EQ(qAlpha(flat.color(1)), 255);
    EXPECT_EQ(qAlpha(pixelOf(flat, 2, 0)), 0);
    const QImage zoomed = r.renderScaledFast(pal, nullptr, 0, 0, 8, 4, 8, 4);
    ASSERT_EQ(zoomed.format(), QImage::Format_ARGB32);
    // At double size column 4 falls on source column 2, which holds the transparent index. Pixel
    // (2, 2) falls on (1, 1), index 1, with red 100.
    EXPECT_EQ(qAlpha(pixelOf(zoomed, 4, 0)), 0);
    EXPECT_EQ(pixelOf(zoomed, 2, 2), qRgba(100, 7, 9, 255));
    r.clearScaleCache();

    // A grey picture of 16 levels is shown over the full range.
    Bitmap grey = makeBitmap(kPixGrey, 2, 1);
    grey.record()->colorsUsed = 16;
    grey.scanLine(0)[0] = 15;
    grey.scanLine(0)[1] = 5;
    // With 16 levels the top value is 15, so 5 is shown as 5 * 255 / 15 = 85.
    EXPECT_EQ(qRed(pixelOf(r.render(grey, nullptr, 0, 0, 2, 1), 1, 0)), 85);
    const QImage greyZoom = r.renderScaledSmooth(grey, nullptr, 0, 0, 4, 2, 4, 2);
    EXPECT_EQ(qRed(pixelOf(greyZoom, 0, 0)), 255);
    EXPECT_EQ(qRed(pixelOf(greyZoom, 3, 1)), 85);
    r.clearScaleCache();

    // Bit rows, from a rectangle that starts inside a byte.
    Bitmap bits = makeBitmap(kPixBilevel, 20, 2);
    // Bit 11 lands in column 1 of a rectangle starting at 10, and bit 13 in column 3. Since 10 is
    // not a multiple of 8, the bits have to be shifted and not just copied by bytes.
    bitRowPut(bits.scanLine(0), 11, 1);
    bitRowPut(bits.scanLine(1), 13, 1);
    const QImage part = r.render(bits, nullptr, 10, 0, 6, 2);
    ASSERT_EQ(part.size(), QSize(6, 2));
    EXPECT_EQ(pixelOf(part, 1, 0), qRgb(255, 255, 255));
    EXPECT_EQ(pixelOf(part, 0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(pixelOf(part, 3, 1), qRgb(255, 255, 255));
    EXPECT_EQ(r.renderScaledFast(bits, nullptr, 0, 0, 20, 2, 40, 4).size(), QSize(40, 4));

    BitmapRecord deep{};
    ASSERT_EQ(kImageOk, bitmapAllocateDeep(&deep, kPixRgb, 1, 4, 4, 16));
    const Bitmap deepHandle = Bitmap::adoptRecord(&deep);
    // Pictures with 16 bits per channel are not rendered; both paths answer with a null image.
    EXPECT_TRUE(r.render(deepHandle, nullptr, 0, 0, 4, 4).isNull());
    EXPECT_TRUE(r.renderScaledSmooth(deepHandle, nullptr, 0, 0, 2, 2, 2, 2).isNull());
}

TEST(BitmapRenderer, DisplayTransformConvertsColourAndKeepsAlpha) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE linearRgb =
        testprofiles::rgbSpace(*cmsD50_xyY(), {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}}, 1.0);
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_BGRA_8, linearRgb, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
    ASSERT_NE(t, nullptr);
    Bitmap b = makeBitmap(kPixRgba, 3, 1);
    // Each pixel has a different alpha, so one that was altered or taken from a neighbour would be
    // noticed.
    const uint8_t px[12] = {200, 100, 50, 30, 0, 0, 0, 255, 255, 255, 255, 128};
    std::memcpy(b.scanLine(0), px, sizeof px);
    BitmapRenderer r;
    // The untransformed image supplies the input for the expected colours, so the case compares
    // the renderer with a direct lcms call on the same bytes.
    const QImage plain = r.render(b, nullptr, 0, 0, 3, 1);
    const QImage shown = r.render(b, t, 0, 0, 3, 1);
    ASSERT_EQ(shown.format(), QImage::Format_ARGB32);
    QRgb expect[3];
    std::memcpy(expect, plain.constScanLine(0), sizeof expect);
    QRgb converted[3];
    // By default lcms leaves the extra channel of the output alone, so the buffer starts as a copy
    // to hold defined bytes there. The comparison masks alpha out and checks it against the source
    // separately.
    std::memcpy(converted, expect, sizeof converted);
    cmsDoTransform(t, expect, converted, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pixelOf(shown, i, 0) & 0xFFFFFF, converted[i] & 0xFFFFFF) << i;
        EXPECT_EQ(qAlpha(pixelOf(shown, i, 0)), px[4 * i + 3]) << i;
    }
    EXPECT_LT(qRed(pixelOf(shown, 0, 0)), 200);  // darker in linear light
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(linearRgb);
}
}  // namespace
