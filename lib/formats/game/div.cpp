// DIV Game Studio and Fenix maps and map collections, plain or gzip-compressed.
#include <zlib.h>

#include <cstring>

#include "lib/core/load.h"
#include "lib/core/pixelrows.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/game/game.h"
#include "lib/core/format_table.h"

namespace {

// The file itself, or its gzip-decompressed data when gz is open.
struct DivSource {
    // Borrowed from the caller and not closed by divClose, whereas gz is owned by this struct.
    // After a successful divOpen each exit has to go through divClose.
    FileStream* stream;
    gzFile gz;
};

size_t divReadBytes(DivSource* s, void* out, size_t count) {
    if (!s->gz) return streamRead(out, 1, count, s->stream);
    // gzread gives -1 on an error; turning that into 0 lets callers treat errors and the end of
    // data alike, as a short read.
    const int n = gzread(s->gz, out, unsigned(count));
    return n > 0 ? size_t(n) : 0;
}

bool divSeek(DivSource* s, int64_t offset) {
    // Offsets computed from file fields can be negative or huge. They are refused here, before the
    // casts to narrower types below could change them.
    if (offset < 0 || offset > INT32_MAX) return false;
    if (!s->gz) return streamSeek(s->stream, int32_t(offset), SEEK_SET) == 0;
    return gzseek(s->gz, z_off_t(offset), SEEK_SET) == z_off_t(offset);
}

int64_t divTell(DivSource* s) { return s->gz ? int64_t(gztell(s->gz)) : int64_t(streamTell(s->stream)); }

void divClose(DivSource* s) {
    if (s->gz) gzclose(s->gz);
    // Clearing the handle makes a second call harmless.
    s->gz = nullptr;
}

// Runs the signature test on the file, then on its gzip-decompressed data.
template <typename Test>
ImageResult divOpen(DivSource* s, FileStream* stream, Test test) {
    s->stream = stream;
    s->gz = nullptr;
    // On success the source stands just past the bytes the test read, and divFpgReadImage goes on
    // from there without a seek.
    if (test(s) == kImageOk) return kImageOk;
    if (!stream->path || !*stream->path) return kImageNotRecognised;
    // Opened by path as a second, independent handle, which is why a stream without a path cannot
    // be tried as gzip.
    s->gz = gzopen(stream->path, "rb");
    if (!s->gz) return kImageNotRecognised;
    const ImageResult r = test(s);
    if (r) divClose(s);
    return r;
}

// Takes 12 bytes: three letters, a fixed five-byte tail, then width and height as little-endian
// words. The results are set only after everything has matched, so a failed first try in divOpen
// leaves nothing behind.
ImageResult divMapReadSignature(DivSource* s, int32_t* width, int32_t* height, bool* fenix) {
    uint8_t b[12];
    if (divReadBytes(s, b, 12) != 12) return kImageNotRecognised;
    static const uint8_t tail[5] = {0x1A, 0x0D, 0x0A, 0x00, 0x00};
    const bool div = std::memcmp(b, "map", 3) == 0, f16 = std::memcmp(b, "m16", 3) == 0;
    if ((!div && !f16) || std::memcmp(b + 3, tail, 5) != 0) return kImageNotRecognised;
    *width = le16(b + 8);
    *height = le16(b + 10);
    *fenix = f16;
    return kImageOk;
}

ImageResult divFpgReadSignature(DivSource* s, bool* fenix) {
    uint8_t b[8];
    if (divReadBytes(s, b, 8) != 8) return kImageNotRecognised;
    const bool div = std::memcmp(b, "fpg", 3) == 0, f16 = std::memcmp(b, "f16", 3) == 0;
    // The letters decide the pixel format for the whole collection: "fpg" has 8-bit pixels with
    // one shared palette, "f16" has 16-bit pixels without one.
    if (!div && !f16) return kImageNotRecognised;
    *fenix = f16;
    return kImageOk;
}

// A DIV palette of 0..63 values; larger values are taken as 63.
ImageResult readDivPalette(DivSource* s, uint8_t* palette) {
    if (divReadBytes(s, palette, 768) != 768) return kImageReadError;
    for (int i = 0; i < 768; ++i)
        if (palette[i] > 63) palette[i] = 63;
    return kImageOk;
}

ImageResult decodeRows(DivSource* s, ReadContext* ctx, int32_t width, int32_t height, bool fenix,
                       const char* text, const uint8_t* palette) {
    ImageHeaderRecord h;
    readerHeaderPixels(&h, nullptr, width, height, fenix ? 16 : 8);
    h.bytesPerPlane = fenix ? width * 2 : width;
    if (fenix) h.layoutFlags = kRow565;
    readerFormatText(&h, "%s", text);
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        // A row that comes up short is not handed over; the loop stops and the image is still
        // ended below.
        if (divReadBytes(s, h.rowBuffer, size_t(h.bytesPerPlane)) != size_t(h.bytesPerPlane)) {
            r = kImageReadError;
            break;
        }
        if (fenix) {
            // Little-endian words to the row layout's host order.
            for (int32_t x = 0; x < width; ++x) {
                // Going through a local word and memcpy avoids assuming that the buffer is aligned
                // for 16-bit access.
                const uint16_t w = le16(h.rowBuffer + 2 * x);
                std::memcpy(h.rowBuffer + 2 * x, &w, 2);
            }
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    // The 6 matches the 0 to 63 range that readDivPalette enforces.
    readerEndImage(ctx, fenix ? 0 : 0x100, fenix ? 8 : 6, fenix ? nullptr : palette);
    return r;
}

}  // namespace

ImageResult divMapReadImage(FileStream* stream, ReadContext* ctx) {
    DivSource s;
    int32_t width = 0, height = 0;
    bool fenix = false;
    ImageResult r =
        divOpen(&s, stream, [&](DivSource* src) { return divMapReadSignature(src, &width, &height, &fenix); });
    if (r) return r;
    uint8_t palette[768] = {};
    // Past its signature the file is a map: what is missing of its head was cut.
    if (!divSeek(&s, 48)) r = kImageReadError;
    if (!r && !fenix) {
        r = readDivPalette(&s, palette);
        // The palette ends at 48 + 768 = 816, so this skips 578 bytes to reach the pixels.
        if (!r && !divSeek(&s, 1394)) r = kImageReadError;
    }
    if (r == kImageReadError) r = readerCutShort(ctx, nullptr);
    if (!r)
        r = decodeRows(&s, ctx, width, height, fenix, fenix ? "Fenix Map" : "DIV Game Studio Map", palette);
    divClose(&s);
    return r;
}

ImageResult divFpgReadImage(FileStream* stream, ReadContext* ctx) {
    DivSource s;
    bool fenix = false;
    ImageResult r = divOpen(&s, stream, [&](DivSource* src) { return divFpgReadSignature(src, &fenix); });
    if (r) return r;
    uint8_t palette[768] = {};
    // The palette directly follows the 8-byte signature and ends at 776. The seek moves on to the
    // first entry at 1352; 16-bit collections have their first entry right after the signature.
    if (!fenix && (readDivPalette(&s, palette) || !divSeek(&s, 1352))) {
        divClose(&s);
        return readerCutShort(ctx, nullptr);
    }
    const int32_t wanted = readerGetPage(ctx, 0);
    int32_t pages = 0, width = 0, height = 0;
    // Stays negative until the wanted page is met, which tells a page past the end from a found
    // one.
    int64_t pixels = -1;
    // There is no stored entry count, so the walk goes on after the wanted page to count them all.
    // It ends at the first short read or refused seek.
    for (;;) {
        uint8_t e[64];
        if (divReadBytes(&s, e, 64) != 64) break;
        const uint32_t length = le32(e + 4), w = le32(e + 52), hgt = le32(e + 56), control = le32(e + 60);
        // The low 12 bits of control count 4-byte items between the entry header and what follows:
        // a count of 3 moves on by 12 bytes.
        int64_t at = divTell(&s) + 4 * int64_t(control & 0xFFF);
        if (control & 0x1000) {
            // Bit 0x1000 marks a further block of 6 bytes plus a number of 16-bit words given at
            // its offset 2; a number of 10 adds 26 bytes.
            uint8_t extra[6];
            if (!divSeek(&s, at) || divReadBytes(&s, extra, 6) != 6) break;
            at += 6 + 2 * int64_t(le16(extra + 2));
        }
        // An entry that claims less than its own header cannot lead on.
        if (!fenix && length < 64) {
            divClose(&s);
            return kImageNotRecognised;
        }
        if (pages == wanted) {
            pixels = at;
            // A size too large for int32_t becomes 0, which the check after the loop turns away.
            width = int32_t(w > INT32_MAX ? 0 : w);
            height = int32_t(hgt > INT32_MAX ? 0 : hgt);
        }
        ++pages;
        const int64_t next = at + (fenix ? int64_t(w) * int64_t(hgt) * 2 : int64_t(length) - 64);
        if (!divSeek(&s, next)) break;
    }
    // Set before the checks below, so the page count is there even if the wanted page is missing.
    ctx->imageCount = pages;
    if (pixels < 0 || width == 0 || height == 0) {
        divClose(&s);
        return kImageNotRecognised;
    }
    // The walk has run on beyond the wanted pixels, so decompressed data starts over before the
    // seek to them.
    if (s.gz) gzrewind(s.gz);
    if (!divSeek(&s, pixels)) {
        divClose(&s);
        return kImageReadError;
    }
    r = decodeRows(&s, ctx, width, height, fenix, fenix ? "Fenix Multi-Map" : "DIV Game Studio Multi-Map", palette);
    divClose(&s);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtMap = {0, "map", "DIV Game Studio Map", "map", divMapReadImage};
extern const FormatDescriptor fmtFpg = {0, "fpg", "DIV Game Studio Multi Map", "fpg", divFpgReadImage};
// Shares its reader with the map row: the file's signature, not the table row, decides between
// 8-bit and 16-bit pixels.
extern const FormatDescriptor fmtFmap = {kFormatAlias, "fmap", "Fenix Map", "map", divMapReadImage};
extern const FormatDescriptor fmtFfpg = {kFormatAlias, "ffpg", "Fenix Multi Map", "fpg", divFpgReadImage};
