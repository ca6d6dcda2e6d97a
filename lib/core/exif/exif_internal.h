#pragma once
// Shared inside the Exif module: byte access, the tag walk, the full parse
// and the tag tables with their formatters.
#include <cstddef>
#include <cstdint>

#include "lib/core/exif/exif.h"
#include "lib/core/ifd.h"
#include "lib/core/tiff_tags.h"

enum : uint16_t {
    kTiffByte = 1, kTiffAscii, kTiffShort, kTiffLong, kTiffRational, kTiffSByte, kTiffUndefined,
    kTiffSShort, kTiffSLong, kTiffSRational, kTiffFloat, kTiffDouble, kTiffIfd,
    kTiffTypeCount
};

inline int exifTypeSize(int type) { return ifdTypeSize(uint16_t(type)); }
inline uint16_t exifReadU16(const uint8_t* p, int bigEndian) { return ifdU16(p, bigEndian != 0); }
void exifWriteU16(uint8_t* p, uint16_t v, int bigEndian);
void exifWriteU32(uint8_t* p, uint32_t v, int bigEndian);

// Makes room for one more item in a growing array (new slots zeroed); false
// when memory runs out. step 0 doubles the capacity.
bool exifGrow(void** items, int32_t count, int32_t* capacity, int32_t step, size_t itemSize);
template <typename T>
bool exifGrowArray(T** items, int32_t count, int32_t* capacity, int32_t step) {
    void* p = *items;
    const bool ok = exifGrow(&p, count, capacity, step, sizeof(T));
    *items = static_cast<T*>(p);
    return ok;
}

// The Exif node of the chain (kind 1, "Exif" 0 0), or null.
const MetadataBlock* exifFindNode(const MetadataBlock* chain);
const MetadataBlock* exifNextNode(const MetadataBlock* node);
inline MetadataBlock* exifFindNode(MetadataBlock* chain) {
    return const_cast<MetadataBlock*>(exifFindNode(static_cast<const MetadataBlock*>(chain)));
}

// Runs the one-time translation load.
void exifEnsureTagNames();

// ---- The tag walk ----
// Returns 0 to stop; may write through value to edit the block in place.
typedef int (*ExifTagCallback)(int ifdKind, int tag, int type, int count, uint32_t size,
                               uint8_t* value, int bigEndian, void* user);

enum ExifWalkMode {
    kWalkEdit,    // callback 0 ends the IFD's entries; result 1
    kWalkDates,   // like kWalkEdit, and a truncated IFD only ends its entries
    kWalkSearch,  // callback 0 ends the whole walk with result 1; else 0
    kWalkCopy,    // like kWalkEdit, and the maker note is handed over too
};

// Walks IFD0 and the sub-IFDs allowed by mask (2 Exif, 4 interop, 16 GPS)
// of one Exif node. -1 when the node's header is unusable.
int exifWalkTags(uint8_t* node, uint32_t nodeSize, int mask, ExifWalkMode mode,
                 ExifTagCallback callback, void* user);
// The same over the first Exif node of the chain, or with firstValid over the
// first whose header is usable; -1 without one.
int exifWalkChain(const MetadataBlock* chain, int mask, ExifWalkMode mode, ExifTagCallback callback,
                  void* user, bool firstValid = false);

// ---- Tag tables ----
struct ExifEnumRow {
    int32_t value;    // -1 ends the list
    const char* text;
    char* translated;
};

struct ExifTagRow {
    int32_t tag;
    int32_t type;     // expected TIFF type, 0 any
    int32_t count;    // expected count, 0 any
    const char* name; // null ends the table
    char* translated;
    ExifEnumRow* enums;
};

extern ExifTagRow kExifIfd0Table[];
extern ExifTagRow kExifExifTable[];
extern ExifTagRow kExifGpsTable[];
extern ExifTagRow kExifInteropTable[];

// The table that names tags of an IFD kind (thumbnail IFDs use IFD0's).
ExifTagRow* exifTableForKind(int ifdKind);
// Lookup that stops at the first row whose tag is 0 (so GPS starts at row 1).
ExifTagRow* exifFindRow(ExifTagRow* table, int tag);
// Lookup over every row of the table.
ExifTagRow* exifFindRowAll(ExifTagRow* table, int tag);
const char* exifRowName(const ExifTagRow* row);
const char* exifEnumRowText(const ExifEnumRow* row);
const char* exifFixedText(int number);

