// Maya IFF / Explore TDI (tiled images in a FOR4 chunk container) with the
// writer, and the Pegs reader that shares the container and tile coding.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "lib/core/bitmap.h"
#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/pixelrows.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/common/writecaps.h"
#include "lib/formats/film/rendering.h"
#include "lib/core/format_table.h"

namespace {

// Reads and writes pictures cut into rectangular tiles inside nested, 4-byte aligned chunks, each
// tile raw or run-length coded plane by plane. Both readers walk the chunk headers, note in an
// IffTile table where the tiles lie without loading them, then ask assembleRow for rows in rising
// order; it loads a tile through loadTile at its first row and frees it after its last. The TDI
// writer collects the whole picture in memory, cuts tiles of kTileSide from it and patches each
// chunk's size once the content is written, so chunks must be closed innermost first.
constexpr int kTileSide = 128;
// A run record doubles at most 128 bytes from two; a coded tile can never
// decode to more than this many times its size.
constexpr int64_t kMaxExpansion = 64;

// One parsed chunk header. The size counts from the end of the size field, so for a FOR4 it
// includes the form type even where dataPos has moved past it.
struct IffChunk {
    char tag[5];
    char formType[5];
    int64_t dataPos;   // first byte after the size field (after the form type for FOR4)
    int64_t size;
    int64_t next;      // where the following chunk starts
};

// Compares four bytes without needing a terminator, so it also works on the bare four-byte form
// types that pegsReadImage reads.
bool tagIs(const char* tag, const char* name) { return std::strncmp(tag, name, 4) == 0; }


// Reads tag and size (and the form type of a FOR4); false at the end of the
// file or when the chunk would reach past it.
bool iffReadChunkHeader(FileStream* stream, IffChunk* c, bool formTypeAfterFor4 = true) {
    uint8_t raw[8];
    if (streamRead(raw, 1, 8, stream) != 8) return false;
    std::memcpy(c->tag, raw, 4);
    c->tag[4] = 0;
    c->formType[0] = 0;
    // The casts to uint32_t keep a top byte of 0x80 or more from shifting into the sign bit; held
    // in 64 bits, the size cannot come out negative.
    c->size = int64_t(uint32_t(raw[4]) << 24 | uint32_t(raw[5]) << 16 | uint32_t(raw[6]) << 8 | raw[7]);
    const int64_t sizeEnd = streamTell(stream);
    c->dataPos = sizeEnd;
    // Rounds up to a multiple of four in file offsets, not in chunk length: a size field ending at
    // 104 with size 7 gives 111, so the next chunk starts at 112. iffEndChunk pads by the same
    // rule.
    c->next = (sizeEnd + c->size + 3) & ~int64_t(3);
    if (formTypeAfterFor4 && tagIs(c->tag, "FOR4")) {
        if (streamRead(c->formType, 1, 4, stream) != 4) return false;
        c->formType[4] = 0;
        // Only dataPos moves; next was computed from the end of the size field and still skips the
        // whole form. Reading on from here instead enters the form's first child.
        c->dataPos += 4;
    }
    return true;
}

// Moves to the next chunk; the padding of the file's last chunk may be missing.
bool skipChunk(FileStream* stream, const IffChunk& c) {
    // With a file of 1001 bytes and next at 1004, this goes to 1001. A shortfall of four bytes or
    // more is left for the seek to judge.
    const int64_t next = c.next > stream->size && c.next - stream->size < 4 ? stream->size : c.next;
    return streamSeekInside(stream, next);
}

// A tile's place in the picture and in the file. The corners are inclusive, so the width is x2 -
// x1 + 1. The table is zero-filled when allocated: data stays null until loadTile allocates it,
// and the table owns it until assembleRow or freeTiles releases it.
struct IffTile {
    int32_t x1, y1, x2, y2;
    int64_t pos, size;  // size as the chunk states it
    int64_t held;       // bytes of the tile's data the file holds
    uint8_t* data;  // decoded, w * h pixels of pixelBytes, bottom row first
    bool used;
};

// Records where a tile's data lie and whether the file holds them whole.
void placeTile(FileStream* stream, IffTile* t, const IffChunk& c) {
    // The chunk's data open with eight bytes of corner coordinates, which count in its size.
    // Callers check that the size is at least 8 first, so t->size cannot go negative.
    t->pos = c.dataPos + 8;
    t->size = c.size - 8;
    // Only recorded here, even if short or negative; loadTile turns a shortfall into an error when
    // a row first needs the tile, so the rows before it can still be delivered.
    t->held = std::min(t->size, stream->size - t->pos);
    t->used = true;
}

// Run records from src into n bytes of dst; a record that would pass n ends
// the decoding. Returns the bytes consumed; *filled gets the bytes decoded.
int64_t iffDecodeRun(const uint8_t* src, int64_t srcSize, uint8_t* dst, int64_t n, int64_t* filled) {
    int64_t in = 0, out = 0;
    while (out < n && in < srcSize) {
        const uint8_t c = src[in];
        // The low seven bits hold the count less one and the top bit marks a run: 0x84 0x20 gives
        // five bytes of 0x20, while 0x02 is followed by three literal bytes.
        const int64_t count = (c & 0x7F) + 1;
        // Checked before the copy, so dst is not overrun, and before in moves, so the offending
        // record is not counted as consumed.
        if (out + count > n) break;
        if (c & 0x80) {
            if (in + 2 > srcSize) break;
            std::memset(dst + out, src[in + 1], size_t(count));
            in += 2;
        } else {
            if (in + 1 + count > srcSize) break;
            std::memcpy(dst + out, src + in + 1, size_t(count));
            in += 1 + count;
        }
        out += count;
    }
    *filled = out;
    // loadTile adds this to its position, as the next plane starts right where this one's records
    // end.
    return in;
}

// Loads and decodes a tile into pixels of `channels` bytes. A tile the file
// cuts short, or whose runs end before its pixels do, is a read error.
// 16-bit samples come raw as big-endian words, or coded as the high-byte
// planes of every channel followed by the low-byte planes; they are rounded
// to bytes, and with four channels (A, B, G, R) their colour, stored
// multiplied by alpha, is divided back at full precision first.
ImageResult loadTile(FileStream* stream, IffTile* t, int channels, int sampleBytes, bool coded) {
    // The products are taken in 64 bits. Corners are 16-bit values already checked by
    // tileBoundsOk, so both sides are at least 1.
    const int64_t w = t->x2 - t->x1 + 1, h = t->y2 - t->y1 + 1;
    const int64_t pixels = w * h;
    const int64_t samples = pixels * channels;
    // A raw tile is read to its last pixel: writers round its size past the file's end.
    const int64_t wanted = coded ? t->size : samples * sampleBytes;
    if (t->held < wanted) return kImageReadError;
    // Refuses an impossible size before any allocation. A tile of 128 x 128 pixels with 4 byte
    // channels needs 65536 bytes: a coded size of 1022 just passes, since 64 * 1022 + 128 = 65536,
    // and 1021 fails.
    if (coded && samples * sampleBytes > kMaxExpansion * t->size + 128) return kImageCorrupt;
    if (!coded && t->size < samples * sampleBytes) return kImageReadError;
    // Sized from the chunk, which is enough for raw tiles too: held is at most size, and the first
    // check made sure it covers wanted. The extra byte keeps the request above zero.
    uint8_t* src = static_cast<uint8_t*>(checkedMalloc(uint64_t(t->size) + 1));
    t->data = static_cast<uint8_t*>(checkedCalloc(uint64_t(samples)));
    // Holds the 16-bit samples as big-endian byte pairs until they are reduced. Below, a non-null
    // wide also serves as the sign that the tile has 16-bit samples.
    uint8_t* wide = sampleBytes == 2 ? static_cast<uint8_t*>(checkedCalloc(uint64_t(samples) * 2)) : nullptr;
    uint8_t* plane = coded ? static_cast<uint8_t*>(checkedCalloc(uint64_t(pixels))) : nullptr;
    // The allocations are judged together so that one exit frees the scratch buffers. On failure
    // t->data stays with the tile, possibly incomplete, so the caller must stop asking for rows
    // and let freeTiles release it.
    ImageResult result = src && t->data && (wide || sampleBytes != 2) && (plane || !coded) ? kImageOk : kImageNoMemory;
    if (result == kImageOk &&
        (!streamSeekInside(stream, t->pos) || streamRead(src, 1, size_t(wanted), stream) != size_t(wanted)))
        result = kImageReadError;
    if (result == kImageOk && coded) {
        int64_t at = 0;
        bool whole = true;
        for (int k = 0; k < channels * sampleBytes; ++k) {
            // A plane whose records end early then leaves zeros rather than the previous plane's
            // bytes.
            std::memset(plane, 0, size_t(pixels));
            int64_t filled = 0;
            at += iffDecodeRun(src + at, t->size - at, plane, pixels, &filled);
            // Each plane must be filled exactly. A record cannot run on into the next plane,
            // because iffDecodeRun stops before one that would.
            whole = whole && filled == pixels;
            // With four 16-bit channels there are eight planes: plane 5 gives channel 1 and byte
            // 1, the low byte, and goes to offset (i * 4 + 1) * 2 + 1.
            const int channel = k % channels, byte = k / channels;
            for (int64_t i = 0; i < pixels; ++i) {
                if (wide) wide[(i * channels + channel) * 2 + byte] = plane[i];
                else t->data[i * channels + channel] = plane[i];
            }
        }
        if (!whole) result = kImageReadError;
    } else if (result == kImageOk) {
        std::memcpy(wide ? wide : t->data, src, size_t(samples * sampleBytes));
    }
    if (result == kImageOk && wide) {
        for (int64_t i = 0; i < pixels; ++i) {
            const uint8_t* p = wide + i * channels * 2;
            const uint32_t a = channels == 4 ? uint32_t(p[0] << 8 | p[1]) : 65535;
            for (int k = 0; k < channels; ++k) {
                const uint32_t v = uint32_t(p[2 * k] << 8 | p[2 * k + 1]);
                // Sample 0 is the alpha itself and is kept as it is; with other channel counts
                // there is no alpha to divide by.
                const uint32_t u = channels == 4 && k > 0 ? unpremultiply(v, a, 65535) : v;
                // Rounds to the nearest byte: 0x8080 is 32896, and 32896 * 255 / 65535 is exactly
                // 128. The largest product, 65535 * 255, fits in 32 bits.
                t->data[i * channels + k] = uint8_t((u * 255 + 32767) / 65535);
            }
        }
    }
    std::free(src);
    std::free(wide);
    std::free(plane);
    return result;
}

void freeTiles(IffTile* tiles, int32_t count) {
    if (!tiles) return;
    // Runs over the allocated count, not just the tiles filled in: zero-filled entries have null
    // data, which free accepts.
    for (int32_t i = 0; i < count; ++i) std::free(tiles[i].data);
    std::free(tiles);
}

// Builds row r of the picture from the tiles that cover it; tiles are loaded
// on first use and dropped once past. pixelBytes is the bytes a tile column takes.
ImageResult assembleRow(FileStream* stream, IffTile* tiles, int32_t count, int32_t r, uint8_t* row, int pixelBytes,
                        int sampleBytes, bool (*isCoded)(const IffTile*, int64_t raw, void*), void* user) {
    for (int32_t i = 0; i < count; ++i) {
        IffTile* t = &tiles[i];
        // Entries that were never placed have all-zero corners and would otherwise claim the pixel
        // at column 0, row 0.
        if (!t->used) continue;
        // Asking for rows in rising order decodes a tile just once and keeps in memory only the
        // tiles crossing the current row. Going back would still work, but would load the tile
        // again.
        if (r < t->y1 || r > t->y2) {
            std::free(t->data);
            t->data = nullptr;
            continue;
        }
        const int64_t w = t->x2 - t->x1 + 1, h = t->y2 - t->y1 + 1;
        if (!t->data) {
            const bool coded = isCoded(t, w * h * pixelBytes * sampleBytes, user);
            const ImageResult res = loadTile(stream, t, pixelBytes, sampleBytes, coded);
            if (res) return res;
        }
        // Relies on tileBoundsOk having kept x2 inside the row. Columns no tile covers keep what
        // the caller put there, and where tiles overlap the later entry wins.
        std::memcpy(row + size_t(t->x1) * size_t(pixelBytes), t->data + size_t((r - t->y1) * w * pixelBytes),
                    size_t(w * pixelBytes));
    }
    return kImageOk;
}

// The corners are inclusive, hence x2 < width. The width is in tile columns: pixels for TDI, bytes
// for Pegs, where a byte can hold eight pixels.
bool tileBoundsOk(const IffTile& t, int64_t width, int64_t height) {
    return t.x1 >= 0 && t.y1 >= 0 && t.x1 <= t.x2 && t.y1 <= t.y2 && t.x2 < width && t.y2 < height;
}

// Must follow directly on the chunk header, since the coordinates are the first eight bytes of the
// data. It leaves the stream at the position placeTile records.
void readTileBounds(FileStream* stream, IffTile* t) {
    t->x1 = streamReadU16Be(stream);
    t->y1 = streamReadU16Be(stream);
    t->x2 = streamReadU16Be(stream);
    t->y2 = streamReadU16Be(stream);
}

struct TdiCoding {
    uint32_t compression;
};

// Matches tdiWriteTile, which stores a tile raw when its runs do not come out smaller than the
// pixels, even in a file whose header says compressed.
bool tdiIsCoded(const IffTile* t, int64_t raw, void* user) {
    // Writers may count a raw tile's padding in its size; coded data is
    // always smaller than the raw tile.
    return static_cast<TdiCoding*>(user)->compression == 1 && t->size < raw;
}

// No compression field is consulted for Pegs; the tile's size alone decides.
bool pegsIsCoded(const IffTile* t, int64_t raw, void*) { return t->size < raw; }

}  // namespace

