#include "app/platform/fileidentity.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QPair>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileIdentity identityOf(const struct stat& st) {
    FileIdentity id;
    id.known = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = qint64(st.st_size);
    id.modifiedSeconds = qint64(st.st_mtim.tv_sec);
    id.modifiedNanoseconds = qint64(st.st_mtim.tv_nsec);
    return id;
}

QByteArray folderOf(const QByteArray& path) {
    const int slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// A name beside path that no one else uses: the file is checked there.
QByteArray privateBeside(const QByteArray& path) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray unique;
    for (int i = 0; i < 6; ++i) unique += kLetters[QRandomGenerator::global()->bounded(62)];
    return folderOf(path) + "/.brimsel-removing." + unique;
}

bool renameBytes(const QByteArray& from, const QByteArray& to, unsigned int flags) {
    return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), flags) == 0;
}

}  // namespace

bool FileIdentity::sameFile(const FileIdentity& o) const {
    return known && o.known && device == o.device && inode == o.inode;
}

bool FileIdentity::operator==(const FileIdentity& o) const {
    if (!known || !o.known) return known == o.known;
    return sameFile(o) && size == o.size && modifiedSeconds == o.modifiedSeconds &&
           modifiedNanoseconds == o.modifiedNanoseconds;
}

FileIdentity identityAt(const QString& path) {
    struct stat st;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0) return FileIdentity();
    return identityOf(st);
}

FileIdentity identityThrough(const QString& path) {
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return FileIdentity();
    return identityOf(st);
}

FileIdentity identityOfDescriptor(int fd) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return FileIdentity();
    return identityOf(st);
}

bool sameEntry(const QString& a, const QString& b) {
    const int slashA = a.lastIndexOf(QLatin1Char('/')), slashB = b.lastIndexOf(QLatin1Char('/'));
    if (a.mid(slashA + 1) != b.mid(slashB + 1)) return false;
    const QString folderA = slashA < 0 ? QStringLiteral(".") : slashA == 0 ? QStringLiteral("/") : a.left(slashA);
    const QString folderB = slashB < 0 ? QStringLiteral(".") : slashB == 0 ? QStringLiteral("/") : b.left(slashB);
    return identityThrough(folderA).sameFile(identityThrough(folderB));
}

namespace {

QString keyOf(const FileIdentity& id) { return QStringLiteral("%1:%2").arg(quint64(id.device)).arg(quint64(id.inode)); }

}  // namespace

QString sameFileKey(const QString& path) {
    const FileIdentity id = identityThrough(path);
    return id.known ? keyOf(id) : QString();
}

QStringList oneEntryPerFile(const QStringList& paths) {
    // A link as the last part of a path is never read (inputs are not
    // followed): the file itself, named any other way, is the one kept,
    // wherever it stands in the list.
    QSet<QString> named;
    for (const QString& path : paths) {
        const FileIdentity own = identityAt(path);
        const FileIdentity id = identityThrough(path);
        if (id.known && own.sameFile(id)) named.insert(keyOf(id));
    }
    QStringList out;
    QSet<QString> seen;
    for (const QString& path : paths) {
        const FileIdentity id = identityThrough(path);
        if (id.known) {
            const QString key = keyOf(id);
            const bool link = !identityAt(path).sameFile(id);
            if (link && named.contains(key)) continue;
            if (seen.contains(key)) continue;
            seen.insert(key);
        }
        out << path;
    }
    return out;
}

bool renameNoReplace(const QString& from, const QString& to) {
    return renameBytes(QFile::encodeName(from), QFile::encodeName(to), RENAME_NOREPLACE);
}

GuardedOutcome removeIfStill(const QString& path, const FileIdentity& expected, QString* kept) {
    if (!expected.known) return GuardedOutcome::Changed;
    const QByteArray target = QFile::encodeName(path);
    QByteArray aside;
    for (int attempt = 0;; ++attempt) {
        aside = privateBeside(target);
        if (renameBytes(target, aside, RENAME_NOREPLACE)) break;
        if (errno == ENOENT) return GuardedOutcome::Changed;  // gone already: nothing of it is removed
        if (errno != EEXIST || attempt >= 100) return GuardedOutcome::Failed;
    }
    struct stat st;
    if (::lstat(aside.constData(), &st) == 0 && identityOf(st) == expected) {
        if (::unlink(aside.constData()) == 0) return GuardedOutcome::Done;
        const int error = errno;
        renameBytes(aside, target, RENAME_NOREPLACE);
        errno = error;
        return GuardedOutcome::Failed;
    }
    // Another file took the name just before: it goes back untouched.
    if (!renameBytes(aside, target, RENAME_NOREPLACE) && kept) *kept = QFile::decodeName(aside);
    return GuardedOutcome::Changed;
}

GuardedOutcome replaceIfStill(const QString& fromPath, const QString& toPath, const FileIdentity& expected) {
    const QByteArray from = QFile::encodeName(fromPath), to = QFile::encodeName(toPath);
    if (!expected.known) {
        if (renameBytes(from, to, RENAME_NOREPLACE)) return GuardedOutcome::Done;
        return errno == EEXIST ? GuardedOutcome::Changed : GuardedOutcome::Failed;
    }
    if (!renameBytes(from, to, RENAME_EXCHANGE)) {
        if (errno == ENOENT) {
            // The target went meanwhile: nothing there is lost.
            if (renameBytes(from, to, RENAME_NOREPLACE)) return GuardedOutcome::Done;
            return errno == EEXIST ? GuardedOutcome::Changed : GuardedOutcome::Failed;
        }
        if (errno != EINVAL && errno != ENOSYS) return GuardedOutcome::Failed;
        // A file system without the exchange: the check comes just before the rename.
        if (identityAt(toPath) != expected) return GuardedOutcome::Changed;
        return std::rename(from.constData(), to.constData()) == 0 ? GuardedOutcome::Done : GuardedOutcome::Failed;
    }
    // from now holds what was at the target.
    struct stat st;
    if (::lstat(from.constData(), &st) != 0 || identityOf(st) != expected) {
        renameBytes(from, to, RENAME_EXCHANGE);
        return GuardedOutcome::Changed;
    }
    if (::unlink(from.constData()) != 0) {
        const int error = errno;
        renameBytes(from, to, RENAME_EXCHANGE);
        errno = error;
        return GuardedOutcome::Failed;
    }
    return GuardedOutcome::Done;
}
