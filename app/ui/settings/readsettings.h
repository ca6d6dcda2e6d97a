#pragma once
// The per-format read options editor of the format settings panel: one tab
// per format family with read options and the "ignore read errors" switch.
#include <QList>
#include <QWidget>

#include <memory>

struct FormatOptions;
struct ReadOptions;
namespace Ui {
class ReadSettingsWidget;
}

// One format family's read panel: shows and stores a few fields of the record
// and touches no other.
class DlgReadSettingsPanel : public QWidget {
public:
    explicit DlgReadSettingsPanel(QWidget* parent = nullptr) : QWidget(parent) {}

    virtual void setOptions(const ReadOptions& options) = 0;
    virtual void getOptions(ReadOptions& options) = 0;
};

class ReadSettingsWidget : public QWidget {
    Q_OBJECT
public:
    explicit ReadSettingsWidget(QWidget* parent = nullptr);
    ~ReadSettingsWidget() override;

    // Builds the tabs once; formats the registry lacks get none.
    void buildTabs(bool scrollButtons);
    void setOptions(const FormatOptions& options);
    void getOptions(FormatOptions& options);

    const QList<DlgReadSettingsPanel*>& panels() const { return panelList; }

private:
    std::unique_ptr<Ui::ReadSettingsWidget> ui;
    QList<DlgReadSettingsPanel*> panelList;
};
