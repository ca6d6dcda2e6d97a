/*
 * Connects the forms of the effect actions to their parameter lists and registers a panel factory
 * for each action name. A constructor builds the form, fills its lists and couples its pairs, and
 * only then forwards changes, so that building the panel emits no settingsChanged. takeRanges
 * later brings in the limits and starting values of the action's table. getParams and setParams
 * use the same keys in both directions, so a list read from a panel can be put back into it. Where
 * a slider is paired with a spin box, the spin box holds the value that is reported.
 */
#include "app/ui/panels/effectpanels.h"

#include "app/actions/catalogue.h"
#include "app/actions/colourkeys.h"
#include "app/actions/effectkeys.h"
#include "app/actions/processbase.h"
#include "app/actions/sharedkeys.h"
#include "app/ui/panels/effectthumbs.h"
#include "app/ui/window/smallwidgets.h"

namespace {
// The items get no data, so their number is read from their text alone.
void addUntranslatedItems(QComboBox* combo, std::initializer_list<const char*> items) {
    for (const char* item : items) combo->addItem(QString::fromLatin1(item));
}

// A reset button puts its spin box back to value; the pair coupling moves
// the slider.
template <class Spin, class Value>
void resetOnClick(QToolButton* button, Spin* spin, Value value) {
    // The spin box is the connection's context, so the connection ends with it. The value is
    // limited to the range the spin box has at the time of the click, and a click that changes
    // nothing emits nothing.
    QObject::connect(button, &QToolButton::clicked, spin, [spin, value] { spin->setValue(value); });
}
}  // namespace

// ---- Named-kernel filters ----

DlgConvertFilter::DlgConvertFilter(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    // The first item added to an empty combo becomes current and emits a change, so the list is
    // filled before the signal is forwarded.
    addUntranslatedItems(ui.cbSize, {"3x3", "5x5", "7x7", "9x9", "11x11", "13x13"});
    forwardToSettingsChanged(this, ui.cbSize);
}

ActionParams DlgConvertFilter::getParams() {
    ActionParams params;
    // The kernel size is stored, not the item's position: "5x5" gives 5, though its index is 1.
    params.valueRef(kFilterSizeKey) = comboItemNumber(ui.cbSize, ui.cbSize->currentIndex());
    return params;
}

void DlgConvertFilter::setParams(const ActionParams& params) {
    const int size = paramInt(params, kFilterSizeKey);
    // A size that is not listed, such as 15, adds "15x15" at the end. Before takeRanges has set
    // limits, a list without the key reads as size 0 and would add "0x0" at the top.
    selectNumberItem(ui.cbSize, size, QStringLiteral("%1x%1").arg(size));
}

void DlgConvertFilter::takeRanges(const ActionParamRule* rules) { takeRange(ui.cbSize, rules, kFilterSizeKey); }

// ---- Unsharp Mask ----

DlgConvertUnsharp::DlgConvertUnsharp(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    coupleIntPair(ui.hsRadius, ui.sbRadius);
    coupleHundredthsPair(ui.hsAmount, ui.sbAmount);
    coupleHundredthsPair(ui.hsThreshold, ui.sbThreshold);
    // These reset values are fixed here and do not follow the starting values of the action's
    // table, so a change there has to be repeated here if both are to agree.
    resetOnClick(ui.tbReset1, ui.sbRadius, 3);
    resetOnClick(ui.tbReset2, ui.sbAmount, 0.5);
    resetOnClick(ui.tbReset3, ui.sbThreshold, 0.0);
    // Only the spin boxes are forwarded. A slider move reaches them through the coupling, so
    // forwarding the sliders as well would report one edit twice.
    forwardToSettingsChanged(this, ui.sbRadius);
    forwardToSettingsChanged(this, ui.sbAmount);
    forwardToSettingsChanged(this, ui.sbThreshold);
}

