// Every action with a numeric definition, run as a batch runs it (the
// catalogue's prototype through applyAction, which converts a picture its
// operation does not take), on seven kinds of small picture: bilevel,
// palette, grey, grey with alpha, RGB, RGBA with partial alpha and 16-bit
// RGB. Each result is compared with an independent formula computed by numpy
// (colorsys, scipy) on the picture's colours, the alpha apart from the
// colours; the neutral setting of an action must give the picture back
// exactly, kind and depth included. All references come from one Python run.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/actions/bitmap.h"
#include "app/actions/catalogue.h"
#include "app/actions/paramtables.h"
#include "app/actions/processbase.h"
#include "lib/ops/convert.h"
#include "tests/app/actions/paint_support.h"
#include "tests/lib/ops/ops_test_util.h"

namespace {

// The pictures, 12 x 8: every kind holds pure colours, greys, zero channels
// and (where it has alpha) opaque, half, faint and empty pixels.
constexpr int32_t kW = 12, kH = 8;

// The values index kKindNames and number the in files, and KindCount ends the sweep's loop over
// the kinds. A new kind therefore goes before KindCount, with its name at the same position in
// kKindNames and its own case in makeKind.
enum Kind { Bilevel, Palette, Grey, GreyAlpha, Rgb, Rgba, Rgb16, KindCount };
const char* const kKindNames[KindCount] = {"bilevel", "palette", "grey", "grey+alpha", "RGB", "RGBA", "16-bit"};

// Gives a fixed colour for each position, so every run and every kind starts from the same values.
// Rows 0 and 1 walk through the eight pure entries: (x + y * 12) % 8 starts row 1 at entry 4,
// black. The rows below hold three ramps of different slopes that wrap at 256. Writes exactly
// three bytes to c and leaves a fourth alone.
void colourAt(int x, int y, uint8_t* c) {
    static const uint8_t pure[8][3] = {{255, 0, 0}, {0, 255, 0},   {0, 0, 255},     {255, 255, 0},
                                       {0, 0, 0},   {255, 255, 255}, {128, 128, 128}, {200, 100, 0}};
    if (y < 2) {
        std::memcpy(c, pure[(x + y * kW) % 8], 3);
        return;
    }
    // At x = 5, y = 3 the sums are 208, 364 and 358, which wrap to the colour (208, 108, 102).
    c[0] = uint8_t((x * 23 + y * 31) % 256);
    c[1] = uint8_t((x * 57 + y * 13 + 40) % 256);
    c[2] = uint8_t((x * 11 + y * 71 + 90) % 256);
}
// The pattern of six values moves on by two in each row. Twelve columns hold it twice, so each row
// has four opaque pixels, two empty ones and two each of 128, 40 and 200. The empty pixels still
// have a colour beneath them: (2, 0) is pure blue with alpha 0.
uint8_t alphaAt(int x, int y) {
    static const uint8_t a[6] = {255, 128, 0, 40, 200, 255};
    return a[(x + 2 * y) % 6];
}

// Builds one picture in the storage that its kind stands for. The record is returned by value and
// its pixels belong to the caller, who releases them with bitmapFree. The checks are EXPECT and
// not ASSERT because a fatal assertion can only stand in a function that returns void.
BitmapRecord makeKind(Kind kind) {
    BitmapRecord bm{};
    switch (kind) {
    case Bilevel:
        EXPECT_EQ(kImageOk, bitmapAllocate(&bm, kPixBilevel, 4, kW, kH));
        // x / 2 makes runs of two equal bits, and y shifts them from row to row. In row 0 the
        // pixels 0, 1, 6 and 7 are set, and a third of each row is set in the same way.
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) bitRowPut(bitmapRow(&bm, y), x, ((x / 2 + y) % 3) == 0 ? 1 : 0);
        break;
    case Palette:
        EXPECT_EQ(kImageOk, bitmapAllocate(&bm, kPixPalette, 4, kW, kH));
        // The pixel indices below are taken modulo 16, so none points past the colours in use.
        bm.colorsUsed = 16;
        // Entries 0 to 7 are the eight pure colours of row 0. Entries 8 to 15 come from the ramps
        // of row 3, with i % kW keeping x inside the picture: entry 12 takes x = 0, which is (93,
        // 79, 47). Red, green and blue lie in separate runs of the palette, each at its own
        // offset.
        for (int i = 0; i < 16; ++i) {
            uint8_t c[3];
            colourAt(i % kW, i < 8 ? 0 : 3, c);
            bm.palette[kPalRed + i] = c[0], bm.palette[kPalGreen + i] = c[1], bm.palette[kPalBlue + i] = c[2];
        }
        // Row 0 uses the indices 0 to 11 and row 1 the indices 3 to 14. Row 2 reaches 15 and
        // wraps, so every palette entry appears in the picture.
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) bitmapRow(&bm, y)[x] = uint8_t((x + 3 * y) % 16);
        break;
    case Grey:
        EXPECT_EQ(kImageOk, bitmapAllocate(&bm, kPixGrey, 4, kW, kH));
        bm.colorsUsed = 256;
        // Columns 0 and 1 are pure black and pure white in every row, so both ends of the range
        // are present. The other columns are a ramp that wraps at 256.
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) bitmapRow(&bm, y)[x] = uint8_t(x < 2 ? x * 255 : (x * 19 + y * 29) % 256);
        break;
    // Grey with alpha has no storage of its own here: it is an RGBA picture whose three colours
    // are equal. The two kinds differ only in their colours, and their alpha is the same.
    case GreyAlpha:
    case Rgba:
        EXPECT_EQ(kImageOk, bitmapAllocate(&bm, kPixRgba, 4, kW, kH));
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                uint8_t* p = bitmapRow(&bm, y) + 4 * x;
                colourAt(x, y, p);
                // Red is the value that is kept, so the pure red pixel at (0, 0) becomes white.
                // This has to follow colourAt, which writes all three channels.
                if (kind == GreyAlpha) p[1] = p[2] = p[0];
                p[3] = alphaAt(x, y);
            }
        break;
    case Rgb:
        EXPECT_EQ(kImageOk, bitmapAllocate(&bm, kPixRgb, 4, kW, kH));
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) colourAt(x, y, bitmapRow(&bm, y) + 3 * x);
        break;
    case Rgb16:
        // 16-bit samples of 8-bit values, so that the reference's 8 bits hold them.
        EXPECT_EQ(kImageOk, bitmapAllocateDeep(&bm, kPixRgb, 4, kW, kH, 16));
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                uint8_t c[3];
                colourAt(x, y, c);
                uint16_t* p = reinterpret_cast<uint16_t*>(bitmapRow(&bm, y)) + 3 * x;
                // Multiplying by 257 repeats the byte in both halves of the sample: 128 becomes
                // 0x8080 and 255 becomes 0xFFFF. Full range thus maps to full range, with nothing
                // lost on the way back to 8 bits.
                for (int k = 0; k < 3; ++k) p[k] = uint16_t(c[k] * 257);
            }
        break;
    // The count is not a picture. It is listed so that the switch names every enumerator, and it
    // returns the empty record.
    case KindCount:
        break;
    }
    return bm;
}

