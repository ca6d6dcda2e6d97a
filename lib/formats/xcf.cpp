// GIMP XCF images of 8 bits per channel: one layer per page, or for RGB
// images with several layers the composite of the visible layers as page 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/codec_io.h"
#include "lib/formats/layered.h"

namespace {

// Facts gathered from the file header and the image properties. xcfRead zeroes it and then sets
// compression to -1, so a file that names no compression can be told apart from an uncompressed
// one.
struct XcfImage {
    int version;
    uint32_t width, height;
    uint32_t baseType;      // 0 RGB, 1 grey, 2 indexed
    int compression;        // -1 none given, 0 none, 1 run-length
    double xDpi, yDpi;
    // Above zero only once a colour map was read; xcfRead uses that at the end to choose whether a
    // palette is passed on.
    int colourCount;
    uint8_t colourMap[256 * 3];
};

// One layer's header values, filled by xcfReadLayer. The offsets may be negative, when the layer
// starts left of or above the image.
struct XcfLayer {
    uint32_t width, height;
    uint32_t mode;          // 0 and 28 normal, 7 addition
    uint32_t visible;
    int32_t x, y;           // offsets in the image
    int64_t hierarchy;
};

// The decoded pixels of one layer. xcfReadLevelWhole allocates them and the caller frees them,
// also when the read failed part-way.
struct XcfLevel {
    uint32_t width, height, bpp;
    uint8_t* pixels;        // width x height x bpp, interleaved
};

constexpr int kXcfTile = 64;
// Size of the offset array in xcfRead. Layers past it are passed over, and as the list runs top
// first, those are the lowest ones.
constexpr int kXcfMaxLayers = 64;
constexpr uint32_t kPropEnd = 0, kPropColourMap = 1, kPropMode = 7, kPropVisible = 8, kPropOffsets = 15,
                   kPropCompression = 17, kPropResolution = 19;

// 64-bit file pointers came with version 11; earlier files hold 32-bit ones.
int64_t xcfReadOffset(FileStream* s, int version) {
    if (version >= 11) {
        const uint64_t v = streamReadU64Be(s);
        // A value with the top bit set can't be a signed stream position, so it becomes -1, which
        // the layer list loop in xcfRead treats as a read error.
        return v > uint64_t(INT64_MAX) ? -1 : int64_t(v);
    }
    return streamReadU32Be(s);
}

// Reads the 14-byte signature and the fixed fields after it, leaving the stream at the image
// properties that xcfReadImageProperties expects next. A wrong signature gives
// kImageNotRecognised, a precision that isn't handled gives kImageTryNext.
ImageResult xcfReadFileHeader(FileStream* s, XcfImage* im) {
    char b[14];
    if (streamRead(b, 1, sizeof b, s) != sizeof b) return kImageNotRecognised;
    if (std::memcmp(b, "gimp xcf ", 9) != 0 || b[13] != 0) return kImageNotRecognised;
    if (std::memcmp(b + 9, "file", 4) == 0) {
        im->version = 0;
    } else if (b[9] == 'v') {
        // The three digits after the 'v' form a decimal number: "v011" builds 0, 1, then 11.
        im->version = 0;
        for (int i = 10; i < 13; ++i) {
            if (b[i] < '0' || b[i] > '9') return kImageNotRecognised;
            im->version = im->version * 10 + (b[i] - '0');
        }
    } else {
        return kImageNotRecognised;
    }
    im->width = streamReadU32Be(s);
    im->height = streamReadU32Be(s);
    im->baseType = streamReadU32Be(s);
    uint32_t precision = im->version >= 7 ? 150 : 0;
    // The field is read from version 4 on; reading it in an older file would swallow the type of
    // the first property.
    if (im->version >= 4) precision = streamReadU32Be(s);
    if (streamEof(s)) return kImageReadError;
    // 8-bit integer precision only (gamma or linear): deeper pixels are not read.
    if (im->version >= 4 && !(im->version < 7 ? precision == 0 : (precision == 100 || precision == 150)))
        return kImageTryNext;
    return kImageOk;
}

// Walks records of type, size and payload up to the end record. On success the stream stands right
// behind that record, where xcfRead goes on with the list of layer offsets.
ImageResult xcfReadImageProperties(FileStream* s, XcfImage* im) {
    for (;;) {
        const uint32_t type = streamReadU32Be(s);
        const uint32_t size = streamReadU32Be(s);
        if (streamEof(s) || type == 0xFFFFFFFFu) return kImageReadError;
        if (type == kPropEnd) return kImageOk;
        if (int64_t(size) > streamBytesLeft(s)) return kImageReadError;
        // The payload's end is fixed before any of it is read, so the seek at the bottom of the
        // loop lands on the next record whether the payload was ignored, partly read or fully
        // read.
        const int64_t end = streamTell(s) + size;
        if (type == kPropColourMap && size >= 4 && im->version > 0) {
            uint32_t count = streamReadU32Be(s);
            // Two caps apply: 256 is what colourMap holds, and the payload must really contain the
            // entries. A size of 100 leaves 96 bytes after the count, so at most 32 colours are
            // read.
            if (count > 256) count = 256;
            if (int64_t(count) * 3 > int64_t(size) - 4) count = uint32_t((size - 4) / 3);
            streamRead(im->colourMap, 1, size_t(count) * 3, s);
            im->colourCount = int(count);
        } else if (type == kPropCompression && size >= 1) {
            im->compression = streamGetc(s);
        } else if (type == kPropResolution && size >= 8) {
            streamReadF32Be(s, &im->xDpi);
            streamReadF32Be(s, &im->yDpi);
        }
        if (streamSeek(s, int32_t(end), SEEK_SET) != 0) return kImageReadError;
    }
}

// Layer header and properties; the stream is left at nothing in particular.
ImageResult xcfReadLayer(FileStream* s, int version, int64_t offset, XcfLayer* L) {
    if (!streamSeekInside(s, offset)) return kImageReadError;
    L->width = streamReadU32Be(s);
    L->height = streamReadU32Be(s);
    streamReadU32Be(s);
    const uint32_t nameLength = streamReadU32Be(s);
    // The length comes from the file, so it is checked against what is left before the name is
    // skipped.
    if (int64_t(nameLength) > streamBytesLeft(s)) return kImageReadError;
    streamSkip(s, nameLength);
    // Defaults for a layer that lacks these properties: normal mode, shown, at the image's top
    // left corner.
    L->mode = 0;
    L->visible = 1;
    L->x = L->y = 0;
    for (;;) {
        const uint32_t type = streamReadU32Be(s);
        const uint32_t size = streamReadU32Be(s);
        if (streamEof(s) || type == 0xFFFFFFFFu || int64_t(size) > streamBytesLeft(s)) return kImageReadError;
        if (type == kPropEnd) break;
        const int64_t end = streamTell(s) + size;
        if (type == kPropMode && size == 4) L->mode = streamReadU32Be(s);
        if (type == kPropVisible && size == 4) L->visible = streamReadU32Be(s);
        if (type == kPropOffsets && size == 8) {
            // The words are read unsigned but hold signed values, so 0xFFFFFFF6 becomes -10.
            L->x = int32_t(streamReadU32Be(s));
            L->y = int32_t(streamReadU32Be(s));
        }
        if (streamSeek(s, int32_t(end), SEEK_SET) != 0) return kImageReadError;
    }
    // The pointer follows the end record directly, so the property loop has to stop exactly there
    // for this read to land on it.
    L->hierarchy = xcfReadOffset(s, version);
    xcfReadOffset(s, version);  // layer mask, not used
    return streamEof(s) ? kImageReadError : kImageOk;
}

// Run-length tile: each channel in turn, runs clipped to the tile.
bool xcfDecodeTileRle(const uint8_t* in, int64_t inLength, uint8_t* out, int64_t pixels, int bpp) {
    // The input position runs on through the whole tile while p restarts for each channel. With
    // bpp 3 the output fills bytes 0, 3, 6 and so on, then 1, 4, 7, then 2, 5, 8.
    int64_t at = 0;
    for (int c = 0; c < bpp; ++c) {
        int64_t p = 0;
        // A long run may carry a count of zero and fill nothing, but each pass consumes at least
        // one input byte, so the length check ends the loop at the latest.
        while (p < pixels) {
            if (at >= inLength) return false;
            const int n = in[at++];
            int64_t count;
            bool literal;
            // Codes 0 to 126 repeat the next byte code + 1 times: 4 followed by 9 gives five 9s.
            if (n <= 126) {
                count = n + 1;
                literal = false;
            } else if (n == 127 || n == 128) {
                if (at + 2 > inLength) return false;
                // Codes 127 and 128 take a two-byte count, high byte first: 1 and 44 make 300.
                count = in[at] << 8 | in[at + 1];
                at += 2;
                literal = n == 128;
            } else {
                // Codes 129 to 255 announce 256 - n literal bytes, so 253 is followed by three of
                // them.
                count = 256 - n;
                literal = true;
            }
            // Only the part that still fits the channel is written. The input moves on by the full
            // count of a literal run all the same, which keeps the position on the next code.
            const int64_t fit = count < pixels - p ? count : pixels - p;
            if (literal) {
                if (at + count > inLength) return false;
                for (int64_t k = 0; k < fit; ++k) out[(p + k) * bpp + c] = in[at + k];
                at += count;
            } else {
                if (at >= inLength) return false;
                const uint8_t v = in[at++];
                for (int64_t k = 0; k < fit; ++k) out[(p + k) * bpp + c] = v;
            }
            p += fit;
        }
    }
    return true;
}

// Reads a hierarchy's first level, all channels. A tile list that ends
// early leaves the rest of the level zero.
ImageResult xcfReadLevelWhole(FileStream* s, const XcfImage& im, int64_t hierarchy, XcfLevel* level) {
    // Cleared first, so the caller can pass it to free after the early returns that come before
    // the allocation.
    level->pixels = nullptr;
    if (!streamSeekInside(s, hierarchy)) return kImageReadError;
    streamReadU32Be(s);
    streamReadU32Be(s);
    level->bpp = streamReadU32Be(s);
    // The tile buffer sizes and the decoder's channel loop rely on this bound.
    if (level->bpp < 1 || level->bpp > 4) return kImageNotRecognised;
    const int64_t levelOffset = xcfReadOffset(s, im.version);
    if (!streamSeekInside(s, levelOffset)) return kImageReadError;
    level->width = streamReadU32Be(s);
    level->height = streamReadU32Be(s);
    const int32_t maxSide = libraryLimits().maxSide;
    if (level->width < 1 || level->height < 1 || level->width > uint32_t(maxSide) ||
        level->height > uint32_t(maxSide))
        return kImageReadError;
    uint64_t bytes = 0;
    // Width times height can't overflow in 64 bits, as both are 32-bit values; checkedMulAdd
    // covers the factor bpp.
    if (!checkedMulAdd(uint64_t(level->width) * level->height, level->bpp, 0, &bytes)) return kImageNoMemory;
    level->pixels = static_cast<uint8_t*>(checkedCalloc(bytes));
    if (!level->pixels) return kImageNoMemory;
    const int64_t tilesX = (level->width + kXcfTile - 1) / kXcfTile, tilesY = (level->height + kXcfTile - 1) / kXcfTile;
    // Each tile needs one pointer of 8 or 4 bytes. A level of 130 x 70 has 3 x 2 tiles, so with
    // 32-bit pointers 24 bytes must be left.
    if (tilesX * tilesY * (im.version >= 11 ? 8 : 4) > streamBytesLeft(s)) return kImageReadError;
    const int64_t tileBytes = int64_t(kXcfTile) * kXcfTile * level->bpp;
    const int64_t codedCap = tileBytes * 2 + 16 * level->bpp + 16;
    uint8_t* tile = static_cast<uint8_t*>(std::malloc(size_t(tileBytes)));
    uint8_t* coded = static_cast<uint8_t*>(std::malloc(size_t(codedCap)));
    ImageResult result = tile && coded ? kImageOk : kImageNoMemory;
    // Reading tile data moves the stream away, so the place in the pointer list is kept here and
    // sought again for each tile.
    int64_t listPosition = streamTell(s);
    for (int64_t t = 0; t < tilesX * tilesY && result == kImageOk; ++t) {
        if (!streamSeekInside(s, listPosition)) {
            result = kImageReadError;
            break;
        }
        const int64_t offset = xcfReadOffset(s, im.version);
        listPosition = streamTell(s);
        if (offset == 0) break;
        const int64_t tx = t % tilesX, ty = t / tilesX;
        // Tiles in the last column and row are cut to the level: at width 130 the third column is
        // 130 - 128 = 2 pixels wide. Their data is packed at that width, so the copy below steps
        // through the tile by tw and not by 64.
        const int64_t tw = tx == tilesX - 1 ? level->width - tx * kXcfTile : kXcfTile;
        const int64_t th = ty == tilesY - 1 ? level->height - ty * kXcfTile : kXcfTile;
        const int64_t raw = tw * th * level->bpp;
        if (!streamSeekInside(s, offset)) {
            result = kImageReadError;
            break;
        }
        if (im.compression == 0) {
            if (streamRead(tile, 1, size_t(raw), s) != size_t(raw)) result = kImageReadError;
        } else {
            const int64_t left = streamBytesLeft(s);
            // The coded length isn't known here, so the read takes codedCap bytes or whatever the
            // file has left; the decoder stops by itself once the tile is full.
            const int64_t want = left < codedCap ? left : codedCap;
            const size_t got = streamRead(coded, 1, size_t(want), s);
            if (!xcfDecodeTileRle(coded, int64_t(got), tile, tw * th, int(level->bpp))) result = kImageReadError;
        }
        for (int64_t r = 0; r < th && result == kImageOk; ++r)
            std::memcpy(level->pixels + ((ty * kXcfTile + r) * level->width + tx * kXcfTile) * level->bpp,
                        tile + r * tw * level->bpp, size_t(tw * level->bpp));
    }
    // Errors inside the loop are carried out through result instead of returning, so these frees
    // are reached on each path after the allocations. A failed malloc leaves null, which free
    // accepts.
    std::free(tile);
    std::free(coded);
    return result;
}

inline uint8_t div255(int v) { return uint8_t(v / 255); }

// Draws one layer onto the running composite. Calls must go from the bottom layer up, since
// blending uses what the buffer holds so far.
void compositeLayer(uint8_t* buffer, int bufferBpp, const XcfImage& im, const XcfLayer& L, const XcfLevel& lv) {
    const int sb = int(lv.bpp);
    const bool normal = L.mode == 0 || L.mode == 28;
    if (normal && sb == bufferBpp && lv.width == im.width && L.x == 0 && L.y == 0) {
        const uint32_t rows = lv.height < im.height ? lv.height : im.height;
        std::memcpy(buffer, lv.pixels, size_t(rows) * im.width * sb);
        return;
    }
    for (uint32_t ly = 0; ly < lv.height; ++ly) {
        // Worked out in 64 bits, because a signed offset plus an unsigned row would wrap in 32. A
        // layer at y = -10 has its first ten rows skipped.
        const int64_t y = int64_t(L.y) + ly;
        if (y < 0 || y >= im.height) continue;
        for (uint32_t lx = 0; lx < lv.width; ++lx) {
            const int64_t x = int64_t(L.x) + lx;
            if (x < 0 || x >= im.width) continue;
            const uint8_t* S = lv.pixels + (int64_t(ly) * lv.width + lx) * sb;
            uint8_t* D = buffer + (y * im.width + x) * bufferBpp;
            if (normal) {
                if (bufferBpp == 4 && sb == 4) {
                    // The transparencies multiply: with both alphas 128, E is 127 * 127 / 255 = 63
                    // and A is 192. H is the layer's share of that, 128 * 255 / 192 = 170.
                    const int E = (255 - D[3]) * (255 - S[3]) / 255;
                    int A = 255 - E;
                    // Happens when both pixels are fully transparent. The 1 keeps the division
                    // defined, and H is then 0, so the buffer's colour stays.
                    if (A == 0) A = 1;
                    const int H = (S[3] * 255 / A) & 0xFF;
                    for (int c = 0; c < 3; ++c) D[c] = div255(S[c] * H + D[c] * (255 - H));
                    D[3] = uint8_t(A);
                } else if (sb == 4) {
                    // The buffer has no alpha here and counts as opaque: 100 under a layer value
                    // of 200 with alpha 128 gives (100 * 127 + 200 * 128) / 255 = 150.
                    for (int c = 0; c < 3; ++c) D[c] = div255(D[c] * (255 - S[3]) + S[c] * S[3]);
                } else {
                    // An opaque layer covers what is below it.
                    for (int c = 0; c < 3; ++c) D[c] = S[c];
                    if (bufferBpp == 4) D[3] = 255;
                }
            } else if (L.mode == 7) {
                for (int c = 0; c < 3; ++c) D[c] = uint8_t(D[c] + S[c] > 255 ? 255 : D[c] + S[c]);
            } else {
                for (int c = 0; c < 3; ++c) D[c] = div255(D[c] * (D[c] + div255(2 * S[c] * (255 - D[c]))));
            }
        }
    }
}

// Delivers a level as the image's rows: alpha dropped, negative offsets cut
// away, uncovered parts zero.
ImageResult putLevelRows(ReadContext* ctx, const ImageHeaderRecord& h, const XcfImage& im, const XcfLayer& L,
                         const XcfLevel& lv, int outBpp) {
    const int64_t dropX = L.x < 0 ? -int64_t(L.x) : 0, dropY = L.y < 0 ? -int64_t(L.y) : 0;
    ImageResult result = kImageOk;
    for (uint32_t y = 0; y < im.height && result == kImageOk; ++y) {
        std::memset(h.rowBuffer, 0, size_t(h.bytesPerPlane));
        const int64_t ly = int64_t(y) + dropY;
        // Rows past the layer's last one, or a layer shifted out to the left entirely, fail this
        // test and go out as the zeros set above.
        if (ly < lv.height && dropX < lv.width) {
            // With x = -10, a layer 100 wide and an image 50 wide, dropX is 10 and n is 90 cut to
            // 50, so layer columns 10 to 59 are delivered.
            int64_t n = int64_t(lv.width) - dropX;
            if (n > im.width) n = im.width;
            const uint8_t* src = lv.pixels + (ly * lv.width + dropX) * lv.bpp;
            for (int64_t x = 0; x < n; ++x)
                std::memcpy(h.rowBuffer + x * outBpp, src + x * lv.bpp, size_t(outBpp));
        }
        result = readerPutLines(ctx, 0, int(y), 1);
    }
    return result;
}

}  // namespace

