// Small raster formats of Atari ST programs, scanners and publishing tools of
// the 16-bit era: a short header, then rows stored plainly, run-length coded
// or deflated.
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/begin_image.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/homecomputer/homecomputer.h"
#include "lib/core/format_table.h"

namespace {

// Begins the image, reads its rows plainly and ends it with the palette.
ImageResult readPlainImage(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, int paletteForm = 0,
                           int paletteBits = 0, const void* palette = nullptr) {
    // If the image cannot be begun, it is not ended either. Once begun, it is ended with its
    // palette even when the rows fail, and the error from the rows is what the caller gets.
    ImageResult r = readerBeginImage(ctx, h);
    if (r != kImageOk) return r;
    r = readerReadRawLines(stream, ctx, h);
    readerEndImage(ctx, paletteForm, paletteBits, palette);
    return r;
}

// Rounds up to whole bytes: 8 pixels take 1 byte and 9 take 2. The 64-bit parameter keeps the
// addition from overflowing.
int32_t bitRowBytes(int64_t width) { return int32_t((width + 7) / 8); }

// Fills rows a byte at a time, runs going on across row ends, and hands each
// full row on; open while rows are wanted and nothing has failed.
struct RowFiller {
    ReadContext* ctx;
    // The pipeline's row buffer, which put() fills again for each row; it is borrowed, not owned.
    uint8_t* row;
    int32_t rowBytes, height;
    // Bytes placed in the current row, and rows handed on so far.
    int32_t filled, rows;
    ImageResult result;
    bool open() const { return rows < height && result == kImageOk; }
    // Call only while open() holds, as nothing here stops a write after the last row. A failure of
    // readerPutLines is kept in result, which closes the filler and so ends the caller's loop.
    void put(uint8_t v) {
        row[filled++] = v;
        if (filled == rowBytes) {
            filled = 0;
            ++rows;
            result = readerPutLines(ctx, -1, -1, 1);
        }
    }
};

}  // namespace

// ---- Calamus

// 0, 2 for another signature or a missing block, 4 at the end of the file.
int calamusReadHeader(FileStream* stream, int32_t* width, int32_t* height, int* mode) {
    uint8_t b[42];
    const size_t got = streamRead(b, 1, sizeof b, stream);
    // The signature is tested before the length, so a short file of another kind gives 2 and only
    // a cut file with the right signature can give 4. The outputs are set on success alone.
    if (got < 10 || std::memcmp(b, "CALAMUSCRG", 10) != 0) return 2;
    if (got < sizeof b) return streamEof(stream) ? 4 : 2;
    *width = int32_t(be32(b + 20));
    *height = int32_t(be32(b + 24));
    *mode = b[32];
    return 0;
}

// Runs and literals continue across row ends; the rows come bottom row first.
ImageResult calamusUnpackRows(FileStream* stream, ReadContext* ctx, uint8_t* row, int32_t rowBytes, int32_t height) {
    // A control byte with its high bit set repeats the next byte, and one without it announces
    // literal bytes; the count is the low seven bits plus one. So 0x83 0xFF gives four bytes of
    // 0xFF, and 0x02 is followed by three literals. A packet that reaches past the last row is cut
    // off by open().
    StreamByteReader in;
    byteReaderInit(&in, stream, -1);
    RowFiller out{ctx, row, rowBytes, height, 0, 0, kImageOk};
    while (out.open()) {
        const int control = byteReaderGet(&in);
        if (control < 0) return kImageReadError;
        if (control & 0x80) {
            const int v = byteReaderGet(&in);
            if (v < 0) return kImageReadError;
            for (int i = 0; i <= (control & 0x7F) && out.open(); ++i) out.put(uint8_t(v));
        } else {
            for (int i = 0; i <= control && out.open(); ++i) {
                const int v = byteReaderGet(&in);
                if (v < 0) return kImageReadError;
                out.put(uint8_t(v));
            }
        }
    }
    return out.result;
}

