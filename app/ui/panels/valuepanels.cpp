/*
 * Builds the small parameter panels and registers the factories that create them by action name. A
 * panel keeps its values in its widgets: takeRanges sets the limits, setParams writes stored
 * values into the widgets, and getParams reads them back into a fresh ActionParams. Ranges should
 * be in place before values are set, because a Qt spin box forces a value into the range it has at
 * that moment. Edits reach the outside through forwardToSettingsChanged, connected at the end of
 * the constructors that have something to edit.
 */
#include "app/ui/panels/valuepanels.h"

#include <QCoreApplication>

#include <cstring>

#include "app/actions/catalogue.h"
#include "app/actions/colourkeys.h"
#include "app/actions/effectkeys.h"
#include "app/actions/processbase.h"
#include "app/actions/sharedkeys.h"
#include "app/actions/tonekeys.h"

// rowKeys copies the three pointers, not the text, so the key strings must outlive the panel; the
// factories below pass static arrays. The keys serve takeRanges alone, while the values travel
// under kThreeValueKeys.
DlgConvert3DblValues::DlgConvert3DblValues(const QString& label1, const QString& label2, const QString& label3,
                                           const char* const keys[3], QWidget* parent)
    : DlgConvertPanel(parent), rowKeys{keys[0], keys[1], keys[2]} {
    ui.setupUi(this);
    ui.lVal1->setText(label1);
    ui.lVal2->setText(label2);
    ui.lVal3->setText(label3);
    const struct {
        QSlider* slider;
        QDoubleSpinBox* spin;
        QToolButton* reset;
    } rows[3] = {{ui.hsVal1, ui.sbVal1, ui.tbReset1},
                 {ui.hsVal2, ui.sbVal2, ui.tbReset2},
                 {ui.hsVal3, ui.sbVal3, ui.tbReset3}};
    for (const auto& row : rows) {
        coupleHundredthsPair(row.slider, row.spin);
        // The lambda captures the spin box pointer by value, because rows is a local array that is
        // gone once the constructor returns.
        QDoubleSpinBox* spin = row.spin;
        // 0, which the spin box raises to a row minimum above it.
        connect(row.reset, &QToolButton::clicked, this, [spin] { spin->setValue(0.0); });
    }
    for (const auto& row : rows) forwardToSettingsChanged(this, row.spin);
}

// Looks up each row's limits under the action's own key name, unlike getParams and setParams,
// which use the shared names. Row i therefore shows the range of rowKeys[i] and the value of
// kThreeValueKeys[i].
void DlgConvert3DblValues::takeRanges(const ActionParamRule* rules) {
    QSlider* const sliders[3] = {ui.hsVal1, ui.hsVal2, ui.hsVal3};
    QDoubleSpinBox* const spins[3] = {ui.sbVal1, ui.sbVal2, ui.sbVal3};
    for (int i = 0; i < 3; ++i) {
        takeHundredthsRange(sliders[i], spins[i], rules, rowKeys[i]);
        // Ten tick intervals over the slider's new range, so this must follow takeHundredthsRange.
        // The slider counts hundredths: a range of 0 to 100 is 0 to 10000 on the slider and gives
        // a tick every 1000, which is 10.00 in the spin box.
        sliders[i]->setTickInterval((sliders[i]->maximum() - sliders[i]->minimum()) / 10);
    }
}

ActionParams DlgConvert3DblValues::getParams() {
    ActionParams params;
    params.valueRef(kThreeValueKeys[0]) = ui.sbVal1->value();
    params.valueRef(kThreeValueKeys[1]) = ui.sbVal2->value();
    params.valueRef(kThreeValueKeys[2]) = ui.sbVal3->value();
    return params;
}

void DlgConvert3DblValues::setParams(const ActionParams& params) {
    ui.sbVal1->setValue(paramDouble(params, kThreeValueKeys[0]));
    ui.sbVal2->setValue(paramDouble(params, kThreeValueKeys[1]));
    ui.sbVal3->setValue(paramDouble(params, kThreeValueKeys[2]));
}

DlgConvertDblValue::DlgConvertDblValue(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    setLabelAndRange(QString(), 0, 0);
    coupleHundredthsPair(ui.hsValue, ui.sbValue);
    // The reset goes through the slider, and the coupling carries it to the spin box that
    // getParams reads. A slider whose minimum is above 0 stops at that minimum instead.
    connect(ui.tbReset, &QToolButton::clicked, this, [this] { ui.hsValue->setValue(0); });
    forwardToSettingsChanged(this, ui.sbValue);
}

