/*
 * Validates an email job and sends it over SMTP, trying again after failures that may pass. Each
 * attempt runs one connection inside a local event loop, so the caller blocks until the attempt
 * ends. Incoming bytes are cut into whole replies, and each reply moves a state machine one step:
 * greeting, EHLO, optional STARTTLS, login, envelope, message, QUIT. The handlers share one
 * result, and the first failure recorded there is kept when the socket later closes or times out.
 * Anything that ends an attempt emits finished, which releases the waiting loop.
 */
#include "app/delivery/smtpclient.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include "app/core/settings/appsettings.h"

namespace {

bool hasLineBreak(const QString& s) { return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n')); }

// An address goes between angle brackets in MAIL FROM and RCPT TO: nothing in
// it may close the brackets, add a parameter or end the command.
bool addressUsable(const QString& address) {
    // This is no full syntax check: it asks for an @ and then refuses only the characters that
    // could break the command line.
    if (address.isEmpty() || !address.contains(QLatin1Char('@'))) return false;
    // The bound 0x21 covers the control characters and the space, and 0x7f is DEL. An address such
    // as "a@b> X=1" fails at the bracket, before its tail could be read as a parameter. Characters
    // beyond ASCII pass.
    for (QChar c : address)
        if (c.unicode() < 0x21 || c.unicode() == 0x7f || c == QLatin1Char('<') || c == QLatin1Char('>')) return false;
    return true;
}

}  // namespace

// Stops at the first problem and puts its text in *error, which may be null. User and password are
// not checked here, because an empty user is a valid setup: the session then goes on without
// logging in.
bool SmtpConfig::validate(QString* error) const {
    auto fail = [error](const QString& text) {
        if (error) *error = text;
        return false;
    };
    if (server.isEmpty()) return fail(SmtpClient::tr("Missing SMTP server"));
    if (port < 1 || port > 65535) return fail(SmtpClient::tr("Invalid SMTP port: %1").arg(port));
    if (!addressUsable(sender)) return fail(SmtpClient::tr("Invalid sender address: '%1'").arg(sender));
    if (!addressUsable(recipient)) return fail(SmtpClient::tr("Invalid recipient address: '%1'").arg(recipient));
    if (subject.isEmpty()) return fail(SmtpClient::tr("Missing email subject"));
    // A line break in a header value would start a header of its own.
    if (hasLineBreak(subject)) return fail(SmtpClient::tr("Line break in the email subject"));
    for (const QString& path : attachments) {
        const QFileInfo info(path);
        if (!info.exists()) return fail(SmtpClient::tr("Attachment file does not exist: %1").arg(path));
        if (!info.isReadable()) return fail(SmtpClient::tr("Attachment file not readable: %1").arg(path));
        // The limit holds for each file on its own, not for their sum. The size is shown in units
        // of 1048576 bytes with one decimal, so 31457280 bytes read as 30.0 MB.
        if (info.size() > kSmtpMaxAttachment)
            return fail(SmtpClient::tr("Attachment file too large (>25MB): %1 (%2 MB)")
                            .arg(path)
                            .arg(double(info.size()) / 1048576.0, 0, 'f', 1));
        if (info.isDir()) return fail(SmtpClient::tr("Path is a directory, not a file: %1").arg(path));
    }
    if (security != SmtpNoEncryption && !QSslSocket::supportsSsl())
        return fail(SmtpClient::tr("SSL/TLS support not available in this Qt version"));
    return true;
}

// Takes a plain int, so a value outside the enumeration is possible and gets the default text.
QString smtpErrorTypeName(int type) {
    switch (type) {
    case SmtpNoError: return QStringLiteral("No error");
    case SmtpConnectionError: return QStringLiteral("Connection error");
    case SmtpAuthenticationError: return QStringLiteral("Authentication error");
    case SmtpSslError: return QStringLiteral("SSL/TLS error");
    case SmtpProtocolError: return QStringLiteral("SMTP protocol error");
    case SmtpTimeoutError: return QStringLiteral("Timeout");
    case SmtpFileError: return QStringLiteral("File error");
    case SmtpUnknownError: return QStringLiteral("Unknown error");
    default: return QStringLiteral("Undefined error type");
    }
}

// The two leading spaces line the text up with the detail lines of SmtpResult::report. Types
// without a case of their own, SmtpUnknownError among them, get the advice to check the logs.
QString smtpErrorAdvice(int type) {
    switch (type) {
    case SmtpConnectionError: return QStringLiteral("  Advice: Check your network connection and SMTP server settings");
    case SmtpAuthenticationError: return QStringLiteral("  Advice: Check your login credentials");
    case SmtpSslError: return QStringLiteral("  Advice: SSL certificate issue - check SSL/TLS configuration");
    case SmtpProtocolError: return QStringLiteral("  Advice: SMTP protocol error - check configuration");
    case SmtpTimeoutError: return QStringLiteral("  Advice: Server not responding - try again later");
    case SmtpFileError: return QStringLiteral("  Advice: Check that attached files exist and are accessible");
    default: return QStringLiteral("  Advice: Check logs for more details");
    }
}

// Advice set for the particular failure wins over the general advice for its type. The missing
// STARTTLS case relies on this, since the general SSL text speaks of certificates.
QString smtpResultAdvice(const SmtpResult& result) {
    return result.advice.isEmpty() ? smtpErrorAdvice(result.type) : QStringLiteral("  Advice: ") + result.advice;
}

void SmtpResult::report() const {
    debugLine(QStringLiteral("=== EMAIL SEND ==="));
    if (success) {
        debugLine({"SUCCESS:", message});
    } else {
        debugLine({"FAILED:", message});
        debugLine({"  Error type:", smtpErrorTypeName(type)});
        // The code stays 0 when the server never answered or its reply did not start with a
        // number; there is then no reply worth printing.
        if (code > 0) {
            debugLine({"  SMTP code:", code});
            debugLine({"  Server response:", reply.trimmed()});
        }
        debugLine(smtpResultAdvice(*this));
    }
    debugLine(QString(32, QLatin1Char('=')));
}

SmtpClient::SmtpClient(QObject* parent) : QObject(parent) {}
SmtpClient::~SmtpClient() = default;

// Makes one attempt and returns when it has ended. The object can be used again for the next
// attempt because everything the handlers read is reset first; a leftover state or result type
// would make them misread the new session.
SmtpResult SmtpClient::send(const SmtpConfig& cfg) {
    config = cfg;
    result = SmtpResult();
    state = SmtpState::Connecting;
    incoming.clear();
    message.clear();
    extensions.clear();
    tlsUpgrade = false;
    // Checked again at each attempt, since a file can vanish between validation and sending or
    // while waiting for a retry. No socket exists yet, so returning here leaves nothing to clean
    // up.
    for (const QString& path : config.attachments)
        if (!QFileInfo::exists(path)) {
            result.type = SmtpFileError;
            result.message = tr("File not found: %1").arg(path);
            return result;
        }

    socket = new QSslSocket(this);
    // Only these two proxy types are handed on; with another type the socket keeps its own default
    // proxy setting.
    if (config.proxy.type() == QNetworkProxy::Socks5Proxy || config.proxy.type() == QNetworkProxy::HttpProxy)
        socket->setProxy(config.proxy);
    connect(socket, &QSslSocket::connected, this, &SmtpClient::onConnected);
    connect(socket, &QSslSocket::disconnected, this, &SmtpClient::onDisconnected);
    connect(socket, &QSslSocket::readyRead, this, &SmtpClient::onReadyRead);
    connect(socket, &QAbstractSocket::errorOccurred, this,
            &SmtpClient::onError);
    connect(socket, &QSslSocket::encrypted, this, &SmtpClient::onEncrypted);
    connect(socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), this, &SmtpClient::onSslErrors);

