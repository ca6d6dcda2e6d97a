#include "app/core/files/inputfile.h"

#include <QFile>

#include "lib/core/stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool openInputNoFollow(const QString& path, QFile* file) {
    // Non-blocking, so that a pipe put in a picture's place cannot hold the open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    const bool statted = ::fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        const int e = statted ? EINVAL : errno;  // a device, pipe or folder is no picture
        ::close(fd);
        errno = e;
        return false;
    }
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        errno = EIO;
        return false;
    }
    return true;
}

bool readInputNoFollow(const QString& path, QByteArray* bytes) {
    QFile file;
    if (!openInputNoFollow(path, &file)) return false;
    *bytes = file.readAll();
    return file.error() == QFileDevice::NoError;
}

namespace {

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString fileKindProblem(mode_t mode) {
    if (S_ISREG(mode)) return QString();
    if (S_ISDIR(mode)) return systemText(EISDIR);
    // The words an input of that kind gets from the library.
    return QStringLiteral("it is %1, not a regular file").arg(QLatin1String(streamFileKind(unsigned(mode))));
}

}  // namespace

QString regularFileProblem(const QString& path) {
    if (path.isEmpty()) return systemText(ENOENT);
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return systemText(errno);
    return fileKindProblem(st.st_mode);
}

bool openRegularFile(const QString& path, QFile* file, QString* problem) {
    // Asked first, so that no device is opened at all; the descriptor's own
    // kind is checked again in case the name changed meanwhile.
    QString why = regularFileProblem(path);
    if (why.isEmpty()) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat st;
        if (fd < 0) why = systemText(errno);
        else if (::fstat(fd, &st) != 0)
            why = systemText(errno);
        else
            why = fileKindProblem(st.st_mode);
        if (why.isEmpty()) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            if (file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return true;
            why = file->errorString();
        }
        if (fd >= 0) ::close(fd);
    }
    if (problem) *problem = why;
    return false;
}
