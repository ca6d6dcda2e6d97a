/*
 * Hands a picture nested in another file to the reader for its format. Both the in-place route and
 * the memory route end in the one switch on kind, and the copy route goes through the memory
 * route.
 */
#include "lib/formats/general/inner_read.h"

#include "lib/core/stream.h"
#include "lib/formats/general/bmp.h"
#include "lib/formats/general/gif.h"
#include "lib/formats/jpeg/jpeg.h"
#include "lib/formats/general/png.h"
#include "lib/formats/general/tga.h"
#include "lib/formats/tiff/tiff_read.h"

ImageResult embeddedReadInner(FileStream* s, ReadContext* ctx, EmbeddedInner kind, const char* text, int64_t arg) {
    // PNG, TIFF and TGA ignore arg; a value outside the enum falls past the switch.
    switch (kind) {
    case kInnerJpeg: return jpegReadImage(s, ctx, text, int16_t(arg));
    case kInnerPng: return pngReadImage(s, ctx, text, 0);
    case kInnerGif: return gifReadImage(s, ctx, text, int16_t(arg));
    case kInnerBmp: return bmpReadImage(s, ctx, text, int32_t(arg));
    case kInnerTiff: return tiffReadImage(s, ctx, text);
    case kInnerTga: return tgaReadImage(s, ctx, text);
    }
    return kImageNotRecognised;
}

ImageResult embeddedReadInPlace(FileStream* s, ReadContext* ctx, int64_t offset, EmbeddedInner kind,
                                const char* text, int64_t arg) {
    // The range tests run before the seek, so an offset equal to the size, or any offset in an
    // empty file, is refused without moving the stream.
    if (offset < 0 || offset >= s->size || !streamSeekInside(s, offset)) return kImageNotRecognised;
    return embeddedReadInner(s, ctx, kind, text, arg);
}

ImageResult embeddedReadMemory(const EmbeddedBytes& bytes, ReadContext* ctx, EmbeddedInner kind, const char* text,
                               int64_t arg) {
    return embeddedReadBytes(bytes, [&](FileStream* m) { return embeddedReadInner(m, ctx, kind, text, arg); });
}

ImageResult embeddedReadCopy(FileStream* s, ReadContext* ctx, int64_t from, int64_t to, EmbeddedInner kind,
                             const char* text) {
    EmbeddedBytes bytes;
    if (from < 0 || from >= s->size) return kImageNotRecognised;
    if (!embeddedCopyRange(s, from, to, &bytes)) return kImageNoMemory;
    // arg stays 0, so a BMP's offsets count from the copy's start: with from = 100, its offset 54
    // is file byte 154.
    return embeddedReadMemory(bytes, ctx, kind, text);
}
