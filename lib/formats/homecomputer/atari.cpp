// Atari ST and TT screen pictures: Degas and Degas Elite (read and write) and
// Neochrome. Rows are bit planes, either word-interleaved as in screen memory
// or, in compressed Degas files, plane after plane.
#include <cstdlib>
#include <cstring>

#include "lib/core/bytes.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "lib/formats/homecomputer/homecomputer.h"
#include "lib/core/format_table.h"

// A row holds width, height, planes, colours (2 to the power of planes) and the two resolutions.
// Its position matters: degasTableIndex and DegasChoice store indexes into this table, and
// degasReadImage picks the palette form by index.
const AtariMode atariModeTable[6] = {
    {320, 200, 4, 16, 75, 68},   {640, 200, 2, 4, 150, 68}, {640, 400, 1, 2, 68, 68},
    {320, 480, 8, 256, 75, 68},  {640, 480, 4, 16, 68, 68}, {1280, 960, 1, 2, 68, 68},
};

namespace {

// Mode code as stored -> table index, or -1.
int degasTableIndex(int code) {
    // Codes equal table indexes except for 7, which maps to the place left free by the unused code
    // 3.
    if (code == 7) return 3;
    if (code == 3 || code == 6 || code < 0 || code > 7) return -1;
    return code;
}

// Sizes of uncompressed files: 2 bytes of mode word, the palette, then the screen. Low resolution
// gives 2 + 32 + 32000 = 32034, and code 7 with its 256 palette words gives 2 + 512 + 153600 =
// 154114. The 32 bytes that 32066 has beyond 32034 are not read.
bool degasSizeFits(int code, int64_t size) {
    switch (code) {
    case 0:
    case 1:
    case 2: return size == 32034 || size == 32066;
    case 4: return size == 153634;
    case 7: return size == 154114;
    default: return true;  // TT high resolution
    }
}

// Shorter than the smallest file of its mode: a cut file.
bool degasSizeShort(int code, int64_t size) {
    // Asked after degasSizeFits has refused the size. It separates a file that is too short from
    // one that has some other wrong length.
    switch (code) {
    case 0:
    case 1:
    case 2: return size < 32034;
    case 4: return size < 153634;
    case 7: return size < 154114;
    default: return false;
    }
}

// Indexed by the stored code, not by the table index. Callers must have had the code accepted by
// degasTableIndex, which keeps it within 0 to 7 and away from the empty entries.
const char* degasText(int code, bool packed) {
    static const char* const kPlain[8] = {"Degas (Low Resolution)", "Degas (Medium Resolution)",
                                          "Degas (High Resolution)", "", "Degas TT (Medium Resolution)",
                                          "Degas TT (High Resolution)", "", "Degas TT (Low Resolution)"};
    static const char* const kPacked[8] = {
        "Degas (Low Resolution - RLE)", "Degas (Medium Resolution - RLE)", "Degas (High Resolution - RLE)", "",
        "Degas TT (Medium Resolution - RLE)", "Degas TT (High Resolution - RLE)", "",
        "Degas TT (Low Resolution - RLE)"};
    return packed ? kPacked[code] : kPlain[code];
}

}  // namespace

// A layout of kRowInterleavedPlanes means planes interleaved by words within a row; 0 means plane
// after plane, as in compressed Degas rows. The colour count of the mode is not used here, so
// neoRead can pass 0.
void atariPlanarHeader(ImageHeaderRecord* h, const AtariMode& m, uint32_t layout, const char* text) {
    readerHeaderPlanes(h, text, m.width, m.height, m.planes, 1);
    h->layoutFlags = layout;
    h->bytesPerPlane = atariPlaneBytes(m.width);
    h->xDpi = m.xDpi;
    h->yDpi = m.yDpi;
}

// Call it after readerBeginImage, with the row buffer that call supplied and the width and planes
// of the same header. Each row is read straight into the buffer and passed on before the next one
// overwrites it, so rows ahead of a cut are still delivered.
ImageResult atariReadPlanarRows(FileStream* stream, uint8_t* rowBuffer, int32_t width, int32_t rows, int planes,
                                ReadContext* ctx) {
    const size_t rowBytes = size_t(planes) * size_t(atariPlaneBytes(width));
    ImageResult r = kImageOk;
    for (int32_t y = 0; y < rows && r == kImageOk; ++y) {
        if (streamRead(rowBuffer, 1, rowBytes, stream) != rowBytes) return kImageReadError;
        r = readerPutLines(ctx, -1, -1, 1);
    }
    return r;
}

