#pragma once
// The parameter tables of the tone actions and a constant for each key.
// The actions and their panels name a key only through these, so a key
// the table lacks does not compile.
#include "app/actions/actionparams.h"
#include "app/actions/sharedkeys.h"

// Each key, its kind, the range a preset may hold (at least what the panel
// lets a user pick, as far as the action takes it) and the value a new
// panel starts with.
inline constexpr ActionParamRule kAdjustParams[] = {
    {"brightness", ParamKind::Integer, -127, 127, "0"},
    {"contrast", ParamKind::Integer, -127, 127, "0"},
    {"gamma", ParamKind::Number, 0.01, 5, "1"},
    // Parameters from before the key read the old way.
    {"version", ParamKind::Integer, 0, 1, "1", "0", nullptr,
        "0 the older slider response, 1 the present one"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kGammasatParams[] = {
    {"value", ParamKind::Number, 0, 5, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kBlackWhitePointsParams[] = {
    {"black", ParamKind::Integer, 0, 255, "0"},
    {"white", ParamKind::Integer, 0, 255, "255"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// Black and white are shares of the pixels, in percent.
inline constexpr ActionParamRule kNormalizeExParams[] = {
    {"black", ParamKind::Number, 0, 100, "0"},
    {"white", ParamKind::Number, 0, 100, "0"},
    {"expansion", ParamKind::Number, 0, 200, "1"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kAlignHistogramParams[] = {
    {"black", ParamKind::Number, 0, 100, "0"},
    {"white", ParamKind::Number, 0, 100, "0"},
    {"align", ParamKind::Number, 0, 100, "1"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kShadowHighlightParams[] = {
    {"shadow", ParamKind::Integer, -100, 100, "0"},
    {"highlight", ParamKind::Integer, -100, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kTemperatureParams[] = {
    {"value", ParamKind::Integer, -100, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kWhiteBalanceParams[] = {
    {"limit", ParamKind::Number, 0, 1, "0.01"},
    {"contrast", ParamKind::Number, 0, 1, "0.9"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kLevelsParams[] = {
    {"in_low", ParamKind::Text, 0, 0, "0,0,0,0,"},
    {"in_high", ParamKind::Text, 0, 0, "255,255,255,255,"},
    {"out_low", ParamKind::Text, 0, 0, "0,0,0,0,"},
    {"out_high", ParamKind::Text, 0, 0, "255,255,255,255,"},
    {"gamma", ParamKind::Text, 0, 0, "1,1,1,1,"},
    {"mode", ParamKind::Integer, 0, 5, "0", nullptr, nullptr,
        "0 luminance, 1 RGB, 2 RGB and luminance, 3 red, 4 green, 5 blue"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kCurvesParams[] = {
    // One curve for all channels, or one per channel.
    {"count", ParamKind::Integer, 1, 3, "1", nullptr, "1,3",
        "1 one curve for every channel, 3 one each for red, green and blue"},
    {"curve_0", ParamKind::Text, 0, 0, "0,0,1,1,"},
    // The second and third curve, read with count 3 only; left out, straight.
    {"curve_1", ParamKind::Text, 0, 0, nullptr, "0,0,1,1,"},
    {"curve_2", ParamKind::Text, 0, 0, nullptr, "0,0,1,1,"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// The keys, each checked against its table when compiled.
inline constexpr ParamKey kAdjustBrightness = paramKey(kAdjustParams, "brightness");
inline constexpr ParamKey kAdjustContrast = paramKey(kAdjustParams, "contrast");
inline constexpr ParamKey kAdjustGamma = paramKey(kAdjustParams, "gamma");
inline constexpr ParamKey kAdjustVersion = paramKey(kAdjustParams, "version");
inline constexpr ParamKey kGammasatValue = paramKey(kGammasatParams, "value");
inline constexpr ParamKey kBlackWhitePointsBlack = paramKey(kBlackWhitePointsParams, "black");
inline constexpr ParamKey kBlackWhitePointsWhite = paramKey(kBlackWhitePointsParams, "white");
inline constexpr ParamKey kNormalizeExBlack = paramKey(kNormalizeExParams, "black");
inline constexpr ParamKey kNormalizeExWhite = paramKey(kNormalizeExParams, "white");
inline constexpr ParamKey kNormalizeExExpansion = paramKey(kNormalizeExParams, "expansion");
inline constexpr ParamKey kAlignHistogramBlack = paramKey(kAlignHistogramParams, "black");
inline constexpr ParamKey kAlignHistogramWhite = paramKey(kAlignHistogramParams, "white");
inline constexpr ParamKey kAlignHistogramAlign = paramKey(kAlignHistogramParams, "align");
inline constexpr ParamKey kShadowHighlightShadow = paramKey(kShadowHighlightParams, "shadow");
inline constexpr ParamKey kShadowHighlightHighlight = paramKey(kShadowHighlightParams, "highlight");
inline constexpr ParamKey kTemperatureValue = paramKey(kTemperatureParams, "value");
inline constexpr ParamKey kWhiteBalanceLimit = paramKey(kWhiteBalanceParams, "limit");
inline constexpr ParamKey kWhiteBalanceContrast = paramKey(kWhiteBalanceParams, "contrast");
inline constexpr ParamKey kLevelsInLow = paramKey(kLevelsParams, "in_low");
inline constexpr ParamKey kLevelsInHigh = paramKey(kLevelsParams, "in_high");
inline constexpr ParamKey kLevelsOutLow = paramKey(kLevelsParams, "out_low");
inline constexpr ParamKey kLevelsOutHigh = paramKey(kLevelsParams, "out_high");
inline constexpr ParamKey kLevelsGamma = paramKey(kLevelsParams, "gamma");
inline constexpr ParamKey kLevelsMode = paramKey(kLevelsParams, "mode");
inline constexpr ParamKey kCurvesCount = paramKey(kCurvesParams, "count");
inline constexpr ParamKey kCurvesCurve0 = paramKey(kCurvesParams, "curve_0");
inline constexpr ParamKey kCurvesCurve1 = paramKey(kCurvesParams, "curve_1");
inline constexpr ParamKey kCurvesCurve2 = paramKey(kCurvesParams, "curve_2");
// The curves by number: one for all channels, or red, green and blue.
inline constexpr ParamKey kCurvesCurves[3] = {kCurvesCurve0, kCurvesCurve1, kCurvesCurve2};

// The tables of the actions that share a panel hold its keys.
static_assert(holdsParamKey(kGammasatParams, kDblValueKey), "Gammasat");
