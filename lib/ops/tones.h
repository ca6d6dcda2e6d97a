#pragma once
// Tone adjustments through 256-entry tables (brightness, contrast, gamma,
// levels, negative, posterize, solarize, caller tables, the automatic ones
// from the histogram), spline tone curves and exposure. All take src, dst and
// rect by the common calling convention and refuse bilevel images with
// kImageUnsupportedType, except the negative.
#include <cstdint>

#include "lib/core/bitmap.h"

ImageResult adjustBrightnessContrastGamma(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect,
                                          int32_t brightness, int32_t contrast, double gamma);
ImageResult adjustGamma(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, double gamma);
ImageResult adjustLevels(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t black, int32_t white);
ImageResult adjustLogarithmic(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);
ImageResult adjustNegate(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);
ImageResult adjustPosterize(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t levels);
ImageResult adjustSolarize(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t threshold);
// table: 256 bytes, copied before use.
ImageResult adjustApplyLut(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, const uint8_t* table);
// tables: red, green and blue tables one after the other (768 bytes).
ImageResult adjustApplyRgbLuts(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, const uint8_t* tables);
ImageResult adjustAutoContrast(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);
ImageResult adjustAutoLevels(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);
ImageResult adjustNormalize(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);
ImageResult adjustEqualize(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect);
// adjustApplyRgbLuts whose grey or palette result has 256 levels (a grey
// image of fewer levels is spread to the full range first).
ImageResult adjustApplyRgbLutsFullRange(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect,
                                        const uint8_t* tables);

void lutBrightnessContrastGamma(uint8_t* table, int32_t brightness, int32_t contrast, double gamma);
// Block 0 luminance (or the byte of one-byte pixels), blocks 1..3 red, green, blue.
void histogramCompute(const BitmapRecord* bm, uint32_t* histogram /* 4 x 256 */);

// A control point of a tone curve: input x, output y, both 0..255.
struct CurvePoint {
    int32_t x, y;
};

// Smooth curve through the points into a tone table. Points outside 0..255
// are clamped and unordered points sorted by x first; no points give the
// identity.
void splineBuildCurveLut(const CurvePoint* points, int32_t count, uint8_t* table);
// replace set: the table becomes the curve; clear: the curve follows the table.
void splineApplyToLut(const CurvePoint* points, int32_t count, uint8_t* table, int32_t replace);
void splineApplyToRgbLuts(const CurvePoint* points, int32_t count, uint8_t* tables, int32_t replace);
void lutExposureCurve(int32_t amount, uint8_t* tables, int32_t replace);
ImageResult adjustExposure(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t amount);
