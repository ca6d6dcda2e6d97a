// Strips and tiles of one TIFF image into pipeline rows: offsets, codec per
// compression, predictor, reduction of deep samples to the header's 8-bit
// layout, YCbCr, and levelling of deep grey and of integers wider than 16 bits.
//
// Every codec writes into a strip buffer of our own, sized in 64 bits from the
// larger of the tile and image widths, so no coded strip can reach past it;
// rows are then converted one at a time into the pipeline's row buffer.
#include "lib/formats/tiff/tiff_strips.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/core/checked.h"
#include "lib/core/pixelrows.h"
#include "lib/core/readpipe.h"
#include "lib/core/stream.h"
#include "lib/core/tiff_tags.h"
#include "lib/formats/common/bits.h"
#include "lib/formats/tiff/tiff_codecs.h"
#include "lib/formats/tiff/tiff_jpeg.h"

namespace {

std::atomic<TiffWebpDecoder> webpDecoder{nullptr};

enum SixteenRule { kHighByte, kLowByte, kShift2, kShift4, kHalfFloat };

struct Job {
    FileStream* s;
    ReadContext* ctx;
    TiffDirectory* d;
    uint8_t* rowBuffer;
    int64_t rowBufferSize;
    bool planeRows;
    int32_t headerBits;      // planes x bits per plane of the header
    int32_t headerPlanes;
    bool tiled;
    int32_t spp;             // samples in one decoded row's pixel (1 for separate planes)
    int32_t bits;            // bits per sample
    int32_t outBytes;        // bytes per pixel of a delivered row (8-bit and deeper samples)
    int32_t deep;            // components of delivered 16-bit pixels; 0 for 8-bit rows
    SixteenRule rule16;
    bool ycbcr;
    bool expandSubByte;      // samples under 8 bits widened to one byte each
    bool unpremultiply;      // colour stored multiplied by the alpha that follows it
    uint8_t* colours = nullptr;   // 16-bit indices: red, green, blue bytes of each of 65536 entries
    uint8_t* scratch = nullptr;   // one row of a byte a sample, before the alpha forms
    uint8_t* strip = nullptr;     // decoded bytes of one strip or tile
    uint64_t stripSize = 0;
    uint8_t* coded = nullptr;     // coded bytes of one strip or tile
    uint64_t codedCap = 0;
    uint8_t* whole = nullptr;     // whole-image samples for levelling
    bool levelled = false;        // whole is in use
    bool twelve = false;
    int32_t colourSamples = 1;                 // samples of a pixel that are colour, not extra
    int32_t wholeRows[8] = {};                 // rows of each plane gathered whole, from the top
    double minV = HUGE_VAL, maxV = -HUGE_VAL;  // no colour sample seen yet
    // the strip in progress
    int32_t plane = -1;
    int32_t row = 0;
    int32_t x = 0;
    int32_t columns = 0;
    int32_t stripRows = 0;
    int64_t rowBytes = 0;         // decoded bytes of one row of the strip or tile
    int64_t decodeWidth = 0;      // pixels of a decoded row (the tile width when tiled)
    int64_t widest = 0;           // the larger of the decoded and image widths
    int32_t rowsPerStrip = 0;
    int32_t stripCount = 0;
    uint32_t* offsets = nullptr;
    uint32_t* counts = nullptr;
    TiffJpegState* jpeg = nullptr;
};

int64_t streamLeft(FileStream* s) {
    const int64_t pos = streamTell(s);
    if (pos < 0 || s->size <= pos) return 0;
    return s->size - pos;
}

// Coded bytes of the current strip: byteCount when known, else up to bound,
// never past the end of the stream.
ImageResult readCoded(Job& j, int64_t byteCount, int64_t bound, size_t* got) {
    int64_t want = byteCount > 0 ? byteCount : bound;
    const int64_t left = streamLeft(j.s);
    if (want > left) want = left;
    if (want < 0) want = 0;
    if (uint64_t(want) > j.codedCap) {
        std::free(j.coded);
        j.coded = static_cast<uint8_t*>(checkedMalloc(uint64_t(want)));
        j.codedCap = j.coded ? uint64_t(want) : 0;
        if (!j.coded) return kImageNoMemory;
    }
    *got = want ? streamRead(j.coded, 1, size_t(want), j.s) : 0;
    if (j.d->fillOrder == 2) reverseBitsInBytes(j.coded, *got);
    return kImageOk;
}

// PackBits from coded[*pos] into length bytes; *pos moves past what was used.
ImageResult unpackBits(const uint8_t* coded, size_t got, size_t* pos, uint8_t* out, int64_t length) {
    if (length > INT32_MAX) return kImageBadParameter;
    const size_t left = got - *pos;
    int32_t used = 0;
    const ImageResult r =
        packBitsDecode(coded + *pos, int32_t(left > INT32_MAX ? INT32_MAX : left), out, int32_t(length), &used);
    *pos += size_t(used);
    return r;
}

// A float sample within the directory's range, black to white.
inline uint8_t floatToByte(double f, const TiffDirectory* d) {
    const bool ranged = d->floatHigh > d->floatLow;
    const double t = ranged ? (double(f) - d->floatLow) / (d->floatHigh - d->floatLow) : double(f);
    if (!(t > 0.0)) return 0;
    if (t >= 1.0) return 255;
    return uint8_t(t * 255.0 + 0.5);
}

// A 24-bit float: exponent bias 63, no implicit one below the smallest exponent.
inline double float24(uint32_t v) {
    const int exponent = int(v >> 16 & 0x7F);
    const double mantissa = double(v & 0xFFFF) / 65536.0;
    double f;
    if (exponent == 0x7F)
        f = mantissa != 0.0 ? std::nan("") : HUGE_VAL;
    else if (exponent == 0)
        f = std::ldexp(mantissa, -62);
    else
        f = std::ldexp(1.0 + mantissa, exponent - 63);
    return (v & 0x800000) ? -f : f;
}

// A half float, 0 black to 1 white.
inline uint8_t halfToByte(uint16_t h) {
    const int exponent = h >> 10 & 0x1F, mantissa = h & 0x3FF;
    if (h & 0x8000) return 0;
    if (exponent == 0x1F) return mantissa ? 0 : 255;
    const double f = exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1024 + mantissa, exponent - 25);
    return f >= 1.0 ? 255 : uint8_t(f * 255.0 + 0.5);
}

inline uint8_t reduce16(uint16_t v, SixteenRule rule) {
    switch (rule) {
        case kLowByte: return uint8_t(v);
        case kShift2: return uint8_t(v > 1023 ? 255 : v >> 2);
        case kShift4: return uint8_t(v > 4095 ? 255 : v >> 4);
        case kHalfFloat: return halfToByte(v);
        default: return sample16To8(v);
    }
}

// A row of 16-bit samples to bytes by one rule, picked once for the row:
// `take` of every `spp` samples into pixels of `out` bytes.
template <SixteenRule R>
inline uint8_t reduceSample(uint16_t v) {
    if constexpr (R == kLowByte) return uint8_t(v);
    if constexpr (R == kShift2) return uint8_t(v > 1023 ? 255 : v >> 2);
    if constexpr (R == kShift4) return uint8_t(v > 4095 ? 255 : v >> 4);
    if constexpr (R == kHalfFloat) return halfToByte(v);
    return sample16To8(v);
}

