/*
 * Converts pictures between QImage and BitmapRecord by copying rows, since the two sides may pad
 * them differently. bitmapFromQImage picks the target type from the depth and hands indexed images
 * to fromIndexed8, which comes back to it with an ARGB32 copy when the colour table's alpha does
 * not fit a single transparent index. bitmapToQImage goes the other way: an optional sRGB copy,
 * the choice of format, the pixels of the region, then the colour table.
 */
#include "app/drawing/qimageconvert.h"

#include <QVector>

#include <algorithm>
#include <cstring>

#include "app/actions/bitmap.h"
#include "lib/core/metadata.h"
#include "lib/core/resize.h"

namespace {

// Copies rows of two layouts, the shorter row length each time.
void copyRows(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int rows) {
    // Strides may differ in padding; the shorter one keeps memcpy inside both buffers.
    const int n = std::min(dstStride, srcStride);
    // The 64-bit product keeps the row offset from overflowing int in a very large picture.
    for (int y = 0; y < rows; ++y) std::memcpy(dst + int64_t(y) * dstStride, src + int64_t(y) * srcStride, size_t(n));
}

// Stays indexed when at most one entry is fully transparent and the rest are opaque, because the
// record holds one transparent index.
bool fromIndexed8(const QImage& image, BitmapRecord* bm) {
    const QVector<QRgb> table = image.colorTable();
    int transparent = -1;
    for (int i = 0; i < table.size(); ++i) {
        const int a = qAlpha(table[i]);
        if (a == 255) continue;
        // Alphas 255, 0, 255 give index 1; a 128 anywhere, or a second 0, comes here. The ARGB32
        // copy has depth 32, so the call does not return to this function.
        if (a != 0 || transparent >= 0) return bitmapFromQImage(image.convertToFormat(QImage::Format_ARGB32), bm);
        transparent = i;
    }
    // Allocated as grey, one byte per pixel, and turned into a palette bitmap further down, once
    // the palette exists.
    if (bitmapAllocate(bm, kPixGrey, 4, image.width(), image.height()) != kImageOk) return false;
    copyRows(bm->pixels, bm->bytesPerLine, image.constBits(), image.bytesPerLine(), image.height());
    uint8_t* palette = bitmapAllocatePalette(kPixPalette);
    if (!palette) {
        bitmapFree(bm);
        return false;
    }
    // The table may have fewer than 256 entries; the rest stay zero.
    std::memset(palette, 0, kPaletteBytes);
    const int count = std::min(table.size(), 256);
    for (int i = 0; i < count; ++i) {
        palette[kPalRed + i] = uint8_t(qRed(table[i]));
        palette[kPalGreen + i] = uint8_t(qGreen(table[i]));
        palette[kPalBlue + i] = uint8_t(qBlue(table[i]));
        palette[kPalAlpha + i] = uint8_t(qAlpha(table[i]));
    }
    // The record takes over the palette here; before this point a failure has just the pixels to
    // free.
    bm->palette = palette;
    bm->pixelType = kPixPalette;
    bm->colorsUsed = int16_t(count);
    bm->transparentIndex = int16_t(transparent);
    return true;
}

}  // namespace

bool bitmapFromQImage(const QImage& image, BitmapRecord* bm) {
    const int w = image.width(), h = image.height();
    switch (image.depth()) {
    case 1:
        if (bitmapAllocate(bm, kPixBilevel, 4, w, h) != kImageOk) return false;
        copyRows(bm->pixels, bm->bytesPerLine, image.constBits(), image.bytesPerLine(), h);
        return true;
    case 32: {
        const QImage::Format f = image.format();
        // The colours must be divided by their alpha first; the converted copy then takes the
        // plain RGBA8888 path below.
        if (f == QImage::Format_RGBA8888_Premultiplied)
            return bitmapFromQImage(image.convertToFormat(QImage::Format_RGBA8888), bm);
        const bool rgb = f == QImage::Format_RGB32 || f == QImage::Format_ARGB32_Premultiplied;
        if (!rgb && f != QImage::Format_ARGB32 && f != QImage::Format_RGBA8888) return false;
        if (bitmapAllocate(bm, rgb ? kPixRgb : kPixRgba, 4, w, h) != kImageOk) return false;
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = image.constScanLine(y);
            uint8_t* d = bitmapRow(bm, y);
            // The byte order already matches. The length is the pixels' own, without any row
            // padding.
            if (f == QImage::Format_RGBA8888) {
                std::memcpy(d, s, size_t(w) * 4);
            } else if (rgb) {
                // QRgb lies in memory as blue, green, red, alpha on a little-endian machine, so
                // bytes 10 20 30 FF are stored as 30 20 10.
                for (int x = 0; x < w; ++x, s += 4, d += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0];
            } else {
                for (int x = 0; x < w; ++x, s += 4, d += 4) d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
            }
        }
        return true;
    }
    case 8:
        // A colour table needs its own handling; other 8-bit formats are copied as grey values.
        if (image.format() == QImage::Format_Indexed8) return fromIndexed8(image, bm);
        if (bitmapAllocate(bm, kPixGrey, 4, w, h) != kImageOk) return false;
        copyRows(bm->pixels, bm->bytesPerLine, image.constBits(), image.bytesPerLine(), h);
        return true;
    default: return false;
    }
}

