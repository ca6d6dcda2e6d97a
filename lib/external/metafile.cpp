#include "lib/external/metafile.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/bytes.h"
#include "lib/core/messages.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/external/codec_adapter.h"
#include "lib/external/codecs.h"
#include "lib/platform/subprocess.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"
#include "lib/formats/general/doc_write.h"

namespace {

constexpr int kScreenDpi = 96;                          // the logical resolution this platform reports
constexpr int32_t kMaxSide = 6000;                      // the longer side of a rendered metafile
constexpr uint64_t kMaxMetafileBytes = uint64_t(256) << 20;  // input and gzip expansion


// a * b / c rounded, as Windows' MulDiv; 0 for a zero divisor. The product
// of two header fields can pass 63 bits, so it is taken in 128.
int64_t mulDiv(int64_t a, int64_t b, int64_t c) {
    if (c == 0) return 0;
    const __int128 p = __int128(a) * b, half = (c > 0 ? c : -__int128(c)) / 2;
    const __int128 q = (p >= 0) == (c > 0) ? (p + half) / c : (p - half) / c;
    return q > INT64_MAX ? INT64_MAX : q < -INT64_MAX ? -INT64_MAX : int64_t(q);
}

// A plain WMF's window extent (SETWINDOWEXT), its only size.
bool plainWindowExtent(const uint8_t* data, size_t size, int32_t* w, int32_t* h) {
    if (size < 18) return false;
    size_t at = size_t(le16(data + 2)) * 2;  // header size in words
    if (at < 18) at = 18;
    while (at + 6 <= size) {
        const uint64_t words = le32(data + at);
        const uint16_t function = le16(data + at + 4);
        if (words < 3 || at + words * 2 > size) break;
        if (function == 0x020C && words >= 5) {
            *h = les16(data + at + 6);
            *w = les16(data + at + 8);
            *w = *w < 0 ? -*w : *w;
            *h = *h < 0 ? -*h : *h;
            return true;
        }
        if (function == 0) break;  // end of the metafile
        at += size_t(words) * 2;
    }
    return false;
}

void set32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (8 * k));
}

constexpr uint32_t kEmrStretchDiBits = 81, kEmrSetDiBitsToDevice = 80;
constexpr uint32_t kSetDiBitsHead = 76, kStretchDiBitsHead = 80;
constexpr uint32_t kSrcCopy = 0x00CC0020;

// Drawing records the EMF converter leaves out (its verbose report calls them
// IGNORED, or gives them no status): a picture holding one may be incomplete.
struct EmfRecordName {
    uint32_t type;
    const char* name;
};
const EmfRecordName kNotDrawn[] = {
    {15, "SETPIXELV"},    {53, "EXTFLOODFILL"},      {56, "POLYDRAW"},        {71, "FILLRGN"},
    {72, "FRAMERGN"},     {73, "INVERTRGN"},         {74, "PAINTRGN"},        {78, "MASKBLT"},
    {79, "PLGBLT"},       {80, "SETDIBITSTODEVICE"}, {92, "POLYDRAW16"},      {96, "POLYTEXTOUTA"},
    {97, "POLYTEXTOUTW"}, {116, "TRANSPARENTBLT"},   {118, "GRADIENTFILL"},
};

void noteNotDrawn(uint32_t type, std::vector<uint32_t>* notDrawn) {
    for (uint32_t t : *notDrawn)
        if (t == type) return;
    notDrawn->push_back(type);
}

// The bitmap of a SetDIBitsToDevice record as the equivalent StretchDIBits
// record (same source and destination, one to one, copied), which the EMF
// converter draws; false when the record's own offsets do not hold.
bool stretchFromSetDiBits(const uint8_t* r, uint32_t size, std::vector<uint8_t>* out) {
    if (size < kSetDiBitsHead) return false;
    const uint64_t offBmi = le32(r + 48), cbBmi = le32(r + 52), offBits = le32(r + 56), cbBits = le32(r + 60);
    if (offBmi < kSetDiBitsHead || offBits < kSetDiBitsHead || cbBmi < 12 || offBmi + cbBmi > size ||
        offBits + cbBits > size)
        return false;
    const int64_t startScan = le32(r + 68), scans = le32(r + 72);
    const int64_t cySrc = les32(r + 44);
    const size_t at = out->size();
    out->resize(at + size + (kStretchDiBitsHead - kSetDiBitsHead));
    uint8_t* o = out->data() + at;
    std::memcpy(o, r, 48);  // type, size, bounds, destination, source, extent
    set32(o, kEmrStretchDiBits);
    set32(o + 4, size + (kStretchDiBitsHead - kSetDiBitsHead));
    // Only the scans the record carries are in its bitmap: the source rows count from the first.
    set32(o + 36, uint32_t(int32_t(les32(r + 36) - startScan)));
    set32(o + 44, uint32_t(int32_t(cySrc > scans ? scans : cySrc)));
    set32(o + 48, uint32_t(offBmi + 4));
    set32(o + 52, uint32_t(cbBmi));
    set32(o + 56, uint32_t(offBits + 4));
    set32(o + 60, uint32_t(cbBits));
    std::memcpy(o + 64, r + 64, 4);  // colour usage
    set32(o + 68, kSrcCopy);
    set32(o + 72, le32(r + 40));  // destination extent = source extent
    set32(o + 76, uint32_t(int32_t(cySrc > scans ? scans : cySrc)));
    std::memcpy(o + kStretchDiBitsHead, r + kSetDiBitsHead, size - kSetDiBitsHead);
    return true;
}