double exifReadValue(const uint8_t* value, uint32_t size, int type, int bigEndian);
// The rational at value as numerator/denominator; signed for SRATIONAL.
void exifReadRational(const uint8_t* value, int type, int bigEndian, int64_t* num, int64_t* den);
void exifFormatValue(char* out, size_t outSize, int tag, int type, uint32_t size,
                     const uint8_t* value, int bigEndian);
// The display text of a table tag: the enumeration text with its value, else
// the formatter's text; empty when the table lacks the tag. *name may be null.
void exifFormatByTable(char* out, size_t outSize, int tag, int type, uint32_t size,
                       const uint8_t* value, ExifTagRow* table, int bigEndian, const char** name);
// The same with a row already found.
void exifFormatRow(char* out, size_t outSize, const ExifTagRow* row, int type, uint32_t size,
                   const uint8_t* value, int bigEndian);
// Enumeration text of the raw value (or the number); 1 when a text was found.
int exifEnumText(const ExifTagRow* row, const uint8_t* value, uint32_t size, int bigEndian,
                 char* out, size_t outSize);
void exifFormatRational(char* out, size_t outSize, int64_t num, int64_t den);
void exifFormatFloat(char* out, size_t outSize, double value, const char* format);
void exifFormatGps(char* out, size_t outSize, const ExifTagRow* row, int tag, uint32_t size,
                   const uint8_t* value, int bigEndian);
// Reads a translation file into the tables; used by the one-time load.
int exifReadTagNamesFile(const char* path);

// ---- The full parse ----
struct ExifParseState {
    uint8_t* tiff;              // TIFF header (node + 6)
    uint64_t length;            // TIFF bytes
    int bigEndian;
    uint32_t ifd0;              // TIFF offset of IFD0
    int ifdCount;               // IFDs parsed so far
    int makerCode;
    uint64_t structEnd;         // furthest TIFF byte of any IFD or value
    uint64_t mainEnd;           // same over IFD0, Exif and GPS, without the maker note
    uint64_t highestValue;      // highest TIFF offset of an out-of-line value
    int64_t interopHolder;      // TIFF offset of the IFD holding 40965, or -1
    int64_t thumbIfd;           // first IFD holding 513, or -1
    uint64_t thumbLink;         // TIFF offset of the next-IFD link to that IFD, 0 none
    uint64_t linkToCurrent;     // the link that led to the IFD being parsed, 0 none
    uint64_t nextLinkAt;        // where the last followed link was read
    uint32_t thumbOffset;       // node offset of the thumbnail JPEG, 0 none
    uint32_t thumbLength;
    uint32_t lengthField;       // node offset of tag 514's value
    int64_t makerNoteIfd;       // IFD holding the maker note, or -1
    const uint8_t* makerNote;
    uint32_t makerNoteSize;
    int nextLinks;              // thumbnail IFDs followed, bounded
    int buildTree;
    ExifDirectories* tree;      // groups being built
};

// Checks the header of an Exif node and fills the state; 0 when unusable.
int exifParseBegin(ExifParseState* state, uint8_t* node, uint32_t nodeSize, int buildTree);
void exifParseIfd(ExifParseState* state, uint32_t ifdOffset, int kind);
void exifParseStateFree(ExifParseState* state);
ExifDirectory* exifTreeGroup(ExifDirectories* tree, int kind);
// Adds an entry; text may be null (then derived for BYTE, SBYTE and ASCII).
void exifDirectoryAddTag(ExifDirectory* group, int tag, int type, const char* name, uint32_t size,
                         const uint8_t* value, const char* text);

// ---- Maker notes ----
// Decodes the recorded maker note into the tree's maker-note group.
void exifDecodeMakerNote(ExifParseState* state);
// Second pass over the finished tree.
void exifPostProcessMakerNotes(ExifDirectories* tree, int makerCode);
// Translation table of a maker-note group id, or null.
ExifTagRow* exifMakerNoteTable(uint32_t groupId);
