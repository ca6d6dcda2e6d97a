#include "lib/formats/general/dds.h"

#include <squish.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/general/dxt.h"

namespace {

// ---- header record

struct DdsHeaderState {
    uint32_t flags;          // 0x20000 mip-map count valid
    uint32_t height, width;
    uint32_t pitchOrLinearSize;
    uint32_t mipMapCount;    // levels per face
    uint32_t pfFlags;
    uint32_t fourCc;         // 0: uncompressed
    uint32_t rgbBitCount;    // bits per pixel of uncompressed data
    uint32_t redMask, greenMask, blueMask, alphaMask;
    uint32_t caps2;          // cube-face bits
    uint32_t dxgiFormat;     // of the "DX10" header; 0 without one
    int kind;                // DdsKind
    int blocks;              // DxtKind of kDdsBlocks
    bool converterFirst;     // handed to the outside converter when it is there
    bool paddingByte;        // the byte the colours leave is unused, never alpha
    uint8_t palette[256 * 3];  // of paletted files, R, G, B
};

enum DdsKind : int {
    kDdsUncompressed = 0,
    kDdsDxt1 = 1,
    kDdsDxt2 = 2,
    kDdsDxt3 = 3,
    kDdsDxt4 = 4,
    kDdsDxt5 = 5,
    kDdsLuminance = 6,
    kDdsUnknown = 7,
    kDdsConverterOnly = 8,   // recognised, decoded only by the outside converter
    kDdsPalette8 = 9,        // 8-bit indices into a 256-entry palette behind the header
    kDdsBlocks = 10,         // BC4 to BC7 blocks, of the DxtKind in `blocks`
};

constexpr uint32_t kDdsMagic = 0x20534444;       // "DDS "
constexpr uint32_t kDdsHeaderBytes = 124;
constexpr uint32_t kDx10HeaderBytes = 20;
constexpr uint32_t kFlagCaps = 0x1, kFlagHeight = 0x2, kFlagWidth = 0x4, kFlagPixelFormat = 0x1000;
constexpr uint32_t kFlagMipMapCount = 0x20000;
constexpr uint32_t kFlagLinearSize = 0x80000;
constexpr uint32_t kPfFourCc = 0x4;
constexpr uint32_t kPfLuminance = 0x20000;
constexpr uint32_t kPfPaletteIndexed8 = 0x20;
constexpr uint32_t kDdsPaletteBytes = 256 * 4;
constexpr uint32_t kCapsTexture = 0x1000;
constexpr uint32_t kFourCcDxt2 = 0x32545844;  // "DXT2"
constexpr uint32_t kFourCcDxt4 = 0x34545844;  // "DXT4"
constexpr uint32_t kFourCcDx10 = 0x30315844;  // "DX10": a second header names the DXGI format
constexpr uint32_t kFourCcBc5u = 0x55354342;  // "BC5U": two-channel blocks
constexpr uint32_t kFourCcL800 = 0x3030384C;  // "L800": 8-bit luminance
constexpr uint32_t kFourCcAti1 = 0x31495441;  // "ATI1": one channel
constexpr uint32_t kFourCcAti2 = 0x32495441;  // "ATI2": two channels
constexpr uint32_t kFourCcBc4u = 0x55344342;  // "BC4U"
constexpr uint32_t kFourCcBc4s = 0x53344342;  // "BC4S"
constexpr uint32_t kFourCcBc5s = 0x53354342;  // "BC5S"
constexpr int kMaxMipLevels = 256;

// Cube faces in file order: +X, -X, +Y, -Y, +Z, -Z.
const uint32_t kCubeFaceBits[6] = {0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x8000};

// DXGI formats our own decoder takes. The later block codings go to the
// outside converter first when it is installed.
struct DxgiForm {
    uint32_t format;
    int kind;
    int blocks;                        // DxtKind of kDdsBlocks
    uint32_t red, green, blue, alpha;  // masks of the uncompressed forms
};
const DxgiForm kDxgiForms[] = {
    {11, kDdsUncompressed, 0, 0, 0, 0, 0},                                // R16G16B16A16_UNORM: 64-bit pixels
    {24, kDdsUncompressed, 0, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},    // R10G10B10A2_UNORM
    {28, kDdsUncompressed, 0, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},        // R8G8B8A8_UNORM
    {29, kDdsUncompressed, 0, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},        // R8G8B8A8_UNORM_SRGB
    {61, kDdsLuminance, 0, 0, 0, 0, 0},                                   // R8_UNORM
    {71, kDdsDxt1, 0, 0, 0, 0, 0},                                        // BC1_UNORM
    {72, kDdsDxt1, 0, 0, 0, 0, 0},                                        // BC1_UNORM_SRGB
    {74, kDdsDxt3, 0, 0, 0, 0, 0},                                        // BC2_UNORM
    {75, kDdsDxt3, 0, 0, 0, 0, 0},                                        // BC2_UNORM_SRGB
    {77, kDdsDxt5, 0, 0, 0, 0, 0},                                        // BC3_UNORM
    {78, kDdsDxt5, 0, 0, 0, 0, 0},                                        // BC3_UNORM_SRGB
    {79, kDdsBlocks, kBc4, 0, 0, 0, 0},                                   // BC4_TYPELESS
    {80, kDdsBlocks, kBc4, 0, 0, 0, 0},                                   // BC4_UNORM
    {81, kDdsBlocks, kBc4Signed, 0, 0, 0, 0},                             // BC4_SNORM
    {82, kDdsBlocks, kBc5, 0, 0, 0, 0},                                   // BC5_TYPELESS
    {83, kDdsBlocks, kBc5, 0, 0, 0, 0},                                   // BC5_UNORM
    {84, kDdsBlocks, kBc5Signed, 0, 0, 0, 0},                             // BC5_SNORM
    {87, kDdsUncompressed, 0, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},        // B8G8R8A8_UNORM
    {88, kDdsUncompressed, 0, 0xFF0000, 0xFF00, 0xFF, 0},                 // B8G8R8X8_UNORM
    {91, kDdsUncompressed, 0, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},        // B8G8R8A8_UNORM_SRGB
    {94, kDdsBlocks, kBc6h, 0, 0, 0, 0},                                  // BC6H_TYPELESS
    {95, kDdsBlocks, kBc6h, 0, 0, 0, 0},                                  // BC6H_UF16
    {96, kDdsBlocks, kBc6hSigned, 0, 0, 0, 0},                            // BC6H_SF16
    {97, kDdsBlocks, kBc7, 0, 0, 0, 0},                                   // BC7_TYPELESS
    {98, kDdsBlocks, kBc7, 0, 0, 0, 0},                                   // BC7_UNORM
    {99, kDdsBlocks, kBc7, 0, 0, 0, 0},                                   // BC7_UNORM_SRGB
};

int ddsKindFromFourCc(uint32_t fourCc, uint32_t rgbBitCount, int* blocks) {
    switch (fourCc) {
    case kFourCcAti1: case kFourCcBc4u: *blocks = kBc4; return kDdsBlocks;
    case kFourCcBc4s: *blocks = kBc4Signed; return kDdsBlocks;
    case kFourCcAti2: case kFourCcBc5u: *blocks = kBc5; return kDdsBlocks;
    case kFourCcBc5s: *blocks = kBc5Signed; return kDdsBlocks;
    case 0: return rgbBitCount == 8 ? kDdsLuminance : kDdsUncompressed;
    case kFourCcDxt1: return kDdsDxt1;
    case kFourCcDxt2: return kDdsDxt2;
    case kFourCcDxt3: return kDdsDxt3;
    case kFourCcDxt4: return kDdsDxt4;
    case kFourCcDxt5: return kDdsDxt5;
    case kFourCcL800: return kDdsLuminance;
    default: return kDdsUnknown;
    }
}

// Signature, header, DX10 header and kind. The stream is left at the data.
ImageResult ddsReadHeader(FileStream* stream, DdsHeaderState* st, uint32_t* dataStart) {
    uint8_t magic[4];
    if (streamRead(magic, 1, 4, stream) != 4 || le32(magic) != kDdsMagic) return kImageNotRecognised;
    uint8_t b[kDdsHeaderBytes];
    if (streamRead(b, 1, sizeof b, stream) != sizeof b) return kImageReadError;
    *st = DdsHeaderState{};
    st->flags = le32(b + 4);
    st->height = le32(b + 8);
    st->width = le32(b + 12);
    st->pitchOrLinearSize = le32(b + 16);
    st->mipMapCount = le32(b + 24);
    st->pfFlags = le32(b + 76);
    st->fourCc = le32(b + 80);
    st->rgbBitCount = le32(b + 84);
    st->redMask = le32(b + 88);
    st->greenMask = le32(b + 92);
    st->blueMask = le32(b + 96);
    st->alphaMask = le32(b + 100);
    st->caps2 = le32(b + 108);
    *dataStart = 4 + kDdsHeaderBytes;
    st->kind = ddsKindFromFourCc(st->fourCc, st->rgbBitCount, &st->blocks);
    st->converterFirst = st->fourCc == kFourCcBc5u;
    if (st->fourCc == 0 && (st->pfFlags & kPfPaletteIndexed8)) {
        // The palette (R, G, B and an unused byte per entry) comes before the
        // pixels, which are 8-bit indices whatever the bit count says (writers
        // leave the palette's own 24 there).
        uint8_t entries[kDdsPaletteBytes];
        if (streamRead(entries, 1, sizeof entries, stream) != sizeof entries) return kImageReadError;
        for (int i = 0; i < 256; ++i) std::memcpy(st->palette + 3 * i, entries + 4 * i, 3);
        *dataStart += kDdsPaletteBytes;
        st->kind = kDdsPalette8;
        return kImageOk;
    }
    if (st->fourCc == kFourCcDx10) {
        uint8_t x[kDx10HeaderBytes];
        if (streamRead(x, 1, sizeof x, stream) != sizeof x) return kImageReadError;
        *dataStart += kDx10HeaderBytes;
        st->dxgiFormat = le32(x);
        st->kind = kDdsConverterOnly;
        for (const DxgiForm& f : kDxgiForms) {
            if (f.format != st->dxgiFormat) continue;
            st->kind = f.kind;
            st->blocks = f.blocks;
            st->converterFirst = f.kind == kDdsBlocks;
            if (f.kind == kDdsUncompressed) {
                st->rgbBitCount = f.red ? 32 : 64;
                st->redMask = f.red;
                st->greenMask = f.green;
                st->blueMask = f.blue;
                st->alphaMask = f.alpha;
                st->paddingByte = f.alpha == 0;
            }
        }
    }
    if (st->kind == kDdsUncompressed) {
        // Writers that leave the size fields empty mean 32-bit pixels.
        if (st->rgbBitCount == 0 && st->pitchOrLinearSize == 0) st->rgbBitCount = 32;
        if (st->rgbBitCount == 15) st->rgbBitCount = 16;
        const bool sixteenBitChannels = st->rgbBitCount == 64 && st->dxgiFormat != 0;
        if (st->rgbBitCount != 16 && st->rgbBitCount != 24 && st->rgbBitCount != 32 && !sixteenBitChannels)
            return kImageTryNext;  // the caller names the bit count
        // Luminance pixels name their grey bits in the red mask.
        if (st->pfFlags & kPfLuminance) st->greenMask = st->blueMask = st->redMask;
        if ((st->redMask | st->greenMask | st->blueMask) == 0) {
            // Without masks: blue in the low bits, as Direct3D stores its pixels.
            st->redMask = st->rgbBitCount == 16 ? 0x7C00 : 0xFF0000;
            st->greenMask = st->rgbBitCount == 16 ? 0x3E0 : 0xFF00;
            st->blueMask = st->rgbBitCount == 16 ? 0x1F : 0xFF;
        }
    }
    return kImageOk;
}

const char* kindText(const DdsHeaderState& st) {
    switch (st.kind) {
    case kDdsDxt1: return " [DXT1]";
    case kDdsDxt2: return " [DXT2]";
    case kDdsDxt3: return " [DXT3]";
    case kDdsDxt4: return " [DXT4]";
    case kDdsDxt5: return " [DXT5]";
    case kDdsLuminance: return " [L8]";
    case kDdsPalette8: return " [P8]";
    case kDdsConverterOnly: return " [DXT5]";  // the name these textures have always been listed under
    case kDdsBlocks:
        switch (st.blocks) {
        case kBc4: case kBc4Signed: return " [BC4]";
        case kBc5: case kBc5Signed: return " [BC5]";
        case kBc6h: case kBc6hSigned: return " [BC6H]";
        default: return " [BC7]";
        }
    default: return "";
    }
}

// Stored bytes of one level.
uint64_t levelBytes(const DdsHeaderState& st, uint64_t w, uint64_t h) {
    switch (st.kind) {
    case kDdsUncompressed: return (w * st.rgbBitCount + 7) / 8 * h;
    case kDdsLuminance: case kDdsPalette8: return w * h;
    case kDdsDxt1: return (w + 3) / 4 * ((h + 3) / 4) * 8;
    case kDdsBlocks: return (w + 3) / 4 * ((h + 3) / 4) * uint64_t(dxtBlockBytes(DxtKind(st.blocks)));
    default: return (w + 3) / 4 * ((h + 3) / 4) * 16;
    }
}

// Offset of the requested cube face behind the headers; sets the page count
// and the bytes all faces with their mip chains take.
uint64_t faceOffset(const DdsHeaderState& st, ReadContext* ctx, uint64_t* allFaces) {
    const int levels = (st.flags & kFlagMipMapCount) && st.mipMapCount > 0
                           ? (st.mipMapCount > kMaxMipLevels ? kMaxMipLevels : int(st.mipMapCount))
                           : 1;
    uint64_t faceBytes = 0;
    uint64_t w = st.width, h = st.height;
    for (int k = 0; k < levels; ++k) {
        if (w < 1) w = 1;
        if (h < 1) h = 1;
        faceBytes += levelBytes(st, w, h);
        w /= 2;
        h /= 2;
    }
    const int32_t page = readerGetPage(ctx, 0);
    int32_t faces = 0;
    uint64_t offset = 0;
    for (uint32_t bit : kCubeFaceBits) {
        if (!(st.caps2 & bit)) continue;
        if (faces == page) offset = faceBytes * uint64_t(faces);
        ++faces;
    }
    ctx->imageCount = faces ? faces : 1;
    *allFaces = faceBytes * uint64_t(ctx->imageCount);
    return offset;
}

// One channel of an uncompressed pixel: where its bits lie, widened to 8 bits.
struct MaskChannel {
    uint64_t mask;
    int shift;
    uint64_t max;  // largest value of the channel's bits
};

MaskChannel channelOf(uint64_t mask) {
    MaskChannel c{mask, 0, 0};
    if (!mask) return c;
    while (!((mask >> c.shift) & 1)) ++c.shift;
    c.max = mask >> c.shift;
    return c;
}

inline uint8_t channelValue(const MaskChannel& c, uint64_t pixel) {
    if (!c.mask) return 0;
    const uint64_t v = (pixel & c.mask) >> c.shift;
    if (c.max == 255) return uint8_t(v);
    return uint8_t((v * 255 + c.max / 2) / c.max);  // 16 bits: round(v / 257)
}

// Uncompressed rows by their masks into RGB or RGBA rows.
ImageResult readUncompressed(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, const DdsHeaderState& st,
                             bool* dataShort) {
    uint64_t redMask = st.redMask, greenMask = st.greenMask, blueMask = st.blueMask, alphaMask = st.alphaMask;
    if (st.rgbBitCount == 64) {
        // 16-bit red, green, blue, alpha.
        redMask = 0xFFFF;
        greenMask = redMask << 16;
        blueMask = redMask << 32;
        alphaMask = redMask << 48;
    }
    bool maybeUnused = false;
    if (!alphaMask && st.rgbBitCount == 32 && !st.paddingByte) {
        // The byte the colours leave may be alpha: kept unless it is 0 everywhere.
        alphaMask = ~(redMask | greenMask | blueMask) & 0xFFFFFFFFu;
        maybeUnused = alphaMask != 0;
    }
    const MaskChannel red = channelOf(redMask), green = channelOf(greenMask), blue = channelOf(blueMask),
                      alpha = channelOf(alphaMask);
    const int outBytes = alphaMask ? 4 : 3;
    h->bitsPerPlane = int16_t(outBytes * 8);
    h->bytesPerPlane = int32_t(int64_t(h->width) * outBytes);
    if (maybeUnused) h->layoutFlags |= kLayoutAlphaMaybeUnused;
    const ImageResult begun = readerBeginImage(ctx, h);
    if (begun != kImageOk) return begun;

    const int inBytes = int(st.rgbBitCount / 8);
    const uint64_t inRow = uint64_t(h->width) * uint64_t(inBytes);
    uint8_t* src = static_cast<uint8_t*>(checkedMalloc(inRow));
    ImageResult result = src ? kImageOk : kImageNoMemory;
    for (int32_t y = 0; src && y < h->height && result == kImageOk; ++y) {
        const size_t got = streamRead(src, 1, size_t(inRow), stream);
        if (got < inRow) {
            std::memset(src + got, 0, size_t(inRow - got));
            *dataShort = true;
        }
        uint8_t* out = h->rowBuffer;
        const uint8_t* in = src;
        for (int32_t x = 0; x < h->width; ++x, in += inBytes, out += outBytes) {
            uint64_t px = 0;
            for (int k = 0; k < inBytes; ++k) px |= uint64_t(in[k]) << (8 * k);
            out[0] = channelValue(red, px);
            out[1] = channelValue(green, px);
            out[2] = channelValue(blue, px);
            if (outBytes == 4) out[3] = channelValue(alpha, px);
        }
        result = readerPutLines(ctx, -1, -1, 1);
    }
    std::free(src);
    readerEndImage(ctx, 0, 0, nullptr);
    return result;
}

// One byte a pixel: grey levels, or indices into the palette when one is given.
ImageResult readLuminance(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, bool* dataShort,
                          const uint8_t* palette = nullptr) {
    h->bitsPerPlane = 8;
    h->bytesPerPlane = h->width;
    const ImageResult begun = readerBeginImage(ctx, h);
    if (begun != kImageOk) return begun;
    ImageResult result = kImageOk;
    const size_t row = size_t(h->width);
    for (int32_t y = 0; y < h->height && result == kImageOk; ++y) {
        const size_t got = streamRead(h->rowBuffer, 1, row, stream);
        if (got < row) {
            std::memset(h->rowBuffer + got, 0, row - got);
            *dataShort = true;
        }
        result = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, palette ? 0x100 : 0, palette ? 8 : 0, palette);
    return result;
}

// A refusal that names the DXGI format a "DX10" file holds when it is one
// we do not decode.
ImageResult ddsRefuse(ReadContext* ctx, const DdsHeaderState& st) {
    if (st.fourCc != kFourCcDx10) {
        readerFail(ctx, kImageOk, kFailUnsupported, "DDS : Unknown Type!");
    } else {
        char message[64];
        std::snprintf(message, sizeof message, "DDS : DXGI format %u textures are not read !", st.dxgiFormat);
        readerFail(ctx, kImageOk, kFailUnsupported, message);
    }
    return kImageTryNext;
}

}  // namespace

