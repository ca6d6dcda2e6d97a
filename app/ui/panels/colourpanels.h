#pragma once
// The panels of the colour and tone adjustments: sliders coupled with spin
// boxes, reset buttons and, for Mono Mixer, a colour button. The reported
// value is always the spin box's, never the slider's.
#include "app/ui/panels/dlgconvertpanel.h"
#include "ui_dlgconvertadjust.h"
#include "ui_dlgconvertblackwhite.h"
#include "ui_dlgconvertdesaturate.h"
#include "ui_dlgconverthls.h"
#include "ui_dlgconvertpoints.h"
#include "ui_dlgconvertrgb.h"
#include "ui_dlgconvertshadow.h"
#include "ui_dlgconverttemperature.h"
#include "ui_dlgconvertwhitebalance.h"

// Keys "brightness", "contrast", "gamma" and "version"; the version is handed
// back as restored (0 when absent, and then not written), 1 for a new panel.
class DlgConvertAdjust : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertAdjust(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;

    Ui_DlgConvertAdjustClass ui;
    int version = 1;
};

// Keys "red", "green", "blue".
class DlgConvertRGB : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertRGB(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;

    Ui_DlgConvertRGBClass ui;
};

// Keys "hue", "lightness", "saturation", "colorize".
class DlgConvertHLS : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertHLS(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;

    Ui_DlgConvertHLSClass ui;
};

// Keys "black", "white".
class DlgConvertPoints : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertPoints(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;

    Ui_DlgConvertPointsClass ui;
};

// Keys "shadow", "highlight".
class DlgConvertShadow : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertShadow(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;

    Ui_DlgConvertShadowClass ui;
};

// Keys "red", "green", "blue", "cyan", "magenta", "yellow".
class DlgConvertDesaturate : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertDesaturate(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;

    Ui_DlgConvertDesaturate ui;
};

// Keys "red", "green", "blue", "colorize", "color" (white when absent or
// unreadable) and "saturation".
class DlgConvertBlackWhite : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertBlackWhite(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;

    Ui_DlgConvertBlackWhite ui;
};

// Key "value", from cooler (-100) to warmer (100).
class DlgConvertTemperature : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertTemperature(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;

    Ui_DlgConvertTemperature ui;
};

// Keys "limit", "contrast".
class DlgConvertWhiteBalance : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertWhiteBalance(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;

    Ui_DlgConvertWhiteBalanceClass ui;
};

void registerColourPanels();
