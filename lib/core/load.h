#pragma once
// Public load and information entry points (their records are in
// load_types.h).
#include <cstddef>
#include <cstdint>

#include "lib/core/bitmap.h"
#include "lib/core/info_text.h"
#include "lib/core/load_types.h"
#include "lib/core/result.h"

void loadParamsInit(LoadParams* params);
// On 0 the bitmap holds the image. On failure it holds nothing, except
// under kLoadKeepIncomplete: results 4 and 10 then come with the rows read.
ImageResult imageLoad(const char* path, BitmapRecord* bitmap, const LoadParams* params, ImageInfoRecord* info);
ImageResult imageGetInfo(const char* path, int formatIndex, uint32_t flags, ImageInfoRecord* info);
void infoCopy(ImageInfoRecord* dst, const ImageInfoRecord* src);
void infoFree(ImageInfoRecord* info);


// The Windows long-path prefix for paths of 255 characters or more; a no-op
// for the short paths this platform uses. Returns a malloc'ed copy.
char* pathWithLongPrefix(const char* path);
