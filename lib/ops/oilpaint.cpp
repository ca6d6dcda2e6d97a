#include "lib/ops/oilpaint.h"

#include <cmath>
#include <cstring>

#include "lib/ops/opcommon.h"
#include "lib/ops/tonetable.h"
#include "lib/ops/convert.h"

namespace {

// 8-bit pixels of one, three or four bytes: what the byte-wise effects take.
bool paintableType(const BitmapRecord* bm) {
    return bm->pixelType != kPixBilevel && bm->bitsPerComponent <= 8 &&
           (bm->bytesPerPixel == 1 || bm->bytesPerPixel == 3 || bm->bytesPerPixel == 4);
}

// The window of the pixel at (x, y): the lower bounds stop at the image's
// edge, the upper bounds at the rectangle's.
struct Window {
    int64_t x0, x1, y0, y1;  // inclusive
};
inline Window windowAt(int64_t x, int64_t y, int64_t radius, int64_t right, int64_t bottom) {
    return {x - radius > 0 ? x - radius : 0, x + radius < right - 1 ? x + radius : right - 1,
            y - radius > 0 ? y - radius : 0, y + radius < bottom - 1 ? y + radius : bottom - 1};
}

template <int BPP>
void modeRow(const BitmapRecord* in, uint8_t* out, int64_t y, const ImageRect& r, int64_t radius) {
    uint32_t counts[BPP][256];
    std::memset(counts, 0, sizeof counts);
    const int64_t right = int64_t(r.x) + r.width, bottom = int64_t(r.y) + r.height;
    for (int64_t x = r.x; x < right; ++x) {
        const Window w = windowAt(x, y, radius, right, bottom);
        uint32_t best[BPP] = {};
        uint8_t result[BPP] = {};
        for (int64_t yy = w.y0; yy <= w.y1; ++yy) {
            const uint8_t* p = bitmapRow(in, int32_t(yy)) + w.x0 * BPP;
            for (int64_t xx = w.x0; xx <= w.x1; ++xx, p += BPP) {
                for (int c = 0; c < BPP; ++c) {
                    const uint32_t n = ++counts[c][p[c]];
                    if (n > best[c]) {
                        best[c] = n;
                        result[c] = p[c];
                    }
                }
            }
        }
        // Clearing only the entries this window touched is cheaper than
        // clearing the tables.
        for (int64_t yy = w.y0; yy <= w.y1; ++yy) {
            const uint8_t* p = bitmapRow(in, int32_t(yy)) + w.x0 * BPP;
            for (int64_t xx = w.x0; xx <= w.x1; ++xx, p += BPP)
                for (int c = 0; c < BPP; ++c) counts[c][p[c]] = 0;
        }
        std::memcpy(out + x * BPP, result, BPP);
    }
}

// Truncation to a byte; a frequency so large that the screens overflow gives
// NaN, which must not reach the integer conversion.
inline uint8_t truncByte(double v) { return v >= 0 ? (v < 255 ? uint8_t(int(v)) : 255) : 0; }

constexpr int kBins = 51;

// Adds (sign 1) or removes (sign -1) one window column's pixels.
template <int BPP>
void binColumn(const BitmapRecord* in, int64_t x, const Window& w, ChannelOffsets o, int sign, int64_t count[kBins],
               int64_t sum[kBins][BPP]) {
    for (int64_t yy = w.y0; yy <= w.y1; ++yy) {
        const uint8_t* p = bitmapRow(in, int32_t(yy)) + x * BPP;
        const int level = BPP == 1 ? p[0] : luminance(p[o.red], p[o.green], p[o.blue]);
        const int bin = level * 50 / 255;
        count[bin] += sign;
        // Every byte is summed, so bytes beyond red, green, blue and alpha
        // (CMYK's) are painted too rather than left empty.
        for (int c = 0; c < BPP; ++c) sum[bin][c] += sign * p[c];
    }
}

// Bin counts and sums do not depend on the order of the pixels, so the
// window slides along the row: one column leaves, one enters.
template <int BPP>
void binRow(const BitmapRecord* in, uint8_t* out, int64_t y, const ImageRect& r, int64_t radius, ChannelOffsets o) {
    int64_t count[kBins] = {};
    int64_t sum[kBins][BPP] = {};
    const int64_t right = int64_t(r.x) + r.width, bottom = int64_t(r.y) + r.height;
    Window held = windowAt(r.x, y, radius, right, bottom);
    for (int64_t x = held.x0; x <= held.x1; ++x) binColumn<BPP>(in, x, held, o, 1, count, sum);
    for (int64_t x = r.x; x < right; ++x) {
        const Window w = windowAt(x, y, radius, right, bottom);
        for (; held.x0 < w.x0; ++held.x0) binColumn<BPP>(in, held.x0, w, o, -1, count, sum);
        for (; held.x1 < w.x1; ++held.x1) binColumn<BPP>(in, held.x1 + 1, w, o, 1, count, sum);
        int chosen = 0;
        for (int b = 1; b < kBins; ++b)
            if (count[b] > count[chosen]) chosen = b;
        for (int c = 0; c < BPP; ++c) out[x * BPP + c] = uint8_t(sum[chosen][c] / count[chosen]);
    }
}

typedef void (*PaintRow)(const BitmapRecord*, uint8_t*, int64_t, const ImageRect&, int64_t, ChannelOffsets);

template <int BPP>
void modeRowAdapter(const BitmapRecord* in, uint8_t* out, int64_t y, const ImageRect& r, int64_t radius, ChannelOffsets) {
    modeRow<BPP>(in, out, y, r, radius);
}

// The frame both oil paints share; the rows are independent, so any thread
// split gives the same result.
ImageResult paintRun(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t radius, const PaintRow rows[5]) {
    if (!paintableType(src)) return kImageUnsupportedType;
    if (radius < 0) return kImageBadParameter;
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return paintRun(c, nullptr, rect, radius, rows); });
    ImageRect r;
    BitmapRecord out;
    const ImageResult begun = opBeginRebuilt(src, rect, &r, &out);
    if (begun != kImageOk) return begun;
    // A window wider than the image changes nothing.
    const int64_t span = src->width > src->height ? src->width : src->height;
    const int64_t reach = radius < span ? radius : span;
    const PaintRow row = rows[src->bytesPerPixel];
    const ChannelOffsets o = channelOffsetsFor(src->pixelType);
    const BitmapRecord* in = src;
    opParallelRows<int32_t>(opWorthThreads(src) || reach > 2, r.y, r.y + r.height,
                            [&](int32_t y) { row(in, bitmapRow(&out, y), y, r, reach, o); });
    opFinishRebuilt(src, dst, &out);
    return kImageOk;
}

}  // namespace

