// The preview at a pixel ratio of 1.25: a picture that fits is shown at its
// own pixel size on the device, copied pixel for pixel.
#include <QApplication>

#include <gtest/gtest.h>

#include "tests/support/private_app.h"
#include "app/ui/preview/mybitmapview.h"
#include "app/ui/preview/mybitmapwidget.h"

namespace {

PrivateAppEnvironment* const g_environment = static_cast<PrivateAppEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new PrivateAppEnvironment("test_app_preview_hidpi")));

}  // namespace

TEST(PreviewHiDpi, BilevelPictureAtItsOwnSizeHasNoGreySeams) {
    ASSERT_DOUBLE_EQ(qApp->devicePixelRatio(), 1.25) << "QT_SCALE_FACTOR is not in effect";
    // 37 x 23 pixels of 15-pixel squares, as a checkerboard: white where the
    // square's column and row have the same parity.
    const int bw = 37, bh = 23;
    Bitmap bitmap;
    ASSERT_TRUE(bitmap.allocateNew(bw, bh, kPixBilevel));
    int whites = 0;
    for (int y = 0; y < bh; ++y) {
        uint8_t* row = bitmap.scanLine(y);
        for (int x = 0; x < bw; ++x) {
            const bool white = (x / 15 + y / 15) % 2 == 0;
            if (white) row[x / 8] |= uint8_t(0x80 >> (x % 8));
            whites += white;
        }
    }
    MyBitmapWidget widget;
    widget.resize(300, 200);
    widget.layoutChildren();
    MyBitmapView* view = widget.view();
    // As the window sets its preview up.
    view->setSmoothFilters(0, -1);
    view->setFit(1);
    view->setBackgroundColor(Qt::red);
    view->setImage(QFileInfo(), bitmap, ImageInfo());
    const QImage shot = widget.grab().toImage();
    ASSERT_DOUBLE_EQ(shot.devicePixelRatio(), 1.25);
    int white = 0, black = 0, other = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y) & 0xffffff;
            if (p == 0xffffff) ++white;
            else if (p == 0)
                ++black;
            else if (p != 0xff0000)
                ++other;
        }
    EXPECT_EQ(other, 0) << "grey seams or a frame around the picture";
    EXPECT_EQ(white, whites);
    EXPECT_EQ(white + black, bw * bh);
}
