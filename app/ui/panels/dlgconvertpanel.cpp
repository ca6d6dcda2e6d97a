/*
 * Moves values between an action's parameter list and the widgets of its panel, and keeps paired
 * widgets in step. A panel couples its slider and spin box pairs first and forwards their changes
 * to its own signal afterwards; ranges and starting values then come from the action's rules,
 * looked up by key. Combos of numbers are read and filled by the number an item stands for, not by
 * its position. A registry keyed by action name, filled at start-up, hands out the factories that
 * make the panels.
 */
#include "app/ui/panels/dlgconvertpanel.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QSpinBox>
#include <QTextEdit>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

#include "app/actions/paramtables.h"
#include "app/actions/processbase.h"
#include "app/drawing/colourconvert.h"
#include "app/platform/folders.h"
#include "app/ui/window/smallwidgets.h"

QColor restoredColor(const ActionParams& params, const char* key, const QColor& fallback) {
    const QColor c = toQColor(variantToParamColor(params.value(key)));
    return c.isValid() || !fallback.isValid() ? c : fallback;
}

int comboItemNumber(const QComboBox* combo, int index) {
    const QVariant data = combo->itemData(index);
    if (data.isValid()) return data.toInt();
    const QString text = combo->itemText(index);
    // Only leading digits count: "11x11" gives 11. A text that starts with anything else, a minus
    // sign included, leaves an empty string, which toInt() turns into 0.
    int end = 0;
    while (end < text.size() && text.at(end).isDigit()) ++end;
    return text.left(end).toInt();
}

void selectNumberItem(QComboBox* combo, int value, const QString& text) {
    const QVariant minimum = combo->property("minimum"), maximum = combo->property("maximum");
    // The two properties exist only after takeRange has run on this combo; until then they are
    // invalid and no value is refused.
    if ((minimum.isValid() && value < minimum.toDouble()) || (maximum.isValid() && value > maximum.toDouble())) return;
    // The item count stands for "no larger item found yet", so a value above all items is
    // appended. With 4, 8, 16 and value 10, before becomes 2 and the new item lands between 8 and
    // 16.
    int before = combo->count();
    for (int i = 0; i < combo->count(); ++i) {
        const int number = comboItemNumber(combo, i);
        if (number == value) {
            combo->setCurrentIndex(i);
            return;
        }
        if (number > value && before == combo->count()) before = i;
    }
    // The first item decides for the whole list. Without data, comboItemNumber reads the new
    // item's text, so that text has to begin with the digits of value.
    const bool byData = combo->count() > 0 && combo->itemData(0).isValid();
    combo->insertItem(before, text, byData ? QVariant(value) : QVariant());
    combo->setCurrentIndex(before);
}

void enableAll(std::initializer_list<QWidget*> widgets, bool on) {
    for (QWidget* w : widgets) w->setEnabled(on);
}

void forwardToSettingsChanged(DlgConvertPanel* panel, MyColorButton* widget) {
    QObject::connect(widget, &MyColorButton::colorChanged, panel, &DlgConvertPanel::settingsChanged);
}

void forwardToSettingsChanged(DlgConvertPanel* panel, QAbstractButton* widget) {
    // toggled follows the checked state, so it also fires when code changes that state, and a
    // button that is not checkable never emits it.
    QObject::connect(widget, &QAbstractButton::toggled, panel, &DlgConvertPanel::settingsChanged);
}

void forwardToSettingsChanged(DlgConvertPanel* panel, QComboBox* widget) {
    QObject::connect(widget, QOverload<int>::of(&QComboBox::currentIndexChanged), panel,
                     &DlgConvertPanel::settingsChanged);
}

void forwardToSettingsChanged(DlgConvertPanel* panel, QDoubleSpinBox* widget) {
    QObject::connect(widget, QOverload<double>::of(&QDoubleSpinBox::valueChanged), panel,
                     &DlgConvertPanel::settingsChanged);
}

