// Every action panel shows the choice its action will run, and every control
// on it tells the window that something changed (so the preview follows):
// right after the panel is made, and after a preset's value of each choice
// is loaded into it. Driven by object name over all panels, offscreen.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTextEdit>

#include <string>
#include <vector>

#include "panel_fixture.h"

#include "app/actions/catalogue.h"
#include "app/actions/paramtables.h"
#include "app/ui/panels/dlgconvertpanel.h"
#include "app/ui/window/smallwidgets.h"

namespace {

class PanelChoices : public PanelTest {};

std::vector<const char*> actionsWithPanels() {
    std::vector<const char*> names;
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    for (int i = 0; i < kActionCatalogueSize; ++i) {
        std::unique_ptr<QWidget> panel = PanelTest::makePanel(entries[i].name);
        if (qobject_cast<DlgConvertPanel*>(panel.get())) names.push_back(entries[i].name);
    }
    return names;
}

// A control a user sets: named by the form, not a part of another control
// (the line edit inside a spin box or a combo box).
bool isOwnControl(const QWidget* w) {
    if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))) return false;
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<const QAbstractSpinBox*>(p) || qobject_cast<const QComboBox*>(p)) return false;
    return true;
}

// The radio buttons that exclude each other: a button group, else the
// auto-exclusive buttons of one parent.
QList<QList<QRadioButton*>> radioGroups(QWidget* panel) {
    QMap<QObject*, QList<QRadioButton*>> byOwner;
    for (QRadioButton* r : panel->findChildren<QRadioButton*>()) {
        if (!isOwnControl(r)) continue;
        QObject* owner = r->group() ? static_cast<QObject*>(r->group()) : r->parent();
        byOwner[owner].append(r);
    }
    return byOwner.values();
}

// What a panel leaves unshown: radio groups with no button checked and
// lists with items but none current; empty when it shows a choice in each.
std::string unshownChoices(QWidget* panel) {
    std::string out;
    for (const QList<QRadioButton*>& group : radioGroups(panel)) {
        int checked = 0;
        for (QRadioButton* r : group) checked += r->isChecked();
        if (checked != 1) {
            out += "radio group of " + group.first()->objectName().toStdString() + " has " +
                   std::to_string(checked) + " checked; ";
        }
    }
    // An editable list's text is its value, its items a history to pick from.
    for (QComboBox* c : panel->findChildren<QComboBox*>())
        if (isOwnControl(c) && !c->isEditable() && c->count() > 0 && c->currentIndex() < 0)
            out += "list " + c->objectName().toStdString() + " shows no item; ";
    return out;
}

// The whole numbers a choice key is tried with: its named choices, else
// every number of a short range.
std::vector<int> choiceValues(const ActionParamRule& rule) {
    std::vector<int> values;
    if (rule.kind != ParamKind::Integer) return values;
    const QVector<int> listed = paramRuleChoices(rule);
    if (!listed.isEmpty()) return std::vector<int>(listed.begin(), listed.end());
    if (rule.max - rule.min > 16) return values;
    for (int v = int(rule.min); v <= int(rule.max); ++v) values.push_back(v);
    return values;
}

// Changes the control as a user could; false when it offers no other value.
bool changeControl(QWidget* w) {
    if (auto* colour = qobject_cast<MyColorButton*>(w)) {
        const QColor c = colour->currentColor();
        colour->setCurrentColor(c.isValid() && c.red() == 10 ? QColor(200, 30, 40) : QColor(10, 20, 30));
        return true;
    }
    if (auto* radio = qobject_cast<QRadioButton*>(w)) {
        if (radio->isChecked()) return false;  // another of its group is tried
        radio->setChecked(true);
        return true;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        if (!button->isCheckable()) return false;  // a command, such as a reset
        button->toggle();
        return true;
    }
    if (auto* group = qobject_cast<QGroupBox*>(w)) {
        if (!group->isCheckable()) return false;
        group->setChecked(!group->isChecked());
        return true;
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (combo->count() < 2) return false;
        combo->setCurrentIndex(combo->currentIndex() == 0 ? 1 : 0);
        return true;
    }
    if (auto* spin = qobject_cast<QSpinBox*>(w)) {
        if (spin->minimum() == spin->maximum()) return false;
        spin->setValue(spin->value() < spin->maximum() ? spin->value() + 1 : spin->value() - 1);
        return true;
    }
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(w)) {
        if (spin->minimum() == spin->maximum()) return false;
        const double step = spin->singleStep() > 0 ? spin->singleStep() : 1;
        spin->setValue(spin->value() + step <= spin->maximum() ? spin->value() + step : spin->value() - step);
        return true;
    }
    if (auto* slider = qobject_cast<QAbstractSlider*>(w)) {
        if (slider->minimum() == slider->maximum()) return false;
        slider->setValue(slider->value() < slider->maximum() ? slider->value() + 1 : slider->value() - 1);
        return true;
    }
    if (auto* line = qobject_cast<QLineEdit*>(w)) {
        if (line->isReadOnly()) return false;
        line->setText(line->text() + QStringLiteral("x"));
        return true;
    }
    if (auto* text = qobject_cast<QTextEdit*>(w)) {
        if (text->isReadOnly()) return false;
        text->setPlainText(text->toPlainText() + QStringLiteral("x"));
        return true;
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
        if (plain->isReadOnly()) return false;
        plain->setPlainText(plain->toPlainText() + QStringLiteral("x"));
        return true;
    }
    return false;
}

}  // namespace

