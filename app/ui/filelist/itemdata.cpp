/*
 * Keeps what is known about one list entry: its file facts, image header, metadata chain,
 * thumbnail, icon and user marks. A finished load arrives through applyLoadResult, which replaces
 * the image record and rebuilds the state flags, and the metadata getters read from that record.
 * Before a load, or after dropMetadata, they return empty values. The decoded IPTC record is a
 * cache built from the chain, so it is dropped whenever the chain is. The free functions at the
 * end read and write XMP properties on a chain and serve the list with lookups.
 */
#include "app/ui/filelist/itemdata.h"

#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QMutex>
#include <QPixmapCache>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "app/core/settings/browsersettings.h"
#include "app/core/files/codepages.h"
#include "app/core/files/filecategory.h"
#include "app/core/settings/formatoptions.h"
#include "app/core/io/imageinfoload.h"
#include "app/core/files/iteminfo.h"
#include "app/core/files/templatedata.h"
#include "app/metadata/columncatalogue.h"
#include "app/metadata/exifsummary.h"
#include "app/metadata/iptcvalues.h"
#include "app/metadata/templateexpand.h"
#include "app/xmp/xmpdocument.h"
#include "app/ui/filelist/windowshelper.h"
#include "lib/core/exif/exif.h"
#include "lib/core/exif/iptc.h"
#include "lib/core/format_table.h"
#include "lib/core/metadata.h"

namespace {

// "c:/x" -> "C:/x": paths keep one spelling of the drive letter.
QString upperDriveLetter(QString path) {
    // The size is tested first because the other tests index up to position 2. "c:" alone, "C:/x"
    // and "/home/x" come back unchanged.
    if (path.size() > 2 && path[1] == QLatin1Char(':') && path[2] == QLatin1Char('/') && path[0] >= QLatin1Char('a') &&
        path[0] <= QLatin1Char('z'))
        path[0] = path[0].toUpper();
    return path;
}

// Any one of these four bits makes a file count as video in accepts(), so it is tested with & and
// not with ==.
constexpr uint32_t kVideoBits = 0x20 | 0x80 | 0x100 | 0x200;

bool listHasSuffix(const QStringList& list, const QString& suffix) {
    // Compares whole suffixes without regard to case: "JPG" matches "jpg", but "jp" does not. The
    // entries must have no leading dot, since QFileInfo::suffix gives none.
    for (const QString& s : list)
        if (s.compare(suffix, Qt::CaseInsensitive) == 0) return true;
    return false;
}

QDateTime fromExifDate(const ExifDateTime& d) {
    // ExifDateTime counts years from 1900 and months from 0, so year 124 and month 0 mean January
    // 2024. Impossible values give an invalid QDateTime.
    return QDateTime(QDate(d.year + 1900, d.month + 1, d.day), QTime(d.hour, d.minute, d.second));
}

}  // namespace

ItemData::ItemData(const QFileInfo& file) : m_info(new ItemFileInfo(file)) {}

ItemData::~ItemData() {
    delete m_thumbnail;
    m_imageInfo.reset();
    // iptcClear needs the record still alive, so it runs before the delete.
    if (m_iptc) {
        iptcClear(m_iptc);
        delete m_iptc;
    }
    delete m_info;
}

QString ItemData::fileName() const { return m_info->fileName(); }
QString ItemData::filePath() const { return upperDriveLetter(m_info->filePath()); }
QString ItemData::folderPath() const { return upperDriveLetter(m_info->path() + QLatin1Char('/')); }
// A folder named "trip.2024" has no suffix here, so it is not taken for a file type.
QString ItemData::suffix() const { return isFolder() ? QString() : m_info->suffix(); }
QString ItemData::canonicalFilePath() const { return m_info->canonicalFilePath(); }
bool ItemData::isFolder() const { return m_info->isDir(); }

