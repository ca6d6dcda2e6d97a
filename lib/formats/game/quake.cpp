// Quake II textures (wal), Heretic II mipmaps (m8), textures in Half-Life
// models (mdl) and packages (WAD3), and Homeworld textures (lif).
#include <cctype>
#include <cstring>

#include "lib/core/load.h"
#include "lib/core/pixelrows.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/game/game.h"
#include "lib/core/format_table.h"

namespace {

// The Quake II texture palette: the entries below are the known ones; the
// others are a grey ramp (see README.md).
struct Quake2Table {
    uint8_t rgb[768];
    constexpr Quake2Table() : rgb() {
        for (int i = 0; i < 256; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = uint8_t(i);
        const uint8_t ramp[16] = {0, 15, 31, 47, 63, 75, 91, 107, 123, 139, 155, 171, 187, 203, 219, 235};
        for (int i = 0; i < 16; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = ramp[i];
        set(16, 99, 75, 35);
        set(208, 0, 255, 0);
        set(240, 239, 0, 0);
        set(255, 159, 91, 83);
    }
    constexpr void set(int i, uint8_t r, uint8_t g, uint8_t b) {
        rgb[3 * i] = r;
        rgb[3 * i + 1] = g;
        rgb[3 * i + 2] = b;
    }
};
constexpr Quake2Table kQuake2 {};

ImageResult beginTexture(ReadContext* ctx, ImageHeaderRecord* h, int64_t width, int64_t height, int bits,
                         const char* text) {
    return gameBeginImage(ctx, h, width, height, bits, width * (bits / 8), 0, text);
}

// Hands over the rows from the stream position; a short row gives 4 and
// leaves the rows read so far.
ImageResult readRows(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h) {
    const size_t rowBytes = size_t(h->bytesPerPlane);
    ImageResult r = kImageOk;
    for (int32_t y = 0; y < h->height && r == kImageOk; ++y) {
        if (streamRead(h->rowBuffer, 1, rowBytes, stream) != rowBytes) return kImageReadError;
        r = readerPutLines(ctx, -1, -1, 1);
    }
    return r;
}

// The page asked for, brought back to the last of `count` and written back.
int32_t pageWithin(ReadContext* ctx, int32_t count, int32_t fallback) {
    int32_t page = readerGetPage(ctx, 0);
    if (page < 0 || page >= count) {
        page = fallback;
        ctx->params.page = page;
    }
    return page;
}

// Ends the image with the palette that follows the last row; 4 when it is cut.
ImageResult endWithTrailingPalette(FileStream* stream, ReadContext* ctx, size_t bytes, int form) {
    uint8_t palette[1024];
    if (streamRead(palette, 1, bytes, stream) != bytes) {
        readerEndImage(ctx, form, 8, nullptr);
        return kImageReadError;
    }
    readerEndImage(ctx, form, 8, palette);
    return kImageOk;
}

int32_t signedAt(const uint8_t* p) { return int32_t(le32(p)); }

}  // namespace

const uint8_t* const quake2Palette = kQuake2.rgb;

ImageResult walReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[100];
    if (streamRead(head, 1, sizeof head, stream) != sizeof head) return kImageReadError;
    ctx->imageCount = 4;
    const int32_t level = pageWithin(ctx, 4, 0);
    int64_t width = signedAt(head + 32), height = signedAt(head + 36);
    for (int i = 0; i < level; ++i) {
        width /= 2;
        height /= 2;
    }
    ImageHeaderRecord h;
    ImageResult r = beginTexture(ctx, &h, width, height, 8, "Quake Texture");
    if (r) return r;
    r = gameSeek(stream, signedAt(head + 40 + 4 * level)) ? readRows(stream, ctx, &h) : ImageResult(kImageReadError);
    readerEndImage(ctx, 0x100, 8, quake2Palette);
    return r;
}

ImageResult m8ReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[260];
    if (streamRead(head, 1, 4, stream) != 4 || le32(head) != 2) return kImageNotRecognised;
    if (streamRead(head + 4, 1, sizeof head - 4, stream) != sizeof head - 4) return kImageReadError;
    int32_t count = 0;
    for (int i = 0; i < 16; ++i)
        if (signedAt(head + 36 + 4 * i) && signedAt(head + 100 + 4 * i) && signedAt(head + 164 + 4 * i)) ++count;
    // No level: nothing to show.
    if (count == 0) return kImageNotRecognised;
    ctx->imageCount = count;
    const int32_t level = pageWithin(ctx, count, count - 1);
    ImageHeaderRecord h;
    ImageResult r = beginTexture(ctx, &h, signedAt(head + 36 + 4 * level), signedAt(head + 100 + 4 * level), 8,
                                 "Heretic II MipMap");
    if (r) return r;
    uint8_t palette[768];
    if (streamRead(palette, 1, sizeof palette, stream) != sizeof palette) {
        readerEndImage(ctx, 0x100, 8, nullptr);
        return kImageReadError;
    }
    r = gameSeek(stream, signedAt(head + 164 + 4 * level)) ? readRows(stream, ctx, &h) : ImageResult(kImageReadError);
    readerEndImage(ctx, 0x100, 8, palette);
    return r;
}

