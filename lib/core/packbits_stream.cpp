// PackBits rows on a file stream, over the memory coder of the row module.
#include <cstdlib>

#include "lib/core/pixelrows.h"
#include "lib/core/stream.h"

ImageResult streamWritePackBits(FileStream* stream, const uint8_t* row, int32_t length, int32_t* encodedLength) {
    if (length < 0) length = 0;
    uint8_t* work = static_cast<uint8_t*>(std::malloc(size_t(length) * 2 + 2));
    if (!work) return kImageNoMemory;
    const int32_t n = packBitsEncode(row, length, work);
    if (encodedLength) *encodedLength = n;
    streamWrite(work, 1, size_t(n), stream);
    std::free(work);
    return kImageOk;
}

ImageResult streamReadPackBits(FileStream* stream, uint8_t* destination, int32_t length) {
    if (length <= 0) return kImageOk;
    const int32_t start = streamTell(stream);
    // Twice the row: writers that send every byte as a literal of its own
    // spend two bytes on each; the room past that takes a few no-op headers.
    const int64_t ahead = 2 * int64_t(length) + 130;
    uint8_t* work = static_cast<uint8_t*>(std::malloc(size_t(ahead)));
    if (!work) return kImageNoMemory;
    const size_t got = streamRead(work, 1, size_t(ahead), stream);
    int32_t used = 0;
    const ImageResult rc = packBitsDecode(work, int32_t(got), destination, length, &used);
    std::free(work);
    if (rc) return rc;
    streamSeek(stream, start + used, SEEK_SET);
    return kImageOk;
}