// The picture's colours as 8-bit RGBA, by the library's own conversion.
std::vector<uint8_t> rgbaOf(const BitmapRecord* bm, int32_t* w, int32_t* h) {
    BitmapRecord rgba{};
    // A failed conversion gives an empty vector and leaves w and h as they were. The callers set
    // both to 0 beforehand and compare sizes afterwards, so a failure shows up there.
    if (convertBitmapType(const_cast<BitmapRecord*>(bm), &rgba, kTargetRgba, kDitherNone) != kImageOk) return {};
    *w = rgba.width;
    *h = rgba.height;
    // The rows are packed one after another without gaps, because the reference script reshapes
    // the file to h x w x 4. A picture of 12 x 8 gives 384 bytes.
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < rgba.height; ++y)
        out.insert(out.end(), bitmapRow(&rgba, y), bitmapRow(&rgba, y) + 4 * size_t(rgba.width));
    // The converted record has pixels of its own, apart from those of bm, and they are released
    // once the bytes are copied out.
    bitmapFree(&rgba);
    return out;
}

// One row of the sweep: an action, its settings (over the table's starting
// values), the reference formula by name with its arguments, and how far a
// colour or an alpha may be from it.
struct Case {
    // Has to equal the name() of a catalogue entry letter for letter. The same string picks the
    // starting values in settingsOf.
    const char* action;
    // Semicolons separate the pairs, so a value may hold commas but no semicolon. An empty string
    // runs the action on its starting values.
    const char* settings;  // key=value;key=value
    // A key of the table F in the script. The name "identity" does more than select a formula: it
    // also turns on the check that pixel type and depth are unchanged.
    const char* formula;   // "identity" for the neutral setting
    // The elements follow the picture as positional arguments, so "[40, 0, -40]" calls balance(a,
    // 40, 0, -40). They are in the formula's units, which may differ from those of the settings:
    // the curve ending at 0.2 and 0.8 is given to the formula as 51 and 204, the same points on a
    // scale of 255.
    const char* args;      // JSON array
    // In 8-bit levels, after the difference has been scaled by how opaque the pixel is.
    int tolerance;
    // In 8-bit levels and not scaled, as a wrong alpha counts in full at every pixel.
    int alphaTolerance;
};

