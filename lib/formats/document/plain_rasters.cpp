// Scanner, document-system and image-processing rasters whose pixels are
// plain rows behind a small header: Inshape, Enhance Simplex, Q0, Img
// Software Set, Ricoh IS30, Datacopy, Optocat and Interleaf.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/core/checked.h"
#include "lib/core/ifd.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/document/doc_bytes.h"
#include "lib/formats/document/document.h"
#include "lib/core/format_table.h"

namespace {


// One plane of the given depth; rows below 8 bits are packed.
bool plainHeader(ImageHeaderRecord* h, int64_t width, int64_t height, int64_t planes, int64_t bits,
                 const char* formatText) {
    // The checks run on 64-bit values before any narrowing cast. They also catch the -1 that
    // digits and decimalField return for a bad field, so callers can pass parsed sizes straight
    // in.
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX || planes < 1 || planes > 4 ||
        bits < 1 || bits > 32)
        return false;
    readerHeaderPlanes(h, formatText, int32_t(width), int32_t(height), int16_t(planes), int16_t(bits));
    // Packed rows round up to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2 bytes, while
    // 10 pixels of 24 bits give 30.
    h->bytesPerPlane = int32_t(bits < 8 ? (bits * width + 7) / 8 : bits * width / 8);
    return true;
}

// Begin, plain rows, end.
ImageResult readRaw(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, int endForm, int palBits,
                    const void* palette) {
    // A failed begin returns without an end call; once begin has succeeded, readerEndImage runs
    // even when the rows could not be read, and the row result is what the caller gets.
    ImageResult r = readerBeginImage(ctx, h);
    if (r) return r;
    r = readerReadRawLines(stream, ctx, h);
    readerEndImage(ctx, endForm, palBits, palette);
    return r;
}

// Rows the reader fills itself, plane after plane; each plane row may be
// followed by padding bytes.
ImageResult readRowByRow(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, int64_t planePadding) {
    // The row buffer holds the planes of one row back to back, so plane p starts at p * n. The row
    // is handed over only after its last plane has been read.
    const size_t n = size_t(h->bytesPerPlane);
    ImageResult r = kImageOk;
    for (int32_t y = 0; y < h->height && r == kImageOk; ++y) {
        for (int p = 0; p < h->planes; ++p) {
            // Returning from here leaves the image open. Both callers run readerEndImage after
            // this function whatever it returns, and a new caller must do the same.
            if (streamRead(h->rowBuffer + p * n, 1, n, stream) != n) return kImageReadError;
            if (planePadding) streamSkip(stream, planePadding);
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    return r;
}

// The path with everything after the file name's last "." replaced; empty
// when the name has no ".".
std::string companionPath(const char* path, const char* extension) {
    // A dot inside a directory name does not count: "a.b/c" has its last dot before the last slash
    // and gives an empty string. The kept part includes the dot, so "scan.rgb" with "fal" becomes
    // "scan.fal" and extensions are passed without one.
    if (!path || !*path) return std::string();
    const std::string p(path);
    const size_t slash = p.rfind('/');
    const size_t dot = p.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    return p.substr(0, dot + 1) + extension;
}

// Stricter than decimalField: a blank or sign anywhere in the field gives -1. Fields here are at
// most 8 characters, far from overflowing the 64-bit result.
int64_t digits(const uint8_t* p, int n) {
    int64_t v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

// A decimal number in a field of n characters, blanks allowed around it.
int64_t decimalField(const uint8_t* p, int n) {
    // The field has no terminator of its own, so it is copied and closed before strtoll sees it. n
    // must stay below 16 to leave room for that terminator.
    char text[16];
    std::memcpy(text, p, size_t(n));
    text[n] = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // An all-blank field converts nothing and gives -1. " 64 " gives 64, while "6x4 " stops at the
    // x and gives -1.
    if (end == text) return -1;
    while (*end == ' ') ++end;
    return *end ? -1 : v;
}

}  // namespace

ImageResult inshapeReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[16];
    if (!streamReadExactly(stream, b, 8)) return kImageReadError;
    if (std::memcmp(b, "IS_IMAGE", 8) != 0) return kImageNotRecognised;
    if (!streamReadExactly(stream, b + 8, 8)) return kImageReadError;
    // The fields after the mark are big-endian: depth at 10, width at 12, height at 14. The 16
    // bytes read so far are the whole header, so the rows follow directly.
    const int bits = ifdU16(b + 10, true);
    ImageHeaderRecord h;
    if (!plainHeader(&h, ifdU16(b + 12, true), ifdU16(b + 14, true), 1, bits, "Inshape")) return kImageNotRecognised;
    return readRaw(stream, ctx, &h, bits == 1 ? 1 : 0, 0, nullptr);
}

ImageResult enhanceSimplexReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[812];
    if (!streamReadExactly(stream, b, 4)) return kImageReadError;
    if (std::memcmp(b, "TMS", 4) != 0) return kImageNotRecognised;  // "TMS" as a C string
    if (!streamReadExactly(stream, b + 4, 2)) return kImageReadError;
    // The header states its own size, which must equal the buffer's 812 bytes. It is checked
    // before the remaining 806 bytes are read.
    if (ifdU16(b + 4, true) != 812) return kImageNotRecognised;
    if (!streamReadExactly(stream, b + 6, sizeof b - 6)) return kImageReadError;
    const int bits = ifdU16(b + 10, true);
    ImageHeaderRecord h;
    if (!plainHeader(&h, ifdU16(b + 6, true), ifdU16(b + 8, true), 1, bits, "Enhance simplex"))
        return kImageNotRecognised;
    // The file keeps the map as 256 reds, 256 greens and 256 blues from byte 36, and the loop
    // interleaves them: entry 5 comes from bytes 41, 297 and 553. The last byte used is 803,
    // inside the header.
    uint8_t palette[768];
    for (int i = 0; i < 256; ++i) {
        palette[3 * i] = b[36 + i];
        palette[3 * i + 1] = b[36 + 256 + i];
        palette[3 * i + 2] = b[36 + 512 + i];
    }
    // Bilevel and 24-bit or deeper images drop the map just built; only the depths in between pass
    // it on.
    if (bits == 1) return readRaw(stream, ctx, &h, 1, 0, nullptr);
    if (bits >= 24) return readRaw(stream, ctx, &h, 0, 0, nullptr);
    return readRaw(stream, ctx, &h, 0x100, 8, palette);
}

