#pragma once
// The job as one command line of the command-line converter, written into a
// Windows batch file. Every value from the user or a file is quoted or
// escaped for the command interpreter, so that no value can add a command.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "app/actions/actionparams.h"
#include "app/core/settings/formatsettings.h"

// An action's argument bytes made inert for the command interpreter: '%'
// doubled, the operators & | < > ^ escaped with '^' outside double quotes,
// line breaks turned into blanks.
QByteArray escapeForCmd(const QByteArray& args);
// A file path in double quotes with '%' doubled; empty when the path holds
// a double quote or a line break, which no quoting could keep inert.
QByteArray quotePathForCmd(const QString& path);

// The whole line: "kestrine ", the actions' arguments, the output format's
// words (formatIndex -1: none) and the quoted files, each part ending in a blank.
// Files that cannot be quoted safely are left out and listed in *skipped.
QByteArray kestrineCommandLine(const QList<ActionInstance>& actions, int formatIndex,
                               const FormatSettingsParams& formatSettings, const QStringList& files,
                               QStringList* skipped = nullptr);
