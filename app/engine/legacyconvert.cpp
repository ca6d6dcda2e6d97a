/*
 * Turns the records of an old plain-text script into action instances that carry a full parameter
 * list. A record's row leads to its command keyword, the keyword to an entry of kConversions, and
 * that entry to a catalogue action and a list of keys. legacyParams starts from the action's
 * default parameters and overwrites the listed keys with what legacyValue reads from the record.
 * The key lists are checked against the actions' tables at compile time, while the prototypes are
 * looked up at run time in the catalogue the caller passes. A command without a conversion or a
 * prototype is reported on standard error and dropped.
 */
#include "app/engine/legacyconvert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "app/actions/catalogue.h"
#include "app/actions/colourkeys.h"
#include "app/actions/effectkeys.h"
#include "app/actions/framekeys.h"
#include "app/actions/geometrykeys.h"
#include "app/actions/metadatakeys.h"
#include "app/actions/modekeys.h"
#include "app/actions/overlaykeys.h"
#include "app/actions/paramtables.h"
#include "app/actions/processbase.h"
#include "app/actions/sharedkeys.h"
#include "app/actions/textkeys.h"
#include "app/actions/tonekeys.h"
#include "app/actions/transformkeys.h"

namespace {
// Works in two steps: the catalogue table gives the name of the entry with this class and switch,
// then the prototype list is searched for that name. Both strings are passed to strcmp, so neither
// may be null. Entries without a switch are passed over before the comparison for the same reason.
ProcessBase* findFamilyPrototype(const QList<ProcessBase*>& catalogue, const char* className, const char* flag) {
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    for (int i = 0; i < kActionCatalogueSize; ++i) {
        const ActionCatalogueEntry& e = entries[i];
        if (!e.flag || std::strcmp(e.className, className) != 0 || std::strcmp(e.flag, flag) != 0) continue;
        for (ProcessBase* p : catalogue)
            if (std::strcmp(p->name(), e.name) == 0) return p;
        // The first entry that fits decides. If its name has no prototype in the list, the search
        // ends with null and does not try later entries.
        return nullptr;
    }
    return nullptr;
}

// The comparison is exact, case included, and the first prototype of that name wins. Null tells
// the caller that the catalogue passed in lacks the action.
ProcessBase* findByName(const QList<ProcessBase*>& catalogue, const char* name) {
    for (ProcessBase* p : catalogue)
        if (std::strcmp(p->name(), name) == 0) return p;
    return nullptr;
}

// Script colours are plain 32-bit integers, so each channel is brought into 0 to 255 first: 300
// becomes 255 and -5 becomes 0. The record's own alpha is not read here.
QVariant opaque(const LegacyRgb& c) {
    auto channel = [](int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : int(v); };
    return QVariant::fromValue(RgbaColour(channel(c.r), channel(c.g), channel(c.b)));
}

// Red in the lowest byte.
QVariant packedColor(uint32_t v) {
    // For example 0xFF8000 gives red 0, green 128 and blue 255. Bits above the lowest 24 are
    // ignored.
    return QVariant::fromValue(RgbaColour(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF)));
}

// The resize panel lists its filters in its own order; a legacy code names
// the same filter by the library's number.
int resamplePanelIndex(int16_t code) {
    // The codes are those resampleCode in the script reader hands out, so the two lists must
    // change together. "lanczos", for instance, is read as code 8 and becomes panel entry 7, while
    // an unknown filter name is read as 2 and falls to the default, entry 0.
    switch (code) {
        case 0: return 1;   // linear
        case 3: return 2;   // hermite
        case 4: return 3;   // gaussian
        case 5: return 4;   // bell
        case 6: return 5;   // bspline
        case 7: return 6;   // mitchell
        case 8: return 7;   // lanczos
        case 9: return 8;   // hanning
        case 10: return 9;  // cubic
        default: return 0;  // nearest
    }
}

// Undoes greyCode of the script reader, which stores a code instead of the count. Together they
// round a count down to a supported one: 20 levels are stored as code 4 and come back as 16. Code
// 2, used for fewer than 8 levels, lands in the default.
int greyLevels(int32_t code) {
    switch (code) {
        case 3: return 8;
        case 4: return 16;
        case 5: return 32;
        case 6: return 64;
        case 7: return 128;
        case 9: return 256;
        default: return 4;
    }
}

