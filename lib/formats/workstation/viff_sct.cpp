// Two fixed-header formats: the Khoros visualization image file (read) and
// the SciTex continuous-tone file (read and written).
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/bitmap.h"
#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/libutil.h"
#include "lib/core/load.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/bits.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/common/writecaps.h"
#include "lib/formats/workstation/workstation.h"
#include "lib/core/format_table.h"

// ---- Khoros VIFF

namespace {

// Two file readers and one writer turn fixed-header rasters into rows passed one at a time through
// a shared row buffer. In both readers the header checks run first, then readerBeginImage, then a
// loop that fills h.rowBuffer and calls readerPutLines, then readerEndImage, which is reached even
// when a row failed. VIFF holds its bands one after another, while SciTex interleaves them line by
// line. sctWrite mirrors sctRead: a 2048-byte header with height before width, then rows padded to
// an even length. The format table rows at the end expose these functions to the rest of the
// program.
struct ViffHeader {
    bool bigEndian;
    char comment[513];
    uint32_t width, height, locationType, images, bands, storage, encoding, mapScheme, mapStorage, mapRows,
        mapColumns, colorSpace;
};

// Fills v from one 1024-byte read, so the count obtained decides the result. Under 8 bytes, a
// wrong mark or an unknown byte order means another format, while a good start with a short
// remainder means a damaged VIFF. The byte order must be settled before field() is used, because
// every later number is decoded with it.
ImageResult viffReadHeader(FileStream* stream, ViffHeader* v) {
    uint8_t b[1024];
    const size_t got = streamRead(b, 1, sizeof b, stream);
    if (got < 8 || b[0] != 0xAB || b[1] != 1) return kImageNotRecognised;
    if (b[4] == 2 || b[4] == 10) v->bigEndian = true;
    else if (b[4] == 4 || b[4] == 8) v->bigEndian = false;
    else return kImageNotRecognised;
    // The mark and a known byte order: a shorter header was cut.
    if (got < 520) return kImageReadError;
    std::memcpy(v->comment, b + 8, 512);
    // The array has 513 bytes so that a comment filling all 512 still gets a terminator; viffRead
    // calls strlen on it.
    v->comment[512] = 0;
    if (got < sizeof b) return kImageReadError;
    auto field = [&](int offset) { return get32(b + offset, v->bigEndian); };
    v->width = field(520);
    v->height = field(524);
    v->locationType = field(548);
    v->images = field(556);
    v->bands = field(560);
    v->storage = field(564);
    v->encoding = field(568);
    v->mapScheme = field(572);
    v->mapStorage = field(576);
    v->mapRows = field(580);
    v->mapColumns = field(584);
    v->colorSpace = field(600);
    return kImageOk;
}

ImageResult viffFail(ReadContext* ctx, ImageFailure cause, const char* text) {
    return readerFail(ctx, kImageTryNext, cause, text);
}

uint32_t swapIf(uint32_t v, bool swap) { return swap ? byteSwap32(v) : v; }

}  // namespace