QImage bitmapToQImage(const BitmapRecord* source, const QRect& rect, bool toSrgb) {
    BitmapRecord converted{};
    const BitmapRecord* bm = source;
    // The conversion changes pixels in place, so it runs on a copy and the const source stays as
    // it is. If the copy fails, the unconverted source is used.
    if (toSrgb && metadataHasColourProfile(source->metadata) && bitmapCrop(source, &converted, nullptr) == kImageOk) {
        bitmapIccConvert(&converted, nullptr, nullptr, 0, 1);
        bm = &converted;
    }

    QImage::Format format = QImage::Format_RGB32;
    if (bm->pixelType == kPixBilevel) format = QImage::Format_Mono;
    else if (bm->pixelType == kPixGrey || bm->pixelType == kPixPalette) format = QImage::Format_Indexed8;
    else if (bm->bytesPerPixel == 4) format = QImage::Format_ARGB32;

    // For a 100 x 80 bitmap, a 20 x 20 rectangle at 90,70 is cut to 10 x 10; one at 200,0 is empty
    // after the cut and selects the whole bitmap.
    QRect region = rect.intersected(QRect(0, 0, bm->width, bm->height));
    if (region.isEmpty()) region = QRect(0, 0, bm->width, bm->height);

    QImage image(region.size(), format);
    if (!image.isNull()) {
        const int bpp = bm->bytesPerPixel;
        if (bpp == 4 || bpp == 3) {
            for (int y = 0; y < region.height(); ++y) {
                // Pixels of whole bytes can be addressed directly, so the region needs no
                // intermediate crop.
                const uint8_t* s = bitmapRow(bm, region.y() + y) + int64_t(region.x()) * bpp;
                QRgb* d = reinterpret_cast<QRgb*>(image.scanLine(y));
                if (bpp == 4)
                    for (int x = 0; x < region.width(); ++x, s += 4) d[x] = qRgba(s[0], s[1], s[2], s[3]);
                else
                    for (int x = 0; x < region.width(); ++x, s += 3) d[x] = qRgb(s[0], s[1], s[2]);
            }
        } else if (region != QRect(0, 0, bm->width, bm->height)) {
            // A bilevel region may begin in the middle of a byte, so bitmapCrop cuts it out before
            // its rows are copied.
            BitmapRecord part{};
            const ImageRect r{region.x(), region.y(), region.width(), region.height()};
            if (bitmapCrop(bm, &part, &r) == kImageOk) {
                copyRows(image.bits(), image.bytesPerLine(), part.pixels, part.bytesPerLine, part.height);
                bitmapFree(&part);
            }
        } else {
            copyRows(image.bits(), image.bytesPerLine(), bm->pixels, bm->bytesPerLine, bm->height);
        }

        if (bm->pixelType == kPixPalette && bm->palette) {
            QVector<QRgb> table;
            for (int i = 0; i < std::min<int>(bm->colorsUsed, 256); ++i)
                table.append(qRgb(bm->palette[kPalRed + i], bm->palette[kPalGreen + i], bm->palette[kPalBlue + i]));
            // Clearing the alpha bits makes the entry transparent and keeps its colour; an index
            // beyond the copied entries is ignored.
            if (bm->transparentIndex >= 0 && bm->transparentIndex < table.size())
                table[bm->transparentIndex] &= 0x00FFFFFF;
            image.setColorTable(table);
        } else if (bm->pixelType == kPixGrey) {
            // Spreads the grey levels evenly over 0 to 255: with 16 levels, level 1 becomes 255 *
            // 1 / 15 = 17 and level 15 becomes 255. The test for count > 1 avoids dividing by
            // zero.
            QVector<QRgb> table(256, 0);
            const int count = std::min<int>(bm->colorsUsed, 256);
            for (int i = 0; i < count && count > 1; ++i) {
                const int v = 255 * i / (count - 1);
                table[i] = qRgb(v, v, v);
            }
            image.setColorTable(table);
        }
    }
    // Just the temporary copy is freed; the source still belongs to the caller.
    if (bm == &converted) bitmapFree(&converted);
    return image;
}

// Without a shared record the result is a null image.
QImage Bitmap::toQImage(const QRect& rect, bool throughDisplayProfile) const {
    return shared ? bitmapToQImage(shared, rect, throughDisplayProfile) : QImage();
}
