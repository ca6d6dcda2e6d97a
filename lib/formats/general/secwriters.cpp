/*
 * Writes bitmaps as GIMP patterns and brushes, HRU, WBMP, VRML, PCL and CSV. Each writer first
 * refuses pixel types its format cannot hold, opens the target, describes the rows it wants
 * through rowHeader, and calls writerBeginWrite, which must succeed before the row buffer or
 * palette is used. Rows are then pulled one at a time with writerGetLines, or by gifWriteImageData
 * for HRU, and converted in the row buffer or a text buffer. After a successful begin,
 * writerEndWrite has to run before the stream is closed, and closeWrite reports output lost at the
 * very end.
 */
#include "lib/formats/general/secwriters.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "lib/formats/general/gif.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"

namespace {

// A header record of one plane of `bits` per pixel.
void rowHeader(WriteHeaderRecord* h, const char* name, int bits, int64_t bytesPerRow, int16_t orientation) {
    writerHeaderInit(h);
    h->planes = 1;
    h->bitsPerPlane = int16_t(bits);
    // A row size that is not positive or does not fit 32 bits is stored as 0 instead of being cut
    // to a wrong number.
    h->bytesPerPlane = bytesPerRow > 0 && bytesPerRow <= INT32_MAX ? int32_t(bytesPerRow) : 0;
    h->orientation = orientation;
    std::snprintf(h->formatName, sizeof h->formatName, "%s", name);
}

// Closes the output; buffered bytes that never reached the file turn a
// success into `failure`.
ImageResult closeWrite(FileStream* out, ImageResult r, ImageResult failure) {
    // The stream is finished whatever r holds, so callers can pass a failed result and still have
    // the file closed. The first error wins: `failure` only replaces kImageOk.
    const bool written = streamFinish(out);
    return r == kImageOk && !written ? failure : r;
}

bool writeAll(FileStream* out, const void* data, size_t bytes) {
    return bytes == 0 || streamWrite(data, 1, bytes, out) == bytes;
}

// Shifts make the result independent of the machine's byte order; 28 becomes 00 00 00 1C.
void putBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// ---- GIMP pattern and brush: a big-endian header, then the rows as they are

ImageResult gimpWrite(StreamSource* target, WriteContext* ctx, bool brush) {
    const bool colour = ctx->pixelType == kPixTrueColor;
    if (!colour && ctx->pixelType != kPixGrey && ctx->pixelType != kPixBilevel) return kImageBadPixelType;
    // Patterns keep three channels; colour brushes are RGBA, the only colour
    // form their readers take. Bilevel comes as grey.
    const int bpp = colour ? (brush ? 4 : 3) : 1;
    FileStream* out = streamOpen(target, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    WriteHeaderRecord h;
    rowHeader(&h, brush ? "Gimp Brush" : "Gimp Pattern", 8 * bpp, int64_t(bpp) * ctx->width, 0);
    ImageResult r = writerBeginWrite(ctx, &h);
    if (r != kImageOk) {
        streamClose(out);
        return r;
    }
    // Starts zeroed because a brush fills only 24 of its 28 bytes; the last four go out as zero.
    // The first field repeats the header's own length, so it has to match the 28 or 32 bytes
    // written below.
    uint8_t head[32] = {};
    const uint32_t fields[5] = {brush ? 28u : 32u, brush ? 2u : 1u, uint32_t(ctx->width), uint32_t(ctx->height),
                                uint32_t(bpp)};
    for (int i = 0; i < 5; ++i) putBe32(head + 4 * i, fields[i]);
    std::memcpy(head + 20, brush ? "GIMP" : "GPAT", 4);
    if (!brush) std::memcpy(head + 24, "Pattern", 8);  // the name, with its zero byte
    if (!writeAll(out, head, brush ? 28 : 32)) r = kImageWriteError;
    // The record declares the same number of bytes, so rows carry no padding: a brush 10 pixels
    // wide writes 40 bytes a row in colour and 10 in grey.
    const size_t row = size_t(bpp) * size_t(ctx->width);
    // A picture without alpha is opaque; the rows come with the fourth byte unset.
    const bool opaque = bpp == 4 && ctx->bitsPerPixel != 32;
    for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
        r = writerGetLines(ctx, -1, 1);
        if (r == kImageOk && opaque)
            for (int32_t x = 0; x < ctx->width; ++x) h.rowBuffer[4 * x + 3] = 255;
        if (r == kImageOk && !writeAll(out, h.rowBuffer, row)) r = kImageWriteError;
    }
    writerEndWrite(ctx);
    return closeWrite(out, r, kImageWriteError);
}

// ---- HRU

const uint8_t kHruHead[28] = {'5', 'K', 'P', '5', '1', ']', '*', 'g', 'r', 'r', 0x80, 0x83, 0x85, 'c',
                              'z', '}', 'k', 'C', 'j', 'U', 'I', 'S', 'd', 'O', 'Q', 'a', '0', 0x0D};
// Between the palette and the code size byte.
const uint8_t kHruImageHead[10] = {0x85, 0x00, 0x00, 0x00, 0x00, 0x38, 0x04, 0x90, 0x06, 0x00};

// ---- text output: one buffer per row, so no pixel costs a formatted write

const char kHex[] = "0123456789abcdef";

char* putHex(char* p, uint8_t v) {
    *p++ = kHex[v >> 4];
    *p++ = kHex[v & 15];
    return p;
}

// Digits come out lowest first and are then copied backwards: 205 is collected as 5, 0, 2. The do
// loop makes 0 give one digit. The scratch array limits v to 9999, well above the 8-bit samples
// passed in, and no zero byte is added.
char* putDecimal(char* p, unsigned v) {
    char digits[4];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) *p++ = digits[--n];
    return p;
}

