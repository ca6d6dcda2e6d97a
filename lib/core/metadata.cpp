/*
 * Gathers what a picture file says beside its pixels and applies its colour profile. Readers hand
 * comments, info texts, metadata blocks and tags to the ReadContext; the text and block adders
 * check the load flags and quietly drop what is unwanted, too large or out of memory. Tag lists
 * are then written out as an Exif block. The ICC part takes a profile from the block chain, or
 * builds one from gamma and chromaticities, and runs the pixels through lcms. The last part
 * settles what happens when a profile contradicts the pixel type.
 */
#include "lib/core/metadata.h"

#include <lcms2.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include <strings.h>

#include "lib/core/bytes.h"
#include "lib/core/checked.h"
#include "lib/core/libutil.h"
#include "lib/core/messages.h"
#include "lib/core/readpipe.h"
#include "lib/core/resize.h"

namespace {

const char kXmpExtensionSignature[] = "http://ns.adobe.com/xmp/extension/";  // compared with its NUL

bool startsWith(const void* data, int32_t length, const char* prefix, size_t prefixLength) {
    // The sign is tested before the cast: a length of -1 would turn into a huge size_t and let the
    // comparison read past the data.
    return length >= 0 && bytesStartWith(data, size_t(length), prefix, prefixLength);
}

bool wants(const ReadContext* ctx, uint32_t flag) { return (ctx->params.flags & flag) != 0; }

// The metadata budget of one image: hostile files must not pile up blocks.
bool withinBudget(const MetadataBlock* head, uint64_t adding) {
    const LibraryLimits limits = libraryLimits();
    uint64_t bytes = adding;
    // The count starts at 1 for the block about to be added, as bytes starts at its size, so the
    // limits hold after the add. Nodes with a size of 0 or less add no bytes but still count as
    // blocks.
    uint32_t blocks = 1;
    for (const MetadataBlock* n = head; n; n = n->next) {
        bytes += uint64_t(n->size > 0 ? n->size : 0);
        ++blocks;
    }
    return bytes <= limits.maxMetadataBytes && blocks <= limits.maxMetadataBlocks;
}

// Bytes a stream can still deliver, so lengths from a file never allocate more.
int64_t bytesLeft(FileStream* stream) {
    const int64_t pos = streamTell(stream);
    // An unknown size or position counts as nothing left, so the callers skip the text rather than
    // allocate by its length.
    if (pos < 0 || stream->size <= 0 || stream->size == kNoFileSize) return 0;
    return stream->size > pos ? stream->size - pos : 0;
}

}  // namespace

// ---- adders

void readerAppendComment(ReadContext* ctx, const char* text, int32_t length) {
    if (!wants(ctx, kLoadComments) || !text) return;
    const uint8_t first = uint8_t(text[0]);
    // A text must begin with a line feed, a carriage return or a byte from 32 up. An empty text
    // begins with 0 and is dropped here.
    if (!(first == 10 || first == 13 || first >= 32)) return;
    // A length below 1 means the text runs to its NUL; otherwise the NUL or the length ends it,
    // whichever comes first.
    const size_t add = length < 1 ? std::strlen(text) : strnlen(text, size_t(length));
    const size_t old = ctx->comment ? std::strlen(ctx->comment) : 0;
    // The limit is on the joined comment with its NUL. Pieces are appended with nothing between
    // them, and one that would pass the limit is dropped while the earlier ones stay.
    if (old + add + 1 > libraryLimits().maxMetadataBytes) return;
    char* grown = static_cast<char*>(std::realloc(ctx->comment, old + add + 1));
    if (!grown) return;
    std::memcpy(grown + old, text, add);
    grown[old + add] = 0;
    ctx->comment = grown;
}

// Moves the stream past the comment whether or not the text is kept, so the caller can go on with
// what follows it.
void readerReadComment(ReadContext* ctx, FileStream* stream, int32_t length) {
    if (length <= 0) return;
    if (!wants(ctx, kLoadComments) || length > bytesLeft(stream)) {
        streamSkip(stream, length);
        return;
    }
    char* text = static_cast<char*>(std::malloc(size_t(length) + 1));
    if (!text) {
        streamSkip(stream, length);
        return;
    }
    // A short read still keeps the bytes that came; the extra byte allocated holds the NUL behind
    // them.
    const size_t got = streamRead(text, 1, size_t(length), stream);
    text[got] = 0;
    readerAppendComment(ctx, text, int32_t(got));
    std::free(text);
}

// Stores "name: value" as one string of its own. A value that does not begin with a printable
// ASCII character is dropped, and so is any text once kInfoTextMax are held.
void readerAddInfo(ReadContext* ctx, const char* name, const char* value, int32_t length) {
    if (!wants(ctx, kLoadInfoTexts) || ctx->infoCount >= kInfoTextMax || !name || !value) return;
    const unsigned char first = uint8_t(value[0]);
    if (first < 1 || first > 127 || !std::isprint(first)) return;
    const size_t valueLength = length > 0 ? strnlen(value, size_t(length)) : std::strlen(value);
    std::string entry = std::string(name) + ": " + std::string(value, valueLength);
    char* text = strdup(entry.c_str());
    if (text) ctx->infoTexts[ctx->infoCount++] = text;
}

void readerAddInfoInt(ReadContext* ctx, const char* name, int32_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%d", value);
    readerAddInfo(ctx, name, text, 0);
}

void readerAddInfoFloat(ReadContext* ctx, const char* name, double value) {
    char text[64];
    std::snprintf(text, sizeof text, value < 0.001 ? "%g" : "%.2lf", value);
    readerAddInfo(ctx, name, text, 0);
}

void readerReadInfoText(ReadContext* ctx, FileStream* stream, const char* name, int32_t length) {
    if (length <= 0) return;
    if (!wants(ctx, kLoadInfoTexts) || length > bytesLeft(stream)) {
        streamSkip(stream, length);
        return;
    }
    char* text = static_cast<char*>(std::malloc(size_t(length)));
    if (!text) {
        streamSkip(stream, length);
        return;
    }
    // Unlike a comment, an info text is taken only when all its bytes arrive. The length is taken
    // to include the terminator, so the last byte becomes NUL whatever the file has there.
    if (streamRead(text, 1, size_t(length), stream) == size_t(length)) {
        text[length - 1] = 0;
        readerAddInfo(ctx, name, text, 0);
    }
    std::free(text);
}

