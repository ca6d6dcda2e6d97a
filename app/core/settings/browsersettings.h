#pragma once
// The browser's view settings, with the texts' settings that metadata code
// reads (MetadataTextSettings). One process-wide record, created with its
// defaults on first use.
#include <QColor>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

#include "app/core/settings/itemviewsettings.h"
#include "app/core/settings/metadatatextsettings.h"
#include "app/core/settings/thumbsettings.h"

class QSettings;

struct BrowserSettings : MetadataTextSettings {
    // Also the record metadata code reads from its creation on
    // (MetadataTextSettings::instance).
    static BrowserSettings& instance();

    // Reads the keys from the store; missing keys keep the defaults. The
    // details-view columns are built by the reader given (see ItemViewSettings::load).
    void load(QSettings& store, ColumnsReader columns = nullptr);
    void save(QSettings& store) const;

    // The input list's view record and the thumbnail appearance.
    ItemViewSettings viewSettings;
    MyThumbSettings thumbSettings;
    bool templateXMP = false;     // "Browser/templateXMP": tooltips read XMP through the file cache
    bool xmpRatingImport = true;  // "XMP/xmpRatingImport"
    bool xmpLabelImport = true;   // "XMP/xmpLabelImport"
    uint32_t searchFlags = 0x1FFFF;
    // Folder thumbnails: four pictures or one, and the drawn folder's colours
    // (light, dark, outline, tab, side).
    bool use4Thumb = true;
    bool scrollPerThumb = true;  // the wheel scrolls whole thumbnail rows
    QColor folderColors[5] = {QColor(0xFF, 0xFF, 0xAA), QColor(0xFF, 0xC8, 0x4A), QColor(0xC5, 0x8C, 0x00),
                              QColor(0xFA, 0xD2, 0x69), QColor(0xAC, 0x8C, 0x35)};
};

// The one-value keys BrowserSettings reads, by group path, with their members
// and defaults; the folder colours, colour labels and the two nested records
// are read beside them.
const std::vector<SettingsRow<BrowserSettings>>& browserSettingsRows();
