// Small window-system and toolkit bitmaps: CMU window manager, Usenix
// FaceServer, Fuzzy Bitmap, MGR, PM, Andrew Toolkit raster, Ximage and the
// Varian image with its predictive coding.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/bitmap.h"
#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/libutil.h"
#include "lib/core/load.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/workstation/workstation.h"
#include "lib/core/format_table.h"

namespace {

// Reads height rows of bytesPerPlane bytes (planes one after another with
// plane-by-plane layout) and hands each over.
ImageResult readPlaneRows(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, int planes) {
    ImageResult r = kImageOk;
    // The row size comes from bytesPerPlane, so a caller must set that field to the stored row
    // length before calling. fbmRead does so with the width in pixels, while cmuRead leaves the
    // value from its header helper.
    const size_t rowBytes = size_t(h->bytesPerPlane);
    for (int p = 0; p < planes && r == kImageOk; ++p)
        for (int32_t y = 0; y < h->height && r == kImageOk; ++y) {
            // A short row returns at once and is never handed over. The caller still runs
            // readerEndImage, because the picture has already begun.
            if (streamRead(h->rowBuffer, 1, rowBytes, stream) != rowBytes) return kImageReadError;
            // With several planes the plane number goes along with each row; a single plane passes
            // -1 instead.
            r = readerPutLines(ctx, planes > 1 ? p : -1, -1, 1);
        }
    return r;
}

// Ties every refusal made through it to kImageTryNext, so the caller adds only the cause and the
// text.
ImageResult failWith(ReadContext* ctx, ImageFailure cause, const char* text) {
    return readerFail(ctx, kImageTryNext, cause, text);
}

// A decimal field of fixed width, read as atoi would.
int32_t fieldNumber(const uint8_t* p, int width) {
    // Header fields stand side by side without a terminator, so the digits are copied out and
    // closed before atoi sees them. Widths above 15 are cut to fit the buffer. A blank field gives
    // 0, which the callers' range checks then judge.
    char text[16];
    const int n = width < 15 ? width : 15;
    std::memcpy(text, p, size_t(n));
    text[n] = 0;
    return int32_t(std::atoi(text));
}

}  // namespace

// ---- CMU window manager bitmap

