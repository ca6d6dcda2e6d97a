#pragma once
// Runs a writer straight into /dev/full (the save entry is not used, since it
// removes what a failed writer leaves at its path).
#include <gtest/gtest.h>

#include <cstring>

#include "lib/core/stream.h"
#include "lib/core/writepipe.h"

namespace fmtest {

typedef ImageResult (*WriterFunction)(StreamSource* target, WriteContext* context);

// The writer's result for a device that takes no bytes; -1 without /dev/full.
inline int resultOnFullDevice(WriterFunction writer, BitmapRecord* bitmap) {
    if (access("/dev/full", W_OK) != 0) return -1;
    WriteContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.beginWrite = writerBeginWrite;
    ctx.getLines = writerGetLines;
    ctx.endWrite = writerEndWrite;
    ctx.headerInit = writerHeaderInit;
    ctx.streamOpen = streamOpen;
    ctx.streamClose = streamClose;
    saveParamsInit(&ctx.params);
    writerSummarise(&ctx, bitmap);
    StreamSource target;
    streamSourceInit(&target, "/dev/full");
    const ImageResult r = writer(&target, &ctx);
    writerEndWrite(&ctx);
    return r;
}

}  // namespace fmtest
