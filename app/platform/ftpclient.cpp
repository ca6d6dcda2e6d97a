#include "app/platform/ftpclient.h"

#include <cctype>
#include <cerrno>
#include <limits>

#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif
#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <QIODevice>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QSocketNotifier>
#include <QTcpServer>

namespace {

bool hasLineBreak(const QString& s) { return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n')); }

// Bytes of a file handed to the data socket and not yet on the wire: more is
// read from the file only below this mark.
constexpr qint64 kUploadHighWater = 256 * 1024;

// Accepts active-mode data connections as TLS-capable sockets: the client
// is the TLS client on the data connection whichever side opened it.
class SslListener : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor)) addPendingConnection(socket);
        else
            delete socket;
    }
};

// The peer has every byte handed to the socket, and nothing it sent waits
// unread. Closing a TCP connection with unread bytes sends a reset, and a
// reset throws away whatever the system had not yet sent: a server that
// takes the reset for the end of the upload keeps a cut file and confirms
// it. A TLS 1.3 server sends its session tickets after the handshake, while
// the file is going out, so such bytes do arrive.
// Returns the bytes the peer does not hold yet; *unread tells whether bytes
// from the peer wait unread. Once the peer holds everything a reset no
// longer costs data.
qint64 bytesNotWithPeer(QSslSocket* socket, bool* unread) {
    *unread = false;
    qint64 left = socket->bytesToWrite() + socket->encryptedBytesToWrite();
#ifdef Q_OS_LINUX
    const int fd = int(socket->socketDescriptor());
    int unsent = 0, waiting = 0;
    if (fd >= 0 && ioctl(fd, SIOCOUTQ, &unsent) == 0 && ioctl(fd, FIONREAD, &waiting) == 0) {
        left += unsent;
        *unread = waiting > 0;
    }
#endif
    return left;
}

bool isReplyCode(const QByteArray& line) {
    return line.size() >= 3 && std::isdigit(uchar(line.at(0))) && std::isdigit(uchar(line.at(1))) &&
           std::isdigit(uchar(line.at(2)));
}

}  // namespace

FtpClient::FtpClient(QObject* parent) : QObject(parent) {
    closePoll.setSingleShot(true);
    closePoll.setInterval(5);
    connect(&closePoll, &QTimer::timeout, this, &FtpClient::pumpUpload);
    watchdog.setSingleShot(true);
    watchdog.setInterval(kTimeoutMs);
    connect(&watchdog, &QTimer::timeout, this, [this] {
        if (running) finishCurrent(true, tr("The server did not answer in time."));
    });
}

FtpClient::~FtpClient() {
    closeData();
    if (control) control->abort();
}

int FtpClient::enqueue(Pending p) {
    p.id = nextId++;
    const int id = p.id;
    queue << p;
    if (!running) QTimer::singleShot(0, this, &FtpClient::startNext);
    return id;
}

int FtpClient::connectToHost(const QString& host, quint16 port) {
    Pending p;
    p.command = ConnectToHost;
    p.text = host;
    p.port = port;
    return enqueue(p);
}

int FtpClient::login(const QString& user, const QString& password) {
    Pending p;
    p.command = Login;
    p.text = user.isEmpty() ? QStringLiteral("anonymous") : user;
    p.extra = user.isEmpty() ? QStringLiteral("anonymous@") : password;
    return enqueue(p);
}

int FtpClient::mkdir(const QString& dir) {
    Pending p;
    p.command = Mkdir;
    p.text = dir;
    return enqueue(p);
}

int FtpClient::cd(const QString& dir) {
    Pending p;
    p.command = Cd;
    p.text = dir;
    return enqueue(p);
}

int FtpClient::list(const QString& dir) {
    Pending p;
    p.command = List;
    p.text = dir;
    return enqueue(p);
}

int FtpClient::put(QIODevice* device, const QString& file, TransferType) {
    Pending p;
    p.command = Put;
    p.text = file;
    p.device = device;
    return enqueue(p);
}

int FtpClient::close() {
    Pending p;
    p.command = Close;
    return enqueue(p);
}

void FtpClient::abort() {
    queue.clear();
    running = false;
    step = Step::Idle;
    current = Pending();
    watchdog.stop();
    closeData();
    if (control) {
        control->disconnect(this);
        control->abort();
        control->deleteLater();
        control = nullptr;
    }
}

FtpClient::Command FtpClient::currentCommand() const { return running ? current.command : None; }
int FtpClient::currentId() const { return running ? current.id : 0; }

