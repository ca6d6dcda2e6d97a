#include "lib/ops/quantize.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "lib/core/libutil.h"
#include "lib/ops/opcommon.h"
#include "lib/ops/pixel_reader.h"

// Histogram cells: 5 bits of red, 6 of green, 5 of blue.
constexpr int kHistR = 32, kHistG = 64, kHistB = 32;
// Weighted step of one cell along each axis (shift times colour weight).
constexpr int kScaleR = 2, kScaleG = 3, kScaleB = 1;

typedef uint16_t HistCell;

struct QuantBox {
    int32_t rmin, rmax, gmin, gmax, bmin, bmax;
    int32_t volume;
    int32_t colorCount;
};

struct Quantizer {
    HistCell* hist;      // [r][g][b], later the inverse-map cache
    int wanted;
    int found;
    uint8_t palette[kPaletteBytes];
    void (*selectColours)(Quantizer*);
    ImageResult (*mapPixels)(Quantizer*, const BitmapRecord*, const PixelReader&, BitmapRecord*);
    void (*release)(Quantizer*);
};

static inline HistCell& cell(HistCell* h, int r, int g, int b) { return h[(r * kHistG + g) * kHistB + b]; }

// ---- pass one: median cut ---------------------------------------------------

static bool planeHasColour(HistCell* h, int axis, int v, const QuantBox& b) {
    for (int r = (axis == 0 ? v : b.rmin); r <= (axis == 0 ? v : b.rmax); ++r)
        for (int g = (axis == 1 ? v : b.gmin); g <= (axis == 1 ? v : b.gmax); ++g)
            for (int c = (axis == 2 ? v : b.bmin); c <= (axis == 2 ? v : b.bmax); ++c)
                if (cell(h, r, g, c)) return true;
    return false;
}

static void shrinkBox(HistCell* h, QuantBox* b) {
    int32_t* mins[3] = {&b->rmin, &b->gmin, &b->bmin};
    int32_t* maxs[3] = {&b->rmax, &b->gmax, &b->bmax};
    for (int axis = 0; axis < 3; ++axis) {
        if (*maxs[axis] <= *mins[axis]) continue;
        for (int v = *mins[axis]; v <= *maxs[axis]; ++v)
            if (planeHasColour(h, axis, v, *b)) {
                *mins[axis] = v;
                break;
            }
        for (int v = *maxs[axis]; v >= *mins[axis]; --v)
            if (planeHasColour(h, axis, v, *b)) {
                *maxs[axis] = v;
                break;
            }
    }
    const int32_t dr = (b->rmax - b->rmin) * 16, dg = (b->gmax - b->gmin) * 12, db = (b->bmax - b->bmin) * 8;
    b->volume = dr * dr + dg * dg + db * db;
    int32_t count = 0;
    for (int r = b->rmin; r <= b->rmax; ++r)
        for (int g = b->gmin; g <= b->gmax; ++g)
            for (int c = b->bmin; c <= b->bmax; ++c) count += cell(h, r, g, c) != 0;
    b->colorCount = count;
}

static void boxColour(HistCell* h, const QuantBox& b, uint8_t* palette, int index) {
    int64_t total = 0, rs = 0, gs = 0, bs = 0;
    for (int r = b.rmin; r <= b.rmax; ++r)
        for (int g = b.gmin; g <= b.gmax; ++g)
            for (int c = b.bmin; c <= b.bmax; ++c) {
                const int64_t n = cell(h, r, g, c);
                if (!n) continue;
                total += n;
                rs += n * (r * 8 + 4);
                gs += n * (g * 4 + 2);
                bs += n * (c * 8 + 4);
            }
    if (!total) return;
    palette[kPalRed + index] = uint8_t((rs + total / 2) / total);
    palette[kPalGreen + index] = uint8_t((gs + total / 2) / total);
    palette[kPalBlue + index] = uint8_t((bs + total / 2) / total);
}

