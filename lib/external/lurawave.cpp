// LuraWave ("lwf.dll") and LuraWave JPEG 2000 ("lwf_jp2.dll"), and what the
// LuraWave and LuraDocument adapters share: loading, stream callbacks, rows.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "lib/core/bytes.h"
#include "lib/core/pixelrows.h"
#include "lib/core/checked.h"
#include "lib/core/libutil.h"
#include "lib/core/messages.h"
#include "lib/external/codecs.h"
#include "lib/external/lura.h"
#include "lib/platform/dynlib.h"
#include "lib/core/format_table.h"

namespace {

// Decodes and encodes wavelet images through two codec libraries, and supplies the loading, stream
// callbacks, allocation and row fetching that the document adapters use as well. Reading goes
// through luraReadThrough and writing through writeThrough; both load the library, run one decoder
// or encoder with the resolved entry points and unload it last. The older codec works on a whole
// image in memory, while the JPEG 2000 one exchanges single component rows through callbacks.
// Entry points are cast by position, so each name list must keep the order its decoder or encoder
// expects.
constexpr int32_t kReadAhead = 4096;
constexpr int32_t kReadLimit = 0x4000000;
constexpr int32_t kOutputBuffer = 4096;
// 256 MiB, the most a library may ask for in one block: the lwf header, each work buffer and each
// luraAlloc request. It does not limit their sum.
constexpr int32_t kMaxWorkBuffer = 1 << 28;
// Start status that makes jp2Decode answer kImageTryNext, instead of calling the file
// unrecognised.
constexpr int kJp2Unsupported = -35;

const char* const kLwfReadNames[] = {"LwfGetDecoHeaderMemoryRequirements", "LwfGetImageInfo",
                                     "LwfGetDecoMemoryRequirements", "LwfDecompressLuRaImage", nullptr};
const char* const kLwfWriteNames[] = {"LwfGetCompMemoryRequirements", "LwfCompressLuRaImage", nullptr};
// jp2Decode casts these as slots 0 to 4, in this order.
const char* const kJp2ReadNames[] = {"JP2_Decompress_Start", "JP2_Decompress_SetProp", "JP2_Decompress_GetProp",
                                     "JP2_Decompress_Image", "JP2_Decompress_End", nullptr};
// Shared by the file and the code stream writers, which both run jp2Encode.
const char* const kJp2WriteNames[] = {"JP2_Compress_Start", "JP2_Compress_SetProp", "JP2_Compress_Image",
                                      "JP2_Compress_End", nullptr};

// Work buffers a library asked for; freed with the record.
struct WorkBuffers {
    // All null at first, so the destructor can free every slot even if allocate stopped halfway or
    // was never called.
    void* blocks[LWF_MAX_BUFFERS] = {};
    ~WorkBuffers() {
        for (void* b : blocks) free(b);
    }
    // False when the library asks for more buffers or bytes than it may.
    bool allocate(const LwfMemory& m) {
        // Checked before the loop, because the count comes from the library and indexes two arrays
        // of eight entries.
        if (m.count < 0 || m.count > LWF_MAX_BUFFERS) return false;
        for (int i = 0; i < m.count; ++i) {
            // A size of zero is refused too, not just one that is negative or above the limit.
            if (m.sizes[i] <= 0 || m.sizes[i] > kMaxWorkBuffer) return false;
            blocks[i] = calloc(size_t(m.sizes[i]), 1);
            // Blocks obtained so far stay in the record and are freed by its destructor.
            if (!blocks[i]) return false;
        }
        return true;
    }
};

// The LuraWave mode travels in the compression field (1 quality, 2 ratio,
// 3 target size, else none); the rest in SaveParams::luraWave.
int luraWaveMode(const SaveParams& s) { return s.compression; }

// Target bytes of the ratio mode.
int32_t luraWaveTarget(const SaveParams& s, int64_t rawBytes) {
    // A raw size of 3000000 bytes at ratio 20 gives a target of 150000. A ratio of zero or less
    // gives 0, which the lwf encoder takes as no target.
    return s.luraWave.ratio > 0 ? int32_t(rawBytes / s.luraWave.ratio) : 0;
}

// ---- lwf reading

ImageResult lwfDecode(void* const* api, FileStream* stream, ReadContext* ctx) {
    // Works in three steps: the library reads the image information, decompresses everything into
    // one block, and the rows are then passed on one at a time. The header memory is filled by the
    // first step and needed again by the later ones.
    auto headerNeed = reinterpret_cast<LwfGetDecoHeaderMemoryRequirementsFn>(api[0]);
    auto imageInfo = reinterpret_cast<LwfGetImageInfoFn>(api[1]);
    auto decoNeed = reinterpret_cast<LwfGetDecoMemoryRequirementsFn>(api[2]);
    auto decompress = reinterpret_cast<LwfDecompressLuRaImageFn>(api[3]);
    int32_t headerBytes = 0;
    if (headerNeed(&headerBytes) != 0 || headerBytes < 0 || headerBytes > kMaxWorkBuffer) return kImageNotRecognised;
    std::vector<uint8_t> header;
    try {
        // The extra byte keeps data() a usable pointer when the library asks for 0 bytes.
        header.resize(size_t(headerBytes) + 1);
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "Sorry, insufficient memory.\n");
        return kImageNotRecognised;
    }
    uint8_t ahead[kReadAhead] = {};
    // A negative size is passed on as 0.
    const int64_t fileSize = stream->size > 0 ? stream->size : 0;
    streamSeek(stream, 0, SEEK_SET);
    const int32_t aheadBytes = int32_t(streamRead(ahead, 1, sizeof ahead, stream));
    // The library starts reading at the current position and seeks relative to it, so the
    // read-ahead has to be undone first.
    streamSeek(stream, 0, SEEK_SET);
    LwfInput input = {luraRead, luraSeek, stream->file, fileSize, ahead, aheadBytes, kReadLimit};
    LwfImageInfo info = {};
    if (imageInfo(header.data(), &input, &info) != 0) return kImageNotRecognised;
    int channels, outputKind, sampleBytes = 1;
    // Space 1 is 8-bit grey, 2 and 6 are three channels, and 17 is grey with two bytes a sample.
    // Any other space ends with kImageTryNext, so channels and outputKind are set wherever the
    // code goes on.
    switch (info.colorSpace) {
    case 1: channels = 1; outputKind = 0; break;
    case 2:
    case 6:
        channels = 3;
        outputKind = 16;
        break;
    case 17: channels = 1; outputKind = 32; sampleBytes = 2; break;
    default: {
        char text[64];
        snprintf(text, sizeof text, "LWF: Can not handle this Colorspace (%d).", info.colorSpace);
        return readerFail(ctx, kImageTryNext, kFailUnsupported, text);
    }
    }
    if (info.width <= 0 || info.height <= 0) return kImageBadParameter;
    ImageHeaderRecord h;
    // The header says 8 bits a channel even for 16-bit grey, because those samples are reduced
    // before they reach the row buffer.
    readerHeaderPixels(&h, "LuraWave Format", info.width, info.height, 8 * channels);
    h.compression = kCompressWavelet;
    if (outputKind == 16) h.colorModel = kColorYcbcr;
    // 16-bit grey comes as two bytes a sample (low first), brought to 8 bits.
    const int64_t rowLength = int64_t(info.width) * channels * sampleBytes;
    // The total is checked for overflow before allocating, and a single row must fit in 32 bits
    // because LwfDecodeParams carries its length that way.
    uint64_t imageBytes;
    if (!checkedMul(uint64_t(rowLength), uint64_t(info.height), &imageBytes) || rowLength > INT32_MAX)
        return kImageNoMemory;
    // Obtained before the image begins, so running out of memory here leaves no begun image to
    // end.
    uint8_t* image = static_cast<uint8_t*>(checkedCalloc(imageBytes));
    if (!image) return kImageNoMemory;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r == kImageOk) {
        const int64_t raw = int64_t(imageBytes);
        // The read limit is the smaller of file size and raw size: a 40000-byte file holding
        // 3000000 raw bytes gives 40000.
        LwfDecodeParams p = {info.width, info.height, image, int32_t(rowLength), outputKind, info.originX,
                             info.originY, 3, fileSize < raw ? fileSize : raw, 255};
        LwfMemory need = {};
        WorkBuffers work;
        if (decoNeed(header.data(), &p, &need) != 0)
            r = kImageReadError;
        else if (!work.allocate(need))
            r = kImageNoMemory;
        else if (decompress(header.data(), &p, work.blocks, &input) != 0)
            r = kImageReadError;
        // The loop also tests r, so a failed decompression passes on no rows and a refused row
        // ends the copying.
        for (int32_t y = 0; y < info.height && r == kImageOk; ++y) {
            const uint8_t* row = image + y * rowLength;
            if (sampleBytes == 2)
                for (int32_t x = 0; x < info.width; ++x) h.rowBuffer[x] = sample16To8(le16(row + 2 * x));
            else
                memcpy(h.rowBuffer, row, size_t(h.bytesPerPlane));
            // Whatever the pipeline's own code was, the caller gets kImageReadError.
            if (readerPutLines(ctx, -1, -1, 1) != kImageOk) r = kImageReadError;
        }
        // Runs for every image that was begun, including one that failed later.
        readerEndImage(ctx, 0, 0, nullptr);
    }
    free(image);
    return r;
}

