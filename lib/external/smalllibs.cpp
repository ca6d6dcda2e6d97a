// Valve textures, FLIF, Paint.NET, GoPro raw and XISF through libraries
// that Debian does not ship: each row is offered only when its library is
// in the plug-in folder. Every size a library reports is checked before a
// buffer is made from it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "lib/core/checked.h"
#include "lib/external/codec_adapter.h"
#include "lib/external/codeclibs.h"
#include "lib/external/codecs.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"

namespace {

// A library loaded for one call.
struct Lib {
    // Null means there is no library. Each reader and writer here tests this before it calls into
    // one.
    void* handle;
    explicit Lib(const char* name) : handle(codecLoadLibrary(name)) {}
    // Runs on every return path. The functions declare their Lib early and free the library's
    // objects by hand before returning, so that happens while its code is still loaded.
    ~Lib() { codecUnloadLibrary(handle); }
    // A copy would unload the same handle a second time.
    Lib(const Lib&) = delete;
    Lib& operator=(const Lib&) = delete;
    // F is the complete function pointer type. The cast is unchecked, so the type spelled out at
    // each call must match what the library exports.
    template <typename F>
    F get(const char* name) const {
        return reinterpret_cast<F>(codecResolveOne(handle, name));
    }
};

// The stream's own path wins and the context's is the fallback. The result can still be null,
// which callers test.
const char* pathOf(FileStream* s, ReadContext* ctx) { return s && s->path ? s->path : ctx->path; }

// The path as a wide string for the libraries that take one.
std::wstring widePath(const char* path) {
    std::wstring out;
    std::mbstate_t state{};
    const char* src = path;
    // With no destination this only counts the wide characters, without the terminator.
    const size_t n = std::mbsrtowcs(nullptr, &src, 0, &state);
    if (n == size_t(-1)) {  // not valid in the locale: byte for byte
        // The cast through uint8_t keeps bytes above 127 positive: 0xE9 becomes wide character
        // 0xE9 and not a negative value.
        for (const char* p = path; *p; ++p) out.push_back(wchar_t(uint8_t(*p)));
        return out;
    }
    out.resize(n);
    src = path;
    // The second pass converts from the first byte again, so it needs a fresh state as well as the
    // reset pointer.
    state = std::mbstate_t{};
    std::mbsrtowcs(&out[0], &src, n, &state);
    return out;
}

// Takes 64-bit values so that unsigned sizes are judged before they are narrowed: a width of
// 3000000000 fails here instead of turning negative as int32_t. Since && stops early, the row size
// is worked out only for a positive width.
bool sizeUsable(int64_t w, int64_t h, int64_t bytesPerPixel) {
    return w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX && libraryCheckImageSize(w, h, uint64_t(w) * bytesPerPixel);
}

void headerFor(ImageHeaderRecord* hd, const char* text, int32_t w, int32_t h, int planes, int bits) {
    readerHeaderPlanes(hd, text, w, h, int16_t(planes), int16_t(bits));
    // Interleaved pixels count as one plane, so `bits` is that of the whole pixel: 100 pixels of
    // 32 bits make 400 bytes. The product is formed in 64 bits.
    hd->bytesPerPlane = int32_t(int64_t(w) * bits / 8);
}

// Hands over rows of `stride` bytes from a buffer of whole rows.
ImageResult deliverRows(ReadContext* ctx, ImageHeaderRecord* hd, const uint8_t* data, size_t stride) {
    ImageResult result = kImageOk;
    // The source must hold at least this many bytes in each stride, and the row buffer must have
    // room for all planes.
    const size_t rowBytes = size_t(hd->bytesPerPlane) * size_t(hd->planes);
    for (int32_t y = 0; y < hd->height && result == kImageOk; ++y) {
        std::memcpy(hd->rowBuffer, data + size_t(y) * stride, rowBytes);
        // A row that is not accepted ends the loop, and its result goes back to the caller, which
        // still has to end the image.
        result = readerPutLines(ctx, 0, y, 1);
    }
    return result;
}

}  // namespace

// ---- Valve textures

namespace {

typedef unsigned char vlBool;
typedef unsigned int vlUInt;
// Pixel format numbers for the last argument of vlImageConvert, the format to convert to.
constexpr vlUInt kVtfRgba8888 = 0, kVtfRgb888 = 2;
// Either of these image flags makes the reader ask for four components instead of three.
constexpr vlUInt kVtfOneBitAlpha = 0x1000, kVtfEightBitAlpha = 0x2000;

}  // namespace

