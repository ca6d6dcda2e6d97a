#include "app/core/formatoptions.h"

#include <QSettings>
#include <QVariant>

#include <iterator>
#include <type_traits>
#include <variant>

namespace {

FormatOptions* g_defaultOptions = nullptr;

// One row per stored option: its key, its field and, where a store without
// the key differs from a fresh record, the value to take then. Load and save
// both walk the same table.
template <typename Record>
using OptionMember =
    std::variant<bool Record::*, int32_t Record::*, uint32_t Record::*, double Record::*, float Record::*,
                 QString Record::*>;

template <typename Record>
struct OptionRow {
    const char* key;
    OptionMember<Record> member;
    QVariant missing = QVariant();  // null: the fresh record's value
    bool saved = true;              // false: read only, never written back
};

template <typename Record>
void loadOptions(const OptionRow<Record>* rows, size_t count, const QString& group, QSettings& store,
                 Record* record) {
    const Record fresh;
    store.beginGroup(group);
    for (size_t i = 0; i < count; ++i) {
        const OptionRow<Record>& row = rows[i];
        std::visit(
            [&](auto member) {
                using T = std::decay_t<decltype(record->*member)>;
                const QVariant fallback = row.missing.isValid() ? row.missing : QVariant::fromValue(fresh.*member);
                const QVariant v = store.value(QLatin1String(row.key), fallback);
                if constexpr (std::is_same_v<T, bool>) record->*member = v.toBool();
                else if constexpr (std::is_same_v<T, int32_t>) record->*member = v.toInt();
                else if constexpr (std::is_same_v<T, uint32_t>) record->*member = v.toUInt();
                else if constexpr (std::is_same_v<T, double>) record->*member = v.toDouble();
                else if constexpr (std::is_same_v<T, float>) record->*member = float(v.toDouble());
                else record->*member = v.toString();
            },
            row.member);
    }
    store.endGroup();
}

template <typename Record>
void saveOptions(const OptionRow<Record>* rows, size_t count, const QString& group, QSettings& store,
                 const Record& record) {
    store.beginGroup(group);
    for (size_t i = 0; i < count; ++i) {
        const OptionRow<Record>& row = rows[i];
        if (!row.saved) continue;
        std::visit([&](auto member) { store.setValue(QLatin1String(row.key), QVariant::fromValue(record.*member)); },
                   row.member);
    }
    store.endGroup();
}
}  // namespace

ReadOptions::ReadOptions()
    : useAlpha(false), useEmbeddedThumb(true), useOrgIfSmaller(false), useHighQuality(true), useSharpen(false),
      sharpen(50), useGamma(false), gamma(1.0), noReadError(false), useEXIFRotation(true), useEXIFDpi(true),
      useOriginalJPEGQuality(false), useICCProfile(true), useSystemICC(true), ICCRGBDefault(0), ICCCMYKDefault(1),
      ICCIntent(1), ICCBPC(false), composeWithTrans(false), composeWithAlpha(false), JPEGDithering(2), JPEGDCT(0),
      PCDBase(2), GrobBpp(0), DjVuMaxDpi(false), WMFHighRes(false), PDFDpi(72), PDFPageSize(0), PDFCIE(false),
      ICOIn32bits(false), PDDPage(0), RAWFlag(2), RAWViewingFlag(0), RAWAutoBalance(true), RAWCameraBalance(false),
      RAWAutoBrightness(true), RAWColorMatrix(true), RAWsRGB(true), RAWUseLibRaw(true), EXRGamma(2.2f),
      HDRGamma(2.2f), DPXInRGB(true), PSDFixAlpha(false), FITSMode(0), YUVWidth(720), YUVHeight(576), YUVOffset(0),
      RAWBpp(24), RAWWidth(256), RAWHeight(256), RAWOffset(0), channelOrder(0), channelType(0), byteOrder(0),
      GIFFullLoading(false), videoFrameP(0) {}

