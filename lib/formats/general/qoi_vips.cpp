// QOI pictures (decoded whole in memory, as the QOI 1.0 description has it)
// and uncompressed VIPS images of every real band format.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/ifd.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/common/begin_image.h"
#include "lib/formats/common/samples.h"
#include "lib/formats/general/qoi_vips.h"
#include "lib/core/format_table.h"

namespace {

constexpr size_t kQoiHeaderSize = 14;
constexpr size_t kQoiEndSize = 8;

uint32_t qoiReadU32Be(const uint8_t* data, size_t* position) {
    const uint32_t v = ifdU32(data + *position, true);
    *position += 4;
    return v;
}

// The whole file from its start, `size` bytes of it; null for an empty file
// or no memory.
uint8_t* qoiLoad(FileStream* stream, size_t* size) {
    const int64_t length = stream->size;
    if (length <= 0 || length > INT32_MAX || streamSeek(stream, 0, SEEK_SET) != 0) return nullptr;
    uint8_t* data = static_cast<uint8_t*>(checkedMalloc(uint64_t(length)));
    if (data) *size = streamRead(data, 1, size_t(length), stream);
    return data;
}

// The header of a file whole at least that far; false when it is not one
// QOI can decode.
bool qoiReadHeader(const uint8_t* data, size_t size, QoiDescription* desc) {
    if (!data || !desc || size < kQoiHeaderSize) return false;
    size_t p = 4;
    desc->width = qoiReadU32Be(data, &p);
    desc->height = qoiReadU32Be(data, &p);
    desc->channels = data[p++];
    desc->colorSpace = data[p++];
    return desc->width != 0 && desc->height != 0 && desc->channels >= 3 && desc->channels <= 4 &&
           desc->colorSpace <= 1 && std::memcmp(data, "qoif", 4) == 0 && desc->height < 400000000u / desc->width;
}

}  // namespace