ImageResult vtfRead(FileStream* stream, ReadContext* ctx) {
    const char* path = pathOf(stream, ctx);
    Lib lib("VTFLib");
    if (!lib.handle || !path) return kImageNotRecognised;
    auto init = lib.get<vlBool (*)()>("vlInitialize");
    auto shutdown = lib.get<void (*)()>("vlShutdown");
    auto createImage = lib.get<vlBool (*)(vlUInt*)>("vlCreateImage");
    auto bindImage = lib.get<vlBool (*)(vlUInt)>("vlBindImage");
    auto deleteImage = lib.get<void (*)(vlUInt)>("vlDeleteImage");
    auto createMaterial = lib.get<vlBool (*)(vlUInt*)>("vlCreateMaterial");
    auto bindMaterial = lib.get<vlBool (*)(vlUInt)>("vlBindMaterial");
    auto deleteMaterial = lib.get<void (*)(vlUInt)>("vlDeleteMaterial");
    auto load = lib.get<vlBool (*)(const char*, vlBool)>("vlImageLoad");
    auto flags = lib.get<vlUInt (*)()>("vlImageGetFlags");
    auto width = lib.get<vlUInt (*)()>("vlImageGetWidth");
    auto height = lib.get<vlUInt (*)()>("vlImageGetHeight");
    auto format = lib.get<vlUInt (*)()>("vlImageGetFormat");
    auto data = lib.get<uint8_t* (*)(vlUInt, vlUInt, vlUInt, vlUInt)>("vlImageGetData");
    auto convert = lib.get<vlBool (*)(uint8_t*, uint8_t*, vlUInt, vlUInt, vlUInt, vlUInt)>("vlImageConvert");
    // All functions are required up front, so nothing below has to back out halfway over a missing
    // one.
    if (!init || !shutdown || !createImage || !bindImage || !deleteImage || !createMaterial || !bindMaterial ||
        !deleteMaterial || !load || !flags || !width || !height || !format || !data || !convert)
        return kImageNotRecognised;
    if (!init()) return kImageNotRecognised;
    // The load call and the getters take no image handle: they work on what is bound, so creating
    // and binding must come first.
    vlUInt image = 0, material = 0;
    createImage(&image);
    bindImage(image);
    createMaterial(&material);
    bindMaterial(material);
    ImageResult result = kImageNotRecognised;
    if (load(path, 0)) {
        const bool alpha = (flags() & (kVtfOneBitAlpha | kVtfEightBitAlpha)) != 0;
        const int comps = alpha ? 4 : 3;
        const vlUInt w = width(), h = height();
        // Checked while width and height are still unsigned, before the casts to int32_t and
        // before the pixel buffer is sized from them.
        if (!sizeUsable(w, h, comps)) {
            result = kImageCorrupt;
        } else {
            ImageHeaderRecord hd;
            headerFor(&hd, "Valve Texture", int32_t(w), int32_t(h), 1, 8 * comps);
            result = readerBeginImage(ctx, &hd);
            if (result == kImageOk) {
                // One block for the whole converted picture: 256 by 128 with alpha takes 256 * 128
                // * 4 = 131072 bytes.
                std::vector<uint8_t> pixels(size_t(w) * h * comps);
                uint8_t* src = data(0, 0, 0, 0);
                // format() names the layout the data is in now, the last argument the one wanted.
                // Missing data and a failed conversion both become a read error, and the image is
                // still ended.
                if (src && convert(src, pixels.data(), w, h, format(), alpha ? kVtfRgba8888 : kVtfRgb888))
                    result = deliverRows(ctx, &hd, pixels.data(), size_t(w) * comps);
                else
                    result = kImageReadError;
                readerEndImage(ctx, 0, 0, nullptr);
            }
        }
    }
    // Runs after a failed load as well. Both objects go before vlShutdown, and the library itself
    // is unloaded only on return.
    deleteMaterial(material);
    deleteImage(image);
    shutdown();
    return result;
}

// ---- FLIF

