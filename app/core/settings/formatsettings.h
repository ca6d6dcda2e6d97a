#pragma once
// The write settings of one output format as presets and scripts carry
// them: an element named after the format with short lower-case keys.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

// Ordered keys with values, in the order the keys were first set.
typedef QList<QPair<QByteArray, QVariant>> FormatSettingsParams;

struct FormatSettingsEntry {
    QString name;
    FormatSettingsParams params;
    QVariant extra;  // stays empty
};

// The formats whose write settings presets carry.
bool hasFormatSettings(int formatIndex);

// One key a format element takes: a switch, or a whole number from min to max,
// and the value a fresh write-options record holds for it.
struct FormatSettingKey {
    const char* name;
    bool isSwitch;
    bool isUnsigned;
    double min, max;
    QVariant start;
};
// The keys of a format element (by short name, any letter case) in the
// order written; false when the name is neither a format nor a settings
// element. A writer without settings of its own has no keys.
bool formatSettingKeys(const QString& elementName, QList<FormatSettingKey>* keys);
// The element names that carry settings, upper case, in the order recognised.
QStringList formatSettingsElements();