ImageResult cmuRead(FileStream* stream, ReadContext* ctx) {
    uint8_t b[14];
    const size_t got = streamRead(b, 1, sizeof b, stream);
    // The mark needs only four bytes and is tested before the full length. A short foreign file is
    // thus not recognised, while a short file with the right mark is reported as cut.
    if (got < 4 || be32(b) != 0xF10040BB) return kImageNotRecognised;
    if (got < sizeof b) return readerCutShort(ctx, "CMU");
    const uint32_t width = be32(b + 4), height = be32(b + 8);
    const uint16_t depth = be16(b + 12);
    // The sizes are checked while still unsigned, so a value with the top bit set fails here and
    // cannot turn negative in the later casts.
    if (width < 1 || width > 15999 || height < 1 || height > 15999) return kImageNotRecognised;
    // Rows are one bit a pixel; another depth cannot be read from them.
    if (depth != 1) return failWith(ctx, kFailBadHeader, "CMU : Bad depth !");
    ImageHeaderRecord h;
    readerHeaderBilevel(&h, "CMU Window Manager", int32_t(width), int32_t(height));
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = readPlaneRows(stream, ctx, &h, 1);
    // Once readerBeginImage has succeeded, readerEndImage runs whatever the rows gave, and the row
    // result is what the caller gets.
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- Usenix FaceServer

namespace {

// Returns the next hex digit and steps over every other character, so line breaks and separators
// between the digits need no handling in faceRead. The result is -1 only when the stream ends.
int faceHexDigit(FileStream* stream) {
    for (;;) {
        const int c = streamGetc(stream);
        if (c < 0) return -1;
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    }
}

// One header line without its line end; false at the end of the file. An
// empty line is returned as such: it ends the header.
bool faceReadLine(FileStream* stream, char* line, int size) {
    int n = 0, c;
    // An overlong line is still read to its end but only its first size - 1 characters are kept,
    // so the next call starts on a fresh line. Carriage returns are dropped, which makes a line of
    // just "\r\n" come out empty.
    while ((c = streamGetc(stream)) >= 0 && c != '\n')
        if (n < size - 1 && c != '\r') line[n++] = char(c);
    line[n] = 0;
    // A last line without a line end still counts if it held characters.
    return c >= 0 || n > 0;
}

}  // namespace

ImageResult faceRead(FileStream* stream, ReadContext* ctx) {
    char line[512];
    int width = 0, height = 0, third = 0;
    // The header ends at an empty line; the file's end before it cut the
    // file (the format is known by its name alone).
    bool ended = false;
    for (int n = 0; n < 256; ++n) {
        // The end-of-file test catches a last line without a line end, which faceReadLine still
        // returns as a line. No pixels can follow it.
        if (!faceReadLine(stream, line, sizeof line) || streamEof(stream)) {
            ended = true;
            break;
        }
        // A line holding a single character ends the header as well as an empty one.
        if (std::strlen(line) <= 1) break;
        // Header lines must carry a colon. Together with the printable check below, this is how a
        // file of another kind is turned away, as there is no magic number.
        if (!std::strchr(line, ':')) return kImageNotRecognised;
        char text[512];
        // These text fields are accepted before the printable check, so names with accented
        // letters do not make the file unrecognised.
        if (std::sscanf(line, "FirstName: %511[^\n]", text) == 1 || std::sscanf(line, "LastName: %511[^\n]", text) == 1 ||
            std::sscanf(line, "E-mail: %511[^\n]", text) == 1)
            continue;
        int w, hh, t;
        // Both keys set the same three values and the later line wins. "PicData: 108 128 8"
        // followed by "Image: 96 128 8" gives a width of 96.
        if (std::sscanf(line, "PicData: %d %d %d", &w, &hh, &t) == 3 ||
            std::sscanf(line, "Image: %d %d %d", &w, &hh, &t) == 3) {
            width = w, height = hh, third = t;
            continue;
        }
        for (const char* p = line; *p; ++p)
            if (!std::isprint(uint8_t(*p)) && *p != '\t' && *p != '\n' && *p != '\r') return kImageNotRecognised;
    }
    (void)third;
    if (ended) return readerCutShort(ctx, "FaceServer");
    if (width < 1 || height < 1 || width > 599999 || height > 599999) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Usenix FaceServer", width, height, 8);
    h.orientation = kOrientBottomUp;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Each pixel is two hex digits, high half first: 'A' then '7' gives 0xA7, or 167. The
            // second digit is not asked for once the first has failed.
            const int high = faceHexDigit(stream);
            const int low = high < 0 ? -1 : faceHexDigit(stream);
            if (low < 0) {
                r = kImageReadError;
                break;
            }
            h.rowBuffer[x] = uint8_t(high << 4 | low);
        }
        // A row that the file's end broke off is not handed over.
        if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- Fuzzy Bitmap

ImageResult fbmRead(FileStream* stream, ReadContext* ctx) {
    uint8_t b[256];
    const size_t got = streamRead(b, 1, sizeof b, stream);
    // The numeric fields used below end at byte 84, so 96 bytes are enough to judge the mark. The
    // whole 256-byte header is demanded only after that.
    if (got < 96 || std::memcmp(b, "%bitmap", 7) != 0) return kImageNotRecognised;
    if (got < sizeof b) return kImageReadError;
    const int32_t width = fieldNumber(b + 8, 8), height = fieldNumber(b + 16, 8);
    const int32_t planes = fieldNumber(b + 24, 8), bits = fieldNumber(b + 32, 8);
    const int32_t physBits = fieldNumber(b + 40, 8), mapLength = fieldNumber(b + 72, 12);
    if (width < 1 || width > 599999 || height < 1 || height > 599999) return kImageNotRecognised;
    if (planes != 1 && planes != 3 && planes != 4)
        return failWith(ctx, kFailBadHeader, "FBM : Invalid number of planes !");
    if (bits < 1 || bits > 8) return failWith(ctx, kFailBadHeader, "FBM : Invalid number of bits !");
    // Rows are read as one byte a pixel.
    if (physBits != 8) return failWith(ctx, kFailBadHeader, "FBM : Invalid number of physbits !");
    uint8_t palette[768] = {};
    const bool mapped = planes == 1 && mapLength > 0;
    int colors = 0;
    if (planes == 1 && mapLength >= 3) {
        // The map holds all values of the first colour component, then all of the second, then the
        // third, so each takes a third of mapLength. The loop turns this into the interleaved
        // palette.
        colors = mapLength / 3;
        // The claimed length is checked against the bytes left first, which bounds the loop and
        // means each streamGetc in it finds a byte.
        if (mapLength > streamBytesLeft(stream)) return kImageReadError;
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < colors; ++i) {
                const int v = streamGetc(stream);
                // Entries past 256 do not fit the palette, but they are still read so that the
                // stream reaches the pixel rows.
                if (i < 256) palette[3 * i + c] = uint8_t(v);
            }
        // Skips the one or two bytes left when the length is not a multiple of three. A length of
        // 770 gives 256 colours and 2 bytes to skip.
        streamSkip(stream, mapLength - 3 * colors);
    }
    ImageHeaderRecord h;
    // With a map the depth follows from the number of colours, capped at 256, and not from the
    // bits field. Without one, several planes are 8 bits each and a single plane keeps the stated
    // bits.
    readerHeaderPlanes(&h, "Fuzzy Bitmap", width, height, planes,
                       mapped ? int16_t(paletteBitsForColors(colors > 256 ? 256 : colors))
                              : planes > 1 ? 8 : int16_t(bits));
    h.orientation = kOrientBottomUp;
    // A pixel takes a whole byte at every depth, so the row length is the width. readPlaneRows
    // reads exactly this many bytes.
    h.bytesPerPlane = width;
    h.layoutFlags = !mapped && planes > 1 ? kRowPlaneByPlane : kRowUnpackedSamples;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = readPlaneRows(stream, ctx, &h, planes);
    readerEndImage(ctx, 0x100, 8, mapped ? palette : nullptr);
    return r;
}

