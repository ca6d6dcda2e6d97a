#pragma once
// The tone-table engine: images change through 256-entry tables, one for
// every colour component or one per byte position, so the per-pixel work is a
// look-up. Also the small table builders the tone operations share and the
// HLS colour model in double, 12-bit fixed-point and 8-bit precision.
#include <cstdint>

#include "lib/core/bitmap.h"
#include "lib/ops/opcommon.h"

// Shadows, midtones and highlights, each for red, green and blue; a positive
// value raises its channel.
struct ColorBalanceValues {
    int32_t shadows[3];
    int32_t midtones[3];
    int32_t highlights[3];
};

// true for the 8-bit types the engines walk: grey, palette and the one-byte
// true-colour orders (bilevel and deep records are refused).
bool lutEngineAccepts(const BitmapRecord* bm);

// Palette entries in use (colorsUsed kept to 0..256; 0 without a palette).
int paletteEntryCount(const BitmapRecord* bm);

// Calls fn(pixel bytes) for every pixel of an already clipped rectangle, the
// rows dealt to the library's threads.
template <class Fn>
void forEachPixelInRect(BitmapRecord* bm, const ImageRect& r, Fn fn) {
    const int bpp = bm->bytesPerPixel;
    opParallelRows<int32_t>(true, r.y, r.y + r.height, [&](int32_t y) {
        uint8_t* p = bitmapRow(bm, y) + int64_t(r.x) * bpp;
        for (int32_t x = 0; x < r.width; ++x, p += bpp) fn(p);
    });
}

// The colour bytes of one pixel: the first one and how many (alpha skipped).
void toneColorBytes(const BitmapRecord* bm, int* first, int* count);

// One table for every colour component. The table may be rewritten (grey
// images of fewer levels translate it to their level indexes).
void lutApplyToRect(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, uint8_t* table);
// The same with its outcome: kImageBadParameter when the rectangle keeps no
// pixel, kImageNoMemory when dst cannot be allocated; both records are
// untouched then.
ImageResult lutApplyToRectChecked(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, uint8_t* table);
// Pushes the colour bytes of every pixel of an already clipped rectangle
// through the table as they are (no palette, no level translation).
void lutApplyToPixels(BitmapRecord* bm, const ImageRect& r, const uint8_t* table);

// One table per byte position (three for palette images: red, green, blue
// planes). 0 done, 1 no memory, -1 the rectangle keeps no pixel.
int32_t lutApplyRgbToRect(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, const uint8_t* tables);

void lutAdaptToLevels(const BitmapRecord* bm, uint8_t* table);
void histogramPerChannel(const BitmapRecord* bm, int32_t* histogram /* 4 x 256 */);

// trunc(pow(v / 255, 1 / gamma) * 255 + 0.5), kept inside 0..255.
uint8_t toneGammaValue(double v, double gamma);

void lutBrightnessContrastRemap(uint8_t* table, int32_t brightness, int32_t contrast, double gamma, int32_t build);
void lutBrightnessContrastRemapRgb(uint8_t* tables, int32_t brightness, int32_t contrast, double gamma,
                                   int32_t build);
void lutColorBalanceBuild(uint8_t* block /* 4 x 256 */, const ColorBalanceValues* values);
void lutColorBalanceRemapRgb(const ColorBalanceValues* values, uint8_t* tables, int32_t build);

uint16_t toneBlendTowardLimit(uint16_t value, int32_t amount, uint16_t maximum);
void gammaSaturatePixel(const uint8_t* in, uint8_t* out, uint8_t scale, double power);

// HLS: hue in degrees (0 red, 120 green, 240 blue), the rest on 0..1, 0..4096
// or 0..255.
void colorHlsToRgb(double* red, double* green, double* blue, double hue, double lightness, double saturation);
void colorRgbToHls(double red, double green, double blue, double* hue, double* lightness, double* saturation);
void colorHlsToRgbFixed(int32_t* red, int32_t* green, int32_t* blue, int32_t hue, int32_t lightness,
                        int32_t saturation);
void colorRgbToHlsFixed(int32_t red, int32_t green, int32_t blue, int32_t* hue, int32_t* lightness,
                        int32_t* saturation);
void colorHlsToRgb8(int32_t* red, int32_t* green, int32_t* blue, int32_t hue, int32_t lightness, int32_t saturation);
void colorRgbToHls8(int32_t red, int32_t green, int32_t blue, int32_t* hue, int32_t* lightness, int32_t* saturation);
double hlsHueValue(double low, double high, double hue);
int32_t hlsHueValueFixed(int32_t low, int32_t high, int32_t hue);
int32_t hlsHueValue8(int32_t low, int32_t high, int32_t hue);

double smoothStep(double edge0, double edge1, double x);
float triangleWave(float x);
float moduloPositive(float a, float b);
