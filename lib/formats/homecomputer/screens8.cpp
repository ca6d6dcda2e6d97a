// Screen dumps of 8-bit machines: ZX Spectrum (plain, Hobetta, 48K
// snapshot), MSX 2 screen 2, Amstrad CPC, TRS-80 hi-res and Oric hi-res
// (plain or in a tape image). Each decoder rebuilds the machine's video
// layout and colour rules into one palette index a pixel.
#include <cstdlib>
#include <cstring>

#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/begin_image.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/homecomputer/homecomputer.h"
#include "lib/core/format_table.h"

namespace {

// Palettes as red, green, blue.
const uint8_t kZxPalette[48] = {0, 0, 0,       0, 0, 0xBF,    0xBF, 0, 0,    0xBF, 0, 0xBF,
                                0, 0xBF, 0,    0, 0xBF, 0xBF, 0xBF, 0xBF, 0, 0xBF, 0xBF, 0xBF,
                                0, 0, 0,       0, 0, 0xFF,    0xFF, 0, 0,    0xFF, 0, 0xFF,
                                0, 0xFF, 0,    0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF};
// msx2ReadImage indexes this with the two four-bit halves of a colour byte, so all 16 entries must
// stay present and in order.
const uint8_t kMsxPalette[48] = {0,    0,    0,    0,    0,    0,    0x20, 0xC0, 0x20, 0x60, 0xE0, 0x60,
                                 0x20, 0x20, 0xE0, 0x40, 0x60, 0xE0, 0xA0, 0x20, 0x20, 0x40, 0xC0, 0xE0,
                                 0xE0, 0x20, 0x20, 0xE0, 0x60, 0x60, 0xC0, 0xC0, 0x20, 0xC0, 0xC0, 0x80,
                                 0x20, 0x80, 0x20, 0xC0, 0x40, 0xA0, 0xA0, 0xA0, 0xA0, 0xE0, 0xE0, 0xE0};
// The index is the number cpcPixel returns. The two-bit mode reaches only entries 0 to 3 and the
// one-bit mode only 0 and 1, yet all 16 go out with the picture.
const uint8_t kCpcPalette[48] = {0,    0,    0x7F, 0xFF, 0xFF, 0,    0,    0xFF, 0xFF, 0xFF, 0,    0,
                                 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0xFF, 0xFF, 0,    0xFF,
                                 0,    0x7F, 0x7F, 0x7F, 0x7F, 0,    0x7F, 0x7F, 0xFF, 0xFF, 0x7F, 0x7F,
                                 0,    0xFF, 0,    0x7F, 0xFF, 0x7F, 0,    0,    0,    0,    0,    0};
// Eight entries, not 16: the count passed to homecomputerEndWithPalette has to be 8, because it
// copies three bytes for each entry.
const uint8_t kOricPalette[24] = {0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0, 0xFF,
                                  0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

// Sets up rows of one byte a pixel. The two fields are set last, so they stand whatever
// onePlaneHeader put there: a 256-pixel row takes 256 bytes in the row buffer even when bits is 4.
void homecomputerIndexHeader(ImageHeaderRecord* h, int32_t width, int32_t height, int bits, const char* text) {
    onePlaneHeader(h, width, height, bits, text);
    h->layoutFlags = kRowUnpackedSamples;
    h->bytesPerPlane = width;
}

// Sends a finished picture through the one row buffer, which must hold rowBytes bytes. It stops at
// the first row that fails and returns that result.
ImageResult homecomputerPutRows(ReadContext* ctx, uint8_t* rowBuffer, const uint8_t* picture, int32_t rows,
                                size_t rowBytes) {
    ImageResult r = kImageOk;
    for (int32_t y = 0; y < rows && r == kImageOk; ++y) {
        std::memcpy(rowBuffer, picture + size_t(y) * rowBytes, rowBytes);
        r = readerPutLines(ctx, -1, -1, 1);
    }
    return r;
}

// ---- ZX Spectrum

int zxScreenLine(int y) { return 64 * (y / 64) + 8 * (y % 8) + (y % 64) / 8; }

namespace {

// The 6912-byte screen at the stream's position; an attribute's bright bit
// picks the brighter half of the palette.
ImageResult zxDecode(FileStream* stream, ReadContext* ctx, const char* text) {
    // 6144 bitmap bytes (192 lines of 32) and 768 attributes (24 rows of 32). They are read before
    // readerBeginImage, so a short file fails with no image begun.
    uint8_t* screen = static_cast<uint8_t*>(checkedMalloc(6912));
    if (!screen) return kImageNoMemory;
    if (streamRead(screen, 1, 6912, stream) != 6912) {
        std::free(screen);
        return kImageReadError;
    }
    ImageHeaderRecord h;
    homecomputerIndexHeader(&h, 256, 192, 4, text);
    ImageResult r = readerBeginImage(ctx, &h);
    if (r == kImageOk) {
        for (int y = 0; y < 192 && r == kImageOk; ++y) {
            const uint8_t* bits = screen + zxScreenLine(y) * 32;
            for (int x = 0; x < 256; ++x) {
                // One attribute covers 8 x 8 pixels. Unlike the bitmap lines, the attribute rows
                // run straight from top to bottom, hence the plain y / 8.
                const uint8_t a = screen[6144 + (y / 8) * 32 + x / 8];
                const int base = (a & 0x40) ? 8 : 0;
                // The top bit is the leftmost pixel. Attribute 0x47 gives base 8, so set pixels
                // become 8 + 7 = 15 and clear ones 8 + 0 = 8. Bit 7 of the attribute has no
                // effect.
                h.rowBuffer[x] = uint8_t(base + ((bits[x / 8] >> (7 - x % 8) & 1) ? (a & 7) : (a >> 3 & 7)));
            }
            r = readerPutLines(ctx, -1, -1, 1);
        }
        // Runs even when a row failed, so an image that was begun is also ended; r still carries
        // the row's error.
        homecomputerEndWithPalette(ctx, kZxPalette, 16);
    }
    std::free(screen);
    return r;
}

}  // namespace

// Call it only after readerBeginImage has succeeded. The zeroed 768 bytes hold 256 colours, so
// entries must not exceed 256, and those beyond the copied ones stay black.
void homecomputerEndWithPalette(ReadContext* ctx, const uint8_t* rgb, int entries) {
    uint8_t palette[768] = {};
    std::memcpy(palette, rgb, size_t(entries) * 3);
    readerEndImage(ctx, 0x100, 8, palette);
}

// Decodes from the stream's current position, which lets a caller consume a header of its own
// first.
ImageResult zxDecodeScreen(FileStream* stream, ReadContext* ctx) { return zxDecode(stream, ctx, "Z80 Screen dump"); }

// A plain dump carries no signature, so its exact size is the only test.
ImageResult zxScreenReadImage(FileStream* stream, ReadContext* ctx) {
    if (stream->size != 6912) return kImageNotRecognised;
    return zxDecodeScreen(stream, ctx);
}

// A 17-byte header and the screen make 6929 bytes. 6912 is 0x1B00, so the length test wants 0x1B
// in byte 12 and 0 in byte 13. Reading the header also leaves the stream at the first screen byte,
// so no seek is needed.
ImageResult zxHobettaReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[17];
    if (stream->size != 6929 || streamRead(head, 1, sizeof head, stream) != sizeof head ||
        be16(head + 12) != 6912)
        return kImageNotRecognised;
    return zxDecodeScreen(stream, ctx);
}

ImageResult zxSnapshotReadImage(FileStream* stream, ReadContext* ctx) {
    // 27 header bytes and 48 KB of memory make 49179. The memory image opens with the screen, so
    // only the 6912 bytes after the header are read.
    if (stream->size != 49179 || !streamSeekInside(stream, 27)) return kImageNotRecognised;
    // The snapshot holds the same screen: its bright cells are bright too.
    return zxDecode(stream, ctx, "ZX Spectrum Snapshot");
}

// ---- MSX 2

ImageResult msx2ReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[7];
    if (streamRead(head, 1, sizeof head, stream) != sizeof head) return kImageNotRecognised;
    // Both addresses are little-endian. The length is their plain difference, so the byte at end
    // itself is not part of the load.
    const int32_t start = le16(head + 1), end = le16(head + 3);
    const int32_t length = end - start;
    // These limits keep the load inside the 0x8000-byte buffer: at worst it ends at 16383 + 16383
    // = 32766. An end at or below start gives a length under 1 and is refused.
    if (start >= 0x4000 || length < 1 || length > 16383) return kImageNotRecognised;
    // The load may run past the 16 KB of video memory; what lies beyond is
    // read and dropped.
    uint8_t* vram = static_cast<uint8_t*>(checkedCalloc(0x8000));
    uint8_t* picture = static_cast<uint8_t*>(checkedMalloc(256 * 192));
    ImageResult r = kImageOk;
    if (!vram || !picture)
        r = kImageNoMemory;
    else if (streamRead(vram + start, 1, size_t(length), stream) != size_t(length))
        r = kImageNotRecognised;
    if (r == kImageOk) {
        for (int i = 0; i < 6144; ++i) {
            // Eight consecutive bytes make one 8 x 8 cell, with 32 cells to a row. For i = 300, y
            // is 8 * 1 + 4 = 12 and x0 is 8 * (37 % 32) = 40.
            const int y = 8 * (i / 256) + i % 8, x0 = 8 * ((i / 8) % 32);
            // The colour table runs parallel to the patterns, so each line of a cell has its own
            // pair: high half for set pixels, low half for clear ones. Bytes the load did not
            // cover are still zero and give colour 0.
            const uint8_t pattern = vram[i], colour = vram[8192 + i];
            for (int k = 0; k < 8; ++k)
                picture[y * 256 + x0 + k] = (pattern >> (7 - k) & 1) ? colour >> 4 : colour & 15;
        }
        ImageHeaderRecord h;
        homecomputerIndexHeader(&h, 256, 192, 4, "Msx 2 Screen");
        r = readerBeginImage(ctx, &h);
        if (r == kImageOk) {
            r = homecomputerPutRows(ctx, h.rowBuffer, picture, h.height, size_t(h.width));
            homecomputerEndWithPalette(ctx, kMsxPalette, 16);
        }
    }
    std::free(vram);
    std::free(picture);
    return r;
}

