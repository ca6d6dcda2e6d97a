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
