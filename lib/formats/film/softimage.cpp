// Softimage pictures: a 104-byte header, a chain of channel packets, then
// rows of raw or mixed run-length channel data.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/bitmap.h"
#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/metadata.h"
#include "lib/core/pixelrows.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/formats/film/rendering.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"

namespace {

// Compared first by softimageReadHeader and written first by softimageWriteImage. A mismatch means
// another format, while data that stops after a match counts as a cut file.
const uint8_t kSoftMagic[4] = {0x53, 0x80, 0xF6, 0x34};
// Size of the packet array in softimageReadImage; a chain that asks for a 21st packet is refused
// before it is stored.
constexpr int kMaxPackets = 20;
// A packet's mask must equal one of these exactly, so colour and alpha come as separate packets
// and a combined mask of 0xF0 is refused.
constexpr uint8_t kMaskRgb = 0xE0, kMaskAlpha = 0x10;

struct SoftimageHeader {
    // 80 bytes from the file plus a terminator, so strlen stays inside the array even when the
    // text fills the whole field.
    char comment[81];
    uint16_t width, height, fields;
};

struct SoftimagePacket {
    uint8_t chained, bits, storage, mask;
};

// Walks the header in file order and leaves the stream at the first packet. kImageNotRecognised
// means the content rules the format out; kImageReadError means the data stopped early, which
// softimageReadImage reports as a cut file.
int softimageReadHeader(FileStream* stream, SoftimageHeader* sh) {
    uint8_t magic[4], word[4];
    if (streamRead(magic, 1, 4, stream) != 4 || std::memcmp(magic, kSoftMagic, 4) != 0) return kImageNotRecognised;
    // Past the magic number, a header the file does not hold was cut.
    if (streamRead(word, 1, 4, stream) != 4) return kImageReadError;
    if (streamRead(sh->comment, 1, 80, stream) != 80) return kImageReadError;
    sh->comment[80] = 0;
    char id[4];
    const size_t idBytes = streamRead(id, 1, 4, stream);
    // A short tag is judged by the bytes that did arrive: "PI" and then the end is a cut file,
    // "PX" is another format. With no bytes memcmp compares nothing and gives 0, so that is a cut
    // as well.
    if (idBytes != 4) return std::memcmp(id, "PICT", idBytes) == 0 ? kImageReadError : kImageNotRecognised;
    if (std::memcmp(id, "PICT", 4) != 0) return kImageNotRecognised;
    sh->width = streamReadU16Be(stream);
    sh->height = streamReadU16Be(stream);
    // Read only to step over the four bytes between the height and the field count, where the
    // writer stores 1.0.
    if (streamRead(word, 1, 4, stream) != 4) return kImageReadError;
    sh->fields = streamReadU16Be(stream);
    streamReadU16Be(stream);
    // The 16-bit reads above are not checked one by one; this covers them together and also
    // demands one byte of packet data. The seek below gives that byte back.
    if (streamEof(stream) || streamGetc(stream) < 0) return kImageReadError;
    streamSeek(stream, -1, SEEK_CUR);
    return kImageOk;
}

// Reads pixels of `size` bytes: stores them at `stride` into row from pixel
// `at`, never past `width` pixels.
ImageResult readPixels(FileStream* s, uint8_t* row, int32_t at, int32_t n, int size, int stride, int32_t width,
                       bool repeat) {
    // Three bytes are enough: size is 1 for an alpha packet and 3 for a colour packet.
    uint8_t px[3];
    for (int32_t i = 0; i < n; ++i) {
        // A repeated pixel is stored once in the file, so only the first pass reads it and px then
        // serves the other positions.
        if (!repeat || i == 0)
            if (streamRead(px, 1, size_t(size), s) != size_t(size)) return kImageReadError;
        // Stride may exceed size: with alpha present, a colour packet fills bytes 0 to 2 of each
        // 4-byte pixel and leaves byte 3 to the alpha packet.
        if (at + i < width) std::memcpy(row + size_t(at + i) * size_t(stride), px, size_t(size));
    }
    return kImageOk;
}

// Mixed run-length records of pixels of `size` bytes until the row is
// covered; a record passing the row's end ends this packet's row there.
ImageResult decodeMixed(FileStream* s, uint8_t* row, int32_t width, int size, int stride) {
    int32_t x = 0;
    while (x < width) {
        const int c = streamGetc(s);
        if (c < 0) return kImageReadError;
        int32_t n;
        bool repeat = true;
        // The count byte selects the record: 5 means 6 separate pixels follow, 131 means one pixel
        // repeated 4 times, and 128 announces a longer count in the next two bytes.
        if (c < 128) {
            n = c + 1;
            repeat = false;
        } else if (c == 128) {
            uint8_t raw[2];
            if (streamRead(raw, 1, 2, s) != 2) return kImageReadError;
            // High byte first: 0x01 0x2C gives 300. A count of 0 reads no pixel and leaves x where
            // it was, so the loop goes on with the next record.
            n = raw[0] << 8 | raw[1];
        } else {
            n = c - 127;
        }
        // A record passing the row's end is corrupt: the row keeps what it
        // has from here on.
        if (x + n > width) return kImageOk;
        const ImageResult r = readPixels(s, row, x, n, size, stride, width, repeat);
        if (r) return r;
        x += n;
    }
    return kImageOk;
}

}  // namespace