// Checks the mode word and the size, then reads the palette and the rows in file order. The
// palette has to be kept until the end, because it is handed over by readerEndImage after the
// rows.
ImageResult degasReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[2];
    // Known by its name and size: a file of its name too short for the
    // resolution word was cut.
    if (streamRead(head, 1, 2, stream) != 2)
        return stream->size > 0 && readerNamedForEntry(ctx) ? readerCutShort(ctx, "Degas")
                                                             : ImageResult(kImageNotRecognised);
    // The high byte of the mode word marks compression, the low byte is the mode code.
    const bool packed = head[0] == 0x80;
    const int table = degasTableIndex(head[1]);
    if ((head[0] != 0 && !packed) || table < 0) return kImageNotRecognised;
    // Only uncompressed files have a fixed length, so a packed one is not judged by its size.
    if (!packed && !degasSizeFits(head[1], stream->size))
        return degasSizeShort(head[1], stream->size) ? readerCutShort(ctx, "Degas")
                                                     : ImageResult(kImageNotRecognised);
    const AtariMode& m = atariModeTable[table];
    uint8_t palette[512];
    // Table index 5 has no palette and index 3 has 256 words. The others store 16 words even where
    // the mode shows 2 or 4 colours.
    const size_t paletteBytes = table == 5 ? 0 : table == 3 ? 512 : 32;
    if (streamRead(palette, 1, paletteBytes, stream) != paletteBytes) return readerCutShort(ctx, "Degas");

    ImageHeaderRecord h;
    atariPlanarHeader(&h, m, packed ? 0u : uint32_t(kRowInterleavedPlanes), degasText(head[1], packed));
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    // The length of a row over all its planes: 4 planes of 40 bytes make 160 in low resolution.
    const int32_t rowBytes = m.planes * h.bytesPerPlane;
    if (packed) {
        for (int32_t y = 0; y < m.height && r == kImageOk; ++y) {
            // Compression is undone row by row, with one call filling all planes of a row.
            r = streamReadPackBits(stream, h.rowBuffer, rowBytes);
            if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
        }
    } else {
        r = atariReadPlanarRows(stream, h.rowBuffer, m.width, m.height, m.planes, ctx);
    }
    // Reached after a failed row too, so an image that was begun is also ended. Indexes 3 and 4
    // use palette words with 4 bits per component, the ST modes 3 bits, and index 5 is shown as
    // inverted grey.
    if (table == 5)
        readerEndImage(ctx, kPalFormGreyInverted, 0, nullptr);
    else if (table == 3 || table == 4)
        readerEndImage(ctx, kPalFormRgb444Words, 4, palette);
    else
        readerEndImage(ctx, kPalFormRgb333Words, 3, palette);
    return r;
}

// The first four bytes alone are weak evidence, above all when they are zero, so the exact size
// must agree. A shorter file counts as cut and a longer one as not recognised.
ImageResult neoReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t first[4];
    if (streamRead(first, 1, 4, stream) != 4)
        return stream->size > 0 && readerNamedForEntry(ctx) ? readerCutShort(ctx, "Neochrome")
                                                             : ImageResult(kImageNotRecognised);
    const uint32_t word = be32(first);
    // 4 + 512 + 153600 = 154116 for the extended form; 4 + 124 + 32000 = 32128 for the standard
    // one.
    if (word == 0xBABE0007u && stream->size == 154116) return neoReadExtended(stream, ctx);
    if (word == 0 && stream->size == 32128) return neoReadStandard(stream, ctx);
    if ((word == 0xBABE0007u && stream->size < 154116) || (word == 0 && stream->size < 32128))
        return readerCutShort(ctx, "Neochrome");
    return kImageNotRecognised;
}

