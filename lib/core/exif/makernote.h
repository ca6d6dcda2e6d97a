#pragma once
// Camera makers' notes inside the Exif IFD: the tag tables of each maker
// layout, the walkers that turn a note into entries of the maker-note group
// and the value formatters. Internal to the Exif module.
#include <cstddef>
#include <cstdint>

#include "lib/core/exif/exif_internal.h"

// Writes the text of one value into out, or leaves out unchanged. group is
// where a formatter may add entries of its own (the Nikon one does).
typedef void (*MakerFormatter)(const ExifTagRow* row, const uint8_t* value, int type, uint32_t size, int bigEndian,
                               char* out, size_t outSize, ExifDirectory* group);

// ---- Tables (makernote_tables.cpp) ----
extern ExifTagRow kCanonSingleTable[];
extern ExifTagRow kCanonSettingsTable[];   // keyed by array index
extern ExifTagRow kCanonShotTable[];       // keyed by array index
extern ExifTagRow kNikon1Table[];
extern ExifTagRow kNikon2Table[];
extern ExifTagRow kCasio1Table[];
extern ExifTagRow kCasio2Table[];
extern ExifTagRow kFujifilmTable[];
extern ExifTagRow kOlympusTable[];
extern ExifTagRow kSigmaTable[];
extern ExifTagRow kSanyoTable[];
extern ExifTagRow kMinoltaTable[];
extern ExifTagRow kMinoltaSettingsTable[];  // keyed by array index
extern ExifTagRow kPanasonicTable[];
extern ExifTagRow kPentaxTable[];
extern ExifTagRow kRicohTable[];
extern ExifTagRow kRicohSubTable[];
extern ExifTagRow kSonyTable[];

struct MakerCode32 {
    uint32_t code;
    const char* text;
};
struct PentaxPictureMode {
    uint8_t first, second;
    const char* text;
};
extern const MakerCode32 kPentaxFlashFirst[];   // ends with a null text
extern const MakerCode32 kPentaxFlashSecond[];
extern const PentaxPictureMode kPentaxPictureModes[];
extern const MakerCode32 kPentaxModels[];
extern const MakerCode32 kPentaxLenses[];
extern const MakerCode32 kNikonAfPoints[];

// Millimetres of a Nikon lens record's raw focal-length byte, -1 when the
// byte has no fixed value.
double nikonFocalException(uint8_t raw);

// ---- Walkers (makernote.cpp) ----
// The first named row with the tag (or array index), or null.
ExifTagRow* makerFindRow(ExifTagRow* table, int tag);

// Walks the IFD at ifd of the bytes [base, base + length). Values longer
// than 4 bytes lie at their offset from base and must end within length; no
// value may be larger than the note's noteSize bytes.
void makerNoteWalkIfd(const uint8_t* base, uint64_t length, uint64_t ifd, uint64_t noteSize, ExifTagRow* table,
                      int bigEndian, MakerFormatter formatter, ExifDirectory* group);
void makerNoteAddTag(int tag, int type, const uint8_t* value, uint32_t size, ExifTagRow* table, int bigEndian,
                     MakerFormatter formatter, ExifDirectory* group);
void makerNoteDecodeArray(ExifTagRow* table, const uint8_t* value, uint32_t count, uint32_t size, int bigEndian,
                          MakerFormatter formatter, ExifDirectory* group);
void makerNoteDecodeWords(ExifTagRow* row, int entryTag, const uint8_t* value, uint32_t size, int bigEndian,
                          MakerFormatter formatter, ExifDirectory* group);
void canonDecodeSubtag(int tag, const uint8_t* value, uint32_t size, int bigEndian, ExifDirectory* group);

// ---- Formatters (makernote_format.cpp) ----
void nikonFormatTag(const ExifTagRow*, const uint8_t*, int, uint32_t, int, char*, size_t, ExifDirectory*);
void pentaxFormatTag(const ExifTagRow*, const uint8_t*, int, uint32_t, int, char*, size_t, ExifDirectory*);
void minoltaFormatSetting(const ExifTagRow*, const uint8_t*, int, uint32_t, int, char*, size_t, ExifDirectory*);
void minoltaFormatVersion(const ExifTagRow*, const uint8_t*, int, uint32_t, int, char*, size_t, ExifDirectory*);
void canonFormatSetting(const ExifTagRow*, const uint8_t*, int, uint32_t, int, char*, size_t, ExifDirectory*);
void canonFormatShotInfo(const ExifTagRow*, const uint8_t*, int, uint32_t, int, char*, size_t, ExifDirectory*);
void canonFormatImageNumber(const ExifTagRow*, const uint8_t*, int, uint32_t, int, char*, size_t, ExifDirectory*);
void makerFormatUnsigned(const ExifTagRow*, const uint8_t*, int, uint32_t, int, char*, size_t, ExifDirectory*);
void olympusEntryCallback(const ExifTagRow*, const uint8_t*, int, uint32_t, int, char*, size_t, ExifDirectory*);

// Float to int without the undefined cast of out-of-range values.
int32_t makerToInt(double v);
