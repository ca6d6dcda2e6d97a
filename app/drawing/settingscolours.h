#pragma once
// What the settings tables do with colour and font members, for the drawing
// services' table.
#include <QString>
#include <QVariant>

class QSettings;

QVariant colourMemberValue(const void* colour);
void setColourMember(void* colour, const QVariant& value);
void readColourMember(QSettings& store, const QString& key, const QVariant& fallback, bool allowAlpha, void* colour);
QVariant colourMemberText(const void* colour, bool allowAlpha);
QVariant fontMemberValue(const void* font);
void setFontMember(void* font, const QVariant& value);
