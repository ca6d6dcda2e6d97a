// The preview view and its frame: zoom steps and bounds, fitting, the
// viewport and scroll bars, wheel zoom around the cursor, panning, keys,
// painting at 100 % and over transparency, and the display cache.
#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/support/private_app.h"
#include "app/core/settings/appsettings.h"
#include "app/core/settings/formatoptions.h"
#include "app/ui/preview/mybitmapview.h"
#include "app/ui/preview/mytooltip.h"
#include "app/ui/preview/mybitmapwidget.h"

namespace {

// Puts pictures of known colours into a preview view and checks the geometry, signals and painted
// pixels that come back. Each test builds a Frame, which sizes and lays out the widget before a
// picture is set, then calls the view or sends it events. Scrolling is read through position(),
// which is negative where the picture is smaller than the view and so centred; painting tests
// negate it to find the picture's corner in a grab. The environment is registered during static
// initialisation, so it exists before the tests run, and GoogleTest owns and deletes it.
PrivateAppEnvironment* const g_environment = static_cast<PrivateAppEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new PrivateAppEnvironment("test_app_preview")));

// An RGB (or RGBA) bitmap whose pixel (x, y) has a colour of its position.
Bitmap patternBitmap(int width, int height, bool alpha = false, int dpiX = 72, int dpiY = 72) {
    Bitmap bitmap;
    EXPECT_TRUE(bitmap.allocateNew(width, height, alpha ? kPixRgba : kPixRgb));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.scanLine(y);
        for (int x = 0; x < width; ++x) {
            uint8_t* p = row + x * (alpha ? 4 : 3);
            // Each channel wraps at 256: at x = 40 red is 280 - 256 = 24. Neighbouring pixels
            // still differ, so a picture drawn one pixel off is noticed.
            p[0] = uint8_t(x * 7);
            p[1] = uint8_t(y * 5);
            p[2] = uint8_t((x + y) * 3);
            // Colours are stored under the transparent left half too, so a painter that ignored
            // alpha would show them instead of the checkerboard.
            if (alpha) p[3] = x < width / 2 ? 0 : 255;
        }
    }
    // Equal resolutions, as by default, keep pixels square; unequal ones change the size on
    // display.
    bitmap.record()->xDpi = dpiX;
    bitmap.record()->yDpi = dpiY;
    return bitmap;
}

// Reads three bytes as red, green and blue and drops alpha, so it suits RGB and RGBA bitmaps but
// not bilevel ones, where a byte holds several pixels.
QColor pixelOf(const Bitmap& bitmap, int x, int y) {
    const uint8_t* p = bitmap.scanLine(y) + x * bitmap.bytesPerPixel();
    return QColor(p[0], p[1], p[2]);
}

// QTest's move goes through the cursor, which offscreen never moves.
void moveTo(QWidget* widget, const QPoint& pos, Qt::MouseButtons buttons = Qt::NoButton) {
    // A move has no button of its own; the buttons held during a drag go in the second button
    // argument.
    QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// A frame whose view gets exactly w x h while no bar shows.
struct Frame {
    MyBitmapWidget widget;
    // Members are initialised in the order of declaration, so widget must stay above view.
    MyBitmapView* view = widget.view();
    Frame(int w, int h) {
        widget.resize(w, h);
        // Qt holds back the resize event of a widget that has not been shown, so the layout is run
        // by hand to give the view its size.
        widget.layoutChildren();
    }
    void show(const Bitmap& bitmap) { view->setImage(QFileInfo(QStringLiteral("/x/test.png")), bitmap, ImageInfo()); }
};

}  // namespace

