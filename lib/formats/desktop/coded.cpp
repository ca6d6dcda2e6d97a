// Formats whose pixels are coded their own way: Open Image Library
// files (raw, run-length or zlib rows), Michelin maps (a grid of GIF tiles),
// B3D images (tagged elements with PackBits planes), Eclipse tiled pictures
// and Micro Dynamics MARS pages (CCITT Group 4).
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/format_table.h"
#include "lib/core/ifd.h"
#include "lib/core/load.h"
#include "lib/core/pixelrows.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/document/fax_page.h"
#include "lib/formats/general/gif.h"
#include "lib/formats/desktop/desktop.h"

namespace {

// ---- Open Image Library

struct OilImageHeader {
    // oilReadImage refuses a zero width or height, and a height or row length over INT32_MAX,
    // before these are narrowed to int32_t.
    uint32_t width, height;
    uint8_t bytesPerPixel;  // B
    uint8_t mustBeOne;
    uint8_t kind;           // 1 palette, 3 BGR, 4 BGRA, other RGB(A)
    uint8_t compression;    // 0 none, 1 run-length, 2 refused, 3 zlib
    // Used for zlib rows alone, where it caps how many bytes oilInflateRows takes from the stream.
    uint32_t compressedSize;
};

// Hands back the image count and the directory offset. A count of zero is refused here because
// oilReadImage clamps the page to count - 1, which has to be a valid index.
ImageResult oilReadFileHeader(FileStream* s, uint32_t* images, uint32_t* directory) {
    uint8_t b[105];
    if (!streamReadExactly(s, b, sizeof b)) return kImageReadError;
    // Four bytes are compared, so the zero byte that ends "OIL" must be in the file as well.
    if (std::memcmp(b, "OIL", 4) != 0 || ifdU32(b + 4, false) != 0x00693D71u || ifdU16(b + 8, false) != 1)
        return kImageNotRecognised;
    *images = ifdU32(b + 10, false);
    *directory = ifdU32(b + 14, false);
    return *images == 0 ? kImageNotRecognised : kImageOk;
}

// Copies the fields without judging them; oilReadImage checks them. Exactly 25 bytes are consumed,
// which leaves the stream at the palette size for kind 1 and at the pixel data for the other
// kinds.
ImageResult oilReadImageHeader(FileStream* s, OilImageHeader* h) {
    uint8_t b[25];
    if (!streamReadExactly(s, b, sizeof b)) return kImageReadError;
    h->width = ifdU32(b, false);
    h->height = ifdU32(b + 4, false);
    h->bytesPerPixel = b[12];
    h->mustBeOne = b[13];
    h->kind = b[14];
    h->compression = b[15];
    h->compressedSize = ifdU32(b + 21, false);
    return kImageOk;
}

// Decodes packets of whole pixels. The control byte's top bit selects a repeat and its low seven
// bits hold the count less one: 0x82 repeats one pixel 3 times, 0x02 is followed by 3 separate
// pixels. The caller must keep bytesPerPixel within 1 to 4, the size of pixel, and rowBytes a
// multiple of it.
ImageResult oilDecodeRunLength(FileStream* s, int bytesPerPixel, int32_t rowBytes, int32_t height, uint8_t* row,
                               ReadContext* ctx) {
    StreamByteReader in;
    byteReaderInit(&in, s, -1);
    int32_t filled = 0, y = 0;
    uint8_t pixel[4];
    while (y < height) {
        const int n = byteReaderGet(&in);
        if (n < 0) return kImageReadError;
        const bool repeat = (n & 0x80) != 0;
        const int count = repeat ? (n & 0x7F) + 1 : n + 1;
        if (repeat && byteReaderRead(&in, pixel, size_t(bytesPerPixel)) != size_t(bytesPerPixel))
            return kImageReadError;
        // A packet may run over the end of a row, so the row is handed on inside this loop and the
        // rest of the packet starts the next one. The test on y drops what a packet holds past the
        // last row.
        for (int k = 0; k < count && y < height; ++k) {
            if (!repeat && byteReaderRead(&in, pixel, size_t(bytesPerPixel)) != size_t(bytesPerPixel))
                return kImageReadError;
            std::memcpy(row + filled, pixel, size_t(bytesPerPixel));
            filled += bytesPerPixel;
            // The row is full once another whole pixel would not fit; filled then returns to 0
            // because the same buffer serves the next row.
            if (filled + bytesPerPixel > rowBytes) {
                const ImageResult r = readerPutLines(ctx, -1, -1, 1);
                if (r) return r;
                filled = 0;
                ++y;
            }
        }
    }
    return kImageOk;
}

// Inflates one zlib stream that spans the whole picture. The z_stream lives across the row loop,
// so input left over from one row feeds the next, and only the output window is reset to the row
// buffer each time.
ImageResult oilInflateRows(FileStream* s, int32_t rowBytes, int32_t height, uint32_t compressedSize, uint8_t* row,
                           ReadContext* ctx) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK) return kImageNoMemory;
    uint8_t input[16384];
    int64_t left = compressedSize;
    ImageResult r = kImageOk;
    int status = Z_OK;
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        z.next_out = row;
        z.avail_out = uInt(rowBytes);
        while (z.avail_out > 0 && status == Z_OK) {
            if (z.avail_in == 0) {
                // Never asks for more than the remaining compressed size, so bytes that follow the
                // image in the file are not fed to zlib. With left at 0, want is 0 and the loop
                // ends without a read.
                const size_t want = size_t(left < int64_t(sizeof input) ? left : int64_t(sizeof input));
                const size_t got = want ? streamRead(input, 1, want, s) : 0;
                if (got == 0) break;
                left -= int64_t(got);
                z.next_in = input;
                z.avail_in = uInt(got);
            }
            status = inflate(&z, Z_NO_FLUSH);
        }
        // The row is still short after the input or the zlib stream ended; it is not handed on,
        // and the loop stops with a read error.
        if (z.avail_out > 0) r = kImageReadError;
        else r = readerPutLines(ctx, -1, -1, 1);
    }
    inflateEnd(&z);
    return r;
}

