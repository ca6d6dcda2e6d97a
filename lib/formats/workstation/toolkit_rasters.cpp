// Image-processing toolkit rasters: the Utah Raster Toolkit's run-length
// file, the Stardent AVS image and the MIFF file (read and written).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "lib/core/bitmap.h"
#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/libutil.h"
#include "lib/core/load.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/core/pixelrows.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/common/write_rows.h"
#include "lib/formats/workstation/workstation.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"

// ---- Utah raster

namespace {

// The header values that urtRead needs, as stored. Of the flags it uses 0x2 (no background), 0x4
// (a fourth plane) and 0x8 (a comment follows). mapLog2 is the power of two that gives the entries
// per map channel.
struct UrtHeader {
    uint16_t width, height;
    uint8_t flags, channels, bits, mapChannels, mapLog2;
};

ImageResult urtReadHeader(FileStream* stream, UrtHeader* h) {
    uint8_t b[15];
    const size_t got = streamRead(b, 1, sizeof b, stream);
    // Two bytes settle the magic, so a short file that has it is told apart from a foreign one.
    if (got < 2 || b[0] != 0x52 || b[1] != 0xCC) return kImageNotRecognised;
    if (got < sizeof b) return kImageReadError;  // cut past the magic
    // Bytes 2 to 5 are read with the header but not kept.
    h->width = uint16_t(b[6] | b[7] << 8);
    h->height = uint16_t(b[8] | b[9] << 8);
    h->flags = b[10];
    h->channels = b[11];
    h->bits = b[12];
    h->mapChannels = b[13];
    h->mapLog2 = b[14];
    // Only 8-bit samples are read, and two channels are refused. More than four pass here and are
    // refused in urtRead with a message.
    if (h->bits != 8 || h->channels == 2) return kImageNotRecognised;
    return kImageOk;
}

}  // namespace

