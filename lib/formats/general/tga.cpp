#include "lib/formats/general/tga.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/bitmap.h"
#include "lib/core/checked.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"

namespace {

constexpr int kTgaHeaderBytes = 18;
constexpr int kTgaMaxSide = 32000;
constexpr uint8_t kTgaTopDown = 0x20;
constexpr uint8_t kTgaRightToLeft = 0x10;
constexpr uint8_t kTgaAttributeBits = 0x0F;
// Attribute bits of 32-bit pixels; without them other programs drop the alpha.
constexpr uint8_t kTgaAlphaBits = 8;

inline bool isGreyType(int type) { return type == 3 || type == 11; }

// Bytes one stored pixel takes; depth 1 counts whole bytes of 8 pixels.
inline int pixelBytes(int depth) { return depth <= 8 ? 1 : (depth + 7) / 8; }

// Stored units of one row: pixels, or bytes for 1-bit rows.
inline int64_t rowUnits(int depth, int32_t width) { return depth == 1 ? (int64_t(width) + 7) / 8 : width; }

}  // namespace

// ---- header

namespace {

// What is wrong with the fields of a header of which `got` bytes are
// there (fields past them are not judged); null when nothing is.
const char* tgaHeaderFault(const uint8_t* b, size_t got) {
    if (got > 1 && b[1] > 1) return "Bad colour map type";
    const int t = got > 2 ? b[2] : 1;
    if (!(t == 1 || t == 2 || t == 3 || t == 9 || t == 10 || t == 11)) return "Bad image type";
    if (got >= 8) {
        const int cb = b[7], length = b[5] | b[6] << 8, first = b[3] | b[4] << 8;
        const bool entryOk = cb == 15 || cb == 16 || cb == 24 || cb == 32 || (cb == 0 && b[1] == 0);
        // A map that is read must give each of its entries an 8-bit index.
        const bool mapRead = b[1] == 1 || t == 1 || t == 9;
        if (!entryOk || (b[1] == 1 && length == 0) || (mapRead && cb != 0 && length > 0 && first + length > 256))
            return "Bad colour map";
    }
    if (got >= 16) {
        const int w = b[12] | b[13] << 8, h = b[14] | b[15] << 8;
        if (w == 0 || h == 0 || w > kTgaMaxSide || h > kTgaMaxSide) return "Bad picture's size";
    }
    const int d = got > 16 ? b[16] : 8;
    if (!(d == 1 || d == 8 || d == 15 || d == 16 || d == 24 || d == 32)) return "Bad bits per pixel";
    return nullptr;
}

}  // namespace

ImageResult tgaReadHeader(FileStream* stream, TgaHeader* h) {
    uint8_t b[kTgaHeaderBytes];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return kImageReadError;
    h->idLength = b[0];
    h->colorMapType = b[1];
    h->imageType = b[2];
    h->colorMapFirst = uint16_t(b[3] | b[4] << 8);
    h->colorMapLength = uint16_t(b[5] | b[6] << 8);
    h->colorMapBits = b[7];
    h->width = uint16_t(b[12] | b[13] << 8);
    h->height = uint16_t(b[14] | b[15] << 8);
    h->depth = b[16];
    h->descriptor = b[17];
    return tgaHeaderFault(b, sizeof b) ? kImageNotRecognised : kImageOk;
}

// ---- colour map

