#include "app/platform/trash.h"

#include "app/platform/fileidentity.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Free names are searched this far; a trash holding more copies of one name
// is refused rather than searched for ever.
constexpr int kMaxNameAttempts = 100000;

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

void setReason(QString* reason, const QString& text) {
    if (reason) *reason = text;
}

// errno is taken by the caller before anything else can change it.
void setFailure(QString* reason, const QByteArray& path, int error) {
    setReason(reason, QStringLiteral("%1: %2").arg(QFile::decodeName(path), systemText(error)));
}

QByteArray parentOf(const QByteArray& path) {
    const int slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// A folder only this user may change: created 0700 when missing, refused
// when it is a link, no folder, or someone else's.
bool ensurePrivateFolder(const QByteArray& path, QString* reason) {
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        setFailure(reason, path, errno);
        return false;
    }
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        setReason(reason, QStringLiteral("%1 is not a private folder").arg(QFile::decodeName(path)));
        return false;
    }
    return true;
}

// Missing folders on the way are made private to the user, as the data folder
// itself would be.
bool makeFolderPath(const QByteArray& path, QString* reason) {
    struct stat st;
    if (::stat(path.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        setReason(reason, QStringLiteral("%1 is not a folder").arg(QFile::decodeName(path)));
        return false;
    }
    if (path != "/" && !makeFolderPath(parentOf(path), reason)) return false;
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        setFailure(reason, path, errno);
        return false;
    }
    return true;
}

bool ensureTrashLayout(const QByteArray& trash, QString* reason) {
    return ensurePrivateFolder(trash, reason) && ensurePrivateFolder(trash + "/files", reason) &&
           ensurePrivateFolder(trash + "/info", reason);
}

// The device of path, or of its nearest existing folder when it does not exist yet.
bool deviceOf(QByteArray path, dev_t* device) {
    struct stat st;
    while (::stat(path.constData(), &st) != 0) {
        if (path == "/") return false;
        path = parentOf(path);
    }
    *device = st.st_dev;
    return true;
}

// The top folder of the mount that holds folder.
QByteArray mountTop(QByteArray folder, dev_t device) {
    while (folder != "/") {
        const QByteArray up = parentOf(folder);
        struct stat st;
        if (::stat(up.constData(), &st) != 0 || st.st_dev != device) break;
        folder = up;
    }
    return folder;
}

// "name", then "stem_2.ext", "stem_3.ext", ..., each at most maxBytes long:
// a longer stem is cut at a character's start, the extension kept. The
// record of a name holds the whole original path, which a restore uses.
QByteArray candidateName(const QByteArray& name, int attempt, int maxBytes) {
    const QByteArray number = attempt == 1 ? QByteArray() : "_" + QByteArray::number(attempt);
    if (name.size() + number.size() <= maxBytes) {
        const int dot = name.lastIndexOf('.');
        return dot > 0 ? name.left(dot) + number + name.mid(dot) : name + number;
    }
    int dot = name.lastIndexOf('.');
    // An "extension" as long as a name is none.
    if (dot <= 0 || name.size() - dot > maxBytes / 4) dot = name.size();
    const QByteArray extension = name.mid(dot);
    int keep = maxBytes - int(extension.size()) - int(number.size());
    while (keep > 0 && (uint8_t(name.at(keep)) & 0xC0) == 0x80) --keep;
    return name.left(qMax(keep, 1)) + number + extension;
}

// The longest name a file of the folder may have, 255 where the system does not say.
int longestName(const QByteArray& folder) {
    const long most = ::pathconf(folder.constData(), _PC_NAME_MAX);
    return most > 0 && most < 4096 ? int(most) : 255;
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

QByteArray absoluteLocalPath(const QString& path) {
    return QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}
}  // namespace

QString homeTrashFolder() {
    QString data = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
    // Relative values are invalid by the base-folder rules and ignored.
    if (!data.startsWith(QLatin1Char('/'))) {
        const QString home = QFile::decodeName(qgetenv("HOME"));
        if (!home.startsWith(QLatin1Char('/'))) return QString();
        data = home + QStringLiteral("/.local/share");
    }
    return QDir::cleanPath(data + QStringLiteral("/Trash"));
}

