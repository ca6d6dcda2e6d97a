// Medical and structural volumes: AVW (text header), Analyze-7 and NIfTI
// pairs (".hdr" companion), MRC and the Male MRI/CT slices. Each delivers one
// slice as 8-bit grey; deep samples are stretched over the slice's range, as
// keeping one byte would wrap or mix signs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/core/libutil.h"
#include "lib/core/load.h"
#include "lib/core/bytes.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/science/science.h"
#include "lib/core/format_table.h"

namespace {

constexpr int kAvwLineBytes = 2048;
constexpr int kAnalyzeHeaderSize = 348;
constexpr uint32_t kMaleMagic = 0x494D4746;  // "IMGF"
constexpr uint32_t kMaleCtHeader = 3416;
constexpr uint32_t kMaleMriHeader = 7900;

constexpr int kMrcHeaderSize = 1024;

// The header's byte order: its machine stamp names it (0x44 0x44 or 0x44
// 0x41 little-endian, 0x11 0x11 big-endian); without one, the order in which
// sides and mode make sense.
bool mrcByteOrder(const uint8_t* head, bool* bigEndian) {
    if (head[212] == 0x44 && (head[213] == 0x44 || head[213] == 0x41)) *bigEndian = false;
    else if (head[212] == 0x11 && head[213] == 0x11) *bigEndian = true;
    else {
        const auto sensible = [&](bool big) {
            const uint32_t nx = get32(head, big), ny = get32(head + 4, big), nz = get32(head + 8, big);
            const uint32_t mode = get32(head + 12, big);
            return nx >= 1 && nx <= 0xFFFF && ny >= 1 && ny <= 0xFFFF && nz <= 0xFFFF &&
                   (mode <= 4 || mode == 6 || mode == 12 || mode == 101);
        };
        if (sensible(true)) *bigEndian = true;
        else if (sensible(false)) *bigEndian = false;
        else return false;
    }
    return true;
}

// Mode 0 bytes are signed in files of MRC2014 (version 20140 and on) and
// in IMOD files that flag them so; older files hold unsigned bytes.
bool mrcSignedBytes(const uint8_t* head, bool bigEndian) {
    constexpr uint32_t kImodStamp = 1146047817;
    if (get32(head + 152, bigEndian) == kImodStamp) return (get32(head + 156, bigEndian) & 1) != 0;
    const uint32_t version = get32(head + 108, bigEndian);
    return version >= 20140 && version <= 20149;
}

// The slice a load asks for: pages past the last give the last.
int32_t slicePage(ReadContext* ctx, int32_t slices) {
    const int32_t page = readerGetPage(ctx, 0);
    if (page < 0) return 0;
    return page >= slices ? slices - 1 : page;
}

// Begin-image, seek to the slice and read it. `offset` is where slice 0
// starts; the slice offset is formed in 64 bits and must lie inside the file.
ImageResult readSlice(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, int32_t slices, int64_t offset,
                      SampleKind kind, bool bigEndian) {
    ctx->imageCount = slices;
    h->planes = 1;
    h->bitsPerPlane = 8;
    h->bytesPerPlane = h->width;
    ImageResult r = readerBeginImage(ctx, h);
    if (r) return r;
    const int64_t slice = int64_t(h->height) * h->width * sampleKindBytes(kind);
    if (streamSeekInside(stream, offset + int64_t(slicePage(ctx, slices)) * slice))
        r = scienceReadGrey(stream, ctx, h, kind, bigEndian);
    else
        r = kImageReadError;
    readerEndImage(ctx, 0, 0, nullptr);
    // The header or the slice before this one ends the file.
    if (r == kImageReadError && !ctx->message[0]) readerSetTruncated(ctx, h->formatText);
    return r;
}

// A count from a text header: digits only, at most the library's side.
int32_t textCount(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    int64_t v;
    if (textReadDecimal(&text, 599999, &v) != kImageOk) return 0;
    return int32_t(v);
}

struct AvwType {
    const char* name;
    SampleKind kind;
};

const AvwType kAvwTypes[] = {
    {"AVW_UNSIGNED_CHAR", kSampleU8},   {"AVW_SIGNED_CHAR", kSampleU8},  {"AVW_UNSIGNED_SHORT", kSampleU16},
    {"AVW_SIGNED_SHORT", kSampleS16},   {"AVW_UNSIGNED_INT", kSampleU32}, {"AVW_SIGNED_INT", kSampleS32},
    {"AVW_FLOAT", kSampleF32},          {"AVW_DOUBLE_FLOAT", kSampleF64},
};

// The version number and data offset after "AVW_ImageFile".
bool avwFirstLine(const char* line, int64_t* offset) {
    char* end;
    std::strtod(line, &end);
    if (end == line) return false;
    const char* p = end;
    while (*p == ' ' || *p == '\t') ++p;
    return textReadDecimal(&p, 0xFFFFFFFFll, offset) == kImageOk;
}

// Sample kind of an Analyze or NIfTI data type; false when it is unknown or
// its bit count disagrees.
bool analyzeKind(int dataType, int bits, SampleKind* kind) {
    struct Type {
        int code, bits;
        SampleKind kind;
    };
    static const Type kTypes[] = {
        {2, 8, kSampleU8},
        {4, 16, kSampleS16},
        {8, 32, kSampleS32},
        {16, 32, kSampleF32},
        {64, 64, kSampleF64},
        {256, 8, kSampleS8},
        {512, 16, kSampleU16},
        {768, 32, kSampleU32},
        {1024, 64, kSampleS64},
        {1280, 64, kSampleU64},
        // Writers that leave the type unset: bytes, or Analyze's signed short.
        {0, 8, kSampleU8},
        {0, 16, kSampleS16},
    };
    for (const Type& t : kTypes)
        if (t.code == dataType && t.bits == bits) {
            *kind = t.kind;
            return true;
        }
    return false;
}

ImageResult analyzePairRead(FileStream* stream, ReadContext* ctx, bool bigEndian, const char* name) {
    if (!stream->path) return kImageNotRecognised;
    std::string header = stream->path;
    const size_t slash = header.find_last_of('/');
    const size_t dot = header.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return kImageNotRecognised;
    header.replace(dot, std::string::npos, ".hdr");
    StreamSource source;
    streamSourceInit(&source, header.c_str());
    FileStream* hs = streamOpen(&source, kStreamReadBinary);
    if (!hs) return kImageNotRecognised;
    uint8_t raw[kAnalyzeHeaderSize];
    const bool whole = hs->size == kAnalyzeHeaderSize && streamRead(raw, 1, sizeof raw, hs) == sizeof raw;
    streamClose(hs);
    if (!whole) return kImageNotRecognised;
    auto u16 = [&](int at) { return bigEndian ? int(raw[at] << 8 | raw[at + 1]) : int(raw[at] | raw[at + 1] << 8); };
    const uint32_t size = bigEndian ? uint32_t(raw[0]) << 24 | uint32_t(raw[1]) << 16 | uint32_t(raw[2]) << 8 | raw[3]
                                    : uint32_t(raw[3]) << 24 | uint32_t(raw[2]) << 16 | uint32_t(raw[1]) << 8 | raw[0];
    if (size != kAnalyzeHeaderSize) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, name, int16_t(u16(42)), int16_t(u16(44)), 8);
    const int32_t slices = int16_t(u16(46)) < 1 ? 1 : int16_t(u16(46));
    SampleKind kind;
    if (!analyzeKind(int16_t(u16(70)), int16_t(u16(72)), &kind)) {
        char text[64];
        std::snprintf(text, sizeof text, "%s : Unsupported data type !", name);
        return readerFail(ctx, kImageTryNext, kFailUnsupported, text);
    }
    return readSlice(stream, ctx, &h, slices, 0, kind, bigEndian);
}

}  // namespace