// {DIR} stands for the folder of the side files (mark.png, an opaque 4 x 3 watermark).
// The smoothing and sharpening filters weigh colours by alpha in 8-bit sums:
// a faint pixel's colour may be a level or two off, as far as it shows.
const Case kCases[] = {
    {"Negative", "", "negative", "[]", 0, 0},
    {"Adjust", "brightness=0;contrast=0;gamma=1;version=1", "identity", "[]", 0, 0},
    {"Adjust", "brightness=0;contrast=0;gamma=2.2;version=1", "gamma", "[2.2]", 1, 0},
    {"Color balance", "red=0;green=0;blue=0", "identity", "[]", 0, 0},
    {"Color balance", "red=40;green=0;blue=-40", "balance", "[40, 0, -40]", 1, 0},
    {"Posterize", "count=256", "identity", "[]", 0, 0},
    {"Posterize", "count=4", "posterize", "[4]", 1, 0},
    {"Solarize", "value=255", "identity", "[]", 0, 0},
    {"Solarize", "value=128", "solarize", "[128]", 0, 0},
    {"Gammasat", "value=1", "identity", "[]", 0, 0},
    {"Gammasat", "value=2", "gammasat", "[2.0]", 1, 0},
    {"HLS", "colorize=false;hue=0;lightness=0;saturation=0", "identity", "[]", 0, 0},
    {"HLS", "colorize=false;hue=20;lightness=10;saturation=30", "hls", "[20, 10, 30]", 1, 0},
    {"Black/White Points", "black=0;white=255", "identity", "[]", 0, 0},
    {"Black/White Points", "black=40;white=200", "stretch", "[40, 200]", 1, 0},
    {"Levels", "", "identity", "[]", 0, 0},
    {"Levels", "in_low=30,0,0,0,;in_high=220,255,255,255,", "stretch", "[30, 220]", 1, 0},
    {"Curves", "count=1;curve_0=0,0,1,1,", "identity", "[]", 0, 0},
    {"Curves", "count=1;curve_0=0,0.2,1,0.8,", "line", "[51, 204]", 1, 0},
    {"Exposure", "value=0", "identity", "[]", 0, 0},
    {"Swap color", "method=1", "swap", "[2, 1, 0]", 0, 0},
    {"Desaturate", "", "lightness", "[]", 1, 0},
    {"Saturation", "red=0;yellow=0;green=0;cyan=0;blue=0;magenta=0", "identity", "[]", 0, 0},
    {"Saturation", "red=-100;yellow=-100;green=-100;cyan=-100;blue=-100;magenta=-100", "lightness", "[]", 1, 0},
    {"Temperature", "value=100", "multiply", "[255, 51, 0]", 0, 0},
    {"Replace color", "src_color=#808080;dst_color=#808080;tolerance=0", "identity", "[]", 0, 0},
    {"Replace color", "src_color=#ff0000;dst_color=#00ff00;tolerance=60", "replace", "[[255, 0, 0], [0, 255, 0], 60]",
     0, 0},
    {"Transparent color", "color=#ffffff;tolerance=100", "clear", "[[255, 255, 255], 100]", 0, 0},
    {"Extract channel", "channel=0", "channel", "[0]", 0, 0},
    {"Change color depth", "method=3;dither=0;back_color=#ffffff", "flatten", "[[255, 255, 255]]", 1, 0},
    {"Change color depth", "method=2;ncompo=256;dither=0", "luminance", "[]", 1, 0},
    {"Mirror", "method=0", "flip", "[0]", 0, 0},
    {"Mirror", "method=1", "flip", "[1]", 0, 0},
    {"Rotate", "angle=0;byexif=false", "identity", "[]", 0, 0},
    {"Rotate", "angle=90;byexif=false", "turn", "[]", 0, 0},
    {"Crop", "method=1;value_1=0;value_2=0;value_3=0;value_4=0", "identity", "[]", 0, 0},
    {"Crop", "method=0;value_1=2;value_2=1;value_3=7;value_4=5", "crop", "[2, 1, 7, 5]", 0, 0},
    {"Canvas resize", "mode=0;unit=0;width=0;height=0;relative=true", "identity", "[]", 0, 0},
    {"Canvas resize", "mode=0;unit=0;width=4;height=2;relative=true;position=4;color=#ff0000;alpha=255", "pad",
     "[2, 1, 2, 1, [255, 0, 0, 255]]", 0, 0},
    {"Offset", "horz=0;vert=0;method=2", "identity", "[]", 0, 0},
    {"Offset", "horz=3;vert=2;method=2", "roll", "[3, 2]", 0, 0},
    {"Aspect Pad", "ratio=1.5;mode=0", "identity", "[]", 0, 0},
    {"Aspect Pad", "ratio=1;mode=0;color=#0000ff", "pad", "[0, 2, 0, 2, [0, 0, 255, 255]]", 0, 0},
    {"Set DPI", "x=300;y=300;keep=false", "identity", "[]", 0, 0},
    {"Resize", "mode=0;unit=0;width=12;height=8;ratio=false;resample=1", "identity", "[]", 0, 0},
    {"Resize", "mode=0;unit=0;width=24;height=16;ratio=false;resample=0", "nearest", "[2]", 0, 0},
    {"Resize", "mode=0;unit=0;width=30;height=20;ratio=false;resample=1", "bilinear", "[30, 20]", 1, 1},
    {"De-interlace", "eliminate=1;new_fields=2", "fields", "[1, 1]", 0, 0},
    {"De-interlace", "eliminate=0;new_fields=0", "fields", "[0, 0]", 1, 1},
    {"Average", "size=3", "mean", "[3]", 2, 1},
    {"Gaussian blur", "size=3", "gaussian", "[3]", 2, 1},
    {"Blur", "value=0", "kernel", "[[[100, 200, 100], [200, 3200, 200], [100, 200, 100]]]", 2, 1},
    {"Blur", "value=100", "kernel", "[[[100, 200, 100], [200, 25, 200], [100, 200, 100]]]", 2, 1},
    {"Soften", "value=100", "kernel", "[[[100, 100, 100], [100, 25, 100], [100, 100, 100]]]", 2, 1},
    {"Sharpen", "value=0", "identity", "[]", 0, 0},
    {"Sharpen", "value=50", "sharpen", "[50]", 2, 0},
    {"Maximum", "size=3", "rank", "[\"max\", 3]", 0, 0},
    {"Minimum", "size=3", "rank", "[\"min\", 3]", 0, 0},
    {"Median box", "size=3", "rank", "[\"median\", 3]", 0, 0},
    {"Emboss", "", "emboss", "[]", 1, 0},
    {"Watermark", "filename={DIR}/mark.png;opacity=0;position=0;delta_x=0;delta_y=0;size=0", "identity", "[]", 0, 0},
    {"Watermark", "filename={DIR}/mark.png;opacity=60;position=0;delta_x=1;delta_y=2;size=0", "over",
     "[\"mark\", 1, 2, 0.6]", 1, 1},
};

