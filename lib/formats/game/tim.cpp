// PlayStation TIM, PlayStation 2 TIM2 and the TXC variant.
#include <cstring>

#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/game/game.h"
#include "lib/core/format_table.h"

// Reads three related texture layouts into the shared row pipeline. One reader handles its whole
// file alone; the other two end in a common picture decoder, fed either by a header parsed from
// the stream or by one filled in by hand. Each decode opens the image, fills the row buffer line
// by line, and closes the image with the palette, so colours are handed over after the pixels.
// Positions are computed in 64 bits and pass through one range-checked seek.
bool gameSeek(FileStream* stream, int64_t offset) {
    // Callers add 32-bit values from the file to their offsets, so the range is tested before the
    // cast; otherwise a large sum could wrap to a valid-looking position.
    if (offset < 0 || offset > INT32_MAX) return false;
    return streamSeek(stream, int32_t(offset), SEEK_SET) == 0;
}


namespace {

// Swaps the nibbles so that the left pixel of each pair is the high one.
void swapNibbles(uint8_t* row, size_t count) {
    // The cast drops the bits shifted above the byte: 0x21 becomes 0x12.
    for (size_t i = 0; i < count; ++i) row[i] = uint8_t(row[i] << 4 | row[i] >> 4);
}

int64_t alignUp(int64_t v, int alignment) {
    // Alignment is a code, not a byte count: 1 selects 128 and other values 16. Offset 16 thus
    // moves to 128 with code 1 and stays at 16 with code 0.
    const int64_t a = alignment == 1 ? 128 : 16;
    return (v + a - 1) / a * a;
}

// Stored CLUT entry j to its palette slot: blocks of 32 with entries 8-15
// and 16-23 exchanged, unless the table is stored in index order.
int clutSlot(int j, bool indexOrder, int bits) {
    if (indexOrder || bits == 4) return j;
    const int n = j % 32;
    // Entry 40 has n = 8 and goes to slot 48, and entry 48 goes back to 40, so the mapping is its
    // own inverse and no slot is written twice.
    return j - n + (n >= 8 && n < 16 ? n + 8 : n >= 16 && n < 24 ? n - 8 : n);
}

}  // namespace

ImageResult timReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[8];
    if (streamRead(head, 1, 8, stream) != 8 || le32(head) != 0x10) return kImageNotRecognised;
    const uint32_t flags = le32(head + 4);
    const int mode = int(flags & 7);
    // Modes other than 1, 2 and 3 are read as 4-bit.
    const int bits = mode == 1 ? 8 : mode == 2 ? 16 : mode == 3 ? 24 : 4;
    uint8_t palette[768];
    // Without a colour table the indices show as a grey ramp.
    const int entries = bits == 4 ? 16 : 256;
    for (int i = 0; i < 256; ++i) {
        // Sixteen entries step by 17 up to 255; slots past the last usable index stay black.
        const uint8_t v = uint8_t(i < entries ? i * 255 / (entries - 1) : 0);
        palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = v;
    }
    if (bits <= 8 && (flags & 8)) {
        uint8_t clutHead[12];
        if (streamRead(clutHead, 1, 12, stream) != 12) return kImageReadError;
        uint8_t clut[512];
        if (streamRead(clut, 2, size_t(entries), stream) != size_t(entries)) return kImageReadError;
        for (int i = 0; i < entries; ++i) {
            const uint16_t w = le16(clut + 2 * i);
            palette[3 * i] = uint8_t((w & 31) << 3);
            palette[3 * i + 1] = uint8_t(((w >> 5) & 31) << 3);
            palette[3 * i + 2] = uint8_t(((w >> 10) & 31) << 3);
        }
        // The stored length counts from its own field at offset 8, so this lands on the pixel
        // block even when the colour block holds more than the one table read above. A 16-entry
        // table gives 12 + 32 = 44 and a seek to 52.
        if (!gameSeek(stream, 8 + int64_t(le32(clutHead)))) return kImageReadError;
    }
    uint8_t block[12];
    if (streamRead(block, 1, 12, stream) != 12) return kImageReadError;
    // The stored width counts 16-bit units: 64 units are 256 pixels at 4 bits and 128 at 8 bits.
    const int32_t width = int32_t(le16(block + 8)) * 16 / bits;
    const int32_t height = le16(block + 10);
    if (width < 1 || width > 32000 || height < 1 || height > 32000) return kImageNotRecognised;

    ImageHeaderRecord h;
    readerHeaderPixels(&h, nullptr, width, height, int16_t(bits));
    h.bytesPerPlane = width * bits / 8;
    if (bits == 16) {
        h.layoutFlags = kRow555RedLow;
        h.bitsPerPlane = 15;
    }
    readerFormatText(&h, "TIM PSX");
    // The row buffer is used only after this succeeds, and a failure returns without closing the
    // image.
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    const size_t rowBytes = size_t(width) * size_t(bits) / 8;
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        if (streamRead(h.rowBuffer, 1, rowBytes, stream) != rowBytes) {
            r = kImageReadError;
            break;
        }
        // At 4 bits the width is a multiple of 4, so halving it loses no pixel.
        if (bits == 4) swapNibbles(h.rowBuffer, size_t(width / 2));
        r = readerPutLines(ctx, -1, -1, 1);
    }
    // Also reached after a short read, so the rows already delivered still get their palette.
    readerEndImage(ctx, bits > 8 ? 0 : 0x100, 8, bits > 8 ? nullptr : palette);
    return r;
}

