// EMF writer: an enhanced metafile that fills the picture black and draws
// the bitmap one row at a time (a SetDIBitsToDevice record per row). The
// records are built here, little-endian, as a metafile device would record
// them; the reference device is a 96 dpi screen.
#include <cstdlib>
#include <cstring>

#include "lib/core/bitmap.h"
#include "lib/core/pixelrows.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "lib/formats/general/doc_write.h"

namespace {

enum EmfRecord : uint32_t {
    kEmrHeader = 1,
    kEmrEof = 14,
    kEmrSelectObject = 37,
    kEmrBitBlt = 76,
    kEmrSetDiBitsToDevice = 80,
};

// The reference screen: 1920 × 1080 pixels on 508 × 286 mm (96 dpi).
constexpr int32_t kScreenPixelsX = 1920, kScreenPixelsY = 1080;
constexpr int32_t kScreenMmX = 508, kScreenMmY = 286;

constexpr uint32_t kStockBlackBrush = 0x80000004;
constexpr uint32_t kPatCopy = 0x00F00021;
constexpr uint32_t kHeaderBytes = 108;     // with the pixel-format and micrometre fields
constexpr uint32_t kSelectBytes = 12;
constexpr uint32_t kBitBltBytes = 100;     // no source bitmap
constexpr uint32_t kSetDiBitsBytes = 76;   // before the bitmap description
constexpr uint32_t kEofBytes = 20;
constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFull;

struct ByteOut {
    uint8_t* data;
    size_t used;
};

void put32(ByteOut* o, uint32_t v) {
    uint8_t* p = o->data + o->used;
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
    o->used += 4;
}
void put16(ByteOut* o, uint32_t v) {
    o->data[o->used++] = uint8_t(v);
    o->data[o->used++] = uint8_t(v >> 8);
}
void putRect(ByteOut* o, int32_t l, int32_t t, int32_t r, int32_t b) {
    put32(o, uint32_t(l));
    put32(o, uint32_t(t));
    put32(o, uint32_t(r));
    put32(o, uint32_t(b));
}

// The bitmap description of one transferred row: 40-byte header, then the
// colour table (blue, green, red, 0) for bilevel, grey and palette rows.
// Returns its size, or 0 when it cannot be allocated.
uint32_t emfMakeBitmapInfo(const WriteContext* ctx, const uint8_t* palette, int bits, uint8_t** out) {
    const uint32_t entries = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    const uint32_t size = 40 + 4 * entries;
    uint8_t* info = static_cast<uint8_t*>(std::calloc(size, 1));
    *out = info;
    if (!info) return 0;
    ByteOut o = {info, 0};
    put32(&o, 40);
    put32(&o, uint32_t(ctx->width));
    put32(&o, 1);  // one scan line per transfer
    put16(&o, 1);
    put16(&o, uint32_t(bits));
    put32(&o, 0);  // no compression
    put32(&o, 0);
    put32(&o, 0);
    put32(&o, 0);
    put32(&o, entries == 2 ? 2 : entries ? 256 : 0);
    put32(&o, 0);
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t* e = info + 40 + 4 * i;
        if (palette) {
            std::memcpy(e, palette + 3 * i, 3);
        } else {
            const uint8_t v = uint8_t(i * 255 / (entries - 1));
            e[0] = e[1] = e[2] = v;
        }
    }
    return size;
}

bool writeAll(FileStream* s, const void* data, size_t n) { return streamWrite(data, 1, n, s) == n; }

}  // namespace

