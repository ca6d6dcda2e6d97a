#include "app/ui/panels/colourpanels.h"

#include "app/actions/processbase.h"
#include "app/ui/window/smallwidgets.h"

namespace {
// A reset button puts its widget back to a fixed value; the pair carries it on.
template <class Widget, class Value>
void connectReset(DlgConvertPanel* panel, QToolButton* button, Widget* widget, Value value) {
    QObject::connect(button, &QToolButton::clicked, panel, [widget, value] { widget->setValue(value); });
}

// Keys read into spin boxes in the order given.
struct IntKey {
    const char* key;
    QSpinBox* spin;
};

void writeInts(ActionParams& params, std::initializer_list<IntKey> keys) {
    for (const IntKey& k : keys) params.valueRef(k.key) = k.spin->value();
}

void readInts(const ActionParams& params, std::initializer_list<IntKey> keys) {
    for (const IntKey& k : keys) k.spin->setValue(paramInt(params, k.key));
}

// Each pair takes the range of its key.
void takeRanges(const ActionParamRule* rules, std::initializer_list<std::pair<QSlider*, QSpinBox*>> pairs,
                std::initializer_list<const char*> keys) {
    const char* const* key = keys.begin();
    for (const auto& p : pairs) takeRange(p.first, p.second, rules, *key++);
}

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
    coupleHundredthsPair(ui.hsGamma, ui.sbGamma);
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
    writeInts(params, {{"brightness", ui.sbBright}, {"contrast", ui.sbContrast}});
    params.valueRef("gamma") = ui.sbGamma->value();
    // Parameters from before the version key keep reading the old way.
    if (version > 0) params.valueRef("version") = version;
    return params;
}

void DlgConvertAdjust::setParams(const ActionParams& params) {
    const int brightness = paramInt(params, "brightness");
    const int contrast = paramInt(params, "contrast");
    const double gamma = paramDouble(params, "gamma");
    version = paramInt(params, "version");
    ui.sbBright->setValue(brightness);
    ui.sbContrast->setValue(contrast);
    ui.sbGamma->setValue(gamma);
}

void DlgConvertAdjust::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.hsBright, ui.sbBright, rules, "brightness");
    takeRange(ui.hsContrast, ui.sbContrast, rules, "contrast");
    takeHundredthsRange(ui.hsGamma, ui.sbGamma, rules, "gamma");
}

DlgConvertRGB::DlgConvertRGB(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    coupleAndForward(this, {{ui.hsRed, ui.sbRed}, {ui.hsGreen, ui.sbGreen}, {ui.hsBlue, ui.sbBlue}});
}

ActionParams DlgConvertRGB::getParams() {
    ActionParams params;
    writeInts(params, {{"red", ui.sbRed}, {"green", ui.sbGreen}, {"blue", ui.sbBlue}});
    return params;
}

void DlgConvertRGB::setParams(const ActionParams& params) {
    readInts(params, {{"red", ui.sbRed}, {"green", ui.sbGreen}, {"blue", ui.sbBlue}});
}

void DlgConvertRGB::takeRanges(const ActionParamRule* rules) {
    ::takeRanges(rules, {{ui.hsRed, ui.sbRed}, {ui.hsGreen, ui.sbGreen}, {ui.hsBlue, ui.sbBlue}},
                 {"red", "green", "blue"});
}

DlgConvertHLS::DlgConvertHLS(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    connectReset(this, ui.tbReset1, ui.sbHue, 0);
    connectReset(this, ui.tbReset2, ui.sbLight, 0);
    connectReset(this, ui.tbReset3, ui.sbSat, 0);
    coupleAndForward(this, {{ui.hsHue, ui.sbHue}, {ui.hsLight, ui.sbLight}, {ui.hsSat, ui.sbSat}});
    forwardToSettingsChanged(this, ui.cbColorize);
}

