#pragma once
// Film simulation: recolouring through a colour look-up table stored as a
// 512 x 512 image, either a level-8 Hald image (the colour index runs row by
// row through the image) or 8 x 8 tiles of 64 x 64 (blue picks the tile),
// the latter chosen by "lookup_" in the table's path.
#include <QFileInfoList>
#include <QRect>
#include <QString>

#include <cstdint>

#include "app/actions/bitmap.h"
#include "app/actions/toneactions.h"

// A processor that makes a new bitmap from a source bitmap.
class BitmapProcessBase {
public:
    virtual ~BitmapProcessBase();
    virtual void process(Bitmap& result, const Bitmap& source, const QRect& rect) = 0;

    Bitmap bitmap;
};

class BitmapProcessClut : public BitmapProcessBase {
public:
    // The look-up table is read at columns up to 511 (and rows up to 511 in
    // the tile layout).
    static constexpr int32_t kTableSide = 512;

    // An RGB result of the source's size (RGBA for an RGBA source, alpha
    // kept); null when it cannot be allocated.
    // The source's first three bytes of each pixel are red, green and blue.
    void process(Bitmap& result, const Bitmap& source, const QRect& rect) override;

    // The looked-up colour of (r, g, b) before blending.
    void lookUp(const uint8_t rgb[3], uint8_t out[3]) const;

    int32_t intensity = 100;  // percent
    Bitmap lookupImage;       // 8-bit, red, green, blue in the first three bytes
    int32_t layout = 1;       // non-zero: Hald layout, zero: tiles
};

// The look-up tables of folder as the film list shows them: its *.png files
// in name order (case ignored), without the ".thumb." pictures beside them.
// An empty folder means the add-on folder "AddOn/clut" beside the program.
QFileInfoList filmTables(const QString& folder = QString());
// The first of them, where a Film Simulation without a table of its own
// starts (a new panel, a preset that leaves "clut" out); empty when there is none.
QString firstFilmTable();

BRIMSEL_IMAGE_ACTION(ProcessConvertFilm, ProcessBase, "Film Simulation", nullptr);
