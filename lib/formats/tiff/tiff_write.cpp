// TIFF writer: little-endian TIFF 6.0, one IFD per page, strips coded as
// none, PackBits, LZW (optionally differenced), Deflate, CCITT Group 3/4 or
// JPEG with its tables in JPEGTables. Comment, Exif (with Exif and GPS
// sub-IFDs), IPTC, XMP and ICC go into the page's IFD.
//
// Positions are tracked here in 64 bits rather than asked of the stream, so
// a file that would pass the 32-bit offsets is refused cleanly.
#include "lib/formats/tiff/tiff_write.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "lib/core/bitmap.h"
#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/exif/exif.h"
#include "lib/core/metadata.h"
#include "lib/core/pixelrows.h"
#include "lib/core/stream.h"
#include "lib/core/threads.h"
#include "lib/core/writepipe.h"
#include "lib/formats/tiff/tiff_encoders.h"

namespace {

enum TiffTag : uint16_t {
    kTagImageWidth = 256,
    kTagImageLength = 257,
    kTagBitsPerSample = 258,
    kTagCompression = 259,
    kTagPhotometric = 262,
    kTagImageDescription = 270,
    kTagStripOffsets = 273,
    kTagOrientation = 274,
    kTagSamplesPerPixel = 277,
    kTagRowsPerStrip = 278,
    kTagStripByteCounts = 279,
    kTagXResolution = 282,
    kTagYResolution = 283,
    kTagPlanarConfig = 284,
    kTagT4Options = 292,
    kTagT6Options = 293,
    kTagResolutionUnit = 296,
    kTagSoftware = 305,
    kTagPredictor = 317,
    kTagColorMap = 320,
    kTagTileWidth = 322,
    kTagTileLength = 323,
    kTagTileOffsets = 324,
    kTagTileByteCounts = 325,
    kTagSubIfds = 330,
    kTagExtraSamples = 338,
    kTagSampleFormat = 339,
    kTagJpegTables = 347,
    kTagJpegInterchange = 513,
    kTagJpegInterchangeLength = 514,
    kTagYCbCrSubsampling = 530,
    kTagReferenceBlackWhite = 532,
    kTagXmp = 700,
    kTagIptc = 33723,
    kTagExifIfd = 34665,
    kTagIcc = 34675,
    kTagGpsIfd = 34853,
    kTagMakerNote = 37500,
    kTagDngPrivate = 50341,
};

enum TiffType : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

enum TiffCompression : uint16_t {
    kCompNone = 1,
    kCompG3 = 3,
    kCompG4 = 4,
    kCompLzw = 5,
    kCompJpeg = 7,
    kCompPackBits = 32773,
    kCompDeflate = 32946,
};

constexpr uint64_t kDefaultSizeLimit = 0xFFFFFFFFull;
uint64_t gSizeLimit = kDefaultSizeLimit;

// Exactly 32 bytes with its NUL: padding NULs inside the value would make
// readers warn.
const char kSoftware[] = "QUARNELIX image library Brimsel";
constexpr uint32_t kSoftwareBytes = 32;
static_assert(sizeof kSoftware == kSoftwareBytes, "Software text length");

int typeSize(uint16_t type) {
    static const int kSizes[14] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 8};
    return type >= 1 && type <= 13 ? kSizes[type] : 1;
}

// ---- IFD builder: entries and the out-of-line values grow as tags are added

struct TiffIfdEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;      // inline value or file offset after layout
    int64_t length;      // bytes of the value
    uint8_t* data;       // owned copy, or null for zeroed space
    int32_t subIfdKind;  // 2 Exif, 16 GPS: filled from the tag list at layout
};

struct TiffIfdBuilder {
    TiffIfdEntry* entries;
    int32_t count, capacity;
    uint8_t* block;      // out-of-line values
    uint32_t used, blockCapacity;
    int failed;          // an allocation failed
};

void ifdFree(TiffIfdBuilder* b) {
    for (int32_t i = 0; i < b->count; ++i) std::free(b->entries[i].data);
    std::free(b->entries);
    std::free(b->block);
    std::memset(b, 0, sizeof *b);
}

bool ifdHas(const TiffIfdBuilder* b, uint16_t tag) {
    for (int32_t i = 0; i < b->count; ++i)
        if (b->entries[i].tag == tag) return true;
    return false;
}

// Adds an entry; data (length bytes) is copied, null reserves zeroed space.
// A second entry of the same tag is dropped: the first one added wins.
TiffIfdEntry* ifdAdd(TiffIfdBuilder* b, uint16_t tag, uint16_t type, uint32_t count, const void* data) {
    if (ifdHas(b, tag)) return nullptr;
    if (b->count == b->capacity) {
        const int32_t cap = b->capacity ? b->capacity * 2 : 32;
        TiffIfdEntry* grown = static_cast<TiffIfdEntry*>(std::realloc(b->entries, size_t(cap) * sizeof(TiffIfdEntry)));
        if (!grown) {
            b->failed = 1;
            return nullptr;
        }
        b->entries = grown;
        b->capacity = cap;
    }
    TiffIfdEntry& e = b->entries[b->count];
    std::memset(&e, 0, sizeof e);
    e.tag = tag;
    e.type = type;
    e.count = count;
    e.length = int64_t(count) * typeSize(type);
    if (data && e.length > 0) {
        e.data = static_cast<uint8_t*>(std::malloc(size_t(e.length)));
        if (!e.data) {
            b->failed = 1;
            return nullptr;
        }
        std::memcpy(e.data, data, size_t(e.length));
    }
    ++b->count;
    return &e;
}

void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void ifdAddShort(TiffIfdBuilder* b, uint16_t tag, uint32_t v) {
    uint8_t d[2];
    put16(d, v);
    ifdAdd(b, tag, kShort, 1, d);
}
void ifdAddLong(TiffIfdBuilder* b, uint16_t tag, uint32_t v) {
    uint8_t d[4];
    put32(d, v);
    ifdAdd(b, tag, kLong, 1, d);
}
void ifdAddRational(TiffIfdBuilder* b, uint16_t tag, uint32_t num, uint32_t den) {
    uint8_t d[8];
    put32(d, num);
    put32(d + 4, den);
    ifdAdd(b, tag, kRational, 1, d);
}

// ---- per-file state

