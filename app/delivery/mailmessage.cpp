// The text written after DATA: headers, a plain-text part and one base64
// part per attachment, with RFC 2047 subjects, RFC 2231 file names and lines
// no longer than RFC 5322 allows.
#include "app/delivery/smtpclient.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include "app/core/settings/appsettings.h"

namespace {

const char kCrLf[] = "\r\n";
// RFC 5322's limit for a line, without its CR LF.
const int kMaxLine = 998;

bool isAscii(const QByteArray& bytes) {
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// "Subject: " and the value; non-ASCII or over-long values as RFC 2047
// encoded words of at most 75 characters, one per folded line.
QByteArray subjectHeader(const QString& subject) {
    const QByteArray utf8 = subject.toUtf8();
    // 9 is the length of "Subject: ", so a value of up to 69 bytes goes out as it is on a line of
    // 78.
    if (isAscii(utf8) && utf8.size() + 9 <= 78) return "Subject: " + utf8;
    QByteArray out = "Subject:";
    // 45 bytes give 60 base64 characters: 72 with the "=?UTF-8?B?" frame.
    int pos = 0;
    while (pos < utf8.size()) {
        int take = std::min(45, int(utf8.size()) - pos);
        // Never split a UTF-8 sequence between two words.
        while (take > 0 && pos + take < utf8.size() && (static_cast<unsigned char>(utf8.at(pos + take)) & 0xC0) == 0x80)
            --take;
        // A later word starts on a new line with a blank, which makes it a continuation of the
        // header. Decoders drop the white space between neighbouring encoded words, so the text
        // joins up again.
        if (pos) out += kCrLf;
        out += " =?UTF-8?B?" + utf8.mid(pos, take).toBase64() + "?=";
        pos += take;
    }
    return out;
}

// A parameter value: quoted when plain printable ASCII, else RFC 2231's
// percent-encoded UTF-8 ("name*=utf-8''...").
QByteArray parameter(const char* name, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    bool plain = true;
    for (char c : utf8) {
        const unsigned char u = static_cast<unsigned char>(c);
        // A quote or backslash would need escaping inside the quoted form, so one of them is
        // enough to choose the percent form.
        if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') plain = false;
    }
    if (plain && utf8.size() < 900) return QByteArray(name) + "=\"" + utf8 + '"';
    QByteArray encoded;
    static const char hex[] = "0123456789ABCDEF";
    for (char c : utf8) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                          c == '.' || c == '-' || c == '_' || c == '~';
        if (keep) encoded += c;
        else {
            encoded += '%';
            encoded += hex[u >> 4];
            encoded += hex[u & 15];
        }
    }
    // "é.pdf" as name becomes name*=utf-8''%C3%A9.pdf.
    return QByteArray(name) + "*=utf-8''" + encoded;
}

// Quoted-printable (RFC 2045) for a text with a line too long for 8bit.
QByteArray quotedPrintable(const QByteArray& text) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    int column = 0;
    for (int i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text.at(i));
        // Only a full CR LF pair is a line break, which is what crlfText delivers. A lone CR is
        // encoded as =0D like other control bytes.
        if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n') {
            out += kCrLf;
            ++i;
            column = 0;
            continue;
        }
        QByteArray piece;
        // A blank at the end of a line may be stripped in transit, so there it is written as =20.
        // The end of the text counts as a line end too.
        const bool nextIsBreak = i + 1 >= text.size() || text.at(i + 1) == '\r';
        if ((c >= 33 && c <= 126 && c != '=') || (c == ' ' && !nextIsBreak)) piece = QByteArray(1, char(c));
        else {
            piece = "=";
            piece += hex[c >> 4];
            piece += hex[c & 15];
        }
        // 75 characters plus the "=" of the soft break make the 76 that quoted-printable allows. A
        // piece moves to the next line whole: at column 74, "=C3" would reach 77, so the break
        // comes before it and no escape is torn apart.
        if (column + piece.size() > 75) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    }
    return out;
}

// Bare line feeds become CR LF.
QByteArray crlfText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + utf8.size() / 20);
    for (int i = 0; i < utf8.size(); ++i) {
        // "a\nb" gains a CR, while "a\r\nb" passes unchanged and does not get a second one.
        if (utf8.at(i) == '\n' && (i == 0 || utf8.at(i - 1) != '\r')) out += '\r';
        out += utf8.at(i);
    }
    return out;
}

bool hasLongLine(const QByteArray& text) {
    int start = 0;
    while (start <= text.size()) {
        int nl = text.indexOf('\n', start);
        if (nl < 0) nl = text.size();
        // The count runs up to the line feed and so includes the CR, hence the extra one: 998
        // characters and a CR give 999 and still pass.
        if (nl - start > kMaxLine + 1) return true;
        start = nl + 1;
    }
    return false;
}