// The header's bounds are inclusive; the converter sizes its drawing by their
// difference, one pixel short, and so stretches every picture a little.
void widenBounds(std::vector<uint8_t>* emf) {
    for (size_t at : {size_t(16), size_t(20)}) {
        const int32_t v = les32(emf->data() + at);
        if (v < INT32_MAX) set32(emf->data() + at, uint32_t(v + 1));
    }
}

// The EMF as the converter draws it: bounds made exclusive, and every
// SetDIBitsToDevice record turned into StretchDIBits (it leaves the former
// out, and a picture made of them came out as its black background).
// `notDrawn` receives the types, each once, of the records the converter
// will not draw (bitmap records that could not be turned among them). Only
// the bounds change when the records do not walk.
std::vector<uint8_t> emfForConverter(const std::vector<uint8_t>& in, std::vector<uint32_t>* notDrawn) {
    notDrawn->clear();
    const size_t size = in.size();
    if (size < 88) return in;
    std::vector<uint8_t> whole = in;
    widenBounds(&whole);
    const uint64_t first = le32(in.data() + 4);
    if (first < 88 || first > size) return whole;
    std::vector<uint8_t> out(whole.begin(), whole.begin() + int64_t(first));
    size_t at = size_t(first);
    bool changed = false;
    while (at + 8 <= size) {
        const uint32_t type = le32(in.data() + at), recordSize = le32(in.data() + at + 4);
        if (recordSize < 8 || recordSize % 4 != 0 || recordSize > size - at) return whole;
        if (type == kEmrSetDiBitsToDevice) {
            if (stretchFromSetDiBits(in.data() + at, recordSize, &out)) {
                changed = true;
            } else {
                noteNotDrawn(type, notDrawn);
                out.insert(out.end(), in.begin() + int64_t(at), in.begin() + int64_t(at + recordSize));
            }
        } else {
            if (metafileEmfRecordNotDrawn(type)) noteNotDrawn(type, notDrawn);
            out.insert(out.end(), in.begin() + int64_t(at), in.begin() + int64_t(at + recordSize));
        }
        at += recordSize;
        if (type == 14) break;  // end of the metafile
    }
    if (!changed || out.size() > UINT32_MAX) return whole;
    set32(out.data() + 48, uint32_t(out.size()));  // the header's byte count
    return out;
}

bool readAll(FileStream* s, std::vector<uint8_t>* out) {
    if (s->size <= 0 || uint64_t(s->size) > kMaxMetafileBytes) return false;
    return readWholeStream(s, out);
}

