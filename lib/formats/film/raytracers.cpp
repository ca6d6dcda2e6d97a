// Ray-tracer pictures: Cloe, DBW Render, DKB Trace / QRT, MTV / Rayshade and
// Vivid, with the writers of DKB, MTV and Vivid.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "lib/core/bitmap.h"
#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/film/rendering.h"
#include "lib/core/format_table.h"

namespace {

// In each of these tags both bytes are equal, so the value reads the same in either byte order;
// the tag picks how many bytes a stored sample takes (1, 2 or 4) and how it is cut down to 8 bits.
constexpr uint16_t kCloe8 = 0x8B8B, kCloe16 = 0x8C8C, kCloeFloat = 0x8D8D;

// Zero is refused along with sizes above the limit, so the readers below can multiply by the sides
// and cast them without meeting an empty or negative picture.
bool inRange(uint32_t v, uint32_t high) { return v >= 1 && v <= high; }

// Header of the plain three-plane layouts (DKB rows, DBW rows).
ImageResult beginPlanes(ReadContext* ctx, ImageHeaderRecord* h, int32_t w, int32_t ht, const char* text) {
    // Three planes of 8 bits: the row buffer takes a whole row of one channel, then the next, each
    // `w` bytes long. Rows may go into h->rowBuffer only after this returns kImageOk.
    readerHeaderPlanes(h, text, w, ht, 3, 8);
    return readerBeginImage(ctx, h);
}

ImageResult beginRgb(ReadContext* ctx, ImageHeaderRecord* h, int32_t w, int32_t ht, const char* text) {
    // Unlike beginPlanes, the samples of a pixel lie side by side here, so pixel x starts at byte
    // 3 * x of the row buffer.
    readerHeaderRgb(h, text, w, ht);
    return readerBeginImage(ctx, h);
}

// Reads height rows of `bytes` bytes each and hands them over; 4 on a short row.
ImageResult readPlainRows(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, size_t bytes, int64_t skip) {
    // `skip` counts the bytes in front of each row, not once per file. A short row returns at once
    // without being handed over; the caller still has to call readerEndImage, whatever comes back.
    ImageResult r = kImageOk;
    for (int32_t y = 0; y < h->height && r == kImageOk; ++y) {
        if (skip) streamSkip(stream, skip);
        if (streamRead(h->rowBuffer, 1, bytes, stream) != bytes) return kImageReadError;
        r = readerPutLines(ctx, -1, -1, 1);
    }
    return r;
}

}  // namespace

// ---- Cloe

