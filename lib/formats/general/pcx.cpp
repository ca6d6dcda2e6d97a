#include "lib/formats/general/pcx.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/bitmap.h"
#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/single_page.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"

namespace {

constexpr int kPcxHeaderBytes = 128;
constexpr uint8_t kPcxManufacturer = 10;
constexpr int kPcxPaletteMarker = 12;
// How far past the image data a trailing palette's marker is looked for.
constexpr int kPcxMarkerSearch = 32;
constexpr uint32_t kDcxMagic = 987654321;
constexpr int kDcxMaxPages = 1024;

// Palette of version 3 files, which carry none of their own (red, green, blue).
const uint8_t kDefaultPalette[48] = {
    0,   0,   0,   0,   0,   170, 0,   170, 0,   0,   170, 170, 170, 0,   0,   170, 0,   170, 170, 85,  0,   170, 170, 170,
    85,  85,  85,  85,  85,  255, 85,  255, 85,  85,  255, 255, 255, 85,  85,  255, 85,  255, 255, 255, 85,  255, 255, 255,
};

// Bits per plane and planes the reader takes.
bool combinationAccepted(int b, int p) {
    // One-bit planes come one to four a line (netpbm writes two or three
    // for four or eight colours).
    if (b == 1) return p >= 1 && p <= 4;
    if (p < 1 || p > 4 || p == 2) return false;
    if (!((b >= 1 && b <= 8) || b == 15 || b == 16 || b == 24)) return false;
    if (p >= 3 && b == 4) return false;
    const int total = b * p;
    if (total == 3) return false;
    if (total <= 23 && !(total == 1 || total == 2 || total == 4 || total == 8 || total == 15 || total == 16))
        return false;
    return true;
}

}  // namespace

// ---- header

bool pcxReadHeader(FileStream* stream, PcxHeader* h) {
    uint8_t b[kPcxHeaderBytes];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return false;
    h->manufacturer = b[0];
    h->version = b[1];
    h->encoding = b[2];
    h->bitsPerPixel = b[3];
    h->xMin = le16(b + 4);
    h->yMin = le16(b + 6);
    h->xMax = le16(b + 8);
    h->yMax = le16(b + 10);
    h->xDpi = le16(b + 12);
    h->yDpi = le16(b + 14);
    std::memcpy(h->palette, b + 16, 48);
    h->planes = b[65];
    h->bytesPerLine = le16(b + 66);
    return true;
}

// ---- reading

namespace {

// Decodes one scan line; a run longer than what is left of the line carries
// over into the next one (*carry), and what does not fit there is dropped.
ImageResult pcxDecodeRleLine(FileStream* stream, uint8_t* line, int64_t bytes, int* carryValue, int64_t* carry) {
    int64_t at = 0;
    if (*carry > 0) {
        at = *carry < bytes ? *carry : bytes;
        std::memset(line, *carryValue, size_t(at));
        *carry = 0;
    }
    while (at < bytes) {
        const int c = streamGetc(stream);
        if (c < 0) return kImageReadError;
        if (c < 0xC0) {
            line[at++] = uint8_t(c);
            continue;
        }
        const int value = streamGetc(stream);
        if (value < 0) return kImageReadError;
        const int64_t count = c & 0x3F;
        const int64_t n = count < bytes - at ? count : bytes - at;
        std::memset(line + at, value, size_t(n));
        at += n;
        *carryValue = value;
        *carry = count - n;
    }
    return kImageOk;
}

// Moves a decoded line into the pipeline's row buffer; deep plane rows sit
// a width apart there, as the plane converters expect.
void placeLine(const uint8_t* line, const ImageHeaderRecord& h, int64_t bufferBytes, bool compact) {
    const int64_t lineBytes = int64_t(h.planes) * h.bytesPerPlane;
    if (!compact) {
        std::memcpy(h.rowBuffer, line, size_t(lineBytes < bufferBytes ? lineBytes : bufferBytes));
        return;
    }
    const int64_t keep = h.bytesPerPlane < h.width ? h.bytesPerPlane : h.width;
    for (int k = 0; k < h.planes && int64_t(k + 1) * h.width <= bufferBytes; ++k) {
        uint8_t* plane = h.rowBuffer + int64_t(k) * h.width;
        std::memcpy(plane, line + int64_t(k) * h.bytesPerPlane, size_t(keep));
        std::memset(plane + keep, 0, size_t(h.width - keep));
    }
}

ImageResult pcxReadLines(FileStream* stream, ReadContext* ctx, const ImageHeaderRecord& h, bool rle) {
    const int64_t lineBytes = int64_t(h.planes) * h.bytesPerPlane;
    uint8_t* line = static_cast<uint8_t*>(checkedCalloc(uint64_t(lineBytes) + 1));
    if (!line) return kImageNoMemory;
    const bool compact = h.planes > 1 && h.planes * h.bitsPerPlane > 8;
    int carryValue = 0;
    int64_t carry = 0;
    ImageResult result = kImageOk;
    for (int32_t y = 0; y < h.height && result == kImageOk; ++y) {
        if (rle)
            result = pcxDecodeRleLine(stream, line, lineBytes, &carryValue, &carry);
        else if (streamRead(line, 1, size_t(lineBytes), stream) != size_t(lineBytes))
            result = kImageReadError;
        if (result != kImageOk) break;
        placeLine(line, h, ctx->rowBufferSize, compact);
        result = readerPutLines(ctx, 0, y, 1);
    }
    std::free(line);
    return result;
}

}  // namespace

