// Quake II textures (wal), Heretic II mipmaps (m8), textures in Half-Life
// models (mdl) and packages (WAD3), and Homeworld textures (lif).
#include <cctype>
#include <cstring>

#include "lib/core/load.h"
#include "lib/core/pixelrows.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/game/game.h"
#include "lib/core/format_table.h"

namespace {

// The Quake II texture palette (the game's pics/colormap.pcx): wal files
// carry none of their own. Four entries a line, red, green, blue.
const uint8_t kQuake2[768] = {
      0,   0,   0,   15,  15,  15,   31,  31,  31,   47,  47,  47,
     63,  63,  63,   75,  75,  75,   91,  91,  91,  107, 107, 107,
    123, 123, 123,  139, 139, 139,  155, 155, 155,  171, 171, 171,
    187, 187, 187,  203, 203, 203,  219, 219, 219,  235, 235, 235,
     99,  75,  35,   91,  67,  31,   83,  63,  31,   79,  59,  27,
     71,  55,  27,   63,  47,  23,   59,  43,  23,   51,  39,  19,
     47,  35,  19,   43,  31,  19,   39,  27,  15,   35,  23,  15,
     27,  19,  11,   23,  15,  11,   19,  15,   7,   15,  11,   7,
     95,  95, 111,   91,  91, 103,   91,  83,  95,   87,  79,  91,
     83,  75,  83,   79,  71,  75,   71,  63,  67,   63,  59,  59,
     59,  55,  55,   51,  47,  47,   47,  43,  43,   39,  39,  39,
     35,  35,  35,   27,  27,  27,   23,  23,  23,   19,  19,  19,
    143, 119,  83,  123,  99,  67,  115,  91,  59,  103,  79,  47,
    207, 151,  75,  167, 123,  59,  139, 103,  47,  111,  83,  39,
    235, 159,  39,  203, 139,  35,  175, 119,  31,  147,  99,  27,
    119,  79,  23,   91,  59,  15,   63,  39,  11,   35,  23,   7,
    167,  59,  43,  159,  47,  35,  151,  43,  27,  139,  39,  19,
    127,  31,  15,  115,  23,  11,  103,  23,   7,   87,  19,   0,
     75,  15,   0,   67,  15,   0,   59,  15,   0,   51,  11,   0,
     43,  11,   0,   35,  11,   0,   27,   7,   0,   19,   7,   0,
    123,  95,  75,  115,  87,  67,  107,  83,  63,  103,  79,  59,
     95,  71,  55,   87,  67,  51,   83,  63,  47,   75,  55,  43,
     67,  51,  39,   63,  47,  35,   55,  39,  27,   47,  35,  23,
     39,  27,  19,   31,  23,  15,   23,  15,  11,   15,  11,   7,
    111,  59,  23,   95,  55,  23,   83,  47,  23,   67,  43,  23,
     55,  35,  19,   39,  27,  15,   27,  19,  11,   15,  11,   7,
    179,  91,  79,  191, 123, 111,  203, 155, 147,  215, 187, 183,
    203, 215, 223,  179, 199, 211,  159, 183, 195,  135, 167, 183,
    115, 151, 167,   91, 135, 155,   71, 119, 139,   47, 103, 127,
     23,  83, 111,   19,  75, 103,   15,  67,  91,   11,  63,  83,
      7,  55,  75,    7,  47,  63,    7,  39,  51,    0,  31,  43,
      0,  23,  31,    0,  15,  19,    0,   7,  11,    0,   0,   0,
    139,  87,  87,  131,  79,  79,  123,  71,  71,  115,  67,  67,
    107,  59,  59,   99,  51,  51,   91,  47,  47,   87,  43,  43,
     75,  35,  35,   63,  31,  31,   51,  27,  27,   43,  19,  19,
     31,  15,  15,   19,  11,  11,   11,   7,   7,    0,   0,   0,
    151, 159, 123,  143, 151, 115,  135, 139, 107,  127, 131,  99,
    119, 123,  95,  115, 115,  87,  107, 107,  79,   99,  99,  71,
     91,  91,  67,   79,  79,  59,   67,  67,  51,   55,  55,  43,
     47,  47,  35,   35,  35,  27,   23,  23,  19,   15,  15,  11,
    159,  75,  63,  147,  67,  55,  139,  59,  47,  127,  55,  39,
    119,  47,  35,  107,  43,  27,   99,  35,  23,   87,  31,  19,
     79,  27,  15,   67,  23,  11,   55,  19,  11,   43,  15,   7,
     31,  11,   7,   23,   7,   0,   11,   0,   0,    0,   0,   0,
    119, 123, 207,  111, 115, 195,  103, 107, 183,   99,  99, 167,
     91,  91, 155,   83,  87, 143,   75,  79, 127,   71,  71, 115,
     63,  63, 103,   55,  55,  87,   47,  47,  75,   39,  39,  63,
     35,  31,  47,   27,  23,  35,   19,  15,  23,   11,   7,   7,
    155, 171, 123,  143, 159, 111,  135, 151,  99,  123, 139,  87,
    115, 131,  75,  103, 119,  67,   95, 111,  59,   87, 103,  51,
     75,  91,  39,   63,  79,  27,   55,  67,  19,   47,  59,  11,
     35,  47,   7,   27,  35,   0,   19,  23,   0,   11,  15,   0,
      0, 255,   0,   35, 231,  15,   63, 211,  27,   83, 187,  39,
     95, 167,  47,   95, 143,  51,   95, 123,  51,  255, 255, 255,
    255, 255, 211,  255, 255, 167,  255, 255, 127,  255, 255,  83,
    255, 255,  39,  255, 235,  31,  255, 215,  23,  255, 191,  15,
    255, 171,   7,  255, 147,   0,  239, 127,   0,  227, 107,   0,
    211,  87,   0,  199,  71,   0,  183,  59,   0,  171,  43,   0,
    155,  31,   0,  143,  23,   0,  127,  15,   0,  115,   7,   0,
     95,   0,   0,   71,   0,   0,   47,   0,   0,   27,   0,   0,
    239,   0,   0,   55,  55, 255,  255,   0,   0,    0,   0, 255,
     43,  43,  35,   27,  27,  23,   19,  19,  15,  235, 151, 127,
    195, 115,  83,  159,  87,  51,  123,  63,  27,  235, 211, 199,
    199, 171, 155,  167, 139, 119,  135, 107,  87,  159,  91,  83,
};

// Rows are packed with no padding, so a row takes width * (bits / 8) bytes: 64 pixels at 24 bits
// give 192. The depth must be a whole number of bytes, since 4 bits would give a row of 0. The
// sizes are 64-bit so that a large header value times 3 does not overflow before gameBeginImage
// sees it.
ImageResult beginTexture(ReadContext* ctx, ImageHeaderRecord* h, int64_t width, int64_t height, int bits,
                         const char* text) {
    return gameBeginImage(ctx, h, width, height, bits, width * (bits / 8), 0, text);
}

// Hands over the rows from the stream position; a short row gives 4 and
// leaves the rows read so far.
ImageResult readRows(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h) {
    const size_t rowBytes = size_t(h->bytesPerPlane);
    ImageResult r = kImageOk;
    for (int32_t y = 0; y < h->height && r == kImageOk; ++y) {
        // The early return does not end the image. Once beginTexture has succeeded, the caller
        // must call readerEndImage itself, whatever comes back from here.
        if (streamRead(h->rowBuffer, 1, rowBytes, stream) != rowBytes) return kImageReadError;
        r = readerPutLines(ctx, -1, -1, 1);
    }
    return r;
}

// The page asked for, brought back to the last of `count` and written back.
int32_t pageWithin(ReadContext* ctx, int32_t count, int32_t fallback) {
    // A negative page and one at or past count both become the fallback, which the caller picks:
    // walReadImage passes 0, m8ReadImage and mdlReadImage pass count - 1. With 4 levels, page 4
    // therefore gives level 0 in a wal.
    int32_t page = readerGetPage(ctx, 0);
    if (page < 0 || page >= count) {
        page = fallback;
        // Written back so that the context names the page really decoded, not the one asked for.
        ctx->params.page = page;
    }
    return page;
}

// Ends the image with the palette that follows the last row; 4 when it is cut.
ImageResult endWithTrailingPalette(FileStream* stream, ReadContext* ctx, size_t bytes, int form) {
    // Reads from where readRows stopped, so no seek may come between the two. bytes is 768 or 1024
    // here and must not exceed this buffer. Both paths end the image, so the caller returns the
    // result directly and does not call readerEndImage again.
    uint8_t palette[1024];
    if (streamRead(palette, 1, bytes, stream) != bytes) {
        readerEndImage(ctx, form, 8, nullptr);
        return kImageReadError;
    }
    // Fourth bytes all 0 are unused, not a palette of invisible colours.
    if (bytes == 1024) paletteFourthBytesUnusedWhenZero(palette, 256);
    readerEndImage(ctx, form, 8, palette);
    return kImageOk;
}

// File fields are unsigned little-endian words; the cast turns 0xFFFFFFFF into -1. Sizes and
// offsets from 2^31 up thus come out negative, and gameSeek refuses such offsets.
int32_t signedAt(const uint8_t* p) { return int32_t(le32(p)); }

}  // namespace

