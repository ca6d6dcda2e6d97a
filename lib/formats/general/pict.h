#pragma once
// Macintosh QuickDraw pictures (PICT 1 and 2): the opcodes are walked up to
// the first raster opcode, whose image is decoded; nothing is drawn.
#include "lib/core/result.h"

struct FileStream;
struct ReadContext;

// The picture starts at stream offset 0 with its 512-byte header.
ImageResult pictRead(FileStream* stream, ReadContext* context);
