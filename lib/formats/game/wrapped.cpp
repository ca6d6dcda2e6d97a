// Game textures around another coding: Syberia (a JPEG with its start
// replaced), Blizzard BLP (JPEG, palette, DXT or raw) and train-simulator
// ACE (planes or DXT1, the whole texture optionally deflated).
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/core/load.h"
#include "lib/core/pixelrows.h"
#include "lib/core/readpipe.h"
#include "lib/core/resize.h"
#include "lib/core/stream.h"
#include "lib/formats/general/dxt.h"
#include "lib/formats/game/game.h"
#include "lib/formats/jpeg/jpeg.h"
#include "lib/core/format_table.h"

namespace {

// Writes a payload to a fresh temporary file with fill, then decodes it from
// there; 4 when the file cannot be made, written or reopened.
template <typename Fill, typename Decode>
ImageResult throughTempFile(Fill fill, Decode decode) {
    char temp[kTempNameSize];
    if (!tempFileName(temp)) return kImageReadError;
    StreamSource src;
    streamSourceInit(&src, temp);
    FileStream* out = streamOpen(&src, kStreamWriteBinary);
    if (!out) {
        fileDeleteWide(temp);
        return kImageReadError;
    }
    const bool written = fill(out);
    streamClose(out);
    FileStream* in = written ? streamOpen(&src, kStreamReadBinary) : nullptr;
    ImageResult r = kImageReadError;
    if (in) {
        r = decode(in);
        streamClose(in);
    }
    fileDeleteWide(temp);
    return r;
}

}  // namespace

ImageResult syjReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[11];
    if (streamRead(head, 1, 11, stream) != 11 || head[10] != 0xFF) return kImageNotRecognised;
    static const uint8_t jpegStart[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46,
                                          0x40, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    return throughTempFile(
        [&](FileStream* out) {
            bool written = streamWrite(jpegStart, 1, sizeof jpegStart, out) == sizeof jpegStart &&
                           streamWrite(head + 10, 1, 1, out) == 1;
            uint8_t buffer[65536];
            size_t n;
            while (written && (n = streamRead(buffer, 1, sizeof buffer, stream)) > 0)
                written = streamWrite(buffer, 1, n, out) == n;
            return written;
        },
        [&](FileStream* in) { return jpegReadImage(in, ctx, "Syberia Texture", 0); });
}

namespace {

// Width and height of the first frame header (SOFn) of a JPEG stream; false
// when the stream has none.
bool jpegFrameSize(const std::vector<uint8_t>& j, uint32_t* width, uint32_t* height) {
    size_t at = 2;
    while (at + 4 <= j.size() && j[at] == 0xFF) {
        const uint8_t m = j[at + 1];
        const size_t length = size_t(j[at + 2]) << 8 | j[at + 3];
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (at + 9 > j.size()) return false;
            *height = uint32_t(j[at + 5]) << 8 | j[at + 6];
            *width = uint32_t(j[at + 7]) << 8 | j[at + 8];
            return true;
        }
        if (m == 0xDA || length < 2) return false;
        at += 2 + length;
    }
    return false;
}

// A JPEG frame larger than the texture holds the texture at its top left:
// the header's size is the picture's. The frame is decoded whole and cut
// to it (in proportion, where the decoder reduced the picture for a
// thumbnail), and the information record reports the texture's size.
ImageResult blpCutToTexture(ReadContext* ctx, ImageResult r, uint32_t frameWidth, uint32_t frameHeight,
                            uint32_t width, uint32_t height) {
    if (!width || !height || (frameWidth <= width && frameHeight <= height)) return r;
    if (ctx->info && ctx->info->width == int32_t(frameWidth) && ctx->info->height == int32_t(frameHeight)) {
        ctx->info->width = int32_t(width);
        ctx->info->height = int32_t(height);
    }
    BitmapRecord* bm = ctx->bitmap;
    if ((r != kImageOk && r != kImageReadError && r != kImageCorrupt) || !bm || !bm->pixels) return r;
    ImageRect keep{0, 0, int32_t(std::max<int64_t>(1, int64_t(bm->width) * width / frameWidth)),
                   int32_t(std::max<int64_t>(1, int64_t(bm->height) * height / frameHeight))};
    BitmapRecord cut{};
    if (bitmapCrop(bm, &cut, &keep) != kImageOk) return kImageNoMemory;
    bitmapFree(bm);
    *bm = cut;
    return r;
}

