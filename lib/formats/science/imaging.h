#pragma once
// Raw and YUV dumps, DPX, DICOM and the lossless JPEG decoder DICOM uses.
#include <cstdint>

#include "lib/core/format_table.h"
#include "lib/core/result.h"

struct FileStream;
struct ReadContext;
struct StreamSource;
struct WriteContext;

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
// One pixel's red, green, blue from Y, U, V in 0..255.
void yuvToRgbPixel(uint8_t* destination, int y, int u, int v);

// ---- DPX
ImageResult dpxReadImage(FileStream* stream, ReadContext* ctx);
ImageResult dpxWriteImage(StreamSource* source, WriteContext* ctx);

// ---- DICOM and its lossless JPEG frames
ImageResult dicomReadImage(FileStream* stream, ReadContext* ctx);
// Decodes a lossless JPEG stream (from its start-of-image marker, read to
// its end) of width x height into output, which holds outputSamples samples
// (bytes for 8-bit precision, 16-bit values otherwise). *components and
// *precision, when given, receive the frame's.
ImageResult losslessJpegDecode(FileStream* stream, int32_t width, int32_t height, void* output,
                               int64_t outputSamples, int* components, int* precision);