// Expands gzip data (or copies data without a gzip header), up to the cap.
bool gunzip(const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 32) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    out->clear();
    uint8_t chunk[65536];
    int r = Z_OK;
    while (r == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        r = inflate(&z, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END) break;
        out->insert(out->end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (out->size() > kMaxMetafileBytes) r = Z_MEM_ERROR;
    }
    inflateEnd(&z);
    if (r == Z_STREAM_END) return !out->empty();
    // Without a gzip header the file stands as it is.
    if (in.size() < 2 || in[0] != 0x1F || in[1] != 0x8B) {
        *out = in;
        return true;
    }
    return false;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

const char* kindText(MetafileKind kind) {
    switch (kind) {
    case kMetafileEnhanced: return "Windows Enhanced metafile";
    case kMetafilePlaceable: return "Windows Placeable metafile";
    default: return "Windows metafile";
    }
}

// Draws the metafile bytes over white at the size the load asks for.
ImageResult renderMetafile(const std::vector<uint8_t>& data, ReadContext* ctx) {
    const MetafileKind kind = metafileKindOf(data.data(), data.size());
    // An enhanced metafile's header holds its size in bytes: a file shorter than that was cut.
    if (kind == kMetafileEnhanced && data.size() >= 52 && le32(data.data() + 48) > data.size())
        return readerCutShort(ctx, "EMF");
    int32_t w = 0, h = 0;
    if (!metafileNaturalSize(data.data(), data.size(), kScreenDpi, &w, &h)) {
        return readerFail(ctx, kImageCorrupt, kFailTruncated, "Metafile: frame missing, empty or reversed");
    }
    int32_t rw = 0, rh = 0;
    const bool thumbnail = (ctx->params.flags & kLoadQuickThumbnail) != 0;
    metafileRenderSize(w, h, thumbnail, ctx->params.targetWidth,
                       ctx->params.targetHeight, &rw, &rh);
    std::string converter, renderer;
    const bool enhanced = kind == kMetafileEnhanced;
    if (!codecFindTool(enhanced ? "emf2svg-conv" : "wmf2svg", &converter) ||
        !codecFindTool("rsvg-convert", &renderer))
        return kImageNotRecognised;
    ScratchFolder scratch;
    if (!scratch.ok()) return kImageReadError;
    const std::string input = scratch.file(enhanced ? "in.emf" : "in.wmf");
    const std::string svg = scratch.file("out.svg"), png = scratch.file("out.png");
    std::vector<uint32_t> notDrawn;
    if (!writeFile(input, enhanced ? emfForConverter(data, &notDrawn) : data)) return kImageReadError;
    const std::vector<std::string> convert =
        enhanced ? std::vector<std::string>{"-i", input, "-o", svg} : std::vector<std::string>{"-o", svg, input};
    if (!codecRunTool(converter, convert, scratch.path())) return kImageNotRecognised;
    if (!codecRunTool(renderer,
                      {"-w", std::to_string(rw), "-h", std::to_string(rh), "-b", "white", "-f", "png", "-o", png, svg},
                      scratch.path()))
        return kImageNotRecognised;
    StreamSource source;
    streamSourceInit(&source, png.c_str());
    FileStream* out = streamOpen(&source, kStreamReadBinary);
    if (!out) return kImageNotRecognised;
    const ImageResult r = codecReadPng(out, ctx, kindText(kind));
    streamClose(out);
    if (r != kImageOk) return r;
    if (!notDrawn.empty()) {
        std::string names;
        for (uint32_t type : notDrawn) {
            if (!names.empty()) names += ", ";
            names += metafileEmfRecordNotDrawn(type);
        }
        libraryMessage("EMF: records the converter does not draw were left out, the picture may be incomplete: %s",
                       names.c_str());
    }
    // The drawing is at the screen's resolution; a thumbnail reports the full picture.
    if (ctx->bitmap) ctx->bitmap->xDpi = ctx->bitmap->yDpi = kScreenDpi;
    if (ctx->info) {
        ctx->info->xDpi = ctx->info->yDpi = kScreenDpi;
        if (thumbnail) {
            ctx->info->width = w;
            ctx->info->height = h;
            ctx->info->bytesPerPlane = (24 * w + 31) / 32 * 4;
            ctx->info->bits = 8;
            ctx->info->components = 3;
        }
    }
    return r;
}

}  // namespace

const char* metafileEmfRecordNotDrawn(uint32_t type) {
    for (const EmfRecordName& r : kNotDrawn)
        if (r.type == type) return r.name;
    return nullptr;
}

MetafileKind metafileKindOf(const uint8_t* data, size_t size) {
    if (size >= 44 && le32(data + 40) == 0x464D4520u) return kMetafileEnhanced;
    if (size >= 4 && le32(data) == 0x9AC6CDD7u) return kMetafilePlaceable;
    return kMetafilePlain;
}

