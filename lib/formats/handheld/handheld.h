#pragma once
// Handheld, calculator and phone pictures: Psion Series 3 and 5 bitmaps, Palm
// image-viewer and TealPaint databases, calculator screens, Nokia logos,
// Picture Gear Pocket and other small device pictures, and the run-length
// codes and headers they share (the camera frames use the headers too).
#include <cstddef>
#include <cstdint>

#include "lib/core/bytes.h"
#include "lib/core/result.h"

struct FileStream;
struct ReadContext;
struct StreamSource;
struct WriteContext;
struct WriteCapability;
struct StreamByteReader;

// ---- shared helpers

// The run-length codes of the device formats. A control byte c starts either
// a run of one repeated unit (1 to 4 bytes) or a run of literal units:
//   kRunPsion: c < 128 repeats the next unit c + 1 times; else 256 - c literals
//   kRunPalm:  c >= 128 repeats the next unit (c & 0x7F) + 1 times; else c + 1 literals
//   kRunTeal:  (c >> 1) + 1 units, repeated when bit 0 is set, else literal
enum DeviceRunKind { kRunPsion, kRunPalm, kRunTeal };

// Runs go on across rows: the state lives for the whole image.
struct DeviceRunState {
    DeviceRunKind kind;
    int unit;         // bytes per unit
    int32_t left;     // units left in the current run
    bool repeat;
    uint8_t value[4]; // the unit being repeated
};

void deviceRunInit(DeviceRunState* state, DeviceRunKind kind, int unit = 1);
// Fills out with count unpacked units; false when the data ended first.
bool deviceRunFill(StreamByteReader* in, DeviceRunState* state, uint8_t* out, size_t count);

// ---- Psion Series 3 and Series 5
ImageResult psion3ReadImage(FileStream* stream, ReadContext* ctx);
ImageResult psion3WriteImage(StreamSource* source, WriteContext* ctx);
ImageResult psion5ReadImage(FileStream* stream, ReadContext* ctx);
ImageResult psion5WriteImage(StreamSource* source, WriteContext* ctx);
void psion5WriteCaps(WriteCapability* caps);
// CRC-16 of one byte, most significant bit first.
uint16_t crc16TableEntry(uint8_t byte, uint16_t polynomial, uint16_t initial);
void crc16BuildTable(uint16_t* table);
// The 256-colour palette of colour bitmaps of 1, 2 and 8 bits, red, green, blue.
void psion5Palette256(uint8_t* rgb);
extern const uint8_t psion5Palette16[48];

// ---- Palm image viewer and TealPaint
ImageResult palmReadImage(FileStream* stream, ReadContext* ctx);
ImageResult palmWriteImage(StreamSource* source, WriteContext* ctx);
void palmWriteCaps(WriteCapability* caps);
ImageResult tealPaintReadImage(FileStream* stream, ReadContext* ctx);

// ---- graphing calculators
ImageResult grobReadImage(FileStream* stream, ReadContext* ctx);
ImageResult openFireReadImage(FileStream* stream, ReadContext* ctx);
ImageResult grobWriteImage(StreamSource* source, WriteContext* ctx);
void grobWriteCaps(WriteCapability* caps);
ImageResult grs16ReadImage(FileStream* stream, ReadContext* ctx);
ImageResult tiReadImage(FileStream* stream, ReadContext* ctx);
ImageResult tiWriteImage(StreamSource* source, WriteContext* ctx);

// ---- Nokia phone logos
ImageResult nokiaGroupReadImage(FileStream* stream, ReadContext* ctx);
ImageResult nokiaOperatorReadImage(FileStream* stream, ReadContext* ctx);
ImageResult nokiaLogoReadImage(FileStream* stream, ReadContext* ctx);
ImageResult nokiaOtaReadImage(FileStream* stream, ReadContext* ctx);
ImageResult nokiaGroupWriteImage(StreamSource* source, WriteContext* ctx);
ImageResult nokiaOperatorWriteImage(StreamSource* source, WriteContext* ctx);
ImageResult nokiaLogoWriteImage(StreamSource* source, WriteContext* ctx);
ImageResult nokiaOtaWriteImage(StreamSource* source, WriteContext* ctx);
// Clear bits light green, set bits black (red, green, blue).
extern const uint8_t nokiaLcdPalette[6];

// ---- Picture Gear Pocket
ImageResult pgpReadImage(FileStream* stream, ReadContext* ctx);
ImageResult pgpWriteImage(StreamSource* source, WriteContext* ctx);
void pgpWriteCaps(WriteCapability* caps);

// ---- small device pictures
ImageResult thmbReadImage(FileStream* stream, ReadContext* ctx);
// The offset of a thumbnail file's JPEG, or -1.
int64_t thmbFindJpeg(FileStream* stream);
ImageResult gpbReadImage(FileStream* stream, ReadContext* ctx);
ImageResult mavicaReadImage(FileStream* stream, ReadContext* ctx);
ImageResult pgfReadImage(FileStream* stream, ReadContext* ctx);
ImageResult pgcReadImage(FileStream* stream, ReadContext* ctx);
ImageResult pgcUnpackRows(FileStream* stream, int32_t rows, int32_t length, uint8_t* row, ReadContext* ctx);
ImageResult cipReadImage(FileStream* stream, ReadContext* ctx);
