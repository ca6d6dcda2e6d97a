// Picture formats of PC-era programs and devices: MAKIchan graphics, LSS16
// boot splashes, Award BIOS logos, RIPTerm icons, FileMagic and Discorp
// documents (Group 4 pages) and slow-scan television frames.
#include <cstdlib>
#include <cstring>

#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/begin_image.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/document/fax_page.h"
#include "lib/formats/homecomputer/homecomputer.h"
#include "lib/core/format_table.h"

// ---- MAKIchan graphics

int magReadHeader(FileStream* stream, MagHeader* m) {
    uint8_t start[31];
    // A file shorter than these 31 bytes gives 4; a mismatch or short read further on gives 2.
    // magReadImage turns the code straight into its ImageResult.
    if (streamRead(start, 1, sizeof start, stream) != sizeof start) return 4;
    if (std::memcmp(start, "MAKI02  ", 8) != 0) return 2;
    int c = 0;
    // Free text follows, ended by 0x1A. The scan gives up after 512 characters or at the end of
    // the file, and c keeps the last character read so that the next test can tell whether the end
    // mark was found.
    for (int i = 0; i < 512 && (c = streamGetc(stream)) >= 0 && c != 0x1A; ++i) {
    }
    if (c != 0x1A) return 2;
    // The header's offsets count from the byte after the end mark. magReadImage loads the file
    // from here on, which makes them plain indexes into its buffer.
    m->base = streamTell(stream);
    uint8_t b[32];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b || b[0] != 0) return 2;
    m->colours = (b[3] & 0x80) ? 256 : 16;
    // Columns are widened to whole flag bytes, each covering 4 row bytes: 4 pixels at 256 colours,
    // 8 at 16 colours. With 16 colours, x1 = 5 and x2 = 12 give left 0, right 15 and width 16, so
    // rowBytes is 8. magDecodeRows relies on rowBytes being a multiple of 4.
    const int s = m->colours == 256 ? 2 : 3;
    const int32_t x1 = le16(b + 4), y1 = le16(b + 6), x2 = le16(b + 8), y2 = le16(b + 10);
    const int32_t left = (x1 >> s) << s, right = (((x2 >> s) + 1) << s) - 1;
    m->width = right - left + 1;
    m->height = y2 - y1 + 1;
    if (right - left < 3 || m->height < 1) return 2;
    m->rowBytes = m->colours == 256 ? m->width : m->width / 2;
    m->flagA = le32(b + 12);
    m->flagB = le32(b + 16);
    m->flagBSize = le32(b + 20);
    m->pixels = le32(b + 24);
    m->pixelSize = le32(b + 28);
    const int64_t size = stream->size, base = m->base;
    // Flag A holds one bit for every 4 row bytes, rounded up to whole bytes per row here. A
    // 640-pixel row of 16 colours has 320 bytes and needs 10 bytes of flags.
    const int64_t flagABytes = int64_t(m->height) * ((m->rowBytes / 2 - 1) / 16 + 1);
    if (base + m->flagA + flagABytes > size || base + int64_t(m->flagB) + m->flagBSize > size ||
        base + int64_t(m->pixels) + m->pixelSize > size)
        return 2;
    if (streamRead(m->palette, 3, size_t(m->colours), stream) != size_t(m->colours)) return 2;
    return 0;
}

