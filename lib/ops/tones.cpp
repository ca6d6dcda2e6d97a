/*
 * Changes the tones of a picture through 256-entry lookup tables: each operation works out its
 * table first, and the lut engine then applies it inside the rectangle. Operations with a single
 * table go through applyOneTable, those with a table per colour through adjustApplyRgbLuts. The
 * automatic ones derive their tables from histograms, and curves and exposure from a spline
 * through control points. applyFullRange wraps the operations whose result needs 256 levels: it
 * spreads a grey picture of fewer levels first, runs the tables and then updates the level count.
 * Tables that change nothing are caught before the type check in the table-driven paths, so such
 * calls succeed on types the engine refuses.
 */
#include "lib/ops/tones.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "lib/ops/opcommon.h"
#include "lib/ops/tonetable.h"
#include "lib/ops/convert.h"

namespace {

void identityTable(uint8_t* t) {
    for (int i = 0; i < 256; ++i) t[i] = uint8_t(i);
}

inline int roundedByte(double y) {
    // Clamps as well as rounds, because a spline can overshoot its points. The negated test also
    // sends NaN to 0.
    const double v = y + 0.5;
    if (!(v > 0)) return 0;
    return v >= 255 ? 255 : int(v);
}

// The engine reports 0 for success, a negative number for bad arguments and a positive one when
// memory ran out.
ImageResult engineResult(int32_t r) {
    return r == 0 ? kImageOk : (r < 0 ? kImageBadParameter : kImageNoMemory);
}

// The tables lie one after another, 256 bytes each.
bool isIdentity(const uint8_t* t, int tables) {
    for (int k = 0; k < tables; ++k)
        for (int i = 0; i < 256; ++i)
            if (t[k * 256 + i] != i) return false;
    return true;
}

// A table that changes no value leaves every kind of picture as it is, the
// kinds the engine does not take (bits, deep samples) included.
ImageResult applyOneTable(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, uint8_t* table) {
    if (isIdentity(table, 1)) return opUnchanged(src, dst);
    if (!lutEngineAccepts(src)) return kImageUnsupportedType;
    return lutApplyToRectChecked(src, dst, rect, table);
}

// Only counts from 2 to 255 mean fewer levels; any other count is treated as the full range.
bool isFewLevelGrey(const BitmapRecord* bm) {
    return bm->pixelType == kPixGrey && bm->colorsUsed >= 2 && bm->colorsUsed < 256;
}

// The per-channel operations leave a 256-level result. A grey image of fewer
// levels is first spread to the full range (in dst when given), so pixels
// outside the rectangle keep their grey too; *work and *out are then the
// records to hand the engine.
ImageResult spreadGreyLevels(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, BitmapRecord** work,
                             BitmapRecord** out) {
    *work = src;
    *out = dst;
    // Full-range pictures go on with src and dst as given, and nothing has been copied yet.
    if (!isFewLevelGrey(src)) return kImageOk;
    ImageRect r;
    BitmapRecord* target;
    const ImageResult res = opBeginInPlace(src, dst, rect, &r, &target);
    if (res != kImageOk) return res;
    uint8_t ramp[256];
    // Values at or above the level count have no grey of their own and become white.
    for (int v = 0; v < 256; ++v) ramp[v] = uint8_t(v < target->colorsUsed ? greyLevelValue(v, target->colorsUsed) : 255);
    // The whole picture is spread, not just the rectangle, since colorsUsed holds for all pixels
    // at once.
    const ImageRect all{0, 0, target->width, target->height};
    lutApplyToPixels(target, all, ramp);
    target->colorsUsed = 256;
    *work = target;
    *out = nullptr;
    return kImageOk;
}

void markFullRange(BitmapRecord* src, BitmapRecord* dst) {
    // The type is read from the result, not the source: tables that differ by channel turn a grey
    // picture into a colour one, and its count is then left alone.
    BitmapRecord* result = dst ? dst : src;
    if (result->pixelType == kPixGrey || result->pixelType == kPixPalette) result->colorsUsed = 256;
}

// Runs per-byte-position tables on a result of 256 levels (grey spread first).
ImageResult applyFullRange(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect,
                           ImageResult (*apply)(BitmapRecord*, BitmapRecord*, const ImageRect*, const void*),
                           const void* context) {
    BitmapRecord *work, *out;
    // The spread must come before apply, so that tables built from a histogram see the spread
    // values.
    ImageResult res = spreadGreyLevels(src, dst, rect, &work, &out);
    if (res != kImageOk) return res;
    res = apply(work, out, rect, context);
    if (res != kImageOk) {
        // When the spread has put its copy into dst, a failure must release it again, as the
        // caller gets no result.
        if (work == dst) bitmapFree(dst);
        return res;
    }
    markFullRange(src, dst);
    return kImageOk;
}

// Lowest and highest value that occur.
void occurringBounds(const uint32_t* h, int* low, int* high) {
    *low = 0;
    *high = 255;
    // An empty histogram leaves the full range 0..255 in place.
    for (int v = 0; v < 256; ++v)
        if (h[v]) {
            *low = v;
            break;
        }
    for (int v = 255; v >= 0; --v)
        if (h[v]) {
            *high = v;
            break;
        }
}

// Bounds that ignore up to `ignore` pixels at each end of the histogram.
void clippedBounds(const uint32_t* h, int64_t ignore, int* low, int* high) {
    *low = 255;
    *high = 0;
    // A bound is the first value at which the running count exceeds ignore. With 10000 pixels
    // ignore is 10, so the eleventh pixel from either end sets the bound; below 1000 pixels ignore
    // is 0 and nothing is clipped.
    int64_t run = 0;
    for (int v = 0; v < 256; ++v) {
        run += h[v];
        if (run > ignore) {
            *low = v;
            break;
        }
    }
    run = 0;
    for (int v = 255; v >= 0; --v) {
        run += h[v];
        if (run > ignore) {
            *high = v;
            break;
        }
    }
    // If nearly all pixels share one value, both bounds meet there and leave no range to stretch,
    // so the rare values are counted after all.
    if (*low == *high) occurringBounds(h, low, high);
}

// Maps low..high linearly onto 0..255, rounding down: with 50 and 200, the value 100 becomes 50 *
// 255 / 150 = 85. When the bounds are equal that value keeps its place, which also avoids a
// division by zero.
void stretchTable(uint8_t* t, int low, int high) {
    for (int k = 0; k < 256; ++k) {
        if (k < low)
            t[k] = 0;
        else if (k > high)
            t[k] = 255;
        else if (low == high)
            t[k] = uint8_t(k);
        else
            t[k] = uint8_t((k - low) * 255 / (high - low));
    }
}

// Each value maps to the share of pixels at or below it, not counting those of value 0. With 10
// pixels at 0, 30 at 100 and 10 at 200, d is 40, so 100 becomes 191 and 200 becomes 255.
void equalizeTable(uint8_t* t, const uint32_t* h) {
    int64_t cdf[256];
    int64_t run = 0;
    for (int k = 0; k < 256; ++k) cdf[k] = run += h[k];
    int64_t d = cdf[255] - cdf[0];
    // d is 0 when all pixels have the value 0; dividing by 1 then gives a table of zeros.
    if (d < 2) d = 1;
    for (int k = 0; k < 256; ++k) t[k] = uint8_t(int((cdf[k] - cdf[0]) * 255.0 / double(d)));
}

enum class AutoKind { Levels, Normalize, Equalize };

// One table per byte position from the image's own histograms; palette
// images take one table from their index histogram for all three planes.
ImageResult applyAutoTables(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, const void* context) {
    const AutoKind kind = *static_cast<const AutoKind*>(context);
    int32_t hist[1024];
    // The statistics cover the whole picture even when rect limits where the tables are applied.
    histogramPerChannel(src, hist);
    const bool palette = src->pixelType == kPixPalette;
    const int positions = palette ? 3 : src->bytesPerPixel;
    const int64_t ignore = int64_t(src->height) * src->width / 1000;
    uint8_t tables[1024];
    for (int j = 0; j < positions; ++j) {
        uint32_t h[256];
        for (int v = 0; v < 256; ++v) h[v] = uint32_t(hist[(palette ? 0 : j) * 256 + v]);
        uint8_t* t = tables + j * 256;
        int low, high;
        switch (kind) {
        case AutoKind::Levels:
            clippedBounds(h, ignore, &low, &high);
            stretchTable(t, low, high);
            break;
        case AutoKind::Normalize:
            occurringBounds(h, &low, &high);
            stretchTable(t, low, high);
            break;
        case AutoKind::Equalize:
            // The fourth byte of RGBA and BGRA is alpha: it keeps its values.
            if (j == 3)
                identityTable(t);
            else
                equalizeTable(t, h);
            break;
        }
    }
    return engineResult(lutApplyRgbToRect(src, dst, rect, tables));
}

ImageResult adjustAuto(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, AutoKind kind) {
    // Types that have a colour target are run through a colour copy, on which this function calls
    // itself in place. The others take the full-range path, with kind handed on by address; it
    // outlives the call.
    if (!lutEngineAccepts(src)) return kImageUnsupportedType;
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return adjustAuto(c, nullptr, rect, kind); });
    return applyFullRange(src, dst, rect, applyAutoTables, &kind);
}

