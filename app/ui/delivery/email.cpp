#include "app/ui/delivery/email.h"

#include "app/delivery/passwordstore.h"

#include "app/platform/mailclient.h"
#include "app/ui/window/modal.h"

#include <QMessageBox>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QWidget>

bool sendEmail(QWidget* parent, const QStringList& files, const EmailRequest& request, const SmtpSettings& settings) {
    Email job;
    return job.send(parent, files, request, settings);
}

bool Email::send(QWidget* parent, const QStringList& files, const EmailRequest& request,
                 const SmtpSettings& settings) {
    // The archive lives in a private folder until the job has returned, under
    // a name that tells the recipient what it is.
    QTemporaryDir scratch;
    QStringList attachments = files;
    if (request.useArchive) {
        // An archive that could not be written leaves a missing attachment,
        // which the send reports.
        const QString archive = scratch.filePath(QStringLiteral("archive.zip"));
        if (scratch.isValid()) zipFilesForEmail(archive, files);
        attachments = QStringList{archive};
    }
    if (request.useDefaultClient) {
        sendWithMapi(parent, attachments, QStringList(), request);
        return false;
    }

    const SmtpConfig config = smtpConfigFor(request, settings, attachments);
    QProgressDialog progress(tr("Sending..."), tr("Abort"), 0, 0, parent);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.show();
    SmtpClient client;
    connect(&progress, &QProgressDialog::canceled, &client, &SmtpClient::abort);
    const SmtpResult result = sendEmailWithRetries(config, 1, &client);
    result.report();
    progress.close();
    if (!result.success) {
        QMessageBox box(QMessageBox::Warning, tr("Email"), result.message, QMessageBox::Ok, parent);
        modalExec(&box);
    }
    return result.success;
}

bool Email::sendWithMapi(QWidget* parent, const QStringList& attachments, const QStringList& names,
                         const EmailRequest& request) {
    MapiMail mail;
    mail.to << request.recipient;
    mail.subject = request.subject;
    mail.body = emailBodyText(request);
    for (int i = 0; i < attachments.size(); ++i) {
        mail.attachmentPaths << attachments.at(i);
        mail.attachmentNames << (i < names.size() ? names.at(i) : attachments.at(i).section(QLatin1Char('/'), -1));
    }
    MapiSession session;
    if (!session.isAvailable()) {
        QMessageBox box(QMessageBox::NoIcon, QString(), tr("MAPI not installed on your system!"), QMessageBox::Ok);
        modalExec(&box);
        return false;
    }
    session.logon(QByteArray(), QByteArray(), parent ? quintptr(parent->winId()) : 0);
    const bool sent = session.send(mail);
    session.logoff();
    return sent;
}

void sayKeyringSilence(QWidget* parent) {
    if (!takeKeyringSilenceNotice()) return;
    QMessageBox box(QMessageBox::Warning, Email::tr("Passwords"),
                    Email::tr("The desktop keyring did not answer, so a stored password could not be read. "
                              "It stays stored as it is; type a password only to replace it."),
                    QMessageBox::Ok, parent);
    modalExec(&box);
}
