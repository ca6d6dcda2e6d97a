/*
 * Wraps a bitmap's pixel buffer without copying it, so painting changes the bitmap itself.
 */
#include "app/drawing/paintsurface.h"

QImage bitmapPaintView(BitmapRecord* bm) {
    QImage::Format format = QImage::Format_RGB888;
    if (bm->pixelType == kPixRgba) format = QImage::Format_RGBA8888;
    return QImage(bm->pixels, bm->width, bm->height, bm->bytesPerLine, format);
}
