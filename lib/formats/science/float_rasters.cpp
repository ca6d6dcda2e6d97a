// Kolor raw panoramas (read and written), portable float maps and square
// height fields. Deep and float samples become 8 bits.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/byte_reader.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/common/write_rows.h"
#include "lib/formats/science/science.h"
#include "lib/core/format_table.h"

namespace {

// Turns three kinds of raster into 8-bit rows and writes one of them back. Every reader first
// checks a mark or the file size, then fills an ImageHeaderRecord and passes it to
// readerBeginImage. Only after that succeeds does scienceReadRows run a lambda that converts one
// stored row into one output row, and readerEndImage closes the load whether or not the rows were
// good. The KRO writer goes the other way, from beginWrite through writeFetchedRows to
// closeWrittenFile.
constexpr int kPfmLineBytes = 512;

// A PFM header line: bytes up to the first LF or CR, at most 511 of them.
void pfmReadLine(FileStream* stream, char* line) {
    // The byte that ends the loop is consumed but not stored, so the next call starts on the
    // following line. End of file also ends the line, which leaves an empty string when nothing
    // was read.
    int n = 0;
    for (int c = streamGetc(stream); c >= 0 && c != '\n' && c != '\r' && n < kPfmLineBytes - 1;
         c = streamGetc(stream))
        line[n++] = char(c);
    line[n] = 0;
}

// Builds the word from single bytes, so the result depends neither on the machine's byte order nor
// on the alignment of p. Big-endian 3F 80 00 00 gives 0x3F800000, which is 1.0.
float loadF32(const uint8_t* p, bool bigEndian) {
    const uint32_t w = bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                                 : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    float f;
    // Copies the bit pattern; a pointer cast would break the aliasing rules.
    std::memcpy(&f, &w, sizeof f);
    return f;
}

}  // namespace

// ---- KRO

ImageResult kroReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t sig[4];
    if (streamRead(sig, 1, sizeof sig, stream) != sizeof sig) return kImageReadError;
    if (std::memcmp(sig, "KRO\1", 4) != 0) return kImageNotRecognised;
    uint32_t width, height, bits, channels;
    if (!streamReadBe32Checked(stream, &width) || !streamReadBe32Checked(stream, &height) ||
        !streamReadBe32Checked(stream, &bits) || !streamReadBe32Checked(stream, &channels))
        return readerCutShort(ctx, "KRO");
    // One channel is what our own writer makes of a grey bitmap.
    if (channels != 1 && channels != 3 && channels != 4) return kImageNotRecognised;
    // The mark has matched by now, so the refusal carries a message, unlike the silent one for an
    // odd channel count.
    if (bits != 8 && bits != 16) {
        return readerFail(ctx, kImageTryNext, kFailUnsupported, "KRO : Unsupported bits per channel !");
    }
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "AutoPano RAW format", int32_t(width), int32_t(height), int16_t(8 * channels));
    // Length of an output row, one byte a sample whatever the stored depth.
    h.bytesPerPlane = int32_t(channels * width);
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    const size_t samples = size_t(channels) * width;
    // The stored row is longer than the output row at 16 bits: 100 pixels of 3 channels take 600
    // bytes in the file and 300 in the output.
    r = scienceReadRows(stream, ctx, &h, samples * (bits / 8), [&](const uint8_t* in, uint8_t* out) {
        if (bits == 8) std::memcpy(out, in, samples);
        else
            for (size_t i = 0; i < samples; ++i) out[i] = sample16To8(be16(in + 2 * i));
    });
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

void kroWriteCapabilities(WriteCapability* caps) {
    writeCapsPreset(caps);
    caps[0].pixelType = kPixGrey;
    caps[1].pixelType = kPixAny3;
    caps[2].pixelType = kPixAny4;
}

