#include "lib/ops/deskew.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/ops/opcommon.h"
#include "lib/ops/pixel.h"
#include "lib/ops/pixel_reader.h"
#include "lib/ops/shear.h"
#include "lib/ops/transform.h"

namespace {

int32_t groupPower(int32_t width) {
    const int32_t groups = int32_t((int64_t(width) + 7) / 8);
    int32_t c = 1;
    while (c < groups) c *= 2;
    return c;
}

// Dark flags of one stored row, one byte a pixel.
void darkRow(const BitmapRecord* bm, const PixelReader& pr, int32_t y, double threshold, uint8_t* dark) {
    const uint8_t* row = bitmapRow(bm, y);
    if (bitmapIsDeep(bm)) {
        // High bytes of the first three samples (little-endian 16-bit).
        const int bpp = bitmapPixelBytes(bm);
        for (int32_t x = 0; x < bm->width; ++x) {
            const uint8_t* p = row + int64_t(x) * bpp;
            dark[x] = bpp < 6 ? p[1] < threshold : (p[1] < threshold || p[3] < threshold || p[5] < threshold);
        }
        return;
    }
    for (int32_t x = 0; x < bm->width; ++x) {
        int r, g, b;
        pixelReaderRgb(pr, row, x, &r, &g, &b);
        dark[x] = r < threshold || g < threshold || b < threshold;
    }
}

// Bit counts of the 8-pixel groups of every row into matrix column y; group k
// goes to matrix row k, or n - 1 - k when mirrored.
void fillCounts(const BitmapRecord* bm, double threshold, bool mirrored, int32_t C, uint16_t* m) {
    const int32_t H = bm->height, n = int32_t((int64_t(bm->width) + 7) / 8);
    PixelReader pr;
    pixelReaderInit(&pr, bm, false);
    std::memset(m, 0, size_t(C) * size_t(H) * 2);
    opParallelRows<int32_t>(opWorthThreads(bm), 0, H, [&](int32_t y) {
        std::vector<uint8_t> dark(size_t(n) * 8, 0);
        darkRow(bm, pr, y, threshold, dark.data());
        for (int32_t k = 0; k < n; ++k) {
            int count = 0;
            for (int b = 0; b < 8; ++b) count += dark[size_t(k) * 8 + b];
            m[size_t(mirrored ? n - 1 - k : k) * H + y] = uint16_t(count);
        }
    });
}

// Fast line-sum transform; returns the buffer that holds the last stage.
uint16_t* lineSums(uint16_t* in, uint16_t* out, int32_t C, int32_t H) {
    for (int32_t w = 1; w < C; w *= 2) {
        const int32_t blocks = C / (2 * w);
        opParallelRows<int32_t>(int64_t(C) * H >= 65536, 0, blocks * w, [&](int32_t task) {
            const int32_t e = (task / w) * 2 * w, i = task % w;
            const uint16_t* a = in + size_t(e + i) * H;
            const uint16_t* b = in + size_t(e + w + i) * H;
            uint16_t* o0 = out + size_t(e + 2 * i) * H;
            uint16_t* o1 = out + size_t(e + 2 * i + 1) * H;
            for (int32_t j = 0; j < H; ++j) {
                o0[j] = uint16_t(a[j] + (j + i < H ? b[j + i] : 0));
                o1[j] = uint16_t(a[j] + (int64_t(j) + i + 1 < H ? b[j + i + 1] : 0));
            }
        });
        std::swap(in, out);
    }
    return in;
}

uint32_t lineScore(const uint16_t* sums, int32_t H) {
    uint32_t score = 0;
    for (int32_t j = 0; j + 1 < H; ++j) {
        const int32_t d = int32_t(sums[j]) - int32_t(sums[j + 1]);
        score += uint32_t(d * d);
    }
    return score;
}

}  // namespace

int32_t skewDirectionCount(int32_t width) { return 2 * groupPower(width) - 1; }

ImageResult skewEstimate(const BitmapRecord* bm, double threshold, uint32_t* scores) {
    if (!bm || !bm->pixels || !scores || bm->width < 1 || bm->height < 1) return kImageBadParameter;
    const int32_t C = groupPower(bm->width), H = bm->height;
    const size_t cells = size_t(C) * size_t(H);
    uint16_t* a = static_cast<uint16_t*>(std::malloc(cells * 2));
    uint16_t* b = static_cast<uint16_t*>(std::malloc(cells * 2));
    if (!a || !b) {
        std::free(a);
        std::free(b);
        return kImageNoMemory;
    }
    for (int pass = 0; pass < 2; ++pass) {
        const bool rising = pass == 0;
        fillCounts(bm, threshold, rising, C, a);
        const uint16_t* sums = lineSums(a, b, C, H);
        for (int32_t s = 0; s < C; ++s) scores[rising ? C - 1 - s : C - 1 + s] = lineScore(sums + size_t(s) * H, H);
    }
    std::free(a);
    std::free(b);
    return kImageOk;
}

ImageResult transformAutoDeskew(BitmapRecord* src, BitmapRecord* dst, double threshold, int smooth,
                                const uint8_t* colour) {
    if (!src || !src->pixels || src->width < 1 || src->height < 1) return kImageBadParameter;
    if (!(threshold >= 0 && threshold <= 1)) return kImageBadParameter;
    if (src->pixelType == kPixCmyk) return kImageUnsupportedType;
    const int32_t b = groupPower(src->width);
    std::vector<uint32_t> bins(size_t(2 * b - 1), 0);
    const ImageResult est = skewEstimate(src, threshold * 255, bins.data());
    if (est != kImageOk) return est;
    // Rows of equal dark counts (a page of one colour, or nothing but
    // upright strokes) give no lines to straighten: the picture stays as it
    // is, not turned by the score the page's edges alone make.
    const size_t level = size_t(b - 1);
    size_t best = level;
    if (bins[level] != 0)
        for (size_t k = 0; k < bins.size(); ++k)
            if (bins[k] > bins[best]) best = k;
    const int32_t d = int32_t(best) - (b - 1);
    if (d == 0) return dst ? bitmapDuplicate(src, dst) : ImageResult(kImageOk);
    const double angle = radiansToDegrees(-std::atan(double(d) / b * 0.125));
    // Every kind turns as its RGB copy does, by the same whole degrees; the
    // fill is the level, entry or bit nearest the colour (16-bit samples
    // take the colour itself).
    if (!smooth) {
        uint8_t bg[4] = {0, 0, 0, 0};
        if (colour && bitmapIsDeep(src))
            std::memcpy(bg, colour, 4);
        else if (colour)
            colourToPixel(src, colour, bg);
        // The nearest whole degree: a skew of 1.9 degrees turns by 2, not 1.
        return transformRotate(src, dst, int32_t(std::lround(angle)), colour ? bg : nullptr, nullptr, nullptr);
    }
    return transformRotateSmooth(src, dst, angle, colour);
}
