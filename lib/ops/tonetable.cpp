/*
 * Runs 8-bit images through 256-entry tables, builds such tables for brightness, contrast, gamma
 * and colour balance, and converts colours between RGB and HLS. Both ways of applying tables start
 * with opBeginInPlace, which yields the record to change and the rectangle to walk; a palette
 * image then changes its palette, the other types their pixel bytes. Builders with a build flag
 * either start afresh or continue from what the table holds, so several adjustments can be stacked
 * before one pass over the image. The two integer HLS precisions share one implementation that
 * mirrors the double one. No state is kept between calls.
 */
#include "lib/ops/tonetable.h"

#include <cmath>
#include <cstring>

#include "lib/core/libutil.h"
#include "lib/ops/opcommon.h"

namespace {


// trunc toward zero, then 0..255; safe for any double (NaN gives 0).
inline int truncByte(double v) {
    // NaN fails every comparison, so v <= 0 would let it through to the int conversion, which is
    // undefined for it.
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return int(v);
}

// Rewrites the entries in use, in place. Pixels hold indexes and stay as they are, so the whole
// image changes colour.
void applyToPalette(BitmapRecord* bm, const uint8_t* red, const uint8_t* green, const uint8_t* blue) {
    const int n = paletteEntryCount(bm);
    uint8_t* pal = bm->palette;
    for (int i = 0; i < n; ++i) {
        pal[kPalRed + i] = red[pal[kPalRed + i]];
        pal[kPalGreen + i] = green[pal[kPalGreen + i]];
        pal[kPalBlue + i] = blue[pal[kPalBlue + i]];
    }
}

// Table j serves byte j in memory, not a named colour: for BGR pixels the first table is the blue
// one. The tables must hold Bpp * 256 bytes, and a fourth byte goes through its table too, alpha
// included.
template <int Bpp>
void applyByPosition(BitmapRecord* bm, const ImageRect& r, const uint8_t* tables) {
    forEachPixelInRect(bm, r, [tables](uint8_t* p) {
        for (int j = 0; j < Bpp; ++j) p[j] = tables[j * 256 + p[j]];
    });
}

}  // namespace

int paletteEntryCount(const BitmapRecord* bm) {
    if (!bm->palette) return 0;
    return bm->colorsUsed < 0 ? 0 : (bm->colorsUsed > 256 ? 256 : bm->colorsUsed);
}

// The apply functions below do not call this, so callers ask first. Type and byte count must agree
// because the loops step by bytesPerPixel while the colour positions follow from pixelType.
bool lutEngineAccepts(const BitmapRecord* bm) {
    if (!bm->pixels || bm->bitsPerComponent > 8) return false;  // deep records go through conversion
    switch (bm->pixelType) {
    case kPixGrey:
    case kPixPalette: return bm->bytesPerPixel == 1;
    case kPixRgb:
    case kPixBgr: return bm->bytesPerPixel == 3;
    case kPixRgba:
    case kPixAbgr:
    case kPixBgra:
    case kPixArgb:
    case kPixCmyk: return bm->bytesPerPixel == 4;
    default: return false;
    }
}

// ARGB and ABGR hold alpha in byte 0, so their colours are bytes 1 to 3; the other four-byte types
// use bytes 0 to 2 and leave byte 3 alone.
void toneColorBytes(const BitmapRecord* bm, int* first, int* count) {
    if (bm->bytesPerPixel == 4) {
        *first = (bm->pixelType == kPixArgb || bm->pixelType == kPixAbgr) ? 1 : 0;
        *count = 3;
    } else {
        *first = 0;
        *count = bm->bytesPerPixel;
    }
}

void lutApplyToPixels(BitmapRecord* bm, const ImageRect& r, const uint8_t* table) {
    int first, count;
    toneColorBytes(bm, &first, &count);
    if (count == bm->bytesPerPixel) {
        // Every byte of the pixel: one run of bytes per row.
        const int64_t n = int64_t(r.width) * count;
        const int32_t yEnd = r.y + r.height;
        opParallelRows<int32_t>(true, r.y, yEnd, [&](int32_t y) {
            uint8_t* p = bitmapRow(bm, y) + int64_t(r.x) * count;
            for (int64_t i = 0; i < n; ++i) p[i] = table[p[i]];
        });
        return;
    }
    forEachPixelInRect(bm, r, [table, first](uint8_t* p) {
        p[first] = table[p[first]];
        p[first + 1] = table[p[first + 1]];
        p[first + 2] = table[p[first + 2]];
    });
}