// ---- lwf writing

ImageResult lwfEncode(void* const* api, FileStream* out, WriteContext* ctx) {
    auto compNeed = reinterpret_cast<LwfGetCompMemoryRequirementsFn>(api[0]);
    auto compress = reinterpret_cast<LwfCompressLuRaImageFn>(api[1]);
    // The encoder is given 8 or 24 bits, so a bilevel bitmap is fetched as 8-bit rows.
    const int bits = luraBitsOf(ctx) == 24 ? 24 : 8;
    uint8_t* rows = nullptr;
    int32_t rowLength = 0;
    ImageResult r = luraFetchRows(ctx, "LuraWave Format", bits, 0, &rows, &rowLength);
    if (r != kImageOk) return r;
    const SaveParams& s = ctx->params;
    // Starts with level 1024 and no target size, which is what an unlisted mode keeps. The switch
    // is passed inverted: an encoderSwitch that is set becomes 0.
    LwfEncodeParams p = {ctx->width, ctx->height, rowLength, rows, bits == 24 ? 16 : 0, ctx->xDpi, ctx->yDpi,
                         1024, 0, !s.luraWave.encoderSwitch};
    switch (luraWaveMode(s)) {
    // Scales 0..100 to 0..1023 with integer division: quality 50 gives 511 and 100 gives 1023, one
    // below the default level.
    case 1: p.level = s.luraWave.quality * 1023 / 100; break;
    case 2: p.targetBytes = luraWaveTarget(s, int64_t(rowLength) * ctx->height); break;
    case 3: p.targetBytes = s.luraWave.targetBytes; break;
    default: break;
    }
    // The library writes through this buffer during compress, so it has to live until that call
    // returns.
    std::vector<uint8_t> buffer(kOutputBuffer);
    LwfOutput output = {luraWrite, luraSeek, out->file, buffer.data(), kOutputBuffer, bits == 24 ? 1 : 2};
    LwfMemory need = {};
    WorkBuffers work;
    if (compNeed(&p, &need) != 0 || !work.allocate(need))
        r = kImageNoMemory;
    else if (compress(&p, work.blocks, &output) != 0)
        r = kImageWriteError;
    // The rows belong to this function once luraFetchRows succeeds, and they are freed on success
    // and failure alike.
    free(rows);
    return r;
}

