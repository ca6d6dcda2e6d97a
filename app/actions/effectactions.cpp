/*
 * Runs effect, filter and adjustment actions on a bitmap in place and lists them as catalogue
 * records. Many that take no setting or a single integer share four family classes:
 * makeFamilyAction picks the class by the record's class name and the library operation by its
 * display name. The other actions have a class of their own that reads its parameters by key. The
 * exported command line comes from a record's own function or, in the families, from its flag word
 * and value. Record names and table rows are matched as strings, so they have to change together.
 */
#include "app/actions/effectactions.h"

#include <cmath>
#include <cstring>

#include "app/actions/catalogue.h"
#include "app/actions/commandargs.h"
#include "app/actions/effectkeys.h"
#include "lib/ops/blend.h"
#include "lib/ops/blur.h"
#include "lib/ops/coloradjust.h"
#include "lib/ops/convert.h"
#include "lib/ops/convolve.h"
#include "lib/ops/crystallize.h"
#include "lib/ops/distort.h"
#include "lib/ops/finishing.h"
#include "lib/ops/lens.h"
#include "lib/ops/looks.h"
#include "lib/ops/noise.h"
#include "lib/ops/oilpaint.h"
#include "lib/ops/rank.h"
#include "lib/ops/tones.h"

namespace {
// The arguments are source, destination, a rectangle and, in the later types, the setting; the
// family classes pass null for destination and rectangle and so work on the source itself.
typedef ImageResult (*NoParamsOp)(BitmapRecord*, BitmapRecord*, const ImageRect*);
typedef ImageResult (*IntValueOp)(BitmapRecord*, BitmapRecord*, const ImageRect*, int32_t);
typedef ImageResult (*IntValue2Op)(BitmapRecord*, BitmapRecord*, int32_t);
typedef ImageResult (*FilterOp)(BitmapRecord*, BitmapRecord*, const ImageRect*, int);

// Operations whose last argument is a plain int take the value through this
// adapter, so one table type holds every row of a family.
template <ImageResult (*Op)(BitmapRecord*, BitmapRecord*, const ImageRect*, int)>
ImageResult intArgument(BitmapRecord* src, BitmapRecord* dst, const ImageRect* rect, int32_t v) {
    return Op(src, dst, rect, v);
}

struct NoParamsRow {
    const char* name;
    NoParamsOp op;
};
// Each name must equal a catalogue record's name letter for letter. A record of this family
// without a row here gets no prototype from makeFamilyAction.
const NoParamsRow kNoParams[] = {
    {"Automatic levels", adjustAutoLevels}, {"Automatic contrast", adjustAutoContrast},
    {"Negative", adjustNegate},             {"Desaturate", adjustDesaturate},
    {"Logarithmic LUT", adjustLogarithmic}, {"Normalize", adjustNormalize},
    {"Equalize", adjustEqualize},           {"Enhance detail", filterEnhanceDetail},
    {"Enhance focus", filterEnhanceFocus},  {"Focus restoration", filterFocusRestore},
    {"Emboss", filterEmboss},               {"Emboss more", filterEmbossMore},
    {"Reduce noise", filterReduceNoise},    {"Slice", effectSlice},
    {"Shear", effectShear},
};

struct IntValueRow {
    const char* name;
    IntValueOp op;
};
// The rows carry no limits: apply hands the operation the value as paramInt returns it, without
// consulting the lo and hi of the INTVALUE records.
const IntValueRow kIntValue[] = {
    {"Conbright", adjustConbright},
    {"Sepia", effectSepia},
    {"Solarize", adjustSolarize},
    {"Exposure", adjustExposure},
    {"Enhance edges", intArgument<filterEnhanceEdges>},
    {"Blur", intArgument<filterBlur>},
    {"Soften", intArgument<filterSoften>},
    {"Sharpen", intArgument<filterSharpen>},
    {"Mosaic", effectMosaic},
    {"Tile", effectTile},
    {"Oil painting", effectOilPaint},
    {"Oil painting 2", effectOilPaint2},
    {"Swirl", effectSwirl},
    {"Spread", effectSpread},
    {"Lens", effectLens},
};

struct IntValue2Row {
    const char* name;
    IntValue2Op op;
};
const IntValue2Row kIntValue2[] = {{"Band", effectBand}, {"Pointillize", effectPointillize}};

struct FilterRow {
    const char* name;
    FilterOp op;
};
const FilterRow kFilters[] = {
    {"Average", filterAverage},     {"Gaussian blur", filterGaussian},  {"Maximum", filterMaximum},
    {"Minimum", filterMinimum},     {"Median box", filterMedianBox},   {"Median cross", filterMedianCross},
};

// N is deduced from the array, so one function serves tables of different row types and lengths.
// The pointer returned refers to a static table and stays valid; null means no row has the name.
template <class Row, size_t N>
const Row* findRow(const Row (&rows)[N], const char* name) {
    for (const Row& r : rows)
        if (std::strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

// The common part of a family prototype: the record's name and icon, and
// the one key of its table that the families with a value read.
class FamilyAction : public ProcessBase {
public:
    // Keeps the record's pointers without copying the text, so the strings must outlive the
    // action; the records in this file use literals. A missing table gives a null valueKey, and so
    // does a table that holds just its end row.
    explicit FamilyAction(const ActionCatalogueEntry& e)
        : entryName(e.name), entryIcon(e.icon), valueKey(e.params ? e.params[0].key : nullptr) {}
    const char* name() const override { return entryName; }
    const char* iconName() const override { return entryIcon; }

private:
    const char* entryName;
    const char* entryIcon;

protected:
    const char* valueKey;  // null for a table without keys
};

// Whether a record's table holds just the one integer key a family with a
// value reads; a record whose table does not gets no prototype, which the
// catalogue's tests see at once.
bool oneIntegerKey(const ActionCatalogueEntry& e) {
    // The order of the tests matters: row 1 is read only once row 0 is known to hold a key, as a
    // null key ends a table. One Integer row and the end row pass, as in kPosterizeParams;
    // kColorBalanceParams, with three keys, would fail.
    return e.params && e.params[0].key && e.params[0].kind == ParamKind::Integer && !e.params[1].key;
}

class ProcessConvertNoParams : public FamilyAction {
public:
    ProcessConvertNoParams(const ActionCatalogueEntry& e, NoParamsOp f) : FamilyAction(e), op(f) {}
    ApplyResult apply(const QString&, BitmapRecord* image, const ActionParams&, ApplyContext*) const override {
        return op(image, nullptr, nullptr) == kImageOk;
    }

private:
    NoParamsOp op;
};

class ProcessConvertIntValue : public FamilyAction {
public:
    ProcessConvertIntValue(const ActionCatalogueEntry& e, IntValueOp f) : FamilyAction(e), op(f) {}
    ApplyResult apply(const QString&, BitmapRecord* image, const ActionParams& params, ApplyContext*) const override {
        // valueKey is not null here, because makeFamilyAction builds this class only for a record
        // that passed oneIntegerKey.
        return op(image, nullptr, nullptr, paramInt(params, valueKey)) == kImageOk;
    }

private:
    IntValueOp op;
};

class ProcessConvertIntValue2 : public FamilyAction {
public:
    ProcessConvertIntValue2(const ActionCatalogueEntry& e, IntValue2Op f) : FamilyAction(e), op(f) {}
    ApplyResult apply(const QString&, BitmapRecord* image, const ActionParams& params, ApplyContext*) const override {
        return op(image, nullptr, paramInt(params, valueKey)) == kImageOk;
    }

private:
    IntValue2Op op;
};

class ProcessConvertFilter : public FamilyAction {
public:
    ProcessConvertFilter(const ActionCatalogueEntry& e, FilterOp f) : FamilyAction(e), op(f) {}
    ApplyResult apply(const QString&, BitmapRecord* image, const ActionParams& params, ApplyContext*) const override {
        // The table holds kFilterSizeKey, which the FILTER macro checks when compiled, and
        // oneIntegerKey leaves room for no second key, so that is the key read here.
        return op(image, nullptr, nullptr, paramInt(params, valueKey)) == kImageOk;
    }

private:
    FilterOp op;
};

bool ok(ImageResult r) { return r == kImageOk; }
}  // namespace

// Works in two steps: the class name selects an operation table, then the record's name selects
// the row. A record named "Blur" of class ProcessConvertIntValue thus gets the filterBlur
// operation. Null comes back for an unknown class, a name without a row, or a family with a value
// whose table fails oneIntegerKey. Each success gives the caller a new object.
ProcessBase* makeFamilyAction(const ActionCatalogueEntry& e) {
    const char* cls = e.className;
    // The check comes before any construction, so the value classes can read valueKey without
    // testing it. ProcessConvertNoParams is exempt, as it reads no key.
    if (std::strcmp(cls, "ProcessConvertNoParams") != 0 && !oneIntegerKey(e)) return nullptr;
    if (std::strcmp(cls, "ProcessConvertNoParams") == 0) {
        if (const NoParamsRow* r = findRow(kNoParams, e.name)) return new ProcessConvertNoParams(e, r->op);
    } else if (std::strcmp(cls, "ProcessConvertIntValue") == 0) {
        if (const IntValueRow* r = findRow(kIntValue, e.name)) return new ProcessConvertIntValue(e, r->op);
    } else if (std::strcmp(cls, "ProcessConvertIntValue2") == 0) {
        if (const IntValue2Row* r = findRow(kIntValue2, e.name)) return new ProcessConvertIntValue2(e, r->op);
    } else if (std::strcmp(cls, "ProcessConvertFilter") == 0) {
        if (const FilterRow* r = findRow(kFilters, e.name)) return new ProcessConvertFilter(e, r->op);
    }
    return nullptr;
}

// Writes to dst, or changes image itself when dst is null, and returns false for an index outside
// 0..13 or a failed operation.
bool applyFantasyEffect(BitmapRecord* image, BitmapRecord* dst, int32_t index) {
    // The looks mix and tint colours: bits, greys and palette indexes are
    // their colours first (the looks would paint grey bars on a grey picture).
    const uint16_t type = image->pixelType;
    // The index test keeps an unknown index from causing a conversion; it drops to the switch and
    // returns false. A palette with alpha goes to RGBA, since RGB would have no channel for its
    // transparency.
    if ((type == kPixBilevel || type == kPixGrey || type == kPixPalette) && index >= 0 && index <= 13)
        return ok(runOnColoursAs(image, dst, bitmapPaletteHasAlpha(image) ? kTargetRgba : kTargetRgb,
                                 [index](BitmapRecord* c) {
            // The call goes back into this function with a colour bitmap, whose type no longer
            // meets the test above, so it reaches the switch and goes no deeper. Whatever fails
            // inside comes out as kImageBadParameter, since the bool keeps no reason.
            return applyFantasyEffect(c, nullptr, index) ? kImageOk : kImageBadParameter;
        }));
    switch (index) {
        case 0: return ok(effectPhotoBar(image, dst));
        case 1: return ok(effectPop(image, dst, 4));
        case 2: return ok(effectPop(image, dst, 0));
        case 3: return ok(effectHope(image, dst));
        case 4: return ok(effectStamp(image, dst, 10));
        case 5: return ok(effectCharcoal(image, dst));
        // Whole-number division ties the setting to the picture's width: 1000 pixels give 20, and
        // fewer than 50 give 0.
        case 6: return ok(effectThermal1(image, dst, image->width / 50));
        case 7: return ok(effectThermal2(image, dst));
        case 8: return ok(effectTritone(image, dst));
        case 9: return ok(effectSilver(image, dst));
        case 10: {
            // The second step must work on the output of the first, which is dst when there is one
            // and image otherwise. Negating image in both cases would leave dst merely
            // desaturated.
            BitmapRecord* target = dst ? dst : image;
            if (!ok(adjustDesaturate(image, dst, nullptr))) return false;
            return ok(adjustNegate(target, nullptr, nullptr));
        }
        case 11: return ok(effectMars(image, dst));
        // Plain green, then grainy with darkened borders.
        case 12: return ok(effectNightVision(image, dst, 0, 0.0, 1.0));
        case 13: return ok(effectNightVision(image, dst, 1, 1.0, 1.0));
        default: return false;
    }
}

ApplyResult ProcessConvertAddNoise::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                          ApplyContext*) const {
    const double value = paramDouble(params, kAddNoiseValue);
    // Types 1 to 3 pick their own noise, and 0 or any other value means Gaussian.
    // addNoiseCommandLine repeats this mapping, so a new type has to be added in both places.
    switch (paramInt(params, kAddNoiseType)) {
        case 1: return ok(noiseAddLaplacian(image, nullptr, nullptr, value));
        case 2: return ok(noiseAddPoisson(image, nullptr, nullptr, value));
        case 3: return ok(noiseAddUniform(image, nullptr, nullptr, value));
        default: return ok(noiseAddGaussian(image, nullptr, nullptr, value));
    }
}

ApplyResult ProcessConvertBloom::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                       ApplyContext*) const {
    const int32_t method = paramInt(params, kBloomMethod);
    const int32_t blur = paramInt(params, kBloomBlur);
    const int32_t opacity = paramInt(params, kBloomOpacity);
    // Method 0 has an operation of its own. Any other method blends a blurred copy, with 7 for
    // method 1 and 8 for the rest, so an unexpected method behaves as 2 does.
    if (method == 0) return ok(effectBloom(image, nullptr, blur, opacity));
    return ok(effectBlendBlurredCopy(image, nullptr, method == 1 ? 7 : 8, blur, opacity));
}

