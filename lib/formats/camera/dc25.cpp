// Development of DC25 and Chinon ES-1000 raw frames: 8-bit complementary-colour
// CCD samples interpolated into 16-bit red, green and blue planes, then
// saturated, levelled and put through a square-root curve by the caller.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "lib/core/messages.h"
#include "lib/formats/camera/camera.h"

namespace {

// Converting a double that int16_t cannot hold is undefined in C++, so both ends are pinned before
// the cast: 40000.0 becomes 32767. The cast drops the fraction toward zero, which is why callers
// that want rounding add 0.5 first.
int16_t toSample(double v) {
    if (v > 32767.0) return 32767;
    if (v < -32768.0) return -32768;
    return int16_t(v);
}

// Unlike toSample, this sends negative values to zero: -120 gives 0 and 40000 gives 32767. Planes
// written through it therefore hold 0 to 32767, which the colour steps build on.
int16_t clampPositive(long v) { return int16_t(v < 0 ? 0 : (v > 32767 ? 32767 : v)); }

// Indexes the full frame, margins included, because a row is l.columns wide whatever part of it is
// visible. Both factors are widened before the multiplication, so the product is not formed in
// int.
inline size_t at(const Dc25RawLayout& l, int y, int x) { return size_t(y) * size_t(l.columns) + size_t(x); }

}  // namespace

// Each routine here that takes a layout calls this first and stops if it fails, so their loops may
// rely on non-negative margins and a visible region that is not empty.
bool dc25LayoutValid(const Dc25RawLayout& l) {
    if (l.columns < 3 || l.rows < 1 || l.columns > 65536 || l.rows > 65536) return false;
    if (l.left < 0 || l.right < 0 || l.top < 0 || l.bottom < 0) return false;
    // Three visible columns are the least that give the edge columns an inner neighbour and leave
    // one column between them. The 64-bit sum keeps very large margins from wrapping round into a
    // result that looks acceptable.
    return int64_t(l.columns) - l.left - l.right >= 3 && int64_t(l.rows) - l.top - l.bottom >= 1;
}

// First estimate of what the horizontal neighbours contribute, on a scale of 64 per raw unit, so
// 255 becomes 16320 and fits int16_t. It fills each row of the frame, margin rows too, but only
// the visible columns of V. It must run before dc25InterpolateHorizontal, which refines V in
// place.
void dc25InterpolateInitial(const uint8_t* raw, int16_t* V, const Dc25RawLayout& l) {
    if (!dc25LayoutValid(l)) return;
    const int L = l.left, Rt = l.columns - l.right;
    for (int y = 0; y < l.rows; ++y) {
        const uint8_t* r = raw + at(l, y, 0);
        int16_t* v = V + at(l, y, 0);
        // An edge column has a single inner neighbour, so that one counts fully with 64 instead of
        // two counting 32 each.
        v[L] = int16_t(r[L + 1] * 64);
        v[Rt - 1] = int16_t(r[Rt - 2] * 64);
        // The mean of both neighbours times 64: samples 100 and 120 give 220 * 32 = 7040, which is
        // 110 * 64.
        for (int x = L + 1; x < Rt - 1; ++x) v[x] = int16_t((r[x - 1] + r[x + 1]) * 32);
    }
}

// Refines V by assuming that the ratio between a sample and its neighbours' estimate changes
// slowly along a row. The two edge columns are read but never rewritten, so they keep the values
// from dc25InterpolateInitial.
void dc25InterpolateHorizontal(const uint8_t* raw, int16_t* V, const Dc25RawLayout& l) {
    if (!dc25LayoutValid(l)) return;
    const int L = l.left, Rt = l.columns - l.right;
    // One row beyond the visible region on each side, where the frame has it.
    const int y0 = l.top > 0 ? l.top - 1 : 0;
    // y1 is inclusive. With 4 rows and a bottom margin of 1 it is 3, the margin row itself; with
    // no margin it is also 3, the last row, which keeps the loop inside the frame.
    const int y1 = l.rows - l.bottom < l.rows ? l.rows - l.bottom : l.rows - 1;
    for (int y = y0; y <= y1; ++y) {
        const uint8_t* r = raw + at(l, y, 0);
        int16_t* v = V + at(l, y, 0);
        for (int pass = 0; pass < 3; ++pass) {
            // Each pass updates alternate columns, first from L + 1 and then from L + 2. A sweep
            // reads only columns of the other parity, so its result does not depend on the
            // direction of travel, and the second sweep already uses the values of the first.
            for (int start = L + 1; start <= L + 2; ++start) {
                for (int x = start; x < Rt - 1; x += 2) {
                    // Black neighbours leave nothing to scale by.
                    if (v[x - 1] == 0 || v[x + 1] == 0) {
                        // Avoids dividing by zero below. The stored zero also counts as a black
                        // neighbour in a later sweep, so it can carry over to the interior columns
                        // beside it.
                        v[x] = 0;
                        continue;
                    }
                    // Adds the two ratios of sample to estimate. On a flat row of 100, V is 6400
                    // and s is 2 * 100 / 6400 = 0.03125; the next step then gives 0.03125 * 100 *
                    // 2048 = 6400, so an even area stays unchanged.
                    const double s = double(r[x - 1]) / v[x - 1] + double(r[x + 1]) / v[x + 1];
                    v[x] = toSample(s * r[x] * 2048.0 + 0.5);
                }
            }
        }
    }
}

