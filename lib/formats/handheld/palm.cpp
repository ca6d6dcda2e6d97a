// Palm databases: the image viewer's pictures (1, 2 or 4 bits, plain or
// run-length coded; read and written) and TealPaint drawings (read).
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/core/checked.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/begin_image.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/handheld/handheld.h"

namespace {

constexpr int kDatabaseHeader = 78;
constexpr int kImageRecordHeader = 58;

ImageResult beginOnePlane(ReadContext* ctx, ImageHeaderRecord* h, int32_t width, int32_t height, int bits,
                          int32_t rowBytes, bool coded, const char* text) {
    deviceHeaderInit(h, width, height, 1, bits, rowBytes, text);
    if (coded) {
        h->compression = kCompressRle;
        h->bestRatio = 128;
    }
    return readerBeginImage(ctx, h);
}

// Rows from a run-length stream; a stream that ends early gives 4 after the
// rows it completed.
ImageResult putCodedRows(FileStream* stream, ReadContext* ctx, const ImageHeaderRecord& h, DeviceRunKind kind) {
    StreamByteReader* in = static_cast<StreamByteReader*>(std::malloc(sizeof(StreamByteReader)));
    if (!in) return kImageNoMemory;
    byteReaderInit(in, stream, -1);
    DeviceRunState run;
    deviceRunInit(&run, kind);
    ImageResult r = kImageOk;
    for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
        if (!deviceRunFill(in, &run, h.rowBuffer, size_t(h.bytesPerPlane))) {
            r = kImageReadError;
            break;
        }
        r = readerPutLines(ctx, -1, y, 1);
    }
    std::free(in);
    return r;
}

}  // namespace

ImageResult palmReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t db[kDatabaseHeader + 8] = {};
    const size_t got = streamRead(db, 1, kDatabaseHeader, stream);
    const bool marked = got >= 68 && std::memcmp(db + 60, "vIMG", 4) == 0 && std::memcmp(db + 64, "View", 4) == 0;
    // A file of the format's name too short to show its type mark, which
    // begins with a database name (a string the header pads with zeros), was cut.
    if (got > 0 && got < 68 && readerNamedForEntry(ctx) && std::memchr(db, 0, got < 32 ? got : 32))
        return readerCutShort(ctx, "PDB");
    if (!marked) return kImageNotRecognised;
    // Past the type mark, every record the file does not hold was cut.
    if (got != size_t(kDatabaseHeader) || streamRead(db + kDatabaseHeader, 1, 8, stream) != 8)
        return readerCutShort(ctx, "PDB");
    const int64_t record = be32(db + kDatabaseHeader);
    if (record > streamTell(stream) && !streamSeekInside(stream, record)) return readerCutShort(ctx, "PDB");
    uint8_t rh[kImageRecordHeader];
    if (streamRead(rh, 1, sizeof rh, stream) != sizeof rh) return readerCutShort(ctx, "PDB");
    const int version = rh[32], type = rh[33];
    if (version & ~0x09) return readerFail(ctx, kImageTryNext, kFailBadHeader, "PDB : Bad version !");
    if (type != 255 && type != 0 && type != 2) {
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "PDB : Bad type !");
    }
    const int32_t width = int16_t(be16(rh + 54)), height = int16_t(be16(rh + 56));
    if (width < 1 || height < 1) return readerFail(ctx, kImageCorrupt, kFailBadHeader, "PDB : Bad picture size !");
    const int bits = type == 255 ? 1 : type == 0 ? 2 : 4;
    ImageHeaderRecord h;
    ImageResult r = beginOnePlane(ctx, &h, width, height, bits, (bits * width + 7) / 8, version & 1,
                                  "Palm Pilot Image");
    if (r) return r;
    r = (version & 1) ? putCodedRows(stream, ctx, h, kRunPalm) : readerReadRawLines(stream, ctx, &h);
    // 1-bit pages store black as 1 like the grey ones store black as the
    // highest value: both are negated.
    readerEndImage(ctx, 1, 0, nullptr);
    return r;
}

ImageResult tealPaintReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t db[kDatabaseHeader];
    if (streamRead(db, 1, sizeof db, stream) != sizeof db) return kImageNotRecognised;
    if (std::memcmp(db + 64, "TlPt", 4) != 0) return kImageNotRecognised;
    const int32_t records = be16(db + 76);
    if (records < 1) return kImageNotRecognised;
    ctx->imageCount = records;
    int32_t page = readerGetPage(ctx, 0);
    // A page past the last record reads the last one.
    if (page < 0 || page >= records) page = records - 1;
    // Past the creator the database is TealPaint's: what is missing was cut.
    uint8_t entry[4];
    if (!streamSeekInside(stream, kDatabaseHeader + 8 * int64_t(page)) || streamRead(entry, 1, 4, stream) != 4)
        return readerCutShort(ctx, nullptr);
    const int64_t record = be32(entry);
    uint8_t rec[26];
    if (!streamSeekInside(stream, record) || streamRead(rec, 1, sizeof rec, stream) != sizeof rec)
        return readerCutShort(ctx, nullptr);
    const int32_t width = be16(rec + 22), height = be16(rec + 24);
    if (width < 1 || height < 1) return kImageCorrupt;
    if (!streamSeekInside(stream, record + be32(rec + 8))) return readerCutShort(ctx, nullptr);
    const bool coded = rec[21] != 0;
    ImageHeaderRecord h;
    ImageResult r = beginOnePlane(ctx, &h, width, height, 1, (width + 15) / 16 * 2, coded, "TealPaint");
    if (r) return r;
    r = coded ? putCodedRows(stream, ctx, h, kRunTeal) : readerReadRawLines(stream, ctx, &h);
    readerEndImage(ctx, 1, 0, nullptr);
    return r;
}

