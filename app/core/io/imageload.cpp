/*
 * Loads one picture from a path into a bitmap. loadImage first sends an SVG to renderSvg and
 * otherwise calls the library's imageLoad. It then works on the bitmap's metadata chain in a fixed
 * order: the XYB conversion, the sidecar, the Adobe RGB rule, the orientation fix and last the
 * optional turn. The chain belongs to the bitmap, so blocks added here are allocated with
 * libraryAlloc, and ImageInfo is given copies. errno carries the system's reason of a failure to
 * the caller, so steps that could disturb it save it first.
 */
#include "app/core/io/imageload.h"

#include "app/core/settings/appsettings.h"
#include "app/core/files/filecategory.h"
#include "app/core/settings/formatoptions.h"
#include "app/core/io/imageinfo.h"
#include "app/core/files/inputfile.h"
#include "app/core/settings/knownformats.h"
#include "app/core/io/loadrequest.h"
#include "app/core/io/orientation.h"
#include "app/core/drawing/drawingservices.h"
#include "app/platform/folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <lcms2.h>

#include "lib/core/checked.h"
#include "lib/core/exif/exif.h"
#include "lib/core/format_table.h"
#include "lib/core/libutil.h"
#include "lib/core/load.h"
#include "lib/core/messages.h"
#include "lib/core/metadata.h"
#include "lib/ops/fit.h"

namespace {

QString adobeRgbProfilePath() {
    return QDir::toNativeSeparators(appFolders().applicationFolder +
                                    QStringLiteral("/AddOn/ICCProfiles/AdobeRGB1998.icc"));
}

// Little CMS writes the profile's description into the buffer, and the zero fill leaves it an
// empty string when there is none to write. The search is case-sensitive, and the profile's data
// space must also be RGB.
bool isXybProfile(cmsHPROFILE profile) {
    char description[2096] = {0};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", description, sizeof(description));
    description[sizeof(description) - 1] = 0;
    return std::strstr(description, "XYB") && cmsGetColorSpace(profile) == cmsSigRgbData;
}

// Images tagged with an XYB profile hold XYB data that only that profile
// makes sense of: bring them back to sRGB and drop the profile. Only 8-bit
// RGB data with an RGB-space profile is converted, the form such files
// decode to. Returns true when converted.
bool convertXybToSrgb(BitmapRecord* bm) {
    // The handle is opened for this call and must be closed on every path after the null check,
    // whether or not the pixels were converted.
    cmsHPROFILE embedded = iccProfileFromChain(bm->metadata);
    if (!embedded) return false;
    bool converted = false;
    const bool rgbData = bm->pixelType == kPixRgb || bm->pixelType == kPixRgba;
    if (rgbData && bm->bitsPerComponent == 8 && isXybProfile(embedded)) {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        const cmsUInt32Number type = bm->pixelType == kPixRgba ? TYPE_RGBA_8 : TYPE_RGB_8;
        // Little CMS transforms only the colour channels; this flag has it carry the fourth byte
        // across as alpha.
        const cmsUInt32Number flags = bm->pixelType == kPixRgba ? cmsFLAGS_COPY_ALPHA : 0;
        cmsHTRANSFORM t = srgb ? cmsCreateTransform(embedded, type, srgb, type, INTENT_RELATIVE_COLORIMETRIC, flags)
                               : nullptr;
        if (t) {
            // Input and output share one pixel format, so each row can be converted in place.
            // Going row by row with exactly width pixels keeps padding at the end of a row out of
            // the transform.
            for (int32_t y = 0; y < bm->height; ++y) {
                uint8_t* row = bitmapRow(bm, y);
                cmsDoTransform(t, row, row, cmsUInt32Number(bm->width));
            }
            cmsDeleteTransform(t);
            // The profile goes only once the pixels are sRGB. If no transform could be made,
            // pixels and profile both stay, and still match each other.
            metadataRemove(&bm->metadata, kMetaIcc);
            converted = true;
        }
        if (srgb) cmsCloseProfile(srgb);
    }
    cmsCloseProfile(embedded);
    return converted;
}

// Whether the extension is one the known format's files carry.
bool extensionOf(int knownId, const QByteArray& lowerExt) {
    const FormatDescriptor* format = knownFormatDescriptor(knownId);
    return format && formatExtensionMatches(lowerExt.constData(), format->extensions);
}

// The result is the index into the sidecar switches: 0 JPEG, 1 PNG, 2 camera raw, 3 video, 4
// everything else. The first match wins.
int sidecarKind(const QString& path, const QString& ext) {
    const QByteArray lowerExt = ext.toLower().toUtf8();
    if (extensionOf(KnownJpeg, lowerExt)) return 0;
    if (extensionOf(KnownPng, lowerExt)) return 1;
    if (isCameraRawFile(path)) return 2;
    if (fileHasCategory(QLatin1Char('.') + ext, kCategoryAnyVideo)) return 3;
    return 4;
}

// The sidecar's own idea of its image: the value of xmpMM:PreservedFileName.
bool namesOtherFile(const QString& text, const QString& fileName) {
    static const QString marker = QStringLiteral("xmpMM:PreservedFileName=\"");
    const int at = text.indexOf(marker);
    if (at < 0) return false;
    // A text without the marker or without the closing quote counts as naming no other file. For
    // photo.jpg, a sidecar preserving "PHOTO.JPG" matches because case is ignored, while
    // "photo.cr2" makes this return true.
    const int start = at + marker.size();
    const int end = text.indexOf(QLatin1Char('"'), start);
    if (end < 0) return false;
    return text.mid(start, end - start).compare(fileName, Qt::CaseInsensitive) != 0;
}

}  // namespace