namespace {
const OptionRow<ReadOptions> kReadRows[] = {
    {"useEmbeddedThumb", &ReadOptions::useEmbeddedThumb},
    {"useOrgIfSmaller", &ReadOptions::useOrgIfSmaller},
    {"useHighQuality", &ReadOptions::useHighQuality},
    {"useSharpen", &ReadOptions::useSharpen},
    {"sharpen", &ReadOptions::sharpen},
    {"useGamma", &ReadOptions::useGamma},
    {"gamma", &ReadOptions::gamma},
    {"noReadError", &ReadOptions::noReadError},
    {"useEXIFRotation", &ReadOptions::useEXIFRotation},
    {"useEXIFDpi", &ReadOptions::useEXIFDpi},
    {"composeWithTrans", &ReadOptions::composeWithTrans},
    {"composeWithAlpha", &ReadOptions::composeWithAlpha},
    {"useICCProfile", &ReadOptions::useICCProfile},
    {"ICCIntent", &ReadOptions::ICCIntent},
    {"ICCBPC", &ReadOptions::ICCBPC},
    {"ICCProfile", &ReadOptions::ICCProfile},
    {"useSystemICC", &ReadOptions::useSystemICC},
    {"ICCRGBDefault", &ReadOptions::ICCRGBDefault},
    {"ICCRGBDefaultProfile", &ReadOptions::ICCRGBDefaultProfile},
    {"ICCCMYKDefault", &ReadOptions::ICCCMYKDefault},
    {"ICCCMYKDefaultProfile", &ReadOptions::ICCCMYKDefaultProfile},
    {"RAWViewingFlag", &ReadOptions::RAWViewingFlag},
    {"RAWFlag", &ReadOptions::RAWFlag},
    {"RAWAutoBalance", &ReadOptions::RAWAutoBalance},
    {"RAWCameraBalance", &ReadOptions::RAWCameraBalance},
    {"RAWAutoBrightness", &ReadOptions::RAWAutoBrightness},
    {"RAWColorMatrix", &ReadOptions::RAWColorMatrix},
    {"RAWsRGB", &ReadOptions::RAWsRGB},
    {"RAWUseLibRaw", &ReadOptions::RAWUseLibRaw},
    {"PCDBase", &ReadOptions::PCDBase},
    {"GrobBpp", &ReadOptions::GrobBpp},
    {"DjVuMaxDpi", &ReadOptions::DjVuMaxDpi},
    {"WMFHighRes", &ReadOptions::WMFHighRes},
    {"PDFDpi", &ReadOptions::PDFDpi},
    {"PDFPageSize", &ReadOptions::PDFPageSize},
    {"PDFCIE", &ReadOptions::PDFCIE},
    {"ICOIn32bits", &ReadOptions::ICOIn32bits},
    {"PDDPage", &ReadOptions::PDDPage},
    {"EXRGamma", &ReadOptions::EXRGamma},
    {"HDRGamma", &ReadOptions::HDRGamma},
    {"DPXInRGB", &ReadOptions::DPXInRGB},
    {"PSDFixAlpha", &ReadOptions::PSDFixAlpha},
    {"FITSMode", &ReadOptions::FITSMode},
    {"GIFFullLoading", &ReadOptions::GIFFullLoading, QVariant(), false},
    {"JPEGDithering", &ReadOptions::JPEGDithering, QVariant(), false},
    {"JPEGDCT", &ReadOptions::JPEGDCT},
    {"YUVWidth", &ReadOptions::YUVWidth},
    {"YUVHeight", &ReadOptions::YUVHeight},
    {"YUVOffset", &ReadOptions::YUVOffset},
    {"RAWBpp", &ReadOptions::RAWBpp},
    {"RAWWidth", &ReadOptions::RAWWidth},
    {"RAWHeight", &ReadOptions::RAWHeight},
    {"RAWOffset", &ReadOptions::RAWOffset},
    {"channelOrder", &ReadOptions::channelOrder},
    {"channelType", &ReadOptions::channelType},
    {"byteOrder", &ReadOptions::byteOrder},
    {"videoFrameP", &ReadOptions::videoFrameP},
    // A store without the key keeps alpha, unlike a fresh record.
    {"useAlpha", &ReadOptions::useAlpha, true},
};
}  // namespace

