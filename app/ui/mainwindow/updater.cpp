/*
 * Asks a server for the newest version and reports it through the checked signal. check can send
 * two requests: an installation query whose answer is not read, and the fetch of the update text,
 * which ends in onFinished. That slot has announcedVersion pick the number out of the text, emits
 * it and schedules the Updater's own deletion, so an Updater must live on the heap and serves a
 * single check.
 */
#include "app/ui/mainwindow/updater.h"

#include <QDateTime>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QUrlQuery>
#include <QUuid>

#include "app/core/settings/appsettings.h"

namespace {

// The update text is a few lines; anything larger is not one.
constexpr qint64 kMaxAnswerBytes = 64 * 1024;

// Parts after the third are ignored and text that is no number gives 0, so 2.x.1.9 becomes 2, 0,
// 1.
void versionParts(const QString& text, int out[3]) {
    const QStringList parts = text.split(QLatin1Char('.'));
    for (int i = 0; i < 3; ++i) out[i] = i < parts.size() ? parts.at(i).trimmed().toInt() : 0;
}

}  // namespace

UpdateEndpoints UpdateEndpoints::fromSettings(QSettings* store) {
    UpdateEndpoints e;
    e.baseUrl = store->value(QStringLiteral("Update/baseUrl"), QStringLiteral("https://www.tarvel.org/")).toString();
    // Page names are appended to the base address by plain concatenation, which relies on this
    // slash.
    if (!e.baseUrl.endsWith(QLatin1Char('/'))) e.baseUrl += QLatin1Char('/');
    e.queryKey = store->value(QStringLiteral("Update/queryKey"), QStringLiteral("7Kp2Rw$Tn@GHa5LsmQe$")).toString();
    e.pageKey = store->value(QStringLiteral("Update/pageKey"), QStringLiteral("9c0e4f7a2b6d8e1f3a5c7e9b0d2f4a6c")).toString();
    e.timeoutMs = store->value(QStringLiteral("Update/timeoutMs"), 30000).toInt();
    return e;
}

// Compares the parts as numbers, and the first one that differs decides: 1.10.0 is newer than
// 1.9.3 because 10 is greater than 9. A running version of "1.9.3 beta" is compared as 1.9.3.
bool isNewerVersion(const QString& announced, const QString& running) {
    QString current = running;
    const int blank = current.indexOf(QLatin1Char(' '));
    if (blank > 0) current.truncate(blank);
    int a[3], r[3];
    versionParts(announced, a);
    versionParts(current, r);
    for (int i = 0; i < 3; ++i)
        if (a[i] != r[i]) return a[i] > r[i];
    return false;
}

QString announcedVersion(const QByteArray& text, const QByteArray& appName, const QString& running, bool* newer) {
    const QList<QByteArray> lines = text.split('\n');
    // The closing bracket keeps a longer name that merely begins with appName from matching.
    const QByteArray section = '[' + appName + ']';
    QString announced;
    *newer = false;
    // The value is taken from the line after the section header, so a header on the last line has
    // nothing to offer and the loop stops before it.
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (!lines.at(i).startsWith(section)) continue;
        // Only digits and dots are a version: nothing else of the answer is used.
        QString value = QString::fromLatin1(lines.at(i + 1).mid(8)).trimmed();
        bool plain = !value.isEmpty() && value.size() <= 32;
        for (const QChar c : value) plain = plain && (c.isDigit() || c == QLatin1Char('.'));
        // An empty, overlong or otherwise unfit value is passed over, and the search goes on with
        // the next matching section.
        if (!plain) continue;
        announced = value;
        if (isNewerVersion(announced, running)) *newer = true;
    }
    return announced;
}

bool isUpdateCheckDue(int frequency, const QDate& lastCheck, const QDate& today) {
    if (frequency == 0) return false;
    // Without a valid last date the check is due at once, unless the frequency is 0, which is
    // tested first.
    if (!lastCheck.isValid()) return true;
    const int days = frequency == 1 ? 1 : frequency == 2 ? 7 : 31;
    return today > lastCheck.addDays(days);
}

