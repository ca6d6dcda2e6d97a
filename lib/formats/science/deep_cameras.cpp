// Scientific camera frames with samples deeper than 8 bits: PCO (min/max
// stretch), WinMIPS (the file's display window), Starlight Xpress raw and
// BIAS FringeProcessor (nearest 8-bit level, or a stretch of floats).
#include <cstdlib>
#include <cstring>

#include "lib/core/bytes.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/pixelrows.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/science/science.h"
#include "lib/core/format_table.h"

namespace {

constexpr uint32_t kPcoMagic = 0x50434F2D;  // "PCO-"
constexpr uint32_t kWinmipsMagic = 0xFC312201;
constexpr int kWinmipsData = 290;
constexpr int kStarlightWidth = 500;
constexpr int kStarlightHeight = 291;
// 500 x 291 samples of two bytes make 291000.
constexpr int64_t kStarlightSize = 291000;
constexpr int kBiasHeader = 24;


// Rows of little-endian 16-bit samples, each reduced by `map`.
template <typename Map>
ImageResult readWordRows(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, Map map) {
    // Hands scienceReadRows the row size in file bytes, two per sample, and a callback that writes
    // width output bytes. map sees one sample at a time, so it must get along without the range of
    // the image.
    return scienceReadRows(stream, ctx, h, 2 * size_t(h->width), [&](const uint8_t* in, uint8_t* out) {
        for (int32_t x = 0; x < h->width; ++x) out[x] = map(le16(in + 2 * x));
    });
}

}  // namespace

ImageResult pcoReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t raw[20];
    // The mark is compared in big-endian order because it is text; the numbers after it are
    // little-endian.
    if (streamRead(raw, 1, sizeof raw, stream) != sizeof raw || be32(raw) != kPcoMagic)
        return kImageNotRecognised;
    ImageHeaderRecord h;
    scienceGreyHeader(&h, int32_t(le32(raw + 12)), int32_t(le32(raw + 16)), "PCO");
    // Bytes 8 to 11 give the offset of the samples, so the position after the 20 bytes read here
    // does not matter.
    if (!streamSeekInside(stream, le32(raw + 8))) return kImageReadError;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    // The samples are stretched over their own minimum and maximum, which is why this goes through
    // scienceReadGrey and not readWordRows.
    r = scienceReadGrey(stream, ctx, &h, kSampleU16, false);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

ImageResult winmipsReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t raw[kWinmipsData];
    if (streamRead(raw, 1, sizeof raw, stream) != sizeof raw || be32(raw) != kWinmipsMagic)
        return kImageNotRecognised;
    const uint16_t width = le16(raw + 68), height = le16(raw + 70);
    // The file must be exactly the 290 header bytes plus two bytes per pixel: 512 x 512 needs
    // 524578. The samples then follow the header directly, so no seek is needed. The int64_t cast
    // keeps the product of two 16-bit sizes from overflowing int.
    if (2 * int64_t(width) * height + kWinmipsData != stream->size) return kImageNotRecognised;
    const uint16_t a = le16(raw + 118), b = le16(raw + 120);
    // The two window limits may be stored in either order. If they are equal, stretchToByte gives
    // black for every sample.
    const double low = a < b ? a : b, high = a < b ? b : a;
    ImageHeaderRecord h;
    scienceGreyHeader(&h, width, height, "WinMIPS");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = readWordRows(stream, ctx, &h, [&](uint16_t v) { return stretchToByte(v, low, high); });
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

ImageResult starlightReadImage(FileStream* stream, ReadContext* ctx) {
    // There is no mark to test, so the size is the one check; longer files pass and their extra
    // bytes are not read. Nothing has been read yet, so the samples start at offset 0.
    if (stream->size < kStarlightSize) return kImageNotRecognised;
    ImageHeaderRecord h;
    scienceGreyHeader(&h, kStarlightWidth, kStarlightHeight, "Astronomical Image Processing");
    h.orientation = kOrientBottomUp;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = readWordRows(stream, ctx, &h, [](uint16_t v) { return sample16To8(v); });
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

ImageResult biasReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t raw[kBiasHeader];
    if (streamRead(raw, 1, 8, stream) != 8) return kImageReadError;
    // A file shorter than 8 bytes is a read error, while one that ends between 8 and 24 bytes is
    // not recognised.
    if (streamRead(raw + 8, 1, kBiasHeader - 8, stream) != kBiasHeader - 8) return kImageNotRecognised;
    const uint16_t a = le16(raw + 8), b = le16(raw + 10);
    const uint32_t width = le32(raw + 14), height = le32(raw + 18);
    const uint16_t bits = le16(raw + 22);
    // b - a is the gap between header and pixels, so b must not be the smaller one.
    if (b < a || (bits != 1 && bits != 8 && bits != 16 && bits != 32)) return kImageNotRecognised;
    // One-bit rows are padded to whole bytes: a width of 10 takes 2 bytes, where 32-bit samples
    // take 40.
    const uint64_t rowBytes = bits == 1 ? (uint64_t(width) + 7) / 8 : uint64_t(bits) / 8 * width;
    if (rowBytes * height + (b - a) + kBiasHeader != uint64_t(stream->size)) return kImageNotRecognised;
    streamSkip(stream, b - a);
    ImageHeaderRecord h;
    scienceGreyHeader(&h, int32_t(width), int32_t(height), "BIAS FringeProcessor");
    if (bits == 1) {
        // The grey header was made for 8 bits, so the depth and row length are replaced for packed
        // rows.
        h.bitsPerPlane = 1;
        h.bytesPerPlane = int32_t(rowBytes);
    }
    // The gap has been skipped by now, so the current position is the offset of the pixels.
    // scienceRawImage begins and ends the image itself, hence the return before readerBeginImage.
    if (bits <= 8) return scienceRawImage(stream, ctx, &h, streamTell(stream), 0, 0, nullptr);
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    // 16-bit samples are reduced one by one against the full 16-bit scale, while floats have no
    // fixed scale and are stretched from their own range.
    if (bits == 16) r = readWordRows(stream, ctx, &h, [](uint16_t v) { return sample16To8(v); });
    else r = scienceReadGrey(stream, ctx, &h, kSampleF32, false);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtB16 = {kFormatProbe, "b16", "PCO", "b16", pcoReadImage};
extern const FormatDescriptor fmtWinm = {kFormatProbe, "winm", "WinMIPS", "pic", winmipsReadImage};
extern const FormatDescriptor fmtBias = {kFormatProbe, "bias", "BIAS FringeProcessor", "msk,img,raw,flt",
    biasReadImage};
extern const FormatDescriptor fmtAip = {0, "aip", "Starlight Xpress SX 500x291 RAW", "", starlightReadImage};