void forwardToSettingsChanged(DlgConvertPanel* panel, QGroupBox* widget) {
    QObject::connect(widget, &QGroupBox::toggled, panel, &DlgConvertPanel::settingsChanged);
}

void forwardToSettingsChanged(DlgConvertPanel* panel, QAbstractSlider* widget) {
    QObject::connect(widget, &QAbstractSlider::valueChanged, panel, &DlgConvertPanel::settingsChanged);
}

void forwardToSettingsChanged(DlgConvertPanel* panel, QSpinBox* widget) {
    QObject::connect(widget, QOverload<int>::of(&QSpinBox::valueChanged), panel, &DlgConvertPanel::settingsChanged);
}

void forwardToSettingsChanged(DlgConvertPanel* panel, QTextEdit* widget) {
    QObject::connect(widget, &QTextEdit::textChanged, panel, &DlgConvertPanel::settingsChanged);
}

// The mutual connection stops because setting an equal value emits nothing. Both widgets need the
// same range: a spin box already at its maximum ignores a slider that goes beyond it, and the two
// would then differ.
void coupleIntPair(QAbstractSlider* slider, QSpinBox* spin) {
    QObject::connect(slider, &QAbstractSlider::valueChanged, spin, &QSpinBox::setValue);
    QObject::connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), slider, &QAbstractSlider::setValue);
}

int hundredths(double x) {
    // Rounding matters because 0.57 * 100 comes out just below 57 and a plain cast would give 56.
    // The limits are tested before the cast, as converting a double outside the int range is
    // undefined.
    const double scaled = std::round(x * 100.0);
    if (!(scaled > double(INT_MIN))) return INT_MIN;  // also catches NaN
    if (scaled >= double(INT_MAX)) return INT_MAX;
    return int(scaled);
}

void coupleHundredthsPair(QAbstractSlider* slider, QDoubleSpinBox* spin) {
    // The loop ends by itself: each widget ignores a value equal to its own.
    // A slider moved by the spin box leaves it alone: setting a spin box
    // rewrites its text, which would break a number while it is being typed.
    QObject::connect(slider, &QAbstractSlider::valueChanged, spin, [spin](int v) {
        // Compared in hundredths, so finer decimals survive: a spin box at 0.294 moves the slider
        // to 29, and the echoed 29 does not turn the value into 0.29.
        if (hundredths(spin->value()) != v) spin->setValue(v / 100.0);
    });
    QObject::connect(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), slider,
                     [slider](double x) { slider->setValue(hundredths(x)); });
}

void setHundredthsRange(QAbstractSlider* slider, QDoubleSpinBox* spin, double minimum, double maximum) {
    // A value outside the new range is pulled to the nearest bound and emits a change, which a
    // coupled partner follows.
    slider->setRange(hundredths(minimum), hundredths(maximum));
    spin->setRange(minimum, maximum);
}

void DlgConvertPanel::takeRanges(const ActionParamRule*) {}

namespace {
// The rule of key, marking widget as showing it; null without one.
const ActionParamRule* bindRule(QWidget* widget, const ActionParamRule* rules, const char* key, int scale) {
    const ActionParamRule* rule = findParamRule(rules, key);
    if (!rule) return nullptr;
    widget->setProperty("paramKey", QByteArray(key));
    // The scale is the number of widget units per unit of the parameter: 100 for the slider of a
    // hundredths pair, otherwise 1.
    widget->setProperty("paramScale", scale);
    return rule;
}

// A bound of the table as a whole number, limited to the int range.
int intBound(double x) {
    if (!(x > double(INT_MIN))) return INT_MIN;
    if (x >= double(INT_MAX)) return INT_MAX;
    return int(std::lround(x));
}
}  // namespace

