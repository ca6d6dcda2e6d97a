// Sun workstation formats: the rasterfile (binary header, raw or
// byte-encoded rows, optional colour map), the icon and cursor source file
// (hexadecimal 16-bit items after a C comment) and the TAAC accelerator's
// image file (key=value text header, then raw samples).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/workstation/workstation.h"
#include "lib/core/format_table.h"

namespace {

// Compared with the first four bytes joined most significant first, so a matching file begins 59
// A6 6A 95 on any host.
constexpr uint32_t kRasMagic = 0x59A66A95;

// Fields are signed, so a stored width, height, depth or mapLength with its top bit set turns
// negative and falls to the range checks in sunRasRead. The members follow the order in the file.
struct SunRasHeader {
    uint32_t magic;
    int32_t width, height, depth, length, type, mapType, mapLength;
};

// kImageReadError: the magic number is there, the rest of the header is not.
ImageResult sunRasReadHeader(FileStream* stream, SunRasHeader* h) {
    uint8_t b[32];
    // One read covers all eight 32-bit fields, and the byte count then sorts the outcomes: under 4
    // bytes the file is unrecognised, 4 to 31 bytes with the right magic means a cut header.
    const size_t got = streamRead(b, 1, sizeof b, stream);
    if (got < 4) return kImageNotRecognised;
    h->magic = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    if (h->magic != kRasMagic) return kImageNotRecognised;
    if (got < sizeof b) return kImageReadError;
    // The pointers must stay in file order, because entry i is filled from byte 4 + 4 * i: height
    // (i = 1) from byte 8, mapLength (i = 6) from byte 28.
    int32_t* fields[] = {&h->width, &h->height, &h->depth, &h->length, &h->type, &h->mapType, &h->mapLength};
    for (int i = 0; i < 7; ++i) {
        const uint8_t* p = b + 4 + 4 * i;
        *fields[i] = int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    }
    // These two types are accepted before the colour map tests, so their mapType is never checked.
    if (h->type == 3 || h->type == 17) return kImageOk;
    if (h->type != 0 && h->type != 1 && h->type != 2) return kImageNotRecognised;
    // A map with a length needs mapType 1, and an empty one needs 0 or 2. A negative length passes
    // both tests and is left to sunRasRead, which refuses it with a message.
    if (h->mapLength > 0 && h->mapType != 1) return kImageNotRecognised;
    if (h->mapLength == 0 && h->mapType != 0 && h->mapType != 2) return kImageNotRecognised;
    return kImageOk;
}

// Byte-encoded rows: 0x80 0 is one 0x80, 0x80 n v is n + 1 copies of v.
// Returns 4 when the data end before the last row.
ImageResult sunRasDecodeRle(FileStream* stream, int32_t rowBytes, int32_t height, ReadContext* ctx,
                            ImageHeaderRecord* h) {
    // Everything left in the stream is loaded at once so that codes can be walked by index. The
    // extra byte in the request keeps it above zero when nothing is left.
    const int64_t size = streamBytesLeft(stream);
    uint8_t* data = static_cast<uint8_t*>(checkedMalloc(uint64_t(size) + 1));
    if (!data) return kImageNoMemory;
    if (streamRead(data, 1, size_t(size), stream) != size_t(size)) {
        std::free(data);
        return kImageReadError;
    }
    ImageResult r = kImageOk;
    // filled counts the bytes in the current row and rows the rows handed over. Both outlive a
    // single code because a run may cross row ends.
    int32_t filled = 0, rows = 0;
    int64_t i = 0;
    // The pointer is taken once, so rowBuffer has to exist before this call (readerBeginImage
    // comes first) and keep its address while rows are handed over.
    uint8_t* row = h->rowBuffer;
    while (i < size && rows < height && r == kImageOk) {
        uint8_t v = data[i++];
        int64_t n = 1;
        if (v == 0x80) {
            // A code cut off by the end of the data leaves the loop with rows still below height,
            // which the test after the loop turns into kImageReadError.
            if (i >= size) break;
            const uint8_t count = data[i++];
            // A zero count leaves v at 0x80 and n at 1, giving the single literal 0x80. For 80 04
            // 07, n becomes 5 and v 07.
            if (count != 0) {
                if (i >= size) break;
                n = int64_t(count) + 1;
                v = data[i++];
            }
        }
        // Spreads a run over as many rows as it needs. With 10-byte rows, 7 bytes filled and n =
        // 5, three bytes complete this row and two start the next. What a run holds beyond the
        // last row is dropped.
        while (n > 0 && rows < height) {
            const int32_t k = int32_t(n < rowBytes - filled ? n : rowBytes - filled);
            std::memset(row + filled, v, size_t(k));
            filled += k;
            n -= k;
            if (filled == rowBytes) {
                r = readerPutLines(ctx, -1, -1, 1);
                filled = 0;
                ++rows;
                if (r != kImageOk) break;
            }
        }
    }
    std::free(data);
    // An error from readerPutLines is kept; only a decode that ran out of data without one becomes
    // a read error.
    if (r == kImageOk && rows < height) r = kImageReadError;
    return r;
}

// 32-bit pixels carry their fourth byte (pad or alpha) first, as
// ImageMagick and netpbm write and read them; some writers put it last. The
// byte that holds one value over the whole picture while the other end varies
// is the pad. Colours are R,G,B in type 3 files and B,G,R otherwise.
uint32_t sunRas32Layout(FileStream* stream, const SunRasHeader& ras, int64_t rowBytes) {
    const bool rgb = ras.type == 3;
    const uint32_t first = rgb ? kRowArgb : kRowReversed, last = rgb ? 0u : kRowBgra;
    // The colour map has not been read yet when this runs, so its length is added to reach the
    // first pixel.
    const int64_t start = streamTell(stream) + (ras.mapLength > 0 ? ras.mapLength : 0);
    // Needs 64 bits: the largest accepted picture, 31999 by 31999 at 4 bytes a pixel, takes
    // 4095744004 bytes.
    const int64_t bytes = rowBytes * ras.height;
    // Without the full set of rows, or without memory for them, there is no vote and the
    // fourth-byte-first layout stands.
    if (start + bytes > stream->size) return first;
    uint8_t* data = static_cast<uint8_t*>(checkedMalloc(uint64_t(bytes)));
    if (!data) return first;
    // The position is restored before returning because sunRasRead goes on to read the colour map
    // from here.
    const int64_t back = streamTell(stream);
    // Each flag starts true and drops at the first pixel that differs from pixel 0. If the seek or
    // read fails both stay true, which again selects the first layout.
    bool frontSame = true, backSame = true;
    if (streamSeekInside(stream, start) && streamRead(data, 1, size_t(bytes), stream) == size_t(bytes)) {
        for (int32_t y = 0; y < ras.height; ++y)
            for (int32_t x = 0; x < ras.width; ++x) {
                const uint8_t* p = data + y * rowBytes + 4 * int64_t(x);
                frontSame = frontSame && p[0] == data[0];
                backSame = backSame && p[3] == data[3];
            }
    }
    std::free(data);
    streamSeekInside(stream, back);
    // Only a constant last byte with a varying first byte moves the pad to the end. When both are
    // constant or both vary, the choice stays with first.
    return backSame && !frontSame ? last : first;
}

}  // namespace

