// The parameter tables of the text, pictures, masks, codes and frames added to the picture: each key, its kind,
// the range a preset may hold (at least what the panel lets a user pick, as
// far as the action takes it) and the value a new panel starts with.
#include "app/actions/paramtables.h"

#include <cstdint>

namespace {
constexpr double kIntMin = INT32_MIN, kIntMax = INT32_MAX;

// In each row the numbers after the kind are the lowest and highest value, and the text after them
// is the starting value, written as a string even for integers. Text, switch and colour rows carry
// 0, 0 because they have no numeric range. The row with a null key ends the table, so new rows go
// above it.
const ActionParamRule kBlurredFrame[] = {
    {"square", ParamKind::Switch, 0, 0, "true"},
    {"width", ParamKind::Integer, 2, 9999, "1024"},
    {"height", ParamKind::Integer, 2, 9999, "1024"},
    {"blur", ParamKind::Integer, 1, 100, "1"},
    {"marginX", ParamKind::Integer, 0, 9999, "0"},
    {"marginY", ParamKind::Integer, 0, 9999, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
// The font name starts as null, not as the empty string the text key has, so code that reads the
// starting values must allow for a null pointer. Border, fill, outline and shadow each have a
// switch that starts off, with their colours and sizes kept in separate keys.
const ActionParamRule kText[] = {
    {"text", ParamKind::Text, 0, 0, ""},
    {"position", ParamKind::Integer, 0, 8, "0"},
    {"marginX", ParamKind::Integer, -9999, 9999, "0"},
    {"marginY", ParamKind::Integer, -9999, 9999, "0"},
    {"angle", ParamKind::Integer, 0, 360, "0"},
    {"fontName", ParamKind::Text, 0, 0, nullptr},
    {"fontSize", ParamKind::Number, 0, 9999, "32"},
    {"isBold", ParamKind::Switch, 0, 0, "false"},
    {"isItalic", ParamKind::Switch, 0, 0, "false"},
    {"isUnderline", ParamKind::Switch, 0, 0, "false"},
    {"isStrike", ParamKind::Switch, 0, 0, "false"},
    {"align", ParamKind::Integer, 0, 2, "0"},
    {"fontUnit", ParamKind::Integer, 0, 3, "0"},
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
// Has the same keys, ranges and starting values as kWatermarkParams in overlaykeys.h, without the
// notes on the values; a change made in one does not reach the other. ProcessConvertWatermark
// reads perc and perc_mode only when size is 3. A perc of 0 is within the range and leaves the
// mark at its own size.
const ActionParamRule kWatermark[] = {
    {"filename", ParamKind::Text, 0, 0, ""},
    {"opacity", ParamKind::Integer, 0, 100, "100"},
    {"no_alpha", ParamKind::Switch, 0, 0, "false"},
    {"position", ParamKind::Integer, 0, 8, "0"},
    {"delta_x", ParamKind::Integer, -9999, 9999, "0"},
    {"delta_y", ParamKind::Integer, -9999, 9999, "0"},
    {"perc", ParamKind::Integer, 0, 100, "50"},
    {"size", ParamKind::Integer, 0, 3, "0"},
    {"perc_mode", ParamKind::Integer, 0, 3, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
// Mirrors kQRCodeParams in overlaykeys.h, so edit both together. The lower bounds of scale and
// border match what ProcessConvertQRcode accepts. At the upper bounds the largest symbol, 177
// modules, would take 99 * 177 + 2 * 99 = 17721 pixels, still under that action's cap of 32768.
const ActionParamRule kQrCode[] = {
    {"text", ParamKind::Text, 0, 0, ""},
    {"position", ParamKind::Integer, 0, 8, "0"},
    {"marginX", ParamKind::Integer, -9999, 9999, "0"},
    {"marginY", ParamKind::Integer, -9999, 9999, "0"},
    {"scale", ParamKind::Integer, 1, 99, "1"},
    {"border", ParamKind::Integer, 0, 99, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
// Frame widths may go down to -1 while the radii stop at 0. Only the first frame starts with a
// positive width, 10; the other two start at -1, which cannot be taken as a length.
const ActionParamRule kBorder[] = {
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
    {"shadow_direction", ParamKind::Integer, 0, 8, "4"},
    {"shadow_color", ParamKind::Colour, 0, 0, "#5a5a5a"},
    {"antialias", ParamKind::Switch, 0, 0, "false"},
    {"enlarge", ParamKind::Switch, 0, 0, "true"},
    {nullptr, ParamKind::Integer, 0, 0},
};
// The fill colour has eight digits: in Qt's #AARRGGBB order it is black with alpha 128 of 255,
// about half transparent.
const ActionParamRule kInnerFrame[] = {
    {"color", ParamKind::Colour, 0, 0, "#ffffff"},
    {"fill_color", ParamKind::Colour, 0, 0, "#80000000"},
    {"offset", ParamKind::Integer, 0, 1048576, "0"},
    {"width", ParamKind::Integer, -1, 1048576, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kBorder3D[] = {
    {"size", ParamKind::Integer, 1, 64, "1"},
    {"color", ParamKind::Colour, 0, 0, "#ffffff"},
    {nullptr, ParamKind::Integer, 0, 0},
};
// Mirrors kAddMaskParams in overlaykeys.h. Opacity is a percentage and goes to effectMask as one,
// clamped but not rescaled.
const ActionParamRule kAddMask[] = {
    {"filename", ParamKind::Text, 0, 0, ""},
    {"color", ParamKind::Colour, 0, 0, "#000000"},
    {"opacity", ParamKind::Integer, 0, 100, "100"},
    {"blur", ParamKind::Switch, 0, 0, "false"},
    {"stretch", ParamKind::Switch, 0, 0, "true"},
    {"usealpha", ParamKind::Switch, 0, 0, "false"},
    {nullptr, ParamKind::Integer, 0, 0},
};
}  // namespace

// Pairs each action's name with its table. The names Watermark, QR Code and Add mask are the same
// strings that name() returns in overlayactions.h, so renaming an action means changing both.
const ActionParamTable* overlayParamTables() {
    // Static, so the returned pointer stays valid after the call and the caller has nothing to
    // free. No count is returned: a reader stops at the entry with the null name, which must stay
    // last.
    static const ActionParamTable tables[] = {
        {"Blurred frame", kBlurredFrame},
        {"Text", kText},
        {"Watermark", kWatermark},
        {"QR Code", kQrCode},
        {"Border", kBorder},
        {"Inner Frame", kInnerFrame},
        {"Border 3D", kBorder3D},
        {"Add mask", kAddMask},
        {nullptr, nullptr},
    };
    return tables;
}
