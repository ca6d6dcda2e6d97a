#pragma once
// The TIFF writer: single files through the format table and multi-page
// files, one IFD per added bitmap.
#include <cstdint>

#include "lib/core/format_table.h"
#include "lib/core/result.h"

struct StreamSource;
struct WriteContext;

ImageResult tiffWriteImage(StreamSource* source, WriteContext* ctx);
void tiffWriteCaps(WriteCapability* caps);

ImageResult tiffMultiPageOpen(StreamSource* source, int32_t pageCount, void** state, WriteContext* ctx);
ImageResult tiffMultiPageAdd(void* state, WriteContext* ctx);
ImageResult tiffMultiPageClose(void* state, WriteContext* ctx);

// Offsets and byte counts are 32-bit: a file may not grow past this many
// bytes. Tests lower the limit to reach the refusal without huge files;
// 0 restores the default.
void tiffWriteSetSizeLimit(uint64_t bytes);
