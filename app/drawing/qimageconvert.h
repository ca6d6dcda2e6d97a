#pragma once
// Between Qt's QImage and the library's bitmaps.
#include <QImage>
#include <QRect>

#include "lib/core/bitmap.h"

// Allocates `bitmap` (an empty record) and fills it; false for a format not
// handled or when memory runs out.
bool bitmapFromQImage(const QImage& image, BitmapRecord* bitmap);
// The rectangle of the bitmap (the whole bitmap when the rectangle misses it)
// as a QImage, optionally through the embedded profile to sRGB. Bilevel,
// grey, palette, RGB and RGBA bitmaps; a null image when Qt cannot allocate.
QImage bitmapToQImage(const BitmapRecord* bitmap, const QRect& rect, bool toSrgb);
