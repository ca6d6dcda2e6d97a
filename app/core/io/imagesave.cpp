#include "app/core/io/imagesave.h"

#include "app/core/io/outputguard.h"
#include "app/core/io/staging.h"
#include "app/core/settings/knownformats.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include "lib/core/exif/exif.h"
#include "lib/core/format_table.h"
#include "lib/core/load.h"
#include "lib/core/metadata.h"
#include "lib/core/resize.h"
#include "lib/ops/alpha.h"
#include "lib/ops/convert.h"
#include "lib/ops/fit.h"
#include "lib/ops/writeplan.h"

namespace {

const uint8_t kWhite[3] = {255, 255, 255};

// The rawe row lists nothing, which lets a palette reach the writer's grey
// form, while raw's list makes it RGB: the rows differ only in their
// extensions, so the batch gives both raw's list.
WriterCaps capsOfWriter(int formatIndex) {
    if (isKnownFormat(formatIndex, KnownRawe)) formatIndex = knownFormatIndex(KnownRaw);
    return writerCapsOf(formatIndex);
}

// The capabilities for one save: the OS/2 form of BMP has no alpha, which
// its readers would drop to show the colours under transparent pixels; nor
// have raw rows in a channel order without alpha.
WriterCaps writerCapsFor(const SaveParams& params) {
    WriterCaps c = capsOfWriter(params.formatIndex);
    const bool raw = isKnownFormat(params.formatIndex, KnownRaw) || isKnownFormat(params.formatIndex, KnownRawe);
    const bool rawAlpha = params.rawChannelOrder >= 2 && params.rawChannelOrder <= 4;  // RGBA, ABGR, ARGB
    const bool os2 = params.bmpOs2Header && isKnownFormat(params.formatIndex, KnownBmp);
    if (os2 || (raw && !rawAlpha)) writerCapsDrop(&c, kPixAny4);
    return c;
}

bool writerHoldsCmyk(int formatIndex) {
    const WriterCaps caps = capsOfWriter(formatIndex);
    return writerCapsHoldCmyk(&caps);
}

// The picture's kind with its article, as the refusal's line reads.
const char* pictureTypeText(const BitmapRecord* bm) {
    const bool deep = bm->bitsPerComponent > 8;
    switch (bm->pixelType) {
    case kPixBilevel: return QT_TRANSLATE_NOOP("ImageSave", "a black and white");
    case kPixGrey: return deep ? QT_TRANSLATE_NOOP("ImageSave", "a 16-bit grey") : QT_TRANSLATE_NOOP("ImageSave", "a grey");
    case kPixPalette: return QT_TRANSLATE_NOOP("ImageSave", "a palette");
    case kPixCmyk: return QT_TRANSLATE_NOOP("ImageSave", "a CMYK");
    default: break;
    }
    if (bm->components >= 4)
        return deep ? QT_TRANSLATE_NOOP("ImageSave", "a 16-bit RGBA") : QT_TRANSLATE_NOOP("ImageSave", "an RGBA");
    return deep ? QT_TRANSLATE_NOOP("ImageSave", "a 16-bit RGB") : QT_TRANSLATE_NOOP("ImageSave", "an RGB");
}

// Replaces `bm` by the result of a conversion into a new record, or frees it.
bool convertInPlace(BitmapRecord* bm, uint16_t target) {
    BitmapRecord out{};
    if (convertBitmapType(bm, &out, target, kDitherNone) != kImageOk) return false;
    bitmapFree(bm);
    *bm = out;
    return true;
}

// The thumbnail as 8-bit grey or RGB in the sRGB space, which the encoder takes.
bool prepareThumbnail(BitmapRecord* t) {
    if (t->bitsPerComponent > 8) {
        BitmapRecord reduced{};
        if (convertReduceTo8Bits(t, &reduced) != kImageOk) return false;
        bitmapFree(t);
        *t = reduced;
    }
    if (t->pixelType == kPixCmyk) {
        // Through its profile (or the CMYK fallback's), never its bytes read as RGB.
        BitmapRecord rgb{};
        if (bitmapCopyToSrgb(t, &rgb, 0, 0) != kImageOk || !rgb.pixels) {
            bitmapFree(&rgb);
            return false;
        }
        bitmapFree(t);
        *t = rgb;
    }
    if (t->pixelType == kPixBilevel && !convertInPlace(t, kTargetGrey256)) return false;
    if (t->pixelType == kPixPalette && !convertInPlace(t, kTargetRgb)) return false;
    if (t->components >= 4 && t->pixelType != kPixCmyk) {
        BitmapRecord flat{};
        if (alphaFlatten(t, &flat, kWhite) != kImageOk) return false;
        bitmapFree(t);
        *t = flat;
    }
    if (metadataHasColourProfile(t->metadata)) bitmapIccConvert(t, nullptr, nullptr, 0, 0);
    if (t->pixelType != kPixGrey && t->pixelType != kPixRgb && !convertInPlace(t, kTargetRgb)) return false;
    return t->bitsPerComponent == 8;
}

// Whether the chain's Exif block now carries these thumbnail bytes: the
// setter reports nothing, and it cannot add a thumbnail to a block without one.
bool exifHoldsThumbnail(const MetadataBlock* chain, const uint8_t* jpeg, int32_t length) {
    const MetadataBlock* exif = metadataFind(const_cast<MetadataBlock*>(chain), kMetaExif);
    if (!exif || !exif->data || length <= 0 || exif->size < length) return false;
    return std::search(exif->data, exif->data + exif->size, jpeg, jpeg + length) != exif->data + exif->size;
}

// Whether the writer cannot carry what describes the picture's colours: its
// ICC profile (the CMYK fallback's for CMYK without one), else its gamma and
// chromaticities. Pixels whose description is lost would be taken for sRGB.
bool colourDescriptionLost(const BitmapRecord* bm, int formatIndex) {
    if (metadataFindIcc(bm->metadata) || bm->pixelType == kPixCmyk) return !formatWritesIcc(formatIndex);
    return metadataHasColourProfile(bm->metadata) && !formatWritesColourChunks(formatIndex);
}

// The picture in sRGB when the writer will not carry its profile, or cannot
// hold its CMYK: into `srgb`, left empty when the source serves as it is.
void srgbForWriter(const BitmapRecord* bm, const SaveParams& params, const ProfileConversion& profile,
                   BitmapRecord* srgb) {
    *srgb = BitmapRecord{};
    if (!profile.manage) return;
    const bool cmykLost = bm->pixelType == kPixCmyk && !writerHoldsCmyk(params.formatIndex);
    if ((params.flags & kSaveKeepIcc) && !cmykLost && !colourDescriptionLost(bm, params.formatIndex)) return;
    bitmapCopyToSrgb(bm, srgb, profile.intent, profile.blackPoint ? 1 : 0);
}

}  // namespace