// The table itself is local to this file; this pointer is how other code reaches it.
const uint8_t* const quake2Palette = kQuake2;

// Decodes one of four mipmap levels. The header keeps the full width and height at 32 and 36 and
// one file offset per level at 40, 44, 48 and 52. There is no signature test, so a wrong file
// shows up only through its sizes or offsets.
ImageResult walReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[100];
    if (streamRead(head, 1, sizeof head, stream) != sizeof head) return kImageReadError;
    ctx->imageCount = 4;
    const int32_t level = pageWithin(ctx, 4, 0);
    int64_t width = signedAt(head + 32), height = signedAt(head + 36);
    // Only the full size is stored, so smaller levels are worked out by halving. For a 256 x 128
    // texture, level 2 is 64 x 32 and its pixels start at the offset held at 40 + 4 * 2 = 48.
    for (int i = 0; i < level; ++i) {
        width /= 2;
        height /= 2;
    }
    ImageHeaderRecord h;
    ImageResult r = beginTexture(ctx, &h, width, height, 8, "Quake Texture");
    if (r) return r;
    // A refused offset counts as a read error, like a short row. The image has begun by now, so it
    // is still ended below with the palette and any rows already handed over keep their colours.
    r = gameSeek(stream, signedAt(head + 40 + 4 * level)) ? readRows(stream, ctx, &h) : ImageResult(kImageReadError);
    readerEndImage(ctx, 0x100, 8, quake2Palette);
    return r;
}

