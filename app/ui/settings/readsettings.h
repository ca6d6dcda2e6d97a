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

class DlgReadSettingsPanel;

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