// ---- Amstrad CPC

int cpcPixel(char mode, int y, int x, int bits, const uint8_t* screen) {
    const uint8_t e = screen[(y % 8) * 2048 + (y / 8) * 80 + (x * bits) / 8];
    auto bit = [e](int k) { return e >> k & 1; };
    if (mode == '2') return bit(7 - x % 8);
    // Four pixels share a byte, with a pixel's low bit in the upper half and its high bit in the
    // lower half. For x % 4 = 0, k is 3, so byte 0x88 gives 1 + 2 = 3.
    if (mode == '1') {
        const int k = 3 - x % 4;
        return bit(k + 4) + 2 * bit(k);
    }
    const int k = x % 2 ? 6 : 7;
    return bit(k) + 2 * bit(k - 2) + 4 * bit(k - 4) + 8 * bit(k - 6);
}

ImageResult cpcReadImage(FileStream* stream, ReadContext* ctx) {
    if (stream->size != 16512) return kImageNotRecognised;
    uint8_t head[6];
    if (streamRead(head, 1, sizeof head, stream) != sizeof head || std::memcmp(head + 1, "MODE", 4) != 0)
        return kImageNotRecognised;
    // Any character other than 1 or 2 after the word counts as mode 0 and is not refused.
    const char mode = head[5] == '1' || head[5] == '2' ? char(head[5]) : '0';
    const int bits = mode == '1' ? 2 : mode == '2' ? 1 : 4;
    uint8_t* screen = static_cast<uint8_t*>(checkedMalloc(16384));
    if (!screen) return kImageNoMemory;
    ImageResult r = kImageOk;
    // Only six of the 128 header bytes have been read, so the stream must be moved to the screen
    // data.
    if (!streamSeekInside(stream, 128) || streamRead(screen, 1, 16384, stream) != 16384) r = kImageReadError;
    ImageHeaderRecord h;
    // Width doubles as depth halves: 160 pixels at 4 bits, 320 at 2 and 640 at 1, so a line takes
    // 80 bytes in each mode.
    homecomputerIndexHeader(&h, 160 << (mode == '0' ? 0 : mode - '0'), 200, bits, "CPC screen");
    if (r == kImageOk) r = readerBeginImage(ctx, &h);
    if (r == kImageOk) {
        for (int y = 0; y < 200 && r == kImageOk; ++y) {
            for (int x = 0; x < h.width; ++x) h.rowBuffer[x] = uint8_t(cpcPixel(mode, y, x, bits, screen));
            r = readerPutLines(ctx, -1, -1, 1);
        }
        homecomputerEndWithPalette(ctx, kCpcPalette, 16);
    }
    std::free(screen);
    return r;
}

