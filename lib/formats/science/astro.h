#pragma once
// Readers and writers of scientific images: FITS, NITF, the labelled
// planetary formats (VICAR, PDS, ARN), ArcInfo binary grids and the
// microscopy formats (Bio-Rad PIC, IPLab, AIPD).
#include <cstddef>
#include <cstdint>

#include "lib/core/format_table.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"

struct ImageHeaderRecord;
struct ReadContext;
struct WriteContext;

ImageResult fitsReadImage(FileStream* stream, ReadContext* ctx);
ImageResult fitsWriteImage(StreamSource* source, WriteContext* ctx);

ImageResult nitfReadImage(FileStream* stream, ReadContext* ctx);

ImageResult vicarReadImage(FileStream* stream, ReadContext* ctx);
ImageResult pdsReadImage(FileStream* stream, ReadContext* ctx);
ImageResult arnReadImage(FileStream* stream, ReadContext* ctx);

ImageResult arcGridReadImage(FileStream* stream, ReadContext* ctx);
ImageResult arcGridWriteImage(StreamSource* source, WriteContext* ctx);
// The header, data and colour-map files a save to target makes (see WrittenFilesNamer).
void arcGridWrittenFiles(uint16_t pixelType, const char* target, WrittenNameSink sink, void* user);

ImageResult bioradReadImage(FileStream* stream, ReadContext* ctx);
ImageResult bioradWriteImage(StreamSource* source, WriteContext* ctx);
ImageResult iplabReadImage(FileStream* stream, ReadContext* ctx);
ImageResult iplabReadOldImage(FileStream* stream, ReadContext* ctx);
ImageResult aipdReadImage(FileStream* stream, ReadContext* ctx);

namespace astro {
// An image header of one 8-bit plane: grey rows of width bytes.
void greyHeader(ImageHeaderRecord* h, int32_t width, int32_t height, const char* formatText);

// Numbers in text headers, read the same way whatever the process locale.
// A decimal or floating number at text (leading blanks and a sign allowed,
// either exponent case, a Fortran "D" exponent too); stops at the first
// character that cannot continue it. False when no number starts there.
bool textNumber(const char* text, const char* end, double* value);
// The integer part of a number as textNumber reads it, saturated to the
// 32-bit range; fallback when there is no number.
int32_t textInteger(const char* text, const char* end, int32_t fallback);
// Leading decimal digits of a fixed-width field (blanks before them
// skipped); -1 when the field holds no digit.
int64_t fieldDecimal(const char* field, size_t width);
}  // namespace astro