ImageResult cloeReadImage(FileStream* stream, ReadContext* ctx) {
    char magic[4];
    if (streamRead(magic, 1, 4, stream) != 4 || std::memcmp(magic, "CLOE", 4) != 0) return kImageNotRecognised;
    // The mark is two equal bytes, so reading it as little-endian gives the right answer before
    // the file's order is known. The fields after it go through u16 and u32, which follow that
    // order.
    const uint16_t order = streamReadU16Le(stream);
    if (order != 0x4949 && order != 0x4D4D) return kImageNotRecognised;
    const bool little = order == 0x4949;
    auto u16 = [&] { return little ? streamReadU16Le(stream) : streamReadU16Be(stream); };
    auto u32 = [&] { return little ? streamReadU32Le(stream) : streamReadU32Be(stream); };
    const uint16_t type = u16();
    const uint16_t headerValue = u16();
    u16();
    const uint32_t width = u32();
    const uint32_t height = u32();
    const uint16_t components = u16();
    for (int i = 0; i < 3; ++i) u16();
    // One test after all the header reads covers a file ending in any of them, so no field is used
    // before this point.
    if (streamEof(stream)) return kImageNotRecognised;
    // Only one, three or four samples per pixel map onto grey, RGB or RGBA.
    if ((type != kCloe8 && type != kCloe16 && type != kCloeFloat) || headerValue < 272 ||
        (components != 1 && components != 3 && components != 4)) {
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "Cloe : Bad format !");
    }
    // The comparison is unsigned and comes before the casts to int32_t, so a huge stored value
    // cannot turn negative. The widest row is then 4 * 65535 = 262140 bytes, which fits
    // bytesPerPlane.
    if (!inRange(width, 65535) || !inRange(height, 65535)) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPixels(&h,
                       type == kCloe8 ? "Cloe Picture 8bits" : type == kCloe16 ? "Cloe Picture 16bits" : "Cloe Picture floating",
                       int32_t(width), int32_t(height), int16_t(8 * components));
    h.bytesPerPlane = int32_t(components * width);
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    // Counts samples, not stored bytes: each sample becomes one byte of the row buffer, so the
    // count equals bytesPerPlane for all three types, though a 16-bit file stores twice as many
    // bytes and a float one four times.
    const size_t samples = size_t(h.bytesPerPlane);
    for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
        if (type == kCloe8) {
            if (streamRead(h.rowBuffer, 1, samples, stream) != samples) r = kImageReadError;
        } else if (type == kCloe16) {
            for (size_t i = 0; i < samples && r == kImageOk; ++i) {
                uint8_t b[2];
                if (streamRead(b, 1, 2, stream) != 2) r = kImageReadError;
                // Keeps the more significant byte: 0x1234 becomes 0x12, stored second in a
                // little-endian file and first in a big-endian one.
                h.rowBuffer[i] = little ? b[1] : b[0];
            }
        } else {
            for (size_t i = 0; i < samples && r == kImageOk; ++i) {
                double v = 0;
                if ((little ? streamReadF32Le(stream, &v) : streamReadF32Be(stream, &v)) != 0) r = kImageReadError;
                const double scaled = v * 255.0;
                // The negated test sends NaN to 0 as well as zero and negative values, since NaN
                // fails every comparison; converting NaN or an out-of-range value to uint8_t would
                // be undefined. 0.5 gives 127.5 and is cut to 127; 1.0 and above give 255.
                h.rowBuffer[i] = !(scaled > 0) ? 0 : scaled >= 255 ? 255 : uint8_t(scaled);
            }
        }
        if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- DBW Render

ImageResult dbwReadImage(FileStream* stream, ReadContext* ctx) {
    const uint16_t width = streamReadU16Be(stream);
    const uint16_t height = streamReadU16Be(stream);
    // The format has no signature, so plausible sides and at least one byte after them are all
    // there is to test.
    if (!inRange(width, 16000) || !inRange(height, 16000) || streamEof(stream) || streamBytesLeft(stream) == 0)
        return kImageNotRecognised;
    ImageHeaderRecord h;
    ImageResult r = beginPlanes(ctx, &h, width, height, "DBW Render 4096");
    if (r) return r;
    // Rows are stored in groups of 16 pixels, 24 bytes a group, and a partly filled group is
    // stored whole. Width 17 takes 2 groups, 48 bytes, of which the 51 samples use the first 26.
    const size_t blockBytes = 24 * ((size_t(width) + 15) / 16);
    uint8_t* block = static_cast<uint8_t*>(checkedMalloc(blockBytes));
    // The image has already begun, so a failed allocation must not return here: it skips the loop
    // and still reaches readerEndImage, and freeing a null block does nothing.
    if (!block) r = kImageNoMemory;
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        streamSkip(stream, 2);
        if (streamRead(block, 1, blockBytes, stream) != blockBytes) {
            r = kImageReadError;
            break;
        }
        // Each stored byte stands for two neighbouring samples; the block holds
        // 1.5 bytes a pixel, so 3 * width samples never reach past it.
        for (size_t i = 0; i < 3 * size_t(width); ++i) h.rowBuffer[i] = block[i / 2];
        r = readerPutLines(ctx, -1, -1, 1);
    }
    std::free(block);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- DKB Trace / QRT

