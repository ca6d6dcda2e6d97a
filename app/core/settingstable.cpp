#include "app/core/settingstable.h"

#include "app/core/thumbsettings.h"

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