void FtpClient::startNext() {
    if (running || queue.isEmpty()) return;
    current = queue.takeFirst();
    running = true;
    lastError.clear();
    tlsFailure = false;
    emit commandStarted(current.id);
    watchdog.start();
    // Nothing that would end the command line reaches the server.
    if (hasLineBreak(current.text) || hasLineBreak(current.extra)) {
        finishCurrent(true, tr("A name holds a line break."));
        return;
    }
    if (current.command != ConnectToHost && current.command != Close &&
        (!control || control->state() != QAbstractSocket::ConnectedState)) {
        finishCurrent(true, tr("Not connected."));
        return;
    }
    switch (current.command) {
    case ConnectToHost: {
        if (control) {
            control->disconnect(this);
            control->abort();
            control->deleteLater();
        }
        control = nullptr;
        secured = false;
        controlBuffer.clear();
        sslErrors.clear();
        hostName = current.text;
        if (security == TlsRequired && !QSslSocket::supportsSsl()) {
            failSecurity(tr("TLS is not available on this system, so the login would travel unencrypted."));
            return;
        }
        control = new QSslSocket(this);
        // Data connections resume the control connection's TLS session:
        // many servers refuse a data connection that does not.
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
        control->setSslConfiguration(conf);
        control->setPeerVerifyName(hostName);
        connect(control, &QSslSocket::readyRead, this, &FtpClient::onControlReadyRead);
        connect(control, &QSslSocket::encrypted, this, [this] {
            secured = true;
            if (running && step == Step::Handshake) finishCurrent(false);
        });
        connect(control, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), this,
                [this](const QList<QSslError>& errors) {
                    // Not ignored: the handshake fails with these reasons.
                    for (const QSslError& e : errors) sslErrors << e.errorString();
                });
        connect(control, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
            if (!running || !control) return;
            if (step == Step::Handshake || e == QAbstractSocket::SslHandshakeFailedError || !sslErrors.isEmpty())
                failSecurity(sslErrorText(control));
            else
                finishCurrent(true, control->errorString());
        });
        step = Step::Greeting;
        control->connectToHost(current.text, current.port);
        break;
    }
    case Login:
        // The login never goes over a connection that should be encrypted
        // and is not.
        if (security == TlsRequired && !secured) {
            failSecurity(tr("The connection is not encrypted."));
            return;
        }
        step = Step::User;
        sendLine("USER " + current.text.toUtf8());
        break;
    case Mkdir:
        step = Step::Simple;
        sendLine("MKD " + current.text.toUtf8());
        break;
    case Cd:
        step = Step::Simple;
        sendLine("CWD " + current.text.toUtf8());
        break;
    case List:
    case Put:
        if (current.command == Put && (!current.device || !current.device->isReadable())) {
            finishCurrent(true, tr("The file to send is not open."));
            return;
        }
        step = Step::Type;
        sendLine(current.command == Put ? "TYPE I" : "TYPE A");
        break;
    case Close:
        if (control && control->state() == QAbstractSocket::ConnectedState) {
            step = Step::Simple;
            sendLine("QUIT");
        } else {
            finishCurrent(false);
        }
        break;
    case None: finishCurrent(false); break;
    }
}

void FtpClient::finishCurrent(bool error, const QString& reason) {
    if (!running) return;
    watchdog.stop();
    const int id = current.id;
    const Command command = current.command;
    if (error) {
        lastError = reason;
        queue.clear();
    }
    if (command == List || command == Put || error) closeData();
    step = Step::Idle;
    // currentCommand() still names the command while its signal is handled.
    emit commandFinished(id, error);
    if (!running || current.id != id) return;  // aborted by a handler
    running = false;
    current = Pending();
    if (queue.isEmpty()) emit done(error);
    else
        QTimer::singleShot(0, this, &FtpClient::startNext);
}

void FtpClient::sendLine(const QByteArray& line) {
    control->write(line + "\r\n");
}

void FtpClient::failSecurity(const QString& reason) {
    tlsFailure = true;
    finishCurrent(true, reason);
}

QString FtpClient::sslErrorText(QSslSocket* socket) const {
    if (!sslErrors.isEmpty()) return sslErrors.join(QStringLiteral("; "));
    return socket ? socket->errorString() : QString();
}

