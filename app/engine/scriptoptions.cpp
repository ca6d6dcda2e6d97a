#include "app/engine/scriptoptions.h"

#include <QByteArray>
#include <QStringList>
#include <QVector>

#include "lib/core/format_table.h"

QString expandOutputFolder(const QString& text) {
    QString folder = text;
    if (folder.isEmpty()) return folder;
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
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

QString formatSettingsProblem(const QString& elementName, const FormatSettingsParams& params) {
    QList<FormatSettingKey> keys;
    if (!formatSettingKeys(elementName, &keys)) return QStringLiteral("unknown format element <%1>").arg(elementName);
    QVector<ActionParamRule> rules;
    for (const FormatSettingKey& k : keys)
        rules.append({k.name, k.isSwitch ? ParamKind::Switch : ParamKind::Integer, k.min, k.max});
    rules.append({nullptr, ParamKind::Integer, 0, 0});
    ActionParams values;
    for (const auto& p : params) values.valueRef(p.first.constData()) = p.second;
    QString problem = paramKeyProblem(rules.constData(), values, nullptr, "this format");
    if (problem.isEmpty()) problem = paramRuleProblem(rules.constData(), values);
    return problem.isEmpty() ? problem : QStringLiteral("<%1>: %2").arg(elementName, problem);
}

namespace {
bool isDrivePath(const QString& folder) {
    return folder.size() >= 2 && folder.at(0).isLetter() && folder.at(0).unicode() < 128 &&
           folder.at(1) == QLatin1Char(':') &&
           (folder.size() == 2 || folder.at(2) == QLatin1Char('\\') || folder.at(2) == QLatin1Char('/'));
}

// The numbers and switches of Output and Options. Their other attributes
// (folder, template, delivery, the window's after-batch switches) are read
// as text or passed over.
const ActionParamRule kOutputRules[] = {
    {"case", ParamKind::Integer, CaseUnchanged, CaseWords},
    {"startIndex", ParamKind::Integer, 0, 1e9},
    {nullptr, ParamKind::Integer, 0, 0},
};
const ActionParamRule kOptionsRules[] = {
    {"overwrite", ParamKind::Integer, OverwriteReplace, OverwriteRename},
    {"orgDate", ParamKind::Switch, 0, 0},
    {"keepMeta", ParamKind::Switch, 0, 0},
    {"keepICC", ParamKind::Switch, 0, 0},
    {"keepFolder", ParamKind::Switch, 0, 0},
    {"checkFilesize", ParamKind::Switch, 0, 0},
    {"keepParentFolder", ParamKind::Switch, 0, 0},
    {"keepExtension", ParamKind::Switch, 0, 0},
    {"delOrg", ParamKind::Switch, 0, 0},
    {"multipage", ParamKind::Switch, 0, 0},
    {"allPages", ParamKind::Switch, 0, 0},
    {nullptr, ParamKind::Integer, 0, 0},
};
}  // namespace

QStringList scriptOutputProblems(const QList<FormatSettingsEntry>& formats, const ActionParams& output,
                                 const ActionParams& options) {
    QStringList problems;
    for (const FormatSettingsEntry& f : formats) {
        const QString problem = formatSettingsProblem(f.name, f.params);
        if (!problem.isEmpty()) problems << problem;
    }
    const QString outputProblem = paramRuleProblem(kOutputRules, output);
    if (!outputProblem.isEmpty()) problems << QStringLiteral("<Output>: ") + outputProblem;
    const QString optionsProblem = paramRuleProblem(kOptionsRules, options);
    if (!optionsProblem.isEmpty()) problems << QStringLiteral("<Options>: ") + optionsProblem;
    if (const QVariant* v = output.find("format")) {
        const QString name = v->toString().trimmed();
        if (!name.isEmpty()) {
            const int index = formatIndexByName(name.toLower().toLatin1().constData());
            if (index < 0)
                problems << QStringLiteral("unknown output format \"%1\"").arg(name);
            else if (!formatCanWrite(index))
                problems << QStringLiteral("output format \"%1\" cannot be written").arg(name);
        }
    }
    if (const QVariant* v = output.find("folder")) {
        if (isDrivePath(v->toString().trimmed()))
            problems << QStringLiteral("output folder \"%1\" is a Windows drive path").arg(v->toString());
    }
    return problems;
}
