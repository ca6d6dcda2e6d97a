/*
 * Turns a message into an argument list for xdg-email and runs that tool, waiting for it to end.
 * The constructor settles the tool's path once, and an empty path makes logon() and send() return
 * false. send() itself depends on that path alone, not on a held session. Its outcome stays in the
 * error field until a later logon() or send() changes it.
 */
#include "app/platform/mailclient.h"

#include "app/platform/debuglog.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

bool mailAddressUsable(const QString& address) {
    // A leading '-' would let the address pass for an option of the tool.
    if (address.isEmpty() || address.startsWith(QLatin1Char('-'))) return false;
    for (QChar c : address) {
        // '?', '&' and '#' would add fields (an attachment, a body) to the
        // mailto URI that the tool builds.
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c == QLatin1Char('?') || c == QLatin1Char('&') ||
            c == QLatin1Char('#') || c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char(','))
            return false;
    }
    return true;
}

MapiSession::MapiSession(const QString& program) {
    const QString found = program.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("xdg-email")) : program;
    const QFileInfo info(found);
    if (found.isEmpty() || !info.isAbsolute() || !info.isExecutable()) {
        debugPrintf("MAIL : Mapi is not installed on this computer\n");
        return;
    }
    tool = info.absoluteFilePath();
}

MapiSession::~MapiSession() { logoff(); }

bool MapiSession::logon(const QByteArray&, const QByteArray&, quintptr) {
    logoff();
    session = isAvailable();
    if (session) error = 0;
    return session;
}

bool MapiSession::logoff() {
    const bool held = session;
    session = false;
    return held;
}

bool MapiSession::send(const MapiMail& mail) {
    if (!isAvailable()) return false;
    QStringList args{QStringLiteral("--utf8")};
    // With an option, the option is repeated before each address; with an empty one the addresses
    // stand bare, as the main recipients do. A refused address is skipped and the rest still go.
    auto addresses = [&](const QStringList& list, const QString& option, QStringList* out) {
        for (const QString& entry : list) {
            if (entry.isEmpty()) continue;
            if (!mailAddressUsable(entry)) {
                debugPrintf("MAIL : Failed to resolve the name: %s, Error:%d\n", entry.toLocal8Bit().constData(), 1);
                error = 1;
                continue;
            }
            if (!option.isEmpty()) *out << option;
            *out << entry;
        }
    };
    QStringList recipients;
    addresses(mail.cc, QStringLiteral("--cc"), &args);
    addresses(mail.bcc, QStringLiteral("--bcc"), &args);
    if (!mail.subject.isEmpty()) args << QStringLiteral("--subject") << mail.subject;
    if (!mail.body.isEmpty()) args << QStringLiteral("--body") << mail.body;
    // An absolute path begins with '/', so a file named -x cannot be taken for an option.
    for (const QString& path : mail.attachmentPaths) args << QStringLiteral("--attach") << QFileInfo(path).absoluteFilePath();
    addresses(mail.to, QString(), &recipients);
    args += recipients;

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(tool, args);
    // Up to 10 seconds to start, then kTimeLimitMs to finish; this blocks the calling thread.
    bool done = process.waitForStarted(10000) && process.waitForFinished(kTimeLimitMs);
    if (!done && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
    }
    // A tool that did not start, ran out of time or crashed has no usable exit status, so 0xff
    // stands in for it.
    const unsigned code = done && process.exitStatus() == QProcess::NormalExit ? unsigned(process.exitCode()) : 0xffu;
    if (code != 0) {
        debugPrintf("MAIL : Failed to send mail message, Error:%x\n", code);
        error = code;
        return false;
    }
    // Also clears the 1 that a skipped address set above.
    error = 0;
    return true;
}
