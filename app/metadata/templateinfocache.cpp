#include "app/metadata/templateinfocache.h"

#include <QFileInfo>

#include <cstring>

#include "app/xmp/xmpdocument.h"

namespace {

bool libraryInfoReader(const QString& path, ImageInfoRecord* record) {
    return imageGetInfo(QFile::encodeName(path).constData(), -1, kLoadComments | kLoadMetadata, record) == kImageOk;
}

}  // namespace

TemplateInfoCache::Entry::Entry() {
    std::memset(&info, 0, sizeof info);
    info.formatIndex = -1;
}

TemplateInfoCache::Entry::~Entry() { infoFree(&info); }

TemplateInfoCache::TemplateInfoCache(TemplateInfoReader reader) : m_reader(reader ? reader : libraryInfoReader) {}

TemplateInfoCache::~TemplateInfoCache() = default;

TemplateInfoCache::Entry& TemplateInfoCache::entry(const QString& path) {
    std::unique_ptr<Entry>& slot = m_entries[path];
    if (!slot) slot.reset(new Entry);
    return *slot;
}

ImageInfoRecord* TemplateInfoCache::info(const QString& path) {
    Entry& e = entry(path);
    if (!(e.loaded & LoadedInfo)) {
        ImageInfoRecord record;
        std::memset(&record, 0, sizeof record);
        record.formatIndex = -1;
        if (!m_reader(path, &record)) {
            // A failed read keeps nothing half-filled.
            infoFree(&record);
            std::memset(&record, 0, sizeof record);
            record.formatIndex = -1;
        }
        infoFree(&e.info);
        e.info = record;
        e.loaded |= LoadedInfo;
    }
    return &e.info;
}

TemplateInfoCache::Entry& TemplateInfoCache::datesOf(const QString& path) {
    Entry& e = entry(path);
    if (!(e.loaded & LoadedDates)) {
        const QFileInfo file(path);
        e.created = file.birthTime();
        e.accessed = file.lastRead();
        e.modified = file.lastModified();
        e.loaded |= LoadedDates;
    }
    return e;
}

QDateTime TemplateInfoCache::created(const QString& path) { return datesOf(path).created; }

QDateTime TemplateInfoCache::accessed(const QString& path) { return datesOf(path).accessed; }

QDateTime TemplateInfoCache::modified(const QString& path) { return datesOf(path).modified; }

qint64 TemplateInfoCache::size(const QString& path) {
    Entry& e = entry(path);
    if (!(e.loaded & LoadedSize)) {
        e.size = QFileInfo(path).size();
        e.loaded |= LoadedSize;
    }
    return e.size;
}

QString TemplateInfoCache::annotation(const QString& path) {
    Entry& e = entry(path);
    if (!(e.loaded & LoadedAnnotation)) {
        m_comments.setFile(path);
        e.annotation = m_comments.currentComment();
        e.loaded |= LoadedAnnotation;
    }
    return e.annotation;
}

QString TemplateInfoCache::xmpText(const QString& path, const QString& key) {
    Entry* e = &entry(path);
    if (!(e->loaded & LoadedXmp)) {
        const MetadataBlock* chain = info(path)->metadata;
        if (chain) {
            XmpDocument document;
            document.loadFromChain(chain);
            for (const auto& pair : document.propertyPairs()) {
                QString k = pair.first;
                k.replace(QLatin1Char(':'), QLatin1Char('.'));
                e->xmp.insert(k, pair.second);
            }
        }
        e->loaded |= LoadedXmp;
    }
    const auto it = e->xmp.constFind(key);
    if (it != e->xmp.constEnd()) return *it;
    if (!e->xmp.contains(key + QLatin1String("[1]"))) return QString();
    QStringList items;
    for (int i = 1; i <= 9; ++i) {
        const auto item = e->xmp.constFind(key + QStringLiteral("[%1]").arg(i));
        if (item == e->xmp.constEnd()) break;
        items << *item;
    }
    return items.join(QLatin1Char(' '));
}

int TemplateInfoCache::rating(const QString& path) {
    Entry& e = entry(path);
    e.loaded |= LoadedRating;
    return e.rating;
}

int TemplateInfoCache::colorLabel(const QString& path) {
    Entry& e = entry(path);
    e.loaded |= LoadedColorLabel;
    return e.colorLabel;
}