void palmWriteCaps(WriteCapability* caps) {
    caps[0].pixelType = kPixGrey;
    caps[0].maxColors = 16;
    caps[1].pixelType = kPixGrey;
    caps[1].maxColors = 4;
    caps[2].pixelType = kPixBilevel;
}

namespace {

void putBe(uint8_t* p, uint32_t v, int size) {
    for (int i = 0; i < size; ++i) p[i] = uint8_t(v >> (8 * (size - 1 - i)));
}

ImageResult palmWriteStream(FileStream* out, WriteContext* ctx) {
    const bool grey = ctx->pixelType == kPixGrey;
    const int colours = ctx->colorsUsed > 0 ? ctx->colorsUsed : 256;
    const int b = grey ? (colours <= 4 ? 2 : 4) : 1;
    // Rows end on a whole byte; the width field holds the picture's own width.
    const int32_t rowBytes = (b * ctx->width + 7) / 8;
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.planes = 1;
    h.bitsPerPlane = int16_t(b);
    h.bytesPerPlane = rowBytes;
    // The file stores white as 0: grey values come inverted, bilevel rows
    // (white as 1 in the library) are flipped below.
    h.layoutFlags = grey ? kWriteInvertValues : 0;
    infoTextCopy(h.formatName, sizeof h.formatName, "Palm Pilot Bitmap file");

    uint8_t head[kDatabaseHeader + 8 + kImageRecordHeader] = {};
    std::memcpy(head, "test.pdb", 8);
    const uint32_t now = uint32_t(uint64_t(std::time(nullptr)) + 2082844800u);
    putBe(head + 36, now, 4);
    putBe(head + 40, now, 4);
    std::memcpy(head + 60, "vIMG", 4);
    std::memcpy(head + 64, "View", 4);
    putBe(head + 76, 1, 2);
    putBe(head + 78, kDatabaseHeader + 8, 4);
    head[82] = 0x40;
    head[83] = 0x6F;
    head[84] = 0x80;
    uint8_t* rh = head + kDatabaseHeader + 8;
    std::memcpy(rh, "test.pdb", 8);
    rh[32] = b == 4 ? 8 : 0;
    rh[33] = b == 4 ? 2 : b == 2 ? 0 : 255;
    putBe(rh + 50, 0xFFFF, 2);
    putBe(rh + 52, 0xFFFF, 2);
    putBe(rh + 54, uint32_t(ctx->width), 2);
    putBe(rh + 56, uint32_t(ctx->height), 2);
    if (streamWrite(head, 1, sizeof head, out) != sizeof head) return kImageReadError;
    ImageResult r = ctx->beginWrite(ctx, &h);
    if (r) return r;
    uint8_t* stored = static_cast<uint8_t*>(std::calloc(size_t(rowBytes), 1));
    if (!stored) r = kImageNoMemory;
    // Bits past the last pixel of the last partial byte.
    const int tailBits = int(int64_t(rowBytes) * 8 - int64_t(b) * ctx->width);
    const uint8_t tailMask = uint8_t(0xFF << tailBits);
    for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
        const ImageResult g = ctx->getLines(ctx, y, 1);
        if (g) {
            r = g;
            break;
        }
        for (int32_t i = 0; i < rowBytes; ++i) stored[i] = grey ? h.rowBuffer[i] : uint8_t(~h.rowBuffer[i]);
        stored[rowBytes - 1] &= tailMask;
        if (streamWrite(stored, 1, size_t(rowBytes), out) != size_t(rowBytes)) r = kImageReadError;
    }
    std::free(stored);
    ctx->endWrite(ctx);
    return r;
}

}  // namespace

ImageResult palmWriteImage(StreamSource* source, WriteContext* ctx) {
    const int colours = ctx->colorsUsed > 0 ? ctx->colorsUsed : 256;
    if (ctx->pixelType != kPixBilevel && !(ctx->pixelType == kPixGrey && colours <= 16)) return kImageBadPixelType;
    // Sides are signed 16-bit fields.
    if (ctx->width > 0x7FFF || ctx->height > 0x7FFF) return kImageBadPixelType;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    ImageResult r = palmWriteStream(out, ctx);
    if (r == kImageOk && out->file && (std::fflush(out->file) != 0 || std::ferror(out->file))) r = kImageReadError;
    ctx->streamClose(out);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtPalm = {kFormatProbe, "palm", "Palm Pilot", "pdb",
    palmReadImage, palmWriteImage, palmWriteCaps};
extern const FormatDescriptor fmtTeal = {kFormatProbe, "teal", "TealPaint", "pdb", tealPaintReadImage};
