// NITF (and NSIF): one uncompressed image segment. Monochrome and
// multi-band images of unsigned, signed or real samples of 8 to 64 bits,
// RGB from three bands, and 8-bit indices with colour tables; the pixels
// stored in blocks of any interleave. Segments are pages. Headers of
// version 2.0 and of 2.1/NSIF are walked each with its own security fields;
// no field is read past the lengths HL and LISH give.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/core/checked.h"
#include "lib/core/libutil.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/formats/science/science.h"
#include "lib/formats/common/codec_io.h"
#include "lib/core/format_table.h"

namespace {

constexpr int64_t kShortHeaderBytes = 286;  // up to FSDWNG
constexpr int64_t kFsdevtBytes = 40;

struct NitfImageSegment {
    int64_t subheaderLength;  // LISH
    int64_t dataLength;       // LI
};

struct NitfFileHeader {
    bool version21;           // 2.1 or NSIF 1.0 layout
    int64_t headerLength;     // HL
    std::vector<NitfImageSegment> images;
};

struct NitfBand {
    char representation[3];   // IREPBAND
    int32_t lutCount;         // NLUTS
    int32_t lutEntries;       // NELUT
    const uint8_t* tables;    // lutCount tables of lutEntries bytes, inside the subheader buffer
};

struct NitfImageSubheader {
    int32_t rows, cols;       // NROWS, NCOLS
    char pixelType[4];        // PVTYPE: INT, SI, R, C, B
    char representation[9];   // IREP
    char compression[3];      // IC
    std::vector<NitfBand> bands;            // NBANDS (or XBANDS) of them
    char mode;                              // IMODE: B, P, R or S
    int32_t blocksPerRow, blocksPerColumn;  // NBPR, NBPC
    int32_t blockWidth, blockHeight;        // NPPBH, NPPBV (0: the whole side)
    int32_t bitsPerPixel;                   // NBPP, per band
};

// Fixed-width fields taken one after another from a buffer; a field that
// would pass the end marks the walk failed.
struct FieldWalk {
    const uint8_t* data;
    size_t size;
    size_t at;
    bool failed;

