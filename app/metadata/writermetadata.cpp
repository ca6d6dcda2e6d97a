#include "app/metadata/writermetadata.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdlib>
#include <cstring>

#include "app/core/io/imagesave.h"
#include "app/core/settings/knownformats.h"
#include "app/metadata/iptcxmp.h"
#include "app/xmp/xmpdocument.h"
#include "lib/core/bitmap.h"
#include "lib/core/exif/exif.h"
#include "lib/core/exif/iptc.h"
#include "lib/core/writepipe.h"

namespace {

struct WriterHoldsRow {
    KnownFormat format;
    unsigned holds;
    int commentBytes;  // the longest comment the format's field takes; 0 for any
    int exifBytes;     // the largest Exif block (with its 6-byte head) the writer takes; 0 for any
};

// The writers that carry metadata; every other writer keeps none of it.
// A JPEG segment holds 65533 bytes: the Exif block and, with its 29-byte
// namespace, the XMP packet must fit one. The HEIF writers take no larger
// Exif block either.
constexpr int32_t kSegmentBytes = 65533;

// The writers that carry metadata; every other writer keeps none of it.
const WriterHoldsRow kWriterHolds[] = {
    {KnownJpeg, HoldsExif | HoldsIptc | HoldsXmp | HoldsXmpParts | HoldsComment, 0, kSegmentBytes},
    {KnownJpegli, HoldsExif | HoldsIptc | HoldsXmp | HoldsXmpParts | HoldsComment, 0, kSegmentBytes},
    {KnownGuetzli, HoldsExif | HoldsIptc | HoldsXmp | HoldsXmpParts | HoldsComment, 0, kSegmentBytes},
    {KnownTiff, HoldsExif | HoldsIptc | HoldsXmp | HoldsComment, 0, 0},
    // IPTC in PNG is ImageMagick's raw profile, which only some readers know.
    {KnownPng, HoldsExif | HoldsIptc | HoldsXmp | HoldsComment | IptcMirroredToXmp, 0, 0},
    {KnownPsd, HoldsExif | HoldsIptc | HoldsXmp, 0, 0},
    {KnownWebp, HoldsExif | HoldsXmp | IptcMirroredToXmp, 0, 0},
    {KnownHeic, HoldsExif | HoldsXmp | IptcMirroredToXmp, 0, kSegmentBytes},
    {KnownAvif, HoldsExif | HoldsXmp | IptcMirroredToXmp, 0, kSegmentBytes},
    {KnownJpegXl, HoldsExif | HoldsXmp | IptcMirroredToXmp, 0, 0},
    {KnownGif, HoldsXmp | HoldsComment, 0, 0},
    {KnownTga, HoldsComment, 254, 0},  // the image ID field
};

const WriterHoldsRow* rowOf(int formatIndex) {
    for (const WriterHoldsRow& r : kWriterHolds)
        if (isKnownFormat(formatIndex, r.format)) return &r;
    return nullptr;
}

bool hasBytes(const MetadataBlock* chain, uint32_t kind) {
    const MetadataBlock* node = metadataFind(const_cast<MetadataBlock*>(chain), kind);
    return node && node->data && node->size > 0;
}


bool exifDescriptionDiffers(const MetadataBlock* chain, const char* comment) {
    char* data = nullptr;
    int32_t size = 0;
    if (!exifFindTagData(chain, kExifIfd0, 270, &data, &size)) return false;
    const bool differs = std::strcmp(data, comment) != 0;
    std::free(data);
    return differs;
}

}  // namespace

unsigned writerHolds(int formatIndex) {
    const WriterHoldsRow* row = rowOf(formatIndex);
    return row ? row->holds : 0u;
}

void prepareMetadataForWriter(BitmapRecord* bm, const SaveParams& params) {
    const unsigned holds = writerHolds(params.formatIndex);
    if (!bm || !(holds & HoldsXmp) || !params.keepXmp) return;
    // A format without JPEG's segment limit takes the extended part in its
    // one packet; JPEG takes a packet too long for a segment in parts.
    if (holds & HoldsXmpParts) xmpSplitForSegments(&bm->metadata);
    else xmpJoinExtendedParts(&bm->metadata);
    if ((holds & IptcMirroredToXmp) && params.keepIptc && iptcChainHasData(bm->metadata)) {
        IptcRecord record;
        if (iptcReadFromChain(bm->metadata, &record, 0)) iptcRecordMirrorToXmpChain(&bm->metadata, &record);
        iptcClear(&record);
    }
}

QString writerMetadataLoss(const BitmapRecord* bm, const SaveParams& params) {
    // Writers that carry no metadata at all are known not to: only those
    // that carry some say what they leave out.
    const WriterHoldsRow* row = rowOf(params.formatIndex);
    if (!bm || !row) return QString();
    const unsigned holds = row->holds;
    const MetadataBlock* chain = bm->metadata;
    const bool jpegSegments = holds & HoldsXmpParts;
    QStringList lost;
    if (bm->comment && *bm->comment) {
        const char* comment = bm->comment;
        if (!(holds & HoldsComment))
            lost << QCoreApplication::translate("ImageSave", "the comment");
        else if (row->commentBytes > 0 && std::strlen(comment) > size_t(row->commentBytes))
            lost << QCoreApplication::translate("ImageSave", "the comment (longer than its field)");
        else if (isKnownFormat(params.formatIndex, KnownTiff) && params.keepExif && exifDescriptionDiffers(chain, comment))
            lost << QCoreApplication::translate("ImageSave", "the comment (the Exif description takes its place)");
    }
    const MetadataBlock* exif = metadataFind(const_cast<MetadataBlock*>(chain), kMetaExif);
    if (params.keepExif && exif && exif->data && exif->size > 6) {
        if (!(holds & HoldsExif))
            lost << QCoreApplication::translate("ImageSave", "the Exif data");
        else if (row->exifBytes > 0 && exif->size > row->exifBytes)
            lost << QCoreApplication::translate("ImageSave", "the Exif data (larger than the writer takes)");
    }
    if (params.keepIptc && iptcChainHasData(chain) && !(holds & HoldsIptc)) {
        if ((holds & IptcMirroredToXmp) && params.keepXmp)
            lost << QCoreApplication::translate("ImageSave", "the IPTC record (its fields are kept in XMP)");
        else
            lost << QCoreApplication::translate("ImageSave", "the IPTC record");
    }
    const MetadataBlock* xmp = metadataFind(const_cast<MetadataBlock*>(chain), kMetaXmp);
    if (params.keepXmp && hasBytes(chain, kMetaXmp)) {
        if (!(holds & HoldsXmp))
            lost << QCoreApplication::translate("ImageSave", "the XMP data");
        else if (jpegSegments && xmp->size + 29 > kSegmentBytes && !hasBytes(chain, kMetaXmpExtension))
            lost << QCoreApplication::translate("ImageSave", "the XMP data (larger than a JPEG segment)");
    }
    if (lost.isEmpty()) return QString();
    QString items = lost.first();
    for (int i = 1; i < lost.size(); ++i)
        items += (i + 1 == lost.size() ? QCoreApplication::translate("ImageSave", " or ") : QStringLiteral(", ")) +
                 lost.at(i);
    return QCoreApplication::translate("ImageSave", "The %1 writer cannot keep %2").arg(writerName(params.formatIndex), items);
}