// ---- MGR bitmap

ImageResult mgrRead(FileStream* stream, ReadContext* ctx) {
    uint8_t b[8];
    const size_t got = streamRead(b, 1, 6, stream);
    if (got < 2) return kImageNotRecognised;
    int bits, align;
    // The two-letter mark settles the depth and the row alignment in bits. Zero bits is a
    // placeholder: for "yz" the depth is stored after the sizes and is filled in below.
    if (b[0] == 'x' && b[1] == 'z') bits = 1, align = 32;
    else if (b[0] == 'z' && b[1] == 'z') bits = 1, align = 16;
    else if (b[0] == 'z' && b[1] == 'y') bits = 8, align = 16;
    else if (b[0] == 'y' && b[1] == 'z') bits = 0, align = 8;
    else
        return kImageNotRecognised;
    // Past its two-letter mark, a file that ends inside the header was cut.
    if (got < 6) return readerCutShort(ctx, "MGR");
    if (bits == 0) {
        if (streamRead(b + 6, 1, 2, stream) != 2) return readerCutShort(ctx, "MGR");
        // The depth is stored as a character 32 above its value, so '!' (33) means 1 bit and '('
        // (40) means 8.
        bits = b[6] - 32;
    }
    // Each size is two characters of six bits, both raised by 32, and 32 * 64 + 32 = 2080 takes
    // both offsets off at once. The characters 34 and 64 give 34 * 64 + 64 - 2080 = 160.
    const int32_t width = (b[2] * 64 + b[3]) - 2080, height = (b[4] * 64 + b[5]) - 2080;
    if (width < 1 || height < 1 || bits < 1 || bits > 32) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "MGR bitmap", width, height, int16_t(bits));
    const int32_t padding = (align - ((width - 1) % align) - 1) / 8;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        if (streamRead(h.rowBuffer, 1, size_t(h.bytesPerPlane), stream) != size_t(h.bytesPerPlane)) {
            r = kImageReadError;
            break;
        }
        // The padding is not part of bytesPerPlane and is not handed on. Its skip is not checked,
        // so a file that lacks the padding after its last row still reads in full.
        streamSkip(stream, padding);
        r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, kPalFormGreyInverted, 0, nullptr);
    return r;
}

// ---- PM

