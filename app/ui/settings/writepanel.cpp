/*
 * Moves write options between a WriteOptions object and the widgets of a format's form, driven by
 * the rows of writeOptionControls() instead of code per format. A row names a panel, an option,
 * its widgets by object name, and a kind that says how the value maps to them. setOptions and
 * getOptions walk the same rows in opposite directions, so a change to one kind has to be made in
 * both. A separate table maps format ids to the factories that create the panels.
 */
#include "app/ui/settings/writepanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMap>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include "app/core/settings/formatoptions.h"
#include "app/core/settings/knownformats.h"

namespace {

// The static is built on first use, so registering works at any point of start-up.
QMap<int, WritePanelFactory>& factories() {
    static QMap<int, WritePanelFactory> table;
    return table;
}

// Searches nested children by object name, so the form must be set up first; a name the form lacks
// trips the assert in debug builds.
QWidget* controlNamed(QWidget* panel, const char* name) {
    QWidget* control = panel->findChild<QWidget*>(QLatin1String(name));
    Q_ASSERT(control);
    return control;
}

// The cast is unchecked, so the option list must name a button wherever this is used.
QAbstractButton* buttonNamed(QWidget* panel, const char* name) {
    return static_cast<QAbstractButton*>(controlNamed(panel, name));
}

// A check box shows a switch, a spin box or slider a number, a list the
// number as the item's index.
void showValue(QWidget* control, const QVariant& value) {
    // Radios count as buttons too. A spin box's number is cut to its maximum while still 64 bits
    // wide: 3000000000 with a maximum of 100 shows 100, where casting to int first would turn it
    // negative.
    if (auto* box = qobject_cast<QAbstractButton*>(control)) box->setChecked(value.toBool());
    else if (auto* combo = qobject_cast<QComboBox*>(control)) combo->setCurrentIndex(value.toInt());
    else if (auto* slider = qobject_cast<QAbstractSlider*>(control)) slider->setValue(value.toInt());
    else if (auto* spin = qobject_cast<QSpinBox*>(control))
        spin->setValue(int(qMin(value.toLongLong(), qint64(spin->maximum()))));
}

// Undoes showValue; a list with nothing selected gives -1, a widget of another type an invalid
// QVariant.
QVariant shownValue(QWidget* control) {
    if (auto* box = qobject_cast<QAbstractButton*>(control)) return box->isChecked();
    if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentIndex();
    if (auto* slider = qobject_cast<QAbstractSlider*>(control)) return slider->value();
    if (auto* spin = qobject_cast<QSpinBox*>(control)) return spin->value();
    return QVariant();
}

}  // namespace

DlgWriteSettingsPanel::DlgWriteSettingsPanel(int knownFormatId, QWidget* parent)
    : QWidget(parent), formatIndex(knownFormatIndex(knownFormatId)), knownId(knownFormatId) {}

// Must run before values are shown, because setValue clamps to the range: a spin box at Qt's
// default of 0 to 99 would show 100 as 99.
void DlgWriteSettingsPanel::limitControls() {
    for (const WriteOptionShown& shown : writeOptionControls()) {
        // The spin box of a LosslessAtTop row is skipped here and keeps the range its form gave
        // it.
        if (shown.control.panel != knownId || shown.control.kind != WriteControlKind::Value) continue;
        QWidget* control = controlNamed(this, shown.control.names.front());
        if (auto* slider = qobject_cast<QAbstractSlider*>(control))
            slider->setRange(int(shown.option->min), int(shown.option->max));
        else if (auto* spin = qobject_cast<QSpinBox*>(control))
            spin->setRange(int(shown.option->min), int(shown.option->max));
    }
}

// Connects only the children that exist now. A linked slider needs no connection, since its spin
// box reports the move. Values set from code are reported as well.
void DlgWriteSettingsPanel::forwardChanges() {
    for (QCheckBox* box : findChildren<QCheckBox*>())
        connect(box, &QCheckBox::toggled, this, &DlgWriteSettingsPanel::settingsChanged);
    for (QRadioButton* radio : findChildren<QRadioButton*>())
        connect(radio, &QRadioButton::toggled, this, &DlgWriteSettingsPanel::settingsChanged);
    for (QComboBox* combo : findChildren<QComboBox*>())
        connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this, &DlgWriteSettingsPanel::settingsChanged);
    for (QSpinBox* spin : findChildren<QSpinBox*>())
        connect(spin, qOverload<int>(&QSpinBox::valueChanged), this, &DlgWriteSettingsPanel::settingsChanged);
}

void DlgWriteSettingsPanel::setOptions(const WriteOptions& options) {
    for (const WriteOptionShown& shown : writeOptionControls()) {
        if (shown.control.panel != knownId) continue;
        const std::vector<const char*>& names = shown.control.names;
        const QVariant value = settingsRowValue(*shown.option, options);
        switch (shown.control.kind) {
        case WriteControlKind::Value:
            showValue(controlNamed(this, names.front()), value);
            break;
        case WriteControlKind::Radios: {
            const int index = value.toInt();
            // A number outside the list, such as 5 with three radios, checks the row's fallback
            // button instead.
            const bool listed = index >= 0 && index < int(names.size());
            buttonNamed(this, names[size_t(listed ? index : shown.control.otherwise)])->setChecked(true);
            break;
        }
        case WriteControlKind::LosslessAtTop:
            // With a maximum of 100, 100 checks the first button and 80 the second; the spin box
            // takes the number either way.
            buttonNamed(this, names[value.toInt() == int(shown.option->max) ? 0 : 1])->setChecked(true);
            static_cast<QSpinBox*>(controlNamed(this, names[2]))->setValue(value.toInt());
            break;
        case WriteControlKind::CheckedAtZero:
            buttonNamed(this, names.front())->setChecked(value.toInt() == 0);
            break;
        }
    }
}

void DlgWriteSettingsPanel::getOptions(WriteOptions& options) {
    for (const WriteOptionShown& shown : writeOptionControls()) {
        if (shown.control.panel != knownId) continue;
        const std::vector<const char*>& names = shown.control.names;
        QVariant value;
        switch (shown.control.kind) {
        case WriteControlKind::Value:
            value = shownValue(controlNamed(this, names.front()));
            break;
        case WriteControlKind::Radios: {
            // Stands when no radio is checked.
            int index = shown.control.otherwise;
            for (size_t i = 0; i < names.size(); ++i)
                if (buttonNamed(this, names[i])->isChecked()) {
                    index = int(i);
                    break;
                }
            value = index;
            break;
        }
        case WriteControlKind::LosslessAtTop:
            // The first button overrides the spin box. A lossy spin box standing at the maximum
            // gives the same number, so setOptions will show it as lossless.
            value = buttonNamed(this, names[0])->isChecked() ? int(shown.option->max)
                                                             : static_cast<QSpinBox*>(controlNamed(this, names[2]))->value();
            break;
        case WriteControlKind::CheckedAtZero:
            // Unchecked is stored as 1, whatever nonzero number was shown before.
            value = buttonNamed(this, names.front())->isChecked() ? 0 : 1;
            break;
        }
        setSettingsRowValue(*shown.option, options, value);
    }
}

// A second registration for the same format replaces the first.
void registerWritePanel(int knownFormatId, WritePanelFactory factory) { factories()[knownFormatId] = factory; }

bool hasRegisteredWritePanel(int knownFormatId) { return factories().contains(knownFormatId); }

WritePanelFactory registeredWritePanel(int knownFormatId) { return factories().value(knownFormatId, nullptr); }