ActionParams DlgConvertUnsharp::getParams() {
    ActionParams params;
    params.valueRef(kUnsharpMaskRadius) = ui.sbRadius->value();
    params.valueRef(kUnsharpMaskAmount) = ui.sbAmount->value();
    params.valueRef(kUnsharpMaskThreshold) = ui.sbThreshold->value();
    return params;
}

void DlgConvertUnsharp::setParams(const ActionParams& params) {
    // A value that differs from the one shown emits settingsChanged at once. A slot that calls
    // getParams() in between sees the new radius together with the old amount.
    ui.sbRadius->setValue(paramInt(params, kUnsharpMaskRadius));
    ui.sbAmount->setValue(paramDouble(params, kUnsharpMaskAmount));
    ui.sbThreshold->setValue(paramDouble(params, kUnsharpMaskThreshold));
}

void DlgConvertUnsharp::takeRanges(const ActionParamRule* rules) {
    // The radius is a whole number, so its slider counts units; the other two sliders count
    // hundredths, and an amount of 0.5 stands at 50.
    takeRange(ui.hsRadius, ui.sbRadius, rules, kUnsharpMaskRadius);
    takeHundredthsRange(ui.hsAmount, ui.sbAmount, rules, kUnsharpMaskAmount);
    takeHundredthsRange(ui.hsThreshold, ui.sbThreshold, rules, kUnsharpMaskThreshold);
}

// ---- Add noise ----

DlgConvertNoise::DlgConvertNoise(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    // Called directly because the connection below reports only later changes of the type.
    setRangeForType(0);
    // Connected ahead of the forwarding, so the ticks already fit the new type when
    // settingsChanged goes out.
    connect(ui.cbType, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &DlgConvertNoise::setRangeForType);
    coupleHundredthsPair(ui.hsValue, ui.sbValue);
    forwardToSettingsChanged(this, ui.cbType);
    forwardToSettingsChanged(this, ui.sbValue);
}

// Changes only the spacing of the slider's tick marks; range and value stay. The slider counts
// hundredths, so 40 ticks mean 0.40, 200 mean 2.00 and 20 mean 0.20. Any other index, including
// the -1 of an empty selection, keeps the last spacing.
void DlgConvertNoise::setRangeForType(int type) {
    int ticks;
    switch (type) {
        case 0: ticks = 40; break;
        case 1:
        case 3: ticks = 200; break;
        case 2: ticks = 20; break;
        default: return;
    }
    ui.hsValue->setTickInterval(ticks);
}

void DlgConvertNoise::takeRanges(const ActionParamRule* rules) {
    // The action takes any intensity of the table with any distribution.
    takeHundredthsRange(ui.hsValue, ui.sbValue, rules, kAddNoiseValue);
}

ActionParams DlgConvertNoise::getParams() {
    ActionParams params;
    // The position in the list is the stored value, so the order of the form's items has to match
    // the action's numbering.
    params.valueRef(kAddNoiseType) = ui.cbType->currentIndex();
    params.valueRef(kAddNoiseValue) = ui.sbValue->value();
    return params;
}

void DlgConvertNoise::setParams(const ActionParams& params) {
    ui.cbType->setCurrentIndex(paramInt(params, kAddNoiseType));
    ui.sbValue->setValue(paramDouble(params, kAddNoiseValue));
}

// ---- Crystallize ----

DlgConvertCrystallize::DlgConvertCrystallize(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    coupleHundredthsPair(ui.hsScale, ui.sbScale);
    coupleHundredthsPair(ui.hsRandom, ui.sbRandom);
    coupleHundredthsPair(ui.hsEdges, ui.sbEdges);
    // The scale resets to the action's usual 16, not the form's 10.
    resetOnClick(ui.tbResetScale, ui.sbScale, 16.0);
    // Randomness and edges reset to 0.0; the coupling brings their sliders back to 0 as well.
    resetOnClick(ui.tbResetRandom, ui.sbRandom, 0.0);
    resetOnClick(ui.tbResetEdges, ui.sbEdges, 0.0);
    forwardToSettingsChanged(this, ui.cbMethod);
    forwardToSettingsChanged(this, ui.sbScale);
    forwardToSettingsChanged(this, ui.sbRandom);
    forwardToSettingsChanged(this, ui.sbEdges);
    forwardToSettingsChanged(this, ui.cbFade);
}