ApplyResult ProcessConvertCrystallize::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                             ApplyContext*) const {
    return ok(effectCrystallize(image, nullptr, paramInt(params, kCrystallizeMethod),
                                paramDouble(params, kCrystallizeScale), paramDouble(params, kCrystallizeRandom),
                                paramDouble(params, kCrystallizeEdge), paramBool(params, kCrystallizeFade) ? 1 : 0));
}

ApplyResult ProcessConvertEdgeDetect::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                            ApplyContext*) const {
    // Light is the fallback for 0 and for unknown types; edgeDetectCommandLine uses the same rule,
    // so the exported word names the filter that runs here.
    switch (paramInt(params, kEdgeDetectType)) {
        case 1: return ok(filterEdgeDetectMedium(image, nullptr, nullptr));
        case 2: return ok(filterEdgeDetectHeavy(image, nullptr, nullptr));
        default: return ok(filterEdgeDetectLight(image, nullptr, nullptr));
    }
}

ApplyResult ProcessConvertFantasy::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                         ApplyContext*) const {
    // The range 0..13 is stated three times: here, in the conversion test of applyFantasyEffect
    // and as the cases of its switch. A look 14 would need all three; left out of the conversion
    // test, it would run on grey or palette pixels directly.
    const int32_t effect = paramInt(params, kFantasyEffect);
    // An index that names no look would change nothing yet report success.
    if (effect < 0 || effect > 13) return false;
    return applyFantasyEffect(image, nullptr, effect);
}

