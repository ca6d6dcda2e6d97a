/*
 * Captures a file's times, attribute bits and identity in the constructor and writes part of them
 * to another file in apply(). Times are held as 100-nanosecond ticks and cross to and from the
 * system's seconds and nanoseconds through fileTimeFromUnix and fileTimeToUnix. Two values mark
 * what was not captured, a time of 0 and attributes of 0xFFFFFFFF, and they are tested before use.
 */
#include "app/core/files/fileattribute.h"

#include "app/core/settings/appsettings.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr qint64 kEpochGapSeconds = 11644473600LL;
constexpr qint64 kTicksPerSecond = 10000000LL;
constexpr int kLongPathLimit = 255;

}  // namespace

QString windowsLongPathForm(const QString& path) {
    QString native = path;
    native.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (native.size() >= kLongPathLimit) native.prepend(QLatin1String("\\\\?\\"));
    return native;
}

QString longPathForm(const QString& path) {
#ifdef Q_OS_WIN
    return windowsLongPathForm(path);
#else
    return path;
#endif
}

qint64 fileTimeFromUnix(qint64 seconds, qint64 nanoseconds) {
    // Unix second 0 becomes 116444736000000000; digits below 100 nanoseconds are lost.
    return (seconds + kEpochGapSeconds) * kTicksPerSecond + nanoseconds / 100;
}

void fileTimeToUnix(qint64 fileTime, qint64* seconds, qint64* nanoseconds) {
    const qint64 unixTicks = fileTime - kEpochGapSeconds * kTicksPerSecond;
    // Division truncates towards zero, so one tick before 1970 first gives s = 0 and rest = -1;
    // the correction below turns that into -1 second and 999999900 nanoseconds.
    qint64 s = unixTicks / kTicksPerSecond;
    qint64 rest = unixTicks % kTicksPerSecond;
    if (rest < 0) {  // before 1970: keep the fraction positive
        rest += kTicksPerSecond;
        --s;
    }
    *seconds = s;
    *nanoseconds = rest * 100;
}

// m_path is declared before m_identity, so it is already set when identityAt reads it. When statx
// fails the initial values stay, and apply() then does nothing.
MyFileAttribute::MyFileAttribute(const QString& path) : m_path(longPathForm(path)), m_identity(identityAt(m_path)) {
    const QByteArray local = QFile::encodeName(m_path);
    struct statx st;
    if (statx(AT_FDCWD, local.constData(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
        debugPrintf("MyFileAttribute ERROR %d \n", errno);
        return;
    }
    m_access = fileTimeFromUnix(st.stx_atime.tv_sec, st.stx_atime.tv_nsec);
    m_write = fileTimeFromUnix(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    // Not every file system records a birth time.
    if (st.stx_mask & STATX_BTIME) m_creation = fileTimeFromUnix(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);

    quint32 attributes = 0;
    // The usual mapping of file servers: no owner write permission is read-only.
    if (!(st.stx_mode & S_IWUSR)) attributes |= AttrReadOnly;
    if (S_ISDIR(st.stx_mode)) attributes |= AttrDirectory;
    // Without a slash lastIndexOf gives -1, and the whole path is tested as the name.
    const int slash = m_path.lastIndexOf(QLatin1Char('/'));
    if (m_path.midRef(slash + 1).startsWith(QLatin1Char('.'))) attributes |= AttrHidden;
    m_attributes = attributes ? attributes : quint32(AttrNormal);
}

bool MyFileAttribute::isReadOnly() const {
    // The unknown value has every bit set, the read-only bit included, so it must be ruled out
    // first.
    return m_attributes != 0xFFFFFFFFu && (m_attributes & AttrReadOnly);
}

void MyFileAttribute::apply(const QString& target, int bits) const {
    if (m_attributes == 0xFFFFFFFFu) return;
    const QByteArray local = QFile::encodeName(longPathForm(target));
    if (bits & ApplyAttributes) {
        // Only the read-only bit has a counterpart here; hidden is part of the name.
        struct stat st;
        if (stat(local.constData(), &st) == 0) {
            // Keeps the permission bits and drops the file type: a read-only source turns 0664
            // into 0444, any other turns 0444 into 0644.
            mode_t mode = st.st_mode & 07777;
            if (m_attributes & AttrReadOnly)
                mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
            else
                mode |= S_IWUSR;
            chmod(local.constData(), mode);
        }
    }
    if (!(bits & (ApplyAccessWrite | ApplyAllTimes))) return;
    // Opening for writing first keeps the times of a target without write access.
    const int fd = open(local.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;
    struct timespec times[2];
    const qint64 captured[2] = {m_access, m_write};
    for (int i = 0; i < 2; ++i) {
        // UTIME_OMIT leaves this one time of the target as it is, so an unknown time is not
        // written as a date in 1601.
        if (captured[i] == 0) {
            times[i].tv_sec = 0;
            times[i].tv_nsec = UTIME_OMIT;
            continue;
        }
        qint64 s, ns;
        fileTimeToUnix(captured[i], &s, &ns);
        times[i].tv_sec = time_t(s);
        times[i].tv_nsec = long(ns);
    }
    futimens(fd, times);
    close(fd);
}
