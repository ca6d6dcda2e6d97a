// Multi-page fax files (WinFAX, Bitware) and documents stored as Group 4 tiles
// of 512 x 512 pixels (Edmics, TG4).
#include <cstdlib>
#include <cstring>

#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/ifd.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/document/fax.h"
#include "lib/formats/tiff/tiff_codecs.h"
#include "lib/formats/tiff/tiff_fax.h"
#include "lib/core/format_table.h"

namespace {


int32_t requestedPage(const ReadContext* ctx) { return ctx->params.page > 0 ? ctx->params.page : 0; }

// A page of a recognised file that cannot be read: the load fails here
// rather than pass the file to a reader that would show another page.
ImageResult faxNoPage(ReadContext* ctx, ImageFailure cause, const char* message) {
    return readerFail(ctx, kImageCorrupt, cause, message);
}

// ---- WinFAX

constexpr int kWinfaxHeaderSize = 128;

bool winfaxSignature(const uint8_t* b) { return b[0] == 0x0B && b[1] == 0x23 && (b[2] == 0xC8 || b[2] == 0x64); }

struct WinfaxPage {
    int64_t offset;       // of the page header
    uint16_t width, height;
    uint8_t coding;       // 0 Group 3 one-dimensional, else Group 4
    uint32_t next;        // offset of the next page header
    uint16_t pages;
};

bool winfaxReadHeader(FileStream* stream, int64_t offset, WinfaxPage* page) {
    uint8_t b[103];
    if (!streamSeekInside(stream, offset) || !streamReadExactly(stream, b, sizeof b) || !winfaxSignature(b)) return false;
    page->offset = offset;
    page->width = le16(b + 3);
    page->height = le16(b + 5);
    page->coding = b[7];
    page->next = le32(b + 97);
    page->pages = le16(b + 101);
    return true;
}

// The first page header at or after from; -1 when the file has none.
int64_t winfaxFindHeader(FileStream* stream, int64_t from) {
    if (!streamSeekInside(stream, from)) return -1;
    StreamByteReader r;
    byteReaderInit(&r, stream, -1);
    uint8_t last[3] = {0, 0, 0};
    int64_t at = from;
    for (int c; (c = byteReaderGet(&r)) >= 0; ++at) {
        last[0] = last[1];
        last[1] = last[2];
        last[2] = uint8_t(c);
        if (at >= from + 2 && winfaxSignature(last)) return at - 2;
    }
    return -1;
}

}  // namespace

ImageResult winfaxReadImage(FileStream* stream, ReadContext* ctx) {
    WinfaxPage page;
    if (!winfaxReadHeader(stream, 0, &page)) return kImageNotRecognised;
    if (page.pages > 0) ctx->imageCount = page.pages;
    // Each chained header must lie after the one before it, so the walk ends.
    // A page the walk does not reach fails: no other page stands in for it.
    for (int32_t index = 0, want = requestedPage(ctx); index < want; ++index) {
        if (page.next <= page.offset) return faxNoPage(ctx, kFailNoSuchPage, "WinFAX : No such page !");
        const int64_t found = int64_t(page.next) < stream->size ? winfaxFindHeader(stream, page.next) : -1;
        WinfaxPage next;
        if (found < 0 || !winfaxReadHeader(stream, found, &next))
            return faxNoPage(ctx, kFailTruncated, "WinFAX : truncated (the page is missing)");
        page = next;
    }
    if (!streamSeekInside(stream, page.offset + kWinfaxHeaderSize))
        return faxNoPage(ctx, kFailTruncated, "WinFAX : truncated (the page is missing)");
    ImageHeaderRecord h;
    readerHeaderBilevel(&h, "WinFAX", page.width, page.height);
    const FaxCoding coding = page.coding ? kFaxG4 : kFaxG3OneD;
    h.compression = page.coding ? kCompressCcittG4 : kCompressCcittG3;
    return faxReadPage(stream, ctx, &h, coding, true, 0, false);
}

