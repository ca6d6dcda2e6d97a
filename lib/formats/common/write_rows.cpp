/*
 * Writes rows from the pipeline to a file and closes it, passing the first failure on as the
 * result.
 */
#include "lib/formats/common/write_rows.h"

#include <cstdio>

#include "lib/core/stream.h"
#include "lib/core/writepipe.h"

ImageResult writeFetchedRows(WriteContext* ctx, const WriteHeaderRecord* h, FileStream* out, size_t rowBytes,
                             ImageResult r) {
    for (int32_t y = 0; y < ctx->height && r == kImageOk; ++y) {
        r = ctx->getLines(ctx, y, 1);
        if (r == kImageOk && streamWrite(h->rowBuffer, 1, rowBytes, out) != rowBytes) r = kImageWriteError;
    }
    // Runs after a failure too, so the write is ended on each path.
    ctx->endWrite(ctx);
    return r;
}

ImageResult closeWrittenFile(WriteContext* ctx, FileStream* out, ImageResult r) {
    // Flushed before the close, so an error in bytes still buffered can reach the result.
    if (std::fflush(out->file) != 0 && r == kImageOk) r = kImageWriteError;
    ctx->streamClose(out);
    return r;
}
