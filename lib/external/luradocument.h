#pragma once
// The LuraDocument multi-page writer, driven through its codec library
// "ldf.dll" in the plug-in folder; open reports 2 when it is missing.
#include "lib/core/writepipe.h"

ImageResult ldfMultiPageOpen(StreamSource* source, int32_t pageCount, void** state, WriteContext* ctx);
ImageResult ldfMultiPageAdd(void* state, WriteContext* ctx);
void ldfMultiPageClose(void* state, WriteContext* ctx);
