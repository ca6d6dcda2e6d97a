// Maker notes: the decoder is chosen by the maker of the Make tag and by a
// signature at the start of the note; the walkers add each value they know
// to the maker-note group. Makers count offsets from different bases, so
// every offset is checked against the bytes it is counted in before use, and
// no value may be larger than the note that holds it.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/core/exif/makernote.h"

namespace {

constexpr size_t kTextBytes = 1024;

struct TranslationGroup {
    uint32_t id;
    ExifTagRow* table;
};

const TranslationGroup kMakerGroups[] = {
    {40976, kCanonSingleTable}, {40977, kCanonSettingsTable}, {40978, kCanonShotTable},
    {40992, kNikon1Table},      {41008, kNikon2Table},        {41024, kCasio1Table},
    {41040, kCasio2Table},      {41056, kFujifilmTable},      {41072, kOlympusTable},
    {41088, kSigmaTable},       {41104, kSanyoTable},         {41120, kMinoltaTable},
    {41136, kMinoltaSettingsTable}, {41152, kPanasonicTable}, {41168, kPentaxTable},
};

void appendf(std::string* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string* s, const char* format, ...) {
    char buf[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (!s->empty()) *s += ' ';
    *s += buf;
}

void copyOut(char* out, size_t outSize, const std::string& s) { std::snprintf(out, outSize, "%s", s.c_str()); }

// Text bytes of an ASCII or UNDEFINED value: at most 255, cut at the row's
// expected count, ending at the first zero byte.
void bytesText(char* out, size_t outSize, const uint8_t* value, uint32_t size, const ExifTagRow* row) {
    size_t n = size < 255 ? size : 255;
    if (row->count > 0 && n > size_t(row->count)) n = size_t(row->count);
    if (n > outSize - 1) n = outSize - 1;
    std::memcpy(out, value, n);
    out[n] = 0;
}

// The text of a value without an enumeration: up to eight elements.
void typeText(char* out, size_t outSize, const ExifTagRow* row, int type, const uint8_t* value, uint32_t size,
              int be) {
    out[0] = 0;
    if (type == kTiffAscii || type == kTiffUndefined) return bytesText(out, outSize, value, size, row);
    const int tsize = exifTypeSize(type);
    if (tsize <= 0) return;
    uint32_t n = size / uint32_t(tsize);
    if (n > 8) n = 8;
    std::string s;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* v = value + size_t(i) * size_t(tsize);
        switch (type) {
        case kTiffByte: appendf(&s, "%d", v[0]); break;
        case kTiffShort: appendf(&s, "%d", exifReadU16(v, be)); break;
        case kTiffLong:
        case kTiffIfd: appendf(&s, "%u", exifReadU32(v, be)); break;
        // Signed types keep their sign.
        case kTiffSByte: appendf(&s, "%d", int(int8_t(v[0]))); break;
        case kTiffSShort: appendf(&s, "%d", int(int16_t(exifReadU16(v, be)))); break;
        case kTiffSLong: appendf(&s, "%d", int32_t(exifReadU32(v, be))); break;
        case kTiffRational:
        case kTiffSRational: {
            int64_t num, den;
            exifReadRational(v, type, be, &num, &den);
            char buf[64];
            exifFormatRational(buf, sizeof buf, num, den);
            appendf(&s, "%s", buf);
            break;
        }
        case kTiffFloat:
        case kTiffDouble: {
            char buf[64];
            exifFormatFloat(buf, sizeof buf, exifReadValue(v, uint32_t(tsize), type, be), "%.6f");
            appendf(&s, "%s", buf);
            break;
        }
        default: break;
        }
    }
    copyOut(out, outSize, s);
}

const char* enumTextFor(const ExifTagRow* row, int64_t key) {
    if (!row->enums) return nullptr;
    for (const ExifEnumRow* e = row->enums; e->value != -1; ++e)
        if (e->value == key) return exifEnumRowText(e);
    return nullptr;
}

// The integer type that reads an enumeration key from a value of this type.
int keyType(int type) {
    switch (type) {
    case kTiffShort:
    case kTiffSShort: return kTiffShort;
    case kTiffLong:
    case kTiffSLong: return kTiffLong;
    default: return kTiffByte;
    }
}

// The text of one array element or single value: the formatter first, then
// the enumeration, then the number.
void elementText(char* out, size_t outSize, const ExifTagRow* row, const uint8_t* value, uint32_t bytes, int be,
                 MakerFormatter formatter, ExifDirectory* group) {
    out[0] = 0;
    const uint32_t v = bytes == 2 ? exifReadU16(value, be) : exifReadU32(value, be);
    if (formatter) formatter(row, value, row->type, bytes, be, out, outSize, group);
    if (out[0]) return;
    if (const char* text = enumTextFor(row, v)) copyOut(out, outSize, text);
    else if (row->type == kTiffLong) std::snprintf(out, outSize, "%u", v);
    else std::snprintf(out, outSize, "%d", int32_t(v));
}

bool caseEqual(const uint8_t* bytes, uint64_t size, const char* sig, size_t n) {
    if (size < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(bytes[i]) != std::tolower(uint8_t(sig[i]))) return false;
    return true;
}

// 1 big-endian, 0 little-endian, -1 when the two bytes are no order mark.
int orderMark(const uint8_t* p) {
    if (p[0] == 'M' && p[1] == 'M') return 1;
    if (p[0] == 'I' && p[1] == 'I') return 0;
    return -1;
}

enum class Tail { Link, None };

// Calls back with each usable entry of the n entries of the directory at ifd
// of `entries`: a known type, 1 to 2^31-1 values, no larger than the note,
// and, when longer than its 4-byte field, inside `values` at its offset.
template <typename F>
void eachNoteEntry(const IfdBlock& entries, uint64_t ifd, uint32_t n, const IfdBlock& values, uint64_t noteSize,
                   F&& each) {
    for (uint32_t i = 0; i < n; ++i) {
        IfdEntry f;
        if (!ifdEntryAt(entries, ifd, i, &f)) break;
        if (f.type >= kTiffTypeCount || int32_t(f.count) < 1) continue;
        if (f.valueBytes == 0 || f.valueBytes > noteSize) continue;
        const uint8_t* value = entries.data + f.fieldAt;
        if (f.valueBytes > 4) {
            if (!values.inside(f.field, f.valueBytes)) continue;
            value = values.data + f.field;
        }
        each(int(f.tag), int(f.type), value, uint32_t(f.valueBytes));
    }
}

// The entries of a directory at ifd of the bytes [base, base + length).
// Tail::Link wants room for the next-directory link (or exactly 0 or 2 bytes
// left); Tail::None only needs the entry table to fit.
void walkEntries(const uint8_t* base, uint64_t length, uint64_t ifd, uint64_t noteSize, ExifTagRow* table, int be,
                 MakerFormatter formatter, ExifDirectory* group, Tail tail) {
    const IfdBlock block{base, length, be != 0};
    if (!block.inside(ifd, 2)) return;
    const uint32_t n = ifdEntryCount(block, ifd);
    const uint64_t tableEnd = ifd + 2 + uint64_t(kIfdEntryBytes) * n;
    if (tableEnd > length) return;
    const uint64_t left = length - tableEnd;
    if (tail == Tail::Link && left < 4 && left != 0 && left != 2) return;
    eachNoteEntry(block, ifd, n, block, noteSize, [&](int tag, int type, const uint8_t* value, uint32_t size) {
        makerNoteAddTag(tag, type, value, size, table, be, formatter, group);
    });
}

// The 12-byte entries after a count at the note's start (Canon, Minolta):
// values of up to 4 bytes in the entry, longer ones at their offset from the
// TIFF start. Calls back with each value that lies inside the block.
template <typename F>
void walkCountedNote(const uint8_t* note, uint64_t noteSize, const uint8_t* tiff, uint64_t length, uint32_t n,
                     int be, F&& each) {
    eachNoteEntry(IfdBlock{note, noteSize, be != 0}, 0, n, IfdBlock{tiff, length, be != 0}, noteSize, each);
}

void decodeRicoh(const ExifParseState* s, const uint8_t* note, uint64_t noteSize, ExifDirectory* group) {
    const int32_t before = group->count;
    walkEntries(note, noteSize, 8, noteSize, kRicohTable, 1, nullptr, group, Tail::Link);
    // The second-level directory is followed once; its table has no pointer
    // rows, so it cannot lead anywhere else.
    for (int32_t i = before; i < group->count; ++i) {
        const ExifTagEntry& e = group->entries[i];
        if (e.tag != 16385 || !e.value || e.size < 4) continue;
        const uint32_t offset = exifReadU32(e.value, 1);
        walkEntries(s->tiff, s->length, offset, noteSize, kRicohSubTable, 1, nullptr, group, Tail::Link);
        break;
    }
}

void decodeMinolta(const ExifParseState* s, const uint8_t* note, uint64_t noteSize, ExifDirectory* group) {
    const int be = s->bigEndian;
    if (noteSize < 2) return;
    const uint32_t n = exifReadU16(note, be);
    if (n == 0 || uint64_t(n) * 8 >= noteSize || note[0] == '+' || note[1] == 'M') return;
    walkCountedNote(note, noteSize, s->tiff, s->length, n, be,
                    [&](int tag, int type, const uint8_t* value, uint32_t size) {
                        if (tag == 1 || tag == 3)
                            makerNoteDecodeArray(kMinoltaSettingsTable, value, size / 4, size, 1,
                                                 minoltaFormatSetting, group);
                        else
                            makerNoteAddTag(tag, type, value, size, kMinoltaTable, be, minoltaFormatVersion, group);
                    });
}

void decodeCanon(const ExifParseState* s, const uint8_t* note, uint64_t noteSize, ExifDirectory* group) {
    const int be = s->bigEndian;
    if (noteSize < 2) return;
    const uint32_t n = exifReadU16(note, be);
    if (int64_t(n) * 12 - 10 >= int64_t(noteSize)) return;
    walkCountedNote(note, noteSize, s->tiff, s->length, n, be,
                    [&](int tag, int, const uint8_t* value, uint32_t size) {
                        canonDecodeSubtag(tag, value, size, be, group);
                    });
}

}  // namespace

