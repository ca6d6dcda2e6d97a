#pragma once
// Small readers of paint-program, clipboard and device formats: GIMP
// brushes, patterns and icons, Photoshop patterns, ColoRIX, Dr Halo,
// PC Paint, ImageLab, Microsoft Paint, Windows clipboard files, Wireless
// Bitmap, IBM Kips, Lumena CEL and HSI Raw.
#include <cstddef>
#include <cstdint>

#include "lib/core/result.h"

struct FileStream;
struct ReadContext;

ImageResult gbrRead(FileStream* stream, ReadContext* ctx);
ImageResult gpatRead(FileStream* stream, ReadContext* ctx);
ImageResult giconRead(FileStream* stream, ReadContext* ctx);
ImageResult patpsRead(FileStream* stream, ReadContext* ctx);
ImageResult rixRead(FileStream* stream, ReadContext* ctx);
ImageResult cutRead(FileStream* stream, ReadContext* ctx);
ImageResult picRead(FileStream* stream, ReadContext* ctx);
ImageResult ilabRead(FileStream* stream, ReadContext* ctx);
ImageResult mspRead(FileStream* stream, ReadContext* ctx);
ImageResult clpRead(FileStream* stream, ReadContext* ctx);
ImageResult wbmpRead(FileStream* stream, ReadContext* ctx);
ImageResult kpsRead(FileStream* stream, ReadContext* ctx);
ImageResult lcelRead(FileStream* stream, ReadContext* ctx);
// Bits per pixel (16 or 32) of a Lumena CEL of this size, 0 when its size fits neither.
int lcelDepthForSize(int64_t width, int64_t height, int64_t fileSize);
ImageResult hsiRead(FileStream* stream, ReadContext* ctx);

// The picture's path with its last extension replaced by `extension`
// (".pal"); false when the path has no extension or the result does not fit.
bool legacySidePath(const char* path, const char* extension, char* out, size_t outSize);
// Opens the file beside the picture read-only; null when there is none.
FileStream* legacyOpenSide(const char* path, const char* extension);
