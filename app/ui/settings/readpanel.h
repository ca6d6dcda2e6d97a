#pragma once
// The base of the read option panels.
#include <QWidget>

struct ReadOptions;

// One format family's read panel: shows and stores a few fields of the record
// and touches no other.
class DlgReadSettingsPanel : public QWidget {
public:
    explicit DlgReadSettingsPanel(QWidget* parent = nullptr) : QWidget(parent) {}

    virtual void setOptions(const ReadOptions& options) = 0;
    virtual void getOptions(ReadOptions& options) = 0;
};
