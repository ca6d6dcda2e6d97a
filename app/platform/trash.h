#pragma once
// The desktop's trash (the freedesktop.org layout: "files/" and "info/" with
// one .trashinfo record per file). Our own, because Qt's falls back to the
// working folder when the user's data folder does not exist yet, and its
// records lose the bytes of a name that is not UTF-8.
#include <QString>

#include "app/platform/fileidentity.h"

// Moves a file (or a symbolic link itself) into the trash: the home trash
// under the data folder for files on its device, otherwise the trash at the
// top of the file's mount. False with *reason (when given) when no trash can
// take it; the file then stays where it was.
bool moveFileToTrash(const QString& path, QString* reason = nullptr);
// The same, only while the file at path is the expected one: the file moved
// is checked in the trash, and one that is not that file is put back (Changed).
GuardedOutcome moveFileToTrashIfStill(const QString& path, const FileIdentity& expected, QString* reason = nullptr);

// "$XDG_DATA_HOME/Trash", or "$HOME/.local/share/Trash" when XDG_DATA_HOME
// is unset or relative; empty when neither gives an absolute path.
QString homeTrashFolder();

// The trash of the mount whose top folder is topDir: "$topDir/.Trash/$uid"
// when "$topDir/.Trash" is a real folder with the sticky bit, otherwise
// "$topDir/.Trash-$uid". Created with "files/" and "info/" as needed; empty
// when the folders are not private folders of this user.
QString topDirTrashFolder(const QString& topDir, QString* reason = nullptr);

// Moves path into trashFolder (which must lie on the file's device) under a
// free name. The record holds the path relative to topDir when topDir is
// given, the absolute path otherwise, its bytes percent-encoded.
bool moveIntoTrashFolder(const QString& path, const QString& trashFolder, const QString& topDir,
                         QString* reason = nullptr);
