// Pictures of rendering and animation systems: Pixar picture files, Bob
// ray-tracer pictures, Digital F/X and Electric Image run-length pictures,
// and Synthetic Universe pictures.
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/begin_image.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/film/film.h"
#include "lib/core/format_table.h"

namespace {

// ---- Pixar

constexpr uint32_t kPixarMagic = 0x0000E880;
// The last field read, the data offset, ends at byte 516, so one read of this size covers the
// whole header.
constexpr int kPixarHeaderSize = 520;
constexpr uint16_t kPixarMaxSide = 16000;

// pixarReadHeader fills this from little-endian fields, while the range and format checks are left
// to pixarReadImage.
struct PixarHeader {
    uint16_t height, width;
    uint16_t tileHeight, tileWidth;  // one tile of the whole picture is all we read
    uint16_t format;                 // 8 grey, 14 RGB, 15 RGBA
    uint16_t storage;                // 0/1 run-length 8/12 bit, 2/3 raw 8/12 bit
    uint16_t blockSize;              // run-length data comes in blocks of this size
    // Counted from the start of the stream, as pixarReadImage compares it with streamTell.
    uint32_t dataOffset;
};

int pixarReadHeader(FileStream* stream, PixarHeader* h) {
    uint8_t b[kPixarHeaderSize];
    const size_t got = streamRead(b, 1, sizeof b, stream);
    // The magic is tested before the length, so a short file of another kind is passed over as not
    // recognised. One that has the magic but ends early, or has fewer than four bytes, gives a
    // read error.
    if (got >= 4 && le32(b) != kPixarMagic) return kImageNotRecognised;
    if (got != sizeof b) return kImageReadError;
    h->height = le16(b + 416);
    h->width = le16(b + 418);
    h->tileHeight = le16(b + 420);
    h->tileWidth = le16(b + 422);
    h->format = le16(b + 424);
    h->storage = le16(b + 426);
    h->blockSize = le16(b + 428);
    h->dataOffset = le32(b + 512);
    return kImageOk;
}

// Any format other than 14 and 15 counts as one sample, so pixarReadImage must refuse unknown
// formats before it calls this.
int pixarSamples(uint16_t format) { return format == 15 ? 4 : format == 14 ? 3 : 1; }

// Blocks of run-length data; packets never reach past their block.
struct PixarBlocks {
    StreamByteReader in;
    uint8_t* block;
    // at never passes filled, which keeps the unsigned difference filled - at from wrapping round
    // in the tests below.
    size_t size, filled, at;
    bool wide;  // 12-bit items: 16-bit words
};

// Whatever was left of the old block is dropped. The last block may be shorter than size, so
// readers test against filled, and an empty read is the only failure.
bool pixarNextBlock(PixarBlocks* b) {
    b->filled = byteReaderRead(&b->in, b->block, b->size);
    b->at = 0;
    return b->filled > 0;
}

// The next 16-bit word of the block; false when the block holds no more.
bool pixarWord(PixarBlocks* b, uint32_t* v) {
    if (b->filled - b->at < 2) return false;
    *v = le16(b->block + b->at);
    b->at += 2;
    return true;
}

// One item: a byte, or a word of which the 12-bit form keeps the top 8 bits.
bool pixarSample(PixarBlocks* b, uint8_t* v) {
    // Samples may start at odd places in the 8-bit form, since each takes a single byte there.
    if (!b->wide) {
        if (b->at >= b->filled) return false;
        *v = b->block[b->at++];
        return true;
    }
    // The shift drops the low four bits and the cast drops the high four: 0x0ABC becomes 0xAB.
    uint32_t w;
    if (!pixarWord(b, &w)) return false;
    *v = uint8_t(w >> 4);
    return true;
}

// Repeat counts have the width of the items, but unlike samples they are not scaled down: a wide
// count keeps all 16 bits. The stored number is one less than the copies meant, and callers add
// the one.
bool pixarCount(PixarBlocks* b, uint32_t* v) {
    if (b->wide) return pixarWord(b, v);
    if (b->at >= b->filled) return false;
    *v = b->block[b->at++];
    return true;
}

// Stores `copies` copies of a pixel from column x on, never past the row.
void pixarPut(uint8_t* row, int32_t width, int samples, int32_t* x, const uint8_t* px, uint32_t copies) {
    // Copies beyond the row are dropped rather than carried to the next one. The caller still
    // reads all of a packet's data when the row is full, so the block position stays at a packet
    // boundary.
    for (uint32_t i = 0; i < copies && *x < width; ++i, ++*x) std::memcpy(row + size_t(*x) * samples, px, size_t(samples));
}

// Each row is built from packets until x reaches the width, and the next row begins with a new
// packet. A packet may not cross a block, but a block may hold packets of several rows, so the
// block state outlives the row loop.
ImageResult pixarDecodeRle(FileStream* stream, const PixarHeader* ph, int samples, ImageHeaderRecord* h,
                           ReadContext* ctx) {
    PixarBlocks b;
    byteReaderInit(&b.in, stream, -1);
    // At most 65535, as the field has 16 bits, and at least 2, as pixarReadImage has refused less.
    b.size = ph->blockSize;
    b.wide = ph->storage == 1;
    b.block = static_cast<uint8_t*>(std::malloc(b.size));
    if (!b.block) return kImageNoMemory;
    // The first block must be loaded here, because filled and at have no values until
    // pixarNextBlock sets them.
    ImageResult r = pixarNextBlock(&b) ? kImageOk : kImageReadError;
    const int32_t width = h->width;
    for (int32_t y = 0; y < h->height && r == kImageOk; ++y) {
        // A row that breaks off early then ends in zeros instead of pixels left from the row
        // before.
        std::memset(h->rowBuffer, 0, size_t(h->bytesPerPlane));
        int32_t x = 0;
        while (x < width && r == kImageOk) {
            // A single byte left over cannot hold a packet word, so it is skipped and the next
            // block is taken.
            if (b.filled - b.at < 2 && !pixarNextBlock(&b)) {
                r = kImageReadError;
                break;
            }
            uint32_t word;
            if (!pixarWord(&b, &word)) {  // a block too short for one word
                r = kImageReadError;
                break;
            }
            // The top four bits choose the packet and the low twelve hold its length less one:
            // 0x2003 is type 2 with n = 4.
            const uint32_t type = word >> 12, n = (word & 0xFFF) + 1;
            // Colour packets carry three samples; grey pictures keep the first.
            uint8_t px[4] = {0, 0, 0, 0};
            bool ok = true;
            switch (type) {
            case 0:
                // Marks the block as used up, so the next pass loads another one. The row goes on
                // at the same x.
                b.at = b.filled;
                break;
            case 1:
                // Literal pixels: n of them, each with its own samples and stored once.
                for (uint32_t i = 0; i < n && ok; ++i) {
                    for (int s = 0; s < samples && ok; ++s) ok = pixarSample(&b, px + s);
                    if (ok) pixarPut(h->rowBuffer, width, samples, &x, px, 1);
                }
                break;
            case 2:
                // Runs: n pairs of a count and a pixel. A count of 4 stores five copies, and a
                // count of 0 stores one.
                for (uint32_t i = 0; i < n && ok; ++i) {
                    uint32_t c;
                    ok = pixarCount(&b, &c);
                    for (int s = 0; s < samples && ok; ++s) ok = pixarSample(&b, px + s);
                    if (ok) pixarPut(h->rowBuffer, width, samples, &x, px, c + 1);
                }
                break;
            case 3:
            case 4: {
                uint8_t rgba[4];
                // Types 3 and 4 give the fourth sample once, ahead of the pixels, and it holds for
                // the whole packet. Only the three colours are read for each pixel.
                ok = pixarSample(&b, rgba + 3);
                for (uint32_t i = 0; i < n && ok; ++i) {
                    // Type 3 has no counts, so c stays 0 and each pixel is stored once, while type
                    // 4 reads a count before each pixel.
                    uint32_t c = 0;
                    if (type == 4) ok = pixarCount(&b, &c);
                    for (int s = 0; s < 3 && ok; ++s) ok = pixarSample(&b, rgba + s);
                    if (!ok) break;
                    if (samples == 1) px[0] = rgba[0];
                    else std::memcpy(px, rgba, size_t(samples));
                    pixarPut(h->rowBuffer, width, samples, &x, px, c + 1);
                }
                break;
            }
            // Other types take up only their word. The loop still moves on, since that word has
            // been consumed.
            default:
                break;
            }
            // A packet passing the end of its block lacks its data.
            if (!ok) r = kImageReadError;
        }
        // The row is handed over even after a failure, so the pixels decoded so far are kept. The
        // earlier error then wins over the result of this call.
        const ImageResult put = readerPutLines(ctx, -1, -1, 1);
        if (r == kImageOk) r = put;
    }
    std::free(b.block);
    return r;
}

// Reads 12-bit samples stored in little-endian 16-bit words and keeps their top eight bits, as
// pixarSample does: bytes F0 0F give 0xFF.
ImageResult pixarReadRaw12(FileStream* stream, int samples, ImageHeaderRecord* h, ReadContext* ctx) {
    StreamByteReader in;
    byteReaderInit(&in, stream, -1);
    const size_t count = size_t(h->width) * size_t(samples);
    for (int32_t y = 0; y < h->height; ++y) {
        size_t i = 0;
        for (; i < count; ++i) {
            const int lo = byteReaderGet(&in), hi = byteReaderGet(&in);
            // Testing the high byte also drops a sample cut in half.
            if (hi < 0) break;
            h->rowBuffer[i] = uint8_t((lo | hi << 8) >> 4);
        }
        // A row cut short is filled with zeros and still handed over. Only then is the read error
        // returned, unless put-lines failed first.
        if (i < count) std::memset(h->rowBuffer + i, 0, count - i);
        const ImageResult r = readerPutLines(ctx, -1, -1, 1);
        if (r) return r;
        if (i < count) return kImageReadError;
    }
    return kImageOk;
}

// ---- Digital F/X and Electric Image run-length packets

// Hands a completed row over; 16-bit units turn from big-endian first.
ImageResult putUnitRow(ReadContext* ctx, uint8_t* row, size_t bytes, int unit) {
    // The swap is done in place, which is fine because the decoder overwrites the row from its
    // start afterwards. The bound i + 1 leaves a last odd byte alone.
    if (unit == 2)
        for (size_t i = 0; i + 1 < bytes; i += 2) {
            const uint8_t t = row[i];
            row[i] = row[i + 1];
            row[i + 1] = t;
        }
    return readerPutLines(ctx, -1, -1, 1);
}

// Packets of whole units that run on across row ends: 0 after the last row,
// 4 when the data end first, else the first failure of put-lines.
ImageResult decodeUnitRle(FileStream* stream, uint8_t* row, size_t bytesPerRow, int32_t height, int unit,
                          ReadContext* ctx) {
    StreamByteReader in;
    byteReaderInit(&in, stream, -1);
    // At most 4, the size of px, and no more than bytesPerRow, because store copies a unit before
    // it tests for the end of the row.
    const size_t u = size_t(unit);
    size_t at = 0;
    int32_t y = 0;
    uint8_t px[4];
    auto store = [&](const uint8_t* p) -> ImageResult {
        std::memcpy(row + at, p, u);
        at += u;
        // The row is complete when no whole unit fits any more, so padding at its end is not
        // expected in the file: with 10 bytes and units of 3 it is handed over after the ninth
        // byte.
        if (at + u > bytesPerRow) {
            at = 0;
            ++y;
            return putUnitRow(ctx, row, bytesPerRow, unit);
        }
        return kImageOk;
    };
    while (y < height) {
        const int c = byteReaderGet(&in);
        if (c < 0) return kImageReadError;
        // The low seven bits hold the count less one and the top bit tells the kind: 0x83 is
        // followed by four separate units, 0x03 by one unit to be repeated four times.
        const int n = (c & 0x7F) + 1;
        if (c >= 128) {
            // The test of y stops a packet that runs on past the last row, since store can finish
            // a row at any unit.
            for (int i = 0; i < n && y < height; ++i) {
                if (byteReaderRead(&in, px, u) != u) return kImageReadError;
                const ImageResult r = store(px);
                if (r) return r;
            }
        } else {
            if (byteReaderRead(&in, px, u) != u) return kImageReadError;
            for (int i = 0; i < c + 1 && y < height; ++i) {
                const ImageResult r = store(px);
                if (r) return r;
            }
        }
    }
    return kImageOk;
}

bool sideOk(uint32_t v, uint32_t high) { return v >= 1 && v <= high; }

// ---- Synthetic Universe

constexpr int kSynuLineMax = 1000;

// One header line (cut at kSynuLineMax); false at the end of the file.
bool synuLine(FileStream* stream, char* line) {
    int n = 0, c;
    // Characters beyond the limit are read and dropped, so the stream still ends up at the start
    // of the next line.
    while ((c = streamGetc(stream)) >= 0 && c != '\n')
        if (n < kSynuLineMax - 1) line[n++] = char(c);
    line[n] = 0;
    // A last line without a line feed counts, and so does an empty line that has one.
    return c >= 0 || n > 0;
}

// A decimal number followed by one letter, after optional blanks.
bool synuToken(FileStream* stream, uint32_t* number, char* letter) {
    int c;
    do c = streamGetc(stream);
    while (c == ' ' || c == '\t');
    uint64_t v = 0;
    int digits = 0;
    // The limit is tested at every digit, so the 64-bit value cannot overflow however many digits
    // follow.
    for (; c >= '0' && c <= '9'; c = streamGetc(stream), ++digits)
        if ((v = v * 10 + uint64_t(c - '0')) > 0x7FFFFFFF) return false;
    // The byte that ended the digits has already been read and becomes the letter, so the letter
    // must directly follow the number.
    if (!digits || c < 0) return false;
    *number = uint32_t(v);
    *letter = char(c);
    return true;
}

uint32_t leadingNumber(const char* line) {
    while (*line == ' ' || *line == '\t') ++line;
    uint64_t v = 0;
    // Stops soon after the limit is passed. Numbers that are too large give 0, like lines without
    // digits, and synuReadImage refuses a 0 in each of its three values.
    for (; *line >= '0' && *line <= '9' && v <= 0x7FFFFFFF; ++line) v = v * 10 + uint64_t(*line - '0');
    return v > 0x7FFFFFFF ? 0 : uint32_t(v);
}

}  // namespace