// ---- TRS-80

ImageResult trs80ReadImage(FileStream* stream, ReadContext* ctx) {
    // The file has 240 rows of 80 bytes, of which the middle 40 (320 pixels) are shown. Starting
    // at byte 20 steps over the left margin of the first row.
    if (stream->size != 19200 || !streamSeekInside(stream, 20)) return kImageNotRecognised;
    ImageHeaderRecord h;
    onePlaneHeader(&h, 320, 240, 1, "TRS-80");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    for (int y = 0; y < 240 && r == kImageOk; ++y) {
        if (streamRead(h.rowBuffer, 1, 40, stream) != 40) {
            r = kImageReadError;
            break;
        }
        // Passes this row's right margin and the next row's left one, 20 bytes each. After the
        // last row that would go 20 bytes beyond the end, and the result is not looked at.
        streamSkip(stream, 40);
        r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, kPalFormGreyInverted, 0, nullptr);
    return r;
}

// ---- Oric

ImageResult oricDecodeScreen(FileStream* stream, ReadContext* ctx) {
    uint8_t* screen = static_cast<uint8_t*>(checkedMalloc(8000));
    if (!screen) return kImageNoMemory;
    if (streamRead(screen, 1, 8000, stream) != 8000) {
        std::free(screen);
        return kImageNotRecognised;
    }
    ImageHeaderRecord h;
    homecomputerIndexHeader(&h, 240, 200, 3, "Hires Oric");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r == kImageOk) {
        for (int y = 0; y < 200 && r == kImageOk; ++y) {
            // Colours start afresh on each line; a change made on one line does not carry over to
            // the next.
            int ink = 7, paper = 0;
            for (int i = 0; i < 40; ++i) {
                const uint8_t d = screen[y * 40 + i], v = d & 0x7F;
                const bool inverse = d & 0x80;
                uint8_t* px = h.rowBuffer + 6 * i;
                // A colour change already applies to its own cell: byte 17 sets paper to 1, and
                // its six pixels show colour 1.
                if (v < 8)
                    ink = v;
                else if (v >= 16 && v < 24)
                    paper = v - 16;
                // Attributes 8..15 set text modes, which a hi-res screen
                // shows as paper without a change of colour.
                for (int k = 0; k < 6; ++k) {
                    const int c = v >= 24 && (v >> (5 - k) & 1) ? ink : paper;
                    // 7 - c flips all three bits of the index, so ink 7 on paper 0 turns into 0 on
                    // 7.
                    px[k] = uint8_t(inverse ? 7 - c : c);
                }
            }
            r = readerPutLines(ctx, -1, -1, 1);
        }
        homecomputerEndWithPalette(ctx, kOricPalette, 8);
    }
    std::free(screen);
    return r;
}

