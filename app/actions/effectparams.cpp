// The parameter tables of the blur, sharpening, noise, pixelating and stylizing effects: each key, its kind,
// the range a preset may hold (at least what the panel lets a user pick, as
// far as the action takes it) and the value a new panel starts with.
#include "app/actions/paramtables.h"

#include <cstdint>

namespace {
constexpr double kIntMin = INT32_MIN, kIntMax = INT32_MAX;

// The row with the null key ends the list. effectParamTables hands each array on as a plain
// pointer, which drops its length, so that row must stay last and new rows go above it. Both
// limits belong to the range: Posterize starts at 256, its own upper limit.
const ActionParamRule kPosterize[] = {
    {"count", ParamKind::Integer, 2, 256, "256"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kSepia[] = {
    {"value", ParamKind::Integer, 0, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kSolarize[] = {
    {"value", ParamKind::Integer, 0, 255, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kUnsharpMask[] = {
    {"radius", ParamKind::Integer, 0, 100, "3"},
    {"amount", ParamKind::Number, 0, 10, "0.5"},
    {"threshold", ParamKind::Number, 0, 10, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
// A table that holds the closing row alone describes an effect without parameters. It is still
// needed, because a null table pointer in effectParamTables belongs to the entry that ends the
// whole list.
const ActionParamRule kEnhanceDetail[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kEnhanceFocus[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kEnhanceEdges[] = {
    {"value", ParamKind::Integer, 0, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kFocusRestoration[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};
// The type is a choice by number: 0 to 2 allows three, and a further type needs a higher upper
// limit here before a preset may hold it.
const ActionParamRule kEdgeDetect[] = {
    {"type", ParamKind::Integer, 0, 2, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kEmboss[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kEmbossMore[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};
// The six tables with a size key (this one, Gaussian blur, maximum, minimum and the two medians)
// hold equal rows but are separate arrays, so a new limit for one leaves the others as they are.
const ActionParamRule kAverage[] = {
    {"size", ParamKind::Integer, 3, 13, "3"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kBlur[] = {
    {"value", ParamKind::Integer, 0, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kSoften[] = {
    {"value", ParamKind::Integer, 0, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kGaussianBlur[] = {
    {"size", ParamKind::Integer, 3, 13, "3"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kMaximum[] = {
    {"size", ParamKind::Integer, 3, 13, "3"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kMinimum[] = {
    {"size", ParamKind::Integer, 3, 13, "3"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kMedianBox[] = {
    {"size", ParamKind::Integer, 3, 13, "3"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kMedianCross[] = {
    {"size", ParamKind::Integer, 3, 13, "3"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kSharpen[] = {
    {"value", ParamKind::Integer, 0, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kReduceNoise[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};
// A rule cannot make its range depend on another row, so the one value range has to serve all four
// types, 0 to 3. That is why its lower limit is the smallest that one of them needs.
const ActionParamRule kAddNoise[] = {
    {"type", ParamKind::Integer, 0, 3, "0"},
    // Poisson noise goes down to 0.01.
    {"value", ParamKind::Number, 0.01, 255, "0.1"},
    {nullptr, ParamKind::Integer, 0, 0},
};
// A switch has no numeric range, so both its limits are 0 and only the start text, "false" or
// "true", carries meaning. Power begins at 0.01 and so cannot be zero within its range.
const ActionParamRule kOldCamera[] = {
    {"power", ParamKind::Number, 0.01, 99.99, "1"},
    {"sepia", ParamKind::Switch, 0, 0, "false"},
    {"shadow", ParamKind::Switch, 0, 0, "false"},
    {nullptr, ParamKind::Integer, 0, 0},
};
// The offsets are signed and start in the middle of their range, so a preset can hold a shift of
// up to 1000 either way.
const ActionParamRule kVignetting[] = {
    {"power", ParamKind::Number, 0.01, 99.99, "4"},
    {"radius", ParamKind::Number, 0.01, 5, "1.6"},
    {"xoffset", ParamKind::Integer, -1000, 1000, "0"},
    {"yoffset", ParamKind::Integer, -1000, 1000, "0"},
    {"color", ParamKind::Colour, 0, 0, "#000000"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kMosaic[] = {
    {"value", ParamKind::Integer, 1, 64, "1"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kSlice[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kTile[] = {
    {"value", ParamKind::Integer, 1, 64, "1"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kShear[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kOilPainting[] = {
    {"value", ParamKind::Integer, 0, 16, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kOilPainting2[] = {
    {"value", ParamKind::Integer, 0, 16, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kSwirl[] = {
    {"value", ParamKind::Integer, 0, 359, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kSpread[] = {
    {"value", ParamKind::Integer, 1, 32, "1"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kLens[] = {
    {"value", ParamKind::Integer, 0, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kWaves[] = {
    {"value1", ParamKind::Number, 1, 300, "1"},
    {"value2", ParamKind::Number, 0, 360, "0"},
    {"value3", ParamKind::Number, 0, 100, "1"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kBand[] = {
    {"value", ParamKind::Integer, 0, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
// Here value is a fraction up to 1, not a whole number up to 100 as in kBand, so a number carried
// over from there, say 50, lies outside the range.
const ActionParamRule kHalftone[] = {
    {"value", ParamKind::Number, 0.01, 1, "0.01"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kPhotoSpread[] = {
    {"count", ParamKind::Integer, 2, 20, "2"},
    {"angle", ParamKind::Number, 0, 45, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kRetro[] = {
    {"effect", ParamKind::Integer, 0, 11, "0"},
    {"power", ParamKind::Number, 0, 99.99, "1"},
    {nullptr, ParamKind::Integer, 0, 0},
};
// These rows repeat kFilmSimulationParams in filmsimkeys.h, from which the action takes its keys,
// so a changed key, range or start value has to be entered in both. The start of clut is null
// because the path depends on the files present when the program runs; firstFilmTable looks it up.
const ActionParamRule kFilmSimulation[] = {
    {"intensity", ParamKind::Integer, 0, 100, "100"},
    // The panel's own: the first film of the add-on folder.
    {"clut", ParamKind::Text, 0, 0, nullptr},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kFantasy[] = {
    {"effect", ParamKind::Integer, 0, 12, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kBloom[] = {
    {"method", ParamKind::Integer, 0, 2, "0"},
    {"blur", ParamKind::Integer, 0, 100, "30"},
    {"opacity", ParamKind::Integer, 0, 100, "100"},
    {nullptr, ParamKind::Integer, 0, 0},
};
// Method picks one of five, 0 to 4. Edge is a fraction up to 1 while random runs to 100, so their
// numbers are not on the same scale.
const ActionParamRule kCrystallize[] = {
    {"method", ParamKind::Integer, 0, 4, "0"},
    {"scale", ParamKind::Number, 1, 100, "10"},
    {"random", ParamKind::Number, 0, 100, "0"},
    {"edge", ParamKind::Number, 0, 1, "0"},
    {"fade", ParamKind::Switch, 0, 0, "false"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kPointillize[] = {
    {"value", ParamKind::Integer, 3, 100, "3"},
    {nullptr, ParamKind::Integer, 0, 0},
};
}  // namespace

// Returns the first entry of a list that pairs an effect's name with its rows. No count comes with
// it, so a caller has to stop at the entry whose two pointers are null, and a new effect goes
// above that entry. The list is static: the pointer stays valid after the return and must not be
// freed. "Film Simulation" is spelled here just as in its catalogue entry in filmsim.cpp.
const ActionParamTable* effectParamTables() {
    static const ActionParamTable tables[] = {
        {"Posterize", kPosterize},
        {"Sepia", kSepia},
        {"Solarize", kSolarize},
        {"Unsharp Mask", kUnsharpMask},
        {"Enhance detail", kEnhanceDetail},
        {"Enhance focus", kEnhanceFocus},
        {"Enhance edges", kEnhanceEdges},
        {"Focus restoration", kFocusRestoration},
        {"Edge detect", kEdgeDetect},
        {"Emboss", kEmboss},
        {"Emboss more", kEmbossMore},
        {"Average", kAverage},
        {"Blur", kBlur},
        {"Soften", kSoften},
        {"Gaussian blur", kGaussianBlur},
        {"Maximum", kMaximum},
        {"Minimum", kMinimum},
        {"Median box", kMedianBox},
        {"Median cross", kMedianCross},
        {"Sharpen", kSharpen},
        {"Reduce noise", kReduceNoise},
        {"Add noise", kAddNoise},
        {"Old camera", kOldCamera},
        {"Vignetting", kVignetting},
        {"Mosaic", kMosaic},
        {"Slice", kSlice},
        {"Tile", kTile},
        {"Shear", kShear},
        {"Oil painting", kOilPainting},
        {"Oil painting 2", kOilPainting2},
        {"Swirl", kSwirl},
        {"Spread", kSpread},
        {"Lens", kLens},
        {"Waves", kWaves},
        {"Band", kBand},
        {"Halftone", kHalftone},
        {"Photo Spread", kPhotoSpread},
        {"Retro", kRetro},
        {"Film Simulation", kFilmSimulation},
        {"Fantasy", kFantasy},
        {"Bloom", kBloom},
        {"Crystallize", kCrystallize},
        {"Pointillize", kPointillize},
        {nullptr, nullptr},
    };
    return tables;
}
