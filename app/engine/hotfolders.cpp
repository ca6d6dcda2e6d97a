#include "app/engine/hotfolders.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "app/core/appsettings.h"

namespace {

// A file that went away, or was replaced by a link, reads as gone.
QPair<qint64, qint64> fileState(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || info.isSymLink()) return {-1, 0};
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

QString withoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

}  // namespace

HotFolders::HotFolders(QObject* parent) : QObject(parent) {
    processTimer.setSingleShot(true);
    directoryTimer.setSingleShot(true);
    clock.start();
    retryTimer.setInterval(2000);
    connect(&fileWatcher, &QFileSystemWatcher::directoryChanged, this, &HotFolders::onDirectoryChanged);
    connect(&processTimer, &QTimer::timeout, this, &HotFolders::onProcessTimer);
    connect(&directoryTimer, &QTimer::timeout, this, &HotFolders::onDirectoryTimer);
    connect(&retryTimer, &QTimer::timeout, this, &HotFolders::onRetryTimer);
    QTimer::singleShot(0, this, &HotFolders::start);
}

void HotFolders::setDelays(int quiet, int settle, int retry) {
    quietMs = quiet;
    settleMs = settle;
    retryTimer.setInterval(retry);
}

QStringList HotFolders::listMatchingFiles(const QString& folder) const {
    QStringList files;
    const QDir dir(folder);
    if (!dir.exists()) return files;
    for (const QFileInfo& info :
         dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort)) {
        if (!extensions.isEmpty() && !extensions.contains(info.suffix().toLower())) continue;
        files << withoutTrailingSlash(folder) + QLatin1Char('/') + info.fileName();
    }
    return files;
}

QStringList HotFolders::listSubfolders(const QString& folder) const {
    QStringList folders;
    const QDir dir(folder);
    if (!dir.exists()) return folders;
    for (const QFileInfo& info : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort))
        folders << withoutTrailingSlash(folder) + QLatin1Char('/') + info.fileName();
    return folders;
}

void HotFolders::takeSnapshot(const QStringList& folders) {
    snapshots.clear();
    for (const QString& folder : folders) snapshots.append({folder, listMatchingFiles(folder)});
}

void HotFolders::start() {
    QSettings* store = AppSettings::instance()->store();
    const QStringList folders = store->value(QStringLiteral("HotFolder/folders"), QStringList()).toStringList();
    const QByteArray recursive = store->value(QStringLiteral("HotFolder/recursive"), QByteArray()).toByteArray();
    extensions = store->value(QStringLiteral("HotFolder/extensions"), QStringList()).toStringList();
    QStringList paths;
    for (int i = 0; i < folders.size(); ++i) {
        const QString folder = QDir::fromNativeSeparators(folders.at(i));
        paths << folder;
        if (i >= recursive.size() || recursive.at(i) == 1) paths += listSubfolders(folder);
    }
    takeSnapshot(paths);
    // Links already there were never inputs; only those that arrive are logged.
    for (const QString& path : paths) reportLinks(path, true);
    missingFolders.clear();
    for (const QString& path : paths) {
        if (!QFileInfo(path).isDir()) {
            missingFolders << path;
            emit folderMissing(path);
        } else {
            fileWatcher.addPath(path);
        }
    }
    if (!missingFolders.isEmpty()) retryTimer.start();
}

void HotFolders::unwatchAll() {
    const QStringList watched = fileWatcher.directories() + fileWatcher.files();
    if (!watched.isEmpty()) fileWatcher.removePaths(watched);
    missingFolders.clear();
    retryTimer.stop();
    newFiles.clear();
    readyFiles.clear();
    settling.clear();
    reportedLinks.clear();
}

void HotFolders::ignoreOutput(const QString& path) {
    ignoredOutputs.insert(QDir::cleanPath(path));
    ignoredStems.insert(QFileInfo(path).completeBaseName());
}

void HotFolders::setOutputFolders(const QStringList& folders) {
    outputFolders.clear();
    for (const QString& f : folders) {
        if (f.isEmpty()) continue;
        const QString clean = withoutTrailingSlash(QDir::cleanPath(f));
        bool watched = false;
        for (const HotFolderSnapshot& s : snapshots) watched = watched || withoutTrailingSlash(s.folder) == clean;
        if (!watched) outputFolders << clean + QLatin1Char('/');
    }
}

bool HotFolders::isIgnored(const QString& path) const {
    const QString clean = QDir::cleanPath(path);
    if (ignoredOutputs.contains(clean)) return true;
    for (const QString& folder : outputFolders)
        if (clean.startsWith(folder)) return true;
    // The reduced copies written beside a result carry its name.
    const QString name = clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
    const int thumb = name.indexOf(QLatin1String("_thumb_"));
    if (thumb > 0 && ignoredStems.contains(name.left(thumb))) return true;
    return false;
}

void HotFolders::onDirectoryChanged(QString path) {
    // The scan is not put off by further changes, and files that are settling
    // keep being checked: a steady feed cannot hold every file back.
    if (!directoryTimer.isActive()) directoryTimer.start(quietMs);
    if (!changedFolders.contains(path)) changedFolders << path;
}

void HotFolders::reportLinks(const QString& folder, bool quietly) {
    const QDir dir(folder);
    const QDir::Filters filter = QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot;
    for (const QFileInfo& info : dir.entryInfoList(filter, QDir::NoSort)) {
        if (!info.isSymLink()) continue;
        const QString path = withoutTrailingSlash(folder) + QLatin1Char('/') + info.fileName();
        if (reportedLinks.contains(path)) continue;
        reportedLinks.insert(path);
        if (!quietly) emit linkSkipped(path);
    }
}

