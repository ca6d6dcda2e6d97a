#pragma once
// The browser's view settings that metadata code reads. One process-wide
// record, created with its defaults on first use.
class QSettings;

struct ViewSettings {
    static ViewSettings& instance();

    // Reads the keys from the store; missing keys keep the defaults.
    void load(QSettings& store);
    void save(QSettings& store) const;

    // Code page of IPTC-IIM texts without the UTF-8 marker ("IPTC/defaultCodec").
    int iptcCodePage = 0;
    // IPTC-IIM blocks are saved as UTF-8 ("IPTC/utf8Save").
    bool iptcUtf8Save = true;
    // Code page of the Exif ImageDescription tag ("Browser/exifDescCodec"; 26 is UTF-8).
    int exifDescriptionCodePage = 26;
};