// Gives adjustApplyRgbLuts the signature that applyFullRange expects for its callback.
ImageResult applyRgbLutsAdapter(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, const void* tables) {
    return adjustApplyRgbLuts(src, dst, rect, static_cast<const uint8_t*>(tables));
}

}  // namespace

void lutBrightnessContrastGamma(uint8_t* table, int32_t brightness, int32_t contrast, double gamma) {
    lutBrightnessContrastRemap(table, brightness, contrast, gamma, 1);
}

ImageResult adjustBrightnessContrastGamma(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect,
                                          int32_t brightness, int32_t contrast, double gamma) {
    // Written as a negated comparison so that NaN is refused together with zero and negative
    // values.
    if (!(gamma > 0)) return kImageBadParameter;
    uint8_t t[256];
    lutBrightnessContrastGamma(t, brightness, contrast, gamma);
    return applyOneTable(src, dst, rect, t);
}

ImageResult adjustGamma(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, double gamma) {
    if (!(gamma > 0)) return kImageBadParameter;
    uint8_t t[256];
    for (int i = 0; i < 256; ++i) t[i] = toneGammaValue(i, gamma);
    return applyOneTable(src, dst, rect, t);
}

ImageResult adjustLevels(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t black, int32_t white) {
    uint8_t t[256];
    // With black 50 and white 200, the value 125 becomes 75 * 255 / 150 = 127. If white is not
    // above black the middle case is never reached: the table turns into a hard step after black,
    // and nothing is divided by zero.
    for (int i = 0; i < 256; ++i) {
        if (i <= black)
            t[i] = 0;
        else if (i < white)
            t[i] = uint8_t(std::min<int64_t>(255, (int64_t(i) - black) * 255 / (int64_t(white) - black)));
        else
            t[i] = 255;
    }
    return applyOneTable(src, dst, rect, t);
}

