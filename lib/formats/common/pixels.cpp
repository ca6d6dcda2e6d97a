/*
 * Works out single pixels of two layouts, and a CEL's depth from its file size.
 */
#include "lib/formats/common/pixels.h"

#include <cstddef>

#include "lib/core/bytes.h"

int atariLowResPixel(const uint8_t* screen, uint16_t row, uint16_t column) {
    // Each group of 16 pixels takes four words, one a plane: row 1, column 17 gives byte offset
    // 168 and bit 14.
    const uint8_t* group = screen + 2 * (size_t(80) * row + 4 * size_t(column / 16));
    const int bit = 15 - column % 16;
    int index = 0;
    for (int k = 0; k < 4; ++k)
        if ((be16(group + 2 * k) >> bit) & 1) index |= 1 << k;
    return index;
}

void yuvToRgbPixel(uint8_t* destination, int y, int u, int v) {
    const double cu = u - 128, cv = v - 128;
    const int rgb[3] = {int(y + 1.370705 * cv), int(y - 0.336453 * cu - 0.698195 * cv), int(y + 1.732445 * cu)};
    for (int i = 0; i < 3; ++i) destination[i] = uint8_t(rgb[i] < 0 ? 0 : (rgb[i] > 255 ? 255 : rgb[i]));
}

int lcelDepthForSize(int64_t width, int64_t height, int64_t fileSize) {
    const int64_t pixels = width * height;
    if (pixels <= 0) return 0;
    // A 10 by 10 image fits 204 bytes at 16 bits or 404 at 32.
    return fileSize == 4 + 2 * pixels ? 16 : fileSize == 4 + 4 * pixels ? 32 : 0;
}
