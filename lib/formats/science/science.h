#pragma once
// Readers and writers of scientific images: medical volumes (AVW, Analyze-7,
// NIfTI, MRC, Male MRI/CT) and DICOM with its lossless JPEG decoder, FITS,
// NITF, the labelled planetary formats (VICAR, PDS, ARN), ArcInfo binary
// grids, the microscopy formats (Bio-Rad PIC, IPLab, AIPD), float rasters
// (KRO with its writer, PFM, HF), fixed-header laboratory and prepress
// rasters, satellite and chart images, and deep-sample camera frames. Deep
// and float samples become 8-bit grey.
#include <cstddef>
#include <cstdint>

#include <cstdlib>

#include "lib/core/format_table.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/core/writepipe.h"
#include "lib/formats/common/samples.h"

struct WriteContext;

// ---- shared helpers (common.cpp)

// Smallest and largest finite value; false when there is none.
bool sampleRange(const double* v, size_t n, double* lo, double* hi);
// (v - lo) * 255 / (hi - lo), truncated and clamped; 0 when the ends are equal
// or v is not finite.
uint8_t stretchToByte(double v, double lo, double hi);
// Stretches n values over their own finite range.
void stretchToBytes(const double* v, size_t n, uint8_t* out);
// v * 255 truncated, clamped to 0..255; NaN gives 0.
uint8_t unitToByte(double v);

// A checked buffer of count elements of size bytes; null when over the caps.
void* scienceAlloc(uint64_t count, uint64_t size);

// After begin-image: reads height rows of width samples of the kind (per
// plane with kRowPlaneByPlane), stretches deep and signed samples over the
// image's own range (unsigned bytes are kept) and hands the rows over; 4
// after the rows present when the data end early.
ImageResult scienceReadGrey(FileStream* stream, ReadContext* ctx, const ImageHeaderRecord* h, SampleKind kind,
                            bool bigEndian);
// An 8-bit single-plane header record of that size and description.
void scienceGreyHeader(ImageHeaderRecord* h, int32_t width, int32_t height, const char* text);

namespace science {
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
}  // namespace science

// After begin-image: reads height rows of storedBytes bytes, lets convert(row,
// rowBuffer) turn each into the header's row and hands it over; 4 when the
// data end, 1 without memory for a row.
template <typename Convert>
ImageResult scienceReadRows(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, size_t storedBytes,
                            Convert convert) {
    ImageResult r = kImageOk;
    uint8_t* row = static_cast<uint8_t*>(scienceAlloc(storedBytes, 1));
    if (!row) r = kImageNoMemory;
    for (int32_t y = 0; y < h->height && r == kImageOk; ++y) {
        if (streamRead(row, 1, storedBytes, stream) != storedBytes) {
            r = kImageReadError;
            break;
        }
        convert(row, h->rowBuffer);
        r = readerPutLines(ctx, -1, -1, 1);
    }
    std::free(row);
    return r;
}

// Seeks to offset, begins the image, hands over the rows as stored and ends
// it with the palette.
ImageResult scienceRawImage(FileStream* stream, ReadContext* ctx, ImageHeaderRecord* h, int64_t offset,
                            int paletteForm, int paletteBits, const uint8_t* palette);

// ---- medical volumes
ImageResult avwReadImage(FileStream* stream, ReadContext* ctx);
ImageResult analyzeReadImage(FileStream* stream, ReadContext* ctx);
ImageResult niftiReadImage(FileStream* stream, ReadContext* ctx);
ImageResult mrcReadImage(FileStream* stream, ReadContext* ctx);
ImageResult maleMriReadImage(FileStream* stream, ReadContext* ctx);

// ---- DICOM and its lossless JPEG frames
ImageResult dicomReadImage(FileStream* stream, ReadContext* ctx);
// Decodes a lossless JPEG stream (from its start-of-image marker, read to
// its end) of width x height into output, which holds outputSamples samples
// (bytes for 8-bit precision, 16-bit values otherwise). *components and
// *precision, when given, receive the frame's.
ImageResult losslessJpegDecode(FileStream* stream, int32_t width, int32_t height, void* output,
                               int64_t outputSamples, int* components, int* precision);

// ---- FITS and NITF
ImageResult fitsReadImage(FileStream* stream, ReadContext* ctx);
ImageResult fitsWriteImage(StreamSource* source, WriteContext* ctx);
ImageResult nitfReadImage(FileStream* stream, ReadContext* ctx);

// ---- labelled planetary formats
ImageResult vicarReadImage(FileStream* stream, ReadContext* ctx);
ImageResult pdsReadImage(FileStream* stream, ReadContext* ctx);
ImageResult arnReadImage(FileStream* stream, ReadContext* ctx);

// ---- ArcInfo binary grids
ImageResult arcGridReadImage(FileStream* stream, ReadContext* ctx);
ImageResult arcGridWriteImage(StreamSource* source, WriteContext* ctx);
// The header, data and colour-map files a save to target makes (see WrittenFilesNamer).
void arcGridWrittenFiles(uint16_t pixelType, const char* target, WrittenNameSink sink, void* user);

// ---- microscopy
ImageResult bioradReadImage(FileStream* stream, ReadContext* ctx);
ImageResult bioradWriteImage(StreamSource* source, WriteContext* ctx);
ImageResult iplabReadImage(FileStream* stream, ReadContext* ctx);
ImageResult iplabReadOldImage(FileStream* stream, ReadContext* ctx);
ImageResult aipdReadImage(FileStream* stream, ReadContext* ctx);

// ---- float rasters
ImageResult kroReadImage(FileStream* stream, ReadContext* ctx);
ImageResult kroWriteImage(StreamSource* source, WriteContext* ctx);
// Grey, any three-channel, any four-channel.
void kroWriteCapabilities(WriteCapability* caps);
ImageResult pfmReadImage(FileStream* stream, ReadContext* ctx);
ImageResult hfReadImage(FileStream* stream, ReadContext* ctx);

// ---- laboratory and prepress rasters
ImageResult fitReadImage(FileStream* stream, ReadContext* ctx);
ImageResult vitecReadImage(FileStream* stream, ReadContext* ctx);
ImageResult im5ReadImage(FileStream* stream, ReadContext* ctx);
ImageResult srisunReadImage(FileStream* stream, ReadContext* ctx);
ImageResult coreIdcReadImage(FileStream* stream, ReadContext* ctx);
ImageResult jovianViReadImage(FileStream* stream, ReadContext* ctx);
ImageResult irisCtReadImage(FileStream* stream, ReadContext* ctx);
ImageResult imagingTechReadImage(FileStream* stream, ReadContext* ctx);
ImageResult kontronReadImage(FileStream* stream, ReadContext* ctx);
ImageResult bivasReadImage(FileStream* stream, ReadContext* ctx);

// ---- satellite and chart images
ImageResult spotReadImage(FileStream* stream, ReadContext* ctx);
ImageResult avhrrReadImage(FileStream* stream, ReadContext* ctx);
ImageResult tmsatReadImage(FileStream* stream, ReadContext* ctx);
ImageResult byuSirReadImage(FileStream* stream, ReadContext* ctx);
ImageResult airnavReadImage(FileStream* stream, ReadContext* ctx);

// ---- deep-sample cameras
ImageResult pcoReadImage(FileStream* stream, ReadContext* ctx);
ImageResult winmipsReadImage(FileStream* stream, ReadContext* ctx);
ImageResult starlightReadImage(FileStream* stream, ReadContext* ctx);
ImageResult biasReadImage(FileStream* stream, ReadContext* ctx);