ImageResult lutApplyToRectChecked(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, uint8_t* table) {
    ImageRect r;
    BitmapRecord* work;
    const ImageResult res = opBeginInPlace(src, dst, rect, &r, &work);
    if (res != kImageOk) return res;
    // Must come before the look-ups, since pixels of a grey image with fewer levels are level
    // indexes. It rewrites the caller's table, so rebuild the table before using it on another
    // image.
    lutAdaptToLevels(work, table);
    // A palette image changes through its palette, whatever the rectangle.
    if (work->pixelType == kPixPalette)
        applyToPalette(work, table, table, table);
    else
        lutApplyToPixels(work, r, table);
    return kImageOk;
}

// Drops the result; a caller that has to know whether the image changed uses
// lutApplyToRectChecked.
void lutApplyToRect(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, uint8_t* table) {
    lutApplyToRectChecked(src, dst, rect, table);
}

// Unlike the single-table path this does no level translation: for a grey image of fewer than 256
// levels the table is indexed by level and must already give levels.
int32_t lutApplyRgbToRect(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, const uint8_t* tables) {
    ImageRect r;
    BitmapRecord* work;
    const ImageResult res = opBeginInPlace(src, dst, rect, &r, &work);
    if (res == kImageBadParameter) return -1;
    if (res != kImageOk) return 1;
    // Here the tables go by colour, red first, whereas the pixel walk below takes them by byte
    // position.
    if (work->pixelType == kPixPalette) {
        applyToPalette(work, tables, tables + 256, tables + 512);
        return 0;
    }
    switch (work->bytesPerPixel) {
    case 1: applyByPosition<1>(work, r, tables); break;
    case 2: applyByPosition<2>(work, r, tables); break;
    case 3: applyByPosition<3>(work, r, tables); break;
    case 4: applyByPosition<4>(work, r, tables); break;
    default: break;  // wider pixels are not walked by the engines
    }
    return 0;
}

// Turns a 0..255 tone table into one from level to level. With 16 levels and a negative table,
// level 5 reads entry 255 * 5 / 15 = 85, finds 170 and stores 15 * 170 / 255 = 10. Entries from n
// up become 0.
void lutAdaptToLevels(const BitmapRecord* bm, uint8_t* table) {
    if (bm->pixelType != kPixGrey) return;
    const unsigned n = unsigned(bm->colorsUsed);
    // A single level would make the divisor n - 1 zero; 256 levels need no translation.
    if (bm->colorsUsed < 2 || n >= 256) return;
    uint8_t adapted[256] = {};
    for (unsigned i = 0; i < n; ++i) adapted[i] = uint8_t((n - 1) * table[255 * i / (n - 1)] / 255);
    std::memcpy(table, adapted, 256);
}

// Counts the whole image by byte position, so block 0 is blue for BGR pixels. Blocks past the
// pixel size stay 0, as does everything when the size is not 1 to 4 bytes or there are no pixels.
void histogramPerChannel(const BitmapRecord* bm, int32_t* histogram) {
    std::memset(histogram, 0, 1024 * sizeof(int32_t));
    const int bpp = bm->bytesPerPixel;
    if (bpp < 1 || bpp > 4 || !bm->pixels) return;
    uint32_t counts[1024] = {};
    for (int32_t y = 0; y < bm->height; ++y) {
        const uint8_t* p = bitmapRow(bm, y);
        for (int32_t x = 0; x < bm->width; ++x, p += bpp)
            for (int j = 0; j < bpp; ++j) ++counts[j * 256 + p[j]];
    }
    for (int i = 0; i < 1024; ++i) histogram[i] = int32_t(counts[i]);
}

// Adding 0.5 before truncation rounds to nearest: 64 with gamma 2 gives 127.75 + 0.5, hence 128.
// Gamma above 1 brightens.
uint8_t toneGammaValue(double v, double gamma) {
    return uint8_t(truncByte(std::pow(v / 255.0, 1.0 / gamma) * 255.0 + 0.5));
}

// Applies brightness, then contrast, then gamma to each entry. A nonzero build starts from the
// identity and ignores the old contents; zero remaps the entries already there.
void lutBrightnessContrastRemap(uint8_t* table, int32_t brightness, int32_t contrast, double gamma, int32_t build) {
    const double c = contrast;
    const bool useGamma = gamma < 0.9999 || gamma > 1.0001;
    for (int i = 0; i < 256; ++i) {
        // The 64-bit sum keeps an extreme brightness from overflowing before the clamp.
        const int v = clampByte(int64_t(brightness) + (build ? i : table[i]));
        // Positive contrast cuts c off both ends: 51 maps 51 to 0 and 204 to 255. Negative
        // contrast squeezes the output instead: -51 maps 0 to 51 and 255 to 204. The ramp rises
        // for contrast from -127 to 127, and the divisor cannot be 0 because 2c is even.
        const double stretched = c > 0 ? (v - c) * 255.0 / (255.0 - 2.0 * c) : (2.0 * c + 255.0) * v / 255.0 - c;
        const int w = truncByte(stretched);
        table[i] = useGamma ? toneGammaValue(w, gamma) : uint8_t(w);
    }
}

