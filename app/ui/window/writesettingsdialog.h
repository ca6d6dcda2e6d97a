#pragma once
// The "Settings..." button beside the output format and the small dialog
// it opens on one format's write options.
#include <QDialog>
#include <QToolButton>

#include <memory>

struct WriteOptions;
namespace Ui {
class DlgWriteSettingsClass;
}

class DlgWriteSettings : public QDialog {
public:
    explicit DlgWriteSettings(QWidget* parent = nullptr);
    ~DlgWriteSettings() override;

    // True when the record was accepted or the format has nothing to set;
    // false when the user cancelled (the record is then untouched).
    static bool run(int formatIndex, WriteOptions* options, QWidget* parent);

private:
    std::unique_ptr<Ui::DlgWriteSettingsClass> ui;
};

class MyFormatSettingsButton : public QToolButton {
    Q_OBJECT
public:
    explicit MyFormatSettingsButton(QWidget* parent = nullptr);

    int formatIndex = -1;
    WriteOptions* options = nullptr;  // not owned

public slots:
    void setFormatIndex(int index);
    void setFormatName(QString name);
    void onOptions();
};

class MyWriteFormatSettingsButton : public MyFormatSettingsButton {
    Q_OBJECT
public:
    using MyFormatSettingsButton::MyFormatSettingsButton;
};