    // A socket may report its end before the loop runs.
    bool over = false;
    QEventLoop loop;
    // The flag is needed besides quit(), because quitting a loop that has not started has no
    // effect: exec() would then wait until the timer fires. The loop is the context object, so the
    // connection ends with it and the captured locals are not used after this call.
    connect(this, &SmtpClient::finished, &loop, [&over, &loop] {
        over = true;
        loop.quit();
    });

    debugLine({"Connecting to", config.server + QLatin1Char(':') + QString::number(config.port)});
    if (config.security == SmtpImplicitTls)
        socket->connectToHostEncrypted(config.server, quint16(config.port), QIODevice::ReadWrite,
                                       QAbstractSocket::AnyIPProtocol);
    else
        socket->connectToHost(config.server, quint16(config.port), QIODevice::ReadWrite,
                              QAbstractSocket::AnyIPProtocol);

    QTimer timer;
    timer.setSingleShot(true);
    // The order of these two connections matters: slots run in the order they were connected, so
    // onTimeout writes the result before the loop is told to quit.
    connect(&timer, &QTimer::timeout, this, &SmtpClient::onTimeout);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // One limit for the whole attempt, from connecting to the answer to QUIT. It is not restarted
    // when data arrives.
    timer.start(kSmtpAttemptMs);
    if (!over) loop.exec();
    timer.stop();