// Checks the header, collects the packet chain, then decodes row by row. The whole chain has to be
// read before the image begins, because the packets decide whether there is alpha and thus the
// pixel size.
ImageResult softimageReadImage(FileStream* stream, ReadContext* ctx) {
    SoftimageHeader sh;
    ImageResult r = ImageResult(softimageReadHeader(stream, &sh));
    if (r == kImageReadError) return readerCutShort(ctx, "Softimage");
    if (r) return r;
    // A field count of 0 is taken as 3, the value the writer stores.
    if (sh.fields == 0) sh.fields = 3;
    if (sh.fields != 3) return readerFail(ctx, kImageTryNext, kFailBadHeader, "Softimage : Bad number of fields !");
    if (sh.width < 1 || sh.height < 1 || sh.width == 0xFFFF || sh.height == 0xFFFF) return kImageNotRecognised;
    SoftimagePacket packets[kMaxPackets];
    int count = 0;
    bool compressed = false, alpha = false, chained = true;
    while (chained) {
        uint8_t raw[4];
        if (streamRead(raw, 1, 4, stream) != 4) return readerCutShort(ctx, "Softimage");
        if (count == kMaxPackets) {
            return readerFail(ctx, kImageTryNext, kFailBadHeader, "Softimage : Too many channel packets !");
        }
        SoftimagePacket& p = packets[count++];
        p = {raw[0], raw[1], raw[2], raw[3]};
        if (p.storage != 0 && p.storage != 2) {
            return readerFail(ctx, kImageTryNext, kFailUnsupported, "Softimage : Unknown compression type !");
        }
        if (p.mask != kMaskRgb && p.mask != kMaskAlpha) {
            return readerFail(ctx, kImageTryNext, kFailUnsupported, "Softimage : Unknown channel type !");
        }
        if (p.mask & kMaskAlpha) alpha = true;
        if (p.storage & 2) compressed = true;
        // Only the value 1 continues the chain; any other value makes this the last packet.
        chained = p.chained == 1;
    }
    ImageHeaderRecord h;
    readerHeaderPixels(&h, nullptr, sh.width, sh.height, alpha ? 32 : 24);
    h.bytesPerPlane = (alpha ? 4 : 3) * int32_t(sh.width);
    if (compressed) h.compression = kCompressRle;
    readerFormatText(&h, "Softimage");
    if (ctx->params.flags & kLoadComments) readerAppendComment(ctx, sh.comment, int32_t(std::strlen(sh.comment)));
    r = readerBeginImage(ctx, &h);
    if (r) return r;
    const int stride = alpha ? 4 : 3;
    // Cleared once, before the first row: with an alpha packet alone nothing writes bytes 0 to 2
    // of a pixel, and they still need a defined value.
    std::memset(h.rowBuffer, 0, size_t(h.bytesPerPlane));
    for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
        // A row holds the data of each packet in chain order, so the buffer is complete only after
        // all of them have been decoded into it.
        for (int i = 0; i < count && r == kImageOk; ++i) {
            const SoftimagePacket& p = packets[i];
            const int size = p.mask == kMaskAlpha ? 1 : 3;
            uint8_t* start = h.rowBuffer + (p.mask == kMaskAlpha ? 3 : 0);
            if (p.storage == 2) r = decodeMixed(stream, start, h.width, size, stride);
            else r = readPixels(stream, start, 0, h.width, size, stride, h.width, false);
        }
        // Colour is stored multiplied by alpha; delivered rows are not.
        if (alpha) unpremultiplyRow(h.rowBuffer, h.width, 3);
        if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- writing

namespace {

struct Out {
    FileStream* s;
    bool ok;
    void put(const void* p, size_t n) {
        // The first failed write clears ok and later ones are skipped, so the encoder can write
        // without checks and the row loop tests ok once a row.
        if (ok && streamWrite(p, 1, n, s) != n) ok = false;
    }
    void byte(int v) {
        const uint8_t b = uint8_t(v);
        put(&b, 1);
    }
};

// Mixed run-length coding of a row of pixels of `size` bytes at `stride`.
void encodeMixed(Out* o, const uint8_t* row, int32_t width, int size, int stride) {
    auto px = [&](int32_t i) { return row + size_t(i) * size_t(stride); };
    auto same = [&](int32_t a, int32_t b) { return std::memcmp(px(a), px(b), size_t(size)) == 0; };
    // Between pixels at most one of litLen and run is nonzero: pending literals go out before a
    // run starts, and a run is written before new literals gather.
    int32_t litStart = 0, litLen = 0, run = 0;
    auto flushLiteral = [&] {
        if (!litLen) return;
        // Stored as the count less one: 128 pixels give 127, the highest byte decodeMixed takes as
        // literals.
        o->byte(litLen - 1);
        for (int32_t i = 0; i < litLen; ++i) o->put(px(litStart + i), size_t(size));
        litLen = 0;
    };
    auto flushRun = [&](int32_t at) {
        // A run is at least 2 pixels long here, so the short form spans 0x81 for 2 to 0xFF for 128
        // and never produces 0x80, the long form's marker. A run of 300 becomes 128, 1, 44.
        if (run <= 128) {
            o->byte(0x80 + run - 1);
        } else {
            o->byte(128);
            o->byte(run >> 8);
            o->byte(run);
        }
        o->put(px(at), size_t(size));
        run = 0;
    };
    for (int32_t i = 0; i < width; ++i) {
        const bool equalNext = i + 1 < width && same(i, i + 1);
        if (run == 0) {
            if (!equalNext) {
                if (!litLen) litStart = i;
                if (++litLen == 128) flushLiteral();
                continue;
            }
            flushLiteral();
            run = 1;
        } else {
            ++run;
        }
        if (!equalNext) {
            flushRun(i);
        } else if (run == 65535) {
            // The longest count the record holds; the next pixel starts anew.
            flushRun(i);
        }
    }
    // A run ends at the latest on the last pixel, which has no equal successor, so only literals
    // can still be pending.
    flushLiteral();
}

}  // namespace

ImageResult softimageWriteImage(StreamSource* source, WriteContext* ctx) {
    if (ctx->pixelType != kPixTrueColor) return kImageBadPixelType;
    // Keeps both sizes within 16 bits and below 0xFFFF, which the reader refuses.
    if (ctx->width > 0xFFFE || ctx->height > 0xFFFE) return kImageBadPixelType;
    FileStream* stream = ctx->streamOpen(source, kStreamWriteBinary);
    if (!stream) return kImageCannotCreate;
    const bool alpha = ctx->bitsPerPixel == 32;
    const bool compress = ctx->params.compression != 0;
    const int32_t width = ctx->width;
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.planes = 1;
    h.bitsPerPlane = alpha ? 32 : 24;
    h.bytesPerPlane = (alpha ? 4 : 3) * width;
    infoTextCopy(h.formatName, sizeof h.formatName, compress ? "Softimage RLE" : "Softimage");
    ImageResult r = ctx->beginWrite(ctx, &h);
    if (r) {
        ctx->streamClose(stream);
        return r;
    }
    Out o{stream, true};
    uint8_t header[104] = {};
    std::memcpy(header, kSoftMagic, 4);
    const uint8_t version[4] = {0x40, 0x20, 0x00, 0x00};  // 2.5
    std::memcpy(header + 4, version, 4);
    std::memcpy(header + 8, "Created by Tarvel", 17);
    std::memcpy(header + 88, "PICT", 4);
    header[92] = uint8_t(width >> 8);
    header[93] = uint8_t(width);
    header[94] = uint8_t(ctx->height >> 8);
    header[95] = uint8_t(ctx->height);
    header[96] = 0x3F;  // 1.0
    header[97] = 0x80;
    header[101] = 3;
    o.put(header, sizeof header);
    const uint8_t storage = compress ? 2 : 0;
    // With alpha the colour packet is chained to a second one. The rows below must keep this
    // order, all colour of a row and then its alpha.
    const uint8_t colourPacket[4] = {uint8_t(alpha ? 1 : 0), 8, storage, kMaskRgb};
    o.put(colourPacket, 4);
    if (alpha) {
        const uint8_t alphaPacket[4] = {0, 8, storage, kMaskAlpha};
        o.put(alphaPacket, 4);
    }
    const int stride = alpha ? 4 : 3;
    for (int32_t y = 0; y < ctx->height && r == kImageOk && o.ok; ++y) {
        r = ctx->getLines(ctx, y, 1);
        if (r) break;
        // Readers take colour as multiplied by alpha.
        if (alpha) premultiplyRow(h.rowBuffer, width, 3);
        const uint8_t* row = h.rowBuffer;
        if (compress) {
            encodeMixed(&o, row, width, 3, stride);
            if (alpha) encodeMixed(&o, row + 3, width, 1, 4);
        } else if (!alpha) {
            o.put(row, size_t(width) * 3);
        } else {
            for (int32_t x = 0; x < width; ++x) o.put(row + 4 * size_t(x), 3);
            for (int32_t x = 0; x < width; ++x) o.put(row + 4 * size_t(x) + 3, 1);
        }
    }
    if (!o.ok && r == kImageOk) r = kImageWriteError;
    // Once beginWrite has succeeded, endWrite runs whether or not the rows did; the first error is
    // kept in r.
    ctx->endWrite(ctx);
    if (std::fflush(stream->file) != 0 && r == kImageOk) r = kImageWriteError;
    ctx->streamClose(stream);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtSoft = {kFormatProbe, "soft", "Softimage", "pic,si",
    softimageReadImage, softimageWriteImage, writeCapsTrueColour};