struct TiffWriteState {
    CcittEncoderState ccitt;  // its leading fields describe the rows
    uint16_t compression;
    uint16_t predictor;
    int32_t rowsPerStrip, stripCount, bytesPerRow;
    uint64_t stripOffsetsPos, stripCountsPos, nextIfdPos, jpegTablesPos;
    uint16_t bitsPerPixel;
    uint16_t firstPage;
    FileStream* stream;
    uint64_t position;        // where the next byte goes (the file's end while writing a page)
    uint64_t previousNextIfd; // multi-page: the last complete page's next-IFD field
    int writeFailed;
    // The page's pixel layout.
    uint16_t samples, bitsPerSample, photometric;
    uint16_t deep;            // 16 or 32-bit samples straight from the bitmap
    uint16_t expandPalette;   // JPEG of a palette picture: 3 (or 4 with alpha) bytes of colour per index
    uint16_t lumaH, lumaV;    // JPEG colour: the luma sampling, as YCbCrSubSampling names it
};

// ---- output with position tracking

bool seekTo(FileStream* s, uint64_t position) {
    return s->file && fseeko(s->file, off_t(position), SEEK_SET) == 0;
}

void putBytes(TiffWriteState* st, const void* data, size_t n) {
    if (n && streamWrite(data, 1, n, st->stream) != n) st->writeFailed = 1;
    st->position += n;
}

void putZero(TiffWriteState* st) {
    const uint8_t z = 0;
    putBytes(st, &z, 1);
}

// Writes bytes at an earlier position and returns to the end.
bool patchAt(TiffWriteState* st, uint64_t at, const void* data, size_t n) {
    if (!seekTo(st->stream, at)) return false;
    const bool ok = streamWrite(data, 1, n, st->stream) == n;
    return seekTo(st->stream, st->position) && ok;
}

// ---- layout choice

// Strips of these codings are coded on the worker threads, a batch of whole
// strips at a time, each into memory, and then written in order. Each strip
// is a code stream of its own, so the file is the same for any number of
// threads.
bool stripsInBatches(uint16_t comp) { return comp == kCompLzw || comp == kCompDeflate || comp == kCompPackBits; }
constexpr int64_t kStripBatchBytes = int64_t(8) << 20;
constexpr int64_t kCodedStripBytes = int64_t(1) << 20;
// Strips coded on one thread are fed to their coder this many bytes of rows
// at a time: the coders keep their state from one piece to the next, so the
// rows of a whole strip are never held at once.
constexpr int64_t kRowPieceBytes = int64_t(256) << 10;

const char* descriptionFor(uint16_t compression, uint16_t predictor, uint32_t t4) {
    switch (compression) {
    case kCompPackBits: return "TIFF PackBits";
    case kCompLzw: return predictor ? "TIFF LZW+Prediction" : "TIFF LZW";
    case kCompG3: return t4 ? "TIFF CCITT G3-2D" : "TIFF CCITT G3";
    case kCompG4: return "TIFF CCITT G4";
    case kCompJpeg: return "TIFF JPEG";
    case kCompDeflate: return "TIFF DEFLATE";
    default: return "TIFF";
    }
}

