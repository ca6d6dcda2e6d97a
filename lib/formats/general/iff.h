#pragma once
// Amiga IFF pictures: FORM ILBM (bit planes, HAM, 24 planes) and FORM PBM
// (chunky) reading, FORM ILBM writing.
#include "lib/core/result.h"

struct FileStream;
struct ReadContext;
struct StreamSource;
struct WriteContext;

ImageResult iffRead(FileStream* stream, ReadContext* context);
// Bilevel, grey and palette bitmaps as bit planes with a CMAP, true colour as 24 planes.
ImageResult iffWrite(StreamSource* target, WriteContext* context);