TEST(PreviewView, ZoomStepsAndBounds) {
    // These are powers of the factor around 100, rounded up. The factor is a hair below the root
    // of two, so two steps down give slightly more than 50 and become 51, while two steps up give
    // slightly less than 200 and become 200.
    const QVector<int> expected{2,   3,   4,   5,   7,   9,   13,  18,  26,   36,  51,
                                71,  100, 142, 200, 283, 400, 566, 800, 1132, 1600};
    EXPECT_EQ(MyBitmapView::buildZoomSteps(1.414213562), expected);

    Frame frame(300, 200);
    frame.view->zoomIn();  // no image: nothing
    // Stepping the zoom with a picture leaves fit 0, so the 2 still found here shows that the call
    // changed nothing.
    EXPECT_EQ(frame.view->fit(), 2);
    frame.show(patternBitmap(100, 80));
    struct Case {
        int from;  // hundredths of a percent
        bool in;
        float to;
    } cases[] = {{9500, true, 100}, {10000, true, 142}, {250000, true, 1600}, {160000, true, 1600},
                 {10000, false, 71}, {200, false, 2}};
    for (const Case& c : cases) {
        // applyZoom takes hundredths of a percent while zoomX gives percent: 9500 is 95 %, and the
        // next step above it is 100. From 2500 % zooming in ends at the top step, and from 2 %
        // zooming out stays there.
        frame.view->applyZoom(c.from);
        c.in ? frame.view->zoomIn() : frame.view->zoomOut();
        EXPECT_FLOAT_EQ(frame.view->zoomX(), c.to) << c.from;
        EXPECT_EQ(frame.view->fit(), 0);
    }
    // Zoom stays within 2 % and 1600 %, whatever the caller asks.
    frame.view->setZoom(1);
    EXPECT_FLOAT_EQ(frame.view->zoomX(), 2);
    frame.view->setZoom(10000000);
    EXPECT_FLOAT_EQ(frame.view->zoomX(), 1600);
}

TEST(PreviewView, FittingAndViewport) {
    const Bitmap wide = patternBitmap(1000, 500);
    {
        Frame frame(800, 600);
        frame.view->setFit(1);
        frame.show(wide);
        // The smaller ratio decides: 800 / 1000 = 0.8 against 600 / 500 = 1.2, hence 80 %.
        EXPECT_EQ(frame.view->displaySize(), QSize(800, 400));
        EXPECT_FLOAT_EQ(frame.view->zoomX(), 80);
        EXPECT_EQ(frame.view->scrollLimits(), QPoint(0, 0));
        // isHidden() is asked because the frame is never shown, and isVisible() would be false for
        // both bars in any case.
        EXPECT_TRUE(frame.widget.horizontalBar()->isHidden() && frame.widget.verticalBar()->isHidden());
    }
    {
        Frame frame(1200, 900);
        frame.view->setFit(1);
        frame.show(wide);
        // Fit 1 reduces but does not enlarge, so the picture keeps its size; fit 2 below scales it
        // by 1200 / 1000.
        EXPECT_EQ(frame.view->displaySize(), QSize(1000, 500));
        // Half the spare room on each axis, negated: (1000 - 1200) / 2 = -100 and (500 - 900) / 2
        // = -200.
        EXPECT_EQ(frame.view->position(), QPoint(-100, -200));
        QSignalSpy zoom(frame.view, &MyBitmapView::zoomChanged);
        QSignalSpy fit(frame.view, &MyBitmapView::fitChanged);
        frame.view->setFit(2);
        // Setting the same mode again must emit nothing, so both spies stay at one signal.
        frame.view->setFit(2);
        EXPECT_EQ(fit.count(), 1);
        EXPECT_EQ(frame.view->displaySize(), QSize(1200, 600));
        ASSERT_EQ(zoom.count(), 1);
        EXPECT_EQ(zoom.at(0).at(0).toInt(), 12000);
    }
    {
        // Unequal resolutions stretch the lower one; a zero resolution is square.
        Frame frame(2000, 2000);
        frame.view->setFit(1);
        frame.show(patternBitmap(400, 400, false, 100, 200));
        // The width grows by 200 / 100 to 800, and the height stays at 400.
        EXPECT_EQ(frame.view->displaySize(), QSize(800, 400));
        frame.show(patternBitmap(400, 400, false, 0, 300));
        EXPECT_EQ(frame.view->displaySize(), QSize(400, 400));
        // By the same rule the width would be 650000 before fitting, a test of extreme ratios;
        // only a width above zero is required.
        frame.show(patternBitmap(10, 10, false, 1, 65000));
        EXPECT_GT(frame.view->displaySize().width(), 0);
    }
    {
        // Too wide only: one bar; the bar's height then makes it too high: both.
        Frame frame(400, 300);
        frame.view->setFit(0);
        frame.show(patternBitmap(600, 200));
        EXPECT_FALSE(frame.widget.horizontalBar()->isHidden());
        EXPECT_TRUE(frame.widget.verticalBar()->isHidden());
        // The full width shows that no room is kept for the hidden vertical bar.
        EXPECT_EQ(frame.view->width(), 400);
        // 299 rows fit into 300 until the horizontal bar takes its share of the height.
        frame.show(patternBitmap(600, 299));
        EXPECT_FALSE(frame.widget.horizontalBar()->isHidden());
        EXPECT_FALSE(frame.widget.verticalBar()->isHidden());
        EXPECT_EQ(frame.widget.horizontalBar()->maximum(), frame.view->scrollLimits().x());
        // Clearing hides both bars.
        frame.view->clearImage(true);
        EXPECT_TRUE(frame.widget.horizontalBar()->isHidden() && frame.widget.verticalBar()->isHidden());
        EXPECT_EQ(frame.view->displaySize(), QSize(0, 0));
    }
}