void DlgConvertDblValue::setLabelAndRange(const QString& label, double minimum, double maximum) {
    if (label.isEmpty()) return;
    ui.lValue->setText(label);
    setHundredthsRange(ui.hsValue, ui.sbValue, minimum, maximum);
}

ActionParams DlgConvertDblValue::getParams() {
    ActionParams params;
    params.valueRef(kDblValueKey) = ui.sbValue->value();
    return params;
}

void DlgConvertDblValue::setParams(const ActionParams& params) {
    // The spin box clamps to its range and rounds to its decimals, so getParams can return a
    // slightly different number from the one stored here.
    ui.sbValue->setValue(paramDouble(params, kDblValueKey));
}

void DlgConvertDblValue::takeRanges(const ActionParamRule* rules) {
    takeHundredthsRange(ui.hsValue, ui.sbValue, rules, kDblValueKey);
}

DlgConvertIntValue::DlgConvertIntValue(QWidget* parent, const QString& label, int minimum, int maximum)
    : DlgConvertPanel(parent) {
    ui.setupUi(this);
    if (!label.isEmpty()) ui.lValue->setText(label);
    // The limits are set before the pair is coupled and forwarded, so a starting value that they
    // push into range is not reported as a change of settings.
    if (minimum < maximum) {
        ui.hsValue->setRange(minimum, maximum);
        ui.sbValue->setRange(minimum, maximum);
    }
    coupleIntPair(ui.hsValue, ui.sbValue);
    // 0, which the slider raises to a range minimum above it.
    connect(ui.tbReset, &QToolButton::clicked, this, [this] { ui.hsValue->setValue(0); });
    forwardToSettingsChanged(this, ui.sbValue);
}

ActionParams DlgConvertIntValue::getParams() {
    ActionParams params;
    params.valueRef(kIntValueKey) = ui.sbValue->value();
    return params;
}

void DlgConvertIntValue::setParams(const ActionParams& params) { ui.sbValue->setValue(paramInt(params, kIntValueKey)); }

void DlgConvertIntValue::takeRanges(const ActionParamRule* rules) {
    takeRange(ui.hsValue, ui.sbValue, rules, kIntValueKey);
}

DlgConvertEmpty::DlgConvertEmpty(QWidget* parent) : DlgConvertPanel(parent) { addNoSettingsLabel(this); }

DlgConvertSwap::DlgConvertSwap(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    // Where red, green and blue go: the first keeps red and swaps the others.
    static const char* const kOrders[] = {"Red-Blue-Green", "Blue-Green-Red", "Blue-Red-Green", "Green-Red-Blue",
                                          "Green-Blue-Red"};
    // The position in the list is the stored value, so reordering these entries would change the
    // meaning of saved settings.
    for (const char* order : kOrders) ui.cbTo->addItem(QCoreApplication::translate("Convert", order));
    // Connected after the list is filled, because adding the first item moves the index from -1 to
    // 0 and would otherwise count as an edit.
    forwardToSettingsChanged(this, ui.cbTo);
}

ActionParams DlgConvertSwap::getParams() {
    ActionParams params;
    // This is -1 while nothing is selected, which is the state setParams leaves after an index
    // outside the list.
    params.valueRef(kSwapColorMethod) = ui.cbTo->currentIndex();
    return params;
}

void DlgConvertSwap::setParams(const ActionParams& params) {
    // An index outside the list clears the selection.
    const int method = paramInt(params, kSwapColorMethod);
    ui.cbTo->setCurrentIndex(method >= 0 && method < ui.cbTo->count() ? method : -1);
}

DlgConvertExtractChan::DlgConvertExtractChan(QWidget* parent) : DlgConvertPanel(parent) {
    ui.setupUi(this);
    for (QRadioButton* b : {ui.rbR, ui.rbG, ui.rbB, ui.rbA}) forwardToSettingsChanged(this, b);
}

ActionParams DlgConvertExtractChan::getParams() {
    ActionParams params;
    // Red is the fallback of the chain, so a form with no button checked also gives 0.
    params.valueRef(kExtractChannelChannel) =
        ui.rbG->isChecked() ? 1 : ui.rbB->isChecked() ? 2 : ui.rbA->isChecked() ? 3 : 0;
    return params;
}

