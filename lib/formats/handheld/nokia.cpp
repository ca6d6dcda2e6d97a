// Nokia phone logos: group graphics and operator logos (one character per
// pixel), logo files and over-the-air bitmaps (packed bits).
#include <cstdlib>
#include <cstring>

#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/begin_image.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/handheld/handheld.h"
#include "lib/formats/common/writecaps.h"

// Turns four small black-and-white picture formats into library rows and back. Each reader checks
// its header, then passes the stream, already moved past the bytes it read, to one of two row
// readers: one takes a character per pixel, the other packed bits. Each writer builds its header
// in memory and hands it to writeFile, which checks the picture, opens the target and has
// writeRows send header and rows. The descriptors at the end pair the readers and writers for the
// format table.
const uint8_t nokiaLcdPalette[6] = {102, 204, 102, 0, 0, 0};

namespace {

// The caller has already read the four signature bytes, so headerSize and widthAt count from after
// them. For the group graphics, 12 and 2 mean a 16-byte header with the width at file offset 6.
// headerSize must not exceed the 20 bytes of head.
ImageResult readCharacters(FileStream* stream, ReadContext* ctx, int headerSize, int widthAt, const char* text) {
    // Past the signature, a header or rows the file does not hold were cut.
    uint8_t head[20];
    if (streamRead(head, 1, size_t(headerSize), stream) != size_t(headerSize)) return readerCutShort(ctx, nullptr);
    const int32_t width = le16(head + widthAt), height = le16(head + widthAt + 2);
    if (width == 0 || height == 0) return kImageNotRecognised;
    // The product is taken in 64 bits because two 16-bit sides can pass the 32-bit range: 65535 x
    // 65535 is 4294836225.
    if (stream->size < int64_t(width) * height + 16) return readerCutShort(ctx, nullptr);
    ImageHeaderRecord h;
    deviceHeaderInit(&h, width, height, 1, 1, width, text);
    // Samples arrive one to a byte although the depth is 1, which is why the row size given above
    // is the width itself.
    h.layoutFlags = kRowUnpackedSamples;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        if (streamRead(h.rowBuffer, 1, size_t(width), stream) != size_t(width)) {
            r = kImageReadError;
            break;
        }
        // Keeps the lowest bit of the distance from '0', in place: '0' gives 0, '1' gives 1, and
        // any other character is reduced to 0 or 1 as well.
        for (int32_t x = 0; x < width; ++x) h.rowBuffer[x] = uint8_t((h.rowBuffer[x] - '0') & 1);
        r = readerPutLines(ctx, -1, y, 1);
    }
    // Reached after a failed row too, so an image that was begun is also ended. The 1 asks for
    // negated values, since a 1 in the file is black.
    readerEndImage(ctx, 1, 0, nullptr);
    return r;
}

// Here headerSize is the whole header, unlike in readCharacters, and the stream must already stand
// at the first row.
ImageResult readPacked(FileStream* stream, ReadContext* ctx, int32_t width, int32_t height, int headerSize,
                       const char* text) {
    if (width == 0 || height == 0) return kImageNotRecognised;
    // Rows are padded to whole bytes: 72 x 14 pixels after a 10-byte header need 9 * 14 + 10 = 136
    // bytes.
    if (stream->size < int64_t(width + 7) / 8 * height + headerSize) return readerCutShort(ctx, nullptr);
    ImageHeaderRecord h;
    deviceHeaderInit(&h, width, height, 1, 1, (width + 7) / 8, text);
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = readerReadRawLines(stream, ctx, &h);
    // No negation here: the palette gives bit 0 the green of the display and bit 1 black.
    readerEndImage(ctx, 0, 8, nokiaLcdPalette);
    return r;
}

// The rows after the header: characters ("1" black) or inverted packed bits.
ImageResult writeRows(FileStream* out, WriteContext* ctx, const uint8_t* head, size_t headSize, bool characters,
                      const char* text) {
    const int32_t rowBytes = characters ? ctx->width : (ctx->width + 7) / 8;
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.planes = 1;
    h.bitsPerPlane = 1;
    h.bytesPerPlane = rowBytes;
    if (characters) h.layoutFlags = kRowUnpackedSamples;
    infoTextCopy(h.formatName, sizeof h.formatName, text);
    // From here on a successful begin must be matched by endWrite, so later errors are kept in r
    // instead of returning at once.
    ImageResult r = ctx->beginWrite(ctx, &h);
    if (r) return r;
    if (streamWrite(head, 1, headSize, out) != headSize) r = kImageWriteError;
    for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
        r = ctx->getLines(ctx, y, 1);
        if (r) break;
        // The library holds white as 1 and the files hold black as 1, so both forms turn the value
        // round: a set sample becomes '0', and a packed byte 0xF0 becomes 0x0F.
        for (int32_t i = 0; i < rowBytes; ++i)
            h.rowBuffer[i] = characters ? uint8_t(h.rowBuffer[i] ? '0' : '1') : uint8_t(h.rowBuffer[i] ^ 0xFF);
        if (streamWrite(h.rowBuffer, 1, size_t(rowBytes), out) != size_t(rowBytes)) r = kImageWriteError;
    }
    ctx->endWrite(ctx);
    // Buffered bytes may fail to reach the disk only when flushed, so this is checked before the
    // caller closes the stream.
    if (r == kImageOk && out->file && (std::fflush(out->file) != 0 || std::ferror(out->file))) r = kImageWriteError;
    return r;
}

