// OpenEXR through the RGBA interface of OpenEXR's C binding, read one scan
// line at a time; JPEG-LS through CharLS in one piece. Both libraries are
// loaded for the length of one call.
#include <ImfCRgbaFile.h>
#include <ImfPreviewImage.h>
// The one-call interface is the one the library keeps for loaders like this.
#define CHARLS_NO_DEPRECATED_WARNING
#include <charls/charls.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/checked.h"
#include "lib/core/pixelrows.h"
#include "lib/external/codeclibs.h"
#include "lib/external/codecs.h"
#include "lib/external/extlib.h"
#include "lib/core/format_table.h"

namespace {

// One list of entry points serves three uses: declaring the pointers in ExrApi, resolving them in
// exrRead and testing them through EXT_PRESENT. A name added here becomes a requirement, since
// exrRead refuses the file when one is null.
#define EXR_API(X)                                                                                                \
    X(ImfOpenInputFile) X(ImfCloseInputFile) X(ImfInputHeader) X(ImfHeaderDisplayWindow) X(ImfHeaderDataWindow)   \
    X(ImfInputSetFrameBuffer) X(ImfInputReadPixels) X(ImfHalfToFloatArray) X(ImfInputChannels) X(ImfErrorMessage)
#define EXT_PRESENT(n) &&api.n

// The two preview pointers stay outside the list, so a library without them still reads pictures;
// readExr tests both before use. They take the header as an ordinary first argument, which is
// where the Itanium C++ ABI passes the object of a member call.
struct ExrApi {
    EXR_API(EXT_DECLARE)
    // Previews live in the C++ interface only: its const header members,
    // called with the header that the C binding's handle stands for.
    bool (*hasPreview)(const ImfHeader*) = nullptr;
    const OPENEXR_IMF_INTERNAL_NAMESPACE::PreviewImage* (*preview)(const ImfHeader*) = nullptr;
};

// The second level makes the preprocessor expand the namespace macro first; with one level the
// string would hold the macro's own name.
#define EXR_STRINGIFY2(x) #x
#define EXR_STRINGIFY(x) EXR_STRINGIFY2(x)
// Mangled names of Header::hasPreviewImage() const and Header::previewImage()
// const in the library's versioned namespace.
std::string exrHeaderMember(const char* member) {
    // Itanium mangling puts each identifier's length in front of it. The namespace's length is
    // computed here, Header has its 6, and the caller's text brings its own, as in
    // "12previewImage".
    const std::string ns = EXR_STRINGIFY(OPENEXR_IMF_INTERNAL_NAMESPACE);
    return "_ZNK" + std::to_string(ns.size()) + ns + "6Header" + member + "Ev";
}


// Widest window a line buffer is made for.
constexpr int64_t kMaxExrWidth = int64_t(1) << 24;

// Linear light to 8 bits through the gamma curve, 65537 steps.
struct GammaTable {
    std::vector<uint8_t> v;
    explicit GammaTable(float gamma) : v(65537) {
        // A gamma that is zero, negative, infinite or NaN falls back to 1, a straight line.
        const double g = gamma > 0 && std::isfinite(gamma) ? gamma : 1.0;
        // Entry i stands for the light value i / 65536. With gamma 2, entry 16384 is 0.25, whose
        // root 0.5 gives 0.5 * 255 + 0.5 = 128.
        for (int i = 0; i <= 65536; ++i) {
            const double x = std::trunc(std::pow(i / 65536.0, 1.0 / g) * 255.0 + 0.5);
            v[size_t(i)] = uint8_t(std::clamp(x, 0.0, 255.0));
        }
    }
    uint8_t colour(float f) const {
        if (!(f > 0)) return 0;  // NaN too
        const float scaled = f * 65536.0f;
        // Tested before the conversion to int, which is undefined for values too large for it,
        // infinity among them.
        if (scaled >= 65536.0f) return 255;
        const int i = int(scaled);
        return i <= 0 ? 0 : v[size_t(i)];
    }
};

// Alpha is coverage and skips the gamma curve: 0.5 gives 128. NaN fails the first test and becomes
// 0.
uint8_t alphaByte(float a) {
    if (!(a > 0)) return 0;
    if (a >= 1.0f) return 255;
    return uint8_t(std::clamp(int(a * 255.0f + 0.5f), 0, 255));
}

// Delivers either the stored preview or the display window at 8 bits a sample. The file stays open
// for the caller to close.
ImageResult readExr(ReadContext* ctx, const ExrApi& api, ImfInputFile* file) {
    const ImfHeader* header = api.ImfInputHeader(file);
    if (!header) return kImageNotRecognised;
    int x0, y0, x1, y1;
    api.ImfHeaderDataWindow(header, &x0, &y0, &x1, &y1);
    api.ImfHeaderDisplayWindow(header, &x0, &y0, &x1, &y1);  // the picture is the display window
    // A negative origin is cut to 0, so a window from -10 to 99 gives 100 columns and loses the
    // ten on the left.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    const int64_t w = int64_t(x1) - x0 + 1, h = int64_t(y1) - y0 + 1;
    // All four channel bits must be set; a file with alpha but without one of the colours is
    // delivered with three components.
    const bool alpha = (api.ImfInputChannels(file) & IMF_WRITE_RGBA) == IMF_WRITE_RGBA;
    const int comps = alpha ? 4 : 3;
    // The width limit also keeps the row size within 32 bits: 2^24 pixels of 4 bytes are 2^26. The
    // differences above are taken in 64 bits because window corners can lie far apart.
    if (w < 1 || h < 1 || w > kMaxExrWidth || h > INT32_MAX || !libraryCheckImageSize(w, h, uint64_t(w) * comps))
        return kImageBadParameter;
    int dx0, dy0, dx1, dy1;
    api.ImfHeaderDataWindow(header, &dx0, &dy0, &dx1, &dy1);
    const int64_t dataWidth = int64_t(dx1) - dx0 + 1;
    // The data window sizes the line buffer and may differ from the display window, so it needs
    // its own check.
    if (dataWidth < 1 || dataWidth > kMaxExrWidth || dy1 < dy0) return kImageCorrupt;

    ImageHeaderRecord hd;
    readerHeaderPixels(&hd, "OpenEXR", int32_t(w), int32_t(h), int16_t(8 * comps));
    hd.bytesPerPlane = int32_t(w * comps);
    if ((ctx->params.flags & kLoadQuickThumbnail) && api.hasPreview && api.preview && api.hasPreview(header)) {
        const OPENEXR_IMF_INTERNAL_NAMESPACE::PreviewImage* p = api.preview(header);
        const int64_t pw = p ? int64_t(p->width()) : 0, ph = p ? int64_t(p->height()) : 0;
        if (pw >= 1 && ph >= 1 && pw <= kMaxExrWidth && ph <= INT32_MAX && p->pixels()) {
            // The full picture's measures must be saved before the preview's overwrite them.
            hd.fullWidth = hd.width;
            hd.fullHeight = hd.height;
            hd.fullBytesPerPlane = hd.bytesPerPlane;
            hd.fullBits = 8;
            hd.fullComponents = comps;
            hd.width = int32_t(pw);
            hd.height = int32_t(ph);
            hd.bytesPerPlane = int32_t(pw * comps);
            ImageResult result = readerBeginImage(ctx, &hd);
            if (result != kImageOk) return result;
            const OPENEXR_IMF_INTERNAL_NAMESPACE::PreviewRgba* px = p->pixels();
            for (int32_t row = 0; row < hd.height && result == kImageOk; ++row) {
                for (int32_t x = 0; x < hd.width; ++x) {
                    // Preview samples are already bytes and go out without the gamma table.
                    const auto& v = px[size_t(row) * size_t(pw) + size_t(x)];
                    uint8_t* out = hd.rowBuffer + size_t(x) * comps;
                    out[0] = v.r;
                    out[1] = v.g;
                    out[2] = v.b;
                    if (alpha) out[3] = v.a;
                }
                result = readerPutLines(ctx, 0, row, 1);
            }
            readerEndImage(ctx, 0, 0, nullptr);
            return result;
        }
    }
    ImageResult result = readerBeginImage(ctx, &hd);
    if (result != kImageOk) return result;

    const GammaTable table(ctx->params.exrGamma);
    std::vector<ImfRgba> line(static_cast<size_t>(dataWidth));
    // Four floats a pixel, in the order red, green, blue, alpha.
    std::vector<float> values(line.size() * 4);
    for (int32_t row = 0; row < hd.height && result == kImageOk; ++row) {
        const int64_t y = int64_t(y0) + row;
        // Pixels of the display window that the data window does not cover keep this zero: black,
        // and transparent where there is alpha.
        std::memset(hd.rowBuffer, 0, size_t(hd.bytesPerPlane));
        if (y >= dy0 && y <= dy1) {
            // Every line lands in the same buffer: x stride one pixel, y stride 0.
            ImfRgba* base = line.data() - dx0;
            // The library adds x to the base, so x = dx0 lands on line[0]; with dx0 = 100, x = 103
            // lands on line[3].
            if (!api.ImfInputSetFrameBuffer(file, base, 1, 0) || !api.ImfInputReadPixels(file, int(y), int(y))) {
                result = kImageReadError;
                break;
            }
            api.ImfHalfToFloatArray(int(values.size()), reinterpret_cast<const ImfHalf*>(line.data()), values.data());
            // Only the overlap of both windows is copied. With display columns 0 to 99 and data
            // columns 20 to 149, x runs from 20 to 99, reading from values[0] and writing from
            // column 20.
            const int64_t from = std::max<int64_t>(x0, dx0), to = std::min<int64_t>(x1, dx1);
            for (int64_t x = from; x <= to; ++x) {
                const float* v = &values[size_t(x - dx0) * 4];
                uint8_t* out = hd.rowBuffer + size_t(x - x0) * comps;
                // Colour is stored multiplied by alpha, in linear light.
                const float a = v[3];
                // Dividing undoes the multiplication: 0.25 stored at alpha 0.5 is 0.5. Alpha 0 is
                // left out to avoid a division by zero, and full alpha needs none.
                const bool partial = alpha && a > 0.0f && a < 1.0f;
                for (int k = 0; k < 3; ++k) out[k] = table.colour(partial ? v[k] / a : v[k]);
                if (alpha) out[3] = alphaByte(a);
            }
        }
        result = readerPutLines(ctx, 0, row, 1);
    }
    // Reached after a failed line too, so every successful readerBeginImage is matched by an end.
    readerEndImage(ctx, 0, 0, nullptr);
    return result;
}

}  // namespace