// ---- LuraWave JPEG 2000

struct Jp2ReadState {
    ReadContext* ctx;
    ImageHeaderRecord* header;
    // Number of components passed on, at most four.
    int planes;
    // Sample depth in the file, before the reduction to 8 bits.
    int bits;
    ImageResult result;
};

// Places one component's row in the pipeline. A pipeline failure does not stop the library: the
// first one is remembered in result and the callback still answers 0. The bounds on count and row
// keep the copy inside the row buffer and the picture.
int32_t jp2Row(const void* samples, int16_t component, uint32_t row, uint32_t count, void* user) {
    Jp2ReadState* st = static_cast<Jp2ReadState*>(user);
    if (!st) return -3;
    if (!samples || component < 0 || component >= st->planes || count == 0 ||
        count > uint32_t(st->header->width) || row >= uint32_t(st->header->height))
        return 0;  // nothing of ours to place
    uint8_t* dst = st->header->rowBuffer;
    if (st->bits > 8) {
        const uint16_t* s = static_cast<const uint16_t*>(samples);
        // Keeps the top 8 bits of a deeper sample: at 12 bits, 4095 >> 4 is 255.
        for (uint32_t i = 0; i < count; ++i) dst[i] = uint8_t(s[i] >> (st->bits - 8));
    } else {
        memcpy(dst, samples, count);
    }
    const ImageResult r = readerPutTileLines(st->ctx, component, int(row), 1, 0, int(count));
    if (r != kImageOk && st->result == kImageOk) st->result = r;
    return 0;
}

