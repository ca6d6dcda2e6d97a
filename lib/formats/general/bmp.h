#pragma once
// Windows and OS/2 bitmaps: the RLE8/RLE4 codecs, bit-field unpacking, the
// reader of every header version and the writers (BMP and 16-bit 5-6-5).
#include <cstddef>
#include <cstdint>

#include "lib/core/result.h"
#include "lib/formats/common/codec_io.h"

// ---- row codecs

// Receives each decoded row in file order (index from 0).
typedef ImageResult (*BmpRowSink)(void* user, int32_t row, const uint8_t* pixels);

// RLE8 data of `rows` rows of rowBytes bytes. Rows are handed over as they
// end; an end-of-bitmap marker hands the rest over cleared. kImageReadError
// when the data ends early, else the first failing result of sink.
ImageResult bmpDecodeRle8From(const ByteSource* source, uint8_t* rowBuffer, int32_t rowBytes, int32_t rows,
                              BmpRowSink sink, void* user);

// RLE24 data (runs of blue, green, red pixels), same contract; rowBytes is
// three bytes a pixel.
ImageResult bmpDecodeRle24From(const ByteSource* source, uint8_t* rowBuffer, int32_t rowBytes, int32_t rows,
                               BmpRowSink sink, void* user);

// RLE4 data, same contract. Pixels a row leaves unset keep the previous
// row's values; rows skipped by a delta or cut by end-of-bitmap are cleared.
ImageResult bmpDecodeRle4From(const ByteSource* source, uint8_t* rowBuffer, int32_t rowBytes, int32_t rows,
                              BmpRowSink sink, void* user);

// Pixel n of a packed 4-bit row.
inline int nibbleAt(const uint8_t* row, int32_t n) { return (n & 1) ? row[n >> 1] & 15 : row[n >> 1] >> 4; }

// Room one encoded row of n pixels may need, end-of-line included.
inline size_t bmpRleRowBound(int32_t n) { return size_t(n) * 2 + 16; }
// One row, end-of-line included, into out; returns the encoded length.
size_t bmpEncodeRle8Row(const uint8_t* row, int32_t bytes, uint8_t* out);
size_t bmpEncodeRle4Row(const uint8_t* row, int32_t pixels, uint8_t* out);

// ---- direct rows

enum BmpDirectMode : int {
    kBmpDirectAsStored = 0,  // bytes go to the pipeline as they stand
    kBmpDirectMasks32 = 1,   // 32-bit pixels unpacked by the masks into B,G,R,255
    kBmpDirectMasks16 = 2,   // 16-bit pixels unpacked by the masks into B,G,R
    kBmpDirectMasksAlpha = 3,  // 16- or 32-bit pixels unpacked by four masks into B,G,R,A
};

struct BmpDirectLayout {
    uint32_t layoutFlags;
    int bytesPerPixel;       // of the rows handed to the pipeline
    BmpDirectMode mode;
};

// Row layout of 15-bit and deeper rows by total bits, compression and masks
// (red, green, blue, alpha). standardOrder: one plane of the stated bit count.
BmpDirectLayout bmpChooseDirectLayout(int totalBits, uint32_t compression, const uint32_t* masks,
                                      bool standardOrder, int bitCount);

// Unpacks little-endian 32-bit pixels by the masks (red, green, blue) into
// B, G, R, 255.
void bmpUnpackMasks32(const uint8_t* source, uint8_t* out, int32_t width, const uint32_t* masks);

// Unpacks little-endian pixels of 2 or 4 bytes by the masks (red, green,
// blue, alpha) into B, G, R, A, each field of any position and width.
void bmpUnpackMasksAlpha(const uint8_t* source, int sourceBytes, uint8_t* out, int32_t width, const uint32_t* masks);

// Unpacks little-endian 16-bit pixels into B, G, R; a channel whose mask
// has no set bit among bits 0-15 is 0.
struct BmpMasks16 {
    int shift[3];
    uint32_t mask[3];
    uint32_t levels[3];
};
bool bmpPrepareMasks16(const uint32_t* masks, BmpMasks16* out);
void bmpUnpackMasks16(const uint8_t* source, uint8_t* out, int32_t width, const BmpMasks16* masks);

// ---- files

struct FileStream;
struct ReadContext;
struct StreamSource;
struct WriteContext;

// The fields of the file header and the information header (OS/2 layouts
// mapped onto the Windows fields).
struct BmpHeader {
    uint32_t dataOffset;       // from the BMP's first byte
    uint32_t headerSize;       // 0, 12, 16, or 40 and more
    int32_t width, height;     // height < 0: rows top-down
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;      // 0, 1 RLE8, 2 RLE4, 3 bit fields, or "DXT1"/"DXT3"
    uint32_t imageSize;
    uint32_t xPixelsPerMetre, yPixelsPerMetre;
    uint32_t coloursUsed;
    uint32_t coloursImportant;
};

// Reads the file header and the information header from the stream
// position, leaving it at the end of the 40 Windows-header bytes (or of the
// shorter OS/2 header). kImageNotRecognised for a wrong signature or a refused
// header size, kImageReadError when the stream ended.
ImageResult bmpReadFileHeader(FileStream* stream, BmpHeader* header);

ImageResult bmpRead(FileStream* stream, ReadContext* context);
// Decodes the BMP at the stream position; formatText (may be null) replaces
// the format's own text, baseOffset is the file position of its first byte.
ImageResult bmpReadImage(FileStream* stream, ReadContext* context, const char* formatText, int32_t baseOffset);

// A .dib: a BMP file, or the header-less bitmap the clipboard holds.
ImageResult dibRead(FileStream* stream, ReadContext* context);

ImageResult bmpWrite(StreamSource* target, WriteContext* context);
ImageResult bmp565Write(StreamSource* target, WriteContext* context);
ImageResult bmpWriteImage(FileStream* stream, WriteContext* context);
ImageResult bmp565WriteImage(FileStream* stream, WriteContext* context);