#if defined(__SSE2__)
// Eight samples at once; each rule's result fits 16 bits, and the saturating
// pack to bytes gives 255 for the clamped ones.
template <SixteenRule R>
inline __m128i reduceEight(__m128i v) {
    if constexpr (R == kLowByte) return _mm_and_si128(v, _mm_set1_epi16(0xFF));
    if constexpr (R == kShift2) return _mm_srli_epi16(v, 2);
    return _mm_srli_epi16(v, 4);  // kShift4
}
#endif

template <SixteenRule R>
void reduceRow16(const uint16_t* s, int32_t spp, int32_t out, int32_t take, int32_t pixels, uint8_t* dst) {
    if (out == spp && take == spp) {
        const int64_t n = int64_t(pixels) * spp;
        if constexpr (R == kHighByte) {
            samples16To8(reinterpret_cast<const uint8_t*>(s), dst, n, __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
            return;
        }
        int64_t i = 0;
#if defined(__SSE2__)
        if constexpr (R != kHalfFloat && R != kHighByte)
            for (; i + 16 <= n; i += 16) {
                const __m128i a = reduceEight<R>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
                const __m128i b = reduceEight<R>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(a, b));
            }
#endif
        for (; i < n; ++i) dst[i] = reduceSample<R>(s[i]);
        return;
    }
    for (int32_t x = 0; x < pixels; ++x, s += spp, dst += out)
        for (int32_t c = 0; c < take; ++c) dst[c] = reduceSample<R>(s[c]);
}

void reduceRow16(SixteenRule rule, const uint16_t* s, int32_t spp, int32_t out, int32_t take, int32_t pixels,
                 uint8_t* dst) {
    switch (rule) {
    case kLowByte: reduceRow16<kLowByte>(s, spp, out, take, pixels, dst); break;
    case kShift2: reduceRow16<kShift2>(s, spp, out, take, pixels, dst); break;
    case kShift4: reduceRow16<kShift4>(s, spp, out, take, pixels, dst); break;
    case kHalfFloat: reduceRow16<kHalfFloat>(s, spp, out, take, pixels, dst); break;
    default: reduceRow16<kHighByte>(s, spp, out, take, pixels, dst); break;
    }
}

// Reverses the bytes of every whole sample of `size` bytes.
void swapSamples(uint8_t* p, int64_t bytes, int size) {
    for (int64_t i = 0; i + size <= bytes; i += size)
        for (int a = 0, b = size - 1; a < b; ++a, --b) {
            const uint8_t t = p[i + a];
            p[i + a] = p[i + b];
            p[i + b] = t;
        }
}

// Deep samples in file order into host order.
void toHost(uint8_t* p, int64_t bytes, int bits) {
    if (bits == 16 || bits == 24 || bits == 32 || bits == 64) swapSamples(p, bytes, bits / 8);
}

