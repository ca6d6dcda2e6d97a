// Headerless dumps: raw grey and colour pixels, packed UYVY frames (row by
// row, or as two interlaced fields) and planar YUV with subsampled chroma.
// Their geometry comes from the load's raw fields.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/pixels.h"
#include "lib/formats/film/film.h"
#include "lib/core/format_table.h"
#include "lib/formats/general/doc_write.h"

namespace {

struct VideoSize {
    int32_t width, height;
};

// Frame sizes a UYVY file is recognised by, in the order they are tried.
const VideoSize uyvyVideoSizes[] = {
    {360, 240}, {360, 288}, {352, 480}, {360, 480}, {480, 480}, {528, 480}, {544, 480},
    {640, 480}, {704, 480}, {720, 480}, {720, 486}, {720, 512}, {352, 576}, {360, 576},
    {480, 576}, {528, 576}, {544, 576}, {640, 576}, {704, 576}, {720, 576}, {720, 608},
    {1280, 720}, {1280, 1080}, {1440, 1080}, {1920, 1080},
};

struct ChannelType {
    int samples;
    const char* name;
    uint32_t layoutFlags;
    int16_t colorModel;
};

ChannelType channelType(int16_t type) {
    switch (type) {
    case 1: return {3, "BGR", kRowReversed, kColorRgb};
    case 2: return {4, "RGBA", 0, kColorRgb};
    case 3: return {4, "ABGR", kRowReversed, kColorRgb};
    case 4: return {4, "ARGB", kRowArgb, kColorRgb};
    case 5: return {3, "CMY", kRowCmykInverted, kColorCmy};
    // Ink samples with 0 = no ink, as raw CMYK dumps hold them.
    case 6: return {4, "CMYK", kRowCmykStored, kColorCmyk};
    default: return {3, "RGB", 0, kColorRgb};
    }
}

// Whether the file holds `bytes` after the header.
bool fileHolds(FileStream* stream, int64_t headerSize, int64_t bytes) {
    return stream->size >= (headerSize > 0 ? headerSize : 0) + bytes;
}

// A YUV frame offered by its extension (no reader chosen) is taken only by
// the reader whose frame size the file has exactly; a chosen reader takes any
// file long enough.
bool frameFits(FileStream* stream, const ReadContext* ctx, int64_t headerSize, int64_t bytes) {
    if (ctx->params.formatIndex >= 0) return fileHolds(stream, headerSize, bytes);
    return stream->size == (headerSize > 0 ? headerSize : 0) + bytes;
}

// Planar frames can have the size of UYVY ones (4:2:2 always). Neighbouring
// pixels are alike: in a planar frame the luma plane comes first, so a byte
// is at least as close to the next as to the one after; in UYVY every
// neighbour is of the other kind (chroma beside luma) and the like byte
// lies two on. Noise is alike at both and counts as planar; so does a flat
// luma plane.
bool looksPlanar(FileStream* stream, int64_t headerSize, int64_t bytes) {
    const int64_t start = headerSize > 0 ? headerSize : 0;
    const int64_t sample = bytes / 2 < 65536 ? bytes / 2 : 65536;
    if (sample < 16) return false;
    uint8_t* b = static_cast<uint8_t*>(checkedMalloc(uint64_t(sample)));
    if (!b) return false;
    const bool ok =
        streamSeek(stream, int32_t(start), SEEK_SET) == 0 && streamRead(b, 1, size_t(sample), stream) == size_t(sample);
    streamSeek(stream, 0, SEEK_SET);
    int64_t next = 0, second = 0;
    for (int64_t i = 0; ok && i + 2 < sample; ++i) {
        next += std::abs(int(b[i]) - int(b[i + 1]));
        second += std::abs(int(b[i]) - int(b[i + 2]));
    }
    std::free(b);
    return ok && (next == 0 || 20 * next < 21 * second);
}

bool skipHeader(FileStream* stream, int32_t headerSize) { return headerSize <= 0 || streamSkip(stream, headerSize) == 0; }

inline int32_t evenWidth(int32_t w) { return w + (w & 1); }

ImageResult rawReadGrey(FileStream* stream, ReadContext* ctx) {
    const LoadParams& p = ctx->params;
    const int bytes = p.rawBitsPerPixel / 8;
    const int keep = p.rawByteOrder == 1 ? bytes - 1 : 0;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Raw Grey", p.rawWidth, p.rawHeight, 8);
    h.bytesPerPlane = h.width;
    const size_t stored = size_t(h.width) * size_t(bytes);
    uint8_t* scratch = static_cast<uint8_t*>(checkedMalloc(stored));
    if (!scratch) return kImageNoMemory;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) {
        std::free(scratch);
        return r;
    }
    for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
        if (streamRead(scratch, 1, stored, stream) != stored) {
            r = kImageReadError;
            break;
        }
        for (int32_t x = 0; x < h.width; ++x) h.rowBuffer[x] = scratch[size_t(x) * bytes + keep];
        r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    std::free(scratch);
    return r;
}