int HotFolders::checkInterval() const { return qBound(10, settleMs / 4, qMax(10, quietMs)); }

QStringList HotFolders::newFilesIn(const QString& folder, QStringList& known) {
    QStringList result;
    reportLinks(folder, false);
    const QStringList current = listMatchingFiles(folder);
    // Sets, not list searches: a folder of many files is looked at on every change.
    const QSet<QString> knownSet(known.begin(), known.end());
    QSet<QString> pending(newFiles.begin(), newFiles.end());
    pending.unite(QSet<QString>(readyFiles.begin(), readyFiles.end()));
    QSet<QString> seen;
    for (const QString& path : current) {
        if (knownSet.contains(path)) {
            seen.insert(path);
        } else if (isIgnored(path)) {
            // A result of ours: known from now on, never an input.
            known << path;
            seen.insert(path);
        } else if (!pending.contains(path)) {
            result << path;
        }
    }
    // A sub-folder made after watching began is not watched: its files are
    // found through changes of this folder, handed over once and then known
    // (takeNewFiles gives the folder a snapshot of its own).
    const QStringList watched = fileWatcher.directories();
    for (const QString& sub : listSubfolders(folder)) {
        if (watched.contains(sub)) continue;
        reportLinks(sub, false);
        QStringList* subKnown = nullptr;
        for (HotFolderSnapshot& snapshot : snapshots)
            if (snapshot.folder == sub) subKnown = &snapshot.files;
        const QStringList subFiles = listMatchingFiles(sub);
        if (subKnown) {
            const QSet<QString> present(subFiles.begin(), subFiles.end());
            for (int i = subKnown->size() - 1; i >= 0; --i)
                if (!present.contains(subKnown->at(i))) subKnown->removeAt(i);
        }
        const QSet<QString> subKnownSet = subKnown ? QSet<QString>(subKnown->begin(), subKnown->end()) : QSet<QString>();
        for (const QString& path : subFiles)
            if (!subKnownSet.contains(path) && !isIgnored(path) && !pending.contains(path)) result << path;
    }
    for (int i = known.size() - 1; i >= 0; --i)
        if (!seen.contains(known.at(i))) known.removeAt(i);
    return result;
}

void HotFolders::checkMissing(const QString& path) {
    if (QFileInfo(path).isDir() || missingFolders.contains(path)) return;
    for (const HotFolderSnapshot& s : snapshots)
        if (s.folder == path) {
            missingFolders << path;
            emit folderMissing(path);
            retryTimer.start();
            return;
        }
}

void HotFolders::onDirectoryTimer() {
    for (const QString& path : changedFolders) {
        checkMissing(path);
        for (HotFolderSnapshot& s : snapshots) {
            if (s.folder != path) continue;
            for (const QString& file : newFilesIn(path, s.files)) {
                newFiles << file;
                settling.insert(file, {fileState(file), clock.elapsed()});
            }
            break;
        }
    }
    changedFolders.clear();
    if (!newFiles.isEmpty() && !processTimer.isActive()) processTimer.start(checkInterval());
}

void HotFolders::onProcessTimer() {
    // Only files whose size and change time held still for the settle time
    // move on, each on its own: a copy in progress is not read half-written,
    // and files that settled do not wait for the others.
    const qint64 now = clock.elapsed();
    bool handed = false;
    for (int i = 0; i < newFiles.size();) {
        const QString file = newFiles.at(i);
        const QPair<qint64, qint64> state = fileState(file);
        SettlingFile& entry = settling[file];
        if (state.first < 0 || isIgnored(file)) {
            if (QFileInfo(file).isSymLink() && !reportedLinks.contains(file)) {
                reportedLinks.insert(file);
                emit linkSkipped(file);
            }
            settling.remove(file);
            newFiles.removeAt(i);
        } else if (state != entry.state) {
            entry = {state, now};
            ++i;
        } else if (now - entry.since >= settleMs) {
            settling.remove(file);
            readyFiles << newFiles.takeAt(i);
            handed = true;
        } else {
            ++i;
        }
    }
    if (!newFiles.isEmpty()) processTimer.start(checkInterval());
    if (handed) emit processNeeded();
}

QStringList HotFolders::takeNewFiles() {
    const QStringList result = readyFiles;
    readyFiles.clear();
    for (const QString& file : result) {
        const QString folder = file.left(file.lastIndexOf(QLatin1Char('/')));
        auto it = std::find_if(snapshots.begin(), snapshots.end(),
                               [&folder](const HotFolderSnapshot& s) { return s.folder == folder; });
        if (it != snapshots.end())
            it->files << file;
        else
            snapshots.append({folder, QStringList{file}});  // an unwatched sub-folder's first hand-over
    }
    return result;
}

void HotFolders::onRetryTimer() {
    for (int i = missingFolders.size() - 1; i >= 0; --i) {
        const QString path = missingFolders.at(i);
        if (!QFileInfo(path).isDir()) continue;
        missingFolders.removeAt(i);
        // What the returning folder holds counts as known: only files that
        // arrive from now on are new.
        for (HotFolderSnapshot& s : snapshots)
            if (s.folder == path) s.files = listMatchingFiles(path);
        fileWatcher.addPath(path);
        emit folderReturned(path);
    }
    if (missingFolders.isEmpty()) retryTimer.stop();
}