// ---- TDI / Maya reading

namespace {

// Expects the stream just inside the CIMG form. It finds TBHD, then the TBMP form, registers all
// tiles, checks their area and only then begins the image, so errors in the tile table surface
// before a row is sent. The parameter c is a private copy, reused for later headers.
ImageResult tdiReadBody(FileStream* stream, ReadContext* ctx, IffChunk c) {
    bool found = false;
    while (!found) {
        if (!iffReadChunkHeader(stream, &c)) return kImageReadError;
        if (tagIs(c.tag, "TBHD")) found = true;
        else if (!streamSeekInside(stream, c.next)) return kImageReadError;
    }
    // The reads follow the layout of TBHD in order, as tdiWriteImage writes it; the two 16-bit
    // values whose results are dropped must still be read to reach the flags.
    const uint32_t width = streamReadU32Be(stream);
    const uint32_t height = streamReadU32Be(stream);
    streamReadU16Be(stream);
    streamReadU16Be(stream);
    const uint32_t flags = streamReadU32Be(stream);
    const uint16_t bytes = streamReadU16Be(stream);
    const uint16_t tileCount = streamReadU16Be(stream);
    const uint32_t compression = streamReadU32Be(stream);
    // Catches a header cut short; a complete one still has the TBMP form after it.
    if (streamEof(stream) || streamBytesLeft(stream) == 0) return kImageReadError;
    // Tile corners are 16-bit, and the limit also keeps the row size of four channels well inside
    // 32 bits.
    if (width < 1 || height < 1 || width > 65535 || height > 65535) return kImageNotRecognised;
    if (compression > 1) return readerFail(ctx, kImageTryNext, kFailUnsupported, "TDI : Unknown Compression type !");
    if (bytes > 1) return readerFail(ctx, kImageTryNext, kFailUnsupported, "TDI : Unknown sample size !");
    // Flags 1 gives three channels, 2 gives one, 3 gives four; 4 adds none to the others.
    int channels = (flags & 1 ? 3 : 0) + (flags & 2 ? 1 : 0);
    // Depth alone is read as one grey channel; a picture of no channel is none.
    if (channels == 0 && !(flags & 4)) return readerFail(ctx, kImageTryNext, kFailBadHeader, "TDI : No channels !");
    if (channels == 0) channels = 1;
    const int sampleBytes = bytes ? 2 : 1;
    // Goes by the chunk's stated size, so a TBHD longer than the fields read here is stepped over
    // correctly.
    if (!streamSeekInside(stream, c.next)) return kImageReadError;
    IffChunk tbmp;
    for (;;) {
        if (!iffReadChunkHeader(stream, &tbmp)) return kImageReadError;
        // Leaves the loop without seeking, so the stream stands at the first chunk inside the
        // form.
        if (tagIs(tbmp.tag, "FOR4") && tagIs(tbmp.formType, "TBMP")) break;
        if (!streamSeekInside(stream, tbmp.next)) return kImageReadError;
    }
    // Zero-filling matters: it marks the entries unused with null data, which makes freeTiles
    // valid from any error exit. The extra byte keeps the request above zero for a count of 0.
    IffTile* tiles = static_cast<IffTile*>(checkedCalloc(uint64_t(tileCount) * sizeof(IffTile) + 1));
    if (!tiles) return kImageNoMemory;
    int32_t registered = 0;
    while (registered < tileCount) {
        if (!iffReadChunkHeader(stream, &c)) {
            freeTiles(tiles, tileCount);
            return kImageReadError;
        }
        // Other chunks between the tiles are skipped and not counted, so the loop ends only with
        // tileCount tiles or an error.
        if (tagIs(c.tag, "RGBA") && c.size >= 8) {
            IffTile* t = &tiles[registered];
            readTileBounds(stream, t);
            if (!tileBoundsOk(*t, width, height)) {
                freeTiles(tiles, tileCount);
                return readerFail(ctx, kImageTryNext, kFailBadHeader, "TDI : Bad tile size !");
            }
            placeTile(stream, t, c);
            ++registered;
        }
        if (!skipChunk(stream, c)) {
            freeTiles(tiles, tileCount);
            return kImageReadError;
        }
    }
    // The tiles lie side by side and make up the picture.
    uint64_t covered = 0;
    // Compares areas: a 200 x 100 picture in tiles of 128 x 100 and 72 x 100 gives 12800 + 7200 =
    // 20000. A tile count of 0 gives 0 and is refused here.
    for (int32_t i = 0; i < registered; ++i)
        covered += uint64_t(tiles[i].x2 - tiles[i].x1 + 1) * uint64_t(tiles[i].y2 - tiles[i].y1 + 1);
    if (covered != uint64_t(width) * height) {
        freeTiles(tiles, tileCount);
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "TDI : Tiles do not make up the picture !");
    }
    ImageHeaderRecord h;
    // The depth is that of the rows delivered, eight bits a channel even for 16-bit files, because
    // loadTile reduces them. The full fields below record the depth in the file.
    readerHeaderPixels(&h, nullptr, int32_t(width), int32_t(height), int16_t(8 * channels));
    h.layoutFlags = kRowReversed;
    h.orientation = kOrientBottomUp;
    h.bytesPerPlane = channels * int32_t(width);
    h.compression = kCompressRle;
    if (sampleBytes == 2) {
        h.fullWidth = int32_t(width);
        h.fullHeight = int32_t(height);
        h.fullComponents = channels;
        h.fullBits = 16;
        h.fullBytesPerPlane = 2 * channels * int32_t(width);
    }
    readerFormatText(&h, "Maya/TDI Explore");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) {
        freeTiles(tiles, tileCount);
        return r;
    }
    TdiCoding coding{compression};
    // Row 0 is the bottom row, as the orientation set above declares; tile rows count the same
    // way, so no flipping is needed.
    for (int32_t y = 0; y < int32_t(height) && r == kImageOk; ++y) {
        // Keeps pixels of the previous row from showing through where no tile covers the row.
        std::memset(h.rowBuffer, 0, size_t(h.bytesPerPlane));
        r = assembleRow(stream, tiles, registered, y, h.rowBuffer, channels, sampleBytes, tdiIsCoded, &coding);
        // Colour is stored multiplied by alpha (the first of A, B, G, R);
        // 16-bit tiles are divided back as they load.
        if (channels == 4 && sampleBytes == 1) unpremultiplyRow(h.rowBuffer, int32_t(width), 0);
        if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    freeTiles(tiles, tileCount);
    return r;
}

}  // namespace

