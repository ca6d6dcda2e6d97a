#pragma once
// What each writer keeps of a picture's metadata: the chain made ready for
// it (extended XMP joined into one packet, IPTC fields mirrored into XMP)
// and the sentence naming what it cannot keep, which the batch says per file.
#include <QString>

struct BitmapRecord;
struct SaveParams;

// The kinds of metadata a writer holds.
enum WriterHolds : unsigned {
    HoldsExif = 0x1,
    HoldsIptc = 0x2,         // the IPTC record, in the format's own place or its usual raw profile
    HoldsXmp = 0x4,
    HoldsXmpParts = 0x8,     // extended XMP as parts of 64 KB (JPEG), else one packet of any size
    HoldsComment = 0x10,
    IptcMirroredToXmp = 0x20,  // the record's fields go into XMP as well: the format's readers look there
};
unsigned writerHolds(int formatIndex);

// Readies the bitmap's chain for the writer of params.formatIndex under its
// keep switches.
void prepareMetadataForWriter(BitmapRecord* bm, const SaveParams& params);

// After prepareMetadataForWriter: "The WEBP writer cannot keep the comment or the IPTC record (its fields
// are kept in XMP)"; empty when it keeps everything the keep switches ask
// for, and for writers that keep no metadata at all (BMP, PNM, ...).
QString writerMetadataLoss(const BitmapRecord* bm, const SaveParams& params);
