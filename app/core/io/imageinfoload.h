#pragma once
// The lighter roads into a file: its header information, a bitmap reduced
// to a target size, and a thumbnail with the thumbnail's gamma and sharpening.
#include <QString>

#include <cstdint>

#include "lib/core/bitmap.h"

class ImageInfo;
struct ReadOptions;
struct ThumbnailRequest;

enum LoadInfoFlags : int {
    kInfoFull = 1,     // the whole record, with comments and metadata
    kInfoSidecar = 2,  // with the XMP sidecar in front of the metadata
};

// Header information of a file as the caller's read options have it (the
// camera raw preview, the Exif resolution). Without kInfoFull only the
// success of the header read is reported and the info stays invalid (except
// for SVG).
bool loadImageInfo(const QString& path, ImageInfo* info, int flags, const ReadOptions& options);
// The library flags the header read of loadImageInfo uses.
uint32_t imageInfoLoadFlags(const QString& path, int flags, const ReadOptions& options);

// Loads `bitmap` (an empty record) reduced to fit the target box. A format
// short name, when given, skips detection.
bool loadScaledBitmap(const QString& path, BitmapRecord* bitmap, int targetWidth, int targetHeight,
                      const ThumbnailRequest& request, ImageInfo* info, const char* formatName);
// loadScaledBitmap (SVG drawn on a checkerboard) plus gamma and sharpening.
bool loadThumbnail(const QString& path, BitmapRecord* bitmap, int targetWidth, int targetHeight,
                   const ThumbnailRequest& request, ImageInfo* info, const char* formatName);

// Video thumbnails come from elsewhere: always false, value set to 0.
bool extractVideoThumbnail(const QString& path, BitmapRecord* bitmap, int64_t* value);

// The request loadScaledBitmap hands to the library for a target box.
void scaledLoadRequest(ThumbnailRequest* request, int targetWidth, int targetHeight, const char* formatName);
