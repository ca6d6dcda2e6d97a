#pragma once
// Row converters between a reader's or writer's row layout and the bitmap's,
// palette-entry converters, bit-plane packing, UYVY and PackBits.
#include <cstdint>

#include "lib/core/boxreduce.h"
#include "lib/core/result.h"

// Bits of a header's layoutFlags that steer row conversion.
enum RowLayoutFlags : uint32_t {
    kRowInterleavedPlanes = 0x1,  // per 16 pixels one big-endian word per plane
    kRowUnpackedSamples = 0x2,    // samples below 8 bits come one per byte
    kRowPlaneByPlane = 0x4,       // each call carries one plane's row
    kRowReversed = 0x8,           // B,G,R / A,B,G,R
    kRowArgb = 0x10,
    kRowBgra = 0x20,
    kRow555 = 0x80,
    kRow565 = 0x100,
    kRow555RedLow = 0x200,
    kRow444High = 0x400,
    kRow444Low = 0x800,
    kRow555Red11 = 0x1000,
    kRow555Green5 = 0x2000,
    kRowCmykInverted = 0x4000,
    kRowCmykStored = 0x8000,
};

// Palette-entry forms of a reader's palette or a writer's wanted palette.
enum PaletteLayoutFlags : uint32_t {
    kPalFormGreyInverted = 0x1,
    kPalFormRgb333Words = 0x2,
    kPalFormSteWords = 0x4,
    kPalFormRgb444Words = 0x8,
    kPalFormPlanes = 0x10,
    kPalFormBgr = 0x200,
    kPalFormRgbx = 0x400,
    kPalFormXbgr = 0x800,
    kPalFormBgrx = 0x1000,
};

struct BitmapRecord;
struct FileStream;
struct ReadRowState;
struct WriteRowState;

typedef void (*ReadConverterOne)(const uint8_t* source, uint8_t* intermediate, int32_t width,
                                 const ReadRowState* state);
typedef void (*ReadConverterTwo)(const uint8_t* intermediate, int plane, uint8_t* destination, int32_t width,
                                 const ReadRowState* state);
typedef void (*WriteConverterOne)(const uint8_t* bitmapRow, WriteRowState* state);
typedef void (*WriteConverterTwo)(const uint8_t* unused, uint8_t* destination, WriteRowState* state);

// Thumbnail reduction state of a load; the read pipeline owns its buffers.
enum ReductionMode : int32_t {
    kReduceNone = 0,
    kReduceIndexMaps = 1,      // rows and columns picked through index maps while reading
    kReduceBoxFilter = 2,      // box filter while reading
    kReduceResizeAfter = 3,    // resized after loading
    kReduceAverageAfter = 4,   // averaged after loading
    kReduceFiltered = 5,       // resized to the exact target while reading (LoadParams::resizeWhileReading)
};

struct FixedStream;

struct ReductionState {
    int32_t mode;  // a ReductionMode
    uint8_t* inputRowCopy;
    uint8_t* bilevelOutputRow;
    BoxReducer box;
    uint8_t* tileBand;       // tile pieces gathered into whole rows for the box filter
    int64_t tileBandBytes;
    FixedStream* stream;     // kReduceFiltered: the resampler the rows go to
};

// Row state of a load: begin-image fills it, put-lines runs the converters.
struct ReadRowState {
    int32_t width, height;
    uint32_t layoutFlags;
    int32_t rowsPerCall;
    int16_t orientation, bitsPerPlane, components, extraValue, planes, bits, xDpi, yDpi, transparentIndex;
    int32_t bytesPerPlane;
    int32_t inputRowStride;
    uint8_t* rowBuffer;
    ReadConverterOne converterOne;
    int32_t outputWidth, outputHeight;
    int32_t tileProgressSum, rowCounter, lastPercent;
    int16_t outputPixelType, outputBytesPerPixel;
    uint8_t converterFlags;
    int32_t outputBytesPerLine, inputBytesPerPixel;
    uint8_t* unpackBuffer;  // scratch of the converters, sized by begin-image
    uint8_t* outputRowBuffer;
    ReadConverterTwo converterTwo;
    ReductionState reduction;
    int32_t* columnMap;
    int32_t* rowMap;
    int16_t directForm;     // a ReaderDirectForm: the reader may decode into the bitmap's rows
    uint8_t pixelsUnset;    // the bitmap was not zeroed: rows past rowsFilled still need it
    int32_t rowsFilled;     // leading rows (reader order) already in the bitmap
};

// Row state of a save: begin-write fills it, get-lines runs the converters.
struct WriteRowState {
    uint32_t layoutFlags;
    int32_t width, height;
    int16_t planes, bits, bitsPerPlane, bitsPerComponent, components, extraValue;
    int16_t sourceLayoutType;  // intermediate: 1, 2, 80, 1952, 2048 or 8192
    int32_t sourceBytesPerLine;
    int32_t headerBytesPerPlane;
    uint8_t* rowBuffer;
    int32_t writerBytesPerLine;
    int16_t paletteForm, paletteBits;
    uint8_t* writerPalette;
    uint8_t* unpackBuffer;  // scratch of the converters, sized by begin-write
    int32_t intermediatePixelBytes;
    uint8_t* intermediateRow;
    uint8_t valueMap[256];
    uint8_t valueMapOn;
    WriteConverterOne converterOne;
    WriteConverterTwo converterTwo;
    const char* path;
    const BitmapRecord* bitmap;
};

