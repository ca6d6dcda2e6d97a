// Psion Series 3 picture files (1-bit planes) and Series 5 multi-bitmap
// files (1 to 32 bits, plain or run-length coded), read and written.
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/begin_image.h"
#include "lib/formats/common/bits.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/handheld/handheld.h"
#include "lib/formats/common/writecaps.h"

// Sixteen 3-byte colours, indexed by pixel value, that psion5ReadImage hands over for 4-bit
// pictures whose colour field is not zero.
const uint8_t psion5Palette16[48] = {
    0,   0,   0,   85,  85,  85,  128, 0,   0,   128, 128, 0,   0,   128, 0,   255,
    0,   0,   255, 255, 0,   0,   255, 0,   255, 0,   255, 0,   0,   255, 0,   255,
    255, 128, 0,   128, 0,   0,   128, 0,   128, 128, 170, 170, 170, 255, 255, 255,
};

// Fills all 256 entries, so rgb must have room for 768 bytes. The order is 108 colours of a 6x6x6
// cube (blue steps 0 to 2), 40 extra shades, then the other 108 cube colours. The order is the
// pixel numbering, so moving a part would recolour pictures.
void psion5Palette256(uint8_t* rgb) {
    uint8_t* p = rgb;
    // Captures p by reference, so each call goes on where the last write ended. Red changes
    // fastest, then green, then blue; steps of 51 take 0..5 to 0..255.
    auto cube = [&p](int firstBlue) {
        for (int b = firstBlue; b < firstBlue + 3; ++b)
            for (int g = 0; g < 6; ++g)
                for (int r = 0; r < 6; ++r) {
                    *p++ = uint8_t(r * 51);
                    *p++ = uint8_t(g * 51);
                    *p++ = uint8_t(b * 51);
                }
    };
    static const uint8_t kLow[5] = {17, 34, 68, 85, 119};
    static const uint8_t kHigh[5] = {136, 170, 187, 221, 238};
    // Channel masks (red, green, blue) of the eight groups of extra shades.
    static const uint8_t kGroups[8] = {7, 4, 2, 1, 1, 2, 4, 7};
    cube(0);
    // Groups 0 to 3 use the dark values and 4 to 7 the light ones, with the masks mirrored. Entry
    // 108 is therefore the grey 17, 17, 17 and entry 147 the grey 238, 238, 238.
    for (int g = 0; g < 8; ++g)
        for (int i = 0; i < 5; ++i) {
            const uint8_t v = g < 4 ? kLow[i] : kHigh[i];
            *p++ = kGroups[g] & 4 ? v : 0;
            *p++ = kGroups[g] & 2 ? v : 0;
            *p++ = kGroups[g] & 1 ? v : 0;
        }
    cube(3);
}

// Works out the CRC of one byte bit by bit, highest bit first. With polynomial 0x1021 and initial
// 0, byte 1 reaches the top bit only in the eighth round, so its entry is 0x1021 itself.
uint16_t crc16TableEntry(uint8_t byte, uint16_t polynomial, uint16_t initial) {
    uint16_t v = initial;
    uint16_t b = uint16_t(byte << 8);
    for (int i = 0; i < 8; ++i, b = uint16_t(b << 1))
        v = ((v ^ b) & 0x8000) ? uint16_t((v << 1) ^ polynomial) : uint16_t(v << 1);
    return v;
}

// The table must hold 256 entries. Starting each entry from 0 is what lets psion3WriteImage fold a
// whole byte into a running CRC with one lookup.
void crc16BuildTable(uint16_t* table) {
    for (int i = 0; i < 256; ++i) table[i] = crc16TableEntry(uint8_t(i), 0x1021, 0);
}

