#pragma once
// The TIFF codecs as functions over memory: the strip loop reads the coded
// bytes of a strip or tile and hands them here, so each codec is testable on
// its own and never touches a stream.
#include <cstddef>
#include <cstdint>

#include "lib/core/result.h"
#include "lib/formats/tiff/tiff_directory.h"

// Told about every decoded row that sits in the row buffer; a non-zero result
// stops the decoder and is returned as it stands.
struct TiffRowSink {
    ImageResult (*put)(void* user, int32_t row);
    void* user;
};

// ---- LZW

struct TiffLzwEntry {
    uint16_t prefix;  // entry of the string without its last byte
    uint16_t length;  // bytes in the string
    uint8_t value;    // last byte
    uint8_t first;    // first byte
};
constexpr int kTiffLzwEntries = 5120;

ImageResult tiffLzwInit(TiffDirectory* dir);
void tiffLzwFree(TiffDirectory* dir);
void tiffLzwInitDecodeTable(TiffLzwEntry* table);
// Decode one strip into length bytes of out; kImageTryNext when the data does
// not start with a Clear code, kImageReadError when the codes end (End code,
// end of the data or a damaged code) before length bytes came out; the bytes
// decoded so far stay in out.
ImageResult tiffLzwDecode(TiffDirectory* dir, const uint8_t* in, size_t inSize, uint8_t* out, size_t length);
// The form of early writers (strips starting 0x00 0x01): codes packed least
// significant bit first, widths grow one entry later.
ImageResult tiffLzwDecodeOld(TiffDirectory* dir, const uint8_t* in, size_t inSize, uint8_t* out, size_t length);

// ---- CCITT fax

// kCcittG3Bare: one-dimensional rows back to back, without byte alignment
// and with no EOL code before them (one after a row is passed over).
enum CcittCoding { kCcittMH, kCcittG3OneD, kCcittG3TwoD, kCcittG4, kCcittG3Bare };

// Allocates the run arrays from row pixels, compression and T4 options.
ImageResult ccittSetupState(TiffDirectory* dir);
// Empties the bit state and sets the reference line to all white; before each
// independent block of coded data.
void ccittStartDecode(TiffDirectory* dir);
void ccittFreeState(TiffDirectory* dir);
// Room for the coded bytes of one block; the caller fills it (and may lower
// dir->codedSize after a short read). Null when memory runs out.
uint8_t* ccittInputArea(TiffDirectory* dir, size_t size);
// Decodes length bytes (a multiple of row bytes) of rows into rowBuffer.
// With a sink every row is delivered (rows numbered from firstRow); without
// one, Group 4 rows follow each other in rowBuffer and other rows overwrite
// each other. kImageOk when length bytes were decoded; kImageReadError at the
// end of the data (kImageOk for delivered one-dimensional Group 3); or the
// sink's first failing result.
ImageResult ccittDecodeRows(TiffDirectory* dir, CcittCoding coding, uint8_t* rowBuffer, int64_t length,
                            const TiffRowSink* sink, int32_t firstRow);

// Whether coded one-dimensional data (first bit in the top bit of each byte)
// opens with an EOL code, as Group 3 data written with EOLs do.
bool ccittStartsWithEol(const uint8_t* data, size_t size);
// Rows of one-dimensional codes without EOLs before them (back to back,
// where an EOL may follow a row, or each starting on a byte boundary) that
// decode whole, every run inside the row and the
// last ending exactly at its width, counted from the start of the data;
// *ranOut tells that the count stopped at the end of the data.
int32_t ccittWholeRows(const uint8_t* data, size_t size, bool byteAligned, int32_t width, int32_t rows,
                       bool* ranOut);

// ---- Deflate, SGILog, ThunderScan

// The codecs must fill the whole strip (or row) they decode: a stream
// that ends early, however properly, would leave the previous strip's bytes
// in the rest, so the strip fails instead.
inline ImageResult tiffStripFilled(size_t produced, size_t outSize) {
    return produced >= outSize ? kImageOk : kImageReadError;
}

// Inflates exactly outSize bytes into out; a damaged block is skipped to the
// next sync point. kImageReadError on an error with no sync point after it or
// when the stream ends before outSize bytes came out.
ImageResult tiffInflateBuffer(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize);

constexpr uint16_t kTiffCompressLzma = 34925;
constexpr uint16_t kTiffCompressZstd = 50000;

// LZMA (an xz stream) and Zstandard strips into exactly outSize bytes; data
// past outSize is ignored. kImageReadError when the stream is damaged or ends
// before outSize bytes came out.
ImageResult tiffUnxzBuffer(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize);
ImageResult tiffUnzstdBuffer(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize);

double logL16ToY(uint32_t value);
void logLuv24ToXyz(uint32_t value, double xyz[3]);
void logLuv32ToXyz(uint32_t value, double xyz[3]);
void logLuvXyzToRgb(const double xyz[3], uint8_t rgb[3]);

// One row each from in[*pos]; scratch holds width + 128 values. Output is 8-bit
// grey (LogL) or RGB. kImageReadError when the input ends.
ImageResult tiffLogLRow(const uint8_t* in, size_t inSize, size_t* pos, uint16_t* scratch, int32_t width,
                        uint8_t* out);
ImageResult tiffLogLuv32Row(const uint8_t* in, size_t inSize, size_t* pos, uint32_t* scratch, int32_t width,
                            uint8_t* out);
ImageResult tiffLogLuv24Row(const uint8_t* in, size_t inSize, size_t* pos, int32_t width, uint8_t* out);

// One row of 4-bit pixels, two per byte; kImageReadError when the input ends
// before the row is full (what was decoded stays in out).
ImageResult tiffThunderScanRow(const uint8_t* in, size_t inSize, size_t* pos, uint8_t* out, int32_t width);

// ---- row transforms

// Predictor 3 on whole-byte samples: byte planes of each row, values left
// in host order.
bool tiffFloatPredictor(const TiffDirectory* dir);
// Undoes the predictor on count rows of length bytes; headerBits is the
// header's bits per pixel.
void tiffUndoPredictor(uint8_t* row, int32_t count, int32_t length, const TiffDirectory* dir, int32_t headerBits);
// A decoded YCbCr strip into RGB rows of width x 3 bytes.
void tiffYCbCrToRgb(const uint8_t* source, uint8_t* rowBuffer, const float coefficients[3],
                    const int16_t subsampling[2], int32_t width, int32_t rows, int32_t bitsPerSample);
// Coded bytes of a YCbCr strip of columns x rows pixels.
int64_t tiffYCbCrStripBytes(const int16_t subsampling[2], int64_t columns, int64_t rows, int32_t bitsPerSample);

// Frees every buffer and codec state hanging off the directory.
void tiffDirectoryRelease(TiffDirectory* dir);
// Frees the codec state only (LZW table, CCITT runs and input, SGILog buffers).
void tiffDirectoryReleaseCodecs(TiffDirectory* dir);
