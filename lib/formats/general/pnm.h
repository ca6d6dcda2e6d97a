#pragma once
// Portable anymap family: the reader (also used on the PNM output of outside
// renderers) and the writer.
#include <cstdint>

#include "lib/core/format_table.h"
#include "lib/core/result.h"

struct FileStream;
struct ReadContext;
struct StreamSource;
struct WriteContext;

// P1-P7 by magic number; the rows' read function.
ImageResult pnmRead(FileStream* stream, ReadContext* ctx);
// One PNM image from the stream's current position. A non-null description
// replaces the format text; a resolution above 0 sets both axes.
ImageResult pnmReadImage(FileStream* stream, ReadContext* ctx, const char* description, int16_t resolution);
// Portable arbitrary map with its keyword header.
ImageResult pamRead(FileStream* stream, ReadContext* ctx);
