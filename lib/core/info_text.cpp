/*
 * Supplies the texts of an information record: infoCompressionName picks a text by code and writes
 * it through infoTextCopy, while infoColorModelName returns a constant string that needs no
 * buffer.
 */
#include "lib/core/info_text.h"

void infoTextCopy(char* dst, size_t size, const char* src) {
    if (!dst || size == 0) return;
    size_t n = 0;
    // One byte stays free for the terminator, so size 4 keeps "JPE" of "JPEG"; a null src leaves
    // an empty text.
    while (src && n + 1 < size && src[n]) {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = 0;
}

void infoCompressionName(char* buffer, int size, int code, const char* readerText) {
    if (!buffer || size < 1) return;
    static const char* const names[] = {nullptr,          "RLE",           "LZW",         "JPEG",
                                        "ZIP",            "Sgi RLE",       "CCITT RLE",   "CCITT Group 3",
                                        "CCITT Group 3-2D", "CCITT Group 4", "Wavelet",   "Lossless",
                                        "BC1",            "BC3"};
    const char* text = "Uncompressed";
    // Apart from kCompressOwnText, a code outside 1 to 13 keeps "Uncompressed", 0 and unknown ones
    // alike.
    if (code == kCompressOwnText)
        text = readerText ? readerText : "";
    else if (code >= 1 && code <= 13)
        text = names[code];
    infoTextCopy(buffer, size_t(size), text);
}

const char* infoColorModelName(int code) {
    switch (code) {
    case 2: return "CMY";
    case 3: return "CMYK";
    case 4: return "YCbCr";
    case 5: return "YUV16";
    case 6: return "CIE Lab";
    case 7: return "CIE Log2(L) (u',v')";
    case 8: return "CIE Log2(L)";
    default: return "RGB";
    }
}
