/*
 * Displaces pixels within a rectangle, either by random offsets or by geometric formulas, and
 * mirrors whole pictures. Apart from the mirror, each effect gets a separate result picture from
 * frameBegin, fills the rectangle from the unchanged source, and hands the result to
 * opFinishRebuilt. Because reads never touch the picture being written, the order of the writes
 * matters only where tiles overlap. A seeded effect draws its offsets from one generator in a
 * fixed order, so moving, adding or skipping a draw changes the picture a seed gives. The mirror
 * instead works in place on the picture opBeginInPlace supplies.
 */
#include "lib/ops/distort.h"

#include <cmath>
#include <cstring>

#include "lib/ops/opcommon.h"
#include "lib/ops/pixel.h"
#include "lib/ops/convert.h"

namespace {

// The shared frame: no bilevel, a clipped rectangle, and a result of the
// source's layout holding the source's pixels outside the rectangle.
struct Frame {
    ImageRect r;
    // Owned by the effect once frameBegin succeeds: every later way out must pass it to
    // opFinishRebuilt or, on an error, to bitmapFree.
    BitmapRecord out;
    int bpp;
};

// The pixel helpers address whole bytes, so pictures with less than one byte a pixel are refused
// before anything is allocated. The frame may be used only when the result is kImageOk.
ImageResult frameBegin(BitmapRecord* src, const ImageRect* rect, Frame* f) {
    if (src->pixelType == kPixBilevel || src->bytesPerPixel < 1) return kImageUnsupportedType;
    const ImageResult begun = opBeginRebuilt(src, rect, &f->r, &f->out);
    f->bpp = bitmapPixelBytes(src);
    return begun;
}

// There is no bounds check here; callers test the coordinates first. The 64-bit x keeps the byte
// offset from overflowing on wide rows.
inline uint8_t* pixelAt(const BitmapRecord* bm, int64_t x, int64_t y, int bpp) {
    return bitmapRow(bm, int32_t(y)) + x * bpp;
}

// The source position comes before the target position, both in image coordinates rather than
// relative to the rectangle.
inline void copyPixel(const Frame& f, const BitmapRecord* src, int64_t sx, int64_t sy, int64_t x, int64_t y) {
    std::memcpy(pixelAt(&f.out, x, y, f.bpp), pixelAt(src, sx, sy, f.bpp), size_t(f.bpp));
}

inline void zeroPixel(const Frame& f, int64_t x, int64_t y) { std::memset(pixelAt(&f.out, x, y, f.bpp), 0, size_t(f.bpp)); }

// A step is never 0, so neighbouring entries of a walk built from it always differ by exactly 1.
inline int randomStep(CallRandom* rng) { return rng->next() % 256 < 128 ? -1 : 1; }

// Offsets that stay the same over runs of 9 to 72 entries.
void fillRuns(CallRandom* rng, int32_t* offsets, int32_t n) {
    int32_t i = 0;
    while (i < n) {
        // Offsets lie in -32..31, and the offset is drawn before the length.
        const int32_t offset = (rng->next() & 63) - 32;
        const int32_t length = (rng->next() & 63) + 8;
        // The loop includes k == length, so a drawn length of 8 fills 9 entries; the last run is
        // cut off at n.
        for (int32_t k = 0; k <= length && i < n; ++k) offsets[i++] = offset;
    }
}

inline bool insideRect(const ImageRect& r, int64_t x, int64_t y) {
    return x >= r.x && x < int64_t(r.x) + r.width && y >= r.y && y < int64_t(r.y) + r.height;
}

}  // namespace

