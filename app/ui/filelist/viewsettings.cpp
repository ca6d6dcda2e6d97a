#include "app/ui/filelist/viewsettings.h"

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
    store.endGroup();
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
