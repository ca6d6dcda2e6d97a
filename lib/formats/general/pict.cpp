#include "lib/core/bytes.h"
#include "lib/formats/general/pict.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/jpeg/jpeg.h"
#include "lib/core/format_table.h"

namespace {

struct PictRect {
    int16_t top, left, bottom, right;
};

// Fields of a PixMap record after its row-bytes word.
struct PictPixMap {
    PictRect bounds;
    uint16_t version;
    uint16_t packType;     // 1 unpacked, 2 RGB without pad byte, 3/4 PackBits
    uint32_t packSize;
    uint32_t hRes, vRes;   // 16.16 fixed
    uint16_t pixelType;    // 0 indexed, 16 direct
    uint16_t pixelSize;
    uint16_t cmpCount;
    uint16_t cmpSize;
    uint32_t planeBytes;
    uint32_t colorTable;
    uint32_t reserved;
};

struct PictScanState {
    int version;          // 1: byte opcodes; 2: word opcodes with even payloads
    uint32_t imageOpcode; // 0: none found
};

constexpr int kPictMaxSide = 15999;

// Payload kinds of opcodes 0x00 to 0xA1; values of 0 and above are fixed sizes.
enum PictPayload : int16_t {
    kPayClip = -1,         // region size, then the region
    kPayWord = -2,         // pixel patterns: a word
    kPayLongText = -3,     // 4 bytes and a counted string
    kPayDText = -4,        // 1 byte and a counted string
    kPayDhDvText = -5,     // 2 bytes and a counted string
    kPayLengthWord = -6,   // a length word, then that many bytes
    kPayShape = -7,        // polygons and regions: a size word counting itself
    kPayImage = -8,        // raster opcodes
    kPayLongComment = -9,  // kind, size, size bytes
};

int16_t pictOpcodePayload(unsigned op) {
    if (op == 0x01) return kPayClip;
    if (op >= 0x12 && op <= 0x14) return kPayWord;
    if (op == 0x28) return kPayLongText;
    if (op == 0x29 || op == 0x2A) return kPayDText;
    if (op == 0x2B) return kPayDhDvText;
    if ((op >= 0x24 && op <= 0x27) || (op >= 0x2C && op <= 0x2F) || (op >= 0x92 && op <= 0x97) ||
        (op >= 0x9C && op <= 0x9F))
        return kPayLengthWord;
    if ((op >= 0x70 && op <= 0x77) || (op >= 0x80 && op <= 0x87)) return kPayShape;
    if (op == 0x90 || op == 0x91 || (op >= 0x98 && op <= 0x9B)) return kPayImage;
    if (op == 0xA1) return kPayLongComment;
    if (op == 0x02 || op == 0x09 || op == 0x0A || op == 0x10 || op == 0x20 || (op >= 0x30 && op <= 0x37) ||
        (op >= 0x40 && op <= 0x47) || (op >= 0x50 && op <= 0x57))
        return 8;
    if (op == 0x03 || op == 0x05 || op == 0x08 || op == 0x0D || op == 0x15 || op == 0x16 || op == 0x23 || op == 0xA0)
        return 2;
    if (op == 0x04 || op == 0x11) return 1;
    if (op == 0x06 || op == 0x07 || op == 0x0B || op == 0x0C || op == 0x0E || op == 0x0F || op == 0x21 ||
        (op >= 0x68 && op <= 0x6F))
        return 4;
    if (op == 0x1A || op == 0x1B || op == 0x1D || op == 0x1F || op == 0x22) return 6;
    if (op >= 0x60 && op <= 0x67) return 12;
    return 0;
}

bool pictImageOpcode(uint32_t op) { return op == 0x90 || op == 0x91 || (op >= 0x98 && op <= 0x9B) || op == 0x8200; }

// Moves count bytes on when the file holds them.
bool pictSkip(FileStream* stream, int64_t count) {
    const int64_t here = streamTell(stream);
    if (count < 0 || here < 0 || count > stream->size - here) return false;
    return streamSkip(stream, count) == 0;
}

bool pictReadRect(FileStream* stream, PictRect* r) {
    uint16_t v[4];
    for (uint16_t& x : v)
        if (!streamReadBe16Checked(stream, &x)) return false;
    r->top = int16_t(v[0]);
    r->left = int16_t(v[1]);
    r->bottom = int16_t(v[2]);
    r->right = int16_t(v[3]);
    return true;
}

// A length byte and that many bytes; returns the bytes taken or -1.
int64_t pictSkipCountedString(FileStream* stream) {
    const int n = streamGetc(stream);
    if (n < 0 || !pictSkip(stream, n)) return -1;
    return 1 + n;
}

// Skips an opcode's payload; returns the bytes it counts for the version 2
// alignment, or -1 when the file ends first.
int64_t pictSkipPayload(FileStream* stream, uint32_t op) {
    uint16_t w;
    uint32_t l;
    if (op <= 0xA1) {
        const int16_t kind = pictOpcodePayload(op);
        if (kind >= 0) return pictSkip(stream, kind) ? kind : -1;
        int64_t n;
        switch (kind) {
        case kPayClip:
        case kPayShape:
            if (!streamReadBe16Checked(stream, &w) || w < 2) return -1;
            return pictSkip(stream, w - 2) ? w : -1;
        case kPayWord: return pictSkip(stream, 2) ? 2 : -1;
        case kPayLongText:
            n = pictSkip(stream, 4) ? pictSkipCountedString(stream) : -1;
            return n < 0 ? -1 : 4 + n;
        case kPayDText:
            n = pictSkip(stream, 1) ? pictSkipCountedString(stream) : -1;
            return n < 0 ? -1 : 1 + n;
        case kPayDhDvText:
            n = pictSkip(stream, 2) ? pictSkipCountedString(stream) : -1;
            return n < 0 ? -1 : 2 + n;
        case kPayLengthWord:
            if (!streamReadBe16Checked(stream, &w)) return -1;
            return pictSkip(stream, w) ? 2 + w : -1;
        case kPayLongComment:
            if (!pictSkip(stream, 2) || !streamReadBe16Checked(stream, &w)) return -1;
            return pictSkip(stream, w) ? 4 + w : -1;
        default: return 0;
        }
    }
    if (op <= 0xAF) {
        if (!streamReadBe16Checked(stream, &w)) return -1;
        return pictSkip(stream, w) ? 2 + w : -1;
    }
    if (op <= 0xCF) return 0;
    if (op <= 0xFE || op >= 0x8100) {
        if (!streamReadBe32Checked(stream, &l)) return -1;
        return pictSkip(stream, l) ? 4 + int64_t(l) : -1;
    }
    if (op == 0x0C00) return pictSkip(stream, 24) ? 24 : -1;
    if (op >= 0x0100 && op <= 0x1FFF) return streamReadBe16Checked(stream, &w) ? w : -1;
    if (op >= 0x2000 && op <= 0x7FFF) {
        const int64_t n = (op >> 7) & 0xFF;
        return pictSkip(stream, n) ? n : -1;
    }
    return 0;  // 0x8000 to 0x80FF
}

// Leaves the stream after the first image opcode; state->imageOpcode is 0
// when the picture ended without one. kImageTryNext: the file ends inside a
// blank preamble or before the version word; kImageReadError: it ends inside
// the opcodes (a payload that runs past the end of the file is cut too).
ImageResult pictScanOpcodes(FileStream* stream, PictScanState* state) {
    state->imageOpcode = 0;
    if (stream->size < 512) {
        // A blank preamble that ends early: the file may have been cut there.
        uint8_t b[512];
        const size_t got = streamRead(b, 1, sizeof b, stream);
        const bool blank = got > 0 && std::all_of(b, b + got, [](uint8_t v) { return v == 0; });
        return blank ? kImageTryNext : kImageNotRecognised;
    }
    if (streamSeek(stream, 512, SEEK_SET) != 0) return kImageNotRecognised;
    uint16_t size, version;
    PictRect frame;
    if (!streamReadBe16Checked(stream, &size) || !pictReadRect(stream, &frame) || !streamReadBe16Checked(stream, &version))
        return kImageTryNext;
    if (version == 0x1101) {
        state->version = 1;
    } else if (version == 0x0011) {
        // Version 2 is always followed by its 0x02FF: two bytes of another
        // format's data that happen to read 0x0011 are no PICT.
        uint16_t two;
        if (!streamReadBe16Checked(stream, &two)) return kImageReadError;
        if (two != 0x02FF) return kImageNotRecognised;
        state->version = 2;
    } else {
        return kImageNotRecognised;
    }
    // Past the version word, opcodes that run past the end of the file were cut.
    int64_t count = 0;
    for (;;) {
        uint32_t op;
        if (state->version == 1) {
            const int c = streamGetc(stream);
            if (c < 0) return kImageReadError;
            op = uint32_t(c);
        } else {
            uint16_t w;
            if (!streamReadBe16Checked(stream, &w)) return kImageReadError;
            op = w;
        }
        if (op == 0xFF) return kImageOk;
        if (pictImageOpcode(op)) {
            state->imageOpcode = op;
            return kImageOk;
        }
        const int64_t n = pictSkipPayload(stream, op);
        if (n < 0) return kImageReadError;
        if (state->version == 2) {
            count += n;
            if (count & 1) {
                if (!pictSkip(stream, 1)) return kImageReadError;
                ++count;
            }
        }
    }
}

bool pictReadPixMapRecord(FileStream* stream, PictPixMap* pm) {
    return pictReadRect(stream, &pm->bounds) && streamReadBe16Checked(stream, &pm->version) &&
           streamReadBe16Checked(stream, &pm->packType) && streamReadBe32Checked(stream, &pm->packSize) &&
           streamReadBe32Checked(stream, &pm->hRes) && streamReadBe32Checked(stream, &pm->vRes) && streamReadBe16Checked(stream, &pm->pixelType) &&
           streamReadBe16Checked(stream, &pm->pixelSize) && streamReadBe16Checked(stream, &pm->cmpCount) &&
           streamReadBe16Checked(stream, &pm->cmpSize) && streamReadBe32Checked(stream, &pm->planeBytes) &&
           streamReadBe32Checked(stream, &pm->colorTable) && streamReadBe32Checked(stream, &pm->reserved);
}

// Entries of at most 256 colours (16-bit components brought to 8 bits) as red, green, blue.
bool pictReadColorTable(FileStream* stream, uint8_t* table) {
    uint32_t seed;
    uint16_t flags, size;
    if (!streamReadBe32Checked(stream, &seed) || !streamReadBe16Checked(stream, &flags) || !streamReadBe16Checked(stream, &size)) return false;
    const int used = size > 255 ? 255 : size;
    for (int i = 0; i <= size; ++i) {
        uint8_t e[8];
        if (streamRead(e, 1, 8, stream) != 8) return false;
        if (i > used) continue;  // entries past 256 are read and dropped
        int index = i;
        if (!(flags & 0x8000)) {
            index = e[0] << 8 | e[1];
            if (index > used) index = used > 0 ? used - 1 : 0;
        }
        table[3 * index] = sample16To8(be16(e + 2));
        table[3 * index + 1] = sample16To8(be16(e + 4));
        table[3 * index + 2] = sample16To8(be16(e + 6));
    }
    return true;
}

// PackBits in units of 1 or 2 bytes into out, up to limit bytes.
void pictUnpackBits(const uint8_t* in, int64_t inLength, uint8_t* out, int64_t limit, int unit) {
    int64_t pos = 0, done = 0;
    while (pos < inLength && done < limit) {
        const int k = in[pos++];
        if (k < 0x80) {
            int64_t bytes = int64_t(k + 1) * unit;
            if (bytes > inLength - pos) bytes = inLength - pos;
            const int64_t keep = bytes < limit - done ? bytes : limit - done;
            std::memcpy(out + done, in + pos, size_t(keep));
            pos += bytes;
            done += keep;
        } else if (k > 0x80) {
            if (inLength - pos < unit) break;
            for (int r = 0; r < 257 - k && done < limit; ++r)
                for (int u = 0; u < unit && done < limit; ++u) out[done++] = in[pos + u];
            pos += unit;
        }
    }
}

// Bytes that PackBits data in units of unit bytes decode to; -1 when the
// data end inside a run.
int64_t pictPackedLength(const uint8_t* in, int64_t inLength, int unit) {
    int64_t pos = 0, out = 0;
    while (pos < inLength) {
        const int k = in[pos++];
        if (k < 0x80) {
            const int64_t bytes = int64_t(k + 1) * unit;
            if (bytes > inLength - pos) return -1;
            pos += bytes;
            out += bytes;
        } else if (k > 0x80) {
            if (inLength - pos < unit) return -1;
            pos += unit;
            out += int64_t(257 - k) * unit;
        }
    }
    return out;
}

// Whether the first row's count, read as a word or as a byte, is followed
// by PackBits data of exactly one row. The stream position is kept.
bool pictFirstRowFits(FileStream* stream, bool words, int unit, int64_t rowLength, uint8_t* scratch,
                      int64_t scratchSize) {
    const int32_t at = streamTell(stream);
    uint16_t count = 0;
    bool ok = at >= 0;
    if (ok && words) {
        ok = streamReadBe16Checked(stream, &count);
    } else if (ok) {
        const int b = streamGetc(stream);
        ok = b >= 0;
        count = uint16_t(b < 0 ? 0 : b);
    }
    ok = ok && count <= scratchSize && streamRead(scratch, 1, count, stream) == count &&
         pictPackedLength(scratch, count, unit) == rowLength;
    return streamSeek(stream, at, SEEK_SET) == 0 && ok;
}

// Raw direct pixels of chunkBytes each (x/A,R,G,B or R,G,B) split into the header's planes.
void pictSplitChunky(const uint8_t* raw, uint8_t* planes, int32_t width, int chunkBytes, int planeCount) {
    for (int32_t x = 0; x < width; ++x) {
        const uint8_t* p = raw + int64_t(x) * chunkBytes;
        const uint8_t a = chunkBytes == 4 ? p[0] : 255;
        const uint8_t* rgb = chunkBytes == 4 ? p + 1 : p;
        int plane = 0;
        if (planeCount == 4) planes[x] = a, plane = 1;
        for (int c = 0; c < 3; ++c) planes[int64_t(plane + c) * width + x] = rgb[c];
    }
}

// Rows of n bytes each: raw below 8 bytes (or when the pack type says so),
// else a byte count and PackBits data per row.
ImageResult pictUnpackRows(FileStream* stream, ImageHeaderRecord* h, int bits, int32_t n, int rawChunkBytes,
                           bool forceRaw, ReadContext* ctx) {
    const int unit = bits > 8 && bits < 24 ? 2 : 1;
    const int64_t w = h->width;
    int64_t c = bits > 8 && bits < 24 ? w * 2 : bits > 8 ? w * bits / 8 : w;
    if (bits <= 8 && c < n) c = n;
    if (c > ctx->rowBufferSize) c = ctx->rowBufferSize;
    const bool raw = n < 8 || forceRaw;
    // Unpacked 32-bit rows are row-bytes long; rows without the pad byte are 3 x width.
    int64_t rawBytes = rawChunkBytes ? w * rawChunkBytes : n;
    if (rawChunkBytes == 4 && rawBytes < n) rawBytes = n;
    const int64_t work = raw ? rawBytes : c + 1024 + 2;
    uint8_t* packed = static_cast<uint8_t*>(checkedMalloc(uint64_t(work) + 16));
    if (!packed) return kImageNoMemory;
    ImageResult result = kImageOk;
    // Counts are words in rows of more than 250 bytes. Writers differ on the
    // threshold (ImageMagick's depends on the row's samples, not its bytes),
    // so where the first row does not fit that rule but fits the other, the
    // other holds for the picture.
    bool wordCounts = n > 250;
    const int64_t rowLength = bits <= 8 ? n : unit == 2 ? w * 2 : w * bits / 8;
    if (!raw && !pictFirstRowFits(stream, wordCounts, unit, rowLength, packed, work) &&
        pictFirstRowFits(stream, !wordCounts, unit, rowLength, packed, work))
        wordCounts = !wordCounts;
    for (int32_t y = 0; y < h->height && result == kImageOk; ++y) {
        if (raw) {
            if (streamRead(packed, 1, size_t(rawBytes), stream) != size_t(rawBytes)) {
                result = kImageReadError;
                break;
            }
            if (rawChunkBytes)
                pictSplitChunky(packed, h->rowBuffer, h->width, rawChunkBytes, h->planes);
            else
                std::memcpy(h->rowBuffer, packed, size_t(rawBytes < c ? rawBytes : c));
        } else {
            uint16_t count;
            if (wordCounts) {
                if (!streamReadBe16Checked(stream, &count)) count = 0xFFFF;
            } else {
                const int b = streamGetc(stream);
                count = b < 0 ? 0xFFFF : uint16_t(b);
            }
            // A count beyond what a row can use marks damaged data.
            if (count > c + 1024 || streamRead(packed, 1, count, stream) != count) {
                result = kImageReadError;
                break;
            }
            std::memset(h->rowBuffer, 0, size_t(c));
            pictUnpackBits(packed, count, h->rowBuffer, c, unit);
        }
        if (unit == 2)
            for (int64_t i = 0; i + 1 < c; i += 2) {
                const uint8_t t = h->rowBuffer[i];
                h->rowBuffer[i] = h->rowBuffer[i + 1];
                h->rowBuffer[i + 1] = t;
            }
        result = readerPutLines(ctx, 0, y, 1);
    }
    std::free(packed);
    return result;
}

bool pictBadSize(const ImageHeaderRecord& h, ReadContext* ctx) {
    if (h.width >= 1 && h.width <= kPictMaxSide && h.height >= 1 && h.height <= kPictMaxSide) return false;
    readerFail(ctx, kImageOk, kFailBadHeader, "APPLE pict : Bad picture's size !");
    return true;
}

// After begin-image: the transfer mode, and the mask region of the region forms.
bool pictSkipModeAndRegion(FileStream* stream, uint32_t op) {
    uint16_t mode, size;
    if (!streamReadBe16Checked(stream, &mode)) return false;
    if (op != 0x91 && op != 0x99 && op != 0x9B) return true;
    return streamReadBe16Checked(stream, &size) && size >= 2 && pictSkip(stream, size - 2);
}

// A picture of the bounds' size, its rows run-length coded.
void pictHeader(ImageHeaderRecord* h, const PictRect& bounds, const char* text, int planes, int bits) {
    readerHeaderPlanes(h, text, int32_t(bounds.right) - bounds.left, int32_t(bounds.bottom) - bounds.top, planes, bits);
    h->compression = kCompressRle;
}

ImageResult pictReadBitmap(FileStream* stream, uint32_t op, uint16_t rowBytes, ReadContext* ctx) {
    PictRect bounds, source, dest;
    if (!pictReadRect(stream, &bounds) || !pictReadRect(stream, &source) || !pictReadRect(stream, &dest))
        return kImageReadError;
    ImageHeaderRecord h;
    pictHeader(&h, bounds, "Macintosh PICT (Bitmap)", 1, 1);
    h.bytesPerPlane = rowBytes & 0x7FFF;
    if (pictBadSize(h, ctx)) return kImageTryNext;
    ImageResult result = readerBeginImage(ctx, &h);
    if (result != kImageOk) return result;
    result = pictSkipModeAndRegion(stream, op) ? pictUnpackRows(stream, &h, 1, h.bytesPerPlane, 0, false, ctx)
                                               : ImageResult(kImageReadError);
    readerEndImage(ctx, kPalFormGreyInverted, 0, nullptr);
    return result;
}

ImageResult pictReadPixmap(FileStream* stream, uint32_t op, uint16_t rowBytes, ReadContext* ctx) {
    PictPixMap pm;
    if (!pictReadPixMapRecord(stream, &pm)) return kImageReadError;
    if (pm.pixelType != 0) return readerFail(ctx, kImageTryNext, kFailBadHeader, "APPLE pict : Bad pixel type !");
    if (pm.cmpCount != 1) return readerFail(ctx, kImageTryNext, kFailBadHeader, "APPLE pict : Bad cmpCount != 1 !");
    if (pm.cmpSize != pm.pixelSize) {
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "APPLE pict : Bad pixel size !");
    }
    uint8_t table[256 * 3] = {};
    PictRect source, dest;
    if (!pictReadColorTable(stream, table) || !pictReadRect(stream, &source) || !pictReadRect(stream, &dest))
        return kImageReadError;
    ImageHeaderRecord h;
    pictHeader(&h, pm.bounds, "Macintosh PICT (Pixmap)", 1, pm.pixelSize);
    // The high bit marks a pixmap, whatever its depth.
    h.bytesPerPlane = rowBytes & 0x7FFF;
    h.xDpi = int32_t(pm.hRes >> 16);
    h.yDpi = int32_t(pm.vRes >> 16);
    if (pictBadSize(h, ctx)) return kImageTryNext;
    ImageResult result = readerBeginImage(ctx, &h);
    if (result != kImageOk) return result;
    result = pictSkipModeAndRegion(stream, op)
                 ? pictUnpackRows(stream, &h, pm.pixelSize, h.bytesPerPlane, 0, false, ctx)
                 : ImageResult(kImageReadError);
    readerEndImage(ctx, 0x100, 8, table);
    return result;
}