void readerAddMetadata(ReadContext* ctx, uint32_t kind, const void* data, int32_t length) {
    if (!wants(ctx, kLoadMetadata) || !data || length <= 0) return;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // The extra 1 covers the byte that an odd IPTC block is padded with below.
    if (!withinBudget(ctx->metadata, uint64_t(length) + 1)) return;
    if (kind == kMetaIcc) {
        // Profiles split over several segments are joined into one node.
        MetadataBlock* icc = metadataFindIcc(ctx->metadata);
        if (icc) {
            // The size is a signed 32-bit number, so a join that would pass INT32_MAX is refused
            // and the profile keeps what it has. Segments are joined in the order they are added.
            if (int64_t(icc->size) + length > INT32_MAX) return;
            uint8_t* grown = static_cast<uint8_t*>(std::realloc(icc->data, size_t(icc->size) + size_t(length)));
            if (!grown) return;
            std::memcpy(grown + icc->size, bytes, size_t(length));
            icc->data = grown;
            icc->size += length;
            return;
        }
    }
    // An Adobe block needs at least 13 bytes with the name in front; anything else given under
    // that kind is dropped.
    if (kind == kMetaAdobe && !(length > 12 && startsWith(bytes, length, "Adobe", 5))) return;
    if (kind == kMetaXmp) {
        if (startsWith(bytes, length, kXmpExtensionSignature, sizeof kXmpExtensionSignature)) {
            kind = kMetaXmpExtension;
        } else if (startsWith(bytes, length, "http:", 5)) {
            // Drop the segment's namespace identifier.
            const void* nul = std::memchr(bytes, 0, size_t(length));
            // A NUL at offset 28 makes skip 29, so the identifier goes together with its NUL.
            // Without a NUL skip is the whole length, nothing is left, and the length test below
            // drops the block.
            const int32_t skip = nul ? int32_t(static_cast<const uint8_t*>(nul) - bytes) + 1 : length;
            bytes += skip;
            length -= skip;
        }
    }
    if (length <= 0) return;
    MetadataBlock* node;
    // IPTC data of odd length gets a zero byte behind it, so 5 bytes are stored as a block of 6.
    // The node is made empty first because its buffer must be longer than the data copied in.
    if (kind == kMetaIptc && (length & 1)) {
        node = metadataNewNode(kind, nullptr, 0);
        if (!node) return;
        node->data = static_cast<uint8_t*>(std::calloc(size_t(length) + 1, 1));
        if (!node->data) {
            std::free(node);
            return;
        }
        std::memcpy(node->data, bytes, size_t(length));
        node->size = length + 1;
    } else {
        node = metadataNewNode(kind, bytes, length);
        if (!node) return;
    }
    metadataAppendNode(&ctx->metadata, node);
}

// Keeps the text pairs of a picture in one node: a 4-byte count in the machine's byte order, then
// each name and value with its NUL. Adding "Title" and "Cat" makes 4 + 6 + 4 = 14 bytes with a
// count of 1; adding "By" and "Al" after that makes 20 bytes with a count of 2.
void readerAddTextPair(ReadContext* ctx, const char* name, const char* value) {
    if (!wants(ctx, kLoadMetadata) || !name || !value) return;
    const size_t nameLength = std::strlen(name) + 1, valueLength = std::strlen(value) + 1;
    const size_t add = nameLength + valueLength;
    if (!withinBudget(ctx->metadata, add + 4)) return;
    MetadataBlock* node = metadataFind(ctx->metadata, kMetaTextPairs);
    if (!node) {
        node = metadataNewNode(kMetaTextPairs, nullptr, 0);
        if (!node) return;
        node->data = static_cast<uint8_t*>(std::malloc(4 + add));
        if (!node->data) {
            std::free(node);
            return;
        }
        const uint32_t one = 1;
        std::memcpy(node->data, &one, 4);
        std::memcpy(node->data + 4, name, nameLength);
        std::memcpy(node->data + 4 + nameLength, value, valueLength);
        node->size = int32_t(4 + add);
        metadataAppendNode(&ctx->metadata, node);
        return;
    }
    // A node too short to hold its count cannot be extended, and the new size must still fit an
    // int32_t.
    if (node->size < 4 || uint64_t(node->size) + add > INT32_MAX) return;
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(node->data, size_t(node->size) + add));
    if (!grown) return;
    std::memcpy(grown + node->size, name, nameLength);
    std::memcpy(grown + node->size + nameLength, value, valueLength);
    uint32_t count;
    std::memcpy(&count, grown, 4);
    ++count;
    std::memcpy(grown, &count, 4);
    node->data = grown;
    node->size += int32_t(add);
}

// Hands out the next entry zeroed, or null without a list or memory. The array starts at 16
// entries and doubles, which may move it, so an entry's pointer holds only until the next add to
// the same list.
static TagEntry* addEntry(TagList* list) {
    if (!list) return nullptr;
    if (list->count >= list->capacity) {
        if (list->capacity >= 65535) return nullptr;  // more than any IFD can hold
        const int32_t capacity = list->capacity ? list->capacity * 2 : 16;
        TagEntry* grown = static_cast<TagEntry*>(std::realloc(list->entries, sizeof(TagEntry) * size_t(capacity)));
        if (!grown) return nullptr;
        list->entries = grown;
        list->capacity = capacity;
    }
    TagEntry* e = &list->entries[list->count++];
    std::memset(e, 0, sizeof *e);
    return e;
}

// The first call that gets its memory decides the byte order; later calls leave the list as it is.
// Without a list readerAddTag gives null, so its callers must test what they get.
void readerCreateTagList(ReadContext* ctx, int bigEndian) {
    if (ctx->tagList) return;
    ctx->tagList = static_cast<TagList*>(std::calloc(1, sizeof(TagList)));
    if (ctx->tagList) ctx->tagList->bigEndian = bigEndian;
}

TagEntry* readerAddTag(ReadContext* ctx) { return addEntry(ctx->tagList); }

// As with the tag list, a list once made stays: a later call changes neither its byte order nor
// the two names.
void readerCreateMakerNoteList(ReadContext* ctx, const char* name1, const char* name2, int bigEndian) {
    if (ctx->makerNoteList) return;
    ctx->makerNoteList = static_cast<TagList*>(std::calloc(1, sizeof(TagList)));
    if (!ctx->makerNoteList) return;
    ctx->makerNoteList->bigEndian = bigEndian;
    ctx->makerName1 = name1 ? strdup(name1) : nullptr;
    ctx->makerName2 = name2 ? strdup(name2) : nullptr;
}