// Opens the target and writes; sides above `largest` cannot be stored.
ImageResult writeFile(StreamSource* source, WriteContext* ctx, const uint8_t* head, size_t headSize, bool characters,
                      const char* text, int32_t largest) {
    // Checked before the target is opened, so a refused picture creates no file. It also guards
    // the narrowed header fields: a width of 300 cast to a byte would be stored as 44.
    if (ctx->pixelType != kPixBilevel || ctx->width > largest || ctx->height > largest) return kImageBadPixelType;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    const ImageResult r = writeRows(out, ctx, head, headSize, characters, text);
    ctx->streamClose(out);
    return r;
}

// Low byte first, as le16 reads it back: 0x0102 is stored as 02 01.
void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

}  // namespace

ImageResult nokiaGroupReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t sig[4];
    // Comparing four bytes takes in the zero that ends the literal, so the letters must be
    // followed by a zero byte.
    if (streamRead(sig, 1, 4, stream) != 4 || (std::memcmp(sig, "NGG", 4) != 0 && std::memcmp(sig, "NCG", 4) != 0))
        return kImageNotRecognised;
    return readCharacters(stream, ctx, 12, 2, "Nokia Group Graphics");
}

ImageResult nokiaOperatorReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t sig[4];
    if (streamRead(sig, 1, 4, stream) != 4 || std::memcmp(sig, "NOL", 4) != 0) return kImageNotRecognised;
    return readCharacters(stream, ctx, 16, 6, "Nokia Operator Logo");
}

ImageResult nokiaLogoReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[10];
    const size_t got = streamRead(head, 1, 10, stream);
    if (got < 4 || std::memcmp(head, "NLM ", 4) != 0) return kImageNotRecognised;
    // The signature matched, so a short header means a cut file and not another format.
    if (got != 10) return readerCutShort(ctx, nullptr);
    return readPacked(stream, ctx, head[7], head[8], 10, "Nokia Logo File");
}

ImageResult nokiaOtaReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[4];
    // Known by its name alone: a file of its name shorter than the header was cut.
    if (streamRead(head, 1, 4, stream) != 4)
        return stream->size > 0 && readerNamedForEntry(ctx) ? readerCutShort(ctx, nullptr)
                                                             : ImageResult(kImageNotRecognised);
    // The depth byte is 1 in every OTA bitmap: other bytes are another format's file.
    if (head[3] != 1) return kImageNotRecognised;
    return readPacked(stream, ctx, head[1], head[2], 4, "Nokia OTA bitmap");
}

ImageResult nokiaGroupWriteImage(StreamSource* source, WriteContext* ctx) {
    uint8_t head[16] = {'N', 'G', 'G', 0};
    // Six 16-bit fields fill offsets 4 to 15; width and height land at 6 and 8, where the reader
    // looks for them.
    const uint32_t fields[6] = {1, uint32_t(ctx->width), uint32_t(ctx->height), 1, 1, 83};
    for (int i = 0; i < 6; ++i) put16(head + 4 + 2 * i, fields[i]);
    return writeFile(source, ctx, head, sizeof head, true, "Nokia Group Graphics", 0xFFFF);
}

ImageResult nokiaOperatorWriteImage(StreamSource* source, WriteContext* ctx) {
    uint8_t head[20] = {'N', 'O', 'L', 0};
    // Two more fields come before the sides than in the group graphics, which puts width and
    // height at offsets 10 and 12.
    const uint32_t fields[8] = {1, 262, 3, uint32_t(ctx->width), uint32_t(ctx->height), 1, 1, 79};
    for (int i = 0; i < 8; ++i) put16(head + 4 + 2 * i, fields[i]);
    return writeFile(source, ctx, head, sizeof head, true, "Nokia Operator Logo", 0xFFFF);
}

ImageResult nokiaLogoWriteImage(StreamSource* source, WriteContext* ctx) {
    const uint8_t head[10] = {'N', 'L', 'M', ' ', 1, 2, 0, uint8_t(ctx->width), uint8_t(ctx->height), 1};
    return writeFile(source, ctx, head, sizeof head, false, "Nokia Logo File", 255);
}

ImageResult nokiaOtaWriteImage(StreamSource* source, WriteContext* ctx) {
    // The last header byte is the depth: readers of OTA bitmaps refuse any
    // value but 1.
    const uint8_t head[4] = {0, uint8_t(ctx->width), uint8_t(ctx->height), 1};
    return writeFile(source, ctx, head, sizeof head, false, "Nokia OTA bitmap", 255);
}

// ---- format table rows
extern const FormatDescriptor fmtNgg = {kFormatProbe, "ngg", "Nokia Group Graphics", "ngg",
    nokiaGroupReadImage, nokiaGroupWriteImage, writeCapsBilevel};
extern const FormatDescriptor fmtNol = {kFormatProbe, "nol", "Nokia Operator Logo", "nol",
    nokiaOperatorReadImage, nokiaOperatorWriteImage, writeCapsBilevel};
extern const FormatDescriptor fmtNlm = {kFormatProbe, "nlm", "Nokia Logo File", "nlm",
    nokiaLogoReadImage, nokiaLogoWriteImage, writeCapsBilevel};
// The flags are 0 where the other rows have kFormatProbe: this header has no signature, so the
// format is known by file name.
extern const FormatDescriptor fmtOtb = {0, "otb", "Nokia OTA bitmap", "otb",
    nokiaOtaReadImage, nokiaOtaWriteImage, writeCapsBilevel};
