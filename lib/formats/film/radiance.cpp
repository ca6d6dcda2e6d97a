// Radiance RGBE pictures: a text header, a resolution line, then flat,
// old-style run-length or new-style run-length scanlines of four-byte
// pixels (three mantissas and a shared exponent), reduced to 8-bit RGB.
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/formats/byte_reader.h"
#include "lib/formats/codec_io.h"
#include "lib/formats/film/film.h"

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

// 1 when the header names the expected format, 0 when it names none, -1 when
// it names another or ends before its empty line.
int radianceCheckHeader(StreamByteReader* in, const char* expected) {
    char line[kLineMax + 1];
    int length, result = 0;
    for (;;) {
        if (!readLine(in, line, &length)) return -1;
        if (length == 0) return result;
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
// an axis or its size is missing.
bool radianceParseResolution(const char* line, int32_t* length, int32_t* count) {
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

bool radianceReadScanline(uint8_t* buffer, int32_t n, StreamByteReader* in) {
    if (n < kNewStyleMin || n > kNewStyleMax) return radianceReadFlatScanline(buffer, 0, n, in);
    uint8_t head[4];
    const int first = byteReaderGet(in);
    if (first < 0) return false;
    if (first != 2) {
        byteReaderUnget(in, 1);
        return radianceReadFlatScanline(buffer, 0, n, in);
    }
    head[0] = 2;
    if (byteReaderRead(in, head + 1, 3) != 3) return false;
    if (head[1] != 2 || (head[2] & 0x80)) {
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

// ---- writing

struct InverseTables {
    uint8_t mantissa[256];
    uint8_t shift[256];
};

void radianceBuildInverseTables(InverseTables* t) {
    t->mantissa[0] = 0;
    t->shift[0] = 128;
    double m = 256.0;
    int j = 0;
    for (int v = 255; v >= 1; --v) {
        int value = int(v / 256.0 * m);
        while (value < 128) {
            m *= 2;
            ++j;
            value = int(v / 256.0 * m);
        }
        t->mantissa[v] = uint8_t(value);
        t->shift[v] = uint8_t(j);
    }
}

void radianceEncodeScanline(uint8_t* scanline, int32_t n, const InverseTables* t) {
    for (int32_t x = 0; x < n; ++x) {
        uint8_t* p = scanline + 4 * size_t(x);
        int s = t->shift[p[0]];
        if (t->shift[p[1]] < s) s = t->shift[p[1]];
        if (t->shift[p[2]] < s) s = t->shift[p[2]];
        for (int c = 0; c < 3; ++c) p[c] = uint8_t(t->mantissa[p[c]] >> ((t->shift[p[c]] - s) & 31));
        p[3] = uint8_t(128 - s);
    }
}

}  // namespace

void radianceRgbeToRgb(const uint8_t* rgbe, uint8_t* rgb) {
    const int k = int(rgbe[3]) - 128;
    for (int c = 0; c < 3; ++c) {
        const int m = rgbe[c];
        int v;
        if (k > 8) v = 255;
        else if (k >= 1) v = (2 * m + 1) << (k - 1);
        else if (k == 0) v = m;
        else if (k >= -8) v = ((m >> (-1 - k)) + 1) >> 1;
        else v = 0;
        rgb[c] = uint8_t(v > 255 ? 255 : v);
    }
}

ImageResult radianceReadImage(FileStream* stream, ReadContext* ctx) {
    StreamByteReader in;
    byteReaderInit(&in, stream, -1);
    if (radianceCheckHeader(&in, kRgbeFormat) < 0) return kImageNotRecognised;
    char line[kResolutionMax + 1];
    int n = 0, c;
    while ((c = byteReaderGet(&in)) >= 0 && c != '\n')
        if (n < kResolutionMax) line[n++] = char(c);
    line[n] = 0;
    int32_t length, count;
    if (!radianceParseResolution(line, &length, &count)) return kImageNotRecognised;
    if (length > 0x1FFFFFFF) return kImageNotRecognised;
    const uint64_t rowBytes = 4 * uint64_t(length);
    ImageHeaderRecord h;
    film::header(&h, length, count, 24, "Radiance");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    // One scanline of four-byte pixels, whatever its length.
    uint8_t* scanline = static_cast<uint8_t*>(checkedCalloc(rowBytes));
    if (!scanline) r = kImageNoMemory;
    for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
        if (!radianceReadScanline(scanline, length, &in)) {
            r = kImageReadError;
            break;
        }
        for (int32_t x = 0; x < length; ++x) radianceRgbeToRgb(scanline + 4 * size_t(x), h.rowBuffer + 3 * size_t(x));
        r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    std::free(scanline);
    return r;
}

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
    InverseTables tables;
    radianceBuildInverseTables(&tables);
    for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
        r = ctx->getLines(ctx, y, 1);
        if (r) break;
        for (int32_t x = 0; x < width; ++x) {
            std::memcpy(scanline + 4 * size_t(x), h.rowBuffer + 3 * size_t(x), 3);
            scanline[4 * size_t(x) + 3] = 128;
        }
        radianceEncodeScanline(scanline, width, &tables);
        if (streamWrite(scanline, size_t(width), 4, stream) != 4) r = kImageWriteError;
    }
    ctx->endWrite(ctx);
    if (std::fflush(stream->file) != 0 && r == kImageOk) r = kImageWriteError;
    std::free(scanline);
    ctx->streamClose(stream);
    return r;
}