// Shifts every column vertically and every row horizontally by two random walks, which gives
// wavering edges rather than a straight slant.
ImageResult effectShearSeeded(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, uint32_t seed) {
    // The nested call gets the same seed, so the colour version follows the same random sequence;
    // its null dst leaves the result in the picture it was given.
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return effectShearSeeded(c, nullptr, rect, seed); });
    Frame f;
    const ImageResult begun = frameBegin(src, rect, &f);
    if (begun != kImageOk) return begun;
    const ImageRect& r = f.r;
    ScratchArray<int32_t> columnShift(uint64_t(r.width));
    if (!columnShift.get()) {
        bitmapFree(&f.out);
        return kImageNoMemory;
    }
    CallRandom rng{seed};
    int32_t walk = 0;
    // Each entry is the running sum of the steps so far: steps 1, 1, -1 give shifts 1, 2, 1. All
    // column steps are drawn before the first row step.
    for (int32_t i = 0; i < r.width; ++i) columnShift[i] = walk += randomStep(&rng);
    int32_t rowShift = 0;
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
        rowShift += randomStep(&rng);
        for (int32_t i = 0; i < r.width; ++i) {
            // sx counts from the rectangle's left edge while sy is an image row, which is why the
            // two range tests differ and only sx has r.x added for the copy.
            const int64_t sx = int64_t(i) + rowShift, sy = int64_t(y) + columnShift[i];
            if (sx >= 0 && sx < r.width && sy >= r.y && sy < int64_t(r.y) + r.height)
                copyPixel(f, src, r.x + sx, sy, r.x + i, y);
            else
                zeroPixel(f, r.x + i, y);
        }
    }
    opFinishRebuilt(src, dst, &f.out);
    return kImageOk;
}

// Columns in one run share a vertical offset and rows in one run share a horizontal one, so whole
// blocks move together and break at the run boundaries.
ImageResult effectSliceSeeded(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, uint32_t seed) {
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return effectSliceSeeded(c, nullptr, rect, seed); });
    Frame f;
    const ImageResult begun = frameBegin(src, rect, &f);
    if (begun != kImageOk) return begun;
    const ImageRect& r = f.r;
    ScratchArray<int32_t> columnShift(uint64_t(r.width)), rowShift(uint64_t(r.height));
    if (!columnShift.get() || !rowShift.get()) {
        bitmapFree(&f.out);
        return kImageNoMemory;
    }
    CallRandom rng{seed};
    // Both arrays use one generator, columns first; swapping the two calls would change the
    // picture for a given seed.
    fillRuns(&rng, columnShift.get(), r.width);
    fillRuns(&rng, rowShift.get(), r.height);
    const int64_t right = int64_t(r.x) + r.width, bottom = int64_t(r.y) + r.height;
    for (int32_t y = r.y; y < bottom; ++y) {
        for (int32_t x = r.x; x < right; ++x) {
            const int64_t sx = int64_t(x) + rowShift[y - r.y], sy = int64_t(y) + columnShift[x - r.x];
            if (sx >= 0 && sx < right && sy >= 0 && sy < bottom)
                copyPixel(f, src, sx, sy, x, y);
            else
                zeroPixel(f, x, y);
        }
    }
    opFinishRebuilt(src, dst, &f.out);
    return kImageOk;
}

ImageResult effectSpreadSeeded(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t amount,
                               uint32_t seed) {
    if (src->pixelType == kPixBilevel) return kImageUnsupportedType;
    if (amount < 1) return kImageBadParameter;  // the offsets are taken modulo the amount
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return effectSpreadSeeded(c, nullptr, rect, amount, seed); });
    Frame f;
    const ImageResult begun = frameBegin(src, rect, &f);
    if (begun != kImageOk) return begun;
    const ImageRect& r = f.r;
    CallRandom rng{seed};
    // Centres the offsets on zero: for amount 5 the remainders 0..4 become -2..2, for amount 4
    // they become -2..1, and amount 1 gives no movement at all.
    const int64_t half = amount / 2;
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
        for (int32_t x = r.x; x < r.x + r.width; ++x) {
            // Both draws are made for every pixel, even one whose source falls outside, so later
            // pixels do not depend on where earlier ones landed.
            const int64_t dx = rng.next() % amount - half;
            const int64_t dy = rng.next() % amount - half;
            if (insideRect(r, x + dx, y + dy))
                copyPixel(f, src, x + dx, y + dy, x, y);
            else
                zeroPixel(f, x, y);
        }
    }
    opFinishRebuilt(src, dst, &f.out);
    return kImageOk;
}

