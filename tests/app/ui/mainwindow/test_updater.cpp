// The update check: version comparison and the update text's grammar, the
// schedule, and real requests to a local HTTPS server with a test
// certificate: a newer version, the same one, a garbage answer, a
// certificate not trusted, and a server that never answers.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

#include "app/core/settings/appsettings.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/mainwindow/updater.h"
#include "app/ui/window/convertdialog.h"
#include "tests/support/event_wait.h"
#include "gui_fixture.h"

namespace {

using UpdateTextTest = GuiTest;

// Tests the update check from its pure parts up to real requests. Tables of inputs cover the
// version comparison, the update text and the schedule, and a window test covers the stored
// settings without reaching the network. The last group starts a small Python server on the
// loopback address, with certificates made by openssl for each test, and runs the updater against
// it. There an empty version stands for nothing to announce, whether the answer was old,
// unreadable, refused or never came.
TEST_F(UpdateTextTest, VersionsAndSectionsAreReadAsTheGrammarSays) {
    const struct {
        const char* announced;
        bool newer;
    } versions[] = {{"1.112", false}, {"1.112.0", false}, {"1.112.1", true}, {"2.0.0", true},
                    {"1.111.9", false}, {"1.113", true},  {"x.y.z", false}};
    for (const auto& v : versions)
        EXPECT_EQ(isNewerVersion(QLatin1String(v.announced), QStringLiteral("1.112.0 beta")), v.newer) << v.announced;

    const struct {
        const char* text;
        const char* version;
        bool newer;
    } texts[] = {
        {"[Other]\nversion=9.0.0\n[Brimsel]\nversion=1.113.0\n", "1.113.0", true},
        {"[Brimsel] current\nversion=1.112.0\n", "1.112.0", false},
        {"[Other]\nversion=9.0.0\n[Brimsel]", "", false},
        {"<html><script>alert(1)</script>\n[Brimsel]\nversion=<b>9</b>\n", "", false},
        {"", "", false},
    };
    // The flag starts as true, so a false result shows that the function wrote it even when no
    // version was found. The 9.0.0 under another section must not be taken for this program's, and
    // a value with markup in it yields no version at all.
    for (const auto& t : texts) {
        bool newer = true;
        EXPECT_EQ(announcedVersion(QByteArray(t.text), "Brimsel", QStringLiteral("1.112.0"), &newer),
                  QLatin1String(t.version))
            << t.text;
        EXPECT_EQ(newer, t.newer) << t.text;
    }

    const QDate today(2026, 12, 16);
    // A frequency of 0 is never due, even without an earlier check, while a missing date makes the
    // others due. The interval has to be exceeded and not just reached: with frequency 2, a check
    // 7 days ago is not due and one 8 days ago is.
    EXPECT_FALSE(isUpdateCheckDue(0, QDate(), today));
    EXPECT_TRUE(isUpdateCheckDue(2, QDate(), today));
    EXPECT_FALSE(isUpdateCheckDue(2, today.addDays(-7), today));
    EXPECT_TRUE(isUpdateCheckDue(2, today.addDays(-8), today));
    EXPECT_FALSE(isUpdateCheckDue(1, today.addDays(-1), today));
    EXPECT_TRUE(isUpdateCheckDue(3, today.addDays(-32), today));
}

TEST_F(UpdateTextTest, TheWindowChecksOnlyWhenTheIntervalHasPassed) {
    QSettings* store = AppSettings::instance()->store();
    // Both keys are removed so that a value left by an earlier run cannot pass for one created
    // here.
    store->remove(QStringLiteral("General/uuid"));
    store->remove(QStringLiteral("Start/lastCheck"));
    ConvertDialog dialog;
    auto* w = new DlgConvert(*AppSettings::instance(), &dialog);
    dialog.setConvertWidget(w);
    store->setValue(QStringLiteral("Start/checkFreq"), 0);
    EXPECT_FALSE(w->startUpdateCheck());
    EXPECT_FALSE(store->contains(QStringLiteral("Start/lastCheck")));
    // 32 hex digits, 4 hyphens and 2 braces make 38. The identifier is there although no check was
    // started, and the later call must leave it unchanged.
    EXPECT_EQ(store->value(QStringLiteral("General/uuid")).toString().size(), 38) << "created once, braced";
    const QString id = store->value(QStringLiteral("General/uuid")).toString();
    store->setValue(QStringLiteral("Start/checkFreq"), 2);
    store->setValue(QStringLiteral("Start/lastCheck"), QDate::currentDate().addDays(-7));
    EXPECT_FALSE(w->startUpdateCheck());
    EXPECT_EQ(store->value(QStringLiteral("General/uuid")).toString(), id);
}

// The script takes mode, certificate, key, body and log file in this order. Port 0 lets the system
// pick a free port, which is printed and flushed at once because startServer waits for that line.
// In hang mode the accepted connections are kept in a list; without it Python would close each
// one, and the client would see an end instead of silence.
const char kServer[] = R"PY(
import http.server, socket, ssl, sys
mode, certf, keyf, bodyf, logf = sys.argv[1:6]
if mode == 'hang':
    s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(5)
    print(s.getsockname()[1], flush=True)
    held = []
    while True:
        c, _ = s.accept(); held.append(c)
body = open(bodyf, 'rb').read()
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(logf, 'a') as log: log.write(self.path + '\n')
        self.send_response(200)
        self.send_header('Content-Type', 'text/plain')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
class S(http.server.ThreadingHTTPServer):
    # HTTPServer looks its own name up (getfqdn), which waits on the resolver's
    # time-out on a machine without DNS.
    def server_bind(self):
        import socketserver
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]
srv = S(('127.0.0.1', 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); ctx.load_cert_chain(certf, keyf)
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

// The certificates, the body and the request log share one temporary folder, so a test starts
// without requests from another one. The server is started by the tests themselves, since each
// needs its own mode, certificate and answer.
class UpdateServerTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Debian's own interpreter: a version manager's shim on the path can take
        // many seconds to start on a busy machine.
        python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                   : QStandardPaths::findExecutable(QStringLiteral("python3"));
        openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (python.isEmpty() || openssl.isEmpty()) GTEST_SKIP() << "python3 or openssl is not installed";
        ASSERT_TRUE(makeCertificate(QStringLiteral("trusted")));
        ASSERT_TRUE(makeCertificate(QStringLiteral("stranger")));
        // The test's own certificate authority, as an installed one would be.
        saved = QSslConfiguration::defaultConfiguration();
        QSslConfiguration conf = saved;
        // Only the first certificate is made known. Both carry the same name and address, so the
        // second can be refused for nothing but its unknown issuer.
        conf.addCaCertificates(QSslCertificate::fromPath(dir.filePath(QStringLiteral("trusted.pem"))));
        QSslConfiguration::setDefaultConfiguration(conf);
    }
    void TearDown() override {
        if (server) {
            // The script serves without end, so it has to be killed; waiting for it afterwards
            // reaps the process before the folder goes away.
            server->kill();
            server->waitForFinished(5000);
        }
        // TearDown also runs after a skipped SetUp. In that case the saved configuration was never
        // filled and must not replace the default one.
        if (!python.isEmpty() && !openssl.isEmpty()) QSslConfiguration::setDefaultConfiguration(saved);
        GuiTest::TearDown();
    }
    bool makeCertificate(const QString& name) {
        QProcess p;
        p.setStandardErrorFile(QProcess::nullDevice());
        // The key is written without a passphrase, as nobody could type one in for the server. The
        // address has to stand in subjectAltName because the client compares it with the host of
        // the URL.
        p.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                           QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                           QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                                           QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                                           QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                                           QStringLiteral("-keyout"), dir.filePath(name + QStringLiteral(".key")),
                                           QStringLiteral("-out"), dir.filePath(name + QStringLiteral(".pem"))});
        return p.waitForFinished(30000) && p.exitCode() == 0;
    }
    // Starts the server; returns its base URL.
    QString startServer(const char* mode, const QString& certificate, const QByteArray& body) {
        QFile f(dir.filePath(QStringLiteral("body.txt")));
        f.open(QIODevice::WriteOnly);
        f.write(body);
        f.close();
        server = std::make_unique<QProcess>();
        // With -c, Python puts "-c" itself at sys.argv[0], so the five values the script reads
        // begin at index 1.
        server->start(python, {QStringLiteral("-c"), QLatin1String(kServer), QLatin1String(mode),
                               dir.filePath(certificate + QStringLiteral(".pem")),
                               dir.filePath(certificate + QStringLiteral(".key")), f.fileName(), requestLog()});
        // A bound for a hung start, not a measure: a loaded machine starts Python slowly.
        if (!server->waitForReadyRead(60000)) return QString();
        const int port = server->readLine().trimmed().toInt();
        return QStringLiteral("https://127.0.0.1:%1/").arg(port);
    }
    // The script creates this file on its first GET, so a missing file means that no request got
    // through.
    QString requestLog() const { return dir.filePath(QStringLiteral("requests.log")); }
    // Runs one check against base; the version it reports.
    QString check(const QString& base, int timeoutMs = 10000) {
        UpdateEndpoints e;
        e.baseUrl = base;
        e.queryKey = QStringLiteral("7Kp2Rw$Tn@GHa5LsmQe$");
        e.timeoutMs = timeoutMs;
        auto* updater = new Updater(e);
        // The spy must be connected before the check starts, or an early answer would be missed.
        // Its wait of 15 s is longer than the updater's default limit of 10 s, so a timeout is
        // still reported by the updater as an empty version, and "no answer" appears only if it
        // stays silent.
        QSignalSpy spy(updater, &Updater::checked);
        updater->check("Brimsel", "1.112.0", QStringLiteral("{0b1c2d3e-0000-4000-8000-000000000001}"));
        if (!spy.wait(15000)) return QStringLiteral("no answer");
        return spy.first().first().toString();
    }

    QTemporaryDir dir;
    QString python, openssl;
    std::unique_ptr<QProcess> server;
    QSslConfiguration saved;
};

