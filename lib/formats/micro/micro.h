#pragma once
// Pictures of the 16-bit era and the 8-bit home computers: Atari ST and TT
// screens (Degas, with its writer, Neochrome, Spectrum 512), MacPaint pages
// and Acorn sprites.
#include <cstdint>

#include "lib/core/format_table.h"
#include "lib/core/result.h"

struct FileStream;
struct ReadContext;
struct WriteContext;
struct StreamSource;

// ---- Atari ST and TT screens
ImageResult degasReadImage(FileStream* stream, ReadContext* ctx);
ImageResult degasWriteImage(StreamSource* target, WriteContext* ctx);
void degasWriteCaps(WriteCapability* caps);
ImageResult neoReadImage(FileStream* stream, ReadContext* ctx);
ImageResult neoReadStandard(FileStream* stream, ReadContext* ctx);
ImageResult neoReadExtended(FileStream* stream, ReadContext* ctx);

// One screen mode of the ST and TT.
struct AtariMode {
    int32_t width, height;
    int16_t planes;
    int16_t colours;
    int16_t xDpi, yDpi;
};
// Indexed by mode code; TT low resolution (7 in files) stands at 3.
extern const AtariMode atariModeTable[6];

// Bytes of one plane row: whole 16-pixel words.
inline int32_t atariPlaneBytes(int32_t width) { return (width + 15) / 16 * 2; }

// Reads `rows` rows of planes x plane-row bytes into the row buffer and hands
// each on; 4 on a short read.
ImageResult atariReadPlanarRows(FileStream* stream, uint8_t* rowBuffer, int32_t width, int32_t rows, int planes,
                                ReadContext* ctx);

// ---- Spectrum 512
ImageResult spuReadImage(FileStream* stream, ReadContext* ctx);
ImageResult spcReadImage(FileStream* stream, ReadContext* ctx);
ImageResult spsReadImage(FileStream* stream, ReadContext* ctx);
// Byte offset of the colour word of pixel x of a row in its 48-colour set.
int spectrumPaletteSlot(const uint8_t* screen, int row, int x);
// The slot rule on a known colour index: 2 x the set entry.
int spectrumSlotOf(int colour, int x);
// An ST colour word (3 bits a channel, higher bits ignored) as red, green, blue.
void spectrumWordToRgb(uint16_t word, uint8_t* rgb);

// ---- MacPaint
ImageResult macPaintReadImage(FileStream* stream, ReadContext* ctx);
// 1 with the stream at the first row, else 0.
int macPaintFindRows(FileStream* stream, uint32_t* version);

// ---- Acorn RISC OS sprites
ImageResult acornSpriteReadImage(FileStream* stream, ReadContext* ctx);
struct AcornSpriteArea {
    uint32_t count;
    uint32_t first;  // counted from 4 bytes before the file's start
};
struct AcornSprite {
    uint32_t next;  // from this sprite's start
    int64_t words, height;
    uint32_t firstBit, lastBit;
    uint32_t imageOffset;
    int bits;
};
// 0, or 1 when the file ends first.
int acornSpriteReadArea(FileStream* stream, AcornSpriteArea* area);
// 0, or 1 when the file ends first or the mode is not taken.
int acornSpriteReadHeader(FileStream* stream, AcornSprite* sprite);
// Bits per pixel of a screen mode or mode word; 1 when none.
int acornSpriteModeBits(uint32_t mode, int* bits);
