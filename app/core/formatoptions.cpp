#include "app/core/formatoptions.h"

#include <QSettings>

namespace {

FormatOptions* g_defaultOptions = nullptr;

// Reads keys of one group with explicit defaults; the group ends with the reader.
class GroupReader {
public:
    GroupReader(QSettings& store, const QString& group) : s(store) { s.beginGroup(group); }
    ~GroupReader() { s.endGroup(); }
    void get(const char* key, bool& field, bool def) { field = s.value(QLatin1String(key), def).toBool(); }
    void get(const char* key, int32_t& field, int32_t def) { field = s.value(QLatin1String(key), def).toInt(); }
    void get(const char* key, uint32_t& field, uint32_t def) { field = s.value(QLatin1String(key), def).toUInt(); }
    void get(const char* key, double& field, double def) { field = s.value(QLatin1String(key), def).toDouble(); }
    void get(const char* key, float& field, float def) {
        field = float(s.value(QLatin1String(key), double(def)).toDouble());
    }
    void get(const char* key, QString& field) { field = s.value(QLatin1String(key), QString()).toString(); }

private:
    QSettings& s;
};

class GroupWriter {
public:
    GroupWriter(QSettings& store, const QString& group) : s(store) { s.beginGroup(group); }
    ~GroupWriter() { s.endGroup(); }
    template <typename T>
    void put(const char* key, const T& value) {
        s.setValue(QLatin1String(key), QVariant::fromValue(value));
    }

private:
    QSettings& s;
};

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

void ReadOptions::load(const QString& group, QSettings& store) {
    const ReadOptions d;
    GroupReader r(store, group);
    r.get("useEmbeddedThumb", useEmbeddedThumb, d.useEmbeddedThumb);
    r.get("useOrgIfSmaller", useOrgIfSmaller, d.useOrgIfSmaller);
    r.get("useHighQuality", useHighQuality, d.useHighQuality);
    r.get("useSharpen", useSharpen, d.useSharpen);
    r.get("sharpen", sharpen, d.sharpen);
    r.get("useGamma", useGamma, d.useGamma);
    r.get("gamma", gamma, d.gamma);
    // Thumbnail sharpening and gamma start off in every session; their amounts stay.
    useSharpen = false;
    useGamma = false;
    r.get("noReadError", noReadError, d.noReadError);
    r.get("useEXIFRotation", useEXIFRotation, d.useEXIFRotation);
    r.get("useEXIFDpi", useEXIFDpi, d.useEXIFDpi);
    r.get("composeWithTrans", composeWithTrans, d.composeWithTrans);
    r.get("composeWithAlpha", composeWithAlpha, d.composeWithAlpha);
    r.get("useICCProfile", useICCProfile, d.useICCProfile);
    r.get("ICCIntent", ICCIntent, d.ICCIntent);
    r.get("ICCBPC", ICCBPC, d.ICCBPC);
    r.get("ICCProfile", ICCProfile);
    r.get("useSystemICC", useSystemICC, d.useSystemICC);
    r.get("ICCRGBDefault", ICCRGBDefault, d.ICCRGBDefault);
    r.get("ICCRGBDefaultProfile", ICCRGBDefaultProfile);
    r.get("ICCCMYKDefault", ICCCMYKDefault, d.ICCCMYKDefault);
    r.get("ICCCMYKDefaultProfile", ICCCMYKDefaultProfile);
    r.get("RAWViewingFlag", RAWViewingFlag, d.RAWViewingFlag);
    r.get("RAWFlag", RAWFlag, d.RAWFlag);
    r.get("RAWAutoBalance", RAWAutoBalance, d.RAWAutoBalance);
    r.get("RAWCameraBalance", RAWCameraBalance, d.RAWCameraBalance);
    r.get("RAWAutoBrightness", RAWAutoBrightness, d.RAWAutoBrightness);
    r.get("RAWColorMatrix", RAWColorMatrix, d.RAWColorMatrix);
    r.get("RAWsRGB", RAWsRGB, d.RAWsRGB);
    r.get("RAWUseLibRaw", RAWUseLibRaw, d.RAWUseLibRaw);
    r.get("PCDBase", PCDBase, d.PCDBase);
    r.get("GrobBpp", GrobBpp, d.GrobBpp);
    r.get("DjVuMaxDpi", DjVuMaxDpi, d.DjVuMaxDpi);
    r.get("WMFHighRes", WMFHighRes, d.WMFHighRes);
    r.get("PDFDpi", PDFDpi, d.PDFDpi);
    r.get("PDFPageSize", PDFPageSize, d.PDFPageSize);
    r.get("PDFCIE", PDFCIE, d.PDFCIE);
    r.get("ICOIn32bits", ICOIn32bits, d.ICOIn32bits);
    r.get("PDDPage", PDDPage, d.PDDPage);
    r.get("EXRGamma", EXRGamma, d.EXRGamma);
    r.get("HDRGamma", HDRGamma, d.HDRGamma);
    r.get("DPXInRGB", DPXInRGB, d.DPXInRGB);
    r.get("PSDFixAlpha", PSDFixAlpha, d.PSDFixAlpha);
    r.get("FITSMode", FITSMode, d.FITSMode);
    r.get("GIFFullLoading", GIFFullLoading, d.GIFFullLoading);
    r.get("JPEGDithering", JPEGDithering, d.JPEGDithering);
    r.get("JPEGDCT", JPEGDCT, d.JPEGDCT);
    r.get("YUVWidth", YUVWidth, d.YUVWidth);
    r.get("YUVHeight", YUVHeight, d.YUVHeight);
    r.get("YUVOffset", YUVOffset, d.YUVOffset);
    r.get("RAWBpp", RAWBpp, d.RAWBpp);
    r.get("RAWWidth", RAWWidth, d.RAWWidth);
    r.get("RAWHeight", RAWHeight, d.RAWHeight);
    r.get("RAWOffset", RAWOffset, d.RAWOffset);
    r.get("channelOrder", channelOrder, d.channelOrder);
    r.get("channelType", channelType, d.channelType);
    r.get("byteOrder", byteOrder, d.byteOrder);
    r.get("videoFrameP", videoFrameP, d.videoFrameP);
    // A store without the key keeps alpha, unlike a fresh record.
    r.get("useAlpha", useAlpha, true);
}

void ReadOptions::save(const QString& group, QSettings& store) const {
    GroupWriter w(store, group);
    w.put("useEmbeddedThumb", useEmbeddedThumb);
    w.put("useOrgIfSmaller", useOrgIfSmaller);
    w.put("useHighQuality", useHighQuality);
    w.put("useSharpen", useSharpen);
    w.put("sharpen", sharpen);
    w.put("useGamma", useGamma);
    w.put("gamma", gamma);
    w.put("noReadError", noReadError);
    w.put("useEXIFRotation", useEXIFRotation);
    w.put("useEXIFDpi", useEXIFDpi);
    w.put("composeWithTrans", composeWithTrans);
    w.put("composeWithAlpha", composeWithAlpha);
    w.put("useICCProfile", useICCProfile);
    w.put("ICCIntent", ICCIntent);
    w.put("ICCBPC", ICCBPC);
    w.put("ICCProfile", ICCProfile);
    w.put("useSystemICC", useSystemICC);
    w.put("ICCRGBDefault", ICCRGBDefault);
    w.put("ICCRGBDefaultProfile", ICCRGBDefaultProfile);
    w.put("ICCCMYKDefault", ICCCMYKDefault);
    w.put("ICCCMYKDefaultProfile", ICCCMYKDefaultProfile);
    w.put("RAWFlag", RAWFlag);
    w.put("RAWViewingFlag", RAWViewingFlag);
    w.put("RAWAutoBalance", RAWAutoBalance);
    w.put("RAWCameraBalance", RAWCameraBalance);
    w.put("RAWAutoBrightness", RAWAutoBrightness);
    w.put("RAWColorMatrix", RAWColorMatrix);
    w.put("RAWsRGB", RAWsRGB);
    w.put("RAWUseLibRaw", RAWUseLibRaw);
    w.put("PCDBase", PCDBase);
    w.put("GrobBpp", GrobBpp);
    w.put("DjVuMaxDpi", DjVuMaxDpi);
    w.put("WMFHighRes", WMFHighRes);
    w.put("PDFDpi", PDFDpi);
    w.put("PDFPageSize", PDFPageSize);
    w.put("PDFCIE", PDFCIE);
    w.put("ICOIn32bits", ICOIn32bits);
    w.put("PDDPage", PDDPage);
    w.put("EXRGamma", EXRGamma);
    w.put("HDRGamma", HDRGamma);
    w.put("DPXInRGB", DPXInRGB);
    w.put("PSDFixAlpha", PSDFixAlpha);
    w.put("FITSMode", FITSMode);
    w.put("JPEGDCT", JPEGDCT);
    w.put("YUVWidth", YUVWidth);
    w.put("YUVHeight", YUVHeight);
    w.put("YUVOffset", YUVOffset);
    w.put("RAWBpp", RAWBpp);
    w.put("RAWWidth", RAWWidth);
    w.put("RAWHeight", RAWHeight);
    w.put("RAWOffset", RAWOffset);
    w.put("channelOrder", channelOrder);
    w.put("channelType", channelType);
    w.put("byteOrder", byteOrder);
    w.put("videoFrameP", videoFrameP);
    w.put("useAlpha", useAlpha);
}

WriteOptions::WriteOptions()
    : addExtensionIfNeeded(true), keepOriginalDate(true), keepEXIF(true), keepIPTC(true), keepXMP(true),
      keepICC(true), WebPMethod(0), WebPQuality(80), WebPFileSize(128), WebPCompress(4), WebPStrength(60),
      WebPSharpness(0), WebPPreset(0), WebPSharpYuv(false), AvifQuality(80), AvifFormat(0), AvifSpeed(5),
      JpegXRQuality(80), JpegXRColorFormat(0), JpegXRFilter(0), JpegXLLossless(true), JpegXLQuality(80),
      JpegXLEffort(7), HeicQuality(80), JPEGRebuildThumb(true), useJPEGli(false), JPEGQuality(85),
      JPEGProgressive(false), JPEGOptimizeHuffmanTable(true), useOriginalJPEGQuality(false), JPEGDCTMethod(2),
      JPEGSubSampling(2), JPEGSmoothFactor(0), useXYB(false), PNGCompressionLevel(9), PNGFilter(0),
      PNGInterlaced(false), GIFInterlaced(false), IFFCompress(false), PCXCompress(false), TGACompress(false),
      TGABottomUp(false), SOFTCompress(true), SGICompress(true), BMPCompress(false), OS2Header(false),
      HP49Header(false), GIF87aHeader(false), TIFFCompress(3), TIFFBinaryCompress(6), TIFFOnlyOneStrip(false),
      TIFFQuality(80), PPMInAscii(false), DPXMsbf(false), DPXInRGB(true), PDFBinaryCompress(3),
      PDFGreyscaleCompress(2), PDFColorCompress(2), PDFJpegQuality(80), wicQuality(80), fpxQuality(80), JP2KMode(0),
      JP2KQuality(80), JP2KRatio(4), JP2KFileSize(100), wlmQuality(80), wmpQuality(80), ecwRatio(10), RAWOffset(0),
      channelOrder(0), channelType(0) {}

void WriteOptions::load(const QString& group, QSettings& store) {
    const WriteOptions d;
    GroupReader r(store, group);
    r.get("addExtensionIfNeeded", addExtensionIfNeeded, d.addExtensionIfNeeded);
    r.get("keepOriginalDate", keepOriginalDate, d.keepOriginalDate);
    r.get("keepEXIF", keepEXIF, d.keepEXIF);
    r.get("keepIPTC", keepIPTC, d.keepIPTC);
    r.get("keepXMP", keepXMP, d.keepXMP);
    r.get("keepICC", keepICC, d.keepICC);
    r.get("useJPEGli", useJPEGli, d.useJPEGli);
    r.get("JPEGQuality", JPEGQuality, d.JPEGQuality);
    r.get("JPEGProgressive", JPEGProgressive, d.JPEGProgressive);
    r.get("JPEGOptimizeHuffmanTable", JPEGOptimizeHuffmanTable, d.JPEGOptimizeHuffmanTable);
    r.get("JPEGRebuildThumb", JPEGRebuildThumb, d.JPEGRebuildThumb);
    r.get("useOriginalJPEGQuality", useOriginalJPEGQuality, d.useOriginalJPEGQuality);
    r.get("useXYB", useXYB, d.useXYB);
    // The read side estimates the source quality only when this is on.
    defaultFormatOptions().read.useOriginalJPEGQuality = useOriginalJPEGQuality;
    r.get("JPEGDCTMethod", JPEGDCTMethod, d.JPEGDCTMethod);
    r.get("JPEGSubSampling", JPEGSubSampling, d.JPEGSubSampling);
    r.get("JPEGSmoothFactor", JPEGSmoothFactor, d.JPEGSmoothFactor);
    r.get("WebPQuality", WebPQuality, d.WebPQuality);
    r.get("WebPFileSize", WebPFileSize, d.WebPFileSize);
    r.get("WebPMethod", WebPMethod, d.WebPMethod);
    r.get("WebPCompress", WebPCompress, d.WebPCompress);
    r.get("WebPStrength", WebPStrength, d.WebPStrength);
    r.get("WebPSharpness", WebPSharpness, d.WebPSharpness);
    r.get("WebPPreset", WebPPreset, d.WebPPreset);
    r.get("WebPSharpYuv", WebPSharpYuv, d.WebPSharpYuv);
    r.get("AvifFormat", AvifFormat, d.AvifFormat);
    r.get("AvifSpeed", AvifSpeed, d.AvifSpeed);
    r.get("AvifQuality", AvifQuality, d.AvifQuality);
    r.get("JpegXRQuality", JpegXRQuality, d.JpegXRQuality);
    r.get("JpegXRColorFormat", JpegXRColorFormat, d.JpegXRColorFormat);
    r.get("JpegXRFilter", JpegXRFilter, d.JpegXRFilter);
    r.get("JpegXLQuality", JpegXLQuality, d.JpegXLQuality);
    r.get("JpegXLLossless", JpegXLLossless, d.JpegXLLossless);
    r.get("JpegXLEffort", JpegXLEffort, d.JpegXLEffort);
    r.get("HeicQuality", HeicQuality, d.HeicQuality);
    r.get("PNGCompressionLevel", PNGCompressionLevel, d.PNGCompressionLevel);
    r.get("PNGInterlaced", PNGInterlaced, d.PNGInterlaced);
    r.get("PNGFilter", PNGFilter, d.PNGFilter);
    r.get("GIFInterlaced", GIFInterlaced, d.GIFInterlaced);
    r.get("GIF87aHeader", GIF87aHeader, d.GIF87aHeader);
    r.get("IFFCompress", IFFCompress, d.IFFCompress);
    r.get("PCXCompress", PCXCompress, d.PCXCompress);
    r.get("TGACompress", TGACompress, d.TGACompress);
    r.get("TGABottomUp", TGABottomUp, d.TGABottomUp);
    r.get("SOFTCompress", SOFTCompress, d.SOFTCompress);
    r.get("SGICompress", SGICompress, d.SGICompress);
    r.get("BMPCompress", BMPCompress, d.BMPCompress);
    r.get("OS2Header", OS2Header, d.OS2Header);
    r.get("HP49Header", HP49Header, d.HP49Header);
    r.get("PPMInAscii", PPMInAscii, d.PPMInAscii);
    r.get("TIFFCompress", TIFFCompress, d.TIFFCompress);
    r.get("TIFFQuality", TIFFQuality, d.TIFFQuality);
    r.get("TIFFBinaryCompress", TIFFBinaryCompress, d.TIFFBinaryCompress);
    r.get("TIFFOnlyOneStrip", TIFFOnlyOneStrip, d.TIFFOnlyOneStrip);
    r.get("DPXMsbf", DPXMsbf, d.DPXMsbf);
    r.get("DPXInRGB", DPXInRGB, d.DPXInRGB);
    r.get("PDFBinaryCompress", PDFBinaryCompress, d.PDFBinaryCompress);
    r.get("PDFGreyscaleCompress", PDFGreyscaleCompress, d.PDFGreyscaleCompress);
    r.get("PDFColorCompress", PDFColorCompress, d.PDFColorCompress);
    r.get("PDFJpegQuality", PDFJpegQuality, d.PDFJpegQuality);
    r.get("JP2KMode", JP2KMode, d.JP2KMode);
    r.get("JP2KQuality", JP2KQuality, d.JP2KQuality);
    r.get("JP2KRatio", JP2KRatio, d.JP2KRatio);
    r.get("JP2KFileSize", JP2KFileSize, d.JP2KFileSize);
    r.get("RAWOffset", RAWOffset, d.RAWOffset);
    r.get("channelOrder", channelOrder, d.channelOrder);
    r.get("channelType", channelType, d.channelType);
}

void WriteOptions::save(const QString& group, QSettings& store) const {
    GroupWriter w(store, group);
    w.put("addExtensionIfNeeded", addExtensionIfNeeded);
    w.put("keepOriginalDate", keepOriginalDate);
    w.put("keepEXIF", keepEXIF);
    w.put("keepIPTC", keepIPTC);
    w.put("keepXMP", keepXMP);
    w.put("keepICC", keepICC);
    w.put("useJPEGli", useJPEGli);
    w.put("JPEGQuality", JPEGQuality);
    w.put("JPEGProgressive", JPEGProgressive);
    w.put("JPEGOptimizeHuffmanTable", JPEGOptimizeHuffmanTable);
    w.put("JPEGRebuildThumb", JPEGRebuildThumb);
    w.put("useOriginalJPEGQuality", useOriginalJPEGQuality);
    w.put("useXYB", useXYB);
    w.put("JPEGDCTMethod", JPEGDCTMethod);
    w.put("JPEGSubSampling", JPEGSubSampling);
    w.put("JPEGSmoothFactor", JPEGSmoothFactor);
    w.put("WebPQuality", WebPQuality);
    w.put("WebPFileSize", WebPFileSize);
    w.put("WebPMethod", WebPMethod);
    w.put("WebPCompress", WebPCompress);
    w.put("WebPStrength", WebPStrength);
    w.put("WebPSharpness", WebPSharpness);
    w.put("WebPPreset", WebPPreset);
    w.put("WebPSharpYuv", WebPSharpYuv);
    w.put("AvifQuality", AvifQuality);
    w.put("AvifFormat", AvifFormat);
    w.put("AvifSpeed", AvifSpeed);
    w.put("JpegXRQuality", JpegXRQuality);
    w.put("JpegXRColorFormat", JpegXRColorFormat);
    w.put("JpegXRFilter", JpegXRFilter);
    w.put("JpegXLQuality", JpegXLQuality);
    w.put("JpegXLLossless", JpegXLLossless);
    w.put("JpegXLEffort", JpegXLEffort);
    w.put("HeicQuality", HeicQuality);
    w.put("PNGCompressionLevel", PNGCompressionLevel);
    w.put("PNGInterlaced", PNGInterlaced);
    w.put("PNGFilter", PNGFilter);
    w.put("GIFInterlaced", GIFInterlaced);
    w.put("GIF87aHeader", GIF87aHeader);
    w.put("IFFCompress", IFFCompress);
    w.put("PCXCompress", PCXCompress);
    w.put("TGACompress", TGACompress);
    w.put("TGABottomUp", TGABottomUp);
    w.put("SOFTCompress", SOFTCompress);
    w.put("SGICompress", SGICompress);
    w.put("BMPCompress", BMPCompress);
    w.put("OS2Header", OS2Header);
    w.put("HP49Header", HP49Header);
    w.put("PPMInAscii", PPMInAscii);
    w.put("TIFFCompress", TIFFCompress);
    w.put("TIFFQuality", TIFFQuality);
    w.put("TIFFBinaryCompress", TIFFBinaryCompress);
    w.put("TIFFOnlyOneStrip", TIFFOnlyOneStrip);
    w.put("DPXMsbf", DPXMsbf);
    w.put("DPXInRGB", DPXInRGB);
    w.put("PDFBinaryCompress", PDFBinaryCompress);
    w.put("PDFGreyscaleCompress", PDFGreyscaleCompress);
    w.put("PDFColorCompress", PDFColorCompress);
    w.put("PDFJpegQuality", PDFJpegQuality);
    w.put("JP2KMode", JP2KMode);
    w.put("JP2KQuality", JP2KQuality);
    w.put("JP2KRatio", JP2KRatio);
    w.put("JP2KFileSize", JP2KFileSize);
    w.put("RAWOffset", RAWOffset);
    w.put("channelOrder", channelOrder);
    w.put("channelType", channelType);
}

FormatOptions& defaultFormatOptions() {
    if (!g_defaultOptions) g_defaultOptions = new FormatOptions;
    return *g_defaultOptions;
}

void destroyDefaultFormatOptions() {
    delete g_defaultOptions;
    g_defaultOptions = nullptr;
}
