#pragma once
// The browser's view settings that metadata code reads. One process-wide
// record, created with its defaults on first use.
#include <QString>
#include <QStringList>
#include <QVector>

class QSettings;

struct BrowserSettings {
    static BrowserSettings& instance();

    // Reads the keys from the store; missing keys keep the defaults.
    void load(QSettings& store);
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
    };
    QVector<ColorLabel> colorLabels;
    // Code page of image comments.
    int commentCodePage = 0;

    // The user's rating names, else the translated "Unrated" .. "Excellent".
    QStringList ratingNameList() const;
};
