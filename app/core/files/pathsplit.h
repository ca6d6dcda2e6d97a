#pragma once
// Splitting of '/' paths into folder, base name and extension.
#include <QString>

// folder: up to and including the last '/' (a path ending in '/' is all
// folder); the rest splits at its last '.' (none: empty extension). Any out
// pointer may be null.
void splitPath(const QString& path, QString* folder, QString* baseName, QString* extension);

// Where the extension of an input file's name begins for naming outputs:
// its last '.', or -1. A run of digits after it ("frame.0001", "page.001")
// numbers frames or pages and stays part of the name, so numbered files
// keep names of their own.
int nameExtensionDot(const QString& name);
