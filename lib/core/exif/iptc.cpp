// IPTC datasets inside a Photoshop image-resource block: decoding, encoding
// and the record helpers the editor uses.
#include "lib/core/exif/iptc.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// The closing zero is part of the signature and of the 14 bytes compared.
const uint8_t kPhotoshop[14] = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
// A complete dataset: 0x1C, record 1, number 90, length 3 and three value bytes. iptcEncode writes
// it whole, while isUtf8Marker compares only the value from index 5 on.
const uint8_t kUtf8Marker[8] = {0x1C, 0x01, 0x5A, 0x00, 0x03, 0x1B, 0x25, 0x47};
constexpr int kIptcResource = 1028;
// Longest plain-form dataset; longer ones would need the extended form.
constexpr size_t kMaxDataset = 0x7FFF;
// The IIM data length is stored in two bytes.
constexpr size_t kMaxData = 0xFFFF;

// Numbers listed here may repeat and are kept in lists; -1 means that a single value goes into
// datasets. Decoding, encoding and iptcGetDataset rely on this same split.
int listIndex(int number) {
    switch (number) {
    case 20: return kIptcSupplementalCategory;
    case 25: return kIptcKeywords;
    case 118: return kIptcList118;
    case 27: return kIptcLocationName;
    default: return -1;
    }
}

// The added zero makes the copy usable as a C string even if the bytes have none; zeros inside the
// bytes are kept. The caller frees it.
char* copyText(const uint8_t* bytes, size_t n) {
    char* t = static_cast<char*>(std::malloc(n + 1));
    if (!t) return nullptr;
    std::memcpy(t, bytes, n);
    t[n] = 0;
    return t;
}

// The IIM data of resource 1028: *data points at the last two bytes of the
// resource length, *available counts from there to the node's end.
bool iptcFindResource(const uint8_t* bytes, int32_t size, const uint8_t** data, size_t* available) {
    if (!bytes || size <= 14 || std::memcmp(bytes, kPhotoshop, 14) != 0 || size < 20) return false;
    const size_t n = size_t(size);
    // Searches byte by byte instead of following the resource sizes, so a wrong size in an earlier
    // resource does not hide this one.
    for (size_t i = 14; i + 6 <= n; ++i) {
        if (std::memcmp(bytes + i, "8BIM", 4) != 0 || (bytes[i + 4] << 8 | bytes[i + 5]) != kIptcResource)
            continue;
        if (i + 7 > n) return false;
        const size_t nameField = (size_t(bytes[i + 6]) + 2) & ~size_t(1);  // length byte, name, pad
        // Steps over the marker and id, the name, and the upper half of the four-byte length. With
        // the resource at 14 and an empty name this is 14 + 6 + 2 + 2 = 24, the same place where
        // iptcNodeFromIim stores the length.
        const size_t at = i + 6 + nameField + 2;
        if (at + 2 > n) return false;
        *data = bytes + at;
        *available = n - at;
        return true;
    }
    return false;
}

// *data points into the node that is found, so it is valid only as long as that node keeps its
// data.
const MetadataBlock* iptcNodeWithResource(const MetadataBlock* chain, const uint8_t** data, size_t* available) {
    for (const MetadataBlock* n = chain; n; n = n->next)
        if (n->kind == kMetaIptc && iptcFindResource(n->data, n->size, data, available)) return n;
    return nullptr;
}

// Calls visit(record, number, bytes, length) for every dataset of the IIM
// data; lengths that run past the data are cut at its end.
template <typename Visit>
void iptcForEachDataset(const uint8_t* data, size_t available, Visit visit) {
    if (available < 2) return;
    size_t length = size_t(data[0]) << 8 | data[1];
    // A length of 0 or one beyond the node is not used; the data then runs to the end of the node.
    if (length == 0 || length > available - 2) length = available - 2;
    const uint8_t* d = data + 2;
    // Skips up to 256 leading bytes in search of the first dataset marker.
    size_t pos = 0;
    while (pos < length && pos < 256 && d[pos] != 0x1C) ++pos;
    while (pos + 5 <= length) {
        const size_t n = size_t(d[pos + 3]) << 8 | d[pos + 4];
        if (d[pos] == 0x1C) {
            // With 20 bytes of data, a dataset at 0 that declares 40 is handed over with the 15
            // that follow its header. pos then becomes 45 and the loop ends.
            const size_t room = length - pos - 5;
            visit(d[pos + 1], d[pos + 2], d + pos + 5, n < room ? n : room);
        }
        pos += n + 5;
    }
}

