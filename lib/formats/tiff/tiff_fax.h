#pragma once
// The CCITT decoders on a file stream, for readers of fax formats that carry
// bare CCITT data. Zero a TiffDirectory; set rowPixels, rowBytes (ceil of
// rowPixels / 8), compression (2, 3 or 4), t4Options bit 0 for
// two-dimensional Group 3 and fillOrder; call ccittSetupState and
// ccittStartDecode; begin the image (one plane of 1 bit, rowBytes bytes);
// decode, once for the whole image when delivering or once per row without;
// then ccittFreeState and readerEndImage(ctx, 0, 0, nullptr): rows already
// carry white as 1.
//
// The first call after ccittStartDecode reads the coded data from the
// stream's position: byteCount bytes when positive, else the rest of the
// stream; later calls go on where the previous one stopped. length is the
// number of output bytes, a multiple of rowBytes. Results: kImageOk when
// length bytes were decoded, kImageReadError at the end of the data (kImageOk
// for delivered one-dimensional Group 3), kImageNoMemory, or the first
// failing put-lines result. The tile forms deliver each row at column x, rows
// counted from row, width pixels wide; with width 0 rows go to the next row
// of the image.
#include <cstdint>

#include "lib/core/result.h"
#include "lib/formats/tiff/tiff_codecs.h"

struct FileStream;
struct ReadContext;

ImageResult ccittDecodeMH(FileStream* stream, uint8_t* rowBuffer, int64_t length, int64_t byteCount,
                          TiffDirectory* dir, ReadContext* ctx);
ImageResult ccittDecodeG3OneD(FileStream* stream, uint8_t* rowBuffer, int64_t length, int64_t byteCount,
                              TiffDirectory* dir, ReadContext* ctx, int deliver);
ImageResult ccittDecodeG3TwoD(FileStream* stream, uint8_t* rowBuffer, int64_t length, int64_t byteCount,
                              TiffDirectory* dir, ReadContext* ctx);
ImageResult ccittDecodeG4(FileStream* stream, uint8_t* rowBuffer, int64_t length, int64_t byteCount,
                          TiffDirectory* dir, ReadContext* ctx, int deliver);

ImageResult ccittDecodeMHTile(FileStream* stream, uint8_t* rowBuffer, int64_t length, int64_t byteCount,
                              TiffDirectory* dir, ReadContext* ctx, int32_t x, int32_t row, int32_t width);
ImageResult ccittDecodeG3OneDTile(FileStream* stream, uint8_t* rowBuffer, int64_t length, int64_t byteCount,
                                  TiffDirectory* dir, ReadContext* ctx, int deliver, int32_t x, int32_t row,
                                  int32_t width);
ImageResult ccittDecodeG3TwoDTile(FileStream* stream, uint8_t* rowBuffer, int64_t length, int64_t byteCount,
                                  TiffDirectory* dir, ReadContext* ctx, int32_t x, int32_t row, int32_t width);
ImageResult ccittDecodeG4Tile(FileStream* stream, uint8_t* rowBuffer, int64_t length, int64_t byteCount,
                              TiffDirectory* dir, ReadContext* ctx, int deliver, int32_t x, int32_t row,
                              int32_t width);
