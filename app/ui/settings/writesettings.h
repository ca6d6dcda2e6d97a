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

// One format's write panel: shows and stores the options the option list
// gives its controls (writeOptionControls).
class DlgWriteSettingsPanel : public QWidget {
    Q_OBJECT
public:
    explicit DlgWriteSettingsPanel(int knownFormatId, QWidget* parent = nullptr);

    virtual void setOptions(const WriteOptions& options);
    virtual void getOptions(WriteOptions& options);

    int formatIndex;

signals:
    void settingsChanged();

protected:
    // Once the form is set up: number controls take their options' ranges.
    void limitControls();
    // Every option control of the panel reports its change as settingsChanged().
    void forwardChanges();

private:
    int knownId;
};

// Creates the panel of one format; `plainJpeg` tells the JPEG panel whether
// it serves the plain JPEG writer.
using WritePanelFactory = DlgWriteSettingsPanel* (*)(bool plainJpeg);
// The panels register here as they are built; a format without a factory
// has no panel yet.
void registerWritePanel(int knownFormatId, WritePanelFactory factory);
bool hasRegisteredWritePanel(int knownFormatId);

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