namespace {

// rename(2) replaces an existing target; this never does. Where the file
// system cannot refuse atomically, a hard link claims the new name first.
bool renameNoReplace(const QByteArray& from, const QByteArray& to, bool folder) {
    // RENAME_NOREPLACE makes the kernel refuse an existing target in the same step as the rename,
    // which leaves no gap between a check and the move.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
    // These three errors say that the flag is not supported. Any other, such as EEXIST, is a real
    // refusal and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // link() fails if the new name exists, which keeps the promise not to replace. Folders cannot
    // be hard-linked, so for them the rename fails here.
    if (folder || ::link(from.constData(), to.constData()) != 0) return false;
    // If the old name cannot be removed, the new one is taken back, so a failed rename does not
    // leave the file under two names.
    if (::unlink(from.constData()) != 0) {
        ::unlink(to.constData());
        return false;
    }
    return true;
}

}  // namespace

bool ItemData::rename(const QString& newName) {
    // A slash would move the file to another folder, and a zero character would cut the name short
    // in the C call.
    if (newName.isEmpty() || newName == QLatin1String(".") || newName == QLatin1String("..") ||
        newName.contains(QLatin1Char('/')) || newName.contains(QChar(0)) || isParentEntry())
        return false;
    // Counts as success without a system call, which would refuse because the target exists.
    if (newName == fileName()) return true;
    const QString target = m_info->path() + QLatin1Char('/') + newName;
    if (!renameNoReplace(QFile::encodeName(m_info->filePath()), QFile::encodeName(target), isFolder())) return false;
    // The object takes the new path only after the disk rename has worked, so a failure leaves it
    // unchanged.
    m_info->setFile(target);
    // The new name may have another suffix and so need another icon.
    m_iconCache = QIcon();
    return true;
}

uint32_t ItemData::fileCategory() const {
    const QString name = fileName();
    // A shortcut counts as what it points at.
    if (name.endsWith(QLatin1String(".lnk"))) return fileCategoryOf(m_info->canonicalFilePath());
    return fileCategoryOf(name);
}

QDateTime ItemData::created() {
    // The bit says that the date was read, not the value, so an invalid date from a file system
    // without birth times is cached too. Bit 2 does the same for lastModified.
    if (!(m_cacheBits & 1)) {
        m_createdCache = m_info->birthTime();
        m_cacheBits |= 1;
    }
    return m_createdCache;
}

QDateTime ItemData::lastModified() {
    if (!(m_cacheBits & 2)) {
        m_modifiedCache = m_info->lastModified();
        m_cacheBits |= 2;
    }
    return m_modifiedCache;
}

QString ItemData::typeName() const {
    if (isFolder()) return QStringLiteral("Directory");
    // After a load the name comes from the image header, so a picture with a wrong extension shows
    // its real format. Before that the extension decides.
    if (state & ItemInfoLoaded)
        return m_imageInfo.valid == 1 ? QString::fromLatin1(m_imageInfo.info.formatText) : QString();
    return shellTypeName(filePath());
}

QString ItemData::categoriesText() {
    // No catalogue exists here, so the text stays empty.
    if (m_catalogueId >= 0 && !(m_cacheBits & 4)) m_cacheBits |= 4;
    return m_categoriesText;
}

void ItemData::setChecked(bool checked) {
    if (checked)
        state |= ItemChecked;
    else
        state &= ~uint32_t(ItemChecked);
}

// The low byte holds the stars and the bits above it the colour label: 0x0304 is 4 stars with
// label 3. Larger star values are read as 5.
int ItemData::rating() const { return std::min<int>(ratingAndLabel & 0xFF, 5); }

// 2816 is 11 * 256, so labels from 11 up are reported as 10.
int ItemData::colorLabel() const { return ratingAndLabel >= 2816 ? 10 : int(ratingAndLabel >> 8); }

// The width is tested as well, because a record without a size is of no use to the getters that
// rely on this.
bool ItemData::infoLoaded() const { return (state & ItemInfoLoaded) && m_imageInfo.info.width != 0; }

// Most metadata getters go through here, so a null chain is the one case they must handle for "not
// loaded", "dropped" and "no metadata".
const MetadataBlock* ItemData::chain() const { return infoLoaded() ? m_imageInfo.info.metadata : nullptr; }

