// Three workstation formats with structures of their own: Starbase bitmap
// dumps (colour map, then plane after plane), Vort picture files (a tree of
// typed objects with variable-length numbers) and MRF bilevel images coded
// as quadtrees of 64 x 64 blocks.
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/ifd.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/document/doc_bytes.h"
#include "lib/formats/document/document.h"
#include "lib/core/format_table.h"

namespace {


}  // namespace

// ---- Starbase

namespace {

struct StarbaseHeader {
    uint32_t width, height, depth, planes, entries;
};

// 2 for another format; 4 for a header cut short, once the fields that
// show the format (up to the plane count) are there and fit together.
ImageResult starbaseReadHeader(FileStream* stream, StarbaseHeader* s) {
    uint8_t b[256] = {};
    const size_t got = streamRead(b, 1, sizeof b, stream);
    if (got < 76) return kImageNotRecognised;
    const uint32_t mode = ifdU32(b + 68, true);
    s->width = ifdU32(b + 52, true);
    s->height = ifdU32(b + 56, true);
    s->depth = ifdU32(b + 64, true);
    s->planes = ifdU32(b + 72, true);
    s->entries = ifdU32(b + 84, true);
    if (ifdU32(b + 16, true) != 1 || (mode != 1 && mode != 8)) return kImageNotRecognised;
    // Only the forms whose planes hold a byte per pixel each.
    if (!(s->depth == 8 && s->planes == 1) && !(s->depth == 24 && s->planes == 3)) return kImageNotRecognised;
    if (s->width < 1 || s->height < 1 || s->width > INT32_MAX || s->height > INT32_MAX) return kImageNotRecognised;
    return got == sizeof b ? kImageOk : kImageReadError;
}

}  // namespace

ImageResult starbaseReadImage(FileStream* stream, ReadContext* ctx) {
    StarbaseHeader s;
    ImageResult r = starbaseReadHeader(stream, &s);
    // The signature is weak: a short file is called cut only under the format's name.
    if (r == kImageReadError) return readerNamedForEntry(ctx) ? readerCutShort(ctx, "Starbase") : kImageNotRecognised;
    if (r) return r;
    const uint64_t computed =
        256 + 3 * uint64_t(s.entries) + uint64_t(s.width) * s.height * (s.depth / 8);
    if (uint64_t(stream->size) > computed) return kImageNotRecognised;
    // The map keeps 256 entries; the rest is passed over. A file that ends
    // inside it was cut.
    uint8_t palette[768] = {};
    const uint32_t kept = s.entries > 256 ? 256 : s.entries;
    if (!streamReadExactly(stream, palette, size_t(kept) * 3)) return readerCutShort(ctx, "Starbase");
    if (s.entries > kept && !streamSeekInside(stream, 256 + 3 * int64_t(s.entries)))
        return readerCutShort(ctx, "Starbase");
    ImageHeaderRecord h;
    readerHeaderPlanes(&h, "Starbase", int32_t(s.width), int32_t(s.height), int16_t(s.planes), 8);
    h.bytesPerPlane = h.width;
    h.layoutFlags = s.depth == 24 ? uint32_t(kRowPlaneByPlane) : 0u;
    r = readerBeginImage(ctx, &h);
    if (r) return r;
    for (int i = 0; i < h.planes && r == kImageOk; ++i)
        for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
            if (!streamReadExactly(stream, h.rowBuffer, size_t(h.width)))
                r = kImageReadError;
            else
                r = readerPutLines(ctx, h.planes - 1 - i, -1, 1);
        }
    if (s.entries > 0)
        readerEndImage(ctx, 0x100, 8, palette);
    else
        readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- Vort