namespace {

// Reads `entries` colour-map entries into 256 blue, green, red triples from
// index `first` (the header has checked that they fit); false on a short read.
bool tgaReadColorMap(FileStream* stream, int entrySize, int first, int entries, uint8_t* table) {
    const int bytes = (entrySize + 1) / 8;
    uint8_t raw[256 * 4];
    if (entries <= 0 || bytes <= 0) return true;
    if (streamRead(raw, size_t(bytes), size_t(entries), stream) != size_t(entries)) return false;
    for (int i = 0; i < entries; ++i) {
        const uint8_t* e = raw + i * bytes;
        uint8_t* out = table + 3 * (first + i);
        if (bytes == 2) {
            const unsigned w = unsigned(e[0] | e[1] << 8);
            out[0] = uint8_t((w & 31) * 255 / 31);
            out[1] = uint8_t(((w >> 5) & 31) * 255 / 31);
            out[2] = uint8_t(((w >> 10) & 31) * 255 / 31);
        } else {
            std::memcpy(out, e, 3);
        }
    }
    return true;
}

// ---- rows

// How the stored pixels of a row become the row handed over.
enum TgaStoredForm {
    kStoredAsIs,       // read straight into the row buffer
    kStoredGreyAlpha,  // grey, alpha bytes: to RGBA, the library's form of it
    kStoredAlpha555,   // 5-5-5 words whose top bit is alpha: to B,G,R,A
    kStoredBitBytes,   // run-length 1-bit rows: a unit a pixel, the packed bits in the first ones
};

struct TgaRows {
    int depth;
    TgaStoredForm form;
    uint8_t* stored;  // the row buffer, or a buffer of the stored row
};

// Stored units of a run-length row: every pixel counts, also at 1 bit,
// as the one writer of such files (Pillow) counts them.
inline int64_t rleRowUnits(int depth, int32_t width) { return depth == 1 ? width : rowUnits(depth, width); }

ImageResult tgaPutRow(ReadContext* ctx, const ImageHeaderRecord& h, const TgaRows& rows, int32_t y) {
    const uint8_t* s = rows.stored;
    uint8_t* out = h.rowBuffer;
    switch (rows.form) {
    case kStoredAsIs: break;
    case kStoredGreyAlpha:
        for (int32_t x = 0; x < h.width; ++x, s += 2, out += 4) {
            out[0] = out[1] = out[2] = s[0];
            out[3] = s[1];
        }
        break;
    case kStoredAlpha555:
        for (int32_t x = 0; x < h.width; ++x, s += 2, out += 4) {
            const unsigned w = unsigned(s[0] | s[1] << 8);
            out[0] = uint8_t((w & 31) * 255 / 31);
            out[1] = uint8_t(((w >> 5) & 31) * 255 / 31);
            out[2] = uint8_t(((w >> 10) & 31) * 255 / 31);
            out[3] = (w & 0x8000) ? 255 : 0;
        }
        break;
    case kStoredBitBytes: std::memcpy(out, s, size_t((int64_t(h.width) + 7) / 8)); break;
    }
    return readerPutLines(ctx, 0, y, 1);
}

ImageResult tgaReadRawRows(FileStream* stream, ReadContext* ctx, const ImageHeaderRecord& h, const TgaRows& rows) {
    const size_t bytes = size_t(rowUnits(rows.depth, h.width) * pixelBytes(rows.depth));
    for (int32_t y = 0; y < h.height; ++y) {
        if (streamRead(rows.stored, 1, bytes, stream) != bytes) return kImageReadError;
        const ImageResult r = tgaPutRow(ctx, h, rows, y);
        if (r != kImageOk) return r;
    }
    return kImageOk;
}

// Packets run across row ends; every row is handed over as it fills and
// whatever a packet holds past the last row is dropped.
ImageResult tgaReadRleRows(FileStream* stream, ReadContext* ctx, const ImageHeaderRecord& h, const TgaRows& rows) {
    const int size = pixelBytes(rows.depth);
    const int64_t units = rleRowUnits(rows.depth, h.width);
    uint8_t packet[128 * 4];
    int64_t at = 0;
    int32_t y = 0;
    while (y < h.height) {
        const int head = streamGetc(stream);
        if (head < 0) return kImageReadError;
        const int count = (head & 0x7F) + 1;
        const bool run = head & 0x80;
        const size_t packed = size_t(run ? 1 : count);
        if (streamRead(packet, size_t(size), packed, stream) != packed) return kImageReadError;
        for (int k = 0; k < count; ++k) {
            std::memcpy(rows.stored + at * size, packet + (run ? 0 : k * size), size_t(size));
            if (++at < units) continue;
            const ImageResult r = tgaPutRow(ctx, h, rows, y);
            if (r != kImageOk) return r;
            at = 0;
            if (++y == h.height) return kImageOk;
        }
    }
    return kImageOk;
}

}  // namespace

// ---- reading

ImageResult tgaRead(FileStream* stream, ReadContext* context) { return tgaReadImage(stream, context, nullptr); }

