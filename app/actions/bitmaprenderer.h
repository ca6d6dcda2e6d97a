#pragma once
// Turns the visible part of a bitmap into a QImage for the preview view, at
// 1:1 or zoomed, converting and scaling only that part. Scaling is integer
// fixed point from tables cached for the last zoomed size, so scrolling at
// one zoom only converts the new rectangle.
#include <QImage>
#include <QVector>

#include <cstdint>

#include "app/actions/bitmap.h"

// A Little CMS transform (cmsHTRANSFORM) from and to the QImage's 32-bit
// pixel layout, owned by the caller; null for none.
typedef void* DisplayTransform;

struct ScaleTables {
    QVector<int32_t> columnIndex;  // W' + 1 source columns
    QVector<int32_t> rowIndex;     // H' + 1 source rows (the last may be H)
    int enlarge = 0;               // bit 0: W' >= W, bit 1: H' >= H
    QVector<uint32_t> columnWeights, rowWeights;
    int32_t sourceWidth = 0, sourceHeight = 0;
};

class BitmapRenderer {
public:
    BitmapRenderer();
    ~BitmapRenderer();
    BitmapRenderer(const BitmapRenderer&) = delete;
    BitmapRenderer& operator=(const BitmapRenderer&) = delete;

    QImage render(const Bitmap& bitmap, DisplayTransform transform, int x, int y, int w, int h);
    // The rectangle x, y, w, h of the picture zoomed to zoomW x zoomH.
    QImage renderScaledFast(const Bitmap& bitmap, DisplayTransform transform, int x, int y, int w, int h, int zoomW,
                            int zoomH);
    QImage renderScaledSmooth(const Bitmap& bitmap, DisplayTransform transform, int x, int y, int w, int h, int zoomW,
                              int zoomH);
    // Called whenever the picture changes: the tables belong to one source size.
    void clearScaleCache();

    Bitmap scaleNearest(const Bitmap& bitmap, int x, int y, int w, int h, int zoomW, int zoomH);
    Bitmap scaleSmooth(const Bitmap& bitmap, int x, int y, int w, int h, int zoomW, int zoomH);

    static ScaleTables* buildScaleTables(int32_t width, int32_t height, int32_t zoomW, int32_t zoomH);
    // One word per target pixel: the interpolation fraction of an enlarging
    // axis, or the shares of a reducing one (low 16 bits the first, partly
    // covered source pixel, high 16 bits every further one, in 1/16384).
    static QVector<uint32_t> buildAxisWeights(int32_t sourceLength, int32_t targetLength, bool enlarge);
    // The rectangle clipped to the zoomed picture; false when nothing is left.
    static bool clipRegion(int& x, int& y, int& w, int& h, int zoomW, int zoomH);
    // The rectangle at 1:1; null for 16 or more bits per component.
    QImage renderRegion(const Bitmap& bitmap, DisplayTransform transform, int x, int y, int w, int h) const;
    static QImage renderPaletteAlpha(const BitmapRecord* bm, int x, int y, int w, int h);
    static QImage renderIndexed(const BitmapRecord* bm, int x, int y, int w, int h, bool transparency);
    static QImage renderTrueColor(const BitmapRecord* bm, DisplayTransform transform, int x, int y, int w, int h);

    bool transparency = true;  // the palette's transparent entry is shown transparent

private:
    Bitmap scale(const Bitmap& bitmap, int x, int y, int w, int h, int zoomW, int zoomH, bool smooth);
    QImage renderScaled(const Bitmap& bitmap, DisplayTransform transform, int x, int y, int w, int h, int zoomW,
                        int zoomH, bool smooth);

    ScaleTables* cache = nullptr;
    int32_t cachedWidth = 0, cachedHeight = 0;
};
