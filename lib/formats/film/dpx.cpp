// DPX (digital picture exchange) frames: either byte order, RGB(A), single
// channel and YCbCr 4:2:2 / 4:4:4 of 1 to 16 bits, and RGB(A) or single
// channel of 32- and 64-bit floating point, read as 8-bit samples; the writer
// makes 8-bit RGB or RGBA.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/formats/film/film.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"

namespace {

constexpr uint32_t kMagicBe = 0x53445058;  // "SDPX"
constexpr uint32_t kMagicLe = 0x58504453;  // "XPDS"
constexpr int kFileHeaderBytes = 768, kImageHeaderBytes = 640, kOrientationBytes = 256;
constexpr int kFilmBytes = 256, kTvBytes = 128;
constexpr int kGenericHeaderBytes = kFileHeaderBytes + kImageHeaderBytes + kOrientationBytes;
// Written files carry the film and television headers too: readers that
// take a DPX header as 2,048 bytes refuse a shorter file.
constexpr int kIndustryHeaderBytes = kFilmBytes + kTvBytes;
constexpr int kWrittenHeaderBytes = kGenericHeaderBytes + kIndustryHeaderBytes;
// A time code of all ones is the standard's "undefined".
constexpr uint32_t kUndefined32 = 0xFFFFFFFFu;

struct DpxHeaders {
    bool bigEndian;
    uint8_t file[kFileHeaderBytes];
    uint8_t image[kImageHeaderBytes];
    uint8_t orientation[kOrientationBytes];
    uint8_t tv[kTvBytes];
    uint32_t dataOffset, width, height, timeCode, refLow, refHigh;
    uint16_t elements, packing;
    uint8_t descriptor, bitSize, colorimetric;
    bool imageMagick;  // written by ImageMagick, whose packed samples run from the top of each word
};

// Whether a text field holds word, in any letter case.
bool creatorNames(const uint8_t* field, size_t size, const char* word) {
    const size_t n = std::strlen(word);
    for (size_t at = 0; at + n <= size && field[at]; ++at) {
        size_t k = 0;
        while (k < n && std::tolower(field[at + k]) == word[k]) ++k;
        if (k == n) return true;
    }
    return false;
}

// A header text field as a terminated string.
void fieldText(char* out, const uint8_t* field, size_t size) {
    std::memcpy(out, field, size);
    out[size] = 0;
}

ImageResult dpxReadHeaders(FileStream* stream, DpxHeaders* d) {
    if (streamRead(d->file, 1, 4, stream) != 4) return kImageNotRecognised;
    const uint32_t magic = uint32_t(d->file[0]) << 24 | uint32_t(d->file[1]) << 16 | uint32_t(d->file[2]) << 8 | d->file[3];
    if (magic != kMagicBe && magic != kMagicLe) return kImageNotRecognised;
    d->bigEndian = magic == kMagicBe;
    if (streamRead(d->file + 4, 1, kFileHeaderBytes - 4, stream) != kFileHeaderBytes - 4) return kImageReadError;
    d->dataOffset = get32(d->file + 4, d->bigEndian);
    d->imageMagick = creatorNames(d->file + 160, 100, "imagemagick");
    // The pixels follow the file and image headers.
    if (d->dataOffset < uint32_t(kFileHeaderBytes + kImageHeaderBytes)) return kImageBadParameter;
    // Past the magic number, headers or data the file does not reach: a cut file.
    if (int64_t(d->dataOffset) >= stream->size) return kImageReadError;
    if (streamRead(d->image, 1, kImageHeaderBytes, stream) != size_t(kImageHeaderBytes)) return kImageReadError;
    d->elements = get16(d->image + 2, d->bigEndian);
    d->width = get32(d->image + 4, d->bigEndian);
    d->height = get32(d->image + 8, d->bigEndian);
    const uint8_t* e = d->image + 12;
    d->refLow = get32(e + 4, d->bigEndian);
    d->refHigh = get32(e + 12, d->bigEndian);
    d->descriptor = e[20];
    d->colorimetric = e[22];
    d->bitSize = e[23];
    d->packing = get16(e + 24, d->bigEndian);
    if (d->elements > 4) return kImageTryNext;
    // 32 and 64 bits are IEEE floating-point samples.
    if (d->bitSize == 0 || (d->bitSize > 16 && d->bitSize != 32 && d->bitSize != 64)) return kImageNotRecognised;
    if (streamRead(d->orientation, 1, kOrientationBytes, stream) != size_t(kOrientationBytes)) return kImageReadError;
    d->timeCode = 0;
    if (get32(d->file + 28, d->bigEndian) != 0) {
        uint8_t film[kFilmBytes];
        if (streamRead(film, 1, kFilmBytes, stream) != size_t(kFilmBytes) ||
            streamRead(d->tv, 1, kTvBytes, stream) != size_t(kTvBytes))
            return kImageReadError;
        d->timeCode = get32(d->tv, d->bigEndian);
        if (d->timeCode == kUndefined32) d->timeCode = 0;
    }
    return kImageOk;
}

void dpxAddInfo(ReadContext* ctx, const DpxHeaders& d) {
    char text[201];
    const uint8_t* o = d.orientation;
    if (ctx->params.flags & kLoadComments) {
        static const struct { const char* name; int offset, size; } kFileTexts[] = {
            {"Date", 136, 24}, {"Creator", 160, 100}, {"Project", 260, 200}, {"Copyright", 460, 200}};
        for (const auto& t : kFileTexts) {
            fieldText(text, d.file + t.offset, size_t(t.size));
            readerAddInfo(ctx, t.name, text, t.size);
        }
        fieldText(text, d.image + 12 + 40, 32);
        readerAddInfo(ctx, "Description", text, 32);
        static const struct { const char* name; int offset; } kNumbers[] = {
            {"xOffset", 0}, {"yOffset", 4}, {"xOrignalSize", 16}, {"yOrignalSize", 20}};
        for (const auto& n : kNumbers) {
            const uint32_t v = get32(o + n.offset, d.bigEndian);
            if (v != 0xFFFFFFFFu) readerAddInfoInt(ctx, n.name, int32_t(v));
        }
        static const struct { const char* name; int offset, size; } kOrientTexts[] = {
            {"imageFilename", 24, 100}, {"dateTimeCreated", 124, 24}, {"inputDeviceName", 148, 32},
            {"inputDeviceSerialNumber", 180, 32}};
        for (const auto& t : kOrientTexts) {
            fieldText(text, o + t.offset, size_t(t.size));
            readerAddInfo(ctx, t.name, text, t.size);
        }
    }
    static const struct { const char* name; int offset, size; } kNamed[] = {
        {"Filename", 36, 100}, {"CreationDate", 136, 24}, {"Creator", 160, 100}, {"Project", 260, 200},
        {"Copyright", 460, 200}};
    for (const auto& t : kNamed) {
        fieldText(text, d.file + t.offset, size_t(t.size));
        if (text[0]) readerAddInfo(ctx, t.name, text, 0);
    }
    if (d.timeCode) {
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x", d.timeCode >> 24, (d.timeCode >> 16) & 0xFF,
                      (d.timeCode >> 8) & 0xFF, d.timeCode & 0xFF);
        readerAddInfo(ctx, "SMPTE time code", text, 0);
    }
}