namespace {

// Both Series 3 layouts start through here. The layout flags have to be in the header before
// readerBeginImage gets it.
ImageResult beginPlain(ReadContext* ctx, ImageHeaderRecord* h, int32_t width, int32_t height, int planes, int bits,
                       int32_t rowBytes, uint32_t layoutFlags, const char* text) {
    deviceHeaderInit(h, width, height, planes, bits, rowBytes, text);
    h->layoutFlags = layoutFlags;
    return readerBeginImage(ctx, h);
}

// The leftmost pixel of a Series 5 byte sits in its lowest bits; the
// library wants it in the top bits.
void reorderPixels(uint8_t* row, size_t count, int bits) {
    // Samples of 8 bits or more fill whole bytes and have no order to change. Below that, bits
    // must divide 8, which holds for the 1, 2 and 4 the callers let through.
    if (bits >= 8) return;
    const int mask = (1 << bits) - 1;
    for (size_t i = 0; i < count; ++i) {
        unsigned in = row[i], out = 0;
        // Takes pixels from the low end and pushes them in from the right, so the first one ends
        // up on top. At 2 bits, 0xE4 holds the pixels 0, 1, 2, 3 and becomes 0x1B.
        for (int k = 0; k < 8 / bits; ++k, in >>= bits) out = out << bits | (in & unsigned(mask));
        row[i] = uint8_t(out);
    }
}

// Multiplying by 17 spreads 0..15 evenly over 0..255, so 0x0F80 gives 255, 136, 0. The top four
// bits are ignored, which lets decode12BitRle pass a word with its run count still in it.
void expand444(uint8_t* out, uint16_t word) {
    out[0] = uint8_t(((word >> 8) & 15) * 17);
    out[1] = uint8_t(((word >> 4) & 15) * 17);
    out[2] = uint8_t((word & 15) * 17);
}

}  // namespace

// ---- Series 3

