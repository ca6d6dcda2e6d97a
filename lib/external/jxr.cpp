// JPEG XR through jxrlib, loaded when a JPEG XR file is first read or
// written: its factories, decoder, encoder and format converter driven the
// way its sample programs drive them.
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lib/core/checked.h"
#include "lib/core/metadata.h"
#include "lib/core/pixelrows.h"
#include "lib/external/codeclibs.h"
#include "lib/external/codec_adapter.h"
#include "lib/external/codecs.h"
#include "lib/external/extlib.h"
#include "lib/platform/subprocess.h"

// jxrlib's headers come last: they define min and max as macros.
#define __ANSI__
#define DISABLE_PERF_MEASUREMENT
#include <JXRGlue.h>
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"
#undef __ANSI__
#undef min
#undef max

namespace {

// What the code below calls of jxrlib by name: its entry points and the pixel
// formats and codec it names, which are data inside the library. The library
// is loaded once and kept for the process, so that the data stays put.
#define JXR_FUNCTIONS(X) X(PKCreateFactory) X(PKCreateCodecFactory) X(GetImageDecodeIID) X(PixelFormatLookup)
// clang-format off
#define JXR_DATA(X)                                                                                       \
    X(GUID_PKPixelFormat8bppGray) X(GUID_PKPixelFormat32bppGrayFloat) X(GUID_PKPixelFormatBlackWhite)     \
    X(GUID_PKPixelFormat16bppRGB555) X(GUID_PKPixelFormat16bppRGB565) X(GUID_PKPixelFormat24bppBGR)       \
    X(GUID_PKPixelFormat24bppRGB) X(GUID_PKPixelFormat32bppBGRA) X(GUID_PKPixelFormat32bppPBGRA)          \
    X(GUID_PKPixelFormat32bppRGB101010) X(GUID_PKPixelFormat32bppRGBA) X(GUID_PKPixelFormat96bppRGBFloat) \
    X(GUID_PKPixelFormat128bppRGBAFloat) X(IID_PKImageWmpEncode)
// clang-format on
#define JXR_DATA_DECLARE(n) decltype(::n)* n = nullptr;
#define JXR_DATA_RESOLVE(n) api.n = static_cast<decltype(::n)*>(externalSymbol(handle, #n));
#define JXR_PRESENT(n) &&api.n

struct JxrApi {
    bool loaded = false;
    JXR_FUNCTIONS(EXT_DECLARE)
    JXR_DATA(JXR_DATA_DECLARE)
};

const JxrApi& jxrApi() {
    static const JxrApi loaded = [] {
        JxrApi api;
        void* handle = externalLibraryOpen(kExtJxr);
        if (!handle) return api;
        JXR_FUNCTIONS(EXT_RESOLVE)
        JXR_DATA(JXR_DATA_RESOLVE)
        api.loaded = true JXR_FUNCTIONS(JXR_PRESENT) JXR_DATA(JXR_PRESENT);
        if (!api.loaded) externalLibraryClose(handle);
        return api;
    }();
    return loaded;
}

}  // namespace

