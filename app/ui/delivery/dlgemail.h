#pragma once
// The "Send email" dialog after a batch with e-mail output: recipient,
// subject, text, mail client or SMTP, zip archive; on OK it runs the job.
// OK stays disabled, and a line says why, while something the message needs
// is missing: the results would otherwise be left undelivered.
#include <QDialog>
#include <QStringList>

#include "app/delivery/emailsettings.h"

class Ui_DlgEmail;

class DlgEmail : public QDialog {
    Q_OBJECT
public:
    // settings: whose store keeps the SMTP settings and the dialog's own.
    explicit DlgEmail(const AppSettings& settings, QWidget* parent = nullptr);
    ~DlgEmail() override;
    // Runs the dialog and, on OK, the e-mail job with the files. True when an
    // SMTP server accepted the message.
    bool run(const QStringList& files, const QString& recipient);
    // Why the last run sent nothing.
    QString failureText() const { return failure; }

private slots:
    void onUseClientToggled(bool on);
    void onSmtpSettings();
    void onFormChanged();

private:
    // What the message still lacks, as the dialog's line shows it; empty
    // when it can go.
    QString missingText() const;

    const AppSettings& settings;
    SmtpSettings smtp;
    bool smtpEdited = false;  // the SMTP settings dialog was closed with OK
    QString failure;
    Ui_DlgEmail* ui;
};
