#pragma once
// The row loop of the writers that store each row as the write pipeline
// delivers it, and the close that checks the file reached the disk.
#include <cstddef>

#include "lib/core/result.h"

struct FileStream;
struct WriteContext;
struct WriteHeaderRecord;

// Fetches each row into the header's row buffer and writes its first
// rowBytes bytes, then ends the write. A failure already met (r) writes no
// row; a failed fetch (a cancelled one too) or write stops the rows there.
ImageResult writeFetchedRows(WriteContext* ctx, const WriteHeaderRecord* h, FileStream* out, size_t rowBytes,
                             ImageResult r);
// Flushes and closes the output; a failed flush fails a write that had not failed.
ImageResult closeWrittenFile(WriteContext* ctx, FileStream* out, ImageResult r);