void lutBrightnessContrastRemapRgb(uint8_t* tables, int32_t brightness, int32_t contrast, double gamma,
                                   int32_t build) {
    for (int c = 0; c < 3; ++c) lutBrightnessContrastRemap(tables + c * 256, brightness, contrast, gamma, build);
}

namespace {

// Light curve (shadows, highlights) and the midtone bell of the colour balance.
inline double balanceLight(int i) { return 1.075 - 1.0 / (i / 16.0 + 1.0); }
// Peaks at 0.667 for 127 and is 0 at 0; at 255 it dips to about -0.01.
inline double balanceMid(int i) {
    const double t = (i - 127) / 127.0;
    return 0.667 * (1.0 - t * t);
}

// A negative amount reads the curve mirrored, so lowering a dark value mirrors raising a bright
// one. With the light curve, 240 moves to 250 for amount 10 but to 234 for -10.
inline int balanceStep(int k, int32_t amount, double (*curve)(int)) {
    const double f = amount > 0 ? curve(k) : curve(255 - k);
    return truncByte(k + amount * f);
}

}  // namespace

// Each step works on the clamped result of the one before, so the order of shadows, midtones and
// highlights affects the outcome.
void lutColorBalanceBuild(uint8_t* block, const ColorBalanceValues* values) {
    for (int c = 0; c < 3; ++c) {
        uint8_t* t = block + c * 256;
        for (int k = 0; k < 256; ++k) {
            int v = balanceStep(k, values->shadows[c], balanceLight);
            v = balanceStep(v, values->midtones[c], balanceMid);
            v = balanceStep(v, values->highlights[c], balanceLight);
            t[k] = uint8_t(v);
        }
    }
    // An identity fourth table lets lutApplyRgbToRect leave the fourth byte of a pixel unchanged.
    for (int k = 0; k < 256; ++k) block[768 + k] = uint8_t(k);
}

// Touches only the 768 colour bytes of tables. With build zero the balance is applied after the
// existing adjustment, by looking up its results.
void lutColorBalanceRemapRgb(const ColorBalanceValues* values, uint8_t* tables, int32_t build) {
    uint8_t block[1024];
    lutColorBalanceBuild(block, values);
    if (build) {
        std::memcpy(tables, block, 768);
        return;
    }
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) tables[c * 256 + i] = block[c * 256 + tables[c * 256 + i]];
}

uint16_t toneBlendTowardLimit(uint16_t value, int32_t amount, uint16_t maximum) {
    if (amount == 0) return value;
    // Widened before negation, as the lowest int32_t has no positive counterpart.
    const int64_t magnitude = amount < 0 ? -int64_t(amount) : int64_t(amount);
    const int64_t m = maximum;
    const int64_t k = uint16_t(magnitude) < m ? uint16_t(magnitude) : m;
    const int64_t target = amount > 0 ? 2 * m : 0;
    int64_t v = value;
    // Moves the value k / m of the way to the maximum or to 0, on doubled numbers to keep half
    // steps. With maximum 255, value 100 becomes 177 for amount 128 and 50 for -128. A maximum of
    // 0 forces k to 0, which also avoids the division.
    if (k > 0) v = (2 * v + (target - 2 * v) * k / m) / 2;
    if (v < 0) v = 0;
    if (v > m) v = m;
    return uint16_t(v);
}

// Keeps the largest channel, moves the smallest by the power and keeps the middle one at the same
// proportion between them. With scale 255 and power 2, (200, 100, 50) becomes (200, 75, 12). in
// and out may be the same pixel.
void gammaSaturatePixel(const uint8_t* in, uint8_t* out, uint8_t scale, double power) {
    int hi = in[0], lo = in[0];
    for (int i = 1; i < 3; ++i) {
        if (in[i] > hi) hi = in[i];
        if (in[i] < lo) lo = in[i];
    }
    // Stays -1 when two channels are equal; no byte matches it in the output loop.
    int mid = -1;
    for (int i = 0; i < 3; ++i)
        if (in[i] > lo && in[i] < hi) mid = in[i];
    int newLo = lo, newMid = mid;
    // A zero scale has no proportion to keep: the pixel passes unchanged. A
    // zero channel takes the same power as any other (0^power), so a pure
    // colour moves with its neighbours.
    if (hi > lo && scale != 0) {
        const double h = scale, l = lo / h, m = hi / h;
        const double q = std::pow(l / m, power) * m;
        // Just short of h + 1, so that a ratio of 1 truncates to h and not to h + 1.
        const double s = h + 1.0 - 1.0 / 65536.0;
        newLo = truncByte(q * s);
        if (mid >= 0) newMid = truncByte(((mid / h - l) / (m - l) * (m - q) + q) * s);
    }
    for (int i = 0; i < 3; ++i) {
        const int v = in[i];
        out[i] = uint8_t(v == lo ? newLo : (v == mid ? newMid : v));
    }
}

