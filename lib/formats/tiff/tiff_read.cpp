// TIFF reader: the IFD chain, tag interpretation into a TiffDirectory, the
// header layout, descriptive tags and metadata, then the strip decoding.
#include "lib/formats/tiff/tiff_read.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/exif/exif.h"
#include "lib/core/exif/iptc.h"
#include "lib/core/format_table.h"
#include "lib/core/ifd.h"
#include "lib/core/metadata.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/core/tiff_tags.h"
#include "lib/formats/jpeg/jpeg.h"
#include "lib/formats/tiff/tiff_codecs.h"
#include "lib/formats/tiff/tiff_ojpeg.h"
#include "lib/formats/tiff/tiff_strips.h"
#include "lib/formats/tiff/tiff_write.h"

namespace {

constexpr int kMaxEntries = 20000;

// Where a tag's data lives: an offset, or the stream position of an inline value.
struct Span {
    uint32_t pos;
    uint32_t count;
    uint16_t type;
    bool present;
};

// Tags kept from the IFD for the later steps.
struct Tags {
    Span text[8];            // Artist, Copyright, DateTime, HostComputer, Make, Model, Software, DocumentName
    Span description;
    Span xRes, yRes, xPos, yPos;
    Span bitsArray, formatArray, minArray, maxArray;
    Span floatMin, floatMax;  // SMinSampleValue, SMaxSampleValue
    uint16_t extraValues[8];
    int extraCount;
    int bitsCountAtExtra;    // BitsPerSample values seen when ExtraSamples came
    int bitsCount;           // values of BitsPerSample when an array
    Span colorMap;
    Span xmp, iptc, photoshop, icc, lsm, annotation, exif, gps, blackLevel;
    uint32_t blackLevelRepeatDim;
    bool hasBlackLevelRepeatDim;
    int orientation;
    // Old-style JPEG: JPEGProc, JPEGInterchangeFormatLength, JPEGRestartInterval
    // and the Q, DC and AC table offsets.
    uint32_t jpegProc, jpegInterchangeLength, jpegRestart;
    Span jpegQ, jpegDc, jpegAc;
    Span refBlackWhite;
    bool subsamplingTagged;
    bool neededValuesCut;  // the strip tables, bit depths, colour map or JPEG tables run past the end of the file
    // Other descriptive IFD0 tags the Exif block carries on (keptIfd0Tag).
    uint16_t keptTag[24];
    Span kept[24];
    int keptCount;
};

// Descriptive IFD0 tags beside the texts, and Exif-IFD tags a writer left
// in IFD0: they travel in the picture's Exif block.
bool keptIfd0Tag(uint16_t tag) {
    switch (tag) {
    case 285:  // PageName
    case 297:  // PageNumber
    case 18246:  // Rating
    case 18249:  // RatingPercent
        return true;
    default: break;
    }
    if (tag >= 40091 && tag <= 40095) return true;  // the XP texts
    return tag != kTagMakerNote && exifTagBelongsInExifIfd(tag);
}

const char* const kTextNames[8] = {"Artist", "Copyright", "DateTime", "HostComputer",
                                   "Make",   "Model",     "Software", "DocumentName"};

struct Reader {
    FileStream* s;
    ReadContext* ctx;
    TiffDirectory* d;
    int64_t size;
    Tags t;
    bool bigTiff;  // version 43: 8-byte counts, offsets and value fields

    uint32_t countBytes() const { return bigTiff ? 8 : 2; }
    uint32_t entryBytes() const { return bigTiff ? 20 : kIfdEntryBytes; }

