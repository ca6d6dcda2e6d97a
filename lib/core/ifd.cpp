/*
 * Turns raw TIFF-structured bytes into bounds-checked positions. ifdOpen fills the IfdBlock that
 * the directory calls take; ifdEntryAt passes an entry's bytes to ifdDecodeEntry, which works out
 * where its value lies. Nothing is copied, so the data must outlive the view.
 */
#include "lib/core/ifd.h"

int ifdTypeSize(uint16_t type) {
    static const uint8_t kSize[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < 14 ? kSize[type] : 0;
}

bool ifdOpen(const uint8_t* data, uint64_t length, IfdBlock* block, uint32_t* firstIfd) {
    if (!data || length < 8) return false;
    bool big;
    if (data[0] == 'I' && data[1] == 'I') big = false;
    else if (data[0] == 'M' && data[1] == 'M') big = true;
    else return false;
    *block = IfdBlock{data, length, big};
    if (block->u16(2) != 42) return false;
    *firstIfd = block->u32(4);
    return true;
}

void ifdDecodeEntry(const uint8_t* raw, bool bigEndian, uint64_t entryAt, uint64_t blockLength, IfdEntry* e) {
    e->tag = ifdU16(raw, bigEndian);
    e->type = ifdU16(raw + 2, bigEndian);
    e->count = ifdU32(raw + 4, bigEndian);
    e->valueBytes = uint64_t(e->count) * uint64_t(ifdTypeSize(e->type));
    e->fieldAt = entryAt + 8;
    e->field = ifdU32(raw + 8, bigEndian);
    // A SHORT fills the first two bytes of the field: big-endian 00 05 00 00 gives 5, but 0x50000
    // as a LONG.
    e->scalar = e->type == 3 ? ifdU16(raw + 8, bigEndian) : e->field;
    // Two SHORTs (4 bytes) sit in the field itself; three (6 bytes) lie at the offset it holds.
    e->valueAt = e->valueBytes <= 4 ? e->fieldAt : e->field;
    e->valueInside = e->valueAt <= blockLength && e->valueBytes <= blockLength - e->valueAt;
}

uint32_t ifdEntryCount(const IfdBlock& b, uint64_t ifd) { return b.inside(ifd, 2) ? b.u16(ifd) : 0; }

bool ifdEntryAt(const IfdBlock& b, uint64_t ifd, uint32_t index, IfdEntry* e) {
    const uint64_t at = ifd + 2 + uint64_t(kIfdEntryBytes) * index;
    if (!b.inside(at, kIfdEntryBytes)) return false;
    ifdDecodeEntry(b.data + at, b.bigEndian, at, b.length, e);
    return true;
}

bool ifdNextLink(const IfdBlock& b, uint64_t ifd, uint32_t* next) {
    const uint64_t at = ifd + 2 + uint64_t(kIfdEntryBytes) * ifdEntryCount(b, ifd);
    // ifdEntryCount gives 0 for a count outside the block, so without the first test that would
    // pass for an empty directory.
    if (!b.inside(ifd, 2) || !b.inside(at, 4)) return false;
    *next = b.u32(at);
    return true;
}
