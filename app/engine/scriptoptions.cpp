/*
 * Turns the output part of a script into a usable folder path, a format index and write options,
 * and words the reasons why such a part cannot be honoured. The keys, ranges and starting values
 * of Output and Options come from row tables tied to record members; those rows, and the keys of
 * the format elements, are turned into rule tables that the checks run against.
 * scriptOutputProblems brings the checks together and changes no settings. The applying functions
 * return no reasons, so a caller that needs them has to run the check as well. The state kept
 * between calls is the row and rule tables, built on first use and held from then on, because
 * callers receive plain pointers into them.
 */
#include "app/engine/scriptoptions.h"

#include <QByteArray>
#include <QDir>
#include <QStringList>
#include <QVector>

#include <map>
#include <memory>
#include <mutex>

#include "lib/core/format_table.h"

namespace {
bool isNameStart(QChar c) { return c == QLatin1Char('_') || (c.unicode() < 128 && c.isLetter()); }
bool isNameChar(QChar c) { return isNameStart(c) || (c.unicode() < 128 && c.isDigit()); }

// "~", "~/..." and a leading "$NAME" or "${NAME}", as a shell would expand
// them; what cannot be expanded is refused rather than made a folder of
// that name.
QString expandLeadingHomeOrVariable(const QString& folder, QString* problem) {
    // A lone "~" passes, since there is no second character to test; "~/pics" keeps its "/pics"
    // behind the home path; "~bob/pics" is refused, with "~bob" quoted in the message.
    if (folder.startsWith(QLatin1Char('~'))) {
        if (folder.size() > 1 && folder.at(1) != QLatin1Char('/')) {
            *problem = QStringLiteral("\"%1\" names another user's home folder: write the folder in full")
                           .arg(folder.section(QLatin1Char('/'), 0, 0));
            return folder;
        }
        return QDir::homePath() + folder.mid(1);
    }
    if (!folder.startsWith(QLatin1Char('$'))) return folder;
    const bool braced = folder.startsWith(QLatin1String("${"));
    // Index of the first character after "$" or "${". The scan below moves it to the first
    // character that cannot belong to the name: for "${HOME}/x" from 2 to 6, for "$HOME/x" from 1
    // to 5.
    int end = braced ? 2 : 1;
    if (end < folder.size() && isNameStart(folder.at(end)))
        while (end < folder.size() && isNameChar(folder.at(end))) ++end;
    const QString name = folder.mid(braced ? 2 : 1, end - (braced ? 2 : 1));
    // An unclosed brace is marked with -1. This has to follow the extraction of the name, which
    // still needs the real end.
    if (braced && (end >= folder.size() || folder.at(end) != QLatin1Char('}'))) end = -1;
    if (name.isEmpty() || end < 0) {
        *problem = QStringLiteral("\"%1\" names no environment variable").arg(folder);
        return folder;
    }
    const QByteArray value = qgetenv(name.toLatin1().constData());
    // A variable that is set but empty is refused like an unset one; otherwise "$NAME/out" would
    // turn into "/out" at the root of the file system.
    if (value.isEmpty()) {
        *problem = QStringLiteral("the environment variable %1 is not set").arg(name);
        return folder;
    }
    // The braced form skips its closing brace as well: "${HOME}/x" goes on at index 7, "$HOME/x"
    // at index 5.
    return QString::fromLocal8Bit(value) + folder.mid(braced ? end + 1 : end);
}

// Every %NAME% pair, from left to right, as Windows expands them; a '%' that
// opens no name ("50%", "%a b%") stays as it is. A name that is not set is
// refused, as a leading $NAME is, rather than made a folder of that name.
QString expandPercentVariables(const QString& folder, QString* problem) {
    QString out;
    int at = 0;
    // Text before "at" is already in "out". Each turn that does not leave the loop moves "at"
    // forward to the closing '%' or past it, so the loop ends.
    while (at < folder.size()) {
        const int open = folder.indexOf(QLatin1Char('%'), at);
        if (open < 0) break;
        const int close = folder.indexOf(QLatin1Char('%'), open + 1);
        if (close < 0) break;
        const QString name = folder.mid(open + 1, close - open - 1);
        // An empty name, as in "%%", is no name, so both signs stay in the text.
        bool isName = !name.isEmpty() && isNameStart(name.at(0));
        for (const QChar c : name) isName = isName && isNameChar(c);
        if (!isName) {
            // The second '%' may open a name of its own.
            out += folder.mid(at, close - at);
            // Goes on at the second '%' itself, not behind it: in "%a b%c%" the pair around "a b"
            // is copied as text, and the sign at index 4 then opens the name "c".
            at = close;
            continue;
        }
        const QByteArray value = qgetenv(name.toLatin1().constData());
        if (value.isEmpty()) {
            *problem = QStringLiteral("the environment variable %1 is not set").arg(name);
            return folder;
        }
        // The value goes straight to the output and is not scanned again, so a '%' inside it stays
        // as it is.
        out += folder.mid(at, open - at) + QString::fromLocal8Bit(value);
        at = close + 1;
    }
    return out + folder.mid(at);
}
}  // namespace

