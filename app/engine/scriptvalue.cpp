#include "app/engine/scriptvalue.h"

#include <QLocale>

#include "app/actions/catalogue.h"
#include "app/actions/processbase.h"
#include "app/engine/convertcodes.h"

QString scriptValueText(const QVariant& value) {
    switch (int(value.type())) {
        case QMetaType::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QMetaType::Double:
            return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        case QMetaType::Float:
            return QString::number(double(value.toFloat()), 'g', QLocale::FloatingPointShortest);
        case QMetaType::QColor: return variantToParamColor(value).name();
        default:
            if (value.userType() == rgbaColourTypeId()) return value.value<RgbaColour>().name();
            return value.toString();
    }
}

bool scriptTextToBool(const QVariant& value) {
    if (value.type() == QVariant::Bool) return value.toBool();
    const QString s = value.toString().trimmed();
    return !(s.isEmpty() || s == QLatin1String("0") || s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

int scriptTextToInt(const QVariant& value) { return variantToParamInt(value); }

RgbaColour scriptTextToColor(const QVariant& value) {
    if (value.userType() == rgbaColourTypeId() || value.userType() == QMetaType::QColor)
        return variantToParamColor(value);
    const QString s = value.toString().trimmed();
    if (!s.startsWith(QLatin1Char('#'))) return RgbaColour();
    return RgbaColour::fromText(s);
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

namespace {

// XML 1.0's characters: tab, the line ends and everything from the blank on,
// less the surrogates (a paired one is a character of its own) and U+FFFE/F.
bool xmlCanHold(const QString& text, int i) {
    const ushort u = text.at(i).unicode();
    if (u == 0x9 || u == 0xA || u == 0xD) return true;
    if (u < 0x20 || u == 0xFFFE || u == 0xFFFF) return false;
    if (text.at(i).isHighSurrogate()) return i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
    if (text.at(i).isLowSurrogate()) return i > 0 && text.at(i - 1).isHighSurrogate();
    return true;
}

}  // namespace

QString unwritableTextProblem(const ActionParams& params) {
    for (int k = 0; k < params.size(); ++k) {
        const QVariant& value = params.valueAt(k);
        const QStringList texts = value.type() == QVariant::StringList || value.type() == QVariant::List
                                      ? value.toStringList()
                                      : value.type() == QVariant::String ? QStringList{value.toString()} : QStringList();
        for (const QString& text : texts)
            for (int i = 0; i < text.size(); ++i)
                if (!xmlCanHold(text, i))
                    return QStringLiteral("\"%1\" holds the character %2, which no script file can hold")
                        .arg(QString::fromLatin1(params.keyAt(k)), escapeControls(text.mid(i, 1)));
    }
    return QString();
}