// ---- Michelin maps

struct MbigTileSink {
    // Points at tile width times tile height bytes owned by mbigReadImage; width is also the
    // distance between rows.
    uint8_t* tile;
    int32_t width;
};

// Row callback for the GIF decoder. The row number alone decides where the pixels land, so rows
// that arrive out of order, as in interlaced tiles, still end up in place.
ImageResult mbigTileRow(void* user, int32_t row, const uint8_t* pixels) {
    const MbigTileSink* t = static_cast<const MbigTileSink*>(user);
    std::memcpy(t->tile + size_t(row) * size_t(t->width), pixels, size_t(t->width));
    return kImageOk;
}

// Bit 7 of the flags says a table follows, and the low three bits give its size: flags 0x87 mean 3
// << 8 = 768 bytes, the largest case, so palette must have room for 768. With a null palette the
// table is stepped over, to keep the stream in position. No table at all counts as success.
bool mbigColourTable(FileStream* s, uint8_t flags, uint8_t* palette) {
    if (!(flags & 0x80)) return true;
    const size_t bytes = size_t(3) << ((flags & 7) + 1);
    if (palette) return streamReadExactly(s, palette, bytes);
    return streamSkipInside(s, int64_t(bytes));
}

// Sub-blocks are a length byte and that many bytes, ended by a length of 0. Fails if the stream
// ends before that zero.
bool mbigSkipSubBlocks(FileStream* s) {
    for (;;) {
        const int n = streamGetc(s);
        if (n < 0) return false;
        if (n == 0) return true;
        if (!streamSkipInside(s, n)) return false;
    }
}

