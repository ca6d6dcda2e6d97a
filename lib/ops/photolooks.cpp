// Looks that turn a photo into an object on a page: the old instant print
// and the photo cut into framed prints scattered over a sheet.
#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/ops/blur.h"
#include "lib/ops/canvas.h"
#include "lib/ops/coloradjust.h"
#include "lib/ops/convert.h"
#include "lib/ops/finishing.h"
#include "lib/ops/looks.h"
#include "lib/ops/noise.h"
#include "lib/ops/opcommon.h"
#include "lib/ops/paste.h"
#include "lib/ops/pixel.h"
#include "lib/ops/shadow.h"
#include "lib/ops/shear.h"

namespace {

const uint8_t kWhite[4] = {255, 255, 255, 255};

// Cuts the nearly square frame (width to height 1 : 1.04, or the reverse
// when that is too high) out of the middle of the picture.
ImageResult cropPrintFrame(BitmapRecord* bm) {
    const int32_t w = bm->width, h = bm->height;
    int32_t fw = w, fh = int32_t(1.04 * w);
    if (fh > h) {
        fh = h;
        fw = int32_t(1.04 * h);
    }
    const ImageRect frame{(w - fw) / 2, (h - fh) / 2, fw, fh};
    return transformCrop(bm, nullptr, &frame);
}

// Pieces with an alpha byte keep their type; others (and CMYK, whose fourth
// byte is ink) are widened to RGBA so the turned corners can be see-through.
bool hasAlphaByte(const BitmapRecord* bm) { return pixelTypeAlphaByte(bm->pixelType) >= 0; }

// Frames one piece, turns it and pastes it onto the sheet near (x, y).
void placePiece(BitmapRecord* piece, BitmapRecord* sheet, int32_t x, int32_t y, int32_t border, int32_t angle) {
    if (!hasAlphaByte(piece) && convertBitmapType(piece, nullptr, kTargetRgba, kDitherNone) != kImageOk) return;
    const uint8_t grey[4] = {128, 128, 128, 255};
    if (transformCanvasResize(piece, nullptr, piece->width + border, piece->height + border, kWhite, 4) != kImageOk)
        return;
    if (transformCanvasResize(piece, nullptr, piece->width + 2, piece->height + 2, grey, 4) != kImageOk) return;
    const uint8_t clearWhite[4] = {255, 255, 255, 0};
    if (transformRotateSmooth(piece, nullptr, angle, clearWhite) != kImageOk) return;
    if (int64_t(x) + piece->width > sheet->width) x = sheet->width - piece->width;
    if (int64_t(y) + piece->height > sheet->height) y = sheet->height - piece->height;
    blendPasteBitmap(piece, nullptr, sheet, x, y, 255, 1);
}

}  // namespace

ImageResult effectOldCamera(BitmapRecord* src, BitmapRecord* dst, double vignettePower, int sepia, int shadow) {
    if (src->pixels && bitmapIsDeep(src)) return kImageUnsupportedType;
    if (!src->pixels || !(src->pixelType & kPixTrueColor)) return kImageBadParameter;
    BitmapRecord work{};
    ImageResult r = adjustColorBalance(src, &work, nullptr, -20, 0, -20);
    if (r != kImageOk) return r;
    r = cropPrintFrame(&work);
    if (r != kImageOk) {
        bitmapFree(&work);
        return r;
    }
    if (sepia) {
        BitmapRecord toned{};
        if (effectSepia(&work, &toned, nullptr, 100) == kImageOk)
            blendPasteBitmap(&toned, nullptr, &work, 0, 0, 120, 0);
        bitmapFree(&toned);
    } else {
        adjustHls(&work, nullptr, nullptr, 0, 0, -20);
    }
    filterGaussian(&work, nullptr, nullptr, 3);
    effectVignette(&work, nullptr, 4 * vignettePower, 1.4, 0, 0, nullptr);
    const int32_t w = work.width, h = work.height;
    transformCanvasResize(&work, nullptr, w + w * 10 / 100, h + h * 10 / 100, kWhite, 4);
    const int32_t bottom = 3 * (h * 10 / 100);
    r = transformCanvasResize(&work, nullptr, work.width, work.height + bottom, kWhite, 1);
    if (r == kImageOk && shadow) {
        BitmapRecord dropped{};
        r = effectDrops(&work, &dropped, nullptr, 4, 2, 0);
        bitmapFree(&work);
        work = dropped;
    }
    if (r != kImageOk) {
        bitmapFree(&work);
        return r;
    }
    opCommitRebuilt(src, dst, &work);
    return kImageOk;
}

ImageResult effectPhotoSpread(BitmapRecord* src, BitmapRecord* dst, int32_t pieces, int32_t maxAngle) {
    return effectPhotoSpreadSeeded(src, dst, pieces, maxAngle, clockSeed());
}

ImageResult effectPhotoSpreadSeeded(BitmapRecord* src, BitmapRecord* dst, int32_t pieces, int32_t maxAngle,
                                    uint32_t seed) {
    if (!src->pixels) return kImageBadParameter;
    if (bitmapIsDeep(src)) return kImageUnsupportedType;
    const int32_t a = maxAngle <= 0 ? 1 : (maxAngle > 45 ? 45 : maxAngle);
    const int32_t w = src->width, h = src->height;
    // Pieces are at least one pixel, and their number is bounded.
    const int32_t n = std::min({pieces, kPhotoSpreadMaxPieces, w, h});

    BitmapRecord sheet;
    const uint16_t sheetType = hasAlphaByte(src) ? src->pixelType : uint16_t(kPixRgb);
    if (bitmapAllocate(&sheet, sheetType, src->rowAlignment, w, h) != kImageOk) return kImageNoMemory;
    const uint8_t clearWhite[4] = {255, 255, 255, 0};
    bitmapFillColor(&sheet, clearWhite);
    if (sheetType == src->pixelType) {
        sheet.colorsUsed = src->colorsUsed;
        sheet.transparentIndex = src->transparentIndex;
    }
    bitmapCopyAttributes(&sheet, src);

    const int32_t border = std::max(2, w / 50);
    NoiseRandom rng{seed};
    const int32_t cells = n > 0 ? n * n : 0;
    std::vector<uint8_t> used(size_t(cells), 0);
    for (int32_t visit = 0; visit < cells; ++visit) {
        int32_t g = rng.next() % cells;
        while (used[size_t(g)]) g = (g + 1) % cells;
        used[size_t(g)] = 1;
        const int32_t row = g / n, col = g % n;
        const int32_t x = int32_t(int64_t(col) * w / n), y = int32_t(int64_t(row) * h / n);
        const ImageRect cell{x, y, w / n, h / n};
        BitmapRecord piece{};
        if (transformCrop(src, &piece, &cell) != kImageOk) continue;
        const int32_t angle = rng.next() % a - a / 2;
        placePiece(&piece, &sheet, x, y, border, angle);
        bitmapFree(&piece);
    }
    opCommitRebuilt(src, dst, &sheet);
    return kImageOk;
}
