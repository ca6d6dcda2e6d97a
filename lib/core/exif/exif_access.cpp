// Accessors over the tag walk: tag lists, resolution, dates, GPS position,
// maker, orientation, single tags and the per-tag callback.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/core/exif/exif_internal.h"

namespace {

// ---- TagList ----
struct TagListWalk {
    TagList* list;
    int swap;              // requested order differs from the block's
    const uint8_t* tiff;   // the block's TIFF start
};

// Bytes per unit that changes with the byte order: 0 for bytes and text.
int swapUnit(int type) {
    // A rational counts as two 4-byte units, not one of 8: numerator and denominator are swapped
    // separately and keep their order.
    switch (type) {
    case kTiffShort:
    case kTiffSShort: return 2;
    case kTiffLong:
    case kTiffSLong:
    case kTiffRational:
    case kTiffSRational:
    case kTiffFloat:
    case kTiffIfd: return 4;
    case kTiffDouble: return 8;
    default: return 0;
    }
}

// Adds one tag to the list. It returns 1 on every path, so a failed allocation costs one entry and
// the walk goes on. The count is raised only once an entry is complete, which keeps half-built
// entries out of the list.
int tagListFromExifAdd(int kind, int tag, int type, int count, uint32_t size, uint8_t* value,
                       int be, void* user) {
    TagListWalk* s = static_cast<TagListWalk*>(user);
    TagList* list = s->list;
    if (!exifGrowArray(&list->entries, list->count, &list->capacity, 0)) return 1;
    TagEntry e{};
    e.tag = uint16_t(tag);
    e.type = uint16_t(type);
    e.ifdKind = kind;
    e.count = count;
    if (tag == kTagMakerNote) {
        // Copied as it stands; where it stood lets a writer mend its offsets.
        e.data = static_cast<uint8_t*>(std::malloc(size ? size : 1));
        // An empty value still asks for one byte, because malloc(0) may return null and would look
        // like a lack of memory here.
        if (!e.data) return 1;
        std::memcpy(e.data, value, size);
        e.dataLength = int32_t(size);
        // The offset from the TIFF start, which exifMakerNoteRebase needs as `from` when the note
        // is written at another place. The bytes are not swapped, even when the list has the other
        // byte order.
        e.value = int32_t(value - s->tiff);
        list->entries[list->count++] = e;
        return 1;
    }
    // Short values are also decoded into a plain number. Two SHORTs fill the four bytes but give
    // only the first one here; for text and for values over four bytes the number stays 0.
    if (size <= 4 && type != kTiffAscii) {
        if (type == kTiffByte || type == kTiffSByte) std::memcpy(&e.value, value, size);
        else if (type == kTiffShort || type == kTiffSShort) e.value = exifReadU16(value, be);
        else e.value = int32_t(exifReadU32(value, be));
    }
    // The bytes themselves travel too, also for short values: one number
    // cannot say what two SHORTs or four UNDEFINED bytes are in the other
    // byte order.
    e.data = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!e.data) return 1;  // the entry is dropped
    std::memcpy(e.data, value, size);
    e.dataLength = int32_t(size);
    // Each unit is reversed in place: with a unit of 4, the bytes 00 00 00 48 become 48 00 00 00.
    // Bytes left over after the last whole unit stay as they are.
    const int unit = swapUnit(type);
    if (s->swap && unit)
        for (uint32_t i = 0; i + unit <= size; i += uint32_t(unit))
            for (int a = 0, b = unit - 1; a < b; ++a, --b) {
                const uint8_t t = e.data[i + a];
                e.data[i + a] = e.data[i + b];
                e.data[i + b] = t;
            }
    list->entries[list->count++] = e;
    return 1;
}

// ---- Resolution ----
struct ResolutionWalk {
    uint32_t xNum, xDen, yNum, yDen;
    // Stays 0 when the block has no unit tag; exifFindResolution then treats the numbers as dots
    // per inch.
    int unit;
};

