/*
 * Makes the picture of a folder and looks up ready thumbnails in the desktop's shared cache.
 * makeFolderThumbnail allocates the canvas, tries the folder's own folder.jpg through
 * loadFolderImage, and otherwise lays one or up to four of its pictures over the shape from
 * drawFolderBackground. Pictures are loaded into temporary bitmaps that are freed after pasting,
 * while the canvas passes to the caller. cachedShellThumbnail stands apart from this: it reads
 * cache entries, checks that they still belong to the file and returns a QImage, null if none
 * fits.
 */
#include "app/ui/filelist/thumbimages.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImageReader>
#include <QMap>
#include <QStandardPaths>
#include <QUrl>

#include <cstring>

#include "app/core/settings/appsettings.h"
#include "app/core/settings/browsersettings.h"
#include "app/core/files/filecategory.h"
#include "app/core/io/imageinfo.h"
#include "app/core/io/imageinfoload.h"
#include "app/core/io/loadrequest.h"
#include "app/core/io/orientation.h"
#include "lib/ops/blur.h"
#include "lib/ops/convert.h"
#include "lib/ops/fit.h"
#include "lib/ops/paste.h"
#include "lib/ops/tones.h"

namespace {

// One pixel in the byte order that run writes to the canvas; alpha is not kept.
struct Rgb {
    uint8_t r, g, b;
};

Rgb rgbOf(const QColor& c) { return Rgb{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())}; }

// Paints x in [from, to) of row y; an empty run paints nothing.
void run(BitmapRecord* canvas, int y, int from, int to, Rgb colour) {
    // Clipping covers x alone, so y must be a row of the canvas, and the pixels must be three
    // bytes each. The 64-bit product keeps the row offset from overflowing on large bitmaps.
    from = std::max(from, 0);
    to = std::min(to, int(canvas->width));
    uint8_t* row = canvas->pixels + int64_t(y) * canvas->bytesPerLine;
    for (int x = from; x < to; ++x) {
        row[x * 3] = colour.r;
        row[x * 3 + 1] = colour.g;
        row[x * 3 + 2] = colour.b;
    }
}

// The thumbnail request of folder pictures: the read options, box reduction.
ThumbnailRequest folderRequest(const ReadOptions& read) {
    ThumbnailRequest request(read);
    request.params.reduceMode = 2;
    return request;
}

// user must point to the std::atomic<bool> that makeFolderThumbnail hands over as cancelUserData.
// The answer is 0 until the flag is set and 1 from then on.
int cancelWhenStopped(void* user) {
    if (!static_cast<const std::atomic<bool>*>(user)->load()) return 0;
    debugPrintf("### thumbnail crack\n");
    return 1;
}

// Turns the picture upright and keeps it within the box.
void uprightWithin(BitmapRecord* bitmap, ImageInfo* info, const ReadOptions& read, int width, int height) {
    // A quarter turn swaps the sides, so a picture loaded to fit can stick out afterwards: 100 x
    // 60 in a 100 x 60 box becomes 60 x 100. If nothing was turned, the size is left alone.
    if (!autoRotateBitmap(bitmap, info, read, false, false, nullptr, nullptr, nullptr)) return;
    if (bitmap->width > width || bitmap->height > height)
        transformResizeToFit(bitmap, nullptr, width, height, kFitKeepAspect, kResizeBilinear);
}