ImageResult psion3ReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[8];
    const size_t got = streamRead(head, 1, 8, stream);
    // The mark is whole but the rest of the file header is not: cut.
    if (got >= 4 && got < 8 && std::memcmp(head, "PIC\xDC", 4) == 0) return readerCutShort(ctx, nullptr);
    // The literal is split because "\xDC00" would be read as one long hexadecimal escape.
    if (got != 8 || std::memcmp(head, "PIC\xDC" "00", 6) != 0) return kImageNotRecognised;
    // The count is taken as signed, so values from 0x8000 up turn negative and fail the range
    // check. That check also keeps the loop below inside offsets[8].
    const int n = int16_t(le16(head + 6));
    if (n < 1 || n > 8) return kImageNotRecognised;
    int64_t offsets[8];
    int32_t width = 0, height = 0;
    // Each bitmap has a 12-byte descriptor. Width and height are overwritten on each pass, so the
    // last descriptor sets the size used for all the bitmaps.
    for (int i = 0; i < n; ++i) {
        uint8_t d[12];
        if (streamRead(d, 1, 12, stream) != 12) return readerCutShort(ctx, nullptr);
        width = le16(d + 2);
        height = le16(d + 4);
        // A stored offset counts from the end of its own descriptor. For the first bitmap that
        // point is byte 20 and for the second byte 32, so a stored 0 in a one-bitmap file means
        // byte 20.
        offsets[i] = int64_t(le32(d + 8)) + 8 + 12 * (i + 1);
    }
    if (width < 1 || height < 1) return kImageNotRecognised;
    // Stored rows are padded to 16 bits: 17 pixels take 4 bytes.
    const int32_t rowBytes = (width + 15) / 16 * 2;
    ImageHeaderRecord h;
    // Exactly two bitmaps are merged into one grey plane with a byte per sample, so the row is
    // width bytes long. Any other count goes out as that many separate 1-bit planes.
    ImageResult r = n == 2 ? beginPlain(ctx, &h, width, height, 1, 2, width, uint32_t(kRowUnpackedSamples),
                                        "Psion Series 3 Bitmap file")
                           : beginPlain(ctx, &h, width, height, n, 1, rowBytes, n > 1 ? uint32_t(kRowPlaneByPlane) : 0u,
                                        "Psion Series 3 Bitmap file");
    if (r) return r;
    if (n == 2) {
        // Four grey levels: the first bitmap is the dark half, the second
        // the light one.
        const bool fits = offsets[0] + int64_t(rowBytes) * height <= stream->size;
        // Each output row needs bits from both bitmaps, so the first is kept whole in memory while
        // the second is read row by row. Testing the size against the file first avoids allocating
        // for rows that cannot be there.
        uint8_t* first = fits ? static_cast<uint8_t*>(checkedMalloc(uint64_t(rowBytes) * height)) : nullptr;
        uint8_t* second = static_cast<uint8_t*>(checkedMalloc(uint64_t(rowBytes)));
        // This test has to come before the null test: first is also null when the bitmap does not
        // fit, and that would be reported as lack of memory.
        if (!fits) {
            r = kImageReadError;  // the first bitmap cannot all be there
        } else if (!first || !second) {
            r = kImageNoMemory;
        } else if (!streamSeekInside(stream, offsets[0]) ||
                   streamRead(first, 1, size_t(rowBytes) * height, stream) != size_t(rowBytes) * height ||
                   !streamSeekInside(stream, offsets[1])) {
            r = kImageReadError;
        }
        for (int32_t y = 0; y < height && r == kImageOk; ++y) {
            if (streamRead(second, 1, size_t(rowBytes), stream) != size_t(rowBytes)) {
                r = kImageReadError;
                break;
            }
            const uint8_t* dark = first + int64_t(y) * rowBytes;
            for (int32_t x = 0; x < width; ++x) {
                // The leftmost pixel is in the lowest bit of each byte, hence the shift by x & 7
                // without reversing the row first.
                const int a = (second[x >> 3] >> (x & 7)) & 1, b = (dark[x >> 3] >> (x & 7)) & 1;
                // Set bits darken: both set give 0, the dark one alone 1, the light one alone 2,
                // and neither 3, the lightest level.
                h.rowBuffer[x] = uint8_t((1 - a) + 2 * (1 - b));
            }
            r = readerPutLines(ctx, -1, y, 1);
        }
        // All outcomes after readerBeginImage arrive here, and free accepts the null left by a
        // failed or skipped allocation.
        std::free(first);
        std::free(second);
        readerEndImage(ctx, 0, 0, nullptr);
        // Every read error here is a bitmap that runs past the end of the file.
        if (r == kImageReadError && !ctx->message[0]) readerCutShort(ctx, nullptr);
        return r;
    }
    for (int p = 0; p < n && r == kImageOk; ++p) {
        // Planes are found by their own offsets and need not follow one another. A failed seek
        // sets r, which keeps the row loop from starting.
        if (!streamSeekInside(stream, offsets[p])) r = kImageReadError;
        for (int32_t y = 0; y < height && r == kImageOk; ++y) {
            if (streamRead(h.rowBuffer, 1, size_t(rowBytes), stream) != size_t(rowBytes)) {
                r = kImageReadError;
                break;
            }
            // The file has the leftmost pixel in the lowest bit, while the library's rows have it
            // in the highest.
            reverseBitsInBytes(h.rowBuffer, size_t(rowBytes));
            r = readerPutLines(ctx, p, y, 1);
        }
    }
    readerEndImage(ctx, 1, 0, nullptr);
    if (r == kImageReadError && !ctx->message[0]) readerCutShort(ctx, nullptr);
    return r;
}

