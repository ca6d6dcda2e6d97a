/*
 * Turns the application's read options into the load parameters the library takes. toLoadParams
 * fills a parameter record from scratch; toLoadRequest adds what depends on the path, namely
 * headerless YUV geometry and the camera raw switches; a thumbnail request then replaces the load
 * flags with its own set. The profile paths inside a record are heap strings the record owns, so
 * copies duplicate them and a refill frees the old ones first. Sidecar switches come from one
 * shared settings object, which has to be loaded before the requests that should see it.
 */
#include "app/core/io/loadrequest.h"

#include "app/core/settings/formatoptions.h"
#include "app/core/files/pathsplit.h"
#include "app/platform/folders.h"

#include <QDir>
#include <QFileInfo>

#include <cstdlib>
#include <cstring>

#include "lib/core/format_table.h"
#include "lib/core/libutil.h"
#include "lib/quarnelix/format_list.h"

namespace {

struct PageSize {
    int16_t width, height;
};
// Points per page of the PDF read panel's list, from index 1 on.
const PageSize kPageSizes[] = {
    {792, 1224}, {2380, 3368}, {1684, 2380}, {1190, 1684}, {842, 1190}, {595, 842}, {421, 595},
    {709, 1002}, {501, 709},   {1224, 792},  {612, 1008},  {612, 792},  {612, 792},
};

// The extension of a path's file name, in lower case as the format table
// lists extensions; empty without one.
QByteArray lowerExtension(const QString& path) {
    QString extension;
    splitPath(path, nullptr, nullptr, &extension);
    return extension.toLower().toUtf8();
}

// Headerless YUV geometry: a name ending in a YUV format's own name
// (clip.yuv422), or, when no format is chosen, in their shared extension.
bool isHeaderlessYuv(const QString& path, int formatIndex) {
    const QByteArray extension = lowerExtension(path);
    if (extension.isEmpty()) return false;
    for (int row = 0; const FormatDescriptor* d = formatBuiltinRow(row); ++row) {
        if (!(d->traits & kFormatHeaderlessYuv)) continue;
        // A format's own name decides even when another format was chosen; the shared extension
        // below counts only while formatIndex is -1.
        if (extension == d->shortName) return true;
        // The first extension, the one every YUV layout shares.
        const char* comma = std::strchr(d->extensions, ',');
        const size_t first = comma ? size_t(comma - d->extensions) : std::strlen(d->extensions);
        if (formatIndex == -1 && extension == QByteArray(d->extensions, int(first))) return true;
    }
    return false;
}

// The UTF-8 buffer is a temporary that dies with the statement, so the record gets a heap copy,
// which loadParamsFreePaths later releases.
char* duplicateUtf8(const QString& text) { return stringDuplicate(text.toUtf8().constData()); }

// Expects a record just copied member by member, whose pointers still belong to the source, and
// gives it strings of its own. Nothing is freed here: a record that already owned its strings
// would leak them.
void duplicatePaths(LoadParams* params) {
    params->outputProfilePath = params->outputProfilePath ? stringDuplicate(params->outputProfilePath) : nullptr;
    params->rgbProfilePath = params->rgbProfilePath ? stringDuplicate(params->rgbProfilePath) : nullptr;
    params->cmykProfilePath = params->cmykProfilePath ? stringDuplicate(params->cmykProfilePath) : nullptr;
}

QString swopProfilePath() {
    return QDir::toNativeSeparators(appFolders().applicationFolder +
                                    QStringLiteral("/AddOn/ICCProfiles/USWebCoatedSWOP.icc"));
}

}  // namespace

SidecarSettings& sidecarSettings() {
    static SidecarSettings settings;
    return settings;
}

const std::vector<SettingsRow<SidecarKeys>>& sidecarKeyRows() {
    using K = SidecarKeys;
    constexpr SettingsForm plain = SettingsForm::Plain;
    constexpr SettingsSave readOnly = SettingsSave::No;
    static const std::vector<SettingsRow<K>> rows = {
        {"sidecarJPEG", &K::jpeg, true, plain, readOnly},
        {"sidecarPNG", &K::png, true, plain, readOnly},
        {"sidecarRAW", &K::cameraRaw, true, plain, readOnly},
        {"sidecarOther", &K::other, true, plain, readOnly},
        {"sidecarPreserved", &K::preserved, true, plain, readOnly},
    };
    return rows;
}

void loadSidecarSettings(QSettings& store) {
    SidecarKeys keys;
    store.beginGroup(QStringLiteral("Keywords"));
    readSettingsRows(store, sidecarKeyRows(), keys);
    store.endGroup();
    SidecarSettings& settings = sidecarSettings();
    // By kind, as attachXmpSidecar looks them up: JPEG, PNG, camera raw, video, other.
    const bool byKind[5] = {keys.jpeg, keys.png, keys.cameraRaw, true, keys.other};
    // Built apart and then assigned, so a request still sharing the old buffer keeps its switches.
    // With only sidecarPNG off the bytes are 1, 0, 1, 1, 1.
    QByteArray kinds(5, '\0');
    for (int i = 0; i < 5; ++i) kinds[i] = byKind[i] ? '\1' : '\0';
    settings.kinds = kinds;
    settings.checkPreservedName = keys.preserved;
}

