// MacPaint pages (plain or in a MacBinary wrapper) and Acorn RISC OS sprite
// files (several sprites, one chosen by the page number).
#include <cstdlib>
#include <cstring>

#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/homecomputer/homecomputer.h"
#include "lib/core/format_table.h"

// ---- MacPaint

int macPaintFindRows(FileStream* stream, uint32_t* version) {
    // Handles both forms by trying the plain one first. A first word above 2 cannot be a plain
    // file's version, so the type text of a wrapper is looked for and the version is read again
    // behind its 128 bytes. *version may have been written even when 0 is returned.
    uint8_t word[4];
    if (streamRead(word, 1, 4, stream) != 4) return 0;
    *version = be32(word);
    int64_t rows = 512;
    if (*version > 2) {
        uint8_t type[8];
        if (!streamSeekInside(stream, 65) || streamRead(type, 1, 8, stream) != 8 ||
            std::memcmp(type, "PNTGMPNT", 8) != 0)
            return 0;
        if (!streamSeekInside(stream, 128) || streamRead(word, 1, 4, stream) != 4) return 0;
        *version = be32(word);
        if (*version > 2) return 0;
        // The wrapper's 128 bytes plus the 512 of the header proper.
        rows = 640;
    }
    // A file that ends exactly where its rows should start is refused as well.
    return streamSeekInside(stream, rows) && streamBytesLeft(stream) > 0 ? 1 : 0;
}

ImageResult macPaintReadImage(FileStream* stream, ReadContext* ctx) {
    uint32_t version;
    // Known by its name: a file of it too short to hold the header and rows was cut.
    if (!macPaintFindRows(stream, &version)) {
        // The limit is 1232 bytes. The name is asked about last, and without a match the file is
        // left for other readers as not recognised.
        const bool cut = stream->size > 0 && stream->size < 512 + 720 && readerNamedForEntry(ctx);
        return cut ? readerCutShort(ctx, "MacPaint") : ImageResult(kImageNotRecognised);
    }
    ImageHeaderRecord h;
    readerHeaderBilevel(&h, "Apple Macintosh MacPaint", 576, 720);
    // 576 pixels at one bit each make 72 bytes.
    h.bytesPerPlane = 72;
    h.compression = kCompressRle;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    for (int y = 0; y < 720 && r == kImageOk; ++y) {
        // Each row is unpacked on its own to exactly 72 bytes. A row that fails is not delivered
        // and ends the loop, while the rows before it have already gone out.
        r = streamReadPackBits(stream, h.rowBuffer, 72);
        if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
    }
    // MacPaint stores black as a set bit, hence the inverted grey palette.
    readerEndImage(ctx, kPalFormGreyInverted, 0, nullptr);
    return r;
}

// ---- Acorn sprites

int acornSpriteReadArea(FileStream* stream, AcornSpriteArea* area) {
    // Three words are read, but only the first two are kept.
    uint8_t b[12];
    if (streamRead(b, 1, 12, stream) != 12) return 1;
    area->count = le32(b);
    area->first = le32(b + 4);
    return 0;
}

int acornSpriteModeBits(uint32_t mode, int* bits) {
    // Indexed by the old screen mode number. The zeros at 3, 6 and 7 mark modes that are refused,
    // since 0 bits makes the function return 1.
    static const int8_t kOld[32] = {1, 2, 4, 0, 1, 2, 0, 0, 2, 4, 8, 2, 4, 8, 4, 8,
                                    4, 4, 1, 2, 4, 8, 4, 1, 8, 1, 2, 4, 8, 1, 2, 4};
    // Types 6 to 8 give 24 bits, which acornSpriteReadImage passes on to the next reader; 9 and
    // above give 0 and are refused.
    static const int8_t kNew[9] = {1, 2, 4, 8, 16, 32, 24, 24, 24};
    *bits = 0;
    if (mode <= 31)
        *bits = kOld[mode];
    else if (mode > 254 && !(mode & 1)) {
        const uint32_t type = mode >> 27 & 15;
        *bits = type < 9 ? kNew[type] : 0;
    }
    return *bits ? 0 : 1;
}

int acornSpriteReadHeader(FileStream* stream, AcornSprite* sprite) {
    uint8_t b[44];
    if (streamRead(b, 1, 44, stream) != 44) return 1;
    sprite->next = le32(b);
    // The file stores words and height less one. Widening before the addition keeps 0xFFFFFFFF
    // from wrapping to 0.
    sprite->words = int64_t(le32(b + 16)) + 1;
    sprite->height = int64_t(le32(b + 20)) + 1;
    sprite->firstBit = le32(b + 24);
    sprite->lastBit = le32(b + 28);
    sprite->imageOffset = le32(b + 32);
    sprite->maskOffset = le32(b + 36);
    // The other fields are filled in by now, even when the mode is refused.
    return acornSpriteModeBits(le32(b + 40), &sprite->bits);
}