// The tEXt chunks in front of a PNG's pixel data. Qt's readers split keys at
// their first colon, and the cache's keys ("Thumb::MTime") hold two.
bool pngTexts(const QByteArray& png, QMap<QByteArray, QByteArray>* texts) {
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    if (png.size() < 8 || std::memcmp(png.constData(), signature, 8) != 0) return false;
    const auto u32 = [&](qsizetype at) {
        const auto* p = reinterpret_cast<const uint8_t*>(png.constData() + at);
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    };
    // Chunks start after the 8-byte signature. Each has 4 bytes of length, 4 of type, the data and
    // 4 of checksum, hence the 12: a first chunk with 13 bytes of data puts the next one at 8 + 12
    // + 13 = 33. The checksum is not compared.
    qsizetype pos = 8;
    while (pos + 12 <= png.size()) {
        const uint32_t length = u32(pos);
        // Compares the length with what is left before using it, so neither mid nor the step to
        // the next chunk can run past the data.
        if (length > uint32_t(png.size() - pos - 12)) return false;
        const QByteArray type = png.mid(pos + 4, 4);
        if (type == "IDAT" || type == "IEND") return true;
        if (type == "tEXt") {
            const QByteArray body = png.mid(pos + 8, qsizetype(length));
            // A zero byte parts key and text. Chunks without one, or with an empty key, are
            // skipped, and a repeated key keeps its last text.
            const int zero = body.indexOf('\0');
            if (zero > 0) texts->insert(body.left(zero), body.mid(zero + 1));
        }
        pos += 12 + qsizetype(length);
    }
    return true;
}

}  // namespace

// Fills the canvas row by row, which must already be allocated with three bytes per pixel. Rows 0
// to 3 form the tab, 30 % of the width, with sides that slant out by a pixel per row: at a width
// of 160 the tab is 48, and its right edge lies on column 43 in row 1 and 44 in row 2. Rows 3 to 6
// form the upper rim, and the body below runs to the closing line in row h - 1.
void drawFolderBackground(BitmapRecord* canvas, const BrowserSettings& settings) {
    const int w = canvas->width, h = canvas->height;
    const MyThumbSettings& thumbs = settings.thumbSettings;
    const Rgb back = rgbOf(thumbs.useThumbBackColor && thumbs.thumbBackColor.isValid() ? thumbs.thumbBackColor
                                                                                     : QColor(Qt::white));
    const Rgb c1 = rgbOf(settings.folderColors[0]), c2 = rgbOf(settings.folderColors[1]);
    const Rgb c3 = rgbOf(settings.folderColors[2]), c4 = rgbOf(settings.folderColors[3]);
    const Rgb c5 = rgbOf(settings.folderColors[4]);
    const int tab = w * 30 / 100;
    for (int y = 0; y < h; ++y) {
        if (y == 0) {
            run(canvas, y, 0, w, back);
            run(canvas, y, 5, tab - 5, c3);
        } else if (y == 1 || y == 2) {
            run(canvas, y, 0, w, back);
            run(canvas, y, 5 - y, 6 - y, c3);
            run(canvas, y, 6 - y, tab - 6 + y, c4);
            // On a very narrow canvas the tab's right edge would fall left of its start; the
            // maximum keeps it to the right.
            const int edge = std::max(6 - y, tab - 6 + y);
            run(canvas, y, edge, edge + 1, c3);
        } else if (y == 3) {
            run(canvas, y, 0, 2, back);
            run(canvas, y, 2, 3, c3);
            run(canvas, y, 3, tab - 3, c4);
            run(canvas, y, std::max(3, tab - 3), w, c3);
        } else if (y == 4 || y == 5) {
            run(canvas, y, 0, 5 - y, back);
            run(canvas, y, 5 - y, 6 - y, c3);
            run(canvas, y, 6 - y, w - 1, c4);
            run(canvas, y, w - 1, w, c3);
        } else if (y == 6 || y == h - 1) {
            run(canvas, y, 0, w, c3);
        } else {
            // Runs from c1 at the top towards c2. The differences are signed ints, so c2 may be
            // the brighter one: 200 to 100 gives 150 halfway down.
            const Rgb blend{uint8_t(c1.r - (c1.r - c2.r) * y / h), uint8_t(c1.g - (c1.g - c2.g) * y / h),
                            uint8_t(c1.b - (c1.b - c2.b) * y / h)};
            run(canvas, y, 0, 1, c5);
            run(canvas, y, 1, w - 1, blend);
            run(canvas, y, w - 1, w, c5);
        }
    }
}

