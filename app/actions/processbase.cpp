#include "app/actions/processbase.h"

#include <QCoreApplication>

#include <cstring>

#include "app/actions/bitmap.h"
#include "app/actions/sharedkeys.h"
#include "app/actions/tonekeys.h"
#include "lib/core/bitmap.h"
#include "lib/core/result.h"
#include "lib/ops/convert.h"

ActionPanels::~ActionPanels() = default;

bool ProcessBase::setPanelLabelAndRange(QWidget* panel, const QString& label, double minimum, double maximum) const {
    return panel && panels && panels->setLabelAndRange(panel, label, minimum, maximum);
}

const PanelKeyRename* panelKeyRenames(const char* actionName) {
    static const PanelKeyRename align[3] = {{kAlignHistogramBlack, kThreeValueKeys[0]},
                                            {kAlignHistogramWhite, kThreeValueKeys[1]},
                                            {kAlignHistogramAlign, kThreeValueKeys[2]}};
    static const PanelKeyRename normalize[3] = {{kNormalizeExBlack, kThreeValueKeys[0]},
                                                {kNormalizeExWhite, kThreeValueKeys[1]},
                                                {kNormalizeExExpansion, kThreeValueKeys[2]}};
    if (!actionName) return nullptr;
    if (std::strcmp(actionName, "Align histogram") == 0) return align;
    if (std::strcmp(actionName, "Normalize Ex") == 0) return normalize;
    return nullptr;
}

ActionParams ProcessConvertRenamedPanelKeys::getParams(QWidget* panel) const {
    const PanelKeyRename* keys = panelKeyRenames(name());
    if (!keys) return ProcessBase::getParams(panel);
    const ActionParams fromPanel = ProcessBase::getParams(panel);
    ActionParams params;
    for (int i = 0; i < 3; ++i) params.valueRef(keys[i].actionKey) = paramDouble(fromPanel, keys[i].panelKey);
    return params;
}

void ProcessConvertRenamedPanelKeys::setParams(QWidget* panel, const ActionParams& params) const {
    const PanelKeyRename* keys = panelKeyRenames(name());
    if (!keys) return ProcessBase::setParams(panel, params);
    ActionParams toPanel;
    // A missing action key prints the parameter error line and shows 0.
    for (int i = 0; i < 3; ++i) toPanel.valueRef(keys[i].panelKey) = paramDouble(params, keys[i].actionKey);
    ProcessBase::setParams(panel, toPanel);
}

ProcessBase::~ProcessBase() = default;

void ProcessBase::customizeDialog(QWidget*) const {}

const char* ProcessBase::iconName() const { return nullptr; }

namespace {
// Whether a panel's value v already is the rule's starting value start.
bool showsStart(const ActionParamRule& rule, const QVariant& v, const QVariant& start) {
    switch (rule.kind) {
        case ParamKind::Integer: return variantToParamInt(v) == start.toInt();
        case ParamKind::Number: return variantToParamDouble(v) == start.toDouble();
        case ParamKind::Switch: return v.toBool() == start.toBool();
        case ParamKind::Colour: {
            return variantToParamColor(v) == variantToParamColor(start);
        }
        case ParamKind::Text:
        case ParamKind::TextList: break;
    }
    return true;
}
}  // namespace

QWidget* ProcessBase::createDialog() const {
    QWidget* panel = panels ? panels->create(*this) : nullptr;
    if (!panel) return nullptr;
    // The table alone says how far a new panel's widgets go and where they
    // start. Keys without a starting value (the system's font) and texts (the
    // file a panel remembers from its history) keep the panel's. The start is
    // set even where the panel reads back the same value: a group of buttons
    // with none checked reads back a choice it does not show.
    const ActionParamRule* rules = paramRules();
    panels->takeRanges(panel, rules);
    ActionParams start = getParams(panel);
    for (const ActionParamRule* r = rules; r && r->key; ++r) {
        if (r->kind == ParamKind::Text || r->kind == ParamKind::TextList) continue;
        const QVariant value = paramRuleStart(*r);
        if (!value.isValid()) continue;
        const QVariant* shown = start.find(r->key);
        if (shown && showsStart(*r, *shown, value)) continue;
        start.valueRef(r->key) = value;
    }
    setParams(panel, start);
    return panel;
}

