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