QString writerName(int formatIndex) {
    const char* name = formatShortName(formatIndex);
    return QString::fromUtf8(name ? name : "?").toUpper();
}

QString writerRefusal(int formatIndex, const BitmapRecord* bitmap) {
    const WriterCaps caps = capsOfWriter(formatIndex);
    if (writePlanFor(&caps, bitmap).step != kWriteRefuse) return QString();
    return QCoreApplication::translate("ImageSave", "The %1 writer cannot take %2 picture of %3 x %4 pixels")
        .arg(writerName(formatIndex), QCoreApplication::translate("ImageSave", pictureTypeText(bitmap)))
        .arg(bitmap->width)
        .arg(bitmap->height);
}

QString writerReduction(int formatIndex, const BitmapRecord* bitmap) {
    const WriterCaps caps = capsOfWriter(formatIndex);
    const WritePlan plan = writePlanFor(&caps, bitmap);
    if (bitmap->pixelType == kPixBilevel) return QString();  // widened, nothing lost
    bool transparentEntry = false;
    if (!writePlanLoses(bitmap, &plan, &transparentEntry)) return QString();
    const QString writer = writerName(formatIndex);
    switch (plan.step) {
    case kWritePalette:
        if (transparentEntry)
            return QCoreApplication::translate("ImageSave",
                                               "Reduced to %1 colours and a transparent one, the most the %2 writer takes")
                .arg(plan.colours - 1)
                .arg(writer);
        return QCoreApplication::translate("ImageSave", "Reduced to %1 colours, the most the %2 writer takes")
            .arg(plan.colours)
            .arg(writer);
    case kWriteGrey:
        return QCoreApplication::translate("ImageSave", "Made grey in %1 levels, the most the %2 writer takes")
            .arg(plan.colours)
            .arg(writer);
    case kWriteBilevel:
        return QCoreApplication::translate("ImageSave", "Made black and white, all the %1 writer takes").arg(writer);
    default: return QString();
    }
}

