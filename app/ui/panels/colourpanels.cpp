/*
 * Forms for the colour and tone adjustments, which move values between widgets and an ActionParams
 * set. A constructor couples sliders with spin boxes where the form has them, wires its reset
 * buttons and forwards edits to settingsChanged. getParams writes the widgets' values out under
 * the action's keys, and setParams puts them back. takeRanges applies the limits of each key and
 * belongs before setParams, because a Qt spin box cuts a value to the range it has at that moment.
 * registerColourPanels ties the classes to action names.
 */
#include "app/ui/panels/colourpanels.h"

#include "app/actions/colourkeys.h"
#include "app/actions/processbase.h"
#include "app/actions/tonekeys.h"
#include "app/drawing/colourconvert.h"
#include "app/ui/window/smallwidgets.h"

namespace {
// A reset button puts its widget back to a fixed value; the pair carries it on.
template <class Widget, class Value>
void connectReset(DlgConvertPanel* panel, QToolButton* button, Widget* widget, Value value) {
    // The panel is the context object, so the connection ends with it and the captured widget
    // pointer is not used afterwards. setValue emits valueChanged only if the number differs, so a
    // reset behaves like a user's edit, and a second click in a row reports nothing.
    QObject::connect(button, &QToolButton::clicked, panel, [widget, value] { widget->setValue(value); });
}

// Keys read into spin boxes in the order given.
struct IntKey {
    const char* key;
    QSpinBox* spin;
};

// Stores each box's number as an int under its key: a brightness box at 20 becomes the value 20
// under kAdjustBrightness. Keys that are not listed are left out of params.
void writeInts(ActionParams& params, std::initializer_list<IntKey> keys) {
    for (const IntKey& k : keys) params.valueRef(k.key) = k.spin->value();
}

// The counterpart of writeInts. setValue clamps, so 150 put into a box limited to 0..100 ends as
// 100, and a later getParams reports 100.
void readInts(const ActionParams& params, std::initializer_list<IntKey> keys) {
    for (const IntKey& k : keys) k.spin->setValue(paramInt(params, k.key));
}

// Each pair takes the range of its key.
void takeRanges(const ActionParamRule* rules, std::initializer_list<std::pair<QSlider*, QSpinBox*>> pairs,
                std::initializer_list<const char*> keys) {
    // The two lists are walked in step, the nth pair taking the nth key. Nothing compares their
    // lengths, so a caller must give one key for each pair, in the same order.
    const char* const* key = keys.begin();
    for (const auto& p : pairs) takeRange(p.first, p.second, rules, *key++);
}

// Couples all the pairs before forwarding any. Qt runs slots in the order they were connected, so
// a slider has caught up with its spin box by the time settingsChanged goes out. Only the spin box
// is forwarded; a slider drag is reported through the box it moves.
void coupleAndForward(DlgConvertPanel* panel, std::initializer_list<std::pair<QSlider*, QSpinBox*>> pairs) {
    for (const auto& p : pairs) coupleIntPair(p.first, p.second);
    for (const auto& p : pairs) forwardToSettingsChanged(panel, p.second);
}
}  // namespace

DlgConvertAdjust::DlgConvertAdjust(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    version = 1;
    coupleIntPair(ui.hsBright, ui.sbBright);
    coupleIntPair(ui.hsContrast, ui.sbContrast);
    // A QSlider holds whole numbers only, so the gamma slider counts in hundredths: 1.25 in the
    // spin box is position 125.
    coupleHundredthsPair(ui.hsGamma, ui.sbGamma);
    // The buttons act on the spin boxes, and the sliders follow through the coupling made above.
    connectReset(this, ui.tbReset1, ui.sbBright, 0);
    connectReset(this, ui.tbReset2, ui.sbContrast, 0);
    connectReset(this, ui.tbReset3, ui.sbGamma, 1.0);
    forwardToSettingsChanged(this, ui.sbBright);
    forwardToSettingsChanged(this, ui.sbContrast);
    // The slider, not the spin box: a gamma edit counts once it moves the slider.
    forwardToSettingsChanged(this, ui.hsGamma);
}

