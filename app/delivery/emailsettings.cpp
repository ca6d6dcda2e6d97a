#include "app/delivery/emailsettings.h"

#include "app/core/appsettings.h"
#include "app/delivery/archive.h"
#include "app/delivery/passwordstore.h"
#include "app/platform/trash.h"

#include <QDir>
#include <QFile>
#include <QSettings>

namespace {

// Opens a group of the application's store for the life of the object.
class GroupScope {
public:
    explicit GroupScope(const QString& group) : store(AppSettings::instance()->store()) { store->beginGroup(group); }
    ~GroupScope() { store->endGroup(); }
    QSettings* store;
};

}  // namespace

void SmtpSettings::load(const QString& group) {
    GroupScope g(group);
    QSettings* s = g.store;
    address = s->value(QStringLiteral("address"), QString()).toString();
    server = s->value(QStringLiteral("server"), QString()).toString();
    port = s->value(QStringLiteral("port"), 25).toInt();
    auth = s->value(QStringLiteral("auth"), 0).toInt();
    user = s->value(QStringLiteral("user"), QString()).toString();
    password = loadDeliveryPassword(group + QStringLiteral("/password"),
                                    s->value(QStringLiteral("password"), QString()).toString());
    // "secure" alone is the older form: unchecked meant STARTTLS when offered,
    // which now is STARTTLS required.
    const int older = s->value(QStringLiteral("secure"), false).toBool() ? SmtpImplicitTls : SmtpStartTlsRequired;
    security = s->value(QStringLiteral("security"), older).toInt();
    if (security < SmtpStartTlsRequired || security > SmtpNoEncryption) security = SmtpStartTlsRequired;
    proxy = s->value(QStringLiteral("proxy"), 0).toInt();
    proxyServer = s->value(QStringLiteral("proxyServer"), QString()).toString();
    proxyUser = s->value(QStringLiteral("proxyUser"), QString()).toString();
    proxyPassword = loadDeliveryPassword(group + QStringLiteral("/proxyPassword"),
                                         s->value(QStringLiteral("proxyPassword"), QString()).toString());
    proxyPort = s->value(QStringLiteral("proxyPort"), 25).toInt();
}

void SmtpSettings::save(const QString& group) const {
    AppSettings::instance()->makeStorePrivate();
    GroupScope g(group);
    QSettings* s = g.store;
    s->setValue(QStringLiteral("address"), address);
    s->setValue(QStringLiteral("server"), server);
    s->setValue(QStringLiteral("port"), port);
    s->setValue(QStringLiteral("auth"), auth);
    s->setValue(QStringLiteral("user"), user);
    s->setValue(QStringLiteral("password"), storeDeliveryPassword(group + QStringLiteral("/password"), password));
    s->setValue(QStringLiteral("security"), security);
    s->setValue(QStringLiteral("secure"), security == SmtpImplicitTls);
    s->setValue(QStringLiteral("proxy"), proxy);
    s->setValue(QStringLiteral("proxyServer"), proxyServer);
    s->setValue(QStringLiteral("proxyUser"), proxyUser);
    s->setValue(QStringLiteral("proxyPassword"),
                storeDeliveryPassword(group + QStringLiteral("/proxyPassword"), proxyPassword));
    s->setValue(QStringLiteral("proxyPort"), proxyPort);
}

void collectFolderFiles(QStringList& list, const QString& folder, bool recursive) {
    QDir dir(folder);
    const QDir::Filters filter = QDir::NoDotAndDotDot | QDir::NoSymLinks;
    const QDir::SortFlags sort = QDir::Name | QDir::IgnoreCase;
    for (const QString& name : dir.entryList(QDir::Files | filter, sort)) list << folder + name;
    if (!recursive) return;
    for (const QString& name : dir.entryList(QDir::Dirs | filter, sort))
        collectFolderFiles(list, folder + name + QLatin1Char('/'), true);
}

bool zipFilesForEmail(const QString& archivePath, const QStringList& files) {
    zandry::Archive archive(archivePath, 1, zandry::Archive::Replace);
    for (const QString& path : files) {
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;  // unreadable: left out
        archive.addFile(name, &file);
    }
    return archive.close() && QFile::exists(archivePath);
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
    c.attachments = attachments;
    c.server = settings.server;
    c.port = settings.port;
    c.security = settings.security;
    if (settings.auth == 1) {
        c.user = settings.user;
        c.password = settings.password;
    }
    if (settings.proxy != 0) {
        c.proxy = QNetworkProxy(settings.proxy == 1 ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy,
                                settings.proxyServer, quint16(settings.proxyPort), settings.proxyUser,
                                settings.proxyPassword);
    }
    return c;
}

QStringList removeDeliveredOriginals(const QStringList& originals, bool useRecycleBin) {
    QStringList kept;
    for (const QString& path : originals) {
        QString reason;
        if (useRecycleBin) {
            if (!moveFileToTrash(path, &reason)) kept << path + QStringLiteral(": ") + reason;
        } else if (!QFile::remove(path)) {
            kept << path + QStringLiteral(": ") + QFile(path).errorString();
        }
    }
    return kept;
}
