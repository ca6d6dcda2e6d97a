// WebP through libwebp, its demux library for animations and its mux
// library for metadata, all loaded for the length of one call. With
// metadata the writer builds the extended container itself.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/core/checked.h"
#include "lib/core/metadata.h"
#include "lib/external/codeclibs.h"
#include "lib/external/codecs.h"
#include "lib/external/extlib.h"
#include "lib/formats/tiff/tiff_strips.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"

namespace {

// Each of these lists is expanded three times: to declare the pointers, to resolve them and to
// test them. A new entry point is therefore added here only, but load then fails on a library that
// lacks it. The names ending in Internal are the real exports; the public functions without that
// ending are inline wrappers in the libwebp headers that add the ABI version.
#define WEBP_DECODE_API(X) \
    X(WebPDecodeRGBA) X(WebPDecode) X(WebPGetInfo) X(WebPFree) X(WebPFreeDecBuffer) X(WebPGetFeaturesInternal) \
    X(WebPInitDecoderConfigInternal)
// Used only for animated files, so a still picture can be read without the demux library.
#define WEBP_DEMUX_API(X) \
    X(WebPAnimDecoderOptionsInitInternal) X(WebPAnimDecoderNewInternal) X(WebPAnimDecoderGetInfo) \
    X(WebPAnimDecoderGetNext) X(WebPAnimDecoderDelete)
// Used only for reading metadata; the writer lays out its container by hand and does not need the
// mux library.
#define WEBP_MUX_API(X) X(WebPMuxCreateInternal) X(WebPMuxGetChunk) X(WebPMuxGetFeatures) X(WebPMuxDelete)
#define WEBP_ENCODE_API(X)                                                                                     \
    X(WebPPictureInitInternal) X(WebPConfigInitInternal) X(WebPEncode) X(WebPPictureImportRGB)                 \
    X(WebPPictureImportRGBA) X(WebPPictureFree) X(WebPValidateConfig) X(WebPMemoryWriterInit) X(WebPMemoryWrite) \
    X(WebPMemoryWriterClear)
#define WEBP_PRESENT(n) &&api.n

struct DecodeApi {
    WEBP_DECODE_API(EXT_DECLARE)
};
struct DemuxApi {
    WEBP_DEMUX_API(EXT_DECLARE)
};
struct MuxApi {
    WEBP_MUX_API(EXT_DECLARE)
};
struct EncodeApi {
    WEBP_ENCODE_API(EXT_DECLARE)
};

// Overloaded on the table type, so the argument picks the list of names. A null handle, meaning
// that the library did not open, gives false before any lookup.
bool load(void* handle, DecodeApi& api) {
    if (!handle) return false;
    WEBP_DECODE_API(EXT_RESOLVE)
    return true WEBP_DECODE_API(WEBP_PRESENT);
}
bool load(void* handle, DemuxApi& api) {
    if (!handle) return false;
    WEBP_DEMUX_API(EXT_RESOLVE)
    return true WEBP_DEMUX_API(WEBP_PRESENT);
}
bool load(void* handle, MuxApi& api) {
    if (!handle) return false;
    WEBP_MUX_API(EXT_RESOLVE)
    return true WEBP_MUX_API(WEBP_PRESENT);
}


// ICC, XMP and Exif chunks of the file through the mux library; without it
// the image comes without metadata.
void addMetadata(ReadContext* ctx, const std::vector<uint8_t>& file) {
    // Failure here is silent on purpose of the void result: the caller goes on to decode the
    // picture either way.
    ExternalLibraryScope lib(kExtWebpMux);
    MuxApi api;
    if (!load(lib.handle, api)) return;
    const WebPData data = {file.data(), file.size()};
    // The second argument asks the mux object to keep its own copy of the data. The chunks fetched
    // below point into that object, so they must be handed over before WebPMuxDelete.
    WebPMux* mux = api.WebPMuxCreateInternal(&data, 1, WEBP_MUX_ABI_VERSION);
    if (!mux) return;
    uint32_t features = 0;
    api.WebPMuxGetFeatures(mux, &features);
    WebPData chunk;
    // Metadata sizes are passed on as int32_t, so an empty chunk or one beyond that range is
    // skipped instead of being cut.
    if (api.WebPMuxGetChunk(mux, "ICCP", &chunk) == WEBP_MUX_OK && chunk.size > 0 && chunk.size <= INT32_MAX)
        readerAddMetadata(ctx, kMetaIcc, chunk.bytes, int32_t(chunk.size));
    if (api.WebPMuxGetChunk(mux, "XMP ", &chunk) == WEBP_MUX_OK && chunk.size > 0 && chunk.size <= INT32_MAX)
        readerAddMetadata(ctx, kMetaXmp, chunk.bytes, int32_t(chunk.size));
    // The limit is lower by 6 to leave room for the header that may be put in front.
    if (api.WebPMuxGetChunk(mux, "EXIF", &chunk) == WEBP_MUX_OK && chunk.size > 0 && chunk.size < INT32_MAX - 6) {
        // Some writers store the "Exif\0\0" header in the chunk already.
        std::vector<uint8_t> node;
        // The node handed over starts with the six header bytes exactly once: they are added only
        // if the chunk lacks them, and a chunk shorter than 6 bytes cannot hold them.
        if (chunk.size < 6 || std::memcmp(chunk.bytes, "Exif\0\0", 6) != 0) node.assign({'E', 'x', 'i', 'f', 0, 0});
        node.insert(node.end(), chunk.bytes, chunk.bytes + chunk.size);
        readerAddMetadata(ctx, kMetaExif, node.data(), int32_t(node.size()));
    }
    api.WebPMuxDelete(mux);
}

// Hands over a decoded RGBA picture, as RGB when it has no alpha.
ImageResult deliverRgba(ReadContext* ctx, const uint8_t* rgba, int stride, int32_t w, int32_t h, bool alpha) {
    // The source always has four bytes a pixel; only the delivered row changes. A row 100 pixels
    // wide is 400 bytes with alpha and 300 without.
    const int comps = alpha ? 4 : 3;
    ImageHeaderRecord hd;
    readerHeaderPixels(&hd, "WebP", w, h, int16_t(comps * 8));
    hd.bytesPerPlane = comps * w;
    ImageResult result = readerBeginImage(ctx, &hd);
    if (result == kImageOk) {
        // Stops at the first row that is refused, and that result is what the caller gets.
        for (int32_t y = 0; y < h && result == kImageOk; ++y) {
            const uint8_t* src = rgba + size_t(y) * size_t(stride);
            if (alpha) {
                std::memcpy(hd.rowBuffer, src, size_t(w) * 4);
            } else {
                // Drops each fourth byte: pixel 2 is read from offset 8 and written to offset 6.
                for (int32_t x = 0; x < w; ++x) std::memcpy(hd.rowBuffer + 3 * size_t(x), src + 4 * size_t(x), 3);
            }
            result = readerPutLines(ctx, 0, y, 1);
        }
        // Also runs after a failed row, so an image that was begun is always ended; one that could
        // not be begun is not.
        readerEndImage(ctx, 0, 0, nullptr);
    }
    return result;
}

// Lossy pictures spend at least a bit on each 16 x 16 block (1024 RGBA
// bytes): twice the margin of that. Lossless and mixed ones can code a plain
// picture in almost nothing: the bound of the other modern codecs.
constexpr uint32_t kWebpLossyBestRatio = 1u << 14;
constexpr uint32_t kWebpBestRatio = 1u << 20;
// libwebp reports format 1 for lossy, 2 for lossless and 0 for undefined or mixed, so anything but
// plain lossy gets the wider bound.
uint32_t bestRatioOf(int format) { return format == 1 ? kWebpLossyBestRatio : kWebpBestRatio; }

// Decodes one bitstream (a whole file) and hands its rows over.
ImageResult decodeStill(ReadContext* ctx, const DecodeApi& api, WebPDecoderConfig* config, const uint8_t* data,
                        size_t size) {
    // Fills config->input, on which the size, alpha and format tests below depend. The caller must
    // have initialised config already.
    if (api.WebPGetFeaturesInternal(data, size, &config->input, WEBP_DECODER_ABI_VERSION) != VP8_STATUS_OK)
        return kImageNotRecognised;
    const int32_t w = config->input.width, h = config->input.height;
    const bool alpha = config->input.has_alpha != 0;
    // The multiplication is done in 64 bits, so a wide row cannot wrap before it is checked.
    if (w < 1 || h < 1 || !libraryCheckImageSize(w, h, uint64_t(w) * 4)) return kImageBadParameter;
    // libwebp sizes its buffers by the header before it reads a byte of the
    // picture: a header alone claiming a huge one is a cut file, said before.
    if (!libraryCheckClaimedBytes(uint64_t(w) * uint64_t(h) * 4, int64_t(size), bestRatioOf(config->input.format)))
        return readerCutShort(ctx, "WebP");
    // Four channels are requested even for opaque pictures; deliverRgba removes the alpha byte
    // when the header reports none.
    config->output.colorspace = MODE_RGBA;
    const VP8StatusCode status = api.WebPDecode(data, size, config);
    if (status != VP8_STATUS_OK) {
        // WebPDecode may have allocated its output before it failed, so the buffer is released on
        // this path as well.
        api.WebPFreeDecBuffer(&config->output);
        return status == VP8_STATUS_NOT_ENOUGH_DATA ? readerCutShort(ctx, "WebP") : kImageNotRecognised;
    }
    const WebPRGBABuffer& out = config->output.u.RGBA;
    // The result is compared with the header before any row is copied. The last row needs only its
    // pixels and not a full stride: for 10 x 3 with a stride of 64 the least size is 64 * 2 + 40 =
    // 168 bytes.
    if (config->output.width != w || config->output.height != h || !out.rgba || out.stride < w * 4 ||
        out.size < size_t(out.stride) * size_t(h - 1) + size_t(w) * 4) {
        api.WebPFreeDecBuffer(&config->output);
        return kImageCorrupt;
    }

    const ImageResult result = deliverRgba(ctx, out.rgba, out.stride, w, h, alpha);
    // The rows were read directly from libwebp's buffer, so it can be released only after the
    // delivery.
    api.WebPFreeDecBuffer(&config->output);
    return result;
}

// The requested page as the animation shows it: each frame composed on the
// canvas by its blend and dispose flags (libwebp's animation decoder); the
// frame count becomes the page count.
ImageResult decodeFrame(ReadContext* ctx, const std::vector<uint8_t>& file) {
    ExternalLibraryScope lib(kExtWebpDemux);
    DemuxApi dx;
    if (!load(lib.handle, dx)) return kImageNotRecognised;
    WebPAnimDecoderOptions options;
    if (!dx.WebPAnimDecoderOptionsInitInternal(&options, WEBP_DEMUX_ABI_VERSION)) return kImageNotRecognised;
    // Must be set after the options are initialised and before the decoder is created, which takes
    // them over. Four bytes a pixel is what the stride 4 * w below relies on.
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data = {file.data(), file.size()};
    // The decoder reads from the caller's bytes and does not copy them, so file has to stay
    // unchanged until the decoder is deleted.
    WebPAnimDecoder* anim = dx.WebPAnimDecoderNewInternal(&data, &options, WEBP_DEMUX_ABI_VERSION);
    if (!anim) return kImageNotRecognised;
    WebPAnimInfo info;
    ImageResult result = kImageNotRecognised;
    if (dx.WebPAnimDecoderGetInfo(anim, &info)) {
        const int32_t w = int32_t(info.canvas_width), h = int32_t(info.canvas_height);
        // Set before the size tests, so the page count is known even if the canvas is turned down.
        ctx->imageCount = int32_t(info.frame_count);
        if (w < 1 || h < 1 || !libraryCheckImageSize(w, h, uint64_t(w) * 4)) {
            result = kImageBadParameter;
        } else if (!libraryCheckClaimedBytes(uint64_t(w) * uint64_t(h) * 4, int64_t(file.size()), kWebpBestRatio)) {
            result = readerCutShort(ctx, "WebP");
        } else {
            uint8_t* canvas = nullptr;
            int timestamp = 0;
            // Later frames build on earlier ones: decode up to the page.
            for (int32_t f = 0; f <= ctx->params.page; ++f)
                if (!dx.WebPAnimDecoderGetNext(anim, &canvas, &timestamp)) {
                    canvas = nullptr;
                    break;
                }
            // The canvas belongs to the decoder, so it is delivered before WebPAnimDecoderDelete.
            // Alpha is always kept, since composed frames may leave parts of the canvas
            // transparent.
            if (canvas) result = deliverRgba(ctx, canvas, 4 * w, w, h, true);
        }
    }
    dx.WebPAnimDecoderDelete(anim);
    return result;
}

}  // namespace

