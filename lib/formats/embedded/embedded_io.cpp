#include "lib/formats/embedded/embedded_io.h"

#include "lib/core/readpipe.h"

int32_t embeddedPage(const ReadContext* ctx) { return ctx->params.page > 0 ? ctx->params.page : 0; }

bool embeddedThumbnailLoad(const ReadContext* ctx) { return (ctx->params.flags & kLoadQuick) != 0; }

ImageResult embeddedNoImage(ReadContext* ctx, const char* message, int64_t picturesFound) {
    // Past the last picture the file is sound: the page asked for is missing.
    return readerFail(ctx, kImageTryNext, picturesFound > 0 ? kFailNoSuchPage : kFailUnsupported, message);
}
