#pragma once
// Small reading helpers the document readers share: 16-bit numbers from a
// buffered byte reader, with the end reported.
#include <cstddef>
#include <cstdint>

#include "lib/core/stream.h"
#include "lib/formats/common/byte_reader.h"

namespace docio {

inline bool getBe16(StreamByteReader* in, uint32_t* v) {
    const int hi = byteReaderGet(in);
    const int lo = hi < 0 ? -1 : byteReaderGet(in);
    if (lo < 0) return false;
    *v = uint32_t(hi << 8 | lo);
    return true;
}

inline bool getLe16(StreamByteReader* in, uint32_t* v) {
    const int lo = byteReaderGet(in);
    const int hi = lo < 0 ? -1 : byteReaderGet(in);
    if (hi < 0) return false;
    *v = uint32_t(hi << 8 | lo);
    return true;
}

}  // namespace docio