ApplyResult ProcessConvertOldCamera::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                           ApplyContext*) const {
    const bool shadow = paramBool(params, kOldCameraShadow);
    const bool sepia = paramBool(params, kOldCameraSepia);
    const double power = paramDouble(params, kOldCameraPower);
    return ok(effectOldCamera(image, nullptr, power, sepia ? 1 : 0, shadow ? 1 : 0));
}

ApplyResult ProcessConvertPhotoSpread::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                             ApplyContext*) const {
    const double angle = paramDouble(params, kPhotoSpreadAngle);
    const int32_t count = paramInt(params, kPhotoSpreadCount);
    // Converting a double outside the int32_t range is undefined in C++, so the angle is first
    // held within -1e9..1e9; the fraction is then dropped, 45.9 giving 45. The argument order
    // matters for a NaN: std::min returns its first argument when the comparison fails, so a NaN
    // turns into 1e9 and never reaches the cast.
    return ok(effectPhotoSpread(image, nullptr, count, int32_t(std::max(-1e9, std::min(1e9, angle)))));
}

ApplyResult ProcessConvertRetro::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                       ApplyContext*) const {
    // The retro look works straight on image and comes first, so the vignette is laid over its
    // result; a failure ends the action before the vignette.
    if (!ok(effectRetro(image, paramInt(params, kRetroEffect)))) return false;
    const double power = paramDouble(params, kRetroPower);
    // A power of 0.01 or less means no vignette and still counts as success.
    if (power <= 0.01) return true;
    const uint8_t black[4] = {0, 0, 0, 0};
    // The stored power is scaled by 4, so 0.5 is passed as 2.0; radius 1.4 and the zero offsets
    // are fixed.
    return ok(effectVignette(image, nullptr, power * 4, 1.4, 0, 0, black));
}

