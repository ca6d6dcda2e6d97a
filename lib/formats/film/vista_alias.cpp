// Vista images (36-byte header, rows bottom first) and Alias image files
// (10-byte header, run-length rows).
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "lib/core/bitmap.h"
#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/common/write_rows.h"
#include "lib/formats/common/writecaps.h"
#include "lib/formats/film/rendering.h"
#include "lib/core/format_table.h"

namespace {

// The bytes "IGCH" read as a little-endian word; vistaWriteImage stores the same four bytes at
// offset 20.
constexpr uint32_t kVistaSignature = 0x48434749;
constexpr int kVistaHeaderSize = 36;

struct VistaHeader {
    uint16_t width, height, bits;
    uint32_t signature;
};

// Separates a file of another format from a cut one: until the signature has matched the answer is
// kImageNotRecognised, afterwards missing data gives kImageReadError.
int vistaReadHeader(FileStream* stream, VistaHeader* vh) {
    uint8_t raw[kVistaHeaderSize];
    const size_t got = streamRead(raw, 1, sizeof raw, stream);
    // 24 bytes reach just past the signature at offsets 20 to 23. With fewer there is nothing to
    // judge the file by.
    if (got < 24) return kImageNotRecognised;
    vh->width = le16(raw + 12);
    vh->height = le16(raw + 14);
    vh->bits = le16(raw + 16);
    vh->signature = le32(raw + 20);
    if (vh->signature != kVistaSignature) return kImageNotRecognised;
    // Also asks for at least one byte after the header, since a palette or pixel rows must follow.
    if (got != sizeof raw || streamBytesLeft(stream) == 0) return kImageReadError;
    return kImageOk;
}

// Rows of `bytes` bytes; a row cut short is handed over as far as it was read
// (the rest cleared) and the read ends with 4.
ImageResult vistaReadRows(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, size_t bytes) {
    ImageResult r = kImageOk;
    for (int32_t y = 0; y < h->height && r == kImageOk; ++y) {
        const size_t got = streamRead(h->rowBuffer, 1, bytes, stream);
        if (got != bytes) {
            std::memset(h->rowBuffer + got, 0, bytes - got);
            // A row of which nothing was read is not handed over, so a file cut exactly between
            // rows adds no blank one.
            if (got) readerPutLines(ctx, -1, -1, 1);
            return kImageReadError;
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    return r;
}

}  // namespace

// The order follows the file: header, palette for 8-bit pictures, then rows. The palette is read
// before the image begins but is passed on only at the end, by readerEndImage.
ImageResult vistaReadImage(FileStream* stream, ReadContext* ctx) {
    VistaHeader vh;
    ImageResult r = ImageResult(vistaReadHeader(stream, &vh));
    // Past the signature, a file that ends before its pixels was cut.
    if (r == kImageReadError) return readerCutShort(ctx, "Vista");
    if (r) return r;
    if (vh.bits != 8 && vh.bits != 16 && vh.bits != 24 && vh.bits != 32)
        return readerFail(ctx, kImageTryNext, kFailUnsupported, "Vista : Unknown image type !");
    if (vh.width < 1 || vh.height < 1) return kImageNotRecognised;
    // Whole bytes a pixel, without row padding: 100 pixels of 16 bits take 200 bytes. The depth of
    // 15 reported for such pictures does not change this.
    const size_t rowBytes = size_t(vh.width) * size_t(vh.bits / 8);
    ImageHeaderRecord h;
    // 16-bit pixels hold 5 bits a component.
    readerHeaderPixels(&h, "Vista", vh.width, vh.height, vh.bits == 16 ? 15 : vh.bits);
    h.orientation = kOrientBottomUp;
    if (vh.bits == 16) h.layoutFlags = kRow555;
    h.bytesPerPlane = int32_t(rowBytes);
    uint8_t palette[768];
    if (vh.bits == 8 && streamRead(palette, 1, sizeof palette, stream) != sizeof palette)
        return readerCutShort(ctx, "Vista");
    r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = vistaReadRows(stream, ctx, &h, rowBytes);
    readerEndImage(ctx, vh.bits == 8 ? 0x100 : 0, vh.bits == 8 ? 8 : 0, vh.bits == 8 ? palette : nullptr);
    return r;
}

// Writes the header, a 768-byte palette unless the picture is true colour, then the rows. Grey and
// bilevel pictures go the palette way too, as 8-bit rows, so the reader needs only the depth to
// know that a palette follows.
ImageResult vistaWriteImage(StreamSource* source, WriteContext* ctx) {
    // Only 8-bit samples fit the file; deeper bitmaps are refused rather than
    // squeezed through a palette.
    const bool trueColour = ctx->pixelType == kPixTrueColor;
    if (!trueColour && ctx->pixelType != kPixGrey && ctx->pixelType != kPixPalette && ctx->pixelType != kPixBilevel)
        return kImageBadPixelType;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    const int bits = trueColour ? (ctx->bitsPerPixel == 32 ? 32 : 24) : 8;
    uint8_t header[kVistaHeaderSize] = {};
    header[12] = uint8_t(ctx->width);
    header[13] = uint8_t(ctx->width >> 8);
    header[14] = uint8_t(ctx->height);
    header[15] = uint8_t(ctx->height >> 8);
    header[16] = uint8_t(bits);
    std::memcpy(header + 20, "IGCH", 4);
    ImageResult r = kImageOk;
    // A failure here only sets r: beginWrite is then skipped and the shared exit below closes the
    // stream.
    if (streamWrite(header, 1, sizeof header, out) != sizeof header) r = kImageWriteError;
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.orientation = kOrientBottomUp;
    h.planes = 1;
    h.bitsPerPlane = int16_t(bits);
    h.bytesPerPlane = bits / 8 * ctx->width;
    infoTextCopy(h.formatName, sizeof h.formatName, "Vista");
    if (!trueColour) {
        // The same form and bit depth that vistaReadImage passes to readerEndImage for its
        // palette.
        h.paletteForm = 0x100;
        h.paletteBits = 8;
    }
    if (r == kImageOk) r = ctx->beginWrite(ctx, &h);
    if (r) {
        ctx->streamClose(out);
        return r;
    }
    // Goes between header and rows, where the reader takes 768 bytes before any pixel. A failed
    // write is carried in r to the calls below.
    if (!trueColour && streamWrite(h.palette, 1, 768, out) != 768) r = kImageWriteError;
    r = writeFetchedRows(ctx, &h, out, size_t(h.bytesPerPlane), r);
    return closeWrittenFile(ctx, out, r);
}

// The file's 32-bit pixels carry alpha: a list that names four channels
// lets a transparent picture reach them instead of being flattened first.
void vistaWriteCaps(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny4, kPixAny3, kPixPalette, kPixGrey, kPixBilevel};
    static const char* const kExtensions[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    // The count has to match the length of both arrays.
    writeCapsFill(caps, kTypes, kExtensions, 5);
    // Index 2 is kPixPalette in kTypes, so this line depends on the order of that list.
    caps[2].maxColors = 256;
}

// ---- Alias

ImageResult aliasReadImage(FileStream* stream, ReadContext* ctx) {
    // Only its fields tell the format: a file of its name shorter than its
    // header was cut.
    if (stream->size > 0 && stream->size <= 10 && readerNamedForEntry(ctx)) return readerCutShort(ctx, "Alias");
    // The five fields are read in the order aliasWriteImage stores them, big-endian. They are
    // judged together afterwards, when the end-of-file test can cover all five reads.
    const uint16_t width = streamReadU16Be(stream);
    const uint16_t height = streamReadU16Be(stream);
    const uint16_t xOffset = streamReadU16Be(stream);
    const uint16_t yOffset = streamReadU16Be(stream);
    const uint16_t bits = streamReadU16Be(stream);
    // With no signature to go by, the accepted values are kept narrow: x offset 0, y offset 0 or
    // height less one, depth 8 or 24, and at least one byte of run data.
    if (width < 1 || width == 0xFFFF || height < 1 || height == 0xFFFF || xOffset != 0 ||
        (yOffset != 0 && yOffset != height - 1) || (bits != 8 && bits != 24) || streamEof(stream) ||
        streamBytesLeft(stream) == 0)
        return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Alias Wavefront", width, height, int16_t(bits));
    h.bytesPerPlane = bits / 8 * width;
    h.compression = kCompressRle;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    const int step = bits / 8;
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        int32_t x = 0;
        while (x < width) {
            uint8_t rec[4];
            // A record is a count byte and one pixel, 2 bytes at 8 bits and 4 at 24. If it is cut,
            // the unfinished row is dropped and the image is still ended.
            if (streamRead(rec, 1, size_t(1 + step), stream) != size_t(1 + step)) {
                readerEndImage(ctx, 0, 0, nullptr);
                return kImageReadError;
            }
            // Testing x as well as the count keeps a run inside the row: with 3 pixels left, a
            // count of 10 fills 3 and the rest is dropped. A count of 0 fills none and the next
            // record is read.
            for (int n = 0; n < rec[0] && x < width; ++n, ++x) {
                uint8_t* p = h.rowBuffer + size_t(x) * size_t(step);
                if (step == 1) {
                    p[0] = rec[1];
                } else {
                    // The file holds the components in reverse of the row buffer: a record of 5,
                    // 10, 20, 30 sets five pixels to 30, 20, 10.
                    p[0] = rec[3];
                    p[1] = rec[2];
                    p[2] = rec[1];
                }
            }
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// The file holds no alpha: a list naming four channels would let a
// transparent picture's hidden colours through, where the save flattens
// it on white for a three-channel writer.
void aliasWriteCaps(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny3, kPixGrey, kPixBilevel};
    static const char* const kExtensions[] = {nullptr, nullptr, nullptr};
    // The count has to match the length of both arrays.
    writeCapsFill(caps, kTypes, kExtensions, 3);
}

// Writes pairs of count and value, the 8-bit records aliasReadImage expects. The row 7 7 7 9
// becomes 3, 7, 1, 9. Runs never cross a row, as each call starts counting afresh.
int aliasWriteGreyRunRow(FileStream* stream, int32_t n, const uint8_t* row) {
    if (n < 1) return 0;
    int32_t count = 1;
    // Runs one step past the last pixel: at i == n no comparison is made and the run still open is
    // written.
    for (int32_t i = 1; i <= n; ++i) {
        // A count must fit one byte, so 300 equal pixels become runs of 255 and 45.
        if (i < n && row[i] == row[i - 1] && count < 255) {
            ++count;
            continue;
        }
        streamPutc(count, stream);
        streamPutc(row[i - 1], stream);
        count = 1;
    }
    return 0;
}

ImageResult aliasWriteImage(StreamSource* source, WriteContext* ctx) {
    const bool trueColour = ctx->pixelType == kPixTrueColor;
    if (!trueColour && ctx->pixelType != kPixGrey && ctx->pixelType != kPixBilevel) return kImageBadPixelType;
    // Stays below 0xFFFF, which aliasReadImage refuses as a width or height.
    if (ctx->width > 0xFFFE || ctx->height > 0xFFFE) return kImageBadPixelType;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    // Width, height, x offset, y offset, depth. The y offset of height less one is one of the two
    // values the reader accepts.
    for (uint16_t v : {uint16_t(ctx->width), uint16_t(ctx->height), uint16_t(0), uint16_t(ctx->height - 1),
                       uint16_t(trueColour ? 24 : 8)})
        streamWriteU16Be(v, out);
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    // True colour is requested as three 8-bit planes, so the row buffer holds one full row of each
    // component after the other, not interleaved pixels.
    h.planes = trueColour ? 3 : 1;
    h.bitsPerPlane = 8;
    h.bytesPerPlane = ctx->width;
    infoTextCopy(h.formatName, sizeof h.formatName, "Alias Wavefront");
    ImageResult r = ctx->beginWrite(ctx, &h);
    if (r) {
        ctx->streamClose(out);
        return r;
    }
    const size_t plane = size_t(ctx->width);
    for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
        r = ctx->getLines(ctx, y, 1);
        if (r) break;
        // Each plane is width bytes long, hence the offsets of one and two planes.
        if (trueColour) writeRgbRunRow(out, ctx->width, h.rowBuffer, h.rowBuffer + plane, h.rowBuffer + 2 * plane);
        else aliasWriteGreyRunRow(out, ctx->width, h.rowBuffer);
    }
    ctx->endWrite(ctx);
    if (std::fflush(out->file) != 0 && r == kImageOk) r = kImageWriteError;
    ctx->streamClose(out);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtVista = {kFormatProbe, "vista", "Vista", "vst", vistaReadImage, vistaWriteImage,
                                          vistaWriteCaps};
extern const FormatDescriptor fmtAlias = {kFormatProbe, "alias", "Alias Image File", "pix,als,alias",
    aliasReadImage, aliasWriteImage, aliasWriteCaps};