ImageResult q0ReadImage(FileStream* stream, ReadContext* ctx) {
    // The pixel file carries no size of its own. It comes from a text file beside it with the
    // extension "fal", and without that file the image is not recognised.
    const std::string fal = companionPath(stream->path, "fal");
    if (fal.empty()) return kImageNotRecognised;
    FILE* f = std::fopen(fal.c_str(), "r");
    if (!f) return kImageNotRecognised;
    char word[33];
    long long v[4];
    // The width limit of 32 leaves room for the terminator in word. All four numbers must parse,
    // although only the first two, width and height, are used.
    const bool ok = std::fscanf(f, "%32s", word) == 1 && std::strcmp(word, "F_ALL(V1.00)") == 0 &&
                    std::fscanf(f, "%lld %lld %lld %lld", &v[0], &v[1], &v[2], &v[3]) == 4;
    std::fclose(f);
    if (!ok) return kImageNotRecognised;
    ImageHeaderRecord h;
    if (!plainHeader(&h, v[0], v[1], 1, 24, "Q0")) return kImageNotRecognised;
    // Nothing has been read from the stream itself up to here, so the rows start where it stood on
    // entry.
    return readRaw(stream, ctx, &h, 0, 0, nullptr);
}

namespace {

// The 12-byte form: width and height, the planes in the files named with the
// extensions "r", "g" and "b", one after the other.
ImageResult imgSoftwareSetReadPlanes(FileStream* stream, ReadContext* ctx) {
    // One byte more than is read, for the terminator that sscanf needs.
    char text[13];
    if (!streamReadExactly(stream, reinterpret_cast<uint8_t*>(text), 12)) return kImageReadError;
    text[12] = 0;
    long long w = 0, hgt = 0;
    if (std::sscanf(text, "%lld %lld", &w, &hgt) != 2) return kImageNotRecognised;
    // Without its three plane files the header is not one of ours.
    FILE* planes[3] = {};
    // Stays true only if all three files open. The loop goes on after a failure, so each entry of
    // planes ends up as an open file or null, which the closing loop relies on.
    bool found = true;
    for (int i = 0; i < 3; ++i) {
        const std::string name = companionPath(stream->path, i == 0 ? "r" : i == 1 ? "g" : "b");
        planes[i] = name.empty() ? nullptr : std::fopen(name.c_str(), "rb");
        found = found && planes[i];
    }
    ImageHeaderRecord h;
    ImageResult r = kImageNotRecognised;
    // Records that readerBeginImage succeeded, because only then may readerEndImage be called at
    // the bottom.
    bool started = false;
    if (found && plainHeader(&h, w, hgt, 3, 8, "Img Software Set")) {
        // Must be set before readerBeginImage receives the header: the rows arrive as the whole
        // first plane, then the second, then the third, not interleaved by row.
        h.layoutFlags = kRowPlaneByPlane;
        r = readerBeginImage(ctx, &h);
        started = r == kImageOk;
    }
    // r still holds kImageNotRecognised when a file was missing or the size was refused, so
    // neither loop runs and h, possibly unfilled, is not read.
    for (int plane = 0; plane < 3 && r == kImageOk; ++plane)
        for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
            if (std::fread(h.rowBuffer, 1, size_t(h.width), planes[plane]) != size_t(h.width))
                r = kImageReadError;
            else
                r = readerPutLines(ctx, plane, -1, 1);
        }
    // Reached on success and on failure alike, so files that did open are closed even when a
    // sibling was missing.
    for (FILE* f : planes)
        if (f) std::fclose(f);
    if (started) readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// Records up to "PD": the size and the colour map (256 entries kept).
ImageResult imgSoftwareSetReadHeader(FileStream* stream, int64_t* width, int64_t* height, uint8_t* palette,
                                     bool* hasMap) {
    // The mark is followed by records with a two-letter tag and an eight-digit decimal length. On
    // success the stream stands at the first pixel byte. The size is not checked here: without an
    // "AT" record it stays 0 by 0, which plainHeader later refuses.
    uint8_t b[12];
    if (!streamReadExactly(stream, b, 8)) return kImageReadError;
    if (std::memcmp(b, "SCMI", 4) != 0) return kImageNotRecognised;
    int64_t colours = 0;
    for (;;) {
        if (!streamReadExactly(stream, b, 10)) return kImageReadError;
        const int64_t length = digits(b + 2, 8);
        if (length < 0) return kImageNotRecognised;
        if (b[0] == 'P' && b[1] == 'D') return kImageOk;
        if (b[0] == 'A' && b[1] == 'T') {
            // The length counts the record's body only. Twelve bytes are used and the rest is
            // skipped, so a longer record still leaves the stream at the next tag.
            if (length < 12 || !streamReadExactly(stream, b, 12)) return kImageReadError;
            *width = decimalField(b, 4);
            *height = decimalField(b + 4, 4);
            colours = decimalField(b + 8, 4);
            if (length > 12 && streamSkip(stream, length - 12)) return kImageReadError;
        } else if (b[0] == 'C' && b[1] == 'M') {
            // The entry count comes from the earlier "AT" record, not from this record's length.
            // An unreadable count (-1) is taken as 0. With 300 colours, 768 bytes fill the palette
            // and 44 * 3 = 132 are skipped.
            const int64_t kept = colours < 0 ? 0 : colours > 256 ? 256 : colours;
            if (!streamReadExactly(stream, palette, size_t(kept * 3))) return kImageReadError;
            if (colours > kept && streamSkip(stream, (colours - kept) * 3)) return kImageReadError;
            *hasMap = true;
        } else {
            return kImageNotRecognised;
        }
    }
}

}  // namespace

