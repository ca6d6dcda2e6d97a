#pragma once
// The TIFF reader: the read function of the TIFF rows of the format table,
// and the entry for readers of other formats that carry a TIFF stream (which
// must start at position 0 of the stream: offsets are absolute).
#include "lib/core/result.h"

struct FileStream;
struct ReadContext;

ImageResult tiffRead(FileStream* stream, ReadContext* ctx);
// formatText, when given, replaces the header's format text.
ImageResult tiffReadImage(FileStream* stream, ReadContext* ctx, const char* formatText);
