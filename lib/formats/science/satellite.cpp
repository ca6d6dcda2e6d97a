// Remote-sensing and chart rasters: SPOT band records, AVHRR 16-bit images,
// TMSat frames, BYU SIR scatterometer images and AirNav charts.
#include <cstdlib>
#include <cstring>

#include "lib/core/bytes.h"
#include "lib/core/libutil.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/science/science.h"
#include "lib/core/format_table.h"

namespace {

constexpr int kSpotPrefix = 32;       // bytes before the pixels of a band record
// 1020 x 1020 pixels of one byte each, so the size alone accounts for the whole file and leaves no
// room for a header.
constexpr int64_t kTmsatSize = 1040400;
constexpr int kTmsatSide = 1020;
constexpr int kSirBlock = 512;


// An ASCII decimal field of the SPOT descriptor: leading blanks, digits;
// -1 when it holds none.
int64_t spotNumber(const uint8_t* field, int length) {
    // The descriptor's fields abut with no terminator: without this bounded copy the number at
    // offset 216 would run on into the one at 220.
    char text[32];
    const int n = length < 31 ? length : 31;
    std::memcpy(text, field, size_t(n));
    text[n] = 0;
    const char* p = text;
    while (*p == ' ') ++p;
    int64_t v;
    return textReadDecimal(&p, 99999999, &v) == kImageOk ? v : -1;
}

// Any non-zero return means no match, and recordLength is written only on a match, so callers must
// test the result first.
int spotReadSignature(const uint8_t* raw, uint32_t* recordLength) {
    const uint32_t r = be32(raw + 8);
    if (be32(raw) != 1 || be32(raw + 4) != 0x3FC01212 || (r != 5400 && r != 8640 && r != 10980 && r != 12240) ||
        be16(raw + 12) != 0x4120 || be16(raw + 14) != 0x2020)
        return kImageNotRecognised;
    *recordLength = r;
    return kImageOk;
}

// The SIR header words the image needs.
struct SirHeader {
    // Pixels per row and rows, from signed 16-bit words: a damaged header can give negatives,
    // which the caller turns down.
    int32_t nsx, nsy;
    // Stored integers become values as stored / iscale + ioff plus a bias set by the sample type;
    // float samples use neither.
    int32_t ioff, iscale;
    // Header length in blocks of kSirBlock bytes; the samples start right after them.
    int32_t nhead;
    int32_t dataType;  // 1 bytes, 2 16-bit integers, 4 floats
};

int byuSirReadHeader(FileStream* stream, SirHeader* sh) {
    uint8_t raw[kSirBlock];
    if (streamRead(raw, 1, sizeof raw, stream) != sizeof raw) return -1;
    // Big-endian and signed, indexed by word: word(47) is bytes 94 and 95.
    auto word = [&](int i) { return int16_t(be16(raw + 2 * i)); };
    sh->nsx = word(0);
    sh->nsy = word(1);
    sh->ioff = word(9);
    // The scale is a divisor later, so a stored 0 becomes 1.
    sh->iscale = word(10) == 0 ? 1 : word(10);
    // Word 40 counts only when word 4 is at least 20; otherwise one block is assumed. With word 4
    // at 30 and word 40 at 2, samples start at byte 1024.
    sh->nhead = word(4) < 20 || word(40) <= 0 ? 1 : word(40);
    sh->dataType = word(47) == 1 || word(47) == 4 ? word(47) : 2;
    return 0;
}

}  // namespace