    const char* take(size_t width) {
        if (failed || width > size - at) {
            failed = true;
            return nullptr;
        }
        const char* p = reinterpret_cast<const char*>(data + at);
        at += width;
        return p;
    }
    int64_t number(size_t width) {
        const char* p = take(width);
        return p ? science::fieldDecimal(p, width) : -1;
    }
    bool is(size_t width, const char* text) {
        const char* p = take(width);
        return p && std::memcmp(p, text, width) == 0;
    }
};

ImageResult nitfReadFileHeader(FileStream* stream, NitfFileHeader* fh, std::vector<uint8_t>* buffer) {
    char signature[6];
    const size_t got = streamRead(signature, 1, 6, stream);
    if (got < 4 || (std::memcmp(signature, "NITF", 4) != 0 && std::memcmp(signature, "NSIF", 4) != 0))
        return kImageNotRecognised;
    if (got != 6) return kImageReadError;
    // Past the signature, a header the file does not hold was cut (kImageReadError).
    streamSeekInside(stream, 0);
    buffer->assign(size_t(kShortHeaderBytes), 0);
    if (streamRead(buffer->data(), 1, size_t(kShortHeaderBytes), stream) != size_t(kShortHeaderBytes))
        return kImageReadError;
    // FVER: "02.10" and NSIF "01.00" share the 2.1 layout; only 2.0 has FSDWNG.
    fh->version21 = std::memcmp(buffer->data() + 4, "02.10", 5) == 0 || std::memcmp(buffer->data(), "NSIF", 4) == 0;
    const bool downgrade = !fh->version21 && std::memcmp(buffer->data() + 280, "999998", 6) == 0;
    const int64_t upToHl = kShortHeaderBytes + (downgrade ? kFsdevtBytes : 0) + 74;
    buffer->resize(size_t(upToHl));
    const size_t more = size_t(upToHl - kShortHeaderBytes);
    if (streamRead(buffer->data() + kShortHeaderBytes, 1, more, stream) != more) return kImageReadError;
    fh->headerLength = science::fieldDecimal(reinterpret_cast<const char*>(buffer->data()) + upToHl - 6, 6);
    if (fh->headerLength < upToHl || fh->headerLength > streamBytesLeft(stream) + upToHl) return kImageReadError;
    buffer->resize(size_t(fh->headerLength));
    const size_t rest = size_t(fh->headerLength - upToHl);
    if (streamRead(buffer->data() + upToHl, 1, rest, stream) != rest) return kImageReadError;
    FieldWalk w{buffer->data(), buffer->size(), size_t(upToHl), false};
    const int64_t count = w.number(3);
    if (w.failed || count < 0) return kImageReadError;
    fh->images.clear();
    for (int64_t i = 0; i < count; ++i) {
        NitfImageSegment s;
        s.subheaderLength = w.number(6);
        s.dataLength = w.number(10);
        if (w.failed) return kImageReadError;
        // GDAL leaves the lengths of segments it has yet to write as "??????":
        // the images before them are whole.
        if (s.subheaderLength < 0 || s.dataLength < 0) break;
        fh->images.push_back(s);
    }
    return kImageOk;
}

ImageResult nitfReadImageSubheader(FileStream* stream, const NitfImageSegment& segment, bool version21,
                                   NitfImageSubheader* sh, std::vector<uint8_t>* buffer) {
    *sh = NitfImageSubheader{};
    if (segment.subheaderLength > streamBytesLeft(stream)) return kImageReadError;
    buffer->assign(size_t(segment.subheaderLength), 0);
    if (streamRead(buffer->data(), 1, buffer->size(), stream) != buffer->size()) return kImageReadError;
    FieldWalk w{buffer->data(), buffer->size(), 0, false};
    if (!w.is(2, "IM")) return w.failed ? kImageNotRecognised : kImageTryNext;
    w.take(10 + 14 + 17 + 80 + 1);  // IID, IDATIM, TGTID, ITITLE/IID2, ISCLAS
    if (version21) {
        // ISCLSY .. ISCTLN
        w.take(2 + 11 + 2 + 20 + 2 + 8 + 4 + 1 + 8 + 43 + 1 + 40 + 1 + 8 + 15);
    } else {
        w.take(40 + 40 + 40 + 20 + 20);  // ISCODE, ISCTLH, ISREL, ISCAUT, ISCTLN
        if (w.is(6, "999998")) w.take(40);  // ISDWNG, then ISDEVT
    }
    w.take(1 + 42);  // ENCRYP, ISORCE
    sh->rows = int32_t(w.number(8));
    sh->cols = int32_t(w.number(8));
    if (const char* pvtype = w.take(3)) {
        std::memcpy(sh->pixelType, pvtype, 3);
        for (int i = 2; i >= 0 && sh->pixelType[i] == ' '; --i) sh->pixelType[i] = 0;
    }
    if (const char* irep = w.take(8)) std::memcpy(sh->representation, irep, 8);
    w.take(8 + 2 + 1);  // ICAT, ABPP, PJUST
    const char* icords = w.take(1);
    // 2.0 marks "no corners" with N; 2.1 with a blank (there N is UTM north).
    if (icords && *icords != (version21 ? ' ' : 'N')) w.take(60);
    const int64_t comments = w.number(1);
    if (comments > 0) w.take(size_t(80 * comments));
    if (const char* ic = w.take(2)) std::memcpy(sh->compression, ic, 2);
    if (std::strcmp(sh->compression, "NC") != 0 && std::strcmp(sh->compression, "NM") != 0) w.take(4);
    int64_t bands = w.number(1);
    if (bands == 0 && version21) bands = w.number(5);  // XBANDS
    // Each band takes at least 13 bytes: the count cannot pass LISH.
    for (int64_t b = 0; b < bands && !w.failed; ++b) {
        NitfBand band{};
        if (const char* rep = w.take(2)) std::memcpy(band.representation, rep, 2);
        w.take(6 + 1 + 3);  // ISUBCAT, IFC, IMFLT
        const int64_t luts = w.number(1);
        if (luts > 0) {
            const int64_t entries = w.number(5);
            if (entries < 0) w.failed = true;
            band.lutCount = int32_t(luts);
            band.lutEntries = int32_t(entries);
            band.tables = reinterpret_cast<const uint8_t*>(w.take(size_t(luts * (entries < 0 ? 0 : entries))));
        }
        if (!w.failed) sh->bands.push_back(band);
    }
    w.take(1);  // ISYNC
    if (const char* mode = w.take(1)) sh->mode = *mode;
    sh->blocksPerRow = int32_t(w.number(4));
    sh->blocksPerColumn = int32_t(w.number(4));
    sh->blockWidth = int32_t(w.number(4));
    sh->blockHeight = int32_t(w.number(4));
    sh->bitsPerPixel = int32_t(w.number(2));
    if (w.failed || sh->rows < 0 || sh->cols < 0) return kImageNotRecognised;
    // IDLVL .. IMAG and the extension data are not used.
    return kImageOk;
}

ImageResult nitfFail(ReadContext* ctx, ImageFailure cause, const char* message) {
    return readerFail(ctx, kImageTryNext, cause, message);
}

// Where the delivered bands' samples lie in the image data.
struct NitfLayout {
    SampleKind kind;
    int64_t sampleBytes;
    int32_t channels;  // delivered: 1 (grey or indices) or 3 (red, green, blue)
    int32_t band[3];   // the stored band of each delivered channel
    bool palette;
    int64_t bandCount;  // stored bands
    char mode;
    int64_t blocksPerRow, blocksPerColumn, blockWidth, blockHeight;
    int64_t dataStart, dataEnd;  // the image data in the file
};

// Sample kinds by PVTYPE and NBPP; other pairs are not read.
bool nitfSampleKind(const char* pixelType, int32_t bits, SampleKind* kind) {
    static const struct {
        const char* pixelType;
        int32_t bits;
        SampleKind kind;
    } kKinds[] = {
        {"INT", 8, kSampleU8}, {"INT", 16, kSampleU16}, {"INT", 32, kSampleU32}, {"INT", 64, kSampleU64},
        {"SI", 8, kSampleS8},  {"SI", 16, kSampleS16},  {"SI", 32, kSampleS32},  {"SI", 64, kSampleS64},
        {"R", 32, kSampleF32}, {"R", 64, kSampleF64},
    };
    for (const auto& k : kKinds)
        if (bits == k.bits && std::strcmp(pixelType, k.pixelType) == 0) {
            *kind = k.kind;
            return true;
        }
    return false;
}

// The stored band whose IREPBAND is the letter, or -1.
int32_t nitfBandOf(const NitfImageSubheader& sh, char letter) {
    for (size_t i = 0; i < sh.bands.size(); ++i)
        if (sh.bands[i].representation[0] == letter && sh.bands[i].representation[1] == ' ') return int32_t(i);
    return -1;
}

// What the subheader's fields make of the pixels; 9 with a message naming
// what is not read.
ImageResult nitfLayout(ReadContext* ctx, const NitfImageSubheader& sh, NitfLayout* l) {
    char text[64];
    if (std::strcmp(sh.compression, "NC") != 0) {
        std::snprintf(text, sizeof text, "NITF: Compressed images (IC %s) are not supported !", sh.compression);
        return nitfFail(ctx, kFailUnsupported, text);
    }
    *l = NitfLayout{};
    if (!nitfSampleKind(sh.pixelType, sh.bitsPerPixel, &l->kind)) {
        std::snprintf(text, sizeof text, "NITF: %d-bit %s samples not read !", int(sh.bitsPerPixel), sh.pixelType);
        return nitfFail(ctx, kFailUnsupported, text);
    }
    l->sampleBytes = sampleKindBytes(l->kind);
    l->bandCount = int64_t(sh.bands.size());
    const bool lutRep = std::strncmp(sh.representation, "RGB/LUT", 7) == 0;
    const bool rgbRep = !lutRep && std::strncmp(sh.representation, "RGB", 3) == 0;
    const bool plainRep =
        std::strncmp(sh.representation, "MONO", 4) == 0 || std::strncmp(sh.representation, "MULTI", 5) == 0;
    const int32_t red = nitfBandOf(sh, 'R'), green = nitfBandOf(sh, 'G'), blue = nitfBandOf(sh, 'B');
    const int bands = int(l->bandCount);
    if (lutRep) {
        if (bands != 1) std::snprintf(text, sizeof text, "NITF: RGB/LUT of %d bands not read !", bands);
        else if (l->kind != kSampleU8)
            std::snprintf(text, sizeof text, "NITF: RGB/LUT of %d-bit %s samples not read !", int(sh.bitsPerPixel),
                          sh.pixelType);
        else if (sh.bands[0].lutCount != 3)
            std::snprintf(text, sizeof text, "NITF: RGB/LUT with %d table%s not read !", int(sh.bands[0].lutCount),
                          sh.bands[0].lutCount == 1 ? "" : "s");
        else text[0] = 0;
        if (text[0]) return nitfFail(ctx, kFailUnsupported, text);
        l->channels = 1;
        l->palette = true;
    } else if ((rgbRep || plainRep) && red >= 0 && green >= 0 && blue >= 0) {
        // Bands named red, green and blue; others beside them (GDAL keeps alpha as one) are left.
        l->channels = 3;
        l->band[0] = red, l->band[1] = green, l->band[2] = blue;
    } else if ((rgbRep || plainRep) && bands == 3) {
        // Three bands in their stored order, as three-band images of other formats show.
        l->channels = 3;
        l->band[0] = 0, l->band[1] = 1, l->band[2] = 2;
    } else if (plainRep && bands == 1) {
        l->channels = 1;
    } else {
        char rep[9];
        std::memcpy(rep, sh.representation, sizeof rep);
        for (int i = 7; i >= 0 && rep[i] == ' '; --i) rep[i] = 0;
        std::snprintf(text, sizeof text, "NITF: %s of %d band%s not read !", rep, bands, bands == 1 ? "" : "s");
        return nitfFail(ctx, kFailUnsupported, text);
    }
    if (sh.mode != 'B' && sh.mode != 'P' && sh.mode != 'R' && sh.mode != 'S') {
        std::snprintf(text, sizeof text, "NITF: IMODE %c not read !", sh.mode ? sh.mode : '?');
        return nitfFail(ctx, kFailBadHeader, text);
    }
    l->mode = sh.mode;
    l->blocksPerRow = sh.blocksPerRow;
    l->blocksPerColumn = sh.blocksPerColumn;
    // A block side of 0 (images above 8192 pixels in one block) is the image's.
    l->blockWidth = sh.blockWidth == 0 && sh.blocksPerRow == 1 ? sh.cols : sh.blockWidth;
    l->blockHeight = sh.blockHeight == 0 && sh.blocksPerColumn == 1 ? sh.rows : sh.blockHeight;
    if (l->blocksPerRow < 1 || l->blocksPerColumn < 1 || l->blockWidth < 1 || l->blockHeight < 1 ||
        l->blocksPerRow * l->blockWidth < sh.cols || l->blocksPerColumn * l->blockHeight < sh.rows)
        return nitfFail(ctx, kFailBadHeader, "NITF: Blocks do not cover the image !");
    return kImageOk;
}

// Samples of the delivered bands of image row y, pixel after pixel, into
// out; run holds one block's part of the row. False when the data end first.
bool nitfGatherRow(FileStream* stream, const NitfLayout& l, int32_t width, int32_t y, uint8_t* run, uint8_t* out) {
    const int64_t s = l.sampleBytes, nb = l.bandCount;
    const int64_t by = y / l.blockHeight, py = y % l.blockHeight;
    const int64_t blockBytes = l.blockWidth * l.blockHeight * s;  // one band of a block
    for (int64_t bx = 0; bx < l.blocksPerRow && bx * l.blockWidth < width; ++bx) {
        const int64_t block = by * l.blocksPerRow + bx;
        const int64_t x0 = bx * l.blockWidth;
        const int64_t n = width - x0 < l.blockWidth ? width - x0 : l.blockWidth;
        const bool byPixel = l.mode == 'P';
        // By pixel every band of the row's run comes at once; otherwise one band at a time.
        for (int32_t c = 0; c < (byPixel ? 1 : l.channels); ++c) {
            const int64_t k = l.band[c];
            int64_t at;
            if (l.mode == 'P') at = block * nb * blockBytes + py * l.blockWidth * nb * s;
            else if (l.mode == 'R') at = block * nb * blockBytes + (py * nb + k) * l.blockWidth * s;
            else if (l.mode == 'S')
                at = ((k * l.blocksPerColumn + by) * l.blocksPerRow + bx) * blockBytes + py * l.blockWidth * s;
            else at = (block * nb + k) * blockBytes + py * l.blockWidth * s;
            const int64_t bytes = n * s * (byPixel ? nb : 1);
            if (l.dataStart + at + bytes > l.dataEnd || !streamSeekInside(stream, l.dataStart + at) ||
                streamRead(run, 1, size_t(bytes), stream) != size_t(bytes))
                return false;
            uint8_t* to = out + x0 * l.channels * s;
            if (l.channels == 1 && !byPixel) {
                std::memcpy(to, run, size_t(bytes));  // one band: the run is the row's part
                continue;
            }
            for (int64_t x = 0; x < n; ++x)
                for (int32_t d = byPixel ? 0 : c; d < (byPixel ? l.channels : c + 1); ++d)
                    std::memcpy(to + (x * l.channels + d) * s, run + (byPixel ? x * nb + l.band[d] : x) * s, size_t(s));
        }
    }
    return true;
}

// Hands the rows over: 8-bit unsigned samples as they are, all others from
// the image's smallest to its largest finite value over every delivered
// band, found in a first pass. 4 after the rows present when the data (LI
// or the file) end.
ImageResult nitfDeliverRows(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, const NitfLayout& l) {
    const int64_t samples = int64_t(h->width) * l.channels;
    const bool deep = l.kind != kSampleU8;
    // One block's part of a row: of every band by pixel, else of one band.
    const int64_t runSamples = (l.blockWidth < h->width ? l.blockWidth : h->width) * (l.mode == 'P' ? l.bandCount : 1);
    uint8_t* run = static_cast<uint8_t*>(scienceAlloc(uint64_t(runSamples), uint64_t(l.sampleBytes)));
    uint8_t* raw = deep ? static_cast<uint8_t*>(scienceAlloc(uint64_t(samples), uint64_t(l.sampleBytes))) : nullptr;
    double* values = deep ? static_cast<double*>(scienceAlloc(uint64_t(samples), sizeof(double))) : nullptr;
    ImageResult r = run && (!deep || (raw && values)) ? kImageOk : kImageNoMemory;
    int32_t rows = h->height;
    double lo = 0, hi = 0;
    if (r == kImageOk && deep) {
        bool any = false;
        for (int32_t y = 0; y < rows; ++y) {
            if (!nitfGatherRow(stream, l, h->width, y, run, raw)) {
                rows = y;
                break;
            }
            samplesToDoubles(raw, size_t(samples), l.kind, true, values);
            double a, b;
            if (sampleRange(values, size_t(samples), &a, &b)) {
                if (!any || a < lo) lo = a;
                if (!any || b > hi) hi = b;
                any = true;
            }
        }
    }
    for (int32_t y = 0; y < rows && r == kImageOk; ++y) {
        if (!nitfGatherRow(stream, l, h->width, y, run, deep ? raw : h->rowBuffer)) {
            r = kImageReadError;
            break;
        }
        if (deep) {
            samplesToDoubles(raw, size_t(samples), l.kind, true, values);
            for (int64_t i = 0; i < samples; ++i) h->rowBuffer[i] = stretchToByte(values[i], lo, hi);
        }
        r = readerPutLines(ctx, -1, -1, 1);
    }
    if (r == kImageOk && rows < h->height) r = kImageReadError;
    if (r == kImageReadError) readerSetTruncated(ctx, "NITF");
    std::free(run);
    std::free(raw);
    std::free(values);
    return r;
}

}  // namespace

