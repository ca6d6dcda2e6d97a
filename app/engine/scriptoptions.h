#pragma once
// A script's "Output" and "Options" attributes as batch parameters, for the
// headless batch, which has no window to take its output rules from.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "app/actions/actionparams.h"
#include "app/core/settings/formatoptions.h"
#include "app/core/settings/formatsettings.h"
#include "app/core/settings/settingstable.h"
#include "app/engine/convertcodes.h"
#include "app/engine/scriptvalue.h"

// The destination folder text as the user typed it, made usable: surrounding
// blanks are dropped, '\' to '/', a leading "~" or "~/" is the home folder, a
// leading "$NAME" or "${NAME}" the variable's value, a bare drive gets its
// '/', and every %NAME% pair the variable's value. A "~user", or a leading
// '$' or a %NAME% naming no set variable, cannot be used: the result is empty
// and *problem (when given) says why.
QString expandOutputFolder(const QString& text, QString* problem = nullptr);

// The output format a script's attributes ask for: JPEG when "format" is
// absent, -1 (each input keeps its format) when it is empty, as the window
// writes it then, and -1 too for a short name that no format has.
int scriptOutputFormat(const ActionParams& outputAttributes);

// The short names (upper case) of the writable formats a refused format name
// most likely meant: those whose file extensions hold it ("JPG" -> JPEG),
// else those spelt within one or two letters of it. Empty when none is near.
QStringList nearestWritableFormatNames(const QString& name);

// What a preset's Output and Options mean where they leave a key out, in the
// window and headless. A destination (folder, email, archive, ftp) left out
// is no destination (a null text: no starting value): results go beside
// each input.
struct PresetOutput {
    QString folder, email, archive, ftp;
    QString filename = QStringLiteral("");
    int32_t nameCase = CaseUnchanged;
    int32_t startIndex = 1;
    QString format = QStringLiteral("JPEG");
};
struct PresetOptions {
    int32_t overwrite = OverwriteSkip;
    bool orgDate = false;
    bool keepMeta = true;
    bool keepICC = true;
    bool keepFolder = false;
    bool checkFilesize = false;
    bool keepParentFolder = false;
    bool keepExtension = false;
    bool delOrg = false;
    bool multipage = false;
    bool allPages = false;
    // The window's steps after a batch; the headless batch passes them over.
    bool openExplorer = false;
    bool beep = false;
    bool openBrowser = false;
    bool clearItems = false;
};
// The keys of Output and Options, each with its member and range.
const std::vector<SettingsRow<PresetOutput>>& presetOutputRows();
const std::vector<SettingsRow<PresetOptions>>& presetOptionsRows();
// The key a preset carries a member of Output or Options under.
template <class T>
const char* presetKey(T PresetOutput::*member) {
    return settingsRowOf(presetOutputRows(), member)->key;
}
template <class T>
const char* presetKey(T PresetOptions::*member) {
    return settingsRowOf(presetOptionsRows(), member)->key;
}

// The same keys as rules: kind, range and starting value.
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
    using Out = PresetOutput;
    p->format = scriptOutputFormat(output);
    if (const QVariant* v = output.find(presetKey(&Out::folder))) p->folder = expandOutputFolder(v->toString());
    if (const QVariant* v = output.find(presetKey(&Out::filename))) p->fileNameTemplate = v->toString();
    if (const QVariant* v = output.find(presetKey(&Out::nameCase))) p->nameCase = nameCaseOf(scriptTextToInt(*v));
    if (const QVariant* v = output.find(presetKey(&Out::startIndex))) p->startIndex = scriptTextToInt(*v);
    if (const QVariant* v = options.find(presetKey(&PresetOptions::overwrite)))
        p->overwrite = overwritePolicyOf(scriptTextToInt(*v));
    // The batch's name for each switch of Options; the key is the row's.
    const struct {
        bool PresetOptions::*option;
        bool Params::*field;
    } switches[] = {
        {&PresetOptions::orgDate, &Params::keepOriginalDate}, {&PresetOptions::keepMeta, &Params::keepMetadata},
        {&PresetOptions::keepICC, &Params::keepIcc},          {&PresetOptions::keepFolder, &Params::keepFolder},
        {&PresetOptions::checkFilesize, &Params::keepSmaller},
        {&PresetOptions::keepParentFolder, &Params::keepParentFolder},
        {&PresetOptions::keepExtension, &Params::keepExtension}, {&PresetOptions::delOrg, &Params::deleteOriginal},
        {&PresetOptions::multipage, &Params::multipage},      {&PresetOptions::allPages, &Params::allPages},
    };
    for (const auto& s : switches)
        if (const QVariant* v = options.find(presetKey(s.option)))
            p->*(s.field) = scriptTextToBool(*v);
}
