// JPEG XL files through libjxl, its work run on the library's threads.
#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/parallel_runner.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/core/checked.h"
#include "lib/core/libutil.h"
#include "lib/core/metadata.h"
#include "lib/core/threads.h"
#include "lib/external/codecs.h"
#include "lib/external/extlib.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"

namespace {

// Reads and writes JPEG XL pictures through a libjxl opened at run time, so its functions are
// called through tables of pointers and not linked. On reading, the signature is checked first,
// then the whole file is held in memory while one event loop collects metadata, sizes the picture
// and decodes one frame into a buffer that is handed on row by row. On writing, the rows are
// gathered into one buffer, and the encoder is given header, colour, metadata boxes and frame in
// that order before its output is drained to the stream. Both directions can lend libjxl the
// library's own threads. The function lists below drive both the tables and the check that they
// were filled.
#define JXL_DECODE_API(X)                                                                                  \
    X(JxlDecoderCreate) X(JxlDecoderDestroy) X(JxlDecoderSubscribeEvents) X(JxlDecoderSetInput)            \
    X(JxlDecoderProcessInput) X(JxlDecoderGetBasicInfo)                                                   \
    X(JxlDecoderGetICCProfileSize) X(JxlDecoderGetColorAsICCProfile) X(JxlDecoderImageOutBufferSize)       \
    X(JxlDecoderSetImageOutBuffer) X(JxlDecoderSkipFrames) X(JxlDecoderSetDecompressBoxes)                 \
    X(JxlDecoderGetBoxType) X(JxlDecoderSetBoxBuffer) X(JxlDecoderReleaseBoxBuffer)                        \
    X(JxlDecoderSetParallelRunner) X(JxlDecoderSetKeepOrientation)

// A function that encode or jpegxlWrite calls through api has to be listed here, since the list
// declares the pointer, resolves it and tests it.
#define JXL_ENCODE_API(X)                                                                                  \
    X(JxlEncoderCreate) X(JxlEncoderDestroy) X(JxlEncoderInitBasicInfo) X(JxlEncoderSetBasicInfo)          \
    X(JxlEncoderSetICCProfile) X(JxlEncoderSetColorEncoding) X(JxlEncoderUseBoxes) X(JxlEncoderAddBox)     \
    X(JxlEncoderFrameSettingsCreate) X(JxlEncoderFrameSettingsSetOption) X(JxlEncoderSetFrameDistance)     \
    X(JxlEncoderSetFrameLossless) X(JxlEncoderAddImageFrame) X(JxlEncoderCloseInput)                       \
    X(JxlEncoderProcessOutput) X(JxlEncoderSetParallelRunner)

// Adds one more test to the return expression in load, which becomes "true && api.JxlDecoderCreate
// && api.JxlDecoderDestroy ..." and so on down the list. The body names api, so the parameter of
// load must keep that name.
#define JXL_PRESENT(n) &&api.n

// Has one member for each name in the decode list. The pointers lead into the opened library, so
// they must not be called after its handle is closed.
struct DecodeApi {
    JXL_DECODE_API(EXT_DECLARE)
};
struct EncodeApi {
    JXL_ENCODE_API(EXT_DECLARE)
};

// Succeeds only if each listed function was found. A library that lacks a single one is refused as
// a whole, so callers need no null tests of their own. Adding a name to the list therefore also
// raises what the installed library must offer.
bool load(void* handle, DecodeApi& api) {
    if (!handle) return false;
    JXL_DECODE_API(EXT_RESOLVE)
    return true JXL_DECODE_API(JXL_PRESENT);
}
// Works as the decode overload does, but on the encode list alone, so reading does not depend on
// the encoder functions being present, nor writing on the decoder's.
bool load(void* handle, EncodeApi& api) {
    if (!handle) return false;
    JXL_ENCODE_API(EXT_RESOLVE)
    return true JXL_ENCODE_API(JXL_PRESENT);
}

// The codec's work goes to the library's own threads: run r takes values
// r, r + n, r + 2n, ... of the range one after another, so no two calls at a
// time share a thread number. Where the system gives no more threads, the
// library's pool runs the parts on the calling thread.
JxlParallelRetCode runOnLibraryThreads(void*, void* opaque, JxlParallelRunInit init, JxlParallelRunFunction run,
                                       uint32_t start, uint32_t end) {
    // An empty range counts as success, and leaving here also keeps the subtraction below from
    // wrapping.
    if (end <= start) return 0;
    // There is at least one part and never more parts than values. With 4 threads and the range 0
    // to 10, part 1 takes 1, 5 and 9; with a range of 2 values only 2 parts are made.
    const int parts = int(std::min<uint32_t>(uint32_t(std::max(libraryMaxThreads(), 1)), end - start));
    // libjxl sets up its per-thread storage in init, so this must come before the first run and
    // must name the same number of parts as is used below. A nonzero answer stops the work before
    // it starts.
    if (init(opaque, size_t(parts)) != 0) return -1;
    // The lambda captures by reference and libjxl expects the work to be finished when the runner
    // returns, so this relies on libraryParallel waiting for its parts.
    libraryParallel(parts, [&](int part) {
        // The counter has 64 bits because v + parts could pass the 32-bit limit when end lies near
        // it, and a wrapped value would keep the loop going.
        for (uint64_t v = uint64_t(start) + uint64_t(part); v < end; v += uint64_t(parts))
            run(opaque, uint32_t(v), size_t(part));
    });
    return 0;
}

// ---- reading

// A picture of one colour, the encoder's best case, comes out near 5000 to
// one; real pictures far below. Above this a file is only a header.
constexpr uint32_t kJxlBestRatio = 1u << 16;

// The fifth character stays zero, as only four are copied in, which lets fileBoxes compare the
// type with strcmp.
struct Box {
    char type[5] = {};
    std::vector<uint8_t> data;
};

// Called from decode once, just before the image begins, so it files the boxes met up to that
// point. Empty profiles and payloads are passed over.
void fileBoxes(ReadContext* ctx, const std::vector<uint8_t>& icc, const std::vector<Box>& boxes) {
    if (!icc.empty()) readerAddMetadata(ctx, kMetaIcc, icc.data(), int32_t(icc.size()));
    for (const Box& b : boxes) {
        if (!std::strcmp(b.type, "Exif")) {
            const std::vector<uint8_t> node = exifFromMediaPayload(b.data.data(), b.data.size());
            if (!node.empty()) readerAddMetadata(ctx, kMetaExif, node.data(), int32_t(node.size()));
        } else if (!std::strcmp(b.type, "xml ") && !b.data.empty()) {
            readerAddMetadata(ctx, kMetaXmp, b.data.data(), int32_t(b.data.size()));
        }
    }
}

// Whether the data end before the first frame begins: a decoder that is
// not told the input is closed asks for more instead of failing.
bool headerCut(const DecodeApi& api, const std::vector<uint8_t>& data) {
    // A fresh decoder is used because the caller's has already consumed the input and stopped with
    // an error.
    JxlDecoder* probe = api.JxlDecoderCreate(nullptr);
    if (!probe) return false;
    // Starting from an error makes a failed setup answer false, the same as data that are truly
    // broken.
    JxlDecoderStatus status = JXL_DEC_ERROR;
    // No output buffer is ever given, so a decoder that gets as far as a frame stops to ask for
    // one. That status ends the loop and also answers false.
    if (api.JxlDecoderSubscribeEvents(probe, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) == JXL_DEC_SUCCESS &&
        api.JxlDecoderSetInput(probe, data.data(), data.size()) == JXL_DEC_SUCCESS)
        do status = api.JxlDecoderProcessInput(probe);
        while (status == JXL_DEC_BASIC_INFO);
    api.JxlDecoderDestroy(probe);
    return status == JXL_DEC_NEED_MORE_INPUT;
}

// Whether the codestream asks for a turn or mirror. The decoder applies it
// and then reports the upright picture with no orientation at all, so a
// decoder that keeps the stored orientation is asked instead.
bool codestreamTurned(const DecodeApi& api, const std::vector<uint8_t>& data) {
    JxlDecoder* probe = api.JxlDecoderCreate(nullptr);
    if (!probe) return false;
    JxlBasicInfo info{};
    bool turned = false;
    // The chain stops at the first call that fails and leaves turned false. Subscribing to the
    // basic info alone means that the header is parsed but no frame is decoded a second time.
    if (api.JxlDecoderSetKeepOrientation(probe, JXL_TRUE) == JXL_DEC_SUCCESS &&
        api.JxlDecoderSubscribeEvents(probe, JXL_DEC_BASIC_INFO) == JXL_DEC_SUCCESS &&
        api.JxlDecoderSetInput(probe, data.data(), data.size()) == JXL_DEC_SUCCESS &&
        api.JxlDecoderProcessInput(probe) == JXL_DEC_BASIC_INFO &&
        api.JxlDecoderGetBasicInfo(probe, &info) == JXL_DEC_SUCCESS)
        turned = info.orientation != JXL_ORIENT_IDENTITY;
    api.JxlDecoderDestroy(probe);
    return turned;
}

// Runs libjxl's event loop: each call to JxlDecoderProcessInput works until it has something to
// report or needs something, and the switch answers it. Pixels stay in one buffer until the frame
// is complete and are delivered after the loop. Returns before readerBeginImage has succeeded skip
// readerEndImage; once begun is set and the begin has worked, the way out leads through it, even
// on failure.
ImageResult decode(ReadContext* ctx, const DecodeApi& api, JxlDecoder* dec, const std::vector<uint8_t>& data) {
    const bool wantMeta = (ctx->params.flags & kLoadMetadata) != 0;
    int events = JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE;
    if (wantMeta) events |= JXL_DEC_COLOR_ENCODING | JXL_DEC_BOX;
    if (api.JxlDecoderSubscribeEvents(dec, events) != JXL_DEC_SUCCESS) return kImageCodecError;
    // Lets boxes stored with Brotli compression arrive unpacked, so their contents can be filed
    // like those of plain boxes.
    if (wantMeta) api.JxlDecoderSetDecompressBoxes(dec, JXL_TRUE);
    // The input is not closed: the whole file is there, so a decoder that asks
    // for more has met its end (a closed input makes libjxl print its own
    // complaint on standard error).
    if (api.JxlDecoderSetInput(dec, data.data(), data.size()) != JXL_DEC_SUCCESS) return kImageCodecError;

    JxlBasicInfo info{};
    // An alignment of 0 means rows without padding. The size check and the row offsets further
    // down count on that.
    JxlPixelFormat format = {3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    int comps = 3;  // delivered per pixel; grey with alpha is widened to RGBA
    std::vector<uint8_t> pixels, icc;
    std::vector<Box> boxes;
    // Points into boxes while the decoder is writing to that entry, and is null otherwise. Growing
    // the vector could move the entry, so a box must be closed before another is added.
    Box* box = nullptr;
    const uint64_t metaCap = libraryLimits().maxMetadataBytes;
    ImageHeaderRecord h;
    readerHeaderInit(&h);  // blank until the basic info sets it up
    bool begun = false, done = false;
    ImageResult result = kImageOk;

    // Takes the buffer back from the decoder and cuts off the part it did not fill. If 65536 bytes
    // were offered and 65000 are left, 536 remain. The left count refers to the last buffer set,
    // which reaches to the end of data even after growth, so the subtraction holds in both cases.
    auto closeBox = [&]() {
        if (!box) return;
        const size_t left = api.JxlDecoderReleaseBoxBuffer(dec);
        box->data.resize(box->data.size() - std::min(left, box->data.size()));
        box = nullptr;
    };

    while (result == kImageOk && !done) {
        const JxlDecoderStatus status = api.JxlDecoderProcessInput(dec);
        // Any status but a request for more room means that the open box has ended. Closing it
        // here, ahead of the switch, gives the cases below trimmed data and a null box.
        if (status != JXL_DEC_BOX_NEED_MORE_OUTPUT) closeBox();
        switch (status) {
        case JXL_DEC_BASIC_INFO: {
            if (api.JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) return kImageCorrupt;
            const bool turned = info.orientation > JXL_ORIENT_ROTATE_180;
            const int64_t w = turned ? info.ysize : info.xsize, hgt = turned ? info.xsize : info.ysize;
            const bool alpha = info.alpha_bits > 0;
            const bool grey = info.num_color_channels == 1;
            // What the decoder is asked for and what is delivered differ in one case: grey with
            // alpha is decoded as 2 channels and delivered as 4.
            format.num_channels = grey ? (alpha ? 2 : 1) : (alpha ? 4 : 3);
            comps = grey ? (alpha ? 4 : 1) : format.num_channels;
            // The wider of the two layouts is taken, so the checks below cover both the decode
            // buffer and the delivered rows. Grey with alpha at width 100 counts as 400 bytes, not
            // 200.
            const uint64_t rowBytes = uint64_t(std::max<uint32_t>(format.num_channels, comps)) * uint64_t(w);
            // The INT32_MAX tests must come before the casts to int32_t that fill the header.
            if (w < 1 || hgt < 1 || w > INT32_MAX || hgt > INT32_MAX || !libraryCheckImageSize(w, hgt, rowBytes))
                return kImageBadParameter;
            // A header alone can claim any size: the file's bytes bound it
            // before a buffer of the picture's size is made.
            if (!libraryCheckClaimedBytes(rowBytes * uint64_t(hgt), int64_t(data.size()), kJxlBestRatio)) {
                return readerFail(ctx, kImageBadParameter, kFailTooLarge,
                                  "JPEG XL: the picture is larger than the file's bytes can hold");
            }
            readerHeaderPixels(&h, "JPEG XL", int32_t(w), int32_t(hgt), int16_t(comps * 8));
            h.fullWidth = h.width;
            h.fullHeight = h.height;
            // The full fields describe the file and not the delivery: a 10-bit grey picture with
            // alpha gives 10 bits and 2 components here, while its rows arrive as 32-bit pixels.
            h.fullBits = int32_t(info.bits_per_sample);
            h.fullComponents = int32_t(info.num_color_channels + (alpha ? 1 : 0));
            h.bestRatio = kJxlBestRatio;
            // Pages count from zero, so page 2 skips two frames and the third is the first to ask
            // for a buffer. For a still picture the page number has no effect.
            if (info.have_animation && ctx->params.page > 0) api.JxlDecoderSkipFrames(dec, size_t(ctx->params.page));
            break;
        }
        case JXL_DEC_COLOR_ENCODING: {
            size_t size = 0;
            // The target profile is the one that describes the pixels as the decoder hands them
            // out, which can differ from the profile of the original. A missing, oversized or
            // unreadable profile leaves icc empty and does not fail the read.
            if (api.JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) ==
                    JXL_DEC_SUCCESS &&
                size > 0 && size <= metaCap) {
                icc.resize(size);
                if (api.JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(),
                                                       size) != JXL_DEC_SUCCESS)
                    icc.clear();
            }
            break;
        }
        case JXL_DEC_BOX: {
            JxlBoxType type;
            // JXL_TRUE asks for the type of the unpacked contents, so a compressed Exif box is
            // reported as Exif and not as its compressed wrapper.
            if (api.JxlDecoderGetBoxType(dec, type, JXL_TRUE) != JXL_DEC_SUCCESS) break;
            if (std::memcmp(type, "Exif", 4) != 0 && std::memcmp(type, "xml ", 4) != 0) break;
            // At most eight boxes are kept, which bounds the memory that a file with many of them
            // can claim. Later ones pass by without a buffer.
            if (boxes.size() >= 8) break;
            boxes.emplace_back();
            box = &boxes.back();
            std::memcpy(box->type, type, 4);
            // A first guess at the size; a longer payload doubles it through the case below.
            box->data.resize(65536);
            api.JxlDecoderSetBoxBuffer(dec, box->data.data(), box->data.size());
            break;
        }
        case JXL_DEC_BOX_NEED_MORE_OUTPUT: {
            if (!box) break;
            // The buffer must be released before the vector is resized, because resizing may move
            // the bytes the decoder was writing to.
            const size_t left = api.JxlDecoderReleaseBoxBuffer(dec);
            const size_t used = box->data.size() - left;
            if (box->data.size() * 2 > metaCap) {  // over the metadata cap: dropped
                boxes.pop_back();
                box = nullptr;
                break;
            }
            // The bytes already written are kept and the decoder continues behind them. A full
            // 65536 becomes 131072, with the new buffer starting at offset 65536.
            box->data.resize(box->data.size() * 2);
            api.JxlDecoderSetBoxBuffer(dec, box->data.data() + used, box->data.size() - used);
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            // Metadata are filed before readerBeginImage, and the guard keeps both from happening
            // twice.
            if (!begun) {
                if (wantMeta) fileBoxes(ctx, icc, boxes);
                begun = true;
                result = readerBeginImage(ctx, &h);
                if (result != kImageOk) return result;
            }
            size_t size = 0;
            // The decoder's own idea of the size must equal width times height times channels. A
            // mismatch would let the row copies below read from wrong places or past the end.
            if (api.JxlDecoderImageOutBufferSize(dec, &format, &size) != JXL_DEC_SUCCESS ||
                size != size_t(h.width) * size_t(h.height) * format.num_channels) {
                result = kImageCorrupt;
                break;
            }
            pixels.resize(size);
            if (api.JxlDecoderSetImageOutBuffer(dec, &format, pixels.data(), size) != JXL_DEC_SUCCESS)
                result = kImageCodecError;
            break;
        }
        // Ends the loop after one frame, so later frames of an animation are not decoded.
        case JXL_DEC_FULL_IMAGE:
            done = true;
            break;
        case JXL_DEC_SUCCESS:
            done = true;
            // The stream ended with no picture begun, for instance because more frames were to be
            // skipped than it holds.
            if (!begun) result = kImageReadError;
            break;
        case JXL_DEC_NEED_MORE_INPUT:
            // The mark was there: data that end before the picture begins were cut.
            result = begun ? kImageReadError : readerCutShort(ctx, "JPEG XL");
            break;
        default:
            // Before the picture begins, an error can mean either a cut header or data that are
            // not JPEG XL at all, and the second decoder in headerCut tells the two apart.
            result = begun ? kImageReadError : headerCut(api, data) ? readerCutShort(ctx, "JPEG XL") : kImageNotRecognised;
            break;
        }
    }
    if (!begun) return result;
    if (result == kImageOk && !pixels.empty()) {
        // The decoder turns the pixels upright; only a turned or mirrored
        // picture says so, or every file would be marked as rotated.
        if (codestreamTurned(api, data)) ctx->transformFlags |= 0x10;
        // Rows go out from top to bottom through the single buffer h.rowBuffer, and the first row
        // that is refused ends the loop.
        for (int32_t y = 0; y < h.height && result == kImageOk; ++y) {
            const uint8_t* src = pixels.data() + size_t(y) * h.width * format.num_channels;
            if (format.num_channels == 2) {
                for (int32_t x = 0; x < h.width; ++x) {
                    // Widens a pair to four bytes by repeating the grey: 200, 128 becomes 200,
                    // 200, 200, 128.
                    uint8_t* d = h.rowBuffer + 4 * size_t(x);
                    d[0] = d[1] = d[2] = src[2 * x];
                    d[3] = src[2 * x + 1];
                }
            } else {
                // Without widening, the decoded and the delivered channel counts are equal, so the
                // row can be copied as it is.
                std::memcpy(h.rowBuffer, src, size_t(h.bytesPerPlane));
            }
            result = readerPutLines(ctx, 0, y, 1);
        }
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return result;
}

}  // namespace