namespace {

ImageResult pmReadBody(FileStream* stream, ReadContext* ctx) {
    uint8_t id[4];
    if (streamRead(id, 1, 4, stream) != 4) return kImageNotRecognised;
    bool be;
    // The identifier is the same four letters in either order, and that order tells the byte order
    // of the header words after it.
    if (!std::memcmp(id, "VIEW", 4)) be = true;
    else if (!std::memcmp(id, "WEIV", 4)) be = false;
    else return kImageNotRecognised;
    int32_t f[6];
    // All six words are read to bring the stream to the pixels, although the last one is not used.
    for (int32_t& v : f) v = int32_t(be ? streamReadU32Be(stream) : streamReadU32Le(stream));
    if (streamEof(stream)) return kImageReadError;
    const int32_t planes = f[0], rows = f[1], columns = f[2], bands = f[3], form = f[4];
    if (columns < 1 || columns > 15999 || rows < 1 || rows > 15999) return kImageNotRecognised;
    int bits;
    // Two combinations are accepted: 8-bit samples in one, three or four planes, and 32-bit pixels
    // in a single plane. A zero or negative plane count passes this test and is refused just
    // below.
    if (bands == 1 && form == 0x8001 && planes != 2 && planes <= 4) bits = 8;
    else if (bands == 1 && form == 0x8004 && planes <= 1) bits = 32;
    else return failWith(ctx, kFailUnsupported, "PM : Unknown image type !");
    if (planes < 1) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPlanes(&h, "PM", columns, rows, int16_t(planes), int16_t(bits));
    h.bytesPerPlane = columns * bits / 8;
    // Files in the other byte order hold their 32-bit pixels turned round as well, so the rows are
    // marked as reversed.
    if (bits == 32 && !be) h.layoutFlags = kRowReversed;
    ImageResult r;
    // The file stores whole planes one after another, but here a row is handed over with all its
    // planes together. The picture is therefore read in full first and then gathered row by row.
    if (bits == 8 && planes > 1) {
        const uint64_t planeBytes = uint64_t(rows) * uint64_t(h.bytesPerPlane);
        // Comparing with the bytes left keeps a false header from asking for more memory than the
        // file could fill.
        if (planeBytes * uint64_t(planes) > uint64_t(streamBytesLeft(stream))) return kImageReadError;
        uint8_t* all = static_cast<uint8_t*>(checkedMalloc(planeBytes * uint64_t(planes)));
        // The buffer is taken before the picture begins, so running out of memory needs no
        // readerEndImage.
        if (!all) return kImageNoMemory;
        r = readerBeginImage(ctx, &h);
        if (r) {
            std::free(all);
            return r;
        }
        if (streamRead(all, 1, size_t(planeBytes * uint64_t(planes)), stream) != size_t(planeBytes * uint64_t(planes)))
            r = kImageReadError;
        // Row y of plane p starts at p * planeBytes + y * bytesPerPlane. With rows of 100 bytes
        // and 50 rows, row 2 of plane 1 starts at 5000 + 200 = 5200. After a failed read the loop
        // does not run, and the buffer is still freed below.
        for (int32_t y = 0; y < rows && r == kImageOk; ++y) {
            for (int p = 0; p < planes; ++p)
                std::memcpy(h.rowBuffer + size_t(p) * size_t(h.bytesPerPlane),
                            all + uint64_t(p) * planeBytes + uint64_t(y) * uint64_t(h.bytesPerPlane),
                            size_t(h.bytesPerPlane));
            r = readerPutLines(ctx, -1, -1, 1);
        }
        std::free(all);
    } else {
        r = readerBeginImage(ctx, &h);
        if (r) return r;
        r = readerReadRawLines(stream, ctx, &h);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

}  // namespace

// Past the identifier, a file that ends before its picture begins was cut.
ImageResult pmRead(FileStream* stream, ReadContext* ctx) {
    return readerCutIfEarly(ctx, pmReadBody(stream, ctx), "PM");
}

// ---- Andrew Toolkit raster

namespace {

int atkHexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // The characters from ':' to '?' follow '9' in ASCII and serve as a second spelling of the
    // digits 10 to 15, so '?' is 15 just like 'f'.
    if (c >= ':' && c <= '?') return c - ':' + 10;
    return -1;
}

// Parses the header with fscanf on the underlying FILE, so it needs stream->file. Width and height
// are written only on success. Every failure gives kImageNotRecognised, and atkReadHeader sorts
// out the cut files afterwards.
ImageResult atkReadHeaderFields(FileStream* stream, int32_t* width, int32_t* height) {
    FILE* f = stream->file;
    long dummy = 0;
    int version = 0;
    long v[7];
    if (!f || std::fscanf(f, "\\begindata{raster,%ld", &dummy) != 1) return kImageNotRecognised;
    // The closing brace and the line end must follow the number directly. fscanf would silently
    // skip blanks here, so both are read as characters.
    if (std::fgetc(f) != '}' || std::fgetc(f) != '\n') return kImageNotRecognised;
    if (std::fscanf(f, "%d", &version) != 1 || version <= 1) return kImageNotRecognised;
    // The seven numbers are read only to get past them, but all must be there.
    for (long& x : v)
        if (std::fscanf(f, "%ld", &x) != 1) return kImageNotRecognised;
    int c;
    // Drops the rest of the line. A backslash also stops the loop.
    do c = std::fgetc(f);
    while (c >= 0 && c != '\n' && c != '\\');
    long id = 0, w = 0, h = 0;
    if (std::fscanf(f, " bits %ld %ld %ld", &id, &w, &h) != 3) return kImageNotRecognised;
    // The range is tested on the long values, before they are narrowed to 32 bits.
    if (w < 1 || w > 1000000 || h < 1 || h > 1000000) return kImageNotRecognised;
    *width = int32_t(w);
    *height = int32_t(h);
    return kImageOk;
}

// Whether the file begins as a raster object does.
bool atkBegun(FileStream* stream) {
    // The 18 bytes are exactly the length of the opening text, with no room for a terminator,
    // hence memcmp. The call leaves the stream near its start, so it suits only a reader that has
    // given up.
    char head[18];
    return streamSeekInside(stream, 0) && streamReadExactly(stream, head, sizeof head) &&
           std::memcmp(head, "\\begindata{raster,", sizeof head) == 0;
}

// kImageReadError: the file ends inside a header that began as one.
ImageResult atkReadHeader(FileStream* stream, int32_t* width, int32_t* height) {
    const ImageResult r = atkReadHeaderFields(stream, width, height);
    // The end-of-file flag has to be tested before atkBegun, because seeking back to the start
    // clears it.
    return r == kImageNotRecognised && stream->file && std::feof(stream->file) && atkBegun(stream) ? kImageReadError : r;
}

// The character that ended the row ('|', '\\' or '{'), 0 when a data
// character came after the row was full, -1 at the end of the file.
int atkReadRow(FileStream* stream, uint8_t* row, int32_t length) {
    int32_t at = 0;
    int pending = -1;  // first digit of a pair
    // The repeat count applies to the next completed digit pair and falls back to 1 after it.
    int repeat = 1;
    int ended = -1;
    for (;;) {
        const int c = streamGetc(stream);
        if (c < 0) break;
        if (c == '|') {
            ended = '|';
            break;
        }
        if (c == '\\' || c == '{') {
            // The character is put back, so whatever follows the row can still be read from it.
            std::ungetc(c, stream->file);
            ended = c;
            break;
        }
        // Blanks, line breaks and characters outside printable ASCII may stand anywhere, even
        // between the two digits of a pair.
        if (c <= ' ' || c >= 127) continue;
        const bool data = atkHexValue(c) >= 0 || (c >= '!' && c <= '/') || (c >= 'G' && c <= 'Z') ||
                          (c >= 'g' && c <= 'z');
        // A full row still takes characters until its '|'. A further data character means the mark
        // is missing, so it is put back and 0 is returned.
        if (data && at >= length && pending < 0) {
            std::ungetc(c, stream->file);
            ended = 0;
            break;
        }
        const int hex = atkHexValue(c);
        if (hex >= 0) {
            if (pending < 0) {
                pending = hex;
                continue;
            }
            const uint8_t value = uint8_t(pending << 4 | hex);
            // Runs are clipped at the row's length, here and in the two cases below, so no code
            // can write past the buffer.
            for (int k = 0; k < repeat && at < length; ++k) row[at++] = value;
            pending = -1;
            repeat = 1;
        } else if (c >= '!' && c <= '/') {
            // The characters from '!' to '/' set a repeat of 2 to 16. In "#A5" the '#' is 35, so
            // 35 - 31 = 4 bytes of 0xA5 follow.
            repeat = c - 31;
            pending = -1;
        } else if (c >= 'G' && c <= 'Z') {
            // The letters 'G' to 'Z' stand for 1 to 20 bytes of 0xFF, and the small letters below
            // for as many zero bytes. 'H' is 72 and so gives 2.
            for (int k = 0; k < c - 70 && at < length; ++k) row[at++] = 0xFF;
            pending = -1, repeat = 1;
        } else if (c >= 'g' && c <= 'z') {
            for (int k = 0; k < c - 102 && at < length; ++k) row[at++] = 0x00;
            pending = -1, repeat = 1;
        } else {
            // A character without a meaning drops a half-read pair and a waiting repeat.
            pending = -1, repeat = 1;
        }
    }
    // A row that ended early is filled with zeros, so nothing of the previous row shows through in
    // the shared buffer.
    if (at < length) std::memset(row + at, 0, size_t(length - at));
    return ended;
}

}  // namespace

ImageResult atkRead(FileStream* stream, ReadContext* ctx) {
    int32_t width = 0, height = 0;
    const ImageResult header = atkReadHeader(stream, &width, &height);
    // Only a header that began as a raster object reaches this result, so other files are still
    // passed on as not recognised.
    if (header == kImageReadError) return readerCutShort(ctx, "ATK");
    if (header) return kImageNotRecognised;
    if (width > 599999 || height > 599999) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderBilevel(&h, "Andrew Raster object", width, height);
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        // Only '|' ends a good row, the last one included. Every other result of atkReadRow stops
        // the picture with a read error.
        if (atkReadRow(stream, h.rowBuffer, h.bytesPerPlane) != '|') r = kImageReadError;
        else r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, kPalFormGreyInverted, 0, nullptr);
    return r;
}