// Colour rows: one byte per sample (two for 48 and 64 bits, one of them
// kept), pixels of rawBitsPerPixel / 8 bytes, any surplus skipped; or one
// 5:6:5 or 5:5:5 word per pixel in the chosen byte order.
ImageResult rawReadColor(FileStream* stream, ReadContext* ctx) {
    const LoadParams& p = ctx->params;
    const ChannelType t = channelType(p.rawChannelType);
    const int bits = p.rawBitsPerPixel;
    const int sampleBytes = bits >= 48 ? 2 : 1;
    const int keep = sampleBytes == 2 && p.rawByteOrder == 1 ? 1 : 0;
    int pixelBytes = bits / 8;
    const int mode = p.rawPlanes;
    ImageHeaderRecord h;
    if (bits == 16) {
        readerHeaderPixels(&h, "Raw", p.rawWidth, p.rawHeight, 16);
        h.layoutFlags = t.layoutFlags | (p.rawChannelType == 7 ? kRow555 : kRow565);
        if (p.rawChannelType == 7 || p.rawChannelType == 8) h.layoutFlags = p.rawChannelType == 7 ? kRow555 : kRow565;
    } else {
        if (pixelBytes < t.samples * sampleBytes) {
            return readerFail(ctx, kImageTryNext, kFailBadHeader, "Raw : Bits per pixel too few for the channels !");
        }
        // Interleaved samples make one plane; separate rows or planes one plane a sample.
        const int planes = mode == 0 ? 1 : t.samples;
        readerHeaderPlanes(&h, nullptr, p.rawWidth, p.rawHeight, planes, mode == 0 ? 8 * t.samples : 8);
        readerFormatText(&h, "Raw %s (%s)", t.name,
                         mode == 0 ? "Interleaved" : (mode == 1 ? "Row separate" : "Plane separate"));
        h.layoutFlags = t.layoutFlags;
        if (mode != 0 && mode != 1) h.layoutFlags |= kRowPlaneByPlane;
        if (mode != 0) pixelBytes = t.samples * sampleBytes;
    }
    h.colorModel = t.colorModel;
    const int64_t stored = int64_t(h.width) * pixelBytes;
    uint8_t* scratch = static_cast<uint8_t*>(checkedMalloc(uint64_t(stored)));
    if (!scratch) return kImageNoMemory;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) {
        std::free(scratch);
        return r;
    }
    // Stored bytes of one row (or, plane by plane, one plane row) into the row buffer.
    auto readRow = [&](int64_t bytes, int samplesPerPixel, int strideBytes) {
        if (streamRead(scratch, 1, size_t(bytes), stream) != size_t(bytes)) return false;
        const int64_t pixels = bytes / strideBytes;
        for (int64_t x = 0; x < pixels; ++x)
            for (int s = 0; s < samplesPerPixel; ++s)
                h.rowBuffer[x * samplesPerPixel + s] = scratch[x * strideBytes + s * sampleBytes + keep];
        return true;
    };
    if (bits == 16) {
        // The row form takes little-endian words; a file with the most
        // significant byte first has each word's bytes swapped.
        const bool swap = p.rawByteOrder != 1;
        for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
            if (streamRead(h.rowBuffer, 1, size_t(stored), stream) != size_t(stored)) {
                r = kImageReadError;
                break;
            }
            if (swap)
                for (int64_t i = 0; i + 1 < stored; i += 2) std::swap(h.rowBuffer[i], h.rowBuffer[i + 1]);
            r = readerPutLines(ctx, -1, -1, 1);
        }
    } else if (mode == 0) {
        for (int32_t y = 0; y < h.height && r == kImageOk; ++y)
            r = readRow(stored, t.samples, pixelBytes) ? readerPutLines(ctx, -1, -1, 1) : ImageResult(kImageReadError);
    } else if (mode == 1) {
        // Each channel's row, one after the other, becomes one plane row.
        for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
            for (int c = 0; c < t.samples && r == kImageOk; ++c) {
                const size_t n = size_t(h.width) * sampleBytes;
                if (streamRead(scratch, 1, n, stream) != n) r = kImageReadError;
                for (int32_t x = 0; x < h.width; ++x)
                    h.rowBuffer[size_t(c) * h.width + x] = scratch[size_t(x) * sampleBytes + keep];
            }
            if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
        }
    } else {
        for (int c = 0; c < t.samples && r == kImageOk; ++c)
            for (int32_t y = 0; y < h.height && r == kImageOk; ++y)
                r = readRow(int64_t(h.width) * sampleBytes, 1, sampleBytes) ? readerPutLines(ctx, c, y, 1)
                                                                           : ImageResult(kImageReadError);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    std::free(scratch);
    return r;
}

