#pragma once
// Reads any 8-bit pixel as red, green, blue or luminance without a branch
// on the type per call site: indexed values go through one 256-entry table.
#include <cstdint>

#include "lib/ops/opcommon.h"

struct PixelReader {
    enum Kind { kBits, kIndexed, kTrue } kind;
    int bpp;
    ChannelOffsets offsets;
    uint8_t red[256], green[256], blue[256], lum[256];  // indexed values
};

// Grey values are ramped from their levels, palette values looked up;
// true-colour types outside the channel table read as BGR when bgrFallback
// is set (else at the table's offsets).
inline void pixelReaderInit(PixelReader* pr, const BitmapRecord* bm, bool bgrFallback) {
    pr->bpp = bm->bytesPerPixel ? bm->bytesPerPixel : 1;
    pr->offsets = channelOffsetsFor(bm->pixelType);
    if (bm->pixelType == kPixBilevel) {
        pr->kind = PixelReader::kBits;
        return;
    }
    if (bm->pixelType & kPixTrueColor) {
        pr->kind = PixelReader::kTrue;
        if (bgrFallback && pr->offsets.red == pr->offsets.blue) pr->offsets = channelOffsetsFor(kPixBgr);
        return;
    }
    pr->kind = PixelReader::kIndexed;
    const bool palette = bm->pixelType == kPixPalette && bm->palette;
    for (int v = 0; v < 256; ++v) {
        if (palette) {
            pr->red[v] = bm->palette[kPalRed + v];
            pr->green[v] = bm->palette[kPalGreen + v];
            pr->blue[v] = bm->palette[kPalBlue + v];
        } else {
            const int g = greyLevelValue(v, bm->colorsUsed);
            pr->red[v] = pr->green[v] = pr->blue[v] = uint8_t(g > 255 ? 255 : g);
        }
        pr->lum[v] = uint8_t(luminance(pr->red[v], pr->green[v], pr->blue[v]));
    }
}

inline void pixelReaderRgb(const PixelReader& pr, const uint8_t* row, int32_t x, int* r, int* g, int* b) {
    if (pr.kind == PixelReader::kTrue) {
        const uint8_t* p = row + int64_t(x) * pr.bpp;
        *r = p[pr.offsets.red];
        *g = p[pr.offsets.green];
        *b = p[pr.offsets.blue];
    } else if (pr.kind == PixelReader::kIndexed) {
        const uint8_t v = row[x];
        *r = pr.red[v];
        *g = pr.green[v];
        *b = pr.blue[v];
    } else {
        *r = *g = *b = bitRowGet(row, x) ? 255 : 0;
    }
}

inline int pixelReaderLum(const PixelReader& pr, const uint8_t* row, int32_t x) {
    if (pr.kind == PixelReader::kIndexed) return pr.lum[row[x]];
    int r, g, b;
    pixelReaderRgb(pr, row, x, &r, &g, &b);
    return luminance(r, g, b);
}