inline uint8_t clampByte(double v) {
    const int i = int(v);
    return uint8_t(i < 0 ? 0 : (i > 255 ? 255 : i));
}

// YCbCr of `bits` bits to RGB, rounded: video range when the references
// (scaled from the file's bit size) are the video codes, else full range.
// BT.601 for the standard-definition colorimetric codes, else BT.709 (high
// definition, and what ImageMagick reads where the file names none).
void dpxYccToRgbPixel(uint8_t* dst, int y, int cb, int cr, int bits, const DpxHeaders& d) {
    const int drop = d.bitSize - bits;
    const uint32_t low = drop >= 0 ? d.refLow >> drop : d.refLow << -drop;
    const uint32_t high = drop >= 0 ? d.refHigh >> drop : d.refHigh << -drop;
    const double top = double((1 << bits) - 1), half = double(1 << (bits - 1)), step = double(1 << (bits - 8));
    double yy, u, v;
    if (low == uint32_t(16 << (bits - 8)) && high == uint32_t(235 << (bits - 8))) {
        yy = (y - double(low)) * 255 / (double(high) - double(low));
        u = (cb - half) / step * 255 / 224;
        v = (cr - half) / step * 255 / 224;
    } else {
        yy = y * 255 / top;
        u = (cb - half) * 255 / top;
        v = (cr - half) * 255 / top;
    }
    const bool sd = d.colorimetric >= 7 && d.colorimetric <= 10;
    const double kr = sd ? 0.299 : 0.2126, kb = sd ? 0.114 : 0.0722;
    const double r = yy + 2 * (1 - kr) * v, b = yy + 2 * (1 - kb) * u;
    dst[0] = clampByte(r + 0.5);
    dst[1] = clampByte((yy - kr * r - kb * b) / (1 - kr - kb) + 0.5);
    dst[2] = clampByte(b + 0.5);
}

