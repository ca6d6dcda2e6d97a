#pragma once
// Where a save writes before its result is complete: private names beside
// the target (marked with the writing process's id, so that what a killed
// run left can be told from a live run's files), the check that a folder
// takes files, and the atomic replace that puts a finished file, or all the
// files of one result, in place.
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include "app/platform/fileidentity.h"

// A new, empty file with a private name in path's folder, so that a finished
// file can later be renamed over path; empty when none can be made.
QString temporaryBeside(const QString& path);
// Whether a file name has the form of temporaryBeside's files.
bool isOurTemporaryName(const QString& fileName);
// The id of the process that made a temporary file of that name; 0 for a
// name not of that form.
qint64 temporaryOwner(const QString& fileName);
// Whether folder can take files, tried for real: the missing levels are
// made and a file of temporaryBeside's kind is written into it; the file and
// the levels made go again. 0 when it can, else the system's error number
// (ENOENT under /proc, EACCES, EROFS, ENOTDIR where a file stands in the way).
int folderTakesFilesError(const QString& folder);
// While one lives, the levels folderTakesFilesError makes for a folder that
// takes files stay; when it ends those still empty go, so a batch whose
// saves fill them makes no folder twice. A second keeper while one lives
// does nothing.
class CheckedFolderKeeper {
public:
    CheckedFolderKeeper();
    ~CheckedFolderKeeper();
    CheckedFolderKeeper(const CheckedFolderKeeper&) = delete;
    CheckedFolderKeeper& operator=(const CheckedFolderKeeper&) = delete;

private:
    bool owner = false;
};
// Ends the keeping at once (a run that ends without unwinding): the kept
// levels still empty go.
void releaseCheckedFolders();
// Removes the temporary files of our own kind in folder that a process
// which has ended made, last changed before the given time (left by a run
// that was killed); the count. Those of a live process are never touched.
int removeStaleTemporaries(const QString& folder, const QDateTime& before);
// The permission bits a result written to path takes: those of the regular
// file there, else a new file's (0666 less the umask), also where a symbolic
// link stands at path, whatever it points to.
mode_t outputFileMode(const QString& path);
// Notes the umask while the process has one thread, so that outputFileMode
// need not read it from the system's status of the process later.
void noteProcessUmask();
// Renames a finished, non-empty temporary file over path, with the mode
// outputFileMode gives; false leaves both as they were. With
// expected, only while the entry at path is still that one (nothing, when
// it is not known): *changed (when given) is set when it is not.
bool replaceWith(const QString& temp, const QString& path, const FileIdentity* expected = nullptr,
                 bool* changed = nullptr);
// Removes a temporaryBeside file that will not be put in place.
bool removePartial(const QString& temp);
// A new private folder beside path for the files of one result; empty when
// none can be made.
QString stagingFolderBeside(const QString& path);

// The files of one result, written under private names and not yet in place.
struct StagedOutput {
    QStringList targets;  // the final names, as writtenFiles gives them
    QStringList staged;   // the same files, under their private names
    QString folder;       // the private folder of a result of several files
    qint64 bytes = 0;     // of all of them
    // With guarded, a result of one file takes its target's place only while
    // the entry there is still expected (nothing, when expected is not
    // known); targetChanged says that another one was found and kept.
    bool guarded = false;
    FileIdentity expected;
    // With guarded, a result of several files: what was at each file's path
    // when the result was named (a path not listed: nothing).
    QMap<QString, FileIdentity> expectedFiles;
    bool targetChanged = false;
    // A result of several files that failed: the one, by its final name,
    // the failure was met in (empty when it is not known).
    QString failedFile;
};
// Puts every file of a staged result in place, replacing what is there (with
// guarded, only what was expected there): all or none. replaced (when given)
// receives how many files were there before. A failure drops the staged
// files, except where targetChanged: then they stay, for the caller to put
// elsewhere (new targets) or drop.
bool commitStaged(StagedOutput* staged, int* replaced = nullptr);
// Removes a staged result that will not be put in place.
void dropStaged(StagedOutput* staged);
