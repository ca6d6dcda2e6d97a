// Rasters whose rows are stored as they are shown: Ability
// Photopaint, PhotoFiltre Studio, Jigsaw, Pixel Power Collage, ISS, Megalux
// frames, Iris Graphics, MonkeyCard and MonkeyLogo, Brender pixel maps, RAW
// DVR and AT&T Multigen. Each tests its header and hands the rows on.
#include <cstdio>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/ifd.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/common/begin_image.h"
#include "lib/formats/desktop/desktop.h"
#include "lib/core/format_table.h"

namespace {

// What a header says about the rows that follow it.
struct PlainRows {
    // Sides and row length are 64 bits wide because the readers store unchecked header values here
    // and multiply them. A width of 0xFFFFFFFF at 4 bytes a pixel gives 17179869180, which
    // readPlain can still see as too large instead of a wrapped small number.
    int64_t width = 0, height = 0;
    int bits = 0;
    int64_t rowBytes = 0;
    uint32_t layoutFlags = 0;
    int16_t orientation = 0;
    int16_t colorModel = kColorRgb;
    int32_t xDpi = 0, yDpi = 0;
    int64_t dataOffset = -1;     // -1: rows follow at the stream position
    int paletteForm = 0;
    int paletteBits = 0;
    // Borrowed, not owned: the array must live until readPlain returns, since it is handed over
    // only after the last row.
    const uint8_t* palette = nullptr;
    const char* text = "";
};

// Turns a filled PlainRows into an image: checks the ranges, seeks if an offset was given, then
// begins the image, copies the rows and ends it. Readers can pass raw header values, because a
// zero or oversized side ends here as not recognised.
ImageResult readPlain(FileStream* s, ReadContext* ctx, const PlainRows& p) {
    if (p.width < 1 || p.height < 1 || p.width > INT32_MAX || p.height > INT32_MAX || p.rowBytes < 1 ||
        p.rowBytes > INT32_MAX)
        return kImageNotRecognised;
    // Seeking comes before readerBeginImage, so a bad offset can return with no image to end.
    if (p.dataOffset >= 0 && !streamSeekInside(s, p.dataOffset)) return kImageNotRecognised;
    ImageHeaderRecord h;
    // The narrowing casts lose nothing, because the test at the top has already bounded both sides
    // by INT32_MAX.
    readerHeaderPixels(&h, p.text, int32_t(p.width), int32_t(p.height), int16_t(p.bits));
    h.bytesPerPlane = int32_t(p.rowBytes);
    h.layoutFlags = p.layoutFlags;
    h.orientation = p.orientation;
    h.colorModel = p.colorModel;
    h.xDpi = p.xDpi;
    h.yDpi = p.yDpi;
    ImageResult r = readerBeginImage(ctx, &h);
    // An image that failed to begin is not ended; once it has begun, the code below ends it even
    // if the rows fail.
    if (r) return r;
    r = readerReadRawLines(s, ctx, &h);
    // The palette goes in here, after the rows, and the row result in r is still what the caller
    // gets.
    readerEndImage(ctx, p.paletteForm, p.paletteBits, p.palette);
    return r;
}

// The path's last component: after the last "/" or "\".
const char* lastComponent(const char* path) {
    const char* base = path;
    // Each separator moves the start on, so mixed ones work: "a/b\c.ib7" gives "c.ib7". A path
    // that ends in a separator gives an empty string.
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\') base = c + 1;
    // Points into the caller's string, so it is valid only as long as path is.
    return base;
}

}  // namespace