struct RowJob {
    FileStream* stream;
    ReadContext* ctx;
    const DpxHeaders* d;
    ImageHeaderRecord* h;
    uint8_t* scratch;   // one stored row
    int channels;
    int32_t pad;
    bool cbYCr;  // samples Cb, Y, Cr, turned into RGB before each row is handed on
};

bool skipPad(const RowJob& j) { return j.pad == 0 || streamSkip(j.stream, j.pad) == 0; }

// Reads one stored row of `bytes` bytes into the scratch buffer.
bool readRow(const RowJob& j, int64_t bytes) { return streamRead(j.scratch, 1, size_t(bytes), j.stream) == size_t(bytes); }

uint32_t wordAt(const DpxHeaders& d, const uint8_t* p) { return get32(p, d.bigEndian); }

// A sample of `bits` bits as 8 bits: deeper ones by their top bits, shallower
// ones stretched over the range.
inline uint8_t sampleByte(uint32_t v, int bits) {
    return uint8_t(bits >= 8 ? v >> (bits - 8) : v * 255 / ((1u << bits) - 1));
}

// Hands on the row in the row buffer; 4:4:4 samples read by their bit size
// become RGB first.
ImageResult putRow(const RowJob& j) {
    if (j.cbYCr) {
        uint8_t* p = j.h->rowBuffer;
        for (uint32_t x = 0; x < j.d->width; ++x, p += 3) dpxYccToRgbPixel(p, p[1], p[0], p[2], 8, *j.d);
    }
    return readerPutLines(j.ctx, -1, -1, 1);
}

ImageResult deliverRows(const RowJob& j, int64_t rowBytes, void (*decode)(const RowJob&, uint8_t*)) {
    ImageResult r = kImageOk;
    for (uint32_t y = 0; y < j.d->height && r == kImageOk; ++y) {
        if (!readRow(j, rowBytes)) return kImageReadError;
        decode(j, j.h->rowBuffer);
        r = readerPutLines(j.ctx, -1, -1, 1);
    }
    return r;
}

// ---- YCbCr rows, each from its stored row in the scratch buffer
void decode444x8(const RowJob& j, uint8_t* out) {
    // Bytes in stored order, Cb, Y, Cr, whatever the file's byte order.
    const uint32_t w = j.d->width;
    for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* p = j.scratch + 3 * x;
        dpxYccToRgbPixel(out + 3 * x, p[1], p[0], p[2], 8, *j.d);
    }
}

void decode444x10(const RowJob& j, uint8_t* out) {
    for (uint32_t x = 0; x < j.d->width; ++x) {
        const uint32_t v = wordAt(*j.d, j.scratch + 4 * x);
        // Filled as three samples a word, the first (Cb) highest.
        dpxYccToRgbPixel(out + 3 * x, int(v >> 12 & 0x3FF), int(v >> 22 & 0x3FF), int(v >> 2 & 0x3FF), 10, *j.d);
    }
}

// 4:2:2 values Cb, Y, Cr, Y ... of `bits` bits to RGB pixels.
void chromaPairsToRgb(const RowJob& j, const uint16_t* values, uint8_t* out, int bits) {
    for (uint32_t x = 0; x < j.d->width; ++x) {
        const uint16_t* q = values + 4 * (x / 2);
        dpxYccToRgbPixel(out + 3 * x, q[x & 1 ? 3 : 1], q[0], q[2], bits, *j.d);
    }
}

void decode422x10(const RowJob& j, uint8_t* out) {
    uint16_t* values = reinterpret_cast<uint16_t*>(j.scratch + (int64_t(j.d->width) * 2 + 2) / 3 * 4 + 16);
    const uint32_t count = (j.d->width + 1) / 2 * 4;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t word = wordAt(*j.d, j.scratch + 4 * (i / 3));
        values[i] = uint16_t(word >> (22 - 10 * (i % 3)) & 0x3FF);
    }
    chromaPairsToRgb(j, values, out, 10);
}