    // Late signals of this socket must not touch the next attempt.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    // The null pointer marks that no attempt is running; abort(), onTimeout() and onError() test
    // for it.
    socket = nullptr;
    // The composed mail is overwritten before its buffer is released.
    message.fill('\0');
    message.clear();
    return result;
}

void SmtpClient::onTimeout() {
    // An answer already known (a refusal, a delivered message) is what the user sees.
    if (!result.success && result.type == SmtpNoError) {
        result.type = SmtpTimeoutError;
        result.message = tr("Timeout while sending the email");
    }
    // Aborting can emit disconnected at once, so the result has to be complete before this line.
    if (socket) socket->abort();
}

// Ends the attempt from the reply side. Replies still buffered are dropped, and the emitted signal
// lets send() go on to tear the socket down.
void SmtpClient::endSession() {
    incoming.clear();
    emit finished();
}

// Has an effect only while send() is waiting. The result is written before the socket is aborted,
// so signals raised by that find a type already set and keep it. sendEmailWithRetries recognises
// this exact message and makes no further attempt, although a connection error would otherwise be
// retried.
void SmtpClient::abort() {
    if (!socket) return;
    result.success = false;
    result.type = SmtpConnectionError;
    result.message = tr("Sending aborted");
    socket->abort();
    emit finished();
}

void SmtpClient::onConnected() {
    debugLine(QStringLiteral("Connected to server"));
    // With implicit TLS the handshake comes first, so the greeting is awaited only from
    // onEncrypted on. In the other modes the server speaks right after the connection is made.
    if (config.security != SmtpImplicitTls) state = SmtpState::Greeting;
}

void SmtpClient::onEncrypted() {
    debugLine(QStringLiteral("SSL connection established"));
    // Two handshakes end here: the STARTTLS upgrade, after which the client speaks first with a
    // new EHLO, and implicit TLS, where the server's greeting is still to come.
    if (tlsUpgrade) {
        // RFC 3207: the session starts afresh, extensions included.
        tlsUpgrade = false;
        extensions.clear();
        state = SmtpState::Ehlo;
        sendCommand(QStringLiteral("EHLO localhost"));
    } else {
        state = SmtpState::Greeting;
    }
}

// Collects the reasons and does not call ignoreSslErrors, so Qt gives up the handshake. The socket
// error that follows finds the type already set and leaves this more precise message in place.
void SmtpClient::onSslErrors(const QList<QSslError>& errors) {
    QStringList texts;
    debugLine(QStringLiteral("SSL errors:"));
    for (const QSslError& e : errors) {
        debugLine(e.errorString());
        texts << e.errorString();
    }
    result.success = false;
    result.type = SmtpSslError;
    result.message = tr("SSL errors: %1").arg(texts.join(QStringLiteral("; ")));
}

// Releases the waiting loop without touching the result, since a disconnect also follows a
// successful QUIT.
void SmtpClient::onDisconnected() {
    debugLine(QStringLiteral("Disconnected from server"));
    emit finished();
}

// Turns a socket error into a result type, which also decides about a retry: the types set here
// are connection error and timeout, and both are tried again.
void SmtpClient::onError(QAbstractSocket::SocketError error) {
    const QString text = socket ? socket->errorString() : QString();
    debugLine({"Socket error:", text});
    // The server closing after a delivered message, or an error already
    // explained by the certificate check, keeps the result.
    if (result.success || result.type != SmtpNoError) {
        emit finished();
        return;
    }
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        result.type = SmtpConnectionError;
        result.message = tr("Connection refused by the server %1:%2").arg(config.server).arg(config.port);
        break;
    case QAbstractSocket::HostNotFoundError:
        result.type = SmtpConnectionError;
        result.message = tr("SMTP server not found: %1").arg(config.server);
        break;
    case QAbstractSocket::SocketTimeoutError:
        result.type = SmtpTimeoutError;
        result.message = tr("Connection timed out");
        break;
    case QAbstractSocket::NetworkError:
        result.type = SmtpConnectionError;
        result.message = tr("Network error: %1").arg(text);
        break;
    default:
        result.type = SmtpConnectionError;
        result.message = tr("Socket error (%1): %2").arg(int(error)).arg(text);
        break;
    }
    emit finished();
}