ImageResult psion3WriteImage(StreamSource* source, WriteContext* ctx) {
    if (ctx->pixelType != kPixBilevel) return kImageBadPixelType;
    // Sides are 16-bit fields: larger ones cannot be stored.
    if (ctx->width > 0xFFFF || ctx->height > 0xFFFF) return kImageBadPixelType;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    const int32_t rowBytes = (ctx->width + 15) / 16 * 2;
    // Bytes of a row that hold pixels; the rest, up to rowBytes, is padding. For 17 pixels that is
    // 3 of 4 bytes.
    const size_t used = size_t(ctx->width + 7) / 8;
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.planes = 1;
    h.bitsPerPlane = 1;
    h.bytesPerPlane = rowBytes;
    infoTextCopy(h.formatName, sizeof h.formatName, "Psion Serie 3 Bitmap file");
    ImageResult r = ctx->beginWrite(ctx, &h);
    if (r) {
        ctx->streamClose(out);
        return r;
    }
    // An 8-byte file header with a count of 1, then one descriptor. Its CRC field at bytes 8 and 9
    // stays zero until the rows are written, and its zero offset places the data right after these
    // 20 bytes.
    uint8_t head[20] = {'P', 'I', 'C', 0xDC, '0', '0', 1, 0};
    head[10] = uint8_t(ctx->width);
    head[11] = uint8_t(ctx->width >> 8);
    head[12] = uint8_t(ctx->height);
    head[13] = uint8_t(ctx->height >> 8);
    const uint32_t dataSize = uint32_t(ctx->height) * uint32_t(rowBytes);
    head[14] = uint8_t(dataSize);
    head[15] = uint8_t(dataSize >> 8);
    if (streamWrite(head, 1, 20, out) != 20) r = kImageReadError;
    uint16_t table[256];
    crc16BuildTable(table);
    uint16_t crc = 0;
    // A failed write is kept in r while the loop goes on; a failing getLines ends it and puts its
    // own result in r.
    for (int32_t y = 0; y < ctx->height && r != kImageCancelled; ++y) {
        const ImageResult g = ctx->getLines(ctx, y, 1);
        if (g) {
            r = g;
            break;
        }
        // Padding past the pixels is stored clear (white).
        std::memset(h.rowBuffer + used, 0xFF, size_t(rowBytes) - used);
        // The rows are turned to the file's bit order and then inverted, since a set bit is dark
        // in the file. The 0xFF padding becomes 0 in the same pass.
        reverseBitsInBytes(h.rowBuffer, size_t(rowBytes));
        for (int32_t i = 0; i < rowBytes; ++i) {
            h.rowBuffer[i] = uint8_t(~h.rowBuffer[i]);
            // The CRC covers the bytes as stored, padding included, so it has to be updated after
            // the inversion.
            crc = uint16_t((crc << 8) ^ table[h.rowBuffer[i] ^ (crc >> 8)]);
        }
        if (streamWrite(h.rowBuffer, 1, size_t(rowBytes), out) != size_t(rowBytes)) r = kImageReadError;
    }
    const uint8_t crcBytes[2] = {uint8_t(crc), uint8_t(crc >> 8)};
    // The CRC is known only after the last row, so the stream must be able to seek back to byte 8.
    // It is stored low byte first.
    if (streamSeek(out, 8, SEEK_SET) != 0 || streamWrite(crcBytes, 1, 2, out) != 2) r = kImageReadError;
    ctx->endWrite(ctx);
    // Buffered data may fail to reach the disk only when flushed, so the check has to come before
    // the stream is closed.
    if (r == kImageOk && out->file && (std::fflush(out->file) != 0 || std::ferror(out->file))) r = kImageReadError;
    ctx->streamClose(out);
    return r;
}

// ---- Series 5