ImageResult urtRead(FileStream* stream, ReadContext* ctx) {
    UrtHeader u{};
    ImageResult r = urtReadHeader(stream, &u);
    // Past the magic, a file that ends before its rows begin was cut.
    if (r == kImageReadError) return readerCutShort(ctx, "RLE");
    if (r) return r;
    if (u.channels > 4) return readerFail(ctx, kImageTryNext, kFailBadHeader, "RLE : Too many channels !");
    // The alpha flag makes four planes whatever the channel count. Zero channels are therefore a
    // picture only with this flag, and without it the file is refused below.
    const int planes = (u.flags & 0x4) ? 4 : u.channels;
    const int32_t width = u.width;
    // Background: one byte a channel, padded to an odd count (the header
    // then ends on an even length); a single filler byte without one. Its
    // first byte fills rows and the parts runs do not reach.
    const int backgroundBytes = (u.flags & 0x2) ? 1 : (u.channels / 2) * 2 + 1;
    // Five bytes are the most needed: three channels take 3 and four take 5.
    uint8_t backgroundRead[5] = {};
    if (streamRead(backgroundRead, 1, size_t(backgroundBytes), stream) != size_t(backgroundBytes))
        return readerCutShort(ctx, "RLE");
    const uint8_t background = backgroundRead[0];
    uint8_t palette[768] = {};
    bool havePalette = false;
    if (u.mapChannels) {
        // Any number of map channels is skipped; three give the palette.
        const int64_t entries = int64_t(1) << (u.mapLog2 > 16 ? 16 : u.mapLog2);
        // Each entry is 16 bits, so three channels of 256 entries take 1536 bytes. The exponent is
        // capped at 16 above, which keeps the shift and this product in range.
        const int64_t bytes = 2 * entries * u.mapChannels;
        if (bytes > streamBytesLeft(stream)) return readerCutShort(ctx, "RLE");
        for (int c = 0; c < u.mapChannels; ++c)
            for (int64_t i = 0; i < entries; ++i) {
                // Every entry is read to reach what follows the map, but only the first 256 of the
                // first three channels are kept, cut down to 8 bits.
                const uint16_t v = streamReadU16Le(stream);
                if (c < 3 && i < 256) palette[3 * i + c] = sample16To8(v);
            }
        havePalette = u.mapChannels == 3;
    }
    if (u.flags & 0x8) {
        // The comment is padded to an even length: 5 becomes 6, and 6 stays 6.
        const int32_t length = (streamReadU16Le(stream) + 1) & ~1;
        if (length > streamBytesLeft(stream)) return readerCutShort(ctx, "RLE");
        readerReadComment(ctx, stream, length);
    }
    if (planes == 0) return readerFail(ctx, kImageTryNext, kFailBadHeader, "RLE : No Image !");
    ImageHeaderRecord h;
    readerHeaderPlanes(&h, "Utah Raster", width, u.height, int16_t(planes), 8);
    h.orientation = kOrientBottomUp;
    h.compression = kCompressRle;
    // The width rounded up to even is the longest padded data run accepted below. The buffer for
    // it is taken before the picture begins, so a failure needs no readerEndImage.
    const int32_t chunk = (width + 1) & ~1;
    uint8_t* data = static_cast<uint8_t*>(std::malloc(size_t(chunk) + 2));
    if (!data) return kImageNoMemory;
    r = readerBeginImage(ctx, &h);
    if (r) {
        std::free(data);
        return r;
    }
    uint8_t* rows = h.rowBuffer;
    const size_t rowBytes = size_t(planes) * size_t(width);
    // The row buffer holds the planes of one row after another, channel c starting at c * width.
    // Each new row starts as background, because the runs write only what differs from it.
    std::memset(rows, background, rowBytes);
    // Without colour channels only the alpha plane can have data, so writing starts there.
    int channel = u.channels == 0 ? 3 : 0;
    int32_t x = 0, y = 0;
    // handed counts the rows given to the pipeline and y the rows the file has moved past. They
    // are kept apart because a skip can move y beyond the picture's height.
    int32_t handed = 0;
    bool done = false;
    while (!done && r == kImageOk && y < u.height) {
        const int op = streamGetc(stream);
        int operand = streamGetc(stream);
        // When the first of the two bytes is missing the second is too, so testing the operand
        // covers both.
        if (operand < 0) {
            r = kImageReadError;
            break;
        }
        // The 0x40 bit marks the long form: a 16-bit operand follows and replaces the byte just
        // read, which must still be consumed first.
        if (op & 0x40) {
            const uint16_t word = streamReadU16Le(stream);
            if (streamEof(stream)) {
                r = kImageReadError;
                break;
            }
            operand = word;
        }
        switch (op & ~0x40) {
        case 1: {
            // Moving on hands over the row in progress and then background rows for the lines
            // skipped. An operand of 3 gives the current row and two of background, stopping at
            // the picture's height.
            r = readerPutLines(ctx, -1, -1, 1);
            ++handed;
            std::memset(rows, background, rowBytes);
            for (int k = 1; k < operand && r == kImageOk && handed < u.height; ++k, ++handed)
                r = readerPutLines(ctx, -1, -1, 1);
            y += operand;
            x = 0;
            break;
        }
        case 2:
            // Operands 0 to 2 choose a colour plane and 255 the alpha plane; any other leaves the
            // channel as it was. In each case the position goes back to the start of the row.
            if (operand <= 2) channel = operand;
            else if (operand == 255) channel = 3;
            x = 0;
            break;
        case 3:
            x += operand;
            if (x >= width) r = kImageReadError;
            break;
        case 5: {
            // The count is stored less one, and the data are padded to an even length. An operand
            // of 4 means 5 bytes and one filler.
            const int32_t count = operand + 1;
            const int32_t padded = (count + 1) & ~1;
            // The length is checked before the read, as data holds little more than one row. Both
            // padded and chunk are even, so a run accepted here is at most chunk bytes.
            if (padded > chunk + 1 || streamRead(data, 1, size_t(padded), stream) != size_t(padded)) {
                r = kImageReadError;
                break;
            }
            // Data for a channel beyond the planes is dropped.
            if (channel < planes && x < width) {
                // A run that reaches past the row is clipped, while x still moves by the full
                // count.
                const int32_t n = count < width - x ? count : width - x;
                std::memcpy(rows + size_t(channel) * width + x, data, size_t(n));
            }
            x += count;
            break;
        }
        case 6: {
            const int value = streamGetc(stream);
            // The run's value is followed by a filler byte, and both must be there.
            if (streamGetc(stream) < 0 || value < 0) {
                r = kImageReadError;
                break;
            }
            const int32_t count = operand + 1;
            if (channel < planes && x < width) {
                const int32_t n = count < width - x ? count : width - x;
                std::memset(rows + size_t(channel) * width + x, value, size_t(n));
            }
            x += count;
            break;
        }
        case 7:
            done = true;
            break;
        default:
            // An unknown code is passed over; its operand has already been read, so the stream
            // stands at the next code.
            if (op < 0) r = kImageReadError;
            break;
        }
    }
    // The row in progress at the end, then background for rows never sent.
    if (r == kImageOk && handed < u.height) {
        r = readerPutLines(ctx, -1, -1, 1);
        ++handed;
        std::memset(rows, background, rowBytes);
        for (; handed < u.height && r == kImageOk; ++handed) r = readerPutLines(ctx, -1, -1, 1);
    }
    std::free(data);
    readerEndImage(ctx, 0x100, 8, havePalette ? palette : nullptr);
    // The truncated message is set only if no earlier step has left one of its own.
    if (r == kImageReadError && !ctx->message[0]) readerSetTruncated(ctx, "RLE");
    return r;
}