ImageResult bitwareFaxReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[16];
    if (!streamReadExactly(stream, b, 9)) return kImageReadError;
    if (std::memcmp(b, "BIT  FAX", 8) != 0) return kImageNotRecognised;
    if (!streamReadExactly(stream, b + 9, sizeof b - 9)) return kImageReadError;
    const int32_t pages = b[9];
    if (pages > 0) ctx->imageCount = pages;
    const int32_t page = requestedPage(ctx);
    if (pages > 0 && page >= pages) return faxNoPage(ctx, kFailNoSuchPage, "BFX : No such page !");
    uint8_t e[16];
    if (!streamSeekInside(stream, 16 + int64_t(page) * 16) || !streamReadExactly(stream, e, sizeof e))
        return faxNoPage(ctx, kFailTruncated, "BFX : truncated (the page is missing)");
    const uint32_t offset = le32(e + 8);
    if (int64_t(offset) >= stream->size || !streamSeekInside(stream, offset))
        return faxNoPage(ctx, kFailTruncated, "BFX : truncated (the page is missing)");
    ImageHeaderRecord h;
    readerHeaderBilevel(&h, "BFX", le16(e), le16(e + 2));
    h.xDpi = 200;
    h.yDpi = le32(e + 12) ? 200 : 100;
    h.compression = kCompressCcittG3;
    return faxReadPage(stream, ctx, &h, kFaxG3OneD, true, 0, false);
}

// ---- tiled pages

namespace {

constexpr int32_t kTileSide = 512;
constexpr int32_t kTileRowBytes = kTileSide / 8;
constexpr int32_t kTileBytes = kTileSide * kTileRowBytes;

struct CcittTile {
    int32_t index;      // position in the grid; -1 outside it
    bool lsbFirst;
    bool uncompressed;
    uint16_t size;      // stored bytes
    int64_t offset;     // of its data in the file
};

struct TiledPage {
    int32_t height;
    int32_t rowBytes;
    int32_t across, down;
    int32_t xDpi;
    const char* formatText;
};

// Decodes one tile into 512 rows of 64 bytes, white where the data gives no
// row. A tile stored plain holds 1 for black, as the coded tiles paint it.
void decodeTile(FileStream* stream, ReadContext* ctx, TiffDirectory* dir, const CcittTile& t, uint8_t* out) {
    std::memset(out, 0xFF, kTileBytes);
    if (t.size == 0 || !streamSeekInside(stream, t.offset)) return;
    if (t.uncompressed) {
        const size_t got = streamRead(out, 1, t.size < kTileBytes ? t.size : kTileBytes, stream);
        for (size_t i = 0; i < got; ++i) out[i] = uint8_t(~out[i]);
        return;
    }
    dir->fillOrder = t.lsbFirst ? 2 : 1;
    ccittStartDecode(dir);
    ccittDecodeG4(stream, out, kTileBytes, t.size, dir, ctx, 0);
}

// Composes the page one band of tiles at a time, so only one band is held.
ImageResult readTiledPage(FileStream* stream, ReadContext* ctx, const TiledPage& page, const CcittTile* tiles,
                          int32_t count) {
    ImageHeaderRecord h;
    readerHeaderBilevel(&h, page.formatText, page.rowBytes * 8, page.height);
    h.bytesPerPlane = page.rowBytes;
    h.xDpi = h.yDpi = page.xDpi;
    h.compression = kCompressCcittG4;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    TiffDirectory dir;
    std::memset(&dir, 0, sizeof dir);
    dir.rowPixels = dir.width = kTileSide;
    dir.rowBytes = kTileRowBytes;
    dir.compression = 4;
    uint8_t* band = static_cast<uint8_t*>(checkedMalloc(uint64_t(page.rowBytes) * kTileSide));
    uint8_t* tile = static_cast<uint8_t*>(std::malloc(kTileBytes));
    if (!band || !tile || ccittSetupState(&dir)) r = kImageNoMemory;
    bool cut = false;
    for (int32_t ty = 0; ty < page.down && r == kImageOk; ++ty) {
        std::memset(band, 0xFF, size_t(page.rowBytes) * kTileSide);
        for (int32_t i = 0; i < count; ++i) {
            const CcittTile& t = tiles[i];
            if (t.index < 0 || t.index / page.across != ty) continue;
            // A tile the file ends in stays partly white, and the page is incomplete.
            if (t.offset + t.size > stream->size) cut = true;
            decodeTile(stream, ctx, &dir, t, tile);
            const int32_t x = (t.index % page.across) * kTileRowBytes;
            const int32_t n = page.rowBytes - x < kTileRowBytes ? page.rowBytes - x : kTileRowBytes;
            for (int32_t y = 0; y < kTileSide; ++y)
                std::memcpy(band + size_t(y) * page.rowBytes + x, tile + size_t(y) * kTileRowBytes, size_t(n));
        }
        for (int32_t y = 0; y < kTileSide && ty * kTileSide + y < page.height && r == kImageOk; ++y) {
            std::memcpy(h.rowBuffer, band + size_t(y) * page.rowBytes, size_t(page.rowBytes));
            r = readerPutLines(ctx, -1, -1, 1);
        }
    }
    ccittFreeState(&dir);
    std::free(band);
    std::free(tile);
    readerEndImage(ctx, 0, 0, nullptr);
    if (r == kImageOk && cut) {
        readerSetTruncated(ctx, page.formatText);
        r = kImageReadError;
    }
    return r;
}

// Height and bytes per row at 4 and 6, shared by both headers; 0 in either is no page.
bool tiledPageSize(const uint8_t* b, TiledPage* page) {
    page->height = le16(b + 4);
    page->rowBytes = le16(b + 6);
    page->across = (page->rowBytes * 8 + kTileSide - 1) / kTileSide;
    page->down = (page->height + kTileSide - 1) / kTileSide;
    return page->height > 0 && page->rowBytes > 0;
}

enum TileTable { kEdmicsTable, kTg4Table };

// Reads the tile table of count entries at tableOffset (tiles stored one
// after another from firstTile on) and reads the page.
ImageResult readTiles(FileStream* stream, ReadContext* ctx, const TiledPage& page, int64_t tableOffset,
                      int32_t count, int64_t firstTile, TileTable form) {
    const int64_t bytes = int64_t(count) * 4;
    if (!streamSeekInside(stream, tableOffset) || bytes > streamBytesLeft(stream)) return kImageNotRecognised;
    uint8_t* table = static_cast<uint8_t*>(std::malloc(size_t(bytes) + 1));
    CcittTile* tiles = static_cast<CcittTile*>(std::malloc(sizeof(CcittTile) * size_t(count) + 1));
    ImageResult r = table && tiles ? kImageOk : kImageNoMemory;
    if (r == kImageOk && !streamReadExactly(stream, table, size_t(bytes))) r = kImageNotRecognised;
    const int32_t grid = page.across * page.down;
    int64_t at = firstTile;
    for (int32_t i = 0; i < count && r == kImageOk; ++i) {
        const uint8_t* e = table + 4 * i;
        CcittTile& t = tiles[i];
        if (form == kEdmicsTable) {
            // Long tables number their tiles by position.
            t.index = count >= 253 ? i : e[0];
            t.lsbFirst = (e[1] & 0x80) != 0;
            t.uncompressed = false;
        } else {
            t.index = le16(e) & 0x7FFF;
            t.lsbFirst = false;
            t.uncompressed = (le16(e) & 0x8000) != 0;
        }
        if (t.index >= grid) t.index = -1;
        t.size = le16(e + 2);
        t.offset = at;
        at += t.size;
    }
    std::free(table);
    if (r == kImageOk) r = readTiledPage(stream, ctx, page, tiles, count);
    std::free(tiles);
    return r;
}

}  // namespace

