#pragma once
// The write settings of one output format as presets and scripts carry
// them: an element named after the format with short lower-case keys.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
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
