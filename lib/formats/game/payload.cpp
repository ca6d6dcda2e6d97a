// Game textures whose pixels come in one zlib stream (RPG Maker 2000 xyz,
// Flash Image) or as an embedded JPEG (Flash Image).
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/game/game.h"
#include "lib/formats/jpeg/jpeg.h"
#include "lib/core/format_table.h"

namespace {

// Most bytes one deflated byte can give.
constexpr uint32_t kDeflateRatio = 1032;

// The rest of the file from the stream position inflated into a zeroed
// buffer of outSize bytes; false when the stream is damaged or short, in
// which case the whole buffer is zero.
bool inflateRest(FileStream* stream, int64_t inSize, uint8_t* out, int64_t outSize) {
    if (inSize <= 0 || inSize > INT32_MAX || outSize > INT32_MAX) return false;
    uint8_t* in = static_cast<uint8_t*>(checkedMalloc(size_t(inSize)));
    if (!in) return false;
    const bool whole = streamRead(in, 1, size_t(inSize), stream) == size_t(inSize) &&
                       inflateBuffer(int32_t(inSize), in, int32_t(outSize), out) == outSize;
    std::free(in);
    if (!whole) std::memset(out, 0, size_t(outSize));
    return whole;
}

// Hands over `height` rows of `rowBytes` from data.
ImageResult putRows(ReadContext* ctx, ImageHeaderRecord* h, const uint8_t* data, size_t rowBytes) {
    ImageResult r = kImageOk;
    for (int32_t y = 0; y < h->height && r == kImageOk; ++y) {
        std::memcpy(h->rowBuffer, data + size_t(y) * rowBytes, rowBytes);
        r = readerPutLines(ctx, -1, -1, 1);
    }
    return r;
}

}  // namespace

ImageResult xyzReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[8];
    if (streamRead(head, 1, 8, stream) != 8 || std::memcmp(head, "XYZ1", 4) != 0) return kImageNotRecognised;
    const int32_t width = le16(head + 4), height = le16(head + 6);
    ImageHeaderRecord h;
    ImageResult r = gameBeginImage(ctx, &h, width, height, 8, width, 0, "RM2k XYZ Graphics Format", kDeflateRatio);
    if (r) return r;
    const int64_t outSize = 768 + int64_t(width) * height;
    uint8_t* out = static_cast<uint8_t*>(checkedCalloc(size_t(outSize)));
    if (!out) {
        readerEndImage(ctx, 0, 8, nullptr);
        return kImageNoMemory;
    }
    const bool whole = inflateRest(stream, stream->size - 8, out, outSize);
    r = putRows(ctx, &h, out + 768, size_t(width));
    readerEndImage(ctx, 0x100, 8, out);
    std::free(out);
    return r == kImageOk && !whole ? ImageResult(kImageReadError) : r;
}

ImageResult fiReadImage(FileStream* stream, ReadContext* ctx) {
    static const uint8_t signature[4] = {0x09, 0x43, 0x22, 0x13};
    uint8_t head[20];
    if (streamRead(head, 1, 20, stream) != 20 || std::memcmp(head, signature, 4) != 0) return kImageNotRecognised;
    const int32_t width = endianFromBe16(le16(head + 4)), height = endianFromBe16(le16(head + 6));
    const int kind = endianFromBe16(le16(head + 8));
    if (kind == 1 || kind == 2) {
        if (!gameSeek(stream, 598)) return kImageReadError;
        return jpegReadImage(stream, ctx, "Flash Image", 0);
    }
    const int64_t colours = endianFromBe16(le16(head + 14));
    const int64_t rowBytes = (int64_t(width) + 3) / 4 * 4;
    ImageHeaderRecord h;
    ImageResult r = gameBeginImage(ctx, &h, width, height, 8, rowBytes, 0, "Flash Image", kDeflateRatio);
    if (r) return r;
    const int64_t outSize = 3 * colours + rowBytes * height;
    uint8_t* out = static_cast<uint8_t*>(checkedCalloc(size_t(outSize)));
    if (!out) {
        readerEndImage(ctx, 0, 8, nullptr);
        return kImageNoMemory;
    }
    const bool whole = inflateRest(stream, stream->size - 20, out, outSize);
    r = putRows(ctx, &h, out + 3 * colours, size_t(rowBytes));
    // The table has room for 256 colours; slots beyond the file's are black.
    uint8_t palette[768] = {};
    std::memcpy(palette, out, size_t(3 * (colours < 256 ? colours : 256)));
    readerEndImage(ctx, 0x100, 8, palette);
    std::free(out);
    return r == kImageOk && !whole ? ImageResult(kImageReadError) : r;
}

// ---- format table rows
extern const FormatDescriptor fmtFi = {kFormatProbe, "fi", "Flash Image", "fi", fiReadImage};
extern const FormatDescriptor fmtXyz = {kFormatProbe, "xyz", "Rm2K XYZ", "xyz", xyzReadImage};