// ---- Ximage

ImageResult ximRead(FileStream* stream, ReadContext* ctx) {
    uint8_t b[1024];
    const size_t got = streamRead(b, 1, sizeof b, stream);
    // The first 64 bytes hold all the numeric fields. The full 1024 are demanded only after these
    // have been accepted.
    if (got < 64) return kImageNotRecognised;
    const int32_t version = fieldNumber(b, 8), headerSize = fieldNumber(b + 8, 8);
    const int32_t width = fieldNumber(b + 16, 8), height = fieldNumber(b + 24, 8);
    const int32_t colors = fieldNumber(b + 32, 8);
    int32_t channels = fieldNumber(b + 40, 3);
    int32_t bits = fieldNumber(b + 52, 4);
    const int32_t alpha = fieldNumber(b + 56, 4), rle = fieldNumber(b + 60, 4);
    if (version != 3 || headerSize != 1024 || width < 1 || width > 16000 || height < 1 || height > 16000)
        return kImageNotRecognised;
    // A depth of 24 is taken as three channels of 8 bits, whatever the channel field says, and a
    // depth of 0 as 8. This has to come before the check on the allowed depths and channels.
    if (bits == 24) bits = 8, channels = 3;
    if (bits == 0) bits = 8;
    if ((bits != 1 && bits != 8) || (channels != 1 && channels != 3)) return kImageNotRecognised;
    if (got < sizeof b) return kImageReadError;
    // The alpha field adds a fourth plane to three channels only; with a single channel it is
    // ignored.
    const int planes = channels == 3 && alpha ? 4 : channels;
    if (ctx->params.flags & kLoadComments) {
        // A text may fill its field without a terminator, so each length is limited to the field.
        // The four fields run without a gap from byte 64 to byte 256, where the colour map starts.
        readerAddInfo(ctx, "Author", reinterpret_cast<const char*>(b + 64), int32_t(strnlen((const char*)b + 64, 48)));
        readerAddInfo(ctx, "Date", reinterpret_cast<const char*>(b + 112), int32_t(strnlen((const char*)b + 112, 32)));
        readerAddInfo(ctx, "Program", reinterpret_cast<const char*>(b + 144),
                      int32_t(strnlen((const char*)b + 144, 16)));
        readerAppendComment(ctx, reinterpret_cast<const char*>(b + 160), int32_t(strnlen((const char*)b + 160, 96)));
    }
    ImageHeaderRecord h;
    readerHeaderPlanes(&h, "X image", width, height, planes, bits);
    // 8-bit pixels take a byte each; 1-bit rows are packed, (width + 7) / 8 bytes.
    const int32_t rowBytes = bits == 1 ? (width + 7) / 8 : width;
    h.layoutFlags = planes > 1 ? kRowPlaneByPlane : (bits == 1 ? 0u : uint32_t(kRowUnpackedSamples));
    h.bytesPerPlane = rowBytes;
    if (rle) h.compression = kCompressRle;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    for (int p = 0; p < planes && r == kImageOk; ++p)
        for (int32_t y = 0; y < height && r == kImageOk; ++y) {
            if (!rle) {
                if (streamRead(h.rowBuffer, 1, size_t(rowBytes), stream) != size_t(rowBytes)) {
                    r = kImageReadError;
                    break;
                }
            } else {
                // A run is a count byte and a value, giving count + 1 bytes: 4 and 7 stand for
                // five bytes of 7. Runs start afresh with each row, and what reaches past the row
                // is dropped. Testing the value alone is enough, since it also fails when the
                // count was already missing.
                for (int32_t x = 0; x < rowBytes;) {
                    const int count = streamGetc(stream);
                    const int value = streamGetc(stream);
                    if (value < 0) {
                        r = kImageReadError;
                        break;
                    }
                    for (int k = 0; k <= count && x < rowBytes; ++k) h.rowBuffer[x++] = uint8_t(value);
                }
                // The break above leaves only the run loop, so this one keeps the broken row from
                // being handed over.
                if (r) break;
            }
            r = readerPutLines(ctx, planes > 1 ? p : -1, -1, 1);
        }
    // The map fills the header from byte 256 to its end, 768 bytes for 256 colours, and is used
    // only for a single plane with a colour count above zero.
    readerEndImage(ctx, 0x100, 8, colors > 0 && planes == 1 ? b + 256 : nullptr);
    return r;
}

