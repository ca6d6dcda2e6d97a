#pragma once
// Truevision TGA: colour-mapped, true-colour and grey images, raw or
// run-length coded, read and written.
#include <cstddef>
#include <cstdint>

#include "lib/core/result.h"

struct FileStream;
struct ReadContext;
struct StreamSource;
struct WriteContext;

struct TgaHeader {
    uint8_t idLength;        // bytes of the image ID after the header
    uint8_t colorMapType;    // 0 none, 1 present
    uint8_t imageType;       // 1-3 raw, 9-11 run-length
    uint16_t colorMapFirst;  // index of the map's first entry
    uint16_t colorMapLength;
    uint8_t colorMapBits;    // 15, 16, 24 or 32
    uint16_t width, height;
    uint8_t depth;           // bits per pixel
    uint8_t descriptor;      // 0x20: rows top-down
};

// Reads and checks the 18 header bytes at the stream position: 2 for a
// refused header, 4 when the stream ends before the descriptor, else 0.
ImageResult tgaReadHeader(FileStream* stream, TgaHeader* header);

ImageResult tgaRead(FileStream* stream, ReadContext* context);
// Decodes a TGA whose header is at stream offset 0; formatText (may be
// null) replaces "Truevision TARGA (Type n)".
ImageResult tgaReadImage(FileStream* stream, ReadContext* context, const char* formatText);

// Run-length packets of one row of `pixels` pixels of pixelSize bytes into
// out (room for tgaRleRowBound bytes); returns the encoded length. Packets
// never cross the row's end.
inline size_t tgaRleRowBound(int32_t pixels, int pixelSize) {
    return size_t(pixels) * size_t(pixelSize) + size_t(pixels) + 1;
}
size_t tgaEncodeRleRow(const uint8_t* row, int32_t pixels, int pixelSize, uint8_t* out);

ImageResult tgaWrite(StreamSource* target, WriteContext* context);
