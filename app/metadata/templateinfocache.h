#pragma once
// File facts that templates need when the caller knows only a path: image
// information, dates, size, the "descript.ion" comment and XMP texts. Each
// fact is read at most once per path and kept for the cache's lifetime.
#include <QDateTime>
#include <QHash>
#include <QString>

#include <map>
#include <memory>

#include "app/metadata/descriptionfile.h"
#include "lib/core/load.h"

// Fills a zeroed record with a file's header information, metadata chain and
// comment, with an XMP sidecar's packet attached; false when unreadable.
using TemplateInfoReader = bool (*)(const QString& path, ImageInfoRecord* record);

class TemplateInfoCache {
public:
    // Without a reader: the library's header read, without a sidecar.
    explicit TemplateInfoCache(TemplateInfoReader reader = nullptr);
    ~TemplateInfoCache();
    TemplateInfoCache(const TemplateInfoCache&) = delete;
    TemplateInfoCache& operator=(const TemplateInfoCache&) = delete;

    // Valid for the cache's lifetime.
    ImageInfoRecord* info(const QString& path);
    QDateTime created(const QString& path);
    QDateTime accessed(const QString& path);
    QDateTime modified(const QString& path);
    qint64 size(const QString& path);
    QString annotation(const QString& path);
    // "dc.subject": an array's first nine items joined with spaces.
    QString xmpText(const QString& path, const QString& key);
    int rating(const QString& path);
    int colorLabel(const QString& path);

private:
    enum Loaded : quint32 {
        LoadedInfo = 0x1,
        LoadedDates = 0x2,
        LoadedSize = 0x4,
        LoadedAnnotation = 0x8,
        LoadedXmp = 0x10,
        LoadedRating = 0x200,
        LoadedColorLabel = 0x400,
    };
    struct Entry {
        Entry();
        ~Entry();
        quint32 loaded = 0;
        ImageInfoRecord info;
        QDateTime created, accessed, modified;
        qint64 size = 0;
        QString annotation;
        int rating = 0;
        int colorLabel = 0;
        QHash<QString, QString> xmp;
    };
    Entry& entry(const QString& path);
    // The path's entry with its three dates read.
    Entry& datesOf(const QString& path);

    TemplateInfoReader m_reader;
    std::map<QString, std::unique_ptr<Entry>> m_entries;
    DescriptIonFile m_comments;
};