// Turns each visible pixel into red, green and blue from three figures: b, the refined neighbour
// estimate; c, its own sample on the same scale; and E, the pair's sum weighted by the rows above
// and below. V has to be finished by the horizontal step first. Margin pixels of the three output
// planes are left untouched.
void dc25InterpolateVertical(const uint8_t* raw, const int16_t* V, int16_t* red, int16_t* green, int16_t* blue,
                             const Dc25RawLayout& l) {
    if (!dc25LayoutValid(l)) return;
    const int yTop = l.top, yBottom = l.rows - l.bottom - 1;
    // The share a pixel's own sample has in the sum of sample and neighbour estimate: raw 100 with
    // V 3200 gives 6400 / 9600, about 0.67. A wholly black spot yields 0 instead of a division by
    // zero.
    auto ratio = [&](int y, int x) {
        const double c = raw[at(l, y, x)] * 64.0;
        const double d = V[at(l, y, x)] + c;
        return d != 0.0 ? c / d : 0.0;
    };
    for (int y = yTop; y <= yBottom; ++y) {
        for (int x = l.left; x < l.columns - l.right; ++x) {
            const size_t i = at(l, y, x);
            const long b = V[i];
            const long c = long(raw[i]) * 64;
            double estimate;
            if (y == yTop && y == yBottom)
                estimate = double(b + c) * 0.5;  // a single row has no neighbour to weigh by
            else if (y == yTop)
                estimate = double(b + c) * ratio(y + 1, x);
            else if (y == yBottom)
                estimate = double(b + c) * ratio(y - 1, x);
            else
                estimate = double(b + c) * (ratio(y + 1, x) + ratio(y - 1, x)) / 2.0;
            const long E = long(estimate + 0.5);
            // t and u are combinations of b, c and E that serve directly as one colour: blue on
            // even rows, red on odd ones. Flat input with b = c = E = 6400 gives t = 6400 / 5 =
            // 1280 and u = (19200 - 12800) / 5 = 1280.
            const long t = (E + 2 * (c - b)) / 5;
            const long u = (3 * b - E - c) / 5;
            long g, rr, bb;
            // Parity is taken from frame coordinates and not from the visible corner, so changing
            // a margin does not shift the colour pattern.
            const bool evenRow = (y & 1) == 0, evenCol = (x & 1) == 0;
            // The four cases solve for the colours according to the pixel's place in the 2 by 2
            // pattern. With b = c = E = 6400 they agree on red 1280, green 2560 and blue 1280, a
            // useful check after changing any of them.
            if (evenRow && evenCol) {
                g = (E - t) / 2;
                rr = b - 2 * g;
                bb = t;
            } else if (evenRow) {
                g = (b + c - E - u) / 2;
                rr = c - 2 * g;
                bb = u;
            } else if (!evenCol) {
                g = (E - t) / 2;
                rr = t;
                bb = b - 2 * g;
            } else {
                g = 2 * u - b + c;
                rr = u;
                bb = c - 2 * g;
            }
            // The subtractions above can go below zero at strong edges, so the results are clamped
            // here.
            red[i] = clampPositive(rr);
            green[i] = clampPositive(g);
            blue[i] = clampPositive(bb);
        }
    }
}

