/*
 * Four effects that build each output pixel from other places in the source picture. Each one
 * checks the pixel type and its parameters, has opBeginRebuilt set up a second bitmap, fills that
 * through opParallelRows and passes it to opFinishRebuilt. During the loops the source is only
 * read and a task writes rows no other task writes, so neighbours can be sampled without meeting
 * pixels already changed. The lens and the mosaic mix sample values, so a picture with a colour
 * target goes through runOnColours first, which runs the same effect again with no separate
 * destination.
 */
#include "lib/ops/lens.h"
#include "lib/core/messages.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib/ops/opcommon.h"
#include "lib/ops/tonetable.h"
#include "lib/ops/convert.h"

namespace {

// The lens and the mosaic treat each byte as one whole sample; bits packed in a byte or samples
// split over two bytes would give nonsense when averaged.
bool byteSamples(const BitmapRecord* bm) { return bm->pixelType != kPixBilevel && bm->bitsPerComponent <= 8 && bm->bytesPerPixel >= 1; }

}  // namespace

// Treats the ellipse inside the rectangle as the front of a sphere and uses the two angles of each
// point as source coordinates. With strength 100 on a picture 200 wide, column 150 of the middle
// row has u = 0.5 and theta = 1/3, so it shows column 133.3: the centre is magnified and the rim
// squeezed.
ImageResult effectLens(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t strength) {
    if (!byteSamples(src)) return kImageUnsupportedType;
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return effectLens(c, nullptr, rect, strength); });
    ImageRect r;
    BitmapRecord out;
    const ImageResult begun = opBeginRebuilt(src, rect, &r, &out);
    if (begun != kImageOk) return begun;

    const int bpp = src->bytesPerPixel;
    // A smaller strength gives a larger k and so a smaller ellipse: 50 gives k = 2, half the
    // radius.
    const double s = strength, k = 100.0 / s;
    const double halfW = r.width * 0.5, halfH = r.height * 0.5;
    const double offsetX = src->width * (100 - s) / 100 * 0.5, offsetY = src->height * (100 - s) / 100 * 0.5;
    const BitmapRecord* in = src;
    opParallelRows<int32_t>(opWorthThreads(src), 0, r.height, [&](int32_t i) {
        for (int32_t j = 0; j < r.width; ++j) {
            const uint8_t* own = bitmapRow(in, r.y + i) + int64_t(r.x + j) * bpp;
            uint8_t* o = bitmapRow(&out, r.y + i) + int64_t(r.x + j) * bpp;
            std::memcpy(o, own, size_t(bpp));
            // Strength 0 makes k infinite, so the plain copy made above is the result and the
            // mapping is left out.
            if (strength == 0) continue;
            const double u = (j - halfW) * k / halfW, v = (i - halfH) * k / halfH;
            // Outside the ellipse the copy stays. Inside it v lies strictly between -1 and 1, so w
            // is above 0 and the division below is defined.
            if (!(u * u + v * v < 1)) continue;
            const double phi = std::acos(v), w = std::sin(phi), theta = std::acos(u / w) / M_PI;
            const double x = (1 - theta) * s / 100 * r.width + offsetX;
            const double y = (1 - phi / M_PI) * s / 100 * r.height + offsetY;
            // Floor equals truncation for every sample a strength of 0..100
            // gives; beyond that it keeps negative fractions out of the mix.
            const double X = std::floor(x), Y = std::floor(y);
            // The mix also reads column X + 1 and row Y + 1, so X and Y must stop one short of the
            // last. Pixels that fail this keep their copy.
            if (!(X >= 0 && X < r.width - 1 && Y >= 0 && Y < r.height - 1)) continue;
            const double fx = x - X, fy = y - Y;
            const uint8_t* tl = bitmapRow(in, r.y + int32_t(Y)) + (int64_t(r.x) + int64_t(X)) * bpp;
            const uint8_t* bl = bitmapRow(in, r.y + int32_t(Y) + 1) + (int64_t(r.x) + int64_t(X)) * bpp;
            for (int c = 0; c < bpp; ++c)
                o[c] = uint8_t(int((tl[c] * (1 - fx) + tl[c + bpp] * fx) * (1 - fy) + (bl[c] * (1 - fx) + bl[c + bpp] * fx) * fy));
        }
    });
    opFinishRebuilt(src, dst, &out);
    return kImageOk;
}

