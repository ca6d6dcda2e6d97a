#include "lib/ops/paste.h"

#include <cstring>

#include "lib/ops/convert.h"
#include "lib/ops/opcommon.h"
#include "lib/ops/pixel_reader.h"

namespace {

inline int32_t storageRow(const BitmapRecord* bm, int32_t pictureRow) {
    return (bm->flags & kBitmapBottomUp) ? bm->height - 1 - pictureRow : pictureRow;
}

// Whether a source pixel is marked see-through: bilevel bits and palette
// indices equal to the transparent index.
inline bool sourceTransparent(const BitmapRecord* s, const uint8_t* row, int32_t x) {
    if (s->transparentIndex == -1) return false;
    if (s->pixelType == kPixBilevel) return bitRowGet(row, x) == s->transparentIndex;
    return s->pixelType == kPixPalette && row[x] == s->transparentIndex;
}

// Gives source palette indices free slots of the target's palette; returns
// the source index that is drawn as transparent, or -1.
int mergePalettes(const BitmapRecord* s, BitmapRecord* t, uint8_t map[256]) {
    bool usedT[256] = {}, usedS[256] = {};
    for (int32_t y = 0; y < t->height; ++y) {
        const uint8_t* row = bitmapRow(t, y);
        for (int32_t x = 0; x < t->width; ++x) usedT[row[x]] = true;
    }
    for (int32_t y = 0; y < s->height; ++y) {
        const uint8_t* row = bitmapRow(s, y);
        for (int32_t x = 0; x < s->width; ++x) usedS[row[x]] = true;
    }
    int k = 0;
    for (int i = 0; i < 256; ++i)
        if (usedT[i]) k = i + 1;
    int lastWhite = -1;
    for (int l = 0; l < 256; ++l) {
        map[l] = uint8_t(l);
        if (!usedS[l] || k > 255) continue;
        if (t->palette)
            for (int plane = 0; plane < 4; ++plane) t->palette[plane * 256 + k] = s->palette[plane * 256 + l];
        map[l] = uint8_t(k++);
        if (s->palette[kPalRed + l] == 255 && s->palette[kPalGreen + l] == 255 && s->palette[kPalBlue + l] == 255)
            lastWhite = l;
    }
    return s->transparentIndex != -1 ? s->transparentIndex : lastWhite;
}

// The true-colour type a non-colour target is widened to for this source.
uint16_t trueColourTargetFor(uint16_t sourceType) {
    switch (sourceType) {
    case kPixRgba: return kTargetRgba;
    case kPixBgr: return kTargetBgr;
    case kPixAbgr: return kTargetAbgr;
    case kPixBgra: return kTargetBgra;
    case kPixArgb: return kTargetArgb;
    default: return kTargetRgb;
    }
}

}  // namespace

