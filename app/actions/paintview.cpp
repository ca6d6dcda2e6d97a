/*
 * Places marks on a picture, expands template text for it, and makes bitmaps ready to be painted
 * on or to take a given colour. Placement turns an anchor code into a 3 x 3 cell and then into one
 * offset per axis. The two prepare functions work on the caller's bitmap in place and convert only
 * when its present pixel format will not do, so a caller has to check their result before drawing.
 */
#include "app/actions/paintview.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/actions/actionparams.h"
#include "app/core/files/templatedata.h"
#include "app/metadata/descriptionfile.h"
#include "app/metadata/templateexpand.h"
#include "lib/core/metadata.h"
#include "lib/ops/convert.h"

bool anchorCell(int64_t code, int* column, int* row) {
    // Both outputs stay unwritten on false. Code 5 gives column 2, row 1.
    if (code < 0 || code > 8) return false;
    *column = int(code % 3);
    *row = int(code / 3);
    return true;
}

namespace {
// Works the same for both axes. With side 100, length 20 and margin 5, the cells 0, 1 and 2 give
// 5, 45 and 75.
int64_t placeOnAxis(int cell, int64_t side, int64_t length, int64_t margin) {
    const int64_t v = cell == 0 ? margin : cell == 1 ? side / 2 - length / 2 + margin : side - length - margin;
    // The limit of 0 is applied last: a mark of 120 on a side of 100 has the upper limit -20 and
    // must still start at 0.
    return std::max<int64_t>(0, std::min(v, side - length));
}
}  // namespace

void anchoredMarkPosition(int64_t code, int64_t W, int64_t H, int64_t w, int64_t h, int64_t marginX,
                          int64_t marginY, int64_t* x, int64_t* y) {
    int column = 0, row = 0;
    if (!anchorCell(code, &column, &row)) column = row = 0;
    *x = placeOnAxis(column, W, w, marginX);
    *y = placeOnAxis(row, H, h, marginY);
}

QString expandActionText(const QString& text, const QString& sourcePath, BitmapRecord* image,
                         const ApplyContext* context) {
    TemplateData data(sourcePath, image);
    // Without a context the counter and output name keep the defaults of TemplateData.
    if (context) {
        data.counter = context->counter;
        data.outputName = context->outputName;
    }
    DescriptIonFile comments;
    data.annotation = comments.comment(sourcePath);
    data.flags |= TemplateAnnotationValid;
    QString out;
    expandTemplate(text, &out, QString(), sourcePath, data);
    return out;
}

void bitmapMakeTopDown(BitmapRecord* bm) {
    if (!(bm->flags & kBitmapBottomUp)) return;
    if (bm->pixels && bm->height > 1) {
        const size_t n = size_t(bm->bytesPerLine);
        std::vector<uint8_t> tmp(n);
        // Swaps rows from both ends through a one-row buffer; with five rows, 0 and 4 then 1 and 3
        // change places and row 2 stays.
        for (int32_t a = 0, b = bm->height - 1; a < b; ++a, --b) {
            std::memcpy(tmp.data(), bitmapRow(bm, a), n);
            std::memcpy(bitmapRow(bm, a), bitmapRow(bm, b), n);
            std::memcpy(bitmapRow(bm, b), tmp.data(), n);
        }
    }
    bm->flags = int16_t(bm->flags & ~kBitmapBottomUp);
}

bool prepareForPainting(BitmapRecord* bm) {
    const bool four = (bm->pixelType & kPixAny4) != 0;
    const uint16_t want = four ? kPixRgba : kPixRgb;
    if (bm->pixelType != want || bitmapIsDeep(bm)) {
        const uint16_t target = four ? kTargetRgba : kTargetRgb;
        if (convertBitmapType(bm, nullptr, target, kDitherNone) != kImageOk) return false;
    }
    // Checked again after the conversion, and it also refuses a bitmap of the right type that has
    // no pixels.
    if (bm->pixelType != want || bitmapIsDeep(bm) || !bm->pixels) return false;
    bitmapMakeTopDown(bm);
    return true;
}

namespace {
// A 16-bit grey picture as 16-bit RGB, its samples kept; its grey profile
// goes, as in every grey-to-colour conversion.
bool widenDeepGrey(BitmapRecord* bm) {
    BitmapRecord rgb{};
    // Built in a separate record, so bm is unchanged when the allocation fails.
    if (bitmapAllocateDeep(&rgb, kPixRgb, bm->rowAlignment, bm->width, bm->height, bm->bitsPerComponent) != kImageOk)
        return false;
    bitmapCopyAttributes(&rgb, bm);
    for (int32_t y = 0; y < bm->height; ++y) {
        const uint8_t* s = bitmapRow(bm, y);
        uint8_t* d = bitmapRow(&rgb, y);
        for (int32_t x = 0; x < bm->width; ++x, s += 2)
            for (int c = 0; c < 3; ++c, d += 2) std::memcpy(d, s, 2);
    }
    metadataRemove(&rgb.metadata, kMetaIcc);
    // The old buffers are freed before the record is overwritten; bm then owns those of rgb, which
    // is why rgb is not freed here.
    bitmapFree(bm);
    *bm = rgb;
    return true;
}
}  // namespace

bool prepareForColour(BitmapRecord* bm, const uint8_t rgb[3]) {
    const bool grey = rgb[0] == rgb[1] && rgb[1] == rgb[2];
    // 16 bits stay where the action takes them (see ActionKeeps).
    if (bm->pixelType == kPixGrey && bitmapIsDeep(bm) && bm->bytesPerPixel == 2 && !grey) return widenDeepGrey(bm);
    // Types without a branch below, such as RGB, take any colour and stay as they are.
    bool holds = true;
    if (bm->pixelType == kPixGrey) {
        holds = grey;
    } else if (bm->pixelType == kPixBilevel) {
        holds = grey && (rgb[0] == 0 || rgb[0] == 255);
    } else if (bm->pixelType == kPixPalette && bm->palette) {
        holds = false;
        // A count outside 1..256 means that all 256 entries are searched.
        const int n = bm->colorsUsed > 0 && bm->colorsUsed <= 256 ? bm->colorsUsed : 256;
        for (int i = 0; i < n && !holds; ++i)
            holds = bm->palette[kPalRed + i] == rgb[0] && bm->palette[kPalGreen + i] == rgb[1] &&
                    bm->palette[kPalBlue + i] == rgb[2];
    }
    if (holds) return true;
    const bool alpha = bm->transparentIndex >= 0 || (bm->palette && bm->palette[kPalAlphaValid] != 0);
    return convertBitmapType(bm, nullptr, alpha ? kTargetRgba : kTargetRgb, kDitherNone) == kImageOk;
}