// With probe set and nothing loaded, this reads the file on each call and throws the result away,
// so the item's state does not change. Without probe it only reports what is already there.
bool ItemData::hasImageInfo(bool probe) const {
    if (!(state & ItemInfoLoaded) && probe) {
        // A probe asks only whether the header reads.
        ImageInfo probed;
        return loadImageInfo(filePath(), &probed, kInfoFull | kInfoSidecar, ReadOptions());
    }
    return infoLoaded();
}

// On false the three outputs are left untouched. The depth is for a whole pixel: 8 bits in 3
// components give 24. It is 0 if the record is not marked valid.
bool ItemData::imageSize(int* width, int* height, int* bitsPerPixel) const {
    if (!infoLoaded()) return false;
    *width = m_imageInfo.info.width;
    *height = m_imageInfo.info.height;
    *bitsPerPixel = m_imageInfo.valid == 1 ? m_imageInfo.info.bits * m_imageInfo.info.components : 0;
    return true;
}

int ItemData::pageCount() const { return infoLoaded() ? m_imageInfo.info.imageCount : 0; }

bool ItemData::isGif() const {
    return infoLoaded() && m_imageInfo.valid == 1 && m_imageInfo.info.formatIndex == formatIndexByName("gif");
}

qint64 ItemData::thumbnailBytes() const { return m_thumbnail ? m_thumbnail->sizeInBytes() : 0; }

void ItemData::dropThumbnail() {
    // The pointer is cleared along with the flag, since the destructor and applyLoadResult delete
    // it again.
    delete m_thumbnail;
    m_thumbnail = nullptr;
    state &= ~uint32_t(ItemThumbnail);
}

qint64 ItemData::metadataBytes() const {
    qint64 bytes = 0;
    // Sums payload and node header for each block, so payloads of 100 and 50 bytes count as 150
    // plus two headers. A negative size counts as 0, and the decoded IPTC record is left out.
    for (const MetadataBlock* node = m_imageInfo.info.metadata; node; node = node->next)
        bytes += qint64(sizeof(MetadataBlock)) + qMax(node->size, 0);
    return bytes;
}

void ItemData::dropMetadata() {
    // An item without metadata returns before m_metadataDropped is set, so that flag marks only
    // chains that were really given up.
    if (!m_imageInfo.info.metadata) return;
    // Only the chain goes. The size and format stay, so infoLoaded() remains true while chain()
    // becomes null. The ItemHas flags also stay and still tell what the file contains.
    m_imageInfo.setMetadata(nullptr);
    if (m_iptc) {
        iptcClear(m_iptc);
        delete m_iptc;
        m_iptc = nullptr;
    }
    m_metadataDropped = true;
}

QString ItemData::exifText(int tag) const {
    const MetadataBlock* c = chain();
    if (!c) return QString();
    char* raw = exifGetTagText(c, 3, tag);
    if (!raw) return QString();
    const QString text = exifValueText(tag, raw, int(std::strlen(raw)));
    // The text was allocated on the C heap and belongs to the caller, so it is released with free
    // once the QString holds a copy.
    std::free(raw);
    return text;
}

QString ItemData::cameraModel() const { return exifText(272); }

QString ItemData::cameraMaker() const {
    const MetadataBlock* c = chain();
    char* name = nullptr;
    if (!c || !exifFindMakerName(c, &name) || !name) return QString();
    const QString text = QString::fromLatin1(name);
    std::free(name);
    return text;
}

int ItemData::isoSpeed() const {
    const MetadataBlock* c = chain();
    if (!c) return 0;
    const ExifSummary summary(c);
    // The presence bit is tested because the field alone does not say whether the file gave a
    // value. 0 means no speed is known.
    return (summary.presence & ExifSummary::HasIso) ? summary.iso : 0;
}

namespace {

bool gpsOf(const MetadataBlock* chain, double* latitude, double* longitude) {
    if (!chain) return false;
    // EXIF comes first, and the XMP packet is parsed only if EXIF has no position.
    if (exifFindGpsPosition(chain, latitude, longitude, nullptr)) return true;
    const XmpDocument document(chain);
    return document.gpsPosition(latitude, longitude);
}

}  // namespace