void decode422x12(const RowJob& j, uint8_t* out) {
    uint16_t* values = reinterpret_cast<uint16_t*>(j.scratch + (int64_t(j.d->width) + 1) / 2 * 8 + 16);
    for (uint32_t k = 0; k < (j.d->width + 1) / 2; ++k) {
        const uint32_t w0 = wordAt(*j.d, j.scratch + 8 * k), w1 = wordAt(*j.d, j.scratch + 8 * k + 4);
        uint16_t* q = values + 4 * k;
        q[0] = uint16_t(w0 >> 8 & 0xFFF);
        q[1] = uint16_t(w0 >> 20);
        q[2] = uint16_t(w1 >> 8 & 0xFFF);
        q[3] = uint16_t(w1 >> 20);
    }
    chromaPairsToRgb(j, values, out, 12);
}

void decode422x8(const RowJob& j, uint8_t* out) {
    for (uint32_t x = 0; x < j.d->width; ++x) {
        const uint8_t* q = j.scratch + 4 * (x / 2);
        dpxYccToRgbPixel(out + 3 * x, q[x & 1 ? 3 : 1], q[0], q[2], 8, *j.d);
    }
}

void decodePacked422(const RowJob& j, uint8_t* out) {
    for (uint32_t x = 0; x < j.d->width; ++x) {
        const uint8_t* group = j.scratch + 16 * (x / 6);
        uint16_t d[12];
        for (int k = 0; k < 12; ++k) d[k] = uint16_t(wordAt(*j.d, group + 4 * (k / 3)) >> (2 + 10 * (k % 3)) & 0x3FF);
        static const int kPick[6][3] = {{1, 0, 2}, {3, 0, 2}, {5, 4, 6}, {7, 4, 6}, {9, 8, 10}, {11, 8, 10}};
        const int* p = kPick[x % 6];
        dpxYccToRgbPixel(out + 3 * x, d[p[0]], d[p[1]], d[p[2]], 10, *j.d);
    }
}

// ---- sample rows by bit size
ImageResult dpxReadRows8(const RowJob& j) {
    const int64_t n = int64_t(j.d->width) * j.channels;
    ImageResult r = kImageOk;
    for (uint32_t y = 0; y < j.d->height && r == kImageOk; ++y) {
        uint8_t* row = j.h->rowBuffer;
        if (streamRead(row, 1, size_t(n), j.stream) != size_t(n) || !skipPad(j)) return kImageReadError;
        r = putRow(j);
    }
    return r;
}

// One stored row of `count` 32-bit words in the file's byte order.
bool readRowWords(const RowJob& j, uint32_t* words, int64_t count) {
    if (!readRow(j, 4 * count)) return false;
    for (int64_t i = 0; i < count; ++i) words[i] = get32(j.scratch + 4 * i, j.d->bigEndian);
    return true;
}

// Packing 0: the samples of a row run on through its words and the row ends
// on a whole word. The standard (and OpenImageIO and GraphicsMagick) fills
// each word from its low end up; ImageMagick from its top down. rowWords: the
// words a stored row takes, 0 for as many as its samples fill.
ImageResult dpxReadRowsPacked(const RowJob& j, uint32_t* words, bool fromTop, int64_t rowWords) {
    const int bits = j.d->bitSize;
    const int64_t n = int64_t(j.d->width) * j.channels;
    const int64_t count = rowWords ? rowWords : (n * bits + 31) / 32;
    const uint32_t mask = (1u << bits) - 1;
    ImageResult r = kImageOk;
    for (uint32_t y = 0; y < j.d->height && r == kImageOk; ++y) {
        if (!readRowWords(j, words, count)) return kImageReadError;
        for (int64_t i = 0; i < n; ++i) {
            const int64_t at = i * bits;
            const int64_t k = at / 32;
            const int shift = int(at % 32);
            const uint64_t next = k + 1 < count ? words[k + 1] : 0;
            const uint64_t v = fromTop ? (uint64_t(words[k]) << 32 | next) >> (64 - shift - bits)
                                       : (uint64_t(words[k]) | next << 32) >> shift;
            j.h->rowBuffer[i] = sampleByte(uint32_t(v) & mask, bits);
        }
        r = putRow(j);
    }
    return r;
}

