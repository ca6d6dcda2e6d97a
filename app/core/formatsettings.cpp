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
    std::initializer_list<Key> keys;
};

// Element, format and keys in the order presets write them.
const Row kRows[] = {
    {"iff", KnownIff, {{"compress", kBool, W(IFFCompress)}}},
    {"soft", KnownSoft, {{"compress", kBool, W(SOFTCompress)}}},
    {"sgi", KnownSgi, {{"compress", kBool, W(SGICompress)}}},
    {"bmp", KnownBmp, {{"compress", kBool, W(BMPCompress)}, {"hdrOS2", kBool, W(OS2Header)}}},
    {"gif", KnownGif, {{"interlaced", kBool, W(GIFInterlaced)}, {"hdr87a", kBool, W(GIF87aHeader)}}},
    {"jp2",
     KnownJp2,
     {{"mode", kInt, W(JP2KMode)},
      {"quality", kInt, W(JP2KQuality)},
      {"ratio", kInt, W(JP2KRatio)},
      {"fileSize", kUnsigned, W(JP2KFileSize)}}},
    {"webp",
     KnownWebp,
     {{"method", kInt, W(WebPMethod)},
      {"quality", kInt, W(WebPQuality)},
      {"filesize", kUnsigned, W(WebPFileSize)},
      {"compress", kInt, W(WebPCompress)},
      {"strength", kInt, W(WebPStrength)},
      {"sharpness", kInt, W(WebPSharpness)},
      {"preset", kInt, W(WebPPreset)},
      {"sharpyuv", kBool, W(WebPSharpYuv)}}},
    {"jxr",
     KnownJxr,
     {{"quality", kInt, W(JpegXRQuality)}, {"colorFormat", kInt, W(JpegXRColorFormat)}, {"filter", kInt, W(JpegXRFilter)}}},
    {"jpegxl",
     KnownJpegXl,
     {{"quality", kInt, W(JpegXLQuality)}, {"lossless", kBool, W(JpegXLLossless)}, {"effort", kInt, W(JpegXLEffort)}}},
    {"heic", KnownHeic, {{"quality", kInt, W(HeicQuality)}}},
    {"avif", KnownAvif, {{"quality", kInt, W(AvifQuality)}, {"format", kInt, W(AvifFormat)}, {"speed", kInt, W(AvifSpeed)}}},
    {"jpeg",
     KnownJpeg,
     {{"useJPEGli", kBool, W(useJPEGli)},
      {"quality", kInt, W(JPEGQuality)},
      {"progressive", kBool, W(JPEGProgressive)},
      {"optimizeHuffman", kBool, W(JPEGOptimizeHuffmanTable)},
      {"rebuildThumb", kBool, W(JPEGRebuildThumb)},
      {"orgQuality", kBool, W(useOriginalJPEGQuality)},
      {"DCTMethod", kInt, W(JPEGDCTMethod)},
      {"subSampling", kInt, W(JPEGSubSampling)},
      {"smoothFactor", kInt, W(JPEGSmoothFactor)}}},
    {"jpegli",
     KnownJpegli,
     {{"useJPEGli", kBool, W(useJPEGli)},
      {"quality", kInt, W(JPEGQuality)},
      {"progressive", kBool, W(JPEGProgressive)},
      {"optimizeHuffman", kBool, W(JPEGOptimizeHuffmanTable)},
      {"rebuildThumb", kBool, W(JPEGRebuildThumb)},
      {"orgQuality", kBool, W(useOriginalJPEGQuality)},
      {"DCTMethod", kInt, W(JPEGDCTMethod)},
      {"subSampling", kInt, W(JPEGSubSampling)},
      {"smoothFactor", kInt, W(JPEGSmoothFactor)},
      {"useXYB", kBool, W(useXYB)}}},
    {"pcx", KnownPcx, {{"compress", kBool, W(PCXCompress)}}},
    {"pdf",
     KnownPdf,
     {{"compress", kInt, W(PDFColorCompress)},
      {"compressGrey", kInt, W(PDFGreyscaleCompress)},
      {"compressBW", kInt, W(PDFBinaryCompress)},
      {"quality", kInt, W(PDFJpegQuality)}}},
    {"png",
     KnownPng,
     {{"level", kInt, W(PNGCompressionLevel)}, {"interlaced", kBool, W(PNGInterlaced)}, {"filter", kInt, W(PNGFilter)}}},
    {"tga", KnownTga, {{"compress", kBool, W(TGACompress)}, {"bottomUp", kBool, W(TGABottomUp)}}},
    {"tiff",
     KnownTiff,
     {{"compress", kInt, W(TIFFCompress)},
      {"quality", kInt, W(TIFFQuality)},
      {"compressBW", kInt, W(TIFFBinaryCompress)},
      {"oneStrip", kBool, W(TIFFOnlyOneStrip)}}},
    {"formats_settings",
     -1,
     {{"keepEXIF", kBool, W(keepEXIF)},
      {"keepICC", kBool, W(keepICC)},
      {"keepIPTC", kBool, W(keepIPTC)},
      {"keepXMP", kBool, W(keepXMP)}}},
};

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
    for (const Key& k : row.keys) setParam(e.params, k.name, readField(o, k));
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
        for (const Key& k : row.keys) {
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