void FtpClient::onControlReadyRead() {
    if (!control) return;
    controlBuffer += control->readAll();
    // A reply is one line "ddd text", or runs from "ddd-text" to the first
    // line that starts with the same code and a space. A read may end
    // anywhere inside a reply, or hold several.
    while (control) {
        QByteArray code;
        int start = 0;
        int end = -1;
        while (start < controlBuffer.size()) {
            const int nl = controlBuffer.indexOf('\n', start);
            if (nl < 0) break;
            QByteArray line = controlBuffer.mid(start, nl - start);
            if (line.endsWith('\r')) line.chop(1);
            start = nl + 1;
            if (code.isEmpty()) {
                if (!isReplyCode(line)) continue;  // stray text, kept with the reply
                code = line.left(3);
                if (line.size() > 3 && line.at(3) == '-') continue;
                end = start;
                break;
            }
            if (line.startsWith(code) && (line.size() == 3 || line.at(3) == ' ')) {
                end = start;
                break;
            }
        }
        if (end < 0) {
            // A peer that never ends a reply cannot grow the buffer without end.
            if (controlBuffer.size() > (1 << 20)) controlBuffer.clear();
            return;
        }
        const QString text = QString::fromUtf8(controlBuffer.left(end)).trimmed();
        controlBuffer.remove(0, end);
        onReply(code.toInt(), text);
    }
}

void FtpClient::onReply(int code, const QString& text) {
    if (!running) return;  // e.g. the goodbye after an abort
    watchdog.start();
    const int kind = code / 100;
    switch (step) {
    case Step::Idle: return;
    case Step::Greeting:
        if (kind == 1) return;
        if (code != 220) finishCurrent(true, text);
        else if (security == TlsRequired) {
            step = Step::AuthTls;
            sendLine("AUTH TLS");
        } else
            finishCurrent(false);
        return;
    case Step::AuthTls:
        if (code != 234) {
            failSecurity(tr("The server refused AUTH TLS, so the login would travel unencrypted (%1).").arg(text));
        } else if (!controlBuffer.isEmpty()) {
            // Whatever came with the go-ahead was sent before the
            // encryption: it must not pass for an encrypted reply.
            failSecurity(tr("The server sent more than its answer to AUTH TLS."));
        } else {
            step = Step::Handshake;
            control->startClientEncryption();
        }
        return;
    case Step::Handshake: return;
    case Step::User:
        if (code == 230) finishLogin();
        else if (code == 331 || code == 332) {
            step = Step::Pass;
            sendLine("PASS " + current.extra.toUtf8());
        } else
            finishCurrent(true, text);
        return;
    case Step::Pass:
        if (code == 230 || code == 202) finishLogin();
        else
            finishCurrent(true, text);
        return;
    case Step::Pbsz:
        if (kind != 2) {
            failSecurity(tr("The server refused PBSZ (%1).").arg(text));
            return;
        }
        step = Step::Prot;
        sendLine("PROT P");
        return;
    case Step::Prot:
        if (kind == 2) finishCurrent(false);
        else
            failSecurity(tr("The server refused to protect the data connections (%1).").arg(text));
        return;
    case Step::Simple:
        if (kind == 1) return;
        finishCurrent(kind != 2, text);
        return;
    case Step::Type:
        if (kind != 2) {
            finishCurrent(true, text);
            return;
        }
        step = Step::DataSetup;
        triedEpsv = triedEprt = false;
        openDataConnection();
        return;
    case Step::DataSetup:
        if (passiveData()) {
            quint16 port = 0;
            if (code == 229) {
                static const QRegularExpression epsv(QStringLiteral("\\(\\|\\|\\|(\\d+)\\|\\)"));
                const auto m = epsv.match(text);
                bool ok = false;
                const uint value = m.hasMatch() ? m.captured(1).toUInt(&ok) : 0;
                // A number past the port range must not wrap to another port.
                if (ok && value <= 65535) port = quint16(value);
            } else if (code == 227) {
                static const QRegularExpression pasv(QStringLiteral("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)"));
                const auto m = pasv.match(text);
                bool okHigh = false, okLow = false;
                const uint high = m.hasMatch() ? m.captured(5).toUInt(&okHigh) : 0;
                const uint low = m.hasMatch() ? m.captured(6).toUInt(&okLow) : 0;
                if (okHigh && okLow && high <= 255 && low <= 255) port = quint16(high * 256 + low);
            } else if (triedEpsv && kind != 2) {
                // No EPSV: the classic form.
                triedEpsv = false;
                sendLine("PASV");
                return;
            }
            if (!port) {
                finishCurrent(true, text);
                return;
            }
            // The data peer is the control connection's peer, whatever
            // address the reply names.
            auto* socket = new QSslSocket(this);
            adoptDataSocket(socket);
            connect(socket, &QSslSocket::connected, this, &FtpClient::onDataConnected);
            socket->connectToHost(control->peerAddress(), port);
        } else {
            if (kind == 2) {
                beginTransfer();
            } else if (triedEprt) {
                triedEprt = false;
                const QHostAddress local = control->localAddress();
                const quint32 v4 = local.toIPv4Address();
                const quint16 port = listener->serverPort();
                sendLine(QStringLiteral("PORT %1,%2,%3,%4,%5,%6")
                             .arg(v4 >> 24)
                             .arg((v4 >> 16) & 255)
                             .arg((v4 >> 8) & 255)
                             .arg(v4 & 255)
                             .arg(port >> 8)
                             .arg(port & 255)
                             .toLatin1());
            } else {
                finishCurrent(true, text);
            }
        }
        return;
    case Step::Transfer:
        if (code == 125 || code == 150) {
            transferAccepted = true;
            pumpUpload();
            return;
        }
        if (kind == 2) {
            transferDone = true;
            maybeFinishTransfer();
        } else {
            finishCurrent(true, text);
        }
        return;
    }
}

