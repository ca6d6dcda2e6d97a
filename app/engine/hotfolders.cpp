#include "app/engine/hotfolders.h"

#include "app/core/files/namecompare.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>


namespace {

// A file that went away, or was replaced by a link, reads as gone.
QPair<qint64, qint64> fileState(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || info.isSymLink()) return {-1, 0};
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

// How many settle times a file held back after an incomplete read may stay
// unchanged before its last try.
constexpr int kIncompleteWaits = 3;

// File times come from a coarser clock than ours: a file made just after a
// look at its folder may carry a time a little before it.
constexpr qint64 kFileClockSlackMs = 2000;

// The folder's entries one by one, never listed whole with their facts: a
// folder of thousands of files is looked at on every change.
template <typename Visit>
void forEachEntry(const QString& folder, QDir::Filters filters, const Visit& visit) {
    QDirIterator it(folder, filters | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        visit(it);
    }
}

QString withoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

}  // namespace

HotFolders::HotFolders(QSettings* store, QObject* parent) : QObject(parent), store(store) {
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
    const QString prefix = withoutTrailingSlash(folder) + QLatin1Char('/');
    forEachEntry(folder, QDir::Files | QDir::NoSymLinks, [&](const QDirIterator& it) {
        const QString name = it.fileName();
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        if (!extensions.isEmpty() && !extensions.contains(dot < 0 ? QString() : name.mid(dot + 1).toLower())) return;
        files << prefix + name;
    });
    return files;
}

QStringList HotFolders::listSubfolders(const QString& folder) const {
    QStringList folders;
    const QString prefix = withoutTrailingSlash(folder) + QLatin1Char('/');
    forEachEntry(folder, QDir::Dirs | QDir::NoSymLinks,
                 [&](const QDirIterator& it) { folders << prefix + it.fileName(); });
    return folders;
}

void HotFolders::takeSnapshot(const QStringList& folders) {
    snapshots.clear();
    for (const QString& folder : folders) snapshots.append({folder, listMatchingFiles(folder)});
}

bool HotFolders::folderIdentity(const QString& path, FolderIdentity* identity) {
    struct statx st;
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0 ||
        !S_ISDIR(st.stx_mode))
        return false;
    identity->device = (quint64(st.stx_dev_major) << 32) | st.stx_dev_minor;
    identity->inode = quint64(st.stx_ino);
    identity->born =
        (st.stx_mask & STATX_BTIME) ? qint64(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec : 0;
    return true;
}

bool HotFolders::arm(const QString& path) {
    const bool watching = fileWatcher.addPath(path) || fileWatcher.directories().contains(path);
    if (watching) armed.insert(path);
    return watching;
}

void HotFolders::start() {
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
    identities.clear();
    lastSeen.clear();
    armed.clear();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const QString& path : paths) {
        FolderIdentity identity;
        const bool present = folderIdentity(path, &identity);
        identities.insert(path, identity);
        lastSeen.insert(path, now);
        if (!present) {
            missingFolders << path;
            emit folderMissing(path);
        } else {
            arm(path);
        }
    }
    // The folders are looked at now and then: a folder moved away and made
    // again under its name may send no change at all.
    if (!paths.isEmpty()) retryTimer.start();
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
    identities.clear();
    lastSeen.clear();
    armed.clear();
    handedStates.clear();
    failedFiles.clear();
    incompleteFiles.clear();
    lastTries.clear();
}

void HotFolders::ignoreOutput(const QString& path) {
    // Only where a scan looks (a watched folder or a sub-folder of one) and
    // until a scan knows the file: a long run keeps no list of every result.
    const QString clean = QDir::cleanPath(path);
    const QString folder = clean.left(clean.lastIndexOf(QLatin1Char('/')));
    const QString parent = folder.left(folder.lastIndexOf(QLatin1Char('/')));
    bool scanned = false;
    for (const HotFolderSnapshot& s : snapshots) {
        const QString watched = withoutTrailingSlash(s.folder);
        scanned = scanned || watched == folder || watched == parent;
    }
    if (!scanned) return;
    ignoredOutputs.insert(clean);
    ignoredStems.insert(QFileInfo(path).completeBaseName());
}