bool metafileNaturalSize(const uint8_t* data, size_t size, int dpi, int32_t* width, int32_t* height) {
    *width = *height = 0;
    int64_t w = 0, h = 0;
    switch (metafileKindOf(data, size)) {
    case kMetafileEnhanced: {
        if (size < 88) return false;
        // rclFrame (left, top, right, bottom) follows the bounds at 24.
        const int64_t frameW = int64_t(les32(data + 32)) - les32(data + 24);
        const int64_t frameH = int64_t(les32(data + 36)) - les32(data + 28);
        const int64_t mmW = les32(data + 80), mmH = les32(data + 84);
        if (frameW <= 0 || frameH <= 0 || mmW <= 0 || mmH <= 0) return false;
        w = mulDiv(frameW, les32(data + 72), mmW * 100);
        h = mulDiv(frameH, les32(data + 76), mmH * 100);
        break;
    }
    case kMetafilePlaceable: {
        if (size < 22 || le16(data + 14) == 0) return false;
        // The frame in 0.01 mm that GDI gives the converted picture, then pixels.
        const int64_t units = le16(data + 14);
        const int64_t boxW = int64_t(les16(data + 10)) - les16(data + 6);
        const int64_t boxH = int64_t(les16(data + 12)) - les16(data + 8);
        if (boxW <= 0 || boxH <= 0) return false;
        w = mulDiv(mulDiv(boxW, 2540, units), int64_t(dpi) * 100, 254) / 1000;
        h = mulDiv(mulDiv(boxH, 2540, units), int64_t(dpi) * 100, 254) / 1000;
        break;
    }
    default: {
        // The window extent's sign only flips an axis.
        int32_t ew = 0, eh = 0;
        if (!plainWindowExtent(data, size, &ew, &eh)) return false;
        w = ew;
        h = eh;
    }
    }
    // Every division below is by a positive side.
    if (w <= 0 || h <= 0) return false;
    if (w > kMaxSide || h > kMaxSide) {
        const int64_t scaledH = int64_t(__int128(h) * kMaxSide / w);
        if (scaledH <= kMaxSide) {
            h = scaledH;
            w = kMaxSide;
        } else {
            w = int64_t(__int128(w) * kMaxSide / h);
            h = kMaxSide;
        }
        // A side far below the other rounds to nothing: keep one pixel.
        if (w < 1) w = 1;
        if (h < 1) h = 1;
    }
    *width = int32_t(w);
    *height = int32_t(h);
    return true;
}

void metafileRenderSize(int32_t width, int32_t height, bool thumbnail, int32_t targetWidth, int32_t targetHeight,
                        int32_t* renderWidth, int32_t* renderHeight) {
    *renderWidth = width;
    *renderHeight = height;
    if (!thumbnail || targetWidth <= 0 || targetHeight <= 0) return;
    const int64_t w = width > 0 ? width : 1, h = height > 0 ? height : 1;
    int64_t fitW, fitH;
    if (targetHeight < h) {
        fitW = w * targetHeight / h;
        fitH = targetHeight;
    } else {
        fitW = targetWidth;
        fitH = targetWidth * h / w;
    }
    if (3 * fitW < w && 3 * fitH < h) {
        *renderWidth = int32_t(3 * fitW);
        *renderHeight = int32_t(3 * fitH);
    }
}

ImageResult metafileRead(FileStream* stream, ReadContext* ctx) {
    std::vector<uint8_t> data;
    if (!readAll(stream, &data)) return kImageNotRecognised;
    return renderMetafile(data, ctx);
}

ImageResult metafileCompressedRead(FileStream* stream, ReadContext* ctx) {
    std::vector<uint8_t> packed, data;
    if (!readAll(stream, &packed) || packed.size() < 2 || (packed[0] == 'P' && packed[1] == 'K'))
        return kImageNotRecognised;
    if (!gunzip(packed, &data)) return kImageNotRecognised;
    return renderMetafile(data, ctx) == kImageOk ? kImageOk : kImageNotRecognised;
}

int wmfIsAvailable(const FormatCheckContext*) {
    return codecToolProbe("wmf2svg") && codecToolProbe("rsvg-convert") ? 1 : 0;
}

int emfIsAvailable(const FormatCheckContext*) {
    return codecToolProbe("emf2svg-conv") && codecToolProbe("rsvg-convert") ? 1 : 0;
}

// ---- format table rows
extern const FormatDescriptor fmtWmf = {0, "wmf", "Windows & Aldus Metafile", "wmf",
    metafileRead, nullptr, nullptr, wmfIsAvailable, {}, nullptr, 0, 0xBBBBBB};
extern const FormatDescriptor fmtEmf = {0, "emf", "Windows Enhanced Metafile", "emf",
    metafileRead, emfWriteImage, pcxWriteCaps, nullptr, {}, nullptr, 0, 0xD4D4D4};
extern const FormatDescriptor fmtWmz = {kFormatAlias, "wmz", "Windows Compressed Metafile", "wmz",
    metafileCompressedRead, nullptr, nullptr, wmfIsAvailable};
extern const FormatDescriptor fmtEmz = {kFormatAlias, "emz", "Windows Comp. Enhanced Metafile", "emz",
    metafileCompressedRead, nullptr, nullptr, emfIsAvailable};
