#pragma once
// Readers of film, video, animation and rendering-system pictures: Pixar,
// Bob, Digital F/X, Electric Image, Synthetic Universe, FLI/FLC animations and
// single video or film frames, raw and YUV video dumps, GFA Raytrace screens,
// and the Radiance, Cineon and DPX readers and writers. Ray tracers' and 3D
// renderers' own pictures are in rendering.h.
#include <cstdint>

#include "lib/core/bytes.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"

struct ReadContext;
struct WriteContext;

ImageResult pixarReadImage(FileStream* stream, ReadContext* ctx);
ImageResult bobReadImage(FileStream* stream, ReadContext* ctx);
ImageResult digitalFxReadImage(FileStream* stream, ReadContext* ctx);
ImageResult electricImageReadImage(FileStream* stream, ReadContext* ctx);
ImageResult synuReadImage(FileStream* stream, ReadContext* ctx);

ImageResult flicReadImage(FileStream* stream, ReadContext* ctx);
ImageResult vpbReadImage(FileStream* stream, ReadContext* ctx);
ImageResult lffReadImage(FileStream* stream, ReadContext* ctx);
ImageResult pixiboxReadImage(FileStream* stream, ReadContext* ctx);
ImageResult arfReadImage(FileStream* stream, ReadContext* ctx);
ImageResult sirReadImage(FileStream* stream, ReadContext* ctx);
ImageResult lwiReadImage(FileStream* stream, ReadContext* ctx);

ImageResult gfaRayReadImage(FileStream* stream, ReadContext* ctx);
// A big-endian ST colour word as red, green, blue bytes.
void gfaRayColour(const uint8_t* word, uint8_t* rgb);

ImageResult radianceReadImage(FileStream* stream, ReadContext* ctx);
ImageResult radianceWriteImage(StreamSource* source, WriteContext* ctx);

ImageResult cineonReadImage(FileStream* stream, ReadContext* ctx);
ImageResult cineonWriteImage(StreamSource* source, WriteContext* ctx);

ImageResult dpxReadImage(FileStream* stream, ReadContext* ctx);
ImageResult dpxWriteImage(StreamSource* source, WriteContext* ctx);

// ---- raw and YUV dumps (geometry from the load's raw fields)
ImageResult rawReadImage(FileStream* stream, ReadContext* ctx);
ImageResult uyvyiReadImage(FileStream* stream, ReadContext* ctx);
ImageResult uyvyReadImage(FileStream* stream, ReadContext* ctx);
ImageResult yuv411ReadImage(FileStream* stream, ReadContext* ctx);
ImageResult yuv422ReadImage(FileStream* stream, ReadContext* ctx);
ImageResult yuv444ReadImage(FileStream* stream, ReadContext* ctx);
ImageResult uyvyiWriteImage(StreamSource* source, WriteContext* ctx);
ImageResult uyvyWriteImage(StreamSource* source, WriteContext* ctx);
void uyvyWriteCaps(WriteCapability* caps);
// pixels / 2 pairs of an RGB row into U, Y0, V, Y1 groups.
void rgbToUyvyRow(const uint8_t* rgb, uint8_t* uyvy, int32_t pixels);
