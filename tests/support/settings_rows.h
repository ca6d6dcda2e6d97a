#pragma once
// Round trips of a settings table: every row given a value unlike what a
// missing key reads as, written into a store, read back by the group's own
// load, and compared row by row.
#include <QFont>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/core/settings/settingstable.h"

// A value of the row's member type that differs from the row's fallback
// (a fresh record's value for a row without one).
template <class Record>
void setUnlikeFallback(const SettingsRow<Record>& row, Record& record) {
    std::visit(
        [&](auto member) {
            using T = std::decay_t<decltype(record.*member)>;
            const QVariant f = row.fallback.isValid() ? row.fallback : settingsRowValue(row, Record());
            if constexpr (std::is_same_v<T, bool>) record.*member = !f.toBool();
            else if constexpr (std::is_same_v<T, int32_t>) record.*member = f.toInt() + 7;
            else if constexpr (std::is_same_v<T, uint32_t>) record.*member = f.toUInt() ^ 0x5u;
            else if constexpr (std::is_same_v<T, uint64_t>) record.*member = f.toULongLong() ^ 0x5u;
            else if constexpr (std::is_same_v<T, double>)
                record.*member = row.form == SettingsForm::Whole ? f.toInt() + 7 : f.toDouble() + 0.5;
            else if constexpr (std::is_same_v<T, float>) record.*member = f.toFloat() + 0.5f;
            else if constexpr (std::is_same_v<T, QString>) record.*member = f.toString() + QStringLiteral("-x");
            else if constexpr (std::is_same_v<T, QByteArray>) record.*member = f.toByteArray() + "-x";
            else if constexpr (std::is_same_v<T, QStringList>) record.*member = QStringList{"one", "two"};
            else if constexpr (std::is_same_v<T, QSize>) record.*member = QSize(31, 17);
            else if constexpr (std::is_same_v<T, QRect>) record.*member = QRect(3, 4, 50, 60);
            else if constexpr (std::is_same_v<T, QColor>)
                record.*member = row.form == SettingsForm::ColourTextAlpha ? QColor(11, 22, 33, 44) : QColor(11, 22, 33);
            else if constexpr (std::is_same_v<T, QMap<qint32, qint32>>) record.*member = {{3, 4}, {-5, 6}};
            else if constexpr (std::is_same_v<T, QVariant>) record.*member = QStringLiteral("stored as given");
            else if constexpr (std::is_same_v<T, QFont>) {
                QFont font;
                font.setPointSize(17);
                font.setItalic(true);
                record.*member = font;
            }
        },
        row.member);
}

template <class Record>
bool rowValuesEqual(const SettingsRow<Record>& row, const Record& a, const Record& b) {
    return std::visit([&](auto member) { return a.*member == b.*member; }, row.member);
}

// A fresh INI store in its own folder.
struct ScratchStore {
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings{new QSettings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat)};
};

// Writes every row of rows unlike its fallback into group, loads a fresh
// record with load and checks each row read back, and that it differs from
// what an empty store gives. Rows named in skip are left to the caller.
template <class Record>
void expectRowsRoundTrip(const std::vector<SettingsRow<Record>>& rows, const QString& group,
                         const std::function<void(QSettings&, Record&)>& load, const QSet<QString>& skip = {}) {
    Record written;
    for (const SettingsRow<Record>& row : rows) setUnlikeFallback(row, written);
    ScratchStore store;
    if (!group.isEmpty()) store.settings->beginGroup(group);
    writeSettingsRows(*store.settings, rows, written, true);
    if (!group.isEmpty()) store.settings->endGroup();

    Record empty, read;
    ScratchStore nothing;
    load(*nothing.settings, empty);
    load(*store.settings, read);
    QSet<QString> keys;
    for (const SettingsRow<Record>& row : rows) {
        const QString key = QLatin1String(row.key);
        EXPECT_FALSE(keys.contains(key)) << "key twice: " << row.key;
        keys.insert(key);
        if (skip.contains(key)) continue;
        EXPECT_TRUE(rowValuesEqual(row, read, written)) << row.key << " did not read back";
        EXPECT_FALSE(rowValuesEqual(row, empty, written)) << row.key << " reads the same from an empty store";
    }
}