int32_t makerToInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return int32_t(v);
}

ExifTagRow* makerFindRow(ExifTagRow* table, int tag) {
    if (!table) return nullptr;
    for (ExifTagRow* r = table; r->name; ++r)
        if (r->tag == tag) return r;
    return nullptr;
}

ExifTagRow* exifMakerNoteTable(uint32_t groupId) {
    for (const TranslationGroup& g : kMakerGroups)
        if (g.id == groupId) return g.table;
    return nullptr;
}

void makerNoteWalkIfd(const uint8_t* base, uint64_t length, uint64_t ifd, uint64_t noteSize, ExifTagRow* table,
                      int bigEndian, MakerFormatter formatter, ExifDirectory* group) {
    walkEntries(base, length, ifd, noteSize, table, bigEndian, formatter, group, Tail::Link);
}

void makerNoteAddTag(int tag, int type, const uint8_t* value, uint32_t size, ExifTagRow* table, int be,
                     MakerFormatter formatter, ExifDirectory* group) {
    ExifTagRow* row = makerFindRow(table, tag);
    if (!row || size == 0) return;
    // A SHORT value serves a LONG row and a signed rational a RATIONAL one.
    const bool accepted = row->type == 0 || row->type == type || (row->type == kTiffLong && type == kTiffShort) ||
                          (row->type == kTiffRational && type == kTiffSRational);
    if (!accepted) return;
    char text[kTextBytes];
    text[0] = 0;
    if (row->enums) {
        ExifTagRow keyed = *row;
        keyed.type = keyType(type);
        char enumText[kTextBytes];
        const int found = exifEnumText(&keyed, value, size, be, enumText, sizeof enumText);
        copyOut(text, sizeof text, enumText);
        if (formatter) formatter(row, value, type, size, be, text, sizeof text, group);
        if (found) copyOut(text, sizeof text, enumText);
    } else {
        typeText(text, sizeof text, row, type, value, size, be);
        if (formatter) formatter(row, value, type, size, be, text, sizeof text, group);
    }
    exifDirectoryAddTag(group, tag, type, exifRowName(row), size, value, text);
}