ImageResult adjustLogarithmic(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect) {
    uint8_t t[256];
    // Lifts the dark tones most: 15 becomes 127, because log 16 is half of log 256.
    for (int i = 0; i < 256; ++i) t[i] = uint8_t(int(std::log(i + 1.0) * 255.0 / std::log(256.0)));
    return applyOneTable(src, dst, rect, t);
}

ImageResult adjustNegate(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect) {
    // One-bit pictures have no byte per pixel for a table, so their bits are flipped directly.
    if (src->pixelType == kPixBilevel && src->bitsPerComponent == 1 && src->pixels) {
        ImageRect r;
        BitmapRecord* work;
        const ImageResult res = opBeginInPlace(src, dst, rect, &r, &work);
        if (res != kImageOk) return res;
        const int32_t yEnd = r.y + r.height;
        opParallelRows<int32_t>(true, r.y, yEnd, [&](int32_t y) {
            uint8_t* row = bitmapRow(work, y);
            // The leftmost pixel is the highest bit: x = 10 is mask 0x20 in byte 1. Going bit by
            // bit leaves the neighbours of the rectangle in its first and last byte unchanged.
            for (int64_t x = r.x; x < int64_t(r.x) + r.width; ++x) row[x >> 3] ^= uint8_t(0x80 >> (x & 7));
        });
        return kImageOk;
    }
    if (!lutEngineAccepts(src)) return kImageUnsupportedType;
    uint8_t t[256];
    for (int i = 0; i < 256; ++i) t[i] = uint8_t(255 - i);
    return applyOneTable(src, dst, rect, t);
}