// The layout has to be settled before readerBeginImage, since it travels in the header record.
// Once that call has succeeded, every way out goes through readerEndImage, also after an error,
// and the palette is handed over only there.
ImageResult sunRasRead(FileStream* stream, ReadContext* ctx) {
    SunRasHeader ras{};
    ImageResult r = sunRasReadHeader(stream, &ras);
    if (r == kImageReadError) return readerCutShort(ctx, "Sun Raster");
    if (r) return r;
    if (ras.width < 1 || ras.width > 31999 || ras.height < 1 || ras.height > 31999 || ras.depth > 64) {
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "Sun Raster : Bad picture's size !");
    }
    if (ras.mapLength < 0) return readerFail(ctx, kImageTryNext, kFailBadHeader, "Sun Raster : Bad color map length !");
    if (ras.depth < 1) return kImageNotRecognised;
    const int64_t bitsPerRow = int64_t(ras.depth) * ras.width;
    // Rows are unpadded only when the stated data length says so and the
    // row ends on a byte; otherwise they are padded to 16 bits.
    int64_t rowBytes = ((bitsPerRow + 15) / 8) & ~int64_t(1);
    // An 8-bit picture 5 pixels wide pads to 6 bytes a row; with 10 rows, a stated length of 50
    // selects 5 instead. Comparing in 64 bits keeps the product from overflowing.
    if (bitsPerRow % 8 == 0 && bitsPerRow * ras.height / 8 == int64_t(ras.length)) rowBytes = bitsPerRow / 8;

    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Sun Raster File", ras.width, ras.height, int16_t(ras.depth));
    h.bytesPerPlane = int32_t(rowBytes);
    if (ras.type == 2) h.compression = kCompressRle;
    // Type 17 sets four bytes a pixel whatever depth the header states, replacing rowBytes, so the
    // channel rotation below always stays inside the row.
    if (ras.type == 17) {
        h.layoutFlags = kRowCmykStored;
        h.colorModel = kColorCmyk;
        h.bitsPerPlane = 32;
        h.bytesPerPlane = 4 * ras.width;
    } else if (ras.depth == 16) {
        h.layoutFlags = kRow555;
    } else if (ras.depth == 32 && ras.type != 2) {
        h.layoutFlags = sunRas32Layout(stream, ras, rowBytes);
    } else if (ras.type == 3) {
        h.layoutFlags = 0;
    } else {
        h.layoutFlags = kRowReversed;
    }
    // The fourth byte of 32-bit pixels is a pad in most files: zero
    // throughout, it says nothing and the picture is opaque.
    if (ras.depth == 32 && ras.type != 17) h.layoutFlags |= kLayoutAlphaMaybeUnused;
    r = readerBeginImage(ctx, &h);
    if (r) return r;

    // A longer map than 256 entries keeps each plane's first 256.
    uint8_t palette[768] = {};
    bool havePalette = false;
    if (ras.mapLength > 0 && ras.type != 17) {
        // Tested before allocating, so a huge stated length in a short file does not lead to a
        // huge request.
        if (ras.mapLength > streamBytesLeft(stream)) {
            readerEndImage(ctx, 0, 0, nullptr);
            readerSetTruncated(ctx, "Sun Raster");
            return kImageReadError;
        }
        uint8_t* map = static_cast<uint8_t*>(checkedMalloc(uint64_t(ras.mapLength)));
        if (!map) {
            readerEndImage(ctx, 0, 0, nullptr);
            return kImageNoMemory;
        }
        if (streamRead(map, 1, size_t(ras.mapLength), stream) == size_t(ras.mapLength)) {
            // The map is stored as three planes of n entries, not as triples. With mapLength 768,
            // n is 256 and entry 1 comes from bytes 1, 257 and 513. A shorter map leaves the
            // remaining entries black.
            const int n = ras.mapLength / 3;
            for (int j = 0; j < n && j < 256; ++j) {
                palette[3 * j] = map[j];
                palette[3 * j + 1] = map[n + j];
                palette[3 * j + 2] = map[2 * n + j];
            }
            havePalette = true;
        }
        std::free(map);
    } else if (ras.mapLength > 0) {
        // The map is unused for type 17 but must still be passed over, or the first row would be
        // read from it.
        streamSkip(stream, ras.mapLength);
    }

    if (ras.type == 2) {
        r = sunRasDecodeRle(stream, h.bytesPerPlane, ras.height, ctx, &h);
    } else if (ras.type == 17) {
        const size_t bytes = size_t(h.bytesPerPlane);
        for (int32_t y = 0; y < ras.height && r == kImageOk; ++y) {
            if (streamRead(h.rowBuffer, 1, bytes, stream) != bytes) r = kImageReadError;
            // Stored black, cyan, magenta, yellow; delivered cyan, magenta, yellow, black.
            for (int32_t x = 0; x < ras.width && r == kImageOk; ++x) {
                uint8_t* p = h.rowBuffer + 4 * x;
                // The first byte is saved before the shift overwrites it: 10 20 30 40 becomes 20
                // 30 40 10.
                const uint8_t k = p[0];
                p[0] = p[1];
                p[1] = p[2];
                p[2] = p[3];
                p[3] = k;
            }
            if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
        }
    } else {
        // The count includes any pad byte, which keeps the next row aligned. A short row is not
        // delivered, and the loop stops there.
        const size_t bytes = size_t(h.bytesPerPlane);
        for (int32_t y = 0; y < ras.height && r == kImageOk; ++y) {
            if (streamRead(h.rowBuffer, 1, bytes, stream) != bytes) r = kImageReadError;
            if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
        }
    }
    // A map that comes with a deeper picture has been read only to reach the pixels; it is not
    // passed on.
    if (havePalette && ras.depth <= 8)
        readerEndImage(ctx, 0x100, 8, palette);
    else
        readerEndImage(ctx, ras.depth == 1 ? int(kPalFormGreyInverted) : 0, 0, nullptr);
    // The colour map or the rows end early.
    if (r == kImageReadError && !ctx->message[0]) readerSetTruncated(ctx, "Sun Raster");
    return r;
}