// Bytes a raw file holds per pixel as the readers above take them.
int64_t rawPixelBytes(const LoadParams& p) {
    const int bits = p.rawBitsPerPixel;
    if (bits == 8 || bits == 16 || (bits == 32 && p.rawChannelType == 10)) return bits / 8;
    const ChannelType t = channelType(p.rawChannelType);
    if (p.rawPlanes != 0) return int64_t(t.samples) * (bits >= 48 ? 2 : 1);
    return bits / 8;
}

void uyvyHeader(ImageHeaderRecord* h, int32_t width, int32_t height, const char* text) {
    readerHeaderRgb(h, text, width, height);
    h->colorModel = kColorYuv16;
}

// Where a planar frame's planes lie. Most writers keep the luma rows at the
// width and round the chroma up (a last odd column or row has chroma of its
// own); older files pad the luma rows to an even width and round the chroma
// down.
struct PlanarLayout {
    int32_t width;  // luma row, and the picture's width
    int64_t chromaWidth, chromaRows;
};

PlanarLayout planarLayout(int32_t width, int32_t height, int hf, int vf, bool roundedUp) {
    if (roundedUp) return {width, (width + hf - 1) / hf, (height + vf - 1) / vf};
    const int32_t even = evenWidth(width);
    return {even, even / hf, height / vf};
}

int64_t planarBytes(const PlanarLayout& l, int32_t height) {
    return int64_t(l.width) * height + 2 * l.chromaWidth * l.chromaRows;
}

