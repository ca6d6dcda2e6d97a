#include "app/core/settings/appsettings.h"

#include "app/core/drawing/drawingservices.h"
#include "app/platform/folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

AppSettings* g_instance = nullptr;

// Sees the store's own request to write itself before the store acts on it.
class StoreFileGuard : public QObject {
public:
    StoreFileGuard(QSettings* store, const AppSettings* owner) : QObject(store), owner(owner) {
        store->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest) owner->prepareStoreFile();
        return false;
    }

private:
    const AppSettings* owner;
};

// Qt keeps its group "General" in an INI file as the section [%General], and
// reads a section [General] as keys of no group. Every key of the program has
// a group: keys without one are the user's own [General], written by hand
// after the program last wrote the file, so they move into the group where
// every reader looks (and where the next save writes them).
void adoptUngroupedKeys(QSettings& store) {
    for (const QString& key : store.childKeys()) {
        store.setValue(QStringLiteral("General/") + key, store.value(key));
        store.remove(key);
    }
}

bool containsIgnoringCase(const QStringList& args, const QString& word) {
    return args.contains(word, Qt::CaseInsensitive);
}

}  // namespace

AppSettings* AppSettings::instance() {
    if (!g_instance) {
        g_instance = new AppSettings(QCoreApplication::arguments());
        // The diagnostics of start-up already follow the stored switch.
        setDebugLevel(g_instance->debug);
    }
    return g_instance;
}

bool AppSettings::exists() { return g_instance != nullptr; }

void AppSettings::destroyInstance() {
    delete g_instance;
    g_instance = nullptr;
    setDebugLevel(0);
}

const AppSettings& AppSettings::defaults() {
    static const AppSettings record;
    return record;
}

AppSettings::AppSettings(const QStringList& arguments) {
    const QString appFolder = appFolders().applicationFolder;
    const QString portable = appFolder + QLatin1Char('/') + QLatin1String(kIniFileName);
    bool chosen = false;

    if (containsIgnoringCase(arguments, QStringLiteral("-ini"))) {
        // "-ini" without a name falls through to the portable file without looking at "-testnew".
        storePath = commandLineIniFile(arguments);
        if (!storePath.isEmpty()) {
            storeLocation = LocationCustom;
            chosen = true;
        }
    } else if (containsIgnoringCase(arguments, QStringLiteral("-testnew"))) {
        QDir(appFolder).mkpath(QStringLiteral("test"));
        storePath = appFolder + QStringLiteral("/test/") + QLatin1String(kIniFileName);
        storeLocation = LocationCustom;
        testMode = true;
        chosen = true;
    }

    if (!chosen && QFileInfo(portable).isFile()) {
        storePath = portable;
        storeLocation = LocationPortable;
        chosen = true;
    }
    if (!chosen) {
        // A native store whose file is not there holds no key.
        const QString userRoot = appFolders().userConfigRoot;
        const bool nativeThere =
            userRoot.isEmpty() ||
            QFileInfo::exists(userRoot + QLatin1Char('/') + QLatin1String(kNativeOrganisation) + QLatin1Char('/') +
                              QLatin1String(kNativeApplication) + QLatin1String(".conf"));
        if (nativeThere && openNativeStore(QSettings::UserScope)->contains(QStringLiteral("Start/startupType"))) {
            storeLocation = LocationNative;
            chosen = true;
        }
    }
    if (!chosen) {
        const QString machine = machineSettingsFolder(true) + QLatin1String(kIniFileName);
        if (QFileInfo(machine).isFile()) {
            storePath = machine;
            storeLocation = LocationMachine;
        } else {
            storePath = userSettingsFolder(true) + QLatin1String(kIniFileName);
            storeLocation = LocationUser;
        }
    }

    openStore();
}

void AppSettings::openStore() {
    if (storeLocation == LocationNative) {
        pointNativeStoresAtFolders();
        settingsStore = new QSettings(QSettings::NativeFormat, QSettings::UserScope,
                                      QLatin1String(kNativeOrganisation), QLatin1String(kNativeApplication));
    } else {
        settingsStore = new QSettings(storePath, QSettings::IniFormat);
    }

    new StoreFileGuard(settingsStore, this);
    adoptUngroupedKeys(*settingsStore);

    // Known before the general settings are loaded, so that the diagnostics
    // of start-up already follow it.
    debug = settingsStore->value(QStringLiteral("Start/debug"), 0).toInt();
    recordScreenFacts();
}

AppSettings::~AppSettings() {
    // Deleting the store writes what it was given and has not written yet;
    // a store that was given nothing makes no file.
    if (settingsStore && !QFileInfo::exists(settingsStore->fileName()) && !settingsStore->allKeys().isEmpty())
        prepareStoreFile();
    delete settingsStore;
}

void ensurePrivateFile(const QString& path) {
    if (path.isEmpty() || QFileInfo::exists(path) || QFileInfo(path).isSymLink()) return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
}

void AppSettings::prepareStoreFile() const {
    // A machine-wide store is the administrator's to share.
    if (storeLocation == LocationMachine || !settingsStore) return;
    ensurePrivateFile(settingsStore->fileName());
}

