/*
 * Decides whether the first-run wizard is needed and writes the storage locations it collects.
 */
#include "app/core/settings/firstrun.h"

#include "app/core/settings/appsettings.h"
#include "app/platform/folders.h"

#include <QFileInfo>
#include <QSettings>

bool isSetupDone(const QStringList& arguments) {
    // A missing "setupWizard" reads as true, so only an explicit false ends the search here.
    if (!openNativeStore(QSettings::SystemScope)->value(QStringLiteral("setupWizard"), true).toBool()) return true;
    // The named file need not exist yet: choosing one on the command line is enough.
    if (!commandLineIniFile(arguments).isEmpty()) return true;
    const QString appFolder = appFolders().applicationFolder;
    if (QFileInfo(appFolder + QLatin1Char('/') + QLatin1String(kIniFileName)).isFile()) return true;
    // The native store has no INI file to look for, so one key stands as evidence of saved
    // settings.
    if (openNativeStore(QSettings::UserScope)->contains(QStringLiteral("Start/language"))) return true;
    if (QFileInfo(machineSettingsFolder(false) + QLatin1String(kIniFileName)).isFile()) return true;
    if (QFileInfo(userSettingsFolder(false) + QLatin1String(kIniFileName)).isFile()) return true;
    return false;
}

void saveStartupLocation(int location, int otherFlag, const QString& otherFolder, int dbFlag,
                         const QString& dbFolder, int dbThumbFlag, const QString& dbThumbFolder) {
    QString path;
    // Custom, native and database locations all fall through to the per-user folder.
    if (location == LocationPortable)
        path = appFolders().applicationFolder + QLatin1Char('/');
    else if (location == LocationMachine)
        path = machineSettingsFolder(true);
    else
        path = userSettingsFolder(true);
    // Has to come before the store writes, since an existing file keeps its mode. The machine-wide
    // file is left out, so it is not made owner-only.
    if (location != LocationMachine) ensurePrivateFile(path + QLatin1String(kIniFileName));
    // Other keys in an existing file survive; the values reach the disk at the latest when this
    // object is destroyed.
    QSettings store(path + QLatin1String(kIniFileName), QSettings::IniFormat);
    store.beginGroup(QStringLiteral("Start"));
    store.setValue(QStringLiteral("otherFlag"), otherFlag);
    store.setValue(QStringLiteral("otherFolder"), otherFolder);
    store.setValue(QStringLiteral("dbFlag"), dbFlag);
    store.setValue(QStringLiteral("dbFolder"), dbFolder);
    store.setValue(QStringLiteral("dbThumbFlag"), dbThumbFlag);
    store.setValue(QStringLiteral("dbThumbFolder"), dbThumbFolder);
    store.endGroup();
}