ImageResult imgSoftwareSetReadImage(FileStream* stream, ReadContext* ctx) {
    // A file of exactly 12 bytes can hold only the size text, so its pixels must be in the plane
    // files.
    if (stream->size == 12) return imgSoftwareSetReadPlanes(stream, ctx);
    int64_t width = 0, height = 0;
    // Zeroed because the map may hold fewer than 256 entries; the rest then stay 0.
    uint8_t palette[768] = {};
    bool hasMap = false;
    const ImageResult r = imgSoftwareSetReadHeader(stream, &width, &height, palette, &hasMap);
    if (r) return r;
    ImageHeaderRecord h;
    if (!plainHeader(&h, width, height, 1, 8, "Img Software Set")) return kImageNotRecognised;
    return readRaw(stream, ctx, &h, hasMap ? 0x100 : 0, hasMap ? 8 : 0, hasMap ? palette : nullptr);
}

ImageResult ricohIs30ReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[18];
    if (!streamReadExactly(stream, b, 3)) return kImageReadError;
    if (b[0] != 1 || b[1] != 0) return kImageNotRecognised;
    if (!streamReadExactly(stream, b + 3, sizeof b - 3)) return kImageReadError;
    if (b[17] != 2) return kImageNotRecognised;
    // Any value other than 1 in this byte selects 2 bits per pixel.
    const int bits = b[2] == 1 ? 1 : 2;
    const int64_t dpi = digits(b + 3, 3), rowBytes = digits(b + 6, 4), height = digits(b + 10, 5);
    if (dpi < 0 || rowBytes < 0 || height < 0) return kImageNotRecognised;
    ImageHeaderRecord h;
    // The header gives the row length in bytes, so the width is derived: 216 bytes are 1728 pixels
    // at 1 bit or 864 at 2 bits. plainHeader turns either back into 216.
    if (!plainHeader(&h, rowBytes * (8 / bits), height, 1, bits, "Ricoh IS30")) return kImageNotRecognised;
    h.xDpi = h.yDpi = int32_t(dpi);
    return readRaw(stream, ctx, &h, 1, 0, nullptr);
}

