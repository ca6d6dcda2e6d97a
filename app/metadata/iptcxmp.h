#pragma once
// The pairing of IPTC-IIM record-2 datasets with XMP properties, and the
// conversions between an IPTC record and an XMP tree or a chain's XMP node.
#include "lib/core/exif/iptc.h"

class QString;

class XmpDocument;

bool iptcDatasetHasXmpMapping(int dataset);
// The record-2 dataset the XMP property at path ("dc.title", "photoshop.City";
// the keyword paths and "HierarchicalKeyword" give 25) is paired with; 0 when
// none is.
int iptcDatasetOfXmpPath(const QString& path);

// Writes the record's mapped datasets into the tree, which is first replaced
// by the node's packet when the node has bytes; false when that packet does
// not parse. With keywords off both keyword bags stay as they are.
bool xmpFromIptcRecord(XmpDocument& tree, const MetadataBlock* node, const IptcRecord* record, bool keywords);
// The same into the chain's XMP node (added when absent); an existing packet
// that does not parse is left as it was.
void iptcRecordToXmpChain(MetadataBlock** head, const IptcRecord* record, bool keywords);
// Mirrors the record's mapped datasets into the chain's XMP node (added
// when absent) for a writer that keeps XMP but not the record: only the
// properties the packet lacks are set, its own values win. An existing
// packet that does not parse is left as it was.
void iptcRecordMirrorToXmpChain(MetadataBlock** head, const IptcRecord* record);
// Fills the record's mapped datasets (UTF-8) from the tree. With hierarchy on,
// Lightroom's hierarchical subjects replace the keywords when there are any.
void xmpToIptcRecord(const XmpDocument& tree, IptcRecord* record, bool hierarchy);
// Clears the record and fills it from the chain's XMP node.
void iptcRecordFromXmpChain(const MetadataBlock* chain, IptcRecord* record, bool hierarchy);
