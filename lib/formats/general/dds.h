#pragma once
// DirectDraw Surface textures: the reader of the uncompressed layouts, the
// DXT1 to DXT5 blocks and cube maps (one page per face), and the DXT5 writer.
#include "lib/core/result.h"

struct FileStream;
struct ReadContext;
struct StreamSource;
struct WriteCapability;
struct WriteContext;

// Turns a texture our own decoder cannot take into an image through an
// outside converter. Returns false when nothing was converted (no converter,
// it failed or left no file); otherwise *result is the read's result.
typedef bool (*DdsConverter)(FileStream* stream, ReadContext* context, const char* description, ImageResult* result);

// Reads the requested face. Textures of our own layouts never reach the
// converter (which may be null); the others give kImageTryNext when it does
// not convert them. Data that ends early gives kImageReadError after the rows.
ImageResult ddsReadImageWith(FileStream* stream, ReadContext* context, DdsConverter converter);
// The same without a converter.
ImageResult ddsReadImage(FileStream* stream, ReadContext* context);

// One DXT5 level of ceil(w/4) x ceil(h/4) blocks from any three- or
// four-channel bitmap.
ImageResult ddsWriteImage(StreamSource* target, WriteContext* context);
