/*
 * Keeps the SMTP settings in one group of the application's store and prepares a send from them.
 * Loading and saving walk the same table of plain keys, while the passwords go through the
 * password store, which may leave only a reference in the settings. For the send itself, result
 * files are gathered from a folder, packed into one archive if wanted, and named in a
 * configuration that joins the request with the settings. Removing the originals is the last step
 * and belongs after delivery, since it deletes or recycles them.
 */
#include "app/delivery/emailsettings.h"

#include "app/core/settings/appsettings.h"
#include "app/core/files/namecompare.h"
#include "app/core/settings/settingstable.h"
#include "app/delivery/archive.h"
#include "app/delivery/passwordstore.h"
#include "app/platform/trash.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QSettings>

#include <algorithm>
#include <cstring>

namespace {

// Opens a group of the application's store for the life of the object.
class GroupScope {
public:
    GroupScope(const AppSettings& settings, const QString& group) : store(settings.store()) {
        store->beginGroup(group);
    }
    // The store is shared, so a group left open would prefix the keys of whoever uses it next; the
    // destructor closes it on each way out.
    ~GroupScope() { store->endGroup(); }
    QSettings* store;
};

}  // namespace

const std::vector<SettingsRow<SmtpSettings>>& smtpSettingsRows() {
    using S = SmtpSettings;
    // Built once, on the first call. As load and save both use this table, a plain setting added
    // here is read and written without further code.
    static const std::vector<SettingsRow<S>> rows = {
        {"address", &S::address, QString()},
        {"server", &S::server, QString()},
        {"port", &S::port, 25},
        {"auth", &S::auth, 0},
        {"user", &S::user, QString()},
        {"proxy", &S::proxy, 0},
        {"proxyServer", &S::proxyServer, QString()},
        {"proxyUser", &S::proxyUser, QString()},
        {"proxyPort", &S::proxyPort, 25},
    };
    return rows;
}

namespace {

// The passwords, kept protected under their keys (see storedpassword.h).
const struct {
    const char* key;
    QString SmtpSettings::*member;
    bool SmtpSettings::*unread;
} kPasswordKeys[] = {
    {"password", &SmtpSettings::password, &SmtpSettings::passwordUnread},
    {"proxyPassword", &SmtpSettings::proxyPassword, &SmtpSettings::proxyPasswordUnread},
};

// The encryption choice; "secure" alone is the older form, still written
// for older readers: checked meant implicit TLS.
const QString kSecurityKey = QStringLiteral("security");
const QString kOlderSecureKey = QStringLiteral("secure");

// Names the keyring entry, such as "SMTP/password" for group "SMTP". It is not the key used in the
// store, where the group is already open and "password" alone suffices. Load and save must build
// the same name, or a saved password would not be found again.
QString passwordPath(const QString& group, const char* key) { return group + QLatin1Char('/') + QLatin1String(key); }

}  // namespace

void SmtpSettings::load(const AppSettings& settings, const QString& group) {
    GroupScope g(settings, group);
    QSettings* s = g.store;
    readSettingsRows(*s, smtpSettingsRows(), *this);
    for (const auto& p : kPasswordKeys) {
        const QString stored = s->value(QLatin1String(p.key), QString()).toString();
        bool storeAgain = false;
        this->*p.member =
            loadDeliveryPassword(settings, passwordPath(group, p.key), stored, &(this->*p.unread), &storeAgain);
        // One under the built-in key is kept anew under the user's own.
        QString refusal;
        const QString now =
            storeAgain ? storeDeliveryPassword(settings, passwordPath(group, p.key), this->*p.member, &refusal) : QString();
        // An empty result means the password was refused. The older text then stays in the store,
        // so the password can still be read next time.
        if (!now.isEmpty()) s->setValue(QLatin1String(p.key), now);
    }
    // Unchecked "secure" meant STARTTLS when offered, which now is STARTTLS
    // required.
    const int older = s->value(kOlderSecureKey, false).toBool() ? SmtpImplicitTls : SmtpStartTlsRequired;
    // The older choice counts only when "security" is absent. A group with neither key therefore
    // gets STARTTLS required.
    security = s->value(kSecurityKey, older).toInt();
    // A number outside the known choices falls back to required encryption, not to none. The test
    // relies on these two constants being the ends of the range.
    if (security < SmtpStartTlsRequired || security > SmtpNoEncryption) security = SmtpStartTlsRequired;
}

// Returns one reason at most: when both passwords are refused, that of the proxy password, which
// comes later in the table, replaces the first. The other settings are written all the same.
QString SmtpSettings::save(const AppSettings& settings, const QString& group) const {
    GroupScope g(settings, group);
    QSettings* s = g.store;
    writeSettingsRows(*s, smtpSettingsRows(), *this);
    QString refused;
    for (const auto& p : kPasswordKeys) {
        // What could not be read is not overwritten with nothing.
        if (this->*p.unread && (this->*p.member).isEmpty()) continue;
        QString refusal;
        const QString stored =
            storeDeliveryPassword(settings, passwordPath(group, p.key), this->*p.member, &refusal);
        // An empty password is no refusal: its protected empty form is stored and replaces what
        // was there.
        if (refusal.isEmpty()) {
            s->setValue(QLatin1String(p.key), stored);
        } else {
            // Nor is an older copy left where others may read it.
            s->remove(QLatin1String(p.key));
            refused = refusal;
        }
    }
    s->setValue(kSecurityKey, security);
    // Derived from the same member, so the two keys agree. No encryption also writes false here,
    // and only "security" tells it from STARTTLS.
    s->setValue(kOlderSecureKey, security == SmtpImplicitTls);
    return refused;
}

