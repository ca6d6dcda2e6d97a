/*
 * Sets out which settings each of the four frame actions stores and turns their keys into
 * constants. Each table goes into a catalogue entry in frameactions.cpp, while the actions read
 * single values from a preset through the constants. paramKey ties a constant to one table, so a
 * renamed key has to change in the row and in the paramKey call together. The tables are inline,
 * so all files that include them share one copy, and each ends with a row whose key is null.
 */
#pragma once
// The parameter tables of the frame actions and a constant for each key.
// The actions and their panels name a key only through these, so a key
// the table lacks does not compile.
#include "app/actions/actionparams.h"

// Each key, its kind, the range a preset may hold (at least what the panel
// lets a user pick, as far as the action takes it) and the value a new
// panel starts with.
inline constexpr ActionParamRule kBlurredFrameParams[] = {
    {"square", ParamKind::Switch, 0, 0, "true"},
    {"width", ParamKind::Integer, 2, 9999, "1024"},
    {"height", ParamKind::Integer, 2, 9999, "1024"},
    {"blur", ParamKind::Integer, 1, 100, "1"},
    {"marginX", ParamKind::Integer, 0, 9999, "0"},
    {"marginY", ParamKind::Integer, 0, 9999, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// Three frames share one pattern of radius, colour and width. Width may be -1, one below zero, and
// the second and third frames start there while the first starts at 10. The shadow direction
// numbers a 3 by 3 grid row by row: 5 is row 5 / 3 = 1, column 5 % 3 = 2, centre-right. The two
// null pointers in that row only fill the fields before its explaining text.
inline constexpr ActionParamRule kBorderParams[] = {
    {"back_color", ParamKind::Colour, 0, 0, "#ffffff"},
    {"frame1_radius", ParamKind::Integer, 0, 1048576, "0"},
    {"frame1_color", ParamKind::Colour, 0, 0, "#ffffff"},
    {"frame1_width", ParamKind::Integer, -1, 1048576, "10"},
    {"frame2_radius", ParamKind::Integer, 0, 1048576, "0"},
    {"frame2_color", ParamKind::Colour, 0, 0, "#000000"},
    {"frame2_width", ParamKind::Integer, -1, 1048576, "-1"},
    {"frame3_radius", ParamKind::Integer, 0, 1048576, "0"},
    {"frame3_color", ParamKind::Colour, 0, 0, "#ffffff"},
    {"frame3_width", ParamKind::Integer, -1, 1048576, "-1"},
    {"shadow_radius", ParamKind::Integer, 0, 127, "0"},
    {"shadow_depth", ParamKind::Integer, -1048576, 1048576, "3"},
    {"shadow_direction", ParamKind::Integer, 0, 8, "4", nullptr, nullptr,
        "0 top-left, 1 top-centre, 2 top-right, 3 centre-left, 4 centre, 5 centre-right, 6 bottom-left, "
        "7 bottom-centre, 8 bottom-right"},
    {"shadow_color", ParamKind::Colour, 0, 0, "#5a5a5a"},
    {"antialias", ParamKind::Switch, 0, 0, "false"},
    {"enlarge", ParamKind::Switch, 0, 0, "true"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// The fill colour starts with eight hex digits where the other colours have six. In Qt's order the
// first pair is alpha: 80 is 128 of 255, about half opaque black.
inline constexpr ActionParamRule kInnerFrameParams[] = {
    {"color", ParamKind::Colour, 0, 0, "#ffffff"},
    {"fill_color", ParamKind::Colour, 0, 0, "#80000000"},
    {"offset", ParamKind::Integer, 0, 1048576, "0"},
    {"width", ParamKind::Integer, -1, 1048576, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// The table is stricter than the action, which refuses only sizes below 0; a size of 0 is outside
// the range here but passes that test.
inline constexpr ActionParamRule kBorder3DParams[] = {
    {"size", ParamKind::Integer, 1, 64, "1"},
    {"color", ParamKind::Colour, 0, 0, "#ffffff"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// The keys, each checked against its table when compiled.
inline constexpr ParamKey kBlurredFrameSquare = paramKey(kBlurredFrameParams, "square");
// Width and height count only when square is off; otherwise the longer side of the picture
// replaces both.
inline constexpr ParamKey kBlurredFrameWidth = paramKey(kBlurredFrameParams, "width");
inline constexpr ParamKey kBlurredFrameHeight = paramKey(kBlurredFrameParams, "height");
// Not a radius in pixels: the action multiplies it by the longer frame side divided by 1000.
inline constexpr ParamKey kBlurredFrameBlur = paramKey(kBlurredFrameParams, "blur");
// The margin is added once to the full width, not once per side. With the picture centred, 100
// leaves about 50 more on the left and on the right.
inline constexpr ParamKey kBlurredFrameMarginX = paramKey(kBlurredFrameParams, "marginX");
inline constexpr ParamKey kBlurredFrameMarginY = paramKey(kBlurredFrameParams, "marginY");
inline constexpr ParamKey kBorderBackColor = paramKey(kBorderParams, "back_color");
inline constexpr ParamKey kBorderFrame1Radius = paramKey(kBorderParams, "frame1_radius");
inline constexpr ParamKey kBorderFrame1Color = paramKey(kBorderParams, "frame1_color");
inline constexpr ParamKey kBorderFrame1Width = paramKey(kBorderParams, "frame1_width");
inline constexpr ParamKey kBorderFrame2Radius = paramKey(kBorderParams, "frame2_radius");
inline constexpr ParamKey kBorderFrame2Color = paramKey(kBorderParams, "frame2_color");
inline constexpr ParamKey kBorderFrame2Width = paramKey(kBorderParams, "frame2_width");
inline constexpr ParamKey kBorderFrame3Radius = paramKey(kBorderParams, "frame3_radius");
inline constexpr ParamKey kBorderFrame3Color = paramKey(kBorderParams, "frame3_color");
inline constexpr ParamKey kBorderFrame3Width = paramKey(kBorderParams, "frame3_width");
inline constexpr ParamKey kBorderShadowRadius = paramKey(kBorderParams, "shadow_radius");
inline constexpr ParamKey kBorderShadowDepth = paramKey(kBorderParams, "shadow_depth");
inline constexpr ParamKey kBorderShadowDirection = paramKey(kBorderParams, "shadow_direction");
inline constexpr ParamKey kBorderShadowColor = paramKey(kBorderParams, "shadow_color");
inline constexpr ParamKey kBorderAntialias = paramKey(kBorderParams, "antialias");
inline constexpr ParamKey kBorderEnlarge = paramKey(kBorderParams, "enlarge");
// The action in frameactions.cpp reads none of the inner frame keys itself; it passes the whole
// parameter set to the drawing services, as Border does.
inline constexpr ParamKey kInnerFrameColor = paramKey(kInnerFrameParams, "color");
inline constexpr ParamKey kInnerFrameFillColor = paramKey(kInnerFrameParams, "fill_color");
inline constexpr ParamKey kInnerFrameOffset = paramKey(kInnerFrameParams, "offset");
inline constexpr ParamKey kInnerFrameWidth = paramKey(kInnerFrameParams, "width");
// Both Border 3D keys are read in two places, the action and its command line text, so a change of
// meaning affects both.
inline constexpr ParamKey kBorder3DSize = paramKey(kBorder3DParams, "size");
inline constexpr ParamKey kBorder3DColor = paramKey(kBorder3DParams, "color");