    uint16_t u16(const uint8_t* p) const { return ifdU16(p, d->bigEndian); }
    uint32_t u32(const uint8_t* p) const { return ifdU32(p, d->bigEndian); }
    uint16_t readU16() { return d->bigEndian ? streamReadU16Be(s) : streamReadU16Le(s); }
    uint32_t readU32() { return d->bigEndian ? streamReadU32Be(s) : streamReadU32Le(s); }
    uint64_t readU64() {
        const uint64_t a = readU32(), b = readU32();
        return d->bigEndian ? (a << 32 | b) : (b << 32 | a);
    }
    // An IFD's entry count, or its next-IFD link: 2 and 4 bytes, 8 in a BigTIFF.
    // Links past 4 GB lie outside any stream we read and come back as such.
    uint64_t readEntryCount() { return bigTiff ? readU64() : readU16(); }
    uint32_t readLink() { return bigTiff ? narrowOffset(readU64()) : readU32(); }
    static uint32_t narrowOffset(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : uint32_t(v); }
    bool seek(uint32_t pos) { return int64_t(pos) <= size && streamSeek(s, int32_t(pos), SEEK_SET) == 0; }
    // count bytes at pos lie inside the stream
    bool inside(uint32_t pos, uint64_t count) const { return uint64_t(pos) + count <= uint64_t(size); }
    // Both values of a RATIONAL; false when it cannot be read.
    bool rational(uint32_t pos, uint32_t* num, uint32_t* den) {
        uint8_t b[8];
        if (!inside(pos, 8) || !seek(pos) || streamRead(b, 1, 8, s) != 8) return false;
        *num = u32(b);
        *den = u32(b + 4);
        return true;
    }
};

// One IFD entry with its value prepared as the file's types want.
struct Entry : IfdEntry {
    uint32_t value;      // converted value, offset or inline position
    uint16_t second;     // second SHORT of an inline pair
    uint8_t raw[4];
    uint32_t fieldPos;   // stream position of the value field
    bool inlineData;     // the values sit in the value field (4 bytes, 8 in a BigTIFF)
    bool ignored;        // offset beyond the stream
};

void prepareEntry(Reader& r, Entry& e) {
    e.ignored = false;
    e.second = 0;
    if (r.bigTiff) {
        // Everything up to 8 bytes is inline; a lone SHORT, LONG or LONG8 is
        // the value itself, anything else is read where it sits.
        if (e.type == 3 && e.count <= 2) {
            e.value = r.u16(e.raw);
            e.second = r.u16(e.raw + 2);
        } else if ((e.type == 4 || e.type == 16) && e.count == 1) {
            e.value = e.field;
        } else if (e.inlineData) {
            e.value = e.fieldPos;
        } else {
            e.value = e.field;
            if (int64_t(e.value) > r.size) e.ignored = true;
        }
        return;
    }
    if (e.type == 3 && e.count <= 2) {
        e.value = r.u16(e.raw);
        e.second = r.u16(e.raw + 2);
    } else if (e.type == 2 && e.count <= 4) {
        e.value = e.fieldPos;
    } else if (e.type == 4 && e.count == 1) {
        e.value = e.field;
    } else if (e.type == 2 || e.type == 3 || e.type == 4 || e.type == 5 || e.type == 7 || e.type == 9) {
        e.value = e.field;
        if (int64_t(e.value) > r.size) e.ignored = true;
    } else if ((e.type == 1 || e.type == 6) && uint64_t(e.count) > 4) {
        e.value = e.field;  // XMP and other BYTE data by offset
        if (int64_t(e.value) > r.size) e.ignored = true;
    } else if ((e.type >= 10 && e.type <= 12) && uint64_t(e.count) * ifdTypeSize(e.type) > 4) {
        e.value = e.field;  // signed rationals, floats and doubles that do not fit the field
        if (int64_t(e.value) > r.size) e.ignored = true;
    } else {
        e.value = e.fieldPos;     // inline bytes: where they sit
    }
}

// Position and count of data that may be inline.
Span spanOf(const Entry& e) {
    Span sp{};
    sp.present = !e.ignored;
    sp.count = e.count;
    sp.type = e.type;
    sp.pos = e.inlineData ? e.fieldPos : e.value;
    return sp;
}

// The Exif and GPS entries hold the offset of their directory, not its data.
Span subIfdOf(const Entry& e) {
    Span sp = spanOf(e);
    sp.present = sp.present && (e.type == 4 || e.type == 13) && e.count == 1;
    sp.pos = e.field;
    return sp;
}

uint32_t numeric(const Entry& e) { return e.value; }

void interpret(Reader& r, const Entry& e) {
    TiffDirectory* d = r.d;
    Tags& t = r.t;
    if (e.ignored) return;
    switch (e.tag) {
        case kTagImageWidth: d->width = int32_t(numeric(e)); break;
        case kTagImageLength:
            d->height = int32_t(numeric(e));
            d->rowsPerStrip = d->height;
            break;
        case kTagBitsPerSample:
            if (e.type == 3 && e.count >= 3) {
                t.bitsArray = spanOf(e);
                t.bitsCount = int(e.count);
            } else {
                d->bitsPerSample = int16_t(e.type == 3 || e.type == 4 ? numeric(e) : e.raw[0]);
            }
            break;
        case kTagCompression:
            d->compression = uint16_t(numeric(e));
            if (d->compression >= kTiffCompressCcittRle && d->compression <= kTiffCompressCcittT6)
                d->photometric = kTiffWhiteIsZero;
            break;
        case kTagPhotometric:
            d->photometric = uint16_t(numeric(e));
            if (d->photometric == kTiffWhiteIsZero) readerAddInfo(r.ctx, "Photometric Interpretation", "White=0", 0);
            if (d->photometric == kTiffBlackIsZero) readerAddInfo(r.ctx, "Photometric Interpretation", "Black=0", 0);
            break;
        case kTagFillOrder: d->fillOrder = int16_t(numeric(e)); break;
        case kTagDocumentName: t.text[7] = spanOf(e); break;
        case kTagImageDescription: t.description = spanOf(e); break;
        case kTagMake:
            t.text[4] = spanOf(e);
            d->makeOffset = t.text[4].pos ? t.text[4].pos : 1;
            break;
        case kTagModel: t.text[5] = spanOf(e); break;
        case kTagStripOffsets:
        case kTagTileOffsets:
            d->stripCount = int32_t(e.count);
            // Offsets that sit in the entry itself are read there as an array.
            d->stripOffsets = (e.count > 1 && e.inlineData) ? e.fieldPos : e.value;
            d->stripOffsetsType = int16_t(e.type);
            break;
        case kTagOrientation: t.orientation = int(numeric(e)); break;
        case kTagSamplesPerPixel: d->samplesPerPixel = int16_t(numeric(e)); break;
        case kTagRowsPerStrip: {
            const int32_t v = int32_t(numeric(e));
            d->rowsPerStrip = (v <= 0 || (d->height > 0 && v > d->height)) ? d->height : v;
            break;
        }
        case kTagStripByteCounts:
            d->byteCountsType = int16_t(e.type);
            if (e.count == 1)
                d->stripByteCounts = int32_t(numeric(e));
            else if (e.inlineData)
                d->stripByteCounts = int32_t(e.fieldPos);  // the counts sit in the entry
            else
                d->stripByteCounts = int32_t(e.value);
            if (e.count > 1 && e.count != uint32_t(d->stripCount) && d->stripCount > 1) d->stripByteCounts = -1;
            break;
        case kTagMinSampleValue:
        case kTagMaxSampleValue: {
            uint32_t* field = e.tag == kTagMinSampleValue ? &d->minSampleValue : &d->maxSampleValue;
            if (e.count == 1)
                *field = numeric(e);
            else if (e.count > 2 && int32_t(e.count) == d->samplesPerPixel)
                (e.tag == kTagMinSampleValue ? t.minArray : t.maxArray) = spanOf(e);
            break;
        }
        case kTagSMinSampleValue: t.floatMin = spanOf(e); break;
        case kTagSMaxSampleValue: t.floatMax = spanOf(e); break;
        case kTagXResolution: t.xRes = spanOf(e); break;
        case kTagYResolution: t.yRes = spanOf(e); break;
        case kTagPlanarConfig: d->planarConfig = int16_t(numeric(e)); break;
        case kTagXPosition: t.xPos = spanOf(e); break;
        case kTagYPosition: t.yPos = spanOf(e); break;
        case kTagT4Options: d->t4Options = numeric(e); break;
        case kTagResolutionUnit: d->resolutionUnit = uint16_t(numeric(e)); break;
        case kTagSoftware: t.text[6] = spanOf(e); break;
        case kTagDateTime: t.text[2] = spanOf(e); break;
        case kTagArtist: t.text[0] = spanOf(e); break;
        case kTagHostComputer: t.text[3] = spanOf(e); break;
        case kTagPredictor: d->predictor = int16_t(numeric(e)); break;
        case kTagColorMap:
            d->colorMapOffset = e.value;
            d->colorMapCount = int32_t(e.count);
            break;
        case kTagTileWidth: d->tileWidth = int32_t(numeric(e)); break;
        case kTagTileLength: d->tileLength = int32_t(numeric(e)); break;
        case kTagExtraSamples:
            if (e.type != 3) break;
            d->extraSampleCount = int16_t(e.count);
            t.bitsCountAtExtra = t.bitsCount;
            t.extraCount = 0;
            if (e.count <= 2) {
                t.extraValues[t.extraCount++] = uint16_t(e.value);
                if (e.count == 2) t.extraValues[t.extraCount++] = e.second;
            } else if (r.inside(e.value, uint64_t(e.count) * 2)) {
                const int64_t back = streamTell(r.s);
                if (r.seek(e.value))
                    for (uint32_t i = 0; i < e.count && t.extraCount < 8; ++i) t.extraValues[t.extraCount++] = r.readU16();
                streamSeek(r.s, int32_t(back), SEEK_SET);
            }
            break;
        case kTagSampleFormat:
            if (e.type == 3 && e.count >= 3)
                t.formatArray = spanOf(e);
            else
                d->sampleFormat = int16_t(numeric(e));
            break;
        case kTagJpegTables:
            d->jpegTablesSize = e.count;
            d->jpegTablesOffset = e.value;
            break;
        case kTagThumbOffset: d->jpegInterchangeOffset = int32_t(numeric(e)); break;
        case 512: t.jpegProc = numeric(e); break;
        case kTagThumbLength: t.jpegInterchangeLength = numeric(e); break;
        case 515: t.jpegRestart = numeric(e); break;
        case 519: t.jpegQ = spanOf(e); break;
        case 520: t.jpegDc = spanOf(e); break;
        case 521: t.jpegAc = spanOf(e); break;
        case 532: t.refBlackWhite = spanOf(e); break;
        case kTagYCbCrCoefficients: d->ycbcrCoefficientsOffset = e.value; break;
        case kTagYCbCrSubSampling:
            d->ycbcrSubsampling[0] = int16_t(e.value);
            d->ycbcrSubsampling[1] = int16_t(e.second);
            t.subsamplingTagged = true;
            break;
        case kTagXmp: t.xmp = spanOf(e); break;
        case kTagWangAnnotation: t.annotation = spanOf(e); break;
        case kTagCopyright: t.text[1] = spanOf(e); break;
        case kTagModelPixelScale: case kTagIntergraphMatrix: case kTagModelTiepoint: case kTagModelTransformation: case kTagGeoKeyDirectory: case kTagGeoDoubleParams: case kTagGeoAsciiParams:
            d->geoTiff = 1;
            break;
        case kTagMetaMorphUic1: case kTagFluoViewHeader: case kTagFluoViewStamp: d->twelveBit = 1; break;
        case kTagIptc: t.iptc = spanOf(e); break;
        case kTagPhotoshop:
            if (!(t.iptc.present && uint64_t(t.iptc.count) * ifdTypeSize(t.iptc.type) > 16)) t.photoshop = spanOf(e);
            break;
        case kTagZeissLsm: t.lsm = spanOf(e); break;
        case kTagExifIfd: t.exif = subIfdOf(e); break;
        case kTagIccProfile: t.icc = spanOf(e); break;
        case kTagGpsIfd: t.gps = subIfdOf(e); break;
        case kTagBlackLevelRepeatDim:
            if (e.type == 3 && e.count == 2) {
                t.blackLevelRepeatDim = uint32_t(e.value) | uint32_t(e.second) << 16;
                t.hasBlackLevelRepeatDim = true;
            }
            break;
        case kTagBlackLevel: t.blackLevel = spanOf(e); break;
        default:
            if (keptIfd0Tag(e.tag) && t.keptCount < 24) {
                t.keptTag[t.keptCount] = e.tag;
                t.kept[t.keptCount++] = spanOf(e);
            }
            break;
    }
}

// Bytes of one value; BigTIFF adds LONG8, SLONG8 and IFD8.
int typeBytes(uint16_t type) { return type >= 16 && type <= 18 ? 8 : ifdTypeSize(type); }

// A BigTIFF entry: tag, type, an 8-byte count and an 8-byte value field whose
// inline values start at its first byte.
void decodeBigEntry(const Reader& r, const uint8_t* b, uint64_t at, Entry& e) {
    const bool be = r.d->bigEndian;
    e.tag = ifdU16(b, be);
    e.type = ifdU16(b + 2, be);
    const uint64_t hi = ifdU32(b + 4, be), lo = ifdU32(b + 8, be);
    const uint64_t count = be ? (hi << 32 | lo) : (lo << 32 | hi);
    // No count past 4G values fits a stream we read.
    e.count = Reader::narrowOffset(count);
    e.valueBytes = uint64_t(e.count) * uint64_t(typeBytes(e.type));
    e.fieldAt = at + 12;
    const uint64_t fhi = ifdU32(b + 12, be), flo = ifdU32(b + 16, be);
    const uint64_t wide = be ? (fhi << 32 | flo) : (flo << 32 | fhi);
    const bool eight = e.type >= 16 && e.type <= 18;
    const bool fits = e.valueBytes <= 8;
    e.field = (eight || !fits) ? Reader::narrowOffset(wide) : ifdU32(b + 12, be);
    e.scalar = e.type == 3 ? ifdU16(b + 12, be) : e.field;
    e.valueAt = fits ? e.fieldAt : wide;
    e.valueInside = e.valueAt <= uint64_t(r.size) && e.valueBytes <= uint64_t(r.size) - e.valueAt;
}

// Reads the entry at the current position: 12 bytes, 20 in a BigTIFF.
bool readEntry(Reader& r, Entry& e) {
    uint8_t b[20];
    const int64_t at = streamTell(r.s);
    const size_t n = r.entryBytes();
    if (streamRead(b, 1, n, r.s) != n) return false;
    if (r.bigTiff) {
        decodeBigEntry(r, b, uint64_t(at), e);
        e.inlineData = uint64_t(e.count) * uint64_t(typeBytes(e.type) ? typeBytes(e.type) : 1) <= 8;
    } else {
        ifdDecodeEntry(b, r.d->bigEndian, uint64_t(at), uint64_t(r.size), &e);
        e.inlineData = uint64_t(e.count) * uint64_t(ifdTypeSize(e.type) ? ifdTypeSize(e.type) : 1) <= 4;
    }
    e.fieldPos = uint32_t(e.fieldAt);
    std::memcpy(e.raw, b + (r.bigTiff ? 12 : 8), 4);
    return true;
}

// ---- IFD walk

struct Walk {
    uint32_t chosen;
    int32_t pages;
    int32_t requested;
};

// Counts pages and picks the IFD of the requested page; false when the first
// IFD cannot be used. A visited set stops chains that loop.
bool walkIfds(Reader& r, uint32_t first, Walk* w) {
    TiffDirectory* d = r.d;
    w->chosen = first;
    w->pages = 0;
    IfdVisited visited;
    uint32_t offset = first;
    uint32_t lsmChannels = 1;
    int64_t lsmPages = 0;
    uint32_t subfileType = 0;
    int index = 0;
    while (offset > 0 && int64_t(offset) < r.size && r.seek(offset) && visited.firstVisit(offset)) {
        const uint64_t n = r.readEntryCount();
        if (n > kMaxEntries) {
            if (index > 0) break;
            return false;
        }
        bool hasLsm = false;
        uint32_t lsmOffset = 0;
        if (index == 0 || d->lsmFlag) {
            for (uint64_t i = 0; i < n; ++i) {
                Entry e;
                if (!readEntry(r, e)) {
                    if (index == 0) return false;
                    break;
                }
                if (e.tag == kTagZeissLsm) {
                    hasLsm = true;
                    lsmOffset = e.field;
                    if (index == 0) d->lsmFlag = 1;
                } else if (e.tag == kTagNewSubfileType) {
                    subfileType = e.scalar;
                }
            }
        } else if (streamSkip(r.s, int64_t(n) * r.entryBytes()) != 0) {
            break;
        }
        const int64_t next = streamTell(r.s);
        if (!d->lsmFlag) {
            if (w->requested == w->pages) w->chosen = offset;
            ++w->pages;
        } else {
            if (hasLsm && r.inside(lsmOffset, 24) && r.seek(lsmOffset + 20)) {
                lsmChannels = r.readU32();
                if (lsmChannels == 0 || lsmChannels > 65535) lsmChannels = 1;
            }
            if (w->requested >= lsmPages) w->chosen = offset;
            if (subfileType == 0) lsmPages += lsmChannels;
            if (lsmPages > INT32_MAX) lsmPages = INT32_MAX;
            streamSeek(r.s, int32_t(next), SEEK_SET);
        }
        if (streamTell(r.s) + int64_t(r.bigTiff ? 8 : 4) > r.size) break;
        offset = r.readLink();
        ++index;
    }
    // A link past the end of the file is a page the cut took away: it counts,
    // so that asking for it fails rather than giving another page.
    if (index > 0 && !d->lsmFlag && int64_t(offset) >= r.size) {
        if (w->requested == w->pages) w->chosen = offset;
        ++w->pages;
    }
    if (d->lsmFlag) {
        w->pages = int32_t(lsmPages);
        d->lsmChannel = int32_t(uint32_t(w->requested) % lsmChannels);
    }
    if (w->requested >= w->pages) {
        w->requested = 0;
        if (!d->lsmFlag) w->chosen = first;
        d->lsmChannel = 0;
    }
    return true;
}

// Whether the IFD at `ifd` runs past the end of the file. tiffcp and
// ImageMagick write it after the picture data, so a cut file loses it first.
// An entry count beyond any real directory is damage, not a cut.
bool directoryCut(Reader& r, uint32_t ifd) {
    if (ifd == 0) return false;
    if (!r.inside(ifd, r.countBytes()) || !r.seek(ifd)) return true;
    const uint64_t n = r.readEntryCount();
    return n <= kMaxEntries && !r.inside(ifd, r.countBytes() + n * r.entryBytes());
}

// A file cut inside its directory or the values the picture needs: no other
// reader may take it, and the line says why.
ImageResult truncated(ReadContext* ctx) {
    readerSetTruncated(ctx, "TIFF");
    return kImageCorrupt;
}

// ---- metadata

uint8_t* readBlock(Reader& r, const Span& sp, uint64_t bytes) {
    if (!sp.present || bytes == 0 || !r.inside(sp.pos, bytes) || bytes > libraryLimits().maxMetadataBytes) return nullptr;
    uint8_t* p = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
    if (!p) return nullptr;
    if (!r.seek(sp.pos) || streamRead(p, 1, size_t(bytes), r.s) != size_t(bytes)) {
        std::free(p);
        return nullptr;
    }
    return p;
}

uint64_t spanBytes(const Span& sp) { return uint64_t(sp.count) * uint64_t(ifdTypeSize(sp.type) ? ifdTypeSize(sp.type) : 1); }

void addTagFromFile(Reader& r, int32_t ifdKind, uint16_t tag, uint16_t type, uint32_t count, uint32_t dataPos) {
    const uint64_t bytes = uint64_t(count) * ifdTypeSize(type);
    if (!bytes || !r.inside(dataPos, bytes)) return;
    uint8_t* data = readBlock(r, Span{dataPos, count, type, true}, bytes);
    if (!data) return;
    TagEntry* te = readerAddTag(r.ctx);
    if (!te) {
        std::free(data);
        return;
    }
    te->tag = tag;
    te->type = type;
    te->ifdKind = ifdKind;
    te->count = int32_t(count);
    te->data = data;
    te->dataLength = int32_t(bytes);
}

// The entries of an Exif or GPS IFD into the tag list.
void readTagIfd(Reader& r, uint32_t offset, int32_t ifdKind) {
    if (!r.inside(offset, 2) || !r.seek(offset)) return;
    const uint16_t n = r.readU16();
    uint32_t interop = 0;
    for (uint16_t i = 0; i < n; ++i) {
        if (!r.seek(offset + 2 + uint32_t(i) * 12)) break;
        Entry e;
        if (!readEntry(r, e)) break;
        if (e.type > 13 || ifdTypeSize(e.type) == 0) break;
        const uint64_t bytes = uint64_t(e.count) * ifdTypeSize(e.type);
        if (bytes == 0) break;
        if (int64_t(bytes) >= r.size) continue;
        if (e.tag == kTagMakerNote) continue;  // maker notes are not carried
        // The block is rebuilt: its directory pointers are made anew.
        if (e.tag == kTagExifIfd || e.tag == kTagGpsIfd) continue;
        if (e.tag == kTagInteropIfd) {
            if (ifdKind == 2 && (e.type == 4 || e.type == 13) && e.count == 1) interop = e.field;
            continue;
        }
        if (bytes <= 4) {
            TagEntry* te = readerAddTag(r.ctx);
            if (!te) break;
            te->tag = e.tag;
            te->type = e.type;
            te->ifdKind = ifdKind;
            te->count = int32_t(e.count);
            te->data = static_cast<uint8_t*>(std::malloc(4));
            if (te->data) {
                std::memcpy(te->data, e.raw, size_t(bytes));
                te->dataLength = int32_t(bytes);
            }
        } else {
            addTagFromFile(r, ifdKind, e.tag, e.type, e.count, e.field);
        }
    }
    // Only the Exif IFD has one, so this goes one level deeper at most.
    if (interop && interop != offset) readTagIfd(r, interop, 4);
}

void readMetadata(Reader& r) {
    ReadContext* ctx = r.ctx;
    Tags& t = r.t;
    readerCreateTagList(ctx, r.d->bigEndian ? 1 : 0);
    // By the slots of Tags::text.
    static const uint16_t kTextTags[8] = {kTagArtist, kTagCopyright, kTagDateTime, kTagHostComputer,
                                          kTagMake,   kTagModel,     kTagSoftware, kTagDocumentName};
    for (int i = 0; i < 8; ++i) {
        const Span& sp = t.text[i];
        if (sp.present && sp.count > 0) addTagFromFile(r, 1, kTextTags[i], 2, sp.count, sp.pos);
    }
    // The description is the picture's comment as well.
    if (t.description.present && t.description.count > 0 && t.description.type == 2)
        addTagFromFile(r, 1, kTagImageDescription, 2, t.description.count, t.description.pos);
    for (int i = 0; i < t.keptCount; ++i) {
        const Span& sp = t.kept[i];
        if (sp.present && sp.count > 0) addTagFromFile(r, 1, t.keptTag[i], sp.type, sp.count, sp.pos);
    }
    if (t.hasBlackLevelRepeatDim) {
        TagEntry* te = readerAddTag(ctx);
        if (te) {
            te->tag = 50713;
            te->type = 3;
            te->ifdKind = 1;
            te->count = 2;
            te->data = static_cast<uint8_t*>(std::malloc(4));
            if (te->data) {
                uint8_t* p = te->data;
                const uint16_t a = uint16_t(t.blackLevelRepeatDim), b = uint16_t(t.blackLevelRepeatDim >> 16);
                if (r.d->bigEndian) {
                    p[0] = uint8_t(a >> 8), p[1] = uint8_t(a), p[2] = uint8_t(b >> 8), p[3] = uint8_t(b);
                } else {
                    p[0] = uint8_t(a), p[1] = uint8_t(a >> 8), p[2] = uint8_t(b), p[3] = uint8_t(b >> 8);
                }
                te->dataLength = 4;
            }
        }
    }
    if (t.blackLevel.present) addTagFromFile(r, 1, 50714, 3, t.blackLevel.count, t.blackLevel.pos);
    // The tag list takes classic 12-byte entries only.
    if (t.exif.present && !r.bigTiff) readTagIfd(r, t.exif.pos, 2);
    if (t.gps.present && !r.bigTiff) readTagIfd(r, t.gps.pos, 16);
    if (uint8_t* p = readBlock(r, t.xmp, spanBytes(t.xmp))) {
        readerAddMetadata(ctx, kMetaXmp, p, int32_t(spanBytes(t.xmp)));
        std::free(p);
    }
    const uint64_t iptcBytes = spanBytes(t.iptc);
    if (iptcBytes > 0 && iptcBytes <= 0xFFFF) {
        if (uint8_t* p = readBlock(r, t.iptc, iptcBytes)) {
            // IPTC travels as a Photoshop image resource 1028.
            int32_t size = 0;
            if (uint8_t* node = iptcNodeFromIim(p, size_t(iptcBytes), &size)) {
                readerAddMetadata(ctx, kMetaIptc, node, size);
                std::free(node);
            }
            std::free(p);
        }
    }
    const uint64_t psBytes = spanBytes(t.photoshop);
    if (uint8_t* p = readBlock(r, t.photoshop, psBytes)) {
        static const char kHead[] = "Photoshop 3.0";
        uint8_t* block = static_cast<uint8_t*>(std::malloc(sizeof kHead + psBytes));
        if (block) {
            std::memcpy(block, kHead, sizeof kHead);
            std::memcpy(block + sizeof kHead, p, size_t(psBytes));
            readerAddMetadata(ctx, kMetaIptc, block, int32_t(sizeof kHead + psBytes));
            std::free(block);
        }
        std::free(p);
    }
    if (uint8_t* p = readBlock(r, t.icc, spanBytes(t.icc))) {
        readerAddMetadata(ctx, kMetaIcc, p, int32_t(spanBytes(t.icc)));
        std::free(p);
    }
    if (t.lsm.present && r.inside(t.lsm.pos, 8 + 6 * 4 + 8 + 24) && r.seek(t.lsm.pos)) {
        const uint32_t magic = r.readU32();
        r.readU32();  // structure size
        if (magic == 0x0300494C || magic == 0x0400494C) {
            static const char* const kInts[6] = {"DimensionX",    "DimensionY", "DimensionZ",
                                                 "DimensionChannels", "DimensionTime", "DataType"};
            for (const char* name : kInts) readerAddInfoInt(ctx, name, int32_t(r.readU32()));
            r.readU32();
            r.readU32();
            static const char* const kFloats[3] = {"VoxelSizeX", "VoxelSizeY", "VoxelSizeZ"};
            for (const char* name : kFloats) {
                double v = 0.0;
                if ((r.d->bigEndian ? streamReadF64Be(r.s, &v) : streamReadF64Le(r.s, &v)) == 0)
                    readerAddInfoFloat(ctx, name, v);
            }
        }
    }
    if (uint8_t* p = readBlock(r, t.annotation, spanBytes(t.annotation))) {
        readerAddMetadata(ctx, kMetaTiffAnnotation, p, int32_t(spanBytes(t.annotation)));
        std::free(p);
    }
}

// ---- resolution

int32_t resolutionValue(Reader& r, const Span& sp) {
    uint32_t num, den;
    if (!sp.present || !r.rational(sp.pos, &num, &den) || den == 0) return 0;
    const double q = double(num) / double(den);
    switch (r.d->resolutionUnit) {
        case 1: return int32_t(num / den);
        case 2: return q < 2147483647.0 ? int32_t(q) : 0;
        case 3: return q / 0.3937 < 2147483647.0 ? int32_t(std::lround(q / 0.3937)) : 0;
        default: return 0;
    }
}

uint32_t positionValue(Reader& r, const Span& sp, int32_t resolution) {
    uint32_t num, den;
    if (!r.rational(sp.pos, &num, &den) || den == 0 || r.d->resolutionUnit == 1) return 0;
    double q = double(num) / double(den);
    if (r.d->resolutionUnit == 3)
        q /= 0.394;
    else if (r.d->resolutionUnit != 2)
        q = 0.0;
    const double v = double(resolution) * q;
    return v > 0.0 && v < 2147483647.0 ? uint32_t(v) : 0;
}

bool knownCompression(uint16_t c) {
    switch (c) {
        case kTiffCompressNone: case kTiffCompressCcittRle: case kTiffCompressCcittT4:
        case kTiffCompressCcittT6: case kTiffCompressLzw: case kTiffCompressJpeg:
        case kTiffCompressDeflate: case kTiffCompressPackBits: case kTiffCompressThunderScan:
        case kTiffCompressDeflateOld: case kTiffCompressSgiLog: case kTiffCompressSgiLog24:
        case kTiffCompressLzma: case kTiffCompressZstd:
            return true;
        default:
            return false;
    }
}

bool knownPhotometric(uint16_t p) {
    switch (p) {
        case kTiffWhiteIsZero: case kTiffBlackIsZero: case kTiffRgb: case kTiffPalette: case kTiffSeparated:
        case kTiffYCbCr: case kTiffCieLab: case kTiffLogL: case kTiffLogLuv:
            return true;
        default: return false;
    }
}

void copyText(char* dst, size_t size, const char* src) {
    std::snprintf(dst, size, "%s", src);
}

void fail(ReadContext* ctx, ImageFailure cause, const char* message) { readerFail(ctx, kImageOk, cause, message); }

// "II" or "MM", 42 and the first IFD offset; or 43, the offset size 8, a
// reserved 0 and the 8-byte first IFD offset of a BigTIFF. kImageCorrupt when
// the file ends after the signature, inside the header.
ImageResult readFileHeader(FileStream* s, bool* big, bool* bigTiff, uint32_t* firstIfd) {
    uint8_t head[8];
    if (streamRead(head, 1, 2, s) != 2) return kImageReadError;
    if (head[0] == 'I' && head[1] == 'I')
        *big = false;
    else if (head[0] == 'M' && head[1] == 'M')
        *big = true;
    else
        return kImageNotRecognised;
    if (streamRead(head + 2, 1, 2, s) != 2) return kImageReadError;
    *bigTiff = ifdU16(head + 2, *big) == 43;
    if (*bigTiff) {
        uint8_t rest[12];
        if (streamRead(rest, 1, 12, s) != 12) return kImageCorrupt;
        if (ifdU16(rest, *big) != 8 || ifdU16(rest + 2, *big) != 0) return kImageTryNext;
        const uint64_t hi = ifdU32(rest + 4, *big), lo = ifdU32(rest + 8, *big);
        *firstIfd = Reader::narrowOffset(*big ? (hi << 32 | lo) : (lo << 32 | hi));
        return kImageOk;
    }
    if (ifdU16(head + 2, *big) != 42) return kImageNotRecognised;
    if (streamRead(head + 4, 1, 4, s) != 4) return kImageCorrupt;
    *firstIfd = ifdU32(head + 4, *big);
    return kImageOk;
}

// Tags whose values shape the pixels: a damaged entry of one of these fails
// the page; any other damaged entry is left out and the picture still reads.
bool pictureTag(uint16_t tag) {
    switch (tag) {
    case kTagImageWidth:
    case kTagImageLength:
    case kTagBitsPerSample:
    case kTagCompression:
    case kTagPhotometric:
    case kTagFillOrder:
    case kTagStripOffsets:
    case kTagSamplesPerPixel:
    case kTagRowsPerStrip:
    case kTagStripByteCounts:
    case kTagPlanarConfig:
    case kTagT4Options:
    case kTagPredictor:
    case kTagColorMap:
    case kTagTileWidth:
    case kTagTileLength:
    case kTagTileOffsets:
    case 325 /* TileByteCounts */:
    case kTagExtraSamples:
    case kTagSampleFormat:
    case kTagJpegTables:
    case kTagThumbOffset:
    case kTagYCbCrSubSampling:
    case kTagZeissLsm: return true;
    default: return false;
    }
}

// What to make of an entry of a tag that shapes the pixels whose type is no
// integer's (damage: its value cannot be known), or whose count sends a
// reader of one value elsewhere (the value field holds it).
enum EntryRepair { kEntryAsIs, kEntryOneValue, kEntryDamaged };

EntryRepair repairPictureEntry(const Entry& e) {
    if (!pictureTag(e.tag) || e.tag == kTagJpegTables || e.tag == kTagZeissLsm) return kEntryAsIs;
    const bool integer = e.type == 1 || e.type == 3 || e.type == 4 || e.type == 8 || e.type == 9 || e.type == 16;
    if (!integer) return kEntryDamaged;
    switch (e.tag) {
    case kTagBitsPerSample:
    case kTagStripOffsets:
    case kTagStripByteCounts:
    case kTagTileOffsets:
    case 325:  // TileByteCounts
    case kTagColorMap:
    case kTagExtraSamples:
    case kTagSampleFormat:
    case kTagYCbCrSubSampling: return kEntryAsIs;  // more than one value
    default: return e.inlineData ? kEntryAsIs : kEntryOneValue;
    }
}

ImageResult damagedEntry(ReadContext* ctx, uint16_t tag) {
    char message[96];
    std::snprintf(message, sizeof message, "TIFF : the directory entry of tag %u is damaged !", unsigned(tag));
    return readerFail(ctx, kImageCorrupt, kFailBadHeader, message);
}

// The entries of the chosen IFD into the directory and the kept tags.
ImageResult readChosenIfd(Reader& r, uint32_t ifd) {
    if (!r.seek(ifd)) return kImageReadError;
    const uint64_t n = r.readEntryCount();
    if (n > kMaxEntries || int64_t(n) >= r.size) return kImageReadError;
    for (uint32_t i = 0; i < uint32_t(n); ++i) {
        const uint64_t at = uint64_t(ifd) + r.countBytes() + uint64_t(i) * r.entryBytes();
        if (at > UINT32_MAX || !r.seek(uint32_t(at))) return kImageReadError;
        Entry e;
        if (!readEntry(r, e)) return kImageReadError;
        // More values than the file has bytes: the entry is damaged.
        if (int64_t(e.count) >= r.size) {
            if (!pictureTag(e.tag)) continue;
            return damagedEntry(r.ctx, e.tag);
        }
        switch (repairPictureEntry(e)) {
        case kEntryDamaged: return damagedEntry(r.ctx, e.tag);
        case kEntryOneValue:
            e.count = 1;
            e.inlineData = true;
            break;
        default: break;
        }
        prepareEntry(r, e);
        switch (e.tag) {
            case kTagBitsPerSample: case kTagStripOffsets: case kTagStripByteCounts: case kTagColorMap:
            case kTagTileOffsets:
                if (!e.valueInside) r.t.neededValuesCut = true;
                break;
            // JPEG strips need their tables (the compression tag comes first).
            case kTagJpegTables:
                if (!e.valueInside && r.d->compression == 7) r.t.neededValuesCut = true;
                break;
            default: break;
        }
        interpret(r, e);
    }
    return kImageOk;
}

// Fix-ups of values that tags left unusable or that depend on each other.
ImageResult settleDirectory(Reader& r) {
    TiffDirectory& dir = *r.d;
    // The fax codings code black and white, one sample of one bit.
    if (dir.compression >= 2 && dir.compression <= 4 && (dir.bitsPerSample > 1 || dir.samplesPerPixel > 1))
        return readerFail(r.ctx, kImageTryNext, kFailBadHeader, "TIFF : fax coding of more than one bit a pixel !");
    if (dir.lsmFlag) {
        dir.samplesPerPixel = 1;
        dir.planarConfig = 1;
    }
    // A PlanarConfiguration of no defined value counts as absent: chunky.
    if (dir.planarConfig != 2) dir.planarConfig = 1;
    // No sample count: as many as the bit depths given, else one.
    if (dir.samplesPerPixel < 1)
        dir.samplesPerPixel = int16_t(r.t.bitsArray.present && r.t.bitsArray.count >= 1 && r.t.bitsArray.count <= 8 ? r.t.bitsArray.count : 1);
    readerAddInfoInt(r.ctx, "PhotometricInterpretation", dir.photometric);
    readerAddInfoInt(r.ctx, "PlanarConfiguration", dir.planarConfig);
    readerAddInfoInt(r.ctx, "SamplesPerPixel", dir.samplesPerPixel);
    if (dir.predictor == 2 && dir.compression == 1) dir.predictor = 1;
    // libwebp codes whole pixels: a predictor tag beside it means nothing.
    if (dir.compression == kTiffCompressWebp) dir.predictor = 1;
    dir.associatedAlpha = r.t.extraCount > 0 && r.t.extraValues[0] == 1;
    return kImageOk;
}

// Resolution, position, comments and text tags, the first values of arrays
// given by offset, and the metadata blocks.
void readDescriptiveTags(Reader& r, ImageHeaderRecord* header) {
    TiffDirectory& dir = *r.d;
    ReadContext* ctx = r.ctx;
    Tags& t = r.t;
    header->xDpi = resolutionValue(r, t.xRes);
    header->yDpi = resolutionValue(r, t.yRes);
    if (t.xPos.present && t.yPos.present) {
        dir.xPosition = positionValue(r, t.xPos, header->xDpi);
        dir.yPosition = positionValue(r, t.yPos, header->yDpi);
    }
    const uint32_t flags = ctx->params.flags;
    if ((flags & kLoadComments) && t.description.present && t.description.count > 0 && r.seek(t.description.pos))
        readerReadComment(ctx, r.s, int32_t(t.description.count));
    if ((flags & kLoadComments) && !((flags & kLoadMetadata) && t.exif.present)) {
        for (int i = 0; i < 8; ++i) {
            const Span& sp = t.text[i];
            if (sp.present && sp.count > 0 && sp.count < 65536 && r.seek(sp.pos))
                readerReadInfoText(ctx, r.s, kTextNames[i], int32_t(sp.count));
        }
    }
    auto firstShort = [&](const Span& sp, int16_t* out) {
        if (sp.present && r.inside(sp.pos, 2) && r.seek(sp.pos)) *out = int16_t(r.readU16());
    };
    firstShort(t.bitsArray, &dir.bitsPerSample);
    firstShort(t.formatArray, &dir.sampleFormat);
    auto firstValue = [&](const Span& sp, uint32_t* out) {
        if (!sp.present || !r.inside(sp.pos, 4) || !r.seek(sp.pos)) return;
        *out = sp.type == 4 ? r.readU32() : r.readU16();
    };
    firstValue(t.minArray, &dir.minSampleValue);
    firstValue(t.maxArray, &dir.maxSampleValue);
    // The range of float samples: the file's SMin/SMaxSampleValue, else 0 to 1.
    auto firstReal = [&](const Span& sp, double* out) {
        const int size = sp.type == 12 ? 8 : (sp.type == 11 || sp.type == 4 ? 4 : sp.type == 3 ? 2 : 0);
        if (!sp.present || !size || !r.inside(sp.pos, uint64_t(size)) || !r.seek(sp.pos)) return false;
        if (sp.type == 12) {
            const uint64_t hi = r.readU32(), lo = r.readU32();
            const uint64_t bits = dir.bigEndian ? (hi << 32 | lo) : (lo << 32 | hi);
            std::memcpy(out, &bits, 8);
        } else if (sp.type == 11) {
            const uint32_t bits = r.readU32();
            float f;
            std::memcpy(&f, &bits, 4);
            *out = f;
        } else {
            *out = size == 4 ? r.readU32() : r.readU16();
        }
        return std::isfinite(*out);
    };
    double low = 0, high = 1;
    dir.floatLow = 0;
    dir.floatHigh = 1;
    if (firstReal(t.floatMin, &low) && firstReal(t.floatMax, &high) && high > low) {
        dir.floatLow = low;
        dir.floatHigh = high;
    }
    if (flags & kLoadMetadata) readMetadata(r);
}

// How the decoded rows are laid out for the pipeline.
struct Layout {
    int planes;
    int bitsPerPlane;
    uint32_t flags;
    int64_t bytesPerPlane;
    bool tiled;
    int components;  // above 0: 16-bit samples, this many a pixel
};

bool extraIsAlpha(const Tags& t) { return t.extraCount > 0 && (t.extraValues[0] == 1 || t.extraValues[0] == 2); }

// Whether this image's extra alpha needs an RGBA form of its own. CMYK keeps
// its alpha only where the load turns it into RGB by the formula anyway; a
// load that keeps CMYK or converts it through a profile drops the alpha.
// Whether CMYK goes through a profile on this load (8-bit samples only).
bool cmykProfileWanted(const Reader& r) {
    const LoadParams& p = r.ctx->params;
    const bool embedded = (p.iccFlags & 1) && (p.flags & kLoadMetadata) && r.t.icc.present;
    return embedded || p.cmykProfileChoice == 1 ||
           (p.cmykProfileChoice == 2 && p.cmykProfilePath && *p.cmykProfilePath);
}

uint8_t alphaFormFor(const Reader& r) {
    const TiffDirectory& dir = *r.d;
    const Tags& t = r.t;
    // Samples of every depth but 12 bits are made bytes one by one before the alpha form.
    const bool wholeSamples = dir.bitsPerSample != 12;
    // Grey counts as grey with extra samples when ExtraSamples names all but one.
    const bool grey = dir.photometric <= 1 && dir.samplesPerPixel >= 2 &&
                      (dir.samplesPerPixel == 2 || dir.samplesPerPixel - t.extraCount == 1);
    if (extraIsAlpha(t) && wholeSamples && dir.planarConfig == 2 && grey && dir.compression != 7)
        return kTiffAlphaGreyPlanes;
    if (!extraIsAlpha(t) || !wholeSamples || dir.planarConfig == 2 || dir.compression == 7) return kTiffAlphaAsIs;
    if (grey) return kTiffAlphaGrey;
    if (dir.samplesPerPixel >= 5 && dir.photometric == 5) {
        const LoadParams& p = r.ctx->params;
        if (p.flags & (kLoadKeepCmyk | kLoadTrueColorAsCmyk)) return kTiffAlphaAsIs;
        if (!cmykProfileWanted(r)) return kTiffAlphaCmyk;
    }
    return kTiffAlphaAsIs;
}

// Whether the load converts RGB or grey colour through a profile, which the
// pipeline does for 8-bit samples only.
bool rgbProfileWanted(const Reader& r) {
    const LoadParams& p = r.ctx->params;
    const bool embedded = (p.flags & kLoadMetadata) && r.t.icc.present;
    return ((p.iccFlags & 2) && embedded) || ((p.iccFlags & 3) && p.rgbProfileChoice > 0);
}

// Components of a pixel when the load keeps 16-bit samples, 0 when the rows
// are 8-bit: whole unsigned 16-bit samples of the full range, chunky, through
// a codec that fills the strip buffer, as grey, RGB, CMYK (made RGB by the
// formula, at the same depth) or any of them with alpha (RGBA). Everything
// else keeps the 8-bit road.
int deepComponentsFor(const Reader& r) {
    const TiffDirectory& dir = *r.d;
    const LoadParams& p = r.ctx->params;
    if (!(p.flags & kLoadKeepDeep) || dir.bitsPerSample != 16 || dir.sampleFormat > 1 || dir.twelveBit) return 0;
    if (dir.maxSampleValue != 0 && dir.maxSampleValue != 65535) return 0;
    if (dir.planarConfig == 2 && dir.samplesPerPixel > 1) return 0;
    if (dir.predictor != 1 && dir.predictor != 2) return 0;
    switch (dir.compression) {
    case 1: case 5: case 8: case 32946: case 32773: case kTiffCompressLzma: case kTiffCompressZstd: break;
    default: return 0;
    }
    const int spp = dir.samplesPerPixel;
    switch (dir.photometric) {
    case 0:
    case 1:
        if (rgbProfileWanted(r)) return 0;
        if (spp == 1) return 1;
        return spp == 2 && dir.alphaForm == kTiffAlphaGrey ? 4 : 0;
    case 2:
        if (rgbProfileWanted(r)) return 0;
        return spp == 3 || spp == 4 ? spp : 0;
    case 5:
        if ((p.flags & (kLoadKeepCmyk | kLoadTrueColorAsCmyk)) || cmykProfileWanted(r)) return 0;
        if (spp == 4 && r.t.extraCount == 0) return 4;
        return spp == 5 && dir.alphaForm == kTiffAlphaCmyk ? 4 : 0;
    default: return 0;
    }
}

ImageResult planLayout(Reader& r, Layout* out) {
    TiffDirectory& dir = *r.d;
    const Tags& t = r.t;
    // Separate planes are counted by the samples when BitsPerSample gives one value for all.
    const bool separate = dir.planarConfig == 2 && dir.samplesPerPixel > 1;
    int p = dir.photometric;
    // RGB and CMYK with one BitsPerSample value for all samples count them as an array would.
    const bool colourSamples = dir.samplesPerPixel >= 3 && (p == 2 || p == 5);
    int c = t.bitsArray.present ? t.bitsCount : (separate || colourSamples) ? dir.samplesPerPixel : 0;
    int bitsPerPlane = dir.bitsPerSample < 8 ? dir.bitsPerSample : 8;
    int planes = 1;
    uint32_t layout = 0;
    // RGB keeps a fourth channel only when the first extra sample is alpha,
    // associated or not; an extra sample of no stated kind is dropped.
    const bool alpha = extraIsAlpha(t);
    if (t.extraCount == 2 && t.bitsCountAtExtra > 3) c = alpha ? 4 : 3;
    if (c == 4 && dir.samplesPerPixel == 3) c = 3;
    if (c == 3 && dir.samplesPerPixel >= 4 && p == 5) c = 4;
    if (c >= 5) c = p == 2 && !alpha ? 3 : 4;
    if (c == 4 && p == 2 && t.extraCount > 0 && !alpha) c = 3;
    // Three or more colour samples on a BlackIsZero image are read as RGB;
    // grey whose ExtraSamples name the rest stays grey.
    if (c > 2 && p == 1 && dir.samplesPerPixel - t.extraCount >= 3) p = 2;
    const bool colourSet = p == 2 || p == 5 || p == 6 || p == 8 || p == 32844 || p == 32845;
    if (!colourSet) {
        planes = (dir.planarConfig == 2 || (c > 1 && p == 1)) ? 1 : dir.samplesPerPixel;
    } else if (c > 0) {
        if (dir.planarConfig == 2) {
            planes = c;
            layout = kRowPlaneByPlane;
            // Planes of 1, 2 or 4 bits a sample are widened to a byte a sample while decoding.
            if (bitsPerPlane < 8) bitsPerPlane = 8;
        } else {
            bitsPerPlane = (bitsPerPlane > 7 || (c != 2 && c != 3)) ? bitsPerPlane * c : c * 8;
            planes = 1;
        }
    } else {
        bitsPerPlane = bitsPerPlane * dir.samplesPerPixel;
        planes = 1;
        if (dir.samplesPerPixel == 4 && dir.bitsPerSample == 4) layout = kRow444High;
    }
    if (bitsPerPlane == 1) planes = 1;
    // Chunky RGB(A) and CMYK of 1, 2 or 4 bits a sample are widened to a byte
    // a sample while decoding.
    if ((p == 2 || p == 5) && dir.planarConfig != 2 && dir.bitsPerSample < 8 && dir.samplesPerPixel >= 3) {
        const int channels = (p == 5 || c >= 4 || (!t.bitsArray.present && dir.samplesPerPixel >= 4)) ? 4 : 3;
        bitsPerPlane = 8 * channels;
        planes = 1;
        layout = 0;
    }
    // Two samples a pixel, or grey and its extra samples: the first sample,
    // which only the alpha forms below join with its alpha.
    const bool greyWithExtras = p <= 1 && dir.samplesPerPixel > 2 && dir.samplesPerPixel - t.extraCount == 1;
    if ((dir.samplesPerPixel == 2 || greyWithExtras) && dir.bitsPerSample != 12 && !(p == 3 && dir.bitsPerSample < 8)) {
        bitsPerPlane = 8;
        planes = 1;
        layout = 0;
    }
    // 16-bit indices take their colours from the whole map while decoding:
    // no 256-entry palette holds them.
    if (p == 3 && dir.bitsPerSample == 16 && dir.samplesPerPixel == 1) {
        bitsPerPlane = 24;
        planes = 1;
        layout = 0;
    }
    // Grey and CMYK with alpha become RGBA while decoding, so the alpha stays.
    dir.alphaForm = alphaFormFor(r);
    if (dir.alphaForm == kTiffAlphaGreyPlanes) {
        bitsPerPlane = 8;
        planes = 4;
        layout = kRowPlaneByPlane;
    } else if (dir.alphaForm != kTiffAlphaAsIs) {
        bitsPerPlane = 32;
        planes = 1;
        layout = 0;
    }
    dir.deepComponents = uint8_t(deepComponentsFor(r));
    if (dir.deepComponents) {
        planes = 1;
        bitsPerPlane = 16;
        layout = 0;
    } else if (p == 32844) {
        planes = 1;
        bitsPerPlane = 8;
    } else if (p == 32845 || p == 6) {
        planes = 1;
        bitsPerPlane = 24;
    }
    if (planes < 1 || planes > 8) planes = 1;
    dir.bitsPerPixel = planes * bitsPerPlane;
    if (dir.bitsPerPixel <= 0) return readerFail(r.ctx, kImageTryNext, kFailBadHeader, "TIFF : Bad bits per sample!");
    const bool tiled = dir.tileWidth > 0 && dir.tileLength > 0;
    if (dir.tileWidth < 0 || dir.tileLength < 0)
        return readerFail(r.ctx, kImageTryNext, kFailBadHeader, "TIFF : Bad tile size !");
    const int64_t f = tiled ? dir.tileWidth : dir.width;
    int64_t bytesPerPlane;
    if (dir.deepComponents)
        bytesPerPlane = f * 2 * dir.deepComponents;
    else if (p == 32844)
        bytesPerPlane = dir.width;
    else if (p == 32845 || p == 6)
        bytesPerPlane = int64_t(dir.width) * 3;
    else if (dir.bitsPerPixel > 8)
        bytesPerPlane = dir.planarConfig == 1 ? f * ((bitsPerPlane + 7) / 8) : f;
    else if (planes > 1)
        bytesPerPlane = 2 * ((f + 15) / 16);
    else
        bytesPerPlane = (f + (8 / dir.bitsPerPixel) - 1) / (8 / dir.bitsPerPixel);
    // A width of 0 is refused later, with its message; no ratio of it is taken here.
    if (tiled && dir.width > 0 && f > dir.width && (p == 32845 || p == 6 || p == 32844))
        bytesPerPlane = bytesPerPlane * f / dir.width;
    *out = Layout{planes, bitsPerPlane, layout, bytesPerPlane, tiled, dir.deepComponents};
    return kImageOk;
}

// Refuses what the decoders do not take, with the message the user sees;
// rows per strip that say one strip where there are several are mended.
ImageResult refuseUnsupported(Reader& r) {
    TiffDirectory& dir = *r.d;  // the strips' rows may be mended below
    ReadContext* ctx = r.ctx;
    const bool webp = dir.compression == kTiffCompressWebp && tiffWebpDecoder();
    if (!knownCompression(dir.compression) && !webp) {
        if (dir.makeOffset) return kImageNotRecognised;  // a camera file: left to other readers
        // The user is told which coding this is, in words.
        static const struct {
            uint16_t code;
            const char* name;
        } kNamed[] = {{6, "old-style JPEG"}, {34712, "JPEG 2000"}, {34887, "LERC"}, {34925, "LZMA"},
                      {50000, "Zstandard"},   {50001, "WebP"},      {52546, "JPEG XL"}};
        char message[96];
        std::snprintf(message, sizeof message, "TIFF : compression %u is not read !", unsigned(dir.compression));
        for (const auto& n : kNamed)
            if (n.code == dir.compression) std::snprintf(message, sizeof message, "TIFF : %s compression is not read !", n.name);
        fail(ctx, kFailUnsupported, message);
        return kImageTryNext;
    }
    // libwebp codes 8-bit RGB or RGBA pixels only.
    if (webp && (dir.bitsPerSample != 8 || (dir.samplesPerPixel != 3 && dir.samplesPerPixel != 4) ||
                 dir.planarConfig == 2 || dir.photometric != kTiffRgb)) {
        fail(ctx, kFailUnsupported, "TIFF : WebP strips other than 8-bit RGB or RGBA are not read !");
        return kImageTryNext;
    }
    if (!knownPhotometric(dir.photometric)) {
        // Colour models other programs write are named.
        static const struct {
            uint16_t code;
            const char* name;
        } kNamedModels[] = {
            {9, "ICC L*a*b*"}, {10, "ITU L*a*b*"}, {32803, "colour filter array"}, {34892, "linear raw"}};
        const char* message = "TIFF : Bad photometric interpretation !";
        ImageFailure cause = kFailBadHeader;
        char named[96];
        for (const auto& m : kNamedModels)
            if (m.code == dir.photometric) {
                std::snprintf(named, sizeof named, "TIFF : %s pictures are not read !", m.name);
                message = named;
                cause = kFailUnsupported;
            }
        fail(ctx, cause, message);
        return kImageTryNext;
    }
    if (dir.photometric == kTiffYCbCr && dir.compression != 7 && dir.compression != 6) {
        const bool subsampled = dir.ycbcrSubsampling[0] != 1 || dir.ycbcrSubsampling[1] != 1;
        const char* why = dir.planarConfig == 2 && dir.samplesPerPixel > 1
                              ? "TIFF : YCbCr in separate planes is not read !"
                          : subsampled && dir.predictor != 1 ? "TIFF : a predictor over subsampled YCbCr is not read !"
                                                             : nullptr;
        if (why) {
            fail(ctx, kFailUnsupported, why);
            return kImageTryNext;
        }
    }
    if (dir.compression == 5 && !libraryLzwEnabled()) {
        fail(ctx, kFailUnsupported, "TIFF : Bad compression (LZW) !");
        return kImageTryNext;
    }
    // 64-bit integers are levelled as grey, RGB or CMYK; 24-bit ones not at all.
    const bool levelledColour = dir.photometric <= 2 || dir.photometric == 5;
    if ((dir.bitsPerSample == 24 || (dir.bitsPerSample == 64 && !levelledColour)) && dir.sampleFormat != 3) {
        fail(ctx, kFailUnsupported,
             dir.bitsPerSample == 24 ? "TIFF : 24-bit integer samples are not read !"
                                     : "TIFF : 64-bit integers are read as grey, RGB or CMYK only !");
        return kImageTryNext;
    }
    if (dir.bitsPerSample == 3 || dir.bitsPerSample == 5 || dir.bitsPerSample == 7 ||
        !(dir.bitsPerSample == 1 || dir.bitsPerSample == 2 || dir.bitsPerSample == 4 || dir.bitsPerSample == 8 ||
          dir.bitsPerSample == 12 || dir.bitsPerSample == 16 || dir.bitsPerSample == 24 || dir.bitsPerSample == 32 ||
          dir.bitsPerSample == 64 ||
          dir.compression == 34676 || dir.compression == 34677)) {
        fail(ctx, kFailBadHeader, "TIFF : Bad bits per sample!");
        return kImageTryNext;
    }
    if (dir.samplesPerPixel < 1 || dir.samplesPerPixel > 8) {
        fail(ctx, kFailBadHeader, "TIFF : Bad samples per pixel!");
        return kImageTryNext;
    }
    if (dir.width < 1 || dir.height < 1) {
        fail(ctx, kFailBadHeader, "TIFF : Bad picture's size !");
        return kImageTryNext;
    }
    if (dir.predictor > 3) {
        fail(ctx, kFailBadHeader, "TIFF : Bad predictor!");
        return kImageTryNext;
    }
    // More strips than the rows per strip cut the height into are the
    // pieces of another layout, read as noise (fewer is an incomplete file).
    // Rows per strip that say one strip (missing, or a value past the
    // height, as an overflowed field gives) while the strips are several
    // equal cuts of the height are the rows those cuts hold.
    const bool tiled = dir.tileWidth > 0 && dir.tileLength > 0;
    if (!tiled && !dir.lsmFlag && dir.stripCount > 1 && dir.height > 0 && dir.rowsPerStrip > 0) {
        const int planes = dir.planarConfig == 2 && dir.samplesPerPixel > 1 ? dir.samplesPerPixel : 1;
        if (dir.rowsPerStrip == dir.height && dir.stripCount % planes == 0) {
            const int64_t perPlane = dir.stripCount / planes;
            const int64_t rows = (int64_t(dir.height) + perPlane - 1) / perPlane;
            if ((dir.height + rows - 1) / rows == perPlane) dir.rowsPerStrip = int32_t(rows);
        }
        int64_t expected = (int64_t(dir.height) + dir.rowsPerStrip - 1) / dir.rowsPerStrip;
        expected *= planes;
        if (dir.stripCount > expected) {
            char message[128];
            std::snprintf(message, sizeof message, "TIFF : %d strips where the rows per strip make %lld !",
                          int(dir.stripCount), static_cast<long long>(expected));
            fail(ctx, kFailBadHeader, message);
            return kImageCorrupt;
        }
    }
    return kImageOk;
}

// JPEG tables, the colour map and the YCbCr coefficients the decoders need.
ImageResult loadDecoderTables(Reader& r) {
    TiffDirectory& dir = *r.d;
    if (dir.jpegTablesSize > 0 && dir.compression == 7) {
        if (!r.inside(dir.jpegTablesOffset, dir.jpegTablesSize) && dir.jpegTablesSize > 4) {
            dir.jpegTablesSize = 0;
        } else {
            const uint32_t pos = dir.jpegTablesSize <= 4 ? 0 : dir.jpegTablesOffset;
            dir.jpegTables = static_cast<uint8_t*>(std::malloc(dir.jpegTablesSize));
            if (!dir.jpegTables) return kImageNoMemory;
            if (!pos || !r.seek(pos) || streamRead(dir.jpegTables, 1, dir.jpegTablesSize, r.s) != dir.jpegTablesSize) {
                std::free(dir.jpegTables);
                dir.jpegTables = nullptr;
                dir.jpegTablesSize = 0;
            }
        }
    }
    if (dir.colorMapCount > 0 && dir.photometric == 3 && r.inside(dir.colorMapOffset, uint64_t(dir.colorMapCount) * 2)) {
        const int32_t n = dir.colorMapCount > 768 ? dir.colorMapCount : 768;
        dir.palette = static_cast<uint16_t*>(std::calloc(size_t(n), 2));
        if (dir.palette && r.seek(dir.colorMapOffset))
            for (int32_t i = 0; i < dir.colorMapCount; ++i) dir.palette[i] = r.readU16();
    }
    if (dir.ycbcrCoefficientsOffset && r.inside(dir.ycbcrCoefficientsOffset, 24) && r.seek(dir.ycbcrCoefficientsOffset)) {
        for (int i = 0; i < 3; ++i) {
            const int32_t num = int32_t(r.readU32());
            const int32_t den = int32_t(r.readU32());
            if (den != 0) dir.ycbcrCoefficients[i] = float(double(num) / double(den));
        }
    }
    return kImageOk;
}

void ownCompressionText(ImageHeaderRecord* header, const char* text) {
    header->compression = kCompressOwnText;
    copyText(header->compressionText, sizeof header->compressionText, text);
}

// The header record the pipeline starts from.
void fillHeader(const Reader& r, const Layout& l, const char* formatText, ImageHeaderRecord* header) {
    const TiffDirectory& dir = *r.d;
    static const int16_t kOrientation[9] = {0, 0, 1, 17, 16, 128, 129, 145, 144};
    const int o = r.t.orientation;
    header->orientation = (o >= 1 && o <= 8) ? kOrientation[o] : 0;
    readerHeaderShape(header, dir.width, dir.height, l.planes, l.bitsPerPlane);
    header->bytesPerPlane = l.bytesPerPlane > INT32_MAX ? INT32_MAX : int32_t(l.bytesPerPlane);
    header->layoutFlags = l.flags;
    header->components = int16_t(l.components);
    if (l.tiled) header->layoutFlags |= 0x1000000;
    header->rowsPerCall = 1;  // rows are handed over one at a time
    if (!l.components && dir.bitsPerSample >= 16 && dir.photometric <= 2 &&
        (dir.compression == 1 || dir.compression == 5 || dir.compression == 8 || dir.compression == 32946 ||
         dir.compression == 32773 || dir.compression == kTiffCompressLzma || dir.compression == kTiffCompressZstd)) {
        header->fullWidth = dir.width;
        header->fullHeight = dir.height;
        // In 64 bits: a width past the library's limits is refused by begin-image, not here.
        const int64_t fullBytes = int64_t(header->bytesPerPlane) * 2;
        header->fullBytesPerPlane = fullBytes < 0 ? 0 : fullBytes > INT32_MAX ? INT32_MAX : int32_t(fullBytes);
        header->fullBits = 16;
        header->fullComponents = dir.samplesPerPixel > 4 ? 4 : dir.samplesPerPixel;
    }
    switch (dir.compression) {
        case kTiffCompressCcittRle: header->compression = kCompressCcittRle; break;
        case kTiffCompressCcittT4: header->compression = (dir.t4Options & 1) ? kCompressCcittG32d : kCompressCcittG3; break;
        case kTiffCompressCcittT6: header->compression = kCompressCcittG4; break;
        case kTiffCompressLzw: header->compression = kCompressLzw; break;
        case kTiffCompressJpeg: header->compression = kCompressJpeg; break;
        case kTiffCompressDeflate: case kTiffCompressDeflateOld: header->compression = kCompressZip; break;
        case kTiffCompressPackBits: header->compression = kCompressRle; break;
        case kTiffCompressLzma: ownCompressionText(header, "LZMA"); break;
        case kTiffCompressZstd: ownCompressionText(header, "Zstandard"); break;
        case kTiffCompressSgiLog: ownCompressionText(header, "SGILog"); break;
        case kTiffCompressSgiLog24: ownCompressionText(header, "SGILog24"); break;
        case kTiffCompressWebp: ownCompressionText(header, "WebP"); break;
        default: break;
    }
    switch (dir.photometric) {
        case kTiffSeparated:
            header->colorModel = kColorCmyk;
            // CMYK with alpha is RGBA already.
            if (dir.alphaForm != kTiffAlphaCmyk) header->layoutFlags |= kRowCmykStored;
            break;
        case kTiffYCbCr: header->colorModel = kColorYcbcr; break;
        case kTiffCieLab:
            header->colorModel = kColorLab;
            header->layoutFlags |= kLayoutLabSignedD50;
            break;
        case kTiffLogL: header->colorModel = kColorLogL; break;
        case kTiffLogLuv: header->colorModel = kColorLogLuv; break;
        default: header->colorModel = kColorRgb; break;
    }
    if (formatText) {
        readerFormatText(header, "%s", formatText);
    } else {
        readerFormatText(header, "%s", dir.geoTiff ? "GeoTIFF" : "TIFF");
        if (l.tiled)
            std::strncat(header->formatText, " (Tiled)", sizeof header->formatText - std::strlen(header->formatText) - 1);
    }
}

// Begins the image, decodes its strips and ends it with the palette or
// photometric the data needs.
ImageResult decodeImage(Reader& r, const Layout& layout, ImageHeaderRecord* header) {
    TiffDirectory& dir = *r.d;
    ReadContext* ctx = r.ctx;
    ImageResult result = readerBeginImage(ctx, header);
    if (result) return result;
    const bool planeRows = (header->layoutFlags & kRowPlaneByPlane) != 0;
    result = tiffDecodeStrips(r.s, header, &dir, planeRows, ctx);
    if (result == kImageTryNext) fail(ctx, kFailBadData, "TIFF : Bad LZW codes !");
    if (dir.associatedAlpha && planeRows && header->planes == 4 &&
        (dir.photometric == kTiffRgb || dir.alphaForm == kTiffAlphaGreyPlanes))
        tiffUnpremultiplyBitmap(ctx);
    if (dir.compression >= 2 && dir.compression <= 4)
        readerEndImage(ctx, dir.photometric != 0 ? 1 : 0, 0, nullptr);
    else if (dir.photometric == 3 && dir.palette && layout.bitsPerPlane <= 8)
        readerEndImage(ctx, 0x110, 16, dir.palette);
    else
        readerEndImage(ctx, dir.photometric == 0 && dir.alphaForm == kTiffAlphaAsIs ? 1 : 0, 0, nullptr);
    return result;
}

ImageResult readOldJpeg(Reader& r) {
    const Tags& t = r.t;
    TiffOldJpegTags o{};
    o.proc = t.jpegProc;
    o.interchangeLength = t.jpegInterchangeLength;
    o.restartInterval = t.jpegRestart;
    o.subsamplingTagged = t.subsamplingTagged;
    // One offset a component, inline when there is one.
    auto offsets = [&](const Span& sp, uint32_t* out, int32_t* count) {
        *count = 0;
        if (!sp.present || sp.count == 0 || sp.count > 4 || (sp.type != 3 && sp.type != 4)) return;
        for (uint32_t i = 0; i < sp.count; ++i) {
            const uint32_t size = sp.type == 3 ? 2 : 4;
            if (!r.inside(sp.pos + i * size, size) || !r.seek(sp.pos + i * size)) return;
            out[i] = size == 2 ? r.readU16() : r.readU32();
        }
        *count = int32_t(sp.count);
    };
    offsets(t.jpegQ, o.quantTables, &o.quantCount);
    offsets(t.jpegDc, o.dcTables, &o.dcCount);
    offsets(t.jpegAc, o.acTables, &o.acCount);
    // Six codes, as RATIONAL by the book, but SHORT, LONG and floats are met.
    const Span& rbw = t.refBlackWhite;
    const uint32_t size = rbw.type == 3 ? 2 : (rbw.type == 4 || rbw.type == 11) ? 4 : 8;
    if (rbw.present && rbw.count == 6 && (rbw.type == 3 || rbw.type == 4 || rbw.type == 5 || rbw.type == 10 ||
                                          rbw.type == 11 || rbw.type == 12) &&
        r.inside(rbw.pos, 6 * size) && r.seek(rbw.pos)) {
        o.refBlackWhiteTagged = true;
        for (double& v : o.refBlackWhite) {
            if (rbw.type == 3) {
                v = r.readU16();
            } else if (rbw.type == 4) {
                v = r.readU32();
            } else if (rbw.type == 11) {
                const uint32_t bits = r.readU32();
                float f;
                std::memcpy(&f, &bits, 4);
                v = f;
            } else if (rbw.type == 12) {
                const uint64_t bits = r.readU64();
                std::memcpy(&v, &bits, 8);
            } else {
                const uint32_t num = r.readU32(), den = r.readU32();
                v = den == 0 ? 0.0 : rbw.type == 10 ? double(int32_t(num)) / int32_t(den) : double(num) / den;
            }
            if (!std::isfinite(v)) o.refBlackWhiteTagged = false;
        }
    }
    return tiffReadOldJpeg(r.s, r.ctx, r.d, &o, tiffReadImage);
}

ImageResult readImage(Reader& r, uint32_t firstIfd, const char* formatText) {
    TiffDirectory& dir = *r.d;
    ReadContext* ctx = r.ctx;
    FileStream* s = r.s;
    dir.stripOffsets = uint32_t(streamTell(s));

    // Begun here: the descriptive tags give its resolution, the layout its shape.
    ImageHeaderRecord header;
    readerHeaderInit(&header);

    Walk walk{};
    walk.requested = readerGetPage(ctx, 0);
    if (walk.requested < 0) walk.requested = 0;
    ctx->imageCount = 0;
    const bool walked = walkIfds(r, firstIfd, &walk);
    if ((!walked || walk.pages == 0) && directoryCut(r, firstIfd)) return truncated(ctx);
    // The header is whole: a directory that cannot be used is damage, said so.
    if (!walked) return readerFail(ctx, kImageCorrupt, kFailBadHeader, "TIFF : the first directory is damaged !");
    ctx->imageCount = walk.pages;
    ImageResult result = readChosenIfd(r, walk.chosen);
    if (result == kImageReadError && directoryCut(r, walk.chosen)) return truncated(ctx);
    if (result == kImageReadError)
        return readerFail(ctx, kImageCorrupt, kFailBadHeader, "TIFF : the page's directory is damaged !");
    if (!result && r.t.neededValuesCut) return truncated(ctx);
    if (!result) result = settleDirectory(r);
    if (result) return result;
    readDescriptiveTags(r, &header);
    Layout layout{};
    result = planLayout(r, &layout);
    if (result) return result;

    // Old-style JPEG whose IFD points at a JPEG stream is read from that
    // stream, whatever the other tags say; a camera file without one is left
    // to the other readers.
    if (dir.compression == 6 && (dir.jpegInterchangeOffset > 0 || !dir.makeOffset)) return readOldJpeg(r);
    result = refuseUnsupported(r);
    if (result) return result;
    if (layout.tiled &&
        (!libraryCheckImageSize(dir.tileWidth, dir.tileLength, uint64_t(layout.bytesPerPlane) * layout.planes) ||
         dir.tileWidth > 65536 || dir.tileLength > 65536))
        return readerFail(ctx, kImageTryNext, kFailTooLarge, "TIFF : the tiles are too large !");
    result = loadDecoderTables(r);
    if (result) return result;
    fillHeader(r, layout, formatText, &header);
    if (dir.compression == 34676 && dir.photometric != 32844 && dir.photometric != 32845) return kImageTryNext;
    return decodeImage(r, layout, &header);
}

}  // namespace