// Copies the fields without judging them; the decoder checks the image type. A short read leaves
// the caller's header untouched.
ImageResult tim2ReadPictureHeader(FileStream* stream, Tim2PictureHeader* header) {
    uint8_t b[36];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return kImageReadError;
    header->totalSize = le32(b);
    header->clutSize = le32(b + 4);
    header->imageSize = le32(b + 8);
    header->headerSize = le16(b + 12);
    header->clutColours = le16(b + 14);
    header->pictureFormat = b[16];
    header->mipmaps = b[17];
    header->clutType = b[18];
    header->imageType = b[19];
    header->width = le16(b + 20);
    header->height = le16(b + 22);
    return kImageOk;
}

ImageResult tim2DecodePicture(FileStream* stream, const Tim2PictureHeader& header, int64_t position, int alignment,
                              ReadContext* ctx) {
    static const int kBits[6] = {0, 16, 24, 32, 4, 8};
    // Type 0 and types above 5 give 0 bits and are refused before anything is seeked or opened.
    const int bits = header.imageType < 6 ? kBits[header.imageType] : 0;
    if (!bits) return readerFail(ctx, kImageTryNext, kFailBadHeader, "TIM : Bad picture's format !");
    // A 4-bit row is read as whole pixel pairs; the buffer holds whole
    // pixels, so an odd width leaves the last one 0.
    const size_t rowBytes = bits == 4 ? (size_t(header.width + 1) * 4 - 1) / 8 : size_t(header.width) * size_t(bits / 8);
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "TIM PS2", header.width, header.height, bits);
    if (bits == 16) {
        h.layoutFlags = kRow555RedLow;
        h.bitsPerPlane = 15;
    }
    // Both the pixels and the colour table are located from this point, the table by adding the
    // image size.
    const int64_t base = position + header.headerSize;
    if (!gameSeek(stream, alignUp(base, alignment))) return kImageReadError;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
        // Clears the bytes the read below does not reach, which could otherwise carry over from an
        // earlier row.
        std::memset(h.rowBuffer, 0, size_t(h.bytesPerPlane));
        if (streamRead(h.rowBuffer, 1, rowBytes, stream) != rowBytes) {
            r = kImageReadError;
            break;
        }
        if (bits == 4) swapNibbles(h.rowBuffer, rowBytes);
        r = readerPutLines(ctx, -1, -1, 1);
    }
    // Only indexed pictures have a use for a table; larger ones are never read.
    if ((header.clutType & 3) == 0 || header.clutSize == 0 || bits > 8) {
        readerEndImage(ctx, 0, 8, nullptr);
        return r;
    }
    uint8_t palette[768] = {};
    const int form = header.clutType & 3;
    // Forms 1, 2 and 3 take 2, 3 and 4 bytes an entry; the fourth byte is read but not used.
    const size_t entrySize = form == 1 ? 2 : form == 2 ? 3 : 4;
    // The count follows the pixel depth, 16 or 256, not the header's colour count, so the table
    // fits the 1024-byte buffer.
    const int entries = 1 << bits;
    uint8_t clut[256 * 4];
    size_t got = 0;
    // A failed seek leaves got at 0 and the palette black; the image is still closed before the
    // error is returned.
    if (gameSeek(stream, base + header.imageSize)) got = streamRead(clut, entrySize, size_t(entries), stream);
    for (int j = 0; j < int(got); ++j) {
        uint8_t* slot = palette + 3 * clutSlot(j, header.clutType & 0x80, bits);
        const uint8_t* e = clut + size_t(j) * entrySize;
        if (form == 1) {
            const uint16_t w = le16(e);
            // Scales 31 to the full 255, where the shift in timReadImage stops at 248.
            slot[0] = uint8_t((w & 31) * 255 / 31);
            slot[1] = uint8_t(((w >> 5) & 31) * 255 / 31);
            slot[2] = uint8_t(((w >> 10) & 31) * 255 / 31);
        } else {
            std::memcpy(slot, e, 3);
        }
    }
    readerEndImage(ctx, 0x100, 8, palette);
    // An error from the rows takes precedence; a short table turns an otherwise good read into a
    // read error.
    return r == kImageOk && got != size_t(entries) ? ImageResult(kImageReadError) : r;
}

