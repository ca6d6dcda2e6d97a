/*
 * Runs the outside programs that the delivery tests depend on and turns their results into values
 * a test can check. runProgram waits for a program to end and serves the module probe, the JSON
 * scripts and the openssl calls, while LocalServer keeps its process running and learns the port
 * from its first line of output. TestCertificates builds a small certificate chain in its
 * constructor; test its ok flag before using the files, and call trust() before making the sockets
 * that should accept them.
 */
#include "local_servers.h"

#include "app/delivery/smtpclient.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>

// Debian's interpreter, which sees the packaged modules (pyftpdlib).
QString pythonProgram() {
    // When neither interpreter is found the result is empty, which is what havePython() tests.
    const QString debian = QStringLiteral("/usr/bin/python3");
    return QFile::exists(debian) ? debian : QStandardPaths::findExecutable(QStringLiteral("python3"));
}

bool havePython() { return !pythonProgram().isEmpty(); }

// Python exits with a nonzero code when the import fails. havePython() comes first so that an
// empty program name is never started.
bool havePythonModule(const char* name) {
    return havePython() &&
           runProgram(pythonProgram(), {QStringLiteral("-c"), QStringLiteral("import ") + QLatin1String(name)}) == 0;
}

void storeLocalSmtpServer(QSettings* store, int port) {
    store->setValue(QStringLiteral("SMTP/server"), QStringLiteral("127.0.0.1"));
    store->setValue(QStringLiteral("SMTP/port"), port);
    store->setValue(QStringLiteral("SMTP/security"), int(SmtpNoEncryption));  // a plain test server
    store->setValue(QStringLiteral("SMTP/address"), QStringLiteral("me@example.org"));
}

QString deliveryScript(const char* name) {
    return QStringLiteral(BRIMSEL_SOURCE_DIR "/tests/app/delivery/") + QLatin1String(name);
}

int runProgram(const QString& program, const QStringList& arguments, QByteArray* out) {
    QProcess p;
    // Error output joins standard output, so a failed script's traceback reaches the caller. It
    // also means that a warning printed by a successful JSON script would spoil the parse.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForStarted(10000)) return -1;
    // Gives the child end of file on its input, so a program that reads it does not wait until the
    // time limit.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        // The second wait collects the killed process. On this return, as when the start fails,
        // *out is left untouched.
        p.kill();
        p.waitForFinished(2000);
        return -1;
    }
    if (out) *out = p.readAll();
    // The exit code means nothing after a crash, so that case is reported as -1 too.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QJsonObject runJsonScript(const char* script, const QStringList& arguments) {
    QByteArray out;
    // A failure yields an object with just "error", so a caller asking for another key gets an
    // empty value and its own checks fail.
    if (runProgram(pythonProgram(), QStringList{deliveryScript(script)} + arguments, &out) != 0)
        return QJsonObject{{QStringLiteral("error"), QString::fromUtf8(out)}};
    return QJsonDocument::fromJson(out).object();
}

LocalServer::LocalServer(const QString& script, const QStringList& arguments) {
    // The helper's errors go to the test's own error stream, which keeps them out of the port line
    // read below.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(pythonProgram(), QStringList{script} + arguments);
    if (!process.waitForStarted(10000)) return;
    // Bounds for a hung start: Python starts slowly on a loaded machine.
    while (process.waitForReadyRead(60000)) {
        // Output can arrive in pieces: reading too early could turn "PORT 12345" into "PORT 12".
        if (!process.canReadLine()) continue;
        const QByteArray line = process.readLine().trimmed();
        // "PORT 2525" gives 2525 from the fifth character on. Just the first full line is looked
        // at; if it is anything else the port stays 0.
        if (line.startsWith("PORT ")) listenPort = line.mid(5).toInt();
        break;
    }
}

LocalServer::~LocalServer() {
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

TestCertificates::TestCertificates() {
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty() || !dir.isValid()) return;
    auto run = [&](const QStringList& a) { return runProgram(openssl, a) == 0; };
    // -nodes leaves the private keys unencrypted, so openssl does not stop to ask for a
    // passphrase.
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    ok = run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
             QStringList{QStringLiteral("-keyout"), dir.filePath(QStringLiteral("ca.key")), QStringLiteral("-out"),
                         caCert(), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                         QStringLiteral("/CN=Brimsel test CA")});
    struct Leaf {
        QString cert, key, name, san;
    };
    // Both leaves are signed by the same authority, so the wrong one fails on its host name and
    // not on its chain. The address needs its own IP entry because clients do not match it against
    // DNS entries.
    const Leaf leaves[] = {
        {goodCert(), goodKey(), QStringLiteral("localhost"), QStringLiteral("DNS:localhost,IP:127.0.0.1")},
        {wrongCert(), wrongKey(), QStringLiteral("other.invalid"), QStringLiteral("DNS:other.invalid")},
    };
    for (const Leaf& leaf : leaves) {
        // For good.pem these are good.pem.csr and good.pem.ext, beside the certificate.
        const QString csr = leaf.cert + QStringLiteral(".csr");
        const QString ext = leaf.cert + QStringLiteral(".ext");
        QFile f(ext);
        ok = ok && f.open(QIODevice::WriteOnly) && f.write("subjectAltName=" + leaf.san.toLatin1() + "\n") > 0;
        // Closing flushes the buffered text before openssl reads the file.
        f.close();
        // Each step is joined to ok by &&, so the first failure skips the remaining commands and
        // ok stays false.
        ok = ok && run(QStringList{QStringLiteral("req"), QStringLiteral("-new")} + ec +
                       QStringList{QStringLiteral("-keyout"), leaf.key, QStringLiteral("-out"), csr,
                                   QStringLiteral("-subj"), QStringLiteral("/CN=") + leaf.name});
        ok = ok && run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr,
                        QStringLiteral("-CA"), caCert(), QStringLiteral("-CAkey"),
                        dir.filePath(QStringLiteral("ca.key")), QStringLiteral("-CAcreateserial"),
                        QStringLiteral("-out"), leaf.cert, QStringLiteral("-days"), QStringLiteral("2"),
                        QStringLiteral("-extfile"), ext});
    }
}

// Appends to the default authorities, so those already accepted stay accepted. The change applies
// to the whole process and is not undone.
void TestCertificates::trust() const {
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = conf.caCertificates();
    cas += QSslCertificate::fromPath(caCert());
    conf.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(conf);
}

QString sha256Hex(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QString writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(data);
    return path;
}