static void medianCut(Quantizer* q) {
    QuantBox boxes[256];
    int count = 1;
    boxes[0] = QuantBox{0, kHistR - 1, 0, kHistG - 1, 0, kHistB - 1, 0, 0};
    shrinkBox(q->hist, &boxes[0]);
    while (count < q->wanted) {
        int pick = -1;
        if (count * 2 <= q->wanted) {
            int32_t best = 0;
            for (int i = 0; i < count; ++i)
                if (boxes[i].colorCount > best && boxes[i].volume > 0) best = boxes[i].colorCount, pick = i;
        } else {
            int32_t best = 0;
            for (int i = 0; i < count; ++i)
                if (boxes[i].volume > best) best = boxes[i].volume, pick = i;
        }
        if (pick < 0) break;
        QuantBox& a = boxes[pick];
        QuantBox& b = boxes[count];
        b = a;
        const int32_t mr = (a.rmax - a.rmin) * 16, mg = (a.gmax - a.gmin) * 12, mb = (a.bmax - a.bmin) * 8;
        if (mb > mr && mb > mg) {
            const int32_t mid = (a.bmax + a.bmin) / 2;
            a.bmax = mid;
            b.bmin = mid + 1;
        } else if (mg >= mr) {
            const int32_t mid = (a.gmax + a.gmin) / 2;
            a.gmax = mid;
            b.gmin = mid + 1;
        } else {
            const int32_t mid = (a.rmax + a.rmin) / 2;
            a.rmax = mid;
            b.rmin = mid + 1;
        }
        shrinkBox(q->hist, &a);
        shrinkBox(q->hist, &b);
        ++count;
    }
    for (int i = 0; i < count; ++i) boxColour(q->hist, boxes[i], q->palette, i);
    q->found = count;
}

// ---- pass two: inverse colour map --------------------------------------------

// Fills the 4 x 8 x 4 block of cache cells that holds cell (r, g, b).
static void fillInverseBlock(Quantizer* q, int r, int g, int b) {
    const int r0 = r >> 2 << 2, g0 = g >> 3 << 3, b0 = b >> 2 << 2;
    const int minR = (r >> 2) * 32 + 4, minG = (g >> 3) * 32 + 2, minB = (b >> 2) * 32 + 4;
    const int maxR = minR + 24, maxG = minG + 28, maxB = minB + 24;
    const int ctrR = (minR + maxR) >> 1, ctrG = (minG + maxG) >> 1, ctrB = (minB + maxB) >> 1;
    const uint8_t* pal = q->palette;
    int32_t minDist[256];
    int32_t bound = INT32_MAX;
    // Least and greatest weighted distance of each colour from the block.
    auto axis = [](int x, int lo, int hi, int ctr, int scale, int32_t* least, int32_t* most) {
        int32_t t;
        if (x < lo) {
            t = (x - lo) * scale;
            *least = t * t;
            t = (x - hi) * scale;
            *most = t * t;
        } else if (x > hi) {
            t = (x - hi) * scale;
            *least = t * t;
            t = (x - lo) * scale;
            *most = t * t;
        } else {
            *least = 0;
            t = (x <= ctr ? x - hi : x - lo) * scale;
            *most = t * t;
        }
    };
    for (int i = 0; i < q->found; ++i) {
        int32_t l0, m0, l1, m1, l2, m2;
        axis(pal[kPalRed + i], minR, maxR, ctrR, kScaleR, &l0, &m0);
        axis(pal[kPalGreen + i], minG, maxG, ctrG, kScaleG, &l1, &m1);
        axis(pal[kPalBlue + i], minB, maxB, ctrB, kScaleB, &l2, &m2);
        minDist[i] = l0 + l1 + l2;
        if (m0 + m1 + m2 < bound) bound = m0 + m1 + m2;
    }
    int32_t bestDist[128];
    uint8_t bestColour[128];
    for (int k = 0; k < 128; ++k) bestDist[k] = INT32_MAX, bestColour[k] = 0;
    constexpr int32_t stepR = 16, stepG = 12, stepB = 8;
    for (int i = 0; i < q->found; ++i) {
        if (minDist[i] > bound) continue;
        int32_t incR = (minR - pal[kPalRed + i]) * kScaleR, incG = (minG - pal[kPalGreen + i]) * kScaleG,
                incB = (minB - pal[kPalBlue + i]) * kScaleB;
        int32_t dist0 = incR * incR + incG * incG + incB * incB;
        incR = incR * (2 * stepR) + stepR * stepR;
        incG = incG * (2 * stepG) + stepG * stepG;
        incB = incB * (2 * stepB) + stepB * stepB;
        int k = 0;
        int32_t xr = incR;
        for (int ir = 0; ir < 4; ++ir) {
            int32_t dist1 = dist0, xg = incG;
            for (int ig = 0; ig < 8; ++ig) {
                int32_t dist2 = dist1, xb = incB;
                for (int ib = 0; ib < 4; ++ib, ++k) {
                    if (dist2 < bestDist[k]) bestDist[k] = dist2, bestColour[k] = uint8_t(i);
                    dist2 += xb;
                    xb += 2 * stepB * stepB;
                }
                dist1 += xg;
                xg += 2 * stepG * stepG;
            }
            dist0 += xr;
            xr += 2 * stepR * stepR;
        }
    }
    int k = 0;
    for (int ir = 0; ir < 4; ++ir)
        for (int ig = 0; ig < 8; ++ig)
            for (int ib = 0; ib < 4; ++ib, ++k) cell(q->hist, r0 + ir, g0 + ig, b0 + ib) = HistCell(bestColour[k] + 1);
}

