// The tag walk over an Exif node: IFD0 and the Exif, interoperability and GPS
// sub-IFDs, every offset bounded against the node before use.
#include <cstdlib>
#include <cstring>

#include "lib/core/exif/exif_internal.h"

uint32_t exifReadU32(const uint8_t* p, int bigEndian) { return ifdU32(p, bigEndian != 0); }

// Writing byte by byte means that p needs no alignment, which matters because IFD values can start
// at odd addresses.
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
    // i = 0 is the lowest byte and goes to p[3] in big-endian order, to p[0] otherwise: 258
    // becomes 00 00 01 02 or 02 01 00 00.
    for (int i = 0; i < 4; ++i) p[bigEndian ? 3 - i : i] = uint8_t(v >> (8 * i));
}

// Makes room for at least one more item. With step 0 the capacity goes 0, 32, 64 and so on;
// otherwise it grows by step. If realloc fails, the array and its capacity stay valid and
// unchanged.
bool exifGrow(void** items, int32_t count, int32_t* capacity, int32_t step, size_t itemSize) {
    if (count < *capacity) return true;
    const int32_t cap = step ? *capacity + step : (*capacity ? *capacity * 2 : 32);
    void* grown = std::realloc(*items, size_t(cap) * itemSize);
    if (!grown) return false;
    // realloc leaves the added part undefined, so the new slots are zeroed here.
    std::memset(static_cast<uint8_t*>(grown) + size_t(*capacity) * itemSize, 0, size_t(cap - *capacity) * itemSize);
    *items = grown;
    *capacity = cap;
    return true;
}

static bool isExifNode(const MetadataBlock* n) {
    return n->kind == kMetaExif && n->size >= 6 && n->data && std::memcmp(n->data, "Exif\0\0", 6) == 0;
}

// The given node itself can be the result; exifNextNode starts one node later, which is what lets
// loops advance.
const MetadataBlock* exifFindNode(const MetadataBlock* chain) {
    for (const MetadataBlock* n = chain; n; n = n->next)
        if (isExifNode(n)) return n;
    return nullptr;
}

const MetadataBlock* exifNextNode(const MetadataBlock* node) {
    return node ? exifFindNode(node->next) : nullptr;
}

namespace {

// Offsets in the walk count from tiff, which is 6 bytes into the node, behind the "Exif" prefix.
struct Walk {
    uint8_t* tiff;
    IfdBlock block;
    int mask;
    ExifWalkMode mode;
    ExifTagCallback callback;
    void* user;
};

// Sub-IFD pointers hold a LONG (some writers use SHORT).
uint32_t pointerValue(const IfdEntry& e) { return e.type == kTiffShort ? e.scalar : e.field; }

// 1: stop the whole walk (search found); 0 otherwise.
int walkIfd(const Walk& w, uint64_t ifd, int kind) {
    const uint64_t length = w.block.length;
    const uint32_t n = ifdEntryCount(w.block, ifd);
    if (n == 0) return 0;
    uint64_t exifIfd = 0, interopIfd = 0, gpsIfd = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t entry = ifd + 2 + uint64_t(kIfdEntryBytes) * i;
        // An entry must start more than 12 bytes before the end of the data.
        IfdEntry e;
        if (length < 12 || entry >= length - 12 || !ifdEntryAt(w.block, ifd, i, &e)) {
            // A date walk still descends into the sub-IFDs noted so far; the other modes drop them
            // along with the rest of this IFD.
            if (w.mode == kWalkDates) break;
            return 0;
        }
        const int32_t count = int32_t(e.count);
        // Counts above 0x7FFFFFFF turn negative in the cast and are skipped here together with 0.
        if (e.type >= kTiffTypeCount || count <= 0) continue;
        if (!e.valueInside) continue;
        uint8_t* value = w.tiff + e.valueAt;
        if (e.tag == kTagMakerNote && w.mode != kWalkCopy) continue;
        if (e.tag == kTagExifIfd || e.tag == kTagInteropIfd || e.tag == kTagGpsIfd) {
            // A pointer must fit in the entry itself and lead inside the data; otherwise it is
            // ignored. Pointer entries do not reach the callback, and a repeated one replaces the
            // earlier target.
            const uint64_t target = e.valueBytes <= 4 ? pointerValue(e) : 0;
            if (target != 0 && target < length) {
                if (e.tag == kTagExifIfd) exifIfd = target;
                else if (e.tag == kTagInteropIfd) interopIfd = target;
                else gpsIfd = target;
            }
            continue;
        }
        // A 0 from the callback ends the whole walk in search mode. In the other modes it ends
        // this IFD only, and sub-IFDs noted before it are still walked.
        if (!w.callback(kind, e.tag, e.type, count, uint32_t(e.valueBytes), value, w.block.bigEndian, w.user)) {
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

// Returns -1 when the node cannot be opened. Otherwise a search gives 1 for found and 0 for not
// found, and the other modes give 1.
int exifWalkTags(uint8_t* node, uint32_t nodeSize, int mask, ExifWalkMode mode,
                 ExifTagCallback callback, void* user) {
    exifEnsureTagNames();
    if (!node || nodeSize < 14) return -1;
    IfdBlock block;
    uint32_t ifd0;
    if (!ifdOpen(node + 6, uint64_t(nodeSize) - 6, &block, &ifd0)) return -1;
    // ifd0 counts from the TIFF header. In a node of 100 bytes, 91 is accepted and 92 refused,
    // since 92 + 6 reaches 98.
    if (uint64_t(ifd0) + 6 >= uint64_t(nodeSize) - 2) return -1;
    Walk w{node + 6, block, mask, mode, callback, user};
    const int stopped = walkIfd(w, ifd0, kExifIfd0);
    if (mode == kWalkSearch) return stopped;
    return 1;
}

// With firstValid, nodes that give -1 are passed over until one can be walked; without it the
// first Exif node decides. A search that finds nothing returns 0, which also ends the loop, so
// later nodes are not searched.
int exifWalkChain(const MetadataBlock* chain, int mask, ExifWalkMode mode, ExifTagCallback callback,
                  void* user, bool firstValid) {
    exifEnsureTagNames();
    for (const MetadataBlock* n = exifFindNode(chain); n; n = exifNextNode(n)) {
        const int r = exifWalkTags(n->data, uint32_t(n->size), mask, mode, callback, user);
        if (r >= 0 || !firstValid) return r;
    }
    return -1;
}