ImageResult calamusReadImage(FileStream* stream, ReadContext* ctx) {
    int32_t width, height;
    int mode;
    const int found = calamusReadHeader(stream, &width, &height, &mode);
    if (found) return ImageResult(found);
    // The sides are 32-bit fields turned into signed numbers, so values from 0x80000000 up arrive
    // negative and fall to the lower bound.
    if (width < 1 || width > 15999 || height < 1 || height > 15999) return kImageNotRecognised;
    // Only monochrome and 8-bit grey pages are known; other depths would be
    // misread as rows of width bytes.
    if (mode != 1 && mode != 8) return kImageTryNext;
    ImageHeaderRecord h;
    onePlaneHeader(&h, width, height, mode, "Calamus");
    ImageResult r;
    if (mode == 1) {
        // Only the monochrome form is packed and stored bottom row first; 8-bit pages go through
        // readPlainImage below in their stored order.
        h.orientation = kOrientBottomUp;
        h.bytesPerPlane = atariPlaneBytes(width);
        r = readerBeginImage(ctx, &h);
        if (r != kImageOk) return r;
        r = calamusUnpackRows(stream, ctx, h.rowBuffer, h.bytesPerPlane, height);
        readerEndImage(ctx, kPalFormGreyInverted, 0, nullptr);
        return r;
    }
    return readPlainImage(stream, ctx, &h, kPalFormGreyInverted);
}

// ---- grey scanner pictures

// 0, or 2 when the header cannot be read.
int imageSpeederReadHeader(FileStream* stream, int32_t* width, int32_t* height) {
    uint8_t b[512];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return 2;
    *height = be16(b + 20);
    *width = be16(b + 24);
    return 0;
}

ImageResult imageSpeederReadImage(FileStream* stream, ReadContext* ctx) {
    // The format has no signature, so it is accepted only when the caller supplied raw sides that
    // match the file size with a 512-byte header. Those sides serve as a gate alone: the picture's
    // own sides come from the header. The product is taken in 64 bits so that large sides cannot
    // overflow.
    const int64_t raw = int64_t(ctx->params.rawWidth) * int64_t(ctx->params.rawHeight);
    if (ctx->params.rawWidth < 1 || ctx->params.rawHeight < 1 || stream->size != raw + 512)
        return kImageNotRecognised;
    int32_t width, height;
    if (imageSpeederReadHeader(stream, &width, &height)) return kImageNotRecognised;
    if (width < 1 || width > 16000 || height < 1 || height > 16000) return kImageNotRecognised;
    ImageHeaderRecord h;
    onePlaneHeader(&h, width, height, 8, "Image Speeder");
    return readPlainImage(stream, ctx, &h);
}

// 1 with the size from the companion header, 0 without a usable one.
int aimReadCompanion(FileStream* stream, int32_t* width, int32_t* height) {
    if (!stream->path) return 0;
    std::string header = stream->path;
    const size_t slash = header.find_last_of('/');
    const size_t dot = header.find_last_of('.');
    // A dot before the last slash belongs to a directory, not to the file name. For
    // /scans.old/face there is no ending to replace, while /scans/face.ima leads to
    // /scans/face.hd.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
    header.replace(dot, std::string::npos, ".hd");
    if (header.size() >= 512) return 0;
    StreamSource source;
    streamSourceInit(&source, header.c_str());
    FileStream* hs = streamOpen(&source, kStreamReadBinary);
    if (!hs) return 0;
    uint8_t b[26];
    const bool whole = streamRead(b, 1, sizeof b, hs) == sizeof b;
    streamClose(hs);
    if (!whole || be16(b + 4) != 0x4141) return 0;
    *width = be16(b + 22);
    *height = be16(b + 24);
    // The picture file is bare pixels of one byte each, so the sides must multiply to exactly its
    // size; a companion header belonging to another picture is turned down this way. The sides are
    // already written when this test fails.
    return *width > 0 && *height > 0 && int64_t(*width) * *height == stream->size ? 1 : 0;
}

ImageResult aimReadImage(FileStream* stream, ReadContext* ctx) {
    int32_t width = 256, height = 256;
    if (!aimReadCompanion(stream, &width, &height)) {
        // The companion reader may have stored sides before rejecting them, so the default of 256
        // by 256 is set again. Without a usable companion only that size is accepted, which is
        // 65536 bytes.
        width = height = 256;
        if (stream->size != 65536) return kImageNotRecognised;
    }
    ImageHeaderRecord h;
    onePlaneHeader(&h, width, height, 8, "AIM");
    return readPlainImage(stream, ctx, &h);
}

// ---- fixed-header rasters