ApplyResult ProcessConvertUnsharp::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                         ApplyContext*) const {
    return ok(filterUnsharpMask(image, nullptr, nullptr, paramInt(params, kUnsharpMaskRadius),
                                paramDouble(params, kUnsharpMaskAmount), paramDouble(params, kUnsharpMaskThreshold)));
}

ApplyResult ProcessConvertVignette::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                          ApplyContext*) const {
    uint8_t colour[4];
    const double power = paramDouble(params, kVignettingPower);
    const double radius = paramDouble(params, kVignettingRadius);
    const int32_t x = paramInt(params, kVignettingXoffset), y = paramInt(params, kVignettingYoffset);
    paramColorToRgba(colour, params, kVignettingColor);
    return ok(effectVignette(image, nullptr, power, radius, x, y, colour));
}

ApplyResult ProcessConvertWaves::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                       ApplyContext*) const {
    return ok(effectWaves(image, nullptr, nullptr, paramDouble(params, kWavesValue1), paramDouble(params, kWavesValue2),
                          paramDouble(params, kWavesValue3)));
}

// The arguments of the command-line converter (commandargs.h).
namespace {
QString addNoiseCommandLine(const ActionParams& p) {
    const int type = paramInt(p, kAddNoiseType);
    const char* word = type == 1 ? "laplacian" : type == 2 ? "poisson" : type == 3 ? "uniform" : "gaussian";
    // The number is rounded to six significant digits: type 2 with 0.1234567 gives "-noise poisson
    // 0.123457".
    return QStringLiteral("-noise %1 %2").arg(QLatin1String(word), cmdline::decimalOf(p, kAddNoiseValue));
}

QString edgeDetectCommandLine(const ActionParams& p) {
    const int type = paramInt(p, kEdgeDetectType);
    return QStringLiteral("-edgedetect ") + QLatin1String(type == 1 ? "medium" : type == 2 ? "heavy" : "light");
}

QString unsharpCommandLine(const ActionParams& p) {
    // For radius 5, amount 1.5 and threshold 0 the text is "-unsharp 5 1.5 0".
    return QStringLiteral("-unsharp %1 %2 %3")
        .arg(cmdline::intOf(p, kUnsharpMaskRadius), cmdline::decimalOf(p, kUnsharpMaskAmount),
             cmdline::decimalOf(p, kUnsharpMaskThreshold));
}
}  // namespace

