// Deflate, SGILog (LogL and LogLuv) and ThunderScan decoding of TIFF strips.
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib/formats/tiff/tiff_codecs.h"

namespace {

// Turns compressed TIFF data into samples, either a whole strip at once through zlib or one row at
// a time. The row decoders share a cursor, *pos, which they leave after the bytes they consumed,
// so the rows of a strip must be decoded in order. LogL and 32-bit LogLuv rows are first gathered
// byte plane by byte plane in a scratch array; 24-bit LogLuv pixels are read directly. The LogLuv
// values then pass through XYZ to 8-bit RGB, while LogL luminance goes straight to a grey byte.
// ThunderScan rows stay packed, two 4-bit pixels to a byte.
voidpf zeroedAlloc(voidpf, uInt items, uInt size) { return std::calloc(items, size); }
void zeroedFree(voidpf, voidpf p) { std::free(p); }

// The square root is a gamma of 2 on linear light: 0.25 gives 256 * 0.5 = 128. Values at or beyond
// either end of 0..1 are clamped first, so the product stays below 256.
inline uint8_t unitToByte(double v) {
    if (v <= 0.0) return 0;
    if (v >= 1.0) return 255;
    return uint8_t(int(256.0 * std::sqrt(v)));
}

// Run-length decoding of one byte plane of a LogL or LogLuv row: control c
// below 128 is followed by c literal bytes, from 128 the next byte stands for
// c - 126 values. Values past the row are consumed but not written.
template <typename T>
ImageResult decodeBytePlane(const uint8_t* in, size_t inSize, size_t* pos, T* values, int32_t width, int shift) {
    size_t p = *pos;
    int32_t i = 0;
    while (i < width) {
        if (p >= inSize) {
            *pos = p;
            return kImageReadError;
        }
        const int c = in[p++];
        if (c >= 128) {
            if (p >= inSize) {
                *pos = p;
                return kImageReadError;
            }
            const T b = T(T(in[p++]) << shift);
            // The shortest run is 2 (c = 128) and the longest 129 (c = 255); a run that would pass
            // the row's end is clipped.
            int32_t n = c - 126;
            if (n > width - i) n = width - i;
            // Bits are ORed in, so one call adds one byte plane and the caller must have zeroed
            // the row before the first.
            for (int32_t k = 0; k < n; ++k) values[i++] |= b;
        } else {
            for (int k = 0; k < c; ++k) {
                if (p >= inSize) {
                    *pos = p;
                    return kImageReadError;
                }
                const T b = T(T(in[p++]) << shift);
                if (i < width) values[i++] |= b;
            }
        }
    }
    *pos = p;
    return kImageOk;
}

// Converts u, v to x, y chromaticities, then scales them so that xyz[1] is the luminance y. For u
// = 0.2105, v = 0.4737 both chromaticities come to 1/3, so X, Y and Z are equal. v must not be 0,
// since yy is a divisor.
void uvToXyz(double u, double v, double y, double xyz[3]) {
    const double s = 6.0 * u - 16.0 * v + 12.0;
    const double x = 9.0 * u / s;
    const double yy = 4.0 * v / s;
    xyz[0] = x / yy * y;
    xyz[1] = y;
    xyz[2] = (1.0 - x - yy) / yy * y;
}

}  // namespace

ImageResult tiffInflateBuffer(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    // The hooks must be set before inflateInit, which already allocates through them.
    zs.zalloc = zeroedAlloc;
    zs.zfree = zeroedFree;
    if (inflateInit(&zs) != Z_OK) return kImageNoMemory;
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = uInt(inSize);
    zs.next_out = out;
    zs.avail_out = uInt(outSize);
    ImageResult result = kImageOk;
    while (zs.avail_out > 0) {
        const int r = inflate(&zs, Z_PARTIAL_FLUSH);
        // An early end is no error here; the fill check after the loop decides.
        if (r == Z_STREAM_END) break;
        if (r == Z_DATA_ERROR) {
            // Skips ahead to the next full flush point. Output goes on where it stopped, so the
            // lost stretch leaves no gap and later bytes move up. Without such a point the strip
            // fails.
            if (inflateSync(&zs) == Z_OK) continue;
            result = kImageReadError;
            break;
        }
        if (r != Z_OK) {
            result = kImageReadError;
            break;
        }
    }
    if (!result) result = tiffStripFilled(outSize - zs.avail_out, outSize);
    inflateEnd(&zs);
    return result;
}