void FtpClient::finishLogin() {
    if (!secured) {
        finishCurrent(false);
        return;
    }
    // RFC 4217: no buffering on top of TLS, then private data connections.
    step = Step::Pbsz;
    sendLine("PBSZ 0");
}

void FtpClient::openDataConnection() {
    closeData();
    listing.clear();
    sslErrors.clear();
    sent = 0;
    total = current.command == Put && current.device ? current.device->size() : 0;
    transferAccepted = transferDone = dataClosed = dataClosing = false;
    notWithPeer = std::numeric_limits<qint64>::max();
    unreadPolls = 0;
    if (passiveData()) {
        triedEpsv = true;
        sendLine("EPSV");
        return;
    }
    listener = new SslListener(this);
    if (!listener->listen(control->localAddress(), 0)) {
        finishCurrent(true, listener->errorString());
        return;
    }
    connect(listener, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* incoming = listener->nextPendingConnection()) {
            // Only the server we talk to may open the data connection.
            auto* socket = qobject_cast<QSslSocket*>(incoming);
            if (data || !socket || incoming->peerAddress() != control->peerAddress()) {
                incoming->abort();
                incoming->deleteLater();
                continue;
            }
            adoptDataSocket(socket);
            onDataConnected();
        }
    });
    const QHostAddress local = control->localAddress();
    if (local.protocol() == QAbstractSocket::IPv4Protocol) {
        triedEprt = true;
        sendLine(QStringLiteral("EPRT |1|%1|%2|").arg(local.toString()).arg(listener->serverPort()).toLatin1());
    } else {
        sendLine(QStringLiteral("EPRT |2|%1|%2|").arg(local.toString()).arg(listener->serverPort()).toLatin1());
    }
}

void FtpClient::beginTransfer() {
    step = Step::Transfer;
    if (current.command == Put) sendLine("STOR " + current.text.toUtf8());
    else
        sendLine(current.text.isEmpty() ? QByteArray("NLST") : "NLST " + current.text.toUtf8());
}

void FtpClient::adoptDataSocket(QSslSocket* socket) {
    data = socket;
    data->setParent(this);
    connect(data, &QSslSocket::readyRead, this, &FtpClient::onDataReadyRead);
    connect(data, &QSslSocket::encrypted, this, &FtpClient::pumpUpload);
    // Bytes leaving are progress: the wait for the server starts anew.
    const auto progress = [this] {
        if (running) watchdog.start();
        pumpUpload();
    };
    connect(data, &QSslSocket::bytesWritten, this, progress);
    connect(data, &QSslSocket::encryptedBytesWritten, this, progress);
    connect(data, &QSslSocket::disconnected, this, &FtpClient::onDataEnded);
    connect(data, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), this,
            [this](const QList<QSslError>& errors) {
                for (const QSslError& e : errors) sslErrors << e.errorString();
            });
    connect(data, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (!running || !data || dataClosed) return;
        // The peer's end of a listing, or of an upload cut short (which
        // the reply or the check at the end reports).
        if (e == QAbstractSocket::RemoteHostClosedError) onDataEnded();
        else if (e == QAbstractSocket::SslHandshakeFailedError || !sslErrors.isEmpty())
            failSecurity(sslErrorText(data));
        else
            finishCurrent(true, data->errorString());
    });
}

