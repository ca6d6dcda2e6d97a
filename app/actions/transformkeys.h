#pragma once
// The parameter tables of the transform actions and a constant for each key.
// The actions and their panels name a key only through these, so a key
// the table lacks does not compile.
#include "app/actions/actionparams.h"

// Each key, its kind, the range a preset may hold (at least what the panel
// lets a user pick, as far as the action takes it) and the value a new
// panel starts with.
inline constexpr ActionParamRule kSetDPIParams[] = {
    {"x", ParamKind::Integer, 0, 9999, "0"},
    {"y", ParamKind::Integer, 0, 9999, "0"},
    {"keep", ParamKind::Switch, 0, 0, "false"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kMirrorParams[] = {
    {"method", ParamKind::Integer, 0, 1, "1", nullptr, nullptr,
        "0 vertical (top to bottom), 1 horizontal (left to right)"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kRotateParams[] = {
    {"byexif", ParamKind::Switch, 0, 0, "false"},
    {"angle", ParamKind::Number, -180, 180, "0"},
    {"smooth", ParamKind::Switch, 0, 0, "false"},
    {"crop", ParamKind::Switch, 0, 0, "false"},
    {"color", ParamKind::Colour, 0, 0, "#ffffff"},
    {"orient", ParamKind::Integer, 0, 2, "0", nullptr, nullptr,
        "0 every picture, 1 portrait pictures only, 2 landscape pictures only"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kAutomaticCropParams[] = {
    {"method", ParamKind::Integer, 0, 1, "1", nullptr, nullptr,
        "0 the colour of the corner pixel at position, 1 color"},
    {"position", ParamKind::Integer, 0, 3, "0", nullptr, nullptr,
        "0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right"},
    {"color", ParamKind::Colour, 0, 0, "#ffffff"},
    {"tolerance", ParamKind::Integer, 0, 255, "0"},
    {"mode", ParamKind::Integer, 0, 1, "0", nullptr, nullptr,
        "0 borders on the chosen edges, 1 every uniform row and column (zealous)"},
    {"edges", ParamKind::Integer, 0, 15, "15", nullptr, nullptr,
        "a sum of 1 top, 2 bottom, 4 left, 8 right"},
    {"direction", ParamKind::Integer, 0, 3, "3", nullptr, nullptr,
        "a sum of 1 rows, 2 columns"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kAspectPadParams[] = {
    {"mode", ParamKind::Integer, 0, 1, "0", nullptr, nullptr,
        "0 landscape, 1 portrait"},
    {"color", ParamKind::Colour, 0, 0, "#000000"},
    // A square: a new panel leaves a square picture as it is.
    {"ratio", ParamKind::Number, 0.1, 99.99, "1"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kAutomaticDeskewParams[] = {
    {"color", ParamKind::Colour, 0, 0, "#ffffff"},
    {"smooth", ParamKind::Switch, 0, 0, "false"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kDeInterlaceParams[] = {
    {"eliminate", ParamKind::Integer, 0, 1, "0", nullptr, nullptr,
        "0 keep the odd lines, 1 keep the even lines"},
    // Bit 2 asks for duplicated lines; without it the lines are interpolated.
    {"new_fields", ParamKind::Integer, 0, 2, "0", nullptr, "0,2",
        "0 interpolate, 2 duplicate"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kSymmetryParams[] = {
    {"method", ParamKind::Integer, 0, 3, "0", nullptr, nullptr,
        "0 horizontal, 1 vertical, 2 vertical and horizontal, 3 kaleidoscope"},
    {"angle", ParamKind::Integer, 0, 180, "0"},
    {"sides", ParamKind::Integer, 2, 99, "2"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kOffsetParams[] = {
    {"vert", ParamKind::Integer, -6000, 6000, "0"},
    {"horz", ParamKind::Integer, -6000, 6000, "0"},
    // No colour reads as black: the panel shows and the action fills with it.
    {"color", ParamKind::Colour, 0, 0, "#000000"},
    {"method", ParamKind::Integer, 0, 2, "2", nullptr, nullptr,
        "0 fill with color, 1 repeat the edge pixels, 2 wrap the picture around"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// The keys, each checked against its table when compiled.
inline constexpr ParamKey kSetDPIX = paramKey(kSetDPIParams, "x");
inline constexpr ParamKey kSetDPIY = paramKey(kSetDPIParams, "y");
inline constexpr ParamKey kSetDPIKeep = paramKey(kSetDPIParams, "keep");
inline constexpr ParamKey kMirrorMethod = paramKey(kMirrorParams, "method");
inline constexpr ParamKey kRotateByexif = paramKey(kRotateParams, "byexif");
inline constexpr ParamKey kRotateAngle = paramKey(kRotateParams, "angle");
inline constexpr ParamKey kRotateSmooth = paramKey(kRotateParams, "smooth");
inline constexpr ParamKey kRotateCrop = paramKey(kRotateParams, "crop");
inline constexpr ParamKey kRotateColor = paramKey(kRotateParams, "color");
inline constexpr ParamKey kRotateOrient = paramKey(kRotateParams, "orient");
inline constexpr ParamKey kAutomaticCropMethod = paramKey(kAutomaticCropParams, "method");
inline constexpr ParamKey kAutomaticCropPosition = paramKey(kAutomaticCropParams, "position");
inline constexpr ParamKey kAutomaticCropColor = paramKey(kAutomaticCropParams, "color");
inline constexpr ParamKey kAutomaticCropTolerance = paramKey(kAutomaticCropParams, "tolerance");
inline constexpr ParamKey kAutomaticCropMode = paramKey(kAutomaticCropParams, "mode");
inline constexpr ParamKey kAutomaticCropEdges = paramKey(kAutomaticCropParams, "edges");
inline constexpr ParamKey kAutomaticCropDirection = paramKey(kAutomaticCropParams, "direction");
inline constexpr ParamKey kAspectPadMode = paramKey(kAspectPadParams, "mode");
inline constexpr ParamKey kAspectPadColor = paramKey(kAspectPadParams, "color");
inline constexpr ParamKey kAspectPadRatio = paramKey(kAspectPadParams, "ratio");
inline constexpr ParamKey kAutomaticDeskewColor = paramKey(kAutomaticDeskewParams, "color");
inline constexpr ParamKey kAutomaticDeskewSmooth = paramKey(kAutomaticDeskewParams, "smooth");
inline constexpr ParamKey kDeInterlaceEliminate = paramKey(kDeInterlaceParams, "eliminate");
inline constexpr ParamKey kDeInterlaceNewFields = paramKey(kDeInterlaceParams, "new_fields");
inline constexpr ParamKey kSymmetryMethod = paramKey(kSymmetryParams, "method");
inline constexpr ParamKey kSymmetryAngle = paramKey(kSymmetryParams, "angle");
inline constexpr ParamKey kSymmetrySides = paramKey(kSymmetryParams, "sides");
inline constexpr ParamKey kOffsetVert = paramKey(kOffsetParams, "vert");
inline constexpr ParamKey kOffsetHorz = paramKey(kOffsetParams, "horz");
inline constexpr ParamKey kOffsetColor = paramKey(kOffsetParams, "color");
inline constexpr ParamKey kOffsetMethod = paramKey(kOffsetParams, "method");