ImageResult avwReadImage(FileStream* stream, ReadContext* ctx) {
    char head[14];
    if (streamRead(head, 1, sizeof head, stream) != sizeof head) return kImageReadError;
    if (std::memcmp(head, "AVW_ImageFile", 13) != 0) return kImageNotRecognised;
    char line[kAvwLineBytes + 2];
    line[0] = head[13];
    if (!streamReadLine(line + 1, kAvwLineBytes, stream)) return kImageNotRecognised;
    int64_t dataOffset;
    if (!avwFirstLine(line, &dataOffset)) {
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "Malformed first line in AVW_ImageFile");
    }
    int32_t width = 1, height = 1, depth = 1;
    int kindIndex = -1;
    for (int64_t pos = streamTell(stream); pos > 0 && pos < dataOffset; pos = streamTell(stream)) {
        if (!streamReadLine(line, kAvwLineBytes, stream)) return kImageReadError;
        char key[129] = {}, value[129] = {};
        if (std::sscanf(line, " %128[^=]=%128s", key, value) < 1) continue;
        if (std::strcmp(key, "DataType") == 0) {
            kindIndex = -1;
            for (size_t i = 0; i < sizeof kAvwTypes / sizeof kAvwTypes[0]; ++i)
                if (std::strcmp(value, kAvwTypes[i].name) == 0) kindIndex = int(i);
            if (kindIndex < 0) {
                return readerFail(ctx, kImageTryNext, kFailUnsupported,
                                  std::strcmp(value, "AVW_COMPLEX") == 0
                                      ? "Analyze COMPLEX format not currently supported"
                                      : std::strcmp(value, "AVW_COLOR") == 0
                                            ? "Analyze COLOR format not currently supported"
                                            : "Unrecognized Analyze format");
            }
        } else if (std::strcmp(key, "Width") == 0) {
            width = textCount(value);
        } else if (std::strcmp(key, "Height") == 0) {
            height = textCount(value);
        } else if (std::strcmp(key, "Depth") == 0) {
            depth = textCount(value);
        } else if (std::strcmp(key, "MoreInformation") == 0 && std::strcmp(value, "-1") == 0) {
            break;
        }
    }
    // Without a data type there are no sample bytes to read.
    if (kindIndex < 0) return kImageReadError;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Analyze", width, height, 8);
    return readSlice(stream, ctx, &h, depth < 1 ? 1 : depth, dataOffset, kAvwTypes[kindIndex].kind, false);
}

