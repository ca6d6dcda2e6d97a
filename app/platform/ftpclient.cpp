#include "app/platform/ftpclient.h"

#include <QIODevice>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

bool hasLineBreak(const QString& s) { return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n')); }

}  // namespace

FtpClient::FtpClient(QObject* parent) : QObject(parent) {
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
    emit commandStarted(current.id);
    watchdog.start();
    // Nothing that would end the command line reaches the server.
    if (hasLineBreak(current.text) || hasLineBreak(current.extra)) {
        finishCurrent(true, tr("A name holds a line break."));
        return;
    }
    if (current.command != ConnectToHost && current.command != Close && !control) {
        finishCurrent(true, tr("Not connected."));
        return;
    }
    switch (current.command) {
    case ConnectToHost:
        if (control) control->abort();
        delete control;
        control = new QTcpSocket(this);
        controlBuffer.clear();
        connect(control, &QTcpSocket::readyRead, this, &FtpClient::onControlReadyRead);
        connect(control, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (running) finishCurrent(true, control->errorString());
        });
        step = Step::Greeting;
        control->connectToHost(current.text, current.port);
        break;
    case Login:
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
        if (control) {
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

void FtpClient::onControlReadyRead() {
    controlBuffer += control->readAll();
    // A reply ends with a line of its code and a space; "ddd-" continues it.
    static const QRegularExpression last(QStringLiteral("^(\\d{3})( .*)?$"));
    int start = 0;
    QString text;
    for (;;) {
        const int nl = controlBuffer.indexOf('\n', start);
        if (nl < 0) break;
        const QString line = QString::fromUtf8(controlBuffer.mid(start, nl - start)).trimmed();
        start = nl + 1;
        text += line + QLatin1Char('\n');
        const auto m = last.match(line);
        if (m.hasMatch()) {
            controlBuffer.remove(0, start);
            start = 0;
            const QString reply = text.trimmed();
            text.clear();
            onReply(m.captured(1).toInt(), reply);
            if (!control) return;
        }
    }
    if (controlBuffer.size() > (1 << 20)) controlBuffer.clear();
}

void FtpClient::onReply(int code, const QString& text) {
    if (!running) return;  // e.g. the goodbye after an abort
    watchdog.start();
    const int kind = code / 100;
    switch (step) {
    case Step::Idle: return;
    case Step::Greeting:
        if (kind == 1) return;
        finishCurrent(code != 220, text);
        return;
    case Step::User:
        if (code == 230) finishCurrent(false);
        else if (code == 331 || code == 332) {
            step = Step::Pass;
            sendLine("PASS " + current.extra.toUtf8());
        } else
            finishCurrent(true, text);
        return;
    case Step::Pass: finishCurrent(code != 230 && code != 202, text); return;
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
        if (transferMode == Passive) {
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
            data = new QTcpSocket(this);
            connect(data, &QTcpSocket::connected, this, &FtpClient::onDataConnected);
            connect(data, &QTcpSocket::readyRead, this, &FtpClient::onDataReadyRead);
            connect(data, &QTcpSocket::bytesWritten, this, &FtpClient::onDataBytesWritten);
            connect(data, &QTcpSocket::disconnected, this, &FtpClient::onDataDisconnected);
            connect(data, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
                if (e == QAbstractSocket::RemoteHostClosedError) return;
                if (running && step == Step::DataSetup) finishCurrent(true, data->errorString());
            });
            data->connectToHost(control->peerAddress(), port);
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
            if (current.command == Put && data && data->state() == QAbstractSocket::ConnectedState) onDataBytesWritten();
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

void FtpClient::openDataConnection() {
    closeData();
    listing.clear();
    sent = 0;
    total = current.command == Put && current.device ? current.device->size() : 0;
    transferAccepted = transferDone = dataClosed = false;
    if (transferMode == Passive) {
        triedEpsv = true;
        sendLine("EPSV");
        return;
    }
    listener = new QTcpServer(this);
    if (!listener->listen(control->localAddress(), 0)) {
        finishCurrent(true, listener->errorString());
        return;
    }
    connect(listener, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* incoming = listener->nextPendingConnection()) {
            // Only the server we talk to may open the data connection.
            if (data || incoming->peerAddress() != control->peerAddress()) {
                incoming->abort();
                incoming->deleteLater();
                continue;
            }
            data = incoming;
            data->setParent(this);
            connect(data, &QTcpSocket::readyRead, this, &FtpClient::onDataReadyRead);
            connect(data, &QTcpSocket::bytesWritten, this, &FtpClient::onDataBytesWritten);
            connect(data, &QTcpSocket::disconnected, this, &FtpClient::onDataDisconnected);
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

void FtpClient::onDataConnected() {
    if (transferMode == Passive && step == Step::DataSetup) beginTransfer();
    else if (current.command == Put && transferAccepted)
        onDataBytesWritten();
}

void FtpClient::onDataReadyRead() {
    watchdog.start();
    listing += data->readAll();
    if (listing.size() > (64 << 20)) finishCurrent(true, tr("The listing is too long."));
}

void FtpClient::onDataBytesWritten() {
    if (!running || current.command != Put || !data || !transferAccepted) return;
    watchdog.start();
    if (data->bytesToWrite() > 0) return;
    if (!current.device || current.device->atEnd()) {
        if (data->state() == QAbstractSocket::ConnectedState) data->disconnectFromHost();
        return;
    }
    const QByteArray chunk = current.device->read(64 * 1024);
    if (chunk.isEmpty()) {
        data->disconnectFromHost();
        return;
    }
    data->write(chunk);
    sent += chunk.size();
    emit dataTransferProgress(sent, total);
}

void FtpClient::onDataDisconnected() {
    dataClosed = true;
    if (data) listing += data->readAll();
    maybeFinishTransfer();
}

void FtpClient::maybeFinishTransfer() {
    if (!running || !transferDone) return;
    if (!dataClosed && data && data->state() != QAbstractSocket::UnconnectedState) return;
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

void FtpClient::closeData() {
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
