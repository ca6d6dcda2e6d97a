// ArcInfo binary grids: a ".hdr" text header, a ".flt" file of 32-bit floats
// and an optional ".clr" colour map, all sharing one base name. Cells become
// 8-bit values; colour images are written as three grids, one per channel.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/libutil.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/formats/science/science.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/core/format_table.h"

namespace {

constexpr double kNoDataTolerance = 1e-5;
constexpr size_t kMaxHeaderLine = 1024;
constexpr int64_t kMaxHeaderBytes = 64 * 1024;  // a grid header is a handful of short lines
constexpr const char* kPlaneSuffixes[3] = {"_red", "_green", "_blue"};

struct GridHeader {
    int32_t width, height;  // ncols, nrows
    double noData;          // NODATA_value
    bool littleEndian;      // byteorder; little-endian unless it says otherwise
};

// The path cut at its last "." (in the file name) with the suffix appended.
std::string companionPath(const std::string& path, const char* suffix) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    const bool hasDot = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasDot ? path.substr(0, dot) : path) + suffix;
}

// The next line's blank-separated tokens; false at the end of the header.
// A line with a control byte or a byte above 127 is no grid header: it
// yields no tokens.
bool headerLineTokens(StreamByteReader* r, std::vector<std::string>* tokens) {
    tokens->clear();
    std::string token;
    size_t length = 0;
    bool any = false, valid = true;
    int c;
    while ((c = byteReaderGet(r)) >= 0) {
        any = true;
        if (c == '\n') break;
        if (++length > kMaxHeaderLine || c > 126 || (c < 32 && c != '\t' && c != '\r')) valid = false;
        if (c == ' ' || c == '\t' || c == '\r') {
            if (!token.empty()) tokens->push_back(token);
            token.clear();
        } else {
            token.push_back(char(c));
        }
    }
    if (!token.empty()) tokens->push_back(token);
    if (!valid) tokens->clear(), tokens->push_back(std::string());
    return any;
}

ImageResult arcGridReadHeader(FileStream* stream, GridHeader* gh) {
    *gh = GridHeader{0, 0, -9999, true};
    if (stream->size > kMaxHeaderBytes) return kImageNotRecognised;
    StreamByteReader reader;
    byteReaderInit(&reader, stream, kMaxHeaderBytes);
    std::vector<std::string> t;
    while (headerLineTokens(&reader, &t)) {
        if (t.empty()) continue;  // blank line
        if (t.size() < 2) return kImageNotRecognised;
        const char* v = t[1].c_str();
        const char* end = v + t[1].size();
        if (t[0] == "ncols") gh->width = science::textInteger(v, end, 0);
        else if (t[0] == "nrows") gh->height = science::textInteger(v, end, 0);
        else if (t[0] == "NODATA_value" && !science::textNumber(v, end, &gh->noData)) return kImageNotRecognised;
        else if (t[0] == "byteorder") gh->littleEndian = t[1].find("LSBFIRST") != std::string::npos;
    }
    return gh->width > 0 && gh->height > 0 ? kImageOk : kImageNotRecognised;
}

inline float floatAt(const uint8_t* p, bool littleEndian) {
    const uint32_t bits = littleEndian
                              ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                              : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline bool isNoData(double v, double noData) { return std::isnan(v) || std::fabs(v - noData) < kNoDataTolerance; }

// One cell as a byte: no-data, NaN and a flat grid give 0, others their
// integer part limited to 0..255.
inline uint8_t cellByte(double v, const GridHeader& gh, bool flat) {
    if (flat || isNoData(v, gh.noData)) return 0;
    return clampByte(std::trunc(v));
}

// Two passes over the floats: the range of the valid cells, then the rows.
ImageResult arcGridReadCells(FILE* flt, ReadContext* ctx, ImageHeaderRecord* h, const GridHeader& gh) {
    const size_t rowBytes = size_t(gh.width) * 4;
    std::vector<uint8_t> row(rowBytes);
    double lo = 1e32, hi = -1e32;
    int32_t rows = 0;
    for (; rows < gh.height && std::fread(row.data(), 1, rowBytes, flt) == rowBytes; ++rows)
        for (int32_t x = 0; x < gh.width; ++x) {
            const double v = floatAt(row.data() + 4 * size_t(x), gh.littleEndian);
            if (isNoData(v, gh.noData) || !std::isfinite(v)) continue;
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
    const bool flat = !(hi - lo > kNoDataTolerance);
    if (std::fseek(flt, 0, SEEK_SET) != 0) return kImageReadError;
    ImageResult r = kImageOk;
    for (int32_t y = 0; y < rows && r == kImageOk; ++y) {
        if (std::fread(row.data(), 1, rowBytes, flt) != rowBytes) return kImageReadError;
        for (int32_t x = 0; x < gh.width; ++x)
            h->rowBuffer[x] = cellByte(floatAt(row.data() + 4 * size_t(x), gh.littleEndian), gh, flat);
        r = readerPutLines(ctx, -1, -1, 1);
    }
    return r == kImageOk && rows < gh.height ? ImageResult(kImageReadError) : r;
}

// Lines "index red green blue"; lines that do not give four numbers or whose
// index lies outside 0..255 are passed over, entries not listed stay black.
bool arcGridReadColorMap(const std::string& path, uint8_t* palette) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::memset(palette, 0, 768);
    std::string line;
    int c = 0;
    while (c != EOF) {
        line.clear();
        while ((c = std::fgetc(f)) != EOF && c != '\n')
            if (line.size() < kMaxHeaderLine) line.push_back(char(c));
        const char* p = line.c_str();
        const char* end = p + line.size();
        int32_t v[4];
        int n = 0;
        for (; n < 4; ++n) {
            while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
            const char* start = p;
            while (p < end && *p != ' ' && *p != '\t' && *p != '\r') ++p;
            if (start == p) break;
            v[n] = science::textInteger(start, p, INT32_MIN);
            if (v[n] == INT32_MIN) break;
        }
        if (n < 4 || v[0] < 0 || v[0] > 255) continue;
        for (int k = 0; k < 3; ++k) palette[3 * v[0] + k] = clampByte(v[k + 1]);
    }
    std::fclose(f);
    return true;
}

}  // namespace

