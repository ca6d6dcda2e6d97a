#pragma once
// Sends one message with its attachments to one recipient over SMTP: TCP
// upgraded by STARTTLS (a server that does not offer it is refused), TLS from
// the first byte, or, when the user chose it, no encryption at all;
// optionally through a SOCKS5 or HTTP proxy. One blocking call from the
// GUI thread that waits in a local event loop. Certificates and host names
// are checked; the AUTH exchange never reaches the log.
#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QAbstractSocket>

class QSslSocket;

enum SmtpSecurity {
    SmtpStartTlsRequired = 0,  // plain TCP that must be upgraded before anything is sent
    SmtpImplicitTls = 1,       // TLS from the first byte
    SmtpNoEncryption = 2,      // plain throughout, credentials included: unsafe
};

struct SmtpConfig {
    QString sender;
    QString recipient;
    QString subject;
    QString text;
    QStringList attachments;  // file paths, in the order of the parts
    QString server;
    int port = 25;
    QString user;  // empty: no authentication
    QString password;
    int security = SmtpStartTlsRequired;  // an SmtpSecurity
    QNetworkProxy proxy;

    // Checks the configuration before any network use.
    bool validate(QString* error) const;
};

enum SmtpErrorType {
    SmtpNoError = 0,
    SmtpConnectionError = 1,
    SmtpAuthenticationError = 2,
    SmtpSslError = 3,
    SmtpProtocolError = 4,
    SmtpTimeoutError = 5,
    SmtpFileError = 6,
    SmtpUnknownError = 7,
};

struct SmtpResult {
    bool success = false;
    int type = SmtpNoError;
    QString message;
    int code = 0;   // of the last complete server reply
    QString reply;  // that reply, trimmed
    // What to do about this failure where the type's general advice would
    // mislead; empty otherwise.
    QString advice;

    // Writes the result as a block of debug lines.
    void report() const;
};

// Report name and advice line of an error type.
QString smtpErrorTypeName(int type);
QString smtpErrorAdvice(int type);
// The advice line of a result: its own advice, else its type's.
QString smtpResultAdvice(const SmtpResult& result);

enum class SmtpState {
    Connecting,
    Greeting,
    Ehlo,
    StartTls,
    AuthLogin,
    AuthUser,
    AuthPassword,
    AuthPlain,
    MailFrom,
    RcptTo,
    Data,
    Body,
    Quit,
};

// Longest message text the client builds: 25 MiB per attachment.
constexpr qint64 kSmtpMaxAttachment = 26214400;
// Whole-attempt limit.
constexpr int kSmtpAttemptMs = 30000;

class SmtpClient : public QObject {
    Q_OBJECT
public:
    explicit SmtpClient(QObject* parent = nullptr);
    ~SmtpClient() override;

    // One attempt, from connecting to the end of the connection.
    SmtpResult send(const SmtpConfig& config);

    // The whole message as written after "DATA" (headers, parts, the
    // end-of-data mark), built from config; a part that cannot be built
    // sets *result to the file error and yields an empty array.
    static QByteArray composeMessage(const SmtpConfig& config, const QByteArray& boundary, SmtpResult* result);
    // One attachment's MIME part; empty with a file error in *result when
    // the file cannot be read.
    static QByteArray attachmentPart(const QString& path, const QByteArray& boundary, SmtpResult* result);

public slots:
    // Stops the attempt that is running; it ends as "Sending aborted".
    void abort();

signals:
    void finished();

private slots:
    void onConnected();
    void onEncrypted();
    void onSslErrors(const QList<QSslError>& errors);
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);
    void onReadyRead();
    void onTimeout();

private:
    void sendCommand(const QString& line, bool secret = false);
    void sendMailFrom();
    void startAuthentication();
    void handleReply(const QString& text);
    void recordFailure(int type, const QString& step, int code, const QString& reply);
    void endSession();

    QSslSocket* socket = nullptr;
    SmtpConfig config;
    SmtpState state = SmtpState::Connecting;
    SmtpResult result;
    QByteArray incoming;     // bytes of a reply not complete yet
    QByteArray message;      // composed before DATA
    QStringList extensions;  // the EHLO reply's keywords, upper case
    bool tlsUpgrade = false;  // STARTTLS accepted, handshake running
};

// Validation, then up to `attempts` calls of SmtpClient::send on one client:
// `client` when given (so that a caller can abort it), else one of its own.
SmtpResult sendEmailWithRetries(const SmtpConfig& config, int attempts, SmtpClient* client = nullptr);
