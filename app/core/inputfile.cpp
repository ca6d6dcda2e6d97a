#include "app/core/inputfile.h"

#include <QFile>

#include <cerrno>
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
