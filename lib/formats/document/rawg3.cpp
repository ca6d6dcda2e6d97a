// Pages in CCITT codes through the TIFF module's decoders, and the raw Group 3
// fax files: one page of one-dimensional rows behind a short header, the
// width fixed by the format and the height found by decoding.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/readpipe.h"
#include "lib/formats/common/codec_io.h"
#include "lib/formats/document/fax.h"
#include "lib/formats/tiff/tiff_codecs.h"
#include "lib/formats/tiff/tiff_fax.h"
#include "lib/core/format_table.h"

namespace {

constexpr int32_t kRawG3MaxRows = 4300;

void setUpDirectory(TiffDirectory* dir, int32_t width, int32_t rowBytes, FaxCoding coding, bool lsbFirst) {
    std::memset(dir, 0, sizeof *dir);
    dir->rowPixels = width;
    dir->width = width;
    dir->rowBytes = rowBytes;
    dir->compression = coding == kFaxG4 ? 4 : 3;
    dir->fillOrder = lsbFirst ? 2 : 1;
    dir->t4Options = coding == kFaxG3TwoD ? 1 : 0;
}

// Rows the decoder did not reach are paper: white, and the read says it
// ended early, and why: the data ran out, or their codes stopped making sense.
ImageResult finishRows(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, ImageResult r) {
    if (r != kImageOk && r != kImageReadError) return r;
    if (ctx->rowsDone >= h->height) return r;
    std::memset(h->rowBuffer, 0xFF, size_t(h->bytesPerPlane));
    ImageResult put = kImageOk;
    for (int32_t y = ctx->rowsDone; y < h->height && put == kImageOk; ++y) put = readerPutLines(ctx, -1, -1, 1);
    if (put) return put;
    if (streamBytesLeft(stream) <= 0) {
        readerSetTruncated(ctx, h->formatText);
    } else {
        char text[64];
        std::snprintf(text, sizeof text, "%.47s : corrupt data", h->formatText);
        readerFail(ctx, kImageReadError, kFailBadData, text);
    }
    return kImageReadError;
}

}  // namespace

ImageResult faxReadPage(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, FaxCoding coding,
                        bool lsbFirst, int64_t byteCount, bool invert) {
    h->planes = 1;
    h->bitsPerPlane = 1;
    ImageResult r = readerBeginImage(ctx, h);
    if (r) return r;
    const int64_t length = int64_t(h->height) * h->bytesPerPlane;
    if (coding == kFaxUncompressed) {
        r = readerReadRawLines(stream, ctx, h);
    } else if (coding == kFaxPackBits) {
        for (int32_t y = 0; y < h->height && r == kImageOk; ++y) {
            r = streamReadPackBits(stream, h->rowBuffer, h->bytesPerPlane);
            if (r == kImageOk) r = readerPutLines(ctx, -1, -1, 1);
        }
    } else {
        TiffDirectory dir;
        setUpDirectory(&dir, h->width, h->bytesPerPlane, coding, lsbFirst);
        if (ccittSetupState(&dir)) {
            readerEndImage(ctx, 0, 0, nullptr);
            return kImageNoMemory;
        }
        ccittStartDecode(&dir);
        const int64_t count = byteCount > 0 ? byteCount : -1;
        if (coding == kFaxG4)
            r = ccittDecodeG4(stream, h->rowBuffer, length, count, &dir, ctx, 1);
        else if (coding == kFaxG3TwoD)
            r = ccittDecodeG3TwoD(stream, h->rowBuffer, length, count, &dir, ctx);
        else
            r = ccittDecodeG3OneD(stream, h->rowBuffer, length, count, &dir, ctx, 1);
        ccittFreeState(&dir);
        r = finishRows(stream, ctx, h, r);
    }
    readerEndImage(ctx, invert ? 1 : 0, 0, nullptr);
    return r;
}