namespace {

// Pixels of a sprite row: the words' bits less the unused ends, by depth.
int64_t acornSpriteWidth(const AcornSprite& s) {
    // shift is the base-2 logarithm of the depth, so bit counts become pixel counts by shifting.
    // Two words of 4-bit pixels with firstBit 0 and lastBit 15 give 16 - 4 - 0 = 12 pixels. This
    // needs a depth that is a power of two, so 24 must be dealt with before the call.
    int shift = 0;
    for (int b = s.bits; b > 1; b >>= 1) ++shift;
    return ((s.words * 32) >> shift) - ((31 - int64_t(s.lastBit)) >> shift) - (int64_t(s.firstBit) >> shift);
}

// Entries 0 to 7 run from white down to black; the other eight are colours.
const uint8_t kAcornGrey4[48] = {0xFF, 0xFF, 0xFF, 0xDD, 0xDD, 0xDD, 0xBB, 0xBB, 0xBB, 0x99, 0x99, 0x99,
                                 0x77, 0x77, 0x77, 0x55, 0x55, 0x55, 0x33, 0x33, 0x33, 0x00, 0x00, 0x00,
                                 0x00, 0x44, 0x99, 0xEE, 0xEE, 0x00, 0x00, 0xCC, 0x00, 0xDD, 0x00, 0x00,
                                 0xEE, 0xEE, 0xBB, 0x55, 0x88, 0x00, 0xFF, 0xBB, 0x00, 0x00, 0xBB, 0xFF};

// The default palette of a depth of 8 bits or fewer, as red, green, blue.
void acornDefaultPalette(int bits, uint8_t* rgb) {
    static const uint8_t kTwo[12] = {0, 0, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF};
    // Entries beyond those set below stay black.
    std::memset(rgb, 0, 768);
    if (bits == 1) {
        rgb[3] = rgb[4] = rgb[5] = 0xFF;
    } else if (bits == 2) {
        std::memcpy(rgb, kTwo, sizeof kTwo);
    } else if (bits == 4) {
        std::memcpy(rgb, kAcornGrey4, sizeof kAcornGrey4);
    } else {
        for (int i = 0; i < 256; ++i) {
            // The low two bits of the index lighten all three channels alike; the higher bits add
            // 0x44 or 0x88 to one channel each. Index 20 (4 + 16) gives red 0xCC with green and
            // blue 0, and index 255 gives 0x33 + 0x44 + 0x88 = 0xFF in each.
            const int base = 0x11 * (i & 3);
            rgb[3 * i] = uint8_t(base + (i & 4 ? 0x44 : 0) + (i & 16 ? 0x88 : 0));
            rgb[3 * i + 1] = uint8_t(base + (i & 32 ? 0x44 : 0) + (i & 64 ? 0x88 : 0));
            rgb[3 * i + 2] = uint8_t(base + (i & 8 ? 0x44 : 0) + (i & 128 ? 0x88 : 0));
        }
    }
}

// The palette a sprite carries between its header and its pixels (and mask):
// pairs of words 0xBBGGRR00, the first of each pair the colour. Only a full
// table for the depth is taken (the short tables of old 256-colour sprites
// are tints of the default one); false leaves rgb as it was.
bool acornStoredPalette(FileStream* stream, int64_t spriteStart, const AcornSprite& s, uint8_t* rgb) {
    constexpr uint32_t kHeaderBytes = 44;
    uint32_t end = s.imageOffset;
    // The mask may be stored before the pixels, so the palette ends at whichever comes first.
    if (s.maskOffset > kHeaderBytes && s.maskOffset < end) end = s.maskOffset;
    // The depth must be 8 or less, or the entries would overflow pairs. A 4-bit sprite needs 16 *
    // 8 = 128 bytes here, so its first offset must be at least 172.
    const uint32_t entries = 1u << s.bits;
    if (end < kHeaderBytes || (end - kHeaderBytes) / 8 < entries) return false;
    uint8_t pairs[256 * 8];
    if (!streamSeekInside(stream, spriteStart + kHeaderBytes) || streamRead(pairs, 8, entries, stream) != entries)
        return false;
    // The word 0xBBGGRR00 is stored low byte first, as 00 RR GG BB, so the three bytes from offset
    // 1 are already in red, green, blue order. Nothing is copied until all pairs have been read.
    for (uint32_t i = 0; i < entries; ++i) std::memcpy(rgb + 3 * i, pairs + 8 * i + 1, 3);
    return true;
}

}  // namespace

