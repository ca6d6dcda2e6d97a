/*
 * Recolours a picture by looking up each pixel in a 512 by 512 colour table and mixing the found
 * colour with the old one by a percentage. ProcessConvertFilm::apply loads and checks the table,
 * brings table and picture to 8-bit red, green, blue order and runs BitmapProcessClut::process,
 * which calls lookUp for each pixel. The pixel buffers pass between plain records and Bitmap
 * handles on the way, so each step must leave them with one owner.
 */
#include "app/actions/filmsim.h"

#include <QByteArray>
#include <QDir>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/actions/actionfiles.h"
#include "app/actions/catalogue.h"
#include "app/actions/filmsimkeys.h"
#include "app/core/io/imageload.h"
#include "app/platform/folders.h"
#include "lib/core/resize.h"
#include "lib/ops/convert.h"

BitmapProcessBase::~BitmapProcessBase() = default;

QFileInfoList filmTables(const QString& folder) {
    const QString path = folder.isEmpty() ? appFolders().applicationFolder + QStringLiteral("/AddOn/clut") : folder;
    QFileInfoList tables;
    for (const QFileInfo& file :
         QDir(path).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)) {
        const QString name = file.fileName();
        // Both tests heed case, so "a.PNG" is passed over. "a.thumb.png" also ends in ".png" and
        // would be listed as a film without the first test.
        if (!name.contains(QLatin1String(".thumb.")) && name.endsWith(QLatin1String(".png"))) tables << file;
    }
    return tables;
}

QString firstFilmTable() {
    const QFileInfoList tables = filmTables();
    return tables.isEmpty() ? QString() : tables.first().filePath();
}

namespace {
// The table's pixel as red, green, blue; rows past the end read the last row.
inline const uint8_t* tablePixel(const BitmapRecord* t, int64_t row, int64_t column) {
    // Only the row is limited. The column must already lie inside the table, which is why apply
    // refuses narrower ones.
    row = std::min<int64_t>(row, t->height - 1);
    return bitmapRow(t, int32_t(row)) + column * t->bytesPerPixel;
}

// Hands a sole handle's record over to a caller's record.
void moveIntoRecord(Bitmap& from, BitmapRecord* into) {
    BitmapRecord* r = from.record();
    *into = *r;
    // Both records now point to the same buffers. Clearing the old one before the release keeps
    // the handle from freeing pixels that the caller's record holds.
    std::memset(r, 0, sizeof(*r));
    from.release();
}

bool eightBitRgbFirst(const BitmapRecord* bm) {
    return (bm->pixelType == kPixRgb || bm->pixelType == kPixRgba) && !bitmapIsDeep(bm);
}
}  // namespace

void BitmapProcessClut::lookUp(const uint8_t rgb[3], uint8_t out[3]) const {
    const BitmapRecord* t = lookupImage.record();
    // The table holds 64 levels per channel: each channel's position falls
    // between two levels, and the eight surrounding entries are blended.
    int lo[3], hi[3];
    double f[3];
    for (int c = 0; c < 3; ++c) {
        // Maps 0 to 255 onto levels 0 to 63: 128 gives 31.62, so lo is 31, hi is 32 and f is 0.62.
        // 255 gives exactly 63, where hi is held at 63 too and f is 0.
        const double v = rgb[c] * 63.0 / 255;
        lo[c] = std::min(63, int(v));
        hi[c] = std::min(63, lo[c] + 1);
        f[c] = v - lo[c];
    }
    const auto entry = [&](int r, int g, int b) {
        if (layout) {
            // For r 3, g 5, b 10 the index is 3 + 320 + 40960 = 41283, which is row 80, column
            // 323.
            const int64_t index = r + 64 * int64_t(g) + 4096 * int64_t(b);
            return tablePixel(t, index / kTableSide, index % kTableSide);
        }
        // The same entry, with b 10, lies in tile row 1 and tile column 2: row 64 + 5 = 69, column
        // 128 + 3 = 131.
        return tablePixel(t, 64 * (b / 8) + g, 64 * (b % 8) + r);
    };
    double sum[3] = {0, 0, 0};
    for (int corner = 0; corner < 8; ++corner) {
        const bool ur = corner & 1, ug = corner & 2, ub = corner & 4;
        const double w = (ur ? f[0] : 1 - f[0]) * (ug ? f[1] : 1 - f[1]) * (ub ? f[2] : 1 - f[2]);
        // A channel right on a level has a fraction of 0, so black reads one entry instead of
        // eight.
        if (w == 0) continue;
        const uint8_t* p = entry(ur ? hi[0] : lo[0], ug ? hi[1] : lo[1], ub ? hi[2] : lo[2]);
        for (int c = 0; c < 3; ++c) sum[c] += w * p[c];
    }
    for (int c = 0; c < 3; ++c) out[c] = uint8_t(std::min(255.0, std::max(0.0, std::floor(sum[c] + 0.5))));
}