ImageResult pictReadDirectBits(FileStream* stream, uint32_t op, ReadContext* ctx) {
    uint32_t base;
    uint16_t rowBytes;
    PictPixMap pm;
    PictRect source, dest;
    if (!streamReadBe32Checked(stream, &base) || !streamReadBe16Checked(stream, &rowBytes) || !pictReadPixMapRecord(stream, &pm) ||
        !pictReadRect(stream, &source) || !pictReadRect(stream, &dest))
        return kImageReadError;
    int bits = pm.pixelSize;
    if (bits == 32 && pm.cmpCount == 3) bits = 24;
    if (bits != 16 && bits != 24 && bits != 32)
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "APPLE pict : Bad pixel size !");
    // Direct pixels hold three components, or four with alpha in 32 bits.
    if (pm.cmpCount != 3 && !(bits == 32 && pm.cmpCount == 4))
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "APPLE pict : Bad cmpCount !");
    // 16-bit pixels whole; deeper ones a row of each component.
    ImageHeaderRecord h;
    pictHeader(&h, pm.bounds, "Macintosh PICT 2 (DirectBits Pixmap)", bits == 16 ? 1 : bits / 8,
               bits == 16 ? 16 : 8);
    h.layoutFlags = bits == 16 ? uint32_t(kRow555) : bits == 24 ? 0u : uint32_t(kRowArgb);
    h.xDpi = int32_t(pm.hRes >> 16);
    h.yDpi = int32_t(pm.vRes >> 16);
    if (pictBadSize(h, ctx)) return kImageTryNext;
    ImageResult result = readerBeginImage(ctx, &h);
    if (result != kImageOk) return result;
    // Rows are raw when narrow or unpacked; raw 32-bit pixels come whole,
    // not split into component rows.
    const int32_t n = rowBytes & 0x7FFF;
    const bool raw = n < 8 || pm.packType == 1 || (pm.pixelSize == 32 && pm.packType == 2);
    const int chunk = pm.pixelSize == 32 && raw ? (pm.packType == 2 ? 3 : 4) : 0;
    result = pictSkipModeAndRegion(stream, op) ? pictUnpackRows(stream, &h, bits, n, chunk, raw, ctx)
                                               : ImageResult(kImageReadError);
    readerEndImage(ctx, 0, 0, nullptr);
    return result;
}