QString installationId(QSettings* store) {
    const QString key = QStringLiteral("General/uuid");
    // Only the key's presence counts, so a stored empty value is returned as it is, and check
    // sends no installation query for an empty identifier.
    if (store->contains(key)) return store->value(key).toString();
    const QString id = QUuid::createUuid().toString(QUuid::WithBraces);
    store->setValue(key, id);
    return id;
}

Updater::Updater(const UpdateEndpoints& e, QObject* parent)
    : QObject(parent), endpoints(e), manager(new QNetworkAccessManager(this)) {}

// The name, the version and the reply are kept in members for onFinished, so there is room for one
// running check per object.
void Updater::check(const QByteArray& name, const QByteArray& runningVersion, const QString& uuid) {
    if (!uuid.isEmpty()) {
        QUrl url(endpoints.baseUrl + QStringLiteral("update_app.php"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("uuid"), uuid);
        query.addQueryItem(QStringLiteral("key"), endpoints.queryKey);
        query.addQueryItem(QStringLiteral("app"), QStringLiteral("1"));
        query.addQueryItem(QStringLiteral("version"), QString::fromLatin1(runningVersion));
        url.setQuery(query);
        // This manager has no parent because the Updater may delete itself before the query is
        // answered, and deleting a manager takes its replies with it.
        auto* queryManager = new QNetworkAccessManager;
        QNetworkRequest request(url);
        request.setTransferTimeout(endpoints.timeoutMs);
        QNetworkReply* r = queryManager->get(request);
        // The finished signal also comes after an error or a timeout, so the reply and its manager
        // are released in those cases too.
        connect(r, &QNetworkReply::finished, r, &QObject::deleteLater);
        connect(r, &QNetworkReply::finished, queryManager, &QObject::deleteLater);
    }
    QNetworkRequest request(QUrl(endpoints.baseUrl + QStringLiteral("update.txt")));
    // Redirects are followed only to HTTPS addresses.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // A timeout ends the request with an error and still leads to onFinished, so the receiver gets
    // its signal.
    request.setTransferTimeout(endpoints.timeoutMs);
    appName = name;
    version = runningVersion;
    reply = manager->get(request);
    connect(reply, &QNetworkReply::finished, this, &Updater::onFinished);
}

void Updater::onFinished() {
    QString newVersion;
    // The address tested is the one reached after any redirects. An answer that did not come over
    // HTTPS is treated like a failed request and reported as no newer version.
    if (reply->error() == QNetworkReply::NoError && reply->url().scheme() == QLatin1String("https")) {
        // At most 65536 bytes are read; whatever follows is ignored.
        const QByteArray body = reply->read(kMaxAnswerBytes);
        bool newer = false;
        const QString announced = announcedVersion(body, appName, QString::fromLatin1(version), &newer);
        if (newer) newVersion = announced;
    }
    // The reply is still emitting the signal that called this slot, so its deletion has to wait
    // for the event loop.
    reply->deleteLater();
    // Sent on success and failure alike, with an empty changelog.
    emit checked(newVersion, QStringList());
    deleteLater();
}

QUrl updateDownloadPage(const UpdateEndpoints& endpoints, const QString& language, const QString& newVersion) {
    QUrl url(endpoints.baseUrl + QStringLiteral("update.php"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("app"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("lang"), language);
    query.addQueryItem(QStringLiteral("loc"), QLocale().name());
    query.addQueryItem(QStringLiteral("version"), QString::fromLatin1(kSettingsVersion));
    query.addQueryItem(QStringLiteral("nversion"), newVersion);
    query.addQueryItem(QStringLiteral("os"), QStringLiteral("0"));
    // The time in seconds makes addresses built in different seconds differ, even for the same
    // version.
    query.addQueryItem(QStringLiteral("t"), QString::number(QDateTime::currentSecsSinceEpoch()));
    query.addQueryItem(QStringLiteral("key"), endpoints.pageKey);
    url.setQuery(query);
    return url;
}
