#pragma once
// The one option schema: a settings group, a record's options or a
// preset's keys as one table, each row a key, the record member it fills,
// the value a missing key reads as and the range a preset or a control may
// set. Load, save, the preset keys, the panels and their tests share the
// list, so a key is typed once. Colour and font members, which only the
// window's records have, are handled by the drawing services
// (app/core/drawing/drawingservices.h): the tables need nothing of Qt's GUI
// module themselves.
#include <QByteArray>
#include <QMap>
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

class QColor;
class QFont;

// What the tables do with a colour (QColor) or font (QFont) member.
QVariant settingsColourMemberValue(const void* colour);
void setSettingsColourMember(void* colour, const QVariant& value);
QVariant settingsFontMemberValue(const void* font);
void setSettingsFontMember(void* font, const QVariant& value);
void readSettingsColourMember(QSettings& store, const QString& key, const QVariant& fallback, bool allowAlpha,
                              void* colour);
QVariant settingsColourMemberText(const void* colour, bool allowAlpha);

// How a row's value is kept in the store.
enum class SettingsForm {
    Plain,            // the member's own type
    ColourText,       // a colour as "r g b" text (settingsReadColor)
    ColourTextAlpha,  // "r g b" or "r g b a"
    Whole,            // a double kept as a whole number
    Unsigned,         // a whole number kept as an unsigned one
    Inverted,         // a switch kept as its opposite
};

// Whether the program writes a row back; a row it only reads is written by
// writeSettingsRows only when asked to (tests that fill a store do).
enum class SettingsSave { Yes, No };

template <class Record>
struct SettingsRow {
    using Member = std::variant<bool Record::*, int32_t Record::*, uint32_t Record::*, uint64_t Record::*,
                                double Record::*, float Record::*, QString Record::*, QByteArray Record::*,
                                QStringList Record::*, QSize Record::*, QRect Record::*, QColor Record::*,
                                QFont Record::*, QMap<qint32, qint32> Record::*, QVariant Record::*>;
    const char* key;
    Member member;
    QVariant fallback{};  // what a missing key reads as; null: the starting record's value
    SettingsForm form = SettingsForm::Plain;
    SettingsSave save = SettingsSave::Yes;
    double min = 0, max = 0;  // what a preset or a control may set; both 0: no range of its own
    // The element of a preset that carries the row, and the row's key there.
    const char* presetElement = nullptr;
    const char* presetKey = nullptr;
};

// The row of a table that fills member; null when none does.
template <class Record, class Member>
const SettingsRow<Record>* settingsRowOf(const std::vector<SettingsRow<Record>>& rows, Member member) {
    const typename SettingsRow<Record>::Member wanted(member);
    for (const SettingsRow<Record>& row : rows)
        if (row.member == wanted) return &row;
    return nullptr;
}

// The value of a row's member in record, as the store would hold it plainly.
template <class Record>
QVariant settingsRowValue(const SettingsRow<Record>& row, const Record& record) {
    return std::visit(
        [&](auto member) -> QVariant {
            using T = std::decay_t<decltype(record.*member)>;
            if constexpr (std::is_same_v<T, QColor>) {
                return settingsColourMemberValue(&(record.*member));
            } else if constexpr (std::is_same_v<T, QFont>) {
                return settingsFontMemberValue(&(record.*member));
            } else if constexpr (std::is_same_v<T, QMap<qint32, qint32>>) {
                QVariantMap stored;
                const T& map = record.*member;
                for (auto it = map.cbegin(); it != map.cend(); ++it) stored.insert(QString::number(it.key()), it.value());
                return stored;
            } else {
                return QVariant::fromValue(record.*member);
            }
        },
        row.member);
}