// Decodes one GIF into tile, which must hold tileWidth * tileHeight bytes. The global colour table
// is read first and a local one over it, so local colours win. On false the tile may be partly
// written; mbigReadImage fills it again.
bool mbigReadTile(FileStream* s, uint8_t* tile, uint8_t* palette, int32_t tileWidth, int32_t tileHeight) {
    GifScreenHeader screen;
    if (gifReadScreenHeader(&screen, s) != kImageOk || !mbigColourTable(s, screen.packedFlags, palette)) return false;
    // Looks for the comma that opens the image descriptor. A semicolon, the GIF trailer, before it
    // means that the file holds no picture.
    for (;;) {
        const int c = streamGetc(s);
        if (c < 0 || c == ';') return false;
        if (c == ',') break;
        if (c == '!') {
            const int label = streamGetc(s);
            if ((label == 0xF9 || label == 0xFE || label == 0xFF) && !mbigSkipSubBlocks(s)) return false;
        }
    }
    GifImageDescriptor d;
    if (!gifReadImageDescriptor(&d, s) || !mbigColourTable(s, d.packedFlags, palette)) return false;
    // The tile buffer was sized from the map header, not from this GIF, so another size would put
    // rows in the wrong place or outside the buffer.
    if (d.width != tileWidth || d.height != tileHeight) return false;
    const int minCode = streamGetc(s);
    if (minCode < 2 || minCode > 9 || !libraryLzwEnabled()) return false;
    uint8_t* row = static_cast<uint8_t*>(checkedMalloc(uint64_t(tileWidth)));
    if (!row) return false;
    const ByteSource source = byteSourceFromStream(s);
    MbigTileSink sink{tile, tileWidth};
    // Tiles are plain GIF pictures: one that says it is interlaced is stored in passes.
    const int interlaced = (d.packedFlags & 0x40) ? 1 : 0;
    const ImageResult r =
        gifLzwDecodeFrom(&source, minCode, row, interlaced, mbigTileRow, &sink, tileWidth, tileHeight);
    std::free(row);
    return r == kImageOk;
}

// ---- B3D

struct B3dState {
    // Stays 0 until a "BdTx" element whose second word is 1 sets it; b3dReadImage refuses 0.
    int32_t colourMode;
    int32_t width, height, channels;
};

// Payload bytes of a typed value's type; -1 for a length-prefixed one.
int b3dPayloadSize(int type) {
    // The top bit marks a value that carries its own 32-bit length. Type 1 in the table below is
    // also the byte that opens an element: its 8 bytes are the two words b3dReadElements reads as
    // head.
    if (type & 0x80) return -1;
    switch (type) {
    case 11: case 12: case 21: return 1;
    case 13: case 14: return 2;
    case 15: case 16: case 19: return 4;
    case 23: return 12;
    case 24: return 24;
    case 25: return 48;
    case 26: return 96;
    case 1: case 17: case 18: case 20: case 22: return 8;
    // Other types count as having no payload, so the next byte is taken as a type again.
    default: return 0;
    }
}

// Skips the payload of a value whose type byte was read.
bool b3dSkipValue(FileStream* s, int type) {
    // Held in 64 bits because a stored length can reach 4294967295, which an int cannot hold.
    int64_t n = b3dPayloadSize(type);
    if (n < 0) {
        uint32_t length;
        if (!streamReadBe32Checked(s, &length)) return false;
        n = length;
    }
    return streamSkipInside(s, n);
}

// A typed value: numbers of 1, 2 or 4 bytes give their value, others 0.
bool b3dReadValue(FileStream* s, int32_t* value) {
    const int type = streamGetc(s);
    if (type < 0) return false;
    const int size = b3dPayloadSize(type);
    uint8_t b[4];
    if (size == 1 || size == 2 || size == 4) {
        if (!streamReadExactly(s, b, size_t(size))) return false;
        *value = size == 1 ? b[0] : size == 2 ? int32_t(ifdU16(b, true)) : int32_t(ifdU32(b, true));
        return true;
    }
    *value = 0;
    // Lengths of 8 and more, 0 and the length-prefixed -1 come here, so the stream still ends up
    // just after the value.
    return b3dSkipValue(s, type);
}

// Typed values up to the element's closing byte; a nested opening is left for the caller.
ImageResult b3dSkipElement(FileStream* s) {
    for (;;) {
        const int t = streamGetc(s);
        if (t < 0) return kImageReadError;
        if (t == 2) return kImageOk;
        // Steps back over the opening byte, because b3dReadElements expects to read that 1 itself
        // before the element's head.
        if (t == 1) return streamSeek(s, -1, SEEK_CUR) == 0 ? kImageOk : kImageReadError;
        if (!b3dSkipValue(s, t)) return kImageReadError;
    }
}

