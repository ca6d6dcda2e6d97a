#pragma once
// The small shared panels: one whole number, one decimal, three decimals, the
// "No settings" panel, and the channel choices of Swap color and Extract
// channel.
#include "app/ui/panels/dlgconvertpanel.h"
#include "ui_dlgconvert3dblvalues.h"
#include "ui_dlgconvertdblvalue.h"
#include "ui_dlgconvertextractchan.h"
#include "ui_dlgconvertintvalue.h"
#include "ui_dlgconvertswap.h"

// Keys "value1".."value3"; Align histogram and Normalize Ex rename them in
// their prototypes. The rows take the ranges of keys, the action's names of
// the three values.
class DlgConvert3DblValues : public DlgConvertPanel {
    Q_OBJECT
public:
    DlgConvert3DblValues(const QString& label1, const QString& label2, const QString& label3,
                         const char* const keys[3], QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;

    Ui_DlgConvert3DblValuesClass ui;

private:
    const char* rowKeys[3];
};

// Key "value"; Gammasat and Halftone.
class DlgConvertDblValue : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertDblValue(QWidget* parent = nullptr);
    // With a non-empty label: the label, and minimum..maximum for both
    // widgets (the slider in hundredths). An empty label changes nothing.
    void setLabelAndRange(const QString& label, double minimum, double maximum);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;

    Ui_DlgConvertDblValueClass ui;
};

// Key "value"; the one-integer actions. An empty label keeps "Intensity",
// and minimum >= maximum keeps the form's range (a new panel of an action
// takes its table's).
class DlgConvertIntValue : public DlgConvertPanel {
    Q_OBJECT
public:
    DlgConvertIntValue(QWidget* parent, const QString& label, int minimum, int maximum);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;

    Ui_DlgConvertIntValueClass ui;
};

// The panel of Remove alpha channel and Clear transparent pixels.
class DlgConvertEmpty : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertEmpty(QWidget* parent = nullptr);
    ActionParams getParams() override { return ActionParams(); }
    void setParams(const ActionParams&) override {}
};

// Key "method": the channel order 0..4.
class DlgConvertSwap : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertSwap(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;

    Ui_DlgConvertSwapClass ui;
};

// Key "channel": 0 red, 1 green, 2 blue, 3 alpha.
class DlgConvertExtractChan : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertExtractChan(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;

    Ui_DlgConvertExtractChanClass ui;
};

// The factories of these panels and of the "No settings" widget.
void registerValuePanels();