// Tests the signature, loads the library, reads the whole file and then takes one of two routes:
// decodeFrame for animations, decodeStill for the rest. The recurring question is whether a
// failure means a foreign file or a WebP file that was cut short, as the two are reported
// differently.
ImageResult webpRead(FileStream* stream, ReadContext* ctx) {
    uint8_t head[16] = {};
    const size_t got = streamRead(head, 1, sizeof head, stream);
    if (got < sizeof head) {
        // Cut inside the first chunk's header: the RIFF form says WebP, or,
        // before it can, the file's name does.
        const bool riff = got >= 4 && std::memcmp(head, "RIFF", 4) == 0;
        // Compares only as many bytes of the chunk tag as arrived: 14 bytes leave 2 to compare,
        // and exactly 12 leave none, which counts as a match.
        const bool webp = got >= 12 && std::memcmp(head + 8, "WEBP", 4) == 0 &&
                          std::memcmp(head + 12, "VP8", got - 12 < 3 ? got - 12 : 3) == 0;
        return webp || (riff && got < 12 && readerNamedForEntry(ctx)) ? readerCutShort(ctx, "WebP") : kImageNotRecognised;
    }
    // Three letters cover all the first chunks in use, as "VP8 ", "VP8L" and "VP8X" differ only in
    // the fourth.
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WEBP", 4) != 0 ||
        std::memcmp(head + 12, "VP8", 3) != 0)
        return kImageNotRecognised;
    ExternalLibraryScope lib(kExtWebp);
    DecodeApi api;
    WebPDecoderConfig config;
    // The config is initialised before WebPGetFeaturesInternal writes into it and before
    // decodeStill sets its output fields.
    if (!load(lib.handle, api) || !api.WebPInitDecoderConfigInternal(&config, WEBP_DECODER_ABI_VERSION))
        return kImageNotRecognised;
    std::vector<uint8_t> file;
    if (!readWholeStream(stream, &file)) return kImageNoMemory;
    // The library's own word for data that end early, or a container that
    // declares more bytes than the file holds, is a cut file.
    const uint32_t riffBytes = uint32_t(head[4]) | uint32_t(head[5]) << 8 | uint32_t(head[6]) << 16 | uint32_t(head[7]) << 24;
    // The RIFF size leaves out its own 8 bytes of tag and length: a field of 1000 stands for a
    // file of 1008 bytes, and a shorter one counts as cut. The sum is made in 64 bits so that a
    // field near the maximum does not wrap.
    const bool declaredMore = uint64_t(riffBytes) + 8 > file.size();
    const VP8StatusCode features =
        api.WebPGetFeaturesInternal(file.data(), file.size(), &config.input, WEBP_DECODER_ABI_VERSION);
    if (features != VP8_STATUS_OK)
        return features == VP8_STATUS_NOT_ENOUGH_DATA || declaredMore ? readerCutShort(ctx, "WebP") : kImageNotRecognised;
    // Runs once the header has proved readable and before any pixels are delivered.
    addMetadata(ctx, file);
    if (config.input.has_animation) return decodeFrame(ctx, file);
    const ImageResult r = decodeStill(ctx, api, &config, file.data(), file.size());
    // Only the vague result is replaced: a size or memory error from decodeStill is passed on as
    // it is, even for a cut file.
    return r == kImageNotRecognised && declaredMore ? readerCutShort(ctx, "WebP") : r;
}

