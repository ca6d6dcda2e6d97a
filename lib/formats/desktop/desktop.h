#pragma once
// Readers of one program's own files on a PC or Mac desktop: paint programs'
// pictures, brushes and patterns, icon files and libraries, clipboards,
// device and plain-row rasters, formats with a coding of their own, and the
// PABX reader and writer.
#include <cstddef>
#include <cstdint>

#include "lib/core/result.h"

struct FileStream;
struct ReadContext;
struct StreamSource;
struct WriteCapability;
struct WriteContext;

// ---- GIMP brushes, patterns and icons; Photoshop patterns
ImageResult gbrRead(FileStream* stream, ReadContext* ctx);
ImageResult gpatRead(FileStream* stream, ReadContext* ctx);
ImageResult giconRead(FileStream* stream, ReadContext* ctx);
ImageResult patpsRead(FileStream* stream, ReadContext* ctx);

// ---- paint programs: ColoRIX, Dr Halo, PC Paint, ImageLab, Microsoft Paint
ImageResult rixRead(FileStream* stream, ReadContext* ctx);
ImageResult cutRead(FileStream* stream, ReadContext* ctx);
ImageResult picRead(FileStream* stream, ReadContext* ctx);
ImageResult ilabRead(FileStream* stream, ReadContext* ctx);
ImageResult mspRead(FileStream* stream, ReadContext* ctx);

// The picture's path with its last extension replaced by `extension`
// (".pal"); false when the path has no extension or the result does not fit.
bool desktopSidePath(const char* path, const char* extension, char* out, size_t outSize);
// Opens the file beside the picture read-only; null when there is none.
FileStream* desktopOpenSide(const char* path, const char* extension);

// ---- clipboards and device rasters: Windows clipboard files, Wireless
// Bitmap, IBM Kips, Lumena CEL and HSI Raw
ImageResult clpRead(FileStream* stream, ReadContext* ctx);
ImageResult wbmpRead(FileStream* stream, ReadContext* ctx);
ImageResult kpsRead(FileStream* stream, ReadContext* ctx);
ImageResult lcelRead(FileStream* stream, ReadContext* ctx);
ImageResult hsiRead(FileStream* stream, ReadContext* ctx);

// ---- Polychrome Recursive Format
ImageResult prfReadImage(FileStream* stream, ReadContext* ctx);

// ---- Mac icon families, Windows icon libraries
ImageResult icnsReadImage(FileStream* stream, ReadContext* ctx);
ImageResult rsrcReadImage(FileStream* stream, ReadContext* ctx);
ImageResult iclReadImage(FileStream* stream, ReadContext* ctx);

// ---- Photoshop brushes and HDRI
ImageResult abrReadImage(FileStream* stream, ReadContext* ctx);
ImageResult hdriReadImage(FileStream* stream, ReadContext* ctx);

// ---- formats with their own coding
ImageResult oilReadImage(FileStream* stream, ReadContext* ctx);
ImageResult mbigReadImage(FileStream* stream, ReadContext* ctx);
ImageResult b3dReadImage(FileStream* stream, ReadContext* ctx);
ImageResult eclipseReadImage(FileStream* stream, ReadContext* ctx);
ImageResult marsReadImage(FileStream* stream, ReadContext* ctx);

// ---- plain-row rasters
ImageResult apxReadImage(FileStream* stream, ReadContext* ctx);
ImageResult pfiReadImage(FileStream* stream, ReadContext* ctx);
ImageResult jigReadImage(FileStream* stream, ReadContext* ctx);
ImageResult pixpReadImage(FileStream* stream, ReadContext* ctx);
ImageResult issReadImage(FileStream* stream, ReadContext* ctx);
ImageResult mfrmReadImage(FileStream* stream, ReadContext* ctx);
ImageResult irisReadImage(FileStream* stream, ReadContext* ctx);
ImageResult mkcfReadImage(FileStream* stream, ReadContext* ctx);
ImageResult mklgReadImage(FileStream* stream, ReadContext* ctx);
ImageResult bdrReadImage(FileStream* stream, ReadContext* ctx);
ImageResult rawdvrReadImage(FileStream* stream, ReadContext* ctx);
ImageResult icnReadImage(FileStream* stream, ReadContext* ctx);

// ---- PABX backgrounds
ImageResult pabxReadImage(FileStream* stream, ReadContext* ctx);
ImageResult pabxWriteImage(StreamSource* source, WriteContext* ctx);
void pabxWriteCaps(WriteCapability* caps);
