#include "app/ui/filelist/thumbloader.h"

#include <QMetaObject>
#include <QTimer>

#include <cstring>

#include "app/core/settings/browsersettings.h"
#include "app/core/settings/formatoptions.h"
#include "app/core/io/imageinfo.h"
#include "app/core/io/orientation.h"
#include "app/core/settings/viewsettings.h"
#include "app/core/io/imageinfoload.h"
#include "app/core/files/filecategory.h"
#include "app/core/io/loadrequest.h"
#include "app/core/io/mediainfo.h"
#include "app/drawing/qimageconvert.h"
#include "app/metadata/exifsummary.h"
#include "app/xmp/xmpdocument.h"
#include "app/ui/filelist/thumbimages.h"
#include "lib/core/exif/exif.h"
#include "lib/core/exif/iptc.h"
#include "lib/core/metadata.h"

namespace {

// Image regions are named in the XMP packet by the MWG region schema.
bool xmpNamesRegions(const MetadataBlock* chain) {
    MetadataBlock* node = metadataFind(const_cast<MetadataBlock*>(chain), kMetaXmp);
    if (!node || !node->data || node->size <= 0) return false;
    const QByteArray packet = QByteArray::fromRawData(reinterpret_cast<const char*>(node->data), node->size);
    return packet.contains("mwg-rs:Name") || packet.contains("<mwg-rs:Regions");
}

}  // namespace

ThumbLoaderThread::ThumbLoaderThread(QObject* parent) : QThread(parent) {}

ThumbLoaderThread::~ThumbLoaderThread() { shutdown(); }

QVector<ThumbLoaderThread::Job> ThumbLoaderThread::snapshot(const QVector<ItemData*>& items) const {
    const ItemViewSettings& view = BrowserSettings::instance().viewSettings;
    QVector<Job> jobs;
    jobs.reserve(items.size());
    for (ItemData* item : items) {
        Job job;
        job.stamp = item->loadStamp;
        job.path = item->filePath();
        job.skip = !item->accepts(uint32_t(view.thumbnailFilter), false, view);
        job.folder = item->isFolder();
        job.audio = item->fileCategory() & kCategoryAudio;
        job.needInfo = !item->isLoaded(false);
        job.needThumb = m_withThumbnails && !item->isLoaded(true);
        job.refreshInfo = item->metadataDropped();
        jobs.append(job);
    }
    return jobs;
}

void ThumbLoaderThread::setFileList(const QString& /*folder*/, const QVector<ItemData*>& items, int width, int height,
                                    int /*width2*/, int /*height2*/, bool withThumbnails, bool onTheFly, int first,
                                    int last) {
    if (!isRunning()) {
        {
            QMutexLocker lock(&m_mutex);
            m_quit = false;
            m_ready = false;
        }
        start(QThread::InheritPriority);
        QMutexLocker lock(&m_mutex);
        while (!m_ready) m_idle.wait(&m_mutex, 10);
    }
    stop();
    QMutexLocker lock(&m_mutex);
    m_width = width > 0 ? width : 96;
    m_height = height > 0 ? height : 96;
    m_withThumbnails = withThumbnails;
    m_onTheFly = onTheFly;
    m_adjustZoomDpi = ViewSettings::instance().adjustZoomDpi;
    m_read = m_readSource ? *m_readSource : ReadOptions();
    m_jobs = snapshot(items);
    ++m_generation;
    // The shown rows are set before the wake, so the pass starts with them.
    m_first = qMax(first, 0);
    m_last = m_onTheFly ? last : -1;
    m_visibleFirst = m_first;
    m_visibleLast = last;
    m_abort = false;
    m_start.wakeAll();
}

void ThumbLoaderThread::updateFileList(const QString& /*folder*/, const QVector<ItemData*>& items, bool wake) {
    stop();
    QMutexLocker lock(&m_mutex);
    m_read = m_readSource ? *m_readSource : ReadOptions();
    m_jobs = snapshot(items);
    ++m_generation;
    m_abort = false;
    if (wake) m_start.wakeAll();
}

