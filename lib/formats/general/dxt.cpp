/*
 * Decodes block-compressed textures into rows of pixels. dxtDecodeImage fills in the image header,
 * starts the reader, then reads one row of 4x4 blocks at a time and has dxtDecodeBlockRow unpack
 * it into the header's row buffer before the lines are handed on. Each block goes through
 * dxtDecodeBlock, which handles the DXT colour and alpha itself and leaves the other kinds to the
 * bc4, bc6h and bc7 decoders. ddsDecodeDxt is the entry that picks the kind from a four-character
 * code.
 */
#include "lib/formats/general/dxt.h"

#include <cstdlib>
#include <cstring>

#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/general/bptc.h"

// Any code other than DXT1 and DXT5 is decoded as DXT3, so callers must have ruled out foreign
// codes first.
DxtKind dxtKindFromFourCc(uint32_t fourCc) {
    if (fourCc == kFourCcDxt1) return kDxt1;
    if (fourCc == kFourCcDxt5) return kDxt5;
    return kDxt3;
}

int dxtBlockBytes(DxtKind kind) { return kind == kDxt1 || kind == kBc4 || kind == kBc4Signed ? 8 : 16; }

// Size of a pixel in the output rows. Decoded blocks use a four-byte step for the DXT, BC4 and BC5
// kinds, and dxtDecodeBlockRow copies just this many leading bytes of each pixel.
int dxtPixelBytes(DxtKind kind) {
    switch (kind) {
    case kBc4: case kBc4Signed: return 1;
    case kBc5: case kBc5Signed: case kBc6h: case kBc6hSigned: return 3;
    default: return 4;
    }
}

namespace {


// 5- and 6-bit endpoint channels widened by repeating their high bits, so
// that full scale is 255.
inline uint8_t widen5(uint32_t v) { return uint8_t(v << 3 | v >> 2); }
// Six bits: 32 becomes 128 | 2 = 130, and 63 becomes 255.
inline uint8_t widen6(uint32_t v) { return uint8_t(v << 2 | v >> 4); }

// Four RGBA entries from the colour half of a block.
void colourTable(const uint8_t* block, bool allowThreeColour, uint8_t table[16]) {
    const uint32_t c0 = le16(block), c1 = le16(block + 2);
    uint8_t* e0 = table;
    uint8_t* e1 = table + 4;
    uint8_t* e2 = table + 8;
    uint8_t* e3 = table + 12;
    e0[0] = widen5(c0 >> 11);
    e0[1] = widen6((c0 >> 5) & 63);
    e0[2] = widen5(c0 & 31);
    e1[0] = widen5(c1 >> 11);
    e1[1] = widen6((c1 >> 5) & 63);
    e1[2] = widen5(c1 & 31);
    e0[3] = e1[3] = e2[3] = e3[3] = 255;
    // In DXT1 the order of the two endpoints selects the mode: c0 > c1 gives four opaque colours,
    // otherwise the last entry is transparent. The comparison uses the packed 16-bit values,
    // before widening.
    if (!allowThreeColour || c0 > c1) {
        for (int i = 0; i < 3; ++i) {
            // The + 1 rounds to nearest: endpoints 255 and 0 give 170 and 85.
            e2[i] = uint8_t((2 * e0[i] + e1[i] + 1) / 3);
            e3[i] = uint8_t((e0[i] + 2 * e1[i] + 1) / 3);
        }
    } else {
        for (int i = 0; i < 3; ++i) {
            e2[i] = uint8_t((e0[i] + e1[i]) / 2);
            e3[i] = uint8_t((e0[i] + 2 * e1[i] + 1) / 3);  // transparent, colour kept
        }
        e3[3] = 0;
    }
}

}  // namespace