double ItemData::gpsLatitude() const {
    double latitude = 0, longitude = 0;
    // 0.0 is returned both for a place on the equator and for no position at all.
    return gpsOf(chain(), &latitude, &longitude) ? latitude : 0.0;
}

double ItemData::gpsLongitude() const {
    double latitude = 0, longitude = 0;
    return gpsOf(chain(), &latitude, &longitude) ? longitude : 0.0;
}

QString ItemData::imageComment() const {
    if (!(state & ItemInfoLoaded)) return QString();
    // Decoded at each call, so a changed code page setting takes effect without loading the file
    // again.
    return decodeCodePageText(m_imageInfo.info.comment, BrowserSettings::instance().commentCodePage);
}

// Decodes on first use and keeps the result. The record belongs to the item and is freed by
// dropMetadata and applyLoadResult, so callers must not hold on to it. The message is a printf
// format and must take exactly one string, the file name.
IptcRecord* ItemData::decodedIptc(const char* message) {
    const MetadataBlock* c = chain();
    if (!c || !iptcChainHasData(c)) return nullptr;
    if (!m_iptc) {
        std::printf(message, fileName().toLatin1().constData());
        std::fflush(stdout);
        m_iptc = new IptcRecord;
        // The record starts as all zero bytes, so pointers and counts that the load does not fill
        // read as empty.
        std::memset(m_iptc, 0, sizeof(*m_iptc));
        iptcRecordLoad(c, m_iptc, 1);
    }
    return m_iptc;
}

QString ItemData::iptcText(int dataset) {
    // The dataset number is used as an array index below, so values outside 0 to 255 are turned
    // away first.
    if (dataset < 0 || dataset > 255) return QString();
    const IptcRecord* record = decodedIptc("IPTC GET <%s>\n");
    if (!record || !record->datasets[dataset].text) return QString();
    return QString::fromUtf8(record->datasets[dataset].text, record->datasets[dataset].length);
}

namespace {

QStringList listTexts(const IptcList& list) {
    QStringList texts;
    for (int i = 0; i < list.count; ++i)
        if (list.items[i]) texts << QString::fromUtf8(list.items[i]);
    return texts;
}

}  // namespace

QStringList ItemData::iptcKeywords() {
    const IptcRecord* record = decodedIptc("IPTC GET Keywords <%s>\n");
    if (!record) return QStringList();
    QStringList texts = listTexts(record->lists[kIptcKeywords]);
    // QString compares by character code, so "Zoo" sorts before "apple". Supplemental categories
    // below keep the order of the record.
    std::sort(texts.begin(), texts.end());
    return texts;
}

QStringList ItemData::iptcSupplementalCategories() {
    const IptcRecord* record = decodedIptc("IPTC GET <%s>\n");
    if (!record) return QStringList();
    return listTexts(record->lists[kIptcSupplementalCategory]);
}

bool ItemData::iptcMatches(const QRegularExpression& expression) const {
    const MetadataBlock* c = chain();
    // Searches the chain directly and does not fill the m_iptc cache, which lets the method stay
    // const.
    return c && iptcChainHasData(c) && iptcMatchesRegExp(c, expression);
}

bool ItemData::xmpMatches(const QRegularExpression& expression) const {
    const MetadataBlock* c = chain();
    if (!c) return false;
    const XmpDocument document(c);
    // The document is parsed anew on each call, and only property values are matched, not their
    // names.
    for (const auto& pair : document.propertyPairs())
        if (expression.match(pair.second).hasMatch()) return true;
    return false;
}

QString ItemData::xmpText(const QString& path) const {
    if (!(state & ItemHasXmp) || !m_imageInfo.info.metadata) return QString();
    const XmpDocument document(m_imageInfo.info.metadata);
    QString text = document.propertyText(path.toLatin1().constData());
    // A path containing "Date" has its ISO text changed to the EXIF style: "2024-05-01T10:20:30"
    // becomes "2024:05:01 10:20:30". Text that does not parse as a date stays as it is.
    if (path.contains(QLatin1String("Date"))) {
        const QDateTime date = QDateTime::fromString(text, Qt::ISODate);
        if (date.isValid()) text = date.toString(QStringLiteral("yyyy:MM:dd hh:mm:ss"));
    }
    return text;
}

