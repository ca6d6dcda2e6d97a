#pragma once
// The folder context-menu entry of the desktop: a per-user service-menu
// desktop file (XDG data folder, "kio/servicemenus"), written and removed by
// the program. type names the file type ("Directory": folders), verb the entry.
#include <QString>

// The service-menu file of an entry.
QString shellMenuFile(const QString& type, const QString& verb);
bool shellMenuRegistered(const QString& type, const QString& verb);
// Writes the entry running the program on the chosen item; false when the
// file could not be written.
bool registerShellMenu(const QString& type, const QString& verb, const QString& text);
bool unregisterShellMenu(const QString& type, const QString& verb);

// One argument of an Exec line, quoted by the desktop-entry rules and escaped
// as a desktop-file string.
QString desktopExecArgument(const QString& argument);