TagEntry* readerAddMakerNoteTag(ReadContext* ctx) {
    TagEntry* e = addEntry(ctx->makerNoteList);
    // Kind -1 matches none of the directories tagListToExif writes (1, 2, 4 and 16), so a maker
    // note entry cannot pass for one of theirs.
    if (e) e->ifdKind = -1;
    return e;
}

// ---- tag lists to Exif

namespace {

// Writes numbers into buf in the byte order of the list: 0x1234 becomes 12 34 when big is set and
// 34 12 when not, and put32 orders its halves the same way. Offsets are not checked, so the caller
// must stay within the buffer.
struct IfdWriter {
    uint8_t* buf;
    bool big;
    void put16(size_t at, uint32_t v) const {
        if (big) {
            buf[at] = uint8_t(v >> 8);
            buf[at + 1] = uint8_t(v);
        } else {
            buf[at] = uint8_t(v);
            buf[at + 1] = uint8_t(v >> 8);
        }
    }
    void put32(size_t at, uint32_t v) const {
        if (big) {
            put16(at, v >> 16);
            put16(at + 2, v & 0xFFFF);
        } else {
            put16(at, v & 0xFFFF);
            put16(at + 2, v >> 16);
        }
    }
};

// The value field of an entry holds 4 bytes. Longer data goes to the area behind the entries, and
// the field holds its offset instead.
bool longData(const TagEntry& e) { return e.data && e.dataLength > 4; }

}  // namespace

// Builds one directory as a TIFF IFD: a 2-byte count, 12 bytes an entry, the 4-byte next-IFD word,
// the long values, then the sub-IFDs. base is where the directory begins, counted from behind the
// 8-byte TIFF header, so each offset written is base + place + 8. The caller frees the buffer;
// null with a length of 0 means a failure or no entry of this kind.
uint8_t* tagListBuildIfd(const TagList* list, int32_t ifdKind, uint32_t base, int32_t* outLength) {
    *outLength = 0;
    if (!list) return nullptr;
    // Sub-IFDs are built first to learn their sizes: the Exif and GPS IFDs
    // of IFD0, the interoperability IFD of the Exif IFD.
    int32_t subLength[2] = {0, 0};
    const bool ifd0 = ifdKind == 1;
    // Kind 1 has kinds 2 and 16 below it, kind 2 has kind 4, and other kinds have none, so the
    // recursion ends after two levels. subTags holds the tag that points to each.
    const int32_t subKinds[2] = {ifd0 ? 2 : 4, 16};
    const uint16_t subTags[2] = {uint16_t(ifd0 ? 34665 : 40965), 34853};
    const int subCount = ifd0 ? 2 : ifdKind == 2 ? 1 : 0;
    for (int k = 0; k < subCount; ++k) {
        // Built with base 0 and thrown away: base changes the offsets written inside, not the
        // length.
        uint8_t* sub = tagListBuildIfd(list, subKinds[k], 0, &subLength[k]);
        std::free(sub);
    }
    // Entries go in ascending tag order, as readers of the block expect; a
    // list follows the file it came from, which may mix directories. A
    // negative index stands for sub-IFD -1 - index.
    struct Slot {
        uint16_t tag;
        int32_t index;
    };
    std::vector<Slot> slots;
    uint64_t s = 0;
    for (int32_t i = 0; i < list->count; ++i) {
        const TagEntry& e = list->entries[i];
        if (e.ifdKind != ifdKind) continue;
        slots.push_back({e.tag, i});
        // Long data is padded to an even length, so 5 bytes take 6 and the next value begins at an
        // even offset.
        if (longData(e)) s += (uint64_t(e.dataLength) + 1) & ~uint64_t(1);
    }
    const uint64_t valueBytes = s;
    for (int k = 0; k < 2; ++k)
        if (subLength[k] > 0) {
            slots.push_back({subTags[k], -1 - k});
            s += uint64_t(subLength[k]);
        }
    const uint64_t n = slots.size();
    // A directory without entries gives null and a length of 0, which keeps its parent from
    // writing a pointer to it. The count must also fit the 16-bit word in front.
    if (n == 0 || n > 65535) return nullptr;
    // Stable, so entries with the same tag keep the order of the list.
    std::stable_sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.tag < b.tag; });
    // Two entries, one of them with 5 bytes of data, give 2 + 24 + 4 + 6 = 36 bytes. That data
    // lies at 30, and with a base of 0 its field holds 38.
    const uint64_t total = 2 + 12 * n + 4 + s;
    if (total > INT32_MAX) return nullptr;
    // Zeroed, so a value shorter than its field and the padding of odd data need no bytes written.
    uint8_t* buf = static_cast<uint8_t*>(std::calloc(size_t(total), 1));
    if (!buf) return nullptr;
    const IfdWriter w{buf, list->bigEndian != 0};
    w.put16(0, uint32_t(n));
    size_t entry = 2;
    size_t area = 2 + 12 * size_t(n) + 4;
    // Sub-IFDs follow the values.
    size_t subAt[2];
    subAt[0] = area + size_t(valueBytes);
    subAt[1] = subAt[0] + size_t(subLength[0] > 0 ? subLength[0] : 0);
    for (const Slot& slot : slots) {
        if (slot.index < 0) {
            const int k = -1 - slot.index;
            int32_t length = 0;
            const uint32_t position = uint32_t(base + subAt[k]);
            uint8_t* sub = tagListBuildIfd(list, subKinds[k], position, &length);
            // The second build must be exactly as long as the first, since the room for it in buf
            // was reckoned from that.
            if (!sub || length != subLength[k]) {
                std::free(sub);
                std::free(buf);
                return nullptr;
            }
            w.put16(entry, subTags[k]);
            // Type 4 is TIFF's 32-bit LONG: one value, the offset of the sub-IFD.
            w.put16(entry + 2, 4);
            w.put32(entry + 4, 1);
            w.put32(entry + 8, position + 8);
            std::memcpy(buf + subAt[k], sub, size_t(length));
            std::free(sub);
            entry += 12;
            continue;
        }
        const TagEntry& e = list->entries[slot.index];
        w.put16(entry, e.tag);
        w.put16(entry + 2, e.type);
        const size_t field = entry + 8;
        // Types 3 and 8 are TIFF's 16-bit numbers. A single one is read in the list's byte order
        // and written back in the first half of the field, where TIFF readers look for it; the
        // second half repeats it.
        if ((e.type == 3 || e.type == 8) && e.count == 1) {
            uint32_t v = uint32_t(e.value) & 0xFFFF;
            if (e.data && e.dataLength >= 2) v = w.big ? (uint32_t(e.data[0]) << 8 | e.data[1]) : (uint32_t(e.data[1]) << 8 | e.data[0]);
            w.put32(entry + 4, 1);
            w.put16(field, v);
            w.put16(field + 2, v);
        } else {
            w.put32(entry + 4, uint32_t(e.count));
            if (e.data && e.dataLength > 0 && e.dataLength < 5) {
                std::memcpy(buf + field, e.data, size_t(e.dataLength));
            } else if (longData(e)) {
                w.put32(field, uint32_t(base + area + 8));
                std::memcpy(buf + area, e.data, size_t(e.dataLength));
                area += (size_t(e.dataLength) + 1) & ~size_t(1);
            } else if (e.type == 1 || e.type == 2) {
                std::memcpy(buf + field, &e.value, 4);  // bytes as the reader stored them
            } else {
                w.put32(field, uint32_t(e.value));
            }
        }
        entry += 12;
    }
    // The next-IFD word stays 0.
    *outLength = int32_t(12 * n + s + 6);
    return buf;
}

