// X Window System rasters: the X11 bitmap (a C fragment of hexadecimal
// items, read and written) and the window dump of X11 and X10 (read).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/libutil.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/core/pixelrows.h"
#include "lib/formats/common/bits.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/workstation/workstation.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"

// ---- X11 bitmap

namespace {

// Reads and writes X11 bitmaps and reads X window dumps, one row at a time through the shared
// reader and writer contexts. For a bitmap, the header scan settles size and item width before
// hexadecimal items fill the rows, and the writer emits a header the same scan accepts. For a
// dump, the version picks one of two header readers that fill one structure; colour entries, mask
// shapes and pixel rows are then worked out from it. Streams are read strictly forward, so each
// part must be consumed or skipped in full before the next.
constexpr int kXbmHeaderLines = 64;

// Reads #define lines and the declaration; the declaration's type decides
// the item width wherever it stands among the header lines.
// kImageReadError: the file ends after a line of the size, before the array.
ImageResult xbmReadHeader(FileStream* stream, int32_t* width, int32_t* height, int* itemBits) {
    char line[512];
    for (int n = 0; n < kXbmHeaderLines; ++n) {
        // The caller starts both sizes at zero, so a positive one here shows that a #define of the
        // size was already seen.
        if (!streamReadLine(line, sizeof line, stream))
            return *width > 0 || *height > 0 ? kImageReadError : kImageNotRecognised;
        char name[256];
        int value = 0;
        if (std::sscanf(line, "#define %255s %d", name, &value) == 2) {
            if (std::strstr(name, "_width")) *width = value;
            else if (std::strstr(name, "_height")) *height = value;
            continue;
        }
        const char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        // The short forms are tested first because the bare "static " test below would accept them
        // too and give 8-bit items.
        if (!std::strncmp(p, "static unsigned short ", 22) || !std::strncmp(p, "static short ", 13)) {
            *itemBits = 16;
            return kImageOk;
        }
        if (!std::strncmp(p, "static unsigned char ", 21) || !std::strncmp(p, "static char ", 12) ||
            !std::strncmp(p, "static ", 7)) {
            *itemBits = 8;
            return kImageOk;
        }
    }
    return kImageNotRecognised;
}

}  // namespace

ImageResult xbmRead(FileStream* stream, ReadContext* ctx) {
    int32_t width = 0, height = 0;
    int itemBits = 8;
    const ImageResult header = xbmReadHeader(stream, &width, &height, &itemBits);
    if (header != kImageOk) return readerCutIfEarly(ctx, header, "XBM");
    if (width < 1 || width >= 16000 || height < 1 || height >= 16000) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderBilevel(&h, "X BitMap", width, height);
    // Rows are padded to whole items. At width 17, byte items give 24 / 8 = 3 bytes and short
    // items 32 / 8 = 4. The & ~1 keeps the short form even (width 9 gives 3, cut to 2), so the
    // second byte stored for each item stays inside the row.
    h.bytesPerPlane = itemBits == 16 ? ((width + 15) / 8) & ~1 : (width + 7) / 8;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    const int32_t step = itemBits / 8;
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        for (int32_t i = 0; i < h.bytesPerPlane && r == kImageOk; i += step) {
            unsigned long v = 0;
            // Items are written with two digits a byte.
            r = workstation::readHexItem(stream, 2 * step, &v);
            // The format keeps the leftmost pixel in the lowest bit and the row buffer in the
            // highest, so each byte is mirrored: 0x01 becomes 0x80.
            h.rowBuffer[i] = kBitReverse[v & 0xFF];
            // A 16-bit item has its left eight pixels in the low byte: 0x0102 stores 0x02 first,
            // mirrored to 0x40, then 0x01, mirrored to 0x80.
            if (step == 2) h.rowBuffer[i + 1] = kBitReverse[(v >> 8) & 0xFF];
        }
        if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
    }
    // The image is ended after a failed row too, since it was begun. The inverted form is needed
    // because a set bit means black here.
    readerEndImage(ctx, kPalFormGreyInverted, 0, nullptr);
    if (r == kImageReadError) readerSetTruncated(ctx, "XBM");
    if (r == kImageCorrupt) readerFail(ctx, r, kFailBadData, "XBM : Bad data item !");
    return r;
}

