#pragma once
// One entry of the input file list: its file facts, what the background loader
// learnt about the file (thumbnail, image information, metadata kinds, rating,
// colour label, Exif dates) and the texts the views show for it.
#include <QDateTime>
#include <QIcon>
#include <QImage>
#include <QMap>
#include <QPair>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <cstdint>

#include "app/core/io/imageinfo.h"

class QFileIconProvider;
class QFileInfo;
class QRegularExpression;
class ItemInfo;
struct IptcRecord;
struct MetadataBlock;
struct MyThumbSettings;
struct ItemViewSettings;

enum ItemStateBits : uint32_t {
    ItemThumbnail = 0x1,
    ItemInfoAttempted = 0x2,
    ItemInfoLoaded = 0x4,
    ItemParentEntry = 0x10,
    ItemHasIptc = 0x20,
    ItemHasExif = 0x40,
    ItemHasXmp = 0x80,
    ItemHasGps = 0x100,
    ItemHasIcc = 0x200,
    ItemUsedPreview = 0x400,
    ItemUpright = 0x800,
    ItemChecked = 0x4000,
    ItemBit8000 = 0x8000,
    ItemRegionNames = 0x10000,
    ItemBit20000 = 0x20000,
    ItemBit40000 = 0x40000,
    ItemSidecar = 0x80000,
};

enum KindMask : uint32_t {
    KindImages = 0x1,
    KindAudio = 0x2,
    KindVideo = 0x4,
    KindText = 0x10,
    KindArchives = 0x20,
    KindDocuments = 0x40,
    KindFolders = 0x80,
    KindParent = 0x100,
    KindOther = 0x200,
    KindHideCustom1 = 0x400,
    KindShowCustom2 = 0x800,
    KindCheckedOnly = 0x1000,
    KindUncheckedOnly = 0x2000,
};

// Metadata kinds a loader result reports.
enum ThumbMetaKinds : uint32_t {
    MetaExif = 0x1,
    MetaIptc = 0x2,
    MetaXmp = 0x4,
    MetaIcc = 0x8,
    MetaRegionNames = 0x10,
    MetaSidecar = 0x8000000,
};

// What the background loader found out about one file.
struct ThumbLoadResult {
    bool hasThumbnail = false;
    QImage thumbnail;
    ImageInfo info;  // valid 1: image information; else a media record (outsideValue: duration)
    int32_t catalogueId = -1;
    uint32_t metaKinds = 0;
    int rating = 0;
    int colorLabel = 0;
    bool checked = false;
    bool gps = false;
    bool upright = false;
    QDateTime dateTimeOriginal;
    QDateTime dateTime;
};

class ItemData {
public:
    explicit ItemData(const QFileInfo& file);
    virtual ~ItemData();
    ItemData(const ItemData&) = delete;
    ItemData& operator=(const ItemData&) = delete;

    // File facts.
    QString fileName() const;
    QString filePath() const;
    QString folderPath() const;
    QString suffix() const;
    QString canonicalFilePath() const;
    bool isFolder() const;
    // Renames the file on disk within its folder; never replaces an existing
    // file. False (and the item unchanged) when the name is refused or the
    // rename fails.
    bool rename(const QString& newName);
    bool isParentEntry() const { return state & ItemParentEntry; }
    uint32_t fileCategory() const;
    QDateTime created();
    QDateTime lastModified();
    QDateTime exifDateTaken() const { return m_exifDateTaken; }
    QDateTime exifDateModified() const { return m_exifDateModified; }
    QString typeName() const;
    QString categoriesText();
    const ItemInfo* itemInfo() const { return m_info; }

    // State, rating and label.
    bool isLoaded(bool thumbnail) const { return state & (thumbnail ? ItemThumbnail : ItemInfoAttempted); }
    bool hasExif() const { return state & ItemHasExif; }
    bool hasIptc() const { return state & ItemHasIptc; }
    bool hasXmp() const { return state & ItemHasXmp; }
    bool hasGps() const { return state & ItemHasGps; }
    bool hasIccProfile() const { return state & ItemHasIcc; }
    bool usedPreview() const { return state & ItemUsedPreview; }
    bool isTurnedUpright() const { return state & ItemUpright; }
    bool hasRegionNames() const { return state & ItemRegionNames; }
    bool hasSidecar() const { return state & ItemSidecar; }
    bool isChecked() const { return state & ItemChecked; }
    void setChecked(bool checked);
    int rating() const;
    bool hasRating() const { return (ratingAndLabel & 0xFF) != 0; }
    int colorLabel() const;
    bool hasColorLabel() const { return ratingAndLabel >= 256; }
    int32_t rescanState() const { return m_rescanState; }
    void setRescanState(int32_t value) { m_rescanState = value; }
    bool hasCompanionAudio() const { return m_hasCompanionAudio; }
    bool companionMark() const { return m_companionMark; }
    bool overlayMark() const { return m_overlayMark; }