ImageResult tiffReadImage(FileStream* s, ReadContext* ctx, const char* formatText) {
    bool big = false, bigTiff = false;
    uint32_t firstIfd = 0;
    const ImageResult result = readFileHeader(s, &big, &bigTiff, &firstIfd);
    if (result == kImageTryNext)
        fail(ctx, kFailUnsupported, "TIFF : BigTIFF with offsets other than 8 bytes is not read !");
    if (result == kImageCorrupt) readerSetTruncated(ctx, "TIFF");
    if (result) return result;
    TiffDirectory dir;
    std::memset(&dir, 0, sizeof dir);
    tiffDirectoryDefaults(&dir);
    dir.bigEndian = big;
    Reader r{s, ctx, &dir, s->size, Tags{}, bigTiff};
    const ImageResult read = readImage(r, firstIfd, formatText);
    tiffDirectoryRelease(&dir);
    return read;
}

ImageResult tiffRead(FileStream* stream, ReadContext* ctx) { return tiffReadImage(stream, ctx, nullptr); }

// ---- format table rows
extern const FormatDescriptor fmtTiff = {kFormatProbe, "tiff", "TIFF Revision 6", "tif,tim,tiff",
    tiffRead, tiffWriteImage, tiffWriteCaps, nullptr, {tiffMultiPageOpen, tiffMultiPageAdd, tiffMultiPageClose},
    nullptr, kFormatMultiPage | kFormatWritesIcc | kFormatWritesRowsInOrder | kFormatMostUsed, 0xC0C5EB};
