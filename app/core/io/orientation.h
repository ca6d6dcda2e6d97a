#pragma once
// Turning loaded images upright by their Exif or XMP orientation, keeping
// the information record in step, and the Exif resolution.
#include <QString>

#include <cstdint>

#include "lib/core/bitmap.h"
#include "lib/ops/transform.h"

class ImageInfo;
struct ReadOptions;

// Reader transform flags (ImageInfoRecord::transformFlags) read here.
enum ReaderTransformFlags : uint32_t {
    kReaderRotateMinus90 = 0x2,
    kReaderRotate90 = 0x4,
    kReaderUpright = 0x10,
    kReaderRotateMinus90Mirror = 0x100,
    kReaderRotate270 = 0x200,
    kReaderFlipVertical = 0x400,
    kReaderMirror = 0x800,
    kReaderRotate180 = 0x20000,
};

// The Exif Orientation tag, else the XMP "tiff.Orientation" (0 when not a number).
bool readImageOrientation(const MetadataBlock* chain, int32_t* value);
// Overwrites the Exif tag in place and the XMP property when there is an XMP block.
void writeImageOrientation(MetadataBlock** head, int32_t value);

// Turns the bitmap upright (reader flags first, then the orientation while
// the read options turn by it) and swaps the info's size to match; without a
// bitmap only the size is predicted. Returns true when the bitmap was rotated
// or mirrored by an orientation or by the reader's quarter-turn flags.
bool autoRotateBitmap(BitmapRecord* bitmap, ImageInfo* info, const ReadOptions& options, bool resetTag,
                      bool detachMetadata, int32_t* rotationCode, RotateProgressCallback progress,
                      void* progressUser);