QString expandOutputFolder(const QString& text, QString* problem) {
    QString unused;
    // The helpers write to the text without a null check, and an empty text is the sign of success
    // below. It therefore needs a target even when the caller gives none, and must be cleared of
    // anything left from an earlier call.
    if (!problem) problem = &unused;
    problem->clear();
    QString folder = text.trimmed();
    if (folder.isEmpty()) return folder;
    // Has to come before the expansion, which looks for '/' only: "~\pics" would otherwise be
    // taken for another user's home.
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    folder = expandLeadingHomeOrVariable(folder, problem);
    if (!problem->isEmpty()) return QString();
    // Without the slash, Windows reads "D:" as the current folder of that drive, not its root.
    // Coming after the leading expansion, this also covers a variable whose value is just "D:".
    if (folder.size() == 2 && folder.at(1) == QLatin1Char(':')) folder += QLatin1Char('/');
    folder = expandPercentVariables(folder, problem);
    if (!problem->isEmpty()) return QString();
    // Trimmed a second time because a variable's value may bring blanks of its own.
    return folder.trimmed();
}

namespace {
// Levenshtein distance: the fewest single-character insertions, deletions and replacements that
// turn one text into the other, so "jpg" to "jpeg" is 1. One row is enough; after turn i, row[j]
// is the distance between the first i characters of a and the first j of b.
int editDistance(const QString& a, const QString& b) {
    QVector<int> row(b.size() + 1);
    for (int j = 0; j <= b.size(); ++j) row[j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        // Holds the previous row's value at j - 1, which the single row has already overwritten by
        // the time it is needed.
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            row[j] = qMin(qMin(row[j] + 1, row[j - 1] + 1), diagonal + (a.at(i - 1) == b.at(j - 1) ? 0 : 1));
            diagonal = above;
        }
    }
    return row[b.size()];
}
}  // namespace

QStringList nearestWritableFormatNames(const QString& name) {
    const QString wanted = name.trimmed().toLower();
    QStringList byExtension, bySpelling;
    for (int i = 0; i < formatCount(); ++i) {
        const FormatEntry* entry = formatEntryAt(i);
        // A format that cannot be written is not proposed, since the check would refuse it in
        // turn.
        if (!entry || !entry->shortName || !formatCanWrite(i)) continue;
        const QString shortName = QString::fromLatin1(entry->shortName);
        const QString upper = shortName.toUpper();
        // The name is not proposed as a replacement for itself.
        if (shortName == wanted) continue;
        const QStringList extensions =
            QString::fromLatin1(entry->extensions ? entry->extensions : "").toLower().split(QLatin1Char(','));
        if (extensions.contains(wanted)) {
            // Several table entries may share a short name; it is listed once. The spelling test
            // allows 1 edit for names of two or three characters and 2 for longer ones, so "jpge"
            // still reaches "jpeg" with two replacements. A single character is not compared by
            // spelling, as it would be near too many short names.
            if (!byExtension.contains(upper)) byExtension << upper;
        } else if (wanted.size() >= 2 && editDistance(shortName, wanted) <= (wanted.size() > 3 ? 2 : 1)) {
            if (!bySpelling.contains(upper)) bySpelling << upper;
        }
    }
    // A file extension ("jpg", "tif") names its format better than spelling does.
    return byExtension.isEmpty() ? bySpelling : byExtension;
}