// Unlike the other random effects, this one pushes source pixels to new places, so some target
// pixels are never written and others are written more than once. The white laid down first shows
// in the gaps.
ImageResult effectTileSeeded(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t tileSize,
                             uint32_t seed) {
    if (src->pixelType == kPixBilevel) return kImageUnsupportedType;
    if (tileSize < 1) return kImageBadParameter;
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return effectTileSeeded(c, nullptr, rect, tileSize, seed); });
    Frame f;
    const ImageResult begun = frameBegin(src, rect, &f);
    if (begun != kImageOk) return begun;
    const ImageRect& r = f.r;

    // White in the image's own bytes (the nearest entry for a palette).
    BitmapRecord one{};
    if (bitmapAllocateLayout(&one, src, 1, 1) != kImageOk) {
        bitmapFree(&f.out);
        return kImageNoMemory;
    }
    one.colorsUsed = src->colorsUsed;
    // The palette has to be in place before the fill, because the fill picks its entry from it.
    if (src->palette && one.palette) std::memcpy(one.palette, src->palette, kPaletteBytes);
    const uint8_t white[4] = {255, 255, 255, 0};
    bitmapFillColor(&one, white);
    // Only the rectangle turns white: what lies outside it is kept.
    for (int32_t y = r.y; y < r.y + r.height; ++y)
        for (int32_t x = r.x; x < r.x + r.width; ++x) std::memcpy(pixelAt(&f.out, x, y, f.bpp), one.pixels, size_t(f.bpp));
    bitmapFree(&one);

    CallRandom rng{seed};
    const int64_t right = int64_t(r.x) + r.width, bottom = int64_t(r.y) + r.height;
    // The 64-bit tile position lets a very large tileSize be added without overflow.
    for (int64_t ty = r.y; ty < bottom; ty += tileSize) {
        for (int64_t tx = r.x; tx < right; tx += tileSize) {
            // Each tile moves by -16..15 pixels each way whatever its size. Where moved tiles
            // overlap, the one later in row order wins.
            const int64_t dx = (rng.next() & 31) - 16;
            const int64_t dy = (rng.next() & 31) - 16;
            // The last tile of a row or column is cut at the rectangle: width 100 with tiles of 30
            // ends in a tile 10 wide.
            const int64_t x1 = tx + tileSize < right ? tx + tileSize : right;
            const int64_t y1 = ty + tileSize < bottom ? ty + tileSize : bottom;
            for (int64_t y = ty; y < y1; ++y)
                for (int64_t x = tx; x < x1; ++x)
                    if (insideRect(r, x + dx, y + dy)) copyPixel(f, src, x, y, x + dx, y + dy);
        }
    }
    opFinishRebuilt(src, dst, &f.out);
    return kImageOk;
}

// The plain forms take their seed from clockSeed; a caller that needs a repeatable picture uses
// the Seeded forms.
ImageResult effectShear(BitmapRecord* s, BitmapRecord* d, const ImageRect* r) { return effectShearSeeded(s, d, r, clockSeed()); }
ImageResult effectSlice(BitmapRecord* s, BitmapRecord* d, const ImageRect* r) { return effectSliceSeeded(s, d, r, clockSeed()); }
ImageResult effectSpread(BitmapRecord* s, BitmapRecord* d, const ImageRect* r, int32_t a) {
    return effectSpreadSeeded(s, d, r, a, clockSeed());
}
ImageResult effectTile(BitmapRecord* s, BitmapRecord* d, const ImageRect* r, int32_t a) {
    return effectTileSeeded(s, d, r, a, clockSeed());
}

