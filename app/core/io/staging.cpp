#include "app/core/io/staging.h"

#include "app/core/io/outputguard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A fixed prefix and suffix mark the temporary files as ours, and the id of
// the process that writes them tells a live run's files from those a killed
// run left behind: only the latter are removed later.
const char kTemporaryPrefix[] = ".brimsel-";
const char kTemporarySuffix[] = ".part";

// What goes between the target's name and the unique part: this process's id.
QString ownerMark() { return QLatin1Char('.') + QString::number(qint64(::getpid())); }
}  // namespace

// Writing goes to a private name in the target folder; only a complete file replaces the target.
QString temporaryBeside(const QString& path) {
    const QFileInfo target(path);
    // Room for the prefix, the unique part and the suffix within a name's 255 bytes.
    QString base = target.fileName();
    while (QFile::encodeName(base).size() > 200) base.chop(1);
    QString name;
    int openErrno = 0;
    // Made here, not through Qt's temporary file, whose failures may leave no
    // reason: a folder another batch removed meanwhile must say ENOENT.
    QByteArray pattern = QFile::encodeName(target.absolutePath() + QLatin1Char('/') + QLatin1String(kTemporaryPrefix) +
                                           base + ownerMark() + QStringLiteral(".XXXXXX") +
                                           QLatin1String(kTemporarySuffix));
    // A process ending at once removes it; one that is ending writes nothing more.
    const bool open = makePartialOutput(
        [&] {
            const int fd = ::mkostemps(pattern.data(), int(std::strlen(kTemporarySuffix)), O_CLOEXEC);
            if (fd < 0) {
                openErrno = errno;
                return QString();
            }
            ::close(fd);
            return QFile::decodeName(pattern);
        },
        &name);
    if (!open) openErrno = EINTR;
    // A folder that cannot take the file says why.
    if (name.isEmpty()) errno = openErrno;
    return name;
}

namespace {

// One look at the folder: the levels that are missing are made (and added
// to made), and a file is written and removed.
int folderTakesFilesOnce(const QString& path, QStringList* made) {
    QStringList missing;
    for (QString at = path;;) {
        const QFileInfo info(at);
        if (info.exists()) {
            if (!info.isDir()) return ENOTDIR;
            break;
        }
        const QString above = info.absolutePath();
        if (above == at) return ENOENT;
        missing.prepend(at);
        at = above;
    }
    int error = 0;
    for (const QString& level : qAsConst(missing)) {
        if (::mkdir(QFile::encodeName(level).constData(), 0777) != 0) {
            // Another batch made it in the meantime: it is used, and not ours to remove.
            if (errno == EEXIST && QFileInfo(level).isDir()) continue;
            error = errno;
            break;
        }
        made->append(level);
    }
    if (error == 0) {
        // Access bits say nothing of /proc, /sys or a full quota: a real file does.
        const QString probe = temporaryBeside(path + QStringLiteral("/probe"));
        if (probe.isEmpty()) error = errno ? errno : EIO;
        else QFile::remove(probe);
    }
    return error;
}

}  // namespace

namespace {
// The levels the checks made while a CheckedFolderKeeper lives; guarded by
// folderTakesFilesError's own lock.
QStringList* g_keptLevels = nullptr;
std::mutex g_checkMutex;

void removeDeepestFirst(QStringList made) {
    // Deepest first; a level another batch still uses is not empty and stays.
    std::sort(made.begin(), made.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& level : qAsConst(made)) ::rmdir(QFile::encodeName(level).constData());
}
}  // namespace

CheckedFolderKeeper::CheckedFolderKeeper() {
    const std::lock_guard<std::mutex> lock(g_checkMutex);
    if (!g_keptLevels) {
        g_keptLevels = new QStringList;
        owner = true;
    }
}

CheckedFolderKeeper::~CheckedFolderKeeper() {
    if (owner) releaseCheckedFolders();
}

void releaseCheckedFolders() {
    const std::lock_guard<std::mutex> lock(g_checkMutex);
    std::unique_ptr<QStringList> kept(g_keptLevels);
    g_keptLevels = nullptr;
    if (kept) removeDeepestFirst(*kept);
}

int folderTakesFilesError(const QString& folder) {
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // Batches started together into the same new folders make and remove
    // levels under each other's feet. Those of this process look one at a
    // time; against those of other processes, a level that vanished or
    // appeared between the look and the step is looked at again, and the
    // levels a batch made stay until its last look, so that only another
    // batch's end can fail a look.
    const std::lock_guard<std::mutex> lock(g_checkMutex);
    constexpr int kLooks = 8;
    QStringList made;
    int error = 0;
    for (int look = 0; look < kLooks; ++look) {
        error = folderTakesFilesOnce(path, &made);
        if (error != ENOENT && error != EEXIST && error != ENOTDIR) break;
    }
    // A folder that takes files is made again by the batch's first save:
    // kept instead while a keeper lives (removing a folder costs more than
    // making it on a file system that discards freed blocks).
    if (g_keptLevels && error == 0) *g_keptLevels << made;
    else removeDeepestFirst(made);
    return error;
}