ImageResult xbmWrite(StreamSource* source, WriteContext* ctx) {
    if (ctx->pixelType != kPixBilevel) return kImageBadPixelType;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.planes = 1;
    h.bitsPerPlane = 1;
    h.bytesPerPlane = (ctx->width + 7) / 8;
    infoTextCopy(h.formatName, sizeof h.formatName, "X BitMap file");
    ImageResult r = ctx->beginWrite(ctx, &h);
    if (r) {
        ctx->streamClose(out);
        return r;
    }
    // The names contain _width and _height and the array is declared static char, which is what
    // xbmReadHeader needs to find the size and 8-bit items.
    streamPrintf(out, "#define t_width %d\n#define t_height %d\nstatic char t_bits[] = {\n", ctx->width, ctx->height);
    char text[8];
    for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
        r = ctx->getLines(ctx, y, 1);
        for (int32_t i = 0; i < h.bytesPerPlane && r == kImageOk; ++i) {
            // Black is a clear bit in the row and a set bit in the file, hence the inversion. At
            // width 11 the last byte holds 3 pixels: 0xFF00 >> 3 is 0x1FE0, whose low byte 0xE0
            // clears the padding that the inversion may have set. The mask fits the unmirrored
            // byte, so it must come before kBitReverse.
            uint8_t black = uint8_t(~h.rowBuffer[i]);
            // Bits past the right edge stay clear.
            if (i == h.bytesPerPlane - 1 && ctx->width % 8) black &= uint8_t(0xFF00 >> (ctx->width % 8));
            std::snprintf(text, sizeof text, "0x%02x, ", kBitReverse[black]);
            streamWriteString(out, text);
        }
        streamWriteString(out, "\n");
    }
    streamWriteString(out, "}; \n");
    ctx->endWrite(ctx);
    // Text may still sit in the stdio buffer, so it is flushed while a failure can still be
    // returned; an earlier error is kept.
    if (std::fflush(out->file) != 0 && r == kImageOk) r = kImageWriteError;
    ctx->streamClose(out);
    return r;
}

// ---- X window dump

namespace {

// Header values of either version in host byte order. The X10 reader sets only some of them; the
// rest keep the zeros xwdRead starts with, so X10 pixels never count as masked.
struct XwdHeader {
    uint32_t headerSize, version, pixmapFormat, depth, width, height, xOffset, byteOrder;
    uint32_t bitmapUnit, bitOrder, bitmapPad, bitsPerPixel, bytesPerLine, visualClass;
    uint32_t redMask, greenMask, blueMask, bitsPerRgb, colorMapEntries, colors;
};

uint32_t read32(FileStream* s, bool bigEndian) { return bigEndian ? streamReadU32Be(s) : streamReadU32Le(s); }
uint16_t read16(FileStream* s, bool bigEndian) { return bigEndian ? streamReadU16Be(s) : streamReadU16Le(s); }

// The pointer list is in file order, so it is the file layout and must not follow a reordering of
// the struct. Its 18 values, five geometry words and the two words already read by the caller make
// 25 * 4 = 100 bytes, the fixed part xwdRead counts with.
bool xwdReadHeaderX11(FileStream* s, XwdHeader* h, bool be) {
    uint32_t* fields[] = {&h->pixmapFormat, &h->depth,         &h->width,        &h->height,     &h->xOffset,
                          &h->byteOrder,    &h->bitmapUnit,    &h->bitOrder,     &h->bitmapPad,  &h->bitsPerPixel,
                          &h->bytesPerLine, &h->visualClass,   &h->redMask,      &h->greenMask,  &h->blueMask,
                          &h->bitsPerRgb,   &h->colorMapEntries, &h->colors};
    for (uint32_t* f : fields) *f = read32(s, be);
    for (int i = 0; i < 5; ++i) read32(s, be);  // window geometry
    return !streamEof(s);
}

// Five 32-bit values, five 16-bit geometry values and the colour count take 20 + 10 + 2 = 32
// bytes; the caller's 8 make the fixed 40.
bool xwdReadHeaderX10(FileStream* s, XwdHeader* h, bool be) {
    read32(s, be);  // display type
    h->depth = read32(s, be);
    h->pixmapFormat = read32(s, be);
    h->width = read32(s, be);
    h->height = read32(s, be);
    for (int i = 0; i < 5; ++i) read16(s, be);  // window geometry
    h->colors = read16(s, be);
    // Unit, padding and pixel width are not read for this version, so they are filled in with
    // values that pass the caller's checks on unit and pad.
    h->bitmapUnit = 8;
    h->bitmapPad = 32;
    h->bitsPerPixel = h->depth;
    return !streamEof(s);
}

// Shift of a mask's lowest set bit and the levels of its run of set bits;
// a zero mask has shift 0 and one level.
void maskShape(uint32_t mask, int* shift, uint32_t* levels) {
    *shift = 0;
    *levels = 1;
    // Without this return the next loop would never end, as a zero mask has no set bit to reach.
    if (!mask) return;
    while (!(mask & 1)) {
        mask >>= 1;
        ++*shift;
    }
    // Only the lowest unbroken run counts: 0xF800 gives shift 11 and five bits, so 32 levels. A
    // run of 32 bits is capped, since shifting a 32-bit value by 32 is undefined.
    int bits = 0;
    while (mask & 1) {
        mask >>= 1;
        ++bits;
    }
    *levels = bits >= 32 ? 0xFFFFFFFFu : (1u << bits);
}

// Scales a masked field to 0..255 by its highest level: with 32 levels, 31 gives 255 and 16 gives
// 16 * 255 / 31 = 131. The product is 64 bits wide because a wide field times 255 would overflow
// 32.
uint8_t maskScale(uint32_t value, int shift, uint32_t mask, uint32_t levels) {
    if (levels <= 1) return 0;
    return uint8_t(uint64_t((value & mask) >> shift) * 255 / (levels - 1));
}

const char* xwdFormatText(uint32_t visual) {
    static const char* const kTexts[] = {"X Window Dump (Static Grey)", "X Window Dump (Grey Scale)",
                                         "X Window Dump (Static Color)", "X Window Dump (Pseudo Color)",
                                         "X Window Dump (True Color)", "X Window Dump (Direct Color)"};
    return visual < 6 ? kTexts[visual] : "X Window Dump";
}

}  // namespace