// One decoded row (host order, predictor undone) into the header's layout.
// Samples of 1, 2 or 4 bits, first in the high bits, widened to bytes.
// `take` of every pixel's samples into pixels of `out` bytes.
void expandSamples(const Job& j, const uint8_t* src, uint8_t* dst, int32_t pixels, int32_t take, int32_t out) {
    const int32_t spp = j.spp, bits = j.bits;
    const uint32_t mask = (1u << bits) - 1;
    for (int32_t i = 0; i < pixels; ++i, dst += out)
        for (int32_t c = 0; c < take; ++c) {
            const int64_t bit = (int64_t(i) * spp + c) * bits;
            const uint32_t v = uint32_t(src[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
            dst[c] = uint8_t(v * 255 / mask);
        }
}

// Grey or CMYK samples with their alpha as R, G, B, A bytes; premultiplied
// samples are divided by their alpha at their full depth first.
void alphaFormRow(const Job& j, const uint8_t* src, bool deep, uint8_t* dst, int32_t pixels) {
    const int32_t spp = j.spp;
    // The alpha is the first extra sample, after the grey or the four inks.
    const int32_t alphaAt = j.d->alphaForm == kTiffAlphaGrey ? 1 : 4;
    const uint32_t one = deep ? 65535 : 255;
    const bool associated = j.d->associatedAlpha;
    const uint16_t* s16 = reinterpret_cast<const uint16_t*>(src);
    uint8_t b[5];
    for (int32_t i = 0; i < pixels; ++i, dst += 4) {
        const int64_t at = int64_t(i) * spp;
        const uint32_t a = deep ? s16[at + alphaAt] : src[at + alphaAt];
        for (int32_t c = 0; c <= alphaAt; ++c) {
            uint32_t v = deep ? s16[at + c] : src[at + c];
            if (associated && c < alphaAt) v = unpremultiply(v, a, one);
            b[c] = deep ? reduce16(uint16_t(v), j.rule16) : uint8_t(v);
        }
        if (j.d->alphaForm == kTiffAlphaGrey) {
            const uint8_t g = j.d->photometric == 0 ? uint8_t(255 - b[0]) : b[0];
            dst[0] = dst[1] = dst[2] = g;
            dst[3] = b[1];
        } else {
            const int e = 255 - b[3];
            for (int c = 0; c < 3; ++c) dst[c] = uint8_t((255 - b[c]) * e / 255);
            dst[3] = b[4];
        }
    }
}

// One decoded row of 16-bit samples (host order) as the 16-bit pixels the
// header announced: grey or RGB as they are, grey made dark-to-light, colour
// stored multiplied by its alpha divided by it, grey with alpha and CMYK made
// RGB(A) at the same depth.
void convertDeepRow(const Job& j, const uint8_t* src, uint8_t* dst, int32_t pixels) {
    const TiffDirectory* d = j.d;
    const int32_t spp = j.spp;
    const uint16_t* s = reinterpret_cast<const uint16_t*>(src);
    uint16_t* o = reinterpret_cast<uint16_t*>(dst);
    const bool alphaLast = spp == 2 || spp == 4 || spp == 5;
    const bool associated = d->associatedAlpha && alphaLast && (d->photometric != 5 || spp == 5);
    const bool whiteIsZero = d->photometric == 0;
    uint32_t v[5];
    for (int32_t i = 0; i < pixels; ++i, s += spp, o += j.deep) {
        const uint32_t a = s[spp - 1];
        for (int32_t c = 0; c < spp && c < 5; ++c) {
            v[c] = s[c];
            if (associated && c < spp - 1) v[c] = unpremultiply(v[c], a, 65535);
        }
        if (d->photometric == 5) {
            if (spp == 4) {
                for (int c = 0; c < 4; ++c) o[c] = uint16_t(v[c]);  // made RGB by end-image
            } else {
                const uint32_t e = 65535 - v[3];
                for (int c = 0; c < 3; ++c) o[c] = uint16_t((65535 - v[c]) * e / 65535);
                o[3] = uint16_t(v[4]);
            }
        } else if (d->photometric <= 1) {
            const uint16_t g = uint16_t(whiteIsZero ? 65535 - v[0] : v[0]);
            if (j.deep == 1) {
                o[0] = g;
            } else {
                o[0] = o[1] = o[2] = g;
                o[3] = uint16_t(v[1]);
            }
        } else {
            for (int32_t c = 0; c < j.deep; ++c) o[c] = uint16_t(v[c]);
        }
    }
}

// Samples of 24 (float), 32 and 64 bits: `take` of every pixel's samples
// into pixels of `out` bytes. Floats show their range from black to white;
// integers left to this (colour models no levelling serves) keep their top byte.
void convertWideSamples(const Job& j, const uint8_t* src, uint8_t* dst, int32_t pixels, int32_t take, int32_t out) {
    const int32_t spp = j.spp;
    switch (j.bits) {
    case 24:  // floats only: 1 sign, 7 exponent and 16 mantissa bits, least significant byte first
        for (int32_t i = 0; i < pixels; ++i, dst += out)
            for (int32_t c = 0; c < take; ++c) {
                const uint8_t* p = src + (int64_t(i) * spp + c) * 3;
                dst[c] = floatToByte(float24(uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]), j.d);
            }
        break;
    case 32: {
        const bool isFloat = j.d->sampleFormat == 3;
        for (int32_t i = 0; i < pixels; ++i, dst += out)
            for (int32_t c = 0; c < take; ++c) {
                const uint8_t* p = src + (int64_t(i) * spp + c) * 4;
                if (isFloat) {
                    float f;
                    std::memcpy(&f, p, 4);
                    dst[c] = floatToByte(f, j.d);
                } else {
                    uint32_t v;
                    std::memcpy(&v, p, 4);
                    dst[c] = uint8_t(v >> 24);
                }
            }
        break;
    }
    case 64:  // IEEE doubles: integers of 64 bits are levelled before they come here
        for (int32_t i = 0; i < pixels; ++i, dst += out)
            for (int32_t c = 0; c < take; ++c) {
                double f;
                std::memcpy(&f, src + (int64_t(i) * spp + c) * 8, 8);
                dst[c] = floatToByte(f, j.d);
            }
        break;
    default:
        for (int32_t i = 0; i < pixels; ++i, dst += out) std::memset(dst, 0, size_t(take));
        break;
    }
}

void convertRow(const Job& j, const uint8_t* src, uint8_t* dst, int32_t pixels) {
    const int32_t spp = j.spp;
    const int32_t out = j.outBytes;
    const int32_t take = out < spp ? out : spp;
    if (j.colours) {
        const uint16_t* s = reinterpret_cast<const uint16_t*>(src);
        for (int32_t i = 0; i < pixels; ++i, dst += 3) std::memcpy(dst, j.colours + size_t(s[i]) * 3, 3);
        return;
    }
    if (j.deep) {
        convertDeepRow(j, src, dst, pixels);
        return;
    }
    if (j.d->alphaForm == kTiffAlphaGrey || j.d->alphaForm == kTiffAlphaCmyk) {
        if (j.bits == 8 || j.bits == 16) {
            alphaFormRow(j, src, j.bits == 16, dst, pixels);
            return;
        }
        // Other depths become bytes first, every sample of the pixel.
        if (j.expandSubByte) expandSamples(j, src, j.scratch, pixels, spp, spp);
        else convertWideSamples(j, src, j.scratch, pixels, spp, spp);
        alphaFormRow(j, j.scratch, false, dst, pixels);
        return;
    }
    if (j.expandSubByte) {
        expandSamples(j, src, dst, pixels, take, out);
        return;
    }
    if (j.bits < 8 || (j.bits == 8 && out == spp)) {
        std::memcpy(dst, src, size_t((int64_t(pixels) * j.bits * spp + 7) / 8));
        return;
    }
    switch (j.bits) {
        case 8:
            for (int32_t i = 0; i < pixels; ++i, src += spp, dst += out)
                for (int32_t c = 0; c < take; ++c) dst[c] = src[c];
            break;
        case 12:
            for (int32_t i = 0; i < pixels; ++i, dst += out)
                for (int32_t c = 0; c < spp; ++c) {
                    const int64_t n = int64_t(i) * spp + c;  // sample index; two per 3 bytes
                    const uint8_t* t = src + n / 2 * 3;
                    const uint8_t v = (n & 1) ? uint8_t((t[1] & 0x0F) << 4 | t[2] >> 4) : t[0];
                    if (c < take) dst[c] = v;
                }
            break;
        case 16: {
            const uint16_t* s = reinterpret_cast<const uint16_t*>(src);
            if (!j.unpremultiply) {
                reduceRow16(j.rule16, s, spp, out, take, pixels, dst);
                break;
            }
            // Premultiplied colour is divided at full depth, before the reduction.
            for (int32_t i = 0; i < pixels; ++i, s += spp, dst += out)
                for (int32_t c = 0; c < take; ++c)
                    dst[c] = reduce16(c < 3 ? uint16_t(unpremultiply(s[c], s[3], 65535)) : s[c], j.rule16);
            break;
        }
        default: convertWideSamples(j, src, dst, pixels, take, out); break;
    }
}

bool planeDropped(const Job& j) { return j.planeRows && j.plane >= j.headerPlanes; }

ImageResult deliverTo(Job& j, int plane, int32_t i) {
    if (j.tiled) return readerPutTileLines(j.ctx, plane, j.row + i, 1, j.x, j.columns);
    return readerPutLines(j.ctx, plane, j.row + i, 1);
}

ImageResult deliver(Job& j, int32_t i) {
    // Tiles and JPEG strips may carry padding rows below the image.
    if (planeDropped(j) || j.row + i >= j.d->height) return kImageOk;
    if (j.d->alphaForm != kTiffAlphaGreyPlanes) return deliverTo(j, j.plane, i);
    // Separate grey and alpha planes: grey goes to red, green and blue.
    if (j.plane == 1) return deliverTo(j, 3, i);
    if (j.d->photometric == 0)
        for (int32_t x = 0; x < (j.tiled ? j.columns : j.d->width); ++x) j.rowBuffer[x] = uint8_t(255 - j.rowBuffer[x]);
    ImageResult r = kImageOk;
    for (int plane = 0; plane < 3 && r == kImageOk; ++plane) r = deliverTo(j, plane, i);
    return r;
}

ImageResult sinkPut(void* user, int32_t i) { return deliver(*static_cast<Job*>(user), i); }

// Signed samples (host order) moved up by half their range, so 0 is the
// middle of the scale and the most negative value black.
void offsetSigned(uint8_t* p, int64_t bytes, int bits) {
    if (bits == 8) {
        for (int64_t i = 0; i < bytes; ++i) p[i] ^= 0x80;
    } else if (bits == 16) {
        for (int64_t i = 0; i + 2 <= bytes; i += 2) {
            uint16_t v;
            std::memcpy(&v, p + i, 2);
            v ^= 0x8000;
            std::memcpy(p + i, &v, 2);
        }
    } else if (bits == 32) {
        for (int64_t i = 0; i + 4 <= bytes; i += 4) {
            uint32_t v;
            std::memcpy(&v, p + i, 4);
            v ^= 0x80000000u;
            std::memcpy(p + i, &v, 4);
        }
    }
}

// A sample of the whole-image buffer as a number: 16-bit samples (12-bit
// ones already shifted down), or integers of 32 and 64 bits, signed or not.
inline double wholeSample(const Job& j, const uint8_t* p) {
    switch (j.bits) {
    case 16: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case 32: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return j.d->sampleFormat == 2 ? double(int32_t(v)) : double(v);
    }
    default: {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return j.d->sampleFormat == 2 ? double(int64_t(v)) : double(v);
    }
    }
}