// Header faults found after the mark go through viffFail, which passes on a cause and a text. From
// readerBeginImage onward, errors are kept in r instead of returned, so that the allocated buffers
// are freed and readerEndImage still runs.
ImageResult viffRead(FileStream* stream, ReadContext* ctx) {
    ViffHeader v{};
    ImageResult r = viffReadHeader(stream, &v);
    if (r == kImageReadError) return readerCutShort(ctx, "VIFF");
    if (r) return r;
    if (v.storage > 2 && v.storage != 5) return viffFail(ctx, kFailBadHeader, "VIFF : Bad data storage type !");
    if (v.encoding != 0) return viffFail(ctx, kFailBadHeader, "VIFF : Bad data encoding scheme !");
    if (v.mapStorage >= 2) return viffFail(ctx, kFailBadHeader, "VIFF : Bad map storage type !");
    if (v.colorSpace != 0 && v.colorSpace != 1 && v.colorSpace != 15)
        return viffFail(ctx, kFailBadHeader, "VIFF : Bad colorspace model !");
    if (v.locationType != 1) return viffFail(ctx, kFailUnsupported, "VIFF : Location type is not supported !");
    if (v.images != 1) return viffFail(ctx, kFailUnsupported, "VIFF : Can only read single image file !");
    // Four bands are red, green, blue and alpha (ImageMagick writes them so).
    if (v.bands != 1 && v.bands != 3 && v.bands != 4)
        return viffFail(ctx, kFailBadHeader, "VIFF : Bad number of bands !");
    // Three and four bands are accepted for byte samples alone, so the bit, 16-bit and float
    // branches below can assume a single plane.
    if (v.bands >= 3 && v.storage != 1) return viffFail(ctx, kFailBadHeader, "VIFF : Bad number of bands !");
    // The upper bound also keeps the int32_t casts and the width + 7 rounding below free of
    // overflow.
    if (v.width < 1 || v.width > 599999 || v.height < 1 || v.height > 599999) return kImageNotRecognised;

    ImageHeaderRecord h;
    // 16-bit and float samples are delivered as 8-bit grey.
    readerHeaderPlanes(&h, "Khoros Visualization image file", int32_t(v.width), int32_t(v.height),
                       v.bands >= 3 ? int(v.bands) : 1, v.storage == 0 ? 1 : 8);
    if (v.bands >= 3) h.layoutFlags = kRowPlaneByPlane;
    // Bits are packed eight to a byte and rounded up: 10 pixels take (10 + 7) / 8 = 2 bytes. Other
    // storage types deliver one byte per pixel, whatever the sample size in the file.
    h.bytesPerPlane = v.storage == 0 ? int32_t((v.width + 7) / 8) : int32_t(v.width);

    // Colour map: band 0 gives all three channels, later bands replace green
    // and blue. Entries beyond 256 are skipped.
    uint8_t palette[768] = {};
    bool havePalette = false;
    if (v.mapScheme && v.mapColumns) {
        const int64_t bands = v.mapRows < 1 ? 1 : v.mapRows;
        if (int64_t(v.mapColumns) * bands > streamBytesLeft(stream)) return readerCutShort(ctx, "VIFF");
        uint8_t* band = static_cast<uint8_t*>(checkedMalloc(v.mapColumns));
        if (!band) return kImageNoMemory;
        // Bands past the third are read and dropped, since the pixel data starts right after the
        // last one. A map with one band stays grey, and with fewer than 256 columns the remaining
        // entries stay black.
        for (int64_t k = 0; k < bands; ++k) {
            if (streamRead(band, 1, v.mapColumns, stream) != v.mapColumns) {
                std::free(band);
                return readerCutShort(ctx, "VIFF");
            }
            for (uint32_t i = 0; i < v.mapColumns && i < 256; ++i) {
                if (k == 0) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = band[i];
                else if (k <= 2) palette[3 * i + k] = band[i];
            }
        }
        std::free(band);
        havePalette = true;
    }
    readerAppendComment(ctx, v.comment, int32_t(std::strlen(v.comment)));
    r = readerBeginImage(ctx, &h);
    if (r) return r;
    const bool swap = v.bigEndian;  // samples arrive in the file's order; this host is little-endian
    const size_t rowBytes = size_t(h.bytesPerPlane);
    if (v.storage == 0) {
        for (uint32_t y = 0; y < v.height && r == kImageOk; ++y) {
            if (streamRead(h.rowBuffer, 1, rowBytes, stream) != rowBytes) {
                r = kImageReadError;
                break;
            }
            for (size_t i = 0; i < rowBytes; ++i) h.rowBuffer[i] = kBitReverse[h.rowBuffer[i]];
            r = readerPutLines(ctx, -1, -1, 1);
        }
    } else if (v.storage == 1) {
        // All rows of one band come before the next band starts. Both loops test r, so a failed
        // row ends the whole image and not just its band.
        for (int band = 0; band < h.planes && r == kImageOk; ++band)
            for (uint32_t y = 0; y < v.height && r == kImageOk; ++y) {
                if (streamRead(h.rowBuffer, 1, rowBytes, stream) != rowBytes) {
                    r = kImageReadError;
                    break;
                }
                r = readerPutLines(ctx, band, -1, 1);
            }
    } else if (v.storage == 2) {
        // 16-bit samples: grey brought to 8 bits.
        uint8_t* scratch = static_cast<uint8_t*>(checkedMalloc(2 * uint64_t(v.width)));
        // When the allocation fails, r keeps the row loop from running, and free accepts the null
        // pointer.
        if (!scratch) r = kImageNoMemory;
        for (uint32_t y = 0; y < v.height && r == kImageOk; ++y) {
            if (!streamReadU16ArrayTo8(scratch, h.rowBuffer, int32_t(v.width), !v.bigEndian, stream)) {
                r = kImageReadError;
                break;
            }
            r = readerPutLines(ctx, -1, -1, 1);
        }
        std::free(scratch);
    } else {
        const uint64_t count = uint64_t(v.width) * v.height;
        // The count is limited to what the stream still holds, so a truncated file allocates for
        // its real samples and can still deliver its complete rows.
        uint64_t available = uint64_t(streamBytesLeft(stream)) / 4;
        if (available > count) available = count;
        // The whole image is held in memory because the lowest and highest sample must be known
        // before the first row can be scaled. The 4 extra bytes keep the request above zero when
        // no sample is left.
        float* samples = static_cast<float*>(checkedMalloc(available * 4 + 4));
        if (!samples) {
            r = kImageNoMemory;
        } else {
            const size_t got = streamRead(samples, 4, size_t(available), stream);
            float low = 1e30f, high = -1e30f;
            for (size_t i = 0; i < got; ++i) {
                uint32_t bits;
                // The sample is swapped as an integer, so its bytes are never interpreted as a
                // float while in the wrong order.
                std::memcpy(&bits, samples + i, 4);
                bits = swapIf(bits, swap);
                std::memcpy(samples + i, &bits, 4);
                // NaN is the one value that differs from itself. It becomes 0 before the range is
                // taken, because it would slip past both comparisons and later reach the cast to
                // int, which is undefined for NaN.
                if (!(samples[i] == samples[i])) samples[i] = 0;
                if (samples[i] < low) low = samples[i];
                if (samples[i] > high) high = samples[i];
            }
            const double range = double(high) - double(low);
            // Complete rows alone are delivered: 250 samples at width 100 give 2 rows. The other
            // 50 still count towards the range, and the shortfall is reported as a read error
            // after the loop.
            const uint32_t rows = uint32_t(got / v.width);
            for (uint32_t y = 0; y < rows && r == kImageOk; ++y) {
                const float* s = samples + size_t(y) * v.width;
                for (uint32_t x = 0; x < v.width; ++x) {
                    // Equal samples have no range to scale by: 0.
                    const double scaled = range > 0 ? (double(s[x]) - low) * 255.0 / range : 0.0;
                    // The lowest sample maps to 0 and the highest to 255, with fractions cut off.
                    // With low -1 and high 3, a sample of 1 gives 2 * 255 / 4 = 127.5, stored as
                    // 127.
                    h.rowBuffer[x] = uint8_t(scaled < 0 ? 0 : scaled > 255 ? 255 : int(scaled));
                }
                r = readerPutLines(ctx, -1, -1, 1);
            }
            if (r == kImageOk && got < count) r = kImageReadError;
            std::free(samples);
        }
    }
    // Float samples were rescaled to the image's own range and no longer work as map indexes, so
    // their colour map is read but not passed on.
    if (v.storage == 0)
        readerEndImage(ctx, kPalFormGreyInverted, 0, nullptr);
    else
        readerEndImage(ctx, 0x100, 8, havePalette && v.storage != 5 ? palette : nullptr);
    return r;
}