static inline int lookup(Quantizer* q, int r, int g, int b) {
    HistCell& c = cell(q->hist, r >> 3, g >> 2, b >> 3);
    if (!c) fillInverseBlock(q, r >> 3, g >> 2, b >> 3);
    return c - 1;
}

static ImageResult mapPlain(Quantizer* q, const BitmapRecord* src, const PixelReader& ps, BitmapRecord* out) {
    
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* s = bitmapRow(src, y);
        uint8_t* d = bitmapRow(out, y);
        for (int32_t x = 0; x < src->width; ++x) {
            int r, g, b;
            pixelReaderRgb(ps, s, x, &r, &g, &b);
            d[x] = uint8_t(lookup(q, r, g, b));
        }
    }
    return kImageOk;
}

static inline int limitError(int e) {
    const int a = e < 0 ? -e : e;
    const int l = a <= 15 ? a : (a <= 47 ? 16 + (a - 16) / 2 : 32);
    return e < 0 ? -l : l;
}


static ImageResult mapFloydSteinberg(Quantizer* q, const BitmapRecord* src, const PixelReader& ps, BitmapRecord* out) {
    
    const int32_t w = src->width;
    int16_t* errors = static_cast<int16_t*>(std::calloc(size_t(w + 2) * 3, sizeof(int16_t)));
    if (!errors) return kImageNoMemory;
    const uint8_t* pal = q->palette;
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* s = bitmapRow(src, y);
        uint8_t* d = bitmapRow(out, y);
        const bool forward = (y & 1) == 0;
        const int dir = forward ? 1 : -1;
        // The error slot of pixel x is x + 1; slot x + 1 - dir is "previous".
        int16_t* ep = forward ? errors : errors + size_t(w + 1) * 3;
        int cur[3] = {0, 0, 0}, below[3] = {0, 0, 0}, belowPrev[3] = {0, 0, 0};
        for (int32_t i = 0; i < w; ++i) {
            const int32_t x = forward ? i : w - 1 - i;
            int in[3];
            pixelReaderRgb(ps, s, x, &in[0], &in[1], &in[2]);
            int v[3];
            for (int c = 0; c < 3; ++c) {
                const int e = (cur[c] + ep[dir * 3 + c] + 8) >> 4;
                v[c] = clampByte(in[c] + limitError(e));
            }
            const int index = lookup(q, v[0], v[1], v[2]);
            d[x] = uint8_t(index);
            const int got[3] = {pal[kPalRed + index], pal[kPalGreen + index], pal[kPalBlue + index]};
            for (int c = 0; c < 3; ++c) {
                const int err = v[c] - got[c];
                ep[c] = int16_t(belowPrev[c] + err * 3);
                belowPrev[c] = below[c] + err * 5;
                below[c] = err;
                cur[c] = err * 7;
            }
            ep += dir * 3;
        }
        for (int c = 0; c < 3; ++c) ep[c] = int16_t(belowPrev[c]);
    }
    std::free(errors);
    return kImageOk;
}