void ReadOptions::load(const QString& group, QSettings& store) {
    loadOptions(kReadRows, std::size(kReadRows), group, store, this);
    // Thumbnail sharpening and gamma start off in every session; their amounts stay.
    useSharpen = false;
    useGamma = false;
}

void ReadOptions::save(const QString& group, QSettings& store) const {
    saveOptions(kReadRows, std::size(kReadRows), group, store, *this);
}

WriteOptions::WriteOptions()
    : addExtensionIfNeeded(true), keepOriginalDate(true), keepEXIF(true), keepIPTC(true), keepXMP(true),
      keepICC(true), WebPMethod(0), WebPQuality(80), WebPFileSize(128), WebPCompress(4), WebPStrength(60),
      WebPSharpness(0), WebPPreset(0), WebPSharpYuv(false), AvifQuality(80), AvifFormat(0), AvifSpeed(5),
      JpegXRQuality(80), JpegXRColorFormat(0), JpegXRFilter(0), JpegXLLossless(true), JpegXLQuality(80),
      JpegXLEffort(7), HeicQuality(80), JPEGRebuildThumb(true), useJPEGli(false), JPEGQuality(85),
      JPEGProgressive(false), JPEGOptimizeHuffmanTable(true), useOriginalJPEGQuality(false), JPEGDCTMethod(2),
      JPEGSubSampling(2), JPEGSmoothFactor(0), useXYB(false), PNGCompressionLevel(9), PNGFilter(0),
      PNGInterlaced(false), GIFInterlaced(false), IFFCompress(false), PCXCompress(true), TGACompress(false),
      TGABottomUp(false), SOFTCompress(true), SGICompress(true), BMPCompress(false), OS2Header(false),
      HP49Header(false), GIF87aHeader(false), TIFFCompress(3), TIFFBinaryCompress(6), TIFFOnlyOneStrip(false),
      TIFFQuality(80), PPMInAscii(false), DPXMsbf(false), DPXInRGB(true), PDFBinaryCompress(3),
      PDFGreyscaleCompress(2), PDFColorCompress(2), PDFJpegQuality(80), wicQuality(80), fpxQuality(80), JP2KMode(0),
      JP2KQuality(80), JP2KRatio(4), JP2KFileSize(100), wlmQuality(80), wmpQuality(80), ecwRatio(10), RAWOffset(0),
      channelOrder(0), channelType(0) {}