bool isUtf8Marker(int record, int number, const uint8_t* bytes, size_t n) {
    return record == 1 && number == 90 && n == 3 && std::memcmp(bytes, kUtf8Marker + 5, 3) == 0;
}

// The record must be initialised, because text already in a dataset is freed when a new value
// arrives. For single values the last dataset wins, while list numbers collect their values in
// order. Empty datasets are ignored.
void iptcDecode(const uint8_t* data, size_t available, IptcRecord* r) {
    iptcForEachDataset(data, available, [r](int record, int number, const uint8_t* bytes, size_t n) {
        if (isUtf8Marker(record, number, bytes, n)) r->utf8 = 1;
        if (record != 2 || n == 0) return;
        r->hasData = 1;
        const int list = listIndex(number);
        if (list >= 0) {
            // Goes through a string because the bytes carry no terminating zero, which
            // iptcListAppend needs.
            std::string text(reinterpret_cast<const char*>(bytes), n);
            iptcListAppend(&r->lists[list], text.c_str());
            return;
        }
        char* text = copyText(bytes, n);
        // If the copy fails, the earlier value stays in place, since it is freed only afterwards.
        if (!text) return;
        std::free(r->datasets[number].text);
        r->datasets[number].text = text;
        r->datasets[number].length = int32_t(n);
    });
}

// Text beyond kMaxDataset is cut, but a dataset that would overflow the total is left out whole,
// so a shorter one after it may still fit. A length of 300 is written as 0x01 0x2C.
void appendDataset(std::string& out, int record, int number, const char* text, size_t n) {
    if (n > kMaxDataset) n = kMaxDataset;
    if (out.size() + 5 + n > kMaxData) return;  // the two-byte data length must hold it all
    const char head[5] = {0x1C, char(record), char(number), char(n >> 8), char(n & 0xFF)};
    out.append(head, 5);
    out.append(text, n);
}

// Returns the two low bytes of the resource length, the datasets in ascending number and a pad
// byte if needed. iptcStoreInChain puts the rest of the resource header in front.
std::string iptcEncode(const IptcRecord* r) {
    std::string data;
    if (r->utf8 == 1) data.append(reinterpret_cast<const char*>(kUtf8Marker), 8);
    for (int number = 0; number < 256; ++number) {
        const int list = listIndex(number);
        if (list >= 0) {
            const IptcList& l = r->lists[list];
            for (int32_t i = 0; i < l.count; ++i)
                if (l.items[i]) appendDataset(data, 2, number, l.items[i], std::strlen(l.items[i]));
            continue;
        }
        const IptcDataset& d = r->datasets[number];
        if (!d.text) continue;
        // A negative length means that the text is measured up to its terminating zero.
        appendDataset(data, 2, number, d.text, d.length < 0 ? std::strlen(d.text) : size_t(d.length));
    }
    std::string out;
    out += char(data.size() >> 8);
    out += char(data.size() & 0xFF);
    out += data;
    // Resource data is padded to an even size, but the length written above does not count the pad
    // byte.
    if (data.size() & 1) out += '\0';
    return out;
}

// Texts are compared without regard to case. Items just added take part in the comparison, so
// duplicates within source are dropped too.
void iptcListMerge(IptcList* destination, const IptcList* source) {
    for (int32_t i = 0; i < source->count; ++i) {
        bool present = false;
        for (int32_t j = 0; j < destination->count && !present; ++j)
            present = strcasecmp(destination->items[j], source->items[i]) == 0;
        if (!present) iptcListAppend(destination, source->items[i]);
    }
}

}  // namespace

