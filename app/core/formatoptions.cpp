#include "app/core/formatoptions.h"

#include <QSettings>
#include <QVariant>

namespace {

FormatOptions* g_defaultOptions = nullptr;

using R = ReadOptions;
using W = WriteOptions;
// A missing key reads as a fresh record's value, unless the row gives one.
constexpr SettingsForm plain = SettingsForm::Plain;
constexpr SettingsSave readOnly = SettingsSave::No;

// A write option a preset's format element carries, with its range.
template <typename T>
SettingsRow<W> carried(const char* key, T W::*member, double min, double max, const char* element,
                       const char* presetKey) {
    SettingsRow<W> row{key, member};
    row.min = min;
    row.max = max;
    row.presetElement = element;
    row.presetKey = presetKey;
    return row;
}

template <typename Record>
void loadOptions(const std::vector<SettingsRow<Record>>& rows, const QString& group, QSettings& store,
                 Record* record) {
    const Record fresh;
    store.beginGroup(group);
    readSettingsRows(store, rows, *record, &fresh);
    store.endGroup();
}

template <typename Record>
void saveOptions(const std::vector<SettingsRow<Record>>& rows, const QString& group, QSettings& store,
                 const Record& record) {
    store.beginGroup(group);
    writeSettingsRows(store, rows, record);
    store.endGroup();
}
}  // namespace

const std::vector<SettingsRow<ReadOptions>>& readOptionRows() {
    static const std::vector<SettingsRow<R>> rows = {
        {"useEmbeddedThumb", &R::useEmbeddedThumb},
        {"useOrgIfSmaller", &R::useOrgIfSmaller},
        {"useHighQuality", &R::useHighQuality},
        {"useSharpen", &R::useSharpen},
        {"sharpen", &R::sharpen},
        {"useGamma", &R::useGamma},
        {"gamma", &R::gamma},
        {"noReadError", &R::noReadError},
        {"useEXIFRotation", &R::useEXIFRotation},
        {"useEXIFDpi", &R::useEXIFDpi},
        {"composeWithTrans", &R::composeWithTrans},
        {"composeWithAlpha", &R::composeWithAlpha},
        {"useICCProfile", &R::useICCProfile},
        {"ICCIntent", &R::ICCIntent},
        {"ICCBPC", &R::ICCBPC},
        {"ICCProfile", &R::ICCProfile},
        {"useSystemICC", &R::useSystemICC},
        {"ICCRGBDefault", &R::ICCRGBDefault},
        {"ICCRGBDefaultProfile", &R::ICCRGBDefaultProfile},
        {"ICCCMYKDefault", &R::ICCCMYKDefault},
        {"ICCCMYKDefaultProfile", &R::ICCCMYKDefaultProfile},
        {"RAWViewingFlag", &R::RAWViewingFlag},
        {"RAWFlag", &R::RAWFlag},
        {"RAWAutoBalance", &R::RAWAutoBalance},
        {"RAWCameraBalance", &R::RAWCameraBalance},
        {"RAWAutoBrightness", &R::RAWAutoBrightness},
        {"RAWColorMatrix", &R::RAWColorMatrix},
        {"RAWsRGB", &R::RAWsRGB},
        {"RAWUseLibRaw", &R::RAWUseLibRaw},
        {"PCDBase", &R::PCDBase},
        {"GrobBpp", &R::GrobBpp},
        {"DjVuMaxDpi", &R::DjVuMaxDpi},
        {"WMFHighRes", &R::WMFHighRes},
        {"PDFDpi", &R::PDFDpi},
        {"PDFPageSize", &R::PDFPageSize},
        {"PDFCIE", &R::PDFCIE},
        {"ICOIn32bits", &R::ICOIn32bits},
        {"PDDPage", &R::PDDPage},
        {"EXRGamma", &R::EXRGamma},
        {"HDRGamma", &R::HDRGamma},
        {"DPXInRGB", &R::DPXInRGB},
        {"PSDFixAlpha", &R::PSDFixAlpha},
        {"FITSMode", &R::FITSMode},
        {"GIFFullLoading", &R::GIFFullLoading, {}, plain, readOnly},
        {"JPEGDithering", &R::JPEGDithering, {}, plain, readOnly},
        {"JPEGDCT", &R::JPEGDCT},
        {"YUVWidth", &R::YUVWidth},
        {"YUVHeight", &R::YUVHeight},
        {"YUVOffset", &R::YUVOffset},
        {"RAWBpp", &R::RAWBpp},
        {"RAWWidth", &R::RAWWidth},
        {"RAWHeight", &R::RAWHeight},
        {"RAWOffset", &R::RAWOffset},
        {"channelOrder", &R::channelOrder},
        {"channelType", &R::channelType},
        {"byteOrder", &R::byteOrder},
        {"videoFrameP", &R::videoFrameP},
        // A store without the key keeps alpha, unlike a fresh record.
        {"useAlpha", &R::useAlpha, true},
    };
    return rows;
}