// Judges the profile alone. It can return true where convertXybToSrgb leaves the bitmap as it is,
// for instance at 16 bits per component.
bool chainHasXybProfile(const MetadataBlock* chain) {
    cmsHPROFILE profile = iccProfileFromChain(chain);
    if (!profile) return false;
    const bool xyb = isXybProfile(profile);
    cmsCloseProfile(profile);
    return xyb;
}

QString attachXmpSidecar(const QString& path, MetadataBlock** chain, const QByteArray& sidecarSwitches, bool noFollow) {
    // Only the last dot separates the extension: "/a/b.tar.gz" gives folder "/a/", base "b.tar"
    // and ext "gz", so "/a/b.tar.xmp" is tried before "/a/b.tar.gz.xmp". Without a slash the
    // folder is empty and the name stays relative.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1);
    const QString base = dot < 0 ? name : name.left(dot);
    // For such a path the first candidate below would be the file itself.
    if (ext == QLatin1String("xmp")) return QString();

    const int kind = sidecarKind(path, ext);
    // A switch list shorter than five entries counts as off for the kinds it does not reach.
    if (kind >= sidecarSwitches.size() || sidecarSwitches.at(kind) == 0) return QString();

    QString sidecar = folder + base + QStringLiteral(".xmp");
    if (!QFileInfo::exists(sidecar)) {
        sidecar = folder + base + QLatin1Char('.') + ext + QStringLiteral(".xmp");
        if (!QFileInfo::exists(sidecar)) return QString();
    }
    QFile file(sidecar);
    const bool opened = noFollow ? openInputNoFollow(sidecar, &file) : file.open(QIODevice::ReadOnly);
    // A sidecar is outside input: no bigger than the metadata the library keeps.
    if (!opened || uint64_t(file.size()) > libraryLimits().maxMetadataBytes) return QString();
    QString text = QString::fromUtf8(file.readAll());
    // Clearing the text makes a sidecar of another picture end like an empty one: nothing is
    // attached and no path is returned.
    if (sidecarSettings().checkPreservedName && namesOtherFile(text, base + QLatin1Char('.') + ext)) text.clear();
    if (text.isEmpty()) return QString();

    const QByteArray utf8 = text.toUtf8();
    // Block and data are separate allocations that the chain owns once linked. If either fails,
    // both are freed, which is harmless for the null one, and the chain stays untouched.
    auto* block = static_cast<MetadataBlock*>(libraryAlloc(sizeof(MetadataBlock)));
    uint8_t* data = static_cast<uint8_t*>(libraryAlloc(size_t(utf8.size())));
    if (!block || !data) {
        std::free(block);
        std::free(data);
        return QString();
    }
    std::memset(block, 0, sizeof(*block));
    std::memcpy(data, utf8.constData(), size_t(utf8.size()));
    block->kind = kMetaXmp;
    block->size = int32_t(utf8.size());
    block->data = data;
    // Linked at the head, so a walk from the front reaches the sidecar before any XMP the picture
    // file holds.
    block->next = *chain;
    *chain = block;
    return sidecar;
}

