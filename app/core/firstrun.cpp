#include "app/core/firstrun.h"

#include "app/core/appsettings.h"
#include "app/platform/folders.h"

#include <QFileInfo>
#include <QSettings>

namespace {

QSettings* nativeStore(QSettings::Scope scope) {
    auto* s = new QSettings(QSettings::NativeFormat, scope, QLatin1String(kNativeOrganisation),
                            QLatin1String(kNativeApplication));
    s->setFallbacksEnabled(false);
    return s;
}

}  // namespace

bool isSetupDone(const QStringList& arguments) {
    {
        QScopedPointer<QSettings> machine(nativeStore(QSettings::SystemScope));
        if (!machine->value(QStringLiteral("setupWizard"), true).toBool()) return true;
    }
    if (arguments.contains(QStringLiteral("-ini"), Qt::CaseInsensitive)) {
        const int at = arguments.indexOf(QStringLiteral("-ini"));
        if (at >= 0 && at + 1 < arguments.size() && QFileInfo(arguments.at(at + 1)).isFile()) return true;
    }
    const QString appFolder = appFolders().applicationFolder;
    if (QFileInfo(appFolder + QLatin1Char('/') + QLatin1String(kIniFileName)).isFile()) return true;
    {
        QScopedPointer<QSettings> user(nativeStore(QSettings::UserScope));
        if (user->contains(QStringLiteral("Start/language"))) return true;
    }
    if (QFileInfo(machineSettingsFolder(false) + QLatin1String(kIniFileName)).isFile()) return true;
    if (QFileInfo(userSettingsFolder(false) + QLatin1String(kIniFileName)).isFile()) return true;
    return false;
}

void saveStartupLocation(int location, int otherFlag, const QString& otherFolder, int dbFlag,
                         const QString& dbFolder, int dbThumbFlag, const QString& dbThumbFolder) {
    QString path;
    if (location == LocationPortable)
        path = appFolders().applicationFolder + QLatin1Char('/');
    else if (location == LocationMachine)
        path = machineSettingsFolder(true);
    else
        path = userSettingsFolder(true);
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