int scriptOutputFormat(const ActionParams& outputAttributes) {
    const QVariant* v = outputAttributes.find(presetKey(&PresetOutput::format));
    if (!v) return formatIndexByName("jpeg");
    const QString name = v->toString().trimmed().toLower();
    // The result -1 stands for an empty name and for an unknown one alike; scriptOutputProblems
    // tells them apart by reporting the unknown name.
    if (name.isEmpty()) return -1;
    return formatIndexByName(name.toLatin1().constData());
}

void applyScriptFormatSettings(const QList<FormatSettingsEntry>& formats, WriteOptions* options) {
    for (const FormatSettingsEntry& f : formats) options->applyFormatSettings(f.name.toLower(), f.params);
}

void applyPresetFormatSettings(const QList<FormatSettingsEntry>& formats, WriteOptions* options) {
    // Has to come first: without it, values from a preset loaded earlier would remain wherever
    // this one names no element, and done afterwards it would wipe out what the preset sets.
    options->resetFormatSettings();
    applyScriptFormatSettings(formats, options);
}

namespace {
// A rule table with the texts its starting values point into.
struct RuleTable {
    QString name;  // of a format element, lower case
    QList<QByteArray> starts;
    QVector<ActionParamRule> rules;  // ends with a null key

    // A null text has no starting value.
    void add(const char* key, ParamKind kind, double min, double max, const QVariant& start) {
        // A null text and an empty one differ here: PresetOutput's null folder gets no starting
        // value, while its empty filename starts as "".
        const bool none = start.type() == QVariant::String && start.toString().isNull();
        starts << (none ? QByteArray() : scriptValueText(start).toLatin1());
        // The "" is only a mark that a starting value exists. A pointer taken now could dangle,
        // because the list may still move its entries as it grows.
        rules.append({key, kind, min, max, none ? nullptr : ""});
    }
    // Points each rule at its text once the list no longer grows.
    void finish() {
        // The mark decides, not the stored text: constData() of a null QByteArray is not a null
        // pointer, so a rule without a starting value would otherwise appear to have an empty one.
        for (int i = 0; i < starts.size(); ++i)
            if (rules[i].start) rules[i].start = starts[i].constData();
        // Callers receive the bare pointer without a length, so this null key is what ends the
        // table for them.
        rules.append({nullptr, ParamKind::Integer, 0, 0});
    }
};

// The rules of schema rows, starting at a fresh record's values.
template <class Record>
RuleTable rulesOf(const std::vector<SettingsRow<Record>>& rows) {
    // Default-constructed, so the starting values come from the member initialisers of the record
    // and need no second list here.
    const Record fresh;
    RuleTable t;
    for (const SettingsRow<Record>& row : rows) {
        // The kind follows from the member's type: bool is a switch, QString a text, and whatever
        // else a row may point to is treated as an integer.
        const ParamKind kind = std::holds_alternative<bool Record::*>(row.member)      ? ParamKind::Switch
                               : std::holds_alternative<QString Record::*>(row.member) ? ParamKind::Text
                                                                                        : ParamKind::Integer;
        t.add(row.key, kind, row.min, row.max, settingsRowValue(row, fresh));
    }
    t.finish();
    return t;
}

// The rules of one format element (lower case) that has settings of its own.
std::unique_ptr<RuleTable> buildElementRules(const QString& name) {
    QList<FormatSettingKey> keys;
    formatSettingKeys(name, &keys);
    auto t = std::make_unique<RuleTable>();
    t->name = name;
    for (const FormatSettingKey& k : keys)
        t->add(k.name, k.isSwitch ? ParamKind::Switch : ParamKind::Integer, k.min, k.max, k.start);
    t->finish();
    return t;
}

// Just the end mark: a table without keys, distinct from the null pointer that means an unknown
// format.
const ActionParamRule kNoKeys[] = {{nullptr, ParamKind::Integer, 0, 0}};
}  // namespace