void loadParamsFreePaths(LoadParams* params) {
    std::free(const_cast<char*>(params->outputProfilePath));
    std::free(const_cast<char*>(params->rgbProfilePath));
    std::free(const_cast<char*>(params->cmykProfilePath));
    params->outputProfilePath = params->rgbProfilePath = params->cmykProfilePath = nullptr;
}

// Index 6 takes the entry 595 x 842 and gives 595 * 65536 + 842 = 38994762. An index below 1 or
// past the list gives 0.
int32_t pdfPageSizeField(int index) {
    if (index < 1 || index > int(sizeof(kPageSizes) / sizeof(kPageSizes[0]))) return 0;
    // The library reads the width from the high half.
    const PageSize& p = kPageSizes[index - 1];
    return int32_t((uint32_t(uint16_t(p.width)) << 16) | uint16_t(p.height));
}

bool isCameraRawFile(const QString& path) {
    const QByteArray extension = lowerExtension(path);
    return formatBuiltinExtensionHasTraits(extension.constData(), kFormatCameraRaw);
}

// Mode 2 asks for full size whatever the path is and leaves the flags alone. In the other modes
// only camera raw files are touched: they get the reduced, quick decode, and mode 0 also asks for
// the embedded preview.
void adjustLoadRequestForPath(const QString& path, int rawMode, LoadRequest* request) {
    if (rawMode == 2) {
        request->params.rawFullSize = 1;
        return;
    }
    // A shortcut's own extension says nothing about the image, so the file it points to is tested.
    const QString target = path.endsWith(QLatin1String(".lnk")) ? QFileInfo(path).canonicalFilePath() : path;
    if (!isCameraRawFile(target)) return;
    request->params.flags |= kLoadReducedRaw | kLoadQuickThumbnail;
    if (rawMode == 0) request->params.embeddedPreview = 1;
}

// Overwrites the record without freeing anything, so one that holds profile paths must go through
// loadParamsFreePaths first. The raw size set here is the plain raw one; toLoadRequest replaces it
// for YUV files.
void ReadOptions::toLoadParams(LoadParams* p, int formatIndex, bool forDisplay) const {
    loadParamsInit(p);
    p->flags = noReadError ? kLoadComments | kLoadKeepIncomplete : kLoadComments;
    p->channelOrder = 0;
    p->rowFlags = 0;
    p->formatIndex = int16_t(formatIndex);
    p->rowAlignment = 4;

    p->photoCdResolution = uint8_t(PCDBase);
    p->grobBitsPerPixel = uint8_t(GrobBpp + 1);
    p->rawBitsPerPixel = RAWBpp;
    p->rawWidth = RAWWidth;
    p->rawHeight = RAWHeight;
    p->rawPlanes = int16_t(channelOrder);
    p->rawChannelType = int16_t(channelType);
    // The option names the order in the file (0 least significant byte
    // first); the reader keeps the last byte of a sample for 1, which is the
    // most significant one only in a least-significant-first file.
    p->rawByteOrder = int16_t(byteOrder == 1 ? 0 : 1);
    p->maxDpiSwitch = DjVuMaxDpi;
    p->composeWithTransparency = composeWithTrans;
    p->composeWithAlpha = composeWithAlpha;
    p->metafileHighResolution = WMFHighRes;
    p->rawAutoBalance = RAWAutoBalance;
    p->rawCameraBalance = RAWCameraBalance;
    p->rawFloat1 = 1.0f;
    p->rawColorMatrix = RAWColorMatrix;
    p->rawAutoBrightness = RAWAutoBrightness;
    p->rawSrgb = RAWsRGB;
    p->exrGamma = EXRGamma;
    p->hdrGamma = HDRGamma;
    p->dpxInRgb = DPXInRGB;
    p->psdFixAlpha = PSDFixAlpha;
    p->fitsMode = uint8_t(FITSMode);
    p->jpegDithering = int16_t(JPEGDithering);
    p->jpegDct = int16_t(JPEGDCT);
    p->vectorDpi = int16_t(PDFDpi);
    p->pageSize = pdfPageSizeField(PDFPageSize);
    p->documentOption = PDFCIE;
    p->flags |= kLoadFromApplication;

    if (useICCProfile) {
        // Bit 0 is set for either use and bit 1 only for display; the RGB default profile is also
        // passed on only for display.
        p->iccFlags |= forDisplay ? 3 : 1;
        if (forDisplay) p->rgbProfileChoice = int16_t(ICCRGBDefault);
        p->cmykProfileChoice = int16_t(ICCCMYKDefault);
        p->iccIntent = int16_t(ICCIntent);
        p->iccBlackPointCompensation = ICCBPC;
        // With the system profile chosen but no monitor profile known, no output path is set;
        // ICCProfile is not used in its place.
        if (useSystemICC) {
            if (!monitorProfilePath.isEmpty()) p->outputProfilePath = duplicateUtf8(monitorProfilePath);
        } else if (!ICCProfile.isEmpty()) {
            p->outputProfilePath = duplicateUtf8(ICCProfile);
        }
        if (forDisplay && !ICCRGBDefaultProfile.isEmpty()) p->rgbProfilePath = duplicateUtf8(ICCRGBDefaultProfile);
        // Choice 1 becomes the library's 2 with the path of the SWOP profile under the application
        // folder, and a CMYK profile named in the options is then ignored.
        if (ICCCMYKDefault == 1) {
            p->cmykProfileChoice = 2;
            p->cmykProfilePath = duplicateUtf8(swopProfilePath());
        } else if (!ICCCMYKDefaultProfile.isEmpty()) {
            p->cmykProfilePath = duplicateUtf8(ICCCMYKDefaultProfile);
        }
    }

    p->icoMaskAsAlpha = ICOIn32bits;
    if (noReadError) p->flags |= kLoadKeepIncomplete;
    p->useLibraryRaw = RAWUseLibRaw;
}

