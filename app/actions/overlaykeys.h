#pragma once
// The parameter tables of the overlay actions and a constant for each key.
// The actions and their panels name a key only through these, so a key
// the table lacks does not compile.
#include "app/actions/actionparams.h"

// Each key, its kind, the range a preset may hold (at least what the panel
// lets a user pick, as far as the action takes it) and the value a new
// panel starts with.
inline constexpr ActionParamRule kWatermarkParams[] = {
    {"filename", ParamKind::Text, 0, 0, ""},
    {"opacity", ParamKind::Integer, 0, 100, "100"},
    {"no_alpha", ParamKind::Switch, 0, 0, "false"},
    {"position", ParamKind::Integer, 0, 8, "0", nullptr, nullptr,
        "0 top-left, 1 top-centre, 2 top-right, 3 centre-left, 4 centre, 5 centre-right, 6 bottom-left, "
        "7 bottom-centre, 8 bottom-right"},
    {"delta_x", ParamKind::Integer, -9999, 9999, "0"},
    {"delta_y", ParamKind::Integer, -9999, 9999, "0"},
    {"perc", ParamKind::Integer, 0, 100, "50"},
    {"size", ParamKind::Integer, 0, 3, "0", nullptr, nullptr,
        "0 its own size, 1 tiled, 2 stretched over the picture, 3 a percentage (perc)"},
    {"perc_mode", ParamKind::Integer, 0, 3, "0", nullptr, nullptr,
        "0 of the longest side, 1 of the shortest side, 2 of the width, 3 of the height"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kQRCodeParams[] = {
    {"text", ParamKind::Text, 0, 0, ""},
    {"position", ParamKind::Integer, 0, 8, "0", nullptr, nullptr,
        "0 top-left, 1 top-centre, 2 top-right, 3 centre-left, 4 centre, 5 centre-right, 6 bottom-left, "
        "7 bottom-centre, 8 bottom-right"},
    {"marginX", ParamKind::Integer, -9999, 9999, "0"},
    {"marginY", ParamKind::Integer, -9999, 9999, "0"},
    {"scale", ParamKind::Integer, 1, 99, "1"},
    {"border", ParamKind::Integer, 0, 99, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kAddMaskParams[] = {
    {"filename", ParamKind::Text, 0, 0, ""},
    {"color", ParamKind::Colour, 0, 0, "#000000"},
    {"opacity", ParamKind::Integer, 0, 100, "100"},
    {"blur", ParamKind::Switch, 0, 0, "false"},
    {"stretch", ParamKind::Switch, 0, 0, "true"},
    {"usealpha", ParamKind::Switch, 0, 0, "false"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// The keys, each checked against its table when compiled.
inline constexpr ParamKey kWatermarkFilename = paramKey(kWatermarkParams, "filename");
inline constexpr ParamKey kWatermarkOpacity = paramKey(kWatermarkParams, "opacity");
inline constexpr ParamKey kWatermarkNoAlpha = paramKey(kWatermarkParams, "no_alpha");
inline constexpr ParamKey kWatermarkPosition = paramKey(kWatermarkParams, "position");
inline constexpr ParamKey kWatermarkDeltaX = paramKey(kWatermarkParams, "delta_x");
inline constexpr ParamKey kWatermarkDeltaY = paramKey(kWatermarkParams, "delta_y");
inline constexpr ParamKey kWatermarkPerc = paramKey(kWatermarkParams, "perc");
inline constexpr ParamKey kWatermarkSize = paramKey(kWatermarkParams, "size");
inline constexpr ParamKey kWatermarkPercMode = paramKey(kWatermarkParams, "perc_mode");
inline constexpr ParamKey kQRCodeText = paramKey(kQRCodeParams, "text");
inline constexpr ParamKey kQRCodePosition = paramKey(kQRCodeParams, "position");
inline constexpr ParamKey kQRCodeMarginX = paramKey(kQRCodeParams, "marginX");
inline constexpr ParamKey kQRCodeMarginY = paramKey(kQRCodeParams, "marginY");
inline constexpr ParamKey kQRCodeScale = paramKey(kQRCodeParams, "scale");
inline constexpr ParamKey kQRCodeBorder = paramKey(kQRCodeParams, "border");
inline constexpr ParamKey kAddMaskFilename = paramKey(kAddMaskParams, "filename");
inline constexpr ParamKey kAddMaskColor = paramKey(kAddMaskParams, "color");
inline constexpr ParamKey kAddMaskOpacity = paramKey(kAddMaskParams, "opacity");
inline constexpr ParamKey kAddMaskBlur = paramKey(kAddMaskParams, "blur");
inline constexpr ParamKey kAddMaskStretch = paramKey(kAddMaskParams, "stretch");
inline constexpr ParamKey kAddMaskUsealpha = paramKey(kAddMaskParams, "usealpha");
