#pragma once
// The records of a load: its parameters and flags, the progress and cancel
// callbacks, and the information a reader fills in.
#include <cstddef>
#include <cstdint>

#include "lib/core/bitmap.h"
#include "lib/core/result.h"

typedef int (*LoadPositionCallback)(int32_t row, int32_t total, void* user);
typedef void (*LoadPercentCallback)(int percent, void* user);
typedef int (*LoadCancelCallback)(void* user);

enum LoadFlags : uint32_t {
    kLoadVerbose = 0x1,
    kLoadIndexedAsTrueColor = 0x2,
    kLoadPreferThreeChannels = 0x4,
    kLoadPreferFourChannels = 0x8,
    kLoadProgressBar = 0x100,
    kLoadKeepIncomplete = 0x400,  // a truncated or corrupt file keeps its rows; the result stays 4 or 10
    kLoadQuickThumbnail = 0x800,
    kLoadTrustExtension = 0x1000,
    kLoadNoFollow = 0x2000,  // a symbolic link as the file is refused, never followed
    kLoadQuick = 0x8000,
    kLoadComments = 0x10000,
    kLoadInfoTexts = 0x20000,
    kLoadMetadata = 0x40000,
    kLoadBilevelAsGrey = 0x80000,
    kLoadKeepCmyk = 0x100000,
    kLoadKeepDeep = 0x200000,
    kLoadScanChunks = 0x1000000,  // with kLoadMetadata: readers list their text chunks (diagnostic)
    kLoadTrueColorAsCmyk = 0x4000000,
    kLoadThumbnailAspect = 0x8000000,
    kLoadMetadataToInfo = 0x10000000,
    // With a target size: a reader that can decode at a reduced scale may
    // return an image no smaller than two and a half times the target (sides
    // compared longer with longer; more where its transform is coarse); the
    // caller resamples it. Nothing else reduces the image.
    kLoadShrinkOnLoad = 0x80000000u,
};

struct LoadParams {
    int16_t channelOrder;   // 3 channels: 0 RGB else BGR; 4: 0 RGBA, 1 ABGR, 3 ARGB, else BGRA
    int16_t formatIndex;    // -1 detects
    int16_t rowFlags;       // 0x10 bottom-up, 0x1 mirrored; non-zero also skips orientation
    uint32_t flags;         // LoadFlags
    int32_t page;
    int16_t rowAlignment;
    uint8_t alphaValue;     // alpha given to pixels expanded from palette or grey
    uint8_t readerSwitch;
    int16_t previewPolicy;  // 1: no reduction while an embedded preview is decoded
    int16_t reduceMode;     // kReduceBoxFilter: box filter while reading
    int32_t targetWidth, targetHeight;  // below 1: full size
    void* progressUserData;
    LoadPositionCallback progressCallback;
    LoadPercentCallback percentCallback;
    void* percentUserData;
    LoadCancelCallback cancelCallback;
    void* cancelUserData;
    void* rowSink;          // set: no pixel buffer, no orientation
    int32_t rawWidth, rawHeight, rawBitsPerPixel, rawHeaderSize;
    int16_t rawPlanes;
    int16_t rawChannelType;
    uint8_t photoCdResolution;
    uint8_t grobBitsPerPixel;
    uint8_t composeWithTransparency, composeWithAlpha;
    uint8_t rawFullSize, metafileHighResolution;
    int16_t vectorDpi;
    int32_t pageSize;       // (width << 16) | height in points
    int32_t documentOption;
    uint8_t maxDpiSwitch, embeddedPreview;
    uint8_t rawAutoBalance, rawCameraBalance;
    uint8_t rawAutoBrightness;
    uint8_t psdAlpha;
    uint8_t icoMaskAsAlpha;
    float rawFloat1, rawFloat2, rawFloat3, rawFloat4;
    uint8_t rawColorMatrix;
    float exrGamma, hdrGamma;   // display gammas of linear-light formats
    float hdrExposure;          // HDRI radiance factor before the display gamma
    const char* outputProfilePath;  // null: built-in sRGB
    const char* rgbProfilePath;
    const char* cmykProfilePath;
    int16_t iccFlags;       // bit 0 default profiles, bit 1 embedded profile
    int16_t rgbProfileChoice, cmykProfileChoice;  // 1 built-in, 2 the path, 0 none
    int16_t iccIntent;
    int16_t iccBlackPointCompensation;
    uint8_t dpxInRgb;
    int16_t rawByteOrder;
    uint8_t psdFixAlpha, fitsMode;
    int16_t jpegDithering, jpegDct;
    uint8_t rawSrgb, useLibraryRaw;
    // With kLoadShrinkOnLoad: a filtered ResizeMode (3 and above) that resizes
    // the picture to exactly the target while its rows are read, where they
    // need nothing more at the end (8-bit grey or RGB rows, upright, no colour
    // conversion); the result is then bitmapResize's, byte for byte, and the
    // information record says kTransformResizedWhileReading. 0: no.
    int16_t resizeWhileReading;
};

constexpr int kInfoTextMax = 64;

// Three values whose meaning is the reader's, read by name.
union ReaderValues {
    int32_t raw[3];
    struct {
        int32_t subsampling;  // 0 4:2:0, 1 4:2:2, 2 4:4:4 and others, 3 4:4:0
        int32_t quality;      // estimate under kLoadEstimateQuality, else 0
        int32_t unused;
    } jpeg;
    struct {
        int32_t left, top;  // offset of the layer read on its own
        int32_t unused;
    } layer;
};
static_assert(sizeof(ReaderValues) == 3 * sizeof(int32_t), "plug-ins see three int32 values");

struct ImageInfoRecord {
    int64_t fileSize;
    int16_t formatIndex;
    int16_t orientation;
    int32_t width, height;
    int16_t bits;
    int16_t components;
    int16_t planes;
    int16_t bitsPerPlane;
    int32_t bytesPerPlane;
    int16_t xDpi, yDpi;
    int16_t compression;
    int16_t colorModel;
    int32_t imageCount;
    ReaderValues readerValues;
    char formatText[64];
    char* comment;
    int32_t infoCount;
    char* info[kInfoTextMax];
    char compressionText[32];
    MetadataBlock* metadata;
    char message[64];
    uint32_t transformFlags;  // 0x1: an embedded preview was used; see also below
    int32_t readerValue4;
    int32_t pageRequested;
    int32_t failure;  // ImageFailure: the cause behind message (in what was padding)
};

// ImageInfoRecord::transformFlags: the load resized the picture to its
// target (LoadParams::resizeWhileReading).
constexpr uint32_t kTransformResizedWhileReading = 0x40;