ActionParams DlgConvertAdjust::getParams() {
    ActionParams params;
    writeInts(params, {{kAdjustBrightness, ui.sbBright}, {kAdjustContrast, ui.sbContrast}});
    params.valueRef(kAdjustGamma) = ui.sbGamma->value();
    // Parameters from before the version key keep reading the old way.
    if (version > 0) params.valueRef(kAdjustVersion) = version;
    return params;
}

void DlgConvertAdjust::setParams(const ActionParams& params) {
    // All the values are read out of params before a widget changes, so signals raised by the
    // first setValue cannot affect what the later ones receive.
    const int brightness = paramInt(params, kAdjustBrightness);
    const int contrast = paramInt(params, kAdjustContrast);
    const double gamma = paramDouble(params, kAdjustGamma);
    // Set before the spin boxes: each setValue can emit settingsChanged, and a listener that calls
    // getParams at once must already get the restored version.
    version = paramInt(params, kAdjustVersion);
    // The boxes change one after another, so a listener may briefly see the new brightness beside
    // the old contrast and gamma. The last signal finds the complete set.
    ui.sbBright->setValue(brightness);
    ui.sbContrast->setValue(contrast);
    ui.sbGamma->setValue(gamma);
}

void DlgConvertAdjust::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.hsBright, ui.sbBright, rules, kAdjustBrightness);
    takeRange(ui.hsContrast, ui.sbContrast, rules, kAdjustContrast);
    // Needs the hundredths variant to match the coupling in the constructor: limits of 0.5 and 2.0
    // would become slider positions 50 and 200.
    takeHundredthsRange(ui.hsGamma, ui.sbGamma, rules, kAdjustGamma);
}

DlgConvertRGB::DlgConvertRGB(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    coupleAndForward(this, {{ui.hsRed, ui.sbRed}, {ui.hsGreen, ui.sbGreen}, {ui.hsBlue, ui.sbBlue}});
}

ActionParams DlgConvertRGB::getParams() {
    ActionParams params;
    // The same key and box pairs stand in setParams. A pair changed in one place only would
    // restore a channel into another channel's box.
    writeInts(params, {{kColorBalanceRed, ui.sbRed}, {kColorBalanceGreen, ui.sbGreen}, {kColorBalanceBlue, ui.sbBlue}});
    return params;
}

void DlgConvertRGB::setParams(const ActionParams& params) {
    readInts(params, {{kColorBalanceRed, ui.sbRed}, {kColorBalanceGreen, ui.sbGreen}, {kColorBalanceBlue, ui.sbBlue}});
}

// The :: in the call reaches the helper at the top of the file. Without it this member would hide
// the helper and the call would not compile.
void DlgConvertRGB::takeRanges(const ActionParamRule* rules) {
    ::takeRanges(rules, {{ui.hsRed, ui.sbRed}, {ui.hsGreen, ui.sbGreen}, {ui.hsBlue, ui.sbBlue}},
                 {kColorBalanceRed, kColorBalanceGreen, kColorBalanceBlue});
}

DlgConvertHLS::DlgConvertHLS(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    connectReset(this, ui.tbReset1, ui.sbHue, 0);
    connectReset(this, ui.tbReset2, ui.sbLight, 0);
    connectReset(this, ui.tbReset3, ui.sbSat, 0);
    coupleAndForward(this, {{ui.hsHue, ui.sbHue}, {ui.hsLight, ui.sbLight}, {ui.hsSat, ui.sbSat}});
    // The check box has no partner widget, so it is forwarded on its own beside the three coupled
    // pairs.
    forwardToSettingsChanged(this, ui.cbColorize);
}

ActionParams DlgConvertHLS::getParams() {
    ActionParams params;
    writeInts(params, {{kHLSHue, ui.sbHue}, {kHLSLightness, ui.sbLight}, {kHLSSaturation, ui.sbSat}});
    // Stored as a bool, outside writeInts, which handles spin boxes only; setParams reads it back
    // with paramBool.
    params.valueRef(kHLSColorize) = ui.cbColorize->isChecked();
    return params;
}