namespace {
// The Waves panel and apply keep length, phase and amount in value1..value3.
QString wavesCommandLine(const ActionParams& p) {
    return QStringLiteral("-waves %1 %2 %3")
        .arg(cmdline::decimalOf(p, kWavesValue1), cmdline::decimalOf(p, kWavesValue2),
             cmdline::decimalOf(p, kWavesValue3));
}
}  // namespace

// The records of the catalogue (actionlist.inc). The families share a class
// and take their operation by name from the tables above.
#define BRIMSEL_FAMILY(cls, name, flag, cat, icon, lo, hi, params) {0, cls, name, cat, icon, flag, lo, hi, \
    makeFamilyAction, params, nullptr, nullptr, nullptr}
// These records carry a flag and no command-line function, so actionCommandLineArgs falls through
// to familyArgs, which returns the flag alone for this class, "-negate" for example. Both bounds
// are 0, as the class reads no value.
#define NOPARAMS(name, flag, cat, icon, params) BRIMSEL_FAMILY("ProcessConvertNoParams", name, flag, cat, icon, 0, \
    0, params)
// The table of a family that shares a panel, which does not compile unless it
// holds the panel's key.
#define BRIMSEL_SHARING(params, key) []() constexpr { \
    static_assert(holdsParamKey(params, key), "the table lacks the key of the panel it shares"); \
    return static_cast<const ActionParamRule*>(params); \
}()
// BRIMSEL_SHARING stops the build when the table lacks kIntValueKey, while oneIntegerKey checks
// the key's kind and the count when the prototype is made. For the command line familyArgs appends
// the value to the flag: Blur at 30 gives "-blur 30".
#define INTVALUE(name, flag, cat, icon, lo, hi, params) BRIMSEL_FAMILY("ProcessConvertIntValue", name, flag, cat, \
    icon, lo, hi, BRIMSEL_SHARING(params, kIntValueKey))