// From here on the names stand for the loaded library's (a macro's own name
// in its expansion is not expanded again).
#define PKCreateFactory (jxrApi().PKCreateFactory)
#define PKCreateCodecFactory (jxrApi().PKCreateCodecFactory)
#define GetImageDecodeIID (jxrApi().GetImageDecodeIID)
#define PixelFormatLookup (jxrApi().PixelFormatLookup)
#define JXR_DATA_NAME(n) (*jxrApi().n)
#define GUID_PKPixelFormat8bppGray JXR_DATA_NAME(GUID_PKPixelFormat8bppGray)
#define GUID_PKPixelFormat32bppGrayFloat JXR_DATA_NAME(GUID_PKPixelFormat32bppGrayFloat)
#define GUID_PKPixelFormatBlackWhite JXR_DATA_NAME(GUID_PKPixelFormatBlackWhite)
#define GUID_PKPixelFormat16bppRGB555 JXR_DATA_NAME(GUID_PKPixelFormat16bppRGB555)
#define GUID_PKPixelFormat16bppRGB565 JXR_DATA_NAME(GUID_PKPixelFormat16bppRGB565)
#define GUID_PKPixelFormat24bppBGR JXR_DATA_NAME(GUID_PKPixelFormat24bppBGR)
#define GUID_PKPixelFormat24bppRGB JXR_DATA_NAME(GUID_PKPixelFormat24bppRGB)
#define GUID_PKPixelFormat32bppBGRA JXR_DATA_NAME(GUID_PKPixelFormat32bppBGRA)
#define GUID_PKPixelFormat32bppPBGRA JXR_DATA_NAME(GUID_PKPixelFormat32bppPBGRA)
#define GUID_PKPixelFormat32bppRGB101010 JXR_DATA_NAME(GUID_PKPixelFormat32bppRGB101010)
#define GUID_PKPixelFormat32bppRGBA JXR_DATA_NAME(GUID_PKPixelFormat32bppRGBA)
#define GUID_PKPixelFormat128bppRGBAFloat JXR_DATA_NAME(GUID_PKPixelFormat128bppRGBAFloat)
#define GUID_PKPixelFormat96bppRGBFloat JXR_DATA_NAME(GUID_PKPixelFormat96bppRGBFloat)
#define IID_PKImageWmpEncode JXR_DATA_NAME(IID_PKImageWmpEncode)

