// The widget kinds a SettingsHelper binds, each read and written its own way;
// a widget goes with the first kind it inherits, in the order below.
#include <QAbstractSlider>
#include <QCheckBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTimeEdit>

#include "app/ui/window/historycombos.h"
#include "app/ui/window/smallwidgets.h"

// The pair copies the key's characters but only points at the two widgets, so it never deletes
// them and they must still exist whenever the pair is restored or saved.
SettingsPair::SettingsPair(QWidget* widget, const char* key, const QVariant& defaultValue, QWidget* partner)
    : widget(widget), partner(partner), key(key), defaultValue(defaultValue) {}

// QObject cannot be copied, so its part is built new and the fields are taken over by hand. A
// field added to the class must be added here and in the assignment too.
SettingsPair::SettingsPair(const SettingsPair& other)
    : QObject(), widget(other.widget), partner(other.partner), key(other.key), defaultValue(other.defaultValue) {}

SettingsPair& SettingsPair::operator=(const SettingsPair& other) {
    widget = other.widget;
    partner = other.partner;
    key = other.key;
    defaultValue = other.defaultValue;
    return *this;
}

namespace {

const QString kGeometryKey = QStringLiteral("geometry");

// Gives an invalid colour for anything that does not convert; MyColorButton::setCurrentColor
// ignores that, so the swatch stays as it is.
QColor colorOf(const QVariant& value) {
    if (value.canConvert<QColor>()) return value.value<QColor>();
    return QColor();
}

// Tries the casts from the top and stops at the first that fits, so a derived kind must come
// before its base: QFontComboBox stands above QComboBox, or a font would be restored as an index.
// A widget of no listed kind is left alone. Each branch must read what the same branch of savePair
// writes.
void restorePair(QSettings& s, const SettingsPair& pair) {
    QWidget* w = pair.widget;
    if (!w) return;
    const QString key = QString::fromLatin1(pair.key);
    const QVariant& def = pair.defaultValue;
    const auto flag = [&] { return s.value(key, def.isValid() ? def.toBool() : false).toBool(); };
    if (auto* folder = qobject_cast<MyFolderComboEdit*>(w)) {
        folder->setHistory(s.value(key, def.isValid() ? def.toString() : QString()).toStringList());
    } else if (auto* templ = qobject_cast<MyTemplateComboEdit*>(w)) {
        templ->setHistory(s.value(key, def.isValid() ? def.toStringList() : QStringList()).toStringList());
    } else if (auto* color = qobject_cast<MyColorButton*>(w)) {
        color->setCurrentColor(colorOf(s.value(key, colorOf(def))));
    } else if (auto* tool = qobject_cast<QToolButton*>(w)) {
        tool->setChecked(flag());
    } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
        auto* partner = qobject_cast<QAbstractButton*>(pair.partner);
        const bool on = flag();
        // With a partner, true checks the partner and false checks this button. One is switched on
        // rather than the other off, since Qt ignores unchecking the checked button of an
        // exclusive group.
        if (partner && on) partner->setChecked(true);
        else if (partner) radio->setChecked(true);
        else radio->setChecked(on);
    } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
        check->setChecked(flag());
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        group->setChecked(flag());
    } else if (auto* font = qobject_cast<QFontComboBox*>(w)) {
        // Font families are names in any letter case, as fontconfig matches them.
        const int index = font->findText(s.value(key, QString()).toString().trimmed(), Qt::MatchFixedString);
        // A family that is not in the list, or a missing key, gives -1 and the current font stays.
        if (index >= 0) font->setCurrentIndex(index);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // The position is stored, not the text, so reordering the entries changes what an older
        // stored value selects.
        combo->setCurrentIndex(s.value(key, def.isValid() ? def.toInt() : 0).toInt());
    } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
        line->setText(s.value(key, def.isValid() ? def.toString() : QString()).toString());
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
        plain->setPlainText(s.value(key, def.isValid() ? def.toString() : QString()).toString());
    } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
        // The box clamps the value to its range, so the range must be set before the restore: with
        // a maximum of 99, a stored 150 becomes 99.
        spin->setValue(s.value(key, def.isValid() ? def.toInt() : 0).toInt());
    } else if (auto* dspin = qobject_cast<QDoubleSpinBox*>(w)) {
        dspin->setValue(s.value(key, def.isValid() ? def.toDouble() : 0.0).toDouble());
    } else if (auto* slider = qobject_cast<QAbstractSlider*>(w)) {
        slider->setValue(s.value(key, def.isValid() ? def.toInt() : 0).toInt());
    } else if (auto* date = qobject_cast<QDateEdit*>(w)) {
        // Without a stored date the QDate is invalid, and QDateEdit keeps the one it shows.
        date->setDate(s.value(key).toDate());
    } else if (auto* time = qobject_cast<QTimeEdit*>(w)) {
        time->setTime(s.value(key).toTime());
    } else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
        tabs->setCurrentIndex(s.value(key, 0).toInt());
    } else if (auto* splitter = qobject_cast<QSplitter*>(w)) {
        splitter->restoreState(s.value(key).toByteArray());
    }
}

