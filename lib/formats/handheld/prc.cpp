// Picture Gear Pocket images: Palm resource databases of square tiles (plain
// or run-length coded), an optional palette and a 44 x 44 thumbnail.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/core/bitmap.h"
#include "lib/core/checked.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/begin_image.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/handheld/handheld.h"

namespace {

// Reads and writes pictures kept as square tiles in a resource database with big-endian fields.
// The reader loads the resource list, then follows ids from the image description to its frame and
// from there to the first tile; further tiles are taken in list order and joined into bands of
// rows. The writer works out the whole list with its offsets first, then writes the resources in
// exactly that order. It leaves the thumbnail blank at first, gathers its pixels while the rows
// pass, and goes back to fill it in at the end.
struct PgpResourceEntry {
    char type[4];
    uint16_t id;
    uint32_t offset;
};

// Fields of an iINF resource. frameId and paletteId are not positions but ids to look up in the
// resource list. Zeroed before the search, so a database without a usable description fails the
// size test later.
struct PgpInfo {
    uint16_t width, height, bits, tileSize, compression, frameId, paletteId;
};

bool isType(const PgpResourceEntry& e, const char* type) { return std::memcmp(e.type, type, 4) == 0; }

// Leaves the stream just after the bytes read. Callers depend on this: tile data follows its
// length, and palette entries follow their count.
bool readAt(FileStream* stream, int64_t offset, uint8_t* out, size_t count) {
    return streamSeekInside(stream, offset) && streamRead(out, 1, count, stream) == count;
}

// Values (1 or 2 bytes) with a count byte after any value equal to the one
// before; the value after such a run starts afresh. False when the data ended.
bool pgpUnpackRle(StreamByteReader* in, uint8_t* out, int64_t length, size_t capacity, int unit) {
    // length counts coded bytes still to take and capacity limits the output. With one-byte
    // values, 5 5 3 7 unpacks to five 5s and a 7: two stored as read, three more from the count,
    // then the 7.
    size_t done = 0;
    bool havePrevious = false;
    uint8_t previous[2] = {};
    // Stops at whichever ends first. Coded data that fills less than capacity still returns true,
    // so the caller clears the buffer beforehand.
    while (length > 0 && done + size_t(unit) <= capacity) {
        uint8_t v[2];
        if (byteReaderRead(in, v, size_t(unit)) != size_t(unit)) return false;
        length -= unit;
        std::memcpy(out + done, v, size_t(unit));
        done += size_t(unit);
        if (havePrevious && std::memcmp(v, previous, size_t(unit)) == 0) {
            const int count = byteReaderGet(in);
            if (count < 0) return false;
            // The count byte is part of the coded length too. length may drop below zero on odd
            // data, which ends the loop just as zero does.
            --length;
            for (int i = 0; i < count && done + size_t(unit) <= capacity; ++i, done += size_t(unit))
                std::memcpy(out + done, v, size_t(unit));
            // Without this, 5 5 0 5 would treat the last 5 as a repeat and take the byte after it
            // for a count.
            havePrevious = false;
        } else {
            std::memcpy(previous, v, size_t(unit));
            havePrevious = true;
        }
    }
    return true;
}

}  // namespace