namespace {

// Nothing marks a TGA: only a file under its name (or one a container
// says is a TGA) is judged as one, cut or with a field out of range; any
// other file passes on untouched.
ImageResult tgaHeaderRefused(FileStream* stream, ReadContext* ctx, const char* formatText) {
    if (!formatText && !readerNamedForEntry(ctx)) return kImageNotRecognised;
    uint8_t b[kTgaHeaderBytes] = {};
    const size_t got = streamSeek(stream, 0, SEEK_SET) == 0 ? streamRead(b, 1, sizeof b, stream) : 0;
    const char* fault = tgaHeaderFault(b, got);
    if (!fault) return got == 0 ? kImageNotRecognised : readerCutShort(ctx, formatText ? formatText : "Truevision Targa");
    char message[64];
    std::snprintf(message, sizeof message, "%s : %s !", formatText ? formatText : "Truevision Targa", fault);
    return readerFail(ctx, kImageTryNext, kFailBadHeader, message);
}

}  // namespace

ImageResult tgaReadImage(FileStream* stream, ReadContext* ctx, const char* formatText) {
    if (streamSeek(stream, 0, SEEK_SET) != 0) return kImageReadError;
    TgaHeader th;
    const ImageResult checked = tgaReadHeader(stream, &th);
    if (checked != kImageOk) return tgaHeaderRefused(stream, ctx, formatText);
    readerReadComment(ctx, stream, th.idLength);
    if (streamSeek(stream, kTgaHeaderBytes + th.idLength, SEEK_SET) != 0) return kImageReadError;

    uint8_t table[256 * 3] = {};
    if (th.colorMapType != 0 || th.imageType == 1 || th.imageType == 9) {
        if (!tgaReadColorMap(stream, th.colorMapBits, th.colorMapFirst, th.colorMapLength, table))
            return formatText || readerNamedForEntry(ctx) ? readerCutShort(ctx, formatText ? formatText : "Truevision Targa")
                                                          : kImageNotRecognised;
    }
    // 15-bit entries take two bytes each, like 16-bit ones.
    const int32_t dataStart = kTgaHeaderBytes + th.idLength + (th.colorMapBits + 1) / 8 * th.colorMapLength;
    if (streamSeek(stream, dataStart, SEEK_SET) != 0) return kImageReadError;

    ImageHeaderRecord h;
    readerHeaderPixels(&h, nullptr, th.width, th.height, th.depth);
    // Bit 5: rows from the top; bit 4: pixels from the right.
    h.orientation = int16_t(((th.descriptor & kTgaTopDown) ? 0 : kOrientBottomUp) |
                            ((th.descriptor & kTgaRightToLeft) ? kOrientMirrored : 0));
    h.bytesPerPlane = (th.depth + 1) * th.width / 8;
    if (formatText)
        readerFormatText(&h, "%s", formatText);
    else
        readerFormatText(&h, "Truevision TARGA (Type %d)", th.imageType);
    const bool rle = th.imageType >= 9;
    if (rle) h.compression = kCompressRle;
    TgaRows rows = {th.depth, kStoredAsIs, nullptr};
    // Grey types of 16 bits hold grey and alpha, not 5-5-5 colour; colour
    // words with an attribute bit carry 1-bit alpha in their top bit.
    if (isGreyType(th.imageType) && th.depth == 16) rows.form = kStoredGreyAlpha;
    else if (th.depth == 16 && (th.descriptor & kTgaAttributeBits) != 0) rows.form = kStoredAlpha555;
    else if (rle && th.depth == 1) rows.form = kStoredBitBytes;
    if (rows.form == kStoredGreyAlpha || rows.form == kStoredAlpha555) {
        h.bitsPerPlane = 32;
        h.bytesPerPlane = 4 * th.width;
        h.layoutFlags = rows.form == kStoredAlpha555 ? uint32_t(kRowBgra) : 0u;
    } else if (th.depth == 15 || th.depth == 16) {
        h.layoutFlags = kRow555;
        h.bitsPerPlane = 15;
    } else if (th.depth == 24) {
        h.layoutFlags = kRowReversed;
    } else if (th.depth == 32) {
        h.layoutFlags = kRowBgra;
    }
    // Files that set the attribute bit and leave it clear in every pixel
    // are opaque.
    if (rows.form == kStoredAlpha555) h.layoutFlags |= kLayoutAlphaMaybeUnused;
    const ImageResult begun = readerBeginImage(ctx, &h);
    if (begun != kImageOk) return begun;

    rows.stored = h.rowBuffer;
    if (rows.form != kStoredAsIs) {
        rows.stored = static_cast<uint8_t*>(checkedMalloc(uint64_t(rleRowUnits(th.depth, th.width)) * 2));
        if (!rows.stored) {
            readerEndImage(ctx, 0, 0, nullptr);
            return kImageNoMemory;
        }
    }
    const ImageResult result = rle ? tgaReadRleRows(stream, ctx, h, rows) : tgaReadRawRows(stream, ctx, h, rows);
    if (rows.form != kStoredAsIs) std::free(rows.stored);
    const bool indexed = th.depth <= 8 && !isGreyType(th.imageType);
    readerEndImage(ctx, indexed ? int(kPalFormBgr) : 0, indexed ? 8 : 0, indexed ? table : nullptr);
    return result;
}

