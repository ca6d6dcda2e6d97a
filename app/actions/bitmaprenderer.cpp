/*
 * Cuts one rectangle out of a bitmap, scales it if asked and turns it into a QImage. For anything
 * but bilevel pictures, renderScaled lets scale make a small bitmap of the visible part and hands
 * that to renderRegion, which also serves unscaled requests. renderRegion clips, then picks a
 * painter by pixel type; a colour transform takes effect only in the true-colour one. The cached
 * tables depend on source and zoomed size alone, so pictures of equal size can share them.
 * SourceRows feeds the scaling loops with channel bytes, so they weigh colours and not palette
 * indices.
 */
#include "app/actions/bitmaprenderer.h"

#include <QRect>

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/core/checked.h"
#include "lib/core/resize.h"
#include "lib/ops/convert.h"

namespace {
constexpr uint32_t kCoverage = 16384;  // one target pixel in shares

// Calls f(source index, share) for the source pixels one target pixel of a
// reducing axis covers; indices stay below limit.
template <class F>
inline void forCoverage(int32_t start, uint32_t word, int32_t limit, F f) {
    // The shares handed to f add up to exactly kCoverage, whatever the rounding in the word,
    // because the last pixel gets what is still open. With 3 source pixels for 1 target pixel the
    // word holds 5462 twice, and f receives 5462, 5462 and 5460. full must be above zero for the
    // loop to end.
    const uint32_t first = word & 0xFFFF, full = word >> 16;
    int32_t k = start;
    f(std::min(k, limit - 1), first);
    int64_t open = int64_t(kCoverage) - first;
    while (open > int64_t(full)) {
        // If k runs past the last source pixel, the clamp gives the share to that last pixel again
        // instead of reading beyond the row.
        f(std::min(++k, limit - 1), full);
        open -= full;
    }
    if (open > 0) f(std::min(++k, limit - 1), uint32_t(open));
}

inline uint8_t toByte(int64_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Source rows as interleaved channel bytes: true colour as stored, grey
// spread to the full range, palette looked up to red, green, blue, alpha.
class SourceRows {
public:
    SourceRows(const BitmapRecord* bm, bool transparency) : bm(bm) {
        if (bm->pixelType == kPixGrey) {
            channels = 1;
            lookup = true;
            // With 16 levels, 1 becomes 17 and 15 becomes 255; larger values are held at 255. A
            // count outside 2..256 is taken as 256, which maps every value to itself and keeps the
            // divisor above zero.
            const int levels = bm->colorsUsed >= 2 && bm->colorsUsed <= 256 ? bm->colorsUsed : 256;
            for (int v = 0; v < 256; ++v) spread[v][0] = uint8_t(std::min(255, v * 255 / (levels - 1)));
        } else if (bm->pixelType == kPixPalette) {
            channels = 4;
            lookup = true;
            const uint8_t* pal = bm->palette;
            const bool alphaPlane = pal && pal[kPalAlphaValid];
            // Without a palette the index itself serves as grey, and without an alpha plane every
            // entry is opaque. The transparent entry is set afterwards so that it overrides
            // either.
            for (int i = 0; i < 256; ++i) {
                spread[i][0] = pal ? pal[kPalRed + i] : uint8_t(i);
                spread[i][1] = pal ? pal[kPalGreen + i] : uint8_t(i);
                spread[i][2] = pal ? pal[kPalBlue + i] : uint8_t(i);
                spread[i][3] = alphaPlane ? pal[kPalAlpha + i] : 255;
            }
            if (transparency && bm->transparentIndex >= 0 && bm->transparentIndex < 256)
                spread[bm->transparentIndex][3] = 0;
        } else {
            channels = bm->bytesPerPixel;
        }
    }
    // Expanded rows cover source columns from..to (inclusive).
    void setColumns(int32_t from, int32_t to) {
        first = from;
        last = to;
        // The buffers span the full width although only from..to gets filled, so a source column
        // indexes an expanded row and a stored one alike.
        if (lookup)
            for (auto& s : buffers) s.resize(size_t(bm->width) * channels);
    }
    // Row r (clamped) as channel bytes indexed by source column.
    const uint8_t* row(int32_t r, int slot) {
        // The clamp lets scale ask for the row below the last one; it gets the last row again.
        r = std::max(0, std::min(r, bm->height - 1));
        const uint8_t* src = bitmapRow(bm, r);
        if (!lookup) return src;
        // An expanded row lasts until the next call for its slot, so two rows that are blended
        // need different slots. Stored rows ignore the slot and point into the bitmap.
        uint8_t* out = buffers[slot].data();
        for (int32_t c = first; c <= last; ++c) std::memcpy(out + size_t(c) * channels, spread[src[c]], size_t(channels));
        return out;
    }
    int channels = 0;
    bool lookup = false;
    int32_t first = 0, last = 0;

private:
    const BitmapRecord* bm;
    uint8_t spread[256][4] = {};
    std::vector<uint8_t> buffers[2];
};

inline uint32_t px(const uint8_t* row, int32_t column, int channels, int ch) {
    return row[size_t(column) * channels + ch];
}
}  // namespace

BitmapRenderer::BitmapRenderer() = default;

BitmapRenderer::~BitmapRenderer() { clearScaleCache(); }

void BitmapRenderer::clearScaleCache() {
    delete cache;
    cache = nullptr;
    cachedWidth = cachedHeight = 0;
}

QVector<uint32_t> BitmapRenderer::buildAxisWeights(int32_t n, int32_t m, bool enlarge) {
    QVector<uint32_t> weights(m);
    // Source pixels per target pixel in 16.16 fixed point, rounded down.
    const int64_t step = int64_t(n) * 65536 / m;
    if (enlarge) {
        for (int32_t i = 0; i < m; ++i) {
            const int64_t p = step * i;
            // The fraction towards the next source pixel, in 1/256. The last source pixel has no
            // neighbour to blend with, hence 0: 2 pixels enlarged to 4 give 0, 128, 0, 0.
            weights[i] = (p >> 16) >= n - 1 ? 0 : uint32_t((p >> 8) & 255);
        }
    } else {
        // The added one keeps a rounding remainder from reaching an extra source pixel. For 3 to
        // 1, 5461 would leave a share of 1 for a fourth pixel, while 5462 ends at the third. With
        // n above m, full is at most 16384 and fits its half of the word.
        const uint32_t full = uint32_t(int64_t(m) * kCoverage / n) + 1;
        for (int32_t i = 0; i < m; ++i) {
            const uint32_t f = uint32_t((step * i) & 0xFFFF);
            // The first pixel counts only for the part after the start position. For 3 to 2, full
            // is 10923; target pixel 1 starts at 1.5, so f / 256 is 128 and the first share is
            // 5461, leaving 10923 for the next pixel.
            const uint32_t firstShare = ((256 - f / 256) * full) >> 8;
            weights[i] = firstShare | (full << 16);
        }
    }
    return weights;
}

ScaleTables* BitmapRenderer::buildScaleTables(int32_t width, int32_t height, int32_t zoomW, int32_t zoomH) {
    ScaleTables* t = new ScaleTables;
    t->sourceWidth = width;
    t->sourceHeight = height;
    const int64_t stepX = int64_t(width) * 65536 / zoomW, stepY = int64_t(height) * 65536 / zoomH;
    // One entry more than there are target pixels, so that x + w can be looked up even for a
    // rectangle reaching the right edge.
    t->columnIndex.resize(zoomW + 1);
    for (int32_t i = 0; i <= zoomW; ++i) t->columnIndex[i] = int32_t((i * stepX) >> 16);
    t->rowIndex.resize(zoomH + 1);
    for (int32_t j = 0; j <= zoomH; ++j) t->rowIndex[j] = int32_t((j * stepY) >> 16);
    // Equal sizes count as enlarging: the step is then one whole pixel and all fractions are 0, so
    // that axis is not blended.
    t->enlarge = (zoomW >= width ? 1 : 0) | (zoomH >= height ? 2 : 0);
    t->columnWeights = buildAxisWeights(width, zoomW, t->enlarge & 1);
    t->rowWeights = buildAxisWeights(height, zoomH, t->enlarge & 2);
    return t;
}

bool BitmapRenderer::clipRegion(int& x, int& y, int& w, int& h, int zoomW, int zoomH) {
    // The result can be smaller than asked: x -10 with w 50 becomes x 0 with w 40. On false the
    // arguments stay as they were.
    const QRect r = QRect(x, y, w, h).intersected(QRect(0, 0, zoomW, zoomH));
    if (r.isEmpty()) return false;
    x = r.x();
    y = r.y();
    w = r.width();
    h = r.height();
    return true;
}

Bitmap BitmapRenderer::scaleNearest(const Bitmap& bitmap, int x, int y, int w, int h, int zoomW, int zoomH) {
    return scale(bitmap, x, y, w, h, zoomW, zoomH, false);
}

Bitmap BitmapRenderer::scaleSmooth(const Bitmap& bitmap, int x, int y, int w, int h, int zoomW, int zoomH) {
    return scale(bitmap, x, y, w, h, zoomW, zoomH, true);
}

Bitmap BitmapRenderer::scale(const Bitmap& bitmap, int x, int y, int w, int h, int zoomW, int zoomH, bool smooth) {
    const BitmapRecord* bm = bitmap.record();
    if (!bm || bm->width <= 0 || bm->height <= 0 || w <= 0 || h <= 0 || zoomW <= 0 || zoomH <= 0) return Bitmap();
    // The tables hold one entry per zoomed column and row.
    if (zoomW > libraryLimits().maxSide || zoomH > libraryLimits().maxSide) return Bitmap();
    // Deep samples and bit-packed rows are not scaled here.
    if (bitmapIsDeep(bm) || bm->pixelType == kPixBilevel) return Bitmap();
    if (!clipRegion(x, y, w, h, zoomW, zoomH)) return Bitmap();
    if (zoomW == bm->width && zoomH == bm->height) return bitmap.copyRegion(QRect(x, y, w, h));
    if (!cache || cachedWidth != zoomW || cachedHeight != zoomH || cache->sourceWidth != bm->width ||
        cache->sourceHeight != bm->height) {
        clearScaleCache();
        cache = buildScaleTables(bm->width, bm->height, zoomW, zoomH);
        cachedWidth = zoomW;
        cachedHeight = zoomH;
    }
    const ScaleTables& t = *cache;

    SourceRows rows(bm, transparency);
    const int C = rows.channels;
    if (C != 1 && C != 3 && C != 4) return Bitmap();
    Bitmap out;
    // Averages of palette colours have no palette index, so palette pictures come out as RGBA,
    // which also carries the transparent entry as alpha 0.
    if (!out.allocateNew(w, h, bm->pixelType == kPixPalette ? uint16_t(kPixRgba) : bm->pixelType)) return Bitmap();
    BitmapRecord* o = out.record();
    // With 16 levels recorded here, renderIndexed would stretch the values a second time.
    if (bm->pixelType == kPixGrey) o->colorsUsed = 256;  // values are spread already

    const int32_t W = bm->width, H = bm->height;
    // columnIndex[x + w] is where the first target pixel beyond the rectangle starts. The extra
    // columns leave room for the right-hand neighbour of an enlarging axis and for coverage that
    // ends past that start.
    const int32_t colFirst = t.columnIndex[x], colLast = std::min(W - 1, t.columnIndex[x + w] + 2);
    rows.setColumns(colFirst, colLast);
    // Reads stay inside the expanded columns (the whole row for true colour).
    const int32_t colLimit = rows.lookup ? colLast + 1 : W;
    const bool xEnlarge = t.enlarge & 1, yEnlarge = t.enlarge & 2;
    const bool palettedShifts = rows.lookup;
    std::vector<int64_t> accA(size_t(w) * C), accB(size_t(w) * C);

    for (int32_t j = 0; j < h; ++j) {
        const int32_t gj = y + j;
        uint8_t* dst = bitmapRow(o, j);
        const int32_t r0 = t.rowIndex[gj];
        if (!smooth) {
            const uint8_t* s = rows.row(r0, 0);
            for (int32_t i = 0; i < w; ++i)
                std::memcpy(dst + size_t(i) * C, s + size_t(std::min(t.columnIndex[x + i], colLimit - 1)) * C, size_t(C));
            continue;
        }
        const uint32_t yWord = t.rowWeights[gj];
        if (!xEnlarge && !yEnlarge) {
            // The sums gather several source rows for a single target row, so they restart here.
            std::fill(accA.begin(), accA.end(), 0);
            forCoverage(r0, yWord, H, [&](int32_t r, uint32_t vs) {
                const uint8_t* s = rows.row(r, 0);
                for (int32_t i = 0; i < w; ++i)
                    for (int ch = 0; ch < C; ++ch) {
                        int64_t hsum = 0;
                        forCoverage(t.columnIndex[x + i], t.columnWeights[x + i], colLimit, [&](int32_t k, uint32_t hs) {
                            // For looked-up pixels, a total share of 16384 shifted by 9 leaves
                            // values times 32, the vertical share with its shift of 14 keeps that
                            // scale, and the final 5 removes it: 255 under one full share is 8160,
                            // and 8160 >> 5 is 255. For stored pixels, 14 bits less 5 plus 14 make
                            // the final 23. A change to one shift needs a matching change to the
                            // others.
                            hsum += palettedShifts ? (int64_t(px(s, k, C, ch)) * hs) >> 9 : int64_t(px(s, k, C, ch)) * hs;
                        });
                        accA[size_t(i) * C + ch] += palettedShifts ? (hsum * vs) >> 14 : (hsum >> 5) * vs;
                    }
            });
            for (size_t k = 0; k < accA.size(); ++k) dst[k] = toByte(accA[k] >> (palettedShifts ? 5 : 23));
        } else if (!xEnlarge && yEnlarge) {
            const uint8_t* a = rows.row(r0, 0);
            const uint8_t* b = rows.row(r0 + 1, 1);
            for (int32_t i = 0; i < w; ++i)
                for (int ch = 0; ch < C; ++ch) {
                    // The shares total 16384 and 10 bits go, so these sums are pixel values times
                    // about 16. The vertical fraction adds 8 bits, which is why 12 are removed
                    // after blending and only 4 when the fraction is 0.
                    int64_t sa = 0, sb = 0;
                    forCoverage(t.columnIndex[x + i], t.columnWeights[x + i], colLimit, [&](int32_t k, uint32_t hs) {
                        sa += (int64_t(px(a, k, C, ch)) * hs) >> 10;
                        sb += (int64_t(px(b, k, C, ch)) * hs) >> 10;
                    });
                    dst[size_t(i) * C + ch] =
                        toByte(yWord == 0 ? sa >> 4 : (sa * (256 - yWord) + sb * int64_t(yWord)) >> 12);
                }
        } else if (xEnlarge && !yEnlarge) {
            // Source rows are summed first, separately for the left and the right source column of
            // each target pixel. The horizontal blend waits until all rows are in, so it runs once
            // per target pixel and not once per source row.
            std::fill(accA.begin(), accA.end(), 0);
            std::fill(accB.begin(), accB.end(), 0);
            forCoverage(r0, yWord, H, [&](int32_t r, uint32_t vs) {
                const uint8_t* s = rows.row(r, 0);
                for (int32_t i = 0; i < w; ++i) {
                    // At the right edge c1 equals c0, so a pixel without a neighbour blends with
                    // itself.
                    const int32_t c0 = std::min(t.columnIndex[x + i], colLimit - 1), c1 = std::min(c0 + 1, colLimit - 1);
                    for (int ch = 0; ch < C; ++ch) {
                        accA[size_t(i) * C + ch] += (int64_t(px(s, c0, C, ch)) * vs) >> 10;
                        accB[size_t(i) * C + ch] += (int64_t(px(s, c1, C, ch)) * vs) >> 10;
                    }
                }
            });
            for (int32_t i = 0; i < w; ++i) {
                const int64_t tx = t.columnWeights[x + i];
                for (int ch = 0; ch < C; ++ch) {
                    const int64_t sa = accA[size_t(i) * C + ch], sb = accB[size_t(i) * C + ch];
                    dst[size_t(i) * C + ch] = toByte(tx == 0 ? sa >> 4 : (sa * (256 - tx) + sb * tx) >> 12);
                }
            }
        } else {
            const uint8_t* a = rows.row(r0, 0);
            const uint8_t* b = rows.row(r0 + 1, 1);
            for (int32_t i = 0; i < w; ++i) {
                const int32_t c0 = std::min(t.columnIndex[x + i], colLimit - 1), c1 = std::min(c0 + 1, colLimit - 1);
                const int64_t tx = t.columnWeights[x + i];
                for (int ch = 0; ch < C; ++ch) {
                    // Each row is blended across and brought back to 8 bits, then the two results
                    // are blended down. With tx 128, the pixels 100 and 200 give (100 * 128 + 200
                    // * 128) >> 8 = 150.
                    const int64_t ha = tx == 0 ? px(a, c0, C, ch) : (px(a, c0, C, ch) * (256 - tx) + px(a, c1, C, ch) * tx) >> 8;
                    const int64_t hb = tx == 0 ? px(b, c0, C, ch) : (px(b, c0, C, ch) * (256 - tx) + px(b, c1, C, ch) * tx) >> 8;
                    dst[size_t(i) * C + ch] = toByte(yWord == 0 ? ha : (ha * (256 - yWord) + hb * yWord) >> 8);
                }
            }
        }
    }
    return out;
}

QImage BitmapRenderer::renderScaled(const Bitmap& bitmap, DisplayTransform transform, int x, int y, int w, int h,
                                    int zoomW, int zoomH, bool smooth) {
    if (bitmap.isNull()) return QImage();
    if (bitmap.pixelType() == kPixBilevel) {
        // Bit rows go through the toolkit's scaling from the rectangle at 1:1.
        const QImage part = renderRegion(bitmap, transform, x, y, w, h);
        if (part.isNull() || zoomW <= 0 || zoomH <= 0 || zoomW > libraryLimits().maxSide ||
            zoomH > libraryLimits().maxSide)
            return QImage();
        return part.scaled(zoomW, zoomH, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    // Scaling comes before the colour transform, so the transform runs over target pixels only.
    // The result is already cut out and perhaps clipped, which is why the call below starts at 0,
    // 0 and takes its size from the result.
    const Bitmap scaled = scale(bitmap, x, y, w, h, zoomW, zoomH, smooth);
    if (scaled.isNull()) return QImage();
    return renderRegion(scaled, transform, 0, 0, scaled.width(), scaled.height());
}

QImage BitmapRenderer::render(const Bitmap& bitmap, DisplayTransform transform, int x, int y, int w, int h) {
    return renderRegion(bitmap, transform, x, y, w, h);
}

QImage BitmapRenderer::renderScaledFast(const Bitmap& bitmap, DisplayTransform transform, int x, int y, int w, int h,
                                        int zoomW, int zoomH) {
    return renderScaled(bitmap, transform, x, y, w, h, zoomW, zoomH, false);
}

QImage BitmapRenderer::renderScaledSmooth(const Bitmap& bitmap, DisplayTransform transform, int x, int y, int w,
                                          int h, int zoomW, int zoomH) {
    return renderScaled(bitmap, transform, x, y, w, h, zoomW, zoomH, true);
}

QImage BitmapRenderer::renderRegion(const Bitmap& bitmap, DisplayTransform transform, int x, int y, int w,
                                    int h) const {
    const BitmapRecord* bm = bitmap.record();
    if (!bm || !bm->pixels || bitmapIsDeep(bm)) return QImage();
    if (!clipRegion(x, y, w, h, bm->width, bm->height)) return QImage();
    if (bm->pixelType == kPixBilevel) {
        QImage image(w, h, QImage::Format_Mono);
        if (image.isNull()) return image;
        QVector<QRgb> table = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
        if (bm->palette)
            for (int i = 0; i < 2; ++i)
                table[i] = qRgb(bm->palette[kPalRed + i], bm->palette[kPalGreen + i], bm->palette[kPalBlue + i]);
        image.setColorTable(table);
        const int64_t rowBytes = (int64_t(bm->width) + 7) / 8;
        // A start on a byte border allows whole bytes to be copied: x 16 and w 10 take 2 bytes
        // from byte 2 on. Surplus bits in the last byte lie outside the image's width.
        if (x % 8 == 0) {
            const int64_t from = x / 8, count = std::min<int64_t>((w + 7) / 8, rowBytes - from);
            for (int j = 0; j < h; ++j) std::memcpy(image.scanLine(j), bitmapRow(bm, y + j) + from, size_t(count));
        } else {
            // A rectangle that starts inside a byte: shift the bits to the left edge.
            for (int j = 0; j < h; ++j) {
                const uint8_t* s = bitmapRow(bm, y + j);
                uint8_t* d = image.scanLine(j);
                // A new QImage holds undefined bytes, and the loop below covers only w bits.
                std::memset(d, 0, size_t(image.bytesPerLine()));
                for (int i = 0; i < w; ++i) bitRowPut(d, i, bitRowGet(s, int64_t(x) + i));
            }
        }
        return image;
    }
    // Tested before the plain indexed case, which makes its palette colours opaque and would lose
    // the alpha plane.
    if ((bm->pixelType == kPixGrey || bm->pixelType == kPixPalette) && bm->palette && bm->palette[kPalAlphaValid])
        return renderPaletteAlpha(bm, x, y, w, h);
    if (bm->pixelType == kPixGrey || bm->pixelType == kPixPalette) return renderIndexed(bm, x, y, w, h, transparency);
    if (bm->pixelType == kPixRgb || bm->pixelType == kPixRgba) return renderTrueColor(bm, transform, x, y, w, h);
    // Other byte orders (and CMYK) are read as red, green, blue, alpha after
    // a conversion of the rectangle.
    BitmapRecord part{}, converted{};
    const ImageRect r{x, y, w, h};
    QImage image;
    if (bitmapCrop(bm, &part, &r) == kImageOk &&
        convertBitmapType(&part, &converted, bm->components == 4 && pixelTypeAlphaByte(bm->pixelType) >= 0
                                                 ? uint16_t(kTargetRgba)
                                                 : uint16_t(kTargetRgb),
                          kDitherNone) == kImageOk)
        image = renderTrueColor(&converted, transform, 0, 0, w, h);
    bitmapFree(&part);
    bitmapFree(&converted);
    return image;
}

QImage BitmapRenderer::renderPaletteAlpha(const BitmapRecord* bm, int x, int y, int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    if (image.isNull()) return image;
    // renderRegion has already made sure that a palette exists and that the rectangle lies inside
    // the picture; neither is checked again here.
    const uint8_t* pal = bm->palette;
    for (int j = 0; j < h; ++j) {
        const uint8_t* s = bitmapRow(bm, y + j) + x;
        QRgb* d = reinterpret_cast<QRgb*>(image.scanLine(j));
        for (int i = 0; i < w; ++i)
            d[i] = qRgba(pal[kPalRed + s[i]], pal[kPalGreen + s[i]], pal[kPalBlue + s[i]], pal[kPalAlpha + s[i]]);
    }
    return image;
}

QImage BitmapRenderer::renderIndexed(const BitmapRecord* bm, int x, int y, int w, int h, bool transparency) {
    QImage image(w, h, QImage::Format_Indexed8);
    if (image.isNull()) return image;
    QVector<QRgb> table(256, 0);
    if (bm->pixelType == kPixPalette && bm->palette) {
        for (int i = 0; i < 256; ++i)
            table[i] = qRgb(bm->palette[kPalRed + i], bm->palette[kPalGreen + i], bm->palette[kPalBlue + i]);
        // An entry of 0 has alpha 0, whereas qRgb makes the others opaque.
        if (transparency && bm->transparentIndex >= 0 && bm->transparentIndex < 256) table[bm->transparentIndex] = 0;
    } else {
        // A palette picture without a palette also lands here. With 4 levels the ramp is 0, 85,
        // 170, 255.
        const int levels = bm->colorsUsed >= 2 && bm->colorsUsed <= 256 ? bm->colorsUsed : 256;
        for (int i = 0; i < levels; ++i) {
            const int v = i * 255 / (levels - 1);
            table[i] = qRgb(v, v, v);
        }
    }
    image.setColorTable(table);
    // One block copy works only when the whole picture is wanted and both row strides agree; with
    // different strides each further row would be shifted.
    if (x == 0 && w == bm->width && int64_t(image.bytesPerLine()) == bm->bytesPerLine && y == 0 && h == bm->height) {
        std::memcpy(image.bits(), bm->pixels, size_t(bm->bytesPerLine) * size_t(h));
    } else {
        for (int j = 0; j < h; ++j) std::memcpy(image.scanLine(j), bitmapRow(bm, y + j) + x, size_t(w));
    }
    return image;
}

QImage BitmapRenderer::renderTrueColor(const BitmapRecord* bm, DisplayTransform transform, int x, int y, int w,
                                       int h) {
    const int bpp = bm->bytesPerPixel;
    const bool alpha = bpp == 4;
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) return image;
    // The transform reads from a row of its own, because the target row is filled beforehand with
    // the bytes that are to remain where it writes nothing.
    std::vector<QRgb> temp(transform ? size_t(w) : 0);
    for (int j = 0; j < h; ++j) {
        const uint8_t* s = bitmapRow(bm, y + j) + int64_t(x) * bpp;
        QRgb* d = reinterpret_cast<QRgb*>(image.scanLine(j));
        QRgb* row = transform ? temp.data() : d;
        if (alpha)
            for (int i = 0; i < w; ++i, s += 4) row[i] = qRgba(s[0], s[1], s[2], s[3]);
        else
            for (int i = 0; i < w; ++i, s += bpp) row[i] = qRgb(s[0], s[1], s[2]);
        if (transform) {
            // Bytes the transform does not write keep the unconverted pixel
            // (with alpha) or 255.
            if (alpha) std::memcpy(d, row, size_t(w) * 4);
            else
                std::memset(d, 255, size_t(w) * 4);
            // The count is in pixels, not bytes.
            cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), row, d, cmsUInt32Number(w));
        }
    }
    return image;
}