namespace {

// A file that ends inside the 128 header bytes is a cut PCX when its first
// bytes agree with one (the mark, a version, an encoding and a depth
// writers use), or when it is named for the format and holds no more.
ImageResult pcxHeaderCut(FileStream* stream, ReadContext* ctx) {
    uint8_t b[4] = {};
    const size_t got = streamSeek(stream, 0, SEEK_SET) == 0 ? streamRead(b, 1, sizeof b, stream) : 0;
    if (got == 0 || b[0] != kPcxManufacturer) return kImageNotRecognised;
    const bool looksLike = (got < 2 || b[1] == 0 || b[1] == 2 || b[1] == 3 || b[1] == 5) && (got < 3 || b[2] <= 1) &&
                           (got < 4 || b[3] == 1 || b[3] == 2 || b[3] == 4 || b[3] == 8);
    return looksLike && (got == 4 || readerNamedForEntry(ctx)) ? readerCutShort(ctx, nullptr) : kImageNotRecognised;
}

}  // namespace

ImageResult pcxRead(FileStream* stream, ReadContext* ctx) {
    PcxHeader ph;
    const int32_t start = streamTell(stream);
    if (!pcxReadHeader(stream, &ph)) return start == 0 ? pcxHeaderCut(stream, ctx) : kImageNotRecognised;
    if (ph.manufacturer != kPcxManufacturer) return kImageNotRecognised;
    if (!(ph.version == 0 || ph.version == 2 || ph.version == 3 || ph.version == 5)) return kImageNotRecognised;

    ImageHeaderRecord h;
    readerHeaderPlanes(&h, "Zsoft Paintbrush", int32_t(ph.xMax) - int32_t(ph.xMin) + 1,
                       int32_t(ph.yMax) - int32_t(ph.yMin) + 1, ph.planes, ph.bitsPerPixel);
    h.xDpi = ph.xDpi;
    h.yDpi = ph.yDpi;
    if (ph.bitsPerPixel == 15 || ph.bitsPerPixel == 16) h.layoutFlags = kRow555;
    if (ph.encoding) h.compression = kCompressRle;
    h.bytesPerPlane = ph.bytesPerLine;
    // A stride wider than the picture is cut to its width, but never below
    // the even byte count every writer pads a line to: a one-pixel-wide line
    // read short would shift the rows and take a pixel byte for the palette marker.
    const int32_t padded = int32_t((int64_t(h.width) * ph.bitsPerPixel + 15) / 16 * 2);
    if (ph.bitsPerPixel < 8 && h.bytesPerPlane > std::max(h.width, padded))
        h.bytesPerPlane = std::max(h.width, padded);
    // A stride too short for the picture's width cannot be: lines are then
    // taken at that even byte count, and data too short for them are a cut file.
    if (int64_t(h.bytesPerPlane) * 8 < int64_t(h.width) * ph.bitsPerPixel) h.bytesPerPlane = padded;
    if (h.width < 1 || h.height < 1 || !combinationAccepted(ph.bitsPerPixel, ph.planes)) {
        return readerFail(ctx, kImageNotRecognised, kFailBadHeader, "Pcx : Bad picture's size !");
    }
    if (ph.version == 3) std::memcpy(ph.palette, kDefaultPalette, sizeof kDefaultPalette);
    const ImageResult begun = readerBeginImage(ctx, &h);
    if (begun != kImageOk) return begun;

    ImageResult result = pcxReadLines(stream, ctx, h, ph.encoding != 0);

    const int total = ph.bitsPerPixel * ph.planes;
    bool marker = false;
    if (ph.version == 5 && result == kImageOk)
        for (int i = 0; i < kPcxMarkerSearch && !marker; ++i) {
            const int c = streamGetc(stream);
            if (c < 0) break;
            marker = c == kPcxPaletteMarker;
        }
    if (marker && total <= 8) {
        uint8_t trailing[256 * 3] = {};
        const size_t bytes = size_t(3) << total;
        if (streamRead(trailing, 1, bytes, stream) != bytes) result = kImageReadError;
        readerEndImage(ctx, 0x100, 8, trailing);
    } else if (!marker && total >= 2 && total <= 7) {  // 2-bit files keep their four colours there too
        readerEndImage(ctx, 0x100, 8, ph.palette);
    } else if (!marker && total == 1 && ph.version != 3 && std::memcmp(ph.palette, ph.palette + 3, 3) != 0) {
        // Two-colour pictures keep their colours in the header's first two
        // entries; two equal entries (often both zero) say nothing: black and white.
        readerEndImage(ctx, 0x100, 8, ph.palette);
    } else {
        readerEndImage(ctx, 0, 0, nullptr);
    }
    return result;
}