// The text part's headers and body, 8bit unless a line is too long.
QByteArray textPart(const QString& text) {
    // Line ends are converted first, because both the length check and the quoted-printable form
    // count on CR LF.
    const QByteArray body = crlfText(text);
    QByteArray out = "Content-Type: text/plain; charset=utf-8\r\n";
    if (hasLongLine(body)) out += "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + quotedPrintable(body);
    else
        out += "Content-Transfer-Encoding: 8bit\r\n\r\n" + body;
    return out;
}

// RFC 5321's transparency: a line that starts with "." gets one more.
QByteArray dotStuffed(const QByteArray& message) {
    QByteArray out;
    out.reserve(message.size() + 64);
    bool lineStart = true;
    for (char c : message) {
        // Without this, a line holding just "." would end the message early. The receiving server
        // takes the added dot off again.
        if (lineStart && c == '.') out += '.';
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

}  // namespace

// An empty return means failure, with the reason in *result. A finished part is never empty, even
// for a file of no bytes, since it holds its boundary line and headers.
QByteArray SmtpClient::attachmentPart(const QString& path, const QByteArray& boundary, SmtpResult* result) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        debugLine({"Cannot open attachment:", path});
        result->type = SmtpFileError;
        result->message = QStringLiteral("Impossible d'ouvrir le fichier: %1").arg(path);
        return QByteArray();
    }
    const QString mime = QMimeDatabase().mimeTypeForFile(path).name();
    // Checked before reading, so that a file over the limit is not loaded into memory.
    if (file.size() > kSmtpMaxAttachment) {
        result->type = SmtpFileError;
        result->message = QStringLiteral("Fichier trop volumineux (>25MB): %1").arg(path);
        return QByteArray();
    }
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // Only the last part of the path is sent, which keeps local folder names out of the message.
    // Without a slash, lastIndexOf gives -1 and the whole path is the name.
    const QString name = path.mid(slash + 1);
    QByteArray part = "--" + boundary + kCrLf;
    part += "Content-Type: " + mime.toLatin1() + ";\r\n " + parameter("name", name) + kCrLf;
    part += "Content-Transfer-Encoding: base64\r\n";
    part += "Content-Disposition: attachment;\r\n " + parameter("filename", name) + kCrLf;
    part += kCrLf;
    const QByteArray content = file.readAll();
    // readAll returns what it got even after an error, so only this check keeps a cut-off
    // attachment from being sent.
    if (file.error() != QFileDevice::NoError) {
        result->type = SmtpFileError;
        result->message = QStringLiteral("Erreur lors de la lecture du fichier: %1").arg(file.errorString());
        return QByteArray();
    }
    const QByteArray encoded = content.toBase64();
    // Two bytes of line end for every 76 characters come to size / 38; the 4 cover a shorter last
    // line and the closing CR LF.
    part.reserve(part.size() + encoded.size() + encoded.size() / 38 + 4);
    for (int pos = 0; pos < encoded.size(); pos += 76) {
        part += encoded.mid(pos, 76);
        part += kCrLf;
    }
    part += kCrLf;
    return part;
}

// The boundary comes from the caller and must not occur as a delimiter line in the text. One
// attachment that fails makes the whole result empty, so no message goes out without it.
QByteArray SmtpClient::composeMessage(const SmtpConfig& config, const QByteArray& boundary, SmtpResult* result) {
    QByteArray msg;
    msg += "From: " + config.sender.toUtf8() + kCrLf;
    msg += "To: " + config.recipient.toUtf8() + kCrLf;
    msg += subjectHeader(config.subject) + kCrLf;
    msg += "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1() + kCrLf;
    msg += "MIME-Version: 1.0\r\n";
    if (config.attachments.isEmpty()) {
        // The part's headers simply continue those of the message, and the boundary is not used.
        msg += textPart(config.text);
    } else {
        msg += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
        msg += "This is a multi-part message in MIME format.\r\n\r\n";
        msg += "--" + boundary + kCrLf;
        msg += textPart(config.text) + "\r\n\r\n";
        for (const QString& path : config.attachments) {
            const QByteArray part = attachmentPart(path, boundary, result);
            if (part.isEmpty()) return QByteArray();
            msg += part;
        }
        // The two dashes at the end mark the last delimiter; without them a reader would expect
        // another part.
        msg += "--" + boundary + "--";
    }
    // Dots are doubled before the terminator is added, or its own dot would be doubled and the
    // server would go on waiting for the end.
    QByteArray out = dotStuffed(msg);
    // The leading CR LF finishes the last line, which may lack one, so that the dot stands alone
    // on its line.
    out += "\r\n.\r\n";
    return out;
}