ActionParams DlgConvertCrystallize::getParams() {
    ActionParams params;
    params.valueRef(kCrystallizeMethod) = ui.cbMethod->currentIndex();
    params.valueRef(kCrystallizeScale) = ui.sbScale->value();
    params.valueRef(kCrystallizeRandom) = ui.sbRandom->value();
    params.valueRef(kCrystallizeEdge) = ui.sbEdges->value();
    params.valueRef(kCrystallizeFade) = ui.cbFade->isChecked();
    return params;
}

void DlgConvertCrystallize::setParams(const ActionParams& params) {
    // An index beyond the list leaves the combo without a selection, and getParams then reports
    // -1.
    ui.cbMethod->setCurrentIndex(paramInt(params, kCrystallizeMethod));
    ui.sbScale->setValue(paramDouble(params, kCrystallizeScale));
    ui.sbRandom->setValue(paramDouble(params, kCrystallizeRandom));
    ui.sbEdges->setValue(paramDouble(params, kCrystallizeEdge));
    ui.cbFade->setChecked(paramBool(params, kCrystallizeFade));
}

void DlgConvertCrystallize::takeRanges(const ActionParamRule* rules) {
    // The three sliders count hundredths, so a scale of 16 stands at 1600.
    takeHundredthsRange(ui.hsScale, ui.sbScale, rules, kCrystallizeScale);
    takeHundredthsRange(ui.hsRandom, ui.sbRandom, rules, kCrystallizeRandom);
    takeHundredthsRange(ui.hsEdges, ui.sbEdges, rules, kCrystallizeEdge);
}

// ---- Photo Spread ----

DlgConvertPhotoSpread::DlgConvertPhotoSpread(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    // The angle keeps its decimals through a slider of hundredths, while the count is a whole
    // number and is passed on unchanged.
    coupleHundredthsPair(ui.hsAngle, ui.sbAngle);
    coupleIntPair(ui.hsCount, ui.sbCount);
    forwardToSettingsChanged(this, ui.sbCount);
    forwardToSettingsChanged(this, ui.sbAngle);
}

ActionParams DlgConvertPhotoSpread::getParams() {
    ActionParams params;
    params.valueRef(kPhotoSpreadCount) = ui.sbCount->value();
    params.valueRef(kPhotoSpreadAngle) = ui.sbAngle->value();
    return params;
}

void DlgConvertPhotoSpread::setParams(const ActionParams& params) {
    // The two values do not depend on each other, so their order is free. The sliders follow
    // through the coupling and are not set here.
    ui.sbCount->setValue(paramInt(params, kPhotoSpreadCount));
    ui.sbAngle->setValue(paramDouble(params, kPhotoSpreadAngle));
}

void DlgConvertPhotoSpread::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.hsCount, ui.sbCount, rules, kPhotoSpreadCount);
    takeHundredthsRange(ui.hsAngle, ui.sbAngle, rules, kPhotoSpreadAngle);
}

// ---- Edge detect ----

DlgConvertEdge::DlgConvertEdge(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    forwardToSettingsChanged(this, ui.cbType);
}

ActionParams DlgConvertEdge::getParams() {
    ActionParams params;
    params.valueRef(kEdgeDetectType) = ui.cbType->currentIndex();
    return params;
}

void DlgConvertEdge::setParams(const ActionParams& params) {
    ui.cbType->setCurrentIndex(paramInt(params, kEdgeDetectType));
}

// ---- Posterize ----