void collectFolderFiles(QStringList& list, const QString& folder, bool recursive) {
    QDir dir(folder);
    // Leaving out links also keeps the recursion from running in circles through a link to a
    // parent folder.
    const QDir::Filters filter = QDir::NoDotAndDotDot | QDir::NoSymLinks;
    // The results go out in the order the input list shows names in.
    const auto inOrder = [&dir](QDir::Filters kind) {
        QStringList names = dir.entryList(kind, QDir::Unsorted);
        std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return fileNameOrder(a, b) < 0; });
        return names;
    };
    // Names are joined to the folder as they are, hence its final "/": "/out" and "a.png" would
    // become "/outa.png". The recursive call below adds the slash itself.
    for (const QString& name : inOrder(QDir::Files | filter)) list << folder + name;
    if (!recursive) return;
    for (const QString& name : inOrder(QDir::Dirs | filter))
        collectFolderFiles(list, folder + name + QLatin1Char('/'), true);
}

bool zipFilesForEmail(const QString& archivePath, const QStringList& files, QString* why) {
    zandry::Archive archive(archivePath, 1, zandry::Archive::Replace);
    // The folder every file lies under, with its final "/".
    QString common =
        files.isEmpty() ? QString() : files.first().left(files.first().lastIndexOf(QLatin1Char('/')) + 1);
    // Shortens the folder by one level until each path starts with it. "/t/a/x.jpg" and
    // "/t/b/x.jpg" begin with "/t/a/"; the second does not match, the "/" at index 2 is found, and
    // "/t/" remains.
    for (const QString& path : files)
        while (!common.isEmpty() && !path.startsWith(common)) {
            // The search starts before the final "/", or it would find that one again and never
            // get shorter. A lone "/" needs its own case, because a start of -1 means the last
            // character to lastIndexOf; it becomes empty, which ends the loop.
            const int cut = common.size() < 2 ? -1 : common.lastIndexOf(QLatin1Char('/'), common.size() - 2);
            common.truncate(cut + 1);
        }
    QSet<QString> taken;
    for (const QString& path : files) {
        // With "/t/a/x.jpg" and "/t/b/x.jpg" the first goes in as "x.jpg" and the second as
        // "b/x.jpg".
        QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        // Results of one name from several folders all go in.
        if (taken.contains(name)) name = path.mid(common.size());
        taken.insert(name);
        QFile file(path);
        QString problem;
        if (!file.open(QIODevice::ReadOnly)) problem = file.errorString();
        else if (!archive.addFile(name, &file))
            problem = archive.errorString();
        if (!problem.isEmpty()) {
            // A message that would miss a file is not sent.
            archive.abandon();
            if (why) *why = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), problem);
            return false;
        }
    }
    // The archive counts as written only when closing succeeds too.
    if (archive.close()) return true;
    if (why) *why = archive.errorString();
    return false;
}

QString emailBodyText(const EmailRequest& request) {
    return request.text + QStringLiteral("\n----------------\n\n");
}

SmtpConfig smtpConfigFor(const EmailRequest& request, const SmtpSettings& settings, const QStringList& attachments) {
    SmtpConfig c;
    c.sender = settings.address;
    c.recipient = request.recipient;
    c.subject = request.subject;
    c.text = emailBodyText(request);
    // Only paths are handed over. The files are read when the message is composed, so a temporary
    // archive must last until then.
    c.attachments = attachments;
    c.server = settings.server;
    c.port = settings.port;
    c.security = settings.security;
    // Without a login the user and password stay empty in the configuration, even if the settings
    // still hold them.
    if (settings.auth == 1) {
        c.user = settings.user;
        c.password = settings.password;
    }
    // Zero leaves the configuration's default proxy untouched; a value other than 0 and 1 is taken
    // as HTTP.
    if (settings.proxy != 0) {
        c.proxy = QNetworkProxy(settings.proxy == 1 ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy,
                                settings.proxyServer, quint16(settings.proxyPort), settings.proxyUser,
                                settings.proxyPassword);
    }
    return c;
}

QStringList removeDeliveredOriginals(const QStringList& originals, bool useRecycleBin,
                                     const QList<FileIdentity>& read) {
    QStringList kept;
    for (int i = 0; i < originals.size(); ++i) {
        const QString& path = originals.at(i);
        // Where the batch recorded no identity, the one the file has at this moment is used, so
        // the check then covers only the time from here to the removal.
        const FileIdentity expected = i < read.size() ? read.at(i) : identityAt(path);
        QString reason;
        const GuardedOutcome outcome =
            useRecycleBin ? moveFileToTrashIfStill(path, expected, &reason) : removeIfStill(path, expected);
        // One file that stays does not stop the rest. Outcomes other than these two add nothing to
        // the list.
        if (outcome == GuardedOutcome::Changed)
            kept << path + QStringLiteral(": ") +
                        QCoreApplication::translate("DlgConvert",
                                                    "the file changed during the batch; it is not the one converted");
        else if (outcome == GuardedOutcome::Failed)
            kept << path + QStringLiteral(": ") +
                        (useRecycleBin ? reason : QString::fromLocal8Bit(std::strerror(errno)));
    }
    return kept;
}
