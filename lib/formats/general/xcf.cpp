// GIMP XCF images: one layer per page, or for RGB images with several layers
// the composite of the visible layers as page 0. Every precision GIMP saves
// (8, 16 and 32-bit integer, half, float and double, perceptual or linear) is
// read and delivered with 8 bits per channel.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/core/checked.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/general/layered.h"
#include "lib/core/format_table.h"

namespace {

enum XcfSample { kSampleUint, kSampleHalf, kSampleFloat };

struct XcfPrecision {
    int bytes;       // per channel
    XcfSample sample;
    bool linear;     // linear light rather than the sRGB curve
};

struct XcfImage {
    int version;
    uint32_t width, height;
    uint32_t baseType;      // 0 RGB, 1 grey, 2 indexed
    uint32_t precisionCode;
    XcfPrecision precision;
    int compression;        // -1 none given, 0 none, 1 run-length
    double xDpi, yDpi;
    int colourCount;
    uint8_t colourMap[256 * 3];
};

struct XcfLayer {
    uint32_t width, height;
    uint32_t mode;          // GIMP's layer mode numbers: 0 and 28 normal
    uint32_t visible;
    float opacity;          // 0 to 1
    int32_t x, y;           // offsets in the image
    int64_t hierarchy;
    int64_t mask;           // the layer mask channel, 0 when none
    uint32_t applyMask;     // the mask is in use
};

// The part of a layer's first level that lies inside the image.
struct XcfLevel {
    uint32_t bpp;
    int64_t x0, y0;         // its top left in layer coordinates
    int64_t width, height;  // 0 when the layer misses the image
    uint8_t* pixels;        // width x height x bpp, interleaved, as stored
};

constexpr int kXcfTile = 64;
constexpr int kXcfMaxLayers = 64;
constexpr uint32_t kPropEnd = 0, kPropColourMap = 1, kPropOpacity = 6, kPropMode = 7, kPropVisible = 8,
                   kPropApplyMask = 11, kPropOffsets = 15, kPropCompression = 17, kPropResolution = 19, kPropFloatOpacity = 33;

// 64-bit file pointers came with version 11; earlier files hold 32-bit ones.
int64_t xcfReadOffset(FileStream* s, int version) {
    if (version >= 11) {
        const uint64_t v = streamReadU64Be(s);
        return v > uint64_t(INT64_MAX) ? -1 : int64_t(v);
    }
    return streamReadU32Be(s);
}

// Precision codes: version 4 numbered them 0 to 4, versions 5 and 6 counted
// by 50 from 100 with half at 400, later versions moved half to 500 and
// added double.
bool xcfPrecisionFrom(int version, uint32_t code, XcfPrecision* p) {
    if (version < 4) code = 150;
    else if (version == 4) {
        static const uint32_t kV4[] = {150, 250, 300, 500, 600};
        if (code > 4) return false;
        code = kV4[code];
    } else if (version < 7 && code >= 400 && code <= 550) {
        code += 100;
    }
    const bool linear = code % 100 == 0;
    switch (code - code % 100) {
    case 100: *p = {1, kSampleUint, linear}; break;
    case 200: *p = {2, kSampleUint, linear}; break;
    case 300: *p = {4, kSampleUint, linear}; break;
    case 500: *p = {2, kSampleHalf, linear}; break;
    case 600: *p = {4, kSampleFloat, linear}; break;
    case 700: *p = {8, kSampleFloat, linear}; break;
    default: return false;
    }
    return code % 100 == 0 || code % 100 == 50;
}

ImageResult xcfReadFileHeader(FileStream* s, XcfImage* im) {
    char b[14];
    if (streamRead(b, 1, sizeof b, s) != sizeof b) return kImageNotRecognised;
    if (std::memcmp(b, "gimp xcf ", 9) != 0 || b[13] != 0) return kImageNotRecognised;
    if (std::memcmp(b + 9, "file", 4) == 0) {
        im->version = 0;
    } else if (b[9] == 'v') {
        im->version = 0;
        for (int i = 10; i < 13; ++i) {
            if (b[i] < '0' || b[i] > '9') return kImageNotRecognised;
            im->version = im->version * 10 + (b[i] - '0');
        }
    } else {
        return kImageNotRecognised;
    }
    im->width = streamReadU32Be(s);
    im->height = streamReadU32Be(s);
    im->baseType = streamReadU32Be(s);
    im->precisionCode = im->version >= 4 ? streamReadU32Be(s) : 150;
    if (streamEof(s)) return kImageReadError;
    return xcfPrecisionFrom(im->version, im->precisionCode, &im->precision) ? kImageOk : kImageTryNext;
}

ImageResult xcfReadImageProperties(FileStream* s, XcfImage* im) {
    for (;;) {
        const uint32_t type = streamReadU32Be(s);
        const uint32_t size = streamReadU32Be(s);
        if (streamEof(s) || type == 0xFFFFFFFFu) return kImageReadError;
        if (type == kPropEnd) return kImageOk;
        if (int64_t(size) > streamBytesLeft(s)) return kImageReadError;
        const int64_t end = streamTell(s) + size;
        if (type == kPropColourMap && size >= 4 && im->version > 0) {
            uint32_t count = streamReadU32Be(s);
            if (count > 256) count = 256;
            if (int64_t(count) * 3 > int64_t(size) - 4) count = uint32_t((size - 4) / 3);
            streamRead(im->colourMap, 1, size_t(count) * 3, s);
            im->colourCount = int(count);
        } else if (type == kPropCompression && size >= 1) {
            im->compression = streamGetc(s);
        } else if (type == kPropResolution && size >= 8) {
            streamReadF32Be(s, &im->xDpi);
            streamReadF32Be(s, &im->yDpi);
        }
        if (streamSeek(s, int32_t(end), SEEK_SET) != 0) return kImageReadError;
    }
}

// Layer header and properties; the stream is left at nothing in particular.
ImageResult xcfReadLayer(FileStream* s, int version, int64_t offset, XcfLayer* L) {
    if (!streamSeekInside(s, offset)) return kImageReadError;
    L->width = streamReadU32Be(s);
    L->height = streamReadU32Be(s);
    streamReadU32Be(s);
    const uint32_t nameLength = streamReadU32Be(s);
    if (int64_t(nameLength) > streamBytesLeft(s)) return kImageReadError;
    streamSkip(s, nameLength);
    L->mode = 0;
    L->visible = 1;
    L->opacity = 1.0f;
    L->x = L->y = 0;
    L->applyMask = 1;
    bool floatOpacity = false;
    for (;;) {
        const uint32_t type = streamReadU32Be(s);
        const uint32_t size = streamReadU32Be(s);
        if (streamEof(s) || type == 0xFFFFFFFFu || int64_t(size) > streamBytesLeft(s)) return kImageReadError;
        if (type == kPropEnd) break;
        const int64_t end = streamTell(s) + size;
        if (type == kPropMode && size == 4) L->mode = streamReadU32Be(s);
        if (type == kPropVisible && size == 4) L->visible = streamReadU32Be(s);
        if (type == kPropApplyMask && size == 4) L->applyMask = streamReadU32Be(s);
        if (type == kPropOffsets && size == 8) {
            L->x = int32_t(streamReadU32Be(s));
            L->y = int32_t(streamReadU32Be(s));
        }
        if (type == kPropOpacity && size == 4 && !floatOpacity) {
            const uint32_t v = streamReadU32Be(s);
            L->opacity = float(v > 255 ? 255 : v) / 255.0f;
        }
        if (type == kPropFloatOpacity && size == 4) {
            // The finer value, where GIMP wrote both.
            double v = 1.0;
            streamReadF32Be(s, &v);
            if (v >= 0.0 && v <= 1.0) {
                L->opacity = float(v);
                floatOpacity = true;
            }
        }
        if (streamSeek(s, int32_t(end), SEEK_SET) != 0) return kImageReadError;
    }
    L->hierarchy = xcfReadOffset(s, version);
    L->mask = xcfReadOffset(s, version);
    if (L->mask < 0) L->mask = 0;
    return streamEof(s) ? kImageReadError : kImageOk;
}

// The hierarchy of a layer's mask channel (width, height, name and
// properties come first), or 0 when the layer has no mask in use.
ImageResult xcfReadMaskHierarchy(FileStream* s, int version, const XcfLayer& L, int64_t* hierarchy) {
    *hierarchy = 0;
    if (!L.mask || !L.applyMask) return kImageOk;
    if (!streamSeekInside(s, L.mask)) return kImageReadError;
    streamReadU32Be(s);
    streamReadU32Be(s);
    const uint32_t nameLength = streamReadU32Be(s);
    if (int64_t(nameLength) > streamBytesLeft(s)) return kImageReadError;
    streamSkip(s, nameLength);
    for (;;) {
        const uint32_t type = streamReadU32Be(s);
        const uint32_t size = streamReadU32Be(s);
        if (streamEof(s) || type == 0xFFFFFFFFu || int64_t(size) > streamBytesLeft(s)) return kImageReadError;
        if (type == kPropEnd) break;
        streamSkip(s, size);
    }
    *hierarchy = xcfReadOffset(s, version);
    return streamEof(s) || *hierarchy < 0 ? kImageReadError : kImageOk;
}

// Run-length tile: each byte of a pixel in turn, runs clipped to the tile.
bool xcfDecodeTileRle(const uint8_t* in, int64_t inLength, uint8_t* out, int64_t pixels, int bpp) {
    int64_t at = 0;
    for (int c = 0; c < bpp; ++c) {
        int64_t p = 0;
        while (p < pixels) {
            if (at >= inLength) return false;
            const int n = in[at++];
            int64_t count;
            bool literal;
            if (n <= 126) {
                count = n + 1;
                literal = false;
            } else if (n == 127 || n == 128) {
                if (at + 2 > inLength) return false;
                count = in[at] << 8 | in[at + 1];
                at += 2;
                literal = n == 128;
            } else {
                count = 256 - n;
                literal = true;
            }
            const int64_t fit = count < pixels - p ? count : pixels - p;
            if (literal) {
                if (at + count > inLength) return false;
                for (int64_t k = 0; k < fit; ++k) out[(p + k) * bpp + c] = in[at + k];
                at += count;
            } else {
                if (at >= inLength) return false;
                const uint8_t v = in[at++];
                for (int64_t k = 0; k < fit; ++k) out[(p + k) * bpp + c] = v;
            }
            p += fit;
        }
    }
    return true;
}

int64_t clampTo(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Reads the tiles of a hierarchy's first level that hold the part of the
// layer inside the image (a layer far larger than the image costs no more
// than the image). A tile list that ends early leaves the rest zero. `work`
// adds up the bytes decoded over the whole file and must stay within what
// the file's bytes can hold.
ImageResult xcfReadLevelWhole(FileStream* s, ReadContext* ctx, const XcfImage& im, const XcfLayer& L,
                              XcfLevel* level, uint64_t* work) {
    level->pixels = nullptr;
    level->width = level->height = 0;
    if (!streamSeekInside(s, L.hierarchy)) return kImageReadError;
    streamReadU32Be(s);
    streamReadU32Be(s);
    level->bpp = streamReadU32Be(s);
    if (streamEof(s)) return kImageReadError;
    const uint32_t channelBytes = uint32_t(im.precision.bytes);
    if (level->bpp < channelBytes || level->bpp > 4 * channelBytes || level->bpp % channelBytes != 0)
        return kImageNotRecognised;
    const int64_t levelOffset = xcfReadOffset(s, im.version);
    if (!streamSeekInside(s, levelOffset)) return kImageReadError;
    const int64_t lw = streamReadU32Be(s), lh = streamReadU32Be(s);
    const int32_t maxSide = libraryLimits().maxSide;
    if (lw < 1 || lh < 1 || lw > maxSide || lh > maxSide) return kImageReadError;
    const int64_t tilesX = (lw + kXcfTile - 1) / kXcfTile, tilesY = (lh + kXcfTile - 1) / kXcfTile;
    const int pointerBytes = im.version >= 11 ? 8 : 4;
    if (tilesX * tilesY * pointerBytes > streamBytesLeft(s)) return kImageReadError;
    const int64_t listStart = streamTell(s);

    // The visible window, in layer coordinates.
    const int64_t x0 = clampTo(-int64_t(L.x), 0, lw), x1 = clampTo(int64_t(im.width) - L.x, 0, lw);
    const int64_t y0 = clampTo(-int64_t(L.y), 0, lh), y1 = clampTo(int64_t(im.height) - L.y, 0, lh);
    if (x0 >= x1 || y0 >= y1) return kImageOk;
    const int64_t tx0 = x0 / kXcfTile, tx1 = (x1 - 1) / kXcfTile, ty0 = y0 / kXcfTile, ty1 = (y1 - 1) / kXcfTile;
    const int64_t tileBytes = int64_t(kXcfTile) * kXcfTile * level->bpp;
    if (!checkedMulAdd(uint64_t((tx1 - tx0 + 1) * (ty1 - ty0 + 1)), uint64_t(tileBytes), *work, work) ||
        !libraryCheckClaimedBytes(*work, ctx->sourceBytes, 0)) {
        return readerFail(ctx, kImageBadParameter, kFailTooLarge, "XCF : Layers hold more pixels than the file can");
    }
    level->x0 = x0;
    level->y0 = y0;
    level->width = x1 - x0;
    level->height = y1 - y0;
    uint64_t bytes = 0;
    if (!checkedMulAdd(uint64_t(level->width) * uint64_t(level->height), level->bpp, 0, &bytes)) return kImageNoMemory;
    level->pixels = static_cast<uint8_t*>(checkedCalloc(bytes));
    if (!level->pixels) return kImageNoMemory;

    // The tile list up to the last tile wanted; its first 0 ends the level.
    const int64_t wanted = ty1 * tilesX + tx1 + 1;
    std::vector<int64_t> offsets(size_t(wanted), 0);
    if (!streamSeekInside(s, listStart)) return kImageReadError;
    int64_t listed = 0;
    while (listed < wanted) {
        const int64_t offset = xcfReadOffset(s, im.version);
        if (offset <= 0) break;
        offsets[size_t(listed++)] = offset;
    }

    const int64_t codedCap = tileBytes * 2 + 16 * level->bpp + 16;
    uint8_t* tile = static_cast<uint8_t*>(std::malloc(size_t(tileBytes)));
    uint8_t* coded = static_cast<uint8_t*>(std::malloc(size_t(codedCap)));
    ImageResult result = tile && coded ? kImageOk : kImageNoMemory;
    const int64_t bpp = level->bpp;
    for (int64_t ty = ty0; ty <= ty1 && result == kImageOk; ++ty) {
        for (int64_t tx = tx0; tx <= tx1 && result == kImageOk; ++tx) {
            const int64_t t = ty * tilesX + tx;
            if (t >= listed) break;
            const int64_t tw = tx == tilesX - 1 ? lw - tx * kXcfTile : kXcfTile;
            const int64_t th = ty == tilesY - 1 ? lh - ty * kXcfTile : kXcfTile;
            const int64_t raw = tw * th * bpp;
            if (!streamSeekInside(s, offsets[size_t(t)])) {
                result = kImageReadError;
                break;
            }
            if (im.compression == 0) {
                if (streamRead(tile, 1, size_t(raw), s) != size_t(raw)) result = kImageReadError;
            } else {
                const int64_t left = streamBytesLeft(s);
                const int64_t want = left < codedCap ? left : codedCap;
                const size_t got = streamRead(coded, 1, size_t(want), s);
                if (!xcfDecodeTileRle(coded, int64_t(got), tile, tw * th, int(bpp))) result = kImageReadError;
            }
            // The tile's rows and columns inside the window.
            const int64_t cx0 = clampTo(x0 - tx * kXcfTile, 0, tw), cx1 = clampTo(x1 - tx * kXcfTile, 0, tw);
            const int64_t cy0 = clampTo(y0 - ty * kXcfTile, 0, th), cy1 = clampTo(y1 - ty * kXcfTile, 0, th);
            for (int64_t r = cy0; r < cy1 && result == kImageOk; ++r) {
                const int64_t ly = ty * kXcfTile + r - y0, lx = tx * kXcfTile + cx0 - x0;
                std::memcpy(level->pixels + (ly * level->width + lx) * bpp, tile + (r * tw + cx0) * bpp,
                            size_t((cx1 - cx0) * bpp));
            }
        }
    }
    std::free(tile);
    std::free(coded);
    return result;
}

// ---- samples

float halfToFloat(uint16_t h) {
    const int exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    float v;
    if (exponent == 0) v = std::ldexp(float(mantissa), -24);
    else if (exponent == 31) v = mantissa ? 0.0f : 65504.0f;  // infinities held at the largest value, NaN as 0
    else v = std::ldexp(float(mantissa | 0x400), exponent - 25);
    return (h & 0x8000) ? -v : v;
}

// One channel, big-endian as stored, scaled to 0..1 (floats as they are).
float xcfSample(const uint8_t* p, const XcfPrecision& pr) {
    uint64_t v = 0;
    for (int i = 0; i < pr.bytes; ++i) v = v << 8 | p[i];
    switch (pr.sample) {
    case kSampleUint:
        return pr.bytes == 1 ? float(v) / 255.0f
             : pr.bytes == 2 ? float(v) / 65535.0f
                             : float(double(v) / 4294967295.0);
    case kSampleHalf: return halfToFloat(uint16_t(v));
    case kSampleFloat:
        if (pr.bytes == 4) {
            const uint32_t w = uint32_t(v);
            float f;
            std::memcpy(&f, &w, 4);
            return std::isfinite(f) ? f : 0.0f;
        } else {
            double d;
            std::memcpy(&d, &v, 8);
            return std::isfinite(d) ? float(d) : 0.0f;
        }
    }
    return 0.0f;
}

float toLinear(float v) {
    if (v <= 0.04045f) return v / 12.92f;
    return std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float toPerceptual(float v) {
    if (v <= 0.0031308f) return v * 12.92f;
    return 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

uint8_t toByte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return uint8_t(v * 255.0f + 0.5f);
}

// A layer pixel as linear-light RGBA.
void layerPixel(const uint8_t* p, int channels, const XcfImage& im, float out[4]) {
    const XcfPrecision& pr = im.precision;
    const int b = pr.bytes;
    const bool alpha = channels == 2 || channels == 4;
    if (im.baseType == 2) {
        const int index = p[0] < im.colourCount ? p[0] : 0;
        for (int c = 0; c < 3; ++c) out[c] = toLinear(im.colourMap[index * 3 + c] / 255.0f);
        out[3] = alpha ? p[1] / 255.0f : 1.0f;
        return;
    }
    if (channels >= 3) {
        for (int c = 0; c < 3; ++c) out[c] = xcfSample(p + c * b, pr);
    } else {
        out[0] = out[1] = out[2] = xcfSample(p, pr);
    }
    if (!pr.linear)
        for (int c = 0; c < 3; ++c) out[c] = toLinear(out[c]);
    const float a = alpha ? xcfSample(p + (channels - 1) * b, pr) : 1.0f;
    out[3] = a < 0.0f ? 0.0f : (a > 1.0f ? 1.0f : a);
}

// ---- layer modes

// The separable blend of one channel, or -1 for modes not drawn here.
float blendChannel(uint32_t mode, float d, float s) {
    switch (mode) {
    case 3: case 30: return d * s;                                   // multiply
    case 4: case 31: return 1.0f - (1.0f - d) * (1.0f - s);          // screen
    case 6: case 32: return std::fabs(d - s);                        // difference
    case 7: case 33: return d + s;                                   // addition
    case 8: case 34: return d - s;                                   // subtract
    case 9: case 35: return d < s ? d : s;                           // darken only
    case 10: case 36: return d > s ? d : s;                          // lighten only
    case 15: case 41: return s > 0.0f ? d / s : (d > 0.0f ? 1.0f : 0.0f);  // divide
    case 16: case 42: return s < 1.0f ? d / (1.0f - s) : (d > 0.0f ? 1.0f : 0.0f);  // dodge
    case 17: case 43: return s > 0.0f ? 1.0f - (1.0f - d) / s : (d < 1.0f ? 0.0f : 1.0f);  // burn
    case 18: case 44:                                                 // hard light
        return s > 0.5f ? 1.0f - (1.0f - d) * (1.0f - 2.0f * (s - 0.5f)) : d * 2.0f * s;
    case 5: case 19: case 45: {                                       // soft light (legacy overlay)
        const float screen = 1.0f - (1.0f - d) * (1.0f - s);
        return (1.0f - d) * d * s + d * screen;
    }
    case 20: case 46: return d - s + 0.5f;                           // grain extract
    case 21: case 47: return d + s - 0.5f;                           // grain merge
    case 23: return d < 0.5f ? 2.0f * d * s : 1.0f - 2.0f * (1.0f - d) * (1.0f - s);  // overlay
    default: return -1.0f;
    }
}

bool legacyMode(uint32_t mode) { return mode < 23; }

// Modes GIMP blends in its perceptual space even in their current form.
bool perceptualBlend(uint32_t mode) {
    return legacyMode(mode) || mode == 23 || mode == 31 || mode == 32 || (mode >= 42 && mode <= 47);
}

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Composites one linear-light layer pixel S (alpha already scaled by the
// opacity) over the buffer pixel D.
void compositePixel(uint32_t mode, float opacity, float* D, const float* S) {
    if (mode == 0 || mode == 28 || blendChannel(mode, 0.5f, 0.5f) < 0.0f) {
        // Normal: the current mode mixes linear light, the legacy one the
        // perceptual values. Unknown modes are drawn as normal.
        const bool perceptual = mode == 0;
        const float a = S[3], da = D[3];
        const float ra = a + da * (1.0f - a);
        for (int c = 0; c < 3; ++c) {
            if (ra <= 0.0f) {
                D[c] = 0.0f;
                continue;
            }
            const float s = perceptual ? toPerceptual(S[c]) : S[c];
            const float d = perceptual ? toPerceptual(D[c]) : D[c];
            const float r = (s * a + d * da * (1.0f - a)) / ra;
            D[c] = perceptual ? toLinear(r) : r;
        }
        D[3] = ra;
        return;
    }
    const bool perceptual = perceptualBlend(mode);
    float d[3], s[3];
    for (int c = 0; c < 3; ++c) {
        d[c] = perceptual ? toPerceptual(D[c]) : D[c];
        s[c] = perceptual ? toPerceptual(S[c]) : S[c];
    }
    float ratio;
    if (legacyMode(mode)) {
        // Legacy modes take the smaller alpha, then the opacity, and keep the backdrop's.
        const float layerAlpha = opacity > 0.0f ? S[3] / opacity : 0.0f;
        const float comp = (D[3] < layerAlpha ? D[3] : layerAlpha) * opacity;
        const float grown = D[3] + (1.0f - D[3]) * comp;
        ratio = grown > 0.0f ? comp / grown : 0.0f;
    } else {
        // Current modes clip to the backdrop.
        ratio = S[3];
    }
    // Legacy modes clip the blend; current ones keep it whole and only the
    // mixed result is clipped.
    const bool clip = legacyMode(mode);
    for (int c = 0; c < 3; ++c) {
        const float raw = blendChannel(mode, d[c], s[c]);
        const float b = clip ? clamp01(raw) : raw;
        if (clip) {
            // Legacy modes also mix in the perceptual space.
            const float r = clamp01(b * ratio + d[c] * (1.0f - ratio));
            D[c] = perceptual ? toLinear(r) : r;
        } else {
            // Current modes mix in linear light, whatever space they blend in.
            const float linear = perceptual ? (b < 0.0f ? b / 12.92f : toLinear(b)) : b;
            D[c] = clamp01(linear * ratio + D[c] * (1.0f - ratio));
        }
    }
}

// The mask's value at a pixel of the layer's window; a mask that does not
// cover the pixel leaves it as it is.
float maskAt(const XcfImage& im, const XcfLevel& lv, const XcfLevel& mask, int64_t lx, int64_t ly) {
    if (!mask.pixels) return 1.0f;
    const int64_t mx = lv.x0 + lx - mask.x0, my = lv.y0 + ly - mask.y0;
    if (mx < 0 || my < 0 || mx >= mask.width || my >= mask.height) return 1.0f;
    return clamp01(xcfSample(mask.pixels + (my * mask.width + mx) * mask.bpp, im.precision));
}

void compositeLayer(float* buffer, const XcfImage& im, const XcfLayer& L, const XcfLevel& lv, const XcfLevel& mask) {
    const int channels = int(lv.bpp) / im.precision.bytes;
    float S[4];
    for (int64_t ly = 0; ly < lv.height; ++ly) {
        const int64_t y = L.y + lv.y0 + ly;
        for (int64_t lx = 0; lx < lv.width; ++lx) {
            const int64_t x = L.x + lv.x0 + lx;
            layerPixel(lv.pixels + (ly * lv.width + lx) * lv.bpp, channels, im, S);
            S[3] *= L.opacity * maskAt(im, lv, mask, lx, ly);
            compositePixel(L.mode, L.opacity, buffer + (y * int64_t(im.width) + x) * 4, S);
        }
    }
}

// A layer's pixels inside the image and, when it has a mask in use, the
// mask's; the caller frees both.
ImageResult xcfReadLayerPixels(FileStream* s, ReadContext* ctx, const XcfImage& im, const XcfLayer& L, XcfLevel* lv,
                               XcfLevel* mask, uint64_t* work) {
    *mask = XcfLevel{};
    ImageResult result = xcfReadLevelWhole(s, ctx, im, L, lv, work);
    int64_t hierarchy = 0;
    if (result == kImageOk && lv->pixels) result = xcfReadMaskHierarchy(s, im.version, L, &hierarchy);
    if (result == kImageOk && hierarchy) {
        XcfLayer M = L;
        M.hierarchy = hierarchy;
        result = xcfReadLevelWhole(s, ctx, im, M, mask, work);
        if (result == kImageOk && mask->pixels && mask->bpp != uint32_t(im.precision.bytes)) result = kImageReadError;
    }
    return result;
}

// A layer pixel's final alpha as a byte: its own alpha (when it has one),
// the mask and the layer's opacity.
uint8_t layerAlphaByte(const uint8_t* p, int channels, const XcfImage& im, const XcfLayer& L, const XcfLevel& lv,
                       const XcfLevel& mask, int64_t lx, int64_t ly) {
    float a = 1.0f;
    if (channels == 2 || channels == 4)
        a = im.baseType == 2 ? p[1] / 255.0f : clamp01(xcfSample(p + (channels - 1) * im.precision.bytes, im.precision));
    return toByte(a * L.opacity * maskAt(im, lv, mask, lx, ly));
}

bool layerHasTransparency(const XcfImage& im, const XcfLayer& L, const XcfLevel& lv, const XcfLevel& mask) {
    const int channels = int(lv.bpp) / im.precision.bytes;
    for (int64_t ly = 0; ly < lv.height; ++ly)
        for (int64_t lx = 0; lx < lv.width; ++lx)
            if (layerAlphaByte(lv.pixels + (ly * lv.width + lx) * lv.bpp, channels, im, L, lv, mask, lx, ly) != 255)
                return true;
    return false;
}

// Delivers one layer as the image's rows, uncovered parts zero. Deep and
// linear samples become 8-bit perceptual values. With four output bytes the
// layer's alpha (mask and opacity applied) comes along, grey and indexed
// colour widened to RGB; otherwise the alpha is left out.
ImageResult putLevelRows(ReadContext* ctx, const ImageHeaderRecord& h, const XcfImage& im, const XcfLayer& L,
                         const XcfLevel& lv, const XcfLevel& mask, int outBpp) {
    const bool direct = im.precision.bytes == 1 && !im.precision.linear;
    const int channels = int(lv.bpp) / im.precision.bytes;
    const bool withAlpha = outBpp == 4;
    const bool widened = withAlpha && im.baseType != 0;
    ImageResult result = kImageOk;
    for (uint32_t y = 0; y < im.height && result == kImageOk; ++y) {
        std::memset(h.rowBuffer, 0, size_t(h.bytesPerPlane));
        const int64_t ly = y;
        if (ly < lv.height) {
            const uint8_t* src = lv.pixels + ly * lv.width * lv.bpp;
            for (int64_t x = 0; x < lv.width && x < im.width; ++x, src += lv.bpp) {
                uint8_t* dst = h.rowBuffer + x * outBpp;
                const int colours = withAlpha ? 3 : outBpp;
                if (widened && im.baseType == 2) {
                    const int index = src[0] < im.colourCount ? src[0] : 0;
                    std::memcpy(dst, im.colourMap + index * 3, 3);
                } else if (direct) {
                    for (int c = 0; c < colours; ++c) dst[c] = src[widened ? 0 : c];
                } else {
                    for (int c = 0; c < colours; ++c) {
                        const float v = xcfSample(src + (widened ? 0 : c) * im.precision.bytes, im.precision);
                        dst[c] = toByte(im.precision.linear ? toPerceptual(v) : v);
                    }
                }
                if (withAlpha) dst[3] = layerAlphaByte(src, channels, im, L, lv, mask, x, ly);
            }
        }
        result = readerPutLines(ctx, 0, int(y), 1);
    }
    return result;
}

ImageResult xcfReadBody(FileStream* s, ReadContext* ctx) {
    XcfImage im = {};
    im.compression = -1;
    ImageResult result = xcfReadFileHeader(s, &im);
    if (result == kImageTryNext) {
        char text[64];
        std::snprintf(text, sizeof text, "XCF : Unsupported precision %u", im.precisionCode);
        readerFail(ctx, result, kFailUnsupported, text);
    }
    if (result != kImageOk) return result;
    result = xcfReadImageProperties(s, &im);
    if (result != kImageOk) return result;
    if (im.compression != 0 && im.compression != 1) {
        return readerFail(ctx, kImageTryNext, kFailUnsupported, "XCF : Unknown compression type");
    }
    if (im.width < 1 || im.height < 1 || im.baseType > 2) return kImageCorrupt;
    // The layers are read before the picture begins: a size the pipeline or
    // the library's caps turn down is said first, with its limit.
    if (im.width > uint32_t(kReaderMaxSide) || im.height > uint32_t(kReaderMaxSide))
        return readerRefuseSides(ctx, "XCF", im.width, im.height);
    if (!libraryCheckImageSize(im.width, im.height, im.width)) return kImageBadParameter;
    // Indexed pixels are 8-bit in every precision GIMP allows.
    if (im.baseType == 2 && im.precision.bytes != 1) return kImageCorrupt;

    int64_t layers[kXcfMaxLayers];
    int count = 0;
    for (;;) {
        const int64_t offset = xcfReadOffset(s, im.version);
        if (streamEof(s) || offset < 0) return kImageReadError;
        if (offset == 0) break;
        if (count < kXcfMaxLayers) layers[count++] = offset;
    }
    if (count == 0) return kImageCorrupt;
    ctx->imageCount = count;
    const bool composite = im.baseType == 0 && count > 1 && !ctx->params.embeddedPreview;
    const int32_t page = readerGetPage(ctx, 0);
    int layerIndex = -1;  // into the list, top first
    if (composite) {
        if (page < 0 || page > count) return kImageBadParameter;
        if (page > 0) layerIndex = count - page;
    } else {
        if (page < 0 || page >= count) return kImageBadParameter;
        layerIndex = count - 1 - page;
    }

    // The composite, or the one layer, is read before the header, so that it
    // can say whether the picture keeps an alpha channel.
    uint64_t work = 0;
    float* buffer = nullptr;
    bool withAlpha = false;
    XcfLayer L = {};
    XcfLevel lv = {}, mask = {};
    if (layerIndex < 0) {
        const uint64_t pixels = uint64_t(im.width) * im.height;
        if (!libraryCheckImageSize(im.width, im.height, uint64_t(im.width) * 4)) return kImageBadParameter;
        // A composite larger than the file's layers could ever fill: the
        // header says more than the file holds.
        if (!libraryCheckClaimedBytes(pixels * 4 * sizeof(float), ctx->sourceBytes, 0)) {
            readerSetTruncated(ctx, "XCF");
            return kImageBadParameter;
        }
        buffer = static_cast<float*>(checkedCalloc(pixels * 4 * sizeof(float)));
        if (!buffer) return kImageNoMemory;
        for (int i = count - 1; i >= 0 && result == kImageOk; --i) {
            result = xcfReadLayer(s, im.version, layers[i], &L);
            if (result == kImageOk && L.visible) result = xcfReadLayerPixels(s, ctx, im, L, &lv, &mask, &work);
            if (result == kImageOk && lv.pixels) compositeLayer(buffer, im, L, lv, mask);
            std::free(lv.pixels);
            std::free(mask.pixels);
            lv.pixels = mask.pixels = nullptr;
        }
        for (uint64_t p = 0; p < pixels && !withAlpha; ++p) withAlpha = toByte(buffer[p * 4 + 3]) != 255;
        if (result != kImageOk) {
            std::free(buffer);
            return result;
        }
    } else {
        result = xcfReadLayer(s, im.version, layers[layerIndex], &L);
        // A layer is placed at the top left; a negative offset cuts into it.
        if (L.x > 0) L.x = 0;
        if (L.y > 0) L.y = 0;
        if (result == kImageOk) result = xcfReadLayerPixels(s, ctx, im, L, &lv, &mask, &work);
        // The layer's colour channels must be the image's.
        const int channels = int(lv.bpp) / im.precision.bytes;
        const int colours = channels - (channels == 2 || channels == 4 ? 1 : 0);
        if (result == kImageOk && lv.pixels && colours != (im.baseType == 0 ? 3 : 1)) result = kImageReadError;
        if (result == kImageOk && lv.pixels) withAlpha = layerHasTransparency(im, L, lv, mask);
        if (result != kImageOk) {
            std::free(lv.pixels);
            std::free(mask.pixels);
            return result;
        }
    }

    // Transparency is delivered as RGBA whatever the base type.
    const int outBpp = withAlpha ? 4 : (layerIndex >= 0 && im.baseType != 0 ? 1 : 3);
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Gimp XCF image file", int32_t(im.width), int32_t(im.height), int16_t(outBpp * 8));
    h.bytesPerPlane = int32_t(im.width) * outBpp;
    h.rowsPerCall = kXcfTile;
    if (im.compression == 1) h.compression = kCompressRle;
    if (im.xDpi > 0 && im.xDpi < 1e6) h.xDpi = int32_t(im.xDpi);
    if (im.yDpi > 0 && im.yDpi < 1e6) h.yDpi = int32_t(im.yDpi);
    result = readerBeginImage(ctx, &h);
    if (result != kImageOk) {
        std::free(buffer);
        std::free(lv.pixels);
        std::free(mask.pixels);
        return result;
    }

    if (layerIndex >= 0) {
        if (lv.pixels) result = putLevelRows(ctx, h, im, L, lv, mask, outBpp);
        std::free(lv.pixels);
        std::free(mask.pixels);
    } else {
        for (uint32_t y = 0; y < im.height && result == kImageOk; ++y) {
            const float* src = buffer + uint64_t(y) * im.width * 4;
            for (uint32_t x = 0; x < im.width; ++x, src += 4) {
                uint8_t* dst = h.rowBuffer + size_t(x) * outBpp;
                for (int c = 0; c < 3; ++c) dst[c] = toByte(toPerceptual(src[c]));
                if (withAlpha) dst[3] = toByte(src[3]);
            }
            result = readerPutLines(ctx, 0, int(y), 1);
        }
        std::free(buffer);
        if (composite) ctx->imageCount = count + 1;
    }
    // Indexed pixels widened to RGBA carry their colours already.
    if (im.colourCount > 0 && outBpp != 4)
        readerEndImage(ctx, 0x100, 8, im.colourMap);
    else
        readerEndImage(ctx, 0, 0, nullptr);
    return result;
}

}  // namespace

// Past the signature, what runs past the end of the file before the picture
// begins was cut.
ImageResult xcfRead(FileStream* s, ReadContext* ctx) { return readerCutIfEarly(ctx, xcfReadBody(s, ctx), "XCF"); }

// ---- format table rows
extern const FormatDescriptor fmtXcf = {kFormatProbe, "xcf", "Gimp XCF image file", "xcf", xcfRead};
