#pragma once
// Susie plug-ins (".spi"), which hand over a whole DIB.
#include <cstddef>
#include <cstdint>

#include "lib/core/format_table.h"

struct ReadContext;
struct ImageHeaderRecord;

// ---- binary interface of Susie plug-ins

struct SusiePictureInfo {
    int32_t left, top, width, height;
    uint16_t xDensity, yDensity;
    int16_t colorDepth;
    uint8_t reserved[18];   // room for fields the host does not read
};

ImageResult susieRead(FileStream* stream, ReadContext* ctx);

// Susie's hand-over: both blocks locked, the rows copied, the palette
// converted. 0, or 1 when a block cannot be locked or the header is not the
// 40-byte form; a pipeline result is passed on.
ImageResult susieCopyDib(void* headerBlock, void* rowBlock, ImageHeaderRecord* header, uint8_t* palette768,
                         ReadContext* ctx);

namespace pluginhost {
// Registers the plug-in file's format when it reads images; called with the
// registry lock held.
void registerSusie(const char* folder, const char* name);
// Gives a lazily registered entry its reader when the plug-in reads images;
// 0 when the file cannot be loaded. The caller holds the registry lock.
int ensureSusieLoaded(FormatEntry* e, const char* path);
}  // namespace pluginhost