TEST(PreviewView, WheelZoomsAroundTheCursor) {
    Frame frame(400, 400);
    frame.view->setFit(0);
    frame.show(patternBitmap(2000, 2000));
    frame.view->setXPosition(300);
    frame.view->setYPosition(500);
    ASSERT_EQ(frame.view->position(), QPoint(300, 500));
    // The image point under the cursor, (400, 600), stays under it.
    QWheelEvent forward(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
    QApplication::sendEvent(frame.view, &forward);
    EXPECT_FLOAT_EQ(frame.view->zoomX(), 142);
    // The cursor is 100 pixels into the view, so the point (400, 600) scaled by 1.42 lands at
    // (568, 852), and taking off 100 gives (468, 752).
    EXPECT_EQ(frame.view->position(), QPoint(int(400 * 1.42 - 100), int(600 * 1.42 - 100)));
    // Shift alone does nothing; a zero delta zooms out.
    QWheelEvent shifted(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ShiftModifier,
                        Qt::NoScrollPhase, false);
    QApplication::sendEvent(frame.view, &shifted);
    EXPECT_FLOAT_EQ(frame.view->zoomX(), 142);
    // The wheel is tilted sideways, so the vertical delta is zero and the zoom goes one step down,
    // from 142 to 100.
    QWheelEvent tilt(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(120, 0), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(frame.view, &tilt);
    EXPECT_FLOAT_EQ(frame.view->zoomX(), 100);
}

TEST(PreviewView, PanningWithMouseAndKeys) {
    Frame frame(400, 300);
    frame.view->setFit(0);
    frame.view->setMouseAction(0, 2);
    frame.show(patternBitmap(1000, 900));
    ASSERT_GT(frame.view->scrollLimits().x(), 0);
    frame.widget.grab().save(QStringLiteral("preview_bars.png"));
    QTest::mousePress(frame.view, Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
    EXPECT_TRUE(frame.view->isPanning());
    moveTo(frame.view, QPoint(150, 170), Qt::LeftButton);
    // The picture follows the mouse: 50 to the left and 30 up from the press raise the position by
    // (50, 30).
    EXPECT_EQ(frame.view->position(), QPoint(50, 30));
    EXPECT_EQ(frame.widget.horizontalBar()->value(), 50);
    moveTo(frame.view, QPoint(300, 300), Qt::LeftButton);  // clamped at 0
    EXPECT_EQ(frame.view->position(), QPoint(0, 0));
    QTest::mouseRelease(frame.view, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
    EXPECT_FALSE(frame.view->isPanning());

    // Arrows reach the frame: one single step, Shift a share of the zoom, Ctrl+Shift 64.
    QTest::keyClick(frame.view, Qt::Key_Right);
    EXPECT_EQ(frame.view->position().x(), 20);
    QTest::keyClick(frame.view, Qt::Key_Down, Qt::ShiftModifier);
    // The Shift step is a fifth of the zoom percentage: 20 at 100 %, and 80 at the 400 % set
    // below.
    EXPECT_EQ(frame.view->position().y(), 20);
    // Kept to show that the 64-pixel step, which takes y from 20 to 84, leaves the bar's own page
    // step as it was.
    const int pageStep = frame.widget.verticalBar()->pageStep();
    QTest::keyClick(frame.view, Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(frame.view->position().y(), 84);
    EXPECT_EQ(frame.widget.verticalBar()->pageStep(), pageStep);
    frame.view->applyZoom(40000);
    // Read after the zoom, since zooming moves the position too.
    const int x = frame.view->position().x();
    QTest::keyClick(frame.view, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(frame.view->position().x(), x + 80);

    // An image that fits does not pan.
    frame.view->setFit(1);
    QTest::mousePress(frame.view, Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
    EXPECT_FALSE(frame.view->isPanning());
    QTest::mouseRelease(frame.view, Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
}

// The tool tip gives the position and colour of the pixel under the mouse,
// at any zoom, and goes off the picture.
TEST(PreviewView, ThePixelUnderTheMouseIsInTheToolTip) {
    Frame frame(400, 300);
    frame.widget.show();
    frame.widget.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame.widget));  // its activation would close a tip
    frame.view->setFit(0);
    const Bitmap bitmap = patternBitmap(100, 80, true);
    frame.show(bitmap);
    frame.view->applyZoom(20000);  // 200 %: each pixel two on screen
    const QPoint origin = -frame.view->position();  // the picture is centred
    // Picture pixel 60 covers screen columns 120 and 121 from the origin. The second one is taken,
    // so a position that is not divided by the zoom properly shows up. Column 60 is in the opaque
    // right half, hence A 255.
    moveTo(frame.view, origin + QPoint(2 * 60 + 1, 2 * 10 + 1));
    ASSERT_NE(MyTooltip::current(), nullptr);
    const QColor c = pixelOf(bitmap, 60, 10);
    EXPECT_EQ(MyTooltip::current()->text(),
              QStringLiteral("60, 10: R %1 G %2 B %3 A 255").arg(c.red()).arg(c.green()).arg(c.blue()));
    moveTo(frame.view, origin + QPoint(-5, 20));
    // No event loop runs here, so an object given to deleteLater() would linger; this carries out
    // the pending deletions before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(MyTooltip::current(), nullptr);
}

TEST(PreviewView, ContextMenuOnlyForAStillRightClick) {
    Frame frame(200, 200);
    frame.show(patternBitmap(50, 50));
    QSignalSpy menu(frame.view, &MyBitmapView::contextMenuRequested);
    QTest::mousePress(frame.view, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
    // QTest's press does not produce a context menu event, so one is sent by hand, with a global
    // position that the signal must pass on.
    QContextMenuEvent still(QContextMenuEvent::Mouse, QPoint(20, 20), QPoint(520, 320), Qt::NoModifier);
    QApplication::sendEvent(frame.view, &still);
    ASSERT_EQ(menu.count(), 1);
    EXPECT_EQ(menu.at(0).at(0).toPoint(), QPoint(520, 320));
    QTest::mousePress(frame.view, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
    // A single pixel of movement with the right button down is enough to suppress the menu.
    moveTo(frame.view, QPoint(21, 20), Qt::RightButton);
    QApplication::sendEvent(frame.view, &still);
    EXPECT_EQ(menu.count(), 1);
}

TEST(PreviewView, GrabAtFullSizeEqualsThePixels) {
    const Bitmap bitmap = patternBitmap(64, 48);
    Frame frame(200, 160);
    frame.view->setFit(0);
    frame.view->setBackgroundColor(Qt::red);
    frame.show(bitmap);
    ASSERT_EQ(frame.view->displaySize(), QSize(64, 48));
    const QImage shot = frame.widget.grab().toImage();
    shot.save(QStringLiteral("preview_100.png"));
    const QPoint corner(-frame.view->position().x(), -frame.view->position().y());
    // The margins are (200 - 64) / 2 = 68 and (160 - 48) / 2 = 56. The loop below uses them as
    // image coordinates, which holds at a pixel ratio of 1.
    EXPECT_EQ(corner, QPoint(68, 56));
    int wrong = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            if (shot.pixelColor(corner + QPoint(x, y)) != pixelOf(bitmap, x, y)) ++wrong;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(Qt::red));
}

TEST(PreviewView, TransparencyShowsTheCheckerboard) {
    Frame frame(100, 100);
    frame.view->setFit(0);
    frame.view->setBackgroundColor(Qt::red);
    frame.show(patternBitmap(40, 40, true));
    const QImage shot = frame.widget.grab().toImage();
    // Image at (30, 30); its left half is transparent: tiles anchored at the corner.
    EXPECT_EQ(shot.pixelColor(31, 31), QColor(240, 240, 240));
    // Picture pixel (9, 1) is in the next tile, so it is white; (9, 9) is one tile further down
    // and grey again.
    EXPECT_EQ(shot.pixelColor(39, 31), QColor(255, 255, 255));
    EXPECT_EQ(shot.pixelColor(39, 39), QColor(240, 240, 240));
    EXPECT_EQ(shot.pixelColor(10, 10), QColor(Qt::red));
}

TEST(PreviewView, DisplayCacheFollowsTheImage) {
    Frame frame(100, 100);
    frame.view->setSmoothFilters(0, -1);
    frame.view->setFit(1);
    frame.show(patternBitmap(400, 300));
    frame.widget.grab().save(QStringLiteral("preview_fit.png"));
    EXPECT_TRUE(frame.view->displayCache().lastRect.isValid());
    EXPECT_FALSE(frame.view->displayCache().lastPixmap.isNull());
    frame.show(patternBitmap(300, 400));
    // Checked before any new paint: setting a picture must itself drop the old pixmap, or the
    // previous picture could be drawn again.
    EXPECT_FALSE(frame.view->displayCache().lastRect.isValid());
    EXPECT_TRUE(frame.view->displayCache().lastPixmap.isNull());

    // A large bilevel image reduced with smoothing is resized once and kept.
    Bitmap bilevel;
    ASSERT_TRUE(bilevel.allocateNew(800, 600, kPixBilevel));
    frame.show(bilevel);
    frame.widget.grab();
    EXPECT_EQ(frame.view->displayCache().pixmaps.size(), 1);
    frame.view->setFit(2);
    // Both fit modes reduce this picture to 100 x 75, yet changing the mode still empties the
    // cache.
    EXPECT_EQ(frame.view->displayCache().pixmaps.size(), 0);
}

// A file loaded through the I/O layer shows at 100 % with its own pixels.
TEST(PreviewView, LoadedFileAtFullSize) {
    QImage picture(90, 70, QImage::Format_RGB32);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 90; ++x) picture.setPixel(x, y, qRgb(x * 2, y * 3, (x + y) % 256));
    const QString path = g_environment->root() + QStringLiteral("/known.png");
    ASSERT_TRUE(picture.save(path, "PNG"));
    Bitmap bitmap;
    ImageInfo info;
    ASSERT_EQ(bitmap.loadWithOptions(path, ReadOptions(), &info), kImageOk);
    Frame frame(300, 200);
    frame.view->setFit(1);  // fits already: natural size
    frame.view->setImage(QFileInfo(path), bitmap, info);
    EXPECT_EQ(frame.view->filePath(), path);
    ASSERT_EQ(frame.view->displaySize(), QSize(90, 70));
    // PNG is lossless and the picture is at its natural size, so the pixels must match exactly.
    const QImage shot = frame.widget.grab().toImage();
    const QPoint corner(-frame.view->position().x(), -frame.view->position().y());
    int wrong = 0;
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 90; ++x)
            if (shot.pixel(corner + QPoint(x, y)) != picture.pixel(x, y)) ++wrong;
    EXPECT_EQ(wrong, 0);
}