// BLP1: a JPEG header shared by the mip levels (its size at 156, its bytes
// from 160), then the first level's data where the mip table says. A frame
// smaller than the texture's size is not this texture's picture.
ImageResult blp1Read(FileStream* stream, ReadContext* ctx, const uint8_t* rest) {
    const uint32_t width = le32(rest + 4), height = le32(rest + 8);
    const uint32_t mipOffset = le32(rest + 20);
    uint8_t tail[68];
    if (!gameSeek(stream, 92) || streamRead(tail, 1, sizeof tail, stream) != sizeof tail) return readerCutShort(ctx, "BLP");
    const uint32_t mipSize = le32(tail), headerSize = le32(tail + 64);
    const int64_t size = stream->size;
    uint32_t frameWidth = 0, frameHeight = 0;
    auto tooSmall = [&](const std::vector<uint8_t>& j) {
        if (!jpegFrameSize(j, &frameWidth, &frameHeight) || !width || !height ||
            (frameWidth >= width && frameHeight >= height))
            return false;
        char message[160];
        std::snprintf(message, sizeof message, "BLP : the picture is %ux%u, its header says %ux%u !",
                      unsigned(frameWidth), unsigned(frameHeight), unsigned(width), unsigned(height));
        readerFail(ctx, kImageOk, kFailBadData, message);
        return true;
    };
    // Files without a mip table keep their stream whole from offset 160.
    if (mipOffset == 0 || mipSize == 0 || headerSize == 0) {
        std::vector<uint8_t> head(size_t(std::min<int64_t>(size - 160 > 0 ? size - 160 : 0, 65536 + 4096)));
        if (!gameSeek(stream, 160) || streamRead(head.data(), 1, head.size(), stream) != head.size())
            return readerCutShort(ctx, "BLP");
        if (tooSmall(head)) return kImageCorrupt;
        if (!gameSeek(stream, 160)) return readerCutShort(ctx, "BLP");
        const ImageResult r = jpegReadImageEx(stream, ctx, "BLP", 0, -1, -1, 8, 0, 1, 0);
        return blpCutToTexture(ctx, r, frameWidth, frameHeight, width, height);
    }
    if (int64_t(headerSize) > size - 160 || int64_t(mipOffset) > size || int64_t(mipSize) > size - mipOffset)
        return readerCutShort(ctx, "BLP");
    std::vector<uint8_t> jpeg(size_t(headerSize) + mipSize);
    if (!gameSeek(stream, 160) || streamRead(jpeg.data(), 1, headerSize, stream) != headerSize ||
        !gameSeek(stream, mipOffset) || streamRead(jpeg.data() + headerSize, 1, mipSize, stream) != mipSize)
        return readerCutShort(ctx, "BLP");
    if (tooSmall(jpeg)) return kImageCorrupt;
    if (!jpegFrameSize(jpeg, &frameWidth, &frameHeight))
        return readerFail(ctx, kImageTryNext, kFailBadHeader, "BLP : the picture has no frame header !");
    const ImageResult r = throughTempFile(
        [&](FileStream* out) { return streamWrite(jpeg.data(), 1, jpeg.size(), out) == jpeg.size(); },
        [&](FileStream* in) { return jpegReadImageEx(in, ctx, "BLP", 0, -1, -1, 8, 0, 1, 0); });
    return blpCutToTexture(ctx, r, frameWidth, frameHeight, width, height);
}

}  // namespace

ImageResult blpReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[8];
    if (streamRead(head, 1, 8, stream) != 8) return kImageReadError;
    const bool v2 = std::memcmp(head, "BLP2", 4) == 0 && le32(head + 4) == 1;
    const bool v1 = std::memcmp(head, "BLP1", 4) == 0 && le32(head + 4) == 0;
    // Version 1 with palette compression is a BLP this reader does not take: say so.
    if (std::memcmp(head, "BLP1", 4) == 0 && le32(head + 4) == 1)
        return readerFail(ctx, kImageNotRecognised, kFailUnsupported, "BLP : palette BLP1 textures not read !");
    if (!v1 && !v2) return kImageNotRecognised;
    // BLP2: encoding, alpha, sizes, offsets and sizes of the levels; BLP1:
    // alpha bits, sizes, two values and the level offsets.
    uint8_t rest[140];
    const size_t restSize = v2 ? 140 : 84;
    if (streamRead(rest, 1, restSize, stream) != restSize) return kImageReadError;
    if (v1) return blp1Read(stream, ctx, rest);
    const int encoding = rest[0], alphaDepth = rest[1], alphaType = rest[2];
    if (encoding < 1 || encoding > 3) return kImageNotRecognised;
    const int64_t width = le32(rest + 4), height = le32(rest + 8);
    const uint32_t firstMip = le32(rest + 12);
    ImageHeaderRecord h;
    if (encoding == 2) {
        if (width < 1 || height < 1 || width > INT32_MAX / 4 || height > INT32_MAX) return kImageNotRecognised;
        readerHeaderPixels(&h, "BLP", int32_t(width), int32_t(height), 32);
        if (!gameSeek(stream, firstMip)) return kImageReadError;
        const char* kind = alphaDepth != 8 ? "DXT1" : alphaType == 7 ? "DXT5" : "DXT3";
        return ddsDecodeDxt(stream, ctx, &h, uint32_t(kind[0]) | uint32_t(kind[1]) << 8 | uint32_t(kind[2]) << 16 |
                                                 uint32_t(kind[3]) << 24);
    }
    if (encoding == 3) {
        ImageResult r = gameBeginImage(ctx, &h, width, height, 32, width * 4, kRowBgra, "BLP");
        if (r) return r;
        r = readerReadRawLines(stream, ctx, &h);
        readerEndImage(ctx, 0, 8, nullptr);
        return r;
    }
    // Palette: blue, green, red and an alpha byte the picture does not use.
    uint8_t palette[1024];
    if (streamRead(palette, 1, sizeof palette, stream) != sizeof palette) return readerCutShort(ctx, "BLP");
    for (int i = 0; i < 256; ++i) palette[4 * i + 3] = 255;
    ImageResult r = gameBeginImage(ctx, &h, width, height, 8, width, 0, "BLP");
    if (r) return r;
    r = readerReadRawLines(stream, ctx, &h);
    readerEndImage(ctx, kPalFormBgrx, 8, palette);
    return r;
}

