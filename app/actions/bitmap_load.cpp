/*
 * Loads files into picture handles and carries the file's facts over to them. The public loaders
 * differ in how they prepare the request: load and loadWithOptions add the common flags and
 * automatic rotation, while loadAsRequested passes it on unchanged. They all end in loadWith,
 * which replaces the handle's record.
 */
#include "app/actions/bitmap.h"

#include <QRect>
#include <QString>

#include <cstring>

#include "app/core/settings/formatoptions.h"
#include "app/core/io/imageinfo.h"
#include "app/core/io/imageload.h"
#include "app/core/io/loadrequest.h"

namespace {
// The flags every handle load asks for: comment, information texts, metadata,
// and the chain kept in the information record.
constexpr uint32_t kHandleLoadFlags = kLoadComments | kLoadInfoTexts | kLoadMetadata | kLoadMetadataToInfo;
}  // namespace

void Bitmap::takeSourceFacts(const ImageInfo* info) {
    if (!shared || !info) return;
    // The format index is trusted only from a valid header, but the page count is taken either
    // way.
    sourceFormatIndex = info->valid ? info->info.formatIndex : -1;
    sourceImageCount = info->info.imageCount;
}

Bitmap::Bitmap(const Bitmap& other, const ImageInfo* info) { shareFrom(other, info); }

// The assignment comes first because takeSourceFacts does nothing on an empty handle, and because
// info's facts must replace the copied ones.
void Bitmap::shareFrom(const Bitmap& other, const ImageInfo* info) {
    *this = other;
    takeSourceFacts(info);
}

Bitmap Bitmap::adoptRecord(BitmapRecord* source, const ImageInfo* info) {
    Bitmap b = adoptRecord(source);
    b.takeSourceFacts(info);
    return b;
}

ImageResult Bitmap::loadWith(const QString& path, const LoadRequest& request, ImageInfo* local,
                             LoadFailure* failure) {
    release();
    BitmapRecord* record = new BitmapRecord{};
    const ImageResult r = loadImage(path, record, request, local, failure);
    // A truncated file keeps the rows read so far: the caller decides.
    const bool partial = loadKeptRows(r, record);
    // When rows were kept, the handle holds a picture although an error code is returned, so
    // callers need to look at both.
    if (r != kImageOk && !partial) {
        bitmapFree(record);
        delete record;
        return r;
    }
    own(record);
    // Must follow own(), which resets these three fields.
    appliedOrientation = int32_t(local->appliedOrientation);
    sourceImageCount = local->info.imageCount;
    sourceFormatIndex = local->valid ? local->info.formatIndex : -1;
    return r;
}

ImageResult Bitmap::load(const QString& path, const LoadRequest& request, ImageInfo* info, int imageIndex) {
    LoadRequest copy(request);  // private, with its own texts
    copy.params.flags |= kHandleLoadFlags;
    copy.autoRotate = true;
    copy.params.page = imageIndex;
    ImageInfo local;
    const ImageResult r = loadWith(path, copy, &local);
    // A truncated load also returns here, leaving info untouched while the handle keeps its rows.
    if (r != kImageOk || !info) return r;
    info->takeRecord(&local.info);
    // The turn already made stays recorded in this handle's appliedOrientation only.
    info->appliedOrientation = 0;
    return kImageOk;
}

ImageResult Bitmap::loadAsRequested(const QString& path, const LoadRequest& request, ImageInfo* info,
                                    LoadFailure* failure) {
    // info must not be null here, since loadWith reads the facts back from it.
    return loadWith(path, request, info, failure);
}

ImageResult Bitmap::loadWithOptions(const QString& path, const ReadOptions& options, ImageInfo* info,
                                    LoadFailure* failure) {
    LoadRequest request(options);
    options.toLoadRequest(path, &request, -1, false, false);
    adjustLoadRequestForPath(path, options.RAWFlag, &request);
    // Added last, so that neither the options nor the adjustment for the path can drop these
    // flags.
    request.params.flags |= kHandleLoadFlags;
    request.autoRotate = true;
    ImageInfo local;
    const ImageResult r = loadWith(path, request, &local, failure);
    if (r != kImageOk || !info) return r;
    *info = local;  // deep copy with the validity and the applied orientation
    return kImageOk;
}
