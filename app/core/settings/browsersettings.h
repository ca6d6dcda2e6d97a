#pragma once
// The browser's view settings that metadata code reads. One process-wide
// record, created with its defaults on first use.
#include <QColor>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

#include "app/core/settings/itemviewsettings.h"
#include "app/core/settings/thumbsettings.h"

class QSettings;

struct BrowserSettings {
    static BrowserSettings& instance();

    // Reads the keys from the store; missing keys keep the defaults. The
    // details-view columns are built by the reader given (see ItemViewSettings::load).
    void load(QSettings& store, ColumnsReader columns = nullptr);
    void save(QSettings& store) const;

    // Code page of IPTC-IIM texts without the UTF-8 marker ("IPTC/defaultCodec").
    int iptcCodePage = 0;
    // IPTC-IIM blocks are saved as UTF-8 ("IPTC/utf8Save").
    bool iptcUtf8Save = true;
    // Code page of the Exif ImageDescription tag ("Browser/exifDescCodec"; 26 is UTF-8).
    int exifDescriptionCodePage = 26;
    // The user's rating names ("Browser/ratingLabel"); empty: the default names.
    QStringList ratingNames;
    // Colour labels by number; a label shows its default name while it has none.
    struct ColorLabel {
        QString name;
        QString defaultName;
        QStringList readNames;  // XMP label texts that mean this label ("read_%1")
        QString writeValue;     // XMP label text written for this label ("write_%1")
    };
    QVector<ColorLabel> colorLabels;
    // Code page of image comments.
    int commentCodePage = 0;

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

    // The colour-label definitions: "Uncolored", then the nine labels.
    static QVector<ColorLabel> defaultColorLabels();
    // The definition's own name, else its default name; empty out of range.
    QString colorLabelName(int index) const;

    // The user's rating names, else the translated "Unrated" .. "Excellent".
    QStringList ratingNameList() const;
};

// The one-value keys BrowserSettings reads, by group path, with their members
// and defaults; the folder colours, colour labels and the two nested records
// are read beside them.
const std::vector<SettingsRow<BrowserSettings>>& browserSettingsRows();
