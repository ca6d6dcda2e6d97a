#pragma once
// Writing bitmaps: the save request, the working copy a writer's accepted
// pixel types call for, the rebuilt Exif thumbnail, safe replacement of the
// target file, and multi-page output.
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

#include <sys/types.h>

#include "app/platform/fileidentity.h"
#include "lib/core/bitmap.h"
#include "lib/core/writepipe.h"

struct FormatOptions;

// How a picture whose profile is not written with it reaches sRGB pixels.
struct ProfileConversion {
    bool manage = true;       // off: the profile is left out and the pixels stay as they are
    int intent = 1;           // ICC rendering intent
    bool blackPoint = false;  // black-point compensation
};

struct SaveRequest {
    SaveParams params;
    bool keepOriginalDate;
    bool rebuildThumbnail;
    ProfileConversion profile;
};

// The default write options for any format and any pixel type.
void defaultSaveParams(SaveRequest* request);
// The request for one format from both halves of an options pair: the write
// options, and the read options' colour management for the profile.
// sourceQuality is the input's estimated JPEG quality, 0 when none.
void fillSaveRequest(const FormatOptions& options, SaveRequest* request, int formatIndex, int imageKind,
                     int sourceQuality);

// Writes the bitmap to a temporary file beside `path` and puts it in place
// only when complete and non-empty; a failure leaves the old file as it was.
// Without the keep-profile flag, a picture with a profile (and any CMYK one)
// is written as sRGB pixels; so is CMYK that the writer cannot hold (both
// unless the request leaves colour management off). The
// Exif thumbnail is rebuilt, and the image size updated, only in an Exif block
// the picture has. The bitmap keeps its pixels; its Exif thumbnail and image
// size may change.
// A writer that makes files beside path (an ArcInfo grid's data and colour
// map) writes them all into a private folder, and they are put in place
// together. written (when given) receives the files made.
ImageResult saveImage(const QString& path, BitmapRecord* bitmap, const SaveRequest& request,
                      QStringList* written = nullptr);

// Whether a save of the bitmap hands the writer that very record, untouched
// (no sRGB copy, no working copy for the writer's pixel types, no rebuilt Exif
// thumbnail), and the writer takes it row by row only: then its rows may come
// from the request's row source, the record being one without pixels.
bool saveTakesRowsAsMade(const BitmapRecord* bitmap, const SaveRequest& request);

// Every file a save of a picture of the bitmap's kind (null: of any kind) to
// path makes with the writer of formatIndex: path alone for most writers.
QStringList writtenFiles(int formatIndex, const BitmapRecord* bitmap, const QString& path);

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
// Writes the bitmap as saveImage does, but leaves the files under their
// private names; on failure nothing stays.
ImageResult stageImage(const QString& path, BitmapRecord* bitmap, const SaveRequest& request, StagedOutput* staged);
// Puts every file of a staged result in place, replacing what is there (with
// guarded, only what was expected there): all or none. replaced (when given) receives how many files were there before.
// A failure drops the staged files, except where targetChanged: then they
// stay, for the caller to put elsewhere (new targets) or drop.
bool commitStaged(StagedOutput* staged, int* replaced = nullptr);
// Removes a staged result that will not be put in place.
void dropStaged(StagedOutput* staged);

// The format's name as the report's lines give it ("BMP").
QString writerName(int formatIndex);
// Empty when the writer can take the bitmap, directly or through the working
// copy saveImage makes; else a text naming the writer and the picture's type.
QString writerRefusal(int formatIndex, const BitmapRecord* bitmap);
// Empty when the writer takes the bitmap's colours as they are (or widened);
// else a text saying what the save made of them to fit the writer.
QString writerReduction(int formatIndex, const BitmapRecord* bitmap);
// Empty unless the save was asked to keep the bitmap's colour profile and the
// writer cannot store one: then the text saying the colours went to sRGB.
QString writerProfileLoss(const BitmapRecord* bitmap, const SaveParams& params, const ProfileConversion& profile);
// The text for a writer that refused a kind of picture it takes: its size.
QString writerSizeRefusal(int formatIndex, const BitmapRecord* bitmap);
// The load flags that keep 16-bit samples and CMYK for a writer that holds them.
uint32_t keepingLoadFlags(int formatIndex);
// The extension the writer's capability entry names for the form the bitmap
// is written in; empty when the entry names none.
QString writerExtension(int formatIndex, const BitmapRecord* bitmap);

// Replaces the Exif thumbnail of `target`'s chain by one made from `source`
// (the old thumbnail's box turned to the image, else 160 x 120). When no new
// thumbnail can be made or stored the old one is removed: it would show the
// picture as it was before editing. Returns true when a new one was stored.
bool rebuildExifThumbnail(const BitmapRecord* source, BitmapRecord* target);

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
// Removes the temporary files of our own kind in folder that a process
// which has ended made, last changed before the given time (left by a run
// that was killed); the count. Those of a live process are never touched.
int removeStaleTemporaries(const QString& folder, const QDateTime& before);
// The permission bits a result written to path takes: those of the regular
// file there, else a new file's (0666 less the umask), also where a symbolic
// link stands at path, whatever it points to.
mode_t outputFileMode(const QString& path);
// Renames a finished, non-empty temporary file over path, with the mode
// outputFileMode gives; false leaves both as they were. With
// expected, only while the entry at path is still that one (nothing, when
// it is not known): *changed (when given) is set when it is not.
bool replaceWith(const QString& temp, const QString& path, const FileIdentity* expected = nullptr,
                 bool* changed = nullptr);
// Removes a temporaryBeside file that will not be put in place.
bool removePartial(const QString& temp);

// A multi-page file written under a temporary name in the target folder and
// put in place by closeMultiPageWriter when every page went in.
struct MultiPageOutput;
// Null when the format cannot write several pages or the file cannot be
// created; *systemError then holds the system's reason, 0 for none.
// expected (when given) is what the file may replace at close, else what is
// at path now.
MultiPageOutput* openMultiPageWriter(const QString& path, int pageCount, const SaveParams& params,
                                     const FileIdentity* expected = nullptr, int* systemError = nullptr);
// The page goes in as saveImage would write it, as far as colours go.
ImageResult addMultiPage(MultiPageOutput* output, BitmapRecord* bitmap, const SaveParams& params,
                         const ProfileConversion& profile = ProfileConversion());
// The system's reason of the output's first failure (a full disk, say), 0 for none.
int multiPageSystemError(const MultiPageOutput* output);
// Closes and puts the file in place; returns the first failure of the output.
// beforeReplace, when given, runs just before the complete file takes its
// place: false leaves the target as it was and yields a write error. The
// file takes only the place of what was at the target when the writer was
// opened: another entry found there is kept, with a write error and
// *targetChanged (when given) set. *systemError receives the system's reason
// of a failure, 0 for none.
ImageResult closeMultiPageWriter(MultiPageOutput* output, const std::function<bool()>& beforeReplace = {},
                                 bool* targetChanged = nullptr, int* systemError = nullptr);
// Closes and drops an unfinished output; the target stays as it was.
void discardMultiPageWriter(MultiPageOutput* output);