// The top 8 bits of a sample over its type's full range: what a flat
// picture shows, and the scale of extra samples beside levelled colour.
inline uint8_t wholeTopByte(const Job& j, const uint8_t* p) {
    if (j.bits == 16) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return j.twelve ? uint8_t(v >> 4) : sample16To8(v);
    }
    uint64_t v = 0;
    std::memcpy(&v, p, size_t(j.bits / 8));
    if (j.d->sampleFormat == 2) v ^= uint64_t(1) << (j.bits - 1);  // the most negative value is black
    return uint8_t(v >> (j.bits - 8));
}

// Decoded rows (host order, predictor undone) into the whole-image buffer,
// each sample at its place; the colour samples' range grows with them.
void gatherWhole(Job& j, const uint8_t* src, int32_t i) {
    const TiffDirectory* d = j.d;
    const int64_t sampleBytes = j.bits / 8;
    const int64_t pixelBytes = sampleBytes * j.spp;
    const int32_t plane = j.plane < 0 ? 0 : j.plane;
    const int64_t y = j.row + i;
    if (y >= d->height) return;
    uint8_t* dst = j.whole + ((int64_t(plane) * d->height + y) * d->width + j.x) * pixelBytes;
    const int32_t columns = j.tiled ? j.columns : d->width;
    std::memcpy(dst, src, size_t(columns * pixelBytes));
    if (j.twelve)
        for (int32_t k = 0; k < columns; ++k) {
            uint16_t v;
            std::memcpy(&v, dst + 2 * k, 2);
            v = uint16_t(v >> 4);
            std::memcpy(dst + 2 * k, &v, 2);
        }
    // Separate planes past the colour are extra samples; chunky pixels carry
    // theirs after the colour.
    const int32_t colour = j.planeRows ? (plane < j.colourSamples ? 1 : 0) : j.colourSamples;
    for (int32_t k = 0; k < columns; ++k)
        for (int32_t c = 0; c < colour; ++c) {
            const double v = wholeSample(j, dst + k * pixelBytes + c * sampleBytes);
            if (v < j.minV) j.minV = v;
            if (v > j.maxV) j.maxV = v;
        }
    // Tiles complete a row only with the last one across.
    if (!j.tiled || j.x + j.columns >= d->width)
        if (y + 1 > j.wholeRows[plane]) j.wholeRows[plane] = int32_t(y + 1);
}

// Delivers the gathered rows with their colour spread from the smallest to
// the largest sample present; extra samples keep their full-range scale. A
// flat picture keeps each sample's own top byte. Rows the strips did not
// reach are not delivered.
ImageResult levelWhole(Job& j) {
    const TiffDirectory* d = j.d;
    const int64_t w = d->width;
    const double range = j.maxV - j.minV;
    const bool flat = !(range > 0.0);
    const int64_t sampleBytes = j.bits / 8;
    const int64_t pixelBytes = sampleBytes * j.spp;
    const int32_t take = j.outBytes < j.spp ? j.outBytes : j.spp;
    const int32_t planes = j.planeRows ? j.headerPlanes : 1;
    for (int32_t plane = 0; plane < planes; ++plane) {
        const int32_t colour = j.planeRows ? (plane < j.colourSamples ? 1 : 0) : j.colourSamples;
        for (int32_t y = 0; y < j.wholeRows[plane]; ++y) {
            const uint8_t* s = j.whole + (int64_t(plane) * d->height + y) * w * pixelBytes;
            // The alpha forms take every sample of the pixel as a byte first.
            const bool form = j.d->alphaForm == kTiffAlphaGrey || j.d->alphaForm == kTiffAlphaCmyk;
            const int32_t step = form ? j.spp : j.outBytes, count = form ? j.spp : take;
            uint8_t* out = form ? j.scratch : j.rowBuffer;
            for (int64_t k = 0; k < w; ++k, s += pixelBytes, out += step)
                for (int32_t c = 0; c < count; ++c) {
                    const uint8_t* p = s + c * sampleBytes;
                    if (flat || c >= colour) {
                        out[c] = wholeTopByte(j, p);
                    } else {
                        const double t = (wholeSample(j, p) - j.minV) * 255.0 / range;
                        out[c] = t <= 0.0 ? 0 : (t >= 255.0 ? 255 : uint8_t(t));
                    }
                }
            if (form) alphaFormRow(j, j.scratch, false, j.rowBuffer, int32_t(w));
            if (j.unpremultiply) unpremultiplyRow(j.rowBuffer, int32_t(w), 3);
            // Whole rows, through the plane placing of the strips.
            j.plane = j.planeRows ? plane : -1;
            j.row = y;
            j.x = 0;
            j.columns = int32_t(w);
            const ImageResult r = deliver(j, 0);
            if (r) return r;
        }
    }
    return kImageOk;
}

// Decoded rows of the strip buffer: host order, predictor, conversion, delivery.
ImageResult convertAndDeliver(Job& j, int32_t rows) {
    const TiffDirectory* d = j.d;
    for (int32_t i = 0; i < rows; ++i) {
        uint8_t* src = j.strip + int64_t(i) * j.rowBytes;
        // The floating-point predictor leaves its samples in host order itself.
        const bool fpPredictor = tiffFloatPredictor(d);
        if (d->bigEndian && (j.bits == 16 || j.bits == 24 || j.bits == 32 || j.bits == 64) && !fpPredictor)
            toHost(src, j.rowBytes, j.bits);
        if (d->predictor != 1) tiffUndoPredictor(src, 1, int32_t(j.rowBytes), d, j.headerBits);
        if (j.bits == 4 && j.spp == 4 && d->bigEndian && !j.expandSubByte) toHost(src, j.rowBytes, 16);
        if (planeDropped(j)) continue;
        if (j.levelled) {
            gatherWhole(j, src, i);
            continue;
        }
        if (d->sampleFormat == 2) offsetSigned(src, j.rowBytes, j.bits);
        convertRow(j, src, j.rowBuffer, j.tiled ? j.columns : d->width);
        if (j.unpremultiply && j.bits != 16) unpremultiplyRow(j.rowBuffer, j.tiled ? j.columns : d->width, 3);
        const ImageResult r = deliver(j, i);
        if (r) return r;
    }
    return kImageOk;
}

// Bytes of one offset or byte count: SHORT, LONG, or a BigTIFF's LONG8.
int arrayValueBytes(int16_t type) { return type == 3 ? 2 : type == 16 ? 8 : 4; }

// How 16-bit samples become bytes, from the directory's sample range.
SixteenRule sixteenRuleFor(const TiffDirectory* d) {
    // Half floats are values, not integers of a range: no codec makes them otherwise.
    if (d->sampleFormat == 3 && d->maxSampleValue == 0) return kHalfFloat;
    if (d->photometric != 2 && d->compression == 5 && d->predictor == 1) return kHighByte;
    if (d->maxSampleValue == 0) return kHighByte;
    if (d->maxSampleValue < 256) return (d->compression == 1 || d->compression == 5) ? kHighByte : kLowByte;
    if (d->maxSampleValue < 1024) return kShift2;
    if (d->maxSampleValue < 4096) return kShift4;
    return kHighByte;
}