ImageResult dcxRead(FileStream* stream, ReadContext* ctx) {
    if (streamReadU32Le(stream) != kDcxMagic) return kImageNotRecognised;
    ctx->imageCount = 0;
    const int32_t page = readerGetPage(ctx, 0);
    uint8_t entry[4];
    int64_t offset = -1;
    // Past the mark, a page table or page that runs past the end of the file was cut.
    for (int i = 0; i < kDcxMaxPages; ++i) {
        if (streamRead(entry, 1, 4, stream) != 4) return readerCutShort(ctx, "DCX");
        const uint32_t value = uint32_t(entry[0] | entry[1] << 8 | entry[2] << 16) | uint32_t(entry[3]) << 24;
        if (value > INT32_MAX) return kImageNotRecognised;
        if (int64_t(value) >= stream->size) return readerCutShort(ctx, "DCX");
        if (i == 0 || i == page) offset = value;
        if (value == 0) break;
        ++ctx->imageCount;
    }
    if (streamSeek(stream, int32_t(offset), SEEK_SET) != 0) return readerCutShort(ctx, "DCX");
    const int64_t pageBytes = stream->size - offset;
    const ImageResult r = pcxRead(stream, ctx);
    // A page too short for its own header.
    if (r == kImageNotRecognised && pageBytes < 128) return readerCutShort(ctx, "DCX");
    return readerCutIfEarly(ctx, r, "DCX");
}

// ---- writing

size_t pcxEncodeRleRow(const uint8_t* line, int32_t n, uint8_t* out) {
    size_t o = 0;
    const auto put = [out, &o](int value, int count) {
        if (count == 1 && value < 0xC0) {
            out[o++] = uint8_t(value);
        } else {
            out[o++] = uint8_t(0xC0 | count);
            out[o++] = uint8_t(value);
        }
    };
    if (n <= 0) return 0;
    int value = line[0];
    int count = 1;
    for (int32_t i = 1; i < n; ++i) {
        if (line[i] == value) {
            if (++count == 63) {
                put(value, count);
                count = 0;
            }
            continue;
        }
        if (count > 0) put(value, count);
        value = line[i];
        count = 1;
    }
    if (count > 0) put(value, count);
    return o;
}