// Collects the three resolution tags whatever directory they come from. It does not stop early, so
// when a tag occurs twice the later value replaces the earlier one.
int exifResolutionCallback(int, int tag, int type, int count, uint32_t, uint8_t* value, int be,
                           void* user) {
    ResolutionWalk* r = static_cast<ResolutionWalk*>(user);
    if ((tag == kTagXResolution || tag == kTagYResolution) && type == kTiffRational && count == 1) {
        const uint32_t num = exifReadU32(value, be), den = exifReadU32(value + 4, be);
        if (tag == kTagXResolution) {
            r->xNum = num;
            r->xDen = den;
        } else {
            r->yNum = num;
            r->yDen = den;
        }
    } else if (tag == kTagResolutionUnit && type == kTiffShort && count == 1) {
        r->unit = exifReadU16(value, be);
    }
    return 1;
}

// Converting a double outside the int32_t range is undefined, so the limits are tested before the
// cast. The cast drops the fraction; callers that want rounding add 0.5 first.
int32_t clampDpi(double v) {
    if (v > 2147483647.0) return 2147483647;
    if (v < 0) return 0;
    return int32_t(v);
}

// ---- Dates ----
struct DatesWalk {
    // The index is the one dateSlot returns, and 1 << index is the matching ExifDateMask bit.
    ExifDateTime* dates[3];  // taken, digitized, modified
    int met;
};

// Reads "2021:03:05 10:20:30" as year 121, month 2, day 5. The value may lack a terminator, so at
// most 64 bytes are copied and ended here. Unless all six numbers are read, *out is left
// untouched; callers fill it beforehand and rely on that.
int exifParseDate(const uint8_t* text, uint32_t size, ExifDateTime* out) {
    char buf[65];
    const uint32_t n = size < 64 ? size : 64;
    std::memcpy(buf, text, n);
    buf[n] = 0;
    int y, mo, d, h, mi, s;
    const char* format = std::strchr(buf, '/') ? "%d/%d/%d %d:%d:%d" : "%d:%d:%d %d:%d:%d";
    if (std::sscanf(buf, format, &y, &mo, &d, &h, &mi, &s) != 6) return 0;
    out->year = y - 1900;
    out->month = mo - 1;
    out->day = d;
    out->hour = h;
    out->minute = mi;
    out->second = s;
    // The weekday is not worked out, and a negative dst means "unknown" to the C library's time
    // functions.
    out->weekday = -1;
    out->yearDay = 0;
    out->dst = -1;
    return 1;
}

// Maps a tag to its place in DatesWalk, or -1 for other tags. forEachCallback uses it too, to tell
// date texts from ordinary ones.
int dateSlot(int tag) {
    if (tag == kTagDateTaken) return 0;
    if (tag == kTagDateDigitized) return 1;
    if (tag == kTagDateTime) return 2;
    return -1;
}

int exifDatesCallback(int, int tag, int type, int, uint32_t size, uint8_t* value, int,
                      void* user) {
    DatesWalk* d = static_cast<DatesWalk*>(user);
    const int slot = dateSlot(tag);
    if (slot >= 0 && type == kTiffAscii) {
        exifParseDate(value, size, d->dates[slot]);
        // The bit is set even when the text could not be parsed: it only says that the tag was
        // met. Whether a date is usable is decided in exifGetDates from the year.
        d->met |= 1 << slot;
    }
    // 7 is all three slots (1 + 2 + 4); returning 0 then ends the walk.
    return d->met != 7;
}

// ---- GPS ----
struct GpsWalk {
    double lat, lon, alt;
    int south, west, below;
    int have;        // bits: 1 lat, 2 lon, 4 lat ref, 8 lon ref, 16 alt, 32 alt ref
    int wantAlt;
};

// Turns three rationals of 8 bytes each into decimal degrees. Degrees and minutes need a
// denominator other than 0, while seconds without one are left out: 48/1, 30/1, 0/0 gives 48.5. On
// failure *out is not written.
int coordinate(int type, uint32_t size, const uint8_t* v, int be, double* out) {
    if ((type != kTiffRational && type != kTiffSRational) || size != 24) return 0;
    int64_t n[3], d[3];
    for (int i = 0; i < 3; ++i) exifReadRational(v + 8 * i, type, be, &n[i], &d[i]);
    if (d[0] == 0 || d[1] == 0) return 0;
    double r = double(n[0]) / double(d[0]) + double(n[1]) / double(d[1]) / 60.0;
    if (d[2] != 0) r += double(n[2]) / double(d[2]) / 3600.0;
    *out = r;
    return 1;
}

