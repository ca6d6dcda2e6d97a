#pragma once
// The application's holder of what a load or a header read reports about a
// file, plus the facts the application's own load adds.
#include <QString>

#include <cstdint>

#include "lib/core/load.h"

// Application bits in ImageInfoRecord::transformFlags.
constexpr uint32_t kTransformUpright = 0x10;          // the reader already applied the orientation
constexpr uint32_t kTransformSidecarMerged = 0x8000000;

class ImageInfo {
public:
    ImageInfo();
    ~ImageInfo();
    ImageInfo(const ImageInfo& other);
    // Deep-copies the record; the XYB flag and the sidecar name stay.
    ImageInfo& operator=(const ImageInfo& other);

    // Frees the previous record when valid and takes `record` over; the source
    // keeps no comment, information texts or metadata afterwards.
    void takeRecord(ImageInfoRecord* record);
    // Frees the record's chain and takes `chain` over.
    void setMetadata(MetadataBlock* chain);
    // Keeps the file-name part and marks the record as carrying a sidecar.
    void setSidecarName(const QString& sidecarPath);
    // Back to a fresh, invalid holder.
    void reset();
    // Size, depth and resolution of a loaded bitmap.
    static void setFromBitmap(ImageInfo* info, const BitmapRecord* bitmap);
    // The quality the file's JPEG encoder was set to, as the JPEG reader
    // estimates it from the quantisation tables (1 to 100); 0 when the
    // file's format gives no estimate or the tables gave none.
    int estimatedJpegQuality() const;

    int32_t valid = 0;
    uint8_t outsideFlag = 0;
    int64_t outsideValue = 0;
    ImageInfoRecord info;
    int64_t appliedOrientation = 0;  // rotation code of the automatic rotation
    uint8_t xybProfile = 0;
    QString sidecarName;
};