ImageResult jp2Decode(void* const* api, FileStream* stream, ReadContext* ctx) {
    auto start = reinterpret_cast<Jp2DecompressStartFn>(api[0]);
    auto setProp = reinterpret_cast<Jp2SetPropFn>(api[1]);
    auto getProp = reinterpret_cast<Jp2GetPropFn>(api[2]);
    auto image = reinterpret_cast<Jp2HandleFn>(api[3]);
    auto end = reinterpret_cast<Jp2HandleFn>(api[4]);
    void* handle = nullptr;
    const int status = start(&handle, luraAlloc, luraFree, nullptr, luraReadAt, stream->file);
    // Tested before the general failure below, which would otherwise turn this status into
    // kImageNotRecognised.
    if (status == kJp2Unsupported) {
        return readerFail(ctx, kImageTryNext, kFailUnsupported,
                          "LWF.jp2 : File contains as yet unsupported JPEG 2000 features");
    }
    if (status != 0 || !handle) return kImageNotRecognised;
    intptr_t width = 0, height = 0, components = 0, bits = 0, extra = 0;
    ImageResult r = kImageOk;
    // The depth must be 1 to 16, since samples above 8 bits arrive as 16-bit values and jp2Row
    // shifts them by bits - 8. Width and height are limited because they are cast to 32 bits
    // below.
    if (getProp(handle, 1, &width) || getProp(handle, 2, &height) || getProp(handle, 3, &components) ||
        getProp(handle, 4, &bits) || width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX ||
        components <= 0 || bits <= 0 || bits > 16)
        r = kImageNotRecognised;
    getProp(handle, 20, &extra);
    // A thumbnail comes reduced by the largest power of two that keeps it
    // as wide as wanted, standing in for the full picture.
    int32_t fullWidth = 0, fullHeight = 0;
    if (r == kImageOk && (ctx->params.flags & kLoadQuickThumbnail) && ctx->params.targetWidth > 0) {
        int factor = 1;
        // For a width of 4000 and a wanted 300, the factors 2, 4 and 8 give 2000, 1000 and 500,
        // while 16 would give 250; so 8 is used. The factor never exceeds 1024.
        for (int f = 2; f <= 1024 && width / f >= ctx->params.targetWidth; f *= 2) factor = f;
        if (factor > 1) {
            // Tells the library the same factor by which the header's size is divided, so that the
            // rows it delivers fit the reduced picture.
            setProp(handle, 23, factor);
            fullWidth = int32_t(width);
            fullHeight = int32_t(height);
            width /= factor;
            height /= factor;
        }
    }
    ImageHeaderRecord h;
    // The state points to the header and is handed to the library, so both must outlive the call
    // to end. A fifth component and beyond are dropped by jp2Row.
    Jp2ReadState st = {ctx, &h, int(components < 4 ? components : 4), int(bits), kImageOk};
    if (r == kImageOk) {
        // Depths below 8 are kept in the header, while deeper samples are announced as 8 bits
        // because jp2Row reduces them.
        readerHeaderPlanes(&h, "LuraWave JPEG-2000 Format", int32_t(width), int32_t(height), st.planes,
                           bits < 8 ? int(bits) : 8);
        // Rows are marked as separate planes, since the library delivers one component at a time.
        h.layoutFlags = 0x400000 | kRowPlaneByPlane;
        // With 12-bit samples, (12 + 7) / 8 is 2, so 500 columns give 1000 bytes.
        h.bytesPerPlane = int32_t(width * ((bits + 7) / 8));  // whole bytes a sample
        // Both stay 0 unless the picture was reduced.
        h.fullWidth = fullWidth;
        h.fullHeight = fullHeight;
        h.compression = kCompressWavelet;
        r = readerBeginImage(ctx, &h);
    }
    if (r == kImageOk) {
        // Set after the image has begun, when the row buffer is ready for jp2Row.
        setProp(handle, 51, reinterpret_cast<intptr_t>(&st));
        setProp(handle, 50, reinterpret_cast<intptr_t>(jp2Row));
        if (image(handle) != 0) r = kImageReadError;
        // The library's failure comes first; a row failure is reported when the library itself
        // succeeded.
        if (r == kImageOk) r = st.result;
        readerEndImage(ctx, 0, 0, nullptr);
    }
    end(handle);
    return r;
}