namespace {

bool writeHeader(FileStream* stream, const WriteContext* ctx, int bits, int planes, int bytesPerLine,
                 const uint8_t* palette) {
    uint8_t b[kPcxHeaderBytes] = {};
    const auto put16 = [&b](int at, uint32_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    b[0] = kPcxManufacturer;
    b[1] = 5;
    // Run-length coding whatever the compression switch says: the readers in
    // use refuse encoding 0 or read its bytes as runs.
    b[2] = 1;
    b[3] = uint8_t(bits);
    put16(8, uint32_t(ctx->width - 1));
    put16(10, uint32_t(ctx->height - 1));
    put16(12, uint32_t(ctx->xDpi));
    put16(14, uint32_t(ctx->yDpi));
    if (palette && planes * bits <= 4) std::memcpy(b + 16, palette, size_t(3) << (planes * bits));
    b[65] = uint8_t(planes);
    put16(66, uint32_t(bytesPerLine));
    put16(68, 1);
    return streamWrite(b, 1, sizeof b, stream) == sizeof b;
}

}  // namespace

ImageResult pcxWriteImage(FileStream* stream, WriteContext* ctx) {
    // The header stores the corners in 16 bits.
    if (ctx->width < 1 || ctx->height < 1 || ctx->width > 0x10000 || ctx->height > 0x10000) return kImageBadParameter;
    const int64_t w = ctx->width;
    const int64_t planeBits = ((w + 15) / 8) & ~int64_t(1);
    int bits = 8, planes = 1;
    int64_t bytesPerLine = w;
    bool trailing = false;
    if (ctx->pixelType == kPixBilevel) {
        bits = 1;
        bytesPerLine = planeBits;
    } else if (ctx->pixelType == kPixPalette && ctx->colorsUsed <= 16) {
        bits = 1;
        planes = 4;
        bytesPerLine = planeBits;
    } else if (ctx->pixelType == kPixPalette || ctx->pixelType == kPixGrey) {
        trailing = true;
    } else {
        planes = 3;
    }
    const bool trueColor = planes == 3;

    WriteHeaderRecord h;
    writerHeaderInit(&h);
    std::snprintf(h.formatName, sizeof h.formatName, "%s", "Pcx Rle");
    h.planes = int16_t(planes);
    h.bitsPerPlane = int16_t(bits);
    h.bytesPerPlane = int32_t(bytesPerLine);
    if (!trueColor) {
        h.paletteForm = 0x100;
        h.paletteBits = 8;
    }
    ImageResult result = writerBeginWrite(ctx, &h);
    if (result != kImageOk) return result;

    // Lines of whole bytes a plane are stored at an even length, as the
    // format has it; the pipeline's rows are padded here.
    const int64_t stored = bits == 8 ? (bytesPerLine + 1) & ~int64_t(1) : bytesPerLine;
    const int64_t lineBytes = int64_t(planes) * stored;
    uint8_t* coded = nullptr;
    uint8_t* line = nullptr;
    if (!writeHeader(stream, ctx, bits, planes, int(stored), h.palette)) result = kImageWriteError;
    if (result == kImageOk) {
        coded = static_cast<uint8_t*>(checkedMalloc(uint64_t(lineBytes) * 2 + 2));
        line = static_cast<uint8_t*>(checkedCalloc(uint64_t(lineBytes)));
        if (!coded || !line) result = kImageNoMemory;
    }
    for (int32_t y = 0; y < ctx->height && result == kImageOk; ++y) {
        result = writerGetLines(ctx, y, 1);
        if (result != kImageOk) break;
        const uint8_t* rows = h.rowBuffer;
        if (stored != bytesPerLine) {
            for (int p = 0; p < planes; ++p) std::memcpy(line + p * stored, h.rowBuffer + p * bytesPerLine, size_t(bytesPerLine));
            rows = line;
        }
        const size_t length = pcxEncodeRleRow(rows, int32_t(lineBytes), coded);
        if (streamWrite(coded, 1, length, stream) != length) result = kImageWriteError;
    }
    std::free(line);
    std::free(coded);
    if (result == kImageOk && trailing) {
        uint8_t table[1 + 768] = {kPcxPaletteMarker};
        if (h.palette) std::memcpy(table + 1, h.palette, 768);
        if (streamWrite(table, 1, sizeof table, stream) != sizeof table) result = kImageWriteError;
    }
    writerEndWrite(ctx);
    return result;
}

ImageResult pcxWrite(StreamSource* target, WriteContext* ctx) {
    FileStream* stream = streamOpen(target, kStreamWriteBinary);
    if (!stream) return kImageCannotCreate;
    ImageResult result = pcxWriteImage(stream, ctx);
    if (result == kImageOk && stream->file && std::ferror(stream->file)) result = kImageWriteError;
    streamClose(stream);
    return result;
}

// ---- DCX writing

namespace {

struct DcxWriteState {
    FileStream* stream;
    uint32_t* offsets;  // one per announced page, 0 until written
    int32_t pageCount;
    int32_t pagesWritten;
};

}  // namespace

ImageResult dcxMultiPageOpen(StreamSource* target, int32_t pageCount, void** state, WriteContext*) {
    *state = nullptr;
    // The table a reader walks holds at most 1024 entries, the last one 0.
    if (pageCount < 1 || pageCount >= kDcxMaxPages) return kImageBadParameter;
    DcxWriteState* s = static_cast<DcxWriteState*>(std::calloc(1, sizeof(DcxWriteState)));
    if (!s) return kImageNoMemory;
    s->offsets = static_cast<uint32_t*>(std::calloc(size_t(pageCount), sizeof(uint32_t)));
    if (!s->offsets) {
        std::free(s);
        return kImageNoMemory;
    }
    s->pageCount = pageCount;
    s->stream = streamOpen(target, kStreamWriteBinary);
    if (!s->stream) {
        std::free(s->offsets);
        std::free(s);
        return kImageCannotCreate;
    }
    bool ok = streamWriteU32Le(kDcxMagic, s->stream) >= 0;
    for (int32_t i = 0; i <= pageCount && ok; ++i) ok = streamWriteU32Le(0, s->stream) >= 0;
    if (!ok) {
        streamClose(s->stream);
        std::free(s->offsets);
        std::free(s);
        return kImageWriteError;
    }
    *state = s;
    return kImageOk;
}

ImageResult dcxMultiPageAdd(void* state, WriteContext* ctx) {
    DcxWriteState* s = static_cast<DcxWriteState*>(state);
    if (!s) return kImageBadParameter;
    if (s->pagesWritten >= s->pageCount) return kImageBadPixelType;
    const int32_t at = streamTell(s->stream);
    if (at < 0) return kImageWriteError;
    const ImageResult result = pcxWriteImage(s->stream, ctx);
    // A failed page takes no table entry; the next one starts in its place.
    if (result != kImageOk) {
        streamSeek(s->stream, at, SEEK_SET);
        return result;
    }
    s->offsets[s->pagesWritten++] = uint32_t(at);
    return kImageOk;
}

ImageResult dcxMultiPageClose(void* state, WriteContext*) {
    DcxWriteState* s = static_cast<DcxWriteState*>(state);
    if (!s) return kImageBadParameter;
    const bool placed = streamSeek(s->stream, 4, SEEK_SET) == 0;
    if (placed)
        for (int32_t i = 0; i < s->pageCount; ++i) streamWriteU32Le(s->offsets[i], s->stream);
    const bool ok = streamFinish(s->stream) && placed;
    std::free(s->offsets);
    std::free(s);
    return ok ? kImageOk : kImageWriteError;
}

ImageResult dcxWrite(StreamSource* target, WriteContext* ctx) {
    static const MultiPageWriter kTrio = {"dcx", dcxMultiPageOpen, dcxMultiPageAdd, dcxMultiPageClose};
    return writeSinglePage(kTrio, target, ctx);
}

// ---- format table rows
extern const FormatDescriptor fmtPcx = {0, "pcx", "Zsoft Publisher's Paintbrush", "pcx,pcc,dcx",
    pcxRead, pcxWrite, pcxWriteCaps, nullptr, {}, nullptr, 0, 0xEBE6E6};
extern const FormatDescriptor fmtDcx = {kFormatProbe, "dcx", "Zsoft Multi-page Paintbrush", "dcx",
    dcxRead, dcxWrite, pcxWriteCaps, nullptr, {dcxMultiPageOpen, dcxMultiPageAdd, dcxMultiPageClose}, nullptr,
    kFormatMultiPage};
extern const FormatDescriptor fmtBmg = {0, "bmg", "Colouring book picture", "bmg,ibg", pcxRead};
extern const FormatDescriptor fmtFcx = {0, "fcx", "Faxable PCX", "fcx", pcxRead};
