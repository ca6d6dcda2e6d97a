#pragma once
// The e-mail job: one message with the batch's result files, through the
// desktop's mail client or the SMTP client, optionally packed into one zip
// archive. Runs on the GUI thread; all feedback goes to the user.
#include <QObject>
#include <QStringList>

#include "app/delivery/emailsettings.h"

class AppSettings;
class QWidget;

class Email : public QObject {
    Q_OBJECT
public:
    // True when an SMTP server accepted the message (only then may the
    // batch's originals go); otherwise *why says what happened instead.
    bool send(QWidget* parent, const QStringList& files, const EmailRequest& request, const SmtpSettings& settings,
              QString* why = nullptr);
    // The hand-off to the mail client; false when there is none.
    bool sendWithMapi(QWidget* parent, const QStringList& attachments, const QStringList& names,
                      const EmailRequest& request);
};

bool sendEmail(QWidget* parent, const QStringList& files, const EmailRequest& request, const SmtpSettings& settings,
               QString* why = nullptr);

// Says once per session, in a message box over parent, that the desktop
// keyring did not answer and the stored passwords it holds stay as they are.
void sayKeyringSilence(QWidget* parent);
// Puts the words of deliveryPasswordPlace for settings into a dialog (label
// "lPasswordPlace"), above `before` in the dialog's own column.
void addPasswordPlaceNote(const AppSettings& settings, QWidget* dialog, QWidget* before);
// Says, in a message box over parent, why a password was not stored.
void sayPasswordNotStored(QWidget* parent, const QString& why);