int exifGpsCallback(int kind, int tag, int type, int, uint32_t size, uint8_t* value, int be,
                    void* user) {
    GpsWalk* g = static_cast<GpsWalk*>(user);
    if (kind != kExifIfdGps) return 1;
    switch (tag) {
    // The references only set sign flags. They may come before or after the numbers they belong
    // to, so the sign is applied in exifFindGpsPosition, after the walk.
    case 1: g->south = value[0] != 'N'; g->have |= 4; break;
    case 3: g->west = value[0] == 'W'; g->have |= 8; break;
    case 2: if (coordinate(type, size, value, be, &g->lat)) g->have |= 1; break;
    case 4: if (coordinate(type, size, value, be, &g->lon)) g->have |= 2; break;
    case 5: g->below = value[0] != 0; g->have |= 32; break;
    case 6:
        if ((type == kTiffRational || type == kTiffSRational) && size == 8) {
            int64_t n, d;
            exifReadRational(value, type, be, &n, &d);
            if (d != 0) {
                g->alt = double(n) / double(d);
                g->have |= 16;
            }
        }
        break;
    default: break;
    }
    // 15 is both coordinates with their references; 63 adds the altitude and its reference. If one
    // of them is absent, the walk runs through to its end.
    const int need = g->wantAlt ? 63 : 15;
    return (g->have & need) != need;
}

// ---- Single values ----
struct InteropWalk {
    char* out;
    int found;
};

// Tag numbers are unique only within a directory kind: 1 is also the latitude reference among the
// GPS tags, so the kind must be tested. The size of 4 fits the caller's array exactly, as with
// "R98" and its terminator.
int interopCallback(int kind, int tag, int type, int, uint32_t size, uint8_t* value, int, void* user) {
    InteropWalk* s = static_cast<InteropWalk*>(user);
    if (kind == kExifIfdInterop && tag == 1 && type == kTiffAscii && size == 4) {
        std::memcpy(s->out, value, 4);
        s->found = 1;
        return 0;
    }
    return 1;
}

struct MakeWalk {
    char text[257];
    int found;
};

int makeCallback(int kind, int tag, int type, int, uint32_t size, uint8_t* value, int, void* user) {
    MakeWalk* s = static_cast<MakeWalk*>(user);
    if (kind == kExifIfd0 && tag == kTagMake && !s->found) {
        exifFormatValue(s->text, sizeof s->text, tag, type, size, value, 0);
        s->found = 1;
        return 0;
    }
    return 1;
}

struct OrientationWalk {
    int32_t value;
};

// The first orientation tag decides. If its type or count does not fit, the walk still stops and
// the value stays at -1, which the caller reports as not found.
int orientationCallback(int, int tag, int type, int count, uint32_t, uint8_t* value, int be,
                        void* user) {
    if (tag != kTagOrientation) return 1;
    if (type == kTiffShort && count == 1) static_cast<OrientationWalk*>(user)->value = exifReadU16(value, be);
    return 0;
}

// ---- For each ----
struct ForEachWalk {
    ExifForEachCallback callback;
    void* user;
};

