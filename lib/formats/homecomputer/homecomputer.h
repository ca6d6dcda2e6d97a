#pragma once
// Pictures of the 8- and 16-bit home computers, but the Commodore 64's
// (c64.h): Atari ST and TT screens (Degas, with its writer, Neochrome,
// Spectrum 512 and others), MacPaint pages, Acorn sprites, the other 16-bit-era
// rasters, the ZX Spectrum, MSX 2, Amstrad CPC, TRS-80 and Oric screens, Amiga
// icons and PC-era pictures.
#include <cstddef>
#include <cstdint>

#include "lib/core/format_table.h"
#include "lib/core/result.h"

struct FileStream;
struct ReadContext;
struct WriteContext;
struct StreamSource;
struct ImageHeaderRecord;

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

// A header of one screen mode: bit planes of 1 bit, the mode's size and resolution.
void atariPlanarHeader(ImageHeaderRecord* h, const AtariMode& m, uint32_t layout, const char* text);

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
    uint32_t maskOffset;  // equal to imageOffset when there is no mask
    int bits;
};
// 0, or 1 when the file ends first.
int acornSpriteReadArea(FileStream* stream, AcornSpriteArea* area);
// 0, or 1 when the file ends first or the mode is not taken.
int acornSpriteReadHeader(FileStream* stream, AcornSprite* sprite);
// Bits per pixel of a screen mode or mode word; 1 when none.
int acornSpriteModeBits(uint32_t mode, int* bits);

// ---- more Atari ST screens
ImageResult artDirectorReadImage(FileStream* stream, ReadContext* ctx);
ImageResult daliReadImage(FileStream* stream, ReadContext* ctx);
ImageResult doodleAtariReadImage(FileStream* stream, ReadContext* ctx);
ImageResult tinyReadImage(FileStream* stream, ReadContext* ctx);
ImageResult zzRoughReadImage(FileStream* stream, ReadContext* ctx);
ImageResult stadReadImage(FileStream* stream, ReadContext* ctx);
// Tiny's runs into the 16000 screen words; stops when either block runs out.
// The words it placed.
size_t tinyDecode(const uint8_t* controls, size_t controlCount, const uint8_t* data, size_t dataWords,
                  uint8_t* screen);
// 0, or 4 when the packed data ends before the 32000-byte screen is full.
int stadUnpackRows(FileStream* stream, uint8_t* screen, uint8_t id, uint8_t pack, uint8_t special);
int stadUnpackColumns(FileStream* stream, uint8_t* screen, uint8_t id, uint8_t pack, uint8_t special);

// ---- other 16-bit-era rasters
ImageResult calamusReadImage(FileStream* stream, ReadContext* ctx);
ImageResult imageSpeederReadImage(FileStream* stream, ReadContext* ctx);
ImageResult aimReadImage(FileStream* stream, ReadContext* ctx);
ImageResult artisanReadImage(FileStream* stream, ReadContext* ctx);
ImageResult auroraReadImage(FileStream* stream, ReadContext* ctx);
ImageResult qdvReadImage(FileStream* stream, ReadContext* ctx);
ImageResult computerEyesReadImage(FileStream* stream, ReadContext* ctx);
ImageResult pfsReadImage(FileStream* stream, ReadContext* ctx);
ImageResult alphaBmpReadImage(FileStream* stream, ReadContext* ctx);
ImageResult punkReadImage(FileStream* stream, ReadContext* ctx);
ImageResult megaPaintReadImage(FileStream* stream, ReadContext* ctx);
ImageResult eggPaintReadImage(FileStream* stream, ReadContext* ctx);
ImageResult atariGrafikReadImage(FileStream* stream, ReadContext* ctx);
ImageResult fontasyReadImage(FileStream* stream, ReadContext* ctx);