// 1 go on, -1 stop (pixels follow), 0 skip the element; -2 the file ended.
int b3dCheckElement(FileStream* s, uint32_t identifier, int32_t v, B3dState* st) {
    // The verdict tells b3dReadElements where the stream is: after 1 the element's values are
    // already consumed, after 0 they have not been touched, and after -1 the stream stands right
    // behind the channel count, where the rows begin.
    int32_t unused;
    if (identifier == 0x42645478u) {  // "BdTx"
        // The second word of the head decides the layout: from 0 up there are two values to pass
        // over, and at exactly 1 the colour mode follows them.
        if (v >= 0 && (!b3dReadValue(s, &unused) || !b3dReadValue(s, &unused))) return -2;
        if (v == 1 && !b3dReadValue(s, &st->colourMode)) return -2;
        return b3dSkipElement(s) == kImageOk ? 1 : -2;
    }
    if (identifier == 0x42645678u) {  // "BdVx"
        // Two values are read and dropped; the next three are the picture's width, height and
        // channels. They are checked in b3dReadImage, not here.
        if (!b3dReadValue(s, &unused) || !b3dReadValue(s, &unused) || !b3dReadValue(s, &st->width) ||
            !b3dReadValue(s, &st->height) || !b3dReadValue(s, &st->channels))
            return -2;
        return -1;
    }
    return 0;
}

// Walks the elements as a flat list without tracking depth. When b3dSkipElement stops at a nested
// opening, that element is handled next, and the closing byte of the outer one later turns up here
// and is passed over.
ImageResult b3dReadElements(FileStream* s, B3dState* st) {
    for (;;) {
        const int b = streamGetc(s);
        if (b < 0) return kImageReadError;
        if (b == 2) continue;
        if (b != 1) return kImageNotRecognised;
        uint8_t head[8];
        if (!streamReadExactly(s, head, sizeof head)) return kImageReadError;
        const int verdict = b3dCheckElement(s, ifdU32(head, true), int32_t(ifdU32(head + 4, true)), st);
        if (verdict == -2) return kImageReadError;
        if (verdict == -1) return kImageOk;
        if (verdict == 0 && b3dSkipElement(s) != kImageOk) return kImageReadError;
    }
}

// PackBits of one channel row; true when the coded bytes were used up.
bool b3dUnpackBits(StreamByteReader* in, int64_t length, uint8_t* out, int32_t outLength) {
    // Consumes exactly length coded bytes unless the data end, even when the row fills early,
    // since the next channel's head follows directly. If the codes run out first, the rest of out
    // keeps the zeros the caller put there.
    int32_t o = 0;
    while (length > 0 && o < outLength) {
        const int n = byteReaderGet(in);
        if (n < 0) return false;
        --length;
        if (n == 128) continue;
        // Below 128 the next n + 1 bytes are copied, above 128 one byte is repeated 257 - n times:
        // 2 copies three bytes, 254 repeats one byte three times. 128 itself does nothing.
        if (n < 128) {
            for (int k = 0; k <= n && length > 0; ++k) {
                const int v = byteReaderGet(in);
                if (v < 0) return false;
                --length;
                if (o < outLength) out[o++] = uint8_t(v);
            }
        } else {
            const int v = byteReaderGet(in);
            if (v < 0 || length < 1) return false;
            --length;
            for (int k = 0; k < 257 - n && o < outLength; ++k) out[o++] = uint8_t(v);
        }
    }
    // Coded bytes left after the row is full are dropped.
    for (; length > 0; --length)
        if (byteReaderGet(in) < 0) return false;
    return true;
}

// Skips through the byte reader that also delivers the rows, not through the stream, so that
// reader's own position stays right for the next channel.
bool b3dSkipReader(StreamByteReader* in, int64_t n) {
    for (; n > 0; --n)
        if (byteReaderGet(in) < 0) return false;
    return true;
}

}  // namespace