struct Jp2WriteState {
    WriteContext* ctx;
    // Interleaved rows, borrowed from jp2Encode until the encoder has ended.
    const uint8_t* rows;
    int32_t rowLength;
    int components;
};

// Picks one component out of the interleaved rows: with three components, column 2 of component 1
// is byte 2 * 3 + 1 = 7. Anything outside the picture is answered with -1.
int32_t jp2Pull(uint8_t* samples, int16_t component, uint32_t row, uint32_t count, void* user) {
    Jp2WriteState* st = static_cast<Jp2WriteState*>(user);
    if (!st || !samples || component < 0 || component >= st->components || row >= uint32_t(st->ctx->height) ||
        count > uint32_t(st->ctx->width))
        return -1;
    const uint8_t* src = st->rows + int64_t(row) * st->rowLength;
    for (uint32_t i = 0; i < count; ++i) samples[i] = src[i * uint32_t(st->components) + uint32_t(component)];
    return 0;
}

// Turns the byte count of luraWriteAt into this encoder's convention, so a short write becomes -3.
int32_t jp2WriteAt(void* user, const uint8_t* data, uint32_t offset, int32_t count) {
    if (!user) return -2;
    return luraWriteAt(user, data, offset, count) == count ? 0 : -3;
}

ImageResult jp2Encode(void* const* api, FileStream* out, WriteContext* ctx, bool codeStream) {
    auto start = reinterpret_cast<Jp2CompressStartFn>(api[0]);
    auto setProp = reinterpret_cast<Jp2SetPropFn>(api[1]);
    auto image = reinterpret_cast<Jp2HandleFn>(api[2]);
    auto end = reinterpret_cast<Jp2HandleFn>(api[3]);
    // Whatever is not true colour, bilevel included, is encoded as one 8-bit component.
    const bool colour = luraBitsOf(ctx) == 24;
    const int components = colour ? 3 : 1;
    uint8_t* rows = nullptr;
    int32_t rowLength = 0;
    // Rows come all at once; the encoder then asks for one component's row at a time.
    ImageResult r = luraFetchRows(ctx, "LuraWave JPEG-2000 Format", 8 * components, 0, &rows, &rowLength);
    if (r != kImageOk) return r;
    void* handle = nullptr;
    if (start(&handle, luraAlloc, luraFree, nullptr, components) != 0 || !handle) {
        free(rows);
        return kImageWriteError;
    }
    const SaveParams& s = ctx->params;
    setProp(handle, 2, ctx->height);
    setProp(handle, 1, ctx->width);
    setProp(handle, 4, 8);
    setProp(handle, 20, colour ? 20 : 10);
    setProp(handle, 72, 5);
    // This property is all that separates the code stream writer from the file writer.
    if (codeStream) setProp(handle, 9, 0);
    // Mode 2 derives the size from the ratio and any other non-zero mode passes targetBytes;
    // without a mode property 63 is not set.
    if (luraWaveMode(s)) {
        const int64_t raw = int64_t(ctx->height) * ctx->width * components;
        setProp(handle, 63, luraWaveMode(s) == 2 ? luraWaveTarget(s, raw) : s.luraWave.targetBytes);
    }
    Jp2WriteState st = {ctx, rows, rowLength, components};
    // 43 is the user data of the write callback in 42, and 41 that of the pull callback in 40.
    setProp(handle, 43, reinterpret_cast<intptr_t>(out->file));
    setProp(handle, 42, reinterpret_cast<intptr_t>(jp2WriteAt));
    setProp(handle, 41, reinterpret_cast<intptr_t>(&st));
    setProp(handle, 40, reinterpret_cast<intptr_t>(jp2Pull));
    if (image(handle) != 0) r = kImageWriteError;
    // Ended before the rows are freed, because the encoder reads them through jp2Pull.
    end(handle);
    free(rows);
    return r;
}

