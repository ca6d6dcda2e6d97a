// NITF (and NSIF): one uncompressed image segment, 8-bit monochrome, 24-bit
// RGB interleaved by pixel, or 8-bit indices with colour tables. Segments are
// pages. Headers of version 2.0 and of 2.1/NSIF are walked each with its own
// security fields; no field is read past the lengths HL and LISH give.
#include <cstdlib>
#include <cstring>
#include <vector>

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
    char representation[9];   // IREP
    char compression[3];      // IC
    int32_t bandCount;        // NBANDS
    NitfBand firstBand;       // only the first band's tables are used
    char mode;                // IMODE
    int32_t blocksPerRow, blocksPerColumn;  // NBPR, NBPC
    int32_t bitsPerPixel;     // NBPP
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
    fh->images.resize(size_t(count));
    for (NitfImageSegment& s : fh->images) {
        s.subheaderLength = w.number(6);
        s.dataLength = w.number(10);
        if (w.failed || s.subheaderLength < 0 || s.dataLength < 0) return kImageReadError;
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
    w.take(3);  // PVTYPE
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
    sh->bandCount = int32_t(bands < 0 ? 0 : bands);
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
        if (b == 0) sh->firstBand = band;
    }
    w.take(1);  // ISYNC
    if (const char* mode = w.take(1)) sh->mode = *mode;
    sh->blocksPerRow = int32_t(w.number(4));
    sh->blocksPerColumn = int32_t(w.number(4));
    w.take(4 + 4);  // NPPBH, NPPBV
    sh->bitsPerPixel = int32_t(w.number(2));
    if (w.failed || sh->rows < 0 || sh->cols < 0) return kImageNotRecognised;
    // IDLVL .. IMAG and the extension data are not used.
    return kImageOk;
}

ImageResult nitfFail(ReadContext* ctx, ImageFailure cause, const char* message) {
    return readerFail(ctx, kImageTryNext, cause, message);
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
    NitfImageSubheader sh;
    std::vector<uint8_t> subheaderBuffer;
    r = nitfReadImageSubheader(stream, fh.images[size_t(page)], fh.version21, &sh, &subheaderBuffer);
    if (r == kImageReadError) return readerCutShort(ctx, "NITF");
    if (r) return r;

    ImageHeaderRecord h;
    scienceGreyHeader(&h, sh.cols, sh.rows, "National Imagery Transmission Format");
    h.bestRatio = 1;
    if (std::strcmp(sh.compression, "NC") != 0)
        return nitfFail(ctx, kFailUnsupported, "NITF: Compressed images are not supported !");
    // Only whole, unblocked images of one byte per band sample are laid out as plain rows.
    const bool plain = sh.bitsPerPixel == 8 && sh.blocksPerRow <= 1 && sh.blocksPerColumn <= 1;
    const NitfBand& band = sh.firstBand;
    const bool palette =
        plain && std::strncmp(sh.representation, "RGB/LUT", 7) == 0 && sh.bandCount == 1 && band.lutCount == 3;
    // Three bands by pixel (P), by row (R) or one band after the other (B, and S in a single block).
    const bool rgb = plain && std::strncmp(sh.representation, "RGB", 3) == 0 && sh.bandCount == 3 &&
                     (sh.mode == 'P' || sh.mode == 'R' || sh.mode == 'B' || sh.mode == 'S');
    const bool mono = plain && std::strncmp(sh.representation, "MONO", 4) == 0 && sh.bandCount == 1;
    if (!palette && !rgb && !mono) return nitfFail(ctx, kFailUnsupported, "NITF: Image representation not supported !");
    const bool bands = rgb && sh.mode != 'P';
    if (rgb && !bands) {
        h.bitsPerPlane = 24;
        h.bytesPerPlane = 3 * sh.cols;
    } else if (bands) {
        h.planes = 3;
        h.layoutFlags = kRowPlaneByPlane;
    }
    r = readerBeginImage(ctx, &h);
    if (r) return r;
    if (!bands) {
        r = readerReadRawLines(stream, ctx, &h);
    } else {
        // One band's row at a time, in the order the file keeps them.
        const int32_t rows = sh.rows;
        for (int32_t i = 0; i < 3 * rows && r == kImageOk; ++i) {
            const int plane = sh.mode == 'R' ? i % 3 : i / rows;
            const int32_t y = sh.mode == 'R' ? i / 3 : i % rows;
            if (streamRead(h.rowBuffer, 1, size_t(sh.cols), stream) != size_t(sh.cols)) r = kImageReadError;
            else r = readerPutLines(ctx, plane, y, 1);
        }
    }
    if (palette) {
        // Slots past the tables' length stay black.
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
