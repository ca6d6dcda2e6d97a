#include "app/engine/scriptvalue.h"

#include <QLocale>

#include "app/actions/catalogue.h"
#include "app/actions/processbase.h"

QString scriptValueText(const QVariant& value) {
    switch (int(value.type())) {
        case QMetaType::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QMetaType::Double:
            return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        case QMetaType::Float:
            return QString::number(double(value.toFloat()), 'g', QLocale::FloatingPointShortest);
        case QMetaType::QColor: {
            const QColor c = value.value<QColor>();
            if (!c.isValid()) return QString();
            return c.name(c.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb);
        }
        default:
            return value.toString();
    }
}

bool scriptTextToBool(const QVariant& value) {
    if (value.type() == QVariant::Bool) return value.toBool();
    const QString s = value.toString().trimmed();
    return !(s.isEmpty() || s == QLatin1String("0") || s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

int scriptTextToInt(const QVariant& value) { return variantToParamInt(value); }

QColor scriptTextToColor(const QVariant& value) {
    if (value.type() == QVariant::Color) return value.value<QColor>();
    const QString s = value.toString().trimmed();
    if (!s.startsWith(QLatin1Char('#'))) return QColor();
    return QColor(s);
}

QString joinParamValues(const QStringList& values) {
    QString text;
    for (const QString& v : values) text += v + QLatin1Char(',');
    return text;
}

QStringList splitParamValues(const QVariant& value) {
    return value.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
}

ScriptAction scriptActionFor(const ProcessBase* prototype, const ActionParams& params, bool checked,
                             bool collapsed) {
    ScriptAction entry;
    entry.elementName = actionScriptName(prototype->name());
    entry.params = params;
    if (!checked) entry.params.valueRef(kActionActiveKey) = false;
    if (collapsed) entry.params.valueRef(kActionCollapseKey) = false;
    return entry;
}

bool scriptActionChecked(const ActionParams& params) {
    const QVariant* v = params.find(kActionActiveKey);
    return !v || scriptTextToBool(*v);
}

bool scriptActionCollapsed(const ActionParams& params) { return params.find(kActionCollapseKey) != nullptr; }