// Filled 10-bit words hold three samples; packing 1 leaves the two lowest
// bits unused, packing 2 the two highest. The first of the three sits highest,
// except in single-channel files, whose writers put it lowest. Each row starts
// a new word.
ImageResult dpxReadRowsFilled10(const RowJob& j, uint32_t* words) {
    const int64_t n = int64_t(j.d->width) * j.channels;
    const int low = j.d->packing == 1 ? 2 : 0;
    const bool firstLow = j.channels == 1;
    ImageResult r = kImageOk;
    for (uint32_t y = 0; y < j.d->height && r == kImageOk; ++y) {
        if (!readRowWords(j, words, (n + 2) / 3)) return kImageReadError;
        for (int64_t i = 0; i < n; ++i) {
            const int slot = int(i % 3);
            const uint32_t v = words[i / 3] >> (low + 10 * (firstLow ? slot : 2 - slot)) & 0x3FF;
            j.h->rowBuffer[i] = uint8_t(v >> 2);
        }
        r = putRow(j);
    }
    return r;
}

// Rows of 16-bit units, padded to whole words (FFmpeg) or run on
// (ImageMagick, OpenImageIO) as the file's length says.
ImageResult dpxReadRows16Bit(const RowJob& j, int shift) {
    const int64_t n = int64_t(j.d->width) * j.channels;
    ImageResult r = kImageOk;
    for (uint32_t y = 0; y < j.d->height && r == kImageOk; ++y) {
        if (!readRow(j, 2 * n) || (y + 1 < j.d->height && !skipPad(j))) return kImageReadError;
        for (int64_t i = 0; i < n; ++i) j.h->rowBuffer[i] = uint8_t(get16(j.scratch + 2 * i, j.d->bigEndian) >> shift);
        r = putRow(j);
    }
    return r;
}

// 12-bit filled samples take one 16-bit unit each: packing 1 keeps the value
// in the top bits, packing 2 in the low bits. ImageMagick's four-channel
// files say packing 1 but run their samples on from the top of each word, in
// rows of as many bytes as 16-bit units would take.
ImageResult dpxReadRows12(const RowJob& j, uint32_t* words) {
    if (j.d->packing == 1 && j.d->imageMagick && j.channels == 4)
        return dpxReadRowsPacked(j, words, true, (int64_t(j.d->width) * j.channels + 1) / 2);
    if (j.d->packing == 1) return dpxReadRows16Bit(j, 8);
    if (j.d->packing == 2) return dpxReadRows16Bit(j, 4);
    return kImageNotRecognised;
}

ImageResult dpxReadRowsOdd(const RowJob& j) {
    const int b = j.d->bitSize;
    const uint32_t top = (1u << b) - 1;
    ImageResult r = kImageOk;
    for (uint32_t y = 0; y < j.d->height && r == kImageOk; ++y) {
        uint8_t* row = j.h->rowBuffer;
        for (uint32_t x = 0; x < j.d->width; ++x) {
            uint32_t held = 0;
            int count = 0;
            for (int c = 0; c < j.channels; ++c) {
                while (count < b) {
                    const int byte = streamGetc(j.stream);
                    if (byte < 0) return kImageReadError;
                    held = held << 8 | uint32_t(byte);
                    count += 8;
                }
                count -= b;
                *row++ = uint8_t((held >> count & top) * 255 / top);
            }
        }
        if (!skipPad(j)) return kImageReadError;
        r = putRow(j);
    }
    return r;
}

// Floating-point samples of 4 or 8 bytes in the file's byte order, 0 to 1 the
// full range: scaled to 8 bits, rounded and clamped (not-a-number as 0).
// Each sample fills whole words, so rows need no padding.
ImageResult dpxReadRowsFloat(const RowJob& j) {
    const int size = j.d->bitSize / 8;
    const int64_t n = int64_t(j.d->width) * j.channels;
    ImageResult r = kImageOk;
    for (uint32_t y = 0; y < j.d->height && r == kImageOk; ++y) {
        if (!readRow(j, size * n)) return kImageReadError;
        for (int64_t i = 0; i < n; ++i) {
            const uint8_t* p = j.scratch + size * i;
            double v;
            if (size == 4) {
                const uint32_t bits = get32(p, j.d->bigEndian);
                float f;
                std::memcpy(&f, &bits, 4);
                v = f;
            } else {
                const uint64_t hi = get32(p + (j.d->bigEndian ? 0 : 4), j.d->bigEndian);
                const uint64_t bits = hi << 32 | get32(p + (j.d->bigEndian ? 4 : 0), j.d->bigEndian);
                std::memcpy(&v, &bits, 8);
            }
            v = v * 255.0 + 0.5;
            j.h->rowBuffer[i] = uint8_t(v >= 255.0 ? 255 : (v > 0.0 ? int(v) : 0));
        }
        r = putRow(j);
    }
    return r;
}