const ActionParamRule* formatElementRules(const QString& elementName) {
    // Each element's table is built when a script first names it (a preset
    // names one or two of them), and then kept where its rules point.
    static std::mutex mutex;
    // Entries are not removed, and the tables sit behind unique_ptr, so a returned pointer stays
    // valid after the lock is released and while other tables are added.
    static std::map<QString, std::unique_ptr<RuleTable>> tables;
    const QString name = elementName.toLower();
    {
        // Held over both the search and the building, so two threads asking for the same element
        // cannot build it twice or change the map under each other.
        const std::lock_guard<std::mutex> lock(mutex);
        auto it = tables.find(name);
        if (it == tables.end() && formatSettingsElements().contains(name, Qt::CaseInsensitive))
            it = tables.emplace(name, buildElementRules(name)).first;
        if (it != tables.end()) return it->second->rules.constData();
    }
    // A writer without settings of its own may still be named, with no keys.
    return formatIndexByName(name.toLatin1().constData()) >= 0 ? kNoKeys : nullptr;
}

QString formatSettingsProblem(const QString& elementName, const FormatSettingsParams& params) {
    // Null means no such format, while a writer without settings gives an empty table and goes on
    // to the key check, which can then refuse its attributes.
    const ActionParamRule* rules = formatElementRules(elementName);
    if (!rules) return QStringLiteral("unknown format element <%1>").arg(elementName);
    ActionParams values;
    for (const auto& p : params) values.valueRef(p.first.constData()) = p.second;
    // Values are checked once the keys have passed, so an element yields one message at most, the
    // key problem before the value problem.
    QString problem = paramKeyProblem(rules, values, nullptr, "this format");
    if (problem.isEmpty()) problem = paramRuleProblem(rules, values);
    return problem.isEmpty() ? problem : QStringLiteral("<%1>: %2").arg(elementName, problem);
}

namespace {
// True for "C:", "C:\x" and "C:/x"; false for "C:x", where no separator follows the colon, and for
// "ab:", whose second character is no colon.
bool isDrivePath(const QString& folder) {
    return folder.size() >= 2 && folder.at(0).isLetter() && folder.at(0).unicode() < 128 &&
           folder.at(1) == QLatin1Char(':') &&
           (folder.size() == 2 || folder.at(2) == QLatin1Char('\\') || folder.at(2) == QLatin1Char('/'));
}

}  // namespace

const std::vector<SettingsRow<PresetOutput>>& presetOutputRows() {
    using O = PresetOutput;
    // presetKey looks keys up here by member, so the code that reads a preset's attributes through
    // it follows a key changed in this table. The upper limit of startIndex, 1e9, fits the int32_t
    // member.
    static const std::vector<SettingsRow<O>> rows = {
        {"folder", &O::folder},
        {"email", &O::email},
        {"archive", &O::archive},
        {"ftp", &O::ftp},
        {"filename", &O::filename},
        {"case", &O::nameCase, {}, SettingsForm::Plain, SettingsSave::Yes, CaseUnchanged, CaseWords},
        {"startIndex", &O::startIndex, {}, SettingsForm::Plain, SettingsSave::Yes, 0, 1e9},
        {"format", &O::format},
    };
    return rows;
}