QString writerTransparencyLoss(const SaveParams& params, const BitmapRecord* bitmap) {
    const WriterCaps caps = writerCapsFor(params);
    const WritePlan plan = writePlanFor(&caps, bitmap);
    const WriteAlphaKept kept = writePlanAlphaKept(&caps, &plan, bitmap);
    if (kept == kWriteAlphaKept) return QString();
    const QString writer = writerName(params.formatIndex);
    if (kept == kWriteAlphaClearOnly)
        return QCoreApplication::translate("ImageSave",
                                           "The %1 writer keeps only fully transparent pixels: partly transparent "
                                           "ones were composed on white")
            .arg(writer);
    return QCoreApplication::translate("ImageSave",
                                       "The %1 writer cannot keep transparency: the transparent parts show white")
        .arg(writer);
}

QString writerSizeRefusal(int formatIndex, const BitmapRecord* bitmap) {
    const int largest = formatWriteMaxSide(formatIndex);
    if (largest > 0 && (bitmap->width > largest || bitmap->height > largest))
        return QCoreApplication::translate("ImageSave",
                                           "The %1 writer cannot take a picture of %2 x %3 pixels: it takes at most "
                                           "%4 x %4")
            .arg(writerName(formatIndex))
            .arg(bitmap->width)
            .arg(bitmap->height)
            .arg(largest);
    return QCoreApplication::translate("ImageSave", "The %1 writer cannot take a picture of %2 x %3 pixels")
        .arg(writerName(formatIndex))
        .arg(bitmap->width)
        .arg(bitmap->height);
}

QString writerProfileLoss(const BitmapRecord* bitmap, const SaveParams& params, const ProfileConversion& profile) {
    if (!(params.flags & kSaveKeepIcc) || !profile.manage || bitmap->pixelType == kPixBilevel ||
        !metadataHasColourProfile(bitmap->metadata) || !colourDescriptionLost(bitmap, params.formatIndex))
        return QString();
    const QString writer = writerName(params.formatIndex);
    if (!metadataFindIcc(bitmap->metadata))
        return QCoreApplication::translate(
                   "ImageSave", "The %1 writer cannot keep the gamma and chromaticities: the colours were converted to sRGB")
            .arg(writer);
    return QCoreApplication::translate("ImageSave",
                                       "The %1 writer cannot keep the colour profile: the colours were converted to sRGB")
        .arg(writer);
}

uint32_t keepingLoadFlags(int formatIndex) {
    const WriterCaps caps = capsOfWriter(formatIndex);
    return (writerCapsHoldDeep(&caps) ? uint32_t(kLoadKeepDeep) : 0u) |
           (writerCapsHoldCmyk(&caps) ? uint32_t(kLoadKeepCmyk) : 0u);
}

QString writerExtension(int formatIndex, const BitmapRecord* bitmap) {
    const WriterCaps caps = capsOfWriter(formatIndex);
    const WritePlan plan = writePlanFor(&caps, bitmap);
    if (plan.entry < 0 || !caps.entry[plan.entry].extension) return QString();
    return QString::fromLatin1(caps.entry[plan.entry].extension);
}