ImageResult adjustPosterize(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t levels) {
    // One level would paint everything white and fewer are meaningless; above
    // 256 the bands are narrower than one value and a huge count would only spin.
    if (levels < 2 || levels > 256) return kImageBadParameter;
    uint8_t t[256];
    std::memset(t, 0, sizeof t);
    // Input is cut into bands of equal width, and the outputs lie step apart. Four levels give
    // band 64 and step 85, so 0..63 becomes 0, 64..127 becomes 85, 128..191 becomes 170 and the
    // rest 255.
    const double step = 255.0 / (levels - 1), band = 256.0 / levels;
    double s = 0, out = 0;
    while (s < 256) {
        // True for the last band only, which is set to 255 outright so that rounding in out cannot
        // leave white short. Where a band starts between two values, the later band overwrites the
        // shared entry.
        if (s + step >= 256) {
            for (int i = int(s); i < 256; ++i) t[i] = 255;
        } else {
            for (int i = int(s); i < s + band && i < 256; ++i) t[i] = uint8_t(int(out));
        }
        s += band;
        out += step;
    }
    return applyOneTable(src, dst, rect, t);
}

ImageResult adjustSolarize(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t threshold) {
    uint8_t t[256];
    // With threshold 128 the value 200 becomes 55. A threshold of 255 or more changes nothing, and
    // a negative one gives a full negative.
    for (int i = 0; i < 256; ++i) t[i] = uint8_t(i > threshold ? 255 - i : i);
    return applyOneTable(src, dst, rect, t);
}

ImageResult adjustApplyLut(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, const uint8_t* table) {
    if (!table) return kImageBadParameter;
    uint8_t t[256];
    // Copied because applyOneTable takes a writable table while the caller's is const.
    std::memcpy(t, table, sizeof t);
    return applyOneTable(src, dst, rect, t);
}

ImageResult adjustApplyRgbLuts(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, const uint8_t* tables) {
    if (!tables) return kImageBadParameter;
    if (isIdentity(tables, 3)) return opUnchanged(src, dst);
    if (!lutEngineAccepts(src)) return kImageUnsupportedType;
    // Channels that change apart make a grey picture coloured.
    if (src->pixelType == kPixGrey &&
        (std::memcmp(tables, tables + 256, 256) != 0 || std::memcmp(tables, tables + 512, 256) != 0))
        return runOnColoursAs(src, dst, kTargetRgb,
                              [&](BitmapRecord* c) { return adjustApplyRgbLuts(c, nullptr, rect, tables); });
    // tables is in the order red, green, blue, while the engine wants one table per byte position.
    // Positions without a colour keep the identity, which leaves a fourth byte such as alpha
    // unchanged.
    uint8_t block[1024];
    if (src->bytesPerPixel >= 3) {
        for (int j = 0; j < 4; ++j) identityTable(block + j * 256);
        const ChannelOffsets o = channelOffsetsFor(src->pixelType);
        std::memcpy(block + o.red * 256, tables, 256);
        std::memcpy(block + o.green * 256, tables + 256, 256);
        std::memcpy(block + o.blue * 256, tables + 512, 256);
    } else {
        // Pictures with smaller pixels take the tables in the order given; a grey one gets here
        // only with three equal tables.
        std::memcpy(block, tables, 768);
    }
    return engineResult(lutApplyRgbToRect(src, dst, rect, block));
}

