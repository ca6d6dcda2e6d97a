/* The calls between the LuraWave and LuraDocument adapters and the four
   codec libraries of the plug-in folder ("lwf", "ldf", "lwf_jp2", "ldf_jpm").
   Plain C, so that a library (or a test's stand-in) can be built against it.
   The property numbers are the libraries' own; the adapters only pass them. */
#ifndef BRIMSEL_LURA_ABI_H
#define BRIMSEL_LURA_ABI_H

#include <stddef.h>
#include <stdint.h>

/* ---- callbacks the adapters give the libraries, all on the open file */
typedef int32_t (*LuraReadFn)(void* user, uint8_t* buffer, int32_t count);  /* bytes read */
typedef int32_t (*LuraSeekFn)(void* user, int32_t offset);                  /* relative; 0 on success */
/* Absolute seek-and-read: the count read, 0 on failure. */
typedef int32_t (*LuraReadAtFn)(void* user, uint8_t* buffer, uint32_t offset, int32_t count);
/* Absolute seek-and-write: the count written (the JPEG 2000 writer's form:
   0 on success, -2 without a stream, -3 on a failed seek or short write). */
typedef int32_t (*LuraWriteAtFn)(void* user, const uint8_t* data, uint32_t offset, int32_t count);
/* Sequential write: non-zero when not every byte was written. */
typedef int32_t (*LuraWriteFn)(void* user, const uint8_t* data, int32_t count);
typedef void* (*LuraAllocFn)(void* user, size_t size);
typedef void (*LuraFreeFn)(void* user, void* block);

/* ---- lwf: LuraWave */
#define LWF_MAX_BUFFERS 8
typedef struct {
    LuraReadFn read;
    LuraSeekFn seek;
    void* user;
    int64_t fileSize;
    const uint8_t* readAhead; /* the first bytes of the file */
    int32_t readAheadSize;
    int32_t readLimit;
} LwfInput;
typedef struct {
    int32_t height, width, originX, originY, colorSpace;
} LwfImageInfo;
typedef struct {
    int32_t width, height;
    uint8_t* output;
    int32_t rowLength;
    int32_t outputKind; /* 0 8-bit grey, 32 16-bit grey, 16 RGB */
    int32_t originX, originY;
    int32_t inputMode;
    int64_t readLimit;
    int32_t last;
} LwfDecodeParams;
typedef struct {
    int32_t count;
    int32_t sizes[LWF_MAX_BUFFERS];
} LwfMemory;
typedef struct {
    int32_t width, height, rowLength;
    const uint8_t* rows;
    int32_t outputKind; /* 0 8 bits, 16 24 bits */
    int32_t xResolution, yResolution;
    int32_t level;
    int32_t targetBytes; /* 0: no target */
    int32_t switchValue;
} LwfEncodeParams;
typedef struct {
    LuraWriteFn write;
    LuraSeekFn seek;
    void* user;
    uint8_t* buffer;
    int32_t bufferSize;
    int32_t bytesPerSample;
} LwfOutput;
typedef int (*LwfGetDecoHeaderMemoryRequirementsFn)(int32_t* bytes);
typedef int (*LwfGetImageInfoFn)(void* header, const LwfInput* input, LwfImageInfo* info);
typedef int (*LwfGetDecoMemoryRequirementsFn)(void* header, const LwfDecodeParams* params, LwfMemory* memory);
typedef int (*LwfDecompressLuRaImageFn)(void* header, const LwfDecodeParams* params, void** buffers,
                                        const LwfInput* input);
typedef int (*LwfGetCompMemoryRequirementsFn)(const LwfEncodeParams* params, LwfMemory* memory);
typedef int (*LwfCompressLuRaImageFn)(const LwfEncodeParams* params, void** buffers, const LwfOutput* output);

/* ---- ldf: LuraDocument. Decompression callbacks: 1 seek-and-read, 2 its
   user data, 3 the row callback, 4 its user data, 7 allocate, 8 free.
   Compression callbacks: 1 seek-and-write, 2 seek-and-read, 3 their user data. */
/* A decoded row: the row length to go on, 0 to stop. */
typedef int32_t (*LdfRowFn)(void* user, const uint8_t* row, int32_t index, int32_t length);
typedef void* (*IldStartProcessFn)(void);
typedef int (*IldSetCallbackFn)(void* process, int which, void* value);
typedef int (*IldGetNumberPagesFn)(void* process, int32_t* pages);
typedef int (*IldSetPageFn)(void* process, int32_t page);
typedef int (*IldGetPropFn)(void* process, int property, int32_t* value);
typedef int (*IldSetPropFn)(void* process, int property, int32_t value);
typedef int (*IldMergeFn)(void* process, int text, int picture, int background);
typedef int (*IldEndProcessFn)(void* process);
typedef int (*IldAppendPageFn)(void* process);
typedef int (*IldCompressFn)(void* process, const uint8_t* rows, int32_t rowLength, int32_t height);

/* ---- lwf_jp2: LuraWave JPEG 2000 */
/* Decoded samples of one component's row (bytes, or 16-bit values above 8
   bits); 0 to go on. */
typedef int32_t (*Jp2RowFn)(const void* samples, int16_t component, uint32_t row, uint32_t count, void* user);
/* The encoder asks for a component's row; 0 when it was filled. */
typedef int32_t (*Jp2PullFn)(uint8_t* samples, int16_t component, uint32_t row, uint32_t count, void* user);
typedef int (*Jp2DecompressStartFn)(void** handle, LuraAllocFn alloc, LuraFreeFn release, void* allocUser,
                                    LuraReadAtFn readAt, void* user);
typedef int (*Jp2SetPropFn)(void* handle, int property, intptr_t value);
typedef int (*Jp2GetPropFn)(void* handle, int property, intptr_t* value);
typedef int (*Jp2HandleFn)(void* handle);
typedef int (*Jp2CompressStartFn)(void** handle, LuraAllocFn alloc, LuraFreeFn release, void* allocUser,
                                  int32_t components);

/* ---- ldf_jpm: LuraDocument JPM */
/* A decoded row: 0 to go on, -71 to stop. */
typedef int32_t (*JpmRowFn)(void* user, const uint8_t* row, int32_t index, int32_t length);
/* The encoder asks for a row; 0 when it was filled. */
typedef int32_t (*JpmPullFn)(void* user, uint8_t* row, int32_t index, int32_t length);
typedef int (*JpmStartFn)(void** handle, LuraAllocFn alloc, LuraFreeFn release, void* allocUser,
                          LuraReadAtFn readAt, void* user);
typedef int (*JpmGetPropFn)(void* handle, int property, int64_t* value);
typedef int (*JpmSetPropFn)(void* handle, int property, int64_t value);
typedef int (*JpmSetPageFn)(void* handle, int32_t page);
typedef int (*JpmDecompressPageFn)(void* handle, int32_t x, int32_t y, int32_t width, int32_t height, JpmRowFn row,
                                   void* user);
typedef int (*JpmSetResolutionFn)(void* handle, int32_t xDpi, int32_t yDpi);
typedef int (*JpmCompressPageFn)(void* handle, JpmPullFn pull, void* user);
typedef int (*JpmHandleFn)(void* handle);
typedef int (*JpmAddPageFn)(void* document, void* page);
typedef int (*JpmExportFn)(void* document, LuraWriteAtFn writeAt, void* user);

#endif