void ThumbLoaderThread::setReadOptions(const ReadOptions* options) {
    QMutexLocker lock(&m_mutex);
    m_readSource = options;
}

void ThumbLoaderThread::setFirstItemToLoad(int first, int last, int /*selected*/, bool wake) {
    QMutexLocker lock(&m_mutex);
    m_first = qMax(first, 0);
    m_last = m_onTheFly ? last : -1;
    m_visibleFirst = m_first;
    m_visibleLast = last;
    if (!wake) return;
    const int end = last < 0 ? m_jobs.size() - 1 : qMin(last, m_jobs.size() - 1);
    for (int row = m_first; row <= end; ++row) {
        if (wanted(m_jobs[row], row)) {
            m_start.wakeAll();
            break;
        }
    }
}

void ThumbLoaderThread::stop() {
    QMutexLocker lock(&m_mutex);
    if (!isRunning()) return;
    m_abort = true;
    while (m_busy) m_idle.wait(&m_mutex);
}

void ThumbLoaderThread::shutdown() {
    {
        QMutexLocker lock(&m_mutex);
        m_quit = true;
        m_abort = true;
        m_start.wakeAll();
    }
    wait();
}

void ThumbLoaderThread::wake() {
    QMutexLocker lock(&m_mutex);
    m_start.wakeAll();
}

void ThumbLoaderThread::requeueInformation(int row, quint64 stamp) {
    QMutexLocker lock(&m_mutex);
    if (row >= 0 && row < m_jobs.size() && m_jobs[row].stamp == stamp) m_jobs[row].refreshInfo = true;
}

void ThumbLoaderThread::requeueThumbnail(int row, quint64 stamp) {
    QMutexLocker lock(&m_mutex);
    if (row >= 0 && row < m_jobs.size() && m_jobs[row].stamp == stamp) m_jobs[row].needThumb = m_withThumbnails;
}

std::vector<ThumbLoaderThread::Result> ThumbLoaderThread::takeResults(int max) {
    QMutexLocker lock(&m_mutex);
    std::vector<Result> taken;
    while (int(taken.size()) < max && !m_results.empty()) {
        taken.push_back(std::move(m_results.front()));
        m_results.pop_front();
    }
    return taken;
}

// Outside the visible rows, a full thumbnail budget leaves only information to load.
bool ThumbLoaderThread::wanted(const Job& job, int row) const {
    if (job.skip) return false;
    if (job.needInfo) return true;
    if (job.refreshInfo && isVisible(row)) return true;
    if (!job.needThumb) return false;
    return !m_budgetFull || isVisible(row);
}

// Without a reported last row, a window after the first one counts as visible.
bool ThumbLoaderThread::isVisible(int row) const {
    return row >= m_visibleFirst && (m_visibleLast < 0 ? row < m_visibleFirst + 256 : row <= m_visibleLast);
}

int ThumbLoaderThread::nextJob() const {
    const int count = m_jobs.size();
    const int first = qMin(m_first, count);
    if (m_last >= 0) {
        for (int row = first; row <= qMin(m_last, count - 1); ++row)
            if (wanted(m_jobs[row], row)) return row;
    }
    for (int row = first; row < count; ++row)
        if (wanted(m_jobs[row], row)) return row;
    for (int row = 0; row < first; ++row)
        if (wanted(m_jobs[row], row)) return row;
    return -1;
}