ImageResult exrRead(FileStream* stream, ReadContext* ctx) {
    // The library opens the file itself by name; the stream serves only to check the magic number.
    const char* path = stream && stream->path ? stream->path : ctx->path;
    if (!path) return kImageNotRecognised;
    uint8_t magic[4];
    if (streamSeek(stream, 0, SEEK_SET) != 0 || streamRead(magic, 1, 4, stream) != 4) return kImageReadError;
    if (magic[0] != 0x76 || magic[1] != 0x2F || magic[2] != 0x31 || magic[3] != 0x01) return kImageNotRecognised;
    // Has to stay in scope until the last call through api, including ImfCloseInputFile, as the
    // pointers lead into the loaded library.
    ExternalLibraryScope lib(kExtOpenExr);
    ExrApi api;
    if (!lib.handle) return kImageNotRecognised;
    {
        void* handle = lib.handle;
        EXR_API(EXT_RESOLVE)
        api.hasPreview = reinterpret_cast<decltype(api.hasPreview)>(
            externalSymbol(handle, exrHeaderMember("15hasPreviewImage").c_str()));
        api.preview = reinterpret_cast<decltype(api.preview)>(
            externalSymbol(handle, exrHeaderMember("12previewImage").c_str()));
    }
    if (!(true EXR_API(EXT_PRESENT))) return kImageNotRecognised;
    // Past the magic number, the library's own end-of-file answer means the file was cut.
    const auto ranOut = [&api] {
        const char* m = api.ImfErrorMessage();
        return m && std::strstr(m, "end of file") != nullptr;
    };
    ImfInputFile* file = api.ImfOpenInputFile(path);
    if (!file) return ranOut() ? readerCutShort(ctx, "EXR") : kImageNotRecognised;
    ImageResult result = readExr(ctx, api, file);
    api.ImfCloseInputFile(file);
    // Only a read error with the end-of-file text is marked as truncation, and a message already
    // set is kept.
    if (result == kImageReadError && ranOut() && !ctx->message[0]) readerSetTruncated(ctx, "EXR");
    api.ImfErrorMessage();  // fetched, not shown
    return result;
}

