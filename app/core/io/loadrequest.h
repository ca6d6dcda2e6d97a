#pragma once
// The per-load record of the application: the library's load parameters plus
// the application's switches for orientation, sidecars and colour profiles.
#include <QByteArray>
#include <QString>

#include <vector>

#include "app/core/settings/formatoptions.h"
#include "app/core/settings/settingstable.h"
#include "lib/core/load.h"

// Load flag bits the application sets beyond the library's named ones.
constexpr uint32_t kLoadPreviewIfLarger = 0x400000;   // decode the image when the preview is too small
constexpr uint32_t kLoadReducedRaw = 0x800000;
constexpr uint32_t kLoadFromApplication = 0x2000000;

// The browser's sidecar choices every request copies: one switch per file
// kind (JPEG, PNG, camera raw, video, other) and whether a sidecar must name
// its image in xmpMM:PreservedFileName. Start-up fills it from group
// "Keywords" (loadSidecarSettings).
struct SidecarSettings {
    QByteArray kinds = QByteArray(5, '\1');
    bool checkPreservedName = true;
};
SidecarSettings& sidecarSettings();

// The sidecar keys of group "Keywords" as the store holds them; video files
// have no key of their own and always take their sidecar.
struct SidecarKeys {
    bool jpeg = true;
    bool png = true;
    bool cameraRaw = true;
    bool other = true;
    bool preserved = true;
};
// The rows of group "Keywords" that sidecars follow; the program only reads them.
const std::vector<SettingsRow<SidecarKeys>>& sidecarKeyRows();
// Reads those keys into sidecarSettings(); missing keys are on.
void loadSidecarSettings(QSettings& store);

struct LoadRequest {
    // The library's record for any format from the caller's read options,
    // which the request keeps for the load's later steps (orientation, the
    // Exif resolution).
    explicit LoadRequest(const ReadOptions& options);
    LoadRequest(const LoadRequest& other);
    LoadRequest& operator=(const LoadRequest& other);
    ~LoadRequest();

    // Copies the browser's five sidecar switches.
    void copySidecarFlags();

    LoadParams params;
    bool resetOrientation;
    bool readSidecar;
    bool useICCProfile;
    bool autoRotate;
    QByteArray sidecarSwitches;
    ReadOptions options;
};

struct ThumbnailRequest : LoadRequest {
    // The request of a viewed thumbnail from the caller's read options.
    explicit ThumbnailRequest(const ReadOptions& options);
    // The thumbnail part of the read options.
    void applyReadOptions(const ReadOptions& options);

    bool useGamma;
    double gamma;
    bool useSharpen;
    int sharpen;
    bool fullGif;
    bool fixAspectByResolution;  // stretch to square pixels by the resolutions (set by the caller)
};

// Frees the three profile paths of a load record and clears them.
void loadParamsFreePaths(LoadParams* params);

bool isCameraRawFile(const QString& path);
// The camera raw part of toLoadRequest for a request built elsewhere.
void adjustLoadRequestForPath(const QString& path, int rawMode, LoadRequest* request);
// The page-size field for an index of the PDF page list; 0 keeps the document's size.
int32_t pdfPageSizeField(int index);