// ---- Pixar

ImageResult pixarReadImage(FileStream* stream, ReadContext* ctx) {
    PixarHeader ph;
    ImageResult r = ImageResult(pixarReadHeader(stream, &ph));
    if (r) return r;
    if (ph.width < 1 || ph.height < 1 || ph.width > kPixarMaxSide || ph.height > kPixarMaxSide || ph.storage > 3)
        return kImageNotRecognised;
    // Run-length blocks below two bytes cannot hold a packet word.
    if (ph.storage <= 1 && ph.blockSize < 2) return kImageNotRecognised;
    const bool twelve = ph.storage == 1 || ph.storage == 3;
    const char* text = "";
    if (ph.format == 8) text = twelve ? "Pixar picture (12 bits Grayscale)" : "Pixar picture (8 bits Grayscale)";
    if (ph.format == 14) text = twelve ? "Pixar picture (36 bits RGB) RLE" : "Pixar picture (24 bits RGB)";
    if (ph.format == 15) text = twelve ? "Pixar picture (48 bits RGB & Alpha)" : "Pixar picture (32 bits RGB & Alpha)";
    // Rows are read straight across the picture, which works only when the one tile is as large as
    // the picture.
    if (ph.tileWidth != ph.width || ph.tileHeight != ph.height) {
        return readerFail(ctx, kImageTryNext, kFailUnsupported, "PIXAR : Can't read (Multiple tile) !");
    }
    // Must come before pixarSamples, which would take an unknown format for grey.
    if (ph.format != 8 && ph.format != 14 && ph.format != 15) {
        return readerFail(ctx, kImageTryNext, kFailUnsupported, "PIXAR : Unknown pixel format !");
    }
    const int samples = pixarSamples(ph.format);
    ImageHeaderRecord h;
    readerHeaderPixels(&h, text, ph.width, ph.height, int16_t(8 * samples));
    if (ph.storage <= 1) h.compression = kCompressRle;
    // Rows are packed without padding, one byte for each sample even in the 12-bit forms: 640 RGB
    // pixels take 1920 bytes.
    h.bytesPerPlane = samples * h.width;
    // Only moves forward. An offset inside the header leaves the stream just after it.
    if (int64_t(ph.dataOffset) > streamTell(stream)) streamSkip(stream, int64_t(ph.dataOffset) - streamTell(stream));
    r = readerBeginImage(ctx, &h);
    if (r) return r;
    if (ph.storage == 2) r = readerReadRawLines(stream, ctx, &h);
    else if (ph.storage == 3) r = pixarReadRaw12(stream, samples, &h, ctx);
    else r = pixarDecodeRle(stream, &ph, samples, &h, ctx);
    // Called after a failed decode too, and r still carries that failure to the caller.
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- Bob

ImageResult bobReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[4];
    if (streamRead(b, 1, 4, stream) != 4) return kImageNotRecognised;
    const uint16_t width = le16(b), height = le16(b + 2);
    // No signature is tested, so the exact file size does that work: 4 bytes of sides, 768 of
    // palette and one byte a pixel. A 320 by 200 picture must have 64772 bytes.
    if (!sideOk(width, 15999) || !sideOk(height, 15999) || stream->size != int64_t(width) * height + 772)
        return kImageNotRecognised;
    ImageHeaderRecord h;
    onePlaneHeader(&h, width, height, 8, "Bob");
    uint8_t palette[768];
    // The palette lies between the sides and the pixels, so it is read before the rows, though it
    // is handed over only after them.
    if (streamRead(palette, 1, sizeof palette, stream) != sizeof palette) return kImageReadError;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = readerReadRawLines(stream, ctx, &h);
    readerEndImage(ctx, 0x100, 8, palette);
    return r;
}

