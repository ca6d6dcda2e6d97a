#pragma once
// What the placeholder engine needs to expand a template for one file.
#include <QDateTime>
#include <QString>

#include <cstdint>

struct BitmapRecord;
struct ExifDirectories;
struct MetadataBlock;
class ImageInfo;
class ItemInfo;
class TemplateInfoCache;

enum TemplateDataFlags : uint32_t {
    TemplateSizeValid = 0x1,
    TemplateDatesValid = 0x2,
    TemplateAnnotationValid = 0x4,
    TemplateCommentValid = 0x8,
    TemplateFromItem = 0x10,
    TemplateRatingValid = 0x20,
    TemplateFolderEntry = 0x800,   // no extension is cut from the name, no size given
    TemplateChecked = 0x1000,
    TemplateHtml = 0x4000,         // results escaped for HTML
    TemplateSortLists = 0x40000,   // keyword and category lists sorted
    TemplateFolderCache = 0x100000,
};

struct TemplateData {
    // File facts for path through a new ItemFileInfo; bitmap, its chain and its
    // comment when a record is given.
    explicit TemplateData(const QString& path, BitmapRecord* bitmap = nullptr);
    // Clones the file facts; the Exif cache is built again on demand.
    TemplateData(const TemplateData& other);
    TemplateData& operator=(const TemplateData& other);
    ~TemplateData();

    uint32_t flags = TemplateFromItem;
    int32_t counter = 0;
    ItemInfo* itemInfo = nullptr;          // owned
    const ImageInfo* imageInfo = nullptr;
    BitmapRecord* bitmap = nullptr;
    MetadataBlock* metadata = nullptr;
    const char* comment = nullptr;
    int32_t fileIndex = 0;
    int32_t fileCount = 0;
    int32_t row = -1;
    int32_t zoom = 0;
    uint32_t ratingLabel = 0;
    int32_t slashInDates = 1;
    uint8_t gpsAsText = 1;
    const ImageInfo* predictedInfo = nullptr;
    int64_t fileSize = 0;
    QDateTime creationDate;
    QDateTime modifiedDate;
    QDateTime accessedDate;
    QString annotation;
    QString imageComment;
    QString outputName;
    TemplateInfoCache* itemCache = nullptr;
    ExifDirectories* exifCache = nullptr;  // owned
    QString nativePath;
    // The file's full path with '/' separators, as placeholders read it.
    QString path;
};