ImageResult tdiReadImage(FileStream* stream, ReadContext* ctx) {
    IffChunk c;
    // Anything but a CIMG form as the first chunk counts as another format, not as a damaged file.
    if (!iffReadChunkHeader(stream, &c) || !tagIs(c.tag, "FOR4") || !tagIs(c.formType, "CIMG"))
        return kImageNotRecognised;
    // Past the form's mark, chunks the file does not hold were cut.
    return readerCutIfEarly(ctx, tdiReadBody(stream, ctx, c), "TDI");
}

// ---- Pegs reading

ImageResult pegsReadImage(FileStream* stream, ReadContext* ctx) {
    IffChunk c;
    // Headers are read here without the form type, so dataPos stays right behind the size field
    // and each FOR4's type is read by hand.
    if (!iffReadChunkHeader(stream, &c, false)) return kImageReadError;
    char type[4];
    if (!tagIs(c.tag, "FOR4") || streamRead(type, 1, 4, stream) != 4 || !tagIs(type, "CIMG")) return kImageNotRecognised;
    int major = 1, minor = 0;
    uint32_t width = 0, height = 0, tileCount = 0;
    int pegsType = 0;
    uint8_t palette[256 * 4] = {};
    bool havePalette = false;
    IffChunk form{};
    for (;;) {
        if (!iffReadChunkHeader(stream, &c, false)) return kImageReadError;
        if (tagIs(c.tag, "FOR4")) {
            // Kept for after the pixels, when the end of this form shows where a palette form may
            // follow. The loop leaves without seeking, so the form type is the next thing in the
            // stream.
            form = c;
            break;
        }
        if (tagIs(c.tag, "FVER")) {
            major = streamReadU16Be(stream);
            minor = streamReadU16Be(stream);
        } else if (tagIs(c.tag, "TBHD")) {
            width = streamReadU32Be(stream);
            height = streamReadU32Be(stream);
            // This TBHD differs from the TDI one: two 32-bit values are passed over and the tile
            // count is 32 bits wide.
            streamReadU32Be(stream);
            streamReadU32Be(stream);
            tileCount = streamReadU32Be(stream);
        } else if (tagIs(c.tag, "FLDS")) {
            const int64_t end = c.dataPos + c.size;
            IffChunk sub;
            // Walks the chunks nested in FLDS, stopping when fewer than eight bytes remain before
            // its end or when a nested chunk would reach beyond it.
            while (streamTell(stream) + 8 <= end && iffReadChunkHeader(stream, &sub, false)) {
                // Three characters are compared, so the fourth byte of the tag may be anything.
                if (std::strncmp(sub.tag, "CMP", 3) == 0) {
                    const int64_t n = sub.size / 4 < 256 ? sub.size / 4 : 256;
                    for (int64_t i = 0; i < n; ++i) {
                        uint8_t e[4];
                        if (streamRead(e, 1, 4, stream) != 4) break;
                        // Entries are stored in the reverse order of the palette handed to
                        // readerEndImage, so bytes 3, 2, 1 become its first three.
                        palette[4 * i] = e[3];
                        palette[4 * i + 1] = e[2];
                        palette[4 * i + 2] = e[1];
                        palette[4 * i + 3] = 0;
                    }
                    havePalette = n > 0;
                } else if (std::strncmp(sub.tag, "TYP", 3) == 0) {
                    pegsType = streamGetc(stream);
                }
                if (sub.next > end || !streamSeekInside(stream, sub.next)) break;
            }
        }
        if (!streamSeekInside(stream, c.next)) return kImageReadError;
    }
    const bool pxa = pegsType == 1;
    if (width < 1 || height < 1 || width > 65535 || height > 65535 || tileCount > 65535) return kImageNotRecognised;
    // Type 1 has a byte per pixel. Otherwise the header's width counts bytes of eight pixels: 80
    // means 640 pixels and a row of 80 bytes.
    const int64_t imageWidth = pxa ? width : 8 * int64_t(width);
    const int64_t rowBytes = pxa ? imageWidth : (imageWidth + 7) / 8;
    char formType[4];
    if (streamRead(formType, 1, 4, stream) != 4) return kImageReadError;
    if (!tagIs(formType, "TBMP")) return kImageNotRecognised;
    IffTile* tiles = static_cast<IffTile*>(checkedCalloc(uint64_t(tileCount) * sizeof(IffTile) + 1));
    if (!tiles) return kImageNoMemory;
    // Counts chunks rather than tiles, unlike tdiReadBody: a chunk that is not RGBA uses up its
    // slot, which stays unused and is passed over by assembleRow.
    for (uint32_t i = 0; i < tileCount; ++i) {
        if (!iffReadChunkHeader(stream, &c, false)) {
            freeTiles(tiles, int32_t(tileCount));
            return kImageReadError;
        }
        if (tagIs(c.tag, "RGBA") && c.size >= 8) {
            IffTile* t = &tiles[i];
            readTileBounds(stream, t);
            // Checked against the row in bytes, since the corners count byte columns here.
            if (!tileBoundsOk(*t, rowBytes, height)) {
                freeTiles(tiles, int32_t(tileCount));
                return readerFail(ctx, kImageTryNext, kFailBadHeader, "PXS : Bad tile size !");
            }
            placeTile(stream, t, c);
        }
        if (!skipChunk(stream, c)) {
            freeTiles(tiles, int32_t(tileCount));
            return kImageReadError;
        }
    }
    ImageHeaderRecord h;
    readerHeaderPixels(&h, nullptr, int32_t(imageWidth), int32_t(height), pxa ? 8 : 1);
    h.orientation = pxa ? kOrientBottomUp : 0;
    h.compression = kCompressRle;
    h.bytesPerPlane = int32_t(rowBytes);
    readerFormatText(&h, "Pegs v%d.%d%s", major, minor, pxa ? "(PXA)" : "(PXS)");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) {
        freeTiles(tiles, int32_t(tileCount));
        return r;
    }
    for (int32_t y = 0; y < int32_t(height) && r == kImageOk; ++y) {
        std::memset(h.rowBuffer, 0, size_t(rowBytes));
        r = assembleRow(stream, tiles, int32_t(tileCount), y, h.rowBuffer, 1, 1, pegsIsCoded, nullptr);
        if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
    }
    // Looks for a palette form right behind the tiles. The rows are already out by now, so a
    // missing or broken one does not change the result.
    if (r == kImageOk && form.size > 0 && streamSeekInside(stream, form.dataPos + form.size) &&
        iffReadChunkHeader(stream, &c, false) && tagIs(c.tag, "FOR4") && streamRead(formType, 1, 4, stream) == 4 &&
        tagIs(formType, "PMAP")) {
        IffChunk entry;
        while (iffReadChunkHeader(stream, &entry, false)) {
            if (tagIs(entry.tag, "PMCC")) {
                // Entries take 20 bytes each, of which the first four are used; entries past 256
                // are ignored, as the palette has no room for them. They overwrite those read from
                // FLDS.
                const int64_t n = entry.size / 20 < 256 ? entry.size / 20 : 256;
                for (int64_t i = 0; i < n; ++i) {
                    uint8_t e[20];
                    if (streamRead(e, 1, 20, stream) != 20) break;
                    palette[4 * i] = e[3];
                    palette[4 * i + 1] = e[2];
                    palette[4 * i + 2] = e[1];
                    palette[4 * i + 3] = e[0];
                }
                havePalette = havePalette || n > 0;
            }
            if (!streamSeekInside(stream, entry.next)) break;
        }
    }
    // The palette goes out at the end because the PMAP form lies behind the pixels in the file.
    if (havePalette) readerEndImage(ctx, kPalFormRgbx, 8, palette);
    else readerEndImage(ctx, kPalFormGreyInverted, 0, nullptr);
    freeTiles(tiles, int32_t(tileCount));
    return r;
}

