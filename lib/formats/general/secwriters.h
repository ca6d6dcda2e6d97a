#pragma once
// Writers of secondary formats: GIMP patterns and brushes, HRU pictures and
// Wireless Bitmaps (read by their own modules), and the write-only VRML
// scene, PCL raster job and CSV grey table.
#include <cstdint>

#include "lib/core/result.h"

struct FileStream;
struct StreamSource;
struct WriteContext;

ImageResult gimpPatternWrite(StreamSource* target, WriteContext* context);
ImageResult gimpBrushWrite(StreamSource* target, WriteContext* context);
ImageResult hruWrite(StreamSource* target, WriteContext* context);
ImageResult wbmpWrite(StreamSource* target, WriteContext* context);
ImageResult vrmlWrite(StreamSource* target, WriteContext* context);
ImageResult pclWrite(StreamSource* target, WriteContext* context);
ImageResult csvWrite(StreamSource* target, WriteContext* context);

// A WBMP multi-byte integer: 7-bit groups, most significant first, every
// byte but the last with bit 7 set. Returns the bytes written to out (1 to 5).
int wbmpMultiByteInt(uint32_t value, uint8_t out[5]);
