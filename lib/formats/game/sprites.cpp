// Game sprites and pictures: Total Annihilation (gaf), EA Sports shapes
// (fsh), Red Storm (rsb), Maw-Ware (mtx), Puzzle (pzl), Portrait (cvp) and
// KiSS cels (cel).
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/checked.h"
#include "lib/formats/common/codec_io.h"
#include "lib/core/load.h"
#include "lib/core/pixelrows.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/pixels.h"
#include "lib/formats/game/game.h"
#include "lib/core/format_table.h"

namespace {

// The gaf palette, blue, green, red: the Windows static colours at both
// ends; of the game's own colours only entry 16 is known here, the others
// are a grey ramp (see README.md).
struct TaTable {
    // Entry i takes bytes 3 * i to 3 * i + 2. gafReadImage passes the table on with kPalFormBgr,
    // which has to agree with this order.
    uint8_t bgr[768];
    // Starts all zero, then fills the grey ramp at 16 to 239, the fixed colours at 0 to 9 and 246
    // to 255, and last entry 16. Entries 10 to 15 and 240 to 245 are not set and stay black.
    constexpr TaTable() : bgr() {
        for (int i = 16; i < 240; ++i) bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = uint8_t(i);
        const uint8_t low[10][3] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
                                    {128, 0, 128}, {0, 128, 128}, {192, 192, 192}, {192, 220, 192}, {166, 202, 240}};
        const uint8_t high[10][3] = {{255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},   {0, 255, 0},
                                     {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255}, {255, 255, 255}};
        for (int i = 0; i < 10; ++i) {
            set(i, low[i]);
            set(246 + i, high[i]);
        }
        // Has to follow the ramp loop, which also writes entry 16 and would otherwise leave it
        // grey.
        const uint8_t sixteen[3] = {255, 235, 243};
        set(16, sixteen);
    }
    // Takes red, green, blue and stores them reversed: {166, 202, 240} becomes the bytes 240, 202,
    // 166.
    constexpr void set(int i, const uint8_t* rgb) {
        bgr[3 * i] = rgb[2];
        bgr[3 * i + 1] = rgb[1];
        bgr[3 * i + 2] = rgb[0];
    }
};
// Built at compile time, so the table is ready before any start-up code could use taPalette.
constexpr TaTable kTa {};

// count must be at least 1, or the page would become -1; the callers decline files with no
// pictures first. A page that is out of range on either side becomes the last one, and the context
// is updated to match.
int32_t pageOrLast(ReadContext* ctx, int32_t count) {
    int32_t page = readerGetPage(ctx, 0);
    if (page < 0 || page >= count) {
        page = count - 1;
        ctx->params.page = page;
    }
    return page;
}


// Run-length rows: skip, repeat and copy codes; each row starts cleared.
ImageResult gafDecodeRows(FileStream* stream, ReadContext* ctx, uint8_t* row, int32_t width, int32_t height) {
    std::vector<uint8_t> codes;
    for (int32_t y = 0; y < height; ++y) {
        // Index 0 is what skipped pixels show, as well as those after the last code of a row.
        std::memset(row, 0, size_t(width));
        uint8_t count[2];
        // Each row starts with a 16-bit length of its codes. Reading exactly that many bytes keeps
        // the next row aligned, however many pixels the codes gave.
        if (!streamReadExactly(stream, count, 2)) return kImageReadError;
        codes.resize(le16(count));
        if (!streamReadExactly(stream, codes.data(), codes.size())) return kImageReadError;
        size_t i = 0;
        int32_t x = 0;
        while (i < codes.size()) {
            const uint8_t c = codes[i++];
            // The two low bits choose the code. Bit 0 set is a skip whose length is the upper
            // seven bits: 0x07 moves on 3 pixels and leaves them 0.
            if (c & 1) {
                x += c >> 1;
            } else if (c & 2) {
                // Bit 1 alone repeats the next byte (c >> 2) + 1 times: 0x0E gives 4 pixels. When
                // the code is the last byte of the row there is no value to repeat, and the row
                // ends as it stands.
                if (i >= codes.size()) break;
                const uint8_t v = codes[i++];
                for (int n = 0; n <= c >> 2; ++n, ++x)
                    if (x < width) row[x] = v;
            } else {
                // Both low bits clear copies (c >> 2) + 1 bytes: 0x0C takes the next 4. The copy
                // stops at the end of the codes. Pixels past width are counted and their bytes
                // consumed but not stored, so an overlong row cannot write beyond the buffer.
                for (int n = 0; n <= c >> 2 && i < codes.size(); ++n, ++x, ++i)
                    if (x < width) row[x] = codes[i];
            }
        }
        const ImageResult r = readerPutLines(ctx, -1, -1, 1);
        if (r) return r;
    }
    return kImageOk;
}

