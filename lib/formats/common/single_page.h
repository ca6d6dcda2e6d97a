#pragma once
// Single-image writers of formats whose files hold several images: one
// page through the format's multi-page trio.
#include "lib/core/writepipe.h"

inline ImageResult writeSinglePage(const MultiPageWriter& trio, StreamSource* target, WriteContext* ctx) {
    void* state = nullptr;
    ImageResult result = trio.open(target, 1, &state, ctx);
    if (result == kImageOk) result = trio.add(state, ctx);
    const ImageResult closed = trio.close(state, ctx);
    return result != kImageOk ? result : closed;
}