// Chooses the load's converters from the row state (output type already set)
// and the load's channel order (0 RGB(A), 1 BGR/ABGR, 3 ARGB, other BGRA).
void readerChooseRowConverters(ReadRowState* state, int channelOrder);
// Chooses the save's converters; channelOrderCode is 0 RGB/RGBA, 1 BGR/ABGR,
// 2 BGRA, 3 ARGB, 4 CMYK (saveChannelOrderCode gives it for a pixel type).
void writerChooseRowConverters(WriteRowState* state, int channelOrderCode);
int saveChannelOrderCode(uint16_t pixelType);

// Palette converters: palette is the bitmap's 1028-byte block.
void paletteFromRgb333Words(uint8_t* palette, const uint8_t* entries, int count);
void paletteFromSteWords(uint8_t* palette, const uint8_t* entries, int count);
void paletteFromRgb444Words(uint8_t* palette, const uint8_t* entries, int count);
void paletteFromPlanesBgr(uint8_t* palette, const uint8_t* entries, int bits, int count);
void paletteFromPlanesRgb(uint8_t* palette, const uint8_t* entries, int bits, int count);
// Four-byte palette entries whose fourth byte is 0 in every one of the count
// entries carry no alpha: those bytes become 255 (opaque). Others stay as they are.
void paletteFourthBytesUnusedWhenZero(uint8_t* entries, int count);
void paletteFromAbgr(uint8_t* palette, const uint8_t* entries, int bits, int count);
void paletteFromRgba(uint8_t* palette, const uint8_t* entries, int bits, int count);
void paletteFromBgra(uint8_t* palette, const uint8_t* entries, int bits, int count);
void paletteFromBgr(uint8_t* palette, const uint8_t* entries, int bits, int count);
void paletteFromRgb(uint8_t* palette, const uint8_t* entries, int bits, int count);
// Applies the converter that the palette form selects (first match wins).
void paletteFromForm(uint8_t* palette, const uint8_t* entries, uint32_t form, int bits, int count);

void bitsUnpackToBytes(const uint8_t* packed, uint8_t* out, int32_t pixels, int bits);
void bytesPackToBits(const uint8_t* bytes, uint8_t* out, int32_t outBytes, int bits);
void bitPlanesToChunky(const uint8_t* planes, uint8_t* out, int32_t bytesPerPlane, int planeCount);
void chunkyToBitPlanes(const uint8_t* pixels, uint8_t* out, int32_t bytesPerPlane, int planeCount);
void interleavedPlanesToChunky(const uint8_t* words, uint8_t* out, int32_t groups, int planeCount);
void chunkyToInterleavedPlanes(const uint8_t* pixels, uint8_t* out, int32_t groups, int planeCount);

void pixelUyvyToRgb(const uint8_t* uyvy, uint8_t* rgb, int32_t pixels);

// PackBits on memory. Encoding needs up to n + (n + 126) / 127 bytes of out;
// returns the encoded length.
int32_t packBitsEncode(const uint8_t* row, int32_t length, uint8_t* out);
// Decodes exactly outLength bytes; header 128 is a no-op, and the part of a
// run or literal past outLength is consumed and dropped. *consumed gets the
// encoded bytes used. kImageReadError when the input ends before the output
// is full (the bytes decoded so far stay in out).
ImageResult packBitsDecode(const uint8_t* in, int32_t inLength, uint8_t* out, int32_t outLength, int32_t* consumed);

// PackBits on a file stream. Writing fails with kImageNoMemory when the work
// buffer cannot be had; reading with kImageNoMemory or kImageReadError (input
// ends or is short) and on success leaves the stream right after the consumed
// bytes.
ImageResult streamWritePackBits(FileStream* stream, const uint8_t* row, int32_t length, int32_t* encodedLength);
ImageResult streamReadPackBits(FileStream* stream, uint8_t* destination, int32_t length);

// A sample of full scale maxval brought to 8 bits, rounded to the nearest
// level (16-bit: round(v / 257)); values above maxval give 255.
inline uint8_t sampleTo8(uint32_t v, uint32_t maxval) {
    if (v >= maxval) return 255;
    return uint8_t((uint64_t(v) * 255 + maxval / 2) / maxval);
}
inline uint8_t sample16To8(uint16_t v) { return uint8_t((uint32_t(v) + 128) / 257); }
// `count` 16-bit samples stored in either byte order, each by sample16To8.
void samples16To8(const uint8_t* src, uint8_t* dst, int64_t count, bool bigEndian);

// A colour sample stored multiplied by alpha a of full scale `one`, divided back.
inline uint32_t unpremultiply(uint32_t v, uint32_t a, uint32_t one) {
    if (a == 0 || a >= one) return v;
    const uint32_t u = (v * one + a / 2) / a;
    return u > one ? one : u;
}

// Colour divided by its alpha, for data stored premultiplied, and the
// reverse for writing such data. Each pixel has four 8-bit samples, channel c
// at p + pixel * pixelStep + c * channelStep (interleaved by default, planes
// with pixelStep 1 and channelStep the width); alpha is channel `alphaAt`.
void unpremultiplyRow(uint8_t* p, int32_t pixels, int alphaAt, int32_t pixelStep = 4, int32_t channelStep = 1);
void premultiplyRow(uint8_t* p, int32_t pixels, int alphaAt, int32_t pixelStep = 4, int32_t channelStep = 1);