// These lines leave the Group, its children list, the Shape, the Appearance and the PixelTexture
// open; kVrmlTail closes them in reverse, adding the geometry on the way. Change the two together.
// The image field and its pixels go in between.
const char* const kVrmlHead[] = {
    "#VRML V2.0 utf8\n",
    "Group {\n",
    "  children [\n",
    "    Shape {\n",
    "      appearance Appearance {\n",
    "        material Material {\n",
    "          diffuseColor 1.0 1.0 1.0\n",
    "        }\n",
    "        texture PixelTexture {\n",
};
const char* const kVrmlTail[] = {"        }\n", "      }\n", "      geometry Box {}\n", "    }\n", "  ]\n", "}\n"};

bool writeLines(FileStream* out, const char* const* lines, size_t count) {
    bool ok = true;
    // The write stands before `&& ok`, so later lines are still written after a failure while the
    // failure is remembered. Swapping the operands would stop the output at the first error.
    for (size_t i = 0; i < count; ++i) ok = writeAll(out, lines[i], std::strlen(lines[i])) && ok;
    return ok;
}

// Formats may use up to three %u; unused arguments are ignored. The text must stay below 96
// characters, because snprintf returns the full length even when it has cut the text.
bool writeText(FileStream* out, const char* format, unsigned a, unsigned b = 0, unsigned c = 0) {
    char text[96];
    const int n = std::snprintf(text, sizeof text, format, a, b, c);
    return n > 0 && writeAll(out, text, size_t(n));
}

}  // namespace

ImageResult gimpPatternWrite(StreamSource* target, WriteContext* ctx) { return gimpWrite(target, ctx, false); }
ImageResult gimpBrushWrite(StreamSource* target, WriteContext* ctx) { return gimpWrite(target, ctx, true); }

