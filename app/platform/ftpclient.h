#pragma once
// A small FTP client with a command queue: commands run one after another in
// the order given, each ends with one commandFinished, and a failed command
// drops the ones queued behind it. Passive (EPSV, then PASV) and active
// (PORT, EPRT) data connections; the data peer must be the control
// connection's peer. Names and logins holding CR or LF are refused.
//
// Explicit TLS unless the caller chose no encryption: AUTH TLS right after
// the greeting (a server that refuses it fails the connect, before any login
// is sent), the certificate checked against the trusted authorities of the
// default TLS configuration and the host name; after the login PBSZ 0 and
// PROT P, and every data connection is a TLS client session that resumes
// the control connection's session. Encrypted sessions use passive data
// connections whatever the transfer mode says.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

class QIODevice;
class QSocketNotifier;
class QSslSocket;
class QTcpServer;

struct FtpEntryInfo {
    QString name;  // the bare entry name
};

class FtpClient : public QObject {
    Q_OBJECT
public:
    enum TransferMode { Active, Passive };
    enum TransferType { Binary, Ascii };
    enum Security { TlsRequired, NoEncryption };
    enum Command { None, ConnectToHost, Login, Close, List, Cd, Put, Mkdir };

    explicit FtpClient(QObject* parent = nullptr);
    ~FtpClient() override;

    void setTransferMode(TransferMode mode) { transferMode = mode; }
    // For the next connectToHost; TlsRequired by default.
    void setSecurity(Security mode) { security = mode; }
    int connectToHost(const QString& host, quint16 port = 21);
    // No user: an anonymous login.
    int login(const QString& user = QString(), const QString& password = QString());
    int mkdir(const QString& dir);
    int cd(const QString& dir);
    int list(const QString& dir = QString());
    int put(QIODevice* device, const QString& file, TransferType type = Binary);
    int close();
    // Stops the running command and drops the queue, without signals.
    void abort();

    Command currentCommand() const;
    int currentId() const;
    bool hasPendingCommands() const { return !queue.isEmpty(); }
    // The reply or socket error that failed the last command.
    QString errorString() const { return lastError; }
    // The last failure was the encryption's: AUTH TLS, PBSZ or PROT refused,
    // or a certificate or host name not accepted.
    bool securityFailed() const { return tlsFailure; }

    // Longest wait for the server, in milliseconds.
    static constexpr int kTimeoutMs = 30000;

signals:
    void commandStarted(int id);
    void commandFinished(int id, bool error);
    void listInfo(const FtpEntryInfo& info);
    void dataTransferProgress(qint64 done, qint64 total);
    void done(bool error);

private:
    struct Pending {
        int id = 0;
        Command command = None;
        QString text;  // host, user, folder or file name
        QString extra;  // password
        quint16 port = 0;
        QPointer<QIODevice> device;
    };
    enum class Step { Idle, Greeting, AuthTls, Handshake, User, Pass, Pbsz, Prot, Simple, Type, DataSetup, Transfer };

    int enqueue(Pending p);
    void startNext();
    void finishCurrent(bool error, const QString& reason = QString());
    void sendLine(const QByteArray& line);
    bool passiveData() const { return transferMode == Passive || secured; }
    void failSecurity(const QString& reason);
    QString sslErrorText(QSslSocket* socket) const;
    void onControlReadyRead();
    void onReply(int code, const QString& text);
    void finishLogin();
    void openDataConnection();
    void beginTransfer();
    void adoptDataSocket(QSslSocket* socket);
    void onDataConnected();
    void onDataReadyRead();
    void pumpUpload();
    void onDataEnded();
    void maybeFinishTransfer();
    void closeData();
    // Closing a socket that still receives makes the system answer with a
    // reset, and a reset throws away what the server had received but not
    // yet read: it would keep a cut file and confirm it. So the upload's
    // connection is held open by a second descriptor past the TLS close,
    // ended for writing only, and let go once the server has answered.
    void holdDataConnection();
    void endHeldDataConnection();
    void releaseHeldDataConnection();

    TransferMode transferMode = Passive;
    Security security = TlsRequired;
    bool secured = false;  // the control connection is encrypted
    QString hostName;      // as given: the name the certificates must carry
    QSslSocket* control = nullptr;
    QSslSocket* data = nullptr;
    QTcpServer* listener = nullptr;
    QList<Pending> queue;
    Pending current;
    bool running = false;
    Step step = Step::Idle;
    int nextId = 1;
    QByteArray controlBuffer;
    QByteArray listing;
    QString lastError;
    bool tlsFailure = false;
    QStringList sslErrors;  // of the handshake running
    qint64 sent = 0;
    qint64 total = 0;
    bool transferAccepted = false;  // 150/125 came
    bool transferDone = false;      // 226 came
    bool dataClosed = false;        // the data connection has ended
    bool dataClosing = false;       // the whole file went out, the close began
    qint64 notWithPeer = 0;         // bytes the server did not hold at the last look
    int unreadPolls = 0;            // looks that found bytes from the server unread
    bool triedEpsv = false;
    bool triedEprt = false;
    QTimer watchdog;
    QTimer closePoll;  // waits for the server to hold the whole file
    int heldData = -1;  // the upload's connection, past the socket's close
    QSocketNotifier* heldNotifier = nullptr;
};