ImageResult yuvPlanarReadImage(FileStream* stream, ReadContext* ctx, int hf, int vf) {
    const LoadParams& p = ctx->params;
    if (p.rawWidth <= 0 || p.rawHeight <= 0) return kImageNotRecognised;
    const int32_t height = p.rawHeight;
    const int64_t header = p.rawHeaderSize > 0 ? p.rawHeaderSize : 0;
    // The file's size tells the two layouts apart where they differ (odd
    // sides); a chosen reader given a longer file takes the common one.
    const PlanarLayout up = planarLayout(p.rawWidth, height, hf, vf, true);
    const PlanarLayout down = planarLayout(p.rawWidth, height, hf, vf, false);
    const bool useDown =
        stream->size == header + planarBytes(down, height) || !frameFits(stream, ctx, header, planarBytes(up, height));
    const PlanarLayout l = useDown ? down : up;
    if (!frameFits(stream, ctx, header, planarBytes(l, height))) return kImageNotRecognised;
    const int32_t w = l.width;
    const int64_t cw = l.chromaWidth, ch = l.chromaRows;
    // Rounded-down chroma under vertical subsampling leaves an odd height's
    // last row without a chroma row of its own: it reuses the last one (or
    // neutral chroma when there is none).
    const int64_t rows = ch > 0 ? ch : 1;
    const int64_t columns = cw > 0 ? cw : 1;
    uint8_t* u = static_cast<uint8_t*>(checkedMalloc(uint64_t(columns * rows)));
    uint8_t* v = static_cast<uint8_t*>(checkedMalloc(uint64_t(columns * rows)));
    uint8_t* luma = static_cast<uint8_t*>(checkedMalloc(uint64_t(w)));
    ImageResult r = u && v && luma ? kImageOk : kImageNoMemory;
    ImageHeaderRecord h;
    static const char* const kTexts[] = {"YUV 4:4:4", "YUV 4:1:1", "YUV 4:2:2"};
    uyvyHeader(&h, w, height, kTexts[hf == 1 ? 0 : (vf == 2 ? 1 : 2)]);
    h.colorModel = kColorYcbcr;
    if (r == kImageOk) r = readerBeginImage(ctx, &h);
    if (r != kImageOk) {
        std::free(u), std::free(v), std::free(luma);
        return r;
    }
    std::memset(u, 128, size_t(columns * rows));
    std::memset(v, 128, size_t(columns * rows));
    const size_t planeBytes = size_t(cw * ch);
    if (streamSeek(stream, int32_t(header + int64_t(w) * height), SEEK_SET) != 0 ||
        streamRead(u, 1, planeBytes, stream) != planeBytes || streamRead(v, 1, planeBytes, stream) != planeBytes ||
        streamSeek(stream, int32_t(header), SEEK_SET) != 0)
        r = kImageReadError;
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        if (streamRead(luma, 1, size_t(w), stream) != size_t(w)) {
            r = kImageReadError;
            break;
        }
        int64_t cy = y / vf;
        if (cy >= rows) cy = rows - 1;
        const uint8_t* ur = u + cy * columns;
        const uint8_t* vr = v + cy * columns;
        for (int32_t x = 0; x < w; ++x) {
            const int64_t cx = x / hf < columns ? x / hf : columns - 1;
            yuvToRgbPixel(h.rowBuffer + 3 * x, luma[x], ur[cx], vr[cx]);
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    std::free(u), std::free(v), std::free(luma);
    return r;
}

}  // namespace

// Full-range YCbCr with BT.601 weights, every chroma factor scaled by 219/224
// (red's 1.402 too: pure red from a full-range encoder stays red).
ImageResult rawReadImage(FileStream* stream, ReadContext* ctx) {
    const LoadParams& p = ctx->params;
    if (p.rawWidth <= 0 || p.rawHeight <= 0) return kImageNotRecognised;
    const int bits = p.rawBitsPerPixel;
    const bool grey = bits == 8 || ((bits == 16 || bits == 32) && p.rawChannelType == 10);
    if (!grey && bits != 16 && bits / 8 < 1) return kImageNotRecognised;
    uint64_t bytes = 0;
    if (!checkedMul(uint64_t(p.rawWidth) * uint64_t(p.rawHeight), uint64_t(rawPixelBytes(p)), &bytes) ||
        !fileHolds(stream, p.rawHeaderSize, int64_t(bytes)))
        return kImageNotRecognised;
    if (!skipHeader(stream, p.rawHeaderSize)) return kImageReadError;
    return grey ? rawReadGrey(stream, ctx) : rawReadColor(stream, ctx);
}

