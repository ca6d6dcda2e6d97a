#pragma once
// Huffman re-coding of the scan data libjpeg writes for a sequential
// picture: the symbols it holds, counted for optimised tables, and the same
// symbols and extra bits coded again with other tables. A picture coded in
// bands, each band a JPEG stream of its own, so becomes one scan: the first
// DC difference of each component of a band is taken from the band before,
// which is all that differs from coding the picture in one go.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

// Counts of the symbols of each table, in libjpeg's form for
// jpeg_gen_optimal_table (257 entries, the last one for its own use).
struct JpegSymbolCounts {
    long dc[NUM_HUFF_TBLS][257];
    long ac[NUM_HUFF_TBLS][257];
};

// Which blocks a scan holds, from a configured compressor.
struct JpegScanLayout {
    int components;
    int hSamp[MAX_COMPONENTS], vSamp[MAX_COMPONENTS];
    int dcTable[MAX_COMPONENTS], acTable[MAX_COMPONENTS];
    int hMax, vMax;
    int64_t width;
};
void jpegScanLayoutOf(const jpeg_compress_struct* cinfo, JpegScanLayout* layout);

// Decoding and coding tables of one libjpeg table.
struct JpegHuffDecoder {
    int32_t maxCode[18];  // largest code of each length, -1 when none
    int32_t valOffset[17];
    uint8_t values[256];
    uint16_t fast[512];   // 9-bit look-ahead: length << 8 | value, 0 when longer
};
struct JpegHuffEncoder {
    uint16_t code[256];
    uint8_t size[256];    // 0: no code for the symbol
};
void jpegHuffDecoderOf(const JHUFF_TBL* table, JpegHuffDecoder* decoder);
void jpegHuffEncoderOf(const JHUFF_TBL* table, JpegHuffEncoder* encoder);

// The entropy-coded bytes of a one-scan sequential stream: after the SOS
// header up to the EOI marker. False when the stream is not so.
bool jpegScanData(const uint8_t* file, size_t size, size_t* begin, size_t* end);

// What one band's scan starts and ends with: for each component the DC value
// of its first block (the band coded from 0) and of its last block.
struct JpegBandEnds {
    int firstDc[MAX_COMPONENTS];
    int lastDc[MAX_COMPONENTS];
};

// Adds the symbols of a scan of `rows` rows to counts, and gives its ends.
// False when the data are not what such a scan holds.
bool jpegCountScan(const JpegScanLayout& layout, int64_t rows, const JpegHuffDecoder* dc, const JpegHuffDecoder* ac,
                   const uint8_t* data, size_t size, JpegSymbolCounts* counts, JpegBandEnds* ends);

// The category of a DC difference: its symbol in the DC table.
int jpegDcCategory(int difference);

// Bits of the output scan, byte-stuffed, written out through `sink` in
// blocks; the scan ends as libjpeg ends it, the last byte filled with ones.
struct JpegBitWriter {
    uint64_t acc;
    int count;
    uint8_t* buffer;
    size_t used, capacity;
    bool (*sink)(void* user, const uint8_t* bytes, size_t n);
    void* user;
    bool failed;
};
// capacity of 64 bytes or more.
void jpegBitWriterInit(JpegBitWriter* w, uint8_t* buffer, size_t capacity,
                       bool (*sink)(void* user, const uint8_t* bytes, size_t n), void* user);
// Writes the last partial byte and the rest of the buffer; false when a write failed.
bool jpegBitWriterFinish(JpegBitWriter* w);

// Codes a scan of `rows` rows again with the tables `dcOut` and `acOut`.
// previousLastDc, when given, holds the DC value of each component's last
// block before this scan, from which its first block's difference is taken.
bool jpegRecodeScan(const JpegScanLayout& layout, int64_t rows, const JpegHuffDecoder* dc, const JpegHuffDecoder* ac,
                    const JpegHuffEncoder* dcOut, const JpegHuffEncoder* acOut, const uint8_t* data, size_t size,
                    const int* previousLastDc, JpegBitWriter* out);
