#include "app/core/browsersettings.h"

#include <QCoreApplication>
#include <QSettings>

BrowserSettings& BrowserSettings::instance() {
    static BrowserSettings settings;
    return settings;
}

void BrowserSettings::load(QSettings& store) {
    store.beginGroup(QStringLiteral("IPTC"));
    iptcCodePage = store.value(QStringLiteral("defaultCodec"), 0).toInt();
    iptcUtf8Save = store.value(QStringLiteral("utf8Save"), true).toBool();
    store.endGroup();
    store.beginGroup(QStringLiteral("Browser"));
    exifDescriptionCodePage = store.value(QStringLiteral("exifDescCodec"), 26).toInt();
    ratingNames = store.value(QStringLiteral("ratingLabel"), QStringList()).toStringList();
    store.endGroup();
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
