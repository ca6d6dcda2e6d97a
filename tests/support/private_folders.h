#pragma once
// Application, per-user and machine-wide folders inside a test's own folder,
// and the image library started with its plug-in folder there, so that no
// test reads or writes the real configuration.
#include <QDir>
#include <QString>

#include "app/core/settings/knownformats.h"
#include "app/platform/folders.h"

inline void startWithPrivateFolders(const QString& root) {
    AppFolders folders;
    for (const char* sub : {"app", "user", "machine"}) QDir(root).mkpath(QLatin1String(sub));
    folders.applicationFolder = root + QStringLiteral("/app");
    folders.userConfigRoot = root + QStringLiteral("/user");
    folders.machineConfigRoot = root + QStringLiteral("/machine");
    setAppFolders(folders);
    initImageLibrary(root + QStringLiteral("/app/PlugIns/"), true);
}
