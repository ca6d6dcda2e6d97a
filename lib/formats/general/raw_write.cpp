// Raw writer: bare pixel bytes after an optional block of zero bytes, in a
// chosen channel order, pixel-interleaved or plane by plane (the planes of
// each row one after the other).
#include <cstdlib>
#include <cstring>

#include "lib/core/bitmap.h"
#include "lib/core/pixelrows.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "lib/formats/general/doc_write.h"

namespace {

// The position of each value matters: rawWriteRgb takes four channels from kRawRgba on,
// rawWriteImage uses the first and last values as its range check, and kOrderNames is indexed by
// the value. Inserting or moving an order affects all three.
enum RawOrder { kRawRgb, kRawBgr, kRawRgba, kRawAbgr, kRawArgb, kRawCmy, kRawCmyk };

const char* const kOrderNames[] = {"RGB", "BGR", "RGBA", "ABGR", "ARGB", "CMY", "CMYK"};

bool writeAll(FileStream* s, const void* data, size_t n) { return n == 0 || streamWrite(data, 1, n, s) == n; }

// Row layout for begin-write; palette rows come with 8-bit R,G,B entries.
ImageResult rawBegin(WriteContext* ctx, WriteHeaderRecord* h, const char* name, int bits, uint32_t flags,
                     bool palette = false) {
    // Callers pass an uninitialised record, so headerInit has to run before any field is set.
    ctx->headerInit(h);
    if (palette) {
        h->paletteForm = 0x100;
        h->paletteBits = 8;
    }
    std::strcpy(h->formatName, name);
    h->planes = 1;
    h->rowsPerCall = 1;
    h->bitsPerPlane = int16_t(bits);
    // The width is widened to 64 bits before the multiply, so width times bits cannot overflow an
    // int. At 24 bits, 100 pixels give 300 bytes.
    h->bytesPerPlane = int32_t(int64_t(ctx->width) * bits / 8);
    h->layoutFlags = flags;
    return ctx->beginWrite(ctx, h);
}

// Takes all pixel types but true colour and writes one byte a pixel, whatever channel order or
// plane mode was asked for. Once begin-write has succeeded, an error leaves the loop but still
// passes through endWrite.
ImageResult rawWriteGrey(FileStream* s, WriteContext* ctx) {
    const bool palette = ctx->pixelType == kPixPalette;
    WriteHeaderRecord h;
    ImageResult r = rawBegin(ctx, &h, "Raw Grey", 8, 0, palette);
    if (r) return r;
    uint8_t grey[256];
    // The weights add up to 256, so the shift by 8 brings the sum back to 0..255: white stays 255,
    // and pure red gives 77 * 255 >> 8 = 76. The table can only be built after begin-write, when
    // h.palette is looked at; without a palette it maps each value to itself.
    for (int i = 0; i < 256; ++i) {
        const uint8_t* e = h.palette ? h.palette + 3 * i : nullptr;
        grey[i] = e ? uint8_t((77 * e[0] + 150 * e[1] + 29 * e[2]) >> 8) : uint8_t(i);
    }
    for (int32_t y = 0; y < ctx->height && !r; ++y) {
        r = ctx->getLines(ctx, y, 1);
        if (r) break;
        uint8_t* row = h.rowBuffer;
        if (palette)
            for (int32_t x = 0; x < ctx->width; ++x) row[x] = grey[row[x]];
        if (!writeAll(s, row, size_t(ctx->width))) r = kImageWriteError;
    }
    ctx->endWrite(ctx);
    return r;
}

// Interleaved rows go out whole; planar rows as their channels one after the other.
ImageResult writeRow(FileStream* s, const uint8_t* row, int32_t width, int channels, bool planar, uint8_t* planes) {
    const size_t n = size_t(width) * size_t(channels);
    if (!planar) return writeAll(s, row, n) ? kImageOk : kImageWriteError;
    // With two RGB pixels, R0 G0 B0 R1 G1 B1 becomes R0 R1 G0 G1 B0 B1. The buffer must hold width
    // x channels bytes, and it is not touched for interleaved output.
    for (int c = 0; c < channels; ++c)
        for (int32_t x = 0; x < width; ++x) planes[size_t(c) * size_t(width) + size_t(x)] = row[size_t(x) * channels + c];
    return writeAll(s, planes, n) ? kImageOk : kImageWriteError;
}

ImageResult rawWriteRgb(FileStream* s, WriteContext* ctx, int order, bool planar) {
    const int channels = order >= kRawRgba ? 4 : 3;
    // BGR and ABGR are RGB and RGBA backwards, so one flag serves both; ARGB needs its own. The
    // pipeline then delivers rows already in file order.
    const uint32_t flags = order == kRawBgr || order == kRawAbgr ? uint32_t(kRowReversed) : order == kRawArgb ? uint32_t(kRowArgb) : 0u;
    const bool opaque = channels == 4 && ctx->bitsPerPixel != 32;
    const int alphaAt = order == kRawRgba ? 3 : 0;
    // Four bytes a pixel cover the three-channel orders too. Allocating before begin-write lets a
    // failure return without an endWrite.
    uint8_t* planes = planar ? static_cast<uint8_t*>(std::malloc(size_t(ctx->width) * 4)) : nullptr;
    if (planar && !planes) return kImageNoMemory;
    WriteHeaderRecord h;
    ImageResult r = rawBegin(ctx, &h, kOrderNames[order], 8 * channels, flags);
    if (!r) {
        for (int32_t y = 0; y < ctx->height && !r; ++y) {
            r = ctx->getLines(ctx, y, 1);
            if (r) break;
            // A three-channel bitmap has no alpha of its own: it is opaque.
            if (opaque)
                for (int32_t x = 0; x < ctx->width; ++x) h.rowBuffer[size_t(x) * 4 + alphaAt] = 255;
            r = writeRow(s, h.rowBuffer, ctx->width, channels, planar, planes);
        }
        ctx->endWrite(ctx);
    }
    std::free(planes);
    return r;
}

// Asks for plain 24-bit RGB rows even for four-channel output, since the inks are derived here
// from RGB.
ImageResult rawWriteCmyk(FileStream* s, WriteContext* ctx, int order, bool planar) {
    const int channels = order == kRawCmyk ? 4 : 3;
    // One block serves two buffers: the first width x 4 bytes hold the interleaved inks, the
    // second half is the scratch space for planar output. Only `work` is freed.
    uint8_t* work = static_cast<uint8_t*>(std::malloc(size_t(ctx->width) * 8));
    if (!work) return kImageNoMemory;
    uint8_t* planes = work + size_t(ctx->width) * 4;
    WriteHeaderRecord h;
    ImageResult r = rawBegin(ctx, &h, kOrderNames[order], 24, 0);
    if (!r) {
        for (int32_t y = 0; y < ctx->height && !r; ++y) {
            r = ctx->getLines(ctx, y, 1);
            if (r) break;
            for (int32_t x = 0; x < ctx->width; ++x) {
                uint8_t ink[4];
                rawCmykFromRgb(h.rowBuffer + size_t(x) * 3, ink);
                // Four inks are computed for each pixel, but CMY copies just the first three and
                // so drops the black value.
                std::memcpy(work + size_t(x) * channels, ink, size_t(channels));
            }
            r = writeRow(s, work, ctx->width, channels, planar, planes);
        }
        ctx->endWrite(ctx);
    }
    std::free(work);
    return r;
}

}  // namespace