// Rows of bytesPerPlane bytes; a short row gives 4.
ImageResult plainRows(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h) {
    return readerReadRawLines(stream, ctx, h);
}

}  // namespace

const uint8_t* const taPalette = kTa.bgr;

// Follows a chain of offsets: the header names the entry at 12, the entry is followed by a table
// of frames, and the table names the frame, which in turn gives its pixel offset at 16. Only the
// first entry is read, and its frames are the pages.
ImageResult gafReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[16];
    if (!streamReadExactly(stream, head, 16) || le32(head) != 0x00010100 || le32(head + 4) == 0 ||
        le32(head + 8) != 0)
        return kImageNotRecognised;
    uint8_t entry[40];
    if (!gameSeek(stream, le32(head + 12)) || !streamReadExactly(stream, entry, 40) || le16(entry + 2) != 1 ||
        le32(entry + 4) != 0)
        return kImageNotRecognised;
    const int32_t frames = le16(entry);
    if (frames == 0) return kImageNotRecognised;
    ctx->imageCount = frames;
    const int32_t page = pageOrLast(ctx, frames);
    uint8_t record[8], frame[24];
    // The frame table follows the 40-byte entry with 8 bytes per frame, of which the first four
    // are the offset. With the entry at 16, page 3 is read at 16 + 40 + 24 = 80.
    if (!gameSeek(stream, int64_t(le32(head + 12)) + 40 + 8 * int64_t(page)) || !streamReadExactly(stream, record, 8) ||
        !gameSeek(stream, le32(record)) || !streamReadExactly(stream, frame, 24))
        return kImageReadError;
    // Frames with a nonzero word here are not handled and are declined before any image is begun.
    if (le16(frame + 10) != 0) return kImageNotRecognised;
    const int32_t width = le16(frame), height = le16(frame + 2);
    if (!gameSeek(stream, le32(frame + 16))) return kImageReadError;
    ImageHeaderRecord h;
    ImageResult r = gameBeginImage(ctx, &h, width, height, 8, width, 0, "Total Annihilation");
    if (r) return r;
    // A nonzero byte 9 means run-length rows; zero means width plain bytes per row. Either way the
    // image is ended below, also after an error, so the rows so far keep the palette.
    r = frame[9] ? gafDecodeRows(stream, ctx, h.rowBuffer, width, height) : plainRows(stream, ctx, &h);
    readerEndImage(ctx, kPalFormBgr, 8, taPalette);
    return r;
}

ImageResult fshReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[16];
    if (!streamReadExactly(stream, head, 16) || std::memcmp(head, "SHPI", 4) != 0) return kImageNotRecognised;
    const uint32_t count = le32(head + 8);
    // The upper limit keeps 8 * count, the size of the directory, within 32 bits and lets count
    // fit the signed page number.
    if (count == 0 || count > INT32_MAX / 8) return kImageNotRecognised;
    ctx->imageCount = int32_t(count);
    const int32_t page = pageOrLast(ctx, int32_t(count));
    uint8_t record[8], picture[16];
    // Directory records of 8 bytes start at 16, with the picture's offset in the second half. Page
    // 2 is read at 32 and its offset at 36.
    if (!gameSeek(stream, 16 + 8 * int64_t(page)) || !streamReadExactly(stream, record, 8) ||
        !gameSeek(stream, le32(record + 4)) || !streamReadExactly(stream, picture, 16))
        return kImageReadError;
    // The whole first word is compared, not just its low byte. Exactly 125 means four bytes per
    // pixel in blue, green, red, alpha order; any other value is read as one byte per pixel with a
    // palette.
    const bool trueColour = le32(picture) == 125;
    const int32_t width = le16(picture + 4), height = le16(picture + 6);
    ImageHeaderRecord h;
    ImageResult r = gameBeginImage(ctx, &h, width, height, trueColour ? 32 : 8, int64_t(width) * (trueColour ? 4 : 1),
                                   trueColour ? uint32_t(kRowBgra) : 0u, "EA Sports FSH");
    if (r) return r;
    r = plainRows(stream, ctx, &h);
    if (trueColour || r) {
        readerEndImage(ctx, 0, 8, nullptr);
        return r;
    }
    uint8_t entries[16 + 1024], palette[768];
    // The palette block directly follows the rows: 16 bytes of header, then 256 entries of four
    // bytes. If it is cut, the rows are kept and the image ends without a palette.
    if (!streamReadExactly(stream, entries, sizeof entries)) {
        readerEndImage(ctx, 0, 8, nullptr);
        return kImageReadError;
    }
    // Drops the fourth byte of each entry: entry 2 goes from byte 24 of the block to byte 6 of the
    // palette, still blue first.
    for (int i = 0; i < 256; ++i) std::memcpy(palette + 3 * i, entries + 16 + 4 * i, 3);
    readerEndImage(ctx, kPalFormBgr, 8, palette);
    return kImageOk;
}