int exrIsAvailable(const FormatCheckContext*) { return externalLibraryPresent(kExtOpenExr); }

// ---- JPEG-LS

namespace {

#define JLS_API(X) X(JpegLsDecode) X(JpegLsReadHeader)

struct JlsApi {
    JLS_API(EXT_DECLARE)
};

}  // namespace

ImageResult jlsRead(FileStream* stream, ReadContext* ctx) {
    uint8_t soi[4];
    if (streamSeek(stream, 0, SEEK_SET) != 0 || streamRead(soi, 1, 4, stream) != 4) return kImageReadError;
    // Ordinary JPEG files begin with these bytes as well, so JpegLsReadHeader below has the final
    // say.
    if (soi[0] != 0xFF || soi[1] != 0xD8 || soi[2] != 0xFF) return kImageNotRecognised;
    ExternalLibraryScope lib(kExtCharls);
    JlsApi api;
    if (!lib.handle) return kImageNotRecognised;
    {
        void* handle = lib.handle;
        JLS_API(EXT_RESOLVE)
    }
    if (!api.JpegLsDecode || !api.JpegLsReadHeader) return kImageNotRecognised;
    std::vector<uint8_t> data;
    if (!readWholeStream(stream, &data)) return kImageNoMemory;
    // A cut stream gets its end marker, so the decoder stops at the end of
    // the data instead of searching on.
    if (data.size() < 2 || data[data.size() - 2] != 0xFF || data.back() != 0xD9) data.insert(data.end(), {0xFF, 0xD9});

    JlsParameters params;
    std::memset(&params, 0, sizeof params);
    // The value-initialised result is zero, the library's code for success.
    if (api.JpegLsReadHeader(data.data(), data.size(), &params, nullptr) != CharlsApiResultType{})
        return kImageNotRecognised;
    const int comps = params.components;
    if (params.width < 1 || params.height < 1 || (comps != 1 && comps != 3 && comps != 4) ||
        !libraryCheckImageSize(params.width, params.height, uint64_t(params.width) * comps))
        return kImageBadParameter;

    ImageHeaderRecord hd;
    readerHeaderPixels(&hd, "JPEG-LS", params.width, params.height, int16_t(8 * comps));
    hd.compression = kCompressLossless;
    hd.bytesPerPlane = comps * params.width;
    ImageResult result = readerBeginImage(ctx, &hd);
    if (result != kImageOk) return result;

    const size_t plane = size_t(params.width) * size_t(params.height);
    // Samples of more than 8 bits come from the decoder as native 16-bit words.
    const size_t sampleBytes = params.bitsPerSample > 8 ? 2 : 1;
    std::vector<uint8_t> pixels;
    // An unsupported depth leaves pixels empty; the error set here keeps the row loop from
    // touching it, while readerEndImage still runs.
    if (params.bitsPerSample < 2 || params.bitsPerSample > 16) {
        result = kImageReadError;
    } else {
        // The whole picture is decoded at once: 100 by 50 pixels with 3 components of 12 bits take
        // 100 * 50 * 3 * 2 = 30000 bytes.
        pixels.resize(plane * size_t(comps) * sampleBytes);
        if (api.JpegLsDecode(pixels.data(), pixels.size(), data.data(), data.size(), nullptr, nullptr) !=
            CharlsApiResultType{})
            result = kImageReadError;
    }
    // Samples of fewer than 8 bits are scaled up, deeper ones rounded to the nearest level.
    const int maxv = (1 << params.bitsPerSample) - 1;
    // CharLS gives planes for interleave none, whole pixels for line and sample.
    const bool planar = params.interleaveMode == charls::interleave_mode::none && comps > 1;
    for (int32_t y = 0; y < hd.height && result == kImageOk; ++y) {
        uint8_t* out = hd.rowBuffer;
        for (int32_t x = 0; x < hd.width; ++x)
            for (int k = 0; k < comps; ++k) {
                // Index in samples, not bytes. For 100 by 50 pixels with 3 components, k = 1, y =
                // 2 and x = 3 give 5000 + 200 + 3 = 5203 in planes and 203 * 3 + 1 = 610 in whole
                // pixels.
                size_t at;
                if (planar) at = size_t(k) * plane + size_t(y) * hd.width + x;
                else at = (size_t(y) * hd.width + x) * comps + k;
                if (sampleBytes == 2) {
                    uint16_t wide;
                    // Copied because the buffer is made of bytes and must not be read through a
                    // 16-bit pointer.
                    std::memcpy(&wide, pixels.data() + 2 * at, 2);
                    out[size_t(x) * comps + k] = sampleTo8(wide, uint32_t(maxv));
                    continue;
                }
                const int v = pixels[at];
                // At 4 bits the top value is 15, so 7 becomes 7 * 255 / 15 = 119; 8-bit samples
                // pass unchanged. The minimum holds a sample above the top value at 255.
                out[size_t(x) * comps + k] = uint8_t(maxv == 255 ? v : std::min(255, v * 255 / maxv));
            }
        result = readerPutLines(ctx, 0, y, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return result;
}

int jlsIsAvailable(const FormatCheckContext*) { return externalLibraryPresent(kExtCharls); }

// ---- format table rows
extern const FormatDescriptor fmtExr = {kFormatAlias, "exr", "OpenEXR", "exr",
    exrRead, nullptr, nullptr, exrIsAvailable};
// The null entries stand where the DDS row has its writer and writer capabilities, so this format
// is read only.
extern const FormatDescriptor fmtJls = {0, "jls", "Jpeg-LS", "jls", jlsRead, nullptr, nullptr, jlsIsAvailable};