ImageResult oricHiresReadImage(FileStream* stream, ReadContext* ctx) {
    if (stream->size != 8000) return kImageNotRecognised;
    return oricDecodeScreen(stream, ctx);
}

ImageResult oricTapReadImage(FileStream* stream, ReadContext* ctx) {
    if (stream->size <= 8000) return kImageNotRecognised;
    int sync = 0, c;
    while ((c = streamGetc(stream)) == 0x16) ++sync;
    // The loop has already consumed the byte that ended the sync run, so that byte itself must be
    // the '$'.
    if (sync < 2 || sync > 15 || c != '$') return kImageNotRecognised;
    uint8_t skip[9];
    if (streamRead(skip, 1, 9, stream) != 9 || (skip[8] != 0 && skip[8] != 0xFF)) return kImageNotRecognised;
    int name = 0;
    while ((c = streamGetc(stream)) > 0 && name < 64) ++name;
    // The name may be empty or up to 63 characters long and needs its closing zero; the end of the
    // data or a longer name is refused.
    if (c != 0 || name > 63) return kImageNotRecognised;
    // The screen is taken as the last 8000 bytes, so whatever lies between the name and it is
    // passed over.
    if (!streamSeekInside(stream, stream->size - 8000)) return kImageNotRecognised;
    return oricDecodeScreen(stream, ctx);
}

// ---- format table rows
extern const FormatDescriptor fmtZxscr = {0, "zxscr", "ZX Spectrum standard screen", "scr", zxScreenReadImage};
extern const FormatDescriptor fmtZxsna = {0, "zxsna", "ZX Spectrum Snapshot", "sna", zxSnapshotReadImage};
// Several extensions go into one string, separated by commas.
extern const FormatDescriptor fmtZxhob = {0, "zxhob", "ZX Spectrum Hobetta", "$s,$c,!s", zxHobettaReadImage};
extern const FormatDescriptor fmtMsx2 = {0, "msx2", "Msx 2 Screen", "sc2", msx2ReadImage};
extern const FormatDescriptor fmtCpc = {0, "cpc", "Amstrad Cpc Screen", "cpc", cpcReadImage};
extern const FormatDescriptor fmtHr = {0, "hr", "TRS 80", "hr", trs80ReadImage};
extern const FormatDescriptor fmtOhir = {0, "ohir", "Oric Hires", "hir", oricHiresReadImage};
extern const FormatDescriptor fmtOtap = {0, "otap", "Oric TAP", "tap", oricTapReadImage};