ImageResult arcGridReadImage(FileStream* stream, ReadContext* ctx) {
    if (!stream->path || !stream->path[0]) return kImageNotRecognised;
    GridHeader gh;
    ImageResult r = arcGridReadHeader(stream, &gh);
    if (r) return r;
    const std::string path = stream->path;
    FILE* flt = std::fopen(companionPath(path, ".flt").c_str(), "rb");
    ImageHeaderRecord h;
    scienceGreyHeader(&h, gh.width, gh.height, "ArcInfo Binary");
    // The cells live in the data file, not in the small header: its size
    // bounds what the header may claim.
    if (flt && std::fseek(flt, 0, SEEK_END) == 0) {
        const long fltBytes = std::ftell(flt);
        const int64_t headerBytes = stream->size > 0 ? stream->size : 1;
        const int64_t ratio = fltBytes / headerBytes + 1;
        if (fltBytes > 0) h.bestRatio = uint32_t(ratio > 0xFFFFFFF ? 0xFFFFFFF : ratio);
        std::fseek(flt, 0, SEEK_SET);
    }
    r = readerBeginImage(ctx, &h);
    if (r) {
        if (flt) std::fclose(flt);
        return r;
    }
    if (!flt) {
        readerEndImage(ctx, 0, 0, nullptr);
        return kImageReadError;
    }
    r = arcGridReadCells(flt, ctx, &h, gh);
    std::fclose(flt);
    uint8_t palette[768];
    const bool coloured = r == kImageOk && arcGridReadColorMap(companionPath(path, ".clr"), palette);
    readerEndImage(ctx, coloured ? 0x100 : 0, coloured ? 8 : 0, coloured ? palette : nullptr);
    return r;
}

// ---- writing

namespace {

ImageResult arcGridWriteHeaderTo(FILE* f, int32_t width, int32_t height) {
    std::fprintf(f, "ncols  %d\nnrows  %d\nNODATA_value  -9999\nbyteorder  LSBFIRST\n", width, height);
    return std::ferror(f) ? kImageWriteError : kImageOk;
}

ImageResult arcGridWriteHeader(const std::string& path, int32_t width, int32_t height) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return kImageCannotCreate;
    const ImageResult r = arcGridWriteHeaderTo(f, width, height);
    return std::fclose(f) == 0 && r == kImageOk ? kImageOk : kImageWriteError;
}

ImageResult arcGridWriteColorMap(const std::string& path, const uint8_t* palette, int count) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return kImageCannotCreate;
    for (int i = 0; i < count; ++i)
        std::fprintf(f, "%d  %u %u %u\n", i, unsigned(palette[3 * i]), unsigned(palette[3 * i + 1]),
                     unsigned(palette[3 * i + 2]));
    const bool complete = !std::ferror(f);
    return std::fclose(f) == 0 && complete ? kImageOk : kImageWriteError;
}

// The files a save has made so far, removed again when it fails.
struct GridOutput {
    std::vector<std::string> made;
    FILE* data[3] = {};
    std::string dataPath[3];
    int planes = 0;

    void closeData() {
        for (FILE*& f : data)
            if (f) std::fclose(f), f = nullptr;
    }
    void removeAll() {
        closeData();
        for (const std::string& p : made) std::remove(p.c_str());
    }
};

ImageResult arcGridOpenDataFiles(WriteContext* ctx, const std::string& base, GridOutput* out) {
    for (int j = 0; j < out->planes; ++j) {
        const std::string p = companionPath(base, out->planes == 3 ? (std::string(kPlaneSuffixes[j]) + ".flt").c_str()
                                                                   : ".flt");
        out->data[j] = std::fopen(p.c_str(), "wb");
        if (!out->data[j]) {
            writerNoteFailedFile(ctx, p.c_str(), errno);
            return kImageCannotCreate;
        }
        out->made.push_back(p);
        out->dataPath[j] = p;
    }
    return kImageOk;
}