ImageResult hruWrite(StreamSource* target, WriteContext* ctx) {
    if (ctx->pixelType == kPixTrueColor) return kImageBadPixelType;
    // Sides are 16-bit fields.
    if (ctx->width < 1 || ctx->height < 1 || ctx->width > 0xFFFF || ctx->height > 0xFFFF) return kImageBadParameter;
    FileStream* out = streamOpen(target, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    const int colours = ctx->colorsUsed > 0 ? ctx->colorsUsed : 256;
    // This number drives three things that must agree: the low bits of byte 32, the palette length
    // and the code size of the image data. With 4 bits they are 0xF3, 16 entries (48 bytes) and 4;
    // with 8 bits 0xF7, 768 bytes and 8.
    const int bits = ctx->pixelType == kPixBilevel ? 1 : paletteBitsForColors(colours);
    WriteHeaderRecord h;
    rowHeader(&h, "HRU", 8, ctx->width, 0);
    // Samples are asked for one to a byte, also for bilevel bitmaps, which is why the record says
    // 8 bits while `bits` may be less.
    h.layoutFlags = kRowUnpackedSamples;
    h.paletteForm = 0x100;  // red, green, blue triples
    h.paletteBits = 8;
    ImageResult r = writerBeginWrite(ctx, &h);
    if (r != kImageOk) {
        streamClose(out);
        return r;
    }
    uint8_t head[35];
    std::memcpy(head, kHruHead, sizeof kHruHead);
    // Sides are stored low byte first: 300 becomes 2C 01.
    head[28] = uint8_t(ctx->width);
    head[29] = uint8_t(ctx->width >> 8);
    head[30] = uint8_t(ctx->height);
    head[31] = uint8_t(ctx->height >> 8);
    head[32] = uint8_t(0xF0 | (bits - 1));
    head[33] = head[34] = 0;
    uint8_t table[768] = {};
    // All 256 entries are copied, so h.palette must hold 768 bytes, though only the first 3 <<
    // bits are written. Without a palette the entries stay black.
    if (h.palette) std::memcpy(table, h.palette, sizeof table);
    if (!writeAll(out, head, sizeof head) || !writeAll(out, table, size_t(3) << bits) ||
        !writeAll(out, kHruImageHead, sizeof kHruImageHead))
        r = kImageWriteError;
    if (r == kImageOk) r = gifWriteImageData(out, ctx, &h, bits, ctx->width, ctx->height, 0);
    writerEndWrite(ctx);
    return closeWrite(out, r, kImageWriteError);
}

// For 300, 300 >> 7 is 2 and 300 >> 14 is 0, so two groups are needed: 0x82, then 0x2C. Zero still
// takes one byte. The limit of five also keeps the shift below 32 bits.
int wbmpMultiByteInt(uint32_t value, uint8_t out[5]) {
    int groups = 1;
    while (groups < 5 && (value >> (7 * groups)) != 0) ++groups;
    for (int i = 0; i < groups; ++i) {
        const uint8_t part = uint8_t((value >> (7 * (groups - 1 - i))) & 0x7F);
        out[i] = i + 1 < groups ? uint8_t(part | 0x80) : part;
    }
    return groups;
}

ImageResult wbmpWrite(StreamSource* target, WriteContext* ctx) {
    if (ctx->pixelType != kPixBilevel) return kImageBadPixelType;
    FileStream* out = streamOpen(target, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    // Type 0, fixed header 0, then the sizes.
    uint8_t head[12] = {0, 0};
    int n = 2;
    // Twelve bytes are enough: two fixed ones and at most five for each side. Unlike the other
    // writers here, this one writes its header before writerBeginWrite, so a refused begin leaves
    // those bytes in the output.
    n += wbmpMultiByteInt(uint32_t(ctx->width), head + n);
    n += wbmpMultiByteInt(uint32_t(ctx->height), head + n);
    // A row that cannot be written gives 4, as it always has; the others are still written.
    ImageResult failed = writeAll(out, head, size_t(n)) ? kImageOk : kImageReadError;
    WriteHeaderRecord h;
    rowHeader(&h, "WAP Bitmap file", 1, (int64_t(ctx->width) + 7) / 8, 0);
    ImageResult r = writerBeginWrite(ctx, &h);
    if (r != kImageOk) {
        streamClose(out);
        return r;
    }
    const size_t row = size_t((int64_t(ctx->width) + 7) / 8);
    for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
        r = writerGetLines(ctx, -1, 1);
        // A write failure is kept apart in `failed` so that it does not end the loop, while a
        // failed row fetch does. At the close the fetch error takes precedence. The bits go out
        // unchanged, since WBMP also counts 1 as white.
        if (r == kImageOk && !writeAll(out, h.rowBuffer, row)) failed = kImageReadError;
    }
    writerEndWrite(ctx);
    return closeWrite(out, r != kImageOk ? r : failed, kImageReadError);
}

ImageResult vrmlWrite(StreamSource* target, WriteContext* ctx) {
    const bool colour = ctx->pixelType == kPixTrueColor;
    if (!colour && ctx->pixelType != kPixGrey) return kImageBadPixelType;
    // Grey gives one component and colour three or four, depending on the bitmap's depth; the same
    // number goes into the image line and sets the hex digits per pixel.
    const int bpp = colour ? ctx->bitsPerPixel / 8 : 1;
    FileStream* out = streamOpen(target, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    WriteHeaderRecord h;
    // The texture's first pixel is its lower left corner: rows come bottom-up.
    rowHeader(&h, "Vrml 2", 8 * bpp, int64_t(bpp) * ctx->width, 0x10);
    ImageResult r = writerBeginWrite(ctx, &h);
    if (r != kImageOk) {
        streamClose(out);
        return r;
    }
    // "0x" and two digits a channel, a blank, and a line feed after every fourth pixel.
    const uint64_t textBytes = uint64_t(ctx->width) * uint64_t(3 + 2 * bpp) + uint64_t(ctx->width) / 4 + 1;
    char* text = static_cast<char*>(checkedMalloc(textBytes));
    // The failure is only noted: the row loop is skipped, head and tail are still written, and the
    // cleanup below runs as usual.
    if (!text) r = kImageNoMemory;
    bool ok = writeLines(out, kVrmlHead, sizeof kVrmlHead / sizeof kVrmlHead[0]) &&
              writeText(out, "          image %u %u %u\n", unsigned(ctx->width), unsigned(ctx->height), unsigned(bpp));
    for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
        r = writerGetLines(ctx, -1, 1);
        if (r != kImageOk) break;
        char* p = text;
        const uint8_t* px = h.rowBuffer;
        for (int32_t x = 0; x < ctx->width; ++x, px += bpp) {
            *p++ = '0';
            *p++ = 'x';
            // An RGB pixel FF 80 00 becomes 0xff8000. The blank after it also separates the last
            // pixel of a row from the next row, because the line feed count restarts with each row
            // and a width of 10 ends without one.
            for (int k = 0; k < bpp; ++k) p = putHex(p, px[k]);
            *p++ = ' ';
            if ((x + 1) % 4 == 0) *p++ = '\n';
        }
        ok = writeAll(out, text, size_t(p - text)) && ok;
    }
    ok = writeLines(out, kVrmlTail, sizeof kVrmlTail / sizeof kVrmlTail[0]) && ok;
    std::free(text);
    writerEndWrite(ctx);
    if (!ok && r == kImageOk) r = kImageWriteError;
    return closeWrite(out, r, kImageWriteError);
}

ImageResult pclWrite(StreamSource* target, WriteContext* ctx) {
    const bool colour = ctx->pixelType == kPixTrueColor;
    if (!colour && ctx->pixelType != kPixBilevel) return kImageBadPixelType;
    FileStream* out = streamOpen(target, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    const int32_t w = ctx->width;
    // Ten pixels take 30 bytes in colour and 2 in bilevel. The number also goes into each row's
    // transfer command, so the data sent must match it exactly.
    const unsigned rowBytes = unsigned(colour ? 3 * int64_t(w) : (int64_t(w) + 7) / 8);
    WriteHeaderRecord h;
    // Printers put the first raster row at the top of the page.
    rowHeader(&h, "Page Control Language", colour ? 24 : 1, rowBytes, 0);
    ImageResult r = writerBeginWrite(ctx, &h);
    if (r == kImageOk) {
        if (!writeAll(out, "\33E", 2)) {
            // Begin-write has succeeded by now, so this early exit has to end it as well. It skips
            // the closing sequences below.
            writerEndWrite(ctx);
            streamClose(out);
            return kImageWriteError;
        }
        // \33 is the escape character that starts a PCL command. The chain stops at the first
        // failed write, and `ok` then keeps the row loop from starting. A missing resolution is
        // sent as 0.
        bool ok = writeAll(out, "\33&l0O\33&l0E", 10) && writeText(out, "\33&l%uA", 2) &&
                  writeText(out, "\33*p%ux%uY", 0, 0) &&
                  writeText(out, "\33*t%uR", unsigned(ctx->xDpi > 0 ? ctx->xDpi : 0)) &&
                  writeText(out, "\33*r%us%uT", unsigned(w), unsigned(ctx->height));
        if (colour) {
            static const uint8_t kConfigure[6] = {0x00, 0x03, 0x00, 0x08, 0x08, 0x08};  // RGB, 8 bits a channel
            ok = ok && writeText(out, "\33*t%uh%uV", unsigned(w), unsigned(ctx->height)) &&
                 writeAll(out, "\33*v6W", 5) && writeAll(out, kConfigure, sizeof kConfigure) &&
                 writeAll(out, "\33*r2A", 5);
        } else {
            ok = ok && writeAll(out, "\33*r1A", 5);
        }
        ok = ok && writeAll(out, "\33*b0M", 5);
        // The library's bilevel rows hold white as 1; a raster job prints set bits black.
        const int tail = int(w % 8);
        for (int32_t y = 0; y < ctx->height && ok && r == kImageOk; ++y) {
            r = writerGetLines(ctx, -1, 1);
            if (r != kImageOk) break;
            if (!colour) {
                for (unsigned i = 0; i < rowBytes; ++i) h.rowBuffer[i] = uint8_t(~h.rowBuffer[i]);
                // Inverting also sets the unused bits at the end of the row if they were 0, and
                // they would print as black. For a width of 10 the tail is 2 and the mask 0xC0,
                // which keeps the two real pixels of the last byte.
                if (tail) h.rowBuffer[rowBytes - 1] &= uint8_t(0xFF << (8 - tail));
            }
            ok = writeText(out, "\33*b%uW", rowBytes) && writeAll(out, h.rowBuffer, rowBytes);
        }
        // Raster mode is ended even after a failed row, so the printer does not take what follows
        // as image data.
        ok = writeAll(out, "\33*rC", 4) && ok;
        if (!ok && r == kImageOk) r = kImageWriteError;
        writerEndWrite(ctx);
    }
    // This also runs when begin-write was refused, so in that case the output holds just this
    // closing sequence and the reset. An earlier error keeps its place in r.
    const bool ended = writeAll(out, "\33&l0H\33E", 7);
    if (!ended && r == kImageOk) r = kImageWriteError;
    return closeWrite(out, r, kImageWriteError);
}

ImageResult csvWrite(StreamSource* target, WriteContext* ctx) {
    if (ctx->pixelType != kPixGrey) return kImageBadPixelType;
    FileStream* out = streamOpen(target, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    WriteHeaderRecord h;
    rowHeader(&h, "CSV", 8, ctx->width, 0);
    ImageResult r = writerBeginWrite(ctx, &h);
    if (r != kImageOk) {
        streamClose(out);
        return r;
    }
    // The longest entry is "255, " with five characters, and one more byte holds the line feed. A
    // row of 7 and 255 becomes "7, 255", with no separator after the last value.
    char* text = static_cast<char*>(checkedMalloc(uint64_t(ctx->width) * 5 + 1));
    if (!text) r = kImageNoMemory;
    bool ok = true;
    for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
        r = writerGetLines(ctx, -1, 1);
        if (r != kImageOk) break;
        char* p = text;
        for (int32_t x = 0; x < ctx->width; ++x) {
            p = putDecimal(p, h.rowBuffer[x]);
            if (x + 1 < ctx->width) {
                *p++ = ',';
                *p++ = ' ';
            }
        }
        *p++ = '\n';
        ok = writeAll(out, text, size_t(p - text)) && ok;
    }
    std::free(text);
    writerEndWrite(ctx);
    if (!ok && r == kImageOk) r = kImageWriteError;
    return closeWrite(out, r, kImageWriteError);
}

// ---- format table rows
extern const FormatDescriptor fmtWrl = {0, "wrl", "VRML2", "wrl", nullptr, vrmlWrite, writeCapsTrueColourGrey};
// `extern` is needed because a const object at namespace scope is otherwise local to its source
// file. The null before the writer is the reader's place: these formats are write-only.
extern const FormatDescriptor fmtPcl = {0, "pcl", "Page Control Language", "pcl", nullptr, pclWrite, pclWriteCaps};
extern const FormatDescriptor fmtCsv = {0, "csv", "CSV", "csv", nullptr, csvWrite, writeCapsGrey};