// ---- Varian

namespace {

// The attribute list after the pixels, as information entries.
void varianReadAttributes(FileStream* stream, ReadContext* ctx) {
    const uint32_t skipCount = streamReadU32Le(stream);
    // The count is in units of four bytes and is widened to 64 bits before multiplying, so a huge
    // value cannot wrap round to a small skip.
    if (int64_t(skipCount) * 4 > streamBytesLeft(stream)) return;
    streamSkip(stream, int64_t(skipCount) * 4);
    const uint32_t count = streamReadU32Le(stream);
    char name[1024], text[4096];
    // The count comes from the file without a limit of its own; the end of the stream stops the
    // loop. Every early return keeps the entries already added and leaves the picture's result
    // alone.
    for (uint32_t i = 0; i < count && !streamEof(stream); ++i) {
        const uint32_t nameLength = streamReadU32Le(stream);
        // The limit leaves a byte for the terminator in the 1024-byte buffer.
        if (nameLength > 1023 || streamRead(name, 1, nameLength, stream) != nameLength) return;
        name[nameLength] = 0;
        const uint32_t type = streamReadU32Le(stream);
        if (streamEof(stream)) return;
        if (type == 0) {
            readerAddInfoInt(ctx, name, int32_t(streamReadU32Le(stream)));
        } else if (type == 1) {
            streamSkip(stream, 8);
        } else if (type == 2) {
            const uint32_t length = streamReadU32Le(stream);
            if (length > 4095 || streamRead(text, 1, length, stream) != length) return;
            text[length] = 0;
            readerAddInfo(ctx, name, text, int32_t(length));
        } else if (type == 4 || type == 5) {
            const uint32_t length = streamReadU32Le(stream);
            if (int64_t(length) > streamBytesLeft(stream)) return;
            streamSkip(stream, length);
        } else {
            // The length of an unknown type cannot be told, so the next entry cannot be found and
            // the list ends here.
            return;
        }
    }
}

}  // namespace

