/*
 * Manages context-menu entries as one desktop file per pair of type and verb, with that file as
 * the record of registration. Registering, testing and removing all take the path from
 * shellMenuFile, so they meet at the same file.
 */
#include "app/ui/mainwindow/shellmenu.h"

#include "app/platform/programfiles.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

namespace {

// Apart from "Directory", the type is written unchanged, so it must already be a MIME type.
QString mimeTypeOf(const QString& type) {
    return type == QLatin1String("Directory") ? QStringLiteral("inode/directory") : type;
}

// Keeps a name usable as a desktop-file value on one line.
QString oneLine(QString text) {
    // A line break inside a value would start a new line of the desktop file, which could be read
    // as another key or group.
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

}  // namespace

// The slash of a MIME type is replaced so that it adds no folder level: image/png with verb Open
// gives brimsel-image_png-open.desktop. Lower-casing makes verbs that differ only in case share
// one file.
QString shellMenuFile(const QString& type, const QString& verb) {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QString name = QStringLiteral("brimsel-%1-%2.desktop").arg(type, verb).toLower();
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return data + QStringLiteral("/kio/servicemenus/") + name;
}

QString desktopExecArgument(const QString& argument) {
    // Inside double quotes the Exec rules escape '"', '`', '$' and '\' with a
    // backslash; '%' is doubled for the field codes. The string rules of the
    // file then double every backslash once more.
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%')) quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    // This has to follow the loop, so that the backslashes added there are doubled too: a$b
    // becomes "a\$b" and then "a\\$b", and a single backslash ends up as four.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return oneLine(quoted);
}

bool shellMenuRegistered(const QString& type, const QString& verb) {
    QFile file(shellMenuFile(type, verb));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // "Name=" has five characters, so an entry whose name is empty does not count as
        // registered.
        if (line.startsWith(QLatin1String("Name=")) && line.size() > 5) return true;
    }
    return false;
}

bool registerShellMenu(const QString& type, const QString& verb, const QString& text) {
    const QString path = shellMenuFile(type, verb);
    if (!QDir().mkpath(QFileInfo(path).path())) return false;
    // The text goes to a temporary file that replaces the old entry only on commit; a failure
    // before that leaves the old entry in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    const QString program = programFilePath();
    QTextStream out(&file);
    out.setCodec("UTF-8");
    out << "[Desktop Entry]\n"
        << "Type=Service\n"
        << "MimeType=" << mimeTypeOf(type) << ";\n"
        << "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
        << "Actions=" << oneLine(verb) << ";\n\n"
        << "[Desktop Action " << oneLine(verb) << "]\n"
        << "Name=" << oneLine(text) << "\n"
        << "Icon=brimsel\n"
        << "Exec=" << desktopExecArgument(program) << " %f\n";
    // The stream buffers its text, which must reach the file before commit.
    out.flush();
    return file.commit();
}

// An entry that does not exist counts as removed.
bool unregisterShellMenu(const QString& type, const QString& verb) {
    const QString path = shellMenuFile(type, verb);
    return !QFile::exists(path) || QFile::remove(path);
}
