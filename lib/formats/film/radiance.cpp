// Radiance RGBE pictures: a text header, a resolution line, then flat,
// old-style run-length or new-style run-length scanlines of four-byte
// pixels (three mantissas and a shared exponent). One decoder serves every
// extension: the samples are linear light (the header's EXPOSURE taken back
// off), shown through the load's exposure factor and display gamma.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/begin_image.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/film/film.h"
#include "lib/core/format_table.h"
#include "lib/formats/film/radiance.h"
#include "lib/formats/film/rendering.h"

namespace {

const char kRgbeFormat[] = "32-bit_rle_rgbe";
constexpr int kLineMax = 510;      // longer header lines are read in pieces
constexpr int kResolutionMax = 31;
constexpr int32_t kNewStyleMin = 8, kNewStyleMax = 32767;

// One header line without its line feed; false at the end of the file
// before a line feed.
bool readLine(StreamByteReader* in, char* line, int* length) {
    int n = 0;
    for (;;) {
        const int c = byteReaderGet(in);
        if (c < 0) return false;
        if (c == '\n') break;
        line[n++] = char(c);
        if (n == kLineMax) break;
    }
    line[n] = 0;
    *length = n;
    return true;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool blankOrEnd(char c) { return c == 0 || blank(c); }

// A positive number after a header line's prefix, or 0.
double headerNumber(const char* value) {
    char* end = nullptr;
    const double v = std::strtod(value, &end);
    return end != value && blankOrEnd(*end) && std::isfinite(v) && v > 0 ? v : 0;
}

struct RadianceHeader {
    double exposure = 1;  // product of the EXPOSURE lines: samples were multiplied by it
};

// 1 when the header names the expected format, 0 when it names none, -1 when
// it names another or ends before its empty line. Collects EXPOSURE. A GAMMA
// line says how the picture was meant to be shown and leaves the samples
// linear: ImageMagick writes one, and it and pfstools read the samples as
// they are.
int radianceCheckHeader(StreamByteReader* in, const char* expected, RadianceHeader* header) {
    char line[kLineMax + 1];
    int length, result = 0;
    for (;;) {
        if (!readLine(in, line, &length)) return -2;  // the file ends inside the header
        if (length == 0) return result;
        if (std::strncmp(line, "EXPOSURE=", 9) == 0) {
            const double v = headerNumber(line + 9);
            if (v > 0 && header->exposure * v < 1e30 && header->exposure * v > 1e-30) header->exposure *= v;
            continue;
        }
        if (std::strncmp(line, "FORMAT=", 7) != 0) continue;
        const char* v = line + 7;
        const char* end = line + length;
        while (v < end && blank(*v)) ++v;
        while (end > v && blank(end[-1])) --end;
        // The whole value must match, however long it is.
        const size_t n = size_t(end - v);
        result = n == std::strlen(expected) && std::memcmp(v, expected, n) == 0 ? 1 : -1;
        if (result < 0) return -1;
    }
}

// Scanline length and count from a line such as "-Y 480 +X 640"; false when
// an axis or its size is missing. With Y first, the signs give the order of
// the rows (+Y: bottom row first) and of the columns (-X: right to left).
bool radianceParseResolution(const char* line, int32_t* length, int32_t* count, int16_t* orientation) {
    const char* x = std::strrchr(line, 'X');
    const char* y = std::strrchr(line, 'Y');
    if (!x || !y) return false;
    auto size = [](const char* axis, int32_t* out) {
        const char* p = axis + 1;
        while (*p == ' ' || *p == '\t') ++p;
        int64_t v = 0;
        int digits = 0;
        for (; *p >= '0' && *p <= '9' && v <= 0x7FFFFFFF; ++p, ++digits) v = v * 10 + (*p - '0');
        if (!digits || v < 1 || v > 0x7FFFFFFF) return false;
        *out = int32_t(v);
        return true;
    };
    int32_t xs, ys;
    if (!size(x, &xs) || !size(y, &ys)) return false;
    *length = y < x ? xs : ys;
    *count = y < x ? ys : xs;
    *orientation = 0;
    if (y < x) {
        if (y > line && y[-1] == '+') *orientation |= kOrientBottomUp;
        if (x > line && x[-1] == '-') *orientation |= kOrientMirrored;
    }
    return true;
}

// Flat pixels from `at` on, with old-style runs repeating the previous pixel
// (black before the first); runs stop at the scanline's end.
bool radianceReadFlatScanline(uint8_t* buffer, int32_t at, int32_t n, StreamByteReader* in) {
    int shift = 0;
    while (at < n) {
        uint8_t px[4];
        if (byteReaderRead(in, px, 4) != 4) return false;
        if (px[0] == 1 && px[1] == 1 && px[2] == 1) {
            const uint64_t repeat = shift >= 32 ? uint64_t(n) : uint64_t(px[3]) << shift;
            const uint64_t room = uint64_t(n - at);
            const int32_t copies = int32_t(repeat < room ? repeat : room);
            uint8_t previous[4] = {0, 0, 0, 0};
            if (at > 0) std::memcpy(previous, buffer + 4 * size_t(at - 1), 4);
            for (int32_t i = 0; i < copies; ++i, ++at) std::memcpy(buffer + 4 * size_t(at), previous, 4);
            shift += 8;
        } else {
            std::memcpy(buffer + 4 * size_t(at++), px, 4);
            shift = 0;
        }
    }
    return true;
}

// New-style scanlines are meant for 8 to 32767 pixels; narrower ones that
// carry a whole new-style header (2, 2 and their own length, as pfstools
// writes them) are read as such too, a 4-byte pixel of that value being a
// colour too dark to mean.
bool radianceReadScanline(uint8_t* buffer, int32_t n, StreamByteReader* in) {
    if (n > kNewStyleMax) return radianceReadFlatScanline(buffer, 0, n, in);
    uint8_t head[4];
    const int first = byteReaderGet(in);
    if (first < 0) return false;
    if (first != 2) {
        byteReaderUnget(in, 1);
        return radianceReadFlatScanline(buffer, 0, n, in);
    }
    head[0] = 2;
    if (byteReaderRead(in, head + 1, 3) != 3) return false;
    const bool header = head[1] == 2 && !(head[2] & 0x80);
    if (!header || (n < kNewStyleMin && (head[2] << 8 | head[3]) != n)) {
        std::memcpy(buffer, head, 4);
        return radianceReadFlatScanline(buffer, 1, n, in);
    }
    if ((head[2] << 8 | head[3]) != n) return false;
    for (int c = 0; c < 4; ++c) {
        int32_t x = 0;
        while (x < n) {
            const int code = byteReaderGet(in);
            if (code < 0) return false;
            if (code > 128) {
                const int value = byteReaderGet(in);
                if (value < 0) return false;
                // Runs and literals stop at the scanline's end.
                for (int k = 0; k < code - 128 && x < n; ++k, ++x) buffer[4 * size_t(x) + size_t(c)] = uint8_t(value);
            } else {
                for (int k = 0; k < code; ++k) {
                    const int value = byteReaderGet(in);
                    if (value < 0) return false;
                    if (x < n) buffer[4 * size_t(x++) + size_t(c)] = uint8_t(value);
                }
            }
        }
    }
    return true;
}

// Display bytes of the file's samples: its exposure taken off, then the
// load's exposure factor and display gamma.
struct RadianceDisplay {
    double fileExposure, factor, displayGamma;
    uint8_t byteOf(int mantissa, int exponent) const {
        if (exponent == 0 || mantissa == 0) return 0;
        // A mantissa stands for the middle of its step: writers truncate.
        const double v = std::ldexp(mantissa + 0.5, exponent - 136);
        const double x = v / fileExposure * factor;
        if (!(x > 0)) return 0;
        if (x >= 1) return 255;
        const double shown = displayGamma > 0 && displayGamma != 1 ? std::pow(x, 1 / displayGamma) : x;
        return uint8_t(shown * 255 + 0.5);
    }
};

// ---- writing

// Our 8-bit pictures are display values and RGBE samples are linear light:
// the values are stored raised to the display gamma at which the program
// shows Radiance pictures (2.2), so that they read back as written. A channel
// far darker than its pixel's brightest keeps less of its precision, as the
// shared exponent has it.
constexpr double kDisplayGamma = 2.2;

// One pixel as RGBE, its mantissas truncated (readers take the middle of
// each step).
void radianceEncode(const double* rgb, uint8_t* out) {
    const double most = rgb[0] > rgb[1] ? (rgb[0] > rgb[2] ? rgb[0] : rgb[2]) : (rgb[1] > rgb[2] ? rgb[1] : rgb[2]);
    if (!(most > 1e-32)) {
        std::memset(out, 0, 4);
        return;
    }
    int exponent;
    std::frexp(most, &exponent);
    for (int c = 0; c < 3; ++c) out[c] = uint8_t(std::ldexp(rgb[c], 8 - exponent));
    out[3] = uint8_t(exponent + 128);
}

}  // namespace

ImageResult radianceDecode(FileStream* stream, ReadContext* ctx, const char* formatText) {
    // A file that names itself ("#?") and ends before its first scanline was cut.
    const int64_t start = streamTell(stream);
    uint8_t mark[2] = {};
    const bool named = streamRead(mark, 1, 2, stream) == 2 && mark[0] == '#' && mark[1] == '?';
    streamSeek(stream, start, SEEK_SET);
    StreamByteReader in;
    byteReaderInit(&in, stream, -1);
    RadianceHeader fileHeader;
    const int checked = radianceCheckHeader(&in, kRgbeFormat, &fileHeader);
    if (checked == -2 && named) return readerCutShort(ctx, "Radiance");
    if (checked < 0) return kImageNotRecognised;
    char line[kResolutionMax + 1];
    int n = 0, c;
    while ((c = byteReaderGet(&in)) >= 0 && c != '\n')
        if (n < kResolutionMax) line[n++] = char(c);
    line[n] = 0;
    if (c < 0 && named) return readerCutShort(ctx, "Radiance");
    int32_t length, count;
    int16_t orientation;
    if (!radianceParseResolution(line, &length, &count, &orientation)) return kImageNotRecognised;
    if (length > 0x1FFFFFFF) return kImageNotRecognised;
    const uint64_t rowBytes = 4 * uint64_t(length);
    ImageHeaderRecord h;
    onePlaneHeader(&h, length, count, 24, formatText);
    h.orientation = orientation;
    h.compression = kCompressRle;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    const RadianceDisplay display{fileHeader.exposure, ctx->params.hdrExposure, ctx->params.hdrGamma};
    // One scanline of four-byte pixels, whatever its length.
    uint8_t* scanline = static_cast<uint8_t*>(checkedCalloc(rowBytes));
    if (!scanline) r = kImageNoMemory;
    for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
        if (!radianceReadScanline(scanline, length, &in)) {
            r = kImageReadError;
            break;
        }
        for (int32_t x = 0; x < length; ++x) {
            const uint8_t* p = scanline + 4 * size_t(x);
            for (int k = 0; k < 3; ++k) h.rowBuffer[3 * size_t(x) + k] = display.byteOf(p[k], p[3]);
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    std::free(scanline);
    return r;
}

ImageResult radianceReadImage(FileStream* stream, ReadContext* ctx) { return radianceDecode(stream, ctx, "Radiance"); }

ImageResult radianceWriteImage(StreamSource* source, WriteContext* ctx) {
    if (ctx->pixelType != kPixTrueColor) return kImageBadPixelType;
    FileStream* stream = ctx->streamOpen(source, kStreamWriteBinary);
    if (!stream) return kImageCannotCreate;
    const int32_t width = ctx->width;
    // Readers of other programs refuse a header without the identification line.
    streamWriteString(stream, "#?RADIANCE\n");
    streamPrintf(stream, "FORMAT=%s\n", kRgbeFormat);
    streamWriteString(stream, "\n");
    streamPrintf(stream, "-Y %d +X %d\n", ctx->height, width);
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.planes = 1;
    h.bitsPerPlane = 24;
    h.bytesPerPlane = 3 * width;
    infoTextCopy(h.formatName, sizeof h.formatName, "Radiance");
    uint8_t* scanline = static_cast<uint8_t*>(checkedMalloc(uint64_t(width) * 4));
    if (!scanline) {
        ctx->streamClose(stream);
        return kImageNoMemory;
    }
    ImageResult r = ctx->beginWrite(ctx, &h);
    if (r) {
        std::free(scanline);
        ctx->streamClose(stream);
        return r;
    }
    double stored[256];
    for (int v = 0; v < 256; ++v) stored[v] = std::pow(v / 255.0, kDisplayGamma);
    for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
        r = ctx->getLines(ctx, y, 1);
        if (r) break;
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = h.rowBuffer + 3 * size_t(x);
            const double rgb[3] = {stored[p[0]], stored[p[1]], stored[p[2]]};
            radianceEncode(rgb, scanline + 4 * size_t(x));
        }
        if (streamWrite(scanline, size_t(width), 4, stream) != 4) r = kImageWriteError;
    }
    ctx->endWrite(ctx);
    if (std::fflush(stream->file) != 0 && r == kImageOk) r = kImageWriteError;
    std::free(scanline);
    ctx->streamClose(stream);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtRad = {0, "rad", "Radiance", "rad,img,pic",
    radianceReadImage, radianceWriteImage, writeCapsThreeChannel};
