#pragma once
// Block decoding of the S3 texture compression formats DXT1, DXT3 and DXT5
// and of the later BC4 to BC7, shared by the readers whose files carry such
// blocks.
#include <cstdint>

#include "lib/core/result.h"

enum DxtKind : int {
    kDxt1 = 1,
    kDxt3 = 3,
    kDxt5 = 5,
    kBc4 = 10,         // grey
    kBc4Signed = 11,
    kBc5 = 12,         // red and green, blue 0
    kBc5Signed = 13,
    kBc6h = 14,        // RGB half floats, shown clamped to 0..1
    kBc6hSigned = 15,
    kBc7 = 16,         // RGBA
};

// Block codes as little-endian 32-bit values.
constexpr uint32_t kFourCcDxt1 = 0x31545844;  // "DXT1"
constexpr uint32_t kFourCcDxt3 = 0x33545844;  // "DXT3"
constexpr uint32_t kFourCcDxt5 = 0x35545844;  // "DXT5"

// "DXT1" and "DXT5" name their kinds; any other code is DXT3.
DxtKind dxtKindFromFourCc(uint32_t fourCc);
// 8 for DXT1 and BC4, 16 otherwise.
int dxtBlockBytes(DxtKind kind);
// Bytes of a decoded pixel in image rows: 1 (grey) for BC4, 3 (RGB) for
// BC5 and BC6H, 4 (RGBA) otherwise.
int dxtPixelBytes(DxtKind kind);

// One block into 16 pixels of red, green, blue, alpha, row by row.
void dxtDecodeBlock(const uint8_t* block, DxtKind kind, uint8_t* pixels);

// One row of ceil(width / 4) blocks into four image rows of width x pixel
// bytes at out; rows at or past rowsLeft are not written.
void dxtDecodeBlockRow(const uint8_t* blocks, DxtKind kind, int32_t width, int32_t rowsLeft, uint8_t* out);

struct FileStream;
struct ReadContext;
struct ImageHeaderRecord;

// Decodes block data at the stream position into an image of the header's
// width and height (the caller filled the rest of the header), four rows
// per put-lines call, pixels as dxtPixelBytes gives them. Blocks the file does
// not hold decode as zero bytes. kImageNoMemory, or the first failure of
// begin-image or put-lines.
ImageResult ddsDecodeDxt(FileStream* stream, ReadContext* context, ImageHeaderRecord* header, uint32_t fourCc);
// The same by kind; dataShort (may be null) is set when the file held fewer
// blocks than the image needs.
ImageResult dxtDecodeImage(FileStream* stream, ReadContext* context, ImageHeaderRecord* header, DxtKind kind,
                           bool* dataShort);
