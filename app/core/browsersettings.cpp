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
    templateXMP = store.value(QStringLiteral("templateXMP"), false).toBool();
    searchFlags = store.value(QStringLiteral("searchFlags"), 0x1FFFF).toUInt();
    store.endGroup();
    store.beginGroup(QStringLiteral("Metadata"));
    commentCodePage = store.value(QStringLiteral("commentCodec"), 0).toInt();
    store.endGroup();
    store.beginGroup(QStringLiteral("XMP"));
    xmpRatingImport = store.value(QStringLiteral("xmpRatingImport"), true).toBool();
    xmpLabelImport = store.value(QStringLiteral("xmpLabelImport"), true).toBool();
    store.endGroup();
    colorLabels = defaultColorLabels();
    store.beginGroup(QStringLiteral("ColorLabel"));
    for (int i = 0; i < colorLabels.size(); ++i) {
        ColorLabel& label = colorLabels[i];
        label.name = store.value(QStringLiteral("label_%1").arg(i), label.name).toString();
        label.readNames = store.value(QStringLiteral("read_%1").arg(i), label.readNames).toStringList();
    }
    store.endGroup();
    viewSettings.load(store);
    thumbSettings.load(store);
}

QVector<BrowserSettings::ColorLabel> BrowserSettings::defaultColorLabels() {
    static const char* const names[] = {
        QT_TRANSLATE_NOOP("BrowserSettings", "Uncolored"), QT_TRANSLATE_NOOP("BrowserSettings", "Red"),
        QT_TRANSLATE_NOOP("BrowserSettings", "Yellow"),    QT_TRANSLATE_NOOP("BrowserSettings", "Green"),
        QT_TRANSLATE_NOOP("BrowserSettings", "Blue"),      QT_TRANSLATE_NOOP("BrowserSettings", "Purple"),
        QT_TRANSLATE_NOOP("BrowserSettings", "Orange"),    QT_TRANSLATE_NOOP("BrowserSettings", "Aqua"),
        QT_TRANSLATE_NOOP("BrowserSettings", "Gray"),      QT_TRANSLATE_NOOP("BrowserSettings", "Brown"),
    };
    QVector<ColorLabel> list;
    for (const char* n : names) {
        ColorLabel label;
        label.defaultName = QCoreApplication::translate("BrowserSettings", n);
        // The English names are what other programs write into xmp:Label.
        label.readNames << QString::fromLatin1(n);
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