ImageResult uyvyReadImage(FileStream* stream, ReadContext* ctx) {
    const LoadParams& p = ctx->params;
    if (p.rawWidth <= 0 || p.rawHeight <= 0) return kImageNotRecognised;
    const int32_t w = evenWidth(p.rawWidth), height = p.rawHeight;
    const int64_t rowBytes = 2 * int64_t(w);
    if (!frameFits(stream, ctx, p.rawHeaderSize, rowBytes * height)) return kImageNotRecognised;
    if (ctx->params.formatIndex < 0 && looksPlanar(stream, p.rawHeaderSize, rowBytes * height))
        return kImageNotRecognised;
    if (!skipHeader(stream, p.rawHeaderSize)) return kImageReadError;
    ImageHeaderRecord h;
    uyvyHeader(&h, w, height, "YUV 16Bits");
    uint8_t* frame = static_cast<uint8_t*>(checkedMalloc(uint64_t(rowBytes) * uint64_t(height)));
    if (!frame) return kImageNoMemory;
    if (streamRead(frame, size_t(rowBytes), size_t(height), stream) != size_t(height)) {
        std::free(frame);
        return kImageReadError;
    }
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) {
        std::free(frame);
        return r;
    }
    // Image rows 0, 1, 2 ... come from the first field, the second, the first ...
    const int32_t half = height / 2;
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        const int32_t stored = (height & 1) && y == height - 1 ? y : (y & 1 ? half + y / 2 : y / 2);
        pixelUyvyToRgb(frame + stored * rowBytes, h.rowBuffer, w);
        r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    std::free(frame);
    return r;
}

ImageResult uyvyiReadImage(FileStream* stream, ReadContext* ctx) {
    const LoadParams& p = ctx->params;
    if (p.rawWidth <= 0 || p.rawHeight <= 0) return kImageNotRecognised;
    int32_t w = 0, height = 0;
    for (const VideoSize& s : uyvyVideoSizes)
        if (int64_t(s.width) * s.height * 2 == stream->size) {
            w = s.width;
            height = s.height;
            break;
        }
    const bool sized = w != 0;
    if (sized && ctx->params.formatIndex < 0 && looksPlanar(stream, 0, 2 * int64_t(w) * height))
        return kImageNotRecognised;
    if (!sized) {
        w = evenWidth(p.rawWidth);
        height = p.rawHeight;
        if (!frameFits(stream, ctx, p.rawHeaderSize, 2 * int64_t(w) * height)) return kImageNotRecognised;
        if (ctx->params.formatIndex < 0 && looksPlanar(stream, p.rawHeaderSize, 2 * int64_t(w) * height))
            return kImageNotRecognised;
        if (!skipHeader(stream, p.rawHeaderSize)) return kImageReadError;
    }
    ImageHeaderRecord h;
    uyvyHeader(&h, w, height, "YUV 16Bits Interleaved");
    const size_t rowBytes = 2 * size_t(w);
    uint8_t* row = static_cast<uint8_t*>(checkedMalloc(rowBytes));
    if (!row) return kImageNoMemory;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r != kImageOk) {
        std::free(row);
        return r;
    }
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        if (streamRead(row, 1, rowBytes, stream) != rowBytes) {
            r = kImageReadError;
            break;
        }
        pixelUyvyToRgb(row, h.rowBuffer, w);
        r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    std::free(row);
    return r;
}

ImageResult yuv411ReadImage(FileStream* stream, ReadContext* ctx) { return yuvPlanarReadImage(stream, ctx, 2, 2); }
ImageResult yuv422ReadImage(FileStream* stream, ReadContext* ctx) { return yuvPlanarReadImage(stream, ctx, 2, 1); }
ImageResult yuv444ReadImage(FileStream* stream, ReadContext* ctx) { return yuvPlanarReadImage(stream, ctx, 1, 1); }