// Descriptors of several components that are not decoded; reading them as
// one channel would show a scrambled picture.
const char* descriptorUnread(uint8_t descriptor) {
    if (descriptor == 101) return "CbYACrYA";
    if (descriptor == 103) return "CbYCrA";
    if (descriptor >= 150 && descriptor <= 156) return "user-defined components";
    return nullptr;
}

int descriptorChannels(uint8_t descriptor) {
    switch (descriptor) {
    case 50: case 100: case 102: case 160: return 3;
    case 51: case 52: return 4;
    default: return 1;
    }
}

// Sample order of the delivered rows. Deeper samples are delivered in the
// file's order (red first); 8-bit ones follow the RGB switch, which writers
// of blue-first files need.
uint32_t descriptorLayout(const DpxHeaders& d, bool inRgb) {
    switch (d.descriptor) {
    case 50: return d.bitSize == 8 && !inRgb ? uint32_t(kRowReversed) : 0u;
    case 51: return d.bitSize == 8 && !inRgb ? uint32_t(kRowBgra) : 0u;
    case 52: return kRowReversed;
    default: return 0;
    }
}

}  // namespace

ImageResult dpxReadImage(FileStream* stream, ReadContext* ctx) {
    DpxHeaders* d = static_cast<DpxHeaders*>(std::calloc(1, sizeof(DpxHeaders)));
    if (!d) return kImageNoMemory;
    ImageResult r = dpxReadHeaders(stream, d);
    if (r == kImageTryNext) readerFail(ctx, r, kFailUnsupported, "DPX : Number Of Channels not supported !");
    if (r == kImageBadParameter) r = readerFail(ctx, kImageTryNext, kFailBadHeader, "DPX : Bad image offset !");
    if (r == kImageReadError) r = readerCutShort(ctx, "DPX");
    if (r != kImageOk) {
        std::free(d);
        return r;
    }
    if (const char* kind = descriptorUnread(d->descriptor)) {
        char text[80];
        std::snprintf(text, sizeof text, "DPX : %s (descriptor %d) not supported !", kind, d->descriptor);
        std::free(d);
        return readerFail(ctx, kImageTryNext, kFailUnsupported, text);
    }
    const int channels = descriptorChannels(d->descriptor);
    const bool floating = d->bitSize == 32 || d->bitSize == 64;
    if (floating && (d->descriptor == 100 || d->descriptor == 102 || d->descriptor == 160)) {
        // Floating-point YCbCr has no writer we know of.
        std::free(d);
        return readerFail(ctx, kImageNotRecognised, kFailUnsupported, "DPX : floating-point YCbCr not supported !");
    }
    ImageHeaderRecord h;
    // Sides beyond the pipeline's range are refused by begin-image.
    readerHeaderPixels(&h, "DPX", d->width > 0x7FFFFFF ? 0 : int32_t(d->width),
                       d->height > 0x7FFFFFF ? 0 : int32_t(d->height), int16_t(8 * channels));
    h.layoutFlags = descriptorLayout(*d, ctx->params.dpxInRgb != 0);
    h.colorModel = d->descriptor == 100 || d->descriptor == 102 || d->descriptor == 160 ? kColorYcbcr : kColorRgb;
    h.bytesPerPlane = channels * h.width;
    if (d->descriptor != 100 && d->descriptor != 160 && d->bitSize > 8) {
        h.fullBits = d->bitSize;
        h.fullWidth = h.width;
        h.fullHeight = h.height;
        h.fullBytesPerPlane = (floating ? d->bitSize / 8 : 2) * h.bytesPerPlane;
        h.fullComponents = int16_t(channels);
    }
    dpxAddInfo(ctx, *d);
    if (streamSeek(stream, int32_t(d->dataOffset), SEEK_SET) != 0) {
        std::free(d);
        return readerCutShort(ctx, "DPX");
    }
    const int64_t stored = int64_t(d->bitSize <= 8 ? 1 : 2) * channels * h.width;
    // Rows end on a 32-bit boundary, but some writers (OpenImageIO) run them
    // on: a file too short for padded rows and holding exactly the unpadded
    // ones is read unpadded; any other length is a padded file, perhaps cut.
    int64_t pad = (4 - stored % 4) % 4;
    const int64_t held = stream->size - int64_t(d->dataOffset);
    const int64_t rows = int64_t(h.height);
    if (pad && held < (stored + pad) * (rows - 1) + stored && held == stored * rows) pad = 0;
    RowJob job{stream, ctx, d, &h, nullptr, channels, int32_t(pad), false};
    r = readerBeginImage(ctx, &h);
    if (r != kImageOk) {
        std::free(d);
        return r;
    }
    // Stored rows of the YCbCr forms, whole 32-bit words each.
    const int64_t w = h.width;
    int64_t rowBytes = 0;
    void (*decode)(const RowJob&, uint8_t*) = nullptr;
    if (d->descriptor == 102 && d->bitSize == 8) rowBytes = (3 * w + 3) / 4 * 4, decode = decode444x8;
    else if (d->descriptor == 102 && d->bitSize == 10) rowBytes = 4 * w, decode = decode444x10;
    else if (d->descriptor == 100 && d->bitSize == 10) rowBytes = (2 * w + 2) / 3 * 4, decode = decode422x10;
    else if (d->descriptor == 100 && d->bitSize == 12) rowBytes = (w + 1) / 2 * 8, decode = decode422x12;
    else if (d->descriptor == 100) rowBytes = (w + 1) / 2 * 4, decode = decode422x8;
    else if (d->descriptor == 160) rowBytes = (w + 5) / 6 * 16, decode = decodePacked422;
    else if (floating) rowBytes = int64_t(d->bitSize / 8) * w * channels;
    else rowBytes = 2 * w * channels + 4;
    // 4:4:4 samples of the other sizes are read as samples, then converted.
    job.cbYCr = d->descriptor == 102 && !decode;
    // Room for the stored row and, for 4:2:2, its unpacked values.
    job.scratch = static_cast<uint8_t*>(checkedMalloc(uint64_t(rowBytes) + 16 + uint64_t(w + 2) * 4 * sizeof(uint16_t)));
    // Words of one packed or filled row.
    uint32_t* words = static_cast<uint32_t*>(checkedMalloc((uint64_t(w) * uint64_t(channels) + 4) * 4));
    if (!job.scratch || !words) r = kImageNoMemory;
    else if (decode) r = deliverRows(job, rowBytes, decode);
    else if (floating) r = dpxReadRowsFloat(job);
    else if (d->bitSize == 8) r = dpxReadRows8(job);
    else if (d->packing == 0 && d->bitSize < 16) r = dpxReadRowsPacked(job, words, d->imageMagick, 0);
    else if (d->bitSize == 10) r = dpxReadRowsFilled10(job, words);
    else if (d->bitSize == 12) r = dpxReadRows12(job, words);
    else if (d->bitSize == 16) r = dpxReadRows16Bit(job, 8);
    else r = dpxReadRowsOdd(job);
    readerEndImage(ctx, 0, 0, nullptr);
    std::free(job.scratch);
    std::free(words);
    std::free(d);
    return r;
}