ImageResult tiffPrepareWrite(WriteContext* ctx, WriteHeaderRecord* h, TiffWriteState* st) {
    st->predictor = 0;
    st->ccitt.options = 0;
    const uint16_t cls = ctx->pixelType;
    const bool cmyk = ctx->sourceType == kPixCmyk;
    const int option = ctx->params.compression;
    // JPEG holds 8-bit grey, colour, and colour with alpha as an extra
    // sample: a palette picture is stored as the colours it names, deeper
    // samples at 8 bits (the pipeline reduces them).
    const bool jpeg = option == 5 && cls != kPixBilevel;
    st->expandPalette = uint16_t(jpeg && cls == kPixPalette ? (bitmapPaletteHasAlpha(ctx->bitmap) ? 4 : 3) : 0);
    st->deep = 0;
    if (!jpeg && (cls == kPixGrey || cls == kPixTrueColor) && ctx->bitsPerComponent > 8 && ctx->components >= 1)
        st->deep = uint16_t(ctx->bitsPerComponent > 16 ? 32 : 16);

    // Bits per pixel as stored.
    int bits;
    if (cls == kPixBilevel) {
        bits = 1;
    } else if (st->expandPalette) {
        bits = 8 * st->expandPalette;
    } else if (cls == kPixGrey || cls == kPixPalette) {
        const int colours = ctx->colorsUsed;
        bits = jpeg ? 8 : colours > 0 && colours <= 4 ? 2 : colours > 0 && colours <= 16 ? 4 : 8;
    } else {
        bits = cmyk || ctx->bitsPerPixel == 32 ? 32 : 24;
    }
    if (st->deep) bits = st->deep * ctx->components;
    st->bitsPerPixel = uint16_t(bits);
    const bool colourSamples = cls == kPixTrueColor || st->expandPalette;
    st->samples = uint16_t(st->deep ? ctx->components : colourSamples ? (bits == 32 ? 4 : 3) : 1);
    st->bitsPerSample = uint16_t(st->deep ? st->deep : colourSamples ? 8 : bits);

    uint16_t comp = kCompNone;
    switch (option) {
    case 1: comp = kCompPackBits; break;
    case 2: comp = kCompLzw; break;
    case 3:
        comp = kCompLzw;
        // Byte-wise differencing fits 8-bit samples only.
        st->predictor = uint16_t(cls != kPixBilevel && !st->deep && (bits == 8 || bits == 24 || bits == 32));
        break;
    case 4: comp = kCompDeflate; break;
    case 5: comp = cls == kPixBilevel ? kCompG3 : kCompJpeg; break;
    case 6:
        if (cls == kPixBilevel) {
            comp = kCompG3;
            st->ccitt.options = 1;
        }
        break;
    case 7:
        if (cls == kPixBilevel) comp = kCompG4;
        break;
    default: break;
    }
    st->compression = comp;
    st->ccitt.compression = comp;

    // JPEG colour is YCbCr; colour with alpha stays RGB, its four components as they are.
    if (cls == kPixBilevel) st->photometric = comp == kCompG3 || comp == kCompG4 ? 0 : 1;
    else if (cls == kPixPalette && !st->expandPalette) st->photometric = 3;
    else if (cls == kPixGrey) st->photometric = 1;
    else if (cmyk) st->photometric = 5;
    else if (comp == kCompJpeg && st->samples == 3) st->photometric = 6;
    else st->photometric = 2;
    // The JPEG writer's subsampling choices; without one, 4:2:0.
    int lumaH = 2, lumaV = 2;
    jpegSamplingOf(ctx->params.jpegSubsampling, &lumaH, &lumaV);
    st->lumaH = uint16_t(lumaH);
    st->lumaV = uint16_t(lumaV);

    // Strip geometry.
    const int64_t width = ctx->width > 0 ? ctx->width : 1;
    int64_t rows = 65536 / width / bits;
    // LZW and Deflate strips hold 128 rows or a megabyte, whichever is more:
    // every strip starts its code table or dictionary afresh, so strips of a
    // row or a few cost a few per cent of the file against other writers'.
    if (comp == kCompLzw || comp == kCompDeflate) {
        int64_t coded = kCodedStripBytes / ((bits * width + 7) / 8);
        if (coded < 128) coded = 128;
        if (coded > ctx->height) coded = ctx->height;
        if (rows < coded) rows = coded;
    }
    if (comp == kCompJpeg) rows = 16;
    if (ctx->params.tiffOneStrip) rows = ctx->height;
    if (rows <= 0) rows = 1;
    if (comp == kCompPackBits) rows = 1;
    if (rows > INT32_MAX) rows = INT32_MAX;
    st->rowsPerStrip = int32_t(rows);
    st->stripCount = int32_t((int64_t(ctx->height) + rows - 1) / rows);
    const int64_t rowBytes = (int64_t(bits) * width + 7) / 8;
    if (rowBytes > INT32_MAX) return kImageBadParameter;
    st->bytesPerRow = int32_t(rowBytes);
    st->ccitt.bytesPerRow = st->bytesPerRow;
    st->ccitt.rowWidth = ctx->width;

    // An uncompressed page whose data alone passes the 32-bit offsets is
    // refused before anything is written for it.
    const uint64_t data = uint64_t(rowBytes) * uint64_t(ctx->height > 0 ? ctx->height : 0) + uint64_t(st->stripCount);
    if (comp == kCompNone && st->position + data > gSizeLimit) return kImageWriteError;

    ctx->headerInit(h);
    std::snprintf(h->formatName, sizeof h->formatName, "%s", descriptionFor(comp, st->predictor, st->ccitt.options));
    h->planes = 1;
    // Rows fetched per call: for strips coded in batches on several threads,
    // as many whole strips as a batch holds, one a thread; else a piece of
    // a strip, which its coder takes as it comes.
    const int64_t pieceRows = kRowPieceBytes / (rowBytes > 0 ? rowBytes : 1);
    int64_t perCall = rows < pieceRows ? rows : pieceRows;
    const int64_t stripBytes = rows * (rowBytes > 0 ? rowBytes : 1);
    if (stripsInBatches(comp) && stripBytes <= kStripBatchBytes) {
        const int64_t strips = (int64_t(ctx->height > 0 ? ctx->height : 1) + rows - 1) / rows;
        // One strip a thread, within a bounded buffer.
        int64_t batch = kStripBatchBytes / stripBytes;
        if (batch > libraryMaxThreads()) batch = libraryMaxThreads();
        if (batch > strips) batch = strips;
        if (batch * rows > 0x7FFF) batch = 0x7FFF / rows;
        if (batch > 1) perCall = batch * rows;
    }
    if (perCall > 0x7FFF) perCall = 0x7FFF;
    h->rowsPerCall = int16_t(perCall > 0 ? perCall : 1);
    h->bytesPerPlane = st->bytesPerRow;
    if (st->deep) {
        h->components = int16_t(ctx->components);
        h->bitsPerComponent = int16_t(st->deep);
        h->bitsPerPlane = int16_t(bits);
    } else {
        h->bitsPerPlane = int16_t(bits);
    }
    if (cmyk) h->layoutFlags |= kRowCmykStored;
    // The indices come from the pipeline; the strips turn them into colour.
    if (st->expandPalette) h->bitsPerPlane = 8;
    if (cls == kPixPalette) {
        h->paletteForm = int16_t(kPalFormPlanes | 0x100);
        h->paletteBits = 16;
    }
    return ctx->beginWrite(ctx, h);
}

// ---- metadata values

// Start of the IPTC records inside a Photoshop resource block and their
// length, or false.
bool photoshopFindResource(const uint8_t* data, int64_t size, int64_t* start, int64_t* length) {
    int64_t at = -1, remaining = 0;
    if (size > 26 && data[26] == 0x1C) {
        at = 26;
        remaining = size - at;
    } else if (size > 27 && data[27] == 0x1C) {
        at = 27;
        remaining = size - at;
    } else {
        for (int64_t p = 14; p + 12 <= size; ++p) {
            if (std::memcmp(data + p, "8BIM", 4) != 0 || data[p + 4] != 0x04 || data[p + 5] != 0x04) continue;
            int64_t q = p + 6;
            const int64_t nameLength = data[q];
            q += (nameLength + 2) & ~int64_t(1);  // length byte and name, padded to even
            q += 4;                               // size field
            if (q > size) return false;
            at = q;
            remaining = size - at - 16;
            break;
        }
    }
    if (at < 2) return false;
    int64_t n = int64_t(data[at - 2]) << 8 | data[at - 1];
    if (n == 0) n = remaining - 2;
    if (n > size - at) n = size - at;  // never past the node
    if (remaining <= 0 || n <= 0) return false;
    *start = at;
    *length = n;
    return true;
}

// Tags that describe the image data or the file's layout: ours are the
// only valid ones. The blocks the keep switches govern go in on their own.
bool skippedExifTag(uint16_t tag) {
    static const uint16_t kSkip[] = {
        kTagImageWidth,     kTagImageLength,    kTagBitsPerSample,  kTagCompression,    kTagPhotometric,
        kTagStripOffsets,   kTagSamplesPerPixel, kTagRowsPerStrip,  kTagStripByteCounts,
        kTagXResolution,    kTagYResolution,    kTagResolutionUnit, kTagDngPrivate,
        kTagPlanarConfig,   kTagT4Options,      kTagT6Options,      kTagPredictor,      kTagColorMap,
        kTagTileWidth,      kTagTileLength,     kTagTileOffsets,    kTagTileByteCounts, kTagSubIfds,
        kTagExtraSamples,   kTagSampleFormat,   kTagJpegTables,     kTagJpegInterchange,
        kTagJpegInterchangeLength, kTagYCbCrSubsampling, kTagReferenceBlackWhite, kTagExifIfd, kTagGpsIfd,
        kTagXmp,            kTagIptc,           kTagIcc,
    };
    for (uint16_t t : kSkip)
        if (t == tag) return true;
    return false;
}

