// What every panel's form must do for the table behind it: each key of an
// action's parameter table and of a format's write options is shown by a
// control of the key's kind, the controls of a number take the key's range,
// and a value set through the panel's own write and read of its parameters
// comes back, at both ends of the range as well as between them. How a form
// looks (sizes, places, label texts) is the form's own business.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStringList>
#include <QTextEdit>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "panel_fixture.h"

#include "app/actions/catalogue.h"
#include "app/actions/paramtables.h"
#include "app/core/settings/formatoptions.h"
#include "app/core/settings/formatsettings.h"
#include "app/core/settings/knownformats.h"
#include "app/ui/settings/writepanels.h"
#include "app/ui/settings/writesettings.h"
#include "app/ui/window/smallwidgets.h"
#include "lib/core/format_table.h"
#include "tests/support/preset_values.h"
#include "ui_dlgconvertintvalue.h"

namespace {

// The tables, read only through their public functions.

// Every action of the catalogue, by untranslated name.
std::vector<const char*> actionNames() {
    std::vector<const char*> names;
    const ActionCatalogueEntry* entries = actionCatalogueEntries();
    for (int i = 0; i < kActionCatalogueSize; ++i) names.push_back(entries[i].name);
    return names;
}

const ActionParamRule* actionRules(const char* action) { return actionParamTable(action); }

// The formats that have a write panel, by format index.
std::vector<int> formatsWithWritePanels() {
    std::vector<int> out;
    for (int i = 0; i < formatCount(); ++i)
        if (hasWriteSettingsPanel(i)) out.push_back(i);
    return out;
}

// The element of a format's write options and its keys.
QString formatElement(int formatIndex) { return WriteOptions().formatSettingsFor(formatIndex).name; }
QList<FormatSettingKey> formatKeys(int formatIndex) {
    QList<FormatSettingKey> keys;
    formatSettingKeys(formatElement(formatIndex), &keys);
    return keys;
}

// A record of fresh options with key of the format's element set to value.
WriteOptions optionsWith(int formatIndex, const FormatSettingKey& key, const QVariant& value) {
    WriteOptions options;
    options.applyFormatSettings(formatElement(formatIndex), {{QByteArray(key.name), value}});
    return options;
}

QVariant formatValue(const WriteOptions& options, int formatIndex, const char* key) {
    for (const auto& p : options.formatSettingsFor(formatIndex).params)
        if (p.first == key) return p.second;
    return QVariant();
}

// The values a format key is tried with: both ends and one between, or both states.
QVariantList formatValuesToTry(const FormatSettingKey& key) {
    if (key.isSwitch) return {true, false};
    return {int(key.min), int(key.max), int(std::floor((key.min + key.max) / 2))};
}

// The controls of a form.

bool isControl(QWidget* w) {
    return qobject_cast<QAbstractButton*>(w) || qobject_cast<QGroupBox*>(w) || qobject_cast<QComboBox*>(w) ||
           qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QAbstractSlider*>(w) ||
           qobject_cast<QAbstractItemView*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
           qobject_cast<QTextEdit*>(w);
}

// What a control shows, as text.
QString shown(QWidget* w) {
    if (auto* colour = qobject_cast<MyColorButton*>(w)) return colour->currentColor().name(QColor::HexArgb);
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->isChecked() ? "on" : "off";
    if (auto* group = qobject_cast<QGroupBox*>(w)) return group->isCheckable() && group->isChecked() ? "on" : "off";
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return QString::number(combo->currentIndex()) + QLatin1Char(':') + combo->currentText();
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) return spin->text();
    if (auto* slider = qobject_cast<QAbstractSlider*>(w)) return QString::number(slider->value());
    if (auto* view = qobject_cast<QAbstractItemView*>(w)) return QString::number(view->currentIndex().row());
    if (auto* line = qobject_cast<QLineEdit*>(w)) return line->text();
    if (auto* text = qobject_cast<QPlainTextEdit*>(w)) return text->toPlainText();
    if (auto* text = qobject_cast<QTextEdit*>(w)) return text->toPlainText();
    return QString();
}

// Every named control of form by name, with what it shows.
std::map<QString, QString> controls(QWidget* form) {
    std::map<QString, QString> out;
    for (QWidget* w : form->findChildren<QWidget*>()) {
        // The line edit of a spin box or list is part of it.
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")) || !isControl(w) ||
            qobject_cast<QAbstractSpinBox*>(w->parentWidget()) || qobject_cast<QComboBox*>(w->parentWidget()))
            continue;
        out[w->objectName()] = shown(w);
    }
    return out;
}

// The controls that show something else in b than in a (two forms built alike).
QStringList differing(QWidget* a, QWidget* b) {
    const std::map<QString, QString> before = controls(a), after = controls(b);
    QStringList names;
    for (const auto& [name, text] : before) {
        const auto twin = after.find(name);
        if (twin != after.end() && twin->second != text) names << name;
    }
    return names;
}