void savePair(QSettings& s, const SettingsPair& pair) {
    QWidget* w = pair.widget;
    if (!w) return;
    const QString key = QString::fromLatin1(pair.key);
    if (auto* folder = qobject_cast<MyFolderComboEdit*>(w)) {
        s.setValue(key, folder->historyList(-1));
    } else if (auto* templ = qobject_cast<MyTemplateComboEdit*>(w)) {
        s.setValue(key, templ->historyList(-1));
    } else if (auto* color = qobject_cast<MyColorButton*>(w)) {
        s.setValue(key, color->currentColor());
    } else if (auto* tool = qobject_cast<QToolButton*>(w)) {
        s.setValue(key, tool->isChecked());
    } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
        auto* partner = qobject_cast<QAbstractButton*>(pair.partner);
        // With a partner only its state is stored: the partner checked gives true, this button
        // checked gives false. If neither is checked the result is false too, and the next restore
        // checks this button.
        s.setValue(key, partner ? partner->isChecked() : radio->isChecked());
    } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
        s.setValue(key, check->isChecked());
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        s.setValue(key, group->isChecked());
    } else if (auto* font = qobject_cast<QFontComboBox*>(w)) {
        s.setValue(key, font->currentFont().family());
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        s.setValue(key, combo->currentIndex());
    } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
        s.setValue(key, line->text());
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
        s.setValue(key, plain->toPlainText());
    } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
        s.setValue(key, spin->value());
    } else if (auto* dspin = qobject_cast<QDoubleSpinBox*>(w)) {
        s.setValue(key, dspin->value());
    } else if (auto* slider = qobject_cast<QAbstractSlider*>(w)) {
        s.setValue(key, slider->value());
    } else if (auto* date = qobject_cast<QDateEdit*>(w)) {
        s.setValue(key, date->date());
    } else if (auto* time = qobject_cast<QTimeEdit*>(w)) {
        s.setValue(key, time->time());
    } else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
        s.setValue(key, tabs->currentIndex());
    } else if (auto* splitter = qobject_cast<QSplitter*>(w)) {
        s.setValue(key, splitter->saveState());
    }
}

}  // namespace

// The keys are relative to the group begun by the constructor. The window is only pointed at and
// must live until the last saveWidgets; passing null drops a window given earlier, so its geometry
// is no longer saved.
void SettingsHelper::restoreWidgets(QWidget* window) {
    geometryWidget = window;
    if (window) {
        const QByteArray geometry = settingsStore->value(kGeometryKey).toByteArray();
        if (!geometry.isEmpty()) window->restoreGeometry(geometry);
    }
    for (const SettingsPair& pair : pairs) restorePair(*settingsStore, pair);
}

void SettingsHelper::saveWidgets() {
    // endGroup closes the innermost group, so any group begun on this store since then must be
    // closed before this call.
    if (groupBegun) settingsStore->endGroup();
    groupBegun = !groupName.isEmpty();
    // With the name Output, the key depth becomes Output/depth. With an empty name no group is
    // begun, and groupBegun stays false so that the destructor ends none.
    if (groupBegun) settingsStore->beginGroup(groupName);
    if (geometryWidget) settingsStore->setValue(kGeometryKey, geometryWidget->saveGeometry());
    for (const SettingsPair& pair : pairs) savePair(*settingsStore, pair);
}
