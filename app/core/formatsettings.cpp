#include "app/core/formatsettings.h"

#include "app/core/formatoptions.h"
#include "app/core/knownformats.h"

#include "lib/core/format_table.h"

#include <QStringList>

namespace {

enum KeyType { kBool, kInt, kUnsigned };

struct Key {
    const char* name;
    KeyType type;
    size_t offset;  // of the field in WriteOptions
    double min, max;  // what a script may set; switches take true or false
};

#define W(field) offsetof(WriteOptions, field)

struct Row {
    const char* element;
    int knownId;  // -1: no format of its own ("formats_settings")
    const Key* keys;
    size_t count;
    const Key* begin() const { return keys; }
    const Key* end() const { return keys + count; }
};

#define KEYS(array) array, sizeof(array) / sizeof(array[0])

const Key kIff[] = {{"compress", kBool, W(IFFCompress), 0, 1}};
const Key kSoft[] = {{"compress", kBool, W(SOFTCompress), 0, 1}};
const Key kSgi[] = {{"compress", kBool, W(SGICompress), 0, 1}};
const Key kBmp[] = {{"compress", kBool, W(BMPCompress), 0, 1}, {"hdrOS2", kBool, W(OS2Header), 0, 1}};
const Key kGif[] = {{"interlaced", kBool, W(GIFInterlaced), 0, 1}, {"hdr87a", kBool, W(GIF87aHeader), 0, 1}};
const Key kJp2[] = {{"mode", kInt, W(JP2KMode), 0, 3},
                    {"quality", kInt, W(JP2KQuality), 0, 100},
                    {"ratio", kInt, W(JP2KRatio), 0, 99},
                    {"fileSize", kUnsigned, W(JP2KFileSize), 0, 99999999}};
const Key kWebp[] = {{"method", kInt, W(WebPMethod), 0, 2},       {"quality", kInt, W(WebPQuality), 0, 100},
                     {"filesize", kUnsigned, W(WebPFileSize), 0, 99999999}, {"compress", kInt, W(WebPCompress), 0, 6},
                     {"strength", kInt, W(WebPStrength), 0, 100},   {"sharpness", kInt, W(WebPSharpness), 0, 7},
                     {"preset", kInt, W(WebPPreset), 0, 5},       {"sharpyuv", kBool, W(WebPSharpYuv), 0, 1}};
const Key kJxr[] = {{"quality", kInt, W(JpegXRQuality), 0, 100},
                    {"colorFormat", kInt, W(JpegXRColorFormat), 0, 2},
                    {"filter", kInt, W(JpegXRFilter), 0, 2}};
const Key kJpegXl[] = {{"quality", kInt, W(JpegXLQuality), 0, 100},
                       {"lossless", kBool, W(JpegXLLossless), 0, 1},
                       {"effort", kInt, W(JpegXLEffort), 1, 10}};
const Key kHeic[] = {{"quality", kInt, W(HeicQuality), 0, 100}};
const Key kAvif[] = {{"quality", kInt, W(AvifQuality), 0, 100}, {"format", kInt, W(AvifFormat), 0, 2}, {"speed", kInt, W(AvifSpeed), 0, 10}};
// JPEG and jpegli share their keys; "useXYB", the last, belongs to jpegli alone.
const Key kJpeg[] = {
    {"useJPEGli", kBool, W(useJPEGli), 0, 1},
    {"quality", kInt, W(JPEGQuality), 0, 100},
    {"progressive", kBool, W(JPEGProgressive), 0, 1},
    {"optimizeHuffman", kBool, W(JPEGOptimizeHuffmanTable), 0, 1},
    {"rebuildThumb", kBool, W(JPEGRebuildThumb), 0, 1},
    {"orgQuality", kBool, W(useOriginalJPEGQuality), 0, 1},
    {"DCTMethod", kInt, W(JPEGDCTMethod), 0, 2},
    {"subSampling", kInt, W(JPEGSubSampling), 0, 2},
    {"smoothFactor", kInt, W(JPEGSmoothFactor), 0, 10},
    {"useXYB", kBool, W(useXYB), 0, 1},
};
const Key kPcx[] = {{"compress", kBool, W(PCXCompress), 0, 1}};
const Key kPdf[] = {{"compress", kInt, W(PDFColorCompress), 0, 4},
                    {"compressGrey", kInt, W(PDFGreyscaleCompress), 0, 4},
                    {"compressBW", kInt, W(PDFBinaryCompress), 0, 4},
                    {"quality", kInt, W(PDFJpegQuality), 0, 100}};
const Key kPng[] = {{"level", kInt, W(PNGCompressionLevel), 0, 9},
                    {"interlaced", kBool, W(PNGInterlaced), 0, 1},
                    {"filter", kInt, W(PNGFilter), 0, 5}};
const Key kTga[] = {{"compress", kBool, W(TGACompress), 0, 1}, {"bottomUp", kBool, W(TGABottomUp), 0, 1}};
const Key kTiff[] = {{"compress", kInt, W(TIFFCompress), 0, 5},
                     {"quality", kInt, W(TIFFQuality), 0, 100},
                     {"compressBW", kInt, W(TIFFBinaryCompress), 0, 6},
                     {"oneStrip", kBool, W(TIFFOnlyOneStrip), 0, 1}};
const Key kKeep[] = {{"keepEXIF", kBool, W(keepEXIF), 0, 1},
                     {"keepICC", kBool, W(keepICC), 0, 1},
                     {"keepIPTC", kBool, W(keepIPTC), 0, 1},
                     {"keepXMP", kBool, W(keepXMP), 0, 1}};

// Elements in the order they are recognised.
const Row kRows[] = {
    {"iff", KnownIff, KEYS(kIff)},
    {"soft", KnownSoft, KEYS(kSoft)},
    {"sgi", KnownSgi, KEYS(kSgi)},
    {"bmp", KnownBmp, KEYS(kBmp)},
    {"gif", KnownGif, KEYS(kGif)},
    {"jp2", KnownJp2, KEYS(kJp2)},
    {"webp", KnownWebp, KEYS(kWebp)},
    {"jxr", KnownJxr, KEYS(kJxr)},
    {"jpegxl", KnownJpegXl, KEYS(kJpegXl)},
    {"heic", KnownHeic, KEYS(kHeic)},
    {"avif", KnownAvif, KEYS(kAvif)},
    {"jpeg", KnownJpeg, kJpeg, 9},
    {"jpegli", KnownJpegli, KEYS(kJpeg)},
    {"pcx", KnownPcx, KEYS(kPcx)},
    {"pdf", KnownPdf, KEYS(kPdf)},
    {"png", KnownPng, KEYS(kPng)},
    {"tga", KnownTga, KEYS(kTga)},
    {"tiff", KnownTiff, KEYS(kTiff)},
    {"formats_settings", -1, KEYS(kKeep)},
};

#undef KEYS
#undef W

const int kWithSettings[] = {KnownBmp,  KnownGif, KnownJp2,  KnownJpeg, KnownGuetzli, KnownJpegli,
                             KnownPcx,  KnownPdf, KnownPng,  KnownTga,  KnownTiff,    KnownWebp,
                             KnownHeic, KnownAvif, KnownJpegXl, KnownJxr};

QVariant readField(const WriteOptions& o, const Key& k) {
    const char* base = reinterpret_cast<const char*>(&o) + k.offset;
    switch (k.type) {
    case kBool: return QVariant(*reinterpret_cast<const bool*>(base));
    case kInt: return QVariant(*reinterpret_cast<const int32_t*>(base));
    default: return QVariant(*reinterpret_cast<const uint32_t*>(base));
    }
}

void writeField(WriteOptions& o, const Key& k, const QVariant& v) {
    char* base = reinterpret_cast<char*>(&o) + k.offset;
    switch (k.type) {
    case kBool: *reinterpret_cast<bool*>(base) = v.toBool(); break;
    case kInt: *reinterpret_cast<int32_t*>(base) = v.toInt(); break;
    default: *reinterpret_cast<uint32_t*>(base) = v.toUInt(); break;
    }
}

void setParam(FormatSettingsParams& params, const char* key, const QVariant& value) {
    for (auto& p : params)
        if (p.first == key) {
            p.second = value;
            return;
        }
    params.append(qMakePair(QByteArray(key), value));
}

FormatSettingsEntry entryFor(const WriteOptions& o, const Row& row, const QString& name) {
    FormatSettingsEntry e;
    e.name = name;
    for (const Key& k : row) setParam(e.params, k.name, readField(o, k));
    if (row.knownId == KnownJpegli) setParam(e.params, "useJPEGli", true);
    return e;
}

}  // namespace