// Wraps the kind 1 directory and its sub-IFDs in an Exif block: 6 bytes of identifier, the 8-byte
// TIFF header, then the IFD at byte 14. Offsets count from byte 6, where the TIFF header begins;
// that is the 8 tagListBuildIfd adds. Null when the list has nothing to write or memory runs out.
MetadataBlock* tagListToExif(const TagList* list) {
    int32_t length = 0;
    uint8_t* ifd = tagListBuildIfd(list, 1, 0, &length);
    if (!ifd) return nullptr;
    MetadataBlock* node = metadataNewNode(kMetaExif, nullptr, 0);
    uint8_t* data = static_cast<uint8_t*>(std::malloc(size_t(length) + 14));
    if (!node || !data) {
        std::free(node);
        std::free(data);
        std::free(ifd);
        return nullptr;
    }
    std::memcpy(data, "Exif\0\0", 6);
    const bool big = list->bigEndian != 0;
    std::memcpy(data + 6, big ? "MM" : "II", 2);
    const IfdWriter w{data, big};
    // Behind the byte-order mark come TIFF's number 42 and the offset of the first IFD, which
    // follows the header at once.
    w.put16(8, 42);
    w.put32(10, 8);
    std::memcpy(data + 14, ifd, size_t(length));
    std::free(ifd);
    node->data = data;
    node->size = length + 14;
    return node;
}

// ---- ICC

namespace {
std::mutex gProfileMutex;
std::string gCmykFallback = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

cmsHPROFILE openProfileFile(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    cmsHPROFILE profile = nullptr;
    // Profiles are small; a huge file is not one.
    if (size > 128 && size < (64L << 20)) {
        void* bytes = std::malloc(size_t(size));
        if (bytes && std::fread(bytes, 1, size_t(size), f) == size_t(size))
            profile = cmsOpenProfileFromMem(bytes, cmsUInt32Number(size));
        // lcms keeps its own copy of the block it opens, so the buffer goes whether or not a
        // profile came out of it.
        std::free(bytes);
    }
    std::fclose(f);
    return profile;
}
}  // namespace

const char* libraryCmykFallbackProfile() {
    std::lock_guard<std::mutex> lock(gProfileMutex);
    return gCmykFallback.c_str();
}

void librarySetCmykFallbackProfile(const char* path) {
    std::lock_guard<std::mutex> lock(gProfileMutex);
    gCmykFallback = path ? path : "";
}

IccProfile iccProfileFromChain(const MetadataBlock* head) {
    for (const MetadataBlock* n = head; n; n = n->next)
        if (n->kind == kMetaIcc) {
            // The first ICC block decides: when it is empty the answer is null, and later blocks
            // are not tried.
            if (!n->data || n->size <= 0) return nullptr;
            return cmsOpenProfileFromMem(n->data, cmsUInt32Number(n->size));
        }
    return nullptr;
}

// ---- gamma and chromaticities

namespace {

// The node: flags (1 gamma, 2 chromaticities, 4 sRGB), the sRGB intent, then
// the gamma and the eight chromaticities as little-endian 32-bit numbers.
constexpr int32_t kColourChunksBytes = 2 + 4 + 8 * 4;

// sRGB's primaries and D65 white point, x 100000.
constexpr uint32_t kSrgbChromaticities[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};

// Gammas outside 0.01 to 10 describe no real encoding: taken as unknown.
bool gammaUsable(const ColourChunks& c) { return c.hasGamma && c.gamma >= 1000 && c.gamma <= 1000000; }

// Chunks that say the pixels are sRGB, or near enough: sRGB's own chunk,
// or its gamma (written as 45455, 1 / 2.2, give or take rounding) and its
// chromaticities (within 0.01), or nothing usable at all.
bool chunksAreSrgb(const ColourChunks& c) {
    // sRGB's own chunk settles it, whatever gamma or chromaticities stand beside it.
    if (c.hasSrgb) return true;
    // A gamma of 45455 passes and 55555 (1 / 1.8) does not; a missing or unusable one is no
    // objection.
    const bool gamma = !gammaUsable(c) || (c.gamma >= 45255 && c.gamma <= 45655);
    bool chromaticities = true;
    // Without chromaticities the loop does not run, and they count as matching.
    for (int i = 0; c.hasChromaticities && i < 8; ++i)
        if (std::abs(int64_t(c.chromaticities[i]) - int64_t(kSrgbChromaticities[i])) > 1000) chromaticities = false;
    return gamma && chromaticities;
}

cmsToneCurve* srgbToneCurve() {
    // In the order lcms's parametric type 4 wants: exponent, scale, offset, slope of the straight
    // part and where it ends. Values from 0.04045 up give ((v + 0.055) / 1.055) ^ 2.4, lower ones
    // v / 12.92.
    const cmsFloat64Number srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
}

// A profile of the chunks' encoding: their gamma (else sRGB's tone curve)
// over their primaries and white (else sRGB's); grey profiles keep D50 white
// as the sRGB grey profile does, so grey maps to grey by its tone alone.
cmsHPROFILE profileOfChunks(const ColourChunks& c, bool grey) {
    if (chunksAreSrgb(c)) return nullptr;
    // The chunk holds the encoding exponent times 100000, while lcms wants the decoding one: 55555
    // gives about 1.8. gammaUsable also keeps a gamma of 0 out of the division.
    cmsToneCurve* curve = gammaUsable(c) ? cmsBuildGamma(nullptr, 100000.0 / c.gamma) : srgbToneCurve();
    if (!curve) return nullptr;
    cmsHPROFILE p = nullptr;
    if (grey) {
        p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    } else {
        const uint32_t* xy = c.hasChromaticities ? c.chromaticities : kSrgbChromaticities;
        // The numbers are pairs of x and y: pair 0 is the white point, pairs 1 to 3 are red, green
        // and blue. The third value is the luminance Y, set to 1.
        auto at = [xy](int i) { return cmsCIExyY{xy[2 * i] / 100000.0, xy[2 * i + 1] / 100000.0, 1.0}; };
        const cmsCIExyY white = at(0);
        const cmsCIExyYTRIPLE primaries = {at(1), at(2), at(3)};
        cmsToneCurve* curves[3] = {curve, curve, curve};
        // Chromaticities that make no colour space give no profile.
        if (white.y > 0 && primaries.Red.y > 0 && primaries.Green.y > 0 && primaries.Blue.y > 0)
            p = cmsCreateRGBProfile(&white, &primaries, curves);
    }
    // The profile has its own copy of the curve, so this one is freed on success too.
    cmsFreeToneCurve(curve);
    return p;
}

}  // namespace