// ---- writing

namespace {

inline int32_t floorShift(int32_t sum) { return sum >> 16; }  // arithmetic: toward minus infinity
inline int32_t remainderOf(int32_t sum) { return sum & 0xFFFF; }

struct UyvyWriter {
    WriteContext* ctx;
    FileStream* out;
    WriteHeaderRecord h;
    int32_t width;      // even: an odd last pixel is paired with itself
    uint8_t* rgb;       // one fetched row widened to `width` pixels
};

// Fetches row y and converts it into `destination` (2 x width bytes).
ImageResult uyvyConvertRow(UyvyWriter* w, int32_t y, uint8_t* destination) {
    const ImageResult r = w->ctx->getLines(w->ctx, y, 1);
    if (r) return r;
    const size_t bytes = 3 * size_t(w->ctx->width);
    std::memcpy(w->rgb, w->h.rowBuffer, bytes);
    if (w->width != w->ctx->width) std::memcpy(w->rgb + bytes, w->rgb + bytes - 3, 3);
    rgbToUyvyRow(w->rgb, destination, w->width);
    return kImageOk;
}

// Type test, open, begin-write; the caller's body; end-write and close.
ImageResult uyvyWrite(StreamSource* source, WriteContext* ctx, const char* text, bool fields) {
    if (ctx->pixelType != kPixTrueColor) return kImageBadPixelType;
    UyvyWriter w{ctx, nullptr, {}, evenWidth(ctx->width), nullptr};
    const size_t rowBytes = 2 * size_t(w.width);
    const uint64_t frameRows = fields ? uint64_t(ctx->height) : 1;
    uint8_t* frame = static_cast<uint8_t*>(checkedCalloc(rowBytes * frameRows));
    w.rgb = static_cast<uint8_t*>(checkedMalloc(3 * uint64_t(w.width)));
    if (!frame || !w.rgb) {
        std::free(frame), std::free(w.rgb);
        return kImageNoMemory;
    }
    w.out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!w.out) {
        std::free(frame), std::free(w.rgb);
        return kImageCannotCreate;
    }
    ctx->headerInit(&w.h);
    w.h.planes = 1;
    w.h.bitsPerPlane = 24;
    w.h.bytesPerPlane = 3 * ctx->width;
    infoTextCopy(w.h.formatName, sizeof w.h.formatName, text);
    ImageResult r = ctx->beginWrite(ctx, &w.h);
    if (r == kImageOk) {
        for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
            uint8_t* dst = fields ? frame + size_t(y) * rowBytes : frame;
            r = uyvyConvertRow(&w, y, dst);
            if (r == kImageOk && !fields && streamWrite(dst, 1, rowBytes, w.out) != rowBytes) r = kImageWriteError;
        }
        ctx->endWrite(ctx);
        // Two fields: the even rows, then the odd ones, then an odd height's last row.
        const int32_t half = ctx->height / 2;
        for (int32_t i = 0; fields && r == kImageOk && i < ctx->height; ++i) {
            const int32_t y = (ctx->height & 1) && i == ctx->height - 1 ? i : (i < half ? 2 * i : 2 * (i - half) + 1);
            if (streamWrite(frame + size_t(y) * rowBytes, 1, rowBytes, w.out) != rowBytes) r = kImageWriteError;
        }
    }
    if (std::fflush(w.out->file) != 0 && r == kImageOk) r = kImageWriteError;
    ctx->streamClose(w.out);
    std::free(frame), std::free(w.rgb);
    return r;
}

}  // namespace