// There is no signature, so the file is recognised by its length: two bytes per pixel plus one of
// three fixed amounts. Which amount fits also tells where the pixels start.
ImageResult rsbReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[16];
    if (!streamReadExactly(stream, head, 16)) return kImageNotRecognised;
    const int64_t width = le32(head + 4), height = le32(head + 8);
    const uint32_t format = le32(head + 12);
    uint64_t twoBytePixels = 0;
    // Two 32-bit sizes times 2 can pass 64 bits, so the product is checked. Limiting it to the
    // file size also makes the additions below harmless.
    if (!checkedMulAdd(uint64_t(width), 2 * uint64_t(height), 0, &twoBytePixels) || twoBytePixels > uint64_t(stream->size))
        return kImageNotRecognised;
    const int64_t pixels = int64_t(twoBytePixels), size = stream->size;
    int64_t headerLength;
    // For 64 x 64 the pixels take 8192 bytes. A file of 8293 has them at 35, with 66 bytes left
    // behind them; 8220 with a nonzero format has them at 28; 8224 with format 0 has them at 32.
    // The first test ignores the format.
    if (size == pixels + 101)
        headerLength = 35;
    else if (format != 0 && size == pixels + 28)
        headerLength = 28;
    else if (format == 0 && size == pixels + 32)
        headerLength = 32;
    else
        return kImageNotRecognised;
    if (!gameSeek(stream, headerLength)) return kImageReadError;
    ImageHeaderRecord h;
    // The row layout must match the conversion in the loop: format 4 is widened there to five-bit
    // fields, other formats go through with their bits unchanged.
    ImageResult r = gameBeginImage(ctx, &h, width, height, 16, 2 * width, format == 4 ? kRow555RedLow : kRow555Red11,
                                   "Red Storm File Format");
    if (r) return r;
    for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
        if (!streamReadExactly(stream, h.rowBuffer, size_t(h.bytesPerPlane))) {
            r = kImageReadError;
            break;
        }
        for (int32_t x = 0; x < h.width; ++x) {
            // Read as little-endian and stored back in the machine's own order, which is why each
            // pixel passes through here even when its bits do not change. For format 4 the top
            // four bits are dropped: 0xFFFF becomes 0x7BDE.
            uint16_t w = le16(h.rowBuffer + 2 * x);
            // Four-bit channels become the top of five-bit fields.
            if (format == 4) w = uint16_t((w & 0x0F00) << 3 | (w & 0x00F0) << 2 | (w & 0x000F) << 1);
            std::memcpy(h.rowBuffer + 2 * x, &w, 2);
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 8, nullptr);
    return r;
}

ImageResult mtxReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[20];
    if (!streamReadExactly(stream, head, 20) || le32(head) != 105) return kImageNotRecognised;
    // Bytes per pixel, not bits; 3 gives a depth of 24. The test below also keeps 8 * bytes and
    // width * bytes small enough for their types.
    const uint32_t bytes = le32(head + 12);
    // Grey, RGB or RGBA only.
    if (bytes != 1 && bytes != 3 && bytes != 4) return kImageNotRecognised;
    const int64_t width = le32(head + 4);
    ImageHeaderRecord h;
    ImageResult r = gameBeginImage(ctx, &h, width, le32(head + 8), int(8 * bytes), width * bytes, 0,
                                   "Maw-Ware Textures");
    if (r) return r;
    // The stream already stands at 20, behind the header, where the rows begin, so no seek is
    // needed.
    r = plainRows(stream, ctx, &h);
    readerEndImage(ctx, 0, 8, nullptr);
    return r;
}

