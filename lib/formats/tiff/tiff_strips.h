#pragma once
// Decoding of all strips or tiles of one TIFF image into the read pipeline.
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
