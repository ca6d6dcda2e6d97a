// Wavefront RLA: run-length scanlines with a 740-byte header and a scanline
// offset table; depth and coverage channels are offered as further pages.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/core/bitmap.h"
#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/pixelrows.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/film/rendering.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"

namespace {

constexpr int kRlaHeaderSize = 740;

struct RlaHeader {
    int16_t left, right, bottom, top;
    int16_t activeLeft, activeRight, activeBottom, activeTop;
    int16_t storage;  // 0 bytes, 1 words, 2 32-bit integers, 4 floats
    int16_t colourChannels, matteChannels, auxChannels;
    uint16_t bitsPerSample;
    double gamma;           // the gamma text's value, 1 when it gives none
    char program[65];
    char model[33];
};

void putBe16(uint8_t* p, int v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// 1, or 0 when the header cannot be read.
int rlaReadHeader(FileStream* stream, RlaHeader* rh) {
    uint8_t raw[kRlaHeaderSize];
    if (streamRead(raw, 1, sizeof raw, stream) != sizeof raw) return 0;
    int16_t* window[] = {&rh->left, &rh->right, &rh->bottom, &rh->top,
                         &rh->activeLeft, &rh->activeRight, &rh->activeBottom, &rh->activeTop};
    for (int i = 0; i < 8; ++i) *window[i] = bes16(raw + 2 * i);
    rh->storage = bes16(raw + 18);
    rh->colourChannels = bes16(raw + 20);
    rh->matteChannels = bes16(raw + 22);
    rh->auxChannels = bes16(raw + 24);
    std::memcpy(rh->program, raw + 400, 64);
    rh->program[64] = 0;
    std::memcpy(rh->model, raw + 580, 32);
    rh->model[32] = 0;
    rh->bitsPerSample = uint16_t(bes16(raw + 658));
    char gamma[17] = {};
    std::memcpy(gamma, raw + 28, 16);
    char* end = gamma;
    const double g = std::strtod(gamma, &end);
    rh->gamma = end != gamma && std::isfinite(g) && g > 0.01 && g < 100 ? g : 1.0;
    return 1;
}

enum class RlaMode { Colour, Depth, Coverage };

// Grey (one colour channel) with or without its matte, or three or four
// channels of colour and matte.
bool rlaChannelsKnown(int colours, int mattes) {
    if (colours < 0 || mattes < 0) return false;
    if (colours == 1) return mattes <= 1;
    return colours + mattes == 3 || colours + mattes == 4;
}

struct RlaScan {
    FileStream* stream;
    ReadContext* ctx;
    int32_t W, w, xo;
    int b;
    uint8_t* coded;       // compressed-data buffer
    int64_t codedSize;
    uint8_t* line;      // one decoded channel: 4 x max(W, w) bytes
    bool floats;        // 4-byte samples are floats, not integers
    bool littleFloats;  // raw floats are stored least significant byte first
};

// Reads a channel's 16-bit length; false at the end of the file.
bool channelLength(FileStream* s, int64_t* length) {
    uint8_t raw[2];
    if (streamRead(raw, 1, 2, s) != 2) return false;
    *length = raw[0] << 8 | raw[1];
    return true;
}

// A coded channel into out (limit bytes); 9 for a length outside the
// buffer, 4 on a short read.
ImageResult decodeChannel(RlaScan* sc, int64_t length, int64_t maxLength, uint8_t* out, int32_t limit) {
    if (length == 0 || length > maxLength || length > sc->codedSize) {
        return readerFail(sc->ctx, kImageTryNext, kFailBadData, "Wavefront : Bad scanline encoding !");
    }
    if (streamRead(sc->coded, 1, size_t(length), sc->stream) != size_t(length)) return kImageReadError;
    rlaDecodeRun(sc->coded, int32_t(length), out, limit);
    return kImageOk;
}

// Whether the channel's `length` bytes at the stream position are runs that
// make exactly `want` bytes: coded wide samples can be as long as raw ones.
bool codedExactly(RlaScan* sc, int64_t length, int64_t want) {
    const int64_t at = streamTell(sc->stream);
    if (length > sc->codedSize || streamRead(sc->coded, 1, size_t(length), sc->stream) != size_t(length)) {
        streamSeekInside(sc->stream, at);
        return false;
    }
    streamSeekInside(sc->stream, at);
    int64_t in = 0, out = 0;
    while (in < length && out < want) {
        const uint8_t n = sc->coded[in++];
        const int64_t count = n >= 128 ? 256 - n : n + 1;
        in += n >= 128 ? count : 1;
        out += count;
    }
    return in == length && out == want;
}

float floatAt(const uint8_t* p, bool little) {
    const uint32_t bits = little ? le32(p) : be32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// How much a float looks like a picture's sample: 2 for 0 or a value of
// the display range, 1 for another moderate number, 0 for what a wrong byte
// order makes of one (huge, vanishingly small, not a number).
int floatLikeness(float f) {
    const float a = std::fabs(f);
    if (f == 0.0f || (f >= 1e-6f && f <= 2.0f)) return 2;
    return std::isfinite(f) && a >= 1e-6f && a <= 1e6f ? 1 : 0;
}

// Raw float channels are big-endian in older files and little-endian in
// those of some current writers, with nothing in the header to tell: the
// order whose values look like samples wins, the big-endian one on a tie.
// Scanlines are weighed until one order leads clearly (a black one weighs
// nothing either way).
bool rlaFloatsLittleEndian(RlaScan* sc, const uint32_t* offsets, int32_t scanlines, int channels) {
    const int64_t back = streamTell(sc->stream);
    int64_t score[2] = {0, 0};
    for (int32_t y = 0; y < scanlines && std::llabs(score[1] - score[0]) < 64; ++y) {
        if (!streamSeekInside(sc->stream, offsets[y])) break;
        for (int ch = 0; ch < channels; ++ch) {
            int64_t length;
            if (!channelLength(sc->stream, &length)) break;
            const int64_t start = streamTell(sc->stream);
            if (length == 4 * int64_t(sc->W) && length <= sc->codedSize &&
                streamRead(sc->coded, 1, size_t(length), sc->stream) == size_t(length))
                for (int64_t i = 0; i < length; i += 4) {
                    score[0] += floatLikeness(floatAt(sc->coded + i, false));
                    score[1] += floatLikeness(floatAt(sc->coded + i, true));
                }
            if (!streamSeekInside(sc->stream, start + length)) break;
        }
    }
    streamSeekInside(sc->stream, back);
    return score[1] > score[0];
}

// One scanline's channels `first` .. `first + count - 1` as 16-bit samples
// of `bytes` stored bytes (1, 2 or 4), in planes of W. Wide integer samples
// come raw as big-endian numbers, or coded as the high bytes of the active
// width followed by its lower bytes; floats come raw.
ImageResult readScanline(RlaScan* sc, uint16_t* row, int first, int count, int bytes) {
    const int32_t span = sc->W - sc->xo;
    const int32_t limit = sc->w < span ? sc->w : span;
    const int64_t rawLength = bytes * int64_t(sc->W);
    for (int ch = 0; ch < first + count; ++ch) {
        int64_t length;
        if (!channelLength(sc->stream, &length)) return kImageReadError;
        const int64_t start = streamTell(sc->stream);
        if (ch < first) {
            if (!streamSeekInside(sc->stream, start + length)) return kImageReadError;
            continue;
        }
        uint16_t* plane = row + size_t(ch - first) * size_t(sc->W);
        ImageResult r = kImageOk;
        // A raw channel of 4-byte samples holds floats also where the header
        // says integers: the writer of such files codes integers as byte
        // planes and stores a channel raw only as floats.
        if (bytes == 4 && (sc->floats || (length == rawLength && !codedExactly(sc, length, 4 * int64_t(sc->w))))) {
            if (length != rawLength) {
                return readerFail(sc->ctx, kImageTryNext, kFailBadData, "Wavefront : Bad scanline encoding !");
            }
            if (length > sc->codedSize || streamRead(sc->coded, 1, size_t(length), sc->stream) != size_t(length))
                return kImageReadError;
            for (int32_t x = 0; x < sc->W; ++x) {
                const double s = double(floatAt(sc->coded + 4 * size_t(x), sc->littleFloats)) * 65535.0;
                plane[x] = !(s > 0) ? 0 : s >= 65535 ? 65535 : uint16_t(s + 0.5);
            }
        } else if (bytes == 2 && length == rawLength && !codedExactly(sc, length, 2 * int64_t(sc->w))) {
            if (length > sc->codedSize || streamRead(sc->coded, 1, size_t(length), sc->stream) != size_t(length))
                return kImageReadError;
            for (int32_t x = 0; x < sc->W; ++x) plane[x] = be16(sc->coded + 2 * size_t(x));
        } else {
            std::memset(sc->line, 0, size_t(bytes) * size_t(sc->w));
            r = decodeChannel(sc, length, 2 * bytes * int64_t(sc->w), sc->line, bytes * sc->w);
            for (int32_t x = 0; x < limit && r == kImageOk; ++x)
                plane[sc->xo + x] =
                    bytes > 1 ? uint16_t(sc->line[x] << 8 | sc->line[sc->w + x]) : uint16_t(sc->line[x] * 257);
        }
        if (r) return r;
        if (!streamSeekInside(sc->stream, start + length)) return kImageReadError;
    }
    return kImageOk;
}

// Colour stored multiplied by the matte, taken back off. Readers of these
// files weight the matte by the header's gamma (the plain matte at gamma 1).
void rlaUnpremultiply(uint16_t* row, int32_t W, int colours, double gamma) {
    uint16_t* alpha = row + size_t(colours) * size_t(W);
    for (int32_t x = 0; x < W; ++x) {
        if (alpha[x] == 0 || alpha[x] == 65535) continue;
        const double a = alpha[x] / 65535.0;
        const double f = gamma == 1.0 ? a : std::pow(a, gamma);
        for (int c = 0; c < colours; ++c) {
            const double v = row[size_t(c) * W + x] / f;
            row[size_t(c) * W + x] = v >= 65535.0 ? 65535 : uint16_t(v + 0.5);
        }
    }
}

// The depth bytes of one scanline into W big-endian-assembled floats.
ImageResult readDepthScanline(RlaScan* sc, const char* letters, uint32_t* bits, uint8_t* line) {
    int k = 0;
    for (const char* l = letters; *l; ++l) {
        int64_t length;
        if (!channelLength(sc->stream, &length)) return kImageReadError;
        const int64_t start = streamTell(sc->stream);
        if (*l == 'Z') {
            std::memset(line, 0, size_t(sc->W));
            ImageResult r = kImageOk;
            if (sc->b >= 1 && length == int64_t(sc->b) * sc->W) {
                // Stored raw: W samples of b bytes, of which the last is the depth byte.
                for (int32_t x = 0; x < sc->W && r == kImageOk; ++x) {
                    uint8_t sample[8];
                    const size_t n = size_t(sc->b > 8 ? 8 : sc->b);
                    if (streamRead(sample, 1, n, sc->stream) != n) r = kImageReadError;
                    line[x] = sample[n - 1];
                }
            } else {
                int64_t n = length < 2 * int64_t(sc->w) ? length : 2 * int64_t(sc->w);
                if (n > sc->codedSize) n = sc->codedSize;
                r = streamRead(sc->coded, 1, size_t(n), sc->stream) == size_t(n) ? kImageOk : kImageReadError;
                if (r == kImageOk) rlaDecodeRun(sc->coded, int32_t(n), line, sc->W);
            }
            if (r) return r;
            for (int32_t x = 0; x < sc->W; ++x) bits[x] |= uint32_t(line[x]) << (8 * (3 - k));
            ++k;
        }
        if (!streamSeekInside(sc->stream, start + length)) return kImageReadError;
        if (*l == 'Z' && k == 4) break;
    }
    return kImageOk;
}

}  // namespace

int32_t rlaDecodeRun(const uint8_t* source, int32_t sourceLength, uint8_t* destination, int32_t limit) {
    int32_t in = 0, out = 0;
    while (in < sourceLength && out < limit) {
        const uint8_t n = source[in++];
        if (n >= 128) {
            for (int i = 0; i < 256 - n && in < sourceLength && out < limit; ++i) destination[out++] = source[in++];
        } else {
            if (in >= sourceLength) break;
            const uint8_t v = source[in++];
            for (int i = 0; i <= n && out < limit; ++i) destination[out++] = v;
        }
    }
    return out;
}

ImageResult rlaReadImage(FileStream* stream, ReadContext* ctx) {
    RlaHeader rh;
    if (!rlaReadHeader(stream, &rh)) {
        // A file of the format's name too short for its header, whose
        // window and channel counts make sense, was cut.
        uint8_t b[26];
        if (!readerNamedForEntry(ctx) || streamSeek(stream, 0, SEEK_SET) != 0 || streamRead(b, 1, sizeof b, stream) != sizeof b)
            return kImageNotRecognised;
        const int left = bes16(b), right = bes16(b + 2), bottom = bes16(b + 4), top = bes16(b + 6);
        const bool plausible =
            left <= right && bottom <= top && rlaChannelsKnown(bes16(b + 20), bes16(b + 22)) && bes16(b + 24) == 0;
        return plausible ? readerCutShort(ctx, "RLA") : kImageNotRecognised;
    }
    const int32_t W = int32_t(rh.right) - rh.left + 1, H = int32_t(rh.top) - rh.bottom + 1;
    const int32_t w = int32_t(rh.activeRight) - rh.activeLeft + 1, h = int32_t(rh.activeTop) - rh.activeBottom + 1;
    const int32_t xo = int32_t(rh.activeLeft) - rh.left, yo = int32_t(rh.activeBottom) - rh.bottom;
    const int planes = rh.colourChannels + rh.matteChannels;
    // The active window must lie inside the full one, or rows would be written
    // outside the picture.
    if (std::strcmp(rh.model, "rgb") != 0 || w < 1 || h < 1 || W < 1 || H < 1 || xo < 0 || yo < 0 || xo + w > W ||
        yo + h > H || !rlaChannelsKnown(rh.colourChannels, rh.matteChannels) || rh.auxChannels != 0)
        return kImageNotRecognised;
    // Grey comes as one colour channel; with its matte it is delivered as
    // RGBA, the grey standing for red, green and blue.
    const int colours = planes == 4 ? 3 : planes == 2 ? 1 : planes;
    const bool matte = planes == 2 || planes == 4;
    const int delivered = planes == 2 ? 4 : planes;
    if (int64_t(h) * 4 > streamBytesLeft(stream)) return readerCutShort(ctx, "RLA");
    uint32_t* offsets = static_cast<uint32_t*>(checkedMalloc(uint64_t(h) * 4));
    if (!offsets) return kImageNoMemory;
    for (int32_t i = 0; i < h; ++i) offsets[i] = streamReadU32Be(stream);
    const int b = rh.bitsPerSample / 8;
    // Channels are decoded at 1, 2 or 4 bytes a sample: a wider count from
    // the header must not size the buffer (65535 bits made it 600 MB).
    const int sampleBytes = b == 2 || b == 4 ? b : 1;
    const int64_t codedSize = 2 * int64_t(W > w ? W : w) * (b > 4 ? 4 : b > 1 ? b : 1);
    uint8_t* coded = static_cast<uint8_t*>(checkedMalloc(uint64_t(codedSize)));
    uint8_t* decoded = static_cast<uint8_t*>(checkedMalloc(4 * uint64_t(W > w ? W : w)));
    uint16_t* wide = static_cast<uint16_t*>(checkedMalloc(uint64_t(W) * 4 * sizeof(uint16_t)));
    if (!coded || !decoded || !wide) {
        std::free(offsets);
        std::free(coded);
        std::free(decoded);
        std::free(wide);
        return kImageNoMemory;
    }

    // The channels of a scanline: colour, matte, then the announced ones.
    char letters[16] = {'R', 'G', 'B'};
    int nLetters = colours;
    if (colours == 1) letters[0] = 'Y';
    if (matte) letters[nLetters++] = 'A';
    RlaMode mode = RlaMode::Colour;
    const int32_t page = readerGetPage(ctx, 0);
    if (const char* paren = std::strchr(rh.program, '(')) {
        if (std::strncmp(paren, "( Z ", 4) == 0) {
            for (int i = 0; i < 4; ++i) letters[nLetters++] = 'Z';
            if (page == ctx->imageCount) mode = RlaMode::Depth;
            ++ctx->imageCount;
            if (std::strncmp(paren, "( Z C ", 6) == 0) {
                letters[nLetters++] = 'C';
                if (page == ctx->imageCount) mode = RlaMode::Coverage;
                ++ctx->imageCount;
            }
        }
    }
    letters[nLetters] = 0;

    ImageHeaderRecord hr;
    readerHeaderPlanes(&hr, "Wavefront Raster Image", W, H, int16_t(mode == RlaMode::Colour ? delivered : 1), 8);
    hr.orientation = kOrientBottomUp;
    hr.compression = kCompressRle;
    ImageResult r = readerBeginImage(ctx, &hr);
    if (r) {
        std::free(offsets);
        std::free(coded);
        std::free(decoded);
        std::free(wide);
        return r;
    }
    uint32_t* depth = nullptr;
    uint8_t* line = nullptr;
    if (mode == RlaMode::Depth) {
        depth = static_cast<uint32_t*>(checkedCalloc(uint64_t(W) * uint64_t(h) * 4));
        line = static_cast<uint8_t*>(checkedMalloc(uint64_t(W)));
        if (!depth || !line) r = kImageNoMemory;
    }
    const size_t rowBytes = size_t(hr.planes) * size_t(W);
    std::memset(hr.rowBuffer, 0, rowBytes);
    for (int32_t y = 0; y < yo && r == kImageOk; ++y) r = readerPutLines(ctx, -1, -1, 1);

    // Samples of 32 bits are floats unless the storage type says integers.
    const bool floats = sampleBytes == 4 && rh.storage != 2;
    RlaScan sc{stream, ctx, W, w, xo, b, coded, codedSize, decoded, floats, false};
    if (sampleBytes == 4 && mode == RlaMode::Colour) sc.littleFloats = rlaFloatsLittleEndian(&sc, offsets, h, planes);
    for (int32_t y = 0; y < h && r == kImageOk; ++y) {
        if (!streamSeekInside(stream, offsets[y])) {
            r = kImageReadError;
            break;
        }
        if (mode == RlaMode::Depth) {
            r = readDepthScanline(&sc, letters, depth + size_t(y) * size_t(W), line);
            continue;
        }
        std::memset(wide, 0, size_t(W) * 4 * sizeof(uint16_t));
        if (mode == RlaMode::Coverage) r = readScanline(&sc, wide, nLetters - 1, 1, 1);
        else r = readScanline(&sc, wide, 0, planes, sampleBytes);
        // Colour is stored multiplied by the matte; delivered rows are not.
        if (mode == RlaMode::Colour && matte) rlaUnpremultiply(wide, W, colours, rh.gamma);
        if (mode == RlaMode::Colour && planes == 2) {
            std::memcpy(wide + 3 * size_t(W), wide + size_t(W), size_t(W) * sizeof(uint16_t));
            for (int c = 1; c < 3; ++c) std::memcpy(wide + size_t(c) * W, wide, size_t(W) * sizeof(uint16_t));
        }
        for (size_t i = 0; i < rowBytes; ++i) hr.rowBuffer[i] = uint8_t((uint32_t(wide[i]) * 255 + 32767) / 65535);
        if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
    }
    if (mode == RlaMode::Depth && r == kImageOk) {
        double low = 1e30, high = -1e30;
        const size_t n = size_t(W) * size_t(h);
        for (size_t i = 0; i < n; ++i) {
            float f;
            std::memcpy(&f, depth + i, 4);
            if (!std::isfinite(f)) continue;
            if (f > -999999 && f < low) low = f;
            if (f > high) high = f;
        }
        const double range = high - low;
        for (int32_t y = 0; y < h && r == kImageOk; ++y) {
            for (int32_t x = 0; x < W; ++x) {
                float f;
                std::memcpy(&f, depth + size_t(y) * size_t(W) + size_t(x), 4);
                double v = range > 0 && std::isfinite(f) ? (double(f) - low) * 255.0 / range : 0;
                hr.rowBuffer[x] = v <= 0 ? 0 : v >= 255 ? 255 : uint8_t(v);
            }
            r = readerPutLines(ctx, -1, -1, 1);
        }
    }
    // The window above the active one stays black.
    if (r == kImageOk) {
        std::memset(hr.rowBuffer, 0, rowBytes);
        for (int32_t y = yo + h; y < H && r == kImageOk; ++y) r = readerPutLines(ctx, -1, -1, 1);
    }
    std::free(depth);
    std::free(line);
    std::free(offsets);
    std::free(coded);
    std::free(decoded);
    std::free(wide);
    readerEndImage(ctx, 0, 0, nullptr);
    // Rows whose data lie past the end of the file were cut.
    if (r == kImageReadError && !ctx->message[0]) readerSetTruncated(ctx, "RLA");
    return r;
}

// ---- writing

int32_t rlaEncodeRun(uint8_t* destination, const uint8_t* source, int32_t length) {
    int32_t in = 0, out = 0;
    while (in < length) {
        const int32_t remaining = length - in;
        if (remaining >= 2 && source[in + 1] == source[in]) {
            int32_t count = 1;
            while (count < 127 && count < remaining && source[in + count] == source[in]) ++count;
            destination[out++] = uint8_t(count - 1);
            destination[out++] = source[in];
            in += count;
        } else {
            int32_t count = 1;
            while (count < 127 && count < remaining - 1 && source[in + count] != source[in + count + 1]) ++count;
            destination[out++] = uint8_t(256 - count);
            std::memcpy(destination + out, source + in, size_t(count));
            out += count;
            in += count;
        }
    }
    return out;
}

namespace {

void putText(uint8_t* field, size_t size, const char* text) {
    const size_t n = std::strlen(text);
    std::memcpy(field, text, n < size ? n : size);
}

// 1, or 0 when the header cannot be written. A file with a matte keeps
// 16-bit samples (bits 16), so that colour multiplied by a small matte keeps
// its precision, and says gamma 1: readers divide by the plain matte then.
int rlaWriteHeader(FileStream* out, WriteContext* ctx, const char* path, int matte, int bits) {
    uint8_t raw[kRlaHeaderSize] = {};
    const int storage = bits == 16 ? 1 : 0;  // word or byte samples
    const int values[] = {0, ctx->width - 1, 0, ctx->height - 1, 0, ctx->width - 1, 0, ctx->height - 1,
                          1, storage, 3, matte};
    for (int i = 0; i < 12; ++i) putBe16(raw + 2 * i, values[i]);
    putText(raw + 28, 16, matte ? "1.0" : "2.200");
    putText(raw + 44, 24, "00.6700 00.3300");
    putText(raw + 68, 24, "00.2100 00.7100");
    putText(raw + 92, 24, "00.1400 00.0800");
    putText(raw + 116, 24, "00.3100 00.3160");
    if (path) putText(raw + 144, 128, path);
    putText(raw + 272, 128, "image file");
    putText(raw + 400, 64, "Tarvel");
    const std::time_t now = std::time(nullptr);
    char date[32] = {};
    std::tm local;
    if (localtime_r(&now, &local)) std::strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y", &local);
    putText(raw + 528, 20, date);
    putText(raw + 548, 24, "user defined");
    char aspect[32];
    std::snprintf(aspect, sizeof aspect, "%3.2f", double(ctx->width) / double(ctx->height));
    putText(raw + 572, 8, aspect);
    putText(raw + 580, 32, "rgb");
    putBe16(raw + 658, bits);
    // Readers take the matte's sample type and size from here.
    if (matte) {
        putBe16(raw + 660, storage);
        putBe16(raw + 662, bits);
    }
    return streamWrite(raw, 1, sizeof raw, out) == sizeof raw;
}

// One row of four 8-bit planes as 16-bit planes, colour multiplied by the
// matte, each sample's high bytes then its low bytes.
void rlaWidenPremultiplied(const uint8_t* row, int32_t width, uint8_t* out) {
    const uint8_t* alpha = row + 3 * size_t(width);
    for (int c = 0; c < 4; ++c) {
        uint8_t* high = out + size_t(c) * 2 * width;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t v = row[size_t(c) * width + x] * 257u;
            const uint32_t w = c == 3 ? v : (v * alpha[x] + 127) / 255;
            high[x] = uint8_t(w >> 8);
            high[width + x] = uint8_t(w);
        }
    }
}

}  // namespace

ImageResult rlaWriteImage(StreamSource* source, WriteContext* ctx) {
    if (ctx->pixelType != kPixTrueColor) return kImageBadPixelType;
    if (ctx->width > 32767 || ctx->height > 32767) return kImageBadPixelType;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    const int planes = ctx->bitsPerPixel == 32 ? 4 : 3;
    const int32_t width = ctx->width, height = ctx->height;
    // A channel's coded length must fit its 16-bit field.
    const int sampleBytes = planes == 4 && width <= 32000 ? 2 : 1;
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.orientation = kOrientBottomUp;
    h.planes = int16_t(planes);
    h.bitsPerPlane = 8;
    h.bytesPerPlane = width;
    infoTextCopy(h.formatName, sizeof h.formatName, "Wavefront Raster Image");
    uint32_t* offsets = static_cast<uint32_t*>(checkedCalloc(uint64_t(height) * 4));
    uint8_t* coded = static_cast<uint8_t*>(checkedMalloc(4 * uint64_t(width) + 16));
    uint8_t* wide = static_cast<uint8_t*>(checkedMalloc(8 * uint64_t(width)));
    ImageResult r = offsets && coded && wide ? kImageOk : kImageNoMemory;
    if (r == kImageOk &&
        !rlaWriteHeader(out, ctx, writerFinalPath(source->path, ctx), planes == 4, 8 * sampleBytes))
        r = kImageWriteError;
    if (r == kImageOk) r = ctx->beginWrite(ctx, &h);
    if (r) {
        std::free(offsets);
        std::free(coded);
        std::free(wide);
        ctx->streamClose(out);
        return r;
    }
    const int32_t tablePos = streamTell(out);
    for (int32_t y = 0; y < height; ++y) streamWriteU32Be(0, out);
    for (int32_t y = 0; y < height && r == kImageOk; ++y) {
        r = ctx->getLines(ctx, y, 1);
        if (r) break;
        offsets[y] = uint32_t(streamTell(out));
        const uint8_t* planar = h.rowBuffer;
        if (sampleBytes == 2) {
            rlaWidenPremultiplied(h.rowBuffer, width, wide);
            planar = wide;
        } else if (planes == 4) {
            premultiplyRow(h.rowBuffer, width, 3, 1, width);
        }
        const int32_t channelBytes = sampleBytes * width;
        for (int p = 0; p < planes && r == kImageOk; ++p) {
            // Readers take each byte plane of a channel as runs of its own.
            const uint8_t* channel = planar + size_t(p) * size_t(channelBytes);
            int32_t n = rlaEncodeRun(coded, channel, width);
            if (sampleBytes == 2) n += rlaEncodeRun(coded + n, channel + width, width);
            streamWriteU16Be(uint16_t(n), out);
            if (streamWrite(coded, 1, size_t(n), out) != size_t(n)) r = kImageWriteError;
        }
    }
    streamSeek(out, tablePos, SEEK_SET);
    for (int32_t y = 0; y < height; ++y) streamWriteU32Be(offsets[y], out);
    std::free(offsets);
    std::free(coded);
    std::free(wide);
    ctx->endWrite(ctx);
    if (std::fflush(out->file) != 0 && r == kImageOk) r = kImageWriteError;
    ctx->streamClose(out);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtRla = {kFormatProbe, "rla", "Wavefront Raster file", "rla,rlb,rpf",
    rlaReadImage, rlaWriteImage, writeCapsTrueColour};
