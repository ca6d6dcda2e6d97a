/*
 * Holds what a load or header read reports about a file, and owns that record's comment,
 * information texts and metadata chain while valid is non-zero. Records enter as a deep copy
 * through assignment or by transfer through takeRecord, and the old lists are freed first, while
 * their pointers are still there. Because takeRecord overwrites transformFlags, setSidecarName has
 * to come after it.
 */
#include "app/core/io/imageinfo.h"

#include <cstring>

#include "lib/core/format_table.h"

namespace {

void clearRecord(ImageInfoRecord* r) {
    std::memset(r, 0, sizeof(*r));
    // takeRecord counts an index from 0 up as valid, so a record with nothing in it needs a
    // negative one.
    r->formatIndex = -1;
}

}  // namespace

ImageInfo::ImageInfo() { clearRecord(&info); }

ImageInfo::~ImageInfo() {
    if (valid) infoFree(&info);
}

ImageInfo::ImageInfo(const ImageInfo& other) {
    clearRecord(&info);
    *this = other;
}

ImageInfo& ImageInfo::operator=(const ImageInfo& other) {
    // Without this, assigning a holder to itself would free the lists it is about to copy.
    if (this == &other) return *this;
    if (valid) infoFree(&info);
    clearRecord(&info);
    if (other.valid) {
        infoCopy(&info, &other.info);
    } else {
        // An invalid holder owns no lists: copy the plain fields only.
        info = other.info;
        info.comment = nullptr;
        info.infoCount = 0;
        std::memset(info.info, 0, sizeof(info.info));
        info.metadata = nullptr;
    }
    valid = other.valid;
    outsideFlag = other.outsideFlag;
    outsideValue = other.outsideValue;
    appliedOrientation = other.appliedOrientation;
    return *this;
}

void ImageInfo::takeRecord(ImageInfoRecord* record) {
    if (valid) infoFree(&info);
    // Moves the list pointers over; clearing them in the source lets the caller still run infoFree
    // on it without a double free.
    std::memcpy(&info, record, sizeof(info));
    record->comment = nullptr;
    record->infoCount = 0;
    std::memset(record->info, 0, sizeof(record->info));
    record->metadata = nullptr;
    valid = info.formatIndex >= 0 ? 1 : 0;
    if (!valid) infoFree(&info);  // an invalid holder owns nothing
    appliedOrientation = 0;
}

void ImageInfo::setMetadata(MetadataBlock* chain) {
    metadataFreeChain(&info.metadata);
    // The old chain is already gone here, so chain must not be the one the holder had.
    info.metadata = chain;
}

void ImageInfo::setSidecarName(const QString& sidecarPath) {
    const int slash = sidecarPath.lastIndexOf(QLatin1Char('/'));
    // "/a/b/photo.xmp" has its last slash at 4 and keeps "photo.xmp".
    sidecarName = slash < 0 ? sidecarPath : sidecarPath.mid(slash + 1);
    info.transformFlags |= kTransformSidecarMerged;
}

void ImageInfo::reset() {
    if (valid) infoFree(&info);
    clearRecord(&info);
    valid = 0;
    outsideFlag = 0;
    outsideValue = 0;
    appliedOrientation = 0;
    xybProfile = 0;
    sidecarName.clear();
}

void ImageInfo::setFromBitmap(ImageInfo* info, const BitmapRecord* bitmap) {
    // The record keeps resolutions in 16 bits.
    auto dpi16 = [](int32_t dpi) { return int16_t(dpi < 0 ? 0 : dpi > 32767 ? 32767 : dpi); };
    info->info.width = bitmap->width;
    info->info.height = bitmap->height;
    info->info.bits = int16_t(bitmap->bitsPerComponent);
    info->info.components = int16_t(bitmap->components);
    // Clamped, since a bare cast would turn 70000 into 4464 instead of 32767.
    info->info.xDpi = dpi16(bitmap->xDpi);
    info->info.yDpi = dpi16(bitmap->yDpi);
}

int ImageInfo::estimatedJpegQuality() const {
    if (!valid || !formatHasTraits(info.formatIndex, kFormatQualityEstimate)) return 0;
    const int quality = info.readerValues.jpeg.quality;
    return quality >= 1 && quality <= 100 ? quality : 0;
}
