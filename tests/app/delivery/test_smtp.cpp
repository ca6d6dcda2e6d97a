/*
 * Sends mail through the SMTP client to small local servers and checks what arrived, what was
 * refused and what the client logged. Most tests take a valid configuration from the fixture,
 * change the fields under test, call sendEmailWithRetries, and compare its result with what the
 * server process left in the fixture's directory: a file for a message and a transcript of the
 * dialogue. Where a loop checks messages or the transcript case by case, it empties that directory
 * before it starts the next server. The last test needs no server and checks the bytes of the
 * composed message itself.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/core/settings/appsettings.h"
#include "app/delivery/smtpclient.h"
#include "tests/support/output_capture.h"
#include "local_servers.h"

namespace {

// The client's diagnostics, which go to standard output with the debug setting on.
struct LogCapture {
    // The member out is initialised before this body runs, so the capture is in place before the
    // debug setting can produce a line. On the way out the setting returns to 0 first, because
    // members are destroyed after the destructor's body.
    LogCapture() { setDebugLevel(1); }
    ~LogCapture() { setDebugLevel(0); }
    QString text() { return QString::fromLocal8Bit(out.take()); }
    OutputCapture out{1};
};

// Each test gets a temporary directory of its own, removed with the fixture. The server writes to
// a subdirectory, so attachments that a test creates beside it don't mix with received messages.
class SmtpTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the tests themselves
    // don't check for Python or a valid directory again.
    void SetUp() override {
        if (!havePython()) GTEST_SKIP() << "python3 missing";
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkdir(QStringLiteral("server"));
    }
    QString serverDir() const { return dir.filePath(QStringLiteral("server")); }
    // Gives full paths sorted by file name, so the result doesn't depend on the order in which the
    // file system lists them. It is empty when no message was stored.
    QStringList messages() const {
        QStringList out;
        for (const QString& n : QDir(serverDir()).entryList({QStringLiteral("msg-*.eml")}, QDir::Files, QDir::Name))
            out << serverDir() + QLatin1Char('/') + n;
        return out;
    }
    // Reads the file afresh at each call, so the result shows what the server has written up to
    // that moment.
    QString transcript() const {
        QFile f(serverDir() + QStringLiteral("/transcript.txt"));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }
    // Passes validation as it stands, so a test that changes one field sees the effect of that
    // field alone. User and password are left unset; tests that log in add them.
    SmtpConfig config(int port) const {
        SmtpConfig c;
        c.sender = QStringLiteral("batch@example.org");
        c.recipient = QStringLiteral("friend@example.org");
        c.subject = QStringLiteral("Pictures");
        c.text = QStringLiteral("Hello");
        c.server = QStringLiteral("127.0.0.1");
        c.port = port;
        c.security = SmtpNoEncryption;  // most servers here speak plain SMTP
        return c;
    }
    QTemporaryDir dir;
};

TEST_F(SmtpTest, MessageWithAttachmentsArrivesIntact) {
    LocalServer server(deliveryScript("smtp_server.py"), {QStringLiteral("--dir"), serverDir()});
    ASSERT_GT(server.port(), 0);
    QByteArray binary;
    // The first 256 bytes hold each byte value once, since 7 and 256 share no factor. The shifted
    // term moves every further block on by one: byte 0 is 0, but byte 256 is 1792 + 1, which is 1
    // modulo 256. A lost or repeated block therefore changes the hash.
    for (int i = 0; i < 70000; ++i) binary += char(i * 7 + (i >> 8));
    struct Attachment {
        QString name;
        QByteArray data;
    };
    // The cases are a large binary, a name with umlauts, spaces and quotes, an empty file, and 57
    // bytes, which fill one base64 line of 76 characters exactly. The name's literal is split
    // after \x9f because a hex escape would swallow the following e as another digit.
    const Attachment files[] = {
        {QStringLiteral("photo.jpg"), binary},
        {QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e \"am\" See.png"), QByteArray("\x89PNG\r\n\x1a\n", 8) + binary.left(999)},
        {QStringLiteral("empty.txt"), QByteArray()},
        {QStringLiteral("57.bin"), QByteArray(57, 'x')},
    };
    SmtpConfig c = config(server.port());
    // At 87 characters, partly non-ASCII, the subject can't fit into one encoded word, which RFC
    // 2047 limits to 75 characters. It has to survive being split and joined again.
    c.subject = QString::fromUtf8("Fotos vom Gr\xc3\xbc\xc3\x9f" "en Ausflug \xe2\x80\x94 ") + QString(60, QLatin1Char('x'));
    // A lone dot would end the message early if it were sent as it is, and a line that starts with
    // dots must not gain or lose one. The 1500 letters exceed the line limit checked below, so the
    // text has to be encoded or wrapped reversibly.
    c.text = QStringLiteral("Line one\n.\n..two dots\n") + QString(1500, QLatin1Char('L')) + QStringLiteral("\nend");
    for (const Attachment& a : files) c.attachments << writeFile(dir.filePath(a.name), a.data);

    const SmtpResult r = sendEmailWithRetries(c, 1);
    ASSERT_TRUE(r.success) << r.message.toStdString();
    EXPECT_EQ(r.message, QStringLiteral("Email sent successfully"));
    ASSERT_EQ(messages().size(), 1);

    const QJsonObject parsed = runJsonScript("parse_mail.py", {messages().first()});
    ASSERT_FALSE(parsed.contains(QStringLiteral("error"))) << parsed.value("error").toString().toStdString();
    EXPECT_EQ(parsed.value("subject").toString(), c.subject);
    EXPECT_EQ(parsed.value("to").toString(), c.recipient);
    // Mail uses CRLF and ends the text with a line break of its own. The original has no white
    // space at either end, so trimming removes only what transport added.
    EXPECT_EQ(parsed.value("text").toString().replace(QStringLiteral("\r\n"), QStringLiteral("\n")).trimmed(),
              c.text);
    EXPECT_LE(parsed.value("longest").toInt(), 998) << "RFC 5322 line length";
    const QJsonArray got = parsed.value("attachments").toArray();
    ASSERT_EQ(got.size(), 4);
    // Attachments must come back in the order they were added, since both lists are compared by
    // index. The index in the failure text tells which content differs.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(got.at(i).toObject().value("name").toString(), files[i].name);
        EXPECT_EQ(got.at(i).toObject().value("sha256").toString(), sha256Hex(files[i].data)) << i;
    }
}

TEST_F(SmtpTest, StartTlsAndImplicitTlsWithLoginKeepSecretsOutOfTheLog) {
    TestCertificates certs;
    if (!certs.ok) GTEST_SKIP() << "openssl could not make test certificates";
    certs.trust();
    struct Case {
        const char* mode;
        int security;
        const char* mechanisms;
    };
    // In security, 0 goes with a server that upgrades through STARTTLS and 1 with one that speaks
    // TLS from the first byte. Both login mechanisms are covered because they put the secrets on
    // the wire in different shapes.
    const Case cases[] = {{"starttls", 0, "LOGIN PLAIN"}, {"implicit", 1, "LOGIN"}, {"starttls", 0, "PLAIN"}};
    for (const Case& k : cases) {
        // Without this the message of the previous case would still be there, the count below
        // would be 2, and old transcript lines could be mixed in.
        QDir(serverDir()).removeRecursively();
        QDir().mkpath(serverDir());
        LocalServer server(deliveryScript("smtp_server.py"),
                           {QStringLiteral("--dir"), serverDir(), QStringLiteral("--mode"), QLatin1String(k.mode),
                            QStringLiteral("--cert"), certs.goodCert(), QStringLiteral("--key"), certs.goodKey(),
                            QStringLiteral("--user"), QStringLiteral("mailer"), QStringLiteral("--password"),
                            QStringLiteral("S3cr\xe9t pass"), QStringLiteral("--mechanisms"),
                            QLatin1String(k.mechanisms)});
        ASSERT_GT(server.port(), 0);
        SmtpConfig c = config(server.port());
        // TLS compares the host name the client asked for with the certificate, so the fixture's
        // numeric address is replaced by a name.
        c.server = QStringLiteral("localhost");
        c.security = k.security;
        c.user = QStringLiteral("mailer");
        c.password = QStringLiteral("S3cr\xe9t pass");
        LogCapture log;
        const SmtpResult r = sendEmailWithRetries(c, 1);
        // The report is written while the capture is active, so the checks for secrets cover its
        // text as well as the dialogue.
        r.report();
        EXPECT_TRUE(r.success) << k.mode << " " << k.mechanisms << ": " << r.message.toStdString();
        EXPECT_EQ(messages().size(), 1) << k.mode;
        const QString seen = log.text();
        // This also proves that the capture worked: on an empty log, the checks for absent secrets
        // below would pass without meaning anything.
        EXPECT_TRUE(seen.contains(QStringLiteral("Client: EHLO"))) << "the dialogue is in the debug output";
        EXPECT_FALSE(seen.contains(c.password)) << k.mode;
        EXPECT_FALSE(seen.contains(QString::fromLatin1(c.password.toUtf8().toBase64()))) << k.mode;
        EXPECT_FALSE(seen.contains(QString::fromLatin1(c.user.toUtf8().toBase64()))) << k.mode;
        // PLAIN sends one base64 token made of a zero byte, the user, a zero byte and the
        // password. There "mailer" starts at byte 1 and the password at byte 8, neither a multiple
        // of 3, so the separate encodings looked for above wouldn't match. The command with its
        // trailing space is therefore searched for itself.
        EXPECT_FALSE(seen.contains(QStringLiteral("AUTH PLAIN "))) << k.mode;
        // Every line after the greeting, AUTH included, went over TLS.
        for (const QString& line : transcript().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // Before the upgrade a client has to send EHLO and STARTTLS in the clear, and <closed>
            // isn't a client command. Anything else must carry the TLS mark.
            if (line.startsWith(QLatin1String("EHLO")) || line == QLatin1String("STARTTLS") ||
                line == QLatin1String("<closed>"))
                continue;
            EXPECT_TRUE(line.startsWith(QLatin1String("TLS "))) << k.mode << ": " << line.toStdString();
        }
    }
}

TEST_F(SmtpTest, CredentialsNeverTravelUnencryptedUnlessTheUserChoseSo) {
    TestCertificates certs;
    if (!certs.ok) GTEST_SKIP() << "openssl could not make test certificates";
    certs.trust();
    // A server that does not offer STARTTLS (as when a man in the middle
    // strips it) gets EHLO and nothing more under the default setting; a
    // refused login is reported at once with the server's reply, even though
    // the server keeps the connection open.
    struct Case {
        const char* mode;
        int security;
        const char* password;
        int type;
        int code;
        const char* reply;  // part of the message
        bool authSeen;
    };
    // In the first case the password is right, so only the missing STARTTLS can stop the login;
    // 250 is the code of the successful EHLO reply, the last one received. The third case shows
    // that an explicit choice of no encryption does let AUTH go out in the clear.
    const Case cases[] = {
        {"plain", SmtpStartTlsRequired, "right", SmtpSslError, 250, "does not offer STARTTLS", false},
        {"starttls", SmtpStartTlsRequired, "wrong", SmtpAuthenticationError, 535, "535 authentication failed", true},
        {"plain", SmtpNoEncryption, "wrong", SmtpAuthenticationError, 535, "535 authentication failed", true},
    };
    for (const Case& k : cases) {
        QDir(serverDir()).removeRecursively();
        QDir().mkpath(serverDir());
        LocalServer server(deliveryScript("smtp_server.py"),
                           {QStringLiteral("--dir"), serverDir(), QStringLiteral("--mode"), QLatin1String(k.mode),
                            QStringLiteral("--cert"), certs.goodCert(), QStringLiteral("--key"), certs.goodKey(),
                            QStringLiteral("--user"), QStringLiteral("mailer"), QStringLiteral("--password"),
                            QStringLiteral("right")});
        ASSERT_GT(server.port(), 0);
        SmtpConfig c = config(server.port());
        c.server = QStringLiteral("localhost");
        c.security = k.security;
        c.user = QStringLiteral("mailer");
        c.password = QLatin1String(k.password);
        const SmtpResult r = sendEmailWithRetries(c, 1);
        EXPECT_FALSE(r.success) << k.mode;
        EXPECT_EQ(r.type, k.type) << k.mode << ": " << r.message.toStdString();
        EXPECT_EQ(r.code, k.code) << k.mode;
        EXPECT_TRUE(r.message.contains(QLatin1String(k.reply))) << k.mode << ": " << r.message.toStdString();
        // The advice says what is missing, not a certificate problem that never was.
        const QString advice = smtpResultAdvice(r);
        // An equality rather than a plain check: the advice must mention STARTTLS for the SSL
        // error and must leave it out for a wrong password.
        EXPECT_EQ(advice.contains(QLatin1String("STARTTLS")), k.type == SmtpSslError) << advice.toStdString();
        EXPECT_FALSE(advice.contains(QLatin1String("certificate"))) << advice.toStdString();
        const QString lines = transcript();
        EXPECT_EQ(lines.contains(QLatin1String("AUTH")), k.authSeen) << k.mode << ": " << lines.toStdString();
        EXPECT_FALSE(lines.contains(QLatin1String("MAIL FROM"))) << k.mode;
    }
}

TEST_F(SmtpTest, CertificateForAnotherHostIsRefused) {
    TestCertificates certs;
    if (!certs.ok) GTEST_SKIP() << "openssl could not make test certificates";
    certs.trust();
    // Both modes leave their traces in the same directory. It isn't emptied in between because the
    // checks after the loop want no message and no MAIL FROM from either.
    for (const char* mode : {"starttls", "implicit"}) {
        LocalServer server(deliveryScript("smtp_server.py"),
                           {QStringLiteral("--dir"), serverDir(), QStringLiteral("--mode"), QLatin1String(mode),
                            QStringLiteral("--cert"), certs.wrongCert(), QStringLiteral("--key"), certs.wrongKey()});
        ASSERT_GT(server.port(), 0);
        SmtpConfig c = config(server.port());
        c.server = QStringLiteral("localhost");
        c.security = QLatin1String(mode) == QLatin1String("implicit") ? 1 : 0;
        const SmtpResult r = sendEmailWithRetries(c, 1);
        EXPECT_FALSE(r.success) << mode;
        EXPECT_EQ(r.type, int(SmtpSslError)) << mode << ": " << r.message.toStdString();
        EXPECT_TRUE(r.message.startsWith(QLatin1String("SSL errors: "))) << mode;
    }
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_FALSE(transcript().contains(QLatin1String("MAIL FROM")));
}

TEST_F(SmtpTest, RefusalsAreReportedWithTheServersCode) {
    // One server process handles the three cases in turn, so a refused session must also leave it
    // able to take the next connection.
    LocalServer server(deliveryScript("smtp_server.py"),
                       {QStringLiteral("--dir"), serverDir(), QStringLiteral("--user"), QStringLiteral("u"),
                        QStringLiteral("--password"), QStringLiteral("right"), QStringLiteral("--refuse-rcpt"),
                        QStringLiteral("nobody@")});
    ASSERT_GT(server.port(), 0);
    struct Case {
        QString user, password, recipient;
        int type;
        QString step;
        int code;
    };
    // Each case fails at a different command: the wrong password at AUTH, the refused recipient at
    // RCPT after a good login, and the missing login at MAIL FROM with 530.
    const Case cases[] = {
        {QStringLiteral("u"), QStringLiteral("wrong"), QStringLiteral("friend@example.org"), SmtpAuthenticationError,
         QStringLiteral("Invalid password"), 535},
        {QStringLiteral("u"), QStringLiteral("right"), QStringLiteral("nobody@example.org"), SmtpProtocolError,
         QStringLiteral("Recipient address rejected"), 550},
        {QString(), QString(), QStringLiteral("friend@example.org"), SmtpProtocolError,
         QStringLiteral("Sender address rejected"), 530},
    };
    for (const Case& k : cases) {
        SmtpConfig c = config(server.port());
        c.user = k.user;
        c.password = k.password;
        c.recipient = k.recipient;
        const SmtpResult r = sendEmailWithRetries(c, 3);  // none of these is retried
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.type, k.type) << k.step.toStdString();
        EXPECT_EQ(r.code, k.code) << k.step.toStdString();
        // The code is part of the expected text, as in "Invalid password (Code: 535". The rest is
        // left open, since only the start is compared.
        EXPECT_TRUE(r.message.startsWith(k.step + QStringLiteral(" (Code: %1").arg(k.code))) << r.message.toStdString();
    }
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(SmtpTest, RefusedConnectionAndValidationNeverReachAServer) {
    // Listening without a port number lets the system pick a free one. Closing the server again
    // leaves a port on which nothing listens, so the connection is refused rather than left to
    // time out.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const int closedPort = probe.serverPort();
    probe.close();
    SmtpResult r = sendEmailWithRetries(config(closedPort), 1);
    EXPECT_EQ(r.type, int(SmtpConnectionError));
    EXPECT_EQ(r.message, QStringLiteral("Connection refused by the server 127.0.0.1:%1").arg(closedPort));

    const QString exact = dir.filePath(QStringLiteral("exact.bin"));
    const QString over = dir.filePath(QStringLiteral("over.bin"));
    {
        // The limit is 25 * 1024 * 1024 = 26214400 bytes and is itself allowed; one byte more is
        // refused, though it still prints as 25.0 MB. The inner block closes both files before
        // their sizes are examined.
        QFile a(exact), b(over);
        ASSERT_TRUE(a.open(QIODevice::WriteOnly) && a.resize(26214400));
        ASSERT_TRUE(b.open(QIODevice::WriteOnly) && b.resize(26214401));
    }
    struct Case {
        std::function<void(SmtpConfig&)> change;
        QString error;  // empty: passes
    };
    // Each change spoils one field of a valid configuration, except the attachment of exactly the
    // limit, which has to pass. The line breaks in the recipient and the subject would otherwise
    // begin a further command or header.
    const Case cases[] = {
        {[](SmtpConfig& c) { c.server.clear(); }, QStringLiteral("Missing SMTP server")},
        {[](SmtpConfig& c) { c.port = 0; }, QStringLiteral("Invalid SMTP port: 0")},
        {[](SmtpConfig& c) { c.port = 65536; }, QStringLiteral("Invalid SMTP port: 65536")},
        {[](SmtpConfig& c) { c.sender = QStringLiteral("nobody"); }, QStringLiteral("Invalid sender address: 'nobody'")},
        {[](SmtpConfig& c) { c.recipient = QStringLiteral("a@b>\r\nRCPT TO:<c@d"); },
         QStringLiteral("Invalid recipient address: 'a@b>\r\nRCPT TO:<c@d'")},
        {[](SmtpConfig& c) { c.subject = QStringLiteral("Hi\r\nBcc: victim@example.org"); },
         QStringLiteral("Line break in the email subject")},
        {[](SmtpConfig& c) { c.subject.clear(); }, QStringLiteral("Missing email subject")},
        {[&](SmtpConfig& c) { c.attachments = QStringList{exact}; }, QString()},
        {[&](SmtpConfig& c) { c.attachments = QStringList{over}; },
         QStringLiteral("Attachment file too large (>25MB): %1 (25.0 MB)").arg(over)},
        {[&](SmtpConfig& c) { c.attachments = QStringList{dir.path()}; },
         QStringLiteral("Path is a directory, not a file: %1").arg(dir.path())},
        {[&](SmtpConfig& c) { c.attachments = QStringList{dir.filePath(QStringLiteral("gone"))}; },
         QStringLiteral("Attachment file does not exist: %1").arg(dir.filePath(QStringLiteral("gone")))},
    };
    for (const Case& k : cases) {
        // The closed port tells the two outcomes apart: a configuration that got past validation
        // would end in a connection error, not in the protocol error expected below.
        SmtpConfig c = config(closedPort);
        k.change(c);
        QString error;
        EXPECT_EQ(c.validate(&error), k.error.isEmpty()) << k.error.toStdString();
        EXPECT_EQ(error, k.error);
        if (k.error.isEmpty()) continue;
        r = sendEmailWithRetries(c, 1);
        EXPECT_EQ(r.type, int(SmtpProtocolError));
        EXPECT_EQ(r.message, QStringLiteral("Validation failed: ") + k.error);
    }
}

TEST_F(SmtpTest, AbortStopsAnAttemptAtOnce) {
    QTcpServer silent;  // accepts and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    SmtpClient client;
    // The timer fires only if the send call runs an event loop while it waits. With the client as
    // context, the call is dropped should the client be destroyed first.
    QTimer::singleShot(200, &client, &SmtpClient::abort);
    QElapsedTimer clock;
    clock.start();
    const SmtpResult r = sendEmailWithRetries(config(silent.serverPort()), 3, &client);
    // Shorter than one attempt's own time-out: the retries were not waited out.
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, QStringLiteral("Sending aborted"));
}

TEST(MailComposition, PartsLinesAndTransparency) {
    QTemporaryDir dir;
    auto file = [&](const char* name, const QByteArray& data) { return writeFile(dir.filePath(name), data); };
    SmtpConfig c;
    c.sender = QStringLiteral("a@b");
    c.recipient = QStringLiteral("c@d");
    c.subject = QStringLiteral("S");
    // The line with a single dot must come out as two dots, because a dot alone on a line ends the
    // message in SMTP. The composed bytes already include that closing line.
    c.text = QStringLiteral("one\n.\ntwo");
    SmtpResult r;
    const QByteArray plain = SmtpClient::composeMessage(c, "BND", &r);
    EXPECT_EQ(plain.count("Content-Type:"), 1);
    EXPECT_FALSE(plain.contains("BND"));
    EXPECT_TRUE(plain.contains("\r\none\r\n..\r\ntwo\r\n.\r\n")) << plain.constData();
    EXPECT_TRUE(plain.endsWith("\r\n.\r\n"));

    struct Case {
        int size;
        QList<int> lineLengths;
    };
    // Base64 turns 3 bytes into 4 characters, so 57 bytes give 76. Byte 58 starts a second line of
    // 4 characters, padding included, and an empty file has no line at all.
    const Case cases[] = {{57, {76}}, {58, {76, 4}}, {0, {}}};
    for (const Case& k : cases) {
        const QByteArray part = SmtpClient::attachmentPart(file("f.bin", QByteArray(k.size, 'z')), "BND", &r);
        const int body = part.indexOf("\r\n\r\n") + 4;
        QList<int> lengths;
        // Splitting at the line feed leaves the carriage return on each piece. Pieces of one
        // character or none are blank lines, and one is taken off the others to get the visible
        // length.
        for (const QByteArray& line : part.mid(body).split('\n'))
            if (line.size() > 1) lengths << line.size() - 1;
        EXPECT_EQ(lengths, k.lineLengths) << k.size;
        EXPECT_TRUE(part.endsWith("\r\n\r\n") || k.size == 0);
    }
    c.attachments = QStringList{file("x.bin", "x"), file("y.bin", "y")};
    const QByteArray multi = SmtpClient::composeMessage(c, "BND", &r);
    EXPECT_TRUE(multi.contains("boundary=\"BND\"\r\n"));
    // Three opening boundaries are one for the text and one for each of the two attachments. The
    // closing boundary, with its two extra dashes, doesn't match this pattern.
    EXPECT_EQ(multi.count("\r\n--BND\r\n"), 3);
    EXPECT_TRUE(multi.contains("\r\n--BND--\r\n.\r\n"));
    EXPECT_EQ(r.type, int(SmtpNoError));

    // A part that cannot be read leaves no message to send.
    c.attachments = QStringList{dir.filePath(QStringLiteral("missing"))};
    EXPECT_TRUE(SmtpClient::composeMessage(c, "BND", &r).isEmpty());
    EXPECT_EQ(r.type, int(SmtpFileError));
}

}  // namespace
