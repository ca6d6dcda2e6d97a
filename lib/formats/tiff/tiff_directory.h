#pragma once
// The TIFF reader's per-image record. Fax readers that carry bare CCITT data
// zero one, fill the few fields the CCITT decoders need and drive those
// decoders with it, so the codec state lives here and nowhere else.
#include <cstddef>
#include <cstdint>

struct TiffLzwEntry;

// Layouts whose alpha only survives as RGBA rows: the decoder builds them.
enum TiffAlphaForm : uint8_t {
    kTiffAlphaAsIs = 0,
    kTiffAlphaGrey = 1,  // grey and alpha: grey, grey, grey, alpha
    kTiffAlphaCmyk = 2,  // CMYK and alpha: RGB by the CMYK formula, alpha
    kTiffAlphaGreyPlanes = 3,  // grey and alpha in separate planes: the grey plane thrice, then alpha
};

struct TiffDirectory {
    int32_t width;
    int32_t height;
    int16_t bitsPerSample;       // first value
    int16_t samplesPerPixel;
    int16_t extraSampleCount;
    bool associatedAlpha;        // the first extra sample is premultiplied alpha
    uint8_t alphaForm;           // a TiffAlphaForm: extra alpha turned into RGBA rows while decoding
    uint8_t deepComponents;      // 16-bit samples kept: components of a delivered pixel; 0 for 8-bit rows
    int16_t planarConfig;
    int16_t sampleFormat;        // first value
    int32_t bitsPerPixel;        // planes x bits per plane of the header
    int32_t rowBytes;            // bytes of one decoded row of the current strip or tile
    int32_t rowPixels;           // pixels of one decoded row
    uint32_t colorMapOffset;
    int32_t colorMapCount;
    uint16_t* palette;           // ColorMap as 16-bit values (owned)
    int32_t tileWidth;
    int32_t tileLength;
    bool bigEndian;              // "MM"
    uint16_t compression;
    int16_t predictor;
    uint16_t photometric;
    int16_t fillOrder;           // 2: bits of each byte in reverse order
    uint32_t t4Options;          // bit 0 two-dimensional coding
    uint16_t resolutionUnit;
    int32_t rowsPerStrip;
    uint32_t stripOffsets;       // the single value, or the file offset of the array
    int32_t stripCount;
    int32_t stripByteCounts;     // the single value, the array offset, or -1
    int16_t stripOffsetsType;    // 3 SHORT, else LONG
    int16_t byteCountsType;
    uint32_t minSampleValue;
    uint32_t maxSampleValue;
    double floatLow, floatHigh;  // float samples shown from black to white (SMin/SMaxSampleValue, else 0 and 1)
    int16_t twelveBit;           // 16-bit samples that carry 12 significant bits
    int16_t geoTiff;
    int16_t ycbcrSubsampling[2];
    uint32_t ycbcrCoefficientsOffset;
    float ycbcrCoefficients[3];  // LumaRed, LumaGreen, LumaBlue
    uint32_t jpegTablesSize;
    uint32_t jpegTablesOffset;
    uint8_t* jpegTables;         // owned
    int32_t jpegInterchangeOffset;
    int32_t oldLzw;              // first strip started with 0x00 0x01
    TiffLzwEntry* lzwTable;
    // CCITT decoding state: the coded bytes of the current block, the bit
    // accumulator and the run arrays.
    const uint8_t* bitOrderTable;
    uint32_t bitAccumulator;
    int32_t bitsAvailable;
    int32_t eolCount;            // the last row ended at its EOL: 1, or 2 when the row was empty
    int32_t invalidRows;         // rows that met a code no table holds since the decode started
    int32_t firstInvalidRow;     // the first of them, counted from the start of the decode
    int32_t* runBuffer;
    int32_t* referenceRuns;
    int32_t* currentRuns;
    int32_t runCapacity;         // entries of each run array
    uint8_t* codedData;          // owned copy of the block being decoded
    size_t codedSize;
    size_t codedPos;
    bool codedLoaded;            // the block's bytes are in codedData
    uint16_t* logLBuffer;
    uint32_t* logLuvBuffer;
    uint32_t xPosition;
    uint32_t yPosition;
    uint32_t makeOffset;
    int32_t lsmChannel;
    uint32_t lsmFlag;
};

// Sets the defaults a freshly zeroed directory starts from.
void tiffDirectoryDefaults(TiffDirectory* dir);
// tiffDirectoryRelease, which frees what the codecs hang off a directory too,
// is declared with the codecs (tiff_codecs.h).
