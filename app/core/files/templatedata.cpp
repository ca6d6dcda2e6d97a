#include "app/core/files/templatedata.h"

#include <QDir>

#include "app/core/files/iteminfo.h"
#include "lib/core/bitmap.h"
#include "lib/core/exif/exif.h"

TemplateData::TemplateData(const QString& path, BitmapRecord* bitmap)
    : itemInfo(new ItemFileInfo(path)), bitmap(bitmap) {
    if (bitmap) {
        metadata = bitmap->metadata;
        comment = bitmap->comment;
    }
    nativePath = QDir::toNativeSeparators(itemInfo->filePath());
    this->path = path;
}

TemplateData::TemplateData(const TemplateData& other) { *this = other; }

TemplateData& TemplateData::operator=(const TemplateData& other) {
    if (this == &other) return *this;
    ItemInfo* facts = other.itemInfo ? other.itemInfo->clone() : nullptr;
    delete itemInfo;
    exifDirectoriesFree(exifCache);
    flags = other.flags;
    counter = other.counter;
    itemInfo = facts;
    imageInfo = other.imageInfo;
    bitmap = other.bitmap;
    metadata = other.metadata;
    comment = other.comment;
    fileIndex = other.fileIndex;
    fileCount = other.fileCount;
    row = other.row;
    zoom = other.zoom;
    ratingLabel = other.ratingLabel;
    slashInDates = other.slashInDates;
    gpsAsText = other.gpsAsText;
    predictedInfo = other.predictedInfo;
    fileSize = other.fileSize;
    creationDate = other.creationDate;
    modifiedDate = other.modifiedDate;
    accessedDate = other.accessedDate;
    annotation = other.annotation;
    imageComment = other.imageComment;
    outputName = other.outputName;
    itemCache = other.itemCache;
    exifCache = nullptr;
    nativePath = other.nativePath;
    path = other.path;
    return *this;
}

TemplateData::~TemplateData() {
    exifDirectoriesFree(exifCache);
    delete itemInfo;
}
