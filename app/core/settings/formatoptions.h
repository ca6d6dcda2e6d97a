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

#include "app/core/settings/settingstable.h"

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
    // camera raw decoding (viewing picks the viewing raw mode). The request
    // keeps these options for the load's later steps.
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

#define WRITE_OPTION(type, name, fresh, ...) type name = fresh;
#include "app/core/settings/writeoptionlist.inc"
#undef WRITE_OPTION
};

// The keys of groups "Load" and "Save": the member each fills; for a write
// option a preset's format element carries, the element, its key there and
// the range a preset or a panel may set.
const std::vector<SettingsRow<ReadOptions>>& readOptionRows();
const std::vector<SettingsRow<WriteOptions>>& writeOptionRows();

// How a write panel shows an option: a control of its kind, radio buttons
// standing for the values from 0 up, or a lossless radio for the top value
// beside a spin box for the others.
// CheckedAtZero: a check box checked when the value is 0 (and storing 0
// then, else 1), as "Interleaved" shows the raw plane mode.
enum class WriteControlKind { Value, Radios, LosslessAtTop, CheckedAtZero };
struct WriteOptionControl {
    int panel;  // the known format whose panel shows it
    WriteControlKind kind;
    int otherwise;  // Radios: the index a value beyond them checks
    std::vector<const char*> names;
};
struct WriteOptionShown {
    WriteOptionControl control;
    const SettingsRow<WriteOptions>* option;
};
// The controls of the write panels, in the options' order.
const std::vector<WriteOptionShown>& writeOptionControls();
// The known format whose panel shows the options of saves in the format;
// -1 when none does.
int writePanelOf(int formatIndex);

struct FormatOptions {
    ReadOptions read;
    WriteOptions write;
};

// The process-wide pair, created with the record defaults on first use (no
// lock: start-up makes the first call on the GUI thread).
FormatOptions& defaultFormatOptions();
// Destroys the pair at the save-all step.
void destroyDefaultFormatOptions();