// Draws on the canvas only after the picture has loaded, so after a false the caller can still use
// it for something else. The offsets keep the picture clear of the rim: 152 x 105 on a 160 x 120
// canvas lands at x = 4, y = 11.
bool loadFolderImage(const QString& path, BitmapRecord* canvas, int canvasWidth, int canvasHeight,
                     const BrowserSettings& settings, const ReadOptions& read) {
    if (!QFileInfo::exists(path)) return false;
    BitmapRecord picture;
    std::memset(&picture, 0, sizeof picture);
    const ThumbnailRequest request(read);
    if (!loadScaledBitmap(path, &picture, canvasWidth - 8, canvasHeight - 15, request, nullptr, nullptr)) {
        bitmapFree(&picture);
        return false;
    }
    drawFolderBackground(canvas, settings);
    blendPasteBitmap(&picture, nullptr, canvas, ((canvasWidth - 4) - picture.width) / 2 + 2,
                     ((canvasHeight - 11) - picture.height) / 2 + 9, 255, 0);
    bitmapFree(&picture);
    return true;
}

// Overwrites the canvas record without freeing it, so it must not own pixels on entry. After true
// the caller has to free it; a stop between two files frees it here and answers false. Files that
// fail to load are passed over and do not count towards the pictures wanted.
bool makeFolderThumbnail(const QString& folder, int width, int height, BitmapRecord* canvas,
                         const BrowserSettings& settings, const ReadOptions& read, const std::atomic<bool>* stop) {
    const int sharpen = read.useSharpen ? read.sharpen : 0;
    const double gamma = read.useGamma ? read.gamma : 0;
    const QFileInfo info(folder);
    QString path = info.canonicalFilePath();
    if (path.isEmpty() || path.contains(QLatin1String("/UNC/"))) path = info.filePath();
    // A box lower than 30 % of its width gets a square canvas: 400 x 100 is drawn as 100 x 100. If
    // a side is below 32 the canvas is 32 x 32, and the resize at the end brings it to the box.
    int cw = height < width * 30 / 100 ? height : width, ch = height;
    if (cw < 32 || ch < 32) cw = ch = 32;
    std::memset(canvas, 0, sizeof *canvas);
    if (bitmapAllocate(canvas, kPixRgb, 4, cw, ch) != kImageOk) return false;
    std::memset(canvas->pixels, 0, size_t(canvas->bytesPerLine) * size_t(ch));
    if (loadFolderImage(path + QStringLiteral("/folder.jpg"), canvas, cw, ch, settings, read)) return true;

    const QDir dir(path);
    if (dir.exists()) {
        const int cellW = settings.use4Thumb ? (cw - 4) / 2 : cw - 4;
        const int cellH = settings.use4Thumb ? (ch - 11) / 2 : ch - 11;
        const int wanted = settings.use4Thumb ? 4 : 1;
        int laid = 0;
        ThumbnailRequest request = folderRequest(read);
        if (stop) {
            request.params.cancelCallback = cancelWhenStopped;
            request.params.cancelUserData = const_cast<std::atomic<bool>*>(stop);
        }
        // Unsorted means the directory's own order decides which pictures are shown.
        for (const QFileInfo& file : dir.entryInfoList(QDir::Files, QDir::Unsorted)) {
            if (stop && stop->load()) {
                bitmapFree(canvas);
                return false;
            }
            if (!fileHasCategory(file.fileName(), kCategoryImage)) continue;
            debugPrintf(" CHECK : <%s>\n", file.fileName().toLatin1().constData());
            BitmapRecord picture;
            std::memset(&picture, 0, sizeof picture);
            ImageInfo pictureInfo;
            if (!loadScaledBitmap(file.filePath(), &picture, cellW - 4, cellH - 4, request, &pictureInfo, nullptr)) {
                bitmapFree(&picture);
                continue;
            }
            uprightWithin(&picture, &pictureInfo, read, cellW - 4, cellH - 4);
            if (picture.pixelType == kPixPalette) convertBitmapType(&picture, nullptr, kTargetRgb, kDitherNone);
            if (gamma > 0.01) adjustGamma(&picture, nullptr, nullptr, gamma);
            if (sharpen > 0) {
                if (picture.components >= 3) convertBitmapType(&picture, nullptr, kTargetRgb, kDitherNone);
                filterSharpen(&picture, nullptr, nullptr, sharpen);
            }
            // Waits for the first loaded picture and must not run again after it, as it would
            // paint over the pictures already laid.
            if (laid == 0) drawFolderBackground(canvas, settings);
            // laid counts 0 to 3 across, then down. On a 160 x 120 canvas the cells are 78 x 54,
            // so a third picture of 74 x 50 lands at x = 4, y = 54 + 2 + 9 = 65.
            const int x = cellW * (laid % 2) + (cellW - picture.width) / 2 + 2;
            const int y = cellH * (laid / 2) + (cellH - picture.height) / 2 + 9;
            blendPasteBitmap(&picture, nullptr, canvas, x, y, 255, 1);
            bitmapFree(&picture);
            if (++laid >= wanted) break;
        }
        if (laid == 0) drawFolderBackground(canvas, settings);
    }
    if (canvas->width != width || canvas->height != height)
        transformResizeToFit(canvas, nullptr, width, height, kFitKeepAspect | kFitAllowEnlarge, kResizeBilinear);
    return true;
}