QIcon ItemData::icon(QFileIconProvider* provider, int width, int height) {
    // The first icon found is kept whatever size is asked for later, until rename() clears it.
    if (!m_iconCache.isNull()) return m_iconCache;
    const QString extension = QLatin1Char('.') + suffix().toUpper();
    // These types carry a picture of their own, so they are asked for it before the general
    // provider.
    if (extension == QLatin1String(".EXE") || extension == QLatin1String(".URL")) {
        // A size of -1 by -1 asks for no particular size, so one icon is built from a 16 and a 48
        // pixel picture. If neither exists, the code goes on to a single request and then to the
        // provider.
        if (width == -1 && height == -1) {
            QIcon built;
            for (int size : {16, 48}) {
                const QPixmap pixmap = shellPixmap(size, size);
                if (!pixmap.isNull()) built.addPixmap(pixmap);
            }
            if (!built.isNull()) return m_iconCache = built;
        }
        const QPixmap pixmap = shellPixmap(width, height);
        if (!pixmap.isNull()) return m_iconCache = QIcon(pixmap);
    }
    if (m_iconCache.isNull() && provider) {
        if (const auto* file = qobject_cast<const ItemFileInfo*>(m_info))
            m_iconCache = provider->icon(QFileInfo(file->filePath()));
    }
    return m_iconCache;
}

QPixmap ItemData::shellPixmap(int width, int height) const {
    const QString extension = QLatin1Char('.') + m_info->suffix().toUpper();
    int sizeClass = 0;
    // Both sides must reach a step: 256 x 100 is class 2, and 47 x 47 is class 1.
    if (width >= 256 && height >= 256)
        sizeClass = 3;
    else if (width >= 48 && height >= 48)
        sizeClass = 2;
    else if (width >= 32 && height >= 32)
        sizeClass = 1;
    QString key;
    static const char* const ownIcons[] = {".EXE", ".ICO", ".CUR", ".URL", ".ANI"};
    // Only regular files that are no links, and not of a type with its own picture, get a cache
    // key. The rest leave the key empty and are looked up each time.
    bool shared = m_info->isFile() && !m_info->isSymLink();
    for (const char* own : ownIcons) shared = shared && extension != QLatin1String(own);
    // Files of one extension share one icon per size class.
    if (shared) key = QStringLiteral("qt_%1").arg(sizeClass) + extension;
    QPixmap pixmap;
    if (!key.isEmpty() && QPixmapCache::find(key, &pixmap)) return pixmap;
    pixmap = WindowsHelper::winIconPixmap(filePath(), width, height);
    // A null picture is not stored, so a failed lookup is tried again next time.
    if (!key.isEmpty() && !pixmap.isNull()) QPixmapCache::insert(key, pixmap);
    return pixmap;
}

bool ItemData::accepts(uint32_t mask, bool recognizeByExtension) const {
    return accepts(mask, recognizeByExtension, BrowserSettings::instance().viewSettings);
}