TEST_F(UpdateServerTest, ANewerVersionIsFoundAndTheQueryCarriesTheInstallation) {
    const QString base = startServer("serve", QStringLiteral("trusted"), "[Brimsel]\nversion=1.113.2\n");
    ASSERT_FALSE(base.isEmpty());
    EXPECT_EQ(check(base), QStringLiteral("1.113.2"));
    // The installation query runs on its own; its answer is never waited for.
    QByteArray requests;
    // The log is read afresh on each round, because the server process appends to it
    // independently. In the expected query the braces of the identifier are percent-encoded, while
    // the $ and @ of the key go out as they are.
    runEventsUntil(
        [&] {
            QFile log(requestLog());
            requests = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
            return requests.contains("update_app.php");
        },
        10000);
    EXPECT_TRUE(requests.contains("/update.txt\n"));
    EXPECT_TRUE(requests.contains("/update_app.php?uuid=%7B0b1c2d3e-0000-4000-8000-000000000001%7D&key=7Kp2Rw$Tn@GHa5LsmQe$"
                                  "&app=1&version=1.112.0"))
        << requests.constData();
}

TEST_F(UpdateServerTest, TheSameVersionOrAGarbageAnswerAnnouncesNothing) {
    const QString same = startServer("serve", QStringLiteral("trusted"), "[Brimsel]\nversion=1.112.0\n");
    EXPECT_EQ(check(same), QString());
    // The old server is ended before startServer replaces its process object. The new one gets its
    // own port, so the base URL has to be taken again.
    server->kill();
    server->waitForFinished(5000);
    // The script answers with status 200 here too, so it is the text, not the status, that must
    // lead to no announcement.
    const QString garbage = startServer("serve", QStringLiteral("trusted"), "<html><body>Not found</body></html>");
    EXPECT_EQ(check(garbage), QString());
}

TEST_F(UpdateServerTest, AnUntrustedCertificateIsRefused) {
    // The body announces 9.0.0, so an accepted answer could not go unnoticed. The refusal comes
    // during the TLS handshake, before the request is sent.
    const QString base = startServer("serve", QStringLiteral("stranger"), "[Brimsel]\nversion=9.0.0\n");
    EXPECT_EQ(check(base), QString());
    EXPECT_FALSE(QFile(requestLog()).exists()) << "nothing was sent to a server not trusted";
}

TEST_F(UpdateServerTest, AServerThatNeverAnswersTimesOut) {
    const QString base = startServer("hang", QStringLiteral("trusted"), QByteArray());
    // The server accepts the connection but never takes part in the handshake, so the 500 ms limit
    // has to cover that phase as well. An empty result, not "no answer", shows that the updater
    // gave up by itself and reported it.
    EXPECT_EQ(check(base, 500), QString());
}

}  // namespace