ImageResult pgpReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t db[78];
    if (!streamSeekInside(stream, 0)) return kImageNotRecognised;
    const size_t got = streamRead(db, 1, sizeof db, stream);
    if (got < 64 || std::memcmp(db + 60, "IMVS", 4) != 0) return kImageNotRecognised;
    // Past the database's mark, a header the file does not hold was cut.
    if (got != sizeof db) return readerCutShort(ctx, "PRC");
    const int count = be16(db + 76);
    if (count == 0) return kImageNotRecognised;
    // Past the database's mark, a list or resources the file does not reach were cut.
    if (int64_t(count) * 10 > streamBytesLeft(stream)) return readerCutShort(ctx, "PRC");
    // An entry takes 10 bytes in the file (type 4, id 2, offset 4), which need not match the
    // layout of the struct, so the list is read raw and then unpacked.
    PgpResourceEntry* list = static_cast<PgpResourceEntry*>(std::malloc(sizeof(PgpResourceEntry) * size_t(count)));
    uint8_t* raw = static_cast<uint8_t*>(std::malloc(size_t(count) * 10));
    if (!list || !raw) {
        std::free(list);
        std::free(raw);
        return kImageNoMemory;
    }
    const bool listRead = streamRead(raw, 10, size_t(count), stream) == size_t(count);
    for (int i = 0; i < count; ++i) {
        std::memcpy(list[i].type, raw + 10 * i, 4);
        list[i].id = be16(raw + 10 * i + 4);
        list[i].offset = be32(raw + 10 * i + 6);
    }
    std::free(raw);
    // Remembers that some resource starts at or past the end of the file. It later decides whether
    // a failure is reported as a cut file or as an unknown format.
    bool beyond = !listRead;
    for (int i = 0; i < count && listRead; ++i) beyond = beyond || int64_t(list[i].offset) >= stream->size;
    ImageResult r = listRead ? kImageOk : kImageNotRecognised;
    PgpInfo info{};
    for (int i = 0; i < count && r == kImageOk; ++i) {
        // Id 1000 belongs to the thumbnail, as in the files written below; the first other
        // description is the picture's.
        if (!isType(list[i], "iINF") || list[i].id == 1000) continue;
        uint8_t b[18];
        if (!readAt(stream, list[i].offset, b, sizeof b)) r = kImageNotRecognised;
        info = PgpInfo{be16(b), be16(b + 2), be16(b + 6), be16(b + 10), be16(b + 12), be16(b + 14), be16(b + 16)};
        break;
    }
    int frameCount = 0, firstTile = -1;
    // The search does not stop at a match, so the last readable frame with this id counts; one
    // that cannot be read is passed over.
    for (int i = 0; i < count && r == kImageOk; ++i) {
        if (!isType(list[i], "iFRI") || list[i].id != info.frameId) continue;
        uint8_t b[8];
        if (!readAt(stream, list[i].offset, b, sizeof b)) continue;
        frameCount = be16(b);
        firstTile = be16(b + 6);
    }
    const int bits = info.bits;
    // Also catches a description or frame that was not found, since their values are then still
    // zero.
    if (r == kImageOk && (info.width == 0 || info.height == 0 || info.tileSize == 0 || frameCount == 0))
        r = kImageNotRecognised;
    if (r == kImageOk && bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
        r = readerFail(ctx, kImageTryNext, kFailBadHeader, "PRC : Bad bit depth !");
    }
    // Tile rows are whole bytes; tiles beyond 1024 pixels do not occur.
    if (r == kImageOk && ((info.tileSize * bits) % 8 != 0 || info.tileSize > 1024)) {
        r = readerFail(ctx, kImageTryNext, kFailBadHeader, "PRC : Bad tile size !");
    }
    // Index in the list, not an id. Only the first tile is found by id; the band loop moves on
    // from here through the list.
    int next = -1;
    for (int i = 0; i < count && r == kImageOk && next < 0; ++i)
        if (isType(list[i], "iTIL") && list[i].id == firstTile) next = i;
    if (r == kImageOk && next < 0) r = kImageNotRecognised;
    if (r == kImageNotRecognised && beyond) r = readerCutShort(ctx, "PRC");
    if (r) {
        std::free(list);
        return r;
    }
    // The division is exact because of the tile size test above: 32 pixels of 4 bits make 16
    // bytes.
    const int32_t tile = info.tileSize, rowBytes = tile * bits / 8;
    // Rounds up, so a width of 100 with tiles of 32 gives 4 columns. The row size below covers all
    // 128 pixels, which lets the last tile be copied at full width.
    const int32_t columns = (info.width + tile - 1) / tile;
    const bool coded = info.compression == 1;
    ImageHeaderRecord h;
    deviceHeaderInit(&h, info.width, info.height, 1, bits, rowBytes * columns, "Picture Gear Pocket");
    // The row buffer has to hold a whole band, as tiles are filled in side by side before any of
    // its rows is passed on.
    h.rowsPerCall = tile;
    if (bits == 16) h.layoutFlags = kRow565;
    if (coded) {
        h.compression = kCompressRle;
        h.bestRatio = 256;
    }
    r = readerBeginImage(ctx, &h);
    if (r) {
        std::free(list);
        return r;
    }
    uint8_t* tileBuffer = static_cast<uint8_t*>(checkedMalloc(uint64_t(tile) * rowBytes));
    StreamByteReader* in = static_cast<StreamByteReader*>(std::malloc(sizeof(StreamByteReader)));
    // The loop below is skipped in this case, but the image was begun, so control still runs down
    // to readerEndImage and the frees.
    if (!tileBuffer || !in) r = kImageNoMemory;
    bool complete = true;
    const size_t bandBytes = size_t(h.bytesPerPlane) * size_t(tile);
    for (int32_t y = 0; y < info.height && r == kImageOk; y += tile) {
        const int32_t rows = info.height - y < tile ? info.height - y : tile;
        // A tile that is missing leaves its place in the band at zero instead of showing pixels of
        // the band before.
        std::memset(h.rowBuffer, 0, bandBytes);
        for (int32_t c = 0; c < columns; ++c) {
            while (next < count && !isType(list[next], "iTIL")) ++next;
            uint8_t len[2];
            if (next >= count || !readAt(stream, list[next].offset, len, 2)) {
                complete = false;  // the tile is missing
                // Steps over the entry that could not be read, so the next column tries the next
                // tile.
                ++next;
                continue;
            }
            ++next;
            // Tiles of the last band hold just the rows left: a height of 100 with tiles of 32
            // ends in tiles of 4 rows.
            const size_t want = size_t(rows) * size_t(rowBytes);
            std::memset(tileBuffer, 0, want);
            bool got;
            if (coded) {
                // Every tile is reached by its own seek, so the byte reader has to start anew at
                // the current position.
                byteReaderInit(in, stream, -1);
                got = pgpUnpackRle(in, tileBuffer, be16(len), want, bits == 16 ? 2 : 1);
            } else {
                // Plain tiles are read by their computed size; the stored length is not used for
                // them.
                got = streamRead(tileBuffer, 1, want, stream) == want;
            }
            // Decoding goes on, and whatever part of the tile did arrive is still copied into the
            // band. The failure is reported after the image has ended.
            if (!got) complete = false;
            // A tile whose bytes run past the end of the file was cut.
            if (!got && int64_t(list[next - 1].offset) + 2 + int64_t(coded ? be16(len) : want) > stream->size) beyond = true;
            for (int32_t k = 0; k < rows; ++k)
                std::memcpy(h.rowBuffer + size_t(k) * h.bytesPerPlane + size_t(c) * rowBytes,
                            tileBuffer + size_t(k) * rowBytes, size_t(rowBytes));
        }
        // The library takes 16-bit words low byte first.
        if (bits == 16)
            for (size_t i = 0; i + 1 < bandBytes; i += 2) std::swap(h.rowBuffer[i], h.rowBuffer[i + 1]);
        r = readerPutLines(ctx, -1, y, rows);
    }
    std::free(tileBuffer);
    std::free(in);
    // Stays -1 for 16-bit pictures, which hold colours and not indexes, and when no palette has
    // the id asked for.
    int palette = -1;
    for (int i = 0; i < count && palette < 0 && bits <= 8; ++i)
        if (isType(list[i], "iPLT") && list[i].id == info.paletteId) palette = i;
    uint8_t rgb[768] = {};
    uint8_t b[2];
    if (palette >= 0 && readAt(stream, list[palette].offset, b, 2)) {
        // Limited to 256 so that the copies stay within the 768 bytes of rgb. Entries the file
        // lacks remain black.
        const int entries = be16(b) < 256 ? be16(b) : 256;
        uint8_t e[4];
        // An entry is four bytes, the first of which is skipped: entry 2 fills rgb[6] to rgb[8].
        for (int i = 0; i < entries && streamRead(e, 1, 4, stream) == 4; ++i) std::memcpy(rgb + 3 * i, e + 1, 3);
        readerEndImage(ctx, 0, 8, rgb);
    } else {
        readerEndImage(ctx, 0, 0, nullptr);
    }
    std::free(list);
    // The rows were delivered in spite of lost tiles, so the result is still an error, marked as
    // truncated if something lay beyond the end of the file.
    if (r == kImageOk && !complete) {
        if (beyond) readerSetTruncated(ctx, "PRC");
        r = kImageReadError;
    }
    return r;
}

