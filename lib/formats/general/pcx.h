#pragma once
// ZSoft PCX (bit planes, run-length coded or raw, header or trailing
// palette) and DCX, a table of PCX pages.
#include <cstddef>
#include <cstdint>

#include "lib/core/result.h"

struct FileStream;
struct ReadContext;
struct StreamSource;
struct WriteContext;

struct PcxHeader {
    uint8_t manufacturer;     // 10
    uint8_t version;          // 0, 2, 3 or 5
    uint8_t encoding;         // non-zero: run-length coded
    uint8_t bitsPerPixel;     // per plane
    uint16_t xMin, yMin, xMax, yMax;
    uint16_t xDpi, yDpi;
    uint8_t palette[48];      // 16 red, green, blue entries
    uint8_t planes;
    uint16_t bytesPerLine;    // per plane
};

// Reads the 128 header bytes at the stream position; false when the stream ended.
bool pcxReadHeader(FileStream* stream, PcxHeader* header);

// PCX at the stream's current position.
ImageResult pcxRead(FileStream* stream, ReadContext* context);
// DCX: chooses the page from the offset table and reads it.
ImageResult dcxRead(FileStream* stream, ReadContext* context);

// Run-length codes one line of n bytes into out (room for 2 * n bytes);
// runs may pass from one plane into the next. Returns the encoded length.
size_t pcxEncodeRleRow(const uint8_t* line, int32_t n, uint8_t* out);

// Writes one PCX image at the stream's current position.
ImageResult pcxWriteImage(FileStream* stream, WriteContext* context);
ImageResult pcxWrite(StreamSource* target, WriteContext* context);
ImageResult dcxWrite(StreamSource* target, WriteContext* context);

ImageResult dcxMultiPageOpen(StreamSource* target, int32_t pageCount, void** state, WriteContext* context);
ImageResult dcxMultiPageAdd(void* state, WriteContext* context);
ImageResult dcxMultiPageClose(void* state, WriteContext* context);