int webpIsAvailable(const FormatCheckContext*) { return externalLibraryPresent(kExtWebp); }

// ---- writing

namespace {

// The field is 32 bits wide and the stored size must be even, with 8 more bytes in front of it in
// the file.
constexpr uint32_t kRiffLimit = 4294967286u;  // 2^32 - 10, the largest RIFF size

// Lowest byte first, as RIFF stores numbers: 10 becomes 0A 00 00 00 on any machine.
void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The length field gives the payload without its padding, while the chunk itself takes an even
// number of bytes: a payload of 5 is stored as 8 + 5 + 1 = 14 bytes.
bool writeChunk(FileStream* out, const char* tag, const std::vector<uint8_t>& payload) {
    uint8_t head[8];
    std::memcpy(head, tag, 4);
    putLe32(head + 4, uint32_t(payload.size()));
    static const uint8_t kPad = 0;
    return streamWrite(head, 1, 8, out) == 8 &&
           streamWrite(payload.data(), 1, payload.size(), out) == payload.size() &&
           (payload.size() % 2 == 0 || streamWrite(&kPad, 1, 1, out) == 1);
}

// Appends the encoder's bytes to the output file.
int fileWriter(const uint8_t* data, size_t size, const WebPPicture* picture) {
    // libwebp passes the picture back on each call, and custom_ptr carries the output stream that
    // encode put there. Returning 0 makes the encoder stop with a write error.
    FileStream* out = static_cast<FileStream*>(picture->custom_ptr);
    return streamWrite(data, 1, size, out) == size ? 1 : 0;
}

}  // namespace

