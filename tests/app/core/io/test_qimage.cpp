// Bitmaps to QImage and back.
#include "io_fixture.h"

#include "app/drawing/qimageconvert.h"

namespace {

using namespace iotest;

class QImageBridge : public IoTest {
protected:
    // Frees both bitmaps even when an ASSERT ends a test between conversion and cleanup.
    void TearDown() override {
        bitmapFree(&a);
        bitmapFree(&b);
        IoTest::TearDown();
    }
    BitmapRecord a{}, b{};
};

// A failed ASSERT leaves only this helper; the calling test goes on with its next line.
void expectSamePixels(const BitmapRecord& x, const BitmapRecord& y) {
    ASSERT_EQ(x.pixelType, y.pixelType);
    ASSERT_EQ(x.width, y.width);
    ASSERT_EQ(x.height, y.height);
    // Counts only bytes that hold pixels, so padding, which may differ between the two bitmaps, is
    // not compared. For a width of 13 that is (13 + 7) / 8 = 2 bytes for bilevel and 39 for RGB.
    const int64_t rowBytes = x.pixelType == kPixBilevel ? (x.width + 7) / 8 : int64_t(x.width) * x.bytesPerPixel;
    for (int32_t r = 0; r < x.height; ++r)
        ASSERT_EQ(std::memcmp(bitmapRow(&x, r), bitmapRow(&y, r), size_t(rowBytes)), 0) << "row " << r;
}

TEST_F(QImageBridge, RoundTripEveryPixelType) {
    // Odd widths, so rows of both sides have padding of their own.
    for (uint16_t type : {kPixBilevel, kPixGrey, kPixPalette, kPixRgb, kPixRgba}) {
        ASSERT_EQ(bitmapAllocate(&a, type, 1, 13, 5), kImageOk);
        // Fills the padding as well, with values that wrap at 256: x = 7 in row 0 gives 264,
        // stored as 8.
        for (int32_t y = 0; y < a.height; ++y)
            for (int32_t x = 0; x < a.bytesPerLine; ++x) bitmapRow(&a, y)[x] = uint8_t(x * 37 + y * 11 + 5);
        if (type == kPixBilevel) {
            // The second byte holds pixels 8 to 12 in its upper five bits. The rows are compared
            // as whole bytes, so the three spare bits must have a known value.
            for (int32_t y = 0; y < a.height; ++y) bitmapRow(&a, y)[1] &= 0xF8;  // clear the unused bits
        }
        if (type == kPixPalette) {
            // The three channels follow different ramps, so swapped channels would show. Entry 10
            // has green 255 - 10 = 245, which is checked after the way back.
            for (int i = 0; i < 256; ++i) {
                a.palette[kPalRed + i] = uint8_t(i);
                a.palette[kPalGreen + i] = uint8_t(255 - i);
                a.palette[kPalBlue + i] = uint8_t(i * 3);
            }
            a.transparentIndex = 3;
        }
        if (type == kPixRgba)
            for (int32_t y = 0; y < a.height; ++y)
                for (int32_t x = 0; x < a.width; ++x) bitmapRow(&a, y)[x * 4 + 3] = 255;  // straight alpha stays exact
        // An empty rectangle stands for the whole bitmap.
        const QImage image = bitmapToQImage(&a, QRect(), false);
        ASSERT_FALSE(image.isNull()) << type;
        ASSERT_TRUE(bitmapFromQImage(image, &b)) << type;
        const uint16_t back = type == kPixGrey ? uint16_t(kPixPalette) : type;  // grey goes out as an indexed image
        EXPECT_EQ(b.pixelType, back) << type;
        if (type != kPixGrey) expectSamePixels(a, b);
        if (type == kPixPalette) {
            EXPECT_EQ(b.transparentIndex, 3);
            EXPECT_EQ(b.palette[kPalGreen + 10], 245);
        }
        if (type == kPixGrey) {
            // Only the type changes for grey: the palette indices that come back equal the 13 grey
            // values of each row.
            for (int32_t y = 0; y < a.height; ++y)
                ASSERT_EQ(std::memcmp(bitmapRow(&a, y), bitmapRow(&b, y), 13), 0);
        }
        bitmapFree(&a);
        bitmapFree(&b);
    }
}

TEST_F(QImageBridge, IncomingFormats) {
    QImage indexed(4, 2, QImage::Format_Indexed8);
    // Entry 1 is the only fully transparent one, so it can become the transparent index and the
    // image can stay indexed.
    indexed.setColorTable({qRgb(1, 2, 3), qRgba(0, 0, 0, 0), qRgb(200, 100, 50)});
    indexed.fill(2);
    ASSERT_TRUE(bitmapFromQImage(indexed, &a));
    EXPECT_EQ(a.pixelType, kPixPalette);
    EXPECT_EQ(a.transparentIndex, 1);
    EXPECT_EQ(a.colorsUsed, 3);
    EXPECT_EQ(a.palette[kPalRed + 2], 200);
    bitmapFree(&a);

    // The pixels still hold index 2, an opaque colour. The half-transparent entry 1 is used by no
    // pixel but still forces RGBA, so the colour table decides.
    indexed.setColorTable({qRgb(1, 2, 3), qRgba(10, 20, 30, 128), qRgb(200, 100, 50)});
    ASSERT_TRUE(bitmapFromQImage(indexed, &a));
    EXPECT_EQ(a.pixelType, kPixRgba);  // partial alpha goes through ARGB
    EXPECT_EQ(pixelAt(&a, 0, 0), (std::vector<uint8_t>{200, 100, 50, 255}));
    bitmapFree(&a);

    // This format has an alpha channel, but the opaque picture arrives with three channels. The
    // RGBA8888 image below is just as opaque and keeps four.
    QImage premultiplied(3, 3, QImage::Format_ARGB32_Premultiplied);
    premultiplied.fill(qRgba(40, 80, 120, 255));
    ASSERT_TRUE(bitmapFromQImage(premultiplied, &a));
    EXPECT_EQ(a.pixelType, kPixRgb);
    EXPECT_EQ(pixelAt(&a, 2, 2), (std::vector<uint8_t>{40, 80, 120}));
    bitmapFree(&a);

    QImage rgba(2, 2, QImage::Format_RGBA8888_Premultiplied);
    rgba.fill(QColor(255, 0, 0));
    ASSERT_TRUE(bitmapFromQImage(rgba, &a));
    EXPECT_EQ(pixelAt(&a, 1, 1), (std::vector<uint8_t>{255, 0, 0, 255}));
    bitmapFree(&a);

    // The pixels are never filled; the format alone is enough for the refusal.
    EXPECT_FALSE(bitmapFromQImage(QImage(2, 2, QImage::Format_RGB16), &a));
    EXPECT_FALSE(bitmapFromQImage(QImage(2, 2, QImage::Format_RGBX64), &a));
}

TEST_F(QImageBridge, OutgoingTablesAndRegions) {
    ASSERT_EQ(bitmapAllocate(&a, kPixGrey, 4, 6, 4), kImageOk);
    // Sixteen levels are spread over 0 to 255 in steps of 255 / 15 = 17, so entry 1 is 17 and
    // entry 15 is 255. The table still has 256 entries, with zeros from 16 on.
    a.colorsUsed = 16;
    const QImage grey = bitmapToQImage(&a, QRect(), false);
    ASSERT_EQ(grey.colorCount(), 256);
    EXPECT_EQ(grey.color(1), qRgb(17, 17, 17));
    EXPECT_EQ(grey.color(15), qRgb(255, 255, 255));
    EXPECT_EQ(grey.color(16), 0u);
    bitmapFree(&a);

    makeGradient(&a, kPixRgb, 8, 6);
    // The rectangle starts at column 2, row 1, so pixel (0, 0) of the part is pixel (2, 1) of the
    // bitmap.
    const QImage part = bitmapToQImage(&a, QRect(2, 1, 3, 2), false);
    ASSERT_EQ(part.size(), QSize(3, 2));
    const std::vector<uint8_t> p = pixelAt(&a, 2, 1);
    EXPECT_EQ(part.pixel(0, 0), qRgb(p[0], p[1], p[2]));
    EXPECT_EQ(bitmapToQImage(&a, QRect(100, 100, 5, 5), false).size(), QSize(8, 6));  // misses: whole bitmap
}

}  // namespace
