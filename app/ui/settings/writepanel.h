#pragma once
// The base of the write option panels and the table they register in.
#include <QWidget>

struct WriteOptions;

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
// The factory registered for the format, or null.
WritePanelFactory registeredWritePanel(int knownFormatId);
