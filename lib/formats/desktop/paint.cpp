/*
 * Decodes five paint-program raster formats, one reader function each, into rows handed to the
 * shared read pipeline. Each reader checks a signature or the picture's sides, fills an
 * ImageHeaderRecord, calls readerBeginImage, decodes into h.rowBuffer row by row and finishes with
 * readerEndImage, which also receives the palette where there is one. The order matters: the row
 * buffer is used only after a successful begin, and from then on the end call is made even when
 * decoding failed, so rows already put out are kept. State lives in locals and in the header
 * record; only the PC Paint decoder carries its position between calls, in PicOutput. The
 * descriptors at the end connect the readers to the format table.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/pixelrows.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/desktop/desktop.h"
#include "lib/core/format_table.h"

// ColoRIX, Dr Halo, PC Paint, ImageLab and Microsoft Paint pictures.
namespace {

constexpr int32_t kPaintMaxSide = 16000;  // these programs never made larger pictures
constexpr int kRgbPalette = 0x100;        // 3-byte red, green, blue entries

// The limit itself is excluded, and so is zero, which would give an empty picture. A caller that
// wants to accept kPaintMaxSide passes it plus one, as rixRead does; the others stop at 15999.
inline bool sideInRange(uint32_t v, uint32_t limit) { return v >= 1 && v < limit; }

}  // namespace

// ---- pictures with a palette file beside them

bool desktopSidePath(const char* path, const char* extension, char* out, size_t outSize) {
    if (!path) return false;
    // The dot is searched only from the last slash on, so a dot in a directory name is not taken
    // for an extension: "a.b/pic" has none and fails.
    const char* slash = std::strrchr(path, '/');
    const char* dot = std::strrchr(slash ? slash : path, '.');
    if (!dot) return false;
    const size_t stem = size_t(dot - path);
    // The one extra byte is for the terminating null. "art/face.cut" with ".pal" has a stem of 8
    // and needs 8 + 4 + 1 = 13 bytes.
    if (stem + std::strlen(extension) + 1 > outSize) return false;
    std::memcpy(out, path, stem);
    std::strcpy(out + stem, extension);
    return true;
}

FileStream* desktopOpenSide(const char* path, const char* extension) {
    char side[4096];
    // A null path, a path without an extension and one too long for the buffer all end here as
    // null, so callers need no check of their own. The caller closes the stream it gets.
    if (!desktopSidePath(path, extension, side, sizeof side)) return nullptr;
    StreamSource source;
    streamSourceInit(&source, side);
    return streamOpen(&source, kStreamReadBinary);
}

// ---- ColoRIX

ImageResult rixRead(FileStream* s, ReadContext* ctx) {
    uint8_t b[10];
    if (streamRead(b, 1, 4, s) != 4 || std::memcmp(b, "RIX3", 4) != 0) return kImageNotRecognised;
    if (streamRead(b + 4, 1, 6, s) != 6) return kImageReadError;
    const uint32_t width = uint32_t(b[4] | b[5] << 8), height = uint32_t(b[6] | b[7] << 8);
    // Storage 0 is one byte per pixel with 256 palette entries; storage 4 is four one-bit planes
    // with 16 entries. Other values are turned away below.
    const int storage = b[9];
    if (!sideInRange(width, kPaintMaxSide + 1) || !sideInRange(height, kPaintMaxSide + 1)) return kImageNotRecognised;
    if (storage != 0 && storage != 4) return kImageNotRecognised;

    ImageHeaderRecord h;
    readerHeaderPlanes(&h, "ColoRIX", int32_t(width), int32_t(height), int16_t(storage == 0 ? 1 : 4),
                       int16_t(storage == 0 ? 8 : 1));
    // A 320-pixel row takes 320 bytes in storage 0, and 40 bytes in each of the four planes in
    // storage 4.
    h.bytesPerPlane = int32_t(storage == 0 ? width : (width + 7) / 8);
    uint8_t palette[256 * 3] = {};
    const size_t entries = storage == 0 ? 256 : 16;
    // The palette lies between header and pixels, so it has to be read first. A short one fails
    // before the image is begun, when no end call is owed.
    if (streamRead(palette, 3, entries, s) != entries) return kImageReadError;
    const ImageResult begun = readerBeginImage(ctx, &h);
    if (begun != kImageOk) return begun;
    const ImageResult result = readerReadRawLines(s, ctx, &h);
    // The entries are passed on exactly as read, with 6 here where the readers that hold 8-bit
    // components pass 8.
    readerEndImage(ctx, kRgbPalette, 6, palette);
    return result;
}

// ---- Dr Halo

namespace {

// The palette file's 256 entries of three little-endian words, kept in
// 512-byte blocks that no entry crosses.
bool readHaloPalette(const char* path, uint8_t* palette) {
    FileStream* f = desktopOpenSide(path, ".pal");
    if (!f) return false;
    uint8_t head[4];
    // A file that merely shares the picture's name fails this mark, and cutRead then uses its grey
    // ramp.
    bool ok = streamRead(head, 1, 4, f) == 4 && head[0] == 0x41 && head[1] == 0x48 && head[2] == 0xE3 && head[3] == 0;
    ok = ok && streamSeek(f, 40, SEEK_SET) == 0;
    for (int i = 0; ok && i < 256; ++i) {
        uint8_t e[6];
        ok = streamRead(e, 1, 6, f) == 6;
        // Only the low byte of each word is kept. On failure the palette may be partly filled,
        // which does no harm because cutRead overwrites every entry its pixels use.
        palette[3 * i] = e[0];
        palette[3 * i + 1] = e[2];
        palette[3 * i + 2] = e[4];
        // From offset 40, entries 0 to 77 end at 40 + 78 * 6 = 508, so 4 bytes lead to the block
        // at 512. The next 85 entries take 510 bytes, hence 2 bytes of filler after entries 162
        // and 247.
        if (ok && i == 77) ok = streamSkip(f, 4) == 0;
        if (ok && (i == 162 || i == 247)) ok = streamSkip(f, 2) == 0;
    }
    streamClose(f);
    return ok;
}

}  // namespace

// There is no signature to test, only the range of the sides. Rows are run-length coded, each
// ended by a zero byte, and the colours come from a .pal file beside the picture or, without a
// usable one, from a grey ramp.
ImageResult cutRead(FileStream* s, ReadContext* ctx) {
    const uint16_t width = streamReadU16Le(s), height = streamReadU16Le(s);
    streamReadU16Le(s);
    if (!sideInRange(width, kPaintMaxSide) || !sideInRange(height, kPaintMaxSide)) return kImageNotRecognised;
    if (s->size < 6) return kImageReadError;

    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Dr Halo", width, height, 8);
    h.compression = kCompressRle;
    uint8_t palette[256 * 3] = {};
    const bool havePalette = readHaloPalette(ctx->path, palette);
    const ImageResult begun = readerBeginImage(ctx, &h);
    if (begun != kImageOk) return begun;

    ImageResult result = kImageOk;
    int largest = 0;
    for (int32_t y = 0; y < h.height && result == kImageOk; ++y) {
        std::memset(h.rowBuffer, 0, width);  // short rows end in black
        // The word in front of each row is read past and not used; the zero byte below decides
        // where the row ends.
        streamReadU16Le(s);
        int32_t at = 0;
        for (;;) {
            const int b = streamGetc(s);
            if (b < 0) {
                result = kImageReadError;
                break;
            }
            if (b == 0) break;
            // The low seven bits are the count and the top bit marks a run: 0x85 0x07 gives five
            // pixels of 7, while 0x03 is followed by three literal pixels.
            const int n = b & 0x7F;
            int value = 0;
            if (b & 0x80) {
                value = streamGetc(s);
                if (value < 0) {
                    result = kImageReadError;
                    break;
                }
            }
            for (int k = 0; k < n; ++k) {
                if (!(b & 0x80)) {
                    value = streamGetc(s);
                    if (value < 0) break;
                }
                // Pixels beyond the width are dropped but their bytes are still consumed, so the
                // next row starts at the right place in the stream.
                if (at < width) h.rowBuffer[at++] = uint8_t(value);
            }
            // The break in the literal loop leaves only that loop; the negative value carries the
            // end of the stream out to here.
            if (value < 0) {
                result = kImageReadError;
                break;
            }
        }
        if (result != kImageOk) break;
        // The highest index in the picture sets the white end of the grey ramp below.
        for (int32_t x = 0; x < width; ++x) largest = std::max<int>(largest, h.rowBuffer[x]);
        result = readerPutLines(ctx, -1, -1, 1);
    }
    // The ramp spreads the indices in use over black to white: with a largest index of 3 they
    // become 0, 85, 170 and 255. An all-zero picture would divide by zero, so it gets black.
    if (!havePalette)
        for (int k = 0; k <= largest; ++k)
            palette[3 * k] = palette[3 * k + 1] = palette[3 * k + 2] = uint8_t(largest ? k * 255 / largest : 0);
    readerEndImage(ctx, kRgbPalette, 8, palette);
    return result;
}

// ---- PC Paint

namespace {

// One accepted pixel layout. In the table below, info holds the bits per plane in its low four
// bits and the number of planes less one in the high four: 49 is 0x31, four planes of one bit.
struct PicPlanes {
    uint8_t info, bits, planes;
};

const PicPlanes kPicPlanes[] = {
    {1, 1, 1}, {2, 2, 1}, {4, 4, 1}, {8, 8, 1}, {17, 1, 2}, {40, 8, 3}, {49, 1, 4},
};

// Output of the packed blocks: whole rows of a one-plane picture go out as
// they fill; planes of the others collect in one buffer.
struct PicOutput {
    ReadContext* ctx;
    ImageHeaderRecord* h;
    uint8_t* image;      // several planes, else null
    uint64_t imageSize;
    // Write position: an offset into the whole image buffer when there is one, otherwise the
    // column within the current row.
    uint64_t at;
    int32_t row;
    ImageResult result;

    // Takes one unpacked byte. False means that a row could not be put out and the reason is in
    // result; bytes past the end of the picture are swallowed and still return true.
    bool put(uint8_t v) {
        if (image) {
            if (at < imageSize) image[at++] = v;
            return true;
        }
        if (row >= h->height) return true;
        h->rowBuffer[at++] = v;
        if (at == uint64_t(h->bytesPerPlane)) {
            at = 0;
            ++row;
            result = readerPutLines(ctx, -1, -1, 1);
        }
        return result == kImageOk;
    }
};

// Unpacks the blocks in sequence into out. A run may cross a row, since put keeps the position,
// but not the end of its block.
ImageResult picBlocks(FileStream* s, PicOutput* out) {
    const uint16_t blocks = streamReadU16Le(s);
    for (uint32_t b = 0; b < blocks; ++b) {
        uint8_t head[5];
        if (streamRead(head, 1, 5, s) != 5) return kImageReadError;
        const int32_t size = head[0] | head[1] << 8;
        int32_t unpacked = head[2] | head[3] << 8;
        const int marker = head[4];
        // The stored size includes the five bytes of block header. A size below 5 makes this
        // negative and the loop is skipped.
        int32_t packed = size - 5;
        while (unpacked > 0 && packed > 0) {
            const int c = streamGetc(s);
            if (c < 0) return kImageReadError;
            --packed;
            int32_t count = 1;
            int value = c;
            // The marker is chosen per block; other bytes stand for themselves. After it comes a
            // count byte, or zero and a 16-bit count, then the value: marker, 0, 0x2C, 0x01, v is
            // a run of 300 and uses five packed bytes.
            if (c == marker) {
                const int k = streamGetc(s);
                if (k < 0) return kImageReadError;
                --packed;
                if (k != 0) {
                    count = k;
                } else {
                    uint8_t w[2];
                    if (streamRead(w, 1, 2, s) != 2) return kImageReadError;
                    packed -= 2;
                    count = w[0] | w[1] << 8;
                }
                value = streamGetc(s);
                if (value < 0) return kImageReadError;
                --packed;
            }
            for (int32_t k = 0; k < count && unpacked > 0; ++k, --unpacked)
                if (!out->put(uint8_t(value))) return out->result;
        }
    }
    return kImageOk;
}

}  // namespace

ImageResult picRead(FileStream* s, ReadContext* ctx) {
    uint8_t b[17];
    if (streamRead(b, 1, 2, s) != 2 || (b[0] | b[1] << 8) != 0x1234) return kImageNotRecognised;
    // Two bytes of mark are little to go on: a header cut short is called a
    // cut file only under the format's own extension.
    if (streamRead(b + 2, 1, 15, s) != 15) return readerNamedForEntry(ctx) ? readerCutShort(ctx, nullptr) : kImageReadError;
    const uint32_t width = uint32_t(b[2] | b[3] << 8), height = uint32_t(b[4] | b[5] << 8);
    // Stays null when the info byte matches no table row, and the file is then not recognised.
    const PicPlanes* layout = nullptr;
    for (const PicPlanes& p : kPicPlanes)
        if (p.info == b[10]) layout = &p;
    const uint32_t paletteType = uint32_t(b[13] | b[14] << 8), paletteLength = uint32_t(b[15] | b[16] << 8);
    // The limit of 768 also keeps the palette read below within raw.
    if (!layout || paletteType > 5 || paletteLength > 768) return kImageNotRecognised;
    if (!sideInRange(width, kPaintMaxSide) || !sideInRange(height, kPaintMaxSide)) return kImageNotRecognised;
    uint8_t raw[768], palette[768] = {};
    // The palette bytes are read even when paletteType is 0, because the blocks start right after
    // them.
    if (streamRead(raw, 1, paletteLength, s) != paletteLength) return readerCutShort(ctx, nullptr);
    // Components are 6-bit; larger values from a broken file stay white.
    for (uint32_t i = 0; i < paletteLength; ++i) palette[i] = uint8_t(std::min(raw[i] * 255 / 63, 255));

    ImageHeaderRecord h;
    readerHeaderPlanes(&h, "PC Paint", int32_t(width), int32_t(height), layout->planes, layout->bits);
    h.orientation = kOrientBottomUp;
    h.compression = kCompressRle;
    const ImageResult begun = readerBeginImage(ctx, &h);
    if (begun != kImageOk) return begun;

    PicOutput out = {ctx, &h, nullptr, 0, 0, 0, kImageOk};
    const uint64_t planeBytes = uint64_t(h.bytesPerPlane) * height;
    ImageResult result = kImageOk;
    // The file holds each plane whole, one after the other, but a row can be put out only with all
    // its planes together, so nothing goes out until the blocks are unpacked.
    if (h.planes > 1) {
        out.imageSize = planeBytes * h.planes;
        out.image = static_cast<uint8_t*>(checkedCalloc(out.imageSize));
        if (!out.image) result = kImageNoMemory;
    }
    if (result == kImageOk) result = picBlocks(s, &out);
    // This also runs after picBlocks has failed, so that what was unpacked still reaches the
    // caller; the first error is the one returned. With 80 bytes per row and 350 rows a plane is
    // 28000 bytes, and row 2 of plane 1 starts at 28000 + 160.
    if (out.image) {
        for (int32_t y = 0; y < h.height; ++y) {
            for (int p = 0; p < h.planes; ++p)
                std::memcpy(h.rowBuffer + int64_t(p) * h.bytesPerPlane, out.image + p * planeBytes + uint64_t(y) * h.bytesPerPlane,
                            size_t(h.bytesPerPlane));
            const ImageResult put = readerPutLines(ctx, -1, -1, 1);
            if (put != kImageOk) {
                if (result == kImageOk) result = put;
                break;
            }
        }
        std::free(out.image);
    }
    readerEndImage(ctx, paletteType ? kRgbPalette : 0, paletteType ? 8 : 0, paletteType ? palette : nullptr);
    return result;
}

// ---- ImageLab

ImageResult ilabRead(FileStream* s, ReadContext* ctx) {
    char signature[6];
    if (streamRead(signature, 1, 6, s) != 6 || std::memcmp(signature, "B&W256", 6) != 0) return kImageNotRecognised;
    // The sides are big-endian, unlike those of the other formats here. Plain 8-bit rows follow
    // directly, and no palette is passed at the end.
    const uint16_t width = streamReadU16Be(s), height = streamReadU16Be(s);
    if (!sideInRange(width, kPaintMaxSide) || !sideInRange(height, kPaintMaxSide)) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "ImageLab", width, height, 8);
    const ImageResult begun = readerBeginImage(ctx, &h);
    if (begun != kImageOk) return begun;
    const ImageResult result = readerReadRawLines(s, ctx, &h);
    readerEndImage(ctx, 0, 0, nullptr);
    return result;
}

// ---- Microsoft Paint

ImageResult mspRead(FileStream* s, ReadContext* ctx) {
    uint8_t head[32];
    if (!streamReadExactly(s, head, 8)) return kImageNotRecognised;
    const uint16_t key1 = le16(head), key2 = le16(head + 2);
    // The two halves of the signature are compared separately; the first one alone decides below
    // whether the rows are packed.
    if ((key1 != 0x6144 && key1 != 0x694C) || (key2 != 0x4D6E && key2 != 0x536E)) return kImageNotRecognised;
    const uint16_t width = le16(head + 4), height = le16(head + 6);
    if (!sideInRange(width, kPaintMaxSide) || !sideInRange(height, kPaintMaxSide)) return kImageNotRecognised;
    // Version 1 pictures ("DanM") store plain rows after the 32-byte
    // header; version 2 ("LinS") adds a row map and run-length codes them.
    const bool packed = key1 == 0x694C;
    // The row map has one 16-bit word per row, 200 bytes for 100 rows. It is skipped because the
    // rows are decoded strictly in order.
    if (!streamReadExactly(s, head + 8, sizeof head - 8) || (packed && !streamSkipInside(s, 2 * int64_t(height))))
        return readerCutShort(ctx, "Microsoft Paint");
    // The checksum word makes the first thirteen words of the header XOR to 0.
    uint16_t sum = 0;
    for (int i = 0; i < 13; ++i) sum = uint16_t(sum ^ le16(head + 2 * i));
    ImageHeaderRecord h;
    readerHeaderBilevel(&h, nullptr, width, height);
    if (packed) h.compression = kCompressRle;
    readerFormatText(&h, "Microsoft Paint");
    const ImageResult begun = readerBeginImage(ctx, &h);
    if (begun != kImageOk) return begun;

    ImageResult result = kImageOk;
    if (!packed) result = readerReadRawLines(s, ctx, &h);
    for (int32_t y = 0; packed && y < h.height && result == kImageOk; ++y) {
        int32_t at = 0;
        // A packed row has no end mark; it is complete when its bytes are filled, so the count
        // must be exact for the next row to start in step.
        while (at < h.bytesPerPlane) {
            const int n = streamGetc(s);
            if (n < 0) {
                result = kImageReadError;
                break;
            }
            // A non-zero byte is a count of literal bytes. Those that overrun the row are read and
            // dropped.
            if (n != 0) {
                for (int k = 0; k < n; ++k) {
                    const int v = streamGetc(s);
                    if (v < 0) {
                        result = kImageReadError;
                        break;
                    }
                    if (at < h.bytesPerPlane) h.rowBuffer[at++] = uint8_t(v);
                }
                // The break above leaves only the copying loop; this one leaves the row.
                if (result != kImageOk) break;
                continue;
            }
            // Zero introduces a run as count and value: 0, 5, 0xFF gives five bytes of 0xFF. A
            // count of zero adds nothing.
            const int count = streamGetc(s), value = streamGetc(s);
            if (count < 0 || value < 0) {
                result = kImageReadError;
                break;
            }
            for (int k = 0; k < count && at < h.bytesPerPlane; ++k) h.rowBuffer[at++] = uint8_t(value);
        }
        if (result == kImageOk) result = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    if (result == kImageReadError) readerSetTruncated(ctx, "Microsoft Paint");
    // The rows of a damaged header are kept; the file is reported all the same.
    if (result == kImageOk && sum != 0)
        return readerFail(ctx, kImageCorrupt, kFailBadHeader, "Microsoft Paint : bad header checksum");
    return result;
}

// ---- format table rows
extern const FormatDescriptor fmtRix = {kFormatProbe, "rix", "ColoRIX", "rix,sci,scx,sc?", rixRead};
extern const FormatDescriptor fmtPic = {kFormatProbe, "pic", "PC Paint / Pictor Page", "pic,clp", picRead};
extern const FormatDescriptor fmtIlab = {kFormatProbe, "ilab", "ImageLab", "b&w,b_w", ilabRead};
extern const FormatDescriptor fmtMsp = {kFormatProbe, "msp", "Microsoft Paint", "msp", mspRead};
// The only row here without kFormatProbe; cutRead has no signature to recognise its files by.
extern const FormatDescriptor fmtCut = {0, "cut", "Dr Halo", "cut", cutRead};