namespace {

// Bilinear mix of the four pixels at (x, y) .. (x + 1, y + 1) with fractions
// u and v in 0..1; 16-bit components are mixed as such.
void mixPixel(const BitmapRecord* src, int64_t x, int64_t y, double u, double v, uint8_t* out, int bpp) {
    const uint8_t* a = pixelAt(src, x, y, bpp);
    const uint8_t* b = a + bpp;
    const uint8_t* c = pixelAt(src, x, y + 1, bpp);
    const uint8_t* d = c + bpp;
    if (src->bitsPerComponent == 16) {
        for (int k = 0; k + 1 < bpp; k += 2) {
            uint16_t pa, pb, pc, pd;
            // Copied through memcpy because a component's address need not be aligned for a 16-bit
            // read.
            std::memcpy(&pa, a + k, 2), std::memcpy(&pb, b + k, 2), std::memcpy(&pc, c + k, 2), std::memcpy(&pd, d + k, 2);
            const uint16_t m = uint16_t(int((pc * (1 - u) + pd * u) * v + (pa * (1 - u) + pb * u) * (1 - v)));
            std::memcpy(out + k, &m, 2);
        }
    } else if (src->bitsPerComponent > 8) {
        std::memcpy(out, a, size_t(bpp));  // no mixing rule for other depths: the nearest pixel
    } else {
        for (int k = 0; k < bpp; ++k)
            out[k] = uint8_t(int((c[k] * (1 - u) + d[k] * u) * v + (a[k] * (1 - u) + b[k] * u) * (1 - v)));
    }
}

}  // namespace

// Works backwards: for each target pixel it finds the source point that the turn brings there, so
// the swirl leaves no holes.
ImageResult effectSwirl(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t angle) {
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return effectSwirl(c, nullptr, rect, angle); });
    Frame f;
    const ImageResult begun = frameBegin(src, rect, &f);
    if (begun != kImageOk) return begun;
    const ImageRect r = f.r;
    const int w = r.width, h = r.height, bpp = f.bpp;
    const double cx = w / 2.0, cy = h / 2.0, radius = cx > cy ? cx : cy;
    // The integer quotient of the sides, as the look has always used.
    const int fx = h < w ? 1 : h / w, fy = h < w ? w / h : 1;
    const double turn = angle * M_PI / 180;
    const BitmapRecord* in = src;
    // A task writes only its own row and reads only the source, so rows can run in any order.
    opParallelRows<int>(opWorthThreads(src), 0, h, [&](int j) {
        for (int i = 0; i < w; ++i) {
            uint8_t* out = pixelAt(&f.out, int64_t(r.x) + i, int64_t(r.y) + j, bpp);
            const uint8_t* own = pixelAt(in, int64_t(r.x) + i, int64_t(r.y) + j, bpp);
            const double X = (i - cx) * fx, Y = (j - cy) * fy, d = std::sqrt(X * X + Y * Y);
            if (d >= radius) {
                std::memcpy(out, own, size_t(bpp));
                continue;
            }
            // The turn is full at the centre and fades to nothing at the radius, so the swirl
            // joins the still pixels without a seam. Halfway out, an angle of 90 gives 0.25 x 90 =
            // 22.5 degrees.
            const double t = (1 - d / radius) * (1 - d / radius) * turn;
            // Rotates in the stretched coordinates, then divides by fx and fy to return to pixels.
            const double sx = (X * std::cos(t) - Y * std::sin(t)) / fx + cx;
            const double sy = (Y * std::cos(t) + X * std::sin(t)) / fy + cy;
            // Floor, not truncation: a point just left of or above the
            // rectangle must not be extrapolated from the pixels beside it.
            const double L = std::floor(sx), B = std::floor(sy);
            // The limit is w - 2 because mixPixel also reads the next column and row: at width 10
            // the last usable L is 8. Points beyond it keep their own pixel.
            if (L >= 0 && L <= w - 2 && B >= 0 && B <= h - 2)
                mixPixel(in, int64_t(r.x) + int64_t(L), int64_t(r.y) + int64_t(B), sx - L, sy - B, out, bpp);
            else
                std::memcpy(out, own, size_t(bpp));
        }
    });
    opFinishRebuilt(src, dst, &f.out);
    return kImageOk;
}

