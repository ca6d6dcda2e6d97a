#pragma once
// A small FTP client over QTcpSocket with a command queue: commands run one
// after another in the order given, each ends with one commandFinished, and a
// failed command drops the ones queued behind it. Passive (EPSV, then PASV)
// and active (PORT, EPRT) data connections; the data peer must be the
// control connection's peer. Names and logins holding CR or LF are refused.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

class QIODevice;
class QTcpServer;
class QTcpSocket;

struct FtpEntryInfo {
    QString name;  // the bare entry name
};

class FtpClient : public QObject {
    Q_OBJECT
public:
    enum TransferMode { Active, Passive };
    enum TransferType { Binary, Ascii };
    enum Command { None, ConnectToHost, Login, Close, List, Cd, Put, Mkdir };

    explicit FtpClient(QObject* parent = nullptr);
    ~FtpClient() override;

    void setTransferMode(TransferMode mode) { transferMode = mode; }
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
    enum class Step { Idle, Greeting, User, Pass, Simple, Type, DataSetup, Transfer };

    int enqueue(Pending p);
    void startNext();
    void finishCurrent(bool error, const QString& reason = QString());
    void sendLine(const QByteArray& line);
    void onControlReadyRead();
    void onReply(int code, const QString& text);
    void openDataConnection();
    void beginTransfer();
    void onDataConnected();
    void onDataReadyRead();
    void onDataBytesWritten();
    void onDataDisconnected();
    void maybeFinishTransfer();
    void closeData();

    TransferMode transferMode = Passive;
    QTcpSocket* control = nullptr;
    QTcpSocket* data = nullptr;
    QTcpServer* listener = nullptr;
    QList<Pending> queue;
    Pending current;
    bool running = false;
    Step step = Step::Idle;
    int nextId = 1;
    QByteArray controlBuffer;
    QByteArray listing;
    QString lastError;
    qint64 sent = 0;
    qint64 total = 0;
    bool transferAccepted = false;  // 150/125 came
    bool transferDone = false;      // 226 came
    bool dataClosed = false;        // the data connection has ended
    bool triedEpsv = false;
    bool triedEprt = false;
    QTimer watchdog;
};