namespace {

ImageResult varianReadBody(FileStream* stream, ReadContext* ctx) {
    uint8_t b[32];
    // The mark is read apart from the rest of the header, so a short file without it is not
    // recognised and one with it is a read error.
    if (streamRead(b, 1, 8, stream) != 8) return kImageNotRecognised;
    if (b[0] != 0 || std::memcmp(b + 1, "VMS.XI", 6) != 0 || b[7] != 0) return kImageNotRecognised;
    if (streamRead(b + 8, 1, 24, stream) != 24) return kImageReadError;
    const uint32_t width = le32(b + 12), height = le32(b + 16), compression = le32(b + 28);
    if (width < 1 || width > 16000 || height < 1 || height > 16000) return kImageNotRecognised;
    // Only the predictive coding is known.
    if (compression != 1) return failWith(ctx, kFailUnsupported, "Varian : Unknown compression !");
    const uint64_t pixels = uint64_t(width) * height;
    const uint32_t codeBytes = streamReadU32Le(stream);
    if (streamEof(stream)) return kImageReadError;
    // Two code bits for every pixel after the starting ones.
    const uint64_t needCodes = pixels > width + 1 ? (pixels - width - 1 + 3) / 4 : 0;
    if (int64_t(codeBytes) > streamBytesLeft(stream)) return kImageReadError;
    // Codes are packed four to a byte and rounded up. A picture of 10 by 10 has 11 starting
    // pixels, which leaves 89 codes in (89 + 3) / 4 = 23 bytes. The decoding loop relies on this
    // check when it indexes codes.
    if (codeBytes < needCodes) return readerFail(ctx, kImageCorrupt, kFailBadHeader, "Varian : Too few pixel codes !");
    // The extra byte keeps the request above zero when there are no codes at all.
    uint8_t* codes = static_cast<uint8_t*>(checkedMalloc(uint64_t(codeBytes) + 1));
    int32_t* values = static_cast<int32_t*>(checkedMalloc(pixels * 4));
    ImageResult r = kImageOk;
    if (!codes || !values) r = kImageNoMemory;
    if (r == kImageOk && streamRead(codes, 1, codeBytes, stream) != codeBytes) r = kImageReadError;
    if (r == kImageOk) {
        // One word stands between the codes and the values and is read only to get past it.
        streamReadU32Le(stream);
        // The first row and the first pixel of the second are stored whole, because the prediction
        // needs the pixels to the left, above, and above left. A picture of a single row is stored
        // whole entirely.
        const uint64_t start = pixels < width + 1 ? pixels : width + 1;
        for (uint64_t j = 0; j < start; ++j) values[j] = int32_t(streamReadU32Le(stream));
        for (uint64_t j = start; j < pixels && r == kImageOk; ++j) {
            const uint64_t k = j - start;
            // The codes start at the low bits of each byte: code 5 is in byte 1, shifted down by
            // 2.
            const int code = (codes[k / 4] >> (2 * (k % 4))) & 3;
            int32_t diff;
            // The code gives the size of the stored difference: 0 is a signed byte, 1 a signed
            // 16-bit word, and 2 and 3 are both a 32-bit word.
            if (code == 0) {
                const int c = streamGetc(stream);
                diff = int8_t(c);
            } else if (code == 1) {
                diff = int16_t(streamReadU16Le(stream));
            } else {
                diff = int32_t(streamReadU32Le(stream));
            }
            // The prediction is left plus above minus above left. With 12, 11 and 10 and a
            // difference of 1 the pixel is 14. The sum is done unsigned because it may wrap, which
            // is not defined for signed values.
            values[j] = int32_t(uint32_t(diff) + uint32_t(values[j - width]) + uint32_t(values[j - 1]) -
                                uint32_t(values[j - width - 1]));
        }
        // Missing bytes are not noticed one by one in the loop; this single test after it turns
        // them into an error.
        if (streamEof(stream)) r = kImageReadError;
    }
    if (r) {
        std::free(codes);
        std::free(values);
        return r;
    }
    int32_t low = values[0], high = values[0];
    for (uint64_t j = 1; j < pixels; ++j) {
        if (values[j] > high) high = values[j];
        else if (values[j] < low) low = values[j];
    }
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Variant image", int32_t(width), int32_t(height), 8);
    h.compression = kCompressRle;
    r = readerBeginImage(ctx, &h);
    if (r == kImageOk) {
        // The spread of two 32-bit values can exceed 32 bits, so it is kept in 64.
        const int64_t range = int64_t(high) - low;
        for (uint32_t y = 0; y < height && r == kImageOk; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                // Equal pixels have no range to scale by: 0.
                const int64_t v = values[uint64_t(y) * width + x];
                // Scales the lowest value to 0 and the highest to 255. With 100 and 1100 as the
                // limits, 600 gives 500 * 255 / 1000 = 127.
                h.rowBuffer[x] = uint8_t(range > 0 ? (v - low) * 255 / range : 0);
            }
            r = readerPutLines(ctx, -1, -1, 1);
        }
        // Another word stands between the pixels and the attribute list. The list is read before
        // readerEndImage, while the picture is still open for information entries.
        streamReadU32Le(stream);
        varianReadAttributes(stream, ctx);
        readerEndImage(ctx, 0, 0, nullptr);
    }
    std::free(codes);
    std::free(values);
    return r;
}

}  // namespace

