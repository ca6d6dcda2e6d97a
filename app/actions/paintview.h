#pragma once
// What the drawing actions share: the 3 x 3 anchor code, the template text
// expanded for the current file, and pictures made ready for Qt's painter
// (app/drawing/paintsurface.h) or for a colour.
#include <QString>

#include <cstdint>

#include "lib/core/bitmap.h"

struct ApplyContext;

// 0 top-left .. 8 bottom-right, row by row.
enum AnchorPosition : int32_t {
    AnchorTopLeft = 0,
    AnchorTopCenter = 1,
    AnchorTopRight = 2,
    AnchorCenterLeft = 3,
    AnchorCenter = 4,
    AnchorCenterRight = 5,
    AnchorBottomLeft = 6,
    AnchorBottomCenter = 7,
    AnchorBottomRight = 8,
};

// Column 0..2 and row 0..2 of an anchor code; false for a code outside 0..8.
bool anchorCell(int64_t code, int* column, int* row);
// Top-left of a w x h mark anchored in a W x H picture (an unknown code
// counts as top-left). Margins move the mark inward from its anchor's edges;
// on a centred axis they shift it right or down. A mark that fits stays
// wholly inside; one larger than the picture starts at its top or left edge.
void anchoredMarkPosition(int64_t code, int64_t W, int64_t H, int64_t w, int64_t h, int64_t marginX,
                          int64_t marginY, int64_t* x, int64_t* y);

// The template expanded for sourcePath: counter and output name from the
// context, the picture's own facts, the folder's annotation.
QString expandActionText(const QString& text, const QString& sourcePath, BitmapRecord* image,
                         const ApplyContext* context);

// A bitmap freed on every road out of the action that made it.
struct OwnedBitmap {
    BitmapRecord bm{};
    OwnedBitmap() = default;
    OwnedBitmap(const OwnedBitmap&) = delete;
    OwnedBitmap& operator=(const OwnedBitmap&) = delete;
    ~OwnedBitmap() { bitmapFree(&bm); }
};

// Stores the rows top to bottom, so a painter's row 0 is the picture's top.
void bitmapMakeTopDown(BitmapRecord* bm);
// Converts to 8-bit RGB, or RGBA when the picture has four channels, top to
// bottom; false when the conversion fails. Not Qt's ARGB32 surface: it draws
// glyphs onto it as if it were premultiplied, darkening see-through parts.
bool prepareForPainting(BitmapRecord* bm);
// Grey, bilevel and palette pictures become 8-bit RGB (RGBA with
// transparency) before an action puts in a colour (r, g, b) they cannot hold:
// a colour that is not grey, or one the palette lacks; a 16-bit grey one
// becomes 16-bit RGB. False when that conversion fails.
bool prepareForColour(BitmapRecord* bm, const uint8_t rgb[3]);
