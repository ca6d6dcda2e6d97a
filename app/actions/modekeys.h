#pragma once
// The parameter tables of the mode actions and a constant for each key.
// The actions and their panels name a key only through these, so a key
// the table lacks does not compile.
#include "app/actions/actionparams.h"

// Each key, its kind, the range a preset may hold (at least what the panel
// lets a user pick, as far as the action takes it) and the value a new
// panel starts with.
inline constexpr ActionParamRule kChangeColorDepthParams[] = {
    {"method", ParamKind::Integer, 0, 4, "3", nullptr, nullptr,
        "0 black and white, 1 palette, 2 grey, 3 RGB (24 bits), 4 RGBA (32 bits)"},
    {"dither", ParamKind::Integer, -1, 65535, "-1", nullptr, nullptr,
        "-1 and 0 none, 1 ordered (pattern, Bayer), 2 halftone 45 degrees, 3 halftone 90 degrees, "
        "5 Floyd-Steinberg"},
    {"ncompo", ParamKind::Integer, -1, 256, "-1"},
    {"alpha", ParamKind::Integer, 0, 255, "255"},
    {"replace_alpha", ParamKind::Switch, 0, 0, "false"},
    {"back_color", ParamKind::Colour, 0, 0, "#ffffff"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kReplaceColorParams[] = {
    {"src_color", ParamKind::Colour, 0, 0, "#000000"},
    {"dst_color", ParamKind::Colour, 0, 0, "#ffffff"},
    // A distance between colours: 442 reaches from black to white.
    {"tolerance", ParamKind::Integer, 0, 442, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kTransparentColorParams[] = {
    {"color", ParamKind::Colour, 0, 0, "#ffffff"},
    {"tolerance", ParamKind::Integer, 0, 442, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kICCConvertParams[] = {
    {"input_profile", ParamKind::Text, 0, 0, ""},
    {"output_profile", ParamKind::Text, 0, 0, ""},
    {"rendering", ParamKind::Integer, 0, 3, "0", nullptr, nullptr,
        "0 perceptual, 1 relative colorimetric, 2 saturation, 3 absolute colorimetric"},
    {"ignore_embedded", ParamKind::Switch, 0, 0, "false"},
    {"black_compensation", ParamKind::Switch, 0, 0, "false"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kRemoveAlphaChannelParams[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kClearTransparentPixelsParams[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};

// The keys, each checked against its table when compiled.
inline constexpr ParamKey kChangeColorDepthMethod = paramKey(kChangeColorDepthParams, "method");
inline constexpr ParamKey kChangeColorDepthDither = paramKey(kChangeColorDepthParams, "dither");
inline constexpr ParamKey kChangeColorDepthNcompo = paramKey(kChangeColorDepthParams, "ncompo");
inline constexpr ParamKey kChangeColorDepthAlpha = paramKey(kChangeColorDepthParams, "alpha");
inline constexpr ParamKey kChangeColorDepthReplaceAlpha = paramKey(kChangeColorDepthParams, "replace_alpha");
inline constexpr ParamKey kChangeColorDepthBackColor = paramKey(kChangeColorDepthParams, "back_color");
inline constexpr ParamKey kReplaceColorSrcColor = paramKey(kReplaceColorParams, "src_color");
inline constexpr ParamKey kReplaceColorDstColor = paramKey(kReplaceColorParams, "dst_color");
inline constexpr ParamKey kReplaceColorTolerance = paramKey(kReplaceColorParams, "tolerance");
inline constexpr ParamKey kTransparentColorColor = paramKey(kTransparentColorParams, "color");
inline constexpr ParamKey kTransparentColorTolerance = paramKey(kTransparentColorParams, "tolerance");
inline constexpr ParamKey kICCConvertInputProfile = paramKey(kICCConvertParams, "input_profile");
inline constexpr ParamKey kICCConvertOutputProfile = paramKey(kICCConvertParams, "output_profile");
inline constexpr ParamKey kICCConvertRendering = paramKey(kICCConvertParams, "rendering");
inline constexpr ParamKey kICCConvertIgnoreEmbedded = paramKey(kICCConvertParams, "ignore_embedded");
inline constexpr ParamKey kICCConvertBlackCompensation = paramKey(kICCConvertParams, "black_compensation");