// Exif-IFD tags that a camera or program left in IFD0 go to the Exif IFD,
// where readers look for them; one the Exif IFD holds already wins.
void moveExifIfdTags(TagList* list) {
    int32_t kept = 0;
    for (int32_t i = 0; i < list->count; ++i) {
        TagEntry e = list->entries[i];
        if (e.ifdKind == 1 && exifTagBelongsInExifIfd(e.tag)) {
            bool taken = false;
            for (int32_t k = 0; k < list->count && !taken; ++k)
                taken = list->entries[k].ifdKind == 2 && list->entries[k].tag == e.tag;
            if (taken) {
                std::free(e.data);
                continue;
            }
            e.ifdKind = 2;
        }
        list->entries[kept++] = e;
    }
    list->count = kept;
}

// The orientation the Exif block gives the stored rows: with rotation on
// load the rows were turned and the tag reset to 1, without it viewers need
// the tag to show the picture upright.
bool exifOrientationTag(const TagEntry& e) {
    return e.tag == kTagOrientation && e.type == kShort && e.count == 1 && e.value >= 1 && e.value <= 8;
}

void addExifTags(TiffIfdBuilder* b, TagList* list) {
    moveExifIfdTags(list);
    for (int32_t i = 0; i < list->count; ++i) {
        const TagEntry& e = list->entries[i];
        if (e.ifdKind != 1 || e.count <= 0) continue;
        if (e.tag == kTagOrientation) {
            if (exifOrientationTag(e)) ifdAddShort(b, kTagOrientation, uint32_t(e.value));
            continue;
        }
        if (skippedExifTag(e.tag)) continue;
        const int64_t want = int64_t(e.count) * typeSize(e.type);
        if (e.data && e.dataLength == want) ifdAdd(b, e.tag, e.type, uint32_t(e.count), e.data);
    }
    for (int k = 0; k < 2; ++k) {
        const int32_t kind = k == 0 ? 2 : 16;
        int32_t length = 0;
        uint8_t* sub = tagListBuildIfd(list, kind, 0, &length);
        std::free(sub);
        if (length <= 0) continue;
        TiffIfdEntry* e = ifdAdd(b, k == 0 ? kTagExifIfd : kTagGpsIfd, kByte, uint32_t(length), nullptr);
        if (e) e->subIfdKind = kind;
    }
}

// A maker note built into the Exif IFD `ifd` (at file offset `at`) keeps
// pointing at its own values in its new place.
void rebaseMakerNote(uint8_t* ifd, int32_t length, uint64_t at, const TagList* list) {
    for (int32_t i = 0; i < list->count; ++i) {
        const TagEntry& note = list->entries[i];
        if (note.ifdKind != 2 || note.tag != kTagMakerNote) continue;
        const uint32_t n = le16(ifd);
        for (uint32_t k = 0; k < n && 2 + 12 * uint64_t(k + 1) <= uint64_t(length); ++k) {
            const uint8_t* entry = ifd + 2 + 12 * k;
            if (le16(entry) != kTagMakerNote) continue;
            const uint32_t count = le32(entry + 4);
            const uint32_t offset = le32(entry + 8);
            if (count > 4 && offset >= at && offset - at + uint64_t(count) <= uint64_t(length))
                exifMakerNoteRebase(ifd + (offset - at), count, uint32_t(note.value), offset);
            return;
        }
    }
}

int compareTags(const void* a, const void* b) {
    return int(static_cast<const TiffIfdEntry*>(a)->tag) - int(static_cast<const TiffIfdEntry*>(b)->tag);
}

// Lays the IFD out at offset and writes it with its value block. Records the
// positions the strip loop fills in later. 0, 1 or 6.
ImageResult tiffIfdLayout(TiffIfdBuilder* b, TiffWriteState* st, uint64_t offset, const TagList* exif) {
    if (b->failed) return kImageNoMemory;
    std::qsort(b->entries, size_t(b->count), sizeof(TiffIfdEntry), compareTags);
    const uint64_t ifdBytes = 2 + 12 * uint64_t(b->count) + 4;
    const uint64_t blockStart = offset + ifdBytes;
    uint64_t blockBytes = 0;
    for (int32_t i = 0; i < b->count; ++i)
        if (b->entries[i].length > 4) blockBytes += (uint64_t(b->entries[i].length) + 1) & ~uint64_t(1);
    if (blockStart + blockBytes > gSizeLimit) return kImageWriteError;
    uint8_t* ifd = static_cast<uint8_t*>(std::calloc(size_t(ifdBytes), 1));
    b->block = static_cast<uint8_t*>(std::calloc(size_t(blockBytes) + 1, 1));
    if (!ifd || !b->block) {
        std::free(ifd);
        return kImageNoMemory;
    }
    b->blockCapacity = uint32_t(blockBytes);
    b->used = 0;
    put16(ifd, uint32_t(b->count));
    ImageResult r = kImageOk;
    for (int32_t i = 0; i < b->count; ++i) {
        TiffIfdEntry& e = b->entries[i];
        uint8_t* p = ifd + 2 + 12 * i;
        const uint64_t field = offset + 2 + 12 * uint64_t(i);
        if (e.length > 4) {
            const uint64_t at = blockStart + b->used;
            if (e.data) std::memcpy(b->block + b->used, e.data, size_t(e.length));
            if (e.subIfdKind) {
                int32_t length = 0;
                uint8_t* sub = tagListBuildIfd(exif, e.subIfdKind, uint32_t(at - 8), &length);
                if (sub && length == e.length) {
                    if (e.subIfdKind == 2) rebaseMakerNote(sub, length, at, exif);
                    std::memcpy(b->block + b->used, sub, size_t(length));
                }
                else r = kImageNoMemory;
                std::free(sub);
                // A sub-IFD pointer is a LONG holding the block's offset.
                e.type = kLong;
                e.count = 1;
            }
            e.value = uint32_t(at);
            b->used += uint32_t((e.length + 1) & ~int64_t(1));
            put32(p + 8, e.value);
        } else if (e.data) {
            std::memcpy(p + 8, e.data, size_t(e.length));
        }
        put16(p, e.tag);
        put16(p + 2, e.type);
        put32(p + 4, e.count);
        if (e.tag == kTagStripOffsets) st->stripOffsetsPos = e.length > 4 ? e.value : field + 8;
        if (e.tag == kTagStripByteCounts) st->stripCountsPos = e.length > 4 ? e.value : field + 8;
        if (e.tag == kTagJpegTables) st->jpegTablesPos = field + 4;
    }
    st->nextIfdPos = offset + 2 + 12 * uint64_t(b->count);
    putBytes(st, ifd, size_t(ifdBytes));
    putBytes(st, b->block, size_t(blockBytes));
    std::free(ifd);
    if (r) return r;
    return st->writeFailed ? kImageWriteError : kImageOk;
}