DlgConvertPosterize::DlgConvertPosterize(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    addUntranslatedItems(ui.cbColors, {"4", "8", "16", "32", "64", "128", "256"});
    // Index 6 is "256", the last item. It is chosen before the forwarding so that it emits
    // nothing, and it has to move with the list if items are added or removed.
    ui.cbColors->setCurrentIndex(6);
    forwardToSettingsChanged(this, ui.cbColors);
}

// The type is a list index, bounded by the items themselves, so there is no numeric range to take.
void DlgConvertEdge::takeRanges(const ActionParamRule*) {}

ActionParams DlgConvertPosterize::getParams() {
    ActionParams params;
    // The whole text has to be a number, since toInt() gives 0 for anything after the digits. The
    // plain number that setParams adds keeps to this.
    params.valueRef(kPosterizeCount) = ui.cbColors->currentText().toInt();
    return params;
}

void DlgConvertPosterize::setParams(const ActionParams& params) {
    const int count = paramInt(params, kPosterizeCount);
    // A count of 100 goes in before "128", at index 5, and stays in the list afterwards.
    selectNumberItem(ui.cbColors, count, QString::number(count));
}

void DlgConvertPosterize::takeRanges(const ActionParamRule* rules) { takeRange(ui.cbColors, rules, kPosterizeCount); }

// ---- Old camera ----

DlgConvertOldCamera::DlgConvertOldCamera(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    // The power has no slider, so its spin box is the only source of the value and no coupling is
    // needed.
    forwardToSettingsChanged(this, ui.sbPower);
    forwardToSettingsChanged(this, ui.cbSepia);
    forwardToSettingsChanged(this, ui.cbShadow);
}

ActionParams DlgConvertOldCamera::getParams() {
    ActionParams params;
    params.valueRef(kOldCameraPower) = ui.sbPower->value();
    params.valueRef(kOldCameraSepia) = ui.cbSepia->isChecked();
    params.valueRef(kOldCameraShadow) = ui.cbShadow->isChecked();
    return params;
}

void DlgConvertOldCamera::setParams(const ActionParams& params) {
    ui.sbPower->setValue(paramDouble(params, kOldCameraPower));
    ui.cbSepia->setChecked(paramBool(params, kOldCameraSepia));
    ui.cbShadow->setChecked(paramBool(params, kOldCameraShadow));
}

void DlgConvertOldCamera::takeRanges(const ActionParamRule* rules) { takeRange(ui.sbPower, rules, kOldCameraPower); }

// ---- Vignetting ----

DlgConvertVignette::DlgConvertVignette(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    // Opaque black is the colour until setParams brings another; takeRanges does not touch it.
    // Setting it ahead of the forwarding keeps it silent.
    ui.cpColor->setCurrentColor(QColor(0, 0, 0, 255));
    forwardToSettingsChanged(this, ui.sbPower);
    forwardToSettingsChanged(this, ui.sbRadius);
    forwardToSettingsChanged(this, ui.sbXOffset);
    forwardToSettingsChanged(this, ui.sbYOffset);
    forwardToSettingsChanged(this, ui.cpColor);
}

ActionParams DlgConvertVignette::getParams() {
    ActionParams params;
    params.valueRef(kVignettingPower) = ui.sbPower->value();
    params.valueRef(kVignettingRadius) = ui.sbRadius->value();
    params.valueRef(kVignettingXoffset) = ui.sbXOffset->value();
    params.valueRef(kVignettingYoffset) = ui.sbYOffset->value();
    params.valueRef(kVignettingColor) = ui.cpColor->currentColor();
    return params;
}