namespace {

// Width and height from a header, each 1..limit, and the file size they imply.
bool sizeFits(int64_t width, int64_t height, int64_t limit, int64_t bytesPerPixel, int64_t headerBytes,
              int64_t fileSize) {
    // The limits are tested first and && stops at the first failure, so the product is formed only
    // from sides within the limit. Artisan's 32-bit sides could otherwise overflow even 64 bits.
    // At the limit of 32000 with 4 bytes per pixel it is 4096000000, too large for 32 bits but not
    // for 64.
    return width >= 1 && width <= limit && height >= 1 && height <= limit &&
           width * height * bytesPerPixel + headerBytes == fileSize;
}

}  // namespace

ImageResult artisanReadImage(FileStream* stream, ReadContext* ctx) {
    static const uint8_t kMagic[4] = {0xDE, 0xB8, 0x8B, 0xED};
    uint8_t b[20];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b || std::memcmp(b, kMagic, 4) != 0) return kImageNotRecognised;
    const int64_t width = be32(b + 12), height = be32(b + 16);
    // The exact size has to fit as well as the signature: a picture of 100 by 50 needs 100 * 50 *
    // 4 + 20 = 20020 bytes.
    if (!sizeFits(width, height, 32000, 4, 20, stream->size)) return kImageNotRecognised;
    ImageHeaderRecord h;
    onePlaneHeader(&h, int32_t(width), int32_t(height), 8, "Artisan");
    h.layoutFlags = kRowPlaneByPlane;
    h.planes = 4;
    return readPlainImage(stream, ctx, &h);
}

ImageResult auroraReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[8];
    // Four zero bytes say little about a file, so the exact size test below carries most of the
    // recognition.
    if (streamRead(b, 1, sizeof b, stream) != sizeof b || le32(b) != 0) return kImageNotRecognised;
    const int64_t width = le16(b + 4), height = le16(b + 6);
    if (!sizeFits(width, height, 32000, 4, 8, stream->size)) return kImageNotRecognised;
    ImageHeaderRecord h;
    onePlaneHeader(&h, int32_t(width), int32_t(height), 32, "Aurora");
    h.orientation = kOrientBottomUp;
    return readPlainImage(stream, ctx, &h);
}

ImageResult qdvReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[5];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return kImageNotRecognised;
    const int64_t width = be16(b), height = be16(b + 2);
    // The 773 bytes are the 5-byte header and 256 palette entries of 3 bytes. The fifth header
    // byte is not examined, but it has to be read so that the palette starts at the right place.
    if (!sizeFits(width, height, 32000, 1, 773, stream->size)) return kImageNotRecognised;
    uint8_t palette[768];
    if (streamRead(palette, 1, sizeof palette, stream) != sizeof palette) return kImageReadError;
    ImageHeaderRecord h;
    onePlaneHeader(&h, int32_t(width), int32_t(height), 8, "Qdv");
    return readPlainImage(stream, ctx, &h, 0x100, 8, palette);
}

ImageResult computerEyesReadImage(FileStream*, ReadContext*) { return kImageNotRecognised; }

namespace {

// A monochrome picture whose set bits are white, rows from `offset`, each
// rowBytes long (0: as long as its bits).
ImageResult readWhiteBits(FileStream* stream, ReadContext* ctx, int64_t width, int64_t height, int64_t offset,
                          const char* text, int64_t rowBytes = 0) {
    // The callers' size tests can let an empty side through: a width of 0 needs no row bytes, so a
    // file of just the header fits. Such pictures are turned away here.
    if (width < 1 || height < 1 || !streamSeekInside(stream, offset)) return kImageNotRecognised;
    ImageHeaderRecord h;
    onePlaneHeader(&h, int32_t(width), int32_t(height), 1, text);
    if (rowBytes > 0) h.bytesPerPlane = int32_t(rowBytes);
    return readPlainImage(stream, ctx, &h);
}

// These files are known by their name and their exact size. One of the
// name that ends in its header, or is shorter than its sides need, was cut.
ImageResult notSized(const FileStream* stream, ReadContext* ctx, bool isShort) {
    // Only a short, nonempty file that the caller knows by name is reported as cut; everything
    // else is simply not recognised, which includes files longer than their sides need.
    return isShort && stream->size > 0 && readerNamedForEntry(ctx) ? readerCutShort(ctx, nullptr)
                                                                   : ImageResult(kImageNotRecognised);
}

bool sizeShort(const FileStream* stream, int64_t width, int64_t height, int64_t bytes) {
    // With an empty side the needed size means nothing, so such a header never counts as a cut
    // file.
    return width >= 1 && height >= 1 && stream->size < bytes;
}

}  // namespace

