// The decoder of stored samples shared by the rasters that keep numbers
// rather than pixels.
#include "lib/formats/common/samples.h"

#include <cmath>
#include <cstring>

namespace {

// An IEEE half-precision value.
double halfToDouble(uint16_t h) {
    // 0x3C00 has exponent 15 and fraction 0, so 1024 * 2^-10 gives 1.
    const int exponent = (h >> 10) & 0x1F, fraction = h & 0x3FF;
    double v;
    // Exponent 0 has no implied leading bit: this covers zero and the subnormals, the smallest
    // being 2^-24.
    if (exponent == 0) v = std::ldexp(double(fraction), -24);
    else if (exponent == 31) v = fraction ? std::nan("") : HUGE_VAL;
    else v = std::ldexp(double(fraction + 1024), exponent - 25);
    return h & 0x8000 ? -v : v;
}

// Takes the most significant byte first in either order: the little-endian bytes 34 12 give
// 0x1234.
uint64_t loadUnsigned(const uint8_t* p, int bytes, bool bigEndian) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[bigEndian ? i : bytes - 1 - i];
    return v;
}

}  // namespace

int sampleKindBytes(SampleKind kind) {
    switch (kind) {
    case kSampleU8:
    case kSampleS8: return 1;
    case kSampleU16:
    case kSampleS16:
    case kSampleF16: return 2;
    case kSampleU32:
    case kSampleS32:
    case kSampleF32: return 4;
    // The 64-bit kinds, F64, S64 and U64, land here.
    default: return 8;
    }
}

void samplesToDoubles(const uint8_t* raw, size_t n, SampleKind kind, bool bigEndian, double* out) {
    const int bytes = sampleKindBytes(kind);
    // raw steps by the stored size, so it must hold n times that many bytes; it needs no
    // alignment.
    for (size_t i = 0; i < n; ++i, raw += bytes) {
        const uint64_t u = loadUnsigned(raw, bytes, bigEndian);
        switch (kind) {
        case kSampleU8:
        case kSampleU16:
        case kSampleU32:
        case kSampleU64: out[i] = double(u); break;
        // The narrowing cast restores the sign: 0xFF becomes -1.
        case kSampleS8: out[i] = double(int8_t(u)); break;
        case kSampleS16: out[i] = double(int16_t(u)); break;
        case kSampleS32: out[i] = double(int32_t(u)); break;
        // Beyond 2^53 in magnitude a double may round the integer, as it may for kSampleU64.
        case kSampleS64: out[i] = double(int64_t(u)); break;
        case kSampleF32: {
            const uint32_t w = uint32_t(u);
            float f;
            // Copies the bit pattern; a cast would convert w as a number instead.
            std::memcpy(&f, &w, sizeof f);
            out[i] = f;
            break;
        }
        case kSampleF64: std::memcpy(&out[i], &u, sizeof(double)); break;
        case kSampleF16: out[i] = halfToDouble(uint16_t(u)); break;
        }
    }
}