ImageResult adjustAutoContrast(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect) {
    if (!lutEngineAccepts(src)) return kImageUnsupportedType;
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return adjustAutoContrast(c, nullptr, rect); });
    uint32_t hist[1024];
    histogramCompute(src, hist);
    int low, high;
    clippedBounds(hist, int64_t(src->height) * src->width / 1000, &low, &high);
    // Moves the middle of the occupied range to 128 and derives the contrast from the unused part.
    // Bounds 60 and 160 give a brightness of 128 - 110 = 18 and a contrast of 155 / 2 = 77.
    return adjustBrightnessContrastGamma(src, dst, rect, 128 - (low + high) / 2, (low - high + 255) / 2, 1.0);
}

ImageResult adjustAutoLevels(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect) {
    return adjustAuto(src, dst, rect, AutoKind::Levels);
}

ImageResult adjustNormalize(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect) {
    return adjustAuto(src, dst, rect, AutoKind::Normalize);
}

ImageResult adjustEqualize(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect) {
    return adjustAuto(src, dst, rect, AutoKind::Equalize);
}

// Fills four blocks of 256 counts: luminance, red, green and blue. One-byte pictures count their
// raw bytes in the first block and leave the others at zero, so for a palette picture these are
// indexes, not brightness.
void histogramCompute(const BitmapRecord* bm, uint32_t* histogram) {
    std::memset(histogram, 0, 1024 * sizeof(uint32_t));
    if (bm->bitsPerComponent == 1) {
        // Pixels are not counted here: each block just gets a single entry at 0.
        for (int b = 0; b < 4; ++b) histogram[b * 256] = 1;
        return;
    }
    const int bpp = bm->bytesPerPixel;
    // Without pixels the histogram stays all zero.
    if (!bm->pixels || bpp < 1) return;
    const ChannelOffsets o = channelOffsetsFor(bm->pixelType);
    for (int32_t y = 0; y < bm->height; ++y) {
        const uint8_t* p = bitmapRow(bm, y);
        for (int32_t x = 0; x < bm->width; ++x, p += bpp) {
            if (bpp == 1) {
                ++histogram[p[0]];
                continue;
            }
            ++histogram[luminance(p[o.red], p[o.green], p[o.blue])];
            if (bpp > 2) {
                ++histogram[256 + p[o.red]];
                ++histogram[512 + p[o.green]];
                ++histogram[768 + p[o.blue]];
            }
        }
    }
}

ImageResult adjustApplyRgbLutsFullRange(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect,
                                        const uint8_t* tables) {
    // The test comes before the spread, so a grey picture of few levels keeps them when nothing
    // changes. Null tables pass on to adjustApplyRgbLuts, which refuses them.
    if (tables && isIdentity(tables, 3)) return opUnchanged(src, dst);
    if (!lutEngineAccepts(src)) return kImageUnsupportedType;
    return applyFullRange(src, dst, rect, applyRgbLutsAdapter, tables);
}