ActionParams DlgConvertHLS::getParams() {
    ActionParams params;
    writeInts(params, {{"hue", ui.sbHue}, {"lightness", ui.sbLight}, {"saturation", ui.sbSat}});
    params.valueRef("colorize") = ui.cbColorize->isChecked();
    return params;
}

void DlgConvertHLS::setParams(const ActionParams& params) {
    readInts(params, {{"hue", ui.sbHue}, {"lightness", ui.sbLight}, {"saturation", ui.sbSat}});
    ui.cbColorize->setChecked(paramBool(params, "colorize"));
}

void DlgConvertHLS::takeRanges(const ActionParamRule* rules) {
    ::takeRanges(rules, {{ui.hsHue, ui.sbHue}, {ui.hsLight, ui.sbLight}, {ui.hsSat, ui.sbSat}},
                 {"hue", "lightness", "saturation"});
}

DlgConvertPoints::DlgConvertPoints(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    connectReset(this, ui.tbReset1, ui.sbBlack, 0);
    connectReset(this, ui.tbReset2, ui.sbWhite, 255);
    coupleAndForward(this, {{ui.hsBlack, ui.sbBlack}, {ui.hsWhite, ui.sbWhite}});
}

ActionParams DlgConvertPoints::getParams() {
    ActionParams params;
    writeInts(params, {{"black", ui.sbBlack}, {"white", ui.sbWhite}});
    return params;
}

void DlgConvertPoints::setParams(const ActionParams& params) {
    readInts(params, {{"black", ui.sbBlack}, {"white", ui.sbWhite}});
}

void DlgConvertPoints::takeRanges(const ActionParamRule* rules) {
    ::takeRanges(rules, {{ui.hsBlack, ui.sbBlack}, {ui.hsWhite, ui.sbWhite}}, {"black", "white"});
}

DlgConvertShadow::DlgConvertShadow(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    connectReset(this, ui.tbReset1, ui.sbShadow, 0);
    connectReset(this, ui.tbReset2, ui.sbHighlight, 0);
    coupleAndForward(this, {{ui.hsShadow, ui.sbShadow}, {ui.hsHighlight, ui.sbHighlight}});
}

ActionParams DlgConvertShadow::getParams() {
    ActionParams params;
    writeInts(params, {{"shadow", ui.sbShadow}, {"highlight", ui.sbHighlight}});
    return params;
}

void DlgConvertShadow::setParams(const ActionParams& params) {
    readInts(params, {{"shadow", ui.sbShadow}, {"highlight", ui.sbHighlight}});
}

void DlgConvertShadow::takeRanges(const ActionParamRule* rules) {
    ::takeRanges(rules, {{ui.hsShadow, ui.sbShadow}, {ui.hsHighlight, ui.sbHighlight}}, {"shadow", "highlight"});
}

DlgConvertDesaturate::DlgConvertDesaturate(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    coupleAndForward(this, {{ui.hsRed, ui.sbRed},
                            {ui.hsGreen, ui.sbGreen},
                            {ui.hsBlue, ui.sbBlue},
                            {ui.hsCyan, ui.sbCyan},
                            {ui.hsMagenta, ui.sbMagenta},
                            {ui.hsYellow, ui.sbYellow}});
}

ActionParams DlgConvertDesaturate::getParams() {
    ActionParams params;
    writeInts(params, {{"red", ui.sbRed},
                       {"green", ui.sbGreen},
                       {"blue", ui.sbBlue},
                       {"cyan", ui.sbCyan},
                       {"magenta", ui.sbMagenta},
                       {"yellow", ui.sbYellow}});
    return params;
}

void DlgConvertDesaturate::setParams(const ActionParams& params) {
    readInts(params, {{"red", ui.sbRed},
                      {"green", ui.sbGreen},
                      {"blue", ui.sbBlue},
                      {"cyan", ui.sbCyan},
                      {"magenta", ui.sbMagenta},
                      {"yellow", ui.sbYellow}});
}