namespace {

// First word of a file whose 20-byte header gives the position of the bitmap table.
constexpr uint32_t kPsionFileStore = 0x10000037;
// First word of the ROM form, where the bitmap table follows at once and each bitmap header has
// extra bytes around it.
constexpr uint32_t kPsionRom = 0x10000041;

// What the three header readers below collect for the chosen bitmap. Width and height are
// converted from unsigned fields, so large stored values can come out negative; psion5ReadImage
// rejects sides below 1.
struct Psion5Bitmap {
    bool rom;
    int64_t offset;
    int32_t width, height;
    uint32_t bits, colour, compression;
};

ImageResult psion5ReadFileHeader(FileStream* stream, bool* rom, int64_t* tableOffset) {
    uint8_t b[20];
    if (streamRead(b, 1, 4, stream) != 4) return kImageNotRecognised;
    const uint32_t first = le32(b);
    *rom = first == kPsionRom;
    if (*rom) {
        *tableOffset = 4;
        return kImageOk;
    }
    if (first != kPsionFileStore) return kImageNotRecognised;
    if (streamRead(b + 4, 1, 16, stream) != 16) return kImageReadError;
    // The fourth word is compared with two fixed values, not computed, and either value is
    // accepted with either second word.
    const uint32_t second = le32(b + 4), sum = le32(b + 12);
    if ((second != 0x10000042 && second != 0x1000008A) || le32(b + 8) != 0 ||
        (sum != 0x47396439 && sum != 0x4739525E))
        return kImageNotRecognised;
    *tableOffset = le32(b + 16);
    return kImageOk;
}

// Picks the bitmap to read and finds its header position. A table offset of 0 skips the seek, so
// the count is then read from where the stream stands.
ImageResult psion5ReadBitmapOffset(FileStream* stream, ReadContext* ctx, int64_t tableOffset, int64_t* offset) {
    if (tableOffset != 0 && !streamSeekInside(stream, tableOffset)) return kImageReadError;
    uint8_t b[4];
    if (streamRead(b, 1, 4, stream) != 4) return kImageReadError;
    const uint32_t count = le32(b);
    // The upper limit also keeps the read below within the 1024-byte table.
    if (count < 1 || count > 256) return kImageNotRecognised;
    ctx->imageCount = int32_t(count);
    int32_t page = ctx->params.page;
    // A page past the end becomes the last one and is written back to the parameters. A negative
    // page also selects the last one, but the parameter keeps its value.
    if (page >= int32_t(count)) page = ctx->params.page = int32_t(count) - 1;
    if (page < 0) page = int32_t(count) - 1;
    uint8_t table[256 * 4];
    // Only the entries up to the chosen page are read, so a file cut later in the table still
    // works. Page 2 reads 3 entries and takes the offset at byte 8.
    if (streamRead(table, 4, size_t(page) + 1, stream) != size_t(page) + 1) return kImageReadError;
    *offset = le32(table + 4 * page);
    return kImageOk;
}

// On success the stream stands at the first byte of pixel data. psion5ReadImage reads on from
// there without seeking, so nothing may move the stream in between.
ImageResult psion5ReadBitmapHeader(FileStream* stream, Psion5Bitmap* bm) {
    if (!streamSeekInside(stream, bm->offset)) return kImageReadError;
    uint8_t b[40];
    // The ROM form has 20 bytes before the common 40-byte header, starting with a mark of its own,
    // and 8 more after it that are skipped below.
    if (bm->rom) {
        if (streamRead(b, 1, 20, stream) != 20) return kImageReadError;
        if (le32(b) != 0x10000040) return kImageNotRecognised;
    }
    if (streamRead(b, 1, 40, stream) != 40) return kImageReadError;
    if (le32(b + 4) != 40 || le32(b + 32) != 0) return kImageNotRecognised;
    bm->width = int32_t(le32(b + 8));
    bm->height = int32_t(le32(b + 12));
    bm->bits = le32(b + 24);
    bm->colour = le32(b + 28);
    bm->compression = le32(b + 36);
    if (bm->rom && streamSkip(stream, 8) != 0) return kImageReadError;
    return kImageOk;
}

// Each 16-bit word holds a repeat count less one in its top four bits and a 4:4:4 colour in the
// rest: 0x3F00 is four red pixels. The count left over is kept outside the row loop, so a run can
// continue on the next row.
ImageResult decode12BitRle(StreamByteReader* in, ReadContext* ctx, uint8_t* row, int32_t width, int32_t height) {
    int32_t left = 0;
    uint16_t word = 0;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (left == 0) {
                uint8_t b[2];
                if (byteReaderRead(in, b, 2) != 2) return kImageReadError;
                word = le16(b);
                left = (word >> 12) + 1;
            }
            expand444(row + 3 * x, word);
            --left;
        }
        uint8_t pad[2];
        // Rows of odd width are followed by one more 2-byte word, which is read and dropped.
        if ((width & 1) && byteReaderRead(in, pad, 2) != 2) return kImageReadError;
        const ImageResult r = readerPutLines(ctx, -1, y, 1);
        if (r) return r;
    }
    return kImageOk;
}

}  // namespace

