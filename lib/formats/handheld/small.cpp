// Small device pictures: iPod thumbnails (an embedded JPEG or a raw UYVY
// frame), Sharp GPB, Mavica 4:1:1 thumbnails, Portfolio screens (plain and
// run-length coded) and Cisco IP phone images (hexadecimal 2-bit pixels).
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/pixelrows.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/begin_image.h"
#include "lib/formats/common/bits.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/common/pixels.h"
#include "lib/formats/handheld/handheld.h"
#include "lib/formats/jpeg/jpeg.h"
#include "lib/core/format_table.h"

// The offset of a thumbnail file's JPEG, or -1: the first "JFIF" letters
// that an APP0 segment at a start-of-image holds mark it (the stream starts
// 6 bytes before them); letters without those markers are other data. Where
// a JPEG begins the file without a JFIF segment of its own, the letters lie
// in a thumbnail embedded in it, and the file's picture is the JPEG that
// begins it.
int64_t thmbFindJpeg(FileStream* stream) {
    uint8_t head[3] = {};
    const bool jpegFirst = streamRead(head, 1, 3, stream) == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    streamSeek(stream, 0, SEEK_SET);
    uint32_t last = 0;
    int seen = 0, c;
    while ((c = streamGetc(stream)) >= 0) {
        last = last << 8 | uint32_t(c);
        if (++seen < 4 || last != 0x4A464946u) continue;
        if (jpegFirst) return 0;
        const int64_t resume = streamTell(stream), at = resume - 10;
        uint8_t mark[4];
        if (at < 0 || !streamSeekInside(stream, at) || streamRead(mark, 1, 4, stream) != 4) {
            streamSeekInside(stream, resume);
            continue;
        }
        if (mark[0] == 0xFF && mark[1] == 0xD8 && mark[2] == 0xFF && mark[3] == 0xE0) return at;
        streamSeekInside(stream, resume);
    }
    return -1;
}