void DlgConvertHLS::setParams(const ActionParams& params) {
    readInts(params, {{kHLSHue, ui.sbHue}, {kHLSLightness, ui.sbLight}, {kHLSSaturation, ui.sbSat}});
    ui.cbColorize->setChecked(paramBool(params, kHLSColorize));
}

void DlgConvertHLS::takeRanges(const ActionParamRule* rules) {
    ::takeRanges(rules, {{ui.hsHue, ui.sbHue}, {ui.hsLight, ui.sbLight}, {ui.hsSat, ui.sbSat}},
                 {kHLSHue, kHLSLightness, kHLSSaturation});
}

DlgConvertPoints::DlgConvertPoints(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    connectReset(this, ui.tbReset1, ui.sbBlack, 0);
    // White goes back to 255 while black goes back to 0, the two ends of the 8-bit scale. The
    // pairs are coupled separately, so resetting one leaves the other where it is.
    connectReset(this, ui.tbReset2, ui.sbWhite, 255);
    coupleAndForward(this, {{ui.hsBlack, ui.sbBlack}, {ui.hsWhite, ui.sbWhite}});
}

ActionParams DlgConvertPoints::getParams() {
    ActionParams params;
    writeInts(params, {{kBlackWhitePointsBlack, ui.sbBlack}, {kBlackWhitePointsWhite, ui.sbWhite}});
    return params;
}

void DlgConvertPoints::setParams(const ActionParams& params) {
    readInts(params, {{kBlackWhitePointsBlack, ui.sbBlack}, {kBlackWhitePointsWhite, ui.sbWhite}});
}

void DlgConvertPoints::takeRanges(const ActionParamRule* rules) {
    ::takeRanges(rules, {{ui.hsBlack, ui.sbBlack}, {ui.hsWhite, ui.sbWhite}},
                 {kBlackWhitePointsBlack, kBlackWhitePointsWhite});
}

DlgConvertShadow::DlgConvertShadow(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    connectReset(this, ui.tbReset1, ui.sbShadow, 0);
    connectReset(this, ui.tbReset2, ui.sbHighlight, 0);
    coupleAndForward(this, {{ui.hsShadow, ui.sbShadow}, {ui.hsHighlight, ui.sbHighlight}});
}

ActionParams DlgConvertShadow::getParams() {
    ActionParams params;
    // With shadow at 30 and highlight at 10 this yields 30 and 10 under their two keys, and
    // setParams given that set brings both boxes and, through the coupling, both sliders back.
    writeInts(params, {{kShadowHighlightShadow, ui.sbShadow}, {kShadowHighlightHighlight, ui.sbHighlight}});
    return params;
}

void DlgConvertShadow::setParams(const ActionParams& params) {
    readInts(params, {{kShadowHighlightShadow, ui.sbShadow}, {kShadowHighlightHighlight, ui.sbHighlight}});
}

void DlgConvertShadow::takeRanges(const ActionParamRule* rules) {
    ::takeRanges(rules, {{ui.hsShadow, ui.sbShadow}, {ui.hsHighlight, ui.sbHighlight}},
                 {kShadowHighlightShadow, kShadowHighlightHighlight});
}

DlgConvertDesaturate::DlgConvertDesaturate(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    // The order of the pairs is free here, because no key is involved; in takeRanges it has to
    // match the list of keys.
    coupleAndForward(this, {{ui.hsRed, ui.sbRed},
                            {ui.hsGreen, ui.sbGreen},
                            {ui.hsBlue, ui.sbBlue},
                            {ui.hsCyan, ui.sbCyan},
                            {ui.hsMagenta, ui.sbMagenta},
                            {ui.hsYellow, ui.sbYellow}});
}