void ReadOptions::toLoadRequest(const QString& path, LoadRequest* request, int formatIndex, bool viewing,
                                bool forDisplay) const {
    // toLoadParams starts the record anew, after which the old strings could no longer be reached.
    loadParamsFreePaths(&request->params);
    toLoadParams(&request->params, formatIndex, forDisplay);
    request->options = *this;
    LoadParams& p = request->params;
    // YUV and raw files share the same three fields, so the path and format decide which set of
    // options fills them.
    const bool yuv = isHeaderlessYuv(path, formatIndex);
    p.rawWidth = yuv ? YUVWidth : RAWWidth;
    p.rawHeight = yuv ? YUVHeight : RAWHeight;
    p.rawHeaderSize = yuv ? YUVOffset : RAWOffset;
    // Has to follow toLoadParams, which assigns the flags that this call adds to.
    adjustLoadRequestForPath(path, viewing ? RAWViewingFlag : RAWFlag, request);
}

LoadRequest::LoadRequest(const ReadOptions& options)
    : resetOrientation(false), readSidecar(true), useICCProfile(options.useICCProfile), autoRotate(false),
      options(options) {
    loadParamsInit(&params);
    options.toLoadParams(&params, -1, false);
    copySidecarFlags();
}

// The member-wise copy first shares the source's path pointers; duplicatePaths then replaces them,
// or both destructors would free the same strings.
LoadRequest::LoadRequest(const LoadRequest& other)
    : params(other.params), resetOrientation(other.resetOrientation), readSidecar(other.readSidecar),
      useICCProfile(other.useICCProfile), autoRotate(other.autoRotate), sidecarSwitches(other.sidecarSwitches),
      options(other.options) {
    sidecarSwitches.detach();
    duplicatePaths(&params);
}

LoadRequest& LoadRequest::operator=(const LoadRequest& other) {
    // Without this check a self-assignment would free the very paths it copies next.
    if (this == &other) return *this;
    loadParamsFreePaths(&params);
    params = other.params;
    duplicatePaths(&params);
    resetOrientation = other.resetOrientation;
    readSidecar = other.readSidecar;
    useICCProfile = other.useICCProfile;
    autoRotate = other.autoRotate;
    sidecarSwitches = other.sidecarSwitches;
    sidecarSwitches.detach();
    options = other.options;
    return *this;
}

LoadRequest::~LoadRequest() { loadParamsFreePaths(&params); }

void LoadRequest::copySidecarFlags() {
    const QByteArray& kinds = sidecarSettings().kinds;
    if (sidecarSwitches.constData() != kinds.constData()) sidecarSwitches = kinds;
}

// The base constructor has already filled the record; toLoadRequest frees its paths and fills it
// again, this time for display. The empty path has no extension, so YUV geometry is not picked
// here. applyReadOptions comes last because it overwrites the flags and the defaults set before
// it.
ThumbnailRequest::ThumbnailRequest(const ReadOptions& options) : LoadRequest(options) {
    options.toLoadRequest(QString(), this, -1, true, true);
    copySidecarFlags();
    useGamma = false;
    gamma = 0;
    useSharpen = false;
    sharpen = 0;
    fullGif = false;
    fixAspectByResolution = false;
    applyReadOptions(options);
}

void ThumbnailRequest::applyReadOptions(const ReadOptions& options) {
    // Assigned, not added: flags from toLoadParams such as kLoadKeepIncomplete and
    // kLoadFromApplication are dropped. Flags from adjustLoadRequestForPath survive only if that
    // call comes after this one.
    params.flags = kLoadComments | kLoadMetadata;
    if (!options.useAlpha) params.flags |= kLoadPreferThreeChannels;
    params.icoMaskAsAlpha = 1;
    if (options.useHighQuality) params.reduceMode = 2;
    params.embeddedPreview = options.useEmbeddedThumb;
    if (options.useOrgIfSmaller) params.flags |= kLoadPreviewIfLarger;
    params.readerSwitch = 1;
    useGamma = options.useGamma;
    gamma = options.gamma;
    useSharpen = options.useSharpen;
    sharpen = options.sharpen;
    fullGif = options.GIFFullLoading;
}
