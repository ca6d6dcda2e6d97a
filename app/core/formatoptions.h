#pragma once
// The persisted per-format read and write options (groups "Load" and
// "Save") and the process-wide pair of them. Field names follow the settings
// keys so the option panels and the store speak the same words.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <cstdint>

class QSettings;
struct LoadParams;
struct LoadRequest;
struct SaveParams;
struct SaveRequest;
struct FormatSettingsEntry;

struct ReadOptions {
    ReadOptions();

    void load(const QString& group, QSettings& store);
    void save(const QString& group, QSettings& store) const;

    // The library's load record for one format (-1: any). The profile paths
    // it sets are the record's own: free them with loadParamsFreePaths.
    void toLoadParams(LoadParams* params, int formatIndex, bool forDisplay) const;
    // toLoadParams plus what the path decides: headerless geometry and
    // camera raw decoding (viewing picks the viewing raw mode).
    void toLoadRequest(const QString& path, LoadRequest* request, int formatIndex, bool viewing,
                       bool forDisplay) const;

    bool useAlpha;
    bool useEmbeddedThumb;
    bool useOrgIfSmaller;
    bool useHighQuality;
    bool useSharpen;
    int32_t sharpen;
    bool useGamma;
    double gamma;
    bool noReadError;
    bool useEXIFRotation;
    bool useEXIFDpi;
    bool useOriginalJPEGQuality;  // mirror of the write option; never stored here
    bool useICCProfile;
    bool useSystemICC;
    int32_t ICCRGBDefault;
    int32_t ICCCMYKDefault;
    int32_t ICCIntent;
    bool ICCBPC;
    QString ICCProfile;
    QString ICCRGBDefaultProfile;
    QString ICCCMYKDefaultProfile;
    bool composeWithTrans;
    bool composeWithAlpha;
    int32_t JPEGDithering;
    int32_t JPEGDCT;
    int32_t PCDBase;
    int32_t GrobBpp;
    bool DjVuMaxDpi;
    bool WMFHighRes;
    int32_t PDFDpi;
    int32_t PDFPageSize;
    bool PDFCIE;
    bool ICOIn32bits;
    int32_t PDDPage;
    int32_t RAWFlag;
    int32_t RAWViewingFlag;
    bool RAWAutoBalance;
    bool RAWCameraBalance;
    bool RAWAutoBrightness;
    bool RAWColorMatrix;
    bool RAWsRGB;
    bool RAWUseLibRaw;
    float EXRGamma;
    float HDRGamma;
    bool DPXInRGB;
    bool PSDFixAlpha;
    int32_t FITSMode;
    int32_t YUVWidth;
    int32_t YUVHeight;
    int32_t YUVOffset;
    int32_t RAWBpp;
    int32_t RAWWidth;
    int32_t RAWHeight;
    int32_t RAWOffset;
    int32_t channelOrder;
    int32_t channelType;
    int32_t byteOrder;
    bool GIFFullLoading;
    int32_t videoFrameP;
};

struct WriteOptions {
    WriteOptions();

    void load(const QString& group, QSettings& store);
    void save(const QString& group, QSettings& store) const;

    // The library's save record for one format (-1 keeps the library's
    // default). imageKind: 1 black and white, 2 grey, else colour.
    // sourceQuality: the JPEG quality estimated from the source, 5 or less for none.
    void fillSaveParams(SaveParams* params, int formatIndex, int imageKind, int sourceQuality) const;
    void toSaveParams(SaveRequest* request, int formatIndex, int imageKind, int sourceQuality) const;

    // Per-format settings of presets and scripts (short lower-case keys).
    FormatSettingsEntry formatSettingsFor(int formatIndex) const;
    QList<FormatSettingsEntry> toFormatSettings() const;
    // True when the element name is known; only the keys present change fields.
    bool applyFormatSettings(const QString& elementName, const QList<QPair<QByteArray, QVariant>>& params);
    // Every field a format element sets back to a fresh record's value, so a
    // preset that leaves a key out means the same wherever it is loaded.
    void resetFormatSettings();

    bool addExtensionIfNeeded;
    bool keepOriginalDate;
    bool keepEXIF;
    bool keepIPTC;
    bool keepXMP;
    bool keepICC;
    int32_t WebPMethod;
    int32_t WebPQuality;
    uint32_t WebPFileSize;
    int32_t WebPCompress;
    int32_t WebPStrength;
    int32_t WebPSharpness;
    int32_t WebPPreset;
    bool WebPSharpYuv;
    int32_t AvifQuality;
    int32_t AvifFormat;
    int32_t AvifSpeed;
    int32_t JpegXRQuality;
    int32_t JpegXRColorFormat;
    int32_t JpegXRFilter;
    bool JpegXLLossless;
    int32_t JpegXLQuality;
    int32_t JpegXLEffort;
    int32_t HeicQuality;
    bool JPEGRebuildThumb;
    bool useJPEGli;
    int32_t JPEGQuality;
    bool JPEGProgressive;
    bool JPEGOptimizeHuffmanTable;
    bool useOriginalJPEGQuality;
    int32_t JPEGDCTMethod;
    int32_t JPEGSubSampling;
    int32_t JPEGSmoothFactor;
    bool useXYB;
    int32_t PNGCompressionLevel;
    int32_t PNGFilter;
    bool PNGInterlaced;
    bool GIFInterlaced;
    bool IFFCompress;
    bool PCXCompress;
    bool TGACompress;
    bool TGABottomUp;
    bool SOFTCompress;
    bool SGICompress;
    bool BMPCompress;
    bool OS2Header;
    bool HP49Header;
    bool GIF87aHeader;
    int32_t TIFFCompress;
    int32_t TIFFBinaryCompress;
    bool TIFFOnlyOneStrip;
    int32_t TIFFQuality;
    bool PPMInAscii;
    bool DPXMsbf;
    bool DPXInRGB;
    int32_t PDFBinaryCompress;
    int32_t PDFGreyscaleCompress;
    int32_t PDFColorCompress;
    int32_t PDFJpegQuality;
    int32_t wicQuality;  // the next five have no key: only a settings map may change them
    int32_t fpxQuality;
    int32_t JP2KMode;
    int32_t JP2KQuality;
    int32_t JP2KRatio;
    uint32_t JP2KFileSize;
    int32_t wlmQuality;
    int32_t wmpQuality;
    int32_t ecwRatio;
    int32_t RAWOffset;
    int32_t channelOrder;
    int32_t channelType;
};

struct FormatOptions {
    ReadOptions read;
    WriteOptions write;
};

// The process-wide pair, created with the record defaults on first use (no
// lock: start-up makes the first call on the GUI thread).
FormatOptions& defaultFormatOptions();
// Destroys the pair at the save-all step.
void destroyDefaultFormatOptions();