// Gathers bytes until at least one whole reply is there, then handles the replies one at a time.
// Data may arrive split or joined, so one call can handle none, one or several.
void SmtpClient::onReadyRead() {
    incoming += socket->readAll();
    // A reply is complete when its last line (code and a space) has ended;
    // a read may stop anywhere inside it.
    for (;;) {
        int start = 0;
        int end = -1;
        while (start < incoming.size()) {
            const int nl = incoming.indexOf('\n', start);
            if (nl < 0) break;
            const QByteArray line = incoming.mid(start, nl - start);
            start = nl + 1;
            // A hyphen after the code means more lines follow. For "250-host", "250-STARTTLS",
            // "250 HELP" the first two lines are passed over and the third sets end just behind
            // its newline. A line shorter than four characters also closes the reply.
            if (line.size() < 4 || line.at(3) != '-') {
                end = start;
                break;
            }
        }
        if (end < 0) {
            // A peer that never ends a line cannot grow the buffer without end.
            if (incoming.size() > 1 << 20) incoming.clear();
            return;
        }
        const QString text = QString::fromUtf8(incoming.left(end)).trimmed();
        incoming.remove(0, end);
        const bool inAuth = state == SmtpState::AuthLogin || state == SmtpState::AuthUser ||
                            state == SmtpState::AuthPassword || state == SmtpState::AuthPlain;
        // While logging in, only the three characters of the code go to the log, not the server's
        // text.
        if (inAuth) debugLine({"Server:", text.left(3)});
        else
            debugLine({"Server:", text});
        handleReply(text);
        // Handling a reply can end the session and empty the buffer, so the loop must not go on
        // reading after a failure.
        if (!socket || result.type != SmtpNoError) return;
    }
}

// Adds the CRLF that ends an SMTP command, so callers pass the bare line. Every command that
// carries the user name or password must set secret, or it lands in the log in readable form.
void SmtpClient::sendCommand(const QString& line, bool secret) {
    if (secret) debugLine(QStringLiteral("Client: <hidden>"));
    else
        debugLine({"Client:", line});
    socket->write(line.toUtf8() + "\r\n");
}

// Reached by two ways: after a successful login, or straight from EHLO when no user is configured.
void SmtpClient::sendMailFrom() {
    sendCommand(QStringLiteral("MAIL FROM:<%1>").arg(config.sender));
    state = SmtpState::MailFrom;
}

void SmtpClient::startAuthentication() {
    // LOGIN unless the server names its mechanisms and LOGIN is not among them
    // while PLAIN is.
    QStringList mechanisms;
    // The extension lines were upper-cased when stored, so plain comparisons are enough. Both
    // prefixes are five characters long, hence mid(5): "AUTH PLAIN CRAM-MD5" gives PLAIN and
    // CRAM-MD5, and PLAIN is chosen as LOGIN is missing.
    for (const QString& ext : extensions)
        if (ext.startsWith(QLatin1String("AUTH ")) || ext.startsWith(QLatin1String("AUTH=")))
            mechanisms += ext.mid(5).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!mechanisms.isEmpty() && !mechanisms.contains(QLatin1String("LOGIN")) &&
        mechanisms.contains(QLatin1String("PLAIN"))) {
        // The PLAIN token is an empty authorization identity, the user and the password, with a
        // zero byte before each of the last two. User "a" with password "b" gives the bytes 00 61
        // 00 62, sent as AGEAYg==.
        QByteArray token;
        token.append('\0');
        token.append(config.user.toUtf8());
        token.append('\0');
        token.append(config.password.toUtf8());
        sendCommand(QStringLiteral("AUTH PLAIN ") + QString::fromLatin1(token.toBase64()), true);
        token.fill('\0');
        state = SmtpState::AuthPlain;
        return;
    }
    sendCommand(QStringLiteral("AUTH LOGIN"), true);
    state = SmtpState::AuthLogin;
}

