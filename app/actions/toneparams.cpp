// The parameter tables of the tone and colour adjustments: each key, its kind,
// the range a preset may hold (at least what the panel lets a user pick, as
// far as the action takes it) and the value a new panel starts with.
#include "app/actions/paramtables.h"

#include <cstdint>

namespace {
constexpr double kIntMin = INT32_MIN, kIntMax = INT32_MAX;

// The row with a null key ends a list, so an action without settings still has that one row.
const ActionParamRule kAutomaticLevels[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kAutomaticContrast[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kNegative[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kDesaturate[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};
// In the version row the first text is what a new panel starts with and the second is what a
// missing key reads as: a new panel holds 1, while parameters without the key count as 0. Gamma
// stops at 0.01, so zero is out of range.
const ActionParamRule kAdjust[] = {
    {"brightness", ParamKind::Integer, -127, 127, "0"},
    {"contrast", ParamKind::Integer, -127, 127, "0"},
    {"gamma", ParamKind::Number, 0.01, 5, "1"},
    // Parameters from before the key read the old way.
    {"version", ParamKind::Integer, 0, 1, "1", "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kColorBalance[] = {
    {"red", ParamKind::Integer, -255, 255, "0"},
    {"green", ParamKind::Integer, -255, 255, "0"},
    {"blue", ParamKind::Integer, -255, 255, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kLogarithmicLut[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kNormalize[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kConbright[] = {
    {"value", ParamKind::Integer, 0, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kEqualize[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kGammasat[] = {
    {"value", ParamKind::Number, 0, 5, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
// Hue runs from 0 to 100, not in degrees, and has no negative half, unlike the two settings after
// it. A switch has no numeric range, so its bounds stay 0.
const ActionParamRule kHls[] = {
    {"hue", ParamKind::Integer, 0, 100, "0"},
    {"lightness", ParamKind::Integer, -100, 100, "0"},
    {"saturation", ParamKind::Integer, -100, 100, "0"},
    {"colorize", ParamKind::Switch, 0, 0, "false"},
    {nullptr, ParamKind::Integer, 0, 0},
};
// Each row bounds its own value only. Nothing here ties black to white, so black 200 with white
// 100 is within both ranges.
const ActionParamRule kBlackWhitePoints[] = {
    {"black", ParamKind::Integer, 0, 255, "0"},
    {"white", ParamKind::Integer, 0, 255, "255"},
    {nullptr, ParamKind::Integer, 0, 0},
};
// Black and white are shares of the pixels, in percent.
const ActionParamRule kNormalizeEx[] = {
    {"black", ParamKind::Number, 0, 100, "0"},
    {"white", ParamKind::Number, 0, 100, "0"},
    {"expansion", ParamKind::Number, 0, 200, "1"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kAlignHistogram[] = {
    {"black", ParamKind::Number, 0, 100, "0"},
    {"white", ParamKind::Number, 0, 100, "0"},
    {"align", ParamKind::Number, 0, 100, "1"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kShadowHighlight[] = {
    {"shadow", ParamKind::Integer, -100, 100, "0"},
    {"highlight", ParamKind::Integer, -100, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kTemperature[] = {
    {"value", ParamKind::Integer, -100, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
// Both settings are fractions from 0 to 1, not percentages as in kNormalizeEx.
const ActionParamRule kWhiteBalance[] = {
    {"limit", ParamKind::Number, 0, 1, "0.01"},
    {"contrast", ParamKind::Number, 0, 1, "0.9"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kExposure[] = {
    {"value", ParamKind::Integer, -100, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
// Each text packs four numbers in the order master, red, green, blue, with a comma after the last
// one too. A single range does not fit such a list, so the bounds are 0. The start values map 0 to
// 255 onto itself at gamma 1.
const ActionParamRule kLevels[] = {
    {"in_low", ParamKind::Text, 0, 0, "0,0,0,0,"},
    {"in_high", ParamKind::Text, 0, 0, "255,255,255,255,"},
    {"out_low", ParamKind::Text, 0, 0, "0,0,0,0,"},
    {"out_high", ParamKind::Text, 0, 0, "255,255,255,255,"},
    {"gamma", ParamKind::Text, 0, 0, "1,1,1,1,"},
    {"mode", ParamKind::Integer, 0, 5, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
// The text 1,3 lists the counts allowed, so 2 is refused although it lies between the bounds. A
// curve is a list of x,y pairs: the start value holds the points (0,0) and (1,1), a straight line.
// The later curves have no start value, as a new panel begins with count 1.
const ActionParamRule kCurves[] = {
    // One curve for all channels, or one per channel.
    {"count", ParamKind::Integer, 1, 3, "1", nullptr, "1,3"},
    {"curve_0", ParamKind::Text, 0, 0, "0,0,1,1,"},
    // The second and third curve, read with count 3 only; left out, straight.
    {"curve_1", ParamKind::Text, 0, 0, nullptr, "0,0,1,1,"},
    {"curve_2", ParamKind::Text, 0, 0, nullptr, "0,0,1,1,"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kSaturation[] = {
    {"red", ParamKind::Integer, -100, 100, "0"},
    {"green", ParamKind::Integer, -100, 100, "0"},
    {"blue", ParamKind::Integer, -100, 100, "0"},
    {"cyan", ParamKind::Integer, -100, 100, "0"},
    {"magenta", ParamKind::Integer, -100, 100, "0"},
    {"yellow", ParamKind::Integer, -100, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kMonoMixer[] = {
    {"red", ParamKind::Integer, -200, 200, "0"},
    {"green", ParamKind::Integer, -200, 200, "0"},
    {"blue", ParamKind::Integer, -200, 200, "0"},
    {"colorize", ParamKind::Switch, 0, 0, "true"},
    {"color", ParamKind::Colour, 0, 0, "#ffffff"},
    {"saturation", ParamKind::Integer, 0, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
}  // namespace

// Ties each action's display name to its rows. The name must match the one the action reports,
// such as Shadow-Highlight in toneactions.h, so a rename has to be made in both places. New
// entries go before the pair of nulls, which ends the table.
const ActionParamTable* toneParamTables() {
    // Static, so the pointer handed back stays valid until the program ends and the caller has
    // nothing to free.
    static const ActionParamTable tables[] = {
        {"Automatic levels", kAutomaticLevels},
        {"Automatic contrast", kAutomaticContrast},
        {"Negative", kNegative},
        {"Desaturate", kDesaturate},
        {"Adjust", kAdjust},
        {"Color balance", kColorBalance},
        {"Logarithmic LUT", kLogarithmicLut},
        {"Normalize", kNormalize},
        {"Conbright", kConbright},
        {"Equalize", kEqualize},
        {"Gammasat", kGammasat},
        {"HLS", kHls},
        {"Black/White Points", kBlackWhitePoints},
        {"Normalize Ex", kNormalizeEx},
        {"Align histogram", kAlignHistogram},
        {"Shadow-Highlight", kShadowHighlight},
        {"Temperature", kTemperature},
        {"White Balance", kWhiteBalance},
        {"Exposure", kExposure},
        {"Levels", kLevels},
        {"Curves", kCurves},
        {"Saturation", kSaturation},
        {"Mono Mixer", kMonoMixer},
        {nullptr, nullptr},
    };
    return tables;
}
