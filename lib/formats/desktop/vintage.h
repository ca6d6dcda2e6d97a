#pragma once
// Legacy formats of many origins: Polychrome Recursive Format, Mac icon
// families and resource forks, Windows icon libraries, Photoshop
// brushes, HDRI, OIL, Michelin maps, B3D, Eclipse tiles, MARS pages, the
// plain-row rasters and PABX backgrounds.
#include <cstddef>
#include <cstdint>

#include "lib/core/result.h"

struct FileStream;
struct ReadContext;
struct StreamSource;
struct WriteCapability;
struct WriteContext;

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
