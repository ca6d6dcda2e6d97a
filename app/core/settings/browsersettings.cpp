/*
 * Reads the browser's settings into one process-wide record and writes a few text settings back.
 * Loading goes through the row table first, then the folder colours, the colour labels and the two
 * nested records. Keys carry their full group path, so the store must be handed over with no group
 * open.
 */
#include "app/core/settings/browsersettings.h"

#include <QSettings>

#include "app/core/settings/settingstable.h"

BrowserSettings& BrowserSettings::instance() {
    static BrowserSettings settings;
    // The comma expression runs setInstance once, after the record above has been constructed; a
    // static initialiser keeps later calls from repeating it.
    static const bool shared = (MetadataTextSettings::setInstance(&settings), true);
    (void)shared;
    return settings;
}

const std::vector<SettingsRow<BrowserSettings>>& browserSettingsRows() {
    using B = BrowserSettings;
    // Each row gives its own default, since load passes no fresh record. A default changed here
    // must be changed in the member initialiser too, or a record never loaded will differ from one
    // loaded from an empty store.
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
        // A fresh record supplies the fallback colours, so a repeated load returns to the defaults
        // and not to the current colours. Index 0 is read from "Browser/folderColor1", index 4
        // from "Browser/folderColor5".
        const BrowserSettings defaults;
        for (int i = 0; i < 5; ++i)
            folderColors[i] = settingsReadColor(store, QStringLiteral("Browser/folderColor%1").arg(i + 1),
                                                defaults.folderColors[i], false);
    }
    loadColorLabels(store);
    viewSettings.load(store, columns);
    thumbSettings.load(store);
}

// Writes just these three keys; the others that load reads stay in the store as they are.
void BrowserSettings::save(QSettings& store) const {
    store.beginGroup(QStringLiteral("IPTC"));
    store.setValue(QStringLiteral("defaultCodec"), iptcCodePage);
    store.setValue(QStringLiteral("utf8Save"), iptcUtf8Save);
    store.endGroup();
    store.beginGroup(QStringLiteral("Browser"));
    store.setValue(QStringLiteral("exifDescCodec"), exifDescriptionCodePage);
    store.endGroup();
}
