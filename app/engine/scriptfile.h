#pragma once
// Script files (presets, ".qvb"): the action chain, the output rules and the
// per-format write settings as XML, with the older plain-text form as a
// fallback on reading.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "app/actions/actionparams.h"
#include "app/core/settings/formatsettings.h"
#include "app/engine/scriptlimits.h"
#include "app/engine/scriptvalue.h"

class ProcessBase;
class QIODevice;
class QXmlStreamReader;

// One format's write settings as a script carries them; the element name is
// the format's short name, upper case on writing.
typedef FormatSettingsEntry FormatSettings;

// The reader's tree of one XML element.
struct ScriptElement {
    QString name;
    QMap<QString, QVariant> attributes;  // sorted by name
    QList<ScriptElement> children;
    QString text;  // character data directly inside, whitespace-only pieces dropped
};

bool writeScript(QIODevice* device, const QString& name, const QList<ScriptAction>& actions,
                 const QList<FormatSettings>& formatSettings, const ActionParams& outputAttributes,
                 const ActionParams& optionsAttributes);

// The returned entries refer to the catalogue's prototypes, each with every
// key its action takes (completeActionParams fills those left out). A device
// that cannot be opened gives no actions and leaves the out values as they were.
QList<ActionInstance> readScriptFromDevice(QIODevice* device, QString* name, const QList<ProcessBase*>& catalogue,
                                           QList<FormatSettings>* formatSettings, ActionParams* outputAttributes,
                                           ActionParams* optionsAttributes);
// Either form; a file that is no XML at all is read as a legacy script. The
// actions come with every key their action takes, as readScriptFromDevice's.
// A file over kMaxScriptBytes, nested too deep or declaring entities gives
// nothing: no actions and empty out lists. *problems (when given) collects
// what makes the script unusable, each with its reason: a file that cannot be
// opened, is empty, binary or (as XML) not UTF-8; broken XML with line and
// column; no script root; elements or commands naming no known action;
// attributes their action does not take; parameter values their action refuses.
// *notes (when given) names what a usable plain-text script passes over:
// each word that is no command, with its line.
QList<ActionInstance> loadScriptFile(const QString& path, QString* name, const QList<ProcessBase*>& catalogue,
                                     QList<FormatSettings>* formatSettings, ActionParams* outputAttributes,
                                     ActionParams* optionsAttributes, QStringList* problems = nullptr,
                                     QStringList* notes = nullptr);

// A preset as the window and the headless batch both take it.
struct PresetContent {
    QString name;
    QList<ActionInstance> actions;
    QList<FormatSettings> formats;
    ActionParams output, options;
    QStringList problems;  // each makes the preset unusable; used by neither door, not even in part
    QStringList notes;     // what a usable preset passes over; both doors say it
};
// Reads a preset with loadScriptFile and checks its output part
// (scriptOutputProblems); a file that names neither an action nor an output
// is a problem too, since it would convert every input to JPEG beside itself.
PresetContent readPreset(const QString& path, const QList<ProcessBase*>& catalogue);
// The report of an unusable preset, one line for the file, then one line per
// problem; the headless batch prints it and the window shows it.
QString presetRefusalText(const QString& path, const QStringList& problems);

// *ok (when given) turns false when the root nests deeper than
// kMaxScriptDepth; then no actions are returned.
QList<ActionInstance> readScriptBody(QXmlStreamReader& reader, const QList<ProcessBase*>& catalogue,
                                     QList<FormatSettings>* formatSettings, ActionParams* outputAttributes,
                                     ActionParams* optionsAttributes, bool* ok = nullptr,
                                     QStringList* problems = nullptr);
// False when the element nests deeper than kMaxScriptDepth.
bool readXmlElementTree(QXmlStreamReader& reader, ScriptElement* out);

// The file's base name: after the last '/', before the last '.'.
QString scriptBaseName(const QString& path);
