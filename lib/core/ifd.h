#pragma once
// Reading TIFF-structured data (TIFF files, Exif blocks): byte order, the
// entries of an image file directory and where their values lie, with every
// offset checked against the block, and a visited set for IFD chains.
#include <cstdint>
#include <unordered_set>

#include "lib/core/bytes.h"

constexpr uint32_t kIfdEntryBytes = 12;

inline uint16_t ifdU16(const uint8_t* p, bool bigEndian) { return get16(p, bigEndian); }
inline uint32_t ifdU32(const uint8_t* p, bool bigEndian) { return get32(p, bigEndian); }
// Bytes of one value of a field type (1..13); 0 for unknown types.
int ifdTypeSize(uint16_t type);

// A byte-ordered view of a TIFF-structured block; offsets are from its start.
struct IfdBlock {
    const uint8_t* data;
    uint64_t length;
    bool bigEndian;

    bool inside(uint64_t at, uint64_t bytes) const { return at <= length && bytes <= length - at; }
    uint16_t u16(uint64_t at) const { return ifdU16(data + at, bigEndian); }
    uint32_t u32(uint64_t at) const { return ifdU32(data + at, bigEndian); }
};

// The byte-order mark, the 42 and the first IFD offset of the 8-byte header
// at the block's start; false when that is no TIFF header.
bool ifdOpen(const uint8_t* data, uint64_t length, IfdBlock* block, uint32_t* firstIfd);

// One 12-byte entry, decoded.
struct IfdEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint64_t valueBytes;  // count x type size; 0 for unknown types
    uint64_t fieldAt;     // position of the 4-byte value field
    uint32_t field;       // the value field read as a LONG
    uint32_t scalar;      // first value when the field holds a SHORT or LONG
    uint64_t valueAt;     // the value field itself when the value fits, else its offset
    bool valueInside;     // valueAt + valueBytes lies within the block
};

// Decodes the 12 bytes of the entry at entryAt of a block of blockLength bytes.
void ifdDecodeEntry(const uint8_t* raw, bool bigEndian, uint64_t entryAt, uint64_t blockLength, IfdEntry* e);
// Entries of the IFD at ifd; 0 when its count lies outside the block.
uint32_t ifdEntryCount(const IfdBlock& b, uint64_t ifd);
// Entry index of the IFD at ifd; false when its 12 bytes run past the block.
bool ifdEntryAt(const IfdBlock& b, uint64_t ifd, uint32_t index, IfdEntry* e);
// The next-IFD link after the IFD's entries; false when it lies outside the block.
bool ifdNextLink(const IfdBlock& b, uint64_t ifd, uint32_t* next);

// Offsets of IFDs already seen: a chain that loops ends.
class IfdVisited {
public:
    bool firstVisit(uint64_t offset) { return seen_.insert(offset).second; }

private:
    std::unordered_set<uint64_t> seen_;
};