ImageResult pfsReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[8];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return notSized(stream, ctx, true);
    const int64_t width = le16(b + 2), height = le16(b + 6);
    const int64_t rowBytes = bitRowBytes(width);
    // ImageMagick pads each row to a whole 16-bit word.
    const int64_t wordRowBytes = rowBytes + (rowBytes & 1);
    const int64_t bytes = rowBytes * height + 8;
    // Either row length is accepted, and the file size decides which one is in use. A width of 17
    // has 3 bytes, or 4 when padded, so with 10 rows the file has 38 or 48 bytes. For even row
    // lengths both are the same.
    const bool words = height >= 1 && wordRowBytes * height + 8 == stream->size;
    // The shorter, unpadded size is the measure here, so a file is called cut only if it is too
    // small for both row lengths.
    if (bytes != stream->size && !words) return notSized(stream, ctx, sizeShort(stream, width, height, bytes));
    return readWhiteBits(stream, ctx, width, height, 8, "Pfs First Publisher", words ? wordRowBytes : rowBytes);
}

ImageResult atariGrafikReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[6];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return notSized(stream, ctx, true);
    // Both sides are stored less one, so neither can come out as 0.
    const int64_t width = int64_t(be16(b)) + 1, height = int64_t(be16(b + 2)) + 1;
    const int64_t bytes = bitRowBytes(width) * height + 8;
    if (bytes != stream->size) return notSized(stream, ctx, sizeShort(stream, width, height, bytes));
    return readWhiteBits(stream, ctx, width, height, 6, "Atari Grafik");
}

ImageResult fontasyReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[4];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return notSized(stream, ctx, true);
    const int64_t width = le16(b), height = le16(b + 2);
    // A width of 20 takes 3 bytes a row, so with 5 rows the file must have exactly 3 * 5 + 4 = 19
    // bytes.
    const int64_t bytes = bitRowBytes(width) * height + 4;
    if (bytes != stream->size) return notSized(stream, ctx, sizeShort(stream, width, height, bytes));
    return readWhiteBits(stream, ctx, width, height, 4, "Fontasy Grafik");
}

// ---- Alpha Microsystems BMP

// 0, 2 for a wrong fixed word, 4 at the end of the file.
int alphaBmpReadHeader(FileStream* stream, int32_t* width, int32_t* height, int* bits, int* paletteFlag,
                       int* compressionFlag) {
    static const uint16_t kFixed[5] = {0xFFFF, 0x0100, 100, 0, 3};
    uint8_t b[80];
    // The fixed words are checked in order against what was read. A cut file gives 4 only if the
    // words before the cut are right; a wrong word that is present gives 2, however short the file
    // is.
    const size_t got = streamRead(b, 1, sizeof b, stream);
    for (int i = 0; i < 5; ++i)
        if (got < size_t(2 * i + 2) || le16(b + 2 * i) != kFixed[i]) return got < size_t(2 * i + 2) ? 4 : 2;
    if (got < sizeof b) return 4;
    *width = le16(b + 10);
    *height = le16(b + 12);
    *bits = le16(b + 14);
    *paletteFlag = le16(b + 16);
    *compressionFlag = le16(b + 18);
    return 0;
}

ImageResult alphaBmpReadImage(FileStream* stream, ReadContext* ctx) {
    int32_t width, height;
    int bits, paletteFlag, compressionFlag;
    const int found = alphaBmpReadHeader(stream, &width, &height, &bits, &paletteFlag, &compressionFlag);
    if (found) return ImageResult(found);
    // Rows hold whole pixels only at depths that divide a byte or are whole
    // bytes; the row unpacking overruns its buffers on the others.
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return kImageNotRecognised;
    ImageHeaderRecord h;
    onePlaneHeader(&h, width, height, bits, "Alpha Microsystems BMP");
    // Below 8 bits a byte holds 8 / bits pixels and each row is rounded up to whole bytes. At 4
    // bits, a width of 5 gives (5 + 2 - 1) / 2 = 3.
    if (bits < 8) h.bytesPerPlane = int32_t((int64_t(width) + 8 / bits - 1) / (8 / bits));
    uint8_t palette[768] = {};
    if (paletteFlag) {
        // The count is stored less one, so it runs from 1 to 65536. Entries beyond 256 still have
        // to be skipped, because the rows begin right after the last one.
        const int count = streamReadU16Le(stream) + 1;
        // A palette holds 256 colours at most; further entries are skipped.
        const int kept = count > 256 ? 256 : count;
        if (streamRead(palette, 3, size_t(kept), stream) != size_t(kept) || streamSkip(stream, 3 * (count - kept)) != 0)
            return kImageReadError;
    }
    ImageResult r;
    if (!compressionFlag) return readPlainImage(stream, ctx, &h, paletteFlag ? 0x100 : 0, 8, paletteFlag ? palette : nullptr);
    h.compression = kCompressRle;
    r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        uint8_t length[2];
        // Each packed row starts with a two-byte length. It is read only to step over it: the
        // decoder is told how many bytes to produce from bytesPerPlane instead.
        r = streamRead(length, 1, 2, stream) == 2 ? streamReadPackBits(stream, h.rowBuffer, h.bytesPerPlane)
                                                  : ImageResult(kImageReadError);
        if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, paletteFlag ? 0x100 : 0, 8, paletteFlag ? palette : nullptr);
    return r;
}