// Walks the file front to back, since no offset to the pixels is used: signature, thumbnail,
// picture header, then every layer record. The rows start where the last layer ends.
ImageResult apxReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t sig[21];
    if (!streamReadExactly(stream, sig, sizeof sig)) return kImageReadError;
    // Both compares cover 21 bytes. The first name fills them all; the second has 20 letters, so
    // its terminating zero must be in the file too.
    if (std::memcmp(sig, "MXPaintPro-DornPelzar", 21) != 0 && std::memcmp(sig, "MXPaint-DornPelzaram", 21) != 0)
        return kImageNotRecognised;
    uint8_t b[20];
    if (!streamReadExactly(stream, b, 20)) return kImageNotRecognised;
    // The thumbnail's sides are two 32-bit fields: their product is taken checked.
    uint64_t thumb = 0;
    uint8_t m[24];
    // The order matters: the product is checked before it sizes the skip. A thumbnail of 100 x 80
    // takes 4 bytes a pixel, so 32000 + 40 bytes are passed before the 24 bytes with the picture's
    // sides are read.
    if (!checkedMul(ifdU32(b + 12, false), ifdU32(b + 16, false), &thumb) || thumb > INT32_MAX ||
        !streamSkipInside(stream, 4 * int64_t(thumb) + 40) || !streamReadExactly(stream, m, sizeof m) ||
        !streamSkipInside(stream, 16))
        return kImageNotRecognised;
    const uint32_t layers = ifdU32(m + 12, false);
    if (layers == 0) return readerFail(ctx, kImageTryNext, kFailBadHeader, "APX : No layer !");
    // The layer count has no upper limit of its own, but each pass must read 20 more bytes, so a
    // huge count stops at the end of the file.
    for (uint32_t i = 0; i < layers; ++i) {
        uint8_t l[20];
        // A record is 20 bytes, the data whose length is in its last four, and 12 more. The length
        // is widened first so that adding 12 cannot wrap.
        if (!streamReadExactly(stream, l, sizeof l) || !streamSkipInside(stream, int64_t(ifdU32(l + 16, false)) + 12))
            return kImageNotRecognised;
    }
    PlainRows p;
    p.text = "Ability Photopaint Image";
    // Dropping the top bit keeps the value from turning negative in the signed field.
    p.xDpi = p.yDpi = int32_t(ifdU32(m, false) & 0x7FFFFFFF);
    p.width = ifdU32(m + 4, false);
    p.height = ifdU32(m + 8, false);
    p.bits = 32;
    p.rowBytes = 4 * p.width;
    p.orientation = kOrientBottomUp;
    p.layoutFlags = kRowReversed;
    return readPlain(stream, ctx, p);
}

// Two blocks of variable length lie between the fixed header and the rows, so the row position is
// found by skipping each in turn.
ImageResult pfiReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[294];
    // Only the signature is read at first; a file too short for it is a read error, while one that
    // ends later in the header is not recognised.
    if (!streamReadExactly(stream, b, 17)) return kImageReadError;
    if (std::memcmp(b, "PhotoFiltre Image", 17) != 0 || !streamReadExactly(stream, b + 17, sizeof b - 17))
        return kImageNotRecognised;
    // The two skips add up to the stored length: for 100 they pass 96 and then 4 bytes, which ends
    // at the second length field.
    const int64_t skipP = int64_t(streamReadU32Le(stream)) - 4;
    if (!streamSkipInside(stream, skipP) || !streamSkipInside(stream, 4)) return kImageNotRecognised;
    const int64_t skipQ = streamReadU32Le(stream);
    if (!streamSkipInside(stream, skipQ) || !streamSkipInside(stream, 46)) return kImageNotRecognised;
    PlainRows p;
    p.text = "Photo Filtre Studio";
    p.width = ifdU32(b + 18, false);
    p.height = ifdU32(b + 22, false);
    p.bits = 24;
    p.rowBytes = 3 * p.width;
    p.layoutFlags = kRowReversed;
    return readPlain(stream, ctx, p);
}

ImageResult jigReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[30];
    if (!streamReadExactly(stream, b, sizeof b) || ifdU16(b, true) != 0x4A47) return kImageNotRecognised;
    PlainRows p;
    p.bits = ifdU16(b + 28, false);
    // Depths other than these are refused, which also makes the division by 8 below exact.
    if (p.bits != 8 && p.bits != 24 && p.bits != 32) return kImageNotRecognised;
    p.text = "JIGSAW";
    p.width = ifdU16(b + 18, false);
    p.height = ifdU16(b + 22, false);
    // Rows are packed without padding: 10 pixels of 24 bits take 30 bytes.
    p.rowBytes = p.bits * p.width / 8;
    p.orientation = kOrientBottomUp;
    p.layoutFlags = kRowReversed;
    // Counted from the start of the file, so it does not depend on the 30 bytes read above.
    p.dataOffset = 54;
    return readPlain(stream, ctx, p);
}