// Sets a row's member of record from a plain value (a switch from true or
// false, a number from its text).
template <class Record>
void setSettingsRowValue(const SettingsRow<Record>& row, Record& record, const QVariant& v) {
    std::visit(
        [&](auto member) {
            using T = std::decay_t<decltype(record.*member)>;
            if constexpr (std::is_same_v<T, QFont>) setSettingsFontMember(&(record.*member), v);
            else if constexpr (std::is_same_v<T, QVariant>) record.*member = v;
            else if constexpr (std::is_same_v<T, QColor>) setSettingsColourMember(&(record.*member), v);
            else if constexpr (std::is_same_v<T, bool>) record.*member = v.toBool();
            else if constexpr (std::is_same_v<T, int32_t>) record.*member = v.toInt();
            else if constexpr (std::is_same_v<T, uint32_t>) record.*member = v.toUInt();
            else if constexpr (std::is_same_v<T, uint64_t>) record.*member = v.toULongLong();
            else if constexpr (std::is_same_v<T, double>)
                record.*member = row.form == SettingsForm::Whole ? double(v.toInt()) : v.toDouble();
            else if constexpr (std::is_same_v<T, float>) record.*member = float(v.toDouble());
            else if constexpr (std::is_same_v<T, QString>) record.*member = v.toString();
            else if constexpr (std::is_same_v<T, QByteArray>) record.*member = v.toByteArray();
            else if constexpr (std::is_same_v<T, QStringList>) record.*member = v.toStringList();
            else if constexpr (std::is_same_v<T, QSize>) record.*member = v.toSize();
            else if constexpr (std::is_same_v<T, QRect>) record.*member = v.toRect();
            else if constexpr (std::is_same_v<T, QMap<qint32, qint32>>) {
                const QVariantMap stored = v.toMap();
                for (auto it = stored.cbegin(); it != stored.cend(); ++it)
                    (record.*member).insert(it.key().toInt(nullptr, 10), it.value().toInt());
            }
        },
        row.member);
}

// Three (or, with alpha allowed, four) decimals separated by single blanks;
// anything else gives the default colour. (The drawing side's: app/drawing/settingscolours.cpp.)
QColor settingsReadColor(QSettings& store, const QString& key, const QColor& defaultColor, bool allowAlpha);

// The colour of a row stored in a colour form, and the text it is stored as.
QColor readSettingsColour(QSettings& store, const QString& key, const QVariant& fallback, SettingsForm form);
QVariant settingsColourValue(const QColor& colour, SettingsForm form);

// Reads every row of the open group into record; with start, a row without
// a fallback reads a missing key as start's value.
template <class Record>
void readSettingsRows(QSettings& store, const std::vector<SettingsRow<Record>>& rows, Record& record,
                      const Record* start = nullptr) {
    for (const SettingsRow<Record>& row : rows) {
        const QString key = QLatin1String(row.key);
        const QVariant fallback =
            row.fallback.isValid() || !start ? row.fallback : settingsRowValue(row, *start);
        if (row.form == SettingsForm::ColourText || row.form == SettingsForm::ColourTextAlpha) {
            if (auto member = std::get_if<QColor Record::*>(&row.member))
                readSettingsColourMember(store, key, fallback, row.form == SettingsForm::ColourTextAlpha,
                                         &(record.**member));
            continue;
        }
        if (row.form == SettingsForm::Inverted) {
            if (auto member = std::get_if<bool Record::*>(&row.member))
                record.**member = !store.value(key, !fallback.toBool()).toBool();
            continue;
        }
        setSettingsRowValue(row, record, store.value(key, fallback));
    }
}

// Sets key unless the store already holds that value: an unchanged store is
// not written back (QSettings rewrites and syncs its file on any change).
inline void storeSetValue(QSettings& store, const QString& key, const QVariant& value) {
    if (store.value(key) != value) store.setValue(key, value);
}

// Writes the rows the program saves into the open group; every row with
// includeReadOnly. Rows the store already holds as they are stay untouched.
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
                    storeSetValue(store, key,
                                  row.form == SettingsForm::Plain
                                      ? settingsColourMemberValue(&value)
                                      : settingsColourMemberText(&value, row.form == SettingsForm::ColourTextAlpha));
                else if constexpr (std::is_same_v<T, int32_t>)
                    storeSetValue(store, key, row.form == SettingsForm::Unsigned ? QVariant(uint(value)) : QVariant(int(value)));
                else if constexpr (std::is_same_v<T, uint32_t>) storeSetValue(store, key, uint(value));
                else if constexpr (std::is_same_v<T, uint64_t>) storeSetValue(store, key, qulonglong(value));
                else if constexpr (std::is_same_v<T, double>)
                    storeSetValue(store, key, row.form == SettingsForm::Whole ? QVariant(int(value)) : QVariant(value));
                else if constexpr (std::is_same_v<T, bool>)
                    storeSetValue(store, key, row.form == SettingsForm::Inverted ? !value : value);
                else if constexpr (std::is_same_v<T, QVariant>) {
                    if (value.isValid()) storeSetValue(store, key, value);
                }
                else storeSetValue(store, key, settingsRowValue(row, record));
            },
            row.member);
    }
}
