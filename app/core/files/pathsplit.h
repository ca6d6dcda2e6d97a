#pragma once
// Splitting of '/' paths into folder, base name and extension.
#include <QString>

// folder: up to and including the last '/' (a path ending in '/' is all
// folder); the rest splits at its last '.' (none: empty extension). Any out
// pointer may be null.
void splitPath(const QString& path, QString* folder, QString* baseName, QString* extension);