ImageResult datacopyReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[512];
    // The header fills 512 bytes although few are used; reading it whole puts the stream at the
    // first row.
    if (!streamReadExactly(stream, b, sizeof b)) return kImageReadError;
    if (ifdU16(b, false) != 0xFFFF || ifdU16(b + 10, false) != 0) return kImageNotRecognised;
    ImageHeaderRecord h;
    // Width is stored in bytes and height in rows, both little-endian: 216 at byte 8 means 1728
    // pixels.
    if (!plainHeader(&h, 8 * int64_t(ifdU16(b + 8, false)), ifdU16(b + 6, false), 1, 1, "Datacopy"))
        return kImageNotRecognised;
    h.xDpi = h.yDpi = ifdU16(b + 18, false);
    return readRaw(stream, ctx, &h, 0, 0, nullptr);
}

ImageResult optocatReadImage(FileStream* stream, ReadContext* ctx) {
    // The pixel data may not start before byte 2048, so a smaller file cannot hold an image.
    if (stream->size < 2048) return kImageNotRecognised;
    uint8_t b[18];
    if (!streamReadExactly(stream, b, 2)) return kImageReadError;
    // The byte-order mark works as in TIFF, "MM" for big-endian and "II" for little-endian, and
    // governs the header fields as well as the 16-bit samples.
    const bool bigEndian = b[0] == 'M' && b[1] == 'M';
    if (!bigEndian && !(b[0] == 'I' && b[1] == 'I')) return kImageNotRecognised;
    if (!streamReadExactly(stream, b + 2, sizeof b - 2)) return kImageReadError;
    const int64_t dataAt = ifdU16(b + 4, bigEndian);
    const int sampleBytes = ifdU16(b + 10, bigEndian);
    if (dataAt < 2048 || sampleBytes < 1 || sampleBytes > 4) return kImageNotRecognised;
    const int64_t width = ifdU16(b + 14, bigEndian), height = ifdU16(b + 16, bigEndian);
    ImageHeaderRecord h;
    // One, three and four bytes per pixel become 8, 24 and 32 bits. Two bytes are one 16-bit
    // sample, which is reduced to 8 bits below.
    if (!plainHeader(&h, width, height, 1, sampleBytes == 2 ? 8 : 8 * sampleBytes, "Optocat"))
        return kImageNotRecognised;
    if (!streamSeekInside(stream, dataAt)) return kImageReadError;
    if (sampleBytes != 2) {
        ImageResult r = readerBeginImage(ctx, &h);
        if (r) return r;
        r = readRowByRow(stream, ctx, &h, 0);
        readerEndImage(ctx, 0, 0, nullptr);
        return r;
    }
    // 16-bit grey samples: a first pass finds their range, the second
    // stretches it over 0..255.
    const size_t rowBytes = size_t(width) * 2;
    // Allocated before readerBeginImage so that running out of memory needs no end call. From here
    // on each way out must free it.
    uint8_t* row = static_cast<uint8_t*>(checkedMalloc(rowBytes));
    if (!row) return kImageNoMemory;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) {
        std::free(row);
        return r;
    }
    // Starting at the opposite extremes lets the first sample set both. rows counts the complete
    // rows found, and the second pass reads no more than those.
    uint32_t low = 0xFFFF, high = 0;
    int32_t rows = 0;
    for (; rows < h.height && streamRead(row, 1, rowBytes, stream) == rowBytes; ++rows)
        for (int64_t x = 0; x < width; ++x) {
            const uint32_t v = ifdU16(row + 2 * x, bigEndian);
            low = v < low ? v : low;
            high = v > high ? v : high;
        }
    // A flat image would give a span of 0 and a division by zero; with 1 its samples all become 0.
    const uint32_t span = high > low ? high - low : 1;
    streamSeekInside(stream, dataAt);
    for (int32_t y = 0; y < rows && r == kImageOk; ++y) {
        if (streamRead(row, 1, rowBytes, stream) != rowBytes) {
            r = kImageReadError;
            break;
        }
        for (int64_t x = 0; x < width; ++x) {
            const uint32_t v = ifdU16(row + 2 * x, bigEndian);
            // Adding span / 2 rounds to the nearest step. With low 1000 and high 3000, a sample of
            // 2000 gives (1000 * 255 + 1000) / 2000 = 128. The largest product, 65535 * 255, fits
            // in 32 bits.
            h.rowBuffer[x] = uint8_t(((v < low ? 0 : v - low) * 255 + span / 2) / span);
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    // A short file still delivers its complete rows, but the result reports the read error.
    if (r == kImageOk && rows < h.height) r = kImageReadError;
    readerEndImage(ctx, 0, 0, nullptr);
    std::free(row);
    return r;
}

ImageResult interleafReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[31];
    if (!streamReadExactly(stream, b, 5)) return kImageReadError;
    static const uint8_t kMagic[5] = {0x89, 'O', 'P', 'S', 0x00};
    if (std::memcmp(b, kMagic, 5) != 0) return kImageNotRecognised;
    // Once the mark has matched, a file ending inside the header is reported as cut short instead
    // of being left to other formats.
    if (!streamReadExactly(stream, b + 5, sizeof b - 5)) return readerCutShort(ctx, "Interleaf");
    const int64_t bits = ifdU16(b + 22, true);
    // Bilevel (a set bit is white, rows of an even byte count), grey or
    // palette, RGB, RGB with a fourth plane.
    if (bits == 1) {
        ImageHeaderRecord h;
        if (!plainHeader(&h, ifdU16(b + 18, true), ifdU16(b + 20, true), 1, 1, "Interleaf"))
            return kImageNotRecognised;
        ImageResult r = readerBeginImage(ctx, &h);
        if (r) return r;
        // The padding is 1 for an odd byte count and 0 otherwise: 20 pixels take 3 bytes plus one
        // pad, 16 pixels take 2 and none.
        r = readRowByRow(stream, ctx, &h, h.bytesPerPlane & 1);
        readerEndImage(ctx, 0, 0, nullptr);
        return r;
    }
    const int64_t planes = bits / 8;
    if (planes != 1 && planes != 3 && planes != 4) return kImageNotRecognised;
    ImageHeaderRecord h;
    if (!plainHeader(&h, ifdU16(b + 18, true), ifdU16(b + 20, true), planes, 8, "Interleaf"))
        return kImageNotRecognised;
    h.bytesPerPlane = h.width;
    // Only a one-plane image can have a palette, and the value 32 at byte 24 says that none is
    // stored.
    const bool hasPalette = planes == 1 && ifdU16(b + 24, true) != 32;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    uint8_t palette[768] = {};
    // The palette lies between the header and the rows, so it must be consumed first. A failure is
    // kept in r instead of returned, so that the image is still ended.
    if (hasPalette && !streamReadExactly(stream, palette, sizeof palette)) r = kImageReadError;
    // Odd widths pad each plane row to an even length.
    if (r == kImageOk) r = readRowByRow(stream, ctx, &h, h.width & 1);
    if (hasPalette)
        readerEndImage(ctx, 0x100 | kPalFormPlanes, 8, palette);
    else
        readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtIim = {0, "iim", "Inshape", "iim", inshapeReadImage};
// A const object at namespace scope is private to its source file by default in C++; extern makes
// these rows visible to the linker.
extern const FormatDescriptor fmtEsm = {0, "esm", "Enhance Simplex", "esm", enhanceSimplexReadImage};
extern const FormatDescriptor fmtImg = {0, "img", "Img Software Set", "img", imgSoftwareSetReadImage};
extern const FormatDescriptor fmtPig = {0, "pig", "Ricoh IS30", "pig", ricohIs30ReadImage};
// Shares the extension "img" with Img Software Set, so the header checks have to tell the two
// apart.
extern const FormatDescriptor fmtDcpy = {0, "dcpy", "Datacopy", "img", datacopyReadImage};
extern const FormatDescriptor fmtAbs = {0, "abs", "Optocat", "abs", optocatReadImage};
extern const FormatDescriptor fmtIimg = {0, "iimg", "Interleaf", "iimg", interleafReadImage};
extern const FormatDescriptor fmtQ0 = {kFormatAlias, "q0", "Q0", "q0,rgb", q0ReadImage};
