#pragma once
// The arguments of the command-line converter that describe one configured
// action, for the exported batch file.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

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

// The pieces each action's command line is made of (its record's commandLine).
namespace cmdline {
QString integer(int64_t v);
// General form, six significant digits, no trailing zeros.
QString decimal(double v);
// A number as it is stored: integers without a decimal point, others in the
// general form.
QString storedNumber(const ActionParams& params, const char* key);
QString intOf(const ActionParams& params, const char* key);
QString decimalOf(const ActionParams& params, const char* key);
// Red, green and blue of key's colour; an invalid colour gives 0 0 0.
QStringList rgbOf(const ActionParams& params, const char* key);
// The anchor's word (top-left .. bottom-right) of codes 0..8; fallback for others.
QString positionWord(int position, const char* fallback);
// x' = t^3 x 127 with t = (x + 127) / 127 - 1 in single precision, truncated.
int cubicResponse(int x);
}  // namespace cmdline