namespace {

constexpr int kVortMaxObjects = 10;

struct VortImage {
    int64_t pixelsAt = -1, width = 0, height = 0, bits = 0;
    bool colour = false, runLength = false;
    int64_t mapAt = -1, mapEntries = 0;
};

// A big-endian number of n bytes; false at the end of the file or when it
// is too long to be a file offset or a size.
bool vortReadNumber(FileStream* stream, int n, int64_t* v) {
    uint8_t b[4];
    if (n > 4 || !streamReadExactly(stream, b, size_t(n))) return false;
    *v = 0;
    for (int i = 0; i < n; ++i) *v = (*v << 8) | b[i];
    return true;
}

// An object's type and field bytes: type byte, length byte, number.
ImageResult vortReadObjectHead(FileStream* stream, int* type, int64_t* fieldBytes) {
    uint8_t b[2];
    if (!streamReadExactly(stream, b, 2)) return kImageReadError;
    *type = b[0];
    if (b[1] > 4) return kImageNotRecognised;
    return vortReadNumber(stream, b[1], fieldBytes) ? kImageOk : kImageReadError;
}

// Walks an object's fields; each is handed to take(type, length), which
// reads its bytes or returns 0 to have them skipped.
template <typename Take>
ImageResult vortReadFields(FileStream* stream, int64_t fieldBytes, Take take) {
    while (fieldBytes >= 2) {
        uint8_t b[2];
        if (!streamReadExactly(stream, b, 2)) return kImageReadError;
        fieldBytes -= 2 + b[1];
        const ImageResult r = take(b[0], b[1]);
        if (r == kImageOk) continue;
        if (r != kImageTryNext) return r;
        if (streamSkip(stream, b[1])) return kImageReadError;
    }
    return kImageOk;
}

ImageResult vortNumberField(FileStream* stream, int length, int64_t* v) {
    if (length > 4) return kImageNotRecognised;
    return vortReadNumber(stream, length, v) ? kImageOk : kImageReadError;
}

ImageResult vortReadRunRow(StreamByteReader* in, uint8_t* row, int64_t width, int k) {
    int64_t x = 0;
    uint8_t pixel[4];
    while (x < width) {
        const int c = byteReaderGet(in);
        if (c < 0) return kImageReadError;
        if (c & 0x80) {
            for (int n = c & 0x7F; n > 0; --n) {
                if (byteReaderRead(in, pixel, size_t(k)) != size_t(k)) return kImageReadError;
                if (x < width) std::memcpy(row + x++ * k, pixel, size_t(k));
            }
        } else {
            if (byteReaderRead(in, pixel, size_t(k)) != size_t(k)) return kImageReadError;
            for (int n = c + 1; n > 0 && x < width; --n) std::memcpy(row + x++ * k, pixel, size_t(k));
        }
    }
    return kImageOk;
}

// The picture after the signature.
ImageResult vortRead(FileStream* stream, ReadContext* ctx) {
    uint8_t rootBytes;
    int64_t root;
    if (!streamReadExactly(stream, &rootBytes, 1)) return kImageReadError;
    if (rootBytes > 4) return kImageNotRecognised;
    if (!vortReadNumber(stream, rootBytes, &root)) return kImageReadError;
    if (!streamSeekInside(stream, root)) return kImageReadError;
    int type;
    int64_t fieldBytes;
    ImageResult r = vortReadObjectHead(stream, &type, &fieldBytes);
    if (r) return r;
    if (type != 0) return kImageNotRecognised;
    int64_t objects[kVortMaxObjects];
    int objectCount = 0;
    r = vortReadFields(stream, fieldBytes, [&](int field, int length) -> ImageResult {
        if (field != 2 || objectCount == kVortMaxObjects) return kImageTryNext;
        return vortNumberField(stream, length, &objects[objectCount++]);
    });
    if (r) return r;

    VortImage v;
    for (int i = 0; i < objectCount; ++i) {
        if (!streamSeekInside(stream, objects[i])) return kImageReadError;
        r = vortReadObjectHead(stream, &type, &fieldBytes);
        if (r) return r;
        if (type == 1) {
            r = vortReadFields(stream, fieldBytes, [&](int field, int length) -> ImageResult {
                switch (field) {
                case 0: return vortNumberField(stream, length, &v.pixelsAt);
                case 1: return vortNumberField(stream, length, &v.width);
                case 2: return vortNumberField(stream, length, &v.height);
                case 3: return vortNumberField(stream, length, &v.bits);
                case 7: v.colour = true; break;
                case 10: v.bits = 8; break;
                case 11: v.runLength = true; break;
                }
                return kImageTryNext;
            });
        } else if (type == 3) {
            r = vortReadFields(stream, fieldBytes, [&](int field, int length) -> ImageResult {
                if (field == 0) return vortNumberField(stream, length, &v.mapAt);
                if (field == 1) return vortNumberField(stream, length, &v.mapEntries);
                return kImageTryNext;
            });
        }
        if (r) return r;
    }

    uint8_t palette[768] = {};
    const int64_t kept = v.mapEntries > 256 ? 256 : v.mapEntries;
    if (kept > 0) {
        // Each plane holds every entry; only the first 256 of each are kept.
        for (int plane = 0; plane < 3; ++plane) {
            uint8_t bytes[256];
            if (!streamSeekInside(stream, v.mapAt + plane * v.mapEntries) || !streamReadExactly(stream, bytes, size_t(kept)))
                return kImageReadError;
            for (int64_t e = 0; e < kept; ++e) palette[3 * e + plane] = bytes[e];
        }
    }

    int depth = int(v.bits), k;
    if (v.bits > 8 && v.colour) {
        depth = 32;
        k = 4;
    } else {
        k = v.bits == 8 && v.colour ? 2 : int(v.bits / 8);
    }
    if (depth != 8 && depth != 24 && depth != 32) {
        return readerFail(ctx, kImageTryNext, kFailUnsupported, "Vort : Unsupported depth !");
    }
    if (v.width < 1 || v.height < 1 || v.width > INT32_MAX || v.height > INT32_MAX) return kImageNotRecognised;
    if (!streamSeekInside(stream, v.pixelsAt)) return kImageReadError;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, nullptr, int32_t(v.width), int32_t(v.height), int16_t(depth));
    const int64_t rowBytes = v.width * depth / 8;
    if (rowBytes > INT32_MAX) return kImageNotRecognised;
    h.bytesPerPlane = int32_t(rowBytes);
    h.compression = v.runLength ? kCompressRle : kCompressNone;
    readerFormatText(&h, "Vort");
    r = readerBeginImage(ctx, &h);
    if (r) return r;
    // Coded rows go through a row of k bytes per pixel, which is wider than
    // the delivered row when two bytes carry one 8-bit pixel.
    uint8_t* row = static_cast<uint8_t*>(checkedMalloc(uint64_t(v.width) * uint64_t(k)));
    if (!row) r = kImageNoMemory;
    StreamByteReader in;
    byteReaderInit(&in, stream, -1);
    const size_t codedRow = size_t(v.width) * size_t(k);
    for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
        if (v.runLength)
            r = vortReadRunRow(&in, row, v.width, k);
        else if (byteReaderRead(&in, row, codedRow) != codedRow)
            r = kImageReadError;
        if (r) break;
        if (k == 2)
            for (int32_t x = 0; x < h.width; ++x) h.rowBuffer[x] = row[2 * x];
        else
            std::memcpy(h.rowBuffer, row, codedRow);
        r = readerPutLines(ctx, -1, -1, 1);
    }
    std::free(row);
    if (kept > 0)
        readerEndImage(ctx, 0x100, 8, palette);
    else
        readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

}  // namespace

