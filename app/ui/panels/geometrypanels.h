#pragma once
// The size panels of Resize and Canvas resize. Each unit has its own spin
// boxes; switching the unit converts nothing, it only shows the boxes of the
// new unit. A preset list fills in unit and sizes, and any later hand edit of
// the unit or a pixel or print size turns it back to "Custom".
#include <QMetaObject>
#include <QVector>

#include "app/ui/panels/dlgconvertpanel.h"
#include "ui_dlgconvertcanvas.h"
#include "ui_dlgconvertresize.h"

class QComboBox;

// Keys "mode" (stored number), "width", "height" (ints for unit 0, else
// doubles), "sizeM" (only with mode 3), "unit", "ratio", "orientation",
// "enlarge", "resample", "gamma_correct".
class DlgConvertResize : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertResize(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;

    void updateModeWidgets(int mode);
    void updateUnitWidgets(int unit);
    void applyPreset(int index);
    void connectSizeWidgets();
    void resetPreset();
    void onRatioToggled(bool checked);

    Ui_DlgConvertResizeClass ui;

private:
    QVector<QMetaObject::Connection> sizeConnections;
};

// Keys "mode", "width", "height", "width2", "height2", "width3", "height3",
// "unit", "relative", "ratio", "orientation", "color", "colorFlag",
// "colorAt", "alpha", "position": all three size pairs whatever the unit.
class DlgConvertCanvas : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertCanvas(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void takeRanges(const ActionParamRule* rules) override;

    void updateModeWidgets(int mode);
    void updateUnitWidgets(int unit);
    void updateSizeRanges();
    void onRelativeToggled(bool checked);
    void applyPreset(int index);
    void connectSizeWidgets();
    void resetPreset();

    Ui_DlgConvertCanvas ui;

private:
    // The size not on show: relative and absolute sizing keep their own.
    int relPixelWidth = 0, relPixelHeight = 0;
    int absPixelWidth = 800, absPixelHeight = 600;
    double relPrintWidth = 0.0, relPrintHeight = 0.0;
    double absPrintWidth = 0.0, absPrintHeight = 0.0;
    QVector<QMetaObject::Connection> sizeConnections;
};

// The preset sizes both panels append after the form's own entries.
void appendSizePresets(QComboBox* presets);

void registerGeometryPanels();