ImageResult rawG3Read(FileStream* stream, ReadContext* ctx, int64_t offset, const char* formatText, int32_t width,
                      bool lsbFirst, bool marked, int32_t xDpi, int32_t yDpi) {
    if (width < 1) return kImageNotRecognised;
    // A file whose mark was found and that ends before its data was cut;
    // without a mark, a short file is none of ours.
    if (offset > stream->size || (offset > streamTell(stream) && !streamSeekInside(stream, offset)))
        return marked ? readerCutShort(ctx, formatText) : ImageResult(kImageNotRecognised);
    const int32_t rowBytes = (width + 7) / 8;
    TiffDirectory dir;
    setUpDirectory(&dir, width, rowBytes, kFaxG3OneD, lsbFirst);
    if (ccittSetupState(&dir)) return kImageNoMemory;
    ccittStartDecode(&dir);
    uint8_t* rows = nullptr;
    int32_t count = 0, capacity = 0;
    ImageResult r = kImageOk;
    // The page is whole at its end-of-page code or at the row limit. Where the
    // data end first, only the rest of the end-of-page code may be missing:
    // the last row ended at its end-of-line code and nothing but zeros (fill
    // and a begun end-of-line code) came after it.
    bool whole = true;
    while (count < kRawG3MaxRows) {
        if (count == capacity) {
            capacity = capacity ? capacity * 2 : 64;
            // Wide rows from a small file cannot all be real.
            if (!libraryCheckClaimedBytes(uint64_t(capacity) * uint64_t(rowBytes), stream->size, 0)) {
                r = kImageBadParameter;
                break;
            }
            uint8_t* p = static_cast<uint8_t*>(std::realloc(rows, size_t(capacity) * size_t(rowBytes)));
            if (!p) {
                r = kImageNoMemory;
                break;
            }
            rows = p;
        }
        const bool afterEol = dir.eolCount == 1;
        const bool onlyZerosLeft = dir.bitAccumulator == 0 && dir.codedLoaded &&
                                   std::all_of(dir.codedData + dir.codedPos, dir.codedData + dir.codedSize,
                                               [](uint8_t v) { return v == 0; });
        uint8_t* row = rows + size_t(count) * size_t(rowBytes);
        // A row cut off by the end of the data is lost; an empty row (two
        // EOLs in a row) starts the end-of-page code.
        if (ccittDecodeG3OneD(stream, row, rowBytes, -1, &dir, ctx, 0) != kImageOk) {
            whole = afterEol && onlyZerosLeft;
            break;
        }
        if (dir.eolCount == 2) break;
        ++count;
    }
    ccittFreeState(&dir);
    if (r) {
        std::free(rows);
        return r;
    }
    if (count == 0 && !whole) {
        std::free(rows);
        return marked ? readerCutShort(ctx, formatText) : ImageResult(kImageNotRecognised);
    }
    ImageHeaderRecord h;
    readerHeaderBilevel(&h, formatText, width, count);
    h.bytesPerPlane = rowBytes;
    h.xDpi = xDpi;
    h.yDpi = yDpi;
    h.compression = kCompressCcittG3;
    r = readerBeginImage(ctx, &h);
    for (int32_t y = 0; y < count && r == kImageOk; ++y) {
        std::memcpy(h.rowBuffer, rows + size_t(y) * size_t(rowBytes), size_t(rowBytes));
        r = readerPutLines(ctx, -1, -1, 1);
    }
    if (h.rowBuffer) readerEndImage(ctx, 0, 0, nullptr);
    std::free(rows);
    if (r == kImageOk && !whole) {
        readerSetTruncated(ctx, formatText);
        r = kImageReadError;
    }
    return r;
}

ImageResult rawG3Read1728(FileStream* stream, ReadContext* ctx, int64_t offset, const char* formatText,
                          bool lsbFirst, bool marked) {
    return rawG3Read(stream, ctx, offset, formatText, 1728, lsbFirst, marked);
}

namespace {


// The first four bytes, compared bytewise; a short file is not this format.
ImageResult checkBytes(FileStream* stream, const char* sig) {
    char got[4];
    if (!streamReadExactly(stream, got, 4) || std::memcmp(got, sig, 4) != 0) return kImageNotRecognised;
    return kImageOk;
}

ImageResult checkBe32(FileStream* stream, uint32_t sig) {
    uint8_t b[4];
    if (!streamReadExactly(stream, b, 4)) return kImageNotRecognised;
    return (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]) == sig ? kImageOk
                                                                                           : kImageNotRecognised;
}

