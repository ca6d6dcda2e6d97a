#include "lib/ops/histalign.h"

#include <cmath>
#include <cstring>

#include "lib/core/messages.h"
#include "lib/ops/opcommon.h"
#include "lib/ops/tonetable.h"
#include "lib/ops/tones.h"

namespace {

// Grey, palette and the six 8-bit RGB orders. CMYK's bytes are inks, so a
// brightness cannot be read from them; bilevel has no range to move.
bool measurable(const BitmapRecord* bm) {
    return lutEngineAccepts(bm) && bm->pixelType != kPixCmyk;
}

bool isFewLevelGrey(const BitmapRecord* bm) {
    return bm->pixelType == kPixGrey && bm->colorsUsed >= 2 && bm->colorsUsed < 256;
}

// Brightness histogram of every pixel. Grey images of fewer levels count the
// grey their index stands for, so the range is on the same scale as others.
void brightnessHistogram(const BitmapRecord* bm, uint32_t* hist) {
    std::memset(hist, 0, 256 * sizeof(uint32_t));
    uint8_t byIndex[256];
    const bool indexed = bm->bytesPerPixel == 1;
    if (bm->pixelType == kPixPalette) {
        const uint8_t* pal = bm->palette;
        for (int i = 0; i < 256; ++i)
            byIndex[i] = pal ? uint8_t(luminance(pal[kPalRed + i], pal[kPalGreen + i], pal[kPalBlue + i])) : 0;
    } else if (indexed) {
        for (int i = 0; i < 256; ++i)
            byIndex[i] = uint8_t(isFewLevelGrey(bm) ? (i < bm->colorsUsed ? greyLevelValue(i, bm->colorsUsed) : 255) : i);
    }
    const int bpp = bm->bytesPerPixel;
    const ChannelOffsets o = channelOffsetsFor(bm->pixelType);
    for (int32_t y = 0; y < bm->height; ++y) {
        const uint8_t* p = bitmapRow(bm, y);
        if (indexed) {
            for (int32_t x = 0; x < bm->width; ++x) ++hist[byIndex[p[x]]];
        } else {
            for (int32_t x = 0; x < bm->width; ++x, p += bpp) ++hist[luminance(p[o.red], p[o.green], p[o.blue])];
        }
    }
}

bool fractionValid(double f) { return f >= 0 && f <= 100; }  // NaN fails too

// Black point lo and white point hi, each ignoring its fraction of pixels.
void measureRange(const BitmapRecord* bm, double blackPercent, double whitePercent, int* lo, int* hi) {
    uint32_t hist[256];
    brightnessHistogram(bm, hist);
    const double n = double(float(int64_t(bm->width) * bm->height));
    const int64_t blackCount = int64_t(std::trunc(n * blackPercent / 100.0));
    const int64_t whiteCount = int64_t(std::trunc(n * whitePercent / 100.0));
    // Each point is the first level past its fraction of pixels, so with a
    // fraction of 0 the range is the levels that occur.
    int l = 0;
    int64_t sum = hist[0];
    while (sum <= blackCount && l < 255) sum += hist[++l];
    int h = 255;
    sum = hist[255];
    while (sum <= whiteCount && h > 0) sum += hist[--h];
    *lo = l;
    *hi = h;
}

// The same table on red, green and blue (grey and palette use the first).
// Grey of fewer levels is spread to 256 levels by the full-range road; a
// palette keeps its colour count.
ImageResult applyTable(BitmapRecord* src, BitmapRecord* dst, const uint8_t* table) {
    uint8_t tables[768];
    for (int c = 0; c < 3; ++c) std::memcpy(tables + c * 256, table, 256);
    if (isFewLevelGrey(src)) return adjustApplyRgbLutsFullRange(src, dst, nullptr, tables);
    return adjustApplyRgbLuts(src, dst, nullptr, tables);
}

// A range of one level (a blank page, or limits that leave nothing between
// them) has no spread to stretch or middle to move: the picture stays.
ImageResult keepPicture(const BitmapRecord* src, BitmapRecord* dst) {
    return dst ? bitmapCopy(src, dst) : ImageResult(kImageOk);
}

}  // namespace

ImageResult adjustNormalizeEx(BitmapRecord* src, BitmapRecord* dst, double blackPercent, double whitePercent,
                              double expansion) {
    if (!fractionValid(blackPercent) || !fractionValid(whitePercent)) return kImageBadParameter;
    if (!measurable(src)) return kImageUnsupportedType;
    const float limit = float(expansion) > 0.0001f ? float(expansion / 100.0 + 1.0) : 1000000.0f;
    int lo, hi;
    measureRange(src, blackPercent, whitePercent, &lo, &hi);
    if (hi <= lo) return keepPicture(src, dst);
    const float full = 255.0f / float(hi - lo);
    if (limit < full) {
        const double extra = std::trunc(255.0f / limit - float(hi - lo));
        const int room = 255 - hi + lo;
        if (room > 0) {
            lo -= int(std::trunc(double(lo) / room * extra + 0.5));
            hi += int(std::trunc(double(255 - hi) / room * extra + 0.5));
        }
    }
    libraryMessage("limiting expansion of %.1f%% to %.1f%%", double(full - 1.0f) * 100.0, double(limit - 1.0f) * 100.0);
    libraryMessage("remapping %d..%d to %d..%d", lo, hi, 0, 255);
    uint8_t table[256];
    const unsigned width = unsigned(hi - lo);
    for (int v = 0; v < 256; ++v) {
        if (v < lo)
            table[v] = 0;
        else if (v > hi)
            table[v] = 255;
        else {
            const unsigned k = unsigned(v - lo), t = (k * 255u + width / 2) / width;
            table[v] = uint8_t(t > 255 ? 255 : t);
        }
    }
    return applyTable(src, dst, table);
}

ImageResult adjustAlignHistogram(BitmapRecord* src, BitmapRecord* dst, double blackPercent, double whitePercent,
                                 double targetMiddle) {
    if (!fractionValid(blackPercent) || !fractionValid(whitePercent) || !std::isfinite(targetMiddle))
        return kImageBadParameter;
    if (!measurable(src)) return kImageUnsupportedType;
    int lo, hi;
    measureRange(src, blackPercent, whitePercent, &lo, &hi);
    if (hi <= lo) return keepPicture(src, dst);
    const int middle = (lo + hi) / 2;
    // Targets far outside 0..1 end at the same clamped shift; keep the cast defined.
    const float scaled = float(targetMiddle * 255.0);
    const int target = int(std::trunc(scaled < -1000.0f ? -1000.0f : (scaled > 1000.0f ? 1000.0f : scaled)));
    int shift;
    if (target > middle)
        shift = target - middle < 255 - hi ? target - middle : 255 - hi;
    else
        shift = middle - target > lo ? -lo : target - middle;
    libraryMessage("remapping %d..%d to %d..%d", lo, hi, lo + shift, hi + shift);
    uint8_t table[256];
    for (int v = 0; v < 256; ++v) {
        const int t = v + shift;
        table[v] = uint8_t(t < 0 ? 0 : (t > 255 ? 255 : t));
    }
    return applyTable(src, dst, table);
}
