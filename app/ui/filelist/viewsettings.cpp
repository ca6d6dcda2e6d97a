#include "app/ui/filelist/viewsettings.h"

#include <QCoreApplication>
#include <QSettings>

ViewSettings& ViewSettings::instance() {
    static ViewSettings settings;
    return settings;
}

void ViewSettings::load(QSettings& store) {
    store.beginGroup(QStringLiteral("IPTC"));
    iptcCodePage = store.value(QStringLiteral("defaultCodec"), 0).toInt();
    iptcUtf8Save = store.value(QStringLiteral("utf8Save"), true).toBool();
    store.endGroup();
    store.beginGroup(QStringLiteral("Browser"));
    exifDescriptionCodePage = store.value(QStringLiteral("exifDescCodec"), 26).toInt();
    ratingNames = store.value(QStringLiteral("ratingLabel"), QStringList()).toStringList();
    store.endGroup();
}

QStringList ViewSettings::ratingNameList() const {
    if (!ratingNames.isEmpty()) return ratingNames;
    static const char* const names[] = {
        QT_TRANSLATE_NOOP("ViewSettings", "Unrated"), QT_TRANSLATE_NOOP("ViewSettings", "Poor"),
        QT_TRANSLATE_NOOP("ViewSettings", "Fair"),    QT_TRANSLATE_NOOP("ViewSettings", "Average"),
        QT_TRANSLATE_NOOP("ViewSettings", "Good"),    QT_TRANSLATE_NOOP("ViewSettings", "Excellent"),
    };
    QStringList list;
    for (const char* n : names) list << QCoreApplication::translate("ViewSettings", n);
    return list;
}

void ViewSettings::save(QSettings& store) const {
    store.beginGroup(QStringLiteral("IPTC"));
    store.setValue(QStringLiteral("defaultCodec"), iptcCodePage);
    store.setValue(QStringLiteral("utf8Save"), iptcUtf8Save);
    store.endGroup();
    store.beginGroup(QStringLiteral("Browser"));
    store.setValue(QStringLiteral("exifDescCodec"), exifDescriptionCodePage);
    store.endGroup();
}
