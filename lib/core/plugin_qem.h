#pragma once
// Picture plug-ins (".usr"), driven row by row through their
// qemLoadPicture and qemSavePicture functions.
#include <cstddef>
#include <cstdint>

#include "lib/core/format_table.h"

struct ReadContext;

// ---- binary interface of picture plug-ins

struct QemInitParams {
    int32_t version;        // 1
    int32_t thumbnailWidth; // 0 unless a thumbnail is asked for
    int32_t thumbnailHeight;
};

// Zero-filled by the host; version 5 on the way in, the plug-in may lower it.
struct QemInfoEx {
    int32_t version;
    int32_t imageCount;
    int32_t colorType;      // 1: rows are B,G,R
    int32_t width;
    int32_t height;
    int32_t dpi;
    int32_t bitsPerPixel;
    int32_t bytesPerLine;
    int32_t hasColormap;
    char label[260];
    ReadContext* context;
    void (*addInfo)(ReadContext* ctx, const char* name, const char* value);
    uint8_t reserved[12];
    int32_t yDpi;           // read for version 5 only
};

ImageResult qemRead(FileStream* stream, ReadContext* ctx);
ImageResult qemWrite(StreamSource* source, WriteContext* ctx);
void qemFixedWriteCapabilities(WriteCapability* caps);
// The depths the picture plug-in of an entry can write, asked from the plug-in.
void qemWriteCapabilities(int index, WriteCapability* caps);

namespace pluginhost {
// Registers the plug-in file's format; called with the registry lock held.
void registerQem(const char* folder, const char* name);
// Gives a lazily registered entry the reader and writer its plug-in offers;
// 0 when the file cannot be loaded. The caller holds the registry lock.
int ensureQemLoaded(FormatEntry* e, const char* path);
}  // namespace pluginhost
