// Jeff's Image Format: GIF's file layout (screen, colour tables, "," and "!"
// blocks, sub-blocks) around a zlib stream of packed pixels.
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "lib/core/bitmap.h"
#include "lib/formats/common/codec_io.h"
#include "lib/core/checked.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/formats/document/fax.h"
#include "lib/formats/general/gif.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"

namespace {

// The reader refuses a side of 16000 or more, so 15999 is the largest. At 15999 x 15999 the pixel
// count is 255968001, which keeps the int32_t cast in jifDeliverImage in range.
constexpr int32_t kJifMaxSide = 16000;

struct JifScreenHeader {
    uint16_t width, height;
    int colorResolution;
    bool globalTable;
    int tableBits;
    uint8_t background, aspect;
};

struct JifImageDescriptor {
    uint16_t left, top, width, height;
    bool localTable;
    int tableBits;
    bool interlace, sort;
    int reserved;
};


ImageResult jifReadScreenHeader(FileStream* stream, JifScreenHeader* s) {
    uint8_t b[7];
    if (!streamReadExactly(stream, b, sizeof b)) return kImageReadError;
    s->width = uint16_t(b[0] | b[1] << 8);
    s->height = uint16_t(b[2] | b[3] << 8);
    s->globalTable = (b[4] & 0x80) != 0;
    s->colorResolution = ((b[4] >> 4) & 7) + 1;
    // The low three bits hold the table size less one: 0xF7 gives a global table of 8 bits, 256
    // colours or 768 bytes, the most the caller's buffer holds.
    s->tableBits = (b[4] & 7) + 1;
    s->background = b[5];
    s->aspect = b[6];
    return kImageOk;
}

// The caller has already consumed the comma. A local table, if flagged, follows these nine bytes
// and is left for the caller to read.
ImageResult jifReadImageDescriptor(FileStream* stream, JifImageDescriptor* d) {
    uint8_t b[9];
    if (!streamReadExactly(stream, b, sizeof b)) return kImageReadError;
    d->left = uint16_t(b[0] | b[1] << 8);
    d->top = uint16_t(b[2] | b[3] << 8);
    d->width = uint16_t(b[4] | b[5] << 8);
    d->height = uint16_t(b[6] | b[7] << 8);
    d->localTable = (b[8] & 0x80) != 0;
    d->interlace = (b[8] & 0x40) != 0;
    d->sort = (b[8] & 0x20) != 0;
    d->reserved = (b[8] >> 3) & 3;
    d->tableBits = (b[8] & 7) + 1;
    return kImageOk;
}

// Skips data sub-blocks up to their zero length byte or the end of the file.
void jifSkipDataBlocks(FileStream* stream) {
    for (int n; (n = streamGetc(stream)) > 0;)
        if (streamSkip(stream, n) != 0) return;
}

// The sub-blocks joined; null with *result set when memory runs out.
uint8_t* jifReadDataBlocks(FileStream* stream, int64_t* length, ImageResult* result) {
    int64_t capacity = 1000, used = 0;
    uint8_t* data = static_cast<uint8_t*>(std::malloc(size_t(capacity)));
    *result = data ? kImageOk : kImageNoMemory;
    for (int n; data && (n = streamGetc(stream)) > 0;) {
        if (used + n > capacity) {
            // One doubling is enough, because a sub-block has at most 255 bytes and the capacity
            // starts at 1000.
            capacity *= 2;
            uint8_t* p = static_cast<uint8_t*>(std::realloc(data, size_t(capacity)));
            if (!p) {
                // A failed realloc leaves the old block allocated, so it is freed here.
                std::free(data);
                *result = kImageNoMemory;
                return nullptr;
            }
            data = p;
        }
        const size_t got = streamRead(data + used, 1, size_t(n), stream);
        used += int64_t(got);
        // A short read keeps the bytes that did arrive and still counts as kImageOk; the caller
        // notices the loss when too few pixels inflate.
        if (got != size_t(n)) break;
    }
    *length = used;
    return data;
}

// The whole picture is one run of bits with no padding at row ends: 10 x 3 pixels at depth 1 take
// 30 bits, so 4 bytes rather than 3 rows of 2. Depths other than 1, 2 and 4 count one byte per
// pixel.
int64_t packedBytes(int64_t count, int depth) {
    return depth == 1 || depth == 2 || depth == 4 ? (count * depth + 7) / 8 : count;
}

// Expands packed pixels in place, last byte first; may write up to 7 bytes past count.
void jifUnpackPixels(int64_t count, int depth, uint8_t* buffer) {
    if (depth != 1 && depth != 2 && depth != 4) return;
    const int64_t packed = packedBytes(count, depth);
    const int per = 8 / depth;
    const uint8_t mask = uint8_t((1 << depth) - 1);
    // Output for byte i starts at i * per, never before i, so going backwards overwrites only
    // packed bytes already expanded. With 9 pixels at depth 1, byte 1 fills 8 to 15 and then byte
    // 0 fills 0 to 7.
    for (int64_t i = packed - 1; i >= 0; --i) {
        // The copy is needed for byte 0, whose own output lands on it. At depth 2, 0x1B expands to
        // 0, 1, 2, 3.
        const uint8_t v = buffer[i];
        for (int k = per - 1; k >= 0; --k) buffer[i * per + k] = uint8_t((v >> ((per - 1 - k) * depth)) & mask);
    }
}

// Packs one-byte pixels in place at depth bits, leftmost in the high bits;
// the 7 bytes after count must be zero.
void jifPackPixels(int64_t count, int depth, uint8_t* buffer) {
    if (depth != 1 && depth != 2 && depth != 4) return;
    const int per = 8 / depth;
    const uint8_t mask = uint8_t((1 << depth) - 1);
    const int64_t packed = packedBytes(count, depth);
    // Going forwards is right here: each group is read at or after the byte it is written to. The
    // last group may read past count, as 9 pixels at depth 1 read 16 bytes.
    for (int64_t i = 0; i < packed; ++i) {
        uint8_t v = 0;
        // The mask keeps an index too large for the depth from spilling into its neighbour. At
        // depth 4, 5 and 10 become 0x5A.
        for (int k = 0; k < per; ++k) v = uint8_t(v << depth | (buffer[i * per + k] & mask));
        buffer[i] = v;
    }
}

// Reads and delivers one image whose descriptor has been read.
ImageResult jifDeliverImage(FileStream* stream, ReadContext* ctx, const JifImageDescriptor& d, int bits,
                            const uint8_t* table) {
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Jeff's Image Format", d.width, d.height, int16_t(bits));
    h.layoutFlags = kRowUnpackedSamples;
    h.bytesPerPlane = d.width;
    h.compression = kCompressZip;
    // The depth byte stands between the colour table and the sub-blocks. It is taken before
    // readerBeginImage so that the skip below starts on a sub-block length.
    const int depth = streamGetc(stream);
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) {
        // Leaves the stream after this picture, so that the caller can go on counting pictures
        // when r is kImageStopInfo.
        jifSkipDataBlocks(stream);
        return r;
    }
    int64_t length = 0;
    uint8_t* data = jifReadDataBlocks(stream, &length, &r);
    const int64_t count = int64_t(d.width) * d.height;
    // The 7 spare bytes take the overrun of jifUnpackPixels. A null here stands for either failed
    // allocation, and free accepts the null data.
    uint8_t* pixels = data ? static_cast<uint8_t*>(checkedCalloc(uint64_t(count) + 7)) : nullptr;
    if (!pixels) {
        std::free(data);
        readerEndImage(ctx, 0, 0, nullptr);
        return kImageNoMemory;
    }
    // Compared in packed bytes, since that is what the stream holds: 100 x 100 pixels at depth 4
    // need 5000, not 10000.
    const int64_t need = packedBytes(count, depth);
    const int64_t produced = length <= INT32_MAX ? inflateBuffer(int32_t(length), data, int32_t(count), pixels) : -1;
    std::free(data);
    // What the stream did not produce stays 0 and the read reports it.
    const bool whole = produced >= need;
    jifUnpackPixels(count, depth, pixels);
    for (int32_t y = 0; y < d.height && r == kImageOk; ++y) {
        std::memcpy(h.rowBuffer, pixels + int64_t(y) * d.width, d.width);
        r = readerPutLines(ctx, -1, -1, 1);
    }
    std::free(pixels);
    readerEndImage(ctx, 0x100, 8, table);
    // An error from delivering rows takes precedence; a short stream is reported only after all
    // rows have gone out.
    return r == kImageOk && !whole ? ImageResult(kImageReadError) : r;
}

}  // namespace