void splineBuildCurveLut(const CurvePoint* points, int32_t count, uint8_t* table) {
    if (!points || count < 1) {
        identityTable(table);
        return;
    }
    // Script points may be unordered or out of range: clamp and sort them so
    // every sample lands inside the table.
    std::vector<CurvePoint> p(points, points + count);
    // Works on a copy, so the caller's points stay as they were. The stable sort keeps points with
    // equal x in the order given.
    for (CurvePoint& c : p) {
        c.x = std::clamp(c.x, 0, 255);
        c.y = std::clamp(c.y, 0, 255);
    }
    std::stable_sort(p.begin(), p.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
    const size_t n = p.size();
    // Outside the points the curve is flat, at the height of the first or last one. A single point
    // therefore gives a constant table.
    for (int i = 0; i < p[0].x; ++i) table[i] = uint8_t(p[0].y);
    for (int i = p[n - 1].x; i < 256; ++i) table[i] = uint8_t(p[n - 1].y);
    if (n < 2) return;

    // Spline control values: D0 = P0, Dn-1 = Pn-1 and
    // D(i-1) + 4 D(i) + D(i+1) = 6 P(i) inside, by tridiagonal elimination.
    std::vector<double> d(n);
    // Points (0,0), (108,148), (255,255) leave one unknown: d[1] = (6 * 148 - 0 - 255) / 4 =
    // 158.25.
    d[0] = p[0].y;
    d[n - 1] = p[n - 1].y;
    if (n > 2) {
        const size_t m = n - 2;
        std::vector<double> cp(m), dp(m);
        for (size_t i = 0; i < m; ++i) {
            double rhs = 6.0 * p[i + 1].y;
            if (i == 0) rhs -= p[0].y;
            if (i == m - 1) rhs -= p[n - 1].y;
            // den stays above 3.7, since cp never exceeds about 0.27, so the division needs no
            // test for zero.
            const double den = i == 0 ? 4.0 : 4.0 - cp[i - 1];
            cp[i] = 1.0 / den;
            dp[i] = (rhs - (i == 0 ? 0.0 : dp[i - 1])) / den;
        }
        d[m] = dp[m - 1];
        // Back substitution from the last inner value to the first. The decrement inside the
        // condition lets the unsigned index stop at 0, and with one inner point the loop does not
        // run.
        for (size_t i = m - 1; i-- > 0;) d[i + 1] = dp[i] - cp[i] * d[i + 2];
    }

    int entry = p[0].x;
    for (size_t s = 0; s + 1 < n && entry < 256; ++s) {
        const int k = p[s + 1].x - p[s].x;
        const int samples = k > 0 ? k : 1;
        const double y0 = p[s].y, y1 = p[s + 1].y;
        // c1 and c2 are the inner Bezier controls of the segment, so the curve passes through both
        // of its end points. For the points above, the first segment has 52.75 and 105.5, and
        // entry 54, halfway along, becomes 78.
        const double c1 = (2.0 * d[s] + d[s + 1]) / 3.0, c2 = (d[s] + 2.0 * d[s + 1]) / 3.0;
        // A segment stops short of its right-hand point, whose value comes from the next segment
        // or the flat end.
        for (int j = 0; j < samples && entry < 256; ++j, ++entry) {
            const double t = k > 0 ? double(j) / k : 0.0;
            double y;
            if (n == 2) {
                y = y0 + (y1 - y0) * t;
            } else {
                const double u = 1.0 - t;
                y = u * u * u * y0 + 3.0 * u * u * t * c1 + 3.0 * u * t * t * c2 + t * t * t * y1;
            }
            table[entry] = uint8_t(roundedByte(y));
        }
    }
}

void splineApplyToLut(const CurvePoint* points, int32_t count, uint8_t* table, int32_t replace) {
    uint8_t curve[256];
    splineBuildCurveLut(points, count, curve);
    if (replace) {
        std::memcpy(table, curve, sizeof curve);
        return;
    }
    // Without replace the curve is applied after the existing table, so table must already hold
    // valid values.
    for (int i = 0; i < 256; ++i) table[i] = curve[table[i]];
}

void splineApplyToRgbLuts(const CurvePoint* points, int32_t count, uint8_t* tables, int32_t replace) {
    for (int c = 0; c < 3; ++c) splineApplyToLut(points, count, tables + c * 256, replace);
}

void lutExposureCurve(int32_t amount, uint8_t* tables, int32_t replace) {
    // The middle point moves up and left for a positive amount, which brightens: 40 puts it at
    // (108, 148). Large amounts take it outside 0..255, where splineBuildCurveLut clamps it.
    const CurvePoint pts[3] = {{0, 0}, {int32_t(128 - amount * 0.5), int32_t(amount * 0.5 + 128)}, {255, 255}};
    splineApplyToLut(pts, 3, tables, replace);
    // Green and blue become copies of the red table, even without replace, so their earlier
    // contents are lost.
    std::memcpy(tables + 256, tables, 256);
    std::memcpy(tables + 512, tables, 256);
}

ImageResult adjustExposure(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t amount) {
    uint8_t tables[768];
    identityTable(tables);
    // An amount of 0 puts all three points on the diagonal; the table rounds to the identity and
    // the picture is left unchanged.
    lutExposureCurve(amount, tables, 1);
    return adjustApplyRgbLutsFullRange(src, dst, rect, tables);
}
