// Pictures of the loader beyond a file's own load: drawn folders with their
// pictures, the desktop's thumbnail cache, and pictures turned upright.
#include <QCryptographicHash>
#include <QDir>
#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstring>

#include "app/core/settings/browsersettings.h"
#include "app/core/settings/formatoptions.h"
#include "app/drawing/qimageconvert.h"
#include "app/ui/filelist/itemdata.h"
#include "app/ui/filelist/itemmodel.h"
#include "app/ui/filelist/thumbimages.h"
#include "filelist_fixture.h"

using namespace filelist_test;

namespace {

// Reads one pixel of a three-byte RGB bitmap. Rows are bytesPerLine apart, which may exceed width
// * 3. The caller keeps x and y inside the picture.
QColor at(const BitmapRecord& bm, int x, int y) {
    const uint8_t* p = bm.pixels + int64_t(y) * bm.bytesPerLine + x * 3;
    return QColor(p[0], p[1], p[2]);
}

// Writes 60 x 60 pictures of one colour each. The extension picks the format, so a ".jpg" is lossy
// and its colour comes back only roughly.
QString folderWith(const QString& name, std::initializer_list<std::pair<const char*, QRgb>> files) {
    const QString folder = scratchFolder() + QLatin1Char('/') + name;
    QDir().mkpath(folder);
    for (const auto& f : files) {
        QImage image(60, 60, QImage::Format_RGB32);
        image.fill(f.second);
        image.save(folder + QLatin1Char('/') + QLatin1String(f.first));
    }
    return folder;
}

// The CRC-32 that PNG chunks carry, bit by bit: it starts from all ones and is inverted at the
// end.
uint32_t crc32Of(const QByteArray& bytes) {
    uint32_t crc = 0xffffffffu;
    for (char c : bytes) {
        crc ^= uint8_t(c);
        // 0u minus the lowest bit is all ones or zero, so the polynomial is applied only when a
        // one is shifted out.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores numbers with the high byte first. Each cast keeps the low eight bits of the shifted
// value.
QByteArray bigEndian(uint32_t v) {
    return QByteArray(1, char(v >> 24)) + char(v >> 16) + char(v >> 8) + char(v);
}

// A PNG with tEXt chunks after its header; keys such as "Thumb::URI" hold
// colons, which Qt's own writer cannot store.
QByteArray pngWithTexts(const QImage& image, const QList<QPair<QByteArray, QByteArray>>& texts) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QByteArray chunks;
    for (const auto& t : texts) {
        const QByteArray body = "tEXt" + t.first + '\0' + t.second;
        // The length counts the data without the four letters of the type, while the checksum
        // covers both. "Thumb::MTime" with a ten-digit time has 12 + 1 + 10 = 23 bytes of data in
        // a body of 27.
        chunks += bigEndian(uint32_t(body.size() - 4)) + body + bigEndian(crc32Of(body));
    }
    // IHDR must stay the first chunk, so the texts go right behind it. Its 25 bytes are length,
    // type, 13 of data and checksum.
    return png.left(33) + chunks + png.mid(33);  // signature (8) + IHDR (25)
}

// Owns a bitmap for one scope, so it is released even when a failed ASSERT leaves the test early.
struct Canvas {
    BitmapRecord bm;
    // Zeroed so that bitmapFree finds no stray pointer if nothing was ever allocated.
    Canvas() { std::memset(&bm, 0, sizeof bm); }
    ~Canvas() { bitmapFree(&bm); }
};

}  // namespace

TEST(ThumbImages, DrawnFolder) {
    resetBrowserSettings();
    const BrowserSettings& settings = BrowserSettings::instance();
    Canvas canvas;
    ASSERT_EQ(bitmapAllocate(&canvas.bm, kPixRgb, 4, 40, 40), kImageOk);
    drawFolderBackground(&canvas.bm, settings);
    const QColor c1 = settings.folderColors[0], c2 = settings.folderColors[1], c3 = settings.folderColors[2];
    const MyThumbSettings& thumbs = settings.thumbSettings;
    // Outside the folder's outline the thumbnail background shows, which is white unless the
    // settings name a colour.
    EXPECT_EQ(at(canvas.bm, 2, 0), thumbs.useThumbBackColor ? thumbs.thumbBackColor : QColor(Qt::white));
    EXPECT_EQ(at(canvas.bm, 5, 0), c3);
    EXPECT_EQ(at(canvas.bm, 20, 6), c3);
    EXPECT_EQ(at(canvas.bm, 20, 39), c3);
    EXPECT_EQ(at(canvas.bm, 0, 20), settings.folderColors[4]);
    // The body fades from the first colour to the second by row. At row 20 of 40 it is half way:
    // red 200 fading to 100 gives 200 - 100 * 20 / 40 = 150.
    EXPECT_EQ(at(canvas.bm, 20, 20), QColor(c1.red() - (c1.red() - c2.red()) * 20 / 40,
                                            c1.green() - (c1.green() - c2.green()) * 20 / 40,
                                            c1.blue() - (c1.blue() - c2.blue()) * 20 / 40));
}

TEST(ThumbImages, FolderThumbnails) {
    resetBrowserSettings();
    BrowserSettings& settings = BrowserSettings::instance();
    const QString empty = folderWith(QStringLiteral("emptyfolder"), {});
    // Folder thumbnails are square, with the shorter side of the request: 200 x 50 gives 50 x 50.
    struct Size {
        int w, h;
        QSize expected;
    } sizes[] = {{200, 50, QSize(50, 50)}, {30, 30, QSize(30, 30)}, {96, 96, QSize(96, 96)}};
    for (const Size& s : sizes) {
        Canvas canvas;
        ASSERT_TRUE(makeFolderThumbnail(empty, s.w, s.h, &canvas.bm, settings, ReadOptions(), nullptr));
        EXPECT_EQ(QSize(canvas.bm.width, canvas.bm.height), s.expected) << s.w << "x" << s.h;
    }

    // "folder.jpg" is the picture, whatever else the folder holds.
    const QString covered = folderWith(QStringLiteral("covered"), {{"folder.jpg", 0xffff0000}, {"x.png", 0xff0000ff}});
    {
        Canvas canvas;
        ASSERT_TRUE(makeFolderThumbnail(covered, 96, 96, &canvas.bm, settings, ReadOptions(), nullptr));
        const QColor centre = at(canvas.bm, 48, 52);
        // Limits instead of an exact colour, because the red went through JPEG. The blue "x.png"
        // would fail both.
        EXPECT_GT(centre.red(), 200);
        EXPECT_LT(centre.blue(), 60);
    }
    // Two pictures with four cells: the top row holds them, the bottom shows the folder.
    const QString two = folderWith(QStringLiteral("twopictures"), {{"a.png", 0xff00ff00}, {"b.png", 0xff00ff00}});
    {
        // This changes the shared settings, so the reset at the end of the test is needed for
        // those that follow.
        settings.use4Thumb = true;
        Canvas canvas;
        ASSERT_TRUE(makeFolderThumbnail(two, 96, 96, &canvas.bm, settings, ReadOptions(), nullptr));
        // For 96 pixels the cells are 46 x 42. The samples lie at their centres, x = 25 and 71
        // with y = 30 in the top row, and y = 72 in the bottom one.
        const int cellW = (96 - 4) / 2, cellH = (96 - 11) / 2;
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(at(canvas.bm, cellW * k + cellW / 2 + 2, cellH / 2 + 9), QColor(0, 255, 0)) << k;
        EXPECT_NE(at(canvas.bm, cellW / 2 + 2, cellH + cellH / 2 + 9), QColor(0, 255, 0));
    }
    // A raised stop ends the scan without a picture.
    std::atomic<bool> stop{true};
    // The flag is already up when the call starts, so the scan must give up although the folder
    // holds pictures.
    Canvas stopped;
    EXPECT_FALSE(makeFolderThumbnail(two, 96, 96, &stopped.bm, settings, ReadOptions(), &stop));
    resetBrowserSettings();
}

// The desktop's cache serves a file the library cannot read, when its entry
// is current.
TEST(ThumbImages, DesktopThumbnailCache) {
    const QString cacheHome = scratchFolder() + QStringLiteral("/cache");
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", cacheHome.toUtf8());
    // Names and the tail of their URI as GLib's g_filename_to_uri writes it,
    // which names the cache entry.
    const struct {
        const char* name;
        const char* uriName;
    } names[] = {{"a b[1];c#%.png", "a%20b%5B1%5D%3Bc%23%25.png"},
                 {"Gr\xc3\xbc\xc3\x9f" "e!$&'()*+,=@~.png", "Gr%C3%BC%C3%9Fe!$&'()*+,=@~.png"}};
    for (const auto& n : names) {
        const QString path = makeFile(QString::fromUtf8(n.name));
        // The tail is written out by hand and not left to QUrl, whose choice of characters to
        // escape need not match GLib's.
        const QString uri = QUrl::fromLocalFile(scratchFolder()).toString(QUrl::FullyEncoded) + QLatin1Char('/') +
                            QLatin1String(n.uriName);
        const QByteArray md5 = QCryptographicHash::hash(uri.toUtf8(), QCryptographicHash::Md5).toHex();
        const QString entry =
            cacheHome + QStringLiteral("/thumbnails/large/") + QString::fromLatin1(md5) + QStringLiteral(".png");
        QDir().mkpath(QFileInfo(entry).absolutePath());
        QImage image(256, 128, QImage::Format_RGB32);
        image.fill(Qt::cyan);
        QFile out(entry);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The entry records the file's modification time in whole seconds, which must equal the
        // file's own for the entry to count as current.
        const qint64 mtime = QFileInfo(path).lastModified().toSecsSinceEpoch();
        out.write(pngWithTexts(image, {{"Thumb::URI", uri.toUtf8()}, {"Thumb::MTime", QByteArray::number(mtime)}}));
        out.close();
        // The 256 x 128 entry is fitted into 96 x 96 with its proportions kept, giving 96 x 48.
        EXPECT_EQ(cachedShellThumbnail(path, 96, 96).size(), QSize(96, 48)) << n.name;
    }

    const QString path = makeFile(QStringLiteral("unreadable-cached.png"));
    const QString uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
    const QString entry = cacheHome + QStringLiteral("/thumbnails/normal/") +
                          QString::fromLatin1(QCryptographicHash::hash(uri.toUtf8(), QCryptographicHash::Md5).toHex()) +
                          QStringLiteral(".png");
    QDir().mkpath(QFileInfo(entry).absolutePath());
    // An ASSERT in here leaves only the lambda, not the test. The file is closed when the lambda
    // ends, so the entry is complete before it is looked up.
    const auto writeEntry = [&](qint64 mtime) {
        QImage image(128, 64, QImage::Format_RGB32);
        image.fill(Qt::magenta);
        QFile out(entry);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(pngWithTexts(image, {{"Thumb::URI", uri.toUtf8()}, {"Thumb::MTime", QByteArray::number(mtime)}}));
    };
    const qint64 mtime = QFileInfo(path).lastModified().toSecsSinceEpoch();
    writeEntry(mtime - 10);
    EXPECT_TRUE(cachedShellThumbnail(path, 96, 96).isNull());  // stale
    writeEntry(mtime);
    const QImage image = cachedShellThumbnail(path, 96, 96);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(96, 48));