void DlgConvertDesaturate::takeRanges(const ActionParamRule* rules) {
    ::takeRanges(rules,
                 {{ui.hsRed, ui.sbRed},
                  {ui.hsGreen, ui.sbGreen},
                  {ui.hsBlue, ui.sbBlue},
                  {ui.hsCyan, ui.sbCyan},
                  {ui.hsMagenta, ui.sbMagenta},
                  {ui.hsYellow, ui.sbYellow}},
                 {"red", "green", "blue", "cyan", "magenta", "yellow"});
}

DlgConvertBlackWhite::DlgConvertBlackWhite(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    ui.cpColor->setCurrentColor(Qt::white);
    // The saturation slider reaches 102; its spin box clamps that to 100.
    coupleAndForward(this, {{ui.hsRed, ui.sbRed},
                            {ui.hsGreen, ui.sbGreen},
                            {ui.hsBlue, ui.sbBlue},
                            {ui.hsSaturation, ui.sbSaturation}});
    forwardToSettingsChanged(this, ui.cbColorize);
    forwardToSettingsChanged(this, ui.cpColor);
    forwardToSettingsChanged(this, ui.hsSaturation);
}

ActionParams DlgConvertBlackWhite::getParams() {
    ActionParams params;
    writeInts(params, {{"red", ui.sbRed}, {"green", ui.sbGreen}, {"blue", ui.sbBlue}});
    params.valueRef("colorize") = ui.cbColorize->isChecked();
    params.valueRef("color") = ui.cpColor->currentColor();
    params.valueRef("saturation") = ui.sbSaturation->value();
    return params;
}

void DlgConvertBlackWhite::setParams(const ActionParams& params) {
    readInts(params, {{"red", ui.sbRed}, {"green", ui.sbGreen}, {"blue", ui.sbBlue}});
    ui.cbColorize->setChecked(paramBool(params, "colorize"));
    QColor colour = variantToParamColor(params.value("color"));
    if (!colour.isValid()) colour = QColor(255, 255, 255, 255);
    ui.cpColor->setCurrentColor(colour);
    ui.sbSaturation->setValue(paramInt(params, "saturation"));
}

void DlgConvertBlackWhite::takeRanges(const ActionParamRule* rules) {
    ::takeRanges(rules,
                 {{ui.hsRed, ui.sbRed}, {ui.hsGreen, ui.sbGreen}, {ui.hsBlue, ui.sbBlue},
                  {ui.hsSaturation, ui.sbSaturation}},
                 {"red", "green", "blue", "saturation"});
}

DlgConvertTemperature::DlgConvertTemperature(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    coupleIntPair(ui.hsValue, ui.sbValue);
    connectReset(this, ui.tbReset, ui.hsValue, 0);
    forwardToSettingsChanged(this, ui.sbValue);
}

ActionParams DlgConvertTemperature::getParams() {
    ActionParams params;
    writeInts(params, {{"value", ui.sbValue}});
    return params;
}

void DlgConvertTemperature::setParams(const ActionParams& params) { readInts(params, {{"value", ui.sbValue}}); }

DlgConvertWhiteBalance::DlgConvertWhiteBalance(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    forwardToSettingsChanged(this, ui.sbLimit);
    forwardToSettingsChanged(this, ui.sbContrast);
}

void DlgConvertTemperature::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.hsValue, ui.sbValue, rules, "value");
}

ActionParams DlgConvertWhiteBalance::getParams() {
    ActionParams params;
    params.valueRef("limit") = ui.sbLimit->value();
    params.valueRef("contrast") = ui.sbContrast->value();
    return params;
}

void DlgConvertWhiteBalance::setParams(const ActionParams& params) {
    ui.sbLimit->setValue(paramDouble(params, "limit"));
    ui.sbContrast->setValue(paramDouble(params, "contrast"));
}

void DlgConvertWhiteBalance::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.sbLimit, rules, "limit");
    takeRange(ui.sbContrast, rules, "contrast");
}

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