void HotFolders::noteFailed(const QString& path) {
    const auto it = handedStates.constFind(path);
    if (it != handedStates.constEnd()) failedFiles.insert(path, it.value());
}

bool HotFolders::holdIncomplete(const QString& path) {
    if (lastTries.remove(path)) return false;
    const auto it = handedStates.constFind(path);
    if (it == handedStates.constEnd()) return false;
    incompleteFiles.insert(path, {it.value(), clock.elapsed()});
    if (!retryTimer.isActive()) retryTimer.start();
    return true;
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
    // A change may be the folder itself going away or being replaced.
    checkIdentity(path);
    // The scan is not put off by further changes, and files that are settling
    // keep being checked: a steady feed cannot hold every file back.
    if (!directoryTimer.isActive()) directoryTimer.start(quietMs);
    if (!changedFolders.contains(path)) changedFolders << path;
}

bool HotFolders::isHandedOver(const QString& path) const {
    if (readyFiles.contains(path)) return true;
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
    for (const HotFolderSnapshot& s : snapshots)
        if (withoutTrailingSlash(s.folder) == folder && s.files.contains(path)) return true;
    return false;
}

void HotFolders::reportLinks(const QString& folder, bool quietly) {
    const QString prefix = withoutTrailingSlash(folder) + QLatin1Char('/');
    forEachEntry(folder, QDir::AllEntries | QDir::System | QDir::Hidden, [&](const QDirIterator& it) {
        if (!it.fileInfo().isSymLink()) return;
        const QString path = prefix + it.fileName();
        if (reportedLinks.contains(path)) return;
        reportedLinks.insert(path);
        // A file handed over and then swapped for a link is refused, and
        // said so, by the batch that opens it: one line, not two.
        if (!quietly && !isHandedOver(path)) emit linkSkipped(path);
    });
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
            ignoredOutputs.remove(QDir::cleanPath(path));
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
        for (const QString& path : subFiles) {
            if (subKnownSet.contains(path) || pending.contains(path)) continue;
            if (!isIgnored(path)) {
                result << path;
                continue;
            }
            // A result of ours, known from now on like those of the folder itself.
            if (!subKnown) {
                snapshots.append({sub, QStringList()});
                subKnown = &snapshots.last().files;
            }
            *subKnown << path;
            ignoredOutputs.remove(QDir::cleanPath(path));
        }
    }
    for (int i = known.size() - 1; i >= 0; --i)
        if (!seen.contains(known.at(i))) known.removeAt(i);
    return result;
}

bool HotFolders::checkIdentity(const QString& path) {
    const auto known = identities.constFind(path);
    if (known == identities.constEnd() || missingFolders.contains(path)) return false;
    FolderIdentity now;
    if (!folderIdentity(path, &now)) {
        missingFolders << path;
        fileWatcher.removePath(path);
        armed.remove(path);
        emit folderMissing(path);
        retryTimer.start();
        return false;
    }
    const bool watching = fileWatcher.directories().contains(path);
    if (now == known.value() && (watching || !armed.contains(path))) {
        lastSeen.insert(path, QDateTime::currentMSecsSinceEpoch());
        // A watch the system refused before is tried again.
        if (!watching) arm(path);
        return true;
    }
    // Another folder stands under the name (removed and made again, or moved
    // away and replaced; a watch the system dropped says the old one went):
    // the old one is no longer watched, the new one is.
    emit folderMissing(path);
    fileWatcher.removePath(path);
    armed.remove(path);
    rearm(path, now);
    return true;
}