namespace {

// Inflates the rest of the source into the target, as far as the stream goes.
void aceInflateToFile(FileStream* source, FileStream* target) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK) return;
    uint8_t in[4096], out[16384];
    int rc = Z_OK;
    size_t n;
    while (rc != Z_STREAM_END && (n = streamRead(in, 1, sizeof in, source)) > 0) {
        z.next_in = in;
        z.avail_in = uInt(n);
        do {
            z.next_out = out;
            z.avail_out = sizeof out;
            rc = inflate(&z, Z_NO_FLUSH);
            const size_t made = sizeof out - z.avail_out;
            if (made && streamWrite(out, 1, made, target) != made) rc = Z_STREAM_ERROR;
        } while (rc == Z_OK && z.avail_out == 0);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
    }
    inflateEnd(&z);
}

ImageResult aceReadTexture(FileStream* stream, ReadContext* ctx, const char* text) {
    uint8_t head[40];
    if (streamRead(head, 1, 40, stream) != 40 || std::memcmp(head, "SIMISA", 6) != 0) return kImageNotRecognised;
    const uint32_t flags = le32(head + 20), channels = le32(head + 36);
    const int64_t width = le32(head + 24), height = le32(head + 28);
    if (width < 1 || height < 1 || width > INT32_MAX / 4 || height > INT32_MAX || channels == 0)
        return kImageNotRecognised;
    ImageHeaderRecord h;
    // A plane a channel; the block decoder sets the depth of its own pixels.
    readerHeaderPlanes(&h, text, int32_t(width), int32_t(height), int(channels > 4 ? 4 : channels), 8);
    if (flags == 17 || flags == 21) {
        const int64_t at = width == 128 ? 252 : width == 256 ? (channels == 3 ? 256 : 272) : 276;
        if (!gameSeek(stream, at)) return kImageReadError;
        return ddsDecodeDxt(stream, ctx, &h, 0x31545844);  // "DXT1"
    }
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    const size_t rowBytes = size_t(h.planes) * size_t(h.width);
    for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
        uint8_t offset[4];
        if (!gameSeek(stream, (flags == 1 ? 248 : 216) + 4 * int64_t(y)) || streamRead(offset, 1, 4, stream) != 4 ||
            !gameSeek(stream, int64_t(le32(offset)) + 16) ||
            streamRead(h.rowBuffer, 1, rowBytes, stream) != rowBytes) {
            r = kImageReadError;
            break;
        }
        r = readerPutLines(ctx, 0, -1, 1);
    }
    readerEndImage(ctx, 0, 8, nullptr);
    return r;
}

}  // namespace

ImageResult aceReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[16];
    if (streamRead(head, 1, 16, stream) != 16) return kImageNotRecognised;
    if (std::memcmp(head, "SIMISA@F", 8) != 0 || head[11] != 0) {
        if (!gameSeek(stream, 0)) return kImageReadError;
        return aceReadTexture(stream, ctx, "ACE texture");
    }
    return throughTempFile(
        [&](FileStream* out) {
            const bool written = streamWrite("SIMISA@@@@@@@@@@", 1, 16, out) == 16;
            if (written) aceInflateToFile(stream, out);
            return written;
        },
        [&](FileStream* in) { return aceReadTexture(in, ctx, "ACE texture (compressed)"); });
}

// ---- format table rows
extern const FormatDescriptor fmtBlp = {kFormatProbe, "blp", "BLP textures", "blp", blpReadImage};
extern const FormatDescriptor fmtAce = {kFormatProbe, "ace", "ACE texture", "ace", aceReadImage};
extern const FormatDescriptor fmtSyj = {0, "syj", "Syberia texture", "syj", syjReadImage};