// The header carries the file's own name as up to 16 big-endian 16-bit characters. It must match
// the name the stream was opened under, letter case aside, so a renamed file is refused.
ImageResult pixpReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[128];
    if (!streamReadExactly(stream, b, 32)) return kImageReadError;
    if (!streamReadExactly(stream, b + 32, sizeof b - 32)) return kImageNotRecognised;
    // The file names itself; a file under another name is not one of these.
    const char* base = lastComponent(stream->path ? stream->path : "");
    size_t i = 0;
    for (; i < 16; ++i) {
        const uint16_t c = ifdU16(b + 2 * i, true);
        // Masked to 0..255 because char may be signed; a stored character above 255 can therefore
        // never match.
        int a = base[i] & 0xFF;
        int w = c;
        // Only A to Z are folded, on both sides, so "A" and "a" agree while other characters must
        // be equal.
        if (a >= 'A' && a <= 'Z') a += 32;
        if (w >= 'A' && w <= 'Z') w += 32;
        // This also guards the read of base: if the real name ends first, its zero differs from
        // the stored character and the loop leaves before going past the terminator.
        if (w != a) return kImageNotRecognised;
        // Both names end here, since the characters were just found equal.
        if (c == 0) break;
    }
    // A stored name that fills all 16 places has no terminator, so the real name must end exactly
    // there; a longer one is no match.
    if (i == 16 && base[16] != 0) return kImageNotRecognised;
    PlainRows p;
    const uint32_t kind = ifdU32(b + 64, true);
    if (kind > 2) return kImageNotRecognised;
    // Kind 0 is 32 bits, 1 is 24 and 2 is 8; the test above has ruled out the rest.
    p.bits = kind == 0 ? 32 : kind == 1 ? 24 : 8;
    p.text = "Pixel Power Collage";
    p.width = ifdU32(b + 76, true);
    p.height = ifdU32(b + 80, true);
    p.rowBytes = p.bits * p.width / 8;
    p.layoutFlags = kRowReversed;
    return readPlain(stream, ctx, p);
}

ImageResult issReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[26];
    if (!streamReadExactly(stream, b, 8)) return kImageReadError;
    if (std::memcmp(b, "3KCBIMSP", 8) != 0 || !streamReadExactly(stream, b + 8, sizeof b - 8))
        return kImageNotRecognised;
    const int kind = ifdU16(b + 10, true);
    if (kind != 1 && kind != 2) return kImageNotRecognised;
    PlainRows p;
    p.text = "ISS";
    // The height is stored before the width here.
    p.height = ifdU32(b + 18, true);
    p.width = ifdU32(b + 22, true);
    p.bits = kind == 1 ? 1 : 8;
    // Rows of 1 bit are padded to whole groups of 256 pixels, 32 bytes each: a width of 300 gives
    // 555 / 256 = 2 groups, so 64 bytes. Rows of 8 bits have no padding.
    p.rowBytes = kind == 1 ? (p.width + 255) / 256 * 32 : p.width;
    p.dataOffset = 512;
    p.paletteForm = kPalFormGreyInverted;
    return readPlain(stream, ctx, p);
}

ImageResult mfrmReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[8];
    if (!streamReadExactly(stream, b, sizeof b) || std::memcmp(b, "FRM\x04", 4) != 0) return kImageNotRecognised;
    PlainRows p;
    p.text = "Megalux Frame";
    p.width = ifdU16(b + 4, false);
    p.height = ifdU16(b + 6, false);
    p.bits = 32;
    p.rowBytes = 4 * p.width;
    p.layoutFlags = kRowBgra;
    // Only 8 bytes of the header are read; the seek in readPlain passes the rest.
    p.dataOffset = 24;
    return readPlain(stream, ctx, p);
}

ImageResult irisReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[17];
    // Two separate places must agree, the first four bytes and byte 16, before the sides are
    // believed.
    if (!streamReadExactly(stream, b, sizeof b) || ifdU32(b, true) != 0xF8008200u || b[16] != 0x20)
        return kImageNotRecognised;
    PlainRows p;
    p.text = "Iris Graphics";
    p.width = ifdU16(b + 12, false);
    p.height = ifdU16(b + 14, false);
    p.bits = 32;
    p.rowBytes = 4 * p.width;
    p.layoutFlags = kRowCmykStored;
    p.colorModel = kColorCmyk;
    // The start of the rows depends on the width: they follow 266 bytes plus the length of one
    // row, so a width of 100 puts them at 666.
    p.dataOffset = 266 + 4 * p.width;
    return readPlain(stream, ctx, p);
}