// Writes 16 pixels of four bytes, row by row, so pixels must hold 64 bytes. The DXT kinds fill in
// colour first, since that copy also sets alpha to the table's value; the explicit alpha of DXT3
// and DXT5 must overwrite it afterwards.
void dxtDecodeBlock(const uint8_t* block, DxtKind kind, uint8_t* pixels) {
    switch (kind) {
    case kBc4: case kBc4Signed:
        bc4DecodeBlock(block, kind == kBc4Signed, pixels, 4);
        for (int p = 0; p < 16; ++p) {
            pixels[4 * p + 1] = pixels[4 * p + 2] = pixels[4 * p];
            pixels[4 * p + 3] = 255;
        }
        return;
    case kBc5: case kBc5Signed:
        bc4DecodeBlock(block, kind == kBc5Signed, pixels, 4);
        bc4DecodeBlock(block + 8, kind == kBc5Signed, pixels + 1, 4);
        // Blue is the third axis of a normal map: 0 in the signed form is 128.
        for (int p = 0; p < 16; ++p) {
            pixels[4 * p + 2] = kind == kBc5Signed ? 128 : 0;
            pixels[4 * p + 3] = 255;
        }
        return;
    case kBc6h: case kBc6hSigned: bc6hDecodeBlock(block, kind == kBc6hSigned, pixels); return;
    case kBc7: bc7DecodeBlock(block, pixels); return;
    default: break;
    }
    const uint8_t* colour = kind == kDxt1 ? block : block + 8;
    uint8_t table[16];
    colourTable(colour, kind == kDxt1, table);
    // Two bits per pixel, lowest bits first: pixel 5 takes bits 10 and 11.
    const uint32_t indices = le32(colour + 4);
    for (int p = 0; p < 16; ++p) std::memcpy(pixels + 4 * p, table + 4 * ((indices >> (2 * p)) & 3), 4);

    if (kind == kDxt3) {
        for (int y = 0; y < 4; ++y) {
            // One 16-bit word per row, four bits per pixel from the low end; times 17 stretches
            // 0-15 to 0-255, so 8 becomes 136.
            const uint32_t word = le16(block + 2 * y);
            for (int x = 0; x < 4; ++x) pixels[4 * (4 * y + x) + 3] = uint8_t(((word >> (4 * x)) & 15) * 17);
        }
    } else if (kind == kDxt5) {
        // DXT5 alpha has the layout of a BC4 block, written to every fourth byte from offset 3.
        bc4DecodeBlock(block, false, pixels + 3, 4);
    }
}

// Rows in out are packed at width * pixelBytes with no padding. Blocks overhanging the right or
// bottom edge are decoded whole and clipped: at width 10 the third block supplies two columns.
void dxtDecodeBlockRow(const uint8_t* blocks, DxtKind kind, int32_t width, int32_t rowsLeft, uint8_t* out) {
    const int blockBytes = dxtBlockBytes(kind), pixelBytes = dxtPixelBytes(kind);
    const int rows = rowsLeft < 4 ? int(rowsLeft) : 4;
    uint8_t pixels[64];
    for (int32_t x = 0; x < width; x += 4, blocks += blockBytes) {
        dxtDecodeBlock(blocks, kind, pixels);
        const int columns = width - x < 4 ? int(width - x) : 4;
        for (int y = 0; y < rows; ++y) {
            uint8_t* row = out + (int64_t(y) * width + x) * pixelBytes;
            for (int c = 0; c < columns; ++c) std::memcpy(row + c * pixelBytes, pixels + 4 * (4 * y + c), size_t(pixelBytes));
        }
    }
}

ImageResult dxtDecodeImage(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, DxtKind kind,
                           bool* dataShort) {
    const int64_t rowBytes = int64_t(h->width) * dxtPixelBytes(kind);
    h->bytesPerPlane = rowBytes > 0 && rowBytes <= INT32_MAX ? int32_t(rowBytes) : 0;
    h->planes = 1;
    h->bitsPerPlane = int16_t(8 * dxtPixelBytes(kind));
    h->rowsPerCall = 4;
    const ImageResult begun = readerBeginImage(ctx, h);
    if (begun != kImageOk) return begun;

    // One block row at a time: the file may hold fewer blocks than the
    // size claims, and what it lacks decodes from zero bytes.
    const int32_t width = h->width, height = h->height;
    // Partial blocks are stored whole, so the width rounds up: 10 pixels of DXT1 take 3 blocks, 24
    // bytes.
    const uint64_t blockRowBytes = uint64_t((width + 3) / 4) * uint64_t(dxtBlockBytes(kind));
    uint8_t* blocks = static_cast<uint8_t*>(checkedMalloc(blockRowBytes));
    ImageResult result = blocks ? kImageOk : kImageNoMemory;
    for (int32_t y = 0; blocks && y < height && result == kImageOk; y += 4) {
        const size_t got = streamRead(blocks, 1, size_t(blockRowBytes), stream);
        if (got < blockRowBytes) {
            std::memset(blocks + got, 0, size_t(blockRowBytes - got));
            if (dataShort) *dataShort = true;
        }
        dxtDecodeBlockRow(blocks, kind, width, height - y, h->rowBuffer);
        // The last block row may cover fewer image rows: rows taken from the
        // running counter would wrap to the top.
        result = readerPutLines(ctx, 0, -1, height - y < 4 ? int(height - y) : 4);
    }
    std::free(blocks);
    // Runs after a failed allocation or a failed put as well, so each successful readerBeginImage
    // is paired with an end.
    readerEndImage(ctx, 0, 0, nullptr);
    return result;
}

ImageResult ddsDecodeDxt(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, uint32_t fourCc) {
    return dxtDecodeImage(stream, ctx, h, dxtKindFromFourCc(fourCc), nullptr);
}