ImageResult nitfReadImage(FileStream* stream, ReadContext* ctx) {
    NitfFileHeader fh;
    std::vector<uint8_t> headerBuffer;
    ImageResult r = nitfReadFileHeader(stream, &fh, &headerBuffer);
    if (r == kImageReadError) return readerCutShort(ctx, "NITF");
    if (r) return r;
    ctx->imageCount = int32_t(fh.images.size());
    const int32_t page = readerGetPage(ctx, 0);
    if (page < 0 || size_t(page) >= fh.images.size()) return nitfFail(ctx, kFailNoSuchPage, "NITF: No such image !");
    int64_t at = fh.headerLength;
    // At most 999 segments of 6- and 10-digit lengths: the sum cannot overflow.
    for (int32_t i = 0; i < page; ++i) at += fh.images[size_t(i)].subheaderLength + fh.images[size_t(i)].dataLength;
    if (!streamSeekInside(stream, at)) return readerCutShort(ctx, "NITF");
    const NitfImageSegment& segment = fh.images[size_t(page)];
    NitfImageSubheader sh;
    std::vector<uint8_t> subheaderBuffer;
    r = nitfReadImageSubheader(stream, segment, fh.version21, &sh, &subheaderBuffer);
    if (r == kImageReadError) return readerCutShort(ctx, "NITF");
    if (r) return r;

    NitfLayout l;
    r = nitfLayout(ctx, sh, &l);
    if (r) return r;
    l.dataStart = at + segment.subheaderLength;
    l.dataEnd = l.dataStart + segment.dataLength < stream->size ? l.dataStart + segment.dataLength : stream->size;
    // Every offset within the blocks stays below their total, checked here.
    uint64_t total;
    if (!checkedMul(uint64_t(l.blocksPerRow * l.blocksPerColumn), uint64_t(l.blockWidth * l.blockHeight), &total) ||
        !checkedMul(total, uint64_t(l.bandCount * l.sampleBytes), &total) || total > uint64_t(INT64_MAX / 2))
        return nitfFail(ctx, kFailBadHeader, "NITF: Block sizes out of range !");

    ImageHeaderRecord h;
    readerHeaderPixels(&h, "National Imagery Transmission Format", sh.cols, sh.rows, 8 * l.channels);
    h.bestRatio = 1;
    r = readerBeginImage(ctx, &h);
    if (r) return r;
    r = nitfDeliverRows(stream, ctx, &h, l);
    if (l.palette) {
        // Slots past the tables' length stay black.
        const NitfBand& band = sh.bands[0];
        uint8_t colours[256 * 3] = {};
        const int32_t n = band.lutEntries < 256 ? band.lutEntries : 256;
        for (int32_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) colours[3 * i + c] = band.tables[int64_t(c) * band.lutEntries + i];
        readerEndImage(ctx, 0x100, 8, colours);
    } else {
        readerEndImage(ctx, 0, 0, nullptr);
    }
    return r;
}

// ---- format table rows
extern const FormatDescriptor fmtNitf = {kFormatProbe, "nitf", "National Imagery Transmission F.", "ntf,nitf,nsf,nsif",
    nitfReadImage};