void pgpWriteCaps(WriteCapability* caps) {
    caps[0].pixelType = kPixPalette;
    // Must agree with the limit of 216 colours that pgpWriteImage tests.
    caps[0].maxColors = 216;
    caps[1].pixelType = kPixGrey;
    caps[1].maxColors = 216;
    caps[2].pixelType = kPixBilevel;
}

namespace {

// High byte first, and p moves past the field through the reference, so successive calls lay out a
// record in order.
void put16(uint8_t*& p, uint32_t v) {
    *p++ = uint8_t(v >> 8);
    *p++ = uint8_t(v);
}
void put32(uint8_t*& p, uint32_t v) {
    put16(p, v >> 16);
    put16(p, v & 0xFFFF);
}

// The database name: the file name up to its first dot, at most 31 characters.
void databaseName(const char* path, char* name) {
    // Zeroes all 32 bytes; as at most 31 are filled, the name always ends in a zero. A path of
    // "a/photo.old.prc" gives "photo".
    std::memset(name, 0, 32);
    const char* base = path ? std::strrchr(path, '/') : nullptr;
    base = base ? base + 1 : path;
    // No path, an empty one, or one that ends in a slash.
    if (!base || !*base) {
        std::memcpy(name, "none", 4);
        return;
    }
    for (int i = 0; i < 31 && base[i] && base[i] != '.'; ++i) name[i] = base[i];
}

}  // namespace