bool rebuildExifThumbnail(const BitmapRecord* source, BitmapRecord* target) {
    int32_t bw = 160, bh = 120;
    int32_t ow = 0, oh = 0;
    const bool hadThumbnail = exifFindThumbnailSize(source->metadata, &ow, &oh) != 0;
    if (hadThumbnail && ow > 0 && oh > 0) bw = ow, bh = oh;
    if ((bw > bh && source->width < source->height) || (bw < bh && source->width > source->height)) std::swap(bw, bh);

    bool stored = false;
    BitmapRecord thumb{};
    if (transformResizeToFit(const_cast<BitmapRecord*>(source), &thumb, bw, bh, kFitKeepAspect, kResizeBilinear) ==
            kImageOk &&
        thumb.pixels && prepareThumbnail(&thumb)) {
        const int64_t capacity = int64_t(thumb.bytesPerLine) * thumb.height + 4096;
        std::vector<uint8_t> jpeg(size_t(capacity), 0);
        int32_t length = 0;
        ImageResult r = exifEncodeThumbnail(thumb.pixels, thumb.width, thumb.height, thumb.bytesPerLine, thumb.components,
                                     jpeg.data(), int32_t(capacity), &length, 80);
        if (r == kImageOk && length > 65000)
            r = exifEncodeThumbnail(thumb.pixels, thumb.width, thumb.height, thumb.bytesPerLine, thumb.components,
                                     jpeg.data(), int32_t(capacity), &length, 70);
        if (r == kImageOk) {
            exifSetThumbnail(&target->metadata, jpeg.data(), uint32_t(length));
            stored = exifHoldsThumbnail(target->metadata, jpeg.data(), length);
        }
    }
    bitmapFree(&thumb);
    if (!stored && exifFindThumbnailSize(target->metadata, &ow, &oh)) exifRemoveThumbnail(target->metadata, 0);
    return stored;
}

void dropCrossedThumbnail(MetadataBlock* chain, int32_t width, int32_t height) {
    int32_t w = 0, h = 0;
    if (!exifFindThumbnailSize(chain, &w, &h) || w == h || width == height) return;
    // A picture turned a quarter after the camera made its thumbnail.
    if ((w > h) != (width > height)) exifRemoveThumbnail(chain, 0);
}

namespace {

void collectName(void* user, const char* path) { static_cast<QStringList*>(user)->append(QFile::decodeName(path)); }

}  // namespace

QStringList writtenFiles(int formatIndex, const BitmapRecord* bitmap, const QString& path) {
    QStringList names;
    const QByteArray target = QFile::encodeName(path);
    writerWrittenFiles(formatIndex, bitmap ? writerPixelTypeOf(bitmap->pixelType) : 0, target.constData(),
                       collectName, &names);
    return names;
}

bool saveTakesRowsAsMade(const BitmapRecord* bm, const SaveRequest& request) {
    const SaveParams& params = request.params;
    const int format = params.formatIndex;
    if (!formatHasTraits(format, kFormatWritesRowsInOrder)) return false;
    // No sRGB copy (srgbForWriter).
    const ProfileConversion& profile = request.profile;
    const bool cmykLost = bm->pixelType == kPixCmyk && !writerHoldsCmyk(format);
    const bool keptAsItIs = (params.flags & kSaveKeepIcc) && !cmykLost && !colourDescriptionLost(bm, format);
    const bool srgbCopy = profile.manage && bm->pixelType != kPixBilevel && !keptAsItIs &&
                          (metadataHasColourProfile(bm->metadata) || bm->pixelType == kPixCmyk);
    if (srgbCopy) return false;
    // No working copy for the writer.
    const WriterCaps caps = writerCapsFor(params);
    const WritePlan plan = writePlanFor(&caps, bm);
    if (plan.step != kWriteKeep || plan.whiten) return false;
    const bool jpeg = isKnownFormat(format, KnownJpeg) || isKnownFormat(format, KnownJpegli);
    if (isKnownFormat(format, KnownJpegli) && params.jpegliSwitch && metadataFindIcc(bm->metadata)) return false;
    // No thumbnail made from the pixels (one the writer leaves out with the
    // Exif block cannot change the file).
    return !(request.rebuildThumbnail && jpeg && params.keepExif && metadataFind(bm->metadata, kMetaExif));
}