void DlgConvertVignette::setParams(const ActionParams& params) {
    ui.sbPower->setValue(paramDouble(params, kVignettingPower));
    ui.sbRadius->setValue(paramDouble(params, kVignettingRadius));
    // The offsets are whole numbers, unlike power and radius, so they are read as int.
    ui.sbXOffset->setValue(paramInt(params, kVignettingXoffset));
    ui.sbYOffset->setValue(paramInt(params, kVignettingYoffset));
    // An absent or unreadable colour is invalid, which the button ignores.
    ui.cpColor->setCurrentColor(restoredColor(params, kVignettingColor));
}

void DlgConvertVignette::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.sbPower, rules, kVignettingPower);
    takeRange(ui.sbRadius, rules, kVignettingRadius);
    // The widget's type picks the overload: for these integer spin boxes the bounds of the table
    // are rounded to whole numbers.
    takeRange(ui.sbXOffset, rules, kVignettingXoffset);
    takeRange(ui.sbYOffset, rules, kVignettingYoffset);
}

// ---- Bloom ----

DlgConvertBloom::DlgConvertBloom(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    forwardToSettingsChanged(this, ui.sbMethod);
    forwardToSettingsChanged(this, ui.sbBlur);
    forwardToSettingsChanged(this, ui.sbOpacity);
}

ActionParams DlgConvertBloom::getParams() {
    ActionParams params;
    params.valueRef(kBloomMethod) = ui.sbMethod->value();
    params.valueRef(kBloomBlur) = ui.sbBlur->value();
    params.valueRef(kBloomOpacity) = ui.sbOpacity->value();
    return params;
}

void DlgConvertBloom::setParams(const ActionParams& params) {
    // The method is a number in a spin box here, not a list index, so a value outside the range is
    // moved to the nearest bound.
    ui.sbMethod->setValue(paramInt(params, kBloomMethod));
    ui.sbBlur->setValue(paramInt(params, kBloomBlur));
    ui.sbOpacity->setValue(paramInt(params, kBloomOpacity));
}

void DlgConvertBloom::takeRanges(const ActionParamRule* rules) {
    // The method needs its range as much as the two amounts do, because no list of items limits
    // it.
    takeRange(ui.sbMethod, rules, kBloomMethod);
    takeRange(ui.sbBlur, rules, kBloomBlur);
    takeRange(ui.sbOpacity, rules, kBloomOpacity);
}

void registerEffectPanels() {
    // The names are the lookup keys and have to equal the actions' untranslated names exactly; a
    // panel under a misspelt name is never found. The registry copies name and factory, so this
    // table may end with the function.
    const struct {
        const char* name;
        ActionPanelFactory factory;
    } panels[] = {
        {"Unsharp Mask", newParentlessPanel<DlgConvertUnsharp>},
        {"Add noise", newParentlessPanel<DlgConvertNoise>},
        {"Crystallize", newParentlessPanel<DlgConvertCrystallize>},
        {"Photo Spread", newParentlessPanel<DlgConvertPhotoSpread>},
        {"Edge detect", newParentlessPanel<DlgConvertEdge>},
        {"Posterize", newParentlessPanel<DlgConvertPosterize>},
        {"Old camera", newParentlessPanel<DlgConvertOldCamera>},
        {"Vignetting", newParentlessPanel<DlgConvertVignette>},
        {"Bloom", newParentlessPanel<DlgConvertBloom>},
        {"Retro", newParentlessPanel<DlgConvertRetro>},
        {"Fantasy", newParentlessPanel<DlgConvertFantasy>},
        {"Film Simulation", newParentlessPanel<DlgConvertFilm>},
    };
    for (const auto& p : panels) registerActionPanel(p.name, p.factory);
    // The named-kernel filters are one family sharing one panel.
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    // Goes by class name, so a filter added to the catalogue under this class gets the panel
    // without a change here. As this runs after the table above, it would replace a factory
    // already registered under the same name.
    for (int i = 0; i < kActionCatalogueSize; ++i)
        if (qstrcmp(entries[i].className, "ProcessConvertFilter") == 0)
            registerActionPanel(entries[i].name, newParentlessPanel<DlgConvertFilter>);
}