#define INTVALUE2(name, flag, cat, lo, hi, params) BRIMSEL_FAMILY("ProcessConvertIntValue2", name, flag, cat, \
    nullptr, lo, hi, BRIMSEL_SHARING(params, kIntValueKey))
// Category, icon and bounds are fixed here, so a filter record gives just its name, flag and
// table.
#define FILTER(name, flag, params) BRIMSEL_FAMILY("ProcessConvertFilter", name, flag, CategoryBlur, nullptr, 0, 0, \
    BRIMSEL_SHARING(params, kFilterSizeKey))
const ActionCatalogueEntry kAutomaticLevelsAction = NOPARAMS("Automatic levels", "-autolevels", CategoryAdjust,
    "cmd_autoLevels.png", kAutomaticLevelsParams);
const ActionCatalogueEntry kAutomaticContrastAction = NOPARAMS("Automatic contrast", "-autocontrast", CategoryAdjust,
    "cmd_autoContrast.png", kAutomaticContrastParams);
const ActionCatalogueEntry kNegativeAction = NOPARAMS("Negative", "-negate", CategoryAdjust, "cmd_negative.png",
    kNegativeParams);
const ActionCatalogueEntry kDesaturateAction = NOPARAMS("Desaturate", "-desaturate", CategoryAdjust, nullptr,
    kDesaturateParams);
const ActionCatalogueEntry kLogarithmicLUTAction = NOPARAMS("Logarithmic LUT", "-log", CategoryAdjust, nullptr,
    kLogarithmicLUTParams);
const ActionCatalogueEntry kNormalizeAction = NOPARAMS("Normalize", "-normalize", CategoryAdjust, nullptr,
    kNormalizeParams);
const ActionCatalogueEntry kConbrightAction = INTVALUE("Conbright", "-conbright", CategoryAdjust, nullptr, 0, 100,
    kConbrightParams);
const ActionCatalogueEntry kEqualizeAction = NOPARAMS("Equalize", "-equalize", CategoryAdjust, nullptr,
    kEqualizeParams);
const ActionCatalogueEntry kSepiaAction = INTVALUE("Sepia", "-sepia", CategoryStylize, "cmd_Sepia.png", 0, 100,
    kSepiaParams);
