/*
 * Answers two questions about a file: what its header says, and what it looks like at thumbnail
 * size. loadThumbnail draws an SVG where it can and otherwise goes through loadScaledBitmap, then
 * applies gamma and sharpening to either result. Both library paths fill a zeroed local record,
 * hand its lists to the ImageInfo with takeRecord, and end with infoFree, which then releases just
 * what was not handed over. Exif resolutions, sidecars and format flags are settled along the way
 * from the read options and the request.
 */
#include "app/core/io/imageinfoload.h"

#include "app/core/settings/appsettings.h"
#include "app/core/files/filecategory.h"
#include "app/core/settings/formatoptions.h"
#include "app/core/io/imageinfo.h"
#include "app/core/drawing/drawingservices.h"
#include "app/core/io/imageload.h"
#include "app/core/io/loadrequest.h"

#include <QDir>
#include <QFile>

#include <cstring>

#include "lib/core/checked.h"
#include "lib/core/exif/exif.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/resize.h"
#include "lib/ops/blur.h"
#include "lib/ops/convert.h"
#include "lib/ops/tones.h"

namespace {

// Video kinds: any of them has no header the library reads; the narrower
// set is what the library cannot decode into a bitmap either.
constexpr uint32_t kVideoInfoMask = 0x3e0;
// Lacks bit 0x200 of the mask above: a file with that category alone gets a plain record from a
// full loadImageInfo, yet loadScaledBitmap still passes it to the library.
constexpr uint32_t kVideoBitmapMask = 0x1e0;

// Header-read flags of the library.
constexpr uint32_t kInfoRawPreview = 0x20000000;  // a camera raw file reports its embedded preview
constexpr uint32_t kInfoUseLibRaw = 0x40000000;

// An information record for a file the library does not read: size only.
void setPlainRecord(ImageInfo* info, int width, int height) {
    // The holder ends up valid although its format index is -1, unlike one filled by takeRecord;
    // callers have to test valid, not the index, to know whether there is a size.
    info->reset();
    info->info.fileSize = -1;
    info->info.width = width;
    info->info.height = height;
    info->info.bits = 8;
    info->info.components = 3;
    info->info.formatIndex = -1;
    info->info.imageCount = 1;
    info->valid = 1;
}

// Non-square pixels (fax resolutions such as 204 x 98 dpi) become square:
// taller by the resolution ratio, or narrower when that would leave the box.
// The ratio comes from the file, so the stretched size is kept inside the
// target height and the library's caps.
void squarePixels(BitmapRecord* bm, int targetHeight) {
    // Widened to 64 bits so that the products below cannot overflow. At 204 x 98 dpi a 1728 x 1100
    // page becomes 1728 x 2289; with a target height of 2000 that is too tall, so it becomes 830 x
    // 1100 instead. With the smaller resolution across, the same formula makes the height shrink.
    const int64_t horizontal = bm->xDpi, vertical = bm->yDpi;
    if (horizontal == vertical || horizontal <= 0 || vertical <= 0) return;
    int64_t width = bm->width;
    int64_t height = int64_t(bm->height) * horizontal / vertical;
    const bool tooTall = targetHeight > 0 ? height > targetHeight : false;
    if (tooTall || !libraryCheckImageSize(width, height, uint64_t(width) * 4)) {
        height = bm->height;
        width = int64_t(bm->width) * vertical / horizontal;
    }
    // The divisions round down, so a very thin picture or an extreme ratio can reach 0.
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    if (width == bm->width && height == bm->height) return;
    // Bilinear resizing blends neighbouring values, which means nothing for palette indices.
    if (bm->pixelType == kPixPalette) convertBitmapType(bm, nullptr, kTargetRgb, kDitherNone);
    bitmapResize(bm, nullptr, int32_t(width), int32_t(height), kResizeBilinear);
}

}  // namespace