ImageResult blendPasteBitmap(const BitmapRecord* source, const ImageRect* sourceRect, BitmapRecord* target, int32_t x,
                             int32_t y, int opacity, int useAlpha) {
    if (opacity < 0 || opacity > 255) return kImageBadParameter;
    if (source->bitsPerComponent > 8 || target->bitsPerComponent > 8) return kImageUnsupportedType;
    ImageRect sr;
    if (bitmapClipRectangle(source, sourceRect, &sr) != kImageOk) return kImageBadParameter;
    if (int64_t(x) >= target->width || int64_t(y) >= target->height || int64_t(x) + sr.width <= 0 ||
        int64_t(y) + sr.height <= 0)
        return kImageOk;
    if (y < 0) {
        sr.y -= y;
        sr.height += y;
        y = 0;
    }
    if (x < 0) {
        sr.x -= x;
        sr.width += x;
        x = 0;
    }

    if (source->pixelType != target->pixelType && !(target->pixelType & kPixTrueColor)) {
        // A failed conversion leaves the target as it was; the type checks
        // below then decide whether the paste can go on.
        convertBitmapType(target, nullptr, trueColourTargetFor(source->pixelType), kDitherNone);
    }
    const bool sameType = source->pixelType == target->pixelType;
    const bool fast = sameType && opacity == 255 && source->components != 4 && source->bytesPerPixel != 4;
    const bool targetTrue = (target->pixelType & kPixTrueColor) && target->bytesPerPixel >= 3;
    // Blending and compositing need colour bytes in the target.
    if (!fast && !targetTrue) return kImageUnsupportedType;

    const int32_t count = sr.width < target->width - x ? sr.width : target->width - x;
    const int sbpp = source->bytesPerPixel, tbpp = target->bytesPerPixel;

    if (fast) {
        uint8_t map[256];
        int transparent = -1;
        const bool indexed = sbpp == 1 && source->palette && source->pixelType != kPixBilevel;
        if (indexed) transparent = mergePalettes(source, target, map);
        for (int32_t i = 0; i < sr.height && y + i < target->height; ++i) {
            const uint8_t* srow = bitmapRow(source, storageRow(source, sr.y + i));
            uint8_t* trow = bitmapRow(target, storageRow(target, y + i));
            if (source->pixelType == kPixBilevel) {
                for (int32_t j = 0; j < count; ++j) bitRowPut(trow, int64_t(x) + j, bitRowGet(srow, int64_t(sr.x) + j));
            } else if (indexed) {
                for (int32_t j = 0; j < count; ++j) {
                    const uint8_t v = srow[sr.x + j];
                    if (v != transparent) trow[x + j] = map[v];
                }
            } else {
                std::memcpy(trow + int64_t(x) * tbpp, srow + int64_t(sr.x) * sbpp, size_t(count) * sbpp);
            }
        }
        return kImageOk;
    }

    const ChannelOffsets so = channelOffsetsFor(source->pixelType);
    PixelReader reader;
    pixelReaderInit(&reader, source, false);
    const ChannelOffsets to = channelOffsetsFor(target->pixelType);
    const bool fourSrc = sbpp == 4 && so.alpha >= 0;
    const bool composite = fourSrc && useAlpha;
    // A blend onto a picture with alpha lays the source over it: the
    // see-through parts of the target take the source's own cover.
    const bool compositeAlpha = to.alpha >= 0;
    const int toff[3] = {to.red, to.green, to.blue};
    for (int32_t i = 0; i < sr.height && y + i < target->height; ++i) {
        const uint8_t* srow = bitmapRow(source, storageRow(source, sr.y + i));
        uint8_t* trow = bitmapRow(target, storageRow(target, y + i));
        for (int32_t j = 0; j < count; ++j) {
            int sc[3];
            pixelReaderRgb(reader, srow, sr.x + j, &sc[0], &sc[1], &sc[2]);
            const int sa = fourSrc ? srow[int64_t(sr.x + j) * sbpp + so.alpha] : 255;
            const bool transparent = sourceTransparent(source, srow, sr.x + j);
            uint8_t* t = trow + int64_t(x + j) * tbpp;
            int F;
            if (opacity == 255) {
                if (!composite) {
                    if (useAlpha && transparent) continue;
                    for (int c = 0; c < 3; ++c) t[toff[c]] = uint8_t(sc[c]);
                    // An opaque pixel laid over covers what was there, as
                    // "over" does; one written plainly brings its own alpha.
                    if (to.alpha >= 0) t[to.alpha] = uint8_t(sa);
                    continue;
                }
                F = sa;
            } else {
                if (transparent) continue;
                F = composite ? sa * opacity / 255 : opacity;
            }
            if (compositeAlpha) {
                const OverWeights w = overWeights(F, t[to.alpha]);
                for (int c = 0; c < 3; ++c) t[toff[c]] = overChannel(w, sc[c], t[toff[c]]);
                t[to.alpha] = overAlpha(w);
            } else {
                for (int c = 0; c < 3; ++c) t[toff[c]] = uint8_t((sc[c] * F + t[toff[c]] * (255 - F)) / 255);
            }
        }
    }
    return kImageOk;
}