// White (255, 255, 255) gives 255 in all four inks; red (255, 0, 0) gives 255, 0, 0, 255. Black
// ink is never used, so dark colours are built from the other three.
void rawCmykFromRgb(const uint8_t* rgb, uint8_t* cmyk) {
    // Inverted ink values: 255 is no ink, so the RGB values serve as they are.
    cmyk[0] = rgb[0];
    cmyk[1] = rgb[1];
    cmyk[2] = rgb[2];
    cmyk[3] = 255;
}

// The caller's array must have room for at least three entries.
void rawWriteCaps(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny3, kPixAny4, kPixGrey};
    for (int i = 0; i < 3; ++i) caps[i].pixelType = kTypes[i];
}

ImageResult rawWriteImage(StreamSource* source, WriteContext* ctx) {
    if (ctx->width <= 0 || ctx->height <= 0) return kImageBadParameter;
    int order = ctx->params.rawChannelOrder;
    // An order outside the enum falls back to RGB, which also keeps the kOrderNames index in
    // range.
    if (order < kRawRgb || order > kRawCmyk) order = kRawRgb;
    const bool planar = ctx->params.rawPlaneMode == 1;
    FileStream* s = ctx->streamOpen(source, kStreamWriteBinary);
    if (!s) return kImageCannotCreate;
    ImageResult r = kImageOk;
    static const uint8_t kZeros[4096] = {};
    // The zero block goes out in pieces of up to 4096 bytes: a size of 5000 takes 4096 and then
    // 904. Zero or a negative size writes nothing.
    for (int64_t left = ctx->params.rawHeaderSize; left > 0 && !r;) {
        const size_t n = left < int64_t(sizeof kZeros) ? size_t(left) : sizeof kZeros;
        if (!writeAll(s, kZeros, n)) r = kImageWriteError;
        left -= int64_t(n);
    }
    if (!r) {
        if (ctx->pixelType != kPixTrueColor)
            r = rawWriteGrey(s, ctx);
        else if (order == kRawCmy || order == kRawCmyk)
            r = rawWriteCmyk(s, ctx, order, planar);
        else
            r = rawWriteRgb(s, ctx, order, planar);
    }
    // Bytes may still sit in the stdio buffer when the row loop ends, so a full disk can first
    // show here. The flush comes before streamClose, whose result is not looked at, and an earlier
    // error is kept.
    if (s->file && std::fflush(s->file) != 0 && !r) r = kImageWriteError;
    ctx->streamClose(s);
    return r;
}