// The first test that applies decides, so the order is part of the rule. Results such as mask &
// KindFolders turn into true if any of those bits is set.
bool ItemData::accepts(uint32_t mask, bool recognizeByExtension, const ItemViewSettings& view) const {
    const QString name = fileName();
    if (name == QLatin1String(".TarvelSort") && !view.showHiddenFiles) return false;
    // Comes before the hidden test, because a name that begins with a dot can itself count as
    // hidden.
    if (name == QLatin1String("..")) return mask & KindParent;
    if (m_info->isHidden() && !view.showHiddenFiles) return false;
    // Folders are settled before the category tests, so a folder named "clip.avi" is not filtered
    // as a video.
    if (m_info->isDir()) return mask & KindFolders;
    const uint32_t category = fileCategory();
    if (mask == KindVideo) return category & kVideoBits;
    if (mask == KindAudio) return category & kCategoryAudio;
    if (name.endsWith(QLatin1String(".qvf")) && (category & kVideoBits)) return true;
    const QString ext = m_info->suffix();
    // The hide list is asked before the show list, so a suffix in both is hidden when both bits
    // are set.
    if ((mask & KindHideCustom1) && listHasSuffix(view.custom1Ext, ext)) return false;
    if ((mask & KindShowCustom2) && listHasSuffix(view.custom2Ext, ext)) return true;
    if (mask == KindCheckedOnly) return isChecked();
    if (mask == KindUncheckedOnly) return !isChecked();
    if (category & kVideoBits) return mask & KindVideo;
    if (category & kCategoryAudio) return mask & KindAudio;
    if (category & kCategoryArchive) {
        if (name.endsWith(QLatin1String(".cbr")) || name.endsWith(QLatin1String(".cbz"))) return true;
        return mask & KindArchives;
    }
    if (category & kCategoryDocument) return mask & KindDocuments;
    if (category & kCategoryText) return mask & KindText;
    if (recognizeByExtension) {
        if (category == kCategoryImage || category == kCategorySvg) return mask & KindImages;
        // False only if bit 0x1 is set and 0x200 is not: a mask of 0x1 rejects the file, while
        // 0x201 and 0x200 accept it.
        return (mask & 0x201) != 0x1;
    }
    // Here the content decides. A file that loaded is an image, one that was tried and failed is
    // other, and one not yet tried is shown until its load settles the matter.
    if (infoLoaded()) return mask & KindImages;
    if (state & ItemInfoAttempted) return mask & KindOther;
    return true;
}

void ItemData::applyLoadResult(ThumbLoadResult& result) {
    state |= ItemInfoAttempted;
    m_metadataDropped = false;
    m_imageInfo.reset();
    state &= ~uint32_t(ItemInfoLoaded);
    // The decoded IPTC belonged to the chain just freed.
    if (m_iptc) {
        iptcClear(m_iptc);
        delete m_iptc;
        m_iptc = nullptr;
    }
    if (result.info.valid == 1) {
        m_imageInfo.takeRecord(&result.info.info);
        m_imageInfo.sidecarName = result.info.sidecarName;
        state |= ItemInfoLoaded;
    } else {
        // A failed load leaves a record with width 0, so infoLoaded() is false. ItemInfoAttempted
        // still tells it from a file that was not tried.
        m_imageInfo.valid = 2;
        m_imageInfo.outsideValue = result.info.outsideValue;
        m_imageInfo.info.width = 0;
        m_imageInfo.info.height = 0;
    }
    // Flags from an earlier load are cleared first, so a file that has since lost its metadata
    // does not keep them. ItemThumbnail is not among them, and an existing thumbnail survives a
    // result that brings none.
    state &= ~uint32_t(ItemHasIptc | ItemHasExif | ItemHasXmp | ItemHasGps | ItemHasIcc | ItemUsedPreview | ItemUpright |
                       ItemChecked | ItemBit8000 | ItemRegionNames | ItemBit40000 | ItemSidecar);
    m_catalogueId = result.catalogueId;
    if (result.metaKinds & MetaExif) state |= ItemHasExif;
    if (result.metaKinds & MetaIptc) state |= ItemHasIptc;
    if (result.metaKinds & MetaXmp) state |= ItemHasXmp;
    if (result.metaKinds & MetaIcc) state |= ItemHasIcc;
    if (result.metaKinds & MetaRegionNames) state |= ItemRegionNames;
    if (result.metaKinds & MetaSidecar) state |= ItemSidecar;
    if (result.upright) state |= ItemUpright;
    // Packs both marks into one number as rating() and colorLabel() unpack it: label 3 with 4
    // stars gives 3 * 256 + 4 = 772.
    ratingAndLabel = (uint32_t(result.colorLabel) << 8) | uint32_t(result.rating);
    if (result.checked) state |= ItemChecked;
    if (result.gps) state |= ItemHasGps;
    m_exifDateTaken = result.dateTimeOriginal;
    m_exifDateModified = result.dateTime;
    if (state & ItemInfoLoaded) {
        if (m_imageInfo.info.transformFlags & 0x1) state |= ItemUsedPreview;
        // Either of the two bits is enough, and this adds to the upright mark the result itself
        // may have set.
        if (m_imageInfo.info.transformFlags & 0x6) state |= ItemUpright;
    }
    if (result.hasThumbnail) {
        delete m_thumbnail;
        // The item owns a copy of the image. A null image still sets the flag below, with no
        // picture held.
        m_thumbnail = result.thumbnail.isNull() ? nullptr : new QImage(result.thumbnail);
        state |= ItemThumbnail;
    }
}