int forEachCallback(int kind, int tag, int type, int, uint32_t size, uint8_t* value, int be,
                    void* user) {
    ForEachWalk* s = static_cast<ForEachWalk*>(user);
    ExifTagValue v;
    // Clears the whole union, so a date text that cannot be parsed reaches the callback as an
    // all-zero date instead of stray memory.
    std::memset(&v, 0, sizeof v);
    v.ifdKind = kind;
    v.tag = tag;
    v.valueKind = kExifValueNone;
    const bool gps = kind == kExifIfdGps;
    if (gps && (tag == 1 || tag == 3 || tag == 5)) {
        v.valueKind = kExifValueSigned;
        v.v.integer = value[0];
    } else if (gps && (tag == 2 || tag == 4) && (type == kTiffRational || type == kTiffSRational) &&
               size == 24) {
        for (int i = 0; i < 3; ++i) {
            const int32_t num = int32_t(exifReadU32(value + 8 * i, be));
            const int32_t den = int32_t(exifReadU32(value + 8 * i + 4, be));
            if (den == 0) return 1;  // not handed over at all
            v.v.gps[2 * i] = num;
            v.v.gps[2 * i + 1] = den;
        }
        v.valueKind = kExifValueGpsCoord;
    } else {
        // Types without a case, such as BYTE or UNDEFINED, are still handed over, with
        // kExifValueNone and only the kind and tag filled in.
        switch (type) {
        case kTiffAscii:
            if (dateSlot(tag) >= 0) {
                v.valueKind = kExifValueDate;
                exifParseDate(value, size, &v.v.date);
            } else {
                v.valueKind = kExifValueText;
                // The text is not copied: the callback gets the pointer the walk supplied and must
                // go by the size.
                v.v.text.bytes = value;
                v.v.text.size = int32_t(size);
            }
            break;
        case kTiffSShort: v.valueKind = kExifValueSigned; v.v.integer = exifReadU16(value, be); break;
        case kTiffSLong: v.valueKind = kExifValueSigned; v.v.integer = int32_t(exifReadU32(value, be)); break;
        case kTiffShort: v.valueKind = kExifValueUnsigned; v.v.integer = exifReadU16(value, be); break;
        // The field is signed, so a LONG of 4294967295 arrives as -1. The value kind tells the
        // receiver to cast it back to uint32_t.
        case kTiffLong: v.valueKind = kExifValueUnsigned; v.v.integer = int32_t(exifReadU32(value, be)); break;
        case kTiffRational:
        case kTiffSRational:
            v.valueKind = kExifValueRational;
            v.v.rational.numerator = int32_t(exifReadU32(value, be));
            v.v.rational.denominator = int32_t(exifReadU32(value + 4, be));
            break;
        default: break;
        }
    }
    s->callback(&v, s->user);
    return 1;
}

// ---- Tag text ----
struct TagTextWalk {
    int mask;
    int tag;
    // Malloc'ed by the callback, then passed on to the caller of exifFindTagData. Null means no
    // match or no memory.
    char* data;
    int32_t size;
};

bool isXpTag(int tag) { return tag >= 40091 && tag <= 40095; }

// value plus two zero bytes; the caller reports the size.
char* copyWithTerminator(const uint8_t* value, uint32_t size) {
    // Widened before the addition, so that a size close to the 32-bit limit cannot wrap. Two zero
    // bytes end a UTF-16 text as well as an 8-bit one.
    char* out = static_cast<char*>(std::malloc(size_t(size) + 2));
    if (!out) return nullptr;
    std::memcpy(out, value, size);
    out[size] = 0;
    out[size + 1] = 0;
    return out;
}

// Stops at the first tag that matches both mask and number. The raw forms are tried first;
// whatever is left becomes display text through the formatters.
int exifTagTextCallback(int kind, int tag, int type, int, uint32_t size, uint8_t* value, int be,
                        void* user) {
    TagTextWalk* s = static_cast<TagTextWalk*>(user);
    if (!(kind & s->mask) || tag != s->tag) return 1;
    if (kind == kExifIfd0 && type == kTiffByte && isXpTag(tag)) {
        s->data = copyWithTerminator(value, size);
        s->size = int32_t(size);
        return 0;
    }
    if (type == kTiffUndefined && tag == kTagUserComment && size > 8 &&
        strncasecmp(reinterpret_cast<const char*>(value), "UNICODE", 7) == 0) {
        s->data = copyWithTerminator(value, size);
        // The text starts after the 8-byte character code. In a big-endian block its byte pairs
        // are swapped, so the result is little-endian in either case: 00 41 becomes 41 00.
        if (s->data && be)
            for (uint32_t i = 8; i + 1 < size; i += 2) {
                const char t = s->data[i];
                s->data[i] = s->data[i + 1];
                s->data[i + 1] = t;
            }
        s->size = int32_t(size) + 2;
        return 0;
    }
    if (type == kTiffUndefined && (tag == kTagUserComment || tag == 270 || isXpTag(tag))) {
        s->data = copyWithTerminator(value, size);
        s->size = int32_t(size) + 2;
        return 0;
    }
    char text[1024];
    if (type == kTiffUndefined) {
        exifFormatValue(text, 256, tag, type, size, value, be);
    } else {
        ExifTagRow* table = exifTableForKind(kind);
        exifFormatByTable(text, sizeof text, tag, type, size, value, table, be, nullptr);
        if (kind == kExifIfdGps)
            exifFormatGps(text, sizeof text, exifFindRow(table, tag), tag, size, value, be);
    }
    s->data = strdup(text);
    // Measured on the local buffer, so it holds even if strdup fails. Here the size includes the
    // one terminator.
    s->size = int32_t(std::strlen(text)) + 1;
    return 0;
}

}  // namespace