void makerNoteDecodeArray(ExifTagRow* table, const uint8_t* value, uint32_t count, uint32_t size, int be,
                          MakerFormatter formatter, ExifDirectory* group) {
    char text[kTextBytes];
    for (uint32_t i = 0; i < count; ++i) {
        const ExifTagRow* row = makerFindRow(table, int(i));
        if (!row) continue;
        const uint32_t bytes = row->type == kTiffShort ? 2 : 4;
        const uint64_t at = uint64_t(i) * bytes;
        if (at + bytes > size) break;
        elementText(text, sizeof text, row, value + at, bytes, be, formatter, group);
        exifDirectoryAddTag(group, int(i), row->type, exifRowName(row), bytes, value + at, text);
    }
}

void makerNoteDecodeWords(ExifTagRow* row, int entryTag, const uint8_t* value, uint32_t size, int be,
                          MakerFormatter formatter, ExifDirectory* group) {
    if (!row || size == 0) return;
    char text[kTextBytes];
    if (row->type == kTiffAscii) {
        if (int64_t(size) != row->count) return;
        const size_t n = size < 512 ? size : 512;
        std::memcpy(text, value, n);
        text[n] = 0;
        exifDirectoryAddTag(group, entryTag, kTiffAscii, exifRowName(row), 0, value, text);
        return;
    }
    const uint32_t bytes = row->type == kTiffShort ? 2 : 4;
    if (size < bytes) return;
    elementText(text, sizeof text, row, value, bytes, be, formatter, group);
    exifDirectoryAddTag(group, entryTag, row->type, exifRowName(row), bytes, value, text);
}