// ---- writing

namespace {

struct HeaderWriter {
    uint8_t* bytes;
    bool bigEndian;
    void put32(int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(bigEndian ? v >> (24 - 8 * i) : v >> (8 * i));
    }
    void put16(int at, uint16_t v) {
        bytes[at] = uint8_t(bigEndian ? v >> 8 : v);
        bytes[at + 1] = uint8_t(bigEndian ? v : v >> 8);
    }
    void putFloat(int at, float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        put32(at, v);
    }
};

void dpxWriteFileHeader(HeaderWriter& w) {
    w.put32(0, kMagicBe);
    w.put32(4, kWrittenHeaderBytes);
    std::memcpy(w.bytes + 8, "V1.0", 4);
    w.put32(20, 1);
    w.put32(24, kGenericHeaderBytes);
    w.put32(28, kIndustryHeaderBytes);
    std::memcpy(w.bytes + 160, "QUARNELIX", 9);
    w.put32(660, 0xFFFFFFFFu);
}

void dpxWriteImageHeader(HeaderWriter& w, int32_t width, int32_t height, int channels) {
    const int at = kFileHeaderBytes;
    w.put16(at + 2, 1);
    w.put32(at + 4, uint32_t(width));
    w.put32(at + 8, uint32_t(height));
    const int e = at + 12;
    w.put32(e + 12, 255);
    w.put32(e + 16, 0x4003020C);  // reference high quantity 2.047
    w.bytes[e + 20] = uint8_t(channels == 4 ? 51 : 50);
    w.bytes[e + 21] = 2;
    w.bytes[e + 22] = 2;
    w.bytes[e + 23] = 8;
    w.put32(e + 28, kWrittenHeaderBytes);
}

void dpxWriteOrientationHeader(HeaderWriter& w) {
    const int at = kFileHeaderBytes + kImageHeaderBytes;
    w.put32(at, 0xFFFFFFFFu);
    w.put32(at + 4, 0xFFFFFFFFu);
    w.putFloat(at + 8, -1.0f);
    w.putFloat(at + 12, -1.0f);
    w.put32(at + 16, 0xFFFFFFFFu);
    w.put32(at + 20, 0xFFFFFFFFu);
}

// Film and television headers with nothing known: texts empty, numbers
// undefined (all bits set), as the standard has it.
void dpxWriteIndustryHeaders(HeaderWriter& w) {
    const int film = kGenericHeaderBytes, tv = film + kFilmBytes;
    for (int at : {film + 48, film + 52, film + 56, film + 60, film + 64}) w.put32(at, kUndefined32);
    for (int at = tv; at < tv + 8; at += 4) w.put32(at, kUndefined32);
    for (int at = tv + 8; at < tv + 12; ++at) w.bytes[at] = 0xFF;
    for (int at = tv + 12; at < tv + 52; at += 4) w.put32(at, kUndefined32);
}

}  // namespace

