#pragma once
// The text form of action and output parameters as scripts carry them, and
// the list entries the action panels hand to the script writer.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "app/actions/actionparams.h"

class ProcessBase;

// A value's text in a script: numbers in decimal (doubles in their shortest
// round-trip form), "true"/"false", colours "#rrggbb" or "#aarrggbb" when not
// opaque (an invalid colour as empty text), texts unchanged.
QString scriptValueText(const QVariant& value);
// A switch read back: false for empty text, "0" and "false" in any case.
bool scriptTextToBool(const QVariant& value);
// A decimal integer read back; anything that is no number reads as 0.
int scriptTextToInt(const QVariant& value);
// A colour read back from its '#' form (or a colour variant); invalid otherwise.
RgbaColour scriptTextToColor(const QVariant& value);

// Why a script file could not hold the parameters: a text (or a list's
// entry) with a character XML cannot carry, such as a control character
// other than tab and the line ends; empty when it could.
QString unwritableTextProblem(const ActionParams& params);

// A parameter with several values: each value followed by a comma.
QString joinParamValues(const QStringList& values);
// The values of such a parameter, empty parts skipped.
QStringList splitParamValues(const QVariant& value);

// One entry of the action list as a script element: the element name and the
// panel's parameters plus the list entry's own state keys.
struct ScriptAction {
    QString elementName;
    ActionParams params;
};

// The entry of prototype with the panel's parameters. "active" = false is
// added only for an unchecked entry and "_collapse" = false only for a
// collapsed one, so an ordinary entry carries exactly the panel's keys.
ScriptAction scriptActionFor(const ProcessBase* prototype, const ActionParams& params, bool checked,
                             bool collapsed);
// The list state an entry read from a script asks for.
bool scriptActionChecked(const ActionParams& params);
bool scriptActionCollapsed(const ActionParams& params);
