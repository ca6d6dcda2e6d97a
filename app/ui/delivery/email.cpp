#include "app/ui/delivery/email.h"

#include "app/delivery/passwordstore.h"

#include "app/platform/mailclient.h"
#include "app/ui/delivery/deliveryfolders.h"
#include "app/ui/window/modal.h"

#include <QBoxLayout>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>

bool sendEmail(QWidget* parent, const QStringList& files, const EmailRequest& request, const SmtpSettings& settings,
               QString* why) {
    Email job;
    return job.send(parent, files, request, settings, why);
}

bool Email::send(QWidget* parent, const QStringList& files, const EmailRequest& request,
                 const SmtpSettings& settings, QString* why) {
    const auto refuse = [&](const QString& text) {
        QMessageBox box(QMessageBox::Warning, tr("Email"), text, QMessageBox::Ok, parent);
        modalExec(&box);
        if (why) *why = text;
        return false;
    };
    // The archive lives in a private folder under a name that tells the
    // recipient what it is. The SMTP send is over when the job returns; a
    // mail client may read its attachment only when the user sends, so for
    // it the folder stays, as an e-mail delivery's results folder that
    // start-up removes once it is old.
    QTemporaryDir scratch(QDir::tempPath() + QLatin1Char('/') + deliveryFolderPrefix(1) +
                          QStringLiteral("archive_XXXXXX"));
    QStringList attachments = files;
    if (request.useArchive) {
        const QString archive = scratch.filePath(QStringLiteral("archive.zip"));
        QString problem = scratch.isValid() ? QString() : scratch.errorString();
        if (problem.isEmpty()) zipFilesForEmail(archive, files, &problem);
        if (!problem.isEmpty())
            return refuse(tr("The attachments could not be packed into archive.zip: %1").arg(problem));
        attachments = QStringList{archive};
    }
    if (request.useDefaultClient) {
        const bool handed = sendWithMapi(parent, attachments, QStringList(), request);
        scratch.setAutoRemove(!handed);
        // The mail client reports nothing back: the message may never be sent.
        if (why)
            *why = handed ? tr("the message was handed to the mail client, which does not confirm sending it")
                          : tr("no mail client took the message");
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
    if (!result.success) return refuse(result.message);
    return true;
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
        QMessageBox box(QMessageBox::Warning, tr("Email"), tr("MAPI not installed on your system!"), QMessageBox::Ok,
                        parent);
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

void addPasswordPlaceNote(const AppSettings& settings, QWidget* dialog, QWidget* before) {
    auto* note = new QLabel(deliveryPasswordPlace(settings), dialog);
    note->setObjectName(QStringLiteral("lPasswordPlace"));
    note->setWordWrap(true);
    auto* column = qobject_cast<QBoxLayout*>(dialog->layout());
    if (column) column->insertWidget(std::max(0, column->indexOf(before)), note);
    // The form's own size leaves no room for the note: its fields would be
    // squeezed below the height their text needs.
    dialog->resize(dialog->size().expandedTo(dialog->sizeHint()));
}

void sayPasswordNotStored(QWidget* parent, const QString& why) {
    QMessageBox box(QMessageBox::Warning, Email::tr("Passwords"), why, QMessageBox::Ok, parent);
    modalExec(&box);
}
