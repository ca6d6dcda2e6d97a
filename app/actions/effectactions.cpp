#include "app/actions/effectactions.h"

#include <cmath>
#include <cstring>

#include "app/actions/catalogue.h"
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

template <class Row, size_t N>
const Row* findRow(const Row (&rows)[N], const char* name) {
    for (const Row& r : rows)
        if (std::strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

// The common part of a family prototype: the catalogue row's name and icon.
class FamilyAction : public ProcessBase {
public:
    explicit FamilyAction(const ActionCatalogueEntry& e) : entryName(e.name), entryIcon(e.icon) {}
    const char* name() const override { return entryName; }
    const char* iconName() const override { return entryIcon; }

private:
    const char* entryName;
    const char* entryIcon;
};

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
        return op(image, nullptr, nullptr, paramInt(params, "value")) == kImageOk;
    }

private:
    IntValueOp op;
};

class ProcessConvertIntValue2 : public FamilyAction {
public:
    ProcessConvertIntValue2(const ActionCatalogueEntry& e, IntValue2Op f) : FamilyAction(e), op(f) {}
    ApplyResult apply(const QString&, BitmapRecord* image, const ActionParams& params, ApplyContext*) const override {
        return op(image, nullptr, paramInt(params, "value")) == kImageOk;
    }

private:
    IntValue2Op op;
};

class ProcessConvertFilter : public FamilyAction {
public:
    ProcessConvertFilter(const ActionCatalogueEntry& e, FilterOp f) : FamilyAction(e), op(f) {}
    ApplyResult apply(const QString&, BitmapRecord* image, const ActionParams& params, ApplyContext*) const override {
        return op(image, nullptr, nullptr, paramInt(params, "size")) == kImageOk;
    }

private:
    FilterOp op;
};

bool ok(ImageResult r) { return r == kImageOk; }
}  // namespace

ProcessBase* makeFamilyAction(const ActionCatalogueEntry& e) {
    const char* cls = e.className;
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

bool applyFantasyEffect(BitmapRecord* image, BitmapRecord* dst, int32_t index) {
    // The looks mix and tint colours: bits are their colours first.
    if (image->pixelType == kPixBilevel && index >= 0 && index <= 13)
        return ok(runOnColoursAs(image, dst, kTargetRgb, [index](BitmapRecord* c) {
            return applyFantasyEffect(c, nullptr, index) ? kImageOk : kImageBadParameter;
        }));
    switch (index) {
        case 0: return ok(effectPhotoBar(image, dst));
        case 1: return ok(effectPop(image, dst, 4));
        case 2: return ok(effectPop(image, dst, 0));
        case 3: return ok(effectHope(image, dst));
        case 4: return ok(effectStamp(image, dst, 10));
        case 5: return ok(effectCharcoal(image, dst));
        case 6: return ok(effectThermal1(image, dst, image->width / 50));
        case 7: return ok(effectThermal2(image, dst));
        case 8: return ok(effectTritone(image, dst));
        case 9: return ok(effectSilver(image, dst));
        case 10: {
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
    const double value = paramDouble(params, "value");
    switch (paramInt(params, "type")) {
        case 1: return ok(noiseAddLaplacian(image, nullptr, nullptr, value));
        case 2: return ok(noiseAddPoisson(image, nullptr, nullptr, value));
        case 3: return ok(noiseAddUniform(image, nullptr, nullptr, value));
        default: return ok(noiseAddGaussian(image, nullptr, nullptr, value));
    }
}

ApplyResult ProcessConvertBloom::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                       ApplyContext*) const {
    const int32_t method = paramInt(params, "method");
    const int32_t blur = paramInt(params, "blur");
    const int32_t opacity = paramInt(params, "opacity");
    if (method == 0) return ok(effectBloom(image, nullptr, blur, opacity));
    return ok(effectBlendBlurredCopy(image, nullptr, method == 1 ? 7 : 8, blur, opacity));
}

ApplyResult ProcessConvertCrystallize::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                             ApplyContext*) const {
    return ok(effectCrystallize(image, nullptr, paramInt(params, "method"), paramDouble(params, "scale"),
                                paramDouble(params, "random"), paramDouble(params, "edge"),
                                paramBool(params, "fade") ? 1 : 0));
}

ApplyResult ProcessConvertEdgeDetect::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                            ApplyContext*) const {
    switch (paramInt(params, "type")) {
        case 1: return ok(filterEdgeDetectMedium(image, nullptr, nullptr));
        case 2: return ok(filterEdgeDetectHeavy(image, nullptr, nullptr));
        default: return ok(filterEdgeDetectLight(image, nullptr, nullptr));
    }
}

ApplyResult ProcessConvertFantasy::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                         ApplyContext*) const {
    const int32_t effect = paramInt(params, "effect");
    // An index that names no look would change nothing yet report success.
    if (effect < 0 || effect > 13) return false;
    return applyFantasyEffect(image, nullptr, effect);
}

ApplyResult ProcessConvertOldCamera::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                           ApplyContext*) const {
    const bool shadow = paramBool(params, "shadow");
    const bool sepia = paramBool(params, "sepia");
    const double power = paramDouble(params, "power");
    return ok(effectOldCamera(image, nullptr, power, sepia ? 1 : 0, shadow ? 1 : 0));
}

ApplyResult ProcessConvertPhotoSpread::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                             ApplyContext*) const {
    const double angle = paramDouble(params, "angle");
    const int32_t count = paramInt(params, "count");
    return ok(effectPhotoSpread(image, nullptr, count, int32_t(std::max(-1e9, std::min(1e9, angle)))));
}

ApplyResult ProcessConvertRetro::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                       ApplyContext*) const {
    if (!ok(effectRetro(image, paramInt(params, "effect")))) return false;
    const double power = paramDouble(params, "power");
    if (power <= 0.01) return true;
    const uint8_t black[4] = {0, 0, 0, 0};
    return ok(effectVignette(image, nullptr, power * 4, 1.4, 0, 0, black));
}

ApplyResult ProcessConvertUnsharp::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                         ApplyContext*) const {
    return ok(filterUnsharpMask(image, nullptr, nullptr, paramInt(params, "radius"), paramDouble(params, "amount"),
                                paramDouble(params, "threshold")));
}

ApplyResult ProcessConvertVignette::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                          ApplyContext*) const {
    uint8_t colour[4];
    const double power = paramDouble(params, "power");
    const double radius = paramDouble(params, "radius");
    const int32_t x = paramInt(params, "xoffset"), y = paramInt(params, "yoffset");
    paramColorToRgba(colour, params, "color");
    return ok(effectVignette(image, nullptr, power, radius, x, y, colour));
}

ApplyResult ProcessConvertWaves::apply(const QString&, BitmapRecord* image, const ActionParams& params,
                                       ApplyContext*) const {
    return ok(effectWaves(image, nullptr, nullptr, paramDouble(params, "value1"), paramDouble(params, "value2"),
                          paramDouble(params, "value3")));
}