// Balances the channels, widens their distance from the smallest one, then restores the
// brightness. It overwrites its input, so a second call would balance and saturate again.
void dc25AdjustColor(int16_t* red, int16_t* green, int16_t* blue, const Dc25RawLayout& l) {
    if (!dc25LayoutValid(l)) return;
    for (int y = l.top; y < l.rows - l.bottom; ++y) {
        for (int x = l.left; x < l.columns - l.right; ++x) {
            const size_t i = at(l, y, x);
            double R = red[i] * 0.64, G = green[i] * 0.58, B = blue[i] * 1.0;
            double *mx, *md, *mn;
            // Orders the channels by pointer, so the stretch below writes straight into R, G and
            // B. Ties may fall either way, since equal channels get equal differences only where
            // it matters little to the ordering.
            if (R > G) {
                if (R > B) {
                    mx = &R;
                    if (G > B) md = &G, mn = &B;
                    else md = &B, mn = &G;
                } else {
                    mx = &B, md = &R, mn = &G;
                }
            } else if (G > B) {
                mx = &G;
                if (R > B) md = &R, mn = &B;
                else md = &B, mn = &R;
            } else {
                mx = &B, md = &G, mn = &R;
            }
            // Must be taken before the stretch, which changes R, G and B through the pointers.
            const double Y = 0.476 * R + 0.299 * G + 0.175 * B;
            *md = (*md - *mn) * std::sqrt(1.5) + *mn;
            *mx = (*mx - *mn) * 1.5 + *mn;
            const double Y2 = 0.476 * R + 0.299 * G + 0.175 * B;
            if (Y2 == 0.0) {
                red[i] = green[i] = blue[i] = 0;
                continue;
            }
            // Scales brightness back to its level before the stretch. Planes of 1280, 2560 and
            // 1280 balance to 819.2, 1484.8 and 1280; stretching raises the weighted sum from
            // about 1058 to 1176, so k is about 0.9.
            const double k = Y / Y2;
            red[i] = toSample(k * R + 0.5);
            green[i] = toSample(k * G + 0.5);
            blue[i] = toSample(k * B + 0.5);
        }
    }
}

// Finds the levels that cut off roughly the darkest and brightest three percent, using the
// smallest channel of each pixel for the low end and the largest for the high end. An invalid
// layout or a picture with no positive sample leaves both at 0.
void dc25FindLimits(const int16_t* red, const int16_t* green, const int16_t* blue, int* low, int* high,
                    const Dc25RawLayout& l) {
    *low = *high = 0;
    if (!dc25LayoutValid(l)) return;
    const int64_t n = int64_t(l.columns - l.left - l.right) * (l.rows - l.top - l.bottom);
    int d = 0;
    for (int y = l.top; y < l.rows - l.bottom; ++y)
        for (int x = l.left; x < l.columns - l.right; ++x) {
            const size_t i = at(l, y, x);
            const int m = std::max(red[i], std::max(green[i], blue[i]));
            if (m > d) d = m;
        }
    if (d <= 0) return;
    // Bins are scaled to the peak d, so with d = 1000 a value of 500 lands in bin 2048 and the
    // peak itself in 4096. That last index is why there are 4097 bins.
    std::vector<int64_t> lowHist(4097, 0), highHist(4097, 0);
    for (int y = l.top; y < l.rows - l.bottom; ++y)
        for (int x = l.left; x < l.columns - l.right; ++x) {
            const size_t i = at(l, y, x);
            const int mn = std::min(red[i], std::min(green[i], blue[i]));
            const int mx = std::max(red[i], std::max(green[i], blue[i]));
            if (mn >= 0) ++lowHist[size_t(int64_t(mn) * 4096 / d)];
            if (mx >= 0) ++highHist[size_t(int64_t(mx) * 4096 / d)];
        }
    // Integer division makes this 0 for fewer than 34 pixels. Then f stays 0 and h stays 4096, and
    // the limits become 0 and the peak.
    const int64_t share = n * 3 / 100;
    int64_t count = 0;
    // Ends one past the bin that filled the share, whereas h below stops on the bin itself.
    int f = 0;
    while (f < 4097 && count < share) count += lowHist[size_t(f++)];
    int h = 4096;
    count = 0;
    for (; h > 0; --h) {
        count += highHist[size_t(h)];
        if (count >= share) break;
    }
    *low = int((int64_t(d) * f + 2048) / 4096);
    *high = int((int64_t(d) * h + 2048) / 4096);
    libraryTrace("low_i = %d, high_i = %d", *low, *high);
}

// Builds the square-root curve that dc25GammaLookup reads. The caller owns the malloc block and
// must handle a null result; a size of zero or less gives a single entry of 0.
uint8_t* dc25MakeGammaTable(int size) {
    const size_t n = size > 0 ? size_t(size) : 1;
    uint8_t* table = static_cast<uint8_t*>(std::malloc(n));
    if (!table) return nullptr;
    table[0] = 0;
    for (int i = 0; i < size; ++i) {
        // With size 4096, entry 1024 is sqrt(16 * 1024) = 128. Entry 4095 rounds to 256, which
        // would wrap to 0 in a byte without the cap on the next line.
        const int v = int(std::sqrt(65536.0 / size * i) + 0.5);
        table[i] = uint8_t(v > 255 ? 255 : v);
    }
    return table;
}

// The table needs at least high - low entries, because the index runs from 1 to high - low - 1.
// When low equals high the table is never read and the result is 0 or 255.
uint8_t dc25GammaLookup(int value, int low, int high, const uint8_t* table) {
    if (value <= low) return 0;
    if (value < high) return table[value - low];
    return 255;
}
