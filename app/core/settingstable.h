#pragma once
// A settings group as one table: each row a key, the record member it fills
// and the value a missing key reads as. Load, save and their tests share the
// list, so a key is typed once. (AppSettings keeps its own table for its
// version and policy keys: appsettings_keys.cpp.)
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <type_traits>
#include <variant>
#include <vector>

// How a row's value is kept in the store.
enum class SettingsForm {
    Plain,            // the member's own type
    ColourText,       // a colour as "r g b" text (settingsReadColor)
    ColourTextAlpha,  // "r g b" or "r g b a"
    Whole,            // a double kept as a whole number
};

// Whether the program writes a row back; a row it only reads is written by
// writeSettingsRows only when asked to (tests that fill a store do).
enum class SettingsSave { Yes, No };

template <class Record>
struct SettingsRow {
    using Member = std::variant<bool Record::*, int32_t Record::*, uint32_t Record::*, uint64_t Record::*,
                                double Record::*, QString Record::*, QByteArray Record::*, QStringList Record::*,
                                QSize Record::*, QRect Record::*, QColor Record::*, QFont Record::*>;
    const char* key;
    Member member;
    QVariant fallback;  // what a missing key reads as
    SettingsForm form = SettingsForm::Plain;
    SettingsSave save = SettingsSave::Yes;
};

// The colour of a row stored in a colour form, and the text it is stored as.
QColor readSettingsColour(QSettings& store, const QString& key, const QVariant& fallback, SettingsForm form);
QVariant settingsColourValue(const QColor& colour, SettingsForm form);

// Reads every row of the open group into record.
template <class Record>
void readSettingsRows(QSettings& store, const std::vector<SettingsRow<Record>>& rows, Record& record) {
    for (const SettingsRow<Record>& row : rows) {
        const QString key = QLatin1String(row.key);
        std::visit(
            [&](auto member) {
                using T = std::decay_t<decltype(record.*member)>;
                if constexpr (std::is_same_v<T, QColor>) {
                    if (row.form == SettingsForm::Plain) {
                        const QVariant v = store.value(key, row.fallback);
                        record.*member = v.canConvert<QColor>() ? v.value<QColor>() : QColor();
                    } else {
                        record.*member = readSettingsColour(store, key, row.fallback, row.form);
                    }
                    return;
                }
                const QVariant v = store.value(key, row.fallback);
                if constexpr (std::is_same_v<T, QFont>) record.*member = v.canConvert<QFont>() ? v.value<QFont>() : QFont();
                else if constexpr (std::is_same_v<T, bool>) record.*member = v.toBool();
                else if constexpr (std::is_same_v<T, int32_t>) record.*member = v.toInt();
                else if constexpr (std::is_same_v<T, uint32_t>) record.*member = v.toUInt();
                else if constexpr (std::is_same_v<T, uint64_t>) record.*member = v.toULongLong();
                else if constexpr (std::is_same_v<T, double>)
                    record.*member = row.form == SettingsForm::Whole ? double(v.toInt()) : v.toDouble();
                else if constexpr (std::is_same_v<T, QString>) record.*member = v.toString();
                else if constexpr (std::is_same_v<T, QByteArray>) record.*member = v.toByteArray();
                else if constexpr (std::is_same_v<T, QStringList>) record.*member = v.toStringList();
                else if constexpr (std::is_same_v<T, QSize>) record.*member = v.toSize();
                else if constexpr (std::is_same_v<T, QRect>) record.*member = v.toRect();
            },
            row.member);
    }
}

// Writes the rows the program saves into the open group; every row with
// includeReadOnly.
template <class Record>
void writeSettingsRows(QSettings& store, const std::vector<SettingsRow<Record>>& rows, const Record& record,
                       bool includeReadOnly = false) {
    for (const SettingsRow<Record>& row : rows) {
        if (row.save == SettingsSave::No && !includeReadOnly) continue;
        const QString key = QLatin1String(row.key);
        std::visit(
            [&](auto member) {
                using T = std::decay_t<decltype(record.*member)>;
                const T& value = record.*member;
                if constexpr (std::is_same_v<T, QColor>)
                    store.setValue(key, row.form == SettingsForm::Plain ? QVariant(value)
                                                                          : settingsColourValue(value, row.form));
                else if constexpr (std::is_same_v<T, int32_t>) store.setValue(key, int(value));
                else if constexpr (std::is_same_v<T, uint32_t>) store.setValue(key, uint(value));
                else if constexpr (std::is_same_v<T, uint64_t>) store.setValue(key, qulonglong(value));
                else if constexpr (std::is_same_v<T, double>)
                    store.setValue(key, row.form == SettingsForm::Whole ? QVariant(int(value)) : QVariant(value));
                else store.setValue(key, value);
            },
            row.member);
    }
}
