#pragma once
// The attributes and the three times of one file, captured before a
// conversion and later put on its output ("keep dates").
#include <QString>
#include <QtGlobal>

#include "app/platform/fileidentity.h"

// Windows path rule: backslash separators, and the "\\?\" prefix from 255
// characters on so that the wide file calls accept the path.
QString windowsLongPathForm(const QString& path);
// The form the file-system calls of this platform take: the Windows rule on
// Windows, the path unchanged elsewhere.
QString longPathForm(const QString& path);

// File times are 100-nanosecond units since 1601-01-01 UTC, as NTFS stores
// them; 0 means unknown.
qint64 fileTimeFromUnix(qint64 seconds, qint64 nanoseconds);
void fileTimeToUnix(qint64 fileTime, qint64* seconds, qint64* nanoseconds);

class MyFileAttribute {
public:
    enum ApplyBits {
        ApplyAttributes = 1,  // the read-only bit
        ApplyAccessWrite = 2,  // last-access and last-write times
        ApplyAllTimes = 4,  // those and the creation time
    };
    // Attribute bits in the Windows sense.
    enum AttributeBits : quint32 {
        AttrReadOnly = 0x1,
        AttrHidden = 0x2,
        AttrDirectory = 0x10,
        AttrNormal = 0x80,
    };

    explicit MyFileAttribute(const QString& path);

    // Puts the captured values on another file. Silent on failure: a target
    // that is missing or not writable keeps its own values. This file system
    // cannot set a creation time, so ApplyAllTimes sets the same two times as
    // ApplyAccessWrite.
    void apply(const QString& target, int bits) const;
    bool isReadOnly() const;

    qint64 creationTime() const { return m_creation; }
    qint64 accessTime() const { return m_access; }
    qint64 writeTime() const { return m_write; }
    quint32 attributes() const { return m_attributes; }
    const QString& path() const { return m_path; }
    // The entry at the path when the attributes were captured: the file that
    // is read, which alone may later be deleted or replaced.
    const FileIdentity& identity() const { return m_identity; }

private:
    qint64 m_creation = 0;
    qint64 m_access = 0;
    qint64 m_write = 0;
    quint32 m_attributes = 0xFFFFFFFFu;  // unknown
    QString m_path;
    FileIdentity m_identity;
};