// The pixels are decoded before the picture begins: past the mark, data
// that end before them were cut.
ImageResult varianRead(FileStream* stream, ReadContext* ctx) {
    return readerCutIfEarly(ctx, varianReadBody(stream, ctx), "Varian");
}

// ---- format table rows
extern const FormatDescriptor fmtXim2 = {0, "xim2", "Varian format", "xim", varianRead};
extern const FormatDescriptor fmtFbm = {kFormatProbe, "fbm", "Fuzzy bitmap", "fbm,cbm", fbmRead};
extern const FormatDescriptor fmtPm = {kFormatProbe, "pm", "PM", "pm", pmRead};
// The Varian row uses the same extension. The contents tell them apart: ximRead wants version 3
// and a header size of 1024, varianRead its eight-byte mark.
extern const FormatDescriptor fmtXim = {kFormatProbe, "xim", "Ximage", "xim", ximRead};
extern const FormatDescriptor fmtCmu = {kFormatProbe, "cmu", "CMU Window Manager", "cmu", cmuRead};
// The header has no magic number to look for, so the row carries no probe flag.
extern const FormatDescriptor fmtFace = {0, "face", "Usenix FaceServer", "fac,face", faceRead};
extern const FormatDescriptor fmtMgr = {kFormatProbe, "mgr", "MGR bitmap", "mgr", mgrRead};
extern const FormatDescriptor fmtAtk = {kFormatProbe | kFormatAlias, "atk", "Andrew Toolkit raster object", "atk",
    atkRead};
