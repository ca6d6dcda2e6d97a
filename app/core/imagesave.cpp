#include "app/core/imagesave.h"

#include "app/core/knownformats.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/core/exif/exif.h"
#include "lib/core/format_table.h"
#include "lib/core/metadata.h"
#include "lib/core/resize.h"
#include "lib/ops/alpha.h"
#include "lib/ops/convert.h"
#include "lib/ops/fit.h"
#include "lib/ops/opcommon.h"

namespace {

const uint8_t kWhite[3] = {255, 255, 255};

struct WriterAccepts {
    bool bilevel = false, grey = false, palette = false, three = false, four = false;
    bool trueColor() const { return three || four; }
};

WriterAccepts writerAccepts(int formatIndex) {
    WriterAccepts a;
    FormatInfoRecord info;
    if (formatIndex < 0 || formatGetInfo(formatIndex, &info, 0) < 0) return a;
    if (info.capabilities[0].pixelType == -1) {
        a.bilevel = a.grey = a.palette = a.three = true;
        return a;
    }
    for (const WriteCapability& c : info.capabilities) {
        if (c.pixelType == -1) break;
        const uint16_t t = uint16_t(c.pixelType);
        if (t == kPixBilevel) a.bilevel = true;
        if (t == kPixGrey) a.grey = true;
        if (t == kPixPalette) a.palette = true;
        if (t & kPixAny3) a.three = true;
        if (t & kPixAny4) a.four = true;
    }
    return a;
}

// A grey image as the same values over a grey-ramp palette: exact, where a
// palette conversion would keep a grey image with few levels grey.
ImageResult greyToPalette(const BitmapRecord* src, BitmapRecord* work) {
    if (bitmapCrop(src, work, nullptr) != kImageOk) return kImageNoMemory;
    uint8_t* palette = work->palette ? work->palette : bitmapAllocatePalette(kPixPalette);
    if (!palette) return kImageNoMemory;
    std::memset(palette, 0, kPaletteBytes);
    const int levels = work->colorsUsed >= 2 && work->colorsUsed <= 256 ? work->colorsUsed : 256;
    for (int i = 0; i < levels; ++i)
        palette[kPalRed + i] = palette[kPalGreen + i] = palette[kPalBlue + i] = uint8_t(greyLevelValue(i, levels));
    work->palette = palette;
    work->pixelType = kPixPalette;
    work->colorsUsed = int16_t(levels);
    work->transparentIndex = -1;
    return kImageOk;
}

// Converts into `work` when the writer does not take the source's type.
void convertForWriter(BitmapRecord* src, BitmapRecord* work, const WriterAccepts& a) {
    ImageResult r = kImageOk;
    const uint16_t type = src->pixelType;
    if (type == kPixBilevel) {
        if (a.bilevel) return;
        if (a.grey)
            r = convertBitmapType(src, work, kTargetGrey256, kDitherNone);
        else if (a.palette)
            r = convertBitmapType(src, work, kTargetPalette256, kDitherFloydSteinberg);
        else if (a.trueColor())
            r = convertBitmapType(src, work, kTargetRgb, kDitherNone);
    } else if (type == kPixGrey) {
        if (a.grey) return;
        if (a.palette)
            r = greyToPalette(src, work);
        else if (a.trueColor())
            r = convertBitmapType(src, work, kTargetRgb, kDitherNone);
    } else if (type == kPixPalette) {
        if (a.palette) return;
        if (!a.trueColor())
            r = convertBitmapType(src, work, kTargetGrey256, kDitherNone);
        else if (a.four && src->transparentIndex >= 0)
            r = convertBitmapType(src, work, kTargetRgba, kDitherNone);
        else
            r = convertBitmapType(src, work, kTargetRgb, kDitherNone);
    } else if (type & kPixTrueColor) {
        if (a.trueColor()) {
            // CMYK has no alpha to flatten: it goes to RGB.
            if (src->components >= 4 && !a.four)
                r = type == kPixCmyk ? convertBitmapType(src, work, kTargetRgb, kDitherNone)
                                     : alphaFlatten(src, work, kWhite);
        } else if (a.palette) {
            r = convertBitmapType(src, work, kTargetPalette256, kDitherFloydSteinberg);
        } else if (a.grey) {
            r = convertBitmapType(src, work, kTargetGrey256, kDitherNone);
        } else {
            r = convertBitmapType(src, work, kTargetBilevel, kDitherFloydSteinberg);
        }
    }
    // A failed conversion leaves no working copy: the writer reports the type.
    if (r != kImageOk) {
        bitmapFree(work);
        *work = BitmapRecord{};
    }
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
    if (t->pixelType == kPixBilevel && !convertInPlace(t, kTargetGrey256)) return false;
    if (t->pixelType == kPixPalette && !convertInPlace(t, kTargetRgb)) return false;
    if (t->components >= 4 && t->pixelType != kPixCmyk) {
        BitmapRecord flat{};
        if (alphaFlatten(t, &flat, kWhite) != kImageOk) return false;
        bitmapFree(t);
        *t = flat;
    }
    if (metadataFindIcc(t->metadata)) bitmapIccConvert(t, nullptr, nullptr, 0, 0);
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

}  // namespace

namespace {
// A fixed prefix and suffix mark the temporary files as ours, so that those a
// killed run left behind can be told apart and removed later.
const char kTemporaryPrefix[] = ".brimsel-";
const char kTemporarySuffix[] = ".part";
}  // namespace

// Writing goes to a private name in the target folder; only a complete file replaces the target.
QString temporaryBeside(const QString& path) {
    const QFileInfo target(path);
    // Room for the prefix, the unique part and the suffix within a name's 255 bytes.
    QString base = target.fileName();
    while (QFile::encodeName(base).size() > 200) base.chop(1);
    QString name;
    int openErrno = 0;
    {
        QTemporaryFile tmp(target.absolutePath() + QLatin1Char('/') + QLatin1String(kTemporaryPrefix) + base +
                           QStringLiteral(".XXXXXX") + QLatin1String(kTemporarySuffix));
        tmp.setAutoRemove(false);
        if (tmp.open()) {
            name = tmp.fileName();
            tmp.close();
        } else {
            openErrno = errno;
        }
    }
    // A folder that cannot take the file says why.
    if (name.isEmpty()) errno = openErrno;
    return name;
}

bool isOurTemporaryName(const QString& fileName) {
    static const QRegularExpression pattern(QStringLiteral("^%1.*\\.[A-Za-z0-9]{6}%2$")
                                                .arg(QRegularExpression::escape(QLatin1String(kTemporaryPrefix)),
                                                     QRegularExpression::escape(QLatin1String(kTemporarySuffix))));
    return pattern.match(fileName).hasMatch();
}

int removeStaleTemporaries(const QString& folder, const QDateTime& before) {
    int removed = 0;
    const QDir dir(folder);
    const QStringList names = dir.entryList({QLatin1String(kTemporaryPrefix) + QLatin1Char('*') +
                                             QLatin1String(kTemporarySuffix)},
                                            QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QFileInfo file(dir.filePath(name));
        if (isOurTemporaryName(name) && file.lastModified() < before && QFile::remove(file.filePath())) ++removed;
    }
    return removed;
}

// Puts a finished temporary file in place of the target, with the target's
// permissions when it existed.
bool replaceWith(const QString& temp, const QString& path) {
    if (QFileInfo(temp).size() <= 0) return false;
    const QFileInfo old(path);
    const QFile::Permissions perms = old.exists() ? old.permissions()
                                                  : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                        QFile::ReadOther | QFile::ReadUser | QFile::WriteUser;
    QFile::setPermissions(temp, perms);
    return std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) == 0;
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

ImageResult saveImage(const QString& path, BitmapRecord* bm, const SaveRequest& request) {
    const int format = request.params.formatIndex;
    BitmapRecord work{};
    convertForWriter(bm, &work, writerAccepts(format));

    if (isKnownFormat(format, KnownJpegli) && request.params.jpegliSwitch && metadataFindIcc(bm->metadata)) {
        // XYB output starts from sRGB pixels of the source.
        bitmapFree(&work);
        work = BitmapRecord{};
        if (bitmapCrop(bm, &work, nullptr) == kImageOk)
            bitmapIccConvert(&work, nullptr, nullptr, 0, 0);
        else
            work = BitmapRecord{};
    }

    BitmapRecord* out = work.pixels ? &work : bm;
    if (request.rebuildThumbnail && (isKnownFormat(format, KnownJpeg) || isKnownFormat(format, KnownJpegli)))
        rebuildExifThumbnail(bm, out);
    exifSetImageSize(out->metadata, bm->width, bm->height);

    ImageResult result = kImageCannotCreate;
    const QString temp = temporaryBeside(path);
    if (!temp.isEmpty()) {
        SaveParams params = request.params;
        // The temporary name must not grow an extension of its own.
        params.flags &= ~uint32_t(kSaveFixExtension | kSaveReturnPath);
        const QByteArray target = QFile::encodeName(path);
        params.targetPath = target.constData();
        result = imageSave(QFile::encodeName(temp).constData(), out, &params);
        // A writer that put everything into companion files has removed the placeholder.
        const bool companionsOnly = result == kImageOk && !QFileInfo::exists(temp);
        if (result == kImageOk && !companionsOnly && !replaceWith(temp, path)) result = kImageWriteError;
        // The caller reports the system's reason of a failure, not the clean-up's.
        const int failureErrno = errno;
        if (result != kImageOk) QFile::remove(temp);
        errno = failureErrno;
    }
    const int failureErrno = errno;
    if (work.pixels) bitmapFree(&work);
    errno = failureErrno;
    return result;
}

struct MultiPageOutput {
    MultiPageHandle* handle = nullptr;
    QString target, temp;
    QByteArray targetName;  // what the writer names the document after
    ImageResult result = kImageOk;
};

MultiPageOutput* openMultiPageWriter(const QString& path, int pageCount, const SaveParams& params) {
    auto* out = new MultiPageOutput;
    out->target = path;
    out->temp = temporaryBeside(path);
    out->targetName = QFile::encodeName(path);
    SaveParams named = params;
    named.targetPath = out->targetName.constData();
    if (out->temp.isEmpty() ||
        multiPageOpen(&out->handle, QFile::encodeName(out->temp).constData(), pageCount, &named) != kImageOk) {
        if (!out->temp.isEmpty()) QFile::remove(out->temp);
        delete out;
        return nullptr;
    }
    return out;
}

ImageResult addMultiPage(MultiPageOutput* out, BitmapRecord* bm, const SaveParams& params) {
    if (!out) return kImageBadParameter;
    SaveParams named = params;
    named.targetPath = out->targetName.constData();
    const ImageResult r = multiPageAdd(out->handle, bm, &named);
    if (r != kImageOk && out->result == kImageOk) out->result = r;
    return r;
}

ImageResult closeMultiPageWriter(MultiPageOutput* out, const std::function<bool()>& beforeReplace) {
    if (!out) return kImageBadParameter;
    const ImageResult closed = multiPageClose(out->handle);
    ImageResult r = out->result != kImageOk ? out->result : closed;
    if (r == kImageOk && QFileInfo(out->temp).size() <= 0) r = kImageWriteError;
    if (r == kImageOk && beforeReplace && !beforeReplace()) r = kImageWriteError;
    if (r == kImageOk && !replaceWith(out->temp, out->target)) r = kImageWriteError;
    if (r != kImageOk) QFile::remove(out->temp);
    delete out;
    return r;
}

void discardMultiPageWriter(MultiPageOutput* out) {
    if (!out) return;
    multiPageClose(out->handle);
    QFile::remove(out->temp);
    delete out;
}
