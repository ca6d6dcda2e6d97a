#pragma once
// Per-pixel colour adjustments (balance, shadows and highlights, conbright,
// desaturation, channel extraction, gamma saturation, channel swap,
// temperature) and the HLS-model ones (hue/lightness/saturation, selective
// saturation, colourise, gradient map) with the levels-and-gamma tables.
#include <cstdint>

#include "lib/core/bitmap.h"

// Gives every pixel the alpha value, converting to RGBA first when the image
// has no alpha byte.
ImageResult alphaAdd(BitmapRecord* src, BitmapRecord* dst, int32_t alpha);
ImageResult adjustColorBalance(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t red,
                               int32_t green, int32_t blue);
ImageResult adjustShadowHighlight(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t shadow,
                                  int32_t highlight);
ImageResult adjustConbright(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t value);
ImageResult adjustDesaturate(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);
// channel: 0 red, 1 green, 2 blue, 3 alpha; the result is a grey image.
ImageResult convertExtractChannel(BitmapRecord* src, BitmapRecord* dst, int32_t channel);
ImageResult adjustGammaSaturation(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, double power);
// code: 0 "rbg", 1 "bgr", 2 "brg", 3 "grb", 4 "gbr" (where old red, green
// and blue go).
ImageResult adjustSwapChannels(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t code);
ImageResult adjustTemperature(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t value);

// hue, lightness and saturation in percent (-100..100).
ImageResult adjustHls(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t hue, int32_t lightness,
                      int32_t saturation);
// Six entries each, by hue sector: red, yellow, green, cyan, blue, magenta.
ImageResult adjustSelectiveSaturation(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect,
                                      const int32_t* hueShift, const int32_t* lightness, const int32_t* saturation);
ImageResult adjustColorize(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t hueDegrees,
                           int32_t lightness, int32_t saturation);
// table: red[256], green[256], blue[256] indexed by luminance.
ImageResult effectGradientMap(BitmapRecord* src, BitmapRecord* dst, const uint8_t* table);
void lutLevelsGamma(uint8_t* table, int32_t inLow, int32_t inHigh, int32_t outLow, int32_t outHigh, double gamma,
                    int32_t build);
void lutLevelsGammaRgb(uint8_t* tables, int32_t inLow, int32_t inHigh, int32_t outLow, int32_t outHigh,
                       double gamma, int32_t build);