// Rebuilds the encoder's file as a RIFF header, a VP8X chunk, ICC, the image data, Exif and XMP.
// All sizes are worked out before the first write, because the RIFF length comes first in the
// output. On success writtenMask receives the kinds written; on failure it stays 0.
bool webpMuxMetadata(FileStream* out, int32_t width, int32_t height, const uint8_t* encoded, size_t size,
                     const WebpMetadata& meta, uint32_t keepMask, uint32_t* writtenMask) {
    if (writtenMask) *writtenMask = 0;
    struct Item {
        uint32_t bit, flag;
        const char* tag;
        const std::vector<uint8_t>* data;
    };
    // The second value is the bit that announces this kind of chunk in the VP8X flags byte.
    const Item items[] = {{kWebpKeepIcc, 0x20, "ICCP", &meta.icc},
                          {kWebpKeepExif, 0x08, "EXIF", &meta.exif},
                          {kWebpKeepXmp, 0x04, "XMP ", &meta.xmp}};
    uint64_t added = 0;
    uint8_t flags = 0;
    uint32_t kept = 0;
    for (const Item& it : items) {
        // An item counts only if the caller asks for it and it has data, so an empty chunk is
        // never written nor announced.
        if (!(keepMask & it.bit) || it.data->empty()) continue;
        kept |= it.bit;
        flags |= uint8_t(it.flag);
        // Counts what writeChunk will put out: header, payload and padding.
        added += it.data->size() + it.data->size() % 2 + 8;
    }
    // Twenty bytes hold the RIFF header and the first chunk's header, which the tag comparisons
    // below read.
    if (!encoded || size < 20) return false;
    if (uint64_t(size) - 8 + added > kRiffLimit) {
        std::fputs("Error! Addition of metadata would exceed container size limit.\n", stderr);
        return false;
    }
    // With nothing to add, the encoder's file is already complete and goes out unchanged.
    if (added == 0) return streamWrite(encoded, 1, size, out) == size;

    const bool hasVp8x = size >= 30 && std::memcmp(encoded + 12, "VP8X", 4) == 0;
    // A new VP8X chunk takes 8 + 10 = 18 bytes. For a plain file of 1008 bytes and 100 bytes of
    // Exif the field is 1000 + 18 + 108 = 1126, and the file has 1134 bytes.
    const uint64_t riff = uint64_t(size) - 8 + (hasVp8x ? 0 : 18) + added;
    if (riff > kRiffLimit) {  // the new VP8X chunk counts too
        std::fputs("Error! Addition of metadata would exceed container size limit.\n", stderr);
        return false;
    }
    uint8_t head[30];
    std::memcpy(head, "RIFF", 4);
    putLe32(head + 4, uint32_t(riff));
    std::memcpy(head + 8, "WEBP", 4);
    size_t rest;
    if (hasVp8x) {
        // An existing VP8X chunk keeps its canvas size and its flags, such as alpha; the new flags
        // are only added to them. Copying starts behind it at byte 30.
        std::memcpy(head + 12, encoded + 12, 18);
        head[20] |= flags;
        rest = 30;
    } else {
        // In a VP8L stream the alpha bit follows 14 bits of width and 14 of height after the
        // signature byte at 20, which puts it at 0x10 of byte 24. The VP8X flags use the same
        // value for alpha, and a new chunk must repeat it.
        if (std::memcmp(encoded + 12, "VP8L", 4) == 0 && size > 24 && (encoded[24] & 0x10)) flags |= 0x10;
        std::memcpy(head + 12, "VP8X", 4);
        putLe32(head + 16, 10);
        putLe32(head + 20, flags);
        // VP8X stores each side less one in 24 bits: a width of 800 becomes 799, written 1F 03 00.
        const uint32_t w1 = uint32_t(width - 1), h1 = uint32_t(height - 1);
        for (int i = 0; i < 3; ++i) {
            head[24 + i] = uint8_t(w1 >> (8 * i));
            head[27 + i] = uint8_t(h1 >> (8 * i));
        }
        // The old RIFF header is replaced but the image chunk behind it is kept, so copying starts
        // at its tag.
        rest = 12;
    }
    bool ok = streamWrite(head, 1, 30, out) == 30;
    // The profile must stand between VP8X and the image data, while Exif and XMP follow the image.
    if (ok && (kept & kWebpKeepIcc)) ok = writeChunk(out, "ICCP", meta.icc);
    ok = ok && streamWrite(encoded + rest, 1, size - rest, out) == size - rest;
    if (ok && (kept & kWebpKeepExif)) ok = writeChunk(out, "EXIF", meta.exif);
    if (ok && (kept & kWebpKeepXmp)) ok = writeChunk(out, "XMP ", meta.xmp);
    if (ok && writtenMask) *writtenMask = kept;
    return ok;
}

