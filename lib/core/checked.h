#pragma once
// Checked size arithmetic and the library's run-time caps. Every size taken
// from a file goes through these before it reaches an allocator.
#include <cstddef>
#include <cstdint>

// a * b + c in 64 bits; false on overflow.
bool checkedMulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t* out);
inline bool checkedMul(uint64_t a, uint64_t b, uint64_t* out) { return checkedMulAdd(a, b, 0, out); }

struct LibraryLimits {
    int32_t maxSide;          // largest width or height a reader may announce
    uint64_t maxPixelBytes;   // largest single pixel buffer
    uint64_t maxMetadataBytes;   // total metadata kept per image
    uint32_t maxMetadataBlocks;  // metadata blocks kept per image
    uint64_t maxPixels;          // largest width x height a reader may announce
};

// The process-wide caps; defaults suit real files (50 MB XMP blocks occur).
LibraryLimits libraryLimits();
void librarySetLimits(const LibraryLimits& limits);

// true when width x height x bytesPerPixel (or the given row size x height)
// fits the caps, the pixel count included.
bool libraryCheckImageSize(int64_t width, int64_t height, uint64_t bytesPerLine);

// Most decoded bytes one stored byte yields in formats that name no ratio of
// their own (LZW reaches about 2700, deflate about 1000); images this small are
// never refused for it.
constexpr uint64_t kDefaultBestRatio = 4096;
constexpr uint64_t kRatioFreeBytes = uint64_t(64) << 20;
// true when an image of `claimedBytes` decoded bytes can come from
// `storedBytes` bytes at `bestRatio` (0: the default); unknown sizes (<= 0) pass.
bool libraryCheckClaimedBytes(uint64_t claimedBytes, int64_t storedBytes, uint64_t bestRatio);

// malloc/calloc of a checked count of bytes; null when over the cap.
void* checkedCalloc(uint64_t bytes);
void* checkedMalloc(uint64_t bytes);
