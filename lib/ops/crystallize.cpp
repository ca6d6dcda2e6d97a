#include "lib/ops/crystallize.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>

#include "lib/ops/opcommon.h"

namespace {

// How many feature points a cell of the random grid holds: a uniformly chosen
// entry follows a Poisson distribution of mean 2.5.
constexpr int kCountEntries = 8192;
uint8_t gPointCounts[kCountEntries];
std::once_flag gPointCountsOnce;

void fillPointCounts() {
    const float mean = 2.5f;
    float total = 0, factorial = 1;
    int filled = 0;
    for (int k = 0; k < 10; ++k) {
        if (k > 0) factorial *= float(k);
        total += std::pow(mean, float(k)) * std::exp(-mean) / factorial;
        int upTo = int(total * kCountEntries);
        if (upTo > kCountEntries) upTo = kCountEntries;
        for (; filled < upTo; ++filled) gPointCounts[filled] = uint8_t(k);
    }
    // The few entries past the distribution's tail take its last count.
    for (; filled < kCountEntries; ++filled) gPointCounts[filled] = 9;
}

// The per-cell generator, restarted from the cell's coordinates so a cell's
// points are the same wherever it is examined from.
struct CellRandom {
    uint32_t state;
    explicit CellRandom(int64_t cx, int64_t cy) : state(uint32_t(571 * cx + 23 * cy)) {}
    void step() { state = state * 214013u + 2531011u; }
    float draw() {
        step();
        return float(((state >> 16) & 0x7FFF) % 32000) / 32000.0f;
    }
    int pointCount() {
        step();
        return gPointCounts[(state >> 16) & 0x1FFF];
    }
};

// Lattice gradient noise over a shuffled table, drawn anew at each call.
struct GradientNoise {
    int perm[514];
    float grad[514][2];

    void build(CallRandom* rng) {
        const auto component = [rng] { return float((rng->next() & 0x1FF) - 256) / 256; };
        for (int i = 0; i < 256; ++i) {
            perm[i] = i;
            component();  // the 1-D gradient: drawn to keep the sequence, not used
            grad[i][0] = component();
            grad[i][1] = component();
            const float len = std::sqrt(grad[i][0] * grad[i][0] + grad[i][1] * grad[i][1]);
            if (len > 0) grad[i][0] /= len, grad[i][1] /= len;
            component(), component(), component();  // the 3-D gradient, likewise
        }
        for (int i = 255; i >= 0; --i) {
            const int k = rng->next() & 0xFF;
            const int t = perm[i];
            perm[i] = perm[k];
            perm[k] = t;
        }
        for (int i = 0; i < 258; ++i) {
            perm[256 + i] = perm[i];
            grad[256 + i][0] = grad[i][0];
            grad[256 + i][1] = grad[i][1];
        }
    }

    // Lattice index and fraction of one coordinate; the lattice repeats every
    // 256, so coordinates too large for an int are folded into range first.
    static void lattice(float v, int* b0, int* b1, float* r0, float* r1) {
        float t = v + 4096;
        if (!(std::fabs(t) < 1073741824.0f)) t = std::isfinite(t) ? std::fmod(t, 256.0f) : 0;
        const int it = int(t);
        *b0 = it & 255;
        *b1 = (*b0 + 1) & 255;
        *r0 = t - float(it);
        *r1 = *r0 - 1;
    }

    float noise2(float x, float y) const {
        int bx0, bx1, by0, by1;
        float rx0, rx1, ry0, ry1;
        lattice(x, &bx0, &bx1, &rx0, &rx1);
        lattice(y, &by0, &by1, &ry0, &ry1);
        const int i = perm[bx0], j = perm[bx1];
        const int b00 = perm[i + by0], b10 = perm[j + by0], b01 = perm[i + by1], b11 = perm[j + by1];
        const float sx = rx0 * rx0 * (3 - 2 * rx0), sy = ry0 * ry0 * (3 - 2 * ry0);
        const auto at = [this](int b, float rx, float ry) { return rx * grad[b][0] + ry * grad[b][1]; };
        const auto lerp = [](float t, float a, float b) { return a + t * (b - a); };
        const float a = lerp(sx, at(b00, rx0, ry0), at(b10, rx1, ry0));
        const float b = lerp(sx, at(b01, rx0, ry1), at(b11, rx1, ry1));
        return lerp(sy, a, b) * 1.5f;
    }
};

struct Slot {
    float x, y, dx, dy, d;
};

// The nearest three feature points of one evaluated point.
struct Cells {
    Slot slot[3];
    int method;
    float randomness;
    const GradientNoise* noise;

