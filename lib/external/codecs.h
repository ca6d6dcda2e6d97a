#pragma once
// HEIF, AVIF and JPEG XL through their libraries, and Guetzli through its
// program: the functions the format table binds, and what the modules share.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/core/format_table.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"

ImageResult heifRead(FileStream* stream, ReadContext* ctx);
ImageResult heicWrite(StreamSource* target, WriteContext* ctx);
int heifIsAvailable(const FormatCheckContext* check);

ImageResult avifRead(FileStream* stream, ReadContext* ctx);
ImageResult avifWrite(StreamSource* target, WriteContext* ctx);
int avifIsAvailable(const FormatCheckContext* check);

ImageResult jpegxlRead(FileStream* stream, ReadContext* ctx);
ImageResult jpegxlWrite(StreamSource* target, WriteContext* ctx);
int jpegxlIsAvailable(const FormatCheckContext* check);

ImageResult guetzliWrite(StreamSource* target, WriteContext* ctx);
int guetzliIsAvailable(const FormatCheckContext* check);

// The TIFF reader's decoder of WebP-coded strips, handed down when the
// library starts.
enum TiffWebpStatus : int;
TiffWebpStatus webpDecodeTiffStrip(const uint8_t* in, size_t size, int32_t width, int32_t height, int channels,
                                   uint8_t* out);


// ---- shared by the modules
// AVIF files go through libheif when it is present (reading falls back to
// it, writing prefers it).
ImageResult heifWriteWithLibrary(StreamSource* target, WriteContext* ctx, bool hevc);
// The AV1 encoder speed for the option: 0 (slowest) to 10, a negative value the default 6.
int avifSpeedOf(int requested);
// libavif's quantizer (0 lossless .. 63) for a 0-100 quality.
int avifQuantizerFor(int quality);
// An Exif payload as stored in ISO media files (a 4-byte offset, then the
// TIFF header; some writers put "Exif\0\0" in front) turned into the
// chain's form, "Exif\0\0" and the TIFF header. Empty when it is not Exif.
std::vector<uint8_t> exifFromMediaPayload(const uint8_t* data, size_t size);
// The chain's Exif node as the TIFF header onward; null when it is not one.
const uint8_t* exifTiffPart(const MetadataBlock* node, size_t* size);
// The XMP packet cut to the <x:xmpmeta> element; the whole node without it.
std::vector<uint8_t> xmpPacketOf(const MetadataBlock* node);
// Reads the whole remaining file; empty on a short read or a file over the
// library's size limit.
bool readWholeStream(FileStream* stream, std::vector<uint8_t>* out);
// Pulls every row of the image, `components` bytes a pixel, into destination
// rows `stride` bytes apart, between begin-write and end-write.
ImageResult writeRowsInto(WriteContext* ctx, const char* formatName, int components, uint8_t* dest, int64_t stride);
// The same for rows of `bits` (1, 8, 24, ...) in the row layout given; rows
// of (bits * width + 7) / 8 bytes.
ImageResult writeBitRowsInto(WriteContext* ctx, const char* formatName, int bits, uint32_t layout, uint8_t* dest,
                             int64_t stride);