QString topDirTrashFolder(const QString& topDir, QString* reason) {
    QByteArray top = QFile::encodeName(QDir::cleanPath(topDir));
    if (top == "/") top.clear();
    const QByteArray uid = QByteArray::number(qulonglong(::getuid()));
    // An administrator's shared ".Trash" counts only when it is a real folder
    // with the sticky bit; otherwise the per-user folder is used.
    struct stat st;
    const QByteArray shared = top + "/.Trash";
    if (::lstat(shared.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        QString sharedReason;
        if (ensureTrashLayout(shared + "/" + uid, &sharedReason)) return QFile::decodeName(shared + "/" + uid);
    }
    const QByteArray own = top + "/.Trash-" + uid;
    if (!ensureTrashLayout(own, reason)) return QString();
    return QFile::decodeName(own);
}

namespace {

// The record and the move of one file into trashFolder; with expected known,
// the file moved is checked and put back when it is not that one.
GuardedOutcome moveIntoTrash(const QString& path, const QString& trashFolder, const QString& topDir,
                             const FileIdentity& expected, QString* reason) {
    const QByteArray source = absoluteLocalPath(path);
    const QByteArray trash = QFile::encodeName(QDir::cleanPath(trashFolder));
    QByteArray recorded = source;
    if (!topDir.isEmpty()) {
        QByteArray top = QFile::encodeName(QDir::cleanPath(topDir));
        if (!top.endsWith('/')) top += '/';
        if (source.startsWith(top)) recorded = source.mid(top.size());
    }
    // The name's own bytes, escaped: a name that is no UTF-8 comes back as it was.
    const QByteArray info = "[Trash Info]\nPath=" + recorded.toPercentEncoding("/") + "\nDeletionDate=" +
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() +
                            "\n";
    const QByteArray name = source.mid(source.lastIndexOf('/') + 1);
    // The record's name is the file's with ".trashinfo" after it: both must fit.
    static const char kRecordSuffix[] = ".trashinfo";
    const int maxBytes =
        qMin(longestName(trash + "/info"), longestName(trash + "/files")) - int(sizeof kRecordSuffix - 1);
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const QByteArray candidate = candidateName(name, attempt, maxBytes);
        const QByteArray infoPath = trash + "/info/" + candidate + kRecordSuffix;
        const QByteArray target = trash + "/files/" + candidate;
        // The record is created first and exclusively: it reserves the name.
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            setFailure(reason, infoPath, errno);
            return GuardedOutcome::Failed;
        }
        int error = writeAll(fd, info) ? 0 : (errno ? errno : EIO);
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error != 0) {
            ::unlink(infoPath.constData());
            setFailure(reason, infoPath, error);
            return GuardedOutcome::Failed;
        }
        const QString moved = QFile::decodeName(target);
        if (!renameNoReplace(QFile::decodeName(source), moved)) {
            const int renameError = errno;
            ::unlink(infoPath.constData());
            // A file of that name without its record: the next name.
            if (renameError == EEXIST) continue;
            setReason(reason, systemText(renameError));
            return renameError == ENOENT && expected.known ? GuardedOutcome::Changed : GuardedOutcome::Failed;
        }
        if (!expected.known || identityAt(moved) == expected) return GuardedOutcome::Done;
        // Another file took the name just before the move: it goes back untouched.
        if (renameNoReplace(moved, QFile::decodeName(source))) {
            ::unlink(infoPath.constData());
        } else {
            setReason(reason, QStringLiteral("the file that took its place was moved to the trash as %1")
                                  .arg(QFile::decodeName(target)));
        }
        return GuardedOutcome::Changed;
    }
    setReason(reason, QStringLiteral("no free name in %1").arg(trashFolder));
    return GuardedOutcome::Failed;
}

}  // namespace

bool moveIntoTrashFolder(const QString& path, const QString& trashFolder, const QString& topDir, QString* reason) {
    return moveIntoTrash(path, trashFolder, topDir, identityAt(path), reason) == GuardedOutcome::Done;
}

GuardedOutcome moveFileToTrashIfStill(const QString& path, const FileIdentity& expected, QString* reason) {
    const QByteArray source = absoluteLocalPath(path);
    struct stat st;
    if (::lstat(source.constData(), &st) != 0) {
        setFailure(reason, source, errno);
        return expected.known && errno == ENOENT ? GuardedOutcome::Changed : GuardedOutcome::Failed;
    }
    const QString home = homeTrashFolder();
    if (home.isEmpty()) {
        setReason(reason, QStringLiteral("no trash folder: neither XDG_DATA_HOME nor HOME is an absolute path"));
        return GuardedOutcome::Failed;
    }
    const QByteArray homeTrash = QFile::encodeName(home);
    dev_t homeDevice;
    if (deviceOf(homeTrash, &homeDevice) && homeDevice == st.st_dev) {
        if (!makeFolderPath(parentOf(homeTrash), reason) || !ensureTrashLayout(homeTrash, reason))
            return GuardedOutcome::Failed;
        return moveIntoTrash(path, home, QString(), expected, reason);
    }
    // Another device: the trash at the top of the file's mount, so the move
    // stays a rename and nothing is copied.
    const QByteArray top = mountTop(parentOf(source), st.st_dev);
    const QString trash = topDirTrashFolder(QFile::decodeName(top), reason);
    if (trash.isEmpty()) return GuardedOutcome::Failed;
    return moveIntoTrash(path, trash, QFile::decodeName(top), expected, reason);
}

bool moveFileToTrash(const QString& path, QString* reason) {
    // What is there now is what goes: the check still keeps a file renamed
    // over it during the move.
    return moveFileToTrashIfStill(path, identityAt(path), reason) == GuardedOutcome::Done;
}