ImageResult arcGridWriteBody(StreamSource* source, WriteContext* ctx, const std::string& base, GridOutput* out) {
    // Bilevel, grey and palette images are one grid; every other type is
    // written as three channel grids.
    const uint16_t type = ctx->pixelType;
    const bool oneGrid = type == kPixBilevel || type == kPixGrey || type == kPixPalette;
    out->planes = oneGrid ? 1 : 3;
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.planes = int16_t(out->planes);
    h.bitsPerPlane = 8;
    h.bytesPerPlane = ctx->width;
    infoTextCopy(h.formatName, sizeof h.formatName, "ArcInfo binary");
    ImageResult r = kImageOk;
    if (oneGrid) {
        if (type == kPixPalette) {
            h.paletteForm = 0x100;
            h.paletteBits = 8;
        }
        FileStream* header = ctx->streamOpen(source, kStreamWriteText);
        if (!header) return kImageCannotCreate;
        r = arcGridWriteHeaderTo(header->file, ctx->width, ctx->height);
        if (std::fflush(header->file) != 0) r = kImageWriteError;
        ctx->streamClose(header);
        if (r) return kImageCannotCreate;
    } else {
        // The three channel grids stand in for the target, which stays unwritten.
        ctx->targetUnused = 1;
        for (const char* suffix : kPlaneSuffixes) {
            const std::string p = companionPath(base, (std::string(suffix) + ".hdr").c_str());
            errno = 0;
            r = arcGridWriteHeader(p, ctx->width, ctx->height);
            if (r != kImageCannotCreate) out->made.push_back(p);
            if (r) {
                writerNoteFailedFile(ctx, p.c_str(), errno);
                return r;
            }
        }
    }
    r = arcGridOpenDataFiles(ctx, base, out);
    if (r) return r;
    r = ctx->beginWrite(ctx, &h);
    if (r) return r;
    if (type == kPixPalette) {
        const std::string p = companionPath(base, ".clr");
        const int colours = ctx->colorsUsed > 0 && ctx->colorsUsed <= 256 ? ctx->colorsUsed : 256;
        errno = 0;
        r = arcGridWriteColorMap(p, h.palette, colours);
        if (r != kImageCannotCreate) out->made.push_back(p);
        if (r) writerNoteFailedFile(ctx, p.c_str(), errno);
    }
    // Every byte value has its little-endian float once.
    uint8_t asFloat[256][4];
    for (int v = 0; v < 256; ++v) {
        const float f = float(v);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        for (int k = 0; k < 4; ++k) asFloat[v][k] = uint8_t(bits >> (8 * k));
    }
    std::vector<uint8_t> cells(size_t(ctx->width) * 4);
    for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
        r = ctx->getLines(ctx, y, 1);
        for (int j = 0; j < out->planes && r == kImageOk; ++j) {
            const uint8_t* plane = h.rowBuffer + size_t(j) * size_t(ctx->width);
            for (int32_t x = 0; x < ctx->width; ++x) std::memcpy(&cells[4 * size_t(x)], asFloat[plane[x]], 4);
            if (std::fwrite(cells.data(), 1, cells.size(), out->data[j]) != cells.size()) {
                writerNoteFailedFile(ctx, out->dataPath[j].c_str(), errno);
                r = kImageWriteError;
            }
        }
    }
    ctx->endWrite(ctx);
    for (int j = 0; j < out->planes; ++j) {
        errno = 0;
        if (std::fclose(out->data[j]) != 0 && r == kImageOk) {
            writerNoteFailedFile(ctx, out->dataPath[j].c_str(), errno);
            r = kImageWriteError;
        }
    }
    for (FILE*& f : out->data) f = nullptr;
    return r;
}

}  // namespace

void arcGridWrittenFiles(uint16_t pixelType, const char* target, WrittenNameSink sink, void* user) {
    const std::string base = target;
    const bool any = pixelType == 0;
    if (any || pixelType == kPixBilevel || pixelType == kPixGrey || pixelType == kPixPalette) {
        sink(user, target);
        sink(user, companionPath(base, ".flt").c_str());
        if (any || pixelType == kPixPalette) sink(user, companionPath(base, ".clr").c_str());
    }
    if (any || pixelType == kPixTrueColor)
        for (const char* plane : kPlaneSuffixes)
            for (const char* extension : {".hdr", ".flt"})
                sink(user, companionPath(base, (std::string(plane) + extension).c_str()).c_str());
}

ImageResult arcGridWriteImage(StreamSource* source, WriteContext* ctx) {
    if (!source->path || !source->path[0]) return kImageCannotCreate;
    const std::string base = writerFinalPath(source->path, ctx);
    GridOutput out;
    const ImageResult r = arcGridWriteBody(source, ctx, base, &out);
    if (r) out.removeAll();
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtArcib = {kFormatAlias, "arcib", "ArcInfo Binary", "hdr",
    arcGridReadImage, arcGridWriteImage, nullptr, nullptr, {}, arcGridWrittenFiles};