// ---- Punk Productions Picture

namespace {

// A decimal number after blanks; false when none follows.
bool readNumber(StreamByteReader* in, int64_t* out) {
    int c;
    do c = byteReaderGet(in);
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n');
    const bool negative = c == '-';
    if (negative) c = byteReaderGet(in);
    // At the end of the file c is negative and fails this test too. On failure the output is left
    // untouched and the character that was read is not put back.
    if (c < '0' || c > '9') return false;
    int64_t v = 0;
    // Once v reaches 1000000000 further digits are still consumed but no longer counted. The
    // result therefore stays below 10000000000, and a long string of digits cannot overflow it.
    for (; c >= '0' && c <= '9'; c = byteReaderGet(in))
        if (v < 1000000000) v = v * 10 + (c - '0');
    // The character after the number goes back for the next read; at the end of the file there is
    // none to return.
    if (c >= 0) byteReaderUnget(in, 1);
    *out = negative ? -v : v;
    return true;
}

uint8_t sampleOf(int64_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

// Runs of count, red, green, blue fill the rows one after another; a run
// that cannot be read ends the decoding.
ImageResult punkReadRuns(StreamByteReader* in, uint8_t* row, int32_t height, int32_t rowBytes, int64_t noise,
                         ReadContext* ctx) {
    uint32_t seed = 0x2545F491u;  // each file gets the same noise
    RowFiller out{ctx, row, rowBytes, height, 0, 0, kImageOk};
    // Each pass reads four numbers, so a run with a count of 0 or less adds nothing but still uses
    // up input. The loop ends when the rows are full, a row fails or the numbers run out.
    while (out.open()) {
        int64_t v[4];
        for (int64_t& n : v)
            if (!readNumber(in, &n)) return kImageReadError;
        // Noise is added only if all three samples leave room for it, so it cannot push any of
        // them over 255. With noise = 10, samples up to 244 qualify and reach at most 244 + 9 =
        // 253. One brighter sample keeps the whole run plain.
        const bool noisy = noise > 0 && v[1] < 255 - noise && v[2] < 255 - noise && v[3] < 255 - noise;
        // Rows hold whole pixels, so a pixel's three samples go to one row.
        for (int64_t i = 0; i < v[0] && out.open(); ++i) {
            for (int c = 1; c <= 3; ++c) {
                int64_t s = v[c];
                if (noisy) {
                    seed = seed * 1103515245u + 12345u;
                    // The seed wraps modulo 2 to the 32nd, as unsigned arithmetic does. Its low 8
                    // bits are dropped because the low bits of such a generator repeat after short
                    // periods. The remainder lies between 0 and noise - 1, and noisy guarantees
                    // that noise is not 0.
                    s += int64_t(seed >> 8) % noise;
                }
                out.put(sampleOf(s));
            }
        }
    }
    return out.result;
}

ImageResult punkReadZlib(FileStream* stream, uint8_t* row, int32_t height, int32_t rowBytes, ReadContext* ctx) {
    uint8_t b[8];
    if (streamRead(b, 1, 8, stream) != 8) return kImageReadError;
    const int64_t length = le32(b + 4);
    // The length comes from the file, so it is held against the bytes really left before a buffer
    // of that size is asked for.
    if (length > streamBytesLeft(stream) || length > INT32_MAX) return kImageReadError;
    // punkReadImage has limited this product to INT32_MAX, which the narrowing in the
    // inflateBuffer call depends on.
    const uint64_t outBytes = uint64_t(rowBytes) * uint64_t(height);
    uint8_t* packed = static_cast<uint8_t*>(checkedMalloc(uint64_t(length) + 1));
    // Cleared memory, so rows that the packed data does not reach come out as zeros.
    uint8_t* rows = static_cast<uint8_t*>(checkedCalloc(outBytes));
    ImageResult r = kImageOk;
    if (!packed || !rows)
        r = kImageNoMemory;
    else if (streamRead(packed, 1, size_t(length), stream) != size_t(length))
        r = kImageReadError;
    else {
        const int64_t got = inflateBuffer(int32_t(length), packed, int32_t(outBytes), rows);
        // The rows are handed on before the inflated size is judged. Damaged data thus still
        // yields what could be unpacked, and the caller gets the read error as well.
        r = homecomputerPutRows(ctx, row, rows, height, size_t(rowBytes));
        if (r == kImageOk && got < int64_t(outBytes)) r = kImageReadError;
    }
    std::free(packed);
    std::free(rows);
    return r;
}

ImageResult punkReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[7];
    // Seven bytes serve both forms: the whole signature with its blank in the text form, and
    // signature, width and height in the binary one. In each case the stream then stands at what
    // follows.
    if (streamRead(b, 1, 7, stream) != 7) return kImageReadError;
    ImageHeaderRecord h;
    if (std::memcmp(b, "Punk 1 ", 7) == 0) {
        StreamByteReader in;
        byteReaderInit(&in, stream, -1);
        int64_t v[5];
        // In order: width, height, the coding (0 for plain samples, otherwise runs) and the noise
        // for runs. The fifth number is read only to get past it.
        for (int64_t& n : v)
            if (!readNumber(&in, &n)) return kImageReadError;
        // Each side is limited on its own before the product is formed, so the product fits in 64
        // bits. Width times 3 also has to fit in a signed 32-bit row length.
        if (v[0] < 1 || v[1] < 1 || v[0] > 0x7FFFFFFF / 3 || v[1] > 0x7FFFFFFF ||
            uint64_t(v[0]) * 3 * uint64_t(v[1]) > 0xFFFFFFFFu)
            return kImageNotRecognised;
        onePlaneHeader(&h, int32_t(v[0]), int32_t(v[1]), 24, "Punk Productions Picture(Ascii)");
        if (v[2] == 1) h.compression = kCompressRle;
        ImageResult r = readerBeginImage(ctx, &h);
        if (r != kImageOk) return r;
        if (v[2] != 0) {
            r = punkReadRuns(&in, h.rowBuffer, h.height, h.bytesPerPlane, v[3], ctx);
        } else {
            for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
                for (int32_t i = 0; i < h.bytesPerPlane && r == kImageOk; ++i) {
                    int64_t s;
                    if (!readNumber(&in, &s)) r = kImageReadError;
                    h.rowBuffer[i] = sampleOf(s);
                }
                if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
            }
        }
        readerEndImage(ctx, 0, 0, nullptr);
        return r;
    }
    if (b[0] != 'P' || b[1] != 'P' || b[2] != 2) return kImageNotRecognised;
    const int64_t width = le16(b + 3), height = le16(b + 5);
    // Rows are padded to a multiple of 4 bytes: a width of 5 has 15 bytes of samples and takes 16.
    const int64_t rowBytes = (3 * width + 3) & ~int64_t(3);
    // The rows are inflated in one piece, which holds INT32_MAX bytes at most.
    if (width < 1 || height < 1 || rowBytes * height > INT32_MAX) return kImageNotRecognised;
    onePlaneHeader(&h, int32_t(width), int32_t(height), 24, "Punk Productions Picture(Binary)");
    h.layoutFlags = kRowReversed;
    h.orientation = kOrientBottomUp;
    h.compression = kCompressZip;
    h.bytesPerPlane = int32_t(rowBytes);
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    r = punkReadZlib(stream, h.rowBuffer, h.height, h.bytesPerPlane, ctx);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- MegaPaint, Egg Paint

ImageResult megaPaintReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[4];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return kImageNotRecognised;
    const uint16_t first = be16(b);
    const bool packed = first & 0x8000;
    // A packed file stores its width less one as a negative number. The word 0xFFF8 is -8, so
    // widthLess is 8 and the width 9. The word 0x8000 gives 32768 and fails the limit below.
    const int64_t widthLess = packed ? -int64_t(int16_t(first)) : first, heightLess = be16(b + 2);
    if (widthLess > 15000 || heightLess > 15000) return kImageNotRecognised;
    const int64_t width = widthLess + 1, height = heightLess + 1, rowBytes = bitRowBytes(width);
    // Only the plain form has a size that follows from its sides; for a packed file the limits
    // above are the whole test.
    if (!packed && height * rowBytes + 4 != stream->size) return kImageNotRecognised;
    ImageHeaderRecord h;
    onePlaneHeader(&h, int32_t(width), int32_t(height), 1, "MegaPaint");
    if (!packed) return readPlainImage(stream, ctx, &h, kPalFormGreyInverted);
    h.compression = kCompressRle;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    StreamByteReader in;
    byteReaderInit(&in, stream, -1);
    RowFiller out{ctx, h.rowBuffer, int32_t(rowBytes), h.height, 0, 0, kImageOk};
    while (out.open()) {
        const int v = byteReaderGet(&in);
        int n = 0;
        // Only the bytes 0 and 0xFF carry a repeat count; any other value stands for itself once,
        // with n left at 0. So 0x00 0x04 gives five zero bytes, while 0x3C gives one. The order of
        // the conditions makes sure a count is read just for those two.
        if (v < 0 || ((v == 0 || v == 0xFF) && (n = byteReaderGet(&in)) < 0)) {
            out.result = kImageReadError;
            break;
        }
        for (int i = 0; i <= n && out.open(); ++i) out.put(uint8_t(v));
    }
    r = out.result;
    readerEndImage(ctx, kPalFormGreyInverted, 0, nullptr);
    return r;
}