void DlgConvertExtractChan::setParams(const ActionParams& params) {
    QRadioButton* const buttons[4] = {ui.rbR, ui.rbG, ui.rbB, ui.rbA};
    const int channel = paramInt(params, kExtractChannelChannel);
    // A channel outside 1 to 3 selects red: both 0 and 7 give buttons[0], while 3 gives alpha.
    buttons[channel >= 1 && channel <= 3 ? channel : 0]->setChecked(true);
}

namespace {
// Looks the text up at the moment of the call, so a panel has the language that was active when it
// was created.
QString convertText(const char* text) { return QCoreApplication::translate("Convert", text); }

// The empty label and the equal limits both fail the constructor's tests, so the form's own text
// and range stay until takeRanges runs. The panel has no parent, and the caller takes charge of
// it.
QWidget* makeIntValue(const ProcessBase*) { return new DlgConvertIntValue(nullptr, QString(), 0, 0); }
QWidget* makeDblValue(const ProcessBase*) { return new DlgConvertDblValue; }
QWidget* makeEmpty(const ProcessBase*) { return new DlgConvertEmpty; }
QWidget* makeNoSettings(const ProcessBase*) { return createNoSettingsWidget(); }
QWidget* makeSwap(const ProcessBase*) { return new DlgConvertSwap; }
QWidget* makeExtractChan(const ProcessBase*) { return new DlgConvertExtractChan; }
// A three-value panel labelled with texts, its rows showing the table's keys.
QWidget* makeThreeValues(const char* const labels[3], const char* const keys[3]) {
    return new DlgConvert3DblValues(convertText(labels[0]), convertText(labels[1]), convertText(labels[2]), keys);
}
QWidget* makeAlignHist(const ProcessBase*) {
    // QT_TRANSLATE_NOOP just marks the text for the translation tools; the translation itself
    // happens in convertText.
    static const char* const labels[3] = {QT_TRANSLATE_NOOP("Convert", "Black limit %"),
                                          QT_TRANSLATE_NOOP("Convert", "White limit %"),
                                          QT_TRANSLATE_NOOP("Convert", "Align %")};
    // Labels and keys are matched by index, so both arrays must keep the same order.
    static const char* const keys[3] = {kAlignHistogramBlack, kAlignHistogramWhite, kAlignHistogramAlign};
    return makeThreeValues(labels, keys);
}
QWidget* makeNormalizeHist(const ProcessBase*) {
    static const char* const labels[3] = {QT_TRANSLATE_NOOP("Convert", "Black limit %"),
                                          QT_TRANSLATE_NOOP("Convert", "White limit %"),
                                          QT_TRANSLATE_NOOP("Convert", "Expansion limit")};
    static const char* const keys[3] = {kNormalizeExBlack, kNormalizeExWhite, kNormalizeExExpansion};
    return makeThreeValues(labels, keys);
}
QWidget* makeWaves(const ProcessBase*) {
    static const char* const labels[3] = {QT_TRANSLATE_NOOP("Convert", "Length"), QT_TRANSLATE_NOOP("Convert", "Phase"),
                                          QT_TRANSLATE_NOOP("Convert", "Amount")};
    static const char* const keys[3] = {kWavesValue1, kWavesValue2, kWavesValue3};
    return makeThreeValues(labels, keys);
}
}  // namespace

// Registers in two passes: first the actions with a panel chosen by name, then the catalogue
// entries whose class decides the panel. A further catalogue action of one of those classes gets
// its panel without a change here.
void registerValuePanels() {
    const struct {
        const char* name;
        ActionPanelFactory factory;
    } own[] = {
        {"Gammasat", makeDblValue},
        {"Halftone", makeDblValue},
        {"Remove alpha channel", makeEmpty},
        {"Clear transparent pixels", makeEmpty},
        {"Swap color", makeSwap},
        {"Extract channel", makeExtractChan},
        {"Align histogram", makeAlignHist},
        {"Normalize Ex", makeNormalizeHist},
        {"Waves", makeWaves},
    };
    for (const auto& o : own) registerActionPanel(o.name, o.factory);
    // The families share a panel per family class.
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    for (int i = 0; i < kActionCatalogueSize; ++i) {
        // The comparison covers the whole class name, which is why ProcessConvertIntValue2 has a
        // test of its own. Entries of other classes are passed over.
        const char* cls = entries[i].className;
        if (std::strcmp(cls, "ProcessConvertIntValue") == 0 || std::strcmp(cls, "ProcessConvertIntValue2") == 0)
            registerActionPanel(entries[i].name, makeIntValue);
        else if (std::strcmp(cls, "ProcessConvertNoParams") == 0)
            registerActionPanel(entries[i].name, makeNoSettings);
    }
}