uint8_t* qoiDecode(const uint8_t* data, size_t size, QoiDescription* desc, int channels) {
    if ((channels != 0 && channels != 3 && channels != 4) || !qoiReadHeader(data, size, desc)) return nullptr;
    size_t p = kQoiHeaderSize;
    if (channels == 0) channels = desc->channels;
    const uint64_t pixelCount = uint64_t(desc->width) * desc->height;
    uint8_t* out = static_cast<uint8_t*>(checkedMalloc(pixelCount * uint64_t(channels)));
    if (!out) return nullptr;
    uint8_t index[64][4];
    std::memset(index, 0, sizeof index);
    uint8_t px[4] = {0, 0, 0, 255};
    int run = 0;
    // A file cut short has no end marker: its chunks run to the last byte.
    static const uint8_t kEndMarker[kQoiEndSize] = {0, 0, 0, 0, 0, 0, 0, 1};
    const bool marked = size >= kQoiHeaderSize + kQoiEndSize &&
                        std::memcmp(data + size - kQoiEndSize, kEndMarker, kQoiEndSize) == 0;
    desc->marked = marked;
    const size_t chunksEnd = marked ? size - kQoiEndSize : size;
    desc->decoded = pixelCount;
    uint8_t* o = out;
    for (uint64_t i = 0; i < pixelCount; ++i) {
        if (run > 0) {
            --run;
        } else if (p >= chunksEnd) {
            if (desc->decoded == pixelCount) desc->decoded = i;
        } else {
            const int b = data[p++];
            // Operations that need more bytes than the chunk data holds end it.
            if (b == 0xFE) {
                if (p + 3 > chunksEnd) {
                    p = chunksEnd;
                    desc->decoded = i;
                } else {
                    std::memcpy(px, data + p, 3);
                    p += 3;
                }
            } else if (b == 0xFF) {
                if (p + 4 > chunksEnd) {
                    p = chunksEnd;
                    desc->decoded = i;
                } else {
                    std::memcpy(px, data + p, 4);
                    p += 4;
                }
            } else if ((b & 0xC0) == 0x00) {
                std::memcpy(px, index[b], 4);
            } else if ((b & 0xC0) == 0x40) {
                px[0] = uint8_t(px[0] + ((b >> 4) & 3) - 2);
                px[1] = uint8_t(px[1] + ((b >> 2) & 3) - 2);
                px[2] = uint8_t(px[2] + (b & 3) - 2);
            } else if ((b & 0xC0) == 0x80) {
                if (p >= chunksEnd) {
                    p = chunksEnd;
                    desc->decoded = i;
                } else {
                    const int d = data[p++];
                    const int vg = (b & 0x3F) - 32;
                    px[0] = uint8_t(px[0] + vg - 8 + (d >> 4));
                    px[1] = uint8_t(px[1] + vg);
                    px[2] = uint8_t(px[2] + vg - 8 + (d & 0x0F));
                }
            } else {
                run = b & 0x3F;
            }
            std::memcpy(index[(px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64], px, 4);
        }
        std::memcpy(o, px, size_t(channels));
        o += channels;
    }
    return out;
}

ImageResult qoiReadImage(FileStream* stream, ReadContext* ctx) {
    QoiDescription desc;
    size_t size = 0;
    uint8_t* data = qoiLoad(stream, &size);
    if (!data || size < 4 || std::memcmp(data, "qoif", 4) != 0) {
        std::free(data);
        return kImageNotRecognised;
    }
    // Past the mark, a file too short for its header was cut, and one whose
    // header holds no picture QOI has is refused in words.
    if (!qoiReadHeader(data, size, &desc)) {
        const uint64_t pixels = size >= kQoiHeaderSize ? uint64_t(ifdU32(data + 4, true)) * ifdU32(data + 8, true) : 0;
        std::free(data);
        if (size < kQoiHeaderSize) return readerCutShort(ctx, nullptr);
        if (pixels >= 400000000u) return readerFail(ctx, kImageTryNext, kFailTooLarge, "QOI : over 400 million pixels !");
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "QOI : Bad header !");
    }
    // The picture is begun, and its claimed size checked against the file,
    // before the whole of it is decoded.
    ImageHeaderRecord h;
    ImageResult r = gameBeginImage(ctx, &h, desc.width, desc.height, 8 * desc.channels,
                                   int64_t(desc.width) * desc.channels, 0, "QOI");
    if (r) {
        std::free(data);
        return r;
    }
    uint8_t* pixels = qoiDecode(data, size, &desc, 0);
    std::free(data);
    if (!pixels) r = kImageNoMemory;
    // Only the rows the data held whole are delivered.
    const size_t rowBytes = size_t(h.bytesPerPlane);
    const int64_t wholeRows = pixels ? int64_t(desc.decoded / desc.width) : 0;
    for (int32_t y = 0; y < wholeRows && r == kImageOk; ++y) {
        std::memcpy(h.rowBuffer, pixels + size_t(y) * rowBytes, rowBytes);
        r = readerPutLines(ctx, -1, -1, 1);
    }
    if (r == kImageOk && pixels && desc.decoded < uint64_t(desc.width) * desc.height) r = kImageReadError;
    // Every pixel is there, but a file without its end marker was cut all the same.
    if (r == kImageOk && pixels && !desc.marked) {
        readerSetTruncated(ctx, "Quite OK Image Format");
        r = kImageReadError;
    }
    readerEndImage(ctx, 0, 0, nullptr);
    std::free(pixels);
    return r;
}

// ---- VIPS