void HotFolders::rearm(const QString& path, const FolderIdentity& identity) {
    identities.insert(path, identity);
    const qint64 since = lastSeen.value(path) - kFileClockSlackMs;
    lastSeen.insert(path, QDateTime::currentMSecsSinceEpoch());
    QSet<QString> pending(newFiles.begin(), newFiles.end());
    pending.unite(QSet<QString>(readyFiles.begin(), readyFiles.end()));
    for (HotFolderSnapshot& s : snapshots) {
        if (s.folder != path) continue;
        // What the folder held before the old one was last seen is no news
        // (a folder back from an unmounted disk); what came since is.
        s.files.clear();
        for (const QString& file : listMatchingFiles(path)) {
            if (isIgnored(file) || QFileInfo(file).lastModified().toMSecsSinceEpoch() < since)
                s.files << file;
            else if (!pending.contains(file))
                queueFile(file);
        }
    }
    reportLinks(path, true);
    arm(path);
    emit folderReturned(path);
    if (!newFiles.isEmpty() && !processTimer.isActive()) processTimer.start(checkInterval());
}

void HotFolders::queueFile(const QString& path) {
    newFiles << path;
    settling.insert(path, {fileState(path), clock.elapsed()});
}

void HotFolders::onDirectoryTimer() {
    for (const QString& path : changedFolders) {
        checkIdentity(path);
        for (HotFolderSnapshot& s : snapshots) {
            if (s.folder != path) continue;
            for (const QString& file : newFilesIn(path, s.files)) queueFile(file);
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
    QStringList result = readyFiles;
    readyFiles.clear();
    // Files that settled together are converted, and numbered, in the order the input list shows names in.
    std::stable_sort(result.begin(), result.end(),
                     [](const QString& a, const QString& b) { return fileNameOrder(a, b) < 0; });
    // Kept for this hand-over only: a failure of one of its files is told
    // before the next hand-over.
    handedStates.clear();
    // A last try counts for the hand-over it is part of only.
    for (auto it = lastTries.begin(); it != lastTries.end();)
        it = result.contains(*it) ? std::next(it) : lastTries.erase(it);
    for (const QString& file : result) {
        handedStates.insert(file, fileState(file));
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
        FolderIdentity identity;
        if (!folderIdentity(path, &identity)) continue;
        missingFolders.removeAt(i);
        rearm(path, identity);
    }
    const QStringList folders = identities.keys();
    for (const QString& path : folders) checkIdentity(path);
    recheckFailed();
    if (identities.isEmpty() && incompleteFiles.isEmpty()) retryTimer.stop();
}

void HotFolders::recheckFailed() {
    // A file held back after an incomplete read goes round again: at once
    // through settling when it changed, else after a further wait as a last
    // try. A writer that pauses for long is thus not taken for a broken file.
    const qint64 now = clock.elapsed();
    for (auto it = incompleteFiles.begin(); it != incompleteFiles.end();) {
        const QString path = it.key();
        const FileState state = fileState(path);
        const bool changed = state != it.value().state;
        if (!changed && now - it.value().since < kIncompleteWaits * qint64(settleMs)) {
            ++it;
            continue;
        }
        it = incompleteFiles.erase(it);
        if (state.first < 0 || newFiles.contains(path) || readyFiles.contains(path)) continue;
        if (!changed) lastTries.insert(path);
        const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
        for (HotFolderSnapshot& s : snapshots)
            if (s.folder == folder) s.files.removeAll(path);
        queueFile(path);
    }

    // Appending to a file changes nothing the folder's watch reports: the
    // failed files are looked at here.
    for (auto it = failedFiles.begin(); it != failedFiles.end();) {
        const QString path = it.key();
        const FileState state = fileState(path);
        if (state == it.value()) {
            ++it;
            continue;
        }
        it = failedFiles.erase(it);
        if (state.first < 0 || newFiles.contains(path) || readyFiles.contains(path)) continue;
        const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
        for (HotFolderSnapshot& s : snapshots)
            if (s.folder == folder) s.files.removeAll(path);
        queueFile(path);
    }
    if (!newFiles.isEmpty() && !processTimer.isActive()) processTimer.start(checkInterval());
}