// ---- Digital F/X

ImageResult digitalFxReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[16];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return kImageNotRecognised;
    const uint8_t lead[4] = {0, 2, 0, 32};
    const uint16_t height = be16(b + 8), width = be16(b + 10);
    if (std::memcmp(b, lead, 4) != 0 || !sideOk(width, 32000) || !sideOk(height, 32000)) return kImageNotRecognised;
    // The packets start at the offset in the header, so the seek must be done before decodeUnitRle
    // begins to read.
    if (!streamSeekInside(stream, be32(b + 12))) return kImageReadError;
    ImageHeaderRecord h;
    onePlaneHeader(&h, width, height, 32, "Digital F/X");
    h.layoutFlags = kRowArgb;
    h.compression = kCompressRle;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = decodeUnitRle(stream, h.rowBuffer, size_t(h.bytesPerPlane), h.height, 4, ctx);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- Electric Image

ImageResult electricImageReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[38];
    const size_t got = streamRead(b, 1, sizeof b, stream);
    if (got != sizeof b) {
        // A file of the format's name that ends inside the header, after its
        // leading words, was cut.
        const bool marked = got >= 6 && be16(b) == 5 && be16(b + 2) == 0 && be16(b + 4) == 1;
        return marked && readerNamedForEntry(ctx) ? readerCutShort(ctx, "Electric Image") : kImageNotRecognised;
    }
    const uint16_t height = be16(b + 14), width = be16(b + 16);
    if (be16(b) != 5 || be16(b + 2) != 0 || be16(b + 4) != 1 || b[28] != 1 || b[30] != 0 || !sideOk(width, 32000) ||
        !sideOk(height, 32000))
        return kImageNotRecognised;
    // A value of 8 in byte 29 makes the depth 32 whatever byte 18 says.
    const int depth = b[29] == 8 ? 32 : b[18];
    if (!(depth >= 1 && depth <= 8) && depth != 15 && depth != 16 && depth != 24 && depth != 32)
        return kImageNotRecognised;
    // The whole header has shown the format: what ends before the pixels was cut.
    uint8_t palette[768] = {};
    if (depth <= 8) {
        // Three bytes for each of 2^depth colours: 48 bytes at depth 4 and 768 at depth 8, which
        // just fills the array. Entries not read stay zero.
        const size_t bytes = 3u << depth;
        if (streamRead(palette, 1, bytes, stream) != bytes) return readerCutShort(ctx, "Electric Image");
    } else if (streamBytesLeft(stream) < 3 || streamSkip(stream, 3) != 0) {
        return readerCutShort(ctx, "Electric Image");
    }
    // Gives 2 for depths 15 and 16, 3 for 24 and 4 for 32. Up to depth 8 the packets count bytes,
    // even where a byte holds several pixels.
    const int unit = depth <= 8 ? 1 : (depth + 1) / 8;
    ImageHeaderRecord h;
    // Depth 15 is stored in 16-bit words like depth 16.
    onePlaneHeader(&h, width, height, depth == 15 ? 16 : depth, "Electric Image");
    h.compression = kCompressRle;
    // Depth 16 is read as 555 just like depth 15, and putUnitRow has turned its words from
    // big-endian by then.
    h.layoutFlags = depth == 32 ? uint32_t(kRowArgb) : unit == 2 ? uint32_t(kRow555) : 0u;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = decodeUnitRle(stream, h.rowBuffer, size_t(h.bytesPerPlane), h.height, unit, ctx);
    if (depth <= 8) readerEndImage(ctx, 0x100, 8, palette);
    else readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- Synthetic Universe