namespace {
const OptionRow<WriteOptions> kWriteRows[] = {
    {"addExtensionIfNeeded", &WriteOptions::addExtensionIfNeeded},
    {"keepOriginalDate", &WriteOptions::keepOriginalDate},
    {"keepEXIF", &WriteOptions::keepEXIF},
    {"keepIPTC", &WriteOptions::keepIPTC},
    {"keepXMP", &WriteOptions::keepXMP},
    {"keepICC", &WriteOptions::keepICC},
    {"useJPEGli", &WriteOptions::useJPEGli},
    {"JPEGQuality", &WriteOptions::JPEGQuality},
    {"JPEGProgressive", &WriteOptions::JPEGProgressive},
    {"JPEGOptimizeHuffmanTable", &WriteOptions::JPEGOptimizeHuffmanTable},
    {"JPEGRebuildThumb", &WriteOptions::JPEGRebuildThumb},
    {"useOriginalJPEGQuality", &WriteOptions::useOriginalJPEGQuality},
    {"useXYB", &WriteOptions::useXYB},
    {"JPEGDCTMethod", &WriteOptions::JPEGDCTMethod},
    {"JPEGSubSampling", &WriteOptions::JPEGSubSampling},
    {"JPEGSmoothFactor", &WriteOptions::JPEGSmoothFactor},
    {"WebPQuality", &WriteOptions::WebPQuality},
    {"WebPFileSize", &WriteOptions::WebPFileSize},
    {"WebPMethod", &WriteOptions::WebPMethod},
    {"WebPCompress", &WriteOptions::WebPCompress},
    {"WebPStrength", &WriteOptions::WebPStrength},
    {"WebPSharpness", &WriteOptions::WebPSharpness},
    {"WebPPreset", &WriteOptions::WebPPreset},
    {"WebPSharpYuv", &WriteOptions::WebPSharpYuv},
    {"AvifFormat", &WriteOptions::AvifFormat},
    {"AvifSpeed", &WriteOptions::AvifSpeed},
    {"AvifQuality", &WriteOptions::AvifQuality},
    {"JpegXRQuality", &WriteOptions::JpegXRQuality},
    {"JpegXRColorFormat", &WriteOptions::JpegXRColorFormat},
    {"JpegXRFilter", &WriteOptions::JpegXRFilter},
    {"JpegXLQuality", &WriteOptions::JpegXLQuality},
    {"JpegXLLossless", &WriteOptions::JpegXLLossless},
    {"JpegXLEffort", &WriteOptions::JpegXLEffort},
    {"HeicQuality", &WriteOptions::HeicQuality},
    {"PNGCompressionLevel", &WriteOptions::PNGCompressionLevel},
    {"PNGInterlaced", &WriteOptions::PNGInterlaced},
    {"PNGFilter", &WriteOptions::PNGFilter},
    {"GIFInterlaced", &WriteOptions::GIFInterlaced},
    {"GIF87aHeader", &WriteOptions::GIF87aHeader},
    {"IFFCompress", &WriteOptions::IFFCompress},
    {"PCXCompress", &WriteOptions::PCXCompress},
    {"TGACompress", &WriteOptions::TGACompress},
    {"TGABottomUp", &WriteOptions::TGABottomUp},
    {"SOFTCompress", &WriteOptions::SOFTCompress},
    {"SGICompress", &WriteOptions::SGICompress},
    {"BMPCompress", &WriteOptions::BMPCompress},
    {"OS2Header", &WriteOptions::OS2Header},
    {"HP49Header", &WriteOptions::HP49Header},
    {"PPMInAscii", &WriteOptions::PPMInAscii},
    {"TIFFCompress", &WriteOptions::TIFFCompress},
    {"TIFFQuality", &WriteOptions::TIFFQuality},
    {"TIFFBinaryCompress", &WriteOptions::TIFFBinaryCompress},
    {"TIFFOnlyOneStrip", &WriteOptions::TIFFOnlyOneStrip},
    {"DPXMsbf", &WriteOptions::DPXMsbf},
    {"DPXInRGB", &WriteOptions::DPXInRGB},
    {"PDFBinaryCompress", &WriteOptions::PDFBinaryCompress},
    {"PDFGreyscaleCompress", &WriteOptions::PDFGreyscaleCompress},
    {"PDFColorCompress", &WriteOptions::PDFColorCompress},
    {"PDFJpegQuality", &WriteOptions::PDFJpegQuality},
    {"JP2KMode", &WriteOptions::JP2KMode},
    {"JP2KQuality", &WriteOptions::JP2KQuality},
    {"JP2KRatio", &WriteOptions::JP2KRatio},
    {"JP2KFileSize", &WriteOptions::JP2KFileSize},
    {"RAWOffset", &WriteOptions::RAWOffset},
    {"channelOrder", &WriteOptions::channelOrder},
    {"channelType", &WriteOptions::channelType},
};
}  // namespace

void WriteOptions::load(const QString& group, QSettings& store) {
    loadOptions(kWriteRows, std::size(kWriteRows), group, store, this);
}

void WriteOptions::save(const QString& group, QSettings& store) const {
    saveOptions(kWriteRows, std::size(kWriteRows), group, store, *this);
}

FormatOptions& defaultFormatOptions() {
    if (!g_defaultOptions) g_defaultOptions = new FormatOptions;
    return *g_defaultOptions;
}

void destroyDefaultFormatOptions() {
    delete g_defaultOptions;
    g_defaultOptions = nullptr;
}
