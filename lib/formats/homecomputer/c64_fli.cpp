// FLI, AFLI and BFLI pictures (a screen memory per pixel row of a cell) and
// the interlaced pictures of Fun Painter II and GunPaint (two multicolour
// frames, one pixel apart, blended into one true-colour picture).
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/homecomputer/c64.h"
#include "lib/core/format_table.h"

namespace {

// Turns C64 pictures that use a different screen memory for each pixel row of a cell into rows for
// the read pipeline. Each reader checks the opening bytes, then gathers the stored parts into one
// zero-filled block of kBlockBytes. The block holds one bitmap with eight 2048-byte screens for
// the FLI family, or two bitmaps with two sets of 1024-byte screens for the interlaced pair.
// fliDecodeRows or ifliDecodeRows then walks it, finding cell and screen from y / 8 and y % 8.
// Data that ends early leaves zeros, is still drawn, and is reported through c64ShortResult.
constexpr size_t kBlockBytes = 0x8400;
// FLI layout: at most 16000 bitmap bytes, then 8 x 2048 screen bytes from 16384 to 32768, then
// 1024 colour bytes up to 33792, which is kBlockBytes.
constexpr size_t kBitmapAt = 0, kScreensAt = 16384, kScreenBytes = 2048, kColorAt = 32768;
// Interlaced layout: frame A's bitmap stands at 0, and both frames share the colour memory at
// kColorAt. A set of eight screens takes 8192 bytes, so set A ends where set B begins and set B
// ends at kColorAt.
constexpr size_t kSetBitmapB = 8192, kSetScreensA = 16384, kSetScreensB = 24576, kSetScreenBytes = 1024;

// The values index kFliNames, so the two lists must keep the same order.
enum FliVariant { kFli = 0, kAfli = 1, kBfli = 2 };
const char* const kFliNames[] = {"FLI", "AFLI", "BFLI"};

// Reads count bytes to block + at; false on a short read (the rest stays zero).
bool readInto(FileStream* stream, uint8_t* block, size_t at, size_t count) {
    return streamRead(block + at, 1, count, stream) == count;
}

// Writes one palette index a byte for each variant: AFLI takes one bitmap bit per pixel, the
// others a bit pair for two pixels. backgrounds is read only for kFli and must hold 206 bytes (6 +
// row 199). The caller keeps ownership of block.
ImageResult fliDecodeRows(int variant, const uint8_t* block, const uint8_t* backgrounds, ReadContext* ctx) {
    ImageHeaderRecord h;
    ImageResult r = c64BeginImage(ctx, &h, 320, variant == kBfli ? 400 : 200, 4, 320, kRowUnpackedSamples,
                                  kFliNames[variant]);
    if (r) return r;
    for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
        const int32_t cellRow = y / 8, s = y % 8;
        // For y = 13, cellRow is 1 and s is 5: the bitmap row starts at 320 + 5 = 325 and the
        // screen row at 16384 + 5 * 2048 + 40 = 26664. Neighbouring cells are 8 bitmap bytes apart
        // but only 1 screen byte apart.
        const uint8_t* bitmap = block + kBitmapAt + cellRow * 320 + s;
        const uint8_t* screen = block + kScreensAt + s * kScreenBytes + cellRow * 40;
        uint8_t* out = h.rowBuffer;
        if (variant == kAfli) {
            // The first three cells are hidden behind the border colour on the machine.
            std::memset(out, 15, 24);
            for (int32_t x = 24; x < 320; ++x) {
                // A set bit takes the high nibble of the cell's screen byte, a clear bit the low
                // one, leftmost pixel in the top bit. With v = 0x5C, set pixels get 5 and clear
                // ones 12.
                const uint8_t v = screen[x / 8];
                out[x] = (bitmap[(x / 8) * 8] >> (7 - x % 8)) & 1 ? uint8_t(v >> 4) : uint8_t(v & 0x0F);
            }
        } else {
            // Per-row backgrounds above 15 show their low nibble, as the machine's register does.
            const uint8_t background = variant == kFli ? uint8_t(backgrounds[6 + y] & 0x0F) : 0;
            for (int32_t j = 0; j < 160; ++j) {
                // Colour memory has 1024 bytes but a BFLI picture has 2000 cells, so the colour
                // index below wraps: row 25, column 30 is cell 1030 and takes byte 6.
                const int32_t c = j / 4;
                const int p = (bitmap[c * 8] >> (6 - 2 * (j % 4))) & 3;
                uint8_t colour;
                // Pair 0 shows the background even in the first three cells. There (j below 12, or
                // 24 pixels) the other pairs give fixed indices and screen and colour memory are
                // ignored.
                if (p == 0)
                    colour = background;
                else if (j < 12)
                    colour = p == 3 ? 9 : 15;
                else if (p == 1)
                    colour = screen[c] >> 4;
                else if (p == 2)
                    colour = screen[c] & 0x0F;
                else
                    colour = block[kColorAt + (cellRow * 40 + c) % 1024] & 0x0F;
                out[2 * j] = out[2 * j + 1] = colour;
            }
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    // Runs after a failed row too, since the image was begun; only a failed begin returns without
    // it.
    readerEndImage(ctx, 0, 8, fliPalette);
    return r;
}

// One frame's colour for a pair: 0 black, 1 and 2 the screen byte's nibbles,
// 3 the shared colour memory.
inline const uint8_t* ifliColour(int pair, uint8_t screen, uint8_t color) {
    // Pair 2 with screen byte 0x5C gives index 12, so the result points at byte 36 of ifliPalette.
    // The three bytes belong to the palette and are only to be read.
    const int index = pair == 0 ? 0 : pair == 1 ? screen >> 4 : pair == 2 ? screen & 0x0F : color & 0x0F;
    return ifliPalette + 3 * index;
}

// Blends the frames in a single pass from left to right. Each step finishes a pixel the step
// before left half done, so the order of j matters. row must hold 321 pixels of three bytes.
ImageResult ifliDecodeRows(const uint8_t* block, uint8_t* row, ReadContext* ctx) {
    ImageResult r = kImageOk;
    for (int32_t y = 0; y < 200 && r == kImageOk; ++y) {
        const int32_t cellRow = y / 8, s = y % 8;
        // The first pixel has no frame B pair to its left, so it is blended with black. Without
        // this it would mix in the value left by the row above.
        std::memset(row, 0, 3);
        for (int32_t j = 0; j < 160; ++j) {
            const int32_t c = j / 4, cell = cellRow * 40 + c;
            const size_t at = size_t(cellRow) * 320 + size_t(c) * 8 + size_t(s);
            const int shift = 6 - 2 * (j % 4);
            const uint8_t color = block[kColorAt + size_t(cell)];
            const uint8_t* a = ifliColour((block[at] >> shift) & 3, block[kSetScreensA + s * kSetScreenBytes + cell], color);
            const uint8_t* b = ifliColour((block[kSetBitmapB + at] >> shift) & 3,
                                          block[kSetScreensB + s * kSetScreenBytes + cell], color);
            // Pair j covers pixels 2j and 2j + 1 in frame A, but 2j + 1 and 2j + 2 in frame B. If
            // a channel is 200 in A and 100 in B for j = 0, pixel 0 becomes 100, pixel 1 becomes
            // 150, and pixel 2 holds 100 until the next pair's A value is averaged in.
            uint8_t* px = row + 6 * j;
            for (int k = 0; k < 3; ++k) {
                px[k] = uint8_t((px[k] + a[k]) / 2);
                px[3 + k] = uint8_t((a[k] + b[k]) / 2);
                px[6 + k] = b[k];
            }
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    return r;
}

// Takes ownership of block and frees it whether or not the image could be begun, so callers must
// not touch it afterwards.
ImageResult deliverInterlaced(ReadContext* ctx, uint8_t* block, const char* text) {
    ImageHeaderRecord h;
    // 321 pixels a row: frame B reaches one pixel past the picture.
    ImageResult r = c64BeginImage(ctx, &h, 320, 200, 24, 963, 0, text);
    if (r == kImageOk) {
        r = ifliDecodeRows(block, h.rowBuffer, ctx);
        readerEndImage(ctx, 0, 0, nullptr);
    }
    std::free(block);
    return r;
}

}  // namespace

// Tells the variant from the first bytes, reads its parts in file order into the common layout,
// and decodes once. Nothing is allocated until the file has been accepted.
ImageResult fliReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t sig[2];
    if (streamRead(sig, 1, 2, stream) != 2) return kImageReadError;
    int variant;
    bool table = false;
    // FLI pictures are known by their load address and size; one named as
    // one that is shorter than the picture was cut (the rows it holds shown).
    const auto fliSize = [&](int64_t least) {
        if (stream->size < least && readerNamedForEntry(ctx)) return true;
        // A file shorter than least gives a negative difference, which the unsigned cast makes
        // huge, so it fails. With least = 17474, sizes up to 19522 pass.
        return uint64_t(stream->size - least) <= 2048;
    };
    if (sig[0] == 0x00 && sig[1] == 0x3B) {
        variant = kFli;
        table = true;
        // 2 address bytes + 256 backgrounds + 1024 colours + 8 x 1024 screens + 8000 bitmap bytes
        // = 17474.
        if (!fliSize(17474)) return kImageNotRecognised;
    } else if (sig[0] == 0x00 && sig[1] == 0x3C) {
        variant = kFli;
        // The same sum without the 256 background bytes; the backgrounds then stay zero, which is
        // colour 0.
        if (!fliSize(17218)) return kImageNotRecognised;
    } else if (sig[0] == 0x00 && sig[1] == 0x40) {
        variant = kAfli;
    } else if (sig[0] == 0xFF && sig[1] == 0x3B) {
        variant = kBfli;
        if (streamGetc(stream) != 0x62) return kImageNotRecognised;
    } else {
        return kImageNotRecognised;
    }
    // The extra 256 bytes hold the per-row backgrounds, so one free releases both.
    uint8_t* block = static_cast<uint8_t*>(checkedCalloc(kBlockBytes + 256));
    if (!block) return kImageNoMemory;
    uint8_t* backgrounds = block + kBlockBytes;
    // Combined with &=, which does not short-circuit: the later reads still run and the flag stays
    // false once one has come up short.
    bool whole = true;
    auto screen = [](int k) { return kScreensAt + size_t(k) * kScreenBytes; };
    if (variant == kFli) {
        if (table) whole &= readInto(stream, backgrounds, 0, 256);
        whole &= readInto(stream, block, kColorAt, 1024);
        for (int k = 0; k < 8; ++k) whole &= readInto(stream, block, screen(k), 1024);
        whole &= readInto(stream, block, kBitmapAt, 8000);
    } else if (variant == kAfli) {
        for (int k = 0; k < 8; ++k) whole &= readInto(stream, block, screen(k), 1024);
        whole &= readInto(stream, block, kBitmapAt, 8000);
    } else {
        whole &= readInto(stream, block, kColorAt, 1024);
        for (int k = 0; k < 8; ++k) {
            // Only 1000 of each stored 1024 bytes are cells; the 24 after them are skipped.
            whole &= readInto(stream, block, screen(k), 1000);
            streamSkip(stream, 24);
        }
        whole &= readInto(stream, block, kBitmapAt, 8000);
        streamSkip(stream, 192);
        // The lower half's first cell row sits at the end of each stored part.
        for (int k = 0; k < 8; ++k) {
            // The second part of 1024 bytes starts with cells 1024 to 1999, then 24 skipped bytes,
            // then cells 1000 to 1023. The offsets put them back in order, so the decoder can
            // index cells 0 to 1999 directly.
            whole &= readInto(stream, block, screen(k) + 1024, 976);
            streamSkip(stream, 24);
            whole &= readInto(stream, block, screen(k) + 1000, 24);
        }
        // The bitmap is split the same way at 8 bytes a cell: 24 cells are 192 bytes, and 7808 +
        // 192 + 192 = 8192.
        whole &= readInto(stream, block, kBitmapAt + 8192, 7808);
        streamSkip(stream, 192);
        whole &= readInto(stream, block, kBitmapAt + 8000, 192);
    }
    const ImageResult r = fliDecodeRows(variant, block, backgrounds, ctx);
    std::free(block);
    // A short file shows what it held and says it was short, under the
    // name of the variant it is (the three share one row).
    if (r == kImageOk && !whole) readerSetTruncated(ctx, kFliNames[variant]);
    return c64ShortResult(r, whole);
}

ImageResult funPainterReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[18];
    if (streamRead(head, 1, 16, stream) != 16 || head[0] != 0xF0 || head[1] != 0x3F ||
        std::memcmp(head + 2, "FUNPAINT (MT) ", 14) != 0)
        return kImageNotRecognised;
    // Unpacked data runs screens A, bitmap A, colours, screens B, bitmap B, the last from 25576 to
    // 33576. The 100 bytes after that are not shown, so a file lacking only them counts as whole.
    constexpr size_t kData = 33676, kNeeded = 25576 + 8000;
    uint8_t* data = static_cast<uint8_t*>(checkedCalloc(33932));
    if (!data) return kImageNoMemory;
    const int compression = streamGetc(stream);
    streamGetc(stream);
    size_t produced;
    if (compression == 0) {
        produced = streamRead(data, 1, kData, stream);
    } else {
        StreamByteReader* in = static_cast<StreamByteReader*>(std::malloc(sizeof(StreamByteReader)));
        if (!in) {
            std::free(data);
            return kImageNoMemory;
        }
        byteReaderInit(in, stream, -1);
        produced = c64DecodeRuns(in, C64RunCode{0xAD, true, false, false}, data, kData, kData);
        std::free(in);
    }
    uint8_t* block = static_cast<uint8_t*>(checkedCalloc(kBlockBytes));
    if (!block) {
        std::free(data);
        return kImageNoMemory;
    }
    // The copies use fixed offsets whatever produced was; a short file yields zeros because data
    // was allocated zeroed.
    std::memcpy(block, data + 8192, 8000);
    std::memcpy(block + kSetBitmapB, data + 25576, 8000);
    std::memcpy(block + kColorAt, data + 16384, 1000);
    std::memcpy(block + kSetScreensA, data, 8192);
    std::memcpy(block + kSetScreensB, data + 17384, 8192);
    std::free(data);
    const ImageResult r = deliverInterlaced(ctx, block, "Fun Painter II");
    return c64ShortResult(r, produced >= kNeeded);
}

ImageResult gunPaintReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[14];
    if (streamRead(b, 1, 2, stream) != 2 || (b[0] | b[1] << 8) != 0x4000) return kImageNotRecognised;
    // The signature lies at data offset 1000, in the 24 bytes of the first 1024-byte screen that
    // no cell uses. The stream is therefore sent back to 2 before the screens are read.
    streamSkip(stream, 1000);
    if (streamRead(b, 1, 14, stream) != 14) return kImageReadError;
    if (std::memcmp(b, "GUNPAINT (JZ) ", 14) != 0) return kImageNotRecognised;
    uint8_t* block = static_cast<uint8_t*>(checkedCalloc(kBlockBytes));
    if (!block) return kImageNoMemory;
    streamSeek(stream, 2, SEEK_SET);
    bool whole = readInto(stream, block, kSetScreensA, 8192);
    whole &= readInto(stream, block, 0, 8192);
    whole &= readInto(stream, block, kColorAt, 1024);
    whole &= readInto(stream, block, kSetScreensB, 8192);
    // Complete once the 8000 shown bytes of the second bitmap are there.
    whole &= streamRead(block + kSetBitmapB, 1, 8192, stream) >= 8000;
    const ImageResult r = deliverInterlaced(ctx, block, "IFLI");
    return c64ShortResult(r, whole);
}

// ---- format table rows
extern const FormatDescriptor fmtGun = {0, "gun", "GunPaint", "gun,ifl", gunPaintReadImage};
// A const object at namespace scope has internal linkage unless declared extern, so the keyword
// lets the table refer to this row from elsewhere.
extern const FormatDescriptor fmtFp2 = {kFormatProbe, "fp2", "Fun Painter II", "fp2,fun", funPainterReadImage};
extern const FormatDescriptor fmtBfli = {0, "bfli", "BFLI", "bfl,bfli,fli,flp,afl", fliReadImage};