void ItemData::updateLabelTexts(const MyThumbSettings& settings) {
    const QStringList customTemplates = QStringList(settings.customLabels.begin(), settings.customLabels.end());
    TemplateData data(m_info->filePath());
    // The info that TemplateData already holds is freed and replaced by a clone of this item's, so
    // labels describe the same kind of entry the item does.
    delete data.itemInfo;
    data.itemInfo = m_info->clone();
    if (infoLoaded()) {
        // These pointers lead into the item's own record, so data must not outlive it or a new
        // load.
        data.metadata = m_imageInfo.info.metadata;
        data.imageInfo = &m_imageInfo;
        if (m_imageInfo.valid) data.comment = m_imageInfo.info.comment;
    }
    data.flags = TemplateFromItem | TemplateAnnotationValid;
    if (isFolder()) data.flags |= TemplateFolderEntry;
    if (settings.useVideoInfo) data.flags |= 0x20000;
    if (settings.sortKeywords) data.flags |= TemplateSortLists;
    data.annotation = comment;
    data.path = m_info->filePath();

    const int count = settings.thumbLabels.size();
    // Text and id lists get the same length, so index i in each belongs to thumbLabels[i].
    m_labelTexts.resize(count);
    m_labelIds.resize(count);
    const bool loaded = infoLoaded();
    for (int i = 0; i < count; ++i) {
        const int column = settings.thumbLabels[i];
        QString text;
        m_labelIds[i] = columnPlaceholderId(column);
        if (columnIsFileName(column) && isFolder()) {
            text = fileName();
        } else if (!columnNeedsItemInfo(column, customTemplates) || loaded) {
            // The plain name lookup is tried first, and the template work in columnText runs only
            // if it gave nothing. Columns that need a loaded header stay empty until there is one.
            text = columnFileName(column, fileName());
            if (text.isEmpty() && m_labelIds[i] != 64) columnText(column, &text, data, customTemplates);
        }
        // Keeps a label on one line. A "\r\n" pair becomes two spaces.
        text.replace(QLatin1Char('\r'), QLatin1Char(' '));
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        m_labelTexts[i] = text;
    }
}

QString ItemData::toolTip(int rowIndex, int count, const QString& templateText, void* context) {
    QString out;
    TemplateData data(m_info->filePath());
    delete data.itemInfo;
    data.itemInfo = m_info->clone();
    data.annotation = comment;
    if (infoLoaded()) {
        data.metadata = m_imageInfo.info.metadata;
        data.imageInfo = &m_imageInfo;
        data.flags = 0x14 | 0x4020;
        if (isChecked()) data.flags |= TemplateChecked;
        data.ratingLabel = ratingAndLabel;
        // A '#' in a tooltip is text, not a counter.
        data.counter = -1;
        data.row = rowIndex;
        data.fileCount = count;
        if (m_imageInfo.valid) data.comment = m_imageInfo.info.comment;
        // The cast is unchecked, so a context that is not null must point to a TemplateInfoCache.
        data.itemCache = static_cast<TemplateInfoCache*>(context);
        expandTemplate(templateText, &out, folderPath(), fileName(), data);
        return out;
    }
    data.flags = 0x14;
    if (isFolder()) data.flags |= TemplateFolderEntry;
    // Without a loaded header the caller's template is not used. This fixed text needs only the
    // file facts and the annotation.
    expandTemplate(QStringLiteral("{Filename With Ext}\n{Modified Date}\n{Annotation}"), &out, QString(), filePath(),
                   data);
    return out;
}

