#include "app/ui/filelist/windowshelper.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <memory>

#include "app/drawing/qimageconvert.h"
#include "app/platform/trash.h"
#include "lib/core/load.h"

namespace WindowsHelper {
namespace {

// One request, held by the caller and the worker: an abandoned worker may
// still finish it after the caller has gone.
struct IconJob {
    QString path;
    int width = 0;
    int height = 0;
    ShellIcon icon;     // stored by the worker under doneMutex
    bool done = false;  // ditto; a null icon is a valid answer

    ShellIcon extractIcon() const;
};

std::atomic<IconLookup> g_lookup{nullptr};

// Page `index` of an icon file (icon libraries, .ico, .icns), fitted into the
// requested size.
QImage iconFromLocation(const QString& file, int index, int width, int height) {
    LoadParams params;
    loadParamsInit(&params);
    params.page = index;
    BitmapRecord bitmap{};
    const QByteArray name = QFile::encodeName(file);
    if (imageLoad(name.constData(), &bitmap, &params, nullptr) != kImageOk) return QImage();
    QImage image = bitmapToQImage(&bitmap, QRect(), true);
    bitmapFree(&bitmap);
    if (!image.isNull() && (image.width() > width || image.height() > height))
        image = image.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

ShellIcon shellLookup(const QString& path, int width, int height) {
    ShellIcon icon;
    QString file;
    int index = 0;
    if (splitIconLocation(path, &file, &index)) {
        icon.image = iconFromLocation(file, index, width, height);
        icon.found = !icon.image.isNull();
        return icon;
    }
    // The theme itself is drawn on the GUI thread; here only what touches the file.
    const QFileInfo info(path);
    icon.folder = info.isDir();
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    icon.themeName = type.iconName();
    icon.genericName = type.genericIconName();
    icon.found = true;
    return icon;
}

ShellIcon IconJob::extractIcon() const {
    const IconLookup lookup = g_lookup.load();
    return (lookup ? lookup : shellLookup)(path, width, height);
}

class ShellIconThread : public QThread {
public:
    std::shared_ptr<IconJob> job;
    std::atomic<bool> quit{false};
    QWaitCondition jobCondition;
    QWaitCondition doneCondition;
    QMutex jobMutex;
    QMutex doneMutex;

protected:
    void run() override {
        // jobMutex stays held except while waiting, so a poster waits for a
        // lookup in progress.
        QMutexLocker jobLock(&jobMutex);
        while (!quit) {
            if (!job) {
                // Bounded, so a raised quit is seen within a second.
                jobCondition.wait(&jobMutex, 1000);
                continue;
            }
            const std::shared_ptr<IconJob> mine = job;
            ShellIcon icon = mine->extractIcon();
            QMutexLocker doneLock(&doneMutex);
            if (!quit) {  // after a time-out nobody waits for it
                mine->icon = std::move(icon);
                mine->done = true;
            }
            job.reset();
            doneCondition.wakeAll();
        }
    }
};

// Touched by the GUI thread only.
ShellIconThread* g_current = nullptr;

// At exit the idle worker is stopped and joined; one stuck in a lookup is
// left to the end of the process.
void stopCurrentWorker() {
    ShellIconThread* worker = g_current;
    g_current = nullptr;
    if (!worker) return;
    {
        QMutexLocker lock(&worker->doneMutex);
        worker->quit = true;
        worker->jobCondition.wakeAll();
    }
    if (worker->wait(2000)) delete worker;
}

ShellIconThread* currentWorker() {
    if (!g_current) {
        static bool routineAdded = false;
        if (!routineAdded) {
            qAddPostRoutine(stopCurrentWorker);
            routineAdded = true;
        }
        g_current = new ShellIconThread;
        QObject::connect(g_current, &QThread::finished, g_current, &QObject::deleteLater);
        g_current->start(QThread::InheritPriority);
    }
    return g_current;
}

}  // namespace

bool splitIconLocation(const QString& path, QString* file, int* index) {
    const int comma = path.lastIndexOf(QLatin1Char(','));
    if (comma <= 0 || comma < path.lastIndexOf(QLatin1Char('.'))) return false;
    bool ok = false;
    const int value = path.mid(comma + 1).toInt(&ok, 10);
    *file = path.left(comma);
    *index = ok ? value : 0;
    return true;
}

ShellIcon winIcon(const QString& path, int width, int height, int timeLimitMs) {
    ShellIconThread* worker = currentWorker();
    auto job = std::make_shared<IconJob>();
    job->path = path;
    job->width = width;
    job->height = height;

    // Holding doneMutex from before the post until the wait means the
    // worker's finish cannot be missed.
    worker->jobMutex.lock();
    worker->doneMutex.lock();
    worker->job = job;
    worker->jobCondition.wakeAll();
    worker->jobMutex.unlock();
    const QDeadlineTimer deadline(timeLimitMs, Qt::CoarseTimer);
    while (!job->done && worker->doneCondition.wait(&worker->doneMutex, deadline)) {
    }
    const bool finished = job->done;
    worker->doneMutex.unlock();

    if (finished) return job->icon;
    {
        QMutexLocker lock(&worker->doneMutex);
        worker->quit = true;
        worker->jobCondition.wakeAll();
    }
    g_current = nullptr;  // it deletes itself once its lookup returns
    qWarning("WindowsHelper::winIcon: shell icon timed out for %s", qUtf8Printable(path));
    return ShellIcon();
}

QPixmap winIconPixmap(const QString& path, int width, int height) {
    if (width <= 0 || height <= 0) width = height = 32;
    const ShellIcon found = winIcon(path, width, height, 5000);
    if (found.isNull()) return QPixmap();
    if (!found.image.isNull()) return QPixmap::fromImage(found.image);
    QIcon icon = QIcon::fromTheme(found.themeName, QIcon::fromTheme(found.genericName));
    if (icon.isNull())
        icon = QFileIconProvider().icon(found.folder ? QFileIconProvider::Folder : QFileIconProvider::File);
    return icon.isNull() ? QPixmap() : icon.pixmap(width, height);
}

bool moveToRecycleBin(QWidget*, const QString& path) { return moveFileToTrash(path); }

IconLookup setIconLookup(IconLookup lookup) { return g_lookup.exchange(lookup); }

const void* currentIconWorker() { return g_current; }

}  // namespace WindowsHelper
