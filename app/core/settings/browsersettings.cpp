#include "app/core/settings/browsersettings.h"

#include <QCoreApplication>
#include <QSettings>

#include "app/core/settings/settingstable.h"

BrowserSettings& BrowserSettings::instance() {
    static BrowserSettings settings;
    return settings;
}

const std::vector<SettingsRow<BrowserSettings>>& browserSettingsRows() {
    using B = BrowserSettings;
    static const std::vector<SettingsRow<B>> rows = {
        {"IPTC/defaultCodec", &B::iptcCodePage, 0},
        {"IPTC/utf8Save", &B::iptcUtf8Save, true},
        {"Browser/exifDescCodec", &B::exifDescriptionCodePage, 26},
        {"Browser/ratingLabel", &B::ratingNames, QStringList()},
        {"Browser/templateXMP", &B::templateXMP, false},
        {"Browser/searchFlags", &B::searchFlags, 0x1FFFF},
        {"Browser/use4Thumb", &B::use4Thumb, true},
        {"Browser/scrollPerThumb", &B::scrollPerThumb, true},
        {"Metadata/commentCodec", &B::commentCodePage, 0},
        {"XMP/xmpRatingImport", &B::xmpRatingImport, true},
        {"XMP/xmpLabelImport", &B::xmpLabelImport, true},
    };
    return rows;
}

void BrowserSettings::load(QSettings& store, ColumnsReader columns) {
    readSettingsRows(store, browserSettingsRows(), *this);
    {
        const BrowserSettings defaults;
        for (int i = 0; i < 5; ++i)
            folderColors[i] = settingsReadColor(store, QStringLiteral("Browser/folderColor%1").arg(i + 1),
                                                defaults.folderColors[i], false);
    }
    colorLabels = defaultColorLabels();
    store.beginGroup(QStringLiteral("ColorLabel"));
    for (int i = 0; i < colorLabels.size(); ++i) {
        ColorLabel& label = colorLabels[i];
        // An empty stored value means the default, as a missing one does.
        const QString name = store.value(QStringLiteral("label_%1").arg(i)).toString();
        if (!name.isEmpty()) label.name = name;
        if (i == 0) continue;
        const QStringList read = store.value(QStringLiteral("read_%1").arg(i)).toStringList();
        if (!read.isEmpty()) label.readNames = read;
        const QString write = store.value(QStringLiteral("write_%1").arg(i)).toString();
        if (!write.isEmpty()) label.writeValue = write;
    }
    store.endGroup();
    // An older single list names label 0 first.
    const QStringList older = store.value(QStringLiteral("Browser/colorLabel")).toStringList();
    if (!older.isEmpty() && !older.first().isEmpty()) colorLabels[0].name = older.first();
    viewSettings.load(store, columns);
    thumbSettings.load(store);
}

QVector<BrowserSettings::ColorLabel> BrowserSettings::defaultColorLabels() {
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
            if (firstTr != first || secondTr != second) label.readNames << firstTr << secondTr;
            label.writeValue = first;
        }
        list.append(label);
    }
    return list;
}

QString BrowserSettings::colorLabelName(int index) const {
    if (index < 0 || index >= colorLabels.size()) return QString();
    const ColorLabel& label = colorLabels[index];
    return label.name.isEmpty() ? label.defaultName : label.name;
}

QStringList BrowserSettings::ratingNameList() const {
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

void BrowserSettings::save(QSettings& store) const {
    store.beginGroup(QStringLiteral("IPTC"));
    store.setValue(QStringLiteral("defaultCodec"), iptcCodePage);
    store.setValue(QStringLiteral("utf8Save"), iptcUtf8Save);
    store.endGroup();
    store.beginGroup(QStringLiteral("Browser"));
    store.setValue(QStringLiteral("exifDescCodec"), exifDescriptionCodePage);
    store.endGroup();
}