void canonDecodeSubtag(int tag, const uint8_t* value, uint32_t size, int be, ExifDirectory* group) {
    switch (tag) {
    // Both arrays begin with a word giving their length; cameras write the
    // byte size into either, so elements are only read within the value.
    case 1: {
        if (size < 2) return;
        uint32_t bytes = exifReadU16(value, be);
        if (bytes > size) bytes = size;
        makerNoteDecodeArray(kCanonSettingsTable, value, bytes / 2, bytes, be, canonFormatSetting, group);
        return;
    }
    case 4: {
        if (size < 2) return;
        uint32_t count = exifReadU16(value, be);
        if (count > size / 2) count = size / 2;
        makerNoteDecodeArray(kCanonShotTable, value, count, count * 2, be, canonFormatShotInfo, group);
        return;
    }
    case 6: case 7: case 9: case 12:
        return makerNoteDecodeWords(makerFindRow(kCanonSingleTable, tag), 0, value, size, be, nullptr, group);
    case 8:
        return makerNoteDecodeWords(makerFindRow(kCanonSingleTable, tag), 0, value, size, be, canonFormatImageNumber,
                                    group);
    case 16:
        return makerNoteDecodeWords(makerFindRow(kCanonSingleTable, tag), 16, value, size, be, makerFormatUnsigned,
                                    group);
    case 13:
        // Kept raw for the lens pass.
        return exifDirectoryAddTag(group, 13, kTiffUndefined, "LensID", size, value, nullptr);
    default: return;
    }
}

void exifDecodeMakerNote(ExifParseState* s) {
    ExifDirectory* group = exifTreeGroup(s->tree, kExifIfdMakerNote);
    if (!group || !s->makerNote || s->makerNoteSize == 0) return;
    const uint8_t* note = s->makerNote;
    const uint64_t size = s->makerNoteSize;
    // The parse only records a note that lies inside the block.
    if (note < s->tiff || uint64_t(note - s->tiff) > s->length || size > s->length - uint64_t(note - s->tiff)) return;
    const uint64_t at = uint64_t(note - s->tiff);
    const uint8_t* tiff = s->tiff;
    const uint64_t length = s->length;
    const int be = s->bigEndian;
    auto starts = [&](const char* sig, size_t n) { return caseEqual(note, size, sig, n); };

    switch (s->makerCode) {
    case 11:
        if (starts("RICOH", 5)) decodeRicoh(s, note, size, group);
        return;
    case 3:
        if (starts("FUJIFILM", 8) && size >= 10)
            makerNoteWalkIfd(note, size, exifReadU16(note + 8, 0), size, kFujifilmTable, 0, nullptr, group);
        return;
    case 2:
        if (!starts("OLYMP", 5)) return;
        if (size >= 12 && orderMark(note + 8) >= 0)
            makerNoteWalkIfd(note, size, 12, size, kOlympusTable, orderMark(note + 8), olympusEntryCallback, group);
        else
            makerNoteWalkIfd(tiff, length, at + 8, size, kOlympusTable, be, nullptr, group);
        return;
    case 10:
        if (starts("AOC\0", 4)) {
            if (size >= 6 && orderMark(note + 4) >= 0)
                makerNoteWalkIfd(tiff, length, at + 6, size, kPentaxTable, orderMark(note + 4), pentaxFormatTag, group);
        } else if (starts("PENTAX", 6) || starts("Asahi", 5)) {
            // These notes count their offsets from the note's own start.
            if (size >= 10 && orderMark(note + 8) >= 0)
                makerNoteWalkIfd(note, size, 10, size, kPentaxTable, orderMark(note + 8), pentaxFormatTag, group);
        }
        return;
    case 9:
        if (starts("Panasonic\0", 10) && size >= 14)
            walkEntries(tiff, at + size, at + 12, size, kPanasonicTable, 0, nullptr, group, Tail::None);
        return;
    case 7:
        if (starts("sigma", 5) || starts("foveo", 5))
            makerNoteWalkIfd(tiff, length, at + 10, size, kSigmaTable, be, nullptr, group);
        return;
    case 8:
        if (starts("sanyo", 5)) makerNoteWalkIfd(tiff, length, at + 8, size, kSanyoTable, be, nullptr, group);
        return;
    case 4:
        if (!starts("Nikon", 5)) {
            makerNoteWalkIfd(tiff, length, at, size, kNikon2Table, be, nikonFormatTag, group);
        } else if (size >= 7 && note[5] == 0 && note[6] == 1) {
            makerNoteWalkIfd(tiff, length, at + 8, size, kNikon1Table, be, nullptr, group);
        } else if (size >= 18 && note[5] == 0 && note[6] == 2) {
            // Offsets count from the note's own TIFF header, in its own order;
            // they may reach to the end of the Exif block.
            IfdBlock header;
            uint32_t first;
            const uint64_t left = length - at - 10;
            if (!ifdOpen(note + 10, left, &header, &first)) return;
            makerNoteWalkIfd(note + 10, left, first, size, kNikon2Table, header.bigEndian ? 1 : 0, nikonFormatTag,
                             group);
        }
        return;
    case 5:
        if (starts("QVC\0\0\0", 6)) {
            if (size >= 8) walkEntries(tiff, at + size, at + 6, size, kCasio2Table, 1, nullptr, group, Tail::None);
        } else {
            makerNoteWalkIfd(tiff, length, at, size, kCasio1Table, be, nullptr, group);
        }
        return;
    case 13:
        // "SONY DSC " or "SONY CAM " and three zero bytes, then an IFD whose
        // offsets count from the TIFF header.
        if ((starts("SONY DSC \0\0\0", 12) || starts("SONY CAM \0\0\0", 12)) && size >= 14)
            makerNoteWalkIfd(tiff, length, at + 12, size, kSonyTable, be, nullptr, group);
        return;
    case 6: return decodeMinolta(s, note, size, group);
    case 1: return decodeCanon(s, note, size, group);
    default: return;  // GoPro and unknown makers: nothing is decoded
    }
}