// Codecs that deliver rows themselves, without the strip buffer.
bool decodesDirectly(uint16_t compression) {
    return compression == 2 || compression == 3 || compression == 4 || compression == 7 || compression == 32809 ||
           compression == 34676 || compression == 34677;
}

// Row sizes, the strip buffer, and the check that the pipeline's row buffer
// holds one delivered row of the widest kind.
ImageResult sizeStripBuffer(Job& j) {
    const TiffDirectory* d = j.d;
    j.decodeWidth = j.tiled ? d->tileWidth : d->width;
    j.widest = j.decodeWidth > d->width ? j.decodeWidth : d->width;
    const int64_t pixelBits = int64_t(j.bits) * j.spp;
    j.rowBytes = (j.decodeWidth * pixelBits + 7) / 8;
    if (j.ycbcr && j.bits < 8) j.bits = 8;
    const int64_t widestRow = (j.widest * pixelBits + 7) / 8;
    uint64_t stripBytes;
    if (!checkedMul(uint64_t(widestRow), uint64_t(j.rowsPerStrip), &stripBytes)) return kImageNoMemory;
    if (j.ycbcr) {
        const uint64_t yc = uint64_t(tiffYCbCrStripBytes(d->ycbcrSubsampling, j.widest, j.rowsPerStrip, j.bits));
        uint64_t rgb;
        if (!checkedMul(uint64_t(j.widest) * 3, uint64_t(j.rowsPerStrip), &rgb)) return kImageNoMemory;
        stripBytes = yc + rgb;
    }
    int64_t deliveredRow;
    if (j.ycbcr || d->photometric == 32845 || d->compression == 34677)
        deliveredRow = j.widest * 3;
    else if (d->photometric == 32844 || d->compression == 7)
        deliveredRow = j.widest;
    else if (j.deep)
        deliveredRow = int64_t(d->width) * j.outBytes;  // a tile's row is cut to the image first
    else if (j.bits < 8 && !j.expandSubByte)
        deliveredRow = (j.widest * pixelBits + 7) / 8;
    else
        deliveredRow = j.widest * j.outBytes;
    if (deliveredRow > j.rowBufferSize) return kImageReadError;
    // An offset array cannot be longer than the file that holds it.
    if (j.stripCount > 1 && int64_t(j.stripCount) * arrayValueBytes(d->stripOffsetsType) > j.s->size)
        return kImageReadError;
    j.scratch = static_cast<uint8_t*>(checkedCalloc(uint64_t(j.widest) * uint64_t(j.spp) + 64));
    if (!j.scratch) return kImageNoMemory;
    if (!decodesDirectly(d->compression)) {
        j.strip = static_cast<uint8_t*>(checkedCalloc(stripBytes + 64));
        j.stripSize = stripBytes;
        if (!j.strip) return kImageNoMemory;
    }
    return kImageOk;
}

// Images levelled over the whole image before any row is delivered:
// uncompressed single-channel 16-bit grey (and 12-bit data in 16-bit
// samples), as their writers expect; and integer samples of 32 and 64 bits
// under every codec and layout, whose values rarely fill their type.
ImageResult prepareLevelling(Job& j) {
    const TiffDirectory* d = j.d;
    if (j.deep) return kImageOk;
    const bool single = d->compression == 1 && j.spp == 1 && d->samplesPerPixel == 1 && !j.tiled;
    j.twelve = single && d->twelveBit && j.bits == 16;
    // Signed 16-bit samples keep their fixed scale around 0; float samples have their own range.
    const bool grey16 = single && j.bits == 16 && d->sampleFormat != 2 && d->sampleFormat != 3 &&
                        d->maxSampleValue == 0 && d->photometric == 1;
    const bool wideInts = (j.bits == 32 || j.bits == 64) && d->sampleFormat != 3 && !j.ycbcr &&
                          (d->photometric <= 2 || d->photometric == 5);
    if (!j.twelve && !grey16 && !wideInts) return kImageOk;
    const int32_t planes = j.planeRows ? j.headerPlanes : 1;
    const int32_t extra = d->extraSampleCount > 0 ? d->extraSampleCount : 0;
    j.colourSamples = d->samplesPerPixel - extra >= 1 ? d->samplesPerPixel - extra : 1;
    uint64_t wholeBytes;
    if (!checkedMul(uint64_t(d->width) * uint64_t(j.spp) * uint64_t(j.bits / 8), uint64_t(d->height), &wholeBytes) ||
        !checkedMul(wholeBytes, uint64_t(planes), &wholeBytes))
        return kImageNoMemory;
    j.whole = static_cast<uint8_t*>(checkedCalloc(wholeBytes));
    if (!j.whole) return kImageNoMemory;
    j.levelled = true;
    return kImageOk;
}

// 16-bit palette indices: the colour of every index from the whole map, its
// three channels a third of the map each. Maps whose values all fit a byte
// are taken as bytes (old writers); others are rounded to 8 bits, as 16-bit
// samples are. Indices past a short map are black; without a map, grey.
ImageResult prepareColourLookup(Job& j) {
    const TiffDirectory* d = j.d;
    if (d->photometric != 3 || j.bits != 16 || j.spp != 1 || j.outBytes != 3) return kImageOk;
    j.colours = static_cast<uint8_t*>(checkedCalloc(uint64_t(65536) * 3));
    if (!j.colours) return kImageNoMemory;
    const int64_t n = d->palette ? std::min<int64_t>(d->colorMapCount / 3, 65536) : 0;
    if (n == 0) {
        for (int64_t i = 0; i < 65536; ++i) std::memset(j.colours + 3 * i, int(i >> 8), 3);
        return kImageOk;
    }
    bool small = true;
    for (int64_t i = 0; i < 3 * n && small; ++i) small = d->palette[i] <= 255;
    for (int64_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            const uint16_t v = d->palette[c * n + i];
            j.colours[3 * i + c] = small ? uint8_t(v) : sample16To8(v);
        }
    return kImageOk;
}

// The strip (or tile) offsets and, when given, their byte counts.
ImageResult readStripTables(Job& j) {
    const TiffDirectory* d = j.d;
    const bool haveCounts = d->stripByteCounts > 0;
    j.offsets = static_cast<uint32_t*>(checkedCalloc(uint64_t(j.stripCount) * 4));
    j.counts = haveCounts ? static_cast<uint32_t*>(checkedCalloc(uint64_t(j.stripCount) * 4)) : nullptr;
    if (!j.offsets || (haveCounts && !j.counts)) return kImageNoMemory;
    if (j.stripCount == 1) {
        j.offsets[0] = d->stripOffsets;
        if (j.counts) j.counts[0] = uint32_t(d->stripByteCounts);
        return kImageOk;
    }
    ImageResult result = tiffReadArray(j.s, d, d->stripOffsets, d->stripOffsetsType, j.stripCount, j.offsets, false);
    if (!result && j.counts)
        result = tiffReadArray(j.s, d, uint32_t(d->stripByteCounts), d->byteCountsType, j.stripCount, j.counts, true);
    return result;
}

