#pragma once
// The Levels and Curves panels: tone mappings edited on their own widgets,
// the level bars and the curve editor.
#include "app/ui/panels/dlgconvertpanel.h"
#include "ui_dlgconvertlevels.h"
#include "ui_dlgcurves.h"

// Keys "in_low", "in_high", "out_low", "out_high", "gamma" (comma lists over
// the master, red, green and blue records) and "mode" (the channel combo).
class DlgConvertLevels : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertLevels(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;

    struct Record {
        int inLow = 0, inHigh = 255, outLow = 0, outHigh = 255;
        double gamma = 1.0;
    };
    const Record& record(int index) const { return records[index]; }
    int currentRecord() const { return current; }

    Ui_DlgConvertLevelsClass ui;

public slots:
    void onTypeChanged(int mode);

private:
    void storeCurrent();
    void loadCurrent();
    // Histogram style, slider colours and the record the mode edits.
    void showMode(int mode);

    int current = 0;
    Record records[4];
};

// Keys "count" (1 luminosity, 3 red/green/blue) and "curve_0".. holding the
// points as "x,y," pairs.
class DlgConvertCurves : public DlgConvertPanel {
    Q_OBJECT
public:
    explicit DlgConvertCurves(QWidget* parent = nullptr);
    ActionParams getParams() override;
    void setParams(const ActionParams& params) override;
    void selectChannelButton(QAbstractButton* button);

    Ui_DlgCurves ui;
};

void registerTonePanels();