// Walks the blocks by their first byte, delivers the requested picture and then continues to the
// end, so that imageCount covers the later pictures too. Once the picture is found, damage further
// on no longer changes the result.
ImageResult jifReadImage(FileStream* stream, ReadContext* ctx) {
    char sig[6];
    if (!streamReadExactly(stream, sig, sizeof sig) || std::memcmp(sig, "JIF99a", 6) != 0) return kImageNotRecognised;
    // Past the signature, a file that ends before its picture was cut.
    JifScreenHeader screen;
    ImageResult r = jifReadScreenHeader(stream, &screen);
    if (r == kImageReadError) return readerCutShort(ctx, "JIF");
    if (r) return r;
    uint8_t table[768] = {};
    if (screen.globalTable && !streamReadExactly(stream, table, size_t(3) << screen.tableBits)) return readerCutShort(ctx, "JIF");
    ctx->imageCount = 0;
    // Pages count from 0, and a negative request means the first.
    const int32_t want = ctx->params.page > 0 ? ctx->params.page : 0;
    ImageResult status = kImageTryNext;
    bool found = false;
    int c = streamGetc(stream);
    // Bytes that introduce no known block are stepped over one at a time.
    for (; c != EOF && c != ';'; c = streamGetc(stream)) {
        if (c == '!') {
            // Every extension's sub-blocks are passed over, whatever its label.
            if (streamGetc(stream) == EOF) break;
            jifSkipDataBlocks(stream);
        } else if (c == ',') {
            JifImageDescriptor d;
            r = jifReadImageDescriptor(stream, &d);
            if (r) return found ? status : r == kImageReadError ? readerCutShort(ctx, "JIF") : r;
            int bits = screen.tableBits;
            if (d.localTable) {
                bits = d.tableBits;
                if (!streamReadExactly(stream, table, size_t(3) << bits)) return found ? status : readerCutShort(ctx, "JIF");
            }
            if (d.width == 0 || d.height == 0 || d.width >= kJifMaxSide || d.height >= kJifMaxSide) {
                if (found) return status;
                return readerFail(ctx, kImageTryNext, kFailBadHeader, "JIF : Bad picture's size !");
            }
            // The count before the increment is this picture's index, so the first is 0 and leaves
            // a count of 1.
            const int32_t index = ctx->imageCount++;
            if (index == want) {
                status = jifDeliverImage(stream, ctx, d, bits, table);
                found = true;
                // These three results let the scan go on counting; anything else ends the read at
                // once.
                if (status != kImageOk && status != kImageStopInfo && status != kImageReadError) return status;
            } else {
                // An unwanted picture must lose its depth byte first, or the skip would take that
                // byte for a sub-block length.
                streamGetc(stream);  // pixel depth
                jifSkipDataBlocks(stream);
            }
        }
    }
    // Only a file that ends before any picture counts as cut short. One with three pictures and
    // page 5 requested gives kImageTryNext.
    if (!found && c == EOF && ctx->imageCount == 0) return readerCutShort(ctx, "JIF");
    return found ? status : ImageResult(kImageTryNext);
}

