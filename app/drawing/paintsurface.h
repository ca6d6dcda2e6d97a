#pragma once
// Qt's painter straight on a bitmap's own pixels.
#include <QImage>

#include "lib/core/bitmap.h"

// A view of the pixels of a picture prepared for painting (prepareForPainting,
// app/actions/paintview.h): RGB888 or RGBA8888. It must not outlive the
// pixel buffer.
QImage bitmapPaintView(BitmapRecord* bm);