// Opens the output, runs the encoder and closes it.
template <typename Encode>
ImageResult writeThrough(const char* library, const char* const* names, StreamSource* target, WriteContext* ctx,
                         Encode encode) {
    // The pixel type and the library are checked before the target is opened, so neither failure
    // creates a file.
    if (!luraBitsOf(ctx)) return kImageBadPixelType;
    // Room for eight entry points; luraLoad does not check this, and the longest list used here
    // has four.
    void* api[8] = {};
    void* module = luraLoad(library, names, api);
    if (!module) return kImageNotRecognised;
    FileStream* out = streamOpen(target, kStreamWriteBinary);
    ImageResult r = kImageCannotCreate;
    if (out) {
        r = encode(api, out, ctx);
        streamClose(out);
    }
    // Unloaded last, as the encoder's entry points lead into the library.
    libraryFreeDll(module);
    return r;
}

}  // namespace

ImageResult luraReadThrough(const char* library, const char* const* names, LuraReadWith read, FileStream* stream,
                            ReadContext* ctx) {
    // Must hold the longest read list of both adapters, at present the nine names for "ldf.dll".
    void* api[16] = {};
    void* module = luraLoad(library, names, api);
    if (!module) return kImageNotRecognised;
    // The callbacks work on the plain FILE, so a stream without one is turned away before the
    // decoder runs.
    const ImageResult r = stream && stream->file ? read(api, stream, ctx) : ImageResult(kImageNotRecognised);
    libraryFreeDll(module);
    return r;
}

// The caller provides room for every name in the list. After a failure, entries already stored
// point into an unloaded library and must not be called.
void* luraLoad(const char* library, const char* const* names, void** out) {
    void* module = libraryLoadPluginDll(library, 0);
    if (!module) return nullptr;
    for (size_t i = 0; names[i]; ++i) {
        out[i] = dynlibSymbol(module, names[i]);
        if (!out[i]) {
            libraryMessage("Can't get address of function!");
            libraryFreeDll(module);
            return nullptr;
        }
    }
    return module;
}

// Returns the bytes actually read, fewer at the end of the file and 0 for unusable arguments.
int32_t luraRead(void* user, uint8_t* buffer, int32_t count) {
    if (!user || !buffer || count <= 0) return 0;
    return int32_t(fread(buffer, 1, size_t(count), static_cast<FILE*>(user)));
}

int32_t luraSeek(void* user, int32_t offset) { return user ? fseek(static_cast<FILE*>(user), offset, SEEK_CUR) : -1; }

// Seeks before each read and returns 0 if that fails. The seek also matters on a file open for
// update, where C requires repositioning between writing and reading.
int32_t luraReadAt(void* user, uint8_t* buffer, uint32_t offset, int32_t count) {
    FILE* f = static_cast<FILE*>(user);
    if (!f || !buffer || count <= 0 || fseeko(f, off_t(offset), SEEK_SET) != 0) return 0;
    return int32_t(fread(buffer, 1, size_t(count), f));
}

// Returns the count written, and jp2WriteAt compares it with the request. Like luraReadAt it seeks
// every time, so the two may alternate on one file.
int32_t luraWriteAt(void* user, const uint8_t* data, uint32_t offset, int32_t count) {
    FILE* f = static_cast<FILE*>(user);
    if (!f || !data || count < 0 || fseeko(f, off_t(offset), SEEK_SET) != 0) return 0;
    return int32_t(fwrite(data, 1, size_t(count), f));
}

// The sense is reversed from luraWriteAt: 0 means every byte was written. A count of zero
// succeeds.
int32_t luraWrite(void* user, const uint8_t* data, int32_t count) {
    if (!user || !data || count < 0) return 1;
    return fwrite(data, 1, size_t(count), static_cast<FILE*>(user)) != size_t(count);
}

// Gives zeroed memory. A request for 0 bytes gets one byte, so that null means failure alone, and
// a request above the limit gets null.
void* luraAlloc(void*, size_t size) { return size <= size_t(kMaxWorkBuffer) ? calloc(size ? size : 1, 1) : nullptr; }

void luraFree(void*, void* block) { free(block); }