// Builds and writes the page's IFD at offset (the current end of the file).
ImageResult tiffWriteIfd(WriteContext* ctx, TiffWriteState* st, const uint8_t* palette, uint64_t offset) {
    TiffIfdBuilder b;
    std::memset(&b, 0, sizeof b);
    const uint16_t cls = ctx->pixelType;
    const uint32_t strips = uint32_t(st->stripCount);
    ifdAddLong(&b, kTagImageWidth, uint32_t(ctx->width));
    ifdAddLong(&b, kTagImageLength, uint32_t(ctx->height));
    {
        uint8_t bps[16];
        for (int i = 0; i < st->samples && i < 8; ++i) put16(bps + 2 * i, st->bitsPerSample);
        ifdAdd(&b, kTagBitsPerSample, kShort, st->samples, bps);
    }
    ifdAddShort(&b, kTagCompression, st->compression);
    ifdAddShort(&b, kTagPhotometric, st->photometric);
    if (cls == kPixBilevel && st->compression == kCompG3 && st->ccitt.options) ifdAddLong(&b, kTagT4Options, 1);
    ifdAdd(&b, kTagStripOffsets, kLong, strips, nullptr);
    ifdAddShort(&b, kTagSamplesPerPixel, st->samples);
    ifdAddLong(&b, kTagRowsPerStrip, uint32_t(st->rowsPerStrip));
    ifdAdd(&b, kTagStripByteCounts, kLong, strips, nullptr);
    ifdAddRational(&b, kTagXResolution, uint32_t(ctx->xDpi > 0 ? ctx->xDpi : 0), 1);
    ifdAddRational(&b, kTagYResolution, uint32_t(ctx->yDpi > 0 ? ctx->yDpi : 0), 1);
    ifdAddShort(&b, kTagPlanarConfig, 1);
    ifdAddShort(&b, kTagResolutionUnit, 2);
    const SaveParams& p = ctx->params;
    const MetadataBlock* chain = ctx->metadata;
    // The Exif block's description and software come first: a tag is taken
    // once, so the picture's comment and our name only fill what it lacks.
    TagList* exif = nullptr;
    if (p.keepExif && metadataFind(const_cast<MetadataBlock*>(chain), kMetaExif)) {
        exif = tagListFromExif(chain, 1);
        if (exif) addExifTags(&b, exif);
    }
    ifdAdd(&b, kTagSoftware, kAscii, kSoftwareBytes, kSoftware);
    if (ctx->comment) {
        const size_t n = std::strlen(ctx->comment);
        if (n < 0x7FFFFFFF) ifdAdd(&b, kTagImageDescription, kAscii, uint32_t(n + 1), ctx->comment);
    }
    // Four channels that are not CMYK carry unassociated alpha.
    if ((cls == kPixTrueColor || st->expandPalette) && st->samples == 4 && st->photometric != 5)
        ifdAddShort(&b, kTagExtraSamples, 2);
    if (st->compression == kCompLzw) ifdAddShort(&b, kTagPredictor, st->predictor ? 2 : 1);
    if (st->photometric == 3 && palette) ifdAdd(&b, kTagColorMap, kShort, 3u << st->bitsPerPixel, palette);
    if (st->compression == kCompJpeg) ifdAdd(&b, kTagJpegTables, kUndefined, 0, nullptr);
    if (st->photometric == 6) {
        uint8_t sampling[4];
        put16(sampling, st->lumaH);
        put16(sampling + 2, st->lumaV);
        ifdAdd(&b, kTagYCbCrSubsampling, kShort, 2, sampling);
    }

    if (p.keepIptc) {
        const MetadataBlock* node = metadataFind(const_cast<MetadataBlock*>(chain), kMetaIptc);
        int64_t start = 0, length = 0;
        if (node && node->data && node->size > 0 && photoshopFindResource(node->data, node->size, &start, &length) &&
            length < 0x7FFFFFF0) {
            // Readers take the record as LONGs (libtiff, Photoshop): it is
            // padded with zeros to whole ones, as Photoshop and exiftool write it.
            const int64_t longs = (length + 3) / 4;
            uint8_t* padded = static_cast<uint8_t*>(std::calloc(size_t(longs), 4));
            if (padded) {
                std::memcpy(padded, node->data + start, size_t(length));
                ifdAdd(&b, kTagIptc, kLong, uint32_t(longs), padded);
                std::free(padded);
            }
        }
    }
    if (p.keepXmp) {
        const MetadataBlock* node = metadataFind(const_cast<MetadataBlock*>(chain), kMetaXmp);
        if (node && node->data && node->size > 0) ifdAdd(&b, kTagXmp, kByte, uint32_t(node->size), node->data);
    }
    if (p.flags & kSaveKeepIcc) {
        const MetadataBlock* node = metadataFind(const_cast<MetadataBlock*>(chain), kMetaIcc);
        if (node && node->data && node->size > 0) ifdAdd(&b, kTagIcc, kUndefined, uint32_t(node->size), node->data);
    }
    const ImageResult r = tiffIfdLayout(&b, st, offset, exif);
    if (exif) tagListFree(exif);
    ifdFree(&b);
    return r;
}

// ---- strips

// Horizontal differencing of 8-bit samples, last pixel first.
void differenceRow(uint8_t* row, int32_t width, int bytesPerPixel) {
    // Byte by byte from the end: each byte is taken from the one a pixel to its left, not yet differenced.
    for (int64_t i = int64_t(width) * bytesPerPixel - 1; i >= bytesPerPixel; --i)
        row[i] = uint8_t(row[i] - row[i - bytesPerPixel]);
}