// ---- writing

size_t tgaEncodeRleRow(const uint8_t* row, int32_t n, int size, uint8_t* out) {
    const auto same = [row, size, n](int32_t a, int32_t b) {
        return b < n && std::memcmp(row + int64_t(a) * size, row + int64_t(b) * size, size_t(size)) == 0;
    };
    size_t o = 0;
    int32_t p = 0;
    while (p < n) {
        if (same(p, p + 1)) {
            int32_t count = 2;
            while (count < 128 && same(p, p + count)) ++count;
            out[o++] = uint8_t(0x80 | (count - 1));
            std::memcpy(out + o, row + int64_t(p) * size, size_t(size));
            o += size_t(size);
            p += count;
            continue;
        }
        // Differing pixels, stopping before one that starts a run.
        int32_t count = 1;
        while (count < 127 && p + count < n && !same(p + count, p + count + 1)) ++count;
        out[o++] = uint8_t(count - 1);
        std::memcpy(out + o, row + int64_t(p) * size, size_t(count) * size_t(size));
        o += size_t(count) * size_t(size);
        p += count;
    }
    return o;
}

namespace {

enum TgaWriteKind { kTgaBilevel, kTgaGrey, kTgaPalette, kTgaTrue24, kTgaTrue32 };

struct TgaWriteForm {
    uint8_t colorMapType, rawType, rleType, depth;
    uint16_t colorMapLength;
    uint8_t colorMapBits;
    uint32_t layout;
};

const TgaWriteForm kWriteForms[] = {
    {0, 3, 11, 8, 0, 0, 0},           // bilevel: as grey 0 and 255, the depth other readers take
    {0, 3, 11, 8, 0, 0, 0},           // grey
    {1, 1, 9, 8, 256, 24, 0},         // palette with a full 256-entry map
    {0, 2, 10, 24, 0, 0, kRowReversed},
    {0, 2, 10, 32, 0, 0, kRowBgra},
};

ImageResult writeImage(FileStream* stream, WriteContext* ctx) {
    // The header stores sizes in 16 bits.
    if (ctx->width < 1 || ctx->height < 1 || ctx->width > 0xFFFF || ctx->height > 0xFFFF) return kImageBadParameter;
    TgaWriteKind kind;
    if (ctx->pixelType == kPixBilevel)
        kind = kTgaBilevel;
    else if (ctx->pixelType == kPixGrey)
        kind = kTgaGrey;
    else if (ctx->pixelType == kPixPalette)
        kind = kTgaPalette;
    else
        kind = ctx->bitsPerPixel == 32 ? kTgaTrue32 : kTgaTrue24;
    const TgaWriteForm& f = kWriteForms[kind];
    const bool rle = ctx->params.compression != 0;
    const bool bottomUp = ctx->params.targaOption != 0;

    const size_t commentLength = ctx->comment ? std::strlen(ctx->comment) : 0;
    const uint8_t idLength = commentLength > 0 && commentLength < 255 ? uint8_t(commentLength + 1) : 0;
    const uint8_t header[kTgaHeaderBytes] = {
        idLength, f.colorMapType, rle ? f.rleType : f.rawType, 0, 0,
        uint8_t(f.colorMapLength), uint8_t(f.colorMapLength >> 8), f.colorMapBits, 0, 0, 0, 0,
        uint8_t(ctx->width), uint8_t(ctx->width >> 8), uint8_t(ctx->height), uint8_t(ctx->height >> 8),
        f.depth, uint8_t((bottomUp ? 0 : kTgaTopDown) | (f.depth == 32 ? kTgaAlphaBits : 0))};
    if (streamWrite(header, 1, sizeof header, stream) != sizeof header) return kImageWriteError;
    if (idLength && streamWrite(ctx->comment, 1, idLength, stream) != idLength) return kImageWriteError;

    WriteHeaderRecord h;
    writerHeaderInit(&h);
    std::snprintf(h.formatName, sizeof h.formatName, "%s", rle ? "Targa RLE" : "Targa");
    h.planes = 1;
    h.layoutFlags = f.layout;
    h.orientation = bottomUp ? kOrientBottomUp : 0;
    const int size = pixelBytes(f.depth);
    const int64_t rowBytes = rowUnits(f.depth, ctx->width) * size;
    // Bilevel rows come as bits and are widened here.
    const bool widen = kind == kTgaBilevel;
    h.bitsPerPlane = widen ? 1 : f.depth;
    h.bytesPerPlane = widen ? (ctx->width + 7) / 8 : int32_t(rowBytes);
    if (kind == kTgaPalette) {
        h.paletteForm = kPalFormBgr;
        h.paletteBits = 8;
    }
    ImageResult result = writerBeginWrite(ctx, &h);
    if (result != kImageOk) return result;

    if (kind == kTgaPalette) {
        uint8_t map[256 * 3] = {};
        if (h.palette) std::memcpy(map, h.palette, sizeof map);
        if (streamWrite(map, 1, sizeof map, stream) != sizeof map) result = kImageWriteError;
    }
    uint8_t* packets = nullptr;
    if (rle && result == kImageOk) {
        packets = static_cast<uint8_t*>(checkedMalloc(tgaRleRowBound(ctx->width, size)));
        if (!packets) result = kImageNoMemory;
    }
    uint8_t* wide = nullptr;
    if (widen && result == kImageOk) {
        wide = static_cast<uint8_t*>(checkedMalloc(uint64_t(rowBytes)));
        if (!wide) result = kImageNoMemory;
    }
    for (int32_t y = 0; y < ctx->height && result == kImageOk; ++y) {
        result = writerGetLines(ctx, y, 1);
        if (result != kImageOk) break;
        const uint8_t* row = h.rowBuffer;
        if (widen) {
            // A set bit is white.
            for (int32_t x = 0; x < ctx->width; ++x) wide[x] = (h.rowBuffer[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            row = wide;
        }
        const uint8_t* out = row;
        size_t length = size_t(rowBytes);
        if (rle) {
            length = tgaEncodeRleRow(row, ctx->width, size, packets);
            out = packets;
        }
        if (streamWrite(out, 1, length, stream) != length) result = kImageWriteError;
    }
    std::free(packets);
    std::free(wide);
    writerEndWrite(ctx);
    return result;
}

}  // namespace

ImageResult tgaWrite(StreamSource* target, WriteContext* ctx) {
    FileStream* stream = streamOpen(target, kStreamWriteBinary);
    if (!stream) return kImageCannotCreate;
    ImageResult result = writeImage(stream, ctx);
    if (result == kImageOk && stream->file && std::ferror(stream->file)) result = kImageWriteError;
    streamClose(stream);
    return result;
}

// ---- format table rows
extern const FormatDescriptor fmtTga = {kFormatProbe, "tga", "Truevision Targa", "tga,targa,pix,bpx,ivb",
    tgaRead, tgaWrite, standardWriteCaps, nullptr, {}, nullptr, kFormatWritesRowsInOrder, 0xE6FFFF};
extern const FormatDescriptor fmtIcb = {0, "icb", "Image Capture Board", "icb", tgaRead};
extern const FormatDescriptor fmtVda = {0, "vda", "Video Display Adapter", "vda", tgaRead};