// Empties result before it reads source, so the two must be different handles. A result that is
// still null afterwards is how apply learns of a failure.
void BitmapProcessClut::process(Bitmap& result, const Bitmap& source, const QRect& rect) {
    result.release();
    const BitmapRecord* src = source.record();
    if (!src) return;
    BitmapRecord out{};
    // Transparency is kept: only the colours go through the table.
    const bool alpha = src->pixelType == kPixRgba && src->bytesPerPixel == 4;
    if (bitmapAllocate(&out, alpha ? kPixRgba : kPixRgb, 4, src->width, src->height) != kImageOk) return;
    // Without a table the pixels are copied unchanged, cut to rect unless that is empty. Only this
    // branch uses rect; the recolouring below covers the whole picture.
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
    const int step = src->bytesPerPixel, outStep = alpha ? 4 : 3;
    const int32_t k = std::max(0, std::min(100, intensity));
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* s = bitmapRow(src, y);
        uint8_t* d = bitmapRow(&out, y);
        for (int32_t x = 0; x < src->width; ++x, s += step, d += outStep) {
            uint8_t looked[3];
            lookUp(s, looked);
            // The mix drops the fraction: at 50 percent, a looked-up 200 and an old 101 give 15050
            // / 100 = 150.
            for (int c = 0; c < 3; ++c) d[c] = k == 100 ? looked[c] : uint8_t((k * looked[c] + (100 - k) * s[c]) / 100);
            if (alpha) d[3] = s[3];
        }
    }
    result = Bitmap::adoptRecord(&out);
}

// The table is loaded, measured and converted before the picture is touched, so a table that is
// refused leaves the picture as it was.
ApplyResult ProcessConvertFilm::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                      ApplyContext*) const {
    const QString path = params.value(kFilmSimulationClut).toString();
    BitmapRecord table{};
    const auto refuse = [&](const QString& why) {
        bitmapFree(&table);
        return ApplyResult::failed(why);
    };
    if (path.isEmpty() || loadImageDefault(path, &table, nullptr) != kImageOk)
        return refuse(QStringLiteral("cannot load the look-up image \"%1\": %2").arg(path, pictureLoadProblem(path)));
    // Positions assume 512 columns and rows; a smaller table would be read
    // past its end.
    if (table.width < BitmapProcessClut::kTableSide || table.height < BitmapProcessClut::kTableSide)
        return refuse(QStringLiteral("the look-up image \"%1\" is %2x%3, smaller than 512x512")
                          .arg(path)
                          .arg(table.width)
                          .arg(table.height));
    if (!eightBitRgbFirst(&table) && convertBitmapType(&table, nullptr, kTargetRgb, kDitherNone) != kImageOk)
        return refuse(QStringLiteral("the look-up image \"%1\" has no usable colours").arg(path));
    // The look-up reads red, green and blue from each pixel's first bytes.
    if (!eightBitRgbFirst(image) &&
        convertBitmapType(image, nullptr, image->components == 4 ? kTargetRgba : kTargetRgb, kDitherNone) != kImageOk) {
        // No handle owns the table yet, so it is freed by hand here.
        bitmapFree(&table);
        return false;
    }
    BitmapProcessClut clut;
    clut.intensity = std::max(0, std::min(100, actionTruncToInt(paramDouble(params, kFilmSimulationIntensity))));
    clut.lookupImage = Bitmap::adoptRecord(&table);
    // The search heeds case and covers the whole path, so a folder name with "lookup_" in it
    // selects the tile layout too.
    clut.layout = path.contains(QLatin1String("lookup_")) ? 0 : 1;

    Bitmap source = Bitmap::adoptRecord(image);
    Bitmap result;
    clut.process(result, source, QRect());
    if (result.isNull()) {
        // The source handle took over the caller's buffers. They go back before it is destroyed,
        // or the caller would be left without its picture.
        moveIntoRecord(source, image);
        return false;
    }
    source.release();
    moveIntoRecord(result, image);
    return true;
}

// The records of the catalogue (actionlist.inc).
const ActionCatalogueEntry kFilmSimulationAction = BRIMSEL_ACTION(ProcessConvertFilm, "Film Simulation",
    CategoryStylize, nullptr, kFilmSimulationParams, nullptr);
