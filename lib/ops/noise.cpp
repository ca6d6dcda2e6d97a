#include "lib/ops/noise.h"

#include <cmath>

#include "lib/ops/convolve.h"
#include "lib/ops/opcommon.h"
#include "lib/ops/convert.h"

// Up to this many expected events a Poisson count is drawn event by event.
constexpr double kPoissonDirectRate = 30;

uint8_t noiseSample(NoiseRandom* rng, int v, double a, int16_t distribution) {
    double c = rng->next() / 32767.0;
    if (c < 1e-10) c = 1;
    double e;
    switch (distribution) {
    case kNoiseGaussian: {
        const double theta = rng->next() / 32767.0 * 2 * M_PI;
        const double g = std::sqrt(-2 * std::log(c));
        e = v + g * (a * std::sqrt(double(v)) * std::cos(theta) + 20 * std::sin(theta));
        break;
    }
    case kNoiseLaplacian:
        if (c <= 0.5)
            e = c <= 1e-5 ? v - 255.0 : v + a * std::log(2 * c);
        else
            e = 1 - c <= 1e-5 ? v + 255.0 : v - a * std::log(2 * (1 - c));
        break;
    case kNoisePoisson: {
        // The count of events at a rate of a x v, scaled back by a: the
        // value itself on average, spread by the square root of v / a.
        const double rate = a * v;
        double count = 0;
        if (!(rate > kPoissonDirectRate)) {
            const double limit = std::exp(-rate);
            while (c > limit) {
                c *= rng->next() / 32767.0;
                ++count;
            }
        } else {
            // Counted draw by draw, a high rate needs as many draws as
            // events, and the product of 15-bit draws reaches a zero draw or
            // the end of the doubles long before exp(-rate): a bright byte
            // came out a fraction of its value. So many events are normal.
            const double theta = rng->next() / 32767.0 * 2 * M_PI;
            count = std::floor(rate + std::sqrt(rate) * std::sqrt(-2 * std::log(c)) * std::cos(theta) + 0.5);
            if (count < 0) count = 0;
        }
        e = count / a;
        break;
    }
    default:
        e = v + (c - 0.5) * a;
        break;
    }
    if (!(e >= 0)) return 0;  // also catches a NaN from a hostile amount
    if (e > 255) return 255;
    return uint8_t(int(e));
}

ImageResult noiseAddSeeded(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, double amount,
                           int16_t distribution, uint32_t seed) {
    if (src->pixelType == kPixBilevel || src->bitsPerComponent > 8 || src->bytesPerPixel < 1) return kImageUnsupportedType;
    // Poisson divides its count by the amount.
    if (distribution == kNoisePoisson && amount == 0) return kImageBadParameter;
    if (colourTargetFor(src))
        return runOnColours(src, dst, [&](BitmapRecord* c) { return noiseAddSeeded(c, nullptr, rect, amount, distribution, seed); });
    ImageRect r;
    if (bitmapClipRectangle(src, rect, &r) != kImageOk) return kImageBadParameter;
    BitmapRecord out{};
    const ImageResult prepared = filterPrepareResult(src, r, &out);
    if (prepared != kImageOk) return prepared;

    NoiseRandom rng{seed};
    const int bpp = src->bytesPerPixel;
    const int alpha = filterAlphaByte(src);
    // One thread, so the draws follow the pixel order.
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
        const uint8_t* s = bitmapRow(src, y);
        uint8_t* d = bitmapRow(&out, y);
        for (int32_t p = r.x * bpp; p < (r.x + r.width) * bpp; ++p)
            d[p] = p % bpp == alpha ? s[p] : noiseSample(&rng, s[p], amount, distribution);
    }
    bitmapCopyAttributes(&out, src);
    opCommitRebuilt(src, dst, &out);
    return kImageOk;
}

ImageResult noiseAdd(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, double amount, int16_t distribution) {
    return noiseAddSeeded(src, dst, rect, amount, distribution, clockSeed());
}

ImageResult noiseAddUniform(BitmapRecord* s, BitmapRecord* d, const ImageRect* r, double a) { return noiseAdd(s, d, r, a, kNoiseUniform); }
ImageResult noiseAddGaussian(BitmapRecord* s, BitmapRecord* d, const ImageRect* r, double a) { return noiseAdd(s, d, r, a, kNoiseGaussian); }
ImageResult noiseAddLaplacian(BitmapRecord* s, BitmapRecord* d, const ImageRect* r, double a) { return noiseAdd(s, d, r, a, kNoiseLaplacian); }
ImageResult noiseAddPoisson(BitmapRecord* s, BitmapRecord* d, const ImageRect* r, double a) { return noiseAdd(s, d, r, a, kNoisePoisson); }