// A gamma above 1 decodes through a curve whose slope is endless at black,
// which lcms's precalculated curves miss by tens of levels in the darkest
// values: transforms from colour chunks are evaluated exactly.
static uint32_t chunksTransformFlags(const MetadataBlock* head, bool cmyk) {
    // With an ICC block in the chain the transform does not come from the chunks, so the flag is
    // left out.
    return !cmyk && !metadataFindIcc(const_cast<MetadataBlock*>(head)) ? cmsFLAGS_NOOPTIMIZE : 0;
}

bool metadataGetColourChunks(const MetadataBlock* head, ColourChunks* out) {
    for (const MetadataBlock* n = head; n; n = n->next) {
        if (n->kind != kMetaColourChunks) continue;
        // A block of the wrong size ends the search. *out is written only after all fields are
        // read, so a false answer leaves it as it was.
        if (!n->data || n->size != kColourChunksBytes) return false;
        ColourChunks c;
        c.hasGamma = (n->data[0] & 1) != 0;
        c.hasChromaticities = (n->data[0] & 2) != 0;
        c.hasSrgb = (n->data[0] & 4) != 0;
        c.srgbIntent = n->data[1];
        c.gamma = le32(n->data + 2);
        for (int i = 0; i < 8; ++i) c.chromaticities[i] = le32(n->data + 6 + 4 * i);
        *out = c;
        return true;
    }
    return false;
}

namespace {

// Writes the layout metadataGetColourChunks reads back: flags at byte 0, the intent at 1, the
// gamma at 2 and the chromaticities from 6 to 37. Numbers go in byte by byte, lowest first, so the
// machine's own order does not matter.
MetadataBlock* colourChunksNode(const ColourChunks& c) {
    uint8_t b[kColourChunksBytes];
    b[0] = uint8_t((c.hasGamma ? 1 : 0) | (c.hasChromaticities ? 2 : 0) | (c.hasSrgb ? 4 : 0));
    b[1] = c.srgbIntent;
    auto put = [&b](int at, uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
    };
    put(2, c.gamma);
    for (int i = 0; i < 8; ++i) put(6 + 4 * i, c.chromaticities[i]);
    return metadataNewNode(kMetaColourChunks, b, kColourChunksBytes);
}

}  // namespace

void metadataSetColourChunks(MetadataBlock** head, const ColourChunks& chunks) {
    if (!head) return;
    // Removed before the test below, so chunks with nothing set simply clear the old ones.
    metadataRemove(head, kMetaColourChunks);
    if (!chunks.hasGamma && !chunks.hasChromaticities && !chunks.hasSrgb) return;
    if (MetadataBlock* node = colourChunksNode(chunks)) metadataAppendNode(head, node);
}

void readerAddColourChunks(ReadContext* ctx, const ColourChunks& chunks) {
    if (!wants(ctx, kLoadMetadata) || (!chunks.hasGamma && !chunks.hasChromaticities && !chunks.hasSrgb)) return;
    // Checked while the old block is still in the chain, so that one counts too; over the budget,
    // the chain stays as it is.
    if (!withinBudget(ctx->metadata, kColourChunksBytes + 1)) return;
    metadataSetColourChunks(&ctx->metadata, chunks);
}

bool metadataHasColourProfile(const MetadataBlock* head) {
    // An ICC block counts by being there; whether lcms can open it is not tried.
    if (metadataFindIcc(const_cast<MetadataBlock*>(head))) return true;
    ColourChunks c;
    return metadataGetColourChunks(head, &c) && !chunksAreSrgb(c);
}

IccProfile iccProfileOfPixels(const MetadataBlock* head, bool grey) {
    // An ICC block outranks the chunks even when it cannot be opened: the answer is then null, and
    // gamma and chromaticities do not take its place.
    if (metadataFindIcc(const_cast<MetadataBlock*>(head))) return iccProfileFromChain(head);
    ColourChunks c;
    return metadataGetColourChunks(head, &c) ? profileOfChunks(c, grey) : nullptr;
}

// Opens a built-in profile by its starred name, in any letter case, or a profile file by its path.
// No name, or a path that cannot be opened, gives sRGB; a file that opens but holds no profile
// gives null. The caller closes the result with iccCloseProfile.
IccProfile iccOpenNamedProfile(const char* name) {
    if (!name || !*name || strcasecmp(name, "*srgb") == 0) return cmsCreate_sRGBProfile();
    if (strcasecmp(name, "*LabD65") == 0) {
        cmsCIExyY white;
        // 6504 K is the colour temperature of D65.
        cmsWhitePointFromTemp(&white, 6504);
        return cmsCreateLab2Profile(&white);
    }
    if (strcasecmp(name, "*XYZ") == 0) return cmsCreateXYZProfile();
    if (strcasecmp(name, "*Gray22") == 0) {
        cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
        if (!curve) return nullptr;
        cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
        cmsFreeToneCurve(curve);
        return p;
    }
    if (strcasecmp(name, "*null") == 0) return cmsCreateNULLProfile();
    // Tells a missing file from a bad profile, since openProfileFile answers null for both.
    FILE* probe = std::fopen(name, "rb");
    if (!probe) return cmsCreate_sRGBProfile();
    std::fclose(probe);
    return openProfileFile(name);
}