// Comments and metadata are asked for just with kInfoFull, since a header-only read drops its
// record. The embedded preview is reported for a camera raw file when RAWFlag is 0.
uint32_t imageInfoLoadFlags(const QString& path, int flags, const ReadOptions& options) {
    uint32_t libraryFlags = kLoadFromApplication;
    if (options.RAWFlag == 0 && isCameraRawFile(path)) libraryFlags |= kInfoRawPreview;
    if (options.RAWUseLibRaw) libraryFlags |= kInfoUseLibRaw;
    if (flags & kInfoFull) libraryFlags |= kLoadComments | kLoadMetadata;
    return libraryFlags;
}

// Without kInfoFull the return value is the answer: info stays reset, with a file size of -1,
// except for a drawing, whose size is filled in either way.
bool loadImageInfo(const QString& path, ImageInfo* info, int flags, const ReadOptions& options) {
    info->reset();
    info->info.fileSize = -1;

    if (fileHasCategory(path, kCategorySvg) && drawingsCanBeDrawn()) {
        // Qt's SVG image plug-in reads the drawing's size (see renderSvg).
        const DrawingServices* drawing = drawingServices();
        int width = 0, height = 0;
        // A drawing without a usable size is not a failure yet; it falls through to the library's
        // header read.
        if (drawing && drawing->drawingSize(path, &width, &height) && width > 0 && height > 0) {
            setPlainRecord(info, width, height);
            return true;
        }
    }
    if ((flags & kInfoFull) && fileHasCategory(path, kVideoInfoMask)) {
        setPlainRecord(info, 0, 0);
        MetadataBlock* chain = nullptr;
        const QString sidecar = attachXmpSidecar(path, &chain, sidecarSettings().kinds);
        // Can be stored directly, since setPlainRecord has just reset the holder and left no older
        // chain to free.
        info->info.metadata = chain;
        if (!sidecar.isEmpty()) info->setSidecarName(sidecar);
        return true;
    }

    const uint32_t libraryFlags = imageInfoLoadFlags(path, flags, options);
    debugPrintf("LOAD INFO <%s>\n", path.toLocal8Bit().constData());
    ImageInfoRecord record;
    std::memset(&record, 0, sizeof(record));
    const bool full = (flags & kInfoFull) != 0;
    // The library always fills a record; without kInfoFull it is only the
    // header's and is dropped.
    const ImageResult result =
        imageGetInfo(QFile::encodeName(path).constData(), -1, libraryFlags, &record);
    if (result == kImageOk && full) {
        QString sidecar;
        if (flags & kInfoSidecar) {
            sidecar = attachXmpSidecar(path, &record.metadata, sidecarSettings().kinds);
            if (!sidecar.isEmpty()) record.transformFlags |= kTransformSidecarMerged;
        }
        int32_t x = 0, y = 0;
        // Has to run before takeRecord, which empties record.metadata; the Exif values then
        // replace the resolutions the reader reported.
        if (options.useEXIFDpi && exifFindResolution(record.metadata, &x, &y)) {
            record.xDpi = int16_t(x);
            record.yDpi = int16_t(y);
        }
        const bool sidecarMerged = (record.transformFlags & kTransformSidecarMerged) != 0;
        info->takeRecord(&record);
        info->appliedOrientation = 0;
        if (sidecarMerged) info->setSidecarName(sidecar);
    }
    // Releases the lists of a failed or header-only read; after takeRecord there are none left in
    // the record.
    infoFree(&record);
    debugPrintf("  LOAD INFO <%s> ok\n", path.toLocal8Bit().constData());
    return result == kImageOk;
}

void scaledLoadRequest(ThumbnailRequest* request, int targetWidth, int targetHeight, const char* formatName) {
    // The quick path needs a box to aim at, so a target of 0 in either direction leaves the flag
    // as the request had it, as does fullGif.
    if (!request->fullGif && targetWidth > 0 && targetHeight > 0) request->params.flags |= kLoadQuickThumbnail;
    if (formatName) request->params.formatIndex = int16_t(formatIndexByName(formatName));
    request->params.targetWidth = targetWidth;
    request->params.targetHeight = targetHeight;
}

