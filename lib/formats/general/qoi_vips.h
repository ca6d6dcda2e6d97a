#pragma once
// QOI and VIPS: the QOI decoder over memory and both readers.
#include <cstddef>
#include <cstdint>

#include "lib/core/result.h"

struct FileStream;
struct ReadContext;

struct QoiDescription {
    uint32_t width, height;
    uint8_t channels;    // 3 or 4
    uint8_t colorSpace;  // read, not used
    uint64_t decoded;    // pixels the data held before it ended (all of them in a whole file)
    bool marked;         // the end marker closes the data
};
// Decodes a whole QOI file in memory; channels 0 keeps the file's own count,
// 3 or 4 forces it. A malloc'ed buffer of width x height x channels bytes
// (pixels past the end of cut data repeat the last one; desc->decoded says
// where), or null for a file that cannot be decoded.
uint8_t* qoiDecode(const uint8_t* data, size_t size, QoiDescription* desc, int channels);
ImageResult qoiReadImage(FileStream* stream, ReadContext* ctx);
ImageResult vipsReadImage(FileStream* stream, ReadContext* ctx);