// The compression's decoder state, kept in the directory or the job.
ImageResult setUpCodec(Job& j) {
    TiffDirectory* d = j.d;
    switch (d->compression) {
        case kTiffCompressCcittRle:
        case kTiffCompressCcittT4:
        case kTiffCompressCcittT6:
            d->rowPixels = int32_t(j.decodeWidth);
            d->rowBytes = int32_t((j.decodeWidth + 7) / 8);
            return ccittSetupState(d) != kImageOk ? kImageNoMemory : kImageOk;
        case kTiffCompressLzw:
            return tiffLzwInit(d) != kImageOk ? kImageNoMemory : kImageOk;
        case kTiffCompressJpeg: {
            j.jpeg = static_cast<TiffJpegState*>(std::calloc(1, sizeof(TiffJpegState)));
            if (!j.jpeg) return kImageNoMemory;
            // A failure here leaves the decompressor absent: the first strip then fails.
            const ByteSource input = byteSourceFromStream(j.s);
            tiffJpegInit(j.jpeg, &input, d);
            return kImageOk;
        }
        case kTiffCompressSgiLog:
            if (d->photometric == 32844) {
                d->logLBuffer = static_cast<uint16_t*>(checkedCalloc(uint64_t(j.widest + 128) * 2));
                return d->logLBuffer ? kImageOk : kImageNoMemory;
            }
            d->logLuvBuffer = static_cast<uint32_t*>(checkedCalloc(uint64_t(j.widest + 128) * 4));
            return d->logLuvBuffer ? kImageOk : kImageNoMemory;
        default:
            return kImageOk;
    }
}

// YCbCr samples of the strip buffer to RGB rows, delivered. Without
// subsampling the samples lie as chunky pixels, row by row, and a predictor
// is undone on each row.
ImageResult deliverYCbCr(Job& j, int32_t rows, int64_t length) {
    const TiffDirectory* d = j.d;
    if (d->predictor != 1) {
        const int64_t rowBytes = j.decodeWidth * 3 * (j.bits / 8);
        for (int32_t q = 0; q < rows && int64_t(q + 1) * rowBytes <= length; ++q) {
            uint8_t* row = j.strip + q * rowBytes;
            if (d->bigEndian && j.bits == 16) toHost(row, rowBytes, 16);
            tiffUndoPredictor(row, 1, int32_t(rowBytes), d, 24);
            if (d->bigEndian && j.bits == 16) toHost(row, rowBytes, 16);
        }
    }
    uint8_t* rgb = j.strip + length;
    tiffYCbCrToRgb(j.strip, rgb, d->ycbcrCoefficients, d->ycbcrSubsampling, int32_t(j.decodeWidth), rows, j.bits);
    for (int32_t q = 0; q < rows; ++q) {
        std::memcpy(j.rowBuffer, rgb + int64_t(q) * j.decodeWidth * 3, size_t(j.decodeWidth) * 3);
        const ImageResult r = deliver(j, q);
        if (r) return r;
    }
    return kImageOk;
}

// Uncompressed data straight into the strip buffer; whole rows go on.
ImageResult readUncompressed(Job& j, int32_t rows, int64_t length) {
    TiffDirectory* d = j.d;
    const size_t got = length ? streamRead(j.strip, 1, size_t(length), j.s) : 0;
    if (d->fillOrder == 2) reverseBitsInBytes(j.strip, got);
    const int32_t whole = j.ycbcr ? (got == size_t(length) ? rows : 0) : int32_t(int64_t(got) / j.rowBytes);
    ImageResult result = kImageOk;
    if (j.ycbcr) result = whole ? deliverYCbCr(j, rows, length) : ImageResult(kImageOk);
    else
        result = convertAndDeliver(j, whole);
    if (!result && got < size_t(length)) result = kImageReadError;
    return result;
}

ImageResult decodeCcitt(Job& j, int32_t rows, int64_t byteCount, int64_t length) {
    TiffDirectory* d = j.d;
    size_t got = 0;
    const ImageResult result = readCoded(j, byteCount, length * 4 + 65536, &got);
    if (result) return result;
    // readCoded reversed fill order 2 already: decode as fill order 1.
    const int16_t fill = d->fillOrder;
    d->fillOrder = 1;
    ccittStartDecode(d);
    d->fillOrder = fill;
    uint8_t* in = ccittInputArea(d, got);
    if (!in) return kImageNoMemory;
    std::memcpy(in, j.coded, got);
    CcittCoding coding = d->compression == 2   ? kCcittMH
                         : d->compression == 4 ? kCcittG4
                         : (d->t4Options & 1)  ? kCcittG3TwoD
                                               : kCcittG3OneD;
    // Some writers leave out the EOL codes, coding the rows back to back or
    // byte-aligned; without EOLs a row cannot be found again after a bad
    // code, so the strip must decode whole in one of those forms.
    if (coding == kCcittG3OneD && !ccittStartsWithEol(j.coded, got)) {
        bool bareRanOut = false, alignedRanOut = false;
        const int32_t bare = ccittWholeRows(j.coded, got, false, d->rowPixels, rows, &bareRanOut);
        const int32_t aligned =
            bare == rows ? 0 : ccittWholeRows(j.coded, got, true, d->rowPixels, rows, &alignedRanOut);
        if (bare == rows || (bareRanOut && bare >= aligned)) {
            coding = kCcittG3Bare;
        } else if (aligned == rows || alignedRanOut) {
            coding = kCcittMH;
        } else {
            return readerFail(j.ctx, kImageCorrupt, kFailBadData,
                              "TIFF : Group 3 strip without EOL codes does not decode !");
        }
    }
    TiffRowSink sink{sinkPut, &j};
    const ImageResult decoded = ccittDecodeRows(d, coding, j.rowBuffer, int64_t(rows) * d->rowBytes, &sink, 0);
    // Rows mended over codes no table holds are damage, not the picture.
    if (decoded == kImageOk && d->invalidRows > 0) {
        char message[96];
        std::snprintf(message, sizeof message, "TIFF : the fax codes do not decode from row %d on !",
                      int(j.row + d->firstInvalidRow));
        return readerFail(j.ctx, kImageCorrupt, kFailBadData, message);
    }
    return decoded;
}

// PackBits row by row, so a cut strip still delivers its whole rows.
ImageResult decodePackBits(Job& j, int32_t rows, int64_t byteCount, int64_t length, int32_t* ready) {
    size_t got = 0;
    ImageResult result = readCoded(j, byteCount, length + length / 64 + 1024, &got);
    if (result) return result;
    size_t pos = 0;
    if (j.ycbcr) {
        result = unpackBits(j.coded, got, &pos, j.strip, length);
        *ready = result ? 0 : rows;
        return result;
    }
    while (*ready < rows && !result) {
        result = unpackBits(j.coded, got, &pos, j.strip + int64_t(*ready) * j.rowBytes, j.rowBytes);
        if (!result) ++*ready;
    }
    return result;
}

ImageResult decodeThunderScan(Job& j, int32_t rows, int64_t byteCount) {
    size_t got = 0;
    ImageResult result = readCoded(j, byteCount, int64_t(j.decodeWidth) * rows + 1024, &got);
    size_t pos = 0;
    for (int32_t r = 0; r < rows && !result; ++r) {
        result = tiffThunderScanRow(j.coded, got, &pos, j.rowBuffer, int32_t(j.decodeWidth));
        if (!result) result = deliver(j, r);
    }
    return result;
}

