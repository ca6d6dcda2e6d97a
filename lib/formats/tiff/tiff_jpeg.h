#pragma once
// JPEG-compressed TIFF strips and tiles through libjpeg: private to the TIFF
// reader (it pulls in jpeglib.h).
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "lib/formats/common/codec_io.h"
#include "lib/formats/tiff/tiff_codecs.h"

struct TiffJpegError {
    jpeg_error_mgr pub;
    jmp_buf recovery;  // libjpeg's error exit jumps back here
};

struct TiffJpegSource {
    jpeg_source_mgr pub;
    uint8_t* buffer;         // 4096 bytes from the decompressor's permanent pool
    ByteSource input;        // where the coded bytes come from
    int64_t bytesLeft;       // of the current strip; -1 unknown
    bool startOfStrip;
    const uint8_t* tables;   // set while the tables-only stream is read
    size_t tablesSize;
};

struct TiffJpegState {
    jpeg_decompress_struct cinfo;
    TiffJpegError error;
    TiffJpegSource source;
    bool alive;              // the decompressor exists
    bool tablesLoaded;
    bool ycbcr;              // contiguous YCbCr: delivered as RGB
    int32_t maxWidth, maxHeight;  // a strip's JPEG may not be larger
};

// Creates the decompressor over input and loads the directory's JPEG tables.
// kImageReadError when libjpeg reports an error (the decompressor is then gone).
ImageResult tiffJpegInit(TiffJpegState* state, const ByteSource* input, const TiffDirectory* dir);
// Reads the header of one strip or tile of byteCount bytes (-1: unknown).
ImageResult tiffJpegStartStrip(TiffJpegState* state, int64_t byteCount);
// The width of the frame of the strip just started.
inline uint32_t tiffJpegFrameWidth(const TiffJpegState* state) { return state->cinfo.image_width; }
inline uint32_t tiffJpegFrameHeight(const TiffJpegState* state) { return state->cinfo.image_height; }
// Decodes every scanline of the strip into rowBuffer (rowBufferSize bytes),
// telling sink about each (rows numbered from firstRow).
ImageResult tiffJpegReadRows(TiffJpegState* state, uint8_t* rowBuffer, size_t rowBufferSize, const TiffRowSink* sink,
                             int32_t firstRow);
void tiffJpegDestroy(TiffJpegState* state);
