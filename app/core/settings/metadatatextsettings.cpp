/*
 * Keeps the names of colour labels and ratings, with a process-wide record that can be swapped for
 * another. Label defaults are built first and stored values are laid over them, so a missing or
 * empty setting leaves the default standing. The name lookups fall back in the same way when
 * nothing was set by the user.
 */
#include "app/core/settings/metadatatextsettings.h"

#include <QCoreApplication>
#include <QSettings>

#include <atomic>

namespace {
// Null until a record is set or first asked for. The pointer does not own its record, so one
// passed to setInstance must outlive its use here.
std::atomic<MetadataTextSettings*> gRecord{nullptr};
}  // namespace

// The fallback record is installed only if the pointer is still null, so a record set by another
// thread in the meantime wins.
MetadataTextSettings& MetadataTextSettings::instance() {
    if (MetadataTextSettings* record = gRecord.load()) return *record;
    static MetadataTextSettings own;
    MetadataTextSettings* expected = nullptr;
    gRecord.compare_exchange_strong(expected, &own);
    return *gRecord.load();
}

// References handed out earlier keep pointing to the previous record. After a null, the next
// instance() call returns to the fallback record with whatever it held before.
void MetadataTextSettings::setInstance(MetadataTextSettings* record) { gRecord.store(record); }

// Call it with no group open on the store, since both key paths are relative to the current group.
// Starting from the defaults also drops the values of an earlier load.
void MetadataTextSettings::loadColorLabels(QSettings& store) {
    colorLabels = defaultColorLabels();
    store.beginGroup(QStringLiteral("ColorLabel"));
    for (int i = 0; i < colorLabels.size(); ++i) {
        ColorLabel& label = colorLabels[i];
        // An empty stored value means the default, as a missing one does.
        const QString name = store.value(QStringLiteral("label_%1").arg(i)).toString();
        if (!name.isEmpty()) label.name = name;
        // Label 0 stands for no colour: it has a name but no words to read or write.
        if (i == 0) continue;
        const QStringList read = store.value(QStringLiteral("read_%1").arg(i)).toStringList();
        // A stored list replaces the default words, it does not add to them: read_1 holding only
        // "Rot" stops "Red" and "Select" from matching label 1.
        if (!read.isEmpty()) label.readNames = read;
        const QString write = store.value(QStringLiteral("write_%1").arg(i)).toString();
        if (!write.isEmpty()) label.writeValue = write;
    }
    store.endGroup();
    // An older single list names label 0 first.
    const QStringList older = store.value(QStringLiteral("Browser/colorLabel")).toStringList();
    // Coming last, this wins over label_0; the other entries of the older list are ignored.
    if (!older.isEmpty() && !older.first().isEmpty()) colorLabels[0].name = older.first();
}

// The position in the table is the label's number, which the keys label_N, read_N and write_N rely
// on. Words are translated at each call, so the result follows the translators installed at that
// moment.
QVector<MetadataTextSettings::ColorLabel> MetadataTextSettings::defaultColorLabels() {
    struct Default {
        const char* name;
        const char* read1;
        const char* read2;
    };
    static const Default defaults[] = {
        {QT_TRANSLATE_NOOP("@default", "Uncolored"), nullptr, nullptr},
        {QT_TRANSLATE_NOOP("@default", "Important"), QT_TRANSLATE_NOOP("@default", "Red"),
         QT_TRANSLATE_NOOP("@default", "Select")},
        {QT_TRANSLATE_NOOP("@default", "Work"), QT_TRANSLATE_NOOP("@default", "Yellow"),
         QT_TRANSLATE_NOOP("@default", "Second")},
        {QT_TRANSLATE_NOOP("@default", "Personal"), QT_TRANSLATE_NOOP("@default", "Green"),
         QT_TRANSLATE_NOOP("@default", "Approved")},
        {QT_TRANSLATE_NOOP("@default", "To do"), QT_TRANSLATE_NOOP("@default", "Blue"),
         QT_TRANSLATE_NOOP("@default", "Review")},
        {QT_TRANSLATE_NOOP("@default", "Later"), QT_TRANSLATE_NOOP("@default", "Purple"),
         QT_TRANSLATE_NOOP("@default", "To Do")},
        {QT_TRANSLATE_NOOP("@default", "Orange"), QT_TRANSLATE_NOOP("@default", "Orange"), "6"},
        {QT_TRANSLATE_NOOP("@default", "Grey"), QT_TRANSLATE_NOOP("@default", "Grey"), "7"},
        {QT_TRANSLATE_NOOP("@default", "Black"), QT_TRANSLATE_NOOP("@default", "Black"), "8"},
        {QT_TRANSLATE_NOOP("@default", "White"), QT_TRANSLATE_NOOP("@default", "White"), "9"},
    };
    QVector<ColorLabel> list;
    for (const Default& d : defaults) {
        ColorLabel label;
        label.defaultName = QCoreApplication::translate("@default", d.name);
        if (d.read1) {
            // Other programs write the English words; a translated interface
            // also reads its own words, which its users' tools may have written.
            const QString first = QString::fromLatin1(d.read1), second = QString::fromLatin1(d.read2);
            label.readNames << first << second;
            const QString firstTr = QCoreApplication::translate("@default", d.read1);
            const QString secondTr = QCoreApplication::translate("@default", d.read2);
            // One differing word adds both, so a repeat is possible: with "Orange" translated and
            // "6" not, the list holds "6" twice.
            if (firstTr != first || secondTr != second) label.readNames << firstTr << secondTr;
            // The English word is written whatever the interface language, so files stay readable
            // across languages.
            label.writeValue = first;
        }
        list.append(label);
    }
    return list;
}

// An index outside the list gives an empty string, so callers need not check it first.
QString MetadataTextSettings::colorLabelName(int index) const {
    if (index < 0 || index >= colorLabels.size()) return QString();
    const ColorLabel& label = colorLabels[index];
    return label.name.isEmpty() ? label.defaultName : label.name;
}

// The user's list is returned as it is, whatever its length; only the built-in one is sure to have
// six entries, from unrated at 0 to the best at 5.
QStringList MetadataTextSettings::ratingNameList() const {
    if (!ratingNames.isEmpty()) return ratingNames;
    static const char* const names[] = {
        QT_TRANSLATE_NOOP("BrowserSettings", "Unrated"), QT_TRANSLATE_NOOP("BrowserSettings", "Poor"),
        QT_TRANSLATE_NOOP("BrowserSettings", "Fair"),    QT_TRANSLATE_NOOP("BrowserSettings", "Average"),
        QT_TRANSLATE_NOOP("BrowserSettings", "Good"),    QT_TRANSLATE_NOOP("BrowserSettings", "Excellent"),
    };
    QStringList list;
    for (const char* n : names) list << QCoreApplication::translate("BrowserSettings", n);
    return list;
}