// ---- TDI / Maya writing

int32_t iffEncodeRun(const uint8_t* source, int32_t n, uint8_t* destination, int32_t limit) {
    // Pending holds one byte not yet known to start a run or a literal. A run needs only value and
    // length; a literal is the stretch of length bytes from start, with pair set when its last two
    // bytes are equal. The result is the number of bytes written, or 0 if they would not stay
    // below limit.
    enum { Empty, Pending, Run, Literal } state = Empty;
    int32_t out = 0, start = 0, length = 0;
    bool pair = false;
    uint8_t value = 0;
    auto emitRun = [&](int32_t len, uint8_t v) {
        // Refuses even an exact fit, so a successful result is strictly below limit. tdiWriteTile
        // needs that, as the reader takes a tile of the full raw size for raw pixels.
        if (out + 2 >= limit) return false;
        destination[out++] = uint8_t(0x80 | (len - 1));
        destination[out++] = v;
        return true;
    };
    auto emitLiteral = [&](int32_t from, int32_t len) {
        if (out + 1 + len >= limit) return false;
        destination[out++] = uint8_t(len - 1);
        std::memcpy(destination + out, source + from, size_t(len));
        out += len;
        return true;
    };
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t v = source[i];
        switch (state) {
        case Empty: state = Pending, value = v, start = i; break;
        case Pending:
            if (v == value) state = Run, length = 2;
            else state = Literal, length = 2, pair = false;
            break;
        case Run:
            // A record holds at most 128 bytes, count byte 0xFF; a longer run continues as a new
            // one.
            if (v == value && length < 128) {
                ++length;
            } else {
                if (!emitRun(length, value)) return 0;
                state = Pending, value = v, start = i;
            }
            break;
        case Literal: {
            const uint8_t last = source[start + length - 1];
            if (length == 128 && !(pair && v == last)) {
                if (!emitLiteral(start, length)) return 0;
                state = Pending, value = v, start = i;
            } else if (v != last) {
                ++length;
                pair = false;
            } else if (pair) {
                // A third equal byte makes a run pay: 5 6 6 6 becomes 00 05 82 06. Two equal bytes
                // stay in the literal, where they cost no extra count byte. A literal starts with
                // two different bytes, so at least one is left to emit here.
                if (!emitLiteral(start, length - 2)) return 0;
                state = Run, value = v, length = 3;
            } else if (length == 127) {
                // The repeated byte would fill the literal to 128 with a pair at its end, so the
                // first 126 bytes go out and the pair starts a run that can still grow.
                if (!emitLiteral(start, 126)) return 0;
                state = Run, value = v, length = 2;
            } else {
                ++length;
                pair = true;
            }
            break;
        }
        }
    }
    // Writes out whatever is still open; without this the last record would be lost.
    switch (state) {
    case Empty: break;
    case Pending:
        if (!emitLiteral(start, 1)) return 0;
        break;
    case Run:
        if (!emitRun(length, value)) return 0;
        break;
    case Literal:
        if (!emitLiteral(start, length)) return 0;
        break;
    }
    return out;
}

