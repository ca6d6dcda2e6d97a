#pragma once
// What a file is, as the system knows it: its device and inode, with its size
// and modification time. The batch takes it when it opens an input or decides
// to replace a target, and later acts on that path only while the file there
// is still the one it saw: a file renamed over an input meanwhile, or a target
// someone changed, is left alone.
#include <QString>
#include <QStringList>

#include <sys/types.h>

struct FileIdentity {
    bool known = false;  // false: nothing was there, or it could not be looked at
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;

    // The same file (device and inode), whatever it holds now.
    bool sameFile(const FileIdentity& other) const;
    // The same file, unchanged: its size and modification time too.
    bool operator==(const FileIdentity& other) const;
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// The entry at path itself: a symbolic link is the link, never what it points to.
FileIdentity identityAt(const QString& path);
// The file an open descriptor reads.
FileIdentity identityOfDescriptor(int fd);
// What is at path, or through a link at path, the file it points to.
FileIdentity identityThrough(const QString& path);

// Whether a and b are one entry of one folder: the same name in the same
// folder, however the folder is reached. Two links to one file are not.
bool sameEntry(const QString& a, const QString& b);

// What tells one file from another wherever inputs are gathered (the input
// list, the headless batch): its device and inode, through links; empty when
// the path cannot be looked at.
QString sameFileKey(const QString& path);

// The paths in their order, each file once: a later path to the same file
// (sameFileKey) is dropped, however it is written, and so is a symbolic link
// to a file also named otherwise, in any order. A path that cannot be looked
// at stays, to fail with its own reason.
QStringList oneEntryPerFile(const QStringList& paths);

// The outcome of an act that is made only while a file is still the one expected.
enum class GuardedOutcome {
    Done,
    Changed,  // the file there is another one, or was changed: nothing was done to it
    Failed,   // the system refused; errno says why
};

// Renames from to to unless something is at to (errno EEXIST then).
bool renameNoReplace(const QString& from, const QString& to);

// Removes the file at path only while it is the expected one. The file is
// first renamed to a private name beside it and checked there, so that a file
// renamed over path at the last moment is never the one removed; a mismatch
// is renamed back. *kept (when given) names where a file that could not be
// put back stays.
GuardedOutcome removeIfStill(const QString& path, const FileIdentity& expected, QString* kept = nullptr);

// Puts the finished file from at to. With expected known, only while the
// file at to is still that one: the two are exchanged in one step and what
// came out is checked, a mismatch being exchanged back (a target gone
// meanwhile is simply taken). With expected not known, only while nothing is
// at to: a file that appeared there is Changed. The replaced file is removed.
GuardedOutcome replaceIfStill(const QString& from, const QString& to, const FileIdentity& expected);