// The header holds three tables of 16 words: widths at 36, heights at 100 and offsets at 164. The
// chosen level indexes all three. The palette follows the header directly, while the pixels are
// found through the offset.
ImageResult m8ReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[260];
    // The first word is tested alone, so a file of another kind is turned away as not recognised;
    // only after it matches does a short header become a read error.
    if (streamRead(head, 1, 4, stream) != 4 || le32(head) != 2) return kImageNotRecognised;
    if (streamRead(head + 4, 1, sizeof head - 4, stream) != sizeof head - 4) return kImageReadError;
    // A level counts only when its width, height and offset are all nonzero, so unused slots do
    // not add pages. With three filled slots at the front, pages 0 to 2 exist and a page beyond
    // them gives level 2.
    int32_t count = 0;
    for (int i = 0; i < 16; ++i)
        if (signedAt(head + 36 + 4 * i) && signedAt(head + 100 + 4 * i) && signedAt(head + 164 + 4 * i)) ++count;
    // No level: nothing to show.
    if (count == 0) return kImageNotRecognised;
    ctx->imageCount = count;
    const int32_t level = pageWithin(ctx, count, count - 1);
    ImageHeaderRecord h;
    ImageResult r = beginTexture(ctx, &h, signedAt(head + 36 + 4 * level), signedAt(head + 100 + 4 * level), 8,
                                 "Heretic II MipMap");
    if (r) return r;
    uint8_t palette[768];
    // Must come before the seek to the pixels, because the stream stands at byte 260, right behind
    // the header, where the 768 palette bytes begin.
    if (streamRead(palette, 1, sizeof palette, stream) != sizeof palette) {
        readerEndImage(ctx, 0x100, 8, nullptr);
        return kImageReadError;
    }
    r = gameSeek(stream, signedAt(head + 164 + 4 * level)) ? readRows(stream, ctx, &h) : ImageResult(kImageReadError);
    readerEndImage(ctx, 0x100, 8, palette);
    return r;
}