// Follows the chain of headers to the wanted sprite, checks its size, settles the palette, and
// only then begins the image. From there on one row of words at a time is turned into palette
// indices or into red, green and blue.
ImageResult acornSpriteReadImage(FileStream* stream, ReadContext* ctx) {
    AcornSpriteArea area;
    if (acornSpriteReadArea(stream, &area)) return kImageNotRecognised;
    if (area.count == 0 || area.first < 4) return kImageNotRecognised;
    ctx->imageCount = int32_t(area.count > 0x7FFFFFFF ? 0x7FFFFFFF : area.count);
    // The page is held within 0 and count - 1 and written back, so the context names the sprite
    // really shown.
    int64_t page = ctx->params.page < 0 ? 0 : ctx->params.page;
    if (page >= int64_t(area.count)) page = int64_t(area.count) - 1;
    ctx->params.page = int32_t(page);

    AcornSprite s{};
    int64_t at = int64_t(area.first) - 4;
    for (int64_t i = 0;; ++i) {
        // Each sprite gives only the distance to the next, so every header up to the page is read
        // and checked. A bad one on the way refuses the file even if the wanted sprite is good. On
        // leaving the loop, s and at belong to the chosen sprite.
        if (!streamSeekInside(stream, at) || acornSpriteReadHeader(stream, &s)) return kImageNotRecognised;
        if (s.firstBit > 31 || s.lastBit > 31 || s.firstBit >= s.lastBit) return kImageNotRecognised;
        if (i == page) break;
        at += s.next;
    }
    // 24-bit sprites have no agreed layout here; the next reader may know them.
    if (s.bits == 24) return kImageTryNext;
    const int64_t width = acornSpriteWidth(s);
    // Limiting the width also limits s.words, which keeps the row size below small. The header
    // takes 32-bit sizes, so this comes before the casts.
    if (width < 1 || width > 0xFFFF || s.height > 0xFFFF) return kImageNotRecognised;
    // A row is the sprite's whole words, whatever its unused bits.
    const size_t rowBytes = size_t(s.words) * 4;
    // 16- and 32-bit pixels go out as 24-bit colour; shallower ones go out as one palette index a
    // byte.
    const bool deep = s.bits > 8;

    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Sprite (Risc OS)", int32_t(width), int32_t(s.height), deep ? 24 : int16_t(s.bits));
    if (deep) {
        h.bytesPerPlane = int32_t(width * 3);
    } else {
        h.layoutFlags = kRowUnpackedSamples;
        h.bytesPerPlane = int32_t(width);
    }
    uint8_t palette[768];
    if (!deep) {
        acornDefaultPalette(s.bits, palette);
        // The result can be ignored: on failure the default palette set just before stays in
        // place.
        acornStoredPalette(stream, at, s, palette);
    }
    // Looking for the palette moves the stream, so the seek to the pixels has to follow it.
    if (!streamSeekInside(stream, at + s.imageOffset)) return kImageNotRecognised;
    uint8_t* row = static_cast<uint8_t*>(checkedMalloc(rowBytes + 32));
    if (!row) return kImageNoMemory;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) {
        std::free(row);
        return r;
    }
    // Shifting a 32-bit value by 32 is undefined in C++, so that depth gets its mask directly.
    const uint32_t mask = s.bits == 32 ? 0xFFFFFFFFu : (1u << s.bits) - 1;
    for (int64_t y = 0; y < s.height && r == kImageOk; ++y) {
        // A short row is not shown. The rows before it have been delivered, and the image is still
        // ended below.
        if (streamRead(row, 1, rowBytes, stream) != rowBytes) {
            r = kImageReadError;
            break;
        }
        for (int64_t x = 0; x < width; ++x) {
            // Pixels run from the lowest bit of each little-endian word upwards. At 4 bits with
            // firstBit 0, pixel 9 starts at bit 36: the word at byte 4, shifted right by 4.
            const uint64_t bit = s.firstBit + uint64_t(x) * uint64_t(s.bits);
            const uint32_t v = le32(row + bit / 32 * 4) >> (bit % 32) & mask;
            if (!deep) {
                h.rowBuffer[x] = uint8_t(v);
            } else if (s.bits == 16) {
                // Five bits a channel, red lowest.
                h.rowBuffer[3 * x] = uint8_t((v & 31) * 255 / 31);
                // Multiplying before dividing spreads 0 to 31 over the full range: 31 becomes 255
                // and 16 becomes 131.
                h.rowBuffer[3 * x + 1] = uint8_t((v >> 5 & 31) * 255 / 31);
                h.rowBuffer[3 * x + 2] = uint8_t((v >> 10 & 31) * 255 / 31);
            } else {
                // Red is the lowest byte here too, and the top byte is dropped.
                h.rowBuffer[3 * x] = uint8_t(v);
                h.rowBuffer[3 * x + 1] = uint8_t(v >> 8);
                h.rowBuffer[3 * x + 2] = uint8_t(v >> 16);
            }
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    std::free(row);
    // palette was never filled for deep sprites, so it must not be passed on for them.
    if (deep) {
        readerEndImage(ctx, 0, 0, nullptr);
    } else {
        readerEndImage(ctx, 0x100, 8, palette);
    }
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtAcorn = {0, "acorn", "Acorn Sprite", "acorn", acornSpriteReadImage};
extern const FormatDescriptor fmtMac = {0, "mac", "Mac Paint", "mac,mpnt,macp,pntg,pnt,paint", macPaintReadImage};