bool AppSettings::makeStorePrivate(QString* why) const {
    const auto refuse = [why](const QString& text) {
        if (why) *why = text;
        return false;
    };
    // A machine-wide store is the administrator's to share.
    if (storeLocation == LocationMachine)
        return refuse(QStringLiteral("the settings are machine-wide, for every user of this computer"));
    if (!settingsStore || settingsStore->fileName().isEmpty())
        return refuse(QStringLiteral("the settings have no file"));
    // The store's own saves keep the mode of the file they replace.
    prepareStoreFile();
    const QByteArray path = QFile::encodeName(settingsStore->fileName());
    if (::chmod(path.constData(), S_IRUSR | S_IWUSR) != 0) return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st;
    if (::stat(path.constData(), &st) != 0) return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    if (st.st_uid != ::getuid()) return refuse(QStringLiteral("the file belongs to another user"));
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return refuse(QStringLiteral("others can still read the file"));
    return true;
}

void AppSettings::recordScreenFacts() {
    // Only a GUI application has a screen: the defaults stand otherwise (the
    // headless road, whose offscreen platform only serves fonts, included).
    if (!guiApplicationRuns()) return;
    const DrawingServices* drawing = drawingServices();
    ScreenFacts screen;
    if (!drawing || !drawing->screenFacts(&screen)) return;
    devicePixelRatio = screen.devicePixelRatio;
    highDpiScreen = devicePixelRatio > 1.0;
    // Printed directly: the singleton may be the object under construction.
    if (debug != 0) {
        std::printf("==> %f  %f  %f  %f  (%d)\n", devicePixelRatio, screen.applicationPixelRatio, screen.physicalDpi,
                    screen.logicalDpi, highDpiScreen ? 1 : 0);
        std::fflush(stdout);
    }
    // The display profile is not reported on this platform; it stays empty.
}

QString AppSettings::configFolderFor(int location, const QString& customPath) const {
    const QString appFolder = appFolders().applicationFolder;
    if (testMode) return appFolder + QStringLiteral("/test/");
    switch (location) {
    case LocationPortable:
        return appFolder + QLatin1Char('/');
    case LocationCustom:
        if (!customPath.isEmpty()) {
            QString path = QDir::fromNativeSeparators(customPath);
            if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
            return path;
        }
        return userSettingsFolder(true);
    case LocationNative:
        return QString();
    case LocationDatabase:
        // A location that names itself resolves to the per-user folder.
        if (dbFlag == LocationDatabase) return userSettingsFolder(true);
        return configFolderFor(dbFlag, dbFolder);
    case LocationMachine:
        return machineSettingsFolder(true);
    default:
        return userSettingsFolder(true);
    }
}

QString AppSettings::configFolder() const { return configFolderFor(otherFlag, otherFolder); }

QString AppSettings::pluginFolder() const { return configFolder() + QStringLiteral("PlugIns/"); }

bool AppSettings::isVersionAtLeast(const QByteArray& wanted) const {
    if (version.isEmpty()) return false;
    const QList<QByteArray> have = version.split('.');
    const QList<QByteArray> want = wanted.split('.');
    if (have.size() < 2 || want.size() < 2) return false;
    for (int i = 0; i < 2; ++i) {
        const int a = have.at(i).toInt();
        const int b = want.at(i).toInt();
        if (a != b) return a > b;
    }
    if (have.size() > 2 && want.size() > 2) return have.at(2).toInt() >= want.at(2).toInt();
    return false;
}

QString commandLineIniFile(const QStringList& arguments) {
    // Only the exact spelling names the file. A file that does not exist yet
    // is made by the first save: the settings never go to another store.
    const int at = arguments.indexOf(QStringLiteral("-ini"));
    if (at < 0 || at + 1 >= arguments.size() || arguments.at(at + 1).isEmpty()) return QString();
    return arguments.at(at + 1);
}

std::unique_ptr<QSettings> openNativeStore(QSettings::Scope scope) {
    pointNativeStoresAtFolders();
    auto store = std::make_unique<QSettings>(QSettings::NativeFormat, scope, QLatin1String(kNativeOrganisation),
                                             QLatin1String(kNativeApplication));
    store->setFallbacksEnabled(false);
    return store;
}

QString machineSettingsFolder(bool /*create*/) {
    const QString root = appFolders().machineConfigRoot;
    QDir(root).mkpath(QStringLiteral("Brimsel"));
    return root + QStringLiteral("/Brimsel/");
}

QString userSettingsFolder(bool create) {
    QString root = appFolders().userConfigRoot;
    if (root.isEmpty()) root = QDir::homePath() + QStringLiteral("/.config");
    if (create && !QFileInfo(root + QStringLiteral("/Brimsel")).isDir() && QDir(root).mkpath(QStringLiteral("Brimsel")))
        QFile::setPermissions(root + QStringLiteral("/Brimsel"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return QDir::fromNativeSeparators(root) + QStringLiteral("/Brimsel/");
}
