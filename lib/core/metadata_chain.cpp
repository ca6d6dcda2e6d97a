/*
 * Keeps a bitmap's metadata as a singly linked chain of malloc'ed nodes, each owning its bytes,
 * texts and tag list. Blocks come from calloc, malloc or strdup and are released with free, so
 * data hung on a node or tag entry must come from the same allocator. Lookups return pointers into
 * the chain, which stay valid until that node is removed or the chain is freed. Functions that may
 * change the first node take the address of the head pointer.
 */
#include <cstdlib>
#include <cstring>

#include "lib/core/libutil.h"
#include "lib/core/metadata_types.h"

void tagListFree(TagList* list) {
    if (!list) return;
    for (int32_t i = 0; i < list->count; ++i) std::free(list->entries[i].data);
    std::free(list->entries);
    std::free(list);
}

TagList* tagListCopy(const TagList* list) {
    if (!list) return nullptr;
    TagList* copy = static_cast<TagList*>(std::calloc(1, sizeof(TagList)));
    if (!copy) return nullptr;
    copy->bigEndian = list->bigEndian;
    if (list->count > 0) {
        copy->entries = static_cast<TagEntry*>(std::calloc(size_t(list->count), sizeof(TagEntry)));
        if (!copy->entries) {
            std::free(copy);
            return nullptr;
        }
        copy->capacity = list->count;
        for (int32_t i = 0; i < list->count; ++i) {
            // The struct copy still points at the source's bytes; data is replaced before the
            // entry is stored, so the two lists never share a buffer.
            TagEntry e = list->entries[i];
            if (e.data && e.dataLength > 0) {
                uint8_t* d = static_cast<uint8_t*>(std::malloc(size_t(e.dataLength)));
                if (!d) {
                    // Entries 0 to i-1 own their buffers by now, so this count makes tagListFree
                    // release exactly those.
                    copy->count = i;
                    tagListFree(copy);
                    return nullptr;
                }
                std::memcpy(d, list->entries[i].data, size_t(e.dataLength));
                e.data = d;
            } else {
                e.data = nullptr;
            }
            copy->entries[i] = e;
        }
        copy->count = list->count;
    }
    return copy;
}

void metadataFreeChain(MetadataBlock** head) {
    if (!head) return;
    MetadataBlock* node = *head;
    while (node) {
        // Read before the node is freed, since the link lives inside it.
        MetadataBlock* next = node->next;
        std::free(node->data);
        std::free(node->name1);
        std::free(node->name2);
        tagListFree(node->tagList);
        std::free(node);
        node = next;
    }
    *head = nullptr;
}

MetadataBlock* metadataCopyChain(const MetadataBlock* head) {
    MetadataBlock* first = nullptr;
    MetadataBlock** tail = &first;
    for (const MetadataBlock* n = head; n; n = n->next) {
        const bool hasData = n->data && n->size > 0;
        // A maker-note node may carry its content in the texts and tag list alone, so it is kept
        // without data.
        if (!hasData && n->kind != kMetaMakerNoteTags) continue;
        MetadataBlock* c = static_cast<MetadataBlock*>(std::calloc(1, sizeof(MetadataBlock)));
        if (!c) break;
        c->kind = n->kind;
        if (hasData) {
            c->data = static_cast<uint8_t*>(std::malloc(size_t(n->size)));
            if (!c->data) {
                std::free(c);
                break;
            }
            std::memcpy(c->data, n->data, size_t(n->size));
            c->size = n->size;
        }
        if (n->kind == kMetaMakerNoteTags) {
            c->name1 = n->name1 ? strdup(n->name1) : nullptr;
            c->name2 = n->name2 ? strdup(n->name2) : nullptr;
            c->tagList = tagListCopy(n->tagList);
        }
        *tail = c;
        // Tracking the address of the last link keeps the order and needs no special case for the
        // first node.
        tail = &c->next;
    }
    return first;
}

// Leaves node->next as it is, so it must be null for a single node; head itself must not be null.
void metadataAppendNode(MetadataBlock** head, MetadataBlock* node) {
    MetadataBlock** tail = head;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
}

MetadataBlock* metadataNewNode(uint32_t kind, const void* data, int32_t size) {
    MetadataBlock* node = static_cast<MetadataBlock*>(std::calloc(1, sizeof(MetadataBlock)));
    if (!node) return nullptr;
    node->kind = kind;
    if (data && size > 0) {
        node->data = static_cast<uint8_t*>(std::malloc(size_t(size)));
        if (!node->data) {
            std::free(node);
            return nullptr;
        }
        std::memcpy(node->data, data, size_t(size));
        node->size = size;
    }
    return node;
}

MetadataBlock* metadataFind(MetadataBlock* head, uint32_t kind) {
    for (MetadataBlock* n = head; n; n = n->next)
        if (n->kind == kind) return n;
    return nullptr;
}

MetadataBlock* metadataFindIcc(MetadataBlock* head) { return metadataFind(head, kMetaIcc); }

// An added node starts with null data and size 0. If it stays that way, metadataCopyChain leaves
// it out unless it is a maker-note node. Null means not found with add zero, or a failed
// allocation.
MetadataBlock* metadataFindOrAdd(MetadataBlock** head, uint32_t kind, int add) {
    MetadataBlock* found = metadataFind(*head, kind);
    if (found || !add) return found;
    MetadataBlock* node = metadataNewNode(kind, nullptr, 0);
    if (node) metadataAppendNode(head, node);
    return node;
}

namespace {

bool startsWith(const void* data, int32_t length, const char* prefix, size_t prefixLength) {
    // The sign test comes first because a negative length cast to size_t would become huge.
    return length >= 0 && bytesStartWith(data, size_t(length), prefix, prefixLength);
}

// Exif and XMP nodes must also match by content: "Exif" plus two more bytes passes at size 6,
// while size 5 stays in the chain. So metadataFind can still return such a node after
// metadataRemove.
bool removable(const MetadataBlock* n, uint32_t kind) {
    if (n->kind != kind) return false;
    if (kind == kMetaExif) return startsWith(n->data, n->size, "Exif", 4) && n->size >= 6;
    if (kind == kMetaXmp)
        return (n->size >= 7 && startsWith(n->data, n->size, "http:", 5)) ||
               (n->size > 10 && (startsWith(n->data, n->size, "<?xpacket ", 10) ||
                                 startsWith(n->data, n->size, "<x:xmpmeta", 10)));
    return true;
}

}  // namespace

void metadataRemove(MetadataBlock** head, uint32_t kind) {
    MetadataBlock** link = head;
    while (*link) {
        MetadataBlock* n = *link;
        if (removable(n, kind)) {
            *link = n->next;
            // Cut off from the rest, or metadataFreeChain would free every node behind it too.
            // link stays put, so the successor now in its place is tested next and adjacent
            // matches all go.
            n->next = nullptr;
            metadataFreeChain(&n);
        } else {
            link = &n->next;
        }
    }
}