    ItemViewSettings view;
    view.filter = 5;
    ItemModel model(nullptr, &view);
    // Loading is switched on before the files arrive, so that they are loaded in the pass below.
    model.setLoadingEnabled(true, 0);
    ASSERT_TRUE(runPass(model, [&] { model.setFiles(QString(), {path}); }));
    ASSERT_EQ(model.rowCount(), 1);
    const QImage* thumb = model.itemAt(0)->thumbnail();
    ASSERT_NE(thumb, nullptr);
    // Magenta occurs only in the cache entry, so this colour shows where the thumbnail came from.
    EXPECT_EQ(thumb->pixelColor(10, 10), QColor(Qt::magenta));
    qputenv("XDG_CACHE_HOME", saved);
}

// A camera picture stored sideways is shown upright and marked so.
TEST(ThumbImages, TurnedUpright) {
    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (exiftool.isEmpty()) GTEST_SKIP() << "exiftool is missing";
    const QString path = scratchFolder() + QStringLiteral("/sideways.jpg");
    QImage picture(80, 40, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    ASSERT_TRUE(picture.save(path, "JPEG"));
    QProcess tool;
    // The "#" makes exiftool take the value as a number. Orientation 6 asks viewers to turn the
    // picture a quarter clockwise. The other option avoids a backup copy beside the file.
    tool.start(exiftool, {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-Orientation#=6"),
                          path});
    ASSERT_TRUE(tool.waitForFinished(30000) && tool.exitCode() == 0);
    ItemViewSettings view;
    view.filter = 5;
    ItemModel model(nullptr, &view);
    model.setLoadingEnabled(true, 0);
    ASSERT_TRUE(runPass(model, [&] { model.setFiles(QString(), {path}); }));
    ItemData* item = model.itemAt(0);
    ASSERT_NE(item->thumbnail(), nullptr);
    // Stored as 80 x 40, the picture has to come out taller than wide once turned.
    EXPECT_LT(item->thumbnail()->width(), item->thumbnail()->height());
    EXPECT_TRUE(item->isTurnedUpright());
}