// Index rows (`stride` apart) into rows of red, green, blue and, with four
// bytes, the entries' alpha.
void expandPaletteRows(const BitmapRecord* bm, const uint8_t* rows, int32_t stride, int32_t count, int32_t width,
                       int bytes, uint8_t* out) {
    for (int32_t y = 0; y < count; ++y) {
        const uint8_t* in = rows + int64_t(y) * stride;
        for (int32_t x = 0; x < width; ++x, out += bytes) {
            const int i = in[x];
            out[0] = bm->palette[kPalRed + i];
            out[1] = bm->palette[kPalGreen + i];
            out[2] = bm->palette[kPalBlue + i];
            if (bytes == 4) out[3] = bitmapPaletteEntryAlpha(bm, i);
        }
    }
}

struct StripCoders {
    TiffLzwEncoder lzw;
    TiffDeflateState deflate;
    TiffJpegEncoder* jpeg;
    uint8_t* packWork;
};

// The coder one worker thread uses for its strips of a batch.
struct BatchCoder {
    TiffLzwEncoder lzw;
    TiffDeflateState deflate;
};

// Codes one strip of a batch into out: its length, -1 when the coder fails,
// or kTiffCodedNoMemory.
int64_t codeBatchStrip(BatchCoder* c, const TiffWriteState* st, int32_t width, uint8_t* rows, int32_t rowCount,
                       TiffCodedStrip* out) {
    const int64_t bytes = int64_t(rowCount) * st->bytesPerRow;
    switch (st->compression) {
    case kCompLzw:
        if (st->predictor)
            for (int32_t i = 0; i < rowCount; ++i)
                differenceRow(rows + int64_t(i) * st->bytesPerRow, width, st->bitsPerPixel / 8);
        return tiffLzwEncodeToMemory(&c->lzw, rows, bytes, out);
    case kCompDeflate: return tiffDeflateToMemory(&c->deflate, rows, bytes, out);
    default: {  // PackBits, one row a strip
        const int64_t bound = bytes + (bytes + 126) / 127 + 2;
        if (out->capacity < bound) {
            uint8_t* grown = static_cast<uint8_t*>(std::realloc(out->data, size_t(bound)));
            if (!grown) return kTiffCodedNoMemory;
            out->data = grown;
            out->capacity = bound;
        }
        int64_t coded = 0;
        for (int32_t i = 0; i < rowCount; ++i)
            coded += packBitsEncode(rows + int64_t(i) * st->bytesPerRow, st->bytesPerRow, out->data + coded);
        return coded;
    }
    }
}

// The strips of a page coded in batches (stripsInBatches): fetched a batch
// of whole strips at a time, coded in parallel, written in order. Each strip
// of a batch has a buffer of its own, kept for its place in the next batch.
ImageResult writeStripBatches(WriteContext* ctx, WriteHeaderRecord* h, TiffWriteState* st, uint32_t* offsets,
                              uint32_t* counts) {
    const uint16_t comp = st->compression;
    const int32_t perStrip = st->rowsPerStrip;
    const int64_t rowBytes = st->bytesPerRow;
    const int32_t stride = ctx->rows.writerBytesPerLine;
    const int32_t batchStrips = h->rowsPerCall / perStrip;
    int parts = libraryMaxThreads();
    if (parts > batchStrips) parts = batchStrips;
    if (parts < 1) parts = 1;
    BatchCoder* coders = static_cast<BatchCoder*>(std::calloc(size_t(parts), sizeof(BatchCoder)));
    TiffCodedStrip* coded = static_cast<TiffCodedStrip*>(std::calloc(size_t(batchStrips), sizeof(TiffCodedStrip)));
    int64_t* lengths = static_cast<int64_t*>(std::calloc(size_t(batchStrips), sizeof(int64_t)));
    ImageResult r = coders && coded && lengths ? kImageOk : kImageNoMemory;
    for (int p = 0; !r && p < parts; ++p) {
        if (comp == kCompLzw && tiffLzwEncoderInit(&coders[p].lzw)) r = kImageNoMemory;
        if (comp == kCompDeflate) {
            tiffDeflateClear(&coders[p].deflate);
            if (!tiffDeflateInit(&coders[p].deflate, st->stream)) r = kImageCodecError;
        }
    }
    int32_t row = 0;
    for (int32_t s = 0; !r && s < st->stripCount;) {
        const int32_t n = st->stripCount - s < batchStrips ? st->stripCount - s : batchStrips;
        const int32_t k = int64_t(n) * perStrip < ctx->height - row ? n * perStrip : ctx->height - row;
        r = ctx->getLines(ctx, row, k);
        if (r) break;
        uint8_t* rows = h->rowBuffer;
        // Rows packed at the stored length (the pipeline may pad its rows).
        if (stride != rowBytes)
            for (int32_t i = 1; i < k; ++i)
                std::memmove(rows + i * rowBytes, rows + int64_t(i) * stride, size_t(rowBytes));
        libraryParallelBlocks(parts, 0, n, [&](int32_t i, int part) {
            const int32_t first = i * perStrip;
            const int32_t count = k - first < perStrip ? k - first : perStrip;
            lengths[i] = codeBatchStrip(&coders[part], st, ctx->width, rows + first * rowBytes, count, &coded[i]);
        });
        for (int32_t i = 0; i < n; ++i, ++s) {
            if (lengths[i] < 0) {
                r = lengths[i] == kTiffCodedNoMemory ? kImageNoMemory : kImageWriteError;
                break;
            }
            if (st->position & 1) putZero(st);
            if (st->position > gSizeLimit) {
                r = kImageWriteError;
                break;
            }
            offsets[s] = uint32_t(st->position);
            putBytes(st, coded[i].data, size_t(lengths[i]));
            counts[s] = uint32_t(lengths[i]);
            if (st->writeFailed) {
                r = kImageWriteError;
                break;
            }
        }
        row += k;
    }
    for (int p = 0; coders && p < parts; ++p) {
        tiffLzwEncoderFree(&coders[p].lzw);
        tiffDeflateEnd(&coders[p].deflate);
    }
    for (int32_t i = 0; coded && i < batchStrips; ++i) std::free(coded[i].data);
    std::free(coders);
    std::free(coded);
    std::free(lengths);
    return r;
}