bool hasFormatSettings(int formatIndex) {
    for (int id : kWithSettings)
        if (isKnownFormat(formatIndex, id)) return true;
    return false;
}

FormatSettingsEntry WriteOptions::formatSettingsFor(int formatIndex) const {
    if (formatIndex == -1) return FormatSettingsEntry();
    const char* shortName = formatShortName(formatIndex);
    const QString name = shortName ? QString::fromLatin1(shortName) : QString();
    for (const Row& row : kRows)
        if (row.knownId >= 0 && isKnownFormat(formatIndex, row.knownId)) return entryFor(*this, row, name);
    FormatSettingsEntry e;
    e.name = name;
    return e;
}

QList<FormatSettingsEntry> WriteOptions::toFormatSettings() const {
    QList<FormatSettingsEntry> out;
    for (int i = 0; i < formatCount(); ++i)
        if (hasFormatSettings(i)) out.append(formatSettingsFor(i));
    const Row& keep = kRows[sizeof(kRows) / sizeof(kRows[0]) - 1];
    out.append(entryFor(*this, keep, QString::fromLatin1(keep.element)));
    return out;
}

bool formatSettingKeys(const QString& elementName, QList<FormatSettingKey>* keys) {
    const QString element = elementName.toLower();
    for (const Row& row : kRows) {
        if (element != QLatin1String(row.element)) continue;
        const WriteOptions fresh;
        for (const Key& k : row)
            keys->append({k.name, k.type == kBool, k.type == kUnsigned, k.min, k.max, readField(fresh, k)});
        return true;
    }
    // A writer without settings of its own may still be named, with no keys.
    return formatIndexByName(element.toLatin1().constData()) >= 0;
}

QStringList formatSettingsElements() {
    QStringList names;
    for (const Row& row : kRows) names << QString::fromLatin1(row.element).toUpper();
    return names;
}

void WriteOptions::resetFormatSettings() {
    const WriteOptions fresh;
    for (const Row& row : kRows)
        for (const Key& k : row) writeField(*this, k, readField(fresh, k));
}

bool WriteOptions::applyFormatSettings(const QString& elementName, const FormatSettingsParams& params) {
    for (const Row& row : kRows) {
        if (elementName != QLatin1String(row.element)) continue;
        for (const Key& k : row) {
            // The output format itself selects jpegli: its element never switches the option.
            if (row.knownId == KnownJpegli && qstrcmp(k.name, "useJPEGli") == 0) continue;
            for (const auto& p : params)
                if (p.first == k.name) {
                    writeField(*this, k, p.second);
                    break;
                }
        }
        return true;
    }
    return false;
}
