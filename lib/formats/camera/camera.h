#pragma once
// Camera and Photo CD formats: Kodak DC120 pictures, CCD camera frames (SBIG
// and ST-4 files, the DC25 and Chinon ES-1000 sensor dumps with the DC25
// development chain), and Photo CD image packs.
#include <cstdint>

#include "lib/core/result.h"

struct FileStream;
struct ReadContext;

// ---- DC120
ImageResult kdcRead(FileStream* stream, ReadContext* ctx);
// The JPEG stream inside a DC120 file, stored with its bytes swapped in pairs.
ImageResult dc120ReadEmbeddedJpeg(FileStream* stream, ReadContext* ctx);

// ---- CCD camera frames
ImageResult sbigReadImage(FileStream* stream, ReadContext* ctx);
ImageResult sbigSt4ReadImage(FileStream* stream, ReadContext* ctx);
ImageResult dc25ReadImage(FileStream* stream, ReadContext* ctx);
ImageResult chinonReadImage(FileStream* stream, ReadContext* ctx);
// One "key = value" line of an SBIG header (buffers of 128): 0 with a value,
// 1 for a key alone, below 0 at the end of the file.
int sbigReadHeaderLine(FileStream* stream, char* key, char* value);

// The DC25 and Chinon ES-1000 raw frames' layout and development
struct Dc25RawLayout {
    int32_t columns, rows;
    int32_t left, right, top, bottom;  // margins
    uint32_t dataOffset;
};
// Margins leave at least three visible columns and one visible row. The
// routines below do nothing on a layout that fails this.
bool dc25LayoutValid(const Dc25RawLayout& layout);
// Planes are columns x rows, row-major; V starts zeroed.
void dc25InterpolateInitial(const uint8_t* raw, int16_t* V, const Dc25RawLayout& layout);
void dc25InterpolateHorizontal(const uint8_t* raw, int16_t* V, const Dc25RawLayout& layout);
void dc25InterpolateVertical(const uint8_t* raw, const int16_t* V, int16_t* red, int16_t* green, int16_t* blue,
                             const Dc25RawLayout& layout);
void dc25AdjustColor(int16_t* red, int16_t* green, int16_t* blue, const Dc25RawLayout& layout);
void dc25FindLimits(const int16_t* red, const int16_t* green, const int16_t* blue, int* low, int* high,
                    const Dc25RawLayout& layout);
// Square-root curve of `size` entries (malloc'ed, at least one byte); null
// when memory runs out.
uint8_t* dc25MakeGammaTable(int size);
uint8_t dc25GammaLookup(int value, int low, int high, const uint8_t* table);

// ---- Photo CD
ImageResult pcdRead(FileStream* stream, ReadContext* ctx);
// Colour of one pixel from its luminance and two chroma bytes (R, G, B).
void pcdYccToRgb(int y, int c1, int c2, uint8_t* rgb);
