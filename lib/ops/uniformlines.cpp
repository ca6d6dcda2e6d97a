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
    int ref[4];  // red, green, blue, alpha
    int64_t tol;
    int bpp;
    bool indexMatches[256];  // one-byte pixels: whether each value's colour matches

    bool colourMatches(int r, int g, int b) const {
        if (tol == 0) return r == ref[0] && g == ref[1] && b == ref[2];
        const int64_t dr = r - ref[0], dg = g - ref[1], db = b - ref[2];
        return dr * dr + dg * dg + db * db <= tol * tol;
    }

    bool matches(const uint8_t* p) const {
        if (oneByte) return indexMatches[p[0]];
        if (bpp >= 4 && (l.alpha >= 0 ? p[l.alpha] : 255) != ref[3]) return false;
        return colourMatches(p[l.red], p[l.green], p[l.blue]);
    }
};

// The colour a one-byte pixel shows: its palette entry, or its grey level.
void oneByteColour(const BitmapRecord* bm, int v, int* r, int* g, int* b) {
    if (bm->pixelType == kPixPalette && bm->palette) {
        *r = bm->palette[kPalRed + v], *g = bm->palette[kPalGreen + v], *b = bm->palette[kPalBlue + v];
        return;
    }
    const int levels = bm->colorsUsed >= 2 && bm->colorsUsed <= 256 ? bm->colorsUsed : 256;
    *r = *g = *b = v < levels ? v * 255 / (levels - 1) : 255;
}

// Indexes and grey levels are matched by the colours they show, as an RGB
// copy of the picture would be.
void buildReference(const BitmapRecord* bm, const uint8_t* colour, Matcher* m) {
    m->ref[3] = 255;
    if (colour) {
        for (int c = 0; c < 4; ++c) m->ref[c] = colour[c];
    } else if (m->oneByte) {
        oneByteColour(bm, bitmapRow(bm, 0)[0], &m->ref[0], &m->ref[1], &m->ref[2]);
    } else {
        const uint8_t* p = bitmapRow(bm, 0);
        m->ref[0] = p[m->l.red], m->ref[1] = p[m->l.green], m->ref[2] = p[m->l.blue];
        m->ref[3] = m->l.alpha >= 0 ? p[m->l.alpha] : 255;
    }
    if (!m->oneByte) return;
    for (int v = 0; v < 256; ++v) {
        int r, g, b;
        oneByteColour(bm, v, &r, &g, &b);
        m->indexMatches[v] = m->colourMatches(r, g, b);
    }
}

}  // namespace

ImageResult transformRemoveUniformLines(BitmapRecord* src, BitmapRecord* dst, const uint8_t* colour, int32_t flags,
                                        int32_t tolerance) {
    if (!src || !src->pixels || src->width < 1 || src->height < 1) return kImageBadParameter;
    if (tolerance < 0) return kImageBadParameter;
    if (src->pixelType == kPixBilevel) return transformAutoCropAllEdges(src, dst, colour, tolerance);
    if (src->bitsPerComponent > 16) return kImageUnsupportedType;
    const int32_t W = src->width, H = src->height;
    // 16-bit and CMYK samples are matched by the colours of their 8-bit
    // colour copy; the lines kept are copied from the picture itself.
    BitmapRecord view{};
    const bool viewed = bitmapIsDeep(src) || src->pixelType == kPixCmyk;
    if (viewed) {
        const ImageResult r = colourView(src, &view);
        if (r != kImageOk) return r;
    }
    const BitmapRecord* seen = viewed ? &view : src;
    Matcher m{};
    m.bpp = bitmapPixelBytes(seen);
    m.oneByte = m.bpp == 1;
    m.l = layoutOf(seen->pixelType);
    m.tol = tolerance;
    buildReference(seen, colour, &m);

    std::vector<uint8_t> rowUniform(size_t(H), 1), colUniform(size_t(W), 1);
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* row = bitmapRow(seen, y);
        for (int32_t x = 0; x < W; ++x) {
            if (!m.matches(row + int64_t(x) * m.bpp)) rowUniform[size_t(y)] = colUniform[size_t(x)] = 0;
        }
    }
    bitmapFree(&view);
    const int bpp = bitmapPixelBytes(src);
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
            std::memcpy(d, s, size_t(W) * bpp);
            continue;
        }
        for (size_t c = 0; c < cols.size(); ++c) std::memcpy(d + c * bpp, s + int64_t(cols[c]) * bpp, size_t(bpp));
    }
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}
