#pragma once
// The panels that pick one colour or a pair: Replace color and Transparent
// color. Three 0..255 spin boxes and a colour button follow each other.
#include "app/ui/panels/dlgconvertpanel.h"
#include "ui_dlgconvertremovecolor.h"
#include "ui_dlgconvertreplacecolor.h"

// Keys "src_color", "dst_color" (colours) and "tolerance" (a colour
// distance, up to the table's 442 from black to white).
class DlgConvertReplaceColor : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertReplaceColor(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;

    Ui_DlgConvertReplaceColorClass ui;
};

// Keys "color" and "tolerance" (a colour distance, as Replace color's).
class DlgConvertRemoveColor : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertRemoveColor(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;

    Ui_DlgConvertRemoveColor ui;
};

// Keeps red, green and blue spin boxes and a colour button in step: a spin box
// sets its component of the button's colour (opaque), a new colour sets all
// three spin boxes.
void coupleColourSpins(MyColorButton* button, QSpinBox* red, QSpinBox* green, QSpinBox* blue);

void registerColourPickPanels();
