#pragma once
// JPEG reading and writing through libjpeg-turbo, and the embedded decoders
// that readers of container formats call on a JPEG stream inside their files.
#include <cstdint>

#include "lib/core/result.h"

struct FileStream;
struct ReadContext;
struct StreamSource;
struct WriteContext;
struct WriteCapability;
struct jpeg_decompress_struct;
struct jpeg_compress_struct;

// Load flags only this reader looks at.
constexpr uint32_t kLoadThumbnailMustReachTarget = 0x400000;
constexpr uint32_t kLoadFastDecode = 0x800000;
constexpr uint32_t kLoadEstimateQuality = 0x2000000;

// Transform-flag bit of a progressive file.
constexpr uint32_t kJpegProgressiveFlag = 0x8;

// ---- reading
ImageResult jpegRead(FileStream* stream, ReadContext* ctx);
// AppleDouble file with a JPEG behind the Mac header.
ImageResult jpegMacRead(FileStream* stream, ReadContext* ctx);
// A JPEG stream within the first 512 bytes, found by its SOI or "JFIF".
ImageResult jpegFindAndRead(FileStream* stream, ReadContext* ctx);
ImageResult jpegReadImage(FileStream* stream, ReadContext* ctx, const char* formatText, int16_t rowOrderFlags);
// fullWidth/fullHeight above 0 are reported as the full image; preview marks a
// preview of a larger image; fourChannels delivers B,G,R,A rows from a
// four-component stream; metadata adds Exif, XMP, IPTC and ICC blocks.
ImageResult jpegReadImageEx(FileStream* stream, ReadContext* ctx, const char* formatText, int16_t rowOrderFlags,
                            int32_t fullWidth, int32_t fullHeight, int32_t fullBits, int preview, int fourChannels,
                            int metadata);
// Header only: image size and whether the default output is RGB.
bool jpegProbeSize(FileStream* stream, int32_t* width, int32_t* height);
// Feeds a decompressor from the stream's current position (4096-byte reads).
void jpegSetStreamSource(jpeg_decompress_struct* cinfo, FileStream* stream);
// Encoder quality 1..100 guessed from the quantisation tables, -1 when unknown.
int jpegEstimateQuality(const jpeg_decompress_struct* cinfo);
// Finds the IFD1 thumbnail of an "Exif\0\0" block; the offset counts from the
// start of the block.
bool jpegExifFindThumbnail(const uint8_t* block, int32_t size, int32_t* offset, int32_t* length);
// Delivers an Exif thumbnail as the image, reporting the main image's size.
ImageResult jpegReadExifThumbnail(const uint8_t* data, int32_t length, int32_t fullWidth, int32_t fullHeight,
                                  int colourSpace, int32_t xDensity, int32_t yDensity, int densityUnit,
                                  ReadContext* ctx);
// Adds -1, 0 or +1 of ordered noise (amplitude 1.0) to every sample.
void jpegAddDitherNoise(uint8_t* buffer, int32_t width, int32_t height, int components, double amplitude);

// ---- writing
void jpegWriteCaps(WriteCapability* caps);
ImageResult jpegWrite(StreamSource* source, WriteContext* ctx);
// Encodes the context's bitmap at the stream's current position.
ImageResult jpegWriteImage(FileStream* stream, WriteContext* ctx);
void jpegSetStreamDest(jpeg_compress_struct* cinfo, FileStream* stream);
// For tests: the rows of a band of a picture coded in bands (0: the writer's
// own choice), and libjpeg's own coding in one go instead, the reference the
// banded files must equal byte for byte.
void jpegWriteSetBandRows(int32_t rows);
void jpegWriteUseLibjpegPasses(bool on);
