#pragma once
// Geometry that moves pixels without resampling: flips and rotation.
#include <cstdint>

#include "lib/core/bitmap.h"

ImageResult transformFlipHorizontal(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);
ImageResult transformFlipVertical(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);

// Non-zero asks a quarter turn to stop; the rows not yet started stay zero.
typedef int32_t (*RotateProgressCallback)(int32_t row, int32_t rows, void* user);

// Turns by whole degrees, clockwise as seen with stored row 0 at the top.
// background: raw pixel bytes in the type's order (first byte only for
// one-byte pixels), used by the free-angle path; none leaves zero corners.
ImageResult transformRotate(BitmapRecord* src, BitmapRecord* dst, int32_t angle, const uint8_t* background,
                            RotateProgressCallback progress, void* user);

// A quarter or half turn or a mirror whose rows are made as they are asked
// for, from the untouched source, instead of turning the whole picture.
enum TurnKind : int32_t {
    kTurnClockwise = 90,
    kTurnHalf = 180,
    kTurnCounterClockwise = 270,
    kTurnMirrorLeftRight = 1,  // transformFlipHorizontal
    kTurnMirrorTopBottom = 2,  // transformFlipVertical
};
struct TurnedRows;
// Sets `layout` to the record the whole turn would make of src, without
// pixels but with its own palette, comment and metadata (free it with
// bitmapFree). src must keep its pixels, unchanged, until the rows are
// closed. Null for an empty source or no memory.
TurnedRows* turnedRowsOpen(const BitmapRecord* src, TurnKind kind, BitmapRecord* layout);
// Stored rows index .. index + count - 1 of the turned picture, each the
// layout's bytesPerLine apart, byte for byte as the whole turn stores them.
// Quarter turns are made a strip of rows at a time, read across the source.
// The form of a save's row source.
ImageResult turnedRowsFill(uint8_t* rows, int32_t index, int32_t count, void* turned);
void turnedRowsClose(TurnedRows* turned);

struct QuadPoint {
    double x, y;
};

// Leftmost and rightmost crossing of the line y + 0.5 with the outline
// P0-P1-P2-P3; xmin > xmax when the line misses it.
void quadScanlineSpan(double y, const QuadPoint corners[4], double* xmin, double* xmax);
