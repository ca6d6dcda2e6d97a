#pragma once
// The settings of texts in metadata and placeholders: code pages, rating
// names and colour labels. They are read from the store with the browser's
// view settings (BrowserSettings, which hold them in a window); the batch
// without a window reads them with their defaults.
#include <QString>
#include <QStringList>
#include <QVector>

class QSettings;

struct MetadataTextSettings {
    // The process's record: the window's browser settings once they exist,
    // else one of its own with the defaults.
    static MetadataTextSettings& instance();
    // Makes record the one instance answers (the browser settings, when they
    // are created, on the GUI thread at start).
    static void setInstance(MetadataTextSettings* record);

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

    // The colour-label definitions: "Uncolored", then the nine labels.
    static QVector<ColorLabel> defaultColorLabels();
    // The definition's own name, else its default name; empty out of range.
    QString colorLabelName(int index) const;

    // The user's rating names, else the translated "Unrated" .. "Excellent".
    QStringList ratingNameList() const;

    // The colour labels from group "ColorLabel" (and the older single list),
    // over the definitions' defaults.
    void loadColorLabels(QSettings& store);
};
