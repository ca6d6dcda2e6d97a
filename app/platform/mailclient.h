#pragma once
// Hands a message with attachments to the desktop's mail client, which shows
// it for the user to review and send: xdg-email run with an argument list.
// Shaped after the mail-session interface the e-mail job expects: logon,
// send, logoff, and a last error code (xdg-email's exit status).
#include <QString>
#include <QStringList>

struct MapiMail {
    QStringList to;
    QStringList cc;
    QStringList bcc;
    QString subject;
    QString body;
    QStringList attachmentPaths;
    QStringList attachmentNames;  // empty, or one per path; the hand-off shows file names as they are
};

class MapiSession {
public:
    // program: the hand-off tool by absolute path; empty looks xdg-email up
    // on the search path.
    explicit MapiSession(const QString& program = QString());
    ~MapiSession();

    bool isAvailable() const { return !tool.isEmpty(); }
    // No login exists here: a session is held whenever the tool is there.
    bool logon(const QByteArray& profile, const QByteArray& password, quintptr window);
    // True when the tool accepted the message. Addresses that could change
    // what the tool does (an option, a mailto query, white space) are left
    // out with a diagnostic line.
    bool send(const MapiMail& mail);
    bool logoff();
    unsigned lastError() const { return error; }

    // Milliseconds the tool may take before it is stopped.
    static constexpr int kTimeLimitMs = 60000;

private:
    QString tool;
    bool session = false;
    unsigned error = 0;
};

// An address the hand-off may pass on unchanged.
bool mailAddressUsable(const QString& address);