// Each texture of the model is one page. The header gives the texture count at 180 and the offset
// of a table of 80-byte records at 184; a record holds width, height and pixel offset at 68, 72
// and 76. The palette lies straight after the pixels.
ImageResult mdlReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[192];
    if (streamRead(head, 1, sizeof head, stream) != sizeof head || std::memcmp(head, "IDST", 4) != 0 ||
        le32(head + 4) != 10)
        return kImageNotRecognised;
    const int32_t count = signedAt(head + 180), table = signedAt(head + 184);
    // A model without textures, or with a zero in any of these three fields, has nothing to show
    // and is declined before a page is chosen. count is at least 1 from here on, which keeps the
    // fallback count - 1 valid.
    if (count <= 0 || table <= 0 || signedAt(head + 188) == 0) return kImageNotRecognised;
    ctx->imageCount = count;
    const int32_t page = pageWithin(ctx, count, count - 1);
    uint8_t record[80];
    // With the table at 1000, page 2 reads its record at 1000 + 160 = 1160. The sum is done in 64
    // bits so that a huge count cannot wrap it; gameSeek then rejects what is out of range.
    if (!gameSeek(stream, int64_t(table) + 80 * int64_t(page)) ||
        streamRead(record, 1, sizeof record, stream) != sizeof record)
        return kImageReadError;
    ImageHeaderRecord h;
    ImageResult r = beginTexture(ctx, &h, signedAt(record + 68), signedAt(record + 72), 8, "Half-Life Model");
    if (r) return r;
    r = gameSeek(stream, signedAt(record + 76)) ? readRows(stream, ctx, &h) : ImageResult(kImageReadError);
    // The palette is found only by having read all rows. After a failure the stream stands
    // elsewhere, so the image ends without one.
    if (r) {
        readerEndImage(ctx, 0x100, 8, nullptr);
        return r;
    }
    return endWithTrailingPalette(stream, ctx, 768, 0x100);
}

