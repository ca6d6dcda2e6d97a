// Entry point: start-up, the headless road and the window live in the
// application core.
#include "app/core/startup.h"
#include "app/engine/commandlinebatch.h"
#include "app/metadata/xmpdocument.h"
#include "app/metadata/xmporientation.h"
#include "app/ui/filelist/viewsettings.h"

int main(int argc, char** argv) {
    StartupHooks& hooks = startupHooks();
    hooks.loadListSettings = [](QSettings& store) { ViewSettings::instance().load(store); };
    hooks.xmpInitialize = [] {
        xmpInitialize();
        installXmpPropertyAccess();
    };
    hooks.xmpTerminate = xmpTerminate;
    hooks.runCommandLineBatch = runCommandLineBatch;
    return runApplication(argc, argv);
}