// Tells foreign files from cut ones before libjxl is opened, then lends the decoder its input and
// settles the order of cleanup.
ImageResult jpegxlRead(FileStream* stream, ReadContext* ctx) {
    uint8_t head[12] = {};
    const size_t got = streamRead(head, 1, sizeof head, stream);
    static const uint8_t kContainer[12] = {0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    const bool codestream = got >= 2 && head[0] == 0xFF && head[1] == 0x0A;
    // A bare codestream is known by two bytes. A container needs at least 8 matching bytes, and
    // only the bytes actually read are compared, so a 10-byte file that matches so far passes here
    // and is reported as cut short below.
    if (!codestream && (got < 8 || std::memcmp(head, kContainer, got) != 0)) return kImageNotRecognised;
    // A container cut inside its signature box.
    if (!codestream && got < sizeof head) return readerCutShort(ctx, "JPEG XL");
    std::vector<uint8_t> data;
    if (!readWholeStream(stream, &data)) return kImageReadError;

    void* lib = externalLibraryOpen(kExtJxl);
    DecodeApi api;
    if (!load(lib, api)) {
        externalLibraryClose(lib);
        return kImageNotRecognised;
    }
    // Stands if the decoder cannot be created.
    ImageResult result = kImageNoMemory;
    {
        if (JxlDecoder* dec = api.JxlDecoderCreate(nullptr)) {
            // With a single thread no runner is set, and libjxl does the work on the calling
            // thread.
            if (libraryMaxThreads() > 1) api.JxlDecoderSetParallelRunner(dec, runOnLibraryThreads, nullptr);
            result = decode(ctx, api, dec, data);
            api.JxlDecoderDestroy(dec);
        }
    }
    // Must follow JxlDecoderDestroy, whose code lies in the library being closed.
    externalLibraryClose(lib);
    return result;
}

int jpegxlIsAvailable(const FormatCheckContext*) { return externalLibraryPresent(kExtJxl); }

// ---- writing

namespace {

// Butteraugli distance for a 0-100 quality, as JPEG-like qualities map.
float distanceFor(int quality) {
    if (quality >= 100) return 0.0f;
    // Quality 90 gives 0.1 + 10 * 0.09 = 1.0, and quality 30 gives 6.4.
    if (quality >= 30) return 0.1f + float(100 - quality) * 0.09f;
    return float(6.4 + std::pow(2.5, (30 - quality) / 5.0) / 6.25);
}

// The fallback description of the colours, used when there is no ICC profile or the encoder
// refuses it. For grey only the colour space differs, and libjxl does not use the primaries then.
JxlColorEncoding srgb(bool grey) {
    JxlColorEncoding c{};
    c.color_space = grey ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
    c.white_point = JXL_WHITE_POINT_D65;
    c.primaries = JXL_PRIMARIES_SRGB;
    c.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
    c.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
    return c;
}

// The calls follow the order libjxl expects: basic info, colour, boxes, frame, then closing the
// input. Failures in metadata boxes are passed over, while failures in header, colour or frame end
// the write.
ImageResult encode(FileStream* stream, WriteContext* ctx, const EncodeApi& api, JxlEncoder* enc) {
    const int comps = ctx->bitsPerPixel == 32 ? 4 : ctx->bitsPerPixel == 8 ? 1 : 3;
    const bool lossless = ctx->params.quality >= 100;
    uint64_t bytes;
    // The product is checked for overflow and held against the limit before anything is allocated.
    if (!checkedMul(uint64_t(ctx->width) * comps, uint64_t(ctx->height), &bytes)) return kImageBadParameter;
    std::vector<uint8_t> pixels;
    if (bytes > libraryLimits().maxPixelBytes) return kImageNoMemory;
    pixels.resize(size_t(bytes));

    // The stride is exactly comps * width, matching the unpadded rows promised by the format given
    // to JxlEncoderAddImageFrame.
    const ImageResult result = writeRowsInto(ctx, "JPEG XL", comps, pixels.data(), int64_t(comps) * ctx->width);
    if (result != kImageOk) return result;

    JxlBasicInfo info;
    api.JxlEncoderInitBasicInfo(&info);
    info.xsize = uint32_t(ctx->width);
    info.ysize = uint32_t(ctx->height);
    info.bits_per_sample = 8;
    info.num_color_channels = comps == 1 ? 1 : 3;
    info.alpha_bits = comps == 4 ? 8 : 0;
    // libjxl counts alpha among the extra channels, so this must agree with alpha_bits.
    info.num_extra_channels = comps == 4 ? 1 : 0;
    // Lossless coding needs the samples kept in their original colour space; otherwise libjxl
    // converts them to its own XYB space, which does not give them back exactly.
    info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
    if (api.JxlEncoderSetBasicInfo(enc, &info) != JXL_ENC_SUCCESS) return kImageWriteError;
    const MetadataBlock* icc = metadataFindIcc(const_cast<MetadataBlock*>(ctx->metadata));
    if (!icc || api.JxlEncoderSetICCProfile(enc, icc->data, size_t(icc->size)) != JXL_ENC_SUCCESS) {
        const JxlColorEncoding c = srgb(comps == 1);
        if (api.JxlEncoderSetColorEncoding(enc, &c) != JXL_ENC_SUCCESS) return kImageWriteError;
    }
    api.JxlEncoderUseBoxes(enc);
    for (const MetadataBlock* m = ctx->metadata; m; m = m->next) {
        if (m->kind == kMetaExif && ctx->params.keepExif) {
            size_t tiffSize = 0;
            if (const uint8_t* tiff = exifTiffPart(m, &tiffSize)) {
                // The box format puts four bytes before the TIFF data, so 100 bytes of TIFF make a
                // box of 104.
                std::vector<uint8_t> box(4 + tiffSize, 0);  // a zero offset to the TIFF header
                std::memcpy(box.data() + 4, tiff, tiffSize);
                api.JxlEncoderAddBox(enc, "Exif", box.data(), box.size(), JXL_FALSE);
            }
        } else if (m->kind == kMetaXmp && ctx->params.keepXmp && m->size > 0) {
            api.JxlEncoderAddBox(enc, "xml ", m->data, size_t(m->size), JXL_FALSE);
        }
    }
    JxlEncoderFrameSettings* fs = api.JxlEncoderFrameSettingsCreate(enc, nullptr);
    if (!fs) return kImageWriteError;
    // Values outside 1 to 9 are brought to the nearer end: 0 becomes 1 and 12 becomes 9.
    api.JxlEncoderFrameSettingsSetOption(fs, JXL_ENC_FRAME_SETTING_EFFORT, std::clamp<int>(ctx->params.jpegXlEffort, 1, 9));
    if (lossless)
        api.JxlEncoderSetFrameLossless(fs, JXL_TRUE);
    api.JxlEncoderSetFrameDistance(fs, distanceFor(ctx->params.quality));
    const JxlPixelFormat format = {uint32_t(comps), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    if (api.JxlEncoderAddImageFrame(fs, &format, pixels.data(), pixels.size()) != JXL_ENC_SUCCESS)
        return kImageWriteError;
    // Tells the encoder that no more frames or boxes follow. Without it the encoder could not
    // finish the file.
    api.JxlEncoderCloseInput(enc);

    std::vector<uint8_t> out(1 << 16);
    JxlEncoderStatus status = JXL_ENC_NEED_MORE_OUTPUT;
    // One 64 KiB buffer is used again for each round, and only the filled part is written: with
    // 1000 bytes left over, 64536 go out. The loop ends on success or on an error, and the status
    // tells which.
    while (status == JXL_ENC_NEED_MORE_OUTPUT) {
        uint8_t* next = out.data();
        size_t avail = out.size();
        status = api.JxlEncoderProcessOutput(enc, &next, &avail);
        const size_t produced = out.size() - avail;
        if (streamWrite(out.data(), 1, produced, stream) != produced) return kImageWriteError;
    }
    return status == JXL_ENC_SUCCESS ? kImageOk : kImageWriteError;
}

}  // namespace

// The library is loaded before the target is opened, so a missing libjxl does not touch the
// target. Cleanup runs in reverse: encoder, stream, library.
ImageResult jpegxlWrite(StreamSource* target, WriteContext* ctx) {
    void* lib = externalLibraryOpen(kExtJxl);
    EncodeApi api;
    if (!load(lib, api)) {
        externalLibraryClose(lib);
        return kImageNotRecognised;
    }
    ImageResult result = kImageCannotCreate;
    if (FileStream* stream = streamOpen(target, kStreamWriteBinary)) {
        if (JxlEncoder* enc = api.JxlEncoderCreate(nullptr)) {
            if (libraryMaxThreads() > 1) api.JxlEncoderSetParallelRunner(enc, runOnLibraryThreads, nullptr);
            result = encode(stream, ctx, api, enc);
            api.JxlEncoderDestroy(enc);
        } else {
            result = kImageNoMemory;
        }
        if (result == kImageOk && stream->file && std::ferror(stream->file)) result = kImageWriteError;
        streamClose(stream);
    }
    externalLibraryClose(lib);
    return result;
}

// ---- format table rows
extern const FormatDescriptor fmtJpegxl = {0, "jpegxl", "JPEG XL", "jxl",
    jpegxlRead, jpegxlWrite, writeCapsColourGrey, jpegxlIsAvailable, {}, nullptr, kFormatWritesIcc | kFormatMostUsed,
    0, "JPEG-XL"};
