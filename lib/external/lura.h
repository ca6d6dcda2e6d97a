#pragma once
// LuraWave and LuraDocument formats through their codec libraries in the
// plug-in folder ("lwf.dll", "ldf.dll", "lwf_jp2.dll", "ldf_jpm.dll"). Each
// call loads its library, resolves every entry point of its direction and
// unloads it before returning.
#include <cstdint>
#include <cstdio>

#include "lib/core/format_table.h"
#include "lib/core/readpipe.h"
#include "lib/core/writepipe.h"
#include "lib/external/lura_abi.h"

ImageResult lwfRead(FileStream* stream, ReadContext* ctx);
ImageResult lwfWrite(StreamSource* target, WriteContext* ctx);
ImageResult lwfJp2Read(FileStream* stream, ReadContext* ctx);
ImageResult lwfJp2Write(StreamSource* target, WriteContext* ctx);
ImageResult lwfJpcWrite(StreamSource* target, WriteContext* ctx);
ImageResult ldfRead(FileStream* stream, ReadContext* ctx);
ImageResult ldfWrite(StreamSource* target, WriteContext* ctx);
ImageResult jpmRead(FileStream* stream, ReadContext* ctx);
ImageResult jpmWrite(StreamSource* target, WriteContext* ctx);
// True colour, grey and bilevel.
void luraWriteCaps(WriteCapability* caps);

// ---- shared by the LuraWave and LuraDocument modules

// Loads the library from the plug-in folder and resolves every name of the
// null-terminated list into `out`; on a missing entry point it says so,
// unloads and returns null.
void* luraLoad(const char* library, const char* const* names, void** out);

// Loads the library, runs `read` with its resolved entry points on the open
// stream and unloads it; 2 when the library or an entry point is missing.
typedef ImageResult (*LuraReadWith)(void* const* api, FileStream* stream, ReadContext* ctx);
ImageResult luraReadThrough(const char* library, const char* const* names, LuraReadWith read, FileStream* stream,
                            ReadContext* ctx);

// The stream callbacks, with the FILE of the open stream as user data.
int32_t luraRead(void* user, uint8_t* buffer, int32_t count);
int32_t luraSeek(void* user, int32_t offset);
int32_t luraReadAt(void* user, uint8_t* buffer, uint32_t offset, int32_t count);
int32_t luraWriteAt(void* user, const uint8_t* data, uint32_t offset, int32_t count);
int32_t luraWrite(void* user, const uint8_t* data, int32_t count);
void* luraAlloc(void* user, size_t size);
void luraFree(void* user, void* block);

// The writer's bitmap as one block of rows of `bits` (1, 8 or 24; colour
// rows in `layout`), fetched between begin-write and end-write. 7 for a
// pixel type these writers do not take.
ImageResult luraFetchRows(WriteContext* ctx, const char* formatName, int bits, uint32_t layout, uint8_t** rows,
                          int32_t* rowLength);
// Bits of the writer's bitmap: 24 for true colour, 8 for grey, 1 for bilevel,
// 0 for anything else.
int luraBitsOf(const WriteContext* ctx);