ImageResult synuReadImage(FileStream* stream, ReadContext* ctx) {
    char magic[6];
    const size_t got = streamRead(magic, 1, 6, stream);
    if (got < 6) return kImageReadError;
    if (std::memcmp(magic, "image ", 6) != 0) return kImageNotRecognised;
    uint32_t lines, second;
    char first, secondLetter;
    if (!synuToken(stream, &lines, &first) || !synuToken(stream, &second, &secondLetter)) return kImageNotRecognised;
    const bool lengthTag = first == 'L' || first == 'l', byteTag = secondLetter == 'B' || secondLetter == 'b';
    // One matching tag letter is enough. The count must be at least 4, though only the first three
    // lines are used.
    if ((!lengthTag && !byteTag) || lines < 4) return kImageNotRecognised;
    char line[kSynuLineMax];
    if (!synuLine(stream, line)) return kImageNotRecognised;  // the rest of the token line
    uint32_t values[3] = {};
    // All the counted lines must be read, since the pixels begin right after the last one. The
    // first three hold width, height and bytes per pixel.
    for (uint32_t i = 0; i < lines; ++i) {
        if (!synuLine(stream, line)) return kImageNotRecognised;
        if (i < 3) values[i] = leadingNumber(line);
    }
    const uint32_t width = values[0], height = values[1], bytes = values[2];
    // At the largest width a row of 32-bit pixels has 0x3FFFFFE0 bits, which still fits a signed
    // 32-bit number.
    if (width < 1 || height < 1 || width > 0x1FFFFFF || height > 0x7FFFFFF) return kImageNotRecognised;
    // Grey, RGB and RGBA are the layouts a row can take.
    if (bytes != 1 && bytes != 3 && bytes != 4) {
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "SYNU : Bad number of bytes per pixel !");
    }
    ImageHeaderRecord h;
    onePlaneHeader(&h, int32_t(width), int32_t(height), int(8 * bytes), "Synthetic Universe");
    // The first row in the file is the bottom one. Rows are passed on in file order, and this flag
    // tells how they lie.
    h.orientation = kOrientBottomUp;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = readerReadRawLines(stream, ctx, &h);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtPxr = {kFormatProbe, "pxr", "Pixar picture file", "pic,pxr,picio,pixar",
    pixarReadImage};
// A const at namespace scope is local to its source file by default, so extern is needed for these
// rows to be seen from elsewhere.
extern const FormatDescriptor fmtSynu = {kFormatProbe, "synu", "Synthetic Universe", "syn,synu", synuReadImage};
extern const FormatDescriptor fmtTdim = {kFormatProbe, "tdim", "Digital F/X", "tdim", digitalFxReadImage};
extern const FormatDescriptor fmtEidi = {kFormatProbe, "eidi", "Electric Image", "ei,eidi", electricImageReadImage};
extern const FormatDescriptor fmtBob = {kFormatProbe, "bob", "Bob Raytracer", "bob", bobReadImage};