// The counterpart of colorsCode. A script asking for 100 colours gets code 15 and so 64, and one
// asking for 230 gets code 17 and so 216. A code outside 12 to 18 gives 4.
int colourCount(int32_t code) {
    switch (code) {
        case 12: return 8;
        case 13: return 16;
        case 14: return 32;
        case 15: return 64;
        case 16: return 128;
        case 17: return 216;
        case 18: return 256;
        default: return 4;
    }
}

// Where a command's value comes from: one of the record's fields, read the
// way the command's action takes it, or a fixed text.
enum class From {
    // A new source needs its own case in legacyValue, or the key it feeds is set to an empty
    // QVariant in place of its starting value.
    Fixed, Number1, Number2, Number3, Number4, Real1, Real2, Real3, Width, Height, Percent, Relative, Ratio,
    Orientation, Position, Resample, Color, Tolerance, Angle, Smooth, RotateColor, Text, FontName, FontSize, Bold,
    Italic, Filled, TextColor, BackColor, MarginX, MarginY, WatermarkFile, Opacity, NoAlpha, DeltaX, DeltaY,
    SourceColor, DestinationColor, InputProfile, OutputProfile, Intent, IgnoreEmbedded, BlackPoint, KeepAllFields,
    NewFields, Number3Set, GreyLevels, ColourCount, EdgeLevel, NoiseType,
};

// One key a command sets; every other key of its action keeps the starting
// value of the action's table.
struct LegacyKey {
    ParamKey key;
    From from;
    const char* fixed = nullptr;  // the value of From::Fixed, as a script writes it
};

// Whether the action's table holds every key of a command's list, each with
// its kind: checked when compiled, so a key renamed in the table cannot be
// dropped here unnoticed.
template <size_t N, size_t M>
constexpr bool holdsLegacyKeys(const ActionParamRule (&rules)[N], const LegacyKey (&keys)[M]) {
    // Both array lengths are deduced from the arguments, so a list can grow without a count to
    // keep in step. The first key that the table lacks makes the result false and stops the build
    // in LEGACY_KEYS.
    for (size_t i = 0; i < M; ++i)
        if (!holdsParamKey(rules, keys[i].key)) return false;
    return true;
}