// Follows the file header to the directory, the directory entry to the image header, and then
// reads on in order: palette if there is one, then rows. The palette has to be consumed before the
// rows because it lies between them and the header.
ImageResult oilReadImage(FileStream* stream, ReadContext* ctx) {
    uint32_t images, directory;
    ImageResult r = oilReadFileHeader(stream, &images, &directory);
    if (r) return r;
    ctx->imageCount = int32_t(images > INT32_MAX ? INT32_MAX : images);
    // A page outside the file picks the nearest image instead of failing: with 3 images, page 7
    // becomes 2 and a negative page becomes 0.
    int64_t page = readerGetPage(ctx, 0);
    if (page < 0) page = 0;
    if (page >= int64_t(images)) page = int64_t(images) - 1;
    uint8_t entry[263];
    if (!streamSeekInside(stream, int64_t(directory) + page * 263) || !streamReadExactly(stream, entry, sizeof entry))
        return kImageReadError;
    OilImageHeader ih;
    if (!streamSeekInside(stream, ifdU32(entry + 255, false))) return kImageReadError;
    r = oilReadImageHeader(stream, &ih);
    if (r) return r;
    if (ih.mustBeOne != 1) {
        return readerFail(ctx, kImageTryNext, kFailUnsupported, "OIL : Unsupported Bytes Per Pixel !");
    }
    if (ih.compression == 2) return readerFail(ctx, kImageTryNext, kFailUnsupported, "OIL : Unsupported compression !");
    // Multiplied in 64 bits, so a large width cannot wrap round and slip under the INT32_MAX test.
    // The limit of 4 bytes per pixel is also what the pixel buffer in oilDecodeRunLength holds.
    const uint64_t rowBytes = uint64_t(ih.width) * ih.bytesPerPixel;
    if (ih.width == 0 || ih.height == 0 || ih.bytesPerPixel == 0 || ih.bytesPerPixel > 4 || rowBytes > INT32_MAX ||
        ih.height > INT32_MAX)
        return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Open Image Library Format", int32_t(ih.width), int32_t(ih.height),
                       int16_t(8 * ih.bytesPerPixel));
    h.orientation = kOrientBottomUp;
    // Rows are packed with no padding, which makes the row length a multiple of the pixel size as
    // oilDecodeRunLength needs.
    h.bytesPerPlane = int32_t(rowBytes);
    if (ih.kind == 3) h.layoutFlags = kRowReversed;
    if (ih.kind == 4) h.layoutFlags = kRowBgra;
    if (ih.compression == 1) h.compression = kCompressRle;
    if (ih.compression == 3) h.compression = kCompressZip;
    // Slots the file's palette does not fill stay black.
    uint8_t palette[1024] = {};
    bool hasPalette = false;
    if (ih.kind == 1) {
        uint8_t sizeBytes[4];
        if (!streamReadExactly(stream, sizeBytes, sizeof sizeBytes)) return kImageReadError;
        const uint32_t size = ifdU32(sizeBytes, false);
        // At most 1024 bytes, 256 entries of four, are kept; the rest is skipped so that the
        // stream reaches the pixels. A size of 768 fills 192 entries.
        const size_t take = size < sizeof palette ? size : sizeof palette;
        if (!streamReadExactly(stream, palette, take) || !streamSkipInside(stream, int64_t(size) - int64_t(take)))
            return kImageReadError;
        // A fourth byte that is 0 in every entry is unused, not a palette of
        // invisible colours.
        paletteFourthBytesUnusedWhenZero(palette, int(sizeof palette / 4));
        hasPalette = true;
    }
    r = readerBeginImage(ctx, &h);
    if (r) return r;
    if (ih.compression == 0) {
        r = readerReadRawLines(stream, ctx, &h);
    } else if (ih.compression == 1) {
        r = oilDecodeRunLength(stream, ih.bytesPerPixel, h.bytesPerPlane, h.height, h.rowBuffer, ctx);
    } else if (ih.compression == 3) {
        r = oilInflateRows(stream, h.bytesPerPlane, h.height, ih.compressedSize, h.rowBuffer, ctx);
    } else {
        // Method 2 was turned away before the image was begun; values above 3 end up here, after
        // it, and still pass through readerEndImage.
        r = readerFail(ctx, kImageCorrupt, kFailUnsupported, "OIL : Unsupported compression !");
    }
    readerEndImage(ctx, hasPalette ? int(kPalFormBgrx) : 0, 8, hasPalette ? palette : nullptr);
    return r;
}