ImageResult flifRead(FileStream* stream, ReadContext* ctx) {
    const char* path = pathOf(stream, ctx);
    Lib lib("libflif");
    if (!lib.handle || !path) return kImageNotRecognised;
    auto create = lib.get<void* (*)()>("flif_create_decoder");
    auto destroy = lib.get<void (*)(void*)>("flif_destroy_decoder");
    auto decodeFile = lib.get<int32_t (*)(void*, const char*)>("flif_decoder_decode_file");
    auto getImage = lib.get<void* (*)(void*, size_t)>("flif_decoder_get_image");
    auto width = lib.get<uint32_t (*)(void*)>("flif_image_get_width");
    auto height = lib.get<uint32_t (*)(void*)>("flif_image_get_height");
    auto readRow = lib.get<void (*)(void*, uint32_t, void*, size_t)>("flif_image_read_row_RGBA8");
    if (!create || !destroy || !decodeFile || !getImage || !width || !height || !readRow) return kImageNotRecognised;
    void* decoder = create();
    if (!decoder) return kImageNotRecognised;
    ImageResult result = kImageNotRecognised;
    // Index 0 asks for the first image only. A failed decode leaves null, so the file counts as
    // not recognised.
    void* image = decodeFile(decoder, path) ? getImage(decoder, 0) : nullptr;
    if (image) {
        const uint32_t w = width(image), h = height(image);
        if (!sizeUsable(w, h, 4)) {
            result = kImageCorrupt;
        } else {
            ImageHeaderRecord hd;
            headerFor(&hd, "FLIF", int32_t(w), int32_t(h), 1, 32);
            hd.compression = kCompressLossless;
            result = readerBeginImage(ctx, &hd);
            if (result == kImageOk) {
                for (uint32_t y = 0; y < h && result == kImageOk; ++y) {
                    // Rows come as RGBA whatever the file holds, which is why the header always
                    // says 32 bits. They go straight into the row buffer, with no copy of the
                    // picture in between.
                    readRow(image, y, hd.rowBuffer, size_t(hd.bytesPerPlane));
                    result = readerPutLines(ctx, 0, int(y), 1);
                }
                readerEndImage(ctx, 0, 0, nullptr);
            }
        }
    }
    // The image is fetched through the decoder and has no release call of its own here, so the
    // decoder must stay until the last row is read.
    destroy(decoder);
    return result;
}