ActionParams DlgConvertDesaturate::getParams() {
    ActionParams params;
    writeInts(params, {{kSaturationRed, ui.sbRed},
                       {kSaturationGreen, ui.sbGreen},
                       {kSaturationBlue, ui.sbBlue},
                       {kSaturationCyan, ui.sbCyan},
                       {kSaturationMagenta, ui.sbMagenta},
                       {kSaturationYellow, ui.sbYellow}});
    return params;
}

void DlgConvertDesaturate::setParams(const ActionParams& params) {
    readInts(params, {{kSaturationRed, ui.sbRed},
                      {kSaturationGreen, ui.sbGreen},
                      {kSaturationBlue, ui.sbBlue},
                      {kSaturationCyan, ui.sbCyan},
                      {kSaturationMagenta, ui.sbMagenta},
                      {kSaturationYellow, ui.sbYellow}});
}

// Six pairs against six keys, matched by position alone: the fourth pair, cyan, takes the limits
// of the fourth key, kSaturationCyan. Swapping two entries in just one list still compiles but
// gives two channels each other's limits.
void DlgConvertDesaturate::takeRanges(const ActionParamRule* rules) {
    ::takeRanges(rules,
                 {{ui.hsRed, ui.sbRed},
                  {ui.hsGreen, ui.sbGreen},
                  {ui.hsBlue, ui.sbBlue},
                  {ui.hsCyan, ui.sbCyan},
                  {ui.hsMagenta, ui.sbMagenta},
                  {ui.hsYellow, ui.sbYellow}},
                 {kSaturationRed, kSaturationGreen, kSaturationBlue, kSaturationCyan, kSaturationMagenta,
                  kSaturationYellow});
}

DlgConvertBlackWhite::DlgConvertBlackWhite(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    // Gives getParams a definite colour before any setParams, the same white that setParams falls
    // back to. It comes before the forwarding, so it is not reported as an edit.
    ui.cpColor->setCurrentColor(Qt::white);
    // The saturation slider spans its spin box's 0..100 (takeRanges), so no
    // slider position stands for a value the spin box cannot hold.
    coupleAndForward(this, {{ui.hsRed, ui.sbRed},
                            {ui.hsGreen, ui.sbGreen},
                            {ui.hsBlue, ui.sbBlue},
                            {ui.hsSaturation, ui.sbSaturation}});
    forwardToSettingsChanged(this, ui.cbColorize);
    forwardToSettingsChanged(this, ui.cpColor);
    // Saturation is forwarded from its slider as well as from its spin box, so one edit can emit
    // settingsChanged twice. Listeners have to cope with a repeat that carries the same values.
    forwardToSettingsChanged(this, ui.hsSaturation);
}

ActionParams DlgConvertBlackWhite::getParams() {
    ActionParams params;
    writeInts(params, {{kMonoMixerRed, ui.sbRed}, {kMonoMixerGreen, ui.sbGreen}, {kMonoMixerBlue, ui.sbBlue}});
    params.valueRef(kMonoMixerColorize) = ui.cbColorize->isChecked();
    // The colour is stored whether or not colorize is ticked, so the user's choice survives
    // switching the tint off and on.
    params.valueRef(kMonoMixerColor) = ui.cpColor->currentColor();
    params.valueRef(kMonoMixerSaturation) = ui.sbSaturation->value();
    return params;
}

void DlgConvertBlackWhite::setParams(const ActionParams& params) {
    readInts(params, {{kMonoMixerRed, ui.sbRed}, {kMonoMixerGreen, ui.sbGreen}, {kMonoMixerBlue, ui.sbBlue}});
    ui.cbColorize->setChecked(paramBool(params, kMonoMixerColorize));
    // Goes through the parameter colour type instead of reading a QColor directly, so the
    // conversion decides which stored forms count as a colour.
    QColor colour = toQColor(variantToParamColor(params.value(kMonoMixerColor)));
    // Catches an invalid result before it reaches the button; the fallback is opaque, with alpha
    // 255.
    if (!colour.isValid()) colour = QColor(255, 255, 255, 255);
    ui.cpColor->setCurrentColor(colour);
    ui.sbSaturation->setValue(paramInt(params, kMonoMixerSaturation));
}

