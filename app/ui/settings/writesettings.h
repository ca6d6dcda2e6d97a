#pragma once
// The per-format write options editor: one panel per write format with
// options, as tabs or alone, and the four keep-metadata boxes.
#include <QList>
#include <QWidget>

#include <memory>

struct WriteOptions;
namespace Ui {
class WriteSettingsWidget;
}

class DlgWriteSettingsPanel;

class WriteSettingsWidget : public QWidget {
public:
    explicit WriteSettingsWidget(QWidget* parent = nullptr);
    ~WriteSettingsWidget() override;

    // -1: every panel as a tab; otherwise that format's panel alone, or none.
    void buildTabs(int formatIndex, bool scrollButtons);
    void setOptions(const WriteOptions& options);
    void getOptions(WriteOptions& options);

    const QList<DlgWriteSettingsPanel*>& panels() const { return panelList; }
    bool showsAllFormats = false;

private:
    std::unique_ptr<Ui::WriteSettingsWidget> ui;
    QList<DlgWriteSettingsPanel*> panelList;
};

// Whether the format has a write panel (the formats that have write options).
bool hasWriteSettingsPanel(int formatIndex);
