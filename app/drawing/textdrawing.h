#pragma once
// How the Text action lays its text out and paints it with Qt's painter.
#include <QImage>
#include <QRect>
#include <QString>

#include "lib/core/bitmap.h"

struct TextParams;

// Paints text into a picture prepared for painting (8-bit RGB or RGBA, top
// to bottom); false when the painter cannot be set up.
bool drawTextOnPicture(BitmapRecord* image, const TextParams& params, const QString& text);

// A premultiplied ARGB copy of source with four exponential smoothing passes
// (down, right, up, left) inside rect; alphaOnly smooths only the alpha byte.
QImage blurImageExponential(const QImage& source, const QRect& rect, int radius, bool alphaOnly);
