// Kodak Photo CD image packs. The outside Photo CD engine, when the plug-in
// folder has it, decodes all six resolutions. Without it the built-in decoder
// reads the three lowest, which are stored as plain rows: for each pair of
// image rows two luminance rows and two half-width chroma rows shared by both.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/camera/camera.h"
#include "lib/platform/dynlib.h"

#include <string>
#include "lib/core/format_table.h"

namespace {

constexpr size_t kPcdHeaderBytes = 3840;
constexpr int kPcdOrientationOffset = 3586;
const char kPcdFormat[] = "Kodak Photo CD";

struct PcdResolution {
    int32_t longSide, shortSide;
    int32_t offset;
};

// Base/16, Base/4 and Base; every higher choice reads Base.
const PcdResolution kResolutions[3] = {{192, 128, 8192}, {384, 256, 47104}, {768, 512, 196608}};

const PcdResolution& resolutionFor(uint8_t choice) { return kResolutions[choice < 2 ? choice : 2]; }

uint8_t clampByte(double v) {
    const int i = int(v);  // toward zero
    return uint8_t(i < 0 ? 0 : (i > 255 ? 255 : i));
}

// One stored row pair: Y of both rows, then C1 and C2 shared by them.
struct RowPair {
    const uint8_t* y0;
    const uint8_t* y1;
    const uint8_t* c1;
    const uint8_t* c2;
};

RowPair pairAt(const uint8_t* base, int32_t width) {
    return {base, base + width, base + 2 * width, base + 2 * width + width / 2};
}

// ---- the outside engine

// The engine's block of pixels: a packed device-independent bitmap and its
// size, released with free().
struct PcdEngineBlock {
    void* data;
    size_t size;
};

typedef int (*PcdOpenFn)(const char* path, void** handle);
typedef int (*PcdSetFn)(void* handle, int value);
typedef int (*PcdGetRotationFn)(void* handle, int* rotation);
typedef int (*PcdLoadImageFn)(void* handle, int reserved, PcdEngineBlock* block);
typedef int (*PcdCloseFn)(void* handle);

struct PcdEngine {
    void* library = nullptr;
    PcdOpenFn open = nullptr;
    PcdSetFn setResolution = nullptr, setFormat = nullptr;
    PcdGetRotationFn getRotation = nullptr;
    PcdLoadImageFn loadImage = nullptr;
    PcdCloseFn close = nullptr;
};

void* loadEngineLibrary() {
    char dir[4096], name[64];
    if (!dynlibPluginDirectory(dir, sizeof dir) || !dynlibLocalName("pcdlib32.dll", 0, name, sizeof name))
        return nullptr;
    return dynlibOpen((std::string(dir) + name).c_str());
}

bool resolveEngine(PcdEngine* e) {
    e->open = reinterpret_cast<PcdOpenFn>(dynlibSymbol(e->library, "PCDopen"));
    e->setResolution = reinterpret_cast<PcdSetFn>(dynlibSymbol(e->library, "PCDsetResolution"));
    e->setFormat = reinterpret_cast<PcdSetFn>(dynlibSymbol(e->library, "PCDsetFormat"));
    e->getRotation = reinterpret_cast<PcdGetRotationFn>(dynlibSymbol(e->library, "PCDgetRotation"));
    e->loadImage = reinterpret_cast<PcdLoadImageFn>(dynlibSymbol(e->library, "PCDloadImage"));
    e->close = reinterpret_cast<PcdCloseFn>(dynlibSymbol(e->library, "PCDclose"));
    return e->open && e->setResolution && e->setFormat && e->getRotation && e->loadImage && e->close;
}

// Hands the engine's bitmap rows over; 4 when the block is not the 24-bit
// bitmap of at least the expected size.
ImageResult engineDeliver(ReadContext* ctx, ImageHeaderRecord& h, const PcdEngineBlock& block) {
    const uint8_t* p = static_cast<const uint8_t*>(block.data);
    if (!p || block.size < 40 || le32(p) != 40) return kImageReadError;
    const int32_t dibWidth = int32_t(le32(p + 4)), dibHeight = int32_t(le32(p + 8));
    const int bitCount = le16(p + 14);
    const uint32_t coloursUsed = le32(p + 32);
    if (bitCount != 24 || dibWidth < h.width || (dibHeight < 0 ? -int64_t(dibHeight) : dibHeight) < h.height)
        return kImageReadError;
    const uint64_t stride = (uint64_t(dibWidth) * 24 + 31) / 32 * 4;
    const uint64_t first = 40 + 4 * uint64_t(coloursUsed);
    if (coloursUsed > 256 || first + stride * uint64_t(h.height) > block.size) return kImageReadError;
    ImageResult result = kImageOk;
    for (int32_t i = 0; i < h.height && result == kImageOk; ++i) {
        std::memcpy(h.rowBuffer, p + first + stride * uint64_t(i), size_t(h.width) * 3);
        result = readerPutLines(ctx, 0, -1, 1);
    }
    return result;
}

ImageResult engineRead(const char* path, ReadContext* ctx) {
    PcdEngine e;
    e.library = loadEngineLibrary();
    if (!e.library) return kImageNotRecognised;
    void* handle = nullptr;
    if (!resolveEngine(&e) || e.open(path, &handle) != 0) {
        dynlibClose(e.library);
        return kImageNotRecognised;
    }
    const uint8_t choice = ctx->params.photoCdResolution;
    int step = choice <= 5 ? choice + 1 : 3;
    // A thumbnail is the smallest picture, standing in for the full one.
    const bool thumbnail = (ctx->params.flags & kLoadQuickThumbnail) != 0;
    int rotation = 0;
    bool fullSwapped = false;
    if (thumbnail) {
        e.getRotation(handle, &rotation);
        fullSwapped = (rotation & 4) != 0;
        step = 1;
    }
    e.setResolution(handle, step);
    e.setFormat(handle, 11);
    e.getRotation(handle, &rotation);
    const int32_t longSide = 192 << (step - 1), shortSide = 128 << (step - 1);
    const bool swapped = (rotation & 4) != 0;
    ImageHeaderRecord h;
    readerHeaderRgb(&h, kPcdFormat, swapped ? shortSide : longSide, swapped ? longSide : shortSide);
    h.layoutFlags = kRowReversed;  // B, G, R
    h.orientation = kOrientBottomUp;
    if (thumbnail) {
        h.fullWidth = fullSwapped ? 2048 : 3072;
        h.fullHeight = fullSwapped ? 3072 : 2048;
        h.fullBytesPerPlane = h.fullWidth * 3;
        h.fullBits = 8;
        h.fullComponents = 3;
    }
    ImageResult result = readerBeginImage(ctx, &h);
    if (result == kImageOk) {
        PcdEngineBlock block{nullptr, 0};
        if (e.loadImage(handle, 0, &block) != 0) result = kImageReadError;
        else result = engineDeliver(ctx, h, block);
        std::free(block.data);
        readerEndImage(ctx, 0, 0, nullptr);
    }
    e.close(handle);
    dynlibClose(e.library);
    return result;
}

}  // namespace

