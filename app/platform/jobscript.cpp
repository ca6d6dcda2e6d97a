/*
 * Builds a shell script that carries a job's preset and file names inside itself, and saves it as
 * an executable file. jobScriptText() assembles the text and passes each outside value through
 * shellQuoted(); writeJobScript() then stores those bytes unchanged, so quoting has to be finished
 * before it is called.
 */
#include "app/platform/jobscript.h"

#include <QFile>
#include <QSaveFile>

QString jobScriptFilter() { return QLatin1Char('*') + jobScriptSuffix(); }

QString jobScriptSuffix() { return QStringLiteral(".sh"); }

QByteArray shellQuoted(const QByteArray& bytes) {
    QByteArray out = bytes;
    // A single-quoted shell string cannot contain a quote, so each one closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    out.replace('\'', "'\\''");
    return '\'' + out + '\'';
}

QByteArray jobScriptText(const QString& program, const QByteArray& preset, const QStringList& files) {
    QByteArray text =
        "#!/bin/sh\n"
        "# A Brimsel job: runs the headless batch with the preset below.\n"
        "# BRIMSEL may name the program to run it with.\n"
        "brimsel=${BRIMSEL:-" + shellQuoted(QFile::encodeName(program)) + "}\n"
        "preset=$(mktemp \"${TMPDIR:-/tmp}/brimsel-job.XXXXXX\") || exit 2\n"
        "trap 'rm -f \"$preset\"' EXIT\n"
        "trap 'exit 130' INT\n"
        "trap 'exit 143' TERM\n"
        "printf '%s' " + shellQuoted(preset) + " >\"$preset\" || exit 2\n"
        // After "--" every argument is an input, whatever its name begins with.
        "\"$brimsel\" -cli \"$preset\" \"$@\"";
    if (!files.isEmpty()) {
        text += " --";
        for (const QString& file : files) text += " \\\n    " + shellQuoted(QFile::encodeName(file));
    }
    text += "\n";
    return text;
}

bool writeJobScript(const QString& path, const QByteArray& text, QString* error) {
    QSaveFile file(path);
    // Until commit() succeeds, a script already at path stays as it was; a short write skips the
    // commit.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    // Run as the readers may read it; the umask chose who reads.
    QFile::Permissions permissions = QFile::permissions(path);
    // Each read bit brings its execute bit: 0640 becomes 0750, 0600 becomes 0700.
    if (permissions & QFile::ReadOwner) permissions |= QFile::ExeOwner | QFile::ExeUser;
    if (permissions & QFile::ReadGroup) permissions |= QFile::ExeGroup;
    if (permissions & QFile::ReadOther) permissions |= QFile::ExeOther;
    if (!QFile::setPermissions(path, permissions)) {
        if (error) *error = QStringLiteral("its permissions cannot be set");
        return false;
    }
    return true;
}
