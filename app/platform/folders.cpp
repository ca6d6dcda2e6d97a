/*
 * Settles one set of folders per run and keeps it in a file-local pointer. The first appFolders()
 * call fills it from the environment unless a setter came earlier. Both setters replace the whole
 * set; they differ in whether Qt's native settings paths move at once or wait behind a flag for
 * pointNativeStoresAtFolders(). The write check shares none of this state.
 */
#include "app/platform/folders.h"

#include "app/platform/programfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <memory>

#include <unistd.h>

namespace {

std::unique_ptr<AppFolders> g_folders;
// The folders whose roots the native stores are yet to be pointed at.
bool g_nativeStoresPending = false;

void pointNativeStores(const AppFolders& folders) {
    // The native store of organisation "Tarvel" lives under the same roots as
    // the INI stores, so one environment override moves every store.
    if (!folders.userConfigRoot.isEmpty())
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folders.userConfigRoot);
    if (!folders.machineConfigRoot.isEmpty())
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, folders.machineConfigRoot);
}

QString envFolder(const char* name) {
    return QDir::fromNativeSeparators(qEnvironmentVariable(name));
}

// Keeps a lone "/", so the root never becomes empty: "/opt/x//" gives "/opt/x".
QString trimmedFolder(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

}  // namespace

AppFolders appFoldersFromEnvironment() {
    AppFolders f;
    f.applicationFolder = envFolder("BRIMSEL_APP_DIR");
    // programFolder() is asked only once the application object exists; before that, an unset
    // variable leaves this folder empty.
    if (f.applicationFolder.isEmpty() && QCoreApplication::instance()) f.applicationFolder = programFolder();
    f.userConfigRoot = envFolder("BRIMSEL_USER_CONFIG_DIR");
    if (f.userConfigRoot.isEmpty())
        f.userConfigRoot = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    f.machineConfigRoot = envFolder("BRIMSEL_MACHINE_CONFIG_DIR");
    if (f.machineConfigRoot.isEmpty()) {
        const QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
        // "/a:/b" gives "/a"; an unset variable or an empty first entry falls through to /etc/xdg.
        f.machineConfigRoot = dirs.section(QLatin1Char(':'), 0, 0);
        if (f.machineConfigRoot.isEmpty()) f.machineConfigRoot = QStringLiteral("/etc/xdg");
    }
    f.applicationFolder = trimmedFolder(QDir::fromNativeSeparators(f.applicationFolder));
    f.userConfigRoot = trimmedFolder(f.userConfigRoot);
    f.machineConfigRoot = trimmedFolder(f.machineConfigRoot);
    return f;
}

const AppFolders& appFolders() {
    if (!g_folders) setAppFolders(appFoldersFromEnvironment());
    return *g_folders;
}

void setAppFolders(const AppFolders& folders) {
    // The old object is freed here, so references from an earlier appFolders() call must not be
    // kept across it.
    g_folders = std::make_unique<AppFolders>(folders);
    g_nativeStoresPending = false;
    pointNativeStores(folders);
}

void setAppFoldersForLater(const AppFolders& folders) {
    g_folders = std::make_unique<AppFolders>(folders);
    g_nativeStoresPending = true;
}

void pointNativeStoresAtFolders() {
    if (!g_nativeStoresPending || !g_folders) return;
    g_nativeStoresPending = false;
    pointNativeStores(*g_folders);
}

int folderWriteError(const QString& folder) {
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    for (;;) {
        const QFileInfo info(path);
        if (info.exists()) {
            if (!info.isDir()) return ENOTDIR;
            // Making an entry in a folder takes both write and search permission.
            return ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0 ? 0 : errno;
        }
        const QString above = info.absolutePath();
        // The root is its own parent, which ends the climb.
        if (above == path) return ENOENT;
        path = above;
    }
}