ImageResult tiffWritePage(WriteContext* ctx, WriteHeaderRecord* h, TiffWriteState* st, uint64_t offset) {
    ImageResult r = tiffWriteIfd(ctx, st, h->palette, offset);
    if (r) {
        ctx->endWrite(ctx);
        return r;
    }
    const int32_t strips = st->stripCount;
    uint32_t* offsets = static_cast<uint32_t*>(std::calloc(size_t(strips) + 1, 4));
    uint32_t* counts = static_cast<uint32_t*>(std::calloc(size_t(strips) + 1, 4));
    StripCoders c;
    std::memset(&c, 0, sizeof c);
    const uint16_t comp = st->compression;
    const int bytesPerPixel = st->bitsPerPixel / 8;
    const bool batched = stripsInBatches(comp) && h->rowsPerCall >= st->rowsPerStrip;
    bool ready = offsets && counts;
    // Rows of colour made from palette indices, a call's worth.
    uint8_t* colour = nullptr;
    if (ready && st->expandPalette) {
        colour = static_cast<uint8_t*>(checkedMalloc(uint64_t(st->bytesPerRow) * uint64_t(h->rowsPerCall > 0 ? h->rowsPerCall : 1)));
        ready = colour != nullptr;
    }
    if (ready && batched) {
        r = writeStripBatches(ctx, h, st, offsets, counts);
        ready = false;
    }
    if (ready && comp == kCompLzw) ready = tiffLzwEncoderInit(&c.lzw) == 0;
    if (ready && comp == kCompPackBits) {
        c.packWork = static_cast<uint8_t*>(std::malloc(size_t(st->bytesPerRow) * 2 + 2));
        ready = c.packWork != nullptr;
    }
    if (ready && (comp == kCompG3 || comp == kCompG4)) ready = ccittEncoderInit(st->stream, &st->ccitt) == 0;
    if (ready && comp == kCompDeflate) {
        tiffDeflateClear(&c.deflate);
        ready = tiffDeflateInit(&c.deflate, st->stream) != 0;
        if (!ready) r = kImageCodecError;
    }
    if (ready && comp == kCompJpeg) {
        c.jpeg = static_cast<TiffJpegEncoder*>(std::calloc(1, sizeof(TiffJpegEncoder)));
        ready = c.jpeg != nullptr;
        if (ready) {
            c.jpeg->photometric = 6;
            c.jpeg->colourH = st->lumaH;
            c.jpeg->colourV = st->lumaV;
            ready = tiffJpegCreate(c.jpeg, ctx->params.quality) && tiffJpegSetup(c.jpeg, bytesPerPixel, st->stream);
            if (!ready) r = kImageCodecError;
        }
    }
    if (!ready && !r && !batched) r = kImageNoMemory;

    const int32_t stride = ctx->rows.writerBytesPerLine;
    const int32_t chunk = h->rowsPerCall > 0 ? h->rowsPerCall : 1;
    int32_t row = 0;
    for (int32_t s = 0; ready && !r && s < strips; ++s) {
        int32_t n = st->rowsPerStrip;
        if (n > ctx->height - row) n = ctx->height - row;
        if (comp != kCompJpeg && (st->position & 1)) putZero(st);
        const uint64_t start = st->position;
        if (start > gSizeLimit) {
            r = kImageWriteError;
            break;
        }
        offsets[s] = uint32_t(start);
        int64_t coded = 0;
        ImageResult sr = kImageOk;
        // Begin the strip.
        switch (comp) {
        case kCompLzw: tiffLzwBeginStrip(&c.lzw, st->stream); break;
        case kCompG3:
        case kCompG4: ccittBeginStrip(&st->ccitt); break;
        case kCompDeflate:
            if (!tiffDeflateBeginStrip(&c.deflate)) sr = kImageCodecError;
            break;
        case kCompJpeg:
            if (!tiffJpegBeginStrip(c.jpeg, bytesPerPixel, ctx->width, n)) sr = kImageCodecError;
            break;
        default: break;
        }
        const int64_t ccittBefore = st->ccitt.written;
        // Its rows, as many at a time as the row buffer holds.
        for (int32_t done = 0; !sr && done < n;) {
            const int32_t k = n - done < chunk ? n - done : chunk;
            const ImageResult got = ctx->getLines(ctx, row + done, k);
            if (got) {
                sr = got;
                break;
            }
            uint8_t* rows = h->rowBuffer;
            if (st->expandPalette) {
                expandPaletteRows(ctx->bitmap, rows, stride, k, ctx->width, st->expandPalette, colour);
                rows = colour;
            } else if (stride != st->bytesPerRow) {
                // Rows packed at the stored length (the pipeline may pad its rows).
                for (int32_t i = 1; i < k; ++i)
                    std::memmove(rows + int64_t(i) * st->bytesPerRow, rows + int64_t(i) * stride,
                                 size_t(st->bytesPerRow));
            }
            const int64_t bytes = int64_t(k) * st->bytesPerRow;
            switch (comp) {
            case kCompPackBits:
                for (int32_t i = 0; i < k; ++i) {
                    const int32_t len =
                        packBitsEncode(rows + int64_t(i) * st->bytesPerRow, st->bytesPerRow, c.packWork);
                    putBytes(st, c.packWork, size_t(len));
                    coded += len;
                }
                break;
            case kCompLzw:
                if (st->predictor)
                    for (int32_t i = 0; i < k; ++i)
                        differenceRow(rows + int64_t(i) * st->bytesPerRow, ctx->width, bytesPerPixel);
                tiffLzwEncodeStrip(&c.lzw, rows, bytes, st->stream);
                break;
            case kCompG3:
            case kCompG4:
                for (int64_t i = 0; i < bytes; ++i) rows[i] = uint8_t(~rows[i]);  // 0 is white in fax data
                sr = ccittEncodeRows(rows, bytes, &st->ccitt);
                break;
            case kCompDeflate:
                if (!tiffDeflateWrite(&c.deflate, rows, bytes)) sr = kImageWriteError;
                break;
            case kCompJpeg:
                if (!tiffJpegWriteRows(c.jpeg, rows, ctx->width, k, st->bytesPerRow)) sr = kImageWriteError;
                break;
            default:
                putBytes(st, rows, size_t(bytes));
                coded += bytes;
                break;
            }
            done += k;
        }
        // End the strip; coded bytes that bypassed putBytes move the position.
        switch (comp) {
        case kCompLzw:
            if (tiffLzwEndStrip(&c.lzw, st->stream, &coded) && !sr) sr = kImageWriteError;
            st->position += uint64_t(coded);
            break;
        case kCompG3:
        case kCompG4:
            ccittEndStrip(&st->ccitt);
            coded = st->ccitt.written - ccittBefore;
            st->position += uint64_t(coded);
            if (st->ccitt.writeFailed && !sr) sr = kImageWriteError;
            break;
        case kCompDeflate:
            if (!sr && !tiffDeflateFinishStrip(&c.deflate, &coded)) sr = kImageWriteError;
            coded = c.deflate.byteCount;
            st->position += uint64_t(coded);
            break;
        case kCompJpeg:
            if (!sr && !tiffJpegEndStrip(c.jpeg, &coded)) sr = kImageWriteError;
            coded = c.jpeg->byteCount;
            st->position += uint64_t(coded);
            break;
        default: break;
        }
        if (st->writeFailed && !sr) sr = kImageWriteError;
        r = sr;
        counts[s] = uint32_t(coded);
        row += n;
    }
    if (!r && st->position > gSizeLimit) r = kImageWriteError;

    if (comp == kCompG3 || comp == kCompG4) ccittEncoderClose(&st->ccitt);
    if (comp == kCompDeflate) tiffDeflateEnd(&c.deflate);
    if (comp == kCompLzw) tiffLzwEncoderFree(&c.lzw);
    std::free(c.packWork);
    std::free(colour);
    if (c.jpeg) {
        if (!r) {
            if (st->position & 1) putZero(st);
            const uint64_t at = st->position;
            putBytes(st, c.jpeg->tables, c.jpeg->tablesSize);
            if (c.jpeg->tablesSize & 1) putZero(st);
            uint8_t field[8];
            put32(field, uint32_t(c.jpeg->tablesSize));
            put32(field + 4, uint32_t(at));
            if (st->position > gSizeLimit) r = kImageWriteError;
            else if (!patchAt(st, st->jpegTablesPos, field, 8)) r = kImageWriteError;
        }
        tiffJpegEncoderDestroy(c.jpeg);
        std::free(c.jpeg);
    }
    if (!r) {
        for (int32_t s = 0; s < strips; ++s) {
            put32(reinterpret_cast<uint8_t*>(&offsets[s]), offsets[s]);
            put32(reinterpret_cast<uint8_t*>(&counts[s]), counts[s]);
        }
        if (!patchAt(st, st->stripOffsetsPos, offsets, size_t(strips) * 4) ||
            !patchAt(st, st->stripCountsPos, counts, size_t(strips) * 4))
            r = kImageWriteError;
    }
    if (!r && st->writeFailed) r = kImageWriteError;
    std::free(offsets);
    std::free(counts);
    ctx->endWrite(ctx);
    return r;
}