// The header readers must run in this order, as each needs what the one before found: the file
// kind, the table position, then the bitmap position.
ImageResult psion5ReadImage(FileStream* stream, ReadContext* ctx) {
    Psion5Bitmap bm{};
    int64_t tableOffset = 0;
    ImageResult r = psion5ReadFileHeader(stream, &bm.rom, &tableOffset);
    if (r) return readerCutIfEarly(ctx, r, nullptr);
    if ((r = psion5ReadBitmapOffset(stream, ctx, tableOffset, &bm.offset)) != kImageOk)
        return readerCutIfEarly(ctx, r, nullptr);
    if ((r = psion5ReadBitmapHeader(stream, &bm)) != kImageOk) return readerCutIfEarly(ctx, r, nullptr);
    if (bm.width < 1 || bm.height < 1) return kImageNotRecognised;
    const uint32_t bits = bm.bits;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 12 && bits != 16 && bits != 24 && bits != 32) {
        return readerFail(ctx, kImageTryNext, kFailUnsupported, "MBM : Unsupported bit depth !");
    }
    if (bm.compression > 4) return readerFail(ctx, kImageTryNext, kFailUnsupported, "MBM : Unknown compression !");
    // The byte code would have to run over rows of a size the stored 12-bit
    // rows do not have.
    if (bits == 12 && bm.compression != 0 && bm.compression != 2) {
        return readerFail(ctx, kImageTryNext, kFailUnsupported, "MBM : Unsupported 12-bit compression !");
    }
    // Held in 64 bits so that the products with the bit depth below cannot overflow.
    const int64_t w = bm.width;
    int32_t rowBytes;
    uint32_t layout = 0;
    int planeBits = int(bits);
    if (bits == 12) {
        // 12-bit pixels are widened to three bytes each, so the library sees an ordinary 24-bit
        // row.
        planeBits = 24;
        rowBytes = int32_t((24 * w + 31) / 32 * 4);
    } else if (bits == 24 && bm.compression == 0) {
        // Plain 24-bit rows are padded to 12 bytes, the run-length coded ones below only to 4: a
        // width of 5 takes 24 bytes here and 16 there.
        rowBytes = int32_t((w + 3) / 4 * 12);
        layout = kRowReversed;
    } else {
        rowBytes = int32_t((bits * w + 31) / 32 * 4);
        if (bits == 24) layout = kRowReversed;
        if (bits == 16) layout = kRow565;
    }
    // Wider rows might not have fitted in the 32-bit rowBytes, so this must stay ahead of its
    // first use. At the limit a 32-bit row takes 268435452 bytes.
    if (w > 0x3FFFFFF) return kImageNotRecognised;
    ImageHeaderRecord h;
    deviceHeaderInit(&h, bm.width, bm.height, 1, planeBits, rowBytes, "Psion Series 5 Bitmap file");
    if (bm.compression) h.compression = kCompressRle;
    h.layoutFlags = layout;
    // A run of one control byte gives up to 128 units.
    h.bestRatio = 128 * 4;
    if ((r = readerBeginImage(ctx, &h)) != kImageOk) return r;

    StreamByteReader* in = nullptr;
    if (bm.compression) {
        in = static_cast<StreamByteReader*>(std::malloc(sizeof *in));
        if (!in) r = kImageNoMemory;
        else byteReaderInit(in, stream, -1);
    }
    uint8_t* scratch = nullptr;
    // A failed allocation does nothing here and falls through to the frees and readerEndImage,
    // which has to follow a successful readerBeginImage.
    if (r != kImageOk) {
    } else if (bm.compression == 0) {
        // Plain 12-bit rows are stored as 2 bytes per pixel without padding. They go through
        // scratch because each pixel grows to 3 bytes in the row buffer.
        const size_t stored = bits == 12 ? size_t(w) * 2 : size_t(rowBytes);
        scratch = bits == 12 ? static_cast<uint8_t*>(checkedMalloc(stored)) : nullptr;
        if (bits == 12 && !scratch) r = kImageNoMemory;
        for (int32_t y = 0; y < bm.height && r == kImageOk; ++y) {
            uint8_t* to = bits == 12 ? scratch : h.rowBuffer;
            if (streamRead(to, 1, stored, stream) != stored) {
                r = kImageReadError;
                break;
            }
            if (bits == 12) {
                for (int64_t x = 0; x < w; ++x) expand444(h.rowBuffer + 3 * x, le16(scratch + 2 * x));
            } else {
                reorderPixels(h.rowBuffer, stored, int(bits));
            }
            r = readerPutLines(ctx, -1, y, 1);
        }
    } else if (bits == 12) {
        r = decode12BitRle(in, ctx, h.rowBuffer, bm.width, bm.height);
    } else {
        // Units of 2 bytes (16-bit code), 3 (24-bit code) or 1 (byte code).
        const int unit = bm.compression == 3 && bits == 16 ? 2 : bm.compression == 4 && bits == 24 ? 3 : 1;
        // The 16-bit code covers just the pixels, the others the whole padded row, rounded up to
        // full units. For 24-bit runs at width 5 the row is 16 bytes, so 6 units or 18 bytes are
        // decoded.
        const int64_t units = unit == 2 ? w : (rowBytes + unit - 1) / unit;
        DeviceRunState run;
        // Set up once for the whole picture, so the run state carries over from one row to the
        // next.
        deviceRunInit(&run, kRunPsion, unit);
        scratch = static_cast<uint8_t*>(checkedCalloc(uint64_t(units) * unit + 4));
        if (!scratch) r = kImageNoMemory;
        for (int32_t y = 0; y < bm.height && r == kImageOk; ++y) {
            if (!deviceRunFill(in, &run, scratch, size_t(units))) {
                r = kImageReadError;
                break;
            }
            // Copies no more than the row buffer holds, as rounding up to full units can make the
            // decoded row longer.
            std::memcpy(h.rowBuffer, scratch, size_t(unit == 2 ? 2 * w : rowBytes));
            if (bits <= 8) reorderPixels(h.rowBuffer, size_t(rowBytes), int(bits));
            r = readerPutLines(ctx, -1, y, 1);
        }
    }
    std::free(scratch);
    std::free(in);
    // The palette is chosen after the rows because readerEndImage takes it. With a zero colour
    // field, or more than 8 bits, none is passed.
    if (bm.colour && bits == 4) {
        readerEndImage(ctx, 0, 8, psion5Palette16);
    } else if (bm.colour && bits <= 8) {
        uint8_t palette[768];
        psion5Palette256(palette);
        readerEndImage(ctx, 0, 8, palette);
    } else {
        readerEndImage(ctx, 0, 0, nullptr);
    }
    return r;
}