// The keys of each command, in the order they are set, each list checked
// against the table of the action it fills.
#define LEGACY_KEYS(list, table, ...)            \
    constexpr LegacyKey list[] = {__VA_ARGS__}; \
    static_assert(holdsLegacyKeys(table, list), #list " names a key its action's table lacks")

// A percentage is a unit of the plain width-and-height mode. Older scripts
// had neither switch: always resize, no gamma step.
LEGACY_KEYS(kResizeKeys, kResizeParams, {kResizeMode, From::Fixed, "0"}, {kResizeUnit, From::Percent},
            {kResizeWidth, From::Width}, {kResizeHeight, From::Height}, {kResizeRatio, From::Ratio},
            {kResizeResample, From::Resample}, {kResizeOrientation, From::Orientation},
            {kResizeEnlarge, From::Fixed, "0"}, {kResizeGammaCorrect, From::Fixed, "false"});
// Unit and relative together carry the record's three size modes: plain numbers give 0 and false,
// percentages 1 and false, sizes marked with '#' 0 and true.
LEGACY_KEYS(kCanvasKeys, kCanvasResizeParams, {kCanvasResizeMode, From::Fixed, "0"},
            {kCanvasResizeUnit, From::Percent}, {kCanvasResizeRelative, From::Relative},
            {kCanvasResizeWidth, From::Width}, {kCanvasResizeHeight, From::Height},
            {kCanvasResizeRatio, From::Ratio}, {kCanvasResizeOrientation, From::Orientation},
            {kCanvasResizeColor, From::Color}, {kCanvasResizePosition, From::Position});
LEGACY_KEYS(kBalanceKeys, kColorBalanceParams, {kColorBalanceRed, From::Number1},
            {kColorBalanceGreen, From::Number2}, {kColorBalanceBlue, From::Number3});
LEGACY_KEYS(kCropKeys, kCropParams, {kCropMethod, From::Fixed, "0"}, {kCropValue1, From::Number1},
            {kCropValue2, From::Number2}, {kCropValue3, From::Number3}, {kCropValue4, From::Number4});
// The command has no token for method or position, so both are fixed. Colour and tolerance come
// from the record.
LEGACY_KEYS(kAutoCropKeys, kAutomaticCropParams, {kAutomaticCropMethod, From::Fixed, "1"},
            {kAutomaticCropPosition, From::Fixed, "0"}, {kAutomaticCropColor, From::Color},
            {kAutomaticCropTolerance, From::Tolerance});
LEGACY_KEYS(kAutoDeskewKeys, kAutomaticDeskewParams, {kAutomaticDeskewColor, From::Color});
LEGACY_KEYS(kExtractKeys, kExtractChannelParams, {kExtractChannelChannel, From::Number1});
LEGACY_KEYS(kCleanKeys, kCleanMetadataParams, {kCleanMetadataFlags, From::Number1});
LEGACY_KEYS(kRotateKeys, kRotateParams, {kRotateAngle, From::Angle}, {kRotateSmooth, From::Smooth},
            {kRotateColor, From::RotateColor});
// Both keys come from the bits of number1, which readDeinterlace builds from two words. "even dup"
// gives 3, so the first key becomes 0 and the second is set.
LEGACY_KEYS(kDeinterKeys, kDeInterlaceParams, {kDeInterlaceEliminate, From::KeepAllFields},
            {kDeInterlaceNewFields, From::NewFields});
// The script writes the keep flag first, and the reader stores it in number3. "dpi( 1 300 200 )"
// thus gives 300 for X, 200 for Y and a set keep flag.
LEGACY_KEYS(kDpiKeys, kSetDPIParams, {kSetDPIX, From::Number1}, {kSetDPIY, From::Number2},
            {kSetDPIKeep, From::Number3Set});
LEGACY_KEYS(kWatermarkKeys, kWatermarkParams, {kWatermarkFilename, From::WatermarkFile},
            {kWatermarkOpacity, From::Opacity}, {kWatermarkNoAlpha, From::NoAlpha},
            {kWatermarkPosition, From::Position}, {kWatermarkDeltaX, From::DeltaX},
            {kWatermarkDeltaY, From::DeltaY});
// The reader takes ignoreEmbedded and blackPoint before the intent. The order of this list does
// not matter to it, since each source names its field.
LEGACY_KEYS(kIccKeys, kICCConvertParams, {kICCConvertInputProfile, From::InputProfile},
            {kICCConvertOutputProfile, From::OutputProfile}, {kICCConvertRendering, From::Intent},
            {kICCConvertIgnoreEmbedded, From::IgnoreEmbedded},
            {kICCConvertBlackCompensation, From::BlackPoint});
// The border's size travels in the record's width field, where the reader puts the command's first
// token.
LEGACY_KEYS(kBorder3DKeys, kBorder3DParams, {kBorder3DSize, From::Width}, {kBorder3DColor, From::Color});
LEGACY_KEYS(kReplaceKeys, kReplaceColorParams, {kReplaceColorSrcColor, From::SourceColor},
            {kReplaceColorDstColor, From::DestinationColor}, {kReplaceColorTolerance, From::Fixed, "1"});
// The command has no angle token, so the angle is fixed at 0. The fill switch is the reverse of
// the record's transparent field.
LEGACY_KEYS(kTextKeys, kTextParams, {kTextText, From::Text}, {kTextPosition, From::Position},
            {kTextMarginX, From::MarginX}, {kTextMarginY, From::MarginY}, {kTextAngle, From::Fixed, "0"},
            {kTextFontName, From::FontName}, {kTextFontSize, From::FontSize}, {kTextIsBold, From::Bold},
            {kTextIsItalic, From::Italic}, {kTextTextColor, From::TextColor}, {kTextUseFill, From::Filled},
            {kTextFillColor, From::BackColor});
// Five commands share the colour depth action and differ first of all in the fixed method: 0 for
// binary, 1 for colors, 2 for grey, 3 for truecolors and 4 for addalpha. The number1 the reader
// stores for truecolors is not used here.
LEGACY_KEYS(kTrueColorsKeys, kChangeColorDepthParams, {kChangeColorDepthMethod, From::Fixed, "3"});
LEGACY_KEYS(kGreyKeys, kChangeColorDepthParams, {kChangeColorDepthMethod, From::Fixed, "2"},
            {kChangeColorDepthDither, From::Number2}, {kChangeColorDepthNcompo, From::GreyLevels});
// number2 already holds the dither value as the reader mapped it, so it passes through unchanged.
// The count is still a code, which ColourCount turns into a number.
LEGACY_KEYS(kColorsKeys, kChangeColorDepthParams, {kChangeColorDepthMethod, From::Fixed, "1"},
            {kChangeColorDepthDither, From::Number2}, {kChangeColorDepthNcompo, From::ColourCount});
LEGACY_KEYS(kBinaryKeys, kChangeColorDepthParams, {kChangeColorDepthMethod, From::Fixed, "0"},
            {kChangeColorDepthDither, From::Number2});
LEGACY_KEYS(kAddAlphaKeys, kChangeColorDepthParams, {kChangeColorDepthMethod, From::Fixed, "4"},
            {kChangeColorDepthAlpha, From::Number1});
// Horizontal and vertical flips are one action. These fixed methods are all that tells the two
// commands apart.
LEGACY_KEYS(kXFlipKeys, kMirrorParams, {kMirrorMethod, From::Fixed, "1"});
LEGACY_KEYS(kYFlipKeys, kMirrorParams, {kMirrorMethod, From::Fixed, "0"});
LEGACY_KEYS(kShadowKeys, kShadowHighlightParams, {kShadowHighlightShadow, From::Number1},
            {kShadowHighlightHighlight, From::Number2});
LEGACY_KEYS(kHlsKeys, kHLSParams, {kHLSHue, From::Number1}, {kHLSLightness, From::Number2},
            {kHLSSaturation, From::Number3});
LEGACY_KEYS(kPosterizeKeys, kPosterizeParams, {kPosterizeCount, From::Number1});
LEGACY_KEYS(kLevelsKeys, kBlackWhitePointsParams, {kBlackWhitePointsBlack, From::Number1},
            {kBlackWhitePointsWhite, From::Number2});
LEGACY_KEYS(kEdgeDetectKeys, kEdgeDetectParams, {kEdgeDetectType, From::EdgeLevel});
// Brightness, contrast and gamma were separate commands but are one action now. Each list sets all
// three keys and pins the two it does not own, so the result does not depend on the starting
// values in the action's table.
LEGACY_KEYS(kBrightnessKeys, kAdjustParams, {kAdjustBrightness, From::Number1}, {kAdjustContrast, From::Fixed, "0"},
            {kAdjustGamma, From::Fixed, "1"});
LEGACY_KEYS(kContrastKeys, kAdjustParams, {kAdjustBrightness, From::Fixed, "0"}, {kAdjustContrast, From::Number1},
            {kAdjustGamma, From::Fixed, "1"});
LEGACY_KEYS(kGammaKeys, kAdjustParams, {kAdjustBrightness, From::Fixed, "0"}, {kAdjustContrast, From::Fixed, "0"},
            {kAdjustGamma, From::Real1});
// The type comes from the command's sub-keyword, not from a field of the record. Only the amount
// is read as a number.
LEGACY_KEYS(kNoiseKeys, kAddNoiseParams, {kAddNoiseType, From::NoiseType}, {kAddNoiseValue, From::Real1});
LEGACY_KEYS(kGammasatKeys, kGammasatParams, {kGammasatValue, From::Real1});
LEGACY_KEYS(kNormexKeys, kNormalizeExParams, {kNormalizeExBlack, From::Real1}, {kNormalizeExWhite, From::Real2},
            {kNormalizeExExpansion, From::Real3});
LEGACY_KEYS(kAlignKeys, kAlignHistogramParams, {kAlignHistogramBlack, From::Real1},
            {kAlignHistogramWhite, From::Real2}, {kAlignHistogramAlign, From::Real3});
LEGACY_KEYS(kWavesKeys, kWavesParams, {kWavesValue1, From::Real1}, {kWavesValue2, From::Real2},
            {kWavesValue3, From::Real3});
#undef LEGACY_KEYS
// The families' shared panels name their one key, which each family's table
// is checked to hold where its record is made.
constexpr LegacyKey kIntValueKeys[] = {{kIntValueKey, From::Number1}};
// These two lists skip LEGACY_KEYS because several actions with different tables share them.
constexpr LegacyKey kFilterKeys[] = {{kFilterSizeKey, From::Number1}};

// The action a command becomes, by the action's record, and the keys it sets.
struct LegacyConversion {
    // Must be lower case, because conversionFor lowers the row's keyword before it compares.
    const char* keyword;
    const char* subKeyword;  // null: any
    const ActionCatalogueEntry* action;
    // Null together with a count of 0 means that the command sets nothing and the action runs with
    // its starting values.
    const LegacyKey* keys;
    int keyCount;
};
// Expands to two initialisers, the array and its length, so pointer and count in an entry cannot
// disagree.
#define KEYS(list) list, int(std::size(list))
// Searched from the top, and the first entry that fits is taken. An entry with a sub-keyword must
// therefore stand above the general entry of the same keyword, as "noise reduce" does; below it,
// noise reduction would turn into added noise.
const LegacyConversion kConversions[] = {
    {"resize", nullptr, &kResizeAction, KEYS(kResizeKeys)},
    {"canvas", nullptr, &kCanvasResizeAction, KEYS(kCanvasKeys)},
    {"balance", nullptr, &kColorBalanceAction, KEYS(kBalanceKeys)},
    {"crop", nullptr, &kCropAction, KEYS(kCropKeys)},
    {"autocrop", nullptr, &kAutomaticCropAction, KEYS(kAutoCropKeys)},
    {"autodeskew", nullptr, &kAutomaticDeskewAction, KEYS(kAutoDeskewKeys)},
    {"extract", nullptr, &kExtractChannelAction, KEYS(kExtractKeys)},
    {"clean", nullptr, &kCleanMetadataAction, KEYS(kCleanKeys)},
    {"rotate", nullptr, &kRotateAction, KEYS(kRotateKeys)},
    {"deinter", nullptr, &kDeInterlaceAction, KEYS(kDeinterKeys)},
    {"dpi", nullptr, &kSetDPIAction, KEYS(kDpiKeys)},
    {"watermark", nullptr, &kWatermarkAction, KEYS(kWatermarkKeys)},
    {"icc_convert", nullptr, &kICCConvertAction, KEYS(kIccKeys)},
    {"border3d", nullptr, &kBorder3DAction, KEYS(kBorder3DKeys)},
    {"replace", nullptr, &kReplaceColorAction, KEYS(kReplaceKeys)},
    {"text", nullptr, &kTextAction, KEYS(kTextKeys)},
    {"truecolors", nullptr, &kChangeColorDepthAction, KEYS(kTrueColorsKeys)},
    {"grey", nullptr, &kChangeColorDepthAction, KEYS(kGreyKeys)},
    {"colors", nullptr, &kChangeColorDepthAction, KEYS(kColorsKeys)},
    {"binary", nullptr, &kChangeColorDepthAction, KEYS(kBinaryKeys)},
    {"addalpha", nullptr, &kChangeColorDepthAction, KEYS(kAddAlphaKeys)},
    {"xflip", nullptr, &kMirrorAction, KEYS(kXFlipKeys)},
    {"yflip", nullptr, &kMirrorAction, KEYS(kYFlipKeys)},
    {"shadow", nullptr, &kShadowHighlightAction, KEYS(kShadowKeys)},
    {"hls", nullptr, &kHLSAction, KEYS(kHlsKeys)},
    {"posterize", nullptr, &kPosterizeAction, KEYS(kPosterizeKeys)},
    {"levels", nullptr, &kBlackWhitePointsAction, KEYS(kLevelsKeys)},
    {"edgedetect", nullptr, &kEdgeDetectAction, KEYS(kEdgeDetectKeys)},
    {"brightness", nullptr, &kAdjustAction, KEYS(kBrightnessKeys)},
    {"contrast", nullptr, &kAdjustAction, KEYS(kContrastKeys)},
    {"gamma", nullptr, &kAdjustAction, KEYS(kGammaKeys)},
    {"gammasat", nullptr, &kGammasatAction, KEYS(kGammasatKeys)},
    {"normex", nullptr, &kNormalizeExAction, KEYS(kNormexKeys)},
    {"align", nullptr, &kAlignHistogramAction, KEYS(kAlignKeys)},
    {"waves", nullptr, &kWavesAction, KEYS(kWavesKeys)},
    // "noise reduce" shares its keyword with the noises Add noise makes.
    {"noise", "reduce", &kReduceNoiseAction, nullptr, 0},
    {"noise", nullptr, &kAddNoiseAction, KEYS(kNoiseKeys)},
    {"autolevels", nullptr, &kAutomaticLevelsAction, nullptr, 0},
    {"autocontrast", nullptr, &kAutomaticContrastAction, nullptr, 0},
    {"negate", nullptr, &kNegativeAction, nullptr, 0},
    {"log", nullptr, &kLogarithmicLUTAction, nullptr, 0},
    {"normalize", nullptr, &kNormalizeAction, nullptr, 0},
    {"equalize", nullptr, &kEqualizeAction, nullptr, 0},
    {"edetail", nullptr, &kEnhanceDetailAction, nullptr, 0},
    {"efocus", nullptr, &kEnhanceFocusAction, nullptr, 0},
    {"frestore", nullptr, &kFocusRestorationAction, nullptr, 0},
    {"emboss", nullptr, &kEmbossAction, nullptr, 0},
    {"embossmore", nullptr, &kEmbossMoreAction, nullptr, 0},
    {"slice", nullptr, &kSliceAction, nullptr, 0},
    {"shear", nullptr, &kShearAction, nullptr, 0},
    {"solarize", nullptr, &kSolarizeAction, KEYS(kIntValueKeys)},
    {"conbright", nullptr, &kConbrightAction, KEYS(kIntValueKeys)},
    {"sepia", nullptr, &kSepiaAction, KEYS(kIntValueKeys)},
    {"eedge", nullptr, &kEnhanceEdgesAction, KEYS(kIntValueKeys)},
    {"soften", nullptr, &kSoftenAction, KEYS(kIntValueKeys)},
    {"blur", nullptr, &kBlurAction, KEYS(kIntValueKeys)},
    {"sharpen", nullptr, &kSharpenAction, KEYS(kIntValueKeys)},
    {"mosaic", nullptr, &kMosaicAction, KEYS(kIntValueKeys)},
    {"tile", nullptr, &kTileAction, KEYS(kIntValueKeys)},
    {"oil", nullptr, &kOilPaintingAction, KEYS(kIntValueKeys)},
    {"swirl", nullptr, &kSwirlAction, KEYS(kIntValueKeys)},
    {"spread", nullptr, &kSpreadAction, KEYS(kIntValueKeys)},
    {"lens", nullptr, &kLensAction, KEYS(kIntValueKeys)},
    {"average", nullptr, &kAverageAction, KEYS(kFilterKeys)},
    {"gauss", nullptr, &kGaussianBlurAction, KEYS(kFilterKeys)},
    {"maximum", nullptr, &kMaximumAction, KEYS(kFilterKeys)},
    {"minimum", nullptr, &kMinimumAction, KEYS(kFilterKeys)},
    {"medianb", nullptr, &kMedianBoxAction, KEYS(kFilterKeys)},
    {"medianc", nullptr, &kMedianCrossAction, KEYS(kFilterKeys)},
};
#undef KEYS

// The conversion of a command row, its keyword compared without regard to
// case; null for the commands no action does any more.
const LegacyConversion* conversionFor(const char* keyword, const char* subKeyword) {
    // The keyword must not be null, which convertLegacyCommands checks before the call. The
    // sub-keyword may be null and then fits only entries that name none. Unlike the keyword, it is
    // compared with its case.
    const QByteArray lower = QByteArray(keyword).toLower();
    for (const LegacyConversion& c : kConversions)
        if (lower == c.keyword && (!c.subKeyword || (subKeyword && std::strcmp(subKeyword, c.subKeyword) == 0)))
            return &c;
    return nullptr;
}

// A family's member is found by its switch, every other action by its name.
ProcessBase* prototypeOf(const ActionCatalogueEntry& action, const QList<ProcessBase*>& catalogue) {
    // Families are looked up through class and switch because the prototypes of one family share a
    // class. The resulting pointer is null when the list has no such prototype.
    return action.flag ? findFamilyPrototype(catalogue, action.className, action.flag)
                       : findByName(catalogue, action.name);
}

// Returns the value in the type the field has, and leaves the step from number to switch to
// legacyParams. The sub-keyword matters only to the edge and noise sources, and null is treated as
// an empty one.
QVariant legacyValue(const LegacyKey& k, const char* subKeyword, const LegacyCommand& r) {
    const QByteArray sub = subKeyword ? subKeyword : "";
    switch (k.from) {
        case From::Fixed: {
            // A throwaway rule with the key's name and kind carries the text through
            // paramRuleStart, the same way a starting value is obtained. The text in a key list
            // must therefore be written as that kind expects it.
            const ActionParamRule typed{k.key.name, k.key.kind, 0, 0, k.fixed};
            return paramRuleStart(typed);
        }
        case From::Number1: return r.number1;
        case From::Number2: return r.number2;
        case From::Number3: return r.number3;
        case From::Number4: return r.number4;
        case From::Real1: return r.real1;
        case From::Real2: return r.real2;
        case From::Real3: return r.real3;
        case From::Width: return r.width;
        case From::Height: return r.height;
        // Gives 1 for percentages and 0 for the two other size modes. The '#' mode is told by
        // Relative alone.
        case From::Percent: return r.sizeMode == 1 ? 1 : 0;
        case From::Relative: return r.sizeMode == 2;
        // The 16-bit fields are passed on as int, the type legacyParams looks for when a key turns
        // out to be a switch.
        case From::Ratio: return int(r.ratio);
        case From::Orientation: return int(r.orientation);
        case From::Position: return int(r.position);
        case From::Resample: return resamplePanelIndex(r.resample);
        case From::Color: return opaque(r.color);
        case From::Tolerance: return int(r.tolerance);
        case From::Angle: return r.angle;
        case From::Smooth: return int(r.smooth);
        case From::RotateColor: return opaque(r.rotateColor);
        case From::Text: return QString::fromUtf8(r.text);
        case From::FontName: return QString::fromUtf8(r.fontName);
        // Old scripts wrote the size as a negative point height, as their
        // font records held it; a positive size means the same height.
        case From::FontSize: return r.fontSize == INT32_MIN ? INT32_MAX : std::abs(r.fontSize);
        case From::Bold: return r.bold;
        case From::Italic: return r.italic;
        // The script says whether the background is transparent, and the action asks whether it is
        // filled, so the sense is turned round.
        case From::Filled: return r.transparent == 0;
        case From::TextColor: return packedColor(r.textColor);
        case From::BackColor: return packedColor(r.backColor);
        case From::MarginX: return r.marginX;
        case From::MarginY: return r.marginY;
        case From::WatermarkFile: return QString::fromUtf8(r.watermarkFile);
        case From::Opacity: return r.opacity;
        case From::NoAlpha: return r.noAlpha;
        case From::DeltaX: return r.deltaX;
        case From::DeltaY: return r.deltaY;
        case From::SourceColor: return opaque(r.source);
        case From::DestinationColor: return opaque(r.destination);
        case From::InputProfile: return QString::fromUtf8(r.inputProfile);
        case From::OutputProfile: return QString::fromUtf8(r.outputProfile);
        case From::Intent: return r.intent;
        case From::IgnoreEmbedded: return r.ignoreEmbedded;
        case From::BlackPoint: return r.blackPoint;
        // Bit 0 is set by the word "even" and gives 0. Any other word, or none, gives 1.
        case From::KeepAllFields: return (r.number1 & 1) ? 0 : 1;
        // Yields 2 or 0, not 1 or 0. For a switch key legacyParams makes true or false of it.
        case From::NewFields: return r.number1 & 2;
        case From::Number3Set: return r.number3 != 0;
        case From::GreyLevels: return greyLevels(r.number1);
        case From::ColourCount: return colourCount(r.number1);
        // "light" needs no test of its own and falls to 0, as does a missing sub-keyword.
        case From::EdgeLevel: return sub == "heavy" ? 2 : sub == "medium" ? 1 : 0;
        case From::NoiseType:
            // "uniform" is the 0 at the end. "reduce" does not get here, because its conversion
            // has no keys.
            return sub == "gaussian" ? 1 : sub == "laplacian" ? 2 : sub == "poisson" ? 3 : 0;
    }
    // Each source has its case above, so this line is reached only with a value outside the
    // enumeration. Leaving out a default lets the compiler warn when a new source is not handled.
    return QVariant();
}

// The whole parameter list of the command's action: the table's starting
// values, then what the command gives.
ActionParams legacyParams(const ProcessBase& prototype, const LegacyConversion& conversion, const char* subKeyword,
                          const LegacyCommand& r) {
    // The defaults are asked for by the prototype's name, so keys the command knows nothing of
    // still hold a value.
    ActionParams p = actionParamDefaults(prototype.name());
    for (int i = 0; i < conversion.keyCount; ++i) {
        const LegacyKey& k = conversion.keys[i];
        // Keys are written in list order, so if a list named a key twice, the later value would
        // stand.
        const QVariant v = legacyValue(k, subKeyword, r);
        // Old scripts wrote switches as numbers.
        const bool number = v.userType() == QMetaType::Int;
        // Only an int headed for a switch key is converted, any non-zero number counting as true.
        // Values that are already bool, such as Relative, and numbers for other kinds of key pass
        // unchanged.
        p.valueRef(k.key) = k.key.kind == ParamKind::Switch && number ? QVariant(v.toInt() != 0) : v;
    }
    return p;
}
}  // namespace

