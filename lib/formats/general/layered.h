#pragma once
// Layered paint-program documents: Photoshop (read and write), Paint Shop
// Pro and GIMP XCF (read).
#include <cstdint>

#include "lib/core/result.h"

struct FileStream;
struct ReadContext;
struct StreamSource;
struct WriteContext;

ImageResult psdReadImage(FileStream* stream, ReadContext* context);
ImageResult psdWriteImage(StreamSource* target, WriteContext* context);
// Multi-page save: every page but the last becomes a layer, the last the
// merged image, all in the richest mode of the pages (written at the last).
ImageResult psdMultiPageOpen(StreamSource* target, int32_t pageCount, void** state, WriteContext* context);
ImageResult psdMultiPageAdd(void* state, WriteContext* context);
ImageResult psdMultiPageClose(void* state, WriteContext* context);

ImageResult pspRead(FileStream* stream, ReadContext* context);
ImageResult xcfRead(FileStream* stream, ReadContext* context);
