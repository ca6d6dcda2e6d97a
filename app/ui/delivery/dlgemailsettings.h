#pragma once
// The "Email settings" dialog: sender, server, login and proxy of the SMTP
// delivery, edited in place in an SmtpSettings record.
#include <QDialog>

class AppSettings;
struct SmtpSettings;
class Ui_DlgEmailSettings;

class DlgEmailSettings : public QDialog {
    Q_OBJECT
public:
    // settings: where the passwords the dialog edits are kept.
    explicit DlgEmailSettings(const AppSettings& settings, QWidget* parent = nullptr);
    ~DlgEmailSettings() override;
    // Shows the record, runs the dialog and on OK copies the widgets back.
    bool run(SmtpSettings& settings);

private slots:
    void onAuthChanged(int index);
    void onProxyChanged(int index);

private:
    Ui_DlgEmailSettings* ui;
};