namespace {

bool load(void* handle, EncodeApi& api) {
    if (!handle) return false;
    WEBP_ENCODE_API(EXT_RESOLVE)
    return api.WebPEncode != nullptr WEBP_ENCODE_API(WEBP_PRESENT);
}

// The chain's last ICC profile, its first Exif block (TIFF part) when Exif
// is kept and its first XMP block when XMP is kept.
WebpMetadata metadataOf(const WriteContext* ctx) {
    WebpMetadata m;
    bool exif = false, xmp = false;
    // Each ICC block replaces the one before it. For Exif and XMP the flag is set at the first
    // match, so later blocks are passed over, even if the first Exif block yields no TIFF part.
    for (const MetadataBlock* b = ctx->metadata; b; b = b->next) {
        if (!b->data || b->size <= 0) continue;
        if (b->kind == kMetaIcc) {
            m.icc.assign(b->data, b->data + b->size);
        } else if (b->kind == kMetaExif && !exif && ctx->params.keepExif) {
            exif = true;
            size_t n = 0;
            if (const uint8_t* tiff = exifTiffPart(b, &n)) m.exif.assign(tiff, tiff + n);
        } else if (b->kind == kMetaXmp && !xmp && ctx->params.keepXmp) {
            xmp = true;
            m.xmp.assign(b->data, b->data + b->size);
        }
    }
    return m;
}

// Collects all rows in one buffer, imports them into the picture and encodes. Without metadata the
// encoder writes directly to the file; with it the result is kept in memory, since webpMuxMetadata
// needs the finished size and bytes first. The caller owns pic and out and releases both.
ImageResult encode(FileStream* out, WriteContext* ctx, const EncodeApi& api, WebPConfig* config, WebPPicture* pic) {
    const int comps = ctx->bitsPerPixel == 32 ? 4 : 3;
    uint64_t bytes;
    // The product is checked for overflow and held against the pixel limit before the buffer is
    // allocated.
    if (!checkedMul(uint64_t(ctx->width) * comps, uint64_t(ctx->height), &bytes) ||
        bytes > libraryLimits().maxPixelBytes)
        return kImageNoMemory;
    std::vector<uint8_t> pixels(static_cast<size_t>(bytes));
    const int stride = comps * ctx->width;

    // Tests only that the chain is not empty. If none of its blocks is kept, webpMuxMetadata
    // simply writes the encoded bytes as they are.
    const bool withMeta = ctx->metadata != nullptr;
    WebPMemoryWriter memory;
    api.WebPMemoryWriterInit(&memory);
    // Must be set before the import, which then stores ARGB samples instead of converting to YUV;
    // lossless coding works from these.
    pic->use_argb = 1;
    pic->width = ctx->width;
    pic->height = ctx->height;
    WebPAuxStats stats;
    pic->stats = &stats;
    if (withMeta) {
        pic->writer = api.WebPMemoryWrite;
        pic->custom_ptr = &memory;
    } else {
        pic->writer = fileWriter;
        pic->custom_ptr = out;
    }

    ImageResult result = writeRowsInto(ctx, "WebP", comps, pixels.data(), stride);
    if (result == kImageOk) {
        const int imported = comps == 4 ? api.WebPPictureImportRGBA(pic, pixels.data(), stride)
                                        : api.WebPPictureImportRGB(pic, pixels.data(), stride);
        if (!imported) result = kImageWriteError;
        if (!api.WebPEncode(config, pic)) {
            std::printf("ERR => %d \n", int(pic->error_code));
            result = kImageWriteError;
        }
    }
    if (result == kImageOk && withMeta) {
        // The Exif and XMP bits can always be set, because metadataOf has already left out what
        // the parameters exclude. ICC is not filtered there, so its flag is applied here.
        uint32_t keep = kWebpKeepExif | kWebpKeepXmp;
        if (ctx->params.flags & kSaveKeepIcc) keep |= kWebpKeepIcc;
        uint32_t written = 0;
        if (!webpMuxMetadata(out, ctx->width, ctx->height, memory.mem, memory.size, metadataOf(ctx), keep,
                             &written))
            result = kImageWriteError;
    }
    // Reached by each path after the writer was initialised, whether or not the encoder used it.
    api.WebPMemoryWriterClear(&memory);
    return result;
}

}  // namespace