// Reads the cache without ever adding to it. The result is shrunk to the box if needed but not
// enlarged, so it can be smaller than asked for.
QImage cachedShellThumbnail(const QString& path, int width, int height) {
    const QFileInfo file(path);
    if (!file.isFile()) return QImage();
    // The cache is keyed by the file's URI as the desktop writes it (GLib's
    // g_filename_to_uri, RFC 2396): "[", "]" and ";" are escaped too, which
    // QUrl leaves as they are.
    const QString uri = QStringLiteral("file://") +
                        QString::fromLatin1(QUrl::toPercentEncoding(file.absoluteFilePath(), "/!$&'()*+,:=@"));
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(uri.toUtf8(), QCryptographicHash::Md5).toHex()) +
        QStringLiteral(".png");
    const QString root = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                         QStringLiteral("/thumbnails/");
    const qint64 mtime = file.lastModified().toSecsSinceEpoch();
    // The smallest size class that fills the box first, then the others.
    const struct {
        const char* folder;
        int side;
    } classes[] = {{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};
    // For a 160 x 120 box this gives large, x-large, xx-large and then normal. The second loop
    // runs downwards, so a box above 1024 starts with the largest class.
    QStringList order;
    for (const auto& c : classes)
        if (c.side >= std::max(width, height)) order << QLatin1String(c.folder);
    for (int i = 3; i >= 0; --i)
        if (!order.contains(QLatin1String(classes[i].folder))) order << QLatin1String(classes[i].folder);
    for (const QString& sizeClass : order) {
        QFile entry(root + sizeClass + QLatin1Char('/') + name);
        // A cache entry is at most 1024 pixels a side: a few megabytes at most.
        if (!entry.open(QIODevice::ReadOnly) || entry.size() > (qint64(16) << 20)) continue;
        const QByteArray bytes = entry.readAll();
        QMap<QByteArray, QByteArray> texts;
        if (!pngTexts(bytes, &texts)) continue;
        // An entry made before the file last changed is stale. A missing time reads as 0 and
        // normally fails here too, whereas a missing URI is accepted and just a different one is
        // refused.
        if (texts.value("Thumb::MTime").toLongLong() != mtime) continue;
        const QByteArray stored = texts.value("Thumb::URI");
        if (!stored.isEmpty() && stored != uri.toUtf8()) continue;
        // The picture comes from the bytes already read, not a second read of the file.
        QBuffer buffer(const_cast<QByteArray*>(&bytes));
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        // The size comes from the header, so an oversized picture is turned down before its pixels
        // are decoded.
        const QSize size = reader.size();
        if (!size.isValid() || size.width() > 1024 || size.height() > 1024) continue;
        QImage image = reader.read();
        if (image.isNull()) continue;
        if (image.width() > width || image.height() > height)
            image = image.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return image;
    }
    return QImage();
}