// Rows are built from units of two bytes. A bit of flag A says whether a flag byte changes from
// the row above, and flag B supplies the change. Each nibble of the flag byte then takes two new
// bytes from the pixel area or copies two decoded ones.
ImageResult magDecodeRows(ReadContext* ctx, const uint8_t* data, size_t size, uint8_t* rowBuffer, const MagHeader* m) {
    // Copy distance for each nibble value: kDx in units to the left, kDy in rows up. Value 1
    // repeats the unit just before, 4 the one directly above, 15 the one 16 rows above. Entry 0 is
    // never looked up for a copy, since 0 means new bytes.
    static const int8_t kDx[16] = {0, 1, 2, 4, 0, 1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0};
    static const int8_t kDy[16] = {0, 0, 0, 0, 1, 1, 2, 2, 2, 4, 4, 4, 8, 8, 8, 16};
    const size_t rowBytes = size_t(m->rowBytes), flagBytes = rowBytes / 4;
    // The last 17 rows: copies reach 16 rows up.
    uint8_t* rows = static_cast<uint8_t*>(checkedCalloc(uint64_t(rowBytes) * 17));
    uint8_t* flags = static_cast<uint8_t*>(checkedCalloc(flagBytes + 1));
    if (!rows || !flags) {
        std::free(rows);
        std::free(flags);
        return kImageNoMemory;
    }
    // Areas cut short by the file read as zero.
    auto at = [&](uint64_t position) -> uint8_t { return position < size ? data[position] : 0; };
    uint64_t bitA = 0, nextB = m->flagB, nextPixel = m->pixels;
    const uint64_t endB = uint64_t(m->flagB) + m->flagBSize, endPixel = uint64_t(m->pixels) + m->pixelSize;
    ImageResult r = kImageOk;
    for (int32_t y = 0; y < m->height && r == kImageOk; ++y) {
        uint8_t* row = rows + size_t(y % 17) * rowBytes;
        for (size_t j = 0; j < flagBytes; ++j, ++bitA) {
            const bool take = at(m->flagA + bitA / 8) >> (7 - bitA % 8) & 1;
            // A clear bit uses nothing of flag B and leaves the flag byte as it was in the row
            // above. The flags therefore live on from row to row and must start at zero.
            const uint8_t v = take && nextB < endB ? at(nextB++) : 0;
            flags[j] ^= v;
            for (int half = 0; half < 2; ++half) {
                const int n = half ? flags[j] & 15 : flags[j] >> 4;
                const size_t u = 2 * j + size_t(half);
                uint8_t* out = row + 2 * u;
                if (n == 0) {
                    out[0] = nextPixel < endPixel ? at(nextPixel) : 0;
                    out[1] = nextPixel + 1 < endPixel ? at(nextPixel + 1) : 0;
                    nextPixel += 2;
                } else if (size_t(kDx[n]) > u || kDy[n] > y) {
                    // A copy from left of the row or above the picture has no source and gives
                    // zeros. Without the test, u - kDx[n] would wrap around and y - kDy[n] would
                    // go negative.
                    out[0] = out[1] = 0;
                } else {
                    // Each row sits in the ring at its number modulo 17. For y = 20 and n = 15 the
                    // source is row 4 in slot 4, while row 20 is written to slot 3, so the source
                    // is still whole.
                    const uint8_t* from = rows + size_t((y - kDy[n]) % 17) * rowBytes + 2 * (u - size_t(kDx[n]));
                    out[0] = from[0];
                    out[1] = from[1];
                }
            }
        }
        std::memcpy(rowBuffer, row, rowBytes);
        r = readerPutLines(ctx, -1, -1, 1);
    }
    std::free(rows);
    std::free(flags);
    return r;
}

ImageResult magReadImage(FileStream* stream, ReadContext* ctx) {
    MagHeader m;
    const int found = magReadHeader(stream, &m);
    if (found) return ImageResult(found);
    ImageHeaderRecord h;
    onePlaneHeader(&h, m.width, m.height, m.colours == 256 ? 8 : 4, "MAGIchan graphics");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    const int64_t size = stream->size - m.base;
    uint8_t* data = static_cast<uint8_t*>(checkedMalloc(uint64_t(size) + 1));
    if (!data || !streamSeekInside(stream, m.base) || streamRead(data, 1, size_t(size), stream) != size_t(size)) {
        std::free(data);
        readerEndImage(ctx, 0, 0, nullptr);
        return data ? kImageReadError : kImageNoMemory;
    }
    r = magDecodeRows(ctx, data, size_t(size), h.rowBuffer, &m);
    std::free(data);
    uint8_t palette[768] = {};
    for (int i = 0; i < m.colours; ++i) {
        // The file stores green, red, blue; the palette is handed on as red, green, blue.
        palette[3 * i] = m.palette[3 * i + 1];
        palette[3 * i + 1] = m.palette[3 * i];
        palette[3 * i + 2] = m.palette[3 * i + 2];
    }
    readerEndImage(ctx, 0x100, 8, palette);
    return r;
}

// ---- LSS16