// Fills five entries, which caps must have room for. The grey limits of 4, 16 and 256 match the 2,
// 4 and 8 bits that psion5WriteImage picks.
void psion5WriteCaps(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny3, kPixGrey, kPixGrey, kPixGrey, kPixBilevel};
    static const int16_t kColours[] = {-1, 4, 16, 256, -1};
    for (int i = 0; i < 5; ++i) {
        caps[i].pixelType = kTypes[i];
        caps[i].maxColors = kColours[i];
    }
}

ImageResult psion5WriteImage(StreamSource* source, WriteContext* ctx) {
    const bool colour = (ctx->pixelType & kPixTrueColor) != 0;
    if (!colour && ctx->pixelType != kPixGrey && ctx->pixelType != kPixBilevel) return kImageBadPixelType;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    const int64_t w = ctx->width;
    const int colours = ctx->colorsUsed > 0 ? ctx->colorsUsed : 256;
    // Grey pictures get the smallest depth that holds their colours; an unset count was taken as
    // 256 above and so gives 8 bits.
    const int c = colour ? 24 : ctx->pixelType == kPixBilevel ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
    const int32_t fileRow = int32_t(c == 24 ? (w + 3) / 4 * 12 : (c * w + 31) / 32 * 4);
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.planes = 1;
    if (colour) {
        h.bitsPerPlane = 24;
        h.layoutFlags = kRowReversed;
        h.bytesPerPlane = fileRow;
    } else {
        // The library delivers grey as one byte per pixel; packing to 2 or 4 bits happens below.
        // Its row length can therefore differ from fileRow: 5 pixels at 2 bits are 8 bytes here
        // and 4 in the file.
        h.bitsPerPlane = int16_t(c == 1 ? 1 : 8);
        h.bytesPerPlane = int32_t((h.bitsPerPlane * w + 31) / 32 * 4);
    }
    infoTextCopy(h.formatName, sizeof h.formatName, "Psion Serie 5 Bitmap file");
    uint8_t* packed = nullptr;
    if (c <= 8) {
        // Allocated before beginWrite, so a failure here has only the stream to close.
        packed = static_cast<uint8_t*>(checkedCalloc(uint64_t(fileRow)));
        if (!packed) {
            ctx->streamClose(out);
            return kImageNoMemory;
        }
    }
    ImageResult r = ctx->beginWrite(ctx, &h);
    if (r) {
        std::free(packed);
        ctx->streamClose(out);
        return r;
    }
    // The header, the table and the bitmap header go out as one block of 17 words. The table at
    // byte 20 has one entry, pointing to the 40-byte bitmap header at byte 28, and the pixels
    // start at byte 68.
    const uint32_t words[] = {kPsionFileStore, 0x10000042, 0, 0x47396439, 20, 1, 28,
                              uint32_t(ctx->height) * uint32_t(fileRow), 40, uint32_t(ctx->width),
                              uint32_t(ctx->height), 0, 0, uint32_t(c), 0, 0, 0};
    uint8_t head[sizeof words];
    for (size_t i = 0; i < sizeof words / 4; ++i)
        for (int k = 0; k < 4; ++k) head[4 * i + k] = uint8_t(words[i] >> (8 * k));
    if (streamWrite(head, 1, sizeof head, out) != sizeof head) r = kImageReadError;
    const int mask = (1 << (c < 8 ? c : 8)) - 1;
    for (int32_t y = 0; y < ctx->height && r != kImageCancelled; ++y) {
        const ImageResult g = ctx->getLines(ctx, y, 1);
        if (g) {
            r = g;
            break;
        }
        const uint8_t* data = h.rowBuffer;
        if (colour) {
            // The row conversion fills the pixels only.
            std::memset(h.rowBuffer + 3 * w, 0, size_t(fileRow - 3 * w));
        } else if (c == 1) {
            std::memcpy(packed, h.rowBuffer, size_t(fileRow));
            reverseBitsInBytes(packed, size_t(fileRow));
            data = packed;
        } else {
            // Pixels are joined in with OR below, so bits left from the previous row would show
            // through; this also clears the padding.
            std::memset(packed, 0, size_t(fileRow));
            for (int64_t x = 0; x < w; ++x) {
                // The nearest of the 2^c levels: 0, 85, 170 and 255 become 0..3.
                const int level = (h.rowBuffer[x] * mask + 127) / 255;
                // The leftmost pixel goes into the lowest bits. At 2 bits, pixel 5 starts at bit
                // 10, which is byte 1, shifted by 2.
                const int64_t bit = x * c;
                packed[bit >> 3] = uint8_t(packed[bit >> 3] | level << (bit & 7));
            }
            data = packed;
        }
        if (streamWrite(data, 1, size_t(fileRow), out) != size_t(fileRow)) r = kImageReadError;
    }
    ctx->endWrite(ctx);
    std::free(packed);
    if (r == kImageOk && out->file && (std::fflush(out->file) != 0 || std::ferror(out->file))) r = kImageReadError;
    ctx->streamClose(out);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtPsion3 = {kFormatProbe, "psion3", "Psion Series 3 Bitmap", "pic",
    psion3ReadImage, psion3WriteImage, writeCapsBilevel};
// A const object at namespace scope is local to its source file by default; extern makes the
// descriptor visible to others.
extern const FormatDescriptor fmtPsion5 = {kFormatProbe, "psion5", "Psion Series 5 Bitmap", "mbm",
    psion5ReadImage, psion5WriteImage, psion5WriteCaps};
