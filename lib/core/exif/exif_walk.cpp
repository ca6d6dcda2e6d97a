// The tag walk over an Exif node: IFD0 and the Exif, interoperability and GPS
// sub-IFDs, every offset bounded against the node before use.
#include <cstdlib>
#include <cstring>

#include "lib/core/exif/exif_internal.h"

const uint8_t kExifTypeSize[kTiffTypeCount] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};

uint32_t exifReadU32(const uint8_t* p, int bigEndian) {
    if (bigEndian) return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

void exifWriteU16(uint8_t* p, uint16_t v, int bigEndian) {
    if (bigEndian) {
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
    } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    }
}

void exifWriteU32(uint8_t* p, uint32_t v, int bigEndian) {
    for (int i = 0; i < 4; ++i) p[bigEndian ? 3 - i : i] = uint8_t(v >> (8 * i));
}

bool exifGrow(void** items, int32_t count, int32_t* capacity, int32_t step, size_t itemSize) {
    if (count < *capacity) return true;
    const int32_t cap = step ? *capacity + step : (*capacity ? *capacity * 2 : 32);
    void* grown = std::realloc(*items, size_t(cap) * itemSize);
    if (!grown) return false;
    std::memset(static_cast<uint8_t*>(grown) + size_t(*capacity) * itemSize, 0, size_t(cap - *capacity) * itemSize);
    *items = grown;
    *capacity = cap;
    return true;
}

static bool isExifNode(const MetadataBlock* n) {
    return n->kind == kMetaExif && n->size >= 6 && n->data && std::memcmp(n->data, "Exif\0\0", 6) == 0;
}

const MetadataBlock* exifFindNode(const MetadataBlock* chain) {
    for (const MetadataBlock* n = chain; n; n = n->next)
        if (isExifNode(n)) return n;
    return nullptr;
}

const MetadataBlock* exifNextNode(const MetadataBlock* node) {
    return node ? exifFindNode(node->next) : nullptr;
}

namespace {

struct Walk {
    uint8_t* tiff;
    uint64_t length;
    int bigEndian;
    int mask;
    ExifWalkMode mode;
    ExifTagCallback callback;
    void* user;
};

// Sub-IFD pointers hold a LONG (some writers use SHORT).
uint32_t pointerValue(const uint8_t* value, int type, int be) {
    return type == kTiffShort ? exifReadU16(value, be) : exifReadU32(value, be);
}

// 1: stop the whole walk (search found); 0 otherwise.
int walkIfd(const Walk& w, uint64_t ifd, int kind) {
    if (ifd + 2 > w.length) return 0;
    const uint32_t n = exifReadU16(w.tiff + ifd, w.bigEndian);
    if (n == 0) return 0;
    uint64_t exifIfd = 0, interopIfd = 0, gpsIfd = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t entry = ifd + 2 + 12ull * i;
        // An entry must start more than 12 bytes before the end of the data.
        if (w.length < 12 || entry >= w.length - 12) {
            if (w.mode == kWalkDates) break;
            return 0;
        }
        uint8_t* e = w.tiff + entry;
        const int tag = exifReadU16(e, w.bigEndian);
        const int type = exifReadU16(e + 2, w.bigEndian);
        const int32_t count = int32_t(exifReadU32(e + 4, w.bigEndian));
        if (type >= kTiffTypeCount || count <= 0) continue;
        const uint64_t size = uint64_t(count) * kExifTypeSize[type];
        uint8_t* value = e + 8;
        if (size > 4) {
            const uint64_t off = exifReadU32(e + 8, w.bigEndian);
            if (off + size > w.length) continue;
            value = w.tiff + off;
        }
        if (tag == kTagMakerNote) continue;
        if (tag == kTagExifIfd || tag == kTagInteropIfd || tag == kTagGpsIfd) {
            const uint64_t target = size <= 4 ? pointerValue(value, type, w.bigEndian) : 0;
            if (target != 0 && target < w.length) {
                if (tag == kTagExifIfd) exifIfd = target;
                else if (tag == kTagInteropIfd) interopIfd = target;
                else gpsIfd = target;
            }
            continue;
        }
        if (!w.callback(kind, tag, type, count, uint32_t(size), value, w.bigEndian, w.user)) {
            if (w.mode == kWalkSearch) return 1;
            break;
        }
    }
    // Kinds only descend to deeper kinds, and GPS never, so recursion ends.
    if (kind == kExifIfd0 && (w.mask & kExifIfdExif) && exifIfd)
        if (walkIfd(w, exifIfd, kExifIfdExif)) return 1;
    if (kind == kExifIfdExif && (w.mask & kExifIfdInterop) && interopIfd)
        if (walkIfd(w, interopIfd, kExifIfdInterop)) return 1;
    if (kind != kExifIfdGps && (w.mask & kExifIfdGps) && gpsIfd)
        if (walkIfd(w, gpsIfd, kExifIfdGps)) return 1;
    return 0;
}

}  // namespace

int exifWalkTags(uint8_t* node, uint32_t nodeSize, int mask, ExifWalkMode mode,
                 ExifTagCallback callback, void* user) {
    exifEnsureTagNames();
    if (!node || nodeSize < 14) return -1;
    const uint8_t* h = node + 6;
    int be;
    if (h[0] == 0x49 && h[1] == 0x49) be = 0;
    else if (h[0] == 0x4D && h[1] == 0x4D) be = 1;
    else return -1;
    if (exifReadU16(h + 2, be) != 42) return -1;
    const uint64_t ifd0 = exifReadU32(h + 4, be);
    if (ifd0 + 6 >= uint64_t(nodeSize) - 2) return -1;
    Walk w{node + 6, uint64_t(nodeSize) - 6, be, mask, mode, callback, user};
    const int stopped = walkIfd(w, ifd0, kExifIfd0);
    if (mode == kWalkSearch) return stopped;
    return 1;
}

int exifWalkChain(const MetadataBlock* chain, int mask, ExifWalkMode mode, ExifTagCallback callback,
                  void* user, bool firstValid) {
    exifEnsureTagNames();
    for (const MetadataBlock* n = exifFindNode(chain); n; n = exifNextNode(n)) {
        const int r = exifWalkTags(n->data, uint32_t(n->size), mask, mode, callback, user);
        if (r >= 0 || !firstValid) return r;
    }
    return -1;
}