// Header, properties and layer list are read in file order, each starting where the last one left
// the stream; after that, layers and tiles are reached by offset. The page is checked before
// readerBeginImage, so a bad page number starts no image.
ImageResult xcfRead(FileStream* s, ReadContext* ctx) {
    XcfImage im = {};
    im.compression = -1;
    ImageResult result = xcfReadFileHeader(s, &im);
    if (result == kImageTryNext) readerSetMessage(ctx, "XCF : Unsupported precision");
    if (result != kImageOk) return result;
    result = xcfReadImageProperties(s, &im);
    if (result != kImageOk) return result;
    // The initial -1 fails here too, so a file whose properties name no compression is turned
    // away.
    if (im.compression != 0 && im.compression != 1) {
        readerSetMessage(ctx, "XCF : Unknown compression type");
        return kImageTryNext;
    }
    const int32_t maxSide = libraryLimits().maxSide;
    // These bounds also make the casts of width and height to int32_t below lossless.
    if (im.width < 1 || im.height < 1 || im.width > uint32_t(maxSide) || im.height > uint32_t(maxSide) ||
        im.baseType > 2)
        return kImageCorrupt;

    int64_t layers[kXcfMaxLayers];
    int count = 0;
    for (;;) {
        const int64_t offset = xcfReadOffset(s, im.version);
        // Tested before the terminating zero, so a list cut short counts as an error whatever
        // value the failed read gave.
        if (streamEof(s) || offset < 0) return kImageReadError;
        if (offset == 0) break;
        if (count < kXcfMaxLayers) layers[count++] = offset;
    }
    if (count == 0) return kImageCorrupt;
    ctx->imageCount = count;
    const bool composite = im.baseType == 0 && count > 1 && !ctx->params.embeddedPreview;
    const int32_t page = readerGetPage(ctx, 0);
    int layerIndex = -1;  // into the list, top first
    // Page 0 is the composite, which moves the layers to pages 1 to count. With three layers, page
    // 1 is index 2, the bottom layer, and page 3 is index 0, the top one.
    if (composite) {
        if (page < 0 || page > count) return kImageBadParameter;
        if (page > 0) layerIndex = count - page;
    } else {
        if (page < 0 || page >= count) return kImageBadParameter;
        // Without a composite the layers start at page 0, again with the bottom one: of three
        // layers, page 0 is index 2.
        layerIndex = count - 1 - page;
    }

    const int outBpp = im.baseType == 0 ? 3 : 1;
    ImageHeaderRecord h;
    readerHeaderInit(&h);
    std::snprintf(h.formatText, sizeof h.formatText, "Gimp XCF image file");
    h.width = int32_t(im.width);
    h.height = int32_t(im.height);
    h.planes = 1;
    h.bitsPerPlane = int16_t(outBpp * 8);
    h.bytesPerPlane = int32_t(im.width) * outBpp;
    h.rowsPerCall = kXcfTile;
    if (im.compression == 1) h.compression = kCompressRle;
    // Zero, negative, huge or NaN resolutions fail the comparisons and leave the header's value
    // alone; the upper bound also keeps the cast in range.
    if (im.xDpi > 0 && im.xDpi < 1e6) h.xDpi = int32_t(im.xDpi);
    if (im.yDpi > 0 && im.yDpi < 1e6) h.yDpi = int32_t(im.yDpi);
    result = readerBeginImage(ctx, &h);
    if (result != kImageOk) return result;

    XcfLayer L = {};
    XcfLevel lv = {};
    if (layerIndex >= 0) {
        result = xcfReadLayer(s, im.version, layers[layerIndex], &L);
        if (result == kImageOk) result = xcfReadLevelWhole(s, im, L.hierarchy, &lv);
        // The layer's colour channels must be the image's: its alpha is dropped.
        const int colours = int(lv.bpp) - (lv.bpp == 2 || lv.bpp == 4 ? 1 : 0);
        if (result == kImageOk && colours != outBpp) result = kImageReadError;
        if (result == kImageOk) result = putLevelRows(ctx, h, im, L, lv, outBpp);
        // The level starts zeroed, so this frees null when the layer header already failed.
        std::free(lv.pixels);
    } else {
        uint8_t* buffer = nullptr;
        int bufferBpp = 0;
        // Runs from the bottom layer to the top. Hidden layers are decoded as well, so damage in
        // one fails the whole image, and the bottom layer decides bufferBpp even when it is
        // hidden.
        for (int i = count - 1; i >= 0 && result == kImageOk; --i) {
            result = xcfReadLayer(s, im.version, layers[i], &L);
            if (result == kImageOk) result = xcfReadLevelWhole(s, im, L.hierarchy, &lv);
            if (result == kImageOk && lv.bpp != 3 && lv.bpp != 4) result = kImageReadError;
            if (result == kImageOk && !buffer) {
                bufferBpp = int(lv.bpp);
                buffer = static_cast<uint8_t*>(checkedCalloc(uint64_t(im.width) * im.height * bufferBpp));
                if (!buffer) result = kImageNoMemory;
                // A four-channel composite starts as opaque black, not as transparent.
                for (uint64_t p = 0; buffer && bufferBpp == 4 && p < uint64_t(im.width) * im.height; ++p)
                    buffer[p * 4 + 3] = 255;
            }
            if (result == kImageOk && L.visible) compositeLayer(buffer, bufferBpp, im, L, lv);
            std::free(lv.pixels);
            // Without this, a failing xcfReadLayer in the next pass would lead to a second free of
            // the same pixels.
            lv.pixels = nullptr;
        }
        for (uint32_t y = 0; y < im.height && result == kImageOk; ++y) {
            const uint8_t* src = buffer + uint64_t(y) * im.width * bufferBpp;
            for (uint32_t x = 0; x < im.width; ++x) std::memcpy(h.rowBuffer + x * 3, src + x * bufferBpp, 3);
            result = readerPutLines(ctx, 0, int(y), 1);
        }
        std::free(buffer);
        if (composite) ctx->imageCount = count + 1;
    }
    // Decoding errors arrive here too, so an image that was begun is also ended before the error
    // is returned.
    if (im.colourCount > 0)
        readerEndImage(ctx, 0x100, 8, im.colourMap);
    else
        readerEndImage(ctx, 0, 0, nullptr);
    return result;
}