void pcdYccToRgb(int y, int c1, int c2, uint8_t* rgb) {
    const double yy = 1.407488 * y;
    rgb[0] = clampByte(yy + 1.3230336 * (c2 - 137));
    rgb[1] = clampByte(yy - 0.3954176 * (c1 - 156) - 0.67392 * (c2 - 137));
    rgb[2] = clampByte(yy + 2.0360448 * (c1 - 156));
}

ImageResult pcdRead(FileStream* stream, ReadContext* ctx) {
    // The engine reads by path; a test load decides the route.
    if (stream->path && *stream->path) {
        if (void* probe = loadEngineLibrary()) {
            dynlibClose(probe);
            return engineRead(stream->path, ctx);
        }
    }
    uint8_t header[kPcdHeaderBytes];
    if (streamSeek(stream, 0, SEEK_SET) != 0 || streamRead(header, 1, sizeof header, stream) != sizeof header)
        return kImageNotRecognised;
    if (std::memcmp(header, "PCD_OPA", 7) != 0 && std::memcmp(header + 2048, "PCD", 3) != 0)
        return kImageNotRecognised;
    // Stored turned a quarter: 1 and 3 stand upright by opposite turns; 2 is
    // read as stored, as ImageMagick reads it.
    const int orientation = header[kPcdOrientationOffset] & 3;
    const bool turned = orientation == 1 || orientation == 3;
    const PcdResolution& res = resolutionFor(ctx->params.photoCdResolution);
    if (streamSeek(stream, res.offset, SEEK_SET) != 0) return kImageReadError;

    const int32_t width = res.longSide, pairs = res.shortSide / 2;
    const size_t pairBytes = size_t(width) * 3;  // two Y rows and two half rows of chroma
    ImageHeaderRecord h;
    readerHeaderRgb(&h, kPcdFormat, turned ? res.shortSide : res.longSide, turned ? res.longSide : res.shortSide);
    h.bytesPerPlane = h.width * 3;
    // A turned picture keeps every row pair until all are read.
    uint8_t* rows = static_cast<uint8_t*>(std::calloc(turned ? size_t(pairs) : 1, pairBytes));
    if (!rows) return kImageNoMemory;
    ImageResult result = readerBeginImage(ctx, &h);
    if (result != kImageOk) {
        std::free(rows);
        return result;
    }
    uint8_t* out = h.rowBuffer;
    if (!turned) {
        for (int32_t k = 0; k < pairs && result == kImageOk; ++k) {
            if (streamRead(rows, 1, pairBytes, stream) != pairBytes) {
                result = kImageReadError;
                break;
            }
            const RowPair p = pairAt(rows, width);
            for (int half = 0; half < 2 && result == kImageOk; ++half) {
                const uint8_t* y = half ? p.y1 : p.y0;
                for (int32_t j = 0; j < width; ++j) pcdYccToRgb(y[j], p.c1[j / 2], p.c2[j / 2], out + 3 * j);
                result = readerPutLines(ctx, 0, 2 * k + half, 1);
            }
        }
    } else {
        int32_t read = 0;
        while (read < pairs && streamRead(rows + size_t(read) * pairBytes, 1, pairBytes, stream) == pairBytes) ++read;
        // Orientation 1 turns the scan a quarter counter-clockwise: column i
        // becomes output row (long side - 1 - i), its top pixel on the left.
        // Orientation 3 turns it clockwise: column i becomes row i, its
        // bottom pixel on the left.
        const bool clockwise = orientation == 3;
        const int32_t side = 2 * pairs;
        for (int32_t i = 0; i < width && result == kImageOk; ++i) {
            // Pairs the file does not hold stay black, as missing rows do.
            std::memset(out, 0, size_t(side) * 3);
            for (int32_t k = 0; k < read; ++k) {
                const RowPair p = pairAt(rows + size_t(k) * pairBytes, width);
                const int32_t x0 = clockwise ? side - 1 - 2 * k : 2 * k;
                const int32_t x1 = clockwise ? side - 2 - 2 * k : 2 * k + 1;
                pcdYccToRgb(p.y0[i], p.c1[i / 2], p.c2[i / 2], out + 3 * x0);
                pcdYccToRgb(p.y1[i], p.c1[i / 2], p.c2[i / 2], out + 3 * x1);
            }
            result = readerPutLines(ctx, 0, clockwise ? i : width - 1 - i, 1);
        }
        if (result == kImageOk && read < pairs) result = kImageReadError;
    }
    if (result == kImageReadError) readerSetTruncated(ctx, kPcdFormat);
    readerEndImage(ctx, 0, 0, nullptr);
    std::free(rows);
    return result;
}

// ---- format table rows
extern const FormatDescriptor fmtPcd = {kFormatProbe, "pcd", "Kodak Photo CD", "pcd", pcdRead,
    nullptr, nullptr, nullptr, {}, nullptr, 0, 0xEBD7EB};
