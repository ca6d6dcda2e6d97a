#include "lib/ops/uniformlines.h"

#include <cstring>
#include <vector>

#include "lib/ops/canvas.h"
#include "lib/ops/opcommon.h"

namespace {

struct Layout {
    int red, green, blue, alpha;  // alpha -1: taken as 255
};

Layout layoutOf(uint16_t type) {
    const ChannelOffsets o = channelOffsetsFor(type);
    if (o.red == o.blue) return {0, 1, 2, -1};  // RGB-ordered types without a table entry (CMYK)
    return {o.red, o.green, o.blue, o.alpha};
}

struct Matcher {
    bool oneByte;
    Layout l;
    int ref[4];  // value or red, green, blue, alpha
    int64_t tol;
    int bpp;

    bool matches(const uint8_t* p) const {
        if (oneByte) return tol == 0 ? p[0] == ref[0] : (p[0] >= ref[0] - tol && p[0] <= ref[0] + tol);
        if (bpp >= 4 && (l.alpha >= 0 ? p[l.alpha] : 255) != ref[3]) return false;
        const int r = p[l.red], g = p[l.green], b = p[l.blue];
        if (tol == 0) return r == ref[0] && g == ref[1] && b == ref[2];
        const int64_t dr = r - ref[0], dg = g - ref[1], db = b - ref[2];
        return dr * dr + dg * dg + db * db <= tol * tol;
    }
};

void buildReference(const BitmapRecord* bm, const uint8_t* colour, Matcher* m) {
    if (!m->oneByte) {
        if (colour) {
            for (int c = 0; c < 4; ++c) m->ref[c] = colour[c];
        } else {
            const uint8_t* p = bitmapRow(bm, 0);
            m->ref[0] = p[m->l.red], m->ref[1] = p[m->l.green], m->ref[2] = p[m->l.blue];
            m->ref[3] = m->l.alpha >= 0 ? p[m->l.alpha] : 255;
        }
        return;
    }
    m->ref[3] = 255;
    if (!colour) {
        m->ref[0] = bitmapRow(bm, 0)[0];
        return;
    }
    m->ref[0] = 0;
    for (int i = 0; i < bm->colorsUsed && i < 256; ++i) {
        int r, g, b;
        if (bm->pixelType == kPixPalette && bm->palette) {
            r = bm->palette[kPalRed + i], g = bm->palette[kPalGreen + i], b = bm->palette[kPalBlue + i];
        } else {
            r = g = b = bm->colorsUsed > 1 ? i * 255 / (bm->colorsUsed - 1) : 0;
        }
        if (r == colour[0] && g == colour[1] && b == colour[2]) {
            m->ref[0] = i;
            return;
        }
    }
}

}  // namespace

ImageResult transformRemoveUniformLines(BitmapRecord* src, BitmapRecord* dst, const uint8_t* colour, int32_t flags,
                                        int32_t tolerance) {
    if (!src || !src->pixels || src->width < 1 || src->height < 1) return kImageBadParameter;
    if (tolerance < 0) return kImageBadParameter;
    if (src->pixelType == kPixBilevel) return transformAutoCropAllEdges(src, dst, colour, tolerance);
    if (bitmapIsDeep(src)) return kImageUnsupportedType;
    const int32_t W = src->width, H = src->height;
    Matcher m{};
    m.bpp = bitmapPixelBytes(src);
    m.oneByte = m.bpp == 1;
    m.l = layoutOf(src->pixelType);
    m.tol = tolerance;
    buildReference(src, colour, &m);

    std::vector<uint8_t> rowUniform(size_t(H), 1), colUniform(size_t(W), 1);
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* row = bitmapRow(src, y);
        for (int32_t x = 0; x < W; ++x) {
            if (!m.matches(row + int64_t(x) * m.bpp)) rowUniform[size_t(y)] = colUniform[size_t(x)] = 0;
        }
    }
    std::vector<int32_t> rows, cols;
    for (int32_t y = 0; y < H; ++y)
        if (!(rowUniform[size_t(y)] && (flags & kRemoveUniformRows))) rows.push_back(y);
    for (int32_t x = 0; x < W; ++x)
        if (!(colUniform[size_t(x)] && (flags & kRemoveUniformColumns))) cols.push_back(x);
    // All background: there are no lines to keep apart from the rest, so the page stays.
    if (rows.empty() || cols.empty()) return dst ? bitmapCopy(src, dst) : ImageResult(kImageOk);

    BitmapRecord out;
    if (bitmapAllocateLayout(&out, src, int32_t(cols.size()), int32_t(rows.size())) != kImageOk) return kImageNoMemory;
    bitmapCopyIndexAndAttributes(&out, src);
    const bool allColumns = int32_t(cols.size()) == W;
    for (size_t k = 0; k < rows.size(); ++k) {
        const uint8_t* s = bitmapRow(src, rows[k]);
        uint8_t* d = bitmapRow(&out, int32_t(k));
        if (allColumns) {
            std::memcpy(d, s, size_t(W) * m.bpp);
            continue;
        }
        for (size_t c = 0; c < cols.size(); ++c) std::memcpy(d + c * m.bpp, s + int64_t(cols[c]) * m.bpp, size_t(m.bpp));
    }
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}