ImageResult ddsReadImageWith(FileStream* stream, ReadContext* ctx, DdsConverter converter) {
    DdsHeaderState st;
    uint32_t dataStart = 0;
    ImageResult r = ddsReadHeader(stream, &st, &dataStart);
    if (r == kImageTryNext) {
        char message[64];
        std::snprintf(message, sizeof message, "DDS : %u-bit pixels are not read !", st.rgbBitCount);
        readerFail(ctx, r, kFailUnsupported, message);
    }
    // Past the signature, a header or palette that runs past the end of the file was cut.
    if (r != kImageOk) return readerCutIfEarly(ctx, r, "DDS");
    if (st.kind == kDdsUnknown) return ddsRefuse(ctx, st);

    const int32_t maxSide = libraryLimits().maxSide;
    if (st.width < 1 || st.height < 1) return readerFail(ctx, kImageTryNext, kFailBadHeader, "DDS : Bad picture's size !");
    if (st.width > uint32_t(maxSide) || st.height > uint32_t(maxSide))
        return readerRefuseSides(ctx, "DDS", st.width, st.height);
    ImageHeaderRecord h;
    // The converter's pixels; each decoder below sets the depth of its own.
    readerHeaderPixels(&h, nullptr, int32_t(st.width), int32_t(st.height), 32);
    readerFormatText(&h, "DirectDraw Surface%s", kindText(st));
    if (st.kind == kDdsDxt1) h.compression = kCompressBc1;
    if (st.kind == kDdsDxt5) h.compression = kCompressBc3;

    if (st.kind == kDdsConverterOnly || st.converterFirst) {
        // Information-only loads never start the converter; without one, or
        // when it leaves nothing, the block codings we know decode here.
        if (!ctx->infoOnly && converter && converter(stream, ctx, h.formatText, &r)) return r;
        if (st.kind == kDdsConverterOnly && ctx->infoOnly) return readerBeginImage(ctx, &h);
        if (st.kind == kDdsConverterOnly) return ddsRefuse(ctx, st);
    }

    uint64_t allFaces = 0;
    const uint64_t offset = faceOffset(st, ctx, &allFaces);
    if (!streamSeekInside(stream, int64_t(dataStart) + int64_t(offset > uint64_t(INT32_MAX) ? INT32_MAX : offset)))
        streamSeek(stream, 0, SEEK_END);  // the face lies past the end: its rows read as missing

    bool dataShort = false;
    switch (st.kind) {
    case kDdsUncompressed: r = readUncompressed(stream, ctx, &h, st, &dataShort); break;
    case kDdsLuminance: r = readLuminance(stream, ctx, &h, &dataShort); break;
    case kDdsPalette8: r = readLuminance(stream, ctx, &h, &dataShort, st.palette); break;
    case kDdsBlocks: r = dxtDecodeImage(stream, ctx, &h, DxtKind(st.blocks), &dataShort); break;
    default: {
        // Premultiplied DXT2 and DXT4 decode as their plain forms.
        const DxtKind kind = st.kind == kDdsDxt1 ? kDxt1 : (st.kind <= kDdsDxt3 ? kDxt3 : kDxt5);
        r = dxtDecodeImage(stream, ctx, &h, kind, &dataShort);
    }
    }
    // A file cut in a later mip level or face still lacks what it declares.
    if (stream->size != kNoFileSize && uint64_t(dataStart) + allFaces > uint64_t(stream->size)) dataShort = true;
    if (r != kImageOk || !dataShort) return r;
    readerSetTruncated(ctx, "DDS");
    return kImageReadError;
}