ImageResult lss16ReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[8];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b || le32(b) != 0x1413F33Du) return kImageNotRecognised;
    ImageHeaderRecord h;
    homecomputerIndexHeader(&h, le16(b + 4), le16(b + 6), 4, "LSS16");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    uint8_t palette[48] = {};
    if (streamRead(palette, 1, sizeof palette, stream) != sizeof palette) r = kImageReadError;
    StreamByteReader in;
    byteReaderInit(&in, stream, -1);
    for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
        // Both belong to a single row, so a high nibble left over at a row's end is dropped.
        int byte = -1, high = 0;
        // Nibbles, low first; each row starts on a byte.
        auto nibble = [&]() {
            if (high) {
                high = 0;
                return byte >> 4;
            }
            byte = byteReaderGet(&in);
            if (byte < 0) return -1;
            high = 1;
            return byte & 15;
        };
        // A nibble that differs from previous is one pixel; an equal one announces a run. The
        // nibbles 5, 5, 3 give one pixel and then three more, four in all. As previous starts at
        // 0, a row that opens with colour 0 opens with a run.
        int previous = 0;
        for (int32_t x = 0; x < h.width;) {
            const int n = nibble();
            if (n < 0) {
                r = kImageReadError;
                break;
            }
            if (n != previous) {
                h.rowBuffer[x++] = uint8_t(n);
                previous = n;
                continue;
            }
            int count = nibble();
            if (count == 0) {
                const int a = nibble(), c = nibble();
                // A count of 0 marks a long run with its length in two more nibbles, low one
                // first: 4 and 1 give 16 + 4 + 16 = 36. The range is 16 to 271, and a missing
                // nibble gives -1, caught below.
                count = a < 0 || c < 0 ? -1 : 16 + a + 16 * c;
            }
            if (count < 0) {
                r = kImageReadError;
                break;
            }
            for (; count > 0 && x < h.width; --count) h.rowBuffer[x++] = uint8_t(previous);
        }
        if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
    }
    uint8_t full[768] = {};
    std::memcpy(full, palette, sizeof palette);
    readerEndImage(ctx, 0x100, 6, full);
    return r;
}

// ---- Award BIOS logos

namespace {

const uint8_t kAwardPalette[48] = {0,    0,    0,    0,    0,    0xAA, 0,    0xAA, 0,    0,    0xAA, 0xAA,
                                   0xAA, 0,    0,    0xAA, 0,    0xAA, 0xAA, 0x55, 0,    0xAA, 0xAA, 0xAA,
                                   0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0x55, 0x55, 0xFF, 0xFF,
                                   0xFF, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF};
// Differs from kAwardPalette only in entries 7 and 8, which are the greys 0x80 and 0xCC here and
// 0xAA and 0x55 there.
const uint8_t kRipTermPalette[48] = {0,    0,    0,    0,    0,    0xAA, 0,    0xAA, 0,    0,    0xAA, 0xAA,
                                     0xAA, 0,    0,    0xAA, 0,    0xAA, 0xAA, 0x55, 0,    0x80, 0x80, 0x80,
                                     0xCC, 0xCC, 0xCC, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0x55, 0x55, 0xFF, 0xFF,
                                     0xFF, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF};

// This form has no signature, so the file size and a nonzero cell count are the only tests. Two
// bytes give the columns and rows of cells; then come one attribute byte for each cell and, after
// all of those, 14 bitmap bytes for each cell.
ImageResult awardCells(FileStream* stream, ReadContext* ctx) {
    uint8_t wh[2];
    if (!streamSeekInside(stream, 0) || streamRead(wh, 1, 2, stream) != 2) return kImageNotRecognised;
    const int32_t w = wh[0], hCells = wh[1];
    const size_t cells = size_t(w) * size_t(hCells);
    if (stream->size < int64_t(15 * cells + 72) || cells == 0) return kImageNotRecognised;
    uint8_t* attributes = static_cast<uint8_t*>(checkedMalloc(cells * 15));
    if (!attributes) return kImageNoMemory;
    uint8_t* bitmap = attributes + cells;
    if (streamRead(attributes, 1, cells * 15, stream) != cells * 15) {
        std::free(attributes);
        return kImageReadError;
    }
    ImageHeaderRecord h;
    homecomputerIndexHeader(&h, 8 * w, 14 * hCells, 4, "Award Bios Logo");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r == kImageOk) {
        for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
            for (int32_t x = 0; x < h.width; ++x) {
                // Cells are 8 pixels wide and 14 high. With w = 10, the pixel x = 19, y = 20 lies
                // in cell 1 * 10 + 2 = 12, bitmap byte 12 * 14 + 6 = 174, bit 7 - 3 = 4.
                const size_t cell = size_t(y / 14) * size_t(w) + size_t(x / 8);
                const bool set = bitmap[cell * 14 + size_t(y % 14)] >> (7 - x % 8) & 1;
                // The 16-colour palette covers the attribute's low nibble only.
                h.rowBuffer[x] = set ? attributes[cell] & 15 : 0;
            }
            r = readerPutLines(ctx, -1, -1, 1);
        }
        homecomputerEndWithPalette(ctx, kAwardPalette, 16);
    }
    std::free(attributes);
    return r;
}

}  // namespace

