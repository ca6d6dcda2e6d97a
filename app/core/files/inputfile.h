#pragma once
// Inputs of a batch are opened without following a symbolic link as the file
// itself: whoever can write into a watched or shared folder must not be able
// to pull in a picture from elsewhere by swapping a name for a link. The
// check and the read go through one descriptor.
#include <QByteArray>
#include <QString>

class QFile;

// Opens path for reading into file: a regular file, never through a link.
// False with errno set when it cannot be (ELOOP for a link).
bool openInputNoFollow(const QString& path, QFile* file);
// The whole file read that way; false when it could not be opened or read.
bool readInputNoFollow(const QString& path, QByteArray* bytes);

// Files named for the program to read besides its inputs (a preset, a
// watermark, a mask, a look-up table) must be regular files: a pipe with no
// writer would hold the batch, a device may never end. Links are followed.
// Empty when path is one, else why not, in words ("it is a named pipe, not a
// regular file", or the system's reason).
QString regularFileProblem(const QString& path);
// Opens such a file for reading without waiting on a pipe put in its place;
// false with *problem set when it is none or cannot be opened.
bool openRegularFile(const QString& path, QFile* file, QString* problem);