namespace {

// Remembers where a chunk's size field lies, so that iffEndChunk can fill it in.
struct ChunkMark {
    int64_t sizePos;
};

// The size given here is provisional: iffEndChunk overwrites it with the measured one.
void iffBeginChunk(FileStream* out, ChunkMark* mark, const char* tag, const char* formType, uint32_t size) {
    streamWrite(tag, 1, 4, out);
    mark->sizePos = streamTell(out);
    streamWriteU32Be(size, out);
    if (formType) streamWrite(formType, 1, 4, out);
}

void iffEndChunk(FileStream* out, ChunkMark* mark) {
    const int64_t end = streamTell(out);
    // Includes the form type and nested chunks but not this chunk's own padding. With the size
    // field at 100 and the end at 111, the size is 7 and one zero byte follows.
    const int64_t size = end - mark->sizePos - 4;
    for (int64_t pad = end; pad % 4; ++pad) streamPutc(0, out);
    const int64_t padded = streamTell(out);
    streamSeek(out, int32_t(mark->sizePos), SEEK_SET);
    streamWriteU32Be(uint32_t(size), out);
    // Returns behind the padding, so the next chunk starts aligned and an enclosing chunk counts
    // those bytes in its own size.
    streamSeek(out, int32_t(padded), SEEK_SET);
}

// One tile from the image rows (bottom row first): run-length planes, or raw
// pixels when the planes would not be smaller.
ImageResult tdiWriteTile(FileStream* out, const uint8_t* rows, int32_t x, int32_t y, int32_t w, int32_t h, int bpp,
                         int32_t imageWidth) {
    const int64_t raw = int64_t(w) * h * bpp;
    uint8_t* coded = static_cast<uint8_t*>(checkedMalloc(uint64_t(raw) + 1024));
    uint8_t* plane = static_cast<uint8_t*>(checkedMalloc(uint64_t(w) * uint64_t(h)));
    if (!coded || !plane) {
        std::free(coded);
        std::free(plane);
        return kImageNoMemory;
    }
    const size_t stride = size_t(imageWidth) * size_t(bpp);
    int32_t used = 0;
    bool fits = true;
    // One plane per byte of the pixel, in pixel order, as loadTile puts them back. Coding goes to
    // memory first, so nothing has to be taken back from the file if it grows too large.
    for (int k = 0; k < bpp && fits; ++k) {
        for (int32_t ty = 0; ty < h; ++ty)
            for (int32_t tx = 0; tx < w; ++tx)
                plane[size_t(ty) * w + tx] = rows[size_t(y + ty) * stride + size_t(x + tx) * bpp + k];
        // The limit is what remains below the raw size, so the planes together stay smaller than
        // raw. A result of 0 gives up on coding the whole tile.
        const int32_t n = iffEncodeRun(plane, w * h, coded + used, int32_t(raw) - used);
        if (n == 0) fits = false;
        used += n;
    }
    if (fits) {
        streamWrite(coded, 1, size_t(used), out);
    } else {
        for (int32_t ty = 0; ty < h; ++ty)
            streamWrite(rows + size_t(y + ty) * stride + size_t(x) * bpp, 1, size_t(w) * bpp, out);
    }
    std::free(coded);
    std::free(plane);
    return kImageOk;
}

// One tile of 8-bit A, B, G, R rows (bottom row first) as raw 16-bit samples,
// colour multiplied by alpha.
void tdiWriteDeepTile(FileStream* out, const uint8_t* rows, int32_t x, int32_t y, int32_t w, int32_t h,
                      int32_t imageWidth, uint8_t* buffer) {
    for (int32_t ty = 0; ty < h; ++ty) {
        const uint8_t* p = rows + (size_t(y + ty) * size_t(imageWidth) + size_t(x)) * 4;
        uint8_t* o = buffer;
        for (int32_t tx = 0; tx < w; ++tx, p += 4) {
            for (int k = 0; k < 4; ++k) {
                // Multiplying by 257 widens a byte to 16 bits with 255 becoming 65535.
                const uint32_t v = p[k] * 257u;
                // Colour 255 at alpha 128 gives (65535 * 128 + 127) / 255 = 32896. The alpha,
                // sample 0, is stored unchanged.
                const uint32_t stored = k == 0 ? v : (v * p[0] + 127) / 255;
                *o++ = uint8_t(stored >> 8);
                *o++ = uint8_t(stored);
            }
        }
        // Eight bytes a pixel, four samples of two; buffer must hold one tile row of that size.
        streamWrite(buffer, 1, size_t(w) * 8, out);
    }
}

}  // namespace

