/*
 * Measures the average chroma of a picture and, where it strays far enough from neutral, remaps
 * red, green and blue through three separate lookup tables. One pass over the pixels fills the
 * histograms that serve both the decision and the tables. Sources that are not true colour are
 * widened to RGB first, and the result keeps that form even when no cast is found. The result is
 * built in its own record and committed last, after every step that can fail.
 */
#include "lib/ops/whitebalance.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <new>

#include "lib/ops/convert.h"
#include "lib/ops/opcommon.h"
#include "lib/ops/tonetable.h"

namespace {

// Below this sum of mean chroma offsets the image counts as neutral.
constexpr int kCastThreshold = 15;

struct ChannelStats {
    uint32_t channel[3][256];  // red, green, blue
    uint32_t cb[256], cr[256];
};

// Each pixel adds one to all five histograms, so each of them sums to the pixel count.
void measure(const BitmapRecord* bm, ChannelStats* s) {
    std::memset(s, 0, sizeof *s);
    const ChannelOffsets o = channelOffsetsFor(bm->pixelType);
    const int bpp = bm->bytesPerPixel;
    for (int32_t y = 0; y < bm->height; ++y) {
        const uint8_t* p = bitmapRow(bm, y);
        for (int32_t x = 0; x < bm->width; ++x, p += bpp) {
            const int r = p[o.red], g = p[o.green], b = p[o.blue];
            ++s->channel[0][r];
            ++s->channel[1][g];
            ++s->channel[2][b];
            // The weights add up to 65536, so a grey pixel's luma equals its level and both chroma
            // values land in bin 128. Pure blue gives luma 29 and Cb bin 255, still inside a byte.
            const int luma = (19595 * r + 38470 * g + 7471 * b) >> 16;
            // Kept as bytes: the chroma offset by 128.
            ++s->cb[uint8_t(((b - luma) * 36962 >> 16) - 128)];
            ++s->cr[uint8_t(((r - luma) * 46727 >> 16) - 128)];
        }
    }
}

float histogramMean(const uint32_t* h, float inverseCount) {
    uint64_t sum = 0;
    // Summed in 64 bits, since 255 times the pixel count passes 32 bits near 17 million pixels.
    for (int i = 0; i < 256; ++i) sum += uint64_t(i) * h[i];
    return float(sum) * inverseCount;
}

// Stretches the clipped range [low cut, high cut] onto [min, max] widened by
// the contrast margin.
void channelTable(const uint32_t* h, int64_t count, float limit, float contrast, uint8_t* table) {
    int lowest = 0, highest = 255;
    for (int v = 0; v < 256; ++v)
        if (h[v]) {
            lowest = v;
            break;
        }
    for (int v = 255; v >= 0; --v)
        if (h[v]) {
            highest = v;
            break;
        }
    // A cut is the level where the running count from that end reaches this share. With a limit
    // above 1 neither loop gets there, and the cuts stay 0 and 255.
    const float clipCount = float(count) * limit;
    int lowCut = 0, highCut = 255;
    uint64_t run = 0;
    for (int v = lowest; v < 256; ++v) {
        run += h[v];
        if (float(run) >= clipCount) {
            lowCut = v;
            break;
        }
    }
    run = 0;
    for (int v = 255; v >= 0; --v) {
        run += h[v];
        if (float(run) >= clipCount) {
            highCut = v;
            break;
        }
    }
    // Levels 50 to 200 with contrast 0.1 give 7.5, cut to 7, so the output range is 43 to 207. The
    // bound of 512 keeps the conversion to int defined and already exceeds any level.
    const double m = std::trunc(double(float(highest - lowest) * contrast) * 0.5);
    const int margin = int(m < -512 ? -512 : (m > 512 ? 512 : m));
    const int outLow = std::max(0, std::min(255, lowest - margin));
    const int outHigh = std::max(0, std::min(255, highest + margin));
    // Equal cuts would divide by zero below.
    if (lowCut == highCut) {
        std::memset(table, highCut, 256);
        return;
    }
    for (int i = 0; i < 256; ++i) {
        int v;
        // With cuts 60 and 180 and output 43 to 207, level 90 becomes 43 + 30 * 164 / 120 = 84. If
        // a large limit makes the cuts cross, every level takes one of the first two branches.
        if (i < lowCut)
            v = outLow;
        else if (i > highCut)
            v = outHigh;
        else
            v = outLow + (i - lowCut) * (outHigh - outLow) / (highCut - lowCut);
        table[i] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

}  // namespace

ImageResult adjustWhiteBalance(BitmapRecord* src, BitmapRecord* dst, double limit, double contrast) {
    // The tables work in single precision: a value that does not fit one
    // would make the margin of a one-level channel 0 x infinity.
    if (!std::isfinite(float(limit)) || !std::isfinite(float(contrast))) return kImageBadParameter;
    // Deep pixels would lose their low bytes; CMYK has no red, green and blue.
    if (!src->pixels || bitmapIsDeep(src) || src->pixelType == kPixCmyk) return kImageUnsupportedType;
    BitmapRecord widened{};
    const BitmapRecord* in = src;
    if (!(src->pixelType & kPixTrueColor)) {
        const ImageResult r = convertBitmapType(src, &widened, kTargetRgb, kDitherNone);
        if (r != kImageOk) return r;
        in = &widened;
    }
    BitmapRecord out{};
    if (bitmapAllocateLayout(&out, in, in->width, in->height) != kImageOk) {
        bitmapFree(&widened);
        return kImageNoMemory;
    }
    out.colorsUsed = in->colorsUsed;
    // The result is true colour, so no palette index can mark transparency.
    out.transparentIndex = -1;
    bitmapCopyAttributes(&out, in);

    ChannelStats* stats = new (std::nothrow) ChannelStats;
    if (!stats) {
        bitmapFree(&out);
        bitmapFree(&widened);
        return kImageNoMemory;
    }
    measure(in, stats);
    const int64_t count = int64_t(in->width) * in->height;
    const float inverse = 1.0f / float(count);
    const float meanCb = histogramMean(stats->cb, inverse), meanCr = histogramMean(stats->cr, inverse);
    // A wholly grey picture has both means at 128 and scores 2, well under the threshold.
    const int cast = int(std::fabs(meanCb - 127.0f) + std::fabs(meanCr - 127.0f));
    if (cast < kCastThreshold) {
        std::memcpy(out.pixels, in->pixels, size_t(in->bytesPerLine) * size_t(in->height));
    } else {
        uint8_t tables[3][256];
        for (int c = 0; c < 3; ++c) channelTable(stats->channel[c], count, float(limit), float(contrast), tables[c]);
        const ChannelOffsets o = channelOffsetsFor(in->pixelType);
        const int bpp = in->bytesPerPixel;
        opParallelRows<int32_t>(opWorthThreads(in), 0, in->height, [&](int32_t y) {
            const uint8_t* s = bitmapRow(in, y);
            uint8_t* d = bitmapRow(&out, y);
            // Copying the row first keeps bytes outside the three colours, such as alpha. Each row
            // writes only its own output and just reads the tables, so rows may run in any order.
            std::memcpy(d, s, size_t(in->width) * bpp);
            for (int32_t x = 0; x < in->width; ++x, s += bpp, d += bpp) {
                d[o.red] = tables[0][s[o.red]];
                d[o.green] = tables[1][s[o.green]];
                d[o.blue] = tables[2][s[o.blue]];
            }
        });
    }
    delete stats;
    bitmapFree(&widened);
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}
