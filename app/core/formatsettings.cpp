#include "app/core/formatsettings.h"

#include "app/core/formatoptions.h"
#include "app/core/knownformats.h"

#include "lib/core/format_table.h"

namespace {

enum KeyType { kBool, kInt, kUnsigned };

struct Key {
    const char* name;
    KeyType type;
    size_t offset;  // of the field in WriteOptions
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

const Key kIff[] = {{"compress", kBool, W(IFFCompress)}};
const Key kSoft[] = {{"compress", kBool, W(SOFTCompress)}};
const Key kSgi[] = {{"compress", kBool, W(SGICompress)}};
const Key kBmp[] = {{"compress", kBool, W(BMPCompress)}, {"hdrOS2", kBool, W(OS2Header)}};
const Key kGif[] = {{"interlaced", kBool, W(GIFInterlaced)}, {"hdr87a", kBool, W(GIF87aHeader)}};
const Key kJp2[] = {{"mode", kInt, W(JP2KMode)},
                    {"quality", kInt, W(JP2KQuality)},
                    {"ratio", kInt, W(JP2KRatio)},
                    {"fileSize", kUnsigned, W(JP2KFileSize)}};
const Key kWebp[] = {{"method", kInt, W(WebPMethod)},       {"quality", kInt, W(WebPQuality)},
                     {"filesize", kUnsigned, W(WebPFileSize)}, {"compress", kInt, W(WebPCompress)},
                     {"strength", kInt, W(WebPStrength)},   {"sharpness", kInt, W(WebPSharpness)},
                     {"preset", kInt, W(WebPPreset)},       {"sharpyuv", kBool, W(WebPSharpYuv)}};
const Key kJxr[] = {{"quality", kInt, W(JpegXRQuality)},
                    {"colorFormat", kInt, W(JpegXRColorFormat)},
                    {"filter", kInt, W(JpegXRFilter)}};
const Key kJpegXl[] = {{"quality", kInt, W(JpegXLQuality)},
                       {"lossless", kBool, W(JpegXLLossless)},
                       {"effort", kInt, W(JpegXLEffort)}};
const Key kHeic[] = {{"quality", kInt, W(HeicQuality)}};
const Key kAvif[] = {{"quality", kInt, W(AvifQuality)}, {"format", kInt, W(AvifFormat)}, {"speed", kInt, W(AvifSpeed)}};
// JPEG and jpegli share their keys; "useXYB", the last, belongs to jpegli alone.
const Key kJpeg[] = {
    {"useJPEGli", kBool, W(useJPEGli)},
    {"quality", kInt, W(JPEGQuality)},
    {"progressive", kBool, W(JPEGProgressive)},
    {"optimizeHuffman", kBool, W(JPEGOptimizeHuffmanTable)},
    {"rebuildThumb", kBool, W(JPEGRebuildThumb)},
    {"orgQuality", kBool, W(useOriginalJPEGQuality)},
    {"DCTMethod", kInt, W(JPEGDCTMethod)},
    {"subSampling", kInt, W(JPEGSubSampling)},
    {"smoothFactor", kInt, W(JPEGSmoothFactor)},
    {"useXYB", kBool, W(useXYB)},
};
const Key kPcx[] = {{"compress", kBool, W(PCXCompress)}};
const Key kPdf[] = {{"compress", kInt, W(PDFColorCompress)},
                    {"compressGrey", kInt, W(PDFGreyscaleCompress)},
                    {"compressBW", kInt, W(PDFBinaryCompress)},
                    {"quality", kInt, W(PDFJpegQuality)}};
const Key kPng[] = {{"level", kInt, W(PNGCompressionLevel)},
                    {"interlaced", kBool, W(PNGInterlaced)},
                    {"filter", kInt, W(PNGFilter)}};
const Key kTga[] = {{"compress", kBool, W(TGACompress)}, {"bottomUp", kBool, W(TGABottomUp)}};
const Key kTiff[] = {{"compress", kInt, W(TIFFCompress)},
                     {"quality", kInt, W(TIFFQuality)},
                     {"compressBW", kInt, W(TIFFBinaryCompress)},
                     {"oneStrip", kBool, W(TIFFOnlyOneStrip)}};
const Key kKeep[] = {{"keepEXIF", kBool, W(keepEXIF)},
                     {"keepICC", kBool, W(keepICC)},
                     {"keepIPTC", kBool, W(keepIPTC)},
                     {"keepXMP", kBool, W(keepXMP)}};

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