static void releaseQuantizer(Quantizer* q) {
    if (!q) return;
    std::free(q->hist);
    std::free(q);
}

Quantizer* quantizerCreate(int colours, int dither, uint16_t pixelType) {
    (void)pixelType;  // both mappers read pixels through PixelReader
    Quantizer* q = static_cast<Quantizer*>(std::calloc(1, sizeof(Quantizer)));
    if (!q) return nullptr;
    q->hist = static_cast<HistCell*>(std::calloc(size_t(kHistR) * kHistG * kHistB, sizeof(HistCell)));
    if (!q->hist) {
        std::free(q);
        return nullptr;
    }
    q->wanted = colours;
    q->selectColours = medianCut;
    q->mapPixels = dither ? mapFloydSteinberg : mapPlain;
    q->release = releaseQuantizer;
    return q;
}

// ---- exact palettes ----------------------------------------------------------

static ImageResult allocatePaletteResult(const BitmapRecord* src, BitmapRecord* out) {
    if (bitmapAllocate(out, kPixPalette, src->rowAlignment, src->width, src->height) != kImageOk) return kImageNoMemory;
    bitmapCopyAttributes(out, src);
    return kImageOk;
}

ImageResult quantizeExactIndexed(BitmapRecord* src, BitmapRecord* dst, int colours, bool* done) {
    *done = false;
    uint64_t counts[256] = {0};
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* s = bitmapRow(src, y);
        for (int32_t x = 0; x < src->width; ++x) ++counts[s[x]];
    }
    int order[256], distinct = 0;
    for (int v = 0; v < 256; ++v) {
        order[v] = v;
        distinct += counts[v] != 0;
    }
    if (distinct > colours) return kImageOk;
    // Most frequent first; equal counts keep the lower value first.
    std::stable_sort(order, order + 256, [&](int a, int b) { return counts[a] > counts[b]; });
    BitmapRecord out;
    if (allocatePaletteResult(src, &out) != kImageOk) return kImageNoMemory;
    PixelReader ps;
    pixelReaderInit(&ps, src, false);
    const int m = src->colorsUsed > 0 && src->colorsUsed <= 256 ? src->colorsUsed : 256;
    uint8_t rank[256];
    if (m < colours) {
        for (int i = 0; i < m; ++i) {
            out.palette[kPalRed + i] = ps.red[i];
            out.palette[kPalGreen + i] = ps.green[i];
            out.palette[kPalBlue + i] = ps.blue[i];
        }
        for (int v = 0; v < 256; ++v) rank[v] = uint8_t(v);
    } else {
        // Only values that occur get an entry; the rest of the palette stays black.
        for (int i = 0; i < distinct; ++i) {
            out.palette[kPalRed + i] = ps.red[order[i]];
            out.palette[kPalGreen + i] = ps.green[order[i]];
            out.palette[kPalBlue + i] = ps.blue[order[i]];
            rank[order[i]] = uint8_t(i);
        }
    }
    bitmapMapBytes(src, &out, rank);
    out.colorsUsed = int16_t(colours);
    opCommitRebuilt(src, dst, &out);
    *done = true;
    return kImageOk;
}