extern const FormatDescriptor fmtG3n = {0, "g3n", "Imaging Fax", "g3n", tiffRead};
extern const FormatDescriptor fmtFx3 = {kFormatProbe, "fx3", "Fugawi Map", "fx3", tiffRead};
extern const FormatDescriptor fmtOls = {0, "ols", "Olympus Scan", "ols", tiffRead};
extern const FormatDescriptor fmtTx = {0, "tx", "Texture TX", "tx", tiffRead};
extern const FormatDescriptor fmtLsm = {0, "lsm", "Zeiss LSM", "lsm", tiffRead};
extern const FormatDescriptor fmtIpseq = {0, "ipseq", "ImagePro Sequence", "seq", tiffRead};
extern const FormatDescriptor fmtCpt = {0, "cpt", "Corel PhotoPaint 6.0", "cpt", tiffRead};
extern const FormatDescriptor fmtXif = {0, "xif", "Xerox DIFF", "xif", tiffRead};
extern const FormatDescriptor fmtEfx = {0, "efx", "Everex Everfax", "efx,ef3", tiffRead};
extern const FormatDescriptor fmtAdt = {0, "adt", "AdTech perfectfax", "adt", tiffRead};
extern const FormatDescriptor fmtF96 = {0, "f96", "Fremont Fax96", "f96", tiffRead};
extern const FormatDescriptor fmtStw = {kFormatProbe, "stw", "Neopaint Stamp", "stw", tiffRead};
extern const FormatDescriptor fmtTtf = {0, "ttf", "Optigraphics Tiled", "ttf", tiffRead};
extern const FormatDescriptor fmtCft = {0, "cft", "Optigraphics", "ctf", tiffRead};
extern const FormatDescriptor fmtGmf = {0, "gmf", "Gamma Fax", "gmf", tiffRead};
extern const FormatDescriptor fmtUni = {0, "uni", "Brother Fax", "uni", tiffRead};
extern const FormatDescriptor fmtFtf = {0, "ftf", "Faxable TIFF", "ftf", tiffRead};
