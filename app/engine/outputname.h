#pragma once
// The path rules of output naming that need no image: splitting, folders,
// counters, letter case, free names and the check that a name stays inside
// its output folder.
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

#include "app/engine/convertcodes.h"

// Output paths planned so far in one batch (the value is unused).
typedef QHash<QString, bool> PlannedNames;

struct PathParts {
    QString folder;     // ends with '/', or empty
    QString baseName;
    QString extension;  // without the dot, or empty
    // Base name "." extension, or the base name alone without extension.
    QString fileName() const;
};

// Backslashes become '/' first.
PathParts pathParts(const QString& path);

// The longest file or folder name, in bytes of UTF-8.
constexpr int kNameMaxBytes = 255;
// The base of a name that ends with tail (".png", "_2.png"), cut so that the
// two fit in kNameMaxBytes, never inside a character. A cut base ends with
// '~' and 8 hex digits made from the whole base, so two names that differ
// only past the cut stay two names. A base that fits comes back as it is.
QString fitName(const QString& base, const QString& tail);

// "<folder><base>_<i>.<ext>" for the first i in 1..9998 that names no file
// and is not planned; empty when every number is taken.
// The files one output path stands for (a writer may make several beside it).
typedef std::function<QStringList(const QString& path)> OutputFilesOf;
// The first of the files that exists (a link counts) or is planned, else empty.
QString firstTakenFile(const QStringList& files, const PlannedNames& planned);
// A candidate is free when none of its files (filesOf; the path alone
// without it) exists or is planned.
QString uniqueFileName(const QString& folder, const QString& baseName, const QString& extension,
                       const PlannedNames& planned, const OutputFilesOf& filesOf = {});
// "<folder><base><suffix>.<ext>", or with "_01" .. "_998" after the suffix
// while that exists; empty when every number is taken.
QString uniqueSuffixedPath(const PathParts& parts, const QString& suffix, const OutputFilesOf& filesOf = {});

// The folder prefix shared by all inputs, which keep-folder rebuilds under
// the output folder; empty unless keepFolder is on.
QString commonInputRoot(const QStringList& files, bool keepFolder, bool keepParentFolder);

// The output folder (ending with '/') for an input folder, the folder
// setting and the common root. A relative setting ("web", "out/web") is a
// folder inside each input's folder, or inside the root when there is one.
QString outputFolderFor(const QString& inputFolder, const QString& folderSetting, const QString& root);

// Applies a letter case to the name and the extension.
void applyNameCase(NameCase nameCase, QString& name, QString& extension);

// Replaces the first run of '$' in name with the folder's next counter value,
// zero-padded to the run's length, when both name and template hold a '$'.
void fillCounterRun(QString& name, const QString& nameTemplate, QHash<QString, int>& counters,
                    const QString& folderKey);

// A name template with its folder separators as '/': a backslash that does
// not begin an escape ("\\" a backslash, "\#" a '#') separates folders, as in
// templates written on Windows. The escapes and the text in braces stay for
// the placeholder engine.
QString templateWithSlashes(const QString& nameTemplate);

// Splits an expanded name whose template asked for sub-folders at its '/'
// into a relative folder (ending with '/', or empty) and the file name. Empty,
// "." and ".." components are dropped, so text from a file cannot climb out;
// a component too long for a folder name is cut as fitName cuts.
// A backslash is part of a name (the template's "\\").
void splitTemplateFolders(const QString& expanded, QString& subFolder, QString& name);

// True when path lies below folder, both by their text and, for what exists
// on disk, through links.
bool isPathInside(const QString& path, const QString& folder);
// The first symbolic link on the way from folder down to path (folder itself
// not counted), or empty.
QString firstLinkBelow(const QString& folder, const QString& path);

// The same file on disk (device and inode), or the same path text when
// neither exists. Name case matters: a.jpg and A.JPG are two files here.
bool isSameFile(const QString& a, const QString& b);

// True when every placeholder in braces of the template is one that file
// facts answer, so a name can be built before loading.
bool templateNeedsOnlyFileFacts(const QString& nameTemplate);