const ActionCatalogueEntry kSolarizeAction = INTVALUE("Solarize", "-solarize", CategoryStylize, nullptr, 0, 255,
    kSolarizeParams);
const ActionCatalogueEntry kExposureAction = INTVALUE("Exposure", "-exposure", CategoryAdjust, nullptr, -100, 100,
    kExposureParams);
const ActionCatalogueEntry kUnsharpMaskAction = BRIMSEL_ACTION(ProcessConvertUnsharp, "Unsharp Mask",
    CategoryEnhance, nullptr, kUnsharpMaskParams, unsharpCommandLine);
const ActionCatalogueEntry kEnhanceDetailAction = NOPARAMS("Enhance detail", "-edetail", CategoryEnhance, nullptr,
    kEnhanceDetailParams);
const ActionCatalogueEntry kEnhanceFocusAction = NOPARAMS("Enhance focus", "-efocus", CategoryEnhance, nullptr,
    kEnhanceFocusParams);
const ActionCatalogueEntry kEnhanceEdgesAction = INTVALUE("Enhance edges", "-eedge", CategoryEnhance, nullptr, 0,
    100, kEnhanceEdgesParams);
const ActionCatalogueEntry kFocusRestorationAction = NOPARAMS("Focus restoration", "-frestore", CategoryEnhance,
    nullptr, kFocusRestorationParams);
const ActionCatalogueEntry kEdgeDetectAction = BRIMSEL_ACTION(ProcessConvertEdgeDetect, "Edge detect",
    CategoryStylize, nullptr, kEdgeDetectParams, edgeDetectCommandLine);
const ActionCatalogueEntry kEmbossAction = NOPARAMS("Emboss", "-emboss", CategoryStylize, nullptr, kEmbossParams);
const ActionCatalogueEntry kEmbossMoreAction = NOPARAMS("Emboss more", "-embossmore", CategoryStylize, nullptr,
    kEmbossMoreParams);
const ActionCatalogueEntry kAverageAction = FILTER("Average", "-average", kAverageParams);
const ActionCatalogueEntry kBlurAction = INTVALUE("Blur", "-blur", CategoryBlur, nullptr, 0, 100, kBlurParams);
const ActionCatalogueEntry kSoftenAction = INTVALUE("Soften", "-soften", CategoryBlur, nullptr, 0, 100, kSoftenParams);
const ActionCatalogueEntry kGaussianBlurAction = FILTER("Gaussian blur", "-gauss", kGaussianBlurParams);
const ActionCatalogueEntry kMaximumAction = FILTER("Maximum", "-maximum", kMaximumParams);
const ActionCatalogueEntry kMinimumAction = FILTER("Minimum", "-minimum", kMinimumParams);
const ActionCatalogueEntry kMedianBoxAction = FILTER("Median box", "-medianb", kMedianBoxParams);
const ActionCatalogueEntry kMedianCrossAction = FILTER("Median cross", "-medianc", kMedianCrossParams);
const ActionCatalogueEntry kSharpenAction = INTVALUE("Sharpen", "-sharpen", CategoryEnhance, nullptr, 0, 100,
    kSharpenParams);
// The flag holds two words. familyArgs returns it unchanged, so the blank stays, and the option is
// the same "-noise" that addNoiseCommandLine writes with another word after it.
const ActionCatalogueEntry kReduceNoiseAction = NOPARAMS("Reduce noise", "-noise reduce", CategoryNoise, nullptr,
    kReduceNoiseParams);
const ActionCatalogueEntry kAddNoiseAction = BRIMSEL_ACTION(ProcessConvertAddNoise, "Add noise", CategoryNoise,
    nullptr, kAddNoiseParams, addNoiseCommandLine);
