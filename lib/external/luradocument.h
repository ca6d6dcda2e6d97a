#pragma once
// The LuraDocument multi-page writer, driven through its engine library
// "ldf.dll" from the plug-in folder. The engine is not shipped on this
// platform, so open reports it missing unless a plug-in provides it.
#include "lib/core/writepipe.h"

ImageResult ldfMultiPageOpen(StreamSource* source, int32_t pageCount, void** state, WriteContext* ctx);
ImageResult ldfMultiPageAdd(void* state, WriteContext* ctx);
void ldfMultiPageClose(void* state, WriteContext* ctx);