ImageResult awardLogoReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[8];
    // A file without the signature, or shorter than 8 bytes, is tried as the cell form, which goes
    // back to the start of the stream itself.
    if (streamRead(b, 1, 8, stream) != 8 || be32(b) != 0x4157424Du) return awardCells(stream, ctx);
    ImageHeaderRecord h;
    onePlaneHeader(&h, le16(b + 4), le16(b + 6), 1, "Award Bios Logo");
    h.planes = 4;
    h.bytesPerPlane = h.width / 8;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    r = readerReadRawLines(stream, ctx, &h);
    uint8_t tag[4], palette[768] = {};
    // A tag and 16 colours may follow the rows. They are looked for only when all rows were read,
    // since otherwise the stream does not stand at the tag.
    const bool coloured = r == kImageOk && streamRead(tag, 1, 4, stream) == 4 && be32(tag) == 0x52474220u &&
                          streamRead(palette, 1, 48, stream) == 48;
    if (coloured) {
        readerEndImage(ctx, 0x200, 6, palette);
    } else {
        // Without colours the 16 levels span black to white.
        for (int i = 0; i < 16; ++i) std::memset(palette + 3 * i, 17 * i, 3);
        // The levels go up in steps of 17, so level 15 is 255. Filling all 16 entries also
        // overwrites whatever a cut-short colour block left in the palette.
        readerEndImage(ctx, 0x100, 8, palette);
    }
    return r;
}

// ---- RIPTerm icons

ImageResult ripTermReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[4];
    if (streamRead(b, 1, 4, stream) != 4) return kImageNotRecognised;
    const int64_t width = int64_t(le16(b)) + 1, height = int64_t(le16(b + 2)) + 1;
    // With no signature to test, only the size can rule a file out. Four bits per pixel make half
    // a byte each, so stored sides of 639 and 349 ask for at least 639 * 349 / 2 = 111505 bytes.
    if (stream->size < (width - 1) * (height - 1) / 2) return kImageNotRecognised;
    ImageHeaderRecord h;
    onePlaneHeader(&h, int32_t(width), int32_t(height), 1, "RIPTerm Image");
    h.planes = 4;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    r = readerReadRawLines(stream, ctx, &h);
    homecomputerEndWithPalette(ctx, kRipTermPalette, 16);
    return r;
}

// ---- Group 4 documents

