// The thumbnail view of the input list: thumbnails of a folder of generated
// images match a downscale of each, and scrolling puts the visible rows first.
#include <QDir>
#include <QApplication>
#include <QMutex>
#include <QWheelEvent>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/filelist/itemdata.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/filelist/thumbloader.h"
#include "app/ui/filelist/thumbviews.h"
#include "filelist_fixture.h"

using namespace filelist_test;

namespace {

// Left and right halves in two colours of the index, so the mean tells a
// shifted or cropped thumbnail from a true downscale.
QImage twoTone(int i) {
    QImage image(240 + i % 7, 160 + i % 5, QImage::Format_RGB32);
    image.fill(QColor((i * 37) % 256, (i * 91) % 256, (i * 53) % 256));
    for (int y = 0; y < image.height(); ++y)
        for (int x = image.width() / 2; x < image.width(); ++x) image.setPixel(x, y, qRgb(255 - i % 256, 40, i % 200));
    return image;
}

QStringList makeFolder(const QString& name, int count) {
    const QString folder = scratchFolder() + QLatin1Char('/') + name;
    QDir().mkpath(folder);
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/img%1.png").arg(i, 3, 10, QLatin1Char('0'));
        if (!QFileInfo::exists(path)) twoTone(i).save(path, "PNG");
        files << path;
    }
    return files;
}

QColor meanOf(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    qint64 r = 0, g = 0, b = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = rgb.pixel(x, y);
            r += qRed(p), g += qGreen(p), b += qBlue(p);
        }
    const qint64 n = qint64(rgb.width()) * rgb.height();
    return QColor(int(r / n), int(g / n), int(b / n));
}

}  // namespace

TEST(ThumbViews, ThumbnailsOfAGeneratedFolder) {
    resetBrowserSettings();
    const QStringList files = makeFolder(QStringLiteral("twohundred"), 200);
    ThumbFileList view;
    ItemModel* model = view.itemModel();
    ASSERT_TRUE(runPass(*model, [&] { model->setFiles(QString(), files); }, 60000));
    ASSERT_EQ(model->rowCount(), 200);
    const QSize box = view.thumbnailSize();
    int wrongSize = 0, wrongColour = 0;
    for (int row = 0; row < model->rowCount(); ++row) {
        ItemData* item = model->itemAt(row);
        const QImage* thumb = item->thumbnail();
        if (!thumb) {
            ++wrongSize;
            continue;
        }
        const int i = QFileInfo(item->filePath()).baseName().mid(3).toInt();
        const QImage expected = twoTone(i).scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (qAbs(thumb->width() - expected.width()) > 1 || qAbs(thumb->height() - expected.height()) > 1) ++wrongSize;
        const QColor got = meanOf(*thumb), want = meanOf(expected);
        if (qAbs(got.red() - want.red()) > 4 || qAbs(got.green() - want.green()) > 4 ||
            qAbs(got.blue() - want.blue()) > 4)
            ++wrongColour;
    }
    EXPECT_EQ(wrongSize, 0);
    EXPECT_EQ(wrongColour, 0);
}

// The screen ratio the window hands over turns logical thumbnail sizes into
// device pixels, the size the list was built with included.
TEST(ThumbViews, HandedScreenRatioSizesTheThumbnailsInDevicePixels) {
    resetBrowserSettings();
    ThumbFileList view;
    EXPECT_EQ(view.thumbnailSize(), QSize(96, 64));
    view.useSettings(2.0, true, 1);
    EXPECT_EQ(view.thumbnailSize(), QSize(192, 128));
    EXPECT_EQ(view.iconSize(), QSize(192, 128));
    view.setThumbnailSize(48, 32);
    EXPECT_EQ(view.thumbnailSize(), QSize(96, 64));
}

TEST(ThumbViews, ScrollingLoadsTheVisibleRowsFirst) {
    resetBrowserSettings();
    const QStringList files = makeFolder(QStringLiteral("twohundred"), 200);
    ThumbFileList view;
    view.resize(420, 300);
    ItemModel* model = view.itemModel();
    model->setLoadingEnabled(false, 0);
    model->setFiles(QString(), files);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.scrollToBottom();
    QTest::qWait(300);  // the view reports its rows once scrolling pauses
    const int lastVisible = view.indexAt(view.viewport()->rect().bottomLeft() + QPoint(5, -5)).row();
    const int firstVisible = view.indexAt(QPoint(5, 5)).row();
    ASSERT_GT(firstVisible, 100);

    QMutex mutex;
    QStringList order;
    model->thumbLoaderThread()->setBeforeLoadHook([&](const QString& path) {
        QMutexLocker lock(&mutex);
        order << path;
    });
    model->setLoadingEnabled(true, 0);
    ASSERT_TRUE(runPass(*model, [&] { model->startBackgroundWork(); }, 60000));
    QMutexLocker lock(&mutex);
    ASSERT_EQ(order.size(), 200);
    const int firstLoaded = files.indexOf(order.first());
    EXPECT_GE(firstLoaded, firstVisible);
    EXPECT_LE(firstLoaded, std::max(lastVisible, firstVisible));
}