ImageResult effectOilPaint(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t radius) {
    static const PaintRow rows[5] = {nullptr, modeRowAdapter<1>, nullptr, modeRowAdapter<3>, modeRowAdapter<4>};
    return paintRun(src, dst, rect, radius, rows);
}

ImageResult effectOilPaint2(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t radius) {
    static const PaintRow rows[5] = {nullptr, binRow<1>, nullptr, binRow<3>, binRow<4>};
    return paintRun(src, dst, rect, radius, rows);
}

ImageResult effectPointillizeSeeded(BitmapRecord* src, BitmapRecord* dst, int32_t dotSize, uint32_t seed) {
    if (src->pixelType == kPixBilevel || src->bytesPerPixel < 1) return kImageUnsupportedType;
    if (dotSize < 1) return kImageBadParameter;
    BitmapRecord out{};
    const ImageResult copied = bitmapDuplicate(src, &out);
    if (copied != kImageOk) return copied;
    out.transparentIndex = -1;

    const int bpp = bitmapPixelBytes(src);
    const int64_t a = dotSize, W = src->width, H = src->height;
    CallRandom rng{seed};
    for (int64_t y = 0; y < H; y += a) {
        for (int64_t x = 0; x < W; x += a) {
            const int64_t cx = x - a / 2 + rng.next() % a;
            const int64_t cy = y - a / 2 + rng.next() % a;
            const uint8_t* value = bitmapRow(src, int32_t(y)) + x * bpp;
            // A disc far larger than the image covers all of it (a pixel
            // within radius - 2 of the centre is always inside the drawn
            // disc); one far away misses it. Both skip a long drawing loop.
            const double fx = double(cx < W / 2 ? W - 1 - cx : cx), fy = double(cy < H / 2 ? H - 1 - cy : cy);
            const double nx = double(cx < 0 ? -cx : (cx >= W ? cx - W + 1 : 0));
            const double ny = double(cy < 0 ? -cy : (cy >= H ? cy - H + 1 : 0));
            if (std::sqrt(fx * fx + fy * fy) <= double(a) - 2) {
                for (int32_t row = 0; row < H; ++row) bitmapFillRowSpan(&out, 0, row, int32_t(W - 1), value);
            } else if (std::sqrt(nx * nx + ny * ny) <= double(a) + 2) {
                bitmapFillDisc(&out, int32_t(cx), int32_t(cy), dotSize, value);
            }
        }
    }
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

ImageResult effectPointillize(BitmapRecord* src, BitmapRecord* dst, int32_t dotSize) {
    return effectPointillizeSeeded(src, dst, dotSize, clockSeed());
}

ImageResult effectHalftone(BitmapRecord* src, BitmapRecord* dst, double frequency) {
    if (src->pixelType == kPixBilevel) return kImageBadParameter;
    if (!paintableType(src)) return kImageUnsupportedType;
    if (!std::isfinite(frequency)) return kImageBadParameter;
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return effectHalftone(c, nullptr, frequency); });
    // The three screens lie at different angles: even a grey picture comes
    // out in colour.
    if (src->pixelType == kPixGrey)
        return runOnColoursAs(src, dst, kTargetRgb, [&](BitmapRecord* c) { return effectHalftone(c, nullptr, frequency); });
    ImageRect r;
    BitmapRecord* bm = nullptr;
    const ImageResult begun = opBeginInPlace(src, dst, nullptr, &r, &bm);
    if (begun != kImageOk) return begun;

    const double f = frequency, root255 = std::sqrt(255.0);
    const ChannelOffsets o = channelOffsetsFor(bm->pixelType);
    const int bpp = bm->bytesPerPixel;
    const auto frac = [](double v) { return v - std::floor(v); };
    // Coverage of one screen: its dot grows with the square root of the ink.
    const auto dot = [&](int ink, double a, double b) {
        return smoothStep(-f, f, std::sqrt(double(ink)) / root255 - std::sqrt(a * a + b * b));
    };
    opParallelRows<int32_t>(opWorthThreads(bm), 0, bm->height, [&](int32_t i) {
        uint8_t* p = bitmapRow(bm, i);
        for (int32_t j = 0; j < bm->width; ++j, p += bpp) {
            const int C = 255 - p[o.red], M = 255 - p[o.green], Y = 255 - p[o.blue];
            const int K = C < M ? (C < Y ? C : Y) : (M < Y ? M : Y);
            const double c = dot(C - K, 2 * frac((0.966 * j - 0.259 * i) * f) - 1, 2 * frac((0.259 * j + 0.966 * i) * f) - 1);
            const double m = dot(M - K, 2 * frac((0.966 * j + 0.259 * i) * f) - 1, 2 * frac((0.966 * i - 0.259 * j) * f) - 1);
            const double y = dot(Y - K, 2 * frac(j * f) - 1, 2 * frac(i * f) - 1);
            const double k = dot(K, 2 * frac((0.707 * j + 0.707 * i) * f) - 1, 2 * frac((0.707 * j - 0.707 * i) * f) - 1);
            const double black = 1 - 0.85 * k;
            p[o.red] = truncByte((1 - 0.9 * c) * black * 255);
            p[o.green] = truncByte((1 - 0.9 * m) * black * 255);
            p[o.blue] = truncByte((1 - 0.9 * y) * black * 255);
        }
    });
    return kImageOk;
}
