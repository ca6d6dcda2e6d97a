/*
 * Defines the stored form of a Text action as one compile-time table, then looks up each key in
 * it. A constant takes its entry from the table, so ranges and start values are edited in the row
 * alone, while renaming a key means changing the row and the lookup together. Number rows carry a
 * real range; text, switch and colour rows hold 0, 0 there. The row with a null key closes the
 * table and must stay last.
 */
#pragma once
// The parameter table of Text and a constant for each key.
// The action and its panel name a key only through these, so a key
// the table lacks does not compile.
#include "app/actions/actionparams.h"

// Each key, its kind, the range a preset may hold (at least what the panel
// lets a user pick, as far as the action takes it) and the value a new
// panel starts with.
inline constexpr ActionParamRule kTextParams[] = {
    {"text", ParamKind::Text, 0, 0, ""},
    {"position", ParamKind::Integer, 0, 8, "0", nullptr, nullptr,
        "0 top-left, 1 top-centre, 2 top-right, 3 centre-left, 4 centre, 5 centre-right, 6 bottom-left, "
        "7 bottom-centre, 8 bottom-right"},
    {"marginX", ParamKind::Integer, -9999, 9999, "0"},
    {"marginY", ParamKind::Integer, -9999, 9999, "0"},
    {"angle", ParamKind::Integer, 0, 360, "0"},
    {"fontName", ParamKind::Text, 0, 0, nullptr},
    {"fontSize", ParamKind::Number, 0, 9999, "32"},
    {"isBold", ParamKind::Switch, 0, 0, "false"},
    {"isItalic", ParamKind::Switch, 0, 0, "false"},
    {"isUnderline", ParamKind::Switch, 0, 0, "false"},
    {"isStrike", ParamKind::Switch, 0, 0, "false"},
    {"align", ParamKind::Integer, 0, 2, "0", nullptr, nullptr,
        "0 left, 1 centre, 2 right"},
    {"fontUnit", ParamKind::Integer, 0, 3, "0", nullptr, nullptr,
        "0 points, 1 percent of the height, 2 percent of the width, 3 percent of the shorter side"},
    {"antiAlias", ParamKind::Switch, 0, 0, "true"},
    {"textColor", ParamKind::Colour, 0, 0, "#ffffff"},
    {"textOpacity", ParamKind::Integer, 0, 100, "100"},
    {"fillWidth", ParamKind::Switch, 0, 0, "false"},
    {"useBorder", ParamKind::Switch, 0, 0, "false"},
    {"borderColor", ParamKind::Colour, 0, 0, "#000000"},
    {"borderOpacity", ParamKind::Integer, 0, 100, "100"},
    {"borderSize", ParamKind::Number, 0, 100, "1"},
    {"useFill", ParamKind::Switch, 0, 0, "false"},
    {"fillColor", ParamKind::Colour, 0, 0, "#000000"},
    {"fillOpacity", ParamKind::Integer, 0, 100, "100"},
    {"useOutline", ParamKind::Switch, 0, 0, "false"},
    {"outlineColor", ParamKind::Colour, 0, 0, "#000000"},
    {"outlineSize", ParamKind::Number, 0, 100, "0"},
    {"useShadow", ParamKind::Switch, 0, 0, "false"},
    {"shadowColor", ParamKind::Colour, 0, 0, "#000000"},
    {"shadowOffsetY", ParamKind::Integer, -100, 100, "3"},
    {"shadowOffsetX", ParamKind::Integer, -100, 100, "3"},
    {"shadowBlur", ParamKind::Integer, 0, 255, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// The keys, each checked against its table when compiled.
inline constexpr ParamKey kTextText = paramKey(kTextParams, "text");
// The nine places run row by row, so position / 3 is the row and position % 3 the column: 5 gives
// row 1, column 2, which is centre-right.
inline constexpr ParamKey kTextPosition = paramKey(kTextParams, "position");
// Both margins may be negative.
inline constexpr ParamKey kTextMarginX = paramKey(kTextParams, "marginX");
inline constexpr ParamKey kTextMarginY = paramKey(kTextParams, "marginY");
// Both 0 and 360 are accepted, though they are the same rotation.
inline constexpr ParamKey kTextAngle = paramKey(kTextParams, "angle");
// Has no start value in its row; textFontFamily turns a blank name into the general sans face.
inline constexpr ParamKey kTextFontName = paramKey(kTextParams, "fontName");
// Means nothing without fontUnit: 32 is a point size at unit 0, but at unit 1 it is 32 percent of
// the height, or 320 on a picture 1000 high.
inline constexpr ParamKey kTextFontSize = paramKey(kTextParams, "fontSize");
inline constexpr ParamKey kTextIsBold = paramKey(kTextParams, "isBold");
inline constexpr ParamKey kTextIsItalic = paramKey(kTextParams, "isItalic");
inline constexpr ParamKey kTextIsUnderline = paramKey(kTextParams, "isUnderline");
inline constexpr ParamKey kTextIsStrike = paramKey(kTextParams, "isStrike");
inline constexpr ParamKey kTextAlign = paramKey(kTextParams, "align");
// The numbers are those of TextSizeUnit in textaction.h, so the two must change together.
inline constexpr ParamKey kTextFontUnit = paramKey(kTextParams, "fontUnit");
// A new panel starts with this on, while a TextParams starts with it off.
inline constexpr ParamKey kTextAntiAlias = paramKey(kTextParams, "antiAlias");
inline constexpr ParamKey kTextTextColor = paramKey(kTextParams, "textColor");
// The opacities run from 0 to 100, not 0 to 255 as the alpha of an RgbaColour does.
inline constexpr ParamKey kTextTextOpacity = paramKey(kTextParams, "textOpacity");
inline constexpr ParamKey kTextFillWidth = paramKey(kTextParams, "fillWidth");
inline constexpr ParamKey kTextUseBorder = paramKey(kTextParams, "useBorder");
inline constexpr ParamKey kTextBorderColor = paramKey(kTextParams, "borderColor");
inline constexpr ParamKey kTextBorderOpacity = paramKey(kTextParams, "borderOpacity");
// A decimal like fontSize, so fractions such as 1.5 can be stored.
inline constexpr ParamKey kTextBorderSize = paramKey(kTextParams, "borderSize");
inline constexpr ParamKey kTextUseFill = paramKey(kTextParams, "useFill");
inline constexpr ParamKey kTextFillColor = paramKey(kTextParams, "fillColor");
inline constexpr ParamKey kTextFillOpacity = paramKey(kTextParams, "fillOpacity");
inline constexpr ParamKey kTextUseOutline = paramKey(kTextParams, "useOutline");
inline constexpr ParamKey kTextOutlineColor = paramKey(kTextParams, "outlineColor");
inline constexpr ParamKey kTextOutlineSize = paramKey(kTextParams, "outlineSize");
inline constexpr ParamKey kTextUseShadow = paramKey(kTextParams, "useShadow");
inline constexpr ParamKey kTextShadowColor = paramKey(kTextParams, "shadowColor");
// Signed, like the X offset, so the shadow can fall to either side of the text.
inline constexpr ParamKey kTextShadowOffsetY = paramKey(kTextParams, "shadowOffsetY");
inline constexpr ParamKey kTextShadowOffsetX = paramKey(kTextParams, "shadowOffsetX");
inline constexpr ParamKey kTextShadowBlur = paramKey(kTextParams, "shadowBlur");