// The first eight bytes decide byte order and version, which fix the size of what follows.
// Failures up to readerBeginImage return directly; once it has succeeded, errors only set r, so
// that the free and readerEndImage at the bottom are reached.
ImageResult xwdRead(FileStream* stream, ReadContext* ctx) {
    uint32_t headerSize = streamReadU32Be(stream);
    uint32_t version = streamReadU32Be(stream);
    if (streamEof(stream)) return kImageNotRecognised;
    bool be = true;
    // Both words are first read as big-endian. A little-endian version 7 then appears as
    // 0x07000000, and swapping restores it; the header size has to be swapped along with it.
    if (version != 6 && version != 7) {
        headerSize = byteSwap32(headerSize);
        version = byteSwap32(version);
        if ((version != 6 && version != 7) || headerSize < 100) return kImageNotRecognised;
        be = false;
    }
    // The header size counts the fixed part and the window name after it.
    if (int64_t(headerSize) < (version == 6 ? 40 : 100))
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "XWD : Bad header size !");
    XwdHeader x{};
    x.headerSize = headerSize;
    x.version = version;
    const bool ok = version == 6 ? xwdReadHeaderX10(stream, &x, be) : xwdReadHeaderX11(stream, &x, be);
    const int64_t fixedPart = version == 6 ? 40 : 100;
    // Header size and version agree: a file that ends inside the header
    // or its colours was cut.
    const bool dump = int64_t(headerSize) >= fixedPart && headerSize < 65536;
    if (!ok) return dump ? readerCutShort(ctx, "XWD") : kImageNotRecognised;
    if (int64_t(headerSize) > fixedPart) {
        if (int64_t(headerSize) - fixedPart > streamBytesLeft(stream))
            return dump ? readerCutShort(ctx, "XWD") : kImageNotRecognised;
        streamSkip(stream, int64_t(headerSize) - fixedPart);
    }
    if (x.bitmapUnit != 8 && x.bitmapUnit != 16 && x.bitmapUnit != 32) {
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "XWD : Bad Bitmap unit !");
    }
    if (x.bitmapPad == 0 || x.bitmapPad % 8 || x.bitmapPad > 32) {
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "XWD : Bad Bitmap pad !");
    }
    if (x.width < 1 || x.width > 599999 || x.height < 1 || x.height > 599999 || x.depth < 1 || x.depth > 32)
        return kImageNotRecognised;
    // Grey Scale, Static Color and Pseudo Color pixels are colour-map indexes.
    if (version == 7 && x.visualClass >= 1 && x.visualClass <= 3 && x.depth <= 8 && x.colors == 0)
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "XWD : No colour map !");

    // Colour entries: read into the palette when they fit, skipped otherwise,
    // so the rows are always found after them.
    uint8_t palette[768] = {};
    bool havePalette = false;
    if (x.colors) {
        const bool twelveByte = version == 7;
        const int64_t entryBytes = twelveByte ? 12 : 8;
        if (int64_t(x.colors) * entryBytes > streamBytesLeft(stream)) return readerCutShort(ctx, "XWD");
        if (x.colors > 256) {
            streamSkip(stream, int64_t(x.colors) * entryBytes);
        } else if (version == 7 && x.colorMapEntries) {
            for (uint32_t i = 0; i < x.colors; ++i) {
                const uint32_t pixel = read32(stream, be);
                // Braced initialisers are evaluated left to right, so the three reads follow file
                // order; function arguments would give no such promise.
                const uint16_t rgb[3] = {read16(stream, be), read16(stream, be), read16(stream, be)};
                int flags = streamGetc(stream);
                streamGetc(stream);
                if (flags == 0) flags = 7;
                // Entries are placed by their pixel value; one outside the table falls back to its
                // position in the file, which keeps the write inside the palette.
                const uint32_t at = pixel < x.colors ? pixel : i;
                for (int c = 0; c < 3; ++c)
                    if (flags & (1 << c)) palette[3 * at + c] = sample16To8(rgb[c]);
            }
            havePalette = true;
        } else {
            for (uint32_t i = 0; i < x.colors; ++i) {
                if (version == 7) streamReadU32Be(stream);
                else streamReadU16Be(stream);
                for (int c = 0; c < 3; ++c) palette[3 * i + c] = sample16To8(read16(stream, be));
                if (version == 7) read16(stream, be);
            }
            havePalette = true;
        }
    }

    int shifts[3];
    uint32_t levels[3];
    const uint32_t masks[3] = {x.redMask, x.greenMask, x.blueMask};
    for (int c = 0; c < 3; ++c) maskShape(masks[c], &shifts[c], &levels[c]);
    // True and Direct Color pixels of up to 8 bits are delivered as indexes, so each possible
    // value gets a colour from the masks, replacing what the colour entries gave. With mask 0xE0,
    // which has 8 levels, value 0x20 is level 1 and gives 255 / 7 = 36.
    if ((x.visualClass == 4 || x.visualClass == 5) && x.depth <= 8 && x.redMask && x.greenMask && x.blueMask) {
        for (uint32_t l = 0; l < (1u << x.depth); ++l)
            for (int c = 0; c < 3; ++c) palette[3 * l + c] = maskScale(l, shifts[c], masks[c], levels[c]);
        havePalette = true;
    }

    // Colour pixels of 16, 24 or 32 bits are taken apart through their masks,
    // whatever the depth (15-bit 555, BGR 565, 24 bits in 3 or 4 bytes).
    const bool masked = x.depth > 8 && (x.bitsPerPixel == 16 || x.bitsPerPixel == 24 || x.bitsPerPixel == 32) &&
                        x.redMask && x.greenMask && x.blueMask;
    const bool wordPixels = masked || (x.bitsPerPixel == 32 && x.depth >= 24);
    const bool shortPixels = !masked && x.bitsPerPixel == 16 && x.depth >= 16;
    ImageHeaderRecord h;
    // Pixels of 32-bit words are delivered as three bytes.
    readerHeaderPixels(&h, xwdFormatText(x.visualClass), int32_t(x.width), int32_t(x.height),
                       int16_t(wordPixels ? 24 : x.depth));
    if (x.depth >= 2 && x.depth <= 8 && x.bitsPerPixel == 8) h.layoutFlags = kRowUnpackedSamples;
    const int64_t bits = x.depth >= 8 ? x.depth : x.bitsPerPixel;
    const int64_t padBytes = x.bitmapPad / 8;
    const int64_t rowBytes = ((int64_t(x.width) * bits + 7) / 8 + padBytes - 1) / padBytes * padBytes;
    // The stored row: every pixel at its stored width, at least as long as
    // the line length the header states.
    int64_t fileRow = ((int64_t(x.width) * x.bitsPerPixel + 7) / 8 + padBytes - 1) / padBytes * padBytes;
    // A stated line length can only lengthen the row. The limit below stops a huge one before it
    // sizes the allocation: at width 100 with 32-bit padding it is 400 + 4096 + 256 = 4752 bytes.
    if (version == 7 && int64_t(x.bytesPerLine) > fileRow) fileRow = x.bytesPerLine;
    if (x.bitsPerPixel == 0 || x.bitsPerPixel > 32 || fileRow > 4 * int64_t(x.width) + 4096 + 64 * padBytes)
        return kImageNotRecognised;
    h.bytesPerPlane = int32_t(wordPixels ? 3 * int64_t(x.width) : rowBytes);
    // The plain copy in the row loop takes bytesPerPlane bytes out of row, so the stored row may
    // not be shorter than that.
    if (h.bytesPerPlane > fileRow && !shortPixels && !wordPixels) fileRow = h.bytesPerPlane;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    uint8_t* row = static_cast<uint8_t*>(checkedCalloc(uint64_t(fileRow) + 8));
    if (!row) r = kImageNoMemory;
    // Pixels of several bytes follow the image byte order; pixels that share
    // a byte follow the bitmap bit order (least significant first when 0).
    const bool pixelsBigEndian = version == 7 ? x.byteOrder != 0 : x.bitOrder != 0;
    const int bytesPerPixel = int(x.bitsPerPixel / 8);
    // Only widths of 1, 2 and 4 bits divide a byte evenly and can be reversed within it; a zero
    // width was refused above.
    const bool lowBitsFirst = version == 7 && x.bitsPerPixel < 8 && x.bitOrder == 0 && 8 % x.bitsPerPixel == 0;
    for (uint32_t y = 0; y < x.height && r == kImageOk; ++y) {
        if (streamRead(row, 1, size_t(fileRow), stream) != size_t(fileRow)) {
            r = kImageReadError;
            break;
        }
        uint8_t* o = h.rowBuffer;
        if (wordPixels) {
            for (uint32_t i = 0; i < x.width; ++i) {
                const uint8_t* p = row + int64_t(bytesPerPixel) * i;
                // Bytes are joined into one word before the masks apply: 0x11, 0x22, 0x33 give
                // 0x332211 low byte first and 0x112233 high byte first.
                uint32_t w = 0;
                for (int k = 0; k < bytesPerPixel; ++k)
                    w |= uint32_t(p[k]) << (8 * (pixelsBigEndian ? bytesPerPixel - 1 - k : k));
                for (int c = 0; c < 3; ++c) o[3 * i + c] = maskScale(w, shifts[c], masks[c], levels[c]);
            }
        } else if (shortPixels) {
            for (uint32_t i = 0; i < x.width; ++i) {
                const uint8_t* p = row + 2 * i;
                const uint16_t w = pixelsBigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
                o[2 * i] = uint8_t(w);
                o[2 * i + 1] = uint8_t(w >> 8);
            }
        } else {
            std::memcpy(o, row, size_t(h.bytesPerPlane));
            if (lowBitsFirst) {
                const int bpp = int(x.bitsPerPixel), mask = (1 << bpp) - 1;
                for (int32_t i = 0; i < h.bytesPerPlane; ++i) {
                    // Reverses the order of the pixels, not the bits inside them: at 4 bits 0x21
                    // becomes 0x12, at 1 bit 0x01 becomes 0x80.
                    int v = 0;
                    for (int k = 0; k < 8; k += bpp) v |= ((o[i] >> k) & mask) << (8 - bpp - k);
                    o[i] = uint8_t(v);
                }
            }
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    std::free(row);
    readerEndImage(ctx, 0x100, 8, havePalette ? palette : nullptr);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtXbm = {kFormatProbe, "xbm", "X11 Bitmap", "xbm,bm",
    xbmRead, xbmWrite, writeCapsBilevel, nullptr, {}, nullptr, 0, 0xD8D8D8};
extern const FormatDescriptor fmtXwd = {0, "xwd", "X Windows System dump", "xwd,x11", xwdRead};