// Recognised by length alone, since the nine header bytes hold only a big-endian width and height
// and a colour count. 320 x 200 with 16 colours must be 64000 + 48 + 9 = 64057 bytes long.
ImageResult pzlReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[9];
    if (!streamReadExactly(stream, head, 9)) return kImageNotRecognised;
    const int64_t width = endianFromBe32(le32(head)), height = endianFromBe32(le32(head + 4));
    // One byte cannot hold 256, so 0 stands for it.
    const int colours = head[8] ? head[8] : 256;
    uint64_t expected = 0;
    if (!checkedMulAdd(uint64_t(width), uint64_t(height), uint64_t(3 * colours + 9), &expected) ||
        uint64_t(stream->size) != expected)
        return kImageNotRecognised;
    uint8_t palette[768] = {};
    // The palette lies between header and rows, so reading it here also brings the stream to the
    // first row. Slots beyond the file's colours stay black.
    if (!streamReadExactly(stream, palette, size_t(3 * colours))) return kImageReadError;
    ImageHeaderRecord h;
    ImageResult r = gameBeginImage(ctx, &h, width, height, 8, width, 0, "Puzzle");
    if (r) return r;
    r = plainRows(stream, ctx, &h);
    readerEndImage(ctx, 0x100, 8, palette);
    return r;
}

ImageResult cvpReadImage(FileStream* stream, ReadContext* ctx) {
    // There is no header at all: the length, 3 * 512 * 512 bytes, is the only test and the size is
    // fixed.
    if (stream->size != 786432) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPlanes(&h, "Portrait", 512, 512, 3, 8);
    h.layoutFlags = kRowPlaneByPlane;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    // The file holds three whole 512 x 512 planes one after another, so the plane is the outer
    // loop and its number goes to readerPutLines. Both loops test r, so one short row ends them
    // both.
    for (int plane = 0; plane < 3 && r == kImageOk; ++plane)
        for (int y = 0; y < 512 && r == kImageOk; ++y)
            r = streamReadExactly(stream, h.rowBuffer, 512) ? readerPutLines(ctx, plane, -1, 1) : ImageResult(kImageReadError);
    readerEndImage(ctx, 0, 8, nullptr);
    return r;
}

namespace {

// The palette in the cel's companion ".kcf" file (the path up to its last
// "." plus ".kcf"); false when there is none or it is not a KiSS palette.
bool celReadPaletteFile(const char* path, int colours, uint8_t* palette) {
    if (!path) return false;
    std::string companion(path);
    const size_t dot = companion.find_last_of('.');
    const size_t slash = companion.find_last_of('/');
    // The dot must belong to the file name: "a/b.cel" leads to "a/b.kcf", while "a.b/c" has a dot
    // only in a directory and gives no companion.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    companion.replace(dot, std::string::npos, ".kcf");
    StreamSource src;
    streamSourceInit(&src, companion.c_str());
    FileStream* f = streamOpen(&src, kStreamReadBinary);
    if (!f) return false;
    uint8_t head[32];
    bool ok = streamRead(head, 1, 32, f) == 32 && std::memcmp(head, "KiSS", 4) == 0;
    if (ok) {
        // Depth 12 packs a colour into two bytes; any other value is read as three bytes of red,
        // green and blue.
        const bool twelve = head[5] == 12;
        uint8_t entries[256 * 3];
        const size_t size = twelve ? 2 : 3;
        // colours must not exceed 256, the room in entries; the caller passes 16 or 256. A shorter
        // file is accepted: got counts whole colours, and the slots after them keep what the
        // caller put there, which is black.
        const size_t got = streamRead(entries, size, size_t(colours), f);
        for (size_t i = 0; i < got; ++i) {
            const uint8_t* e = entries + i * size;
            if (twelve) {
                // The first byte holds red above blue, the second has green in its low half. The
                // bytes 0x5A 0x03 give red 0x50, green 0x30 and blue 0xA0.
                palette[3 * i] = e[0] & 0xF0;
                palette[3 * i + 1] = uint8_t((e[1] & 0x0F) << 4);
                palette[3 * i + 2] = uint8_t((e[0] & 0x0F) << 4);
            } else {
                std::memcpy(palette + 3 * i, e, 3);
            }
        }
    }
    streamClose(f);
    return ok;
}

}  // namespace