// The kinds of control that may show a key of each kind.
bool showsKind(QWidget* w, ParamKind kind) {
    switch (kind) {
        case ParamKind::Integer:
            // A list, or a group of buttons with one per value.
            return qobject_cast<QSpinBox*>(w) || qobject_cast<QAbstractSlider*>(w) || qobject_cast<QComboBox*>(w) ||
                   qobject_cast<QAbstractItemView*>(w) || qobject_cast<QAbstractButton*>(w);
        case ParamKind::Number: return qobject_cast<QDoubleSpinBox*>(w) || qobject_cast<QAbstractSlider*>(w);
        case ParamKind::Switch:
            return qobject_cast<QAbstractButton*>(w) || qobject_cast<QGroupBox*>(w) || qobject_cast<QComboBox*>(w);
        case ParamKind::Colour: return qobject_cast<MyColorButton*>(w) != nullptr;
        case ParamKind::Text:
        case ParamKind::TextList: return true;
    }
    return false;
}

// Keys a panel hands on that no control shows.
bool noControl(const char* action, const char* key) {
    static const struct {
        const char* action;
        const char* key;
    } kKeys[] = {
        // The version of the Adjust formula a preset was saved with: not a choice.
        {"Adjust", "version"},
        // The curves' points, drawn and dragged in the curve view.
        {"Curves", "curve_0"},
        {"Curves", "curve_1"},
        {"Curves", "curve_2"},
    };
    for (const auto& k : kKeys)
        if (std::strcmp(k.action, action) == 0 && std::strcmp(k.key, key) == 0) return true;
    return false;
}

class PanelForms : public PanelTest {
protected:
    // The parameters of action with the table's starts, key's companions
    // and key set to value, as a preset that holds them is read.
    static ActionParams paramsWith(const char* action, const char* key, const QString& value) {
        ActionParams params;
        params.valueRef(key) = value;
        addPresetCompanions(action, key, &params);
        completeActionParams(action, actionRules(action), &params);
        return params;
    }
    static std::unique_ptr<QWidget> panelWith(const char* action, const ActionParams& params) {
        std::unique_ptr<QWidget> panel = makePanel(action);
        if (panel) prototype(action)->setParams(panel.get(), params);
        return panel;
    }
    // Calls check(action, rule) for each key a fresh panel of an action hands on.
    template <class Check>
    static void forEachKeyOfAPanel(Check check) {
        for (const char* action : actionNames()) {
            const ProcessBase* p = prototype(action);
            std::unique_ptr<QWidget> fresh = p ? makePanel(action) : nullptr;
            if (!fresh) continue;
            const ActionParams start = p->getParams(fresh.get());
            for (const ActionParamRule* r = actionRules(action); r && r->key; ++r)
                if (start.find(r->key) && !noControl(action, r->key)) check(action, *r);
        }
    }
};

