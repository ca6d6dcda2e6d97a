// Entry point: start-up lives in the application core; the batch engine, the
// metadata services and the window plug in through its hooks.
#include "app/core/browsersettings.h"
#include "app/core/startup.h"
#include "app/engine/commandlinebatch.h"
#include "app/metadata/xmpdocument.h"
#include "app/metadata/xmporientation.h"
#include "app/ui/panels/dlgconvertpanel.h"
#include "app/ui/window/convertdialog.h"

int main(int argc, char** argv) {
    StartupHooks& hooks = startupHooks();
    hooks.loadListSettings = [](QSettings& store) { BrowserSettings::instance().load(store); };
    hooks.xmpInitialize = [] {
        xmpInitialize();
        installXmpPropertyAccess();
    };
    hooks.xmpTerminate = xmpTerminate;
    hooks.runCommandLineBatch = runCommandLineBatch;
    installConvertWindow();
    registerActionPanels();
    return runApplication(argc, argv);
}