ImageResult emfWriteImage(StreamSource* source, WriteContext* ctx) {
    const int64_t width = ctx->width, height = ctx->height;
    if (width <= 0 || height <= 0) return kImageBadParameter;
    const uint16_t cls = ctx->pixelType;
    const int bits = cls == kPixBilevel ? 1 : cls == kPixTrueColor ? 24 : 8;
    const int64_t rowBytes = (int64_t(bits) * width + 31) / 32 * 4;
    if (rowBytes > INT32_MAX || width > INT32_MAX / 2) return kImageBadParameter;

    WriteHeaderRecord h;
    ctx->headerInit(&h);
    std::strcpy(h.formatName, "Enhanced Windows Metafile");
    h.planes = 1;
    h.rowsPerCall = 1;
    h.bitsPerPlane = int16_t(bits);
    h.bytesPerPlane = int32_t(rowBytes);
    if (bits == 24) h.layoutFlags = kRowReversed;
    else {
        h.paletteForm = int16_t(kPalFormBgr);
        h.paletteBits = 8;
    }
    ImageResult r = ctx->beginWrite(ctx, &h);
    if (r) return r;

    uint8_t* info = nullptr;
    const uint32_t infoBytes = emfMakeBitmapInfo(ctx, h.palette, bits, &info);
    if (!infoBytes) {
        ctx->endWrite(ctx);
        return kImageNoMemory;
    }
    // Every record's size is known before the first byte goes out.
    const uint64_t rowRecord = kSetDiBitsBytes + infoBytes + uint64_t(rowBytes);
    const uint64_t total = kHeaderBytes + kSelectBytes + kBitBltBytes + uint64_t(height) * rowRecord + kEofBytes;
    const uint32_t records = uint32_t(height) + 4;
    uint8_t* record = static_cast<uint8_t*>(std::calloc(size_t(rowRecord > 256 ? rowRecord : 256), 1));
    FileStream* s = nullptr;
    if (total > kMaxFileBytes) r = kImageBadParameter;
    else if (!record) r = kImageNoMemory;
    else if (!(s = ctx->streamOpen(source, kStreamWriteBinary))) r = kImageWriteError;

    if (!r) {
        ByteOut o = {record, 0};
        put32(&o, kEmrHeader);
        put32(&o, kHeaderBytes);
        putRect(&o, 0, 0, int32_t(width - 1), int32_t(height - 1));
        putRect(&o, 0, 0, int32_t(kScreenMmX * width * 100 / kScreenPixelsX),
                int32_t(kScreenMmY * height * 100 / kScreenPixelsY));
        put32(&o, 0x464D4520);  // " EMF"
        put32(&o, 0x10000);
        put32(&o, uint32_t(total));
        put32(&o, records);
        put16(&o, 1);  // handles: stock objects only
        put16(&o, 0);
        put32(&o, 0);  // no description
        put32(&o, 0);
        put32(&o, 0);  // no palette entries
        put32(&o, kScreenPixelsX);
        put32(&o, kScreenPixelsY);
        put32(&o, kScreenMmX);
        put32(&o, kScreenMmY);
        put32(&o, 0);  // no pixel format
        put32(&o, 0);
        put32(&o, 0);  // no OpenGL
        put32(&o, kScreenMmX * 1000);
        put32(&o, kScreenMmY * 1000);
        // The black frame: the stock black brush and a pattern copy over the picture.
        put32(&o, kEmrSelectObject);
        put32(&o, kSelectBytes);
        put32(&o, kStockBlackBrush);
        put32(&o, kEmrBitBlt);
        put32(&o, kBitBltBytes);
        putRect(&o, 0, 0, int32_t(width - 1), int32_t(height - 1));
        put32(&o, 0);
        put32(&o, 0);
        put32(&o, uint32_t(width));
        put32(&o, uint32_t(height));
        put32(&o, kPatCopy);
        put32(&o, 0);
        put32(&o, 0);
        const float identity[6] = {1, 0, 0, 1, 0, 0};
        for (float f : identity) {
            uint32_t u;
            std::memcpy(&u, &f, 4);
            put32(&o, u);
        }
        for (int i = 0; i < 6; ++i) put32(&o, 0);  // background colour, usage, no source bitmap
        if (!writeAll(s, record, o.used)) r = kImageWriteError;
    }
    for (int32_t y = 0; !r && y < height; ++y) {
        // Row-fetch failures end the picture: its rows were never filled.
        r = ctx->getLines(ctx, y, 1);
        if (r) break;
        ByteOut o = {record, 0};
        put32(&o, kEmrSetDiBitsToDevice);
        put32(&o, uint32_t(rowRecord));
        putRect(&o, 0, y, int32_t(width - 1), y);
        put32(&o, 0);  // destination x, y
        put32(&o, uint32_t(y));
        put32(&o, 0);  // source x, y
        put32(&o, 0);
        put32(&o, uint32_t(width));
        put32(&o, 1);
        put32(&o, kSetDiBitsBytes);
        put32(&o, infoBytes);
        put32(&o, kSetDiBitsBytes + infoBytes);
        put32(&o, uint32_t(rowBytes));
        put32(&o, 0);  // DIB_RGB_COLORS
        put32(&o, 0);  // first scan line
        put32(&o, 1);  // scan lines
        std::memcpy(record + o.used, info, infoBytes);
        std::memcpy(record + o.used + infoBytes, h.rowBuffer, size_t(rowBytes));
        if (!writeAll(s, record, size_t(rowRecord))) r = kImageWriteError;
    }
    if (!r) {
        ByteOut o = {record, 0};
        put32(&o, kEmrEof);
        put32(&o, kEofBytes);
        put32(&o, 0);
        put32(&o, 16);
        put32(&o, kEofBytes);
        if (!writeAll(s, record, o.used)) r = kImageWriteError;
    }
    if (s) {
        if (s->file && std::fflush(s->file) != 0 && !r) r = kImageWriteError;
        ctx->streamClose(s);
    }
    std::free(record);
    std::free(info);
    ctx->endWrite(ctx);
    return r;
}