ImageResult webpWrite(StreamSource* target, WriteContext* ctx) {
    if (ctx->pixelType != kPixTrueColor) return kImageBadPixelType;
    ExternalLibraryScope lib(kExtWebp);
    EncodeApi api;
    if (!load(lib.handle, api)) return kImageNotRecognised;
    const SaveParams& p = ctx->params;
    static const WebPPreset kPresets[6] = {WEBP_PRESET_DEFAULT, WEBP_PRESET_PHOTO, WEBP_PRESET_PICTURE,
                                           WEBP_PRESET_DRAWING, WEBP_PRESET_ICON,  WEBP_PRESET_TEXT};
    const int choice = int(p.webp.preset);
    // A preset number outside 0 to 5 falls back to the default one.
    const WebPPreset preset = choice >= 0 && choice <= 5 ? kPresets[choice] : WEBP_PRESET_DEFAULT;
    WebPPicture pic;
    WebPConfig config;
    // The preset fills the whole config, so it has to come before the individual settings below,
    // which would otherwise be overwritten.
    if (!api.WebPPictureInitInternal(&pic, WEBP_ENCODER_ABI_VERSION) ||
        !api.WebPConfigInitInternal(&config, preset, 75.0f, WEBP_ENCODER_ABI_VERSION))
        return kImageNotRecognised;
    // A quality of -1 selects lossless coding, where libwebp reads quality as effort rather than
    // as loss. Other values are clamped: 150 becomes 100 and -5 becomes 0.
    if (p.quality == -1) {
        config.lossless = 1;
        config.quality = 75.0f;
    } else {
        config.quality = float(std::clamp<int>(p.quality, 0, 100));
    }
    config.method = std::clamp<int>(p.webp.method, 0, 6);
    config.filter_strength = std::clamp<int>(p.webp.filterStrength, 0, 100);
    config.filter_sharpness = std::clamp<int>(p.webp.filterSharpness, 0, 7);
    config.use_sharp_yuv = p.webp.sharpYuv ? 1 : 0;
    config.target_size = p.targetSizeKiB > 0 ? int(p.targetSizeKiB) * 1024 : 0;
    config.use_delta_palette = 0;
    // Reaching a target size takes several attempts, so a single pass is raised to 6; a pass count
    // set otherwise is left alone.
    if ((config.target_size > 0 || config.target_PSNR > 0) && config.pass == 1) config.pass = 6;
    // Checked before the output is opened, so rejected settings create no file.
    if (!api.WebPValidateConfig(&config)) {
        api.WebPPictureFree(&pic);
        return kImageNotRecognised;
    }
    FileStream* out = streamOpen(target, kStreamWriteBinary);
    if (!out) {
        api.WebPPictureFree(&pic);
        return kImageCannotCreate;
    }
    ImageResult result = encode(out, ctx, api, &config, &pic);
    // Catches a write error that the file recorded but no earlier call returned; it must be asked
    // before streamClose.
    if (result == kImageOk && out->file && std::ferror(out->file)) result = kImageWriteError;
    api.WebPPictureFree(&pic);
    streamClose(out);
    return result;
}