TEST(ThumbViews, GridKeysWheelAndScrollBar) {
    resetBrowserSettings();
    const QStringList files = makeFolder(QStringLiteral("twohundred"), 200);
    ThumbFileList view;
    view.resize(600, 300);
    ItemModel* model = view.itemModel();
    model->setLoadingEnabled(false, 0);
    model->setFiles(QString(), files.mid(0, 23));
    view.show();
    view.activateWindow();
    view.setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    ASSERT_EQ(QApplication::focusWidget(), &view);
    int columns = 0;
    while (columns < 23 && view.visualRect(model->index(columns, 0)).top() == view.visualRect(model->index(0, 0)).top())
        ++columns;
    ASSERT_GT(columns, 1);
    ASSERT_LT(columns, 11);
    const auto current = [&] { return view.currentIndex().row(); };
    view.setCurrentIndex(model->index(0, 0));
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(current(), columns);
    QTest::keyClick(&view, Qt::Key_End);
    EXPECT_EQ(current(), 22);
    QTest::keyClick(&view, Qt::Key_Down);  // no row below: stays
    EXPECT_EQ(current(), 22);
    view.setCurrentIndex(model->index(1, 0));
    QTest::keyClick(&view, Qt::Key_Up);  // no row above: stays
    EXPECT_EQ(current(), 1);
    QTest::keyClick(&view, Qt::Key_Home);
    EXPECT_EQ(current(), 0);
    // Shift+Down twice from row 1 selects rows 1 to 1 + 2 columns.
    view.setCurrentIndex(model->index(1, 0));
    QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
    const QModelIndexList selected = view.selectionModel()->selectedRows();
    EXPECT_EQ(selected.size(), 2 * columns + 1);
    EXPECT_EQ(current(), 1 + 2 * columns);

    // The reorder marker: none over the dragged item or the right half of the
    // one before it; at the left edge of the item two places on.
    const QModelIndex start = model->index(5, 0);
    const auto half = [&](int row, bool right) {
        const QRect r = view.visualRect(model->index(row, 0));
        return QPoint(right ? r.right() - 3 : r.left() + 3, r.center().y());
    };
    EXPECT_TRUE(view.reorderMarker(half(5, true), start).isNull());
    EXPECT_TRUE(view.reorderMarker(half(4, true), start).isNull());
    EXPECT_TRUE(view.reorderMarker(half(6, false), start).isNull());
    EXPECT_EQ(view.reorderMarker(half(7, false), start).topLeft(), view.visualRect(model->index(7, 0)).topLeft());
    EXPECT_EQ(view.reorderMarker(half(2, true), start).topLeft(), view.visualRect(model->index(2, 0)).topRight());

    // One wheel step scrolls exactly one row of thumbnails, whatever its delta.
    model->setFiles(QString(), files);
    QApplication::processEvents();
    const int rowHeight = view.visualRect(model->index(columns, 0)).top() - view.visualRect(model->index(0, 0)).top();
    ASSERT_GT(rowHeight, 0);
    const int before = view.verticalScrollBar()->value();
    QWheelEvent wheel(QPointF(10, 10), view.viewport()->mapToGlobal(QPoint(10, 10)), QPoint(), QPoint(0, -360),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &wheel);
    EXPECT_EQ(view.indexAt(QPoint(5, 5)).row(), columns);
    EXPECT_GT(view.verticalScrollBar()->value(), before);
    // Upwards, the first row cut off at the top (as the keys leave it) comes
    // into view whole.
    view.verticalScrollBar()->setValue(rowHeight / 3);
    QWheelEvent up(QPointF(10, 10), view.viewport()->mapToGlobal(QPoint(10, 10)), QPoint(), QPoint(0, 120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &up);
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
    // Shift+click in the lower half of the scroll bar jumps to the end.
    QScrollBar* bar = view.verticalScrollBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::ShiftModifier, QPoint(bar->width() / 2, bar->height() - 20));
    EXPECT_EQ(bar->value(), bar->maximum());
}