ImageResult vortReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[6];
    if (!streamReadExactly(stream, b, 6) || std::memcmp(b, "VORT01", 6) != 0) return kImageNotRecognised;
    // Past the signature, a file whose objects or pixels lie beyond its end was cut.
    return readerCutIfEarly(ctx, vortRead(stream, ctx), "Vort");
}

// ---- MRF

namespace {

struct MrfBitReader {
    StreamByteReader in;
    int byte;
    int bitsLeft;
    bool ended;  // a bit was asked for past the data
};

int mrfReadBit(MrfBitReader* r) {
    if (r->bitsLeft == 0) {
        r->byte = byteReaderGet(&r->in);
        if (r->byte < 0) {
            r->ended = true;
            r->byte = 0xFF;
        }
        r->bitsLeft = 8;
    }
    return (r->byte >> --r->bitsLeft) & 1;
}

// One quadtree block: 1 uniform, 0 split into four; a uniform block's
// colour bit follows. Rows below the image are not stored; pixels right of
// the width fall into the row's padding.
void mrfDecodeBlock(uint8_t* image, int64_t x, int64_t y, int64_t rowBytes, int64_t height, int size,
                    MrfBitReader* r) {
    while (size > 1 && !r->ended) {
        if (mrfReadBit(r)) break;
        size /= 2;
        mrfDecodeBlock(image, x, y, rowBytes, height, size, r);
        mrfDecodeBlock(image, x + size, y, rowBytes, height, size, r);
        mrfDecodeBlock(image, x, y + size, rowBytes, height, size, r);
        x += size;
        y += size;
    }
    if (!mrfReadBit(r) || r->ended) return;
    for (int64_t row = y; row < y + size && row < height; ++row)
        for (int64_t px = x; px < x + size; ++px) image[row * rowBytes + px / 8] |= uint8_t(0x80 >> (px & 7));
}

}  // namespace

ImageResult mrfReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[13];
    if (!streamReadExactly(stream, b, 4)) return kImageReadError;
    if (std::memcmp(b, "MRF1", 4) != 0) return kImageNotRecognised;
    if (!streamReadExactly(stream, b + 4, 9)) return readerCutShort(ctx, "MRF");
    const uint32_t width = ifdU32(b + 4, true), height = ifdU32(b + 8, true);
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) return kImageNotRecognised;
    const int64_t blocksAcross = (int64_t(width) + 63) / 64, blocksDown = (int64_t(height) + 63) / 64;
    ImageHeaderRecord h;
    readerHeaderBilevel(&h, "Mrf", int32_t(width), int32_t(height));
    h.bytesPerPlane = int32_t(blocksAcross * 8);
    h.rowsPerCall = h.height;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    std::memset(h.rowBuffer, 0, size_t(h.bytesPerPlane) * size_t(h.height));
    MrfBitReader bits;
    byteReaderInit(&bits.in, stream, -1);
    bits.byte = 0;
    bits.bitsLeft = 0;
    bits.ended = false;
    for (int64_t i = 0; i < blocksDown && !bits.ended; ++i)
        for (int64_t j = 0; j < blocksAcross && !bits.ended; ++j)
            mrfDecodeBlock(h.rowBuffer, 64 * j, 64 * i, h.bytesPerPlane, h.height, 64, &bits);
    // Data that ends early keeps what was decoded and says so.
    r = readerPutLines(ctx, -1, -1, h.height);
    if (r == kImageOk && bits.ended) r = kImageReadError;
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtVort = {0, "vort", "Vort", "pix", vortReadImage};
extern const FormatDescriptor fmtMrf = {0, "mrf", "Marks Russel File", "mrf", mrfReadImage};
extern const FormatDescriptor fmtStar = {0, "star", "Starbase", "img", starbaseReadImage};