// No command-line function is given here, nor in the Vignetting, Photo Spread, Retro, Fantasy,
// Bloom and Crystallize records, so actionCommandLineArgs finds none to call for them.
const ActionCatalogueEntry kOldCameraAction = BRIMSEL_ACTION(ProcessConvertOldCamera, "Old camera", CategoryStylize,
    nullptr, kOldCameraParams, nullptr);
const ActionCatalogueEntry kVignettingAction = BRIMSEL_ACTION(ProcessConvertVignette, "Vignetting", CategoryStylize,
    nullptr, kVignettingParams, nullptr);
const ActionCatalogueEntry kMosaicAction = INTVALUE("Mosaic", "-mosaic", CategoryPixelate, nullptr, 1, 64,
    kMosaicParams);
const ActionCatalogueEntry kSliceAction = NOPARAMS("Slice", "-slice", CategoryStylize, nullptr, kSliceParams);
const ActionCatalogueEntry kTileAction = INTVALUE("Tile", "-tile", CategoryStylize, nullptr, 1, 64, kTileParams);
const ActionCatalogueEntry kShearAction = NOPARAMS("Shear", "-shear", CategoryStylize, nullptr, kShearParams);
const ActionCatalogueEntry kOilPaintingAction = INTVALUE("Oil painting", "-oil", CategoryStylize, nullptr, 0, 16,
    kOilPaintingParams);
const ActionCatalogueEntry kOilPainting2Action = INTVALUE("Oil painting 2", "", CategoryStylize, nullptr, 0, 16,
    kOilPainting2Params);
const ActionCatalogueEntry kSwirlAction = INTVALUE("Swirl", "-swirl", CategoryStylize, nullptr, 0, 359, kSwirlParams);
const ActionCatalogueEntry kSpreadAction = INTVALUE("Spread", "-spread", CategoryStylize, nullptr, 1, 32,
    kSpreadParams);
const ActionCatalogueEntry kLensAction = INTVALUE("Lens", "-lens", CategoryStylize, nullptr, 0, 100, kLensParams);
const ActionCatalogueEntry kWavesAction = BRIMSEL_ACTION(ProcessConvertWaves, "Waves", CategoryStylize, nullptr,
    kWavesParams, wavesCommandLine);
// Band and Pointillize use INTVALUE2 because their operations take no rectangle. Their rows are in
// kIntValue2, so a move to INTVALUE would leave the lookup by name without a match.
const ActionCatalogueEntry kBandAction = INTVALUE2("Band", "-band", CategoryStylize, 0, 100, kBandParams);
const ActionCatalogueEntry kPhotoSpreadAction = BRIMSEL_ACTION(ProcessConvertPhotoSpread, "Photo Spread",
    CategoryStylize, nullptr, kPhotoSpreadParams, nullptr);
const ActionCatalogueEntry kRetroAction = BRIMSEL_ACTION(ProcessConvertRetro, "Retro", CategoryStylize, nullptr,
    kRetroParams, nullptr);
const ActionCatalogueEntry kFantasyAction = BRIMSEL_ACTION(ProcessConvertFantasy, "Fantasy", CategoryStylize,
    nullptr, kFantasyParams, nullptr);
const ActionCatalogueEntry kBloomAction = BRIMSEL_ACTION(ProcessConvertBloom, "Bloom", CategoryStylize, nullptr,
    kBloomParams, nullptr);
const ActionCatalogueEntry kCrystallizeAction = BRIMSEL_ACTION(ProcessConvertCrystallize, "Crystallize",
    CategoryPixelate, nullptr, kCrystallizeParams, nullptr);
// The lower bound is 3, not 0 as for Band; the record states it, and makeFamilyAction does not
// check a value against it.
const ActionCatalogueEntry kPointillizeAction = INTVALUE2("Pointillize", "-point", CategoryPixelate, 3, 100,
    kPointillizeParams);
#undef FILTER
#undef INTVALUE2
#undef INTVALUE
#undef BRIMSEL_SHARING
#undef NOPARAMS
#undef BRIMSEL_FAMILY
