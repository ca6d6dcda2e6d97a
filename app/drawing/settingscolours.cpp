// The settings tables' colour and font members (settingstable.h).
#include "app/drawing/settingscolours.h"

#include <QColor>
#include <QFont>
#include <QSettings>
#include <QStringList>

#include "app/core/settings/settingstable.h"

// The default passes through the same text form as a stored colour, as three numbers, so for a
// missing key it comes back opaque. An invalid default gives empty text, which ends at the last
// return.
QColor settingsReadColor(QSettings& store, const QString& key, const QColor& defaultColor, bool allowAlpha) {
    QString fallback;
    if (defaultColor.isValid())
        fallback =
            QStringLiteral("%1 %2 %3").arg(defaultColor.red()).arg(defaultColor.green()).arg(defaultColor.blue());
    // "10 20 30" reads as an opaque colour and "10 20 30 128" needs allowAlpha; another number of
    // parts gives the default.
    const QStringList parts = store.value(key, fallback).toString().split(QLatin1Char(' '));
    if (allowAlpha && parts.size() == 4)
        return QColor(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
    if (parts.size() == 3) return QColor(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), 255);
    return defaultColor;
}

QColor readSettingsColour(QSettings& store, const QString& key, const QVariant& fallback, SettingsForm form) {
    // A fallback that holds no colour becomes an invalid one.
    const QColor defaultColour = fallback.canConvert<QColor>() ? fallback.value<QColor>() : QColor();
    return settingsReadColor(store, key, defaultColour, form == SettingsForm::ColourTextAlpha);
}

QVariant settingsColourValue(const QColor& colour, SettingsForm form) {
    // Empty text splits into a single part, so reading it back gives the reader's default.
    if (!colour.isValid()) return QString();
    QString text = QStringLiteral("%1 %2 %3").arg(colour.red()).arg(colour.green()).arg(colour.blue());
    // Alpha is written when it is not 255; the reader takes three numbers as opaque.
    if (form == SettingsForm::ColourTextAlpha && colour.alpha() != 255)
        text += QStringLiteral(" %1").arg(colour.alpha());
    return text;
}

// The pointer must be to a QColor; the cast cannot check it.
QVariant colourMemberValue(const void* colour) { return QVariant(*static_cast<const QColor*>(colour)); }

// A value without a colour resets the member to an invalid one.
void setColourMember(void* colour, const QVariant& value) {
    *static_cast<QColor*>(colour) = value.canConvert<QColor>() ? value.value<QColor>() : QColor();
}

void readColourMember(QSettings& store, const QString& key, const QVariant& fallback, bool allowAlpha, void* colour) {
    *static_cast<QColor*>(colour) =
        readSettingsColour(store, key, fallback, allowAlpha ? SettingsForm::ColourTextAlpha : SettingsForm::ColourText);
}

QVariant colourMemberText(const void* colour, bool allowAlpha) {
    return settingsColourValue(*static_cast<const QColor*>(colour),
                               allowAlpha ? SettingsForm::ColourTextAlpha : SettingsForm::ColourText);
}

// The pointer must be to a QFont, here and in setFontMember.
QVariant fontMemberValue(const void* font) { return QVariant::fromValue(*static_cast<const QFont*>(font)); }

void setFontMember(void* font, const QVariant& value) {
    *static_cast<QFont*>(font) = value.canConvert<QFont>() ? value.value<QFont>() : QFont();
}
