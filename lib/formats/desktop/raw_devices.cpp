/*
 * Reads four simple raster formats, each with a function that checks the header, fills an
 * ImageHeaderRecord and passes the rows through the read context. Three check leading bytes, while
 * Lumena CEL relies on its sides agreeing with the file size. The calls keep one order:
 * readerBeginImage, then the rows, then readerEndImage, which also takes the palette. Once an
 * image has begun, row errors are kept in a result and returned only after readerEndImage has run.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lib/core/bitmap.h"
#include "lib/core/pixelrows.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/pixels.h"
#include "lib/formats/desktop/desktop.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"
#include "lib/formats/general/secwriters.h"

// Wireless Bitmap, IBM Kips, Lumena CEL and HSI Raw: short headers before
// raw or PackBits rows.
namespace {

constexpr int kRgbPalette = 0x100;  // 3-byte red, green, blue entries
// Five 7-bit groups already pass 32 bits; longer numbers are not widths.
constexpr int kWbmpMaxIntegerBytes = 5;

// A multi-byte integer: 0 at the end of the file, false when too long.
bool wbmpInteger(FileStream* s, uint32_t* value) {
    // Five groups of 7 bits make 35, so the sum needs more than 32 bits before it can be compared
    // with INT32_MAX.
    uint64_t v = 0;
    for (int i = 0; i < kWbmpMaxIntegerBytes; ++i) {
        const int b = streamGetc(s);
        if (b < 0) {
            *value = 0;
            return true;
        }
        // The highest group comes first: the bytes 0x81 0x00 give 1, then 1 * 128 + 0 = 128.
        v = v * 128 + uint32_t(b & 0x7F);
        // A clear top bit marks the last byte. A finished number above INT32_MAX is reported as 0
        // so that the casts to int32_t stay in range.
        if (!(b & 0x80)) {
            *value = v > INT32_MAX ? 0 : uint32_t(v);
            return true;
        }
    }
    // The fifth byte still announced another one.
    return false;
}

}  // namespace

// ---- Wireless Bitmap

ImageResult wbmpRead(FileStream* s, ReadContext* ctx) {
    // Known by its name alone: a file of it that ends inside the header was cut.
    const auto ended = [&] {
        // All three conditions must hold for a cut file: the end was reached, the file is not
        // empty, and its name belongs to this format. Otherwise it is just not recognised.
        return streamEof(s) && s->size > 0 && readerNamedForEntry(ctx) ? readerCutShort(ctx, "WBMP")
                                                                      : ImageResult(kImageNotRecognised);
    };
    if (streamGetc(s) != 0 || streamGetc(s) != 0) return ended();
    uint32_t width = 0, height = 0;
    // A number that ends with the file counts as read here, with the value 0; the next test picks
    // that case out.
    if (!wbmpInteger(s, &width) || !wbmpInteger(s, &height)) return ended();
    // A side the file ended before is 0: the header was cut.
    if ((width == 0 || height == 0) && streamEof(s)) return ended();
    ImageHeaderRecord h;
    readerHeaderBilevel(&h, "WAP bmp", int32_t(width), int32_t(height));
    const ImageResult begun = readerBeginImage(ctx, &h);
    if (begun != kImageOk) return begun;
    const ImageResult result = readerReadRawLines(s, ctx, &h);
    readerEndImage(ctx, 0, 0, nullptr);
    return result;
}

// ---- IBM Kips

namespace {

// Colours from the ".kpl" file beside the picture (red, blue and green
// tables), else from its ".pal" file (red, blue, green, unused).
bool readKipsPalette(const char* path, uint8_t* palette) {
    // The ".kpl" file wins if it can be opened: when it turns out too short, the result is false
    // and ".pal" is not tried.
    FileStream* f = desktopOpenSide(path, ".kpl");
    if (f) {
        uint8_t t[768];
        // The tables start after 32 bytes and are 256 bytes each.
        const bool ok = streamSeek(f, 32, SEEK_SET) == 0 && streamRead(t, 1, sizeof t, f) == sizeof t;
        streamClose(f);
        for (int i = 0; ok && i < 256; ++i) {
            palette[3 * i] = t[i];
            // Green is the third table and blue the second, so the two change places to give red,
            // green, blue.
            palette[3 * i + 1] = t[512 + i];
            palette[3 * i + 2] = t[256 + i];
        }
        return ok;
    }
    f = desktopOpenSide(path, ".pal");
    if (!f) return false;
    uint8_t t[1024];
    const bool ok = streamRead(t, 1, sizeof t, f) == sizeof t;
    streamClose(f);
    for (int i = 0; ok && i < 256; ++i) {
        palette[3 * i] = t[4 * i];
        // The same exchange within each 4-byte entry; the fourth byte is dropped.
        palette[3 * i + 1] = t[4 * i + 2];
        palette[3 * i + 2] = t[4 * i + 1];
    }
    return ok;
}

}  // namespace

ImageResult kpsRead(FileStream* s, ReadContext* ctx) {
    uint8_t b[32];
    const size_t got = streamRead(b, 1, sizeof b, s);
    // Too short for the signature means another format, while a file that has it but ends within
    // the 32 bytes is a read error.
    if (got < 8 || std::memcmp(b, "DFIMAG00", 8) != 0) return kImageNotRecognised;
    if (got != sizeof b) return kImageReadError;
    ImageHeaderRecord h;
    // Both sides are little-endian, with the width in bytes 10 and 11, after the height.
    readerHeaderPixels(&h, "IBM Kips", b[10] | b[11] << 8, b[8] | b[9] << 8, 8);
    h.bytesPerPlane = h.width;
    const ImageResult begun = readerBeginImage(ctx, &h);
    if (begun != kImageOk) return begun;
    const ImageResult result = readerReadRawLines(s, ctx, &h);
    uint8_t palette[256 * 3] = {};
    // A missing palette is no error: the picture is then ended without one and the result of the
    // rows stands.
    const bool havePalette = readKipsPalette(ctx->path, palette);
    readerEndImage(ctx, havePalette ? kRgbPalette : 0, havePalette ? 8 : 0, havePalette ? palette : nullptr);
    return result;
}

// ---- Lumena CEL

ImageResult lcelRead(FileStream* s, ReadContext* ctx) {
    const uint16_t width = streamReadU16Le(s), height = streamReadU16Le(s);
    // The format has no signature to test. The depth is worked out from the sides and the file
    // size, and 0 means that they do not fit.
    const int bits = lcelDepthForSize(width, height, s->size);
    if (!bits) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Lumena CEL", width, height, int16_t(bits));
    h.layoutFlags = bits == 16 ? uint32_t(kRow555) : 0u;
    h.orientation = kOrientBottomUp;
    h.bytesPerPlane = width * bits / 8;
    const ImageResult begun = readerBeginImage(ctx, &h);
    if (begun != kImageOk) return begun;
    ImageResult result = kImageOk;
    for (int32_t y = 0; y < h.height && result == kImageOk; ++y) {
        // Rows of 16 bits are read as words rather than bytes; either way a short row ends the
        // loop undelivered.
        const bool ok = bits == 16 ? streamReadU16Array(reinterpret_cast<uint16_t*>(h.rowBuffer), width, 1, s) != 0
                                   : streamRead(h.rowBuffer, 1, size_t(h.bytesPerPlane), s) == size_t(h.bytesPerPlane);
        result = ok ? readerPutLines(ctx, -1, -1, 1) : ImageResult(kImageReadError);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return result;
}

// ---- HSI Raw

ImageResult hsiRead(FileStream* s, ReadContext* ctx) {
    if (s->size < 6) return kImageReadError;
    char signature[6];
    if (streamRead(signature, 1, 6, s) != 6 || std::memcmp(signature, "mhwanh", 6) != 0) return kImageNotRecognised;
    uint16_t f[9];
    for (uint16_t& v : f) v = streamReadU16Be(s);
    // With the 6-byte signature and nine 16-bit fields, these 8 bytes complete a header of 32. The
    // position is compared as well, to catch a skip that lands past the end.
    if (streamSkip(s, 8) != 0 || streamTell(s) > s->size) return kImageReadError;
    const uint16_t width = f[1], height = f[2], colours = f[3];
    const bool compressed = f[7] != 0, skipRows = f[8] != 0;
    // Palette pictures hold at most 256 colours; more cannot be indexed.
    if (colours > 256) return kImageNotRecognised;

    ImageHeaderRecord h;
    // The depth follows from the colour count, but samples are not packed: each takes a whole
    // byte, so a palette row is as long as the width at any depth.
    readerHeaderPixels(&h, "HSI Raw", width, height, int16_t(colours ? paletteBitsForColors(colours) : 24));
    h.layoutFlags = kRowUnpackedSamples;
    h.xDpi = f[4];
    h.yDpi = f[5];
    h.bytesPerPlane = colours ? width : 3 * width;
    uint8_t palette[256 * 3] = {};
    // Reads whole 3-byte entries, so the count compared is in colours. It happens before the image
    // begins, which is why a plain return is enough.
    if (colours && streamRead(palette, 3, colours, s) != colours) return kImageReadError;
    const ImageResult begun = readerBeginImage(ctx, &h);
    if (begun != kImageOk) return begun;

    ImageResult result = kImageOk;
    const size_t rowBytes = size_t(h.bytesPerPlane);
    for (int32_t y = 0; y < h.height && result == kImageOk; ++y) {
        if (compressed) {
            result = streamReadPackBits(s, h.rowBuffer, h.bytesPerPlane);
        } else {
            if (streamRead(h.rowBuffer, 1, rowBytes, s) != rowBytes) result = kImageReadError;
            // With skipRows set, each uncompressed palette row is followed by as many bytes to
            // pass over: a width of 100 moves 200 bytes on per row.
            if (result == kImageOk && colours && skipRows) streamSkip(s, int64_t(rowBytes));
        }
        if (result == kImageOk) result = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, colours ? kRgbPalette : 0, colours ? 8 : 0, colours ? palette : nullptr);
    return result;
}

// ---- format table rows
extern const FormatDescriptor fmtWbmp = {0, "wbmp", "Wireless Bitmap (level 0)", "wbmp,wbm,wap",
    wbmpRead, wbmpWrite, writeCapsBilevel};
extern const FormatDescriptor fmtKps = {kFormatProbe, "kps", "IBM Kips", "kps", kpsRead};
// Shares the "raw" extension with RAW DVR; the signature decides between them.
extern const FormatDescriptor fmtHsi = {kFormatProbe, "hsi", "HSI Raw", "raw", hsiRead};
extern const FormatDescriptor fmtLcel = {0, "lcel", "Lumena CEL", "cel", lcelRead};