ImageResult decodeSgiLog(Job& j, int32_t rows, int64_t byteCount) {
    TiffDirectory* d = j.d;
    const int32_t width = int32_t(j.decodeWidth);
    size_t got = 0;
    ImageResult result = readCoded(j, byteCount, j.decodeWidth * rows * 8 + 4096, &got);
    size_t pos = 0;
    for (int32_t r = 0; r < rows && !result; ++r) {
        if (d->compression == 34677)
            result = tiffLogLuv24Row(j.coded, got, &pos, width, j.rowBuffer);
        else if (d->logLBuffer)
            result = tiffLogLRow(j.coded, got, &pos, d->logLBuffer, width, j.rowBuffer);
        else
            result = tiffLogLuv32Row(j.coded, got, &pos, d->logLuvBuffer, width, j.rowBuffer);
        if (!result) result = deliver(j, r);
    }
    return result;
}

// A WebP strip is one whole bitstream of the strip's width and rows (a tile
// keeps its full size at the image's edges); its pixels must be exactly
// that, or the file is refused.
ImageResult decodeWebp(Job& j, int32_t rows, int64_t byteCount, int32_t* ready) {
    const TiffWebpDecoder decode = webpDecoder.load();
    if (!decode) return kImageCorrupt;
    size_t got = 0;
    ImageResult result = readCoded(j, byteCount, j.rowBytes * rows + 65536, &got);
    if (result) return result;
    const int32_t codedRows = j.tiled ? j.d->tileLength : rows;
    if (uint64_t(j.rowBytes) * uint64_t(codedRows) > j.stripSize) return kImageReadError;
    switch (decode(j.coded, got, int32_t(j.decodeWidth), codedRows, j.spp, j.strip)) {
        case kTiffWebpOk:
            *ready = rows;
            return kImageOk;
        case kTiffWebpNoLibrary:
            return readerFail(j.ctx, kImageCorrupt, kFailEngineMissing,
                              "TIFF : WebP strips need libwebp, which cannot be loaded !");
        case kTiffWebpWrongSize:
            return readerFail(j.ctx, kImageCorrupt, kFailBadData,
                              "TIFF : a WebP strip's picture size differs from the strip !");
        default:
            // The rows before this strip stay; a strip the file's end cut
            // short is told as such by the pipeline.
            if (byteCount < 0 || int64_t(got) >= byteCount)
                readerFail(j.ctx, kImageReadError, kFailBadData, "TIFF : a WebP strip does not decode !");
            return kImageReadError;
    }
}

// Decodes strip or tile `strip` of `rows` rows. Codecs that fill the strip
// buffer set *ready to the rows in it; the others deliver themselves.
ImageResult decodeStrip(Job& j, int32_t strip, int32_t rows, int64_t byteCount, int64_t length, int32_t* ready) {
    TiffDirectory* d = j.d;
    size_t got = 0;
    ImageResult result = kImageOk;
    *ready = 0;
    switch (d->compression) {
        case 1: return readUncompressed(j, rows, length);
        case 2: case 3: case 4: return decodeCcitt(j, rows, byteCount, length);
        case 5:
            result = readCoded(j, byteCount, length + length / 2 + 65536, &got);
            if (result) return result;
            if (strip == 0 && got >= 2 && j.coded[0] == 0x00 && j.coded[1] == 0x01) d->oldLzw = 1;
            result = d->oldLzw ? tiffLzwDecodeOld(d, j.coded, got, j.strip, size_t(length))
                               : tiffLzwDecode(d, j.coded, got, j.strip, size_t(length));
            *ready = result ? 0 : rows;
            return result;
        case 7: {
            result = tiffJpegStartStrip(j.jpeg, byteCount);
            if (result) return result;
            // A frame of another width than the strip's (or tile's) would be
            // placed as noise, as libtiff refuses it.
            if (int64_t(tiffJpegFrameWidth(j.jpeg)) != (j.tiled ? int64_t(d->tileWidth) : int64_t(d->width)))
                return readerFail(j.ctx, kImageCorrupt, kFailBadData, "TIFF : a JPEG strip is not as wide as the picture !");
            // A frame of fewer rows than its strip leaves rows of the picture unmade.
            if (int64_t(tiffJpegFrameHeight(j.jpeg)) < rows)
                return readerFail(j.ctx, kImageCorrupt, kFailBadData,
                                  "TIFF : a JPEG strip holds fewer rows than its strip !");
            TiffRowSink sink{sinkPut, &j};
            return tiffJpegReadRows(j.jpeg, j.rowBuffer, size_t(j.rowBufferSize), &sink, 0);
        }
        case 8:
        case 32946:
            result = readCoded(j, byteCount, length + 2048, &got);
            if (!result) result = tiffInflateBuffer(j.coded, got, j.strip, size_t(length));
            *ready = result ? 0 : rows;
            return result;
        case kTiffCompressLzma:
        case kTiffCompressZstd:
            result = readCoded(j, byteCount, length + length / 2 + 65536, &got);
            if (!result)
                result = d->compression == kTiffCompressLzma ? tiffUnxzBuffer(j.coded, got, j.strip, size_t(length))
                                                            : tiffUnzstdBuffer(j.coded, got, j.strip, size_t(length));
            *ready = result ? 0 : rows;
            return result;
        case 32773: return decodePackBits(j, rows, byteCount, length, ready);
        case 32809: return decodeThunderScan(j, rows, byteCount);
        case 34676: case 34677: return decodeSgiLog(j, rows, byteCount);
        case 50001: return decodeWebp(j, rows, byteCount, ready);
        default: return kImageOk;
    }
}

// Strips that gave fewer rows than the picture has: data that run past the
// end of the file were cut; data that end inside it hold fewer rows than
// the directory claims, and the file says so rather than that it may be cut.
void nameShortStrips(Job& j) {
    const int64_t size = j.s->size;
    bool cut = streamEof(j.s) || (size >= 0 && streamTell(j.s) >= size);
    for (int32_t i = 0; i < j.stripCount && !cut && size >= 0; ++i)
        cut = j.offsets[i] > uint64_t(size) || (j.counts && uint64_t(j.offsets[i]) + j.counts[i] > uint64_t(size));
    if (cut)
        readerSetTruncated(j.ctx, "TIFF");
    else
        readerFail(j.ctx, kImageReadError, kFailBadData, "TIFF : the strips hold fewer rows than the picture !");
}