ImageResult mdlReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[192];
    if (streamRead(head, 1, sizeof head, stream) != sizeof head || std::memcmp(head, "IDST", 4) != 0 ||
        le32(head + 4) != 10)
        return kImageNotRecognised;
    const int32_t count = signedAt(head + 180), table = signedAt(head + 184);
    if (count <= 0 || table <= 0 || signedAt(head + 188) == 0) return kImageNotRecognised;
    ctx->imageCount = count;
    const int32_t page = pageWithin(ctx, count, count - 1);
    uint8_t record[80];
    if (!gameSeek(stream, int64_t(table) + 80 * int64_t(page)) ||
        streamRead(record, 1, sizeof record, stream) != sizeof record)
        return kImageReadError;
    ImageHeaderRecord h;
    ImageResult r = beginTexture(ctx, &h, signedAt(record + 68), signedAt(record + 72), 8, "Half-Life Model");
    if (r) return r;
    r = gameSeek(stream, signedAt(record + 76)) ? readRows(stream, ctx, &h) : ImageResult(kImageReadError);
    if (r) {
        readerEndImage(ctx, 0x100, 8, nullptr);
        return r;
    }
    return endWithTrailingPalette(stream, ctx, 768, 0x100);
}

ImageResult wad3ReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[12];
    if (streamRead(head, 1, sizeof head, stream) != sizeof head || std::memcmp(head, "WAD3", 4) != 0)
        return kImageNotRecognised;
    const int32_t entries = signedAt(head + 4);
    if (!gameSeek(stream, signedAt(head + 8))) return kImageReadError;
    const int32_t wanted = readerGetPage(ctx, 0);
    int32_t pages = 0;
    int64_t offset = -1, size = 0;
    for (int32_t i = 0; i < entries; ++i) {
        uint8_t entry[32];
        if (streamRead(entry, 1, sizeof entry, stream) != sizeof entry) return kImageReadError;
        if (entry[12] != 0x43) continue;
        if (pages == wanted) {
            offset = signedAt(entry);
            size = signedAt(entry + 4);
        }
        ++pages;
    }
    // No textures, or a page beyond them.
    if (pages == 0 || offset < 0) return kImageNotRecognised;
    ctx->imageCount = pages;
    uint8_t dims[8];
    if (!gameSeek(stream, offset + 16) || streamRead(dims, 1, 8, stream) != 8) return kImageReadError;
    ImageHeaderRecord h;
    ImageResult r = beginTexture(ctx, &h, signedAt(dims), signedAt(dims + 4), 8, "WAD3");
    if (r) return r;
    r = gameSeek(stream, offset + 40) ? readRows(stream, ctx, &h) : ImageResult(kImageReadError);
    uint8_t palette[770];
    if (!gameSeek(stream, offset + size - 772) || streamRead(palette, 1, sizeof palette, stream) != sizeof palette) {
        readerEndImage(ctx, 0x100, 8, nullptr);
        return r ? r : ImageResult(kImageReadError);
    }
    readerEndImage(ctx, 0x100, 8, palette + 2);
    return r;
}

ImageResult lifReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[44];
    if (streamRead(head, 1, 8, stream) != 8) return kImageReadError;
    const char* text = "willy 7";
    for (int i = 0; i < 8; ++i)
        if (std::tolower(head[i]) != text[i]) return kImageNotRecognised;
    if (streamRead(head + 8, 1, 36, stream) != 36) return kImageReadError;
    const uint32_t version = le32(head + 8);
    if (version != 260 && version != 50) return kImageNotRecognised;
    const bool indexed = le32(head + 24) != 0;
    if (!gameSeek(stream, signedAt(head + 32))) return kImageReadError;
    ImageHeaderRecord h;
    ImageResult r = beginTexture(ctx, &h, signedAt(head + 16), signedAt(head + 20), indexed ? 8 : 24,
                                 "Homeworld Texture");
    if (r) return r;
    r = readRows(stream, ctx, &h);
    if (!indexed || r) {
        readerEndImage(ctx, 0, 8, nullptr);
        return r;
    }
    return endWithTrailingPalette(stream, ctx, 1024, kPalFormRgbx);
}

// ---- format table rows
extern const FormatDescriptor fmtLif = {kFormatProbe, "lif", "Homeworld Texture", "lif", lifReadImage};
extern const FormatDescriptor fmtMdl = {kFormatProbe, "mdl", "Half-Life Model", "mdl", mdlReadImage};
extern const FormatDescriptor fmtWad = {kFormatProbe, "wad", "WAD (Half life)", "wad", wad3ReadImage};
extern const FormatDescriptor fmtWal = {0, "wal", "Quake Texture", "wal", walReadImage};
extern const FormatDescriptor fmtM8 = {0, "m8", "Heretic II MipMap", "m8", m8ReadImage};