// ---- Moving a maker note

namespace {

// Makers whose directories count offsets from the note itself (or from a
// header inside it): such a note moves as it stands.
bool countsFromItself(const uint8_t* note, uint32_t size) {
    static const struct {
        const char* text;
        uint32_t length;
    } kSignatures[] = {{"Nikon\0\x02", 7}, {"FUJIFILM", 8}, {"OLYMPUS\0", 8}, {"OM SYSTEM", 9},
                       {"Apple iOS", 9},  {"RICOH", 5},    {"Ricoh", 5}};
    for (const auto& s : kSignatures)
        if (size >= s.length && std::memcmp(note, s.text, s.length) == 0) return true;
    return false;
}

// The directory at `start` in the given order, when every value it keeps
// outside its entries lies inside the note where the note stood (`from`);
// with `apply` those offsets are moved to `to`. True when it fits.
bool rebaseDirectory(uint8_t* note, uint32_t size, uint32_t start, bool bigEndian, uint32_t from, uint32_t to,
                     bool apply) {
    if (uint64_t(start) + 2 > size) return false;
    const uint32_t n = get16(note + start, bigEndian);
    if (n == 0 || n > 512 || uint64_t(start) + 2 + 12 * uint64_t(n) > size) return false;
    int outside = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* entry = note + start + 2 + 12 * i;
        const uint16_t type = get16(entry + 2, bigEndian);
        if (type == 0 || type > 13) return false;
        const uint64_t bytes = uint64_t(get32(entry + 4, bigEndian)) * uint64_t(exifTypeSize(type));
        if (bytes <= 4) continue;
        const uint32_t offset = get32(entry + 8, bigEndian);
        if (offset < from || uint64_t(offset - from) + bytes > size) return false;
        ++outside;
        if (apply) exifWriteU32(entry + 8, offset - from + to, bigEndian ? 1 : 0);
    }
    return outside > 0;
}

}  // namespace

void exifMakerNoteRebase(uint8_t* note, uint32_t size, uint32_t from, uint32_t to) {
    if (!note || from == to || countsFromItself(note, size)) return;
    // A Canon note may end with a TIFF-like footer holding its own offset.
    if (size >= 8) {
        uint8_t* footer = note + size - 8;
        const bool little = std::memcmp(footer, "II*\0", 4) == 0;
        if ((little || std::memcmp(footer, "MM\0*", 4) == 0) && get32(footer + 4, !little) == from)
            exifWriteU32(footer + 4, to, little ? 0 : 1);
    }
    // Where makers put the directory: at once, or after a signature of 6 to 14 bytes.
    static const uint32_t kStarts[] = {0, 6, 8, 10, 12, 14};
    for (uint32_t start : kStarts)
        for (bool bigEndian : {false, true})
            if (rebaseDirectory(note, size, start, bigEndian, from, to, false)) {
                rebaseDirectory(note, size, start, bigEndian, from, to, true);
                return;
            }
}
