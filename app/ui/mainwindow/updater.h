#pragma once
// The check for a newer version: the installation query and the update text,
// both over HTTPS with the certificate and host name checked. The answer is
// read as plain text; only a version number is taken from it.
#include <QByteArray>
#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QSettings;

// Where the maker's server lives and the keys its requests carry: settings
// (group "Update") whose defaults are the shipped values.
struct UpdateEndpoints {
    QString baseUrl;     // with its trailing '/'
    QString queryKey;    // of the installation query
    QString pageKey;     // of the download page
    int timeoutMs = 30000;
    static UpdateEndpoints fromSettings(QSettings* store);
};

// "a.b.c" as up to three numbers; a missing or non-numeric part counts as 0.
// The running version is cut at its first blank when that is not its first character.
bool isNewerVersion(const QString& announced, const QString& running);
// The version announced for appName in an update text; empty when none.
QString announcedVersion(const QByteArray& text, const QByteArray& appName, const QString& running, bool* newer);
// Whether a check is due today for this frequency (0 never, 1 daily, 2 weekly, other monthly).
bool isUpdateCheckDue(int frequency, const QDate& lastCheck, const QDate& today);
// The installation identifier, created and stored on first use.
QString installationId(QSettings* store);

// The download page of a newer version.
QUrl updateDownloadPage(const UpdateEndpoints& endpoints, const QString& language, const QString& newVersion);

class Updater : public QObject {
    Q_OBJECT
public:
    explicit Updater(const UpdateEndpoints& endpoints, QObject* parent = nullptr);

    void check(const QByteArray& appName, const QByteArray& version, const QString& uuid);

signals:
    // The newer version, or empty when there is none or nothing could be read.
    void checked(QString version, QStringList changelog);

public slots:
    void onFinished();

private:
    UpdateEndpoints endpoints;
    QNetworkAccessManager* manager = nullptr;
    QNetworkReply* reply = nullptr;
    QByteArray appName;
    QByteArray version;
};
