/*
 * Reduces four-byte pixels with alpha to three bytes, either blended over a background colour or
 * with alpha left out. Both entry points check the source layout and then share toThreeChannels,
 * which fills a new bitmap row by row and hands it to opCommitRebuilt. Until that hand-over the
 * source is only read.
 */
#include "lib/ops/alpha.h"

#include <cstring>

#include "lib/ops/convert.h"
#include "lib/ops/opcommon.h"

static bool hasByteAlpha(const BitmapRecord* src) {
    return channelOffsetsFor(src->pixelType).alpha >= 0 && src->bitsPerComponent <= 8 && src->bytesPerPixel == 4;
}

// Builds the three-byte result; with background null alpha is dropped.
static ImageResult toThreeChannels(BitmapRecord* src, BitmapRecord* dst, const uint8_t* background) {
    const uint16_t type = src->pixelType == kPixRgba ? kPixRgb : kPixBgr;
    BitmapRecord out;
    if (bitmapAllocate(&out, type, src->rowAlignment, src->width, src->height) != kImageOk) return kImageNoMemory;
    out.colorsUsed = src->colorsUsed;
    out.transparentIndex = src->transparentIndex;
    bitmapCopyAttributes(&out, src);
    const ChannelOffsets in = channelOffsetsFor(src->pixelType), to = channelOffsetsFor(type);
    // Both position lists run red, green, blue, as background does, so one index c serves all
    // three whatever the byte order of either bitmap.
    const int inPos[3] = {in.red, in.green, in.blue}, outPos[3] = {to.red, to.green, to.blue};
    opParallelRows<int32_t>(opWorthThreads(src), 0, src->height, [&](int32_t y) {
        const uint8_t* s = bitmapRow(src, y);
        uint8_t* d = bitmapRow(&out, y);
        for (int32_t x = 0; x < src->width; ++x, s += 4, d += 3) {
            // An alpha of 128 over a background of 50 turns 200 into (200 * 128 + 127 * 50) / 255
            // = 125.
            const int a = s[in.alpha];
            for (int c = 0; c < 3; ++c)
                d[outPos[c]] = background ? uint8_t((s[inPos[c]] * a + (255 - a) * background[c]) / 255) : s[inPos[c]];
        }
    });
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

ImageResult alphaFlatten(BitmapRecord* src, BitmapRecord* dst, const uint8_t background[3]) {
    if (src->bytesPerPixel < 4) return kImageBadParameter;
    if (!hasByteAlpha(src)) return kImageUnsupportedType;
    return toThreeChannels(src, dst, background);
}

ImageResult alphaRemove(BitmapRecord* src, BitmapRecord* dst) {
    if (src->bytesPerPixel <= 3) {
        if (src->transparentIndex < 0) return kImageBadParameter;
        BitmapRecord wide;
        std::memset(&wide, 0, sizeof wide);
        ImageResult r = convertBitmapType(src, &wide, kTargetRgba, kDitherNone);
        if (r != kImageOk) return r;
        // With no destination given, the narrowed pixels replace those of wide itself, which is
        // then committed as the three-byte result.
        r = toThreeChannels(&wide, nullptr, nullptr);
        if (r != kImageOk) {
            bitmapFree(&wide);
            return r;
        }
        opCommitRebuilt(src, dst, &wide);
        return kImageOk;
    }
    if (!hasByteAlpha(src)) return kImageUnsupportedType;
    return toThreeChannels(src, dst, nullptr);
}
