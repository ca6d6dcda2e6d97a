#pragma once
// The IPTC record of a metadata chain: record-2 datasets of the IIM data in
// resource 1028 of a Photoshop image-resource block.
#include <cstddef>
#include <cstdint>

#include "lib/core/metadata_types.h"
#include "lib/core/result.h"

struct IptcDataset {
    char* text;       // owned, zero-terminated; null when absent
    int32_t length;   // bytes of text
};

struct IptcList {
    int32_t count;
    char** items;     // owned texts
};

// The repeatable datasets, kept as lists in this order.
enum IptcListIndex { kIptcSupplementalCategory, kIptcKeywords, kIptcList118, kIptcLocationName, kIptcListCount };

struct IptcRecord {
    IptcDataset datasets[256];          // by record-2 dataset number
    IptcList lists[kIptcListCount];     // 2:20, 2:25, 2:118, 2:27
    uint8_t hasData;                    // some record-2 dataset held data
    int32_t utf8;                       // texts are UTF-8 (the 1:90 marker)
};

// An IPTC node's bytes for plain IIM data (as TIFF and Photoshop documents
// keep it): "Photoshop 3.0", then the data as resource 1028. Malloc'ed, its
// length in *size; null when the data are empty, above 64 KB or memory is
// short.
uint8_t* iptcNodeFromIim(const uint8_t* iim, size_t length, int32_t* size);
// The data of resource 1028 in an IPTC node's resource list, cut at the
// node's end; false when the node holds none.
bool iptcNodeResource(const uint8_t* node, int32_t size, const uint8_t** data, int32_t* length);

// Decodes the first IPTC node holding resource 1028 into a zeroed record.
bool iptcReadFromChain(const MetadataBlock* chain, IptcRecord* record, int unused);
// One record-2 dataset as a new malloc'ed text; repeatable ones joined with ", ".
char* iptcGetDataset(const MetadataBlock* chain, int number, int16_t* utf8);
bool iptcChainHasData(const MetadataBlock* chain);
// Writes the record as the first IPTC node's bytes (or a new node at the
// end). kImageNoMemory leaves the chain unchanged.
ImageResult iptcStoreInChain(MetadataBlock** head, const IptcRecord* record);

void iptcSetField(IptcRecord* record, int number, const char* text);
const char* iptcListAppend(IptcList* list, const char* text);
void iptcListFree(IptcList* list);
void iptcCopy(IptcRecord* destination, const IptcRecord* source);
void iptcClear(IptcRecord* record);
