#pragma once
// Random noise of four distributions added to every channel byte.
#include <cstdint>

#include "lib/core/bitmap.h"
#include "lib/ops/opcommon.h"

enum NoiseDistribution : int16_t { kNoiseUniform = 0, kNoiseGaussian = 1, kNoiseLaplacian = 2, kNoisePoisson = 3 };

using NoiseRandom = CallRandom;

// Seeds with the current time in whole seconds, so two calls within one
// second draw the same noise.
ImageResult noiseAdd(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, double amount, int16_t distribution);
ImageResult noiseAddSeeded(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, double amount,
                           int16_t distribution, uint32_t seed);
ImageResult noiseAddUniform(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, double amount);
ImageResult noiseAddGaussian(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, double amount);
ImageResult noiseAddLaplacian(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, double amount);
ImageResult noiseAddPoisson(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, double amount);

// The noisy value of one byte v.
uint8_t noiseSample(NoiseRandom* rng, int v, double amount, int16_t distribution);
