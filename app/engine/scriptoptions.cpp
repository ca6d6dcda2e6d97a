#include "app/engine/scriptoptions.h"

#include <QByteArray>
#include <QDir>
#include <QStringList>
#include <QVector>

#include "lib/core/format_table.h"

namespace {
bool isNameStart(QChar c) { return c == QLatin1Char('_') || (c.unicode() < 128 && c.isLetter()); }
bool isNameChar(QChar c) { return isNameStart(c) || (c.unicode() < 128 && c.isDigit()); }

// "~", "~/..." and a leading "$NAME" or "${NAME}", as a shell would expand
// them; what cannot be expanded is refused rather than made a folder of
// that name.
QString expandLeadingHomeOrVariable(const QString& folder, QString* problem) {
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
    int end = braced ? 2 : 1;
    if (end < folder.size() && isNameStart(folder.at(end)))
        while (end < folder.size() && isNameChar(folder.at(end))) ++end;
    const QString name = folder.mid(braced ? 2 : 1, end - (braced ? 2 : 1));
    if (braced && (end >= folder.size() || folder.at(end) != QLatin1Char('}'))) end = -1;
    if (name.isEmpty() || end < 0) {
        *problem = QStringLiteral("\"%1\" names no environment variable").arg(folder);
        return folder;
    }
    const QByteArray value = qgetenv(name.toLatin1().constData());
    if (value.isEmpty()) {
        *problem = QStringLiteral("the environment variable %1 is not set").arg(name);
        return folder;
    }
    return QString::fromLocal8Bit(value) + folder.mid(braced ? end + 1 : end);
}
}  // namespace

QString expandOutputFolder(const QString& text, QString* problem) {
    QString unused;
    if (!problem) problem = &unused;
    problem->clear();
    QString folder = text.trimmed();
    if (folder.isEmpty()) return folder;
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    folder = expandLeadingHomeOrVariable(folder, problem);
    if (!problem->isEmpty()) return QString();
    if (folder.size() == 2 && folder.at(1) == QLatin1Char(':')) folder += QLatin1Char('/');
    const int open = folder.indexOf(QLatin1Char('%'));
    const int close = open >= 0 ? folder.indexOf(QLatin1Char('%'), open + 1) : -1;
    if (close > open) {
        const QString name = folder.mid(open + 1, close - open - 1);
        const QByteArray value = qgetenv(name.toLocal8Bit().constData());
        if (!name.isEmpty() && !value.isEmpty())
            folder.replace(QLatin1Char('%') + name + QLatin1Char('%'), QString::fromLocal8Bit(value));
    }
    return folder.trimmed();
}