namespace {

constexpr size_t kVipsHeaderSize = 64;
constexpr uint32_t kVipsMagicIntel = 0xB6A6F208u;  // the fields and samples little-endian
constexpr uint32_t kVipsMagicSparc = 0x08F2A6B6u;  // big-endian

// The band formats (header offset 20) by number; complex ones are not read.
struct VipsBandFormat {
    const char* name;
    SampleKind kind;
    bool real;
};
const VipsBandFormat kVipsBandFormats[] = {
    {"uchar", kSampleU8, true},       {"char", kSampleS8, true},      {"ushort", kSampleU16, true},
    {"short", kSampleS16, true},      {"uint", kSampleU32, true},     {"int", kSampleS32, true},
    {"float", kSampleF32, true},      {"complex", kSampleF32, false}, {"double", kSampleF64, true},
    {"dpcomplex", kSampleF64, false},
};

// Interpretations (offset 28) whose samples are not grey or RGB: VIPS turns
// them into sRGB through colour science of its own.
struct VipsSpace {
    uint32_t code;
    const char* name;
};
const VipsSpace kVipsColourSpaces[] = {
    {12, "XYZ"}, {13, "LAB"},  {15, "CMYK"}, {16, "LABQ"},  {18, "CMC"},
    {19, "LCH"}, {21, "LABS"}, {23, "YXY"},  {28, "scRGB"}, {29, "HSV"},
};
constexpr uint32_t kVipsRgb16 = 25, kVipsGrey16 = 26;  // ushort samples of the whole 16-bit range

ImageResult vipsRefuse(ReadContext* ctx, ImageFailure cause, const char* format, const char* what) {
    char text[64];
    std::snprintf(text, sizeof text, format, what);
    return readerFail(ctx, kImageTryNext, cause, text);
}

// Samples as VIPS shows them in 8 bits: 16-bit pictures scaled down, any
// other clipped to 0..255 with their fraction dropped. Two bands are grey and
// alpha, delivered as RGBA.
ImageResult vipsReadSamples(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, int bands, SampleKind kind,
                            bool bigEndian, bool sixteenBit) {
    const size_t samples = size_t(h->width) * size_t(bands);
    const size_t storedBytes = samples * size_t(sampleKindBytes(kind));
    uint8_t* row = static_cast<uint8_t*>(checkedMalloc(storedBytes));
    double* values = static_cast<double*>(checkedMalloc(samples * sizeof(double)));
    ImageResult r = row && values ? kImageOk : kImageNoMemory;
    for (int32_t y = 0; y < h->height && r == kImageOk; ++y) {
        if (!streamReadExactly(stream, row, storedBytes)) {
            r = kImageReadError;
            break;
        }
        samplesToDoubles(row, samples, kind, bigEndian, values);
        uint8_t* out = h->rowBuffer;
        for (int32_t x = 0; x < h->width; ++x) {
            uint8_t px[4];
            for (int b = 0; b < bands; ++b) {
                double v = values[size_t(x) * size_t(bands) + size_t(b)];
                if (sixteenBit) v = std::floor(v / 257.0 + 0.5);
                px[b] = !(v > 0) ? 0 : v >= 255 ? 255 : uint8_t(v);
            }
            if (bands == 2) {
                out[0] = out[1] = out[2] = px[0];
                out[3] = px[1];
                out += 4;
            } else {
                std::memcpy(out, px, size_t(bands));
                out += bands;
            }
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    std::free(row);
    std::free(values);
    return r;
}

}  // namespace

ImageResult vipsReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t b[kVipsHeaderSize];
    const size_t got = streamRead(b, 1, sizeof b, stream);
    const uint32_t magic = got >= 4 ? ifdU32(b, true) : 0;
    if (magic != kVipsMagicIntel && magic != kVipsMagicSparc) return kImageNotRecognised;
    if (got < sizeof b) return readerCutShort(ctx, nullptr);
    const bool big = magic == kVipsMagicSparc;
    const uint32_t width = ifdU32(b + 4, big), height = ifdU32(b + 8, big), bands = ifdU32(b + 12, big);
    const uint32_t format = ifdU32(b + 20, big), coding = ifdU32(b + 24, big), space = ifdU32(b + 28, big);
    if (coding != 0) {
        const char* name = coding == 2 ? "LABQ" : coding == 6 ? "Radiance" : "unknown";
        return vipsRefuse(ctx, kFailUnsupported, "VIPS : %s coding not read !", name);
    }
    if (format >= sizeof kVipsBandFormats / sizeof kVipsBandFormats[0])
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "VIPS : Bad band format !");
    const VipsBandFormat& bf = kVipsBandFormats[format];
    if (!bf.real) return vipsRefuse(ctx, kFailUnsupported, "VIPS : %s samples not read !", bf.name);
    if (bands < 1 || bands > 4) {
        char count[16];
        std::snprintf(count, sizeof count, "%u", bands);
        return vipsRefuse(ctx, bands ? kFailUnsupported : kFailBadHeader, "VIPS : %s bands not read !", count);
    }
    for (const VipsSpace& cs : kVipsColourSpaces)
        if (cs.code == space) return vipsRefuse(ctx, kFailUnsupported, "VIPS : %s pictures not read !", cs.name);
    const int channels = bands == 2 ? 4 : int(bands);
    ImageHeaderRecord h;
    ImageResult r = gameBeginImage(ctx, &h, width, height, 8 * channels, int64_t(channels) * width, 0, "VIPS Image");
    if (r) return r;
    if (bf.kind == kSampleU8 && bands != 2) r = readerReadRawLines(stream, ctx, &h);
    else r = vipsReadSamples(stream, ctx, &h, int(bands), bf.kind, big, space == kVipsRgb16 || space == kVipsGrey16);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtQoi = {0, "qoi", "Quite OK Image Format", "qoi", qoiReadImage};
extern const FormatDescriptor fmtV = {0, "v", "VIPS Image", "v", vipsReadImage};