void attachAdobeRgbProfile(BitmapRecord* bm, const LoadRequest& request, bool convert) {
    char index[4] = {0};
    // Comparing four characters includes the terminator, so only exactly "R03" passes. A profile
    // already in the chain takes precedence.
    if (!request.useICCProfile || !exifFindInteropIndex(bm->metadata, index) || std::strncmp(index, "R03", 4) != 0 ||
        metadataFindIcc(bm->metadata))
        return;
    const QString profile = adobeRgbProfilePath();
    // Both the argument and bit 2 of iccFlags are needed to convert the pixels. With either
    // missing, the profile is only attached below.
    if (convert && (request.params.iccFlags & 2)) {
        bitmapIccConvert(bm, profile.toUtf8().constData(), nullptr, 1, INTENT_RELATIVE_COLORIMETRIC);
        return;
    }
    QFile file(profile);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) return;
    MetadataBlock* block = metadataFindOrAdd(&bm->metadata, kMetaIcc, 1);
    if (!block) return;
    // The block keeps this pointer after the function's own byte array is gone, so it needs a copy
    // of its own.
    uint8_t* data = static_cast<uint8_t*>(libraryAlloc(size_t(bytes.size())));
    if (!data) return;
    std::memcpy(data, bytes.constData(), size_t(bytes.size()));
    std::free(block->data);
    block->data = data;
    block->size = int32_t(bytes.size());
}

bool drawingsCanBeDrawn() { return guiApplicationRuns(); }

bool renderSvg(const QString& path, BitmapRecord* bm, ImageInfo* info, int targetWidth, int targetHeight,
               const QByteArray* contents) {
    if (!drawingsCanBeDrawn()) return false;
    // Drawn by Qt's SVG image plug-in, which Qt loads only when a drawing is
    // read: the headless batch links no SVG library.
    const DrawingServices* drawing = drawingServices();
    // These receive the size renderDrawing reports and go into info, while the bitmap itself may
    // be resized to the target box.
    int width = 0, height = 0;
    if (!drawing || !drawing->renderDrawing(path, contents, targetWidth > 0, bm, &width, &height)) return false;
    if (targetWidth > 0) transformResizeToFit(bm, nullptr, targetWidth, targetHeight, kFitKeepAspect, 0);
    if (info) {
        info->reset();
        info->info.width = width;
        info->info.height = height;
        info->info.bits = 8;
        info->info.components = 3;
        info->info.formatIndex = int16_t(formatIndexByName("svg"));
        info->info.imageCount = 1;
        // The batch reports the input's size beside the result's.
        info->info.fileSize = QFileInfo(path).size();
        // A negative index, when the format table has no "svg", leaves the info invalid, and
        // loadImage then gives it no metadata.
        info->valid = info->info.formatIndex >= 0 ? 1 : 0;
    }
    return true;
}

