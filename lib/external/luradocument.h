#pragma once
// The LuraDocument multi-page writers, driven through their codec libraries
// "ldf.dll" and "ldf_jpm.dll" in the plug-in folder; open reports 2 when the
// library is missing.
#include "lib/core/writepipe.h"

ImageResult ldfMultiPageOpen(StreamSource* source, int32_t pageCount, void** state, WriteContext* ctx);
ImageResult ldfMultiPageAdd(void* state, WriteContext* ctx);
ImageResult ldfMultiPageClose(void* state, WriteContext* ctx);
// JPM: the first page becomes the document, later pages are added to it as
// copies, and close exports it.
ImageResult jpmMultiPageOpen(StreamSource* source, int32_t pageCount, void** state, WriteContext* ctx);
ImageResult jpmMultiPageAdd(void* state, WriteContext* ctx);
ImageResult jpmMultiPageClose(void* state, WriteContext* ctx);
