// Row transforms of decoded TIFF strips: predictors and YCbCr to RGB.
#include <cstring>
#include <vector>

#include "lib/core/libutil.h"
#include "lib/formats/tiff/tiff_codecs.h"

namespace {

template <typename T>
void addStride(T* v, int32_t count, int32_t stride) {
    // Each sum uses the element already restored one stride back, so the loop must run upwards.
    // The first stride elements stay as stored, and sums wrap at the width of T: bytes 10 20 30 5
    // 250 0 with stride 3 become 10 20 30 15 14 30.
    for (int32_t i = stride; i < count; ++i) v[i] = T(v[i] + v[i - stride]);
}
}  // namespace

bool tiffFloatPredictor(const TiffDirectory* dir) {
    const int bits = dir->bitsPerSample;
    return dir->predictor == 3 && (bits == 16 || bits == 24 || bits == 32 || bits == 64);
}

// Works in place on count adjacent rows of length bytes. Apart from the floating-point case the
// predictor value is not tested, so a call on data that was not differenced would alter it.
void tiffUndoPredictor(uint8_t* row, int32_t count, int32_t length, const TiffDirectory* dir, int32_t headerBits) {
    const int bits = dir->bitsPerSample;
    const int spp = dir->samplesPerPixel > 0 ? dir->samplesPerPixel : 1;
    const bool planar = dir->planarConfig == 2;
    for (int32_t r = 0; r < count; ++r, row += length) {
        if (tiffFloatPredictor(dir)) {
            // Floating-point predictor: bytes differenced across the row, then
            // the byte planes of each value (most significant first)
            // reassembled in host order.
            const int32_t stride = planar ? 1 : spp;
            // The differences were taken between bytes after the split into planes, so the stride
            // is counted in bytes, whatever the sample size.
            addStride(row, length, stride);
            const int32_t size = bits / 8;
            const int32_t n = length / size;
            // Grows once to the longest row seen on this thread.
            thread_local std::vector<uint8_t> scratch;
            if (scratch.size() < size_t(length)) scratch.resize(size_t(length));
            uint8_t* copy = scratch.data();
            // The values are written over the row while later planes are still to be read, hence
            // the copy.
            std::memcpy(copy, row, size_t(length));
            for (int32_t k = 0; k < n; ++k) {
                uint64_t v = 0;
                // Plane b starts at b * n. With size 4 and n 2, the bytes 3F 40 80 00 00 00 00 00
                // give 3F800000 (1.0) and 40000000 (2.0).
                for (int32_t b = 0; b < size; ++b) v = v << 8 | copy[b * n + k];
                if (size == 2) {
                    const uint16_t v16 = uint16_t(v);
                    std::memcpy(row + 2 * k, &v16, 2);
                } else if (size == 3) {
                    // Three-byte values have no host type: least significant first.
                    for (int32_t b = 0; b < 3; ++b) row[3 * k + b] = uint8_t(v >> (8 * b));
                } else if (size == 4) {
                    const uint32_t v32 = uint32_t(v);
                    std::memcpy(row + 4 * k, &v32, 4);
                } else {
                    std::memcpy(row + 8 * k, &v, 8);
                }
            }
            continue;
        }
        // Horizontal differencing on samples already in host order.
        if (bits == 64) {
            addStride(reinterpret_cast<uint64_t*>(row), length / 8, planar ? 1 : spp);
        } else if (bits == 32) {
            addStride(reinterpret_cast<uint32_t*>(row), length / 4, planar ? 1 : spp);
        } else if (bits == 16) {
            addStride(reinterpret_cast<uint16_t*>(row), length / 2, planar ? 1 : spp);
        } else if (bits == 8) {
            addStride(row, length, planar ? 1 : spp);
        } else if (headerBits > 8) {
            // For the remaining depths the stride is one whole pixel in bytes, taken from
            // headerBits: 3 for 24, otherwise 4.
            addStride(row, length, headerBits == 24 ? 3 : 4);
        } else {
            addStride(row, length, 1);
        }
    }
}

int64_t tiffYCbCrStripBytes(const int16_t subsampling[2], int64_t columns, int64_t rows, int32_t bitsPerSample) {
    const int64_t h = subsampling[0] > 0 ? subsampling[0] : 1;
    const int64_t v = subsampling[1] > 0 ? subsampling[1] : 1;
    // Partial blocks at the right and bottom are stored whole, so both counts round up: 5 by 3
    // pixels at 2x2 make 3 * 2 blocks of 6 bytes, 36 in all, or 72 at 16 bits.
    const int64_t blocks = (columns + h - 1) / h * ((rows + v - 1) / v);
    const int64_t bytes = blocks * (h * v + 2);
    return bitsPerSample == 16 ? 2 * bytes : bytes;
}

// The source is a run of blocks, each h * v luma values followed by one Cb and one Cr. No length
// is passed: source must hold what tiffYCbCrStripBytes returns, and rowBuffer width * rows * 3
// bytes.
void tiffYCbCrToRgb(const uint8_t* source, uint8_t* rowBuffer, const float coefficients[3],
                    const int16_t subsampling[2], int32_t width, int32_t rows, int32_t bitsPerSample) {
    const int h = subsampling[0] > 0 ? subsampling[0] : 1;
    const int v = subsampling[1] > 0 ? subsampling[1] : 1;
    const int step = bitsPerSample == 16 ? 2 : 1;  // 16-bit: the second byte of each value
    const int off = step - 1;
    // Green is divided by lg below, so a zero coefficient is replaced.
    const double lr = coefficients[0], lg = coefficients[1] != 0.0f ? coefficients[1] : 0.587, lb = coefficients[2];
    const double cr2 = 2.0 - 2.0 * lr, cb2 = 2.0 - 2.0 * lb;
    const int32_t blocksPerRow = (width + h - 1) / h;
    const size_t outStride = size_t(width) * 3;
    const uint8_t* s = source;
    for (int32_t by = 0; by < rows; by += v) {
        for (int32_t bx = 0; bx < blocksPerRow; ++bx) {
            const uint8_t* ys = s;
            const double cb = double(s[(h * v) * step + off]) - 128.0;
            const double cr = double(s[(h * v + 1) * step + off]) - 128.0;
            const double dr = cr * cr2, db = cb * cb2;
            // Solves Y = lr R + lg G + lb B for green, given the red and blue offsets. With 0.299,
            // 0.587 and 0.114 this is about 0.344 cb + 0.714 cr.
            const double dg = lb * cb * cb2 / lg + cr2 * lr * cr / lg;
            for (int j = 0; j < v; ++j) {
                const int32_t y = by + j;
                for (int i = 0; i < h; ++i) {
                    const int32_t x = bx * h + i;
                    const double luma = ys[(j * h + i) * step + off];
                    // Drops the padding of edge blocks: at width 5 and h 2, the third block's
                    // second column is x = 5.
                    if (y >= rows || x >= width) continue;
                    uint8_t* px = rowBuffer + size_t(y) * outStride + size_t(x) * 3;
                    px[0] = clampByte(luma + dr);
                    px[1] = clampByte(luma - dg);
                    px[2] = clampByte(luma + db);
                }
            }
            // Advances past the whole block, padding included, so the next one starts at its own
            // luma.
            s += (h * v + 2) * step;
        }
    }
}