// ---- 8-bit machine screens
// Ends the image with `entries` colours of red, green, blue; the rest of the 256 black.
void homecomputerEndWithPalette(ReadContext* ctx, const uint8_t* rgb, int entries);
// A header of one palette index a byte: width pixels of `bits` bits.
void homecomputerIndexHeader(ImageHeaderRecord* h, int32_t width, int32_t height, int bits, const char* text);
// Hands over `rows` rows of rowBytes each from a whole picture in memory.
ImageResult homecomputerPutRows(ReadContext* ctx, uint8_t* rowBuffer, const uint8_t* picture, int32_t rows,
                                size_t rowBytes);
ImageResult zxScreenReadImage(FileStream* stream, ReadContext* ctx);
ImageResult zxSnapshotReadImage(FileStream* stream, ReadContext* ctx);
ImageResult zxHobettaReadImage(FileStream* stream, ReadContext* ctx);
ImageResult msx2ReadImage(FileStream* stream, ReadContext* ctx);
ImageResult cpcReadImage(FileStream* stream, ReadContext* ctx);
ImageResult trs80ReadImage(FileStream* stream, ReadContext* ctx);
ImageResult oricHiresReadImage(FileStream* stream, ReadContext* ctx);
ImageResult oricTapReadImage(FileStream* stream, ReadContext* ctx);
// Stored bitmap line of ZX display row y.
int zxScreenLine(int y);
// Colour index of pixel (x, y) of a CPC screen in mode '0', '1' or '2'.
int cpcPixel(char mode, int y, int x, int bits, const uint8_t* screen);

// ---- Amiga icons
ImageResult amigaIconReadImage(FileStream* stream, ReadContext* ctx);
struct AmigaIconHeader {
    uint32_t firstImage, secondImage, defaultTool;
};
struct AmigaIconImage {
    int32_t width, height, depth, rowBytes;
    bool coded;
    uint8_t* pixels;  // planar: each row its planes' rows in turn; coded: one index a byte
    uint8_t palette[768];
};
struct AmigaIconText {
    uint8_t* data;
    size_t size, capacity;
};
// 0, or 2 for another file.
// 0, 2 when the file is not an icon, 4 when it ends inside the header or
// its drawer data.
int amigaIconReadHeader(FileStream* stream, AmigaIconHeader* header);
// 0, 1 without memory, 2 for an unusable record, 4 for a short plane.
int amigaIconReadPlanar(FileStream* stream, AmigaIconImage* image);
// 0 with the string's bytes in text (empty for lengths of 0 or above 15999);
// 1 when the file ends before the string; 4 when it ends inside it (text
// holds what was there).
int amigaIconReadString(FileStream* stream, AmigaIconText* text, uint32_t* length);
// Values of `bits` bits from the 7-bit groups of the text from *position on,
// up to count or the next 0 byte; returns how many it produced.
size_t amigaIconDecodeText(const uint8_t* data, size_t size, size_t* position, uint32_t* out, size_t count,
                           int bits);
// Collects the coded text of images 1 and 2 from the tool types;
// kImageReadError when the file ends inside a string.
ImageResult amigaIconDecodeImages(FileStream* stream, const AmigaIconHeader* header, AmigaIconText* coded);

// ---- PC-era pictures
ImageResult magReadImage(FileStream* stream, ReadContext* ctx);
ImageResult lss16ReadImage(FileStream* stream, ReadContext* ctx);
ImageResult awardLogoReadImage(FileStream* stream, ReadContext* ctx);
ImageResult ripTermReadImage(FileStream* stream, ReadContext* ctx);
ImageResult fileMagicReadImage(FileStream* stream, ReadContext* ctx);
ImageResult discorpReadImage(FileStream* stream, ReadContext* ctx);
ImageResult sstvReadImage(FileStream* stream, ReadContext* ctx);
struct MagHeader {
    int64_t base;  // the header's offset, base of the others
    int32_t colours, width, height, rowBytes;
    uint32_t flagA, flagB, flagBSize, pixels, pixelSize;
    uint8_t palette[768];  // green, red, blue
};
// 0, 2 for another or unusable file, 4 when the first fields are missing.
int magReadHeader(FileStream* stream, MagHeader* header);
ImageResult magDecodeRows(ReadContext* ctx, const uint8_t* data, size_t size, uint8_t* rowBuffer,
                          const MagHeader* header);