double hlsHueValue(double low, double high, double hue) {
    // Far-off hues (script input) are folded first so the loops stay short.
    if (std::fabs(hue) > 3600.0) hue = std::fmod(hue, 360.0);
    while (hue > 360.0) hue -= 360.0;
    while (hue < 0.0) hue += 360.0;
    // The curve climbs over 0..60, stays high to 180, falls until 240 and is low for the rest.
    // Each channel reads it with its own shift of 120 degrees.
    if (hue < 60.0) return low + (high - low) * hue / 60.0;
    if (hue < 180.0) return high;
    if (hue < 240.0) return low + (high - low) * (240.0 - hue) / 60.0;
    return low;
}

void colorHlsToRgb(double* red, double* green, double* blue, double hue, double lightness, double saturation) {
    if (saturation == 0.0) {
        *red = *green = *blue = lightness;
        return;
    }
    const double m2 =
        lightness <= 0.5 ? lightness * (1.0 + saturation) : lightness + saturation - lightness * saturation;
    // m1 and m2 are the smallest and largest channel, equally far from the lightness. Lightness
    // 0.5 with saturation 1 gives 0 and 1, and hue 0 then yields pure red.
    const double m1 = 2.0 * lightness - m2;
    *red = hlsHueValue(m1, m2, hue + 120.0);
    *green = hlsHueValue(m1, m2, hue);
    *blue = hlsHueValue(m1, m2, hue - 120.0);
}

void colorRgbToHls(double red, double green, double blue, double* hue, double* lightness, double* saturation) {
    const double mx = std::fmax(red, std::fmax(green, blue));
    const double mn = std::fmin(red, std::fmin(green, blue));
    *lightness = (mx + mn) / 2.0;
    // Greys have no hue and would divide by 0 below; black and white would also zero the
    // saturation divisor.
    if (mx == mn) {
        *saturation = 0.0;
        *hue = 0.0;
        return;
    }
    const double d = mx - mn;
    *saturation = *lightness <= 0.5 ? d / (mx + mn) : d / (2.0 - mx - mn);
    double h;
    // A tie for the maximum gives the same hue in either branch: equal red and green over a
    // smaller blue come to 60 degrees both ways.
    if (red == mx)
        h = (green - blue) / d;
    else if (green == mx)
        h = 2.0 + (blue - red) / d;
    else
        h = 4.0 + (red - green) / d;
    h *= 60.0;
    while (h < 0.0) h += 360.0;
    *hue = h;
}