// ---- Stardent AVS

ImageResult avsRead(FileStream* stream, ReadContext* ctx) {
    // The header is just these two words, so without a magic number the size limits are the only
    // check on the contents.
    const uint32_t width = streamReadU32Be(stream);
    const uint32_t height = streamReadU32Be(stream);
    // The format is known by its name alone: a shorter file was cut.
    if (streamEof(stream)) return readerCutShort(ctx, "AVS");
    if (width < 1 || width > 16000 || height < 1 || height > 16000) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Stardent AVS X image", int32_t(width), int32_t(height), 32);
    h.layoutFlags = kRowArgb;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = readerReadRawLines(stream, ctx, &h);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- MIFF

namespace {

// Includes the terminator, so keys and values can hold up to 255 characters.
constexpr int kMiffText = 256;

// 1: key and value; -1: a comment or unusable item; 0: end of header.
int miffReadHeaderItem(FileStream* stream, char* key, char* value) {
    int c;
    for (;;) {
        c = streamGetc(stream);
        if (c < 0) return 0;
        if (c == '{') {
            // Braces enclose free text that may hold anything, '=' and ':' included, so it is
            // skipped whole.
            do c = streamGetc(stream);
            while (c >= 0 && c != '}');
            return c < 0 ? 0 : -1;
        }
        if (c == ':') {
            // The byte after the colon belongs to the mark and is taken here, so the stream stands
            // at the first byte of the map or the pixels.
            streamGetc(stream);
            return 0;
        }
        if (std::isspace(c)) continue;
        // A control or binary character ends the header at once. A foreign file is thus left with
        // no identification and is not recognised.
        if (!std::isprint(c)) return 0;
        // A key starts with a letter; other printable characters before it are passed over.
        if (std::isalpha(c)) break;
    }
    int n = 0;
    bool usable = true;
    // An overlong key or value is read to its end all the same, so the next item starts in the
    // right place, but the item is then reported as unusable.
    while (c >= 0 && c != ' ' && c != '\t' && c != '=' && c != '\n') {
        if (n < kMiffText - 1) key[n++] = char(c);
        else usable = false;
        c = streamGetc(stream);
    }
    key[n] = 0;
    // A word without '=' is not an item and is dropped.
    if (c != '=') return -1;
    n = 0;
    c = streamGetc(stream);
    while (c >= 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        if (n < kMiffText - 1) value[n++] = char(c);
        else usable = false;
        c = streamGetc(stream);
    }
    value[n] = 0;
    return usable ? 1 : -1;
}

enum MiffCoding { kMiffPlain, kMiffRle, kMiffZip };

// The values set here hold for keys the header leaves out: direct colour, 24 bits, 8-bit samples
// and no compression. bits counts a pixel as if its samples had 8 bits and depth is the real size
// of a sample, so 16-bit RGB has bits 24 and depth 16.
struct MiffHeader {
    bool pseudo = false;
    int bits = 24;
    int32_t width = 0, height = 0, colors = 0;
    bool rle = false;
    bool zip = false;
    bool unknownCoding = false;
    char coding[kMiffText] = {};
    int depth = 8;
    bool grey = false;  // colorspace=Gray: one sample a pixel in the direct class
    bool cmyk = false;
    bool floats = false;  // quantum:format=floating-point: samples are IEEE floats of the depth
};

// The file's rows as stored: plain, run-length records (a pixel and a count
// byte, giving count + 1 pixels), or one zlib stream handed out in chunks,
// each after its big-endian 4-byte length.
struct MiffRows {
    FileStream* stream;
    MiffCoding coding;
    size_t pixelBytes;
    // Holds one pixel and its count byte, at most 4 samples of 2 bytes plus 1, which is 9.
    uint8_t pixel[16] = {};
    // Kept between calls, so a run may go on from one row into the next.
    int64_t left = 0;  // run-length: copies of `pixel` still to give
    z_stream z{};
    // zOpen is set only once inflateInit has succeeded, so the destructor ends only a decoder that
    // exists.
    bool zOpen = false, zEnded = false;
    uint8_t* chunk = nullptr;
    size_t chunkSize = 0;

    // The object owns the decoder state and the chunk buffer, so it must not be copied: both
    // copies would release them.
    ~MiffRows() {
        if (zOpen) inflateEnd(&z);
        std::free(chunk);
    }

    // Gives the next bytes of the picture, so rows must be asked for in order and none skipped.
    // For run-length data bytes must be a multiple of pixelBytes, or the last copy would write
    // past the row.
    ImageResult read(uint8_t* row, size_t bytes) {
        if (coding == kMiffPlain) return streamRead(row, 1, bytes, stream) == bytes ? kImageOk : kImageReadError;
        if (coding == kMiffRle) {
            for (size_t at = 0; at < bytes; at += pixelBytes) {
                if (left == 0) {
                    // For 8-bit RGB a record is 4 bytes; a count byte of 4 gives five pixels.
                    if (streamRead(pixel, 1, pixelBytes + 1, stream) != pixelBytes + 1) return kImageReadError;
                    left = int64_t(pixel[pixelBytes]) + 1;
                }
                std::memcpy(row + at, pixel, pixelBytes);
                --left;
            }
            return kImageOk;
        }
        if (!zOpen) {
            if (inflateInit(&z) != Z_OK) return kImageNoMemory;
            zOpen = true;
        }
        // The decoder writes straight into the row. Input left when the row is full stays in z and
        // serves the next call.
        z.next_out = row;
        z.avail_out = uInt(bytes);
        while (z.avail_out > 0) {
            if (z.avail_in == 0) {
                if (zEnded) return kImageReadError;
                uint8_t b[4];
                if (streamRead(b, 1, 4, stream) != 4) return kImageReadError;
                const uint32_t n = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
                // The length is checked against the bytes left before it is used as a buffer size.
                // A zero length would bring no input, so it is refused too.
                if (n == 0 || int64_t(n) > streamBytesLeft(stream)) return kImageReadError;
                // The buffer only grows and is used again for later chunks. The old pointer is
                // kept until realloc has succeeded, so the destructor can still free it.
                if (n > chunkSize) {
                    uint8_t* grown = static_cast<uint8_t*>(std::realloc(chunk, n));
                    if (!grown) return kImageNoMemory;
                    chunk = grown;
                    chunkSize = n;
                }
                if (streamRead(chunk, 1, n, stream) != n) return kImageReadError;
                z.next_in = chunk;
                z.avail_in = n;
            }
            const int rc = inflate(&z, Z_SYNC_FLUSH);
            // Z_BUF_ERROR only says that nothing could be done without more input, and the loop
            // then fetches the next chunk. A stream that ends exactly with the row is good; one
            // that ends before the row is full is an error.
            if (rc == Z_STREAM_END) zEnded = true;
            else if (rc != Z_OK && rc != Z_BUF_ERROR) return kImageReadError;
            if (zEnded && z.avail_out > 0) return kImageReadError;
        }
        return kImageOk;
    }
};

}  // namespace

ImageResult miffRead(FileStream* stream, ReadContext* ctx) {
    char key[kMiffText], value[kMiffText];
    MiffHeader m;
    bool identified = false;
    for (;;) {
        const int got = miffReadHeaderItem(stream, key, value);
        if (got == 0) break;
        if (got < 0) continue;
        // The first usable item must be the identification; comments before it do not count.
        // Everything else is judged only after that.
        if (!identified) {
            if (std::strcmp(key, "id") != 0 || std::strcmp(value, "ImageMagick") != 0) return kImageNotRecognised;
            identified = true;
            continue;
        }
        if (!std::strcmp(key, "class")) {
            if (!std::strcmp(value, "PseudoClass")) m.pseudo = true, m.bits = 8;
            else if (!std::strcmp(value, "DirectClass")) m.pseudo = false, m.bits = 24;
        } else if (!std::strcmp(key, "matte")) {
            // The alpha channel counts only while bits is 24, which leaves out the pseudo class. A
            // class item sets bits anew, so the matte item has to come after it, as miffWrite puts
            // it.
            if (!std::strcmp(value, "True") && m.bits == 24) m.bits = 32;
        } else if (!std::strcmp(key, "columns")) {
            m.width = std::atoi(value);
        } else if (!std::strcmp(key, "rows")) {
            m.height = std::atoi(value);
        } else if (!std::strcmp(key, "colors")) {
            m.colors = std::atoi(value);
        } else if (!std::strcmp(key, "colorspace")) {
            m.grey = !stringCompareNoCase(value, "Gray");
            m.cmyk = !stringCompareNoCase(value, "CMYK");
        } else if (!std::strcmp(key, "depth")) {
            m.depth = std::atoi(value);
        } else if (!std::strcmp(key, "quantum:format")) {
            m.floats = !stringCompareNoCase(value, "floating-point");
        } else if (!std::strcmp(key, "compression")) {
            // This coding is refused on the spot; other unknown ones are kept by name and refused
            // after the header.
            if (!std::strcmp(value, "QEncoded")) {
                return readerFail(ctx, kImageTryNext, kFailUnsupported, "MIFF : Compression QEncoded not supported !");
            }
            m.rle = !std::strcmp(value, "RunlengthEncoded") || !std::strcmp(value, "RLE");
            m.zip = !std::strcmp(value, "Zip");
            m.unknownCoding = !m.rle && !m.zip && std::strcmp(value, "None") != 0;
            infoTextCopy(m.coding, sizeof m.coding, value);
        }
    }
    if (!identified) return kImageNotRecognised;
    // The header ends at its ":" mark; the file's end before it cut the file.
    if (streamEof(stream)) return readerCutShort(ctx, "MIFF");
    // Floats of 16 bits would be read as integers of the same size.
    if (m.floats || (m.depth != 8 && m.depth != 16)) {
        char message[64];
        std::snprintf(
            message, sizeof message,
            m.floats ? "MIFF : %d-bit floating-point samples not supported !" : "MIFF : Depth %d not supported !",
            m.depth);
        return readerFail(ctx, kImageTryNext, kFailUnsupported, message);
    }
    // Data of another coding would only be read as noise.
    if (m.unknownCoding) {
        char message[kMiffText + 64];
        std::snprintf(message, sizeof message, "MIFF : Compression %s not supported !", m.coding);
        return readerFail(ctx, kImageTryNext, kFailUnsupported, message);
    }
    // The map and the 8-bit indices have room for 256 colours. A count of 0 is let through and
    // gives a picture without a palette.
    if (m.pseudo && (m.colors < 0 || m.colors > 256)) {
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "MIFF : Too many colors !");
    }
    if (m.width < 1 || m.height < 1) return kImageNotRecognised;
    // Four inks a pixel would be read as shifted colours.
    if (!m.pseudo && m.cmyk) {
        return readerFail(ctx, kImageTryNext, kFailUnsupported, "MIFF : Colorspace CMYK not supported !");
    }
    if (!m.pseudo && m.grey) {
        if (m.bits == 32) {
            return readerFail(ctx, kImageTryNext, kFailUnsupported, "MIFF : Grey with alpha not supported !");
        }
        // Direct class starts with 24 bits; grey has one sample a pixel, so it drops to 8.
        m.bits = 8;
    }
    const int bytesPerPixel = m.bits / 8;
    // 16-bit files store two big-endian bytes for each sample (and index).
    const size_t sampleBytes = size_t(m.depth / 8);
    // The row length is stored in 32 bits below, so a wider row is refused before the cast.
    if (int64_t(m.width) * bytesPerPixel > 0x7FFFFFFF) return kImageNotRecognised;
    static const char* const kTexts[2][2] = {{"Image Magick (DirectClass)", "Image Magick (DirectClass - RLE)"},
                                             {"Image Magick (DirectClass+Alpha)",
                                              "Image Magick (DirectClass+Alpha - RLE)"}};
    const char* text = m.pseudo ? (m.rle ? "Image Magick (PseudoClass - RLE)" : "Image Magick (PseudoClass)")
                       : m.bits == 8 ? (m.rle ? "Image Magick (Gray - RLE)" : "Image Magick (Gray)")
                                     : kTexts[m.bits == 32][m.rle];
    ImageHeaderRecord h;
    readerHeaderPixels(&h, text, m.width, m.height,
                       m.pseudo ? (m.colors > 0 ? paletteBitsForColors(m.colors) : 8) : m.bits);
    // Indices and grey levels come a byte each.
    if (m.pseudo || m.bits == 8) h.layoutFlags = kRowUnpackedSamples;
    h.bytesPerPlane = int32_t(int64_t(m.width) * bytesPerPixel);
    if (m.rle) h.compression = kCompressRle;
    if (m.zip) h.compression = kCompressZip;
    if (m.depth == 16) h.fullBits = 16;

    uint8_t palette[768] = {};
    if (m.pseudo && m.colors > 0) {
        // Room for 256 colours of three samples at two bytes each.
        uint8_t map[768 * 2];
        const size_t entries = size_t(m.colors) * 3;
        // The element size is the sample size, so the result counts samples and is compared with
        // entries, not with bytes.
        if (streamRead(map, sampleBytes, entries, stream) != entries) return readerCutShort(ctx, "MIFF");
        for (size_t i = 0; i < entries; ++i) palette[i] = sampleBytes == 1 ? map[i] : sample16To8(be16(map + 2 * i));
    }
    // Counts samples after reduction to 8 bits. At 16 bits the file row is twice as long: 100 RGB
    // pixels are 300 samples but 600 bytes, so the file's row gets a buffer of its own.
    const size_t samples = size_t(m.width) * size_t(bytesPerPixel);
    uint8_t* fileRow = static_cast<uint8_t*>(checkedMalloc(uint64_t(samples) * sampleBytes));
    if (!fileRow) return kImageNoMemory;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) {
        std::free(fileRow);
        return r;
    }
    // One object serves all rows, because it carries unfinished runs and the decoder state from
    // row to row.
    MiffRows rows{stream, m.zip ? kMiffZip : m.rle ? kMiffRle : kMiffPlain, size_t(bytesPerPixel) * sampleBytes};
    for (int32_t y = 0; y < m.height && r == kImageOk; ++y) {
        r = rows.read(fileRow, samples * sampleBytes);
        // A row that could not be read in full is not handed over.
        if (r != kImageOk) break;
        if (sampleBytes == 1) std::memcpy(h.rowBuffer, fileRow, samples);
        else if (m.pseudo)
            for (size_t i = 0; i < samples; ++i) {
                const uint16_t index = be16(fileRow + 2 * i);
                // A 16-bit index above 255 is held at 255, as the palette has no entries beyond
                // that.
                h.rowBuffer[i] = uint8_t(index > 255 ? 255 : index);
            }
        else
            for (size_t i = 0; i < samples; ++i) h.rowBuffer[i] = sample16To8(be16(fileRow + 2 * i));
        // Run-length records of matte files hold the opacity (0 opaque), not the alpha.
        if (m.rle && m.bits == 32)
            for (size_t i = 3; i < samples; i += 4) h.rowBuffer[i] = uint8_t(255 - h.rowBuffer[i]);
        r = readerPutLines(ctx, -1, -1, 1);
    }
    std::free(fileRow);
    // A cut file is told as truncated; a Zip stream that stops before that is damaged.
    if (r == kImageReadError && m.zip && !streamEof(stream))
        readerFail(ctx, r, kFailBadData, "MIFF : Zip data damaged !");
    readerEndImage(ctx, 0x100, 8, m.pseudo && m.colors > 0 ? palette : nullptr);
    return r;
}