void takeRange(QSpinBox* spin, const ActionParamRule* rules, const char* key, bool withStart) {
    const ActionParamRule* rule = bindRule(spin, rules, key, 1);
    if (!rule) return;
    // The range has to come before the start, which would otherwise be cut to the widget's old
    // range. A rule without a start leaves the current value, limited to the new range.
    spin->setRange(intBound(rule->min), intBound(rule->max));
    if (withStart && rule->start) spin->setValue(paramRuleStart(*rule).toInt());
}

void takeRange(QDoubleSpinBox* spin, const ActionParamRule* rules, const char* key, bool withStart) {
    const ActionParamRule* rule = bindRule(spin, rules, key, 1);
    if (!rule) return;
    spin->setRange(rule->min, rule->max);
    if (withStart && rule->start) spin->setValue(paramRuleStart(*rule).toDouble());
}

void takeRange(QAbstractSlider* slider, const ActionParamRule* rules, const char* key, bool withStart) {
    const ActionParamRule* rule = bindRule(slider, rules, key, 1);
    if (!rule) return;
    slider->setRange(intBound(rule->min), intBound(rule->max));
    if (withStart && rule->start) slider->setValue(paramRuleStart(*rule).toInt());
}

void takeRange(QAbstractSlider* slider, QSpinBox* spin, const ActionParamRule* rules, const char* key) {
    // The spin box goes last and settles a coupled pair. If its old maximum is 99 and the start is
    // 200, the slider's 200 comes back as 99; then the spin box takes its own range and 200, and
    // the slider follows.
    takeRange(slider, rules, key);
    takeRange(spin, rules, key);
}

void takeHundredthsRange(QAbstractSlider* slider, QDoubleSpinBox* spin, const ActionParamRule* rules,
                         const char* key) {
    const ActionParamRule* rule = bindRule(slider, rules, key, 100);
    if (!rule) return;
    bindRule(spin, rules, key, 1);
    setHundredthsRange(slider, spin, rule->min, rule->max);
    if (!rule->start) return;
    const double start = paramRuleStart(*rule).toDouble();
    spin->setValue(start);
    // Already done by the coupling if the pair has one; an uncoupled pair needs it. A start of 0.5
    // puts the slider at 50.
    slider->setValue(hundredths(start));
}

void takeRange(QComboBox* combo, const ActionParamRule* rules, const char* key) {
    const ActionParamRule* rule = bindRule(combo, rules, key, 1);
    if (!rule) return;
    // Nothing is selected or removed here: the rule's start is not used, and the bounds only take
    // effect in selectNumberItem.
    combo->setProperty("minimum", rule->min);
    combo->setProperty("maximum", rule->max);
}

void addNoSettingsLabel(QWidget* widget) {
    auto* layout = new QVBoxLayout(widget);
    layout->addWidget(new QLabel(QCoreApplication::translate("Convert", "No settings"), widget));
}

QWidget* createNoSettingsWidget() {
    auto* widget = new QWidget;
    addNoSettingsLabel(widget);
    return widget;
}

QString addOnFolderPath(int kind) {
    static const char* const kFolders[] = {"/language", "/AddOn/Thumbs", "/AddOn/Masks", "/AddOn"};
    const QString& program = appFolders().applicationFolder;
    return kind >= 1 && kind <= 4 ? program + QLatin1String(kFolders[kind - 1]) : program;
}

namespace {
// Touched only on the GUI thread: registration at start-up, then panel making.
QHash<QByteArray, ActionPanelFactory>& panelFactories() {
    // Created on the first call, so registration does not depend on the initialisation order of
    // globals.
    static QHash<QByteArray, ActionPanelFactory> factories;
    return factories;
}

}  // namespace

void registerActionPanel(const char* actionName, ActionPanelFactory factory) {
    // Registering a name again replaces its earlier factory.
    panelFactories().insert(QByteArray(actionName), factory);
}

ActionPanelFactory registeredActionPanel(const QByteArray& actionName) {
    // An unknown name gives an empty std::function, which throws when called, so test it first.
    return panelFactories().value(actionName);
}
