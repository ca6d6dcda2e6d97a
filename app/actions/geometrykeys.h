/*
 * Declares what values the resize, crop and canvas parameters may hold, as constexpr tables, and
 * then derives one key constant per entry by looking its name up in the table. Each table ends
 * with an entry whose key is null, which has to stay last. Resize and canvas use some of the same
 * names, such as "width" and "mode", so a key constant belongs to the table it was looked up in.
 * The actions read their values through these constants, so renaming an entry means changing the
 * lookup below it as well.
 */
#pragma once
// The parameter tables of the geometry actions and a constant for each key.
// The actions and their panels name a key only through these, so a key
// the table lacks does not compile.
#include <cstdint>

#include "app/actions/actionparams.h"

// Crop's positions, sizes and margins, as far as its panel's boxes go: a
// picture is never larger.
inline constexpr double kCropValueMin = 0, kCropValueMax = 99999;

// Each key, its kind, the range a preset may hold (at least what the panel
// lets a user pick, as far as the action takes it) and the value a new
// panel starts with.
inline constexpr ActionParamRule kResizeParams[] = {
    {"mode", ParamKind::Integer, 0, 6, "0", nullptr, nullptr,
        "0 fit, 1 longest side, 2 shortest side, 3 megapixels, 4 fill, 5 width, 6 height"},
    {"width", ParamKind::Number, 0, 99999, "800"},
    {"height", ParamKind::Number, 0, 99999, "600"},
    {"unit", ParamKind::Integer, 0, 4, "0", nullptr, nullptr,
        "0 pixels, 1 percent, 2 inches, 3 centimetres, 4 millimetres"},
    // No area is no size: refused rather than failing every picture.
    {"sizeM", ParamKind::Number, 0.01, 99999, nullptr},
    {"ratio", ParamKind::Switch, 0, 0, "true"},
    {"orientation", ParamKind::Switch, 0, 0, "false"},
    {"enlarge", ParamKind::Integer, 0, 2, "0", nullptr, nullptr,
        "0 always, 1 reduce only, 2 enlarge only"},
    {"resample", ParamKind::Integer, 0, 10, "7", nullptr, nullptr,
        "0 nearest neighbour, 1 bilinear, 2 Hermite, 3 Gaussian, 4 Bell, 5 B-spline, 6 Mitchell, 7 Lanczos, "
        "8 Hanning, 9 cubic, 10 Lanczos2"},
    {"gamma_correct", ParamKind::Switch, 0, 0, "false"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// The meaning of the four values changes with the method, and cropRectangle does the reordering:
// value_1 is x for a rectangle but the top edge for margins. The starting values, method 1 with
// four zeros, keep the whole picture.
inline constexpr ActionParamRule kCropParams[] = {
    {"method", ParamKind::Integer, 0, 1, "1", nullptr, nullptr,
        "0 a rectangle (value_1 to value_4: x, y, width, height), 1 margins (top, bottom, left, right)"},
    {"value_1", ParamKind::Integer, kCropValueMin, kCropValueMax, "0"},
    {"value_2", ParamKind::Integer, kCropValueMin, kCropValueMax, "0"},
    {"value_3", ParamKind::Integer, kCropValueMin, kCropValueMax, "0"},
    {"value_4", ParamKind::Integer, kCropValueMin, kCropValueMax, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// Sizes come in three pairs, for pixels, for percent and for lengths, because their kinds and
// ranges differ. The negative minimums serve relative sizes, and
// ProcessConvertCanvasResize::paramProblem refuses them for an absolute canvas. The percent pair
// starts at 0, so a relative canvas in percent cannot shrink the picture.
inline constexpr ActionParamRule kCanvasResizeParams[] = {
    {"mode", ParamKind::Integer, 0, 2, "0", nullptr, nullptr,
        "0 the size given, 1 a square of the longest side, 2 a square of the shortest side"},
    {"width", ParamKind::Integer, -99999, 99999, "800"},
    {"height", ParamKind::Integer, -99999, 99999, "600"},
    {"width2", ParamKind::Number, 0, 800, "100"},
    {"height2", ParamKind::Number, 0, 800, "100"},
    {"width3", ParamKind::Number, -99999, 99999, "1"},
    {"height3", ParamKind::Number, -99999, 99999, "1"},
    {"unit", ParamKind::Integer, 0, 4, "0", nullptr, nullptr,
        "0 pixels, 1 percent, 2 inches, 3 centimetres, 4 millimetres"},
    {"relative", ParamKind::Switch, 0, 0, "false"},
    {"ratio", ParamKind::Switch, 0, 0, "true"},
    {"orientation", ParamKind::Switch, 0, 0, "false"},
    {"color", ParamKind::Colour, 0, 0, "#ffffff"},
    {"colorFlag", ParamKind::Switch, 0, 0, "false"},
    {"colorAt", ParamKind::Integer, 0, 3, "0", nullptr, nullptr,
        "0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right"},
    {"alpha", ParamKind::Integer, 0, 255, "255"},
    {"position", ParamKind::Integer, 0, 8, "0", nullptr, nullptr,
        "0 top-left, 1 top-centre, 2 top-right, 3 centre-left, 4 centre, 5 centre-right, 6 bottom-left, "
        "7 bottom-centre, 8 bottom-right"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// The keys, each checked against its table when compiled.
inline constexpr ParamKey kResizeMode = paramKey(kResizeParams, "mode");
// A Number in the table because inches and percent take fractions;
// ProcessConvertResize::paramProblem demands a whole number when the unit is pixels.
inline constexpr ParamKey kResizeWidth = paramKey(kResizeParams, "width");
inline constexpr ParamKey kResizeHeight = paramKey(kResizeParams, "height");
inline constexpr ParamKey kResizeUnit = paramKey(kResizeParams, "unit");
// Read only in mode 3: a value of 3 turns a 4000x3000 picture into 2000x1500.
inline constexpr ParamKey kResizeSizeM = paramKey(kResizeParams, "sizeM");
// Matters for fit and fill only, since the other modes derive a side from the picture's ratio
// regardless.
inline constexpr ParamKey kResizeRatio = paramKey(kResizeParams, "ratio");
inline constexpr ParamKey kResizeOrientation = paramKey(kResizeParams, "orientation");
inline constexpr ParamKey kResizeEnlarge = paramKey(kResizeParams, "enlarge");
inline constexpr ParamKey kResizeResample = paramKey(kResizeParams, "resample");
inline constexpr ParamKey kResizeGammaCorrect = paramKey(kResizeParams, "gamma_correct");
inline constexpr ParamKey kCropMethod = paramKey(kCropParams, "method");
inline constexpr ParamKey kCropValue1 = paramKey(kCropParams, "value_1");
inline constexpr ParamKey kCropValue2 = paramKey(kCropParams, "value_2");
inline constexpr ParamKey kCropValue3 = paramKey(kCropParams, "value_3");
inline constexpr ParamKey kCropValue4 = paramKey(kCropParams, "value_4");
inline constexpr ParamKey kCanvasResizeMode = paramKey(kCanvasResizeParams, "mode");
inline constexpr ParamKey kCanvasResizeWidth = paramKey(kCanvasResizeParams, "width");
inline constexpr ParamKey kCanvasResizeHeight = paramKey(kCanvasResizeParams, "height");
inline constexpr ParamKey kCanvasResizeWidth2 = paramKey(kCanvasResizeParams, "width2");
inline constexpr ParamKey kCanvasResizeHeight2 = paramKey(kCanvasResizeParams, "height2");
inline constexpr ParamKey kCanvasResizeWidth3 = paramKey(kCanvasResizeParams, "width3");
inline constexpr ParamKey kCanvasResizeHeight3 = paramKey(kCanvasResizeParams, "height3");
inline constexpr ParamKey kCanvasResizeUnit = paramKey(kCanvasResizeParams, "unit");
// Makes the sizes amounts to add after the unit conversion: 50 on a width of 1000 gives 1050.
inline constexpr ParamKey kCanvasResizeRelative = paramKey(kCanvasResizeParams, "relative");
inline constexpr ParamKey kCanvasResizeRatio = paramKey(kCanvasResizeParams, "ratio");
inline constexpr ParamKey kCanvasResizeOrientation = paramKey(kCanvasResizeParams, "orientation");
inline constexpr ParamKey kCanvasResizeColor = paramKey(kCanvasResizeParams, "color");
// When off, the fill comes from the color and alpha keys; when on, from the pixel in the corner
// that colorAt names, with that pixel's own alpha.
inline constexpr ParamKey kCanvasResizeColorFlag = paramKey(kCanvasResizeParams, "colorFlag");
inline constexpr ParamKey kCanvasResizeColorAt = paramKey(kCanvasResizeParams, "colorAt");
inline constexpr ParamKey kCanvasResizeAlpha = paramKey(kCanvasResizeParams, "alpha");
inline constexpr ParamKey kCanvasResizePosition = paramKey(kCanvasResizeParams, "position");
