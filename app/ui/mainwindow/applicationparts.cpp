#include "app/ui/mainwindow/applicationparts.h"

#include "app/core/settings/appsettings.h"
#include "app/core/settings/browsersettings.h"
#include "app/core/settings/formatoptions.h"
#include "app/core/startup/startup.h"
#include "app/core/settings/viewsettings.h"
#include "app/engine/batchstartup.h"
#include "app/ui/filelist/viewcolumns.h"
#include "app/ui/mainwindow/dlgconvert.h"
#include "app/ui/mainwindow/dlgstartupwizard.h"
#include "app/ui/metadata/placeholdermenu.h"
#include "app/ui/panels/actionpanels.h"
#include "app/ui/panels/dlgconvertpanel.h"
#include "app/ui/settings/theme.h"
#include "app/ui/window/convertdialog.h"

#include <QApplication>
#include <QSettings>

ConvertWindowParts convertWindowParts() {
    ConvertWindowParts parts;
    // The main window reads and writes the run's settings from here on.
    parts.createMainWidget = [](QWidget* dialog) -> QWidget* { return new DlgConvert(*AppSettings::instance(), dialog); };
    parts.startMainWidget = startConvertWindow;
    parts.saveMainWidget = saveConvertWindowSettings;
    return parts;
}

StartupHooks applicationParts() {
    StartupHooks hooks = batchStartupParts();
    hooks.loadListSettings = [](QSettings& store, const AppSettings& general) {
        BrowserSettings::instance().load(store, readViewColumns);
        ViewSettings::instance().load(store, general);
    };
    hooks.loadTheme = [](QSettings& store) {
        // The headless batch runs without widgets and so without a look.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
        loadTheme(store, AppSettings::instance()->configFolder(), false);
        applyThemeColors(store.value(QStringLiteral("Start/style"), 0).toInt());
    };
    hooks.runFirstRunWizard = [] {
        DlgStartupWizard wizard;
        // The chosen store exists once the wizard has named it.
        if (!wizard.run()) return false;
        wizard.saveChoices(*AppSettings::instance());
        return true;
    };
    hooks.createWindowApplication = createWindowApplication;
    hooks.runWindow = [](const QStringList& arguments) { return runConvertWindow(arguments, convertWindowParts()); };
    registerActionPanels({[] { return AppSettings::instance()->store(); },
                          [] { return AppSettings::instance()->configFolder(); },
                          []() -> const ReadOptions& { return defaultFormatOptions().read; }});
    return hooks;
}
