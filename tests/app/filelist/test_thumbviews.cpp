// The thumbnail view of the input list: thumbnails of a folder of generated
// images match a downscale of each, and scrolling puts the visible rows first.
#include <QDir>
#include <QMutex>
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
    // Sizes differ by up to 6 columns and 4 rows, so scaling is tried on several aspect ratios.
    // Index 10 gives 243x160, filled with (114, 142, 18) before the right part is painted over.
    QImage image(240 + i % 7, 160 + i % 5, QImage::Format_RGB32);
    image.fill(QColor((i * 37) % 256, (i * 91) % 256, (i * 53) % 256));
    for (int y = 0; y < image.height(); ++y)
        for (int x = image.width() / 2; x < image.width(); ++x) image.setPixel(x, y, qRgb(255 - i % 256, 40, i % 200));
    return image;
}

// Writes only the pictures that aren't there yet. A picture depends on its index alone, so tests
// naming the same folder can share its files. Three-digit padding keeps name order equal to index
// order up to 999.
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

// The image must not be empty, since the sums are divided by its pixel count. The divisions drop
// the fraction.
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
            // A row without a thumbnail counts as a wrong size, and its colour can't be checked.
            ++wrongSize;
            continue;
        }
        // The index comes from the file name, not the row, so the check holds in any model order:
        // "img007" gives 7.
        const int i = QFileInfo(item->filePath()).baseName().mid(3).toInt();
        const QImage expected = twoTone(i).scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // One pixel of slack per side allows for different rounding of the scaled size.
        if (qAbs(thumb->width() - expected.width()) > 1 || qAbs(thumb->height() - expected.height()) > 1) ++wrongSize;
        const QColor got = meanOf(*thumb), want = meanOf(expected);
        if (qAbs(got.red() - want.red()) > 4 || qAbs(got.green() - want.green()) > 4 ||
            qAbs(got.blue() - want.blue()) > 4)
            ++wrongColour;
    }
    EXPECT_EQ(wrongSize, 0);
    EXPECT_EQ(wrongColour, 0);
}

TEST(ThumbViews, ScrollingLoadsTheVisibleRowsFirst) {
    resetBrowserSettings();
    const QStringList files = makeFolder(QStringLiteral("twohundred"), 200);
    ThumbFileList view;
    view.resize(420, 300);
    ItemModel* model = view.itemModel();
    // Loading stays off until the view has scrolled; otherwise thumbnails could be made from the
    // top before the hook is there to record them.
    model->setLoadingEnabled(false, 0);
    model->setFiles(QString(), files);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.scrollToBottom();
    QTest::qWait(300);  // the view reports its rows once scrolling pauses
    const int lastVisible = view.indexAt(view.viewport()->rect().bottomLeft() + QPoint(5, -5)).row();
    const int firstVisible = view.indexAt(QPoint(5, 5)).row();
    // This far down, loading from the top of the list can't pass for loading the visible rows.
    ASSERT_GT(firstVisible, 100);

    QMutex mutex;
    QStringList order;
    // Set before loading is switched on, so the first path recorded is really the first one
    // loaded.
    model->thumbLoaderThread()->setBeforeLoadHook([&](const QString& path) {
        QMutexLocker lock(&mutex);
        order << path;
    });
    model->setLoadingEnabled(true, 0);
    ASSERT_TRUE(runPass(*model, [&] { model->startBackgroundWork(); }, 60000));
    QMutexLocker lock(&mutex);
    ASSERT_EQ(order.size(), 200);
    // A path that isn't in the list gives -1, which fails the lower bound.
    const int firstLoaded = files.indexOf(order.first());
    EXPECT_GE(firstLoaded, firstVisible);
    // If the bottom probe hits no item, lastVisible is -1 and the bound falls back to
    // firstVisible.
    EXPECT_LE(firstLoaded, std::max(lastVisible, firstVisible));
}