ImageResult edmicsReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[13];
    if (!streamReadExactly(stream, b, sizeof b)) return kImageNotRecognised;
    TiledPage page;
    if (!tiledPageSize(b, &page)) return kImageNotRecognised;
    page.xDpi = 0;
    page.formatText = "Edmics Group 4";
    const int32_t count = b[12] ? b[12] : page.across * page.down;
    const int64_t dataOffset = ifdU32(b + 8, true);
    if (dataOffset > stream->size) return kImageNotRecognised;
    return readTiles(stream, ctx, page, le32(b), count, dataOffset, kEdmicsTable);
}

ImageResult tg4ReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[48];
    if (!streamReadExactly(stream, b, sizeof b) || b[36] != 4) return kImageNotRecognised;
    TiledPage page;
    if (!tiledPageSize(b, &page)) return kImageNotRecognised;
    page.xDpi = le16(b + 38);
    page.formatText = "TG4";
    const int32_t count = page.across * page.down;
    return readTiles(stream, ctx, page, le32(b), count, int64_t(le32(b)) + int64_t(count) * 4, kTg4Table);
}

// ---- format table rows
extern const FormatDescriptor fmtFxs = {0, "fxs", "WinFAX", "fxs,fxo,wfx,fxr,fxd,fxm", winfaxReadImage};
extern const FormatDescriptor fmtBfx = {0, "bfx", "Bfx Bitware", "bfx", bitwareFaxReadImage};
extern const FormatDescriptor fmtC4 = {0, "c4", "Edmics", "c4", edmicsReadImage};
extern const FormatDescriptor fmtTg4 = {0, "tg4", "TG4", "tg4", tg4ReadImage};
