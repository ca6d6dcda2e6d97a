#pragma once
// What a folder contributes to the inputs, whichever way it comes in: "Add
// folder...", a drop, a folder named at start-up, or the headless batch.
#include <QString>
#include <QStringList>

class QFileInfo;

// Files that travel with images and are no inputs of their own: XMP
// sidecars and "descript.ion" comment files.
bool isCompanionFile(const QString& name);

// Whether a file found in a folder is a picture the batch reads: its
// extension is one a reader (or the SVG drawing) takes, or, where the
// extension names no kind of file at all, a reader recognises its content.
// Sidecars, "descript.ion" and files of other kinds (text, video, archives)
// are not. A link counts as the file it names.
bool isFolderPicture(const QFileInfo& file);

// Every extension (lower case, sorted) that a reader present, or the SVG
// drawing, takes: the patterns of the open dialogs' picture filter.
QStringList readablePictureExtensions();

// The pictures of a folder in natural name order (fileNameOrder), then, when
// recursive, those of each sub-folder in turn. Hidden entries are left out,
// links to folders are not walked, and a file reached twice (a link beside
// what it names) is listed once. An unreadable folder gives nothing.
QStringList scanFolderForImages(const QString& folder, bool recursive);