void FtpClient::onDataConnected() {
    if (!data) return;
    if (secured) {
        // The client handshake starts at once; the transfer command goes
        // out alongside, for servers that answer the handshake only once
        // the command came. The file goes out once the session stands.
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
        conf.setSessionTicket(control->sslConfiguration().sessionTicket());
        data->setSslConfiguration(conf);
        data->setPeerVerifyName(hostName);
        data->startClientEncryption();
    }
    if (passiveData() && step == Step::DataSetup) beginTransfer();
    pumpUpload();
}

void FtpClient::onDataReadyRead() {
    watchdog.start();
    listing += data->readAll();
    if (listing.size() > (64 << 20)) finishCurrent(true, tr("The listing is too long."));
}

void FtpClient::pumpUpload() {
    if (!running || current.command != Put || !data) return;
    if (!transferAccepted || dataClosing || dataClosed) return;
    if (data->state() != QAbstractSocket::ConnectedState) return;
    if (secured && !data->isEncrypted()) return;
    if (!current.device) {
        finishCurrent(true, tr("The file to send was closed."));
        return;
    }
    while (data->bytesToWrite() + data->encryptedBytesToWrite() < kUploadHighWater) {
        if (current.device->atEnd()) {
            // The session ends once the server holds the whole file: the
            // TLS close, then the connection's end. Nothing signals the
            // server's acknowledgements, so they are polled.
            bool unread = false;
            const qint64 left = bytesNotWithPeer(data, &unread);
            // Waiting bytes are taken in by the event loop; a peer that keeps
            // sending is not waited for long, as it holds the file by then.
            if (left > 0 || (unread && ++unreadPolls < 20)) {
                if (left < notWithPeer) watchdog.start();
                notWithPeer = left;
                closePoll.start();
                return;
            }
            dataClosing = true;
            data->flush();
            holdDataConnection();
            data->disconnectFromHost();
            return;
        }
        const QByteArray chunk = current.device->read(64 * 1024);
        if (chunk.isEmpty()) {
            finishCurrent(true, tr("The file could not be read: %1").arg(current.device->errorString()));
            return;
        }
        data->write(chunk);
        sent += chunk.size();
        emit dataTransferProgress(sent, total);
    }
}

void FtpClient::onDataEnded() {
    if (!data || dataClosed) return;
    dataClosed = true;
    endHeldDataConnection();
    listing += data->readAll();
    maybeFinishTransfer();
}

void FtpClient::maybeFinishTransfer() {
    if (!running || !transferDone) return;
    if (!dataClosed && data && data->state() != QAbstractSocket::UnconnectedState) return;
    // A server that ends the data connection early and still reports
    // success has not got the whole file.
    if (current.command == Put && !dataClosing) {
        finishCurrent(true, tr("The data connection ended before the whole file was sent."));
        return;
    }
    if (current.command == List) {
        for (const QByteArray& raw : listing.split('\n')) {
            QString name = QString::fromUtf8(raw).trimmed();
            name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
            if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) continue;
            emit listInfo(FtpEntryInfo{name});
        }
    }
    finishCurrent(false);
}

void FtpClient::holdDataConnection() {
#ifdef Q_OS_UNIX
    releaseHeldDataConnection();
    if (data && data->socketDescriptor() >= 0) heldData = ::dup(int(data->socketDescriptor()));
#endif
}

void FtpClient::endHeldDataConnection() {
#ifdef Q_OS_UNIX
    if (heldData < 0 || heldNotifier) return;
    // The TLS close went out with the socket's last bytes: now the end of
    // the file, while whatever the server still sends is taken in.
    ::shutdown(heldData, SHUT_WR);
    heldNotifier = new QSocketNotifier(heldData, QSocketNotifier::Read, this);
    connect(heldNotifier, &QSocketNotifier::activated, this, [this] {
        char sink[4096];
        const ssize_t n = ::recv(heldData, sink, sizeof sink, MSG_DONTWAIT);
        // The server has closed its side: it has read the whole file.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            heldNotifier->setEnabled(false);
    });
#endif
}

void FtpClient::releaseHeldDataConnection() {
#ifdef Q_OS_UNIX
    if (heldNotifier) {
        heldNotifier->setEnabled(false);
        heldNotifier->deleteLater();
        heldNotifier = nullptr;
    }
    if (heldData >= 0) {
        char sink[4096];
        while (::recv(heldData, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        ::close(heldData);
        heldData = -1;
    }
#endif
}

void FtpClient::closeData() {
    closePoll.stop();
    releaseHeldDataConnection();
    if (data) {
        data->disconnect(this);
        data->abort();
        data->deleteLater();
        data = nullptr;
    }
    if (listener) {
        listener->close();
        listener->deleteLater();
        listener = nullptr;
    }
}