TagList* tagListFromExif(const MetadataBlock* chain, int order) {
    exifEnsureTagNames();
    const MetadataBlock* node = exifFindNode(chain);
    if (!node) return nullptr;
    TagList* list = static_cast<TagList*>(std::calloc(1, sizeof(TagList)));
    if (!list) return nullptr;
    int blockBe = 0;
    // 14 bytes are the 6 of the Exif signature plus the 8 of a TIFF header. 0x4D is the 'M' of the
    // big-endian mark "MM".
    if (node->size >= 14) blockBe = node->data[6] == 0x4D;
    list->bigEndian = order < 0 ? blockBe : order == 0;
    TagListWalk s{list, list->bigEndian != blockBe, node->data + 6};
    exifWalkTags(node->data, uint32_t(node->size), 255, kWalkCopy, tagListFromExifAdd, &s);
    return list;
}

bool exifFindResolution(const MetadataBlock* chain, int32_t* xDpi, int32_t* yDpi) {
    exifEnsureTagNames();
    ResolutionWalk r{};
    bool found = false;
    for (const MetadataBlock* n = exifFindNode(chain); n && !found; n = exifNextNode(n)) {
        // Cleared for each block, so that the width of one is never paired with the height of
        // another.
        r = ResolutionWalk{};
        exifWalkTags(n->data, uint32_t(n->size), kExifIfdExif, kWalkEdit, exifResolutionCallback, &r);
        found = r.xNum > 0 && r.yNum > 0;
    }
    int32_t x = 0, y = 0;
    if (found && r.xDen > 0 && r.yDen > 0) {
        if (r.unit == 1) {
            // No unit: the numbers are an aspect, the picture gets the usual 72 dpi.
            x = y = 72;
        } else if (r.unit == 3) {
            // Unit 3 is dots per centimetre: 118/1 gives 299.72, plus 0.5, so 300 dpi.
            x = clampDpi(double(r.xNum) * 2.54 / r.xDen + 0.5);
            y = clampDpi(double(r.yNum) * 2.54 / r.yDen + 0.5);
        } else {
            // Whole-number division, so the fraction is dropped: 725/10 gives 72.
            x = clampDpi(double(r.xNum / r.xDen));
            y = clampDpi(double(r.yNum / r.yDen));
        }
    }
    if (xDpi) *xDpi = x;
    if (yDpi) *yDpi = y;
    // The outputs are written even when the result is false. They are 0 if the block had no usable
    // numbers, otherwise the values that fell outside 1 to 15999.
    return x >= 1 && x <= 15999 && y >= 1 && y <= 15999;
}

int exifGetDates(const MetadataBlock* chain, ExifDateTime* taken, ExifDateTime* digitized,
                 ExifDateTime* modified) {
    // Stand in for the dates the caller did not ask for, so the callback can write to all three
    // slots without testing for null.
    ExifDateTime scratch[3];
    DatesWalk d{{taken ? taken : &scratch[0], digitized ? digitized : &scratch[1],
                 modified ? modified : &scratch[2]},
                0};
    for (ExifDateTime* t : d.dates) {
        std::memset(t, 0, sizeof *t);
        t->year = -999999;
    }
    exifWalkChain(chain, kExifIfd0 | kExifIfdExif, kWalkDates, exifDatesCallback, &d);
    // A year of -98 is 1802. Both the -999999 set above and a blank "0000:00:00 00:00:00", which
    // parses to -1900, fall below it and are not reported.
    int mask = 0;
    for (int i = 0; i < 3; ++i)
        if (d.dates[i]->year >= -98) mask |= 1 << i;
    return mask;
}

