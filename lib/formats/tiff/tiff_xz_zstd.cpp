// LZMA and Zstandard strip decoders. Both fill a buffer of exactly the
// strip's decoded size: a stream that would give more stops there, one that
// gives less fails the strip (tiffStripFilled).
#include <lzma.h>
#include <zstd.h>

#include "lib/formats/tiff/tiff_codecs.h"

namespace {

// Dictionaries beyond this are refused rather than allocated: the xz presets
// need at most 64 MB, so only a hostile header asks for more.
constexpr uint64_t kXzMemoryLimit = uint64_t(256) << 20;

}  // namespace

ImageResult tiffUnxzBuffer(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
    lzma_stream xs = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&xs, kXzMemoryLimit, 0) != LZMA_OK) return kImageNoMemory;
    xs.next_in = in;
    xs.avail_in = inSize;
    xs.next_out = out;
    xs.avail_out = outSize;
    while (xs.avail_out > 0) {
        const lzma_ret r = lzma_code(&xs, LZMA_FINISH);
        if (r != LZMA_OK) break;  // the stream's end, damage, or input run out
    }
    const ImageResult result = tiffStripFilled(outSize - xs.avail_out, outSize);
    lzma_end(&xs);
    return result;
}

ImageResult tiffUnzstdBuffer(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    if (!dctx) return kImageNoMemory;
    // The library's default window limit (128 MB) stands against hostile frames.
    ZSTD_inBuffer source{in, inSize, 0};
    ZSTD_outBuffer sink{out, outSize, 0};
    while (sink.pos < sink.size) {
        const size_t before = source.pos + sink.pos;
        const size_t r = ZSTD_decompressStream(dctx, &sink, &source);
        if (ZSTD_isError(r)) break;
        if (source.pos + sink.pos == before) break;  // the input ran out
    }
    const ImageResult result = tiffStripFilled(sink.pos, sink.size);
    ZSTD_freeDCtx(dctx);
    return result;
}