void iccCloseProfile(IccProfile profile) {
    if (profile) cmsCloseProfile(profile);
}

uint8_t* iccSaveProfile(IccProfile profile, int32_t* size) {
    *size = 0;
    cmsUInt32Number bytes = 0;
    // Given a null buffer, lcms only reports the size it needs; the second call fills a buffer of
    // that size, which the caller of this function frees.
    if (!profile || !cmsSaveProfileToMem(profile, nullptr, &bytes) || bytes == 0 || bytes > INT32_MAX) return nullptr;
    uint8_t* data = static_cast<uint8_t*>(std::malloc(bytes));
    if (!data) return nullptr;
    if (!cmsSaveProfileToMem(profile, data, &bytes)) {
        std::free(data);
        return nullptr;
    }
    *size = int32_t(bytes);
    return data;
}

uint32_t iccExactTransformFlags(IccProfile in, IccProfile out, bool deepSamples) {
    // cmsIsMatrixShaper is false for profiles built on lookup tables. For those, and for deep
    // samples, lcms is told not to replace the exact steps with a precalculated shortcut. A null
    // profile has no say.
    const bool tables = (in && !cmsIsMatrixShaper(in)) || (out && !cmsIsMatrixShaper(out));
    return tables || deepSamples ? cmsFLAGS_NOOPTIMIZE : 0;
}

uint32_t iccPixelFormat(uint16_t pixelType, int bitsPerComponent) {
    const bool deep = bitsPerComponent != 8;
    switch (pixelType) {
    case kPixGrey: return deep ? TYPE_GRAY_16 : TYPE_GRAY_8;
    case kPixRgba: return deep ? TYPE_RGBA_16 : TYPE_RGBA_8;
    case kPixBgr: return deep ? TYPE_BGR_16 : TYPE_BGR_8;
    case kPixAbgr: return deep ? TYPE_ABGR_16 : TYPE_ABGR_8;
    case kPixBgra: return deep ? TYPE_BGRA_16 : TYPE_BGRA_8;
    case kPixArgb: return deep ? TYPE_ARGB_16 : TYPE_ARGB_8;
    // 0 means no format: bitmapIccConvert refuses 16-bit CMYK on it, while bitmapCopyToSrgb picks
    // its CMYK formats itself.
    case kPixCmyk: return deep ? 0 : TYPE_CMYK_8;
    case kPixRgb16: return TYPE_RGB_16;
    case kPixRgba16: return TYPE_RGBA_16;
    // Types not named above are taken as RGB, so bilevel and palette pictures must be dealt with
    // before this call, as both converters do.
    default: return deep ? TYPE_RGB_16 : TYPE_RGB_8;
    }
}

static cmsUInt32Number bitmapIccFormat(const BitmapRecord* bm) { return iccPixelFormat(bm->pixelType, bm->bitsPerComponent); }

// The converted pixels' profile becomes the chain's ICC block (a new first
// node when there was none); a profile that cannot be stored is not a failure
// of the conversion.
static void storeOutputProfile(BitmapRecord* bm, cmsHPROFILE out) {
    // Gamma and chromaticities described the pixels before; they no longer do.
    metadataRemove(&bm->metadata, kMetaColourChunks);
    int32_t size = 0;
    uint8_t* bytes = iccSaveProfile(out, &size);
    if (!bytes) return;
    MetadataBlock* icc = metadataFindIcc(bm->metadata);
    if (!icc) {
        icc = metadataNewNode(kMetaIcc, nullptr, 0);
        if (icc) {
            icc->next = bm->metadata;
            bm->metadata = icc;
        }
    }
    // The node takes over the saved bytes; without a node they are freed here.
    if (icc) {
        std::free(icc->data);
        icc->data = bytes;
        icc->size = size;
    } else {
        std::free(bytes);
    }
}

// Converts the rows in place and stores the output profile in the chain.
static ImageResult convertWithProfiles(BitmapRecord* bm, cmsUInt32Number format, cmsHPROFILE in, cmsHPROFILE out,
                                       int intent, cmsUInt32Number flags) {
    if (!in || !out) return kImageNotRecognised;
    // Both profiles must have the colour model of the pixel format. The rows are read and written
    // in that one format, so the number of channels cannot change.
    const cmsColorSpaceSignature space = _cmsICCcolorSpace(int(T_COLORSPACE(format)));
    if (cmsGetColorSpace(in) != space) {
        libraryMessage("ICC: Input profile is not operating in proper color space");
        return kImageBadParameter;
    }
    if (cmsGetColorSpace(out) != space) {
        libraryMessage("ICC: Output profile is not operating in proper color space");
        return kImageBadParameter;
    }
    // One transform serves all rows, which may run on several threads. lcms's cache of the last
    // pixel is turned off so that the calls share no changing state.
    cmsHTRANSFORM t = cmsCreateTransform(in, format, out, format, cmsUInt32Number(intent), cmsFLAGS_NOCACHE | flags);
    if (!t) return kImageCodecError;
    const int32_t height = bm->height;
    libraryParallelBlocks(libraryMaxThreads(), int32_t(0), height, [&](int32_t y, int) {
        uint8_t* row = bitmapRow(bm, y);
        cmsDoTransform(t, row, row, cmsUInt32Number(bm->width));
    });
    cmsDeleteTransform(t);
    storeOutputProfile(bm, out);
    return kImageOk;
}

ImageResult bitmapIccConvert(BitmapRecord* bm, const char* inputName, const char* outputName, int forceInput,
                             int intent) {
    // The shorter form leaves black point compensation off.
    return bitmapIccConvert(bm, inputName, outputName, forceInput, 0, intent);
}