ActionParams ProcessBase::getParams(QWidget* panel) const {
    ActionParams params;
    if (panel && panels && !panels->getParams(panel, &params)) params = ActionParams();
    return params;
}

void ProcessBase::setParams(QWidget* panel, const ActionParams& params) const {
    if (panel && panels) panels->setParams(panel, params);
}

void ProcessBase::predictSize(ImageInfoRecord*, const ActionParams&) const {}

bool ProcessBase::shrinkTarget(int32_t, int32_t, int32_t, const ActionParams&, int32_t*, int32_t*) const {
    return false;
}

int16_t ProcessBase::loadResizeMode(const ActionParams&) const { return 0; }

QString ProcessBase::paramProblem(const ActionParams& params) const { return paramRuleProblem(paramRules(), params); }

QString ProcessBase::keyProblem(const ActionParams& params) const {
    return paramKeyProblem(paramRules(), params, kActionListStateKeys, "this action");
}

double ProcessConvertDblValue::readValue(const ActionParams& params) { return paramDouble(params, kDblValueKey); }

namespace {
bool eightBitColour(const BitmapRecord* bm) {
    return (bm->pixelType == kPixRgb || bm->pixelType == kPixRgba) && !bitmapIsDeep(bm);
}

bool hasTransparency(const BitmapRecord* bm) {
    return bm->components == 4 || (bm->palette && (bm->transparentIndex >= 0 || bm->palette[kPalAlphaValid] != 0));
}

QString failureReason(const ProcessBase& action, const ActionParams& params, const QString& actionReason,
                      const BitmapRecord* bm) {
    QString why = action.paramProblem(params);
    if (why.isEmpty()) why = actionReason;
    if (why.isEmpty() && bm)
        why = QStringLiteral("it could not be carried out on this %1x%2 picture (out of memory or a setting it "
                             "cannot use)")
                  .arg(bm->width)
                  .arg(bm->height);
    return QCoreApplication::translate("ConvertThread", "The action \"%1\" failed: %2")
        .arg(QString::fromUtf8(action.name()), why);
}
}  // namespace

bool applyAction(const ProcessBase& action, const QString& sourcePath, Bitmap* picture, const ActionParams& params,
                 ApplyContext* context, QString* reason) {
    ApplyContext own;
    ApplyContext* ctx = context ? context : &own;
    const auto fail = [&](const QString& why) {
        if (reason) *reason = failureReason(action, params, why, picture->record());
        return false;
    };
    const auto run = [&]() { return action.apply(sourcePath, picture->record(), params, ctx); };
    if (!picture) return false;
    if (picture->isNull()) return fail(QStringLiteral("there is no picture"));
    if (eightBitColour(picture->record()) || !action.paramProblem(params).isEmpty()) {
        const ApplyResult result = run();
        return result.ok || fail(result.reason);
    }

    // The action may have changed the picture before refusing it: it works
    // on a copy, and the untouched picture is converted for the second run.
    Bitmap untouched(*picture);
    if (picture->detach() != kImageOk)
        return fail(QStringLiteral("there is not enough memory for a copy of the picture"));
    // The copy is still the file's picture.
    picture->sourceFormatIndex = untouched.sourceFormatIndex;
    picture->sourceImageCount = untouched.sourceImageCount;
    picture->appliedOrientation = untouched.appliedOrientation;
    const ApplyResult first = run();
    // A palette's transparent entry is alpha: an operation that lost it runs
    // again on the picture's RGBA colours, as it would on their copy.
    const bool alphaLost = first.ok && bitmapPaletteHasAlpha(untouched.record()) && picture->record() &&
                           !hasTransparency(picture->record());
    if (first.ok && !alphaLost) return true;
    *picture = untouched;
    untouched.release();
    // A reason of the action's own is a real failure, not the picture's kind.
    if (!first.reason.isEmpty()) return fail(first.reason);
    BitmapRecord* bm = picture->record();
    const ImageResult converted =
        convertBitmapType(bm, nullptr, hasTransparency(bm) ? kTargetRgba : kTargetRgb, kDitherNone);
    if (converted != kImageOk)
        return fail(QStringLiteral("the picture could not be made 8-bit colour (%1)")
                        .arg(QString::fromUtf8(imageResultText(converted))));
    const ApplyResult second = run();
    return second.ok || fail(second.reason);
}