bool passesOnFile(ImageResult r) { return r == kImageNotRecognised || r == kImageTryNext; }

// Named by an extension only PICT uses: ".pic" is as much the name of a
// dozen other formats (Softimage, Bio-Rad, Psion...).
bool pictNamedAsOwn(const ReadContext* ctx) {
    const char* path = ctx->path ? ctx->path : "";
    const char* slash = std::strrchr(path, '/');
    const char* dot = std::strrchr(slash ? slash : path, '.');
    return readerNamedForEntry(ctx) && dot && formatExtensionMatches(dot + 1, "pict,pict2,pct");
}

ImageResult pictReadFile(FileStream* stream, ReadContext* ctx) {
    PictScanState state;
    const ImageResult scan = pictScanOpcodes(stream, &state);
    // A file of the format's own name that ends before its version word was cut too.
    if (scan == kImageTryNext) return pictNamedAsOwn(ctx) ? readerCutShort(ctx, nullptr) : ImageResult(kImageNotRecognised);
    if (scan != kImageOk) return readerCutIfEarly(ctx, scan, nullptr);
    if (state.imageOpcode == 0) {
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "APPLE pict : Bad picture's format !");
    }
    const uint32_t op = state.imageOpcode;
    if (op == 0x8200) {
        if (!pictSkip(stream, 158)) return readerCutShort(ctx, nullptr);
        return jpegReadImage(stream, ctx, "Macintosh PICT 2", 0);
    }
    if (op == 0x9A || op == 0x9B) return readerCutIfEarly(ctx, pictReadDirectBits(stream, op, ctx), nullptr);
    uint16_t rowBytes;
    if (!streamReadBe16Checked(stream, &rowBytes)) return readerCutShort(ctx, nullptr);
    return readerCutIfEarly(
        ctx, (rowBytes & 0x8000) ? pictReadPixmap(stream, op, rowBytes, ctx) : pictReadBitmap(stream, op, rowBytes, ctx),
        nullptr);
}

}  // namespace

ImageResult pictRead(FileStream* stream, ReadContext* ctx) {
    const ImageResult r = pictReadFile(stream, ctx);
    // A few bytes that look like a version word are no claim on a ".pic" of
    // another format: one whose picture fails before it begins goes on to
    // the next reader of that name, the reason kept should none take it.
    if (r != kImageOk && !passesOnFile(r) && !ctx->begun && readerNamedForEntry(ctx) && !pictNamedAsOwn(ctx))
        return kImageTryNext;
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtPict = {0, "pict", "Macintosh Quickdraw/Pict", "pic,pict,pict2,pct", pictRead,
    nullptr, nullptr, nullptr, {}, nullptr, 0, 0xCACAFF};