QPair<int, int> readRatingAndLabel(const MetadataBlock* chain, bool hasXmp) {
    // -1 for both values says that there was no XMP to read, which differs from a label index of
    // 0, meaning no label was recognised.
    if (!hasXmp || !chain || !metadataFind(const_cast<MetadataBlock*>(chain), kMetaXmp)) return {-1, -1};
    const XmpDocument document(chain);
    const int rating = document.rating();
    const QString label = document.propertyText("xmp.Label");
    const auto& definitions = BrowserSettings::instance().colorLabels;
    int index = 0;
    if (!label.isEmpty()) {
        // The search starts at 1 because index 0 stands for no label, which is also the result for
        // a name that no definition lists.
        for (int i = 1; i < definitions.size(); ++i) {
            if (definitions[i].readNames.contains(label)) {
                index = i;
                break;
            }
        }
    } else {
        bool ok = false;
        const int number = document.propertyText("dt.colorlabels").toInt(&ok);
        // Without a label text the numeric property is tried. Text that is no number gives 0, and
        // a number outside the table gives -1: with 5 definitions 4 is kept and 7 is not.
        index = ok ? number : 0;
        if (index < 0 || index > definitions.size() - 1) index = -1;
    }
    return {rating, index};
}

void applyXmpProperties(MetadataBlock** chain, const QMap<QString, QVariant>& properties) {
    XmpDocument document;
    // Existing properties are loaded first, so those not named in the map are still in the
    // document when it is written back once at the end.
    document.loadFromChain(*chain);
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it) {
        const QString& key = it.key();
        const QVariant& value = it.value();
        if (key == QLatin1String("HierarchicalKeyword")) {
            document.setKeywordsFromHierarchy(value.toStringList());
            continue;
        }
        // A single string also converts to a list, of one element, so the size test sends it on to
        // be written as a plain property.
        if (value.canConvert<QStringList>() && value.toStringList().size() > 1) {
            document.setPropertyList(key, value.toStringList());
            continue;
        }
        if (key == QLatin1String("xmp.Rating")) {
            const int stars = value.toInt();
            // Zero stars are written only over an existing rating, so clearing an unrated file
            // does not add one.
            if (stars != 0 || document.rating() >= 0) document.setRating(stars);
            continue;
        }
        QString text = value.toString();
        // This placeholder stands for the picture's own date. Bit 1 of found gives the date taken,
        // else bit 4 the modified date, else the current time is used. A found value of 2,
        // digitized only, therefore ends with the current time.
        if (text == QLatin1String("{exif.DateTimeOriginal}")) {
            ExifDateTime taken{}, digitized{}, modified{};
            const int found = *chain ? exifGetDates(*chain, &taken, &digitized, &modified) : 0;
            QDateTime date = QDateTime::currentDateTime();
            if (found & 1)
                date = fromExifDate(taken);
            else if (found & 4)
                date = fromExifDate(modified);
            text = date.toString(Qt::ISODate);
        }
        document.setProperty(key, text);
    }
    // Takes the address of the chain pointer, because the first block may change, for instance
    // when the chain was empty.
    document.writeToChain(chain);
}

// Items travel through variants as bare void pointers. Neither the type behind the pointer nor its
// lifetime is checked, so only an ItemData* may be stored this way. A variant that cannot be
// converted gives null.
ItemData* itemFromVariant(const QVariant& value) {
    if (value.userType() == QMetaType::VoidStar) return static_cast<ItemData*>(value.value<void*>());
    QVariant converted = value;
    if (!converted.convert(QMetaType::VoidStar)) return nullptr;
    return static_cast<ItemData*>(converted.value<void*>());
}

QString shellTypeName(const QString& path) {
    static QMutex mutex;
    static QHash<QString, QString> names;
    const QString suffix = QFileInfo(path).suffix().toLower();
    // The table is shared by all callers, so the lock covers both lookup and insert. It is also
    // held during the MIME query, so two threads do not resolve the same suffix twice.
    QMutexLocker lock(&mutex);
    auto it = names.constFind(suffix);
    if (it != names.constEnd()) return *it;
    // MatchExtension judges by the name alone, so the file is not opened and need not exist.
    const QString name = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).comment();
    names.insert(suffix, name);
    return name;
}
