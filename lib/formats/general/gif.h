#pragma once
// GIF: the screen header and image descriptor records, the LZW decoder and
// encoder, and the reader and writer of the gif rows. Other formats share
// the records and the LZW code.
#include <cstdint>

#include "lib/core/result.h"
#include "lib/formats/common/codec_io.h"

struct GifScreenHeader {
    char signature[6];      // "GIF87a" or "GIF89a"
    uint16_t width;         // logical screen
    uint16_t height;
    uint8_t packedFlags;    // 0x80 global colour table; bits 0-2: 2^(n+1) entries
    uint8_t background;     // background colour index
    uint8_t aspect;         // (aspect + 15) / 64; 0 for none
};

struct GifImageDescriptor {
    uint16_t left;
    uint16_t top;
    uint16_t width;
    uint16_t height;
    uint8_t packedFlags;    // 0x80 local colour table; 0x40 interlaced; bits 0-2 table size
};

constexpr int kGifMaxCodeBits = 12;

// Row position of the m-th completed row of an interlaced image.
int32_t gifInterlacedRow(int32_t m, int32_t height);

// Receives each completed row of the decoder (row position, width bytes).
typedef ImageResult (*GifRowSink)(void* user, int32_t row, const uint8_t* pixels);

// Decodes one image's data sub-blocks (after the minimum code size byte)
// into rowBuffer (width bytes) and hands each completed row to sink, or
// drops it when sink is null. Truncated or corrupt data ends decoding
// without an error; a begun last row is delivered with its rest zeroed. The
// source is left after the zero-length terminator. kImageNoMemory when the
// tables cannot be allocated, else the first failing result of sink.
// `ranOn`, when given, is set when codes for more pixels follow the last row.
ImageResult gifLzwDecodeFrom(const ByteSource* source, int minCodeSize, uint8_t* rowBuffer, int interlaced,
                             GifRowSink sink, void* sinkUser, int32_t width, int32_t height, bool* ranOn = nullptr);

// Hands the encoder the image row at a row position; null stops encoding
// with a write error.
typedef const uint8_t* (*GifRowSource)(void* user, int32_t row);

// Encodes width x height pixels (rows fetched in interlaced pass order when
// asked) as LZW data sub-blocks of 254 bytes, without the minimum code size
// byte and the terminator. Pixels are taken modulo 2^(initialBits - 1).
// kImageNoMemory, or kImageWriteError when the sink or the row source fails.
ImageResult gifLzwEncodeTo(GifRowSource rows, void* rowsUser, const ByteSink* sink, int initialBits,
                           int32_t width, int32_t height, int interlaced);

// ---- reading and writing files

struct FileStream;
struct ReadContext;
struct StreamSource;
struct WriteCapability;
struct WriteContext;
struct WriteHeaderRecord;

// kImageNotRecognised for a wrong signature, kImageReadError when the stream
// ends inside the header.
ImageResult gifReadScreenHeader(GifScreenHeader* header, FileStream* stream);
// false at end of file.
bool gifReadImageDescriptor(GifImageDescriptor* descriptor, FileStream* stream);
// Field by field; the "," separator is the caller's.
void gifWriteScreenHeader(FileStream* stream, const GifScreenHeader* header);
void gifWriteImageDescriptor(FileStream* stream, const GifImageDescriptor* descriptor);

// Decodes one image's data sub-blocks from the stream; with deliver set,
// each completed row goes to put-lines at its row position, else rows are
// dropped (rowBuffer must hold width bytes).
ImageResult gifLzwDecode(FileStream* stream, int minCodeSize, uint8_t* rowBuffer, int interlaced, int deliver,
                         int32_t width, int32_t height, ReadContext* context, bool* ranOn = nullptr);

ImageResult gifRead(FileStream* stream, ReadContext* context);
// Reads the GIF at the stream position and delivers the requested page;
// formatText (may be null) replaces the format's own text.
ImageResult gifReadImage(FileStream* stream, ReadContext* context, const char* formatText, int16_t rowOrderFlags);

ImageResult gifWrite(StreamSource* target, WriteContext* context);
// Code size byte, LZW data from get-lines, terminator and trailer.
ImageResult gifWriteImageData(FileStream* stream, WriteContext* context, WriteHeaderRecord* header, int bits,
                              int32_t width, int32_t height, int interlaced);
// Palette of at most 256 colours, grey, bilevel.
void gifWriteCaps(WriteCapability* caps);