const std::vector<SettingsRow<PresetOptions>>& presetOptionsRows() {
    using O = PresetOptions;
    // Just overwrite carries a range of codes; the other rows point to bool members, from which
    // rulesOf makes switches.
    static const std::vector<SettingsRow<O>> rows = {
        {"overwrite", &O::overwrite, {}, SettingsForm::Plain, SettingsSave::Yes, OverwriteReplace, OverwriteRename},
        {"orgDate", &O::orgDate},
        {"keepMeta", &O::keepMeta},
        {"keepICC", &O::keepICC},
        {"keepFolder", &O::keepFolder},
        {"checkFilesize", &O::checkFilesize},
        {"keepParentFolder", &O::keepParentFolder},
        {"keepExtension", &O::keepExtension},
        {"delOrg", &O::delOrg},
        {"multipage", &O::multipage},
        {"allPages", &O::allPages},
        {"openExplorer", &O::openExplorer},
        {"beep", &O::beep},
        {"openBrowser", &O::openBrowser},
        {"clearItems", &O::clearItems},
    };
    return rows;
}

const ActionParamRule* presetOutputRules() {
    // Static because the returned pointer, and the starting texts its rules point to, must outlive
    // the call.
    static const RuleTable table = rulesOf(presetOutputRows());
    return table.rules.constData();
}

const ActionParamRule* presetOptionsRules() {
    static const RuleTable table = rulesOf(presetOptionsRows());
    return table.rules.constData();
}

QStringList scriptOutputProblems(const QList<FormatSettingsEntry>& formats, const ActionParams& output,
                                 const ActionParams& options) {
    QStringList problems;
    for (const FormatSettingsEntry& f : formats) {
        const QString problem = formatSettingsProblem(f.name, f.params);
        if (!problem.isEmpty()) problems << problem;
    }
    const struct {
        const char* element;
        const ActionParamRule* rules;
        const ActionParams* values;
    } parts[] = {{"Output", presetOutputRules(), &output}, {"Options", presetOptionsRules(), &options}};
    // Output and Options are checked separately, so a problem in one does not hide a problem in
    // the other; each adds one message at most.
    for (const auto& part : parts) {
        QString problem = paramKeyProblem(part.rules, *part.values, nullptr, part.element);
        if (problem.isEmpty()) problem = paramRuleProblem(part.rules, *part.values);
        if (!problem.isEmpty()) problems << QStringLiteral("<%1>: ").arg(QLatin1String(part.element)) + problem;
    }
    if (const QVariant* v = output.find(presetKey(&PresetOutput::format))) {
        const QString name = v->toString().trimmed();
        // An empty name is a valid request to keep each input's format, and an absent one means
        // JPEG, so neither is reported.
        if (!name.isEmpty()) {
            const int index = formatIndexByName(name.toLower().toLatin1().constData());
            // The nearest names are looked for only for a name that is refused.
            const auto hint = [&name] {
                const QStringList nearest = nearestWritableFormatNames(name);
                return nearest.isEmpty()
                           ? QString()
                           : QStringLiteral("; the nearest names it takes: %1").arg(nearest.join(QStringLiteral(", ")));
            };
            if (index < 0) problems << QStringLiteral("unknown output format \"%1\"").arg(name) + hint();
            else if (!formatCanWrite(index))
                problems << QStringLiteral("output format \"%1\" cannot be written").arg(name) + hint();
        }
    }
    if (const QVariant* v = output.find(presetKey(&PresetOutput::folder))) {
        QString problem;
        // Called for its problem text alone; the expanded folder is dropped, and
        // applyScriptOutputRules expands the text again when it fills the batch parameters.
        expandOutputFolder(v->toString(), &problem);
        // Tested on the text as written and ahead of the expansion problem, so "C:/%NAME%" with
        // NAME unset gives one message, about the drive path.
        if (isDrivePath(v->toString().trimmed()))
            problems << QStringLiteral("output folder \"%1\" is a Windows drive path").arg(v->toString());
        else if (!problem.isEmpty())
            problems << QStringLiteral("output folder \"%1\": %2").arg(v->toString(), problem);
    }
    return problems;
}