// Reads a grid of GIF tiles, cropped to the rows and columns that have any. One row of tiles is
// decoded at a time, then cut into picture lines.
ImageResult mbigReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[16];
    if (!streamReadExactly(stream, head, sizeof head)) return kImageNotRecognised;
    const uint32_t tw = ifdU32(head, false), th = ifdU32(head + 4, false);
    const uint32_t columns = ifdU32(head + 8, false), rows = ifdU32(head + 12, false);
    // There is no signature, so these ranges are what identifies the format. They also bound the
    // later arithmetic: a side is at most 64 * 512 = 32768 pixels, the directory 32768 bytes, and
    // a row of tiles 16777216 bytes.
    if (tw < 32 || tw > 512 || th < 32 || th > 512 || columns < 2 || columns > 64 || rows < 2 || rows > 64)
        return kImageNotRecognised;
    const size_t entries = size_t(columns) * rows;
    uint8_t* dir = static_cast<uint8_t*>(checkedMalloc(entries * 8));
    if (!dir) return kImageNoMemory;
    if (!streamReadExactly(stream, dir, entries * 8)) {
        std::free(dir);
        return kImageNotRecognised;
    }
    // Finds the smallest rectangle around the tiles present, those whose second directory word is
    // not 0. The limits start crossed over, so the first tile found sets all four, and lastCol
    // stays -1 if there is none.
    int32_t firstCol = int32_t(columns), lastCol = -1, firstRow = int32_t(rows), lastRow = -1;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < columns; ++c)
            if (ifdU32(dir + 8 * (r * columns + c) + 4, false) != 0) {
                if (int32_t(c) < firstCol) firstCol = int32_t(c);
                if (int32_t(c) > lastCol) lastCol = int32_t(c);
                if (int32_t(r) < firstRow) firstRow = int32_t(r);
                if (int32_t(r) > lastRow) lastRow = int32_t(r);
            }
    if (lastCol < 0) {
        std::free(dir);
        return kImageNotRecognised;
    }
    // Both ends count: columns 3 to 6 give 4, which at a tile width of 256 is a picture 1024
    // pixels wide.
    const int32_t spanCols = lastCol - firstCol + 1;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Cartes Michelin", spanCols * int32_t(tw), (lastRow - firstRow + 1) * int32_t(th), 8);
    h.compression = kCompressLzw;
    ImageResult result = readerBeginImage(ctx, &h);
    if (result) {
        std::free(dir);
        return result;
    }
    // The tiles of one row lie one after another in this block, each complete, so a picture line
    // has to be gathered from spanCols separate places.
    const size_t tileBytes = size_t(tw) * th;
    uint8_t* tiles = static_cast<uint8_t*>(checkedMalloc(tileBytes * size_t(spanCols)));
    uint8_t palette[768] = {};
    bool paletteTaken = false;
    if (!tiles) result = kImageNoMemory;
    bool damaged = false;
    for (int32_t r = firstRow; r <= lastRow && result == kImageOk; ++r) {
        for (int32_t c = 0; c < spanCols; ++c) {
            uint8_t* tile = tiles + size_t(c) * tileBytes;
            const uint8_t* e = dir + 8 * (size_t(r) * columns + size_t(firstCol + c));
            // Missing tiles, and tiles that cannot be decoded, show as 175.
            std::memset(tile, 175, tileBytes);
            if (ifdU32(e + 4, false) == 0) continue;
            // The first tile present supplies the colours of the whole picture. Later tiles get a
            // null palette, their colour tables are skipped, and their pixel values are used as
            // they are.
            uint8_t* pal = paletteTaken ? nullptr : palette;
            paletteTaken = true;
            if (!streamSeekInside(stream, ifdU32(e, false)) || !mbigReadTile(stream, tile, pal, int32_t(tw), int32_t(th))) {
                // A decoder that failed midway may have written some rows, so the tile is made
                // plain again. The picture goes on, and the damage is reported at the end.
                std::memset(tile, 175, tileBytes);
                damaged = true;
            }
        }
        for (uint32_t y = 0; y < th && result == kImageOk; ++y) {
            for (int32_t c = 0; c < spanCols; ++c)
                std::memcpy(h.rowBuffer + size_t(c) * tw, tiles + size_t(c) * tileBytes + size_t(y) * tw, tw);
            result = readerPutLines(ctx, -1, (r - firstRow) * int32_t(th) + int32_t(y), 1);
        }
    }
    std::free(tiles);
    std::free(dir);
    readerEndImage(ctx, 256, 8, palette);
    // An error that stopped the picture is returned as it is; a damaged tile turns an otherwise
    // good result into a read error, after the lines were delivered.
    return result == kImageOk && damaged ? ImageResult(kImageReadError) : result;
}