ImageResult dkbReadImage(FileStream* stream, ReadContext* ctx) {
    if (stream->size > 0 && stream->size < 4 && readerNamedForEntry(ctx)) return readerCutShort(ctx, "DKB / Qrt");
    const uint16_t width = streamReadU16Le(stream);
    const uint16_t height = streamReadU16Le(stream);
    if (!inRange(width, 16000) || !inRange(height, 16000)) return kImageNotRecognised;
    // Only the size tells the format: a file of its name that is too short was cut.
    const int64_t size = 4 + int64_t(height) * (3 * int64_t(width) + 2);
    if (stream->size < size && readerNamedForEntry(ctx)) return readerCutShort(ctx, "DKB / Qrt");
    if (stream->size != size) return kImageNotRecognised;
    ImageHeaderRecord h;
    ImageResult r = beginPlanes(ctx, &h, width, height, "DKB Trace / Qrt");
    if (r) return r;
    // The 2 bytes skipped before each row are where writeRayTracer puts the row number. The number
    // is not checked, so rows are taken in file order.
    r = readPlainRows(stream, ctx, &h, 3 * size_t(width), 2);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- MTV / Rayshade

ImageResult mtvReadImage(FileStream* stream, ReadContext* ctx) {
    int32_t width = 0, height = 0;
    // A file of the format's name that ends inside its size line was cut.
    const auto early = [&] { return streamEof(stream) && readerNamedForEntry(ctx); };
    if (!streamReadDecimal(stream, &width) || !streamReadDecimal(stream, &height))
        return early() ? readerCutShort(ctx, "MTV") : ImageResult(kImageNotRecognised);
    if (width < 1 || width > 15999 || height < 1 || height > 15999) return kImageNotRecognised;
    // Exactly one byte is taken after the height and it must be the line feed, since the pixel
    // count below is compared with what is left from here.
    if (streamGetc(stream) != 0x0A) return early() ? readerCutShort(ctx, "MTV") : ImageResult(kImageNotRecognised);
    // Some writers put a 0x00 byte after the line feed, most start the pixels
    // right there; the file size tells the two apart. A file of the format's
    // name too short for its pixels was cut, with or without the 0x00 byte.
    const int64_t pixels = 3 * int64_t(width) * height;
    const int64_t left = streamBytesLeft(stream);
    if (left == 0 && readerNamedForEntry(ctx)) return readerCutShort(ctx, "MTV");
    // A 2 x 2 picture needs 12 bytes. With 12 left the pixels start here; with 13 left the first
    // must be 0x00 and is consumed. If it is anything else, a file with too many bytes is refused,
    // while a short one of the format's name goes back to `at`, so that its first sample isn't
    // lost, and is decoded until the data ends.
    if (left != pixels) {
        const int64_t at = streamTell(stream);
        if (streamGetc(stream) != 0x00) {
            if (left > pixels || !readerNamedForEntry(ctx)) return kImageNotRecognised;
            streamSeekInside(stream, at);
        }
    }
    ImageHeaderRecord h;
    ImageResult r = beginRgb(ctx, &h, width, height, "MTV / Rayshade");
    if (r) return r;
    r = readPlainRows(stream, ctx, &h, 3 * size_t(width), 0);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- Vivid

ImageResult vividReadImage(FileStream* stream, ReadContext* ctx) {
    uint16_t word[5];
    // The header is five 16-bit words, 10 bytes, so a file of exactly 10 has no pixels and counts
    // as cut too.
    if (stream->size > 0 && stream->size <= 10 && readerNamedForEntry(ctx)) return readerCutShort(ctx, "Vivid");
    for (uint16_t& w : word) w = streamReadU16Be(stream);
    const int32_t width = word[0], height = word[1];
    const int16_t fourth = int16_t(word[3]);
    if (!inRange(word[0], 16000) || !inRange(word[1], 16000) || word[4] != 24 || word[2] != 0 ||
        (fourth != height && fourth != height - 1) || streamEof(stream) || streamBytesLeft(stream) == 0)
        return kImageNotRecognised;
    ImageHeaderRecord h;
    ImageResult r = beginRgb(ctx, &h, width, height, "Vivid");
    if (r) return r;
    // A file cut inside its first row has that row handed over half filled; clearing the buffer
    // makes the rest black instead of leftover memory.
    std::memset(h.rowBuffer, 0, 3 * size_t(width));
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        int32_t x = 0;
        while (x < width) {
            uint8_t rec[4];
            if (streamRead(rec, 1, 4, stream) != 4) {
                // The rows so far stay; the end of the data inside the rows is
                // still reported as a short file.
                readerPutLines(ctx, -1, -1, 1);
                // This return bypasses the common exit below, so it has to end the image itself.
                readerEndImage(ctx, 0, 0, nullptr);
                return kImageReadError;
            }
            // Each record is a count and then blue, green, red: 3, 10, 20, 30 paints three pixels
            // of red 30, green 20, blue 10. A run is clipped at the row's end and its surplus
            // dropped, so the next row starts with a fresh record. A count of 0 paints nothing.
            for (int n = 0; n < rec[0] && x < width; ++n, ++x) {
                uint8_t* p = h.rowBuffer + 3 * size_t(x);
                p[0] = rec[3];
                p[1] = rec[2];
                p[2] = rec[1];
            }
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- writers

void writeCapsThreeChannel(WriteCapability* caps) { caps[0].pixelType = kPixAny3; }

// Writes one row as the 4-byte records vividReadImage reads: `a`, `b` and `c` are the red, green
// and blue planes, stored in reverse after the count. Runs end with the row, because the reader
// drops what passes it.
int writeRgbRunRow(FileStream* stream, int32_t n, const uint8_t* a, const uint8_t* b, const uint8_t* c) {
    if (n < 1) return 0;
    int32_t count = 1;
    auto record = [&](int32_t at) {
        const uint8_t rec[4] = {uint8_t(count), c[at], b[at], a[at]};
        streamWrite(rec, 1, 4, stream);
    };
    for (int32_t i = 1; i < n; ++i) {
        if (a[i] == a[i - 1] && b[i] == b[i - 1] && c[i] == c[i - 1]) {
            // The count is one byte, so a full run is written before pixel i joins; the 0 set here
            // becomes 1 below for that pixel. 300 equal pixels give records of 255 and 45.
            if (count == 255) {
                record(i - 1);
                count = 0;
            }
            ++count;
        } else {
            record(i - 1);
            count = 1;
        }
    }
    // The loop writes a run only when a later pixel ends it, so the last one is still pending
    // here, even for a row of one pixel.
    record(n - 1);
    return 0;
}

namespace {

enum class RayWriter { Dkb, Mtv, Vivid };

ImageResult writeRayTracer(StreamSource* source, WriteContext* ctx, RayWriter kind) {
    if (ctx->pixelType != kPixTrueColor) return kImageBadPixelType;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    const int32_t w = ctx->width, ht = ctx->height;
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.bitsPerPlane = 8;
    // The plane settings decide how getLines lays out h.rowBuffer, so they must be set before
    // beginWrite: interleaved pixels for Mtv, three planes of `w` bytes for the others. No 0x00
    // follows the line feed, so mtvReadImage finds exactly the pixel bytes left.
    if (kind == RayWriter::Mtv) {
        h.planes = 1;
        h.bitsPerPlane = 24;
        h.bytesPerPlane = 3 * w;
        infoTextCopy(h.formatName, sizeof h.formatName, "Mtv");
        streamPrintf(out, "%d %d", w, ht);
        streamPutc(0x0A, out);
    } else {
        h.planes = 3;
        h.bytesPerPlane = w;
        if (kind == RayWriter::Dkb) {
            infoTextCopy(h.formatName, sizeof h.formatName, "DKB Trace / Qrt");
            streamWriteU16Le(uint16_t(w), out);
            streamWriteU16Le(uint16_t(ht), out);
        } else {
            infoTextCopy(h.formatName, sizeof h.formatName, "Vivid");
            // The same five words vividReadImage tests: the third must be 0, the fourth the height
            // (or one less) and the fifth 24.
            for (uint16_t v : {uint16_t(w), uint16_t(ht), uint16_t(0), uint16_t(ht), uint16_t(24)})
                streamWriteU16Be(v, out);
        }
    }
    ImageResult r = ctx->beginWrite(ctx, &h);
    if (r) {
        ctx->streamClose(out);
        return r;
    }
    const size_t plane = size_t(w);
    for (int32_t y = 0; y < ht && r == kImageOk; ++y) {
        r = ctx->getLines(ctx, y, 1);
        if (r) break;
        const uint8_t* row = h.rowBuffer;
        switch (kind) {
        case RayWriter::Dkb:
            streamWriteU16Le(uint16_t(y), out);
            // Either layout fills 3 * w bytes, written as three items of `w`, hence the comparison
            // with 3 rather than a byte count.
            if (streamWrite(row, plane, 3, out) != 3) r = kImageWriteError;
            break;
        case RayWriter::Mtv:
            if (streamWrite(row, plane, 3, out) != 3) r = kImageWriteError;
            break;
        case RayWriter::Vivid: writeRgbRunRow(out, w, row, row + plane, row + 2 * plane); break;
        }
    }
    ctx->endWrite(ctx);
    // Buffered output may fail only when flushed, so this is tested before the stream is closed;
    // an earlier error is kept.
    if (std::fflush(out->file) != 0 && r == kImageOk) r = kImageWriteError;
    ctx->streamClose(out);
    return r;
}

}  // namespace

ImageResult dkbWriteImage(StreamSource* source, WriteContext* ctx) { return writeRayTracer(source, ctx, RayWriter::Dkb); }
ImageResult mtvWriteImage(StreamSource* source, WriteContext* ctx) { return writeRayTracer(source, ctx, RayWriter::Mtv); }
ImageResult vividWriteImage(StreamSource* source, WriteContext* ctx) {
    return writeRayTracer(source, ctx, RayWriter::Vivid);
}

// ---- format table rows
extern const FormatDescriptor fmtDkb = {kFormatProbe, "dkb", "DKB Ray-Tracer", "dis",
    dkbReadImage, dkbWriteImage, writeCapsThreeChannel};
// Shares its functions with the dkb row; only the names and the extension differ.
extern const FormatDescriptor fmtQrt = {kFormatProbe, "qrt", "Qrt Ray-Tracer", "qrt",
    dkbReadImage, dkbWriteImage, writeCapsThreeChannel};
extern const FormatDescriptor fmtCloe = {kFormatProbe, "cloe", "Cloe Ray-Tracer", "clo,cloe", cloeReadImage};
extern const FormatDescriptor fmtVivid = {kFormatProbe, "vivid", "Vivid Ray-Tracer", "img",
    vividReadImage, vividWriteImage, writeCapsThreeChannel};
extern const FormatDescriptor fmtMtv = {kFormatProbe, "mtv", "MTV Ray-Tracer", "mtv",
    mtvReadImage, mtvWriteImage, writeCapsThreeChannel};
// The same reader and writer as mtv, but without the kFormatProbe flag.
extern const FormatDescriptor fmtRay = {0, "ray", "Rayshade", "pic",
    mtvReadImage, mtvWriteImage, writeCapsThreeChannel};
// The reader tests little more than two sides, which many unrelated files would pass; this row
// doesn't carry kFormatProbe either.
extern const FormatDescriptor fmtDbw = {0, "dbw", "DBW Render", "", dbwReadImage};