ImageResult bitmapIccConvert(BitmapRecord* bm, const char* inputName, const char* outputName, int forceInput,
                             int blackPointCompensation, int intent) {
    if (!bm) return kImageBadParameter;
    // Bilevel and palette pixels are bits or indices, not colour samples a transform could change
    // in place.
    if (!bm->pixels || bm->pixelType == kPixBilevel || bm->pixelType == kPixPalette) return kImageUnsupportedType;
    if (bm->bitsPerComponent != 8 && bm->bitsPerComponent != 16) return kImageUnsupportedType;
    const cmsUInt32Number format = bitmapIccFormat(bm);
    if (!format) return kImageUnsupportedType;
    // The picture's own profile comes first; inputName stands in when that gives none or
    // forceInput is set.
    cmsHPROFILE in = forceInput ? nullptr : iccProfileOfPixels(bm->metadata, bm->pixelType == kPixGrey);
    // Asked before inputName is opened, because a named profile does not come from the chunks and
    // must not get their flag.
    const cmsUInt32Number exact = in ? chunksTransformFlags(bm->metadata, false) : 0;
    if (!in) in = iccOpenNamedProfile(inputName);
    cmsHPROFILE out = iccOpenNamedProfile(outputName);
    const ImageResult r = convertWithProfiles(bm, format, in, out, intent,
                                              (blackPointCompensation ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0) | exact);
    iccCloseProfile(in);
    iccCloseProfile(out);
    return r;
}