ImageResult loadImage(const QString& path, BitmapRecord* bm, const LoadRequest& request, ImageInfo* info,
                      LoadFailure* failure) {
    if (failure) *failure = LoadFailure();
    // An open refused without a reason of the system's (an empty file) leaves it 0.
    errno = 0;
    const bool noFollow = request.params.flags & kLoadNoFollow;
    // A headless batch that set no fonts up (see headlessBatchMayDrawText)
    // says so rather than letting Qt draw a drawing's text without them.
    if (fileHasCategory(path, kCategorySvg) && !drawingsCanBeDrawn()) {
        // Only a missing drawing module leaves a batch of drawings without them.
        const QString problem = failure ? drawingServicesProblem() : QString();
        if (failure)
            failure->readerText = problem.isEmpty()
                                      ? QStringLiteral("SVG : drawings are not drawn in a batch that set up no fonts")
                                      : QStringLiteral("SVG : drawings are not drawn: ") + problem;
        return kImageNotRecognised;
    }
    QByteArray drawing;
    // The bytes are read here only under kLoadNoFollow; otherwise renderSvg gets a null pointer
    // and the drawing is read by path.
    if (noFollow && fileHasCategory(path, kCategorySvg) && !readInputNoFollow(path, &drawing)) {
        // Kept aside because the message call may change errno, then put back for a caller that
        // reads it.
        const int error = errno;
        if (failure) failure->systemError = error;
        if (error == ELOOP) libraryMessage("link not followed");
        errno = error;
        return kImageCannotOpen;
    }
    // A drawing that fails to render falls through to the library's load. One that succeeds
    // returns from here, without the Adobe RGB rule or the turn to upright.
    if (fileHasCategory(path, kCategorySvg) && renderSvg(path, bm, info, 0, 0, noFollow ? &drawing : nullptr)) {
        // Drawings carry sidecars too (kind "other").
        const QString sidecar =
            request.readSidecar ? attachXmpSidecar(path, &bm->metadata, request.sidecarSwitches, noFollow) : QString();
        if (!sidecar.isEmpty() && info) {
            if (info->valid) info->setMetadata(metadataCopyChain(bm->metadata));
            info->setSidecarName(sidecar);
        }
        return kImageOk;
    }
    debugPrintf("###### QOR:load <%s>\n", path.toLocal8Bit().constData());

    ImageInfoRecord record;
    std::memset(&record, 0, sizeof(record));
    const ImageResult result =
        imageLoad(QFile::encodeName(path).constData(), bm, &request.params, &record);
    // errno is read before anything else can overwrite it. The failure is filled even when rows
    // were kept and the load goes on.
    if (result != kImageOk && failure) {
        failure->systemError = errno;
        failure->cause = ImageFailure(record.failure);
        failure->readerText = QString::fromUtf8(record.message);
    }
    // With kept rows the remaining steps run as for a good load, and the error code is still
    // returned at the end.
    if (result != kImageOk && !loadKeptRows(result, bm)) {
        infoFree(&record);
        return result;
    }

    // The conversion stands first in the condition so that it runs even when the caller passed no
    // info.
    if (convertXybToSrgb(bm) && info) info->xybProfile = 1;

    QString sidecar;
    if (request.readSidecar) sidecar = attachXmpSidecar(path, &bm->metadata, request.sidecarSwitches, noFollow);

    attachAdobeRgbProfile(bm, request, false);

    // The old orientation must be read before the tag is overwritten. With a stored 6, the record
    // ends with 6 and the bitmap's Exif with 1, the normal position.
    if (bm->metadata && (record.transformFlags & kTransformUpright)) {
        record.transformFlags &= ~kTransformUpright;
        int32_t orientation = 0;
        if (exifFindOrientation(bm->metadata, &orientation)) record.orientation = int16_t(orientation);
        writeImageOrientation(&bm->metadata, 1);
    }

    // Changes to the record must come before this point, where info takes it or its contents are
    // freed.
    if (info)
        info->takeRecord(&record);
    else
        infoFree(&record);

    // The library filled the record before the sidecar was linked, so info needs a fresh copy of
    // the whole chain.
    if (!sidecar.isEmpty() && info) {
        if (bm->metadata && info->valid) info->setMetadata(metadataCopyChain(bm->metadata));
        info->setSidecarName(sidecar);
    }

    if (request.autoRotate) {
        int32_t code = 0;
        autoRotateBitmap(bm, info, request.options, request.resetOrientation, false, &code, nullptr, nullptr);
        if (info) info->appliedOrientation = code;
    }
    return result;
}

// Success gives false too, so callers test the result code as well. Both error codes also need
// pixels and a non-zero size, since a load can fail before any bitmap exists.
bool loadKeptRows(ImageResult result, const BitmapRecord* bm) {
    return (result == kImageReadError || result == kImageCorrupt) && bm && bm->pixels && bm->width > 0 &&
           bm->height > 0;
}

ImageResult loadImageDefault(const QString& path, BitmapRecord* bm, ImageInfo* info) {
    const LoadRequest request(defaultFormatOptions().read);
    return loadImage(path, bm, request, info);
}
