#include "lib/ops/shadow.h"

#include <cstring>

#include "lib/core/resize.h"
#include "lib/ops/blur.h"
#include "lib/ops/opcommon.h"

namespace {

constexpr int kMaskSize = 64, kMaskMiddle = 32;

// 255 outside the square 2n .. 63 - 2n, 0 inside, blurred n times.
ImageResult buildMask(BitmapRecord* mask, int32_t n) {
    if (bitmapAllocate(mask, kPixGrey, 4, kMaskSize, kMaskSize) != kImageOk) return kImageNoMemory;
    mask->colorsUsed = 256;
    for (int32_t y = 0; y < kMaskSize; ++y) {
        uint8_t* row = bitmapRow(mask, y);
        for (int32_t x = 0; x < kMaskSize; ++x) {
            const bool inside = x >= 2 * n && x <= 63 - 2 * n && y >= 2 * n && y <= 63 - 2 * n;
            row[x] = inside ? 0 : 255;
        }
    }
    for (int32_t k = 0; k < n; ++k) {
        const ImageResult r = filterGaussian(mask, nullptr, nullptr, 7);
        if (r != kImageOk) {
            bitmapFree(mask);
            return r;
        }
    }
    return kImageOk;
}

int32_t maskIndex(int32_t v, int32_t span) {
    if (v <= kMaskMiddle) return v;
    if (v >= span - kMaskMiddle) return span - v;
    return kMaskMiddle;
}

}  // namespace

ImageResult effectDrops(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t softness, int32_t offset,
                        int shrink) {
    return effectDropShadow(src, dst, rect, softness, offset, shrink, kShadowDownRight);
}

ImageResult effectDropShadow(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t n, int32_t a,
                             int shrink, int32_t direction) {
    if (!src || !src->pixels) return kImageBadParameter;
    if (n < 0 || n > 16 || a < 0 || a > 4096) return kImageBadParameter;
    if (src->pixelType == kPixBilevel || bitmapIsDeep(src)) return kImageUnsupportedType;
    if (src->width < kMaskSize || src->height < kMaskSize) return dst ? bitmapCrop(src, dst, rect) : ImageResult(kImageOk);

    BitmapRecord scaled{};
    const BitmapRecord* image = src;
    if (shrink) {
        const int32_t w = src->width - 2 * a - 5 * n, h = src->height - 2 * a - 5 * n;
        if (w < 1 || h < 1) return kImageBadParameter;
        const ImageResult r = bitmapResize(src, &scaled, w, h, kResizeBilinear);
        if (r != kImageOk) return r;
        image = &scaled;
    }
    const int32_t margin = 5 * n + 2 * a, W = image->width, H = image->height;
    BitmapRecord canvas;
    if (bitmapAllocateLayout(&canvas, image, W + margin, H + margin) != kImageOk) {
        bitmapFree(&scaled);
        return kImageNoMemory;
    }
    canvas.colorsUsed = image->colorsUsed;
    canvas.transparentIndex = image->transparentIndex;
    bitmapCopyAttributes(&canvas, image);
    std::memset(canvas.pixels, 255, size_t(int64_t(canvas.bytesPerLine) * canvas.height));

    BitmapRecord mask;
    const ImageResult mr = buildMask(&mask, n);
    if (mr != kImageOk) {
        bitmapFree(&canvas);
        bitmapFree(&scaled);
        return mr;
    }
    const int32_t sx = (direction == 2 || direction == 4 || direction == 7) ? a
                       : (direction == 0 || direction == 3 || direction == 5) ? -a : 0;
    const int32_t sy = (direction == 5 || direction == 6 || direction == 7) ? a
                       : (direction == 0 || direction == 1 || direction == 2) ? -a : 0;
    const int32_t left = margin / 2 - 2 * n + sx, top = margin / 2 - 2 * n + sy;
    const int32_t Ws = W + 4 * n, Hs = H + 4 * n;
    const int bpp = bitmapPixelBytes(&canvas);
    const int alpha = pixelTypeAlphaByte(canvas.pixelType);
    const bool bottomUp = (canvas.flags & kBitmapBottomUp) != 0;
    // Rows count from the top of the picture so the shadow falls downward on screen.
    auto canvasRow = [&](int32_t y) { return bitmapRow(&canvas, bottomUp ? canvas.height - 1 - y : y); };
    opParallelRows<int32_t>(opWorthThreads(&canvas), 0, Hs, [&](int32_t i) {
        const int32_t y = top + i;
        if (y < 0 || y >= canvas.height) return;
        const bool midRow = i > kMaskMiddle && i < Hs - kMaskMiddle;
        const uint8_t* m = bitmapRow(&mask, maskIndex(i, Hs));
        uint8_t* row = canvasRow(y);
        for (int32_t j = 0; j < Ws; ++j) {
            const int32_t x = left + j;
            if (x < 0 || x >= canvas.width) continue;
            if (midRow && j > kMaskMiddle && j < Ws - kMaskMiddle) continue;
            const uint8_t g = m[maskIndex(j, Ws)];
            uint8_t* p = row + int64_t(x) * bpp;
            std::memset(p, g, size_t(bpp));
            if (alpha >= 0) p[alpha] = 255;
        }
    });
    const int32_t at = margin / 2;
    const bool imageBottomUp = (image->flags & kBitmapBottomUp) != 0;
    for (int32_t y = 0; y < H; ++y)
        std::memcpy(canvasRow(at + y) + int64_t(at) * bpp, bitmapRow(image, imageBottomUp ? H - 1 - y : y),
                    size_t(W) * bpp);
    bitmapFree(&mask);
    bitmapFree(&scaled);
    if (src->palette && canvas.palette) std::memcpy(canvas.palette, src->palette, kPaletteBytes);
    opCommitRebuilt(src, dst, &canvas);
    return kImageOk;
}