// ---- Sun icon and cursor files

namespace {

bool isSeparator(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; }

ImageResult sunIconReadHeader(FileStream* stream, int32_t* width, int32_t* height, int32_t* depth,
                              ReadContext* ctx) {
    // Looks for the opening of a C comment, which must be complete within the first 131
    // characters. This lets other files be turned down after a short scan.
    int prev = -1, count = 0;
    for (;;) {
        const int c = streamGetc(stream);
        if (c < 0 || count > 130) return kImageNotRecognised;
        if (prev == '/' && c == '*') break;
        prev = c;
        ++count;
    }
    char key[1024];
    // Once the version key has been met the file is an icon: its end inside
    // the header cut it (kImageReadError).
    bool icon = false;
    // Captures icon by reference, so each later call sees whether Format_version has been met by
    // then.
    const auto ended = [&icon] { return icon ? kImageReadError : kImageNotRecognised; };
    for (;;) {
        int c;
        do c = streamGetc(stream);
        while (c >= 0 && isSeparator(c));
        if (c < 0) return ended();
        if (c == '*') {
            // An asterisk either closes the comment or is decoration. In "* Width=64" the blank
            // after it sends the loop round again; in "*Width=64" the W already read becomes the
            // first letter of the key.
            const int next = streamGetc(stream);
            if (next == '/') return kImageOk;
            if (next < 0) return ended();
            c = next;
            if (isSeparator(c)) continue;
        }
        int n = 0;
        while (c >= 0 && c != '=' && c != '*' && !isSeparator(c)) {
            // Stops at 1023 characters to leave room for the terminating zero.
            if (n >= 1023) return kImageNotRecognised;
            key[n++] = char(c);
            c = streamGetc(stream);
        }
        if (c < 0) return ended();
        key[n] = 0;
        if (c == '*') std::ungetc(c, stream->file);
        // Words without an equals sign are skipped, so free text in the comment does no harm. An
        // unknown key is tolerated too, but its value must still read as a decimal number.
        if (c != '=') continue;
        int32_t value = 0;
        if (!streamReadDecimal(stream, &value)) return streamEof(stream) ? ended() : kImageNotRecognised;
        if (!std::strcmp(key, "Format_version") && value != 1) {
            return readerFail(ctx, kImageTryNext, kFailBadHeader, "ICON : Bad Format_version value !");
        }
        if (!std::strcmp(key, "Format_version")) icon = true;
        if (!std::strcmp(key, "Depth")) {
            if (value != 1 && value != 8) {
                return readerFail(ctx, kImageTryNext, kFailBadHeader, "ICON : Bad Depth value !");
            }
            *depth = value;
        }
        if (!std::strcmp(key, "Valid_bits_per_item") && value != 16) {
            return readerFail(ctx, kImageTryNext, kFailBadHeader, "ICON : Bad Valid_bits_per_item value !");
        }
        if (!std::strcmp(key, "Width")) *width = value;
        if (!std::strcmp(key, "Height")) *height = value;
    }
}

}  // namespace