void DlgConvertBlackWhite::takeRanges(const ActionParamRule* rules) {
    ::takeRanges(rules,
                 {{ui.hsRed, ui.sbRed}, {ui.hsGreen, ui.sbGreen}, {ui.hsBlue, ui.sbBlue},
                  {ui.hsSaturation, ui.sbSaturation}},
                 {kMonoMixerRed, kMonoMixerGreen, kMonoMixerBlue, kMonoMixerSaturation});
}

DlgConvertTemperature::DlgConvertTemperature(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    coupleIntPair(ui.hsValue, ui.sbValue);
    // Unlike the other panels' resets, this one moves the slider. The coupling then sets the spin
    // box, and the box's change is what reaches settingsChanged.
    connectReset(this, ui.tbReset, ui.hsValue, 0);
    forwardToSettingsChanged(this, ui.sbValue);
}

ActionParams DlgConvertTemperature::getParams() {
    ActionParams params;
    writeInts(params, {{kTemperatureValue, ui.sbValue}});
    return params;
}

void DlgConvertTemperature::setParams(const ActionParams& params) {
    readInts(params, {{kTemperatureValue, ui.sbValue}});
}

// This form has no sliders, so there is nothing to couple and each spin box is forwarded directly.
DlgConvertWhiteBalance::DlgConvertWhiteBalance(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    forwardToSettingsChanged(this, ui.sbLimit);
    forwardToSettingsChanged(this, ui.sbContrast);
}

// Belongs to the temperature panel, although it stands among the white balance methods. With a
// single pair it calls takeRange directly, without the list helper.
void DlgConvertTemperature::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.hsValue, ui.sbValue, rules, kTemperatureValue);
}

ActionParams DlgConvertWhiteBalance::getParams() {
    ActionParams params;
    params.valueRef(kWhiteBalanceLimit) = ui.sbLimit->value();
    params.valueRef(kWhiteBalanceContrast) = ui.sbContrast->value();
    return params;
}

void DlgConvertWhiteBalance::setParams(const ActionParams& params) {
    // Read with paramDouble, so a fraction such as 0.5 is not cut to a whole number on its way to
    // the box, as readInts would do.
    ui.sbLimit->setValue(paramDouble(params, kWhiteBalanceLimit));
    ui.sbContrast->setValue(paramDouble(params, kWhiteBalanceContrast));
}

void DlgConvertWhiteBalance::takeRanges(const ActionParamRule* rules) {
    // The form of takeRange without a slider, since each box stands alone.
    takeRange(ui.sbLimit, rules, kWhiteBalanceLimit);
    takeRange(ui.sbContrast, rules, kWhiteBalanceContrast);
}

// The strings are lookup keys and must equal the names the actions give, because create finds a
// form by name. Several differ from the class: "Saturation" opens DlgConvertDesaturate and "Mono
// Mixer" opens DlgConvertBlackWhite. A name changed on one side only leaves that action without a
// form.
void registerColourPanels() {
    registerActionPanel("Adjust", newParentlessPanel<DlgConvertAdjust>);
    registerActionPanel("Color balance", newParentlessPanel<DlgConvertRGB>);
    registerActionPanel("HLS", newParentlessPanel<DlgConvertHLS>);
    registerActionPanel("Black/White Points", newParentlessPanel<DlgConvertPoints>);
    registerActionPanel("Shadow-Highlight", newParentlessPanel<DlgConvertShadow>);
    registerActionPanel("Temperature", newParentlessPanel<DlgConvertTemperature>);
    registerActionPanel("White Balance", newParentlessPanel<DlgConvertWhiteBalance>);
    registerActionPanel("Saturation", newParentlessPanel<DlgConvertDesaturate>);
    registerActionPanel("Mono Mixer", newParentlessPanel<DlgConvertBlackWhite>);
}