ImageResult analyzeReadImage(FileStream* stream, ReadContext* ctx) {
    return analyzePairRead(stream, ctx, false, "Analyze");
}

ImageResult niftiReadImage(FileStream* stream, ReadContext* ctx) { return analyzePairRead(stream, ctx, true, "Nifti"); }

ImageResult mrcReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[kMrcHeaderSize];
    // Known by its name alone: a file of it shorter than its header was cut.
    if (!streamReadExactly(stream, head, sizeof head))
        return stream->size > 0 ? readerCutShort(ctx, "MRC") : ImageResult(kImageNotRecognised);
    bool bigEndian;
    if (!mrcByteOrder(head, &bigEndian)) return kImageNotRecognised;
    const auto word = [&](int at) { return int32_t(get32(head + at, bigEndian)); };
    const int32_t mode = word(12), extended = word(92);
    SampleKind kind;
    switch (mode) {
    case 0: kind = mrcSignedBytes(head, bigEndian) ? kSampleS8 : kSampleU8; break;
    case 1: kind = kSampleS16; break;
    case 2: kind = kSampleF32; break;
    case 6: kind = kSampleU16; break;
    case 12: kind = kSampleF16; break;
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "MRC : %s (mode %d) not read !",
                      mode == 3 || mode == 4 ? "complex samples"
                      : mode == 101          ? "4-bit samples"
                                             : "samples",
                      int(mode));
        return readerFail(ctx, kImageTryNext, kFailUnsupported, text);
    }
    }
    if (extended < 0) return readerFail(ctx, kImageTryNext, kFailBadHeader, "MRC : Bad extended header size !");
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "MRC (Medical Research Council)", word(0), word(4), 8);
    const int32_t slices = word(8) < 1 ? 1 : word(8);
    return readSlice(stream, ctx, &h, slices, kMrcHeaderSize + int64_t(extended), kind, bigEndian);
}

ImageResult maleMriReadImage(FileStream* stream, ReadContext* ctx) {
    uint32_t words[5];
    for (uint32_t& w : words)
        if (!streamReadBe32Checked(stream, &w)) return kImageNotRecognised;
    if (words[0] != kMaleMagic || (words[1] != kMaleCtHeader && words[1] != kMaleMriHeader) || words[4] != 16)
        return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, words[1] == kMaleMriHeader ? "Male MRI" : "Male Normal CT", int32_t(words[2]),
                       int32_t(words[3]), 8);
    return readSlice(stream, ctx, &h, 1, words[1], kSampleU16, true);
}

// ---- format table rows
extern const FormatDescriptor fmtAz7 = {0, "az7", "Analyze-7", "img", analyzeReadImage};
extern const FormatDescriptor fmtAvw = {0, "avw", "Analyze", "avw", avwReadImage};
extern const FormatDescriptor fmtNifti = {0, "nifti", "Nifti", "img", niftiReadImage};
extern const FormatDescriptor fmtMrc = {0, "mrc", "MRC (Medical Research Council)", "mrc", mrcReadImage};
extern const FormatDescriptor fmtPd = {kFormatProbe, "pd", "Male MRI", "pd,t1,t2", maleMriReadImage};
extern const FormatDescriptor fmtFre = {0, "fre", "Male Normal CT", "fre", maleMriReadImage};