namespace {

// Expects the stream just after the four bytes that neoReadImage has consumed. Both forms are 320
// pixels wide and differ in height, planes and palette.
ImageResult neoRead(FileStream* stream, ReadContext* ctx, bool extended) {
    const AtariMode mode = {320, extended ? 480 : 200, int16_t(extended ? 8 : 4), 0, 75, 68};
    ImageHeaderRecord h;
    atariPlanarHeader(&h, mode, kRowInterleavedPlanes, extended ? "Neochrome Extended" : "Neochrome");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) return r;
    uint8_t block[512];
    // The palette starts the block. The standard form reads on to 124 bytes so that the rows begin
    // at byte 4 + 124 = 128.
    const size_t blockBytes = extended ? 512 : 124;
    if (streamRead(block, 1, blockBytes, stream) != blockBytes)
        r = kImageReadError;
    else
        r = atariReadPlanarRows(stream, h.rowBuffer, mode.width, mode.height, mode.planes, ctx);
    if (extended)
        readerEndImage(ctx, kPalFormRgb444Words, 4, block);
    else
        readerEndImage(ctx, kPalFormRgb333Words, 3, block);
    return r;
}

}  // namespace

ImageResult neoReadStandard(FileStream* stream, ReadContext* ctx) { return neoRead(stream, ctx, false); }
ImageResult neoReadExtended(FileStream* stream, ReadContext* ctx) { return neoRead(stream, ctx, true); }

// ---- the writer

namespace {

// The code and the table index are kept apart because they differ for TT low resolution, which is
// written as 7 but described by row 3. ttWords selects palette words with 4 bits per component.
struct DegasChoice {
    int code;   // as written
    int table;  // in atariModeTable
    bool ttWords;
    const char* text;
};

// The mode for the bitmap, or null. A mode takes any colour count up to its own.
const DegasChoice* degasChoose(const WriteContext* ctx) {
    // These are static because the function returns pointers to them, which degasWriteImage uses
    // after the call.
    static const DegasChoice kHigh = {2, 2, false, "Degas (High Resolution)"};
    static const DegasChoice kTtHigh = {5, 5, false, "Degas TT (High Resolution)"};
    static const DegasChoice kColour[] = {{1, 1, false, "Degas (Medium Resolution)"},
                                          {0, 0, false, "Degas (Low Resolution)"},
                                          {4, 4, true, "Degas TT (Medium Resolution)"},
                                          {7, 3, true, "Degas TT (Low Resolution)"}};
    const int32_t w = ctx->width, h = ctx->height;
    if (ctx->pixelType == kPixBilevel) {
        if (w == 640 && h == 400) return &kHigh;
        if (w == 1280 && h == 960) return &kTtHigh;
        return nullptr;
    }
    if (ctx->pixelType != kPixGrey && ctx->pixelType != kPixPalette) return nullptr;
    for (const DegasChoice& c : kColour) {
        const AtariMode& m = atariModeTable[c.table];
        // The colour modes all differ in size, so the first match decides: a 320 x 200 bitmap with
        // 20 colours is refused, not tried against another mode.
        if (m.width == w && m.height == h) return ctx->colorsUsed >= 1 && ctx->colorsUsed <= m.colours ? &c : nullptr;
    }
    return nullptr;
}

// Writes the mode word, the palette and the rows, in the order degasReadImage expects.
ImageResult degasWriteBody(FileStream* stream, WriteContext* ctx, const DegasChoice& choice) {
    const AtariMode& m = atariModeTable[choice.table];
    WriteHeaderRecord h;
    writerHeaderInit(&h);
    h.layoutFlags = kRowInterleavedPlanes;
    h.planes = m.planes;
    h.bitsPerPlane = 1;
    h.bytesPerPlane = atariPlaneBytes(m.width);
    // The palette form asked for here is what h.palette is taken to hold below, at two bytes per
    // colour.
    h.paletteForm = int16_t(choice.ttWords ? kPalFormRgb444Words : kPalFormRgb333Words);
    h.paletteBits = 8;
    infoTextCopy(h.formatName, sizeof h.formatName, choice.text);
    ImageResult r = writerBeginWrite(ctx, &h);
    if (r != kImageOk) return r;

    // The zero first byte marks the file as uncompressed, so its length must be one that
    // degasSizeFits accepts.
    const uint8_t head[2] = {0x00, uint8_t(choice.code)};
    if (streamWrite(head, 1, 2, stream) != 2) r = kImageWriteError;
    // Code 5 goes without a palette, just as the reader takes none for table index 5.
    if (choice.code != 5) {
        uint8_t palette[512] = {};
        const size_t words = choice.code == 7 ? 256 : 16;
        // The bitmap's colours, then 0 words.
        size_t have = size_t(1) << m.planes;
        if (ctx->pixelType != kPixBilevel && ctx->colorsUsed >= 1 && size_t(ctx->colorsUsed) < have)
            have = size_t(ctx->colorsUsed);
        // In medium resolution with 3 colours in use, 6 bytes are copied and the other 26 of the
        // 32 stay zero. A null palette leaves them all zero.
        if (h.palette) std::memcpy(palette, h.palette, 2 * (have < words ? have : words));
        if (streamWrite(palette, 1, 2 * words, stream) != 2 * words) r = kImageWriteError;
    }
    const size_t rowBytes = size_t(m.planes) * size_t(h.bytesPerPlane);
    for (int32_t y = 0; y < m.height; ++y) {
        const ImageResult got = writerGetLines(ctx, y, 1);
        if (got != kImageOk) {
            r = got;
            // Leaving the loop instead of returning makes sure writerEndWrite still runs.
            break;
        }
        // TT high-resolution files show set bits black.
        if (choice.code == 5)
            for (size_t i = 0; i < rowBytes; ++i) h.rowBuffer[i] = uint8_t(~h.rowBuffer[i]);
        if (streamWrite(h.rowBuffer, 1, rowBytes, stream) != rowBytes) {
            r = kImageWriteError;
            break;
        }
    }
    writerEndWrite(ctx);
    return r;
}

}  // namespace

