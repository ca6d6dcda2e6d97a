#pragma once
// The arguments of the command-line converter that describe one configured
// action, for the exported batch file.
#include <QByteArray>
#include <QString>

#include "app/actions/actionparams.h"

// The argument text of the action named actionName (its untranslated name)
// with params, as Latin-1 ('?' for other characters); empty for actions with
// no command-line counterpart.
QByteArray actionCommandLineArgs(const char* actionName, const ActionParams& params);

// value as one double-quoted argument of a batch-file command line, so that
// no value can end the argument, add an option or start another command:
// quotes doubled, backslash runs before a quote doubled, '%' doubled, line
// breaks and other control characters as blanks.
QString quotedCommandArgument(const QString& value);