ImageResult quantizeExactRgb(BitmapRecord* src, BitmapRecord* dst, int colours, bool* done) {
    *done = false;
    // Open addressing over 1024 slots: key colour + 1 (0 marks empty).
    uint32_t keys[1024] = {0};
    uint8_t slotIndex[1024];
    uint32_t found[256];
    int count = 0;
    const ChannelOffsets o = channelOffsetsFor(src->pixelType);
    const int bpp = src->bytesPerPixel;
    auto find = [&](uint32_t colour, bool add) -> int {
        uint32_t h = (colour * 2654435761u) >> 22;
        while (keys[h]) {
            if (keys[h] == colour + 1) return slotIndex[h];
            h = (h + 1) & 1023;
        }
        if (!add) return -1;
        keys[h] = colour + 1;
        slotIndex[h] = uint8_t(count);
        found[count] = colour;
        return count++;
    };
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* p = bitmapRow(src, y);
        for (int32_t x = 0; x < src->width; ++x, p += bpp) {
            const uint32_t colour = uint32_t(p[o.red]) << 16 | uint32_t(p[o.green]) << 8 | p[o.blue];
            if (find(colour, false) >= 0) continue;
            if (count >= colours) return kImageOk;
            find(colour, true);
        }
    }
    BitmapRecord out;
    if (allocatePaletteResult(src, &out) != kImageOk) return kImageNoMemory;
    for (int i = 0; i < count; ++i) {
        out.palette[kPalRed + i] = uint8_t(found[i] >> 16);
        out.palette[kPalGreen + i] = uint8_t(found[i] >> 8);
        out.palette[kPalBlue + i] = uint8_t(found[i]);
    }
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* p = bitmapRow(src, y);
        uint8_t* d = bitmapRow(&out, y);
        for (int32_t x = 0; x < src->width; ++x, p += bpp)
            d[x] = uint8_t(find(uint32_t(p[o.red]) << 16 | uint32_t(p[o.green]) << 8 | p[o.blue], false));
    }
    out.colorsUsed = int16_t(colours);
    opCommitRebuilt(src, dst, &out);
    *done = true;
    return kImageOk;
}

// ---- entry ---------------------------------------------------------------------

ImageResult quantizeToPalette(BitmapRecord* src, BitmapRecord* dst, int colours, int dither) {
    if (colours < 2 || colours > 256) return kImageBadParameter;
    if (src->pixelType == kPixBilevel || src->bitsPerComponent > 8) return kImageUnsupportedType;
    const bool trueColour = (src->pixelType & kPixTrueColor) != 0;
    bool done = false;
    const ImageResult exact = trueColour ? quantizeExactRgb(src, dst, colours, &done)
                                         : quantizeExactIndexed(src, dst, colours, &done);
    if (exact != kImageOk || done) return exact;

    Quantizer* q = quantizerCreate(colours, dither, src->pixelType);
    if (!q) return kImageNoMemory;
    PixelReader ps;
    pixelReaderInit(&ps, src, false);
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* s = bitmapRow(src, y);
        for (int32_t x = 0; x < src->width; ++x) {
            int r, g, b;
            pixelReaderRgb(ps, s, x, &r, &g, &b);
            HistCell& c = cell(q->hist, r >> 3, g >> 2, b >> 3);
            if (c < 65535) ++c;
        }
    }
    q->selectColours(q);
    BitmapRecord out;
    if (allocatePaletteResult(src, &out) != kImageOk) {
        q->release(q);
        return kImageNoMemory;
    }
    // The histogram becomes the inverse-map cache.
    std::memset(q->hist, 0, size_t(kHistR) * kHistG * kHistB * sizeof(HistCell));
    const ImageResult mapped = q->mapPixels(q, src, ps, &out);
    if (mapped != kImageOk) {
        bitmapFree(&out);
        q->release(q);
        return mapped;
    }
    out.colorsUsed = int16_t(colours);
    std::memcpy(out.palette, q->palette, kPaletteBytes);
    q->release(q);
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}