// Ten bytes compared as a C string with name (so the tenth must be 0).
ImageResult checkName(FileStream* stream, const char* name) {
    char got[10];
    if (!streamReadExactly(stream, got, sizeof got)) return kImageReadError;
    return std::strncmp(got, name, sizeof got) == 0 ? kImageOk : kImageNotRecognised;
}

}  // namespace

ImageResult canonFaxReadImage(FileStream* stream, ReadContext* ctx) {
    const ImageResult r = checkBytes(stream, "FX01");
    return r ? r : rawG3Read1728(stream, ctx, 32, "Canon Navigator Fax", true, true);
}

ImageResult jtFaxReadImage(FileStream* stream, ReadContext* ctx) {
    return rawG3Read(stream, ctx, 22, "Hayes JTFax", 2544, true, false);
}

ImageResult teliFaxReadImage(FileStream* stream, ReadContext* ctx) {
    const ImageResult r = checkBe32(stream, 0xFF010100);
    return r ? r : rawG3Read1728(stream, ctx, 7, "Teli Fax", true, true);
}

ImageResult oazFaxReadImage(FileStream* stream, ReadContext* ctx) {
    return rawG3Read1728(stream, ctx, 1039, "OAZ Fax", true, false);
}

ImageResult olicomFaxReadImage(FileStream* stream, ReadContext* ctx) {
    const ImageResult r = checkBe32(stream, 0xFA010100);
    return r ? r : rawG3Read1728(stream, ctx, 496, "Olicom FAX", false, true);
}

ImageResult sciFaxReadImage(FileStream* stream, ReadContext* ctx) {
    const ImageResult r = checkBytes(stream, "DT=\0");
    return r ? r : rawG3Read1728(stream, ctx, 4, "SciFax", true, true);
}

ImageResult ventaFaxReadImage(FileStream* stream, ReadContext* ctx) {
    const ImageResult r = checkName(stream, "VENTA/FAX");
    return r ? r : rawG3Read1728(stream, ctx, 776, "Venta Fax", true, true);
}

ImageResult worldportFaxReadImage(FileStream* stream, ReadContext* ctx) {
    if (streamSkip(stream, 2) != 0) return kImageReadError;
    const ImageResult r = checkName(stream, "WORLDPORT");
    return r ? r : rawG3Read1728(stream, ctx, 55, "Worldport Fax", false, true);
}

ImageResult smartFaxReadImage(FileStream* stream, ReadContext* ctx) {
    uint8_t head[16];
    if (!streamReadExactly(stream, head, 5)) return kImageReadError;
    if (std::memcmp(head, "FAX1D", 5) != 0) return kImageNotRecognised;
    if (!streamReadExactly(stream, head + 5, sizeof head - 5)) return readerCutShort(ctx, "SmartFax");
    const int32_t rowBytes = head[5] | head[6] << 8;
    return rawG3Read(stream, ctx, 16, "SmartFax", 8 * rowBytes, true, true, 200, head[9] ? 200 : 100);
}

// ---- format table rows
extern const FormatDescriptor fmtSfax = {0, "sfax", "SmartFax", "001", smartFaxReadImage};
extern const FormatDescriptor fmtOaz = {0, "oaz", "OAZ Fax", "oaz,xfx", oazFaxReadImage};
extern const FormatDescriptor fmtCan = {0, "can", "Canon Navigator Fax", "can", canonFaxReadImage};
extern const FormatDescriptor fmtJtf = {0, "jtf", "Hayes JTFax", "jtf,001", jtFaxReadImage};
extern const FormatDescriptor fmtSci = {0, "sci", "SciFax", "sci", sciFaxReadImage};
extern const FormatDescriptor fmtMh = {0, "mh", "Teli Fax", "mh", teliFaxReadImage};
extern const FormatDescriptor fmtWfx = {0, "wfx", "Worldport Fax", "wfx", worldportFaxReadImage};
extern const FormatDescriptor fmtVfx = {0, "vfx", "Venta Fax", "vfx", ventaFaxReadImage};
extern const FormatDescriptor fmtOfx = {0, "ofx", "Olicom Fax", "ofx", olicomFaxReadImage};
