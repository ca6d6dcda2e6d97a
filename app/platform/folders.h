#pragma once
// Where the program finds its own folder and the per-user and machine-wide
// configuration roots. Taken from the environment so that store selection and
// first-run behaviour can be exercised in temporary folders.
#include <QString>

struct AppFolders {
    QString applicationFolder;  // the executable's folder, "/" separators, no trailing "/"
    QString userConfigRoot;     // per-user application-data root (XDG config home)
    QString machineConfigRoot;  // machine-wide application-data root (first XDG config dir)
};

// Reads BRIMSEL_APP_DIR, BRIMSEL_USER_CONFIG_DIR and BRIMSEL_MACHINE_CONFIG_DIR;
// each one left unset falls back to the executable's folder, QStandardPaths'
// config location and the first entry of XDG_CONFIG_DIRS (else /etc/xdg).
AppFolders appFoldersFromEnvironment();

// The folders of this run; taken from the environment on first use.
const AppFolders& appFolders();

// Replaces the folders of this run and points the native settings store
// (user and machine scope) at the two configuration roots.
void setAppFolders(const AppFolders& folders);
// The same, the native store pointed at the roots only when one is about to
// open (pointNativeStoresAtFolders): pointing them has Qt look for its own
// default folders first, which a run that opens none is spared.
void setAppFoldersForLater(const AppFolders& folders);
// Called before a native-format store opens; does nothing unless the
// folders were set for later.
void pointNativeStoresAtFolders();

// Why files cannot be written into folder: 0 when they can (the folder may
// be written, or the nearest folder above it that exists lets it be made),
// else the system's error number: EROFS on a read-only mount, EACCES,
// ENOTDIR where a file stands in the way.
int folderWriteError(const QString& folder);
