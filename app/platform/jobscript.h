#pragma once
// The window's job as a script the system's shell runs: here a POSIX shell
// script that hands the job's preset to "brimsel -cli". Every value from the
// user or a file is quoted for the shell, so that none can add a command.
#include <QByteArray>
#include <QString>
#include <QStringList>

// The save dialog's filter for the script, and the ending its name gets.
QString jobScriptFilter();
QString jobScriptSuffix();

// bytes in single quotes, each ' written as '\'': inert for the shell
// whatever they hold (blanks, $, `, ;, line breaks).
QByteArray shellQuoted(const QByteArray& bytes);

// The script: it writes preset (the job's preset XML) to a private temporary
// file, runs program (the environment variable BRIMSEL, when set, names
// another) with "-cli", that file, the script's own arguments and then the
// files, removes the file again and ends with the batch's exit status.
QByteArray jobScriptText(const QString& program, const QByteArray& preset, const QStringList& files);

// Writes the script to path and makes it executable for whoever may read
// it; false, with the system's reason in *error, when it cannot.
bool writeJobScript(const QString& path, const QByteArray& text, QString* error);