ImageResult sunIconRead(FileStream* stream, ReadContext* ctx) {
    int32_t width = 0, height = 0, depth = 1;
    ImageResult r = sunIconReadHeader(stream, &width, &height, &depth, ctx);
    if (r == kImageReadError) return readerCutShort(ctx, "ICON");
    if (r) return r;
    // Also catches a header without Width or Height, as both start at 0. Depth may be absent and
    // then stays 1.
    if (width < 1 || width > 15999 || height < 1 || height > 15999) return kImageNotRecognised;
    // Rows are made of whole 16-pixel groups. A width of 20 gives 2 groups: 4 bytes a row at depth
    // 1, or 32 bytes at depth 8.
    const int32_t groups = (width + 15) / 16;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Sun Icon/Cursor", width, height, int16_t(depth));
    h.bytesPerPlane = depth == 1 ? 2 * groups : 16 * groups;
    r = readerBeginImage(ctx, &h);
    if (r) return r;
    const int32_t items = h.bytesPerPlane / 2;
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        for (int32_t i = 0; i < items && r == kImageOk; ++i) {
            unsigned long v = 0;
            // Items are written with four digits.
            r = workstation::readHexItem(stream, 4, &v);
            // The high byte goes first, so the item 8001 is stored as 80 01. After a failed read
            // these bytes are written too, but the row is not delivered.
            h.rowBuffer[2 * i] = uint8_t(v >> 8);
            h.rowBuffer[2 * i + 1] = uint8_t(v);
        }
        if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
    }
    // The image is closed before the messages are set, since it was begun successfully whatever
    // happened to the rows.
    readerEndImage(ctx, kPalFormGreyInverted, 0, nullptr);
    if (r == kImageReadError) readerSetTruncated(ctx, "ICON");
    if (r == kImageCorrupt) readerFail(ctx, r, kFailBadData, "ICON : Bad data item !");
    return r;
}