bool exifFindGpsPosition(const MetadataBlock* chain, double* latitude, double* longitude,
                       double* altitude) {
    GpsWalk g{};
    // Asking for the altitude also changes when the walk may stop, as the callback then waits for
    // two more tags.
    g.wantAlt = altitude != nullptr;
    exifWalkChain(chain, kExifIfdGps, kWalkSearch, exifGpsCallback, &g);
    if (latitude) *latitude = (g.have & 1) ? (g.south ? -g.lat : g.lat) : 0.0;
    if (longitude) *longitude = (g.have & 2) ? (g.west ? -g.lon : g.lon) : 0.0;
    if (altitude) *altitude = (g.have & 16) ? (g.below ? -g.alt : g.alt) : 0.0;
    // Any one GPS field is enough for true. A coordinate that was not read is returned as 0.0, and
    // one without its reference as positive.
    return g.have != 0;
}

bool exifFindInteropIndex(const MetadataBlock* chain, char out[4]) {
    InteropWalk s{out, 0};
    exifWalkChain(chain, kExifIfdExif | kExifIfdInterop, kWalkSearch, interopCallback, &s);
    return s.found;
}

bool exifFindMakerName(const MetadataBlock* chain, char** name) {
    static const char* const kWords[][2] = {
        {"canon", nullptr}, {"olympus", nullptr}, {"fujifilm", nullptr}, {"nikon", nullptr},
        {"casio", nullptr}, {"minolta", nullptr}, {"konica minolta", nullptr},
        {"sigma", nullptr}, {"foveon", "sigma"}, {"sanyo", nullptr}, {"pentax", nullptr},
        {"panasonic", nullptr}};
    MakeWalk s{};
    exifWalkChain(chain, 0, kWalkSearch, makeCallback, &s);
    if (!s.found) return false;
    const char* text = s.text;
    // Compares only the start, ignoring case: "NIKON CORPORATION" becomes "NIKON", and a Foveon
    // make is reported as "SIGMA". A make that is not in the table is kept whole.
    for (const auto& w : kWords)
        if (strncasecmp(s.text, w[0], std::strlen(w[0])) == 0) {
            text = w[1] ? w[1] : w[0];
            break;
        }
    // Copied before the upper-casing, since text may point to a string literal that must not be
    // written to.
    char* out = strdup(text);
    if (!out) return false;
    for (char* p = out; *p; ++p) *p = char(std::toupper(static_cast<unsigned char>(*p)));
    *name = out;
    return true;
}

bool exifFindOrientation(const MetadataBlock* chain, int32_t* orientation) {
    OrientationWalk s{-1};
    exifWalkChain(chain, kExifIfdExif, kWalkEdit, orientationCallback, &s);
    // A stored SHORT is never negative, so -1 can only mean that nothing was read. The number
    // itself is passed on as stored.
    if (s.value < 0) return false;
    if (orientation) *orientation = s.value;
    return true;
}

void exifForEachTag(const MetadataBlock* chain, ExifForEachCallback callback, void* user) {
    if (!callback) return;
    ForEachWalk s{callback, user};
    // Thumbnail and maker note directories are not part of the mask.
    exifWalkChain(chain, kExifIfd0 | kExifIfdExif | kExifIfdInterop | kExifIfdGps, kWalkEdit,
                  forEachCallback, &s);
}

bool exifFindTagData(const MetadataBlock* chain, int32_t ifdMask, int32_t tag, char** data,
                   int32_t* size) {
    TagTextWalk s{ifdMask, tag, nullptr, 0};
    exifWalkChain(chain, 255, kWalkSearch, exifTagTextCallback, &s);
    if (!s.data) return false;
    // Ownership goes to the caller, who frees it with free(). A caller passing null only wants to
    // know whether the tag exists or how large it is, so the copy is released here.
    if (data) *data = s.data;
    else std::free(s.data);
    if (size) *size = s.size;
    return true;
}

// Returns the same bytes as exifFindTagData but without their size, so a UTF-16 value has to be
// read up to its two zero bytes.
char* exifGetTagText(const MetadataBlock* chain, int32_t ifdMask, int32_t tag) {
    char* data = nullptr;
    return exifFindTagData(chain, ifdMask, tag, &data, nullptr) ? data : nullptr;
}