void rgbToUyvyRow(const uint8_t* rgb, uint8_t* uyvy, int32_t pixels) {
    int32_t yCarry = 0, uSum = 0, vSum = 0, uPrev = 0, vPrev = 0;
    // The first pixel stands in for its missing left neighbour, so that a
    // row's first pair keeps its whole chroma.
    if (pixels >= 2) {
        uPrev = -2426 * rgb[0] - 4765 * rgb[1] + 7191 * rgb[2];
        vPrev = 7193 * rgb[0] - 6023 * rgb[1] - 1170 * rgb[2];
    }
    for (int32_t i = 0; i + 1 < pixels; i += 2, rgb += 6, uyvy += 4) {
        const int32_t r0 = rgb[0], g0 = rgb[1], b0 = rgb[2], r1 = rgb[3], g1 = rgb[4], b1 = rgb[5];
        const int32_t y0 = 16829 * r0 + 33039 * g0 + 6416 * b0 + yCarry;
        const int32_t y1 = 16829 * r1 + 33039 * g1 + 6416 * b1 + remainderOf(y0);
        yCarry = remainderOf(y1);
        uSum = remainderOf(uSum) + uPrev + (-4853 * r0 - 9530 * g0 + 14383 * b0) + (-2426 * r1 - 4765 * g1 + 7191 * b1);
        vSum = remainderOf(vSum) + vPrev + (14386 * r0 - 12046 * g0 - 2340 * b0) + (7193 * r1 - 6023 * g1 - 1170 * b1);
        uPrev = -2426 * r1 - 4765 * g1 + 7191 * b1;
        vPrev = 7193 * r1 - 6023 * g1 - 1170 * b1;
        uyvy[0] = uint8_t(floorShift(uSum) + 128);
        uyvy[1] = uint8_t(floorShift(y0) + 16);
        uyvy[2] = uint8_t(floorShift(vSum) + 128);
        uyvy[3] = uint8_t(floorShift(y1) + 16);
    }
}

void uyvyWriteCaps(WriteCapability* caps) { caps[0].pixelType = kPixAny3; }

ImageResult uyvyWriteImage(StreamSource* source, WriteContext* ctx) { return uyvyWrite(source, ctx, "YUV 16Bits", true); }

ImageResult uyvyiWriteImage(StreamSource* source, WriteContext* ctx) {
    return uyvyWrite(source, ctx, "YUV 16Bits Interlaced", false);
}

// ---- format table rows
extern const FormatDescriptor fmtUyvyi = {0, "uyvyi", "YUV 16Bits Interleaved", "yuv,qtl,uyvy",
    uyvyiReadImage, uyvyiWriteImage, uyvyWriteCaps, nullptr, {}, nullptr, kFormatHeaderlessYuv};
extern const FormatDescriptor fmtUyvy = {0, "uyvy", "YUV 16Bits", "yuv,qtl,uyvy",
    uyvyReadImage, uyvyWriteImage, uyvyWriteCaps, nullptr, {}, nullptr, kFormatHeaderlessYuv};
extern const FormatDescriptor fmtYuv411 = {0, "yuv411", "YUV 4:1:1", "yuv,qtl", yuv411ReadImage,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatHeaderlessYuv};
extern const FormatDescriptor fmtYuv422 = {0, "yuv422", "YUV 4:2:2", "yuv,qtl", yuv422ReadImage,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatHeaderlessYuv};
extern const FormatDescriptor fmtYuv444 = {0, "yuv444", "YUV 4:4:4", "yuv,qtl", yuv444ReadImage,
    nullptr, nullptr, nullptr, {}, nullptr, kFormatHeaderlessYuv};
extern const FormatDescriptor fmtRaw = {0, "raw", "Raw", "raw,gry,grey", rawReadImage, rawWriteImage, rawWriteCaps};
// The rows differ only in their extensions; rawe takes raw's settings.
extern const FormatDescriptor fmtRawe = {0, "rawe", "Raw", "rawraw,gry,grey", rawReadImage, rawWriteImage,
    nullptr, nullptr, {}, nullptr, 0, 0, nullptr, kFormatCategoryPicture, "raw"};