// For each output pixel the direction from the centre is folded by triangleWave while the distance
// is kept, and the pixel found there is copied. Whole pixels are copied, never mixed, so palette
// indexes and deep samples need no conversion.
ImageResult effectKaleidoscope(BitmapRecord* src, BitmapRecord* dst, int32_t sides, double angle) {
    if (src->pixelType == kPixBilevel || src->bytesPerPixel < 1) return kImageBadParameter;
    if (!std::isfinite(angle)) return kImageBadParameter;
    ImageRect whole;
    BitmapRecord out;
    const ImageResult begun = opBeginRebuilt(src, nullptr, &whole, &out);
    if (begun != kImageOk) return begun;

    const int bpp = bitmapPixelBytes(src);
    const int32_t W = src->width, H = src->height, cx = W / 2, cy = H / 2;
    const BitmapRecord* in = src;
    opParallelRows<int32_t>(opWorthThreads(src), 0, H, [&](int32_t i) {
        for (int32_t j = 0; j < W; ++j) {
            const double dx = j - cx, dy = i - cy, radius = std::sqrt(dx * dx + dy * dy);
            // A full turn changes t by sides: with 6 sides and angle 0, the direction straight
            // down (a quarter turn) gives t = 1.5. The angle is taken off before the fold and
            // added back after it, which turns the wedges with it.
            const float t = float((std::atan2(dy, dx) - angle) / M_PI * sides * 0.5);
            const double phi = triangleWave(t) + angle;
            double sx = std::trunc(cx + radius * std::cos(phi)), sy = std::trunc(cy + radius * std::sin(phi));
            // Points beyond the border take the nearest edge pixel. The clamp must come before the
            // casts to integer, which are undefined for values out of range.
            sx = sx >= 0 ? (sx > W - 1 ? W - 1 : sx) : 0;  // NaN from a huge fold goes to 0 too
            sy = sy >= 0 ? (sy > H - 1 ? H - 1 : sy) : 0;
            std::memcpy(bitmapRow(&out, i) + int64_t(j) * bpp, bitmapRow(in, int32_t(sy)) + int64_t(sx) * bpp, size_t(bpp));
        }
    });
    opFinishRebuilt(src, dst, &out);
    return kImageOk;
}

ImageResult effectBand(BitmapRecord* src, BitmapRecord* dst, int32_t value) {
    if (!(src->pixelType & kPixTrueColor) || src->bitsPerComponent > 8) return kImageBadParameter;
    ImageRect whole;
    BitmapRecord out;
    const ImageResult begun = opBeginRebuilt(src, nullptr, &whole, &out);
    if (begun != kImageOk) return begun;

    const int bpp = src->bytesPerPixel;
    const int64_t W = src->width, H = src->height;
    // Integer steps, left to right: a width of 1000 gives 31, and value 50 then gives 15. A side
    // under 32 pixels gives no shift.
    const int64_t dx = W * 32 / 1024 * value / 100, dy = H * 32 / 1024 * value / 100;
    // Alpha-first types keep byte 0 in place; the others their fourth byte.
    const int first = (src->pixelType == kPixAbgr || src->pixelType == kPixArgb) ? 1 : 0;
    // These offsets say where a byte is read, so a positive x offset moves that colour to the left
    // in the result.
    int64_t offX[4] = {0, 0, 0, 0}, offY[4] = {0, 0, 0, 0};
    offX[first] = dx, offY[first] = -dy;
    offX[first + 1] = -dx, offY[first + 1] = dy;
    offX[first + 2] = dx, offY[first + 2] = dy;
    // The offsets go to the debug output: -cli keeps standard output for its report.
    libraryMessage(" %d %d %d ", int(offX[0]), int(offX[1]), int(offX[2]));
    libraryMessage(" %d %d %d ", int(offY[0]), int(offY[1]), int(offY[2]));

    const BitmapRecord* in = src;
    opParallelRows<int64_t>(opWorthThreads(src), 0, H, [&](int64_t y) {
        uint8_t* o = bitmapRow(&out, int32_t(y));
        for (int64_t x = 0; x < W; ++x) {
            for (int c = 0; c < bpp; ++c) {
                const int64_t sx = x + offX[c], sy = y + offY[c];
                // A colour whose source place lies outside the picture becomes 0, which leaves
                // tinted strips along the borders.
                o[x * bpp + c] = sx >= 0 && sx < W && sy >= 0 && sy < H ? bitmapRow(in, int32_t(sy))[sx * bpp + c] : 0;
            }
        }
    });
    opFinishRebuilt(src, dst, &out);
    return kImageOk;
}