// The thumbnail through the library's reduced load (an embedded Exif thumbnail
// when it fills the box), else the desktop's thumbnail cache; true when the
// information came with it.
bool ThumbLoaderThread::loadFileThumbnail(const Job& job, ThumbLoadResult* result) const {
    result->hasThumbnail = true;  // a file without a picture is not asked again
    BitmapRecord bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    ThumbnailRequest request(m_read);
    request.params.flags |= kLoadMetadataToInfo | kLoadPreviewIfLarger;
    request.fixAspectByResolution = m_adjustZoomDpi;
    request.params.cancelCallback = [](void* user) {
        return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
    };
    request.params.cancelUserData = const_cast<std::atomic<bool>*>(&m_abort);
    bool infoOk = false;
    if (loadThumbnail(job.path, &bitmap, m_width, m_height, request, &result->info, nullptr)) {
        infoOk = result->info.valid == 1;
        if (infoOk && !result->info.sidecarName.isEmpty()) {
            // The bitmap's chain already holds the sidecar in front.
            result->info.setMetadata(metadataCopyChain(bitmap.metadata));
            result->info.info.transformFlags |= kTransformSidecarMerged;
        }
        if (autoRotateBitmap(&bitmap, infoOk ? &result->info : nullptr, m_read, false, false, nullptr, nullptr,
                             nullptr))
            result->upright = true;
        result->thumbnail = bitmapToQImage(&bitmap, QRect(), false);
    } else if (!m_abort) {
        result->thumbnail = cachedShellThumbnail(job.path, m_width, m_height);
    }
    bitmapFree(&bitmap);
    if (result->thumbnail.width() > m_width || result->thumbnail.height() > m_height)
        result->thumbnail =
            result->thumbnail.scaled(m_width, m_height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return infoOk;
}

std::unique_ptr<ThumbLoadResult> ThumbLoaderThread::load(const Job& job, bool withThumbnail) const {
    auto result = std::make_unique<ThumbLoadResult>();
    if (job.audio) {
        result->info.outsideValue = audioDurationMs(job.path);
        result->hasThumbnail = withThumbnail;
        return result;
    }
    if (job.folder) {
        // A folder has no information; a failed drawing still settles the row,
        // so the pass cannot pick it again and again.
        result->hasThumbnail = withThumbnail;
        if (!withThumbnail) return result;
        BitmapRecord canvas;
        if (makeFolderThumbnail(job.path, m_width, m_height, &canvas, BrowserSettings::instance(), m_read, &m_abort))
            result->thumbnail = bitmapToQImage(&canvas, QRect(), false);
        bitmapFree(&canvas);
        return result;
    }
    // One read gives the thumbnail and the information; the header alone is
    // read only when no picture is wanted or none could be made.
    const bool infoOk = withThumbnail && loadFileThumbnail(job, result.get());
    if (!infoOk) {
        loadImageInfo(job.path, &result->info, kInfoFull | kInfoSidecar, m_read);
        // Sizes as the picture is shown: upright.
        if (result->info.valid == 1 &&
            autoRotateBitmap(nullptr, &result->info, m_read, false, false, nullptr, nullptr, nullptr))
            result->upright = true;
    }
    if (result->info.valid != 1) return result;
    const MetadataBlock* chain = result->info.info.metadata;
    if (metadataFind(const_cast<MetadataBlock*>(chain), kMetaExif)) result->metaKinds |= MetaExif;
    if (iptcChainHasData(chain)) result->metaKinds |= MetaIptc;
    const bool hasXmp = metadataFind(const_cast<MetadataBlock*>(chain), kMetaXmp) != nullptr;
    if (hasXmp) result->metaKinds |= MetaXmp;
    if (metadataFindIcc(const_cast<MetadataBlock*>(chain))) result->metaKinds |= MetaIcc;
    if (hasXmp && xmpNamesRegions(chain)) result->metaKinds |= MetaRegionNames;
    if (result->info.info.transformFlags & kTransformSidecarMerged) result->metaKinds |= MetaSidecar;
    result->upright = result->upright || result->info.appliedOrientation != 0 ||
                      (result->info.info.transformFlags & kTransformUpright);
    double latitude = 0, longitude = 0;
    result->gps = chain && (exifFindGpsPosition(chain, &latitude, &longitude, nullptr) ||
                            (hasXmp && XmpDocument(chain).gpsPosition(&latitude, &longitude)));
    int exifRating = -1;
    if (result->metaKinds & MetaExif) {
        const ExifSummary summary(chain);
        result->dateTimeOriginal = summary.dateTimeOriginal;
        result->dateTime = summary.dateTime;
        if (summary.presence & ExifSummary::HasRating) exifRating = summary.rating;
    }
    const BrowserSettings& settings = BrowserSettings::instance();
    QPair<int, int> ratingLabel = readRatingAndLabel(chain, hasXmp);
    // Files rated by the Windows shell carry the stars only in Exif.
    if (ratingLabel.first < 0) ratingLabel.first = exifRating;
    if (settings.xmpRatingImport) result->rating = qBound(0, ratingLabel.first, 255);
    if (settings.xmpLabelImport) result->colorLabel = qMax(0, ratingLabel.second);
    return result;
}

void ThumbLoaderThread::run() {
    QMutexLocker lock(&m_mutex);
    m_ready = true;
    m_idle.wakeAll();
    while (!m_quit) {
        const int row = m_abort ? -1 : nextJob();
        if (row < 0) {
            // A pass ends when it read something; an idle wake ends nothing.
            if (m_didWork) {
                m_didWork = false;
                const bool complete = !m_abort;
                lock.unlock();
                emit loadFinished(complete);
                lock.relock();
                continue;
            }
            m_start.wait(&m_mutex);
            continue;
        }
        Job job = m_jobs[row];
        const bool withThumbnail = job.needThumb && (!m_budgetFull || isVisible(row));
        const quint64 generation = m_generation;
        m_busy = true;
        m_didWork = true;
        lock.unlock();
        if (m_beforeLoad) m_beforeLoad(job.path);
        std::unique_ptr<ThumbLoadResult> data = load(job, withThumbnail && m_withThumbnails);
        lock.relock();
        m_busy = false;
        m_idle.wakeAll();
        // A read cut short by a stop is dropped: the entry stays unloaded.
        if (m_abort || generation != m_generation) continue;
        m_jobs[row].needInfo = false;
        m_jobs[row].refreshInfo = false;
        if (withThumbnail) m_jobs[row].needThumb = false;
        const bool first = m_results.empty();
        Result result;
        result.stamp = job.stamp;
        result.row = row;
        result.data = std::move(data);
        m_results.push_back(std::move(result));
        if (first) {
            lock.unlock();
            emit resultsReady();
            lock.relock();
        }
    }
    m_busy = false;
    m_idle.wakeAll();
}

ThumbLoader::ThumbLoader(QObject* parent, std::function<ItemData*(quint64, int*)> resolve,
                         std::function<void(ItemData*, qint64, qint64)> applied)
    : QObject(parent), m_thread(new ThumbLoaderThread(this)), m_resolve(std::move(resolve)), m_applied(std::move(applied)) {
    connect(m_thread, &ThumbLoaderThread::resultsReady, this, &ThumbLoader::onResultsReady, Qt::QueuedConnection);
}

ThumbLoader::~ThumbLoader() { m_thread->shutdown(); }

void ThumbLoader::wakeLoader() { m_thread->wake(); }

void ThumbLoader::thumbLoaded(int row) { emit loaded(row); }

void ThumbLoader::onResultsReady() {
    m_drainQueued = false;
    // A bounded batch per event-loop turn keeps the window responsive.
    std::vector<ThumbLoaderThread::Result> batch = m_thread->takeResults(256);
    for (ThumbLoaderThread::Result& result : batch) {
        int row = result.row;
        ItemData* item = m_resolve(result.stamp, &row);
        if (!item) continue;  // removed or changed meanwhile
        const qint64 thumbBefore = item->thumbnailBytes();
        const qint64 metaBefore = item->metadataBytes();
        item->applyLoadResult(*result.data);
        if (m_applied)
            m_applied(item, item->thumbnailBytes() - thumbBefore, item->metadataBytes() - metaBefore);
        if (row >= 0) thumbLoaded(row);
    }
    if (batch.size() == 256 && !m_drainQueued) {
        m_drainQueued = true;
        QMetaObject::invokeMethod(this, &ThumbLoader::onResultsReady, Qt::QueuedConnection);
    }
}