// ---- Sun TAAC files

namespace {

// Includes the terminating zero, so a line may have 8191 characters counting its LF. taacRead
// allocates the buffer by this same constant.
constexpr int kTaacLine = 8192;

// 0: a line (with its LF) in buffer; -1: the form feed ending the header;
// 4: end of file; 9: line too long.
int taacReadLine(FileStream* stream, char* buffer) {
    int n = 0;
    for (;;) {
        const int c = streamGetc(stream);
        if (c < 0) return kImageReadError;
        if (c == 0x0C) {
            // The byte after the form feed is consumed as well, whatever it is, leaving the stream
            // at the first sample.
            streamGetc(stream);
            return -1;
        }
        if (n >= kTaacLine - 1) return kImageTryNext;
        buffer[n++] = char(c);
        if (c == '\n') break;
    }
    buffer[n] = 0;
    return 0;
}

ImageResult taacFail(ReadContext* ctx, ImageFailure cause, const char* text) {
    return readerFail(ctx, kImageTryNext, cause, text);
}

// Handles one key=value line at a time, and order matters: rank must come before size, and
// colormapsize before colormap. Width and height are stored only on success, the other outputs as
// their keys are met.
ImageResult taacReadHeader(FileStream* stream, char* line, int32_t* width, int32_t* height, int32_t* bits,
                           int32_t* sampleBits, uint8_t* palette, ReadContext* ctx) {
    int rank = 0, w = 0, ht = 0;
    for (;;) {
        const int got = taacReadLine(stream, line);
        if (got == -1) break;
        // The line reader's codes 4 and 9 are ImageResult values, so the cast passes them on
        // unchanged. The -1 for the form feed has to be handled before it.
        if (got) return ImageResult(got);
        if (line[0] == 0 || line[0] == '\n') continue;
        char* eq = std::strchr(line, '=');
        if (!eq) return taacFail(ctx, kFailBadHeader, "Sun TAAC : Bad character !");
        *eq = 0;
        const char* key = line;
        const char* value = eq + 1;
        if (!std::strcmp(key, "title")) continue;
        if (!std::strcmp(key, "rank")) {
            // sscanf counts conversions only, so a missing semicolon after the number is accepted
            // here and in the similar keys below.
            if (std::sscanf(value, "%d;\n", &rank) != 1 || rank != 2)
                return taacFail(ctx, kFailBadHeader, "Sun TAAC : Bad character !");
        } else if (!std::strcmp(key, "size")) {
            if (std::sscanf(value, "%d %d;\n", &w, &ht) != 2 || rank != 2)
                return taacFail(ctx, kFailBadHeader, "Sun TAAC : Bad character !");
        } else if (!std::strcmp(key, "bands")) {
            int bands = 0;
            if (std::sscanf(value, "%d;\n", &bands) != 1)
                return taacFail(ctx, kFailBadHeader, "Sun TAAC : Bad character !");
            // Depth is that of the delivered picture, 8 bits a band even when the file holds
            // 16-bit samples: 3 bands give 24. It stays 0 if the key is missing, which taacRead
            // refuses.
            if (bands != 1 && bands != 3 && bands != 4) return taacFail(ctx, kFailBadHeader, "Sun TAAC : Bad Depth !");
            *bits = 8 * bands;
        } else if (!std::strcmp(key, "bits")) {
            int b = 0;
            if (std::sscanf(value, "%d", &b) != 1 || (b != 8 && b != 16))
                return taacFail(ctx, kFailBadHeader, "Sun TAAC : Bad number of bits !");
            *sampleBits = b;
        } else if (!std::strcmp(key, "format")) {
            char word[256] = {};
            // Only the first four letters are compared, so "base;" passes with its semicolon
            // attached.
            if (std::sscanf(value, "%255s", word) != 1 || std::strncmp(word, "base", 4) != 0)
                return taacFail(ctx, kFailBadHeader, "Sun TAAC : Bad Format !");
        } else if (!std::strcmp(key, "colormapsize")) {
            int size = 0;
            if (std::sscanf(value, "%d;\n", &size) != 1 || size < 1 || size > 256)
                return taacFail(ctx, kFailBadHeader, "Sun TAAC : Bad Cmap size !");
            // The first extra byte marks that a size was given, the second holds size - 1 so that
            // 256 still fits. Without the mark, a colormap line is accepted but changes nothing.
            palette[768] = 1;
            palette[769] = uint8_t(size - 1);
        } else if (!std::strcmp(key, "colormap")) {
            const int entries = palette[768] ? palette[769] + 1 : 0;
            const char* p = value;
            for (int i = 0; i < entries; ++i) {
                char* end = nullptr;
                // Each hexadecimal entry, the last included, must be followed by a space. The
                // lowest byte goes first into the palette: 302010 is stored as 10, 20, 30.
                const unsigned long v = std::strtoul(p, &end, 16);
                if (end == p || *end != ' ') return taacFail(ctx, kFailBadHeader, "Sun TAAC : Bad character !");
                palette[3 * i] = uint8_t(v);
                palette[3 * i + 1] = uint8_t(v >> 8);
                palette[3 * i + 2] = uint8_t(v >> 16);
                p = end + 1;
            }
        } else {
            return taacFail(ctx, kFailBadHeader, "Sun TAAC : Bad keyword !");
        }
    }
    *width = w;
    *height = ht;
    return kImageOk;
}

}  // namespace