ImageResult stageImage(const QString& path, BitmapRecord* bm, const SaveRequest& request, StagedOutput* staged) {
    *staged = StagedOutput();
    const int format = request.params.formatIndex;
    BitmapRecord srgb{};
    srgbForWriter(bm, request.params, request.profile, &srgb);
    BitmapRecord* source = srgb.pixels ? &srgb : bm;
    BitmapRecord work{};
    const WriterCaps caps = writerCapsFor(request.params);
    const WritePlan plan = writePlanFor(&caps, source);
    if (!writePlanConvert(source, &work, &plan)) {
        bitmapFree(&srgb);
        return kImageBadPixelType;
    }

    if (isKnownFormat(format, KnownJpegli) && request.params.jpegliSwitch && metadataFindIcc(source->metadata)) {
        // XYB output starts from sRGB pixels of the source.
        bitmapFree(&work);
        work = BitmapRecord{};
        if (bitmapCrop(source, &work, nullptr) == kImageOk)
            bitmapIccConvert(&work, nullptr, nullptr, 0, 0);
        else
            work = BitmapRecord{};
    }

    BitmapRecord* out = work.pixels ? &work : source;
    // Only an Exif block the picture has is brought up to date: one that was
    // removed (Clean metadata) or never there stays away, and one the writer
    // leaves out needs no thumbnail (the picture may then have no pixels of
    // its own: its rows come from the request's row source).
    if (request.rebuildThumbnail && request.params.keepExif &&
        (isKnownFormat(format, KnownJpeg) || isKnownFormat(format, KnownJpegli)) && metadataFind(out->metadata, kMetaExif))
        rebuildExifThumbnail(source, out);
    else
        dropCrossedThumbnail(out->metadata, bm->width, bm->height);
    exifSetImageSize(out->metadata, bm->width, bm->height);

    // The files this picture makes, named before anything is written.
    staged->targets = writtenFiles(format, out, path);
    const bool severalFiles = staged->targets != QStringList{path};
    ImageResult result = kImageCannotCreate;
    QString written;
    SaveParams params = request.params;
    // The private name must not grow an extension of its own.
    params.flags &= ~uint32_t(kSaveFixExtension | kSaveReturnPath);
    const QByteArray target = QFile::encodeName(path);
    if (severalFiles) {
        // All of them go into a private folder under their own names.
        staged->folder = stagingFolderBeside(path);
        if (!staged->folder.isEmpty()) {
            for (const QString& name : qAsConst(staged->targets))
                staged->staged << staged->folder + QLatin1Char('/') + QFileInfo(name).fileName();
            written = staged->folder + QLatin1Char('/') + QFileInfo(path).fileName();
            params.targetPath = nullptr;
        }
    } else {
        written = temporaryBeside(path);
        if (!written.isEmpty()) staged->staged << written;
        params.targetPath = target.constData();
    }
    if (!written.isEmpty()) {
        char failedFile[PATH_MAX] = {};
        result = imageSave(QFile::encodeName(written).constData(), out, &params, nullptr, 0, failedFile,
                           sizeof failedFile);
        // The caller reports the system's reason of a failure, not the checks'.
        int failureErrno = errno;
        const int failedAt = staged->staged.indexOf(QFile::decodeName(failedFile));
        if (severalFiles && failedAt >= 0) staged->failedFile = staged->targets.at(failedAt);
        // Every file named is there and holds something, and nothing else was made.
        for (int i = 0; i < staged->staged.size(); ++i) {
            const QFileInfo facts(staged->staged.at(i));
            const qint64 size = facts.size();
            // A file gone with its folder (removed during the save) says so.
            if (result == kImageOk && !facts.exists() && failureErrno == 0) failureErrno = ENOENT;
            if (size <= 0 && result == kImageOk) {
                result = kImageWriteError;
                if (severalFiles) staged->failedFile = staged->targets.at(i);
            }
            staged->bytes += qMax<qint64>(0, size);
        }
        if (severalFiles && result == kImageOk &&
            QDir(staged->folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size() !=
                staged->staged.size())
            result = kImageWriteError;
        errno = failureErrno;
    }
    const int failureErrno = errno;
    if (result != kImageOk) dropStaged(staged);
    if (work.pixels) bitmapFree(&work);
    bitmapFree(&srgb);
    errno = failureErrno;
    return result;
}

ImageResult saveImage(const QString& path, BitmapRecord* bm, const SaveRequest& request, QStringList* written) {
    StagedOutput staged;
    ImageResult result = stageImage(path, bm, request, &staged);
    if (result == kImageOk && !commitStaged(&staged)) result = kImageWriteError;
    if (written) *written = result == kImageOk ? staged.targets : QStringList();
    return result;
}

struct MultiPageOutput {
    MultiPageHandle* handle = nullptr;
    QString target, temp;
    QByteArray targetName;  // what the writer names the document after
    ImageResult result = kImageOk;
    FileIdentity expected;  // what was at the target when the writer was opened
    int systemError = 0;    // the system's reason of the first failure, 0 for none
};

namespace {

// The reason the system gave for a failure just met, kept when none was kept yet.
void keepSystemError(MultiPageOutput* out, int error) {
    if (out->systemError == 0) out->systemError = error;
}

}  // namespace

MultiPageOutput* openMultiPageWriter(const QString& path, int pageCount, const SaveParams& params,
                                     const FileIdentity* expected, int* systemError) {
    auto* out = new MultiPageOutput;
    out->target = path;
    out->expected = expected ? *expected : identityAt(path);
    errno = 0;
    out->temp = temporaryBeside(path);
    out->targetName = QFile::encodeName(path);
    SaveParams named = params;
    named.targetPath = out->targetName.constData();
    if (out->temp.isEmpty() ||
        multiPageOpen(&out->handle, QFile::encodeName(out->temp).constData(), pageCount, &named) != kImageOk) {
        if (systemError) *systemError = errno;
        if (!out->temp.isEmpty()) removePartial(out->temp);
        delete out;
        return nullptr;
    }
    return out;
}

ImageResult addMultiPage(MultiPageOutput* out, BitmapRecord* bm, const SaveParams& params,
                         const ProfileConversion& profile) {
    if (!out) return kImageBadParameter;
    SaveParams named = params;
    named.targetPath = out->targetName.constData();
    BitmapRecord srgb{}, work{};
    srgbForWriter(bm, named, profile, &srgb);
    BitmapRecord* page = srgb.pixels ? &srgb : bm;
    // Every page goes through the working copy a single save makes: the
    // transparency, depth and colours the writer cannot hold are settled
    // (flattened on white, reduced) as they would be for one page alone.
    const WriterCaps caps = writerCapsFor(named);
    const WritePlan plan = writePlanFor(&caps, page);
    ImageResult r = kImageOk;
    if (!writePlanConvert(page, &work, &plan)) r = kImageBadPixelType;
    if (work.pixels) page = &work;
    dropCrossedThumbnail(page->metadata, bm->width, bm->height);
    errno = 0;
    if (r == kImageOk) r = multiPageAdd(out->handle, page, &named);
    if (r != kImageOk) keepSystemError(out, errno);
    bitmapFree(&work);
    bitmapFree(&srgb);
    if (r != kImageOk && out->result == kImageOk) out->result = r;
    return r;
}

int multiPageSystemError(const MultiPageOutput* out) { return out ? out->systemError : 0; }

ImageResult closeMultiPageWriter(MultiPageOutput* out, const std::function<bool()>& beforeReplace,
                                 bool* targetChanged, int* systemError) {
    if (!out) return kImageBadParameter;
    errno = 0;
    const ImageResult closed = multiPageClose(out->handle);
    if (closed != kImageOk) keepSystemError(out, errno);
    ImageResult r = out->result != kImageOk ? out->result : closed;
    if (r == kImageOk && QFileInfo(out->temp).size() <= 0) r = kImageWriteError;
    if (r == kImageOk && beforeReplace && !beforeReplace()) r = kImageWriteError;
    bool changed = false;
    if (r == kImageOk) {
        errno = 0;
        if (!replaceWith(out->temp, out->target, &out->expected, &changed)) {
            r = kImageWriteError;
            keepSystemError(out, errno);
        }
    }
    if (targetChanged) *targetChanged = changed;
    if (systemError) *systemError = r != kImageOk ? out->systemError : 0;
    if (r != kImageOk) removePartial(out->temp);
    delete out;
    return r;
}

void discardMultiPageWriter(MultiPageOutput* out) {
    if (!out) return;
    multiPageClose(out->handle);
    removePartial(out->temp);
    delete out;
}