ImageResult b3dReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t sig[8];
    if (!streamReadExactly(stream, sig, sizeof sig) || std::memcmp(sig, "AC4DBody", 8) != 0)
        return kImageNotRecognised;
    // The zeros matter: if an element that sets these fields is missing, the checks below refuse
    // the picture.
    B3dState st{0, 0, 0, 0};
    ImageResult r = b3dReadElements(stream, &st);
    if (r) return r;
    if (!((st.colourMode == 4 && (st.channels == 3 || st.channels == 4)) || (st.colourMode == 2 && st.channels == 1))) {
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "B3D : Bad colormode !");
    }
    if (st.width < 1 || st.height < 1) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPlanes(&h, "B3D", st.width, st.height, int16_t(st.channels), 8);
    h.compression = kCompressRle;
    r = readerBeginImage(ctx, &h);
    if (r) return r;
    StreamByteReader in;
    byteReaderInit(&in, stream, -1);
    // The row buffer holds the channels one after another, width bytes each, not mixed pixel by
    // pixel.
    const size_t rowBytes = size_t(st.width) * size_t(st.channels);
    for (int32_t y = 0; y < st.height && r == kImageOk; ++y) {
        // A channel the row skips stays zero.
        std::memset(h.rowBuffer, 0, rowBytes);
        bool ended = false;
        for (int32_t c = 0; c < st.channels && !ended; ++c) {
            uint8_t* out = h.rowBuffer + size_t(c) * size_t(st.width);
            uint8_t head[7];
            // Each channel row has a seven-byte head: the second byte is the coding and the last
            // four are the big-endian length of the data that follow.
            if (byteReaderRead(&in, head, 1) != 1 || byteReaderRead(&in, head + 1, 6) != 6) {
                ended = true;
                break;
            }
            const int coding = head[1];
            const int64_t length = ifdU32(head + 3, true);
            if (coding == 0) {
                // Raw data longer than the row are cut and the excess skipped: at width 100 a
                // length of 104 keeps 100 bytes and passes 4. Shorter data leave zeros at the end.
                const int64_t take = length < st.width ? length : st.width;
                ended = byteReaderRead(&in, out, size_t(take)) != size_t(take) || !b3dSkipReader(&in, length - take);
            } else if (coding == 1) {
                ended = !b3dUnpackBits(&in, length, out, st.width);
            } else {
                // An unknown coding is stepped over by its length, so the other channels of the
                // row can still be read.
                ended = !b3dSkipReader(&in, length);
            }
        }
        // The row is delivered even when the data ended inside it, so what was decoded is kept;
        // the error is set afterwards and stops the loop.
        r = readerPutLines(ctx, -1, -1, 1);
        if (r == kImageOk && ended) r = kImageReadError;
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

ImageResult eclipseReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[132];
    if (!streamReadExactly(stream, head, sizeof head) || ifdU32(head, true) != 0x07280001u) return kImageNotRecognised;
    const uint32_t width = ifdU32(head + 4, true), height = ifdU32(head + 8, true);
    // A row takes four bytes per pixel, so the width limit keeps its length within int32_t. The
    // height limit keeps y0 += 256 from wrapping.
    if (width == 0 || height == 0 || width > INT32_MAX / 4 || height > INT32_MAX) return kImageNotRecognised;
    const bool cmyk = head[131] == 0xFF;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Eclipse", int32_t(width), int32_t(height), 32);
    h.orientation = kOrientBottomUp;
    h.layoutFlags = cmyk ? kRowCmykStored : kRowReversed;
    if (cmyk) h.colorModel = kColorCmyk;
    // The tiles start at byte 4096. Seeking before the image is begun lets a file too short for
    // that be turned away as another format.
    if (!streamSeekInside(stream, 4096)) return kImageNotRecognised;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    constexpr size_t kTileBytes = 256 * 256 * 4;
    uint8_t* tile = static_cast<uint8_t*>(std::malloc(kTileBytes));
    if (!tile) r = kImageNoMemory;
    for (uint32_t y0 = 0; y0 < height && r == kImageOk; y0 += 256)
        for (uint32_t x0 = 0; x0 < width && r == kImageOk; x0 += 256) {
            // Tiles at the right and bottom edges are stored whole, so the full 262144 bytes are
            // read even where only part is shown. At width 600 the tiles start at 0, 256 and 512,
            // and the last one gives 88 columns.
            if (!streamReadExactly(stream, tile, kTileBytes)) {
                r = kImageReadError;
                break;
            }
            const uint32_t rows = height - y0 < 256 ? height - y0 : 256;
            const uint32_t cols = width - x0 < 256 ? width - x0 : 256;
            for (uint32_t j = 0; j < rows && r == kImageOk; ++j) {
                // Rows in the tile are 1024 bytes apart, 256 pixels of four bytes, however many
                // columns are used.
                const uint8_t* src = tile + size_t(j) * 1024;
                if (cmyk) {
                    // The four bytes of a CMYK pixel are turned round here, the last one first;
                    // for the other pictures the kRowReversed layout set above describes the order
                    // and the bytes are copied unchanged.
                    for (uint32_t i = 0; i < cols; ++i)
                        for (int k = 0; k < 4; ++k) h.rowBuffer[4 * i + k] = src[4 * i + 3 - k];
                } else {
                    std::memcpy(h.rowBuffer, src, size_t(cols) * 4);
                }
                // The row buffer holds just this tile's columns, from its start; x0 and cols say
                // where they belong in the line.
                r = readerPutTileLines(ctx, -1, int(y0 + j), 1, int(x0), int(cols));
            }
        }
    std::free(tile);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

ImageResult marsReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[20];
    if (!streamReadExactly(stream, b, sizeof b) || ifdU16(b, true) != 512 || std::memcmp(b + 2, "PBIT", 4) != 0)
        return kImageNotRecognised;
    // Height comes before width in the file, and the two bytes between the resolution and the
    // height are not used.
    const uint32_t dpi = ifdU32(b + 6, true), height = ifdU32(b + 12, true), width = ifdU32(b + 16, true);
    // The limit on the width leaves room for adding 7, as when bits are rounded up to whole bytes.
    if (width == 0 || height == 0 || width > INT32_MAX - 7 || height > INT32_MAX) return kImageNotRecognised;
    if (!streamSeekInside(stream, 512)) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderBilevel(&h, "Micro Dynamics MARS", int32_t(width), int32_t(height));
    // A resolution too large for int32_t is stored as 0; the picture is still read.
    h.xDpi = h.yDpi = dpi > INT32_MAX ? 0 : int32_t(dpi);
    h.compression = kCompressCcittG4;
    return faxReadPage(stream, ctx, &h, kFaxG4, false, 0, false);
}

// ---- format table rows
extern const FormatDescriptor fmtOil = {kFormatProbe, "oil", "Open Image Library Format", "oil", oilReadImage};
extern const FormatDescriptor fmtB3d = {kFormatProbe, "b3d", "B3D (images)", "b3d", b3dReadImage};
extern const FormatDescriptor fmtTile = {kFormatProbe, "tile", "Eclipse", "tile", eclipseReadImage};
extern const FormatDescriptor fmtMbig = {0, "mbig", "Cartes Michelin", "big", mbigReadImage};
extern const FormatDescriptor fmtPbt = {0, "pbt", "Micro Dynamics MARS", "pbt", marsReadImage};