ImageResult tim2ReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[16];
    if (streamRead(head, 1, 16, stream) != 16 || std::memcmp(head, "TIM2", 4) != 0) return kImageNotRecognised;
    const int alignment = head[5];
    if (!gameSeek(stream, alignUp(16, alignment))) return kImageReadError;
    Tim2PictureHeader header;
    const ImageResult r = tim2ReadPictureHeader(stream, &header);
    if (r) return r;
    // One picture is decoded, whatever the file holds.
    ctx->imageCount = 1;
    // The picture's header, pixels and table lie one after another from where
    // the picture begins, which 128-byte alignment moves to 128.
    return tim2DecodePicture(stream, header, alignUp(16, alignment), alignment, ctx);
}

ImageResult txcReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[36];
    if (streamRead(head, 1, 36, stream) != 36 || std::memcmp(head, "RTX3", 4) != 0) return kImageNotRecognised;
    Tim2PictureHeader header = {};
    header.width = le16(head + 32);
    header.height = le16(head + 34);
    header.clutSize = 1024;
    // Two 16-bit sizes multiply to at most 4294836225, which fits once the first is widened.
    header.imageSize = uint32_t(header.width) * header.height;
    header.headerSize = 48;
    header.clutColours = 256;
    header.mipmaps = 1;
    // Form 3 with bit 0x80 clear means 4-byte entries in the exchanged block order; image type 5
    // below means 8-bit indices.
    header.clutType = 3;
    header.imageType = 5;
    ctx->imageCount = 1;
    // Position 16 plus the 48-byte header puts the pixels at 64, already a multiple of 16, and the
    // table directly after them.
    return tim2DecodePicture(stream, header, 16, 0, ctx);
}

// ---- format table rows
extern const FormatDescriptor fmtTim = {kFormatProbe, "tim", "Sony Playstation TIM", "tim", timReadImage};
extern const FormatDescriptor fmtTim2 = {kFormatProbe, "tim2", "Sony PS2 TIM", "tm2", tim2ReadImage};
extern const FormatDescriptor fmtTxc = {kFormatProbe, "txc", "PS2 TXC", "txc", txcReadImage};