ImageResult taacRead(FileStream* stream, ReadContext* ctx) {
    char magic[5];
    if (streamRead(magic, 1, 5, stream) != 5 || std::memcmp(magic, "ncaa\n", 5) != 0) return kImageNotRecognised;
    // Grey ramp, with two bytes after it recording a colour-map size.
    uint8_t palette[770];
    // An 8-bit picture without a map is thus shown in grey. A map of 16 colours replaces entries 0
    // to 15 and leaves the ramp in the others.
    for (int i = 0; i < 256; ++i) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = uint8_t(i);
    palette[768] = palette[769] = 0;
    char* line = static_cast<char*>(std::malloc(kTaacLine));
    if (!line) return kImageNoMemory;
    int32_t width = 0, height = 0, bits = 0, sampleBits = 8;
    ImageResult r = taacReadHeader(stream, line, &width, &height, &bits, &sampleBits, palette, ctx);
    std::free(line);
    // Past the mark, a header the file ends inside was cut.
    if (r) return readerCutIfEarly(ctx, r, "Sun TAAC");
    if (bits == 0 || width < 1 || width > 15999 || height < 1 || height > 15999) {
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "Sun TAAC : Bad picture's size !");
    }
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Sun TAAC Image", width, height, int16_t(bits));
    h.layoutFlags = kRowReversed;
    // Divides exactly, as bits is 8, 24 or 32 here; the product stays below 512000.
    h.bytesPerPlane = bits * width / 8;
    r = readerBeginImage(ctx, &h);
    if (r) return r;
    const size_t samples = size_t(h.bytesPerPlane);
    uint8_t* scratch = nullptr;
    // Sixteen-bit rows take twice the delivered size: 100 pixels of 24 bits need 300 output bytes
    // and 600 of scratch. If the allocation fails, r skips the row loop but the image is still
    // closed below.
    if (sampleBits == 16 && !(scratch = static_cast<uint8_t*>(checkedMalloc(2 * uint64_t(samples))))) r = kImageNoMemory;
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        if (sampleBits == 16) {
            // Big-endian samples, brought to 8 bits.
            if (!streamReadU16ArrayTo8(scratch, h.rowBuffer, int32_t(samples), 0, stream))
                r = kImageReadError;
        } else if (streamRead(h.rowBuffer, 1, samples, stream) != samples) {
            r = kImageReadError;
        }
        if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
    }
    std::free(scratch);
    readerEndImage(ctx, 0x100, 8, bits == 8 ? palette : nullptr);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtRas = {kFormatProbe, "ras", "Sun Rasterfile", "ras,rast,sun,sr,scr,rs", sunRasRead,
    nullptr, nullptr, nullptr, {}, nullptr, 0, 0xFFFFE3};
// A const object at namespace scope has internal linkage in C++, so extern is needed for the
// descriptors to be visible outside this source. Members after the read function are left to their
// default initialisation.
extern const FormatDescriptor fmtTaac = {kFormatProbe, "taac", "Sun TAAC file", "iff,vff,suniff,taac", taacRead};
extern const FormatDescriptor fmtIcon = {kFormatProbe, "icon", "Sun Icon/Cursor", "icon,cursor,ico,pr", sunIconRead};
