<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Language</name>
    <message>
        <source>German</source>
        <translation>Deutsch</translation>
    </message>
    <message>
        <source>English</source>
        <translation>Englisch</translation>
    </message>
    <message>
        <source>&lt;Autodetect&gt;</source>
        <translation>&lt;Automatisch&gt;</translation>
    </message>
</context>
<context>
    <name>ReadSettingsWidget</name>
    <message>
        <source>Ignore read errors</source>
        <translation>Lesefehler ignorieren</translation>
    </message>
    <message>
        <source>Camera RAW</source>
        <translation>Kamera-RAW</translation>
    </message>
</context>
<context>
    <name>WriteSettingsWidget</name>
    <message>
        <source>Keep EXIF</source>
        <translation>EXIF behalten</translation>
    </message>
    <message>
        <source>Keep IPTC</source>
        <translation>IPTC behalten</translation>
    </message>
    <message>
        <source>Keep XMP</source>
        <translation>XMP behalten</translation>
    </message>
    <message>
        <source>Keep ICC profile</source>
        <translation>ICC-Profil behalten</translation>
    </message>
</context>
<context>
    <name>Write</name>
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
</context>
<context>
    <name>DlgWriteJPEGClass</name>
    <message>
        <source>Quality</source>
        <translation>Qualität</translation>
    </message>
    <message>
        <source>Lowest</source>
        <translation>Niedrigste</translation>
    </message>
    <message>
        <source>Best</source>
        <translation>Beste</translation>
    </message>
    <message>
        <source>Progressive</source>
        <translation>Progressiv</translation>
    </message>
    <message>
        <source>Optimize Huffman table</source>
        <translation>Huffman-Tabelle optimieren</translation>
    </message>
    <message>
        <source>Smoothing factor</source>
        <translation>Glättungsfaktor</translation>
    </message>
    <message>
        <source>Subsampling</source>
        <translation>Unterabtastung</translation>
    </message>
</context>
<context>
    <name>DlgWritePNGClass</name>
    <message>
        <source>Interlaced</source>
        <translation>Interlaced</translation>
    </message>
    <message>
        <source>Compression level</source>
        <translation>Kompressionsstufe</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keiner</translation>
    </message>
</context>
<context>
    <name>DlgWriteTIFFClass</name>
    <message>
        <source>Compression for black&amp;white image</source>
        <translation>Kompression für Schwarzweißbilder</translation>
    </message>
    <message>
        <source>Compression for color image</source>
        <translation>Kompression für Farbbilder</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>Qualität</translation>
    </message>
    <message>
        <source>Subsampling</source>
        <translation>Unterabtastung</translation>
    </message>
    <message>
        <source>Only one strip</source>
        <translation>Nur ein Streifen</translation>
    </message>
</context>
<context>
    <name>DlgReadJPEG</name>
    <message>
        <source>DCT method</source>
        <translation>DCT-Methode</translation>
    </message>
</context>
<context>
    <name>DlgReadPSD</name>
    <message>
        <source>Fix alpha channel</source>
        <translation>Alphakanal korrigieren</translation>
    </message>
</context>
</TS>