namespace {

// Shared by MonkeyCard and MonkeyLogo, which have a fixed size. No sides are read from the file:
// its exact length and the tag at byte 64 identify it, and the caller supplies the row count and
// offset.
ImageResult monkeyRead(FileStream* stream, ReadContext* ctx, int64_t size, const char* tag, int64_t offset,
                       int rows, const char* text) {
    uint8_t b[4];
    if (stream->size != size || !streamSeekInside(stream, 64) || !streamReadExactly(stream, b, 4) ||
        std::memcmp(b, tag, 4) != 0)
        return kImageNotRecognised;
    PlainRows p;
    p.text = text;
    p.width = 72;
    p.height = rows;
    p.bits = 1;
    // 72 pixels of 1 bit fill 9 bytes with none left over.
    p.rowBytes = 9;
    p.dataOffset = offset;
    p.paletteForm = kPalFormGreyInverted;
    return readPlain(stream, ctx, p);
}

}  // namespace

ImageResult mkcfReadImage(FileStream* stream, ReadContext* ctx) {
    // The numbers depend on each other: 218 + 28 rows of 9 bytes = 470, the whole file.
    return monkeyRead(stream, ctx, 470, "MkCF", 218, 28, "MonkeyCard");
}

ImageResult mklgReadImage(FileStream* stream, ReadContext* ctx) {
    // Here too the rows end with the file: 120 + 14 * 9 = 246.
    return monkeyRead(stream, ctx, 246, "MkLG", 120, 14, "MonkeyLogo");
}