    void insert(float x, float y, float dx, float dy, float d) {
        const Slot s{x, y, dx, dy, d};
        if (d < slot[0].d) {
            slot[2] = slot[1];
            slot[1] = slot[0];
            slot[0] = s;
        } else if (d < slot[1].d) {
            slot[2] = slot[1];
            slot[1] = s;
        } else if (d < slot[2].d) {
            slot[2] = s;
        }
    }

    // The feature points of one cell: places inside the cell and weights.
    struct CellPoints {
        int64_t cx, cy;
        int count;
        float m[9], o[9], w[9];
    };
    // Neighbouring pixels examine the same few cells over and over; their
    // points are kept here, a cell in a slot chosen by its coordinates.
    static constexpr int kCached = 64;
    CellPoints cache[kCached];

    void clearCache() {
        for (CellPoints& c : cache) c.count = -1;
    }

    void placePoints(CellPoints* p) const {
        const int64_t cx = p->cx, cy = p->cy;
        CellRandom g(cx, cy);
        const float r = randomness;
        const float fcx = float(cx), fcy = float(cy);
        if (method == 0) {
            p->count = g.pointCount();
            for (int i = 0; i < p->count; ++i) {
                p->m[i] = g.draw();
                p->o[i] = g.draw();
                p->w[i] = 1;
            }
            return;
        }
        p->count = method == 1 || method == 2 ? 1 : (method == 3 || method == 4 ? 2 : g.pointCount());
        for (int i = 0; i < p->count; ++i) {
            float m = 0, o = 0, w = 1;
            switch (method) {
            case 1:
                if (r > 0.001f) {
                    m = (g.draw() - 0.5f) * r + 0.5f;
                    o = (g.draw() - 0.5f) * r + 0.5f;
                } else {
                    m = o = 0.5f;
                }
                break;
            case 2:
                o = (cx & 1) ? 0.5f : 0.0f;
                if (r > 0.001f) {
                    m = noise->noise2((fcx + 0.75f) * 271, (fcy + o) * 271) * r + 0.75f;
                    o = o + noise->noise2((fcx + m) * 271 + 89, (fcy + o) * 271 + 137) * r;
                } else {
                    m = 0.75f;
                }
                break;
            case 3:
                m = i == 0 ? 0.207f : 0.707f;
                w = i == 0 ? 1.0f : 1.6f;
                if (r > 0.001f) {
                    const float moved = m + noise->noise2((fcx + m) * 271, (fcy + m) * 271) * r;
                    o = noise->noise2((moved + fcx) * 271 + 89, (fcy + m) * 271 + 137) * r + m;
                    m = moved;
                } else {
                    o = m;
                }
                break;
            case 4:
                m = ((cy & 1) ? i == 0 : i != 0) ? 0.75f : 0.25f;
                o = i == 0 ? 0.35f : 0.65f;
                if (r > 0.001f) {
                    m = m + noise->noise2((fcx + m) * 271, (fcy + o) * 271) * r;
                    o = o + noise->noise2((m + fcx) * 271 + 89, (fcy + o) * 271 + 137) * r;
                }
                break;
            default: break;
            }
            p->m[i] = m;
            p->o[i] = o;
            p->w[i] = w;
        }
    }

    // Examines cell (cx, cy) for the point (u, v) in that cell's units and
    // returns the third-nearest distance so far.
    float check(float u, float v, int64_t cx, int64_t cy) {
        CellPoints& p = cache[uint64_t(cx * 5 + cy * 3) % kCached];
        if (p.count < 0 || p.cx != cx || p.cy != cy) {
            p.cx = cx;
            p.cy = cy;
            placePoints(&p);
        }
        const float fcx = float(cx), fcy = float(cy);
        for (int i = 0; i < p.count; ++i) {
            const float dx = std::fabs(u - p.m[i]) * p.w[i], dy = std::fabs(v - p.o[i]) * p.w[i];
            // The random grid measures city-block distances.
            insert(fcx + p.m[i], fcy + p.o[i], dx, dy, method == 0 ? dx + dy : std::sqrt(dx * dx + dy * dy));
        }
        return slot[2].d;
    }