ImageResult flifWrite(StreamSource* target, WriteContext* ctx) {
    // Opening the target first reports a place that cannot be written as kImageCannotCreate,
    // before any encoding work.
    FileStream* out = streamOpen(target, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    streamClose(out);  // the library writes the file by its path
    Lib lib("libflif");
    auto create = lib.get<void* (*)()>("flif_create_encoder");
    auto destroy = lib.get<void (*)(void*)>("flif_destroy_encoder");
    auto encodeFile = lib.get<int32_t (*)(void*, const char*)>("flif_encoder_encode_file");
    auto destroyImage = lib.get<void (*)(void*)>("flif_destroy_image");
    auto addImage = lib.get<void (*)(void*, void*)>("flif_encoder_add_image");
    auto createImage = lib.get<void* (*)(uint32_t, uint32_t)>("flif_create_image");
    auto writeRow = lib.get<void (*)(void*, uint32_t, const void*, size_t)>("flif_image_write_row_RGBA8");
    auto setLossy = lib.get<void (*)(void*, int32_t)>("flif_encoder_set_lossy");
    auto setLearnRepeat = lib.get<void (*)(void*, uint32_t)>("flif_encoder_set_learn_repeat");
    if (!lib.handle || !create || !destroy || !encodeFile || !destroyImage || !addImage || !createImage ||
        !writeRow || !setLossy || !setLearnRepeat)
        return kImageNotRecognised;
    void* encoder = create();
    if (!encoder) return kImageNotRecognised;
    // The library counts loss, not quality: 80 becomes 20, and a negative quality is clamped and
    // becomes 100. At exactly 100 the setting is not touched.
    if (ctx->params.quality != 100) setLossy(encoder, 100 - std::clamp<int>(ctx->params.quality, 0, 100));
    setLearnRepeat(encoder, 1);

    WriteHeaderRecord hd;
    writerHeaderInit(&hd);
    std::snprintf(hd.formatName, sizeof hd.formatName, "FLIF");
    hd.planes = 1;
    hd.bitsPerPlane = 32;
    // Rows are asked for as 4 bytes per pixel whatever the source depth, to match the RGBA row
    // function.
    hd.bytesPerPlane = 4 * ctx->width;
    ImageResult result = writerBeginWrite(ctx, &hd);
    if (result != kImageOk) {
        destroy(encoder);
        return result;
    }
    void* image = createImage(uint32_t(ctx->width), uint32_t(ctx->height));
    if (!image) {
        // From here on both the begun write and the encoder are open, so each way out has to close
        // both.
        writerEndWrite(ctx);
        destroy(encoder);
        return kImageNotRecognised;
    }
    // A source of any other depth has no alpha to pass on, so the fourth byte of every pixel is
    // set to 255: for x = 2 that is byte 11.
    const bool opaque = ctx->bitsPerPixel != 32;
    for (int32_t y = 0; y < ctx->height && result == kImageOk; ++y) {
        result = writerGetLines(ctx, y, 1);
        if (result != kImageOk) break;
        if (opaque)
            for (int32_t x = 0; x < ctx->width; ++x) hd.rowBuffer[4 * size_t(x) + 3] = 255;
        writeRow(image, uint32_t(y), hd.rowBuffer, size_t(hd.bytesPerPlane));
    }
    // Only a complete picture reaches the encoder; after a failed row, nothing is encoded and just
    // the cleanup remains.
    if (result == kImageOk) {
        addImage(encoder, image);
        if (!encodeFile(encoder, target->path)) result = kImageWriteError;
    }
    // The encoder was handed this image, so it is destroyed only after the encoding is over.
    destroyImage(image);
    destroy(encoder);
    writerEndWrite(ctx);
    return result;
}

// ---- Paint.NET

ImageResult pdnRead(FileStream* stream, ReadContext* ctx) {
    const char* path = pathOf(stream, ctx);
    Lib lib("paintnetlib");
    // The pixels come in one block (BGRA rows) that the library allocates
    // with malloc and the caller frees.
    auto load = lib.get<int32_t (*)(const wchar_t*, int32_t*, int32_t*, void**)>("LoadPaintNetFile");
    if (!lib.handle || !load || !path) return kImageNotRecognised;
    // Optional, unlike the load function: its answer is not used, and a library without it still
    // reads pictures.
    if (auto lastError = lib.get<int32_t (*)()>("GetLastError")) lastError();
    int32_t w = 0, h = 0;
    void* pixels = nullptr;
    const std::wstring wide = widePath(path);
    // The return value is not looked at. The outputs start as 0 and null, and any of them still so
    // afterwards means that no picture came.
    load(wide.c_str(), &w, &h, &pixels);
    ImageResult result;
    if (!w || !h || !pixels) {
        result = kImageNotRecognised;
    } else if (!sizeUsable(w, h, 4)) {
        result = kImageCorrupt;
    } else {
        ImageHeaderRecord hd;
        headerFor(&hd, "Paint.net", w, h, 1, 32);
        // The block is passed on in its BGRA order; the flag tells the reader, so no bytes are
        // swapped here.
        hd.layoutFlags |= kRowBgra;
        result = readerBeginImage(ctx, &hd);
        if (result == kImageOk) {
            result = deliverRows(ctx, &hd, static_cast<const uint8_t*>(pixels), size_t(w) * 4);
            readerEndImage(ctx, 0, 0, nullptr);
        }
    }
    // Reached from all three outcomes, so a block with an unusable size is freed too; free()
    // accepts null.
    std::free(pixels);
    return result;
}

// ---- GoPro raw

ImageResult gprRead(FileStream* stream, ReadContext* ctx) {
    Lib lib("gpr");
    auto load = lib.get<void* (*)(const void*, size_t, int32_t*, int32_t*, uint8_t**, int32_t)>("gpr_load");
    auto release = lib.get<void (*)(void*)>("gpr_load_free");
    if (!lib.handle || !load || !release) return kImageNotRecognised;
    std::vector<uint8_t> data;
    // These two tests repeat those in readWholeStream so that a file that is too large answers
    // kImageNoMemory instead of the plain read error.
    if (!stream || stream->size <= 0 || stream->size >= kNoFileSize) return kImageReadError;
    if (uint64_t(stream->size) > libraryLimits().maxPixelBytes) return kImageNoMemory;
    if (!readWholeStream(stream, &data)) return kImageReadError;
    int32_t w = 0, h = 0;
    uint8_t* pixels = nullptr;
    // A quick thumbnail load is passed to the library as 1 in the last argument, any other load as
    // 0.
    const bool reduced = (ctx->params.flags & kLoadQuickThumbnail) != 0;
    void* handle = load(data.data(), data.size(), &w, &h, &pixels, reduced ? 1 : 0);
    if (!handle) return kImageReadError;
    ImageResult result;
    // The handle is valid here even when the pixels are missing or the size is unusable, so this
    // path goes on to the release as well.
    if (!pixels || !sizeUsable(w, h, 3)) {
        result = kImageCorrupt;
    } else {
        ImageHeaderRecord hd;
        headerFor(&hd, "GoPro RAW", w, h, 1, 24);
        hd.fullWidth = w;
        hd.fullHeight = h;
        hd.fullBits = 12;
        hd.fullComponents = 3;
        result = readerBeginImage(ctx, &hd);
        if (result == kImageOk) {
            result = deliverRows(ctx, &hd, pixels, size_t(w) * 3);
            readerEndImage(ctx, 0, 0, nullptr);
        }
    }
    // The pixels have no free call of their own, so this comes after the last row is delivered.
    // The file data in the vector outlives it.
    release(handle);
    return result;
}

// ---- XISF

ImageResult xisfRead(FileStream* stream, ReadContext* ctx) {
    const char* path = pathOf(stream, ctx);
    Lib lib("xisf");
    auto open = lib.get<void* (*)(const wchar_t*, int32_t*, int32_t*, int32_t*)>("open");
    auto readLine = lib.get<int32_t (*)(void*, uint8_t*, int32_t)>("readLine");
    auto close = lib.get<void (*)(void*)>("close");
    if (!lib.handle || !open || !readLine || !close || !path) return kImageNotRecognised;
    int32_t w = 0, h = 0, channels = 0;
    const std::wstring wide = widePath(path);
    void* handle = open(wide.c_str(), &w, &h, &channels);
    if (!handle) return kImageNotRecognised;
    ImageResult result;
    // The channel count is bounded first because it is the bytes per pixel in the size check and
    // the number of planes in the header.
    if (channels < 1 || channels > 16 || !sizeUsable(w, h, channels)) {
        result = kImageCorrupt;
    } else {
        ImageHeaderRecord hd;
        headerFor(&hd, "XISF", w, h, channels, 8);
        result = readerBeginImage(ctx, &hd);
        if (result == kImageOk) {
            for (int32_t y = 0; y < h && result == kImageOk; ++y) {
                // One call fills the row for all channels, w * channels bytes: 300 for a width of
                // 100 with 3 channels. An answer of 0 ends the load as a read error.
                if (!readLine(handle, hd.rowBuffer, y)) result = kImageReadError;
                else result = readerPutLines(ctx, 0, y, 1);
            }
            readerEndImage(ctx, 0, 0, nullptr);
        }
    }
    // Also closes a file whose size or channel count was turned down.
    close(handle);
    return result;
}

// ---- format table rows
extern const FormatDescriptor fmtVtf = {kFormatAlias, "vtf", "Valve Texture format", "vtf",
    vtfRead, nullptr, nullptr, [](const FormatCheckContext* ctx) { return formatLibraryPresent(ctx, "VTFLib"); }};
// The one row here with a writer. The name in its check must stay the same as the one that
// flifRead and flifWrite load.
extern const FormatDescriptor fmtFlif = {0, "flif", "FLIF", "flif",
    flifRead, flifWrite, writeCapsThreeFourChannel,
    [](const FormatCheckContext* ctx) { return formatLibraryPresent(ctx, "libflif"); }};
extern const FormatDescriptor fmtGpr = {0, "gpr", "GoPro Raw", "gpr",
    gprRead, nullptr, nullptr, [](const FormatCheckContext* ctx) { return formatLibraryPresent(ctx, "gpr"); }};
extern const FormatDescriptor fmtPdn = {kFormatAlias, "pdn", "Paint.net", "pdn",
    pdnRead, nullptr, nullptr, [](const FormatCheckContext* ctx) { return formatLibraryPresent(ctx, "paintnetlib"); }};
// The check names the library that xisfRead loads; if the two differed, the format could be
// offered without being readable.
extern const FormatDescriptor fmtXisf = {0, "xisf", "XISF", "xisf",
    xisfRead, nullptr, nullptr, [](const FormatCheckContext* ctx) { return formatLibraryPresent(ctx, "xisf"); }};
