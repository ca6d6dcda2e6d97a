#pragma once
// Old-style JPEG (compression 6): the pieces the file holds are put together
// into one baseline JPEG stream in memory, which the library's JPEG reader
// decodes.
#include <cstdint>

#include "lib/core/result.h"
#include "lib/formats/tiff/tiff_directory.h"

struct FileStream;
struct ReadContext;

// The tags only this coding uses. Table offsets are one per component.
struct TiffOldJpegTags {
    uint32_t proc;               // JPEGProc; 0 when absent
    uint32_t interchangeLength;  // JPEGInterchangeFormatLength; 0 when absent
    uint32_t restartInterval;    // JPEGRestartInterval, in MCUs
    uint32_t quantTables[4], dcTables[4], acTables[4];
    int32_t quantCount, dcCount, acCount;
    bool subsamplingTagged;      // YCbCrSubSampling was given
    bool refBlackWhiteTagged;    // ReferenceBlackWhite was given, of whatever stored type
    double refBlackWhite[6];     // black and white codes of Y, Cb and Cr
};

// Reads the image of dir: an interchange stream that is a whole JPEG goes
// to the JPEG reader as it stands; one that stops before its scan takes the
// strips as its scan data; without one, the frame is built from the table
// tags. Pieces that do not fit together fail the file in words. A layout
// that has to be rebuilt as a TIFF of its own is read back by readTiff (the
// TIFF reader, which calls this).
typedef ImageResult (*TiffPageReader)(FileStream* stream, ReadContext* ctx, const char* formatText);
ImageResult tiffReadOldJpeg(FileStream* stream, ReadContext* ctx, const TiffDirectory* dir,
                            const TiffOldJpegTags* tags, TiffPageReader readTiff);
