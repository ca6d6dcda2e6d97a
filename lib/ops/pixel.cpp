#include "lib/ops/pixel.h"

#include <cstring>

#include "lib/core/pixelrows.h"
#include "lib/ops/opcommon.h"

// Channel positions of a pixel in samples; the deep type codes use the
// layout of their 8-bit counterparts.
static ChannelOffsets sampleOffsets(uint16_t pixelType) {
    if (pixelType == kPixRgb16) return channelOffsetsFor(kPixRgb);
    if (pixelType == kPixRgba16) return channelOffsetsFor(kPixRgba);
    return channelOffsetsFor(pixelType);
}

static int channelCount(const BitmapRecord* bm) {
    if (bm->components) return bm->components;
    return bitmapTypeBytes(bm->pixelType);
}

ImageResult bitmapPixelToRgba(const BitmapRecord* bm, const uint8_t* pixel, uint8_t rgba[4]) {
    const bool deep = bm->bitsPerComponent > 8;
    const uint32_t maxval = bm->bitsPerComponent == 10 || bm->bitsPerComponent == 12 ? (1u << bm->bitsPerComponent) - 1 : 65535;
    // A native 16-bit sample brought to 8 bits.
    auto sample = [&](int index) -> uint8_t {
        if (!deep) return pixel[index];
        uint16_t v;
        std::memcpy(&v, pixel + 2 * index, 2);
        return sampleTo8(v, maxval);
    };
    const int channels = channelCount(bm);
    if (channels == 1) {
        const uint8_t v = sample(0);
        if (bm->palette && bm->pixelType == kPixPalette) {
            rgba[0] = bm->palette[kPalRed + v];
            rgba[1] = bm->palette[kPalGreen + v];
            rgba[2] = bm->palette[kPalBlue + v];
        } else {
            rgba[0] = rgba[1] = rgba[2] = v;
        }
        rgba[3] = 0;
        return kImageOk;
    }
    if (bm->pixelType == kPixCmyk && !deep) {
        for (int c = 0; c < 3; ++c) rgba[c] = cmykInkOnWhite(pixel[c], pixel[3]);
        rgba[3] = 0;
        return kImageOk;
    }
    const ChannelOffsets o = sampleOffsets(bm->pixelType);
    rgba[0] = sample(o.red);
    rgba[1] = sample(o.green);
    rgba[2] = sample(o.blue);
    rgba[3] = o.alpha >= 0 ? sample(o.alpha) : 0;
    return kImageOk;
}

ImageResult pixelGetRgbaAt(const BitmapRecord* bm, int32_t x, int32_t y, uint8_t rgba[4]) {
    if (x < 0 || x >= bm->width || y < 0 || y >= bm->height) return kImageBadParameter;
    if (bm->flags & kBitmapMirrored) x = bm->width - 1 - x;
    if (bm->flags & kBitmapBottomUp) y = bm->height - 1 - y;
    const uint8_t* row = bitmapRow(bm, y);
    if (bm->pixelType == kPixBilevel) {
        rgba[0] = rgba[1] = rgba[2] = bitRowGet(row, x) ? 255 : 0;
        rgba[3] = 0;
        return kImageOk;
    }
    return bitmapPixelToRgba(bm, row + int64_t(x) * bitmapPixelBytes(bm), rgba);
}

void pixelReadRgb(const BitmapRecord* bm, const uint8_t* pixel, int* red, int* green, int* blue) {
    ChannelOffsets o = channelOffsetsFor(bm->pixelType);
    if (o.red == 0 && o.green == 0 && o.blue == 0) o = channelOffsetsFor(kPixBgr);
    *red = pixel[o.red];
    *green = pixel[o.green];
    *blue = pixel[o.blue];
}

void colourToPixelOrder(uint16_t pixelType, const uint8_t* rgba, uint8_t out[4]) {
    const uint8_t r = rgba ? rgba[0] : 0, g = rgba ? rgba[1] : 0, b = rgba ? rgba[2] : 0, a = rgba ? rgba[3] : 0;
    switch (pixelType) {
    case kPixBgr:
    case kPixBgra: out[0] = b, out[1] = g, out[2] = r, out[3] = a; break;
    case kPixAbgr: out[0] = a, out[1] = b, out[2] = g, out[3] = r; break;
    case kPixArgb: out[0] = a, out[1] = r, out[2] = g, out[3] = b; break;
    default: out[0] = r, out[1] = g, out[2] = b, out[3] = a; break;
    }
}

void colourToPixel(const BitmapRecord* bm, const uint8_t rgba[4], uint8_t pixel[4]) {
    std::memset(pixel, 0, 4);
    if (bm->pixelType == kPixBilevel) {
        pixel[0] = rgba[0] ? 0xFF : 0;
    } else if (bitmapPixelBytes(bm) == 1 && bm->palette) {
        int best = 0;
        int64_t bestDist = INT64_MAX;
        const int n = bm->colorsUsed > 0 && bm->colorsUsed <= 256 ? bm->colorsUsed : 256;
        for (int i = 0; i < n; ++i) {
            const int dr = bm->palette[kPalRed + i] - rgba[0], dg = bm->palette[kPalGreen + i] - rgba[1],
                      db = bm->palette[kPalBlue + i] - rgba[2];
            const int64_t dist = int64_t(dr) * dr + int64_t(dg) * dg + int64_t(db) * db;
            if (dist < bestDist) {
                bestDist = dist;
                best = i;
            }
        }
        pixel[0] = uint8_t(best);
    } else if (bitmapPixelBytes(bm) == 1) {
        pixel[0] = uint8_t(luminance(rgba[0], rgba[1], rgba[2]));
    } else {
        colourToPixelOrder(bm->pixelType, rgba, pixel);
    }
}

void bitmapFillColor(BitmapRecord* bm, const uint8_t rgba[4]) {
    const size_t total = size_t(int64_t(bm->bytesPerLine) * bm->height);
    const int bpp = bitmapPixelBytes(bm);
    uint8_t pattern[64] = {0};
    colourToPixel(bm, rgba, pattern);
    if (bm->pixelType == kPixBilevel || bpp == 1) {
        std::memset(bm->pixels, pattern[0], total);
        return;
    }
    const int n = bpp > 64 ? 64 : bpp;
    if (bm->bitsPerComponent > 8) {
        // Deep samples get each colour byte widened to 16 bits.
        uint8_t bytes[4];
        std::memcpy(bytes, pattern, 4);
        for (int c = 0; c < 4 && 2 * c + 1 < n; ++c) {
            const uint16_t v = uint16_t(bytes[c] * 257);
            std::memcpy(pattern + 2 * c, &v, 2);
        }
    }
    for (int32_t y = 0; y < bm->height; ++y) {
        uint8_t* d = bitmapRow(bm, y);
        for (int32_t x = 0; x < bm->width; ++x) std::memcpy(d + int64_t(x) * bpp, pattern, size_t(n));
    }
}
