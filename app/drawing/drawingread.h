#pragma once
// Drawings (SVG, SVGZ) as bitmaps, for the image I/O layer (renderSvg).
#include <QByteArray>
#include <QString>

#include "lib/core/bitmap.h"

// The drawing's own size; false when it cannot be read.
bool readDrawingSize(const QString& path, int* width, int* height);
// The drawing at path, or in contents when given, into bm (an empty record)
// at its own size, on a checkerboard when asked; false when it cannot be read
// or its size is refused by the library's caps.
bool renderDrawing(const QString& path, const QByteArray* contents, bool checkerboard, BitmapRecord* bm, int* width,
                   int* height);
