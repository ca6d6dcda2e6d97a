#pragma once
// A script's "Output" and "Options" attributes as batch parameters, for the
// headless batch, which has no window to take its output rules from.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "app/actions/actionparams.h"
#include "app/core/formatoptions.h"
#include "app/core/formatsettings.h"
#include "app/engine/convertcodes.h"
#include "app/engine/scriptvalue.h"

// The destination folder text as the user typed it, made usable: surrounding
// blanks are dropped, '\' to '/', a leading "~" or "~/" is the home folder, a
// leading "$NAME" or "${NAME}" the variable's value, a bare drive gets its
// '/', the first %NAME% pair is expanded from the environment when set and
// not empty. A "~user", or a leading '$' naming no set variable, cannot be
// used: the result is empty and *problem (when given) says why.
QString expandOutputFolder(const QString& text, QString* problem = nullptr);

// The output format a script's attributes ask for: JPEG when "format" is
// absent, -1 (each input keeps its format) when it is empty, as the window
// writes it then, and -1 too for a short name that no format has.
int scriptOutputFormat(const ActionParams& outputAttributes);

// The short names (upper case) of the writable formats a refused format name
// most likely meant: those whose file extensions hold it ("JPG" -> JPEG),
// else those spelt within one or two letters of it. Empty when none is near.
QStringList nearestWritableFormatNames(const QString& name);

// The keys a preset's Output and Options take: kind, range and the starting
// value a preset that leaves the key out means, in the window and headless.
const ActionParamRule* presetOutputRules();
const ActionParamRule* presetOptionsRules();
// The keys of one format element (any letter case), starting at a fresh
// write-options record's values; an empty table for a writer without
// settings of its own, null for a name that is no format.
const ActionParamRule* formatElementRules(const QString& elementName);

// Applies each format element of a script, in order, to the write options;
// element names are matched in lower case (JPEG applies to "jpeg").
void applyScriptFormatSettings(const QList<FormatSettingsEntry>& formats, WriteOptions* options);
// A preset's write settings: every field a format element governs at its
// starting value, then the preset's elements; both doors load presets so.
void applyPresetFormatSettings(const QList<FormatSettingsEntry>& formats, WriteOptions* options);

// What makes one format element of a script unusable: a name that is no
// format, an attribute its writer does not take, or a value outside the
// key's range; the text names element, attribute, value and what is
// allowed. Empty when the element fits.
QString formatSettingsProblem(const QString& elementName, const FormatSettingsParams& params);

// What the output part of a script asks for that no run could honour, one
// sentence each: a format element's problem, an Output or Options number or
// switch it cannot take, an unknown output format or one without a writer,
// a Windows drive path as output folder.
QStringList scriptOutputProblems(const QList<FormatSettingsEntry>& formats, const ActionParams& output,
                                 const ActionParams& options);

// Sets the fields of any batch-parameter record with the batch's field
// names from the attributes; fields without an attribute keep their value.
// "archive", "email", "ftp" and the window's after-batch switches are not
// batch settings and are passed over.
template <class Params>
void applyScriptOutputRules(const ActionParams& output, const ActionParams& options, Params* p) {
    p->format = scriptOutputFormat(output);
    if (const QVariant* v = output.find("folder")) p->folder = expandOutputFolder(v->toString());
    if (const QVariant* v = output.find("filename")) p->fileNameTemplate = v->toString();
    if (const QVariant* v = output.find("case")) p->nameCase = nameCaseOf(scriptTextToInt(*v));
    if (const QVariant* v = output.find("startIndex")) p->startIndex = scriptTextToInt(*v);
    if (const QVariant* v = options.find("overwrite")) p->overwrite = overwritePolicyOf(scriptTextToInt(*v));
    const struct {
        const char* key;
        bool Params::*field;
    } switches[] = {
        {"orgDate", &Params::keepOriginalDate}, {"keepMeta", &Params::keepMetadata},
        {"keepICC", &Params::keepIcc},          {"keepFolder", &Params::keepFolder},
        {"checkFilesize", &Params::keepSmaller}, {"keepParentFolder", &Params::keepParentFolder},
        {"keepExtension", &Params::keepExtension}, {"delOrg", &Params::deleteOriginal},
        {"multipage", &Params::multipage},      {"allPages", &Params::allPages},
    };
    for (const auto& s : switches)
        if (const QVariant* v = options.find(s.key)) p->*(s.field) = scriptTextToBool(*v);
}