// Decodes one strip of a TIFF file into memory of the caller, who must provide width * channels *
// height bytes. A missing library, damaged data and a wrong size get separate results.
TiffWebpStatus webpDecodeTiffStrip(const uint8_t* in, size_t size, int32_t width, int32_t height, int channels,
                                   uint8_t* out) {
    ExternalLibraryScope lib(kExtWebp);
    DecodeApi api;
    WebPDecoderConfig config;
    if (!load(lib.handle, api) || !api.WebPInitDecoderConfigInternal(&config, WEBP_DECODER_ABI_VERSION))
        return kTiffWebpNoLibrary;
    if (api.WebPGetFeaturesInternal(in, size, &config.input, WEBP_DECODER_ABI_VERSION) != VP8_STATUS_OK)
        return kTiffWebpUndecodable;
    // The size must match exactly, because the caller laid out its buffer from the TIFF tags and
    // not from this header.
    if (config.input.width != width || config.input.height != height || config.input.has_animation)
        return kTiffWebpWrongSize;
    // Straight into the caller's strip: libwebp writes no byte past it.
    config.output.colorspace = channels == 4 ? MODE_RGBA : MODE_RGB;
    // Tells libwebp that the memory is not its own: it allocates no output, and the
    // WebPFreeDecBuffer call below leaves the caller's strip alone.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out;
    // Rows are packed without padding: 256 pixels of 3 channels give a stride of 768 bytes.
    config.output.u.RGBA.stride = width * channels;
    config.output.u.RGBA.size = size_t(width) * size_t(channels) * size_t(height);
    const VP8StatusCode status = api.WebPDecode(in, size, &config);
    api.WebPFreeDecBuffer(&config.output);
    return status == VP8_STATUS_OK ? kTiffWebpOk : kTiffWebpUndecodable;
}

// ---- format table rows
extern const FormatDescriptor fmtWebp = {kFormatProbe, "webp", "WebP", "webp,wep",
    webpRead, webpWrite, writeCapsThreeFourChannel, webpIsAvailable, {}, nullptr, kFormatWritesIcc | kFormatMostUsed,
    0, "WebP"};
