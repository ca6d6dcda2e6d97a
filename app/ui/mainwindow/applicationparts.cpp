#include "app/ui/mainwindow/applicationparts.h"

#include "app/core/appsettings.h"
#include "app/core/browsersettings.h"
#include "app/core/startup.h"
#include "app/core/viewsettings.h"
#include "app/engine/commandlinebatch.h"
#include "app/ui/filelist/viewcolumns.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/metadata/placeholdermenu.h"
#include "app/ui/panels/dlgconvertpanel.h"
#include "app/ui/settings/theme.h"
#include "app/ui/window/convertdialog.h"

#include <QApplication>
#include <QSettings>

void installApplicationParts() {
    StartupHooks& hooks = startupHooks();
    hooks.loadListSettings = [](QSettings& store, const AppSettings& general) {
        BrowserSettings::instance().load(store, readViewColumns);
        ViewSettings::instance().load(store, general);
    };
    hooks.loadTheme = [](QSettings& store) {
        // The headless batch runs without widgets and so without a look.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
        loadTheme(store, false);
        applyThemeColors(store.value(QStringLiteral("Start/style"), 0).toInt());
    };
    hooks.runCommandLineBatch = runCommandLineBatch;
    installConvertWindow();
    installMainWindow();
    installPlaceholderMenus();
    registerActionPanels({[] { return AppSettings::instance()->store(); },
                          [] { return AppSettings::instance()->configFolder(); }});
}
