#pragma once
// Decoding of all strips or tiles of one TIFF image into the read pipeline.
#include <cstddef>
#include <cstdint>

#include "lib/core/result.h"
#include "lib/formats/tiff/tiff_directory.h"

struct FileStream;
struct ImageHeaderRecord;
struct ReadContext;

// header is the one begin-image accepted; planeRows when its layout delivers
// one plane per row. kImageNoMemory, kImageReadError (read error, short or
// missing strips), kImageTryNext (bad LZW codes), kImageCodecError (byte counts
// cut by the end of the file), a codec's error, or the first failing put-lines
// result.
ImageResult tiffDecodeStrips(FileStream* stream, ImageHeaderRecord* header, TiffDirectory* dir, bool planeRows,
                             ReadContext* ctx);
// Premultiplied RGBA delivered plane by plane: once every plane is in the
// bitmap, its colour is divided by its alpha (before end-image).
void tiffUnpremultiplyBitmap(ReadContext* ctx);

// Reads `count` strip offsets or byte counts (SHORT, LONG or LONG8) from the
// array at `offset`; values past 4 GB stay beyond any stream we read.
ImageResult tiffReadArray(FileStream* s, const TiffDirectory* d, uint32_t offset, int16_t type, int32_t count,
                          uint32_t* out, bool byteCounts);

// WebP-coded strips and tiles (compression 50001) are decoded by libwebp,
// which only the outside-engines layer reaches; it registers this decoder
// when the library starts. One call decodes one strip's whole bitstream into
// width x height pixels of `channels` (3 or 4) bytes, rows back to back.
constexpr uint16_t kTiffCompressWebp = 50001;
enum TiffWebpStatus : int { kTiffWebpOk, kTiffWebpNoLibrary, kTiffWebpUndecodable, kTiffWebpWrongSize };
using TiffWebpDecoder = TiffWebpStatus (*)(const uint8_t* in, size_t size, int32_t width, int32_t height,
                                           int channels, uint8_t* out);
void tiffSetWebpDecoder(TiffWebpDecoder decoder);
// Null until registered: WebP strips are then refused in words.
TiffWebpDecoder tiffWebpDecoder();