    // Image information.
    bool hasImageInfo(bool probe = false) const;
    bool imageSize(int* width, int* height, int* bitsPerPixel) const;
    int pageCount() const;
    bool isGif() const;
    const ImageInfo& imageInfo() const { return m_imageInfo; }
    const QImage* thumbnail() const { return m_thumbnail; }
    // Bytes the thumbnail holds (the cache limit counts these).
    qint64 thumbnailBytes() const;
    // Drops the thumbnail so that it is loaded again when next needed.
    void dropThumbnail();
    // Bytes of the metadata chain the information holds.
    qint64 metadataBytes() const;
    // Frees the chain (the facts taken from it stay) until the information
    // is read again; metadata queries answer empty meanwhile.
    void dropMetadata();
    bool metadataDropped() const { return m_metadataDropped; }

    // Metadata.
    QString exifText(int tag) const;
    QString cameraModel() const;
    QString cameraMaker() const;
    int isoSpeed() const;
    double gpsLatitude() const;
    double gpsLongitude() const;
    QString imageComment() const;
    QString iptcText(int dataset);
    QStringList iptcKeywords();
    QStringList iptcSupplementalCategories();
    bool iptcMatches(const QRegularExpression& expression) const;
    bool xmpMatches(const QRegularExpression& expression) const;
    QString xmpText(const QString& path) const;
    const QVector<QString>& labelTexts() const { return m_labelTexts; }
    const QVector<int>& labelIds() const { return m_labelIds; }

    // Icons.
    QIcon icon(QFileIconProvider* provider, int width = -1, int height = -1);
    QPixmap shellPixmap(int width, int height) const;

    bool accepts(uint32_t mask, bool recognizeByExtension, const ItemViewSettings& view) const;
    bool accepts(uint32_t mask, bool recognizeByExtension) const;

    // Loader results and texts.
    void applyLoadResult(ThumbLoadResult& result);
    void updateLabelTexts(const MyThumbSettings& settings);
    QString toolTip(int row, int count, const QString& templateText, void* context);

    QString comment;
    int32_t row = 0;
    // Renewed whenever a loader result must no longer apply: results carry the
    // stamp they were started with.
    quint64 loadStamp = 0;

private:
    bool infoLoaded() const;
    const MetadataBlock* chain() const;
    IptcRecord* decodedIptc(const char* message);

    int32_t m_catalogueId = -1;
    uint32_t state = 0;
    uint32_t ratingAndLabel = 0;
    QImage* m_thumbnail = nullptr;
    QDateTime m_exifDateTaken;
    QDateTime m_exifDateModified;
    ItemInfo* m_info = nullptr;
    uint32_t m_cacheBits = 0;
    QDateTime m_modifiedCache;
    QDateTime m_createdCache;
    QString m_categoriesText;
    QIcon m_iconCache;
    QVector<QString> m_labelTexts;
    QVector<int> m_labelIds;
    ImageInfo m_imageInfo;
    IptcRecord* m_iptc = nullptr;
    uint8_t m_companionMark = 0;
    uint8_t m_overlayMark = 0;
    uint8_t m_hasCompanionAudio = 0;
    int32_t m_rescanState = 0;
    bool m_metadataDropped = false;

    friend class ItemDataTestAccess;
};

// Rating and colour label from the chain's first XMP node; -1 when unknown.
QPair<int, int> readRatingAndLabel(const MetadataBlock* chain, bool hasXmp);
// Rewrites the chain's XMP node with the given properties.
void applyXmpProperties(MetadataBlock** chain, const QMap<QString, QVariant>& properties);
// The entry a model's role 258 carries, or null.
ItemData* itemFromVariant(const QVariant& value);
// Shell type name of a file ("JPEG image"), per extension.
QString shellTypeName(const QString& path);
