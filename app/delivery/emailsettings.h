#pragma once
// What the e-mail job needs besides the files: the user's request from the
// "Send email" dialog and the SMTP settings of group "SMTP".
#include <QString>
#include <QStringList>

#include <vector>

#include "app/delivery/smtpclient.h"
#include "app/platform/fileidentity.h"

class AppSettings;

struct SmtpSettings {
    QString address;
    QString server;
    int port = 25;
    int auth = 0;  // 0 none, 1 login
    QString user;
    QString password;  // stored protected
    int security = SmtpStartTlsRequired;  // an SmtpSecurity
    int proxy = 0;  // 0 none, 1 SOCKS5, 2 HTTP
    QString proxyServer;
    QString proxyUser;
    QString proxyPassword;  // stored protected
    int proxyPort = 25;
    // The stored password refers to the keyring, which did not answer: an
    // empty password then keeps what is stored, a typed one replaces it.
    bool passwordUnread = false;
    bool proxyPasswordUnread = false;

    // Read from and written to a group of the store of settings.
    void load(const AppSettings& settings, const QString& group);
    // Empty, or why a password was not stored (see storeDeliveryPassword).
    QString save(const AppSettings& settings, const QString& group) const;
    bool anyPasswordUnread() const { return passwordUnread || proxyPasswordUnread; }
};

template <class Record>
struct SettingsRow;
// The plain keys of an SMTP group with their members and defaults; the
// passwords and the encryption choice are read and written beside them.
const std::vector<SettingsRow<SmtpSettings>>& smtpSettingsRows();

struct EmailRequest {
    bool useDefaultClient = false;  // true: the desktop's mail client
    QString recipient;
    QString subject;
    QString text;
    bool useArchive = false;
};

// Appends the files of folder (ending with "/"), sorted by name without
// regard to case, then those of its sub-folders when recursive. Hidden
// entries and symbolic links are left out.
void collectFolderFiles(QStringList& list, const QString& folder, bool recursive);

// Writes a zip archive of the files at archivePath, each under its own name
// at the top level; a later file of a name already taken goes in under its
// path below the folder all the files share, so that none is left out.
// False, with the reason in *why, when a file could not be read or the
// archive could not be written.
bool zipFilesForEmail(const QString& archivePath, const QStringList& files, QString* why = nullptr);

// The request's text with the separator line both hand-offs send.
QString emailBodyText(const EmailRequest& request);

// The SMTP configuration of one send.
SmtpConfig smtpConfigFor(const EmailRequest& request, const SmtpSettings& settings, const QStringList& attachments);

// Deletes or recycles the originals of a batch after its results were
// delivered; returns the paths that stayed, each with its reason. read
// gives, one per original, the file that was read: only that one goes (an
// original without one goes as it is now).
QStringList removeDeliveredOriginals(const QStringList& originals, bool useRecycleBin,
                                     const QList<FileIdentity>& read = {});
