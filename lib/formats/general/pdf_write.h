#pragma once
// The PDF writer: single-page files through the format table and
// multi-page documents, one page per added bitmap.
#include <cstdint>

#include "lib/core/format_table.h"
#include "lib/core/result.h"

struct StreamSource;
struct WriteContext;

ImageResult pdfWriteImage(StreamSource* source, WriteContext* ctx);
void pdfWriteCaps(WriteCapability* caps);

ImageResult pdfMultiPageOpen(StreamSource* source, int32_t pageCount, void** state, WriteContext* ctx);
ImageResult pdfMultiPageAdd(void* state, WriteContext* ctx);
ImageResult pdfMultiPageClose(void* state, WriteContext* ctx);