ImageResult spotReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t raw[256];
    uint32_t recordLength;
    if (streamRead(raw, 1, sizeof raw, stream) != sizeof raw || spotReadSignature(raw, &recordLength))
        return kImageNotRecognised;
    const int64_t recordBytes = spotNumber(raw + 186, 6);
    if (spotNumber(raw + 216, 4) != 8 || spotNumber(raw + 220, 4) != 1 || spotNumber(raw + 224, 4) != 1)
        return kImageNotRecognised;
    const int64_t bands = spotNumber(raw + 232, 4), lines = spotNumber(raw + 236, 8),
                  pixels = spotNumber(raw + 248, 8);
    // The last test also keeps the padding computed below from going negative.
    if (bands < 1 || bands > 4 || lines < 1 || pixels < 1 || recordBytes < pixels + kSpotPrefix)
        return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPlanes(&h, "SPOT image", int32_t(pixels), int32_t(lines), int16_t(bands), 8);
    // The first band is shown blue, the third red.
    if (bands >= 3) h.layoutFlags = kRowReversed;
    if (!streamSeekInside(stream, recordLength)) return kImageReadError;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    const size_t width = size_t(pixels);
    // What is left of a band record after prefix and pixels: 3000 pixels in a 5400-byte record
    // leave 2368 bytes to skip.
    const int64_t padding = recordBytes - int64_t(pixels) - kSpotPrefix;
    for (int32_t y = 0; y < h.height && r == kImageOk; ++y) {
        // Each line is stored as one record per band. The bands go into rowBuffer one behind the
        // other, width bytes each, and are handed over together; a line with a band missing is not
        // delivered.
        for (int b = 0; b < bands && r == kImageOk; ++b) {
            streamSkip(stream, kSpotPrefix);
            if (streamRead(h.rowBuffer + size_t(b) * width, 1, width, stream) != width) r = kImageReadError;
            streamSkip(stream, padding);
        }
        if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

ImageResult avhrrReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t raw[38];
    if (streamRead(raw, 1, sizeof raw, stream) != sizeof raw || be16(raw) != 0xD5C8) return kImageNotRecognised;
    const uint16_t width = be16(raw + 34), height = be16(raw + 36);
    // The size must match exactly: 512 x 512 gives 524288 + 1024 = 525312. The 64-bit product
    // matters, as two 16-bit sides can pass 32 bits once doubled.
    if (2 * int64_t(width) * height + 1024 != stream->size) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "AVHRR Image", width, height, 8);
    if (!streamSeekInside(stream, 1024)) return kImageReadError;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    // Bits 7 to 14 of each sample.
    r = scienceReadRows(stream, ctx, &h, 2 * size_t(width), [&](const uint8_t* in, uint8_t* out) {
        // The cast drops bit 15: 0x4000 gives 128, 0x7FFF gives 255, and 0x8000 wraps to 0.
        for (int x = 0; x < width; ++x) out[x] = uint8_t(be16(in + 2 * x) >> 7);
    });
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

ImageResult tmsatReadImage(FileStream* stream, ReadContext* ctx) {
    // There is no signature to test; the exact file size is the only check.
    if (stream->size != kTmsatSize) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "TMSat", kTmsatSide, kTmsatSide, 8);
    return scienceRawImage(stream, ctx, &h, 0, 0, 0, nullptr);
}