qint64 temporaryOwner(const QString& fileName) {
    static const QRegularExpression pattern(QStringLiteral("^%1.*\\.([1-9][0-9]{0,9})\\.[A-Za-z0-9]{6}%2$")
                                                .arg(QRegularExpression::escape(QLatin1String(kTemporaryPrefix)),
                                                     QRegularExpression::escape(QLatin1String(kTemporarySuffix))));
    const QRegularExpressionMatch match = pattern.match(fileName);
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

bool isOurTemporaryName(const QString& fileName) { return temporaryOwner(fileName) != 0; }

namespace {
// Whether the process that wrote a temporary file has ended. A process we
// may not signal (another user's) is alive; so is this one.
bool ownerEnded(qint64 pid) {
    if (pid <= 0 || pid == qint64(::getpid()) || pid > qint64(std::numeric_limits<pid_t>::max())) return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}
}  // namespace

namespace {
// The names in the folder that have our temporaries' prefix and suffix, links
// left out. Read straight from the folder: a name filter of Qt's would build
// a regular expression for each sweep.
QStringList temporaryNamesIn(const QString& folder) {
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return names;
    const size_t prefix = std::strlen(kTemporaryPrefix);
    const size_t suffix = std::strlen(kTemporarySuffix);
    while (const dirent* entry = ::readdir(dir)) {
        const size_t length = std::strlen(entry->d_name);
        if (length < prefix + suffix || std::strncmp(entry->d_name, kTemporaryPrefix, prefix) != 0 ||
            std::strcmp(entry->d_name + length - suffix, kTemporarySuffix) != 0)
            continue;
        bool link = entry->d_type == DT_LNK;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            link = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode);
        }
        if (!link) names << QFile::decodeName(entry->d_name);
    }
    ::closedir(dir);
    return names;
}
}  // namespace

int removeStaleTemporaries(const QString& folder, const QDateTime& before) {
    int removed = 0;
    const QDir dir(folder);
    // Private folders hold the files of a result of several files.
    const QStringList names = temporaryNamesIn(folder);
    for (const QString& name : names) {
        const QFileInfo file(dir.filePath(name));
        // Another batch's file in the making, or a user's file of a like name, stays.
        if (!ownerEnded(temporaryOwner(name)) || file.lastModified() >= before) continue;
        if (file.isDir() ? QDir(file.filePath()).removeRecursively() : QFile::remove(file.filePath())) ++removed;
    }
    return removed;
}

namespace {

// The umask noted at start-up, -1 until then.
std::atomic<int> g_startUmask{-1};

// The process's umask, read without changing it (other threads create files).
mode_t processUmask() {
    const int noted = g_startUmask.load(std::memory_order_relaxed);
    if (noted >= 0) return mode_t(noted);
    static const mode_t mask = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly))
            for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
                if (line.startsWith("Umask:")) {
                    bool ok = false;
                    const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                    if (ok) return mode_t(value & 0777);
                }
        // Before any batch thread runs, setting it and back is harmless.
        const mode_t old = ::umask(022);
        ::umask(old);
        return old;
    }();
    return mask;
}

}  // namespace

void noteProcessUmask() {
    const mode_t old = ::umask(022);
    ::umask(old);
    g_startUmask.store(int(old & 0777), std::memory_order_relaxed);
}

mode_t outputFileMode(const QString& path) {
    // The entry itself: a link (or anything else that is no regular file)
    // lends the result nothing, nor does what it points to.
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
    return 0666 & ~processUmask();
}

// Puts a finished temporary file in place of the target, with the mode of
// the regular file it replaces, else a new file's.
bool replaceWith(const QString& temp, const QString& path, const FileIdentity* expected, bool* changed) {
    const QFileInfo written(temp);
    if (written.size() <= 0) {
        // Gone with its folder, say: the system's reason is that it is not there.
        errno = written.exists() ? 0 : ENOENT;
        return false;
    }
    ::chmod(QFile::encodeName(temp).constData(), outputFileMode(path));
    return commitPartialOutput(temp, [&] {
        if (!expected)
            return std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) == 0;
        const GuardedOutcome outcome = replaceIfStill(temp, path, *expected);
        if (outcome == GuardedOutcome::Changed && changed) *changed = true;
        return outcome == GuardedOutcome::Done;
    });
}