ImageResult wad3ReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[12];
    const size_t got = streamRead(head, 1, sizeof head, stream);
    if (got < 4 || std::memcmp(head, "WAD3", 4) != 0) return kImageNotRecognised;
    // Past the signature a package that ends early was cut: its directory lies at its end.
    if (got != sizeof head) return readerCutShort(ctx, nullptr);
    // A negative count skips the loop below, and the file is then declined for having no pages.
    const int32_t entries = signedAt(head + 4);
    if (!gameSeek(stream, signedAt(head + 8))) return readerCutShort(ctx, nullptr);
    const int32_t wanted = readerGetPage(ctx, 0);
    int32_t pages = 0;
    int64_t offset = -1, size = 0;
    // The directory is walked to its end even after the wanted texture is found, since imageCount
    // needs the total. pages is the index among entries of type 0x43 only: with types 0x43, 0x40,
    // 0x43, page 1 is the third entry. A page out of range is not brought back as in the other
    // readers; offset stays -1 and the file is declined.
    for (int32_t i = 0; i < entries; ++i) {
        uint8_t entry[32];
        if (streamRead(entry, 1, sizeof entry, stream) != sizeof entry) return readerCutShort(ctx, nullptr);
        if (entry[12] != 0x43) continue;
        if (pages == wanted) {
            offset = signedAt(entry);
            size = signedAt(entry + 4);
        }
        ++pages;
    }
    // No textures, or a page beyond them.
    if (pages == 0 || offset < 0) return kImageNotRecognised;
    ctx->imageCount = pages;
    uint8_t dims[8];
    // Width and height sit 16 bytes into the texture, and the pixels of the full size start at 40.
    if (!gameSeek(stream, offset + 16) || streamRead(dims, 1, 8, stream) != 8) return readerCutShort(ctx, nullptr);
    ImageHeaderRecord h;
    ImageResult r = beginTexture(ctx, &h, signedAt(dims), signedAt(dims + 4), 8, "WAD3");
    if (r) return r;
    r = gameSeek(stream, offset + 40) ? readRows(stream, ctx, &h) : ImageResult(kImageReadError);
    uint8_t palette[770];
    // The palette is located from the end of the entry: 2 bytes, 768 colour bytes, then 2 more
    // make 772. An entry at 1000 of size 6000 is read from 6228, and its colours start at 6230.
    // This is tried even after a row failure, so a partial picture still gets its colours.
    if (!gameSeek(stream, offset + size - 772) || streamRead(palette, 1, sizeof palette, stream) != sizeof palette) {
        readerEndImage(ctx, 0x100, 8, nullptr);
        // An error from the rows came first and is kept; otherwise the missing palette is the read
        // error.
        return r ? r : ImageResult(kImageReadError);
    }
    readerEndImage(ctx, 0x100, 8, palette + 2);
    return r;
}

ImageResult lifReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[44];
    if (streamRead(head, 1, 8, stream) != 8) return kImageReadError;
    // Seven characters plus the closing zero make the eight bytes compared, so the file's eighth
    // byte must be 0. The file's letters are lowered first and match in either case.
    const char* text = "willy 7";
    for (int i = 0; i < 8; ++i)
        if (std::tolower(head[i]) != text[i]) return kImageNotRecognised;
    if (streamRead(head + 8, 1, 36, stream) != 36) return kImageReadError;
    const uint32_t version = le32(head + 8);
    if (version != 260 && version != 50) return kImageNotRecognised;
    // A nonzero word at 24 means one byte per pixel with a palette behind the rows; zero means
    // three bytes per pixel and no palette.
    const bool indexed = le32(head + 24) != 0;
    if (!gameSeek(stream, signedAt(head + 32))) return kImageReadError;
    ImageHeaderRecord h;
    ImageResult r = beginTexture(ctx, &h, signedAt(head + 16), signedAt(head + 20), indexed ? 8 : 24,
                                 "Homeworld Texture");
    if (r) return r;
    r = readRows(stream, ctx, &h);
    // Only an indexed texture whose rows were all read goes on to the palette, which starts where
    // the last row ended. Its 256 entries take four bytes each, hence 1024.
    if (!indexed || r) {
        readerEndImage(ctx, 0, 8, nullptr);
        return r;
    }
    return endWithTrailingPalette(stream, ctx, 1024, kPalFormRgbx);
}

// ---- format table rows
extern const FormatDescriptor fmtLif = {kFormatProbe, "lif", "Homeworld Texture", "lif", lifReadImage};
extern const FormatDescriptor fmtMdl = {kFormatProbe, "mdl", "Half-Life Model", "mdl", mdlReadImage};
extern const FormatDescriptor fmtWad = {kFormatProbe, "wad", "WAD (Half life)", "wad", wad3ReadImage};
// Unlike the rows above, this one and the next leave out kFormatProbe: walReadImage tests no
// signature at all, and m8ReadImage only a leading word of 2.
extern const FormatDescriptor fmtWal = {0, "wal", "Quake Texture", "wal", walReadImage};
extern const FormatDescriptor fmtM8 = {0, "m8", "Heretic II MipMap", "m8", m8ReadImage};