// The formulas, each of the picture a (H x W x 4, RGBA) and its arguments.
const char kReference[] = R"PY(
import colorsys, json, sys
import numpy as np
from scipy import ndimage

def rgb(a): return a[..., :3].astype(np.float64)
def put(a, c):
    o = a.copy(); o[..., :3] = np.clip(np.floor(np.asarray(c) + 0.5), 0, 255); return o
def stretch_of(v, lo, hi): return np.where(v <= lo, 0, np.where(v >= hi, 255, (v - lo) * 255.0 / (hi - lo)))
def lightness(a):
    c = rgb(a); return put(a, np.repeat(((c.max(-1) + c.min(-1)) // 2)[..., None], 3, -1))

def gammasat(a, e):
    o = a.copy()
    for idx in np.ndindex(a.shape[:2]):
        c = [float(v) for v in a[idx][:3]]; hi, lo = max(c), min(c)
        if hi == lo: continue
        nlo = hi * (lo / hi) ** e
        o[idx][:3] = [hi if v == hi else (nlo if v == lo else nlo + (v - lo) * (hi - nlo) / (hi - lo)) for v in c]
    return o

def hls(a, dh, dl, ds):
    o = a.copy()
    for idx in np.ndindex(a.shape[:2]):
        h, l, s = colorsys.rgb_to_hls(*(a[idx][:3] / 255.0))
        h = (h + dh * 3.6 / 360.0) % 1.0
        l = min(1.0, max(0.0, l + dl / 100.0)); s = min(1.0, max(0.0, s * (1 + ds / 100.0)))
        o[idx][:3] = np.floor(np.array(colorsys.hls_to_rgb(h, l, s)) * 255 + 0.5)
    return o

def premultiplied(a, filt):
    # Colours weighted by alpha, so none comes from under a transparent pixel.
    al = a[..., 3].astype(np.float64); w = filt(al)
    o = a.copy(); o[..., 3] = np.clip(np.floor(w + 0.5), 0, 255)
    for k in range(3):
        c = filt(a[..., k] * al)
        o[..., k] = np.clip(np.floor(np.where(w > 0, c / np.maximum(w, 1e-9), 0) + 0.5), 0, 255)
    return o

def correlate(a, k):
    k = np.asarray(k, np.float64); k = k / k.sum()
    return premultiplied(a, lambda p: ndimage.correlate(p, k, mode='nearest'))

def sharpen(a, m):
    # C plus m / (100 - m) of its difference to the neighbours' mean, on the
    # colours weighted by alpha; the alpha stays.
    al = a[..., 3:4].astype(np.float64) / 255; p = rgb(a) * al
    ring = np.array([[1, 1, 1], [1, 0, 1], [1, 1, 1]], float)
    n = np.stack([ndimage.correlate(p[..., k], ring, mode='nearest') for k in range(3)], -1)
    s = (100 * p - m * n / 8) / (100 - m)
    return put(a, np.where(al > 0, s / np.maximum(al, 1e-9), 0))

def bilinear(a, w, h):
    H, W = a.shape[:2]
    def axis(n, N):
        u = np.clip((np.arange(n) + 0.5) * N / n - 0.5, 0, N - 1); i = np.floor(u).astype(int)
        return i, np.minimum(i + 1, N - 1), u - i
    y0, y1, fy = axis(h, H); x0, x1, fx = axis(w, W)
    p = a.astype(np.float64); p[..., :3] *= p[..., 3:4]
    top = p[y0][:, x0] * (1 - fx)[None, :, None] + p[y0][:, x1] * fx[None, :, None]
    bot = p[y1][:, x0] * (1 - fx)[None, :, None] + p[y1][:, x1] * fx[None, :, None]
    m = top * (1 - fy)[:, None, None] + bot * fy[:, None, None]
    o = np.zeros(m.shape); o[..., 3] = m[..., 3]
    o[..., :3] = np.where(m[..., 3:4] > 0, m[..., :3] / np.maximum(m[..., 3:4], 1e-9), 0)
    return np.clip(np.floor(o + 0.5), 0, 255)

def pad(a, l, t, r, b, c):
    H, W = a.shape[:2]
    o = np.tile(np.array(c), (H + t + b, W + l + r, 1)); o[t:t + H, l:l + W] = a
    return o

def fields(a, keep_even, dup):
    # A dropped line repeats the kept one of its pair, or is the mean of its
    # two neighbours; at an edge it takes its one kept neighbour.
    o = a.copy(); n = a.shape[0]
    for i in range(n):
        if (i % 2 == 0) == bool(keep_even): continue
        nb = [j for j in (i - 1, i + 1) if 0 <= j < n]
        if len(nb) == 1: o[i] = a[nb[0]]
        elif dup: o[i] = a[i - 1 if keep_even else i + 1]
        else: o[i] = (a[i - 1] + a[i + 1]) // 2
    return o

def over(a, mark, x, y, f):
    o = a.astype(np.float64); m = mark.astype(np.float64)
    h = min(m.shape[0], a.shape[0] - y); w = min(m.shape[1], a.shape[1] - x)
    t = o[y:y + h, x:x + w]; s = m[:h, :w]
    sa = f * s[..., 3:4] / 255.0; ta = t[..., 3:4] / 255.0
    oa = sa + ta * (1 - sa)
    t[..., :3] = np.where(oa > 0, (s[..., :3] * sa + t[..., :3] * ta * (1 - sa)) / np.maximum(oa, 1e-9), 0)
    t[..., 3:4] = oa * 255
    return np.floor(o + 0.5)

F = {
    'identity': lambda a: a,
    'negative': lambda a: put(a, 255 - rgb(a)),
    'gamma': lambda a, g: put(a, 255 * (rgb(a) / 255) ** (1 / g)),
    'balance': lambda a, r, g, b: put(a, rgb(a) + np.trunc(np.array([r, g, b]) * rgb(a) / 255)),
    'posterize': lambda a, n: put(a, np.trunc(np.floor(rgb(a) * n / 256) * 255.0 / (n - 1))),
    'solarize': lambda a, s: put(a, np.where(rgb(a) > s, 255 - rgb(a), rgb(a))),
    'gammasat': gammasat,
    'hls': hls,
    'stretch': lambda a, lo, hi: put(a, np.floor(stretch_of(rgb(a), lo, hi))),
    'line': lambda a, y0, y1: put(a, y0 + rgb(a) * (y1 - y0) / 255),
    'swap': lambda a, *order: put(a, rgb(a)[..., list(order)]),
    'lightness': lightness,
    'multiply': lambda a, *m: put(a, np.floor(rgb(a) * np.array(m) / 255)),
    'replace': lambda a, s, d, t: put(a, np.where(((rgb(a) - s) ** 2).sum(-1, keepdims=True) < t * t, d, rgb(a))),
    'clear': lambda a, s, t: np.concatenate([a[..., :3], np.where(((rgb(a) - s) ** 2).sum(-1) < t * t, 0, a[..., 3])[..., None]], -1),
    'channel': lambda a, k: np.concatenate([np.repeat(a[..., k:k + 1], 3, -1), np.full(a.shape[:2] + (1,), 255)], -1),
    'flatten': lambda a, bg: np.concatenate([np.floor(rgb(a) * a[..., 3:4] / 255 + np.array(bg) * (255 - a[..., 3:4]) / 255 + 0.5), np.full(a.shape[:2] + (1,), 255)], -1),
    'luminance': lambda a: np.concatenate([np.repeat(((77 * a[..., 0:1] + 150 * a[..., 1:2] + 29 * a[..., 2:3]) >> 8), 3, -1), np.full(a.shape[:2] + (1,), 255)], -1),
    'flip': lambda a, axis: a[::-1] if axis == 0 else a[:, ::-1],
    'turn': lambda a: np.rot90(a, -1),
    'crop': lambda a, x, y, w, h: a[y:y + h, x:x + w],
    'pad': pad,
    'roll': lambda a, h, v: np.roll(a, (-v, h), (0, 1)),
    'nearest': lambda a, k: np.repeat(np.repeat(a, k, 0), k, 1),
    'bilinear': bilinear,
    'fields': fields,
    'mean': lambda a, n: premultiplied(a, lambda p: ndimage.uniform_filter(p, n, mode='nearest')),
    'gaussian': lambda a, n: correlate(a, [[255.0 ** (-((o - n // 2) ** 2 + (u - n // 2) ** 2) / n ** 2) for u in range(n)] for o in range(n)]),
    'kernel': correlate,
    'sharpen': sharpen,
    'rank': lambda a, how, n: np.stack([{'max': ndimage.maximum_filter, 'min': ndimage.minimum_filter, 'median': ndimage.median_filter}[how](a[..., k], size=n, mode='nearest') for k in range(4)], -1),
    'emboss': lambda a: put(a, np.stack([ndimage.correlate(rgb(a)[..., k], np.array([[-1, 0, 0], [0, 0, 0], [0, 0, 1]], float), mode='nearest') for k in range(3)], -1) + 128),
    'over': lambda a, side, x, y, f: over(a, SIDE[side], x, y, f),
}

def load(path, w, h): return np.fromfile(path, np.uint8).reshape(h, w, 4).astype(np.int64)
job = json.load(open(sys.argv[1]))
SIDE = {k: load(v['file'], v['w'], v['h']) for k, v in job['side'].items()}
for c in job['cases']:
    out = np.asarray(F[c['formula']](load(c['input'], c['w'], c['h']), *c['args']))
    out = np.clip(out, 0, 255).astype(np.uint8)
    out.tofile(c['output'])
    open(c['output'] + '.size', 'w').write('%d %d' % (out.shape[1], out.shape[0]))
)PY";

// Starts from the action's default parameters and overwrites only the keys named in the settings,
// so whatever a row leaves out keeps its default. The folder is passed in because the table is
// constant, while the test's folder is known only at run time.
ActionParams settingsOf(const char* action, const char* settings, const QString& dir) {
    ActionParams p = actionParamDefaults(action);
    p.setOwner(action);
    // Skipping empty parts makes an empty settings string yield no pair at all, where a plain
    // split would give one pair with an empty key.
    for (const QString& item : QString::fromLatin1(settings).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString key = item.section(QLatin1Char('='), 0, 0);
        // Takes everything after the first equals sign, so a value may contain further ones.
        QString value = item.section(QLatin1Char('='), 1);
        // The folder is filled in after the splitting, so a semicolon or an equals sign in its
        // path cannot break the pair apart.
        value.replace(QStringLiteral("{DIR}"), dir);
        p.valueRefByString(key) = value;
    }
    return p;
}

// Returns the first entry with this name, or nullptr if there is none. The pointer is borrowed: it
// is valid only as long as the catalogue's objects live, so it must not be deleted or kept beyond
// the test.
const ProcessBase* prototypeOf(const QList<ProcessBase*>& catalogue, const char* name) {
    for (const ProcessBase* p : catalogue)
        if (std::strcmp(p->name(), name) == 0) return p;
    return nullptr;
}

// Holds a catalogue of its own for the length of one test. The base fixture supplies the temporary
// folder in which the sweep exchanges its files with the script.
class OperationSweep : public paintsupport::PaintTest {
protected:
    void SetUp() override {
        PaintTest::SetUp();
        catalogue = createActionCatalogue();
    }
    void TearDown() override {
        // The list holds plain pointers, so the prototypes have to be deleted by hand. This comes
        // before the base class is torn down, the reverse of the order in SetUp.
        qDeleteAll(catalogue);
        PaintTest::TearDown();
    }
    // Owns the objects it points to, from SetUp to TearDown.
    QList<ProcessBase*> catalogue;
};

// Writes the bare bytes with no header, so the width and height have to travel in the job file.
// The file is closed when f goes out of scope and is complete before the script starts. A failed
// open marks the test as failed but ends only this function, not the caller.
void writeRaw(const QString& path, const std::vector<uint8_t>& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
}

}  // namespace

// Works in three passes. The first runs each case on each kind and stores the results along with a
// list of jobs; the second lets the script compute the references for all the jobs; the third
// compares them pair by pair. A result and its reference are tied together only by the position in
// runs, which is also the number in the reference's file name.
TEST_F(OperationSweep, EveryKindOfPictureMatchesAnIndependentFormula) {
    if (!opstest::python()) GTEST_SKIP() << "python3 with numpy and scipy is missing";
    const QString root = dir.path();
    // An opaque watermark of 4 x 3 pixels.
    QImage mark(4, 3, QImage::Format_RGB32);
    // Each of the twelve pixels has a different colour, so a shifted or flipped watermark cannot
    // match. The last one, (3, 2), is (180, 90, 30).
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) mark.setPixel(x, y, qRgb(x * 60, 250 - y * 80, 30));
    // The cases find this file through {DIR}, which settingsOf replaces with the same root. PNG
    // keeps the pixels exactly, so the action and the reference work from equal colours.
    ASSERT_TRUE(mark.save(root + QStringLiteral("/mark.png")));
    QJsonObject side;
    {
        std::vector<uint8_t> bytes;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                // A QRgb is a packed number, so it is taken apart into the byte order R, G, B, A
                // that the script expects.
                const QRgb c = mark.pixel(x, y);
                bytes.insert(bytes.end(), {uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c)), 255});
            }
        writeRaw(root + QStringLiteral("/mark.raw"), bytes);
        // The key is the name by which the arguments of the "over" formula ask for this picture.
        // The script needs the width and height to give the raw bytes their shape.
        side.insert(QStringLiteral("mark"), QJsonObject{{"file", root + QStringLiteral("/mark.raw")}, {"w", 4}, {"h", 3}});
    }

    // Every input's colours for the reference; every result as it came out.
    struct Run {
        // Points into the constant table, which outlives the run.
        const Case* c;
        Kind kind;
        bool applied;
        // Filled by applyAction and shown if the action was not applied.
        QString reason;
        // The type before and after the action. It is kept because the comparison itself sees only
        // RGBA, in which a changed type would go unnoticed.
        uint16_t typeIn, typeOut;
        int bitsIn, bitsOut;
        std::vector<uint8_t> in, out;
        int32_t outW, outH;
    };
    std::vector<Run> runs;
    QJsonArray jobs;
    for (int k = 0; k < KindCount; ++k) {
        // One picture serves all the cases of a kind. Each case works on a copy, since the action
        // changes its picture in place.
        BitmapRecord original = makeKind(Kind(k));
        int32_t w = 0, h = 0;
        const std::vector<uint8_t> in = rgbaOf(&original, &w, &h);
        // Also catches a conversion that failed, as rgbaOf then returns no bytes.
        ASSERT_EQ(size_t(kW * kH * 4), in.size()) << kKindNames[k];
        // One input file per kind, shared by all the jobs of that kind.
        const QString inPath = root + QStringLiteral("/in%1.raw").arg(k);
        writeRaw(inPath, in);
        for (const Case& c : kCases) {
            const ProcessBase* action = prototypeOf(catalogue, c.action);
            ASSERT_NE(action, nullptr) << c.action;
            BitmapRecord copy{};
            ASSERT_EQ(kImageOk, bitmapCopy(&original, &copy));
            // The Bitmap takes over the pixels of the copy, which is why only the original is
            // freed in this loop.
            Bitmap picture = Bitmap::adoptRecord(&copy);
            // The values are matched to the fields by position, so a field added to Run needs its
            // value at the same place here. The zeros are filled in once the action has run.
            Run r{&c, Kind(k), false, QString(), original.pixelType, 0, original.bitsPerComponent, 0, in, {}, 0, 0};
            // A new context for each run, so nothing one action leaves in it can reach the next.
            ApplyContext context;
            // The outcome is stored and not asserted here. The third pass checks it, where the
            // trace can name the case and the kind along with the reason.
            r.applied = applyAction(*action, QString(), &picture, settingsOf(c.action, c.settings, root), &context,
                                    &r.reason);
            r.typeOut = picture.record()->pixelType;
            r.bitsOut = picture.record()->bitsPerComponent;
            // Brings results of every type and depth to the one form that the script also writes.
            r.out = rgbaOf(picture.record(), &r.outW, &r.outH);
            // Before the push_back below, runs.size() is the index this run is about to get. The
            // first run thus belongs to ref0.raw, and the comparison rebuilds the same name from
            // i. Moving the push_back above this line would pair each result with the wrong
            // reference.
            const QString outPath = root + QStringLiteral("/ref%1.raw").arg(runs.size());
            jobs.append(QJsonObject{{"formula", QLatin1String(c.formula)},
                                    {"args", QJsonDocument::fromJson(c.args).array()},
                                    {"input", inPath},
                                    {"w", kW},
                                    {"h", kH},
                                    {"output", outPath}});
            runs.push_back(r);
        }
        bitmapFree(&original);
    }
    // The block that follows closes both files at its end, which flushes them to disk before the
    // script is started.
    const QString jobPath = root + QStringLiteral("/job.json");
    {
        QFile f(jobPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script looks up exactly these two keys: the cases in order, and the side pictures by
        // name.
        f.write(QJsonDocument(QJsonObject{{"cases", jobs}, {"side", side}}).toJson());
        QFile script(root + QStringLiteral("/reference.py"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(kReference);
    }
    const std::string log = (root + QStringLiteral("/log.txt")).toStdString();
    const bool ran = oracle::run({opstest::python(), (root + QStringLiteral("/reference.py")).toStdString(),
                                  jobPath.toStdString()},
                                 log, true);
    // An error in one formula ends the whole script and leaves the later references unwritten, so
    // there is no point in comparing after a failure. The log is shown as the message.
    ASSERT_TRUE(ran) << opstest::readBytes(log).data();

    for (size_t i = 0; i < runs.size(); ++i) {
        const Run& r = runs[i];
        // Names the case and the kind in every failure of this round, since all of them pass
        // through the same few checks.
        SCOPED_TRACE(std::string(r.c->action) + " " + r.c->settings + " on " + kKindNames[r.kind]);
        ASSERT_TRUE(r.applied) << r.reason.toStdString();
        const QString refPath = root + QStringLiteral("/ref%1.raw").arg(i);
        const std::vector<uint8_t> want = opstest::readBytes(refPath.toStdString());
        const std::vector<uint8_t> size = opstest::readBytes((refPath + QStringLiteral(".size")).toStdString());
        int32_t wantW = 0, wantH = 0;
        // The script writes the width first and then the height. The bilinear case gives "30 20",
        // which goes with 2400 bytes of pixels.
        ASSERT_EQ(2, std::sscanf(std::string(size.begin(), size.end()).c_str(), "%d %d", &wantW, &wantH));
        // Width and height are compared singly because the byte count cannot tell them apart: a
        // quarter turn makes 8 x 12 out of 12 x 8, and both hold 384 bytes.
        ASSERT_EQ(wantW, r.outW);
        ASSERT_EQ(wantH, r.outH);
        ASSERT_EQ(want.size(), r.out.size());
        const bool neutral = std::strcmp(r.c->formula, "identity") == 0;
        if (neutral) {
            // Nothing changes: neither the pixels, nor their kind and depth.
            EXPECT_EQ(r.typeIn, r.typeOut);
            // A 16-bit picture brought down to 8 bits would still match in every pixel below,
            // because its samples hold 8-bit values. Only this check notices the loss of depth.
            EXPECT_EQ(r.bitsIn, r.bitsOut);
        }
        double worstColour = 0;
        int worstAlpha = 0;
        std::string where;
        // Each step is one RGBA pixel. The sizes were found equal above, so the same index is
        // valid in both vectors.
        for (size_t p = 0; p < want.size(); p += 4) {
            const int alpha = std::abs(int(want[p + 3]) - int(r.out[p + 3]));
            if (alpha > worstAlpha) worstAlpha = alpha;
            // A colour counts as far as it shows: fully where opaque, not at
            // all under full transparency.
            const double cover = std::max(want[p + 3], r.out[p + 3]) / 255.0;
            // The cover uses the larger of the two alphas, so a pixel that shows on only one side
            // still counts. At alpha 40 it is about 0.157: a colour 6 levels off counts as 0.94
            // and passes a tolerance of 1, while 7 levels count as 1.1 and fail.
            for (int ch = 0; ch < 3; ++ch) {
                const double d = std::abs(int(want[p + ch]) - int(r.out[p + ch])) * cover;
                // Only a larger difference replaces the stored one, so the message names the first
                // of several equally bad places. The position is worked out from p: with a width
                // of 12, p = 100 is pixel number 25, which is "1,2".
                if (d > worstColour) {
                    worstColour = d;
                    where = "pixel " + std::to_string(p / 4 % size_t(wantW)) + "," + std::to_string(p / 4 / size_t(wantW)) +
                            " channel " + std::to_string(ch) + ": " + std::to_string(r.out[p + ch]) + " for " +
                            std::to_string(want[p + ch]);
                }
            }
        }
        // A tolerance of 0 asks for equal colours wherever either side has any alpha. Where both
        // are fully transparent the cover is 0, and the colours may differ freely.
        EXPECT_LE(worstColour, r.c->tolerance) << where;
        EXPECT_LE(worstAlpha, r.c->alphaTolerance) << "alpha";
    }
}