// The class name given here is matched as text against the catalogue table, so it must be spelt
// exactly as the entries spell it. The same holds for the two functions below; all three return
// null when no prototype fits.
ProcessBase* findNoParamsPrototype(const QList<ProcessBase*>& catalogue, const char* flag) {
    return findFamilyPrototype(catalogue, "ProcessConvertNoParams", flag);
}

ProcessBase* findIntValuePrototype(const QList<ProcessBase*>& catalogue, const char* flag) {
    return findFamilyPrototype(catalogue, "ProcessConvertIntValue", flag);
}

ProcessBase* findFilterPrototype(const QList<ProcessBase*>& catalogue, const char* flag) {
    return findFamilyPrototype(catalogue, "ProcessConvertFilter", flag);
}

// The result can be shorter than the input, so an index into the records is not an index into the
// actions.
QList<ActionInstance> convertLegacyCommands(const std::vector<LegacyCommand>& records,
                                            const QList<ProcessBase*>& catalogue) {
    QList<ActionInstance> actions;
    for (const LegacyCommand& r : records) {
        // Rows outside the table and the table's rows without a keyword are skipped in silence, as
        // they have no name to print. The range test must come first because the keyword test
        // indexes the table.
        if (r.row < 0 || r.row >= kImageCommandCount || !imageCommandTable[r.row].keyword) continue;
        const ImageCommandEntry& row = imageCommandTable[r.row];
        const LegacyConversion* conversion = conversionFor(row.keyword, row.subKeyword);
        // Null can mean two things here: the command has no conversion, or the caller's catalogue
        // lacks the action. Both are reported in the same way.
        ProcessBase* prototype = conversion ? prototypeOf(*conversion->action, catalogue) : nullptr;
        if (!prototype) {
            // Commands that no action does any more (clear, swap, jpegtrans,
            // drops) are left out, and the user is told which.
            std::fprintf(stderr, "NOT FOUND <%s> \n", row.keyword);
            continue;
        }
        ActionInstance instance;
        // This is the catalogue's own prototype, so several instances of one action share it and
        // differ only in their params.
        instance.prototype = prototype;
        instance.params = legacyParams(*prototype, *conversion, row.subKeyword, r);
        actions.append(instance);
    }
    return actions;
}

// Runs the whole way from file to actions. The records live only inside this call, so the caller
// has nothing to free.
QList<ActionInstance> convertLegacyScript(const QString& path, const QList<ProcessBase*>& catalogue,
                                          QStringList* passedOver) {
    std::vector<LegacyCommand> records;
    // The returned flag is not needed: the reader empties the records before it opens the file, so
    // a file that cannot be opened ends as an empty list of actions.
    parseLegacyScript(path, &records, passedOver);
    QList<ActionInstance> actions = convertLegacyCommands(records, catalogue);
    // Done only after the conversion, which reads the texts and numbers straight from the records.
    freeLegacyScript(&records);
    return actions;
}