ImageResult fileMagicReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[8];
    if (streamRead(b, 1, 4, stream) != 4) return kImageReadError;
    // The compare takes in the literal's terminating zero, so the fourth byte must be 0.
    if (std::memcmp(b, "WTI", 4) != 0) return kImageNotRecognised;
    if (streamRead(b + 4, 1, 4, stream) != 4) return kImageReadError;
    ctx->imageCount = le16(b + 6);
    const int32_t page = ctx->params.page < 0 ? 0 : ctx->params.page;
    int64_t at = 128;
    // Walks from page to page, starting at byte 128. Each page header is found by searching for
    // its marker; 84 bytes after the marker stand the offset and length of the page's data, and
    // their sum is where the search for the next page begins.
    for (int32_t i = 0;; ++i) {
        uint8_t skip[3];
        if (!streamSeekInside(stream, at) || streamRead(skip, 1, 3, stream) != 3) return kImageReadError;
        uint8_t window[4] = {};
        bool found = false;
        for (int n = 0; n < 1024 && !found; ++n) {
            const int c = streamGetc(stream);
            if (c < 0) break;
            std::memmove(window, window + 1, 3);
            window[3] = uint8_t(c);
            found = n >= 3 && std::memcmp(window, ".KFh", 4) == 0;
        }
        if (!found || streamSkip(stream, 84) != 0) return kImageReadError;
        if (i == page) break;
        uint8_t link[8];
        if (streamRead(link, 1, 8, stream) != 8) return kImageReadError;
        const int64_t next = int64_t(int32_t(le32(link))) + int32_t(le32(link + 4));
        // Links must lead forward, or a loop of pages never ends.
        if (int32_t(le32(link + 4)) <= 0 || next <= at) return kImageReadError;
        at = next;
    }
    uint8_t geometry[4], offset[4];
    // The stream stands 84 bytes past the marker. Going back 94 reaches the width and height;
    // after those 4 bytes, 90 forward returns to the same place, where the offset of the page data
    // is stored.
    if (streamSkip(stream, -94) != 0 || streamRead(geometry, 1, 4, stream) != 4 || streamSkip(stream, 90) != 0 ||
        streamRead(offset, 1, 4, stream) != 4 || !streamSeekInside(stream, le32(offset)))
        return kImageReadError;
    ImageHeaderRecord h;
    onePlaneHeader(&h, le16(geometry), le16(geometry + 2), 1, "FileMagic");
    h.compression = kCompressCcittG4;
    return faxReadPage(stream, ctx, &h, kFaxG4, true, 0, false);
}

ImageResult discorpReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[16];
    // The word 16 is the only signature. These 16 bytes are the whole header, so the stream
    // already stands at the coded page when faxReadPage takes over.
    if (streamRead(b, 1, sizeof b, stream) != sizeof b || le16(b) != 16) return kImageNotRecognised;
    ImageHeaderRecord h;
    onePlaneHeader(&h, le16(b + 12), le16(b + 14), 1, "Discorp CMP Image");
    h.xDpi = h.yDpi = 300;
    h.compression = kCompressCcittG4;
    return faxReadPage(stream, ctx, &h, kFaxG4, true, 0, false);
}

// ---- slow-scan television

ImageResult sstvReadImage(FileStream* stream, ReadContext* ctx) {
    // Known by its name and size alone: a shorter file of its name was cut.
    if (stream->size > 0 && stream->size < 184320 && readerNamedForEntry(ctx))
        return readerCutShort(ctx, "Slow Scan Television");
    if (stream->size != 184320) return kImageNotRecognised;
    ImageHeaderRecord h;
    onePlaneHeader(&h, 256, 240, 24, "Slow Scan Television");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    for (int y = 0; y < 240 && r == kImageOk; ++y) {
        // A row is 256 pixels of three samples. A sample of 32 becomes 32 * 255 / 63 = 129, but 64
        // would give 259 and wrap to 3 in a byte, so values above 63 are set to 255 instead of
        // being scaled.
        if (streamRead(h.rowBuffer, 1, 768, stream) != 768) {
            r = kImageReadError;
            break;
        }
        // Six-bit samples; anything above full scale shows as full scale.
        for (int i = 0; i < 768; ++i) h.rowBuffer[i] = h.rowBuffer[i] > 63 ? 255 : uint8_t(h.rowBuffer[i] * 255 / 63);
        r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtMag = {kFormatProbe, "mag", "MAKIchan Graphics", "mag", magReadImage};
// Shares the name ending mag with fmtMag; the two readers tell their files apart by signature. The
// extern is needed on these rows because a const object is otherwise local to its source file in
// C++.
extern const FormatDescriptor fmtFmag = {kFormatProbe, "fmag", "FileMagic", "mag", fileMagicReadImage};
extern const FormatDescriptor fmtDcmp = {0, "dcmp", "Discorp CMP Image", "cmp", discorpReadImage};
extern const FormatDescriptor fmtHrz = {0, "hrz", "Slow Scan Television", "hrz", sstvReadImage};
extern const FormatDescriptor fmtRipt = {0, "ript", "RIPTerm Image", "icn", ripTermReadImage};
extern const FormatDescriptor fmtEpa = {0, "epa", "Award Bios Logo", "epa", awardLogoReadImage};
extern const FormatDescriptor fmtLss = {0, "lss", "LSS16", "lss,16", lss16ReadImage};