// On failure info is left as it was, because it is touched only once the bitmap has passed the
// size check. bm must not own pixels or a palette on entry: both pointers are overwritten without
// being freed.
bool loadScaledBitmap(const QString& path, BitmapRecord* bm, int targetWidth, int targetHeight,
                      const ThumbnailRequest& request, ImageInfo* info, const char* formatName) {
    if (fileHasCategory(path, kVideoBitmapMask)) return false;
    // The target size, flags and format are set on a copy, so one request can serve many files.
    ThumbnailRequest copy(request);
    debugPrintf("LOAD BITMAP <%s>\n", path.toUtf8().constData());
    scaledLoadRequest(&copy, targetWidth, targetHeight, formatName);

    bm->pixels = nullptr;
    bm->palette = nullptr;
    // A load that fails before setting a size then shows up as an empty picture in the check
    // further down.
    bm->width = 0;
    ImageInfoRecord record;
    std::memset(&record, 0, sizeof(record));
    ImageResult result =
        imageLoad(QFile::encodeName(path).constData(), bm, &copy.params, info ? &record : nullptr);
    debugPrintf("QOR :: LoadThumbnail : %d %d  (%d) \n", bm->width, bm->height, int(result));
    // Under "Ignore read errors" a damaged file's rows make its thumbnail.
    if (loadKeptRows(result, bm)) result = kImageOk;

    int32_t x = 0, y = 0;
    // Comes before squarePixels, which works from the bitmap's resolutions; the record gets the
    // same values so that info agrees with the bitmap.
    if (copy.options.useEXIFDpi && exifFindResolution(bm->metadata, &x, &y)) {
        bm->xDpi = x;
        bm->yDpi = y;
        record.xDpi = int16_t(x);
        record.yDpi = int16_t(y);
    }
    if (result == kImageOk) {
        if (copy.fixAspectByResolution) squarePixels(bm, targetHeight);
        // Turns the transparent palette entry into an alpha channel; a palette without one (a
        // negative index) stays as it is.
        if (bm->pixelType == kPixPalette && bm->transparentIndex >= 0)
            convertBitmapType(bm, nullptr, kTargetRgba, kDitherNone);
    }
    // Also catches a load that reported success, or was accepted for its kept rows, but has no
    // area.
    if (bm->width <= 0 || bm->height <= 0) result = kImageReadError;
    if (result == kImageOk) {
        if (info) info->takeRecord(&record);
        // The sidecar's data joins the bitmap's chain; info gets just its name and the merged
        // flag.
        const QString sidecar = attachXmpSidecar(path, &bm->metadata, copy.sidecarSwitches);
        if (info && !sidecar.isEmpty()) info->setSidecarName(sidecar);
        attachAdobeRgbProfile(bm, copy, true);
    }
    infoFree(&record);
    return result == kImageOk;
}

bool loadThumbnail(const QString& path, BitmapRecord* bm, int targetWidth, int targetHeight,
                   const ThumbnailRequest& request, ImageInfo* info, const char* formatName) {
    const bool drawn = fileHasCategory(path, kCategorySvg) && renderSvg(path, bm, info, targetWidth, targetHeight);
    // Reached also by an SVG that could not be drawn, which then gets its chance with the library.
    if (!drawn && !loadScaledBitmap(path, bm, targetWidth, targetHeight, request, info, formatName)) return false;
    if (request.useGamma) adjustGamma(bm, nullptr, nullptr, request.gamma);
    if (request.useSharpen) {
        // Grey and palette pictures have fewer than three components and are made RGB before the
        // filter runs.
        if (bm->components < 3) convertBitmapType(bm, nullptr, kTargetRgb, kDitherNone);
        filterSharpen(bm, nullptr, nullptr, request.sharpen);
    }
    return true;
}

bool extractVideoThumbnail(const QString& path, BitmapRecord* bitmap, int64_t* value) {
    Q_UNUSED(path);
    Q_UNUSED(bitmap);
    if (value) *value = 0;
    return false;
}
