#pragma once
// A small test format registered next to the built-in rows: its files carry
// a header that names every ImageHeaderRecord field the read pipeline
// tests, then the palette and the raw rows, so one reader serves bottom-up,
// mirrored, palette, CMYK and Lab cases.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/format_table.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/quarnelix/quarnelix.h"

namespace testfmt {

enum Behaviour : int32_t {
    kNormal = 0,
    kTryNextAfterBegin = 1,   // begins, then answers 9 with a message
    kShortFile = 2,           // rows stop early: 4
    kSuccessWithoutImage = 3, // returns 0 without calling begin-image
    kAddMetadata = 4,         // also adds a tag list, an XMP packet, a comment and a text
    kTiles = 5,               // delivers each row as two tiles
    kEmbedIcc = 6,            // a length and an ICC profile follow the palette
    kBands = 7,               // delivers four rows per put-lines call
    // Bands four rows tall, the last one padded below the image with 0xEE
    // rows, as tiles and strips of a fixed height carry them:
    kPaddedBands = 8,         // one put-lines call per band, naming its first row
    kPaddedTileRows = 9,      // two tiles per band, one call per tile row
    kPaddedTileBands = 10,    // two tiles per band, one call per tile
    // As a reader that opens its file again by name (an outside library)
    // while someone swaps the name for a link to "<path>.other": the rows
    // come from a fresh open of the name.
    kReopensSwappedName = 11,
};

struct Recipe {
    int32_t width = 4, height = 3, planes = 1, bitsPerPlane = 24, components = 0;
    uint32_t layout = 0;
    int32_t orientation = 0;
    int32_t paletteForm = 0, paletteBits = 8, paletteCount = 0;
    int32_t bytesPerPlane = 0;  // 0: computed from width and bits
    int32_t behaviour = kNormal;
    int32_t xDpi = 0, yDpi = 0;
};

inline int32_t rowBytes(const Recipe& s) {
    if (s.bytesPerPlane) return s.bytesPerPlane;
    return (s.width * s.bitsPerPlane + 7) / 8;
}

inline std::string build(const Recipe& s, const std::vector<uint8_t>& palette, const std::vector<uint8_t>& rows,
                         const std::string& profile = std::string()) {
    std::string out = "QTST";
    const int32_t fields[] = {s.width,       s.height,      s.planes,       s.bitsPerPlane, s.components,
                              int32_t(s.layout), s.orientation, s.paletteForm, s.paletteBits, s.paletteCount,
                              rowBytes(s),   s.behaviour,   s.xDpi,         s.yDpi};
    out.append(reinterpret_cast<const char*>(fields), sizeof fields);
    out.append(reinterpret_cast<const char*>(palette.data()), palette.size());
    if (s.behaviour == kEmbedIcc) {
        const int32_t n = int32_t(profile.size());
        out.append(reinterpret_cast<const char*>(&n), 4);
        out += profile;
    }
    out.append(reinterpret_cast<const char*>(rows.data()), rows.size());
    return out;
}

inline ImageResult read(FileStream* stream, ReadContext* ctx) {
    char magic[4];
    if (streamRead(magic, 1, 4, stream) != 4 || std::memcmp(magic, "QTST", 4) != 0) return kImageNotRecognised;
    int32_t f[14];
    for (int32_t& v : f) v = int32_t(streamReadU32Le(stream));
    ImageHeaderRecord h;
    ctx->headerInit(&h);
    h.width = f[0];
    h.height = f[1];
    h.planes = int16_t(f[2]);
    h.bitsPerPlane = int16_t(f[3]);
    h.components = int16_t(f[4]);
    h.layoutFlags = uint32_t(f[5]);
    h.orientation = int16_t(f[6]);
    h.bytesPerPlane = f[10];
    h.xDpi = f[12];
    h.yDpi = f[13];
    std::strcpy(h.formatText, "Test raster");
    const int32_t behaviour = f[11];
    if (behaviour == kSuccessWithoutImage) return kImageOk;
    std::vector<uint8_t> palette;
    const int32_t entryBytes = (f[7] & 0x1C00) ? 4 : 3;
    if (f[9] > 0) {
        palette.resize(size_t(f[9]) * size_t(entryBytes));
        if (streamRead(palette.data(), 1, palette.size(), stream) != palette.size()) return kImageReadError;
    }
    if (behaviour == kAddMetadata) {
        readerCreateTagList(ctx, 0);
        TagEntry* e = readerAddTag(ctx);
        e->tag = 0x0112;
        e->type = 3;
        e->count = 1;
        e->value = 1;
        e->ifdKind = 1;
        ctx->addMetadata(ctx, kMetaXmp, "<x:xmpmeta/>", 12);
        readerAppendComment(ctx, "a comment", 0);
        readerAddInfo(ctx, "Maker", "Test", 0);
    }
    if (behaviour == kEmbedIcc) {
        const int32_t n = int32_t(streamReadU32Le(stream));
        if (n <= 0 || n > (1 << 20)) return kImageCorrupt;
        std::vector<uint8_t> icc(static_cast<size_t>(n));
        if (streamRead(icc.data(), 1, icc.size(), stream) != icc.size()) return kImageReadError;
        // Two parts, as segmented profiles arrive.
        ctx->addMetadata(ctx, kMetaIcc, icc.data(), n / 2);
        ctx->addMetadata(ctx, kMetaIcc, icc.data() + n / 2, n - n / 2);
    }
    if (behaviour == kBands || behaviour == kPaddedBands || behaviour == kPaddedTileBands) h.rowsPerCall = 4;
    ImageResult r = ctx->beginImage(ctx, &h);
    if (r) return r;
    if (behaviour == kTiles) {
        const int64_t stride = (int64_t(h.width) * h.bitsPerPlane + 7) / 8;
        const int bpp = h.bitsPerPlane / 8;
        std::vector<uint8_t> all(size_t(stride * h.height));
        if (streamRead(all.data(), 1, all.size(), stream) != all.size()) return kImageReadError;
        const int32_t tile = (h.width + 1) / 2;
        for (int32_t y = 0; y < h.height; ++y)
            for (int32_t x = 0; x < h.width; x += tile) {
                std::memcpy(h.rowBuffer, all.data() + y * stride + x * bpp, size_t(tile * bpp < stride - x * bpp ? tile * bpp : stride - x * bpp));
                r = readerPutTileLines(ctx, -1, y, 1, x, tile);
                if (r) return r;
            }
        ctx->endImage(ctx, 0, 0, nullptr);
        return kImageOk;
    }
    if (behaviour == kBands) {
        const int64_t stride = (int64_t(h.width) * h.bitsPerPlane + 7) / 8;
        for (int32_t y = 0; y < h.height; y += 4) {
            const int n = h.height - y < 4 ? h.height - y : 4;
            if (streamRead(h.rowBuffer, 1, size_t(stride * n), stream) != size_t(stride * n)) return kImageReadError;
            r = ctx->putLines(ctx, -1, -1, n);
            if (r) return r;
        }
        ctx->endImage(ctx, 0, 0, nullptr);
        return kImageOk;
    }
    if (behaviour == kPaddedBands || behaviour == kPaddedTileRows || behaviour == kPaddedTileBands) {
        const int64_t stride = h.bytesPerPlane;
        const int32_t bands = (h.height + 3) / 4;
        std::vector<uint8_t> all(size_t(stride * bands * 4), 0xEE);
        if (streamRead(all.data(), 1, size_t(stride * h.height), stream) != size_t(stride * h.height))
            return kImageReadError;
        const int bpp = h.bitsPerPlane / 8;
        const int32_t tile = behaviour == kPaddedBands ? h.width : (h.width + 1) / 2;
        for (int32_t y = 0; y < bands * 4; y += 4)
            for (int32_t x = 0; x < h.width; x += tile) {
                // Tile rows sit one image row apart in the row buffer.
                for (int k = 0; k < 4 && h.rowsPerCall == 4; ++k)
                    std::memcpy(h.rowBuffer + k * stride, all.data() + (y + k) * stride + x * bpp,
                                size_t(stride - x * bpp));
                if (behaviour == kPaddedBands)
                    r = ctx->putLines(ctx, -1, y, 4);
                else if (behaviour == kPaddedTileBands)
                    r = readerPutTileLines(ctx, -1, y, 4, x, tile);
                else
                    for (int k = 0; k < 4 && !r; ++k) {
                        std::memcpy(h.rowBuffer, all.data() + (y + k) * stride + x * bpp, size_t(stride - x * bpp));
                        r = readerPutTileLines(ctx, -1, y + k, 1, x, tile);
                    }
                if (r) return r;
            }
        ctx->endImage(ctx, 0, 0, nullptr);
        return kImageOk;
    }
    if (behaviour == kTryNextAfterBegin) {
        return readerFail(ctx, kImageTryNext, kFailUnsupported, "QTST : Bad variant !");
    }
    if (behaviour == kReopensSwappedName && stream->path) {
        const std::string name = stream->path, moved = name + ".moved", other = name + ".other";
        if (std::rename(name.c_str(), moved.c_str()) != 0 || symlink(other.c_str(), name.c_str()) != 0)
            return kImageReadError;
        FileStream* again = streamOpenInput(name.c_str(), kStreamReadBinary, false);
        if (!again) return kImageReadError;
        streamSeek(again, int32_t(streamTell(stream)), SEEK_SET);
        r = readerReadRawLines(again, ctx, &h);
        streamClose(again);
        if (r == kImageReadError) return r;
        ctx->endImage(ctx, f[7], f[8], palette.empty() ? nullptr : palette.data());
        return r;
    }
    r = readerReadRawLines(stream, ctx, &h);
    if (r == kImageReadError) return r;
    ctx->endImage(ctx, f[7], f[8], palette.empty() ? nullptr : palette.data());
    return r;
}

// A reader that never recognises anything, listed under "tif" so that
// detection by extension passes files on to the probe pass.
inline ImageResult refuse(FileStream*, ReadContext*) { return kImageNotRecognised; }

struct Registered {
    int probeIndex = -1;    // the QTST reader, probed by content, extension "qtst"
    int tifIndex = -1;      // refuses, extension list "tif,tiff"
};

inline Registered registerFormats() {
    libraryInit(0, nullptr, 0);
    Registered r;
    FormatEntry e{};
    e.flags = kFormatProbe;
    e.shortName = "qtst";
    e.description = "Test raster";
    e.read = read;
    e.extensions = "qtst";
    r.probeIndex = formatRegistryAppend(&e);
    FormatEntry t{};
    t.flags = 0;
    t.shortName = "qtif";
    t.description = "Refusing reader";
    t.read = refuse;
    t.extensions = "tif,tiff";
    r.tifIndex = formatRegistryAppend(&t);
    return r;
}

// The reserved base name stays until the end, so no other test process can
// be handed the same name while this one uses it.
struct TempPath {
    std::string base, path;
    explicit TempPath(const std::string& suffix, const std::string& bytes) {
        char name[kTempNameSize];
        tempFileName(name);
        base = name;
        path = base + suffix;
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    ~TempPath() {
        fileDelete(path.c_str());
        fileDelete(base.c_str());
    }
};

}  // namespace testfmt