// The low 15 bits are a logarithm with 256 steps to each doubling, the top bit is the sign, and 0
// means black. For 0x4000 the exponent is 16384.5 / 256 - 64, about 0.002, so y is about 1.001.
double logL16ToY(uint32_t value) {
    const uint32_t l = value & 0x7FFF;
    if (!l) return 0.0;
    const double y = std::exp(M_LN2 / 256.0 * (double(l) + 0.5) - M_LN2 * 64.0);
    return (value & 0x8000) ? -y : y;
}

void logLuv32ToXyz(uint32_t value, double xyz[3]) {
    const double y = logL16ToY(value >> 16);
    if (y == 0.0) {
        xyz[0] = xyz[1] = xyz[2] = 0.0;
        return;
    }
    // The half added to each byte takes the middle of its quantisation step.
    const double u = (double((value >> 8) & 0xFF) + 0.5) / 410.0;
    const double v = (double(value & 0xFF) + 0.5) / 410.0;
    uvToXyz(u, v, y, xyz);
}

#include "lib/formats/tiff/logluv_uv_grid.inc"

// The centre of grid cell `index`; false for an index past the grid.
bool uvCell(uint32_t index, double* u, double* v) {
    // Running totals of the row lengths, built once on the first call: at[i] is the index of the
    // first cell in row i.
    static const auto firsts = [] {
        struct { int32_t at[kUvRows + 1]; } f{};
        for (int i = 0; i < kUvRows; ++i) f.at[i + 1] = f.at[i] + kUvGrid[i].cells;
        return f;
    }();
    if (index >= uint32_t(kUvCells)) return false;
    int lower = 0, upper = kUvRows;
    // Binary search for the grid row; the first cell of row lower is never past index.
    while (upper - lower > 1) {
        const int mid = (lower + upper) / 2;
        if (int32_t(index) >= firsts.at[mid]) lower = mid;
        else upper = mid;
    }
    *u = kUvGrid[lower].uStart + (double(int32_t(index) - firsts.at[lower]) + 0.5) * kUvSquare;
    *v = kUvVStart + (lower + 0.5) * kUvSquare;
    return true;
}

void logLuv24ToXyz(uint32_t value, double xyz[3]) {
    // Ten bits of log luminance sit above a 14-bit chroma index. Here 64 steps make a doubling, so
    // 768 stands for about 1.005.
    const uint32_t l = (value >> 14) & 0x3FF;
    if (!l) {
        xyz[0] = xyz[1] = xyz[2] = 0.0;
        return;
    }
    const double y = std::exp(M_LN2 / 64.0 * (double(l) + 0.5) - M_LN2 * 12.0);
    // An index outside the grid has no chroma of its own: neutral.
    double u = 0.210526316, v = 0.473684211;
    // The result can be ignored because uvCell leaves u and v untouched when it returns false.
    uvCell(value & 0x3FFF, &u, &v);
    uvToXyz(u, v, y, xyz);
}

void logLuvXyzToRgb(const double xyz[3], uint8_t rgb[3]) {
    const double x = xyz[0], y = xyz[1], z = xyz[2];
    // The coefficients of each row add up to 1, so equal X, Y and Z give equal red, green and
    // blue. Colours outside the range are clamped by unitToByte.
    rgb[0] = unitToByte(2.690 * x - 1.276 * y - 0.414 * z);
    rgb[1] = unitToByte(-1.022 * x + 1.978 * y + 0.044 * z);
    rgb[2] = unitToByte(0.061 * x - 0.224 * y + 1.163 * z);
}