ImageResult ddsReadImage(FileStream* stream, ReadContext* ctx) { return ddsReadImageWith(stream, ctx, nullptr); }

// ---- writing

namespace {

bool ddsWriteHeader(FileStream* out, int32_t width, int32_t height) {
    uint32_t words[32] = {};
    words[0] = kDdsMagic;
    words[1] = kDdsHeaderBytes;
    words[2] = kFlagCaps | kFlagHeight | kFlagWidth | kFlagPixelFormat | kFlagLinearSize;
    words[3] = uint32_t(height);
    words[4] = uint32_t(width);
    words[5] = uint32_t((width + 3) / 4) * uint32_t((height + 3) / 4) * 16;
    words[7] = 1;           // mip-map count
    words[19] = 32;         // pixel-format size
    words[20] = kPfFourCc;
    words[21] = kFourCcDxt5;
    words[27] = kCapsTexture;
    uint8_t bytes[128];
    for (int i = 0; i < 32; ++i)
        for (int k = 0; k < 4; ++k) bytes[4 * i + k] = uint8_t(words[i] >> (8 * k));
    return streamWrite(bytes, 1, sizeof bytes, out) == sizeof bytes;
}

}  // namespace

ImageResult ddsWriteImage(StreamSource* target, WriteContext* ctx) {
    if (ctx->pixelType != kPixTrueColor) return kImageBadPixelType;
    const int32_t width = ctx->width, height = ctx->height;
    if (width < 1 || height < 1) return kImageBadParameter;
    FileStream* out = streamOpen(target, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    const int channels = ctx->bitsPerPixel == 32 ? 4 : 3;
    const bool headerOk = ddsWriteHeader(out, width, height);

    WriteHeaderRecord h;
    writerHeaderInit(&h);
    h.layoutFlags = 0;
    h.orientation = 0;
    h.rowsPerCall = 4;
    h.planes = 1;
    h.bitsPerPlane = int16_t(8 * channels);
    h.bytesPerPlane = channels * width;
    std::snprintf(h.formatName, sizeof h.formatName, "DDS");
    ImageResult r = writerBeginWrite(ctx, &h);
    if (r != kImageOk) {
        streamClose(out);
        return r;
    }
    if (!headerOk) r = kImageWriteError;

    const size_t blocksPerRow = size_t((width + 3) / 4);
    uint8_t* blocks = static_cast<uint8_t*>(checkedMalloc(uint64_t(blocksPerRow) * 16));
    if (!blocks && r == kImageOk) r = kImageNoMemory;
    const size_t stride = size_t(channels) * size_t(width);
    for (int32_t y = 0; y < height && r == kImageOk; y += 4) {
        const int rows = height - y < 4 ? int(height - y) : 4;
        r = writerGetLines(ctx, y, rows);
        if (r != kImageOk) break;
        for (size_t bx = 0; bx < blocksPerRow; ++bx) {
            // Pixels outside the image are masked out, so edge blocks are
            // fitted to the image's own colours alone.
            uint8_t rgba[64] = {};
            int mask = 0;
            for (int py = 0; py < rows; ++py) {
                for (int px = 0; px < 4; ++px) {
                    const size_t x = bx * 4 + size_t(px);
                    if (x >= size_t(width)) break;
                    const uint8_t* s = h.rowBuffer + size_t(py) * stride + x * size_t(channels);
                    uint8_t* d = rgba + 4 * (4 * py + px);
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                    d[3] = channels == 4 ? s[3] : 255;
                    mask |= 1 << (4 * py + px);
                }
            }
            squish::CompressMasked(rgba, mask, blocks + 16 * bx, squish::kDxt5 | squish::kColourClusterFit);
        }
        if (streamWrite(blocks, 16, blocksPerRow, out) != blocksPerRow) r = kImageWriteError;
    }
    std::free(blocks);
    writerEndWrite(ctx);
    if (r == kImageOk && out->file && (std::fflush(out->file) != 0 || std::ferror(out->file))) r = kImageWriteError;
    streamClose(out);
    return r;
}