// Each key a panel hands on has a control of its kind: one that changes
// with the key's value (others may follow it, as a unit converts sizes).
TEST_F(PanelForms, EveryKeyOfTheTableHasAControlOfItsKind) {
    QStringList faults;
    forEachKeyOfAPanel([&](const char* action, const ActionParamRule& r) {
        // Each value tried against the key's start, a value every panel shows.
        QStringList values = presetValuesInRange(action, r);
        if (r.start) values.prepend(QString::fromUtf8(r.start));
        values.removeDuplicates();
        QStringList showing;
        bool compared = false, ofItsKind = false;
        for (int i = 1; i < values.size(); ++i) {
            const ActionParams first = paramsWith(action, r.key, values[0]);
            const ActionParams other = paramsWith(action, r.key, values[i]);
            // A key the action does not read beside the other keys' starts is
            // not shown then either.
            if (!presetKeyRead(action, r.key, first) || !presetKeyRead(action, r.key, other)) continue;
            compared = true;
            std::unique_ptr<QWidget> a = panelWith(action, first), b = panelWith(action, other);
            for (const QString& name : differing(a.get(), b.get())) {
                showing << name;
                ofItsKind = ofItsKind || showsKind(a->findChild<QWidget*>(name), r.kind);
            }
        }
        if (compared && !ofItsKind)
            faults << QStringLiteral("%1: %2 has no control of its kind (%3 follow it)")
                          .arg(QLatin1String(action), QLatin1String(r.key), showing.join(QLatin1Char(',')));
    });
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// The controls bound to a number key span the key's range, one of them
// shows each value tried (its ends too), and the panel reads it back.
TEST_F(PanelForms, RangedControlsTakeTheRangeAndGiveTheValueBack) {
    QStringList faults;
    forEachKeyOfAPanel([&](const char* action, const ActionParamRule& r) {
        if (r.kind != ParamKind::Integer && r.kind != ParamKind::Number) return;
        const QString where = QStringLiteral("%1: %2").arg(QLatin1String(action), QLatin1String(r.key));
        for (const QString& value : presetValuesInRange(action, r)) {
            const ActionParams params = paramsWith(action, r.key, value);
            if (!presetKeyRead(action, r.key, params)) continue;
            std::unique_ptr<QWidget> panel = panelWith(action, params);
            bool bound = false, shows = false;
            for (QWidget* w : panel->findChildren<QWidget*>()) {
                if (w->property("paramKey").toByteArray() != r.key) continue;
                bound = true;
                const double scale = w->property("paramScale").toDouble();
                if (w->property("minimum").toDouble() != r.min * scale ||
                    w->property("maximum").toDouble() != r.max * scale)
                    faults << where + QStringLiteral(": %1 spans %2 to %3")
                                          .arg(w->objectName(), w->property("minimum").toString(),
                                               w->property("maximum").toString());
                // A list shows the choice its panel makes of the number.
                shows = shows || qobject_cast<QComboBox*>(w) ||
                        std::fabs(w->property("value").toDouble() - value.toDouble() * scale) < 1e-9;
            }
            if (bound && !shows) faults << where + QStringLiteral("=%1 is shown by none of its controls").arg(value);
            const QVariant* back = prototype(action)->getParams(panel.get()).find(r.key);
            if (!back || !samePresetMeaning(action, &r, value, *back))
                faults << where + QStringLiteral("=%1 comes back as %2").arg(value, back ? back->toString() : "nothing");
        }
    });
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

class WriteForms : public PanelTest {
protected:
    static void SetUpTestSuite() {
        initImageLibrary(QString(), true);
        registerStandardWritePanels();
    }
    // The write panel of a format, showing options.
    static std::unique_ptr<WriteSettingsWidget> panelWith(int formatIndex, const WriteOptions& options) {
        auto widget = std::make_unique<WriteSettingsWidget>();
        widget->buildTabs(formatIndex, false);
        widget->setOptions(options);
        return widget;
    }
};

// Each key of a format's write options is shown by controls of its kind: a
// switch by a button or a list, a number by a spin box or slider inside its
// range, a list, or a group of buttons with one per value.
TEST_F(WriteForms, EveryKeyOfTheFormatHasAControlOfItsKind) {
    QStringList faults;
    for (int format : formatsWithWritePanels()) {
        for (const FormatSettingKey& key : formatKeys(format)) {
            const QString where = QStringLiteral("%1: %2").arg(formatElement(format), QLatin1String(key.name));
            const QVariantList values = formatValuesToTry(key);
            auto a = panelWith(format, optionsWith(format, key, values[0]));
            auto b = panelWith(format, optionsWith(format, key, values[1]));
            const QStringList showing = differing(a.get(), b.get());
            if (showing.isEmpty()) faults << where + QStringLiteral(" has no control");
            for (const QString& name : showing) {
                QWidget* w = a->findChild<QWidget*>(name);
                if (!showsKind(w, key.isSwitch ? ParamKind::Switch : ParamKind::Integer))
                    faults << where + QStringLiteral(" is shown by %1, a %2").arg(name, w->metaObject()->className());
                // A spin box or slider stays inside the key's range (an end may be
                // another control's, as a lossless switch takes the top quality).
                auto* spin = qobject_cast<QSpinBox*>(w);
                auto* slider = qobject_cast<QAbstractSlider*>(w);
                const double lo = spin ? spin->minimum() : slider ? slider->minimum() : key.min;
                const double hi = spin ? spin->maximum() : slider ? slider->maximum() : key.max;
                if (lo < key.min || hi > key.max)
                    faults << where + QStringLiteral(": %1 spans %2 to %3").arg(name).arg(lo).arg(hi);
            }
        }
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// A value set in a format's write options comes back from its panel.
TEST_F(WriteForms, ValuesComeBackFromThePanel) {
    QStringList faults;
    for (int format : formatsWithWritePanels()) {
        for (const FormatSettingKey& key : formatKeys(format)) {
            for (const QVariant& value : formatValuesToTry(key)) {
                auto panel = panelWith(format, optionsWith(format, key, value));
                WriteOptions back;
                panel->getOptions(back);
                const QVariant got = formatValue(back, format, key.name);
                if (got.toString() != value.toString())
                    faults << QStringLiteral("%1: %2=%3 comes back as %4")
                                  .arg(formatElement(format), QLatin1String(key.name), value.toString(),
                                       got.toString());
            }
        }
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

class FormInventory : public PanelTest {};

TEST_F(FormInventory, AFormKeepsTheNameItsWidgetAlreadyHas) {
    QWidget form;
    form.setObjectName(QStringLiteral("myPanel"));
    Ui_DlgConvertIntValueClass ui;
    ui.setupUi(&form);
    EXPECT_EQ(form.objectName(), QLatin1String("myPanel"));
    EXPECT_EQ(ui.sbValue->parent(), &form);
}

}  // namespace
