#pragma once
// Stream helpers the vintage readers share.
#include <cstddef>
#include <cstdint>

#include "lib/core/stream.h"
#include "lib/formats/common/codec_io.h"

// True when all n bytes were read.
inline bool vintageReadExactly(FileStream* s, void* buffer, size_t n) { return streamRead(buffer, 1, n, s) == n; }

// Skips n bytes that lie inside the file; false for a negative count or one
// past the file's end, so a count from the file cannot move past it.
inline bool vintageSkipInside(FileStream* s, int64_t n) {
    return n >= 0 && n <= streamBytesLeft(s) && streamSkip(s, n) == 0;
}
