#pragma once
// Camera raw files through LibRaw: its own development path, and the
// classic pipeline whose identification, raw loaders and demosaicing come
// from LibRaw with this module's settings, preview shortcut and output stage.
#include <cstddef>
#include <cstdint>

#include "lib/core/result.h"

struct FileStream;
struct ReadContext;

// Set with the quick-thumbnail flag for camera raw files: bilinear on the LibRaw path.
constexpr uint32_t kLoadRawReduced = 0x800000;

ImageResult cameraRawRead(FileStream* stream, ReadContext* ctx);
// The crw row's entry.
ImageResult cameraRawReadForwarded(FileStream* stream, ReadContext* ctx);
ImageResult rawReadBuiltin(const char* path, FileStream* stream, ReadContext* ctx);
ImageResult rawReadLibRaw(FileStream* stream, ReadContext* ctx);

// Offset of the JPEG stream (FF D8 FF DB) that a scan of the whole stream
// picks, or 0. dng: take the second candidate. anyCandidate: take the last
// one; otherwise the largest colour JPEG (both sides must grow).
int64_t rawFindEmbeddedJpeg(FileStream* stream, bool dng, bool anyCandidate);
// JPEG bytes decoded to 1 or 3 components (malloc'ed; the caller frees), or
// null. Other component counts are refused.
uint8_t* rawDecodeJpegInMemory(const uint8_t* bytes, size_t length, int* width, int* height, int* components);
// dcraw's orientation code to the application's transform bits; preview
// deliveries add 0x1 themselves.
uint32_t rawFlipTransform(int flip);
