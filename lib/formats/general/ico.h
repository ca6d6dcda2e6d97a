#pragma once
// Windows icons, cursors and animated cursors: DIB images (with their AND
// masks) or PNG streams behind a directory; icons of one or more images
// are written.
#include <cstdint>

#include "lib/core/format_table.h"
#include "lib/core/result.h"

struct FileStream;
struct ReadContext;
struct StreamSource;
struct WriteContext;

struct IcoDirEntry {
    int32_t width, height;  // 0 in the file means 256
    uint8_t colorCount;
    uint16_t planes;        // cursors: hotspot x
    uint16_t bitCount;      // cursors: hotspot y
    uint32_t size;
    uint32_t offset;        // from the file's start
};

// Directory order in which pages count: bit counts above 32 last, otherwise
// deeper first, then wider first. True when a goes before b.
bool icoCompareEntries(const IcoDirEntry& a, const IcoDirEntry& b);

ImageResult icoRead(FileStream* stream, ReadContext* context);
ImageResult curRead(FileStream* stream, ReadContext* context);
ImageResult aniRead(FileStream* stream, ReadContext* context);

// Pixel n of a packed row of 1, 2, 4 or 8 bits, most significant bits first.
int icoPixelAt(const uint8_t* row, int32_t n, int bits);
void icoClearPixel(uint8_t* row, int32_t n, int bits);

void icoWriteCaps(WriteCapability* caps);
ImageResult icoWrite(StreamSource* target, WriteContext* context);
ImageResult icoMultiPageOpen(StreamSource* target, int32_t imageCount, void** state, WriteContext* context);
ImageResult icoMultiPageAdd(void* state, WriteContext* context);
// Also closes the multi-page Photoshop writer's stream and state.
ImageResult icoMultiPageClose(void* state, WriteContext* context);