// Fills the result for a refused step. Setting a type other than SmtpNoError is what makes
// handleReply end the session afterwards.
void SmtpClient::recordFailure(int type, const QString& step, int code, const QString& reply) {
    result.type = type;
    result.message = tr("%1 (Code: %2, Reply: %3)").arg(step).arg(code).arg(reply);
    result.code = code;
    result.reply = reply;
}

// Takes one complete reply and decides by the current state which code is expected. The expected
// code sends the next command and moves the state; another one records a failure, except in the
// Connecting and Quit states.
void SmtpClient::handleReply(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    const QString last = lines.last().trimmed();
    if (last.size() < 3) return;
    bool numeric = false;
    // The code is read from the last line of a reply. Text without a number becomes code 0, which
    // matches no expected code and so counts as a refusal of the current step.
    int code = last.left(3).toInt(&numeric);
    if (!numeric) code = 0;
    // Kept for every reply, not just for refusals, so a connection lost later still reports the
    // last thing the server said.
    result.code = code;
    result.reply = text;

    switch (state) {
    case SmtpState::Connecting: return;
    case SmtpState::Greeting:
        if (code == 220) {
            sendCommand(QStringLiteral("EHLO localhost"));
            state = SmtpState::Ehlo;
        } else {
            recordFailure(SmtpProtocolError, tr("SMTP connection failed"), code, text);
        }
        break;
    case SmtpState::Ehlo:
        if (code == 250) {
            extensions.clear();
            // The first line holds the server's own greeting and is skipped. From the others the
            // code and its separator are cut: "250-STARTTLS" becomes "STARTTLS".
            for (int i = 1; i < lines.size(); ++i) extensions << lines.at(i).trimmed().mid(4).toUpper();
            // Nothing but EHLO goes over a plain connection unless the user
            // chose no encryption: a STARTTLS stripped on the way is refused.
            if (!socket->isEncrypted() && config.security != SmtpNoEncryption) {
                if (extensions.contains(QLatin1String("STARTTLS"))) {
                    sendCommand(QStringLiteral("STARTTLS"));
                    state = SmtpState::StartTls;
                } else {
                    recordFailure(SmtpSslError,
                                  tr("The server does not offer STARTTLS: the connection would not be encrypted"),
                                  code, text);
                    // No certificate was looked at: the upgrade itself is missing.
                    result.advice = tr("The server offers no STARTTLS - choose SSL/TLS (implicit TLS, often port "
                                       "465), or a server that offers STARTTLS");
                }
            } else if (!config.user.isEmpty()) {
                startAuthentication();
            } else {
                sendMailFrom();
            }
        } else {
            recordFailure(SmtpProtocolError, tr("EHLO command failed"), code, text);
        }
        break;
    case SmtpState::StartTls:
        if (code == 220) {
            // Tells onEncrypted that this handshake belongs to an upgrade, so it must be set
            // before the handshake starts. The next step is taken there, not here.
            tlsUpgrade = true;
            socket->startClientEncryption();
        } else {
            recordFailure(SmtpProtocolError, tr("STARTTLS command failed"), code, text);
        }
        break;
    case SmtpState::AuthLogin:
        if (code == 334) {
            // AUTH LOGIN asks twice with code 334: the first answer is the user name, the second
            // the password, each in base64.
            sendCommand(QString::fromLatin1(config.user.toUtf8().toBase64()), true);
            state = SmtpState::AuthUser;
        } else {
            recordFailure(SmtpAuthenticationError, tr("Authentication failed (AUTH)"), code, text);
        }
        break;
    case SmtpState::AuthUser:
        if (code == 334) {
            sendCommand(QString::fromLatin1(config.password.toUtf8().toBase64()), true);
            state = SmtpState::AuthPassword;
        } else {
            recordFailure(SmtpAuthenticationError, tr("Invalid username"), code, text);
        }
        break;
    case SmtpState::AuthPassword:
    // Both login methods end with the same answer, 235, and go on in the same way.
    case SmtpState::AuthPlain:
        if (code == 235) sendMailFrom();
        else
            recordFailure(SmtpAuthenticationError, tr("Invalid password"), code, text);
        break;
    case SmtpState::MailFrom:
        if (code == 250) {
            sendCommand(QStringLiteral("RCPT TO:<%1>").arg(config.recipient));
            state = SmtpState::RcptTo;
        } else {
            recordFailure(SmtpProtocolError, tr("Sender address rejected"), code, text);
        }
        break;
    case SmtpState::RcptTo:
        if (code == 250) {
            // The message is built before DATA: a part that cannot be read
            // ends the session without sending an incomplete mail.
            const QByteArray boundary =
                "----=_Part_" + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
            // composeMessage reports an unreadable part through the type in result. That type is
            // still SmtpNoError here, because the session would have ended at an earlier failure.
            message = composeMessage(config, boundary, &result);
            if (result.type != SmtpNoError) {
                sendCommand(QStringLiteral("QUIT"));
                break;
            }
            sendCommand(QStringLiteral("DATA"));
            state = SmtpState::Data;
        } else {
            recordFailure(SmtpProtocolError, tr("Recipient address rejected"), code, text);
        }
        break;
    case SmtpState::Data:
        if (code == 354) {
            debugLine({"Client: <message of", message.size(), "bytes>"});
            // Nothing is added to the bytes here, so the composed message has to bring the line
            // with the single dot that ends the data.
            socket->write(message);
            state = SmtpState::Body;
        } else {
            recordFailure(SmtpProtocolError, tr("DATA command failed"), code, text);
        }
        break;
    case SmtpState::Body:
        if (code == 250) {
            sendCommand(QStringLiteral("QUIT"));
            // The 250 after the body means the server has accepted the mail, so success is fixed
            // before QUIT is answered. A dropped connection or a timeout from here on does not
            // turn it into a failure, and no retry sends the mail twice.
            result.success = true;
            result.type = SmtpNoError;
            result.message = tr("Email sent successfully");
            state = SmtpState::Quit;
        } else {
            recordFailure(SmtpProtocolError, tr("Failed to send email body"), code, text);
        }
        break;
    // The answer to QUIT, whatever its code, closes the connection; the disconnected signal then
    // ends the attempt.
    case SmtpState::Quit: socket->disconnectFromHost(); return;
    }
    // A refusal is the answer: it is shown at once, not after the peer hangs up.
    if (result.type != SmtpNoError && socket) endSession();
}