// Walks the strips or tiles in file order, decoding and delivering each, then
// levels a whole-image buffer.
ImageResult decodeAllStrips(Job& j, int32_t savedRowsPerStrip) {
    TiffDirectory* d = j.d;
    FileStream* s = j.s;
    ImageResult result = kImageOk;
    j.plane = j.planeRows ? 0 : -1;
    int32_t rowsLeft = d->height;
    int32_t rowsPerStrip = savedRowsPerStrip;
    bool complete = false;
    for (int32_t i = 0; i < j.stripCount; ++i) {
        const int32_t index = d->lsmFlag ? (d->lsmChannel < j.stripCount ? d->lsmChannel : 0) : i;
        if (j.planeRows && j.row >= d->height) {
            ++j.plane;
            j.row = 0;
            j.x = 0;
            rowsLeft = d->height;
            rowsPerStrip = savedRowsPerStrip;
        }
        if (rowsLeft <= 0 || (j.planeRows && j.plane >= j.headerPlanes)) {
            complete = true;
            break;
        }
        int32_t rows;
        if (j.tiled) {
            j.columns = d->tileWidth < d->width - j.x ? d->tileWidth : d->width - j.x;
            rows = d->tileLength < d->height - j.row ? d->tileLength : d->height - j.row;
        } else {
            rows = rowsPerStrip < rowsLeft ? rowsPerStrip : rowsLeft;
            rowsLeft -= rows;
            j.columns = d->width;
        }
        j.stripRows = rows;
        if (streamSeek(s, int32_t(j.offsets[index]), SEEK_SET) != 0 || j.offsets[index] > uint64_t(s->size)) {
            result = kImageReadError;
            break;
        }
        const int64_t byteCount = j.counts ? int64_t(j.counts[index]) : -1;
        // Decoded bytes of this strip; the strip buffer was sized for
        // rowsPerStrip rows of the widest row, which rows never exceed.
        const int64_t length = j.ycbcr ? tiffYCbCrStripBytes(d->ycbcrSubsampling, j.decodeWidth, rows, j.bits)
                                       : j.rowBytes * rows;
        if (!decodesDirectly(d->compression) && uint64_t(length) > j.stripSize) {
            result = kImageReadError;
            break;
        }
        int32_t ready = 0;
        result = decodeStrip(j, i, rows, byteCount, length, &ready);
        // Codecs that decode into the strip buffer deliver here.
        if (ready > 0) {
            const ImageResult r = j.ycbcr ? deliverYCbCr(j, rows, length) : convertAndDeliver(j, ready);
            if (r) result = r;
        }
        if (result) break;
        if (!j.tiled) {
            j.row += rows;
        } else {
            j.x += d->tileWidth;
            if (j.x >= d->width) {
                j.x = 0;
                j.row += d->tileLength;
                if (j.row >= d->height) rowsLeft = 0;
            }
        }
        if (!j.planeRows && j.row >= d->height) rowsLeft = 0;
    }
    if (!complete && !result) {
        if (j.planeRows)
            complete = j.plane >= j.headerPlanes - 1 && j.row >= d->height;
        else
            complete = j.row >= d->height || rowsLeft <= 0;
        // Strips ran out before the image was complete.
        if (!complete) result = kImageReadError;
    }
    if (result == kImageReadError && !j.ctx->message[0]) nameShortStrips(j);
    // Levelling covers the rows the strips filled, also when a later strip failed.
    if (j.levelled && result != kImageNoMemory && result != kImageCancelled) {
        const ImageResult r = levelWhole(j);
        if (r) result = r;
    }
    return result;
}

void releaseJob(Job& j) {
    if (j.jpeg) {
        tiffJpegDestroy(j.jpeg);
        std::free(j.jpeg);
    }
    tiffDirectoryReleaseCodecs(j.d);
    std::free(j.offsets);
    std::free(j.counts);
    std::free(j.strip);
    std::free(j.coded);
    std::free(j.whole);
    std::free(j.colours);
    std::free(j.scratch);
}

}  // namespace

// Reads the offset or byte-count array of count values. Values past 4 GB lie
// beyond any stream we read and stay beyond it.
ImageResult tiffReadArray(FileStream* s, const TiffDirectory* d, uint32_t offset, int16_t type, int32_t count,
                          uint32_t* out, bool byteCounts) {
    const int size = arrayValueBytes(type);
    if (streamSeek(s, int32_t(offset), SEEK_SET) != 0) return kImageReadError;
    if (int64_t(count) * size > streamLeft(s)) return byteCounts ? kImageCodecError : kImageReadError;
    for (int32_t i = 0; i < count; ++i) {
        if (size == 2) {
            out[i] = d->bigEndian ? streamReadU16Be(s) : streamReadU16Le(s);
        } else if (size == 4) {
            out[i] = d->bigEndian ? streamReadU32Be(s) : streamReadU32Le(s);
        } else {
            const uint64_t a = d->bigEndian ? streamReadU32Be(s) : streamReadU32Le(s);
            const uint64_t b = d->bigEndian ? streamReadU32Be(s) : streamReadU32Le(s);
            const uint64_t v = d->bigEndian ? (a << 32 | b) : (b << 32 | a);
            out[i] = v > UINT32_MAX ? UINT32_MAX : uint32_t(v);
        }
    }
    return kImageOk;
}

ImageResult tiffDecodeStrips(FileStream* s, ImageHeaderRecord* header, TiffDirectory* d, bool planeRows,
                             ReadContext* ctx) {
    Job j{};
    j.s = s;
    j.ctx = ctx;
    j.d = d;
    j.rowBuffer = header->rowBuffer;
    j.rowBufferSize = ctx->rowBufferSize;
    j.planeRows = planeRows;
    // The file's planes: grey and alpha spread over four.
    j.headerPlanes = d->alphaForm == kTiffAlphaGreyPlanes ? 2 : header->planes;
    j.headerBits = header->planes * header->bitsPerPlane;
    j.tiled = d->tileWidth > 0 && d->tileLength > 0;
    j.bits = d->bitsPerSample;
    j.spp = d->planarConfig == 2 ? 1 : (d->samplesPerPixel > 0 ? d->samplesPerPixel : 1);
    j.deep = d->deepComponents;
    j.outBytes = j.deep ? 2 * j.deep : planeRows ? 1 : (j.headerBits >= 8 ? j.headerBits / 8 : 1);
    j.ycbcr = d->photometric == 6 && d->compression != 7;
    // Samples under 8 bits whose rows the header gives a byte a sample (or more).
    j.expandSubByte = j.bits < 8 && !j.ycbcr && header->bitsPerPlane >= 8;
    j.unpremultiply = d->associatedAlpha && j.outBytes == 4 && !planeRows && d->photometric == kTiffRgb;
    if (!j.rowBuffer || d->width <= 0 || d->height <= 0) return kImageReadError;
    j.rule16 = sixteenRuleFor(d);
    j.rowsPerStrip = d->rowsPerStrip > 0 && d->rowsPerStrip <= d->height ? d->rowsPerStrip : d->height;
    if (j.tiled) j.rowsPerStrip = d->tileLength;
    j.stripCount = d->stripCount > 0 ? d->stripCount : 1;

    ImageResult result = sizeStripBuffer(j);
    if (!result) result = prepareLevelling(j);
    if (!result) result = prepareColourLookup(j);
    if (!result) result = readStripTables(j);
    if (!result) result = setUpCodec(j);
    if (!result) result = decodeAllStrips(j, j.rowsPerStrip);
    releaseJob(j);
    return result;
}

void tiffSetWebpDecoder(TiffWebpDecoder decoder) { webpDecoder.store(decoder); }

TiffWebpDecoder tiffWebpDecoder() { return webpDecoder.load(); }

void tiffUnpremultiplyBitmap(ReadContext* ctx) {
    BitmapRecord* bm = ctx->bitmap;
    if (!bm || !bm->pixels || ctx->rows.outputBytesPerPixel != 4) return;
    // Alpha leads in the A,B,G,R and A,R,G,B orders, else it is last.
    const int order = ctx->params.channelOrder;
    const int alphaAt = (order == 1 || order == 3) ? 0 : 3;
    for (int32_t y = 0; y < bm->height; ++y) unpremultiplyRow(bitmapRow(bm, y), bm->width, alphaAt);
}