namespace {
int editDistance(const QString& a, const QString& b) {
    QVector<int> row(b.size() + 1);
    for (int j = 0; j <= b.size(); ++j) row[j] = j;
    for (int i = 1; i <= a.size(); ++i) {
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
        if (!entry || !entry->shortName || !formatCanWrite(i)) continue;
        const QString shortName = QString::fromLatin1(entry->shortName);
        const QString upper = shortName.toUpper();
        if (shortName == wanted) continue;
        const QStringList extensions =
            QString::fromLatin1(entry->extensions ? entry->extensions : "").toLower().split(QLatin1Char(','));
        if (extensions.contains(wanted)) {
            if (!byExtension.contains(upper)) byExtension << upper;
        } else if (wanted.size() >= 2 && editDistance(shortName, wanted) <= (wanted.size() > 3 ? 2 : 1)) {
            if (!bySpelling.contains(upper)) bySpelling << upper;
        }
    }
    // A file extension ("jpg", "tif") names its format better than spelling does.
    return byExtension.isEmpty() ? bySpelling : byExtension;
}

int scriptOutputFormat(const ActionParams& outputAttributes) {
    const QVariant* v = outputAttributes.find("format");
    if (!v) return formatIndexByName("jpeg");
    const QString name = v->toString().trimmed().toLower();
    if (name.isEmpty()) return -1;
    return formatIndexByName(name.toLatin1().constData());
}

void applyScriptFormatSettings(const QList<FormatSettingsEntry>& formats, WriteOptions* options) {
    for (const FormatSettingsEntry& f : formats) options->applyFormatSettings(f.name.toLower(), f.params);
}

void applyPresetFormatSettings(const QList<FormatSettingsEntry>& formats, WriteOptions* options) {
    options->resetFormatSettings();
    applyScriptFormatSettings(formats, options);
}

namespace {
// One element's rules with the texts their starting values point into.
struct ElementRules {
    QString name;  // lower case
    QList<QByteArray> starts;
    QVector<ActionParamRule> rules;  // ends with a null key
};

QList<ElementRules> buildElementRules() {
    QList<ElementRules> tables;
    for (const QString& element : formatSettingsElements()) {
        QList<FormatSettingKey> keys;
        formatSettingKeys(element, &keys);
        ElementRules t;
        t.name = element.toLower();
        for (const FormatSettingKey& k : keys) t.starts << scriptValueText(k.start).toLatin1();
        for (int i = 0; i < keys.size(); ++i)
            t.rules.append({keys[i].name, keys[i].isSwitch ? ParamKind::Switch : ParamKind::Integer, keys[i].min,
                            keys[i].max, t.starts[i].constData()});
        t.rules.append({nullptr, ParamKind::Integer, 0, 0});
        tables << t;
    }
    return tables;
}

const ActionParamRule kNoKeys[] = {{nullptr, ParamKind::Integer, 0, 0}};
}  // namespace

const ActionParamRule* formatElementRules(const QString& elementName) {
    // Built once; QList keeps each element's texts where the rules point.
    static const QList<ElementRules> tables = buildElementRules();
    const QString name = elementName.toLower();
    for (const ElementRules& t : tables)
        if (t.name == name) return t.rules.constData();
    // A writer without settings of its own may still be named, with no keys.
    return formatIndexByName(name.toLatin1().constData()) >= 0 ? kNoKeys : nullptr;
}

QString formatSettingsProblem(const QString& elementName, const FormatSettingsParams& params) {
    const ActionParamRule* rules = formatElementRules(elementName);
    if (!rules) return QStringLiteral("unknown format element <%1>").arg(elementName);
    ActionParams values;
    for (const auto& p : params) values.valueRef(p.first.constData()) = p.second;
    QString problem = paramKeyProblem(rules, values, nullptr, "this format");
    if (problem.isEmpty()) problem = paramRuleProblem(rules, values);
    return problem.isEmpty() ? problem : QStringLiteral("<%1>: %2").arg(elementName, problem);
}

namespace {
bool isDrivePath(const QString& folder) {
    return folder.size() >= 2 && folder.at(0).isLetter() && folder.at(0).unicode() < 128 &&
           folder.at(1) == QLatin1Char(':') &&
           (folder.size() == 2 || folder.at(2) == QLatin1Char('\\') || folder.at(2) == QLatin1Char('/'));
}

// Every key of Output and Options: kind, range and what a preset that
// leaves it out means. A destination (folder, email, archive, ftp) left out
// is no destination: results go beside each input.
const ActionParamRule kOutputRules[] = {
    {"folder", ParamKind::Text, 0, 0},
    {"email", ParamKind::Text, 0, 0},
    {"archive", ParamKind::Text, 0, 0},
    {"ftp", ParamKind::Text, 0, 0},
    {"filename", ParamKind::Text, 0, 0, ""},
    {"case", ParamKind::Integer, CaseUnchanged, CaseWords, "0"},
    {"startIndex", ParamKind::Integer, 0, 1e9, "1"},
    {"format", ParamKind::Text, 0, 0, "JPEG"},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kOptionsRules[] = {
    {"overwrite", ParamKind::Integer, OverwriteReplace, OverwriteRename, "2"},
    {"orgDate", ParamKind::Switch, 0, 0, "false"},
    {"keepMeta", ParamKind::Switch, 0, 0, "true"},
    {"keepICC", ParamKind::Switch, 0, 0, "true"},
    {"keepFolder", ParamKind::Switch, 0, 0, "false"},
    {"checkFilesize", ParamKind::Switch, 0, 0, "false"},
    {"keepParentFolder", ParamKind::Switch, 0, 0, "false"},
    {"keepExtension", ParamKind::Switch, 0, 0, "false"},
    {"delOrg", ParamKind::Switch, 0, 0, "false"},
    {"multipage", ParamKind::Switch, 0, 0, "false"},
    {"allPages", ParamKind::Switch, 0, 0, "false"},
    // The window's steps after a batch; the headless batch passes them over.
    {"openExplorer", ParamKind::Switch, 0, 0, "false"},
    {"beep", ParamKind::Switch, 0, 0, "false"},
    {"openBrowser", ParamKind::Switch, 0, 0, "false"},
    {"clearItems", ParamKind::Switch, 0, 0, "false"},
    {nullptr, ParamKind::Integer, 0, 0},
};
}  // namespace

const ActionParamRule* presetOutputRules() { return kOutputRules; }
const ActionParamRule* presetOptionsRules() { return kOptionsRules; }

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
    } parts[] = {{"Output", kOutputRules, &output}, {"Options", kOptionsRules, &options}};
    for (const auto& part : parts) {
        QString problem = paramKeyProblem(part.rules, *part.values, nullptr, part.element);
        if (problem.isEmpty()) problem = paramRuleProblem(part.rules, *part.values);
        if (!problem.isEmpty()) problems << QStringLiteral("<%1>: ").arg(QLatin1String(part.element)) + problem;
    }
    if (const QVariant* v = output.find("format")) {
        const QString name = v->toString().trimmed();
        if (!name.isEmpty()) {
            const int index = formatIndexByName(name.toLower().toLatin1().constData());
            const QStringList nearest = nearestWritableFormatNames(name);
            const QString hint = nearest.isEmpty()
                                     ? QString()
                                     : QStringLiteral("; the nearest names it takes: %1").arg(nearest.join(QStringLiteral(", ")));
            if (index < 0)
                problems << QStringLiteral("unknown output format \"%1\"").arg(name) + hint;
            else if (!formatCanWrite(index))
                problems << QStringLiteral("output format \"%1\" cannot be written").arg(name) + hint;
        }
    }
    if (const QVariant* v = output.find("folder")) {
        QString problem;
        expandOutputFolder(v->toString(), &problem);
        if (isDrivePath(v->toString().trimmed()))
            problems << QStringLiteral("output folder \"%1\" is a Windows drive path").arg(v->toString());
        else if (!problem.isEmpty())
            problems << QStringLiteral("output folder \"%1\": %2").arg(v->toString(), problem);
    }
    return problems;
}