ImageResult thmbReadImage(FileStream* stream, ReadContext* ctx) {
    static const struct {
        int64_t size;
        int32_t width, height;
    } kFrames[] = {{1179648, 1024, 576}, {691200, 720, 480}, {77440, 176, 220}, {22880, 130, 88}, {2460, 41, 30}};
    const int64_t size = stream->size;
    // A JPEG found is the file's picture, whether it reads or not: no other
    // JPEG after it (an embedded thumbnail) and no raw frame stands in.
    const int64_t jpeg = thmbFindJpeg(stream);
    if (jpeg >= 0) {
        if (!streamSeekInside(stream, jpeg)) return kImageReadError;
        return jpegReadImage(stream, ctx, "Ithumb", 0);
    }
    int32_t width = 0, height = 0;
    for (const auto& f : kFrames)
        if (size >= f.size) {
            width = f.width;
            height = f.height;
            break;
        }
    if (width == 0) return kImageNotRecognised;
    const size_t rowBytes = size_t(width) * 2, frameBytes = rowBytes * size_t(height);
    uint8_t* frame = static_cast<uint8_t*>(checkedMalloc(frameBytes));
    if (!frame) return kImageNoMemory;
    if (!streamSeekInside(stream, 0) || streamRead(frame, 1, frameBytes, stream) != frameBytes) {
        std::free(frame);
        return kImageReadError;
    }
    ImageHeaderRecord h;
    deviceHeaderInit(&h, width, height, 1, 24, 3 * width, "IThumb");
    h.colorModel = kColorYuv16;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) {
        std::free(frame);
        return r;
    }
    for (int32_t i = 0; i < height && r == kImageOk; ++i) {
        // Two fields: the even rows first, then the odd ones.
        const int32_t stored = i % 2 == 0 ? i / 2 : height / 2 + i / 2;
        pixelUyvyToRgb(frame + size_t(stored) * rowBytes, h.rowBuffer, width);
        // An odd width leaves the last pixel without a pair: it repeats the one before.
        if (width & 1) std::memcpy(h.rowBuffer + 3 * (width - 1), h.rowBuffer + 3 * (width - 2), 3);
        r = readerPutLines(ctx, -1, i, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    std::free(frame);
    return r;
}

ImageResult gpbReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[16];
    const size_t got = streamRead(b, 1, 16, stream);
    if (got < 5 || be32(b) != 0x4D000000u || b[4] != 0) return kImageNotRecognised;
    if (got < 16) return kImageReadError;
    const int32_t width = le16(b + 5), height = le16(b + 7);
    const int bits = b[9], planes = b[13];
    if (bits > 8 || planes > 8) return kImageNotRecognised;
    if (!streamSeekInside(stream, 128)) return kImageReadError;
    ImageHeaderRecord h;
    const int32_t rowBytes = (bits * width + 7) / 8;
    deviceHeaderInit(&h, width, height, planes, bits, rowBytes, "Sharp GPB");
    if (planes >= 2) h.layoutFlags = kRowPlaneByPlane;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    for (int p = 0; p < planes && r == kImageOk; ++p)
        for (int32_t y = 0; y < height && r == kImageOk; ++y) {
            if (streamRead(h.rowBuffer, 1, size_t(rowBytes), stream) != size_t(rowBytes)) {
                r = kImageReadError;
                break;
            }
            if (bits == 1) reverseBitsInBytes(h.rowBuffer, size_t(rowBytes));
            r = readerPutLines(ctx, p, y, 1);
        }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

ImageResult mavicaReadImage(FileStream* stream, ReadContext* ctx) {
    if (stream->size != 4608) return kImageNotRecognised;
    ImageHeaderRecord h;
    deviceHeaderInit(&h, 64, 48, 1, 24, 192, "Mavica Thumbnail");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    uint8_t row[96];
    for (int32_t y = 0; y < 48 && r == kImageOk; ++y) {
        if (streamRead(row, 1, 96, stream) != 96) {
            r = kImageReadError;
            break;
        }
        for (int g = 0; g < 16; ++g)
            for (int j = 0; j < 4; ++j)
                yuvToRgbPixel(h.rowBuffer + 3 * (4 * g + j), row[6 * g + j], row[6 * g + 4], row[6 * g + 5]);
        r = readerPutLines(ctx, -1, y, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

ImageResult pgfReadImage(FileStream* stream, ReadContext* ctx) {
    if (stream->size != 1920) return kImageNotRecognised;
    ImageHeaderRecord h;
    deviceHeaderInit(&h, 240, 64, 1, 1, 30, "Portfolio Graphic");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = readerReadRawLines(stream, ctx, &h);
    readerEndImage(ctx, 1, 0, nullptr);
    return r;
}

// The 64 rows of a run stream: c >= 0x80 repeats the next byte c & 0x7F
// times, c < 0x80 copies c bytes; runs cross rows, and bytes past the last
// row are dropped.
ImageResult pgcUnpackRows(FileStream* stream, int32_t rows, int32_t length, uint8_t* row, ReadContext* ctx) {
    StreamByteReader* in = static_cast<StreamByteReader*>(std::malloc(sizeof(StreamByteReader)));
    if (!in) return kImageNoMemory;
    byteReaderInit(in, stream, -1);
    int32_t p = 0, done = 0;
    ImageResult r = kImageOk;
    while (done < rows && r == kImageOk) {
        const int c = byteReaderGet(in);
        if (c < 0) {
            r = kImageReadError;
            break;
        }
        const int n = c & 0x7F;
        const int repeated = c >= 0x80 ? byteReaderGet(in) : 0;
        for (int i = 0; i < n && done < rows && r == kImageOk; ++i) {
            const int v = c >= 0x80 ? repeated : byteReaderGet(in);
            if (v < 0) {
                r = kImageReadError;
                break;
            }
            row[p++] = uint8_t(v);
            if (p == length) {
                r = readerPutLines(ctx, -1, done++, 1);
                p = 0;
            }
        }
    }
    std::free(in);
    return r;
}

ImageResult pgcReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t sig[3];
    if (streamRead(sig, 1, 3, stream) != 3) return kImageReadError;
    if (sig[0] != 'P' || sig[1] != 'G' || sig[2] != 1) return kImageNotRecognised;
    ImageHeaderRecord h;
    deviceHeaderInit(&h, 240, 64, 1, 1, 30, "Portfolio Graphic Compressed");
    h.compression = kCompressRle;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = pgcUnpackRows(stream, 64, 30, h.rowBuffer, ctx);
    readerEndImage(ctx, 1, 0, nullptr);
    return r;
}

namespace {

int hexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

ImageResult cipReadImage(FileStream* stream, ReadContext* ctx) {
    char head[21] = {};
    if (streamRead(head, 1, 20, stream) != 20) return kImageReadError;
    head[19] = 0;
    if (strcasecmp(head, "<CiscoIPPhoneImage>") != 0) return kImageNotRecognised;
    int32_t width = 0, height = 0;
    bool data = false;
    char token[64];
    int n = 0, c;
    while (!data && (c = streamGetc(stream)) >= 0) {
        if (c == '\r' || c == '\n') continue;
        if (n < 63) token[n++] = char(c);
        if (c != '>') continue;
        token[n] = 0;
        n = 0;
        if (strcasecmp(token, "<Width>") == 0) streamReadDecimal(stream, &width);
        else if (strcasecmp(token, "<Height>") == 0) streamReadDecimal(stream, &height);
        else if (strcasecmp(token, "<Data>") == 0) data = true;
    }
    // Phone screens are small; sizes past 16 bits are not pictures.
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return kImageNotRecognised;
    ImageHeaderRecord h;
    const int32_t rowBytes = (2 * width + 7) / 8;
    deviceHeaderInit(&h, width, height, 1, 2, rowBytes, "Cisco IP Phone");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    if (!data) r = kImageReadError;
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        for (int32_t i = 0; i < rowBytes; ++i) {
            const int x = hexDigit(streamGetc(stream)), yv = x < 0 ? -1 : hexDigit(streamGetc(stream));
            // Data that ends early or holds other characters is damaged.
            if (yv < 0) {
                r = kImageReadError;
                break;
            }
            h.rowBuffer[i] = uint8_t((yv & 3) << 6 | (yv >> 2) << 4 | (x & 3) << 2 | x >> 2);
        }
        if (r == kImageOk) r = readerPutLines(ctx, -1, y, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtGpb = {kFormatProbe, "gpb", "Sharp GPB", "img", gpbReadImage};
extern const FormatDescriptor fmtPgc = {kFormatProbe, "pgc", "Portfolio Graphics Compressed", "pgc", pgcReadImage};
extern const FormatDescriptor fmtCip = {0, "cip", "Cisco IP Phone", "cip", cipReadImage};
extern const FormatDescriptor fmtPgf = {0, "pgf", "Portfolio Graphics", "pgf", pgfReadImage};
extern const FormatDescriptor fmt411 = {0, "411", "Mavica", "411", mavicaReadImage};
extern const FormatDescriptor fmtThmb = {0, "thmb", "IPod thumb", "ithmb", thmbReadImage};
