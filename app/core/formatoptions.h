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
#include <vector>

#include "app/core/settingstable.h"

class QSettings;
struct LoadParams;
struct LoadRequest;
struct SaveParams;
struct SaveRequest;
struct FormatSettingsEntry;

struct ReadOptions {
    void load(const QString& group, QSettings& store);
    void save(const QString& group, QSettings& store) const;

    // The library's load record for one format (-1: any). The profile paths
    // it sets are the record's own: free them with loadParamsFreePaths.
    void toLoadParams(LoadParams* params, int formatIndex, bool forDisplay) const;
    // toLoadParams plus what the path decides: headerless geometry and
    // camera raw decoding (viewing picks the viewing raw mode).
    void toLoadRequest(const QString& path, LoadRequest* request, int formatIndex, bool viewing,
                       bool forDisplay) const;

    bool useAlpha = false;
    bool useEmbeddedThumb = true;
    bool useOrgIfSmaller = false;
    bool useHighQuality = true;
    bool useSharpen = false;
    int32_t sharpen = 50;
    bool useGamma = false;
    double gamma = 1.0;
    bool noReadError = false;
    bool useEXIFRotation = true;
    bool useEXIFDpi = true;
    bool useOriginalJPEGQuality = false;  // mirror of the write option; never stored here
    QString monitorProfilePath;  // the display's profile, from the screen facts; never stored
    bool useICCProfile = true;
    bool useSystemICC = true;
    int32_t ICCRGBDefault = 0;
    int32_t ICCCMYKDefault = 1;
    int32_t ICCIntent = 1;
    bool ICCBPC = false;
    QString ICCProfile;
    QString ICCRGBDefaultProfile;
    QString ICCCMYKDefaultProfile;
    bool composeWithTrans = false;
    bool composeWithAlpha = false;
    int32_t JPEGDithering = 2;
    int32_t JPEGDCT = 0;
    int32_t PCDBase = 2;
    int32_t GrobBpp = 0;
    bool DjVuMaxDpi = false;
    bool WMFHighRes = false;
    int32_t PDFDpi = 72;
    int32_t PDFPageSize = 0;
    bool PDFCIE = false;
    bool ICOIn32bits = false;
    int32_t PDDPage = 0;
    int32_t RAWFlag = 2;
    int32_t RAWViewingFlag = 0;
    bool RAWAutoBalance = true;
    bool RAWCameraBalance = false;
    bool RAWAutoBrightness = true;
    bool RAWColorMatrix = true;
    bool RAWsRGB = true;
    bool RAWUseLibRaw = true;
    float EXRGamma = 2.2f;
    float HDRGamma = 2.2f;
    bool DPXInRGB = true;
    bool PSDFixAlpha = false;
    int32_t FITSMode = 0;
    int32_t YUVWidth = 720;
    int32_t YUVHeight = 576;
    int32_t YUVOffset = 0;
    int32_t RAWBpp = 24;
    int32_t RAWWidth = 256;
    int32_t RAWHeight = 256;
    int32_t RAWOffset = 0;
    int32_t channelOrder = 0;
    int32_t channelType = 0;
    int32_t byteOrder = 0;
    bool GIFFullLoading = false;
    int32_t videoFrameP = 0;
};

struct WriteOptions {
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

    bool addExtensionIfNeeded = true;
    bool keepOriginalDate = true;
    bool keepEXIF = true;
    bool keepIPTC = true;
    bool keepXMP = true;
    bool keepICC = true;
    int32_t WebPMethod = 0;
    int32_t WebPQuality = 80;
    uint32_t WebPFileSize = 128;
    int32_t WebPCompress = 4;
    int32_t WebPStrength = 60;
    int32_t WebPSharpness = 0;
    int32_t WebPPreset = 0;
    bool WebPSharpYuv = false;
    int32_t AvifQuality = 80;
    int32_t AvifFormat = 0;
    int32_t AvifSpeed = 5;
    int32_t JpegXRQuality = 80;
    int32_t JpegXRColorFormat = 0;
    int32_t JpegXRFilter = 0;
    bool JpegXLLossless = true;
    int32_t JpegXLQuality = 80;
    int32_t JpegXLEffort = 7;
    int32_t HeicQuality = 80;
    bool JPEGRebuildThumb = true;
    bool useJPEGli = false;
    int32_t JPEGQuality = 85;
    bool JPEGProgressive = false;
    bool JPEGOptimizeHuffmanTable = true;
    bool useOriginalJPEGQuality = false;
    int32_t JPEGDCTMethod = 2;
    int32_t JPEGSubSampling = 2;
    int32_t JPEGSmoothFactor = 0;
    bool useXYB = false;
    int32_t PNGCompressionLevel = 9;
    int32_t PNGFilter = 0;
    bool PNGInterlaced = false;
    bool GIFInterlaced = false;
    bool IFFCompress = false;
    bool PCXCompress = true;
    bool TGACompress = false;
    bool TGABottomUp = false;
    bool SOFTCompress = true;
    bool SGICompress = true;
    bool BMPCompress = false;
    bool OS2Header = false;
    bool HP49Header = false;
    bool GIF87aHeader = false;
    int32_t TIFFCompress = 3;
    int32_t TIFFBinaryCompress = 6;
    bool TIFFOnlyOneStrip = false;
    int32_t TIFFQuality = 80;
    bool PPMInAscii = false;
    bool DPXMsbf = false;
    bool DPXInRGB = true;
    int32_t PDFBinaryCompress = 3;
    int32_t PDFGreyscaleCompress = 2;
    int32_t PDFColorCompress = 2;
    int32_t PDFJpegQuality = 80;
    int32_t wicQuality = 80;  // the next five have no key: only a settings map may change them
    int32_t fpxQuality = 80;
    int32_t JP2KMode = 0;
    int32_t JP2KQuality = 80;
    int32_t JP2KRatio = 4;
    uint32_t JP2KFileSize = 100;
    int32_t wlmQuality = 80;
    int32_t wmpQuality = 80;
    int32_t ecwRatio = 10;
    int32_t RAWOffset = 0;
    int32_t channelOrder = 0;
    int32_t channelType = 0;
};

// The keys of groups "Load" and "Save": the member each fills; for a write
// option a preset's format element carries, the element, its key there and
// the range a preset or a panel may set.
const std::vector<SettingsRow<ReadOptions>>& readOptionRows();
const std::vector<SettingsRow<WriteOptions>>& writeOptionRows();

struct FormatOptions {
    ReadOptions read;
    WriteOptions write;
};

// The process-wide pair, created with the record defaults on first use (no
// lock: start-up makes the first call on the GUI thread).
FormatOptions& defaultFormatOptions();
// Destroys the pair at the save-all step.
void destroyDefaultFormatOptions();
