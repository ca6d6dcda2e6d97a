// Drawings (SVG, SVGZ) read by Qt's SVG image plug-in.
#include "app/drawing/drawingread.h"

#include <QBrush>
#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include "app/drawing/qimageconvert.h"
#include "lib/core/checked.h"

bool readDrawingSize(const QString& path, int* width, int* height) {
    // The plug-in's "svgz" handler takes plain and gzip-compressed drawings alike.
    QImageReader reader(path, "svgz");
    const QSize size = reader.size();
    *width = size.width();
    *height = size.height();
    return !size.isEmpty();
}

bool renderDrawing(const QString& path, const QByteArray* contents, bool checkerboard, BitmapRecord* bm, int* width,
                   int* height) {
    QBuffer buffer;
    QImageReader reader;
    if (contents) {
        buffer.setData(*contents);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
    } else {
        reader.setFileName(path);
    }
    reader.setFormat("svgz");
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return false;
    // The drawing's size comes from the file: keep it within the library's caps.
    if (!libraryCheckImageSize(size.width(), size.height(), uint64_t(size.width()) * 4)) return false;
    const QImage drawing = reader.read();
    if (drawing.isNull()) return false;
    QImage image;
    if (!checkerboard) {
        image = drawing.convertToFormat(QImage::Format_ARGB32);
    } else {
        // Thumbnails show the drawing on a checkerboard.
        image = QImage(size, QImage::Format_ARGB32);
        if (image.isNull()) return false;
        QImage tile(64, 64, QImage::Format_ARGB32);
        tile.fill(Qt::white);
        QPainter tp(&tile);
        tp.fillRect(0, 0, 32, 32, QColor(240, 240, 240));
        tp.fillRect(32, 32, 32, 32, QColor(240, 240, 240));
        tp.end();
        QPainter p(&image);
        p.fillRect(image.rect(), QBrush(tile));
        p.drawImage(0, 0, drawing);
    }
    if (image.isNull() || !bitmapFromQImage(image, bm)) return false;
    *width = size.width();
    *height = size.height();
    return true;
}