namespace {

// The integer precisions differ only in their scale (4096 or 255), the
// lightness at which the saturation formula turns, and its denominator.
struct HlsScale {
    int32_t full, half, denominator;
};
constexpr HlsScale kFixedScale{4096, 2048, 8192};
constexpr HlsScale kByteScale{255, 128, 511};

int32_t hueValueScaled(int32_t low, int32_t high, int32_t hue, int32_t full) {
    // Folds into 1..360, so 361 becomes 1 and 720 becomes 360.
    if (hue > 360) hue = (hue - 1) % 360 + 1;
    if (hue < 0) {
        // The remainder keeps the sign of the hue, so -120 needs 360 added to reach 240.
        hue %= 360;
        if (hue < 0) hue += 360;
    }
    int64_t v;
    if (hue < 60)
        v = low + int64_t(high - low) * hue / 60;
    else if (hue < 180)
        v = high;
    else if (hue < 240)
        v = low + int64_t(high - low) * (240 - hue) / 60;
    else
        v = low;
    return int32_t(v < 0 ? 0 : (v > full ? full : v));
}

// Integer version of colorRgbToHls. Halving drops a bit, so a round trip may not be exact: in
// bytes (255, 128, 0) gives hue 30, lightness 127, saturation 255, and hlsToRgbScaled returns
// (254, 127, 0).
void rgbToHlsScaled(int32_t r, int32_t g, int32_t b, int32_t* hue, int32_t* lightness, int32_t* saturation,
                    const HlsScale& sc) {
    const int32_t mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const int32_t mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
    const int32_t l = (mx + mn) / 2;
    *lightness = l;
    if (mx == mn) {
        *saturation = 0;
        *hue = 0;
        return;
    }
    const int64_t d = int64_t(mx) - mn;
    // For in-range channels that differ, neither form reaches 0; with bytes the second is at least
    // 2. The test below covers values outside the range.
    const int64_t den = l <= sc.half ? int64_t(mx) + mn : int64_t(sc.denominator) - mx - mn;
    *saturation = den != 0 ? int32_t(d * sc.full / den) : 0;
    int64_t h;
    if (r == mx)
        h = (int64_t(g) - b) * 60 / d;
    else if (g == mx)
        h = (int64_t(b) - r) * 60 / d + 120;
    else
        h = (int64_t(r) - g) * 60 / d + 240;
    while (h < 0) h += 360;
    *hue = int32_t(h);
}

void hlsToRgbScaled(int32_t* r, int32_t* g, int32_t* b, int32_t hue, int32_t l, int32_t s, const HlsScale& sc) {
    if (s == 0) {
        *r = *g = *b = l;
        return;
    }
    // 64-bit, so that large caller values cannot overflow the product.
    const int64_t ls = int64_t(l) * s;
    const int64_t part = sc.full == 4096 ? (ls >> 12) : ls / 255;
    const int64_t m2 = l <= sc.half ? l + part : int64_t(l) + s - part;
    const int64_t m1 = 2 * int64_t(l) - m2;
    const int64_t h = int64_t(hue) % 360;  // same colour, no overflow at +-120
    *r = hueValueScaled(int32_t(m1), int32_t(m2), int32_t(h + 120), sc.full);
    *g = hueValueScaled(int32_t(m1), int32_t(m2), int32_t(h), sc.full);
    *b = hueValueScaled(int32_t(m1), int32_t(m2), int32_t(h - 120), sc.full);
}

}  // namespace

// The scale only sets the upper clamp, so this and hlsHueValue8 agree whenever low and high lie
// within 0..255.
int32_t hlsHueValueFixed(int32_t low, int32_t high, int32_t hue) {
    return hueValueScaled(low, high, hue, kFixedScale.full);
}
int32_t hlsHueValue8(int32_t low, int32_t high, int32_t hue) { return hueValueScaled(low, high, hue, kByteScale.full); }

void colorRgbToHlsFixed(int32_t red, int32_t green, int32_t blue, int32_t* hue, int32_t* lightness,
                        int32_t* saturation) {
    rgbToHlsScaled(red, green, blue, hue, lightness, saturation, kFixedScale);
}
void colorRgbToHls8(int32_t red, int32_t green, int32_t blue, int32_t* hue, int32_t* lightness, int32_t* saturation) {
    rgbToHlsScaled(red, green, blue, hue, lightness, saturation, kByteScale);
}
void colorHlsToRgbFixed(int32_t* red, int32_t* green, int32_t* blue, int32_t hue, int32_t lightness,
                        int32_t saturation) {
    hlsToRgbScaled(red, green, blue, hue, lightness, saturation, kFixedScale);
}
void colorHlsToRgb8(int32_t* red, int32_t* green, int32_t* blue, int32_t hue, int32_t lightness, int32_t saturation) {
    hlsToRgbScaled(red, green, blue, hue, lightness, saturation, kByteScale);
}

double smoothStep(double edge0, double edge1, double x) {
    if (edge1 == edge0) return x < edge0 ? 0.0 : 1.0;  // a step, not 0/0
    // With edge1 below edge0 both differences change sign, giving a ramp that falls as x grows.
    double t = (x - edge0) / (edge1 - edge0);
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    // Flat at both ends: t = 0.25 gives 0.15625, t = 0.5 gives 0.5.
    return t * t * (3.0 - 2.0 * t);
}

// The truncated remainder has the sign of a, so a negative one is lifted by b: -0.25 modulo 1 is
// 0.75. b must be positive. For a tiny negative a the sum can round to b itself.
float moduloPositive(float a, float b) {
    const float r = a - std::trunc(a / b) * b;
    return r < 0.0f ? r + b : r;
}

// Period 1, with 0 at whole numbers and 1 halfway between; -0.25 gives 0.5. A remainder rounded up
// to 1 still yields 0.
float triangleWave(float x) {
    const float f = moduloPositive(x, 1.0f);
    return f < 0.5f ? 2.0f * f : 2.0f * (1.0f - f);
}
