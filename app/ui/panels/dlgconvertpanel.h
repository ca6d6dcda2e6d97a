#pragma once
// The common base of the action parameter panels, the helpers that wire a
// panel's widgets to its change signal and to each other, and the start-up
// registry of the panels that the window hands to its action prototypes.
#include <QByteArray>
#include <QWidget>

#include <functional>

#include "app/actions/actionparams.h"

class MyColorButton;
class QAbstractButton;
class QAbstractSlider;
class QComboBox;
class QSettings;
struct ReadOptions;
class QDoubleSpinBox;
class QGroupBox;
class QSpinBox;
class QTextEdit;

// A panel shows one action's parameters in its widgets. Panels are built with
// no parent; the action list that shows one takes it over.
class DlgConvertPanel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // A fresh list with the panel's keys in a fixed order. Changes no widget.
    virtual ActionParams getParams() = 0;
    // Sets the widgets from params; a missing key reads as 0, false or empty.
    virtual void setParams(const ActionParams& params) = 0;
    // Gives the widgets that show a number the range and the starting value
    // of its key in rules (the action's table); a new panel gets this once.
    virtual void takeRanges(const ActionParamRule* rules);

signals:
    // A user edit (reset buttons included) changed a value the panel reports.
    void settingsChanged();
};

// A panel class that holds just its form record, with the two overrides.
#define BRIMSEL_FORM_PANEL(Panel, Ui)                   \
    class Panel : public DlgConvertPanel {              \
        Q_OBJECT                                        \
    public:                                             \
        explicit Panel(QWidget* parent = nullptr);      \
        ActionParams getParams() override;              \
        void setParams(const ActionParams& params) override; \
        void takeRanges(const ActionParamRule* rules) override; \
        Ui ui;                                          \
    }

// Re-emit the widget's change signal as the panel's settingsChanged(). A panel
// connects these last, so that setting up its widgets emits nothing.
void forwardToSettingsChanged(DlgConvertPanel* panel, MyColorButton* widget);
void forwardToSettingsChanged(DlgConvertPanel* panel, QAbstractButton* widget);
void forwardToSettingsChanged(DlgConvertPanel* panel, QComboBox* widget);
void forwardToSettingsChanged(DlgConvertPanel* panel, QDoubleSpinBox* widget);
void forwardToSettingsChanged(DlgConvertPanel* panel, QGroupBox* widget);
void forwardToSettingsChanged(DlgConvertPanel* panel, QAbstractSlider* widget);
void forwardToSettingsChanged(DlgConvertPanel* panel, QSpinBox* widget);
void forwardToSettingsChanged(DlgConvertPanel* panel, QTextEdit* widget);

// A slider and a spin box that show the same whole number.
void coupleIntPair(QAbstractSlider* slider, QSpinBox* spin);
// A slider counting hundredths of a decimal spin box: the slider's v shows as
// v / 100; the spin box's x moves the slider to x * 100, rounded, so a typed
// 0.29 keeps its slider at 29.
void coupleHundredthsPair(QAbstractSlider* slider, QDoubleSpinBox* spin);
// x * 100 rounded to the nearest int, limited to the int range.
int hundredths(double x);
// Both widgets of a hundredths pair take minimum..maximum.
void setHundredthsRange(QAbstractSlider* slider, QDoubleSpinBox* spin, double minimum, double maximum);

// The widget takes the range of key's rule in rules and, with withStart,
// the rule's starting value; it is marked as showing key (the property
// "paramKey"). Without a rule it keeps its own. The pair forms give both
// widgets the range and the start, the hundredths pair counting the slider
// in hundredths as setHundredthsRange does.
void takeRange(QSpinBox* spin, const ActionParamRule* rules, const char* key, bool withStart = true);
void takeRange(QDoubleSpinBox* spin, const ActionParamRule* rules, const char* key, bool withStart = true);
void takeRange(QAbstractSlider* slider, const ActionParamRule* rules, const char* key, bool withStart = true);
void takeRange(QAbstractSlider* slider, QSpinBox* spin, const ActionParamRule* rules, const char* key);
void takeHundredthsRange(QAbstractSlider* slider, QDoubleSpinBox* spin, const ActionParamRule* rules,
                         const char* key);
// A combo of numbers (selectNumberItem) takes the range of key as its
// "minimum" and "maximum" properties.
void takeRange(QComboBox* combo, const ActionParamRule* rules, const char* key);

// The colour of key as a panel restores it: the stored colour, or an invalid
// one (which the colour button ignores) when absent or unreadable, replaced by
// fallback when that is valid.
QColor restoredColor(const ActionParams& params, const char* key, const QColor& fallback = QColor());
// The number an item of combo stands for: its data when it has some, else
// the whole number its text starts with (0 for none).
int comboItemNumber(const QComboBox* combo, int index);
// Makes current the item of combo that stands for value. When none does, one
// showing text is added before the first item standing for more (a number
// kept as data when the list's items keep theirs so), so that a preset's value
// the list does not offer stays the preset's; a value outside the range the
// combo took (takeRange) keeps the current item instead.
void selectNumberItem(QComboBox* combo, int value, const QString& text);
// Turns every one of widgets on or off.
void enableAll(std::initializer_list<QWidget*> widgets, bool on);

// The panel of the actions without parameters: a plain widget saying
// "No settings", with no change signal and no parameters.
QWidget* createNoSettingsWidget();
// Lays out the "No settings" text on widget.
void addNoSettingsLabel(QWidget* widget);

// The add-on folders beside the program that panels read: 1 "/language",
// 2 "/AddOn/Thumbs", 3 "/AddOn/Masks", 4 "/AddOn"; any other kind gives the
// program's folder itself.
QString addOnFolderPath(int kind);

class ProcessBase;
class ActionPanels;
// Makes a new panel of prototype with no parent.
using ActionPanelFactory = std::function<QWidget*(const ProcessBase* prototype)>;
// A panel factory for registerActionPanel: a new Panel with no parent.
template <class Panel>
QWidget* newParentlessPanel(const ProcessBase*) {
    return new Panel;
}
// Makes factory the panel of the action named actionName (its untranslated
// name). Each panel group registers its own from registerActionPanels
// (actionpanels.h).
void registerActionPanel(const char* actionName, ActionPanelFactory factory);
// The factory registered under the action's untranslated name, or an empty one.
ActionPanelFactory registeredActionPanel(const QByteArray& actionName);

// What panels take from the program's settings, asked each time a panel
// needs it: the store the Watermark panel keeps its file history in, the
// folder the IPTC templates are kept under and the read options the Add mask
// panel shows its masks with. The window hands it over when it registers the
// panels; without a store a panel keeps no history, without read options the
// masks show with the options' defaults.
struct PanelSettings {
    std::function<QSettings*()> store;
    std::function<QString()> configFolder;
    std::function<const ReadOptions&()> readOptions{};
};