ImageResult pgpWriteImage(StreamSource* source, WriteContext* ctx) {
    // An unknown colour count is taken as 256, which the next test refuses for grey and palette
    // pictures.
    const int colours = ctx->pixelType == kPixBilevel ? 2 : ctx->colorsUsed > 0 ? ctx->colorsUsed : 256;
    if ((ctx->pixelType != kPixBilevel && ctx->pixelType != kPixGrey && ctx->pixelType != kPixPalette) ||
        colours > 216)
        return kImageBadPixelType;
    // Sides are 16-bit fields.
    if (ctx->width > 0xFFFF || ctx->height > 0xFFFF) return kImageBadPixelType;
    const bool palette = ctx->pixelType == kPixPalette;
    // Readers take 1, 2, 4 and 8 bits only: 3 bits go up to 4, 5 to 7 to 8.
    const int needed = paletteBitsForColors(colours);
    const int bits = needed <= 2 ? needed : needed <= 4 ? 4 : 8;
    // Bytes in one row of a 32-pixel tile: 32 * bits / 8.
    const int32_t tileRow = 4 * bits;
    const int32_t columns = (ctx->width + 31) / 32, bands = (ctx->height + 31) / 32;
    const int64_t tiles = int64_t(columns) * bands;
    // The five are description, frame and tile of the thumbnail, and description and frame of the
    // picture. The total must fit the 16-bit count in the header.
    const int64_t resources = tiles + 5 + (palette ? 1 : 0);
    if (resources > 0xFFFF) return kImageBadPixelType;
    const int32_t rowBytes = (bits * ctx->width + 7) / 8;
    uint8_t* thumb = static_cast<uint8_t*>(std::calloc(44 * 44, 1));
    uint8_t* band = static_cast<uint8_t*>(checkedMalloc(uint64_t(rowBytes) * 32 + 4));
    // Also serves as scratch space once the list is written; the largest use, a palette of 2 + 4 *
    // 256 = 1026 bytes, fits in the extra 2048.
    uint8_t* head = static_cast<uint8_t*>(std::calloc(size_t(78 + 10 * resources + 2048), 1));
    if (!thumb || !band || !head) {
        std::free(thumb);
        std::free(band);
        std::free(head);
        return kImageNoMemory;
    }
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) {
        std::free(thumb);
        std::free(band);
        std::free(head);
        return kImageCannotCreate;
    }
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.planes = 1;
    h.bitsPerPlane = int16_t(bits);
    h.bytesPerPlane = rowBytes;
    if (palette) {
        h.paletteForm = 0x100;
        h.paletteBits = 8;
    }
    infoTextCopy(h.formatName, sizeof h.formatName, "Picture Gear Pocket");

    // Every resource's offset, the tiles at their real sizes (short last bands too).
    uint8_t* p = head;
    char name[32];
    databaseName(writerFinalPath(source->path, ctx), name);
    std::memcpy(p, name, 32);
    p += 32;
    put16(p, 1);
    put16(p, 1);
    put32(p, uint32_t(uint64_t(std::time(nullptr)) + 2082844800u));
    for (int i = 0; i < 5; ++i) put32(p, 0);
    std::memcpy(p, "IMVSIMVS", 8);
    p += 8;
    put32(p, 0);
    put32(p, 0);
    // Completes the 78-byte header; the list follows directly.
    put16(p, uint32_t(resources));
    // File offset of the next resource, starting right after the list: with 7 resources, 78 + 70 =
    // 148.
    uint32_t at = uint32_t(78 + 10 * resources);
    // Adds one list entry and moves the offset on by the size. The order and sizes of these calls
    // have to match what is written later, or the offsets point at the wrong data.
    const auto entry = [&](const char* type, uint32_t id, uint32_t size) {
        std::memcpy(p, type, 4);
        p += 4;
        put16(p, id);
        put32(p, at);
        at += size;
    };
    entry("iINF", 1000, 18);
    entry("iFRI", 1000, 8);
    entry("iTIL", 1000, 2 + 1936);
    entry("iINF", 1100, 18);
    entry("iFRI", 1100, 8);
    if (palette) entry("iPLT", 1100, 2 + 4u * (1u << bits));
    for (int32_t b = 0; b < bands; ++b) {
        const int32_t rows = ctx->height - 32 * b < 32 ? ctx->height - 32 * b : 32;
        // Tiles are numbered from 1001, left to right and then down, and each size includes the
        // 2-byte length.
        for (int32_t c = 0; c < columns; ++c) entry("iTIL", uint32_t(1001 + b * columns + c), 2u + uint32_t(rows * tileRow));
    }
    // The first nine values are the thumbnail's 18-byte description, the last four its 8-byte
    // frame, which names tile 1000 as the first.
    for (uint32_t v : {44u, 44u, 0u, 8u, 0u, 44u, 255u, 1000u, 0u, 1u, 0u, 0u, 1000u}) put16(p, v);
    put16(p, 1936);
    const size_t headSize = size_t(p - head);
    // Where the thumbnail's pixels begin, just after their length; the final seek returns here.
    const long thumbAt = long(headSize);
    // Room for the thumbnail, then the image's description.
    ImageResult r = streamWrite(head, 1, headSize, out) == headSize && streamWrite(thumb, 1, 1936, out) == 1936
                        ? kImageOk
                        : kImageReadError;
    p = head;
    // Same layout as for the thumbnail: 255 in the compression field is not 1, so the reader takes
    // the tiles as plain, and the frame names 1001 as first tile.
    for (uint32_t v : {uint32_t(ctx->width), uint32_t(ctx->height), 0u, uint32_t(bits), 0u, 32u, 255u, 1100u, 1100u, 1u,
                       0u, 0u, 1001u})
        put16(p, v);
    if (r == kImageOk && streamWrite(head, 1, size_t(p - head), out) != size_t(p - head)) r = kImageReadError;
    // Kept apart from r because an earlier write may have failed although this call succeeds, and
    // endWrite must follow exactly when it did.
    const ImageResult begun = ctx->beginWrite(ctx, &h);
    if (begun) r = begun;
    // Written after beginWrite because the colours are taken from h.palette; without one the
    // entries are zero.
    if (r == kImageOk && palette) {
        p = head;
        put16(p, 1u << bits);
        for (int i = 0; i < (1 << bits); ++i) {
            *p++ = 0;
            for (int k = 0; k < 3; ++k) *p++ = h.palette ? h.palette[3 * i + k] : 0;
        }
        if (streamWrite(head, 1, size_t(p - head), out) != size_t(p - head)) r = kImageReadError;
    }
    for (int32_t b = 0; b < bands && r == kImageOk; ++b) {
        const int32_t y0 = 32 * b, rows = ctx->height - y0 < 32 ? ctx->height - y0 : 32;
        for (int32_t k = 0; k < rows && r == kImageOk; ++k) {
            r = ctx->getLines(ctx, y0 + k, 1);
            if (r) break;
            uint8_t* row = band + size_t(k) * rowBytes;
            // Tiles need up to 32 rows at once while getLines brings one at a time, so rows are
            // gathered in band.
            std::memcpy(row, h.rowBuffer, size_t(rowBytes));
            // Thumbnail pixels are whole bytes, so they are picked from 8-bit rows; at lower
            // depths the thumbnail stays zero.
            if (bits == 8) {
                const int32_t y = y0 + k;
                // Spreads the rows over 0 to 43: with a height of 100, row 50 goes to 21 and row
                // 99 to 43. Where several rows share a line, the last one stays.
                const int t = ctx->height > 1 ? 43 * y / (ctx->height - 1) : 0;
                for (int s = 0; s < 44; ++s) thumb[t * 44 + s] = row[s < 43 ? int64_t(ctx->width - 1) * s / 43 : ctx->width - 1];
            }
        }
        for (int32_t x = 0; x < ctx->width && r == kImageOk; x += 32) {
            const int32_t w = ctx->width - x < 32 ? ctx->width - x : 32;
            const size_t used = size_t(bits * w + 7) / 8;
            // Cleared for each tile, so columns past the right edge of the picture are stored as
            // zero.
            uint8_t tileBytes[2 + 32 * 64] = {};
            uint8_t* q = tileBytes;
            put16(q, uint32_t(rows * tileRow));
            for (int32_t k = 0; k < rows; ++k, q += tileRow) {
                // x is a multiple of 32, so the byte offset is exact at any depth: x = 32 at 1 bit
                // is byte 4.
                std::memcpy(q, band + size_t(k) * rowBytes + size_t(x) * bits / 8, used);
                // Bits past the image's right edge are stored clear.
                if ((bits * w) % 8) q[used - 1] = uint8_t(q[used - 1] & (0xFF00 >> ((bits * w) % 8)));
            }
            const size_t size = size_t(q - tileBytes);
            if (streamWrite(tileBytes, 1, size, out) != size) r = kImageReadError;
        }
    }
    if (begun == kImageOk) ctx->endWrite(ctx);
    // Done even after an error, but an earlier error code is kept.
    if (std::fseek(out->file, thumbAt, SEEK_SET) != 0 || std::fwrite(thumb, 1, 1936, out->file) != 1936)
        if (r == kImageOk) r = kImageReadError;
    if (r == kImageOk && (std::fflush(out->file) != 0 || std::ferror(out->file))) r = kImageReadError;
    std::free(thumb);
    std::free(band);
    std::free(head);
    ctx->streamClose(out);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtPrc = {kFormatProbe, "prc", "Picture Gear Pocket", "prc",
    pgpReadImage, pgpWriteImage, pgpWriteCaps};
