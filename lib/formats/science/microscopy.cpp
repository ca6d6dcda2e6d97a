// Microscopy images: Bio-Rad PIC stacks (reader and writer), IPLab files of
// both generations and AIPD float images. Deep samples become 8 bits by
// their nearest 8-bit level (Bio-Rad) or by a stretch of their true range.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/libutil.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/write_rows.h"
#include "lib/formats/science/science.h"
#include "lib/formats/common/codec_io.h"
#include "lib/core/format_table.h"
#include "lib/formats/common/writecaps.h"

namespace {

// Reads several microscopy layouts as 8-bit grey rows and writes one of them. Each reader checks a
// signature in a small header, seeks to the samples, and only then calls readerBeginImage, so a
// failed seek never leaves an image begun. Rows then go out through h.rowBuffer and
// readerPutLines, or through the shared science readers, and readerEndImage closes each image that
// was begun, even after a read error. The table rows at the end tie the functions to format names
// and extensions.
constexpr int kBioradHeaderBytes = 76;
constexpr int32_t kBioradMaxSide = 15999;
constexpr uint16_t kBioradFileId = 12345;

ImageResult microscopyFail(ReadContext* ctx, ImageFailure cause, const char* message) {
    return readerFail(ctx, kImageTryNext, cause, message);
}

// Deep samples of `rows` rows mapped from their true range to 0..255 and
// handed over; equal ends give 0.
template <typename Sample>
ImageResult stretchRows(ReadContext* ctx, ImageHeaderRecord* h, const Sample* samples, int64_t rows) {
    // Two passes: the first finds one range for all rows, the second scales with it. The samples
    // must therefore all be in memory before the first row goes out.
    const int64_t count = rows * h->width;
    bool any = false;
    double lo = 0, hi = 0;
    for (int64_t i = 0; i < count; ++i) {
        const double v = double(samples[i]);
        // A single infinity would make the range infinite and flatten the picture, so only finite
        // samples set the ends.
        if (!std::isfinite(v)) continue;
        // any lets the first finite sample set both ends. Starting from the 0 in lo and hi would
        // widen the range of data lying wholly above or below 0.
        if (!any || v < lo) lo = v;
        if (!any || v > hi) hi = v;
        any = true;
    }
    const double range = hi - lo;
    ImageResult r = kImageOk;
    for (int64_t y = 0; y < rows && r == kImageOk; ++y) {
        const Sample* row = samples + y * h->width;
        for (int32_t x = 0; x < h->width; ++x) {
            const double v = double(row[x]);
            // Positive infinity becomes 255; negative infinity and NaN, for which the comparison
            // is false, become 0.
            if (!std::isfinite(v)) h->rowBuffer[x] = v > 0 ? 255 : 0;
            else h->rowBuffer[x] = range > 0 ? clampByte(std::trunc((v - lo) * 255 / range)) : 0;
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    return r;
}

}  // namespace

// ---- Bio-Rad

ImageResult bioradReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t hd[kBioradHeaderBytes];
    const size_t got = streamRead(hd, 1, sizeof hd, stream);
    // The file's mark stands at 54: a file that shows it and ends inside the header was cut.
    if (got != sizeof hd)
        return got >= 56 && le16(hd + 54) == kBioradFileId ? readerCutShort(ctx, "Biorad")
                                                             : ImageResult(kImageNotRecognised);
    const int32_t nx = le16(hd), ny = le16(hd + 2), npic = le16(hd + 4), byteFormat = le16(hd + 14);
    if (nx < 1 || nx > kBioradMaxSide || ny < 1 || ny > kBioradMaxSide || npic == 0 || byteFormat > 1 ||
        le16(hd + 54) != kBioradFileId)
        return kImageNotRecognised;
    // Format 1 holds bytes and format 0 holds 16-bit samples; the check above lets no other value
    // through.
    const int64_t sampleBytes = byteFormat == 1 ? 1 : 2;
    // Formed in 64 bits because a section can reach 15999 * 15999 * 2 = 511936002 bytes, and up to
    // 65535 of them are multiplied in below.
    const int64_t section = int64_t(nx) * ny * sampleBytes;
    // The header holds the file's mark: sections it does not reach were cut.
    if (stream->size < npic * section + kBioradHeaderBytes) return readerCutShort(ctx, "Biorad");
    ctx->imageCount = npic;
    const int32_t page = readerGetPage(ctx, 0);
    if (page < 0 || page >= npic) return microscopyFail(ctx, kFailNoSuchPage, "BIORAD: Page not found !");
    ImageHeaderRecord h;
    scienceGreyHeader(&h, nx, ny, "Biorad");
    // Sections follow each other directly behind the header: page 2 of a stack of 100 by 50 bytes
    // starts at 76 + 2 * 5000 = 10076.
    if (!streamSeekInside(stream, kBioradHeaderBytes + page * section)) return readerCutShort(ctx, "Biorad");
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    // One row of 16-bit samples as stored; byte files read straight into rowBuffer instead.
    std::vector<uint8_t> wide(size_t(nx) * 2);
    // Stops at the first row that fails. Rows before it have already been handed over, and the
    // image is still ended below.
    for (int32_t y = 0; y < ny && r == kImageOk; ++y) {
        if (sampleBytes == 1) {
            if (streamRead(h.rowBuffer, 1, size_t(nx), stream) != size_t(nx)) r = kImageReadError;
        } else {
            if (streamRead(wide.data(), 1, wide.size(), stream) != wide.size()) r = kImageReadError;
            for (int32_t x = 0; x < nx && r == kImageOk; ++x) h.rowBuffer[x] = sample16To8(le16(wide.data() + 2 * size_t(x)));
        }
        if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
    }
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// Writes one section of byte samples. Once the file is open, success and failure alike leave
// through closeWrittenFile, which is given the result so far.
ImageResult bioradWriteImage(StreamSource* source, WriteContext* ctx) {
    if (ctx->pixelType != kPixGrey) return kImageBadPixelType;
    // The header's sides are what the reader accepts.
    if (ctx->width > kBioradMaxSide || ctx->height > kBioradMaxSide) return kImageBadParameter;
    FileStream* out = ctx->streamOpen(source, kStreamWriteBinary);
    if (!out) return kImageCannotCreate;
    // Fields not stored below stay 0. A section count of 1 and byte format 1, together with the
    // file id, are what bioradReadImage needs to accept the file.
    uint8_t hd[kBioradHeaderBytes] = {};
    storeLe16(hd, uint16_t(ctx->width));
    storeLe16(hd + 2, uint16_t(ctx->height));
    storeLe16(hd + 4, 1);
    storeLe16(hd + 14, 1);
    storeLe16(hd + 54, kBioradFileId);
    ImageResult r = streamWrite(hd, 1, sizeof hd, out) == sizeof hd ? kImageOk : kImageWriteError;
    WriteHeaderRecord h;
    ctx->headerInit(&h);
    h.planes = 1;
    h.bitsPerPlane = 8;
    h.bytesPerPlane = ctx->width;
    infoTextCopy(h.formatName, sizeof h.formatName, "Biorad");
    // Each later step runs only while r is still good, so a failed header write or begin call
    // reaches closeWrittenFile unchanged.
    if (r == kImageOk) r = ctx->beginWrite(ctx, &h);
    if (r == kImageOk) r = writeFetchedRows(ctx, &h, out, size_t(ctx->width), r);
    return closeWrittenFile(ctx, out, r);
}

// ---- IPLab, newer files

namespace {

constexpr int kIplabHeaderBytes = 44;

// The sample kind of a data type; false for types not read.
bool iplabSampleKind(uint32_t type, bool severalPlanes, SampleKind* kind) {
    switch (type) {
    case 0: *kind = kSampleU8; return true;
    // Type 1 is signed. ImageMagick writes three planes whatever the picture
    // and keeps unsigned samples under type 1 (its reader takes them back
    // so): images of several planes read them unsigned.
    case 1: *kind = severalPlanes ? kSampleU16 : kSampleS16; return true;
    case 2: *kind = kSampleU16; return true;
    case 10: *kind = kSampleF64; return true;
    default: return false;
    }
}

}  // namespace

ImageResult iplabReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t hd[kIplabHeaderBytes];
    if (streamRead(hd, 1, sizeof hd, stream) != sizeof hd) return kImageNotRecognised;
    // The four bytes of either marker are equal, so it reads the same in both byte orders. Which
    // marker it is then decides the order of the numeric fields.
    const uint32_t marker = be32(hd);
    if (marker != 0x69696969u && marker != 0x6D6D6D6Du) return kImageNotRecognised;
    if (std::memcmp(hd + 12, "data", 4) != 0) return kImageNotRecognised;
    const bool little = marker == 0x69696969u;
    // Six 32-bit fields fill the header from byte 20 to its end at 44: width, height, planes, two
    // counts whose product is the number of pages, and the data type.
    uint32_t v[6];
    for (int i = 0; i < 6; ++i) {
        const uint8_t* p = hd + 20 + 4 * i;
        v[i] = get32(p, !little);
    }
    const uint32_t type = v[5];
    // Types 3 and 4 hold 32-bit integers and floats, but ImageMagick writes
    // each under the other's number: a file cannot say which it holds.
    if (type == 3 || type == 4) {
        char text[64];
        std::snprintf(text, sizeof text, "IPLab : 32-bit samples (type %u) not read !", unsigned(type));
        return microscopyFail(ctx, kFailUnsupported, text);
    }
    SampleKind kind;
    if (!iplabSampleKind(type, v[2] > 1, &kind)) return microscopyFail(ctx, kFailUnsupported, "Type not supported");
    // Checked while still unsigned, so the conversions to int32_t below cannot turn a side
    // negative.
    if (v[0] < 1 || v[0] > 0x7FFFFFFF || v[1] < 1 || v[1] > 0x7FFFFFFF || v[2] < 1 || v[2] > 4)
        return kImageNotRecognised;
    const int32_t width = int32_t(v[0]), height = int32_t(v[1]), planes = int32_t(v[2]);
    // Two 32-bit counts always fit a 64-bit product. Only the reported imageCount is capped; the
    // page test uses the full product, and a zero count refuses every page.
    const uint64_t pages = uint64_t(v[3]) * v[4];
    ctx->imageCount = pages > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(pages);
    const int32_t page = readerGetPage(ctx, 0);
    if (page < 0 || uint64_t(page) >= pages) return microscopyFail(ctx, kFailNoSuchPage, "IPLab : Page not found !");
    const int64_t rowBytes = int64_t(width) * sampleKindBytes(kind);
    uint64_t offset;
    // A page holds all its planes in sequence. With 16-bit samples, width 10, height 5 and one
    // plane, page 2 starts at 20 * 10 + 44 = 244. The factors come from the file and can exceed 64
    // bits together, hence the checked arithmetic.
    if (!checkedMulAdd(uint64_t(rowBytes) * uint64_t(planes), uint64_t(page) * uint64_t(height), kIplabHeaderBytes,
                       &offset) ||
        !streamSeekInside(stream, int64_t(offset)))
        return kImageReadError;
    ImageHeaderRecord h;
    scienceGreyHeader(&h, width, height, "IPLab");
    h.planes = int16_t(planes);
    // Several planes are stored whole, one after another, not interleaved by pixel.
    if (planes > 1) h.layoutFlags = kRowPlaneByPlane;
    h.bestRatio = uint32_t(sampleKindBytes(kind));
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    // Deep planes share one stretch over their true range.
    r = kind == kSampleU8 ? readerReadRawLines(stream, ctx, &h) : scienceReadGrey(stream, ctx, &h, kind, !little);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- IPLab, older files

ImageResult iplabReadOldImage(FileStream* stream, ReadContext* ctx) {
    uint8_t hd[16];
    const size_t got = streamRead(hd, 1, sizeof hd, stream);
    if (got < 4) return kImageReadError;
    // 14 bytes suffice: the last field used is the height at bytes 10 to 13. Unlike the newer
    // layout, the sides here are always big-endian.
    if (got < 14 || std::memcmp(hd, "3.1", 3) != 0 || hd[5] != 1) return kImageNotRecognised;
    const uint32_t w = be32(hd + 6), ht = be32(hd + 10);
    if (w < 1 || w > 0x7FFFFFFF || ht < 1 || ht > 0x7FFFFFFF) return kImageNotRecognised;
    ImageHeaderRecord h;
    scienceGreyHeader(&h, int32_t(w), int32_t(ht), "IPLab");
    h.bestRatio = 2;
    // The samples start at a fixed offset, whatever the header says.
    if (!streamSeekInside(stream, 2120)) return kImageReadError;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = scienceReadGrey(stream, ctx, &h, kSampleU16, true);
    readerEndImage(ctx, 0, 0, nullptr);
    return r;
}

// ---- AIPD

ImageResult aipdReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t hd[20];
    if (streamRead(hd, 1, sizeof hd, stream) != sizeof hd || std::memcmp(hd, "AIPD", 4) != 0)
        return kImageNotRecognised;
    ImageHeaderRecord h;
    scienceGreyHeader(&h, be16(hd + 16), be16(hd + 18), "AIPD");
    h.bestRatio = 4;
    if (!streamSeekInside(stream, 512)) return kImageReadError;
    ImageResult r = readerBeginImage(ctx, &h);
    if (r) return r;
    // Counts whole rows only: at width 100 a row takes 400 bytes, so 1000 bytes left give 2 rows
    // and the remaining 200 are ignored.
    int64_t rows = streamBytesLeft(stream) / (4 * int64_t(h.width));
    if (rows > h.height) rows = h.height;
    // Only the rows the file holds are taken into memory.
    float* cells = static_cast<float*>(checkedMalloc(uint64_t(rows) * uint64_t(h.width) * 4 + 1));
    if (!cells) r = kImageNoMemory;
    for (int64_t y = 0; y < rows && r == kImageOk; ++y) {
        // The stored little-endian bytes are read into the float array itself and put into host
        // order in place. Going through memcpy moves the bit pattern without reading a float as an
        // integer.
        uint8_t* raw = reinterpret_cast<uint8_t*>(cells + y * h.width);
        if (streamRead(raw, 4, size_t(h.width), stream) != size_t(h.width)) r = kImageReadError;
        for (int32_t x = 0; x < h.width; ++x) {
            uint8_t* b = raw + 4 * size_t(x);
            const uint32_t bits = le32(b);
            std::memcpy(b, &bits, 4);
        }
    }
    if (r == kImageOk) r = stretchRows(ctx, &h, cells, rows);
    std::free(cells);
    readerEndImage(ctx, 0, 0, nullptr);
    // A short file still delivers the rows it has, stretched over their own range, but reports a
    // read error. An earlier failure keeps its own code.
    return r == kImageOk && rows < h.height ? ImageResult(kImageReadError) : r;
}

// ---- format table rows
extern const FormatDescriptor fmtBiorad = {0, "biorad", "Bio-Rad confocal", "pic",
    bioradReadImage, bioradWriteImage, writeCapsGrey};
// This row and the next share an extension. The readers cannot both accept a file, since one wants
// the text 3.1 at the start and the other a marker of four equal bytes.
extern const FormatDescriptor fmtIpl = {0, "ipl", "IPLab", "ipl", iplabReadOldImage};
extern const FormatDescriptor fmtIpl2 = {0, "ipl2", "IPLab", "ipl", iplabReadImage};
extern const FormatDescriptor fmtAipd = {0, "aipd", "AIPD image", "aipd", aipdReadImage};