ImageResult miffWrite(StreamSource* source, WriteContext* ctx) {
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    const bool trueColour = ctx->pixelType == kPixTrueColor;
    // True colour is written as it is with 24 or 32 bits; all other pixel types become 8-bit
    // indices with a map.
    const int bits = trueColour ? (ctx->bitsPerPixel == 32 ? 32 : 24) : 8;
    int colors = ctx->colorsUsed;
    // A colour count outside 1 to 256 is replaced by the full number, 2 for bilevel and 256
    // otherwise, since the same number goes into the header and sets the length of the map.
    if (colors < 1 || colors > 256) colors = ctx->pixelType == kPixBilevel ? 2 : 256;
    // The identification is the first item after the braces, as miffRead demands.
    streamWriteString(out, "{\n  Created with Tarvel\n}\nid=ImageMagick\n");
    if (trueColour) {
        streamWriteString(out, "class=DirectClass\n");
        if (bits == 32) streamWriteString(out, "matte=True\n");
    } else {
        streamPrintf(out, "class=PseudoClass colors=%d\n", colors);
    }
    streamPrintf(out, "columns=%d rows=%d\n", ctx->width, ctx->height);
    // The colon and exactly one line end close the header, and the data follow at once. No
    // compression item is written, so the rows are read back as plain.
    streamWriteString(out, "\n:\n");
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.planes = 1;
    h.bitsPerPlane = int16_t(bits);
    h.bytesPerPlane = bits / 8 * ctx->width;
    if (!trueColour) {
        // The indices and the map must be in the form the file needs, so both are asked for before
        // beginWrite.
        h.paletteForm = 0x100;
        h.paletteBits = 8;
    }
    infoTextCopy(h.formatName, sizeof h.formatName, "Image Magick");
    ImageResult r = ctx->beginWrite(ctx, &h);
    if (r) {
        // The stream is open by now, so a failed start has to close it.
        ctx->streamClose(out);
        return r;
    }
    // The map goes directly between the header and the rows, three bytes for each of the colours
    // announced. A failure is passed on through r to the calls below, and the file is still
    // closed.
    if (!trueColour && streamWrite(h.palette, 3, size_t(colors), out) != size_t(colors)) r = kImageWriteError;
    r = writeFetchedRows(ctx, &h, out, size_t(h.bytesPerPlane), r);
    return closeWrittenFile(ctx, out, r);
}

// ---- format table rows
extern const FormatDescriptor fmtMiff = {kFormatProbe, "miff", "Image Magick file", "mif,miff",
    miffRead, miffWrite, standardWriteCaps};
extern const FormatDescriptor fmtRle = {kFormatProbe, "rle", "Utah raster image", "rle,urt", urtRead};
// There is no mark in the file to probe for, so the flags are 0 and avsRead relies on the name.
extern const FormatDescriptor fmtAvs = {0, "avs", "Stardent AVS X", "x,avs,mbfs,mbfavs", avsRead};
