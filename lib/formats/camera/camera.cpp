// CCD camera frames: SBIG text-header frames (plain or row-delta coded), the
// headerless ST-4 frame, and the raw sensor dumps of the Kodak DC25 and the
// Chinon ES-1000, developed by the DC25 routines.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/begin_image.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/camera/camera.h"
#include "lib/core/format_table.h"

namespace {

bool printable(int c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

int sbigReadHeaderLine(FileStream* stream, char* key, char* value) {
    int c;
    do c = streamGetc(stream);
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n');
    if (c < 0) return -1;
    int n = 0;
    while (printable(c) && c != '=' && c != ' ' && n < 127) {
        key[n++] = char(c);
        c = streamGetc(stream);
    }
    key[n] = 0;
    if (c < 0) return -1;
    if (!printable(c)) return 1;
    if (c != '=') {
        // A blank ended the key: the "=" follows after white space.
        do c = streamGetc(stream);
        while (c == ' ' || c == '\t');
        if (c < 0) return -1;
        if (c != '=') std::ungetc(c, stream->file);
    }
    n = 0;
    while ((c = streamGetc(stream)) >= 0 && c != '\n' && n < 127) value[n++] = char(c);
    value[n] = 0;
    return c < 0 && n == 0 ? -1 : 0;
}

namespace {

// One row of 16-bit samples, plain or difference-coded; values the coding
// does not supply are 0. `coded` holds at least 65535 bytes and a plain row.
ImageResult sbigReadRow(FileStream* stream, bool compressed, long width, uint8_t* coded, uint16_t* samples) {
    size_t count = size_t(width) * 2;
    bool plain = !compressed;
    if (compressed) {
        uint8_t b[2];
        if (streamRead(b, 1, 2, stream) != 2) return kImageReadError;
        count = le16(b);
        plain = count == size_t(width) * 2;
    }
    if (streamRead(coded, 1, count, stream) != count) return kImageReadError;
    if (plain) {
        for (long x = 0; x < width; ++x) samples[x] = le16(coded + 2 * x);
        return kImageOk;
    }
    std::memset(samples, 0, size_t(width) * 2);
    long x = 0;
    uint16_t sample = 0;
    size_t at = 0;
    if (count >= 2) {
        sample = le16(coded);
        samples[x++] = sample;
        at = 2;
    }
    while (at < count && x < width) {
        if (coded[at] == 0x80) {
            if (at + 2 >= count) break;
            sample = le16(coded + at + 1);
            at += 3;
        } else {
            sample = uint16_t(sample + int8_t(coded[at]));
            ++at;
        }
        samples[x++] = sample;
    }
    return kImageOk;
}

}  // namespace

ImageResult sbigReadImage(FileStream* stream, ReadContext* ctx) {
    char first[128];
    if (streamRead(first, 1, 22, stream) != 22) return kImageNotRecognised;
    if (std::memcmp(first, "ST-", 3) != 0) return kImageNotRecognised;
    const int model = std::atoi(first + 3);
    const bool compressed = std::memcmp(first + 5, "Compressed Image", 16) == 0;
    if (!compressed && std::memcmp(first + 5, "Image", 5) != 0) return kImageNotRecognised;
    if (!streamSeekInside(stream, 0)) return kImageNotRecognised;
    int c, n = 0;
    while ((c = streamGetc(stream)) >= 0 && printable(c) && n < 127) ++n;
    long width = 0, height = 0, range = 0, background = 0, version = 1;
    bool hasRange = false;
    for (;;) {
        char key[128], value[128];
        const int got = sbigReadHeaderLine(stream, key, value);
        // The signature is whole: a file that ends in its header was cut.
        if (got < 0) return readerCutShort(ctx, "ST-X");
        if (std::strcmp(key, "End") == 0) break;
        if (got != 0) continue;
        const long v = std::strtol(value, nullptr, 10);
        if (std::strcmp(key, "Width") == 0) width = v;
        else if (std::strcmp(key, "Height") == 0) height = v;
        else if (std::strcmp(key, "Range") == 0) range = v, hasRange = true;
        else if (std::strcmp(key, "Background") == 0) background = v;
        else if (std::strcmp(key, "Data_version") == 0) version = v;
    }
    if (width <= 0 || height <= 0 || width > 0x7FFFFFF || height > 0x7FFFFFF) return kImageNotRecognised;
    if (version != 1) return readerFail(ctx, kImageTryNext, kFailBadHeader, "ST-X : Bad data version !");
    ImageHeaderRecord h;
    char text[64];
    std::snprintf(text, sizeof text, "SBIG CCD ST-%d/Standard Image", model);
    deviceHeaderInit(&h, int32_t(width), int32_t(height), 1, 8, int32_t(width), text);
    if (compressed) {
        h.compression = kCompressOwnText;
        infoTextCopy(h.compressionText, sizeof h.compressionText, "Compressed");
    }
    if (!streamSeekInside(stream, 2048)) return readerCutShort(ctx, "ST-X");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    const uint64_t sampleBytes = uint64_t(width) * 2;
    uint8_t* coded = static_cast<uint8_t*>(checkedMalloc(sampleBytes > 65535 ? sampleBytes : 65535));
    uint16_t* samples = static_cast<uint16_t*>(checkedMalloc(sampleBytes));
    if (!coded || !samples) r = kImageNoMemory;
    if (r == kImageOk && !hasRange) {
        // Without a Range the frame is scaled by its own brightest sample. A
        // frame cut short stops this pass and the reading one at the same row.
        uint16_t brightest = 0;
        for (long y = 0; y < height && sbigReadRow(stream, compressed, width, coded, samples) == kImageOk; ++y)
            for (long x = 0; x < width; ++x)
                if (samples[x] > brightest) brightest = samples[x];
        range = brightest;
        if (!streamSeekInside(stream, 2048)) r = kImageReadError;
    }
    // A Range of 0 or less has no scale: the frame stays black.
    float scale = 0, offset = 0;
    if (range > 0) {
        const double rr = double(float(range));
        scale = float(255.0 / rr);
        offset = float(double(background) * -255.0 / rr);
    }
    const auto put = [&](uint16_t sample) -> uint8_t {
        if (range <= 0) return 0;
        const float v = float(sample) * scale + offset;
        return v <= 0 ? 0 : v >= 255 ? 255 : uint8_t(v);
    };
    for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
        r = sbigReadRow(stream, compressed, width, coded, samples);
        if (r != kImageOk) break;
        for (long x = 0; x < width; ++x) h.rowBuffer[x] = put(samples[x]);
        r = readerPutLines(ctx, -1, y, 1);
    }
    std::free(coded);
    std::free(samples);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

ImageResult sbigSt4ReadImage(FileStream* stream, ReadContext* ctx) {
    // Known by its name alone: a file of its name shorter than the frame
    // was cut.
    if (stream->size < 31680)
        return stream->size > 0 && readerNamedForEntry(ctx) ? readerCutShort(ctx, "ST-4")
                                                             : ImageResult(kImageNotRecognised);
    ImageHeaderRecord h;
    deviceHeaderInit(&h, 192, 165, 1, 8, 192, "SBIG ST4");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = readerReadRawLines(stream, ctx, &h);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

namespace {

ImageResult dc25ReadLayout(FileStream* stream, Dc25RawLayout* l) {
    if (stream->size != 140352 && stream->size != 77888) return kImageNotRecognised;
    uint8_t b[2];
    if (streamRead(b, 1, 2, stream) != 2 || b[0] != 'M' || b[1] != 'M') return kImageNotRecognised;
    if (!streamSeekInside(stream, 550) || streamRead(b, 1, 2, stream) != 2) return kImageNotRecognised;
    const uint16_t code = be16(b);
    if (code == 493)
        *l = Dc25RawLayout{512, 243, 2, 10, 1, 1, 15936};
    else if (code == 320)
        *l = Dc25RawLayout{256, 243, 2, 8, 1, 1, 15680};
    else
        return kImageNotRecognised;
    return kImageOk;
}

ImageResult chinonReadLayout(FileStream* stream, Dc25RawLayout* l) {
    uint8_t b[4];
    if (stream->size != 125056 || streamRead(b, 1, 4, stream) != 4 || std::memcmp(b, "COME", 4) != 0)
        return kImageNotRecognised;
    *l = Dc25RawLayout{512, 243, 2, 10, 1, 1, 640};
    return kImageOk;
}

ImageResult developRawFrame(FileStream* stream, ReadContext* ctx, const Dc25RawLayout& l, const char* text) {
    if (!dc25LayoutValid(l)) return kImageNotRecognised;
    const int32_t width = l.columns - l.left - l.right, height = l.rows - l.top - l.bottom;
    ImageHeaderRecord h;
    deviceHeaderInit(&h, width, height, 1, 24, 3 * width, text);
    if (!streamSeekInside(stream, l.dataOffset)) return kImageReadError;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    const size_t cells = size_t(l.rows) * size_t(l.columns);
    uint8_t* raw = static_cast<uint8_t*>(checkedMalloc(cells));
    int16_t* plane = static_cast<int16_t*>(checkedCalloc(cells * 2));
    int16_t* red = static_cast<int16_t*>(checkedCalloc(cells * 2));
    int16_t* green = static_cast<int16_t*>(checkedCalloc(cells * 2));
    int16_t* blue = static_cast<int16_t*>(checkedCalloc(cells * 2));
    uint8_t* table = nullptr;
    if (!raw || !plane || !red || !green || !blue) {
        r = kImageNoMemory;
    } else if (streamRead(raw, 1, cells, stream) != cells) {
        r = kImageReadError;
    } else {
        dc25InterpolateInitial(raw, plane, l);
        dc25InterpolateHorizontal(raw, plane, l);
        dc25InterpolateVertical(raw, plane, red, green, blue, l);
        dc25AdjustColor(red, green, blue, l);
        int low = 0, high = 0;
        dc25FindLimits(red, green, blue, &low, &high, l);
        table = dc25MakeGammaTable(high - low);
        if (!table) r = kImageNoMemory;
        for (int32_t y = l.top; y < l.rows - l.bottom && r == kImageOk; ++y) {
            uint8_t* out = h.rowBuffer;
            for (int32_t x = l.left; x < l.columns - l.right; ++x) {
                const size_t i = size_t(y) * size_t(l.columns) + size_t(x);
                *out++ = dc25GammaLookup(red[i], low, high, table);
                *out++ = dc25GammaLookup(green[i], low, high, table);
                *out++ = dc25GammaLookup(blue[i], low, high, table);
            }
            r = readerPutLines(ctx, -1, y - l.top, 1);
        }
    }
    std::free(table);
    readerEndImage(ctx, 0, 0, nullptr);
    std::free(raw);
    std::free(plane);
    std::free(red);
    std::free(green);
    std::free(blue);
    return r;
}

}  // namespace

ImageResult dc25ReadImage(FileStream* stream, ReadContext* ctx) {
    Dc25RawLayout l;
    const ImageResult r = dc25ReadLayout(stream, &l);
    return r ? r : developRawFrame(stream, ctx, l, "Kodak DC25 Camera");
}

ImageResult chinonReadImage(FileStream* stream, ReadContext* ctx) {
    Dc25RawLayout l;
    const ImageResult r = chinonReadLayout(stream, &l);
    return r ? r : developRawFrame(stream, ctx, l, "Chinon ES-1000 Digital Camera");
}

// ---- format table rows
extern const FormatDescriptor fmtCmt = {kFormatProbe, "cmt", "Chinon ES-1000 digital camera", "cmt", chinonReadImage};
extern const FormatDescriptor fmtK25 = {kFormatProbe, "k25", "Kodak DC25 Camera", "k25", dc25ReadImage};
extern const FormatDescriptor fmtStx = {kFormatProbe, "stx", "SBIG CCD camera ST-X", "stx,st4,st5,st6,st7,st8",
    sbigReadImage};
extern const FormatDescriptor fmtSt4 = {0, "st4", "SBIG CCD camera ST-4", "st4", sbigSt4ReadImage};
