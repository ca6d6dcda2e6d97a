// Portable anymap writer: PBM, PGM or PPM by the bitmap's pixel class, in
// the binary (P4-P6) or ASCII (P1-P3) form.
#include <cstdio>
#include <cstring>

#include "lib/core/load.h"
#include "lib/core/writepipe.h"
#include "lib/formats/general/png.h"

namespace {

// Writes one bitmap as PBM, PGM or PPM. pnmWrite picks a PnmKind from the pixel type, writes the
// text header, starts the write pipeline with a matching row layout, then fetches and writes one
// row at a time, as raw bytes or as decimal text. The caps functions state which pixel types the
// format rows take and the extension that goes with each. The header text goes out before
// beginWrite, so a refused start still has a stream to close.
struct PnmKind {
    char binaryMagic, asciiMagic;
    const char* name;
    int bits;  // bits per pixel asked of the pipeline
};

const PnmKind kBilevel = {'4', '1', "PBM", 1};
const PnmKind kGrey = {'5', '2', "PGM", 8};
const PnmKind kColour = {'6', '3', "PPM", 24};

void fillCaps(WriteCapability* caps, const int16_t* types, const char* const* extensions, int count) {
    for (int i = 0; i < count && i < kWriteCapabilityCount; ++i) {
        caps[i].pixelType = types[i];
        caps[i].extension = extensions[i];
    }
}

// One ASCII row: every value followed by a blank, then a newline. Values
// are formatted into a local buffer so a row costs a few writes.
void writeAsciiRow(FileStream* out, const uint8_t* row, int32_t count, bool bits) {
    char buffer[4096];
    size_t used = 0;
    for (int32_t i = 0; i < count; ++i) {
        // One value takes at most four bytes ("255 "), so with a flush above 4088 the buffer never
        // holds more than 4092 and the closing newline still fits.
        if (used > sizeof buffer - 8) {
            streamWrite(buffer, 1, used, out);
            used = 0;
        }
        unsigned v = bits ? unsigned(bitRowGet(row, i)) : row[i];
        // Digits come without leading zeros: 207 gives 2, then 20 % 10 = 0, then 7, while 45 skips
        // this test and starts at the tens.
        if (v >= 100) buffer[used++] = char('0' + v / 100);
        if (v >= 10) buffer[used++] = char('0' + v / 10 % 10);
        buffer[used++] = char('0' + v % 10);
        buffer[used++] = ' ';
    }
    buffer[used++] = '\n';
    streamWrite(buffer, 1, used, out);
}

}  // namespace

void pnmWriteCaps(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny3, kPixGrey, kPixBilevel};
    static const char* const kExtensions[] = {"ppm", "pgm", "pbm"};
    fillCaps(caps, kTypes, kExtensions, 3);
}

void pbmWriteCaps(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixBilevel};
    static const char* const kExtensions[] = {"pbm"};
    fillCaps(caps, kTypes, kExtensions, 1);
}

void pgmWriteCaps(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixGrey};
    static const char* const kExtensions[] = {"pgm"};
    fillCaps(caps, kTypes, kExtensions, 1);
}

void ppmWriteCaps(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny3};
    static const char* const kExtensions[] = {"ppm"};
    fillCaps(caps, kTypes, kExtensions, 1);
}

ImageResult pnmWrite(StreamSource* source, WriteContext* ctx) {
    // The PNM header has no place for a colour table, so indices could not be resolved by a
    // reader.
    if (ctx->pixelType == kPixPalette) return kImageBadPixelType;
    const PnmKind& kind = ctx->pixelType == kPixBilevel ? kBilevel : (ctx->pixelType == kPixGrey ? kGrey : kColour);
    const bool ascii = ctx->params.pnmAscii != 0;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    streamPrintf(out, "P%c\n%d %d\n", ascii ? kind.asciiMagic : kind.binaryMagic, ctx->width, ctx->height);
    if (kind.bits != 1) streamWriteString(out, "255\n");

    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.layoutFlags = 0;
    h.orientation = 0;
    h.planes = 1;
    h.bitsPerPlane = int16_t(kind.bits);
    // Packed bits round up to whole bytes: a width of 10 takes 2 bytes at 1 bit and 30 at 24 bits.
    // The 64-bit product keeps wide colour rows from overflowing.
    h.bytesPerPlane = kind.bits == 1 ? (ctx->width + 7) / 8 : int32_t(int64_t(ctx->width) * kind.bits / 8);
    infoTextCopy(h.formatName, sizeof h.formatName, kind.name);
    ImageResult r = ctx->beginWrite(ctx, &h);
    if (r) {
        ctx->streamClose(out);
        return r;
    }
    const size_t rowBytes = size_t(h.bytesPerPlane);
    for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
        r = ctx->getLines(ctx, y, 1);
        if (r) break;
        uint8_t* row = h.rowBuffer;
        // The library's set bit is white, PBM's is black.
        if (kind.bits == 1)
            for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(~row[i]);
        if (!ascii) {
            if (streamWrite(row, 1, rowBytes, out) != rowBytes) r = kImageWriteError;
        } else if (kind.bits == 1) {
            writeAsciiRow(out, row, ctx->width, true);
        } else {
            // One value per byte, so a colour row passes three values for each pixel.
            writeAsciiRow(out, row, int32_t(rowBytes), false);
        }
    }
    ctx->endWrite(ctx);
    // Buffered bytes may fail only when they reach the disk; the flush brings that out while the
    // result can still change. An earlier error is kept.
    if (std::fflush(out->file) != 0 && r == kImageOk) r = kImageWriteError;
    ctx->streamClose(out);
    return r;
}
