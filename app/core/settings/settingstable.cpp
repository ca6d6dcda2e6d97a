#include "app/core/settings/settingstable.h"

#include <QStringList>

QColor settingsReadColor(QSettings& store, const QString& key, const QColor& defaultColor, bool allowAlpha) {
    QString fallback;
    if (defaultColor.isValid())
        fallback = QStringLiteral("%1 %2 %3").arg(defaultColor.red()).arg(defaultColor.green()).arg(defaultColor.blue());
    const QStringList parts = store.value(key, fallback).toString().split(QLatin1Char(' '));
    if (allowAlpha && parts.size() == 4)
        return QColor(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
    if (parts.size() == 3) return QColor(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), 255);
    return defaultColor;
}

QColor readSettingsColour(QSettings& store, const QString& key, const QVariant& fallback, SettingsForm form) {
    const QColor defaultColour = fallback.canConvert<QColor>() ? fallback.value<QColor>() : QColor();
    return settingsReadColor(store, key, defaultColour, form == SettingsForm::ColourTextAlpha);
}

QVariant settingsColourValue(const QColor& colour, SettingsForm form) {
    if (!colour.isValid()) return QString();
    QString text = QStringLiteral("%1 %2 %3").arg(colour.red()).arg(colour.green()).arg(colour.blue());
    if (form == SettingsForm::ColourTextAlpha && colour.alpha() != 255)
        text += QStringLiteral(" %1").arg(colour.alpha());
    return text;
}
