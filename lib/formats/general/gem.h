#pragma once
// Two small legacy readers with codings of their own: CP8 (8-bit grey with
// 4-bit and 2-bit delta codes) and the GEM raster image (IMG/XIMG: bit
// planes, pattern runs and vertical line replication).
#include "lib/core/result.h"

struct FileStream;
struct ReadContext;

ImageResult cp8Read(FileStream* stream, ReadContext* context);
ImageResult gemRead(FileStream* stream, ReadContext* context);