void tdiWriteCaps(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny4, kPixAny3, kPixGrey};
    static const char* const kExtensions[] = {nullptr, nullptr, nullptr};
    // The count must match the length of both arrays, which run in parallel.
    writeCapsFill(caps, kTypes, kExtensions, 3);
}

ImageResult tdiWriteImage(StreamSource* source, WriteContext* ctx) {
    const bool trueColour = ctx->pixelType == kPixTrueColor;
    if (!trueColour && ctx->pixelType != kPixGrey && ctx->pixelType != kPixBilevel) return kImageBadPixelType;
    // Larger sides would not fit the 16-bit tile corners, and tdiReadBody refuses them.
    if (ctx->width > 65535 || ctx->height > 65535) return kImageBadPixelType;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    const int32_t width = ctx->width, height = ctx->height;
    // Grey is stored as RGB: the header's flags have no grey form.
    const int bits = trueColour && ctx->bitsPerPixel == 32 ? 32 : 24;
    const int bpp = bits / 8;
    // Alpha comes with 16-bit raw samples, so that colour multiplied by a
    // small alpha keeps its precision.
    const bool deep = bpp == 4;
    // Rounds up, so a width of 300 takes three tiles, the last 44 pixels wide.
    const int32_t tilesX = (width + kTileSide - 1) / kTileSide, tilesY = (height + kTileSide - 1) / kTileSide;
    ChunkMark cimg, chunk, tbmp;
    iffBeginChunk(out, &cimg, "FOR4", "CIMG", 0);
    iffBeginChunk(out, &chunk, "FVER", nullptr, 4);
    streamWriteU16Be(1, out);
    streamWriteU16Be(1, out);
    iffEndChunk(out, &chunk);
    iffBeginChunk(out, &chunk, "TBHD", nullptr, 24);
    streamWriteU32Be(uint32_t(width), out);
    streamWriteU32Be(uint32_t(height), out);
    streamWriteU16Be(1, out);
    streamWriteU16Be(1, out);
    // The flags tdiReadBody decodes: 3 makes four channels, 1 makes three.
    streamWriteU32Be(bits == 32 ? 3 : 1, out);
    streamWriteU16Be(deep ? 1 : 0, out);
    streamWriteU16Be(uint16_t(tilesX * tilesY), out);
    // Deep tiles are written raw, so the header says uncompressed. With 1, single tiles may still
    // be raw, told apart by their size.
    streamWriteU32Be(deep ? 0 : 1, out);
    iffEndChunk(out, &chunk);
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.layoutFlags = kRowReversed;
    h.orientation = kOrientBottomUp;
    h.planes = 1;
    // Grey rows come as bytes and are widened here.
    h.bitsPerPlane = int16_t(trueColour ? bits : 8);
    // Describes the rows asked for, not those stored: grey arrives as one byte a pixel, while
    // stride below counts the three it becomes.
    h.bytesPerPlane = (trueColour ? bpp : 1) * width;
    infoTextCopy(h.formatName, sizeof h.formatName, "TDI");
    ImageResult r = ctx->beginWrite(ctx, &h);
    if (r) {
        ctx->streamClose(out);
        return r;
    }
    // The whole picture, bottom row first, so tiles can be cut from it.
    const size_t stride = size_t(bpp) * size_t(width);
    uint8_t* rows = static_cast<uint8_t*>(checkedMalloc(uint64_t(stride) * uint64_t(height)));
    if (!rows) r = kImageNoMemory;
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        r = ctx->getLines(ctx, y, 1);
        if (r != kImageOk) break;
        uint8_t* row = rows + size_t(y) * stride;
        if (trueColour)
            std::memcpy(row, h.rowBuffer, stride);
        else
            for (int32_t x = 0; x < width; ++x) std::memset(row + 3 * size_t(x), h.rowBuffer[x], 3);
    }
    uint8_t* tileRow = deep ? static_cast<uint8_t*>(checkedMalloc(uint64_t(kTileSide) * 8)) : nullptr;
    if (deep && !tileRow) r = kImageNoMemory;
    if (r == kImageOk) {
        iffBeginChunk(out, &tbmp, "FOR4", "TBMP", 0);
        for (int32_t ty = 0; ty < tilesY && r == kImageOk; ++ty)
            for (int32_t tx = 0; tx < tilesX && r == kImageOk; ++tx) {
                const int32_t x1 = tx * kTileSide, y1 = ty * kTileSide;
                // Inclusive corners, cut at the picture's edge: with a width of 300 the third tile
                // runs from 256 to 299.
                const int32_t x2 = x1 + kTileSide > width ? width - 1 : x1 + kTileSide - 1;
                const int32_t y2 = y1 + kTileSide > height ? height - 1 : y1 + kTileSide - 1;
                iffBeginChunk(out, &chunk, "RGBA", nullptr, 0);
                // The corners belong to the chunk's data, so they must come after its header and
                // before the pixels.
                for (int32_t v : {x1, y1, x2, y2}) streamWriteU16Be(uint16_t(v), out);
                if (deep)
                    tdiWriteDeepTile(out, rows, x1, y1, x2 - x1 + 1, y2 - y1 + 1, width, tileRow);
                else
                    r = tdiWriteTile(out, rows, x1, y1, x2 - x1 + 1, y2 - y1 + 1, bpp, width);
                iffEndChunk(out, &chunk);
            }
        iffEndChunk(out, &tbmp);
    }
    // Reached after a failed row or tile as well, so CIMG is closed and endWrite still runs; the
    // error stays in r.
    iffEndChunk(out, &cimg);
    std::free(rows);
    std::free(tileRow);
    ctx->endWrite(ctx);
    // Forces buffered bytes out before the close, so that a failing write is reported, but does
    // not replace an earlier error.
    if (std::fflush(out->file) != 0 && r == kImageOk) r = kImageWriteError;
    ctx->streamClose(out);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtTdi = {kFormatProbe, "tdi", "Explore (TDI) & Maya", "iff,tdi",
    tdiReadImage, tdiWriteImage, tdiWriteCaps};
extern const FormatDescriptor fmtPegs = {kFormatProbe, "pegs", "Pegs", "pxs,pxa", pegsReadImage};
