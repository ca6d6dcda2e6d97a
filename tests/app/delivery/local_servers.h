#pragma once
// Outside helpers the delivery tests start on 127.0.0.1: the SMTP and FTP
// servers written in Python, the test certificates, the mail parser.
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A Python helper script of this folder; started and killed by the object.
class LocalServer {
public:
    // Starts `script` with `arguments`; port() is 0 when it did not come up.
    LocalServer(const QString& script, const QStringList& arguments);
    ~LocalServer();
    int port() const { return listenPort; }

private:
    QProcess process;
    int listenPort = 0;
};

// A test certificate authority and two server certificates signed by it:
// one for "localhost" and 127.0.0.1, one for another host name.
struct TestCertificates {
    QTemporaryDir dir;
    bool ok = false;
    QString caCert() const { return dir.filePath(QStringLiteral("ca.pem")); }
    QString goodCert() const { return dir.filePath(QStringLiteral("good.pem")); }
    QString goodKey() const { return dir.filePath(QStringLiteral("good.key")); }
    QString wrongCert() const { return dir.filePath(QStringLiteral("wrong.pem")); }
    QString wrongKey() const { return dir.filePath(QStringLiteral("wrong.key")); }
    TestCertificates();
    // Makes the CA trusted by every TLS socket made afterwards.
    void trust() const;
};

bool havePython();
bool havePythonModule(const char* name);
QString pythonProgram();
QString deliveryScript(const char* name);
class QSettings;
// Points the stored SMTP settings at the plain local test server on port,
// sending as me@example.org.
void storeLocalSmtpServer(QSettings* store, int port);
// Runs a helper script and parses the JSON object it prints.
QJsonObject runJsonScript(const char* script, const QStringList& arguments);
// Runs a program; its exit code, -1 when it did not run; output in *out.
int runProgram(const QString& program, const QStringList& arguments, QByteArray* out = nullptr);
QString sha256Hex(const QByteArray& data);
// Writes data to path and returns the path.
QString writeFile(const QString& path, const QByteArray& data);