namespace {

// Grey values that read as sRGB greys: the sRGB tone curve.
cmsHPROFILE srgbGreyProfile() {
    cmsToneCurve* curve = srgbToneCurve();
    if (!curve) return nullptr;
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    // The description is optional: without memory for it the profile is returned all the same.
    // lcms copies it into the tag, so it is freed here.
    cmsMLU* description = p ? cmsMLUalloc(nullptr, 1) : nullptr;
    if (description && cmsMLUsetASCII(description, "en", "US", "sRGB grey"))
        cmsWriteTag(p, cmsSigProfileDescriptionTag, description);
    if (description) cmsMLUfree(description);
    return p;
}

// Whether the conversion moves no 8-bit value by more than one level over a
// grid of colours: the profile is sRGB, or as near as makes no difference,
// and converting would only add rounding.
bool nearIdentity(cmsHPROFILE in, cmsHPROFILE out, bool grey, int intent, cmsUInt32Number flags) {
    const cmsUInt32Number format = grey ? TYPE_GRAY_8 : TYPE_RGB_8;
    cmsHTRANSFORM t = cmsCreateTransform(in, format, out, format, cmsUInt32Number(intent), cmsFLAGS_NOCACHE | flags);
    // Without a transform nothing is shown, so the answer is false and the caller's own attempt
    // reports the failure.
    if (!t) return false;
    std::vector<uint8_t> grid;
    if (grey) {
        for (int v = 0; v < 256; ++v) grid.push_back(uint8_t(v));
    } else {
        // Steps of 15 take in both 0 and 255: 18 values a channel, 18 * 18 * 18 = 5832 colours.
        for (int r = 0; r < 256; r += 15)
            for (int g = 0; g < 256; g += 15)
                for (int b = 0; b < 256; b += 15) grid.insert(grid.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
    }
    std::vector<uint8_t> converted(grid.size());
    // lcms counts pixels, not bytes, hence the division by 3 for RGB.
    cmsDoTransform(t, grid.data(), converted.data(), cmsUInt32Number(grey ? grid.size() : grid.size() / 3));
    cmsDeleteTransform(t);
    for (size_t i = 0; i < grid.size(); ++i)
        if (std::abs(int(grid[i]) - int(converted[i])) > 1) return false;
    return true;
}

}  // namespace

// Makes a converted copy and leaves src alone. kImageOk with an empty *out means that nothing was
// converted, so the caller must look at out->pixels and go on with src when it is null. A failed
// conversion leaves *out empty as well.
ImageResult bitmapCopyToSrgb(const BitmapRecord* src, BitmapRecord* out, int intent, int blackPointCompensation) {
    if (!src || !out) return kImageBadParameter;
    *out = BitmapRecord{};
    // Black and white stay black and white.
    if (!src->pixels || src->pixelType == kPixBilevel) return kImageOk;
    const bool palette = src->pixelType == kPixPalette;
    if (palette && !src->palette) return kImageOk;
    if (!palette && src->bitsPerComponent != 8 && src->bitsPerComponent != 16) return kImageUnsupportedType;
    const bool cmyk = src->pixelType == kPixCmyk, grey = src->pixelType == kPixGrey;
    const bool deep = !palette && src->bitsPerComponent == 16;
    cmsHPROFILE in = iccProfileOfPixels(src->metadata, grey);
    // CMYK without a usable profile is read through the fallback file. When that cannot be opened
    // either, in stays null and the picture is left unconverted.
    if (!in && cmyk) {
        const std::string fallback = libraryCmykFallbackProfile();
        in = openProfileFile(fallback.c_str());
    }
    // Untagged RGB and grey already are what a viewer takes them for.
    if (!in) return kImageOk;
    // A palette's red, green and blue planes lie 256 bytes apart: planar RGB of 256 pixels.
    const cmsUInt32Number inFormat =
        palette ? TYPE_RGB_8_PLANAR : cmyk ? (deep ? TYPE_CMYK_16 : TYPE_CMYK_8) : bitmapIccFormat(src);
    // CMYK has to come out as RGB; the others are written in the format they are read in.
    const cmsUInt32Number outFormat = cmyk ? (deep ? TYPE_RGB_16 : TYPE_RGB_8) : inFormat;
    // Grey samples need a one-channel output profile, here with sRGB's tone curve so that the
    // results read as sRGB greys.
    cmsHPROFILE srgb = grey ? srgbGreyProfile() : cmsCreate_sRGBProfile();
    const cmsUInt32Number flags = cmsFLAGS_NOCACHE | (blackPointCompensation ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0) |
                                  iccExactTransformFlags(in, srgb, deep) | chunksTransformFlags(src->metadata, cmyk);
    ImageResult r = kImageOk;
    cmsHTRANSFORM t = nullptr;
    if (!srgb) {
        r = kImageNotRecognised;
    } else if (cmsGetColorSpace(in) != _cmsICCcolorSpace(int(T_COLORSPACE(inFormat)))) {
        libraryMessage("ICC: Input profile is not operating in proper color space");
        r = kImageBadParameter;
    } else if (!cmyk && nearIdentity(in, srgb, grey, intent, flags)) {
        // Close enough to sRGB already: *out stays empty and src serves as it is. CMYK skips this
        // test, since its input and output values cannot be compared one by one.
        r = kImageOk;
    } else if (!(t = cmsCreateTransform(in, inFormat, srgb, outFormat, cmsUInt32Number(intent), flags))) {
        r = kImageCodecError;
    } else {
        // CMYK needs rows of its own; other pixels (or palette colours) are
        // converted in a copy, whose alpha the transform leaves as it is.
        if (cmyk) {
            r = bitmapAllocateDeep(out, kPixRgb, src->rowAlignment, src->width, src->height, src->bitsPerComponent);
            if (r == kImageOk) bitmapCopyAttributes(out, src);
        } else {
            r = bitmapCopy(src, out);
        }
        if (r == kImageOk && palette) {
            // The indices stay as they are; only the 256 colours they point to change.
            cmsDoTransform(t, src->palette, out->palette, 256);
        } else if (r == kImageOk) {
            const int32_t height = src->height;
            libraryParallelBlocks(libraryMaxThreads(), int32_t(0), height, [&](int32_t y, int) {
                cmsDoTransform(t, bitmapRow(src, y), bitmapRow(out, y), cmsUInt32Number(src->width));
            });
        }
        if (r == kImageOk) {
            // The old profile must not stay on converted pixels, stored or
            // not; pixels that had only gamma and chromaticities stay untagged.
            const bool tagged = metadataFindIcc(out->metadata) != nullptr || cmyk;
            // tagged had to be read before this, while the copy still has its ICC block. CMYK
            // counts as tagged even when its profile was the fallback, so its RGB result carries
            // the output profile.
            metadataRemove(&out->metadata, kMetaIcc);
            metadataRemove(&out->metadata, kMetaColourChunks);
            if (tagged) storeOutputProfile(out, srgb);
        } else {
            // The copy may be half made, so it is freed and cleared rather than handed to the
            // caller.
            bitmapFree(out);
            *out = BitmapRecord{};
        }
        cmsDeleteTransform(t);
    }
    // Every path that opened in comes through here; srgb may be null, which iccCloseProfile
    // accepts.
    iccCloseProfile(in);
    iccCloseProfile(srgb);
    return r;
}

// ---- profile and colour model

namespace {

// The colour model of the profile, which the ICC header keeps at bytes 16 to 19 as four
// characters, high byte first. 0 stands for no profile or one too short to tell.
uint32_t profileColourSpace(const MetadataBlock* icc) {
    if (!icc || !icc->data || icc->size < 20) return 0;
    const uint8_t* d = icc->data + 16;
    return be32(d);
}

constexpr uint32_t kSpaceGrey = 0x47524159;  // 'GRAY'
constexpr uint32_t kSpaceRgb = 0x52474220;   // 'RGB '
constexpr uint32_t kSpaceCmyk = 0x434D594B;  // 'CMYK'

bool greyPixels(uint16_t type) { return type == kPixGrey || type == kPixBilevel; }

// 8-bit RGB pixels with equal components become grey in place.
bool rgbBackToGrey(BitmapRecord* bm) {
    if (bm->pixelType != kPixRgb || bm->bitsPerComponent != 8 || !bm->pixels) return false;
    // The whole picture is checked before anything changes, so a single coloured pixel leaves it
    // as it was: 10, 10, 10 passes, 10, 10, 11 ends the test.
    for (int32_t y = 0; y < bm->height; ++y) {
        const uint8_t* row = bitmapRow(bm, y);
        for (int32_t x = 0; x < bm->width; ++x, row += 3)
            if (row[0] != row[1] || row[1] != row[2]) return false;
    }
    BitmapRecord grey;
    if (bitmapAllocate(&grey, kPixGrey, bm->rowAlignment, bm->width, bm->height) != kImageOk) return false;
    for (int32_t y = 0; y < bm->height; ++y) {
        const uint8_t* src = bitmapRow(bm, y);
        uint8_t* dst = bitmapRow(&grey, y);
        for (int32_t x = 0; x < bm->width; ++x) dst[x] = src[3 * size_t(x)];
    }
    // Borrowed pixels are not the record's to free. The grey ones are, which is why the mark is
    // cleared below.
    if (!bm->pixelsBorrowed) std::free(bm->pixels);
    std::free(bm->palette);
    // grey hands its buffers over here and must not be freed afterwards.
    bm->pixels = grey.pixels;
    bm->pixelsBorrowed = 0;
    bm->palette = grey.palette;
    bm->pixelType = grey.pixelType;
    bm->bytesPerLine = grey.bytesPerLine;
    bm->bytesPerPixel = grey.bytesPerPixel;
    bm->components = grey.components;
    bm->colorsUsed = 0;
    bm->transparentIndex = -1;
    return true;
}

}  // namespace

// Answers from the metadata and the pixel type alone, without looking at a pixel. True for a grey
// profile on pixels that are neither grey nor bilevel; bitmapFitProfileAfterLoad then has to look
// at the pixels themselves.
bool profileFitNeedsPixels(const MetadataBlock* chain, uint16_t pixelType) {
    return profileColourSpace(metadataFindIcc(const_cast<MetadataBlock*>(chain))) == kSpaceGrey &&
           !greyPixels(pixelType);
}

void bitmapFitProfileAfterLoad(BitmapRecord* bm) {
    if (!bm || !profileFitNeedsPixels(bm->metadata, bm->pixelType)) return;
    // When every pixel turns out grey the picture becomes grey and keeps its profile. Otherwise
    // the pixels stay and the profile goes, since a grey profile cannot describe colour.
    if (rgbBackToGrey(bm)) return;
    metadataRemove(&bm->metadata, kMetaIcc);
    libraryMessage("grey colour profile dropped: the picture is loaded as colour");
}

// Unlike bitmapFitProfileAfterLoad this changes only the metadata, not the pixels.
void bitmapDropContradictingProfile(BitmapRecord* bm) {
    if (!bm) return;
    const uint32_t space = profileColourSpace(metadataFindIcc(bm->metadata));
    // Without a profile, or with one too short to name its model, there is nothing to contradict.
    if (!space) return;
    const bool grey = greyPixels(bm->pixelType);
    // A grey profile wants grey or bilevel pixels, a CMYK one CMYK, and an RGB one any other type,
    // palettes included. A profile of another model, such as Lab, is left in place.
    const bool fits = space == kSpaceGrey ? grey : space == kSpaceCmyk ? bm->pixelType == kPixCmyk
                      : space == kSpaceRgb ? !grey && bm->pixelType != kPixCmyk : true;
    if (fits) return;
    metadataRemove(&bm->metadata, kMetaIcc);
    libraryMessage("colour profile dropped: its colour model does not fit the pixels");
}