ImageResult degasWriteImage(StreamSource* target, WriteContext* ctx) {
    // Chosen before the target is opened, so a bitmap that fits no mode leaves no file behind.
    const DegasChoice* choice = degasChoose(ctx);
    if (!choice) return kImageBadPixelType;
    FileStream* stream = streamOpen(target, kStreamWriteBinary);
    if (!stream) return kImageCannotCreate;
    ImageResult r = degasWriteBody(stream, ctx, *choice);
    // Asks for the stream's error state while it is still open; after streamClose it could not be
    // queried.
    if (r == kImageOk && stream->file && std::ferror(stream->file)) r = kImageWriteError;
    streamClose(stream);
    return r;
}

// The caller's array must have room for all ten entries. They mirror the sizes and colour limits
// degasChoose accepts, with grey and palette bitmaps listed separately, so the two must be changed
// together.
void degasWriteCaps(WriteCapability* caps) {
    static const struct {
        int16_t type, colours;
        int32_t width, height;
        const char* extension;
    } kCaps[] = {
        {kPixBilevel, 2, 640, 400, "pi3"},     {kPixBilevel, 2, 1280, 960, "pi6"},
        {kPixPalette, 4, 640, 200, "pi2"},     {kPixPalette, 16, 320, 200, "pi1"},
        {kPixPalette, 16, 640, 480, "pi5"},    {kPixPalette, 256, 320, 480, "pi4"},
        {kPixGrey, 4, 640, 200, "pi2"},        {kPixGrey, 16, 320, 200, "pi1"},
        {kPixGrey, 16, 640, 480, "pi5"},       {kPixGrey, 256, 320, 480, "pi4"},
    };
    int i = 0;
    for (const auto& c : kCaps) {
        caps[i].pixelType = c.type;
        caps[i].maxColors = c.colours;
        // For these entries value1 is the required width and value2 the required height.
        caps[i].value1 = c.width;
        caps[i].value2 = c.height;
        caps[i].extension = c.extension;
        ++i;
    }
}

// ---- format table rows
extern const FormatDescriptor fmtDegas = {0, "degas", "Degas & Degas Elite", "pi1,pc1,pi2,pc2,pi3,pc3,pi4,pi5,pi6",
    degasReadImage, degasWriteImage, degasWriteCaps};
extern const FormatDescriptor fmtNeo = {0, "neo", "Neochrome (ST & TT)", "neo", neoReadImage};