bool removePartial(const QString& temp) {
    forgetPartialOutput(temp);
    return QFile::remove(temp);
}

// A new private folder beside path for the files of one result; empty when
// none can be made.
QString stagingFolderBeside(const QString& path) {
    const QFileInfo target(path);
    QString base = target.fileName();
    while (QFile::encodeName(base).size() > 200) base.chop(1);
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString unique;
        for (int i = 0; i < 6; ++i) unique += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(62)]);
        const QString folder = target.absolutePath() + QLatin1Char('/') + QLatin1String(kTemporaryPrefix) + base +
                               ownerMark() + QLatin1Char('.') + unique + QLatin1String(kTemporarySuffix);
        int madeErrno = 0;
        QString made;
        const bool open = makePartialOutput(
            [&] {
                if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0) return folder;
                madeErrno = errno;
                return QString();
            },
            &made);
        if (!open) {
            errno = EINTR;
            return QString();
        }
        if (!made.isEmpty()) return made;
        errno = madeErrno;
        if (errno != EEXIST) return QString();
    }
    return QString();
}

bool commitStaged(StagedOutput* staged, int* replaced) {
    if (replaced) *replaced = 0;
    if (staged->staged.isEmpty()) return false;
    if (staged->folder.isEmpty()) {
        if (replaced && QFileInfo::exists(staged->targets.first())) *replaced = 1;
        if (replaceWith(staged->staged.first(), staged->targets.first(), staged->guarded ? &staged->expected : nullptr,
                        &staged->targetChanged))
            return true;
        const int failureErrno = errno;
        if (!staged->targetChanged) dropStaged(staged);
        errno = failureErrno;
        return false;
    }
    int existed = 0;
    const bool done = commitPartialOutput(staged->folder, [&] {
        // The files replaced wait in the private folder until every new one is in place.
        QList<QPair<QString, QString>> moved, asides;
        bool ok = true;
        int i = 0;
        for (; i < staged->targets.size(); ++i) {
            const QString& target = staged->targets.at(i);
            const QFileInfo old(target);
            ::chmod(QFile::encodeName(staged->staged.at(i)).constData(), outputFileMode(target));
            if (staged->guarded) {
                // Only what was there when the result was named is replaced:
                // it is set aside and checked there; a file that appeared
                // where there was none stays where it is.
                const FileIdentity expected = staged->expectedFiles.value(target);
                if (expected.known) {
                    const QString aside = staged->folder + QStringLiteral("/replaced-%1").arg(i);
                    if (std::rename(QFile::encodeName(target).constData(), QFile::encodeName(aside).constData()) == 0) {
                        asides.append({aside, target});
                        ++existed;
                        if (identityAt(aside) != expected) {
                            staged->targetChanged = true;
                            ok = false;
                            break;
                        }
                    } else if (errno != ENOENT) {  // one gone meanwhile is simply taken
                        ok = false;
                        break;
                    }
                }
                ok = renameNoReplace(staged->staged.at(i), target);
                if (!ok) {
                    if (errno == EEXIST) staged->targetChanged = true;
                    break;
                }
                moved.append({target, staged->staged.at(i)});
                continue;
            }
            if (old.exists() || old.isSymLink()) {
                const QString aside = staged->folder + QStringLiteral("/replaced-%1").arg(i);
                ok = std::rename(QFile::encodeName(target).constData(), QFile::encodeName(aside).constData()) == 0;
                if (!ok) break;
                asides.append({aside, target});
                ++existed;
            }
            ok = std::rename(QFile::encodeName(staged->staged.at(i)).constData(),
                             QFile::encodeName(target).constData()) == 0;
            if (!ok) break;
            moved.append({target, staged->staged.at(i)});
        }
        if (!ok) {
            // All or none: what went in goes back, and so do the files it replaced.
            const int failureErrno = errno;
            staged->failedFile = staged->targets.at(i);
            for (const auto& m : moved)
                std::rename(QFile::encodeName(m.first).constData(), QFile::encodeName(m.second).constData());
            for (const auto& a : asides)
                std::rename(QFile::encodeName(a.first).constData(), QFile::encodeName(a.second).constData());
            existed = 0;
            errno = failureErrno;
        }
        return ok;
    });
    const int failureErrno = errno;
    if (done || !staged->targetChanged) dropStaged(staged);
    errno = failureErrno;
    if (replaced) *replaced = existed;
    return done;
}

void dropStaged(StagedOutput* staged) {
    if (!staged->folder.isEmpty()) {
        forgetPartialOutput(staged->folder);
        QDir(staged->folder).removeRecursively();
    } else {
        for (const QString& file : qAsConst(staged->staged)) removePartial(file);
    }
    staged->staged.clear();
    staged->folder.clear();
}
