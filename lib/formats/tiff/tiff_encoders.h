#pragma once
// The TIFF writer's strip coders: CCITT fax (Group 3 and 4, also used for
// fax data in other containers), LZW, Deflate and JPEG with its tables kept
// apart. Each writes to a FileStream and counts the bytes it wrote, so the
// caller never needs the stream's position.
#include <csetjmp>
#include <cstdint>

#include <jpeglib.h>
#include <zlib.h>

#include "lib/core/result.h"
#include "lib/formats/jpeg/jpeg_common.h"

struct FileStream;

// ---- CCITT fax

struct CcittEncoderState {
    // Set by the caller before ccittEncoderInit.
    int32_t bytesPerRow;   // packed row length, one bit per pixel, 1 = black
    int32_t rowWidth;      // pixels
    int32_t options;       // bit 0: two-dimensional Group 3 coding
    uint16_t compression;  // 3 Group 3, 4 Group 4
    // Encoder fields.
    FileStream* stream;
    int32_t mode;          // 1: no RTC at the end, EOL codes, rows not byte-aligned
    uint32_t pending;      // bits not yet forming a whole byte
    int32_t freeBits;      // 8 when pending is empty
    int32_t nextTag;       // Group 3 2-D: 0 next row one-dimensional, 1 two-dimensional
    uint8_t* reference;
    int32_t k, maxK;
    uint8_t* buffer;
    int32_t capacity, used;
    int64_t written;       // bytes handed to the stream
    int32_t writeFailed;
};

// 0, or 1 when memory runs out.
int ccittEncoderInit(FileStream* stream, CcittEncoderState* state);
void ccittBeginStrip(CcittEncoderState* state);
// Codes byteCount / bytesPerRow rows: 0, or 6.
ImageResult ccittEncodeRows(const uint8_t* rows, int64_t byteCount, CcittEncoderState* state);
void ccittEndStrip(CcittEncoderState* state);
void ccittEncoderClose(CcittEncoderState* state);

// ---- LZW (TIFF form, codes most significant bit first)

// The string table is hashed: a string is its prefix's code and one byte,
// so a lookup is one or two probes of a small table that stays in the cache.
constexpr int kTiffLzwHashBits = 13;
constexpr int kTiffLzwStreamBuffer = 16384;

struct TiffLzwEncoder {
    uint32_t* table;   // 1 << kTiffLzwHashBits slots: (prefix << 8 | byte) << 12 | code, 0 when empty
    int32_t count;     // codes taken, the next free code
    int32_t current;   // code of the current string, -1 for none
    uint64_t bits;     // codes not yet written out: the low bitCount bits
    int32_t bitCount;
    // Since the last Clear: bytes taken in and bits put out, the input count
    // of the next look at the ratio of the two, and the ratio seen last.
    int64_t inCount, outBits, checkpoint, ratio;
    uint8_t* buffer;   // kTiffLzwStreamBuffer bytes on their way to the stream
    int32_t used;
    int64_t total;     // bytes of the strip so far
    int32_t writeFailed;
};

// 0, or 1 when memory runs out.
int tiffLzwEncoderInit(TiffLzwEncoder* lzw);
void tiffLzwEncoderFree(TiffLzwEncoder* lzw);
// Each strip is its own code stream (Clear first, End of Information last),
// fed in as many pieces as the caller likes. End gives the coded length:
// 0, or 6 on a failed write.
void tiffLzwBeginStrip(TiffLzwEncoder* lzw, FileStream* stream);
void tiffLzwEncodeStrip(TiffLzwEncoder* lzw, const uint8_t* data, int64_t length, FileStream* stream);
ImageResult tiffLzwEndStrip(TiffLzwEncoder* lzw, FileStream* stream, int64_t* outLength);
// A strip coded into memory, for strips coded on several threads at once
// and written in order afterwards. It grows as the coder needs (to what the
// strip's codes take, not the worst case) and is kept for the next strip;
// free data when done.
struct TiffCodedStrip {
    uint8_t* data;
    int64_t capacity;
};
// What a coder into memory answers when its buffer cannot grow.
constexpr int64_t kTiffCodedNoMemory = -2;

// A whole strip as one code stream into out: the coded length, or
// kTiffCodedNoMemory. The encoder's stream buffer is not used, so this
// needs only the table.
int64_t tiffLzwBound(int64_t length);
int64_t tiffLzwEncodeToMemory(TiffLzwEncoder* lzw, const uint8_t* data, int64_t length, TiffCodedStrip* out);

// ---- Deflate (one zlib stream per strip)

struct TiffDeflateState {
    z_stream z;
    int initialised;
    FileStream* stream;
    uint8_t* buffer;  // 4096 bytes
    int64_t byteCount;
    int32_t writeFailed;
};

void tiffDeflateClear(TiffDeflateState* state);
// 1 on success, 0 when zlib or the buffer cannot be had.
int tiffDeflateInit(TiffDeflateState* state, FileStream* stream);
int tiffDeflateBeginStrip(TiffDeflateState* state);
int tiffDeflateWrite(TiffDeflateState* state, const uint8_t* data, int64_t length);
int tiffDeflateFinishStrip(TiffDeflateState* state, int64_t* byteCount);
void tiffDeflateEnd(TiffDeflateState* state);
// A whole strip as one zlib stream into out, with a stream made by
// tiffDeflateInit (its own buffer and file are not used): the coded length,
// -1 when zlib fails, or kTiffCodedNoMemory.
int64_t tiffDeflateToMemory(TiffDeflateState* state, const uint8_t* data, int64_t length, TiffCodedStrip* out);

// ---- JPEG (abbreviated strips, tables in JPEGTables)

struct TiffJpegEncoder {
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    int created;
    jpeg_destination_mgr fileDest;
    jpeg_destination_mgr tablesDest;
    uint8_t* tables;
    size_t tablesSize;      // filled bytes
    size_t tablesCapacity;
    uint16_t quality;
    uint16_t tablesMode;    // bit 0 quantisation, bit 1 Huffman tables
    uint16_t hSampling, vSampling;
    uint16_t colourH, colourV;  // luma sampling of colour strips (chroma 1x1); 0: 2x2, the TIFF default
    int32_t photometric;
    FileStream* stream;
    JOCTET* fileBuffer;
    int64_t byteCount;
};

// Each returns 1 on success and 0 on failure; a libjpeg error never ends the
// program.
int tiffJpegCreate(TiffJpegEncoder* state, int quality);
int tiffJpegSetup(TiffJpegEncoder* state, int bytesPerPixel, FileStream* stream);
int tiffJpegBeginStrip(TiffJpegEncoder* state, int bytesPerPixel, int32_t width, int32_t rows);
int tiffJpegWriteRows(TiffJpegEncoder* state, uint8_t* rows, int32_t width, int32_t rowCount, int32_t bytesPerRow);
int tiffJpegEndStrip(TiffJpegEncoder* state, int64_t* byteCount);
void tiffJpegEncoderDestroy(TiffJpegEncoder* state);
