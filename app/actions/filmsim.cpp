#include "app/actions/filmsim.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/core/imageload.h"
#include "lib/core/resize.h"
#include "lib/ops/convert.h"

BitmapProcessBase::~BitmapProcessBase() = default;

namespace {
// The table's pixel as red, green, blue; rows past the end read the last row.
inline const uint8_t* tablePixel(const BitmapRecord* t, int64_t row, int64_t column) {
    row = std::min<int64_t>(row, t->height - 1);
    return bitmapRow(t, int32_t(row)) + column * t->bytesPerPixel;
}

// Sample of the Hald layout at index m (fractional: the column truncates).
inline const uint8_t* haldSample(const BitmapRecord* t, double m) {
    const int64_t row = int64_t(std::floor(m / 512));
    const int64_t column = int64_t(std::fmod(m, 512.0));
    return tablePixel(t, row, column);
}

// Hands a sole handle's record over to a caller's record.
void moveIntoRecord(Bitmap& from, BitmapRecord* into) {
    BitmapRecord* r = from.record();
    *into = *r;
    std::memset(r, 0, sizeof(*r));
    from.release();
}

bool eightBitRgbFirst(const BitmapRecord* bm) {
    return (bm->pixelType == kPixRgb || bm->pixelType == kPixRgba) && !bitmapIsDeep(bm);
}
}  // namespace

void BitmapProcessClut::lookUp(const uint8_t rgb[3], uint8_t out[3]) const {
    const BitmapRecord* t = lookupImage.record();
    if (layout) {
        const double r = rgb[0] * 63.0 / 255, g = rgb[1] * 63.0 / 255, b = rgb[2] * 63.0 / 255;
        const double gi = std::floor(g), bi = std::floor(b);
        const double fg = g - gi, fb = b - bi;
        const double n = r + 64 * gi + 4096 * bi;
        const uint8_t *s0 = haldSample(t, n), *s1 = haldSample(t, n + 64), *s2 = haldSample(t, n + 4096),
                      *s3 = haldSample(t, n + 4160);
        for (int c = 0; c < 3; ++c) {
            const uint8_t lower = uint8_t(s0[c] * (1 - fg) + s1[c] * fg);
            const uint8_t upper = uint8_t(s2[c] * (1 - fg) + s3[c] * fg);
            out[c] = uint8_t(upper * fb + lower * (1 - fb));
        }
    } else {
        const double b = rgb[2] / 255.0 * 63;
        const int b0 = int(std::floor(b)), b1 = int(std::ceil(b));
        const double f = b - b0;
        const int r = rgb[0] * 63 / 255, g = rgb[1] * 63 / 255;
        const uint8_t* s0 = tablePixel(t, 64 * (b0 / 8) + g, 64 * (b0 % 8) + r);
        const uint8_t* s1 = tablePixel(t, 64 * (b1 / 8) + g, 64 * (b1 % 8) + r);
        for (int c = 0; c < 3; ++c) out[c] = uint8_t(s0[c] * (1 - f) + s1[c] * f);
    }
}

void BitmapProcessClut::process(Bitmap& result, const Bitmap& source, const QRect& rect) {
    result.release();
    const BitmapRecord* src = source.record();
    if (!src) return;
    BitmapRecord out{};
    if (bitmapAllocate(&out, kPixRgb, 4, src->width, src->height) != kImageOk) return;
    if (lookupImage.isNull()) {
        bitmapFree(&out);
        const ImageRect r{rect.x(), rect.y(), rect.width(), rect.height()};
        if (bitmapCrop(src, &out, rect.isEmpty() ? nullptr : &r) != kImageOk) {
            bitmapFree(&out);
            return;
        }
        result = Bitmap::adoptRecord(&out);
        return;
    }
    bitmapCopyAttributes(&out, src);
    const int step = src->bytesPerPixel;
    const int32_t k = std::max(0, std::min(100, intensity));
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* s = bitmapRow(src, y);
        uint8_t* d = bitmapRow(&out, y);
        for (int32_t x = 0; x < src->width; ++x, s += step, d += 3) {
            uint8_t looked[3];
            lookUp(s, looked);
            for (int c = 0; c < 3; ++c) d[c] = k == 100 ? looked[c] : uint8_t((k * looked[c] + (100 - k) * s[c]) / 100);
        }
    }
    result = Bitmap::adoptRecord(&out);
}

bool ProcessConvertFilm::apply(const QString&, BitmapRecord* image, const ActionParams& params, ApplyContext*) const {
    const QString path = params.value("clut").toString();
    BitmapRecord table{};
    if (path.isEmpty() || loadImageDefault(path, &table, nullptr) != kImageOk) {
        bitmapFree(&table);
        std::fprintf(stderr, "Film Simulation: cannot load the look-up image \"%s\"\n", path.toLocal8Bit().constData());
        return false;
    }
    // Positions assume 512 columns and rows; a smaller table would be read
    // past its end.
    if (table.width < BitmapProcessClut::kTableSide || table.height < BitmapProcessClut::kTableSide) {
        std::fprintf(stderr, "Film Simulation: the look-up image \"%s\" is %dx%d, smaller than 512x512\n",
                     path.toLocal8Bit().constData(), table.width, table.height);
        bitmapFree(&table);
        return false;
    }
    if (!eightBitRgbFirst(&table) && convertBitmapType(&table, nullptr, kTargetRgb, kDitherNone) != kImageOk) {
        std::fprintf(stderr, "Film Simulation: the look-up image \"%s\" has no usable colours\n",
                     path.toLocal8Bit().constData());
        bitmapFree(&table);
        return false;
    }
    // The look-up reads red, green and blue from each pixel's first bytes.
    if (!eightBitRgbFirst(image) && convertBitmapType(image, nullptr, kTargetRgb, kDitherNone) != kImageOk) {
        bitmapFree(&table);
        return false;
    }
    BitmapProcessClut clut;
    clut.intensity = std::max(0, std::min(100, actionTruncToInt(paramDouble(params, "intensity"))));
    clut.lookupImage = Bitmap::adoptRecord(&table);
    clut.layout = path.contains(QLatin1String("lookup_")) ? 0 : 1;

    Bitmap source = Bitmap::adoptRecord(image);
    Bitmap result;
    clut.process(result, source, QRect());
    if (result.isNull()) {
        moveIntoRecord(source, image);
        return false;
    }
    source.release();
    moveIntoRecord(result, image);
    return true;
}
