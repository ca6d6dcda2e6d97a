#pragma once
// The metadata chain a bitmap carries, and the tag lists readers build.
#include <cstdint>

enum MetadataKind : uint32_t {
    kMetaExif = 1,
    kMetaIptc = 2,
    kMetaXmp = 3,
    kMetaIcc = 4,
    kMetaTiffAnnotation = 10,
    kMetaApp6 = 11,
    kMetaAdobe = 12,
    kMetaColourChunks = 13,  // gamma, chromaticities and sRGB intent (ColourChunks, metadata.h)
    kMetaXmpExtension = 50,
    kMetaTextPairs = 51,
    kMetaMakerNoteTags = 255,
};

struct TagEntry {
    uint16_t tag;
    uint16_t type;       // TIFF field type
    int32_t ifdKind;     // 1 IFD0, 2 Exif, 4 interoperability, 16 GPS, -1 maker note
    int32_t count;
    int32_t value;       // used when there is no data; a maker note's: its offset in its Exif block
    int32_t dataLength;
    uint8_t* data;       // owned, or null
};

struct TagList {
    TagEntry* entries;
    int32_t count;
    int32_t capacity;
    int32_t bigEndian;   // non-zero for Motorola byte order
};

struct MetadataBlock {
    uint32_t kind;
    int32_t size;        // bytes of data
    uint8_t* data;       // owned
    MetadataBlock* next;
    // kind 255 only
    char* name1;         // camera make
    char* name2;         // maker-note header text
    TagList* tagList;
};

MetadataBlock* metadataFind(MetadataBlock* head, uint32_t kind);
MetadataBlock* metadataFindIcc(MetadataBlock* head);
MetadataBlock* metadataFindOrAdd(MetadataBlock** head, uint32_t kind, int add);
// Removes every node of kind (Exif and XMP nodes only when their data is one).
void metadataRemove(MetadataBlock** head, uint32_t kind);
// A new node holding a copy of the bytes, or null.
MetadataBlock* metadataNewNode(uint32_t kind, const void* data, int32_t size);
// Hangs node at the end of the chain.
void metadataAppendNode(MetadataBlock** head, MetadataBlock* node);
// Frees every node (kind 255 with its texts and tag list) and clears the head.
void metadataFreeChain(MetadataBlock** head);
// Deep copy: nodes with data keep kind and bytes, kind-255 nodes keep texts and
// tag list, other data-less nodes are dropped. Null on allocation failure.
MetadataBlock* metadataCopyChain(const MetadataBlock* head);
// Whether bitmapFitProfileAfterLoad (metadata.h) has anything to do for a
// picture of this pixel type with this chain: only then does it look at the
// pixels. Here for the read pipeline, which decides before it has any.
bool profileFitNeedsPixels(const MetadataBlock* chain, uint16_t pixelType);
// Frees the entries' data, the entries and the list itself.
void tagListFree(TagList* list);
// A deep copy of a tag list, or null.
TagList* tagListCopy(const TagList* list);