ImageResult tiffLogLRow(const uint8_t* in, size_t inSize, size_t* pos, uint16_t* scratch, int32_t width,
                        uint8_t* out) {
    std::memset(scratch, 0, size_t(width) * sizeof(uint16_t));
    // High bytes of the whole row come first, then the low bytes.
    for (int shift = 8; shift >= 0; shift -= 8) {
        const ImageResult r = decodeBytePlane(in, inSize, pos, scratch, width, shift);
        if (r) return r;
    }
    for (int32_t i = 0; i < width; ++i) out[i] = unitToByte(logL16ToY(scratch[i]));
    return kImageOk;
}

ImageResult tiffLogLuv32Row(const uint8_t* in, size_t inSize, size_t* pos, uint32_t* scratch, int32_t width,
                            uint8_t* out) {
    std::memset(scratch, 0, size_t(width) * sizeof(uint32_t));
    for (int shift = 24; shift >= 0; shift -= 8) {
        const ImageResult r = decodeBytePlane(in, inSize, pos, scratch, width, shift);
        if (r) return r;
    }
    double xyz[3];
    for (int32_t i = 0; i < width; ++i) {
        logLuv32ToXyz(scratch[i], xyz);
        logLuvXyzToRgb(xyz, out + 3 * i);
    }
    return kImageOk;
}

ImageResult tiffLogLuv24Row(const uint8_t* in, size_t inSize, size_t* pos, int32_t width, uint8_t* out) {
    double xyz[3];
    size_t p = *pos;
    for (int32_t i = 0; i < width; ++i) {
        // When p is past inSize the unsigned subtraction wraps to a huge number, and the second
        // test catches that case.
        if (inSize - p < 3 || p > inSize) {
            *pos = p;
            return kImageReadError;
        }
        const uint32_t v = uint32_t(in[p]) << 16 | uint32_t(in[p + 1]) << 8 | in[p + 2];
        p += 3;
        logLuv24ToXyz(v, xyz);
        logLuvXyzToRgb(xyz, out + 3 * i);
    }
    *pos = p;
    return kImageOk;
}

ImageResult tiffThunderScanRow(const uint8_t* in, size_t inSize, size_t* pos, uint8_t* out, int32_t width) {
    static const int kDelta2[4] = {0, 1, 0x100, -1};  // 0x100: no pixel
    static const int kDelta3[8] = {0, 1, 2, 3, 0x100, -3, -2, -1};
    size_t p = *pos;
    int last = 0;
    int32_t n = 0;
    // Clears the row, with an odd width rounded up to a whole byte, so pixels that never arrive
    // read as 0.
    std::memset(out, 0, size_t((width + 1) / 2));
    auto put = [&](int v) {
        // Pixels that a code yields beyond the row's width are dropped here.
        if (n >= width) return;
        if (n & 1)
            out[n >> 1] |= uint8_t(v & 0xF);
        else
            out[n >> 1] = uint8_t((v & 0xF) << 4);
        ++n;
    };
    while (n < width && p < inSize) {
        const int c = in[p++];
        switch (c >> 6) {
            case 0:
                for (int k = c & 0x3F; k > 0 && n < width; --k) put(last);
                break;
            // Three 2-bit differences, the highest pair first.
            case 1:
                for (int s = 4; s >= 0; s -= 2) {
                    const int d = kDelta2[(c >> s) & 3];
                    if (d == 0x100) continue;
                    last = (last + d) & 0xF;
                    put(last);
                }
                break;
            // Two 3-bit differences: 0x8F holds codes 1 and 7, so after a pixel of 5 come 6 and 5.
            // Sums wrap within 0..15.
            case 2:
                for (int s = 3; s >= 0; s -= 3) {
                    const int d = kDelta3[(c >> s) & 7];
                    if (d == 0x100) continue;
                    last = (last + d) & 0xF;
                    put(last);
                }
                break;
            default:
                last = c & 0xF;
                put(last);
                break;
        }
    }
    *pos = p;
    return tiffStripFilled(size_t(n), size_t(width));
}