// Sends with up to the given number of attempts and returns the result of the last one. A caller
// that passes its own client can stop a running attempt through abort(); otherwise a local client
// is used. With attempts below 1 nothing is sent and the default result comes back.
SmtpResult sendEmailWithRetries(const SmtpConfig& config, int attempts, SmtpClient* given) {
    SmtpResult result;
    QString error;
    if (!config.validate(&error)) {
        result.type = SmtpProtocolError;
        result.message = SmtpClient::tr("Validation failed: %1").arg(error);
        return result;
    }
    SmtpClient own;
    SmtpClient& client = given ? *given : own;
    int waitSeconds = 0;
    for (int i = 1; i <= attempts; ++i) {
        debugLine(QStringLiteral("=== ATTEMPT %1/%2 ===").arg(i).arg(attempts));
        result = client.send(config);
        if (result.success) {
            debugLine({"Email sent successfully on attempt", i});
            break;
        }
        debugLine({"Attempt", i, "failed:", result.message});
        // Must come before the type check: an abort carries the connection error type, which would
        // count as retryable.
        if (result.message == SmtpClient::tr("Sending aborted")) break;
        // Only failures that may pass by themselves are tried again. A refused login, a protocol
        // or certificate error or a missing file would fail the same way next time.
        const bool retryable = result.type == SmtpConnectionError || result.type == SmtpTimeoutError ||
                               result.type == SmtpUnknownError;
        if (!retryable) {
            debugLine(QStringLiteral("Non-recoverable error type, stopping attempts"));
            break;
        }
        if (i < attempts) {
            // The wait grows by two seconds each time and is skipped after the last attempt: three
            // failed attempts wait 2 and then 4 seconds. The sleep blocks the calling thread, so
            // its events are not handled meanwhile.
            waitSeconds += 2;
            debugLine(QStringLiteral("Waiting %1 seconds before next attempt...").arg(waitSeconds));
            QThread::sleep(static_cast<unsigned long>(waitSeconds));
        }
    }
    return result;
}