// Tells three layouts apart: one with the "KiSS" signature, one starting 0x19 0x91 with its
// palette inside, and a bare one of width and height. Each branch sets size, depth and pixel
// offset, and the common part below then reads the rows and finds a palette.
ImageResult celReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[32];
    const size_t got = streamRead(head, 1, 32, stream);
    if (got < 4) return kImageReadError;
    const int64_t size = stream->size;
    int64_t width, height, pixels;
    int bits;
    bool inside = false;
    if (std::memcmp(head, "KiSS", 4) == 0) {
        if (got < 32) return readerCutShort(ctx, nullptr);
        bits = head[5];
        if (bits != 4 && bits != 8 && bits != 32) return kImageNotRecognised;
        width = le16(head + 8);
        height = le16(head + 10);
        pixels = 32;
    } else if (head[0] == 0x19 && head[1] == 0x91) {
        if (got < 6) return kImageReadError;
        width = le16(head + 2);
        height = le16(head + 4);
        // The pixels start at 800: 32 bytes of header and 768 of palette. The exact length is
        // required because two signature bytes alone prove little.
        if (size != width * height + 800) return kImageNotRecognised;
        bits = 8;
        pixels = 800;
        inside = true;
    } else {
        width = le16(head);
        height = le16(head + 2);
        // Bytes for 4-bit rows, each rounded up to a whole byte. 101 x 10 needs 51 * 10 = 510, so
        // lengths from 510 to 766 pass.
        const int64_t p = (width * 4 + 7) / 8 * height;
        if (size < p || size > p + 256) return kImageNotRecognised;
        // The slack this layout allows also takes small Lumena CELs, whose
        // size fits their own layout exactly (never this one's): those are left to that reader.
        if (lcelDepthForSize(width, height, size)) return kImageNotRecognised;
        bits = 4;
        pixels = 4;
    }
    uint8_t palette[768] = {};
    if (inside && (!gameSeek(stream, 32) || streamRead(palette, 1, 768, stream) != 768)) return kImageReadError;
    // Needed for each layout, since the first read took up to 32 bytes and the palette may have
    // been read since.
    if (!gameSeek(stream, pixels)) return kImageReadError;
    ImageHeaderRecord h;
    ImageResult r = gameBeginImage(ctx, &h, width, height, bits, (width * bits + 7) / 8,
                                   bits > 24 ? uint32_t(kRowBgra) : 0u, "KiSS Cel");
    if (r) return r;
    r = readerReadRawLines(stream, ctx, &h);
    // A palette inside the file rules out the lookup beside it, and 32-bit pixels need none. The
    // lookup runs even when the rows failed, so a partial picture still gets its colours. Without
    // a palette, nullptr is passed instead of the all-black table.
    const bool known = inside || (bits <= 8 && celReadPaletteFile(stream->path, 1 << bits, palette));
    readerEndImage(ctx, known ? 0x100 : 0, 8, known ? palette : nullptr);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtRsb = {0, "rsb", "Red Storm File Format", "rsb", rsbReadImage};
extern const FormatDescriptor fmtGaf = {kFormatProbe, "gaf", "Total Annihilation", "gaf", gafReadImage};
extern const FormatDescriptor fmtFsh = {kFormatProbe, "fsh", "EA Sports FSH", "fsh", fshReadImage};
// This row and those below leave out kFormatProbe, as does rsb: their readers rest on a single
// number, on the file length or, for cel, partly on a range of lengths.
extern const FormatDescriptor fmtMtx = {0, "mtx", "Maw-Ware Textures", "mtx", mtxReadImage};
extern const FormatDescriptor fmtCel = {0, "cel", "Kiss Cel", "cel", celReadImage};
extern const FormatDescriptor fmtPzl = {0, "pzl", "Puzzle", "pzl", pzlReadImage};
extern const FormatDescriptor fmtCvp = {0, "cvp", "Portrait", "cvp", cvpReadImage};