// A new panel shows a choice in every group and list: none is left for the
// action to fill in with one the user cannot see.
TEST_F(PanelChoices, ANewPanelShowsTheChoiceItsActionRuns) {
    for (const char* action : actionsWithPanels()) {
        SCOPED_TRACE(action);
        std::unique_ptr<QWidget> panel = makePanel(action);
        EXPECT_EQ("", unshownChoices(panel.get()));
        // And what it shows is where the action's table starts.
        const ActionParams shown = prototype(action)->getParams(panel.get());
        for (const ActionParamRule* r = actionParamTable(action); r && r->key; ++r) {
            const QVariant start = paramRuleStart(*r);
            const QVariant* got = shown.find(r->key);
            if (choiceValues(*r).empty() || !start.isValid() || !got) continue;
            EXPECT_EQ(start.toInt(), variantToParamInt(*got)) << r->key;
        }
    }
}

// Each value of each choice key, loaded from a preset, is shown and handed
// back: the panel never runs one choice while it shows another.
TEST_F(PanelChoices, EveryPresetChoiceIsShownAndHandedBack) {
    for (const char* action : actionsWithPanels()) {
        const ProcessBase* p = prototype(action);
        const ActionParams start = actionParamDefaults(action);
        for (const ActionParamRule* r = actionParamTable(action); r && r->key; ++r) {
            // The slider response an Adjust preset was made with: the panel
            // converts older values and hands on its own; no control shows it.
            if (std::string(action) == "Adjust" && std::string(r->key) == "version") continue;
            for (int value : choiceValues(*r)) {
                SCOPED_TRACE(std::string(action) + " " + r->key + "=" + std::to_string(value));
                std::unique_ptr<QWidget> panel = makePanel(action);
                ActionParams params = start;
                params.valueRef(r->key) = value;
                p->setParams(panel.get(), params);
                EXPECT_EQ("", unshownChoices(panel.get()));
                // A key left out reads as the table's start (XMP writes its
                // options only when set).
                const ActionParams read = p->getParams(panel.get());
                const QVariant* got = read.find(r->key);
                EXPECT_EQ(value, got ? variantToParamInt(*got) : paramRuleStart(*r).toInt());
            }
        }
    }
}

// Every control a user can set tells the window when it changes what the
// action would be given: a control that stays silent leaves the preview
// showing the old settings. (A control that changes no parameter, such as
// the channel a curve is edited in, need not.)
TEST_F(PanelChoices, EveryControlSignalsAChange) {
    for (const char* action : actionsWithPanels()) {
        SCOPED_TRACE(action);
        std::unique_ptr<QWidget> probe = makePanel(action);
        QStringList names;
        for (QWidget* w : probe->findChildren<QWidget*>())
            if (isOwnControl(w)) names << w->objectName();
        probe.reset();
        for (const QString& name : names) {
            std::unique_ptr<QWidget> panel = makePanel(action);
            QWidget* control = panel->findChild<QWidget*>(name);
            ASSERT_NE(control, nullptr);
            const ProcessBase* p = prototype(action);
            const std::string before = describe(p->getParams(panel.get()));
            QSignalSpy changed(static_cast<DlgConvertPanel*>(panel.get()), &DlgConvertPanel::settingsChanged);
            if (!changeControl(control) || describe(p->getParams(panel.get())) == before) continue;
            EXPECT_GE(changed.count(), 1) << name.toStdString() << " (" << control->metaObject()->className()
                                          << ") changed the parameters without a signal";
        }
    }
}
