/*
 * Declares, at compile time, which parameters each effect action takes: a table per action, then a
 * constant per key, then checks against the keys of the shared panels. Each table ends in a row
 * with a null key, and a table that holds only this row describes an action without parameters.
 * The constants come after the tables because paramKey looks a name up in its table. The checks at
 * the end tie the Waves, Retro and Fantasy tables to keys declared outside them, so a rename on
 * one side alone stops the build. Everything is inline constexpr, so all sources that include the
 * header share one object for each table and constant.
 */
#pragma once
// The parameter tables of the effect actions and a constant for each key.
// The actions and their panels name a key only through these, so a key
// the table lacks does not compile.
#include "app/actions/actionparams.h"
#include "app/actions/sharedkeys.h"

// Each key, its kind, the range a preset may hold (at least what the panel
// lets a user pick, as far as the action takes it) and the value a new
// panel starts with.
inline constexpr ActionParamRule kAutomaticLevelsParams[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};

// The closing row is needed even with nothing before it: C++ has no arrays of length zero, and the
// null key is what marks the end, as the array carries no separate count.
inline constexpr ActionParamRule kAutomaticContrastParams[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kNegativeParams[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kDesaturateParams[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kLogarithmicLUTParams[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kNormalizeParams[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};

// The start value is text whatever the kind of the row. Keep it within the two bounds when either
// changes; here "0" is the lower bound itself.
inline constexpr ActionParamRule kConbrightParams[] = {
    {"value", ParamKind::Integer, 0, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kEqualizeParams[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kSepiaParams[] = {
    {"value", ParamKind::Integer, 0, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// The upper bound is 255, not the 100 of the sepia and brightness rows, so a row copied from one
// of those would cut off everything from 101 up.
inline constexpr ActionParamRule kSolarizeParams[] = {
    {"value", ParamKind::Integer, 0, 255, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// The range runs to both sides of zero, so code that handles this value must expect negative
// numbers; the start value 0 lies in the middle, not at the lower end.
inline constexpr ActionParamRule kExposureParams[] = {
    {"value", ParamKind::Integer, -100, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// The kinds differ within the table: radius takes whole numbers, while amount and threshold take
// fractions. The start amount of 0.5 would not fit an Integer row.
inline constexpr ActionParamRule kUnsharpMaskParams[] = {
    {"radius", ParamKind::Integer, 0, 100, "3"},
    {"amount", ParamKind::Number, 0, 10, "0.5"},
    {"threshold", ParamKind::Number, 0, 10, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kEnhanceDetailParams[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kEnhanceFocusParams[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kEnhanceEdgesParams[] = {
    {"value", ParamKind::Integer, 0, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kFocusRestorationParams[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};

// Fields are filled by position. The two nulls hold the places between the start value and the
// description, so that the text lands in the eighth field. The text names one choice for each
// number from 0 to 2, so a new choice needs both a higher bound and a new entry in the text.
inline constexpr ActionParamRule kEdgeDetectParams[] = {
    {"type", ParamKind::Integer, 0, 2, "0", nullptr, nullptr,
        "0 light, 1 medium, 2 heavy"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kEmbossParams[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kEmbossMoreParams[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};

// The row gives bounds but no step, so an even size such as 4 is as much in range as 3 or 5. The
// Gaussian, maximum, minimum and both median tables repeat this row; each is a separate table, so
// a changed limit has to be carried over by hand if they are to stay alike.
inline constexpr ActionParamRule kAverageParams[] = {
    {"size", ParamKind::Integer, 3, 13, "3"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kBlurParams[] = {
    {"value", ParamKind::Integer, 0, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kSoftenParams[] = {
    {"value", ParamKind::Integer, 0, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kGaussianBlurParams[] = {
    {"size", ParamKind::Integer, 3, 13, "3"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kMaximumParams[] = {
    {"size", ParamKind::Integer, 3, 13, "3"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kMinimumParams[] = {
    {"size", ParamKind::Integer, 3, 13, "3"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kMedianBoxParams[] = {
    {"size", ParamKind::Integer, 3, 13, "3"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kMedianCrossParams[] = {
    {"size", ParamKind::Integer, 3, 13, "3"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kSharpenParams[] = {
    {"value", ParamKind::Integer, 0, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kReduceNoiseParams[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};

// One value row serves all four types, as a row cannot make its range depend on another key. The
// bounds therefore have to cover the widest need: 0.01 is in range for Gaussian noise too, not
// only for Poisson.
inline constexpr ActionParamRule kAddNoiseParams[] = {
    {"type", ParamKind::Integer, 0, 3, "0", nullptr, nullptr,
        "0 Gaussian, 1 Laplacian, 2 Poisson, 3 uniform"},
    // Poisson noise goes down to 0.01.
    {"value", ParamKind::Number, 0.01, 255, "0.1"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// A Switch row has no range, so its two bounds are 0 and only fill their places; its start value
// is the word "false". The power row stops at 0.01, which keeps zero out of range.
inline constexpr ActionParamRule kOldCameraParams[] = {
    {"power", ParamKind::Number, 0.01, 99.99, "1"},
    {"sepia", ParamKind::Switch, 0, 0, "false"},
    {"shadow", ParamKind::Switch, 0, 0, "false"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// The offsets are whole numbers that may be negative, with 0 in the middle. The colour row leaves
// its bounds at 0 like a switch, and its start value is a colour written as text, here black.
inline constexpr ActionParamRule kVignettingParams[] = {
    {"power", ParamKind::Number, 0.01, 99.99, "4"},
    {"radius", ParamKind::Number, 0.01, 5, "1.6"},
    {"xoffset", ParamKind::Integer, -1000, 1000, "0"},
    {"yoffset", ParamKind::Integer, -1000, 1000, "0"},
    {"color", ParamKind::Colour, 0, 0, "#000000"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// The range begins at 1, so the start value is "1"; the "0" used in many other tables would lie
// outside it.
inline constexpr ActionParamRule kMosaicParams[] = {
    {"value", ParamKind::Integer, 1, 64, "1"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kSliceParams[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kTileParams[] = {
    {"value", ParamKind::Integer, 1, 64, "1"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kShearParams[] = {
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kOilPaintingParams[] = {
    {"value", ParamKind::Integer, 0, 16, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// Same key and limits as the table above, but a table of its own, so that each action has its own
// key constant and its limits can change alone.
inline constexpr ActionParamRule kOilPainting2Params[] = {
    {"value", ParamKind::Integer, 0, 16, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// The last value is 359, so 360 is out of range here, whereas value2 of the Waves table does take
// 360.
inline constexpr ActionParamRule kSwirlParams[] = {
    {"value", ParamKind::Integer, 0, 359, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kSpreadParams[] = {
    {"value", ParamKind::Integer, 1, 32, "1"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kLensParams[] = {
    {"value", ParamKind::Integer, 0, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// The numbered names are those of a panel shared with other actions, and the checks at the end of
// the header hold the table to them. The three ranges differ: value1 cannot be 0, while value2 and
// value3 can, and value3 starts at 1 rather than at its lower bound.
inline constexpr ActionParamRule kWavesParams[] = {
    {"value1", ParamKind::Number, 1, 300, "1"},
    {"value2", ParamKind::Number, 0, 360, "0"},
    {"value3", ParamKind::Number, 0, 100, "1"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kBandParams[] = {
    {"value", ParamKind::Integer, 0, 100, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// A count below 2 is out of range, and 2 is also the start value.
inline constexpr ActionParamRule kPhotoSpreadParams[] = {
    {"count", ParamKind::Integer, 2, 20, "2"},
    {"angle", ParamKind::Number, 0, 45, "0"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// The description is two adjacent literals that the compiler joins, so the comma and space that
// end the first are needed: without them the text would read "8 Retro 89 Retro 9". Power may be 0
// here, unlike the power of the old camera and vignetting tables, which begins at 0.01.
inline constexpr ActionParamRule kRetroParams[] = {
    {"effect", ParamKind::Integer, 0, 11, "0", nullptr, nullptr,
        "0 Retro 0, 1 Retro 1, 2 Retro 2, 3 Retro 3, 4 Retro 4, 5 Retro 5, 6 Retro 6, 7 Retro 7, 8 Retro 8, "
        "9 Retro 9, 10 Retro 10, 11 Retro 11"},
    {"power", ParamKind::Number, 0, 99.99, "1"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// The numbers follow the index order of applyFantasyEffect, so a look that is moved or inserted
// there must be moved in this text as well, or the description names the wrong look.
inline constexpr ActionParamRule kFantasyParams[] = {
    {"effect", ParamKind::Integer, 0, 12, "0", nullptr, nullptr,
        "0 PhotoBar, 1 Pop (posterized), 2 Pop, 3 Hope, 4 Stamp, 5 Charcoal, 6 Thermal 1, 7 Thermal 2, "
        "8 Tritone, 9 Silver, 10 XRay, 11 Mars, 12 Night vision"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// Blur and opacity have the same range but different start values: opacity begins at its upper
// bound and blur at 30. Both rows apply whichever method is chosen.
inline constexpr ActionParamRule kBloomParams[] = {
    {"method", ParamKind::Integer, 0, 2, "0", nullptr, nullptr,
        "0 a contrasty glow in soft light, 1 a blurred copy in screen, 2 a blurred copy in a soft light"},
    {"blur", ParamKind::Integer, 0, 100, "30"},
    {"opacity", ParamKind::Integer, 0, 100, "100"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kCrystallizeParams[] = {
    {"method", ParamKind::Integer, 0, 4, "0", nullptr, nullptr,
        "0 random, 1 square, 2 hexagonal, 3 octagonal, 4 triangular"},
    {"scale", ParamKind::Number, 1, 100, "10"},
    {"random", ParamKind::Number, 0, 100, "0"},
    {"edge", ParamKind::Number, 0, 1, "0"},
    {"fade", ParamKind::Switch, 0, 0, "false"},
    {nullptr, ParamKind::Integer, 0, 0},
};

inline constexpr ActionParamRule kPointillizeParams[] = {
    {"value", ParamKind::Integer, 3, 100, "3"},
    {nullptr, ParamKind::Integer, 0, 0},
};

// The keys, each checked against its table when compiled.
inline constexpr ParamKey kConbrightValue = paramKey(kConbrightParams, "value");
// The check catches a name the table lacks, not a wrong table: many tables have a key called
// "value", so naming kBlurParams here would still compile. Keep the table in step with the
// constant's name.
inline constexpr ParamKey kSepiaValue = paramKey(kSepiaParams, "value");
inline constexpr ParamKey kSolarizeValue = paramKey(kSolarizeParams, "value");
inline constexpr ParamKey kExposureValue = paramKey(kExposureParams, "value");
inline constexpr ParamKey kUnsharpMaskRadius = paramKey(kUnsharpMaskParams, "radius");
inline constexpr ParamKey kUnsharpMaskAmount = paramKey(kUnsharpMaskParams, "amount");
inline constexpr ParamKey kUnsharpMaskThreshold = paramKey(kUnsharpMaskParams, "threshold");
inline constexpr ParamKey kEnhanceEdgesValue = paramKey(kEnhanceEdgesParams, "value");
inline constexpr ParamKey kEdgeDetectType = paramKey(kEdgeDetectParams, "type");
inline constexpr ParamKey kAverageSize = paramKey(kAverageParams, "size");
inline constexpr ParamKey kBlurValue = paramKey(kBlurParams, "value");
inline constexpr ParamKey kSoftenValue = paramKey(kSoftenParams, "value");
inline constexpr ParamKey kGaussianBlurSize = paramKey(kGaussianBlurParams, "size");
inline constexpr ParamKey kMaximumSize = paramKey(kMaximumParams, "size");
inline constexpr ParamKey kMinimumSize = paramKey(kMinimumParams, "size");
inline constexpr ParamKey kMedianBoxSize = paramKey(kMedianBoxParams, "size");
inline constexpr ParamKey kMedianCrossSize = paramKey(kMedianCrossParams, "size");
inline constexpr ParamKey kSharpenValue = paramKey(kSharpenParams, "value");
// Edge detect has a "type" key as well, with a range that ends at 2 instead of 3, which is why
// each table gets its own constant for the same word.
inline constexpr ParamKey kAddNoiseType = paramKey(kAddNoiseParams, "type");
inline constexpr ParamKey kAddNoiseValue = paramKey(kAddNoiseParams, "value");
inline constexpr ParamKey kOldCameraPower = paramKey(kOldCameraParams, "power");
inline constexpr ParamKey kOldCameraSepia = paramKey(kOldCameraParams, "sepia");
inline constexpr ParamKey kOldCameraShadow = paramKey(kOldCameraParams, "shadow");
inline constexpr ParamKey kVignettingPower = paramKey(kVignettingParams, "power");
inline constexpr ParamKey kVignettingRadius = paramKey(kVignettingParams, "radius");
inline constexpr ParamKey kVignettingXoffset = paramKey(kVignettingParams, "xoffset");
inline constexpr ParamKey kVignettingYoffset = paramKey(kVignettingParams, "yoffset");
inline constexpr ParamKey kVignettingColor = paramKey(kVignettingParams, "color");
inline constexpr ParamKey kMosaicValue = paramKey(kMosaicParams, "value");
inline constexpr ParamKey kTileValue = paramKey(kTileParams, "value");
inline constexpr ParamKey kOilPaintingValue = paramKey(kOilPaintingParams, "value");
inline constexpr ParamKey kOilPainting2Value = paramKey(kOilPainting2Params, "value");
inline constexpr ParamKey kSwirlValue = paramKey(kSwirlParams, "value");
inline constexpr ParamKey kSpreadValue = paramKey(kSpreadParams, "value");
inline constexpr ParamKey kLensValue = paramKey(kLensParams, "value");
inline constexpr ParamKey kWavesValue1 = paramKey(kWavesParams, "value1");
inline constexpr ParamKey kWavesValue2 = paramKey(kWavesParams, "value2");
inline constexpr ParamKey kWavesValue3 = paramKey(kWavesParams, "value3");
inline constexpr ParamKey kBandValue = paramKey(kBandParams, "value");
inline constexpr ParamKey kPhotoSpreadCount = paramKey(kPhotoSpreadParams, "count");
inline constexpr ParamKey kPhotoSpreadAngle = paramKey(kPhotoSpreadParams, "angle");
inline constexpr ParamKey kRetroEffect = paramKey(kRetroParams, "effect");
inline constexpr ParamKey kRetroPower = paramKey(kRetroParams, "power");
inline constexpr ParamKey kFantasyEffect = paramKey(kFantasyParams, "effect");
inline constexpr ParamKey kBloomMethod = paramKey(kBloomParams, "method");
inline constexpr ParamKey kBloomBlur = paramKey(kBloomParams, "blur");
inline constexpr ParamKey kBloomOpacity = paramKey(kBloomParams, "opacity");
inline constexpr ParamKey kCrystallizeMethod = paramKey(kCrystallizeParams, "method");
inline constexpr ParamKey kCrystallizeScale = paramKey(kCrystallizeParams, "scale");
inline constexpr ParamKey kCrystallizeRandom = paramKey(kCrystallizeParams, "random");
inline constexpr ParamKey kCrystallizeEdge = paramKey(kCrystallizeParams, "edge");
inline constexpr ParamKey kCrystallizeFade = paramKey(kCrystallizeParams, "fade");
inline constexpr ParamKey kPointillizeValue = paramKey(kPointillizeParams, "value");

// The tables of the actions that share a panel hold its keys.
static_assert(holdsParamKey(kWavesParams, kThreeValueKeys[0]), "Waves");
// The table has just three keys, one for each shared key, so renaming any of them here without
// changing kThreeValueKeys stops the build.
static_assert(holdsParamKey(kWavesParams, kThreeValueKeys[1]), "Waves");
static_assert(holdsParamKey(kWavesParams, kThreeValueKeys[2]), "Waves");
// Retro and Fantasy are checked against one and the same key. The only name their tables have in
// common is "effect", so it cannot be renamed in one of them alone; Retro's power is outside this
// check.
static_assert(holdsParamKey(kRetroParams, kLookEffectKey), "Retro");
static_assert(holdsParamKey(kFantasyParams, kLookEffectKey), "Fantasy");