ImageResult jifWrite(StreamSource* source, WriteContext* ctx) {
    if (ctx->pixelType & kPixTrueColor) return kImageBadPixelType;
    // The file stores sides in 16 bits.
    if (ctx->width < 1 || ctx->height < 1 || ctx->width > 0xFFFF || ctx->height > 0xFFFF) return kImageBadParameter;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    // A bitmap that does not say how many colours it uses may use them all.
    const int colours = ctx->colorsUsed > 0 ? ctx->colorsUsed : 256;
    const int bits = ctx->pixelType == kPixBilevel ? 1 : paletteBitsForColors(colours);
    // Pixels are packed at 1, 2, 4 or 8 bits, while the colour table keeps the exact size: 3 bits
    // give 8 table entries but depth 4.
    const int depth = bits == 1 ? 1 : bits == 2 ? 2 : bits <= 4 ? 4 : 8;
    WriteHeaderRecord h;
    ImageResult r = writerBeginIndexWrite(ctx, out, &h, "Jif", kRowUnpackedSamples);
    if (r) return r;
    GifScreenHeader screen;
    std::memcpy(screen.signature, "JIF99a", 6);
    screen.width = uint16_t(ctx->width);
    screen.height = uint16_t(ctx->height);
    // The top bit announces the global table and the low three hold its bits less one, so 4 bits
    // give 0x83.
    screen.packedFlags = uint8_t(0x80 | (bits - 1));
    screen.background = 0;
    screen.aspect = 1;
    gifWriteScreenHeader(out, &screen);
    uint8_t table[768] = {};
    if (h.palette) std::memcpy(table, h.palette, sizeof table);
    streamWrite(table, 1, size_t(3) << bits, out);
    streamPutc(',', out);
    // With the top flag bits clear there is no local table and no interlace, so the picture uses
    // the global table.
    const GifImageDescriptor d{0, 0, uint16_t(ctx->width), uint16_t(ctx->height), uint8_t(bits - 1)};
    gifWriteImageDescriptor(out, &d);

    const int64_t count = int64_t(ctx->width) * ctx->height;
    const int64_t packed = packedBytes(count, depth);
    // A buffer of this size lets the single deflate call with Z_FINISH complete.
    const uLong bound = deflateBound(nullptr, uLong(packed));
    // Zeroed with 7 bytes to spare, as jifPackPixels requires.
    uint8_t* pixels = static_cast<uint8_t*>(checkedCalloc(uint64_t(count) + 7));
    uint8_t* coded = static_cast<uint8_t*>(checkedMalloc(bound));
    // No return here: r holds back the later steps, and the shared cleanup at the end still runs.
    if (!pixels || !coded) r = kImageNoMemory;
    for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
        r = ctx->getLines(ctx, y, 1);
        if (r == kImageOk) std::memcpy(pixels + int64_t(y) * ctx->width, h.rowBuffer, size_t(ctx->width));
    }
    uLong codedSize = 0;
    if (r == kImageOk) {
        jifPackPixels(count, depth, pixels);
        z_stream z;
        std::memset(&z, 0, sizeof z);
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            r = kImageNoMemory;
        } else {
            z.next_in = pixels;
            z.avail_in = uInt(packed);
            z.next_out = coded;
            z.avail_out = uInt(bound);
            const int rc = deflate(&z, Z_FINISH);
            codedSize = z.total_out;
            // deflateEnd stands first in the test so that it runs, and frees the zlib state, even
            // when deflate failed.
            if (deflateEnd(&z) != Z_OK || rc != Z_STREAM_END) r = kImageWriteError;
        }
    }
    if (r == kImageOk) {
        streamPutc(depth, out);
        for (uLong at = 0; at < codedSize && r == kImageOk;) {
            // A length byte holds at most 255, so 600 bytes go out as 255, 255 and 90. No piece is
            // empty, since a zero length ends the data.
            const uLong n = codedSize - at < 255 ? codedSize - at : 255;
            if (streamPutc(int(n), out) == EOF || streamWrite(coded + at, 1, n, out) != n) r = kImageWriteError;
            at += n;
        }
        if (r == kImageOk && streamPutc(0, out) == EOF) r = kImageWriteError;
    }
    std::free(pixels);
    std::free(coded);
    ctx->endWrite(ctx);
    // Flushing before the close brings out buffered write errors. ferror also reports earlier
    // failures, such as those of the header and table writes, whose results are not tested above.
    if (r == kImageOk && out->file && (std::fflush(out->file) != 0 || std::ferror(out->file))) r = kImageWriteError;
    ctx->streamClose(out);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtJif = {kFormatProbe, "jif", "Jeff's Image Format", "jif",
    jifReadImage, jifWrite, writeCapsPaletteGreyBilevel};
