#include "lib/ops/canvas.h"

#include <cstring>

#include "lib/core/resize.h"
#include "lib/ops/convert.h"
#include "lib/ops/opcommon.h"
#include "lib/ops/pixel.h"

namespace {

inline int32_t pictureToStorage(const BitmapRecord* bm, int32_t row) {
    return (bm->flags & kBitmapBottomUp) ? bm->height - 1 - row : row;
}

// Palette entry nearest to (r, g, b) among the first count entries; the lowest
// index wins a tie.
int nearestPaletteIndex(const uint8_t* pal, int count, int r, int g, int b) {
    int best = 0;
    int64_t bestD = -1;
    for (int i = 0; i < count && i < 256; ++i) {
        const int dr = pal[kPalRed + i] - r, dg = pal[kPalGreen + i] - g, db = pal[kPalBlue + i] - b;
        const int64_t d = int64_t(dr) * dr + int64_t(dg) * dg + int64_t(db) * db;
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return best;
}

// A new record of src's type for a frame of w x h, carrying its colours,
// palette and attributes.
ImageResult allocateFrame(const BitmapRecord* src, int32_t w, int32_t h, BitmapRecord* out) {
    if (bitmapAllocateLayout(out, src, w, h) != kImageOk) return kImageNoMemory;
    bitmapCopyIndexAndAttributes(out, src);
    return kImageOk;
}

void copySpan(const BitmapRecord* src, const uint8_t* srow, int32_t sx, uint8_t* drow, int32_t dx, int32_t count) {
    if (src->pixelType == kPixBilevel) {
        for (int32_t i = 0; i < count; ++i) bitRowPut(drow, int64_t(dx) + i, bitRowGet(srow, int64_t(sx) + i));
        return;
    }
    const int bpp = bitmapPixelBytes(src);
    std::memcpy(drow + int64_t(dx) * bpp, srow + int64_t(sx) * bpp, size_t(count) * bpp);
}

// Samples of 8 and 16 bits are copied and filled alike.
bool unsupported(const BitmapRecord* bm) { return bm->bitsPerComponent > 16; }

// First line and count of lines kept along one direction: lines at a cut end
// are dropped while they match. False when a cut found every line matching:
// the picture is all background.
template <typename LineMatches>
bool keptRange(int32_t count, bool cutStart, bool cutEnd, LineMatches matches, int32_t* first, int32_t* length) {
    int32_t start = 0, last = count - 1;
    bool found = !cutStart && !cutEnd;
    if (cutStart) {
        for (int32_t i = 0; i < count && !found; ++i)
            if (!matches(i)) start = i, found = true;
    }
    if (cutEnd) {
        for (int32_t i = count - 1; i >= start; --i)
            if (!matches(i)) {
                last = i, found = true;
                break;
            }
    }
    *first = start;
    *length = last - start + 1;
    return found;
}

// Rectangle kept by the automatic crop, in storage columns and picture rows.
// match(x, y) tells whether a pixel is background. A picture that is all
// background keeps its frame: there is no border to find.
template <typename Match>
ImageRect keptBand(const BitmapRecord* src, int edges, Match match) {
    const int32_t W = src->width, H = src->height;
    ImageRect band;
    const bool rows = keptRange(H, edges & kCropTop, edges & kCropBottom, [&](int32_t y) {
        for (int32_t x = 0; x < W; ++x)
            if (!match(x, y)) return false;
        return true;
    }, &band.y, &band.height);
    const bool columns = keptRange(W, edges & kCropLeft, edges & kCropRight, [&](int32_t x) {
        for (int32_t y = 0; y < H; ++y)
            if (!match(x, y)) return false;
        return true;
    }, &band.x, &band.width);
    if (!rows || !columns) return ImageRect{0, 0, W, H};
    if (src->flags & kBitmapBottomUp) band.y = H - band.height - band.y;  // the crop counts picture rows
    return band;
}

ImageRect autoCropBand(const BitmapRecord* src, const uint8_t* colour, int index, int tolerance, int edges);

}  // namespace

ImageResult colourView(const BitmapRecord* src, BitmapRecord* view) {
    if (src->pixelType == kPixCmyk && !bitmapIsDeep(src)) {
        // Inks as the colours they leave on white, the inverse of the fill
        // colour's inks below.
        if (bitmapAllocate(view, kPixRgb, 1, src->width, src->height) != kImageOk) return kImageNoMemory;
        for (int32_t y = 0; y < src->height; ++y) {
            const uint8_t* s = bitmapRow(src, y);
            uint8_t* d = bitmapRow(view, y);
            for (int32_t x = 0; x < src->width; ++x, s += 4, d += 3)
                for (int c = 0; c < 3; ++c) d[c] = cmykInkOnWhite(s[c], s[3]);
        }
        return kImageOk;
    }
    const int alpha = pixelTypeAlphaByte(src->pixelType);
    return convertBitmapType(const_cast<BitmapRecord*>(src), view, alpha >= 0 ? kTargetRgba : kTargetRgb, kDitherNone);
}

ImageResult transformCrop(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect) {
    if (!rect) return bitmapCrop(src, dst, nullptr);
    int64_t x = rect->x, y = rect->y, w = rect->width, h = rect->height;
    if (x < 0) w += x, x = 0;
    if (x + w > src->width) w = src->width - x;
    if (y < 0) h += y, y = 0;
    if (y + h > src->height) h = src->height - y;
    if (w < 1 || h < 1) return kImageBadParameter;

    BitmapRecord out{};
    const ImageResult r = allocateFrame(src, int32_t(w), int32_t(h), &out);
    if (r != kImageOk) return r;
    for (int32_t i = 0; i < out.height; ++i) {
        const uint8_t* srow = bitmapRow(src, pictureToStorage(src, int32_t(y) + i));
        copySpan(src, srow, int32_t(x), bitmapRow(&out, pictureToStorage(&out, i)), 0, out.width);
    }
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

ImageResult transformCanvasResize(BitmapRecord* src, BitmapRecord* dst, int32_t newWidth, int32_t newHeight,
                                  const uint8_t* colour, int position) {
    if (newWidth < 1 || newHeight < 1) return kImageBadParameter;
    if (unsupported(src)) return kImageUnsupportedType;
    static const uint8_t kOpaqueBlack[4] = {0, 0, 0, 255};
    uint8_t c[4];
    std::memcpy(c, colour ? colour : kOpaqueBlack, 4);
    if (src->pixelType == kPixCmyk) {
        const double r = c[0] / 255.0, g = c[1] / 255.0, b = c[2] / 255.0;
        const double mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
        const double k = 1 - mx;
        if (k != 1) {
            c[0] = uint8_t((1 - r - k) / (1 - k) * 255);
            c[1] = uint8_t((1 - g - k) / (1 - k) * 255);
            c[2] = uint8_t((1 - b - k) / (1 - k) * 255);
            c[3] = uint8_t(k * 255);
        }
    }
    if (position < 0 || position > 8) position = 4;

    BitmapRecord out{};
    const ImageResult res = allocateFrame(src, newWidth, newHeight, &out);
    if (res != kImageOk) return res;

    const int32_t W = src->width, H = src->height;
    const int col = position % 3, row = position / 3;
    const int32_t dx = col == 0 ? 0 : (col == 1 ? (newWidth - W) / 2 : newWidth - W);
    int32_t dy;
    const bool bottomUp = src->flags & kBitmapBottomUp;
    if (row == 1)
        dy = (newHeight - H) / 2;  // in storage rows either way
    else if ((row == 0) != bottomUp)
        dy = 0;
    else
        dy = newHeight - H;

    if (!(newWidth < W && newHeight < H)) bitmapFillColor(&out, c);

    const int32_t rows = newHeight < H ? newHeight : H, cols = newWidth < W ? newWidth : W;
    const int32_t sy = dy < 0 ? -dy : 0, ty = dy > 0 ? dy : 0;
    const int32_t sx = dx < 0 ? -dx : 0, tx = dx > 0 ? dx : 0;
    for (int32_t i = 0; i < rows; ++i) copySpan(src, bitmapRow(src, sy + i), sx, bitmapRow(&out, ty + i), tx, cols);
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

ImageResult bitmapFillRect(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, const uint8_t* value) {
    if (bitmapIsDeep(src)) return kImageUnsupportedType;  // value is a pixel of bytes
    ImageRect r;
    if (bitmapClipRectangle(src, rect, &r) != kImageOk) return kImageOk;  // nothing to fill is no error here
    BitmapRecord* target = src;
    if (dst) {
        const ImageResult c = bitmapDuplicate(src, dst);
        if (c != kImageOk) return c;
        target = dst;
    }
    const uint8_t fill = target->bytesPerPixel == 1 && target->palette && target->colorsUsed >= 1
                             ? uint8_t(nearestPaletteIndex(target->palette, target->colorsUsed, value[0], value[1], value[2]))
                             : value[0];
    const int bpp = target->bytesPerPixel;
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
        uint8_t* row = bitmapRow(target, y);
        if (target->pixelType == kPixBilevel) {
            for (int32_t x = r.x; x < r.x + r.width; ++x) bitRowPut(row, x, fill & 1);
        } else if (bpp == 1) {
            std::memset(row + r.x, fill, size_t(r.width));
        } else {
            const int n = bpp < 4 ? bpp : 4;
            for (int32_t x = r.x; x < r.x + r.width; ++x) std::memcpy(row + int64_t(x) * bpp, value, size_t(n));
        }
    }
    return kImageOk;
}

ImageResult transformAutoCrop(BitmapRecord* src, BitmapRecord* dst, const uint8_t* colour, int index, int tolerance,
                              int edges) {
    if (src->pixelType == kPixBilevel) return transformAutoCropBilevel(src, dst, colour);
    if (unsupported(src)) return kImageUnsupportedType;
    if (index > 255) return kImageBadParameter;  // a grey level is a byte
    ImageRect band;
    if (bitmapIsDeep(src) || src->pixelType == kPixCmyk) {
        // 16-bit and CMYK samples are matched by the colours of their 8-bit
        // colour copy; the band is cut from the picture itself.
        BitmapRecord view{};
        const ImageResult r = colourView(src, &view);
        if (r != kImageOk) return r;
        band = autoCropBand(&view, colour, index, tolerance, edges);
        bitmapFree(&view);
    } else {
        band = autoCropBand(src, colour, index, tolerance, edges);
    }
    return transformCrop(src, dst, &band);
}

namespace {
ImageRect autoCropBand(const BitmapRecord* src, const uint8_t* colour, int index, int tolerance, int edges) {
    const int bpp = src->bytesPerPixel;
    const uint8_t* pal = src->palette;
    const ChannelOffsets o = channelOffsetsFor(src->pixelType);
    uint8_t bg[4] = {0, 0, 0, 0};
    int bR = 0, bG = 0, bB = 0;
    // Grey levels are matched as the colours they show, by the distance an
    // RGB copy of the picture would be matched by.
    const bool grey = bpp == 1 && !pal;
    const int levels = src->colorsUsed >= 2 && src->colorsUsed <= 256 ? src->colorsUsed : 256;
    const auto greyOf = [levels](int v) { return v * 255 / (levels - 1); };
    if (!colour) {
        std::memcpy(bg, src->pixels, size_t(bpp < 4 ? bpp : 4));
        if (pal) bR = pal[kPalRed + bg[0]], bG = pal[kPalGreen + bg[0]], bB = pal[kPalBlue + bg[0]];
        if (grey) bR = bG = bB = greyOf(bg[0]);
    } else if (pal) {
        bR = colour[0], bG = colour[1], bB = colour[2];
    } else if (grey) {
        bR = colour[0], bG = colour[1], bB = colour[2];
        if (index >= 0) bR = bG = bB = greyOf(index);
    } else {
        bg[o.red] = colour[0];
        bg[o.green] = colour[1];
        bg[o.blue] = colour[2];
        if (o.alpha >= 0) bg[o.alpha] = colour[3];
    }
    const int64_t t = tolerance, t2 = t * t;
    auto match = [&](int32_t x, int32_t y) -> bool {
        const uint8_t* p = bitmapRow(src, y) + int64_t(x) * bpp;
        if (pal || grey) {
            const int64_t r = pal ? pal[kPalRed + p[0]] : greyOf(p[0]);
            const int64_t g = pal ? pal[kPalGreen + p[0]] : r, b = pal ? pal[kPalBlue + p[0]] : r;
            const int64_t dr = r - bR, dg = g - bG, db = b - bB;
            return dr * dr + dg * dg + db * db <= t2;
        }
        if (t == 0) return std::memcmp(p, bg, size_t(bpp < 4 ? bpp : 4)) == 0;
        const int64_t dr = p[o.red] - bg[o.red], dg = p[o.green] - bg[o.green], db = p[o.blue] - bg[o.blue];
        return dr * dr + dg * dg + db * db <= t2;
    };
    return keptBand(src, edges, match);
}
}  // namespace

ImageResult transformAutoCropAllEdges(BitmapRecord* src, BitmapRecord* dst, const uint8_t* colour, int tolerance) {
    return transformAutoCrop(src, dst, colour, -1, tolerance, kCropAllEdges);
}

ImageResult transformAutoCropBilevel(BitmapRecord* src, BitmapRecord* dst, const uint8_t* colour) {
    // Without a colour the first stored pixel names the background.
    const int bgBit = colour ? (colour[0] || colour[1] || colour[2]) : bitRowGet(src->pixels, 0);
    auto match = [&](int32_t x, int32_t y) { return bitRowGet(bitmapRow(src, y), x) == bgBit; };
    const ImageRect band = keptBand(src, kCropAllEdges, match);
    return transformCrop(src, dst, &band);
}
