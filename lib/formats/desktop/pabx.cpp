// PABX background pictures: small palette pictures stored as text, a size
// line, one line per colour (its character and hexadecimal value) and one
// line of characters per row. Read and written.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/bitmap.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/desktop/desktop.h"

namespace {

// Colour i is written as character i; the last character is never used.
const char kPabxAlphabet[] = "`.#abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kPabxMaxColours = 64;

struct PabxColour {
    int character;  // -1: the line did not parse
    uint8_t rgb[3];
};

void pabxReadColors(FileStream* stream, int n, PabxColour* table) {
    for (int i = 0; i < n; ++i) {
        char line[128];
        char c = 0;
        unsigned r = 0, g = 0, b = 0;
        table[i].character = -1;
        std::memset(table[i].rgb, 0, 3);
        // A missing or damaged colour line leaves its colour black.
        if (!streamReadLine(line, sizeof line, stream) || std::sscanf(line, "%c #%4x%4x%4x", &c, &r, &g, &b) != 4)
            continue;
        table[i].character = uint8_t(c);
        table[i].rgb[0] = uint8_t(r);
        table[i].rgb[1] = uint8_t(g);
        table[i].rgb[2] = uint8_t(b);
    }
}

}  // namespace

ImageResult pabxReadImage(FileStream* stream, ReadContext* ctx) {
    char line[128];
    int width = 0, height = 0, n = 0;
    if (!streamReadLine(line, sizeof line, stream) || std::sscanf(line, "PIX %d %d %d\n", &width, &height, &n) != 3 ||
        n < 0 || n >= 256)
        return kImageNotRecognised;
    PabxColour table[256];
    pabxReadColors(stream, n, table);
    ImageHeaderRecord h;
    // Room for index n too, which stands for characters no colour line names.
    readerHeaderPixels(&h, "PABX background", width, height, paletteBitsForColors(n + 1));
    h.layoutFlags = kRowUnpackedSamples;
    h.bytesPerPlane = width;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    int16_t lookup[256];
    for (int16_t& v : lookup) v = int16_t(n);
    for (int i = n - 1; i >= 0; --i)
        if (table[i].character >= 0) lookup[table[i].character] = int16_t(i);
    StreamByteReader in;
    byteReaderInit(&in, stream, -1);
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        if (byteReaderRead(&in, h.rowBuffer, size_t(width)) != size_t(width)) {
            r = kImageReadError;
            break;
        }
        for (int32_t x = 0; x < width; ++x) h.rowBuffer[x] = uint8_t(lookup[h.rowBuffer[x]]);
        r = readerPutLines(ctx, -1, -1, 1);
        // Each row is a line of the width: a line of another length (or
        // a colour count that misses the colour lines) leaves the rows
        // after it out of step.
        int end = byteReaderGet(&in);
        if (end == '\r') end = byteReaderGet(&in);
        if (r == kImageOk && end >= 0 && end != '\n')
            r = readerFail(ctx, kImageCorrupt, kFailBadData, "PABX : Row line of another length !");
    }
    // Slots from n up are black.
    uint8_t palette[768] = {};
    for (int i = 0; i < n; ++i) std::memcpy(palette + 3 * i, table[i].rgb, 3);
    readerEndImage(ctx, 256, 8, palette);
    return r;
}

ImageResult pabxWriteImage(StreamSource* source, WriteContext* ctx) {
    int colours = ctx->colorsUsed;
    if (colours < 1 && ctx->pixelType == kPixBilevel) colours = 2;
    if (ctx->pixelType == kPixTrueColor || colours < 1 || colours > kPabxMaxColours) return kImageBadPixelType;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    streamPrintf(out, "PIX %d %d %d\n", ctx->width, ctx->height, colours);
    WriteHeaderRecord h;
    ImageResult r = writerBeginIndexWrite(ctx, out, &h, "PABX background");
    if (r) return r;
    for (int i = 0; i < colours; ++i) {
        const uint8_t* p = h.palette + 3 * i;
        streamPrintf(out, "%c #%02x%02x%02x%02x%02x%02x%c", kPabxAlphabet[i], p[0], p[0], p[1], p[1], p[2], p[2], '\n');
    }
    char* text = static_cast<char*>(std::malloc(size_t(ctx->width) + 1));
    if (!text) r = kImageNoMemory;
    for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
        r = ctx->getLines(ctx, y, 1);
        if (r) break;
        // Indices past the colours written would name no colour line.
        for (int32_t x = 0; x < ctx->width; ++x)
            text[x] = kPabxAlphabet[h.rowBuffer[x] < colours ? h.rowBuffer[x] : colours - 1];
        text[ctx->width] = '\n';
        if (streamWrite(text, 1, size_t(ctx->width) + 1, out) != size_t(ctx->width) + 1) r = kImageWriteError;
    }
    std::free(text);
    ctx->endWrite(ctx);
    if (std::fflush(out->file) != 0 && r == kImageOk) r = kImageWriteError;
    ctx->streamClose(out);
    return r;
}

void pabxWriteCaps(WriteCapability* caps) {
    caps[0].pixelType = kPixPalette;
    caps[0].maxColors = kPabxMaxColours;
}

// ---- format table rows
extern const FormatDescriptor fmtPabx = {kFormatProbe, "pabx", "PABX background", "pix",
    pabxReadImage, pabxWriteImage, pabxWriteCaps};
