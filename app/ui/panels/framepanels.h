#pragma once
// The panels of the frame actions: Border, Blurred frame, Inner Frame and
// Border 3D.
#include "app/ui/panels/dlgconvertpanel.h"
#include "ui_dlgconvert3dborder.h"
#include "ui_dlgconvertblurredframe.h"
#include "ui_dlgconvertborder.h"
#include "ui_dlgconvertinnerframe.h"

// "back_color"; per frame n "frameN_radius", "frameN_color", "frameN_width"
// (-1 while the frame is off); the four "shadow_*" keys only while the shadow
// is on; "antialias", "enlarge".
class DlgConvertBorder : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertBorder(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;

    Ui_DlgConvertBorderClass ui;
};

// "square", "width", "height", "blur", "marginX", "marginY".
class DlgConvertBlurredFrame : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertBlurredFrame(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;

    Ui_DlgConvertBlurredFrameClass ui;
};

// "color", "fill_color", "offset", "width".
class DlgConvertInnerFrame : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertInnerFrame(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;

    Ui_DlgConvertInnerFrameClass ui;
};

// "size", "color".
class DlgConvert3DBorder : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvert3DBorder(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;

    Ui_DlgConvert3DBorderClass ui;
};

void registerFramePanels();