ImageResult kroWriteImage(StreamSource* source, WriteContext* ctx) {
    int channels;
    // The channel count is settled before the file is opened, so an unsupported pixel type creates
    // nothing.
    if (ctx->pixelType == kPixGrey) channels = 1;
    else if (ctx->pixelType == kPixTrueColor && (ctx->bitsPerPixel == 24 || ctx->bitsPerPixel == 32))
        channels = ctx->bitsPerPixel / 8;
    else
        return kImageBadPixelType;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.planes = 1;
    h.bitsPerPlane = int16_t(8 * channels);
    h.bytesPerPlane = channels * ctx->width;
    infoTextCopy(h.formatName, sizeof h.formatName, "Kolor Raw Format");
    ImageResult r = ctx->beginWrite(ctx, &h);
    if (r) {
        // Nothing has been written yet, so the stream is closed directly; after this point
        // closeWrittenFile takes it over along with the result.
        ctx->streamClose(out);
        return r;
    }
    streamWrite("KRO\1", 1, 4, out);
    // Same order as kroReadImage takes them: width, height, bits, channels, all big-endian. Depth
    // is fixed at 8, so the 16-bit branch of the reader is not used for files written here.
    for (uint32_t v : {uint32_t(ctx->width), uint32_t(ctx->height), 8u, uint32_t(channels)}) streamWriteU32Be(v, out);
    r = writeFetchedRows(ctx, &h, out, size_t(h.bytesPerPlane), r);
    return closeWrittenFile(ctx, out, r);
}

// ---- PFM

ImageResult pfmReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t sig[2];
    if (streamRead(sig, 1, 2, stream) != 2) return kImageReadError;
    if (sig[0] != 'P' || (sig[1] != 'F' && sig[1] != 'f')) return kImageNotRecognised;
    const int channels = sig[1] == 'F' ? 3 : 1;
    // Drops the byte after the mark, normally its line end, so that the next line read is the one
    // with the sizes.
    streamGetc(stream);
    char line[kPfmLineBytes];
    int width = 0, height = 0;
    pfmReadLine(stream, line);
    // Both sides are cleared unless both parse, so a line with a single number does not leave a
    // width without a height.
    if (std::sscanf(line, "%d %d", &width, &height) != 2) width = height = 0;
    float scale = 0;
    pfmReadLine(stream, line);
    // Past its mark, a file that ends inside its three header lines was cut.
    if (streamEof(stream)) return readerCutShort(ctx, "PFM");
    std::sscanf(line, "%f", &scale);
    // A line without a number leaves scale at 0 and is refused here too. The value becomes a
    // divisor below, so zero, infinity and NaN must not pass.
    if (scale == 0 || !std::isfinite(scale)) return kImageNotRecognised;
    // The sign gives the byte order and the magnitude the divisor: with -2.0 the samples are
    // little-endian and a stored 1.0 becomes 0.5 before unitToByte.
    const bool bigEndian = scale > 0;
    const double magnitude = std::fabs(double(scale));
    // Sides past the limit are refused before their row length is worked out.
    if (width > kReaderMaxSide || height > kReaderMaxSide) return readerRefuseSides(ctx, "PFM", width, height);
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "PFM", width, height, int16_t(8 * channels));
    h.orientation = kOrientBottomUp;
    h.bytesPerPlane = channels * width;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    const size_t samples = size_t(channels) * size_t(width);
    r = scienceReadRows(stream, ctx, &h, 4 * samples, [&](const uint8_t* in, uint8_t* out) {
        for (size_t i = 0; i < samples; ++i) out[i] = unitToByte(double(loadF32(in + 4 * i, bigEndian)) / magnitude);
    });
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- HF

ImageResult hfReadImage(FileStream* stream, ReadContext* ctx) {
    const uint32_t n = streamReadU32Le(stream);
    uint64_t expected;
    // There is no signature, so the exact file size is the only test: a side of 256 needs 4 * 256
    // * 256 + 4 = 262148 bytes. The checked arithmetic matters because a large n would overflow 64
    // bits and could match by wrapping.
    if (!checkedMulAdd(uint64_t(n) * 4, n, 4, &expected) || int64_t(expected) != stream->size)
        return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "HF", int32_t(n), int32_t(n), 8);
    h.layoutFlags = kRowUnpackedSamples;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = scienceReadRows(stream, ctx, &h, 4 * size_t(n), [&](const uint8_t* in, uint8_t* out) {
        for (uint32_t x = 0; x < n; ++x) out[x] = unitToByte(loadF32(in + 4 * x, false));
    });
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtKro = {0, "kro", "Kolor Raw Format", "kro",
    kroReadImage, kroWriteImage, kroWriteCapabilities};
// Const objects at namespace scope have internal linkage by default; extern lets other sources
// refer to these rows. The trailing members left out are zero, so PFM and HF have no writer.
extern const FormatDescriptor fmtPfm = {0, "pfm", "PFM graphic", "pfm", pfmReadImage};
extern const FormatDescriptor fmtHf = {0, "hf", "HF", "hf", hfReadImage};