ImageResult dpxWriteImage(StreamSource* source, WriteContext* ctx) {
    if (ctx->pixelType != kPixTrueColor) return kImageBadPixelType;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    const int channels = ctx->bitsPerPixel == 32 ? 4 : 3;
    const bool inRgb = ctx->params.dpx.inRgb != 0;
    HeaderWriter hw{static_cast<uint8_t*>(std::calloc(1, kWrittenHeaderBytes)),
                    ctx->params.dpx.byteOrder == DpxByteOrder::MostSignificantFirst};
    if (!hw.bytes) {
        ctx->streamClose(out);
        return kImageNoMemory;
    }
    dpxWriteFileHeader(hw);
    dpxWriteImageHeader(hw, ctx->width, ctx->height, channels);
    dpxWriteOrientationHeader(hw);
    dpxWriteIndustryHeaders(hw);
    ImageResult r = streamWrite(hw.bytes, 1, kWrittenHeaderBytes, out) == size_t(kWrittenHeaderBytes)
                        ? kImageOk
                        : kImageWriteError;

    WriteHeaderRecord h;
    ctx->headerInit(&h);
    infoTextCopy(h.formatName, sizeof h.formatName, "DPX");
    h.planes = 1;
    h.bitsPerPlane = int16_t(8 * channels);
    const int64_t pixelBytes = int64_t(channels) * ctx->width;
    h.bytesPerPlane = int32_t((pixelBytes + 3) / 4 * 4);
    h.layoutFlags = inRgb ? 0u : uint32_t(channels == 4 ? kRowBgra : kRowReversed);
    if (r == kImageOk) {
        r = ctx->beginWrite(ctx, &h);
        if (r == kImageOk) {
            for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
                r = ctx->getLines(ctx, y, 1);
                if (r) break;
                std::memset(h.rowBuffer + pixelBytes, 0, size_t(h.bytesPerPlane - pixelBytes));
                if (streamWrite(h.rowBuffer, 1, size_t(h.bytesPerPlane), out) != size_t(h.bytesPerPlane))
                    r = kImageWriteError;
            }
            ctx->endWrite(ctx);
        }
    }
    // The file size field, now that the length is known.
    const int32_t length = streamTell(out);
    hw.put32(16, uint32_t(length));
    if (streamSeek(out, 16, SEEK_SET) != 0 || streamWrite(hw.bytes + 16, 1, 4, out) != 4 || std::fflush(out->file))
        if (r == kImageOk) r = kImageWriteError;
    std::free(hw.bytes);
    ctx->streamClose(out);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtDpx = {kFormatProbe, "dpx", "DPX", "dpx",
    dpxReadImage, dpxWriteImage, writeCapsThreeFourChannel};
