#pragma once
// The format settings panel: the write-format favourites that restrict the
// output combo, and the per-format read and write options.
#include <QWidget>

#include <memory>

class QSettings;
struct FormatOptions;

namespace Ui {
class DlgSettingsFormat;
}

// What the format settings panel edits, handed in by its owner: the options
// the next batch uses, two General switches and the store that keeps the
// favourites (null: none are kept).
struct FormatSettingsPlace {
    FormatOptions& options;
    bool& showWriteSettings;
    bool& showMostUsedFormat;
    QSettings* store;
};

// A page of settings that is loaded before it is shown and saved after.
class DlgSettingsPanel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void loadSettings() = 0;
    virtual void saveSettings() = 0;
};

class DlgSettingsFormat : public DlgSettingsPanel {
    Q_OBJECT
public:
    explicit DlgSettingsFormat(const FormatSettingsPlace& place, QWidget* parent = nullptr);
    ~DlgSettingsFormat() override;

    void loadSettings() override;
    void saveSettings() override;

public slots:
    void onSelectAll();
    void onClearAll();
    void onSelectMost();

private:
    std::unique_ptr<Ui::DlgSettingsFormat> ui;
    FormatSettingsPlace place;
};

// Runs the panel in a modal dialog; it saves however the dialog was closed.
void showFormatSettingsDialog(QWidget* parent, const FormatSettingsPlace& place);