namespace {

// A jxrlib failure as our result: its negative code kept in 16 bits.
ImageResult jxrError(ERR err) { return ImageResult(uint16_t(int16_t(err))); }

const char* extensionOf(const char* path) {
    const char* dot = std::strrchr(path, '.');
    const char* slash = std::strrchr(path, '/');
    return dot && (!slash || dot > slash) ? dot : nullptr;
}

// Samples deeper than 8 bits, as the converter delivers them: 16-bit
// integers, or 32-bit floats (fixed-point and half-float sources widened).
enum class DeepSample { None, U16, Float };

struct Output {
    const PKPixelFormatGUID* format;  // what the converter delivers
    int bits;                         // of our rows
    uint32_t layout;
    bool packed101010 = false;           // 10-10-10 words we unpack
    DeepSample deep = DeepSample::None;  // deep samples we bring to 8 bits ourselves
    int stride = 0;                      // deep samples a delivered pixel takes
    int colours = 0;                     // 1 grey or 3 red, green, blue, then alpha when
    bool alpha = false;                  //   the source has it
    bool premultiplied = false;
};

bool sameFormat(const PKPixelFormatGUID& a, const PKPixelFormatGUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A grey or RGB source of 16-bit integers, fixed-point numbers or floats:
// delivered as 16-bit integers or widened to floats, and brought to 8 bits
// here, since jxrlib's own way to 8 bits from these mistakes the samples.
bool deepOutput(const PKPixelFormatGUID& f, Output* out) {
    PKPixelInfo pi;
    std::memset(&pi, 0, sizeof pi);
    pi.pGUIDPixFmt = &f;
    if (PixelFormatLookup(&pi, LOOKUP_FORWARD) < 0) return false;
    const BITDEPTH_BITS bd = pi.bdBitDepth;
    if (bd != BD_16 && bd != BD_16S && bd != BD_16F && bd != BD_32S && bd != BD_32F) return false;
    if ((pi.cfColorFormat != Y_ONLY && pi.cfColorFormat != CF_RGB) || (pi.grBit & PK_pixfmtBGR)) return false;
    Output o = {&f, 8, 0};
    o.colours = pi.cfColorFormat == Y_ONLY ? 1 : 3;
    o.alpha = o.colours == 3 && (pi.grBit & PK_pixfmtHasAlpha);
    o.premultiplied = o.alpha && (pi.grBit & PK_pixfmtPreMul);
    o.bits = 8 * (o.colours + (o.alpha ? 1 : 0));
    if (bd == BD_16 || bd == BD_32F) {
        o.deep = bd == BD_16 ? DeepSample::U16 : DeepSample::Float;
        o.stride = int(pi.cbitUnit / (bd == BD_16 ? 16 : 32));
    } else {
        o.deep = DeepSample::Float;
        o.format = o.colours == 1 ? &GUID_PKPixelFormat32bppGrayFloat
                   : o.alpha      ? &GUID_PKPixelFormat128bppRGBAFloat
                                  : &GUID_PKPixelFormat96bppRGBFloat;
        o.stride = o.colours == 1 ? 1 : o.alpha ? 4 : 3;
    }
    if (o.stride < o.colours + (o.alpha ? 1 : 0)) return false;
    *out = o;
    return true;
}

// The rows we take for a decoder format: as they are where our row
// converters know the layout, deep samples brought to 8 bits by us, else
// converted to 8-bit RGB, RGBA or grey.
Output outputFor(const PKPixelFormatGUID& f) {
    auto is = [&](const PKPixelFormatGUID& g) { return sameFormat(f, g); };
    Output deep;
    if (deepOutput(f, &deep)) return deep;
    if (is(GUID_PKPixelFormat8bppGray)) return {&GUID_PKPixelFormat8bppGray, 8, 0};
    if (is(GUID_PKPixelFormat32bppRGB101010)) return {&GUID_PKPixelFormat32bppRGB101010, 24, 0, true};
    if (is(GUID_PKPixelFormat16bppRGB555)) return {&GUID_PKPixelFormat16bppRGB555, 16, kRow555};
    if (is(GUID_PKPixelFormat16bppRGB565)) return {&GUID_PKPixelFormat16bppRGB565, 16, kRow565};
    if (is(GUID_PKPixelFormat24bppBGR)) return {&GUID_PKPixelFormat24bppBGR, 24, kRowReversed};
    if (is(GUID_PKPixelFormat24bppRGB)) return {&GUID_PKPixelFormat24bppRGB, 24, 0};
    if (is(GUID_PKPixelFormat32bppBGRA) || is(GUID_PKPixelFormat32bppPBGRA))
        return {&GUID_PKPixelFormat32bppBGRA, 32, kRowBgra};
    if (is(GUID_PKPixelFormat32bppRGBA)) return {&GUID_PKPixelFormat32bppRGBA, 32, 0};
    if (is(GUID_PKPixelFormatBlackWhite)) return {&GUID_PKPixelFormat8bppGray, 8, 0};
    return {&GUID_PKPixelFormat24bppRGB, 24, 0};
}

uint8_t unitToByte(float v) {
    if (!(v > 0)) return 0;  // negative, zero and NaN
    if (v >= 1) return 255;
    return uint8_t(std::lround(v * 255.0f));
}

// One delivered row of deep samples as our 8-bit row.
void reduceDeepRow(const Output& out, const uint8_t* in, I32 width, uint8_t* row) {
    const int keep = out.colours + (out.alpha ? 1 : 0);
    for (I32 x = 0; x < width; ++x) {
        const uint8_t* px = in + size_t(x) * size_t(out.stride) * (out.deep == DeepSample::U16 ? 2 : 4);
        uint16_t u[4] = {};
        float v[4] = {};
        for (int k = 0; k < keep; ++k) {
            if (out.deep == DeepSample::U16) {
                std::memcpy(&u[k], px + 2 * k, 2);
                v[k] = float(u[k]) / 65535.0f;
            } else {
                std::memcpy(&v[k], px + 4 * k, 4);
            }
        }
        // Straight colour under a premultiplied source's alpha.
        if (out.premultiplied && v[3] > 0)
            for (int k = 0; k < 3; ++k) v[k] /= v[3];
        uint8_t* o = row + size_t(x) * size_t(keep);
        for (int k = 0; k < keep; ++k)
            o[k] = out.deep == DeepSample::U16 && !out.premultiplied ? sample16To8(u[k]) : unitToByte(v[k]);
    }
}

struct Session {
    PKFactory* factory = nullptr;
    PKCodecFactory* codecs = nullptr;
    PKImageDecode* decoder = nullptr;
    PKImageEncode* encoder = nullptr;
    PKFormatConverter* converter = nullptr;
    WMPStream* stream = nullptr;
    ~Session() {
        if (converter) converter->Release(&converter);
        if (decoder) decoder->Release(&decoder);  // closes the stream it owns
        if (encoder) encoder->Release(&encoder);  // closes its stream
        if (stream) stream->Close(&stream);       // one nobody took
        if (codecs) codecs->Release(&codecs);
        if (factory) factory->Release(&factory);
    }
};

// One descriptive value as an information entry: numbers as numbers,
// texts (wide ones cut to 8 bits) kept within their block, since jxrlib
// hands them over without a length.
void addInfo(ReadContext* ctx, const char* name, const DPKPROPVARIANT& v) {
    switch (v.vt) {
    case DPKVT_UI1: readerAddInfoInt(ctx, name, v.VT.bVal); break;
    case DPKVT_UI2: readerAddInfoInt(ctx, name, v.VT.uiVal); break;
    case DPKVT_UI4: readerAddInfoInt(ctx, name, int32_t(std::min<U32>(v.VT.ulVal, INT32_MAX))); break;
    case DPKVT_LPSTR:
        if (v.VT.pszVal) {
            const size_t n = strnlen(v.VT.pszVal, malloc_usable_size(v.VT.pszVal));
            readerAddInfo(ctx, name, v.VT.pszVal, int32_t(std::min<size_t>(n, 4096)));
        }
        break;
    case DPKVT_LPWSTR:
        if (v.VT.pwszVal) {
            const size_t cap = malloc_usable_size(v.VT.pwszVal) / 2;
            std::string text;
            for (size_t i = 0; i < cap && i < 4096 && v.VT.pwszVal[i]; ++i)
                text.push_back(v.VT.pwszVal[i] < 256 ? char(v.VT.pwszVal[i]) : '?');
            readerAddInfo(ctx, name, text.data(), int32_t(text.size()));
        }
        break;
    default: break;
    }
}

void addDescriptiveMetadata(ReadContext* ctx, PKImageDecode* decoder) {
    DESCRIPTIVEMETADATA m;
    std::memset(&m, 0, sizeof m);
    if (decoder->GetDescriptiveMetadata(decoder, &m) < 0) return;
    const std::pair<const char*, const DPKPROPVARIANT*> entries[] = {
        {"Artist", &m.pvarArtist},
        {"Camera Maker", &m.pvarCameraMake},
        {"Camera Model", &m.pvarCameraModel},
        {"Caption", &m.pvarCaption},
        {"Copyright", &m.pvarCopyright},
        {"Date Time", &m.pvarDateTime},
        {"Document Name", &m.pvarDocumentName},
        {"Host computer", &m.pvarHostComputer},
        {"Image Description", &m.pvarImageDescription},
        {"Page Name", &m.pvarPageName},
        {"Page Number", &m.pvarPageNumber},
        {"Rating Stars", &m.pvarRatingStars},
        {"Rating Value", &m.pvarRatingValue},
        {"Software", &m.pvarSoftware},
    };
    for (const auto& e : entries) addInfo(ctx, e.first, *e.second);
}

ImageResult decode(ReadContext* ctx, Session& s) {
    addDescriptiveMetadata(ctx, s.decoder);
    U32 frames = 1;
    if (s.decoder->GetFrameCount(s.decoder, &frames) < 0) frames = 1;
    ctx->imageCount = int32_t(frames);
    if (ctx->params.page > 0 && (U32(ctx->params.page) >= frames || s.decoder->SelectFrame(s.decoder, U32(ctx->params.page)) < 0))
        return kImageReadError;
    PKPixelFormatGUID source;
    if (s.decoder->GetPixelFormat(s.decoder, &source) < 0) return kImageReadError;
    const Output out = outputFor(source);
    I32 w = 0, h = 0;
    if (s.decoder->GetSize(s.decoder, &w, &h) < 0) return kImageReadError;
    // The sides as the decoder delivers the rows: already swapped when its
    // orientation is a quarter turn.
    const int bytesPerPixel = out.bits / 8;
    if (w < 1 || h < 1 || !libraryCheckImageSize(w, h, uint64_t(w) * 4)) return kImageReadError;
    // The converter may write whole 32-bit pixels: rows get room for them.
    const size_t pixelBytes =
        out.deep == DeepSample::None ? 4 : size_t(out.stride) * (out.deep == DeepSample::U16 ? 2 : 4);
    const size_t stride = (size_t(w) * pixelBytes + 15) & ~size_t(15);
    uint64_t bytes;
    if (!checkedMul(uint64_t(stride), uint64_t(h), &bytes) || bytes > libraryLimits().maxPixelBytes) return kImageNoMemory;
    // The decoder delivers the output's colour format and depth; the
    // converter does the rest.
    PKPixelInfo pi;
    std::memset(&pi, 0, sizeof pi);
    pi.pGUIDPixFmt = out.format;
    if (PixelFormatLookup(&pi, LOOKUP_FORWARD) < 0) return kImageReadError;
    if (out.deep == DeepSample::None && !out.packed101010 && !sameFormat(*out.format, source)) {
        // Decoded straight into the output form, samples in R, G, B order.
        s.decoder->WMP.wmiI.cfColorFormat = pi.cfColorFormat;
        s.decoder->WMP.wmiI.bdBitDepth = pi.bdBitDepth;
        s.decoder->WMP.wmiI.cBitsPerUnit = pi.cbitUnit;
        s.decoder->WMP.wmiI.bRGB = !0;
        s.decoder->guidPixFormat = *out.format;
    }
    s.decoder->WMP.wmiSCP.uAlphaMode = (pi.grBit & PK_pixfmtHasAlpha) ? 2 : 0;
    if (s.codecs->CreateFormatConverter(&s.converter) < 0) return kImageNoMemory;
    ERR err = s.converter->Initialize(s.converter, s.decoder, const_cast<char*>(".jxr"), *out.format);
    if (err < 0) return jxrError(err);

    Float rx = 0, ry = 0;
    if (s.decoder->GetResolution(s.decoder, &rx, &ry) < 0) rx = ry = 0;
    ImageHeaderRecord hd;
    readerHeaderPixels(&hd, "JPEG XR", w, h, int16_t(out.bits));
    hd.bytesPerPlane = w * bytesPerPixel;
    hd.layoutFlags = out.layout;
    if (std::isfinite(rx) && rx > 0 && rx < 1e6f) hd.xDpi = int32_t(rx);
    if (std::isfinite(ry) && ry > 0 && ry < 1e6f) hd.yDpi = int32_t(ry);
    ImageResult result = readerBeginImage(ctx, &hd);
    if (result != kImageOk) return result;
    // jxrlib can crash or spin on a damaged stream: it decodes in a copy of
    // the process, into shared memory, under the tools' time limit.
    const size_t size = static_cast<size_t>(bytes);
    struct Job {
        PKFormatConverter* converter;
        PKRect rect;
        uint8_t* pixels;
        U32 stride;
        ERR* err;
    };
    uint8_t* shared = static_cast<uint8_t*>(sharedMemoryAlloc(size + sizeof(ERR)));
    if (!shared) {
        readerEndImage(ctx, 0, 0, nullptr);
        return kImageNoMemory;
    }
    Job job = {s.converter, {0, 0, w, h}, shared, U32(stride), reinterpret_cast<ERR*>(shared + size)};
    *job.err = WMP_errFail;
    auto run = [](void* p) {
        Job* j = static_cast<Job*>(p);
        *j->err = j->converter->Copy(j->converter, &j->rect, j->pixels, j->stride);
    };
    if (!subprocessIsolate(run, &job, codecToolTimeLimitMs())) result = kImageReadError;
    else if (*job.err < 0) result = jxrError(*job.err);
    const uint8_t* pixelData = shared;
    for (I32 y = 0; y < h && result == kImageOk; ++y) {
        const uint8_t* row = pixelData + size_t(y) * stride;
        if (out.packed101010) {
            for (I32 x = 0; x < w; ++x) {
                uint32_t v;
                std::memcpy(&v, row + size_t(x) * 4, 4);
                for (int k = 0; k < 3; ++k)
                    hd.rowBuffer[size_t(x) * 3 + k] = uint8_t((((v >> (20 - 10 * k)) & 0x3FF) * 255 + 511) / 1023);
            }
        } else if (out.deep != DeepSample::None) {
            reduceDeepRow(out, row, w, hd.rowBuffer);
        } else {
            std::memcpy(hd.rowBuffer, row, size_t(hd.bytesPerPlane));
        }
        result = readerPutLines(ctx, 0, y, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    sharedMemoryFree(shared, size + sizeof(ERR));
    return result;
}

}  // namespace

// Opens the file and reads its header and metadata, as the decoder does
// before any pixel; answers jxrlib's failure or 0.
ERR openDecoder(Session& s, const char* path, const char* ext) {
    const PKIID* iid = nullptr;
    if (PKCreateFactory(&s.factory, PK_SDK_VERSION) < 0 || PKCreateCodecFactory(&s.codecs, WMP_SDK_VERSION) < 0)
        return WMP_errFail;
    // Files named otherwise are decoded as .jxr.
    if (GetImageDecodeIID(ext, &iid) < 0 && GetImageDecodeIID(".jxr", &iid) < 0) return WMP_errUnsupportedFormat;
    if (s.codecs->CreateCodec(iid, reinterpret_cast<void**>(&s.decoder)) < 0 || !s.decoder) return WMP_errFail;
    if (s.factory->CreateStreamFromFilename(&s.stream, path, "rb") < 0) return WMP_errFileIO;
    // The decoder closes the stream when it is released.
    s.decoder->pStream = s.stream;
    s.decoder->fStreamOwner = !0;
    s.stream = nullptr;
    const ERR err = s.decoder->Initialize(s.decoder, s.decoder->pStream);
    if (err < 0) return err;
    DESCRIPTIVEMETADATA m;
    return s.decoder->GetDescriptiveMetadata(s.decoder, &m);
}

ImageResult jxrRead(FileStream* stream, ReadContext* ctx) {
    const char* path = stream && stream->path ? stream->path : ctx->path;
    // Loaded before the header's probe runs in a copy of the process.
    if (!path || !jxrApi().loaded) return kImageNotRecognised;
    const char* ext = extensionOf(path);
    if (!ext) return jxrError(WMP_errUnsupportedFormat);
    // jxrlib knows its files only by the JPEG XR marker: check it first.
    uint8_t head[4];
    if (streamSeek(stream, 0, SEEK_SET) != 0 || streamRead(head, 1, 4, stream) != 4) return kImageReadError;
    if (head[0] != 'I' || head[1] != 'I' || head[2] != 0xBC) return kImageNotRecognised;
    // jxrlib stops the process on some damaged headers (its assertions):
    // a copy of the process reads the header first.
    struct Probe {
        const char* path;
        const char* ext;
    } probe = {path, ext};
    auto tryOpen = [](void* p) {
        const Probe* pr = static_cast<const Probe*>(p);
        Session trial;
        if (openDecoder(trial, pr->path, pr->ext) < 0) std::_Exit(1);
    };
    // A directory that runs past the end of the file: the file was cut.
    const auto directoryCut = [stream] {
        uint8_t b[4];
        if (streamRead(b, 1, 4, stream) != 4) return true;
        const int64_t ifd = int64_t(b[0] | b[1] << 8 | b[2] << 16) | int64_t(b[3]) << 24;
        if (ifd + 2 > stream->size) return true;
        if (ifd > INT32_MAX || streamSeek(stream, int32_t(ifd), SEEK_SET) != 0 || streamRead(b, 1, 2, stream) != 2)
            return true;
        return ifd + 2 + 12 * int64_t(b[0] | b[1] << 8) + 4 > stream->size;
    };
    if (!subprocessIsolate(tryOpen, &probe, codecToolTimeLimitMs()))
        return directoryCut() ? readerCutShort(ctx, "JPEG XR") : kImageNotRecognised;
    Session s;
    if (openDecoder(s, path, ext) < 0) return kImageNotRecognised;
    // jxrlib reads a cut file to its end without a word: the image part its
    // header gives must lie inside the file, and the alpha part start in it
    // (encoders write its byte count loosely).
    const int64_t size = stream->size;
    const auto inside = [size](U32 off, U32 count) { return int64_t(off) + int64_t(count) <= size; };
    const WmpDEMisc& misc = s.decoder->WMP.wmiDEMisc;
    if (size > 0 && size < kNoFileSize &&
        (!inside(misc.uImageOffset, misc.uImageByteCount) || !inside(misc.uAlphaOffset, 0)))
        return readerCutShort(ctx, "JPEG XR");
    return decode(ctx, s);
}

// ---- writing

namespace {

// Quantiser indexes by quality for 8-bit sources: Y, U, V and high-pass Y,
// U, V at the tenths of quality, one table for subsampled chroma and one for
// full chroma (its last row past quality 1 for the stretched top range).
const uint8_t kQuantSubsampled[11][6] = {
    {66, 65, 70, 72, 72, 77}, {59, 58, 63, 64, 63, 68}, {52, 51, 57, 56, 56, 61}, {48, 48, 54, 51, 50, 55},
    {43, 44, 48, 46, 46, 49}, {37, 37, 42, 38, 38, 43}, {26, 28, 31, 27, 28, 31}, {16, 17, 22, 16, 17, 21},
    {10, 11, 13, 10, 10, 13}, {5, 5, 6, 5, 5, 6},     {2, 2, 3, 2, 2, 2}};
const uint8_t kQuantFull[12][6] = {
    {67, 79, 86, 72, 90, 98}, {59, 74, 80, 64, 83, 89}, {53, 68, 75, 57, 76, 83}, {49, 64, 71, 53, 70, 77},
    {45, 60, 67, 48, 67, 74}, {40, 56, 62, 42, 59, 66}, {33, 49, 55, 35, 51, 58}, {27, 44, 49, 28, 45, 50},
    {20, 36, 42, 20, 38, 44}, {13, 27, 34, 13, 28, 34}, {7, 17, 21, 8, 17, 21},   {2, 5, 6, 2, 5, 6}};

void jxrQuantisers(float quality, int colourFormat, CWMIStrCodecParam* scp) {
    if (quality >= 1.0f) {
        scp->uiDefaultQPIndex = 1;  // lossless
        return;
    }
    const bool subsampled = colourFormat == YUV_420 || colourFormat == YUV_422;
    // Full chroma above 0.8 stretches to the table's last row.
    if (!subsampled && quality > 0.8f) quality = 0.8f + (quality - 0.8f) * 1.5f;
    const int row = std::clamp(int(10.0f * quality), 0, subsampled ? 9 : 10);
    const float f = 10.0f * quality - float(row);
    const uint8_t* a = subsampled ? kQuantSubsampled[row] : kQuantFull[row];
    const uint8_t* b = subsampled ? kQuantSubsampled[row + 1] : kQuantFull[row + 1];
    uint8_t q[6];
    for (int i = 0; i < 6; ++i) q[i] = uint8_t(0.5f + float(a[i]) * (1.0f - f) + float(b[i]) * f);
    scp->uiDefaultQPIndex = q[0];
    scp->uiDefaultQPIndexU = q[1];
    scp->uiDefaultQPIndexV = q[2];
    scp->uiDefaultQPIndexYHP = q[3];
    scp->uiDefaultQPIndexUHP = q[4];
    scp->uiDefaultQPIndexVHP = q[5];
}

}  // namespace

ImageResult jxrWrite(StreamSource* target, WriteContext* ctx) {
    if (!target || !target->path || !*target->path) return kImageBadParameter;
    const int bits = ctx->bitsPerPixel == 32 ? 32 : ctx->pixelType == kPixGrey || ctx->bitsPerPixel == 8 ? 8 : 24;
    const int comps = bits / 8;
    const int32_t w = ctx->width, h = ctx->height;
    uint64_t bytes;
    if (!checkedMul(uint64_t(w) * comps, uint64_t(h), &bytes) || bytes > libraryLimits().maxPixelBytes)
        return kImageNoMemory;
    std::vector<uint8_t> pixels(static_cast<size_t>(bytes));
    const char* name = "JPEG-XR Format";
    ImageResult result = writeRowsInto(ctx, name, comps, pixels.data(), int64_t(w) * comps);
    if (result != kImageOk) return result;

    FileStream* check = streamOpen(target, kStreamWriteBinary);
    if (!check) return kImageCannotCreate;
    streamClose(check);
    if (!jxrApi().loaded) return kImageCodecError;
    Session s;
    if (PKCreateFactory(&s.factory, PK_SDK_VERSION) < 0 || PKCreateCodecFactory(&s.codecs, WMP_SDK_VERSION) < 0)
        return kImageCodecError;
    if (s.factory->CreateStreamFromFilename(&s.stream, target->path, "wb") < 0) return kImageCannotCreate;
    if (s.codecs->CreateCodec(&IID_PKImageWmpEncode, reinterpret_cast<void**>(&s.encoder)) < 0 || !s.encoder)
        return kImageCodecError;

    CWMIStrCodecParam scp;
    std::memset(&scp, 0, sizeof scp);
    scp.bVerbose = FALSE;
    scp.bdBitDepth = BD_LONG;
    scp.bfBitstreamFormat = FREQUENCY;
    scp.bProgressiveMode = TRUE;
    scp.sbSubband = SB_ALL;
    scp.cNumOfSliceMinus1H = scp.cNumOfSliceMinus1V = 0;
    const JpegXrWriteOptions& o = ctx->params.jpegXr;
    scp.olOverlap = o.overlap <= JxrOverlap::Two ? OVERLAP(o.overlap) : OVERLAP(OL_ONE);
    const float quality = float(std::clamp<int>(ctx->params.quality, 0, 100)) / 100.0f;
    if (comps == 1) scp.cfColorFormat = Y_ONLY;
    else if (o.colorFormat == JxrColorFormat::Yuv422) scp.cfColorFormat = YUV_422;
    else if (o.colorFormat == JxrColorFormat::Yuv420) scp.cfColorFormat = YUV_420;
    else if (quality < 0.5f) scp.cfColorFormat = YUV_420;  // not chosen: by quality
    else scp.cfColorFormat = YUV_444;
    scp.uAlphaMode = comps == 4 ? 2 : 0;
    scp.uiDefaultQPIndexAlpha = 1;
    jxrQuantisers(quality, scp.cfColorFormat, &scp);

    ERR err = s.encoder->Initialize(s.encoder, s.stream, &scp, sizeof scp);
    if (err >= 0) {
        s.stream = nullptr;  // the encoder owns it now
        const PKPixelFormatGUID& format = comps == 4   ? GUID_PKPixelFormat32bppRGBA
                                          : comps == 3 ? GUID_PKPixelFormat24bppRGB
                                                       : GUID_PKPixelFormat8bppGray;
        err = s.encoder->SetPixelFormat(s.encoder, format);
    }
    if (err >= 0) err = s.encoder->SetSize(s.encoder, w, h);
    if (err >= 0) {
        const Float rx = ctx->xDpi > 0 ? Float(ctx->xDpi) : 96.0f, ry = ctx->yDpi > 0 ? Float(ctx->yDpi) : 96.0f;
        err = s.encoder->SetResolution(s.encoder, rx, ry);
    }
    if (err >= 0) err = s.encoder->WritePixels(s.encoder, U32(h), pixels.data(), U32(w * comps));
    // Releasing the encoder ends the file: its answer counts as the others do.
    const ERR released = s.encoder->Release(&s.encoder);
    s.encoder = nullptr;
    if (err >= 0) err = released;
    return err < 0 ? jxrError(err) : ImageResult(kImageOk);
}

int jxrIsAvailable(const FormatCheckContext*) { return externalLibraryPresent(kExtJxr); }

// ---- format table rows
extern const FormatDescriptor fmtJxr = {0, "jxr", "JPEG XR", "jxr,wdp", jxrRead, jxrWrite, writeCapsColourGrey,
    jxrIsAvailable, {}, nullptr, 0, 0, "JPEG-XR"};