// The 12 bytes are marker, id, empty name and four-byte length. IIM data of 5 bytes gives 14 + 12
// + 5 + 1 = 32. The caller frees the result.
uint8_t* iptcNodeFromIim(const uint8_t* iim, size_t length, int32_t* size) {
    *size = 0;
    if (!iim || length == 0 || length > kMaxData) return nullptr;
    const size_t total = 14 + 12 + length + (length & 1);
    uint8_t* node = static_cast<uint8_t*>(std::calloc(1, total));
    if (!node) return nullptr;
    std::memcpy(node, kPhotoshop, 14);
    std::memcpy(node + 14, "8BIM\x04\x04\0\0", 8);
    // length is at most 0xFFFF, so the upper two length bytes at 22 and 23 keep the zeros from
    // calloc.
    node[24] = uint8_t(length >> 8);
    node[25] = uint8_t(length);
    std::memcpy(node + 26, iim, length);
    *size = int32_t(total);
    return node;
}

// Unlike iptcFindResource, this follows the resources by their sizes and returns the data behind
// the full length field. *data points into node and is not a copy.
bool iptcNodeResource(const uint8_t* node, int32_t size, const uint8_t** data, int32_t* length) {
    if (!node || size < 14 || std::memcmp(node, kPhotoshop, 14) != 0) return false;
    const size_t n = size_t(size);
    size_t at = 14;
    while (at + 12 <= n && std::memcmp(node + at, "8BIM", 4) == 0) {
        const int id = node[at + 4] << 8 | node[at + 5];
        const size_t nameField = (size_t(node[at + 6]) + 2) & ~size_t(1);  // length byte, name, pad
        const size_t sizeAt = at + 6 + nameField;
        if (sizeAt + 4 > n) return false;
        const size_t declared = size_t(node[sizeAt]) << 24 | size_t(node[sizeAt + 1]) << 16 |
                                size_t(node[sizeAt + 2]) << 8 | node[sizeAt + 3];
        const size_t start = sizeAt + 4, room = n - start;
        // A declared size that runs past the node is cut at its end, which also keeps the step to
        // the next resource from overflowing.
        const size_t bytes = declared < room ? declared : room;
        if (id == kIptcResource) {
            if (bytes == 0) return false;
            *data = node + start;
            *length = int32_t(bytes);
            return true;
        }
        // Resource data takes an even number of bytes: 5 bytes move on by 6.
        at = start + ((bytes + 1) & ~size_t(1));
    }
    return false;
}

// The record is zeroed without freeing anything, so one that holds text must go through iptcClear
// first. It is also left zeroed when no resource is found.
bool iptcReadFromChain(const MetadataBlock* chain, IptcRecord* record, int) {
    if (!record) return false;
    std::memset(record, 0, sizeof *record);
    const uint8_t* data;
    size_t available;
    if (!iptcNodeWithResource(chain, &data, &available)) return false;
    iptcDecode(data, available, record);
    return true;
}

// Repeated values of a list number are joined with ", "; for other numbers the last one counts. A
// dataset that is present but empty gives an empty string, and nullptr means that it is absent or
// memory ran out. The caller frees the text.
char* iptcGetDataset(const MetadataBlock* chain, int number, int16_t* utf8) {
    if (utf8) *utf8 = 0;
    const uint8_t* data;
    size_t available;
    if (number < 0 || number > 255 || !iptcNodeWithResource(chain, &data, &available)) return nullptr;
    const bool repeatable = listIndex(number) >= 0;
    std::string text;
    bool found = false;
    iptcForEachDataset(data, available, [&](int record, int n, const uint8_t* bytes, size_t len) {
        if (isUtf8Marker(record, n, bytes, len) && utf8) *utf8 = 1;
        if (record != 2 || n != number) return;
        if (repeatable && found) text += ", ";
        if (!repeatable) text.clear();
        text.append(reinterpret_cast<const char*>(bytes), len);
        found = true;
    });
    return found ? copyText(reinterpret_cast<const uint8_t*>(text.data()), text.size()) : nullptr;
}

// The resource alone is enough for true; whether it holds datasets is not examined.
bool iptcChainHasData(const MetadataBlock* chain) {
    for (const MetadataBlock* n = chain; n; n = n->next) {
        const uint8_t* data;
        size_t available;
        if (n->kind == kMetaIptc && n->size > 0 && iptcFindResource(n->data, n->size, &data, &available))
            return true;
    }
    return false;
}

