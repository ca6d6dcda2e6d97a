#pragma once
// The texts of an information record: fixed fields filled from a text, and
// the names of compression and colour model codes.
#include <cstddef>
#include <cstdint>

// The colour model and compression codes of a header and an information record.
enum ColorModel : int16_t {
    kColorRgb = 0,
    kColorBilevel = 1,
    kColorCmy = 2,
    kColorCmyk = 3,
    kColorYcbcr = 4,
    kColorYuv16 = 5,
    kColorLab = 6,
    kColorLogLuv = 7,
    kColorLogL = 8,
};

enum CompressionCode : int16_t {
    kCompressNone = 0,
    kCompressRle = 1,
    kCompressLzw = 2,
    kCompressJpeg = 3,
    kCompressZip = 4,
    kCompressSgiRle = 5,
    kCompressCcittRle = 6,
    kCompressCcittG3 = 7,
    kCompressCcittG32d = 8,
    kCompressCcittG4 = 9,
    kCompressWavelet = 10,
    kCompressLossless = 11,
    kCompressBc1 = 12,
    kCompressBc3 = 13,
    kCompressOwnText = 255,
};

// Copies a text into a fixed field, cut to size - 1 characters.
void infoTextCopy(char* dst, size_t size, const char* src);
// The compression's name for the record (readerText where the reader names it).
void infoCompressionName(char* buffer, int size, int code, const char* readerText);
const char* infoColorModelName(int code);