    // Fills the slots for the point (nx, ny), visiting the neighbour cells
    // only where the distances so far leave room for a nearer point.
    void search(float nx, float ny) {
        for (Slot& s : slot) s = Slot{nx, ny, 0, 0, FLT_MAX};
        const int64_t ix = int64_t(nx), iy = int64_t(ny);
        const float fx = nx - float(ix), fy = ny - float(iy);
        float d = check(fx, fy, ix, iy);
        if (d > fy) d = check(fx, fy + 1, ix, iy - 1);
        if (d > 1 - fy) d = check(fx, fy - 1, ix, iy + 1);
        if (d > fx) {
            check(fx + 1, fy, ix - 1, iy);
            if (d > fy) d = check(fx + 1, fy + 1, ix - 1, iy - 1);
            if (d > 1 - fy) d = check(fx + 1, fy - 1, ix - 1, iy + 1);
        }
        if (d > 1 - fx) {
            float e = check(fx - 1, fy, ix + 1, iy);
            if (e > fy) e = check(fx - 1, fy + 1, ix + 1, iy - 1);
            if (e > 1 - fy) check(fx - 1, fy - 1, ix + 1, iy + 1);
        }
    }
};

// Column or row of the image under a feature point, clamped into the image.
inline int32_t imageCoord(float cell, double scale, int32_t size) {
    const double v = std::trunc((double(cell) - 1000) * scale);
    return v >= 0 ? (v < size - 1 ? int32_t(v) : size - 1) : 0;
}

// Cell coordinates are offset by 1000 and fed to the noise times 271; this
// many cells keep all of that inside 32-bit lattice arithmetic.
constexpr double kMaxCellsAcross = 4.0e6;

}  // namespace

ImageResult effectCrystallizeSeeded(BitmapRecord* src, BitmapRecord* dst, int32_t method, double scale,
                                    double randomness, double edge, int32_t fade, uint32_t seed) {
    if (src->pixelType == kPixBilevel || src->pixelType == kPixPalette) return kImageBadParameter;
    if (src->bitsPerComponent > 8 || src->bytesPerPixel < 1 || src->bytesPerPixel > 4) return kImageUnsupportedType;
    const int32_t longest = src->width > src->height ? src->width : src->height;
    if (!(scale > 0) || !std::isfinite(scale) || longest / scale > kMaxCellsAcross || !std::isfinite(randomness) ||
        !std::isfinite(edge))
        return kImageBadParameter;

    std::call_once(gPointCountsOnce, fillPointCounts);
    GradientNoise noise;
    CallRandom rng{seed};
    noise.build(&rng);

    ImageRect whole;
    BitmapRecord out;
    const ImageResult begun = opBeginRebuilt(src, nullptr, &whole, &out);
    if (begun != kImageOk) return begun;

    // Every byte of the pixel is a channel (grey has one, CMYK four); the
    // seams go to 0 except in alpha, which goes to opaque.
    const int bpp = src->bytesPerPixel;
    const int alphaByte = pixelTypeAlphaByte(src->pixelType);
    const bool flat = !(edge > 0.01), fading = fade != 0;
    const BitmapRecord* in = src;
    opParallelRows<int32_t>(opWorthThreads(src), 0, in->height, [&](int32_t y) {
        Cells cells;
        cells.clearCache();
        cells.method = method;
        cells.randomness = float(randomness);
        cells.noise = &noise;
        uint8_t* o = bitmapRow(&out, y);
        const float ny = float(y / scale + 1000);
        for (int32_t x = 0; x < in->width; ++x) {
            cells.search(float(x / scale + 1000), ny);
            const Slot& s1 = cells.slot[0];
            const uint8_t* c1 =
                bitmapRow(in, imageCoord(s1.y, scale, in->height)) + int64_t(imageCoord(s1.x, scale, in->width)) * bpp;
            uint8_t* p = o + int64_t(x) * bpp;
            if (flat) {
                std::memcpy(p, c1, size_t(bpp));
                continue;
            }
            const double g = (double(cells.slot[1].d) - s1.d) / edge;
            double f;
            if (g < 0) {
                f = 0;
            } else if (g >= edge) {
                f = 1;
            } else {
                const double t = g / edge;
                f = t * t * (3 - 2 * t);
            }
            if (fading) {
                const Slot& s2 = cells.slot[1];
                const uint8_t* c2 =
                    bitmapRow(in, imageCoord(s2.y, scale, in->height)) + int64_t(imageCoord(s2.x, scale, in->width)) * bpp;
                for (int c = 0; c < bpp; ++c) {
                    const double mid = std::trunc((c1[c] - c2[c]) * 0.5 + c2[c]);
                    p[c] = uint8_t(int((c1[c] - mid) * f + mid));
                }
            } else {
                for (int c = 0; c < bpp; ++c) {
                    const int seam = c == alphaByte ? 255 : 0;
                    p[c] = uint8_t(int((c1[c] - seam) * f + seam));
                }
            }
        }
    });
    opFinishRebuilt(src, dst, &out);
    return kImageOk;
}

ImageResult effectCrystallize(BitmapRecord* src, BitmapRecord* dst, int32_t method, double scale, double randomness,
                              double edge, int32_t fade) {
    return effectCrystallizeSeeded(src, dst, method, scale, randomness, edge, fade, clockSeed());
}