// Accepts two openings that differ in how far the picture record is from the start, then reads
// 16-bit pixels itself instead of using readPlain, because each word must be swapped first.
ImageResult bdrReadImage(FileStream* stream, ReadContext* ctx) {
    static const uint8_t kShort[8] = {0, 0, 0, 0x3D, 0, 0, 0, 0x15};
    static const uint8_t kLong[16] = {0, 0, 0, 0x12, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0, 2};
    uint8_t chunk[16];
    if (!streamReadExactly(stream, chunk, sizeof chunk)) return kImageNotRecognised;
    int64_t start, headerLength;
    if (std::memcmp(chunk, kShort, 8) == 0) {
        start = 8;
        headerLength = 46;
    } else if (std::memcmp(chunk, kLong, 16) == 0) {
        start = 24;
        headerLength = 62;
    } else {
        return kImageNotRecognised;
    }
    uint8_t b[7];
    // The test above consumed 16 bytes, but the record may begin at byte 8, so the position is set
    // afresh.
    if (!streamSeekInside(stream, start) || !streamReadExactly(stream, b, sizeof b)) return kImageNotRecognised;
    const int type = b[0];
    const int64_t width = ifdU16(b + 3, true), height = ifdU16(b + 5, true);
    // The length must match exactly. With the short opening the rows start at 8 + 30 = 38 and the
    // total is 46 bytes more than the pixels, so 8 bytes follow the last row.
    if (width < 1 || width > 32000 || height < 1 || height > 32000 || stream->size != width * height * 2 + headerLength)
        return kImageNotRecognised;
    if (!streamSeekInside(stream, start + 30)) return kImageNotRecognised;
    ImageHeaderRecord h;
    ImageResult r = gameBeginImage(ctx, &h, width, height, 16, 2 * width, type == 5 ? kRow555Red11 : kRow444Low,
                                   "Brender");
    if (r) return r;
    for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
        // A row that is cut short is not delivered, but the loop still leaves through
        // readerEndImage.
        if (!streamReadExactly(stream, h.rowBuffer, size_t(h.bytesPerPlane))) {
            r = kImageReadError;
            break;
        }
        // Big-endian words to the host order the row converter reads.
        for (int32_t x = 0; x < h.width; ++x) {
            uint8_t* w = h.rowBuffer + 2 * x;
            const uint8_t hi = w[0];
            w[0] = w[1];
            w[1] = hi;
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

ImageResult rawdvrReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[20];
    if (!streamReadExactly(stream, b, sizeof b) || std::memcmp(b + 4, " WAR", 4) != 0) return kImageNotRecognised;
    // Rows are stored rowBytes apart, which may be more than the width.
    const int64_t rowBytes = ifdU16(b + 8, false), width = ifdU16(b + 12, false), height = ifdU16(b + 14, false);
    const int64_t n = ifdU16(b + 18, false);
    // Rows narrower than the picture would be read past their end.
    if (stream->size < width * height || rowBytes < width) return kImageNotRecognised;
    ImageHeaderRecord h;
    ImageResult r = gameBeginImage(ctx, &h, width, height, 8, rowBytes, 0, "RAW DVR");
    if (r) return r;
    // The palette holds 256 entries; further ones are passed over.
    uint8_t palette[1024] = {};
    // At most 256 entries of 4 bytes fit the 1024-byte array. With n = 300, 256 are kept and 44 *
    // 4 = 176 bytes skipped to reach the rows; with a smaller n the remaining entries stay black.
    const int64_t kept = n < 256 ? n : 256;
    if (!streamReadExactly(stream, palette, size_t(4 * kept)) || !streamSkipInside(stream, 4 * (n - kept)))
        r = kImageReadError;
    else
        r = readerReadRawLines(stream, ctx, &h);
    // The fourth byte of an entry is padding, not alpha (it is mostly 0).
    for (int i = 0; i < 256; ++i) palette[4 * i + 3] = 255;
    // Reached after a failed palette or row read as well, since the image has begun by then.
    readerEndImage(ctx, kPalFormBgrx, 8, palette);
    return r;
}

// The header is 72 characters of decimal numbers, followed directly by the palette and then the
// rows.
ImageResult icnReadImage(FileStream* stream, ReadContext* ctx) {
    char text[73];
    if (!streamReadExactly(stream, text, 72)) return kImageNotRecognised;
    // Ends the text, so sscanf cannot run past the array.
    text[72] = 0;
    int paletteSize = 0, width = 0, height = 0;
    // Fields marked with * are read but not stored or counted, so three results mean that the
    // palette size, width and height were all found.
    if (std::sscanf(text, "%*d %d %*d %*d %*d %d %d %*d", &paletteSize, &width, &height) != 3 || paletteSize != 768)
        return kImageNotRecognised;
    // The product is taken in 64 bits, as two large int sides would overflow.
    if (width < 1 || height < 1 || stream->size < int64_t(width) * height + 768) return kImageNotRecognised;
    uint8_t palette[768];
    if (!streamReadExactly(stream, palette, sizeof palette)) return kImageNotRecognised;
    PlainRows p;
    p.text = "AT&T Multigen";
    p.width = width;
    p.height = height;
    p.bits = 8;
    p.rowBytes = width;
    p.paletteForm = kPalFormPlanes | 0x100;
    p.paletteBits = 8;
    // The local array is still alive when readPlain hands it over, because the call returns before
    // this function does.
    p.palette = palette;
    return readPlain(stream, ctx, p);
}

// ---- format table rows
extern const FormatDescriptor fmtApx = {kFormatProbe, "apx", "Ability Photopaint Image", "apx", apxReadImage};
// A const at namespace scope is private to its source file in C++; extern is what lets other files
// refer to these rows.
extern const FormatDescriptor fmtRawdvr = {kFormatProbe, "rawdvr", "RAW DVR", "raw", rawdvrReadImage};
extern const FormatDescriptor fmtPfi = {kFormatProbe, "pfi", "Photo Filtre Studio", "pfi", pfiReadImage};
extern const FormatDescriptor fmtIss = {kFormatProbe, "iss", "ISS", "iss", issReadImage};
extern const FormatDescriptor fmtMfrm = {kFormatProbe, "mfrm", "Megalux Frame", "frm", mfrmReadImage};
extern const FormatDescriptor fmtIris = {kFormatProbe, "iris", "Iris Graphics", "iris", irisReadImage};
extern const FormatDescriptor fmtIcn = {0, "icn", "AT&T multigen", "icn", icnReadImage};
extern const FormatDescriptor fmtPixp = {0, "pixp", "Pixel Power Collage", "ib7,i17,i18,if9", pixpReadImage};
extern const FormatDescriptor fmtBdr = {0, "bdr", "Brender", "pix", bdrReadImage};
extern const FormatDescriptor fmtJig = {0, "jig", "Jigsaw", "jig", jigReadImage};
// Shares its extension with MonkeyCard; the tag and the file length tell the two apart.
extern const FormatDescriptor fmtMklg = {0, "mklg", "MonkeyLogo", "pdb", mklgReadImage};
extern const FormatDescriptor fmtMkcf = {0, "mkcf", "MonkeyCard", "pdb", mkcfReadImage};
