/*
 * Strips the metadata kinds selected by flag bits from a chain, working through the caller's head
 * pointer.
 */
#include "lib/ops/metaclean.h"

#include "lib/core/exif/exif.h"
#include "lib/core/metadata.h"

ImageResult metadataCleanByFlags(MetadataBlock** head, uint32_t flags) {
    if (!head) return kImageBadParameter;
    if (flags & kCleanExif) metadataRemove(head, kMetaExif);
    if (flags & kCleanXmp) metadataRemove(head, kMetaXmp);
    if (flags & kCleanIptc) metadataRemove(head, kMetaIptc);
    if (flags & kCleanIcc) {
        // Gamma and chromaticities describe the colours as a profile does.
        metadataRemove(head, kMetaIcc);
        metadataRemove(head, kMetaColourChunks);
    }
    // Looked up after the removals above, so the thumbnail step runs only if an Exif block is
    // still in the chain.
    if ((flags & kCleanExifThumbnail) && metadataFind(*head, kMetaExif)) exifRemoveThumbnail(*head, 0);
    return kImageOk;
}