ImageResult effectMosaic(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t cellSize) {
    if (!byteSamples(src)) return kImageUnsupportedType;
    if (cellSize < 1) return kImageBadParameter;
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return effectMosaic(c, nullptr, rect, cellSize); });
    ImageRect r;
    BitmapRecord out;
    const ImageResult begun = opBeginRebuilt(src, rect, &r, &out);
    if (begun != kImageOk) return begun;

    const int bpp = src->bytesPerPixel;
    // 64-bit values keep y + d and x + d from overflowing when cellSize is near the 32-bit limit;
    // such a cell simply covers the whole rectangle.
    const int64_t d = cellSize, right = int64_t(r.x) + r.width, bottom = int64_t(r.y) + r.height;
    // Rounded up so that a partial last band is drawn: 100 rows in cells of 8 make 13 bands, the
    // last of 4 rows.
    const int64_t cellRows = (int64_t(r.height) + d - 1) / d;
    const BitmapRecord* in = src;
    // A cell averages d + 1 rows and columns but shows d of them: the next
    // cell to the right and below paints over the shared ones, so each band
    // of cells writes only its own rows and the split over threads does not
    // matter.
    opParallelRows<int64_t>(opWorthThreads(src), 0, cellRows, [&](int64_t cr) {
        const int64_t y = r.y + cr * d;
        // yLast is included in the average, yShown is one past the rows painted. With d = 8 the
        // cell at row 0 averages rows 0 to 8 and paints 0 to 7; both limits stop at the
        // rectangle's end.
        const int64_t yLast = y + d < bottom - 1 ? y + d : bottom - 1;
        const int64_t yShown = y + d < bottom ? y + d : bottom;
        for (int64_t x = r.x; x < right; x += d) {
            const int64_t xLast = x + d < right - 1 ? x + d : right - 1;
            const int64_t xShown = x + d < right ? x + d : right;
            uint64_t sum[4] = {0, 0, 0, 0};
            for (int64_t yy = y; yy <= yLast; ++yy) {
                const uint8_t* row = bitmapRow(in, int32_t(yy));
                for (int64_t xx = x; xx <= xLast; ++xx)
                    for (int c = 0; c < bpp && c < 4; ++c) sum[c] += row[xx * bpp + c];
            }
            // At least 1, because both ranges include their first pixel.
            const uint64_t count = uint64_t(yLast - y + 1) * uint64_t(xLast - x + 1);
            uint8_t mean[4];
            for (int c = 0; c < 4; ++c) mean[c] = uint8_t(sum[c] / count);
            for (int64_t yy = y; yy < yShown; ++yy) {
                uint8_t* row = bitmapRow(&out, int32_t(yy));
                for (int64_t xx = x; xx < xShown; ++xx)
                    for (int c = 0; c < bpp && c < 4; ++c) row[xx * bpp + c] = mean[c];
            }
        }
    });
    opFinishRebuilt(src, dst, &out);
    return kImageOk;
}
