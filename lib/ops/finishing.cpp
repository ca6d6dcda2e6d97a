/*
 * Applies finishing effects that build their result in a record of their own and pass it to
 * opCommitRebuilt as the last step, so the error returns come before the commit. The bevel and the
 * deinterlacer share rectEffectBegin, which clips the rectangle and prepares the copy they write
 * into. Both first send pictures whose stored values cannot be mixed through a colour copy, on
 * which they call themselves again with a null dst. Charcoal instead chains filters in place on a
 * grey copy.
 */
#include "lib/ops/finishing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "lib/ops/convert.h"
#include "lib/ops/convolve.h"
#include "lib/ops/opcommon.h"
#include "lib/ops/tones.h"

// ---- vignette ---------------------------------------------------------------

ImageResult effectVignette(BitmapRecord* src, BitmapRecord* dst, double power, double radius, int32_t offsetX,
                           int32_t offsetY, const uint8_t* colour) {
    if (!src || !src->pixels) return kImageBadParameter;
    // The tests are written as negated ranges so that NaN, which fails each comparison, is refused
    // too.
    if (!(power > 0 && power <= 1000) || !(radius > 0 && radius <= 1e6)) return kImageBadParameter;
    if (!(src->pixelType & kPixTrueColor) || bitmapIsDeep(src)) return kImageUnsupportedType;
    BitmapRecord out;
    if (bitmapAllocateLayout(&out, src, src->width, src->height) != kImageOk) return kImageNoMemory;
    out.colorsUsed = src->colorsUsed;
    out.transparentIndex = -1;
    bitmapCopyAttributes(&out, src);
    // One entry for each ten-thousandth of the squared distance, both ends included, so pow is not
    // called per pixel. An entry is the weight of the picture out of 255: with power 2, entry 5000
    // is (1 - 0.25) * 255, cut to 191.
    std::vector<int> table(10001);
    for (int i = 0; i <= 10000; ++i) table[size_t(i)] = int((1 - std::pow(i / 10000.0, power)) * 255);

    const int bpp = bitmapPixelBytes(src);
    const uint8_t black[3] = {0, 0, 0};
    const uint8_t* rgb = colour ? colour : black;
    // Target byte of each colour channel; CMYK takes them as blue, green, red.
    int target[3];
    const ChannelOffsets o = channelOffsetsFor(src->pixelType);
    if (src->pixelType == kPixCmyk) target[0] = 2, target[1] = 1, target[2] = 0;
    else target[0] = o.red, target[1] = o.green, target[2] = o.blue;
    // A one-pixel side has no half-width to divide by.
    const double hw = std::max(1, src->width / 2), hh = std::max(1, src->height / 2);
    // Distances stay squared, which saves a root; power therefore bends the squared distance, and
    // power 1 already falls off quadratically.
    const double r2 = radius * radius;
    opParallelRows<int32_t>(opWorthThreads(src), 0, src->height, [&](int32_t y) {
        const uint8_t* s = bitmapRow(src, y);
        uint8_t* d = bitmapRow(&out, y);
        // The whole row is copied first because the loop rewrites three bytes of a pixel only; a
        // fourth byte such as alpha comes through from here.
        std::memcpy(d, s, size_t(src->width) * bpp);
        const double dy = ((y - src->height / 2) - double(offsetY)) / hh;
        for (int32_t x = 0; x < src->width; ++x) {
            const double dx = ((x - src->width / 2) - double(offsetX)) / hw;
            const double dd = (dx * dx + dy * dy) / r2;
            // With radius 1 and no offset the middle of an edge lies near dd = 1, the last table
            // entry, while a corner is near 2 and takes the full tint. Cutting off above 1 also
            // keeps the index inside the table.
            const int k = dd < 0 ? 255 : (dd > 1 ? 0 : table[size_t(dd * 10000)]);
            uint8_t* p = d + int64_t(x) * bpp;
            // The weights add up to 255, so the sum fits a byte again: a tone of 200 with k = 191
            // over black gives 38200 / 255 = 149.
            for (int c = 0; c < 3; ++c) p[target[c]] = uint8_t((p[target[c]] * k + rgb[c] * (255 - k)) / 255);
        }
    });
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

// ---- shared frame of the rectangle effects -----------------------------------

// Result record for an effect over a rectangle: pixels outside it copied,
// palette and colours kept, no transparent index.
static ImageResult rectEffectBegin(BitmapRecord* src, const ImageRect* rect, ImageRect* r, BitmapRecord* out) {
    if (!src || !src->pixels) return kImageBadParameter;
    if (src->pixelType == kPixBilevel) return kImageUnsupportedType;
    // The effects loop over the clipped r, not over the caller's rectangle, so their row and
    // column arithmetic stays inside the picture.
    if (bitmapClipRectangle(src, rect, r) != kImageOk) return kImageBadParameter;
    const ImageResult p = filterPrepareResult(src, *r, out);
    if (p != kImageOk) return p;
    out->colorsUsed = src->colorsUsed;
    out->transparentIndex = -1;
    bitmapCopyAttributes(out, src);
    return kImageOk;
}

// ---- 3D border ----------------------------------------------------------------

ImageResult effectBorder3d(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, const uint8_t* colour,
                           int32_t width) {
    // A null colour has to be refused before its bytes are compared below. Width 0 is accepted: no
    // pixel then counts as border and the result is a plain copy.
    if (width < 0 || !colour) return kImageBadParameter;
    if (src && bitmapIsDeep(src)) return kImageUnsupportedType;
    // The bevel mixes tones: palette indexes become the colours they name,
    // and a grey picture takes a colour that is not grey in colour pixels.
    const bool greyColour = colour[0] == colour[1] && colour[1] == colour[2];
    if (src && src->pixels && (colourTargetFor(src) || (src->pixelType == kPixGrey && !greyColour))) {
        // A grey target would lose the hue of the border, so it becomes RGB; a grey picture
        // reaching this with target 0 does too. Only a grey border keeps the grey target.
        uint16_t target = colourTargetFor(src);
        if (target == 0 || (target == kTargetGrey256 && !greyColour)) target = kTargetRgb;
        return runOnColoursAs(src, dst, target,
                              [&](BitmapRecord* c) { return effectBorder3d(c, nullptr, rect, colour, width); });
    }
    ImageRect r;
    BitmapRecord out;
    const ImageResult b = rectEffectBegin(src, rect, &r, &out);
    if (b != kImageOk) return b;
    const int bpp = bitmapPixelBytes(src);
    // The border colour in the byte order of the pixel, so the mixing loop can go by byte number.
    // CMYK skips both branches below and mixes with 255 in each byte.
    uint8_t c[4] = {255, 255, 255, 255};
    int alpha = -1;
    if (src->pixelType & (kPixAny3 | kPixAny4) && src->pixelType != kPixCmyk) {
        const ChannelOffsets o = channelOffsetsFor(src->pixelType);
        c[o.red] = colour[0], c[o.green] = colour[1], c[o.blue] = colour[2];
        alpha = o.alpha;
    } else if (src->pixelType == kPixGrey) {
        c[0] = colour[0];
    }
    const int32_t n = r.height, o = r.width, w = width;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* s = bitmapRow(src, r.y + i) + int64_t(r.x) * bpp;
        uint8_t* d = bitmapRow(&out, r.y + i) + int64_t(r.x) * bpp;
        for (int32_t h = 0; h < o; ++h) {
            // The sides are mitred at the corners: in the first w rows the left edge reaches only
            // to column i, and the last w rows narrow it again. With w = 3, row 1 gives columns 0
            // and 1 to the left side, the last column to the right side and the rest to the top.
            const bool left = h < w && (i >= w || h <= i) && (i <= n - w || h <= n - i);
            const bool right = h >= o - w && (i >= w || o - h <= i) && (i <= n - w || o - h <= n - i);
            const bool top = i < w, bottom = i >= n - w;
            for (int v = 0; v < bpp; ++v) {
                const int x = s[int64_t(h) * bpp + v], cv = c[v < 4 ? v : 3];
                int y = x;
                // A shading, not a cut-out: cover stays as it was.
                if (v == alpha) {
                    d[int64_t(h) * bpp + v] = uint8_t(x);
                    continue;
                }
                // Left and top are lightened, right and bottom darkened, each with its own share
                // of the colour: 50, 40, 20 and 10 percent. A tone of 100 with colour 200 becomes
                // 190 left, 88 right, 164 top and 38 bottom. The shares add up to 100, so the
                // result fits a byte. The order of the tests decides where sides overlap in a
                // rectangle narrower than two borders.
                if (left) y = (cv + std::min(x + 80, 255)) * 50 / 100;
                else if (right) y = (cv + 4 * std::max(x - 40, 0)) * 20 / 100;
                else if (top) y = (60 * std::min(x + 40, 255) + 40 * cv) / 100;
                else if (bottom) y = (9 * std::max(x - 80, 0) + cv) * 10 / 100;
                d[int64_t(h) * bpp + v] = uint8_t(y);
            }
        }
    }
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

// ---- charcoal -------------------------------------------------------------------

ImageResult effectCharcoal(BitmapRecord* src, BitmapRecord* dst) {
    if (!src || !src->pixels) return kImageBadParameter;
    if (src->pixelType == kPixBilevel) return kImageUnsupportedType;
    BitmapRecord grey{};
    ImageResult r = convertBitmapType(src, &grey, kTargetGrey256, kDitherNone);
    if (r != kImageOk) return r;
    // The outline must come before the negation, which turns bright lines on black into dark lines
    // on white.
    r = filterOutline5x5(&grey, nullptr);
    if (r == kImageOk) r = adjustNegate(&grey, nullptr, nullptr);
    // Either filter may have failed; only the grey copy is released, and src and dst have not been
    // touched yet.
    if (r != kImageOk) {
        bitmapFree(&grey);
        return r;
    }
    opCommitRebuilt(src, dst, &grey);
    return kImageOk;
}

// ---- clear transparent ------------------------------------------------------------

ImageResult alphaClearTransparent(BitmapRecord* src, BitmapRecord* dst) {
    if (!src || !src->pixels) return kImageBadParameter;
    // Pixels of fewer than four bytes count as a bad parameter, while four-byte types without a
    // usable alpha are reported as unsupported below. The row loop's step of 4 rests on both
    // checks.
    if (bitmapPixelBytes(src) < 4) return kImageBadParameter;
    // CMYK's fourth byte is black, not alpha; deep alpha is two bytes.
    const int alpha = pixelTypeAlphaByte(src->pixelType);
    if (alpha < 0 || bitmapIsDeep(src)) return kImageUnsupportedType;
    BitmapRecord out;
    if (bitmapAllocateLayout(&out, src, src->width, src->height) != kImageOk) return kImageNoMemory;
    bitmapCopyIndexAndAttributes(&out, src);
    opParallelRows<int32_t>(opWorthThreads(src), 0, src->height, [&](int32_t y) {
        const uint8_t* s = bitmapRow(src, y);
        uint8_t* d = bitmapRow(&out, y);
        // Only alpha 0 clears: a pixel with alpha 1 keeps its four bytes.
        for (int32_t x = 0; x < src->width; ++x, s += 4, d += 4)
            if (s[alpha]) std::memcpy(d, s, 4);  // out is zeroed already
    });
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

// ---- deinterlace --------------------------------------------------------------------

ImageResult filterDeinterlace(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t flags) {
    // The average of two palette indexes would name an unrelated colour, so such pictures are
    // worked on as colours, in duplicate mode as well.
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return filterDeinterlace(c, nullptr, rect, flags); });
    ImageRect r;
    BitmapRecord out;
    const ImageResult b = rectEffectBegin(src, rect, &r, &out);
    if (b != kImageOk) return b;
    const int bpp = bitmapPixelBytes(src);
    const bool keepEven = flags & kDeinterlaceKeepEven, deep = bitmapIsDeep(src);
    // Rows are counted from the top of the clipped rectangle, so with r.y = 1 the even field
    // starts at picture row 1.
    const int32_t n = r.height;
    const size_t span = size_t(r.width) * bpp;
    auto srcAt = [&](int32_t i) { return bitmapRow(src, r.y + i) + int64_t(r.x) * bpp; };
    auto outAt = [&](int32_t i) { return bitmapRow(&out, r.y + i) + int64_t(r.x) * bpp; };
    // A row of the kept field stays; a dropped one at the edge has a kept
    // neighbour on one side only and takes it.
    const auto kept = [&](int32_t i) { return (i % 2 == 0) == keepEven || n == 1; };
    // Asked only for dropped rows, and a single row always counts as kept, so a neighbour exists.
    // Keeping the odd field of five rows maps row 0 to 1, row 2 to 3 and row 4 back to 3.
    const auto keptNeighbour = [&](int32_t i) { return i == 0 ? 1 : i == n - 1 ? n - 2 : (keepEven ? i - 1 : i + 1); };
    if (flags & kDeinterlaceDuplicate) {
        // Each dropped row repeats the kept row of its pair.
        for (int32_t i = 0; i < n; ++i) std::memcpy(outAt(i), srcAt(kept(i) ? i : keptNeighbour(i)), span);
    } else {
        // Rows can run in parallel because each reads src alone and writes only its own row of
        // out.
        opParallelRows<int32_t>(opWorthThreads(src), 0, n, [&](int32_t i) {
            if (kept(i) || i == 0 || i == n - 1) {
                std::memcpy(outAt(i), srcAt(kept(i) ? i : keptNeighbour(i)), span);
                return;
            }
            // Parity alternates, so both neighbours of a dropped inner row belong to the kept
            // field.
            const uint8_t *a = srcAt(i - 1), *c = srcAt(i + 1);
            uint8_t* d = outAt(i);
            if (deep) {
                // Whole 16-bit samples: averaging their bytes apart would lose the carry.
                for (size_t k = 0; k + 1 < span; k += 2) {
                    // Samples are stored low byte first: 0x00FF and 0x0101 average to 0x0100,
                    // where separate bytes would give 0x0080.
                    const unsigned v = (unsigned(a[k] | a[k + 1] << 8) + unsigned(c[k] | c[k + 1] << 8)) >> 1;
                    d[k] = uint8_t(v), d[k + 1] = uint8_t(v >> 8);
                }
            } else {
                // The sum is formed as int, so it cannot wrap at 255; halves round down, 10 and 13
                // giving 11.
                for (size_t k = 0; k < span; ++k) d[k] = uint8_t((a[k] + c[k]) >> 1);
            }
        });
    }
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}
