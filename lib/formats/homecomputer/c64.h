#pragma once
// Commodore 64 pictures: the memory dumps of the paint programs (bitmap,
// screen and colour memory at fixed places), FLI and interlaced pictures,
// GoDot, Printfox/Pagefox, GeoPaint, NewsRoom, Print Master and Print Shop.
#include <cstddef>
#include <cstdint>

#include "lib/core/result.h"

struct FileStream;
struct ReadContext;
struct StreamByteReader;

// ---- shared helpers

// The decoder's working record: the file (or the decoded data) in a zero-filled
// buffer of at least 10240 bytes, and where its parts lie.
struct C64Image {
    uint8_t* buffer;
    size_t size;
    int32_t bitmapOffset;
    int32_t screenOffset;
    int32_t colorOffset;  // 0: hires
    int32_t background;   // the offset of the background byte
};

constexpr size_t kC64MinBuffer = 10240;

// 0, or 1 when out of memory.
int c64ImageAlloc(C64Image* image, size_t size);
void c64ImageFree(C64Image* image);
// The whole file into a new buffer. expectedSize above 0 must equal the
// file's size (2 otherwise, nothing read); 4 on a short read.
ImageResult c64ReadWholeFile(FileStream* stream, C64Image* image, int64_t expectedSize);
struct ImageHeaderRecord;
// Fills a one-plane header and begins the image.
ImageResult c64BeginImage(ReadContext* ctx, ImageHeaderRecord* h, int32_t width, int32_t height, int bits,
                          int32_t rowBytes, uint32_t layoutFlags, const char* text, int32_t rowsPerCall = 1);
// Renders the 320 x 200 picture in the 16-colour palette and frees the buffer.
ImageResult c64DecodeBitmap(ReadContext* ctx, C64Image* image, const char* text);

// One escape-byte run-length code: a byte other than the escape is itself;
// the escape is followed by a value and a count (in the order given) and
// stands for count copies of the value.
struct C64RunCode {
    uint8_t escape;
    bool countFirst;
    bool wideCount;   // 16-bit little-endian count
    bool zeroIs256;   // a count of 0 stands for 256 copies (else for none)
};
// Decodes from the reader into out until `want` bytes are produced or the
// input ends (a run cut off by the end ends it too); a run stops at
// `capacity`. Returns the bytes produced.
size_t c64DecodeRuns(StreamByteReader* in, const C64RunCode& code, uint8_t* out, size_t capacity, size_t want);

// A file that ended before its picture was complete shows what it held and
// reports 4, unless the rows themselves failed.
inline ImageResult c64ShortResult(ImageResult rows, bool complete) {
    return rows == kImageOk && !complete ? ImageResult(kImageReadError) : rows;
}

// The 16-colour tables, red, green, blue.
extern const uint8_t c64Palette[48];
extern const uint8_t fliPalette[48];
extern const uint8_t ifliPalette[48];
extern const uint8_t goDotPalette[48];

// ---- the bitmap family
ImageResult c64ReadKoala(FileStream* stream, ReadContext* ctx);  // koa
ImageResult c64ReadInterPaint(FileStream* stream, ReadContext* ctx);  // cipt
ImageResult c64ReadRunPaint(FileStream* stream, ReadContext* ctx);  // rpm
ImageResult c64ReadKoalaRle(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadArtStudio(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadDoodle(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadDoodleRle(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadAmica(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadHires(FileStream* stream, ReadContext* ctx);

// Rows that only name their layout.
ImageResult c64ReadArtist64(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadBlazingPaddles(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadCduPaint(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadCheese(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadDolphinEd(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadDrazPaint(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadFacePainter(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadGarfield(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadGigaPaintMulti(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadHiEddi(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadImageSystemHires(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadInterPaintHires(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadImageSystemMulti(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadMicroIllustrator(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadPaintMagic(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadPicasso64(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadRainbowPainter(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadSaracen(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadVidcom(FileStream* stream, ReadContext* ctx);

// Black-and-white rows: the load address and an 8000-byte bitmap, set bits white.
ImageResult c64ReadFunGraphics(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadGigacad(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadMonoMagic(FileStream* stream, ReadContext* ctx);
ImageResult c64ReadGigaPaintHires(FileStream* stream, ReadContext* ctx);

// ---- FLI and interlaced pictures
ImageResult fliReadImage(FileStream* stream, ReadContext* ctx);
ImageResult funPainterReadImage(FileStream* stream, ReadContext* ctx);
ImageResult gunPaintReadImage(FileStream* stream, ReadContext* ctx);

// ---- other formats
ImageResult goDotReadImage(FileStream* stream, ReadContext* ctx);
ImageResult geoPaintReadImage(FileStream* stream, ReadContext* ctx);
ImageResult printfoxReadImage(FileStream* stream, ReadContext* ctx);
ImageResult printMasterReadImage(FileStream* stream, ReadContext* ctx);
ImageResult printShopReadImage(FileStream* stream, ReadContext* ctx);
ImageResult newsRoomReadImage(FileStream* stream, ReadContext* ctx);