// Replaces the data of the first IPTC node as a whole, or appends a new node at the end of the
// chain. Both allocations come before the first change, so a failure leaves the chain as it was.
ImageResult iptcStoreInChain(MetadataBlock** head, const IptcRecord* record) {
    if (!head || !record) return kImageBadParameter;
    const std::string encoded = iptcEncode(record);
    // The 24 bytes are the signature and the resource header up to the upper half of the length;
    // the encoded data starts with the lower half.
    const size_t size = encoded.size() + 24;
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size));
    if (!bytes) return kImageNoMemory;
    std::memcpy(bytes, kPhotoshop, 14);
    std::memcpy(bytes + 14, "8BIM\x04\x04\0\0\0\0", 10);
    std::memcpy(bytes + 24, encoded.data(), encoded.size());
    // link addresses the pointer that leads to the node, so storing through it works the same for
    // an empty chain and for the last next field.
    MetadataBlock** link = head;
    while (*link && (*link)->kind != kMetaIptc) link = &(*link)->next;
    MetadataBlock* node = *link;
    if (!node) {
        node = static_cast<MetadataBlock*>(std::calloc(1, sizeof(MetadataBlock)));
        if (!node) {
            std::free(bytes);
            return kImageNoMemory;
        }
        node->kind = kMetaIptc;
        *link = node;
    }
    std::free(node->data);
    node->data = bytes;
    node->size = int32_t(size);
    return kImageOk;
}

// Null or empty text clears the field. The old text is freed before the new one is copied, so text
// must not point into the field being set. iptcEncode reads the numbers known to listIndex from
// the lists instead.
void iptcSetField(IptcRecord* record, int number, const char* text) {
    if (!record || number < 0 || number > 255) return;
    IptcDataset& d = record->datasets[number];
    std::free(d.text);
    d.text = nullptr;
    d.length = 0;
    if (!text || !*text) return;
    d.text = strdup(text);
    if (d.text) d.length = int32_t(std::strlen(text));
}

// The list owns the copy, and the returned pointer stays valid until the list is freed. If an
// allocation fails, the existing items and the count are unchanged.
const char* iptcListAppend(IptcList* list, const char* text) {
    if (!list || !text) return nullptr;
    char* copy = strdup(text);
    if (!copy) return nullptr;
    void* grown = std::realloc(list->items, size_t(list->count + 1) * sizeof(char*));
    if (!grown) {
        std::free(copy);
        return nullptr;
    }
    list->items = static_cast<char**>(grown);
    list->items[list->count++] = copy;
    return copy;
}

// The list is left empty rather than dangling, so it can be filled again or freed twice.
void iptcListFree(IptcList* list) {
    if (!list) return;
    for (int32_t i = 0; i < list->count; ++i) std::free(list->items[i]);
    std::free(list->items);
    list->items = nullptr;
    list->count = 0;
}

// Datasets are replaced, including those that are empty in source, while lists are merged into
// what the destination already has. Copying a record onto itself must return early, because the
// loop frees the old text before reading the source.
void iptcCopy(IptcRecord* destination, const IptcRecord* source) {
    if (!destination || !source || destination == source) return;
    for (int i = 0; i < 256; ++i) {
        IptcDataset& d = destination->datasets[i];
        const IptcDataset& s = source->datasets[i];
        std::free(d.text);
        d.text = nullptr;
        d.length = 0;
        if (!s.text) continue;
        const size_t n = s.length < 0 ? std::strlen(s.text) : size_t(s.length);
        d.text = copyText(reinterpret_cast<const uint8_t*>(s.text), n);
        if (d.text) d.length = s.length;
    }
    for (int l = 0; l < kIptcListCount; ++l) iptcListMerge(&destination->lists[l], &source->lists[l]);
}

// Frees what the record owns but not the record itself. Zeroing it also resets the flags and
// leaves it ready for use again.
void iptcClear(IptcRecord* record) {
    if (!record) return;
    for (IptcDataset& d : record->datasets) std::free(d.text);
    for (IptcList& l : record->lists) iptcListFree(&l);
    std::memset(record, 0, sizeof *record);
}