void ReadOptions::load(const QString& group, QSettings& store) {
    loadOptions(readOptionRows(), group, store, this);
    // Thumbnail sharpening and gamma start off in every session; their amounts stay.
    useSharpen = false;
    useGamma = false;
}

void ReadOptions::save(const QString& group, QSettings& store) const {
    saveOptions(readOptionRows(), group, store, *this);
}

const std::vector<SettingsRow<WriteOptions>>& writeOptionRows() {
    static const std::vector<SettingsRow<W>> rows = {
        {"addExtensionIfNeeded", &W::addExtensionIfNeeded},
        {"keepOriginalDate", &W::keepOriginalDate},
        {"HP49Header", &W::HP49Header},
        {"PPMInAscii", &W::PPMInAscii},
        {"DPXMsbf", &W::DPXMsbf},
        {"DPXInRGB", &W::DPXInRGB},
        {"RAWOffset", &W::RAWOffset},
        {"channelOrder", &W::channelOrder},
        {"channelType", &W::channelType},
        // Carried by the format elements of presets, in the order they are written.
        carried("IFFCompress", &W::IFFCompress, 0, 1, "iff", "compress"),
        carried("SOFTCompress", &W::SOFTCompress, 0, 1, "soft", "compress"),
        carried("SGICompress", &W::SGICompress, 0, 1, "sgi", "compress"),
        carried("BMPCompress", &W::BMPCompress, 0, 1, "bmp", "compress"),
        carried("OS2Header", &W::OS2Header, 0, 1, "bmp", "hdrOS2"),
        carried("GIFInterlaced", &W::GIFInterlaced, 0, 1, "gif", "interlaced"),
        carried("GIF87aHeader", &W::GIF87aHeader, 0, 1, "gif", "hdr87a"),
        carried("JP2KMode", &W::JP2KMode, 0, 3, "jp2", "mode"),
        carried("JP2KQuality", &W::JP2KQuality, 0, 100, "jp2", "quality"),
        carried("JP2KRatio", &W::JP2KRatio, 0, 99, "jp2", "ratio"),
        carried("JP2KFileSize", &W::JP2KFileSize, 0, 99999999, "jp2", "fileSize"),
        carried("WebPMethod", &W::WebPMethod, 0, 2, "webp", "method"),
        carried("WebPQuality", &W::WebPQuality, 0, 100, "webp", "quality"),
        carried("WebPFileSize", &W::WebPFileSize, 0, 99999999, "webp", "filesize"),
        carried("WebPCompress", &W::WebPCompress, 0, 6, "webp", "compress"),
        carried("WebPStrength", &W::WebPStrength, 0, 100, "webp", "strength"),
        carried("WebPSharpness", &W::WebPSharpness, 0, 7, "webp", "sharpness"),
        carried("WebPPreset", &W::WebPPreset, 0, 5, "webp", "preset"),
        carried("WebPSharpYuv", &W::WebPSharpYuv, 0, 1, "webp", "sharpyuv"),
        carried("JpegXRQuality", &W::JpegXRQuality, 0, 100, "jxr", "quality"),
        carried("JpegXRColorFormat", &W::JpegXRColorFormat, 0, 2, "jxr", "colorFormat"),
        carried("JpegXRFilter", &W::JpegXRFilter, 0, 2, "jxr", "filter"),
        carried("JpegXLQuality", &W::JpegXLQuality, 0, 100, "jpegxl", "quality"),
        carried("JpegXLLossless", &W::JpegXLLossless, 0, 1, "jpegxl", "lossless"),
        carried("JpegXLEffort", &W::JpegXLEffort, 1, 10, "jpegxl", "effort"),
        carried("HeicQuality", &W::HeicQuality, 0, 100, "heic", "quality"),
        carried("AvifQuality", &W::AvifQuality, 0, 100, "avif", "quality"),
        carried("AvifFormat", &W::AvifFormat, 0, 2, "avif", "format"),
        carried("AvifSpeed", &W::AvifSpeed, 0, 10, "avif", "speed"),
        carried("useJPEGli", &W::useJPEGli, 0, 1, "jpeg", "useJPEGli"),
        carried("JPEGQuality", &W::JPEGQuality, 0, 100, "jpeg", "quality"),
        carried("JPEGProgressive", &W::JPEGProgressive, 0, 1, "jpeg", "progressive"),
        carried("JPEGOptimizeHuffmanTable", &W::JPEGOptimizeHuffmanTable, 0, 1, "jpeg", "optimizeHuffman"),
        carried("JPEGRebuildThumb", &W::JPEGRebuildThumb, 0, 1, "jpeg", "rebuildThumb"),
        carried("useOriginalJPEGQuality", &W::useOriginalJPEGQuality, 0, 1, "jpeg", "orgQuality"),
        carried("JPEGDCTMethod", &W::JPEGDCTMethod, 0, 2, "jpeg", "DCTMethod"),
        carried("JPEGSubSampling", &W::JPEGSubSampling, 0, 2, "jpeg", "subSampling"),
        carried("JPEGSmoothFactor", &W::JPEGSmoothFactor, 0, 10, "jpeg", "smoothFactor"),
        carried("useXYB", &W::useXYB, 0, 1, "jpegli", "useXYB"),
        carried("PCXCompress", &W::PCXCompress, 0, 1, "pcx", "compress"),
        carried("PDFColorCompress", &W::PDFColorCompress, 0, 4, "pdf", "compress"),
        carried("PDFGreyscaleCompress", &W::PDFGreyscaleCompress, 0, 4, "pdf", "compressGrey"),
        carried("PDFBinaryCompress", &W::PDFBinaryCompress, 0, 4, "pdf", "compressBW"),
        carried("PDFJpegQuality", &W::PDFJpegQuality, 0, 100, "pdf", "quality"),
        carried("PNGCompressionLevel", &W::PNGCompressionLevel, 0, 9, "png", "level"),
        carried("PNGInterlaced", &W::PNGInterlaced, 0, 1, "png", "interlaced"),
        carried("PNGFilter", &W::PNGFilter, 0, 5, "png", "filter"),
        carried("TGACompress", &W::TGACompress, 0, 1, "tga", "compress"),
        carried("TGABottomUp", &W::TGABottomUp, 0, 1, "tga", "bottomUp"),
        carried("TIFFCompress", &W::TIFFCompress, 0, 5, "tiff", "compress"),
        carried("TIFFQuality", &W::TIFFQuality, 0, 100, "tiff", "quality"),
        carried("TIFFBinaryCompress", &W::TIFFBinaryCompress, 0, 6, "tiff", "compressBW"),
        carried("TIFFOnlyOneStrip", &W::TIFFOnlyOneStrip, 0, 1, "tiff", "oneStrip"),
        carried("keepEXIF", &W::keepEXIF, 0, 1, "formats_settings", "keepEXIF"),
        carried("keepICC", &W::keepICC, 0, 1, "formats_settings", "keepICC"),
        carried("keepIPTC", &W::keepIPTC, 0, 1, "formats_settings", "keepIPTC"),
        carried("keepXMP", &W::keepXMP, 0, 1, "formats_settings", "keepXMP"),
    };
    return rows;
}

void WriteOptions::load(const QString& group, QSettings& store) {
    loadOptions(writeOptionRows(), group, store, this);
}

void WriteOptions::save(const QString& group, QSettings& store) const {
    saveOptions(writeOptionRows(), group, store, *this);
}

FormatOptions& defaultFormatOptions() {
    if (!g_defaultOptions) g_defaultOptions = new FormatOptions;
    return *g_defaultOptions;
}

void destroyDefaultFormatOptions() {
    delete g_defaultOptions;
    g_defaultOptions = nullptr;
}