ImageResult effectWaves(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, double wavelength, double phase,
                        double amplitude) {
    if (src->pixelType == kPixBilevel) return kImageUnsupportedType;
    // The distance is divided by the wavelength, so 0 is refused; a negative one is accepted.
    if (wavelength == 0 || !std::isfinite(wavelength) || !std::isfinite(phase) || !std::isfinite(amplitude))
        return kImageBadParameter;
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return effectWaves(c, nullptr, rect, wavelength, phase, amplitude); });
    Frame f;
    const ImageResult begun = frameBegin(src, rect, &f);
    if (begun != kImageOk) return begun;
    const ImageRect r = f.r;
    const int w = r.width, h = r.height, bpp = f.bpp;
    const double W = w, H = h;
    // Wavelength and amplitude are in units that make the longer side 500 long, so the look
    // follows the picture's size. For 1000 x 500, sx is 0.5 and sy is 2, and an amplitude of 10
    // moves at most 20 columns and 5 rows.
    const double sx = w > h ? 500 / W : (H / W) * 500 / W;
    const double sy = w > h ? (W / H) * 500 / H : 500 / H;
    const double shift = phase * M_PI / 180;
    const BitmapRecord* in = src;
    opParallelRows<int>(opWorthThreads(src), 0, h, [&](int j) {
        for (int i = 0; i < w; ++i) {
            const double X = (i - W / 2) * sx, Y = (j - H / 2) * sy, d = std::sqrt(X * X + Y * Y);
            // The offset depends only on the distance from the centre, which makes the waves
            // rings, one full cycle per wavelength.
            const double t = std::sin(d / wavelength * 2 * M_PI + shift) * amplitude;
            // The same offset goes to both axes. The range test comes before the integer casts, so
            // a huge or NaN coordinate ends as a zeroed pixel instead of an invalid cast.
            const double col = (t + X) / sx + W / 2, row = (t + Y) / sy + H / 2;
            uint8_t* out = pixelAt(&f.out, int64_t(r.x) + i, int64_t(r.y) + j, bpp);
            // Truncated toward zero, so anything above -1 lands in the first
            // column or row.
            if (col > -1 && col < W && row > -1 && row < H)
                std::memcpy(out, pixelAt(in, int64_t(r.x) + int64_t(col), int64_t(r.y) + int64_t(row), bpp), size_t(bpp));
            else
                std::memset(out, 0, size_t(bpp));
        }
    });
    opFinishRebuilt(src, dst, &f.out);
    return kImageOk;
}

// Method 0 mirrors left to right, 1 mirrors top to bottom, and any other value does both. Pixels
// are copied whole, never mixed.
ImageResult effectMirrorSymmetry(BitmapRecord* src, BitmapRecord* dst, int32_t method) {
    if (src->pixelType == kPixBilevel) return kImageBadParameter;
    ImageRect r;
    BitmapRecord* bm = nullptr;
    const ImageResult begun = opBeginInPlace(src, dst, nullptr, &r, &bm);
    if (begun != kImageOk) return begun;
    const int bpp = bitmapPixelBytes(bm);
    const int32_t W = bm->width, H = bm->height;
    if (method != 1) {
        // Column c is the axis and stays. With W = 5, columns 3 and 4 take 1 and 0; with W = 4,
        // only column 3 changes, taking column 1. Sources lie left of c and are never overwritten,
        // so working in place is sound.
        const int32_t c = W / 2;
        for (int32_t y = 0; y < H; ++y) {
            uint8_t* row = bitmapRow(bm, y);
            for (int32_t k = 1; c + k < W; ++k)
                std::memcpy(row + int64_t(c + k) * bpp, row + int64_t(c - k) * bpp, size_t(bpp));
        }
    }
    if (method != 0) {
        // The same scheme by rows; when both passes run, the rows copied here are already mirrored
        // sideways.
        const int32_t m = H / 2;
        for (int32_t k = 1; m + k < H; ++k)
            std::memcpy(bitmapRow(bm, m + k), bitmapRow(bm, m - k), size_t(int64_t(W) * bpp));
    }
    return kImageOk;
}
