#pragma once
// The panels that pick one colour or a pair: Replace color and Transparent
// color. Three 0..255 spin boxes and a colour button follow each other.
#include "app/ui/panels/dlgconvertpanel.h"
#include "ui_dlgconvertremovecolor.h"
#include "ui_dlgconvertreplacecolor.h"

// Keys "src_color", "dst_color" (colours) and "tolerance" (0..255).
class DlgConvertReplaceColor : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertReplaceColor(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;

    Ui_DlgConvertReplaceColorClass ui;
};

// Keys "color" and "tolerance" (0..100).
class DlgConvertRemoveColor : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertRemoveColor(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;

    Ui_DlgConvertRemoveColor ui;
};

// Keeps red, green and blue spin boxes and a colour button in step: a spin box
// sets its component of the button's colour (opaque), a new colour sets all
// three spin boxes.
void coupleColourSpins(MyColorButton* button, QSpinBox* red, QSpinBox* green, QSpinBox* blue);

void registerColourPickPanels();