// ---- SciTex CT

ImageResult sctRead(FileStream* stream, ReadContext* ctx) {
    char name[81];
    char mark[2];
    if (streamRead(name, 1, 80, stream) != 80 || streamRead(mark, 1, 2, stream) != 2 || mark[0] != 'C' ||
        mark[1] != 'T')
        return kImageNotRecognised;
    name[80] = 0;
    // The mark after a name of plain text: a file that ends before the
    // header does was cut.
    bool text = true;
    // This result does not reject a complete file. It decides whether a short one is reported as a
    // cut SciTex file or left to other formats, as two letters alone are a weak mark.
    for (int i = 0; i < 80; ++i) text = text && (name[i] == 0 || (name[i] >= 0x20 && name[i] < 0x7F));
    // The header's two blocks must both be there.
    if (!streamSeekInside(stream, 1024) || stream->size < 2048)
        return text ? readerCutShort(ctx, "SCT") : kImageNotRecognised;
    streamGetc(stream);  // units
    const int separations = streamGetc(stream);
    if (separations != 1 && separations != 3 && separations != 4) return kImageNotRecognised;
    streamSkip(stream, 2);
    char record[128];
    streamReadToken(stream, record, sizeof record, '\0');
    // The sscanf pattern matches a lower-case e literally, while sctWrite puts out a capital E.
    for (char* p = record; *p; ++p) *p = char(std::tolower(uint8_t(*p)));
    int lines = 0, pixels = 0;
    // The two scan sizes are matched but not stored, so success is a count of 2. From
    // "+.25400000e+02+.12700000e+03+00000000072+00000000360" it takes 72 lines and 360 pixels.
    if (std::sscanf(record, "+.%*de+%*d+.%*de+%*d+%d+%d", &lines, &pixels) != 2) return kImageNotRecognised;
    if (lines < 1 || pixels < 1) return kImageNotRecognised;
    if (!streamSeekInside(stream, 2048)) return readerCutShort(ctx, "SCT");
    readerAppendComment(ctx, name, 80);
    ImageHeaderRecord h;
    readerHeaderPlanes(&h, "SciTex", pixels, lines, int16_t(separations), 8);
    // Rows are padded to an even length in the file: 5 pixels take 6 bytes, and 6 stay 6.
    h.bytesPerPlane = (pixels + 1) & ~1;
    if (separations == 3) h.layoutFlags = kRowPlaneByPlane;
    if (separations == 4) {
        h.layoutFlags = kRowPlaneByPlane | kRowCmykInverted;
        h.colorModel = kColorCmyk;
    }
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    const size_t rowBytes = size_t(h.bytesPerPlane);
    // The separations of one line follow each other before the next line begins, so the line loop
    // must be the outer one.
    for (int y = 0; y < lines && r == kImageOk; ++y)
        for (int s = 0; s < separations && r == kImageOk; ++s) {
            if (streamRead(h.rowBuffer, 1, rowBytes, stream) != rowBytes) {
                r = kImageReadError;
                break;
            }
            r = readerPutLines(ctx, separations == 1 ? -1 : s, y, 1);
        }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

namespace {

// The scan size of a side in millimetres as "+.ddddddddE+dd". Readers
// derive the resolution from it, so it must not be zero.
void sctScanSize(int32_t pixels, int32_t dpi, char* out) {
    // The value is then brought into the range 0.1 to 1 while the exponent counts the steps. 72
    // pixels at 72 dpi are 25.4 mm, which becomes 0.254 with exponent 2, written "+.25400000E+02".
    double mm = double(pixels) * 25.4 / (dpi > 0 ? dpi : 72);
    int exponent = 0;
    while (mm >= 1.0) mm /= 10, ++exponent;
    while (mm > 0 && mm < 0.1) mm *= 10, --exponent;
    long digits = long(mm * 1e8 + 0.5);
    // Rounding can carry into a ninth digit: 0.999999999 gives 100000000, which becomes 10000000
    // with the exponent one higher.
    if (digits >= 100000000L) digits /= 10, ++exponent;
    if (exponent < 0) digits = 0, exponent = 0;
    std::snprintf(out, 24, "+.%08ldE+%02d", digits % 100000000L, exponent % 100);
}

}  // namespace

void sctWriteCaps(WriteCapability* caps) {
    static const int16_t kTypes[] = {kPixAny3, kPixGrey, kPixCmyk};
    static const char* const kExtensions[] = {nullptr, nullptr, nullptr};
    writeCapsFill(caps, kTypes, kExtensions, 3);
}

ImageResult sctWrite(StreamSource* source, WriteContext* ctx) {
    // CMYK reaches the writer as true colour, so the source type is needed to tell four
    // separations from three.
    const bool cmyk = ctx->pixelType == kPixTrueColor && ctx->sourceType == kPixCmyk;
    int separations;
    if (ctx->pixelType == kPixGrey) separations = 1;
    else if (ctx->pixelType == kPixTrueColor) separations = cmyk ? 4 : 3;
    else return kImageBadPixelType;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.bitsPerPlane = 8;
    h.planes = int16_t(separations);
    if (cmyk) h.layoutFlags = kRowPlaneByPlane | kRowCmykInverted;
    // Rows are requested unpadded; the even length is made in the separate row buffer below.
    h.bytesPerPlane = ctx->width;
    infoTextCopy(h.formatName, sizeof h.formatName, "Scitex");

    uint8_t header[2048];
    std::memset(header, ' ', 80);
    if (ctx->comment) {
        const size_t n = std::strlen(ctx->comment);
        // A long comment is cut at 80 bytes and a short one keeps its trailing spaces. No
        // terminator is stored, as the mark follows directly.
        std::memcpy(header, ctx->comment, n < 80 ? n : 80);
    }
    header[80] = 'C';
    header[81] = 'T';
    std::memset(header + 82, 0, 942);
    header[1024] = 1;
    header[1025] = uint8_t(separations);
    storeBe16(header + 1026, uint16_t(separations == 1 ? 8 : separations == 3 ? 7 : 15));
    char record[80], heightSize[24], widthSize[24];
    sctScanSize(ctx->height, ctx->yDpi, heightSize);
    sctScanSize(ctx->width, ctx->xDpi, widthSize);
    // Height comes before width in both pairs, the order sctRead expects. Two sizes of 14
    // characters and two signed 12-character numbers make 52, which fits the record.
    std::snprintf(record, sizeof record, "%s%s%+012d%+012d", heightSize, widthSize, ctx->height, ctx->width);
    std::memset(header + 1028, ' ', 2048 - 1028);
    std::memcpy(header + 1028, record, std::strlen(record));
    ImageResult r = kImageOk;
    if (streamWrite(header, 1, sizeof header, out) != sizeof header) r = kImageWriteError;
    if (r == kImageOk) r = ctx->beginWrite(ctx, &h);
    // This early exit skips endWrite, which is called below once beginWrite has succeeded.
    if (r) {
        ctx->streamClose(out);
        return r;
    }
    const size_t padded = size_t((ctx->width + 1) & ~1);
    // The buffer starts zeroed and just the pixel bytes are overwritten, so the pad byte of an odd
    // width stays 0.
    uint8_t* row = static_cast<uint8_t*>(checkedCalloc(padded + 1));
    if (!row) r = kImageNoMemory;
    for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
        r = ctx->getLines(ctx, y, 1);
        for (int s = 0; s < separations && r == kImageOk; ++s) {
            // One getLines call supplies all planes of the line, each ctx->width bytes long. At
            // width 5, separation 2 starts at byte 10 and is written as 6 bytes.
            std::memcpy(row, h.rowBuffer + size_t(s) * size_t(ctx->width), size_t(ctx->width));
            if (streamWrite(row, 1, padded, out) != padded) r = kImageWriteError;
        }
    }
    std::free(row);
    ctx->endWrite(ctx);
    // Buffered data may fail to reach the file only at this point, so the flush is checked before
    // closing. An earlier error is kept.
    if (std::fflush(out->file) != 0 && r == kImageOk) r = kImageWriteError;
    ctx->streamClose(out);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtSct = {kFormatProbe, "sct", "SciTex Continuous Tone", "sct,ct,ch",
    sctRead, sctWrite, sctWriteCaps};
// No writer is listed, so VIFF is read-only. The extern is needed because a const object at
// namespace scope is otherwise local to its source file.
extern const FormatDescriptor fmtViff = {kFormatProbe, "viff", "Khoros Visualization Image file", "vif,viff,xv",
    viffRead};
