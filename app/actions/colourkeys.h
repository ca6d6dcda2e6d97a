#pragma once
// The parameter tables of the colour actions and a constant for each key.
// The actions and their panels name a key only through these, so a key
// the table lacks does not compile.
#include "app/actions/actionparams.h"
#include "app/actions/sharedkeys.h"

// Each key, its kind, the range a preset may hold (at least what the panel
// lets a user pick, as far as the action takes it) and the value a new
// panel starts with.
inline constexpr ActionParamRule kExtractChannelParams[] = {
    {"channel", ParamKind::Integer, 0, 3, "0", nullptr, nullptr,
        "0 red, 1 green, 2 blue, 3 alpha"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kColorBalanceParams[] = {
    {"red", ParamKind::Integer, -255, 255, "0"},
    {"green", ParamKind::Integer, -255, 255, "0"},
    {"blue", ParamKind::Integer, -255, 255, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kPosterizeParams[] = {
    {"count", ParamKind::Integer, 2, 256, "256"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kSwapColorParams[] = {
    {"method", ParamKind::Integer, 0, 4, "0", nullptr, nullptr,
        "where red, green and blue go: 0 red-blue-green, 1 blue-green-red, 2 blue-red-green, "
        "3 green-red-blue, 4 green-blue-red"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kHLSParams[] = {
    {"hue", ParamKind::Integer, 0, 100, "0"},
    {"lightness", ParamKind::Integer, -100, 100, "0"},
    {"saturation", ParamKind::Integer, -100, 100, "0"},
    {"colorize", ParamKind::Switch, 0, 0, "false"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kHalftoneParams[] = {
    {"value", ParamKind::Number, 0.01, 1, "0.01"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kSaturationParams[] = {
    {"red", ParamKind::Integer, -100, 100, "0"},
    {"green", ParamKind::Integer, -100, 100, "0"},
    {"blue", ParamKind::Integer, -100, 100, "0"},
    {"cyan", ParamKind::Integer, -100, 100, "0"},
    {"magenta", ParamKind::Integer, -100, 100, "0"},
    {"yellow", ParamKind::Integer, -100, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kMonoMixerParams[] = {
    {"red", ParamKind::Integer, -200, 200, "0"},
    {"green", ParamKind::Integer, -200, 200, "0"},
    {"blue", ParamKind::Integer, -200, 200, "0"},
    {"colorize", ParamKind::Switch, 0, 0, "true"},
    {"color", ParamKind::Colour, 0, 0, "#ffffff"},
    {"saturation", ParamKind::Integer, 0, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// The keys, each checked against its table when compiled.
inline constexpr ParamKey kExtractChannelChannel = paramKey(kExtractChannelParams, "channel");
inline constexpr ParamKey kColorBalanceRed = paramKey(kColorBalanceParams, "red");
inline constexpr ParamKey kColorBalanceGreen = paramKey(kColorBalanceParams, "green");
inline constexpr ParamKey kColorBalanceBlue = paramKey(kColorBalanceParams, "blue");
inline constexpr ParamKey kPosterizeCount = paramKey(kPosterizeParams, "count");
inline constexpr ParamKey kSwapColorMethod = paramKey(kSwapColorParams, "method");
inline constexpr ParamKey kHLSHue = paramKey(kHLSParams, "hue");
inline constexpr ParamKey kHLSLightness = paramKey(kHLSParams, "lightness");
inline constexpr ParamKey kHLSSaturation = paramKey(kHLSParams, "saturation");
inline constexpr ParamKey kHLSColorize = paramKey(kHLSParams, "colorize");
inline constexpr ParamKey kHalftoneValue = paramKey(kHalftoneParams, "value");
inline constexpr ParamKey kSaturationRed = paramKey(kSaturationParams, "red");
inline constexpr ParamKey kSaturationGreen = paramKey(kSaturationParams, "green");
inline constexpr ParamKey kSaturationBlue = paramKey(kSaturationParams, "blue");
inline constexpr ParamKey kSaturationCyan = paramKey(kSaturationParams, "cyan");
inline constexpr ParamKey kSaturationMagenta = paramKey(kSaturationParams, "magenta");
inline constexpr ParamKey kSaturationYellow = paramKey(kSaturationParams, "yellow");
inline constexpr ParamKey kMonoMixerRed = paramKey(kMonoMixerParams, "red");
inline constexpr ParamKey kMonoMixerGreen = paramKey(kMonoMixerParams, "green");
inline constexpr ParamKey kMonoMixerBlue = paramKey(kMonoMixerParams, "blue");
inline constexpr ParamKey kMonoMixerColorize = paramKey(kMonoMixerParams, "colorize");
inline constexpr ParamKey kMonoMixerColor = paramKey(kMonoMixerParams, "color");
inline constexpr ParamKey kMonoMixerSaturation = paramKey(kMonoMixerParams, "saturation");

// The tables of the actions that share a panel hold its keys.
static_assert(holdsParamKey(kHalftoneParams, kDblValueKey), "Halftone");