// All rows are converted to doubles before any is delivered, because the stretch needs the range
// of the whole image and a short byte image must be refused before readerBeginImage.
ImageResult byuSirReadImage(FileStream* stream, ReadContext* ctx) {
    SirHeader sh;
    if (byuSirReadHeader(stream, &sh) < 0 || sh.nsx < 1 || sh.nsy < 1) return kImageNotRecognised;
    const int sampleBytes = sh.dataType == 1 ? 1 : sh.dataType == 4 ? 4 : 2;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "BYU SIR", sh.nsx, sh.nsy, 8);
    h.orientation = kOrientBottomUp;
    // Get-info needs the header alone.
    if (ctx->infoOnly) return readerBeginImage(ctx, &h);
    const size_t width = size_t(sh.nsx);
    // Values for no more rows than the file holds: a short file keeps its rows.
    const bool placed = streamSeekInside(stream, int64_t(sh.nhead) * kSirBlock);
    // Whole rows only: 1050 bytes left at 100 two-byte samples a row make 5. A failed seek counts
    // as none.
    const int64_t held = placed ? streamBytesLeft(stream) / int64_t(width * size_t(sampleBytes)) : 0;
    const int32_t rowsHeld = held < sh.nsy ? int32_t(held) : sh.nsy;
    double* values = static_cast<double*>(scienceAlloc(width * size_t(rowsHeld), sizeof(double)));
    // Four bytes a sample fit the widest type, the float.
    uint8_t* row = static_cast<uint8_t*>(scienceAlloc(width, 4));
    if (!values || !row) {
        std::free(values);
        std::free(row);
        return kImageNoMemory;
    }
    int32_t rows = 0;
    if (placed)
        for (; rows < rowsHeld; ++rows) {
            if (streamRead(row, size_t(sampleBytes), width, stream) != width) break;
            double* v = values + size_t(rows) * width;
            const double scale = sh.iscale;
            if (sh.dataType == 1) {
                // Bytes are signed, and 128 / scale lifts the lowest to the offset: with scale 2
                // and offset 10, 0x80 gives -64 + 10 + 64 = 10 and 0x7F gives 137.5.
                for (size_t x = 0; x < width; ++x) v[x] = int8_t(row[x]) / scale + sh.ioff + 128 / scale;
            } else if (sh.dataType == 4) {
                samplesToDoubles(row, width, kSampleF32, true, v);
            } else {
                samplesToDoubles(row, width, kSampleS16, true, v);
                // Same idea for 16 bits: -32767 lands on the offset.
                for (size_t x = 0; x < width; ++x) v[x] = v[x] / scale + sh.ioff + 32767 / scale;
            }
        }
    ImageResult r = kImageOk;
    // Byte images cut short are not taken for this format.
    if (rows < sh.nsy && sh.dataType == 1) r = kImageNotRecognised;
    if (r == kImageOk) r = readerBeginImage(ctx, &h);
    if (r == kImageOk) {
        double lo, hi;
        const size_t present = size_t(rows) * width;
        // With no row present or no usable value, lo and hi still need a defined value for the
        // stretch.
        if (!sampleRange(values, present, &lo, &hi)) lo = hi = 0;
        for (int32_t y = 0; y < rows && r == kImageOk; ++y) {
            for (size_t x = 0; x < width; ++x) h.rowBuffer[x] = stretchToByte(values[size_t(y) * width + x], lo, hi);
            r = readerPutLines(ctx, -1, -1, 1);
        }
        // The rows present have already gone out; the error only marks the image as incomplete.
        if (r == kImageOk && rows < sh.nsy) {
            r = kImageReadError;
            readerSetTruncated(ctx, "BYU SIR");
        }
        readerEndImage(ctx, 0, 0, nullptr);
    }
    std::free(values);
    std::free(row);
    return r;
}

ImageResult airnavReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t raw[1078];
    if (streamRead(raw, 1, sizeof raw, stream) != sizeof raw || raw[0] != 'A' || raw[1] != 'N')
        return kImageNotRecognised;
    // Little-endian, put together unsigned so that the top byte's shift cannot overflow a signed
    // int; a set top bit shows as a negative width, rejected below.
    const int32_t width = int32_t(uint32_t(raw[18]) | uint32_t(raw[19]) << 8 | uint32_t(raw[20]) << 16 |
                                  uint32_t(raw[21]) << 24);
    const int32_t height = int32_t(uint32_t(raw[22]) | uint32_t(raw[23]) << 8 | uint32_t(raw[24]) << 16 |
                                   uint32_t(raw[25]) << 24);
    if (width < 0 || height < 0 || width > 16000 || height > 16000) return kImageNotRecognised;
    ImageHeaderRecord h;
    readerHeaderPixels(&h, "Airnav", width, height, 8);
    h.orientation = kOrientBottomUp;
    // Stored rows are padded to a multiple of four bytes: width 5 takes 8.
    h.bytesPerPlane = (width + 3) & ~3;
    uint8_t palette[768];
    // Entries are four bytes from offset 54, and the fourth is dropped. 256 of them end at 54 +
    // 1024 = 1078, where the pixels begin.
    for (int i = 0; i < 256; ++i) std::memcpy(palette + 3 * i, raw + 54 + 4 * i, 3);
    return scienceRawImage(stream, ctx, &h, 1078, kPalFormBgr, 8, palette);
}

// ---- format table rows
extern const FormatDescriptor fmtAnv = {kFormatProbe, "anv", "AirNav", "anv", airnavReadImage};
extern const FormatDescriptor fmtSpot = {0, "spot", "SPOT", "dat", spotReadImage};
extern const FormatDescriptor fmtByusir = {0, "byusir", "BYU SIR", "sir", byuSirReadImage};
extern const FormatDescriptor fmtSst = {0, "sst", "AVHRR Image", "sst", avhrrReadImage};
extern const FormatDescriptor fmtImi = {0, "imi", "TMSat image", "imi", tmsatReadImage};