ImageResult eggPaintReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[8];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b || std::memcmp(b, "TRUP", 4) != 0) return kImageNotRecognised;
    ImageHeaderRecord h;
    onePlaneHeader(&h, be16(b + 4), be16(b + 6), 16, "Egg Paint");
    h.layoutFlags = kRow565;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
        // The row buffer is filled as 16-bit words, one for each pixel. No size test comes before
        // this, so a cut file shows only here, after its whole rows have been handed on.
        if (!streamReadU16Array(reinterpret_cast<uint16_t*>(h.rowBuffer), h.width, 0, stream))
            r = kImageReadError;
        else
            r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtIsh = {kFormatProbe, "ish", "Image Speeder", "ish", imageSpeederReadImage};
extern const FormatDescriptor fmtCe1 = {kFormatProbe, "ce1", "ComputerEyes Raw", "ce1,ce2", computerEyesReadImage};
extern const FormatDescriptor fmtCrg = {kFormatProbe, "crg", "Calamus", "cpi,crg", calamusReadImage};
extern const FormatDescriptor fmtArt = {kFormatProbe, "art", "Artisan", "art", artisanReadImage};
extern const FormatDescriptor fmtAurora = {kFormatProbe, "aurora", "Aurora", "sim", auroraReadImage};
extern const FormatDescriptor fmtQdv = {kFormatProbe, "qdv", "Qdv (Random Dot Software)", "qdv", qdvReadImage};
// The ending bmp is shared with Windows bitmaps. Those start with the letters BM, so they fail the
// first fixed word, 0xFFFF, and are left to other readers.
extern const FormatDescriptor fmtAbmp = {kFormatProbe, "abmp", "Alpha Microsystems BMP", "bmp", alphaBmpReadImage};
extern const FormatDescriptor fmtPpp = {kFormatProbe, "ppp", "Punk Productions Picture", "ppp", punkReadImage};
extern const FormatDescriptor fmtBld = {0, "bld", "MegaPaint", "bld", megaPaintReadImage};
extern const FormatDescriptor fmtAim = {0, "aim", "AIM Grey Scale", "ima,im", aimReadImage};
// Shares the ending art with fmtArt. That reader asks for a four-byte signature, this one for a
// file size that matches the sides.
extern const FormatDescriptor fmtPfs = {0, "pfs", "Pfs Art Publisher", "art", pfsReadImage};
extern const FormatDescriptor fmtTrup = {0, "trup", "Egg Paint", "trp", eggPaintReadImage};
extern const FormatDescriptor fmtPcp = {0, "pcp", "Atari grafik", "pcp", atariGrafikReadImage};
extern const FormatDescriptor fmtBsg = {0, "bsg", "Fontasy Grafik", "bsg", fontasyReadImage};