void tiffWriteHeader(TiffWriteState* st) {
    uint8_t head[8] = {'I', 'I', 42, 0};
    put32(head + 4, 8);
    putBytes(st, head, 8);
}

}  // namespace

void tiffWriteSetSizeLimit(uint64_t bytes) { gSizeLimit = bytes ? bytes : kDefaultSizeLimit; }

void tiffWriteCaps(WriteCapability* caps) {
    // The deep layouts: 16- and 32-bit samples are written as they are.
    static const int16_t kTypes[] = {kPixAny4,    kPixAny3, kPixGrey,  kPixPalette,
                                     kPixBilevel, kPixCmyk, kPixRgb16, int16_t(kPixRgba16)};
    for (int i = 0; i < 8; ++i) caps[i].pixelType = kTypes[i];
}

ImageResult tiffWriteImage(StreamSource* source, WriteContext* ctx) {
    const int option = ctx->params.compression;
    if ((option == 2 || option == 3) && !libraryLzwEnabled()) return kImageBadPixelType;
    FileStream* stream = ctx->streamOpen(source, kStreamWriteBinary);
    if (!stream) return kImageCannotCreate;
    TiffWriteState st;
    std::memset(&st, 0, sizeof st);
    st.stream = stream;
    WriteHeaderRecord h;
    ImageResult r = tiffPrepareWrite(ctx, &h, &st);
    if (!r) {
        tiffWriteHeader(&st);
        r = tiffWritePage(ctx, &h, &st, 8);
    }
    ctx->streamClose(stream);
    return r;
}

ImageResult tiffMultiPageOpen(StreamSource* source, int32_t, void** state, WriteContext* ctx) {
    TiffWriteState* st = static_cast<TiffWriteState*>(std::calloc(1, sizeof(TiffWriteState)));
    if (!st) return kImageNoMemory;
    st->stream = ctx->streamOpen(source, kStreamWriteBinary);
    if (!st->stream) {
        std::free(st);
        return kImageCannotCreate;
    }
    tiffWriteHeader(st);
    st->previousNextIfd = 4;  // the header's first-IFD field
    st->firstPage = 1;
    *state = st;
    return st->writeFailed ? kImageWriteError : kImageOk;
}

ImageResult tiffMultiPageAdd(void* state, WriteContext* ctx) {
    TiffWriteState* st = static_cast<TiffWriteState*>(state);
    if (!st || !st->stream) return kImageBadParameter;
    const int option = ctx->params.compression;
    if ((option == 2 || option == 3) && !libraryLzwEnabled()) return kImageBadPixelType;
    WriteHeaderRecord h;
    const uint64_t pageStart = st->position;
    ImageResult r = tiffPrepareWrite(ctx, &h, st);
    if (r) return r;
    r = tiffWritePage(ctx, &h, st, pageStart);
    if (r) {
        // The chain keeps ending at the last complete page; the next page
        // overwrites what this one left.
        st->position = pageStart;
        st->writeFailed = 0;
        seekTo(st->stream, pageStart);
        return r;
    }
    // Pages are linked only once complete, so a failed page never joins the chain.
    uint8_t field[4];
    put32(field, uint32_t(pageStart));
    if (!patchAt(st, st->previousNextIfd, field, 4)) return kImageWriteError;
    st->previousNextIfd = st->nextIfdPos;
    st->firstPage = 0;
    return kImageOk;
}

ImageResult tiffMultiPageClose(void* state, WriteContext*) {
    TiffWriteState* st = static_cast<TiffWriteState*>(state);
    if (!st) return kImageBadParameter;
    bool ok = true;
    if (st->stream) {
        // Bytes of a failed last page past the chain's end are cut off.
        if (st->stream->file) {
            ok = std::fflush(st->stream->file) == 0 && !std::ferror(st->stream->file);
            (void)!ftruncate(fileno(st->stream->file), off_t(st->position));
        }
        ok = streamFinish(st->stream) && ok;
    }
    std::free(st);
    return ok ? kImageOk : kImageWriteError;
}