// True colour is tested as a flag within the pixel type, grey and bilevel as exact values.
int luraBitsOf(const WriteContext* ctx) {
    if (ctx->pixelType & kPixTrueColor) return 24;
    if (ctx->pixelType == kPixGrey) return 8;
    if (ctx->pixelType == kPixBilevel) return 1;
    return 0;
}

ImageResult luraFetchRows(WriteContext* ctx, const char* formatName, int bits, uint32_t layout, uint8_t** rows,
                          int32_t* rowLength) {
    *rows = nullptr;
    if (!luraBitsOf(ctx)) return kImageBadPixelType;
    // Rows are packed and rounded up to whole bytes without further padding: width 10 takes 2
    // bytes at 1 bit and 30 bytes at 24 bits.
    const int64_t length = (int64_t(bits) * ctx->width + 7) / 8;
    uint64_t bytes;
    // Rejects empty bitmaps, rows too long for the 32-bit length handed back, and totals that
    // overflow.
    if (length <= 0 || length > INT32_MAX || ctx->height <= 0 || !checkedMul(uint64_t(length), uint64_t(ctx->height), &bytes))
        return kImageBadParameter;
    uint8_t* block = static_cast<uint8_t*>(checkedCalloc(bytes));
    if (!block) return kImageNoMemory;
    // Until this succeeds *rows stays null, so callers have nothing to free on failure; afterwards
    // the block is theirs to release with free.
    const ImageResult r = writeBitRowsInto(ctx, formatName, bits, layout, block, length);
    if (r != kImageOk) {
        free(block);
        return r;
    }
    *rows = block;
    *rowLength = int32_t(length);
    return kImageOk;
}

// Writes four entries, so the caller's array needs room for at least that many; just the pixel
// type of each is set.
void luraWriteCaps(WriteCapability* caps) {
    const int16_t types[] = {kPixAny3, kPixAny4, kPixGrey, kPixBilevel};
    for (size_t i = 0; i < 4; ++i) caps[i].pixelType = types[i];
}

ImageResult lwfRead(FileStream* stream, ReadContext* ctx) {
    return luraReadThrough("lwf.dll", kLwfReadNames, lwfDecode, stream, ctx);
}

ImageResult lwfWrite(StreamSource* target, WriteContext* ctx) {
    return writeThrough("lwf.dll", kLwfWriteNames, target, ctx, lwfEncode);
}

ImageResult lwfJp2Read(FileStream* stream, ReadContext* ctx) {
    return luraReadThrough("lwf_jp2.dll", kJp2ReadNames, jp2Decode, stream, ctx);
}

ImageResult lwfJp2Write(StreamSource* target, WriteContext* ctx) {
    return writeThrough("lwf_jp2.dll", kJp2WriteNames, target, ctx,
                        [](void* const* api, FileStream* out, WriteContext* c) { return jp2Encode(api, out, c, false); });
}

ImageResult lwfJpcWrite(StreamSource* target, WriteContext* ctx) {
    return writeThrough("lwf_jp2.dll", kJp2WriteNames, target, ctx,
                        [](void* const* api, FileStream* out, WriteContext* c) { return jp2Encode(api, out, c, true); });
}

// ---- format table rows
extern const FormatDescriptor fmtLwf = {0, "lwf", "LuraWave Format", "lwf",
    lwfRead, lwfWrite, luraWriteCaps,
    [](const FormatCheckContext* ctx) { return formatPluginLibraryPresent(ctx, "lwf.dll"); }};
extern const FormatDescriptor fmtLwfjp2 = {0, "lwfjp2", "LuraWave JPEG-2000 Format", "jp2,j2k,jpx,jpf",
    lwfJp2Read, lwfJp2Write, luraWriteCaps,
    [](const FormatCheckContext* ctx) { return formatPluginLibraryPresent(ctx, "lwf_jp2.dll"); }};
// Shares its reader and library with the row above and differs in the writer.
extern const FormatDescriptor fmtLwfjpc = {0, "lwfjpc", "LuraWave JPEG-2000 Code Stream", "jpc",
    lwfJp2Read, lwfJpcWrite, luraWriteCaps,
    [](const FormatCheckContext* ctx) { return formatPluginLibraryPresent(ctx, "lwf_jp2.dll"); }};
